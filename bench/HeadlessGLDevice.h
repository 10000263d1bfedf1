// A headless square window (SDL's offscreen driver) with a started GL rasterizer for one benchmark,
// and the raw GL program the benchmarks draw their comparison with. When no GL device can be made,
// `started` stays false and the benchmark skips. Unless told otherwise, llvmpipe rasterizes on the
// calling thread, so that the CPU time of both sides holds the drawing they caused.
#pragma once

#include "app/Settings.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"

#include <epoxy/gl.h>

#include <cstdlib>
#include <malloc.h>
#include <utility>

struct HeadlessGLDevice
{
    // The window class is named after the benchmark; the window is size x size pixels.
    HeadlessGLDevice(const char* className, int32_t size) : className(className)
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // Fixed allocator thresholds: glibc's adaptive ones depend on what the process did before,
        // and llvmpipe's per-frame memory handed back to the system and faulted in again each
        // frame weighed on one side of a pair and not the other.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        setenv("LP_NUM_THREADS", "0", 0);
        platform::SetOpenGLWindows(true);
        platform::WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = className;
        platform::RegisterClassA(windowClass);
        window = platform::CreateWindowExA(0, className, "bench", platform::WS_POPUP, 0, 0, size, size,
                                           nullptr, nullptr, nullptr, nullptr);
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = size;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer = new CD3DRasterizer();
        started = window && rasterizer->Init(window, video, false, true);
    }
    ~HeadlessGLDevice()
    {
        delete rasterizer;
        platform::DestroyWindow(window);
        platform::UnregisterClassA(className, nullptr);
    }
    HeadlessGLDevice(const HeadlessGLDevice&) = delete;
    HeadlessGLDevice& operator=(const HeadlessGLDevice&) = delete;

    const char* className;
    void* window = nullptr;
    CD3DRasterizer* rasterizer = nullptr;
    bool started = false;
};

// A program linked from one vertex and one fragment shader source, for the raw GL side.
inline GLuint LinkRawGLProgram(const char* vertex, const char* fragment)
{
    GLuint program = glCreateProgram();
    for (auto [type, source] :
         {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, {GLenum(GL_FRAGMENT_SHADER), fragment}})
    {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}
