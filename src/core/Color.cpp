/*
 * Converts and combines packed colours one channel at a time, so no overflow carries into a
 * neighbouring byte. Float results pass through ChannelFromFloat, which truncates and clamps;
 * masked pixel formats are handled by aligning each channel's top bit with bit 7 of a byte. The
 * overbright functions are paired in a table whose row is picked by one process-wide index,
 * changed only through SetOverbrightMode.
 */
#include "core/Color.h"

#include "platform/crt/Random.h"

#include <bit>
#include <cmath>

namespace
{

// A float channel value: integer part toward zero, clamped to 0..255; NaN gives 0.
uint8_t ChannelFromFloat(float value)
{
    // Written as a negated test because NaN fails every comparison; value <= 0 would let it reach
    // the cast, where the conversion is undefined.
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return uint8_t(value);
}

uint8_t AddSaturatedByte(uint8_t a, uint8_t b)
{
    const unsigned sum = unsigned(a) + b;
    return sum > 255 ? 255 : uint8_t(sum);
}

// Multiplies red, green and blue by 'factor' (2 or 4); a byte at or above 256 / factor saturates.
uint32_t BrightenRGB(uint32_t color, unsigned factor)
{
    uint32_t result = color & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
    {
        // With factor 2, 127 becomes 254 and 128 becomes 256, stored as 255.
        const unsigned channel = ((color >> shift) & 0xFF) * factor;
        result |= uint32_t(channel > 255 ? 255 : channel) << shift;
    }
    return result;
}

} // namespace

void CColor::AddSaturated(CColor other)
{
    SetRed(AddSaturatedByte(GetRed(), other.GetRed()));
    SetGreen(AddSaturatedByte(GetGreen(), other.GetGreen()));
    SetBlue(AddSaturatedByte(GetBlue(), other.GetBlue()));
}

CColor CColor::operator+(CColor other) const
{
    CColor sum = *this;
    sum.AddSaturated(other);
    return sum;
}

C3DVector CColor::ToVector() const
{
    // Slightly above the exact 1/255, so truncating after a round trip through SetFromVector does
    // not drop a channel by one.
    const float inverse255 = 0.00392157f;
    return {GetRed() * inverse255, GetGreen() * inverse255, GetBlue() * inverse255};
}

void CColor::SetFromVector(const C3DVector& rgb)
{
    *this = CColor(ChannelFromFloat(rgb.x * 255.0f), ChannelFromFloat(rgb.y * 255.0f), ChannelFromFloat(rgb.z * 255.0f),
                   255);
}

void CColor::ScaleRGB(float f)
{
    // A factor of 1 returns alpha exactly, since a float holds every byte value.
    ScaleRGBA(f, f, f, 1.0f);
}

CColor CColor::Scaled(float f) const
{
    CColor copy = *this;
    copy.ScaleRGB(f);
    return copy;
}

void CColor::ScaleRGBA(float fr, float fg, float fb, float fa)
{
    *this = CColor(ChannelFromFloat(GetRed() * fr), ChannelFromFloat(GetGreen() * fg),
                   ChannelFromFloat(GetBlue() * fb), ChannelFromFloat(GetAlpha() * fa));
}

void CColor::Modulate(CColor a, CColor b)
{
    const float inverse255 = 0.00392157f; // the single-precision 1/255 the colour code has always used
    *this = CColor(ChannelFromFloat(a.GetRed() * (b.GetRed() * inverse255)),
                   ChannelFromFloat(a.GetGreen() * (b.GetGreen() * inverse255)),
                   ChannelFromFloat(a.GetBlue() * (b.GetBlue() * inverse255)),
                   ChannelFromFloat(a.GetAlpha() * (b.GetAlpha() * inverse255)));
}

void CColor::SetFromPixel(uint32_t pixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                          uint32_t alphaMask)
{
    // Expanding through a zero mask yields 0, which would make formats without alpha fully
    // transparent.
    const uint32_t alpha = alphaMask != 0 ? ExpandChannelToByte(pixel, alphaMask) : 255;
    *this = CColor(uint8_t(ExpandChannelToByte(pixel, redMask)), uint8_t(ExpandChannelToByte(pixel, greenMask)),
                   uint8_t(ExpandChannelToByte(pixel, blueMask)), uint8_t(alpha));
}

uint32_t CColor::ToPixel(uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask) const
{
    const struct
    {
        uint8_t byte;
        uint32_t mask;
    } channels[] = {{GetRed(), redMask}, {GetGreen(), greenMask}, {GetBlue(), blueMask}, {GetAlpha(), alphaMask}};

    uint32_t pixel = 0;
    for (const auto& channel : channels)
    {
        // Aligns bit 7 of the byte with the mask's top bit. For mask 0x001F top is 4, so 0x9C is
        // shifted right by 3 to 0x13; for 0xF800 top is 15 and the byte moves left by 8. A zero
        // mask shifts right by 8, leaving nothing. Masks are expected to be one unbroken run of
        // bits.
        const int top = int(std::bit_width(channel.mask)) - 1; // -1 for a zero mask
        const uint32_t byte = channel.byte;
        const uint32_t placed = top >= 7 ? byte << (top - 7) : byte >> (7 - top);
        pixel |= placed & channel.mask;
    }
    return pixel;
}

CColor RandomColor()
{
    // Drawn blue first: the order fixes which generator values land in which channel.
    const uint8_t blue = uint8_t(platform::rand() * 256 / 32768);
    // Separate statements are needed because C++ does not fix the order in which call arguments
    // are evaluated. The scaling maps 0..32767 onto 0..255.
    const uint8_t green = uint8_t(platform::rand() * 256 / 32768);
    const uint8_t red = uint8_t(platform::rand() * 256 / 32768);
    return CColor(red, green, blue, 255);
}

void GetMaskBitRange(uint32_t mask, int& lowest, int& highest)
{
    // Without this case the bit functions would report 32 and -1. For 0x07E0 the results below are
    // 5 and 10.
    if (mask == 0)
    {
        lowest = highest = 0;
        return;
    }
    lowest = std::countr_zero(mask);
    highest = int(std::bit_width(mask)) - 1;
}

uint32_t ExpandChannelToByte(uint32_t pixel, uint32_t mask)
{
    int lowest = 0;
    int highest = 0;
    GetMaskBitRange(mask, lowest, highest);
    uint32_t value = pixel & mask;
    value = highest > 7 ? value >> (highest - 7) : value << (7 - highest);
    const int width = highest - lowest + 1;
    uint32_t result = value;
    // Copies of the channel fill the empty low bits, so a full channel reaches 255. With mask
    // 0xF800, channel 10000 aligns to 0x80 and gains 0x80 >> 5 = 4, giving 0x84; 11111 gives 0xF8
    // | 0x07 = 0xFF.
    for (int shift = width; shift < 32 && (value >> shift) != 0; shift += width)
        result |= value >> shift;
    return result;
}

uint32_t ColorOverbrightEncode1x(uint32_t color)
{
    return color;
}

uint32_t ColorOverbrightEncode2x(uint32_t color)
{
    // The mask removes the bit each channel shifts into the top of the one below. Alpha is not
    // scaled. The lowest bit is lost: 0x81 encodes to 0x40 and decodes to 0x80.
    return ((color >> 1) & 0x007F7F7Fu) | (color & 0xFF000000u);
}

uint32_t ColorOverbrightEncode4x(uint32_t color)
{
    return ((color >> 2) & 0x003F3F3Fu) | (color & 0xFF000000u);
}

uint32_t ColorOverbrightDecode1x(uint32_t color)
{
    return color;
}

uint32_t ColorOverbrightDecode2x(uint32_t color)
{
    return BrightenRGB(color, 2);
}

uint32_t ColorOverbrightDecode4x(uint32_t color)
{
    return BrightenRGB(color, 4);
}

// The row index is the mode, and each row's scale, inverse and function pair must agree.
const OverbrightMode OVERBRIGHT_MODES[OVERBRIGHT_MODE_COUNT] = {
    // scale  inverse  encoder                  decoder                  texture colour op
    {1.0f, 1.0f, ColorOverbrightEncode1x, ColorOverbrightDecode1x, 4},
    {0.5f, 2.0f, ColorOverbrightEncode2x, ColorOverbrightDecode2x, 5},
    {0.25f, 4.0f, ColorOverbrightEncode4x, ColorOverbrightDecode4x, 6},
};

namespace
{
int g_overbrightMode = 1;
} // namespace

void SetOverbrightMode(int mode)
{
    // This check keeps the unchecked table index in GetOverbrightMode within bounds.
    if (mode >= 0 && mode < OVERBRIGHT_MODE_COUNT)
        g_overbrightMode = mode;
}

int GetOverbrightModeIndex()
{
    return g_overbrightMode;
}

const OverbrightMode& GetOverbrightMode()
{
    // The reference names a fixed table row, so one held across a mode change still describes the
    // earlier mode.
    return OVERBRIGHT_MODES[g_overbrightMode];
}
