// The bounds a palettized image writes into its header when it is saved (offset 17: left, top,
// right, bottom, 32 bits each): the box of its opaque pixels for images of operation streams, the
// whole image otherwise; read back from the saved bytes, plain and compressed.
#include "ImageTestSupport.h"

#include "image/PalettizedImage.h"

#include <gtest/gtest.h>

#include <vector>

using namespace imagetest;

namespace
{

// The four fields are consecutive, so the box fills bytes 17 to 32.
constexpr size_t OFFSET_BOUNDS = 17;

// Stores the low byte first and drops bits above 16. It writes in place, so the buffer must
// already reach at + 2.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more never shifts
// into a signed int; four 0xFF bytes come back as -1.
int32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                   uint32_t(b[at + 3]) << 24);
}

// A "QZ" file image: with streams, one operation stream per row; without, one index byte per pixel.
std::vector<uint8_t> MakeFile(int32_t width, int32_t height, const std::vector<uint16_t>& palette,
                              bool streams, const std::vector<std::vector<uint8_t>>& rows)
{
    const size_t bodyOffset = kPalettizedHeaderSize + 2 * palette.size();
    // The zero fill leaves the bounds fields at 0, so a box found after saving cannot have been
    // copied from this input.
    std::vector<uint8_t> b(bodyOffset, 0);
    b[0] = 'Q';
    b[1] = 'Z';
    Put16(b, 6, uint32_t(width));
    Put16(b, 8, uint32_t(height));
    b[10] = streams ? 1 : 0;
    Put16(b, 11, uint32_t(palette.size()));
    b[13] = 15;
    for (size_t i = 0; i < palette.size(); ++i)
        Put16(b, kPalettizedHeaderSize + 2 * i, palette[i]);
    if (streams)
    {
        // The offset table is reserved before any stream is appended, so b.size() is each stream's
        // offset from the start of the file. With two palette entries and seven rows, the first
        // stream starts 4 + 28 = 32 bytes past the header.
        b.resize(bodyOffset + 4 * rows.size(), 0);
        for (size_t r = 0; r < rows.size(); ++r)
        {
            Put32(b, bodyOffset + 4 * r, uint32_t(b.size()));
            b.insert(b.end(), rows[r].begin(), rows[r].end());
        }
    }
    else
    {
        for (const std::vector<uint8_t>& row : rows)
            b.insert(b.end(), row.begin(), row.end());
    }
    // The total size is written last because the body has only now stopped growing.
    Put32(b, 2, uint32_t(b.size()));
    return b;
}

// The edges are inclusive: an image 5 wide and 3 tall ends at right 4 and bottom 2.
struct Bounds
{
    int32_t left, top, right, bottom;
};

// The first save call, with null, only yields the size; the second fills the buffer. The image
// must not change between the two. The caller picks the form by setting IMAGE_COMPRESS beforehand.
Bounds SavedBounds(CPalettizedImageImpl& impl)
{
    std::vector<uint8_t> saved(impl.SaveToMemory(nullptr));
    impl.SaveToMemory(saved.data());
    EXPECT_GE(saved.size(), size_t(kPalettizedHeaderSize));
    // EXPECT_GE does not leave the function, so this return keeps Get32 from reading past a short
    // buffer. No test expects -1 edges, so the comparison fails as well.
    if (saved.size() < kPalettizedHeaderSize)
        return {-1, -1, -1, -1};
    return {Get32(saved, OFFSET_BOUNDS), Get32(saved, OFFSET_BOUNDS + 4), Get32(saved, OFFSET_BOUNDS + 8),
            Get32(saved, OFFSET_BOUNDS + 12)};
}

void ExpectBounds(const Bounds& b, const Bounds& expected, const char* what)
{
    EXPECT_EQ(b.left, expected.left) << what;
    EXPECT_EQ(b.top, expected.top) << what;
    EXPECT_EQ(b.right, expected.right) << what;
    EXPECT_EQ(b.bottom, expected.bottom) << what;
}

TEST(PalettizedBounds, SavedHeadersHoldTheBoxOfTheOpaquePixels)
{
    // Six wide, seven tall: rows 1 to 4 are opaque at x = 2 and 3, the rest clear.
    const std::vector<uint8_t> clear = {1, 6, 0, 0};
    // Skip 2, a run of 2 of entry 1, skip 2, end. The skip count takes two bytes, low byte first.
    const std::vector<uint8_t> middle = {1, 2, 0, 0x82, 1, 1, 2, 0, 0};
    const std::vector<uint8_t> file =
        MakeFile(6, 7, {0, 0x7C00}, true, {clear, middle, middle, middle, middle, clear, clear});
    CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
    ASSERT_FALSE(image.IsEmpty());
    auto* impl = static_cast<CPalettizedImageImpl*>(image.GetImpl());
    // These checks pin the decoded pixels first, so a wrong box cannot be blamed on a misread
    // stream. -1 means transparent.
    ASSERT_EQ(impl->GetPixel(2, 1), 0x7C00);
    ASSERT_EQ(impl->GetPixel(3, 4), 0x7C00);
    ASSERT_EQ(impl->GetPixel(3, 5), -1);
    ExpectBounds(SavedBounds(*impl), {2, 1, 3, 4}, "plain");
    impl->m_flags |= IMAGE_COMPRESS;
    ExpectBounds(SavedBounds(*impl), {2, 1, 3, 4}, "compressed");
}

TEST(PalettizedBounds, AnImageWithoutStreamsIsBoundedByItsSize)
{
    // Index 0 is an ordinary colour here, not a clear pixel, so the zeros at the left edge do not
    // shrink the box.
    const std::vector<uint8_t> row = {0, 1, 0, 1, 1};
    const std::vector<uint8_t> file = MakeFile(5, 3, {0x001F, 0x03E0}, false, {row, row, row});
    CImage image = LoadImageFromMemory(file.data(), uint32_t(file.size()));
    ASSERT_FALSE(image.IsEmpty());
    auto* impl = static_cast<CPalettizedImageImpl*>(image.GetImpl());
    ExpectBounds(SavedBounds(*impl), {0, 0, 4, 2}, "plain");
    impl->m_flags |= IMAGE_COMPRESS;
    ExpectBounds(SavedBounds(*impl), {0, 0, 4, 2}, "compressed");
}

TEST(PalettizedBounds, AConvertedImageWritesItsBoxAtOnceAndOnSave)
{
    // A 24-bit picture with alpha: opaque only in columns 3 to 9 of rows 2 to 5.
    CImage source = MakeImage24(12, 8,
                                [](int32_t x, int32_t y) {
                                    return RGB{uint8_t(x * 20), uint8_t(y * 30), 90};
                                });
    // One alpha byte per pixel, row after row, 12 to a row.
    Generic(source)->m_alpha.assign(12 * 8, 0);
    for (int32_t y = 2; y <= 5; ++y)
        for (int32_t x = 3; x <= 9; ++x)
            Generic(source)->m_alpha[size_t(y) * 12 + size_t(x)] = 255;
    source.GetImpl()->m_flags |= IMAGE_HAS_ALPHA;
    CImage image = CreatePalettizedImage();
    ASSERT_EQ(source.GetImpl()->BltToAll(image), 1);
    auto* impl = static_cast<CPalettizedImageImpl*>(image.GetImpl());
    // The conversion may change the colour, so only its sign is tested: opaque pixels give 0 or
    // more.
    ASSERT_GE(impl->GetPixel(3, 2), 0);
    ASSERT_EQ(impl->GetPixel(2, 2), -1);
    // The image's own bytes are read before any save, which shows that the conversion itself fills
    // in the box.
    const std::vector<uint8_t>& held = impl->GetFileImage();
    ASSERT_GE(held.size(), size_t(kPalettizedHeaderSize));
    ExpectBounds({Get32(held, OFFSET_BOUNDS), Get32(held, OFFSET_BOUNDS + 4), Get32(held, OFFSET_BOUNDS + 8),
                  Get32(held, OFFSET_BOUNDS + 12)},
                 {3, 2, 9, 5}, "held");
    ExpectBounds(SavedBounds(*impl), {3, 2, 9, 5}, "saved");
}

} // namespace
