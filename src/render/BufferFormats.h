// Vertex-buffer formats: one prototype object per layout in the rasterizer's format table, knowing
// its id, flexible-vertex-format code and stride. The formats the scene draw context fills itself
// (pre-transformed screen vertices, lines and quads) pack and read nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVBTranslator;
class CRenderableSource;
struct C3DVector;

constexpr int32_t BUFFER_FORMAT_COUNT = 24;
constexpr int32_t BUFFER_FORMAT_TL = 0;
constexpr int32_t BUFFER_FORMAT_LINE = 1;
constexpr int32_t BUFFER_FORMAT_QUAD = 8;
constexpr int32_t BUFFER_FORMAT_QUAD_SOFTWARE = 9;

class CBufferInterface
{
public:
    virtual ~CBufferInterface() = default;
    virtual int32_t GetFormatId() const = 0;
    // 0 for the formats that work by a declaration only.
    virtual uint32_t GetFVF() const = 0;
    virtual uint32_t GetStride() const = 0;
    // Formats that work by their FVF code make no declaration.
    virtual void CreateDeclaration() {}
    // Vertex-shader inputs, one "\r\n"-ended line each; nothing for fixed-function formats.
    virtual void AppendShaderInputs(std::string& text) const { (void)text; }
    virtual bool Reserved5() const { return false; }
    virtual bool IsSoftwareProcessing() const { return false; }
    virtual void WriteVertex(CVBTranslator& translator, int32_t section, int32_t vertex,
                             uint8_t* destination) const
    {
        (void)translator;
        (void)section;
        (void)vertex;
        (void)destination;
    }
    virtual void ReadPosition(const uint8_t* packed, const CRenderableSource* source, C3DVector& out) const
    {
        (void)packed;
        (void)source;
        (void)out;
    }
    virtual bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                             float* out) const
    {
        (void)packed;
        (void)source;
        (void)channel;
        (void)out;
        return false;
    }
};

// Pre-transformed screen vertices: position and reciprocal w, diffuse, specular, two texture sets.
class CTLBuffer : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return BUFFER_FORMAT_TL; }
    uint32_t GetFVF() const override { return 0x2C4; }
    uint32_t GetStride() const override { return 40; }
};

// Batched lines: position, diffuse, specular (fog visibility in its alpha).
class CLineBuffer : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return BUFFER_FORMAT_LINE; }
    uint32_t GetFVF() const override { return 0xC2; }
    uint32_t GetStride() const override { return 20; }
};

// Batched quads: position, diffuse, two texture sets.
class CQuadVertBuffer : public CBufferInterface
{
public:
    int32_t GetFormatId() const override { return BUFFER_FORMAT_QUAD; }
    uint32_t GetFVF() const override { return 0x242; }
    uint32_t GetStride() const override { return 32; }
};

class CQuadVertBufferSoftware : public CQuadVertBuffer
{
public:
    int32_t GetFormatId() const override { return BUFFER_FORMAT_QUAD_SOFTWARE; }
    bool IsSoftwareProcessing() const override { return true; }
};

// The format table: index = format id; the formats not built yet are empty.
std::vector<std::unique_ptr<CBufferInterface>> CreateBufferFormats();
