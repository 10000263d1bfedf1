// Direct3D 9's fixed-function pipeline on OpenGL 3.3: the device's render, texture-stage and
// sampler states, transforms, material and lights become GLSL programs generated per state key
// (and cached), uniforms and GL states at each draw. Used by the GL back end on its context's thread.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <epoxy/gl.h>

#include <map>
#include <string>
#include <vector>

namespace platform
{

constexpr uint32_t GL_PIPELINE_STAGES = 4;
constexpr uint32_t GL_PIPELINE_LIGHTS = 8;

// A texture bound to a stage: the GL object and its target (0 when none).
struct GLStageTexture
{
    GLuint name = 0;
    GLenum target = 0;
};

class GLPipeline
{
public:
    GLPipeline();
    ~GLPipeline();
    GLPipeline(const GLPipeline&) = delete;
    GLPipeline& operator=(const GLPipeline&) = delete;

    // Forgets the GL objects without deleting them (their context is gone).
    void Abandon()
    {
        m_created = false;
        m_programs.clear();
    }
    // Direct3D's defaults for every state.
    void ResetStates();
    uint32_t* RenderStates() { return m_renderStates; }
    uint32_t* StageStates(uint32_t stage) { return m_stageStates[stage]; }
    uint32_t* SamplerStates(uint32_t sampler) { return m_samplerStates[sampler]; }
    void SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& matrix);
    const D3DMATRIX* GetTransform(D3DTRANSFORMSTATETYPE state) const;
    void SetMaterial(const D3DMATERIAL9& material) { m_material = material; }
    void SetLight(uint32_t index, const D3DLIGHT9& light);
    void LightEnable(uint32_t index, bool enable);
    void SetFVF(uint32_t fvf)
    {
        m_fvf = fvf;
        m_declaration.clear();
    }
    // Streams read through a declaration: position 0, normal 0, colours 0 and 1 and texture sets
    // feed the fixed pipeline as the FVF parts they stand for.
    void SetDeclaration(const std::vector<D3DVERTEXELEMENT9>& elements);
    uint32_t GetFVF() const { return m_fvf; }

    // Draws vertices of the current FVF with the given stride (and 16-bit indices when given) into
    // the current framebuffer and viewport; false when the GL side cannot.
    bool Draw(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t vertexBytes, uint32_t stride,
              const uint16_t* indices, uint32_t indexCount, uint32_t vertexCount,
              const D3DVIEWPORT9& viewport, const GLStageTexture* textures);

private:
    GLuint Program(const std::string& key);
    std::string Key(const GLStageTexture* textures) const;
    void ApplyRasterStates();
    void ApplySamplers(const GLStageTexture* textures);
    void SetUniforms(GLuint program, const D3DVIEWPORT9& viewport);
    bool DrawBound(GLenum mode, const uint16_t* indices, uint32_t indexCount, uint32_t vertexCount);

    uint32_t m_renderStates[256] = {};
    uint32_t m_stageStates[GL_PIPELINE_STAGES][33] = {};
    uint32_t m_samplerStates[GL_PIPELINE_STAGES][14] = {};
    std::map<uint32_t, D3DMATRIX> m_transforms;
    D3DMATERIAL9 m_material;
    D3DLIGHT9 m_lights[GL_PIPELINE_LIGHTS];
    bool m_lightEnabled[GL_PIPELINE_LIGHTS] = {};
    uint32_t m_fvf = 0;
    std::vector<D3DVERTEXELEMENT9> m_declaration;
    std::map<std::string, GLuint> m_programs;
    GLuint m_vertexArray = 0;
    GLuint m_vertexBuffer = 0;
    GLuint m_indexBuffer = 0;
    GLuint m_samplers[GL_PIPELINE_STAGES] = {};
    bool m_created = false;
};

} // namespace platform
