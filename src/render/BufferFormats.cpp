#include "render/BufferFormats.h"

#include "core/Log.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshGeometry.h"
#include "mesh/RenderableSource.h"
#include "platform/d3d9/D3D9.h"
#include "render/D3DRasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace platform;

namespace
{

constexpr float Q16_STEP = 0.000030518f;
constexpr float L16_STEP = 0.000015259f;
constexpr uint32_t WHITE = 0xFFFFFFFFu;
constexpr uint32_t BLEND_WEIGHTS_DEFAULT = 0x00FF0000u;

VBGeometryFactory g_vbGeometryFactory = nullptr;

// Truncation of a non-negative value into an unsigned range; out-of-range values are clamped so a
// source outside its compression box never converts out of range.
uint32_t Truncate(float value, uint32_t maximum)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= float(maximum))
        return maximum;
    return uint32_t(value);
}

void Put16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

uint16_t Get16(const uint8_t* at)
{
    return uint16_t(at[0] | at[1] << 8);
}

void Put32(uint8_t* at, uint32_t value)
{
    std::memcpy(at, &value, 4);
}

uint32_t Get32(const uint8_t* at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

void SwapGroup(uint8_t* group)
{
    std::swap(group[0], group[2]);
}

// A group read back in the order it was written (bytes 0 and 2 swapped again).
void Unswapped(const uint8_t* group, uint8_t out[4])
{
    out[0] = group[2];
    out[1] = group[1];
    out[2] = group[0];
    out[3] = group[3];
}

bool HasLightmap(const CGeometryBuffer* geometry)
{
    return geometry && geometry->HasChannel(2);
}

const CGeometryBuffer* GeometryOf(const CRenderableSource* source)
{
    return source ? source->GetGeometryBuffer() : nullptr;
}

void WriteQ16Position(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at)
{
    C3DVector p;
    translator.GetPosition(section, vertex, p);
    const SourceCompression& c = translator.GetSource()->m_compression;
    Put16(at, PackQ16(p.x, c.m_positionOffset.x, c.m_positionScale.x));
    Put16(at + 2, PackQ16(p.y, c.m_positionOffset.y, c.m_positionScale.y));
    Put16(at + 4, PackQ16(p.z, c.m_positionOffset.z, c.m_positionScale.z));
    Put16(at + 6, 0);
}

void WriteQ16TexCoord(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at)
{
    float uv[2] = {0.0f, 0.0f};
    translator.GetTexCoord(section, vertex, 0, uv);
    const SourceCompression& c = translator.GetSource()->m_compression;
    Put16(at, PackQ16(uv[0], c.m_texOffset.x, c.m_texScale.x));
    Put16(at + 2, PackQ16(uv[1], c.m_texOffset.y, c.m_texScale.y));
}

void WriteN8Normal(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at)
{
    C3DVector n;
    translator.GetNormal(section, vertex, n);
    at[0] = PackN8(n.x);
    at[1] = PackN8(n.y);
    at[2] = PackN8(n.z);
    at[3] = 128;
}

void WriteL16Lightmap(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at)
{
    float uv[2] = {0.0f, 0.0f};
    translator.GetTexCoord(section, vertex, 2, uv);
    Put16(at, PackL16(uv[0]));
    Put16(at + 2, PackL16(uv[1]));
}

uint32_t EncodedColor(CVBTranslator& translator, int32_t section, int32_t vertex)
{
    CColor color;
    translator.GetColor(&color, section, vertex);
    return GetOverbrightMode().m_encode(color.m_value);
}

// The raw vertex colour for sources with wave data, else 0.
uint32_t WaveColorWord(CVBTranslator& translator, int32_t section, int32_t vertex)
{
    if (!translator.GetSource()->m_hasWaveData)
        return 0;
    CColor color;
    translator.GetColor(&color, section, vertex);
    return color.m_value;
}

void WriteBlend(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* weightsAt,
                uint8_t* indicesAt)
{
    uint32_t weights = 0;
    uint32_t indices = 0;
    if (translator.GetSource()->m_hasSkinData)
        translator.GetBlendWeights(section, vertex, weights, indices);
    if (weights == 0)
    {
        weights = BLEND_WEIGHTS_DEFAULT;
        indices = 0;
    }
    Put32(weightsAt, weights);
    Put32(indicesAt, indices);
}

void ReadQ16Position(const uint8_t* packed, const CRenderableSource* source, C3DVector& out)
{
    uint8_t a[4], b[4];
    Unswapped(packed, a);
    Unswapped(packed + 4, b);
    const C3DVector& o = source->m_compression.m_positionOffset;
    out.x = float(Get16(a)) * (o.x * Q16_STEP) - o.x;
    out.y = float(Get16(a + 2)) * (o.y * Q16_STEP) - o.y;
    out.z = float(Get16(b)) * (o.z * Q16_STEP) - o.z;
}

void ReadFloats(const uint8_t* at, float* out, int count)
{
    std::memcpy(out, at, size_t(count) * sizeof(float));
}

// Q16 texture coordinates from a group, swapped or not.
void ReadQ16TexCoord(const uint8_t* at, bool swapped, const CRenderableSource* source, float* out)
{
    uint8_t g[4];
    if (swapped)
        Unswapped(at, g);
    else
        std::memcpy(g, at, 4);
    const C2DVector& o = source->m_compression.m_texOffset;
    out[0] = float(Get16(g)) * (o.x * Q16_STEP) - o.x;
    out[1] = float(Get16(g + 2)) * (o.y * Q16_STEP) - o.y;
}

void ReadL16(const uint8_t* at, bool swapped, float* out)
{
    uint8_t g[4];
    if (swapped)
        Unswapped(at, g);
    else
        std::memcpy(g, at, 4);
    out[0] = float(Get16(g)) * L16_STEP;
    out[1] = float(Get16(g + 2)) * L16_STEP;
}

void PutColor(void* out, uint32_t value)
{
    static_cast<CColor*>(out)->m_value = value;
}

void PutZeroUV(void* out)
{
    static_cast<float*>(out)[0] = 0.0f;
    static_cast<float*>(out)[1] = 0.0f;
}

struct Element
{
    uint16_t offset;
    uint8_t type;
    uint8_t usage;
    uint8_t usageIndex;
};

// Builds the D3D element list (ended) from a short table.
template <size_t N> void MakeElements(const Element (&table)[N], D3DVERTEXELEMENT9 (&out)[N + 1])
{
    for (size_t i = 0; i < N; ++i)
        out[i] = D3DVERTEXELEMENT9{
            0, table[i].offset, table[i].type, D3DDECLMETHOD_DEFAULT, table[i].usage, table[i].usageIndex};
    out[N] = D3DDECL_END;
}

void AppendInput(std::string& text, const char* usage, int32_t reg)
{
    char line[64];
    std::snprintf(line, sizeof(line), "dcl_%s v%d\r\n", usage, reg);
    text += line;
}

constexpr uint8_t COLOR = D3DDECLTYPE_D3DCOLOR;
constexpr uint8_t FLOAT2 = D3DDECLTYPE_FLOAT2;
constexpr uint8_t FLOAT3 = D3DDECLTYPE_FLOAT3;

// --- Float formats ---

class CBasicSourceBuffer : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return 2; }
    uint32_t GetFVF() const override { return 0x112; }
    uint32_t GetStride() const override { return 32; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {{0, FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                            {12, FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                                            {24, FLOAT2, D3DDECLUSAGE_TEXCOORD, 0}};
        D3DVERTEXELEMENT9 elements[4];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "normal0", 3);
        AppendInput(text, "texcoord0", 2);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        WritePositionNormal(translator, section, vertex, at);
        translator.GetTexCoord(section, vertex, 0, at + 24);
    }
    void ReadPosition(const uint8_t* packed, const CRenderableSource*, C3DVector& out) const override
    {
        float p[3];
        ReadFloats(packed, p, 3);
        out = C3DVector(p[0], p[1], p[2]);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource*, int32_t channel,
                     void* out) const override
    {
        switch (channel)
        {
        case 0:
            ReadFloats(packed + 24, static_cast<float*>(out), 2);
            return true;
        case 1:
            PutColor(out, WHITE);
            return true;
        case 2:
            PutZeroUV(out);
            return true;
        default:
            return false;
        }
    }

protected:
    static void WritePositionNormal(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at)
    {
        C3DVector p, n;
        translator.GetPosition(section, vertex, p);
        translator.GetNormal(section, vertex, n);
        const float values[6] = {p.x, p.y, p.z, n.x, n.y, n.z};
        std::memcpy(at, values, sizeof(values));
    }
};

class CSourceVCBuffer : public CBasicSourceBuffer
{
public:
    int32_t GetFormatId() const override { return 4; }
    uint32_t GetFVF() const override { return 0x152; }
    uint32_t GetStride() const override { return 36; }
    // Works by its FVF code.
    void CreateDeclaration(IDirect3DDevice9*) override {}
    void AppendShaderInputs(std::string&) const override {}
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        WritePositionNormal(translator, section, vertex, at);
        Put32(at + 24, EncodedColor(translator, section, vertex));
        translator.GetTexCoord(section, vertex, 0, at + 28);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource*, int32_t channel,
                     void* out) const override
    {
        switch (channel)
        {
        case 0:
            ReadFloats(packed + 28, static_cast<float*>(out), 2);
            return true;
        case 1:
            PutColor(out, Get32(packed + 24));
            return true;
        case 2:
            PutZeroUV(out);
            return true;
        default:
            return false;
        }
    }
};

class CSourceVCBufferT2 : public CBasicSourceBuffer
{
public:
    int32_t GetFormatId() const override { return 6; }
    uint32_t GetFVF() const override { return 0x212; }
    uint32_t GetStride() const override { return 40; }
    void CreateDeclaration(IDirect3DDevice9*) override {}
    void AppendShaderInputs(std::string&) const override {}
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        WritePositionNormal(translator, section, vertex, at);
        translator.GetTexCoord(section, vertex, 0, at + 24);
        translator.GetTexCoord(section, vertex, 2, at + 32);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource*, int32_t channel,
                     void* out) const override
    {
        switch (channel)
        {
        case 0:
            ReadFloats(packed + 24, static_cast<float*>(out), 2);
            return true;
        case 1:
            PutColor(out, WHITE);
            return true;
        case 2:
            ReadFloats(packed + 32, static_cast<float*>(out), 2);
            return true;
        default:
            return false;
        }
    }
};

// --- Packed formats ---

class CPackedBuffer32 : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return 10; }
    uint32_t GetFVF() const override { return 0; }
    uint32_t GetStride() const override { return 32; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {
            {0, COLOR, D3DDECLUSAGE_POSITION, 0},      {4, COLOR, D3DDECLUSAGE_POSITION, 1},
            {8, COLOR, D3DDECLUSAGE_TEXCOORD, 0},      {12, COLOR, D3DDECLUSAGE_TANGENT, 0},
            {16, COLOR, D3DDECLUSAGE_BINORMAL, 0},     {20, COLOR, D3DDECLUSAGE_BLENDWEIGHT, 0},
            {24, COLOR, D3DDECLUSAGE_BLENDINDICES, 0}, {28, COLOR, D3DDECLUSAGE_BLENDWEIGHT, 1}};
        D3DVERTEXELEMENT9 elements[9];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "position1", 1);
        AppendInput(text, "texcoord0", 2);
        AppendInput(text, "tangent0", 3);
        AppendInput(text, "binormal0", 4);
        AppendInput(text, "blendweight0", 11);
        AppendInput(text, "blendindices0", 12);
        AppendInput(text, "blendweight1", 15);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        WriteQ16Position(translator, section, vertex, at);
        WriteQ16TexCoord(translator, section, vertex, at + 8);
        WriteN8Normal(translator, section, vertex, at + 12);
        std::memset(at + 16, 128, 4);
        WriteBlend(translator, section, vertex, at + 20, at + 24);
        Put32(at + 28, WaveColorWord(translator, section, vertex));
        for (uint32_t group : {0u, 4u, 8u, 12u, 16u})
            SwapGroup(at + group);
    }
    void ReadPosition(const uint8_t* packed, const CRenderableSource* source, C3DVector& out) const override
    {
        ReadQ16Position(packed, source, out);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                     void* out) const override
    {
        switch (channel)
        {
        case 0:
            ReadQ16TexCoord(packed + 8, true, source, static_cast<float*>(out));
            return true;
        case 1:
            PutColor(out, WHITE);
            return true;
        case 2:
            PutZeroUV(out);
            return true;
        default:
            return false;
        }
    }
};

class CPackedBuffer24 : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return 12; }
    uint32_t GetFVF() const override { return 0; }
    uint32_t GetStride() const override { return 24; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {
            {0, COLOR, D3DDECLUSAGE_POSITION, 0},  {4, COLOR, D3DDECLUSAGE_POSITION, 1},
            {8, COLOR, D3DDECLUSAGE_NORMAL, 0},    {12, COLOR, D3DDECLUSAGE_TEXCOORD, 0},
            {16, COLOR, D3DDECLUSAGE_TEXCOORD, 1}, {20, COLOR, D3DDECLUSAGE_BLENDWEIGHT, 0}};
        D3DVERTEXELEMENT9 elements[7];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "position1", 1);
        AppendInput(text, "normal0", 3);
        AppendInput(text, "texcoord0", 2);
        AppendInput(text, "texcoord1", 14);
        AppendInput(text, "blendweight1", 15);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        bool lightmap = HasLightmap(translator.GetGeometry());
        WriteQ16Position(translator, section, vertex, at);
        WriteN8Normal(translator, section, vertex, at + 8);
        WriteQ16TexCoord(translator, section, vertex, at + 12);
        if (lightmap)
            WriteL16Lightmap(translator, section, vertex, at + 16);
        else
            Put32(at + 16, EncodedColor(translator, section, vertex));
        Put32(at + 20, WaveColorWord(translator, section, vertex));
        for (uint32_t group : {0u, 4u, 8u, 12u, 16u})
            SwapGroup(at + group);
        if (lightmap)
            SwapGroup(at + 20);
    }
    void ReadPosition(const uint8_t* packed, const CRenderableSource* source, C3DVector& out) const override
    {
        ReadQ16Position(packed, source, out);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                     void* out) const override
    {
        bool lightmap = HasLightmap(GeometryOf(source));
        switch (channel)
        {
        case 0:
            ReadQ16TexCoord(packed + 12, true, source, static_cast<float*>(out));
            return true;
        case 1:
            PutColor(out, lightmap ? WHITE : Get32(packed + 16));
            return true;
        case 2:
            if (lightmap)
                ReadL16(packed + 16, true, static_cast<float*>(out));
            else
                PutZeroUV(out);
            return true;
        default:
            return false;
        }
    }
};

class CPackedBuffer24S : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return 18; }
    uint32_t GetFVF() const override { return 0; }
    uint32_t GetStride() const override { return 24; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {
            {0, COLOR, D3DDECLUSAGE_POSITION, 0},     {4, COLOR, D3DDECLUSAGE_POSITION, 1},
            {8, COLOR, D3DDECLUSAGE_TEXCOORD, 0},     {12, COLOR, D3DDECLUSAGE_NORMAL, 0},
            {16, COLOR, D3DDECLUSAGE_BLENDWEIGHT, 0}, {20, COLOR, D3DDECLUSAGE_BLENDINDICES, 0}};
        D3DVERTEXELEMENT9 elements[7];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "position1", 1);
        AppendInput(text, "texcoord0", 2);
        AppendInput(text, "normal0", 3);
        AppendInput(text, "blendweight0", 11);
        AppendInput(text, "blendindices0", 12);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        WriteQ16Position(translator, section, vertex, at);
        WriteQ16TexCoord(translator, section, vertex, at + 8);
        WriteN8Normal(translator, section, vertex, at + 12);
        WriteBlend(translator, section, vertex, at + 16, at + 20);
        for (uint32_t group : {0u, 4u, 8u, 12u})
            SwapGroup(at + group);
    }
    void ReadPosition(const uint8_t* packed, const CRenderableSource* source, C3DVector& out) const override
    {
        ReadQ16Position(packed, source, out);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                     void* out) const override
    {
        switch (channel)
        {
        case 0:
            ReadQ16TexCoord(packed + 8, true, source, static_cast<float*>(out));
            return true;
        case 1:
            PutColor(out, WHITE);
            return true;
        case 2:
            PutZeroUV(out);
            return true;
        default:
            return false;
        }
    }
};

class CPackedBuffer16 : public CPackedBuffer24S
{
public:
    int32_t GetFormatId() const override { return 16; }
    uint32_t GetStride() const override { return 16; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {{0, COLOR, D3DDECLUSAGE_POSITION, 0},
                                            {4, COLOR, D3DDECLUSAGE_POSITION, 1},
                                            {8, COLOR, D3DDECLUSAGE_TEXCOORD, 0},
                                            {12, COLOR, D3DDECLUSAGE_NORMAL, 0}};
        D3DVERTEXELEMENT9 elements[5];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "position1", 1);
        AppendInput(text, "texcoord0", 2);
        AppendInput(text, "normal0", 3);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        WriteQ16Position(translator, section, vertex, at);
        WriteQ16TexCoord(translator, section, vertex, at + 8);
        WriteN8Normal(translator, section, vertex, at + 12);
        for (uint32_t group : {0u, 4u, 8u, 12u})
            SwapGroup(at + group);
    }
};

// Float position and packed rest.
class CPackedBuffer24W : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return 20; }
    uint32_t GetFVF() const override { return 0; }
    uint32_t GetStride() const override { return 24; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {{0, FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                            {12, COLOR, D3DDECLUSAGE_NORMAL, 0},
                                            {16, COLOR, D3DDECLUSAGE_TEXCOORD, 0},
                                            {20, COLOR, D3DDECLUSAGE_TEXCOORD, 1}};
        D3DVERTEXELEMENT9 elements[5];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "normal0", 3);
        AppendInput(text, "texcoord0", 2);
        AppendInput(text, "texcoord1", 14);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        const CGeometryBuffer* geometry = translator.GetGeometry();
        bool lightmap = HasLightmap(geometry);
        WriteFloatPosition(translator, section, vertex, at);
        WriteN8Normal(translator, section, vertex, at + 12);
        WriteQ16TexCoord(translator, section, vertex, at + 16);
        if (lightmap)
            WriteL16Lightmap(translator, section, vertex, at + 20);
        else if (geometry && geometry->HasChannel(1))
            Put32(at + 20, EncodedColor(translator, section, vertex));
        else
            Put32(at + 20, WHITE);
        SwapGroup(at + 12);
        SwapGroup(at + 16);
        if (lightmap)
            SwapGroup(at + 20);
    }
    void ReadPosition(const uint8_t* packed, const CRenderableSource*, C3DVector& out) const override
    {
        float p[3];
        ReadFloats(packed, p, 3);
        out = C3DVector(p[0], p[1], p[2]);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                     void* out) const override
    {
        bool lightmap = HasLightmap(GeometryOf(source));
        switch (channel)
        {
        case 0:
            ReadQ16TexCoord(packed + 16, true, source, static_cast<float*>(out));
            return true;
        case 1:
            PutColor(out, lightmap ? WHITE : Get32(packed + 20));
            return true;
        case 2:
            if (lightmap)
                ReadL16(packed + 20, true, static_cast<float*>(out));
            else
                PutZeroUV(out);
            return true;
        default:
            return false;
        }
    }

protected:
    static void WriteFloatPosition(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at)
    {
        C3DVector p;
        translator.GetPosition(section, vertex, p);
        const float values[3] = {p.x, p.y, p.z};
        std::memcpy(at, values, sizeof(values));
    }
};

// Camera-facing vertices: float position plus a facing offset already in delivery order.
class CFacingBuffer32 : public CPackedBuffer24W
{
public:
    int32_t GetFormatId() const override { return 14; }
    uint32_t GetStride() const override { return 32; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {
            {0, FLOAT3, D3DDECLUSAGE_POSITION, 0}, {12, COLOR, D3DDECLUSAGE_NORMAL, 0},
            {16, COLOR, D3DDECLUSAGE_TEXCOORD, 0}, {20, COLOR, D3DDECLUSAGE_COLOR, 0},
            {24, COLOR, D3DDECLUSAGE_POSITION, 1}, {28, COLOR, D3DDECLUSAGE_BLENDWEIGHT, 0}};
        D3DVERTEXELEMENT9 elements[7];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "normal0", 3);
        AppendInput(text, "texcoord0", 2);
        AppendInput(text, "color0", 14);
        AppendInput(text, "position1", 5);
        AppendInput(text, "blendweight1", 15);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        bool lightmap = HasLightmap(translator.GetGeometry());
        WriteFloatPosition(translator, section, vertex, at);
        WriteN8Normal(translator, section, vertex, at + 12);
        WriteQ16TexCoord(translator, section, vertex, at + 16);
        if (lightmap)
            WriteL16Lightmap(translator, section, vertex, at + 20);
        else
            Put32(at + 20, EncodedColor(translator, section, vertex));
        C3DVector facing;
        translator.GetVertexVector(section, vertex, facing);
        float scale = translator.GetSource()->m_compression.m_facingScale * 128.0f;
        auto offsetByte = [scale](float value) { return uint8_t(Truncate(value * scale + 128.0f, 255)); };
        at[26] = offsetByte(facing.x);
        at[25] = offsetByte(facing.y);
        at[24] = offsetByte(facing.z);
        at[27] = 128;
        Put32(at + 28, WaveColorWord(translator, section, vertex));
        SwapGroup(at + 12);
        SwapGroup(at + 16);
        if (lightmap)
            SwapGroup(at + 20);
    }
};

class CPackedBuffer16W : public CPackedBuffer24W
{
public:
    int32_t GetFormatId() const override { return 22; }
    uint32_t GetStride() const override { return 16; }
    void CreateDeclaration(IDirect3DDevice9* device) override
    {
        static constexpr Element TABLE[] = {{0, FLOAT3, D3DDECLUSAGE_POSITION, 0},
                                            {12, COLOR, D3DDECLUSAGE_TEXCOORD, 0}};
        D3DVERTEXELEMENT9 elements[3];
        MakeElements(TABLE, elements);
        MakeDeclaration(device, elements);
    }
    void AppendShaderInputs(std::string& text) const override
    {
        AppendInput(text, "position0", 0);
        AppendInput(text, "texcoord0", 2);
    }
    void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex, uint8_t* at) const override
    {
        WriteFloatPosition(translator, section, vertex, at);
        WriteQ16TexCoord(translator, section, vertex, at + 12);
        SwapGroup(at + 12);
    }
    bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                     void* out) const override
    {
        switch (channel)
        {
        case 0:
            ReadQ16TexCoord(packed + 12, true, source, static_cast<float*>(out));
            return true;
        case 1:
            PutColor(out, WHITE);
            return true;
        case 2:
            PutZeroUV(out);
            return true;
        default:
            return false;
        }
    }
};

// A software twin: the hardware layout under the next id.
template <class Base, int32_t Id> class CSoftwareTwin : public Base
{
public:
    int32_t GetFormatId() const override { return Id; }
    bool IsSoftwareProcessing() const override { return true; }
};

using CBasicSourceBufferSoftware = CSoftwareTwin<CBasicSourceBuffer, 3>;
using CSourceVCBufferSoftware = CSoftwareTwin<CSourceVCBuffer, 5>;
using CSourceVCBufferT2Software = CSoftwareTwin<CSourceVCBufferT2, 7>;
using CPackedBuffer32Soft = CSoftwareTwin<CPackedBuffer32, 11>;
using CPackedBuffer24Soft = CSoftwareTwin<CPackedBuffer24, 13>;
// Ids 15 and 19 keep the 32-byte packed layout whatever their names say.
using CFacingBuffer32Soft = CSoftwareTwin<CPackedBuffer32, 15>;
using CPackedBuffer16Soft = CSoftwareTwin<CPackedBuffer16, 17>;
using CPackedBuffer24SSoft = CSoftwareTwin<CPackedBuffer32, 19>;
using CPackedBuffer24WSoft = CSoftwareTwin<CPackedBuffer24W, 21>;
using CPackedBuffer16WSoft = CSoftwareTwin<CPackedBuffer16W, 23>;

} // namespace

uint16_t PackQ16(float value, float offset, float scale)
{
    return uint16_t(Truncate((value + offset) * scale * 32767.5f + 0.5f, 65535));
}

uint8_t PackN8(float value)
{
    return uint8_t(Truncate((value + 1.0f) * 127.5f + 0.5f, 255));
}

uint16_t PackL16(float value)
{
    return uint16_t(Truncate(value * 65535.0f + 0.5f, 65535));
}

// --- Translator ---

CVBTranslator::CVBTranslator(CRenderableSource* source)
    : m_source(source), m_geometry(source ? source->GetGeometryBuffer() : nullptr)
{
}

uint32_t CVBTranslator::Absolute(int32_t section, int32_t vertex) const
{
    return m_geometry->GetSectionFirstVertex(uint32_t(section)) + uint32_t(vertex);
}

void CVBTranslator::GetPosition(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_geometry->GetVertexPosition(Absolute(section, vertex), out);
}

void CVBTranslator::GetNormal(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_geometry->GetNormal(Absolute(section, vertex), out);
}

void CVBTranslator::GetVertexVector(int32_t section, int32_t vertex, C3DVector& out) const
{
    m_geometry->GetVertexFacingVector(Absolute(section, vertex), out);
}

void CVBTranslator::GetTexCoord(int32_t section, int32_t vertex, int32_t channel, void* out) const
{
    uint32_t v = Absolute(section, vertex);
    if (channel == 1)
    {
        CColor color;
        m_geometry->GetVertexColor(&color, v);
        std::memcpy(out, &color.m_value, 4);
        return;
    }
    C2DVector uv;
    m_geometry->GetUV(v, uv, uint32_t(channel));
    const float values[2] = {uv.x, uv.y};
    std::memcpy(out, values, sizeof(values));
}

CColor* CVBTranslator::GetColor(CColor* out, int32_t section, int32_t vertex) const
{
    return m_geometry->GetVertexColor(out, Absolute(section, vertex));
}

void CVBTranslator::GetBlendWeights(int32_t section, int32_t vertex, uint32_t& weights,
                                    uint32_t& indices) const
{
    m_geometry->GetVertexBlend(Absolute(section, vertex), uint32_t(section), weights, indices);
}

// --- Interface ---

CBufferInterface::~CBufferInterface()
{
    ReleaseDeclaration();
}

void CBufferInterface::ReleaseDeclaration()
{
    if (m_declaration)
        m_declaration->Release();
    m_declaration = nullptr;
}

void CBufferInterface::MakeDeclaration(IDirect3DDevice9* device, const void* elements)
{
    ReleaseDeclaration();
    if (!device)
        return;
    HRESULT result =
        device->CreateVertexDeclaration(static_cast<const D3DVERTEXELEMENT9*>(elements), &m_declaration);
    if (FAILED(result))
        m_declaration = nullptr;
}

std::vector<std::unique_ptr<CBufferInterface>> CreateBufferFormats()
{
    std::vector<std::unique_ptr<CBufferInterface>> formats;
    formats.push_back(std::make_unique<CTLBuffer>());
    formats.push_back(std::make_unique<CLineBuffer>());
    formats.push_back(std::make_unique<CBasicSourceBuffer>());
    formats.push_back(std::make_unique<CBasicSourceBufferSoftware>());
    formats.push_back(std::make_unique<CSourceVCBuffer>());
    formats.push_back(std::make_unique<CSourceVCBufferSoftware>());
    formats.push_back(std::make_unique<CSourceVCBufferT2>());
    formats.push_back(std::make_unique<CSourceVCBufferT2Software>());
    formats.push_back(std::make_unique<CQuadVertBuffer>());
    formats.push_back(std::make_unique<CQuadVertBufferSoftware>());
    formats.push_back(std::make_unique<CPackedBuffer32>());
    formats.push_back(std::make_unique<CPackedBuffer32Soft>());
    formats.push_back(std::make_unique<CPackedBuffer24>());
    formats.push_back(std::make_unique<CPackedBuffer24Soft>());
    formats.push_back(std::make_unique<CFacingBuffer32>());
    formats.push_back(std::make_unique<CFacingBuffer32Soft>());
    formats.push_back(std::make_unique<CPackedBuffer16>());
    formats.push_back(std::make_unique<CPackedBuffer16Soft>());
    formats.push_back(std::make_unique<CPackedBuffer24S>());
    formats.push_back(std::make_unique<CPackedBuffer24SSoft>());
    formats.push_back(std::make_unique<CPackedBuffer24W>());
    formats.push_back(std::make_unique<CPackedBuffer24WSoft>());
    formats.push_back(std::make_unique<CPackedBuffer16W>());
    formats.push_back(std::make_unique<CPackedBuffer16WSoft>());
    return formats;
}

const CBufferInterface* GetBufferFormat(int32_t id)
{
    CD3DRasterizer* rasterizer = GetD3DRasterizer();
    return rasterizer ? rasterizer->GetBufferFormat(id) : nullptr;
}

void FillSectionBuffers(CRenderableSource* source, int32_t section, uint8_t* vertexDestination,
                        uint16_t* indexDestination, const CBufferInterface& format)
{
    CGeometryBuffer* geometry = source ? source->GetGeometryBuffer() : nullptr;
    if (!geometry || section < 0 || uint32_t(section) >= geometry->GetSectionCount())
        return;
    CVBTranslator translator(source);
    uint32_t s = uint32_t(section);
    uint32_t stride = format.GetStride();
    uint32_t firstVertex = geometry->GetSectionFirstVertex(s);
    uint32_t vertexCount = geometry->GetSectionVertexCount(s);
    uint32_t firstFace = geometry->GetSectionFirstFace(s);
    uint32_t faceCount = geometry->GetSectionFaceCount(s);
    // A section reaching past its geometry would write past the space locked for it.
    if (uint64_t(firstVertex) + vertexCount > geometry->GetVertexCount() ||
        uint64_t(firstFace) + faceCount > geometry->GetFaceCount())
    {
        DebugPrintf("FillSectionBuffers: section %d lies outside its geometry\n", section);
        return;
    }
    uint8_t* vertices = vertexDestination + size_t(firstVertex) * stride;
    for (uint32_t v = 0; v < vertexCount; ++v)
        format.WriteVertex(translator, section, int32_t(v), vertices + size_t(v) * stride);
    uint16_t* indices = indexDestination + size_t(firstFace) * 3;
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        uint16_t corners[3] = {0xFFFF, 0xFFFF, 0xFFFF};
        geometry->GetFaceVertices(firstFace + f, corners);
        for (int c = 0; c < 3; ++c)
            indices[f * 3 + c] = uint16_t(corners[c] + geometry->m_firstVertex);
    }
}

VBGeometryFactory SetVBGeometryFactory(VBGeometryFactory factory)
{
    VBGeometryFactory previous = g_vbGeometryFactory;
    g_vbGeometryFactory = factory;
    return previous;
}

void FillSourceCompression(CRenderableSource* source)
{
    const CGeometryBuffer* geometry = GeometryOf(source);
    if (!geometry)
        return;
    source->m_hasSkinData = geometry->GetBoneCount() > 0;
    // Positions decode as q (o step) - o: the offset is the largest coordinate, from the bounds and
    // from every vertex (a vertex outside stale bounds would be clamped).
    const CBox& bounds = source->m_localBounds;
    float position = 0.0f;
    for (const C3DVector& corner : {bounds.m_min, bounds.m_max})
        position = std::max({position, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)});
    for (uint32_t v = 0; v < geometry->GetVertexCount(); ++v)
    {
        C3DVector p;
        geometry->GetVertexPosition(v, p);
        position = std::max({position, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    if (!(position > 1e-6f) || !std::isfinite(position))
        position = 1.0f;
    // Texture coordinates likewise, within the source's largest coordinate magnitude.
    float texture = source->m_maxUV;
    if (!(texture > 1e-6f) || !std::isfinite(texture))
        texture = 1.0f;
    SourceCompression& c = source->m_compression;
    c.m_positionOffset = C3DVector(position, position, position);
    c.m_positionScale = C3DVector(1.0f / position, 1.0f / position, 1.0f / position);
    c.m_texOffset = C2DVector(texture, texture);
    c.m_texScale = C2DVector(1.0f / texture, 1.0f / texture);
    // The vertex delivers each 16-bit quantity as its two bytes over 255.
    c.m_decompression[0] = 255.0f * position * Q16_STEP;
    c.m_decompression[1] = position;
    c.m_decompression[2] = 255.0f * texture * Q16_STEP;
    c.m_decompression[3] = texture;
}

void ConvertSourceGeometry(CRenderableSource* source, const CBufferInterface* format)
{
    if (!source || !g_vbGeometryFactory)
        return;
    auto* mesh = dynamic_cast<CMeshGeometry*>(source->GetGeometryBuffer());
    if (!mesh)
        return;
    if (CGeometryBuffer* made = g_vbGeometryFactory(source, mesh, format))
        source->SetGeometry(made, true);
}
