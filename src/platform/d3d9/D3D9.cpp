/*
 * Chooses the back end at each creation call from one process-wide factory pointer, so swapping it
 * leaves Direct3D objects already made untouched.
 */
#include "platform/d3d9/D3D9.h"

namespace platform
{

namespace
{

Direct3DFactory g_factory = nullptr;

} // namespace

IDirect3D9* Direct3DCreate9(uint32_t sdkVersion)
{
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return g_factory ? g_factory() : CreateOpenGLDirect3D();
}

Direct3DFactory SetDirect3DFactory(Direct3DFactory factory)
{
    Direct3DFactory previous = g_factory;
    g_factory = factory;
    return previous;
}

} // namespace platform
