// The blend tile table and the choice of a cell's tile from its neighbourhood.
#include "terrain/BlendTiles.h"

#include "app/WorldSeams.h"
#include "core/DebugSwitches.h"
#include "terrain/TerrainSeams.h"
#include "platform/win32/Keyboard.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Gives each test a newly built table and puts back the two process-wide inputs a test may change:
// the EngineDebug switch and the TAB key's state. The table stays built after a test; the next
// SetUp frees it.
class BlendTilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_engineDebug = EngineDebug;
        // Building over an existing table does nothing, so it has to be freed first to get a new
        // one.
        FreeBlendTileTable();
        BuildBlendTileTable();
    }
    void TearDown() override
    {
        EngineDebug = m_engineDebug;
        platform::SetAsyncKeyDown(platform::VK_TAB, false);
    }
    bool m_engineDebug = false;
};

// A code holds one byte per quadrant, NW in the highest: the shape in the low four bits, the
// quarter turns above it. In 0x01113121 quadrant 2 (SW) is 0x31, so shape 1 with 3 turns.
uint8_t Shape(uint32_t code, int quadrant)
{
    return uint8_t(code >> (24 - 8 * quadrant)) & 0x0F;
}

int Turns(uint32_t code, int quadrant)
{
    return (code >> (24 - 8 * quadrant) >> 4) & 3;
}

// Compares codes only, not weights. The entry is dereferenced unchecked, so the table must be
// built.
bool HasCode(uint8_t mask, uint32_t code)
{
    for (const BlendTileCandidate& candidate : *GetBlendTileEntry(mask))
        if (candidate.m_code == code)
            return true;
    return false;
}

// Quadrants NW, NE, SW, SE.
uint32_t Code(const uint8_t shapes[4], const int turns[4])
{
    // The weight of 1 is a filler, as only the code is returned. Turns of 4 are fine here, since
    // MakeBlendTileCode wraps them.
    return MakeBlendTileCode(shapes[0], shapes[1], shapes[2], shapes[3], turns[0], turns[1], turns[2], turns[3], 1).m_code;
}

} // namespace

TEST_F(BlendTilesTest, BuildsEveryEntryWithCumulativeWeights)
{
    // The fixture has already built the table; it is freed so that the build below really runs
    // while the log is captured.
    FreeBlendTileTable();
    EXPECT_EQ(GetBlendTileEntry(0), nullptr);
    test::LogCapture log;
    BuildBlendTileTable();
    EXPECT_TRUE(log.Contains("0 Empty Entries.\n")) << log.Text();
    EXPECT_FALSE(log.Contains("Empty Entry:"));
    size_t total = 0;
    for (uint32_t mask = 0; mask < 256; ++mask)
    {
        const std::vector<BlendTileCandidate>& entry = *GetBlendTileEntry(mask);
        ASSERT_FALSE(entry.empty()) << mask;
        total += entry.size();
        // Weights are running sums, so they may not fall, and the last must reach 1 for a random
        // number below 1 to find a candidate.
        for (size_t k = 1; k < entry.size(); ++k)
            EXPECT_LE(entry[k - 1].m_weight, entry[k].m_weight);
        EXPECT_FLOAT_EQ(entry.back().m_weight, 1.0f);
    }
    EXPECT_EQ(total, 557u);
    ASSERT_EQ(GetBlendTileEntry(0)->size(), 1u);
    // Shape 1 in each quadrant, with 0, 1, 3 and 2 turns for NW, NE, SW and SE: one more turn for
    // each step clockwise.
    EXPECT_EQ((*GetBlendTileEntry(0))[0].m_code, 0x01113121u);
    // Building again does nothing; freeing and building again gives the same table.
    const std::vector<BlendTileCandidate>* before = GetBlendTileEntry(7);
    BuildBlendTileTable();
    // The same address shows that the second build left the entries in place.
    EXPECT_EQ(GetBlendTileEntry(7), before);
    EXPECT_EQ(GetBlendTileEntry(256), nullptr);
}

TEST_F(BlendTilesTest, FirstPatternsOrder)
{
    // Pattern 1 (NW, weight 3) then pattern 2 (weight 2): entry 1 is 3/5 then 1.
    const std::vector<BlendTileCandidate>& entry = *GetBlendTileEntry(1);
    ASSERT_EQ(entry.size(), 2u);
    EXPECT_EQ(entry[0].m_code, MakeBlendTileCode(5, 1, 1, 1, 1, 1, 3, 2, 1).m_code);
    EXPECT_FLOAT_EQ(entry[0].m_weight, 0.6f);
    EXPECT_EQ(entry[1].m_code, MakeBlendTileCode(4, 1, 1, 1, 0, 1, 3, 2, 1).m_code);
    // Turned a quarter: NW becomes NE, entry 4 (pattern 1's SW, NW, SE, NE each one turn on).
    EXPECT_EQ((*GetBlendTileEntry(4))[0].m_code, MakeBlendTileCode(1, 5, 1, 1, 0, 2, 3, 2, 1).m_code);
}

TEST_F(BlendTilesTest, MakeCodeForcesTurns)
{
    struct Case
    {
        uint8_t shape;
        int turns;
        uint8_t byte;
    };
    // Shapes 0 and 7 lose their turns, shape 4 keeps them modulo 2 (3 becomes 1, 2 becomes 0), and
    // the others here modulo 4 (6 becomes 2).
    const Case cases[] = {{0, 3, 0x00}, {7, 2, 0x07}, {4, 3, 0x14}, {4, 2, 0x04}, {5, 1, 0x15},
                          {1, 3, 0x31}, {2, 6, 0x22}, {3, 1, 0x13}, {6, 2, 0x26}};
    for (const Case& c : cases)
    {
        // The case's shape goes into the outer bytes, NW and SE, with shape 7 between. Shape 1
        // with 3 turns thus gives 0x31070731.
        const BlendTileCandidate candidate = MakeBlendTileCode(c.shape, 7, 7, c.shape, c.turns, 0, 0, c.turns, 2.5f);
        EXPECT_EQ(candidate.m_code, uint32_t(c.byte) << 24 | 0x00070700u | c.byte) << int(c.shape) << "/" << c.turns;
        EXPECT_EQ(candidate.m_weight, 2.5f);
    }
}

TEST_F(BlendTilesTest, MaskTurnsAndMirror)
{
    EXPECT_EQ(TurnBlendMask(uint8_t(1 << BLEND_W)), 1 << BLEND_N);
    EXPECT_EQ(TurnBlendMask(uint8_t(1 << BLEND_NW)), 1 << BLEND_NE);
    EXPECT_EQ(TurnBlendMask(uint8_t(1 << BLEND_SE)), 1 << BLEND_SW);
    for (uint32_t mask = 0; mask < 256; ++mask)
    {
        // With the bits in the order NW N NE W E SW S SE, opposite neighbours are bits i and 7 -
        // i, so a half turn reverses the mask: NW and N, 0x03, become SE and S, 0xC0.
        uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (mask & (1u << bit))
                reversed |= uint8_t(1u << (7 - bit));
        EXPECT_EQ(TurnBlendMask(uint8_t(mask), 2), reversed);
        EXPECT_EQ(TurnBlendMask(uint8_t(mask), 4), mask);
        EXPECT_EQ(MirrorBlendMask(MirrorBlendMask(uint8_t(mask))), mask);
    }
    // The mirror swaps the top row (bits 0 to 2) with the bottom row (bits 5 to 7); W and E, 0x18,
    // stay where they are.
    EXPECT_EQ(MirrorBlendMask(0x07), 0xE0);
    EXPECT_EQ(MirrorBlendMask(0x18), 0x18);
}

TEST_F(BlendTilesTest, TableIsSymmetricUnderTurnsAndMirror)
{
    // Checking one quarter turn for each mask is enough, because the other turns follow by
    // repeating it. Weights are not compared.
    for (uint32_t mask = 0; mask < 256; ++mask)
        for (const BlendTileCandidate& candidate : *GetBlendTileEntry(mask))
        {
            const uint32_t c = candidate.m_code;
            uint8_t s[4];
            int t[4];
            for (int q = 0; q < 4; ++q)
                s[q] = Shape(c, q), t[q] = Turns(c, q);
            // A quarter turn: SW moves to NW, NW to NE, SE to SW, NE to SE, each turned once more.
            const uint8_t turnedShapes[4] = {s[2], s[0], s[3], s[1]};
            // The added turn can reach 4, which wraps to 0. For the single candidate of mask 0,
            // turns 0, 1, 3, 2 become 4, 1, 3, 2, the same code again, as it must be since mask 0
            // turns into itself.
            const int turnedTurns[4] = {t[2] + 1, t[0] + 1, t[3] + 1, t[1] + 1};
            EXPECT_TRUE(HasCode(TurnBlendMask(uint8_t(mask)), Code(turnedShapes, turnedTurns)))
                << std::hex << mask << " " << c;
            // The mirror: rows swapped, orientations mirrored.
            const uint8_t mirroredShapes[4] = {s[2], s[3], s[0], s[1]};
            // How turns mirror depends on the shape, so each is mirrored with the shape it belongs
            // to before both move to the other row.
            const int mirroredTurns[4] = {MirrorBlendTurns(s[2], t[2]), MirrorBlendTurns(s[3], t[3]),
                                          MirrorBlendTurns(s[0], t[0]), MirrorBlendTurns(s[1], t[1])};
            EXPECT_TRUE(HasCode(MirrorBlendMask(uint8_t(mask)), Code(mirroredShapes, mirroredTurns)))
                << std::hex << mask << " " << c;
        }
}

namespace
{

// Ranks in neighbour order NW N NE W E SW S SE, then the centre.
struct SelectCase
{
    const char* name;
    uint8_t ranks[9];
    // The rank SelectBlendTile is asked about, compared with the centre and the neighbours.
    uint8_t rank;
    bool drawn;
    // A 0 makes the first loop skip the comparison, because the pick may depend on the random
    // state.
    uint32_t code; // BLEND_NO_TILE: any full-quadrant check is done separately
};

} // namespace

TEST_F(BlendTilesTest, SelectTable)
{
    // With the centre below rank 3, N and W at 5 still give the NW corner because NW itself is 3,
    // while E 4 and S 5 with SE 0 give none. In the last three cases each edge reaches the rank,
    // and low corners make no difference.
    const SelectCase cases[] = {
        {"isolated", {0, 0, 0, 0, 0, 0, 0, 0, 3}, 3, true, 0x01113121u},
        {"corner from N and W", {0, 3, 0, 3, 0, 0, 0, 0, 1}, 3, true, 0x21070707u},
        {"N and W above, NW has it", {3, 5, 0, 5, 0, 0, 0, 0, 1}, 3, true, 0x21070707u},
        {"N only", {0, 3, 0, 0, 0, 0, 0, 0, 1}, 3, false, 0x07070707u},
        {"absent, centre below", {0, 1, 0, 2, 0, 4, 0, 5, 1}, 3, false, 0x07070707u},
        {"absent, centre above", {0, 1, 0, 2, 0, 4, 0, 5, 6}, 3, false, BLEND_NO_TILE},
        {"above with a companion", {0, 6, 0, 0, 0, 0, 0, 0, 6}, 3, false, BLEND_NO_TILE},
        {"NW has it, centre above", {3, 0, 0, 0, 0, 0, 0, 0, 6}, 3, true, 0},
        {"N above, NE companion", {0, 6, 3, 0, 0, 0, 0, 0, 6}, 3, true, 0},
        {"grid border", {255, 255, 255, 2, 2, 2, 2, 2, 2}, 2, true, 0},
        {"all edges, pattern 60", {0, 2, 0, 2, 2, 0, 2, 0, 2}, 2, true, 0},
        {"all edges and corners", {9, 2, 1, 4, 2, 0, 3, 9, 2}, 2, true, 0},
    };
    for (const SelectCase& c : cases)
    {
        BlendTileCandidate out;
        uint32_t state = 1234;
        // An index of -1 leaves the choice among the candidates to the random state.
        const bool drawn = SelectBlendTile(out, c.rank, c.ranks, state, -1);
        EXPECT_EQ(drawn, c.drawn) << c.name;
        if (c.code != 0)
        {
            EXPECT_EQ(out.m_code, c.code) << c.name;
        }
    }
    // The grid border and full edges draw full quadrants.
    for (const SelectCase& c : {cases[9], cases[10], cases[11]})
        for (uint32_t seed = 0; seed < 50; ++seed)
        {
            BlendTileCandidate out;
            // The state is changed by a draw, so each call starts from its own; the different
            // starts show that code 0 does not hang on one lucky draw.
            uint32_t state = seed * 7919u;
            ASSERT_TRUE(SelectBlendTile(out, c.rank, c.ranks, state, -1));
            EXPECT_EQ(out.m_code, 0u) << c.name;
        }
    // Case 1 draws no random number.
    BlendTileCandidate out;
    uint32_t state = 77;
    SelectBlendTile(out, 3, cases[1].ranks, state, -1);
    // The corner follows from the neighbours alone, so cells like this one do not shift the random
    // sequence of later ones.
    EXPECT_EQ(state, 77u);
}

TEST_F(BlendTilesTest, RandomDrawAndForcedIndex)
{
    // Mask 1 (NW only): candidates at 0.6 and 1.
    const uint8_t ranks[9] = {4, 0, 0, 0, 0, 0, 0, 0, 4};
    const std::vector<BlendTileCandidate>& entry = *GetBlendTileEntry(1);
    // The expected pick is worked out independently. Seed 0 gives state 0x3C6EF35F, whose low 23
    // bits make u about 0.867; that is above 0.6, so the second candidate is taken.
    for (uint32_t seed : {0u, 1u, 99u, 0x12345678u, 0xFFFFFFFFu})
    {
        uint32_t state = seed;
        BlendTileCandidate out;
        ASSERT_TRUE(SelectBlendTile(out, 4, ranks, state, -1));
        const uint32_t expectedState = seed * 1664525u + 1013904223u;
        EXPECT_EQ(state, expectedState);
        // The low 23 bits become the mantissa of a float from 1 up to 2, and subtracting 1 leaves
        // u from 0 up to but not including 1.
        const uint32_t bits = 0x3F800000u | (expectedState & 0x7FFFFFu);
        float u;
        std::memcpy(&u, &bits, sizeof(u));
        u -= 1.0f;
        EXPECT_EQ(out.m_code, u <= entry[0].m_weight ? entry[0].m_code : entry[1].m_code) << seed;
    }
    // An index past the end is held to the last candidate, so 2 and 100 both pick entry 1 of the
    // two.
    for (int32_t forced : {0, 1, 2, 100})
    {
        uint32_t state = 5;
        BlendTileCandidate out;
        ASSERT_TRUE(SelectBlendTile(out, 4, ranks, state, forced));
        EXPECT_EQ(out.m_code, entry[std::min(forced, 1)].m_code);
        EXPECT_EQ(out.m_weight, entry[std::min(forced, 1)].m_weight);
        // A forced index still advances the state, so forcing does not skip the draw.
        EXPECT_NE(state, 5u);
    }
}

TEST_F(BlendTilesTest, TabKeyUnderEngineDebugShowsFullCells)
{
    const uint8_t own[9] = {4, 0, 0, 0, 0, 0, 0, 0, 4};
    // NW holds rank 4 but the centre is above it. SelectTable shows such a cell being drawn in
    // normal mode; under TAB it is not.
    const uint8_t above[9] = {4, 0, 0, 0, 0, 0, 0, 0, 6};
    platform::SetAsyncKeyDown(platform::VK_TAB, true);
    BlendTileCandidate out;
    uint32_t state = 3;
    // Without the debug switch the key means nothing.
    EngineDebug = false;
    // Index 0 fixes the pick to the first candidate of mask 1, whose code is not 0, so it differs
    // from a full cell.
    ASSERT_TRUE(SelectBlendTile(out, 4, own, state, 0));
    EXPECT_NE(out.m_code, 0u);
    EngineDebug = true;
    // Cleared so that the result of the call before cannot satisfy the next check.
    out = BlendTileCandidate();
    EXPECT_TRUE(SelectBlendTile(out, 4, own, state, 0));
    EXPECT_EQ(out.m_code, (*GetBlendTileEntry(255))[0].m_code);
    out = BlendTileCandidate();
    EXPECT_FALSE(SelectBlendTile(out, 4, above, state, 0));
    EXPECT_EQ(out.m_code, BLEND_NO_TILE);
}

TEST_F(BlendTilesTest, WorldShutdownFreesTheTable)
{
    // A copy, because RegisterTerrain writes into the seams shared by the whole program; it is put
    // back at the end.
    CWorldSeams saved = GetWorldSeams();
    RegisterTerrain();
    ASSERT_NE(GetWorldSeams().shutdown.ReleaseTerrainBlendAtlas, nullptr);
    // Called through the registered hook rather than directly, so both the registration and the
    // freeing are tested.
    GetWorldSeams().shutdown.ReleaseTerrainBlendAtlas();
    EXPECT_FALSE(IsBlendTileTableBuilt());
    BuildBlendTileTable();
    EXPECT_TRUE(IsBlendTileTableBuilt());
    GetWorldSeams() = saved;
}
