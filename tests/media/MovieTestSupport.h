// Movie tests: test movies written into a temporary folder, the decoder's clock held by the test,
// and a world whose draw context holds a rasterizer fake with a back buffer in memory and dynamic
// textures in memory (refusing sizes that are not powers of two when asked).
#pragma once

#include "support/TempDir.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "image/Material.h"
#include "media/MovieBase.h"
#include "media/MovieWriter.h"
#include "platform/bink/Bink.h"
#include "platform/d3d9/D3D9.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace test
{

// The counter is a static inside an inline function, so every source file that includes this
// header shares one clock. The reference lets a test set it or add to it; Advance shows that the
// unit is microseconds.
inline uint64_t& MovieClockNow()
{
    static uint64_t now = 0;
    return now;
}
// Read-only form of the clock with the plain signature SetBinkClock takes. Time stands still
// between two writes to MovieClockNow(), which makes frame timing repeatable.
inline uint64_t MovieClock()
{
    return MovieClockNow();
}

// The memory back buffer, drawn triangles and textures of the tests.
class FakeMovieRasterizer : public CRasterizerInterface
{
public:
    // Deriving from CCustomTextureEntry lets a bitmap hold this as its hardware texture, and Of()
    // casts it back.
    struct Texture : CCustomTextureEntry
    {
        uint32_t format = 0;
        int32_t width = 0;
        int32_t height = 0;
        // Stays 1 from creation until LockTexture sets it to 0, so a test can tell a texture that
        // was never written.
        int32_t status = 1;
        int32_t statusQueries = 0; // a device makes a flushed texture again when asked
        std::vector<uint8_t> bytes;
        uint32_t BytesPerPixel() const
        {
            return format == platform::D3DFMT_A8R8G8B8 || format == platform::D3DFMT_X8R8G8B8 ? 4 : 2;
        }
    };
    struct Triangles
    {
        // A copy of the vertices, so a test can look at them after the draw call has returned.
        std::vector<CScreenVertex> vertices;
        CMaterial* material = nullptr;
    };

    FakeMovieRasterizer(uint32_t width, uint32_t height) { ResizeBackBuffer(width, height); }
    ~FakeMovieRasterizer() override
    {
        // Frees what is still listed. ReleaseMaterialTextures takes a texture off the list before
        // deleting it, so none is deleted twice.
        for (Texture* texture : m_textures)
            delete texture;
    }

    void ResizeBackBuffer(uint32_t width, uint32_t height)
    {
        m_backBuffer.m_width = width;
        m_backBuffer.m_height = height;
        m_backBuffer.m_bytesPerPixel = 4;
        // Rows are packed without padding: a width of 160 gives a pitch of 640 bytes.
        m_backBuffer.m_pitch = width * 4;
        m_backBuffer.m_format = platform::D3DFMT_X8R8G8B8;
        m_backBuffer.m_redMask = 0xFF0000;
        m_backBuffer.m_greenMask = 0xFF00;
        m_backBuffer.m_blueMask = 0xFF;
        // Sets all pixels to black and may move the storage, so a bits pointer from an earlier
        // LockBackBuffer must not be used after a resize.
        m_pixels.assign(size_t(width) * height, 0);
    }
    // The back buffer's pixel as 0xRRGGBB.
    uint32_t Pixel(uint32_t x, uint32_t y) const
    {
        return m_pixels[size_t(y) * m_backBuffer.m_width + x] & 0xFFFFFF;
    }
    void Fill(uint32_t color) { std::fill(m_pixels.begin(), m_pixels.end(), color); }

    CLockedSurfaceInfo GetBackBufferInfo() override
    {
        CLockedSurfaceInfo info = m_backBuffer;
        // The description carries no pixel pointer; LockBackBuffer is the call that hands one out.
        info.m_bits = nullptr;
        return info;
    }
    CLockedSurfaceInfo* LockBackBuffer() override
    {
        // A refused lock returns before the locked flag is set, so it leaves nothing to unlock.
        if (m_refuseBackBufferLock)
            return nullptr;
        m_backBufferLocked = true;
        m_locked = m_backBuffer;
        m_locked.m_bits = m_pixels.data();
        return &m_locked;
    }
    void UnlockBackBuffer() override
    {
        m_backBufferLocked = false;
        m_unlocks++;
    }
    CScreenPoint& OffsetScreenPoint(CScreenPoint& out, const CScreenPoint& point, bool subtract) override
    {
        // With an offset of (112, 84) the point (10, 20) becomes (122, 104), or (-102, -64) when
        // subtracting.
        const int32_t sign = subtract ? -1 : 1;
        out = CScreenPoint{point.x + sign * m_letterboxOffset.x, point.y + sign * m_letterboxOffset.y};
        return out;
    }
    void* Reserved6() override { return nullptr; }
    uint32_t* GetFrameStats() override { return m_stats; }
    int32_t* GetSecondaryStats() override { return m_secondary; }
    bool BeginScene() override { return true; }
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t*, int32_t,
                             CMaterial* material, CMaterial*, float) override
    {
        m_drawn.push_back({std::vector<CScreenVertex>(vertices, vertices + vertexCount), material});
    }
    void FlushTextureCache() override { m_flushes++; }
    void Clear(bool, bool clearTarget, uint32_t color) override
    {
        // A clear that leaves the colour target alone neither paints nor counts.
        if (clearTarget)
        {
            Fill(color);
            m_clears++;
        }
    }
    void ReleaseMaterialTextures(CMaterial* material) override
    {
        if (CTextureBitmap* bitmap = material ? material->GetPrimaryBitmap() : nullptr)
        {
            if (QZDTexture* texture = bitmap->GetHardwareTexture())
            {
                // The bitmap lets go of the texture first, so it never points at freed memory.
                bitmap->SetHardwareTexture(nullptr);
                m_textures.erase(std::remove(m_textures.begin(), m_textures.end(), texture),
                                 m_textures.end());
                delete texture;
            }
        }
        // Counts calls, including those with a null material or with no texture to free.
        m_releasedMaterials++;
    }
    int32_t CreateCustomTextures(CTextureBitmap* bitmap, std::vector<uint32_t>& formats, int32_t width,
                                 int32_t height, int32_t, bool, bool, bool, bool, bool) override
    {
        // Noted before any refusal, so a test sees the failed try as well as the one that followed
        // it.
        m_creations.push_back({width, height});
        // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is
        // 32.
        const bool pow2 = (width & (width - 1)) == 0 && (height & (height - 1)) == 0;
        if (m_refuseNonPowerOfTwo && !pow2)
            return -1;
        // The caller's order decides: the first offered format that is also accepted gets the
        // texture, and the result is its index in m_textures. If none is accepted the result is -1
        // and m_formatsOffered keeps its old value.
        for (uint32_t format : formats)
        {
            if (std::find(m_acceptedFormats.begin(), m_acceptedFormats.end(), format) ==
                m_acceptedFormats.end())
                continue;
            auto* texture = new Texture();
            texture->format = format;
            // The base class's field shows the reported format, while Texture::format keeps the
            // one asked for and sets the size of the memory. That lets a test make the two
            // disagree.
            texture->m_format = platform::D3DFORMAT(m_reportedFormat ? m_reportedFormat : format);
            texture->width = width;
            texture->height = height;
            // A non-zero fill, so bytes that nobody wrote can be told from bytes cleared to zero.
            texture->bytes.assign(size_t(width) * height * texture->BytesPerPixel(), 0xCD);
            m_textures.push_back(texture);
            if (bitmap)
                bitmap->SetHardwareTexture(texture);
            m_formatsOffered = formats;
            return int32_t(m_textures.size() - 1);
        }
        return -1;
    }
    int32_t GetCustomTextureStatus(CTextureBitmap* bitmap) override
    {
        Texture* texture = Of(bitmap);
        if (texture)
            ++texture->statusQueries;
        return texture ? texture->status : 2;
    }
    bool LockTexture(CTextureBitmap* bitmap, int32_t, CLockedSurfaceInfo& info, bool discard) override
    {
        Texture* texture = Of(bitmap);
        if (!texture)
            return false;
        // Records the discard flag of each lock that succeeds, in order; a lock without a texture
        // returns above and leaves no entry.
        m_textureLocks.push_back(discard);
        info = CLockedSurfaceInfo();
        info.m_bits = texture->bytes.data();
        info.m_width = uint32_t(texture->width);
        info.m_height = uint32_t(texture->height);
        info.m_bytesPerPixel = texture->BytesPerPixel();
        info.m_pitch = info.m_width * info.m_bytesPerPixel;
        info.m_format = texture->format;
        // The lock itself marks the texture as written; UnlockTexture does not touch the status.
        texture->status = 0;
        return true;
    }
    bool UnlockTexture(CTextureBitmap*, int32_t) override
    {
        m_textureUnlocks++;
        return true;
    }

    // Gives null for a null bitmap, for a bitmap without a hardware texture, and for a texture of
    // another class.
    static Texture* Of(CTextureBitmap* bitmap)
    {
        return bitmap ? dynamic_cast<Texture*>(bitmap->GetHardwareTexture()) : nullptr;
    }

    CLockedSurfaceInfo m_backBuffer;
    CLockedSurfaceInfo m_locked;
    // Where the picture starts in the window; (0, 0) is not letterboxed.
    CScreenPoint m_letterboxOffset{0, 0};
    std::vector<uint32_t> m_pixels;
    bool m_backBufferLocked = false;
    bool m_refuseBackBufferLock = false;
    int32_t m_unlocks = 0;
    bool m_refuseNonPowerOfTwo = false;
    std::vector<uint32_t> m_acceptedFormats{platform::D3DFMT_R5G6B5, platform::D3DFMT_A8R8G8B8};
    std::vector<uint32_t> m_formatsOffered;
    uint32_t m_reportedFormat = 0; // the format the device says it chose, when not the one asked for
    std::vector<std::pair<int32_t, int32_t>> m_creations;
    // Owns the textures; bitmaps just point at them.
    std::vector<Texture*> m_textures;
    std::vector<bool> m_textureLocks;
    int32_t m_textureUnlocks = 0;
    int32_t m_flushes = 0;
    int32_t m_clears = 0;
    int32_t m_releasedMaterials = 0;
    std::vector<Triangles> m_drawn;
    uint32_t m_stats[6] = {};
    int32_t m_secondary[4] = {};
};

// A world whose draw context draws through a FakeMovieRasterizer; the decoder's clock is the test's.
class MovieWorldTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::SetBinkClock(MovieClock);
        MovieClockNow() = 0;
        // Copy formats are logged once each, so a test that waits for such a line needs the record
        // emptied first.
        ResetMovieSurfaceLog();
        m_rasterizer = std::make_unique<FakeMovieRasterizer>(160, 120);
        m_context = std::make_unique<CSceneDrawContext>();
        m_context->Attach(m_rasterizer.get(), nullptr);
        g_context = m_context.get();
        // The lambda captures nothing and finds the context through the static g_context, which
        // therefore has to be set before anyone calls Create.
        GetWorldSeams().scene.Create = [](CSettings*) { return g_context; };
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
    }
    void TearDown() override
    {
        // Takes down in reverse order of SetUp: the world before the context it was given, the
        // context before the rasterizer attached to it. The seams are reset in between, so Create
        // can no longer hand out the dying context.
        m_world.reset();
        GetWorldSeams() = CWorldSeams{};
        m_context.reset();
        m_rasterizer.reset();
        platform::SetBinkClock(nullptr);
    }

    // A movie file in the temporary folder.
    std::string Movie(const std::string& name, const MovieWriterOptions& options)
    {
        const std::string path = m_dir / name;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WriteTestMovie(path.c_str(), options));
        return path;
    }
    // Adding 0.5 rounds to the nearest microsecond, so 0.04 seconds adds 40000 even if the product
    // falls slightly short. Negative times are not supported by the unsigned cast.
    static void Advance(double seconds) { MovieClockNow() += uint64_t(seconds * 1e6 + 0.5); }

    inline static CSceneDrawContext* g_context = nullptr;
    TempDir m_dir;
    std::unique_ptr<FakeMovieRasterizer> m_rasterizer;
    std::unique_ptr<CSceneDrawContext> m_context;
    std::unique_ptr<CGameWorld> m_world;
};

} // namespace test
