// The generated movies as the game opens them, spelled as the game spells them: through the
// movie decoder with the frame count and the colour of the rule, their side data, and read by
// ffprobe.
#include "SampleDataTestSupport.h"

#include "SampleData.h"
#include "core/Files.h"
#include "game/ShowMedia.h"
#include "media/MovieSideData.h"
#include "platform/bink/Bink.h"
#include "platform/win32/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{

// A movie path as the game spells it, and whether it is a full-screen movie. The flag selects the
// expected picture size and whether side data with frame offsets is expected.
struct Family
{
    const char* path;
    bool bFullScreen;
};

// One of every family, in the spelling (case and separators) of the code that opens it.
const Family FAMILIES[] = {
    {"data/bink/Legalize.bik", true},
    {"data/bink/Zentaro_IntroVideo.bik", true},
    {"data/bink/Background_FallingLights.bik", false},
    {"data/bink/comets_foreground.bik", false},
    {"Data\\BINK\\GameMovies\\BACKGROUNDS\\zentaro.bik", true},
    {"data/bink/gamemovies/backgrounds/roundoverb_3.bik", true},
    {"Data\\BINK\\GameMovies\\talbo\\outfit2\\LadiesPleaseIntro_1.bik", true},
    {"Data\\BINK\\GameMovies\\Talbo\\Outfit1\\BankerIntro_R1_2.bik", true},
    {"data/bink/gamemovies/talbo/outfit2/vemp_6.bik", true},
    {"data/bink/gamemovies/talbo/outfit1/RoundOver_Good_5.bik", true},
    {"Data\\BINK\\gamemovies\\outfit04\\Ladies_Enter.bik", true},
    {"Data\\Bink\\GameMovies\\outfit03\\GameExplination.bik", true},
    {"data\\bink\\gamemovies\\outfit02\\model03\\bankerIntro.bik", true},
    {"data\\bink\\gamemovies\\outfit04\\model31\\bankerIntro2.bik", true},
    {"data\\bink\\gamemovies\\outfit01\\model20\\vemp.bik", true},
    {"data/bink/GameMovies/outfit03/model07/idle2.bik", false},
    {"data/bink/GameMovies/outfit01/idle.bik", false},
    {"data/bink/GameMovies/outfit02/model12/girlopencase.bik", false},
    {"Data/bink/briefcase_select/outfit04/model09/idle3.bik", false},
    {"Data/bink/briefcase_select/idle02.bik", false},
    {"data/bink/dealboard/intro.bik", false},
    {"Data\\BINK\\DEALBOARD\\Lights_BG.bik", false},
    {"Data/BINK/GameMovies/backgrounds/BankerPhoneRings.bik", false},
    {"data/bink/gamemovies/backgrounds/DeliverOffer_6.bik", false},
    {"data/bink/gamemovies/backgrounds/trade_number_26.bik", false},
    {"data/bink/dealboard/high/high_07_intro.bik", false},
    {"data/bink/dealboard/low/low_13_open.bik", false},
    {"data/bink/dealboard/full/full_26_open.bik", false},
    {"Data\\BINK\\GameMovies\\backgrounds\\PostAcceptDeal.bik", true},
};

// Makes the game's folder the working folder while a test runs, because the movie paths are
// relative and start at "data".
class SampleMoviesTest : public ::testing::Test
{
protected:
    SampleMoviesTest() : m_folder(test::SampleDataFolder()) {}
    test::ScopedCurrentFolder m_folder;
};

TEST_F(SampleMoviesTest, EveryFamilyOpensWithItsFramesColourAndSideData)
{
    // Collects one colour for each family. Equal colours collapse in the set, so its final size
    // matches the table only if no two families share one.
    std::set<uint32_t> colours;
    for (const Family& family : FAMILIES)
    {
        SCOPED_TRACE(family.path);
        platform::HBINK bink = platform::BinkOpen(family.path, 0);
        // The handle is dereferenced below, so the test stops here when the movie does not open.
        ASSERT_NE(bink, nullptr);
        // The expected size, frame count and colour come from the functions the sample data
        // declares for its movies, so a changed rule needs no change in this table.
        const SampleMovieSize size = GetSampleMovieSize(family.path, family.bFullScreen);
        EXPECT_EQ(bink->Width, uint32_t(size.width));
        EXPECT_EQ(bink->Height, uint32_t(size.height));
        EXPECT_EQ(bink->Frames, GetSampleMovieFrames(family.path));
        EXPECT_EQ(bink->FrameRate, SAMPLE_MOVIE_RATE);
        // Four bytes for each pixel and no padding between rows, which matches the pitch of width
        // * 4 passed to the copy.
        std::vector<uint8_t> picture(size_t(size.width) * size_t(size.height) * 4);
        ASSERT_EQ(platform::BinkDoFrame(bink), 0);
        ASSERT_EQ(platform::BinkCopyToBuffer(bink, picture.data(), uint32_t(size.width) * 4, uint32_t(size.height), 0,
                                             0, platform::BINKSURFACE32 | platform::BINKCOPYALL),
                  0);
        // The picture is a copy in the test's own buffer, so it can still be read after the movie
        // is closed.
        platform::BinkClose(bink);
        const uint32_t expected = GetSampleMovieColor(family.path);
        // The first pixel lies in memory as blue, green, red and a fourth byte that is ignored.
        // Bytes 0x10, 0x20, 0x30 become 0xFF302010, with the alpha set to opaque to match the form
        // of the expected colour.
        const uint32_t corner = 0xFF000000u | uint32_t(picture[2]) << 16 | uint32_t(picture[1]) << 8 | picture[0];
        EXPECT_EQ(corner, expected);
        colours.insert(expected);

        // Side data is expected for every family, also for those that are not full screen; these
        // report -1 for both picture dimensions and no offsets.
        std::unique_ptr<CMovieSideData> side = LoadMovieSideData(family.path);
        ASSERT_NE(side, nullptr);
        EXPECT_EQ(side->pictureWidth, family.bFullScreen ? SAMPLE_FULL_MOVIE_WIDTH : -1);
        EXPECT_EQ(side->pictureHeight, family.bFullScreen ? SAMPLE_FULL_MOVIE_HEIGHT : -1);
        // A full-screen movie has one offset for each frame, so the count must follow the frame
        // count.
        EXPECT_EQ(side->offsetCount, family.bFullScreen ? GetSampleMovieFrames(family.path) : 0u);
    }
    // A screenshot tells them apart.
    EXPECT_EQ(colours.size(), std::size(FAMILIES));
}

TEST_F(SampleMoviesTest, EveryMovieOfTheListExistsAndTheColourFollowsThePathNotItsSpelling)
{
    const std::vector<CShowMovie> movies = ShowMoviePaths();
    // Guards against a list that is empty or cut short, over which the loop would pass without
    // checking much.
    ASSERT_GT(movies.size(), 1000u);
    for (const CShowMovie& movie : movies)
    {
        EXPECT_TRUE(FileExists(movie.m_path.c_str())) << movie.m_path;
        // Works in both directions: a full-screen movie must have its side data file, and any
        // other movie must not have one.
        EXPECT_EQ(FileExists(GetMovieSideDataPath(movie.m_path.c_str()).c_str()), movie.m_fullScreen)
            << movie.m_path;
    }
    // Both spellings name one movie, so neither case nor the kind of separator may change the
    // colour.
    EXPECT_EQ(GetSampleMovieColor("Data\\BINK\\GameMovies\\BACKGROUNDS\\zentaro.bik"),
              GetSampleMovieColor("data/bink/gamemovies/backgrounds/zentaro.bik"));
    // Two clips of the same panel differ only in the last word of their names and still need
    // different colours.
    EXPECT_NE(GetSampleMovieColor("data/bink/dealboard/high/high_07_intro.bik"),
              GetSampleMovieColor("data/bink/dealboard/high/high_07_open.bik"));
}

// The deal panel's box: its intro names what the player decides on, the answers name the button
// pressed; other clips carry no words.
TEST_F(SampleMoviesTest, TheDealPanelsClipsSayWhatTheyShow)
{
    // "Intro.bik" appears in two spellings because the words, like the colour, must not depend on
    // case or separators. The empty entry stands for a clip without words.
    const std::pair<const char*, const char*> clips[] = {
        {"data/bink/dealboard/intro.bik", "THE BANKER'S OFFER"},
        {"Data\\BINK\\DealBoard\\Intro.bik", "THE BANKER'S OFFER"},
        {"data/bink/dealboard/deal.bik", "DEAL"},
        {"data/bink/dealboard/nodeal.bik", "NO DEAL"},
        {"data/bink/dealboard/lights_bg.bik", ""},
    };
    for (const auto& [path, words] : clips)
        EXPECT_EQ(GetSampleMovieWords(path), words) << path;
}

TEST_F(SampleMoviesTest, TheBankersPhoneRingsLongEnoughToReadThePreviousOffers)
{
    // The previous offers show while the phone rings.
    platform::HBINK bink = platform::BinkOpen("Data/BINK/GameMovies/backgrounds/BankerPhoneRings.bik", 0);
    ASSERT_NE(bink, nullptr);
    // FrameRate is taken as whole frames per second. At a rate of 15, for example, the limits
    // below would allow 60 to 90 frames.
    const double seconds = double(bink->Frames) / double(bink->FrameRate);
    // Both fields are read before this call, since the handle must not be used after it.
    platform::BinkClose(bink);
    EXPECT_GE(seconds, 4.0);
    EXPECT_LE(seconds, 6.0);
}

TEST_F(SampleMoviesTest, FfprobeReadsOneOfEveryFamily)
{
    for (const Family& family : FAMILIES)
    {
        SCOPED_TRACE(family.path);
        // ffprobe opens exactly the name it is given, so the game's spelling is first turned into
        // the path on disk.
        const std::string path = platform::ResolvePath(family.path);
        int exitCode = 0;
        // Here -count_frames makes ffprobe decode the stream and count what it reads instead of
        // relying on a number in the header. The compact format without keys prints one line for
        // each stream, with the values separated by bars.
        const std::string output = test::RunCommand(
            "ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,nb_read_frames "
            "-of compact=p=0:nk=1 '" + path + "'",
            &exitCode);
        ASSERT_EQ(exitCode, 0) << output;
        const SampleMovieSize size = GetSampleMovieSize(family.path, family.bFullScreen);
        // For a picture of 640 by 480 with 30 frames the text sought would be "video|640|480|30".
        EXPECT_NE(output.find("video|" + std::to_string(size.width) + "|" + std::to_string(size.height) + "|" +
                              std::to_string(GetSampleMovieFrames(family.path))),
                  std::string::npos)
            << output;
        // Every family must carry a sound track as well; its line starts with the stream type, and
        // what follows is not compared.
        EXPECT_NE(output.find("audio|"), std::string::npos) << output;
    }
}

} // namespace
