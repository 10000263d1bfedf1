// The sliding picture puzzle on its generated mesh: the board's measure, the shuffle, the slides,
// the solved board's score and popups, the scores shown and the pictures.
#include "MiniGameTestSupport.h"

#include "app/Settings.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Recording.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"
#include "render/TextureCache.h"
#include "screens/PicturePuzzle.h"
#include "screens/Popups.h"
#include "ui/UIButton.h"
#include "ui/UINode.h"

#include <bit>
#include <cmath>

namespace
{

// Drives the picture puzzle layer inside the shared mini-game world and checks its board array,
// its elements on screen, its sounds and its scores against each other. Most tests add a fresh
// puzzle, tick the world so the layer acts, then press elements by id or call the puzzle directly
// and read its fields back. The board is an array of 16 cells: cell / 4 and cell % 4 are the two
// arguments of GetCellPosition, and the entry is a tile number or the gap. Presses take effect on
// a later Tick, so a Tick stands between each press and the checks on its result.
class PicturePuzzleTest : public test::MiniGameTest
{
protected:
    // The layer is handed to the world and nothing here deletes it. The first tick runs before the
    // pointer is returned, so tests start from an opened puzzle.
    CPicturePuzzle* Puzzle()
    {
        auto* puzzle = Add(new CPicturePuzzle());
        Tick();
        return puzzle;
    }
    static std::string TileID(int32_t tile)
    {
        char id[16];
        std::snprintf(id, sizeof(id), "Tile%02d", tile);
        return id;
    }
    // Steps between two cells along the grid, so 1 means side by side. Cells 14 and 15 give 0 + 1
    // = 1, while 3 and 4, though consecutive numbers, give 1 + 3 = 4 because the row ends between
    // them.
    static int32_t Distance(int32_t a, int32_t b)
    {
        return std::abs(a / 4 - b / 4) + std::abs(a % 4 - b % 4);
    }
    static void ExpectNear(const C3DVector& a, const C3DVector& b)
    {
        EXPECT_NEAR(a.x, b.x, 1e-3f);
        EXPECT_NEAR(a.y, b.y, 1e-3f);
        EXPECT_NEAR(a.z, b.z, 1e-3f);
    }
    // The tile's place relative to its parent, as the puzzle wrote it.
    static C3DVector TilePlace(CPicturePuzzle* puzzle, int32_t tile)
    {
        C3DUIElement* element = Find(puzzle, TileID(tile).c_str());
        return element && element->GetNode() ? element->GetNode()->GetAnimatedTransform().m_position : C3DVector();
    }
};

// The opening state is a whole picture that cannot be played yet: the start button shows, retry
// and the congratulations are hidden, and the tiles are disabled.
TEST_F(PicturePuzzleTest, ItOpensIdleOnTheWholePicture)
{
    CPicturePuzzle* puzzle = Puzzle();
    EXPECT_TRUE(puzzle->m_idle);
    // The board is in its solved order here, so this pins the rule that idleness overrides the
    // order. Without it an untouched picture would count as a win.
    EXPECT_FALSE(puzzle->IsSolved()) << "never while idle";
    // Tiles are numbered along cell / 4 first, not in cell order: cell 0 holds tile 1, cell 1
    // holds 1 * 4 + 0 + 1 = 5, and cell 4 holds 0 + 1 + 1 = 2.
    for (int32_t cell = 0; cell < PUZZLE_TILES; ++cell)
        EXPECT_EQ(puzzle->m_board[cell], (cell % 4) * 4 + cell / 4 + 1) << cell;
    EXPECT_EQ(puzzle->m_board[15], PUZZLE_GAP);
    EXPECT_EQ(Find(puzzle, "But_Start")->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(Find(puzzle, "But_Retry")->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(Find(puzzle, "ButG_Congratulations")->GetState(), UI_STATE_HIDDEN);
    for (int32_t tile = 1; tile <= PUZZLE_TILES; ++tile)
        EXPECT_EQ(Find(puzzle, TileID(tile).c_str())->GetState(), UI_STATE_DISABLED) << tile;
    EXPECT_TRUE(IsPlaying(puzzle->m_sound));
    CInputEvent release = Pointer(test::POINTER_LEFT_UP);
    puzzle->HandleInput(release);
    EXPECT_FALSE(IsPlaying(puzzle->m_sound)) << "a click stops the intro";
}

TEST_F(PicturePuzzleTest, MeasureBoardTakesTheAttachBoxEdgesInTheWorld)
{
    CPicturePuzzle* puzzle = Puzzle();
    // The sample's box: 18 units up (its z extent) and 18 to the right (its y extent).
    ExpectNear(puzzle->m_columnAxis, C3DVector(0, 0, 18));
    ExpectNear(puzzle->m_rowAxis, C3DVector(0, 18, 0));
    // Three steps span each edge, so one cell is 18 / 3 = 6 units. The first argument goes down
    // against the column axis and the second goes along the row axis: (1, 2) gives y = 2 * 6 = 12
    // and z = -1 * 6 = -6.
    ExpectNear(puzzle->GetCellPosition(3, 3), C3DVector(0, 18, -18));
    ExpectNear(puzzle->GetCellPosition(1, 2), C3DVector(0, 12, -6));
    // Every tile stands on its cell.
    for (int32_t cell = 0; cell < PUZZLE_TILES; ++cell)
        ExpectNear(TilePlace(puzzle, puzzle->m_board[cell]), puzzle->GetCellPosition(cell / 4, cell % 4));

    // Turned a quarter about x and moved, the box's edges turn with it; the move does not count.
    auto* attach = Find<CUIAttachPoint>(puzzle, "attach");
    ASSERT_NE(attach, nullptr);
    // The three vectors are the images of x, y and z. The column edge along z therefore becomes 18
    // * (0, -1, 0), and the row edge along y becomes 18 * (0, 0, 1), with the offset (5, -3, 2)
    // appearing in neither.
    const COrientation quarter(C3DVector(1, 0, 0), C3DVector(0, 0, 1), C3DVector(0, -1, 0));
    attach->GetNode()->SetLocalTransform(CXForm(quarter, C3DVector(5, -3, 2)));
    attach->GetNode()->InvalidateWorldTransform();
    puzzle->MeasureBoard();
    ExpectNear(puzzle->m_columnAxis, C3DVector(0, -18, 0));
    ExpectNear(puzzle->m_rowAxis, C3DVector(0, 0, 18));

    // Without a box attach point nothing is measured.
    attach->m_attachIndex = -1;
    // A marker no measurement of this box would give: finding it unchanged afterwards shows that
    // MeasureBoard returned without writing the axis.
    puzzle->m_columnAxis = C3DVector(1, 2, 3);
    puzzle->MeasureBoard();
    ExpectNear(puzzle->m_columnAxis, C3DVector(1, 2, 3));
}

// Runs 60 fixed seeds so that a failure can be repeated from the traced seed.
TEST_F(PicturePuzzleTest, AShuffleIsNeverSolvedAndLeavesTheGapLast)
{
    CPicturePuzzle* puzzle = Puzzle();
    for (uint32_t seed = 1; seed <= 60; ++seed)
    {
        SCOPED_TRACE(seed);
        platform::srand(seed);
        // A nonzero count beforehand, so that the zero checked below must come from the shuffle
        // itself.
        puzzle->m_moves = 9;
        puzzle->Shuffle(true);
        EXPECT_FALSE(puzzle->m_idle);
        EXPECT_FALSE(puzzle->IsSolved());
        EXPECT_EQ(puzzle->m_board[15], PUZZLE_GAP);
        EXPECT_EQ(puzzle->m_moves, 0);
        std::vector<int32_t> tiles(std::begin(puzzle->m_board), std::end(puzzle->m_board));
        // Sorting turns the check for a permutation into a simple walk: the gap comes first, then
        // 1 to 15 once each, so a lost or doubled tile shows up.
        std::sort(tiles.begin(), tiles.end());
        EXPECT_EQ(tiles[0], PUZZLE_GAP);
        for (int32_t i = 1; i < PUZZLE_CELLS; ++i)
            EXPECT_EQ(tiles[size_t(i)], i);
    }
    // Passing false goes the other way and puts the puzzle back to idle.
    puzzle->Shuffle(false);
    EXPECT_TRUE(puzzle->m_idle);
}

// Follows one slide from the press to its end, after showing that tiles away from the gap and
// numbers that are no tile change nothing.
TEST_F(PicturePuzzleTest, OnlyATileBesideTheGapSlidesAndCounts)
{
    CPicturePuzzle* puzzle = Puzzle();
    ASSERT_TRUE(Press(puzzle, "But_Start"));
    Tick();
    ASSERT_FALSE(puzzle->m_idle);
    EXPECT_EQ(Find(puzzle, "But_Start")->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(Find(puzzle, "But_Retry")->GetState(), UI_STATE_NORMAL);
    const int32_t gap = puzzle->FindCell(PUZZLE_GAP);
    int32_t far = -1, near = -1;
    for (int32_t cell = 0; cell < PUZZLE_CELLS; ++cell)
    {
        const int32_t tile = puzzle->m_board[cell];
        if (tile == PUZZLE_GAP)
            continue;
        const bool bNeighbour = Distance(cell, gap) == 1;
        // Buttons are enabled by position, not by tile number. With the gap in cell 15 only the
        // tiles in cells 11 and 14 can be pressed.
        EXPECT_EQ(Find(puzzle, TileID(tile).c_str())->GetState(), bNeighbour ? UI_STATE_NORMAL : UI_STATE_DISABLED)
            << tile;
        (bNeighbour ? near : far) = tile;
    }
    ASSERT_NE(far, -1);
    ASSERT_NE(near, -1);

    int32_t before[PUZZLE_CELLS];
    std::copy(std::begin(puzzle->m_board), std::end(puzzle->m_board), before);
    // One real tile out of reach, then numbers outside 1 to 15. TrySlide must ignore them all
    // without counting a move or starting a slide; -1 in m_movingTile means that nothing is
    // moving.
    for (int32_t tile : {far, 0, -1, 16, 99})
    {
        SCOPED_TRACE(tile);
        puzzle->TrySlide(tile);
        EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(puzzle->m_board)));
        EXPECT_EQ(puzzle->m_moves, 0);
        EXPECT_EQ(puzzle->m_movingTile, -1);
    }

    const int32_t nearCell = puzzle->FindCell(near);
    const int32_t slides = Plays("puzzle_slide");
    ASSERT_TRUE(Press(puzzle, TileID(near).c_str()));
    Tick();
    // The move count and the board change when the slide starts. Only the tile's place on screen
    // lags behind, so the board already shows the final order while m_movingTile is still set.
    EXPECT_EQ(puzzle->m_moves, 1);
    EXPECT_EQ(puzzle->m_movingTile, near);
    EXPECT_EQ(Plays("puzzle_slide"), slides + 1);
    EXPECT_EQ(puzzle->m_board[gap], near);
    EXPECT_EQ(puzzle->m_board[nearCell], PUZZLE_GAP);
    // On its way: between its two cells, every tile disabled.
    const C3DVector from = puzzle->GetCellPosition(nearCell / 4, nearCell % 4);
    const C3DVector to = puzzle->GetCellPosition(gap / 4, gap % 4);
    // The place is a straight blend by the share of the slide time used up. It is computed from
    // the puzzle's own m_slideTime, so the check does not depend on how much of the tick was
    // counted.
    ExpectNear(TilePlace(puzzle, near), from + (to - from) * (puzzle->m_slideTime / PUZZLE_SLIDE_SECONDS));
    for (int32_t tile = 1; tile <= PUZZLE_TILES; ++tile)
        EXPECT_EQ(Find(puzzle, TileID(tile).c_str())->GetState(), UI_STATE_DISABLED);
    // Seven more ticks of 0.05 seconds, 0.35 in all, carry the slide past its end.
    Tick(7);
    EXPECT_EQ(puzzle->m_movingTile, -1);
    ExpectNear(TilePlace(puzzle, near), to);
    EXPECT_EQ(Find(puzzle, TileID(near).c_str())->GetState(), UI_STATE_NORMAL) << "it can slide back";
    EXPECT_EQ(test::PopupTestWorld::FieldText(puzzle, "textfield_YourScore"), "1");
}

TEST_F(PicturePuzzleTest, ASolvedBoardRecordsTheSlidesAndOpensThePopups)
{
    // Must come before the puzzle is made, since the best score field is read right after opening.
    // An empty table also lets the score below take first place and ask for initials.
    ClearTable(SCORE_TABLE_PUZZLE);
    CPicturePuzzle* puzzle = Puzzle();
    EXPECT_EQ(test::PopupTestWorld::FieldText(puzzle, "textfield_BestScore"), "-1") << "an empty table";
    // Needed only to leave the idle state, because an idle board never counts as solved. The
    // shuffled order is overwritten just below.
    puzzle->Shuffle(true);
    // One slide from whole: tile 12 (column 3, row 2) sits in the last cell.
    for (int32_t cell = 0; cell < PUZZLE_CELLS; ++cell)
        puzzle->m_board[cell] = (cell % 4) * 4 + cell / 4 + 1;
    // Cells 14 and 15 are swapped from their solved contents: cell 14 would hold 2 * 4 + 3 + 1 =
    // 12. The 16 that the loop wrote into the last cell is replaced here too, as there is no such
    // tile.
    puzzle->m_board[14] = PUZZLE_GAP;
    puzzle->m_board[15] = 12;
    // The winning slide counts as well, so 41 becomes the 42 expected in the table and in both
    // fields.
    puzzle->m_moves = 41;
    const int32_t wins = Plays("puzzle_win");
    puzzle->TrySlide(12);
    // The win is handled when the slide has finished, so the ticks must cover the whole slide
    // before anything is checked.
    Tick(7);
    EXPECT_TRUE(puzzle->m_idle);
    EXPECT_EQ(Plays("puzzle_win"), wins + 1);
    const std::vector<CScoreEntry>& table = Card().GetTable(SCORE_TABLE_PUZZLE);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].m_score, 42.0);
    EXPECT_EQ(World().GetTopPopupId(), POPUP_INITIALS);
    // The initials popup lies on top of one other popup.
    EXPECT_EQ(World().GetPopupDepth(), 2);
    auto* initials = dynamic_cast<CInitialsPopup*>(World().GetCurrentPopup());
    ASSERT_NE(initials, nullptr);
    EXPECT_EQ(initials->m_table, SCORE_TABLE_PUZZLE);
    EXPECT_EQ(Find(puzzle, "But_Start")->GetState(), UI_STATE_NORMAL);
    EXPECT_EQ(Find(puzzle, "But_Retry")->GetState(), UI_STATE_HIDDEN);
    EXPECT_EQ(test::PopupTestWorld::FieldText(puzzle, "textfield_BestScore"), "42");
    EXPECT_EQ(test::PopupTestWorld::FieldText(puzzle, "textfield_YourScore"), "42");
    auto* best = Find<C3DUITextField>(puzzle, "textfield_BestScore");
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->m_justification, TEXT_JUSTIFY_CENTERED);
}

TEST_F(PicturePuzzleTest, NextPuzzleStepsThroughThePicturesAndWrapsToTheFirst)
{
    CPicturePuzzle* puzzle = Puzzle();
    // The picture index counts from 0 and wraps, 5 % 4 = 1, while the texture names count from 1,
    // which is why index 1 shows a puzzle2 frame.
    EXPECT_EQ(puzzle->m_picture, 1) << "picture 5 of 4";
    EXPECT_EQ(ShownTexture(Find(puzzle, "Tile07"), "MULTITEXTURE_Tile07"), "puzzle2_tile07");
    // Leaves idle first, so that the first press of the next button proves that a new picture ends
    // a running game.
    ASSERT_TRUE(Press(puzzle, "But_Start"));
    Tick();
    const int32_t expected[] = {2, 3, 0, 1};
    for (int32_t picture : expected)
    {
        SCOPED_TRACE(picture);
        ASSERT_TRUE(Press(puzzle, "NextPuzzle"));
        Tick();
        EXPECT_EQ(puzzle->m_picture, picture);
        EXPECT_TRUE(puzzle->m_idle) << "a new picture shows whole";
        EXPECT_FALSE(Find(puzzle, "NextPuzzle")->IsSelected());
        for (int32_t tile : {1, 15})
        {
            char frame[32];
            std::snprintf(frame, sizeof(frame), "puzzle%d_tile%02d", picture + 1, tile);
            EXPECT_EQ(ShownTexture(Find(puzzle, TileID(tile).c_str()), TileID(tile).insert(0, "MULTITEXTURE_").c_str()),
                      frame);
        }
    }
}

// The texture cache's rig: a rasterizer on the recording device, one slot in every class up to 512.
class RecordedTextureCache
{
public:
    // Any early return leaves m_cache null, so a test has to check Cache() before using it.
    RecordedTextureCache()
    {
        platform::ResetRecording();
        // The factory is swapped before the rasterizer's Init, so that its device is the recording
        // one. The old factory is kept for the destructor.
        m_previousFactory = platform::SetDirect3DFactory(platform::CreateRecordingDirect3D);
        platform::GetRecordingConfig().caps.MaxTextureWidth = 512;
        platform::GetRecordingConfig().caps.MaxTextureHeight = 512;
        CVideoSettings video;
        video.m_fullScreen = 1;
        video.m_width = 640;
        video.m_height = 480;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        if (!m_rasterizer.Init(nullptr, video, false, true) || !m_rasterizer.GetTextureCache())
            return;
        m_cache = m_rasterizer.GetTextureCache();
        m_cache->SetCompression(false);
        m_cache->SetSizeClassBudgets(1, 600, std::vector<float>(10, 1.0f));
        // The index is the power of two of the texture size: no slots for sizes 1 and 2, and one
        // slot each from 4 (index 2) to 512 (index 9).
        m_cache->SetMaxCounts({0, 0, 1, 1, 1, 1, 1, 1, 1, 1});
        m_cache->EnsureAllocated();
    }
    ~RecordedTextureCache()
    {
        ReleaseDirect3D();
        platform::SetDirect3DFactory(m_previousFactory);
        platform::ResetRecording();
    }
    CFixedTextureCache* Cache() { return m_cache; }
    CD3DRasterizer& Rasterizer() { return m_rasterizer; }

private:
    platform::Direct3DFactory m_previousFactory = nullptr;
    CD3DRasterizer m_rasterizer;
    CFixedTextureCache* m_cache = nullptr;
};

// Guards against a new picture staying blurred: SetPicture itself has to move the texture to its
// full size class, with no tick in between.
TEST_F(PicturePuzzleTest, ANewPictureReachesItsFullSizeBeforeTheNextFrame)
{
    // Built before the puzzle, so that the global texture cache is already this one when the layer
    // opens.
    RecordedTextureCache rig;
    CFixedTextureCache* cache = rig.Cache();
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(GetTextureCache(), cache);
    CPicturePuzzle* puzzle = Puzzle();

    // A tile's texture, held in the smallest class, then asked for at its full size.
    CMeshInstance* node = Find(puzzle, "Tile07")->GetNode();
    ASSERT_NE(node, nullptr);
    const int32_t entry = node->FindMultiTexture("MULTITEXTURE_Tile07");
    ASSERT_GE(entry, 0);
    const auto* pair = node->GetMultiTextureEntry(uint32_t(entry));
    CMaterial* material = pair && pair->first ? node->GetMaterial(pair->first->m_materialSlot) : nullptr;
    ASSERT_NE(material, nullptr);
    cache->BeginFrame(512);
    ASSERT_TRUE(rig.Rasterizer().LoadMaterialTextures(material));
    CTextureBitmap* bitmap = material->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    auto* cached = dynamic_cast<CCachedTexture*>(bitmap->GetHardwareTexture());
    ASSERT_NE(cached, nullptr);
    const uint32_t full = cached->m_fullSize;
    // Above 4 there is room to grow from the smallest class, and up to 512 the rig has a slot to
    // grow into.
    ASSERT_GT(full, 4u);
    ASSERT_LE(full, 512u);
    // A request of 4 pixels puts the texture into class 2, as 4 is 2 to the power of 2. The
    // priority set afterwards asks for the full size, which SetPicture then has to act on.
    cached->m_requestThisFrame = 4.0f;
    cache->GetTextureForBitmap(bitmap);
    ASSERT_EQ(cached->m_classIndex, 2);
    cached->SetPriority(float(full));

    puzzle->SetPicture(puzzle->m_picture);
    // For a power of two the count of trailing zero bits is its exponent, so a full size of 256
    // expects class 8.
    EXPECT_EQ(cached->m_classIndex, std::countr_zero(full));
}

TEST_F(PicturePuzzleTest, EveryTileHasTheRolloverCue)
{
    CPicturePuzzle* puzzle = Puzzle();
    // Rules out an unknown cue first; otherwise a button holding -1 would match a missing cue and
    // pass.
    ASSERT_NE(CueOf("puzzle_rollover"), -1);
    for (int32_t tile = 1; tile <= PUZZLE_TILES; ++tile)
    {
        auto* button = Find<C3DUIButton>(puzzle, TileID(tile).c_str());
        ASSERT_NE(button, nullptr) << tile;
        EXPECT_EQ(button->m_overCue, CueOf("puzzle_rollover")) << tile;
    }
    for (const char* id : {"But_Start", "But_Retry", "NextPuzzle", "Quit"})
        EXPECT_EQ(Find<C3DUIButton>(puzzle, id)->m_overCue, CueOf("shell_ui_rollover")) << id;
}

// After one tick the layer is marked as closing and the world already has its shell background.
TEST_F(PicturePuzzleTest, QuitLeavesForTheMenu)
{
    CPicturePuzzle* puzzle = Puzzle();
    ASSERT_TRUE(Press(puzzle, "Quit"));
    Tick();
    EXPECT_TRUE(puzzle->IsClosing());
    EXPECT_NE(World().GetShellBackground(), nullptr);
}

} // namespace
