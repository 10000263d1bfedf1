/*
 * Turns a patch's parameter square into triangles whose corners are vertex numbers. CountPatch
 * derives the counts from the four edge levels, then TessellatePatch fills a slot map, where a
 * slot is a place in the patch's own vertex order and its entry is the vertex number standing
 * there. Border slots first ask PatchVertexSharing for a number from a neighbour; the rest draw
 * new numbers from a counter. Writer looks triangle corners up in that map, so it must be complete
 * before the first triangle. PatchEdgeVertexSlot and the filling code must keep one slot order,
 * since neighbours read the map back through it.
 */
#include "terrain/PatchTessellation.h"

#include "core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// A value of -1 in inner or rows means that two opposite levels sum to less than 2; both totals
// then stay 0.
struct Counts
{
    int32_t inner = 0;  // h: inner columns
    int32_t rows = 0;   // g: inner rows
    int32_t vertices = 0;
    int32_t triangles = 0;
};

Counts CountPatch(const PatchTessellationInfo& info)
{
    const int32_t l0 = info.m_levels[0], l1 = info.m_levels[1], l2 = info.m_levels[2], l3 = info.m_levels[3];
    Counts counts;
    counts.inner = (l0 + l2) / 2 - 1;
    counts.rows = (l1 + l3) / 2 - 1;
    if (counts.inner == -1 || counts.rows == -1)
        return counts;
    const int32_t sum = l0 + l1 + l2 + l3;
    // One zero count is enough to leave no inner vertices: levels 1, 8, 1, 8 give h = 0 and g = 7,
    // so 18 vertices and 16 triangles, all corners on the border.
    if (counts.inner > 0 && counts.rows > 0)
    {
        counts.vertices = sum + counts.inner * counts.rows;
        counts.triangles = sum + 2 * counts.inner * counts.rows - 2;
    }
    else
    {
        counts.vertices = sum;
        counts.triangles = sum - 2;
    }
    return counts;
}

// A walk along one row of slots with the parameter of each.
struct Row
{
    // Both lists have the same length, and params rise along the row; Strip depends on both.
    std::vector<int32_t> slots;
    std::vector<float> params;
};

class Writer
{
public:
    Writer(uint8_t* out, uint32_t stride, const uint16_t* slots) : m_out(out), m_stride(stride), m_slots(slots) {}

    void Emit(int32_t a, int32_t b, int32_t c)
    {
        // Callers pass slots, and the map turns them into vertex numbers here. Copying bytes lets
        // an entry be wider than three numbers or unaligned; the rest of the entry is left as it
        // is.
        const uint16_t corners[3] = {m_slots[a], m_slots[b], m_slots[c]};
        std::memcpy(m_out + size_t(m_written) * m_stride, corners, sizeof(corners));
        ++m_written;
    }
    uint32_t Written() const { return m_written; }

    // Greedy strip between two rows: every step emits (first current, second current, next of the
    // row that advances); the first row advances on equal distances.
    void Strip(const Row& first, const Row& second)
    {
        size_t i = 0, j = 0;
        // Neither row may be empty, because size() - 1 would wrap. A row of one slot is fine and
        // gives a fan.
        const size_t lastI = first.slots.size() - 1, lastJ = second.slots.size() - 1;
        // A step advances one row by one slot, so the strip has lastI + lastJ triangles. For
        // counter-clockwise winding the first row must lie to the left of the second as the
        // parameter grows.
        while (i < lastI || j < lastJ)
        {
            // With first at 0.25, 0.5, 0.75 and second at 0, 0.25, 0.5, 0.75, 1, the first step
            // compares 0.5 with 0 and advances second; the next compares 0.25 with 0.25 and the
            // tie advances first.
            bool advanceFirst;
            if (i == lastI)
                advanceFirst = false;
            else if (j == lastJ)
                advanceFirst = true;
            else
                advanceFirst = std::fabs(first.params[i + 1] - second.params[j]) <=
                               std::fabs(second.params[j + 1] - first.params[i]);
            const int32_t next = advanceFirst ? first.slots[i + 1] : second.slots[j + 1];
            Emit(first.slots[i], second.slots[j], next);
            (advanceFirst ? i : j)++;
        }
    }

private:
    uint8_t* m_out;
    uint32_t m_stride;
    const uint16_t* m_slots;
    uint32_t m_written = 0;
};

} // namespace

// Slots run along edge 0, through the inner rows, along edge 2 from k, then over the interiors of
// edge 3 and edge 1. For levels 4, 4, 4, 4, edge 0 has slots 0 to 4, the inner grid 5 to 13, edge
// 2 14 to 18, edge 3 19 to 21 and edge 1 22 to 24. The position is not range checked here.
int32_t PatchEdgeVertexSlot(const PatchTessellationInfo& info, int32_t edge, int32_t position)
{
    const int32_t l0 = info.m_levels[0], l1 = info.m_levels[1], l2 = info.m_levels[2], l3 = info.m_levels[3];
    const int32_t h = (l0 + l2) / 2 - 1, g = (l1 + l3) / 2 - 1;
    const int32_t k = l0 + (h > 0 && g > 0 ? h * g : 0) + 1;
    switch (edge)
    {
    case 0: return position;
    case 2: return k + position;
    // The ends of edges 1 and 3 are corners already held by edges 0 and 2, so they map to those
    // slots and the side interiors start at position 1.
    case 1: return position == 0 ? l0 : position == l1 ? k + l2 : k + l2 + l3 + position - 1;
    case 3: return position == 0 ? 0 : position == l3 ? k : k + l2 + position;
    default: return -1;
    }
}

int32_t PatchVertexSharing::GetNeighbourSlotEntry(int32_t k, int32_t edge, int32_t position) const
{
    const PatchTessellationInfo* neighbour = m_neighbours[k];
    const int32_t offset = m_neighbourOffsets[k];
    // Slot 0 is the first one tessellation fills, so an unset first entry marks a neighbour that
    // has no vertices yet. Blocks must therefore hold PATCH_SLOT_UNSET until their patch is made.
    if (neighbour == nullptr || m_map == nullptr || offset < 0 || uint32_t(offset) >= m_mapSize ||
        m_map[offset] == PATCH_SLOT_UNSET)
        return -1;
    if (position < 0 || position > neighbour->m_levels[edge])
        return -1;
    const int32_t slot = PatchEdgeVertexSlot(*neighbour, edge, position);
    if (slot < 0 || slot >= neighbour->m_vertexCount || uint64_t(offset) + slot >= m_mapSize)
        return -1;
    const uint16_t vertex = m_map[offset + slot];
    return vertex == PATCH_SLOT_UNSET ? -1 : vertex;
}

int32_t PatchVertexSharing::GetEdgeVertex(int32_t edge, int32_t position) const
{
    if (edge < 0 || edge > 3)
        return -1;
    // Facing edges run in the same direction, so the position passes unchanged: edge 0 reads the
    // neighbour's edge 2. An index names the same point on both sides only where the two levels
    // are equal.
    return GetNeighbourSlotEntry(edge, (edge + 2) % 4, position);
}

int32_t PatchVertexSharing::GetCornerVertex(int32_t k) const
{
    switch (k)
    {
    // The neighbour at (column - 1, row - 1) touches with its (1, 1) corner, the last position of
    // its edge 1. Its level is read before the common checks, hence the null test here.
    case 4: return m_neighbours[4] ? GetNeighbourSlotEntry(4, 1, m_neighbours[4]->m_levels[1]) : -1;
    case 5: return GetNeighbourSlotEntry(5, 2, 0);
    case 6: return GetNeighbourSlotEntry(6, 0, 0);
    case 7: return GetNeighbourSlotEntry(7, 1, 0);
    default: return -1;
    }
}

bool TessellatePatch(PatchTessellationInfo& info, void* triangles, uint32_t triangleStride, void* vertices,
                     uint32_t vertexStride, bool flip, PatchVertexSharing* sharing)
{
    const Counts counts = CountPatch(info);
    // Vertex numbers and counts are 16-bit: levels whose counts do not fit make nothing.
    if (counts.vertices > 0xFFFF || counts.triangles > 0xFFFF)
    {
        DebugPrintf("TessellatePatch: levels %u, %u, %u, %u give more than 65535 vertices or triangles\n",
                    info.m_levels[0], info.m_levels[1], info.m_levels[2], info.m_levels[3]);
        info.m_vertexCount = info.m_triangleCount = 0;
        return false;
    }
    info.m_vertexCount = uint16_t(counts.vertices);
    info.m_triangleCount = uint16_t(counts.triangles);
    const int32_t l[4] = {info.m_levels[0], info.m_levels[1], info.m_levels[2], info.m_levels[3]};
    // The record's counts are already set, so a call without a triangle output serves to measure
    // the patch.
    if (triangles == nullptr || l[0] == 0 || l[1] == 0 || l[2] == 0 || l[3] == 0 || counts.vertices == 0)
        return false;

    // The slot map: this patch's block of the sharing map, or a temporary one.
    std::unique_ptr<uint16_t[]> ownSlots;
    uint16_t* slots;
    int32_t counter = 0;
    int32_t limit = 0xFFFF;
    if (sharing != nullptr)
    {
        if (sharing->m_map == nullptr || sharing->m_offset < 0 ||
            uint64_t(sharing->m_offset) + counts.vertices > sharing->m_mapSize)
        {
            DebugPrintf("TessellatePatch: the sharing map has no room for this patch\n");
            return false;
        }
        slots = sharing->m_map + sharing->m_offset;
        counter = sharing->m_vertexCounter;
        // The limit stays at or below 0xFFFF, so that number is not handed out as a vertex and
        // keeps its meaning of an unset slot.
        limit = std::min(sharing->m_vertexLimit, limit);
    }
    else
    {
        ownSlots.reset(new uint16_t[counts.vertices]);
        slots = ownSlots.get();
    }

    const int32_t h = counts.inner, g = counts.rows;
    const int32_t innerCount = h > 0 && g > 0 ? h * g : 0;
    const int32_t k = l[0] + innerCount + 1;
    uint8_t* vertexBytes = static_cast<uint8_t*>(vertices);

    // Shared vertices first, in the order given; -1 makes a new one.
    const auto shared = [&](std::initializer_list<std::pair<int32_t, int32_t>> asks) -> int32_t {
        if (sharing == nullptr)
            return -1;
        for (const auto& [neighbour, position] : asks)
        {
            const int32_t vertex =
                neighbour < 4 ? sharing->GetEdgeVertex(neighbour, position) : sharing->GetCornerVertex(neighbour);
            if (vertex >= 0 && vertex < limit)
                return vertex;
        }
        return -1;
    };
    bool stopped = false;
    // Only new vertices write (u, v) and move the counter; a shared one just records its number.
    // After the limit is hit, the remaining calls do nothing.
    const auto fill = [&](int32_t slot, float u, float v, int32_t sharedVertex) {
        if (stopped)
            return;
        if (sharedVertex >= 0)
        {
            slots[slot] = uint16_t(sharedVertex);
            return;
        }
        if (counter >= limit || counter < 0)
        {
            stopped = true;
            return;
        }
        slots[slot] = uint16_t(counter);
        if (vertexBytes != nullptr)
        {
            const float uv[2] = {u, v};
            std::memcpy(vertexBytes + size_t(counter) * vertexStride, uv, sizeof(uv));
        }
        ++counter;
    };

    // A corner can be shared with two edge neighbours and one diagonal neighbour, so it asks all
    // three; the first usable number wins.
    fill(0, 0.0f, 0.0f, shared({{0, 0}, {3, 0}, {4, 0}}));
    for (int32_t p = 1; p < l[0]; ++p)
        fill(p, float(p) / float(l[0]), 0.0f, shared({{0, p}}));
    fill(l[0], 1.0f, 0.0f, shared({{0, l[0]}, {1, 0}, {5, 0}}));
    // Inner vertices touch no neighbour and are not shared. With h = 3 the columns lie at u =
    // 0.25, 0.5 and 0.75.
    for (int32_t r = 1; r <= g && innerCount > 0; ++r)
        for (int32_t j = 1; j <= h; ++j)
            fill(l[0] + (r - 1) * h + j, float(j) / float(h + 1), float(r) / float(g + 1), -1);
    fill(k, 0.0f, 1.0f, shared({{2, 0}, {3, l[3]}, {7, 0}}));
    for (int32_t p = 1; p < l[2]; ++p)
        fill(k + p, float(p) / float(l[2]), 1.0f, shared({{2, p}}));
    fill(k + l[2], 1.0f, 1.0f, shared({{2, l[2]}, {1, l[1]}, {6, 0}}));
    for (int32_t p = 1; p < l[3]; ++p)
        fill(k + l[2] + p, 0.0f, float(p) / float(l[3]), shared({{3, p}}));
    for (int32_t p = 1; p < l[1]; ++p)
        fill(k + l[2] + l[3] + p - 1, 1.0f, float(p) / float(l[1]), shared({{1, p}}));
    // Leaves before any triangle is written; the shared counter moves on only after every slot has
    // been filled.
    if (stopped)
        return false;
    if (sharing != nullptr)
        sharing->m_vertexCounter = counter;

    Writer writer(static_cast<uint8_t*>(triangles), triangleStride, slots);
    const auto edgeRow = [&](int32_t edge) {
        Row row;
        for (int32_t p = 0; p <= l[edge]; ++p)
        {
            row.slots.push_back(PatchEdgeVertexSlot(info, edge, p));
            row.params.push_back(float(p) / float(l[edge]));
        }
        return row;
    };
    const auto innerSlot = [&](int32_t r, int32_t j) { return l[0] + (r - 1) * h + j; };

    if (h > 0 && g > 0)
    {
        Row innerRow, innerColumn;
        for (int32_t j = 1; j <= h; ++j)
        {
            innerRow.slots.push_back(innerSlot(1, j));
            innerRow.params.push_back(float(j) / float(h + 1));
        }
        // The four border strips and the inner quads add up to CountPatch's total: for levels of
        // 4, four strips of 2 + 4 triangles and 4 quads of two make 24 + 8 = 32.
        writer.Strip(innerRow, edgeRow(0));
        for (int32_t r = 1; r < g; ++r)
            for (int32_t j = 1; j < h; ++j)
            {
                const int32_t q00 = innerSlot(r, j), q10 = innerSlot(r, j + 1);
                const int32_t q01 = innerSlot(r + 1, j), q11 = innerSlot(r + 1, j + 1);
                writer.Emit(q00, q11, q01);
                writer.Emit(q11, q00, q10);
            }
        Row lastRow;
        for (int32_t j = 1; j <= h; ++j)
        {
            lastRow.slots.push_back(innerSlot(g, j));
            lastRow.params.push_back(float(j) / float(h + 1));
        }
        writer.Strip(edgeRow(2), lastRow);
        for (int32_t r = 1; r <= g; ++r)
        {
            innerColumn.slots.push_back(innerSlot(r, 1));
            innerColumn.params.push_back(float(r) / float(g + 1));
        }
        writer.Strip(edgeRow(3), innerColumn);
        Row lastColumn;
        for (int32_t r = 1; r <= g; ++r)
        {
            lastColumn.slots.push_back(innerSlot(r, h));
            lastColumn.params.push_back(float(r) / float(g + 1));
        }
        writer.Strip(lastColumn, edgeRow(1));
    }
    else
    {
        // A thin patch: one strip between the two side edges, from the side of edge o (level 1 or
        // 2) to that of the opposite edge q (level 1).
        int32_t q = 0;
        // Zero levels were turned away above, so a zero inner count means two opposite levels sum
        // to 2 or 3. One of them is 1 and becomes q; the other is 1 or 2.
        while (q < 4 && !(l[q] <= 1 && l[(q + 2) % 4] <= 2))
            ++q;
        if (q == 4)
            return false;
        const int32_t o = (q + 2) % 4, a = (o + 3) % 4, b = (o + 1) % 4;
        // The walk starts at edge o. Edges 0 and 3 lie where the side parameter is 0, so it counts
        // up from them; from edges 1 and 2 it counts down.
        const int32_t step = (o == 0 || o == 3) ? 1 : -1;
        const auto param = [&](int32_t edge, int32_t p) { return float(p) / float(l[edge]); };
        int32_t pa = step > 0 ? 0 : l[a], pb = step > 0 ? 0 : l[b];
        const int32_t endA = step > 0 ? l[a] : 0, endB = step > 0 ? l[b] : 0;
        // Thin triangles would wind against the regular ones: emitted with corners 2 and 3 exchanged.
        const auto emitThin = [&](int32_t s0, int32_t s1, int32_t s2) { writer.Emit(s0, s2, s1); };
        const auto slotA = [&](int32_t p) { return PatchEdgeVertexSlot(info, a, p); };
        const auto slotB = [&](int32_t p) { return PatchEdgeVertexSlot(info, b, p); };
        // A middle vertex on edge o takes three triangles, which use the first segment of both
        // sides. Levels 2, 4, 1, 4 give these 3 and then 3 + 3 more, the 9 that CountPatch
        // expects.
        if (l[o] == 2)
        {
            const int32_t m = PatchEdgeVertexSlot(info, o, 1);
            emitThin(slotA(pa), slotA(pa + step), m);
            emitThin(m, slotB(pb + step), slotB(pb));
            emitThin(m, slotA(pa + step), slotB(pb + step));
            pa += step, pb += step;
        }
        while (pa != endA || pb != endB)
        {
            bool advanceA;
            if (pa == endA)
                advanceA = false;
            else if (pb == endB)
                advanceA = true;
            else
                advanceA = std::fabs(param(a, pa + step) - param(b, pb)) < std::fabs(param(b, pb + step) - param(a, pa));
            const int32_t next = advanceA ? slotA(pa + step) : slotB(pb + step);
            emitThin(slotB(pb), slotA(pa), next);
            (advanceA ? pa : pb) += step;
        }
    }

    if (flip)
    {
        uint8_t* out = static_cast<uint8_t*>(triangles);
        for (uint32_t t = 0; t < writer.Written(); ++t)
        {
            // Exchanging two corners reverses the winding: (0, 5, 3) becomes (0, 3, 5). Just the
            // entries written by this call are touched.
            uint16_t corners[3];
            std::memcpy(corners, out + size_t(t) * triangleStride, sizeof(corners));
            std::swap(corners[1], corners[2]);
            std::memcpy(out + size_t(t) * triangleStride, corners, sizeof(corners));
        }
    }
    return true;
}
