// Direct3D 9's fixed-function pipeline on OpenGL 3.3: the device's render, texture-stage and
// sampler states, transforms, material and lights become GLSL programs generated per state key
// (and cached), uniforms and GL states at each draw. Used by the GL back end on its context's thread.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <epoxy/gl.h>

#include <map>
#include <memory>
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
        m_shaderPrograms.clear();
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
    void SetFVF(uint32_t fvf) { m_fvf = fvf; }
    // Vertex shaders: the program in force (null for the fixed-function vertex stages), its 96
    // constants, and the declaration its inputs come from (empty: the one the FVF implies).
    // Without a shader, a declaration's position 0, normal 0, colours 0 and 1 and texture sets
    // feed the fixed-function stages as the FVF parts they stand for.
    void SetVertexShader(std::shared_ptr<const TranslatedVertexProgram> program)
    {
        m_shader = std::move(program);
    }
    void SetDeclaration(std::vector<D3DVERTEXELEMENT9> elements);
    float* ShaderConstants() { return &m_constants[0][0]; }
    uint32_t GetFVF() const { return m_fvf; }

    // Draws vertices of the current FVF with the given stride (and 16-bit indices when given) into
    // the current framebuffer and viewport; false when the GL side cannot.
    bool Draw(D3DPRIMITIVETYPE type, const uint8_t* vertices, uint32_t vertexBytes, uint32_t stride,
              const uint16_t* indices, uint32_t indexCount, uint32_t vertexCount,
              const D3DVIEWPORT9& viewport, const GLStageTexture* textures);

private:
    GLuint Program(const std::string& key);
    std::string FragmentSource(const std::string& key) const;
    static GLuint Link(const std::string& vs, const std::string& fs);
    // The vertex shader's side (D3D9GLVertexShader.cpp).
    GLuint ShaderProgram(const std::string& key);
    std::vector<D3DVERTEXELEMENT9> ShaderElements() const;
    bool ShaderInputsFit(uint32_t stride) const;
    void BindShaderInputs(uint32_t stride);
    void SetShaderConstants(GLuint program);
    std::string Key(const GLStageTexture* textures) const;
    void ApplyRasterStates();
    void ApplySamplers(const GLStageTexture* textures);
    void SetUniforms(GLuint program, const D3DVIEWPORT9& viewport);
    // The FVF the fixed-function stages read: the one set, or the one the declaration stands for.
    uint32_t FixedFVF() const { return m_declaration.empty() ? m_fvf : m_declarationFVF; }
    void BindDeclarationInputs(uint32_t stride);

    uint32_t m_renderStates[256] = {};
    uint32_t m_stageStates[GL_PIPELINE_STAGES][33] = {};
    uint32_t m_samplerStates[GL_PIPELINE_STAGES][14] = {};
    std::map<uint32_t, D3DMATRIX> m_transforms;
    D3DMATERIAL9 m_material;
    D3DLIGHT9 m_lights[GL_PIPELINE_LIGHTS];
    bool m_lightEnabled[GL_PIPELINE_LIGHTS] = {};
    uint32_t m_fvf = 0;
    // The FVF the fixed-function stages read through the declaration.
    uint32_t m_declarationFVF = 0;
    std::map<std::string, GLuint> m_programs;
    std::shared_ptr<const TranslatedVertexProgram> m_shader;
    std::vector<D3DVERTEXELEMENT9> m_declaration;
    float m_constants[VS_CONSTANT_COUNT][4] = {};
    // Linked programs by vertex program and pixel-stage key; each keeps its vertex program alive.
    std::map<std::pair<const TranslatedVertexProgram*, std::string>,
             std::pair<GLuint, std::shared_ptr<const TranslatedVertexProgram>>>
        m_shaderPrograms;
    GLuint m_vertexArray = 0;
    GLuint m_vertexBuffer = 0;
    GLuint m_indexBuffer = 0;
    GLuint m_samplers[GL_PIPELINE_STAGES] = {};
    bool m_created = false;
};

} // namespace platform
