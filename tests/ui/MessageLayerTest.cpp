// The on-screen message layer on an 800 x 600 back buffer of memory pixels with a font of 16-pixel
// lines: the three fields as laid out, messages appended, cleared and removed, the process-wide
// instance, the layer drawn only for visible text, and the session creating and drawing it.
#include "MemoryRasterizer.h"
#include "TestFont2D.h"
#include "app/GameWorld.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "render/SceneDrawContext.h"
#include "ui/MessageLayer.h"
#include "ui/UIManager2D.h"
#include "ui/UISeams.h"
#include "ui/UITextField2D.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace uitest;

namespace
{

// Points the world's seams at a memory back buffer and a test font, so that drawn text can be
// checked as lit pixels. SetUp installs the seams, StartWorld adds the world that the fields need,
// and Layer supplies the message layer. A drawing test then sends messages, lets Ticks pass the
// time, wipes the buffer with Clear, calls Draw and compares LitBounds. The seams are shared by
// the whole process, which is why they are reset both before and after each test.
class MessageLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CWorldSeams& seams = GetWorldSeams();
        // Starts from empty seams, so nothing that an earlier test installed is still called.
        seams = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{}; // another test may have registered the interface
        m_context.Attach(&m_rasterizer, nullptr);
        s_context = &m_context;
        s_font = &m_font;
        seams.scene.Create = [](CSettings*) { return s_context; };
        seams.scene.GetScreenWidth = [](CSceneDrawContext*) { return MemoryRasterizer::WIDTH; };
        seams.scene.GetScreenHeight = [](CSceneDrawContext*) { return MemoryRasterizer::HEIGHT; };
        // The memory rasterizer's pixel pointer is set only while the buffer is locked, so it
        // serves as the lock state.
        seams.scene.IsBackBufferLocked = [](CSceneDrawContext* context)
        { return context->GetDefaultRasterizer()->GetBackBufferInfo().m_bits != nullptr; };
        seams.scene.UnlockBackBuffer = [](CSceneDrawContext* context)
        { context->GetDefaultRasterizer()->UnlockBackBuffer(); };
        UseTestFont();
    }
    // The registry itself is not needed: the default font is the test's.
    static void UseTestFont()
    {
        CWorldSeams& seams = GetWorldSeams();
        // The address of an int stands for the registry, so nothing may read through it.
        // Destroying it does nothing because nothing was allocated.
        seams.fonts.CreateRegistry = []() { return reinterpret_cast<CFontRegistry*>(&s_registry); };
        seams.fonts.DestroyRegistry = [](CFontRegistry*) {};
        // Each lookup returns s_font as it is at that moment, so a test can set it to null to have
        // no default font.
        seams.fonts.GetFontDefaultCharset = [](CFontRegistry*, const char*, int32_t, int32_t, int32_t, int32_t,
                                               int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) -> CFont*
        { return s_font; };
    }
    // Called by the tests rather than by SetUp, so that a test can run without a world or change
    // the seams before Init uses them.
    void StartWorld()
    {
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        // The layer and the world go first, while the seams are still in place for their
        // destructors.
        m_layer.reset();
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        m_context.ReplaceRasterizer(nullptr);
    }
    // Made on first use. A new layer may claim the process-wide slot, so the test of that slot
    // creates its own layers instead.
    CMessageManager& Layer()
    {
        if (!m_layer)
            m_layer = std::make_unique<CMessageManager>();
        return *m_layer;
    }
    // Stops at the first null row and gives an empty list when the field is missing; a field that
    // exists but was cleared gives one empty row.
    std::vector<std::string> Rows(int32_t index)
    {
        std::vector<std::string> rows;
        CUITextField* field = Layer().GetField(index);
        for (int32_t i = 0; field && field->GetRow(i); ++i)
            rows.push_back(field->GetRow(i));
        return rows;
    }
    // The lit pixels' bounding box, or {-1...} when none.
    std::vector<int32_t> LitBounds()
    {
        // Rows are scanned from the top, so the first lit pixel fixes the top and the last one the
        // bottom, while left and right need a comparison for each lit pixel. All four bounds are
        // inclusive.
        std::vector<int32_t> box{-1, -1, -1, -1};
        for (int32_t y = 0; y < MemoryRasterizer::HEIGHT; ++y)
            for (int32_t x = 0; x < MemoryRasterizer::WIDTH; ++x)
                if (m_rasterizer.m_pixels[size_t(y) * MemoryRasterizer::WIDTH + size_t(x)] != 0)
                {
                    if (box[0] < 0 || x < box[0])
                        box[0] = x;
                    if (box[1] < 0)
                        box[1] = y;
                    box[2] = std::max(box[2], x);
                    box[3] = y;
                }
        return box;
    }
    void Clear() { std::fill(m_rasterizer.m_pixels.begin(), m_rasterizer.m_pixels.end(), 0u); }
    void Draw(CMessageManager& layer)
    {
        bool locked = false;
        layer.Render(&m_context, locked);
        // Render reports through the flag that the buffer is left locked, and unlocking is then up
        // to the caller. Without it the next lock would not be counted, as the rasterizer counts
        // only locks of an unlocked buffer.
        if (locked)
            m_rasterizer.UnlockBackBuffer();
    }
    void Ticks(CMessageManager& layer, int count, float seconds)
    {
        for (int i = 0; i < count; ++i)
            layer.Tick(seconds);
    }

    // Static, because the captureless seam lambdas have no other way to reach the fixture's
    // objects.
    inline static CSceneDrawContext* s_context = nullptr;
    inline static CFont* s_font = nullptr;
    inline static int s_registry = 0;
    // Declared before the context that is attached to it, so it is destroyed after the context.
    MemoryRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    TestFont2D m_font;
    std::unique_ptr<CGameWorld> m_world;
    std::unique_ptr<CMessageManager> m_layer;
};

TEST_F(MessageLayerTest, TheThreeFieldsAreLaidOutAsTabled)
{
    StartWorld();
    CMessageManager& layer = Layer();
    EXPECT_EQ(layer.GetField(0), nullptr) << "no fields before the first message";
    // Even an empty message makes all three fields.
    layer.SetMessage("", 0);
    ASSERT_EQ(layer.Get2DUIManager()->GetCount(), 3);
    const struct
    {
        CUIRect rect;
        int32_t maxRows;
        float rate, speed;
        bool smooth;
        int32_t alignment;
        float interval;
    } fields[] = {
        {{10, 430, 720, 494}, 4, 0.0f, 0.0f, false, 0, 2.0f},
        {{180, 170, 620, 360}, 100, -1.0f, 16.0f, true, 1, 0.0f},
        {{10, 10, 790, 58}, 8, 16.0f, 0.0f, false, 0, 0.0f},
    };
    for (int32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        CUITextField* field = layer.GetField(i);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->m_id, 666);
        EXPECT_EQ(field->m_font, &m_font);
        EXPECT_EQ(field->m_caretSprite, nullptr);
        EXPECT_FALSE(field->m_textCaret);
        EXPECT_EQ(std::vector<int32_t>({field->m_rect.left, field->m_rect.top, field->m_rect.right,
                                        field->m_rect.bottom}),
                  std::vector<int32_t>({fields[i].rect.left, fields[i].rect.top, fields[i].rect.right,
                                        fields[i].rect.bottom}));
        EXPECT_EQ(field->m_maxRows, fields[i].maxRows);
        EXPECT_FLOAT_EQ(field->m_revealRate, fields[i].rate);
        EXPECT_FLOAT_EQ(field->m_scrollSpeed, fields[i].speed);
        EXPECT_EQ(field->m_smoothScroll, fields[i].smooth);
        EXPECT_EQ(field->m_alignment, fields[i].alignment);
        EXPECT_FLOAT_EQ(field->m_autoNewlineInterval, fields[i].interval);
    }
    EXPECT_EQ(layer.GetField(3), nullptr);
    EXPECT_EQ(layer.GetField(-1), nullptr);
}

TEST_F(MessageLayerTest, WithoutAWorldOrAFontNoFieldsAreMade)
{
    Layer().SetMessage("hello\n", 0);
    EXPECT_EQ(Layer().Get2DUIManager()->GetCount(), 0) << "no world";
    // This time a world exists, but the font lookup returns null.
    s_font = nullptr;
    StartWorld();
    Layer().SetMessage("hello\n", 0);
    EXPECT_EQ(Layer().Get2DUIManager()->GetCount(), 0) << "no default font";
}

TEST_F(MessageLayerTest, MessagesAppendWithoutLineBreaksAndBadIndexesChangeNothing)
{
    StartWorld();
    CMessageManager& layer = Layer();
    layer.SetMessage("one", 0);
    layer.SetMessage(" two\n", 0);
    layer.SetMessage("three", 2);
    // The two messages share a row; the line break stays at its end and opens an empty row after
    // it.
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"one two\n", ""}));
    EXPECT_EQ(Rows(1), (std::vector<std::string>{""}));
    EXPECT_EQ(Rows(2), (std::vector<std::string>{"three"}));
    // Index 666 is the id that all three fields share, and it must not be taken as a field's
    // number.
    for (int32_t index : {3, -1, 666})
        layer.SetMessage("x", index);
    layer.SetMessage(nullptr, 0);
    layer.SetMessage("", 1);
    layer.ClearMessage(5);
    layer.ClearMessage(-3);
    EXPECT_EQ(Rows(0), (std::vector<std::string>{"one two\n", ""}));
    EXPECT_EQ(Rows(1), (std::vector<std::string>{""}));
    EXPECT_EQ(Rows(2), (std::vector<std::string>{"three"}));

    layer.ClearMessage(0);
    EXPECT_EQ(Rows(0), (std::vector<std::string>{""}));
    EXPECT_EQ(layer.GetField(0)->m_maxRows, 4) << "cleared to its own row limit";
    layer.ClearAllMessages();
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Rows(i), (std::vector<std::string>{""}));
        layer.SetMessage("new", i);
        EXPECT_EQ(Rows(i), (std::vector<std::string>{"new"})) << "in the first row";
    }

    // After the removal, a message for one field rebuilds all three.
    layer.RemoveAllFields();
    EXPECT_EQ(layer.Get2DUIManager()->GetCount(), 0);
    layer.SetMessage("again", 1);
    EXPECT_EQ(layer.Get2DUIManager()->GetCount(), 3);
    EXPECT_EQ(Rows(1), (std::vector<std::string>{"again"}));
}

TEST_F(MessageLayerTest, TheFirstInstanceIsTheProcessWideOneUntilItGoes)
{
    StartWorld();
    EXPECT_EQ(CMessageManager::GetRegistered(), nullptr);
    // Made with new because the world it is added to deletes it in a later Tick.
    auto* first = new CMessageManager();
    auto second = std::make_unique<CMessageManager>();
    EXPECT_EQ(CMessageManager::GetRegistered(), first);
    auto* other = new CUIActionLayer();
    m_world->AddLayer(first);
    m_world->AddLayer(other);
    m_world->RequestCloseAllLayers();
    EXPECT_FALSE(first->IsClosing()) << "the message layer is spared";
    EXPECT_TRUE(other->IsClosing());
    m_world->Tick(0.1f);
    ASSERT_EQ(m_world->GetLayers().size(), 1u);
    first->RequestDestroy();
    m_world->Tick(0.1f); // deletes it
    // The second layer is still alive but does not inherit the slot. A layer takes it only when
    // constructed while the slot is empty, as the third one does below.
    EXPECT_EQ(CMessageManager::GetRegistered(), nullptr);
    second.reset();
    CMessageManager third;
    EXPECT_EQ(CMessageManager::GetRegistered(), &third);
}

TEST_F(MessageLayerTest, OnlyVisibleCharactersGetTheLayerDrawnAndItsStripsLieAtTheirRectangles)
{
    StartWorld();
    CMessageManager& layer = Layer();
    layer.m_clearScreen = true;
    Draw(layer);
    EXPECT_EQ(m_rasterizer.m_locks, 0) << "no fields: nothing drawn";
    EXPECT_EQ(m_rasterizer.m_scenes, 0) << "not even the clear";
    layer.SetMessage("   \n\n \t\n", 0);
    layer.SetMessage("\n", 1);
    Draw(layer);
    EXPECT_EQ(m_rasterizer.m_locks, 0) << "blank fields draw nothing";
    EXPECT_EQ(m_rasterizer.m_scenes, 0);
    layer.m_clearScreen = false;

    const struct
    {
        int32_t field;
        const char* text;
        float seconds;
        std::vector<int32_t> bounds;
    } cases[] = {
        {0, "ab\ncd", 1.0f, {10, 430, 25, 461}},
        {1, "abcd", 0.0f, {400 - 16, 170, 400 + 15, 185}}, // centred, before it scrolls
        {2, "ab\ncd\nef\ngh", 1.0f, {10, 10, 25, 57}},  // typed out, the view on the last three rows
    };
    // A glyph takes 8 x 16 pixels here. Two lines of two characters from (10, 430) fill columns 10
    // to 25 and rows 430 to 461. The top strip is 48 pixels high, so three of its four lines show,
    // in rows 10 to 57.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        layer.ClearAllMessages();
        layer.SetMessage(c.text, c.field);
        // Ticks of zero length pass the wait without moving time on, so nothing is typed or
        // scrolled yet.
        Ticks(layer, 3, 0.0f); // the start-up wait
        layer.Tick(c.seconds);
        Clear();
        // Counted from here, one draw must lock the buffer exactly once, which relies on Draw
        // having unlocked it the time before.
        const int32_t locks = m_rasterizer.m_locks;
        Draw(layer);
        EXPECT_EQ(m_rasterizer.m_locks, locks + 1);
        EXPECT_EQ(LitBounds(), c.bounds);
    }
}

TEST_F(MessageLayerTest, TheTopStripTypesSixteenCharactersASecondUnderAnyTickLengths)
{
    StartWorld();
    // Each list adds up to half a second in powers of two, which floats sum exactly, so 16 x 0.5 =
    // 8 characters are due whatever the tick length.
    const std::vector<std::vector<float>> ticks = {{0.5f}, {0.25f, 0.25f}, {0.125f, 0.125f, 0.125f, 0.125f},
                                                   {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.0625f,
                                                    0.0625f, 0.0625f}};
    for (const auto& lengths : ticks)
    {
        SCOPED_TRACE(lengths.size());
        // A new layer for each list starts with nothing typed and with its own start-up wait.
        CMessageManager layer;
        Ticks(layer, 2, 0.0f);
        layer.SetMessage("abcdefghijklmnop", 2);
        Clear();
        Draw(layer);
        EXPECT_EQ(LitBounds()[0], -1) << "nothing typed yet";
        for (float seconds : lengths)
            layer.Tick(seconds);
        Clear();
        Draw(layer);
        EXPECT_EQ(LitBounds(), (std::vector<int32_t>{10, 10, 10 + 8 * GLYPH_WIDTH - 1, 25}));
    }
}

TEST_F(MessageLayerTest, TheBottomStripEmptiesItselfAndTheCentreBoxScrollsAway)
{
    StartWorld();
    CMessageManager& layer = Layer();
    Ticks(layer, 2, 0.0f);
    layer.SetMessage("bye", 0);
    // The strip holds 4 rows and starts a new line every 2 s, so the text is pushed out after
    // about 8 s: at 7.9 s it still shows, at 8.2 s it is gone.
    Ticks(layer, 79, 0.1f);
    EXPECT_TRUE(layer.HasVisibleText());
    Ticks(layer, 3, 0.1f);
    EXPECT_FALSE(layer.HasVisibleText()) << "about eight seconds after the last message";

    // The centre box's view is not moved back by new text: a row appended above the view stays unseen.
    layer.SetMessage("one", 1);
    // At 16 pixels a second, 3 s would scroll by 48, but the view stops after one row's height.
    Ticks(layer, 30, 0.1f);
    CUITextField* centre = layer.GetField(1);
    EXPECT_FLOAT_EQ(centre->m_scroll, 16.0f) << "past its only row";
    layer.SetMessage(" two", 1);
    Clear();
    Draw(layer);
    EXPECT_EQ(LitBounds()[0], -1);
    // Clearing brings the view back to the top, so the new text is seen: three glyphs, 24 pixels
    // centred on column 400.
    layer.ClearMessage(1);
    layer.SetMessage("two", 1);
    Clear();
    Draw(layer);
    EXPECT_EQ(LitBounds(), (std::vector<int32_t>{400 - 12, 170, 400 + 11, 185}));
}

TEST_F(MessageLayerTest, TheSessionCreatesTheLayerAndTheWorldDrawsIt)
{
    // The seams must be registered before the world starts, because its session creates the layer
    // during the start.
    RegisterSessionSeams();
    RegisterUserInterface();
    UseTestFont(); // the interface's registration installs the real fonts
    StartWorld();
    CMessageManager* layer = CMessageManager::GetRegistered();
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(m_world->GetSession(), nullptr);
    EXPECT_EQ(m_world->GetSession()->GetMessageLayer(), layer);
    GetSessionSeams().messages.SetMessage(layer, "hi", 0);
    // These ticks get past the start-up wait, so the message is ready to be drawn.
    for (int i = 0; i < 3; ++i)
        m_world->Tick(0.1f);
    m_world->Render(&m_context, 0.1f);
    EXPECT_EQ(LitBounds(), (std::vector<int32_t>{10, 430, 25, 445}));
    EXPECT_EQ(m_rasterizer.m_unlocks, m_rasterizer.m_locks) << "the world unlocked after the messages";

    // A new session clears the registered layer and keeps it.
    layer->SetMessage("more", 2);
    m_world->StartSession(1);
    EXPECT_NE(CMessageManager::GetRegistered(), nullptr);
}

} // namespace
