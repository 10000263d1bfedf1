// Mesh instances through the draw context on the OpenGL back end (headless): a lit sphere of 20,000
// triangles per frame on the hardware path (uploaded when placed: shared buffers and the shader the
// rasterizer chose) against the software path (transformed, lit and projected by the context,
// relit every frame) and against raw GL drawing the same sphere from static buffers with one
// hand-written lit, textured shader; and the LOD choice for 10,000 instances.
#include "HeadlessGLDevice.h"

#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/Settings.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMeshBuilders.h"
#include "platform/win32/Window.h"
#include "render/D3DRasterizer.h"
#include "render/SceneDrawContext.h"

#include <SDL.h>
#include <malloc.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <memory>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 128;
// 2 x 100 segments x 100 ring gaps.
constexpr uint32_t RINGS = 101;
constexpr uint32_t SEGMENTS = 100;
// Frames drawn per timed iteration on the hardware path and its raw GL peer.
constexpr int FRAMES = 8;

struct Device
{
    Device()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        // Fixed allocator thresholds: by default glibc adapts them to the process's history, and
        // one side's frames then handed llvmpipe's per-frame memory back to the system and
        // faulted it in again each frame, many times the drawing's own cost.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        // Rasterized on the calling thread, so that CPU time holds the drawing, as for the raw peer.
        setenv("LP_NUM_THREADS", "0", 0);
        SetOpenGLWindows(true);
        WNDCLASSA windowClass;
        windowClass.lpfnWndProc = [](void*, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; };
        windowClass.lpszClassName = "MeshDrawBench";
        RegisterClassA(windowClass);
        window = CreateWindowExA(0, "MeshDrawBench", "bench", WS_POPUP, 0, 0, SIZE, SIZE, nullptr, nullptr,
                                 nullptr, nullptr);
        CVideoSettings video;
        video.m_fullScreen = 0;
        video.m_width = video.m_height = SIZE;
        video.m_colourDepth = 32;
        video.m_gamma = 1.0f;
        rasterizer = std::make_unique<CD3DRasterizer>();
        started = window && rasterizer->Init(window, video, false, true);
        if (!started)
            return;
        context.Attach(rasterizer.get(), nullptr);
        CCamera camera;
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        context.SetCamera(camera, nullptr);
    }
    ~Device()
    {
        instance.reset();
        if (mesh)
            rasterizer->ReleaseRenderableSource(mesh.get());
        mesh.reset();
        context.ReplaceRasterizer(nullptr);
        rasterizer.reset();
        DestroyWindow(window);
        UnregisterClassA("MeshDrawBench", nullptr);
    }
    // The lit sphere, uploaded into the shared buffers or left to the software path.
    void Build(bool hardware)
    {
        mesh = BuildShadedMesh("Ball", BuildSphereGeometry(2.0f, RINGS, SEGMENTS), 0);
        mesh->SetMaterials({BuildCheckerMaterial("Ball", 16, CColor(255, 255, 255), CColor(200, 200, 200))});
        FinishShadedMesh(*mesh, nullptr);
        // Without buffers and shaders, as a source whose shader choice found none.
        if (!hardware)
            mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        instance = std::make_unique<CMeshInstance>();
        CXForm xform(C3DVector(5, 0, 0));
        instance->Init(mesh.get(), &xform, nullptr);
        // The first scene makes the buffers of an uploaded mesh.
        context.BeginScene(nullptr, nullptr, true);
        context.EndScene();
        CLightReceiver* receiver = instance->m_lightReceiver;
        if (!receiver)
            return;
        receiver->AddLocalLight(
            new CAmbientLight(C3DVector(0.2f, 0.2f, 0.2f), CBox(C3DVector(), 1000.0f), LIGHT_ON, 1.0f));
        C3DVector direction(1.0f, -0.5f, -0.5f);
        direction.Normalize();
        C3DVector side = C3DVector(0, 0, 1).Cross(direction);
        side.Normalize();
        receiver->AddLocalLight(
            new CDirectionalLight(C3DVector(0.8f, 0.8f, 0.8f),
                                  CXForm(COrientation(direction, side, direction.Cross(side)),
                                         C3DVector(5, 0, 0) - direction * 20.0f),
                                  LIGHT_ON, 0, 0, 0, 0));
    }
    void Frame(bool relight)
    {
        if (relight)
            instance->RefreshLighting(false);
        context.BeginScene(nullptr, nullptr, true);
        context.Clear(true, true, 0xFF000000u);
        context.DrawMeshInstance(instance.get());
        context.EndScene();
        rasterizer->Present();
    }

    void* window = nullptr;
    std::unique_ptr<CD3DRasterizer> rasterizer;
    CSceneDrawContext context;
    std::unique_ptr<CShadedMesh> mesh;
    std::unique_ptr<CMeshInstance> instance;
    bool started = false;
};

// The argument is the texture quality in hundredths: at 100 the sphere's texture is filtered as the
// game filters by default (anisotropic 4:1, linear between levels), at 20 as the raw GL peer filters
// it (linear, no anisotropy); the rest of the work is the same.
void BM_LitMeshHardwarePath(benchmark::State& state)
{
    CSettings settings;
    settings.m_video.m_textureQuality = float(state.range(0)) / 100.0f;
    SetSettings(&settings);
    Device device;
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    device.Build(true);
    if (device.rasterizer->NeedsSoftwareDraw(device.mesh.get()))
    {
        state.SkipWithError("the sphere did not reach the shared buffers");
        return;
    }
    // Shaders are compiled by the first frames, not timed.
    for (int frame = 0; frame < 3; ++frame)
        device.Frame(false);
    for (auto _ : state)
        for (int frame = 0; frame < FRAMES; ++frame)
            device.Frame(false);
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES *
                            device.mesh->GetGeometryBuffer()->GetFaceCount());
}
BENCHMARK(BM_LitMeshHardwarePath)->ArgName("quality")->Arg(100)->Arg(20)->Unit(benchmark::kMillisecond);

const char* const LIT_VERTEX = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 4) in vec2 aTex;
uniform mat4 uWorld, uView, uProjection;
uniform vec3 uLightDirection;
out vec4 vDiffuse;
out vec2 vTex;
void main()
{
    vec4 view = uView * (uWorld * vec4(aPosition, 1.0));
    gl_Position = uProjection * view;
    vec3 n = normalize((uView * uWorld * vec4(aNormal, 0.0)).xyz);
    vDiffuse = vec4(clamp(vec3(0.2) + max(dot(n, -uLightDirection), 0.0) * vec3(0.8), 0.0, 1.0), 1.0);
    vTex = aTex;
}
)";
const char* const LIT_FRAGMENT = R"(#version 330 core
in vec4 vDiffuse;
in vec2 vTex;
uniform sampler2D uTexture;
out vec4 color;
void main() { color = texture(uTexture, vTex) * vDiffuse; }
)";

// The same sphere, transforms and texture size drawn with raw GL: buffers filled once, one
// program, a clear, the draw and the buffer swap per frame. The triangles are the mesh's own, in
// its order: a sphere tessellated ring by ring here cost llvmpipe about three times as much per
// frame as the same sphere's faces in the order the engine keeps them.
void BM_LitMeshRawGL(benchmark::State& state)
{
    Device device;
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    // The transforms the hardware path draws the sphere with.
    device.Build(true);
    device.Frame(false);
    platform::IDirect3DDevice9* d3d = device.rasterizer->GetDevice().GetDevice();
    platform::D3DMATRIX world, view, projection;
    d3d->GetTransform(platform::D3DTS_WORLD, world);
    d3d->GetTransform(platform::D3DTS_VIEW, view);
    d3d->GetTransform(platform::D3DTS_PROJECTION, projection);

    // The sphere's own faces, in the order the engine keeps them, one vertex per distinct
    // (position, normal, texture coordinate) corner: the triangles the hardware path draws.
    const CGeometryBuffer& geometry = *device.mesh->GetGeometryBuffer();
    std::vector<uint32_t> channels;
    geometry.GetChannelIds(channels);
    const uint32_t channel = channels.empty() ? 0 : channels.front();
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    std::map<std::tuple<uint32_t, uint32_t, int32_t>, uint16_t> corners;
    for (uint32_t face = 0; face < geometry.GetFaceCount(); ++face)
        for (uint32_t corner = 0; corner < 3; ++corner)
        {
            const uint32_t vertex = geometry.GetFaceVertex(face, corner);
            const uint32_t normal = geometry.GetFaceCornerNormal(face, corner);
            const int32_t uv = geometry.GetFaceCornerUV(face, corner, channel);
            auto [at, added] = corners.try_emplace({vertex, normal, uv}, uint16_t(vertices.size() / 8));
            if (added)
            {
                C3DVector p, n;
                C2DVector t(0, 0);
                geometry.GetVertexPosition(vertex, p);
                geometry.GetNormal(normal, n);
                if (uv >= 0)
                    geometry.GetUV(uint32_t(uv), t, channel);
                vertices.insert(vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z, t.x, t.y});
            }
            indices.push_back(at->second);
        }

    GLuint program = LinkRawGLProgram(LIT_VERTEX, LIT_FRAGMENT);
    GLuint vertexArray = 0, buffers[2] = {}, texture = 0;
    glGenVertexArrays(1, &vertexArray);
    glGenBuffers(2, buffers);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(12));
    glEnableVertexAttribArray(4);
    glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
    std::vector<uint32_t> checker(16 * 16);
    for (uint32_t i = 0; i < checker.size(); ++i)
        checker[i] = ((i % 16) / 2 + (i / 16) / 2) % 2 ? 0xFFFFFFFFu : 0xFFC8C8C8u;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    // The texture's own filtering, not that of a sampler object the device left on the unit.
    for (GLuint unit = 0; unit < 8; ++unit)
        glBindSampler(unit, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_BGRA, GL_UNSIGNED_BYTE, checker.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "uWorld"), 1, GL_FALSE, &world.m[0][0]);
    glUniformMatrix4fv(glGetUniformLocation(program, "uView"), 1, GL_FALSE, &view.m[0][0]);
    glUniformMatrix4fv(glGetUniformLocation(program, "uProjection"), 1, GL_FALSE, &projection.m[0][0]);
    glUniform3f(glGetUniformLocation(program, "uLightDirection"), 0.8165f, -0.4082f, -0.4082f);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, SIZE, SIZE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    auto frame = [&]
    {
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_SHORT, nullptr);
        SDL_GL_SwapWindow(window);
    };
    for (int warm = 0; warm < 3; ++warm)
        frame();
    for (auto _ : state)
        for (int i = 0; i < FRAMES; ++i)
            frame();
    glBindVertexArray(0);
    glUseProgram(0);
    glDeleteTextures(1, &texture);
    glDeleteBuffers(2, buffers);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    state.SetItemsProcessed(int64_t(state.iterations()) * FRAMES * int64_t(indices.size() / 3));
}
BENCHMARK(BM_LitMeshRawGL)->Unit(benchmark::kMillisecond);

void BM_LitMeshSoftwarePath(benchmark::State& state)
{
    Device device;
    if (!device.started)
    {
        state.SkipWithError("no GL device");
        return;
    }
    device.Build(false);
    for (auto _ : state)
        device.Frame(true);
    state.SetItemsProcessed(int64_t(state.iterations()) * device.mesh->GetGeometryBuffer()->GetFaceCount());
}
BENCHMARK(BM_LitMeshSoftwarePath)->Unit(benchmark::kMillisecond);

// The LOD and shader choice alone, without a device: 10,000 placed boxes at growing distances.
void BM_SelectMeshLOD(benchmark::State& state)
{
    auto mesh = BuildShadedMesh("Box", BuildBoxGeometry(CBox(C3DVector(-1, -1, -1), C3DVector(1, 1, 1))), 0);
    FinishShadedMesh(*mesh, nullptr);
    std::vector<std::unique_ptr<CMeshInstance>> instances;
    for (int i = 0; i < 10000; ++i)
    {
        auto instance = std::make_unique<CMeshInstance>();
        CXForm xform(C3DVector(5.0f + float(i % 100), float(i / 100) - 50.0f, 0.0f));
        instance->Init(mesh.get(), &xform, nullptr);
        instance->SetCullPixelSize(2.0f, false);
        instances.push_back(std::move(instance));
    }
    CSceneDrawContext context;
    CCamera camera;
    context.SetCamera(camera, nullptr);
    for (auto _ : state)
        for (auto& instance : instances)
            benchmark::DoNotOptimize(context.SelectMeshLOD(instance.get()));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(instances.size()));
}
BENCHMARK(BM_SelectMeshLOD)->Unit(benchmark::kMillisecond);

} // namespace
