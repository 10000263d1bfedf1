// Translated vertex programs run on the GL back end's context (Mesa llvmpipe): each program is
// compiled alone and its outputs are captured by transform feedback, so the numbers Direct3D
// defines (reciprocals of 0 and infinity, a0 rounding, relative reads out of range, lit, expp,
// clamped colours and fog) are checked exactly.
#include "support/GLFixture.h"

#include "support/VertexProgramRun.h"

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <limits>

using namespace platform;

namespace
{

using Vec4 = test::Vec4;
using Outputs = test::VertexOutputs;

struct Input
{
    GLuint reg;
    Vec4 value;
};

class GLVertexProgramTest : public GLTest
{
protected:
    // Assembles, translates and runs the program on one vertex; false when any step fails.
    bool Run(const std::string& text, const std::vector<std::pair<uint32_t, Vec4>>& constants,
             const std::vector<Input>& inputs, Outputs& out)
    {
        std::vector<Vec4> registers(96, Vec4{0, 0, 0, 0});
        for (const auto& [reg, value] : constants)
            registers[reg] = value;
        std::vector<std::pair<uint32_t, Vec4>> attributes;
        for (const Input& input : inputs)
            attributes.emplace_back(input.reg, input.value);
        return test::RunVertexProgram(text, registers, attributes, 64.0f, 32.0f, out);
    }

    bool Start()
    {
        if (!MakeWindow(64, 32))
            return false;
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        if (!m_rasterizer->Init(Window(), Video(false, 64, 32), false, true))
            return false;
        m_rasterizer->Clear(true, true, 0); // the context is current from here on
        return true;
    }

    void TearDown() override
    {
        m_rasterizer.reset();
        GLTest::TearDown();
    }

    std::unique_ptr<CD3DRasterizer> m_rasterizer;
};

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float FLT_MAXIMUM = std::numeric_limits<float>::max();

void ExpectVec(const Vec4& actual, const Vec4& expected, const char* what, float tolerance = 1e-5f)
{
    for (int i = 0; i < 4; ++i)
    {
        if (std::isinf(expected[i]))
            EXPECT_EQ(actual[i], expected[i]) << what << " component " << i;
        else
            EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::fabs(expected[i])))
                << what << " component " << i;
    }
}

const std::string HEAD = "vs.1.1\ndcl_position v0\nmov oPos, v0\n";

TEST_F(GLVertexProgramTest, ProgramsComputeAsDirect3DDefinesThem)
{
    ASSERT_TRUE(Start());
    Outputs out;

    // Reciprocals of 0 (either sign), of infinity and of exact values; rsq takes the absolute value.
    ASSERT_TRUE(Run(HEAD + "rcp oT0.x, c4.x\nrcp oT0.y, c4.y\nrcp oT0.z, c4.z\nrcp oT0.w, c4.w\n"
                           "rsq oT1.x, c5.x\nrsq oT1.y, c5.y\nrsq oT1.z, c5.z\nrsq oT1.w, c5.w\n",
                    {{4, {0.0f, -0.0f, INF, 4.0f}}, {5, {0.0f, -4.0f, INF, 1.0f}}}, {}, out));
    ExpectVec(out.tex0, {INF, INF, 0.0f, 0.25f}, "rcp");
    ExpectVec(out.tex1, {INF, 0.5f, 0.0f, 1.0f}, "rsq");

    // An infinite reciprocal stays usable: min clamps it, slt compares it above the largest float.
    ASSERT_TRUE(Run(HEAD + "rcp r0.x, c4.x\nmin oT0, r0.x, c5\nslt oT1, c6, r0.x\n",
                    {{4, {0, 0, 0, 0}}, {5, {1, 2, 3, 4}}, {6, {FLT_MAXIMUM, 1.0f, -FLT_MAXIMUM, 0}}}, {},
                    out));
    ExpectVec(out.tex0, {1, 2, 3, 4}, "min with infinity");
    ExpectVec(out.tex1, {1, 1, 1, 1}, "infinity compared");

    // a0 takes the nearest integer; reads outside c0..c95 give zeros.
    const std::vector<std::pair<uint32_t, Vec4>> table = {{6, {1.6f, 2.49f, -0.4f, 87.0f}},
                                                          {7, {-11.0f, 0, 0, 0}},
                                                          {10, {10, 10, 10, 10}},
                                                          {11, {11, 11, 11, 11}},
                                                          {12, {12, 12, 12, 12}},
                                                          {13, {13, 13, 13, 13}},
                                                          {95, {95, 95, 95, 95}}};
    struct Address
    {
        const char* body;
        Vec4 tex0;
    };
    const Address addresses[] = {
        {"mov a0.x, c6.x\nmov oT0, c[a0.x + 10]", {12, 12, 12, 12}},
        {"mov a0.x, c6.y\nmov oT0, c[a0.x + 10]", {12, 12, 12, 12}},
        {"mov a0.x, c6.z\nmov oT0, c[a0.x + 10]", {10, 10, 10, 10}},
        {"mov a0.x, c6.w\nmov oT0, c[a0.x + 8]", {95, 95, 95, 95}},
        {"mov a0.x, c6.w\nmov oT0, c[a0.x + 9]", {0, 0, 0, 0}},
        {"mov a0.x, c7.x\nmov oT0, c[a0.x + 10]", {0, 0, 0, 0}},
        {"mov a0.x, c7.x\nmov oT0, -c[a0.x + 22].wzyx", {-11, -11, -11, -11}},
    };
    for (const Address& row : addresses)
    {
        ASSERT_TRUE(Run(HEAD + row.body + "\n", table, {}, out)) << row.body;
        ExpectVec(out.tex0, row.tex0, row.body);
    }

    // The other instructions, on values with known answers.
    struct Case
    {
        const char* body;
        Vec4 tex0;
    };
    const Case cases[] = {
        {"lit oT0, c4", {1, 0.5f, 0.0625f, 1}},
        {"lit oT0, -c4", {1, 0, 0, 1}},
        {"lit oT0, c5", {1, 0.5f, 0, 1}},
        {"mov r0, c6\ndst oT0, c4, r0", {1, 0.5f, 0, 8}},
        {"expp oT0, c7.x", {4, 0.5f, 5.656854f, 1}},
        {"exp oT0, c7.y", {8, 8, 8, 8}},
        {"log oT0, c7.z", {-3, -3, -3, -3}},
        {"logp oT0, c7.w", {-FLT_MAXIMUM, -FLT_MAXIMUM, -FLT_MAXIMUM, -FLT_MAXIMUM}},
        {"frc oT0.xy, c8", {0.25f, 0.75f, 0, 1}},
        {"mov r0, c9\nsge oT0, c8, r0", {1, 0, 1, 0}},
        {"mov r0, c9\nslt oT0, c8, r0", {0, 1, 0, 1}},
        {"mov r0, c9\nmax oT0, c8, r0", {1.25f, 0, 3, 2}},
        {"dp3 oT0, c8, c8", {10.625f, 10.625f, 10.625f, 10.625f}},
        {"mov r0, c9\ndp4 oT0, c8, r0.wzyx", {0.75f, 0.75f, 0.75f, 0.75f}},
        {"mov r0, c8\nm3x2 oT0.xy, r0, c10", {1.25f, -0.25f, 0, 1}},
        {"mad oT0, c8.yxwz, -c8, c8", {1.5625f, 0.0625f, 6, 2}},
        {"sub oT0, c8, c8.x", {0, -1.5f, 1.75f, -2.25f}},
    };
    const std::vector<std::pair<uint32_t, Vec4>> values = {
        {4, {0.5f, 0.25f, 0, 2}},    {5, {0.5f, -1.0f, 0, 2}}, {6, {0, 2, 0, 8}},  {7, {2.5f, 3, 0.125f, 0}},
        {8, {1.25f, -0.25f, 3, -1}}, {9, {1, 0, 3, 2}},        {10, {1, 0, 0, 0}}, {11, {0, 1, 0, 0}}};
    for (const Case& row : cases)
    {
        ASSERT_TRUE(Run(HEAD + row.body + "\n", values, {}, out)) << row.body;
        ExpectVec(out.tex0, row.tex0, row.body, 1e-4f);
    }

    // Inputs arrive at their registers; colours and fog are clamped, texture coordinates are not;
    // the position moves half a pixel for Direct3D's pixel centres.
    ASSERT_TRUE(Run("vs.1.1\ndcl_position v0\ndcl_texcoord3 v7\n"
                    "mov oPos, v0\nmov oD0, c4\nmov oD1, -c4\nmov oT0, c4\nmov oT1, v7\nmov oFog, c4.x\n",
                    {{4, {2.0f, -1.0f, 0.5f, 1.0f}}}, {{0, {0.5f, -0.5f, 0.25f, 2.0f}}, {7, {7, 8, 9, 10}}},
                    out));
    ExpectVec(out.diffuse, {1, 0, 0.5f, 1}, "diffuse");
    ExpectVec(out.specular, {0, 1, 0, 0}, "specular");
    ExpectVec(out.tex0, {2, -1, 0.5f, 1}, "texture coordinates");
    ExpectVec(out.tex1, {7, 8, 9, 10}, "input v7");
    EXPECT_EQ(out.fog, 1.0f);
    ExpectVec(out.position, {0.5f + 2.0f / 64.0f, -0.5f - 2.0f / 32.0f, 0.25f, 2.0f}, "position");

    // Unwritten outputs keep the fixed-function defaults.
    ASSERT_TRUE(Run(HEAD + "mov oFog, c4.y\n", {{4, {0, 0.25f, 0, 0}}}, {{0, {0, 0, 0, 1}}}, out));
    ExpectVec(out.diffuse, {1, 1, 1, 1}, "default diffuse");
    ExpectVec(out.specular, {0, 0, 0, 0}, "default specular");
    ExpectVec(out.tex0, {0, 0, 0, 1}, "default texture coordinates");
    EXPECT_FLOAT_EQ(out.fog, 0.25f);
}

} // namespace
