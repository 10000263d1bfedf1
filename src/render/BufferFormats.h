// Vertex-buffer formats: one prototype object per layout in the rasterizer's format table, knowing
// its id, flexible-vertex-format code and stride. One table of slot kinds and offsets describes
// every layout, so writing and reading back are the same code for all. The formats the scene draw
// context fills itself (pre-transformed screen vertices, lines and quads) pack and read nothing.
#pragma once

#include "core/Color.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
class IDirect3DDevice9;
class IDirect3DVertexDeclaration9;
} // namespace platform

class CGeometryBuffer;
class CMeshGeometry;
class CRenderableSource;

constexpr int32_t BUFFER_FORMAT_COUNT = 24;
constexpr int32_t BUFFER_FORMAT_TL = 0;
constexpr int32_t BUFFER_FORMAT_LINE = 1;
constexpr int32_t BUFFER_FORMAT_QUAD = 8;
constexpr int32_t BUFFER_FORMAT_QUAD_SOFTWARE = 9;
constexpr int32_t BUFFER_FORMAT_BASIC = 2;
constexpr int32_t BUFFER_FORMAT_PACKED32 = 10;

// Hands a format the attributes of one vertex of a source; vertices count from the section's first.
class CVBTranslator
{
public:
    explicit CVBTranslator(CRenderableSource* source);
    virtual ~CVBTranslator() = default;
    virtual void GetPosition(int32_t section, int32_t vertex, C3DVector& out) const;
    virtual void GetNormal(int32_t section, int32_t vertex, C3DVector& out) const;
    virtual void GetVertexVector(int32_t section, int32_t vertex, C3DVector& out) const;
    // Channels 0 and 2: two floats; channel 1: the colour's four bytes.
    virtual void GetTexCoord(int32_t section, int32_t vertex, int32_t channel, void* out) const;
    virtual CColor* GetColor(CColor* out, int32_t section, int32_t vertex) const;
    virtual CColor* GetWarpColor(CColor* out, int32_t section, int32_t vertex) const;
    virtual void GetBlendWeights(int32_t section, int32_t vertex, uint32_t& weights, uint32_t& indices) const;

    CRenderableSource* GetSource() const { return m_source; }
    CGeometryBuffer* GetGeometry() const { return m_geometry; }

private:
    uint32_t Absolute(int32_t section, int32_t vertex) const;

    CRenderableSource* m_source;
    CGeometryBuffer* m_geometry;
};

class CBufferInterface
{
public:
    CBufferInterface() = default;
    CBufferInterface(const CBufferInterface&) = delete;
    CBufferInterface& operator=(const CBufferInterface&) = delete;
    virtual ~CBufferInterface();
    virtual int32_t GetFormatId() const = 0;
    // 0 for the formats that work by a declaration only.
    virtual uint32_t GetFVF() const = 0;
    virtual uint32_t GetStride() const = 0;
    // Formats that work by their FVF code make no declaration.
    virtual void CreateDeclaration(platform::IDirect3DDevice9* device) { (void)device; }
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
    // Channel 0 and 2: two floats; 1: a CColor. False for any other channel.
    virtual bool ReadChannel(const uint8_t* packed, const CRenderableSource* source, int32_t channel,
                             void* out) const
    {
        (void)packed;
        (void)source;
        (void)channel;
        (void)out;
        return false;
    }

    platform::IDirect3DVertexDeclaration9* GetDeclaration() const { return m_declaration; }
    void ReleaseDeclaration();

protected:
    // Makes the declaration from an element list ended by the end marker.
    void MakeDeclaration(platform::IDirect3DDevice9* device, const void* elements);

    platform::IDirect3DVertexDeclaration9* m_declaration = nullptr;
};

// The 24 format prototypes in id order.
std::vector<std::unique_ptr<CBufferInterface>> CreateBufferFormats();
// A prototype by id from the rasterizer's table; null without a rasterizer or for a bad id.
const CBufferInterface* GetBufferFormat(int32_t id);

// Packs the section's vertices (at the destination advanced by its first vertex) and its faces'
// indices plus the geometry's vertex base (at the index destination advanced by its first face x 3).
void FillSectionBuffers(CRenderableSource* source, int32_t section, uint8_t* vertexDestination,
                        uint16_t* indexDestination, const CBufferInterface& format);

// Turns a source's CMeshGeometry into the geometry kept in the rasterizer's buffers.
using VBGeometryFactory = CGeometryBuffer* (*)(CRenderableSource* source, CMeshGeometry* geometry,
                                               const CBufferInterface* format);
VBGeometryFactory SetVBGeometryFactory(VBGeometryFactory factory);
// A geometry that fills the pool's buffers itself (copies its packed vertices and indices).
class CVBGeometryData
{
public:
    virtual ~CVBGeometryData() = default;
    virtual void CopyToBuffers(uint8_t* vertexDestination, uint16_t* indexDestination) const = 0;
};
// When the source's geometry is a CMeshGeometry and a factory is set, the factory's geometry
// replaces it (the old one is deleted).
void ConvertSourceGeometry(CRenderableSource* source, const CBufferInterface* format);
// Sets what the packed formats and the linked shaders read of a source from its geometry before
// the source goes to the device: whether it carries skin data, and the compression values that
// fit its positions and texture coordinates into the 16-bit ranges (one offset for every axis, as
// the shaders decode all axes with one value).
void FillSourceCompression(CRenderableSource* source);

// Packed-value helpers shared by the formats and their tests.
uint16_t PackQ16(float value, float offset, float scale);
uint8_t PackN8(float value);
uint16_t PackL16(float value);
