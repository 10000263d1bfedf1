// The sound manager's per-frame cost and the cost of starting a cached sound, over OpenAL Soft's
// loopback device (no sound card, no mixing thread).
#include "core/Camera.h"
#include "media/SoundManDX8.h"
#include "params/ParamManager.h"
#include "platform/dsound/OpenALBackend.h"

#include <AL/al.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

void PutU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

void PutU16(std::string& out, uint16_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

// A second of a mono 16-bit tone at 22050 Hz.
std::string ToneWave()
{
    std::string pcm;
    for (int i = 0; i < 22050; ++i)
        PutU16(pcm, uint16_t(int16_t(8000.0 * std::sin(i * 0.1254))));
    std::string out = "RIFF";
    PutU32(out, uint32_t(36 + pcm.size()));
    out += "WAVEfmt ";
    PutU32(out, 16);
    PutU16(out, 1);
    PutU16(out, 1);
    PutU32(out, 22050);
    PutU32(out, 44100);
    PutU16(out, 2);
    PutU16(out, 16);
    out += "data";
    PutU32(out, uint32_t(pcm.size()));
    return out + pcm;
}

const char* BANK =
    "SoundBank = {\n Sounds = {\n  NumElements = 2\n"
    "  Elem0 = {\n   CueName = \"engine\"\n   Files = { NumElements = 1 Elem0 = { Filename = "
    "\"data/sounds/tone.wav\" Weight = 1 } }\n   Looping = true\n   3DEnable = true\n   MaxRange = 100\n"
    "  }\n"
    "  Elem1 = {\n   CueName = \"click\"\n   Files = { NumElements = 1 Elem0 = { Filename = "
    "\"data/sounds/tone.wav\" Weight = 1 } }\n  }\n }\n}\n";

// A folder with the bank and its sound, a parameter manager and a manager on the loopback device.
class CSoundBenchWorld
{
public:
    CSoundBenchWorld()
    {
        char pattern[] = "/tmp/zentaro-bench-XXXXXX";
        m_folder = mkdtemp(pattern);
        std::filesystem::create_directories(m_folder + "/data/sounds");
        std::ofstream(m_folder + "/data/sounds/tone.wav", std::ios::binary) << ToneWave();
        std::ofstream(m_folder + "/data/sounds/Default.ini", std::ios::binary) << BANK;
        m_previous = std::filesystem::current_path().string();
        std::filesystem::current_path(m_folder);
        m_params.RegisterBasicTypes();
        m_backend = platform::CreateOpenALLoopbackBackend(44100);
        platform::SetDirectSoundBackend(m_backend);
        m_manager = std::make_unique<CSoundManDX8>(nullptr, nullptr);
    }
    ~CSoundBenchWorld()
    {
        m_manager.reset();
        platform::SetDirectSoundBackend(nullptr);
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_folder);
    }

    std::string m_folder;
    std::string m_previous;
    CParamManager m_params;
    std::shared_ptr<platform::CDSBackend> m_backend;
    std::unique_ptr<CSoundManDX8> m_manager;
};

} // namespace

// One tick of 200 looping 3-D voices that all moved since the last one.
static void BM_TickCommitting200Voices(benchmark::State& state)
{
    CSoundBenchWorld world;
    CSoundManDX8& manager = *world.m_manager;
    const int32_t cue = manager.FindCue("engine");
    for (int32_t key = 0; key < 200; ++key)
        manager.PlayCueAt(cue, key, C3DVector(float(key % 20), float(key / 20), 0.0f), 0, 0);
    CCamera camera;
    const CCamera* pointer = &camera;
    double time = 0.0;
    float offset = 0.0f;
    for (auto _ : state)
    {
        offset = offset > 1.0f ? 0.0f : offset + 0.01f;
        for (int32_t key = 0; key < 200; ++key)
        {
            const C3DVector position(float(key % 20) + offset, float(key / 20), 0.0f);
            manager.SetEmitterPosition(key, &position, nullptr);
        }
        time += 0.016;
        manager.Tick(&pointer, true, time);
    }
    state.counters["voices"] = double(manager.GetSoundCount());
}
BENCHMARK(BM_TickCommitting200Voices)->Unit(benchmark::kMicrosecond);

// A cue play of a file already in the cache, then its stop.
static void BM_PlayCueAtCachedFile(benchmark::State& state)
{
    CSoundBenchWorld world;
    CSoundManDX8& manager = *world.m_manager;
    const int32_t cue = manager.FindCue("click");
    manager.StopSound(manager.PlayCue(cue, -1, 0, 0)); // loads the file
    for (auto _ : state)
    {
        const int32_t handle = manager.PlayCueAt(cue, -1, C3DVector(), 0, 0);
        benchmark::DoNotOptimize(handle);
        manager.StopSound(handle);
    }
}
BENCHMARK(BM_PlayCueAtCachedFile)->Unit(benchmark::kMicrosecond);

// The same sound started on a raw OpenAL source: make a source, attach the buffer, play, stop.
static void BM_RawOpenALSourceStart(benchmark::State& state)
{
    CSoundBenchWorld world;
    platform::MakeOpenALBackendCurrent(*world.m_backend);
    const std::string wave = ToneWave();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, wave.data() + 44, ALsizei(wave.size() - 44), 22050);
    for (auto _ : state)
    {
        ALuint source = 0;
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, ALint(buffer));
        alSourcePlay(source);
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
        alDeleteSources(1, &source);
    }
    alDeleteBuffers(1, &buffer);
}
BENCHMARK(BM_RawOpenALSourceStart)->Unit(benchmark::kMicrosecond);
