// One loaded user-interface mesh: the instance of the mesh, the instances of its cross-referenced
// meshes and the attach objects the mesh data creates, all owned by the carrier. A carrier may hang
// on an attach-point element of another mesh, named by its own "attach to" block.
#pragma once

#include "core/XForm.h"
#include "mesh/AttachObjects.h"
#include "mesh/MeshInstance.h"

#include <memory>
#include <string>
#include <vector>

class CSceneDrawContext;
class CShadedMesh;

class CUIMeshCarrier : public CAttachObjectCarrier
{
public:
    CUIMeshCarrier() = default;
    ~CUIMeshCarrier() override;

    CMeshInstance* GetRootNode() const { return m_rootNode.get(); }

    // Clear, then the mesh of the world's data set under the name (loaded when needed); a mesh that
    // cannot be found leaves the carrier empty.
    void LoadMesh(const char* path);
    // Clear, then the instance of the mesh (none for null), its XRef instances and attach objects.
    void SetMesh(CShadedMesh* mesh);
    // Deletes the attach objects, the XRef instances and the root instance.
    void Clear();
    // The location named by the mesh's first "attach to" (or "attach_to") block, whose transform
    // becomes the attach transform; the remembered location once set; empty without one.
    std::string GetAttachTarget();
    // Advances the clips of the root and XRef nodes, then the attach objects.
    void Update(float seconds);
    // The instances without clip planes, then the attach objects.
    void Render(CSceneDrawContext& context);

    // ID of the attach-point element this mesh attaches to.
    std::string m_location;
    CXForm m_attachTransform;
    std::unique_ptr<CMeshInstance> m_rootNode;
    std::vector<std::unique_ptr<CMeshInstance>> m_xrefInstances;
};
