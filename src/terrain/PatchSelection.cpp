// The per-frame terrain preparation: which quadtree nodes the sections show, the hand-out of sections,
// each section's texture frame and level, crack-free tessellation against neighbouring sections, the
// uploads and the visibility pass.
#include "anim/AnimSeams.h"
#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "core/Geometry.h"
#include "core/Log.h"
#include "core/Profiler.h"
#include "level/LevelSeams.h"
#include "platform/win32/Keyboard.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/SpatialQuery.h"
#include "terrain/RenderablePatchGrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>

namespace
{

constexpr int kKeyL = 'L';
// After a toggle the debug colour key waits this many preparations.
constexpr int32_t kDebugKeyLockFrames = 9;
// Start position for a new camera's history. It is far enough away that the next movement test in
// fixed view mode exceeds its limit and a selection runs.
constexpr float kFarHistory = 1000000.0f;
// Marks a vertex map slot that has no vertex yet. TessellateSection fills the whole map with it
// before the first patch is built.
constexpr uint16_t kUnsetVertexMapEntry = 0xFFFF;

// Profiler section bound to a C++ scope. End may also be called by hand before the scope closes,
// as the selection step does.
struct ProfileScope
{
    explicit ProfileScope(const char* name) : m_name(name) { GetProfiler().BeginSection(name, TERRAIN_PROFILE_MASK); }
    ~ProfileScope() { End(); }
    void End()
    {
        if (m_name)
            GetProfiler().EndSection(m_name, TERRAIN_PROFILE_MASK);
        // Clearing the name makes a second End do nothing, so the destructor cannot close a
        // section that was already ended by hand.
        m_name = nullptr;
    }
    const char* m_name;
};

bool KeyDown(int key)
{
    // The top bit of the returned state means the key is down now; the other bits are masked off.
    return (platform::GetAsyncKeyState(key) & 0x8000) != 0;
}

struct HeapEntry
{
    CPatchChild* m_node;
    float m_priority;
};

// Less-than order for the standard heap functions, which puts the entry with the highest priority
// at the front.
bool LowerPriority(const HeapEntry& a, const HeapEntry& b)
{
    return a.m_priority < b.m_priority;
}

// Distance from a point to the nearest point of a box, 0 inside it. Per axis at most one
// difference is positive: with x from 0 to 10 and p.x = 13, dx is max(-13, 0, 3) = 3.
float DistanceToBox(const C3DVector& p, const CBox& box)
{
    const float dx = std::max({box.m_min.x - p.x, 0.0f, p.x - box.m_max.x});
    const float dy = std::max({box.m_min.y - p.y, 0.0f, p.y - box.m_max.y});
    const float dz = std::max({box.m_min.z - p.z, 0.0f, p.z - box.m_max.z});
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Where the lines n1 . x = c1 and n2 . x = c2 meet (the normals are never parallel here).
C2DVector Meet(const C2DVector& n1, float c1, const C2DVector& n2, float c2)
{
    // Cramer's rule for the two line equations; the determinant is 0 just when the normals are
    // parallel, and the division below must not be reached then.
    const float det = n1.x * n2.y - n1.y * n2.x;
    if (det == 0.0f)
        return C2DVector();
    return C2DVector((c1 * n2.y - c2 * n1.y) / det, (n1.x * c2 - n2.x * c1) / det);
}

} // namespace

// --- The preparation ---

void CRenderablePatchGrid::PatchPrepareForRender(CSceneDrawContext& context, const std::vector<CCamera>& cameras,
                                                 CSpatialQueryExpr* expression, float /*worldTime*/)
{
    // Advanced before the selection, so the first preparation after ResetSelection is frame 1 and
    // the zeroed m_keptFrame values cannot pass for kept sections.
    ++m_frameCounter;
    if (EngineDebug)
    {
        // While the lock runs down the key chord is not looked at, so holding the keys does not
        // flip the colours on each preparation.
        if (m_debugKeyLock > 0)
            --m_debugKeyLock;
        else if (KeyDown(platform::VK_CONTROL) && KeyDown(platform::VK_SHIFT) && KeyDown(kKeyL))
        {
            m_debugPatchColors = m_debugPatchColors ? 0 : 1;
            MarkAllSectionsDirty();
            m_debugKeyLock = kDebugKeyLockFrames;
        }
        // This chord has no lock: the ground colours are lit again on each preparation for as long
        // as the keys are held.
        if (KeyDown(platform::VK_MENU) && KeyDown(platform::VK_SHIFT) && KeyDown(kKeyL))
        {
            LightGroundColors();
            MarkAllSectionsDirty();
        }
    }
    m_statTT = m_statBT = m_statTA = m_statBA = 0;

    ProfileScope select("PatchSelect");
    std::vector<CPatchChild*> update;
    m_freeList.clear();
    if (!m_fixedViewMode)
        AssignSections(cameras, update, m_freeList);
    else
    {
        bool countChanged = false;
        // The history must have one entry per camera before the movement loop indexes it. Added
        // cameras start far away, and a change of count also forces a new threshold.
        while (m_cameraHistory.size() < cameras.size())
        {
            m_cameraHistory.push_back(C3DVector(kFarHistory, kFarHistory, kFarHistory));
            countChanged = true;
        }
        if (m_cameraHistory.size() > cameras.size())
        {
            m_cameraHistory.resize(cameras.size());
            countChanged = true;
        }
        // Holds the largest squared distance, so the limit of 0.1 below corresponds to a camera
        // move of about 0.32 units.
        float movement = 0.0f;
        for (size_t i = 0; i < cameras.size(); ++i)
            movement = std::max(movement, (cameras[i].GetXForm().m_position - m_cameraHistory[i]).LengthSquared());
        // A negative threshold, as ResetSelection leaves it, means not yet measured. It is
        // estimated from trial selections with cameras placed around the middle of the terrain,
        // not from the real cameras.
        if (m_selectionThreshold < 0.0f || countChanged)
        {
            const CBox& box = m_localBounds;
            const C3DVector centre = box.GetCenter();
            const C3DVector quarter = box.GetSize() * 0.25f;
            float sum = 0.0f;
            std::vector<CCamera> samples;
            std::vector<CPatchChild*> scratch;
            // Trial camera 2 units above the terrain surface at the given x and y.
            const auto cameraAbove = [this](float x, float y) {
                CCamera camera;
                const C3DVector ground = GetPointAt(C3DVector(x, y, 0.0f));
                camera.SetXForm(CXForm(C3DVector(ground.x, ground.y, ground.z + 2.0f)));
                return camera;
            };
            // 25 trial positions in a 5 x 5 grid, 3 units apart, so the offsets run from -6 to 6
            // on both axes.
            for (int m = -2; m <= 2; ++m)
                for (int n = -2; n <= 2; ++n)
                {
                    const float x = centre.x + 3.0f * float(m), y = centre.y + 3.0f * float(n);
                    samples.clear();
                    if (cameras.size() == 1)
                        samples.push_back(cameraAbove(x, y));
                    else if (cameras.size() == 2)
                    {
                        // Two cameras are tried a quarter of the bounds' size away from the
                        // centre, on opposite sides. With bounds 400 wide they stand 100 units to
                        // either side in x.
                        samples.push_back(cameraAbove(x + quarter.x, y + quarter.y));
                        samples.push_back(cameraAbove(x - quarter.x, y - quarter.y));
                    }
                    // The threshold of -1 turns the priority cut-off off, so the budget of three
                    // quarters of the sections limits the splitting: 48 of 64. The result is the
                    // highest priority left unsplit.
                    sum += SelectPatchNodes(-1.0f, m_sectionCount * 3 / 4, samples, scratch, false);
                }
            // 0.04 is 1/25, which makes the threshold the mean of the 25 trial results. Later
            // selections stop splitting once the front priority falls below it.
            m_selectionThreshold = 0.04f * sum;
        }
        // A threshold of 0 gives no cut-off to rely on, so the selection then runs on each
        // preparation.
        if (movement > 0.1f || m_selectionThreshold == 0.0f)
        {
            // The history is stored just when a selection runs. Slow camera drift therefore adds
            // up against the old position until it passes the limit, instead of being forgotten
            // frame by frame.
            for (size_t i = 0; i < cameras.size(); ++i)
                m_cameraHistory[i] = cameras[i].GetXForm().m_position;
            AssignSections(cameras, update, m_freeList);
        }
        else
        {
            // Without a new selection the nodes keep their sections, and the dirty ones are
            // rebuilt in place.
            for (CPatchSection& section : m_sections)
                if (section.m_node && section.m_dirty)
                    update.push_back(section.m_node);
        }
    }
    select.End();

    // Levels are chosen for the whole update list before anything is tessellated, because
    // ComputeEdgeLevels reads the levels of neighbouring sections and would otherwise match edges
    // against stale ones.
    for (CPatchChild* node : update)
    {
        const uint16_t s = node->m_sectionIndex;
        if (s >= m_sections.size())
            continue;
        ++m_statTT;
        ++m_statBT;
        // True when the section was last visible in the previous preparation; this frame's
        // visibility is worked out at the end.
        if (m_sections[s].m_lastVisibleFrame + 1 >= m_frameCounter)
        {
            ++m_statTA;
            ++m_statBT;
        }
        {
            ProfileScope scope("PatchUVCoverage");
            ComputeSectionUVFrame(s);
            CPatchChild* entry = node;
            const auto [patches, count] = GetPatchList(entry);
            for (uint32_t i = 0; i < count; ++i)
                patches[i]->InvalidateCachedPatch();
        }
        {
            ProfileScope scope("PatchTextxure");
            PatchTextxureSetup(context, s);
        }
        {
            ProfileScope scope("PatchTesselate");
            ChooseSectionLevel(s);
        }
    }
    CRasterizerInterface* rasterizer = context.GetCurrentRasterizer();
    if (!update.empty() && rasterizer)
        rasterizer->SwitchRenderTarget(nullptr, -1, -1, true);

    {
        ProfileScope scope("PatchTesselate");
        // Collects kept sections that border on a rebuilt one. Being a set, it rebuilds a section
        // once even if several of its neighbours changed.
        std::set<uint32_t> neighbours;
        for (CPatchChild* node : update)
            TessellateSection(node, &neighbours);
        size_t nextFree = 0;
        for (uint32_t g : neighbours)
        {
            // The node is read before the swap below, which moves it out of section g.
            CPatchChild* node = m_sections[g].m_node;
            if (!node)
                continue;
            // While free sections last, the neighbour moves into one and is rebuilt there; after
            // that it is rebuilt in place. The swap updates the node's section index, so the code
            // below must go through the node and not through g.
            if (nextFree < m_freeList.size())
                SwapSections(g, m_freeList[nextFree++]);
            ++m_statBT;
            const uint16_t s = node->m_sectionIndex;
            if (s < m_sections.size() && m_sections[s].m_lastVisibleFrame == m_frameCounter)
                ++m_statBA;
            // Passing null stops the spread. A kept neighbour changes its edge levels to meet the
            // new section but keeps its own level, so the sections beyond it need no rebuild.
            TessellateSection(node, nullptr);
            // Added to the list so that the upload below also covers the rebuilt neighbours.
            update.push_back(node);
        }
        m_freeList.erase(m_freeList.begin(), m_freeList.begin() + std::ptrdiff_t(nextFree));
    }

    {
        ProfileScope scope("PatchBuffers");
        if (rasterizer)
            for (CPatchChild* node : update)
            {
                if (node->m_sectionIndex >= m_sections.size())
                    continue;
                // The index is taken from the node here because the swaps above may have changed
                // it since the node entered the list.
                const std::vector<int32_t> one{int32_t(node->m_sectionIndex)};
                rasterizer->UploadRenderableSource(static_cast<CRenderableSource*>(this), one);
            }
    }

    // Must follow the tessellation, since a section without faces is treated as invisible.
    UpdateSectionVisibility(expression);
    if (EngineDebug && (m_statTT || m_statBT || m_statTA || m_statBA))
        DebugPrintf("PatchPrepareForRender: NumSec %d, Unused %d, TT %d, BT %d, TA %d, BA %d\n",
                    int(m_sections.size()), int(m_freeList.size()), m_statTT, m_statBT, m_statTA, m_statBA);
}

// Tests each section's bounds against the query expression and records the frame in which it was
// last visible. That record later decides which released section is reused first. Without an
// expression, a section that has a node and faces is visible.
void CRenderablePatchGrid::UpdateSectionVisibility(CSpatialQueryExpr* expression)
{
    for (CPatchSection& section : m_sections)
    {
        section.m_visible = 0;
        if (!section.m_node || section.m_facesUsed == 0)
            continue;
        bool visible = true;
        if (expression)
        {
            // The expression takes no argument; it is evaluated against the bounds set as current
            // here, so this must come first.
            GetSpatialQueryContext().SetCurrent(&section.m_bounds);
            visible = expression->Evaluate();
        }
        if (visible)
        {
            section.m_visible = 1;
            section.m_lastVisibleFrame = m_frameCounter;
        }
    }
}

// Makes the next preparation start afresh: the sections count as dirty and long unseen, and the
// negative threshold forces a new measurement in fixed view mode.
void CRenderablePatchGrid::ResetSelection()
{
    for (CPatchSection& section : m_sections)
    {
        section.m_dirty = 1;
        section.m_keptFrame = 0;
        section.m_lastVisibleFrame = 0;
    }
    m_frameCounter = 0;
    m_selectionThreshold = -1.0f;
}

// A dirty section fails the keep test in AssignSections, or is picked up directly in fixed view
// mode, so its node is rebuilt at the next preparation.
void CRenderablePatchGrid::MarkAllSectionsDirty()
{
    for (CPatchSection& section : m_sections)
        section.m_dirty = 1;
}

void CRenderablePatchGrid::MarkSectionDirty(uint16_t section)
{
    // An index past the section array, as a node without a section has, is ignored.
    if (section < m_sections.size())
        m_sections[section].m_dirty = 1;
}

// --- Selection ---

void CRenderablePatchGrid::AssignSections(const std::vector<CCamera>& cameras, std::vector<CPatchChild*>& updateList,
                                          std::vector<uint32_t>& freeList)
{
    std::vector<CPatchChild*> chosen;
    SelectPatchNodes(m_selectionThreshold, m_sectionCount, cameras, chosen, true);
    for (size_t i = 0; i < chosen.size(); ++i)
    {
        CPatchChild* node = chosen[i];
        // The selection is ordered by importance, so the first m_hdSectionCount nodes want a
        // section with an index below that count. With a count of 4, a node that drops from place
        // 3 to place 4 leaves its section even if that is clean.
        const bool wantsHD = i < m_hdSectionCount;
        const uint16_t s = node->m_sectionIndex;
        if (s < m_sections.size() && !m_sections[s].m_dirty && m_sections[s].m_node == node &&
            (s < m_hdSectionCount) == wantsHD)
            m_sections[s].m_keptFrame = m_frameCounter;
        else
            updateList.push_back(node);
    }
    // The releases finish before the hand-out below. A release made afterwards would clear the
    // index a node had just been given.
    for (uint32_t s = 0; s < m_sections.size(); ++s)
    {
        CPatchSection& section = m_sections[s];
        if (section.m_keptFrame == m_frameCounter)
            continue;
        if (section.m_node)
            section.m_node->m_sectionIndex = PATCH_NO_SECTION;
        section.m_node = nullptr;
        section.m_facesUsed = section.m_verticesUsed = 0;
        // Keeps the free list ordered by last visible frame, longest unseen first and ties in
        // index order. Sections 0, 1 and 2 last seen in frames 5, 3 and 5 end up as 1, 0, 2.
        auto at = std::find_if(freeList.begin(), freeList.end(), [&](uint32_t other) {
            return m_sections[other].m_lastVisibleFrame > section.m_lastVisibleFrame;
        });
        freeList.insert(at, s);
    }
    // With more nodes than free sections, the nodes at the end of the list, which are the least
    // important, get none and are cut from the update list.
    const size_t given = std::min(updateList.size(), freeList.size());
    for (size_t j = 0; j < given; ++j)
    {
        CPatchChild* node = updateList[j];
        CPatchSection& section = m_sections[freeList[j]];
        // A node that held another section gives it up (it was released above unless kept).
        node->m_sectionIndex = uint16_t(freeList[j]);
        section.m_node = node;
        CBox box;
        // Without a box the section keeps its previous bounds.
        if (GetPatchChildBox(node, box))
            section.m_bounds.m_box = box;
    }
    freeList.erase(freeList.begin(), freeList.begin() + std::ptrdiff_t(given));
    updateList.resize(given);
}

// Starts with the root and keeps replacing the most important node by its children until a limit
// is met. The nodes then in the heap are the selection, written out by falling size of priority.
// Returns the highest priority among them, at least 0.
float CRenderablePatchGrid::SelectPatchNodes(float threshold, uint32_t nodeBudget, const std::vector<CCamera>& cameras,
                                             std::vector<CPatchChild*>& out, bool bDropZero)
{
    out.clear();
    CPatchNode* root = CPatchGroup::GetRoot();
    if (!root)
        return 0.0f;
    // The root enters with the highest possible priority, so the threshold cannot stop its own
    // split.
    std::vector<HeapEntry> heap{{root, FLT_MAX}};
    std::vector<HeapEntry> taken;
    while (!heap.empty())
    {
        const HeapEntry top = heap.front();
        // GetNodePriority negates the priority of nodes this small unless they exceed a budget, so
        // they sink below those that can still be split. The cast below needs an inner node, so
        // m_minimumPatches must not be less than a leaf's patch count.
        if (top.m_node->GetPatchCount() <= m_minimumPatches)
            break;
        // Nodes too large for a section carry FLT_MAX and pass this test, so they are split
        // whatever the threshold.
        if (threshold > 0.0f && top.m_priority < threshold)
            break;
        taken.clear();
        const auto* node = static_cast<const CPatchNode*>(top.m_node);
        for (CPatchChild* child : node->m_children)
        {
            if (!child)
                continue;
            const float priority = GetNodePriority(cameras, child);
            // A dropped child leaves the selection altogether and gets no section. A negated zero
            // also compares equal to 0 and is dropped.
            if (bDropZero && priority == 0.0f)
                continue;
            taken.push_back({child, priority});
        }
        // The split removes one node and adds its children. With 10 nodes, 4 children and a budget
        // of 12, 10 - 1 + 4 = 13 is too many, and the parent stays whole.
        if (heap.size() - 1 + taken.size() > nodeBudget)
            break;
        std::pop_heap(heap.begin(), heap.end(), LowerPriority);
        heap.pop_back();
        for (const HeapEntry& entry : taken)
        {
            heap.push_back(entry);
            std::push_heap(heap.begin(), heap.end(), LowerPriority);
        }
    }
    // Popping the heap yields falling signed priorities, so the negated ones of the smallest nodes
    // gather at the back.
    std::deque<HeapEntry> drained;
    while (!heap.empty())
    {
        std::pop_heap(heap.begin(), heap.end(), LowerPriority);
        drained.push_back(heap.back());
        heap.pop_back();
    }
    float best = 0.0f;
    while (!drained.empty())
    {
        HeapEntry entry;
        // Merges both ends by absolute value, which undoes the negation: 9, 4, -2, -7 comes out as
        // 9, -7, 4, -2. AssignSections relies on this order.
        if (std::fabs(drained.front().m_priority) >= std::fabs(drained.back().m_priority))
        {
            entry = drained.front();
            drained.pop_front();
        }
        else
        {
            entry = drained.back();
            drained.pop_back();
        }
        out.push_back(entry.m_node);
        best = std::max(best, entry.m_priority);
    }
    return best;
}

// Importance of a node for the selection: its radius over the distance to its surface, taken from
// the camera where that is greatest. The sign tells whether the node may still be split.
float CRenderablePatchGrid::GetNodePriority(const std::vector<CCamera>& cameras, CPatchChild* node)
{
    if (!node)
        return 0.0f;
    // Too large for a section even at the coarsest tessellation, so it goes to the front of the
    // heap to be split first. A single patch cannot be split and is rated normally.
    if (!node->IsLeaf() && node->GetPatchCount() > 1 &&
        (node->GetCornerCount() > m_vertexBudget || node->GetCoarseTriangleCount() > m_faceBudget))
        return FLT_MAX;
    float radius = 0.0f;
    if (node->IsLeaf())
    {
        CBox box;
        GetPatchChildBox(node, box, &radius);
    }
    else
        radius = static_cast<const CPatchNode*>(node)->m_radius;
    float priority = 0.0f;
    for (const CCamera& camera : cameras)
    {
        float contribution = radius;
        if (!camera.IsOrthographic())
        {
            C3DVector point;
            CPatchSquare* leaf = nullptr;
            float distance = FLT_MAX;
            // Measured to the surface itself rather than to the box. The small addend avoids a
            // division by zero on the surface: radius 10 at distance 4.99 gives 2. Orthographic
            // cameras use the radius alone, as distance does not change size there.
            if (FindClosestSurfacePoint(node, camera.GetXForm().m_position, point, leaf, distance, 0))
                contribution = radius / (distance + 0.01f);
        }
        priority = std::max(priority, contribution);
    }
    return node->GetPatchCount() > m_minimumPatches ? priority : -priority;
}

bool CRenderablePatchGrid::FitsSection(const CPatchChild* node) const
{
    // The last condition is needed because TessellateSection uses one scratch entry per patch and
    // gives up when they run out.
    return node && node->GetCornerCount() <= m_vertexBudget && node->GetCoarseTriangleCount() <= m_faceBudget &&
           node->GetPatchCount() <= m_tessellationScratch.size();
}

// Reports how many sections the terrain needs with the present budgets, and which budgets the
// present number of sections would need. Without a root or patches the needs stay at their
// defaults.
void CRenderablePatchGrid::FitSections(CPatchSectionFit& out) const
{
    out = CPatchSectionFit();
    out.m_sections = uint32_t(m_sections.size());
    out.m_vertexBudget = m_vertexBudget;
    out.m_faceBudget = m_faceBudget;
    CPatchNode* root = CPatchGroup::GetRoot();
    if (!root || root->GetPatchCount() == 0)
        return;
    out.m_patches = root->GetPatchCount();
    const auto splits = [this](const CPatchChild* node)
    { return !node->IsLeaf() && node->GetPatchCount() > m_minimumPatches; };
    const auto children = [](const CPatchChild* node)
    {
        std::vector<const CPatchChild*> list;
        for (const CPatchChild* child : static_cast<const CPatchNode*>(node)->m_children)
            if (child)
                list.push_back(child);
        return list;
    };

    // The selection splits every node that does not fit before any other: the fewest sections are
    // those of the nodes that fit, reached by splitting the others.
    uint64_t needed = 0;
    bool bPossible = true;
    std::vector<const CPatchChild*> pending{root};
    while (!pending.empty() && bPossible)
    {
        const CPatchChild* node = pending.back();
        pending.pop_back();
        if (FitsSection(node))
            ++needed;
        else if (!splits(node))
            bPossible = false;
        else
            for (const CPatchChild* child : children(node))
                pending.push_back(child);
    }
    // 0 stands for impossible here.
    out.m_sectionsNeeded = bPossible ? uint32_t(std::min<uint64_t>(needed, UINT32_MAX)) : 0;

    // Into the present sections: the node of most corners is split while the sections last; the
    // largest node left is what a section must hold.
    std::vector<const CPatchChild*> cut{root};
    // Orders by corners first and by coarse triangles when the corners are equal.
    const auto larger = [](const CPatchChild* a, const CPatchChild* b)
    {
        return a->GetCornerCount() != b->GetCornerCount() ? a->GetCornerCount() < b->GetCornerCount()
                                                          : a->GetCoarseTriangleCount() < b->GetCoarseTriangleCount();
    };
    for (;;)
    {
        const auto largest = std::max_element(cut.begin(), cut.end(), larger);
        if (!splits(*largest))
            break;
        // The children are copied out first, because the erase below invalidates the iterator.
        const std::vector<const CPatchChild*> parts = children(*largest);
        // With 16 sections, 13 nodes and 4 parts make 13 - 1 + 4 = 16 and the split goes ahead; 14
        // nodes would make 17 and end the loop.
        if (cut.size() - 1 + parts.size() > m_sections.size())
            break;
        cut.erase(largest);
        cut.insert(cut.end(), parts.begin(), parts.end());
    }
    for (const CPatchChild* node : cut)
    {
        out.m_verticesNeeded = std::max(out.m_verticesNeeded, node->GetCornerCount());
        out.m_facesNeeded = std::max(out.m_facesNeeded, node->GetCoarseTriangleCount());
    }
}

// Depth-first nearest-point search. bestDistance is both input and output: the caller starts it at
// FLT_MAX or at a known limit, and the other outputs are written just when something nearer is
// found, which is also what the result tells.
bool CRenderablePatchGrid::FindClosestSurfacePoint(CPatchChild* node, const C3DVector& point, C3DVector& bestPoint,
                                                   CPatchSquare*& bestLeaf, float& bestDistance, int level)
{
    if (!node)
        return false;
    bool improved = false;
    if (node->IsLeaf())
    {
        auto* square = static_cast<CPatchSquare*>(node);
        // Sample points per side: level 0 gives 2 with a step of 1, so one quad; level 1 gives 3
        // with a step of 0.5. Negative levels count as 0.
        const int n = std::max(level, 0) + 2;
        const float step = 1.0f / float(n - 1);
        std::vector<C3DVector> grid(size_t(n) * size_t(n));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                grid[size_t(j) * n + i] = square->EvaluatePoint(float(i) * step, float(j) * step);
        const auto test = [&](const C3DVector& a, const C3DVector& b, const C3DVector& c) {
            C3DVector normal = (b - a).Cross(c - a);
            const float length = normal.Length();
            // A triangle with almost no area has no usable normal; an arbitrary unit vector
            // replaces it to avoid dividing by a length near zero.
            normal = length < 0.000001f ? C3DVector(1.0f, 0.0f, 0.0f) : normal * (1.0f / length);
            const C3DVector closest = ClosestPointOnTriangle(point, a, b, c, normal);
            const float distance = (closest - point).Length();
            if (distance < bestDistance)
            {
                bestDistance = distance;
                bestPoint = closest;
                bestLeaf = square;
                improved = true;
            }
        };
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i)
            {
                const C3DVector& p00 = grid[size_t(j) * n + i];
                const C3DVector& p10 = grid[size_t(j) * n + i + 1];
                const C3DVector& p01 = grid[size_t(j + 1) * n + i];
                const C3DVector& p11 = grid[size_t(j + 1) * n + i + 1];
                test(p00, p10, p11);
                test(p00, p11, p01);
            }
        return improved;
    }
    auto* patchNode = static_cast<CPatchNode*>(node);
    std::pair<float, CPatchChild*> order[4];
    int count = 0;
    for (CPatchChild* child : patchNode->m_children)
    {
        CBox box;
        if (child && GetPatchChildBox(child, box))
            order[count++] = {DistanceToBox(point, box), child};
    }
    // Visiting the nearest box first tends to shrink bestDistance early, which lets the loop below
    // stop sooner.
    std::stable_sort(order, order + count, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int k = 0; k < count; ++k)
    {
        // The boxes are sorted, so once one starts beyond the best hit the remaining ones do too.
        if (order[k].first > bestDistance)
            break;
        if (FindClosestSurfacePoint(order[k].second, point, bestPoint, bestLeaf, bestDistance, level))
            improved = true;
    }
    return improved;
}

// --- Texture frame, level and tessellation ---

void CRenderablePatchGrid::ComputeSectionUVFrame(uint32_t sectionIndex)
{
    if (sectionIndex >= m_sections.size())
        return;
    CPatchSection& section = m_sections[sectionIndex];
    CPatchChild* node = section.m_node;
    const auto [patches, count] = GetPatchList(node);
    if (count == 0)
        return;
    std::vector<C2DVector> points;
    points.reserve(size_t(count) * 4);
    for (uint32_t i = 0; i < count; ++i)
        for (int corner = 0; corner < 4; ++corner)
        {
            // The low bit of corner gives u and the next bit v, so 0 to 3 visit (0,0), (1,0),
            // (0,1) and (1,1).
            const C3DVector p = patches[i]->EvaluatePoint(float(corner & 1), float(corner >> 1));
            points.push_back(C2DVector(p.x, p.y));
        }
    const float diagonal = std::sqrt(0.5f);
    const C2DVector directions[4] = {C2DVector(1.0f, 0.0f), C2DVector(diagonal, diagonal), C2DVector(0.0f, 1.0f),
                                     C2DVector(-diagonal, diagonal)};
    bool found = false;
    float bestArea = 0.0f;
    C2DVector best[3];
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
        {
            // Normals of the two side directions. Projecting the points onto them gives the two
            // strips whose crossing is the parallelogram.
            const C2DVector na(-directions[a].y, directions[a].x), nb(-directions[b].y, directions[b].x);
            float minA = FLT_MAX, maxA = -FLT_MAX, minB = FLT_MAX, maxB = -FLT_MAX;
            for (const C2DVector& p : points)
            {
                const float pa = na.x * p.x + na.y * p.y, pb = nb.x * p.x + nb.y * p.y;
                minA = std::min(minA, pa), maxA = std::max(maxA, pa);
                minB = std::min(minB, pb), maxB = std::max(maxB, pb);
            }
            // For points filling x 0 to 4 and y 0 to 2 with directions (1,0) and (0,1), the ranges
            // are 0 to 2 and -4 to 0. The corners are c0 = (4,0), c1 = (4,2) and c2 = (0,0), so
            // the cross product is 8.
            const C2DVector c0 = Meet(na, minA, nb, minB);
            const C2DVector c1 = Meet(na, maxA, nb, minB);
            const C2DVector c2 = Meet(na, minA, nb, maxB);
            const C2DVector e1 = c1 - c0, e2 = c2 - c0;
            const float cross = e1.x * e2.y - e1.y * e2.x;
            // Squared so that the sign of the cross product does not matter; the order of the
            // areas stays the same. On a tie the earlier pair wins.
            const float area = cross * cross;
            if (!found || area < bestArea)
            {
                found = true;
                bestArea = area;
                best[0] = c0, best[1] = c1, best[2] = c2;
            }
        }
    section.m_uvOrigin = best[0];
    section.m_uvAxisA = best[1] - best[0];
    section.m_uvAxisB = best[2] - best[0];
}

void CRenderablePatchGrid::ChooseSectionLevel(uint32_t sectionIndex)
{
    if (sectionIndex >= m_sections.size())
        return;
    CPatchSection& section = m_sections[sectionIndex];
    CPatchChild* node = section.m_node;
    uint32_t level = 0;
    if (node)
        level = std::min(node->GetMaxUniformLevel(m_faceBudget, m_vertexBudget), TERRAIN_MAX_SECTION_LEVEL);
    // Level 0 means that not even the coarsest tessellation fits, or that there is no node;
    // TessellateSection then leaves the section empty.
    if (level == 0)
    {
        DebugPrintf("Not Enough Buffer Space to Tesselate All Patches!\n");
        const CPatchNode* patchNode = node && !node->IsLeaf() ? static_cast<const CPatchNode*>(node) : nullptr;
        if (!patchNode)
            DebugPrintf("Single patch square?!?\n");
        else
        {
            const int e = int(patchNode->m_leafCount), d = int(patchNode->m_innerEdgeCount);
            const int c = int(patchNode->m_innerCornerCount);
            // Four corners per patch, less the duplicates on shared edges, plus the inner corners
            // subtracted once too often. A 2 x 2 block has 4 patches, 4 shared edges and 1 inner
            // corner: 16 - 8 + 1 = 9 vertices and 8 faces.
            DebugPrintf("NumPatches: %d, SharedEdges: %d, SharedCorners: %d, MinVerts: %d, MinFaces: %d!\n", e, d, c,
                        4 * e - 2 * d + c, 2 * e);
        }
    }
    section.m_level = level;
    // A level has level + 1 points per side, so level 3 takes 16 entries per patch.
    // TessellateSection uses this as the stride of its vertex map.
    section.m_verticesPerPatch = (level + 1) * (level + 1);
}

// Sets a patch's four edge levels. Where two sections meet, both sides take the lower level, so
// their border vertices coincide: at levels 5 and 3 the edge gets 3 from either side. The patch's
// m_slot must be set first, as TessellateSection does.
void CRenderablePatchGrid::ComputeEdgeLevels(CPatchSquare* patch)
{
    const uint16_t s = patch ? patch->GetSectionIndex() : PATCH_NO_SECTION;
    CPatchRenderInfo* info = GetRenderInfo(patch);
    if (s >= m_sections.size() || !info || info->m_slot >= m_tessellationScratch.size())
        return;
    PatchTessellationInfo& scratch = m_tessellationScratch[info->m_slot];
    const uint8_t level = uint8_t(m_sections[s].m_level);
    for (int edge = 0; edge < PATCH_EDGE_COUNT; ++edge)
    {
        scratch.m_levels[edge] = level;
        const CPatchSquare* neighbour = patch->GetNeighbour(edge);
        const uint16_t other = neighbour ? neighbour->GetSectionIndex() : PATCH_NO_SECTION;
        // Edges at the terrain border, towards squares without a section, or inside the section
        // keep the section's own level.
        if (other >= m_sections.size() || other == s)
            continue;
        // A neighbour section that draws nothing leaves no edge to meet.
        const uint32_t otherLevel = m_sections[other].m_level;
        if (otherLevel != 0 && otherLevel < scratch.m_levels[edge])
            scratch.m_levels[edge] = uint8_t(otherLevel);
    }
    scratch.m_firstVertex = 0;
}

// Builds one section's vertices and faces patch by patch, sharing vertices between patches of the
// section. If something does not fit, the section is left empty as a whole. Kept sections along
// its border are added to neighbours when that is given.
void CRenderablePatchGrid::TessellateSection(CPatchChild* node, std::set<uint32_t>* neighbours)
{
    if (!node || node->m_sectionIndex >= m_sections.size())
        return;
    const uint32_t s = node->m_sectionIndex;
    CPatchSection& section = m_sections[s];
    CPatchChild* entry = node;
    const auto [patches, count] = GetPatchList(entry);
    const uint32_t perPatch = section.m_verticesPerPatch;
    // Patch i owns the perPatch entries from i * perPatch on.
    section.m_vertexMap.assign(size_t(count) * perPatch, kUnsetVertexMapEntry);

    // The stamp marks the squares of this section. Slots are assigned to the whole list before the
    // main loop, so a patch can also look up neighbours that come later in it.
    const uint32_t stamp = BeginPatchVisit();
    for (uint32_t i = 0; i < count; ++i)
    {
        patches[i]->m_visitStamp = stamp;
        if (CPatchRenderInfo* info = GetRenderInfo(patches[i]))
            info->m_slot = uint16_t(i);
    }
    EndPatchVisit();
    // Cleared before the early return, so a section that cannot be built shows as empty instead of
    // keeping its old counts.
    section.m_facesUsed = section.m_verticesUsed = 0;
    if (section.m_level == 0 || !section.m_faces || !section.m_vertices)
        return;

    // A structured binding is named in the capture: clang before 16 cannot capture it implicitly.
    const auto slotOf = [&, count = count](const CPatchSquare* square) -> int32_t {
        if (!square || square->m_visitStamp != stamp)
            return -1;
        const CPatchRenderInfo* info = GetRenderInfo(square);
        return info && info->m_slot < count ? int32_t(info->m_slot) : -1;
    };
    const auto fail = [&section] { section.m_facesUsed = section.m_verticesUsed = 0; };
    for (uint32_t i = 0; i < count; ++i)
    {
        CPatchSquare* patch = patches[i];
        if (i >= m_tessellationScratch.size())
            return fail();
        ComputeEdgeLevels(patch);
        PatchTessellationInfo& info = m_tessellationScratch[i];
        if (CPatchRenderInfo* render = GetRenderInfo(patch))
            std::copy(info.m_levels, info.m_levels + 4, render->m_edgeLevels);
        // A first pass without buffers, for the triangle count alone, so the face budget is
        // checked before anything is written.
        TessellatePatch(info, nullptr, 0, nullptr, 0, false, nullptr);
        if (section.m_facesUsed + info.m_triangleCount > m_faceBudget)
            return fail();

        PatchVertexSharing sharing;
        // Numbering goes on from the vertices already in the section, and the limit keeps it
        // within the vertex budget.
        sharing.m_vertexCounter = int32_t(section.m_verticesUsed);
        sharing.m_vertexLimit = int32_t(m_vertexBudget);
        sharing.m_map = section.m_vertexMap.data();
        sharing.m_mapSize = uint32_t(section.m_vertexMap.size());
        sharing.m_offset = int32_t(i * perPatch);
        CPatchSquare* edges[4];
        for (int k = 0; k < 4; ++k)
            edges[k] = patch->GetNeighbour(k);
        // Links a neighbour's scratch entry and its block of the vertex map, so that common
        // vertices can be reused. Squares of other sections are not linked; along those borders
        // matching edge levels do the work.
        const auto share = [&](int k, const CPatchSquare* square) {
            const int32_t slot = slotOf(square);
            if (slot < 0 || uint32_t(slot) >= m_tessellationScratch.size())
                return;
            sharing.m_neighbours[k] = &m_tessellationScratch[uint32_t(slot)];
            sharing.m_neighbourOffsets[k] = int32_t(uint32_t(slot) * perPatch);
        };
        for (int k = 0; k < 4; ++k)
            share(k, edges[k]);
        // The diagonal squares, reached through the edge neighbours of this section.
        const auto corner = [&](int viaA, int stepA, int viaB, int stepB) -> CPatchSquare* {
            if (slotOf(edges[viaA]) >= 0)
                if (CPatchSquare* square = edges[viaA]->GetNeighbour(stepA); slotOf(square) >= 0)
                    return square;
            if (slotOf(edges[viaB]) >= 0)
                if (CPatchSquare* square = edges[viaB]->GetNeighbour(stepB); slotOf(square) >= 0)
                    return square;
            return nullptr;
        };
        // Entries 4 to 7 are the corners between edges 3 and 0, 0 and 1, 1 and 2, and 2 and 3.
        share(4, corner(0, 3, 3, 0));
        share(5, corner(0, 1, 1, 0));
        share(6, corner(2, 1, 1, 2));
        share(7, corner(2, 3, 3, 2));

        // A face takes four 16-bit values, which is the stride of 8 bytes passed below. After 10
        // faces, writing starts at element 40.
        uint16_t* faces = section.m_faces.get() + size_t(section.m_facesUsed) * 4;
        // The renderer takes clockwise triangles, seen from above, as front faces.
        if (!TessellatePatch(info, faces, 8, section.m_vertices.get(), sizeof(CPatchSection::Vertex), true, &sharing))
            return fail();
        // Tags just the vertices added by this patch; a shared vertex keeps the patch that created
        // it.
        for (int32_t v = int32_t(section.m_verticesUsed); v < sharing.m_vertexCounter; ++v)
            section.m_vertices[v].m_patch = int32_t(i);
        section.m_verticesUsed = uint32_t(sharing.m_vertexCounter);
        section.m_facesUsed += info.m_triangleCount;
        if (neighbours)
            for (const CPatchSquare* square : edges)
            {
                const uint16_t other = square ? square->GetSectionIndex() : PATCH_NO_SECTION;
                // Restricted to sections kept in this frame: those being rebuilt are in the update
                // list already and get their new edges there.
                if (other < m_sections.size() && other != s && m_sections[other].m_keptFrame == m_frameCounter)
                    neighbours->insert(other);
            }
    }
}

// Exchanges the contents of two sections and repairs the section index of the nodes involved.
// Equal or out-of-range indices change nothing.
void CRenderablePatchGrid::SwapSections(uint32_t a, uint32_t b)
{
    if (a == b || a >= m_sections.size() || b >= m_sections.size())
        return;
    CPatchSection& first = m_sections[a];
    CPatchSection& second = m_sections[b];
    std::swap(first, second);
    // Swaps the two frame stamps back, so they stay with the section's index while node, buffers
    // and counts move.
    std::swap(first.m_keptFrame, second.m_keptFrame);
    std::swap(first.m_lastVisibleFrame, second.m_lastVisibleFrame);
    if (first.m_node)
        first.m_node->m_sectionIndex = uint16_t(a);
    if (second.m_node)
        second.m_node->m_sectionIndex = uint16_t(b);
}
