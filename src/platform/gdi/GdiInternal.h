// The objects behind the GDI stand-in's handles, shared by its bitmap and font halves.
#pragma once

#include "platform/gdi/Gdi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform
{

struct GdiFont;

struct GdiBitmap
{
    int32_t width = 0;
    int32_t height = 0; // signed, as created
    int32_t bitCount = 0;
    bool b565 = false;
    uint32_t rowBytes = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> colors; // 8-bit colour table
    int selectedCount = 0;
    bool bDeletePending = false;

    // Byte address of pixel (x, y), y counted from the top.
    uint8_t* At(int32_t x, int32_t y)
    {
        int32_t row = height < 0 ? y : (height - 1 - y);
        return pixels.data() + size_t(row) * rowBytes + size_t(x) * size_t(bitCount / 8);
    }
    int32_t Rows() const { return height < 0 ? -height : height; }
};

struct GdiContext
{
    bool bScreen = false;
    GdiBitmap* bitmap = nullptr;
    GdiFont* font = nullptr;
    COLORREF textColor = 0;
    int32_t bkMode = 2;  // OPAQUE
    int32_t mapMode = 1; // MM_TEXT
};

// Drops the context's hold on its selected font (freeing a font whose deletion waited for it).
void ReleaseContextFont(GdiContext* context);

} // namespace platform
