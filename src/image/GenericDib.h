// The true-colour image: a software bitmap section of 8, 15, 16, 24 or 32 bits (rows top first,
// padded to 4 bytes; 15-bit is 5:5:5, 16-bit 5:6:5, 24-bit blue, green, red), with an optional
// 8-bit alpha plane and a 24-bit colour key. Made from BMP, TIFF or Targa bytes or created blank.
#pragma once

#include "image/Image.h"

#include <cstddef>
#include <vector>

// The width and height an image file's header claims (BMP, TIFF, Targa or palettized), read without
// decoding anything; false for data of no known type or a header cut short.
bool ReadImageFileSize(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height);

class QZGenericDibImpl : public CImageImpl
{
public:
    // An image read from a file image of size bytes (BMP, TIFF or Targa); invalid when unreadable.
    QZGenericDibImpl(const uint8_t* data, uint32_t size);
    // The width and height a BMP, TIFF or Targa header claims, read without decoding; false when the
    // header is cut short or names none.
    static bool ReadFileSize(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height);
    // A blank image of 15, 16, 24 or 32 bits; invalid when the section cannot be made.
    QZGenericDibImpl(int32_t width, int32_t height, int32_t colorBits);
    ~QZGenericDibImpl() override;

    int32_t ReceivePalettized(CImageImpl& source, const CImageRect* sourceRect,
                              const CImageRect* destRect) override;
    int32_t ReceiveGeneric(CImageImpl& source, const CImageRect* sourceRect,
                           const CImageRect* destRect) override;
    int32_t ReceiveGenericStretched(CImageImpl& source, const CImageRect* sourceRect,
                                    const CImageRect* destRect) override;
    int32_t BltRow(void* destRow, int32_t destBits, int32_t row, int32_t firstColumn, int32_t count) override;
    int32_t Draw(platform::HDC context, int32_t x, int32_t y) override;
    int32_t DrawStretched(platform::HDC context, const CImageRect& sourceRect,
                          const CImageRect& destRect) override;
    int32_t StretchBltTo(CImage target, const CImageRect* sourceRect, const CImageRect* destRect) override;
    void ApplyGamma(float gamma) override;
    int32_t BltToDithered(CImage target, const CImageRect* sourceRect, const CImageRect* destRect) override;
    void SetColorKey(uint32_t key) override;
    // Colours are 0x00BBGGRR on both paths.
    int32_t GetPixel(int32_t x, int32_t y) override;
    void SetPixel(int32_t x, int32_t y, uint32_t color) override;
    CImage Clone() override;
    void FlipVertical() override;
    void MirrorHorizontal() override;
    // A BMP file: bottom row first, pixel bits at byte 60; an 8-bit image writes its 256-entry
    // colour table after the info header and its pixel bits after that.
    bool SaveFile(const char* path) override;
    uint32_t SaveToMemory(uint8_t* buffer) override;
    platform::HDC GetDC() override;
    platform::HBITMAP GetBitmapHandle() override;
    void ReleaseDC() override;

    // The BMP file image as SaveFile writes it.
    std::vector<uint8_t> EncodeBmp() const;
    // Pixel (x, y) of the section; no bounds check.
    uint8_t* PixelAt(int32_t x, int32_t y) const
    {
        return m_pixels + size_t(y) * size_t(m_rowLength) +
               size_t(x) * size_t(m_colorBits == 15 ? 2 : m_colorBits / 8);
    }

    std::vector<uint8_t> m_alpha; // width x height, top row first, with IMAGE_HAS_ALPHA
    platform::HBITMAP m_bitmap = nullptr;
    uint32_t m_colorKey = 0xFF000000;
    bool m_keyEnabled = true;
    platform::HDC m_screenDC = nullptr;
    platform::HDC m_memoryDC = nullptr;
    platform::HBITMAP m_previousBitmap = nullptr;
    // The file held fewer pixels than its header promised; the missing ones stay black.
    bool m_bCutShort = false;

private:
    QZGenericDibImpl() = default;
    // Makes the section; 8-bit sections take the colour table given.
    bool CreateSection(int32_t width, int32_t height, int32_t colorBits, const uint32_t* colors = nullptr,
                       uint32_t colorCount = 0);
    void LoadBmp(const uint8_t* data, uint32_t size);
    void LoadTarga(const uint8_t* data, uint32_t size);
    void LoadTiff(const uint8_t* data, uint32_t size);
    // The destination of a system call: a memory context with the bitmap selected (held by GetDC).
    platform::HDC SystemContext(bool& bTemporary);
    void EndSystemContext(platform::HDC context, bool bTemporary);
};

// Expands run-length Targa pixels (image types 9, 10, 11 without a colour map) into a copy holding
// the 18-byte header and width x height pixels; false when the data is not such a file. bCutShort
// tells whether the packets ended before the picture did.
bool DecodeTargaRle(const uint8_t* data, uint32_t size, std::vector<uint8_t>& out, bool& bCutShort);
