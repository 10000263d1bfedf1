// Hand-written vertex shaders drawn on the OpenGL back end and read back: a transform with a vertex
// colour, two-bone skinning through a0 and a constant palette, colour inputs in their byte order,
// texture coordinates made by the program, fog from oFog, the reciprocal of 0, the program's own
// constants, and the way back to the fixed-function stages. One device for every case.
#include "support/GLFixture.h"

#include "platform/d3dx/ShaderAssembler.h"

#include <cstdlib>
#include <cstring>

using namespace platform;

namespace
{

constexpr uint32_t WIDTH = 64;
constexpr uint32_t HEIGHT = 64;

struct ColorVertex
{
    float x, y, z;
    uint32_t color;
};

struct SkinVertex
{
    float x, y, z;
    float weights[2];
    uint8_t indices[4];
    uint32_t color;
};

class GLVertexShaderTest : public GLTest
{
protected:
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
    void TearDown() override
    {
        for (IUnknown9* object : m_objects)
            object->Release();
        m_objects.clear();
        m_rasterizer.reset();
        GLTest::TearDown();
    }

    IDirect3DVertexShader9* Shader(const std::string& text)
    {
        std::vector<uint32_t> words;
        std::string errors;
        if (FAILED(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors)))
        {
            ADD_FAILURE() << errors;
            return nullptr;
        }
        IDirect3DVertexShader9* shader = nullptr;
        if (FAILED(m_device->CreateVertexShader(words.data(), uint32_t(words.size() * 4), &shader)))
            return nullptr;
        m_objects.push_back(shader);
        return shader;
    }
    IDirect3DVertexDeclaration9* Declaration(std::vector<D3DVERTEXELEMENT9> elements)
    {
        elements.push_back(D3DDECL_END);
        IDirect3DVertexDeclaration9* declaration = nullptr;
        if (FAILED(m_device->CreateVertexDeclaration(elements.data(), &declaration)))
            return nullptr;
        m_objects.push_back(declaration);
        return declaration;
    }
    void Constant(uint32_t reg, float x, float y, float z, float w)
    {
        const float value[4] = {x, y, z, w};
        EXPECT_EQ(m_device->SetVertexShaderConstantF(reg, value, 1), D3D_OK);
    }
    // A clear screen with no depth test and no culling.
    void Begin(uint32_t clearColor = 0xFF000000)
    {
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clearColor, 1.0f, 0);
        m_device->SetRenderState(D3DRS_ZENABLE, 0);
        m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_device->SetRenderState(D3DRS_FOGENABLE, 0);
        m_device->SetTexture(0, nullptr);
        // Stage 0 passes texture times diffuse (white without a texture); the renderer's own
        // defaults brighten it.
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    }
    // A quad from (x0, y0) to (x1, y1) in clip space as two triangles.
    template <class Vertex>
    static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, Vertex base)
    {
        std::vector<Vertex> vertices(6, base);
        const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 6; ++i)
        {
            vertices[size_t(i)].x = corners[i][0];
            vertices[size_t(i)].y = corners[i][1];
        }
        return vertices;
    }
    template <class Vertex> HRESULT Draw(const std::vector<Vertex>& vertices)
    {
        return m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(vertices.size() / 3), vertices.data(),
                                         sizeof(Vertex));
    }
    // A pixel, counted from the top-left corner, as 0x00RRGGBB.
    uint32_t Pixel(uint32_t x, uint32_t y) { return ReadBackBuffer(*m_rasterizer, x, y) & 0xFFFFFF; }

    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    IDirect3DDevice9* m_device = nullptr;
    std::vector<IUnknown9*> m_objects;
};

// Colours compared channel by channel within a tolerance.
::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance = 2)
{
    for (int shift = 0; shift < 24; shift += 8)
    {
        int a = int((actual >> shift) & 0xFF), e = int((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << actual << " is not near 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(GLVertexShaderTest, HandWrittenProgramsDrawAsDirect3DDoes)
{
    ASSERT_TRUE(Start());
    D3DCAPS9 caps;
    ASSERT_EQ(m_device->GetDeviceCaps(caps), D3D_OK);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(1, 1));
    EXPECT_EQ(caps.MaxVertexShaderConst, 96u);
    EXPECT_TRUE(m_rasterizer->HasVertexShaders());

    IDirect3DVertexDeclaration9* colorDeclaration =
        Declaration({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                     {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}});
    ASSERT_TRUE(colorDeclaration);

    // A transform (scale by a half, move left and up) with the vertex colour.
    {
        IDirect3DVertexShader9* shader =
            Shader("vs.1.1\ndcl_position v0\ndcl_color v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n");
        ASSERT_TRUE(shader);
        Begin();
        ASSERT_EQ(m_device->SetVertexShader(shader), D3D_OK);
        ASSERT_EQ(m_device->SetVertexDeclaration(colorDeclaration), D3D_OK);
        // Rows of the transposed matrix: x' = 0.5x - 0.5, y' = 0.5y + 0.5.
        Constant(0, 0.5f, 0, 0, -0.5f);
        Constant(1, 0, 0.5f, 0, 0.5f);
        Constant(2, 0, 0, 1, 0);
        Constant(3, 0, 0, 0, 1);
        ASSERT_EQ(Draw(Quad<ColorVertex>(-1, -1, 1, 1, {0, 0, 0.5f, 0xFF20C040})), D3D_OK);
        EXPECT_EQ(Pixel(16, 16), 0x20C040u) << "top-left quarter";
        EXPECT_EQ(Pixel(48, 16), 0u) << "top-right quarter";
        EXPECT_EQ(Pixel(16, 48), 0u) << "bottom-left quarter";
        EXPECT_EQ(Pixel(31, 31), 0x20C040u);
        EXPECT_EQ(Pixel(32, 32), 0u);
    }

    // D3DCOLOR delivers bytes 2, 1, 0, 3; UBYTE4N the bytes in memory order.
    {
        IDirect3DVertexShader9* shader =
            Shader("vs.1.1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n");
        IDirect3DVertexDeclaration9* bytes =
            Declaration({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                         {0, 12, D3DDECLTYPE_UBYTE4N, 0, D3DDECLUSAGE_COLOR, 0}});
        ASSERT_TRUE(shader && bytes);
        Begin();
        m_device->SetVertexShader(shader);
        m_device->SetVertexDeclaration(colorDeclaration);
        ASSERT_EQ(Draw(Quad<ColorVertex>(-1, -1, 0, 1, {0, 0, 0.5f, 0xFF102030})), D3D_OK);
        m_device->SetVertexDeclaration(bytes);
        ASSERT_EQ(Draw(Quad<ColorVertex>(0, -1, 1, 1, {0, 0, 0.5f, 0xFF102030})), D3D_OK);
        EXPECT_EQ(Pixel(10, 30), 0x102030u);
        EXPECT_EQ(Pixel(50, 30), 0x302010u);
    }

    // Two-bone skinning: indices times 3 through a0 into a palette of 4x3 matrices at c10.
    {
        IDirect3DVertexShader9* shader = Shader("vs.1.1\n"
                                                "dcl_position v0\n"
                                                "dcl_blendweight v1\n"
                                                "dcl_blendindices v2\n"
                                                "dcl_color v3\n"
                                                "def c95, 765.01, 1, 0, 0\n"
                                                "mul r0, v2.zyxw, c95.x\n"
                                                "mov a0.x, r0.x\n"
                                                "m4x3 r1.xyz, v0, c[a0.x + 10]\n"
                                                "mov a0.x, r0.y\n"
                                                "m4x3 r2.xyz, v0, c[a0.x + 10]\n"
                                                "mul r1.xyz, r1, v1.x\n"
                                                "mad r1.xyz, r2, v1.y, r1\n"
                                                "mov r1.w, c95.y\n"
                                                "mov oPos, r1\n"
                                                "mov oD0, v3\n");
        IDirect3DVertexDeclaration9* skin =
            Declaration({{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                         {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
                         {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_BLENDINDICES, 0},
                         {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}});
        ASSERT_TRUE(shader && skin);
        Begin();
        m_device->SetVertexShader(shader);
        m_device->SetVertexDeclaration(skin);
        // Bone 0 moves left by a half, bone 1 right by a half, bone 2 up by a half.
        const float moves[3][2] = {{-0.5f, 0}, {0.5f, 0}, {0, 0.5f}};
        for (uint32_t bone = 0; bone < 3; ++bone)
        {
            Constant(10 + bone * 3, 1, 0, 0, moves[bone][0]);
            Constant(11 + bone * 3, 0, 1, 0, moves[bone][1]);
            Constant(12 + bone * 3, 0, 0, 1, 0);
        }
        // A small square at the centre, drawn three times with other bones and weights.
        auto square = [&](uint8_t first, uint8_t second, float weight, uint32_t color)
        {
            SkinVertex base{0, 0, 0.5f, {weight, 1.0f - weight}, {first, second, 0, 0}, color};
            return Draw(Quad<SkinVertex>(-0.125f, -0.125f, 0.125f, 0.125f, base));
        };
        ASSERT_EQ(square(0, 2, 1.0f, 0xFFFF0000), D3D_OK); // all bone 0: left
        ASSERT_EQ(square(2, 1, 0.0f, 0xFF00FF00), D3D_OK); // all bone 1: right
        ASSERT_EQ(square(0, 1, 0.5f, 0xFF0000FF), D3D_OK); // half each: stays
        ASSERT_EQ(square(1, 2, 0.0f, 0xFFFFFF00), D3D_OK); // all bone 2: up
        EXPECT_EQ(Pixel(16, 32), 0xFF0000u) << "bone 0";
        EXPECT_EQ(Pixel(48, 32), 0x00FF00u) << "bone 1";
        EXPECT_EQ(Pixel(32, 32), 0x0000FFu) << "blended";
        EXPECT_EQ(Pixel(32, 16), 0xFFFF00u) << "bone 2";
        EXPECT_EQ(Pixel(32, 48), 0u);
    }

    // Texture coordinates made by the program from the position pick the texels of a 2x2 texture.
    {
        IDirect3DTexture9* texture = nullptr;
        ASSERT_EQ(m_device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
        m_objects.push_back(texture);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), D3D_OK);
        const uint32_t texels[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
        for (int y = 0; y < 2; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, texels[y], 8);
        texture->UnlockRect(0);
        IDirect3DVertexShader9* shader = Shader("vs.1.1\ndcl_position v0\n"
                                                "mov oPos, v0\n"
                                                "mov r0, c5\n"
                                                "mad oT0.xy, v0, c4, r0\n");
        ASSERT_TRUE(shader);
        Begin();
        m_device->SetTexture(0, texture);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        m_device->SetVertexShader(shader);
        m_device->SetVertexDeclaration(colorDeclaration);
        Constant(4, 0.5f, -0.5f, 0, 0);
        Constant(5, 0.5f, 0.5f, 0, 0);
        ASSERT_EQ(Draw(Quad<ColorVertex>(-1, -1, 1, 1, {0, 0, 0.5f, 0xFFFFFFFF})), D3D_OK);
        EXPECT_EQ(Pixel(16, 16), 0xFF0000u);
        EXPECT_EQ(Pixel(48, 16), 0x00FF00u);
        EXPECT_EQ(Pixel(16, 48), 0x0000FFu);
        EXPECT_EQ(Pixel(48, 48), 0xFFFFFFu);
        m_device->SetTexture(0, nullptr);
    }

    // Fog from oFog: a quarter of the white diffuse, the rest fog colour; and the reciprocal of 0 is
    // infinity, which min turns back into the constant.
    {
        IDirect3DVertexShader9* fog =
            Shader("vs.1.1\ndcl_position v0\nmov oPos, v0\nmov oD0, c8\nmov oFog, c7.x\n");
        IDirect3DVertexShader9* reciprocal = Shader("vs.1.1\ndcl_position v0\nmov oPos, v0\n"
                                                    "rcp r0.x, c9.x\nmin oD0, r0.x, c10\n");
        ASSERT_TRUE(fog && reciprocal);
        Begin();
        m_device->SetVertexDeclaration(colorDeclaration);
        m_device->SetVertexShader(fog);
        Constant(7, 0.25f, 0, 0, 0);
        Constant(8, 1, 1, 1, 1);
        Constant(9, 0, 0, 0, 0);
        Constant(10, 1.0f, 0.5f, 0.25f, 1.0f);
        m_device->SetRenderState(D3DRS_FOGENABLE, 1);
        m_device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
        ASSERT_EQ(Draw(Quad<ColorVertex>(-1, -1, 0, 1, {0, 0, 0.5f, 0})), D3D_OK);
        m_device->SetRenderState(D3DRS_FOGENABLE, 0);
        m_device->SetVertexShader(reciprocal);
        ASSERT_EQ(Draw(Quad<ColorVertex>(0, -1, 1, 1, {0, 0, 0.5f, 0})), D3D_OK);
        EXPECT_TRUE(Near(Pixel(16, 32), 0x4040FF)) << "fog";
        EXPECT_TRUE(Near(Pixel(48, 32), 0xFF8040)) << "rcp of 0";
    }

    // The program's def wins over the device's constant of the same register; others stay the device's.
    {
        IDirect3DVertexShader9* shader = Shader("vs.1.1\ndcl_position v0\ndef c20, 0, 1, 0, 1\n"
                                                "mov oPos, v0\nmov r0, c20\nadd oD0, r0, c21\n");
        ASSERT_TRUE(shader);
        Begin();
        m_device->SetVertexShader(shader);
        m_device->SetVertexDeclaration(colorDeclaration);
        Constant(20, 1, 0, 0, 1);
        Constant(21, 0, 0, 1, 0);
        ASSERT_EQ(Draw(Quad<ColorVertex>(-1, -1, 1, 1, {0, 0, 0.5f, 0})), D3D_OK);
        EXPECT_EQ(Pixel(32, 32), 0x00FFFFu);
        float back[4] = {};
        ASSERT_EQ(m_device->GetVertexShaderConstantF(20, back, 1), D3D_OK);
        EXPECT_EQ(back[0], 1.0f) << "the device keeps its own value";
    }

    // Without a declaration the FVF gives the inputs; null returns to the fixed-function stages.
    {
        IDirect3DVertexShader9* shader =
            Shader("vs.1.1\ndcl_position v0\ndcl_color v5\nmov oPos, v0\nmul oD0, v5, c4\n");
        ASSERT_TRUE(shader);
        Begin();
        m_device->SetVertexShader(shader);
        m_device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
        Constant(4, 0.5f, 0.5f, 0.5f, 1);
        ASSERT_EQ(Draw(Quad<ColorVertex>(-1, -1, 0, 1, {0, 0, 0.5f, 0xFFFFFFFF})), D3D_OK);
        ASSERT_EQ(m_device->SetVertexShader(nullptr), D3D_OK);
        m_device->SetRenderState(D3DRS_LIGHTING, 0);
        D3DMATRIX identity;
        m_device->SetTransform(D3DTS_WORLD, identity);
        m_device->SetTransform(D3DTS_VIEW, identity);
        m_device->SetTransform(D3DTS_PROJECTION, identity);
        ASSERT_EQ(Draw(Quad<ColorVertex>(0, -1, 1, 1, {0, 0, 0.5f, 0xFF00FF00})), D3D_OK);
        EXPECT_TRUE(Near(Pixel(16, 32), 0x808080));
        EXPECT_EQ(Pixel(48, 32), 0x00FF00u);
    }

    // An element that runs past the stride, a damaged program and out-of-range constants are refused.
    {
        IDirect3DVertexShader9* shader =
            Shader("vs.1.1\ndcl_position v0\ndcl_color v1\nmov oPos, v0\nmov oD0, v1\n");
        ASSERT_TRUE(shader);
        m_device->SetVertexShader(shader);
        m_device->SetVertexDeclaration(colorDeclaration);
        const float vertices[9] = {};
        EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, 12), D3DERR_INVALIDCALL);
        std::vector<uint32_t> damaged(4, 0xFFFFFFFF);
        IDirect3DVertexShader9* none = nullptr;
        EXPECT_EQ(m_device->CreateVertexShader(damaged.data(), 16, &none), D3DERR_INVALIDCALL);
        EXPECT_EQ(none, nullptr);
        float values[8] = {};
        EXPECT_EQ(m_device->SetVertexShaderConstantF(95, values, 2), D3DERR_INVALIDCALL);
        EXPECT_EQ(m_device->SetVertexShaderConstantF(95, values, 1), D3D_OK);
        m_device->SetVertexShader(nullptr);
    }
}

} // namespace
