// The program encoding read back, damaged programs refused, the GLSL translation and the cache.
#include "platform/d3d9/VertexProgram.h"
#include "platform/d3dx/ShaderAssembler.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace
{

// A failed assembly is reported here but does not stop the caller, which still gets the words; the
// ASSERT on decoding or on the cache result is what ends the test.
std::vector<uint32_t> AssembleText(const std::string& text)
{
    std::vector<uint32_t> words;
    std::string errors;
    EXPECT_EQ(D3DXAssembleShader(text.data(), uint32_t(text.size()), words, errors), D3D_OK) << errors;
    return words;
}

// c95 supplies constants to the program: x = 3 turns a matrix index into a register offset, since
// m4x3 reads three registers, and w = 1 completes the blended position. Index 2 becomes 6, so
// c[a0.x + 10] starts at c16 and reads up to c18.
const std::string SKINNING = "vs.1.1\n"
                             "dcl_position v0\n"
                             "dcl_blendweight v1\n"
                             "dcl_blendindices v2\n"
                             "dcl_color v3\n"
                             "def c95, 3, 0, 0, 1\n"
                             "mul r0, v2.zyxw, c95.x\n"
                             "mov a0.x, r0.x\n"
                             "m4x3 r1.xyz, v0, c[a0.x + 10]\n"
                             "mov a0.x, r0.y\n"
                             "m4x3 r2.xyz, v0, c[a0.x + 10]\n"
                             "mul r1.xyz, r1, v1.x\n"
                             "mad r1.xyz, r2, v1.y, r1\n"
                             "mov r1.w, c95.w\n"
                             "m4x4 oPos, r1, c0\n"
                             "rcp r3.x, c4.x\n"
                             "rsq r3.y, c4.y\n"
                             "mov oD0, v3\n"
                             "mov oT0.xy, r1\n"
                             "mov oFog.x, c5.x\n";

TEST(VertexProgram, EncodingRoundTripsAndDamagedBytesAreRefused)
{
    std::vector<uint32_t> words = AssembleText(SKINNING);
    VertexProgram program;
    ASSERT_TRUE(DecodeVertexProgram(words.data(), words.size() * 4, program));
    EXPECT_EQ(EncodeVertexProgram(program), words);
    // The dcl and def lines are not counted, and m4x3 and m4x4 count as one instruction each.
    EXPECT_EQ(program.instructions.size(), 14u);

    // Every shorter length, and every length that is not whole words.
    for (size_t bytes = 0; bytes < words.size() * 4; ++bytes)
        EXPECT_FALSE(DecodeVertexProgram(words.data(), bytes, program)) << bytes;
    // Words after the end are refused too, so the given length must match the program exactly.
    std::vector<uint32_t> longer = words;
    longer.push_back(0);
    EXPECT_FALSE(DecodeVertexProgram(longer.data(), longer.size() * 4, program));
    EXPECT_FALSE(DecodeVertexProgram(nullptr, 64, program));
    // One word more than the limit; the cache must refuse it as the decoder does, giving an empty
    // result.
    std::vector<uint32_t> huge(VS_MAX_PROGRAM_BYTES / 4 + 1, 0);
    EXPECT_FALSE(DecodeVertexProgram(huge.data(), huge.size() * 4, program));
    VertexProgramCache cache;
    EXPECT_FALSE(cache.Get(huge.data(), huge.size() * 4));

    // Every single-bit flip either is refused or still gives a program that translates.
    size_t accepted = 0;
    for (size_t word = 0; word < words.size(); ++word)
        for (uint32_t bit = 0; bit < 32; ++bit)
        {
            std::vector<uint32_t> damaged = words;
            // Each pass damages a fresh copy, so exactly one bit differs from the good program.
            damaged[word] ^= 1u << bit;
            if (DecodeVertexProgram(damaged.data(), damaged.size() * 4, program))
            {
                ++accepted;
                EXPECT_FALSE(TranslateVertexProgram(program).empty());
            }
        }
    // Fails if the decoder accepts every flip, which would mean it checks nothing.
    EXPECT_LT(accepted, words.size() * 32);

    // Random words never pass as a program's register numbers out of range.
    uint32_t seed = 12345;
    // The fixed seed and the wrapping unsigned arithmetic give the same words in every run, so a
    // failure can be repeated.
    for (int round = 0; round < 2000; ++round)
    {
        std::vector<uint32_t> noise = words;
        for (int i = 0; i < 4; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            // The index runs from 3 to size - 2, so the first three words and the last keep their
            // values. This leaves the start and end of the program intact and puts the noise
            // between them. Two of the four draws may hit the same word.
            noise[3 + seed % (noise.size() - 4)] = seed;
        }
        if (DecodeVertexProgram(noise.data(), noise.size() * 4, program))
            for (const VsInstruction& instruction : program.instructions)
            {
                // A decoded op must be below Count, which bounds the valid values.
                EXPECT_LT(uint32_t(instruction.op), uint32_t(VsOp::Count));
                if (instruction.dest.reg == VsReg::Temp)
                {
                    EXPECT_LT(instruction.dest.index, VS_TEMP_COUNT);
                }
            }
    }
}

TEST(VertexProgram, TranslationBindsInputsByRegisterAndGivesDirect3DEdgeValues)
{
    std::vector<uint32_t> words = AssembleText(SKINNING);
    VertexProgram program;
    ASSERT_TRUE(DecodeVertexProgram(words.data(), words.size() * 4, program));
    std::string glsl = TranslateVertexProgram(program);
    // These are exact pieces of the generated text, so even a change of spacing in the translator
    // fails here. Input locations equal the register numbers: v2 is at location 2. A matrix
    // instruction becomes one dot product per register, and m4x3 fills the missing fourth
    // component with 0.0.
    for (const char* expected : {
             "layout(location = 0) in vec4 v0;",
             "layout(location = 2) in vec4 v2;",
             "layout(location = 3) in vec4 v3;",
             "uniform vec4 c[96];",
             // a0 takes the nearest integer of the swizzled x.
             "a0 = int(floor(clamp(r0.xxxx.x, -1000000.0, 1000000.0) + 0.5));",
             "a0 = int(floor(clamp(r0.yyyy.x",
             // Relative reads go through the bounds check.
             "r1.xyz = (vec4(dot(v0, cRel(a0 + 10)), dot(v0, cRel(a0 + 11)), dot(v0, cRel(a0 + 12)), "
             "0.0)).xyz;",
             "oPos.xyzw = (vec4(dot(r1, c[0]), dot(r1, c[1]), dot(r1, c[2]), dot(r1, c[3])))",
             "r3.x = (vec4(d3dRcp(c[4].xxxx.w))).x;",
             "r3.y = (vec4(d3dRsq(c[4].yyyy.w))).y;",
             "if (bits == 0u) return d3dInfinity();",
             "vDiffuse = clamp(oD0, 0.0, 1.0);",
             "vFog = clamp(oFog.x, 0.0, 1.0);",
             "gl_Position.x += oPos.w / uViewport.z;",
         })
        EXPECT_NE(glsl.find(expected), std::string::npos) << expected << "\n" << glsl;
    // Undeclared inputs are locals, not attributes.
    EXPECT_EQ(glsl.find("in vec4 v4;"), std::string::npos);
    // The program never declares v4, so it must still exist with the default 0, 0, 0, 1.
    EXPECT_NE(glsl.find("vec4 v4 = vec4(0.0, 0.0, 0.0, 1.0);"), std::string::npos);
}

TEST(VertexProgram, CacheTranslatesEachProgramOnce)
{
    VertexProgramCache cache;
    std::vector<uint32_t> words = AssembleText(SKINNING);
    auto first = cache.Get(words.data(), words.size() * 4);
    ASSERT_TRUE(first);
    // The result compares equal to the first one, so the second lookup hands back the stored
    // program instead of a new translation.
    EXPECT_EQ(cache.Get(words.data(), words.size() * 4), first);
    EXPECT_EQ(cache.GetSize(), 1u);
    // The key holds the usage shifted left by 8 and the value is the input register:
    // dcl_blendindices v2 gives 2.
    EXPECT_EQ(first->inputs.at(uint32_t(D3DDECLUSAGE_BLENDINDICES) << 8), 2);
    EXPECT_EQ(first->inputs.at(uint32_t(D3DDECLUSAGE_COLOR) << 8), 3);

    std::vector<uint32_t> other = AssembleText("vs.1.1\ndcl_position v0\nmov oPos, v0\n");
    auto second = cache.Get(other.data(), other.size() * 4);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(cache.GetSize(), 2u);

    std::vector<uint32_t> damaged = other;
    // Clearing the first word removes the version token. A refused program must add no entry, so
    // the size below stays 2.
    damaged[0] = 0;
    EXPECT_FALSE(cache.Get(damaged.data(), damaged.size() * 4));
    EXPECT_FALSE(cache.Get(nullptr, 0));
    EXPECT_EQ(cache.GetSize(), 2u);
    cache.Clear();
    EXPECT_EQ(cache.GetSize(), 0u);
    EXPECT_TRUE(first->glsl.size() > 0); // holders keep their program
}

} // namespace
