// The shaders every batch is drawn through: the interface, the seven fixed shaders that drive the
// fixed-function pipeline (ids 0 to 6, each at the table position of its id) and the shader table
// operations. Linked vertex shaders follow the fixed ones in the table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform
{
class IDirect3DVertexShader9;
}

class CD3DRasterizer;
class CFogState;
class CMaterial;
class CMeshInstance;
class CRenderableInstance;

constexpr int32_t SHADER_TL = 0;
constexpr int32_t SHADER_TL_LIGHTMAP = 1;
constexpr int32_t SHADER_SIMPLE_LINE = 2;
constexpr int32_t SHADER_SOURCE = 3;
constexpr int32_t SHADER_SOURCE_VC = 4;
constexpr int32_t SHADER_SOURCE_LIGHTMAPS = 5;
constexpr int32_t SHADER_SOURCE_QUADS = 6;
constexpr int32_t FIXED_SHADER_COUNT = 7;

// Light flags a shader hands to the rasterizer's lights: none at all, or white ambient only.
constexpr int32_t LIGHT_FLAGS_NONE = -1;
constexpr int32_t LIGHT_FLAGS_AMBIENT_ONLY = 512;

class CShaderInterface
{
public:
    explicit CShaderInterface(CD3DRasterizer& rasterizer) : m_rasterizer(rasterizer) {}
    virtual ~CShaderInterface() = default;

    virtual int32_t GetShaderId() const = 0;
    // The device's vertex shader; fixed shaders have none.
    virtual platform::IDirect3DVertexShader9* GetDeviceShader() const { return nullptr; }
    virtual const void* GetPixelShader() const { return nullptr; }
    // The buffer format it consumes, -1 for none.
    virtual int32_t GetVertexFormat() const { return -1; }
    // Sets the device states of the shader when a batch begins; the source shaders answer their
    // reflection flag.
    virtual bool Apply() { return false; }
    virtual void SetObjectConstants(CRenderableInstance* instance) { (void)instance; }
    virtual void SetSectionState(CRenderableInstance* instance, int32_t section, CMaterial* material)
    {
        (void)instance;
        (void)section;
        (void)material;
    }
    // Sets the available and hardware flags for the device.
    virtual void Init() = 0;
    virtual void ReleaseDeviceObjects() {}

    bool IsAvailable() const { return m_available; }
    void SetAvailable(bool available) { m_available = available; }
    bool IsHardware() const { return m_hardware; }

protected:
    CD3DRasterizer& m_rasterizer;
    bool m_available = false;
    bool m_hardware = false;
};

// Pre-transformed screen vertices with one texture.
class CTLShader : public CShaderInterface
{
public:
    using CShaderInterface::CShaderInterface;
    int32_t GetShaderId() const override { return SHADER_TL; }
    int32_t GetVertexFormat() const override { return 0; }
    bool Apply() override;
    void Init() override;
};

// Screen vertices with a lightmap on stage 1.
class CTL_LightMapShader : public CTLShader
{
public:
    using CTLShader::CTLShader;
    int32_t GetShaderId() const override { return SHADER_TL_LIGHTMAP; }
    bool Apply() override;
    void Init() override;
};

class CSimpleLineShader : public CShaderInterface
{
public:
    using CShaderInterface::CShaderInterface;
    int32_t GetShaderId() const override { return SHADER_SIMPLE_LINE; }
    int32_t GetVertexFormat() const override { return 1; }
    bool Apply() override;
    void Init() override;
};

class CSourceVertexShader : public CShaderInterface
{
public:
    using CShaderInterface::CShaderInterface;
    int32_t GetShaderId() const override { return SHADER_SOURCE; }
    int32_t GetVertexFormat() const override { return m_hardware ? 2 : 3; }
    bool Apply() override;
    void Init() override;
    int32_t GetLightFlags() const { return m_lightFlags; }
    // World matrix, colour and opacity, fog and the lights of the instance.
    void SetObjectConstants(CRenderableInstance* instance) override;
    // The material's textures (with its reflection texture) and the lights it asks for.
    void SetSectionState(CRenderableInstance* instance, int32_t section, CMaterial* material) override;
    bool IsReflecting() const { return m_reflection; }

protected:
    int32_t m_lightFlags = LIGHT_FLAGS_NONE;
    bool m_reflection = false;
};

class CSourceVertexShaderVC : public CSourceVertexShader
{
public:
    using CSourceVertexShader::CSourceVertexShader;
    int32_t GetShaderId() const override { return SHADER_SOURCE_VC; }
    int32_t GetVertexFormat() const override { return m_hardware ? 4 : 5; }
    bool Apply() override;
    void SetObjectConstants(CRenderableInstance* instance) override;
    void SetSectionState(CRenderableInstance* instance, int32_t section, CMaterial* material) override;
};

class CSourceVertexShaderLightmaps : public CSourceVertexShader
{
public:
    using CSourceVertexShader::CSourceVertexShader;
    int32_t GetShaderId() const override { return SHADER_SOURCE_LIGHTMAPS; }
    int32_t GetVertexFormat() const override { return m_hardware ? 6 : 7; }
    bool Apply() override;
    void Init() override;
    void SetObjectConstants(CRenderableInstance* instance) override;
    void SetSectionState(CRenderableInstance* instance, int32_t section, CMaterial* material) override;
};

class CSourceVertexShaderQuads : public CSourceVertexShaderLightmaps
{
public:
    using CSourceVertexShaderLightmaps::CSourceVertexShaderLightmaps;
    int32_t GetShaderId() const override { return SHADER_SOURCE_QUADS; }
    int32_t GetVertexFormat() const override { return m_hardware ? 8 : 9; }
    bool Apply() override;
};

using CShaderTable = std::vector<std::unique_ptr<CShaderInterface>>;

// Creates the seven fixed shaders when the table is empty, then initialises every shader in it.
void CreateShaderTable(CD3DRasterizer& rasterizer, CShaderTable& table);
// Ids below 7 by position; others the first linked shader with the id; null when none.
CShaderInterface* FindShader(const CShaderTable& table, int32_t id);
// Every shader releases its device objects and becomes unavailable; unless kept, all are deleted.
void ReleaseShaders(CShaderTable& table, bool keepObjects);
void DestroyShaderTable(CShaderTable& table);

// Linear vertex fog: range-based, from the fog end and density (clamped to 0.999); without fog both
// distances are 1000000.
void SetFixedFunctionFog(CD3DRasterizer& rasterizer, bool fogOn, float fogEnd, float density);
// The same from the environment's fog state for an instance: height fog moves the end with the
// height factor of the instance's reference point.
void SetFixedFunctionFog(CD3DRasterizer& rasterizer, const CFogState* fog, CRenderableInstance* instance);
