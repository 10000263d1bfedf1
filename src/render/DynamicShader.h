// Linked vertex shaders: a CShaderDescription names the features a batch of sources needs; the
// CDynamicShader for it is loaded from its compiled-shader cache file or, when there is none, linked
// from named fragments by the shader linker, adjusted, assembled and written to the cache first.
// The linker and the ids of its 183 names are process-wide (LoadShaderLinker).
#pragma once

#include "render/Shaders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
class IShaderLinker;
}

class CRenderableSource;
class CWarpParameters;
struct CWindWave;
struct CXForm;
struct ShaderLOD;

// Zero-filled before use; 40 bytes in this order (the cache file stores it field by field).
struct CShaderDescription
{
    uint32_t m_bones = 0; // bones per vertex: 0, 2 or 4
    uint32_t m_pointLights = 0;
    uint32_t m_directionalLights = 0;
    uint32_t m_fogMode = 0; // 1 linear range, 2 height, 3 texture height
    uint8_t m_reflection = 0;
    uint8_t m_basis = 0;
    uint8_t m_textureTransform = 0;
    uint8_t m_waveWarp = 0;
    uint8_t m_refraction = 0;
    uint8_t m_lightmap = 0;
    uint8_t m_unused1 = 0;
    uint8_t m_vertexColor = 0;
    int32_t m_outputMode = 0; // 1 cel-shaded greyscale
    uint8_t m_normalOffsets = 0;
    uint8_t m_padding1[3] = {};
    int32_t m_facingMode = 0; // 1 about the normal, 2 freely, 3 normal skewed up
    uint8_t m_alphaByDistance = 0;
    uint8_t m_uncompressedPosition = 0;
    uint8_t m_unused2 = 0;
    uint8_t m_padding2 = 0;

    // Field by field; the padding does not count.
    bool operator==(const CShaderDescription& other) const;
};
static_assert(sizeof(CShaderDescription) == 40);
static_assert(offsetof(CShaderDescription, m_fogMode) == 12);
static_assert(offsetof(CShaderDescription, m_reflection) == 16);
static_assert(offsetof(CShaderDescription, m_vertexColor) == 23);
static_assert(offsetof(CShaderDescription, m_outputMode) == 24);
static_assert(offsetof(CShaderDescription, m_normalOffsets) == 28);
static_assert(offsetof(CShaderDescription, m_facingMode) == 32);
static_assert(offsetof(CShaderDescription, m_alphaByDistance) == 36);
static_assert(offsetof(CShaderDescription, m_unused2) == 38);

constexpr int32_t SHADER_KIND_COUNT = 8;
constexpr uint32_t SHADER_KIND_WEIGHT = 67108864;
constexpr uint32_t SHADER_CACHE_VERSION = 72;
constexpr uint32_t SHADER_CACHE_HEADER_SIZE = 536;
constexpr int32_t SHADER_MAX_LIGHTS = 8;
constexpr int32_t SHADER_CONSTANT_REGISTERS = 96;
// Registers of a directional light: direction, diffuse, specular, half vector; of a point light:
// position, diffuse, specular.
constexpr int32_t SHADER_DIRLIGHT_REGISTERS = 4;
constexpr int32_t SHADER_POINTLIGHT_REGISTERS = 3;

// The sum of every field times its weight (32-bit arithmetic).
uint32_t CalcShaderKey(const CShaderDescription& description);
// key + kind x 67108864 + 7; kind -1 is the description's default kind. Never below 7.
int32_t CalcShaderId(const CShaderDescription& description, int32_t kind);
int32_t GetDefaultShaderKind(const CShaderDescription& description);
// The vertex format of a kind (hardware processing; software uses the next id); -1 for a bad kind.
int32_t GetShaderKindFormat(int32_t kind);
// "data/engine/dx9/compiled_pc/VShader072-<id in 12 digits>" with the extension ("bin" or "vsh").
std::string GetShaderCacheName(int32_t id, const char* extension);

// The features one shader must have to draw the sources, from the video settings' detail level, the
// rasterizer's capabilities and its environment's fog.
void BuildShaderDescription(CD3DRasterizer& rasterizer, CShaderDescription& description,
                            const std::vector<CRenderableSource*>& sources);

// The linker's names: 64 constants (used by their ordinal), then 119 fragments.
constexpr int32_t SHADER_CONSTANT_COUNT = 64;
constexpr int32_t SHADER_FRAGMENT_COUNT = 119;
constexpr int32_t SHADER_LINKER_NAME_COUNT = SHADER_CONSTANT_COUNT + SHADER_FRAGMENT_COUNT;
extern const char* const SHADER_LINKER_NAMES[SHADER_LINKER_NAME_COUNT];

// Ordinals of the constants a draw fills.
enum ShaderConstant : int32_t
{
    SC_CONSTANTS,
    SC_CONSTANTS2,
    SC_WORLDVIEWPROJECTION_0,
    SC_WORLDVIEWPROJECTION_1,
    SC_WORLDVIEWPROJECTION_2,
    SC_WORLDVIEWPROJECTION_3,
    SC_WORLD_0,
    SC_WORLD_1,
    SC_WORLD_2,
    SC_VIEWPROJECTION_0,
    SC_VIEWPROJECTION_1,
    SC_VIEWPROJECTION_2,
    SC_VIEWPROJECTION_3,
    SC_UVXFORM_0,
    SC_UVXFORM_1,
    SC_MAT_POWER,
    SC_POINTLIGHT_DIFFUSE,
    SC_POINTLIGHT_SPECULAR,
    SC_DIRLIGHT_DIFFUSE,
    SC_DIRLIGHT_SPECULAR,
    SC_WORLDVIEWCUBEMAP_0,
    SC_WORLDVIEWCUBEMAP_1,
    SC_WORLDVIEWCUBEMAP_2,
    SC_WORLDVIEW_0,
    SC_WORLDVIEW_1,
    SC_WORLDVIEW_2,
    SC_WORLDVIEW_3,
    SC_WORLDVIEWIT_0,
    SC_WORLDVIEWIT_1,
    SC_WORLDVIEWIT_2,
    SC_DIRLIGHT_DIRECTION,
    SC_DIRLIGHT_HALFVECTOR,
    SC_POINTLIGHT_POSITION,
    SC_EYESPACE_EYEVECTOR,
    SC_AMBIENT_LIGHT,
    SC_CUBEMATRIX_0,
    SC_CUBEMATRIX_1,
    SC_CUBEMATRIX_2,
    SC_FOGCONST,
    SC_OBJECTSPACE_EYEPOSITION,
    SC_OBJECTSPACE_EYEVECTOR,
    SC_WORLDSPACE_EYEPOSITION,
    SC_WORLDSPACE_EYEVECTOR,
    SC_WORLD_OFFSET_OBJECT_SCALE,
    SC_WORLD_OFFSET_SCENE_REF,
    SC_WORLD_OFFSET_SCENE_REGION_INV,
    SC_WORLD_OFFSET_ADDR,
    SC_WORLD_OFFSET_SCENE_REF2,
    SC_WORLD_OFFSET_SCENE_REGION_INV2,
    SC_DECOMPRESS_OBJECT_SCALE,
    SC_WAVEWARP_REF1,
    SC_WAVEWARP_AMT1,
    SC_WAVEWARP_DIR1,
    SC_WAVEWARP_REF2,
    SC_WAVEWARP_AMT2,
    SC_WAVEWARP_DIR2,
    SC_SCREEN_CONST,
    SC_REFRACTION_CONST,
    SC_HEIGHTFOGPLANE,
    SC_HEIGHTFOGCONST,
    SC_OFFSET_CONST,
    SC_FACING_UP_VECTOR,
    SC_ALPHA_DISTANCE,
    SC_NORMALOFFSET,
};
static_assert(SC_NORMALOFFSET == SHADER_CONSTANT_COUNT - 1);

// Makes the linker through this factory (tests give a fake); returns the previous one. Without a
// factory there is no linker to load.
using ShaderLinkerFactory = platform::IShaderLinker* (*)(uint32_t, uint32_t);
ShaderLinkerFactory SetShaderLinkerFactory(ShaderLinkerFactory factory);
// Creates the linker, feeds it the seven fragment files in order and looks up the ids of all the
// names; nothing when it is loaded already. False (logged, no linker kept) on a failure.
bool LoadShaderLinker();
void UnloadShaderLinker();
platform::IShaderLinker* GetShaderLinker();
// The id the linker gave a name of the table (0 when it has none); by name, 0 for a name not in it.
uint32_t GetShaderLinkerNameId(int32_t index);
uint32_t GetShaderFragmentId(const char* name);

// The fragments a description links, by name, in order (the terminating 0 not included).
std::vector<std::string> BuildShaderFragmentList(const CShaderDescription& description, int32_t kind);
// Bones per palette of a skinned description: L / 3 with L = 70 + 6 (without wave warp) - 2 x lights;
// the registers 0 to L - 1 hold the palette. 0 without bones.
int32_t GetBonePaletteRegisters(const CShaderDescription& description);

// Linker text made ready for the assembler: the format's inputs after the version line, the text
// cut after "; end", the diffuse output named oD0 and the first oFog.x written as oFog.
std::string AdjustShaderText(const std::string& linked, const std::string& inputs);

class CDynamicShader : public CShaderInterface
{
public:
    CDynamicShader(CD3DRasterizer& rasterizer, const CShaderDescription& description, int32_t kind);
    ~CDynamicShader() override;
    CDynamicShader(const CDynamicShader&) = delete;
    CDynamicShader& operator=(const CDynamicShader&) = delete;

    int32_t GetShaderId() const override { return m_id; }
    int32_t GetVertexFormat() const override { return m_vertexFormat; }
    platform::IDirect3DVertexShader9* GetDeviceShader() const override { return m_deviceShader; }
    // Available from the cache file, else built and then loaded from it.
    void Init() override;
    void ReleaseDeviceObjects() override;

    // Reads the cache file and makes the device shader (hardware when the device has vertex shaders
    // and takes it, else for software processing). A bad file counts as absent.
    bool LoadFromCache();
    // Links, adjusts and assembles the shader and writes the cache file (and the text beside it).
    bool Build();
    bool SaveToCache(const char* name, const std::vector<uint32_t>& program);
    // The linker's text adjusted for the vertex format; false without a text.
    bool ExtractShaderText(std::string& text);
    // False (logged) when the text does not assemble; the program is then empty.
    static bool AssembleShader(const std::string& text, std::vector<uint32_t>& program);

    const CShaderDescription& GetDescription() const { return m_description; }
    int32_t GetKind() const { return m_kind; }
    int32_t GetBonesPerPalette() const { return m_bonesPerPalette; }
    bool IsLinked() const { return m_linked; }
    // -1 when the linked shader does not use the constant.
    int32_t GetConstantRegister(int32_t ordinal) const { return m_constantRegisters[ordinal]; }
    int32_t GetDirLightRegister(int32_t light, int32_t which) const
    {
        return m_dirLightRegisters[light][which];
    }
    int32_t GetPointLightRegister(int32_t light, int32_t which) const
    {
        return m_pointLightRegisters[light][which];
    }

    // Live linked shaders.
    static int32_t GetLiveCount();

    // Per draw: device states and the constant constants at the start of a batch, the instance's
    // constants, then each section's textures, lights, texture transform and bone palette. Only the
    // constants the linked shader uses (register not -1) are sent.
    bool Apply() override;
    void SetObjectConstants(CRenderableInstance* instance) override;
    void SetSectionState(CRenderableInstance* instance, int32_t section, CMaterial* material) override;
    // Light slots and c_ambient_light for a light mode (512 none, 1024 lights baked into the ambient
    // term, else the material's light bits).
    void SetLightConstants(CRenderableInstance* instance, int32_t mode);
    int32_t GetLastLightMode() const { return m_lastLightMode; }
    int32_t GetLastBonePalette() const { return m_lastBonePalette; }

protected:
    CShaderDescription m_description;
    int32_t m_bonesPerPalette = 0;
    int32_t m_id = 0;
    platform::IDirect3DVertexShader9* m_deviceShader = nullptr;
    int32_t m_kind = -1;
    int32_t m_vertexFormat = -1;
    int32_t m_constantRegisters[SHADER_CONSTANT_COUNT];
    int32_t m_dirLightRegisters[SHADER_MAX_LIGHTS][SHADER_DIRLIGHT_REGISTERS];
    int32_t m_pointLightRegisters[SHADER_MAX_LIGHTS][SHADER_POINTLIGHT_REGISTERS];
    // Per draw: the bone palette last sent (-1 none) and the light mode last applied.
    int32_t m_lastBonePalette = -1;
    int32_t m_lastLightMode = -1;
    bool m_linked = false;
    // Where the wave constants the shader reads sit, found once its registers are known: how many
    // it reads, and when they make one run of registers its first (else -1) and each one's place in
    // it (6, a spare place past it, when not read).
    int32_t m_waveRegisterCount = 0;
    int32_t m_waveRunStart = -1;
    int8_t m_waveRunPlace[6] = {6, 6, 6, 6, 6, 6};

private:
    // Sends four floats to the constant's register; nothing when the shader does not use it.
    void SetConstant(int32_t ordinal, const float* value);
    void SetRegister(int32_t reg, const float* value);
    // The light mode of an instance drawn with a material.
    int32_t LightModeFor(CRenderableInstance* instance, CMaterial* material) const;
    void SetFogConstants(CRenderableInstance* instance, const CXForm& world);
    // The six wave constants: from the environment's weather and the source's wave data, zeros for
    // a source without it (the registers are shared, so a wave shader never reads stale ones).
    void SetWaveConstants(CRenderableInstance* instance, const CXForm& world);
    void FindWaveRegisterRun();
    void SetBonePalette(CRenderableInstance* instance, int32_t section);
};

// c_alpha_distance for a fade range (a, b): (1 + a/(b - a + 0.0001), -1/(b - a + 0.0001), 0, 0);
// without a range (1, 0, 0, 0).
void GetAlphaDistanceConstant(bool hasRange, float a, float b, float out[4]);
// The wave constants in register order: c_wavewarp_ref1, _amt1, _dir1, _ref2, _amt2, _dir2. With
// s0..s3 the source's wave speed, period, inverse period and maximum slope, and for wave w its scale
// a, inverse scale b, weight c and direction (row 0 of its orientation; d in object space), A = a s2
// and B = b s1: ref = (d A, frac(direction . instance position / B + phase)), amt = (v c s3 B k 2.5,
// 0) and dir = (d, A), v being the source's offset vector of the wave turned into the world by the
// instance, then by the wave, then back into object space, and k the instance's wave factor. When
// the world time differs from the one the phases were last advanced to, each phase first moves on by
// a s0 s2 times the elapsed time and keeps its part after the integer (toward zero).
void ComputeWaveWarpConstants(CWarpParameters& data, const CWindWave waves[2], double worldTime,
                              const CXForm& world, float waveFactor, float out[6][4]);

// c_fogconst of fog mode 1 with the fog off.
constexpr float SHADER_FOG_OFF[4] = {0.0f, 1000000.0f, 0.000001f, 0.0f};

// What a compiled-shader cache file holds.
struct CShaderCacheRecord
{
    uint32_t m_version = SHADER_CACHE_VERSION;
    uint32_t m_kind = 0;
    uint32_t m_bonesPerPalette = 0;
    uint32_t m_headerSize = SHADER_CACHE_HEADER_SIZE;
    CShaderDescription m_description;
    int32_t m_constantRegisters[SHADER_CONSTANT_COUNT];
    int32_t m_dirLightRegisters[SHADER_MAX_LIGHTS][SHADER_DIRLIGHT_REGISTERS];
    int32_t m_pointLightRegisters[SHADER_MAX_LIGHTS][SHADER_POINTLIGHT_REGISTERS];
    std::vector<uint32_t> m_program;

    CShaderCacheRecord();
    // The file's bytes, little-endian.
    std::vector<uint8_t> ToBytes() const;
    // False for anything but a whole record of this version whose fields are in range.
    bool FromBytes(const uint8_t* data, uint32_t size);
};

// The table's shader with the description's id, else a new one made available and appended (null
// when it cannot be made). Skinned descriptions get the sources' bone palettes built either way.
CDynamicShader* GetOrCreateDynamicShader(CD3DRasterizer& rasterizer, const CShaderDescription& description,
                                         const std::vector<CRenderableSource*>& sources, int32_t kind);
// The shader list of a batch: the shader, then for a linked shader a cheaper one and the projected
// radius at or below which it takes over.
void BuildDistanceShaders(CD3DRasterizer& rasterizer, const std::vector<CRenderableSource*>& sources,
                          CShaderInterface* shader, std::vector<ShaderLOD>& list);
// The shader that draws the batch on the hardware path; null for the software path.
CShaderInterface* ChooseShaderForSources(CD3DRasterizer& rasterizer,
                                         const std::vector<CRenderableSource*>& sources);
