// Draws on the OpenGL back end that depend on what earlier calls left behind: vertex and index
// buffers rewritten between draws (also from another thread), an index buffer changed to hold an
// index past the vertices, lights changing kind and number between draws, lit colours of each
// material source and light kind, a colour mask and a texture set again after a clear and a
// present. Each case reads the pixels back.
#include "support/GLFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace platform;

namespace
{

// Both sides are even, so pixel WIDTH / 2 is the first one right of the middle and the halves used
// by the depth test split at exactly x 16.
constexpr uint32_t WIDTH = 32;
constexpr uint32_t HEIGHT = 32;

// Sixteen bytes in the order D3DFVF_XYZ | D3DFVF_DIFFUSE prescribes. The struct size is also the
// stride given to the draws, so fields can't be reordered or added without changing the vertex
// format too.
struct ColorVertex
{
    float x, y, z;
    uint32_t color;
};

// Matches D3DFVF_XYZ | D3DFVF_NORMAL, 24 bytes. It carries no colour, so the lit result has to
// come from the material.
struct LitVertex
{
    float x, y, z;
    float nx, ny, nz;
};

// A test calls Start once, then Begin before a group of draws, then sets the states Begin leaves
// alone, draws, and reads with Pixel. Device state and buffer contents carry over from one draw to
// the next within a test; that is what these cases exercise, so the order of their draws matters.
class GLDrawStateTest : public GLTest
{
protected:
    // Returns false at the first step that fails, for the test to assert on. The window has to
    // exist before Init, which takes it, and both get the same size so that Pixel coordinates
    // match the clip-space geometry.
    bool Start()
    {
        if (!MakeWindow(int32_t(WIDTH), int32_t(HEIGHT)))
            return false;
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        if (!m_rasterizer->Init(Window(), Video(false, int32_t(WIDTH), int32_t(HEIGHT)), false, true))
            return false;
        m_device = m_rasterizer->GetDevice().GetDevice();
        return m_device != nullptr;
    }
    // Buffers and textures are released while the rasterizer, and the device they were made from,
    // still exist; the window goes last. After a failed Start the list is empty and the reset does
    // nothing harmful.
    void TearDown() override
    {
        for (IUnknown9* object : m_objects)
            object->Release();
        m_objects.clear();
        m_rasterizer.reset();
        GLTest::TearDown();
    }
    // A clear screen, identity transforms, no depth test, culling, fog or texture.
    void Begin(uint32_t clearColor = 0xFF000000)
    {
        // Direct3D limits a clear to the current viewport, so a test that narrows the viewport has
        // to restore it before calling Begin. Lighting, vertex format, streams, depth function and
        // depth writes are not reset here; a test that depends on them sets them itself.
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clearColor, 1.0f, 0);
        m_device->SetRenderState(D3DRS_ZENABLE, 0);
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_device->SetRenderState(D3DRS_FOGENABLE, 0);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        m_device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        m_device->SetRenderState(D3DRS_SPECULARENABLE, 0);
        m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        m_device->SetTexture(0, nullptr);
        // Stage 0 multiplies texture by vertex or lit colour. With no texture bound the tests
        // expect the plain colour, so the missing texture has to count as white.
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        const D3DMATRIX identity;
        // With three identity matrices a vertex position is already its clip position: x and y of
        // -1 and 1 reach the screen edges, and z is the depth that gets tested and stored.
        m_device->SetTransform(D3DTS_WORLD, identity);
        m_device->SetTransform(D3DTS_VIEW, identity);
        m_device->SetTransform(D3DTS_PROJECTION, identity);
        // An enabled light stays on until it is switched off, so without this loop a case with
        // fewer lights would still be lit by the previous case. Tests must keep to slots 0 to 7.
        for (uint32_t i = 0; i < 8; ++i)
            m_device->LightEnable(i, false);
    }
    // The whole screen as two triangles in clip space.
    template <class Vertex> static std::vector<Vertex> Screen(Vertex base)
    {
        // Six copies of the base vertex keep its depth, colour, normal or texture coordinates;
        // only x and y are overwritten, so the screen is uniform in everything else.
        std::vector<Vertex> vertices(6, base);
        // Vertices 0 to 2 cover the lower-right half and 3 to 5 the upper-left half, split along
        // the diagonal from the lower left to the upper right. Tests that draw only the first
        // triangle rely on this order.
        const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 6; ++i)
        {
            vertices[size_t(i)].x = corners[i][0];
            vertices[size_t(i)].y = corners[i][1];
        }
        return vertices;
    }
    // Returns null on failure. On success m_objects holds the reference and TearDown releases it,
    // so callers must not release the buffer themselves.
    IDirect3DVertexBuffer9* VertexBuffer(uint32_t bytes)
    {
        IDirect3DVertexBuffer9* buffer = nullptr;
        if (FAILED(m_device->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &buffer)))
            return nullptr;
        m_objects.push_back(buffer);
        return buffer;
    }
    // The size is in bytes and the indices are 16 bits wide, so six indices need 12. Ownership is
    // as for VertexBuffer.
    IDirect3DIndexBuffer9* IndexBuffer(uint32_t bytes)
    {
        IDirect3DIndexBuffer9* buffer = nullptr;
        if (FAILED(m_device->CreateIndexBuffer(bytes, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &buffer)))
            return nullptr;
        m_objects.push_back(buffer);
        return buffer;
    }
    // Works for vertex and index buffers alike, since both offer the same Lock and Unlock. The
    // offset counts bytes, not items: offset 8 in an index buffer is index number 4.
    template <class Interface, class Item>
    static bool Write(Interface* buffer, uint32_t offset, const std::vector<Item>& items)
    {
        void* data = nullptr;
        // Only the bytes being replaced are locked, so the rest of the buffer must keep its
        // contents. The vector must not be empty, because a lock size of 0 means the whole buffer
        // in Direct3D.
        const uint32_t bytes = uint32_t(items.size() * sizeof(Item));
        if (FAILED(buffer->Lock(offset, bytes, &data, 0)))
            return false;
        std::memcpy(data, items.data(), bytes);
        return SUCCEEDED(buffer->Unlock());
    }
    // A pixel, counted from the top-left corner, as 0x00RRGGBB.
    uint32_t Pixel(uint32_t x, uint32_t y) { return ReadBackBuffer(*m_rasterizer, x, y) & 0xFFFFFF; }

    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    // Borrowed from the rasterizer: it is not released here and is invalid once m_rasterizer is
    // reset.
    IDirect3DDevice9* m_device = nullptr;
    // One reference for each buffer or texture a test made, given back in TearDown even when an
    // assertion ends the test early.
    std::vector<IUnknown9*> m_objects;
};

::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance = 2)
{
    // Compares blue, green and red separately and ignores the top byte. The tolerance is
    // inclusive: with 2, 0x3E4042 is near 0x404040 while 0x3D4040 is not.
    for (int shift = 0; shift < 24; shift += 8)
    {
        int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << std::hex
                                                 << expected;
    }
    return ::testing::AssertionSuccess();
}

// Writes to parts of a buffer that has already been drawn from, so a draw that used contents
// uploaded for an earlier one would show the wrong colour.
TEST_F(GLDrawStateTest, VerticesRewrittenBetweenDrawsAreTheOnesDrawn)
{
    ASSERT_TRUE(Start());
    m_device->SetRenderState(D3DRS_LIGHTING, 0);
    // Two screens in one buffer: red, then blue.
    std::vector<ColorVertex> vertices = Screen(ColorVertex{0, 0, 0.5f, 0xFFFF0000});
    // The blue screen becomes vertices 6 to 11, so a start vertex of 0 or 6 picks the half to
    // draw.
    for (ColorVertex vertex : Screen(ColorVertex{0, 0, 0.5f, 0xFF0000FF}))
        vertices.push_back(vertex);
    IDirect3DVertexBuffer9* buffer = VertexBuffer(uint32_t(vertices.size() * sizeof(ColorVertex)));
    ASSERT_NE(buffer, nullptr);
    ASSERT_TRUE(Write(buffer, 0, vertices));
    struct Case
    {
        uint32_t startVertex;
        uint32_t rewriteColor; // 0: no rewrite before the draw
        bool rewriteSecondHalf;
        uint32_t expected;
    };
    // The cases build on each other, as the buffer is never filled afresh. After the third the
    // halves are red and green, after the fifth yellow and green, and the last checks that
    // rewriting the first half left the green alone.
    const Case cases[] = {
        {0, 0, false, 0xFF0000},
        {6, 0, false, 0x0000FF},
        // Only the second half written again: the first half keeps its colour.
        {6, 0xFF00FF00, true, 0x00FF00},
        {0, 0, false, 0xFF0000},
        {0, 0xFFFFFF00, false, 0xFFFF00},
        {6, 0, false, 0x00FF00},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.startVertex);
        Begin();
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        if (c.rewriteColor)
        {
            // The second half starts at byte 6 x 16 = 96 of 192.
            ASSERT_TRUE(Write(buffer, c.rewriteSecondHalf ? 6 * sizeof(ColorVertex) : 0,
                              Screen(ColorVertex{0, 0, 0.5f, c.rewriteColor})));
        }
        m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        ASSERT_EQ(m_device->SetStreamSource(0, buffer, 0, sizeof(ColorVertex)), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, c.startVertex, 2), D3D_OK);
        EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), c.expected));
        // A second pixel near the lower-left corner shows that the colour covers more than the
        // middle.
        EXPECT_TRUE(Near(Pixel(2, HEIGHT - 3), c.expected));
    }
    // Unbinds the buffer before TearDown releases it.
    m_device->SetStreamSource(0, nullptr, 0, 0);
}

// An OpenGL context is current on one thread at a time, and nothing here makes it current on the
// loader. The writes must therefore succeed without it, and the next draw on the test thread must
// pick up the new contents.
TEST_F(GLDrawStateTest, BuffersWrittenAwayFromTheContextThreadAreDrawnAfterwards)
{
    ASSERT_TRUE(Start());
    Begin();
    m_device->SetRenderState(D3DRS_LIGHTING, 0);
    const std::vector<ColorVertex> vertices = Screen(ColorVertex{0, 0, 0.5f, 0xFF00FF00});
    IDirect3DVertexBuffer9* buffer = VertexBuffer(uint32_t(vertices.size() * sizeof(ColorVertex)));
    IDirect3DIndexBuffer9* indices = IndexBuffer(6 * 2);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(indices, nullptr);
    // A first draw makes the GL buffers; the loader thread then writes new colours and indices.
    ASSERT_TRUE(Write(buffer, 0, Screen(ColorVertex{0, 0, 0.5f, 0xFFFF0000})));
    ASSERT_TRUE(Write(indices, 0, std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    m_device->SetStreamSource(0, buffer, 0, sizeof(ColorVertex));
    m_device->SetIndices(indices);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2), D3D_OK);
    EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), 0xFF0000));
    // A plain bool is enough: join makes the loader's write visible before it is read. It stays
    // false if either buffer can't be written.
    bool written = false;
    std::thread loader([&] {
        written = Write(buffer, 0, vertices) && Write(indices, 0, std::vector<uint16_t>{0, 1, 2, 0, 1, 2});
    });
    loader.join();
    ASSERT_TRUE(written);
    // Clears the red of the first draw, so that the part no longer covered shows black. Streams,
    // indices and vertex format stay bound, which means the second draw gets no hint from a new
    // SetStreamSource or SetIndices.
    Begin();
    m_device->SetRenderState(D3DRS_LIGHTING, 0);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2), D3D_OK);
    // Only the first triangle now: the lower-left corner stays clear.
    EXPECT_TRUE(Near(Pixel(WIDTH - 3, HEIGHT - 3), 0x00FF00));
    // Pixel (2, 2) lies in the upper-left half, which only vertices 3 to 5 cover. The new indices
    // name 0, 1, 2 twice and leave it out.
    EXPECT_TRUE(Near(Pixel(2, 2), 0x000000));
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
}

// Judges by return codes alone. The same arguments must be accepted, refused and accepted again as
// the index data changes, so a range worked out for one draw must not outlive a write to the
// buffer.
TEST_F(GLDrawStateTest, AnIndexPastTheVerticesIsRefusedAfterTheIndicesChange)
{
    ASSERT_TRUE(Start());
    Begin();
    m_device->SetRenderState(D3DRS_LIGHTING, 0);
    const std::vector<ColorVertex> vertices = Screen(ColorVertex{0, 0, 0.5f, 0xFF00FF00});
    IDirect3DVertexBuffer9* buffer = VertexBuffer(uint32_t(vertices.size() * sizeof(ColorVertex)));
    IDirect3DIndexBuffer9* indices = IndexBuffer(6 * 2);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(indices, nullptr);
    ASSERT_TRUE(Write(buffer, 0, vertices));
    ASSERT_TRUE(Write(indices, 0, std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
    m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    m_device->SetStreamSource(0, buffer, 0, sizeof(ColorVertex));
    m_device->SetIndices(indices);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2), D3D_OK);
    // The same draw again after one index was moved past the six vertices, then back.
    ASSERT_TRUE(Write(indices, 8, std::vector<uint16_t>{6}));
    // Byte 8 is the fifth index, so the second triangle now reads 3, 6, 5 while the draw promises
    // vertices 0 to 5.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2), D3DERR_INVALIDCALL);
    // The first triangle alone does not read it; fewer vertices than the index needs are refused.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 1), D3D_OK);
    // Two vertices allow indices 0 and 1, but the first triangle also uses 2. The refusal here
    // comes from the vertex count argument, not from the size of the buffer.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 2, 0, 1), D3DERR_INVALIDCALL);
    ASSERT_TRUE(Write(indices, 8, std::vector<uint16_t>{4}));
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 0, 2), D3D_OK);
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
}

// Runs light sets of differing size and kind through the same device, one after the other, so a
// setup kept from the previous case would show in the grey level.
TEST_F(GLDrawStateTest, LightsChangingKindAndNumberBetweenDrawsLightAsSet)
{
    ASSERT_TRUE(Start());
    D3DMATERIAL9 material;
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    // The normal faces the viewer (-z); a directional light along +z lights it fully.
    const std::vector<LitVertex> screen = Screen(LitVertex{0, 0, 0.5f, 0, 0, -1});
    // Fills the fields for all kinds of light at once, so a case differs only in type, strength
    // and range. The cone angles are full angles in radians: a Theta of 2 puts the inner edge 57
    // degrees off the axis, and the corners lie at about 43.
    auto light = [](D3DLIGHTTYPE type, float diffuse, float range)
    {
        D3DLIGHT9 l;
        l.Type = type;
        l.Diffuse = {diffuse, diffuse, diffuse, 1};
        l.Direction = {0, 0, 1};
        l.Position = {0, 0, -1};
        l.Range = range;
        l.Attenuation0 = 1.0f;
        l.Theta = 2.0f;
        l.Phi = 2.5f;
        l.Falloff = 1.0f;
        return l;
    };
    struct Case
    {
        const char* name;
        std::vector<D3DLIGHT9> lights;
        uint32_t expected;
    };
    // The expected greys are the summed light times 255, rounded. Two directional lights give 0.75
    // x 255 = 191 = 0xBF. The point light gives 0.5 x 0.7276 x 255 = 93 = 0x5D, and with a 0.25
    // directional light 0x9D. The corners are about 2.06 from the light, so range 10 reaches them
    // and 0.5 does not.
    const Case cases[] = {
        {"none", {}, 0x000000},
        {"one directional", {light(D3DLIGHT_DIRECTIONAL, 0.25f, 0)}, 0x404040},
        {"two directional", {light(D3DLIGHT_DIRECTIONAL, 0.25f, 0), light(D3DLIGHT_DIRECTIONAL, 0.5f, 0)}, 0xBFBFBF},
        {"one directional again", {light(D3DLIGHT_DIRECTIONAL, 0.5f, 0)}, 0x808080},
        // A point light one unit in front, lighting the corners (1.5 / sqrt(4.25) of full) and
        // through them the screen: in range, then out of range.
        {"point in range", {light(D3DLIGHT_POINT, 0.5f, 10.0f)}, 0x5D5D5D},
        {"point out of range", {light(D3DLIGHT_POINT, 0.5f, 0.5f)}, 0x000000},
        {"directional and point", {light(D3DLIGHT_DIRECTIONAL, 0.25f, 0), light(D3DLIGHT_POINT, 0.5f, 10.0f)},
         0x9D9D9D},
        // A spot light pointing at the screen, the corners inside its inner cone.
        {"spot", {light(D3DLIGHT_SPOT, 0.5f, 10.0f)}, 0x5D5D5D},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Begin();
        m_device->SetRenderState(D3DRS_LIGHTING, 1);
        // No global ambient and no vertex colours: the pixel then holds nothing but the enabled
        // lights' diffuse share, and black means unlit.
        m_device->SetRenderState(D3DRS_AMBIENT, 0);
        m_device->SetRenderState(D3DRS_COLORVERTEX, 0);
        m_device->SetMaterial(material);
        // Lights are enabled at spread slots: the order of enabled ones is what counts.
        for (size_t i = 0; i < c.lights.size(); ++i)
        {
            // The lights go into slots 0 and 3. SetLight only stores the values; the light counts
            // once LightEnable turns it on.
            ASSERT_EQ(m_device->SetLight(uint32_t(i * 3), c.lights[i]), D3D_OK);
            m_device->LightEnable(uint32_t(i * 3), true);
        }
        m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, screen.data(), sizeof(LitVertex)), D3D_OK);
        EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), c.expected));
    }
    // The spot light turned away lights nothing.
    Begin();
    // Ambient and vertex-colour states are still those of the last case, since Begin leaves them
    // alone.
    m_device->SetRenderState(D3DRS_LIGHTING, 1);
    m_device->SetMaterial(material);
    D3DLIGHT9 away = light(D3DLIGHT_SPOT, 0.5f, 10.0f);
    // The cosine between the cone's axis and the corners becomes -0.73, below the outer edge's
    // cos(1.25) = 0.32, so the spot factor is 0.
    away.Direction = {0, 0, -1};
    m_device->SetLight(0, away);
    m_device->LightEnable(0, true);
    m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, screen.data(), sizeof(LitVertex)), D3D_OK);
    EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), 0x000000));
}

// A colour with 1 as full strength and no alpha. Sums may pass 1, because only Rgb8 clamps.
struct Rgb
{
    float r, g, b;
};

Rgb Mul(Rgb a, Rgb b)
{
    return {a.r * b.r, a.g * b.g, a.b * b.b};
}

Rgb Scale(Rgb a, float s)
{
    return {a.r * s, a.g * s, a.b * s};
}

Rgb Add(Rgb a, Rgb b)
{
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}

// Splits a packed colour and drops its alpha: 0xFF305070 gives 48 / 255, 80 / 255 and 112 / 255.
Rgb Channels(uint32_t argb)
{
    return {float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
            float(argb & 0xFF) / 255.0f};
}

Rgb Channels(const D3DCOLORVALUE& c)
{
    return {c.r, c.g, c.b};
}

// Clamps and rounds once, after all terms are added, so the expected value gathers no rounding
// error per light. 0.25 becomes 63.75 and then 64.
uint32_t Rgb8(Rgb c)
{
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

// One light's share of a vertex's lit colour by Direct3D's formula, worked out here: attenuation x spot
// factor x (light ambient x ambient material + light diffuse x diffuse material x N.L).
Rgb LitColour(const D3DLIGHT9& light, const float position[3], const float normal[3], Rgb diffuse,
              Rgb ambient)
{
    // L points from the surface to the light. This reversed direction is final for a directional
    // light and is replaced below for the other kinds.
    float L[3] = {-light.Direction.x, -light.Direction.y, -light.Direction.z};
    float attenuation = 1.0f;
    if (light.Type != D3DLIGHT_DIRECTIONAL)
    {
        const float to[3] = {light.Position.x - position[0], light.Position.y - position[1],
                             light.Position.z - position[2]};
        const float d = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        // A vertex at exactly the range is still lit. Beyond it the light gives nothing, not even
        // its ambient part.
        if (d > light.Range)
            return {0, 0, 0};
        // Needs a vertex that is not at the light's own position, where d would be 0.
        for (int i = 0; i < 3; ++i)
            L[i] = to[i] / d;
        // With the factors used below and d = 2.06 this is 1 / (0.5 + 0.515 + 0.425) = 0.69.
        attenuation = 1.0f / (light.Attenuation0 + light.Attenuation1 * d + light.Attenuation2 * d * d);
        if (light.Type == D3DLIGHT_SPOT)
        {
            const float length =
                std::sqrt(light.Direction.x * light.Direction.x + light.Direction.y * light.Direction.y +
                          light.Direction.z * light.Direction.z);
            // Rho is the cosine of the angle between the cone's axis and the ray to the vertex. L
            // points the other way, hence the minus, and dividing by the length allows directions
            // that aren't normalised: (0, 0, 2) still gives 0.7276 at a corner.
            const float rho =
                -(light.Direction.x * L[0] + light.Direction.y * L[1] + light.Direction.z * L[2]) / length;
            // Theta and Phi span the whole cone, so half of each is compared. Cosines shrink as
            // angles grow, which makes inner the larger value: 0.866 against 0.5 for the cones
            // used below.
            const float inner = std::cos(light.Theta / 2), outer = std::cos(light.Phi / 2);
            // Nothing outside the outer cone, full strength inside the inner one, a power curve
            // between. At the corners (0.7276 - 0.5) / 0.366 = 0.62, squared by a Falloff of 2 to
            // 0.39.
            if (rho <= outer)
                attenuation = 0.0f;
            else if (rho <= inner)
                attenuation *= std::pow((rho - outer) / (inner - outer), light.Falloff);
        }
    }
    else
    {
        // Without this a direction of (0.5, 0, 1), 1.118 long, would light too strongly;
        // normalised, it gives N.L = 0.894 on a surface facing -z.
        const float length = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
        for (float& v : L)
            v /= length;
    }
    // A surface turned away gets 0 instead of negative light. The normal must already have unit
    // length.
    const float dot = std::max(normal[0] * L[0] + normal[1] * L[1] + normal[2] * L[2], 0.0f);
    // The ambient part ignores the angle to the surface but is still weakened by distance and
    // cone.
    return Scale(
        Add(Mul(Channels(light.Ambient), ambient), Scale(Mul(Channels(light.Diffuse), diffuse), dot)),
        attenuation);
}

// Runs seven source settings against seven light sets, 49 draws, and compares each with a colour
// computed on the CPU by LitColour.
TEST_F(GLDrawStateTest, LitColoursFollowDirect3DsFormulaForEveryMaterialSourceAndLightKind)
{
    ASSERT_TRUE(Start());
    // Field order follows the vertex format with both colours, 32 bytes. Begin turns the specular
    // term off, so the second colour can reach the pixel only as a material source.
    struct Vertex
    {
        float x, y, z;
        float nx, ny, nz;
        uint32_t diffuse, specular;
    };
    // Every corner lies as far from a light on the screen's axis, so each lights alike and the
    // screen's middle shows one vertex's colour. The colours keep every sum below saturation.
    const uint32_t diffuseColour = 0xFF305070, specularColour = 0xFF604020, globalAmbient = 0xFF201830;
    const std::vector<Vertex> screen = Screen(Vertex{0, 0, 0.5f, 0, 0, -1, diffuseColour, specularColour});
    // Diffuse, ambient and emissive differ from one another and from the vertex colours, so using
    // the wrong source changes the pixel.
    D3DMATERIAL9 material;
    material.Diffuse = {0.5f, 0.3f, 0.2f, 1};
    material.Ambient = {0.4f, 0.5f, 0.2f, 1};
    material.Emissive = {0.05f, 0.1f, 0.15f, 1};
    auto light = [](D3DLIGHTTYPE type, float range)
    {
        D3DLIGHT9 l;
        l.Type = type;
        l.Diffuse = {0.4f, 0.3f, 0.5f, 1};
        l.Ambient = {0.2f, 0.1f, 0.3f, 1};
        // Not of unit length: the device normalises it.
        l.Direction = {0, 0, 2};
        l.Position = {0, 0, -1};
        l.Range = range;
        l.Attenuation0 = 0.5f;
        l.Attenuation1 = 0.25f;
        l.Attenuation2 = 0.1f;
        // The corners (43 degrees off the axis) between the inner and outer cones.
        l.Theta = 1.0472f;
        l.Phi = 2.0944f;
        l.Falloff = 2.0f;
        return l;
    };
    // Tilted away from the normal, so that N.L is neither 0 nor 1. It keeps the ambient colour set
    // by the lambda.
    D3DLIGHT9 slanted = light(D3DLIGHT_DIRECTIONAL, 0);
    slanted.Direction = {0.5f, 0, 1};
    slanted.Diffuse = {0.2f, 0.3f, 0.1f, 1};
    // The last two sets put a directional light first and then second, so a slot can't be tied to
    // one kind. A range of 1 falls short of the corners, 2.06 away.
    const std::vector<std::pair<const char*, std::vector<D3DLIGHT9>>> lightings = {
        {"no light", {}},
        {"directional", {slanted}},
        {"point", {light(D3DLIGHT_POINT, 10.0f)}},
        {"point out of range", {light(D3DLIGHT_POINT, 1.0f)}},
        {"spot", {light(D3DLIGHT_SPOT, 10.0f)}},
        {"directional and point", {slanted, light(D3DLIGHT_POINT, 10.0f)}},
        {"spot and directional", {light(D3DLIGHT_SPOT, 10.0f), slanted}},
    };
    struct Sources
    {
        const char* name;
        // These are the values passed straight to the render states; from applies the same choice
        // to the expected colour.
        uint32_t colourVertex, diffuse, ambient, emissive;
        bool specularInVertex;
    };
    const Sources sources[] = {
        {"material", 1, D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_MATERIAL, true},
        {"diffuse colour 1", 1, D3DMCS_COLOR1, D3DMCS_MATERIAL, D3DMCS_MATERIAL, true},
        {"ambient colour 2", 1, D3DMCS_MATERIAL, D3DMCS_COLOR2, D3DMCS_MATERIAL, true},
        {"emissive colour 1", 1, D3DMCS_MATERIAL, D3DMCS_MATERIAL, D3DMCS_COLOR1, true},
        {"all vertex colours", 1, D3DMCS_COLOR2, D3DMCS_COLOR1, D3DMCS_COLOR2, true},
        {"vertex colours off", 0, D3DMCS_COLOR1, D3DMCS_COLOR1, D3DMCS_COLOR2, true},
        {"colour 2 not in the vertex", 1, D3DMCS_COLOR2, D3DMCS_COLOR2, D3DMCS_COLOR1, false},
    };
    for (const Sources& source : sources)
        for (const auto& [lightingName, lights] : lightings)
        {
            SCOPED_TRACE(std::string(source.name) + ", " + lightingName);
            // A vertex colour is used only when vertex colours are on and the vertex has that
            // colour; otherwise the material's own value stands in. Colour 1 needs no such check
            // because the format always includes it. In the last setting diffuse and ambient thus
            // fall back to the material while emissive takes 0x305070.
            auto from = [&](uint32_t value, const D3DCOLORVALUE& fallback)
            {
                if (source.colourVertex && value == D3DMCS_COLOR1)
                    return Channels(diffuseColour);
                if (source.colourVertex && value == D3DMCS_COLOR2 && source.specularInVertex)
                    return Channels(specularColour);
                return Channels(fallback);
            };
            const Rgb diffuse = from(source.diffuse, material.Diffuse);
            const Rgb ambient = from(source.ambient, material.Ambient);
            // Emissive and global ambient count once, however many lights there are. With material
            // sources and no light, red is 0.05 + 32 / 255 x 0.4 = 0.1002, which is byte 26.
            Rgb expected =
                Add(from(source.emissive, material.Emissive), Mul(Channels(globalAmbient), ambient));
            // One corner stands for all: they share the distance from the axis the point and spot
            // lights sit on, and a directional light ignores position.
            const float corner[3] = {1, 1, 0.5f}, normal[3] = {0, 0, -1};
            for (const D3DLIGHT9& l : lights)
                expected = Add(expected, LitColour(l, corner, normal, diffuse, ambient));

            Begin();
            m_device->SetRenderState(D3DRS_LIGHTING, 1);
            m_device->SetRenderState(D3DRS_AMBIENT, globalAmbient);
            m_device->SetRenderState(D3DRS_COLORVERTEX, source.colourVertex);
            m_device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, source.diffuse);
            m_device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, source.ambient);
            m_device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, source.emissive);
            m_device->SetMaterial(material);
            for (size_t i = 0; i < lights.size(); ++i)
            {
                m_device->SetLight(uint32_t(i), lights[i]);
                m_device->LightEnable(uint32_t(i), true);
            }
            // Without the specular flag the stride stays 32 bytes, so the colour is still in
            // memory but no longer part of the vertex.
            m_device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE |
                             (source.specularInVertex ? D3DFVF_SPECULAR : 0));
            ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, screen.data(), sizeof(Vertex)),
                      D3D_OK);
            // A tolerance of 1 leaves room for rounding and no more, so a small missing term still
            // fails.
            EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), Rgb8(expected), 1));
        }
}

// The device has to keep the mask and the texture in force across calls that may touch the same
// OpenGL state behind its back.
TEST_F(GLDrawStateTest, ColourMaskAndTexturesHoldAfterClearsAndPresents)
{
    ASSERT_TRUE(Start());
    // A white texture on stage 0.
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
    // Handed to the list before anything else can fail, so TearDown releases it on every path.
    m_objects.push_back(texture);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), D3D_OK);
    // Rows are addressed through the pitch in bytes, which may be larger than the 16 bytes of four
    // texels. All texels are the same, so filtering and coordinates don't affect the result.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * uint32_t(locked.Pitch))[x] =
                0xFF808080u;
    texture->UnlockRect(0);
    struct TexturedVertex
    {
        float x, y, z;
        uint32_t color;
        float u, v;
    };
    const std::vector<TexturedVertex> screen = Screen(TexturedVertex{0, 0, 0.5f, 0xFFFF0000, 0.5f, 0.5f});
    // Sets the texture and vertex format again on each call, so the later draws also show that
    // repeating an unchanged setting still works.
    auto draw = [&]
    {
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        m_device->SetTexture(0, texture);
        m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        return m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, screen.data(), sizeof(TexturedVertex));
    };
    // Writes masked off: the clear colour stays, also after the clear that wrote every channel.
    Begin(0xFF0000FF);
    m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    ASSERT_EQ(draw(), D3D_OK);
    EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), 0x0000FF));
    // A Direct3D clear ignores the colour mask whereas an OpenGL clear obeys it. The pixel must
    // turn green here even though the mask is 0, and the next draw must be masked again.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    ASSERT_EQ(draw(), D3D_OK);
    EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), 0x00FF00));
    // Red modulated by the grey texture, before and after a present.
    m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    ASSERT_EQ(draw(), D3D_OK);
    // Full red times 128 / 255 gives 0x80; green and blue stay 0.
    EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), 0x800000));
    ASSERT_EQ(m_device->Present(), D3D_OK);
    // Back buffer contents can't be relied on after a present, so the check starts from a fresh
    // clear.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(draw(), D3D_OK);
    EXPECT_TRUE(Near(Pixel(WIDTH / 2, HEIGHT / 2), 0x800000));
    m_device->SetTexture(0, nullptr);
}

TEST_F(GLDrawStateTest, DepthClearsBetweenDrawsLeaveTheDepthAsked)
{
    ASSERT_TRUE(Start());
    // A red screen drawn at depth 0.3 (always passing, depth writes as the case says), an optional
    // first depth clear, the depth clear under test, then a green screen at depth 0.5 that passes
    // where the depth is 0.5 or more: green shows the depth the clears left.
    struct Viewport
    {
        uint32_t x, y, width, height;
    };
    constexpr Viewport WHOLE{0, 0, WIDTH, HEIGHT};
    constexpr Viewport LEFT{0, 0, WIDTH / 2, HEIGHT};
    // A width of 0 marks a case that skips the first clear.
    constexpr Viewport NONE{0, 0, 0, 0};
    struct Case
    {
        const char* name;
        bool redWritesDepth;
        Viewport firstClear; // none when its width is 0
        float firstZ;
        Viewport clear;
        float z;
        uint32_t left, right; // the colours at x 4 and x WIDTH - 4
    };
    // Green at 0.5 shows where the stored depth is at least 0.5. Clearing to 0.4 keeps red
    // everywhere. Clearing only the left half to 1 after red wrote 0.3 gives green on the left and
    // red on the right. Several cases repeat a depth or change only part of the screen, so a clear
    // may be left out only where the whole target area already holds that depth.
    const Case cases[] = {
        {"after a depth-writing draw", true, NONE, 0, WHOLE, 1.0f, 0x00FF00, 0x00FF00},
        {"after a draw without depth writes", false, NONE, 0, WHOLE, 1.0f, 0x00FF00, 0x00FF00},
        {"to another depth", false, NONE, 0, WHOLE, 0.4f, 0xFF0000, 0xFF0000},
        {"of half the screen after a depth-writing draw", true, NONE, 0, LEFT, 1.0f, 0x00FF00, 0xFF0000},
        {"of the whole screen after a clear of half", false, LEFT, 0.2f, WHOLE, 1.0f, 0x00FF00, 0x00FF00},
        {"of half the screen after another depth there", false, LEFT, 0.2f, LEFT, 1.0f, 0x00FF00, 0x00FF00},
        {"of half the screen again", false, LEFT, 1.0f, LEFT, 1.0f, 0x00FF00, 0x00FF00},
        {"of half the screen at a depth that hides green", false, WHOLE, 1.0f, LEFT, 0.2f, 0xFF0000, 0x00FF00},
    };
    // The depth range 0 to 1 passes vertex depths through unchanged. Since a clear is limited to
    // the viewport, this is also how a case clears just half the screen.
    auto setViewport = [&](const Viewport& v)
    { return m_device->SetViewport(D3DVIEWPORT9{v.x, v.y, v.width, v.height, 0.0f, 1.0f}); };
    const std::vector<ColorVertex> red = Screen(ColorVertex{0, 0, 0.3f, 0xFFFF0000});
    const std::vector<ColorVertex> green = Screen(ColorVertex{0, 0, 0.5f, 0xFF00FF00});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Must come before Begin, or its clear would miss part of the screen after a narrower
        // viewport.
        ASSERT_EQ(setViewport(WHOLE), D3D_OK);
        Begin();
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        m_device->SetRenderState(D3DRS_ZENABLE, 1);
        // Depth testing stays on with a function that always passes, because Direct3D writes no
        // depth while ZENABLE is off.
        m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, c.redWritesDepth ? 1 : 0);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, red.data(), sizeof(ColorVertex)), D3D_OK);
        if (c.firstClear.width > 0)
        {
            ASSERT_EQ(setViewport(c.firstClear), D3D_OK);
            ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, c.firstZ, 0), D3D_OK);
        }
        ASSERT_EQ(setViewport(c.clear), D3D_OK);
        // Has to take effect even when depth writes are off: Direct3D clears ignore that state,
        // while an OpenGL depth clear obeys the depth mask.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, c.z, 0), D3D_OK);
        ASSERT_EQ(setViewport(WHOLE), D3D_OK);
        m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        // Green only probes the depth. Writes therefore stay off into the next case, whose Begin
        // must clear the depth all the same.
        m_device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, green.data(), sizeof(ColorVertex)), D3D_OK);
        // Pure colours without blending, so the comparison is exact. x 4 and x 28 lie well inside
        // the two halves.
        EXPECT_EQ(Pixel(4, HEIGHT / 2), c.left);
        EXPECT_EQ(Pixel(WIDTH - 4, HEIGHT / 2), c.right);
    }
    m_device->SetRenderState(D3DRS_ZWRITEENABLE, 1);
}

} // namespace
