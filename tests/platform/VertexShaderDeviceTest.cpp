// Vertex shaders, their constants and vertex declarations on the recording device: what is
// recorded, what is refused, and the declaration an FVF implies.
#include "platform/d3d9/D3D9Recording.h"
#include "platform/d3d9/D3D9VertexShader.h"
#include "platform/d3dx/ShaderAssembler.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace
{

// Gives each test a new recording device with an empty log. The recording state is reached through
// free functions and outlives a single device, so it is reset both before and after the test.
class VertexShaderDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ResetRecording();
        m_direct3D = CreateRecordingDirect3D();
        ASSERT_TRUE(m_direct3D);
        D3DPRESENT_PARAMETERS parameters;
        parameters.Windowed = true;
        parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // CreateDevice has to succeed before a test body runs, because the tests use m_device
        // without checking it.
        ASSERT_EQ(m_direct3D->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                           parameters, &m_device),
                  D3D_OK);
        // Drops what creating the device recorded, so that tests can compare the log with their
        // own calls alone.
        GetRecordingLog().clear();
    }
    void TearDown() override
    {
        // googletest calls TearDown even when an ASSERT in SetUp failed, so either pointer may
        // still be null. The device is released before the object that created it.
        if (m_device)
            m_device->Release();
        if (m_direct3D)
            m_direct3D->Release();
        ResetRecording();
    }
    static std::vector<uint32_t> Program(const std::string& text)
    {
        std::vector<uint32_t> words;
        std::string errors;
        EXPECT_EQ(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors), D3D_OK) << errors;
        return words;
    }

    IDirect3D9* m_direct3D = nullptr;
    IDirect3DDevice9* m_device = nullptr;
};

TEST_F(VertexShaderDeviceTest, RecordsProgramsAndConstants)
{
    D3DCAPS9 caps;
    ASSERT_EQ(m_device->GetDeviceCaps(caps), D3D_OK);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(1, 1));
    EXPECT_EQ(caps.MaxVertexShaderConst, 96u);

    // Two instructions are expected in the log: m4x4 and mov. The dcl line adds bytes but is not
    // counted.
    std::vector<uint32_t> words = Program("vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\nmov oD0, c4\n");
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(words.data(), uint32_t(words.size() * 4), &shader), D3D_OK);
    // The serial identifies the shader in the log, so the expected lines are built from it rather
    // than from a fixed number.
    uint32_t serial = static_cast<VertexShaderObject*>(shader)->Serial();
    std::vector<std::string> created = GetRecordedCalls("CreateVertexShader");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], "CreateVertexShader #" + std::to_string(serial) + " " +
                              std::to_string(words.size() * 4) + " bytes, 2 instructions");

    // The program comes back as it went in.
    uint32_t size = 0;
    // A null buffer asks only for the size in bytes.
    ASSERT_EQ(shader->GetFunction(nullptr, size), D3D_OK);
    ASSERT_EQ(size, words.size() * 4);
    std::vector<uint32_t> back(words.size());
    // One word too small. It is a separate variable so that size keeps the full length for the
    // call that must succeed.
    uint32_t small = size - 4;
    EXPECT_EQ(shader->GetFunction(back.data(), small), D3DERR_INVALIDCALL);
    ASSERT_EQ(shader->GetFunction(back.data(), size), D3D_OK);
    EXPECT_EQ(back, words);

    // Setting null takes the shader off the device again, which the release count at the end of
    // the test relies on.
    ASSERT_EQ(m_device->SetVertexShader(shader), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(nullptr), D3D_OK);
    EXPECT_EQ(
        GetRecordedCalls("SetVertexShader"),
        (std::vector<std::string>{"SetVertexShader #" + std::to_string(serial), "SetVertexShader none"}));

    // Constants: each register recorded with its values; the 96 registers are the limit.
    const float values[8] = {1, 2, 3, 4, 0.5f, -1, 0, 1e6f};
    // Start 94 with count 2 covers c94 and c95, the last two of the 96 registers. The log has one
    // line for each register, not one for each call.
    ASSERT_EQ(m_device->SetVertexShaderConstantF(94, values, 2), D3D_OK);
    EXPECT_EQ(GetRecordedCalls("SetVertexShaderConstantF"),
              (std::vector<std::string>{"SetVertexShaderConstantF c94 1 2 3 4",
                                        "SetVertexShaderConstantF c95 0.5 -1 0 1e+06"}));
    float read[8] = {};
    ASSERT_EQ(m_device->GetVertexShaderConstantF(94, read, 2), D3D_OK);
    EXPECT_EQ(std::vector<float>(read, read + 8), std::vector<float>(values, values + 8));
    // 95 + 2 = 97 runs one register past the end, although the first register is valid.
    EXPECT_EQ(m_device->SetVertexShaderConstantF(95, values, 2), D3DERR_INVALIDCALL);
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, so a check of start + count against 96 alone would let
    // this through.
    EXPECT_EQ(m_device->SetVertexShaderConstantF(0xFFFFFFFFu, values, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetVertexShaderConstantF(0, nullptr, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->GetVertexShaderConstantF(96, read, 1), D3DERR_INVALIDCALL);
    // c94 still starts with the 1 written by the accepted call.
    ASSERT_EQ(m_device->GetVertexShaderConstantF(94, read, 1), D3D_OK);
    EXPECT_EQ(read[0], 1.0f) << "a refused call changes nothing";

    // The same bytes share one translation.
    IDirect3DVertexShader9* twin = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(words.data(), uint32_t(words.size() * 4), &twin), D3D_OK);
    // The twin is an object of its own with its own serial; only the translated program behind it
    // is shared.
    EXPECT_EQ(static_cast<VertexShaderObject*>(twin)->Program(),
              static_cast<VertexShaderObject*>(shader)->Program());
    EXPECT_NE(static_cast<VertexShaderObject*>(twin)->Serial(), serial);
    twin->Release();
    // A count of 0 shows that neither the device nor the twin still holds a reference to this
    // shader.
    EXPECT_EQ(shader->Release(), 0u);
}

TEST_F(VertexShaderDeviceTest, RefusesDamagedProgramsAndInjectedFailures)
{
    std::vector<uint32_t> words = Program("vs.1.1\ndcl_position v0\nmov oPos, v0\n");
    // Starts as a non-null dummy, so the null check after the first refusal proves that the failed
    // call cleared the output pointer. It must not be used before a creation succeeds.
    IDirect3DVertexShader9* shader = reinterpret_cast<IDirect3DVertexShader9*>(1);
    std::vector<uint32_t> damaged = words;
    damaged[3] ^= 0x00F00000; // the declaration's register
    EXPECT_EQ(m_device->CreateVertexShader(damaged.data(), uint32_t(damaged.size() * 4), &shader),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(shader, nullptr);
    // The length leaves out the last word, so the program has no end.
    EXPECT_EQ(m_device->CreateVertexShader(words.data(), uint32_t(words.size() * 4) - 4, &shader),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreateVertexShader(nullptr, 64, &shader), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreateVertexShader(words.data(), uint32_t(words.size() * 4), nullptr),
              D3DERR_INVALIDCALL);
    // All four refused calls above are in the log, including the one without an output pointer:
    // recording does not depend on success.
    EXPECT_EQ(GetRecordedCalls("CreateVertexShader").size(), 4u);

    // The list holds one answer, which is used up by the next call. The first creation therefore
    // fails with a valid program, and the same call then succeeds.
    GetRecordingConfig().answers["CreateVertexShader"] = {E_OUTOFMEMORY};
    EXPECT_EQ(m_device->CreateVertexShader(words.data(), uint32_t(words.size() * 4), &shader), E_OUTOFMEMORY);
    ASSERT_EQ(m_device->CreateVertexShader(words.data(), uint32_t(words.size() * 4), &shader), D3D_OK);
    shader->Release();
}

TEST_F(VertexShaderDeviceTest, DeclarationsAreCheckedAndRecorded)
{
    // The offsets follow from the type sizes: three floats take 12 bytes and a colour takes 4,
    // which puts the texture coordinate at 16.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                          D3DDECL_END};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    // Each element is logged as offset:type:usage.index, so 16:1:5.1 is the second texture
    // coordinate set. The end marker is not logged.
    EXPECT_EQ(GetRecordedCalls("CreateVertexDeclaration"),
              (std::vector<std::string>{"CreateVertexDeclaration 0:2:0.0 12:4:10.0 16:1:5.1"}));
    uint32_t count = 0;
    // As with GetFunction, null asks for the size first. The count leaves out the end marker, so
    // three elements are enough for the buffer below.
    ASSERT_EQ(declaration->GetDeclaration(nullptr, count), D3D_OK);
    EXPECT_EQ(count, 3u);
    D3DVERTEXELEMENT9 back[3];
    ASSERT_EQ(declaration->GetDeclaration(back, count), D3D_OK);
    EXPECT_EQ(back[2].UsageIndex, 1);
    ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZ), D3D_OK);
    ASSERT_EQ(m_device->SetVertexDeclaration(declaration), D3D_OK);
    // Only the explicit call appears under this name; the SetFVF before it adds no such entry.
    EXPECT_EQ(GetRecordedCalls("SetVertexDeclaration"),
              (std::vector<std::string>{"SetVertexDeclaration declaration"}));
    declaration->Release();

    struct Bad
    {
        // The text beside each element is printed when its case fails, since the loop would
        // otherwise not tell which one it was.
        D3DVERTEXELEMENT9 element;
        const char* why;
    };
    const Bad bad[] = {
        {{1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, "stream 1"},
        {{0, 0, 13, 0, D3DDECLUSAGE_POSITION, 0}, "a type the device does not read"},
        {{0, 0, D3DDECLTYPE_FLOAT3, 1, D3DDECLUSAGE_POSITION, 0}, "another method"},
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, 14, 0}, "an unknown usage"},
        {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 16}, "usage index 16"},
        {{0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, "the position twice"},
    };
    for (const Bad& row : bad)
    {
        // The tested element comes second, after a valid position at offset 0. For the last row
        // that repetition is the only fault: its offset of 12 is free.
        const D3DVERTEXELEMENT9 list[] = {elements[0], row.element, D3DDECL_END};
        IDirect3DVertexDeclaration9* refused = nullptr;
        EXPECT_EQ(m_device->CreateVertexDeclaration(list, &refused), D3DERR_INVALIDCALL) << row.why;
        EXPECT_EQ(refused, nullptr) << row.why;
    }
    // A list without its end within 64 elements.
    std::vector<D3DVERTEXELEMENT9> endless(80);
    for (size_t i = 0; i < endless.size(); ++i)
        endless[i] = {0, uint16_t(i * 4), D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, uint8_t(i % 16)};
    IDirect3DVertexDeclaration9* refused = nullptr;
    EXPECT_EQ(m_device->CreateVertexDeclaration(endless.data(), &refused), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreateVertexDeclaration(nullptr, &refused), D3DERR_INVALIDCALL);
}

TEST(VertexDeclarationFromFVF, FollowsTheFormatBits)
{
    // Writes the elements in the form the device log uses, but with a space after each one, so the
    // expected texts end in a space.
    auto text = [](uint32_t fvf)
    {
        std::string out;
        for (const D3DVERTEXELEMENT9& e : DeclarationFromFVF(fvf))
            out += std::to_string(e.Offset) + ":" + std::to_string(e.Type) + ":" + std::to_string(e.Usage) +
                   "." + std::to_string(e.UsageIndex) + " ";
        return out;
    };
    // Position and normal take 12 bytes each, so the texture coordinates start at 24.
    EXPECT_EQ(text(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), "0:2:0.0 12:2:3.0 24:1:5.0 ");
    // Two colours of 4 bytes follow the position, giving 12, 16 and then 20; each texture
    // coordinate set takes 8 bytes, so the second is at 28.
    EXPECT_EQ(text(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2),
              "0:2:0.0 12:4:10.0 16:4:10.1 20:1:5.0 28:1:5.1 ");
    // The position here has four floats, so the first colour moves to 16 and the texture
    // coordinates to 24 and 32. Its usage is 9 instead of 0.
    EXPECT_EQ(text(0x2C4), "0:3:9.0 16:4:10.0 20:4:10.1 24:1:5.0 32:1:5.1 ");
    // No format bits give an empty list, without even an end marker.
    EXPECT_EQ(text(0), "");
}

} // namespace
