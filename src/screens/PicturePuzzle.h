// CPicturePuzzle: the "Puzzle Game" mini-game, a picture cut into a 4 x 4 grid of 15 sliding tiles and
// a gap. The tiles are buttons of the puzzle's mesh that the layer places itself, on the board area a
// box attach point of the mesh spans, and slides over 0.3 seconds. The board is stored column by
// column: cell (column k, row r) is entry k * 4 + r, holding a tile 1 to 15 or -1 for the gap.
#pragma once

#include "core/Vector.h"
#include "screens/ScreenPattern.h"
#include "ui/UIActionLayer.h"

#include <cstdint>
#include <span>

class CInputEvent;

constexpr int32_t PUZZLE_SIDE = 4;
constexpr int32_t PUZZLE_CELLS = PUZZLE_SIDE * PUZZLE_SIDE;
constexpr int32_t PUZZLE_TILES = PUZZLE_CELLS - 1;
constexpr int32_t PUZZLE_GAP = -1;
constexpr float PUZZLE_SLIDE_SECONDS = 0.3f;
constexpr int32_t PUZZLE_SHUFFLE_MOVES = 500;
// The picture a new puzzle layer starts on (reduced by the number of pictures).
constexpr int32_t PUZZLE_FIRST_PICTURE = 5;
// Pictures of a tile whose multi-texture gives no frame count.
constexpr int32_t PUZZLE_DEFAULT_PICTURES = 4;
// The texture cache's frame updates after a picture change, so its textures are in before drawing.
constexpr int32_t PUZZLE_TEXTURE_WARMUPS = 5;

// The buttons that get the shell's cues.
std::span<const ButtonNameRecord> GetPuzzleButtons();

class CPicturePuzzle : public C3DUIActionLayer
{
public:
    CPicturePuzzle() = default;

    // Loads the mesh, measures the board, lays out the whole picture (idle) and starts the intro.
    void Activate(bool bActive) override;
    // The slide in progress, then the buttons and the clicked tile.
    void Tick(float seconds) override;
    // Nothing while a popup is open or the event is taken; a left release stops the intro.
    void HandleInput(CInputEvent& event) override;

    // Shows picture index (modulo the pictures the tiles have) on every tile.
    void SetPicture(int32_t index);
    // The solved board; with bScramble, 500 random moves of the gap and the gap back to column 3,
    // row 3, again as long as the result is solved. Without bScramble the game is idle.
    void Shuffle(bool bScramble);
    // Slides the tile into the gap when they are neighbours; nothing otherwise.
    void TrySlide(int32_t tile);
    // Moves the sliding tile on; a finished slide may solve the puzzle. Ends with PlaceTiles.
    void UpdateSlide(float seconds);
    // Every tile's node at its cell, the sliding one between its two cells.
    void PlaceTiles();
    // Start or Retry shown, tiles next to the gap clickable, the others disabled, the scores.
    void UpdateTiles();
    // The board's edges from the "attach" element's box attach point.
    void MeasureBoard();
    // Never while idle.
    bool IsSolved() const;
    void ShowScores();

    // The position of cell (column k, row r) relative to the tiles' parent.
    C3DVector GetCellPosition(int32_t column, int32_t row) const;
    // The cell holding the value (a tile, or -1 for the gap), or -1.
    int32_t FindCell(int32_t value) const;

    C3DVector m_columnAxis;
    C3DVector m_rowAxis;
    C3DVector m_slideStart;
    C3DVector m_slideEnd;
    int32_t m_sound = -1;
    float m_slideTime = 0.0f;
    int32_t m_movingTile = -1;
    int32_t m_picture = 0;
    int32_t m_board[PUZZLE_CELLS] = {};
    int32_t m_moves = 0;
    bool m_idle = false;

private:
    // The element of the interface's root container (through transparent groups), or null.
    C3DUIElement* FindRootElement(const char* id);
    C3DUIElement* FindTile(int32_t tile);
    // The solved board, the gap at column 3, row 3.
    void LayOutSolved();
    // Exchanges the contents of two cells.
    void SwapCells(int32_t a, int32_t b);
};
