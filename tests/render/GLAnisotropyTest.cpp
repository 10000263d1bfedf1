// Anisotropic filtering on the OpenGL back end: the device's fragment stage takes Direct3D's taps
// along a minified footprint itself, at most the sampler's maximum anisotropy of them, and never
// samples with GL's own anisotropic filter (llvmpipe's weighs every texel of the footprint's box,
// without bound on a face seen edge-on). Textures whose every level holds one and the same colour,
// where every filter gives that colour, are sampled once. A footprint longer than the sampler's
// maximum anisotropy allows is filtered as one of that ratio.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 128;
constexpr uint32_t MODULATE_DIFFUSE = 0xFF8060A0u;

struct Vertex
{
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// The whole back buffer, rows top down.
std::vector<uint32_t> ReadPicture(CD3DRasterizer& rasterizer)
{
    std::vector<uint32_t> pixels;
    IDirect3DSurface9* surface = rasterizer.GetDevice().GetBackBufferTarget().m_color;
    D3DLOCKED_RECT locked;
    if (!surface || FAILED(surface->LockRect(locked, nullptr, D3DLOCK_READONLY)))
        return pixels;
    pixels.resize(size_t(SIZE) * SIZE);
    for (uint32_t y = 0; y < SIZE; ++y)
        std::memcpy(&pixels[size_t(y) * SIZE], static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                    SIZE * 4);
    surface->UnlockRect();
    return pixels;
}

size_t CountDifferent(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    size_t count = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        count += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
    return count + std::max(a.size(), b.size()) - std::min(a.size(), b.size());
}

class GLAnisotropyTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(int32_t(SIZE), int32_t(SIZE)));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, int32_t(SIZE), int32_t(SIZE)), false, true));
        m_device = m_rasterizer.GetDevice().GetDevice();
        ASSERT_NE(m_device, nullptr);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }
    void TearDown() override
    {
        if (m_device)
        {
            m_device->SetTexture(0, nullptr);
            m_device->EndScene();
        }
        for (IDirect3DTexture9* texture : m_textures)
            texture->Release();
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    // A texture of the size and levels, every level filled by texel(x, y).
    using Texels = std::function<uint32_t(uint32_t, uint32_t)>;

    IDirect3DTexture9* Texture(uint32_t width, uint32_t height, uint32_t levels, const Texels& texel,
                               D3DPOOL pool = D3DPOOL_MANAGED)
    {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(m_device->CreateTexture(width, height, levels, 0, D3DFMT_A8R8G8B8, pool, &texture)))
            return nullptr;
        m_textures.push_back(texture);
        for (uint32_t level = 0; level < texture->GetLevelCount(); ++level)
            Fill(texture, level, std::max(width >> level, 1u), std::max(height >> level, 1u), texel);
        return texture;
    }
    static void Fill(IDirect3DTexture9* texture, uint32_t level, uint32_t width, uint32_t height,
                     const Texels& texel)
    {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(level, locked, nullptr, 0), D3D_OK);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch)[x] =
                    texel(x, y);
        ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }
    // A default-pool texture given the texels of a system-memory one, the whole level or the
    // rectangle at its origin.
    IDirect3DTexture9* Copied(uint32_t side, const Texels& texel, const RECT* rect = nullptr)
    {
        IDirect3DTexture9* source = Texture(side, side, 1, texel, D3DPOOL_SYSTEMMEM);
        IDirect3DTexture9* texture = nullptr;
        if (!source || FAILED(m_device->CreateTexture(side, side, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture)))
            return nullptr;
        m_textures.push_back(texture);
        IDirect3DSurface9* from = nullptr;
        IDirect3DSurface9* to = nullptr;
        if (SUCCEEDED(source->GetSurfaceLevel(0, &from)) && SUCCEEDED(texture->GetSurfaceLevel(0, &to)))
        {
            EXPECT_EQ(m_device->UpdateSurface(from, rect, to, nullptr), D3D_OK);
        }
        if (from)
            from->Release();
        if (to)
            to->Release();
        return texture;
    }
    // A render-target texture cleared to the colour: GL writes its texels, so the device cannot
    // know them and filters it as it is told.
    IDirect3DTexture9* ClearedTarget(uint32_t color)
    {
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                           &texture)))
            return nullptr;
        m_textures.push_back(texture);
        IDirect3DSurface9* level = nullptr;
        IDirect3DSurface9* back = nullptr;
        D3DVIEWPORT9 viewport;
        m_device->GetViewport(viewport);
        if (SUCCEEDED(texture->GetSurfaceLevel(0, &level)) && SUCCEEDED(m_device->GetRenderTarget(0, &back)))
        {
            m_device->SetRenderTarget(0, level);
            m_device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
            m_device->SetRenderTarget(0, back);
            m_device->SetViewport(viewport);
        }
        if (level)
            level->Release();
        if (back)
            back->Release();
        return texture;
    }

    // Draws the face with the texture on a cleared back buffer, filtered with the anisotropy
    // (1: plain linear filtering), and returns the picture; modulate multiplies the texture by the
    // vertex colour twice over, as the interface's boxes draw.
    std::vector<uint32_t> Draw(const std::vector<Vertex>& face, IDirect3DBaseTexture9* texture, uint32_t anisotropy,
                               bool modulate = false, uint32_t mipFilter = D3DTEXF_LINEAR)
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF202020u, 1.0f, 0);
        m_device->SetRenderState(D3DRS_ZENABLE, 0);
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        m_device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        m_device->SetRenderState(D3DRS_FOGENABLE, 0);
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, modulate ? D3DTOP_MODULATE2X : D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        const uint32_t filter = anisotropy > 1 ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
        m_device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, anisotropy);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
        m_device->SetTexture(0, texture);
        m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, uint32_t(face.size() - 2), face.data(),
                                            sizeof(Vertex)),
                  D3D_OK);
        // What the draw sampled with: the anisotropy of GL's sampler object on the stage's unit, and
        // whether the draw's fragment program takes the device's taps for the stage.
        GLint sampler = 0;
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        m_glAnisotropy = 0.0f;
        glGetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_MAX_ANISOTROPY_EXT, &m_glAnisotropy);
        m_taps = FragmentSource().find("anisotropic(uTex2D[0]") != std::string::npos;
        return ReadPicture(m_rasterizer);
    }
    // The fragment shader's source of the program in use.
    static std::string FragmentSource()
    {
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        GLuint shaders[2] = {};
        GLsizei count = 0;
        if (program)
            glGetAttachedShaders(GLuint(program), 2, &count, shaders);
        for (GLsizei i = 0; i < count; ++i)
        {
            GLint type = 0, length = 0;
            glGetShaderiv(shaders[i], GL_SHADER_TYPE, &type);
            glGetShaderiv(shaders[i], GL_SHADER_SOURCE_LENGTH, &length);
            if (type != GL_FRAGMENT_SHADER || length <= 0)
                continue;
            std::string source(size_t(length), '\0');
            glGetShaderSource(shaders[i], length, nullptr, source.data());
            return source;
        }
        return {};
    }

    // A floor running away from the viewer: the texture repeats eight times down it, so its far
    // part is minified several times more along the view than across.
    static std::vector<Vertex> Floor(uint32_t diffuse = 0xFFFFFFFFu)
    {
        return {{40, 8, 0.5f, 0.125f, diffuse, 0, 0},
                {88, 8, 0.5f, 0.125f, diffuse, 1, 0},
                {0, 127, 0.5f, 1.0f, diffuse, 0, 8},
                {128, 127, 0.5f, 1.0f, diffuse, 1, 8}};
    }
    // A square filling the window whose texels run across it: along x each pixel spans across
    // texels of level 0 of a 256-texel texture, along y down.
    static std::vector<Vertex> Stretched(float across, float down)
    {
        const float u = across * 128.0f / 256.0f, v = down * 128.0f / 256.0f;
        return {{0, 0, 0.5f, 1.0f, 0xFFFFFFFFu, 0, 0},
                {128, 0, 0.5f, 1.0f, 0xFFFFFFFFu, u, 0},
                {0, 128, 0.5f, 1.0f, 0xFFFFFFFFu, 0, v},
                {128, 128, 0.5f, 1.0f, 0xFFFFFFFFu, u, v}};
    }
    // A square filling the window, each texel of a small texture many pixels wide.
    static std::vector<Vertex> Magnified(uint32_t diffuse = 0xFFFFFFFFu)
    {
        return {{0, 0, 0.5f, 1.0f, diffuse, 0, 0},
                {128, 0, 0.5f, 1.0f, diffuse, 1, 0},
                {0, 128, 0.5f, 1.0f, diffuse, 0, 1},
                {128, 128, 0.5f, 1.0f, diffuse, 1, 1}};
    }

    CD3DRasterizer m_rasterizer;
    IDirect3DDevice9* m_device = nullptr;
    std::vector<IDirect3DTexture9*> m_textures;
    float m_glAnisotropy = 0.0f;
    bool m_taps = false;
};

uint32_t Checker(uint32_t x, uint32_t y)
{
    return ((x ^ y) & 1) ? 0xFFE0E0E0u : 0xFF303090u;
}

TEST_F(GLAnisotropyTest, TexturesWithDifferentTexelsKeepTheirFilter)
{
    struct Case
    {
        const char* name;
        uint32_t side;
        uint32_t levels;
        bool magnified;
    };
    // Magnified, a footprint within a texel is one tap: the picture of plain linear filtering.
    const Case cases[] = {{"minified, one level", 16, 1, false},
                          {"minified, mipmapped", 16, 0, false},
                          {"magnified, one level", 4, 1, true}};
    for (const Case& c : cases)
    {
        IDirect3DTexture9* checker = Texture(c.side, c.side, c.levels, Checker);
        ASSERT_NE(checker, nullptr) << c.name;
        const std::vector<Vertex> face = c.magnified ? Magnified() : Floor();
        const std::vector<uint32_t> plain = Draw(face, checker, 1);
        EXPECT_FALSE(m_taps) << c.name;
        const std::vector<uint32_t> filtered = Draw(face, checker, 4);
        EXPECT_TRUE(m_taps) << c.name;
        if (c.magnified)
            EXPECT_EQ(CountDifferent(plain, filtered), 0u) << c.name;
        else
            EXPECT_GT(CountDifferent(plain, filtered), size_t(SIZE)) << c.name;
    }

    // A texture that held one colour and then got a texel of another is filtered as told again,
    // whichever texel it is.
    IDirect3DTexture9* texture = Texture(16, 16, 1, [](uint32_t, uint32_t) { return 0xFF303090u; });
    ASSERT_NE(texture, nullptr);
    Draw(Floor(), texture, 4);
    EXPECT_FALSE(m_taps);
    for (auto [x, y] : {std::pair{15u, 15u}, {15u, 0u}, {0u, 1u}})
    {
        Fill(texture, 0, 16, 16, [x = x, y = y](uint32_t u, uint32_t v)
             { return u == x && v == y ? 0xFF303091u : 0xFF303090u; });
        Draw(Floor(), texture, 4);
        EXPECT_TRUE(m_taps) << x << "," << y;
    }
    Fill(texture, 0, 16, 16, Checker);
    const std::vector<uint32_t> filtered = Draw(Floor(), texture, 4);
    EXPECT_TRUE(m_taps);
    EXPECT_GT(CountDifferent(Draw(Floor(), texture, 1), filtered), size_t(SIZE));

    // A rectangle of one colour copied into a texture leaves the rest of it unknown.
    const RECT corner{0, 0, 8, 8};
    IDirect3DTexture9* part = Copied(16, [](uint32_t, uint32_t) { return 0xFF303090u; }, &corner);
    ASSERT_NE(part, nullptr);
    Draw(Floor(), part, 4);
    EXPECT_TRUE(m_taps);

    // Levels of one colour each, but not all the same one, keep the filter too.
    IDirect3DTexture9* mipmapped = Texture(16, 16, 0, [](uint32_t, uint32_t) { return 0xFF303090u; });
    ASSERT_NE(mipmapped, nullptr);
    Fill(mipmapped, 2, 4, 4, [](uint32_t, uint32_t) { return 0xFF303091u; });
    Draw(Floor(), mipmapped, 4);
    EXPECT_TRUE(m_taps);
}

// The largest difference between the rows' mean brightness in the middle of the picture: how
// strongly horizontal stripes show.
int StripeContrast(const std::vector<uint32_t>& picture)
{
    int least = 255 * 3, most = 0;
    for (uint32_t y = 16; y < SIZE - 16; ++y)
    {
        int sum = 0;
        for (uint32_t x = 16; x < SIZE - 16; ++x)
        {
            const uint32_t c = picture[size_t(y) * SIZE + x];
            sum += int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
        }
        const int mean = sum / int(SIZE - 32);
        least = std::min(least, mean);
        most = std::max(most, mean);
    }
    return (most - least) / 3;
}

TEST_F(GLAnisotropyTest, AFootprintBeyondTheMaximumAnisotropyIsFilteredAtThatRatio)
{
    // Stripes four texels high, each level the mean of the one above: from level 3 on a flat grey.
    IDirect3DTexture9* stripes = Texture(256, 256, 0, [](uint32_t, uint32_t) { return 0u; });
    ASSERT_NE(stripes, nullptr);
    for (uint32_t level = 0; level < stripes->GetLevelCount(); ++level)
    {
        const uint32_t side = 256u >> level, height = 4u >> std::min(level, 3u);
        Fill(stripes, level, side, side,
             [height](uint32_t, uint32_t y)
             { return height == 0 ? 0xFF888888u : (y / height) % 2 ? 0xFFF0F0F0u : 0xFF202020u; });
    }
    // Texels of level 0 per pixel across and down, the sampler's maximum anisotropy, and whether
    // the stripes show as a filter bounded to that many taps reads them: 256:1 at 4 is filtered as
    // 256:64, from level 6, grey as 256:64 itself; 32:1 reads level 3 at 4 and level 1 at 16;
    // footprints within the bound keep their level and their stripes. Without a mip filter only
    // level 0 is read, whose stripes the taps along each row show, where 256:2 reads a grey level.
    struct Case
    {
        const char* name;
        float across, down;
        uint32_t anisotropy;
        bool sharp;
        uint32_t mipFilter = D3DTEXF_LINEAR;
    };
    const Case cases[] = {{"256:1 at 4", 256, 1, 4, false},
                          {"256:16 at 4", 256, 16, 4, false},
                          {"256:1 at 16", 256, 1, 16, false},
                          {"32:1 at 4", 32, 1, 4, false},
                          {"32:1 at 16", 32, 1, 16, true},
                          {"16:1 at 16", 16, 1, 16, true},
                          {"8:1 at 4", 8, 1, 4, true},
                          {"1:1 at 4", 1, 1, 4, true},
                          {"256:2 at 4", 256, 2, 4, false},
                          {"256:2 at 4 without a mip filter", 256, 2, 4, true, D3DTEXF_NONE}};
    for (const Case& c : cases)
    {
        const std::vector<uint32_t> picture =
            Draw(Stretched(c.across, c.down), stripes, c.anisotropy, false, c.mipFilter);
        EXPECT_TRUE(m_taps) << c.name;
        const int contrast = StripeContrast(picture);
        if (c.sharp)
            EXPECT_GT(contrast, 150) << c.name;
        else
            EXPECT_LT(contrast, 16) << c.name;
    }
    // The bounded footprint reads as the footprint of that ratio, pixel for pixel.
    const std::vector<uint32_t> bounded = Draw(Stretched(256, 1), stripes, 4);
    const std::vector<uint32_t> ratio = Draw(Stretched(256, 64), stripes, 4);
    int worst = 0;
    for (size_t i = 0; i < bounded.size(); ++i)
        worst = std::max(worst, test::ColorDifference(bounded[i], ratio[i]));
    EXPECT_LT(worst, 16);
}

TEST_F(GLAnisotropyTest, MoreAnisotropyDrawsStretchedStripesSharper)
{
    // Stripes four texels high on every level, each level's fainter than the one above it, grey
    // from level 4 on: how strongly they show tells which level a pixel read. A footprint 16
    // texels across and one down, filtered with n taps along it, reads the level of its longer
    // axis over n, as Direct3D's filter does: the more taps the sampler allows, the sharper.
    constexpr int CONTRAST[] = {200, 150, 100, 50};
    IDirect3DTexture9* stripes = Texture(256, 256, 0, [](uint32_t, uint32_t) { return 0u; });
    ASSERT_NE(stripes, nullptr);
    for (uint32_t level = 0; level < stripes->GetLevelCount(); ++level)
    {
        const uint32_t half = level < std::size(CONTRAST) ? uint32_t(CONTRAST[level] / 2) : 0u;
        Fill(stripes, level, 256u >> level, 256u >> level,
             [half](uint32_t, uint32_t y) { return 0xFF000000u | ((y / 4) % 2 ? 128 + half : 128 - half) * 0x010101u; });
    }
    struct Case
    {
        uint32_t anisotropy;
        int contrast;
    };
    const Case cases[] = {{1, 0}, {2, CONTRAST[3]}, {4, CONTRAST[2]}, {16, CONTRAST[0]}};
    for (const Case& c : cases)
    {
        const std::vector<uint32_t> picture = Draw(Stretched(16, 1), stripes, c.anisotropy);
        EXPECT_NEAR(StripeContrast(picture), c.contrast, 12) << c.anisotropy;
    }
}

// A grey level per texel that neighbours do not share: taps placed anywhere else read other texels.
uint32_t Noise(uint32_t x, uint32_t y)
{
    uint32_t h = x * 73856093u ^ y * 19349663u;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return 0xFF000000u | (h & 0xFF) * 0x010101u;
}

// What GL's linear filter reads from level 0 of the 256-texel noise, repeated, at (u, v) in texels.
float NoiseLinear(float u, float v)
{
    const float x = u - 0.5f, y = v - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    auto grey = [](float i, float j)
    { return float(Noise(uint32_t(int32_t(i) & 255), uint32_t(int32_t(j) & 255)) & 0xFF); };
    const float top = grey(x0, y0) + (grey(x0 + 1, y0) - grey(x0, y0)) * (x - x0);
    const float bottom = grey(x0, y0 + 1) + (grey(x0 + 1, y0 + 1) - grey(x0, y0 + 1)) * (x - x0);
    return top + (bottom - top) * (y - y0);
}

TEST_F(GLAnisotropyTest, AFootprintOnATextureWithoutLevelsIsTheMeanOfTapsAlongIt)
{
    // A texture of one level, as the ground's sections are: each pixel is the mean of its taps,
    // spread evenly along the whole footprint, as many as its ratio up to the sampler's maximum
    // anisotropy, each read by the linear filter. Texels of level 0 per pixel across and down; pixel centres lie
    // on whole screen coordinates, as Direct3D puts them (1/256 of a pixel past, as the device
    // settles their ties).
    IDirect3DTexture9* noise = Texture(256, 256, 1, Noise);
    ASSERT_NE(noise, nullptr);
    constexpr float PIXEL_CENTRE = 1.0f / 256.0f;
    struct Case
    {
        const char* name;
        float across, down;
        uint32_t anisotropy;
    };
    const Case cases[] = {{"1:1", 1, 1, 16},
                          {"5.5:1, 6 taps", 5.5f, 1, 16},
                          {"5.5:1, 4 taps", 5.5f, 1, 4},
                          {"1:5.5, 6 taps", 1, 5.5f, 16},
                          {"20:1, 16 taps", 20, 1, 16},
                          {"20:1, 2 taps", 20, 1, 2},
                          {"64:1, 16 taps", 64, 1, 16},
                          {"64:1, 4 taps", 64, 1, 4},
                          {"100:3, 16 taps", 100, 3, 16},
                          {"3:40, 14 taps", 3, 40, 16},
                          {"0.5:0.1, one tap", 0.5f, 0.1f, 4}};
    for (const Case& c : cases)
    {
        const std::vector<uint32_t> picture = Draw(Stretched(c.across, c.down), noise, c.anisotropy);
        EXPECT_TRUE(m_taps) << c.name;
        const float longer = std::max(c.across, c.down), shorter = std::min(c.across, c.down);
        const float taps = std::clamp(std::ceil(longer / std::max(shorter, 1.0f) - 0.01f), 1.0f, float(c.anisotropy));
        int worst = 0;
        for (uint32_t y = 8; y < SIZE - 8; ++y)
            for (uint32_t x = 8; x < SIZE - 8; ++x)
            {
                const float u = (float(x) + PIXEL_CENTRE) * c.across, v = (float(y) + PIXEL_CENTRE) * c.down;
                float sum = 0.0f;
                for (float i = 0.5f - 0.5f * taps; i < 0.5f * taps; i += 1.0f)
                {
                    const float along = longer / taps * i;
                    sum += c.across >= c.down ? NoiseLinear(u + along, v) : NoiseLinear(u, v + along);
                }
                const int expected = int(std::lround(sum / taps));
                worst = std::max(worst, std::abs(int(picture[size_t(y) * SIZE + x] & 0xFF) - expected));
            }
        EXPECT_LE(worst, 4) << c.name;
    }
}

TEST_F(GLAnisotropyTest, AFaceSeenEdgeOnIsFilteredByTheDevicesTapsNotByGL)
{
    // A floor seen nearly edge-on, its far edge a thousand times farther than its near one: GL's
    // anisotropic filter (llvmpipe's sums every texel of the footprint's box) is never what
    // samples it, whatever the texture, its levels or the mip filter; the device's taps are.
    const std::vector<Vertex> edgeOn = {{0, 40, 0.5f, 0.001f, 0xFFFFFFFFu, 0, 0},
                                        {128, 40, 0.5f, 0.001f, 0xFFFFFFFFu, 1, 0},
                                        {0, 127, 0.5f, 1.0f, 0xFFFFFFFFu, 0, 64},
                                        {128, 127, 0.5f, 1.0f, 0xFFFFFFFFu, 1, 64}};
    struct Case
    {
        const char* name;
        IDirect3DBaseTexture9* texture;
        uint32_t mipFilter;
    };
    const Case cases[] = {{"one level, as the ground's sections", Texture(256, 256, 1, Noise), D3DTEXF_LINEAR},
                          {"mipmapped", Texture(256, 256, 0, Noise), D3DTEXF_LINEAR},
                          {"mipmapped, nearest level", Texture(256, 256, 0, Noise), D3DTEXF_POINT},
                          {"mipmapped, no mip filter", Texture(256, 256, 0, Noise), D3DTEXF_NONE},
                          {"a render target", ClearedTarget(0xFF406080u), D3DTEXF_LINEAR}};
    for (const Case& c : cases)
    {
        ASSERT_NE(c.texture, nullptr) << c.name;
        for (uint32_t anisotropy : {2u, 4u, 16u})
        {
            const std::vector<uint32_t> picture = Draw(edgeOn, c.texture, anisotropy, false, c.mipFilter);
            EXPECT_EQ(m_glAnisotropy, 1.0f) << c.name << ", " << anisotropy;
            EXPECT_TRUE(m_taps) << c.name << ", " << anisotropy;
            // The face did draw, the far part as well as the near one.
            for (uint32_t y : {42u, 120u})
                EXPECT_NE(picture[size_t(y) * SIZE + 64] & 0xFFFFFF, 0x202020u) << c.name << ", " << y;
        }
    }
}

TEST_F(GLAnisotropyTest, SingleColourTexturesLookTheSameWithoutIt)
{
    // Each colour drawn from a texture the device knows to be of one colour and from a render
    // target GL filled with it (filtered anisotropically, as before): the pictures are the same.
    const uint32_t colors[] = {0xFF000000u, 0xFFFFFFFFu, 0xFF181818u, 0xFF7F8081u, 0x80C04020u, 0xFFF06090u,
                               0xFF010203u, 0xFFFEFDFCu};
    for (uint32_t color : colors)
    {
        IDirect3DTexture9* locked = Texture(4, 4, 1, [color](uint32_t, uint32_t) { return color; });
        // Every level of the one colour: a face seen edge-on costs llvmpipe's filter without bound.
        IDirect3DTexture9* mipmapped = Texture(16, 16, 0, [color](uint32_t, uint32_t) { return color; });
        IDirect3DTexture9* copied = Copied(4, [color](uint32_t, uint32_t) { return color; });
        IDirect3DTexture9* target = ClearedTarget(color);
        ASSERT_NE(locked, nullptr);
        ASSERT_NE(mipmapped, nullptr);
        ASSERT_NE(copied, nullptr);
        ASSERT_NE(target, nullptr);
        for (bool modulate : {false, true})
            for (bool magnified : {false, true})
            {
                const std::string name = std::to_string(color) + (modulate ? " modulated" : "") +
                                         (magnified ? " magnified" : " minified");
                const std::vector<Vertex> face =
                    magnified ? Magnified(MODULATE_DIFFUSE) : Floor(MODULATE_DIFFUSE);
                const std::vector<uint32_t> before = Draw(face, target, 4, modulate);
                EXPECT_TRUE(m_taps) << name;
                for (IDirect3DTexture9* known : {locked, mipmapped, copied})
                {
                    const std::vector<uint32_t> now = Draw(face, known, 4, modulate);
                    EXPECT_FALSE(m_taps) << name;
                    EXPECT_EQ(CountDifferent(before, now), 0u) << name;
                    // The face did draw in the texture's colour.
                    EXPECT_NE(now[size_t(120) * SIZE + 64] & 0xFFFFFF, 0x202020u) << name;
                }
            }
    }
}

} // namespace
