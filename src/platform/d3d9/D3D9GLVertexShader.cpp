// The GL pipeline's vertex-shader side: a translated program linked with the fixed-function pixel
// stages of the current states, its inputs bound from the declaration by usage, its constants.
#include "platform/d3d9/D3D9GLPipeline.h"
#include "platform/d3d9/D3D9VertexShader.h"

#include <cstring>

namespace platform
{

namespace
{

struct AttributeFormat
{
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// Gives the glVertexAttribPointer arguments for a declaration type. A size of 0 marks a type with
// no GL form here, and BindShaderInputs leaves such an element out.
AttributeFormat FormatOf(uint8_t type)
{
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1:
        return {1, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT2:
        return {2, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT3:
        return {3, GL_FLOAT, GL_FALSE};
    case D3DDECLTYPE_FLOAT4:
        return {4, GL_FLOAT, GL_FALSE};
    // Bytes 2, 1, 0, 3 become x, y, z, w.
    case D3DDECLTYPE_D3DCOLOR:
        return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_UBYTE4:
        // Not normalized, so a byte of 255 reaches the shader as 255.0; the UBYTE4N case below
        // gives 1.0 for it.
        return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case D3DDECLTYPE_UBYTE4N:
        return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case D3DDECLTYPE_SHORT2:
        return {2, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_SHORT4:
        return {4, GL_SHORT, GL_FALSE};
    case D3DDECLTYPE_SHORT2N:
        return {2, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_SHORT4N:
        return {4, GL_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT2N:
        return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case D3DDECLTYPE_USHORT4N:
        return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    default:
        return {0, 0, GL_FALSE};
    }
}

} // namespace

// Looks the pair of vertex program and pixel key up, and links on a miss. A failed link is stored
// too, with name 0, so later draws with the same pair don't compile again. m_shader must be set.
const GLPipeline::Program* GLPipeline::ShaderProgram(const GLPipelineKey& key)
{
    auto index = std::make_pair(m_shader.get(), key);
    auto found = m_shaderPrograms.find(index);
    if (found != m_shaderPrograms.end())
        return &found->second.first;
    Program program;
    program.name = Link(m_shader->glsl, FragmentSource(key));
    program.shader = true;
    if (program.name)
        Locate(program);
    // The entry holds m_shader because the map is keyed by its address: were the program freed, a
    // new one at that address would match this entry. Map nodes don't move, so the returned
    // pointer survives later insertions.
    return &m_shaderPrograms.emplace(index, std::make_pair(program, m_shader)).first->second.first;
}

std::vector<D3DVERTEXELEMENT9> GLPipeline::ShaderElements() const
{
    return m_declaration.empty() ? DeclarationFromFVF(m_fvf) : m_declaration;
}

// Inputs are keyed by usage in the high byte and index in the low: texture coordinates (5) set 1
// is 0x501. A FLOAT3 at offset 24 ends at 36, so a stride of 32 fails if the program reads it.
bool GLPipeline::ShaderInputsFit(uint32_t stride) const
{
    // Every element the program reads lies inside one vertex, so no read passes the buffer's end.
    for (const D3DVERTEXELEMENT9& element : ShaderElements())
        if (m_shader->inputs.count(uint32_t(element.Usage) << 8 | element.UsageIndex) &&
            uint32_t(element.Offset) + DeclarationTypeSize(element.Type) > stride)
            return false;
    return true;
}

// The pointers are offsets into the buffer bound to GL_ARRAY_BUFFER and are recorded in the bound
// vertex array, so both must be bound before this call.
void GLPipeline::BindShaderInputs(uint32_t stride, uintptr_t base)
{
    for (GLuint i = 0; i < VS_INPUT_COUNT; ++i)
    {
        // Arrays enabled for an earlier declaration are switched off first. An input the new one
        // lacks then reads the constant 0, 0, 0, 1.
        glDisableVertexAttribArray(i);
        glVertexAttrib4f(i, 0.0f, 0.0f, 0.0f, 1.0f);
    }
    for (const D3DVERTEXELEMENT9& element : ShaderElements())
    {
        auto input = m_shader->inputs.find(uint32_t(element.Usage) << 8 | element.UsageIndex);
        AttributeFormat format = FormatOf(element.Type);
        if (input == m_shader->inputs.end() || format.size == 0)
            continue;
        glEnableVertexAttribArray(input->second);
        glVertexAttribPointer(input->second, format.size, format.type, format.normalized, GLsizei(stride),
                              reinterpret_cast<const void*>(base + uintptr_t(element.Offset)));
    }
}

// glUniform4fv writes to the program in use, so this one must be current. The definitions go into
// a local copy, which leaves the device's constants intact for the next shader.
void GLPipeline::SetShaderConstants(const Program& program)
{
    // The program's own definitions win over the device's constants.
    float constants[VS_CONSTANT_COUNT][4];
    std::memcpy(constants, m_constants, sizeof(constants));
    for (const VsConstantDefinition& definition : m_shader->program.definitions)
        std::memcpy(constants[definition.reg], definition.value, sizeof(definition.value));
    glUniform4fv(program.constants, GLsizei(VS_CONSTANT_COUNT), &constants[0][0]);
}

} // namespace platform
