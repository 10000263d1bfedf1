// Both Direct3D back ends answer bad arguments alike: the same sizes, formats, pools, levels and
// lock ranges are refused with the same codes (and the good ones accepted).
#include "support/GLFixture.h"

#include <functional>

using namespace platform;

namespace
{

// One call with the code both back ends must return. The call receives the device as an argument,
// so the same case runs on either one, and it must release whatever it creates because it runs
// twice.
struct Case
{
    const char* name;
    HRESULT expected;
    std::function<HRESULT(IDirect3DDevice9*)> call;
};

// A texture made for the case and released after it.
HRESULT WithTexture(IDirect3DDevice9* device, uint32_t levels, D3DPOOL pool,
                    const std::function<HRESULT(IDirect3DTexture9*)>& call)
{
    // The texture is 16 x 16. A failure to create it returns E_FAIL, which no case expects, so a
    // broken setup cannot pass for a refusal. The callback must release surfaces it takes and must
    // not keep the texture.
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(16, 16, levels, 0, D3DFMT_A8R8G8B8, pool, &texture)))
        return E_FAIL;
    HRESULT result = call(texture);
    texture->Release();
    return result;
}

HRESULT WithBuffer(IDirect3DDevice9* device, const std::function<HRESULT(IDirect3DVertexBuffer9*)>& call)
{
    // The buffer is 64 bytes long, the length that the lock cases are measured against. As with
    // the texture, E_FAIL marks a failed setup and matches no expected code.
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (FAILED(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &buffer)))
        return E_FAIL;
    HRESULT result = call(buffer);
    buffer->Release();
    return result;
}

// Locks part of a 64-byte buffer and returns the lock's code. 16 + 48 = 64 just fits, and 64 + 0
// is an empty lock at the end; 65 + 0 and 16 + 49 = 65 are refused. With a size of 0xFFFFFFF8 the
// 32-bit sum 16 + size wraps to 8, so a check on that sum alone would wrongly accept it.
HRESULT LockBuffer(IDirect3DDevice9* device, uint32_t offset, uint32_t size)
{
    return WithBuffer(device,
                      [&](IDirect3DVertexBuffer9* buffer)
                      {
                          void* data = nullptr;
                          HRESULT result = buffer->Lock(offset, size, &data, 0);
                          // Unlocked only after a successful lock, since unlocking a buffer that
                          // is not locked is itself refused.
                          if (SUCCEEDED(result))
                              buffer->Unlock();
                          return result;
                      });
}

// A copy from a surface of the source pool and format into a level of a texture of the target pool.
HRESULT Update(IDirect3DDevice9* device, D3DPOOL sourcePool, D3DFORMAT sourceFormat, uint32_t sourceSize,
               D3DPOOL targetPool, const RECT* rect, const POINT* at)
{
    // The source is a square of sourceSize and the target is level 0 of a 16 x 16 A8R8G8B8
    // texture. The copy is accepted from system memory into the default pool with equal formats; a
    // default-pool source, a managed target or an R5G6B5 source is refused. A null rectangle means
    // the whole source and a null point the top left corner, so a 32 x 32 source without a
    // rectangle does not fit.
    IDirect3DSurface9* source = nullptr;
    if (FAILED(
            device->CreateOffscreenPlainSurface(sourceSize, sourceSize, sourceFormat, sourcePool, &source)))
        return E_FAIL;
    HRESULT result = WithTexture(device, 1, targetPool,
                                 [&](IDirect3DTexture9* texture)
                                 {
                                     IDirect3DSurface9* target = nullptr;
                                     if (FAILED(texture->GetSurfaceLevel(0, &target)))
                                         return E_FAIL;
                                     // The code is kept before the target is released, so the
                                     // release cannot change what the case reports. The level's
                                     // surface must be released here because GetSurfaceLevel hands
                                     // out a reference.
                                     HRESULT updated = device->UpdateSurface(source, rect, target, at);
                                     target->Release();
                                     return updated;
                                 });
    source->Release();
    return result;
}

// Reads an 8 x 8 render target into a plain surface of the given pool and size. Just the system
// memory surface of size 8 is accepted; the default pool or a size of 4 is refused, as the read
// neither scales nor crops.
HRESULT ReadTarget(IDirect3DDevice9* device, D3DPOOL pool, uint32_t size)
{
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (FAILED(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, 0, 0, false, &target)))
        return E_FAIL;
    // Stays E_FAIL if the plain surface cannot be made, so that the render target is still
    // released below and the case fails visibly.
    HRESULT result = E_FAIL;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(size, size, D3DFMT_A8R8G8B8, pool, &copy)))
    {
        result = device->GetRenderTargetData(target, copy);
        copy->Release();
    }
    target->Release();
    return result;
}

// Releases what a call made; made is read after the call (hence the reference).
template <class Made> HRESULT Created(HRESULT result, Made* const& made)
{
    // C++ does not fix the order in which arguments are evaluated, so a pointer passed by value
    // might be read as null before the creating call fills it, and the object would leak. The
    // callers start it at null, so a refused call that leaves it alone releases nothing.
    if (made)
        made->Release();
    return result;
}

std::vector<Case> Cases()
{
    // Left, top, right and bottom, with right and bottom exclusive. Against the 8 x 8 source,
    // pastRight ends at 9 and empty has left equal to right. The cases using these locals capture
    // them by copy, because they run after this function has returned; a reference capture would
    // dangle.
    const RECT inside{0, 0, 4, 4}, pastRight{4, 0, 9, 4}, empty{2, 2, 2, 4}, negative{-1, 0, 4, 4};
    // Places for the 4 x 4 rectangle in the 16 x 16 target. 14 + 4 = 18 passes the right edge.
    // 0x7FFFFFFE + 4 overflows a signed 32-bit value and could look negative, so a plain end check
    // might accept it. -2 + 4 = 2 ends inside the target, so the start has to be checked too.
    const POINT farPlace{14, 0}, overflowPlace{0x7FFFFFFE, 0}, backPlace{-2, 0};
    return {
        {"texture of width 0", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DTexture9* t = nullptr;
             return Created(d->CreateTexture(0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), t);
         }},
        {"texture too tall", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DTexture9* t = nullptr;
             // The height is 1048576, far above the texture sizes the back ends take, while the
             // width stays valid.
             return Created(d->CreateTexture(16, 1u << 20, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), t);
         }},
        {"texture of an unknown format", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DTexture9* t = nullptr;
             // The cast makes a format value that is none of the named ones, so the refusal must
             // come from a check of the format itself.
             return Created(d->CreateTexture(16, 16, 1, 0, D3DFORMAT(12345), D3DPOOL_MANAGED, &t), t);
         }},
        {"texture without an out pointer", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         { return d->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr); }},
        {"cube texture of edge 0", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DCubeTexture9* t = nullptr;
             return Created(d->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), t);
         }},
        {"good texture", D3D_OK,
         [](IDirect3DDevice9* d)
         {
             IDirect3DTexture9* t = nullptr;
             // Zero levels asks for the full chain, which for 16 x 16 is five levels: 16, 8, 4, 2
             // and 1. It is valid, unlike a zero width or edge.
             return Created(d->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), t);
         }},
        {"vertex buffer of length 0", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DVertexBuffer9* b = nullptr;
             return Created(d->CreateVertexBuffer(0, 0, 0, D3DPOOL_MANAGED, &b), b);
         }},
        {"index buffer of 32-bit indices", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DIndexBuffer9* b = nullptr;
             // The length is fine, so the index format alone is refused: these back ends take
             // 16-bit indices.
             return Created(d->CreateIndexBuffer(64, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &b), b);
         }},
        {"index buffer of length 0", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DIndexBuffer9* b = nullptr;
             return Created(d->CreateIndexBuffer(0, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &b), b);
         }},
        {"plain surface of a depth format", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DSurface9* s = nullptr;
             // A depth format is known to the back ends but not allowed for a plain surface, which
             // is a different check from the unknown format in the next case.
             return Created(d->CreateOffscreenPlainSurface(8, 8, D3DFMT_D24S8, D3DPOOL_SYSTEMMEM, &s), s);
         }},
        {"plain surface of an unknown format", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DSurface9* s = nullptr;
             return Created(d->CreateOffscreenPlainSurface(8, 8, D3DFORMAT(12345), D3DPOOL_SYSTEMMEM, &s), s);
         }},
        {"level past the chain", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             return WithTexture(d, 2, D3DPOOL_MANAGED,
                                [](IDirect3DTexture9* t)
                                {
                                    IDirect3DSurface9* s = nullptr;
                                    // A chain of two levels has levels 0 and 1, so 2 is the first
                                    // one past the end; the next case takes level 1 to show that
                                    // the limit is not one too low.
                                    return Created(t->GetSurfaceLevel(2, &s), s);
                                });
         }},
        {"last level of the chain", D3D_OK,
         [](IDirect3DDevice9* d)
         {
             return WithTexture(d, 2, D3DPOOL_MANAGED,
                                [](IDirect3DTexture9* t)
                                {
                                    IDirect3DSurface9* s = nullptr;
                                    return Created(t->GetSurfaceLevel(1, &s), s);
                                });
         }},
        {"level without an out pointer", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             return WithTexture(d, 1, D3DPOOL_MANAGED,
                                [](IDirect3DTexture9* t) { return t->GetSurfaceLevel(0, nullptr); });
         }},
        {"lock of a level past the chain", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             return WithTexture(d, 1, D3DPOOL_MANAGED,
                                [](IDirect3DTexture9* t)
                                {
                                    D3DLOCKED_RECT locked;
                                    // The texture has just level 0. Lock, unlock and description
                                    // each get the level directly, so each has to check it on its
                                    // own.
                                    return t->LockRect(1, locked, nullptr, 0);
                                });
         }},
        {"unlock of a level past the chain", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) {
             return WithTexture(d, 1, D3DPOOL_MANAGED, [](IDirect3DTexture9* t) { return t->UnlockRect(3); });
         }},
        {"description of a level past the chain", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             return WithTexture(d, 1, D3DPOOL_MANAGED,
                                [](IDirect3DTexture9* t)
                                {
                                    D3DSURFACE_DESC desc;
                                    return t->GetLevelDesc(1, desc);
                                });
         }},
        {"buffer lock inside", D3D_OK, [](IDirect3DDevice9* d) { return LockBuffer(d, 16, 48); }},
        {"buffer lock of nothing at the end", D3D_OK,
         [](IDirect3DDevice9* d) { return LockBuffer(d, 64, 0); }},
        {"buffer lock starting past the end", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return LockBuffer(d, 65, 0); }},
        {"buffer lock running past the end", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return LockBuffer(d, 16, 49); }},
        {"buffer lock whose size wraps", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return LockBuffer(d, 16, 0xFFFFFFF8u); }},
        {"buffer locked twice", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             return WithBuffer(d,
                               [](IDirect3DVertexBuffer9* b)
                               {
                                   void* data = nullptr;
                                   // The first lock must stay open for the second to be refused;
                                   // both ask for the same 4 bytes.
                                   b->Lock(0, 4, &data, 0);
                                   HRESULT second = b->Lock(0, 4, &data, 0);
                                   // Closes the first lock, so the buffer is not released while
                                   // locked. The refused second lock needs no unlock of its own.
                                   b->Unlock();
                                   return second;
                               });
         }},
        {"buffer unlocked unlocked", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         { return WithBuffer(d, [](IDirect3DVertexBuffer9* b) { return b->Unlock(); }); }},
        {"update into the device pool", D3D_OK,
         [](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 16, D3DPOOL_DEFAULT, nullptr, nullptr); }},
        {"update from the device pool", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_DEFAULT, D3DFMT_A8R8G8B8, 16, D3DPOOL_DEFAULT, nullptr, nullptr); }},
        {"update into the managed pool", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 16, D3DPOOL_MANAGED, nullptr, nullptr); }},
        {"update between formats", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_R5G6B5, 16, D3DPOOL_DEFAULT, nullptr, nullptr); }},
        {"update from a surface larger than the target", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 32, D3DPOOL_DEFAULT, nullptr, nullptr); }},
        {"update of a rectangle inside", D3D_OK,
         [=](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 8, D3DPOOL_DEFAULT, &inside, nullptr); }},
        {"update to a place left of the target", D3DERR_INVALIDCALL,
         [=](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 8, D3DPOOL_DEFAULT, &inside, &backPlace); }},
        {"update of a rectangle past the source", D3DERR_INVALIDCALL,
         [=](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 8, D3DPOOL_DEFAULT, &pastRight, nullptr); }},
        {"update of an empty rectangle", D3DERR_INVALIDCALL,
         [=](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 8, D3DPOOL_DEFAULT, &empty, nullptr); }},
        {"update of a rectangle left of the source", D3DERR_INVALIDCALL,
         [=](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 8, D3DPOOL_DEFAULT, &negative, nullptr); }},
        {"update to a place past the target", D3DERR_INVALIDCALL,
         [=](IDirect3DDevice9* d)
         { return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 8, D3DPOOL_DEFAULT, &inside, &farPlace); }},
        {"update to a place far beyond the target", D3DERR_INVALIDCALL,
         [=](IDirect3DDevice9* d) {
             // The rectangle itself is valid; the refusal has to come from the place, without its
             // sum with the width overflowing first.
             return Update(d, D3DPOOL_SYSTEMMEM, D3DFMT_A8R8G8B8, 8, D3DPOOL_DEFAULT, &inside,
                           &overflowPlace);
         }},
        {"render target read into system memory", D3D_OK,
         [](IDirect3DDevice9* d) { return ReadTarget(d, D3DPOOL_SYSTEMMEM, 8); }},
        {"render target read into the device pool", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return ReadTarget(d, D3DPOOL_DEFAULT, 8); }},
        {"render target read into another size", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return ReadTarget(d, D3DPOOL_SYSTEMMEM, 4); }},
        {"render target read from nothing", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return d->GetRenderTargetData(nullptr, nullptr); }},
        {"second back buffer", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DSurface9* s = nullptr;
             // Back buffers count from 0, so index 1 asks for a second one, which neither device
             // has.
             return Created(d->GetBackBuffer(0, 1, 0, &s), s);
         }},
        {"second render target", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             IDirect3DSurface9* s = nullptr;
             // Render target 0 is the one in use; index 1 is refused rather than answered with a
             // null surface and success.
             return Created(d->GetRenderTarget(1, &s), s);
         }},
        {"render target without an out pointer", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return d->GetRenderTarget(0, nullptr); }},
        {"first render target", D3D_OK,
         [](IDirect3DDevice9* d)
         {
             IDirect3DSurface9* s = nullptr;
             // A successful get adds a reference to the surface, which Created gives back; without
             // that the device's target would stay referenced after the case.
             return Created(d->GetRenderTarget(0, &s), s);
         }},
        {"depth surface without an out pointer", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return d->GetDepthStencilSurface(nullptr); }},
        {"shader constants past the last register", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             const float constants[8] = {};
             // Registers run from 0 to 95. Two from 95 would need 96 as well, while the later case
             // that sets one register at 95 succeeds.
             return d->SetVertexShaderConstantF(95, constants, 2);
         }},
        {"shader constants starting past the registers", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             float constants[4] = {};
             // Nothing would be copied for a count of 0, but a start beyond the registers is
             // refused all the same.
             return d->GetVertexShaderConstantF(97, constants, 0);
         }},
        {"shader constants whose count wraps", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             float constants[4] = {};
             // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so a check of the sum alone would let this
             // huge count through and read far past the registers.
             return d->GetVertexShaderConstantF(1, constants, 0xFFFFFFFFu);
         }},
        {"shader constants without data", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return d->SetVertexShaderConstantF(0, nullptr, 1); }},
        {"last shader constant", D3D_OK,
         [](IDirect3DDevice9* d)
         {
             const float constants[4] = {};
             return d->SetVertexShaderConstantF(95, constants, 1);
         }},
        {"stream 1", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return d->SetStreamSource(1, nullptr, 0, 0); }},
        {"render state 256", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d)
         {
             uint32_t value = 0;
             return d->GetRenderState(256, value);
         }},
        {"stage 8", D3DERR_INVALIDCALL, [](IDirect3DDevice9* d) { return d->SetTextureStageState(8, 1, 0); }},
        {"stage state 33", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return d->SetTextureStageState(0, 33, 0); }},
        {"sampler 16", D3DERR_INVALIDCALL, [](IDirect3DDevice9* d) { return d->SetSamplerState(16, 1, 0); }},
        {"sampler state 14", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) { return d->SetSamplerState(0, 14, 0); }},
        {"viewport past the target", D3DERR_INVALIDCALL,
         [](IDirect3DDevice9* d) {
             // 32 + 40 = 72 passes the 64-wide target, though the width of 40 alone would fit. The
             // viewport cases rely on both devices having a 64 x 48 target bound.
             return d->SetViewport(D3DVIEWPORT9{32, 0, 40, 48, 0.0f, 1.0f});
         }},
        {"viewport filling the target", D3D_OK,
         [](IDirect3DDevice9* d) {
             return d->SetViewport(D3DVIEWPORT9{0, 0, 64, 48, 0.0f, 1.0f});
         }},
    };
}

} // namespace

TEST_F(GLTest, BothBackEndsRefuseTheSameArguments)
{
    // The size matches the back buffer given to the recording device below, so the viewport cases
    // mean the same on both.
    ASSERT_TRUE(MakeWindow(64, 48));
    CD3DRasterizer rasterizer;
    ASSERT_TRUE(rasterizer.Init(Window(), Video(false, 64, 48), false, true));
    // Borrowed from the rasterizer, which keeps it alive to the end of the test; unlike the
    // recording device it is not released here.
    IDirect3DDevice9* gl = rasterizer.GetDevice().GetDevice();

    // Starts the recording back end from a clean state, and the reset at the end keeps these calls
    // out of later tests.
    ResetRecording();
    IDirect3D9* direct3D = CreateRecordingDirect3D();
    ASSERT_NE(direct3D, nullptr);
    // The braces zero the fields that are not set below.
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = 64;
    parameters.BackBufferHeight = 48;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.Windowed = true;
    IDirect3DDevice9* recording = nullptr;
    ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, parameters, &recording), D3D_OK);

    for (const Case& c : Cases())
    {
        // Failure codes are negative as HRESULT; the casts make a mismatch print as an unsigned
        // code. EXPECT lets the remaining cases run and the releases below happen after a
        // mismatch, and the message names the back end and the case.
        EXPECT_EQ(uint32_t(c.call(gl)), uint32_t(c.expected)) << "OpenGL: " << c.name;
        EXPECT_EQ(uint32_t(c.call(recording)), uint32_t(c.expected)) << "recording: " << c.name;
    }
    // The device goes before the Direct3D object that created it.
    recording->Release();
    direct3D->Release();
    ResetRecording();
}
