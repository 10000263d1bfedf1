/*
 * Draws the mouse cursor from an art set, either as a hardware cursor image handed to the
 * rasterizer or as a sprite drawn in a scene of its own. In hardware mode SetFrame paints the
 * sprite's frame into the cursor surface, at most once per drawn frame, and Draw catches up on a
 * pending frame and moves the pointer. Tick calls Draw between frames when the mouse has moved.
 * The uploaded frame, the requested frame and the frame number of the last upload are the state
 * that SetFrame, Draw and SetHardware share.
 */
#include "ui/MouseCursor.h"

#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "core/Bits.h"
#include "platform/win32/Window.h"
#include "platform/winmm/Time.h"
#include "render/D3DRasterizer.h"
#include "render/ImageDesc.h"
#include "render/SceneDrawContext.h"
#include "ui/ArtSet.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr uint32_t MOVE_INTERVAL_MS = 25;

CSceneDrawContext* WorldSceneContext()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetSceneDrawContext() : nullptr;
}

CD3DRasterizer* ContextRasterizer(CSceneDrawContext* context)
{
    return context ? dynamic_cast<CD3DRasterizer*>(context->GetDefaultRasterizer()) : nullptr;
}

// Leaves x and y untouched when it returns false; Draw relies on that to keep the sprite's last
// position.
bool GetMousePosition(int32_t& x, int32_t& y)
{
    CGameWorld* world = GetGameWorld();
    CInputMan* input = world ? world->GetInputMan() : nullptr;
    if (!input)
        return false;
    input->GetMousePos(x, y);
    return true;
}

uint32_t PowerOfTwoAtLeast(uint32_t value)
{
    // One set bit is already a power of two and stays: 32 gives 32, while 33 has its highest bit
    // at 5 and gives 1 << 6 = 64. 0 stays 0.
    return CountSetBits(value) > 1 ? 1u << (HighestBitIndex(value) + 1) : value;
}

} // namespace

CMouseCursor::CMouseCursor(const char* artPath, bool bHardware) : m_bHardware(bHardware)
{
    m_artSet = new CArtSet();
    // If the file does not load, no sprite is created, so the other methods test m_sprite before
    // using it.
    if (m_artSet->LoadFile(artPath, true))
        m_sprite = m_artSet->CreateSprite("mousecursor");
}

CMouseCursor::~CMouseCursor()
{
    delete m_artSet;
}

bool CMouseCursor::IsVisible() const
{
    return m_sprite && m_sprite->m_visible != 0;
}

void CMouseCursor::SetVisible(bool visible)
{
    // Without a sprite the cursor does nothing at all.
    if (!m_sprite)
        return;
    // The frame time and textures are touched only on a real change; the show call below is made
    // every time.
    if ((m_sprite->m_visible != 0) != visible)
    {
        m_sprite->m_visible = visible ? 1 : 0;
        m_sprite->m_frameTime = 0.0f;
        if (visible)
            m_artSet->RebuildTextures();
    }
    if (m_bHardware)
    {
        if (CD3DRasterizer* rasterizer = ContextRasterizer(WorldSceneContext()))
            rasterizer->ShowCursor(visible);
    }
    else
        platform::ShowCursor(visible);
}

void CMouseCursor::SetHardware(bool bHardware)
{
    if (bHardware == m_bHardware)
        return;
    // Read before the switch so that the new mode can be given the same visibility at the end.
    const bool visible = IsVisible();
    if (m_bHardware)
    {
        // The hardware pointer is hidden while m_bHardware is still set; afterwards SetVisible no
        // longer reaches the rasterizer.
        if (CD3DRasterizer* rasterizer = ContextRasterizer(WorldSceneContext()))
            rasterizer->ShowCursor(false);
    }
    m_bHardware = bHardware;
    // The hardware image is uploaded again by the next Draw; the drawn sprite needs its textures.
    m_uploadedFrame = -1;
    m_uploadFrameNumber = -1;
    if (m_sprite)
        m_requestedFrame = m_sprite->GetFrame();
    if (!m_bHardware && visible)
        m_artSet->RebuildTextures();
    SetVisible(visible);
}

uint32_t CMouseCursor::GetHardwareSize()
{
    if (!m_sprite)
        return 1;
    // Measuring steps the sprite through its frames, so the current one is put back afterwards.
    const int32_t current = m_sprite->GetFrame();
    int32_t width = 1, height = 1;
    for (int32_t frame = 0; frame < m_sprite->GetFrameCount(); ++frame)
    {
        m_sprite->SetFrame(frame);
        width = std::max(width, m_sprite->GetFrameWidth());
        height = std::max(height, m_sprite->GetFrameHeight());
    }
    m_sprite->SetFrame(current);
    // One square size fits every frame, so the surface need not change during an animation: a
    // largest width of 40 and height of 24 give 64 and 32, hence 64.
    return std::max(PowerOfTwoAtLeast(uint32_t(width)), PowerOfTwoAtLeast(uint32_t(height)));
}

// Makes a pixel fully opaque when its top bit is set and leaves the others alone: 0x80123456
// becomes 0xFF123456, 0x00123456 stays. The pitch is in bytes and must hold at least size 32-bit
// pixels.
void OpaqueCursorPixels(uint8_t* bits, uint32_t pitch, uint32_t size)
{
    for (uint32_t row = 0; row < size; ++row)
    {
        auto* pixels = reinterpret_cast<uint32_t*>(bits + size_t(row) * pitch);
        for (uint32_t x = 0; x < size; ++x)
            if (pixels[x] & 0x80000000u)
                pixels[x] |= 0xFF000000u;
    }
}

void CMouseCursor::SetFrame(int32_t frame)
{
    if (!m_sprite || m_sprite->GetFrameCount() <= 0)
        return;
    frame = std::clamp(frame, 0, m_sprite->GetFrameCount() - 1);
    m_sprite->SetFrame(frame);
    if (!m_bHardware)
        return;
    // Recorded before the checks below, so a request that cannot be uploaded now is still known to
    // Draw.
    m_requestedFrame = frame;
    CSceneDrawContext* context = WorldSceneContext();
    // Without a context the number is -1, equal to the reset mark, so after a reset nothing is
    // uploaded until a context exists.
    const int32_t frameNumber = context ? int32_t(context->GetFrameNumber()) : -1;
    // One upload per drawn frame; a request in between is applied by the next Draw.
    if (frameNumber == m_uploadFrameNumber || frame == m_uploadedFrame)
        return;
    m_uploadedFrame = frame;
    m_uploadFrameNumber = frameNumber;
    CD3DRasterizer* rasterizer = ContextRasterizer(context);
    if (!rasterizer)
        return;
    const uint32_t size = GetHardwareSize();
    CLockedSurfaceInfo info;
    rasterizer->GetCursorSurface(size, info);
    // The surface must hold size rows of 32-bit pixels: a size of 64 needs a pitch of at least 256
    // bytes.
    if (!info.m_bits || info.m_width < size || info.m_height < size || info.m_pitch < size * 4)
        return;

    // The pixel format is shared by other 2-D drawing, so it is saved here and put back once the
    // frame is painted.
    const int32_t previousFormat = Get2DPixelFormat();
    Set2DPixelFormat(15);
    m_artSet->ReloadIfFormatChanged();
    auto* bits = static_cast<uint8_t*>(info.m_bits);
    // Cleared row by row because the pitch may exceed the picture's width. Pixels the sprite does
    // not cover stay 0, which OpaqueCursorPixels leaves transparent.
    for (uint32_t row = 0; row < size; ++row)
        std::memset(bits + size_t(row) * info.m_pitch, 0, size_t(size) * 4);
    // The sprite itself is borrowed for the painting, so its position and visibility are restored
    // afterwards.
    const float savedX = m_sprite->m_positionX, savedY = m_sprite->m_positionY;
    const int32_t savedVisible = m_sprite->m_visible;
    // The hot spot counts as the frame's offset from the sprite's position: with a hotX of -5 the
    // sprite is placed at 5, its left edge falls on column 0 and the pointer's active point is
    // column 5.
    const int32_t hotX = m_sprite->GetHotSpotX(), hotY = m_sprite->GetHotSpotY();
    // The frame's top-left lands at the surface origin.
    m_sprite->m_positionX = float(-hotX);
    m_sprite->m_positionY = float(-hotY);
    // A hidden cursor would otherwise leave the image empty.
    m_sprite->m_visible = 1;
    CImageDesc surface{info.m_bits, int32_t(size), int32_t(size), int32_t(info.m_pitch), 32, nullptr, 0};
    m_sprite->Draw(surface, 0, 0, false, 0);
    m_sprite->m_positionX = savedX;
    m_sprite->m_positionY = savedY;
    m_sprite->m_visible = savedVisible;
    Set2DPixelFormat(previousFormat);

    OpaqueCursorPixels(bits, info.m_pitch, size);
    // Keeps the active point inside the image: 40 on a surface of size 32 becomes 31.
    const int32_t limit = int32_t(size) - 1;
    rasterizer->SetCursorImage(uint32_t(std::clamp(-hotX, 0, limit)), uint32_t(std::clamp(-hotY, 0, limit)));
}

bool CMouseCursor::Draw(CSceneDrawContext* context, bool bFlag, bool backBufferLocked)
{
    (void)bFlag;
    if (!m_sprite)
        return false;
    if (m_uploadedFrame == -1)
        SetFrame(0);
    // The sprite's position is the fallback when there is no input manager.
    int32_t x = int32_t(m_sprite->m_positionX), y = int32_t(m_sprite->m_positionY);
    GetMousePosition(x, y);
    CD3DRasterizer* rasterizer = ContextRasterizer(context);
    // Without a Direct3D rasterizer the hardware mode falls through to the drawn sprite.
    if (m_bHardware && rasterizer)
    {
        m_sprite->m_positionX = float(x);
        m_sprite->m_positionY = float(y);
        if (rasterizer->HasNoCursorSurface() || m_uploadedFrame != m_requestedFrame)
        {
            // Both marks are reset, or SetFrame would take the frame as already uploaded and
            // return early.
            m_uploadedFrame = -1;
            m_uploadFrameNumber = -1;
            SetFrame(m_requestedFrame);
        }
        // The position is in the picture; the pointer moves in the window around it.
        CScreenPoint point;
        rasterizer->OffsetScreenPoint(point, CScreenPoint{x, y}, false);
        rasterizer->SetCursorPosition(point.x, point.y, true);
        // Restarts the interval that Tick waits for, so a pointer just moved by a drawn frame is
        // not moved again at once.
        m_lastMoveTime = platform::timeGetTime();
        return true;
    }
    // The software cursor draws with the back buffer unlocked; the world calls again after unlocking.
    if (!m_artSet->HasHardwareTextures() || backBufferLocked || !context)
        return false;
    // Stored so that Tick can tell whether the mouse has moved since.
    m_sprite->m_positionX = float(x);
    m_sprite->m_positionY = float(y);
    // A scene that failed to begin (a lost device) is still ended: the context leaves it.
    const bool began = context->BeginScene(nullptr, nullptr, true);
    if (began)
        m_sprite->DrawHardware(context, 0, 0, 255);
    context->EndScene();
    return began;
}

void CMouseCursor::Tick()
{
    if (!m_sprite)
        return;
    int32_t x = 0, y = 0;
    if (!GetMousePosition(x, y))
        return;
    // Both conditions must hold: more than 25 ms since the last hardware move and a position that
    // differs from the stored one, so a resting mouse costs no drawing.
    if (platform::timeGetTime() - m_lastMoveTime > MOVE_INTERVAL_MS &&
        (x != int32_t(m_sprite->m_positionX) || y != int32_t(m_sprite->m_positionY)))
        Draw(WorldSceneContext(), false, false);
}
