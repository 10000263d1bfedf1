/*
 * Runs a sliding-tile game from one array of 16 numbers: m_board decides which tile stands in
 * which cell, and the tiles' button states and node positions are derived from it. TrySlide
 * changes the board at once and starts a timed move that UpdateSlide only shows; when the move
 * ends, the board is compared with the solved layout and a win is scored by its number of moves.
 * m_idle separates the whole picture on show from a running game. A change of tile states has to
 * be followed by PlaceTiles, since the states also move the nodes.
 */
#include "screens/PicturePuzzle.h"

#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "core/XForm.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "media/SoundMan.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "platform/crt/Random.h"
#include "render/TextureCache.h"
#include "ui/UIButton.h"
#include "ui/UIManager.h"
#include "ui/UINode.h"
#include "ui/UITextField.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <utility>
#include <vector>

namespace
{

constexpr const char* PUZZLE_MESH = "data/ui/MiniGames/Puzzle/Puzzle.mesh";
constexpr const char* TILE_PREFIX = "Tile";
// Must equal the length of TILE_PREFIX: Tick compares that many characters and reads the tile
// number right after them, so "Tile07" gives 7.
constexpr size_t TILE_PREFIX_LENGTH = 4;
constexpr int32_t LAST_INDEX = PUZZLE_SIDE - 1;

constexpr ButtonNameRecord PUZZLE_BUTTONS[] = {{"BUT_Retry"}, {"BUT_Start"}, {"NextPuzzle"}, {"Quit"}};

int32_t PlayNamedCue(const char* name)
{
    CSoundMan* sound = GetSoundMan();
    return sound ? sound->PlayCue(sound->FindCue(name), SOUND_EMITTER_NONE, 0, 0) : SOUND_HANDLE_NONE;
}

std::string Numbered(const char* pattern, int32_t number)
{
    char text[40];
    std::snprintf(text, sizeof(text), pattern, number);
    return text;
}

int32_t CellOf(int32_t column, int32_t row)
{
    // Column 2, row 1 is cell 9; dividing by 4 gives the column back and the remainder gives the
    // row.
    return column * PUZZLE_SIDE + row;
}

// The sum of the column and row distances of two cells.
int32_t CellDistance(int32_t a, int32_t b)
{
    // Neighbours are at distance 1. Cells 3 and 4 follow each other in the array but are column 0,
    // row 3 and column 1, row 0, so their distance is 1 + 3 = 4.
    return std::abs(a / PUZZLE_SIDE - b / PUZZLE_SIDE) + std::abs(a % PUZZLE_SIDE - b % PUZZLE_SIDE);
}

} // namespace

std::span<const ButtonNameRecord> GetPuzzleButtons()
{
    return PUZZLE_BUTTONS;
}

C3DUIElement* CPicturePuzzle::FindRootElement(const char* id)
{
    C3DUIManager* manager = IsClosing() ? nullptr : GetUIManager();
    return manager ? manager->FindElement(id) : nullptr;
}

C3DUIElement* CPicturePuzzle::FindTile(int32_t tile)
{
    return FindRootElement(Numbered("Tile%.2d", tile).c_str());
}

C3DVector CPicturePuzzle::GetCellPosition(int32_t column, int32_t row) const
{
    // The four positions along an axis lie at 0, 1/3, 2/3 and 1 of its length, so 3.0f has to stay
    // PUZZLE_SIDE - 1. Columns run against the measured axis: column 1, row 2 is at -1/3 of the
    // column axis plus 2/3 of the row axis.
    return m_columnAxis * (-float(column) / 3.0f) + m_rowAxis * (float(row) / 3.0f);
}

int32_t CPicturePuzzle::FindCell(int32_t value) const
{
    for (int32_t cell = 0; cell < PUZZLE_CELLS; ++cell)
        if (m_board[cell] == value)
            return cell;
    return -1;
}

void CPicturePuzzle::LayOutSolved()
{
    // Numbers count along rows while cells count down columns: cell 1 (column 0, row 1) gets 5 and
    // cell 4 (column 1, row 0) gets 2. The loop also puts 16 into the last cell, which the gap
    // then replaces. IsSolved relies on the same numbering.
    for (int32_t column = 0; column < PUZZLE_SIDE; ++column)
        for (int32_t row = 0; row < PUZZLE_SIDE; ++row)
            m_board[CellOf(column, row)] = row * PUZZLE_SIDE + column + 1;
    m_board[CellOf(LAST_INDEX, LAST_INDEX)] = PUZZLE_GAP;
}

void CPicturePuzzle::SwapCells(int32_t a, int32_t b)
{
    std::swap(m_board[a], m_board[b]);
}

void CPicturePuzzle::Activate(bool bActive)
{
    C3DUIActionLayer::Activate(bActive);
    m_capturePointer = true;
    LoadUI(PUZZLE_MESH);
    // Tile positions are computed from the measured axes, so this comes before the first
    // PlaceTiles.
    MeasureBoard();
    Shuffle(false);
    PlaceTiles();
    UpdateTiles();
    if (C3DUIElement* congratulations = FindRootElement("ButG_Congratulations"))
        congratulations->SetState(UI_STATE_HIDDEN);
    const CKWBWorld* world = GetKWBWorld();
    const int32_t overCue = world ? world->GetUISoundCue(0) : SOUND_CUE_NONE;
    const int32_t clickCue = world ? world->GetUISoundCue(1) : SOUND_CUE_NONE;
    for (const ButtonNameRecord& record : PUZZLE_BUTTONS)
        if (auto* button = dynamic_cast<C3DUIButton*>(FindRootElement(record.id)))
        {
            button->SetOverSound(overCue, false);
            button->SetSelectSound(clickCue, false);
        }
    CSoundMan* sound = GetSoundMan();
    const int32_t rolloverCue = sound ? sound->FindCue("puzzle_rollover") : SOUND_CUE_NONE;
    for (int32_t tile = 1; tile <= PUZZLE_TILES; ++tile)
        if (auto* button = dynamic_cast<C3DUIButton*>(FindTile(tile)))
            button->SetOverSound(rolloverCue, false);
    m_sound = PlayNamedCue("puzzle_intro");
    m_picture = PUZZLE_FIRST_PICTURE;
    SetPicture(m_picture);
    // A button's state clip rewrites its node's animated transform: the tiles are placed again
    // after their states changed, or they would show a frame at the clips' pose.
    PlaceTiles();
}

// Follows the element to its node, mesh and attach table; when a link is missing or the attach
// point is no box, the axes stay as they are.
void CPicturePuzzle::MeasureBoard()
{
    auto* element = dynamic_cast<CUIAttachPoint*>(FindRootElement("attach"));
    CMeshInstance* node = element ? element->GetNode() : nullptr;
    const CShadedMesh* mesh = node ? node->GetMesh() : nullptr;
    if (!mesh || element->m_attachIndex < 0 || uint32_t(element->m_attachIndex) >= mesh->GetAttachTable().GetCount())
        return;
    const uint32_t index = uint32_t(element->m_attachIndex);
    const CAttachPoint* point = mesh->GetAttachTable().GetAttachPoint(index);
    const auto* box = point && point->m_attachType == ATTACH_BOX ? dynamic_cast<const CBoxAttachment*>(point) : nullptr;
    if (!box)
        return;
    CXForm frame;
    node->GetAttachPointWorldXForm(index, frame);
    const C3DVector& low = box->m_box.m_min;
    const C3DVector& high = box->m_box.m_max;
    // Subtracting the transformed low corner removes the frame's translation and leaves its
    // rotation and scale. With an identity frame and a box from (0, 0, 0) to (1, 3, 6), the column
    // axis is (0, 0, 6) and the row axis (0, 3, 0).
    const C3DVector origin = frame.TransformPoint(low);
    m_columnAxis = frame.TransformPoint(C3DVector(low.x, low.y, high.z)) - origin;
    m_rowAxis = frame.TransformPoint(C3DVector(low.x, high.y, low.z)) - origin;
}

void CPicturePuzzle::Shuffle(bool bScramble)
{
    do
    {
        LayOutSolved();
        m_movingTile = -1;
        // A scramble has to clear this before the loop's end test, because IsSolved answers false
        // for an idle board and a solved result would be let through.
        m_idle = !bScramble;
        m_moves = 0;
        if (!bScramble)
            return;
        // The gap is moved as a player would move it, since a purely random arrangement of the
        // numbers could be unsolvable.
        int32_t column = LAST_INDEX;
        int32_t row = LAST_INDEX;
        for (int32_t accepted = 0; accepted < PUZZLE_SHUFFLE_MOVES;)
        {
            int32_t nextColumn = column;
            int32_t nextRow = row;
            if (platform::rand() & 0x200)
                nextColumn += (platform::rand() & 0x400) ? -1 : 1;
            else
                nextRow += (platform::rand() & 0x400) ? -1 : 1;
            // A step off the board is thrown away and not counted: from column 3, row 3, both +1
            // steps are refused and drawn again.
            if (nextColumn < 0 || nextColumn > LAST_INDEX || nextRow < 0 || nextRow > LAST_INDEX)
                continue;
            SwapCells(CellOf(column, row), CellOf(nextColumn, nextRow));
            column = nextColumn;
            row = nextRow;
            ++accepted;
        }
        // Every game starts with the gap in the last cell.
        for (; column < LAST_INDEX; ++column)
            SwapCells(CellOf(column, row), CellOf(column + 1, row));
        // Walking the gap home uses the same neighbour swaps, so the board stays solvable: from
        // column 1, row 2 it takes two column steps and one row step.
        for (; row < LAST_INDEX; ++row)
            SwapCells(CellOf(column, row), CellOf(column, row + 1));
    } while (IsSolved());
}

bool CPicturePuzzle::IsSolved() const
{
    if (m_idle)
        return false;
    for (int32_t column = 0; column < PUZZLE_SIDE; ++column)
        for (int32_t row = 0; row < PUZZLE_SIDE; ++row)
        {
            const bool bLast = column == LAST_INDEX && row == LAST_INDEX;
            if (m_board[CellOf(column, row)] != (bLast ? PUZZLE_GAP : row * PUZZLE_SIDE + column + 1))
                return false;
        }
    return true;
}

void CPicturePuzzle::TrySlide(int32_t tile)
{
    // Only a tile can slide: a number outside them (the gap's -1 among them) names nothing.
    if (tile < 1 || tile > PUZZLE_TILES)
        return;
    const int32_t gap = FindCell(PUZZLE_GAP);
    const int32_t cell = FindCell(tile);
    // The tile and the gap are in different cells, so a distance not above 1 means neighbours; a
    // diagonal is 2 and is refused.
    if (gap < 0 || cell < 0 || CellDistance(gap, cell) > 1)
        return;
    ++m_moves;
    m_movingTile = tile;
    m_slideTime = 0.0f;
    m_slideStart = GetCellPosition(cell / PUZZLE_SIDE, cell % PUZZLE_SIDE);
    m_slideEnd = GetCellPosition(gap / PUZZLE_SIDE, gap % PUZZLE_SIDE);
    // The board holds the result from here on; PlaceTiles draws the moving tile from m_slideStart
    // and m_slideEnd until the time is up.
    SwapCells(gap, cell);
    PlayNamedCue("puzzle_slide");
    // With m_movingTile set, this disables every tile until the slide ends, and it shows the new
    // move count.
    UpdateTiles();
}

void CPicturePuzzle::UpdateSlide(float seconds)
{
    if (m_movingTile != -1)
    {
        m_slideTime += seconds;
        // Time past the limit is dropped: 0.25 s plus a 0.1 s frame ends the slide, and the tile
        // then takes its cell's exact position.
        if (m_slideTime >= PUZZLE_SLIDE_SECONDS)
        {
            m_slideTime = 0.0f;
            m_movingTile = -1;
            // Tested only now, so the last tile's slide is over before the score popups open.
            // m_movingTile is already -1, which lets UpdateTiles below enable the new neighbours
            // of the gap if the game goes on.
            if (IsSolved())
            {
                m_idle = true;
                CKWBWorld* world = GetKWBWorld();
                CScoreCard* card = world ? world->GetScoreCard() : nullptr;
                const int32_t place = card ? card->AddScore(SCORE_TABLE_PUZZLE, double(m_moves), "") : -1;
                if (world)
                {
                    world->ShowPopup(POPUP_PUZZLE_SCORES, true);
                    // A place outside 1 to SCORE_TABLE_SIZE, such as the -1 used without a score
                    // card, asks for no initials.
                    if (place >= 1 && place <= SCORE_TABLE_SIZE)
                        world->ShowInitialsPopup(SCORE_TABLE_PUZZLE, place, true);
                }
                PlayNamedCue("puzzle_win");
            }
            UpdateTiles();
        }
    }
    PlaceTiles();
}

void CPicturePuzzle::PlaceTiles()
{
    for (int32_t cell = 0; cell < PUZZLE_CELLS; ++cell)
    {
        const int32_t tile = m_board[cell];
        C3DUIElement* element = tile >= 1 ? FindTile(tile) : nullptr;
        CMeshInstance* node = element ? element->GetNode() : nullptr;
        if (!node)
            continue;
        C3DVector position;
        // At 0.15 of the 0.3 seconds the tile is halfway between the two cells.
        if (tile == m_movingTile)
            position = m_slideStart + (m_slideEnd - m_slideStart) * (m_slideTime / PUZZLE_SLIDE_SECONDS);
        else
            position = GetCellPosition(cell / PUZZLE_SIDE, cell % PUZZLE_SIDE);
        // The tile keeps the orientation its clips give it; only its place is ours.
        CXForm transform = node->GetAnimatedTransform();
        transform.m_position = position;
        node->SetAnimatedTransform(transform);
    }
}

void CPicturePuzzle::UpdateTiles()
{
    // No gap is offered during a slide or while idle, and the -1 disables every tile in the loop
    // below.
    const int32_t gap = (m_movingTile != -1 || m_idle) ? -1 : FindCell(PUZZLE_GAP);
    C3DUIElement* start = FindRootElement("But_Start");
    C3DUIElement* retry = FindRootElement("But_Retry");
    C3DUIElement* shown = m_idle ? start : retry;
    C3DUIElement* hidden = m_idle ? retry : start;
    if (shown && IsInactiveState(shown->GetState()))
        shown->SetState(UI_STATE_NORMAL);
    if (hidden && !IsInactiveState(hidden->GetState()))
        hidden->SetState(UI_STATE_HIDDEN);
    for (int32_t tile = 1; tile <= PUZZLE_TILES; ++tile)
    {
        C3DUIElement* element = FindTile(tile);
        if (!element)
            continue;
        const int32_t cell = FindCell(tile);
        element->SetState(UI_STATE_NORMAL);
        // With the gap in cell 15, cells 14 and 11 are at distance 1; in the solved layout these
        // hold tiles 12 and 15.
        if (gap < 0 || cell < 0 || CellDistance(gap, cell) != 1)
            element->SetState(UI_STATE_DISABLED);
    }
    ShowScores();
}

void CPicturePuzzle::ShowScores()
{
    const CKWBWorld* world = GetKWBWorld();
    const CScoreCard* card = world ? world->GetScoreCard() : nullptr;
    const int32_t values[] = {card ? int32_t(card->GetTopScore(SCORE_TABLE_PUZZLE)) : -1, m_moves};
    const char* ids[] = {"textfield_BestScore", "textfield_YourScore"};
    for (int32_t i = 0; i < 2; ++i)
    {
        auto* field = dynamic_cast<C3DUITextField*>(FindRootElement(ids[i]));
        if (!field)
            continue;
        field->m_justification = TEXT_JUSTIFY_CENTERED;
        field->RelayoutLines(true);
        if (field->GetLineCount() == 0)
            field->ClearLines();
        field->SetLineInt(values[i], 0, false);
    }
}

void CPicturePuzzle::SetPicture(int32_t index)
{
    m_picture = index;
    bool bCounted = false;
    for (int32_t tile = 1; tile <= PUZZLE_TILES; ++tile)
    {
        C3DUIElement* element = FindTile(tile);
        CMeshInstance* node = element ? element->GetNode() : nullptr;
        const int32_t entry = node ? node->FindMultiTexture(Numbered("MULTITEXTURE_Tile%.2d", tile).c_str()) : -1;
        if (entry < 0)
            continue;
        if (!bCounted)
        {
            // The first tile found tells how many pictures there are.
            bCounted = true;
            const auto* found = node->GetMultiTextureEntry(uint32_t(entry));
            const int32_t frames = found && found->first && found->first->m_frameCount > 0
                                       ? int32_t(found->first->m_frameCount)
                                       : PUZZLE_DEFAULT_PICTURES;
            // The double remainder also brings a negative index into range: with 4 pictures, 5
            // becomes 1 and -1 becomes 3. The reduced index is stored, so the step NextPuzzle
            // takes from 3 leads back to 0.
            m_picture = ((m_picture % frames) + frames) % frames;
        }
        node->SetMultiTextureFrame(uint32_t(entry), uint32_t(m_picture), true);
    }
    // The new picture's textures are loaded before the next frame draws them.
    if (CFixedTextureCache* cache = GetTextureCache())
        for (int32_t i = 0; i < PUZZLE_TEXTURE_WARMUPS; ++i)
            cache->ForceAll();
}

void CPicturePuzzle::Tick(float seconds)
{
    C3DUIActionLayer::Tick(seconds);
    UpdateSlide(seconds);
    C3DUIManager* manager = IsClosing() ? nullptr : GetUIManager();
    if (!manager)
        return;
    std::vector<std::string> ids;
    manager->GetSelectedIDs(ids);
    for (const std::string& id : ids)
    {
        if (IsButtonID(id, "Quit"))
        {
            if (CKWBWorld* world = GetKWBWorld())
                world->EndGame(nullptr);
            if (!IsClosing())
                RequestDestroy();
            return;
        }
        if (IsButtonID(id, "But_Retry") || IsButtonID(id, "But_Start"))
        {
            // Clearing the selection keeps the next tick from finding the same press and shuffling
            // again.
            if (C3DUIElement* button = FindRootElement(id.c_str()))
                button->SetSelected(false);
            Shuffle(true);
            PlaceTiles();
            UpdateTiles();
        }
        else if (id.size() >= TILE_PREFIX_LENGTH && strncasecmp(id.c_str(), TILE_PREFIX, TILE_PREFIX_LENGTH) == 0)
            TrySlide(std::atoi(id.c_str() + TILE_PREFIX_LENGTH));
        else if (IsButtonID(id, "NextPuzzle"))
        {
            if (C3DUIElement* button = FindRootElement(id.c_str()))
                button->SetSelected(false);
            SetPicture(m_picture + 1);
            // The new picture is shown whole, which gives up a game in progress and resets its
            // moves.
            Shuffle(false);
            PlaceTiles();
            UpdateTiles();
        }
    }
    // The walk may have changed the tiles' states (see Activate).
    if (!IsClosing())
        PlaceTiles();
}

void CPicturePuzzle::HandleInput(CInputEvent& event)
{
    const CKWBWorld* world = GetKWBWorld();
    if ((world && world->GetCurrentPopup()) || event.IsConsumed())
        return;
    // A state change of a tile (the pointer over it, a press) plays a clip that poses the tile where
    // the mesh put it: each event is tested against the tiles where they stand.
    PlaceTiles();
    C3DUIActionLayer::HandleInput(event);
    CSoundMan* sound = GetSoundMan();
    // m_sound keeps its number after the stop; the IsSoundPlaying test covers releases that come
    // once the intro has ended.
    if (event.m_code == UI_POINTER_LEFT_UP && sound && m_sound != SOUND_HANDLE_NONE && sound->IsSoundPlaying(m_sound))
        sound->StopSound(m_sound);
}
