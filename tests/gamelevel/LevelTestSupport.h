// Pieces the level tests share: game objects that log their life, an object with a mesh that the
// level draws, a rasterizer that records what the level asks of it, and the scene pieces a level
// needs before it can draw (a root for its octree, a visibility network, the frustum builder).
#pragma once

#include "app/GameObject.h"
#include "level/GameLevel.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/Octree.h"
#include "scene/Polyhedron.h"
#include "scene/Visibility.h"
#include "core/XForm.h"
#include "support/Pixels.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace leveltest
{

// One shared log of lives and ticks: "tick:<name>", "delete:<name>", "activate:<name>".
inline std::vector<std::string>& Log()
{
    static std::vector<std::string> log;
    return log;
}

class LoggedObject : public CGameObject
{
public:
    explicit LoggedObject(std::string name, uint32_t flags = 0) : m_name(std::move(name)) { SetFlags(flags); }
    ~LoggedObject() override { Log().push_back("delete:" + m_name); }
    void Activate(bool bActive) override
    {
        if (bActive)
            Log().push_back("activate:" + m_name);
    }
    void Tick(float) override
    {
        Log().push_back("tick:" + m_name);
        if (m_onTick)
            m_onTick(*this);
    }
    std::string m_name;
    std::function<void(LoggedObject&)> m_onTick;
};

// A game object with a box in the scene; it draws the mesh instance it owns, when it has one.
class BoxGameObject : public LoggedObject, public CBoundedObject
{
public:
    BoxGameObject(std::string name, const CBox& box, uint32_t objectFlags = 0, uint32_t boundedFlags = BOUNDED_RENDERABLE)
        : LoggedObject(std::move(name), objectFlags)
    {
        m_box = box;
        CBoundedObject::m_flags = boundedFlags;
    }
    void SetMesh(CShadedMesh* mesh)
    {
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->Init(mesh, nullptr, nullptr);
        m_instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        // The mesh is modelled about its centre: place it at the box's.
        m_instance->SetLocalTransform(CXForm(m_box.GetCenter()));
        m_owner = m_instance.get();
    }
    // Draws itself as a body does: its mesh instance, when it has one.
    void OnVisible(CSceneDrawContext& context) override
    {
        if (m_instance)
            context.DrawMeshInstance(m_instance.get());
    }
    std::unique_ptr<CMeshInstance> m_instance;
};

// A bounded object that is no game object: what other owners leave in a level's octree.
class LoggedBox : public CBoundedObject
{
public:
    LoggedBox(std::string name, const CBox& box, uint32_t flags) : m_name(std::move(name))
    {
        m_box = box;
        m_flags = flags;
    }
    ~LoggedBox() override { Log().push_back("delete:" + m_name); }
    std::string m_name;
};

// A box mesh of one solid colour.
inline std::unique_ptr<CShadedMesh> SolidBoxMesh(const char* name, const CBox& box, uint32_t argb)
{
    auto mesh = BuildShadedMesh(name, BuildBoxGeometry(box), 0);
    CMaterial* material = test::SolidMaterial(name, argb);
    material->m_materialFlags |= MATERIAL_TWO_SIDED;
    mesh->SetMaterials({material});
    FinishShadedMesh(*mesh, nullptr);
    return mesh;
}

// A mesh carrying convex attach points (volumes of the visibility network), in world space.
struct Volume
{
    CBox m_box;
    const char* m_text;
};
inline std::unique_ptr<CShadedMesh> VolumesMesh(const std::vector<Volume>& volumes)
{
    auto mesh = BuildShadedMesh("Volumes", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    FinishShadedMesh(*mesh, nullptr);
    for (const Volume& volume : volumes)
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

// What loading would set up for drawing: the octree's extent and the visibility network built from
// the volumes' mesh (which must outlive the level).
inline void PrepareLevelScene(CGameLevel& level, const CBox& extent, CMeshInstance* volumes)
{
    RegisterSceneFrustumHooks();
    level.GetOctree()->CreateRoot(extent);
    level.m_visibilityNetwork = new CVisibilityNetwork();
    level.m_visibilityNetwork->Build(level.GetOctree(), {volumes});
}

// Records what the level asks of the rasterizer, in order; draws nothing.
class RecordingRasterizer : public CRasterizerInterface
{
public:
    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info;
        info.m_width = 64;
        info.m_height = 64;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override { return nullptr; }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool SwitchRenderTarget(CMaterial*, int32_t, int32_t, bool) override { return true; }
    bool BeginScene() override
    {
        m_calls.push_back("BeginScene");
        return m_beginSucceeds;
    }
    void EndScene() override { m_calls.push_back("EndScene"); }
    void Clear(bool clearDepth, bool clearTarget, uint32_t) override
    {
        m_calls.push_back(std::string("Clear ") + (clearDepth ? "depth" : "") + (clearTarget ? " colour" : ""));
    }
    void SetViewport(const CBox& viewport) override
    {
        m_depthRanges.emplace_back(viewport.m_min.z, viewport.m_max.z);
    }
    bool HasCapability(int32_t kind) override { return kind == 8 ? m_clipPlaneCapability : false; }
    void SetClipPlaneMask(uint32_t mask) override { m_clipMasks.push_back(mask); }
    void DrawScreenTriangles(const CScreenVertex*, int32_t, const uint16_t*, int32_t triangles, CMaterial* material,
                             CMaterial*, float) override
    {
        if (triangles > 0 && (m_drawnMaterials.empty() || m_drawnMaterials.back() != material))
            m_drawnMaterials.push_back(material);
    }
    void EnableWireframe(bool enable) override { m_calls.push_back(enable ? "Wireframe on" : "Wireframe off"); }

    bool m_beginSucceeds = true;
    bool m_clipPlaneCapability = true;
    std::vector<std::string> m_calls;
    std::vector<std::pair<float, float>> m_depthRanges;
    std::vector<uint32_t> m_clipMasks;
    std::vector<CMaterial*> m_drawnMaterials;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

} // namespace leveltest
