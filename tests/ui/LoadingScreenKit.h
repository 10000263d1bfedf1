// Art sets for the loading-screen tests, written with the engine's own writer: each named sprite is
// a solid, fully opaque rectangle per frame, every frame of its own colour.
#pragma once

#include "image/GenericDib.h"
#include "image/Image.h"
#include "ui/ArtSet.h"
#include "ui/LoadingScreen.h"

#include <cstdint>
#include <string>
#include <vector>

namespace loadingtest
{

struct RGB
{
    uint8_t r, g, b;
};

struct SpriteSpec
{
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<RGB> frames; // one frame per colour
    int32_t x = 0;           // the layer's draw offset within the sprite
    int32_t y = 0;
};

inline CImage SolidImage(int32_t w, int32_t h, RGB c)
{
    CImage image = CreateImage(w, h, 24);
    auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            uint8_t* p = impl->PixelAt(x, y);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    impl->m_alpha.assign(size_t(w) * size_t(h), 255);
    impl->m_flags |= IMAGE_HAS_ALPHA;
    return image;
}

inline bool WriteLoadingArt(const std::string& path, const std::vector<SpriteSpec>& specs)
{
    std::vector<CArtSetSpriteDesc> sprites;
    std::vector<CImage> bitmaps;
    for (const SpriteSpec& spec : specs)
    {
        CArtSetSpriteDesc sprite;
        sprite.name = spec.name;
        for (const RGB& color : spec.frames)
        {
            CArtSetFrameDesc frame;
            frame.duration = 0.1f;
            frame.layers.push_back(
                {CArtRect{0, 0, spec.width - 1, spec.height - 1}, spec.x, spec.y, uint32_t(bitmaps.size())});
            bitmaps.push_back(SolidImage(spec.width, spec.height, color));
            sprite.frames.push_back(frame);
        }
        sprites.push_back(sprite);
    }
    return WriteArtSetFile(path.c_str(), sprites, bitmaps);
}

// Gives the tests the stage model's threaded path without a worker ticking it.
class LoadingProbe : public CLoadingScreen2D
{
public:
    void SetThreaded(bool threaded) { m_threaded = threaded; }
    float GetStageStart() const { return m_stageStartProgress; }
    float GetStageEnd() const { return m_stageEndProgress; }
    float GetTimeInStage() const { return m_timeInStage; }
};

} // namespace loadingtest
