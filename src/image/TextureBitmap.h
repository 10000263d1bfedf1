// Texture bitmaps: one picture with an optional mip chain in system memory (true colour described by
// channel masks, 8-bit palette indices or DXT3 blocks) plus the link to the renderer's hardware
// texture made from it. The bitmap owns its pixel data, level offsets and palette; the hardware
// texture belongs to the renderer and is given back through its Release.
#pragma once

#include "core/SourceAsset.h"

#include <cstdint>
#include <memory>
#include <vector>

class QZDTexture;
class CMaterial;
class CTextureBitmap;
class CRasterizerInterface;
class CIOStream;
class CQuantizedPalette;

// Bitmap flags.
constexpr uint32_t BITMAP_SQUARE = 0x1;
constexpr uint32_t BITMAP_POW2 = 0x2;
constexpr uint32_t BITMAP_ALPHA_ZERO = 0x4; // some pixel has alpha 0 (or an alpha mask came without pixels)
constexpr uint32_t BITMAP_ALPHA_PARTIAL = 0x8; // some pixel has an alpha between 0 and the full mask
constexpr uint32_t BITMAP_MIPMAPPED = 0x10;
constexpr uint32_t BITMAP_HAS_COLOR = 0x20;
constexpr uint32_t BITMAP_NO_PIXELS = 0x80;
constexpr uint32_t BITMAP_ARGB32 = 0x100;
constexpr uint32_t BITMAP_FROM_RECORD = 0x200;
constexpr uint32_t BITMAP_ALL_ALPHA_ZERO = 0x400;
constexpr uint32_t BITMAP_KEEP_PIXELS = 0x800;
constexpr uint32_t BITMAP_DXT3 = 0x1000;
constexpr uint32_t BITMAP_PALETTIZED = 0x2000;
constexpr uint32_t BITMAP_DXT1 = 0x4000;
constexpr uint32_t BITMAP_DXT2 = 0x8000;
constexpr uint32_t BITMAP_DXT4 = 0x10000;
constexpr uint32_t BITMAP_DXT5 = 0x20000;
constexpr uint32_t BITMAP_DXT_FORMATS = 0x3d000;
constexpr uint32_t BITMAP_MIPS_BUILT = 0x1000000;
constexpr uint32_t BITMAP_TOP_LEVEL_DROPPED = 0x2000000;

// Creation flags of InitFromPixels and InitFromLevels.
constexpr uint32_t CREATE_SQUARE = 0x1;
constexpr uint32_t CREATE_POW2 = 0x2;
constexpr uint32_t CREATE_MIPMAPS = 0x10;
constexpr uint32_t CREATE_NO_PIXELS = 0x80;
constexpr uint32_t CREATE_MIN_SIZE = 0x100; // with square and power of two: at least 8 x 8
constexpr uint32_t CREATE_IMPORT = 0x113;   // what the importers pass; any of these asks for 32-bit ARGB

// Sample addressing flags (the material's own flags).
constexpr uint32_t SAMPLE_CLAMP_U = 0x10000;
constexpr uint32_t SAMPLE_CLAMP_V = 0x20000;
constexpr uint32_t SAMPLE_MIRROR_U = 0x40000;
constexpr uint32_t SAMPLE_MIRROR_V = 0x80000;

// CopyRect flip flags.
constexpr uint32_t COPY_FLIP_X = 0x1;
constexpr uint32_t COPY_FLIP_Y = 0x2;
constexpr uint32_t COPY_TRANSPOSE = 0x4;

// Standard 32-bit ARGB.
constexpr uint32_t ARGB_RED_MASK = 0xff0000;
constexpr uint32_t ARGB_GREEN_MASK = 0xff00;
constexpr uint32_t ARGB_BLUE_MASK = 0xff;
constexpr uint32_t ARGB_ALPHA_MASK = 0xff000000;

// Anything the renderer shows: the link to the hardware texture made from it.
class CBitmapBase
{
public:
    CBitmapBase() = default;
    CBitmapBase(const CBitmapBase&) = delete;
    CBitmapBase& operator=(const CBitmapBase&) = delete;
    // Gives the hardware texture back through its Release.
    virtual ~CBitmapBase();

    QZDTexture* GetHardwareTexture() const { return m_hardwareTexture; }
    // The renderer hangs its texture here (null unlinks without releasing).
    void SetHardwareTexture(QZDTexture* texture) { m_hardwareTexture = texture; }
    // Releases the hardware texture and clears the link.
    void ReleaseHardwareTexture();

protected:
    QZDTexture* m_hardwareTexture = nullptr;
};

constexpr int CUBEMAP_FACE_COUNT = 6;

// Six face bitmaps with one hardware cube texture. The faces belong to the material that loaded
// them; destroying the cube map only releases its texture.
class CCubemap : public CBitmapBase
{
public:
    CCubemap() = default;
    ~CCubemap() override = default;

    // Null for an absent face or an index outside 0..5.
    CTextureBitmap* GetFace(int face) const;
    void SetFace(int face, CTextureBitmap* bitmap);

private:
    CTextureBitmap* m_faces[CUBEMAP_FACE_COUNT] = {};
};

// How the DXT3 conversion reaches the rasterizer's pixel-data conversion (source bits, width, height,
// source pitch, source format, target format, out bytes appended). The renderer installs its own;
// until one is installed conversions fail.
using PixelDataConverter = bool (*)(CRasterizerInterface* rasterizer, const uint8_t* sourceBits,
                                    uint32_t width, uint32_t height, uint32_t sourcePitch,
                                    uint32_t sourceFormat, uint32_t targetFormat, std::vector<uint8_t>& out);
void SetPixelDataConverter(PixelDataConverter converter);
PixelDataConverter GetPixelDataConverter();

class CTextureBitmap : public CBitmapBase, public CSourceAsset
{
public:
    CTextureBitmap();
    ~CTextureBitmap() override;

    // The bitmap record: written in version 2 with raw pixels; versions 1 and 2 read. A record that
    // fails (one that does not fit its own geometry, among others) leaves the bitmap without pixels
    // and without sizes.
    bool Serialize(CIOStream& stream, bool bWrite) override;
    // The pixel part by compression code (0 raw, 0x3000 LZO1X-1 per level, 0x2000 none); with
    // bDropTopLevel a chain of more than 4 levels is read without its largest level.
    bool ReadPixelData(CIOStream& stream, bool bDropTopLevel, uint16_t compressionCode);
    bool WritePixelData(CIOStream& stream, uint16_t compressionCode);
    // Copies the image, its pixels, offsets and palette; not the hardware texture, owner or asset part.
    void CopyFrom(const CTextureBitmap& other);
    // Reads the asset record again into this bitmap; when the read fails, or brings no pixels where
    // the bitmap held a picture, the bitmap is left exactly as it was (sizes, pixels, identity), so
    // the hardware texture made from it goes on drawing.
    bool RereadRecord(CIOStream& stream);

    // Builds the image from one level of caller pixels (resizing, mip levels, conversion to 32-bit
    // ARGB as the creation flags ask). With bCopy false the bitmap takes the buffer, which must come
    // from new uint8_t[], keeping it as pixel data or freeing it after copying.
    void InitFromPixels(void* pixels, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                        uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask,
                        uint32_t creationFlags, bool bCopy);
    // Builds the image from ready data with all its levels; always copies.
    void InitFromLevels(const void* pixels, uint32_t dataSize, const uint32_t* levelOffsets,
                        uint32_t levelCount, uint32_t bytesPerPixel, uint32_t width, uint32_t height,
                        uint32_t redMask, uint32_t greenMask, uint32_t blueMask, uint32_t alphaMask,
                        uint32_t creationFlags);
    // Converts level 0 to another true-colour format and rebuilds the bitmap (mip chain included).
    void ConvertFormat(uint32_t bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                       uint32_t alphaMask);
    // Fills levels 1 and up from level 0.
    void BuildMipLevels();
    // Removes the largest level from the geometry only and returns its old byte size; the caller
    // rebuilds offsets and data. Refused (0) with fewer than two levels.
    uint32_t DropTopLevel();
    // Converts all levels whose sizes are both at least 4 to DXT3 through the rasterizer; smaller
    // levels are dropped.
    void ConvertToDXT3(CRasterizerInterface* rasterizer);
    // Converts all levels of a 32-bit bitmap to indices into the palette (at most 256 colours).
    void ConvertToPalettized(const CQuantizedPalette& palette);
    // Darkens (positive amount) or brightens (negative) by shifting the colour channels.
    void ShiftColors(int32_t amount);
    // Unless pinned by flag 0x800: frees pixel data, level offsets and palette; the hardware texture
    // stays.
    void FreePixelData();

    // Pixel data + the level's offset; null without data or for a level out of range.
    uint8_t* GetMipData(uint32_t level) const;
    uint32_t GetMipWidth(uint32_t level) const;
    uint32_t GetMipHeight(uint32_t level) const;
    // Address of a level-0 pixel, or null outside the image or its data.
    uint8_t* GetPixelAddress(int32_t x, int32_t y) const;
    // The level-0 pixel's colour; opaque white where GetPixelAddress gives null.
    uint32_t GetPixelColor(int32_t x, int32_t y) const;
    // Copies the inclusive source rectangle to (destinationX, destinationY), mirrored and/or
    // transposed by the flip flags; palettized destinations are not written.
    void CopyRect(const CTextureBitmap& source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  int32_t destinationX, int32_t destinationY, uint32_t flipFlags);
    // One unfiltered texel as 0xAARRGGBB with wrap, clamp or mirror addressing.
    uint32_t Sample(float u, float v, int32_t level, uint32_t addressing) const;

    CMaterial* GetOwner() const { return m_owner; }
    void SetOwner(CMaterial* owner) { m_owner = owner; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetBitsPerPixel() const { return m_bitsPerPixel; }
    uint32_t GetRedMask() const { return m_redMask; }
    uint32_t GetGreenMask() const { return m_greenMask; }
    uint32_t GetBlueMask() const { return m_blueMask; }
    uint32_t GetAlphaMask() const { return m_alphaMask; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    int32_t GetLog2Width() const { return m_log2Width; }
    int32_t GetLog2Height() const { return m_log2Height; }
    uint32_t GetLevelCount() const { return m_levelCount; }
    uint32_t GetLevel0Size() const { return m_level0Size; }
    uint32_t GetDataSize() const { return m_dataSize; }
    uint8_t* GetPixelData() const { return m_pixelData.get(); }
    const uint32_t* GetLevelOffsets() const { return m_levelOffsets.get(); }
    const uint32_t* GetPalette() const { return m_palette.get(); }
    uint32_t GetPaletteCount() const { return m_paletteCount; }

private:
    // The material's older records carry the bitmap fields inline.
    friend class CMaterial;

    void ReleasePixelStorage();
    // Exchanges the image: sizes, format, flags, pixels, offsets and palette.
    void SwapImage(CTextureBitmap& other);
    // The flags the format and the pixels give, for the set depth and masks: alpha zero, partial
    // and all zero over the first pixelCount pixels (alpha zero alone without pixels), colour,
    // standard ARGB, power of two, square.
    uint32_t DescribePixels(const uint8_t* source, uint32_t bytesPerPixel, uint64_t pixelCount,
                            uint32_t width, uint32_t height) const;
    // Whether the geometry read from a record is one this bitmap can hold; logs why not.
    bool IsRecordGeometrySound() const;
    // Bytes level i needs by the format (blocks for DXT, pixels otherwise).
    uint64_t GetLevelByteSize(uint32_t level) const;
    // Frees what was read and marks the pixels absent.
    bool FailPixelRead();
    // Reads bits / 8 bytes at a byte offset of the pixel data; false when they lie outside it.
    bool ReadPixel(uint64_t offset, uint32_t& value) const;

    CMaterial* m_owner = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bitsPerPixel = 0;
    uint32_t m_redMask = 0;
    uint32_t m_greenMask = 0;
    uint32_t m_blueMask = 0;
    uint32_t m_alphaMask = 0;
    uint32_t m_flags = 0;
    int32_t m_log2Width = 0;
    int32_t m_log2Height = 0;
    uint32_t m_levelCount = 0;
    uint32_t m_level0Size = 0;
    uint32_t m_dataSize = 0;
    std::unique_ptr<uint8_t[]> m_pixelData;
    std::unique_ptr<uint32_t[]> m_levelOffsets;
    std::unique_ptr<uint32_t[]> m_palette;
    uint32_t m_paletteCount = 0;
};
