// The packed 32-bit colour 0xAARRGGBB and the overbright encoders of vertex colours.
// On this little-endian machine the word sits in memory as blue, green, red, alpha; files still
// store it through the serialise helpers, never by copying the struct.
#pragma once

#include "core/Vector.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

struct CColor
{
    uint32_t m_value = 0;

    constexpr CColor() = default;
    constexpr CColor(uint32_t value) : m_value(value) {}
    constexpr CColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255)
        : m_value(uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(green) << 8 | blue)
    {
    }

    constexpr uint8_t GetRed() const { return uint8_t(m_value >> 16); }
    constexpr uint8_t GetGreen() const { return uint8_t(m_value >> 8); }
    constexpr uint8_t GetBlue() const { return uint8_t(m_value); }
    constexpr uint8_t GetAlpha() const { return uint8_t(m_value >> 24); }
    constexpr void SetRed(uint8_t red) { m_value = (m_value & 0xFF00FFFFu) | uint32_t(red) << 16; }
    constexpr void SetGreen(uint8_t green) { m_value = (m_value & 0xFFFF00FFu) | uint32_t(green) << 8; }
    constexpr void SetBlue(uint8_t blue) { m_value = (m_value & 0xFFFFFF00u) | blue; }
    constexpr void SetAlpha(uint8_t alpha) { m_value = (m_value & 0x00FFFFFFu) | uint32_t(alpha) << 24; }

    constexpr bool operator==(const CColor& other) const = default;

    // Red, green and blue added, each saturating at 255; alpha unchanged.
    void AddSaturated(CColor other);
    // A copy with AddSaturated applied.
    CColor operator+(CColor other) const;
    // (red, green, blue) / 255.
    C3DVector ToVector() const;
    // Red, green, blue from a 0..1 triple times 255, truncated and clamped; alpha 255.
    void SetFromVector(const C3DVector& rgb);
    // Red, green and blue times f, truncated and clamped to 0..255; alpha unchanged.
    void ScaleRGB(float f);
    // A copy with ScaleRGB applied.
    CColor Scaled(float f) const;
    void ScaleRGBA(float fr, float fg, float fb, float fa);
    // This becomes a with every channel times b's channel / 255.
    void Modulate(CColor a, CColor b);
    // Every byte moved toward the target's by t (integer part of the step), clamped to 0..255. Inline
    // and the four bytes side by side in SSE lanes: the particle colour modules run it for every
    // particle every frame. Each lane runs the same float operations a byte-at-a-time loop would.
    void Lerp(CColor target, float t)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i from = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(m_value)), zero), zero);
        const __m128i to = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(target.m_value)), zero), zero);
        const __m128 step = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(to, from)), _mm_set1_ps(t));
        // The integer part below 2^23 (the guard keeps the conversion in range); beyond, a float has
        // no fraction, and NaN stays NaN.
        const __m128 small =
            _mm_and_ps(_mm_cmplt_ps(step, _mm_set1_ps(8388608.0f)), _mm_cmpgt_ps(step, _mm_set1_ps(-8388608.0f)));
        const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_and_ps(small, step)));
        const __m128 moved =
            _mm_add_ps(_mm_cvtepi32_ps(from), _mm_or_ps(_mm_and_ps(small, whole), _mm_andnot_ps(small, step)));
        // 0 unless above 0 (NaN included), at most 255.
        const __m128 clamped =
            _mm_and_ps(_mm_cmpgt_ps(moved, _mm_setzero_ps()), _mm_min_ps(moved, _mm_set1_ps(255.0f)));
        const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(clamped), zero);
        m_value = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, zero)));
    }
    // Channels widened from a masked pixel format; alpha 255 when there is no alpha mask.
    void SetFromPixel(uint32_t pixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                      uint32_t alphaMask);
    // The pixel value in a masked format; low bits a byte cannot fill stay 0.
    uint32_t ToPixel(uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask) const;
};

static_assert(sizeof(CColor) == 4);
static_assert(std::endian::native == std::endian::little, "colour words assume blue, green, red, alpha in memory");

// Opaque colour with random red, green and blue from the engine's 15-bit generator.
CColor RandomColor();

// Indices of the lowest and highest set bit of a mask; both 0 for a zero mask.
void GetMaskBitRange(uint32_t mask, int& lowest, int& highest);
// The masked channel aligned to bit 7 and widened by repeating its bit pattern downwards.
uint32_t ExpandChannelToByte(uint32_t pixel, uint32_t mask);

// Overbright vertex colours: stored scaled down, brightened again by the texture stage.
uint32_t ColorOverbrightEncode1x(uint32_t color);
uint32_t ColorOverbrightEncode2x(uint32_t color);
uint32_t ColorOverbrightEncode4x(uint32_t color);
uint32_t ColorOverbrightDecode1x(uint32_t color);
uint32_t ColorOverbrightDecode2x(uint32_t color);
uint32_t ColorOverbrightDecode4x(uint32_t color);

// One setting of the lighting's global overbright mode (0, 1 or 2).
struct OverbrightMode
{
    float m_colorScale;
    float m_inverseScale;
    uint32_t (*m_encode)(uint32_t color);
    uint32_t (*m_decode)(uint32_t color);
    uint32_t m_textureColorOp; // 4 modulate, 5 modulate 2x, 6 modulate 4x
};

constexpr int OVERBRIGHT_MODE_COUNT = 3;
extern const OverbrightMode OVERBRIGHT_MODES[OVERBRIGHT_MODE_COUNT];

// The process-wide overbright mode in force (1, the 2x mode, until changed); a mode outside 0..2
// is ignored.
void SetOverbrightMode(int mode);
int GetOverbrightModeIndex();
const OverbrightMode& GetOverbrightMode();
