// Shared pieces of the visibility tests: a level made of an octree, one mesh whose convex attach
// points name the volumes, its instance and the network; cameras looking at a point.
#pragma once

#include "OctreeTestSupport.h"
#include "core/Camera.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/Polyhedron.h"
#include "scene/Visibility.h"

#include <memory>
#include <string>
#include <vector>

namespace test
{

struct VolumeSpec
{
    CBox m_box;
    const char* m_text;
};

inline CPolyhedron BoxVolume(const CBox& box)
{
    C3DVector corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = box.GetCornerByIndex(i);
    CPolyhedron volume;
    volume.SetFromPoints(corners, 8);
    return volume;
}

// A small box mesh carrying one convex attach point per volume, in world space.
inline std::unique_ptr<CShadedMesh> VolumesMesh(const std::vector<VolumeSpec>& volumes)
{
    auto mesh = BuildShadedMesh("Volumes", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    FinishShadedMesh(*mesh, nullptr);
    for (const VolumeSpec& volume : volumes)
    {
        auto point = std::make_unique<CConvexAttachment>();
        point->m_attachType = ATTACH_CONVEX;
        point->m_text = volume.m_text;
        for (int corner = 0; corner < 8; ++corner)
            point->m_vertices.push_back(volume.m_box.GetCornerByIndex(corner));
        mesh->AddAttachPoint(std::move(point), false, -1);
    }
    return mesh;
}

// The level's pieces in teardown order: network, then regions (the level's leftovers), objects,
// instance, mesh, tree.
class VisLevel
{
public:
    explicit VisLevel(const CBox& world)
    {
        RegisterSceneFrustumHooks();
        m_tree.CreateRoot(world);
    }
    ~VisLevel()
    {
        DeleteNetwork();
        m_objects.clear();
    }
    VisLevel(const VisLevel&) = delete;
    VisLevel& operator=(const VisLevel&) = delete;

    void Build(std::unique_ptr<CShadedMesh> mesh)
    {
        m_mesh = std::move(mesh);
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->Init(m_mesh.get(), nullptr, nullptr);
        m_network = std::make_unique<CVisibilityNetwork>();
        m_network->Build(&m_tree, {m_instance.get()});
    }
    void Build(const std::vector<VolumeSpec>& volumes) { Build(VolumesMesh(volumes)); }

    // The network goes first, then the regions it left in the hierarchy.
    void DeleteNetwork()
    {
        if (!m_network)
            return;
        std::vector<CVisRegion*> regions = m_network->m_regions;
        m_network.reset();
        for (CVisRegion* region : regions)
            delete region;
    }

    BoxObject* AddObject(const CBox& box)
    {
        m_objects.push_back(std::make_unique<BoxObject>(box, BOUNDED_RENDERABLE));
        m_tree.InsertObject(m_objects.back().get(), false);
        return m_objects.back().get();
    }

    // What the level draws: the objects the camera's query lets through.
    std::vector<CBoundedObject*> Visible(CCamera& camera)
    {
        std::vector<CBoundedObject*> list;
        if (CSpatialQueryExpr* expression = m_network->Query(camera))
            m_tree.CollectByQuery(*expression, &list, BOUNDED_RENDERABLE);
        return list;
    }

    CVisRegion* Region(size_t index) const { return m_network->m_regions[index]; }

    COctree m_tree;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_instance;
    std::unique_ptr<CVisibilityNetwork> m_network;
    std::vector<std::unique_ptr<BoxObject>> m_objects;
};

// A perspective camera at the eye looking at the target, 100 degrees across, far 100.
inline CCamera LookingAt(const C3DVector& eye, const C3DVector& target)
{
    CCamera camera;
    CXForm xform(eye);
    xform.LookAt(target, C3DVector(0, 0, 1));
    camera.SetXForm(xform);
    camera.SetFieldOfView(1.7453293f);
    camera.SetFar(100.0f);
    return camera;
}

} // namespace test
