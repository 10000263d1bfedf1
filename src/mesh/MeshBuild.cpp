/*
 * Sorts the faces of a geometry into sections for drawing and renumbers them to match. Faces are
 * grouped by equal textures, each group is cut into islands of nearby faces, and a skinned mesh
 * has its islands split again by bone limit. Each resulting batch then becomes one section, with
 * duplicate corners joined and triangles put in the order the strip library suggests. The new
 * section block and face order are built aside and installed only at the end, so a build that
 * needs too many vertices changes neither.
 */
#include "mesh/MeshBuild.h"

#include "core/Log.h"
#include "core/Profiler.h"
#include "mesh/MeshGeometry.h"
#include "platform/tristrip/TriStrip.h"
#include "scene/BoxTree.h"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>

namespace
{

// Orders faces by their textures, channel by channel in ascending number.
struct CompareFaceTextures
{
    const CMeshGeometry* geometry;
    std::vector<uint32_t> channels;

    // Returns the first non-zero difference, so a lower channel outweighs the later ones. Zero
    // means the textures agree in each listed channel.
    int32_t Difference(uint32_t a, uint32_t b) const
    {
        for (uint32_t channel : channels)
        {
            int32_t d = geometry->GetFaceTexture(a, channel) - geometry->GetFaceTexture(b, channel);
            if (d != 0)
                return d;
        }
        return 0;
    }
    bool operator()(uint32_t a, uint32_t b) const { return Difference(a, b) < 0; }
};

// What makes two face corners one vertex: their vertex, their frame-0 normal code and their entry
// in every channel. Corners match exactly when their keys are equal.
struct CornerKey
{
    // The values must be pushed in the same order for each corner, or equal corners would not
    // compare equal.
    std::vector<uint32_t> m_values;
    bool operator==(const CornerKey&) const = default;
};

// Mixes in each value in turn. Two keys with the same hash are still told apart by operator==, so
// a collision costs only time.
struct CornerKeyHash
{
    size_t operator()(const CornerKey& key) const
    {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t v : key.m_values)
            h = (h ^ v) * 1099511628211ull;
        return size_t(h);
    }
};

// A triangle's three indices starting at its smallest, winding kept.
uint64_t RotationKey(uint16_t a, uint16_t b, uint16_t c)
{
    // (5, 2, 9) starts at b and gives the key 2, 9, 5, the same as for (2, 9, 5). The opposite
    // winding (5, 9, 2) gives 2, 5, 9 and does not match.
    if (b < a && b <= c)
        return uint64_t(b) << 32 | uint64_t(c) << 16 | a;
    if (c < a && c < b)
        return uint64_t(c) << 32 | uint64_t(a) << 16 | b;
    return uint64_t(a) << 32 | uint64_t(b) << 16 | c;
}

} // namespace

// Builds a box tree over the faces and works from its leaves to the root, deciding at each pair
// whether to join or cut. A larger islandSize makes joining more likely and so gives fewer, bigger
// islands. Results are appended to islands; an empty face list adds nothing.
void CMeshGeometry::SubdivideIntoIslands(const std::vector<uint32_t>& faces, std::vector<MeshIsland>& islands,
                                         float islandSize) const
{
    if (faces.empty())
        return;
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("CMeshGeometry::SubdivideIntoIslands", MESH_BUILD_PROFILE_MASK);

    std::vector<CBox> boxes(faces.size());
    for (size_t i = 0; i < faces.size(); ++i)
    {
        // Box i belongs to faces[i], not to face i of the mesh. The leaves' m_item is translated
        // back through the same list below.
        const MeshFace& face = m_faces[faces[i]];
        boxes[i].SetFromTriangle(m_positions[face.m_vertices[0]], m_positions[face.m_vertices[1]],
                                 m_positions[face.m_vertices[2]]);
    }
    std::vector<BSPNode> nodes;
    CalculateBSPTreeBottomUp(boxes.data(), int(boxes.size()), nodes);
    // Relies on the bottom-up builder putting the root last.
    const int32_t root = int32_t(nodes.size()) - 1;

    // The build's own ready flags; the tree's nodes stay as the builder left them.
    std::vector<uint8_t> ready(nodes.size(), 0);
    // Holds nodes whose subtree is settled. It starts with the leaves, left to right, because the
    // right child is pushed on the stack before the left.
    std::deque<int32_t> queue;
    std::vector<int32_t> stack = {root};
    while (!stack.empty())
    {
        int32_t n = stack.back();
        stack.pop_back();
        if (nodes[n].m_count == 1 || nodes[n].IsLeaf())
        {
            queue.push_back(n);
            ready[n] = 1;
            continue;
        }
        if (nodes[n].m_right >= 0)
            stack.push_back(nodes[n].m_right);
        if (nodes[n].m_left >= 0)
            stack.push_back(nodes[n].m_left);
    }

    std::vector<int32_t> candidates;
    profiler.BeginSection("DivisionsLoop", MESH_BUILD_PROFILE_MASK);
    while (!queue.empty())
    {
        int32_t x = queue.front();
        queue.pop_front();
        // A node already handled together with its sibling may still be in the queue; its cleared
        // flag makes that entry void.
        if (!ready[x])
            continue;
        ready[x] = 0;
        if (x == root)
        {
            candidates.push_back(x);
            break;
        }
        int32_t p = nodes[x].m_parent;
        int32_t y = nodes[p].m_left == x ? nodes[p].m_right : nodes[p].m_left;
        // The sibling's subtree is not settled yet, so x goes to the back of the queue and is
        // tried again later.
        if (y >= 0 && !ready[y])
        {
            ready[x] = 1;
            queue.push_back(x);
            continue;
        }
        if (y >= 0)
        {
            ready[y] = 0;
            const BSPNode& nx = nodes[x];
            const BSPNode& ny = nodes[y];
            const BSPNode& np = nodes[p];
            // With costs 10 * 3 = 30 for the parent and 4 * 2 + 6 * 1 = 14 for the children, an
            // islandSize of 20 joins them (30 < 34), while 10 cuts them (30 is not below 24).
            bool merge = float(np.m_count) * np.m_cost <
                         islandSize + float(nx.m_count) * nx.m_cost + float(ny.m_count) * ny.m_cost;
            if (!merge)
            {
                candidates.push_back(x);
                candidates.push_back(y);
                // Both children become islands, so the parent is emptied and its ancestors are
                // refitted, since their figures included the faces cut off here.
                nodes[p].m_box = CBox();
                nodes[p].m_cost = 0.0f;
                nodes[p].m_count = 0;
                RefitBSPNode(nodes[p].m_parent, nodes);
            }
        }
        // The parent is queued after a cut as well, because its own sibling waits for it.
        ready[p] = 1;
        queue.push_back(p);
    }
    profiler.EndSection("DivisionsLoop", MESH_BUILD_PROFILE_MASK);

    for (int32_t candidate : candidates)
    {
        // A cut can leave an emptied node among the candidates, and it would give an island
        // without faces.
        if (nodes[candidate].m_count == 0)
            continue;
        MeshIsland island;
        island.m_box = nodes[candidate].m_box;
        std::vector<int32_t> walk = {candidate};
        while (!walk.empty())
        {
            int32_t n = walk.back();
            walk.pop_back();
            const BSPNode& node = nodes[n];
            // Subtrees that were cut off earlier are islands of their own. Skipping their emptied
            // parent keeps their faces from being listed twice.
            if (node.m_count == 0)
                continue;
            if (node.IsLeaf())
            {
                island.m_faces.push_back(faces[node.m_item]);
                continue;
            }
            if (node.m_right >= 0)
                walk.push_back(node.m_right);
            walk.push_back(node.m_left);
        }
        islands.push_back(std::move(island));
    }
    profiler.EndSection("CMeshGeometry::SubdivideIntoIslands", MESH_BUILD_PROFILE_MASK);
}

// Returns true at once when there are no faces, and false when the 16-bit corner indices would not
// suffice under MESH_VERTEX_LIMIT. On false, m_sections, the face order and *order are as before.
bool CMeshGeometry::CalculateIdealElementOrdering(float islandSize, uint32_t boneLimit, bool smallCache,
                                                  std::vector<uint32_t>* order)
{
    if (m_faceCount == 0)
        return true;
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("CMeshGeometry::CalculateIdealElementOrdering", MESH_BUILD_PROFILE_MASK);

    // 1. Runs of faces with the same textures in every channel.
    CompareFaceTextures compare{this, {}};
    GetChannelIds(compare.channels);
    std::vector<uint32_t> sorted(m_faceCount);
    for (uint32_t f = 0; f < m_faceCount; ++f)
        sorted[f] = f;
    // A stable sort keeps faces with equal textures in their old order, so the result is
    // repeatable. Equal faces end up side by side, and comparing neighbours is enough to find the
    // runs.
    std::stable_sort(sorted.begin(), sorted.end(), compare);
    std::vector<std::vector<uint32_t>> runs;
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        if (i == 0 || !SameFaceTextures(sorted[i - 1], sorted[i]))
            runs.emplace_back();
        runs.back().push_back(sorted[i]);
    }

    // 2. Islands of each run, bone batches of each island.
    std::vector<std::vector<uint32_t>> batches;
    for (const std::vector<uint32_t>& run : runs)
    {
        std::vector<MeshIsland> islands;
        SubdivideIntoIslands(run, islands, islandSize);
        for (MeshIsland& island : islands)
        {
            // boneLimit has an effect only with a skin. Otherwise the island is moved into the
            // list as one batch.
            if (m_skin)
                m_skin->SplitFacesByBones(*this, island.m_faces, boneLimit, batches);
            else
                batches.push_back(std::move(island.m_faces));
        }
    }

    // 3. One section per batch.
    auto sections = std::make_unique<CGeometrySections>();
    sections->m_cornerIndices.reserve(size_t(m_faceCount) * 3);
    std::vector<uint32_t> faceOrder;
    faceOrder.reserve(m_faceCount);
    std::vector<uint32_t> newPosition(m_faceCount, 0);
    std::vector<uint32_t> channelIds = compare.channels;
    platform::StripifierSettings settings;
    settings.listsOnly = true;
    settings.cacheSize = smallCache ? MESH_BUILD_SMALL_CACHE : MESH_BUILD_LARGE_CACHE;
    settings.restart = false;
    settings.minStripSize = 0;
    settings.stitchStrips = false;
    bool overflow = false;
    for (const std::vector<uint32_t>& batch : batches)
    {
        profiler.BeginSection("CMeshGeometry::MockVBs", MESH_BUILD_PROFILE_MASK);
        std::vector<uint32_t> mocks; // 3 x face + corner
        std::unordered_map<CornerKey, uint32_t, CornerKeyHash> mockOf;
        std::vector<uint16_t> indices;
        indices.reserve(batch.size() * 3);
        for (uint32_t face : batch)
        {
            for (uint32_t k = 0; k < 3; ++k)
            {
                CornerKey key;
                key.m_values.push_back(m_faces[face].m_vertices[k]);
                key.m_values.push_back(GetCornerNormalCode(face, k));
                for (uint32_t channel : channelIds)
                    key.m_values.push_back(m_channels[channel]->GetFace(face).m_corners[k]);
                // The next free number is offered, and used only if the key is new. Corner 2 of
                // face 4 is then recorded as 3 * 4 + 2 = 14.
                auto found = mockOf.emplace(std::move(key), uint32_t(mocks.size()));
                if (found.second)
                    mocks.push_back(3 * face + k);
                indices.push_back(uint16_t(found.first->second));
            }
        }
        // The indices were narrowed to 16 bits as they were made, so the count is tested before
        // they are used.
        if (mocks.size() > MESH_VERTEX_LIMIT)
        {
            overflow = true;
            profiler.EndSection("CMeshGeometry::MockVBs", MESH_BUILD_PROFILE_MASK);
            break;
        }

        profiler.BeginSection("CMeshGeometry::Stripper", MESH_BUILD_PROFILE_MASK);
        std::vector<platform::PrimitiveGroup> groups;
        platform::GenerateStrips(indices.data(), uint32_t(indices.size()), settings, groups);
        profiler.EndSection("CMeshGeometry::Stripper", MESH_BUILD_PROFILE_MASK);

        const uint32_t sectionFirstFace = uint32_t(faceOrder.size());
        const uint32_t sectionFirstVertex = uint32_t(sections->m_corners.size());
        sections->m_firstFaces.push_back(sectionFirstFace);
        sections->m_firstVertices.push_back(sectionFirstVertex);

        // Each triangle takes the first face of the batch not yet placed with its indices in the
        // same winding; faces the triangles missed follow at the end of the section.
        std::unordered_map<uint64_t, std::deque<uint32_t>> unplaced;
        // Keyed by the mock indices, the same numbers the strip library receives. Faces with
        // identical corners share a queue, so each can claim a triangle of its own.
        for (size_t i = 0; i < batch.size(); ++i)
            unplaced[RotationKey(indices[3 * i], indices[3 * i + 1], indices[3 * i + 2])].push_back(
                uint32_t(i));
        std::vector<uint8_t> placed(batch.size(), 0);
        std::vector<uint32_t> placedInBatch;
        placedInBatch.reserve(batch.size());
        const std::vector<uint16_t>* list = nullptr;
        for (const platform::PrimitiveGroup& group : groups)
            if (group.type == platform::PT_LIST)
                list = &group.indices;
        // Without a list group this loop does nothing and the batch keeps its order.
        for (size_t t = 0; list && t + 2 < list->size(); t += 3)
        {
            auto found = unplaced.find(RotationKey((*list)[t], (*list)[t + 1], (*list)[t + 2]));
            if (found == unplaced.end() || found->second.empty())
                continue;
            uint32_t i = found->second.front();
            found->second.pop_front();
            placed[i] = 1;
            placedInBatch.push_back(i);
        }
        for (size_t i = 0; i < batch.size(); ++i)
            if (!placed[i])
                placedInBatch.push_back(uint32_t(i));
        for (uint32_t i : placedInBatch)
        {
            // Positions are set for the whole batch before the next loop, since a mock vertex may
            // come from a face that is placed later.
            newPosition[batch[i]] = uint32_t(faceOrder.size());
            faceOrder.push_back(batch[i]);
        }

        // Vertices: the mock vertex's corner renumbered to its face's new position, once per section.
        std::unordered_map<uint32_t, uint32_t> cornerPosition;
        for (uint32_t i : placedInBatch)
        {
            for (uint32_t k = 0; k < 3; ++k)
            {
                // If mock 14 (face 4, corner 2) belongs to a face now at position 10, its value is
                // 3 * 10 + 2 = 32.
                uint32_t mock = mocks[indices[3 * i + k]];
                uint32_t value = 3 * newPosition[mock / 3] + mock % 3;
                auto found = cornerPosition.emplace(value, uint32_t(sections->m_corners.size()));
                if (found.second)
                    sections->m_corners.push_back(value);
                // The index counts from the start of m_corners, not from the start of the section.
                // That is why the check below is on the total over the sections so far.
                sections->m_cornerIndices.push_back(uint16_t(found.first->second));
            }
        }
        profiler.EndSection("CMeshGeometry::MockVBs", MESH_BUILD_PROFILE_MASK);
        if (sections->m_corners.size() > MESH_VERTEX_LIMIT)
        {
            overflow = true;
            break;
        }
    }
    if (overflow)
    {
        DebugPrintf("CMeshGeometry: the sections need more than %u vertices; the build is refused\n",
                    MESH_VERTEX_LIMIT);
        profiler.EndSection("CMeshGeometry::CalculateIdealElementOrdering", MESH_BUILD_PROFILE_MASK);
        return false;
    }

    // 4. The closing entries.
    sections->m_firstFaces.push_back(uint32_t(faceOrder.size()));
    // With these end entries section i runs from entry i to entry i + 1 in both lists, the last
    // section included.
    sections->m_firstVertices.push_back(uint32_t(sections->m_corners.size()));

    // 5. The new block, then the faces in their new order.
    m_sections = std::move(sections);
    // faceOrder holds the old face number at each new position. The corners in the sections
    // already use the new positions.
    ReorderFaces(faceOrder.data());
    // The new order goes in front of whatever the caller's list already holds.
    if (order)
        order->insert(order->begin(), faceOrder.begin(), faceOrder.end());
    profiler.EndSection("CMeshGeometry::CalculateIdealElementOrdering", MESH_BUILD_PROFILE_MASK);
    return true;
}
