/*
 * Converts, reorders and resizes blocks of uncompressed pixels in memory the caller owns, keeping
 * no state between calls. ConvertPixels picks the route: reordering for 32-bit pairs of equal row
 * length, table lookup for indexed pixels, direct packing for common 16-bit targets, and the
 * general route through a CColor per pixel for whatever matched nothing else. Channel values are
 * assembled and stored byte by byte, so rows need no alignment. Resizing stands apart and copies
 * whole pixels without looking at their channels.
 */
#include "image/PixelFormat.h"

#include "core/Color.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{

// The 16-bit fast paths recognise a layout by its depth and green mask alone; the packers then
// take the bytes in the order blue, green, red, alpha.
constexpr uint32_t GREEN_MASK_8 = 0xff00;
constexpr uint32_t GREEN_MASK_555 = 0x3e0;
constexpr uint32_t GREEN_MASK_565 = 0x7e0;
constexpr uint32_t GREEN_MASK_4444 = 0xf0;

uint16_t Pack555(uint32_t blue, uint32_t green, uint32_t red)
{
    // The low bits are cut off, not rounded: blue 255, green 128, red 64 give 31 | 16 << 5 | 8 <<
    // 10 = 0x221F, with bit 15 left 0.
    return uint16_t(blue >> 3 | (green >> 3) << 5 | (red >> 3) << 10);
}

uint16_t Pack565(uint32_t blue, uint32_t green, uint32_t red)
{
    // Green keeps six bits here, which moves red up to bit 11: blue 255, green 128, red 64 give
    // 0x441F.
    return uint16_t(blue >> 3 | (green >> 2) << 5 | (red >> 3) << 11);
}

uint16_t Pack4444(uint32_t blue, uint32_t green, uint32_t red, uint32_t alpha)
{
    return uint16_t(blue >> 4 | (green >> 4) << 4 | (red >> 4) << 8 | (alpha >> 4) << 12);
}

void Write16(uint8_t* at, uint16_t value)
{
    // Storing the low byte first keeps the output little-endian on every host and works at odd
    // addresses.
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// Rows of 16-bit output packed from 3- or 4-byte blue, green, red (, alpha) input.
template <uint32_t SourceBytes, typename Pack>
void PackRows16(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t rows,
                uint32_t sourceRowLength, uint32_t destinationRowLength, Pack pack)
{
    for (uint32_t row = 0; row < rows; ++row)
    {
        // Each row starts from its own offset, so padding after the pixels is skipped on both
        // sides; widening to size_t first keeps the product from wrapping at 32 bits where size_t
        // is wider.
        const uint8_t* in = source + size_t(row) * sourceRowLength;
        uint8_t* out = destination + size_t(row) * destinationRowLength;
        for (uint32_t x = 0; x < width; ++x, in += SourceBytes, out += 2)
            Write16(out, pack(in));
    }
}

int LowestBit(uint32_t mask)
{
    // A zero mask would make countr_zero return 32, which is not a valid shift for a 32-bit value,
    // so an absent channel gets position 0.
    return mask != 0 ? std::countr_zero(mask) : 0;
}

} // namespace

uint32_t ReadPixelValue(const uint8_t* at, uint32_t bytes)
{
    // The bytes 0x11, 0x22, 0x33 read as 0x332211. The cap of four keeps the shift below 32, and a
    // count of 0 gives 0.
    uint32_t value = 0;
    for (uint32_t i = 0; i < std::min(bytes, 4u); ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return value;
}

void WritePixelValue(uint8_t* at, uint32_t bytes, uint32_t value)
{
    // Bits of the value above the written bytes are dropped, and bytes past the fourth are left as
    // they were.
    for (uint32_t i = 0; i < std::min(bytes, 4u); ++i)
        at[i] = uint8_t(value >> (8 * i));
}

void ConvertPixelsGeneral(const void* source, void* destination, uint32_t width, uint32_t rows,
                          uint32_t sourceRowLength, uint32_t destinationRowLength, uint32_t sourceBits,
                          uint32_t sourceRedMask, uint32_t sourceGreenMask, uint32_t sourceBlueMask,
                          uint32_t sourceAlphaMask, uint32_t destinationBits, uint32_t destinationRedMask,
                          uint32_t destinationGreenMask, uint32_t destinationBlueMask,
                          uint32_t destinationAlphaMask)
{
    if (source == nullptr || destination == nullptr)
        return;
    const uint8_t* in0 = static_cast<const uint8_t*>(source);
    uint8_t* out0 = static_cast<uint8_t*>(destination);
    const uint32_t inBytes = sourceBits / 8;
    const uint32_t outBytes = destinationBits / 8;
    for (uint32_t row = 0; row < rows; ++row)
    {
        const uint8_t* in = in0 + size_t(row) * sourceRowLength;
        uint8_t* out = out0 + size_t(row) * destinationRowLength;
        for (uint32_t x = 0; x < width; ++x, in += inBytes, out += outBytes)
        {
            // Going through one 8-bit-per-channel colour lets any source masks pair with any
            // destination masks, at the cost of unpacking and repacking every pixel.
            CColor color;
            color.SetFromPixel(ReadPixelValue(in, inBytes), sourceRedMask, sourceGreenMask, sourceBlueMask,
                               sourceAlphaMask);
            WritePixelValue(out, outBytes,
                            color.ToPixel(destinationRedMask, destinationGreenMask, destinationBlueMask,
                                          destinationAlphaMask));
        }
    }
}

void ConvertPixels(const void* source, void* destination, uint32_t width, uint32_t rows,
                   uint32_t sourceRowLength, uint32_t destinationRowLength, uint32_t sourceBits,
                   uint32_t sourceRedMask, uint32_t sourceGreenMask, uint32_t sourceBlueMask,
                   uint32_t sourceAlphaMask, uint32_t destinationBits, uint32_t destinationRedMask,
                   uint32_t destinationGreenMask, uint32_t destinationBlueMask, uint32_t destinationAlphaMask,
                   const uint32_t* palette, uint32_t colorKeyIndex)
{
    if (source == nullptr || destination == nullptr)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);

    // Only a 32-bit block may be shuffled in place of converting: any other depth would be walked as
    // 32-bit pixels past the end of its rows.
    if (sourceRowLength == destinationRowLength && sourceBits == 32 && destinationBits == 32)
    {
        // SwizzlePixels32 counts its row length in pixels, hence the division by 4. It copies the
        // block as a whole, which is why both row lengths have to be equal to get here.
        SwizzlePixels32(source, destination, width, rows, sourceRowLength / 4, sourceRedMask, sourceGreenMask,
                        sourceBlueMask, sourceAlphaMask, destinationRedMask, destinationGreenMask,
                        destinationBlueMask, destinationAlphaMask);
        return;
    }

    if (sourceBits == 8 && destinationBits == 32 && palette != nullptr)
    {
        for (uint32_t row = 0; row < rows; ++row)
        {
            const uint8_t* indexes = in + size_t(row) * sourceRowLength;
            uint8_t* pixels = out + size_t(row) * destinationRowLength;
            for (uint32_t x = 0; x < width; ++x)
            {
                // The palette word is stored unchanged, without regard to the destination masks.
                // Indexes end at 255, so a larger colorKeyIndex matches nothing and turns the key
                // off.
                const uint32_t color = indexes[x] == colorKeyIndex ? 0 : palette[indexes[x]];
                WritePixelValue(pixels + size_t(x) * 4, 4, color);
            }
        }
        return;
    }

    if (sourceBits == 24 && destinationBits == 16 && sourceGreenMask == GREEN_MASK_8)
    {
        if (destinationGreenMask == GREEN_MASK_555)
        {
            PackRows16<3>(in, out, width, rows, sourceRowLength, destinationRowLength,
                          [](const uint8_t* p) { return Pack555(p[0], p[1], p[2]); });
            return;
        }
        if (destinationGreenMask == GREEN_MASK_565)
        {
            PackRows16<3>(in, out, width, rows, sourceRowLength, destinationRowLength,
                          [](const uint8_t* p) { return Pack565(p[0], p[1], p[2]); });
            return;
        }
    }

    // The input steps four bytes a pixel, but only the 4:4:4:4 target reads the fourth as alpha;
    // the other two drop it.
    if (sourceBits == 32 && destinationBits == 16 && sourceGreenMask == GREEN_MASK_8)
    {
        if (destinationGreenMask == GREEN_MASK_555)
        {
            PackRows16<4>(in, out, width, rows, sourceRowLength, destinationRowLength,
                          [](const uint8_t* p) { return Pack555(p[0], p[1], p[2]); });
            return;
        }
        if (destinationGreenMask == GREEN_MASK_565)
        {
            PackRows16<4>(in, out, width, rows, sourceRowLength, destinationRowLength,
                          [](const uint8_t* p) { return Pack565(p[0], p[1], p[2]); });
            return;
        }
        if (destinationGreenMask == GREEN_MASK_4444)
        {
            PackRows16<4>(in, out, width, rows, sourceRowLength, destinationRowLength,
                          [](const uint8_t* p) { return Pack4444(p[0], p[1], p[2], p[3]); });
            return;
        }
    }

    ConvertPixelsGeneral(source, destination, width, rows, sourceRowLength, destinationRowLength, sourceBits,
                         sourceRedMask, sourceGreenMask, sourceBlueMask, sourceAlphaMask, destinationBits,
                         destinationRedMask, destinationGreenMask, destinationBlueMask, destinationAlphaMask);
}

void SwizzlePixels32(const void* source, void* destination, uint32_t width, uint32_t rows, uint32_t rowLength,
                     uint32_t sourceRedMask, uint32_t sourceGreenMask, uint32_t sourceBlueMask,
                     uint32_t sourceAlphaMask, uint32_t destinationRedMask, uint32_t destinationGreenMask,
                     uint32_t destinationBlueMask, uint32_t destinationAlphaMask)
{
    if (source == nullptr || destination == nullptr)
        return;
    uint8_t* out = static_cast<uint8_t*>(destination);
    // The copy takes full rows, so pixels past the given width arrive unconverted. memmove allows
    // the two blocks to overlap, and an in-place call needs no copy.
    if (source != destination)
        std::memmove(out, source, size_t(rows) * rowLength * 4);

    struct Move
    {
        int from;
        int to;
        bool present;
    };
    // From red 0x00FF0000 and blue 0x000000FF to the two exchanged, red moves from bit 16 to 0 and
    // blue from 0 to 16, so 0x80112233 becomes 0x80332211. A channel missing on either side
    // contributes nothing.
    const Move moves[3] = {
        {LowestBit(sourceRedMask), LowestBit(destinationRedMask),
         sourceRedMask != 0 && destinationRedMask != 0},
        {LowestBit(sourceGreenMask), LowestBit(destinationGreenMask),
         sourceGreenMask != 0 && destinationGreenMask != 0},
        {LowestBit(sourceBlueMask), LowestBit(destinationBlueMask),
         sourceBlueMask != 0 && destinationBlueMask != 0},
    };
    const int alphaFrom = LowestBit(sourceAlphaMask);
    const int alphaTo = LowestBit(destinationAlphaMask);

    // A pixel never reaches into the next row, whatever width the caller gives.
    const uint32_t columns = std::min(width, rowLength);
    for (uint32_t row = 0; row < rows; ++row)
    {
        uint8_t* pixels = out + size_t(row) * rowLength * 4;
        for (uint32_t x = 0; x < columns; ++x)
        {
            // The whole pixel is read before its result is stored, so the conversion can run in
            // place.
            const uint32_t pixel = ReadPixelValue(pixels + size_t(x) * 4, 4);
            uint32_t result = 0;
            for (const Move& move : moves)
            {
                if (move.present)
                    result |= ((pixel >> move.from) & 0xFF) << move.to;
            }
            const uint32_t alpha = sourceAlphaMask != 0 ? (pixel >> alphaFrom) & 0xFF : 0xFF;
            // A zero destination mask gives position 0, where alpha would land in the lowest
            // channel; the final mask removes it.
            result |= (alpha << alphaTo) & destinationAlphaMask;
            WritePixelValue(pixels + size_t(x) * 4, 4, result);
        }
    }
}

void ResamplePixels(const void* source, void* destination, uint32_t sourceWidth, uint32_t sourceHeight,
                    uint32_t sourceRowLength, uint32_t destinationWidth, uint32_t destinationHeight,
                    uint32_t destinationRowLength, uint32_t bits)
{
    // An empty source has no pixel to repeat, so the destination stays as it was. An empty
    // destination needs no test: its loops do not run, and the divisions by its size are not
    // reached.
    if (source == nullptr || destination == nullptr || sourceWidth == 0 || sourceHeight == 0)
        return;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* out = static_cast<uint8_t*>(destination);
    const size_t bytes = (bits + 7) / 8;
    for (uint32_t j = 0; j < destinationHeight; ++j)
    {
        // Multiplying before dividing keeps the result below sourceHeight: stretching 4 rows to 8,
        // row 5 reads 5 * 4 / 8 = 2. The 64-bit product cannot overflow.
        const uint64_t sy = uint64_t(j) * sourceHeight / destinationHeight;
        for (uint32_t i = 0; i < destinationWidth; ++i)
        {
            const uint64_t sx = uint64_t(i) * sourceWidth / destinationWidth;
            const uint64_t from = (sx + uint64_t(sourceRowLength) * sy) * bits / 8;
            const uint64_t to = (uint64_t(i) + uint64_t(destinationRowLength) * j) * bits / 8;
            std::memcpy(out + to, in + from, bytes);
        }
    }
}
