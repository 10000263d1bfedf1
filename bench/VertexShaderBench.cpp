// Vertex programs: one 60-instruction skinning and lighting program assembled and translated to
// GLSL from its text, against fetching the same program from the cache by its bytes.
#include "platform/d3d9/VertexProgram.h"
#include "platform/d3dx/ShaderAssembler.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace platform;

namespace
{

// Two-bone skinning, a normal, two directional lights, fog and texture coordinates: 60 instructions.
std::string SixtyInstructions()
{
    std::string text = "vs.1.1\n"
                       "dcl_position0 v0\ndcl_normal0 v3\ndcl_texcoord0 v2\n"
                       "dcl_blendweight0 v11\ndcl_blendindices0 v12\n"
                       "def c95, 3, 1, 0, 0.5\n"
                       "mul r0, v12.zyxw, c95.x\n"
                       "mov a0.x, r0.x\n"
                       "m4x3 r1.xyz, v0, c[a0.x + 20]\n"
                       "m3x3 r2.xyz, v3, c[a0.x + 20]\n"
                       "mov a0.x, r0.y\n"
                       "m4x3 r3.xyz, v0, c[a0.x + 20]\n"
                       "m3x3 r4.xyz, v3, c[a0.x + 20]\n"
                       "mul r1.xyz, r1, v11.x\n"
                       "mad r1.xyz, r3, v11.y, r1\n"
                       "mul r2.xyz, r2, v11.x\n"
                       "mad r2.xyz, r4, v11.y, r2\n"
                       "mov r1.w, c95.y\n"
                       "dp3 r2.w, r2, r2\n"
                       "rsq r2.w, r2.w\n"
                       "mul r2.xyz, r2, r2.w\n"
                       "m4x4 oPos, r1, c0\n";
    // Lights and fog: plain arithmetic to the count.
    const char* tail[] = {
        "dp3 r5.x, r2, c4",      "max r5.x, r5.x, c95.z",   "mul r6, r5.x, c5",      "dp3 r5.y, r2, c6",
        "max r5.y, r5.y, c95.z", "mad r6, r5.y, c7, r6",    "add r6, r6, c8",        "min r6, r6, c95.y",
        "mov oD0, r6",           "dp4 r7.x, r1, c2",        "add r7.x, r7.x, -c9.x", "mul r7.x, r7.x, c9.y",
        "sge r7.y, r7.x, c95.z", "slt r7.z, r7.x, c95.y",   "mul r7.x, r7.x, r7.y",  "mov oFog.x, r7.x",
        "mov oT0.xy, v2",        "mad oT1.xy, v2, c10, r6", "mov r8, c12",           "dp3 r9.x, r2, r8",
        "mul r9.yzw, r2, r9.x",  "add r9, r9, r9",          "sub r9, r8, r9",        "mov oT2.xyz, r9",
        "rcp r10.x, c13.x",      "mul r10, r10.x, c14",     "lit r11, r6",           "mul r11, r11.y, c15",
        "add r11, r11, c16",     "frc r10.xy, r10",         "expp r9, c17.x",        "logp r9, c17.y",
        "exp r9, c17.z",         "log r9, c17.w",           "dst r9, r9, r10",       "mad r9, r9, c18, r11",
        "mov oD1, r9",           "max r10, r10, c19",       "mov oT3, r10",          "nop",
        "add r8, r8, c12",       "mul r8, r8, c12",         "mov oT3.w, r8.x",       "mov oT2.w, c95.y",
    };
    for (const char* line : tail)
        text += std::string(line) + "\n";
    return text;
}

const std::string& Text()
{
    static const std::string text = SixtyInstructions();
    return text;
}

void BM_AssembleAndTranslateCold(benchmark::State& state)
{
    const std::string& text = Text();
    for (auto _ : state)
    {
        std::vector<uint32_t> words;
        std::string errors;
        if (FAILED(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors)))
        {
            state.SkipWithError(errors.c_str());
            break;
        }
        VertexProgramCache cache;
        auto program = cache.Get(words.data(), words.size() * 4);
        benchmark::DoNotOptimize(program->glsl.data());
    }
}
BENCHMARK(BM_AssembleAndTranslateCold);

void BM_FetchFromProgramCache(benchmark::State& state)
{
    const std::string& text = Text();
    std::vector<uint32_t> words;
    std::string errors;
    if (FAILED(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors)))
    {
        state.SkipWithError(errors.c_str());
        return;
    }
    VertexProgramCache cache;
    cache.Get(words.data(), words.size() * 4);
    for (auto _ : state)
    {
        auto program = cache.Get(words.data(), words.size() * 4);
        benchmark::DoNotOptimize(program.get());
    }
}
BENCHMARK(BM_FetchFromProgramCache);

} // namespace
