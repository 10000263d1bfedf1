// Headless games of every mode over the generated folder: every movie a game opens and every cue
// it plays is in the sample data, the model set's own movies are there (no fallback to set 1), and
// customised games find the "_custom" variant of every host cue.
#include "SampleDataTestSupport.h"

#include "SampleData.h"

#include "core/Files.h"
#include "game/ModeGameTest.h"
#include "game/ShowMedia.h"
#include "media/MovieLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace
{

std::vector<std::string> g_opened; // every path a movie of the game opened

class RecordingMovie : public test::FakeMovie
{
public:
    using FakeMovie::FakeMovie;
    bool Open(const char* path, bool textureMode) override
    {
        g_opened.push_back(path ? path : "");
        return FakeMovie::Open(path, textureMode);
    }
};

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(uint8_t(c)));
    return text;
}

// The cue names of the generated banks, lower case (the banks find cues without case).
std::set<std::string> BankCues()
{
    std::set<std::string> cues;
    const std::regex cueLine("CueName = \"([^\"]*)\"");
    for (const char* bank : SAMPLE_SOUND_BANKS)
    {
        std::ifstream in(test::SampleDataFolder() + "/data/sounds/" + bank + ".ini");
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
            if (std::regex_search(line, match, cueLine))
                cues.insert(Lower(match[1]));
    }
    return cues;
}

class SampleGameTest : public test::ModeGameTest
{
protected:
    void SetUp() override
    {
        ModeGameTest::SetUp();
        // The game's folder reads the generated data.
        std::filesystem::create_directory_symlink(test::SampleDataFolder() + "/data", m_fixture.Folder() / "data");
        CMovieLayer::SetMovieFactory([](bool fromCache) -> CMovieBase* { return new RecordingMovie(fromCache); });
        g_opened.clear();
    }

    // Every movie opened exists, none failed to open, every cue played is in the banks (and its
    // "_custom" variant for the host's cues of a customised game).
    void ExpectEverythingThere(const test::HeadlessDriver& driver, const test::LogCapture& log, bool bCustom)
    {
        EXPECT_FALSE(g_opened.empty());
        for (const std::string& path : g_opened)
            EXPECT_TRUE(FileExists(path.c_str())) << path;
        for (const test::HeadlessDriver::StateEvent& movie : driver.m_movieLog)
            EXPECT_TRUE(FileExists(movie.name.c_str())) << movie.name;
        EXPECT_FALSE(log.Contains("did not open")) << log.Text();
        const std::set<std::string> cues = BankCues();
        EXPECT_FALSE(driver.m_cues.empty());
        for (const test::HeadlessDriver::StateEvent& cue : driver.m_cues)
        {
            EXPECT_EQ(cues.count(Lower(cue.name)), 1u) << cue.name;
            if (bCustom && GetShowCueKind(cue.name) == ECueKind::Voice)
            {
                EXPECT_EQ(cues.count(Lower(cue.name + "_custom")), 1u) << cue.name;
            }
        }
    }

    static test::GameScript KeepTheOwnCase()
    {
        test::GameScript script;
        script.ownCase = 26;
        script.openOrder = Range(1, 24);
        script.bankerOffer = [](const CPrizeEntry& suggestion) { return suggestion; };
        return script;
    }
};

TEST_F(SampleGameTest, EveryModeFindsItsMoviesAndCues)
{
    for (int32_t mode : {GAME_MODE_TV_SHOW, GAME_MODE_CHALLENGE, GAME_MODE_CUSTOM_PRIZES, GAME_MODE_QUANTITY_PRIZE,
                         GAME_MODE_DURATION_PRIZE, GAME_MODE_HOT_SEAT})
    {
        SCOPED_TRACE(mode);
        g_opened.clear();
        test::LogCapture log;
        auto driver = Start(mode, KeepTheOwnCase());
        ASSERT_TRUE(driver->Run());
        ExpectEverythingThere(*driver, log,
                              mode >= GAME_MODE_CUSTOM_PRIZES && mode <= GAME_MODE_DURATION_PRIZE);
    }
}

TEST_F(SampleGameTest, HeadToHeadFindsItsMoviesAndCues)
{
    test::GameScript script;
    script.headToHeadFirstTurn = 1;
    script.headToHeadOrder[0] = Range(1, 13);
    script.headToHeadOrder[1] = Range(26, 14);
    test::LogCapture log;
    auto driver = Start(GAME_MODE_HEAD_TO_HEAD, script);
    ASSERT_TRUE(driver->Run());
    ExpectEverythingThere(*driver, log, false);
}

TEST_F(SampleGameTest, EveryModelSetHasItsOwnMoviesSoNoneFallsBack)
{
    // The logic turns to set 1 when a set's movie is missing; the sample data has every set.
    for (int32_t set = 1; set <= 4; ++set)
        for (const char* format : {"Data\\BINK\\gamemovies\\outfit0%i\\Ladies_Enter.bik",
                                   "Data\\Bink\\GameMovies\\outfit0%i\\GameExplination.bik"})
        {
            char path[128];
            std::snprintf(path, sizeof(path), format, set);
            EXPECT_TRUE(FileExists(path)) << path;
        }
}

} // namespace
