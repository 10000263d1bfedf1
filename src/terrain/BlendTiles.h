// The blend tile table: for the pattern of a cell's eight neighbours, the weighted tiles that say
// which blend mask each quadrant of the cell takes and how it is turned. One table per process.
#pragma once

#include <cstdint>
#include <vector>

// Neighbours, also the bits of a neighbour mask; the centre follows at index 8.
enum : int
{
    BLEND_NW = 0,
    BLEND_N = 1,
    BLEND_NE = 2,
    BLEND_W = 3,
    BLEND_E = 4,
    BLEND_SW = 5,
    BLEND_S = 6,
    BLEND_SE = 7,
    BLEND_CENTRE = 8,
};

// Quadrant shapes (bits 0-3 of a quadrant byte; bits 4-5 are quarter turns).
enum : uint8_t
{
    BLEND_SHAPE_FULL = 0,
    BLEND_SHAPE_CORNER = 1,
    BLEND_SHAPE_INV_CORNER = 2,
    BLEND_SHAPE_EDGE = 3,
    BLEND_SHAPE_DOUBLE_CORNER = 4,
    BLEND_SHAPE_DOUBLE_INV_CORNER = 5,
    BLEND_SHAPE_NOTHING = 6,
    BLEND_SHAPE_EMPTY = 7,
};

constexpr uint32_t BLEND_NO_TILE = 0xFFFFFFFFu;
constexpr int BLEND_TABLE_SIZE = 256;

struct BlendTileCandidate
{
    // Quadrant bytes from the top: NW, NE, SW, SE.
    uint32_t m_code = BLEND_NO_TILE;
    // After building: the cumulative share of the entry's total.
    float m_weight = 0.0f;
};

// Shapes 0 and 7 lose their turns, 4 and 5 keep only an odd one.
BlendTileCandidate MakeBlendTileCode(uint8_t shapeNW, uint8_t shapeNE, uint8_t shapeSW, uint8_t shapeSE, int turnsNW,
                                     int turnsNE, int turnsSW, int turnsSE, float weight);
// Adds a pattern for every subset of the don't-care bits, with its distinct quarter turns and,
// when asked and distinct, its mirror.
void AddBlendPattern(uint8_t mask, uint8_t dontCare, uint8_t shapeNW, uint8_t shapeNE, uint8_t shapeSW,
                     uint8_t shapeSE, int turnsNW, int turnsNE, int turnsSW, int turnsSE, float weight, bool bMirror);
void BuildBlendTileTable();
void FreeBlendTileTable();
bool IsBlendTileTableBuilt();
// Null while the table is not built or for a mask past 255.
const std::vector<BlendTileCandidate>* GetBlendTileEntry(uint32_t mask);

// Neighbour masks turned a quarter turn (W to N), turned by k quarter turns, and mirrored (N and S
// rows swapped).
uint8_t TurnBlendMask(uint8_t mask);
uint8_t TurnBlendMask(uint8_t mask, int quarterTurns);
uint8_t MirrorBlendMask(uint8_t mask);
// The quarter turns of a shape seen in the mirror.
int MirrorBlendTurns(uint8_t shape, int turns);

// Whether the type of draw rank `rank` is drawn in a cell of the nine ranks (neighbours, then
// centre), and which tile; out's code must be BLEND_NO_TILE on entry. A forced index of 0 or more
// picks a candidate by position instead of by chance.
bool SelectBlendTile(BlendTileCandidate& out, uint8_t rank, const uint8_t ranks[9], uint32_t& state, int32_t forced);
