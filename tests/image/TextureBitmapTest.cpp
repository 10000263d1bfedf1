/*
 * Exercises CTextureBitmap from creation to destruction: building from pixels or ready levels,
 * sampling, format, DXT3 and palette conversion, rectangle copies and the link to a hardware
 * texture. Most tests build a bitmap with MakeARGB from a colour function, run one operation and
 * compare pixels, sizes, flags and level offsets with numbers worked out beforehand. DXT3
 * conversion goes through a process-wide converter, which ScopedConverter replaces for the length
 * of a scope. Many cases feed empty, oversized or inconsistent geometry and expect opaque white,
 * null or an unchanged bitmap. Several buffers are sized exactly, so that a memory checker can
 * notice a read past the end.
 */
#include "image/TextureBitmap.h"

#include "core/Color.h"
#include "image/ColorQuantizer.h"
#include "image/PixelFormat.h"
#include "platform/d3dx/TextureCompression.h"
#include "render/QZDTexture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

// Short names for the standard ARGB masks, passed in this order wherever a test creates a 32-bit
// bitmap.
constexpr uint32_t R = ARGB_RED_MASK;
constexpr uint32_t G = ARGB_GREEN_MASK;
constexpr uint32_t B = ARGB_BLUE_MASK;
constexpr uint32_t A = ARGB_ALPHA_MASK;

// A fully opaque colour that depends on both coordinates. The factors 13 and 29 are odd, so red
// differs between any two columns, and green between any two rows, less than 256 apart. At (3, 5)
// red is 39, green 145 and blue 56, which gives 0xFF279138.
uint32_t TestColor(uint32_t x, uint32_t y)
{
    return 0xFF000000u | (x * 13 % 256) << 16 | (y * 29 % 256) << 8 | ((x + y) * 7 % 256);
}

// A standard 32-bit ARGB bitmap of pixels from the function, copied from a caller buffer.
template <typename Fn>
std::unique_ptr<CTextureBitmap> MakeARGB(uint32_t width, uint32_t height, uint32_t creationFlags, Fn color)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = color(x, y);
    auto bitmap = std::make_unique<CTextureBitmap>();
    // The final true asks for a copy, which the bitmap needs because the vector is gone when this
    // function returns.
    bitmap->InitFromPixels(pixels.data(), 4, width, height, R, G, B, A, creationFlags, true);
    return bitmap;
}

// Reads the raw stored value without bounds checks. The level must exist, have pixel data and use
// four bytes per pixel in rows without padding.
uint32_t PixelAt(const CTextureBitmap& bitmap, uint32_t level, uint32_t x, uint32_t y)
{
    return ReadPixelValue(bitmap.GetMipData(level) + (size_t(y) * bitmap.GetMipWidth(level) + x) * 4, 4);
}

// The texture a renderer would hang on a bitmap: answers one colour and counts releases.
class StubTexture : public QZDTexture
{
public:
    explicit StubTexture(uint32_t color) : m_color(color) {}
    void GetTexelColor(uint32_t& color, float u, float v, int mipLevel) override
    {
        lastU = u;
        lastV = v;
        lastLevel = mipLevel;
        color = m_color;
    }
    // Counts and does not delete, so a test can keep the texture on the stack and still read the
    // count after the bitmap is gone.
    void Release() override { ++releases; }

    uint32_t m_color;
    int releases = 0;
    float lastU = -1, lastV = -1;
    int lastLevel = -1;
};

// Stands in for the rasterizer's pixel-data conversion: the D3DX block encoder, no device.
bool EncodeLikeTheRasterizer(CRasterizerInterface* rasterizer, const uint8_t* bits, uint32_t width,
                             uint32_t height, uint32_t pitch, uint32_t sourceFormat, uint32_t targetFormat,
                             std::vector<uint8_t>& out)
{
    // The null check is what makes FakeRasterizer useful: it fails if ConvertToDXT3 does not hand
    // the device on. Sides below 4 cannot fill one 4 x 4 block and are refused.
    if (rasterizer == nullptr || width < 4 || height < 4)
        return false;
    return platform::d3dx::CompressSurfaceFromMemory(bits, sourceFormat, pitch, width, height, targetFormat,
                                                     out);
}

// Refuses whatever it is given and leaves the output vector alone, to drive the error path of
// ConvertToDXT3.
bool FailingConverter(CRasterizerInterface*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                      std::vector<uint8_t>&)
{
    return false;
}

// Installs a converter for one test and puts the previous one back.
class ScopedConverter
{
public:
    // The member initializer runs before the body, so the old converter is read before it is
    // replaced. Scopes may follow one another or nest, as each puts back what it found.
    explicit ScopedConverter(PixelDataConverter converter) : m_previous(GetPixelDataConverter())
    {
        SetPixelDataConverter(converter);
    }
    ~ScopedConverter() { SetPixelDataConverter(m_previous); }

private:
    PixelDataConverter m_previous;
};

// Never dereferenced: the test converter only checks that a device was passed.
CRasterizerInterface* FakeRasterizer()
{
    // A static object gives an address that is not null and stays valid for the whole run.
    static int device;
    return reinterpret_cast<CRasterizerInterface*>(&device);
}

} // namespace

TEST(TextureBitmap, StartsEmpty)
{
    CTextureBitmap bitmap;
    EXPECT_EQ(bitmap.GetAssetType(), ASSET_TYPE_TEXTURE_BITMAP);
    EXPECT_EQ(bitmap.GetOwner(), nullptr);
    EXPECT_EQ(bitmap.GetHardwareTexture(), nullptr);
    EXPECT_EQ(bitmap.GetWidth(), 0u);
    EXPECT_EQ(bitmap.GetFlags(), 0u);
    EXPECT_EQ(bitmap.GetLevelCount(), 0u);
    EXPECT_EQ(bitmap.GetPixelData(), nullptr);
    // Without data a colour query answers opaque white and a pointer query null. Later tests rely
    // on the same answers for places outside the data.
    EXPECT_EQ(bitmap.GetPixelColor(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(bitmap.Sample(0.5f, 0.5f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(bitmap.GetMipData(0), nullptr);
}

TEST(TextureBitmap, ImportOfOddSizeBecomesSquarePowerOfTwoWithMipsInARGB)
{
    // 100 x 60 of 24 bits with the importers' flags.
    const uint32_t width = 100, height = 60;
    // Three bytes per pixel without an alpha mask, so the bitmap has to supply alpha FF itself.
    // TestColor already returns opaque colours, which lets the comparison below use it unchanged.
    std::vector<uint8_t> pixels(width * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            WritePixelValue(&pixels[(y * width + x) * 3], 3, TestColor(x, y) & 0xFFFFFF);
    CTextureBitmap bitmap;
    test::LogCapture log;
    bitmap.InitFromPixels(pixels.data(), 3, width, height, R, G, B, 0, CREATE_IMPORT, true);

    EXPECT_TRUE(log.Contains("CMaterial: Converting input into standard 32bit ARGB format.\n"));
    // The sides 100 and 60 round up to 128 and 64, and the square rule then takes the larger one
    // for both.
    EXPECT_EQ(bitmap.GetWidth(), 128u);
    EXPECT_EQ(bitmap.GetHeight(), 128u);
    EXPECT_EQ(bitmap.GetBitsPerPixel(), 32u);
    EXPECT_EQ(bitmap.GetAlphaMask(), A);
    EXPECT_EQ(bitmap.GetLog2Width(), 7);
    ASSERT_EQ(bitmap.GetLevelCount(), 8u);
    const uint32_t expectedFlags =
        BITMAP_SQUARE | BITMAP_POW2 | BITMAP_MIPMAPPED | BITMAP_HAS_COLOR | BITMAP_ARGB32 | BITMAP_MIPS_BUILT;
    EXPECT_EQ(bitmap.GetFlags(), expectedFlags);
    // The running sum checks that levels lie back to back. Level 1 starts at 128 x 128 x 4 = 65536
    // and level 2 at 65536 + 64 x 64 x 4 = 81920; after the last level the sum must equal the data
    // size.
    uint32_t offset = 0;
    for (uint32_t level = 0; level < 8; ++level)
    {
        EXPECT_EQ(bitmap.GetMipWidth(level), 128u >> level);
        EXPECT_EQ(bitmap.GetMipHeight(level), 128u >> level);
        EXPECT_EQ(bitmap.GetLevelOffsets()[level], offset);
        offset += (128u >> level) * (128u >> level) * 4;
    }
    EXPECT_EQ(bitmap.GetDataSize(), offset);
    EXPECT_EQ(bitmap.GetLevel0Size(), 128u * 128u * 4u);
    // Nearest-neighbour resampling: destination (i, j) comes from (i x 100 / 128, j x 60 / 128).
    for (uint32_t j : {0u, 1u, 63u, 64u, 127u})
        for (uint32_t i : {0u, 2u, 77u, 127u})
            EXPECT_EQ(bitmap.GetPixelColor(int32_t(i), int32_t(j)), TestColor(i * 100 / 128, j * 60 / 128))
                << i << ", " << j;
    // Level 7 is one pixel, filtered from the image above.
    EXPECT_NE(PixelAt(bitmap, 7, 0, 0), 0u);
}

TEST(TextureBitmap, TinyImportIsEnlargedToEight)
{
    // 4 x 4 grows to 8 x 8, whose sides 8, 4, 2 and 1 make four levels. Pixel (7, 7) comes from 7
    // x 4 / 8 = 3 in both directions.
    auto bitmap = MakeARGB(4, 4, CREATE_IMPORT, TestColor);
    EXPECT_EQ(bitmap->GetWidth(), 8u);
    EXPECT_EQ(bitmap->GetHeight(), 8u);
    EXPECT_EQ(bitmap->GetLevelCount(), 4u);
    EXPECT_EQ(bitmap->GetPixelColor(7, 7), TestColor(3, 3));

    // Without 0x100 only the power-of-two and square rules apply: 4 x 2 becomes 4 x 4.
    auto plain = MakeARGB(4, 2, CREATE_POW2 | CREATE_SQUARE, TestColor);
    EXPECT_EQ(plain->GetWidth(), 4u);
    EXPECT_EQ(plain->GetHeight(), 4u);
    // 5 x 3 to powers of two: 8 x 4, not square.
    auto pow2 = MakeARGB(5, 3, CREATE_POW2, TestColor);
    EXPECT_EQ(pow2->GetWidth(), 8u);
    EXPECT_EQ(pow2->GetHeight(), 4u);
    EXPECT_EQ(pow2->GetFlags() & (BITMAP_POW2 | BITMAP_SQUARE), BITMAP_POW2);
}

TEST(TextureBitmap, AdoptsOrCopiesTheCallerBuffer)
{
    // Exactly sized: an adopted buffer has no spare bytes, so nothing may read past its last pixel.
    const uint32_t size = 5 * 3 * 3;
    // Ownership passes to the bitmap through the final false of InitFromPixels, so the test never
    // deletes this array.
    uint8_t* adopted = new uint8_t[size];
    for (uint32_t i = 0; i < size; ++i)
        adopted[i] = uint8_t(i * 7);
    CTextureBitmap adopting;
    adopting.InitFromPixels(adopted, 3, 5, 3, R, G, B, 0, 0, false);
    EXPECT_EQ(adopting.GetPixelData(), adopted);
    EXPECT_EQ(adopting.GetDataSize(), size);
    // Pixel (4, 2) starts at byte (2 x 5 + 4) x 3 = 42, and its three bytes end exactly at the
    // buffer's 45. A four-byte read there would go one byte too far. Sampling at 0.99 reaches the
    // same pixel: 4.95 and 2.97 are cut to 4 and 2.
    EXPECT_EQ(adopting.GetPixelColor(4, 2), 0xFF000000u | ReadPixelValue(adopted + size - 3, 3));
    EXPECT_EQ(adopting.Sample(0.99f, 0.99f, 0, 0), adopting.GetPixelColor(4, 2));

    std::vector<uint8_t> caller(size, 0x5A);
    CTextureBitmap copying;
    copying.InitFromPixels(caller.data(), 3, 5, 3, R, G, B, 0, 0, true);
    EXPECT_NE(copying.GetPixelData(), caller.data());
    EXPECT_EQ(std::memcmp(copying.GetPixelData(), caller.data(), size), 0);

    // Adopted but resized: copied, and the caller's buffer freed by the bitmap.
    uint8_t* resized = new uint8_t[size]();
    CTextureBitmap growing;
    growing.InitFromPixels(resized, 3, 5, 3, R, G, B, 0, CREATE_POW2, false);
    // The power-of-two rule turns 5 x 3 into 8 x 4, so the 45 bytes handed over cannot hold the
    // result and a new buffer is needed.
    EXPECT_EQ(growing.GetWidth(), 8u);
    EXPECT_NE(growing.GetPixelData(), nullptr);
}

TEST(TextureBitmap, AlphaAnalysisReadsOnlyThePixelBytes)
{
    struct Case
    {
        const char* name;
        std::vector<uint16_t> pixels; // 4:4:4:4
        uint32_t expected;
    };
    // The top four bits hold alpha. One pixel with 0 sets BITMAP_ALPHA_ZERO, one between 1 and 14
    // sets BITMAP_ALPHA_PARTIAL, and BITMAP_ALL_ALPHA_ZERO needs 0 in all of them. A bitmap whose
    // alpha is full throughout gets none of the three.
    const Case cases[] = {
        {"all zero", {0x0123, 0x0FFF, 0x0000}, BITMAP_ALPHA_ZERO | BITMAP_ALL_ALPHA_ZERO},
        {"zero and full", {0x0123, 0xF123, 0xF000}, BITMAP_ALPHA_ZERO},
        {"a value between", {0x0123, 0x8123, 0xF000}, BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL},
        {"between only", {0x7123, 0xF000, 0xF000}, BITMAP_ALPHA_PARTIAL},
        {"all full", {0xF123, 0xF000, 0xFFFF}, 0},
    };
    const uint32_t alphaFlags = BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL | BITMAP_ALL_ALPHA_ZERO;
    for (const Case& c : cases)
    {
        // Adopted, exactly sized: a 32-bit read at the last 16-bit pixel would leave the buffer.
        uint8_t* buffer = new uint8_t[c.pixels.size() * 2];
        std::memcpy(buffer, c.pixels.data(), c.pixels.size() * 2);
        CTextureBitmap bitmap;
        bitmap.InitFromPixels(buffer, 2, uint32_t(c.pixels.size()), 1, 0xF00, 0xF0, 0xF, 0xF000, 0, false);
        EXPECT_EQ(bitmap.GetFlags() & alphaFlags, c.expected) << c.name;
        // Column 2 is the last pixel of each case. Multiplying by 17 repeats the four bits, so F
        // becomes FF and 0 stays 0.
        EXPECT_EQ(bitmap.GetPixelColor(2, 0) >> 24, ((c.pixels[2] >> 12) & 0xF) * 17u) << c.name;
    }

    // An alpha mask without pixels: 0x4 only; an empty image with pixels: no alpha at all.
    CTextureBitmap none;
    none.InitFromPixels(nullptr, 4, 16, 16, R, G, B, A, 0, true);
    EXPECT_EQ(none.GetFlags() & alphaFlags, BITMAP_ALPHA_ZERO);
    uint32_t dummy = 0;
    CTextureBitmap empty;
    empty.InitFromPixels(&dummy, 4, 0, 0, R, G, B, A, 0, true);
    EXPECT_EQ(empty.GetFlags() & alphaFlags, BITMAP_ALL_ALPHA_ZERO);
}

TEST(TextureBitmap, CreationWithoutPixels)
{
    CTextureBitmap bitmap;
    // The geometry is recorded although no memory is allocated. The chain ends once the shorter
    // side is 1: 64 x 32, 32 x 16, 16 x 8, 8 x 4, 4 x 2 and 2 x 1 make six levels.
    bitmap.InitFromPixels(nullptr, 4, 64, 32, R, G, B, A, CREATE_MIPMAPS, true);
    EXPECT_EQ(bitmap.GetPixelData(), nullptr);
    EXPECT_EQ(bitmap.GetLevelOffsets(), nullptr);
    EXPECT_EQ(bitmap.GetDataSize(), 0u);
    EXPECT_EQ(bitmap.GetLevelCount(), 6u);
    EXPECT_EQ(bitmap.GetLevel0Size(), 64u * 32u * 4u);
    EXPECT_EQ(bitmap.Sample(0.5f, 0.5f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(bitmap.GetPixelAddress(0, 0), nullptr);
}

TEST(TextureBitmap, SampleAddressing)
{
    // A 4 x 2 image whose columns differ.
    auto bitmap = MakeARGB(4, 2, 0, [](uint32_t x, uint32_t y) { return 0xFF000000u | x << 8 | y; });
    struct Case
    {
        float u;
        float v;
        uint32_t addressing;
        uint32_t column;
        uint32_t row;
    };
    // A coordinate is multiplied by the side length, 4 across and 2 down, before addressing
    // applies. So u = 1.25 is column 5, and v = 1.5 is row 3, which mirrors to 2 x 2 - 3 - 1 = 0.
    // NaN and infinity have to be caught before the conversion to an integer, which C++ leaves
    // undefined for them; they count as 0 like other far-off values.
    const Case cases[] = {
        {0.0f, 0.0f, 0, 0, 0},
        {1.0f, 0.0f, 0, 0, 0},                  // wrap
        {1.0f, 0.0f, SAMPLE_CLAMP_U, 3, 0},     // clamp
        {1.25f, 0.0f, SAMPLE_MIRROR_U, 2, 0},   // 5 mirrors to 2 x 4 - 5 - 1
        {-0.25f, 0.0f, 0, 3, 0},                // -1 wraps as an unsigned value
        {-0.25f, 0.0f, SAMPLE_MIRROR_U, 1, 0},  // |-1|
        {-7.0f, 0.0f, SAMPLE_CLAMP_U, 0, 0},    // clamped low
        {5000.0f, 0.75f, 0, 0, 1},              // far off counts as 0
        {0.5f, -5000.0f, SAMPLE_CLAMP_V, 2, 0}, // far off counts as 0 before clamping
        {4000.0f, 0.0f, 0, 0, 0},               // 16000 wraps to 0
        {0.25f, 1.0f, SAMPLE_CLAMP_V, 1, 1},    // vertical clamp
        {0.25f, 1.5f, SAMPLE_MIRROR_V, 1, 0},   // 3 mirrors to 0
        {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0, 0, 1},
        {std::numeric_limits<float>::infinity(), 0.5f, 0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitmap->Sample(c.u, c.v, 0, c.addressing), 0xFF000000u | c.column << 8 | c.row)
            << c.u << ", " << c.v << " addressing " << std::hex << c.addressing;
}

TEST(TextureBitmap, SampleAlphaRuleAndLevels)
{
    // Opaque-flagged bitmaps answer alpha 255 whatever the pixel holds; 16-bit 5:6:5 has no alpha.
    auto opaque = MakeARGB(8, 8, CREATE_MIPMAPS,
                           [](uint32_t x, uint32_t) { return x < 4 ? 0xFF0000FFu : 0xFFFF0000u; });
    // The sides 8, 4, 2 and 1 give four levels, so level 3 is the last one that exists.
    ASSERT_EQ(opaque->GetLevelCount(), 4u);
    EXPECT_EQ(opaque->Sample(0.1f, 0.1f, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(opaque->Sample(0.9f, 0.1f, 0, 0), 0xFFFF0000u);
    // Level 3 is 1 x 1; levels beyond the chain and below 0 are clamped, never read past the table.
    EXPECT_EQ(opaque->Sample(0.9f, 0.9f, 7, 0), PixelAt(*opaque, 3, 0, 0));
    EXPECT_EQ(opaque->Sample(0.9f, 0.9f, 1000000, 0), PixelAt(*opaque, 3, 0, 0));
    EXPECT_EQ(opaque->Sample(0.9f, 0.1f, -3, 0), 0xFFFF0000u);
    // The right edge lands on column 7 of level 0, and level 1 is half as wide, so its column 3 is
    // expected.
    EXPECT_EQ(opaque->Sample(0.9f, 0.1f, 1, 0), PixelAt(*opaque, 1, 3, 0));

    auto translucent =
        MakeARGB(2, 1, 0, [](uint32_t x, uint32_t) { return x == 0 ? 0x40102030u : 0xFF102030u; });
    EXPECT_TRUE(translucent->GetFlags() & BITMAP_ALPHA_PARTIAL);
    EXPECT_EQ(translucent->Sample(0.0f, 0.0f, 0, 0), 0x40102030u);
}

TEST(TextureBitmap, SampleChecksTheOffsetAgainstTheData)
{
    // Levels whose geometry claims more than the data holds: outside the data is opaque white.
    std::vector<uint32_t> pixels(4, 0xFF112233);
    const uint32_t offsets[] = {0};
    CTextureBitmap bitmap;
    // The 16 bytes are exactly the first row of a 4 x 4 image. Pixel (3, 0) ends at byte 16 and is
    // still inside, while row 3 starts at byte 48 and is outside although the geometry includes
    // it.
    bitmap.InitFromLevels(pixels.data(), 16, offsets, 1, 4, 4, 4, R, G, B, A, 0);
    EXPECT_EQ(bitmap.Sample(0.0f, 0.0f, 0, 0), 0xFF112233u);
    EXPECT_EQ(bitmap.Sample(0.0f, 0.8f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(bitmap.GetPixelAddress(0, 3), nullptr);
    EXPECT_EQ(bitmap.GetPixelColor(0, 3), 0xFFFFFFFFu);
    EXPECT_EQ(bitmap.GetPixelColor(3, 0), 0xFF112233u);
}

TEST(TextureBitmap, HardwareTextureLink)
{
    // Declared before the bitmap's block, because the destructor calls Release on the texture and
    // the count is read after that.
    StubTexture texture(0x40A0B0C0);
    {
        CTextureBitmap bitmap;
        bitmap.InitFromPixels(nullptr, 4, 16, 16, R, G, B, 0, 0, true);
        bitmap.SetHardwareTexture(&texture);
        // No pixel data: the texel comes from the texture, made opaque without alpha flags.
        EXPECT_EQ(bitmap.Sample(0.25f, 0.5f, 2, 0), 0xFFA0B0C0u);
        EXPECT_FLOAT_EQ(texture.lastU, 0.25f);
        EXPECT_FLOAT_EQ(texture.lastV, 0.5f);
        // The requested level reaches the texture as given, although this bitmap was made without
        // mipmaps.
        EXPECT_EQ(texture.lastLevel, 2);
        // The flag, not the alpha mask, decides whether the texture's alpha counts: with the mask
        // still 0 the same texel now comes back with its alpha of 40.
        bitmap.SetFlags(bitmap.GetFlags() | BITMAP_ALPHA_PARTIAL);
        EXPECT_EQ(bitmap.Sample(0.25f, 0.5f, 0, 0), 0x40A0B0C0u);
        EXPECT_EQ(texture.releases, 0);
    }
    EXPECT_EQ(texture.releases, 1);

    // Freeing pixel data keeps the texture; the cube map releases its own texture but not its faces.
    StubTexture cubeTexture(0);
    // Lives outside the cube map's block so that it can be inspected after the cube map is gone.
    CTextureBitmap face;
    {
        CCubemap cube;
        cube.SetHardwareTexture(&cubeTexture);
        cube.SetFace(3, &face);
        // The faces are 0 to 5. An index outside that range is ignored when setting and answers
        // null when getting.
        cube.SetFace(6, &face);
        EXPECT_EQ(cube.GetFace(3), &face);
        EXPECT_EQ(cube.GetFace(0), nullptr);
        EXPECT_EQ(cube.GetFace(-1), nullptr);
        EXPECT_EQ(cube.GetFace(6), nullptr);
    }
    EXPECT_EQ(cubeTexture.releases, 1);
    EXPECT_EQ(face.GetAssetType(), ASSET_TYPE_TEXTURE_BITMAP);
}

TEST(TextureBitmap, FreePixelDataUnlessPinned)
{
    StubTexture texture(0);
    auto bitmap = MakeARGB(8, 8, CREATE_MIPMAPS, TestColor);
    bitmap->SetHardwareTexture(&texture);
    bitmap->SetFlags(bitmap->GetFlags() | BITMAP_KEEP_PIXELS);
    // Taken after the pin is set, so the comparison shows that a refused FreePixelData does not
    // even add BITMAP_NO_PIXELS.
    const uint32_t flags = bitmap->GetFlags();
    bitmap->FreePixelData();
    EXPECT_EQ(bitmap->GetFlags(), flags);
    EXPECT_NE(bitmap->GetPixelData(), nullptr);
    EXPECT_NE(bitmap->GetLevelOffsets(), nullptr);

    bitmap->SetFlags(flags & ~BITMAP_KEEP_PIXELS);
    bitmap->FreePixelData();
    EXPECT_TRUE(bitmap->GetFlags() & BITMAP_NO_PIXELS);
    EXPECT_EQ(bitmap->GetPixelData(), nullptr);
    EXPECT_EQ(bitmap->GetLevelOffsets(), nullptr);
    EXPECT_EQ(bitmap->GetHardwareTexture(), &texture);
    EXPECT_EQ(bitmap->GetMipData(0), nullptr);
    // The texture outlasted the pixel data, and its one release comes from the destructor.
    bitmap.reset();
    EXPECT_EQ(texture.releases, 1);

    // A pinned bitmap still frees everything when destroyed (ASan checks for leaks).
    auto pinned = MakeARGB(4, 4, 0, TestColor);
    pinned->SetFlags(pinned->GetFlags() | BITMAP_KEEP_PIXELS);
}

TEST(TextureBitmap, ConvertToDXT3KeepsLevelsOfAtLeastFour)
{
    ScopedConverter converter(EncodeLikeTheRasterizer);
    auto bitmap = MakeARGB(64, 16, CREATE_MIPMAPS, TestColor);
    ASSERT_EQ(bitmap->GetLevelCount(), 5u);
    // DXT3 stores a 4 x 4 block in 16 bytes, one byte per pixel. The levels take 1024, 256 and 64
    // bytes, hence the offsets 1024 and 1280 and the total of 1344. The next levels, 8 x 2 and 4 x
    // 1, are lower than a block and drop out of the chain.
    bitmap->ConvertToDXT3(FakeRasterizer());

    EXPECT_EQ(bitmap->GetLevelCount(), 3u); // 64 x 16, 32 x 8, 16 x 4
    EXPECT_EQ(bitmap->GetLevelOffsets()[0], 0u);
    EXPECT_EQ(bitmap->GetLevelOffsets()[1], 1024u);
    EXPECT_EQ(bitmap->GetLevelOffsets()[2], 1280u);
    EXPECT_EQ(bitmap->GetDataSize(), 1344u);
    EXPECT_EQ(bitmap->GetLevel0Size(), 64u * 16u);
    EXPECT_EQ(bitmap->GetBitsPerPixel(), 8u);
    // Block data has no channel bits to select, so the four masks must be 0; OR-ing them checks
    // this at once.
    EXPECT_EQ(bitmap->GetRedMask() | bitmap->GetGreenMask() | bitmap->GetBlueMask() | bitmap->GetAlphaMask(),
              0u);
    EXPECT_TRUE(bitmap->GetFlags() & BITMAP_DXT3);
    EXPECT_FALSE(bitmap->GetFlags() & BITMAP_ARGB32);

    // Converting again changes nothing.
    const uint8_t* data = bitmap->GetPixelData();
    bitmap->ConvertToDXT3(FakeRasterizer());
    EXPECT_EQ(bitmap->GetPixelData(), data);
    EXPECT_EQ(bitmap->GetLevelCount(), 3u);
}

TEST(TextureBitmap, ConvertToDXT3FailuresLeaveTheBitmap)
{
    auto bitmap = MakeARGB(16, 16, CREATE_MIPMAPS, TestColor);
    const uint32_t flags = bitmap->GetFlags();
    test::LogCapture log;
    bitmap->ConvertToDXT3(nullptr);
    EXPECT_TRUE(log.Contains("ConvertToDXT3: Error - NULL Device!\n"));
    EXPECT_EQ(bitmap->GetFlags(), flags);

    {
        // The inner block puts the previous converter back before the next ScopedConverter is
        // created. The checks inside it cover flags, level count and a pixel, because a conversion
        // that fails must leave the ARGB data usable.
        ScopedConverter failing(FailingConverter);
        log.Clear();
        bitmap->ConvertToDXT3(FakeRasterizer());
        EXPECT_TRUE(log.Contains("ConvertToDXT3: Error"));
        EXPECT_EQ(bitmap->GetFlags(), flags);
        EXPECT_EQ(bitmap->GetLevelCount(), 5u);
        EXPECT_EQ(bitmap->GetPixelColor(3, 5), TestColor(3, 5));
    }

    // Too small for a single block: stays as it is.
    ScopedConverter converter(EncodeLikeTheRasterizer);
    auto tiny = MakeARGB(2, 2, 0, TestColor);
    log.Clear();
    tiny->ConvertToDXT3(FakeRasterizer());
    EXPECT_TRUE(log.Contains("too small"));
    EXPECT_FALSE(tiny->GetFlags() & BITMAP_DXT3);
    EXPECT_EQ(tiny->GetPixelColor(1, 1), TestColor(1, 1));
}

TEST(TextureBitmap, ConvertToDXT3MakesARGBFirst)
{
    // A 5:6:5 bitmap: converted to 32-bit ARGB, then encoded; its colours survive the round trip.
    ScopedConverter converter(EncodeLikeTheRasterizer);
    std::vector<uint16_t> pixels(8 * 8, 0xF800);
    CTextureBitmap bitmap;
    bitmap.InitFromPixels(pixels.data(), 2, 8, 8, 0xF800, 0x7E0, 0x1F, 0, 0, true);
    bitmap.ConvertToDXT3(FakeRasterizer());
    ASSERT_TRUE(bitmap.GetFlags() & BITMAP_DXT3);
    // 8 x 8 pixels make four blocks of 16 bytes. Pure red survives exactly because a block stores
    // its end colours in 5:6:5, where red 1F widens back to FF.
    EXPECT_EQ(bitmap.GetDataSize(), 64u);
    EXPECT_EQ(bitmap.Sample(0.5f, 0.5f, 0, 0), 0xFFFF0000u);
}

TEST(TextureBitmap, DXT3SamplesAgreeWithTheReferenceDecoder)
{
    // Gradients in every channel, alpha included, over three levels.
    ScopedConverter converter(EncodeLikeTheRasterizer);
    auto bitmap = MakeARGB(32, 16, CREATE_MIPMAPS,
                           [](uint32_t x, uint32_t y)
                           {
                               return uint32_t((x * 8) & 0xFF) << 24 | uint32_t(255 - x * 7) << 16 |
                                      uint32_t(y * 15) << 8 | uint32_t((x * y * 5) & 0xFF);
                           });
    bitmap->SetFlags(bitmap->GetFlags());
    bitmap->ConvertToDXT3(FakeRasterizer());
    // The levels 32 x 16, 16 x 8 and 8 x 4 are whole numbers of blocks, so the divisions by 4
    // below lose nothing.
    ASSERT_EQ(bitmap->GetLevelCount(), 3u);

    for (uint32_t level = 0; level < 3; ++level)
    {
        const uint32_t width = bitmap->GetMipWidth(level);
        const uint32_t height = bitmap->GetMipHeight(level);
        const uint8_t* blocks = bitmap->GetMipData(level);
        for (uint32_t by = 0; by < height / 4; ++by)
        {
            for (uint32_t bx = 0; bx < width / 4; ++bx)
            {
                uint8_t rgba[64];
                // squish writes the 16 texels of a block row by row as red, green, blue and alpha
                // bytes. Blocks are stored row by row too, so block (bx, by) is number by x (width
                // / 4) + bx.
                squish::Decompress(rgba, blocks + (by * (width / 4) + bx) * 16, squish::kDxt3);
                for (uint32_t t = 0; t < 16; ++t)
                {
                    // Turns a texel of this level into level 0 coordinates. At level 1, block 1
                    // and t = 6 mean texel (6, 1), hence x = 12 and y = 2; u is then 12.5 / 32,
                    // and Sample gets back to column 12 and, after the shift, to 6.
                    const uint32_t x = (bx * 4 + t % 4) << level;
                    const uint32_t y = (by * 4 + t / 4) << level;
                    // Texel centres of level 0, shifted down by the level inside Sample.
                    const float u = (float(x) + 0.5f) / float(bitmap->GetWidth());
                    const float v = (float(y) + 0.5f) / float(bitmap->GetHeight());
                    const CColor ours(bitmap->Sample(u, v, int32_t(level), 0));
                    const uint8_t* theirs = rgba + t * 4;
                    // Alpha must match exactly, because DXT3 stores it directly in four bits per
                    // texel. Colours may differ by 2, as the two in-between colours of a block are
                    // calculated and decoders can round them differently.
                    EXPECT_EQ(ours.GetAlpha(), theirs[3]) << level << ": " << x << ", " << y;
                    EXPECT_NEAR(ours.GetRed(), theirs[0], 2) << level << ": " << x << ", " << y;
                    EXPECT_NEAR(ours.GetGreen(), theirs[1], 2) << level << ": " << x << ", " << y;
                    EXPECT_NEAR(ours.GetBlue(), theirs[2], 2) << level << ": " << x << ", " << y;
                }
            }
        }
    }
}

TEST(TextureBitmap, DXT3SampleOutsideItsDataIsWhite)
{
    // Block data shorter than its geometry claims (as a damaged record might hold).
    std::vector<uint8_t> blocks(16, 0);
    const uint32_t offsets[] = {0};
    CTextureBitmap bitmap;
    // An 8 x 8 image needs four blocks, or 64 bytes, and only the first is present. The sample at
    // 0.9 falls into the fourth, which would start at byte 48.
    bitmap.InitFromLevels(blocks.data(), 16, offsets, 1, 1, 8, 8, 0, 0, 0, 0, BITMAP_DXT3);
    EXPECT_EQ(bitmap.Sample(0.1f, 0.1f, 0, 0), 0x00000000u); // block of zeros: black, alpha 0
    EXPECT_EQ(bitmap.Sample(0.9f, 0.9f, 0, 0), 0xFFFFFFFFu);
}

TEST(TextureBitmap, ConvertToPalettized)
{
    const uint32_t colors[3] = {0xFF102030, 0xFF405060, 0x80708090};
    // The image falls into four 4 x 4 squares with colours 0, 1 in the upper half and 1, 2 in the
    // lower, so all three colours occur and one of them is translucent.
    auto bitmap =
        MakeARGB(8, 8, CREATE_MIPMAPS, [&](uint32_t x, uint32_t y) { return colors[(x / 4 + y / 4) % 3]; });
    CColorQuantizer quantizer;
    quantizer.AddPixels(reinterpret_cast<const uint32_t*>(bitmap->GetPixelData()), 8, 8, 32);
    std::unique_ptr<CQuantizedPalette> palette(quantizer.Reduce(256));
    ASSERT_EQ(palette->GetCount(), 3u);
    // Read before the conversion, which replaces the stored colours by indices. Afterwards it
    // gives the palette entry that level 1 has to show.
    const uint32_t level1 = PixelAt(*bitmap, 1, 0, 0);

    bitmap->ConvertToPalettized(*palette);
    EXPECT_TRUE(bitmap->GetFlags() & BITMAP_PALETTIZED);
    EXPECT_FALSE(bitmap->GetFlags() & BITMAP_ARGB32);
    EXPECT_EQ(bitmap->GetBitsPerPixel(), 8u);
    EXPECT_EQ(bitmap->GetAlphaMask(), 0u);
    EXPECT_EQ(bitmap->GetLevel0Size(), 64u);
    // One byte per pixel for the four levels 8, 4, 2 and 1 wide: 64 + 16 + 4 + 1 = 85, with the
    // last level at 84.
    EXPECT_EQ(bitmap->GetDataSize(), 64u + 16u + 4u + 1u);
    EXPECT_EQ(bitmap->GetLevelOffsets()[1], 64u);
    EXPECT_EQ(bitmap->GetLevelOffsets()[3], 84u);
    ASSERT_EQ(bitmap->GetPaletteCount(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(bitmap->GetPalette(), bitmap->GetPalette() + 3),
              std::vector<uint32_t>(palette->GetColors(), palette->GetColors() + 3));
    EXPECT_EQ(bitmap->Sample(0.0f, 0.0f, 0, 0), colors[0]);
    EXPECT_EQ(bitmap->Sample(0.6f, 0.0f, 0, 0), colors[1]);
    EXPECT_EQ(bitmap->Sample(0.6f, 0.6f, 0, 0), colors[2]);
    EXPECT_EQ(bitmap->Sample(0.0f, 0.0f, 1, 0), palette->GetColors()[palette->FindNearestColor(level1)]);
    EXPECT_EQ(bitmap->Sample(0.0f, 0.0f, 9, 0), bitmap->Sample(0.0f, 0.0f, 3, 0));

    // The mip builder leaves palettized bitmaps alone; palettes too large for bytes are refused.
    bitmap->BuildMipLevels();
    EXPECT_EQ(bitmap->Sample(0.6f, 0.6f, 0, 0), colors[2]);
    auto other = MakeARGB(4, 4, 0, TestColor);
    // An index is one byte and can name at most 256 colours, so 300 cannot be addressed. An empty
    // palette is refused as well, since no index would have a colour.
    std::vector<uint32_t> many(300, 0xFF000000);
    test::LogCapture log;
    other->ConvertToPalettized(CQuantizedPalette(many));
    other->ConvertToPalettized(CQuantizedPalette({}));
    EXPECT_EQ(other->GetBitsPerPixel(), 32u);
}

TEST(TextureBitmap, PaletteConvertsBackWithTheColourKey)
{
    const uint32_t colors[2] = {0xFF102030, 0xFF405060};
    // The width of 8 already meets the minimum that a conversion to ARGB may impose, as the next
    // test shows, so columns keep their places and can be checked after it.
    auto bitmap = MakeARGB(8, 4, 0, [&](uint32_t x, uint32_t) { return colors[x % 2]; });
    bitmap->ConvertToPalettized(CQuantizedPalette({colors[0], colors[1]}));
    ASSERT_EQ(bitmap->GetPaletteCount(), 2u);
    // Both bytes are set by hand because the conversion to two colours would not produce them.
    // Each must turn into transparent black, and 7 must not be looked up beyond the palette's two
    // entries.
    bitmap->GetPixelData()[0] = 255; // the colour key, outside this short palette
    bitmap->GetPixelData()[1] = 7;   // past the palette's count: read as 0
    bitmap->ConvertFormat(32, R, G, B, A);
    EXPECT_EQ(bitmap->GetBitsPerPixel(), 32u);
    EXPECT_EQ(bitmap->GetWidth(), 8u);
    EXPECT_EQ(bitmap->GetPalette(), nullptr);
    EXPECT_EQ(bitmap->GetPixelColor(0, 0), 0u);
    EXPECT_EQ(bitmap->GetPixelColor(1, 0), 0u);
    EXPECT_EQ(bitmap->GetPixelColor(3, 0), colors[1]);
    EXPECT_EQ(bitmap->GetPixelColor(2, 3), colors[0]);
}

TEST(TextureBitmap, ConvertFormatOfASmallSquareRebuildsAtEight)
{
    // Converting to ARGB passes the bitmap's square and power-of-two flags on as creation flags,
    // together with 0x100: the minimum of 8 applies to the rebuilt bitmap.
    std::vector<uint16_t> pixels(16, 0x07E0);
    CTextureBitmap bitmap;
    bitmap.InitFromPixels(pixels.data(), 2, 4, 4, 0xF800, 0x7E0, 0x1F, 0, 0, true);
    bitmap.ConvertFormat(32, R, G, B, A);
    EXPECT_EQ(bitmap.GetWidth(), 8u);
    EXPECT_EQ(bitmap.GetHeight(), 8u);
    // Resampling takes (7, 7) from (3, 3), and the full six bits of green widen to FF.
    EXPECT_EQ(bitmap.GetPixelColor(7, 7), 0xFF00FF00u);
}

TEST(TextureBitmap, ShiftColors)
{
    auto bitmap = MakeARGB(2, 2, CREATE_MIPMAPS, [](uint32_t, uint32_t) { return 0x80F08041u; });
    ASSERT_EQ(bitmap->GetLevelCount(), 2u);
    // A positive count shifts each colour channel right inside its own byte and leaves alpha at
    // 80: F0 becomes 78, 80 becomes 40, and 41 becomes 20 with its lowest bit lost.
    bitmap->ShiftColors(1);
    EXPECT_EQ(bitmap->GetPixelColor(0, 0), 0x80784020u);
    EXPECT_EQ(PixelAt(*bitmap, 1, 0, 0), 0x80784020u); // every level
    bitmap->ShiftColors(-1);
    EXPECT_EQ(bitmap->GetPixelColor(1, 0), 0x80F08040u);
    // Left again from 80F08040: F0 would become 1E0 and keeps E0, 80 is pushed out entirely, and
    // 40 becomes 80. Nothing spills into the neighbouring channel.
    bitmap->ShiftColors(-1);
    EXPECT_EQ(bitmap->GetPixelColor(1, 0), 0x80E00080u); // bits pushed out of a channel are lost
    bitmap->ShiftColors(0);
    // C++ leaves a shift by 32 or more undefined on a 32-bit value, so a count of 40 needs
    // handling of its own. The colours become 0 and alpha stays.
    bitmap->ShiftColors(40);
    EXPECT_EQ(bitmap->GetPixelColor(1, 0), 0x80000000u);

    // A palette is shifted instead of the indices; DXT data is left alone.
    auto palettized = MakeARGB(2, 2, 0, [](uint32_t, uint32_t) { return 0xFF808080u; });
    palettized->ConvertToPalettized(CQuantizedPalette({0xFF808080u}));
    // 80 shifted right by 2 is 20. The index byte still names entry 0, because the change sits in
    // the palette.
    palettized->ShiftColors(2);
    EXPECT_EQ(palettized->GetPalette()[0], 0xFF202020u);
    EXPECT_EQ(palettized->GetPixelData()[0], 0);

    std::vector<uint8_t> blocks(16, 0x11);
    const uint32_t offsets[] = {0};
    CTextureBitmap dxt;
    dxt.InitFromLevels(blocks.data(), 16, offsets, 1, 1, 4, 4, 0, 0, 0, 0, BITMAP_DXT3);
    dxt.ShiftColors(1);
    EXPECT_EQ(dxt.GetPixelData()[5], 0x11);
}

TEST(TextureBitmap, CopyRectFlipsAndTransposes)
{
    // 3 x 2 source: a b c / d e f.
    const uint32_t a = 0xFF0000A0, b = 0xFF0000B0, c = 0xFF0000C0, d = 0xFF0000D0, e = 0xFF0000E0,
                   f = 0xFF0000F0;
    const uint32_t grid[2][3] = {{a, b, c}, {d, e, f}};
    auto source = MakeARGB(3, 2, 0, [&](uint32_t x, uint32_t y) { return grid[y][x]; });
    // Fills the destination beforehand, so a pixel still holding it was not written.
    constexpr uint32_t Z = 0x12345678;
    struct Case
    {
        uint32_t flip;
        uint32_t expected[3][3]; // destination rows
    };
    // The flips act on the source's axes, also when transposing. With COPY_TRANSPOSE and
    // COPY_FLIP_X, destination (x, y) reads source column 2 - y and row x, so the first row is c,
    // f; with COPY_FLIP_Y instead it reads column y and row 1 - x, which starts with d, a.
    const Case cases[] = {
        {0, {{a, b, c}, {d, e, f}, {Z, Z, Z}}},
        {COPY_FLIP_X, {{c, b, a}, {f, e, d}, {Z, Z, Z}}},
        {COPY_FLIP_Y, {{d, e, f}, {a, b, c}, {Z, Z, Z}}},
        {COPY_FLIP_X | COPY_FLIP_Y, {{f, e, d}, {c, b, a}, {Z, Z, Z}}},
        {COPY_TRANSPOSE, {{a, d, Z}, {b, e, Z}, {c, f, Z}}},
        {COPY_TRANSPOSE | COPY_FLIP_X, {{c, f, Z}, {b, e, Z}, {a, d, Z}}},
        {COPY_TRANSPOSE | COPY_FLIP_Y, {{d, a, Z}, {e, b, Z}, {f, c, Z}}},
    };
    for (const Case& cs : cases)
    {
        auto destination = MakeARGB(3, 3, 0, [](uint32_t, uint32_t) { return Z; });
        // The source rectangle includes its right and bottom edges: 0, 0 to 2, 1 is the whole 3 x
        // 2 image.
        destination->CopyRect(*source, 0, 0, 2, 1, 0, 0, cs.flip);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                EXPECT_EQ(destination->GetPixelColor(int32_t(x), int32_t(y)), cs.expected[y][x])
                    << "flip " << cs.flip << " at " << x << ", " << y;
    }
}

TEST(TextureBitmap, CopyRectConvertsClipsAndFillsOutsideWithWhite)
{
    // 5:6:5 source into a 32-bit destination: channels widened by bit replication, alpha 255.
    const uint16_t pixels[2] = {0x8410, 0x001F};
    CTextureBitmap source;
    source.InitFromPixels(const_cast<uint16_t*>(pixels), 2, 2, 1, 0xF800, 0x7E0, 0x1F, 0, 0, true);
    auto destination = MakeARGB(4, 4, 0, [](uint32_t, uint32_t) { return 0u; });
    // Columns -1..2 of row 0 to (2, 3): the outside column is white, the last lands outside.
    destination->CopyRect(source, -1, 0, 2, 0, 2, 3, 0);
    EXPECT_EQ(destination->GetPixelColor(2, 3), 0xFFFFFFFFu);
    EXPECT_EQ(destination->GetPixelColor(3, 3), 0xFF848284u);
    EXPECT_EQ(destination->GetPixelColor(1, 3), 0u);
    EXPECT_EQ(destination->GetPixelColor(3, 2), 0u);

    // Into 5:6:5 and back: top bits kept.
    auto colored = MakeARGB(1, 1, 0, [](uint32_t, uint32_t) { return 0x80FF8001u; });
    std::vector<uint16_t> zeros(4, 0);
    CTextureBitmap target;
    target.InitFromPixels(zeros.data(), 2, 2, 2, 0xF800, 0x7E0, 0x1F, 0, 0, true);
    // Red FF becomes 1F at bit 11, or F800, green 80 becomes 20 at bit 5, or 0400, and blue 01
    // vanishes, which gives FC00. Pixel (0, 1) next to it must stay 0.
    target.CopyRect(*colored, 0, 0, 0, 0, 1, 1, 0);
    EXPECT_EQ(ReadPixelValue(target.GetPixelAddress(1, 1), 2), 0xFC00u);
    EXPECT_EQ(ReadPixelValue(target.GetPixelAddress(0, 1), 2), 0u);

    // Hostile rectangles: reversed, huge and far away all finish quickly and stay inside.
    destination->CopyRect(source, 1, 0, 0, 0, 0, 0, 0);
    // The rectangle is 2^32 columns wide, which does not fit in 32 bits, so the size has to be
    // worked out in a wider type and clipped before any loop. The part that meets the destination
    // lies far outside the source, so pixels (0, 0) and (3, 3) end up white.
    destination->CopyRect(source, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0,
                          COPY_TRANSPOSE | COPY_FLIP_X);
    destination->CopyRect(source, 0, 0, 1, 0, INT32_MAX, INT32_MIN, 0);
    EXPECT_EQ(destination->GetPixelColor(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(destination->GetPixelColor(3, 3), 0xFFFFFFFFu);

    // A palettized destination is not written.
    auto palettized = MakeARGB(2, 2, 0, [](uint32_t, uint32_t) { return 0xFF000000u; });
    palettized->ConvertToPalettized(CQuantizedPalette({0xFF000000u, 0xFFFFFFFFu}));
    // The source pixels are colours, not indices, so copying them into index bytes would have no
    // meaning.
    palettized->CopyRect(source, 0, 0, 1, 0, 0, 0, 0);
    EXPECT_EQ(palettized->GetPixelData()[0], 0);
}

TEST(TextureBitmap, ConvertFormatRebuildsTheBitmap)
{
    // 3 x 2: neither square nor a power of two, so nothing asks for ARGB again.
    auto bitmap = MakeARGB(3, 2, 0, [](uint32_t x, uint32_t) { return x == 0 ? 0xFFFF8001u : 0xFF0000FFu; });
    // FF8001 narrows to red 1F, green 20 and blue 0, which is FC00. Six pixels of two bytes make
    // the 12 bytes of data.
    bitmap->ConvertFormat(16, 0xF800, 0x7E0, 0x1F, 0);
    EXPECT_EQ(bitmap->GetBitsPerPixel(), 16u);
    EXPECT_EQ(bitmap->GetDataSize(), 12u);
    EXPECT_FALSE(bitmap->GetFlags() & BITMAP_ARGB32);
    EXPECT_EQ(ReadPixelValue(bitmap->GetPixelAddress(0, 0), 2), 0xFC00u);
    EXPECT_EQ(ReadPixelValue(bitmap->GetPixelAddress(2, 1), 2), 0x001Fu);
    EXPECT_EQ(bitmap->GetPixelColor(2, 1), 0xFF0000FFu);

    bitmap->ConvertFormat(32, R, G, B, A);
    EXPECT_TRUE(bitmap->GetFlags() & BITMAP_ARGB32);
    // The way back widens green 20 to 82 and leaves blue at 0, so FF8001 has become FF8200: the
    // bits dropped on the way to 16 bits do not return.
    EXPECT_EQ(bitmap->GetPixelColor(0, 1), 0xFFFF8200u);

    // A power-of-two bitmap passes its 0x2 on, which asks for ARGB again: it comes back as ARGB.
    auto pow2 = MakeARGB(4, 2, 0, [](uint32_t, uint32_t) { return 0xFF0000FFu; });
    test::LogCapture log;
    // The call asks for 16 bits and still ends with 32, so a caller must read the format from the
    // bitmap afterwards instead of assuming the one it passed.
    pow2->ConvertFormat(16, 0xF800, 0x7E0, 0x1F, 0);
    EXPECT_TRUE(log.Contains("Converting input into standard 32bit ARGB format"));
    EXPECT_EQ(pow2->GetBitsPerPixel(), 32u);
    EXPECT_EQ(pow2->GetPixelColor(3, 1), 0xFF0000FFu);

    // A fully opaque bitmap gets every alpha bit set before converting.
    std::vector<uint16_t> pixels(4, 0xE123);
    // 0xE123 has its top bit set, which is the whole alpha channel of this layout, so the analysis
    // reports neither zero nor partial alpha.
    CTextureBitmap argb1555;
    argb1555.InitFromPixels(pixels.data(), 2, 2, 2, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, true);
    EXPECT_FALSE(argb1555.GetFlags() & (BITMAP_ALPHA_ZERO | BITMAP_ALPHA_PARTIAL));
    argb1555.ConvertFormat(32, R, G, B, A);
    EXPECT_EQ(argb1555.GetPixelColor(1, 1) >> 24, 0xFFu);
}

TEST(TextureBitmap, MipLevelsOfANonStandardFormat)
{
    // 32-bit with red and blue exchanged and alpha at the top: no conversion asked for, so the mip
    // builder goes through 32-bit ARGB buffers and back.
    std::vector<uint32_t> pixels(16 * 8, 0xFF3366CC); // in ABGR: red CC, green 66, blue 33
    CTextureBitmap bitmap;
    bitmap.InitFromPixels(pixels.data(), 4, 16, 8, 0xff, 0xff00, 0xff0000, 0xff000000, CREATE_MIPMAPS, true);
    ASSERT_EQ(bitmap.GetLevelCount(), 4u);
    EXPECT_TRUE(bitmap.GetFlags() & BITMAP_MIPS_BUILT);
    EXPECT_FALSE(bitmap.GetFlags() & BITMAP_ARGB32);
    for (uint32_t level = 0; level < 4; ++level)
    {
        // An image of one colour must keep that colour through any averaging. A changed value
        // would therefore mean that the trip through ARGB put a channel back in the wrong place.
        for (uint32_t i = 0; i < bitmap.GetMipWidth(level) * bitmap.GetMipHeight(level); ++i)
            ASSERT_EQ(ReadPixelValue(bitmap.GetMipData(level) + i * 4, 4), 0xFF3366CCu) << level;
        EXPECT_EQ(bitmap.Sample(0.5f, 0.5f, int32_t(level), 0), 0xFFCC6633u);
    }
}

TEST(TextureBitmap, InitFromLevelsCopiesReadyData)
{
    // The sides 4, 2 and 1 need 16 + 4 + 1 = 21 pixels, or 84 bytes, with levels at bytes 0, 64
    // and 80. Each pixel carries its own index, so a sample tells where it was read: level 1
    // starts at index 16, or 10 hex, and level 2 at 20, or 14 hex.
    std::vector<uint32_t> data(16 + 4 + 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = 0xFF000000u | uint32_t(i);
    // One pixel with alpha 0 among opaque ones, so that BITMAP_ALPHA_ZERO must appear in the flags
    // below without the partial or the all-zero flag.
    data[3] = 0x00000003;
    const uint32_t offsets[] = {0, 64, 80};
    CTextureBitmap bitmap;
    bitmap.InitFromLevels(data.data(), uint32_t(data.size() * 4), offsets, 3, 4, 4, 4, R, G, B, A, 0x40000);
    EXPECT_NE(bitmap.GetPixelData(), reinterpret_cast<uint8_t*>(data.data()));
    EXPECT_EQ(bitmap.GetLevelCount(), 3u);
    EXPECT_EQ(bitmap.GetLevel0Size(), 64u);
    EXPECT_EQ(bitmap.GetDataSize(), 84u);
    // The caller's 0x40000 must survive beside the flags that the bitmap derives from size, level
    // count, masks and pixels.
    const uint32_t expected = 0x40000 | BITMAP_MIPMAPPED | BITMAP_ALPHA_ZERO | BITMAP_HAS_COLOR |
                              BITMAP_ARGB32 | BITMAP_POW2 | BITMAP_SQUARE;
    EXPECT_EQ(bitmap.GetFlags(), expected);
    EXPECT_EQ(bitmap.Sample(0.0f, 0.0f, 1, 0), 0xFF000010u);
    EXPECT_EQ(bitmap.Sample(0.9f, 0.9f, 2, 0), 0xFF000014u);

    // An offset past the data is refused; creation flag 0x80 copies nothing.
    const uint32_t bad[] = {0, 4096};
    test::LogCapture log;
    CTextureBitmap refused;
    refused.InitFromLevels(data.data(), 84, bad, 2, 4, 4, 4, R, G, B, A, 0);
    EXPECT_EQ(refused.GetPixelData(), nullptr);
    EXPECT_EQ(refused.Sample(0.5f, 0.5f, 1, 0), 0xFFFFFFFFu);
    CTextureBitmap absent;
    absent.InitFromLevels(data.data(), 84, offsets, 3, 4, 4, 4, R, G, B, A, CREATE_NO_PIXELS);
    EXPECT_EQ(absent.GetPixelData(), nullptr);
    EXPECT_EQ(absent.GetLevelCount(), 3u);
}

TEST(TextureBitmap, DropTopLevel)
{
    auto bitmap = MakeARGB(32, 16, CREATE_MIPMAPS, TestColor);
    const uint32_t dataSize = bitmap->GetDataSize();
    // The result is the number of bytes given up, 32 x 16 x 4 = 2048. Level 1 becomes level 0, so
    // sizes, logarithms and level count each go one step down.
    EXPECT_EQ(bitmap->DropTopLevel(), 32u * 16u * 4u);
    EXPECT_EQ(bitmap->GetWidth(), 16u);
    EXPECT_EQ(bitmap->GetHeight(), 8u);
    EXPECT_EQ(bitmap->GetLog2Width(), 4);
    EXPECT_EQ(bitmap->GetLog2Height(), 3);
    EXPECT_EQ(bitmap->GetLevelCount(), 4u);
    EXPECT_EQ(bitmap->GetLevel0Size(), 16u * 8u * 4u);
    EXPECT_EQ(bitmap->GetDataSize(), dataSize - 32u * 16u * 4u);

    auto single = MakeARGB(4, 4, 0, TestColor);
    // The only level is never dropped; the result 0 tells the caller that nothing was gained.
    EXPECT_EQ(single->DropTopLevel(), 0u);
    EXPECT_EQ(single->GetWidth(), 4u);
    EXPECT_EQ(single->GetLevelCount(), 1u);
}

TEST(TextureBitmap, BadInputGivesSafeResults)
{
    // Zero sizes, with and without the importers' flags.
    uint32_t pixel = 0xFF123456;
    // The casts give the list a single element type, which the compiler needs to deduce it.
    for (uint32_t flags :
         {0u, uint32_t(CREATE_MIPMAPS), uint32_t(CREATE_POW2 | CREATE_SQUARE), CREATE_IMPORT})
    {
        CTextureBitmap zero;
        zero.InitFromPixels(&pixel, 4, 0, 0, R, G, B, A, flags, true);
        EXPECT_NO_FATAL_FAILURE(zero.Sample(0.3f, 0.7f, 0, 0)) << flags;
        EXPECT_NO_FATAL_FAILURE(zero.Sample(0.3f, 0.7f, 5, SAMPLE_MIRROR_U | SAMPLE_MIRROR_V)) << flags;
        // The power-of-two rule makes 0 into 1: one pixel, never filled.
        EXPECT_EQ(zero.GetPixelColor(0, 0), (flags & CREATE_POW2) ? 0u : 0xFFFFFFFFu) << flags;
        // No result is checked for these three calls; they must merely finish on a bitmap with
        // little or nothing in it, and a bad access would show as a crash or a memory checker's
        // report.
        zero.BuildMipLevels();
        zero.ShiftColors(3);
        zero.ConvertFormat(16, 0xF800, 0x7E0, 0x1F, 0);
    }
    CTextureBitmap oneWide;
    oneWide.InitFromPixels(&pixel, 4, 1, 0, R, G, B, 0, 0, true);
    EXPECT_EQ(oneWide.Sample(0.5f, 0.5f, 0, 0), 0xFF000000u); // the colour of pixel value 0

    // Zero masks: black, opaque.
    CTextureBitmap noMasks;
    noMasks.InitFromPixels(&pixel, 4, 1, 1, 0, 0, 0, 0, 0, true);
    EXPECT_EQ(noMasks.GetPixelColor(0, 0), 0xFF000000u);
    EXPECT_EQ(noMasks.Sample(0.0f, 0.0f, 0, 0), 0xFF000000u);

    // Outside coordinates.
    auto bitmap = MakeARGB(4, 4, CREATE_MIPMAPS, TestColor);
    // The first element names std::pair and so fixes the type for the bare braces after it.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}, {INT32_MIN, INT32_MAX}})
    {
        EXPECT_EQ(bitmap->GetPixelAddress(x, y), nullptr);
        EXPECT_EQ(bitmap->GetPixelColor(x, y), 0xFFFFFFFFu);
    }
    // A 4 x 4 bitmap has levels 0 to 2, so 3 is the first one that does not exist.
    EXPECT_EQ(bitmap->GetMipData(3), nullptr);
    EXPECT_EQ(bitmap->GetMipWidth(9), 0u);
    // Coordinates this far off count as 0 and the lowest level number is clamped to 0, so pixel
    // (0, 0) is the answer. In the next check the level is clamped to 2, which has a single pixel
    // to return.
    EXPECT_EQ(bitmap->Sample(1e30f, -1e30f, INT32_MIN, SAMPLE_MIRROR_U), bitmap->GetPixelColor(0, 0));
    EXPECT_EQ(bitmap->Sample(4047.9f, -4047.9f, INT32_MAX, SAMPLE_MIRROR_U | SAMPLE_MIRROR_V),
              PixelAt(*bitmap, 2, 0, 0));

    // Sizes whose byte count does not fit in 32 bits are refused.
    test::LogCapture log;
    CTextureBitmap huge;
    // 0x10000 x 0x10000 is 2^32 pixels, which wraps to 0 in 32-bit arithmetic, so an unchecked
    // product would look like an empty image. The width below overflows earlier: the next power of
    // two above 0x80000001 is 2^32 itself.
    huge.InitFromPixels(nullptr, 4, 0x10000, 0x10000, R, G, B, A, 0, true);
    EXPECT_TRUE(log.Contains("too large"));
    EXPECT_EQ(huge.GetWidth(), 0u);
    EXPECT_EQ(huge.Sample(0.5f, 0.5f, 0, 0), 0xFFFFFFFFu);
    CTextureBitmap hugePow2;
    hugePow2.InitFromPixels(nullptr, 4, 0x80000001u, 1, R, G, B, A, CREATE_POW2, true);
    EXPECT_EQ(hugePow2.GetWidth(), 0u);
}

TEST(TextureBitmap, RebuildsFromItsOwnPixels)
{
    // Handing a bitmap its own data (copied, adopted, or as ready levels) must not read freed memory.
    auto bitmap = MakeARGB(4, 4, 0, TestColor);
    // The source pointer is the buffer that this call replaces, so it may be freed only after its
    // contents have been used.
    bitmap->InitFromPixels(bitmap->GetPixelData(), 4, 4, 4, R, G, B, A, CREATE_POW2 | CREATE_MIPMAPS, true);
    EXPECT_EQ(bitmap->GetLevelCount(), 3u);
    EXPECT_EQ(bitmap->GetPixelColor(3, 2), TestColor(3, 2));

    auto adopting = MakeARGB(4, 4, 0, TestColor);
    // The bitmap is asked to adopt a buffer it already owns. It must neither free it as the old
    // data nor count it as a second one, or the destructor would free it twice.
    adopting->InitFromPixels(adopting->GetPixelData(), 4, 4, 4, R, G, B, A, 0, false);
    EXPECT_EQ(adopting->GetPixelColor(1, 3), TestColor(1, 3));

    auto levels = MakeARGB(4, 4, CREATE_MIPMAPS, TestColor);
    // The offset table belongs to the bitmap as well, so both it and the pixels have to outlast
    // the copying.
    levels->InitFromLevels(levels->GetPixelData(), levels->GetDataSize(), levels->GetLevelOffsets(),
                           levels->GetLevelCount(), 4, 4, 4, R, G, B, A, 0);
    EXPECT_EQ(levels->GetLevelCount(), 3u);
    EXPECT_EQ(levels->GetPixelColor(2, 1), TestColor(2, 1));
}

TEST(TextureBitmap, HostileGeometrySamplesSafely)
{
    // Ready levels whose sizes and level count are far larger than their data.
    std::vector<uint32_t> data(4, 0xFF445566);
    // Forty levels all start at byte 0. Numbers from 32 on matter because C++ leaves a shift of a
    // 32-bit size by that much undefined.
    const std::vector<uint32_t> offsets(40, 0);
    for (uint32_t flags : {0u, uint32_t(BITMAP_DXT3)})
    {
        CTextureBitmap wide;
        wide.InitFromLevels(data.data(), 16, offsets.data(), 40, 4, 0x80000000u, 0xFFFFFFFFu, R, G, B, A,
                            flags);
        for (uint32_t addressing : {0u, SAMPLE_CLAMP_U | SAMPLE_CLAMP_V, SAMPLE_MIRROR_U | SAMPLE_MIRROR_V})
            for (int32_t level : {0, 1, 31, 32, 39, 40, INT32_MAX, INT32_MIN})
                for (float t : {0.0f, 0.5f, 1.0f, -1.0f, 4000.0f, -4000.0f})
                    EXPECT_NO_FATAL_FAILURE(wide.Sample(t, t, level, addressing));
        // Column INT32_MAX starts at byte 2^33 - 4. In 32-bit arithmetic the end of that pixel
        // would wrap to 0 and seem to lie inside the 16 bytes, so the check has to calculate in a
        // wider type.
        EXPECT_EQ(wide.GetPixelColor(INT32_MAX, 0), 0xFFFFFFFFu);
        EXPECT_EQ(wide.GetMipData(39), wide.GetPixelData());
        EXPECT_EQ(wide.GetMipWidth(39), 0u);
    }
}
