/*
 * Holds images as palette indices, either one byte per pixel or one operation stream per row with
 * 5-bit opacity levels. Data enters through SetData, which unpacks a file into m_image, or through
 * Quantise, which reduces a 24-bit image to a palette and encodes it; both end in Attach, which
 * reads the header and points m_pixels into m_image. Drawing and bounds find a row with GetRowData
 * and walk streams with WalkRow. Palette edits change m_palette and leave the palette bytes in
 * m_image alone; BuildFile writes the edited entries into the saved copy.
 */
#include "image/PalettizedImage.h"

#include "core/Files.h"
#include "core/Log.h"
#include "image/GenericDib.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

namespace
{

constexpr uint32_t kMaxImageBytes = 64u << 20;
// Byte offsets in the header, after the two signature bytes. Multi-byte fields are little-endian
// and some sit at odd offsets, so they go through the byte-wise helpers below rather than a
// struct.
constexpr uint32_t kOffsetTotalSize = 2;
constexpr uint32_t kOffsetWidth = 6;
constexpr uint32_t kOffsetHeight = 8;
constexpr uint32_t kOffsetStreams = 10;
constexpr uint32_t kOffsetPaletteCount = 11;
constexpr uint32_t kOffsetColorBits = 13;
constexpr uint32_t kOffsetCompressed = 14;
constexpr uint32_t kOffsetBounds = 17;
constexpr uint32_t kRowFileBytes = 512;
constexpr int32_t kRowsPerChunk = 128;
constexpr int32_t kOpaqueLevel = 31;

uint32_t GetU16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// ---- row decoding ----

enum PixelKind : uint8_t
{
    PIXEL_SKIP,
    PIXEL_OPAQUE,
    PIXEL_BLEND,
    PIXEL_SHADE,
};

struct PixelAction
{
    uint8_t kind = PIXEL_SKIP;
    uint8_t index = 0;
    uint8_t level = 0;
};

// Walks a row stream from pixel 0, calling visit(x, action) for every pixel of [first, first + count)
// below width. Ends at the end byte, an unknown operation or the end of the data.
template <typename Visit>
void WalkRow(const uint8_t* p, const uint8_t* end, int32_t width, int32_t first, int32_t count, Visit visit)
{
    // A row stream has no index of columns, so a clipped draw still has to step through every
    // operation to its left.
    int64_t x = 0;
    int64_t stop = std::min<int64_t>(int64_t(first) + count, width);
    auto emit = [&](PixelAction action)
    {
        if (x >= first && x < stop)
            visit(int32_t(x), action);
        ++x;
    };
    while (p < end && x < stop)
    {
        uint8_t op = *p++;
        if (op == QZ_OP_END)
            return;
        // With bit 7 set the operation byte carries its own count in the low six bits; the other
        // operations are followed by a 16-bit count. Either way the data is checked against end
        // before it is read, and an operation whose data is cut off ends the row with none of its
        // pixels drawn.
        if (op & 0x80)
        {
            int32_t n = op & 0x3F;
            if ((op & 0xC0) == QZ_OP_LITERAL)
            {
                if (end - p < n)
                    return;
                for (int32_t i = 0; i < n; ++i)
                    emit({PIXEL_OPAQUE, p[i], kOpaqueLevel});
                p += n;
            }
            else
            {
                if (p >= end)
                    return;
                uint8_t index = *p++;
                // Whole operations before the first column are stepped over at once.
                if (x + n <= first)
                    x += n;
                else
                    for (int32_t i = 0; i < n; ++i)
                        emit({PIXEL_OPAQUE, index, kOpaqueLevel});
            }
            continue;
        }
        if (end - p < 2)
            return;
        int64_t n = GetU16(p);
        p += 2;
        switch (op)
        {
        case QZ_OP_SKIP:
            x += n;
            break;
        case QZ_OP_BLEND:
            if ((end - p) / 2 < n)
                return;
            for (int64_t i = 0; i < n; ++i)
                emit({PIXEL_BLEND, p[2 * i], uint8_t(p[2 * i + 1] & 31)});
            p += 2 * n;
            break;
        case QZ_OP_OPAQUE:
            if (end - p < n)
                return;
            for (int64_t i = 0; i < n; ++i)
                emit({PIXEL_OPAQUE, p[i], kOpaqueLevel});
            p += n;
            break;
        case QZ_OP_SHADE:
            if (end - p < n)
                return;
            for (int64_t i = 0; i < n; ++i)
                emit({PIXEL_SHADE, 0, uint8_t(p[i] & 31)});
            p += n;
            break;
        case QZ_OP_SHADE_RUN:
        {
            if (p >= end)
                return;
            uint8_t level = uint8_t(*p++ & 31);
            if (x + n <= first)
                x += n;
            else
                for (int64_t i = 0; i < n && x < stop; ++i)
                    emit({PIXEL_SHADE, 0, level});
            break;
        }
        case QZ_OP_ALTERNATE:
        {
            if (p >= end)
                return;
            uint8_t index = *p++;
            // Even steps paint the index, odd steps leave the destination alone: a count of 5
            // gives paint, gap, paint, gap, paint.
            for (int64_t i = 0; i < n && x < stop; ++i)
            {
                if (i % 2 == 0)
                    emit({PIXEL_OPAQUE, index, kOpaqueLevel});
                else
                    ++x;
            }
            break;
        }
        default:
            return;
        }
    }
}

// ---- the six row functions, chosen per destination format before a decode ----

struct RowFunctions
{
    // Opaque, blend and shade for one pixel, then the same writing a 2 x 2 block of 16-bit pixels.
    void (*opaque)(uint8_t* row, int32_t x, uint16_t color);
    void (*blend)(uint8_t* row, int32_t x, uint16_t color, int32_t level);
    void (*shade)(uint8_t* row, int32_t x, int32_t level);
    void (*opaqueDoubled)(uint8_t* row, uint32_t pitch, int32_t x, uint16_t color);
    void (*blendDoubled)(uint8_t* row, uint32_t pitch, int32_t x, uint16_t color, int32_t level);
    void (*shadeDoubled)(uint8_t* row, uint32_t pitch, int32_t x, int32_t level);
};

RowFunctions g_rowFunctions;
// The palette's colour bits during a decode into 24 or 32 bits.
bool g_bPalette565 = false;

inline uint16_t Load16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline void Store16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Green has 6 bits in 565 while the blend table is indexed with 5-bit values, so it is computed
// here: d = 20, s = 60, t = 16 gives 20 + 30 - 10 = 40. The two divisions round separately, and
// the clamp holds the result in the field.
inline int Blend6(int d, int s, int t)
{
    return std::clamp(d + (s * t) / 32 - (d * t) / 32, 0, 63);
}
inline uint16_t Blend555(uint16_t d, uint16_t s, int t)
{
    return uint16_t(g_imageBlendTable[t][(s >> 10) & 31][(d >> 10) & 31] << 10 |
                    g_imageBlendTable[t][(s >> 5) & 31][(d >> 5) & 31] << 5 |
                    g_imageBlendTable[t][s & 31][d & 31]);
}
inline uint16_t Blend565(uint16_t d, uint16_t s, int t)
{
    return uint16_t(g_imageBlendTable[t][(s >> 11) & 31][(d >> 11) & 31] << 11 |
                    Blend6((d >> 5) & 63, (s >> 5) & 63, t) << 5 | g_imageBlendTable[t][s & 31][d & 31]);
}
inline uint16_t Shade555(uint16_t d, int s)
{
    return uint16_t(g_imageShadeTable[s][(d >> 10) & 31] << 10 | g_imageShadeTable[s][(d >> 5) & 31] << 5 |
                    g_imageShadeTable[s][d & 31]);
}
inline uint16_t Shade565(uint16_t d, int s)
{
    return uint16_t(g_imageShadeTable[s][(d >> 11) & 31] << 11 | (((31 - s) * ((d >> 5) & 63)) / 32) << 5 |
                    g_imageShadeTable[s][d & 31]);
}

// Red, green and blue of a palette entry as 5-bit values.
inline void Split(uint16_t c, int& r, int& g, int& b)
{
    // Reads g_bPalette565, so SelectRowFunctions must have run for this image. A 6-bit green loses
    // its lowest bit here, because the wide writers and their table lookups work in 5 bits.
    if (g_bPalette565)
    {
        r = (c >> 11) & 31;
        g = ((c >> 5) & 63) >> 1;
    }
    else
    {
        r = (c >> 10) & 31;
        g = (c >> 5) & 31;
    }
    b = c & 31;
}

void Opaque16(uint8_t* row, int32_t x, uint16_t c)
{
    Store16(row + 2 * x, c);
}
void Blend15(uint8_t* row, int32_t x, uint16_t c, int32_t t)
{
    Store16(row + 2 * x, Blend555(Load16(row + 2 * x), c, t));
}
void Blend16(uint8_t* row, int32_t x, uint16_t c, int32_t t)
{
    Store16(row + 2 * x, Blend565(Load16(row + 2 * x), c, t));
}
void ShadeRow15(uint8_t* row, int32_t x, int32_t s)
{
    Store16(row + 2 * x, Shade555(Load16(row + 2 * x), s));
}
void ShadeRow16(uint8_t* row, int32_t x, int32_t s)
{
    Store16(row + 2 * x, Shade565(Load16(row + 2 * x), s));
}

// Writes blue, green, red in memory order. Each 5-bit value is shifted up by 3, so full white
// comes out as 248 per channel; a 32-bit pixel also gets 0xFF in its fourth byte.
template <int Bytes> void OpaqueWide(uint8_t* row, int32_t x, uint16_t c)
{
    int r, g, b;
    Split(c, r, g, b);
    uint8_t* p = row + Bytes * x;
    p[0] = uint8_t(b << 3);
    p[1] = uint8_t(g << 3);
    p[2] = uint8_t(r << 3);
    if (Bytes == 4)
        p[3] = 0xFF;
}
template <int Bytes> void BlendWide(uint8_t* row, int32_t x, uint16_t c, int32_t t)
{
    int r, g, b;
    Split(c, r, g, b);
    uint8_t* p = row + Bytes * x;
    p[0] = uint8_t(g_imageBlendTable[t][b][p[0] >> 3] << 3);
    p[1] = uint8_t(g_imageBlendTable[t][g][p[1] >> 3] << 3);
    p[2] = uint8_t(g_imageBlendTable[t][r][p[2] >> 3] << 3);
    if (Bytes == 4)
        p[3] = 0xFF;
}
template <int Bytes> void ShadeWide(uint8_t* row, int32_t x, int32_t s)
{
    uint8_t* p = row + Bytes * x;
    for (int k = 0; k < 3; ++k)
        p[k] = uint8_t(g_imageShadeTable[s][p[k] >> 3] << 3);
}

// A doubled pixel is one 32-bit word of two equal halves in the row and in the row below.
template <void (*One)(uint8_t*, int32_t, uint16_t)>
void OpaqueTwice(uint8_t* row, uint32_t pitch, int32_t x, uint16_t c)
{
    for (int k = 0; k < 2; ++k)
    {
        One(row + size_t(k) * pitch, 2 * x, c);
        One(row + size_t(k) * pitch, 2 * x + 1, c);
    }
}
template <void (*One)(uint8_t*, int32_t, uint16_t, int32_t)>
void BlendTwice(uint8_t* row, uint32_t pitch, int32_t x, uint16_t c, int32_t t)
{
    for (int k = 0; k < 2; ++k)
    {
        One(row + size_t(k) * pitch, 2 * x, c, t);
        One(row + size_t(k) * pitch, 2 * x + 1, c, t);
    }
}
template <void (*One)(uint8_t*, int32_t, int32_t)>
void ShadeTwice(uint8_t* row, uint32_t pitch, int32_t x, int32_t s)
{
    for (int k = 0; k < 2; ++k)
    {
        One(row + size_t(k) * pitch, 2 * x, s);
        One(row + size_t(k) * pitch, 2 * x + 1, s);
    }
}

const RowFunctions kRowFunctions15 = {
    Opaque16, Blend15, ShadeRow15, OpaqueTwice<Opaque16>, BlendTwice<Blend15>, ShadeTwice<ShadeRow15>};
const RowFunctions kRowFunctions16 = {
    Opaque16, Blend16, ShadeRow16, OpaqueTwice<Opaque16>, BlendTwice<Blend16>, ShadeTwice<ShadeRow16>};
// The wide sets have no doubled functions; BltRowDoubled selects by the palette's own depth, 15 or
// 16, and so does not meet these nulls.
const RowFunctions kRowFunctions24 = {OpaqueWide<3>, BlendWide<3>, ShadeWide<3>, nullptr, nullptr, nullptr};
const RowFunctions kRowFunctions32 = {OpaqueWide<4>, BlendWide<4>, ShadeWide<4>, nullptr, nullptr, nullptr};

// Has to run before each decode, since it also records the palette's green width for the wide
// writers and calls InitImageTables before a blend or shade reads the tables. Other depths return
// false and nothing is drawn.
bool SelectRowFunctions(int32_t destBits, bool bPalette565)
{
    InitImageTables();
    g_bPalette565 = bPalette565;
    switch (destBits)
    {
    case 15:
        g_rowFunctions = kRowFunctions15;
        return true;
    case 16:
        g_rowFunctions = kRowFunctions16;
        return true;
    case 24:
        g_rowFunctions = kRowFunctions24;
        return true;
    case 32:
        g_rowFunctions = kRowFunctions32;
        return true;
    }
    return false;
}

// ---- fixed palette colours ----

// The 16 colours of the classic display palette, for flag 0x400 (placed after the computed ones).
const uint8_t kSystemColors16[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                        {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                        {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                        {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// The fixed colours as (r, g, b) bytes: 16 display colours, or a 6 x 8 x 5 colour cube of 240.
std::vector<uint32_t> FixedColors(uint16_t flags)
{
    std::vector<uint32_t> colors;
    if (flags & IMAGE_SYSTEM_COLORS_16)
        for (const auto& c : kSystemColors16)
            colors.push_back(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
    else if (flags & IMAGE_SYSTEM_COLORS_240)
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 8; ++g)
                for (int b = 0; b < 5; ++b)
                    colors.push_back(uint32_t(r * 255 / 5) << 16 | uint32_t(g * 255 / 7) << 8 |
                                     uint32_t(b * 255 / 4));
    return colors;
}

struct Channels
{
    int r, g, b;
};

inline Channels KeyChannels(uint32_t key, bool b565)
{
    return b565 ? Channels{int(key >> 11) & 31, int(key >> 5) & 63, int(key) & 31}
                : Channels{int(key >> 10) & 31, int(key >> 5) & 31, int(key) & 31};
}
// Keys are colours already cut to the palette's depth, so colours that differ only in the dropped
// bits share one: red 200 and red 207 both become 25.
inline uint32_t ColorKey(uint8_t r, uint8_t g, uint8_t b, bool b565)
{
    return b565 ? (uint32_t(r >> 3) << 11 | uint32_t(g >> 2) << 5 | uint32_t(b >> 3))
                : (uint32_t(r >> 3) << 10 | uint32_t(g >> 3) << 5 | uint32_t(b >> 3));
}
// Squared distance in key units. In 565 green spans 0 to 63, so the same difference in green
// weighs about four times as much as in red or blue.
inline int64_t Distance(const Channels& a, const Channels& b)
{
    int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return int64_t(dr * dr + dg * dg + db * db);
}

} // namespace

// ---- colour reduction ----

// Merges the lightest colour (distance to its nearest x count) into its nearest until at most limit
// remain. Each colour keeps its nearest and weight; a merge refreshes only the colours that pointed
// at the merged one, which gives the same merges as searching every pair each time.
std::vector<uint32_t> ReduceColors(const std::vector<uint32_t>& keys, std::vector<uint64_t> counts,
                                   size_t limit, bool b565)
{
    // A colour at squared distance 4 used 10 times weighs 40 and goes after one at distance 9 used
    // 3 times, which weighs 27. Equal weights go by the lower index, through the pair order of the
    // set. Survivors keep their own colour, not an average, and their order in keys; a list
    // already within the limit comes back unchanged.
    size_t n = keys.size();
    if (n <= limit)
        return keys;
    std::vector<Channels> channels(n);
    for (size_t i = 0; i < n; ++i)
        channels[i] = KeyChannels(keys[i], b565);
    std::vector<bool> alive(n, true);
    std::vector<size_t> nearest(n, 0);
    // The reverse of nearest, so a merge finds the colours it leaves without a target and need not
    // scan them all. Colours merged since then remain listed and are filtered out by the alive
    // test.
    std::vector<std::vector<size_t>> pointedBy(n);
    std::set<std::pair<uint64_t, size_t>> byWeight;
    std::vector<uint64_t> weight(n, 0);
    auto findNearest = [&](size_t i)
    {
        int64_t best = INT64_MAX;
        size_t bestIndex = i;
        for (size_t j = 0; j < n; ++j)
        {
            if (j == i || !alive[j])
                continue;
            int64_t d = Distance(channels[i], channels[j]);
            if (d < best)
            {
                best = d;
                bestIndex = j;
            }
        }
        nearest[i] = bestIndex;
        pointedBy[bestIndex].push_back(i);
        weight[i] = uint64_t(best) * counts[i];
    };
    for (size_t i = 0; i < n; ++i)
    {
        findNearest(i);
        byWeight.insert({weight[i], i});
    }
    size_t remaining = n;
    while (remaining > limit && remaining > 1)
    {
        size_t lightest = byWeight.begin()->second;
        size_t into = nearest[lightest];
        byWeight.erase(byWeight.begin());
        alive[lightest] = false;
        --remaining;
        // The set is keyed by weight, so this entry has to leave under its old weight before the
        // count grows; afterwards erase would not find it. The survivor now stands for the pixels
        // of both colours.
        byWeight.erase({weight[into], into});
        counts[into] += counts[lightest];
        // If the nearest of into was the colour just merged, this weight is provisional: the loop
        // over stale entries finds into there and searches again.
        weight[into] = uint64_t(Distance(channels[into], channels[nearest[into]])) * counts[into];
        byWeight.insert({weight[into], into});
        std::vector<size_t> stale;
        stale.swap(pointedBy[lightest]);
        for (size_t i : stale)
        {
            if (!alive[i] || nearest[i] != lightest)
                continue;
            byWeight.erase({weight[i], i});
            findNearest(i);
            byWeight.insert({weight[i], i});
        }
    }
    std::vector<uint32_t> result;
    for (size_t i = 0; i < n; ++i)
        if (alive[i])
            result.push_back(keys[i]);
    return result;
}

// ---- body coder ----

namespace
{

class BitWriter
{
public:
    // Lowest bit first, filling each byte from bit 0: Put(5, 3) then Put(1, 2) gives the byte
    // 0x0D. The last byte may be partly filled, so m_count has to travel with the bytes.
    void Put(uint32_t value, uint32_t bits)
    {
        for (uint32_t i = 0; i < bits; ++i, ++m_count)
        {
            if ((m_count & 7) == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= uint8_t(1u << (m_count & 7));
        }
    }
    std::vector<uint8_t> m_bytes;
    uint32_t m_count = 0;
};

class BitReader
{
public:
    BitReader(const uint8_t* data, uint32_t byteCount, uint32_t bitCount)
        : m_data(data), m_limit(std::min<uint64_t>(bitCount, uint64_t(byteCount) * 8))
    {
    }
    // On false neither value nor position changes. Zero bits succeed with value 0, which the
    // decoder relies on when k is 0.
    bool Get(uint32_t bits, uint32_t& value)
    {
        if (m_position + bits > m_limit)
            return false;
        value = 0;
        for (uint32_t i = 0; i < bits; ++i, ++m_position)
            value |= uint32_t((m_data[m_position >> 3] >> (m_position & 7)) & 1) << i;
        return true;
    }
    bool AtEnd() const { return m_position >= m_limit; }

private:
    const uint8_t* m_data;
    uint64_t m_limit;
    uint64_t m_position = 0;
};

// For each previous byte, k is the width of its short codes and listed holds the successors that
// have one, at most 2^4 - 1 = 15. position is the inverse lookup for the encoder; the decoder
// leaves it unset.
struct CoderModel
{
    uint32_t k[256] = {};
    uint8_t listed[256][15] = {};
    int8_t position[256][256]; // -1 when not listed
};

} // namespace

// Codes each byte by the one before it. The output is a table for all 256 previous bytes (3 bits
// of k, then 2^k - 1 listed bytes), the first byte in 8 bits, then one code per step: a k-bit list
// position, or k ones followed by the byte itself. A byte equal to its predecessor is followed by
// a run length. bitCount must be stored with the result, as the padding of the last byte would
// otherwise decode as codes.
std::vector<uint8_t> EncodePalettizedBody(const uint8_t* body, uint32_t size, uint32_t& bitCount)
{
    // Static because 512 KB would strain the stack; it is shared between calls, so it is cleared
    // each time.
    static uint64_t counts[256][256];
    std::memset(counts, 0, sizeof(counts));
    for (uint32_t i = 1; i < size; ++i)
        if (body[i] != body[i - 1])
            ++counts[body[i - 1]][body[i]];
    // p after p counts the places where p follows a different byte.
    for (uint32_t i = 1; i < size; ++i)
        if (body[i] != body[i - 1])
            ++counts[body[i]][body[i]];
    auto model = std::make_unique<CoderModel>();
    std::memset(model->position, -1, sizeof(model->position));
    BitWriter out;
    for (int p = 0; p < 256; ++p)
    {
        int order[256];
        for (int s = 0; s < 256; ++s)
            order[s] = s;
        std::stable_sort(order, order + 256, [&](int a, int b) { return counts[p][a] > counts[p][b]; });
        uint64_t total = 0;
        for (int s = 0; s < 256; ++s)
            total += counts[p][s];
        uint64_t bestCost = UINT64_MAX;
        uint32_t bestK = 0;
        for (uint32_t k = 0; k <= 4; ++k)
        {
            uint32_t listedCount = (1u << k) - 1;
            uint64_t listedSum = 0;
            for (uint32_t j = 0; j < listedCount; ++j)
                listedSum += counts[p][order[j]];
            // Estimated bits: k for a listed successor, 8 for another, plus the table. With 100
            // steps after p, 90 to one byte and the rest to two others, k = 0 costs 808, k = 1
            // costs 90 + 80 + 16 = 186 and k = 2 costs 200 + 32 = 232, so k = 1 wins. Equal costs
            // keep the smaller k.
            uint64_t cost = k * listedSum + 8 * (total - listedSum) + 8 * (1u << k);
            if (cost < bestCost)
            {
                bestCost = cost;
                bestK = k;
            }
        }
        model->k[p] = bestK;
        out.Put(bestK, 3);
        for (uint32_t j = 0; j < (1u << bestK) - 1; ++j)
        {
            model->listed[p][j] = uint8_t(order[j]);
            model->position[p][order[j]] = int8_t(j);
            out.Put(uint32_t(order[j]), 8);
        }
    }
    if (size > 0)
    {
        out.Put(body[0], 8);
        uint32_t i = 1;
        while (i < size)
        {
            uint8_t p = body[i - 1];
            uint8_t x = body[i];
            uint32_t k = model->k[p];
            int position = model->position[p][x];
            if (position >= 0)
                out.Put(uint32_t(position), k);
            else
            {
                out.Put((1u << k) - 1, k);
                out.Put(x, 8);
            }
            if (x != p)
            {
                ++i;
                continue;
            }
            // i already stands on the first repeat, so r counts the repeats after the byte before
            // it. 1 to 3 take 2 bits, 4 to 18 are a zero and r - 3 in 4 bits, longer runs two
            // zeros and r - 18 in 8 bits. A byte that occurs 21 times in a row has r = 20, written
            // 0, 0, 2. kPalettizedMaxRun must not exceed 273, or the last field overflows.
            uint32_t r = 1;
            while (i + r < size && body[i + r] == x && r < uint32_t(kPalettizedMaxRun))
                ++r;
            if (r <= 3)
                out.Put(r, 2);
            else if (r <= 18)
            {
                out.Put(0, 2);
                out.Put(r - 3, 4);
            }
            else
            {
                out.Put(0, 2);
                out.Put(0, 4);
                out.Put(r - 18, 8);
            }
            i += r;
        }
    }
    bitCount = out.m_count;
    return std::move(out.m_bytes);
}

// Reverses EncodePalettizedBody: the tables first, then codes until the bit count is used up. On
// failure out keeps what was decoded so far, and SetData uses it rather than dropping the image.
// Data that ends right after the tables is a valid empty body.
bool DecodePalettizedBody(const uint8_t* bits, uint32_t byteCount, uint32_t bitCount, uint32_t maxSize,
                          std::vector<uint8_t>& out)
{
    out.clear();
    BitReader in(bits, byteCount, bitCount);
    auto model = std::make_unique<CoderModel>();
    for (int p = 0; p < 256; ++p)
    {
        uint32_t k = 0;
        // The listed array has room for 15 bytes per entry, so a k above 4 is refused.
        if (!in.Get(3, k) || k > 4)
            return false;
        model->k[p] = k;
        for (uint32_t j = 0; j < (1u << k) - 1; ++j)
        {
            uint32_t value = 0;
            if (!in.Get(8, value))
                return false;
            model->listed[p][j] = uint8_t(value);
        }
    }
    uint32_t first = 0;
    if (in.AtEnd())
        return true;
    if (!in.Get(8, first))
        return false;
    if (maxSize == 0)
        return false;
    out.push_back(uint8_t(first));
    while (!in.AtEnd())
    {
        uint8_t p = out.back();
        uint32_t k = model->k[p];
        uint32_t j = 0;
        if (!in.Get(k, j))
            return false;
        uint32_t x = 0;
        // The index of all ones is the escape. For k = 0 it is also the only index, so the byte
        // then comes as plain 8 bits.
        if (j == (1u << k) - 1)
        {
            if (!in.Get(8, x))
                return false;
        }
        else
            x = model->listed[p][j];
        uint32_t r = 1;
        if (x == p)
        {
            uint32_t a = 0, b = 0, c = 0;
            if (!in.Get(2, a))
                return false;
            if (a != 0)
                r = a;
            else if (!in.Get(4, b))
                return false;
            else if (b != 0)
                r = b + 3;
            else if (!in.Get(8, c))
                return false;
            else
                r = c + 18;
        }
        if (out.size() + r > maxSize)
        {
            DebugPrintf("CPalettizedImageImpl: compressed body longer than its image\n");
            out.resize(maxSize, uint8_t(x));
            return false;
        }
        out.insert(out.end(), r, uint8_t(x));
    }
    return true;
}

// ---- row encoding ----

void EncodePalettizedRow(const uint8_t* indices, const uint8_t* levels, int32_t width,
                         const uint16_t* palette, std::vector<uint8_t>& out)
{
    // The kind depends on the palette: a partly transparent pixel whose entry is colour 0 becomes
    // a shade, which stores its level and no index. Palette changes after encoding therefore do
    // not reach such pixels.
    auto kindOf = [&](int32_t x)
    {
        int level = levels[x];
        if (level == 0)
            return PIXEL_SKIP;
        if (level >= kOpaqueLevel)
            return PIXEL_OPAQUE;
        return palette[indices[x]] == 0 ? PIXEL_SHADE : PIXEL_BLEND;
    };
    auto equalOpaqueRun = [&](int32_t x)
    {
        int32_t n = 0;
        while (x + n < width && kindOf(x + n) == PIXEL_OPAQUE && indices[x + n] == indices[x])
            ++n;
        return n;
    };
    // Opaque pixels of one colour alternating with transparent ones, starting opaque.
    auto alternation = [&](int32_t x)
    {
        int32_t n = 0;
        while (x + n < width)
        {
            bool bOpaqueSlot = n % 2 == 0;
            PixelKind kind = kindOf(x + n);
            if (bOpaqueSlot ? (kind != PIXEL_OPAQUE || indices[x + n] != indices[x]) : kind != PIXEL_SKIP)
                break;
            ++n;
        }
        return n;
    };
    auto equalShadeRun = [&](int32_t x)
    {
        int32_t n = 0;
        while (x + n < width && kindOf(x + n) == PIXEL_SHADE && levels[x + n] == levels[x])
            ++n;
        return n;
    };
    auto put16 = [&](uint32_t value)
    {
        out.push_back(uint8_t(value));
        out.push_back(uint8_t(value >> 8));
    };
    // Four equal pixels take 2 bytes as a run and 5 as literals. An alternation takes 4 bytes at
    // any length; five such pixels written singly would take three literals of 2 bytes and two
    // skips of 3, 12 in all.
    constexpr int32_t kMinRun = 4;
    constexpr int32_t kMinAlternation = 5;
    int32_t x = 0;
    while (x < width)
    {
        PixelKind kind = kindOf(x);
        if (kind == PIXEL_SKIP)
        {
            int32_t n = 0;
            while (x + n < width && kindOf(x + n) == PIXEL_SKIP && n < 0xFFFF)
                ++n;
            out.push_back(QZ_OP_SKIP);
            put16(uint32_t(n));
            x += n;
        }
        else if (kind == PIXEL_OPAQUE)
        {
            int32_t run = equalOpaqueRun(x);
            int32_t alternate = alternation(x);
            if (run >= kMinRun)
            {
                // The count shares a byte with the operation code, hence the cap: 65 equal pixels
                // become a run of 63, and the remaining two are looked at afresh.
                int32_t n = std::min(run, kPalettizedShortOpMax);
                out.push_back(uint8_t(QZ_OP_RUN + n));
                out.push_back(indices[x]);
                x += n;
            }
            else if (alternate >= kMinAlternation)
            {
                int32_t n = std::min(alternate, 0xFFFF);
                out.push_back(QZ_OP_ALTERNATE);
                put16(uint32_t(n));
                out.push_back(indices[x]);
                x += n;
            }
            else
            {
                // Literals until the kind changes, a run or an alternation begins, or 63 pixels.
                int32_t n = 1;
                // n starts at 1 because the pixel at x has already failed both tests; this also
                // ensures that x moves on.
                while (x + n < width && n < kPalettizedShortOpMax && kindOf(x + n) == PIXEL_OPAQUE &&
                       equalOpaqueRun(x + n) < kMinRun && alternation(x + n) < kMinAlternation)
                    ++n;
                out.push_back(uint8_t(QZ_OP_LITERAL + n));
                out.insert(out.end(), indices + x, indices + x + n);
                x += n;
            }
        }
        else if (kind == PIXEL_BLEND)
        {
            int32_t n = 0;
            while (x + n < width && kindOf(x + n) == PIXEL_BLEND && n < 0xFFFF)
                ++n;
            out.push_back(QZ_OP_BLEND);
            put16(uint32_t(n));
            for (int32_t i = 0; i < n; ++i)
            {
                out.push_back(indices[x + i]);
                out.push_back(levels[x + i]);
            }
            x += n;
        }
        else
        {
            int32_t run = equalShadeRun(x);
            if (run >= kMinRun)
            {
                int32_t n = std::min(run, 0xFFFF);
                out.push_back(QZ_OP_SHADE_RUN);
                put16(uint32_t(n));
                out.push_back(levels[x]);
                x += n;
                continue;
            }
            // Collects shades until four equal levels begin, since a shade run takes 4 bytes at
            // any length while this list takes 3 bytes plus one per pixel.
            int32_t n = 1;
            while (x + n < width && n < 0xFFFF && kindOf(x + n) == PIXEL_SHADE &&
                   equalShadeRun(x + n) < kMinRun)
                ++n;
            out.push_back(QZ_OP_SHADE);
            put16(uint32_t(n));
            out.insert(out.end(), levels + x, levels + x + n);
            x += n;
        }
    }
    out.push_back(QZ_OP_END);
}

// ---- the image ----

CPalettizedImageImpl::CPalettizedImageImpl()
{
    m_colorBits = 15;
    m_flags = IMAGE_VALID | IMAGE_PALETTIZED;
}

CPalettizedImageImpl::~CPalettizedImageImpl() = default;

// Derives the header fields, the palette and m_pixels from m_image, so m_image and m_imageSize
// must be set first, and replacing m_image needs a new call because m_pixels points into it. The
// palette is reloaded from the stored bytes, which drops edits made in memory. On failure m_pixels
// stays null, so GetRowData finds no row.
bool CPalettizedImageImpl::Attach()
{
    m_bStreams = false;
    m_paletteCount = 0;
    m_width = m_height = 0;
    m_pixels = nullptr;
    if (m_imageSize < kPalettizedHeaderSize || m_image.size() < m_imageSize)
        return false;
    const uint8_t* h = m_image.data();
    m_width = int32_t(GetU16(h + kOffsetWidth));
    m_height = int32_t(GetU16(h + kOffsetHeight));
    m_bStreams = h[kOffsetStreams] == 1;
    m_paletteCount = int32_t(GetU16(h + kOffsetPaletteCount));
    m_colorBits = h[kOffsetColorBits] == 16 ? 16 : 15;
    m_rowLength = m_width;
    if (m_paletteCount > 256)
    {
        DebugPrintf("CPalettizedImageImpl: palette of %d entries\n", m_paletteCount);
        m_paletteCount = 0;
        return false;
    }
    m_bodyOffset = kPalettizedHeaderSize + 2 * uint32_t(m_paletteCount);
    if (m_bodyOffset > m_imageSize)
    {
        DebugPrintf("CPalettizedImageImpl: palette beyond the data\n");
        return false;
    }
    std::fill(m_palette.begin(), m_palette.end(), 0);
    for (int32_t i = 0; i < m_paletteCount; ++i)
        m_palette[size_t(i)] = uint16_t(GetU16(h + kPalettizedHeaderSize + 2 * i));
    // A plain body needs one byte per pixel; a stream body needs at least its table of 4-byte row
    // offsets, whose targets GetRowData checks row by row. The product is taken in 64 bits, since
    // width x height can pass the range of int32_t.
    uint64_t needed = m_bStreams ? 4ull * uint64_t(m_height) : uint64_t(m_width) * uint64_t(m_height);
    if (m_bodyOffset + needed > m_imageSize)
    {
        DebugPrintf("CPalettizedImageImpl: body shorter than %d rows\n", m_height);
        m_width = m_height = 0;
        return false;
    }
    m_pixels = m_image.data() + m_bodyOffset;
    return true;
}

bool ReadPalettizedImageSize(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height)
{
    if (!data || size < kPalettizedHeaderSize)
        return false;
    width = int32_t(GetU16(data + kOffsetWidth));
    height = int32_t(GetU16(data + kOffsetHeight));
    return true;
}

// Copies data into m_image, unpacking it when compressed, then lets Attach check the layout. The
// caller's pointer is kept in m_sourceData; FreeSourceData runs for the former one, but not when
// the same pointer comes in again, because it is still to be read. Refused data gives false and an
// empty image.
bool CPalettizedImageImpl::SetData(const uint8_t* data, uint32_t size)
{
    m_image.clear();
    m_imageSize = 0;
    if (data != m_sourceData)
        FreeSourceData();
    m_sourceData = data;
    m_sourceSize = size;
    if (!data || size < kPalettizedHeaderSize || data[0] != 'Q' || data[1] != 'Z')
    {
        DebugPrintf("CPalettizedImageImpl: not a palettized image\n");
        Attach();
        return false;
    }
    // total is the unpacked size even in a compressed file, so it may exceed size. The palette
    // count is capped at 256 just for this sum; Attach refuses a larger one.
    uint32_t total = GetU32(data + kOffsetTotalSize);
    uint32_t paletteCount = GetU16(data + kOffsetPaletteCount);
    uint32_t bodyOffset = kPalettizedHeaderSize + 2 * std::min<uint32_t>(paletteCount, 256);
    if (total > kMaxImageBytes || total < bodyOffset || bodyOffset > size)
    {
        DebugPrintf("CPalettizedImageImpl: bad total size %u\n", total);
        Attach();
        return false;
    }
    if (data[kOffsetCompressed] == 1)
    {
        // Header and palette, then the decoded body, in a buffer of total + 512 bytes.
        m_image.assign(size_t(total) + kPalettizedDecodeSlack, 0);
        std::memcpy(m_image.data(), data, bodyOffset);
        m_image[kOffsetCompressed] = 0;
        std::vector<uint8_t> body;
        bool bOk = false;
        if (bodyOffset + 4 <= size)
        {
            uint32_t bitCount = GetU32(data + bodyOffset);
            uint32_t available = size - bodyOffset - 4;
            bOk = DecodePalettizedBody(data + bodyOffset + 4, available, bitCount,
                                       uint32_t(m_image.size()) - bodyOffset, body);
        }
        // A decoding error does not fail the load: bytes that were not reached stay 0. In a stream
        // image a missing row offset is then 0, which lies below m_bodyOffset, so GetRowData
        // returns null for that row; in a plain image the missing pixels take index 0.
        if (!bOk)
            DebugPrintf("CPalettizedImageImpl: compressed body cut short or corrupt\n");
        std::copy(body.begin(), body.end(), m_image.begin() + bodyOffset);
        m_imageSize = total;
    }
    else
    {
        if (total > size)
            DebugPrintf("CPalettizedImageImpl: data cut short (%u of %u bytes)\n", size, total);
        // A short plain file is cut to the bytes present, and Attach then decides whether the body
        // still fits.
        m_imageSize = std::min(total, size);
        m_image.assign(data, data + m_imageSize);
        m_image.resize(size_t(m_imageSize) + kPalettizedDecodeSlack, 0);
    }
    if (!Attach())
    {
        m_imageSize = 0;
        m_image.clear();
        return false;
    }
    return true;
}

// Returns null for a row outside the image, an image without pixels, or a stream offset that
// points into the header and palette or past the data. Offsets count from the start of m_image,
// not of the body. The pointer holds only until m_image is replaced.
const uint8_t* CPalettizedImageImpl::GetRowData(int32_t row) const
{
    if (row < 0 || row >= m_height || !m_pixels)
        return nullptr;
    if (!m_bStreams)
        return m_pixels + size_t(row) * size_t(m_width);
    uint32_t offset = GetU32(m_pixels + 4 * size_t(row));
    if (offset < m_bodyOffset || offset >= m_imageSize)
        return nullptr;
    return m_image.data() + offset;
}

// destRow is where firstColumn lands, not column 0. For 15 and 16 bits the palette entries are
// written as they are, so SetColorBits must have been given the same depth before; for 24 and 32
// bits they are converted while drawing. Returns 1 even if each pixel was transparent, and 0 if
// the arguments, the row or the depth are refused.
int32_t CPalettizedImageImpl::BltRow(void* destRow, int32_t destBits, int32_t row, int32_t firstColumn,
                                     int32_t count)
{
    const uint8_t* data = GetRowData(row);
    if (!destRow || !data || count <= 0 || firstColumn < 0 ||
        !SelectRowFunctions(destBits, m_colorBits == 16))
        return 0;
    auto* out = static_cast<uint8_t*>(destRow);
    const RowFunctions functions = g_rowFunctions;
    auto visit = [&](int32_t x, const PixelAction& action)
    {
        int32_t at = x - firstColumn;
        uint16_t color = m_palette[action.index];
        if (action.kind == PIXEL_OPAQUE)
            functions.opaque(out, at, color);
        else if (action.kind == PIXEL_BLEND)
            functions.blend(out, at, color, action.level);
        else if (action.kind == PIXEL_SHADE)
            functions.shade(out, at, action.level);
    };
    if (!m_bStreams)
    {
        int32_t end = std::min(firstColumn + count, m_width);
        for (int32_t x = firstColumn; x < end; ++x)
            visit(x, PixelAction{PIXEL_OPAQUE, data[x], kOpaqueLevel});
        return 1;
    }
    WalkRow(data, m_image.data() + m_imageSize, m_width, firstColumn, count, visit);
    return 1;
}

// Draws each pixel as a 2 x 2 block, so the destination needs 2 x count pixels in destRow and
// again destPitch bytes further on. There is no depth argument: the destination is taken to have
// the palette's depth.
int32_t CPalettizedImageImpl::BltRowDoubled(void* destRow, uint32_t destPitch, int32_t row,
                                            int32_t firstColumn, int32_t count)
{
    const uint8_t* data = GetRowData(row);
    if (!destRow || !data || count <= 0 || firstColumn < 0 ||
        !SelectRowFunctions(m_colorBits, m_colorBits == 16))
        return 0;
    auto* out = static_cast<uint8_t*>(destRow);
    const RowFunctions functions = g_rowFunctions;
    auto visit = [&](int32_t x, const PixelAction& action)
    {
        int32_t at = x - firstColumn;
        uint16_t color = m_palette[action.index];
        if (action.kind == PIXEL_OPAQUE)
            functions.opaqueDoubled(out, destPitch, at, color);
        else if (action.kind == PIXEL_BLEND)
            functions.blendDoubled(out, destPitch, at, color, action.level);
        else if (action.kind == PIXEL_SHADE)
            functions.shadeDoubled(out, destPitch, at, action.level);
    };
    if (!m_bStreams)
    {
        int32_t end = std::min(firstColumn + count, m_width);
        for (int32_t x = firstColumn; x < end; ++x)
            visit(x, PixelAction{PIXEL_OPAQUE, data[x], kOpaqueLevel});
        return 1;
    }
    WalkRow(data, m_image.data() + m_imageSize, m_width, firstColumn, count, visit);
    return 1;
}

int32_t CPalettizedImageImpl::DrawStretched(platform::HDC, const CImageRect&, const CImageRect&)
{
    return 0;
}

// Rewrites the palette only; indices and streams do not depend on the depth. Going to 16 moves red
// and green up one bit and leaves the new low green bit 0: 0x7FFF becomes 0xFFDF. Going back drops
// that bit, so 15 to 16 to 15 keeps the colours, while 16 to 15 to 16 can lose green detail.
int32_t CPalettizedImageImpl::SetColorBits(int32_t bits)
{
    if (bits != 15 && bits != 16)
        return 0;
    if (bits != m_colorBits)
    {
        for (int32_t i = 0; i < m_paletteCount; ++i)
        {
            uint16_t v = m_palette[size_t(i)];
            m_palette[size_t(i)] =
                bits == 16 ? uint16_t((v >> 5) << 6 | (v & 0x1F)) : uint16_t(((v >> 6) << 5) | (v & 0x1F));
        }
        m_colorBits = bits;
    }
    // The header byte follows at once, while the palette bytes in m_image stay as they were;
    // BuildFile and Clone take m_palette instead.
    if (m_imageSize >= kPalettizedHeaderSize)
        m_image[kOffsetColorBits] = uint8_t(bits);
    return 1;
}

void CPalettizedImageImpl::SwapRedBlue()
{
    // Only the red position differs between the depths. Both 5-bit fields are cleared before each
    // value goes into the other's place, so green is kept and a second call restores the palette.
    int redShift = m_colorBits == 16 ? 11 : 10;
    for (int32_t i = 0; i < m_paletteCount; ++i)
    {
        uint16_t v = m_palette[size_t(i)];
        uint16_t red = (v >> redShift) & 31, blue = v & 31;
        m_palette[size_t(i)] = uint16_t((v & ~((31 << redShift) | 31)) | blue << redShift | red);
    }
}

void CPalettizedImageImpl::ApplyGamma(float gamma)
{
    // Raises the value, as a fraction of top, to the power gamma and drops the decimals: 16 of 31
    // with gamma 2 gives 8.26, stored as 8. Gamma above 1 darkens, below 1 brightens. Each call
    // starts from the current palette, so repeated calls compound.
    auto apply = [&](int v, int top)
    { return int(std::clamp(std::pow(double(v) / top, double(gamma)) * top, 0.0, double(top))); };
    for (int32_t i = 0; i < m_paletteCount; ++i)
    {
        uint16_t v = m_palette[size_t(i)];
        if (m_colorBits == 16)
            m_palette[size_t(i)] =
                uint16_t(apply((v >> 11) & 31, 31) << 11 | apply((v >> 5) & 63, 63) << 5 | apply(v & 31, 31));
        else
            m_palette[size_t(i)] =
                uint16_t(apply((v >> 10) & 31, 31) << 10 | apply((v >> 5) & 31, 31) << 5 | apply(v & 31, 31));
    }
}

// Takes effect at the next Quantise, where 0 or less selects the default limits.
void CPalettizedImageImpl::SetPaletteLimit(int32_t limit)
{
    m_paletteLimit = limit;
}

const uint16_t* CPalettizedImageImpl::GetPalette(int32_t* count)
{
    if (count)
        *count = m_paletteCount;
    return m_palette.data();
}

uint16_t CPalettizedImageImpl::GetPaletteEntry(int32_t index) const
{
    return index >= 0 && index < 256 ? m_palette[size_t(index)] : 0;
}

// Expects a stream image, which GetPixel and GetBounds check first; plain index bytes would be
// read as operations. Both vectors are sized to the width and zeroed before the row is looked up,
// so after a false return they describe a fully transparent row, and GetBounds relies on that.
bool CPalettizedImageImpl::DecodeRow16(int32_t row, std::vector<uint16_t>& colors,
                                       std::vector<uint8_t>& opaque) const
{
    colors.assign(size_t(std::max(m_width, 0)), 0);
    opaque.assign(size_t(std::max(m_width, 0)), 0);
    const uint8_t* data = GetRowData(row);
    if (!data)
        return false;
    WalkRow(data, m_image.data() + m_imageSize, m_width, 0, m_width,
            [&](int32_t x, const PixelAction& action)
            {
                if (action.kind == PIXEL_SKIP)
                    return;
                // Blends and shades count as opaque whatever their level; a blend yields its
                // unmixed palette colour and a shade yields 0.
                opaque[size_t(x)] = 1;
                colors[size_t(x)] = action.kind == PIXEL_SHADE ? 0 : m_palette[action.index];
            });
    return true;
}

int32_t CPalettizedImageImpl::GetPixel(int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return -1;
    if (!m_bStreams)
        return 768;
    std::vector<uint16_t> colors;
    std::vector<uint8_t> opaque;
    if (!DecodeRow16(y, colors, opaque) || !opaque[size_t(x)])
        return -1;
    return colors[size_t(x)];
}

// Corners are inclusive, so a single visible pixel at (3, 5) gives 3, 5, 3, 5. A plain image is
// opaque throughout and needs no scan. A stream image with no visible pixel gives four zeros.
void CPalettizedImageImpl::GetBounds(CImageRect& bounds)
{
    if (!m_bStreams)
    {
        bounds = CImageRect{0, 0, m_width - 1, m_height - 1};
        return;
    }
    bool bAny = false;
    CImageRect box{0, 0, 0, 0};
    std::vector<uint16_t> colors;
    std::vector<uint8_t> opaque;
    for (int32_t y = 0; y < m_height; ++y)
    {
        DecodeRow16(y, colors, opaque);
        for (int32_t x = 0; x < m_width; ++x)
        {
            if (!opaque[size_t(x)])
                continue;
            if (!bAny)
                box = CImageRect{x, y, x, y};
            box.x0 = std::min(box.x0, x);
            box.x1 = std::max(box.x1, x);
            box.y0 = std::min(box.y0, y);
            box.y1 = std::max(box.y1, y);
            bAny = true;
        }
    }
    bounds = box;
}

// Finds the operation that covers column x by adding up counts, without decoding pixels; op gets
// its first byte and offset the distance into it. After a skip of 10 and a literal of 4, x = 12
// gives the literal and offset 2. In a plain image op is the index byte itself. Either output may
// be null, and both stay untouched on false.
bool CPalettizedImageImpl::FindPixel(int32_t x, int32_t y, const uint8_t** op, int32_t* offset)
{
    const uint8_t* data = GetRowData(y);
    if (!data || x < 0 || x >= m_width)
        return false;
    if (!m_bStreams)
    {
        if (op)
            *op = data + x;
        if (offset)
            *offset = 0;
        return true;
    }
    const uint8_t* end = m_image.data() + m_imageSize;
    const uint8_t* p = data;
    int64_t at = 0;
    while (p < end && *p != QZ_OP_END)
    {
        const uint8_t* start = p;
        uint8_t code = *p++;
        // bytes is the data after the count and must agree with what WalkRow consumes for the same
        // code, or the walk loses its place.
        int64_t n = 0, bytes = 0;
        if (code & 0x80)
        {
            n = code & 0x3F;
            bytes = (code & 0xC0) == QZ_OP_LITERAL ? n : 1;
        }
        else
        {
            if (end - p < 2)
                return false;
            n = GetU16(p);
            p += 2;
            switch (code)
            {
            case QZ_OP_SKIP:
                bytes = 0;
                break;
            case QZ_OP_BLEND:
                bytes = 2 * n;
                break;
            case QZ_OP_OPAQUE:
            case QZ_OP_SHADE:
                bytes = n;
                break;
            case QZ_OP_SHADE_RUN:
            case QZ_OP_ALTERNATE:
                bytes = 1;
                break;
            default:
                return false;
            }
        }
        if (x < at + n)
        {
            if (op)
                *op = start;
            if (offset)
                *offset = int32_t(x - at);
            return true;
        }
        at += n;
        if (end - p < bytes)
            return false;
        p += bytes;
    }
    return false;
}

// Attach runs on the copied bytes so that m_pixels of the copy points into its own buffer. It also
// reloads the stored palette, so the edited m_palette and m_colorBits have to be copied after it.
// m_sourceData is not passed on, and IMAGE_OWNS_DATA is cleared.
CImage CPalettizedImageImpl::Clone()
{
    auto* copy = new CPalettizedImageImpl;
    copy->m_flags = uint16_t(m_flags & ~IMAGE_OWNS_DATA);
    copy->m_paletteLimit = m_paletteLimit;
    copy->m_image = m_image;
    copy->m_imageSize = m_imageSize;
    if (copy->m_imageSize)
        copy->Attach();
    copy->m_palette = m_palette;
    copy->m_colorBits = m_colorBits;
    return CImage(copy);
}

// ---- quantising ----

int32_t CPalettizedImageImpl::ReceiveGeneric(CImageImpl& source, const CImageRect*, const CImageRect*)
{
    // The rectangles are ignored: the whole source is converted at its own size.
    return Quantise(source, (m_flags & IMAGE_DITHER) != 0);
}

int32_t CPalettizedImageImpl::ReceiveGenericDithered(CImageImpl& source, const CImageRect*, const CImageRect*)
{
    return Quantise(source, true);
}

namespace
{
// Lowers the priority while it lives and always puts it back.
class IdlePriority
{
public:
    IdlePriority() { platform::SetPriorityClass(platform::IDLE_PRIORITY_CLASS); }
    ~IdlePriority() { platform::SetPriorityClass(platform::NORMAL_PRIORITY_CLASS); }
};
} // namespace

// Replaces this image with a palettized copy of a 24-bit source and returns 1, or returns 0 with
// the members unchanged. It counts the colours, reduces them to a palette, maps each pixel to an
// index and level, then lays out header, palette and body. The result has this image's own
// m_colorBits, so SetColorBits, SetPaletteLimit and the flags must be set before.
int32_t CPalettizedImageImpl::Quantise(CImageImpl& source, bool bDither)
{
    if ((source.m_flags & IMAGE_PALETTIZED) || source.m_colorBits != 24 || !(source.m_flags & IMAGE_VALID))
        return 0;
    auto& from = static_cast<QZGenericDibImpl&>(source);
    if (from.m_width > 0xFFFF || from.m_height > 0xFFFF)
        return 0;
    IdlePriority idle;
    const bool b565 = m_colorBits == 16;
    const int32_t width = from.m_width, height = from.m_height;
    const bool bAlpha = (from.m_flags & IMAGE_HAS_ALPHA) && !from.m_alpha.empty();
    const bool bKey = from.m_keyEnabled && (from.m_colorKey >> 24) == 0;
    auto alphaAt = [&](int32_t x, int32_t y) { return from.m_alpha[size_t(y) * size_t(width) + size_t(x)]; };
    // The key is compared at 8 bits per channel, before the colour is cut to the palette's depth,
    // so near shades do not turn transparent.
    auto isKey = [&](const uint8_t* p)
    { return bKey && (uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]) == (from.m_colorKey & 0xFFFFFF); };

    // 1. Histogram at the image's bits.
    std::unordered_map<uint32_t, uint64_t> histogram;
    // Colours in the order first seen. An unordered_map has no defined order and ReduceColors
    // breaks ties by index, so this list makes the palette repeatable.
    std::vector<uint32_t> order;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            if (bAlpha && alphaAt(x, y) == 0)
                continue;
            const uint8_t* p = from.PixelAt(x, y);
            if (isKey(p))
                continue;
            uint32_t key = ColorKey(p[2], p[1], p[0], b565);
            auto [it, bNew] = histogram.try_emplace(key, 0);
            if (bNew)
                order.push_back(key);
            ++it->second;
        }

    // 2. Reduce to the limit, then add the fixed colours.
    std::vector<uint32_t> fixed = FixedColors(m_flags);
    // The defaults leave room for the fixed colours: 240 + 16 = 256 and 15 + 240 = 255 entries. An
    // explicit palette limit replaces them and does not include the fixed colours, but is still
    // cut to the room they leave.
    size_t limit = 255;
    if (m_paletteLimit > 0)
        limit = size_t(std::min(m_paletteLimit, 256));
    else if (m_flags & IMAGE_SYSTEM_COLORS_16)
        limit = 240;
    else if (m_flags & IMAGE_SYSTEM_COLORS_240)
        limit = 15;
    limit = std::min<size_t>(limit, 256 - fixed.size());
    std::vector<uint64_t> counts;
    for (uint32_t key : order)
        counts.push_back(histogram[key]);
    std::vector<uint32_t> palette = ReduceColors(order, counts, std::max<size_t>(limit, 1), b565);
    for (uint32_t rgb : fixed)
        palette.push_back(ColorKey(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), b565));
    if (palette.empty())
        palette.push_back(0);
    std::vector<Channels> paletteChannels;
    std::unordered_map<uint32_t, uint8_t> exact;
    for (size_t i = 0; i < palette.size(); ++i)
    {
        paletteChannels.push_back(KeyChannels(palette[i], b565));
        // When a fixed colour repeats a computed one, the first index is kept.
        exact.try_emplace(palette[i], uint8_t(i));
    }
    // Exact colours are found at once; others take the nearest entry, the lower index on a tie.
    // The answer is stored, so each key is searched for only once.
    auto match = [&](uint32_t key)
    {
        auto it = exact.find(key);
        if (it != exact.end())
            return it->second;
        Channels c = KeyChannels(key, b565);
        size_t best = 0;
        int64_t bestDistance = INT64_MAX;
        for (size_t i = 0; i < paletteChannels.size(); ++i)
        {
            int64_t d = Distance(c, paletteChannels[i]);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = i;
            }
        }
        exact.emplace(key, uint8_t(best));
        return uint8_t(best);
    };

    // 3. Indices and levels.
    std::vector<uint8_t> indices(size_t(width) * size_t(height), 0);
    std::vector<uint8_t> levels(indices.size(), uint8_t(kOpaqueLevel));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            size_t at = size_t(y) * size_t(width) + size_t(x);
            const uint8_t* p = from.PixelAt(x, y);
            // Alpha below 8 would shift down to level 0, so it is made transparent here together
            // with key pixels. From 8 up, alpha >> 3 gives 1 to 31: 128 becomes 16, and 248 to 255
            // count as opaque.
            if (isKey(p) || (bAlpha && alphaAt(x, y) < 8))
            {
                indices[at] = 0;
                levels[at] = 0;
                continue;
            }
            if (bAlpha)
                levels[at] = uint8_t(alphaAt(x, y) >> 3);
            uint8_t r = p[2], g = p[1], b = p[0];
            // On every other pixel, in a checkerboard, a channel with bit 2 set is raised by 4,
            // enough to reach the next 5-bit step: 20 becomes 24, so the key holds 3 here and 2 on
            // the neighbours, which together look like the value between.
            if (bDither && (x + y) % 2 == 0)
            {
                r = uint8_t(std::min(r + (r & 4), 255));
                g = uint8_t(std::min(g + (g & 4), 255));
                b = uint8_t(std::min(b + (b & 4), 255));
            }
            indices[at] = match(ColorKey(r, g, b, b565));
        }

    // 4. Plain indices or operation streams.
    bool bStreams = bAlpha || bKey;
    // Plain indices cannot express transparency, so alpha or a key forces streams. Otherwise an
    // undithered image is tested for runs: starts counts the places where four equal pixels begin,
    // and streams are chosen when these pass a quarter of all pixels, so a 100 x 100 image needs
    // more than 2500.
    if (!bStreams && !bDither)
    {
        uint64_t starts = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x + 3 < width; ++x)
            {
                const uint8_t* p = &indices[size_t(y) * size_t(width) + size_t(x)];
                if (p[0] == p[1] && p[0] == p[2] && p[0] == p[3])
                    ++starts;
            }
        bStreams = starts * 4 > uint64_t(width) * uint64_t(height);
    }
    std::vector<uint16_t> entries(256, 0);
    for (size_t i = 0; i < palette.size(); ++i)
        entries[i] = uint16_t(palette[i]);
    uint32_t count = uint32_t(palette.size());
    uint32_t bodyOffset = kPalettizedHeaderSize + 2 * count;
    std::vector<uint8_t> image(bodyOffset, 0);
    if (bStreams)
    {
        image.resize(bodyOffset + 4 * size_t(height), 0);
        std::vector<uint8_t> row;
        for (int32_t y = 0; y < height; ++y)
        {
            // Offsets count from the start of the image, as GetRowData expects, and are noted
            // before the row is appended. The address is taken afresh each time because insert may
            // move the buffer.
            PutU32(&image[bodyOffset + 4 * size_t(y)], uint32_t(image.size()));
            row.clear();
            size_t at = size_t(y) * size_t(width);
            EncodePalettizedRow(&indices[at], &levels[at], width, entries.data(), row);
            image.insert(image.end(), row.begin(), row.end());
        }
    }
    else
        image.insert(image.end(), indices.begin(), indices.end());
    // Checked before a member changes, so the old image survives a result that SetData would
    // refuse to load.
    if (image.size() > kMaxImageBytes)
        return 0;
    image[0] = 'Q';
    image[1] = 'Z';
    PutU32(&image[kOffsetTotalSize], uint32_t(image.size()));
    PutU16(&image[kOffsetWidth], uint32_t(width));
    PutU16(&image[kOffsetHeight], uint32_t(height));
    image[kOffsetStreams] = bStreams ? 1 : 0;
    PutU16(&image[kOffsetPaletteCount], count);
    image[kOffsetColorBits] = uint8_t(m_colorBits);
    for (uint32_t i = 0; i < count; ++i)
        PutU16(&image[kPalettizedHeaderSize + 2 * i], entries[i]);
    m_imageSize = uint32_t(image.size());
    image.resize(image.size() + kPalettizedDecodeSlack, 0);
    m_image = std::move(image);
    // Attach has to come before GetBounds, which decodes the new rows; only then can the bounds go
    // into the header.
    Attach();
    CImageRect bounds;
    GetBounds(bounds);
    PutU32(&m_image[kOffsetBounds], uint32_t(bounds.x0));
    PutU32(&m_image[kOffsetBounds + 4], uint32_t(bounds.y0));
    PutU32(&m_image[kOffsetBounds + 8], uint32_t(bounds.x1));
    PutU32(&m_image[kOffsetBounds + 12], uint32_t(bounds.y1));
    return 1;
}

// ---- saving ----

std::vector<uint8_t> CPalettizedImageImpl::BuildFile()
{
    // Works on a copy without the slack, brought up to date from m_palette, m_colorBits and fresh
    // bounds. The result is empty when no image is loaded.
    if (m_imageSize < kPalettizedHeaderSize)
        return {};
    std::vector<uint8_t> image(m_image.begin(), m_image.begin() + m_imageSize);
    image[kOffsetColorBits] = uint8_t(m_colorBits);
    image[kOffsetCompressed] = 0;
    for (int32_t i = 0; i < m_paletteCount; ++i)
        PutU16(&image[kPalettizedHeaderSize + 2 * size_t(i)], m_palette[size_t(i)]);
    CImageRect bounds;
    GetBounds(bounds);
    PutU32(&image[kOffsetBounds], uint32_t(bounds.x0));
    PutU32(&image[kOffsetBounds + 4], uint32_t(bounds.y0));
    PutU32(&image[kOffsetBounds + 8], uint32_t(bounds.x1));
    PutU32(&image[kOffsetBounds + 12], uint32_t(bounds.y1));
    if (!(m_flags & IMAGE_COMPRESS))
        return image;
    // Only the body is coded; header and palette stay plain, followed by a 4-byte bit count and
    // the coded bytes. The total size field keeps the unpacked size, which SetData needs for its
    // buffer.
    uint32_t bitCount = 0;
    std::vector<uint8_t> coded =
        EncodePalettizedBody(image.data() + m_bodyOffset, uint32_t(image.size()) - m_bodyOffset, bitCount);
    image.resize(m_bodyOffset);
    image[kOffsetCompressed] = 1;
    uint8_t count[4];
    PutU32(count, bitCount);
    image.insert(image.end(), count, count + 4);
    image.insert(image.end(), coded.begin(), coded.end());
    return image;
}

bool CPalettizedImageImpl::SaveFile(const char* path)
{
    if (!path)
        return false;
    std::vector<uint8_t> file = BuildFile();
    if (file.empty())
        return false;
    if (!FileWrite(path, file.data(), uint32_t(file.size())))
    {
        platform::MessageBox("Failed To Write File", path);
        return false;
    }
    return true;
}

// Call it with null to learn the size, then with a buffer of at least that many bytes. Both calls
// build the whole file; 0 means there is no image.
uint32_t CPalettizedImageImpl::SaveToMemory(uint8_t* buffer)
{
    std::vector<uint8_t> file = BuildFile();
    if (buffer && !file.empty())
        std::memcpy(buffer, file.data(), file.size());
    return uint32_t(file.size());
}

// ---- palette and row files ----

int32_t CPalettizedImageImpl::ReplaceColor(uint32_t color, uint8_t newIndex)
{
    // Plain images only: in a stream the same byte values also occur as codes and counts. The
    // colour, 0xRRGGBB, is cut to the palette's depth before the comparison, and the first
    // matching entry is used. The indices change, not the palette, and the result is the number of
    // pixels rewritten.
    if (m_bStreams || !m_pixels)
        return 0;
    uint16_t wanted =
        uint16_t(ColorKey(uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), m_colorBits == 16));
    int32_t index = -1;
    for (int32_t i = 0; i < m_paletteCount; ++i)
        if (m_palette[size_t(i)] == wanted)
        {
            index = i;
            break;
        }
    if (index < 0)
        return 0;
    int32_t changed = 0;
    uint8_t* p = m_image.data() + m_bodyOffset;
    for (size_t i = 0; i < size_t(m_width) * size_t(m_height); ++i)
        if (p[i] == uint8_t(index))
        {
            p[i] = newIndex;
            ++changed;
        }
    return changed;
}

// Switches the image itself to 15 bits first, even when out is null, and leaves it there, so a
// 16-bit draw afterwards needs SetColorBits(16) again. out needs 3 bytes per palette entry, in the
// order red, green, blue.
void CPalettizedImageImpl::GetPaletteRGB(uint8_t* out)
{
    SetColorBits(15);
    if (!out)
        return;
    for (int32_t i = 0; i < m_paletteCount; ++i)
    {
        uint16_t v = m_palette[size_t(i)];
        uint32_t channel[3] = {uint32_t(v >> 10) & 31, uint32_t(v >> 5) & 31, uint32_t(v) & 31};
        // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 255
        // and 16 becomes 132.
        for (int c = 0; c < 3; ++c)
            out[3 * i + c] = uint8_t(channel[c] << 3 | channel[c] >> 2);
    }
}

bool CPalettizedImageImpl::WritePaletteFile(const char* path)
{
    if (!path)
        return false;
    // The file always has 256 entries of 3 bytes; those beyond the palette count stay black.
    uint8_t rgb[768] = {};
    GetPaletteRGB(rgb);
    return FileWrite(path, rgb, sizeof(rgb));
}

namespace
{
// Rounds each row up to whole blocks of 512 bytes, at least one: a width of 300 gives 512 and 600
// gives 1024. Both callers refuse stream images first, because the copy takes m_width bytes from
// each row and a stream need not have that many.
std::vector<uint8_t> PaddedRows(const CPalettizedImageImpl& image, int32_t first, int32_t count)
{
    std::vector<uint8_t> out;
    size_t rowBytes = std::max<size_t>(kRowFileBytes, (size_t(image.m_width) + kRowFileBytes - 1) /
                                                          kRowFileBytes * kRowFileBytes);
    for (int32_t y = first; y < first + count && y < image.m_height; ++y)
    {
        const uint8_t* row = image.GetRowData(y);
        size_t at = out.size();
        out.resize(at + rowBytes, 0);
        if (row)
            std::memcpy(&out[at], row, size_t(image.m_width));
    }
    return out;
}
} // namespace

int32_t CPalettizedImageImpl::WriteRows(const char* path)
{
    if (!path || m_bStreams || !m_pixels)
        return 0;
    std::vector<uint8_t> rows = PaddedRows(*this, 0, m_height);
    return FileWrite(path, rows.data(), uint32_t(rows.size())) ? 1 : 0;
}

// Writes 128 rows per file and returns the number of files. The first character of the path is
// replaced by the file's number, so it has to be a placeholder: a height of 300 with the path xmap
// gives 0map, 1map and 2map, the last with 44 rows. A failed write returns 0 and leaves the
// earlier files in place.
int32_t CPalettizedImageImpl::WriteRowsChunked(const char* path)
{
    if (!path || !path[0] || m_bStreams || !m_pixels)
        return 0;
    int32_t files = 0;
    for (int32_t first = 0; first < m_height; first += kRowsPerChunk, ++files)
    {
        std::string name = path;
        name[0] = char('0' + files);
        std::vector<uint8_t> rows = PaddedRows(*this, first, kRowsPerChunk);
        if (!FileWrite(name.c_str(), rows.data(), uint32_t(rows.size())))
            return 0;
    }
    return files;
}
