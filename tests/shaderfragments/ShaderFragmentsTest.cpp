// The engine's fragment library: every fragment list a shader description can produce links, and the
// linked text assembles for the shader kind's vertex inputs.
#include "ShaderFragmentLibrary.h"

#include "platform/d3dx/ShaderAssembler.h"
#include "platform/shaderlink/ShaderLinker.h"
#include "platform/win32/Process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace platform;

namespace
{

struct LinkerDeleter
{
    void operator()(IShaderLinker* linker) const { linker->Release(); }
};
using LinkerPtr = std::unique_ptr<IShaderLinker, LinkerDeleter>;

LinkerPtr LoadLibrary()
{
    // The linker's complaints go with the test's output.
    SetDebugOutputSink([](const char* text) { std::fputs(text, stderr); });
    LinkerPtr linker(CreateLinker(0, 1));
    for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
        EXPECT_EQ(linker->AddFragments(file.text.data(), uint32_t(file.text.size())), 0) << file.name;
    return linker;
}

// What a linked shader is asked for.
struct Description
{
    uint32_t bones = 0;
    uint32_t pointLights = 0;
    uint32_t directionalLights = 0;
    uint32_t fogMode = 1;
    bool reflection = false;
    bool basis = false;
    bool textureTransform = false;
    bool waveWarp = false;
    bool refraction = false;
    bool lightmap = false;
    bool vertexColour = false;
    int32_t outputMode = 0;
    bool normalOffsets = false;
    int32_t facingMode = 0;
    bool alphaByDistance = false;
    bool uncompressedPosition = false;
};

int32_t DefaultKind(const Description& d)
{
    if (d.facingMode)
        return 5;
    if (((d.waveWarp || d.refraction) && d.bones) || d.outputMode)
        return 4;
    if (d.bones)
        return 3;
    if (d.waveWarp || d.refraction)
        return 2;
    if (d.uncompressedPosition && d.lightmap)
        return 6;
    if (d.uncompressedPosition && !d.vertexColour && !d.reflection && !d.pointLights && !d.directionalLights)
        return 7;
    if (d.lightmap || d.vertexColour || d.uncompressedPosition)
        return 6;
    return 1;
}

// The vertex inputs of each kind's format, as the renderer declares them.
const char* Inputs(int32_t kind)
{
    switch (kind)
    {
    case 0:
        return "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\n";
    case 1:
        return "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\n";
    case 2:
        return "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\n"
               "dcl_texcoord1 v14\r\ndcl_blendweight1 v15\r\n";
    case 3:
        return "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_normal0 v3\r\n"
               "dcl_blendweight0 v11\r\ndcl_blendindices0 v12\r\n";
    case 4:
        return "dcl_position0 v0\r\ndcl_position1 v1\r\ndcl_texcoord0 v2\r\ndcl_tangent0 v3\r\n"
               "dcl_binormal0 v4\r\ndcl_blendweight0 v11\r\ndcl_blendindices0 v12\r\ndcl_blendweight1 "
               "v15\r\n";
    case 5:
        return "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_color0 v14\r\n"
               "dcl_position1 v5\r\ndcl_blendweight1 v15\r\n";
    case 6:
        return "dcl_position0 v0\r\ndcl_normal0 v3\r\ndcl_texcoord0 v2\r\ndcl_texcoord1 v14\r\n";
    default:
        return "dcl_position0 v0\r\ndcl_texcoord0 v2\r\n";
    }
}

// The renderer's fragment list for a description, step by step.
std::vector<std::string> FragmentList(const Description& d, int32_t kind)
{
    bool needsNormal =
        d.directionalLights || d.pointLights || d.reflection || d.basis || d.bones || d.facingMode;
    bool basisNormal = needsNormal && d.basis;
    bool plainNormal = needsNormal && !d.basis;
    bool eyeVector = d.reflection || d.fogMode;
    std::vector<std::string> list;
    auto add = [&](const std::string& name) { list.push_back(name); };
    switch (kind)
    {
    case 0:
        add("f_move_uncompressed_position");
        add("f_move_uncompressed_objectspace_normal");
        add("f_move_uncompressed_texture0");
        break;
    case 1:
    case 2:
    case 3:
        add("f_decompress_position");
        add("f_decompress_normal");
        add("f_decompress_texture0");
        break;
    case 4:
        add("f_decompress_position");
        add(d.basis ? "f_decompress_basis" : "f_decompress_normal");
        add("f_decompress_texture0");
        break;
    case 5:
    case 6:
        add("f_move_uncompressed_position");
        add("f_decompress_normal");
        add("f_decompress_texture0");
        break;
    default:
        add("f_move_uncompressed_position");
        add("f_decompress_texture0");
        break;
    }
    if (d.bones)
    {
        for (uint32_t n = 0; n < d.bones; ++n)
        {
            std::string digit = std::to_string(n);
            add("f_loadbone" + digit + "_index");
            add("f_getbonepos");
            add("f_accumulatebone" + digit + "_pos");
            if (d.basis)
            {
                add("f_get_basisvectors_bones");
                add("f_accumulatebone" + digit + "_basisvectors");
            }
            else if (plainNormal)
            {
                add("f_getbonenormal");
                add("f_accumulatebone" + digit + "_normal");
            }
        }
    }
    else
    {
        add("f_move_fixed_localposition");
        if (d.basis)
            add("f_move_fixed_basisvectors");
        else if (plainNormal)
            add("f_move_fixed_localnormal");
    }
    if (basisNormal)
        add("f_calculate_normal_from_inputbasisvectors");
    if (d.bones)
        add("f_normalizeobject_normal");
    if (d.facingMode)
    {
        add("f_uncompress_facing_offset");
        add(d.facingMode == 1   ? "f_auto_face_normal"
            : d.facingMode == 2 ? "f_auto_face_free"
                                : "f_auto_face_normal_skew_up");
    }
    if (d.waveWarp)
        add("f_wavewarp");
    if (d.normalOffsets)
        add("f_normaloffsets");
    add("f_outputobjectpos_clipspace");
    add(d.vertexColour ? "f_set_vertexcolor" : "f_set_ambient");
    if (eyeVector)
        add("f_create_objectspace_eyevector_local_viewer");
    if (d.fogMode == 1)
        add("f_calculate_linear_range_fog");
    else if (d.fogMode == 2)
        add("f_calculate_height_fog");
    else if (d.fogMode == 3)
    {
        add("f_calculate_texture_height_fog");
        int stage = int(d.lightmap) + int(d.reflection);
        add(stage == 0   ? "f_output_texture_height_fog_t1"
            : stage == 1 ? "f_output_texture_height_fog_t2"
                         : "f_output_texture_height_fog_t3");
    }
    if (d.reflection)
    {
        add("f_calculate_objectspace_reflection");
        add(d.lightmap || d.outputMode ? "f_calculate_cubereflection_vector_t2"
                                       : "f_calculate_cubereflection_vector_t1");
    }
    for (uint32_t i = 0; i < d.directionalLights; ++i)
    {
        add("f_calculate_objectspace_directionallight_diffuse_intensity");
        add("f_clamp_diffuse_exponentiate_specular");
        add("f_dirlight_accumulate_diffuse");
    }
    for (uint32_t i = 0; i < d.pointLights; ++i)
    {
        add("f_calculate_objectspace_pointlight_vector");
        add("f_calculate_objectspace_pointlight_diffuse_intensity");
        add("f_clamp_diffuse_exponentiate_specular");
        add("f_pointlight_accumulate_diffuse");
    }
    if (d.refraction)
        add("f_refraction");
    add(d.textureTransform ? "f_write_default_texture_uv_xform" : "f_write_default_texture");
    if (d.lightmap)
        add("f_write_default_texture1");
    add(d.alphaByDistance ? "f_set_diffuse_alpha_distance" : "f_set_diffuse_alpha_ambient");
    add(d.outputMode == 0 ? "f_write_diffuse_result" : "f_output_cellshade_greyscale");
    return list;
}

// Every description the description builder can make: its flags under the builder's rules.
std::vector<Description> BuilderDescriptions(uint32_t bones)
{
    std::vector<Description> all;
    for (uint32_t fog : {1u, 2u, 3u})
        for (int facing = 0; facing < 4; ++facing)
            for (uint32_t bits = 0; bits < (1u << 10); ++bits)
            {
                auto bit = [&](int n) { return (bits >> n & 1) != 0; };
                Description d;
                d.bones = bones;
                d.fogMode = fog;
                d.facingMode = facing;
                d.reflection = bit(0);
                d.textureTransform = bit(1);
                d.waveWarp = bit(2);
                d.refraction = bit(3);
                d.lightmap = bit(4);
                d.vertexColour = bit(5);
                bool cel = bit(6);
                d.alphaByDistance = bit(7);
                d.uncompressedPosition = bit(8);
                bool unlit = bit(9); // a source with flag 0x1000
                if (d.lightmap || d.vertexColour)
                {
                    d.refraction = false; // the source flags lose bit 0
                    if (cel)
                        continue; // cel shading is not looked at: the same as without
                }
                else if (cel)
                {
                    d.outputMode = 1;
                    d.normalOffsets = true;
                }
                if (fog == 3 && !d.uncompressedPosition)
                    continue; // texture fog needs float positions
                uint32_t lights = d.lightmap || d.vertexColour || unlit ? 0 : d.refraction ? 1 : 2;
                d.pointLights = d.directionalLights = lights;
                if (fog == 3)
                    d.reflection = false;
                all.push_back(d);
            }
    return all;
}

// Each whole word of a text that equals the name is replaced.
std::string ReplaceWord(const std::string& text, const std::string& word, const std::string& by)
{
    std::string out;
    size_t i = 0;
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size())
    {
        if (text.compare(i, word.size(), word) == 0 && (i == 0 || !isWord(text[i - 1])) &&
            (i + word.size() == text.size() || !isWord(text[i + word.size()])))
        {
            out += by;
            i += word.size();
        }
        else
            out += text[i++];
    }
    return out;
}

// The input registers (v0 to v15) a text names.
std::set<std::string> InputsNamed(const std::string& text)
{
    std::set<std::string> named;
    for (size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] != 'v' ||
            (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_')))
            continue;
        size_t end = i + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end > i + 1 && (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))))
            named.insert(text.substr(i, end - i));
    }
    return named;
}

// The inputs a linked text reads that the kind's format does not declare.
std::set<std::string> MissingInputs(const std::string& text, const std::string& inputs)
{
    std::set<std::string> missing;
    std::set<std::string> declared = InputsNamed(inputs);
    for (const std::string& reg : InputsNamed(text))
        if (!declared.count(reg))
            missing.insert(reg);
    return missing;
}

struct Linked
{
    bool linked = false;
    bool assembled = false;
    std::string text;
    std::string errors;
    std::set<std::string> missing;
};

Linked LinkAndAssemble(IShaderLinker& linker, const Description& d, int32_t kind)
{
    Linked out;
    std::vector<uint32_t> ids;
    for (const std::string& name : FragmentList(d, kind))
    {
        uint32_t id = 0;
        EXPECT_EQ(linker.GetFragmentID(name.c_str(), &id), 0) << name;
        ids.push_back(id);
    }
    ids.push_back(0);
    if (d.bones)
    {
        int32_t last = 70 + (d.waveWarp ? 0 : 6) - 2 * int32_t(d.pointLights + d.directionalLights);
        EXPECT_EQ(linker.ReserveConstantRange(0, uint32_t(last - 1)), 0);
    }
    uint32_t result = 0;
    out.linked = linker.LinkShader(ids.data(), &result, 0) >= 0;
    IShaderLinkerText* text = nullptr;
    if (!out.linked || linker.GetShaderText(&text) < 0)
        return out;
    out.text = text->GetText();
    text->Release();
    // As the renderer adjusts it: inputs after the version line, d0 as oD0, oFog.x as oFog.
    std::string adjusted = out.text;
    adjusted.insert(8, Inputs(kind));
    adjusted = ReplaceWord(adjusted, "d0", "oD0");
    out.missing = MissingInputs(out.text, Inputs(kind));
    std::vector<uint32_t> program;
    out.assembled =
        D3DXAssembleShader(adjusted.data(), uint32_t(adjusted.size()), program, out.errors) == D3D_OK;
    return out;
}

std::string Describe(const Description& d)
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "bones %u lights %u+%u fog %u refl %d xform %d wave %d refr %d lightmap %d vc %d out %d "
                  "facing %d alpha %d uncompressed %d kind %d",
                  d.bones, d.pointLights, d.directionalLights, d.fogMode, d.reflection, d.textureTransform,
                  d.waveWarp, d.refraction, d.lightmap, d.vertexColour, d.outputMode, d.facingMode,
                  d.alphaByDistance, d.uncompressedPosition, DefaultKind(d));
    return text;
}

TEST(ShaderFragments, TheSevenFilesLoadInOrderAndUnusedNamesStayUnknown)
{
    std::vector<ShaderFragmentFile> files = GetShaderFragmentFiles();
    const char* names[] = {"basisskinning", "miscvertex", "lighting",  "objectspace",
                           "eyespace",      "skinning",   "spacewarps"};
    ASSERT_EQ(files.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(files[i].name, std::string("data/engine/dx9/") + names[i] + ".nvo");
    LinkerPtr linker = LoadLibrary();
    uint32_t id = 0;
    for (const char* unused :
         {"f_loadbone4_index", "f_accumulatebone5_pos", "f_set_power", "f_calculate_eyespace_reflection",
          "f_decompress_texture1", "f_calculate_worldspace_pointlight_vector", "f_write_default_specular"})
        EXPECT_EQ(linker->GetFragmentID(unused, &id), -1) << unused;
    EXPECT_EQ(linker->GetConstantID("c_constants2", &id), -1);
}

// Every description links. It assembles unless its kind's vertex format lacks an input that a
// feature reads: the skinned formats carry no second channel (lightmap or vertex colour), and the
// camera-facing format carries no blend data.
class EveryDescription : public testing::TestWithParam<uint32_t>
{
};

TEST_P(EveryDescription, ItsFragmentListLinksAndAssembles)
{
    LinkerPtr linker = LoadLibrary();
    std::set<std::vector<std::string>> seen;
    size_t linkedCount = 0, withoutInputs = 0;
    for (const Description& d : BuilderDescriptions(GetParam()))
    {
        int32_t kind = DefaultKind(d);
        std::vector<std::string> list = FragmentList(d, kind);
        list.push_back(std::to_string(d.bones) + "/" + std::to_string(d.waveWarp));
        if (!seen.insert(list).second)
            continue;
        Linked linked = LinkAndAssemble(*linker, d, kind);
        ASSERT_TRUE(linked.linked) << Describe(d);
        ++linkedCount;
        bool formatLacks = !linked.missing.empty();
        bool expectedMissing =
            (d.bones && kind == 5) || ((d.lightmap || d.vertexColour) && (kind == 3 || kind == 4));
        EXPECT_EQ(formatLacks, expectedMissing) << Describe(d) << "\n" << linked.text;
        if (formatLacks)
        {
            ++withoutInputs;
            EXPECT_FALSE(linked.assembled);
            continue;
        }
        ASSERT_TRUE(linked.assembled) << Describe(d) << "\n" << linked.errors << linked.text;
    }
    EXPECT_GT(linkedCount, 1000u);
    std::printf("%zu fragment lists linked, %zu need an input their format lacks\n", linkedCount,
                withoutInputs);
}

INSTANTIATE_TEST_SUITE_P(Bones, EveryDescription, testing::Values(0u, 2u, 4u));

// The basis path (never chosen by the builder) links and assembles for the packed basis format.
TEST(ShaderFragments, BasisListsLinkAndAssemble)
{
    LinkerPtr linker = LoadLibrary();
    for (uint32_t bones : {0u, 2u, 4u})
    {
        Description d;
        d.basis = true;
        d.bones = bones;
        d.outputMode = 1;
        d.pointLights = d.directionalLights = 2;
        Linked linked = LinkAndAssemble(*linker, d, 4);
        ASSERT_TRUE(linked.linked) << bones;
        EXPECT_TRUE(linked.assembled) << linked.errors << linked.text;
    }
}

TEST(ShaderFragments, LightArraysTakeOneElementPerLight)
{
    LinkerPtr linker = LoadLibrary();
    Description d;
    d.pointLights = d.directionalLights = 2;
    ASSERT_TRUE(LinkAndAssemble(*linker, d, 1).assembled);
    for (const char* name :
         {"c_dirlight_direction", "c_dirlight_diffuse", "c_pointlight_position", "c_pointlight_diffuse"})
    {
        uint32_t id = 0;
        ASSERT_EQ(linker->GetConstantID(name, &id), 0) << name;
        int32_t first = -1, second = -1, third = 0;
        linker->GetConstantRegister(id, 0, &first);
        linker->GetConstantRegister(id, 1, &second);
        linker->GetConstantRegister(id, 2, &third);
        EXPECT_GE(first, 0) << name;
        EXPECT_EQ(second, first + 1) << name;
        EXPECT_EQ(third, -1) << name;
    }
    // One light of each: the second elements stay in place but nothing reads them.
    d.pointLights = d.directionalLights = 1;
    Linked one = LinkAndAssemble(*linker, d, 1);
    ASSERT_TRUE(one.assembled);
    uint32_t fog = 0;
    ASSERT_EQ(linker->GetConstantID("c_heightfogplane", &fog), 0);
    int32_t reg = 0;
    linker->GetConstantRegister(fog, 0, &reg);
    EXPECT_EQ(reg, -1); // linear fog does not use it
}

} // namespace
