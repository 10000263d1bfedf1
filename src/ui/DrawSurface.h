// The 2-D drawing target: the locked back buffer (or any block of pixels) as the 2-D layers and their
// fonts and elements see it. The pixel pointer is null while the back buffer is not locked; a font
// that unlocks and relocks the back buffer stores the new address here.
#pragma once

#include <cstdint>

// An object a surface keeps alive; the surface releases its reference when destroyed.
class CDrawSurfaceObject
{
public:
    virtual ~CDrawSurfaceObject() = default;
    uint32_t AddRef() { return ++m_refs; }
    uint32_t Release()
    {
        uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    uint32_t m_refs = 1;
};

class CDrawSurface
{
public:
    CDrawSurface() = default;
    CDrawSurface(void* pixels, int32_t width, int32_t height, int32_t pitch, int32_t bitsPerPixel)
        : m_pixels(pixels), m_width(width), m_height(height), m_pitch(pitch), m_bitsPerPixel(bitsPerPixel)
    {
    }
    ~CDrawSurface()
    {
        if (m_object)
            m_object->Release();
    }
    CDrawSurface(const CDrawSurface&) = delete;
    CDrawSurface& operator=(const CDrawSurface&) = delete;

    void* m_pixels = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitch = 0; // bytes per row
    int32_t m_bitsPerPixel = 0;
    CDrawSurfaceObject* m_object = nullptr; // owned reference, or null
    uint32_t m_flags = 0;
};
