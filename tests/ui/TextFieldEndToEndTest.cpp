// Typing into a text field from SDL's queue: a click through the world's tick selects the field and
// places the caret, keys pressed on the keyboard arrive as raw keyboard events with their characters,
// are edited into the line and consumed, and Escape leaves editing.
#include "TextFieldKit.h"

#include "app/GameObject.h"
#include "app/Settings.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"

using namespace fieldtest;
using namespace uitest;

namespace
{

// A layer holding one interface tree; it records whether a key group reached it unhandled.
class FieldLayer : public CGameActionLayer
{
public:
    explicit FieldLayer(const UIMeshDesc& desc) : m_tree(desc) {}
    void HandleInput(CInputEvent& event) override
    {
        for (int32_t i = 0; i < m_tree.m_root.GetElementCount(); ++i)
            m_tree.m_root.GetElementAt(i)->HandleInput(event);
        if (event.m_code == 0 && event.IsConsumed())
            ++m_consumedKeys;
    }
    void Tick(float seconds) override { m_tree.Advance(seconds); }
    const char* GetName() override { return "fields"; }

    Tree m_tree;
    int32_t m_consumedKeys = 0;
};

class TextFieldEndToEnd : public RecordingTest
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

    // Key messages run the keyboard hook as they are taken; mouse messages go to the mouse sampler.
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
    void Tap(int virtualKey)
    {
        platform::sdl::PushKey(virtualKey, true);
        platform::sdl::PushKey(virtualKey, false);
        Tick();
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

TEST_F(TextFieldEndToEnd, ClickAndTypeIntoTheField)
{
    auto* layer = new FieldLayer(OneField("type=text_field, ID=Field, editable, num_lines=4, "
                                          "default_text=\"abc\ndef\""));
    m_world->AddLayer(layer);
    auto* field = dynamic_cast<C3DUITextField*>(layer->m_tree.m_root.FindElementDeep("Field"));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(Lines(*field), (std::vector<std::string>{"abc", "def"}));

    // Typing before the field is selected changes nothing.
    Tap('Q');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abc", "def"}));
    EXPECT_EQ(layer->m_consumedKeys, 0);

    // A click after the second character of the first line (y = -4 + 1.0, z in 2..1).
    const Pixel at = FrontPixel(-3.0f, 1.5f);
    platform::sdl::PushMouseMotion(nullptr, at.x, at.y, 0, 0);
    platform::sdl::PushMouseButton(nullptr, 1, true, at.x, at.y);
    Tick();
    platform::sdl::PushMouseButton(nullptr, 1, false, at.x, at.y);
    Tick();
    EXPECT_EQ(field->GetState(), UI_STATE_SELECTED);
    EXPECT_EQ(field->GetCurrentLine(), 0);
    EXPECT_EQ(field->m_caretColumn, 2);

    Tap('X');
    Tap('Y');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"abxyc", "def"}));
    EXPECT_EQ(field->m_caretColumn, 4);
    EXPECT_GE(layer->m_consumedKeys, 2);
    Tap(0x08); // backspace
    Tap(0x24); // home
    Tap('Z');
    Tap(0x28); // down
    Tap(0x23); // end
    Tap('1');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"zabxc", "def1"}));
    Tap(0x1B); // escape
    EXPECT_EQ(field->GetState(), UI_STATE_NORMAL);
    Tap('W');
    EXPECT_EQ(Lines(*field), (std::vector<std::string>{"zabxc", "def1"}));
}

} // namespace
