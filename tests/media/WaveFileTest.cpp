/*
 * Checks the WAV reader against files made by other programs and against files broken in one known
 * place. SoX and ffmpeg write real files, and SoX's headerless output of the same file gives the
 * expected samples. The broken files all come from one small good file, patched at fixed header
 * offsets or cut, and each is loaded with the log captured so that the reason for a refusal is
 * checked along with the result. The tests with outside tools fail, rather than skip, when a tool
 * is absent.
 */
#include "SoundTestSupport.h"

#include "media/SoundFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace
{

// The shell's "command -v" exits with 0 just when it finds the tool, so nothing of the tool itself
// is run.
bool HasTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int RunTool(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class WaveFileTest : public ::testing::Test
{
protected:
    // Loads the file; its PCM when it loads, "FAILED" otherwise.
    std::string Load(const std::string& path, CWaveFile& wave)
    {
        // The PCM is copied into a string so that it compares directly with a file's bytes. The
        // caller passes the reader in, to look at its format afterwards.
        if (!wave.LoadWaveFile(path.c_str(), nullptr))
            return "FAILED";
        return std::string(reinterpret_cast<const char*>(wave.GetData()), wave.GetDataSize());
    }

    test::TempDir m_dir;
};

TEST_F(WaveFileTest, FilesWrittenBySoxReadAsSoxsOwnSamples)
{
    if (!HasTool("sox"))
        FAIL() << "sox is not installed (./test installs it)";
    struct Case
    {
        int bits;
        int channels;
    };
    for (const Case& c : {Case{8, 1}, Case{8, 2}, Case{16, 1}, Case{16, 2}})
    {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels");
        const std::string name = "sox_" + std::to_string(c.bits) + "_" + std::to_string(c.channels);
        const std::string wav = m_dir / (name + ".wav");
        const std::string raw = m_dir / (name + ".raw");
        // Two sines make the channels of a stereo file differ, so samples in the wrong channel
        // order would not compare equal.
        ASSERT_EQ(RunTool("sox -n -r 22050 -b " + std::to_string(c.bits) + " -c " +
                          std::to_string(c.channels) + " " + wav + " synth 0.05 sine 440 sine 660"),
                  0);
        // Raw output is the samples alone, with no header, so it must equal the loaded PCM byte
        // for byte.
        ASSERT_EQ(RunTool("sox " + wav + " -t raw " + raw), 0);
        CWaveFile wave;
        const std::string pcm = Load(wav, wave);
        EXPECT_EQ(pcm, m_dir.ReadFile(name + ".raw"));
        EXPECT_EQ(wave.GetFormat().channels, c.channels);
        EXPECT_EQ(wave.GetFormat().bitsPerSample, c.bits);
        EXPECT_EQ(wave.GetFormat().samplesPerSec, 22050u);
        EXPECT_EQ(wave.GetFormat().blockAlign, c.channels * c.bits / 8);
    }
}

TEST_F(WaveFileTest, FfmpegFilesWithAListChunkBeforeTheDataRead)
{
    if (!HasTool("ffmpeg") || !HasTool("sox"))
        FAIL() << "ffmpeg or sox is not installed (./test installs it)";
    const std::string wav = m_dir / "ffmpeg.wav";
    ASSERT_EQ(RunTool("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=0.05 -ac 2 -ar 22050 -c:a "
                      "pcm_s16le " +
                      wav),
              0);
    const std::string bytes = m_dir.ReadFile("ffmpeg.wav");
    // These two checks guard the test itself: if ffmpeg stopped writing a LIST chunk ahead of the
    // data, the load would pass without a chunk to skip.
    ASSERT_NE(bytes.find("LIST"), std::string::npos);
    ASSERT_LT(bytes.find("LIST"), bytes.find("data"));
    ASSERT_EQ(RunTool("sox " + wav + " -t raw " + (m_dir / "ffmpeg.raw")), 0);
    CWaveFile wave;
    EXPECT_EQ(Load(wav, wave), m_dir.ReadFile("ffmpeg.raw"));
}

TEST_F(WaveFileTest, BrokenFilesAreRefusedOrReadShortWithALogLine)
{
    const std::string pcm = test::MakeTone16(8000, 100, {440.0f});
    const std::string good = test::MakeWave(1, 8000, 16, pcm);
    // Overwrites bytes in a copy and keeps the length, so later fields stay at their offsets. The
    // ones used below: 0 RIFF, 8 WAVE, 12 the format chunk's id, 16 its size, 22 channels, 24
    // rate, 32 block align, 34 bits, 36 the data chunk's id, 40 its size.
    auto patched = [&](size_t offset, const std::string& bytes)
    {
        std::string file = good;
        file.replace(offset, bytes.size(), bytes);
        return file;
    };
    auto u32 = [](uint32_t value)
    {
        std::string out;
        test::AppendU32(out, value);
        return out;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
        bool loads;
        size_t dataSize;
        const char* log;
    };
    // A fixed seed gives the same garbage in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string garbage(300, '\0');
    for (char& c : garbage)
        c = char(random());
    // A chunk whose claimed size runs far past the file. Placed at 36, its body starts at 44, and
    // 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, so a reader that adds without care would step
    // backwards instead of stopping.
    const std::string list = std::string("LIST") + u32(0xFFFFFFF0u) + "INFO";
    // A damaged data chunk still loads, shortened to whole frames: cutting 51 of the 200 PCM bytes
    // leaves 149, which is 148 in 2-byte frames, hence the 52. A damaged format is refused. An
    // empty log text means that the log is not checked.
    const Case cases[] = {
        {"good", good, true, pcm.size(), ""},
        {"empty", "", false, 0, "is not a RIFF WAVE file"},
        {"header cut", good.substr(0, 20), false, 0, "Bad format chunk"},
        {"data cut", good.substr(0, good.size() - 51), true, pcm.size() - 52, "Bad Header Length"},
        {"data size too large", patched(40, u32(0x7FFFFFFF)), true, pcm.size(), "Bad Header Length"},
        {"not RIFF", patched(0, "RIFX"), false, 0, "is not a RIFF WAVE file"},
        {"not WAVE", patched(8, "AVI "), false, 0, "is not a RIFF WAVE file"},
        {"no fmt", patched(12, "junk"), false, 0, "No format before the data"},
        {"fmt too short", patched(16, u32(12)), false, 0, "Bad format chunk"},
        {"fmt past the end", patched(16, u32(100000)), false, 0, "Bad format chunk"},
        {"no channels", patched(22, std::string(2, '\0')), false, 0, "channels:0"},
        {"no rate", patched(24, u32(0)), false, 0, "rate:0"},
        {"no block align", patched(32, std::string(2, '\0')), false, 0, "block align:0"},
        {"24 bits", patched(34, std::string("\x18\0", 2)), false, 0, ""},
        {"no data chunk", patched(36, "junk"), false, 0, "No data chunk"},
        {"huge chunk before data", good.substr(0, 36) + list + good.substr(36), false, 0, "No data chunk"},
        {"garbage", garbage, false, 0, "is not a RIFF WAVE file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.WriteFile(std::string(c.name) + ".wav", c.bytes);
        test::LogCapture log;
        CWaveFile wave;
        EXPECT_EQ(wave.LoadWaveFile(path.c_str(), nullptr), c.loads);
        if (c.loads)
        {
            EXPECT_EQ(wave.GetDataSize(), c.dataSize);
        }
        if (*c.log)
        {
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        }
    }
}

TEST_F(WaveFileTest, AMissingFileDoesNotLoad)
{
    CWaveFile wave;
    EXPECT_FALSE(wave.LoadWaveFile((m_dir / "absent.wav").c_str(), nullptr));
    EXPECT_EQ(wave.GetData(), nullptr);
}

} // namespace
