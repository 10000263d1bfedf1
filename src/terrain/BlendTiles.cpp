/*
 * Chooses how one terrain type is drawn in a cell, from the ranks of the cell and its eight
 * neighbours. AddBlendPattern spreads a short pattern list over the table by turning, mirroring
 * and filling in don't-care bits, and BuildBlendTileTable then makes the raw weights cumulative.
 * SelectBlendTile reduces the ranks to a mask and draws a candidate from that entry, using a
 * random state the caller keeps. A cell ranked below the type skips the table and gets corner
 * tiles directly. The table is shared, built on first need and built again if it was freed.
 */
#include "terrain/BlendTiles.h"

#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "platform/win32/Keyboard.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{

// Returns the owning pointer by reference, so that building can fill it and freeing can reset it.
// Null means not built.
std::unique_ptr<std::vector<BlendTileCandidate>[]>& Table()
{
    static std::unique_ptr<std::vector<BlendTileCandidate>[]> table;
    return table;
}

// New bit i of a quarter turn comes from old bit kQuarterFrom[i].
constexpr int kQuarterFrom[8] = {BLEND_SW, BLEND_W, BLEND_NW, BLEND_S, BLEND_N, BLEND_SE, BLEND_E, BLEND_NE};

// Packs the shape into the low four bits and the turns above them, after dropping turns that make
// no difference, so that equal looks get equal codes. Full and empty ignore turning, and the two
// double shapes repeat after a half turn: shape 5 with 3 turns becomes 0x15, the same as with 1
// turn.
uint8_t QuadrantByte(uint8_t shape, int turns)
{
    turns &= 3;
    if (shape == BLEND_SHAPE_FULL || shape == BLEND_SHAPE_EMPTY)
        turns = 0;
    else if (shape == BLEND_SHAPE_DOUBLE_CORNER || shape == BLEND_SHAPE_DOUBLE_INV_CORNER)
        turns &= 1;
    return uint8_t((shape & 0x0F) | turns << 4);
}

// The table must exist, since this indexes it unchecked. AddBlendPattern tests for that before it
// gets here.
void Append(uint8_t mask, const BlendTileCandidate& candidate)
{
    Table()[mask].push_back(candidate);
}

// One hand-written case, from which AddBlendPattern derives the turned and mirrored ones. The
// weight is relative to the other candidates of the same mask, so it needs no fixed sum.
struct Pattern
{
    uint8_t mask, dontCare;
    uint8_t shapes[4];
    int turns[4];
    float weight;
};

// Shapes and turns per quadrant NW, NE, SW, SE.
constexpr Pattern kPatterns[] = {
    {1, 0, {5, 1, 1, 1}, {1, 1, 3, 2}, 3},        {1, 0, {4, 1, 1, 1}, {0, 1, 3, 2}, 2},
    {2, 0, {3, 3, 1, 1}, {0, 2, 3, 2}, 5},        {3, 0, {2, 3, 1, 1}, {1, 2, 3, 2}, 7},
    {5, 0, {5, 5, 1, 1}, {1, 0, 3, 2}, 5},        {5, 0, {4, 5, 1, 1}, {0, 0, 3, 2}, 2},
    {5, 0, {5, 4, 1, 1}, {1, 1, 3, 2}, 2},        {5, 0, {4, 4, 1, 1}, {0, 1, 3, 2}, 1.5f},
    {7, 0, {2, 2, 1, 1}, {1, 0, 3, 2}, 9},        {7, 0, {3, 3, 7, 7}, {3, 3, 0, 0}, 1},
    {10, 1, {0, 3, 3, 1}, {0, 2, 3, 2}, 4},       {10, 1, {2, 1, 1, 7}, {0, 2, 2, 0}, 1},
    {14, 1, {0, 2, 3, 1}, {0, 0, 3, 2}, 4},       {14, 1, {2, 3, 1, 7}, {0, 3, 2, 0}, 1},
    {13, 0, {2, 5, 3, 1}, {3, 0, 3, 2}, 4},       {13, 0, {2, 4, 3, 1}, {3, 1, 3, 2}, 4},
    {13, 0, {3, 1, 1, 7}, {2, 3, 2, 0}, 0.7f},    {12, 0, {3, 5, 3, 1}, {1, 0, 3, 2}, 5},
    {12, 0, {3, 4, 3, 1}, {1, 1, 3, 2}, 3},       {24, 0, {3, 3, 3, 3}, {1, 1, 3, 3}, 1},
    {25, 0, {2, 3, 3, 3}, {3, 1, 3, 3}, 1},       {26, 5, {0, 0, 3, 3}, {0, 0, 3, 3}, 1},
    {29, 0, {2, 2, 3, 3}, {3, 2, 3, 3}, 1},       {36, 0, {1, 5, 5, 1}, {0, 0, 0, 2}, 8},
    {36, 0, {1, 4, 4, 1}, {0, 1, 1, 2}, 1},       {36, 0, {1, 4, 5, 1}, {0, 1, 0, 2}, 1},
    {36, 0, {1, 5, 4, 1}, {0, 0, 1, 2}, 1},       {37, 0, {5, 5, 5, 1}, {1, 0, 0, 2}, 11},
    {37, 0, {4, 5, 5, 1}, {0, 0, 0, 2}, 1},       {37, 0, {4, 4, 5, 1}, {0, 1, 0, 2}, 1},
    {37, 0, {4, 5, 4, 1}, {0, 0, 1, 2}, 1},       {37, 0, {4, 4, 4, 1}, {0, 1, 1, 2}, 1},
    {37, 0, {5, 4, 5, 1}, {1, 1, 0, 2}, 1},       {37, 0, {5, 4, 4, 1}, {1, 1, 1, 2}, 1},
    {37, 0, {5, 5, 4, 1}, {1, 0, 1, 2}, 1},       {38, 0, {3, 2, 5, 1}, {0, 0, 0, 2}, 5},
    {38, 0, {3, 2, 4, 1}, {0, 0, 1, 2}, 1},       {39, 0, {2, 2, 5, 1}, {1, 0, 0, 2}, 5},
    {39, 0, {2, 2, 4, 1}, {1, 0, 1, 2}, 1},       {45, 0, {2, 5, 2, 1}, {3, 0, 0, 2}, 5},
    {45, 0, {2, 4, 2, 1}, {3, 1, 0, 2}, 1},       {46, 1, {0, 2, 2, 1}, {0, 0, 0, 2}, 1},
    {49, 0, {5, 3, 5, 3}, {1, 1, 0, 3}, 6},       {49, 0, {4, 3, 4, 3}, {0, 1, 1, 3}, 1},
    {49, 0, {4, 3, 5, 3}, {0, 1, 0, 3}, 1},       {49, 0, {5, 3, 4, 3}, {1, 1, 1, 3}, 1},
    {50, 4, {3, 0, 5, 3}, {0, 0, 0, 3}, 5},       {50, 4, {3, 0, 4, 3}, {0, 0, 1, 3}, 1},
    {51, 4, {2, 0, 5, 3}, {1, 0, 0, 3}, 5},       {51, 4, {2, 0, 4, 3}, {1, 0, 1, 3}, 1},
    {53, 0, {5, 2, 5, 3}, {1, 2, 0, 3}, 6},       {53, 0, {4, 2, 4, 3}, {0, 2, 1, 3}, 1},
    {53, 0, {5, 2, 4, 3}, {1, 2, 1, 3}, 1},       {53, 0, {4, 2, 5, 3}, {0, 2, 0, 3}, 1},
    {57, 0, {2, 3, 2, 3}, {3, 1, 0, 3}, 1},       {58, 5, {0, 0, 2, 3}, {0, 0, 0, 3}, 8},
    {60, 0, {3, 2, 2, 3}, {1, 2, 0, 3}, 1},       {61, 0, {2, 2, 2, 3}, {3, 2, 0, 3}, 9},
    {61, 0, {3, 3, 3, 1}, {2, 0, 2, 3}, 1},       {90, 165, {0, 0, 0, 0}, {0, 0, 0, 0}, 1},
    {93, 160, {2, 2, 0, 0}, {3, 2, 0, 0}, 9},     {93, 160, {3, 3, 2, 2}, {2, 0, 3, 2}, 0.7f},
    {117, 128, {5, 2, 2, 0}, {1, 2, 2, 0}, 5},    {117, 128, {4, 2, 2, 0}, {0, 2, 2, 0}, 4},
    {117, 128, {1, 3, 3, 2}, {2, 0, 1, 2}, 1},    {165, 0, {5, 5, 5, 5}, {1, 0, 0, 1}, 5},
    {165, 0, {4, 5, 5, 5}, {0, 0, 0, 1}, 1},      {165, 0, {5, 4, 5, 5}, {1, 1, 0, 1}, 1},
    {165, 0, {4, 4, 5, 5}, {0, 1, 0, 1}, 1},      {165, 0, {5, 5, 4, 5}, {1, 0, 1, 1}, 1},
    {165, 0, {4, 5, 4, 5}, {0, 0, 1, 1}, 1},      {165, 0, {5, 4, 4, 5}, {1, 1, 1, 1}, 1},
    {165, 0, {4, 4, 4, 5}, {0, 1, 1, 1}, 1},      {165, 0, {5, 5, 5, 4}, {1, 0, 0, 0}, 1},
    {165, 0, {4, 5, 5, 4}, {0, 0, 0, 0}, 1},      {165, 0, {5, 4, 5, 4}, {1, 1, 0, 0}, 1},
    {165, 0, {4, 4, 5, 4}, {0, 1, 0, 0}, 1},      {165, 0, {5, 5, 4, 4}, {1, 0, 1, 0}, 1},
    {165, 0, {4, 5, 4, 4}, {0, 0, 1, 0}, 1},      {165, 0, {5, 4, 4, 4}, {1, 1, 1, 0}, 1},
    {165, 0, {4, 4, 4, 4}, {0, 1, 1, 0}, 1},      {167, 0, {2, 2, 5, 5}, {1, 0, 0, 1}, 8},
    {167, 0, {2, 2, 4, 5}, {1, 0, 1, 1}, 2},      {167, 0, {2, 2, 5, 4}, {1, 0, 0, 0}, 2},
    {167, 0, {2, 2, 4, 4}, {1, 0, 1, 0}, 2},      {189, 0, {2, 2, 2, 2}, {3, 2, 0, 1}, 7},
    {189, 0, {3, 3, 3, 3}, {2, 0, 2, 0}, 1},
};
// Catches a row lost or doubled while editing; change the count together with the list.
static_assert(sizeof(kPatterns) / sizeof(kPatterns[0]) == 87);

// Companions of each neighbour: a neighbour above the rank counts when one of them has the rank.
constexpr int kCompanions[8][4] = {
    {BLEND_N, BLEND_W, -1, -1},           {BLEND_NW, BLEND_NE, BLEND_W, BLEND_E}, {BLEND_N, BLEND_E, -1, -1},
    {BLEND_NW, BLEND_N, BLEND_SW, BLEND_S}, {BLEND_N, BLEND_NE, BLEND_S, BLEND_SE}, {BLEND_W, BLEND_S, -1, -1},
    {BLEND_W, BLEND_E, BLEND_SW, BLEND_SE}, {BLEND_E, BLEND_S, -1, -1},
};

// Whether an edge neighbour carries the type into a corner. The exact rank does; a higher one does
// only if the corner or the other edge has the exact rank. For rank 2, an edge of 3 beside a
// corner of 2 counts, but three neighbours of 3 do not.
bool Supports(uint8_t edge, uint8_t otherEdge, uint8_t corner, uint8_t rank)
{
    return edge == rank || (edge > rank && (corner == rank || otherEdge == rank));
}

} // namespace

BlendTileCandidate MakeBlendTileCode(uint8_t shapeNW, uint8_t shapeNE, uint8_t shapeSW, uint8_t shapeSE, int turnsNW,
                                     int turnsNE, int turnsSW, int turnsSE, float weight)
{
    BlendTileCandidate candidate;
    // NW lands in the top byte and SE in the lowest. Four corner shapes turned 0, 1, 3 and 2 times
    // give 0x01113121.
    candidate.m_code = uint32_t(QuadrantByte(shapeNW, turnsNW)) << 24 | uint32_t(QuadrantByte(shapeNE, turnsNE)) << 16 |
                       uint32_t(QuadrantByte(shapeSW, turnsSW)) << 8 | QuadrantByte(shapeSE, turnsSE);
    candidate.m_weight = weight;
    return candidate;
}

uint8_t TurnBlendMask(uint8_t mask)
{
    // Collects each new bit from the place it came from, so a single NW bit travels 1, 4, 128, 32
    // and back to 1 over four turns.
    uint8_t turned = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (mask & (1u << kQuarterFrom[bit]))
            turned |= uint8_t(1u << bit);
    return turned;
}

uint8_t TurnBlendMask(uint8_t mask, int quarterTurns)
{
    // Taking the count modulo 4 lets callers pass any sum of turns.
    for (int k = 0; k < (quarterTurns & 3); ++k)
        mask = TurnBlendMask(mask);
    return mask;
}

uint8_t MirrorBlendMask(uint8_t mask)
{
    // Swaps the three north bits with the three south bits and leaves W and E (0x18) in place, so
    // 1 (NW) becomes 32 (SW).
    return uint8_t((mask >> 5 & 0x07) | (mask & 0x07) << 5 | (mask & 0x18));
}

int MirrorBlendTurns(uint8_t shape, int turns)
{
    // A mirror reverses the sense of turning, and how that maps depends on the symmetry of the
    // shape. A corner with 0 turns becomes one with 3, an edge with 1 turn becomes 3 while 0 and 2
    // stay, and a double shape swaps its two positions.
    turns &= 3;
    switch (shape)
    {
    case BLEND_SHAPE_FULL:
    case BLEND_SHAPE_EMPTY: return 0;
    case BLEND_SHAPE_CORNER:
    case BLEND_SHAPE_INV_CORNER: return 3 - turns;
    case BLEND_SHAPE_EDGE: return (4 - turns) & 3;
    case BLEND_SHAPE_DOUBLE_CORNER:
    case BLEND_SHAPE_DOUBLE_INV_CORNER: return (turns & 1) ^ 1;
    default: return turns;
    }
}

void AddBlendPattern(uint8_t mask, uint8_t dontCare, uint8_t shapeNW, uint8_t shapeNE, uint8_t shapeSW,
                     uint8_t shapeSE, int turnsNW, int turnsNE, int turnsSW, int turnsSE, float weight, bool bMirror)
{
    if (!Table())
        return;
    // Don't-care bits are cleared first, so the subsets below alone decide them.
    const uint8_t base = uint8_t(mask & ~dontCare);
    int dontCareBits[8];
    int dontCareCount = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (dontCare & (1u << bit))
            dontCareBits[dontCareCount++] = bit;
    // Counts through every combination of the don't-care bits. Mask 26 with don't-care 5 has bits
    // 0 and 2 open and so serves the masks 26, 27, 30 and 31.
    for (uint32_t subset = 0; subset < (1u << dontCareCount); ++subset)
    {
        uint8_t m = base;
        for (int k = 0; k < dontCareCount; ++k)
            if (subset & (1u << k))
                m |= uint8_t(1u << dontCareBits[k]);
        Append(m, MakeBlendTileCode(shapeNW, shapeNE, shapeSW, shapeSE, turnsNW, turnsNE, turnsSW, turnsSE, weight));
        // Turning the cell moves the quadrants as well as turning them: after one turn the NW
        // place holds what was SW, with one more turn. A turn that repeats an earlier mask is
        // skipped, or a symmetric pattern would enter its own entry several times. Mask 165 is
        // added once, and mask 36 only twice, as 36 and 129.
        const uint8_t m1 = TurnBlendMask(m, 1), m2 = TurnBlendMask(m, 2), m3 = TurnBlendMask(m, 3);
        if (m1 != m)
            Append(m1, MakeBlendTileCode(shapeSW, shapeNW, shapeSE, shapeNE, turnsSW + 1, turnsNW + 1, turnsSE + 1,
                                         turnsNE + 1, weight));
        if (m2 != m && m2 != m1)
            Append(m2, MakeBlendTileCode(shapeSE, shapeSW, shapeNE, shapeNW, turnsSE + 2, turnsSW + 2, turnsNE + 2,
                                         turnsNW + 2, weight));
        if (m3 != m && m3 != m1 && m3 != m2)
            Append(m3, MakeBlendTileCode(shapeNE, shapeSE, shapeNW, shapeSW, turnsNE + 3, turnsSE + 3, turnsNW + 3,
                                         turnsSW + 3, weight));
    }
    if (!bMirror)
        return;
    // If some turn of the mirrored mask equals the original, those entries are already served.
    // Mask 1 mirrors to 32, which one turn brings back to 1, so it stops here; mask 3 mirrors to
    // 96, which never turns into 3, so its mirror is added.
    const uint8_t mirrored = MirrorBlendMask(base);
    for (int k = 0; k < 4; ++k)
        if (TurnBlendMask(mirrored, k) == base)
            return;
    // North and south quadrants trade places. Passing false ends the recursion after one mirror.
    AddBlendPattern(mirrored, MirrorBlendMask(dontCare), shapeSW, shapeSE, shapeNW, shapeNE,
                    MirrorBlendTurns(shapeSW, turnsSW), MirrorBlendTurns(shapeSE, turnsSE),
                    MirrorBlendTurns(shapeNW, turnsNW), MirrorBlendTurns(shapeNE, turnsNE), weight, false);
}

void BuildBlendTileTable()
{
    // Makes repeated calls cheap, and keeps the patterns from being added to weights that are
    // already shares.
    if (Table())
        return;
    Table() = std::make_unique<std::vector<BlendTileCandidate>[]>(BLEND_TABLE_SIZE);
    // An isolated cell: a corner blend in every quadrant.
    Append(0, BlendTileCandidate{0x01113121u, 1.0f});
    for (const Pattern& p : kPatterns)
        AddBlendPattern(p.mask, p.dontCare, p.shapes[0], p.shapes[1], p.shapes[2], p.shapes[3], p.turns[0], p.turns[1],
                        p.turns[2], p.turns[3], p.weight, true);
    int empty = 0;
    for (int mask = 0; mask < BLEND_TABLE_SIZE; ++mask)
    {
        // Turns the weights into running totals and divides them by the sum, so a draw from 0 to 1
        // can be compared directly. Mask 1 has weights 3 and 2, which become 3 and 5 and then 0.6
        // and 1.0. Patterns must all be in before this step, since a raw weight appended later
        // would not fit the scale.
        std::vector<BlendTileCandidate>& entry = Table()[mask];
        if (entry.empty())
        {
            DebugPrintf("Empty Entry: %x\n", mask);
            ++empty;
        }
        float total = 0.0f;
        for (BlendTileCandidate& candidate : entry)
        {
            total += candidate.m_weight;
            candidate.m_weight = total;
        }
        if (total != 0.0f)
            for (BlendTileCandidate& candidate : entry)
                candidate.m_weight /= total;
    }
    DebugPrintf("%d Empty Entries.\n", empty);
}

void FreeBlendTileTable()
{
    // Pointers handed out by GetBlendTileEntry end here.
    Table().reset();
}

bool IsBlendTileTableBuilt()
{
    return Table() != nullptr;
}

const std::vector<BlendTileCandidate>* GetBlendTileEntry(uint32_t mask)
{
    if (!Table() || mask >= uint32_t(BLEND_TABLE_SIZE))
        return nullptr;
    // Points into the shared table and stays valid until the table is freed.
    return &Table()[mask];
}

bool SelectBlendTile(BlendTileCandidate& out, uint8_t rank, const uint8_t ranks[9], uint32_t& state, int32_t forced)
{
    const uint8_t centre = ranks[BLEND_CENTRE];
    if (centre < rank)
    {
        // The type only spills in at the corners where both edge neighbours carry it.
        struct Quadrant
        {
            int vertical, horizontal, corner;
        };
        constexpr Quadrant quadrants[4] = {
            {BLEND_N, BLEND_W, BLEND_NW}, {BLEND_N, BLEND_E, BLEND_NE}, {BLEND_S, BLEND_W, BLEND_SW}, {BLEND_S, BLEND_E, BLEND_SE}};
        uint8_t shapes[4];
        bool any = false;
        for (int q = 0; q < 4; ++q)
        {
            // Both edges must qualify, each tested with the other as its partner. With N, W and NW
            // at rank 2 and the rest at 1, rank 2 is supported in the NW quadrant alone.
            const uint8_t v = ranks[quadrants[q].vertical], h = ranks[quadrants[q].horizontal];
            const uint8_t d = ranks[quadrants[q].corner];
            const bool supported = Supports(v, h, d, rank) && Supports(h, v, d, rank);
            shapes[q] = supported ? BLEND_SHAPE_CORNER : BLEND_SHAPE_EMPTY;
            any = any || supported;
        }
        // That example gives 0x21070707. The code is written even when nothing is supported, so
        // callers have to go by the return value. This path leaves the random state untouched.
        out = MakeBlendTileCode(shapes[0], shapes[1], shapes[2], shapes[3], 2, 3, 1, 0, 1.0f);
        return any;
    }
    // Neighbours of a higher rank count as carrying the type too, so the blend runs on beneath
    // them.
    uint8_t mask = 0;
    for (int i = 0; i < 8; ++i)
        if (ranks[i] >= rank)
            mask |= uint8_t(1u << i);
    if (centre > rank)
    {
        // Under a higher centre the type is drawn only if at least one neighbour holds exactly
        // this rank. Otherwise it is left out before a random number is used up.
        bool drawn = false;
        for (int i = 0; i < 8 && !drawn; ++i)
        {
            if (ranks[i] == rank)
                drawn = true;
            else if (ranks[i] > rank)
                for (int c : kCompanions[i])
                    if (c >= 0 && ranks[c] == rank)
                        drawn = true;
        }
        if (!drawn)
            return false;
    }
    // While Tab is held in a debug run, a cell shows only the type of its own rank, as if every
    // neighbour carried it, which removes the blends.
    if (EngineDebug && (platform::GetAsyncKeyState(platform::VK_TAB) & 0x8000))
    {
        if (centre != rank)
            return false;
        mask = 0xFF;
    }
    // Steps the caller's state, so the same starting state gives the same tiles. The low 23 bits
    // become the fraction of a float from 1 up to but not including 2, and subtracting 1 gives the
    // draw. The step comes before the forced choice, so forcing a tile does not shift the
    // sequence.
    state = state * 1664525u + 1013904223u;
    const uint32_t bits = 0x3F800000u | (state & 0x7FFFFFu);
    float u = 0.0f;
    std::memcpy(&u, &bits, sizeof(u));
    u -= 1.0f;
    BuildBlendTileTable();
    const std::vector<BlendTileCandidate>& entry = Table()[mask];
    // The type still counts as drawn, but out stays as the caller passed it. This is why it has to
    // arrive holding BLEND_NO_TILE.
    if (entry.empty())
        return true;
    if (forced >= 0)
    {
        // An index past the end picks the last candidate.
        out = entry[std::min<size_t>(size_t(forced), entry.size() - 1)];
        return true;
    }
    // The first share that reaches the draw wins. For mask 1 a draw of 0.5 takes the first
    // candidate and 0.7 the second.
    for (const BlendTileCandidate& candidate : entry)
        if (candidate.m_weight >= u)
        {
            out = candidate;
            return true;
        }
    out = entry.front();
    return true;
}
