// The pointer from SDL's queue to a button: mouse messages reach the input manager's samplers, the
// world's tick hands the events to a layer that holds an element tree, and the button's node takes
// the poses of its clips as the ticks run them.
#include "UITestTree.h"

#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"
#include "support/RecordingSoundMan.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace uitest;

namespace
{

int g_scene = 0;

// A layer holding one interface tree: input to its top elements, ticks run clips and updates.
class TreeLayer : public CGameActionLayer
{
public:
    explicit TreeLayer(const UIMeshDesc& desc) : m_tree(desc) {}
    void HandleInput(CInputEvent& event) override
    {
        for (int32_t i = 0; i < m_tree.m_root.GetElementCount(); ++i)
            m_tree.m_root.GetElementAt(i)->HandleInput(event);
    }
    void Tick(float seconds) override { m_tree.Advance(seconds); }
    const char* GetName() override { return "tree"; }

    Tree m_tree;
};

class InterfaceEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::sdl::InitInput());
        Pump();
        CWorldSeams& seams = GetWorldSeams();
        seams = CWorldSeams{};
        InstallInputSeams();
        seams.scene.Create = [](CSettings*) { return reinterpret_cast<CSceneDrawContext*>(&g_scene); };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return 800; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return 600; };
        settings.SetDefaultBindings();
        world = std::make_unique<CGameWorld>();
        world->Init(nullptr, nullptr, &settings, true);
        ASSERT_NE(GetInputMan(), nullptr);
    }
    void TearDown() override
    {
        Pump();
        world.reset();
        SetSettings(nullptr);
        platform::sdl::ShutdownInput();
        GetWorldSeams() = CWorldSeams{};
    }

    // The window procedure's share: mouse messages go to the mouse sampler.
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
        world->Tick(1.0f / 30.0f);
    }

    test::ScopedEnv driver{"SDL_VIDEODRIVER", "dummy"};
    test::RecordingSoundMan sound;
    CGameSettings settings;
    std::unique_ptr<CGameWorld> world;
};

TEST_F(InterfaceEndToEnd, AClickThroughTheWorldSelectsTheButtonAndItsPoseFollows)
{
    sound.AddBank("ui", {"over", "select"});
    UIMeshDesc desc;
    UIMeshNode node = ButtonNode("BtnNode", "type=button, ID=Btn", 1, 1);
    node.m_clips = AllButtonClips();
    desc.m_nodes.push_back(node);
    auto* layer = new TreeLayer(desc);
    world->AddLayer(layer);
    C3DUIButton* button = layer->m_tree.Button("Btn");
    ASSERT_NE(button, nullptr);
    button->SetOverSound(sound.FindCue("over"), false);
    button->SetSelectSound(sound.FindCue("select"), false);
    CMeshInstance* buttonNode = layer->m_tree.Node("BtnNode");
    const Pixel at = PixelOf(1, 1);

    // Away from the button nothing happens.
    platform::sdl::PushMouseMotion(nullptr, 20, 20, 0, 0);
    Tick();
    EXPECT_EQ(button->m_state, UI_STATE_NORMAL);
    for (int i = 0; i < 30; ++i)
        Tick();
    EXPECT_NEAR(layer->m_tree.PoseX(buttonNode), ClipStep("Normal_idle"), 1e-4f);

    platform::sdl::PushMouseMotion(nullptr, at.x, at.y, at.x - 20, at.y - 20);
    Tick();
    EXPECT_EQ(button->m_state, UI_STATE_OVER);
    platform::sdl::PushMouseButton(nullptr, 1, true, at.x, at.y);
    Tick();
    EXPECT_EQ(button->m_state, UI_STATE_PRESSED);
    platform::sdl::PushMouseButton(nullptr, 1, false, at.x, at.y);
    Tick();
    EXPECT_EQ(button->m_state, UI_STATE_SELECTED_OVER);
    std::vector<std::string> ids;
    layer->m_tree.m_root.GetSelectedIDs(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"Btn"}));
    EXPECT_EQ(sound.calls, (std::vector<std::string>{"play over", "play select"}));

    // A second of ticks runs the transition out and the idle clip in.
    for (int i = 0; i < 30; ++i)
        Tick();
    const CAnimationSequence* primary = buttonNode->m_animState.GetPrimarySequence();
    ASSERT_NE(primary, nullptr);
    EXPECT_STREQ(primary->m_name, "SelectedOver_idle");
    EXPECT_NEAR(layer->m_tree.PoseX(buttonNode), ClipStep("SelectedOver_idle"), 1e-4f);
}

} // namespace
