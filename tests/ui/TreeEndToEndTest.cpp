// A scroll tree driven from SDL's queue through the world's tick: clicks select a line and expand an
// item by its glyph column, Page Down and End move the selection past the view and the vertical bar
// follows, so the tree scrolls on the next tick.
#include "TreeKit.h"

#include "app/GameObject.h"
#include "app/Settings.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"

#include <climits>

using namespace treetest;

namespace
{

class TreeLayer : public CGameActionLayer
{
public:
    TreeLayer() : m_tree(ScrollTreeDesc()) {}
    void HandleInput(CInputEvent& event) override
    {
        for (int32_t i = 0; i < m_tree.m_root.GetElementCount(); ++i)
            m_tree.m_root.GetElementAt(i)->HandleInput(event);
    }
    void Tick(float seconds) override { m_tree.Advance(seconds); }
    const char* GetName() override { return "tree"; }

    Tree m_tree;
};

class TreeEndToEnd : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        ASSERT_TRUE(WriteTestFont(TEXT_FIELD_DEFAULT_FACE));
        ASSERT_TRUE(platform::sdl::InitInput());
        Pump();
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(false, 800, 600), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        CWorldSeams& seams = GetWorldSeams();
        seams = CWorldSeams{};
        InstallInputSeams();
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return 800; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return 600; };
        seams.fonts.CreateTextureFontCache = []() { return new CTextureFontCache(); };
        seams.fonts.DestroyTextureFontCache = [](CTextureFontCache* cache) { delete cache; };
        m_settings.SetDefaultBindings();
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, &m_settings, true);
        ASSERT_NE(GetInputMan(), nullptr);
    }
    void TearDown() override
    {
        Pump();
        m_world.reset();
        SetSettings(nullptr);
        platform::sdl::ShutdownInput();
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_here.reset();
        RecordingTest::TearDown();
    }
    static void Pump()
    {
        platform::MSG message;
        while (platform::PeekMessage(message))
        {
            if (message.message >= platform::WM_MOUSEMOVE && message.message <= platform::WM_MOUSEWHEEL &&
                CWin32MouseSampler::GetRegistered())
                CWin32MouseSampler::GetRegistered()->OnMouseMessage(message.hwnd, message.message,
                                                                    message.wParam, message.lParam);
        }
    }
    void Tick()
    {
        Pump();
        m_world->Tick(1.0f / 30.0f);
    }
    void Click(Pixel at)
    {
        platform::sdl::PushMouseMotion(nullptr, at.x, at.y, 0, 0);
        platform::sdl::PushMouseButton(nullptr, 1, true, at.x, at.y);
        Tick();
        platform::sdl::PushMouseButton(nullptr, 1, false, at.x, at.y);
        Tick();
    }
    void Tap(int virtualKey)
    {
        platform::sdl::PushKey(virtualKey, true);
        platform::sdl::PushKey(virtualKey, false);
        Tick();
        Tick(); // the tree follows the bar on the next update
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    test::ScopedEnv m_driver{"SDL_VIDEODRIVER", "dummy"};
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    CGameSettings m_settings;
    std::unique_ptr<CGameWorld> m_world;
};

TEST_F(TreeEndToEnd, ClicksAndKeysSelectExpandAndPage)
{
    auto* layer = new TreeLayer();
    m_world->AddLayer(layer);
    auto* control = dynamic_cast<C3DUIScrollTreeControl*>(layer->m_tree.m_root.FindElementDeep("ScrollTree"));
    ASSERT_NE(control, nullptr);
    C3DUITreeControl* tree = control->m_tree;
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(control->m_verticalBar, nullptr);
    std::vector<TreeItem*> top;
    for (int i = 0; i < 12; ++i)
        top.push_back(tree->InsertItem(nullptr, ("item" + std::to_string(i)).c_str(), nullptr, INT_MAX));
    tree->InsertItem(top[2], "child", nullptr, 0);
    Tick();

    // A click on the fourth line's text selects it and the tree.
    Click(TreeCell(3, 2.0f));
    EXPECT_EQ(tree->GetState(), UI_STATE_SELECTED);
    EXPECT_EQ(tree->GetSelectedIndex(), 3);
    // A click in the third item's glyph column expands it.
    Click(TreeCell(2, 0.0f));
    EXPECT_TRUE(top[2]->m_expanded);
    EXPECT_EQ(tree->GetVisibleCount(), 13);
    EXPECT_EQ(tree->GetSelectedItem(), top[3]);
    EXPECT_EQ(tree->GetSelectedIndex(), 4);

    // Page Down passes the view: the bar moves and the tree scrolls after it.
    Tap(0x22);
    EXPECT_EQ(tree->GetSelectedIndex(), 9);
    EXPECT_EQ(control->m_verticalBar->m_stopPoints, 13 - 5 + 1);
    EXPECT_EQ(control->m_verticalBar->GetStopIndex(), 5);
    EXPECT_EQ(tree->GetFirstRow(), 5);
    Tap(0x23); // End
    EXPECT_EQ(tree->GetSelectedIndex(), 12);
    EXPECT_EQ(tree->GetFirstRow(), 8);
    Tap(0x26); // Up: still in view
    EXPECT_EQ(tree->GetSelectedIndex(), 11);
    EXPECT_EQ(tree->GetFirstRow(), 8);
    Tap(0x24); // Home
    EXPECT_EQ(tree->GetSelectedIndex(), 0);
    EXPECT_EQ(tree->GetFirstRow(), 0);
    EXPECT_EQ(control->m_verticalBar->GetStopIndex(), 0);
}

} // namespace
