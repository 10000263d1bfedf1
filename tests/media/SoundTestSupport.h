// Shared by the sound tests: synthesized WAV files, bank files written as parameter text, and a
// fixture that runs in a temporary folder with a parameter manager and a DirectSound back end
// that records instead of sounding.
#pragma once

#include "support/TempDir.h"

#include "params/ParamManager.h"
#include "platform/dmusic/DirectMusic.h"
#include "platform/dsound/RecordingBackend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test
{

inline void AppendU32(std::string& out, uint32_t value)
{
    // Lowest byte first, as RIFF requires: 0x01020304 is appended as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

inline void AppendU16(std::string& out, uint16_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

// A PCM WAV: "RIFF", "WAVE", a 16-byte "fmt " chunk and the data.
inline std::string MakeWave(uint16_t channels, uint32_t rate, uint16_t bits, const std::string& pcm)
{
    // Bytes per sample frame across all channels: mono 16-bit gives 1 * 16 / 8 = 2, stereo gives
    // 4.
    const uint16_t align = uint16_t(channels * bits / 8);
    std::string out = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    AppendU32(out, uint32_t(36 + pcm.size()));
    out += "WAVEfmt ";
    AppendU32(out, 16);
    // Format tag 1 is uncompressed PCM.
    AppendU16(out, 1);
    AppendU16(out, channels);
    AppendU32(out, rate);
    // Bytes per second: 22050 frames of 2 bytes give 44100.
    AppendU32(out, rate * align);
    AppendU16(out, align);
    AppendU16(out, bits);
    out += "data";
    AppendU32(out, uint32_t(pcm.size()));
    return out + pcm;
}

// Interleaved 16-bit samples of a sine per channel (frequency 0: silence on that channel).
inline std::string MakeTone16(uint32_t rate, uint32_t frames, const std::vector<float>& frequencies,
                              float amplitude = 0.5f)
{
    std::string pcm;
    for (uint32_t f = 0; f < frames; ++f)
        for (float frequency : frequencies)
        {
            const float value = amplitude * std::sin(6.2831853f * frequency * float(f) / float(rate));
            // Going through int16_t keeps the two's complement bits of negative samples. The
            // amplitude must stay within 1 to fit 16 bits; the default 0.5 peaks near 16384.
            AppendU16(pcm, uint16_t(int16_t(std::lround(value * 32767.0f))));
        }
    return pcm;
}

// A short mono 16-bit tone, enough for a voice.
inline std::string ShortTone()
{
    // 256 frames at 22050 Hz last about 12 ms and take 512 bytes of sample data.
    return MakeWave(1, 22050, 16, MakeTone16(22050, 256, {440.0f}));
}

// One cue as BankText writes it. The constructor takes the first six fields, so {"hum", {MONO},
// "Effects", true} is a looping cue without 3D and with a range of 30. The remaining fields keep
// their defaults until a test assigns them on the object.
struct CueSpec
{
    CueSpec(std::string name_, std::vector<std::string> files_, std::string category_ = "Effects",
            bool looping_ = false, bool b3D_ = false, float maxRange_ = 30.0f)
        : name(std::move(name_)), files(std::move(files_)), category(std::move(category_)), looping(looping_),
          b3D(b3D_), maxRange(maxRange_)
    {
    }

    std::string name;
    std::vector<std::string> files;
    std::string category = "Effects";
    bool looping = false;
    bool b3D = false;
    float maxRange = 30.0f;
    float minRangePercent = 0.2f;
    int32_t layer = -1;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    // Matched to files by index; the list may be shorter than files.
    std::vector<float> weights;
};

// Names and paths are inserted without escaping, so they must not contain a double quote. An empty
// list gives a valid bank shape with NumElements = 0 and no Elem blocks.
inline std::string BankText(const std::vector<CueSpec>& cues)
{
    std::string text = "SoundBank = {\n\tSounds = {\n\t\tNumElements = " + std::to_string(cues.size()) + "\n";
    for (size_t c = 0; c < cues.size(); ++c)
    {
        const CueSpec& cue = cues[c];
        text += "\t\tElem" + std::to_string(c) + " = {\n";
        text += "\t\t\tCueName = \"" + cue.name + "\"\n";
        text += "\t\t\tFiles = {\n\t\t\t\tNumElements = " + std::to_string(cue.files.size()) + "\n";
        for (size_t f = 0; f < cue.files.size(); ++f)
        {
            // A file without a weight of its own gets 1: two files with weights {3} are written as
            // 3 and 1.
            const float weight = f < cue.weights.size() ? cue.weights[f] : 1.0f;
            text += "\t\t\t\tElem" + std::to_string(f) + " = {\n\t\t\t\t\tFilename = \"" + cue.files[f] +
                    "\"\n\t\t\t\t\tWeight = " + std::to_string(weight) + "\n\t\t\t\t}\n";
        }
        text += "\t\t\t}\n";
        text += "\t\t\tCategory = " + cue.category + "\n";
        // std::to_string writes floats with six decimals, so 0.2 becomes 0.200000 and finer
        // differences are lost.
        text += "\t\t\tMinRangePercent = " + std::to_string(cue.minRangePercent) + "\n";
        text += "\t\t\tMaxRange = " + std::to_string(cue.maxRange) + "\n";
        text += std::string("\t\t\tLooping = ") + (cue.looping ? "true" : "false") + "\n";
        text += std::string("\t\t\t3DEnable = ") + (cue.b3D ? "true" : "false") + "\n";
        text += "\t\t\tLayerID = " + std::to_string(cue.layer) + "\n";
        text += "\t\t\tFadeInTime = " + std::to_string(cue.fadeIn) + "\n";
        text += "\t\t\tFadeOutTime = " + std::to_string(cue.fadeOut) + "\n";
        text += "\t\t}\n";
    }
    return text + "\t}\n}\n";
}

// Runs in a temporary folder with "data/sounds/", a parameter manager and the recording back end.
class SoundFixture : public ::testing::Test
{
protected:
    SoundFixture() : m_folder(m_dir.Path())
    {
        m_params.RegisterBasicTypes();
        // Installed in the constructor, so it is in place before a derived fixture or a test body
        // creates a manager. The fixture keeps its own reference so tests can read the recorded
        // calls.
        m_backend = std::make_shared<platform::CRecordingDSBackend>();
        platform::SetDirectSoundBackend(m_backend);
        platform::SetDirectMusicAvailable(true);
    }
    // Runs after the locals of the test body are destroyed, so a manager created there is gone
    // before the back end is withdrawn.
    ~SoundFixture() override { platform::SetDirectSoundBackend(nullptr); }

    void WriteBank(const std::string& name, const std::vector<CueSpec>& cues)
    {
        // Tests write the bank before constructing the manager.
        m_dir.WriteFile("data/sounds/" + name + ".ini", BankText(cues));
    }
    void WriteTone(const std::string& path) { m_dir.WriteFile(path, ShortTone()); }

    // Must stay declared before m_folder, which is built from its path. Members are destroyed in
    // reverse, so m_folder goes first while the directory object still exists.
    TempDir m_dir;
    ScopedCurrentFolder m_folder;
    CParamManager m_params;
    std::shared_ptr<platform::CRecordingDSBackend> m_backend;
};

} // namespace test
