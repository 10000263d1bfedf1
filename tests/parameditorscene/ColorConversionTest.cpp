// The picker's conversions between 0xAARRGGBB words and hue, saturation and value.
#include "params/SceneEditing.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

TEST(ColorConversion, RGBToHSVTable)
{
    const struct
    {
        uint32_t color;
        float hue, saturation, value;
    } cases[] = {
        {0xFF000000u, 0.0f, 0.0f, 0.0f},     // black: no saturation, no hue
        {0xFF808080u, 0.0f, 0.0f, 128 / 255.0f}, // grey
        {0xFFFFFFFFu, 0.0f, 0.0f, 1.0f},
        {0xFFFF0000u, 0.0f, 1.0f, 1.0f},     // red is largest
        {0xFFFFFF00u, 60.0f, 1.0f, 1.0f},
        {0xFF00FF00u, 120.0f, 1.0f, 1.0f},   // green is largest
        {0xFF00FFFFu, 180.0f, 1.0f, 1.0f},
        {0xFF0000FFu, 240.0f, 1.0f, 1.0f},   // blue is largest
        {0xFFFF00FFu, 300.0f, 1.0f, 1.0f},
        {0xFFFF0080u, 360.0f - 60.0f * 128 / 255.0f, 1.0f, 1.0f}, // a negative hue wraps
        {0x00804020u, 20.0f, 0.75f, 128 / 255.0f}, // alpha plays no part
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.color);
        float h = -1, s = -1, v = -1;
        RGBToHSV(c.color, h, s, v);
        EXPECT_NEAR(h, c.hue, 0.01f);
        EXPECT_NEAR(s, c.saturation, 0.001f);
        EXPECT_NEAR(v, c.value, 0.001f);
    }
}

TEST(ColorConversion, HSVToRGBSectorsTruncationAndAlpha)
{
    const struct
    {
        float hue, saturation, value;
        uint32_t color;
    } cases[] = {
        {0.0f, 0.0f, 0.5f, 0xFF7F7F7Fu},    // saturation 0: every channel is the value, truncated
        {0.0f, 1.0f, 1.0f, 0xFFFF0000u},    // sector 0 (v, t, p)
        {30.0f, 1.0f, 1.0f, 0xFFFF7F00u},
        {90.0f, 1.0f, 1.0f, 0xFF7FFF00u},   // sector 1 (q, v, p)
        {150.0f, 1.0f, 1.0f, 0xFF00FF7Fu},  // sector 2 (p, v, t)
        {210.0f, 1.0f, 1.0f, 0xFF007FFFu},  // sector 3 (p, q, v)
        {270.0f, 1.0f, 1.0f, 0xFF7F00FFu},  // sector 4 (t, p, v)
        {330.0f, 1.0f, 1.0f, 0xFFFF007Fu},  // sector 5 (v, p, q)
        {360.0f, 1.0f, 1.0f, 0xFFFF0000u},  // hue 360 is hue 0
        {420.0f, 1.0f, 1.0f, 0xFFFFFF00u},  // sectors repeat modulo 6
        {120.0f, 0.5f, 0.5f, 0xFF3F7F3Fu},
        {-60.0f, 1.0f, 1.0f, 0xFFFF00FFu},  // a negative hue counts back from 360
        {0.0f, 0.0f, 2.0f, 0xFFFFFFFFu},    // out of range: clamped, never spilling into red or alpha
        {0.0f, 0.0f, -1.0f, 0xFF000000u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hue);
        uint32_t color = 0;
        HSVToRGB(color, c.hue, c.saturation, c.value);
        EXPECT_EQ(color, c.color) << std::hex << color;
    }
}

TEST(ColorConversion, RoundTripsWithinOnePerChannel)
{
    for (uint32_t r = 0; r < 256; r += 17)
        for (uint32_t g = 0; g < 256; g += 51)
            for (uint32_t b = 0; b < 256; b += 85)
            {
                const uint32_t color = 0xFF000000u | r << 16 | g << 8 | b;
                float h, s, v;
                RGBToHSV(color, h, s, v);
                uint32_t back = 0;
                HSVToRGB(back, h, s, v);
                for (int shift : {0, 8, 16})
                    EXPECT_LE(std::abs(int((back >> shift) & 0xFF) - int((color >> shift) & 0xFF)), 1)
                        << std::hex << color << " -> " << back;
                EXPECT_EQ(back >> 24, 0xFFu);
            }
}

} // namespace
