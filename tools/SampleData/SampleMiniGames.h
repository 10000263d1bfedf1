// The mini-games' own pictures and motions: five identical briefcases and the million's and the
// empty case's values for the shell game, 26 lettered pictures for the memory game, the sliding
// puzzle's four pictures cut into its 15 tiles, and the clips that hide a value or a picture until
// its case opens. Materials are made by name, so a layout row only has to name them.
#pragma once

#include "SampleScreenLayout.h"

#include <cstdint>
#include <string>
#include <vector>

class CMaterial;
struct UIMeshClip;

// The puzzle's pictures are painted at this size and cut into a 4 x 4 grid of tiles.
constexpr int32_t SAMPLE_PUZZLE_PICTURE_SIZE = 256;
constexpr int32_t SAMPLE_PUZZLE_PICTURES = 4;
// The colour behind the puzzle's tiles, the backdrop's.
constexpr uint32_t SAMPLE_PUZZLE_BOARD_COLOR = 0xFF181818u;

// The material a mini-game names (see the file comment), or null for any other name.
CMaterial* MakeSampleMiniGameMaterial(const std::string& name);

// Replaces the motion of the row's clips that it gives poses for.
void ApplySampleClipPoses(const SampleLayoutRow& row, std::vector<UIMeshClip>& clips);

// The puzzle's picture (0 to 3) as rows of 0xAARRGGBB, top row first.
std::vector<uint32_t> PaintSamplePuzzlePicture(int32_t picture);
