// The 2D image library: a reference-counted handle over two implementations, the true-colour
// device-independent bitmap (GenericDib.h) and the palettized sprite image (PalettizedImage.h).
// Images made from memory keep pointing into the caller's bytes unless they own them (flag 0x80);
// every reader is bounded by the size it was given.
#pragma once

#include "platform/gdi/Gdi.h"

#include <cstdint>
#include <vector>

class CImageImpl;

// Reference-counted handle: copying adds a reference, destroying releases one.
class CImage
{
public:
    CImage() = default;
    // Adopts one reference of impl (a new implementation starts with one).
    explicit CImage(CImageImpl* impl) : m_impl(impl) {}
    CImage(const CImage& other);
    CImage(CImage&& other) noexcept;
    CImage& operator=(const CImage& other);
    CImage& operator=(CImage&& other) noexcept;
    ~CImage();

    CImageImpl* GetImpl() const { return m_impl; }
    bool IsEmpty() const { return m_impl == nullptr; }
    void Release();

private:
    CImageImpl* m_impl = nullptr;
    uint32_t m_reserved = 0;
};

// Inclusive corners.
struct CImageRect
{
    int32_t x0 = 0;
    int32_t y0 = 0;
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t Width() const { return x1 - x0 + 1; }
    int32_t Height() const { return y1 - y0 + 1; }
};

enum : uint16_t
{
    IMAGE_VALID = 0x1,
    IMAGE_HAS_ALPHA = 0x2,
    IMAGE_FROM_BMP = 0x8,
    IMAGE_FROM_TIFF = 0x10,
    IMAGE_FROM_TARGA = 0x20,
    IMAGE_PALETTIZED = 0x40,
    IMAGE_OWNS_DATA = 0x80,
    IMAGE_DITHER = 0x100,
    IMAGE_ALPHA_MASK = 0x200,
    IMAGE_SYSTEM_COLORS_16 = 0x400,
    IMAGE_SYSTEM_COLORS_240 = 0x800,
    IMAGE_COMPRESS = 0x1000,
};

enum ImageType
{
    IMAGE_TYPE_BMP = 0,
    IMAGE_TYPE_TIFF = 1,
    IMAGE_TYPE_PALETTIZED = 2,
    IMAGE_TYPE_C2 = 3,
    IMAGE_TYPE_TARGA = 4,
    IMAGE_TYPE_TARGA_RLE = 5,
    IMAGE_TYPE_OTHER = 6,
};

// The shared interface; the virtual operations keep the order of the library's slot table, the
// unused slots included. Base behaviour is the no-op (nothing, 0 or null).
class CImageImpl
{
public:
    CImageImpl() = default;
    CImageImpl(const CImageImpl&) = delete;
    CImageImpl& operator=(const CImageImpl&) = delete;

    // Parses a file image of size bytes; false when it is not usable.
    virtual bool SetData(const uint8_t* data, uint32_t size);
    virtual ~CImageImpl();
    virtual void Unused2() {}
    // Draws a palettized source into this image.
    virtual int32_t ReceivePalettized(CImageImpl& source, const CImageRect* sourceRect,
                                      const CImageRect* destRect);
    // Draws (or quantises) a generic source into this image.
    virtual int32_t ReceiveGeneric(CImageImpl& source, const CImageRect* sourceRect,
                                   const CImageRect* destRect);
    virtual void Unused5() {}
    virtual int32_t ReceiveGenericStretched(CImageImpl& source, const CImageRect* sourceRect,
                                            const CImageRect* destRect);
    virtual int32_t ReceiveGenericDithered(CImageImpl& source, const CImageRect* sourceRect,
                                           const CImageRect* destRect);
    // Decodes count pixels of a row from firstColumn into a row of destBits (15, 16, 24, 32).
    virtual int32_t BltRow(void* destRow, int32_t destBits, int32_t row, int32_t firstColumn, int32_t count);
    // As BltRow into 16-bit rows with every pixel doubled in both directions (destPitch in bytes).
    virtual int32_t BltRowDoubled(void* destRow, uint32_t destPitch, int32_t row, int32_t firstColumn,
                                  int32_t count);
    virtual int32_t Draw(platform::HDC context, int32_t x, int32_t y);
    virtual int32_t DrawStretched(platform::HDC context, const CImageRect& sourceRect,
                                  const CImageRect& destRect);
    // BltTo with both rectangles covering the whole images.
    virtual int32_t BltToAll(CImage target);
    // Draws this image into the target through the target's receive operation.
    virtual int32_t BltTo(CImage target, const CImageRect* sourceRect, const CImageRect* destRect);
    virtual int32_t StretchBltTo(CImage target, const CImageRect* sourceRect, const CImageRect* destRect);
    // Row transfers into a destination buffer of destBits pixels (destPitch in bytes), through BltRow.
    virtual int32_t TransferRowsFull(void* dest, uint32_t destPitch, int32_t destBits);
    virtual int32_t TransferRows(void* dest, uint32_t destPitch, int32_t destBits,
                                 const CImageRect& sourceRect);
    // Destination twice the source doubles the pixels; half the source takes every second pixel.
    virtual int32_t TransferRowsScaled(void* dest, uint32_t destPitch, int32_t destBits,
                                       const CImageRect& sourceRect, const CImageRect& destRect);
    virtual int32_t SetColorBits(int32_t bits);
    virtual void SwapRedBlue() {}
    virtual void ApplyGamma(float gamma);
    virtual void SetPaletteLimit(int32_t limit);
    // The palette entries (15 or 16 bits) and their count; null for images without a palette.
    virtual const uint16_t* GetPalette(int32_t* count);
    virtual int32_t BltToDithered(CImage target, const CImageRect* sourceRect, const CImageRect* destRect);
    virtual void GetSize(int32_t* width, int32_t* height);
    // 24-bit key 0x00RRGGBB; a top byte of 1 disables the key.
    virtual void SetColorKey(uint32_t key);
    virtual void Unused26() {}
    // -1 outside the image.
    virtual int32_t GetPixel(int32_t x, int32_t y);
    virtual void SetPixel(int32_t x, int32_t y, uint32_t color);
    virtual void GetBounds(CImageRect& bounds);
    // The row stream and the position inside it of a pixel; false where there is none.
    virtual bool FindPixel(int32_t x, int32_t y, const uint8_t** op, int32_t* offset);
    virtual CImage Clone();
    virtual void FlipVertical() {}
    virtual void MirrorHorizontal() {}
    virtual bool SaveFile(const char* path);
    // Writes the file image to buffer (nothing for null) and returns its size.
    virtual uint32_t SaveToMemory(uint8_t* buffer);
    virtual bool CheckValid();
    virtual platform::HDC GetDC();
    virtual platform::HBITMAP GetBitmapHandle();
    virtual void ReleaseDC() {}
    // The image frees its source data (a file loader buffer) when it goes.
    virtual void TakeOwnership();
    virtual int32_t WriteRowsChunked(const char* path);

    void AddRef() { ++m_refCount; }
    // Deletes the image at 0.
    void ReleaseRef();

    int32_t m_refCount = 1;
    uint16_t m_flags = 0;
    int32_t m_colorBits = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_rowLength = 0;
    uint8_t* m_pixels = nullptr;
    const uint8_t* m_sourceData = nullptr;
    uint32_t m_sourceSize = 0;

protected:
    // Frees the source data when owned.
    void FreeSourceData();
};

int32_t DetectImageType(const uint8_t* data, uint32_t size);
// An empty handle for data that is neither BMP, TIFF, Targa nor palettized.
CImage LoadImageFromMemory(const uint8_t* data, uint32_t size);
CImage LoadImageFile(const char* path);
CImage CreateImage(int32_t width, int32_t height, int32_t colorBits);
CImage CreatePalettizedImage();
void InitImageTables();
void ReportUnsupportedBlt(int32_t sourceBits, int32_t destBits);

// The blend tables on 5-bit channels: [t][a][b] moves b toward a by t/32; the quarter table holds
// t = 8, 16, 24; the shade table darkens v by level s.
extern uint8_t g_imageBlendTable[32][32][32];
extern uint8_t g_imageQuarterTable[3][32][32];
extern uint16_t g_imageShadeTable[32][32];
