// The interface meshes on screen: the application runs in-process on the sample data through the
// screen driver; each mesh shows its elements in their own colours where the interface camera
// projects them, a click through SDL's queue takes a button through over, pressed and selected, the
// value frames show their amounts, a button sound file's cue plays and ends on the ticks' clock, a
// scroll bar's knob follows a drag and typed keys reach an editable field.
// Each frame checked is kept as a PNG beside the test program.
#include "SampleDataTestSupport.h"

#include "SampleCaptions.h"
#include "SampleData.h"
#include "SampleScreenLayout.h"
#include "core/Camera.h"
#include "mesh/MeshInstance.h"
#include "support/Pixels.h"
#include "support/ScreenDriver.h"
#include "platform/dsound/RecordingBackend.h"
#include "ui/UIButton.h"
#include "ui/UIElement.h"
#include "ui/UIManager.h"
#include "ui/UIMeshCarrier.h"
#include "ui/UINode.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int32_t WIDTH = 400;
constexpr int32_t HEIGHT = 300;

struct ScreenColours
{
    std::string m_path;
    // Elements that nothing covers: buttons and nodes of the screen.
    std::vector<std::string> m_ids;
};

const std::vector<ScreenColours>& Screens()
{
    static const std::vector<ScreenColours> screens = {
        {"DATA/UI/Shell/MainScreen/MainScreen.mesh",
         {"BUT_SINGLEPLAYER", "BUT_TWOPLAYERS", "BUT_MINIGAMES", "BUT_OPTIONS", "BUT_CREDITS", "BUT_EXIT"}},
        {"DATA/UI/Shell/GameModes/GameModes_singleplayers.mesh", {"BUT_TVGAME", "BUT_CHALLENGE", "BUT_HIGHSCORES", "BUT_BACK"}},
        {"DATA/UI/Shell/GameModes/GameModes_twoplayers.mesh", {"BUT_CUSTOMIZEDGAMES", "BUT_HOTSEAT", "BUT_HEADTOHEAD", "BUT_BACK"}},
        {"DATA/UI/Shell/GameModes/GameModes_Customizedgames.mesh",
         {"BUT_CUSTOMPRIZES", "BUT_QUANTITYPRIZE", "BUT_DURATIONPRIZE", "BUT_BACK"}},
        {"data/ui/shell/GameModes/GameModes_Minigames.mesh",
         {"BUT_CaseCollector", "BUT_10CaseMonty", "BUT_Memory", "BUT_HighScores", "BUT_Back"}},
        {"DATA/UI/Shell/customprizes/customprizes.mesh", {"BUT_ACCEPT", "BUT_BACK", "but_CreateSet", "BUT_ARROW_L"}},
        {"DATA/UI/Shell/Portraits/Portraits.mesh",
         {"BUT_ACCEPT", "BUT_ASSIGN", "BUT_LEFT", "BUT_RIGHT", "BUT_MALE", "BUT_FEMALE", "BUT_NEUTRAL", "BUT_PASSIVE"}},
        {"DATA/UI/Shell/Options/Options.mesh", {"UPDATE", "ACCEPT", "CheckBox"}},
        {"DATA/UI/Shell/Credits/Credits.mesh", {"but_mainmenu"}},
        {"DATA/UI/ingame/Briefcase_select/Briefcase_select.mesh", {"BUT_Briefcase01", "BUT_Briefcase13", "BUT_Briefcase26", "YourCase"}},
        // The offer bar lies under the offer field, which the board finds first by its ID; the value
        // frames show their amounts (checked below).
        {"DATA/UI/ingame/dealboard/dealboard.mesh", {"textfield_offer", "BUT_HELPER02", "values_main"}},
        {"DATA/UI/ingame/previousoffers/previousoffers.mesh", {"offer01", "offer010"}},
        {"DATA/UI/ingame/previousoffers/previousoffers_CustomPrizes.mesh", {"offer05"}},
        {"DATA/UI/popup/dealboard_helpers/dealboard_helpers.mesh", {"BUT_CLOSE", "portrait"}},
        {"DATA/UI/POPUP/AREYOUSURE/AreYouSure.mesh", {"BUT_YES", "BUT_NO"}},
        {"DATA/UI/POPUP/BANKEROFFER_POPUP/BankerOffer_Popup.mesh", {"BUT_ACCEPT", "BUT_arrow_L", "BUT_arrow_r"}},
        {"DATA/UI/POPUP/INITIALS_POPUP/INITIALS_POPUP.MESH", {"but_close"}},
        {"DATA/UI/POPUP/MESSAGE_POPUP_LARGE/Message_Popup_Large.mesh", {"BUT_CLOSE", "BUT_START"}},
        {"DATA/UI/POPUP/MESSAGE_POPUP/Message_Popup.mesh", {"BUT_CLOSE", "BUT_START"}},
        {"DATA/UI/POPUP/MESSAGE_POPUP_TITLE/Message_Popup_Title.mesh", {"BUT_START"}},
        {"DATA/UI/POPUP/PLAYERTURN_POPUP/PlayerTurn_Popup.mesh", {"BUT_CLOSE", "node_player", "node_Banker"}},
        {"DATA/UI/Shell/Results/Results.mesh", {"BUT_MAINMENU", "BUT_NEXTGAME"}},
        {"DATA/UI/Shell/results_headtohead/results_headtohead.mesh", {"But_startnextround", "But_Quit"}},
        {"DATA/UI/Shell/Results_singlegame/Results_singlegame.mesh", {"BUT_ACCEPT"}},
        {"DATA/UI/minigames/results_popup/Results_Popup.MESH", {"BUT_CLOSE", "BUT_LEFT", "BUT_RIGHT"}},
        {"data/ui/MiniGames/5CaseMonty/5CaseMonty.mesh", {"But_01", "But_05", "BUT_Retry"}},
        {"data/ui/MiniGames/Memory/Memory_16Cases.mesh", {"But_Briefcase_01", "But_Briefcase_16", "BUT_Play"}},
        {"data/ui/MiniGames/Memory/Memory_28Cases.mesh", {"But_Briefcase_01", "But_Briefcase_28"}},
        {"data/ui/MiniGames/Memory/Memory_42Cases.mesh", {"But_Briefcase_01", "But_Briefcase_42"}},
        {"data/ui/MiniGames/Memory/Memory_52Cases.mesh", {"But_Briefcase_01", "But_Briefcase_52", "BUT_Exit"}},
        {"data/ui/MiniGames/Puzzle/Puzzle.mesh", {"But_Start", "Quit"}},
    };
    return screens;
}

// Window pixels per interface unit: the 40-unit screen fills the 400-pixel window.
constexpr float PIXELS_PER_UNIT = float(WIDTH) / SAMPLE_SCREEN_WIDTH;

struct Rect
{
    int32_t x0, y0, x1, y1;
    int32_t Area() const { return (x1 - x0) * (y1 - y0); }
};

// The row's face in the window, less a margin of the given fraction on each side.
Rect RowRect(const SampleLayoutRow& row, float margin)
{
    const float mx = row.m_width * margin, my = row.m_height * margin;
    return {int32_t((row.m_x + mx) * PIXELS_PER_UNIT + 0.5f), int32_t((row.m_y + my) * PIXELS_PER_UNIT + 0.5f),
            int32_t((row.m_x + row.m_width - mx) * PIXELS_PER_UNIT + 0.5f),
            int32_t((row.m_y + row.m_height - my) * PIXELS_PER_UNIT + 0.5f)};
}

// The most frequent colour of the rectangle, its channels rounded to 8.
uint32_t DominantColor(const std::vector<uint32_t>& pixels, uint32_t width, const Rect& rect)
{
    std::map<uint32_t, int32_t> counts;
    for (int32_t y = rect.y0; y < rect.y1; ++y)
        for (int32_t x = rect.x0; x < rect.x1; ++x)
            ++counts[pixels[size_t(y) * width + size_t(x)] & 0xF8F8F8u];
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? 0 : (most->first | 0xFF040404u);
}

// Pixels of the rectangle that differ from the colour by more than the limit.
int32_t CountDiffering(const std::vector<uint32_t>& pixels, uint32_t width, const Rect& rect, uint32_t color, int limit)
{
    int32_t count = 0;
    for (int32_t y = rect.y0; y < rect.y1; ++y)
        for (int32_t x = rect.x0; x < rect.x1; ++x)
            count += test::ColorDifference(pixels[size_t(y) * width + size_t(x)], color) > limit;
    return count;
}

const SampleLayoutRow* FindRow(const std::string& meshPath, const std::string& id)
{
    static const std::vector<SampleScreenLayout> layouts = GetSampleScreenLayouts();
    for (const SampleScreenLayout& layout : layouts)
        if (layout.m_path == meshPath)
            for (const SampleLayoutRow& row : layout.m_rows)
                if (row.m_id == id)
                    return &row;
    return nullptr;
}

std::string ArtefactName(const std::string& meshPath)
{
    std::string name = std::filesystem::path(meshPath).stem().string();
    return "screen_" + name + ".png";
}

class GLSampleScreensTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_artefacts = std::filesystem::current_path().string() + "/screen_artefacts";
        std::filesystem::create_directories(s_artefacts);
        s_driver = std::make_unique<test::ScreenDriver>();
        if (!s_driver->Start(test::SampleDataFolder(), Screens().front().m_path, WIDTH, HEIGHT))
            s_driver.reset();
    }
    static void TearDownTestSuite() { s_driver.reset(); }

    // Shows the mesh on the first screen in place of the one before and runs two frames.
    bool Show(const std::string& path)
    {
        C3DUIManager* manager = s_driver->GetManager();
        if (!manager || manager->Load(path.c_str(), true) != 0)
            return false;
        s_driver->Step(2);
        return s_driver->GetManager() != nullptr;
    }

    inline static std::unique_ptr<test::ScreenDriver> s_driver;
    inline static std::string s_artefacts;
};

TEST_F(GLSampleScreensTest, EveryMeshShowsItsElementsInTheirColours)
{
    ASSERT_NE(s_driver, nullptr);
    for (const ScreenColours& screen : Screens())
    {
        SCOPED_TRACE(screen.m_path);
        ASSERT_TRUE(Show(screen.m_path));
        EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/" + ArtefactName(screen.m_path)));
        for (const std::string& id : screen.m_ids)
        {
            SCOPED_TRACE(id);
            C3DUIElement* element = s_driver->Find(id.c_str());
            ASSERT_NE(element, nullptr);
            int32_t x = 0, y = 0;
            ASSERT_TRUE(s_driver->ScreenPoint(element, x, y));
            uint32_t seen = s_driver->PixelAt(x, y);
            // The deal board's value displays select from one shared value texture, whose material
            // carries the texture's colour.
            uint32_t expected = GetSampleElementColor(id == "values_main" ? "multitexture_values" : id);
            // A captioned element has its words in the middle: its face's colour is the one most of
            // it shows.
            SampleCaption caption;
            if (FindSampleCaption(screen.m_path, id, caption))
            {
                std::vector<uint32_t> pixels;
                uint32_t width = 0, height = 0;
                ASSERT_TRUE(s_driver->Capture(pixels, width, height));
                const SampleLayoutRow* row = FindRow(screen.m_path, id);
                ASSERT_NE(row, nullptr);
                seen = DominantColor(pixels, width, RowRect(*row, 0.1f));
                if (caption.m_style == SampleCaptionStyle::Case)
                    expected = SAMPLE_CASE_COLOR;
            }
            EXPECT_LT(test::ColorDifference(seen, expected), 24)
                << std::hex << seen << " at " << std::dec << x << ", " << y << " for " << std::hex << expected;
        }
    }
}

// Groups, places and cameras only hold and move what hangs in them: none shows a speck of its own
// colour where it lies, as the outermost group did in the middle of the screen.
TEST_F(GLSampleScreensTest, NoGroupPlaceOrCameraShowsOnScreen)
{
    ASSERT_NE(s_driver, nullptr);
    int32_t tested = 0;
    for (const SampleScreenLayout& layout : GetSampleScreenLayouts())
    {
        SCOPED_TRACE(layout.m_path);
        ASSERT_TRUE(Show(layout.m_path));
        C3DUIManager* manager = s_driver->GetManager();
        ASSERT_EQ(manager->GetCarrierCount(), 1);
        CMeshInstance* root = manager->GetCarrier(0)->GetRootNode();
        ASSERT_NE(root, nullptr);
        CCamera* camera = manager->GetCamera();
        ASSERT_NE(camera, nullptr);
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(s_driver->Capture(pixels, width, height));
        for (const SampleLayoutRow& row : layout.m_rows)
        {
            if (row.m_kind != SampleElementKind::Group && row.m_kind != SampleElementKind::Place &&
                row.m_kind != SampleElementKind::Camera)
                continue;
            SCOPED_TRACE(row.m_id);
            const std::string name = row.m_nodeName.empty() ? row.m_id : row.m_nodeName;
            CMeshInstance* node = root->FindInstance(name.c_str(), false);
            ASSERT_NE(node, nullptr);
            const C3DVector at = camera->ProjectToScreen(node->GetWorldXForm().m_position, float(width), float(height));
            const uint32_t own = GetSampleElementColor(row.m_id);
            int32_t specks = 0;
            for (int32_t y = int32_t(std::lround(at.y)) - 1; y <= int32_t(std::lround(at.y)) + 1; ++y)
                for (int32_t x = int32_t(std::lround(at.x)) - 1; x <= int32_t(std::lround(at.x)) + 1; ++x)
                    if (x >= 0 && y >= 0 && x < int32_t(width) && y < int32_t(height))
                        specks += test::ColorDifference(pixels[size_t(y) * width + size_t(x)], own) < 12;
            EXPECT_EQ(specks, 0) << "its colour " << std::hex << own << " at " << std::dec << at.x << ", " << at.y;
            ++tested;
        }
    }
    EXPECT_GT(tested, 40);
}

// Every button of every interface mesh: its words are on its face (the face is not one colour and
// it is the button's normal look drawn alone, words where the look has them and the plain colour
// around them), and its over, pressed and disabled looks each change what the face shows.
TEST_F(GLSampleScreensTest, EveryButtonShowsItsCaptionInEveryLook)
{
    ASSERT_NE(s_driver, nullptr);
    int32_t tested = 0;
    for (const SampleScreenLayout& layout : GetSampleScreenLayouts())
    {
        SCOPED_TRACE(layout.m_path);
        ASSERT_TRUE(Show(layout.m_path));
        ASSERT_TRUE(s_driver->MoveTo(0, 0));
        std::map<std::string, const SampleLayoutRow*> rows;
        for (const SampleLayoutRow& row : layout.m_rows)
            rows[row.m_id] = &row;
        auto depth = [&](const SampleLayoutRow& row) {
            int32_t d = 0;
            for (std::string parent = row.m_parent; rows.count(parent) && d < 32; ++d)
                parent = rows[parent]->m_parent;
            return d;
        };
        struct Tested
        {
            const SampleLayoutRow* m_row;
            C3DUIButton* m_button;
            SampleCaption m_caption;
        };
        std::vector<Tested> buttons;
        for (const SampleLayoutRow& row : layout.m_rows)
        {
            if (row.m_kind != SampleElementKind::Button)
                continue;
            SCOPED_TRACE(row.m_id);
            // The puzzle's tiles show the pieces of the picture the game chooses, all in one place
            // until the game lays them out.
            if (!row.m_multiTextures.empty())
            {
                EXPECT_NE(layout.m_path.find("Puzzle"), std::string::npos) << "only the puzzle's tiles show pictures";
                continue;
            }
            Tested entry{&row, dynamic_cast<C3DUIButton*>(s_driver->Find(row.m_id.c_str())), {}};
            ASSERT_TRUE(FindSampleCaption(layout.m_path, row.m_id, entry.m_caption)) << "a button without a caption";
            ASSERT_NE(entry.m_button, nullptr);
            buttons.push_back(entry);
            // Every panel of the screen shows at once here: whatever else lies over the button at its
            // depth or nearer (another mode's panel, a notice) is hidden first, as the game hides it:
            // the panel's group where it hangs in one the button does not.
            auto ancestorOfButton = [&](const std::string& id) {
                for (std::string parent = row.m_parent; !parent.empty() && rows.count(parent); parent = rows[parent]->m_parent)
                    if (parent == id)
                        return true;
                return false;
            };
            const Rect whole = RowRect(row, 0.0f);
            for (const SampleLayoutRow& other : layout.m_rows)
            {
                if (&other == &row || other.m_kind == SampleElementKind::Group || other.m_kind == SampleElementKind::Place ||
                    other.m_kind == SampleElementKind::Camera || other.m_kind == SampleElementKind::Button ||
                    other.m_kind == SampleElementKind::Hit ||
                    depth(other) < depth(row))
                    continue;
                const Rect o = RowRect(other, 0.0f);
                if (!(o.x0 < whole.x1 && whole.x0 < o.x1 && o.y0 < whole.y1 && whole.y0 < o.y1))
                    continue;
                std::string hide = other.m_id;
                for (std::string parent = other.m_parent; !parent.empty() && rows.count(parent) && !ancestorOfButton(parent);
                     parent = rows[parent]->m_parent)
                    hide = parent;
                // A place that only positions its element is no element itself: the element is hidden.
                C3DUIElement* cover = s_driver->Find(hide.c_str());
                if (!cover)
                    cover = s_driver->Find(other.m_id.c_str());
                if (cover)
                    cover->SetState(UI_STATE_HIDDEN);
            }
        }

        // Each look on every button at once.
        std::vector<uint32_t> looks[SAMPLE_LOOK_COUNT];
        uint32_t width = 0, height = 0;
        const int32_t states[SAMPLE_LOOK_COUNT] = {UI_STATE_NORMAL, UI_STATE_OVER, UI_STATE_SELECTED, UI_STATE_DISABLED};
        for (int32_t look = 0; look < SAMPLE_LOOK_COUNT; ++look)
        {
            for (const Tested& entry : buttons)
                entry.m_button->SetState(states[look]);
            s_driver->Step(1, 400);
            ASSERT_TRUE(s_driver->Capture(looks[look], width, height));
            if (look == SAMPLE_LOOK_NORMAL || look == SAMPLE_LOOK_OVER)
            {
                EXPECT_TRUE(s_driver->SavePng(s_artefacts + (look == SAMPLE_LOOK_OVER ? "/over_" : "/captions_") +
                                              ArtefactName(layout.m_path)));
            }
        }
        CCamera* camera = s_driver->GetManager()->GetCamera();
        ASSERT_NE(camera, nullptr);
        const std::vector<uint32_t>& normal = looks[SAMPLE_LOOK_NORMAL];
        for (const Tested& entry : buttons)
        {
            const SampleLayoutRow& row = *entry.m_row;
            SCOPED_TRACE(row.m_id);
            ++tested;
            // The face where the camera shows it, in its normal pose: the button's own box, not the
            // box its clicks are tested against, which may reach beyond it.
            CMeshInstance* node = entry.m_button->GetNode();
            ASSERT_NE(node, nullptr);
            const CBox box = node->GetExactWorldBounds(false);
            const C3DVector topLeft = camera->ProjectToScreen(C3DVector(box.m_max.x, box.m_min.y, box.m_max.z), float(width), float(height));
            const C3DVector bottomRight = camera->ProjectToScreen(C3DVector(box.m_max.x, box.m_max.y, box.m_min.z), float(width), float(height));
            const float left = topLeft.x, top = topLeft.y, right = bottomRight.x, bottom = bottomRight.y;
            ASSERT_GT(right - left, 4.0f);
            ASSERT_GT(bottom - top, 4.0f);
            const float insetX = (right - left) * 0.08f, insetY = (bottom - top) * 0.08f;
            const Rect rect{std::max(0, int32_t(left + insetX)), std::max(0, int32_t(top + insetY)),
                            std::min(int32_t(width), int32_t(right - insetX)), std::min(int32_t(height), int32_t(bottom - insetY))};
            ASSERT_GT(rect.Area(), 0);

            const uint32_t face = DominantColor(normal, width, rect);
            EXPECT_GT(CountDiffering(normal, width, rect, face, 64), rect.Area() / 50) << "the face shows one colour, no words";
            for (int32_t look = 1; look < SAMPLE_LOOK_COUNT; ++look)
            {
                int32_t changed = 0;
                for (int32_t y = rect.y0; y < rect.y1; ++y)
                    for (int32_t x = rect.x0; x < rect.x1; ++x)
                        changed += test::ColorDifference(normal[size_t(y) * width + size_t(x)],
                                                         looks[look][size_t(y) * width + size_t(x)]) > 40;
                EXPECT_GT(changed, rect.Area() / 5) << "look " << look << " is hardly different from the normal one";
            }

            int32_t lookWidth = 0, lookHeight = 0;
            const std::vector<uint32_t> expected = DrawSampleLook(entry.m_caption, SAMPLE_LOOK_NORMAL, GetSampleElementColor(row.m_id),
                                                                  row.m_width, row.m_height, lookWidth, lookHeight);
            const uint32_t plain = DominantColor(expected, uint32_t(lookWidth), Rect{0, 0, lookWidth, lookHeight});
            int32_t words = 0, wordsSeen = 0, rest = 0, restSeen = 0;
            for (int32_t y = rect.y0; y < rect.y1; ++y)
                for (int32_t x = rect.x0; x < rect.x1; ++x)
                {
                    // The look's texels under the pixel, averaged, and the largest difference from the
                    // plain colour a texel near it has (filtering reaches that far).
                    const float u0 = (float(x) - left) / (right - left) * float(lookWidth);
                    const float u1 = (float(x + 1) - left) / (right - left) * float(lookWidth);
                    const float v0 = (float(y) - top) / (bottom - top) * float(lookHeight);
                    const float v1 = (float(y + 1) - top) / (bottom - top) * float(lookHeight);
                    int32_t sum[3] = {}, n = 0, nearby = 0;
                    for (int32_t v = std::max(0, int32_t(v0) - 2); v < std::min(lookHeight, int32_t(std::ceil(v1)) + 2); ++v)
                        for (int32_t u = std::max(0, int32_t(u0) - 2); u < std::min(lookWidth, int32_t(std::ceil(u1)) + 2); ++u)
                        {
                            const uint32_t texel = expected[size_t(v) * size_t(lookWidth) + size_t(u)];
                            nearby = std::max(nearby, test::ColorDifference(texel, plain));
                            if (v < int32_t(v0) || v >= int32_t(std::ceil(v1)) || u < int32_t(u0) || u >= int32_t(std::ceil(u1)))
                                continue;
                            for (int32_t c = 0; c < 3; ++c)
                                sum[c] += test::Channel(texel, 8 * c);
                            ++n;
                        }
                    if (n == 0)
                        continue;
                    const uint32_t texel = uint32_t(sum[0] / n) | uint32_t(sum[1] / n) << 8 | uint32_t(sum[2] / n) << 16;
                    const uint32_t seen = normal[size_t(y) * width + size_t(x)];
                    if (test::ColorDifference(texel, plain) > 64)
                    {
                        ++words;
                        wordsSeen += test::ColorDifference(seen, plain) > 24;
                    }
                    else if (nearby < 8)
                    {
                        ++rest;
                        restSeen += test::ColorDifference(seen, plain) < 32;
                    }
                }
            EXPECT_GT(words, 0) << "the look has no words";
            EXPECT_GE(wordsSeen * 10, words * 6) << "the words of the look are not where it has them";
            EXPECT_GE(restSeen * 10, rest * 9) << "the face is not the look's plain colour around the words";
        }
    }
    EXPECT_GT(tested, 150);
}

TEST_F(GLSampleScreensTest, AClickTakesAButtonThroughOverPressedAndSelected)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/Shell/MainScreen/MainScreen.mesh"));
    C3DUIElement* button = s_driver->Find("BUT_OPTIONS");
    ASSERT_NE(button, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(button, x, y));
    // Away from every button first.
    ASSERT_TRUE(s_driver->MoveTo(2, 2));
    s_driver->Step();
    EXPECT_EQ(button->GetState(), UI_STATE_NORMAL);
    ASSERT_TRUE(s_driver->MoveTo(x, y));
    s_driver->Step();
    EXPECT_EQ(button->GetState(), UI_STATE_OVER);
    ASSERT_TRUE(s_driver->Press());
    s_driver->Step();
    EXPECT_EQ(button->GetState(), UI_STATE_PRESSED);
    ASSERT_TRUE(s_driver->Release());
    s_driver->Step();
    EXPECT_EQ(button->GetState(), UI_STATE_SELECTED_OVER);
    EXPECT_EQ(s_driver->GetManager()->FindElement("ButG_Main") != nullptr, true);
    std::vector<std::string> selected;
    s_driver->GetManager()->GetSelectedIDs(selected);
    EXPECT_NE(std::find(selected.begin(), selected.end(), "BUT_OPTIONS"), selected.end());
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/clicked_BUT_OPTIONS.png"));
}

TEST_F(GLSampleScreensTest, TheValueFramesShowTheirAmounts)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/ingame/dealboard/dealboard.mesh"));
    auto* node = dynamic_cast<CUINode*>(s_driver->Find("values_main"));
    ASSERT_NE(node, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(node, x, y));
    // Text pixels over the node's face (80 x 30 pixels in this window), in the colour the frame
    // writes in.
    auto textPixels = [&](const char* value) {
        node->SetMultitextureForNode("multitexture_values", value);
        const uint32_t ink = GetSampleTextColor(GetSampleElementColor("value" + std::string(value)));
        s_driver->Step();
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        EXPECT_TRUE(s_driver->Capture(pixels, width, height));
        int32_t count = 0;
        for (int32_t dy = -12; dy <= 12; ++dy)
            for (int32_t dx = -38; dx <= 38; ++dx)
            {
                const int32_t px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && uint32_t(px) < width && uint32_t(py) < height)
                    count += (pixels[size_t(py) * width + size_t(px)] & 0xFFFFFFu) == (ink & 0xFFFFFFu);
            }
        return count;
    };
    const int32_t million = textPixels("1000000");
    const int32_t hundredThousand = textPixels("100000");
    const int32_t one = textPixels("1");
    const int32_t cent = textPixels("01");
    EXPECT_GT(one, 0);
    EXPECT_GT(cent, 0);
    EXPECT_GT(million, 2 * one) << "$1,000,000 is written with more strokes than $1";
    // A zero and a comma more than "$100,000": the longest amount is written whole, not cut short.
    EXPECT_GT(million, hundredThousand) << "$1,000,000 is written whole";
    EXPECT_EQ(textPixels("CaseGray"), 0);
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/value_CaseGray.png"));
}

// Text pixels: white words brighter in every channel than any element's own colour (at most 239),
// black ones darker than any (at least 48) and than the backdrop, so that strokes thinned by the
// small window still count.
bool IsInk(uint32_t pixel, uint32_t ink)
{
    return test::ColorDifference(pixel, ink) <= ((ink & 0xFFFFFFu) == 0xFFFFFFu ? 10 : 20);
}

// The words' colour on a frame of the value board or the case selection.
uint32_t InkOf(const std::string& frame)
{
    return GetSampleTextColor(GetSampleElementColor(frame));
}

// The text pixels in a box of the frame.
struct WhiteArea
{
    int32_t m_count = 0;
    int32_t m_left = 1 << 30, m_top = 1 << 30, m_right = -1, m_bottom = -1;
    // White pixels per row, from the box's top.
    std::vector<int32_t> m_rows;
};

WhiteArea FindWhite(const test::ScreenDriver& driver, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    uint32_t ink = 0xFFFFFFFFu)
{
    WhiteArea area;
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(driver.Capture(pixels, width, height));
    area.m_rows.assign(size_t(std::max(0, y1 - y0 + 1)), 0);
    for (int32_t y = std::max(0, y0); y <= y1 && uint32_t(y) < height; ++y)
        for (int32_t x = std::max(0, x0); x <= x1 && uint32_t(x) < width; ++x)
            if (IsInk(pixels[size_t(y) * width + size_t(x)], ink))
            {
                ++area.m_count;
                ++area.m_rows[size_t(y - y0)];
                area.m_left = std::min(area.m_left, x);
                area.m_right = std::max(area.m_right, x);
                area.m_top = std::min(area.m_top, y);
                area.m_bottom = std::max(area.m_bottom, y);
            }
    return area;
}

// The white pixels of the rows between two fractions of the text's own height.
int32_t WhiteInBand(const WhiteArea& area, int32_t y0, float from, float to)
{
    const float height = float(area.m_bottom - area.m_top + 1);
    int32_t count = 0;
    for (int32_t y = area.m_top; y <= area.m_bottom; ++y)
    {
        const float along = (float(y - area.m_top) + 0.5f) / height;
        if (along >= from && along < to)
            count += area.m_rows[size_t(y - y0)];
    }
    return count;
}

TEST_F(GLSampleScreensTest, AnAmountLabelReadsUprightWithItsGlyphsInShape)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/ingame/dealboard/dealboard.mesh"));
    auto* node = dynamic_cast<CUINode*>(s_driver->Find("values_main"));
    ASSERT_NE(node, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(node, x, y));
    // "$1": the 1's top row is one stroke wide, its foot three, and the dollar's top and bottom rows
    // two each; upright, the text's last fifth holds more white than its first.
    node->SetMultitextureForNode("multitexture_values", "1");
    s_driver->Step();
    const WhiteArea text = FindWhite(*s_driver, x - 40, y - 15, x + 40, y + 15, InkOf("value1"));
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/value_1_upright.png"));
    ASSERT_GT(text.m_count, 0);
    const int32_t top = WhiteInBand(text, y - 15, 0.0f, 0.2f);
    const int32_t bottom = WhiteInBand(text, y - 15, 0.8f, 1.01f);
    EXPECT_GT(bottom, top) << "the glyph rows read top to bottom";
    // Two 3 x 5 glyphs a column apart: about as tall as seven columns are wide, not a flat strip.
    const float height = float(text.m_bottom - text.m_top + 1), width = float(text.m_right - text.m_left + 1);
    EXPECT_GT(height, 0.5f * width) << width << " x " << height;
    EXPECT_LT(height, 1.2f * width) << width << " x " << height;
}

TEST_F(GLSampleScreensTest, TheValueBoardShowsEachAmountAndDimsAGoneOne)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/ingame/dealboard/dealboard.mesh"));
    struct Frame
    {
        const char* m_node;
        const char* m_text;
    };
    // A short and a long amount on each side of the board.
    const Frame frames[] = {{"01", "$.01"}, {"300", "$300"}, {"300000", "$300,000"}, {"1000000", "$1,000,000"}};
    for (const Frame& frame : frames)
    {
        SCOPED_TRACE(frame.m_node);
        auto* node = dynamic_cast<CUINode*>(s_driver->Find(frame.m_node));
        ASSERT_NE(node, nullptr);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(s_driver->ScreenPoint(node, x, y));
        // The frame is 90 x 20 pixels in this window; the label fields over it show nothing of their own.
        const WhiteArea text =
            FindWhite(*s_driver, x - 44, y - 9, x + 44, y + 9, InkOf(std::string("amount") + frame.m_node));
        EXPECT_GT(text.m_count, 4 * int32_t(std::strlen(frame.m_text))) << "the amount is written on the frame";
        // Beside the text the frame shows its amount texture's colour.
        const uint32_t colour = GetSampleElementColor(std::string("amount") + frame.m_node);
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x - 43, y), colour), 24) << std::hex << colour;

        // Gone: the frame turns grey and fades toward the backdrop, and stays so.
        node->QueueClip("Selected", true, 1.0f, false);
        s_driver->Step(20);
        const uint32_t gone = s_driver->PixelAt(x - 43, y);
        EXPECT_GT(test::ColorDifference(gone, colour), 40) << std::hex << gone;
        auto brightness = [](uint32_t c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); };
        EXPECT_LT(brightness(gone), brightness(colour));
        auto grey = [](uint32_t c) {
            const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            return std::max({r, g, b}) - std::min({r, g, b}) <= 8;
        };
        EXPECT_TRUE(grey(gone)) << std::hex << gone;
        node->QueueClip("idle", true, 1.0f, false);
        s_driver->Step(3);
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x - 43, y), colour), 24);

        // As the board marks an opened case's value: its highlight queued after the idle clip,
        // ending gone.
        node->QueueLeadInClip("idle_selected", false, 1.0f, false);
        node->QueueClip("selected", false, 1.0f, false);
        s_driver->Step(40);
        EXPECT_GT(test::ColorDifference(s_driver->PixelAt(x - 43, y), colour), 40) << "the highlight ends gone";
        EXPECT_LT(test::ColorDifference(s_driver->PixelAt(x - 43, y), gone), 6) << "in the gone frame";
        node->QueueClip("idle", true, 1.0f, false);
        s_driver->Step(3);
    }
    // The main display's label field, which lies across the display, shows nothing of its own while
    // empty: what is under it shows the same with the field shown as hidden.
    auto* label = s_driver->Find("textfield_values_main");
    ASSERT_NE(label, nullptr);
    label->SetState(UI_STATE_NORMAL);
    s_driver->Step();
    int32_t labelX = 0, labelY = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(label, labelX, labelY));
    const uint32_t shown = s_driver->PixelAt(labelX, labelY);
    label->SetState(UI_STATE_HIDDEN);
    s_driver->Step();
    EXPECT_LT(test::ColorDifference(shown, s_driver->PixelAt(labelX, labelY)), 24) << "what is under it shows through";
    label->SetState(UI_STATE_NORMAL);
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/value_board.png"));
}

// Pixels of the box around the point that stand out from the box's own colour at least by the
// contrast (4.5 to 1 for body text, 3 for large or smoothed words); the box's colour is the one
// most of it shows.
int32_t ReadablePixels(const test::ScreenDriver& driver, int32_t x, int32_t y, int32_t halfWidth, int32_t halfHeight,
                       double contrast, uint32_t* face = nullptr)
{
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    EXPECT_TRUE(driver.Capture(pixels, width, height));
    const Rect rect{std::max(0, x - halfWidth), std::max(0, y - halfHeight), std::min(int32_t(width), x + halfWidth + 1),
                    std::min(int32_t(height), y + halfHeight + 1)};
    const uint32_t ground = DominantColor(pixels, width, rect);
    if (face)
        *face = ground;
    int32_t count = 0;
    for (int32_t py = rect.y0; py < rect.y1; ++py)
        for (int32_t px = rect.x0; px < rect.x1; ++px)
            count += test::ContrastRatio(pixels[size_t(py) * width + size_t(px)], ground) >= contrast;
    return count;
}

const char* const VALUE_NODES[] = {"01",     "1",      "5",      "10",     "25",     "50",    "75",
                                   "100",    "200",    "300",    "400",    "500",    "750",   "1000",
                                   "5000",   "10000",  "25000",  "50000",  "75000",  "100000", "200000",
                                   "300000", "400000", "500000", "750000", "1000000"};

// Every amount on the value board reads on its frame's colour, pale or dark: black words on a pale
// frame, white ones on a dark one.
TEST_F(GLSampleScreensTest, EveryAmountReadsOnItsFramesColour)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/ingame/dealboard/dealboard.mesh"));
    for (const char* name : VALUE_NODES)
    {
        SCOPED_TRACE(name);
        auto* node = dynamic_cast<CUINode*>(s_driver->Find(name));
        ASSERT_NE(node, nullptr);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(s_driver->ScreenPoint(node, x, y));
        uint32_t face = 0;
        EXPECT_GT(ReadablePixels(*s_driver, x, y, 44, 9, 4.5, &face), 20) << "on " << std::hex << face;
    }
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/value_board_contrast.png"));
}

// A custom prize's name over its plain frame reads too, whatever the frame's colour; once its value
// is gone (the faded grey gone frame) it no longer reads, on every frame alike, so that gone and in
// play differ.
TEST_F(GLSampleScreensTest, EveryCustomPrizeNameReadsOnItsFramesColourUntilItIsGone)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/ingame/dealboard/dealboard.mesh"));
    for (int32_t i = 0; i < int32_t(std::size(VALUE_NODES)); ++i)
    {
        const std::string name = VALUE_NODES[i];
        SCOPED_TRACE(name);
        auto* node = dynamic_cast<CUINode*>(s_driver->Find(name.c_str()));
        ASSERT_NE(node, nullptr);
        node->SetMultitextureIndex(("multitexture_" + name).c_str(), 1);
        const std::string label = "Default Prize " + std::to_string(i + 1);
        for (const char* suffix : {"", "_D"})
        {
            auto* field = dynamic_cast<C3DUITextField*>(s_driver->Find(("textField_" + std::to_string(i) + suffix).c_str()));
            ASSERT_NE(field, nullptr);
            field->ClearLines();
            field->AppendText(label.c_str(), true);
        }
    }
    s_driver->Step(2);
    for (int32_t i = 0; i < int32_t(std::size(VALUE_NODES)); ++i)
    {
        SCOPED_TRACE(VALUE_NODES[i]);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(s_driver->ScreenPoint(s_driver->Find(VALUE_NODES[i]), x, y));
        uint32_t face = 0;
        // The font's smoothed strokes rarely reach the full white or black.
        EXPECT_GT(ReadablePixels(*s_driver, x, y, 44, 9, 3.0, &face), 20) << "on " << std::hex << face;
    }
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/value_board_custom_contrast.png"));

    // The clip a gone custom prize plays (the board also takes its name off).
    for (const char* name : VALUE_NODES)
        dynamic_cast<CUINode*>(s_driver->Find(name))->QueueClip("gone_prize", true, 1.0f, false);
    s_driver->Step(20);
    for (const char* name : VALUE_NODES)
    {
        SCOPED_TRACE(name);
        int32_t x = 0, y = 0;
        ASSERT_TRUE(s_driver->ScreenPoint(s_driver->Find(name), x, y));
        uint32_t face = 0;
        // Inside the frame only: the board's corner has other elements beside its last frames.
        EXPECT_LE(ReadablePixels(*s_driver, x, y, 40, 8, 3.0, &face), 2) << "gone, on " << std::hex << face;
    }
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/value_board_custom_gone.png"));
    for (const char* name : VALUE_NODES)
        dynamic_cast<CUINode*>(s_driver->Find(name))->QueueClip("idle", true, 1.0f, false);
    s_driver->Step(3);
}

void CollectTextFields(CBaseUIContainer& container, std::vector<C3DUITextField*>& fields)
{
    for (int32_t i = 0; i < container.GetElementCount(); ++i)
    {
        C3DUIElement* element = container.GetElementAt(i);
        if (auto* field = dynamic_cast<C3DUITextField*>(element))
            fields.push_back(field);
        if (auto* inner = dynamic_cast<CBaseUIContainer*>(element))
            CollectTextFields(*inner, fields);
    }
}

// The words of the results screens (the game rows' labels and amounts among them), of the previous
// offers' bars and of the Banker's offer popup read on each field's own face, pale or dark.
TEST_F(GLSampleScreensTest, EveryResultsAndOfferFieldReadsOnItsOwnFace)
{
    ASSERT_NE(s_driver, nullptr);
    for (const char* path : {"DATA/UI/Shell/Results/Results.mesh", "DATA/UI/Shell/results_headtohead/results_headtohead.mesh",
                             "DATA/UI/ingame/previousoffers/previousoffers.mesh",
                             "DATA/UI/ingame/previousoffers/previousoffers_CustomPrizes.mesh",
                             "DATA/UI/POPUP/BANKEROFFER_POPUP/BankerOffer_Popup.mesh"})
    {
        SCOPED_TRACE(path);
        ASSERT_TRUE(Show(path));
        std::vector<C3DUITextField*> fields;
        CollectTextFields(*s_driver->GetManager(), fields);
        ASSERT_GE(fields.size(), 3u);
        // Fields the screens fill get a sample amount; captions keep their own words, which are what
        // the player reads there.
        for (C3DUITextField* field : fields)
        {
            if (field->GetLineCount() > 0 && *field->GetLineText(0))
                continue;
            field->ClearLines();
            field->AppendText("Game 8: $888,888.00", true);
        }
        s_driver->Step(2);
        for (C3DUITextField* field : fields)
        {
            SCOPED_TRACE(field->GetID());
            int32_t x = 0, y = 0;
            ASSERT_TRUE(s_driver->ScreenPoint(field, x, y));
            uint32_t face = 0;
            // The font's smoothed strokes rarely reach the full white or black, and the small
            // titles' strokes are a pixel wide at this size.
            const int32_t readable = ReadablePixels(*s_driver, x, y, 24, 5, 3.0, &face);
            EXPECT_GT(readable, 3) << readable << " on " << std::hex << face;
        }
        EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/fields_contrast_" + std::filesystem::path(path).stem().string() +
                                      ".png"));
    }
}

TEST_F(GLSampleScreensTest, TheCaseSelectionTellsWhatToOpenAndShowsTheOwnCase)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/ingame/Briefcase_select/Briefcase_select.mesh"));
    auto* left = dynamic_cast<CUINode*>(s_driver->Find("casesleft"));
    auto* own = dynamic_cast<CUINode*>(s_driver->Find("YourCase"));
    ASSERT_NE(left, nullptr);
    ASSERT_NE(own, nullptr);
    // Words differ by their text pixels' rows.
    auto wordsOf = [&](C3DUIElement* element, const std::string& frame) {
        int32_t x = 0, y = 0;
        EXPECT_TRUE(s_driver->ScreenPoint(element, x, y));
        return FindWhite(*s_driver, x - 64, y - 9, x + 64, y + 9, InkOf(frame)).m_rows;
    };
    std::vector<std::vector<int32_t>> seen;
    for (int32_t index : {0, 1, 3})
    {
        SCOPED_TRACE(index);
        left->SetMultitextureIndex("multitexture_casesleft", index);
        s_driver->Step();
        seen.push_back(wordsOf(left, "casesleft_" + std::to_string(index)));
        EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/cases_left_" + std::to_string(index) + ".png"));
        EXPECT_GT(std::accumulate(seen.back().begin(), seen.back().end(), 0), 20) << "the prompt is written";
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/cases_left.png"));

    // Each of the own case's clips shows its number, and the label keeps its place.
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(own, x, y));
    std::vector<std::vector<int32_t>> numbers;
    for (const char* clip : {"07", "12", "26"})
    {
        SCOPED_TRACE(clip);
        own->SetState(UI_STATE_NORMAL);
        own->QueueClip(clip, true, 1.0f, false);
        s_driver->Step(20);
        int32_t nowX = 0, nowY = 0;
        ASSERT_TRUE(s_driver->ScreenPoint(own, nowX, nowY));
        EXPECT_NEAR(nowY, y, 1);
        numbers.push_back(wordsOf(own, std::string("yourcase_") + clip));
        EXPECT_GT(std::accumulate(numbers.back().begin(), numbers.back().end(), 0), 20) << "the number is written";
    }
    EXPECT_NE(numbers[0], numbers[1]);
    EXPECT_NE(numbers[1], numbers[2]);
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/your_case.png"));
}

TEST_F(GLSampleScreensTest, TheInitialsMessageKeepsAllItsLinesInView)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/POPUP/INITIALS_POPUP/INITIALS_POPUP.MESH"));
    auto* field = dynamic_cast<C3DUITextField*>(s_driver->Find("textfield_Message"));
    ASSERT_NE(field, nullptr);
    // The initials popup's message, wrapped to the field by its font.
    const std::string message = "Congratulations.  You have placed in the Top Ten!";
    field->ClearLines();
    field->AppendText(message.c_str(), true);
    s_driver->Step();
    std::string shown;
    for (int32_t line = 0; line < field->GetLineCount(); ++line)
        shown += field->GetLineText(line);
    EXPECT_EQ(shown, message) << "no line is dropped";
    EXPECT_GT(field->GetLineCount(), 1) << "the message wraps in this field";
    EXPECT_LE(field->GetLineCount(), field->GetVisibleLineCount());
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/initials_message.png"));
}

// The voices of the recording back end that play now.
std::vector<uint32_t> PlayingVoices(platform::CRecordingDSBackend& sound)
{
    std::lock_guard<std::recursive_mutex> lock(sound.Mutex());
    std::vector<uint32_t> ids;
    for (uint32_t id = 1; id <= sound.GetLastBufferId(); ++id)
        if (const platform::CRecordingDSBackend::VoiceState* voice = sound.Find(id); voice && voice->alive && voice->playing)
            ids.push_back(id);
    return ids;
}

TEST_F(GLSampleScreensTest, TheFiveCaseButtonsSoundTheShellCuesOfTheirButtonSoundFile)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("data/ui/MiniGames/5CaseMonty/5CaseMonty.mesh"));
    C3DUIElement* button = s_driver->Find("BUT_Retry");
    ASSERT_NE(button, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(button, x, y));
    ASSERT_TRUE(s_driver->MoveTo(2, 2));
    s_driver->Step(50);
    const std::vector<uint32_t> before = PlayingVoices(s_driver->GetSound());
    ASSERT_TRUE(s_driver->MoveTo(x, y));
    s_driver->Step();
    EXPECT_EQ(button->GetState(), UI_STATE_OVER);
    std::vector<uint32_t> started;
    for (uint32_t id : PlayingVoices(s_driver->GetSound()))
        if (std::find(before.begin(), before.end(), id) == before.end())
            started.push_back(id);
    ASSERT_FALSE(started.empty()) << "the over cue started a voice";
    // The play cursors follow the fixed clock: the short cue ends within a few seconds of ticks.
    s_driver->Step(100);
    const std::vector<uint32_t> after = PlayingVoices(s_driver->GetSound());
    for (uint32_t id : started)
        EXPECT_EQ(std::find(after.begin(), after.end(), id), after.end()) << "voice " << id << " still plays";
}

TEST_F(GLSampleScreensTest, DraggingAVolumeSlidersKnobMovesItsPosition)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/Shell/Options/Options.mesh"));
    auto* bar = dynamic_cast<C3DScrollBar*>(s_driver->Find("HSCROLLVOICE"));
    ASSERT_NE(bar, nullptr);
    C3DUIElement* nub = bar->FindElement("Nub");
    ASSERT_NE(nub, nullptr);
    bar->SetPosition(0.0f);
    s_driver->Step();
    const float before = bar->m_position;
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(nub, x, y));
    ASSERT_TRUE(s_driver->MoveTo(x, y));
    s_driver->Step();
    ASSERT_TRUE(s_driver->Press());
    s_driver->Step();
    // Along the track, which runs left to right across the screen's middle.
    for (int32_t step = 1; step <= 4; ++step)
    {
        ASSERT_TRUE(s_driver->MoveTo(x + step * 20, y));
        s_driver->Step();
    }
    ASSERT_TRUE(s_driver->Release());
    s_driver->Step();
    EXPECT_GT(bar->m_position, before + 0.2f);
    int32_t movedX = 0, movedY = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(nub, movedX, movedY));
    EXPECT_GT(movedX, x + 20) << "the knob is posed where the bar's position puts it";
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/dragged_HSCROLLVOICE.png"));
}

TEST_F(GLSampleScreensTest, TypedKeysReachTheSelectedInitialsField)
{
    ASSERT_NE(s_driver, nullptr);
    ASSERT_TRUE(Show("DATA/UI/POPUP/INITIALS_POPUP/INITIALS_POPUP.MESH"));
    auto* field = dynamic_cast<C3DUITextField*>(s_driver->Find("textfield_initials"));
    ASSERT_NE(field, nullptr);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(s_driver->ScreenPoint(field, x, y));
    ASSERT_TRUE(s_driver->MoveTo(x, y));
    s_driver->Step();
    ASSERT_TRUE(s_driver->Press());
    s_driver->Step();
    ASSERT_TRUE(s_driver->Release());
    s_driver->Step();
    ASSERT_EQ(field->GetState(), UI_STATE_SELECTED);
    for (int key : {'J', 'D', 'K'})
    {
        ASSERT_TRUE(s_driver->TypeKey(key));
        s_driver->Step();
    }
    EXPECT_STREQ(field->GetLineText(0), "jdk");
    EXPECT_TRUE(s_driver->SavePng(s_artefacts + "/typed_initials.png"));
}

} // namespace
