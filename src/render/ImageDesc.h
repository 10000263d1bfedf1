// The plain description of an image in memory that a locked surface is handed out as.
#pragma once

#include <cstdint>

class CImage;

struct CImageDesc
{
    void* m_bits = nullptr; // first pixel
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitch = 0; // bytes from one row to the next
    int32_t m_bitsPerPixel = 0;
    CImage* m_palette = nullptr;
    uint32_t m_flags = 0;
};
