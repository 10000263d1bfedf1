// Art sprites through hardware textures: DrawHardware of one 300 x 300 sprite (25 chunks of 64)
// against drawing the same chunks by hand with DrawScreenRect, on a rasterizer that draws nothing, so
// that only the sprite's own work (record reads, chunk clipping, texture fractions) is measured.
#include "NullRasterizer.h"

#include "image/GenericDib.h"
#include "image/Image.h"
#include "render/SceneDrawContext.h"
#include "support/TempDir.h"
#include "ui/ArtSet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{

// Builds a one-sprite art set on disk, loads it back and creates the sprite, all in its
// constructor. Both benchmarks draw that sprite at (100, 50) inside one open scene, through
// DrawHardware or by walking the set's first chunk list. If writing or loading fails the sprite
// stays null, and the benchmarks then report an error instead of timing nothing.
struct Sprite
{
    test::TempDir dir;
    NullRasterizer rasterizer;
    CSceneDrawContext context;
    CArtSet set;
    CArtSprite* sprite = nullptr;

    Sprite()
    {
        context.Attach(&rasterizer, nullptr);
        CImage image = CreateImage(300, 300, 24);
        auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
        for (int32_t y = 0; y < 300; ++y)
            for (int32_t x = 0; x < 300; ++x)
            {
                // Three bytes per pixel, matching the depth of 24. Coordinates above 255 wrap in
                // the cast, so x = 260 stores 4.
                uint8_t* p = impl->PixelAt(x, y);
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x ^ y);
            }
        CArtSetFrameDesc frame;
        // The rectangle's last column and row are inclusive: 0 to 299 covers 300 pixels.
        frame.layers.push_back({CArtRect{0, 0, 299, 299}, 0, 0, 0});
        const std::string path = dir / "sprite.bin";
        // Loading is tried just when the write succeeded.
        if (WriteArtSetFile(path.c_str(), {{"big", {frame}}}, {image}) && set.LoadFile(path.c_str(), true))
            sprite = set.CreateSprite("big");
    }
};

void BM_DrawHardware300(benchmark::State& state)
{
    Sprite s;
    if (!s.sprite || !s.context.BeginScene(nullptr, nullptr, true))
    {
        state.SkipWithError("no sprite");
        return;
    }
    for (auto _ : state)
        s.sprite->DrawHardware(&s.context, 100, 50, 255);
    s.context.EndScene();
}
BENCHMARK(BM_DrawHardware300);

void BM_ChunksByHand300(benchmark::State& state)
{
    Sprite s;
    // The chunk lists are checked because list 0 is read below. BeginScene comes last, so a failed
    // earlier check leaves no scene open.
    if (!s.sprite || s.set.GetChunkLists().empty() || !s.context.BeginScene(nullptr, nullptr, true))
    {
        state.SkipWithError("no sprite");
        return;
    }
    const auto& chunks = s.set.GetChunkLists()[0];
    for (auto _ : state)
        for (const CArtSet::Chunk& chunk : chunks)
        {
            // Edges sit half a pixel up and left: the chunk at x = 64 starts at 163.5.
            const float x = float(100 + chunk.x) - 0.5f, y = float(50 + chunk.y) - 0.5f;
            // Edge chunks are cut to the sprite: at x = 256 with size 64, 44 pixels remain, so the
            // texture fraction is 44 / 64 = 0.6875.
            const int32_t w = std::min(chunk.size, 300 - chunk.x), h = std::min(chunk.size, 300 - chunk.y);
            s.context.DrawScreenRect(x, y, x + float(w), y + float(h), 0.0f, 0.0f, float(w) / float(chunk.size),
                                     float(h) / float(chunk.size), chunk.material, 0xFFFFFFFFu);
        }
    s.context.EndScene();
}
BENCHMARK(BM_ChunksByHand300);

} // namespace
