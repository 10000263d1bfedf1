// Compressed-sound files and the header cache: what is written byte by byte, which of the two
// files a load takes, the fallbacks to the WAV, and damaged or hostile files.
#include "OggTestSupport.h"
#include "SoundTestSupport.h"

#include "core/Hash.h"
#include "media/CompressedSound.h"
#include "media/OggFile.h"
#include "media/SoundManDX8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace
{

using test::CueSpec;
namespace fs = std::filesystem;

// Assembles a little-endian value from four bytes, so 1D 01 E5 B0 gives 0xB0E5011D. It does no
// range check: the caller must know that at + 3 lies inside the string.
uint32_t ReadU32(const std::string& bytes, size_t at)
{
    // Each char goes through uint8_t first. Where char is signed, 0xE5 would otherwise widen to
    // 0xFFFFFFE5 and the OR would overwrite the higher bytes.
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

class CompressedSoundTest : public test::SoundFixture
{
protected:
    // The header cache is reached through free functions and outlives a test, so it is reset on
    // both sides. A header left by one test could otherwise answer for a key that another expects
    // to be unknown.
    CompressedSoundTest() { ResetHeaderCache(false); }
    ~CompressedSoundTest() override { ResetHeaderCache(false); }

    // The name is relative to data/sounds, and pcm is the raw sample data, which has to match the
    // channels and bits given.
    std::string WriteWave(const std::string& name, uint16_t channels, uint32_t rate, const std::string& pcm,
                          uint16_t bits = 16)
    {
        return m_dir.WriteFile("data/sounds/" + name, test::MakeWave(channels, rate, bits, pcm));
    }

    // Sets a file's last-write time relative to now.
    void SetAge(const std::string& name, int seconds)
    {
        // Setting times outright makes the order of two files certain without sleeping; a negative
        // number puts the file in the past, behind anything written now.
        fs::last_write_time(m_dir / name, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    }

    bool Exists(const std::string& name) const { return fs::exists(m_dir / name); }
    std::string Read(const std::string& name) const { return m_dir.ReadFile(name); }

    // The cache file's entries: key -> header bytes; false when it is not version 0 or is short.
    bool ReadCacheFile(std::vector<std::pair<uint32_t, std::string>>& entries) const
    {
        // The layout is a version byte, a 4-byte count, then for each entry a 4-byte key, a 4-byte
        // length and that many header bytes. Parsing it here by hand checks the file without
        // relying on LoadHeaderCache.
        const std::string bytes = Read("data/sounds/OTF_Cache.dat");
        // Five bytes are the version and the count. The size is tested first, so that bytes[0] and
        // the count are read only when they exist.
        if (bytes.size() < 5 || bytes[0] != 0)
            return false;
        const uint32_t count = ReadU32(bytes, 1);
        size_t at = 5;
        for (uint32_t i = 0; i < count; ++i)
        {
            // The key and length need eight bytes. A count larger than the file stops here at the
            // first missing entry.
            if (at + 8 > bytes.size())
                return false;
            const uint32_t key = ReadU32(bytes, at);
            const uint32_t length = ReadU32(bytes, at + 4);
            if (at + 8 + length > bytes.size())
                return false;
            // Entries are appended and the vector is never cleared, so callers pass an empty one.
            // After a false return it may still hold the entries read before the failure.
            entries.emplace_back(key, bytes.substr(at + 8, length));
            at += 8 + length;
        }
        // Bytes left over after the last entry fail as well, which catches a save that leaves an
        // old tail behind.
        return at == bytes.size();
    }

    // The header pages of the cache entry the ".vgg" names, followed by its audio pages.
    std::string Reassemble(const std::string& vggName) const
    {
        // A ".vgg" starts with nine bytes: the magic in 0 to 3, the flags in 4 and the header key
        // in 5 to 8. The audio pages follow from byte 9.
        const std::string vgg = Read(vggName);
        std::vector<uint8_t> header;
        // The header is looked up in the cache in memory, so this works only while the entry is
        // still loaded. A short file or an unknown key gives an empty string, which then fails the
        // caller's own checks.
        if (vgg.size() < 9 || !FindHeader(ReadU32(vgg, 5), header))
            return {};
        return std::string(header.begin(), header.end()) + vgg.substr(9);
    }
};

// Compares two runs of 16-bit little-endian samples by shape and not by loudness: samples 100, 200
// against 50, 100 give 25000 / sqrt(50000 * 12500) = 1. Stereo is taken as one interleaved run,
// and only the common length counts.
double Correlation(const std::string& a, const std::vector<uint8_t>& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2)
    {
        // The trip through uint16_t and then int16_t restores the sign: bytes FF FF become 65535
        // and then -1.
        const double x = int16_t(uint16_t(uint8_t(a[i]) | uint8_t(a[i + 1]) << 8));
        const double y = int16_t(uint16_t(b[i] | b[i + 1] << 8));
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // A silent or empty side would divide by zero, so it counts as no correlation.
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST_F(CompressedSoundTest, AWaveBecomesACompressedFileAndDecodesBack)
{
    struct Case
    {
        const char* name;
        uint16_t channels;
        uint32_t rate;
        bool bNoise;
    };
    const Case cases[] = {
        {"mono tone", 1, 22050, false},
        {"stereo tone", 2, 44100, false},
        {"stereo noise", 2, 22050, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetHeaderCache(false);
        // The files of the previous case have to go. A leftover a.vgg would be newer than the aged
        // WAV and be read in place of an encode, and a leftover cache could hold a second entry.
        fs::remove(m_dir / "data/sounds/OTF_Cache.dat");
        fs::remove(m_dir / "data/sounds/a.vgg");
        const uint32_t frames = 20000;
        const std::string pcm =
            c.bNoise ? test::MakeNoise16(frames, c.channels)
                     : test::MakeTone16(c.rate, frames, std::vector<float>(c.channels, 440.0f));
        WriteWave("a.wav", c.channels, c.rate, pcm);
        // The WAV is put well before the compressed file about to be written, because equal times
        // count as out of date and would cause another encode below.
        SetAge("data/sounds/a.wav", -100);
        // The load count runs on through the whole process, so only its difference from here means
        // anything.
        const uint32_t loads = CWaveFile::GetLoadCount();
        {
            COTFOggFile wave;
            ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/a.wav", true));
            // This first load plays the WAV itself, so the size is that of the PCM exactly.
            EXPECT_EQ(wave.GetDataSize(), pcm.size());
        }
        EXPECT_EQ(CWaveFile::GetLoadCount(), loads + 1);

        // The file: magic, flags 0, the key of its header pages, then the audio pages.
        const std::string vgg = Read("data/sounds/a.vgg");
        // Anything beyond the nine prefix bytes must exist before the reads below index into it.
        ASSERT_GT(vgg.size(), 9u);
        EXPECT_EQ(ReadU32(vgg, 0), 0xB0E5011Du);
        EXPECT_EQ(vgg[4], 0);
        EXPECT_EQ(vgg.substr(9, 4), "OggS");
        std::vector<std::pair<uint32_t, std::string>> entries;
        ASSERT_TRUE(ReadCacheFile(entries));
        ASSERT_EQ(entries.size(), 1u);
        const std::string& header = entries[0].second;
        EXPECT_EQ(entries[0].first, ReadU32(vgg, 5));
        // The key is the CRC of the header bytes themselves, started from 0, so equal headers get
        // equal keys.
        EXPECT_EQ(entries[0].first, UpdateCRC32(0, header.data(), header.size()));
        EXPECT_EQ(header.substr(0, 4), "OggS");
        // An Ogg page keeps its serial at byte 14. In the ".vgg" the first page starts after the
        // prefix, hence 9 + 14 further down.
        EXPECT_EQ(ReadU32(header, 14), 0x0B0E0B0Eu); // the stream serial of every page
        EXPECT_EQ(ReadU32(vgg, 9 + 14), 0x0B0E0B0Eu);
        EXPECT_NE(header.find("ENCODER=FNQ (libVorbis 1.1.0)"), std::string::npos);
        // Together they are an ordinary Ogg Vorbis file.
        const std::string whole = Reassemble("data/sounds/a.vgg");
        const std::vector<uint8_t> decoded = test::DecodeOgg(whole);
        // Not even the end may be padded: 20000 stereo frames of 16 bits must come back as 80000
        // bytes.
        ASSERT_EQ(decoded.size(), pcm.size());
        // White noise is mostly coded as noise, so only its broad shape survives.
        EXPECT_GT(Correlation(pcm, decoded), c.bNoise ? 0.5 : 0.99);

        // The newer compressed file is read instead of the WAV, by either name.
        for (const char* path : {"data/sounds/a.wav", "data/sounds/a.vgg"})
        {
            COTFOggFile compressed;
            ASSERT_TRUE(compressed.LoadWaveOrCompressed(path, false));
            EXPECT_EQ(compressed.GetFormat().channels, c.channels);
            EXPECT_EQ(compressed.GetFormat().samplesPerSec, c.rate);
            EXPECT_EQ(compressed.GetFormat().bitsPerSample, 16);
            // Two bytes per sample: the 44100 Hz stereo case has a block of 4 bytes and 176400
            // bytes a second.
            EXPECT_EQ(compressed.GetFormat().blockAlign, 2 * c.channels);
            EXPECT_EQ(compressed.GetFormat().avgBytesPerSec, 2u * c.channels * c.rate);
            ASSERT_EQ(compressed.GetDataSize(), decoded.size());
            // The game's decoder must agree byte for byte with the test's own decode of the
            // reassembled file. The size assertion above keeps std::equal within both buffers.
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), compressed.GetData()));
        }
        // Neither of the two loads opened the WAV.
        EXPECT_EQ(CWaveFile::GetLoadCount(), loads + 1);
    }
}

TEST_F(CompressedSoundTest, FfprobeReadsTheCachedHeaderFollowedByTheAudioPages)
{
    // 32000 * 3 / 2 is 48000 frames, or 1.5 seconds. Vorbis counts time in samples, so ffprobe
    // must report a duration_ts of 48000.
    WriteWave("peer.wav", 2, 32000, test::MakeNoise16(32000 * 3 / 2, 2));
    COTFOggFile wave;
    ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/peer.wav", true));
    m_dir.WriteFile("peer.ogg", Reassemble("data/sounds/peer.vgg"));
    const std::string command =
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,"
        "sample_rate,duration_ts -of default=noprint_wrappers=1 '" +
        (m_dir / "peer.ogg") + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // popen starts a shell, so it succeeds even without ffprobe. The checks on the output fail
    // then, and show the shell's message because standard error is joined in.
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe))
        out += line;
    pclose(pipe);
    EXPECT_NE(out.find("codec_name=vorbis"), std::string::npos) << out;
    EXPECT_NE(out.find("channels=2"), std::string::npos) << out;
    EXPECT_NE(out.find("sample_rate=32000"), std::string::npos) << out;
    EXPECT_NE(out.find("duration_ts=48000"), std::string::npos) << out;
}

TEST_F(CompressedSoundTest, WavesOfOneFormatShareOneCacheEntry)
{
    WriteWave("one.wav", 2, 22050, test::MakeTone16(22050, 5000, {440.0f, 660.0f}));
    // Length and content differ from the first WAV while channels and rate are the same, so a
    // shared entry shows that the samples have no part in the header.
    WriteWave("two.wav", 2, 22050, test::MakeNoise16(7000, 2));
    WriteWave("three.wav", 1, 22050, test::MakeNoise16(7000, 1));
    for (const char* name : {"one", "two"})
    {
        COTFOggFile wave;
        ASSERT_TRUE(wave.LoadWaveOrCompressed(("data/sounds/" + std::string(name) + ".wav").c_str(), true));
    }
    EXPECT_EQ(GetHeaderCacheSize(), 1u);
    EXPECT_EQ(ReadU32(Read("data/sounds/one.vgg"), 5), ReadU32(Read("data/sounds/two.vgg"), 5));
    // One channel in place of two changes the header pages, so this encode adds a second entry, in
    // memory and in the file.
    COTFOggFile mono;
    ASSERT_TRUE(mono.LoadWaveOrCompressed("data/sounds/three.wav", true));
    std::vector<std::pair<uint32_t, std::string>> entries;
    ASSERT_TRUE(ReadCacheFile(entries));
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(GetHeaderCacheSize(), 2u);
}

TEST_F(CompressedSoundTest, AWaveNotOlderThanItsCompressedFileIsEncodedAgain)
{
    WriteWave("a.wav", 1, 22050, test::MakeTone16(22050, 6000, {440.0f}));
    {
        COTFOggFile wave;
        ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/a.wav", true));
    }
    // The WAV touched after the compressed file; the cache file from long ago.
    SetAge("data/sounds/a.vgg", -100);
    // The header is already cached, so the entry itself would not change. The old time is what
    // lets the check below see that an encode writes the cache file again.
    SetAge("data/sounds/OTF_Cache.dat", -100);
    SetAge("data/sounds/a.wav", -50);
    const auto cacheBefore = fs::last_write_time(m_dir / "data/sounds/OTF_Cache.dat");
    const uint32_t loads = CWaveFile::GetLoadCount();
    {
        COTFOggFile wave;
        // The create flag is false here: a compressed file that exists but is out of date is
        // renewed all the same.
        ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/a.wav", false));
    }
    EXPECT_EQ(CWaveFile::GetLoadCount(), loads + 1);
    EXPECT_GT(fs::last_write_time(m_dir / "data/sounds/a.vgg"),
              fs::last_write_time(m_dir / "data/sounds/a.wav"));
    EXPECT_GT(fs::last_write_time(m_dir / "data/sounds/OTF_Cache.dat"), cacheBefore);
    // Equal times count as out of date too.
    fs::last_write_time(m_dir / "data/sounds/a.vgg", fs::last_write_time(m_dir / "data/sounds/a.wav"));
    {
        COTFOggFile wave;
        ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/a.wav", false));
    }
    EXPECT_EQ(CWaveFile::GetLoadCount(), loads + 2);
    // Now newer: read, not encoded.
    {
        COTFOggFile wave;
        // The load before this one has just written a.vgg, which puts it some 50 seconds after the
        // WAV.
        ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/a.wav", false));
    }
    EXPECT_EQ(CWaveFile::GetLoadCount(), loads + 2);
    // Without the create flag a WAV alone gets no compressed file.
    WriteWave("b.wav", 1, 22050, test::MakeTone16(22050, 6000, {440.0f}));
    COTFOggFile wave;
    ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/b.wav", false));
    EXPECT_FALSE(Exists("data/sounds/b.vgg"));
}

TEST_F(CompressedSoundTest, ACompressedFileThatCannotBePlayedGivesWayToItsWave)
{
    struct Case
    {
        const char* name;
        void (*damage)(std::string& vgg);
        // For the case where the ".vgg" stays intact and the header that its key names is taken
        // away.
        bool bForgetCache;
    };
    // Cutting to 40 bytes leaves the 9-byte prefix and 31 bytes of the first audio page.
    const Case cases[] = {
        {"flags byte 1", [](std::string& vgg) { vgg[4] = 1; }, false},
        {"unknown key", [](std::string&) {}, true},
        {"bad magic", [](std::string& vgg) { vgg[0] = 'X'; }, false},
        {"truncated", [](std::string& vgg) { vgg.resize(40); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetHeaderCache(false);
        fs::remove(m_dir / "data/sounds/OTF_Cache.dat");
        const std::string pcm = test::MakeTone16(22050, 8000, {440.0f});
        WriteWave("a.wav", 1, 22050, pcm);
        {
            COTFOggFile wave;
            ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/a.wav", true));
        }
        std::string vgg = Read("data/sounds/a.vgg");
        c.damage(vgg);
        // Puts the same damaged bytes back whenever it is called. It has to run again after each
        // load, because a load through the WAV rewrites a.vgg whole.
        auto damage = [&]
        {
            m_dir.WriteFile("data/sounds/a.vgg", vgg);
            if (c.bForgetCache)
            {
                // The entry is dropped from memory and from disk, so that the key leads nowhere.
                ResetHeaderCache(true);
                fs::remove(m_dir / "data/sounds/OTF_Cache.dat");
            }
            // The WAV is kept older than the damaged file, so the fallback comes from the damage
            // and not from the file times.
            SetAge("data/sounds/a.wav", -100);
        };
        damage();
        {
            COTFOggFile alone;
            // Reading the compressed file directly has no fallback; only LoadWaveOrCompressed
            // turns to the WAV.
            EXPECT_FALSE(alone.ReadCompressedFile("data/sounds/a.vgg"));
        }
        // Through either name the WAV is played, and encoded again so that the next load is whole.
        for (const char* path : {"data/sounds/a.wav", "data/sounds/a.vgg"})
        {
            const uint32_t loads = CWaveFile::GetLoadCount();
            COTFOggFile wave;
            ASSERT_TRUE(wave.LoadWaveOrCompressed(path, false));
            EXPECT_EQ(wave.GetDataSize(), pcm.size());
            EXPECT_EQ(CWaveFile::GetLoadCount(), loads + 1);
            COTFOggFile healed;
            EXPECT_TRUE(healed.ReadCompressedFile("data/sounds/a.vgg"));
            // After the second pass this also leaves a damaged file for the check without a WAV.
            damage();
        }
        // Without the WAV the path fails.
        fs::remove(m_dir / "data/sounds/a.wav");
        COTFOggFile none;
        EXPECT_FALSE(none.LoadWaveOrCompressed("data/sounds/a.vgg", false));
        EXPECT_FALSE(none.LoadWaveOrCompressed("data/sounds/a.wav", false));
    }
}

TEST_F(CompressedSoundTest, EightBitWavesAndFormatsTheEncoderRefusesAreNeverWritten)
{
    // Samples of 8 bits are unsigned with 0x80 as the middle, so this is silence.
    WriteWave("byte.wav", 1, 22050, std::string(4000, char(0x80)), 8);
    // Only the rate in the WAV header matters here; the samples are an ordinary tone.
    WriteWave("fast.wav", 1, 1000000, test::MakeTone16(22050, 4000, {440.0f}));
    test::LogCapture log;
    for (const char* name : {"byte", "fast"})
    {
        SCOPED_TRACE(name);
        COTFOggFile wave;
        // Asking for a compressed file that cannot be made does not fail the load: the WAV still
        // plays.
        ASSERT_TRUE(wave.LoadWaveOrCompressed(("data/sounds/" + std::string(name) + ".wav").c_str(), true));
        EXPECT_GT(wave.GetDataSize(), 0u);
        EXPECT_FALSE(Exists("data/sounds/" + std::string(name) + ".vgg"));
        // Checks that a refused encode leaves no temporary file behind either.
        EXPECT_FALSE(Exists("data/sounds/" + std::string(name) + ".vgg.tmp"));
    }
    EXPECT_TRUE(log.Contains("could not encode data/sounds/fast.vgg"));
    EXPECT_EQ(GetHeaderCacheSize(), 0u);
}

TEST_F(CompressedSoundTest, DamagedCacheFilesAreReadAsEmptyAndOverwritten)
{
    // A valid entry, for building damaged files around it.
    WriteWave("a.wav", 1, 22050, test::MakeTone16(22050, 3000, {440.0f}));
    {
        COTFOggFile wave;
        ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/a.wav", true));
    }
    const std::string good = Read("data/sounds/OTF_Cache.dat");
    // With one entry, the count is at bytes 1 to 4, the key at 5 to 8, the length at 9 to 12 and
    // the header from 13. The edits below rely on these places and on at least one header byte.
    ASSERT_GT(good.size(), 13u);
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    std::string version1 = good;
    version1[0] = 1;
    std::string hugeCount = good;
    hugeCount.replace(1, 4, "\xff\xff\xff\xff");
    std::string hugeLength = good;
    // Little-endian, this is a length of 0xFFFFFFF0, far more than the file holds.
    hugeLength.replace(9, 4, "\xf0\xff\xff\xff");
    std::string wrongKey = good;
    // One flipped bit makes the key disagree with untouched header bytes. The next case does the
    // reverse, leaving the key and changing the last header byte; both show that loading checks
    // the CRC.
    wrongKey[5] = char(wrongKey[5] ^ 1);
    std::string changedBytes = good;
    changedBytes[good.size() - 1] = char(changedBytes[good.size() - 1] ^ 0x40);
    const Case cases[] = {
        {"version 1", version1},
        {"count beyond the file", hugeCount},
        {"length beyond the file", hugeLength},
        {"key of other bytes", wrongKey},
        {"changed header bytes", changedBytes},
        {"truncated", good.substr(0, good.size() - 3)},
        {"empty", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_dir.WriteFile("data/sounds/OTF_Cache.dat", c.bytes);
        LoadHeaderCache();
        // A damaged file still yields a cache, just one without entries, so later encodes have
        // somewhere to put their headers.
        EXPECT_TRUE(HasHeaderCache());
        EXPECT_EQ(GetHeaderCacheSize(), 0u);
        // The next save writes a whole cache of version 0 over it.
        ASSERT_TRUE(SaveHeaderCache());
        const std::string saved = Read("data/sounds/OTF_Cache.dat");
        // The length is given because a plain literal would end at its first zero byte. The five
        // bytes are version 0 and a count of 0.
        EXPECT_EQ(saved, std::string("\0\0\0\0\0", 5));
    }
    // The good file loads its entry.
    m_dir.WriteFile("data/sounds/OTF_Cache.dat", good);
    LoadHeaderCache();
    // The counterpart of the cases above: the same bytes without an edit are accepted.
    EXPECT_EQ(GetHeaderCacheSize(), 1u);
}

TEST_F(CompressedSoundTest, HostileCompressedFilesMakeNoVoice)
{
    // The header pages of a real stream go into the cache, so that the damage is in the audio.
    const std::string noise = test::MakeNoise16(30000, 2);
    struct Case
    {
        const char* name;
        std::string body; // the Ogg pages after the header pages
        bool bRefused;
    };
    test::OggOptions huge;
    // At 4 bytes a stereo frame, 2^40 frames would need 2^42 bytes, so the load must refuse the
    // claim and not reserve room for it.
    huge.claimedFrames = int64_t(1) << 40;
    // The serial stands in every page, header pages included. Both streams need the same one for a
    // single cached header to serve them.
    huge.serial = COMPRESSED_SOUND_SERIAL;
    test::OggOptions plain;
    plain.serial = COMPRESSED_SOUND_SERIAL;
    const std::string whole = test::EncodeOgg(2, 22050, noise, plain);
    const std::string claiming = test::EncodeOgg(2, 22050, noise, huge);
    // The header pages end where the first page with a granule position other than 0 starts.
    auto headerEnd = [](const std::string& file)
    {
        // Walks page by page: 27 fixed bytes, a segment table whose length is at byte 26, then a
        // body as long as the table's sum. One segment of 30 bytes makes a page of 27 + 1 + 30 =
        // 58. The file has to be whole, since table bytes are read without a check.
        size_t at = 0;
        while (at + 27 <= file.size())
        {
            const uint8_t segments = uint8_t(file[at + 26]);
            size_t body = 0;
            for (uint8_t i = 0; i < segments; ++i)
                body += uint8_t(file[at + 27 + i]);
            // The granule position is 64 bits at byte 6, tested here as two halves.
            if (ReadU32(file, at + 6) != 0 || ReadU32(file, at + 10) != 0)
                return at;
            at += 27 + segments + body;
        }
        return at;
    };
    const size_t split = headerEnd(whole);
    // Guards the reuse of one split point and one header for both streams.
    ASSERT_EQ(split, headerEnd(claiming));
    const std::string header = whole.substr(0, split);
    std::string random(5000, '\0');
    // A fixed formula rather than a random source, so every run tests the same bytes: the first
    // two are 0x01 and 0xDF.
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = char((i * 7919 + 13) >> 3);
    std::string pages = whole.substr(split);
    // The first 200 bytes stay intact, so the stream begins properly and breaks later. XOR with a
    // value other than 0 is certain to change each byte it touches.
    for (size_t i = 200; i < pages.size(); i += 97)
        pages[i] = char(pages[i] ^ 0x5A);
    const Case cases[] = {
        {"random bytes", random, true},
        {"nothing", "", true},
        {"truncated pages", whole.substr(split, 60), true},
        {"claims 2^40 samples", claiming.substr(split), true},
        {"corrupt pages", pages, false},
    };
    // No h.wav is ever written, so a refused file has nothing to fall back on.
    WriteBank("Default", {CueSpec("hostile", {"data/sounds/h.vgg"})});
    const std::vector<uint8_t> headerBytes(header.begin(), header.end());
    const uint32_t key = UpdateCRC32(0, headerBytes.data(), headerBytes.size());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string vgg;
        test::AppendU32(vgg, COMPRESSED_SOUND_MAGIC);
        vgg.push_back('\0');
        test::AppendU32(vgg, key);
        m_dir.WriteFile("data/sounds/h.vgg", vgg + c.body);
        ResetHeaderCache(false);
        // A new manager for each case keeps a sound loaded from an earlier h.vgg from being played
        // again.
        CSoundManDX8 manager(nullptr, nullptr);
        // The first compressed file made the cache; the header goes in as an encode puts it.
        COTFOggFile maker;
        // The key in the file was computed here in the test, so this also confirms that the cache
        // files the header under the same one.
        EXPECT_EQ(AddHeader(headerBytes), key);
        test::LogCapture log;
        COTFOggFile direct;
        const bool bRead = direct.ReadCompressedFile("data/sounds/h.vgg");
        if (c.bRefused)
        {
            EXPECT_FALSE(bRead);
            EXPECT_TRUE(log.Contains("COTFOggFile: ")) << log.Text();
            // The refusal must reach the caller as -1, no handle, and not as a voice without data.
            EXPECT_EQ(manager.PlayCue(manager.FindCue("hostile"), -1, 0, 0), -1);
            EXPECT_TRUE(log.Contains("CSoundFile: data/sounds/h.vgg does not exist!\n"));
        }
        else
        {
            // Damaged pages decode to what survives, or to nothing; either way within bounds.
            EXPECT_LE(direct.GetDataSize(), noise.size());
        }
    }
}

TEST_F(CompressedSoundTest, ThePlayOfAWavePathLoadsTheCompressedFile)
{
    WriteWave("cue.wav", 1, 22050, test::MakeTone16(22050, 3000, {440.0f}));
    {
        COTFOggFile wave;
        ASSERT_TRUE(wave.LoadWaveOrCompressed("data/sounds/cue.wav", true));
    }
    // With the WAV gone, the cue's ".wav" path can be met only by the ".vgg" beside it.
    fs::remove(m_dir / "data/sounds/cue.wav");
    // Emptying the cache in memory means that the header has to come from the cache file still on
    // disk.
    ResetHeaderCache(false);
    WriteBank("Default", {CueSpec("cue", {"data/sounds/cue.wav"})});
    CSoundManDX8 manager(nullptr, nullptr);
    const uint32_t loads = CWaveFile::GetLoadCount();
    const int32_t handle = manager.PlayCue(manager.FindCue("cue"), -1, 0, 0);
    ASSERT_NE(handle, -1);
    // The owner's type shows which loader supplied the sound.
    EXPECT_NE(dynamic_cast<COTFOggFile*>(manager.FindSound(handle)->m_owner), nullptr);
    EXPECT_EQ(CWaveFile::GetLoadCount(), loads);
    const auto* state = m_backend->Find(m_backend->GetLastBufferId());
    ASSERT_NE(state, nullptr);
    // 3000 mono frames of 2 bytes reach the backend as 6000 bytes of decoded PCM, not as
    // compressed data.
    EXPECT_EQ(state->data.size(), 6000u);
}

} // namespace
