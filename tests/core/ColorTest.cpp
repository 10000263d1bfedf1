/*
 * Tests a colour packed into one 32-bit word: channel layout, overbright scaling, saturated
 * arithmetic, interpolation and conversion to and from masked pixel formats. Expected words are
 * mostly written out in hex so that an error in one byte, or a carry into its neighbour, is
 * visible. Interpolation is also compared with a plain byte-at-a-time reference over chosen
 * extremes and repeatable random input. The random colour test seeds the platform generator first,
 * since its result depends on the order of draws.
 */
#include "core/Color.h"

#include "platform/crt/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

TEST(Color, WordIsAARRGGBBAndSitsInMemoryAsBlueGreenRedAlpha)
{
    const CColor c(0xFF, 0x40, 0x20, 0x80);
    EXPECT_EQ(c.m_value, 0x80FF4020u);
    EXPECT_EQ(c.GetRed(), 0xFF);
    EXPECT_EQ(c.GetGreen(), 0x40);
    EXPECT_EQ(c.GetBlue(), 0x20);
    EXPECT_EQ(c.GetAlpha(), 0x80);
    uint8_t bytes[4];
    // The raw bytes show the word's little-endian order, lowest byte first.
    std::memcpy(bytes, &c, sizeof bytes);
    EXPECT_EQ(bytes[0], 0x20);
    EXPECT_EQ(bytes[1], 0x40);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0x80);
    EXPECT_EQ(CColor(1, 2, 3).m_value, 0xFF010203u); // opaque by default

    CColor d(0x11223344u);
    d.SetRed(0xAA);
    d.SetBlue(0xBB);
    d.SetAlpha(0);
    d.SetGreen(0xCC);
    EXPECT_EQ(d.m_value, 0x00AACCBBu);
}

TEST(Color, OverbrightEncodersScaleDownAndKeepAlpha)
{
    EXPECT_EQ(ColorOverbrightEncode1x(0x80FF4021u), 0x80FF4021u);
    // Each colour byte is halved with truncation, FF to 7F and 21 to 10, and no bit may slip into
    // the byte below; alpha 80 is untouched.
    EXPECT_EQ(ColorOverbrightEncode2x(0x80FF4021u), 0x807F2010u);
    EXPECT_EQ(ColorOverbrightEncode4x(0x80FF4021u), 0x803F1008u);
    // Neutral vertex colour: white encoded.
    EXPECT_EQ(ColorOverbrightEncode2x(0xFFFFFFFFu), 0xFF7F7F7Fu);
}

TEST(Color, OverbrightDecodersBrightenWithSaturation)
{
    EXPECT_EQ(ColorOverbrightDecode1x(0x80FF4020u), 0x80FF4020u);
    EXPECT_EQ(ColorOverbrightDecode2x(0x80FF4020u), 0x80FF8040u);
    EXPECT_EQ(ColorOverbrightDecode2x(0x0080807Fu), 0x00FFFFFEu);
    // 40 times 4 is 100 and saturates to FF, 20 becomes 80 and 3F becomes FC.
    EXPECT_EQ(ColorOverbrightDecode4x(0xFF40203Fu), 0xFFFF80FCu);
}

TEST(Color, OverbrightRoundTripLosesTheLowBitsOfEachColourByte)
{
    for (uint32_t v = 0; v < 256; ++v)
    {
        // Over the loop each colour byte takes all 256 values, and the bytes differ from each
        // other, so bits leaking between channels show up.
        const uint32_t word = 0x5A000000u | v << 16 | (255 - v) << 8 | (v ^ 0x55);
        // Halving loses the lowest bit of each colour byte and quartering the lowest two; alpha
        // keeps all its bits.
        const uint32_t kept2 = word & 0xFFFEFEFEu;
        const uint32_t kept4 = word & 0xFFFCFCFCu;
        ASSERT_EQ(ColorOverbrightDecode2x(ColorOverbrightEncode2x(word)), kept2) << v;
        ASSERT_EQ(ColorOverbrightDecode4x(ColorOverbrightEncode4x(word)), kept4) << v;
    }
}

TEST(Color, OverbrightModeTable)
{
    const struct
    {
        float scale;
        float inverse;
        uint32_t op;
        uint32_t encodedWhite;
    } expected[] = {{1.0f, 1.0f, 4, 0xFFFFFFFFu}, {0.5f, 2.0f, 5, 0xFF7F7F7Fu}, {0.25f, 4.0f, 6, 0xFF3F3F3Fu}};
    for (int mode = 0; mode < OVERBRIGHT_MODE_COUNT; ++mode)
    {
        const OverbrightMode& m = OVERBRIGHT_MODES[mode];
        EXPECT_EQ(m.m_colorScale, expected[mode].scale);
        EXPECT_EQ(m.m_inverseScale, expected[mode].inverse);
        EXPECT_EQ(m.m_textureColorOp, expected[mode].op);
        EXPECT_EQ(m.m_encode(0xFFFFFFFFu), expected[mode].encodedWhite);
        // 80 survives every mode because it divides by 4 without remainder: 80 to 20 and back.
        EXPECT_EQ(m.m_decode(m.m_encode(0xFF808080u)), 0xFF808080u);
    }
}

TEST(Color, AddSaturatedSaturatesColourAndKeepsAlpha)
{
    CColor c(0xF0, 0xF0, 0xF0, 0x30);
    // F0 + 20 exceeds FF in each colour channel, while alpha stays 30 and the other colour's F0 is
    // ignored.
    c.AddSaturated(CColor(0x20, 0x20, 0x20, 0xF0));
    EXPECT_EQ(c.m_value, 0x30FFFFFFu);

    const CColor a(0x10, 0x80, 0xFF, 0x01);
    const CColor sum = a + CColor(0x01, 0x7F, 0x01, 0xFF);
    EXPECT_EQ(sum.m_value, 0x0111FFFFu);
    EXPECT_EQ(a.m_value, 0x011080FFu); // the operator leaves its operand
}

TEST(Color, ChannelsFromFloatsAreTruncatedThenClamped)
{
    CColor c;
    // 1.5 clamps to FF, the negative value to 0, and 0.999 * 255 = 254.7 truncates to FE. Alpha
    // becomes FF.
    c.SetFromVector(C3DVector(1.5f, -0.2f, 0.999f));
    EXPECT_EQ(c.m_value, 0xFFFF00FEu);
    // NaN ends up as FF, and 0.5 * 255 = 127.5 truncates to 7F.
    c.SetFromVector(C3DVector(std::numeric_limits<float>::quiet_NaN(), 0.5f, 1e30f));
    EXPECT_EQ(c.m_value, 0xFF007FFFu);

    CColor s(100, 200, 10, 0x80);
    s.ScaleRGB(0.999f); // 99.9, 199.8, 9.99 truncate
    EXPECT_EQ(s.m_value, 0x8063C709u);
    // Scaling starts from the already truncated 99, 199 and 9: the first two pass 255 and clamp,
    // and 9 * 4 = 36 is 24 in hex.
    s.ScaleRGB(4.0f);
    EXPECT_EQ(s.m_value, 0x80FFFF24u);
    s.ScaleRGB(-1.0f);
    EXPECT_EQ(s.m_value, 0x80000000u);

    CColor r(100, 100, 100, 100);
    r.ScaleRGBA(0.5f, 1.0f, 2.0f, 3.0f);
    EXPECT_EQ(r.m_value, 0xFF3264C8u);

    const CColor base(200, 100, 50, 0x40);
    EXPECT_EQ(base.Scaled(0.5f).m_value, 0x40643219u);
    EXPECT_EQ(base.m_value, 0x40C86432u);
}

TEST(Color, ModulateMultipliesByTheOtherChannelOver255)
{
    CColor c;
    c.Modulate(CColor(200, 100, 255, 255), CColor(255, 128, 0, 64));
    EXPECT_EQ(c.GetRed(), 200);
    EXPECT_EQ(c.GetGreen(), 50); // 100 * 0.50196 = 50.196
    EXPECT_EQ(c.GetBlue(), 0);
    EXPECT_EQ(c.GetAlpha(), 64);
}

TEST(Color, LerpMovesEveryByteByTheTruncatedStep)
{
    CColor c(0, 0, 0, 0);
    // Alpha moves by 127.5 truncated to 127, hence 7F.
    c.Lerp(CColor(0x80, 0x40, 0x20, 0xFF), 0.5f);
    EXPECT_EQ(c.m_value, 0x7F402010u);

    CColor down(0xFF, 0xFF, 0xFF, 0xFF);
    down.Lerp(CColor(0, 0, 0, 0), 0.5f); // 255 - 127 (toward zero)
    EXPECT_EQ(down.m_value, 0x80808080u);

    CColor over(0x80, 0x80, 0x80, 0x80);
    // A t beyond 1 extrapolates: red and green pass the ends and clamp to FF and 0, blue has no
    // difference to scale, and alpha moves by 2 * 1 to 82.
    over.Lerp(CColor(0xFF, 0x00, 0x80, 0x81), 2.0f);
    EXPECT_EQ(over.m_value, 0x82FF0080u);
    CColor back(0x80, 0x80, 0x80, 0x80);
    back.Lerp(CColor(0xFF, 0x00, 0x80, 0x80), -1.0f);
    EXPECT_EQ(back.m_value, 0x8001FF80u);
}

namespace
{

// Lerp one byte at a time: the byte's step is its integer part below 2^23, the sum clamped to 0..255.
uint32_t LerpByByte(uint32_t from, uint32_t to, float t)
{
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int a = int((from >> shift) & 0xFF), b = int((to >> shift) & 0xFF);
        float step = float(b - a) * t;
        // Floats of 2^23 and more have no fraction left, so only smaller steps need truncating;
        // this also keeps huge, infinite and NaN steps away from an integer cast that cannot hold
        // them.
        if (std::fabs(step) < 8388608.0f)
            step = float(int32_t(step));
        const float moved = float(a) + step;
        // The negated comparison is true for NaN as well, so a NaN sum, such as from infinity
        // times a zero difference, gives 0.
        result |= (!(moved > 0.0f) ? 0u : moved >= 255.0f ? 255u : uint32_t(moved)) << shift;
    }
    return result;
}

} // namespace

TEST(Color, LerpGivesEachByteItsOwnStepWhateverT)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Plain fractions, both zeros, just around 0 and 1, beyond 0..1, steps near 2^23, huge, infinite, NaN.
    const float ts[] = {0.5f, 0.25f, 1.0f / 3.0f, 1.0f / 255.0f, 0.0f, -0.0f, 1e-30f, 1e-7f, -1e-7f,
                        0.999999f, 1.0f, 1.000001f, 2.0f, -1.0f, 254.5f, -254.5f, 65793.0f, 8388607.0f,
                        -8388608.0f, 1e10f, -1e10f, 3.4e38f, -3.4e38f, inf, -inf, std::nanf("")};
    const uint32_t colours[] = {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F7F7F7Fu, 0x01FE01FEu,
                                0xFF0000FFu, 0x12345678u, 0xFEDCBA98u, 0x00FF00FFu, 0x807F0180u};
    for (const uint32_t from : colours)
        for (const uint32_t to : colours)
            for (const float t : ts)
            {
                CColor c(from);
                c.Lerp(CColor(to), t);
                ASSERT_EQ(c.m_value, LerpByByte(from, to, t)) << std::hex << from << " -> " << to << " by " << t;
            }
    // The fixed seed makes a failure repeatable, and t from -2 to 3 extrapolates on both sides.
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> unit(-2.0f, 3.0f);
    for (int i = 0; i < 20000; ++i)
    {
        const uint32_t from = engine(), to = engine();
        const float t = unit(engine);
        CColor c(from);
        c.Lerp(CColor(to), t);
        ASSERT_EQ(c.m_value, LerpByByte(from, to, t)) << std::hex << from << " -> " << to << " by " << t;
    }
}

TEST(Color, ToVectorDividesBy255)
{
    const C3DVector v = CColor(255, 0, 51, 7).ToVector();
    EXPECT_NEAR(v.x, 1.0f, 1e-6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_NEAR(v.z, 0.2f, 1e-6f);
}

TEST(Color, RandomColorDrawsBlueThenGreenThenRedFromTheEngineGenerator)
{
    // Each draw is scaled from 0..32767 to 0..255: 41 gives blue 0, 18467 gives green 144 and 6334
    // gives red 49.
    platform::srand(1);
    // The generator's first values after seed 1 are 41, 18467 and 6334.
    EXPECT_EQ(RandomColor(), CColor(6334 * 256 / 32768, 18467 * 256 / 32768, 41 * 256 / 32768, 255));
}

TEST(Color, MaskBitRange)
{
    // An empty mask reports 0 and 0, the same as mask 1, so a caller that must tell them apart has
    // to test the mask itself.
    const struct
    {
        uint32_t mask;
        int lowest;
        int highest;
    } cases[] = {{0, 0, 0}, {0x07E0, 5, 10}, {0x80000000u, 31, 31}, {0x1, 0, 0}, {0x00FF0000, 16, 23}};
    for (const auto& c : cases)
    {
        int lowest = -1, highest = -1;
        GetMaskBitRange(c.mask, lowest, highest);
        EXPECT_EQ(lowest, c.lowest) << std::hex << c.mask;
        EXPECT_EQ(highest, c.highest) << std::hex << c.mask;
    }
}

TEST(Color, ExpandChannelToByteRepeatsTheBitPattern)
{
    // Filling the low bits with the channel's own pattern maps a full channel to FF and an empty
    // one to 0; a plain shift would leave 5-bit white at F8.
    const struct
    {
        uint32_t pixel;
        uint32_t mask;
        uint32_t expected;
    } cases[] = {
        {0x07E0, 0x07E0, 0xFF},           // 5-6-5 green, all set
        {0x0400, 0x07E0, 0x82},           // 100000 widened to 10000010
        {0xF800, 0xF800, 0xFF},           // 5-bit red
        {0x8000, 0xF800, 0x84},           // 10000 -> 10000100
        {0x8000, 0x8000, 0xFF},           // 1-bit alpha
        {0x0000, 0x8000, 0x00},
        {0x0A00, 0x0F00, 0xAA},           // 4 bits repeated
        {0x00AB0000, 0x00FF0000, 0xAB},   // 8 bits unchanged
        {0xC0000000u, 0xFF000000u, 0xC0}, // top byte shifted down
        {0xFFFFFFFFu, 0, 0},              // no mask, no channel
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandChannelToByte(c.pixel, c.mask), c.expected) << std::hex << c.pixel << " " << c.mask;
}

TEST(Color, PixelFormatsRoundTrip)
{
    CColor c;
    c.SetFromPixel(0xF800, 0xF800, 0x07E0, 0x001F, 0);
    EXPECT_EQ(c.m_value, 0xFFFF0000u); // alpha 255 without a mask
    // Here the alpha mask exists but its bit is clear in the pixel, so alpha is 0 and not the
    // default 255.
    c.SetFromPixel(0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x8000);
    EXPECT_EQ(c.m_value, 0x00FFFFFFu);

    EXPECT_EQ(CColor(0xFF, 0xFF, 0xFF, 0xFF).ToPixel(0xF800, 0x07E0, 0x001F, 0), 0xFFFFu);
    // Packing keeps the top bits: 80 becomes 10000, 82 becomes 100000 and 08 becomes 00001,
    // together 8401. Without a mask, alpha is dropped.
    EXPECT_EQ(CColor(0x80, 0x82, 0x08, 0x00).ToPixel(0xF800, 0x07E0, 0x001F, 0), 0x8401u);
    EXPECT_EQ(CColor(0x12, 0x34, 0x56, 0x78).ToPixel(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000u), 0x78123456u);
    EXPECT_EQ(CColor(0xFF, 0, 0, 0xFF).ToPixel(0x0F00, 0x00F0, 0x000F, 0xF000), 0xFF00u);

    // Packing then widening keeps the top bits of each channel.
    const CColor original(0xC3, 0x5A, 0x99, 0xFF);
    CColor back;
    back.SetFromPixel(original.ToPixel(0xF800, 0x07E0, 0x001F, 0), 0xF800, 0x07E0, 0x001F, 0);
    // Only the top 5 or 6 bits are compared, because widening refills the lower ones from the
    // pattern and not from the original.
    EXPECT_EQ(back.GetRed() & 0xF8, 0xC3 & 0xF8);
    EXPECT_EQ(back.GetGreen() & 0xFC, 0x5A & 0xFC);
    EXPECT_EQ(back.GetBlue() & 0xF8, 0x99 & 0xF8);
}
