// The world's mouse cursor: an animated sprite of an art set, shown either as the device's hardware
// cursor (the frame is rendered once into the rasterizer's cursor surface and only moved afterwards)
// or drawn by the game every frame.
#pragma once

#include <cstdint>

class CArtSet;
class CArtSprite;
class CSceneDrawContext;

// The hardware cursor image's alpha rule: a pixel whose alpha has its top bit set becomes opaque,
// any other keeps its alpha. bits holds size rows of size 32-bit pixels, pitch bytes apart.
void OpaqueCursorPixels(uint8_t* bits, uint32_t pitch, uint32_t size);

class CMouseCursor
{
public:
    CMouseCursor(const char* artPath, bool bHardware);
    ~CMouseCursor();
    CMouseCursor(const CMouseCursor&) = delete;
    CMouseCursor& operator=(const CMouseCursor&) = delete;

    bool IsVisible() const;
    void SetVisible(bool visible);
    void SetFrame(int32_t frame);
    // Switches between the hardware cursor and the drawn one at once, keeping frame and visibility.
    void SetHardware(bool bHardware);
    bool IsHardware() const { return m_bHardware; }
    // The side of the square hardware surface: the largest frame, each side a power of two.
    uint32_t GetHardwareSize();
    // backBufferLocked: the back buffer is held locked by the caller (software drawing waits).
    bool Draw(CSceneDrawContext* context, bool bFlag, bool backBufferLocked);
    void Tick();

    CArtSet* GetArtSet() const { return m_artSet; }
    CArtSprite* GetSprite() const { return m_sprite; }
    int32_t GetUploadedFrame() const { return m_uploadedFrame; }
    int32_t GetRequestedFrame() const { return m_requestedFrame; }

private:
    CArtSet* m_artSet = nullptr;
    CArtSprite* m_sprite = nullptr;
    uint32_t m_lastMoveTime = 0;
    int32_t m_uploadedFrame = -1;
    int32_t m_uploadFrameNumber = -1;
    int32_t m_requestedFrame = -1;
    bool m_bHardware = false;
};
