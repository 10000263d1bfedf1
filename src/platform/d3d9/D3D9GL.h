// The OpenGL back end of the Direct3D 9 layer: a 3.3 core context (through libepoxy) on the SDL
// window the device is created for. The back buffer is a framebuffer object (colour texture and
// depth-stencil) that Present draws into the window, rows flipped and through the gamma ramp.
// Direct3D's conventions hold at the interface: upper-left origin, depth 0..1, row 0 at the top of
// a locked surface. GL is called only on the thread that created the device.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <vector>

namespace platform
{

// Texture memory a device starts with; live default-pool resources take from it.
constexpr uint32_t GL_DEVICE_TEXTURE_MEMORY = 256u << 20;

// Hand-over of the device between threads, for drawing from a thread other than the one that made
// it: the device's thread releases the context, another thread acquires it (it becomes the thread
// that calls GL; calls from other threads do nothing or wait for it, as away from the device's thread
// always do) and releases it again when done, and the first thread acquires it back. Acquire is
// false while another thread holds the context; release is false from any thread but the holder.
// Devices of other back ends have no context: both are true for them.
bool AcquireDeviceContext(IDirect3DDevice9* device);
bool ReleaseDeviceContext(IDirect3DDevice9* device);

// While set, every Present keeps a copy of what it put in the window (for tests and tools).
void SetWindowCapture(bool capture);
// The window's pixels after the last Present as 0xAARRGGBB, row 0 at the top; false before one.
bool GetCapturedWindow(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height);

} // namespace platform
