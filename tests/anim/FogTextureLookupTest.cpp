// The fog texture is read bilinearly: distance across (u = distance / fog distance), height factor
// down, each with its own weight. A texture whose alpha grows at different rates across and down
// makes a weight used on the wrong axis show.
#include "anim/Fog.h"

#include "app/Settings.h"
#include "image/Material.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

class FogSettings
{
public:
    explicit FogSettings(float detail) : m_home{"HOME", m_dir.Path().c_str()}
    {
        m_settings.m_video.m_detailLevel = detail;
        SetSettings(&m_settings);
    }
    ~FogSettings() { SetSettings(nullptr); }

private:
    test::TempDir m_dir;
    test::ScopedEnv m_home;
    CSettings m_settings;
};

// Alpha x + 2y where it fits in a byte: linear in both directions, so a bilinear read gives exactly
// fx + 2 fy inside that region.
uint32_t Alpha(uint32_t x, uint32_t y)
{
    return std::min<uint32_t>(x + 2 * y, 255);
}

TEST(FogTextureLookup, EachAxisTakesItsOwnWeight)
{
    FogSettings settings(1.0f);
    CFogState state;
    CFogParams params;
    params.m_useLayeredFog = 1;
    params.m_layerBottom = 0;
    params.m_layerTop = 10;
    params.m_layerDistance = 200;
    params.m_fogDistance = 1000;
    state.SetParams(params);
    state.CreateFogTexture(nullptr);
    ASSERT_NE(state.GetFogTexture(), nullptr);
    CTextureBitmap* bitmap = state.GetFogTexture()->GetPrimaryBitmap();
    ASSERT_NE(bitmap, nullptr);
    const uint32_t size = bitmap->GetWidth();
    ASSERT_EQ(bitmap->GetHeight(), size);
    ASSERT_GE(size, 64u);
    auto* pixels = reinterpret_cast<uint32_t*>(bitmap->GetPixelData());
    ASSERT_NE(pixels, nullptr);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
            pixels[size_t(y) * size + x] = Alpha(x, y) << 24 | 0x808080u;

    const float last = float(size - 1);
    struct Case
    {
        float fx, fy; // texel coordinates
    };
    const Case cases[] = {{10.25f, 20.75f}, {40.8f, 3.1f}, {5.5f, 5.5f}, {0.9f, 30.2f},
                          {63.3f, 12.6f},   {17.0f, 9.4f}, {22.7f, 0.0f}};
    for (const Case& c : cases)
    {
        const float distance = c.fx / last * params.m_fogDistance;
        const float height = c.fy / last;
        const float fog = 1.0f - state.GetRawVisibility(height, distance);
        EXPECT_NEAR(fog, (c.fx + 2.0f * c.fy) / 255.0f, 2e-4f) << "texel (" << c.fx << ", " << c.fy << ")";
    }
}

} // namespace
