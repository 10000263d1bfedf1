// Linked shaders of the fragment library run on the GL back end's context, one vertex at a time
// with their outputs captured by transform feedback: packed inputs are decoded by the vertex-format
// rules, lights and fog come out as the fixed-function formulas give them, skinning blends the
// bones, and waves, facing, reflection and texture coordinates follow their constants.
#include "ShaderFragmentLibrary.h"

#include "support/GLFixture.h"

#include "support/VertexProgramRun.h"
#include "platform/shaderlink/ShaderLinker.h"

#include <epoxy/gl.h>

#include <array>
#include <cmath>
#include <map>

using namespace platform;

namespace
{

using Vec4 = test::Vec4;
using Outputs = test::VertexOutputs;

// Links lists of named fragments into one vertex program, feeds it a single vertex and compares
// the captured outputs with the same formulas worked out in C++. Each test goes through Start,
// Link, Set and Run in that order: Link replaces the program text and zeroes the constant
// registers, so constants have to be set again after every Link, while several Runs may share one
// Link. Pack supplies both the packed inputs and the values they decode to, so the expected
// results carry the same rounding as the shader's inputs.
constexpr float VIEW_WIDTH = 64.0f;
// The two sizes match the 64 by 32 window made in Start; Run needs them to take the pixel-centre
// shift out of the position.
constexpr float VIEW_HEIGHT = 32.0f;

// Leaves w out, so points with w 1 and directions with w 0 can be mixed freely.
float Dot3(const Vec4& a, const Vec4& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
float Dot4(const Vec4& a, const Vec4& b)
{
    return Dot3(a, b) + a[3] * b[3];
}
Vec4 Sub(const Vec4& a, const Vec4& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
}
Vec4 Scale(const Vec4& a, float s)
{
    return {a[0] * s, a[1] * s, a[2] * s, a[3] * s};
}
Vec4 Add(const Vec4& a, const Vec4& b)
{
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
// Divides by the length of x, y and z and sets w to 0, which makes the result a direction even
// when the input was a point. The input must not have zero length.
Vec4 Unit(const Vec4& a)
{
    float length = std::sqrt(Dot3(a, a));
    return {a[0] / length, a[1] / length, a[2] / length, 0.0f};
}
// Right-handed: x cross y gives z. The order of the arguments decides the sign of the side and up
// vectors in the facing test.
Vec4 Cross(const Vec4& a, const Vec4& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
}

// The bytes of 16-bit values as a colour group delivers them after the packer's swap: low and high
// byte of the first value, then of the second, each over 255.
Vec4 Q16Group(uint32_t first, uint32_t second)
{
    // For example 0x8001 becomes 1/255 followed by 128/255.
    return {float(first & 0xFF) / 255.0f, float(first >> 8) / 255.0f, float(second & 0xFF) / 255.0f,
            float(second >> 8) / 255.0f};
}
uint32_t PackQ16(float value, float offset)
{
    return uint32_t((value + offset) * (1.0f / offset) * 32767.5f + 0.5f);
}
// The factor is close to 2 / 65535, the size of one step for an offset of 1. With offset 4, 43007
// comes back as about 1.24995 instead of 1.25; the tests put the same factor into
// c_decompress_object_scale.
float DecodeQ16(uint32_t q, float offset)
{
    return float(q) * (offset * 0.000030518f) - offset;
}
// Maps -1..1 onto 0..255. Zero becomes 128, which decodes to 128 / 127.5 - 1, about 0.004, so a
// zero component of a normal does not come back as exactly zero.
uint32_t PackN8(float n)
{
    return uint32_t((n + 1.0f) * 127.5f + 0.5f);
}

// A packed vertex of the 16-byte and 24-byte formats with its decoded values.
struct PackedVertex
{
    // Named after the input registers they feed: position x and y, position z, texture
    // coordinates, normal.
    Vec4 v0, v1, v2, v3;
    Vec4 position, normal, uv; // as the decoding rules give them back
};

// Encodes the vertex and decodes the same integers again. Tests must compare with position, normal
// and uv from the result, not with the arguments: the rounding of a normal's bytes alone is larger
// than the 1e-4 most checks allow. The w of p and n is ignored; the results get 1 and 0.
PackedVertex Pack(const Vec4& p, const Vec4& n, float u, float v, float offset, float uvOffset)
{
    PackedVertex out;
    uint32_t q[3] = {PackQ16(p[0], offset), PackQ16(p[1], offset), PackQ16(p[2], offset)};
    out.v0 = Q16Group(q[0], q[1]);
    // z has no partner, so the second 16-bit value of this group is zero.
    out.v1 = Q16Group(q[2], 0);
    uint32_t t[2] = {PackQ16(u, uvOffset), PackQ16(v, uvOffset)};
    out.v2 = Q16Group(t[0], t[1]);
    uint32_t b[3] = {PackN8(n[0]), PackN8(n[1]), PackN8(n[2])};
    out.v3 = {float(b[0]) / 255.0f, float(b[1]) / 255.0f, float(b[2]) / 255.0f, 128.0f / 255.0f};
    out.position = {DecodeQ16(q[0], offset), DecodeQ16(q[1], offset), DecodeQ16(q[2], offset), 1.0f};
    out.normal = {float(b[0]) / 127.5f - 1.0f, float(b[1]) / 127.5f - 1.0f, float(b[2]) / 127.5f - 1.0f,
                  0.0f};
    out.uv = {DecodeQ16(t[0], uvOffset), DecodeQ16(t[1], uvOffset), 0.0f, 0.0f};
    return out;
}

// The fixture holds one current program at a time: m_text and m_constants belong together, and
// Link replaces both.
class GLShaderFragmentsTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // Linking needs no graphics device, so the fragments are loaded here and the window is
        // left to Start.
        m_linker = CreateLinker(0, 1);
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            ASSERT_EQ(m_linker->AddFragments(file.text.data(), uint32_t(file.text.size())), 0);
    }
    void TearDown() override
    {
        m_linker->Release();
        // The rasterizer was initialised on the test's window, so it goes before the base class
        // tears down.
        m_rasterizer.reset();
        GLTest::TearDown();
    }

    // Reports failure by its return value, so the caller has to assert on it before linking or
    // running anything.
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

    // Links the list (with registers 0..reserved-1 kept for bones), adjusts the text as the renderer
    // does and keeps it for Run.
    bool Link(const std::vector<std::string>& names, const char* inputs, uint32_t reserved = 0)
    {
        // The ids keep the order of the names, which is the order of the steps in the program. A
        // name may occur more than once: the directional light steps are listed twice to get two
        // lights.
        std::vector<uint32_t> ids;
        for (const std::string& name : names)
        {
            uint32_t id = 0;
            if (m_linker->GetFragmentID(name.c_str(), &id) < 0)
            {
                ADD_FAILURE() << "unknown " << name;
                return false;
            }
            ids.push_back(id);
        }
        // LinkShader is given no count; the zero marks the end of the list.
        ids.push_back(0);
        // The last register is inclusive, so 76 reserves registers 0 to 75. Without the test, a
        // count of 0 would wrap round to the largest unsigned value.
        if (reserved)
            m_linker->ReserveConstantRange(0, reserved - 1);
        uint32_t result = 0;
        IShaderLinkerText* text = nullptr;
        if (m_linker->LinkShader(ids.data(), &result, 0) < 0 || m_linker->GetShaderText(&text) < 0)
        {
            ADD_FAILURE() << "link failed";
            return false;
        }
        // The string takes its own copy of the text, so the linker's object can be released
        // straight after.
        m_text = text->GetText();
        text->Release();
        m_text.insert(8, inputs);
        // Renames the register d0 to od0 where it stands as an operand: " d0.xyz" becomes "
        // od0.xyz". The character after it must be a comma or a dot, so a longer name that merely
        // begins with d0 is left alone.
        for (size_t at = m_text.find(" d0"); at != std::string::npos; at = m_text.find(" d0", at + 3))
            if (at + 3 < m_text.size() && (m_text[at + 3] == ',' || m_text[at + 3] == '.'))
                m_text.insert(at + 1, "o");
        // Zeroing the registers drops the values of an earlier program, whose constants may have
        // sat in other registers. A constant that a test does not set therefore reads as zero.
        m_constants.assign(96, Vec4{0, 0, 0, 0});
        // Set here for every program, so tests need not supply it.
        Set("c_constants", {0, 1, 2, 256});
        return true;
    }

    // A named constant's element, when the linked shader uses it.
    void Set(const char* name, const Vec4& value, uint32_t element = 0)
    {
        // While reg stays at -1 nothing is written and nothing is reported. That lets a test set a
        // constant the program does not use, but a misspelt name goes unnoticed as well.
        uint32_t id = 0;
        int32_t reg = -1;
        // The element picks one entry of an array constant, such as the second directional light's
        // direction at element 1.
        if (m_linker->GetConstantID(name, &id) == 0)
            m_linker->GetConstantRegister(id, element, &reg);
        if (reg >= 0)
            m_constants[size_t(reg)] = value;
    }
    // Makes the same lookup as Set, so a test can check that a constant has no register in the
    // linked program.
    bool Uses(const char* name)
    {
        uint32_t id = 0;
        int32_t reg = -1;
        if (m_linker->GetConstantID(name, &id) == 0)
            m_linker->GetConstantRegister(id, 0, &reg);
        return reg >= 0;
    }
    // Rows of a matrix, for the constants sent one row per register.
    void SetRows(const char* prefix, const std::vector<Vec4>& rows)
    {
        // Each row is a constant of its own: the prefix "c_uvxform_" with two rows sets
        // c_uvxform_0 and c_uvxform_1.
        for (size_t i = 0; i < rows.size(); ++i)
            Set((std::string(prefix) + std::to_string(i)).c_str(), rows[i]);
    }

    // The inputs are keyed by register number: key 3 feeds v3, whichever meaning the declarations
    // give it. Program and constants stay as they are, so a test may change one constant and run
    // again.
    bool Run(const std::map<uint32_t, Vec4>& inputs, Outputs& out)
    {
        if (!test::RunVertexProgram(m_text, m_constants, {inputs.begin(), inputs.end()}, VIEW_WIDTH, VIEW_HEIGHT,
                                    out))
            return false;
        // oPos as the program wrote it (the back end moves it by Direct3D's pixel centre).
        out.position[0] -= out.position[3] / VIEW_WIDTH;
        // Clip space spans -w to w across the view, so half a pixel is w / 64 in x and w / 32 in
        // y. With w = 2 the correction in x is 0.03125. The y axis runs against the pixel rows,
        // hence the opposite sign.
        out.position[1] += out.position[3] / VIEW_HEIGHT;
        return true;
    }

    // Given up through its own Release in TearDown, not deleted.
    IShaderLinker* m_linker = nullptr;
    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    std::string m_text;
    // Indexed by register number. Set finds the index by name; the bone test writes its palette
    // here directly.
    std::vector<Vec4> m_constants;
};

// count leaves out trailing components that a program need not write, such as z and w of texture
// coordinates.
void ExpectVec(const Vec4& actual, const Vec4& expected, const char* what, float tolerance, int count = 4)
{
    for (int i = 0; i < count; ++i)
        EXPECT_NEAR(actual[size_t(i)], expected[size_t(i)], tolerance) << what << " component " << i;
}

// The declarations bind each meaning to the register number used as key for Run. The position
// takes two registers because its three 16-bit values fill more than one group of four bytes.
const char* PACKED16 = "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\n";
// Adds bone weights in v11 and palette indices in v12.
const char* PACKED24S = "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\n"
                        "dcl_blendweight0 v11\r\ndcl_blendindices0 v12\r\n";
// Adds a second set of texture coordinates in v14, used for the lightmap, and weights in v15, used
// for the waves.
const char* PACKED24 = "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\n"
                       "dcl_texcoord1 v14\r\ndcl_blendweight1 v15\r\n";
// v0 holds an unpacked centre here and v5 the packed offset of the corner from it; v15 carries the
// wave weights.
const char* FACING = "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_color0 v14\r\n"
                     "dcl_position1 v5\r\ndcl_blendweight1 v15\r\n";

// The matrix is not symmetric and its rows differ, so swapped rows or a transposed matrix change
// the result. The last row makes w equal 0.1 z + 2, which keeps it away from 1 and shows whether a
// division by w took place.
const std::vector<Vec4> WVP = {
    {0.5f, 0.1f, 0.0f, 0.2f}, {0.0f, 0.7f, 0.2f, -0.1f}, {0.1f, 0.0f, 0.3f, 0.5f}, {0.0f, 0.0f, 0.1f, 2.0f}};

// One row per output component, matching the way SetRows sends matrices.
Vec4 Transform(const std::vector<Vec4>& rows, const Vec4& p)
{
    return {Dot4(rows[0], p), Dot4(rows[1], p), Dot4(rows[2], p), Dot4(rows[3], p)};
}

TEST_F(GLShaderFragmentsTest, PackedVertexLitAndFoggedAsTheFixedFunctionPipeline)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Link({"f_decompress_position",
                      "f_decompress_normal",
                      "f_decompress_texture0",
                      "f_move_fixed_localposition",
                      "f_move_fixed_localnormal",
                      "f_outputobjectpos_clipspace",
                      "f_set_ambient",
                      "f_create_objectspace_eyevector_local_viewer",
                      "f_calculate_linear_range_fog",
                      "f_calculate_objectspace_directionallight_diffuse_intensity",
                      "f_clamp_diffuse_exponentiate_specular",
                      "f_dirlight_accumulate_diffuse",
                      "f_calculate_objectspace_directionallight_diffuse_intensity",
                      "f_clamp_diffuse_exponentiate_specular",
                      "f_dirlight_accumulate_diffuse",
                      "f_calculate_objectspace_pointlight_vector",
                      "f_calculate_objectspace_pointlight_diffuse_intensity",
                      "f_clamp_diffuse_exponentiate_specular",
                      "f_pointlight_accumulate_diffuse",
                      "f_write_default_texture",
                      "f_set_diffuse_alpha_ambient",
                      "f_write_diffuse_result"},
                     PACKED16));
    const float offset = 4.0f, uvOffset = 2.0f;
    // The coordinates lie within the offsets of 4 and 2, as PackQ16 requires.
    PackedVertex vertex =
        Pack({1.25f, -2.5f, 0.75f, 1}, Unit({0.2f, -0.5f, 0.8f, 0}), 0.3f, -1.2f, offset, uvOffset);
    // The inputs arrive as bytes over 255, so the factor of 255 is folded into the scale to turn
    // them back into whole bytes before the step size applies. Position and texture coordinates
    // each have a scale and an offset.
    Set("c_decompress_object_scale",
        {255 * offset * 0.000030518f, offset, 255 * uvOffset * 0.000030518f, uvOffset});
    SetRows("c_worldviewprojection_", WVP);
    const Vec4 ambient{0.1f, 0.15f, 0.05f, 0.6f};
    // Both vectors point towards their light. The first lies close to the vertex normal; the
    // second makes a dot product of about -0.04 with it, so that light must add nothing and the
    // clamp at zero is exercised.
    const Vec4 toLight[2] = {Unit({0.3f, -0.4f, 0.8f, 0}), Unit({-1, 0, 0.2f, 0})};
    const Vec4 lightColour[2] = {{0.5f, 0.25f, 0.125f, 1}, {0.3f, 0.3f, 0.3f, 1}};
    const Vec4 pointPosition{2, -5, 4, 1}, pointColour{0.2f, 0.4f, 0.1f, 1};
    const Vec4 eye{-3, -6, 2, 1};
    Set("c_ambient_light", ambient);
    for (uint32_t i = 0; i < 2; ++i)
    {
        Set("c_dirlight_direction", toLight[i], i);
        Set("c_dirlight_diffuse", lightColour[i], i);
    }
    Set("c_pointlight_position", pointPosition);
    Set("c_pointlight_diffuse", pointColour);
    Set("c_objectspace_eyeposition", eye);
    const float density = 0.2f, end = 20.0f;
    Set("c_fogconst", {density, end, 1.0f / end, 0});

    Outputs out;
    ASSERT_TRUE(Run({{0, vertex.v0}, {1, vertex.v1}, {2, vertex.v2}, {3, vertex.v3}}, out));
    ExpectVec(out.position, Transform(WVP, vertex.position), "clip position", 1e-4f);
    ExpectVec(out.tex0, vertex.uv, "texture coordinates", 1e-4f, 2);
    EXPECT_NEAR(vertex.uv[0], 0.3f, 1e-3f);

    Vec4 expected = ambient;
    const Vec4& n = vertex.normal;
    for (int i = 0; i < 2; ++i)
        expected = Add(expected, Scale(lightColour[i], std::max(0.0f, Dot3(n, toLight[i]))));
    expected =
        Add(expected, Scale(pointColour, std::max(0.0f, Dot3(n, Unit(Sub(pointPosition, vertex.position))))));
    // Alpha comes from the ambient colour alone; the sums above also added the lights' alpha,
    // which has to be undone.
    expected[3] = ambient[3];
    ExpectVec(out.diffuse, expected, "lit colour", 1e-4f);
    // Keeps the comparison from passing on an unlit vertex, where ambient alone would match.
    EXPECT_GT(expected[0], ambient[0] + 0.05f) << "the lights add something";

    // Linear fog as the fixed function has it: start -(d end / (1 - d)), end.
    float distance = std::sqrt(Dot3(Sub(eye, vertex.position), Sub(eye, vertex.position)));
    // With density 0.2 and end 20 the start is -(4 / 0.8) = -5, behind the eye. The vertex is
    // about 5.65 away, so the factor is (20 - 5.65) / 25, about 0.57.
    float start = -(density * end / (1 - density));
    EXPECT_NEAR(out.fog, (end - distance) / (end - start), 1e-4f);

    // Fog off: nothing fogged.
    Set("c_fogconst", {0, 1000000, 0.000001f, 0});
    // Only the fog constant differs from the first run. With density 0 the start is 0, and a
    // distance of under 6 out of 1000000 leaves the factor within the tolerance of 1.
    ASSERT_TRUE(Run({{0, vertex.v0}, {1, vertex.v1}, {2, vertex.v2}, {3, vertex.v3}}, out));
    EXPECT_NEAR(out.fog, 1.0f, 1e-4f);
}

TEST_F(GLShaderFragmentsTest, TwoBonesBlendTheirTransforms)
{
    ASSERT_TRUE(Start());
    // The steps from loading a bone index to accumulating the normal occur once per bone. The 76
    // reserved registers keep the linker's named constants out of the range the palette is written
    // to.
    ASSERT_TRUE(Link({"f_decompress_position",
                      "f_decompress_normal",
                      "f_decompress_texture0",
                      "f_loadbone0_index",
                      "f_getbonepos",
                      "f_accumulatebone0_pos",
                      "f_getbonenormal",
                      "f_accumulatebone0_normal",
                      "f_loadbone1_index",
                      "f_getbonepos",
                      "f_accumulatebone1_pos",
                      "f_getbonenormal",
                      "f_accumulatebone1_normal",
                      "f_normalizeobject_normal",
                      "f_outputobjectpos_clipspace",
                      "f_set_ambient",
                      "f_calculate_objectspace_directionallight_diffuse_intensity",
                      "f_clamp_diffuse_exponentiate_specular",
                      "f_dirlight_accumulate_diffuse",
                      "f_write_default_texture",
                      "f_set_diffuse_alpha_ambient",
                      "f_write_diffuse_result"},
                     PACKED24S, 76));
    // No fog step is in the list, so the linked program should have no register for its constant.
    EXPECT_FALSE(Uses("c_fogconst"));
    const float offset = 2.0f;
    PackedVertex vertex = Pack({0.5f, -0.25f, 1.0f, 1}, Unit({0, 0, 1, 0}), 0.1f, 0.2f, offset, 1.0f);
    Set("c_decompress_object_scale", {255 * offset * 0.000030518f, offset, 255 * 0.000030518f, 1});
    // An identity matrix makes the clip position equal the skinned position, so it can be compared
    // directly.
    SetRows("c_worldviewprojection_", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    Set("c_ambient_light", {0, 0, 0, 1});
    Set("c_dirlight_direction", {0, 0, 1, 0});
    Set("c_dirlight_diffuse", {1, 1, 1, 1});
    // Palette entry 2 moves by (1, 0, 0); entry 5 turns a quarter about x and moves by (0, 2, 0).
    const std::vector<Vec4> moved = {{1, 0, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const std::vector<Vec4> turned = {{1, 0, 0, 0}, {0, 0, -1, 2}, {0, 1, 0, 0}};
    for (uint32_t row = 0; row < 3; ++row)
    {
        // A palette entry takes three registers, one per row, and has no constant name. Entry 2
        // therefore starts at register 6 and entry 5 at register 15.
        m_constants[6 + row] = moved[row];
        m_constants[15 + row] = turned[row];
    }
    // Weights 0.25 and 0.75 (bytes over 255), indices 2 x 3 and 5 x 3.
    Vec4 weights{64.0f / 255, 191.0f / 255, 0, 0};
    // The indices are already multiplied by three, so they name an entry's first register. The
    // weight bytes 64 and 191 add up to 255, so the weights sum to 1.
    Vec4 indices{6.0f / 255, 15.0f / 255, 0, 0};
    Outputs out;
    ASSERT_TRUE(Run(
        {{0, vertex.v0}, {1, vertex.v1}, {2, vertex.v2}, {3, vertex.v3}, {11, weights}, {12, indices}}, out));
    Vec4 p = vertex.position;
    Vec4 a{Dot4(moved[0], p), Dot4(moved[1], p), Dot4(moved[2], p), 1};
    Vec4 b{Dot4(turned[0], p), Dot4(turned[1], p), Dot4(turned[2], p), 1};
    // The first bone takes the vertex to about (1.5, -0.25, 1) and the second to (0.5, 1, -0.25);
    // the blend lies near (0.75, 0.69, 0.06).
    Vec4 blended = Add(Scale(a, weights[0]), Scale(b, weights[1]));
    blended[3] = 1;
    ExpectVec(out.position, blended, "skinned position", 1e-4f);
    // The normal (0, 0, 1): unchanged by the first bone, turned to (0, -1, 0) by the second; the
    // blend renormalised gives the light along z its cosine.
    Vec4 normal = Unit(Add(Scale({0, 0, 1, 0}, weights[0]), Scale({0, -1, 0, 0}, weights[1])));
    // The expected value is about 0.32. It is worked out from the exact normal, not the one
    // rounded to bytes, so the tolerance is wider than for the position.
    EXPECT_NEAR(out.diffuse[0], normal[2], 1e-2f);
}

TEST_F(GLShaderFragmentsTest, ReflectionTextureTransformLightmapAndDistanceAlpha)
{
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Link({"f_decompress_position", "f_decompress_normal", "f_decompress_texture0",
                      "f_move_fixed_localposition", "f_move_fixed_localnormal", "f_outputobjectpos_clipspace",
                      "f_set_ambient", "f_create_objectspace_eyevector_local_viewer",
                      "f_calculate_height_fog", "f_calculate_objectspace_reflection",
                      "f_calculate_cubereflection_vector_t2", "f_write_default_texture_uv_xform",
                      "f_write_default_texture1", "f_set_diffuse_alpha_distance", "f_write_diffuse_result"},
                     PACKED24));
    const float offset = 4.0f;
    PackedVertex vertex = Pack({1, 2, -1, 1}, Unit({0, 0.6f, 0.8f, 0}), 0.25f, 0.5f, offset, 1.0f);
    Set("c_decompress_object_scale", {255 * offset * 0.000030518f, offset, 255 * 0.000030518f, 1});
    SetRows("c_worldviewprojection_", WVP);
    const Vec4 eye{0, -4, 3, 1};
    Set("c_objectspace_eyeposition", eye);
    Set("c_ambient_light", {0.5f, 0.5f, 0.5f, 0.8f});
    // The world turns a quarter about z: object x is world y.
    SetRows("c_cubematrix_", {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}});
    // u' = 2u + 0.1, v' = v - 0.3.
    SetRows("c_uvxform_", {{2, 0, 0.1f, 0}, {0, 1, -0.3f, 0}});
    // Fade from 2 to 12.
    const float a = 2, b = 12;
    // A factor and a slope: the fade is x + y * distance, 1 at distance 2, 0.5 at 7 and 0 at 12.
    // The small addend keeps the division defined when both distances are equal.
    Set("c_alpha_distance", {1 + a / (b - a + 0.0001f), -1 / (b - a + 0.0001f), 0, 0});
    Set("c_screen_const", {0.5f, -0.5f / 1.333f, 0.0038910506f, 1});
    // Height fog: value 1 at z = -2, 0 at z = 2; scale 1/20 and density 0.
    Set("c_heightfogplane", {0, 0, -0.25f, 0.5f});
    Set("c_heightfogconst", {1.0f / 20, 0, 0, 0});
    // Lightmap coordinates (0.25, 0.75) as 16-bit values.
    uint32_t lu = uint32_t(0.25f * 65535 + 0.5f), lv = uint32_t(0.75f * 65535 + 0.5f);
    Outputs out;
    ASSERT_TRUE(
        Run({{0, vertex.v0}, {1, vertex.v1}, {2, vertex.v2}, {3, vertex.v3}, {14, Q16Group(lu, lv)}}, out));

    // The offset of each row stands in its third component, so (0.25, 0.5) becomes about (0.6,
    // 0.2).
    ExpectVec(out.tex0, {2 * vertex.uv[0] + 0.1f, vertex.uv[1] - 0.3f, 0, 0}, "transformed uv", 1e-4f, 2);
    // Lightmap coordinates use the plain range 0 to 1 over 65535, without the offset and scale of
    // the packed texture coordinates.
    ExpectVec(out.tex1, {0.25f, 0.75f, 0, 0}, "lightmap uv", 1e-4f, 2);
    Vec4 toEye = Sub(eye, vertex.position);
    float distance = std::sqrt(Dot3(toEye, toEye));
    Vec4 e = Unit(toEye);
    const Vec4& n = vertex.normal;
    // Mirrors the direction to the eye about the normal. It is used for the second program below,
    // which writes the reflection to a captured output.
    Vec4 reflected = Sub(Scale(n, 2 * Dot3(n, e)), e);
    // Stage 2's coordinates are not captured; the stage-0 and stage-1 outputs and the alpha are.
    float fade = std::clamp(1 + a / (b - a) - distance / (b - a), 0.0f, 1.0f);
    // The vertex is about 7.28 from the eye, which gives a fade of about 0.47; it multiplies the
    // ambient alpha of 0.8.
    EXPECT_NEAR(out.diffuse[3], 0.8f * fade, 1e-3f);
    EXPECT_NEAR(out.diffuse[0], 0.5f, 1e-4f);
    float h = std::clamp(-0.25f * vertex.position[2] + 0.5f, 0.0f, 1.0f);
    // At z = -1 the height value is 0.75, so the factor is 1 - 7.28 / 20 * 0.75, about 0.73.
    EXPECT_NEAR(out.fog, std::max(0.0f, 1 - distance / 20 * h), 1e-4f);
    (void)reflected;

    // The reflection on the first stage after the texture: relink with t1 to capture it.
    ASSERT_TRUE(
        Link({"f_decompress_position", "f_decompress_normal", "f_decompress_texture0",
              "f_move_fixed_localposition", "f_move_fixed_localnormal", "f_outputobjectpos_clipspace",
              "f_set_ambient", "f_create_objectspace_eyevector_local_viewer", "f_calculate_linear_range_fog",
              "f_calculate_objectspace_reflection", "f_calculate_cubereflection_vector_t1",
              "f_write_default_texture", "f_set_diffuse_alpha_ambient", "f_write_diffuse_result"},
             PACKED16));
    // The new Link zeroed the registers, so what this program reads is set again. Ambient and fog
    // stay at zero because their outputs are not compared here.
    Set("c_decompress_object_scale", {255 * offset * 0.000030518f, offset, 255 * 0.000030518f, 1});
    SetRows("c_worldviewprojection_", WVP);
    Set("c_objectspace_eyeposition", eye);
    SetRows("c_cubematrix_", {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}});
    ASSERT_TRUE(Run({{0, vertex.v0}, {1, vertex.v1}, {2, vertex.v2}, {3, vertex.v3}}, out));
    // The quarter turn written out: the first row takes -y and the second takes x.
    ExpectVec(out.tex1, {-reflected[1], reflected[0], reflected[2], 0}, "world reflection", 1e-4f, 3);
}

TEST_F(GLShaderFragmentsTest, WavesAndCameraFacingMoveTheVertex)
{
    ASSERT_TRUE(Start());
    // Waves on the 24-byte format (float position kinds carry the weight in v15 as well).
    ASSERT_TRUE(
        Link({"f_decompress_position", "f_decompress_normal", "f_decompress_texture0",
              "f_move_fixed_localposition", "f_wavewarp", "f_outputobjectpos_clipspace", "f_set_ambient",
              "f_write_default_texture", "f_set_diffuse_alpha_ambient", "f_write_diffuse_result"},
             PACKED24));
    const float offset = 8.0f;
    PackedVertex vertex = Pack({1.5f, 0.5f, 0, 1}, Unit({0, 0, 1, 0}), 0, 0, offset, 1.0f);
    Set("c_decompress_object_scale", {255 * offset * 0.000030518f, offset, 255 * 0.000030518f, 1});
    SetRows("c_worldviewprojection_", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    // The first three components of a ref vector say how fast the wave runs along each axis, and
    // its w is the phase, counted in turns. An amt vector holds the motion along each axis.
    const Vec4 ref1{0.3f, 0, 0, 0.15f}, amt1{0, 0, 0.5f, 0}, ref2{0, 0.5f, 0, 2.6f}, amt2{0.1f, 0, 0.2f, 0};
    Set("c_wavewarp_ref1", ref1);
    Set("c_wavewarp_amt1", amt1);
    Set("c_wavewarp_ref2", ref2);
    Set("c_wavewarp_amt2", amt2);
    // The colour word's red, green and blue weigh the motion along x, y and z; its alpha (the edge
    // distance) does not move the vertex.
    const Vec4 weights{0.4f, 0.9f, 0.6f, 0.0f};
    Outputs out;
    ASSERT_TRUE(Run({{0, vertex.v0}, {1, vertex.v1}, {2, vertex.v2}, {3, vertex.v3}, {15, weights}}, out));
    const float pi2 = 6.2831853f;
    // At (1.5, 0.5, 0) the waves stand at 0.6 and 2.85 turns; whole turns drop out, so the second
    // equals 0.85. The sines are about -0.59 and -0.81, which moves z by about -0.46 before the
    // weight of 0.6.
    const Vec4 sway = Add(Scale(amt1, std::sin(pi2 * Dot4(vertex.position, ref1))),
                          Scale(amt2, std::sin(pi2 * Dot4(vertex.position, ref2))));
    Vec4 expected = vertex.position;
    for (size_t axis = 0; axis < 3; ++axis)
        expected[axis] += sway[axis] * weights[axis];
    ExpectVec(out.position, expected, "waved position", 0.01f);
    EXPECT_GT(std::fabs(out.position[2]), 0.1f) << "the waves move it";

    // A camera-facing corner: offset (0.5, -0.25, 0) from a centre, the eye straight down -y.
    ASSERT_TRUE(Link({"f_move_uncompressed_position", "f_decompress_normal", "f_decompress_texture0",
                      "f_move_fixed_localposition", "f_move_fixed_localnormal", "f_uncompress_facing_offset",
                      "f_auto_face_free", "f_outputobjectpos_clipspace", "f_set_ambient",
                      "f_write_default_texture", "f_set_diffuse_alpha_ambient", "f_write_diffuse_result"},
                     FACING));
    SetRows("c_worldviewprojection_", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    Set("c_decompress_object_scale", {255 * 0.000030518f, 1, 255 * 0.000030518f, 1});
    Set("c_objectspace_eyeposition", {2, -10, 1, 1});
    Set("c_facing_up_vector", {0, 0, 1, 0});
    const float facingScale = 0.5f, k = 1 / facingScale;
    // Scale and bias that undo the byte coding, here 4 and 2. The offset 0.5 is stored as byte 160
    // and read back as 160 / 255 * 4 - 2, about 0.51.
    Set("c_offset_const", {2 * k, k, 0, 0});
    // The clamp keeps the result in a byte: an offset of 2 would give 256 and is held at 255.
    auto facingByte = [&](float o) { return std::clamp(o * facingScale * 128 + 128, 0.0f, 255.0f); };
    Vec4 v5{float(uint32_t(facingByte(0.5f))) / 255, float(uint32_t(facingByte(-0.25f))) / 255,
            float(uint32_t(facingByte(0))) / 255, 128.0f / 255};
    ASSERT_TRUE(Run({{0, {2, 0, 1, 1}}, {2, {0, 0, 0, 0}}, {3, {0.5f, 0.5f, 1, 0.5f}}, {5, v5}}, out));
    // Looking along +y with z up: side = up x eye = (-1, 0, 0), up' = eye x side = (0, 0, 1) ... the
    // corner lands 0.5 along side and -0.25 along up'.
    Vec4 eyeDirection = Unit(Sub({2, -10, 1, 1}, {2, 0, 1, 1}));
    // eyeDirection runs from the centre to the eye and is (0, -1, 0) here, so side comes to (1, 0,
    // 0) and up to (0, 0, 1). The corner is expected at (2.5, 0, 0.75).
    Vec4 side = Unit(Cross({0, 0, 1, 0}, eyeDirection));
    Vec4 up = Cross(eyeDirection, side);
    Vec4 corner = Add(Add({2, 0, 1, 1}, Scale(side, 0.5f)), Scale(up, -0.25f));
    // The tolerance covers the rounding of the offset to bytes, about 0.01 on each axis.
    ExpectVec(out.position, corner, "facing corner", 0.02f, 3);
}

} // namespace

namespace
{

TEST_F(GLShaderFragmentsTest, RefractionCelShadingAndNormalOffsets)
{
    ASSERT_TRUE(Start());
    // The normal offset stands before the clip position and the eye vector, because both are
    // expected to start from the moved vertex.
    const std::vector<std::string> refraction = {"f_decompress_position",
                                                 "f_decompress_normal",
                                                 "f_decompress_texture0",
                                                 "f_move_fixed_localposition",
                                                 "f_move_fixed_localnormal",
                                                 "f_normaloffsets",
                                                 "f_outputobjectpos_clipspace",
                                                 "f_set_ambient",
                                                 "f_create_objectspace_eyevector_local_viewer",
                                                 "f_calculate_linear_range_fog",
                                                 "f_calculate_objectspace_directionallight_diffuse_intensity",
                                                 "f_clamp_diffuse_exponentiate_specular",
                                                 "f_dirlight_accumulate_diffuse",
                                                 "f_refraction",
                                                 "f_write_default_texture",
                                                 "f_set_diffuse_alpha_ambient",
                                                 "f_output_cellshade_greyscale"};
    ASSERT_TRUE(Link(refraction, PACKED24));
    const float offset = 4.0f;
    PackedVertex vertex = Pack({0.5f, 1, -0.5f, 1}, Unit({0.3f, -0.2f, 0.9f, 0}), 0, 0, offset, 1.0f);
    Set("c_decompress_object_scale", {255 * offset * 0.000030518f, offset, 255 * 0.000030518f, 1});
    SetRows("c_worldviewprojection_", WVP);
    const Vec4 eye{1, -6, 2, 1};
    Set("c_objectspace_eyeposition", eye);
    Set("c_normaloffset", {0.1f, 0, 0, 0});
    Set("c_ambient_light", {0.2f, 0.1f, 0.05f, 0.7f});
    Set("c_dirlight_direction", Unit({0, 0, 1, 0}));
    Set("c_dirlight_diffuse", {0.3f, 0.6f, 0.2f, 1});
    const float edge = 0.4f, eyeBend = 0.05f;
    Set("c_refraction_const", {0.75f, edge, eyeBend, 1});
    Outputs out;
    ASSERT_TRUE(Run({{0, vertex.v0}, {1, vertex.v1}, {2, vertex.v2}, {3, vertex.v3}}, out));

    const Vec4& n = vertex.normal;
    Vec4 moved = Add(vertex.position, Scale(n, 0.1f));
    moved[3] = 1;
    Vec4 clip = Transform(WVP, moved);
    ExpectVec(out.position, clip, "pushed along the normal", 1e-4f);

    Vec4 e = Unit(Sub(eye, moved));
    // The bend is 0.05 where the surface faces the eye and grows to 0.45 where the normal is at
    // right angles to the view.
    float bend = eyeBend + edge * (1 - Dot3(n, e));
    // The normal is taken into clip space by the first three components of the matrix row and
    // scaled by the bend; only then does the division by w follow.
    float x = (clip[0] + Dot3(n, WVP[0]) * bend) / clip[3];
    float y = (clip[1] + Dot3(n, WVP[1]) * bend) / clip[3];
    // Maps -1..1 to 0..1 with v running downwards, then scales v by 0.75. The middle of the view
    // lands at (0.5, 0.375).
    ExpectVec(out.tex0, {0.5f + 0.5f * x, (0.5f - 0.5f * y) * 0.75f, 0, 0}, "refraction coordinates", 1e-4f,
              2);

    Vec4 lit = Add({0.2f, 0.1f, 0.05f, 0.7f}, Scale({0.3f, 0.6f, 0.2f, 1}, std::max(0.0f, n[2])));
    // Grey is the largest of the three channels, not a weighted brightness. Here green wins with
    // about 0.66, while alpha stays the ambient 0.7.
    float grey = std::max({lit[0], lit[1], lit[2]});
    ExpectVec(out.diffuse, {grey, grey, grey, 0.7f}, "greyscale", 1e-4f);
    ExpectVec(out.tex1, {grey, grey, 0, 0}, "ramp coordinates", 1e-4f, 2);
}

} // namespace

namespace
{

// A colour word as the device hands a D3DCOLOR input to a program: red, green, blue, alpha over 255.
Vec4 ColorInput(uint32_t word)
{
    // Red comes from the third byte and blue from the lowest: 0x00FFFF00 gives (1, 1, 0, 0).
    return {float((word >> 16) & 0xFF) / 255.0f, float((word >> 8) & 0xFF) / 255.0f, float(word & 0xFF) / 255.0f,
            float(word >> 24) / 255.0f};
}

} // namespace

// Grass quads carry their wind weight as 0x00wwww00 (red and green w, alpha 0): the blade tips sway
// across the ground, never up or down, their roots stay put, and the sway follows the wind's phase.
TEST_F(GLShaderFragmentsTest, GrassWindWeightsSwayTheBladeTipsAcrossTheGround)
{
    ASSERT_TRUE(Start());
    // The camera-facing grass list with waves, as the renderer builds it.
    ASSERT_TRUE(Link({"f_move_uncompressed_position", "f_decompress_normal", "f_decompress_texture0",
                      "f_move_fixed_localposition", "f_move_fixed_localnormal", "f_uncompress_facing_offset",
                      "f_auto_face_free", "f_wavewarp", "f_outputobjectpos_clipspace", "f_set_ambient",
                      "f_write_default_texture", "f_set_diffuse_alpha_ambient", "f_write_diffuse_result"},
                     FACING));
    SetRows("c_worldviewprojection_", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    Set("c_decompress_object_scale", {255 * 0.000030518f, 1, 255 * 0.000030518f, 1});
    Set("c_objectspace_eyeposition", {2, -10, 1, 1});
    Set("c_facing_up_vector", {0, 0, 1, 0});
    Set("c_offset_const", {2, 1, 0, 0});
    // Two waves blowing along x and y, each with a sideways amount; one wind phase, then another.
    const Vec4 amt1{0.5f, 0.2f, 0.3f, 0}, amt2{0.1f, 0.4f, 0.2f, 0};
    // Byte 128 decodes to 128 / 255 * 2 - 1, about 0.004, so the corner stays on the centre to
    // within the tolerance.
    const Vec4 centred{128.0f / 255, 128.0f / 255, 128.0f / 255, 128.0f / 255}; // no facing offset
    const Vec4 base{2, 0, 1, 1};
    const float pi2 = 6.2831853f;
    struct Case
    {
        const char* what;
        uint32_t word;
    } cases[] = {{"blade tip, full weight", 0x00FFFF00u},
                 {"blade tip, half weight", 0x00808000u},
                 {"blade root", 0x00000000u}};
    // One position per phase, taken from the full-weight case.
    std::vector<Vec4> tips;
    for (float phase : {0.1f, 0.35f})
    {
        const Vec4 ref1{0.25f, 0, 0, phase}, ref2{0, 0.25f, 0, phase + 0.2f};
        Set("c_wavewarp_ref1", ref1);
        Set("c_wavewarp_amt1", amt1);
        Set("c_wavewarp_ref2", ref2);
        Set("c_wavewarp_amt2", amt2);
        // The base has w = 1, so the w of each ref vector enters as the phase. At phase 0.1 the
        // sway is about (-0.20, 0.26) across the ground, at 0.35 about (-0.44, -0.28).
        const Vec4 sway = Add(Scale(amt1, std::sin(pi2 * Dot4(base, ref1))), Scale(amt2, std::sin(pi2 * Dot4(base, ref2))));
        for (const Case& c : cases)
        {
            const Vec4 weight = ColorInput(c.word);
            Outputs out;
            ASSERT_TRUE(Run({{0, base}, {2, {0, 0, 0, 0}}, {3, {0.5f, 0.5f, 1, 0.5f}}, {5, centred}, {15, weight}}, out));
            // Height is expected to stay at the base although both waves have an amount along z,
            // because the blue weight is 0. Weights read from the wrong channels would show up
            // here.
            const Vec4 expected{base[0] + sway[0] * weight[0], base[1] + sway[1] * weight[1], base[2], 1};
            ExpectVec(out.position, expected, c.what, 0.01f, 3);
            if (c.word == 0x00FFFF00u)
                tips.push_back(out.position);
            // The root is left out: its weight is 0, so the comparison above already holds it to
            // the base position.
            if (c.word != 0)
            {
                EXPECT_GT(std::fabs(out.position[0] - base[0]) + std::fabs(out.position[1] - base[1]), 0.05f)
                    << c.what << " at phase " << phase << ": the wind moves it";
            }
        }
    }
    // Both phases must have added a tip before the two are indexed below.
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_GT(std::fabs(tips[0][0] - tips[1][0]) + std::fabs(tips[0][1] - tips[1][1]), 0.05f)
        << "the tip sways as the phase moves on";
}
