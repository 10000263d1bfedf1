// The idle main menu's cost per frame (process CPU time, llvmpipe's threads included) on a 1024 x 768
// window: the game's own frame through the screen driver, against raw SDL and GL drawing ten
// textured boxes straight into the window, the same drawn into an off-screen target that a gamma
// pass then copies to the window (as the device's back buffer is presented), and the menu's own ten
// boxes (two of them the whole screen) with the same gamma pass, once with the plain boxes' sampling
// and once sampled as the menu samples them (4 x 4 textures magnified with anisotropy 4, modulated
// twice and fogged). Each frame
// ends in glFinish: the offscreen driver's swap does not wait for llvmpipe as a window system's does.
#include "support/ScreenDriver.h"

#include "game/KWBWorld.h"
#include "platform/d3d9/D3D9GL.h"
#include "screens/MainScreen.h"
#include "startup/StartUp.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace
{

constexpr int32_t WIDTH = 1024;
constexpr int32_t HEIGHT = 768;
constexpr int BOXES = 10;

// Ended by main after the benchmarks, before the platform's statics go at exit.
test::ScreenDriver* g_driver = nullptr;
bool g_menuShown = false;

// Starts the game once and puts up the main menu without its intro; false when that failed.
bool StartMenu()
{
    if (g_driver)
        return g_menuShown;
    // build/<config>/bench/bench_MenuFrameBench -> build/<config>/src/main
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::string folder = (exe.parent_path().parent_path() / "src" / "main").string();
    g_driver = new test::ScreenDriver();
    if (!g_driver->StartGame(folder, RegisterGame, WIDTH, HEIGHT))
    {
        delete g_driver;
        g_driver = nullptr;
        return false;
    }
    auto* world = dynamic_cast<CKWBWorld*>(GetKWBWorld());
    if (!world)
        return false;
    world->EndGame(new CMainScreen(false));
    // The frames are presented but not read back, as in the game.
    g_driver->Step(10, 40);
    platform::SetWindowCapture(false);
    g_menuShown = true;
    return true;
}

void BM_MainMenuFrame(benchmark::State& state)
{
    if (!StartMenu())
    {
        state.SkipWithError("the game did not start");
        return;
    }
    for (auto _ : state)
    {
        g_driver->Step(1, 40);
        glFinish();
    }
}
BENCHMARK(BM_MainMenuFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

const char* const BOX_VERTEX = R"(#version 330 core
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aTexCoord;
out vec2 vTexCoord;
uniform vec2 uScreen;
void main()
{
    gl_Position = vec4(aPosition.x / uScreen.x * 2.0 - 1.0, 1.0 - aPosition.y / uScreen.y * 2.0, 0.5, 1.0);
    vTexCoord = aTexCoord;
}
)";
const char* const BOX_FRAGMENT = R"(#version 330 core
in vec2 vTexCoord;
out vec4 color;
uniform sampler2D uTexture;
void main()
{
    color = texture(uTexture, vTexCoord);
}
)";

// The menu's fragment work: stage 0 modulating twice, then the fog blend.
const char* const MENU_FRAGMENT = R"(#version 330 core
in vec2 vTexCoord;
out vec4 color;
uniform sampler2D uTexture;
uniform vec4 uDiffuse;
uniform vec4 uFogColor;
uniform float uFog;
void main()
{
    vec4 tex = texture(uTexture, vTexCoord);
    vec4 current = clamp(vec4(2.0 * uDiffuse.rgb * tex.rgb, uDiffuse.a * tex.a), 0.0, 1.0);
    current.rgb = mix(uFogColor.rgb, current.rgb, clamp(uFog, 0.0, 1.0));
    color = current;
}
)";

const char* const GAMMA_VERTEX = R"(#version 330 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
const char* const GAMMA_FRAGMENT = R"(#version 330 core
uniform sampler2D uPicture;
uniform sampler2D uRamp;
out vec4 color;
void main()
{
    ivec2 size = textureSize(uPicture, 0);
    ivec2 texel = ivec2(gl_FragCoord.x, float(size.y) - gl_FragCoord.y);
    vec3 c = texelFetch(uPicture, clamp(texel, ivec2(0), size - 1), 0).rgb;
    ivec3 i = ivec3(c * 255.0 + 0.5);
    color = vec4(texelFetch(uRamp, ivec2(i.r, 0), 0).r, texelFetch(uRamp, ivec2(i.g, 0), 0).g,
                 texelFetch(uRamp, ivec2(i.b, 0), 0).b, 1.0);
}
)";

GLuint Link(const char* vertex, const char* fragment)
{
    GLuint program = glCreateProgram();
    const GLenum types[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    const char* sources[] = {vertex, fragment};
    for (int i = 0; i < 2; ++i)
    {
        GLuint shader = glCreateShader(types[i]);
        glShaderSource(shader, 1, &sources[i], nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

struct Box
{
    float x0, y0, x1, y1;
};

// Ten buttons down the screen.
std::vector<Box> PlainBoxes()
{
    std::vector<Box> boxes;
    for (int b = 0; b < BOXES; ++b)
        boxes.push_back({312.0f, 100.0f + float(b) * 60.0f, 712.0f, 148.0f + float(b) * 60.0f});
    return boxes;
}

// The main menu of the sample data: background and frame over the whole screen, six buttons, the
// picture panel and the square on it.
std::vector<Box> MenuBoxes()
{
    std::vector<Box> boxes = {{0, 0, 1024, 768}, {0, 0, 1024, 768}};
    for (int b = 0; b < 6; ++b)
        boxes.push_back({358.0f, 230.0f + float(b) * 67.0f, 667.0f, 281.0f + float(b) * 67.0f});
    boxes.push_back({717, 49, 977, 243});
    boxes.push_back({743, 130, 791, 178});
    return boxes;
}

// A window and context of its own, the ten boxes' buffers and texture; with offScreen, a colour
// texture and depth buffer of the window's size and the gamma pass that presents them; with
// menuBoxes, the menu's boxes in place of the ten buttons; with menuSampling, the menu's boxes and
// its textures, filtering and fragment work.
struct RawMenu
{
    RawMenu(bool offScreen, bool menuBoxes, bool menuSampling)
        : offScreen(offScreen), menuSampling(menuSampling)
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        window = SDL_CreateWindow("raw menu", 0, 0, WIDTH, HEIGHT, SDL_WINDOW_OPENGL);
        context = window ? SDL_GL_CreateContext(window) : nullptr;
        if (!context || SDL_GL_MakeCurrent(window, context) != 0)
            return;
        SDL_GL_SetSwapInterval(0);
        boxProgram = Link(BOX_VERTEX, menuSampling ? MENU_FRAGMENT : BOX_FRAGMENT);
        // Each box a textured pair of triangles.
        std::vector<float> vertices;
        std::vector<uint16_t> indices;
        for (const Box& box : menuBoxes || menuSampling ? MenuBoxes() : PlainBoxes())
        {
            const float x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
            const float corners[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x0, y1, 0, 1}, {x1, y1, 1, 1}};
            const auto base = uint16_t(vertices.size() / 4);
            for (const auto& corner : corners)
                vertices.insert(vertices.end(), corner, corner + 4);
            for (uint16_t i : {0, 1, 2, 2, 1, 3})
                indices.push_back(uint16_t(base + i));
        }
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 2), indices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
        const GLsizei side = menuSampling ? 4 : 64;
        std::vector<uint32_t> texels(size_t(side) * size_t(side));
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = menuSampling ? 0xFF806040u : 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        glGenTextures(1, &boxTexture);
        glBindTexture(GL_TEXTURE_2D, boxTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        if (menuSampling)
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
        if (offScreen)
        {
            gammaProgram = Link(GAMMA_VERTEX, GAMMA_FRAGMENT);
            glGenTextures(1, &picture);
            glBindTexture(GL_TEXTURE_2D, picture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, WIDTH, HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glGenRenderbuffers(1, &depth);
            glBindRenderbuffer(GL_RENDERBUFFER, depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, WIDTH, HEIGHT);
            glGenFramebuffers(1, &framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, picture, 0);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
            std::vector<uint16_t> ramp(256 * 4);
            for (int i = 0; i < 256; ++i)
                ramp[size_t(i) * 4] = ramp[size_t(i) * 4 + 1] = ramp[size_t(i) * 4 + 2] = ramp[size_t(i) * 4 + 3] =
                    uint16_t(i * 257);
            glGenTextures(1, &rampTexture);
            glBindTexture(GL_TEXTURE_2D, rampTexture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, 256, 1, 0, GL_RGBA, GL_UNSIGNED_SHORT, ramp.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glGenVertexArrays(1, &emptyArray);
        }
        started = true;
    }
    ~RawMenu()
    {
        if (context)
        {
            SDL_GL_MakeCurrent(window, context);
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteRenderbuffers(1, &depth);
            GLuint textures[] = {boxTexture, picture, rampTexture};
            glDeleteTextures(3, textures);
            glDeleteBuffers(2, buffers);
            GLuint arrays[] = {vertexArray, emptyArray};
            glDeleteVertexArrays(2, arrays);
            glDeleteProgram(boxProgram);
            glDeleteProgram(gammaProgram);
            SDL_GL_DeleteContext(context);
        }
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    RawMenu(const RawMenu&) = delete;
    RawMenu& operator=(const RawMenu&) = delete;

    void Frame()
    {
        SDL_GL_MakeCurrent(window, context);
        glBindFramebuffer(GL_FRAMEBUFFER, offScreen ? framebuffer : 0);
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(boxProgram);
        glUniform2f(glGetUniformLocation(boxProgram, "uScreen"), float(WIDTH), float(HEIGHT));
        glUniform1i(glGetUniformLocation(boxProgram, "uTexture"), 0);
        if (menuSampling)
        {
            glUniform4f(glGetUniformLocation(boxProgram, "uDiffuse"), 0.5f, 0.5f, 0.5f, 1.0f);
            glUniform4f(glGetUniformLocation(boxProgram, "uFogColor"), 0.0f, 0.0f, 0.0f, 1.0f);
            glUniform1f(glGetUniformLocation(boxProgram, "uFog"), 1.0f);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, boxTexture);
        glBindVertexArray(vertexArray);
        // One draw per box, as the menu draws its buttons one by one.
        for (int b = 0; b < BOXES; ++b)
            glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, reinterpret_cast<void*>(uintptr_t(b) * 12));
        if (offScreen)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
            glUseProgram(gammaProgram);
            glUniform1i(glGetUniformLocation(gammaProgram, "uPicture"), 0);
            glUniform1i(glGetUniformLocation(gammaProgram, "uRamp"), 1);
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, rampTexture);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, picture);
            glBindVertexArray(emptyArray);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        SDL_GL_SwapWindow(window);
        glFinish();
    }

    bool offScreen;
    bool menuSampling;
    bool started = false;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    GLuint boxProgram = 0, gammaProgram = 0;
    GLuint vertexArray = 0, emptyArray = 0, buffers[2] = {};
    GLuint boxTexture = 0, picture = 0, rampTexture = 0, depth = 0, framebuffer = 0;
};

void RunRaw(benchmark::State& state, bool offScreen, bool menuBoxes, bool menuSampling)
{
    RawMenu menu(offScreen, menuBoxes, menuSampling);
    if (!menu.started)
    {
        state.SkipWithError("no GL window");
        return;
    }
    for (int warm = 0; warm < 3; ++warm)
        menu.Frame();
    for (auto _ : state)
        menu.Frame();
}

void BM_RawGLTenBoxes(benchmark::State& state)
{
    RunRaw(state, false, false, false);
}
BENCHMARK(BM_RawGLTenBoxes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_RawGLTenBoxesGammaPass(benchmark::State& state)
{
    RunRaw(state, true, false, false);
}
BENCHMARK(BM_RawGLTenBoxesGammaPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_RawGLMenuBoxesPlainGammaPass(benchmark::State& state)
{
    RunRaw(state, true, true, false);
}
BENCHMARK(BM_RawGLMenuBoxesPlainGammaPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_RawGLMenuBoxesGammaPass(benchmark::State& state)
{
    RunRaw(state, true, true, true);
}
BENCHMARK(BM_RawGLMenuBoxesGammaPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    delete g_driver;
    g_driver = nullptr;
    benchmark::Shutdown();
    return 0;
}
