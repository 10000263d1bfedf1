// Fixtures for text fields, scroll bars and list boxes: a world whose texture-font cache reads a
// synthetic default font from a temporary folder (every character half a line high wide, on a solid
// white atlas), drawing through the recording device, and interface meshes seen by a camera at
// (10, 0, 0) looking along -X with +Y to the right: a point (0, y, z) shows at pixel
// (400 + 40 y, 300 - 40 z) of the 800 x 600 screen.
#pragma once

#include "support/RecordingFixture.h"
#include "support/TempDir.h"

#include "UITestTree.h"
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "image/Material.h"
#include "platform/sdl/Input.h"
#include "platform/win32/Messages.h"
#include "render/SceneDrawContext.h"
#include "ui/TextString.h"
#include "ui/TextureFont.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fieldtest
{

// Every character advances half a line: A 0, B 0.5, C 0; printable ones have a white glyph.
constexpr float GLYPH_ADVANCE = 0.5f;

inline void FillTestFont(CTextureFont& font, const char* face)
{
    const size_t length = std::strlen(face);
    font.m_face = std::make_unique<char[]>(length + 1);
    std::memcpy(font.m_face.get(), face, length + 1);
    for (int code = 0; code < TEXTURE_FONT_GLYPHS; ++code)
    {
        font.m_glyphMetrics[code][0] = 0.0f;
        font.m_glyphMetrics[code][1] = GLYPH_ADVANCE;
        font.m_glyphMetrics[code][2] = 0.0f;
        if (code >= 33)
        {
            font.m_glyphRects[code][0] = 0.125f;
            font.m_glyphRects[code][1] = 0.125f;
            font.m_glyphRects[code][2] = 0.875f;
            font.m_glyphRects[code][3] = 0.875f;
        }
    }
    // One clear texel, never sampled, makes it an alpha texture.
    std::vector<uint32_t> white(size_t(TEXTURE_FONT_SIZE * TEXTURE_FONT_SIZE), 0xFFFFFFFFu);
    white[0] = 0x00FFFFFFu;
    font.m_material = new CMaterial();
    font.m_material->CreateFromPixels(white.data(), 4, TEXTURE_FONT_SIZE, TEXTURE_FONT_SIZE, 0xFF0000, 0xFF00, 0xFF,
                                      0xFF000000u, 0x113, "white font", true);
    font.m_atlasFontSize = 64.0f;
    font.m_atlasLineHeight = 64.0f;
}

// Writes the font's cache file under data/fonts/ of the current folder for the face.
inline bool WriteTestFont(const char* face, bool bold = false, bool italic = false)
{
    std::filesystem::create_directories("data/fonts");
    CTextureFont font;
    FillTestFont(font, face);
    font.m_bold = bold ? 1 : 0;
    font.m_italic = italic ? 1 : 0;
    font.m_charSet = 1;
    std::string path;
    if (!CTextureFont::MakeCachePath(path, 1, face, bold, italic))
        return false;
    return font.WriteCacheFile(path.c_str());
}

// A camera at (10, 0, 0) looking along -X, +Z up, +Y to the right.
inline void LookFromFront(UIMeshDesc& desc)
{
    desc.m_cameraPosition = C3DVector(10.0f, 0.0f, 0.0f);
    desc.m_cameraOrientation.m_rows[0] = C3DVector(-1, 0, 0);
    desc.m_cameraOrientation.m_rows[1] = C3DVector(0, -1, 0);
    desc.m_cameraOrientation.m_rows[2] = C3DVector(0, 0, 1);
}

inline uitest::Pixel FrontPixel(float y, float z)
{
    return uitest::Pixel{int32_t(400.0f + 40.0f * y), int32_t(300.0f - 40.0f * z)};
}

// The text field's box: the face at x = 0, y from -w/2 to w/2, z from -h/2 to h/2.
inline CBox FieldBox(float width, float height)
{
    return CBox(C3DVector(-0.1f, -0.5f * width, -0.5f * height), C3DVector(0.0f, 0.5f * width, 0.5f * height));
}

// A node carrying one text field on a box attach point.
inline UIMeshNode FieldNode(const char* name, const std::string& text, const CBox& box,
                            const std::string& parent = "")
{
    UIMeshNode node;
    node.m_name = name;
    node.m_parent = parent;
    node.m_box = CBox(C3DVector(-0.2f, -0.1f, -0.1f), C3DVector(-0.15f, 0.1f, 0.1f));
    node.m_boxes.push_back({text, box});
    return node;
}

inline UIMeshDesc OneField(const std::string& text, float width = 8.0f, float height = 4.0f)
{
    UIMeshDesc desc;
    LookFromFront(desc);
    desc.m_nodes.push_back(FieldNode("FieldNode", text, FieldBox(width, height)));
    return desc;
}

inline std::vector<std::string> Lines(const C3DUITextField& field)
{
    std::vector<std::string> lines;
    for (int32_t i = 0; i < field.GetLineCount(); ++i)
        lines.push_back(field.GetLineText(i));
    return lines;
}

inline CInputEvent Key(int32_t virtualKey, char character = 0)
{
    CInputEvent event;
    event.m_code = 0;
    event.m_x = float(virtualKey);
    event.m_y = float(uint8_t(character));
    return event;
}

// A world drawing through the recording device, in a temporary folder that holds the test font.
class FieldWorldTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        ASSERT_TRUE(WriteTestFont(TEXT_FIELD_DEFAULT_FACE));
        ASSERT_TRUE(m_rasterizer.Init(nullptr, Video(false, 800, 600), false, true));
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        CWorldSeams& seams = GetWorldSeams();
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return 800; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return 600; };
        seams.fonts.CreateTextureFontCache = []() { return new CTextureFontCache(); };
        seams.fonts.DestroyTextureFontCache = [](CTextureFontCache* cache) { delete cache; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        m_trees.clear();
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_here.reset();
        RecordingTest::TearDown();
    }

    uitest::Tree& MakeTree(const UIMeshDesc& desc)
    {
        m_trees.push_back(std::make_unique<uitest::Tree>(desc));
        return *m_trees.back();
    }
    // The field of a one-field tree.
    C3DUITextField* Field(const std::string& text, float width = 8.0f, float height = 4.0f)
    {
        uitest::Tree& tree = MakeTree(OneField(text, width, height));
        return dynamic_cast<C3DUITextField*>(tree.m_root.FindElementDeep("Field"));
    }

    inline static CSceneDrawContext* s_context = nullptr;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameWorld> m_world;
    std::vector<std::unique_ptr<uitest::Tree>> m_trees;
};

// A world fed from SDL's queue as the game is: key messages run the keyboard hook as they are taken,
// mouse messages go to the mouse sampler, and the world ticks at 30 frames a second.
class InputWorldTest : public RecordingTest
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
    // A left click: the move and the press in one tick, the release in the next.
    void Click(uitest::Pixel at)
    {
        platform::sdl::PushMouseMotion(nullptr, at.x, at.y, 0, 0);
        platform::sdl::PushMouseButton(nullptr, 1, true, at.x, at.y);
        Tick();
        platform::sdl::PushMouseButton(nullptr, 1, false, at.x, at.y);
        Tick();
    }
    void PressAndRelease(int virtualKey)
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

} // namespace fieldtest
