// Textures on the OpenGL back end: every format up to GL and back, pools, cube faces, objects made
// away from the context's thread, the cache's slots, and render targets read back.
#include "support/GLFixture.h"

#include "image/Material.h"
#include "image/TextureBitmap.h"
#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3dx/LoadSurface.h"
#include "platform/d3dx/TextureCompression.h"

#include <squish.h>

#include <cstring>
#include <thread>

using namespace platform;

namespace
{

// The surface's bytes row by row (rows of blocks for DXT).
std::vector<uint8_t> SurfaceBytes(IDirect3DSurface9* surface)
{
    D3DSURFACE_DESC desc;
    surface->GetDesc(desc);
    std::vector<uint8_t> bytes;
    D3DLOCKED_RECT locked;
    // A failed lock gives an empty vector, so the cube, thread and first-use tests assert a size
    // of 256 before they read the bytes.
    if (FAILED(surface->LockRect(locked, nullptr, D3DLOCK_READONLY)))
        return bytes;
    // The pitch of a lock may be wider than the pixels. Copying just the packed row length drops
    // the padding, so surfaces with different pitches can be compared byte by byte.
    uint32_t row = SurfacePitch(desc.Format, desc.Width);
    for (uint32_t y = 0; y < SurfaceRows(desc.Format, desc.Height); ++y)
    {
        const auto* at = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch);
        bytes.insert(bytes.end(), at, at + row);
    }
    surface->UnlockRect();
    return bytes;
}

// Fills a surface from 32-bit ARGB pixels through D3DX.
void Fill(IDirect3DSurface9* surface, const std::vector<uint32_t>& pixels, uint32_t width, uint32_t height)
{
    // The source is tightly packed, width * 4 bytes a row, and is copied without scaling, so width
    // and height must match the surface. ASSERT_EQ needs a function returning void, and on failure
    // it leaves Fill, not the calling test.
    RECT whole{0, 0, int32_t(width), int32_t(height)};
    ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, pixels.data(), D3DFMT_A8R8G8B8, width * 4,
                                        nullptr, &whole, D3DX_FILTER_NONE, 0),
              D3D_OK);
}

// Makes pixels that differ by position, so that shifted or swapped rows show. Pixel (5, 2) gets
// alpha 0x70, red 155, green 58 and blue 91, which is 0x709B3A5B. Larger coordinates run past 8
// bits into the next channel (x * 31 is 279 at x = 9), so take expected values from the array, not
// from the formula.
std::vector<uint32_t> Pattern(uint32_t width, uint32_t height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[size_t(y) * width + x] = uint32_t(0x40 + 0x30 * (x / 4)) << 24 | (x * 31) << 16 |
                                            (y * 29) << 8 | ((x + y) * 13 & 0xFF);
    return pixels;
}

// Gives each test its own rasterizer on a 64 by 64 window. The tests call the device directly
// through m_device and go through m_rasterizer for the cache and render targets.
class GLTextureTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A failed assertion in SetUp makes GoogleTest skip the test body, so the tests can use
        // m_device without checking it.
        ASSERT_TRUE(MakeWindow(64, 64));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, 64, 64), false, true));
        m_device = m_rasterizer.GetDevice().GetDevice();
    }
    void TearDown() override
    {
        // The rasterizer is a member and is destroyed after TearDown, so its device objects are
        // released here, ahead of the base class's teardown.
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    CD3DRasterizer m_rasterizer;
    // Borrowed from the rasterizer: the fixture does not release it, and it is not to be used
    // after ReleaseDeviceObjects.
    IDirect3DDevice9* m_device = nullptr;
};

// Two paths are compared with a system memory surface: UpdateSurface into the default pool, and a
// direct fill of a managed texture. The reference is the converted surface, not the pattern,
// because formats such as R5G6B5 and DXT1 lose bits in conversion and the test is about the
// transfer.
TEST_F(GLTextureTest, EveryFormatGoesUpAndComesBackUnchanged)
{
    const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5,
                                 D3DFMT_R5G6B5,   D3DFMT_A8,       D3DFMT_L8,       D3DFMT_A8L8,
                                 D3DFMT_A8R3G3B2, D3DFMT_DXT1,     D3DFMT_DXT3,     D3DFMT_DXT5};
    std::vector<uint32_t> pixels = Pattern(16, 16);
    for (D3DFORMAT format : formats)
    {
        IDirect3DTexture9* system = nullptr;
        IDirect3DTexture9* card = nullptr;
        IDirect3DTexture9* managed = nullptr;
        ASSERT_EQ(m_device->CreateTexture(16, 16, 2, 0, format, D3DPOOL_SYSTEMMEM, &system), D3D_OK)
            << format;
        ASSERT_EQ(m_device->CreateTexture(16, 16, 2, 0, format, D3DPOOL_DEFAULT, &card), D3D_OK) << format;
        ASSERT_EQ(m_device->CreateTexture(16, 16, 2, 0, format, D3DPOOL_MANAGED, &managed), D3D_OK) << format;
        for (uint32_t level = 0; level < 2; ++level)
        {
            IDirect3DSurface9 *from = nullptr, *to = nullptr, *kept = nullptr;
            system->GetSurfaceLevel(level, &from);
            card->GetSurfaceLevel(level, &to);
            managed->GetSurfaceLevel(level, &kept);
            uint32_t size = 16 >> level;
            // Level 1 is 8 by 8 and takes the first 64 pixels of the 16-wide pattern as rows of 8.
            // Its row 1 is therefore the right half of the pattern's row 0, which gives the level
            // contents unlike a scaled level 0.
            std::vector<uint32_t> levelPixels(pixels.begin(), pixels.begin() + size * size);
            Fill(from, levelPixels, size, size);
            Fill(kept, levelPixels, size, size);
            ASSERT_EQ(m_device->UpdateSurface(from, nullptr, to, nullptr), D3D_OK) << format;
            std::vector<uint8_t> expected = SurfaceBytes(from);
            EXPECT_EQ(SurfaceBytes(to), expected) << "default pool, format " << format << " level " << level;
            EXPECT_EQ(SurfaceBytes(kept), expected)
                << "managed pool, format " << format << " level " << level;
            from->Release();
            to->Release();
            kept->Release();
        }
        EXPECT_EQ(m_device->SetTexture(0, card), D3D_OK);
        // Unbound before the release below, so the stage no longer refers to the texture.
        EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        system->Release();
        card->Release();
        managed->Release();
    }
    IDirect3DTexture9* palettized = nullptr;
    EXPECT_NE(m_device->CreateTexture(16, 16, 1, 0, D3DFMT_P8, D3DPOOL_DEFAULT, &palettized), D3D_OK)
        << "P8 is refused, as on most cards";
}

TEST_F(GLTextureTest, CubeFacesAndTexturesMadeOnAnotherThread)
{
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube), D3D_OK);
    // Each face gets its own grey, 0xFF555555 for face 5, and the reading waits until the six are
    // filled. If faces shared storage, the last fill would show up in face 0.
    for (uint32_t face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface), D3D_OK);
        Fill(surface, std::vector<uint32_t>(64, 0xFF000000u | face * 0x111111u), 8, 8);
        surface->Release();
    }
    for (uint32_t face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface);
        std::vector<uint8_t> bytes = SurfaceBytes(surface);
        ASSERT_EQ(bytes.size(), 256u);
        // The first byte in memory is blue, as ARGB pixels are stored low byte first: face 3 reads
        // 0x33.
        EXPECT_EQ(bytes[0], uint8_t(face * 0x11)) << face;
        surface->Release();
    }
    cube->Release();

    // Made while another thread holds the work: the texture waits in memory for its first use.
    IDirect3DTexture9* loaded = nullptr;
    std::vector<uint32_t> pixels = Pattern(8, 8);
    std::thread loader(
        [&]
        {
            // On failure the thread just returns and leaves loaded null, which the test's own
            // thread checks after the join.
            if (FAILED(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &loaded)))
                return;
            IDirect3DSurface9* surface = nullptr;
            loaded->GetSurfaceLevel(0, &surface);
            RECT whole{0, 0, 8, 8};
            D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, pixels.data(), D3DFMT_A8R8G8B8, 32, nullptr,
                                      &whole, D3DX_FILTER_NONE, 0);
            surface->Release();
        });
    // The lambda captures locals by reference, so the join must come before loaded is read and
    // before those locals go away.
    loader.join();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(m_device->SetTexture(1, loaded), D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    loaded->GetSurfaceLevel(0, &surface);
    std::vector<uint8_t> bytes = SurfaceBytes(surface);
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(std::memcmp(bytes.data(), pixels.data(), 256), 0);
    surface->Release();
    m_device->SetTexture(1, nullptr);
    loaded->Release();
}

// A texture gets its GL object at its first use; until then nothing of it is on the device. Whatever
// that first use is, the texture reads as if it had been there, blank, from its making.
TEST_F(GLTextureTest, UntouchedTexturesAreBlankWhateverTheirFirstUse)
{
    // READ_LOCK and TARGET_READ have no branch of their own below: the read-back that ends each
    // case is itself their first use. The other values touch the texture before that read.
    enum FirstUse
    {
        READ_LOCK,
        PARTIAL_COPY,
        INNER_COPY,
        PARTIAL_LOCK,
        STAGE,
        TARGET_READ,
    };
    const std::vector<uint32_t> pixels = Pattern(8, 8);
    for (D3DPOOL pool : {D3DPOOL_DEFAULT, D3DPOOL_MANAGED})
        for (FirstUse use : {READ_LOCK, PARTIAL_COPY, INNER_COPY, PARTIAL_LOCK, STAGE, TARGET_READ})
        {
            SCOPED_TRACE(testing::Message() << "pool " << int(pool) << ", first use " << int(use));
            // Copies and render targets are for the default pool only.
            const bool target = use == TARGET_READ;
            // Leaves nine cases: six in the default pool, and READ_LOCK, PARTIAL_LOCK and STAGE in
            // the managed one.
            if ((target || use == PARTIAL_COPY || use == INNER_COPY) && pool != D3DPOOL_DEFAULT)
                continue;
            IDirect3DTexture9* texture = nullptr;
            ASSERT_EQ(m_device->CreateTexture(8, 8, target ? 1 : 2, target ? D3DUSAGE_RENDERTARGET : 0,
                                              D3DFMT_A8R8G8B8, pool, &texture),
                      D3D_OK);
            IDirect3DSurface9* level = nullptr;
            ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
            // Blank means zero in all four channels, alpha included. The branches below overwrite
            // just the pixels they send.
            std::vector<uint32_t> expected(64, 0);
            if (use == PARTIAL_COPY || use == INNER_COPY)
            {
                IDirect3DSurface9* source = nullptr;
                ASSERT_EQ(m_device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &source),
                          D3D_OK);
                Fill(source, pixels, 8, 8);
                // Whole rows in place, or a block narrower than the source's rows moved elsewhere.
                RECT area = use == PARTIAL_COPY ? RECT{0, 2, 8, 5} : RECT{3, 1, 7, 4};
                // PARTIAL_COPY keeps rows 2 to 4 where they are. INNER_COPY moves a block 4 wide
                // and 3 high from (3, 1) to (1, 5), so it ends on the bottom row.
                POINT at = use == PARTIAL_COPY ? POINT{0, 2} : POINT{1, 5};
                ASSERT_EQ(m_device->UpdateSurface(source, &area, level, &at), D3D_OK);
                // Mirrors the copy in the expected pixels. In INNER_COPY, source pixel (3, 1),
                // index 11, lands at (1, 5), index 41.
                for (int32_t y = area.top; y < area.bottom; ++y)
                    for (int32_t x = area.left; x < area.right; ++x)
                        expected[size_t(y - area.top + at.y) * 8 + size_t(x - area.left + at.x)] =
                            pixels[size_t(y) * 8 + size_t(x)];
                source->Release();
            }
            else if (use == PARTIAL_LOCK)
            {
                RECT corner{4, 4, 8, 8};
                D3DLOCKED_RECT locked;
                ASSERT_EQ(level->LockRect(locked, &corner, 0), D3D_OK);
                // pBits points at pixel (4, 4), the corner of the locked area, while Pitch still
                // steps a row of the whole surface. Each pass writes 16 bytes, four pixels,
                // starting with pixels[36].
                for (int32_t y = 0; y < 4; ++y)
                    std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &pixels[(4 + y) * 8 + 4], 16);
                level->UnlockRect();
                for (int32_t y = 4; y < 8; ++y)
                    std::copy(pixels.begin() + y * 8 + 4, pixels.begin() + y * 8 + 8, expected.begin() + y * 8 + 4);
            }
            else if (use == STAGE)
            {
                // Binding writes no pixels, so the expected contents stay zero.
                EXPECT_EQ(m_device->SetTexture(0, texture), D3D_OK);
                m_device->SetTexture(0, nullptr);
            }
            std::vector<uint8_t> bytes;
            if (target)
            {
                // The render target is read through a system memory copy, which must have its size
                // and format.
                IDirect3DSurface9* copy = nullptr;
                ASSERT_EQ(m_device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy),
                          D3D_OK);
                ASSERT_EQ(m_device->GetRenderTargetData(level, copy), D3D_OK);
                bytes = SurfaceBytes(copy);
                copy->Release();
            }
            else
                bytes = SurfaceBytes(level);
            ASSERT_EQ(bytes.size(), 256u);
            EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), 256), 0);
            if (!target)
            {
                // The smaller level is untouched in every case.
                IDirect3DSurface9* small = nullptr;
                ASSERT_EQ(texture->GetSurfaceLevel(1, &small), D3D_OK);
                // Level 1 is 4 by 4 at 4 bytes a pixel, hence 64 zero bytes. Writing part of level
                // 0 must not leave undefined contents here.
                EXPECT_EQ(SurfaceBytes(small), std::vector<uint8_t>(64, 0));
                small->Release();
            }
            level->Release();
            texture->Release();
        }
}

TEST_F(GLTextureTest, ResidentBitmapsInTheStandardFormats)
{
    CFixedTextureCache* cache = m_rasterizer.GetTextureCache();
    ASSERT_NE(cache, nullptr);
    std::vector<uint32_t> pixels = Pattern(32, 32);
    // From x = 16 the pattern's alpha reaches 0x100 and would wrap to 0, so the pixels are made
    // opaque.
    for (auto& p : pixels)
        p |= 0xFF000000u;
    for (bool compressed : {false, true})
    {
        // The cache is emptied before the compression setting changes, so the second pass does not
        // start with surfaces from the first.
        cache->FlushAll();
        cache->DeleteAllSystemSurfaces();
        cache->SetCompression(compressed);
        EXPECT_EQ(cache->GetStandardFormat(), compressed ? D3DFMT_DXT3 : D3DFMT_A8R8G8B8);
        CTextureBitmap bitmap;
        bitmap.InitFromPixels(pixels.data(), 4, 32, 32, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                              ARGB_ALPHA_MASK, CREATE_MIPMAPS, true);
        // The test does not release this texture, just the surface reference it takes from it
        // below.
        IDirect3DBaseTexture9* texture = cache->GetTextureForBitmap(&bitmap);
        ASSERT_NE(texture, nullptr);
        IDirect3DSurface9* surface = nullptr;
        ASSERT_EQ(static_cast<IDirect3DTexture9*>(texture)->GetSurfaceLevel(0, &surface), D3D_OK);
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        ASSERT_EQ(desc.Width, 32u);
        // Converting to 32-bit pixels decodes the DXT3 blocks, so one comparison loop serves both
        // passes.
        IDirect3DSurface9* argb = nullptr;
        ASSERT_EQ(m_device->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &argb),
                  D3D_OK);
        ASSERT_EQ(D3DXLoadSurfaceFromSurface(argb, nullptr, nullptr, surface, nullptr, nullptr,
                                             D3DX_FILTER_NONE, 0),
                  D3D_OK);
        std::vector<uint8_t> bytes = SurfaceBytes(argb);
        // The blocks must come back as the reference encoder made them.
        std::vector<uint32_t> expected = pixels;
        if (compressed)
        {
            std::vector<uint8_t> blocks, rgba(32 * 32 * 4);
            ASSERT_TRUE(d3dx::CompressSurfaceFromMemory(pixels.data(), D3DFMT_A8R8G8B8, 128, 32, 32,
                                                        D3DFMT_DXT3, blocks));
            squish::DecompressImage(rgba.data(), 32, 32, blocks.data(), squish::kDxt3);
            // squish writes bytes in the order R, G, B, A, so they are regrouped: bytes 1, 2, 3, 4
            // become 0x04010203.
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = uint32_t(rgba[i * 4 + 3]) << 24 | uint32_t(rgba[i * 4]) << 16 |
                              uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2];
        }
        for (size_t i = 0; i < pixels.size(); ++i)
            for (int shift : {0, 8, 16, 24})
                EXPECT_NEAR(int(bytes[i * 4 + size_t(shift / 8)]), int((expected[i] >> shift) & 0xFF), 1)
                    << compressed << " " << i;
        argb->Release();
        surface->Release();
    }
}

TEST_F(GLTextureTest, RenderTargetsAreReadBack)
{
    CMaterial material;
    std::vector<uint32_t> pixels(32 * 32, 0xFF000000u);
    material.CreateFromPixels(pixels.data(), 4, 32, 32, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                              ARGB_ALPHA_MASK, 0, "target", true);
    // The returned index is the cache slot used with GetEntry below; a negative one means failure.
    int32_t index = m_rasterizer.CreateCustomTexture(material.GetPrimaryBitmap(), D3DFMT_A8R8G8B8, 32, 32, 1,
                                                     true, false, false, false, false);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(m_rasterizer.BeginScene());
    ASSERT_TRUE(m_rasterizer.SwitchRenderTarget(&material, -1, 0, true));
    m_rasterizer.Clear(true, true, 0xFF336699u);
    ASSERT_TRUE(m_rasterizer.SwitchRenderTarget(nullptr, -1, 0, false));
    // Clearing the back buffer to another colour exposes a switch that did not take effect: the
    // target would then read black instead of 0xFF336699.
    m_rasterizer.Clear(true, true, 0xFF000000u);

    int32_t cube = m_rasterizer.CreateCustomTexture(nullptr, D3DFMT_A8R8G8B8, 16, 16, 1, true, false, false,
                                                    true, false);
    ASSERT_GE(cube, 0);
    // The cube has no material, so it is chosen by its cache index and face 2. A null material
    // with index -1 goes back to the back buffer.
    ASSERT_TRUE(m_rasterizer.SwitchRenderTarget(nullptr, cube, 2, true));
    m_rasterizer.Clear(true, true, 0xFF00FF00u);
    ASSERT_TRUE(m_rasterizer.SwitchRenderTarget(nullptr, -1, 0, false));
    m_rasterizer.EndScene();

    CFixedTextureCache* cache = m_rasterizer.GetTextureCache();
    IDirect3DSurface9* target = cache->GetEntry(index)->GetSurface(0, 0);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy),
              D3D_OK);
    ASSERT_EQ(m_device->GetRenderTargetData(target, copy), D3D_OK);
    std::vector<uint8_t> bytes = SurfaceBytes(copy);
    // One pixel is enough, since Clear fills the whole target with one colour.
    uint32_t first = 0;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, 0xFF336699u);
    copy->Release();
    target->Release();

    // Face 2 must hold the green, and face 0 must not, which shows that the face argument chose
    // where the clear went.
    for (uint32_t face : {0u, 2u})
    {
        IDirect3DSurface9* surface = cache->GetEntry(cube)->GetSurface(face, 0);
        bytes = SurfaceBytes(surface);
        std::memcpy(&first, bytes.data(), 4);
        if (face == 2)
            EXPECT_EQ(first, 0xFF00FF00u);
        else
            EXPECT_NE(first, 0xFF00FF00u);
        surface->Release();
    }
}

} // namespace
