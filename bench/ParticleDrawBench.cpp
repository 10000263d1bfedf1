// Particle sprites on the OpenGL back end (headless): 10,000 camera-facing sprites a frame drawn
// through a system's Render (the standard renderer, the draw context and the rasterizer's quad
// batches), against the same 10,000 quads drawn with raw GL calls from one vertex buffer.
#include "HeadlessGLDevice.h"

#include "core/Camera.h"
#include "core/Color.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSystemInstance.h"
#include "params/ParamManager.h"
#include "render/SceneDrawContext.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <string>
#include <vector>

namespace
{

// SPRITES / COLUMNS gives 100 rows, so the grid is square; changing one of the two alone makes it
// uneven.
constexpr int SPRITES = 10000;
constexpr int COLUMNS = 100;
constexpr float DISTANCE = 20.0f;
// The record text below repeats this value as ParticleSize = 0.08; the two have to change together
// for both benchmarks to draw the same quads.
constexpr float HALF_SIZE = 0.08f;
// At this size a sprite covers about one pixel: 0.08 / 20 = 0.004 half width in clip space, so
// 0.008 * 128 pixels per unit is about 1.02.
constexpr int SCREEN = 256;

// A sprite's place on a 100 x 100 grid across the view.
C3DVector GridPoint(int i)
{
    // The half step centres points in their cells, so u and v run from -0.495 to 0.495. Sprite 0
    // lands at (20, 17.82, 17.82), inside the view's edge at 20 because of the 0.9 factor.
    const float u = (float(i % COLUMNS) + 0.5f) / float(COLUMNS) - 0.5f;
    const float v = (float(i / COLUMNS) + 0.5f) / float(COLUMNS) - 0.5f;
    return {DISTANCE, -u * 2.0f * DISTANCE * 0.9f, -v * 2.0f * DISTANCE * 0.9f};
}

void BM_RenderStandardSprites(benchmark::State& state)
{
    HeadlessGLDevice device("ParticleDrawBench", SCREEN);
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    CParamManager params;
    params.RegisterBasicTypes();
    RegisterParticleSchemas();
    CParticleSystemParamDef* def = GetParticleSystemDef();
    void* block = def->NewInstance();
    const std::string count = std::to_string(SPRITES);
    def->ReadText(
        block,
        ("SpawnSettings = {\r\nParticleSize = 0.08\r\nLifeSpan = 1000\r\nMaxParticlesHighDetail = " + count +
         "\r\nMaxParticlesLowDetail = " + count +
         "\r\n}\r\nModules = {\r\nNumElements = 1\r\nElem0 = {\r\ntype = \"StandardRenderer\"\r\n}\r\n}\r\n")
            .c_str());
    {
        // The inner scope destroys the system, context and camera before the block the system was
        // initialised from is deleted and the particle manager is destroyed.
        CParticleSystemInstance system;
        // The emit rate is 0 and Update is not called, so the sprites drawn are the ones emitted
        // by hand below.
        system.Init(block, nullptr, CXForm(), 0.0f, false);
        CXForm at;
        at.SetIdentity();
        for (int i = 0; i < SPRITES; ++i)
        {
            at.m_position = GridPoint(i);
            // The unsigned product wraps at 32 bits and the shift leaves 24 bits of colour under a
            // full alpha. Sprite 0 is 0xFF000000 and sprite 1 is 0xFF9E3779. The raw version uses
            // the same formula.
            system.EmitParticle(at, C3DVector(), 1.0f, nullptr,
                                CColor(0xFF000000u | uint32_t(i * 2654435761u >> 8)));
        }
        CSceneDrawContext context;
        context.Attach(device.rasterizer, nullptr);
        CCamera camera;
        // A quarter circle in radians; with aspect 1 the visible half width equals the distance,
        // which the raw version's projection relies on.
        camera.SetFieldOfView(1.5707964f);
        camera.SetAspect(1.0f);
        context.SetCamera(camera, nullptr);
        for (auto _ : state)
        {
            context.BeginScene(nullptr, nullptr, true);
            context.Clear(true, true, 0xFF000000u);
            system.Render(&context);
            context.EndScene();
            // Waits until GL has finished the frame, so the time covers the drawing and not just
            // the queuing of commands.
            glFinish();
        }
        // Takes the device's rasterizer away from the context before the context is destroyed; the
        // device itself lives until the function returns.
        context.ReplaceRasterizer(nullptr);
    }
    def->DeleteInstance(&block);
    DestroyParticleManager();
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}
BENCHMARK(BM_RenderStandardSprites)->Unit(benchmark::kMillisecond);

// Positions arrive already projected and w is 1, so they pass through as they are.
const char* const VERTEX = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
out vec4 vColor;
void main()
{
    gl_Position = vec4(aPosition, 1.0);
    vColor = aColor;
}
)";
const char* const FRAGMENT = R"(#version 330 core
in vec4 vColor;
out vec4 color;
void main() { color = vColor; }
)";

// The layout is fixed by the attribute pointers below: three floats fill bytes 0 to 11, the colour
// starts at byte 12, and the stride is 16.
struct RawVertex
{
    float x, y, z;
    uint32_t color;
};

void BM_RawGLQuads(benchmark::State& state)
{
    HeadlessGLDevice device("ParticleDrawBench", SCREEN);
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    // The same sprites projected once: with a 90 degree view a point (d, y, z) lies at (-y / d, z / d).
    std::vector<RawVertex> vertices;
    std::vector<uint32_t> indices;
    const float half = HALF_SIZE / DISTANCE;
    for (int i = 0; i < SPRITES; ++i)
    {
        const C3DVector p = GridPoint(i);
        const float x = -p.y / p.x, y = p.z / p.x;
        const uint32_t color = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        const uint32_t first = uint32_t(vertices.size());
        // The bit tests walk the corners right bottom, left bottom, left top, right top. For
        // corner 1, (1 + 1) & 2 is set, giving -half in x, while 1 & 2 is clear, giving -half in
        // y.
        for (int corner = 0; corner < 4; ++corner)
            vertices.push_back(
                {x + ((corner + 1) & 2 ? -half : half), y + (corner & 2 ? half : -half), 0.5f, color});
        // Two triangles share the diagonal from corner 0 to corner 2, so 10,000 sprites need
        // 40,000 vertices and 60,000 indices.
        for (uint32_t index : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(first + index);
    }
    GLuint program = LinkRawGLProgram(VERTEX, FRAGMENT);
    GLuint vertexArray = 0, buffers[2] = {};
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(2, buffers);
    // The vertex array has to be bound first because it records the element buffer binding;
    // binding it again in the loop then brings the indices back.
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    for (auto _ : state)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        // Particles move every frame: the one vertex buffer is filled anew, as the batches are.
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(RawVertex)), vertices.data(),
                     GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        // The pointer call captures the buffer bound to GL_ARRAY_BUFFER at that moment, so it has
        // to come after the bind above.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(RawVertex), nullptr);
        glEnableVertexAttribArray(1);
        // A colour of 0xAARRGGBB lies in little-endian memory as blue, green, red, alpha, which
        // GL_BGRA matches; GL_TRUE maps 0 to 255 onto 0 to 1.
        glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(RawVertex),
                              reinterpret_cast<const void*>(12));
        glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
        glFinish();
    }
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}
BENCHMARK(BM_RawGLQuads)->Unit(benchmark::kMillisecond);

} // namespace
