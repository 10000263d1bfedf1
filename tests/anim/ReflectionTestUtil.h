// Pieces of the reflection tests: hierarchy objects that draw coloured boxes, carriers with box
// attach points, and a fake level whose sky and terrain the seams draw or count.
#pragma once

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Reflection.h"
#include "core/Box.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace reflecttest
{

// Every face of the box in both windings, so culling never hides it.
inline void DrawBox(CSceneDrawContext& context, const CBox& box, uint32_t color)
{
    const C3DVector& a = box.m_min;
    const C3DVector& b = box.m_max;
    const C3DVector corner[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
                                 {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
    static const int FACES[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                    {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};
    for (const auto& face : FACES)
    {
        const C3DVector forward[4] = {corner[face[0]], corner[face[1]], corner[face[2]], corner[face[3]]};
        const C3DVector backward[4] = {corner[face[3]], corner[face[2]], corner[face[1]], corner[face[0]]};
        context.DrawColoredQuad(forward, color, nullptr, nullptr, false);
        context.DrawColoredQuad(backward, color, nullptr, nullptr, false);
    }
}

// A renderable hierarchy object: a box of one colour, counting its draws.
class ColouredBox : public CBoundedObject
{
public:
    ColouredBox(const CBox& box, uint32_t color, uint32_t flags = BOUNDED_RENDERABLE) : m_color(color)
    {
        m_box = box;
        m_flags = flags;
    }
    void OnVisible(CSceneDrawContext& context) override
    {
        ++m_draws;
        DrawBox(context, m_box, m_color);
    }

    uint32_t m_color;
    int m_draws = 0;
};

// A mesh instance at a position whose mesh carries one string or box attach point with the text;
// its space-separated items become lines, as exported texts hold them.
struct Carrier
{
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;
    int32_t m_attach = -1;

    Carrier(const char* name, const C3DVector& at, const std::string& text,
            const CBox& localBox = CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1)), bool bBox = true)
    {
        m_mesh = BuildShadedMesh(
            name, BuildBoxGeometry(CBox(C3DVector(-0.5f, -0.5f, -0.5f), C3DVector(0.5f, 0.5f, 0.5f))), 0);
        std::unique_ptr<CStringAttach> point;
        if (bBox)
        {
            auto box = std::make_unique<CBoxAttachment>();
            box->m_box = localBox;
            box->m_attachType = ATTACH_BOX;
            point = std::move(box);
        }
        else
        {
            point = std::make_unique<CStringAttach>();
            point->m_attachType = ATTACH_STRING;
        }
        point->m_text = text;
        std::replace(point->m_text.begin(), point->m_text.end(), ' ', '\n');
        m_attach = m_mesh->AddAttachPoint(std::move(point), false, -1);
        FinishShadedMesh(*m_mesh, nullptr);
        const CXForm placed(at);
        m_instance.Init(m_mesh.get(), &placed, nullptr);
    }
};

// The level the seams report: a context with or without a sky, counting what is drawn of it.
struct FakeLevel : CEnvironmentContext
{
    bool m_hasSky = false;
    uint32_t m_skyColor = 0xFF404040u;
    int m_skyDraws = 0;
    int m_terrainDraws = 0;
    std::vector<CBox> m_skyViewports;
};

inline FakeLevel*& CurrentFakeLevel()
{
    static FakeLevel* level = nullptr;
    return level;
}

// Installs the level seams over the fake level (null: no level).
inline void InstallLevel(FakeLevel* level)
{
    CurrentFakeLevel() = level;
    CAnimSeams& seams = GetAnimSeams();
    seams.level.GetCurrentLevel = []() -> CEnvironmentContext* { return CurrentFakeLevel(); };
    seams.level.HasSkyMesh = [](CEnvironmentContext* level)
    { return static_cast<FakeLevel*>(level)->m_hasSky; };
    // The sky: a large box around the camera within the given viewport's depths.
    seams.level.RenderSky = [](CEnvironmentContext* context, CSceneDrawContext& draw, const CBox& viewport)
    {
        auto* level = static_cast<FakeLevel*>(context);
        if (!level->m_hasSky)
            return;
        ++level->m_skyDraws;
        level->m_skyViewports.push_back(viewport);
        const CBox old = draw.GetViewport();
        const CCamera camera = draw.GetCamera();
        draw.SetCamera(camera, &viewport);
        const C3DVector eye = camera.GetXForm().m_position;
        DrawBox(draw, CBox(eye, 100.0f), level->m_skyColor);
        draw.FlushQuads();
        draw.FlushDeferred();
        draw.SetCamera(camera, &old);
    };
    seams.level.RenderTerrain = [](CEnvironmentContext* context, CSceneDrawContext&)
    { ++static_cast<FakeLevel*>(context)->m_terrainDraws; };
}

} // namespace reflecttest
