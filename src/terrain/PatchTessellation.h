// One patch's parameter square [0, 1]^2 as triangles: each of the four edges divided into its own
// number of segments (so a patch meets a coarser neighbour without cracks), a regular inner grid and
// greedy strips between them. Triangles wind counter-clockwise in (u, v) unless flipped. Patches of
// one section share border vertices through a sharing table of per-patch slot maps.
#pragma once

#include <cstdint>

// Edge levels in edge order (0: v = 0, 1: u = 1, 2: v = 1, 3: u = 0), and the counts tessellation
// gives for them.
struct PatchTessellationInfo
{
    uint8_t m_levels[4] = {1, 1, 1, 1};
    // Kept by the renderable terrain; not read here.
    uint16_t m_firstVertex = 0;
    uint16_t m_vertexCount = 4;
    uint16_t m_triangleCount = 2;
};
static_assert(sizeof(PatchTessellationInfo) == 10);

constexpr uint16_t PATCH_SLOT_UNSET = 0xFFFF;

// The slot of position p on edge k (-1 for another edge).
int32_t PatchEdgeVertexSlot(const PatchTessellationInfo& info, int32_t edge, int32_t position);

// Neighbours 0..3 lie across edges 0..3, 4 at (column - 1, row - 1), 5 at (column + 1, row - 1),
// 6 at (column + 1, row + 1), 7 at (column - 1, row + 1).
struct PatchVertexSharing
{
    // The next vertex number; tessellation moves it past the vertices it makes.
    int32_t m_vertexCounter = -1;
    // No vertex is made, nor shared, at or beyond this number.
    int32_t m_vertexLimit = -1;
    uint16_t* m_map = nullptr;
    // Entries of m_map: no slot is read or written at or beyond it.
    uint32_t m_mapSize = 0;
    int32_t m_offset = -1;
    const PatchTessellationInfo* m_neighbours[8] = {};
    int32_t m_neighbourOffsets[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

    // The vertex neighbour k (0..3) has at position p of its facing edge; -1 when it has none.
    int32_t GetEdgeVertex(int32_t edge, int32_t position) const;
    // The vertex diagonal neighbour k (4..7) has at the corner touching this patch; -1 when none.
    int32_t GetCornerVertex(int32_t k) const;

private:
    int32_t GetNeighbourSlotEntry(int32_t k, int32_t edge, int32_t position) const;
};

// Fills the record's counts; with a triangle output and four non-zero levels also writes the
// triangles (three 16-bit vertex numbers at the start of each entry) and each new vertex's (u, v)
// as two floats at the start of vertex entry number n. False when nothing was written: counts
// only, a vertex limit reached (the table's counter unchanged), or counts beyond 16 bits.
bool TessellatePatch(PatchTessellationInfo& info, void* triangles, uint32_t triangleStride, void* vertices,
                     uint32_t vertexStride, bool flip, PatchVertexSharing* sharing);
