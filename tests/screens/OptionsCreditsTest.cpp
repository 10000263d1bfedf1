// The options screen and the credits on screen through the game's own start-up: the sliders on the
// recording sound back end, the check box, leaving with the settings saved, the hand-over to the
// updater in a child process, and the credits' scroll with and without the left button held.
#include "FrontEndSupport.h"

#include "app/GameWorld.h"
#include "app/Settings.h"
#include "core/StringTable.h"
#include "game/KWBWorld.h"
#include "media/SoundMan.h"
#include "platform/win32/Messages.h"
#include "popups/PopupTestWorld.h"
#include "screens/Credits.h"
#include "screens/MainScreen.h"
#include "screens/Options.h"
#include "support/Pixels.h"
#include "support/TempDir.h"
#include "ui/UIButton.h"
#include "ui/MessageLayer.h"
#include "ui/MouseCursor.h"
#include "ui/UIManager.h"
#include "ui/UIScrollBar.h"
#include "ui/UITextField.h"
#include "ui/UITextField2D.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int32_t FRAME_MS = 40;

class OptionsCreditsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_driver = std::make_unique<test::ScreenDriver>();
        if (!s_driver->StartGame(test::FrontEndGameFolder(), test::RegisterFrontEndGame))
            s_driver.reset();
    }
    static void TearDownTestSuite()
    {
        s_driver.reset();
        test::ClearFrontEndGame();
    }
    void SetUp() override
    {
        ASSERT_NE(s_driver, nullptr);
        s_driver->ClearQuit();
        // An options screen left open would write its sliders into the settings the test sets.
        Show(new CMainScreen(false));
    }

    static CKWBWorld* World() { return test::FrontEndWorld(*s_driver); }
    static CAudioGameSettings& Audio() { return GetSettings()->m_audio; }

    // The screen alone over a new background, the pointer off every element, the left button up.
    template <class T> T* Show(T* screen)
    {
        s_driver->MoveTo(2, 2);
        s_driver->Release();
        s_driver->Step();
        World()->EndGame(screen);
        s_driver->Step();
        EXPECT_EQ(test::TopLayer(*s_driver), screen);
        return screen;
    }

    static C3DScrollBar* Slider(COptions* options, const char* id)
    {
        return options->GetMainGroup() ? dynamic_cast<C3DScrollBar*>(options->GetMainGroup()->FindElement(id))
                                       : nullptr;
    }

    // Lets every test sound end, and the screen see it in its next tick.
    static void Silence()
    {
        for (int32_t i = 0; i < 100 && !(test::SoundsOfCue("zentaro_a").empty() &&
                                         test::SoundsOfCue("crowd_cheer").empty() &&
                                         test::SoundsOfCue("zoom_to_model").empty());
             ++i)
            s_driver->Step(1, 100);
        s_driver->Step();
    }

    inline static std::unique_ptr<test::ScreenDriver> s_driver;
};

TEST_F(OptionsCreditsTest, SlidersStartAtTheSettingsAndTheCheckBoxAtTheFlag)
{
    for (uint8_t flag : {uint8_t(1), uint8_t(0)})
    {
        Show(new CMainScreen(false));
        Audio() = CAudioGameSettings{};
        Audio().m_voiceVolume = 0.8f;
        Audio().m_audienceVolume = 0.6f;
        Audio().m_musicVolume = 0.4f;
        Audio().m_effectsVolume = 0.2f;
        Audio().m_hardwareCursor = flag;
        auto* options = Show(new COptions());
        ASSERT_NE(options->GetMainGroup(), nullptr);
        const std::pair<const char*, float> expected[] = {{"HSCROLLVOICE", 0.8f},
                                                          {"HSCROLLAUDIENCE", 0.6f},
                                                          {"HSCROLLMUSIC", 0.4f},
                                                          {"HSCROLLEFFECTS", 0.2f}};
        for (const auto& [id, value] : expected)
        {
            C3DScrollBar* bar = Slider(options, id);
            ASSERT_NE(bar, nullptr) << id;
            EXPECT_NEAR(bar->m_position, value, 0.051f) << id << " (the sample bars stop every 0.1)";
        }
        C3DUIElement* box = options->GetMainGroup()->FindElement("CheckBox");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetState(), flag ? UI_STATE_SELECTED : UI_STATE_NORMAL);
    }
}

TEST_F(OptionsCreditsTest, SlidersStoreTheirVolumesAndPlayOneTestSoundPerBurst)
{
    Audio() = CAudioGameSettings{};
    auto* options = Show(new COptions());
    Silence();
    C3DScrollBar* voice = Slider(options, "HSCROLLVOICE");
    C3DScrollBar* audience = Slider(options, "HSCROLLAUDIENCE");
    C3DScrollBar* music = Slider(options, "HSCROLLMUSIC");
    C3DScrollBar* effects = Slider(options, "HSCROLLEFFECTS");
    ASSERT_TRUE(voice && audience && music && effects);

    // The music slider at its left end keeps the music at the floor.
    music->m_position = 0.0f;
    s_driver->Step();
    EXPECT_FLOAT_EQ(music->m_position, OPTIONS_MIN_VOLUME);
    EXPECT_FLOAT_EQ(Audio().m_musicVolume, OPTIONS_MIN_VOLUME);
    // The music value follows every tick, however small the move.
    music->m_position = 0.305f;
    s_driver->Step();
    EXPECT_FLOAT_EQ(Audio().m_musicVolume, 0.305f);

    // A voice move of less than 0.01 neither stores nor plays.
    voice->m_position = Audio().m_voiceVolume - 0.005f;
    s_driver->Step();
    EXPECT_FLOAT_EQ(Audio().m_voiceVolume, 1.0f);
    EXPECT_TRUE(test::SoundsOfCue("zentaro_a").empty());
    voice->m_position = 0.5f;
    s_driver->Step();
    EXPECT_FLOAT_EQ(Audio().m_voiceVolume, 0.5f);
    EXPECT_EQ(test::SoundsOfCue("zentaro_a").size(), 1u);

    // A second audience move while the cheer still plays starts nothing.
    audience->m_position = 0.3f;
    s_driver->Step();
    ASSERT_EQ(test::SoundsOfCue("crowd_cheer").size(), 1u);
    const int32_t cheer = options->GetTestSound(1);
    EXPECT_EQ(test::SoundsOfCue("crowd_cheer").front(), cheer);
    audience->m_position = 0.9f;
    s_driver->Step();
    EXPECT_FLOAT_EQ(Audio().m_audienceVolume, 0.9f);
    EXPECT_EQ(test::SoundsOfCue("crowd_cheer").size(), 1u);
    EXPECT_EQ(options->GetTestSound(1), cheer);
    // Once it has ended the handle is forgotten and the next move plays again.
    Silence();
    EXPECT_EQ(options->GetTestSound(1), -1);
    audience->m_position = 0.5f;
    s_driver->Step();
    EXPECT_EQ(test::SoundsOfCue("crowd_cheer").size(), 1u);

    effects->m_position = 0.25f;
    s_driver->Step();
    EXPECT_FLOAT_EQ(Audio().m_effectsVolume, 0.25f);
    EXPECT_EQ(test::SoundsOfCue("zoom_to_model").size(), 1u);

    // The sound manager's categories follow effects, music, audience, voice.
    CSoundMan* sound = GetSoundMan();
    ASSERT_NE(sound, nullptr);
    EXPECT_FLOAT_EQ(sound->GetCategoryVolume(0), Audio().m_effectsVolume);
    EXPECT_FLOAT_EQ(sound->GetCategoryVolume(1), Audio().m_musicVolume);
    EXPECT_FLOAT_EQ(sound->GetCategoryVolume(2), Audio().m_audienceVolume);
    EXPECT_FLOAT_EQ(sound->GetCategoryVolume(3), Audio().m_voiceVolume);
}

TEST_F(OptionsCreditsTest, TheCheckBoxSetsTheCursorFlagBothWays)
{
    Audio().m_hardwareCursor = 1;
    Show(new COptions());
    ASSERT_TRUE(test::ClickOn(*s_driver, "CheckBox"));
    EXPECT_EQ(Audio().m_hardwareCursor, 0);
    ASSERT_TRUE(test::ClickOn(*s_driver, "CheckBox"));
    EXPECT_EQ(Audio().m_hardwareCursor, 1);
}

// The box switches the cursor at once: off, the game draws it into the frame where the pointer is;
// on again, the frame holds no cursor.
TEST_F(OptionsCreditsTest, TheCheckBoxSwitchesTheCursorAtOnce)
{
    Audio().m_hardwareCursor = 1;
    Show(new COptions());
    CMouseCursor* cursor = World()->GetMouseCursor();
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->IsHardware());
    // The pixels of a box around a point of the last frame.
    auto around = [](int32_t x, int32_t y)
    {
        std::vector<uint32_t> frame, box;
        uint32_t width = 0, height = 0;
        if (!s_driver->Capture(frame, width, height))
            return box;
        for (int32_t dy = -16; dy <= 16; ++dy)
            for (int32_t dx = -16; dx <= 16; ++dx)
                box.push_back(frame[size_t(y + dy) * width + size_t(x + dx)]);
        return box;
    };
    const int32_t ax = 120, ay = 560, bx = 680, by = 560;
    auto cursorShows = [&]()
    {
        s_driver->MoveTo(ax, ay);
        s_driver->Step(2);
        const std::vector<uint32_t> atA = around(ax, ay), bWithout = around(bx, by);
        s_driver->MoveTo(bx, by);
        s_driver->Step(2);
        return around(ax, ay) != atA && around(bx, by) != bWithout;
    };
    ASSERT_TRUE(test::ClickOn(*s_driver, "CheckBox"));
    ASSERT_EQ(Audio().m_hardwareCursor, 0);
    EXPECT_FALSE(cursor->IsHardware());
    EXPECT_TRUE(cursorShows()) << "the drawn cursor follows the pointer";
    ASSERT_TRUE(test::ClickOn(*s_driver, "CheckBox"));
    ASSERT_EQ(Audio().m_hardwareCursor, 1);
    EXPECT_TRUE(cursor->IsHardware());
    EXPECT_FALSE(cursorShows()) << "the hardware cursor is not in the frame";
}

TEST_F(OptionsCreditsTest, AcceptSavesStopsTheTestSoundsAndReturnsToTheMenu)
{
    Audio() = CAudioGameSettings{};
    auto* options = Show(new COptions());
    Silence();
    C3DScrollBar* voice = Slider(options, "HSCROLLVOICE");
    ASSERT_NE(voice, nullptr);
    voice->m_position = 0.4f;
    s_driver->Step();
    ASSERT_EQ(test::SoundsOfCue("zentaro_a").size(), 1u);

    std::string path;
    ASSERT_TRUE(GetSettings()->GetFilePath(path));
    std::filesystem::remove(path);
    ASSERT_TRUE(test::ClickOn(*s_driver, "ACCEPT"));
    EXPECT_TRUE(options->IsClosing());
    auto* menu = dynamic_cast<CMainScreen*>(test::TopLayer(*s_driver));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetIntroIndex(), -1);
    EXPECT_FALSE(s_driver->QuitPosted());
    s_driver->Step(3);
    EXPECT_TRUE(test::SoundsOfCue("zentaro_a").empty()) << "leaving stops the test voice";

    // The file holds the new volume: a fresh settings object reads it back.
    ASSERT_TRUE(std::filesystem::exists(path));
    CGameSettings reread;
    reread.Load();
    EXPECT_FLOAT_EQ(reread.m_audio.m_voiceVolume, 0.4f);
}

// A settings file that cannot be written (here: the name the save writes beside it is taken) is
// said on the message layer instead of looking saved.
TEST_F(OptionsCreditsTest, AcceptThatCannotSaveSaysSoOnTheMessageLayer)
{
    // The game's session makes the process-wide message layer; this start-up has no session.
    std::unique_ptr<CMessageManager> own;
    if (!CMessageManager::GetRegistered())
        own = std::make_unique<CMessageManager>();
    CMessageManager* messages = CMessageManager::GetRegistered();
    ASSERT_NE(messages, nullptr);
    auto bottom = [&]
    {
        std::string shown;
        if (CUITextField* field = messages->GetField(MESSAGE_FIELD_BOTTOM))
            for (int32_t row = 0; row < field->GetRowCount(); ++row)
                shown += field->GetRow(row);
        return shown;
    };
    messages->ClearAllMessages();
    std::string path;
    ASSERT_TRUE(GetSettings()->GetFilePath(path));
    for (bool bWritable : {true, false})
    {
        SCOPED_TRACE(bWritable ? "writable" : "blocked");
        if (!bWritable)
        {
            ASSERT_TRUE(std::filesystem::create_directories(path + ".writing"));
        }
        Show(new COptions());
        ASSERT_TRUE(test::ClickOn(*s_driver, "ACCEPT"));
        s_driver->Step();
        EXPECT_EQ(bottom().find("The options could not be saved."), bWritable ? std::string::npos : 0u)
            << bottom();
        EXPECT_EQ(messages->HasVisibleText(), !bWritable);
    }
    std::filesystem::remove_all(path + ".writing");
    messages->ClearAllMessages();
}

// ---------------------------------------------------------------------------------------------
// Credits

TEST_F(OptionsCreditsTest, CreditsFillTheFieldBelowTheBox)
{
    auto* credits = Show(new CCredits());
    C3DUITextField* field = credits->GetCreditsField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetVisibleLineCount(), CREDITS_VISIBLE_LINES);
    EXPECT_EQ(field->m_maxLines, CREDITS_MAX_LINES);
    const auto lines = GetCreditLines();
    EXPECT_EQ(credits->GetLineCount(), CREDITS_FIRST_LINE_COUNT + int32_t(lines.size()));
    // The box's worth of empty lines, then the list.
    for (int32_t line = 0; line < CREDITS_VISIBLE_LINES; ++line)
        EXPECT_STREQ(field->GetLineText(line), "") << line;
    EXPECT_STREQ(field->GetLineText(CREDITS_VISIBLE_LINES), lines[0]);
    EXPECT_STREQ(field->GetLineText(CREDITS_VISIBLE_LINES + int32_t(lines.size()) - 1), lines.back());
}

TEST_F(OptionsCreditsTest, CreditsScrollFasterWhileTheLeftButtonIsHeldAndWrap)
{
    auto* credits = Show(new CCredits());
    ASSERT_NE(credits->GetCreditsField(), nullptr);
    const float start = credits->GetScrollOffset();
    s_driver->Step(10, 100);
    EXPECT_NEAR(credits->GetScrollOffset() - start, -10 * 0.1f * CREDITS_SPEED, 1e-3f);
    EXPECT_FLOAT_EQ(credits->GetCreditsField()->GetScrollOffset(), credits->GetScrollOffset());

    // Held anywhere (away from the button): 15 lines a second; released: 2.5 again.
    ASSERT_TRUE(s_driver->Press());
    s_driver->Step();
    float before = credits->GetScrollOffset();
    s_driver->Step(4, 100);
    EXPECT_FLOAT_EQ(credits->GetScrollSpeed(), CREDITS_FAST_SPEED);
    EXPECT_NEAR(credits->GetScrollOffset() - before, -4 * 0.1f * CREDITS_FAST_SPEED, 1e-3f);
    ASSERT_TRUE(s_driver->Release());
    s_driver->Step();
    before = credits->GetScrollOffset();
    s_driver->Step(4, 100);
    EXPECT_FLOAT_EQ(credits->GetScrollSpeed(), CREDITS_SPEED);
    EXPECT_NEAR(credits->GetScrollOffset() - before, -4 * 0.1f * CREDITS_SPEED, 1e-3f);

    // The offset returns to 0 once it passes 8 + lines + 18.
    const float wrap = float(credits->GetLineCount() + CREDITS_VISIBLE_LINES);
    EXPECT_EQ(credits->GetLineCount() + CREDITS_VISIBLE_LINES,
              CREDITS_FIRST_LINE_COUNT + int32_t(GetCreditLines().size()) + CREDITS_VISIBLE_LINES);
    float deepest = 0.0f;
    bool wrapped = false;
    for (int32_t i = 0; i < 400 && !wrapped; ++i)
    {
        const float previous = credits->GetScrollOffset();
        s_driver->Step(1, 100);
        wrapped = credits->GetScrollOffset() == 0.0f;
        if (!wrapped)
            deepest = std::min(deepest, credits->GetScrollOffset());
        else
            EXPECT_GT(std::fabs(previous - 0.1f * CREDITS_SPEED), wrap - 1e-3f);
    }
    EXPECT_TRUE(wrapped);
    EXPECT_LE(std::fabs(deepest), wrap);
    EXPECT_GT(std::fabs(deepest), wrap - 0.1f * CREDITS_SPEED - 1e-3f);
}

TEST_F(OptionsCreditsTest, CreditsLogNoStringTableMisses)
{
    test::LogCapture log;
    auto* credits = Show(new CCredits());
    ASSERT_NE(credits->GetCreditsField(), nullptr);
    s_driver->Step(3);
    EXPECT_FALSE(log.Contains("String table entry")) << log.Text();
}

TEST_F(OptionsCreditsTest, EveryCreditLineIsWholeAndCentredOnTheField)
{
    auto* credits = Show(new CCredits());
    C3DUITextField* field = credits->GetCreditsField();
    ASSERT_NE(field, nullptr);
    ASSERT_NE(credits->GetUIManager(), nullptr);
    int32_t centreX = 0, centreY = 0;
    ASSERT_TRUE(s_driver->ScreenPointIn(*credits->GetUIManager(), field, centreX, centreY));
    // The field is 23 of the screen's 40 units wide: 460 of 800 pixels.
    const int32_t half = 230;
    int32_t lines = 0;
    // Two stretches of the list through the box, between them every credit line.
    for (int32_t steps : {80, 50})
    {
        s_driver->Step(steps, 100);
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(s_driver->Capture(pixels, width, height));
        const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        EXPECT_TRUE(s_driver->SavePng((folder / ("credits_" + std::to_string(steps) + ".png")).string()));
        // Each run of rows with text (gaps of a few rows inside a line allowed) is a line: its text
        // spans from the first to the last text pixel.
        // Only the field's rows: it starts at the top, so its centre is halfway down it (the button
        // below it has a caption of its own).
        height = std::min(height, uint32_t(2 * centreY));
        // The words are in the colour that reads on the field's face.
        const uint32_t ink = test::TextColorOn(
            test::DominantColor(pixels, width, height, centreX - half, 0, centreX + half, int32_t(height) - 1));
        int32_t left = 1 << 30, right = -1, blank = 0;
        for (uint32_t y = 0; y <= height; ++y)
        {
            bool bText = false;
            for (int32_t x = centreX - half - 20; y < height && x <= centreX + half + 20; ++x)
                if (x >= 0 && uint32_t(x) < width && test::IsInk(pixels[y * width + uint32_t(x)], ink))
                {
                    bText = true;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            blank = bText ? 0 : blank + 1;
            if (right < 0 || (blank < 4 && y < height))
                continue;
            if (right - left > 40)
            {
                ++lines;
                EXPECT_NEAR((left + right) / 2, centreX, 8) << "line above row " << y << ": " << left << " to " << right;
                EXPECT_GT(left, centreX - half + 2) << "line above row " << y;
                EXPECT_LT(right, centreX + half - 2) << "line above row " << y;
            }
            left = 1 << 30;
            right = -1;
        }
    }
    EXPECT_GT(lines, 20);
}

TEST_F(OptionsCreditsTest, ACreditLineThatIsAStringKeyShowsItsTranslation)
{
    CStringTable* table = World()->GetStringTable();
    ASSERT_NE(table, nullptr);
    const char* key = GetCreditLines()[2];
    table->SetText(key, "Translated Heading");
    auto* credits = Show(new CCredits());
    table->Clear();
    ASSERT_NE(credits->GetCreditsField(), nullptr);
    EXPECT_STREQ(credits->GetCreditsField()->GetLineText(CREDITS_VISIBLE_LINES + 2), "Translated Heading");
}

TEST_F(OptionsCreditsTest, TheMainMenuLeadsToBothScreensAndBack)
{
    Show(new CMainScreen(false));
    ASSERT_TRUE(test::ClickOn(*s_driver, "BUT_CREDITS"));
    ASSERT_NE(dynamic_cast<CCredits*>(test::TopLayer(*s_driver)), nullptr);
    ASSERT_TRUE(test::ClickOn(*s_driver, "but_mainmenu"));
    ASSERT_NE(dynamic_cast<CMainScreen*>(test::TopLayer(*s_driver)), nullptr);
    ASSERT_TRUE(test::ClickOn(*s_driver, "BUT_OPTIONS"));
    ASSERT_NE(dynamic_cast<COptions*>(test::TopLayer(*s_driver)), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The updater, in a child process: a successful start replaces the game.

class OptionsUpdaterTest : public ::testing::Test
{
protected:
    // A working folder nested deeper than 260 characters.
    static std::string DeepFolder(const std::string& root)
    {
        std::string folder = root;
        while (folder.size() <= 300)
            folder += "/a_rather_long_folder_name_for_the_updater";
        std::filesystem::create_directories(folder);
        return folder;
    }

    // Presses the options screen's update button in a headless world; when the updater did not
    // replace the process, it exits with 3 when the failure was logged, the quit message came and
    // the settings were saved.
    static void PressUpdate(const std::string& folder)
    {
        test::PopupTestWorld world;
        CGameSettings settings;
        SetSettings(&settings);
        settings.Reset();
        settings.m_audio.m_voiceVolume = 0.3f;
        auto* options = new COptions();
        world.World().AddLayer(options);
        world.Tick();
        if (!test::PopupTestWorld::Press(options, "UPDATE"))
            _exit(6);
        // The game's working folder is where the updater is looked for.
        if (chdir(folder.c_str()) != 0)
            _exit(5);
        test::LogCapture log;
        world.Tick();
        bool quit = false;
        platform::MSG message;
        while (platform::PeekMessage(message))
            quit |= message.message == platform::WM_QUIT;
        CGameSettings reread;
        reread.Load();
        const bool logged = log.Contains("Zentaro: the updater \"" + folder +
                                         "/KWBUpdater.exe\" could not be started: No such file or directory; "
                                         "the game ends.");
        _exit(quit && logged && std::fabs(reread.m_audio.m_voiceVolume - 0.3f) < 1e-6f ? 3 : 4);
    }
};

TEST_F(OptionsUpdaterTest, TheUpdaterReplacesTheGameWithThePathAndTheUpdateArgument)
{
    test::TempDir dir;
    const std::string folder = DeepFolder(dir.Path());
    ASSERT_GT(folder.size(), 260u);
    const std::string seen = dir.Path() + "/seen.txt";
    {
        std::ofstream script(folder + "/KWBUpdater.exe");
        script << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$1\" > '" << seen << "'\nexit 7\n";
    }
    std::filesystem::permissions(folder + "/KWBUpdater.exe", std::filesystem::perms::owner_all);
    EXPECT_EXIT(PressUpdate(folder), ::testing::ExitedWithCode(7), "");
    std::ifstream read(seen);
    std::string path, argument;
    std::getline(read, path);
    std::getline(read, argument);
    EXPECT_EQ(path, folder + "/KWBUpdater.exe");
    EXPECT_EQ(argument, "--update");
}

TEST_F(OptionsUpdaterTest, WithoutTheUpdaterTheGameQuitsWithItsSettingsSaved)
{
    test::TempDir dir;
    const std::string folder = DeepFolder(dir.Path());
    // Said on standard error too, so that the game closing does not look like a crash.
    EXPECT_EXIT(PressUpdate(folder), ::testing::ExitedWithCode(3),
                "Zentaro: the updater \".*/KWBUpdater.exe\" could not be started: No such file or directory; the "
                "game ends.");
}

} // namespace
