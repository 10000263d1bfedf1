// A WAV whose block align disagrees with its channels and sample size is refused before anything
// (the encoder, a sound buffer) walks its data by frames.
#include "SoundTestSupport.h"

#include "media/CompressedSound.h"
#include "media/OggFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

class WaveBlockAlignTest : public test::SoundFixture
{
protected:
    WaveBlockAlignTest() { ResetHeaderCache(false); }
    ~WaveBlockAlignTest() override { ResetHeaderCache(false); }
};

// The file as written, with its block align (bytes 32-33) replaced.
std::string WithBlockAlign(std::string wave, uint16_t align)
{
    // Little endian, low byte first, so 6 is written as 06 00. No other byte changes, which leaves
    // the block align as the one thing wrong in a refused case.
    wave[32] = char(align & 0xFF);
    wave[33] = char(align >> 8);
    return wave;
}

TEST_F(WaveBlockAlignTest, ABlockAlignOtherThanTheFrameSizeIsRefusedWithALogLine)
{
    struct Case
    {
        const char* name;
        uint16_t channels;
        uint16_t bits;
        uint16_t align;
        bool loads;
    };
    // A frame takes channels * bits / 8 bytes, so stereo 16 needs 4 and mono 8 needs 1. The
    // refused rows lie on both sides of that: 2 and 1 for stereo 16, but 6 for mono 16 and 2 for
    // mono 8.
    const Case cases[] = {
        {"stereo 16 as it should be", 2, 16, 4, true},
        {"mono 8 as it should be", 1, 8, 1, true},
        {"stereo 16 with align 2", 2, 16, 2, false},
        {"stereo 16 with align 1", 2, 16, 1, false},
        {"mono 16 with align 1", 1, 16, 1, false},
        {"mono 16 with align 6", 1, 16, 6, false},
        {"mono 8 with align 2", 1, 8, 2, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetHeaderCache(false);
        // 4001 frames in each case: 16004 bytes for stereo 16, 4001 for mono 8. 8-bit WAV samples
        // are unsigned, so 0x80 is silence.
        const std::string pcm =
            c.bits == 16 ? test::MakeTone16(22050, 4001, std::vector<float>(c.channels, 440.0f))
                         : std::string(size_t(4001) * c.channels, char(0x80));
        const std::string base = std::string("data/sounds/") + (c.loads ? "good" : "bad");
        m_dir.WriteFile(base + ".wav", WithBlockAlign(test::MakeWave(c.channels, 22050, c.bits, pcm), c.align));
        test::LogCapture log;
        COTFOggFile wave;
        EXPECT_EQ(wave.LoadWaveOrCompressed((base + ".wav").c_str(), true), c.loads);
        if (c.loads)
        {
            EXPECT_EQ(wave.GetDataSize(), pcm.size());
        }
        else
        {
            EXPECT_TRUE(log.Contains("block align")) << log.Text();
            EXPECT_FALSE(std::filesystem::exists(m_dir / (base + ".vgg"))) << "nothing was encoded";
        }
        // Both good cases share one base name, as do the bad ones, so a compressed file left
        // behind would still lie beside the next case's WAV.
        std::filesystem::remove(m_dir / (base + ".vgg"));
    }
}

} // namespace
