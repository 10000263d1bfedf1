// One loaded user-interface mesh as the element tree sees it: the instance of the mesh and the
// instances of its cross-referenced meshes, all owned by the carrier. Loading, drawing and attaching
// carriers to one another belong to the interface manager.
#pragma once

#include "core/XForm.h"
#include "mesh/MeshInstance.h"

#include <memory>
#include <string>
#include <vector>

class CUIMeshCarrier
{
public:
    CUIMeshCarrier() = default;
    CUIMeshCarrier(const CUIMeshCarrier&) = delete;
    CUIMeshCarrier& operator=(const CUIMeshCarrier&) = delete;

    CMeshInstance* GetRootNode() const { return m_rootNode.get(); }

    // ID of the attach-point element this mesh attaches to.
    std::string m_location;
    CXForm m_attachTransform;
    std::unique_ptr<CMeshInstance> m_rootNode;
    std::vector<std::unique_ptr<CMeshInstance>> m_xrefInstances;
};
