// The shared half of everything drawable: the geometry, the shaders the rasterizer picks from as an
// instance shrinks on screen, the bone table, the wave-deformation settings and the bounds and radii
// the renderer and the visibility code read. Sources are filled by their loaders, uploaded once by
// the rasterizer and otherwise left alone.
#pragma once

#include "core/Box.h"
#include "core/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

class CGeometryBuffer;
class CMaterial;
class CMeshSkeleton;
class CShaderInterface;
class CWarpParameters;

// A derived value the vertex shaders read: (value + value) x 1/257 in single precision.
float ScaleTwoOver257(float value);

struct ShaderLOD
{
    CShaderInterface* m_shader = nullptr;
    // Instances no larger than this on screen (pixels) take the shader; the first entry's is the
    // largest float.
    float m_switchSize = 0.0f;
};

enum : uint32_t
{
    SOURCE_FLAG_REFRACTION = 0x1,
    SOURCE_FLAG_SORTED = 0x10,
    SOURCE_FLAG_ALPHA_BLENDED = 0x20,
    SOURCE_FLAG_MESH = 0x80,
    SOURCE_FLAG_VERTEX_FOG = 0x100,
    SOURCE_FLAG_SHADED_MESH = 0x8000,
};

// Marker bits of a source.
enum : uint8_t
{
    SOURCE_MARKER_FLOAT_POSITIONS = 0x1,
    SOURCE_MARKER_DISTANCE_ALPHA = 0x4,
};

// How the packed vertex formats quantise a source: positions become (p + offset) x scale in -1..1,
// texture coordinates likewise; the decompression values reach the vertex shaders as they are.
struct SourceCompression
{
    C3DVector m_positionOffset;
    C3DVector m_positionScale{1.0f, 1.0f, 1.0f};
    C2DVector m_texOffset;
    C2DVector m_texScale{1.0f, 1.0f};
    float m_decompression[4] = {};
    float m_offsetFactor = 0.0f;
    float m_facingScale = 0.0f;
};

class CRenderableSource
{
public:
    CRenderableSource();
    CRenderableSource(const CRenderableSource&) = delete;
    CRenderableSource& operator=(const CRenderableSource&) = delete;

    // Left empty by every class.
    virtual void Reserved0() {}
    // A registered geometry is first released by the rasterizer.
    virtual ~CRenderableSource();
    virtual uint32_t GetMaterialCount() const { return 0; }
    virtual CMaterial* GetMaterial(uint32_t /*index*/) const { return nullptr; }

    // The old geometry is deleted only when there was one and bDeleteOld is set.
    void SetGeometry(CGeometryBuffer* geometry, bool bDeleteOld);
    CGeometryBuffer* GetGeometryBuffer() const { return m_geometry; }
    void SetBoundingRadius(float radius);
    void SetOriginRadius(float radius);
    void SetMaxUVMagnitude(float magnitude);
    // The first shader-LOD entry's shader; null before upload.
    CShaderInterface* GetFirstLOD() const;

    CMeshSkeleton* GetBoneTable() const { return m_boneTable.get(); }
    void SetBoneTable(std::unique_ptr<CMeshSkeleton> table);
    CWarpParameters* GetWarpParameters() const { return m_warpParameters.get(); }
    void SetWarpParameters(std::unique_ptr<CWarpParameters> parameters);
    // A source with a wave-settings block moves with the environment's waves: it takes the
    // wave-warp shader and its packed vertices carry their warp colours.
    bool HasWaveData() const { return m_warpParameters != nullptr; }

    std::vector<ShaderLOD> m_shaderLODs;
    SourceCompression m_compression;
    // Whether the vertices carry colours and skin influences for the packed formats.
    bool m_hasVertexColors = false;
    bool m_hasSkinData = false;
    uint32_t m_flags = 0;
    // How an instance's fade is snapped: 0 none, 1 nearest integer, 2 floor, 3 ceiling.
    int32_t m_scalarSnapMode = 0;
    CBox m_localBounds;
    C3DVector m_centre;
    float m_boundingRadius = 0.0f;
    float m_inverseBoundingRadius = 0.0f;
    float m_originRadius = 0.0f;
    float m_originRadiusScaled = 0.0f;
    float m_inverseOriginRadius = 0.0f;
    float m_maxUV = 0.0f;
    float m_maxUVScaled = 0.0f;
    float m_inverseMaxUV = 0.0f;
    uint8_t m_markerFlags = 0;
    // Whether the source carries cel-shading data (drawn with the greyscale output).
    bool m_hasCelShadingData = false;
    // Set by the terrain only.
    float m_terrainValue = 0.0f;
    float m_inverseTerrainValue = 0.0f;

protected:
    CGeometryBuffer* m_geometry = nullptr;
    std::unique_ptr<CMeshSkeleton> m_boneTable;
    std::unique_ptr<CWarpParameters> m_warpParameters;
};
