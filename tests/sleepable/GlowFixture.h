// What the glow tests share: a game folder with the glow texture data/textures/flare.tga (a soft
// white disc written by the engine's Targa writer), the level host, and glows placed by hand.
#pragma once

#include "LevelHost.h"

#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/GlowEmitter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test
{

constexpr int FLARE_SIZE = 32;

// A white disc whose alpha is full inside half the radius and falls to 0 at the edge.
inline bool WriteFlare(const std::string& path)
{
    std::vector<uint32_t> pixels(size_t(FLARE_SIZE) * FLARE_SIZE);
    for (int y = 0; y < FLARE_SIZE; ++y)
        for (int x = 0; x < FLARE_SIZE; ++x)
        {
            const double half = FLARE_SIZE * 0.5;
            const double r = std::hypot((x + 0.5 - half) / half, (y + 0.5 - half) / half);
            const double a = std::clamp(2.0 * (1.0 - r), 0.0, 1.0);
            pixels[size_t(y) * FLARE_SIZE + x] = uint32_t(std::lround(255.0 * a)) << 24 | 0xFFFFFFu;
        }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    CMaterial material;
    material.CreateFromPixels(pixels.data(), 4, FLARE_SIZE, FLARE_SIZE, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u,
                              0, "flare", true);
    return material.SaveTarga(path.c_str(), false, 0);
}

// A test in a game folder holding the flare, with the level host's world.
class GlowTestBase
{
protected:
    GlowTestBase()
    {
        RegisterImageAssetTypes();
        WriteFlare(m_folder / "data/textures/flare.tga");
    }

    // A glow read from the text and then put at the place (the tests place glows by hand).
    std::unique_ptr<CGlowEmitter> MakeGlow(const std::string& text, const C3DVector& at = C3DVector())
    {
        auto glow = std::make_unique<CGlowEmitter>();
        EXPECT_TRUE(glow->Init(nullptr, nullptr, 0, text.c_str())) << text;
        glow->m_transform.m_position = at;
        glow->SetBounds(CBox(at, glow->m_size));
        return glow;
    }

    TempDir m_folder;
    ScopedCurrentFolder m_current{m_folder.Path()};
};

} // namespace test
