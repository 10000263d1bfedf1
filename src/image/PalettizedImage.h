// The palettized sprite image: up to 256 colours of 15 (5:5:5) or 16 (5:6:5) bits, each row either
// plain palette indices or a stream of drawing operations (transparency, blending, shadows). It is
// held as one uncompressed "QZ" file image in memory that the image owns; rows decode into 15-, 16-,
// 24- and 32-bit destination rows. The row decoder's functions are process-wide: one decode at a time.
#pragma once

#include "image/Image.h"

#include <cstddef>
#include <vector>

constexpr uint32_t kPalettizedHeaderSize = 33;
// Room kept after a decoded file image.
constexpr uint32_t kPalettizedDecodeSlack = 512;

enum PalettizedOp : uint8_t
{
    QZ_OP_END = 0,
    QZ_OP_SKIP = 1,
    QZ_OP_BLEND = 2,
    QZ_OP_OPAQUE = 3,
    QZ_OP_SHADE = 4,
    QZ_OP_SHADE_RUN = 5,
    QZ_OP_ALTERNATE = 6,
    QZ_OP_RUN = 0x80,
    QZ_OP_LITERAL = 0xC0,
};
constexpr int32_t kPalettizedShortOpMax = 63;
constexpr int32_t kPalettizedMaxRun = 273;

class CPalettizedImageImpl : public CImageImpl
{
public:
    CPalettizedImageImpl();
    ~CPalettizedImageImpl() override;

    // Parses a "QZ" file image; a compressed body is decoded. The bytes are copied.
    bool SetData(const uint8_t* data, uint32_t size) override;
    // Quantises a 24-bit generic source into this image (dithered when flag 0x100 is set).
    int32_t ReceiveGeneric(CImageImpl& source, const CImageRect* sourceRect,
                           const CImageRect* destRect) override;
    int32_t ReceiveGenericDithered(CImageImpl& source, const CImageRect* sourceRect,
                                   const CImageRect* destRect) override;
    int32_t BltRow(void* destRow, int32_t destBits, int32_t row, int32_t firstColumn, int32_t count) override;
    int32_t BltRowDoubled(void* destRow, uint32_t destPitch, int32_t row, int32_t firstColumn,
                          int32_t count) override;
    int32_t DrawStretched(platform::HDC context, const CImageRect& sourceRect,
                          const CImageRect& destRect) override;
    int32_t SetColorBits(int32_t bits) override;
    void SwapRedBlue() override;
    void ApplyGamma(float gamma) override;
    void SetPaletteLimit(int32_t limit) override;
    const uint16_t* GetPalette(int32_t* count) override;
    // -1 outside or where transparent; 768 for images of plain indices; else the 16-bit colour.
    int32_t GetPixel(int32_t x, int32_t y) override;
    void GetBounds(CImageRect& bounds) override;
    bool FindPixel(int32_t x, int32_t y, const uint8_t** op, int32_t* offset) override;
    CImage Clone() override;
    bool SaveFile(const char* path) override;
    uint32_t SaveToMemory(uint8_t* buffer) override;
    int32_t WriteRowsChunked(const char* path) override;

    int32_t WriteRows(const char* path);
    // Plain images only: every pixel of the palette entry matching the colour (0x00RRGGBB) gets the
    // new index; returns how many changed.
    int32_t ReplaceColor(uint32_t color, uint8_t newIndex);
    bool WritePaletteFile(const char* path);
    // count x 3 bytes red, green, blue; the header's colour bits become 15.
    void GetPaletteRGB(uint8_t* out);
    uint16_t GetPaletteEntry(int32_t index) const;
    // The row's stream (or its indices); null outside 0..height - 1.
    const uint8_t* GetRowData(int32_t row) const;

    bool HasStreams() const { return m_bStreams; }
    // The uncompressed file image held in memory.
    const std::vector<uint8_t>& GetFileImage() const { return m_image; }

    int32_t m_paletteLimit = -1;

private:
    int32_t Quantise(CImageImpl& source, bool bDither);
    // Points the fields at m_image after it changed; false when it is not consistent.
    bool Attach();
    // The file image as saved (compression by flag 0x1000).
    std::vector<uint8_t> BuildFile();
    // Decodes a row into 16-bit colours and a coverage flag per pixel.
    bool DecodeRow16(int32_t row, std::vector<uint16_t>& colors, std::vector<uint8_t>& opaque) const;

    std::vector<uint8_t> m_image; // header, palette, body (uncompressed), plus slack
    uint32_t m_imageSize = 0;     // bytes of m_image in use
    std::vector<uint16_t> m_palette = std::vector<uint16_t>(256, 0); // the header's copy is written on save
    int32_t m_paletteCount = 0;
    uint32_t m_bodyOffset = 0;
    bool m_bStreams = false;
};

// The width and height a "QZ" file image's header claims, read without decoding; false when the
// header is cut short.
bool ReadPalettizedImageSize(const uint8_t* data, uint32_t size, int32_t& width, int32_t& height);

// The body coder of palettized files: bits packed least significant first.
// Returns the coded bits (count in bitCount).
std::vector<uint8_t> EncodePalettizedBody(const uint8_t* body, uint32_t size, uint32_t& bitCount);
// Decodes at most maxSize bytes into out; false on a stream that runs past bitCount or the data.
bool DecodePalettizedBody(const uint8_t* bits, uint32_t byteCount, uint32_t bitCount, uint32_t maxSize,
                          std::vector<uint8_t>& out);
// Merges colours (15- or 16-bit keys with their pixel counts) until at most limit remain: each time the
// colour of least distance-to-nearest x count goes into its nearest (ties: the earlier colour).
std::vector<uint32_t> ReduceColors(const std::vector<uint32_t>& keys, std::vector<uint64_t> counts,
                                   size_t limit, bool b565);
// Encodes one row of indices and 5-bit levels (31 opaque, 0 transparent) into operations (end byte
// included).
void EncodePalettizedRow(const uint8_t* indices, const uint8_t* levels, int32_t width,
                         const uint16_t* palette, std::vector<uint8_t>& out);
