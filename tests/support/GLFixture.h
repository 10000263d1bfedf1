// Tests on the OpenGL back end: SDL's offscreen driver, GL windows, and helpers to read pixels.
#pragma once

#include "support/RecordingFixture.h"
#include "platform/d3d9/D3D9GL.h"
#include "platform/win32/Window.h"

// SetUp switches the platform layer to GL windows and registers the window class that MakeWindow
// needs; a test then makes its windows, and TearDown undoes everything in reverse.
class GLTest : public testing::Test
{
protected:
    void SetUp() override
    {
        platform::SetDirect3DFactory(nullptr);
        platform::SetOpenGLWindows(true);
        WNDCLASSA();
    }
    void TearDown() override
    {
        // The device goes before the windows it may draw to, and the windows before their class,
        // which Win32 will not unregister while a window uses it.
        ReleaseDirect3D();
        DestroyWindows();
        platform::UnregisterClassA("GLTest", nullptr);
        platform::SetOpenGLWindows(false);
    }

    // The method hides the structure of the same name inside this class, hence the platform::
    // qualifier below.
    void WNDCLASSA()
    {
        platform::WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = "GLTest";
        platform::RegisterClassA(windowClass);
    }
    // An overlapped window of the client size, or a pop-up of the whole size.
    bool MakeWindow(int32_t width, int32_t height, bool popup = false)
    {
        void* window = nullptr;
        if (popup)
        {
            window = platform::CreateWindowExA(0, "GLTest", "GLTest", platform::WS_POPUP, 0, 0, width, height,
                                               nullptr, nullptr, nullptr, nullptr);
        }
        else
        {
            // The rectangle's right and bottom are inclusive here: a width of 640 gives 0 to 639,
            // and the + 1 below turns the adjusted edges back into a size.
            platform::RECT rect{0, 0, width - 1, height - 1};
            platform::AdjustWindowRect(rect, platform::WS_OVERLAPPEDWINDOW, false);
            window = platform::CreateWindowExA(0, "GLTest", "GLTest", platform::WS_OVERLAPPEDWINDOW, 0, 0,
                                               rect.right - rect.left + 1, rect.bottom - rect.top + 1,
                                               nullptr, nullptr, nullptr, nullptr);
        }
        // Only windows that were made are kept, so DestroyWindows never meets a null.
        if (window)
            m_windows.push_back(window);
        return window != nullptr;
    }
    void DestroyWindows()
    {
        for (void* window : m_windows)
            platform::DestroyWindow(window);
        m_windows.clear();
    }
    // The window made last, or null when there is none.
    void* Window() const { return m_windows.empty() ? nullptr : m_windows.back(); }

    static CVideoSettings Video(bool fullScreen, int32_t width, int32_t height)
    {
        CVideoSettings video;
        video.m_fullScreen = fullScreen ? 1 : 0;
        video.m_width = width;
        video.m_height = height;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        return video;
    }
    // One pixel of the whole back buffer as 0xAARRGGBB, read through a lock.
    static uint32_t ReadBackBuffer(CD3DRasterizer& rasterizer, uint32_t x, uint32_t y)
    {
        platform::IDirect3DSurface9* surface = rasterizer.GetDevice().GetBackBufferTarget().m_color;
        platform::D3DLOCKED_RECT locked;
        // Without a surface or a lock the result is 0xDEADBEEF, so a failed read shows up as an
        // odd colour.
        if (!surface || platform::FAILED(surface->LockRect(locked, nullptr, platform::D3DLOCK_READONLY)))
            return 0xDEADBEEF;
        // Pitch is the bytes from one row to the next, which may exceed width * 4: with a pitch of
        // 2560, pixel (3, 2) is at 5120 + 12 = 5132. The value is copied before the unlock, as
        // pBits holds only while locked.
        uint32_t pixel = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                            size_t(y) * size_t(locked.Pitch) + size_t(x) * 4);
        surface->UnlockRect();
        return pixel;
    }

private:
    // Set when the fixture is constructed, before SetUp, so the driver is chosen before a window
    // exists.
    test::ScopedEnv m_driver{"SDL_VIDEODRIVER", "offscreen"};
    std::vector<void*> m_windows;
};
