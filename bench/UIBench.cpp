// The interface's per-tick queries: GetSelectedIDs over a tree of 200 elements (20 transparent
// groups of 9 buttons) against a plain walk of the same elements, and HitTest of 50 buttons (each
// building its pick ray) against IntersectRay of one prepared ray on their collision nodes.
#include "NullRasterizer.h"

#include "core/Camera.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "scene/Intersection.h"
#include "ui/UIButton.h"
#include "ui/UIContainer.h"
#include "ui/UIMeshBuilder.h"
#include "ui/UIMeshCarrier.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// A root container without a manager: it answers for itself as root and supplies the camera and
// the 800 x 600 viewport that picking depends on.
class BenchRoot : public CBaseUIContainer
{
public:
    CCamera* GetCamera() override { return &m_camera; }
    const CBox* GetViewport() override { return &m_viewport; }
    CBaseUIContainer* GetRootManager() override { return this; }

    CCamera m_camera;
    CBox m_viewport = CBox(C3DVector(0, 0, 0), C3DVector(800, 600, 1));
};

// The member order matters: members are destroyed in reverse, so the root goes before the carrier,
// and the carrier's mesh instance before the mesh it was initialised with. m_flat holds plain
// pointers to elements it does not own.
struct Interface
{
    NullRasterizer m_rasterizer;
    std::unique_ptr<CShadedMesh> m_mesh;
    CUIMeshCarrier m_carrier;
    BenchRoot m_root;
    std::vector<C3DUIElement*> m_flat;

    // groups x buttons buttons on a grid in the plane x = 0, every third one selected.
    Interface(int groups, int buttons)
    {
        UIMeshDesc desc;
        for (int g = 0; g < groups; ++g)
        {
            UIMeshNode group;
            group.m_name = "G" + std::to_string(g);
            group.m_texts = {"type=button group, ID=" + group.m_name};
            // A tiny box five units off the plane x = 0 in which the buttons lie, so a group's own
            // geometry takes up next to no space.
            group.m_box = CBox(C3DVector(5, 0, 0), C3DVector(5.01f, 0.01f, 0.01f));
            desc.m_nodes.push_back(group);
            for (int b = 0; b < buttons; ++b)
            {
                UIMeshNode button;
                button.m_name = group.m_name + "B" + std::to_string(b);
                button.m_parent = group.m_name;
                // Buttons run along y and groups along z in steps of 1.2. The boxes are one unit
                // wide, which leaves gaps of 0.2, so neighbours do not overlap. Button 0 of group
                // 4 sits at y = -5, z = -0.2.
                button.m_position = C3DVector(0, float(b) * 1.2f - 5.0f, float(g) * 1.2f - 5.0f);
                button.m_box = CBox(C3DVector(-0.5f, -0.5f, -0.5f), C3DVector(0.5f, 0.5f, 0.5f));
                button.m_texts = {"type=button, ID=" + button.m_name};
                desc.m_nodes.push_back(button);
            }
        }
        m_mesh = BuildUIMesh(desc);
        m_carrier.m_rootNode = std::make_unique<CMeshInstance>();
        m_carrier.m_rootNode->Init(m_mesh.get(), nullptr, nullptr);
        const CAttachTable& table = m_mesh->GetAttachTable();
        // The view comes from the camera attach point of the built mesh, so this relies on
        // BuildUIMesh having put one there. Field of view, far distance and transform are copied,
        // and info is not needed afterwards.
        const auto* info = dynamic_cast<const CCameraAttachInfo*>(
            table.GetAttachPoint(uint32_t(table.FindAttachPointOfType(ATTACH_CAMERA))));
        m_root.m_camera.SetFieldOfView(info->m_fieldOfView);
        m_root.m_camera.SetFar(info->m_far);
        m_root.m_camera.SetXForm(info->m_xform);
        m_root.CreateElementsRecursive(&m_carrier, m_carrier.GetRootNode());
        // Flattens the two levels in order, each group followed by its buttons. 20 groups of 9
        // give 200 entries; 5 groups of 10 give 55, of which 50 are buttons.
        for (int32_t g = 0; g < m_root.GetElementCount(); ++g)
        {
            auto* group = dynamic_cast<C3DUIContainer*>(m_root.GetElementAt(g));
            m_flat.push_back(group);
            for (int32_t b = 0; b < group->GetElementCount(); ++b)
                m_flat.push_back(group->GetElementAt(b));
        }
        // Steps through groups and buttons alike. With 200 entries the indices 0, 3, ... 198 are
        // selected, 67 in all: 7 groups and 60 buttons.
        for (size_t i = 0; i < m_flat.size(); i += 3)
            m_flat[i]->m_state = UI_STATE_SELECTED;
    }
    // Runs before any member is destroyed, so the elements are removed while the carrier and the
    // mesh behind them still exist.
    ~Interface() { m_root.RemoveAllElements(); }
};

void BM_GetSelectedIDs(benchmark::State& state)
{
    Interface ui(20, 9);
    std::vector<std::string> ids;
    for (auto _ : state)
    {
        // Clearing keeps the vector's capacity, so after the first iteration its own storage need
        // not grow again.
        ids.clear();
        ui.m_root.GetSelectedIDs(ids);
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["elements"] = double(ui.m_flat.size());
    state.counters["selected"] = double(ids.size());
}
BENCHMARK(BM_GetSelectedIDs);

void BM_PlainSelectedWalk(benchmark::State& state)
{
    Interface ui(20, 9);
    std::vector<std::string> ids;
    for (auto _ : state)
    {
        ids.clear();
        // m_flat is already in order, so this walk has no recursion and no child lists to follow;
        // what remains is the test and the copying of the IDs.
        for (C3DUIElement* element : ui.m_flat)
            if (IsSelectedState(element->m_state) && !element->m_id.empty())
                ids.push_back(element->m_id);
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["selected"] = double(ids.size());
}
BENCHMARK(BM_PlainSelectedWalk);

// The pixel of the first button of the last group: hit by that button, missed by the others.
void BM_HitTest50(benchmark::State& state)
{
    Interface ui(5, 10);
    int hits = 0;
    for (auto _ : state)
    {
        // Reset in each iteration, so the counter reports the hits of one pass and not a sum that
        // depends on how long the benchmark ran.
        hits = 0;
        for (C3DUIElement* element : ui.m_flat)
            if (!element->m_isContainer && element->HitTest(600, 308))
                ++hits;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_HitTest50);

void BM_IntersectRay50(benchmark::State& state)
{
    Interface ui(5, 10);
    RayInfo prepared;
    // The same pixel as in BM_HitTest50, but the ray is built once before the timing starts. The
    // difference between the two benchmarks therefore includes building 50 rays.
    ui.m_root.MakePickRay(600, 308, prepared);
    int hits = 0;
    for (auto _ : state)
    {
        hits = 0;
        for (C3DUIElement* element : ui.m_flat)
        {
            if (element->m_isContainer)
                continue;
            // Each button gets a fresh copy, so anything the intersection writes into the ray
            // cannot influence the test of the next button.
            RayInfo ray = prepared;
            if (element->GetCollisionNode()->IntersectRay(ray, true))
                ++hits;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_IntersectRay50);

} // namespace
