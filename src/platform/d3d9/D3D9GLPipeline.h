// Direct3D 9's fixed-function pipeline on OpenGL 3.3: the device's render, texture-stage and
// sampler states, transforms, material and lights become GLSL programs generated per state key
// (and cached), uniforms and GL states at each draw. Used by the GL back end on its context's thread.
#pragma once

#include "platform/d3d9/D3D9.h"

#include <epoxy/gl.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform
{

constexpr uint32_t GL_PIPELINE_STAGES = 4;
constexpr uint32_t GL_PIPELINE_LIGHTS = 8;
// The device's maximum anisotropy: it caps the taps a sampler asking for more takes for a pixel.
constexpr uint32_t GL_PIPELINE_MAX_ANISOTROPY = 16;

// A texture bound to a stage: the GL object and its target (0 when none); uniform when every texel
// of its only level is the same, so that any filter returns that texel.
struct GLStageTexture
{
    GLuint name = 0;
    GLenum target = 0;
    bool uniform = false;
};

// Where a draw's vertices or indices come from: a GL buffer object already holding them (the
// offset is where the draw's first vertex or index lies), else the bytes to send with the draw.
struct GLDrawData
{
    const uint8_t* bytes = nullptr;
    GLuint buffer = 0;
    size_t offset = 0;
};

// What the generated program depends on: the vertex format, lighting (the enabled lights' kinds in
// order), fog, alpha test and the running texture stages with the kinds of texture bound to them
// and the most anisotropic taps they take.
struct GLPipelineKey
{
    static constexpr uint32_t STAGE_WORDS = 10;
    static constexpr uint32_t WORDS = 14 + GL_PIPELINE_STAGES * STAGE_WORDS;
    uint32_t words[WORDS] = {};
    bool operator==(const GLPipelineKey& other) const
    {
        return std::memcmp(words, other.words, sizeof(words)) == 0;
    }
    bool operator<(const GLPipelineKey& other) const
    {
        return std::memcmp(words, other.words, sizeof(words)) < 0;
    }
};

struct GLPipelineKeyHash
{
    size_t operator()(const GLPipelineKey& key) const
    {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (uint32_t word : key.words)
            hash = (hash ^ word) * 0x100000001B3ull;
        return size_t(hash ^ hash >> 29);
    }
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
        m_current = nullptr;
    }
    // Other GL work changed bindings or raster states behind the pipeline: the next draw sets them all.
    void Forget() { m_applied = Applied{}; }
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
    // The vertices (vertexBytes from the draw's first) and the 16-bit indices come from buffer
    // objects or from memory (see GLDrawData); indices are used when indexCount is not 0.
    bool Draw(D3DPRIMITIVETYPE type, const GLDrawData& vertices, uint32_t vertexBytes, uint32_t stride,
              const GLDrawData& indices, uint32_t indexCount, uint32_t vertexCount,
              const D3DVIEWPORT9& viewport, const GLStageTexture* textures);

private:
    // A linked program and where its uniforms are.
    struct Program
    {
        GLuint name = 0;
        GLint world = -1, view = -1, projection = -1, viewport = -1;
        GLint texMatrix[GL_PIPELINE_STAGES] = {-1, -1, -1, -1};
        GLint textureFactor = -1, fogColor = -1, alphaRef = -1, fogRange = -1;
        GLint matDiffuse = -1, litBase = -1, ambientSum = -1;
        GLint lightPosition[GL_PIPELINE_LIGHTS], lightDirection[GL_PIPELINE_LIGHTS];
        GLint lightDiffuse[GL_PIPELINE_LIGHTS], lightAmbient[GL_PIPELINE_LIGHTS];
        GLint lightRange[GL_PIPELINE_LIGHTS], lightCone[GL_PIPELINE_LIGHTS];
        GLint constants = -1;
        bool shader = false; // a vertex program's
    };
    // GL states as the pipeline last set them (valid false: unknown).
    struct Applied
    {
        bool valid = false;
        GLuint program = 0;
        bool blend = false;
        GLenum source = 0, destination = 0;
        GLenum cull = 0; // 0: off
        GLenum polygon = 0;
        uint32_t colorMask = 0;
        GLStageTexture textures[GL_PIPELINE_STAGES];
        // The vertex array's inputs: the layout they were set for and the buffer they read.
        bool inputsValid = false;
        uint32_t inputFVF = 0;
        uint32_t inputStride = 0;
        GLuint inputBuffer = 0;
        size_t inputOffset = 0;
        const void* inputShader = nullptr;
        GLuint indexBuffer = 0;
    };

    GLuint MakeProgram(const GLPipelineKey& key);
    std::string FragmentSource(const GLPipelineKey& key) const;
    static GLuint Link(const std::string& vs, const std::string& fs);
    void Locate(Program& program);
    // The vertex shader's side (D3D9GLVertexShader.cpp).
    const Program* ShaderProgram(const GLPipelineKey& key);
    std::vector<D3DVERTEXELEMENT9> ShaderElements() const;
    bool ShaderInputsFit(uint32_t stride) const;
    void BindShaderInputs(uint32_t stride, uintptr_t base);
    void SetShaderConstants(const Program& program);
    // fogless: the draw's fog changes no pixel, so the program leaves it out.
    void MakeKey(const GLStageTexture* textures, bool fogless, GLPipelineKey& key) const;
    // Whether pre-transformed vertices in memory all carry a fog factor (specular alpha) of 255,
    // so that fog leaves every pixel as it is.
    bool FogMissesAll(const uint8_t* vertices, uint32_t bytes, uint32_t stride) const;
    void ApplyRasterStates();
    void ApplySamplers(const GLStageTexture* textures);
    void SetUniforms(const Program& program, const D3DVIEWPORT9& viewport);
    void BindFixedInputs(uint32_t stride, uintptr_t base);
    // The FVF the fixed-function stages read: the one set, or the one the declaration stands for.
    uint32_t FixedFVF() const { return m_declaration.empty() ? m_fvf : m_declarationFVF; }
    void BindDeclarationInputs(uint32_t stride, uintptr_t base);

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
    std::unordered_map<GLPipelineKey, Program, GLPipelineKeyHash> m_programs;
    // The last draw's key and program: most draws repeat the states of the one before.
    GLPipelineKey m_currentKey;
    const Program* m_current = nullptr;
    const TranslatedVertexProgram* m_currentShader = nullptr;
    std::shared_ptr<const TranslatedVertexProgram> m_shader;
    std::vector<D3DVERTEXELEMENT9> m_declaration;
    float m_constants[VS_CONSTANT_COUNT][4] = {};
    // Linked programs by vertex program and pixel-stage key; each keeps its vertex program alive.
    std::map<std::pair<const TranslatedVertexProgram*, GLPipelineKey>,
             std::pair<Program, std::shared_ptr<const TranslatedVertexProgram>>>
        m_shaderPrograms;
    GLuint m_vertexArray = 0;
    GLuint m_vertexBuffer = 0;
    GLuint m_indexBuffer = 0;
    // One per stage, without GL's anisotropy: the fragment stage takes anisotropic taps itself.
    GLuint m_samplers[GL_PIPELINE_STAGES] = {};
    // Each sampler's parameters as last set (the samplers are the pipeline's own).
    uint32_t m_samplerApplied[GL_PIPELINE_STAGES][14] = {};
    bool m_samplerValid[GL_PIPELINE_STAGES] = {};
    Applied m_applied;
    bool m_created = false;
};

} // namespace platform
