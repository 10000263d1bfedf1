// A movie's sound plays at the sound manager's Voice volume: each update asks for that category's
// volume and for no other.
#include "MovieTestSupport.h"

#include "media/MovieBase.h"
#include "support/RecordingSoundMan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace platform;

// Notes every category whose volume is asked for.
class AskedSoundMan : public test::RecordingSoundMan
{
public:
    float GetCategoryVolume(int32_t category) override
    {
        asked.push_back(category);
        return RecordingSoundMan::GetCategoryVolume(category);
    }
    std::vector<int32_t> asked;
};

TEST(MovieVoiceVolume, EachUpdateTakesTheVoiceCategorysVolume)
{
    SetBinkClock(test::MovieClock);
    test::MovieClockNow() = 0;
    test::TempDir dir;
    const std::string path = dir / "voice.bik";
    MovieWriterOptions options;
    options.frameCount = 5;
    ASSERT_TRUE(WriteTestMovie(path.c_str(), options));
    {
        AskedSoundMan sound;
        ASSERT_EQ(GetSoundMan(), &sound);
        sound.SetCategoryVolume(SOUND_CATEGORY_EFFECTS, 0.1f);
        sound.SetCategoryVolume(SOUND_CATEGORY_MUSIC, 0.2f);
        sound.SetCategoryVolume(SOUND_CATEGORY_AMBIENT, 0.3f);
        sound.SetCategoryVolume(SOUND_CATEGORY_VOICE, 0.7f);
        QZBinkMovie movie;
        ASSERT_TRUE(movie.Open(path.c_str(), false));
        movie.Play(false);
        for (int i = 0; i < 3; ++i)
        {
            sound.asked.clear();
            test::MovieClockNow() += 40;
            movie.Update(0.04f);
            EXPECT_EQ(sound.asked, std::vector<int32_t>{SOUND_CATEGORY_VOICE}) << "update " << i;
        }
    }
    SetBinkClock(nullptr);
}

} // namespace
