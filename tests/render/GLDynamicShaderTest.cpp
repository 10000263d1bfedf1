// A linked vertex shader on the OpenGL back end: fragments written here (transform, vertex colour,
// two-bone skinning) linked, adjusted, assembled, cached and translated through CDynamicShader, and
// its picture compared with the same mesh skinned on the CPU and drawn by the fixed-function stages.
#include "support/GLFixture.h"
#include "LinkedFragments.h"

#include "core/Files.h"
#include "render/DynamicShader.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t WIDTH = 64;
constexpr uint32_t HEIGHT = 64;

struct Vertex
{
    float x, y, z;
    uint32_t color;
    float weight1;
};

struct FixedVertex
{
    float x, y, z;
    uint32_t color;
};

// Bone transforms as three rows (x' = row0 . (x, y, z, 1) ...): bone 0 moves up a quarter, bone 1
// turns a quarter about z and moves right a quarter.
const float BONES[2][3][4] = {
    {{1, 0, 0, 0}, {0, 1, 0, 0.25f}, {0, 0, 1, 0}},
    {{0, -1, 0, 0.25f}, {1, 0, 0, 0}, {0, 0, 1, 0}},
};
// Object to clip space as rows: x' = 0.75x + 0.125, y' = 0.75y, z' = 0.5, moved by a quarter and three
// eighths of a pixel so that no edge runs through a pixel centre (where the two paths may round apart).
const float TRANSFORM[4][4] = {
    {0.75f, 0, 0, 0.125f + 1.0f / 128.0f},
    {0, 0.75f, 0, 3.0f / 256.0f},
    {0, 0, 0, 0.5f},
    {0, 0, 0, 1},
};

class GLDynamicShaderTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_temp.Path());
        linkedfragments::WriteFragmentFiles(m_temp);
    }
    void TearDown() override
    {
        m_rasterizer.reset();
        UnloadShaderLinker();
        m_folder.reset();
        GLTest::TearDown();
    }
    std::vector<uint32_t> Picture()
    {
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < HEIGHT; ++y)
            for (uint32_t x = 0; x < WIDTH; ++x)
                pixels.push_back(ReadBackBuffer(*m_rasterizer, x, y) & 0xFFFFFF);
        return pixels;
    }
    void Begin(IDirect3DDevice9* device)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->SetRenderState(D3DRS_ZENABLE, 0);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_FOGENABLE, 0);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    }

    test::TempDir m_temp;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    std::unique_ptr<CD3DRasterizer> m_rasterizer;
};

// A strip of three quads along x; the middle column of vertices is shared by both bones.
std::vector<Vertex> Strip()
{
    const float xs[4] = {-0.75f, -0.25f, 0.25f, 0.75f};
    const float weights[4] = {0.0f, 0.5f, 0.5f, 1.0f};
    const uint32_t colors[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    std::vector<Vertex> vertices;
    for (int q = 0; q < 3; ++q)
    {
        Vertex a{xs[q], -0.25f, 0, colors[q], weights[q]};
        Vertex b{xs[q + 1], -0.25f, 0, colors[q + 1], weights[q + 1]};
        Vertex c{xs[q + 1], 0.25f, 0, colors[q + 1], weights[q + 1]};
        Vertex d{xs[q], 0.25f, 0, colors[q], weights[q]};
        for (const Vertex& v : {a, b, c, a, c, d})
            vertices.push_back(v);
    }
    return vertices;
}

} // namespace

TEST_F(GLDynamicShaderTest, ALinkedShaderDrawsAsTheFixedStagesDo)
{
    ASSERT_TRUE(MakeWindow(int32_t(WIDTH), int32_t(HEIGHT)));
    m_rasterizer = std::make_unique<CD3DRasterizer>();
    ASSERT_TRUE(m_rasterizer->Init(Window(), Video(false, int32_t(WIDTH), int32_t(HEIGHT)), false, true));
    // The rasterizer's start-up made our linker from the files in the current folder.
    ASSERT_NE(GetShaderLinker(), nullptr);
    IDirect3DDevice9* device = m_rasterizer->GetDevice().GetDevice();

    CShaderDescription description;
    description.m_bones = 2;
    description.m_vertexColor = 1;
    // Kind 5's format declares the colour and the second blend weight the fragments read.
    CDynamicShader shader(*m_rasterizer, description, 5);
    shader.Init();
    ASSERT_TRUE(shader.IsAvailable());
    ASSERT_TRUE(shader.IsHardware());
    ASSERT_NE(shader.GetDeviceShader(), nullptr);
    EXPECT_EQ(shader.GetBonesPerPalette(), 25);
    EXPECT_TRUE(FileExists(GetShaderCacheName(shader.GetShaderId(), "bin").c_str()));

    std::vector<Vertex> strip = Strip();
    Begin(device);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_BLENDWEIGHT, 1},
                                          D3DDECL_END};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(shader.GetDeviceShader()), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(declaration), D3D_OK);
    for (uint32_t bone = 0; bone < 2; ++bone)
        ASSERT_EQ(device->SetVertexShaderConstantF(bone * 3, &BONES[bone][0][0], 3), D3D_OK);
    for (int32_t row = 0; row < 4; ++row)
    {
        int32_t reg = shader.GetConstantRegister(SC_WORLDVIEWPROJECTION_0 + row);
        ASSERT_GE(reg, 75 + 1) << "outside the bone palette";
        ASSERT_EQ(device->SetVertexShaderConstantF(uint32_t(reg), TRANSFORM[row], 1), D3D_OK);
    }
    ASSERT_EQ(
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(strip.size() / 3), strip.data(), sizeof(Vertex)),
        D3D_OK);
    std::vector<uint32_t> linked = Picture();
    declaration->Release();

    // The same strip skinned here and drawn by the fixed stages with the transform as world matrix.
    std::vector<FixedVertex> skinned;
    for (const Vertex& v : strip)
    {
        float out[3] = {};
        const float weights[2] = {1.0f - v.weight1, v.weight1};
        for (int bone = 0; bone < 2; ++bone)
            for (int axis = 0; axis < 3; ++axis)
            {
                const float* r = BONES[bone][axis];
                out[axis] += weights[bone] * (r[0] * v.x + r[1] * v.y + r[2] * v.z + r[3]);
            }
        skinned.push_back({out[0], out[1], out[2], v.color});
    }
    Begin(device);
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    D3DMATRIX world = {};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            world.m[column][row] = TRANSFORM[row][column];
    D3DMATRIX identity;
    device->SetTransform(D3DTS_WORLD, world);
    device->SetTransform(D3DTS_VIEW, identity);
    device->SetTransform(D3DTS_PROJECTION, identity);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, uint32_t(skinned.size() / 3), skinned.data(),
                                      sizeof(FixedVertex)),
              D3D_OK);
    std::vector<uint32_t> fixed = Picture();

    size_t drawn = 0;
    size_t differing = 0;
    for (size_t i = 0; i < fixed.size(); ++i)
    {
        drawn += fixed[i] != 0;
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((linked[i] >> shift) & 0xFF) - int((fixed[i] >> shift) & 0xFF)) > 2)
            {
                ++differing;
                ADD_FAILURE() << "pixel " << i % WIDTH << ", " << i / WIDTH << std::hex << ": linked 0x"
                              << linked[i] << ", fixed 0x" << fixed[i];
                break;
            }
    }
    EXPECT_GT(drawn, 300u);
    EXPECT_EQ(differing, 0u);
}
