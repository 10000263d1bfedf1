// The movie file cache's Preload and Acquire of a 64 MiB file beside one plain read of it, and one
// movie frame's decode and copy into a locked dynamic texture of the renderer (recording device).
#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "media/MovieBase.h"
#include "media/MovieFileCache.h"
#include "media/MovieWriter.h"
#include "platform/d3d9/D3D9Recording.h"
#include "platform/win32/Files.h"
#include "render/D3DDevice.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

// 64 shifted left by 20 is 67,108,864 bytes.
constexpr uint32_t FILE_BYTES = 64u << 20;

// Created on first use and shared by the big file and the movie of FrameIntoLockedTexture.
test::TempDir& Folder()
{
    static test::TempDir dir;
    return dir;
}

const std::string& BigFile()
{
    static const std::string path = []
    {
        std::string bytes(FILE_BYTES, '\0');
        // Each 4096-byte block starts with the low eight bits of its number: offset 8192 gets 2,
        // and the sequence begins again after 256 blocks.
        for (size_t i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i >> 12);
        return Folder().WriteFile("big.bik", bytes);
    }();
    return path;
}

void PreloadAndAcquire(benchmark::State& state)
{
    const std::string& path = BigFile();
    for (auto _ : state)
    {
        // A new cache for each pass, so Preload can't find the file still held from the pass
        // before. The entry is released before the cache goes out of scope.
        CMovieFileCache cache;
        cache.SetBudget(MOVIE_CACHE_GAME_BUDGET);
        cache.Preload(path.c_str());
        CMovieFileCacheEntry* entry = cache.Acquire(path.c_str());
        if (!entry)
        {
            state.SkipWithError("the file was not read");
            return;
        }
        // Reading the last byte shows the data reaches the full size and keeps the compiler from
        // dropping the work.
        benchmark::DoNotOptimize(entry->GetData()[FILE_BYTES - 1]);
        entry->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FILE_BYTES);
}
BENCHMARK(PreloadAndAcquire)->Unit(benchmark::kMillisecond);

void PlainRead(benchmark::State& state)
{
    const std::string& path = BigFile();
    for (auto _ : state)
    {
        platform::File file;
        // new without parentheses leaves the bytes unset, where make_unique would spend time
        // clearing 64 MiB first. The allocation is inside the timed loop.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[FILE_BYTES]);
        uint32_t done = 0;
        // A short read counts as a failure too, otherwise the throughput below would be
        // overstated.
        if (!file.OpenRead(path.c_str()) || !file.Read(buffer.get(), FILE_BYTES, &done) || done != FILE_BYTES)
        {
            state.SkipWithError("the file was not read");
            return;
        }
        benchmark::DoNotOptimize(buffer[FILE_BYTES - 1]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FILE_BYTES);
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);

// The scene seam is a lambda without captures, so it finds the benchmark's context through this
// pointer.
CSceneDrawContext* g_context = nullptr;

// One frame: the shared clock moves on a frame, the movie decodes it and copies it into its locked
// texture (only what changed, unless most of the picture did).
void FrameIntoLockedTexture(benchmark::State& state)
{
    // The recording factory has to be in place before the rasterizer's Init. The previous one is
    // kept so that it can be put back at the end.
    platform::ResetRecording();
    const platform::Direct3DFactory previous =
        platform::SetDirect3DFactory(platform::CreateRecordingDirect3D);
    {
        CVideoSettings video;
        video.m_fullScreen = 1;
        video.m_width = 640;
        video.m_height = 480;
        video.m_colourDepth = 32;
        CD3DRasterizer rasterizer;
        if (!rasterizer.Init(nullptr, video, false, true))
        {
            state.SkipWithError("no recording device");
            return;
        }
        CSceneDrawContext context;
        context.Attach(&rasterizer, nullptr);
        g_context = &context;
        GetWorldSeams().scene.Create = [](CSettings*) { return g_context; };
        auto world = std::make_unique<CGameWorld>();
        world->Init(nullptr, nullptr, nullptr, false);

        MovieWriterOptions options;
        options.width = 640;
        options.height = 480;
        options.frameCount = 30;
        options.movingSquare = true;
        options.keyFrameInterval = 10;
        const std::string path = Folder() / "frames.bik";
        WriteTestMovie(path.c_str(), options);

        QZBinkMovie movie;
        CManualTimer clock;
        if (!movie.Open(path.c_str(), true))
        {
            state.SkipWithError("the movie does not open");
            return;
        }
        // The movie follows this hand-driven clock, so its progress depends on the number of
        // iterations and not on how fast they run.
        movie.SetTimer(&clock, false);
        movie.Play(true);
        for (auto _ : state)
        {
            // The clock moves before Update, and by the same 0.04 s that Update is given.
            clock.m_time += 1.0f / 25.0f;
            movie.Update(1.0f / 25.0f);
            benchmark::DoNotOptimize(movie.UpdateTexture());
        }
        // The clock is declared after the movie and so is destroyed before it. Detaching it keeps
        // the movie from holding a dangling pointer.
        movie.SetTimer(nullptr, false);
        // The world goes while the context and the seams are still in place, then the seams return
        // to their defaults so that none of them returns the dead context.
        world.reset();
        GetWorldSeams() = CWorldSeams{};
    }
    // The block has ended, so the movie, the context and the rasterizer are gone before Direct3D
    // is released.
    ReleaseDirect3D();
    platform::SetDirect3DFactory(previous);
}
BENCHMARK(FrameIntoLockedTexture)->Unit(benchmark::kMillisecond);

} // namespace
