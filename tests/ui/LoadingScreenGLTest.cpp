// The loading screen's frames on OpenGL at 800 x 600, read back from the window: the background
// centred, the slideshow and the bar placed by the background's offset, the bar revealed from the left
// by the progress, missing sprites absent, no art set a black frame; drawing leaves the loader's
// queued uploads alone and skips the frame while the rasterizer's lock is held elsewhere.
#include "LoadingScreenGLFixture.h"

#include "core/ThreadLock.h"
#include "ui/UIActionLayer.h"
#include "ui/UIManager2D.h"

#include <thread>

using namespace loadingtest;

namespace
{

// Notes the rasterizer's scene-work flag while the layer draws.
class FlagProbe : public CUIElement
{
public:
    // Adds one entry per drawn frame, so a test learns both the flag's value during drawing and
    // how many frames were drawn.
    void Draw(CDrawSurface&, int32_t, int32_t) override
    {
        m_seen.push_back(GetRasterizerInterface()->IsSceneWorkEnabled());
    }
    void Update(float) override {}
    std::vector<bool> m_seen;
};

} // namespace

TEST_F(LoadingScreenGLTest, LayoutIsCentredAndTheBarRevealedFromTheLeft)
{
    std::vector<std::string> paths{WriteFullArt()};
    // Made with new because DoneLoading deletes the screen; nothing may touch it after that call.
    auto* screen = new CLoadingScreen2D();
    // Two equal stages end at 1/2 and 1, so entering stage 1 puts the bar at one half.
    screen->AddStage(1.0f, "first");
    screen->AddStage(1.0f, "second");
    const int32_t before = m_rasterizer.m_presents.load();
    screen->Start(&paths, false);
    EXPECT_EQ(m_rasterizer.m_presents.load(), before + 1) << "stage 0 is drawn at once";
    ASSERT_NE(screen->GetBackground(), nullptr);
    EXPECT_EQ(screen->GetBackground()->m_id, LOADING_ID_BACKGROUND);
    EXPECT_EQ(screen->GetBackground()->m_offsetX, 200);
    EXPECT_EQ(screen->GetBackground()->m_offsetY, 150);
    EXPECT_EQ(screen->GetSpinner(), nullptr);
    // Drawing order is the table's: background, slideshow, bar, overlay.
    CUIManager* manager = screen->GetLayer()->Get2DUIManager();
    ASSERT_EQ(manager->GetCount(), 4);
    const int32_t ids[] = {LOADING_ID_BACKGROUND, LOADING_ID_SLIDESHOW, LOADING_ID_PROGRESS_BAR, LOADING_ID_OVERLAY};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(manager->GetElement(i)->m_id, ids[i]) << i;

    ASSERT_TRUE(Capture());
    // The edge pixels come in pairs. A margin of 200 on either side leaves columns 200 to 599 for
    // the background, and 150 above and below leaves rows 150 to 449.
    EXPECT_TRUE(Is(199, 300, BLACK));
    EXPECT_TRUE(Is(200, 300, BLUE));
    EXPECT_TRUE(Is(599, 300, BLUE));
    EXPECT_TRUE(Is(600, 300, BLACK));
    EXPECT_TRUE(Is(400, 149, BLACK));
    EXPECT_TRUE(Is(400, 449, BLUE));
    EXPECT_TRUE(Is(400, 450, BLACK));
    EXPECT_TRUE(Is(205, 155, WHITE)) << "the overlay";
    // Slide 0 starts 20 pixels in from the background's corner, at 200 + 20 and 150 + 20, and ends
    // at (319, 269), so it covers 100 x 100 pixels.
    EXPECT_TRUE(Is(220, 170, RED)) << "slide 0";
    EXPECT_TRUE(Is(319, 269, RED));
    EXPECT_TRUE(Is(320, 270, BLUE));
    EXPECT_TRUE(Is(300, 410, BLUE)) << "no bar at progress 0";
    EXPECT_TRUE(Is(499, 410, BLUE));

    // Progress becomes 0.5. The bar's 200 columns start at 300, so 100 of them show, 300 to 399,
    // while 400 to 499 keep the background's blue.
    screen->SetCurrentStage(1);
    ASSERT_TRUE(Capture());
    EXPECT_TRUE(Is(220, 170, YELLOW)) << "slide 1";
    for (int32_t x : {300, 350, 399})
        EXPECT_TRUE(Is(x, 410, GREEN)) << x;
    for (int32_t x : {400, 450, 499})
        EXPECT_TRUE(Is(x, 410, BLUE)) << x;
    EXPECT_TRUE(Is(350, 399, BLUE));
    EXPECT_TRUE(Is(350, 420, BLUE));
    screen->DoneLoading();
}

TEST_F(LoadingScreenGLTest, MissingSpritesAreAbsent)
{
    const std::string path = m_dir / "bar.art";
    ASSERT_TRUE(WriteLoadingArt(path, {{"PROGRESS_BAR", 100, 10, {{0, 255, 0}}, 5, 7}}));
    // The first path names no file; it must be passed over and the bar still be found through the
    // second.
    std::vector<std::string> paths{m_dir / "none.art", path};
    auto* screen = new CLoadingScreen2D();
    // Stage 0 expects 3 of 4 seconds, so stage 1 starts at 0.75. The bar begins at its own offset
    // (5, 7) and shows 75 of its 100 columns, 5 to 79.
    screen->AddStage(3.0f, "a");
    screen->AddStage(1.0f, "b");
    screen->Start(&paths, false);
    EXPECT_EQ(screen->GetBackground(), nullptr);
    EXPECT_EQ(screen->GetSlideshow(), nullptr);
    screen->SetCurrentStage(1);
    ASSERT_TRUE(Capture());
    // No background: no offset; three quarters of the bar.
    EXPECT_TRUE(Is(5, 7, GREEN));
    EXPECT_TRUE(Is(79, 16, GREEN));
    EXPECT_TRUE(Is(80, 10, BLACK));
    EXPECT_TRUE(Is(4, 10, BLACK));
    EXPECT_TRUE(Is(400, 300, BLACK));
    screen->DoneLoading();
}

TEST_F(LoadingScreenGLTest, NoArtSetDrawsABlackFrame)
{
    // A coloured frame goes up first, so black pixels afterwards must come from the loading screen
    // and not from an untouched window.
    PresentColor(0xFF804020u);
    ASSERT_TRUE(Capture());
    ASSERT_TRUE(Is(400, 300, 0xFF804020u));
    auto* screen = new CLoadingScreen2D();
    screen->AddStage(1.0f, "only");
    screen->Start(nullptr, false); // no level, so no "LoadScreenUI" file
    EXPECT_TRUE(screen->GetArtSets().empty());
    ASSERT_TRUE(Capture());
    for (int32_t y : {0, 300, 599})
        for (int32_t x : {0, 400, 799})
            EXPECT_TRUE(Is(x, y, BLACK)) << x << "," << y;
    screen->DoneLoading();
}

TEST_F(LoadingScreenGLTest, LevelPropertyNamesTheArtSet)
{
    // Static, so the captureless seam below can name it and the pointer it returns stays valid
    // after the load. The text is assigned separately because a static's initializer runs only
    // once, while the art path may differ on a repeated run.
    static std::string s_text;
    s_text = "Name = \"level\"\nLoadScreenUI = " + WriteFullArt() + "\n";
    CWorldSeams& seams = GetWorldSeams();
    seams.level.CreateGameObjectByClass = [](int32_t) { return new CGameObject(); };
    seams.level.Load = [](CGameObject*, const char*, int32_t) { return true; };
    seams.level.GetLevelText = [](CGameObject*) { return s_text.c_str(); };
    // The level has to be loaded before Start(nullptr), which takes the art path from its
    // property.
    ASSERT_TRUE(m_world->LoadLevel("level", 0, false));
    auto* screen = new CLoadingScreen2D();
    screen->AddStage(1.0f, "only");
    screen->Start(nullptr, false);
    EXPECT_EQ(screen->GetArtSets().size(), 1u);
    ASSERT_TRUE(Capture());
    EXPECT_TRUE(Is(400, 300, BLUE));
    screen->DoneLoading();
}

TEST_F(LoadingScreenGLTest, DrawingLeavesQueuedWorkAndSkipsWhileTheLockIsHeld)
{
    std::vector<std::string> paths{WriteFullArt()};
    auto* screen = new CLoadingScreen2D();
    screen->AddStage(1.0f, "first");
    screen->AddStage(1.0f, "second");
    screen->AddStage(1.0f, "third");
    screen->Start(&paths, false);
    auto* probe = new FlagProbe();
    // Added after Start, so the frame of stage 0 is not among the probe's entries.
    screen->GetLayer()->Get2DUIManager()->AddElement(probe);

    screen->SetCurrentStage(1);
    EXPECT_EQ(probe->m_seen, (std::vector<bool>{false})) << "the scene-work flag is clear while it draws";
    EXPECT_TRUE(m_rasterizer.IsSceneWorkEnabled()) << "and set again afterwards";

    // Held by another thread: the frame is skipped, not waited for.
    CBaseQZThreadLock* lock = m_rasterizer.GetThreadLock();
    std::atomic<bool> held{false}, release{false};
    // The holder sets its flag only once it has the lock, then keeps the lock until told to let
    // go.
    std::thread holder(
        [&]
        {
            lock->Lock(true);
            held = true;
            while (!release)
                std::this_thread::yield();
            lock->Unlock();
        });
    // Without this wait the draw could come before the holder has the lock, and the frame would be
    // presented.
    while (!held)
        std::this_thread::yield();
    const int32_t before = m_rasterizer.m_presents.load();
    screen->SetCurrentStage(2);
    EXPECT_EQ(m_rasterizer.m_presents.load(), before);
    EXPECT_EQ(probe->m_seen.size(), 1u);
    // Release must be set before the join, or the holder would spin forever.
    release = true;
    holder.join();
    // The stage advances even though its frame was skipped.
    EXPECT_EQ(screen->GetCurrentStage(), 2);
    screen->DoneLoading();
}
