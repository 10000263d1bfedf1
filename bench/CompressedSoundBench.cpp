// Compressed-sound files: decoding 10 s of stereo through ReadCompressedFile against a plain
// vorbisfile loop over the same stream, and encoding 10 s of WAV.
#include "support/TempDir.h"

#include "media/CompressedSound.h"
#include "media/OggFile.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Times Vorbis decoding and encoding on a generated tune. The fixture writes the tune as a WAV,
// has COTFOggFile turn it into the compressed file, and joins the cached header to the audio part
// of that file to get a plain Ogg stream in memory. One benchmark decodes the file from its path,
// one decodes the joined stream, and one encodes the WAV. They share a single fixture, which must
// be fetched before the relative paths are used.
constexpr uint32_t RATE = 44100;
constexpr uint32_t SECONDS = 10;

void PutU32(std::string& out, uint32_t value)
{
    // WAV fields are stored low byte first whatever the host's order: 44100, or 0xAC44, becomes 44
    // AC 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

void PutU16(std::string& out, uint16_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

// 10 s of stereo: two chords that drift apart, with a little noise.
std::string MusicWave()
{
    std::string pcm;
    uint32_t noise = 1;
    for (uint32_t f = 0; f < RATE * SECONDS; ++f)
    {
        const double t = double(f) / RATE;
        for (int c = 0; c < 2; ++c)
        {
            // A fixed seed and wrapping unsigned arithmetic give the same noise, and so the same
            // input, on each run.
            noise = noise * 1664525u + 1013904223u;
            // The amplitudes add up to 0.47, so samples stay within about 15400 and fit 16 bits
            // without clipping.
            const double value = 0.2 * std::sin(2 * M_PI * (220.0 + c) * t) +
                                 0.15 * std::sin(2 * M_PI * 277.2 * t) +
                                 0.1 * std::sin(2 * M_PI * (329.6 + 2 * c) * t) +
                                 0.02 * (double(noise >> 8) / 8388608.0 - 1.0);
            PutU16(pcm, uint16_t(int16_t(std::lround(value * 32767.0))));
        }
    }
    std::string out = "RIFF";
    // The size leaves out the first 8 bytes: 36 is 4 for WAVE, 24 for the format chunk and 8 for
    // the data chunk's header.
    PutU32(out, uint32_t(36 + pcm.size()));
    out += "WAVEfmt ";
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, 2);
    PutU32(out, RATE);
    PutU32(out, RATE * 4);
    PutU16(out, 4);
    PutU16(out, 16);
    out += "data";
    PutU32(out, uint32_t(pcm.size()));
    return out + pcm;
}

// A folder with the WAV, its compressed file and the cache, made once.
struct Fixture
{
    Fixture() : folder(dir.Path())
    {
        dir.WriteFile("data/sounds/music.wav", MusicWave());
        ResetHeaderCache(false);
        COTFOggFile wave;
        // Called for its side effect: the compressed file read on the next line comes from this
        // load.
        wave.LoadWaveOrCompressed("data/sounds/music.wav", true);
        const std::string vgg = dir.ReadFile("data/sounds/music.vgg");
        // Bytes 5 to 8 hold the header's key, low byte first: 78 56 34 12 gives 0x12345678. Going
        // through uint8_t keeps a byte of 0x80 or more from sign-extending into the higher bits.
        const uint32_t key = uint32_t(uint8_t(vgg[5])) | uint32_t(uint8_t(vgg[6])) << 8 |
                             uint32_t(uint8_t(vgg[7])) << 16 | uint32_t(uint8_t(vgg[8])) << 24;
        std::vector<uint8_t> header;
        FindHeader(key, header);
        whole.assign(header.begin(), header.end());
        whole.insert(whole.end(), vgg.begin() + 9, vgg.end());
    }

    // Must stay declared before folder, whose initializer reads its path.
    test::TempDir dir;
    test::ScopedCurrentFolder folder;
    std::vector<uint8_t> whole; // the header pages, then the audio pages
};

Fixture& GetFixture()
{
    // Built on the first call, which each benchmark makes ahead of its timed loop.
    static Fixture fixture;
    return fixture;
}

void BM_ReadCompressedFile(benchmark::State& state)
{
    GetFixture();
    for (auto _ : state)
    {
        COTFOggFile file;
        if (!file.ReadCompressedFile("data/sounds/music.vgg"))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(file.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * RATE * SECONDS * 4);
}
BENCHMARK(BM_ReadCompressedFile)->Unit(benchmark::kMillisecond);

void BM_PlainOvReadLoop(benchmark::State& state)
{
    const Fixture& fixture = GetFixture();
    // The spare 4096 bytes leave room for one more request after the last sample, so the loop ends
    // on the decoder's end of stream and not on a zero-length read.
    std::vector<char> pcm(size_t(RATE) * SECONDS * 4 + 4096);
    for (auto _ : state)
    {
        COggMemorySource source;
        source.body = fixture.whole.data();
        source.bodySize = fixture.whole.size();
        OggVorbis_File decoder;
        if (OggMemoryOpen(&decoder, &source) != 0)
        {
            state.SkipWithError("open failed");
            break;
        }
        size_t filled = 0;
        for (;;)
        {
            int bitstream = 0;
            const long n = ov_read(&decoder, pcm.data() + filled,
                                   int(std::min<size_t>(4096, pcm.size() - filled)), 0, 2, 1, &bitstream);
            // A hole is a gap in the data after which decoding can go on; zero means the end, and
            // other negative values are errors.
            if (n == OV_HOLE)
                continue;
            if (n <= 0)
                break;
            filled += size_t(n);
        }
        ov_clear(&decoder);
        benchmark::DoNotOptimize(filled);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * RATE * SECONDS * 4);
}
BENCHMARK(BM_PlainOvReadLoop)->Unit(benchmark::kMillisecond);

void BM_EncodeTenSecondsOfWave(benchmark::State& state)
{
    GetFixture();
    CWaveFile wave;
    wave.LoadWaveFile("data/sounds/music.wav", nullptr);
    std::vector<uint8_t> header;
    std::vector<uint8_t> audio;
    for (auto _ : state)
    {
        EncodeOggVorbis(wave, header, audio);
        benchmark::DoNotOptimize(audio.data());
    }
    // Counts the audio pages only, without the header.
    state.counters["compressed_bytes"] = double(audio.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * RATE * SECONDS * 4);
}
BENCHMARK(BM_EncodeTenSecondsOfWave)->Unit(benchmark::kMillisecond);

} // namespace
