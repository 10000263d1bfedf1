// The base of every hardware texture hung on a texture bitmap (the bitmap's hardware-texture link).
// The renderer owns these objects; a bitmap gives its link back through Release, never delete.
#pragma once

#include <cstdint>

class QZDTexture
{
public:
    virtual ~QZDTexture() = default;

    // The texel at (u, v) of a mip level as 0xAARRGGBB; the base answers opaque white.
    virtual void GetTexelColor(uint32_t& color, float u, float v, int mipLevel)
    {
        (void)u;
        (void)v;
        (void)mipLevel;
        color = 0xFFFFFFFFu;
    }
    virtual void SetUserValue(float value) { (void)value; }
    // The size at which a user needs the texture on screen this frame.
    virtual void SetPriority(float requestedSize) { (void)requestedSize; }
    virtual float GetRequestedSize() { return 0.0f; }
    // Gives the texture back to its owner (the cache); the bitmap forgets its link afterwards.
    virtual void Release() {}
};
