// Screen triangles on the OpenGL back end (headless): 10,000 triangles a frame in batches of 100
// through the rasterizer's DrawScreenTriangles, against the same vertices drawn with raw GL calls.
#include "HeadlessGLDevice.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <vector>

namespace
{

// Draws the same triangles in two ways on a 64-pixel headless device: through the rasterizer, and
// with a small shader and buffers of its own. Scene supplies identical vertices and indices to
// both. Each iteration is one frame and ends in glFinish, so the time includes the execution of
// the commands and not just their queueing.
constexpr int BATCHES = 100;
constexpr int TRIANGLES_PER_BATCH = 100;

struct Scene
{
    std::vector<CScreenVertex> vertices;
    std::vector<uint16_t> indices;
    Scene()
    {
        vertices.resize(size_t(TRIANGLES_PER_BATCH) * 3);
        for (size_t i = 0; i < vertices.size(); ++i)
        {
            CScreenVertex& v = vertices[i];
            // The remainders keep the points within 0 to 63, inside the target: vertex 10 lands at
            // (6, 2).
            v.m_x = float((i * 7) % 64);
            v.m_y = float((i * 13) % 64);
            v.m_z = 0.5f;
            v.m_rhw = 1.0f;
            // The product scatters the colours, and the OR forces full alpha: vertex 1 becomes
            // 0xFF9E3779.
            v.m_diffuse = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
            v.m_specular = 0xFF000000u;
            indices.push_back(uint16_t(i));
        }
    }
};

void BM_DrawScreenTriangles(benchmark::State& state)
{
    HeadlessGLDevice device("DrawingBench", 64);
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    Scene scene;
    for (auto _ : state)
    {
        device.rasterizer->BeginScene();
        for (int batch = 0; batch < BATCHES; ++batch)
            device.rasterizer->DrawScreenTriangles(scene.vertices.data(), int32_t(scene.vertices.size()),
                                                   scene.indices.data(), TRIANGLES_PER_BATCH, nullptr,
                                                   nullptr, 1.0f);
        device.rasterizer->EndScene();
        // Comes after EndScene, so work issued there is waited for as well.
        glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * BATCHES * TRIANGLES_PER_BATCH);
}
BENCHMARK(BM_DrawScreenTriangles)->Unit(benchmark::kMillisecond);

// Maps pixels to clip space: x from 0 to 64 becomes -1 to 1, and y is flipped because screen y
// grows downwards. Locations 0 and 2 must match the attribute calls in the raw benchmark.
const char* const VERTEX = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 2) in vec4 aDiffuse;
out vec4 vDiffuse;
void main()
{
    gl_Position = vec4(aPosition.x / 32.0 - 1.0, 1.0 - aPosition.y / 32.0, aPosition.z, 1.0);
    vDiffuse = aDiffuse;
}
)";
const char* const FRAGMENT = R"(#version 330 core
in vec4 vDiffuse;
out vec4 color;
void main() { color = vDiffuse; }
)";

void BM_RawGLTriangles(benchmark::State& state)
{
    HeadlessGLDevice device("DrawingBench", 64);
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    Scene scene;
    GLuint program = LinkRawGLProgram(VERTEX, FRAGMENT);
    GLuint vertexArray = 0, buffers[2] = {};
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(2, buffers);
    for (auto _ : state)
    {
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        for (int batch = 0; batch < BATCHES; ++batch)
        {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            // Both buffers are uploaded again for each batch, although the data is the same, so
            // every batch pays for its transfer.
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(scene.vertices.size() * sizeof(CScreenVertex)),
                         scene.vertices.data(), GL_STREAM_DRAW);
            glEnableVertexAttribArray(0);
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(CScreenVertex), nullptr);
            glEnableVertexAttribArray(2);
            // The colour follows four floats, hence offset 16. A 0xAARRGGBB value lies in
            // little-endian memory as B, G, R, A, which GL_BGRA puts back in order; that format
            // requires normalized bytes.
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(CScreenVertex),
                                  reinterpret_cast<const void*>(16));
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(scene.indices.size() * 2), scene.indices.data(),
                         GL_STREAM_DRAW);
            glDrawElements(GL_TRIANGLES, GLsizei(scene.indices.size()), GL_UNSIGNED_SHORT, nullptr);
        }
        glFinish();
    }
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    state.SetItemsProcessed(int64_t(state.iterations()) * BATCHES * TRIANGLES_PER_BATCH);
}
BENCHMARK(BM_RawGLTriangles)->Unit(benchmark::kMillisecond);

} // namespace
