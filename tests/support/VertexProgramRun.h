// Runs an assembled vertex program on one vertex on the current GL context (the GL fixture's): the
// program is decoded, translated to GLSL, compiled alone and its outputs captured by transform
// feedback, so tests read exactly what it wrote.
#pragma once

#include "platform/d3d9/VertexProgram.h"
#include "platform/d3dx/ShaderAssembler.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace test
{

using Vec4 = std::array<float, 4>;

struct VertexOutputs
{
    Vec4 position, diffuse, specular, tex0, tex1;
    float fog = 0.0f;
};

// `constants` are the 96 constant registers; the program's own constants (def) are loaded over them
// as the device does. `inputs` are (register, value) pairs. The viewport is (0, 0, width, height).
// False, with a test failure saying why, when any step fails.
inline bool RunVertexProgram(const std::string& text, std::vector<Vec4> constants,
                             const std::vector<std::pair<uint32_t, Vec4>>& inputs, float viewWidth,
                             float viewHeight, VertexOutputs& out)
{
    std::vector<uint32_t> words;
    std::string errors;
    if (platform::FAILED(platform::D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors)))
    {
        ADD_FAILURE() << errors << text;
        return false;
    }
    platform::VertexProgram program;
    if (!platform::DecodeVertexProgram(words.data(), words.size() * 4, program))
    {
        ADD_FAILURE() << "the program does not decode";
        return false;
    }
    std::string glsl = platform::TranslateVertexProgram(program);
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    const char* source = glsl.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        ADD_FAILURE() << log << "\n" << glsl;
        glDeleteShader(shader);
        return false;
    }
    GLuint linked = glCreateProgram();
    glAttachShader(linked, shader);
    const char* varyings[] = {"gl_Position", "vDiffuse", "vSpecular", "vTex[0]", "vTex[1]", "vFog"};
    glTransformFeedbackVaryings(linked, 6, varyings, GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(linked);
    glDeleteShader(shader);
    glGetProgramiv(linked, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        char log[4096] = {};
        glGetProgramInfoLog(linked, sizeof(log), nullptr, log);
        ADD_FAILURE() << log;
        glDeleteProgram(linked);
        return false;
    }
    glUseProgram(linked);
    constants.resize(96, Vec4{0, 0, 0, 0});
    for (const platform::VsConstantDefinition& definition : program.definitions)
        std::copy(definition.value, definition.value + 4, constants[definition.reg].begin());
    glUniform4fv(glGetUniformLocation(linked, "c"), 96, constants[0].data());
    glUniform4f(glGetUniformLocation(linked, "uViewport"), 0.0f, 0.0f, viewWidth, viewHeight);

    GLuint vertexArray = 0, buffer = 0;
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    for (const auto& [reg, value] : inputs)
        glVertexAttrib4fv(reg, value.data());
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffer);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 21 * sizeof(float), nullptr, GL_STATIC_READ);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffer);
    glEnable(GL_RASTERIZER_DISCARD);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, 1);
    glEndTransformFeedback();
    glDisable(GL_RASTERIZER_DISCARD);
    float captured[21] = {};
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, sizeof(captured), captured);
    bool fine = glGetError() == GL_NO_ERROR;
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glDeleteBuffers(1, &buffer);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
    glUseProgram(0);
    glDeleteProgram(linked);
    for (const auto& entry : inputs)
        glVertexAttrib4f(entry.first, 0.0f, 0.0f, 0.0f, 1.0f);
    auto vec = [&](int at) { return Vec4{captured[at], captured[at + 1], captured[at + 2], captured[at + 3]}; };
    out = VertexOutputs{vec(0), vec(4), vec(8), vec(12), vec(16), captured[20]};
    return fine;
}

} // namespace test
