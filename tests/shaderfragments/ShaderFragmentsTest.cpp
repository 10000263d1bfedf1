// The engine's fragment library: every fragment list a shader description can produce links, and the
// linked text assembles for the shader kind's vertex inputs.
#include "ShaderFragmentLibrary.h"

#include "render/BufferFormats.h"
#include "render/DynamicShader.h"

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

// Lets the smart pointer give the linker back through Release instead of delete, so a test that
// leaves early on a failed ASSERT still releases it.
struct LinkerDeleter
{
    void operator()(IShaderLinker* linker) const { linker->Release(); }
};
using LinkerPtr = std::unique_ptr<IShaderLinker, LinkerDeleter>;

// Gives each test its own linker, with the files added in the order the library lists them. The
// sink is set first so that messages from loading are caught too. A file that fails to load is
// reported by name and the rest are still added.
LinkerPtr LoadLibrary()
{
    // The linker's complaints go with the test's output.
    SetDebugOutputSink([](const char* text) { std::fputs(text, stderr); });
    LinkerPtr linker(CreateLinker(0, 1));
    for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
        EXPECT_EQ(linker->AddFragments(file.text.data(), uint32_t(file.text.size())), 0) << file.name;
    return linker;
}

using Description = CShaderDescription;

// The vertex inputs of a kind's format, as the renderer declares them.
std::string Inputs(int32_t kind)
{
    // Built on the first call and kept for the rest of the run, since this function is called for
    // each linked list. The index is not range-checked, so the kind must map to an existing
    // format.
    static const std::vector<std::unique_ptr<CBufferInterface>> formats = CreateBufferFormats();
    std::string text;
    formats[size_t(GetShaderKindFormat(kind))]->AppendShaderInputs(text);
    return text;
}

// Every description the description builder can make: its flags under the builder's rules.
std::vector<Description> BuilderDescriptions(uint32_t bones)
{
    // The loops walk 3 * 4 * 1024 = 12288 flag combinations, and the rules below drop or alter
    // some of them. Altered ones can come out equal to others, so the result holds duplicates that
    // the caller must filter.
    std::vector<Description> all;
    for (uint32_t fog : {1u, 2u, 3u})
        for (int facing = 0; facing < 4; ++facing)
            for (uint32_t bits = 0; bits < (1u << 10); ++bits)
            {
                // Tests one bit of the counter. With bits = 0x41, bits 0 and 6 are set, giving
                // reflection and cel; with bits = 0x50, bits 4 and 6 give lightmap and cel, a pair
                // that is skipped below.
                auto bit = [&](int n) { return (bits >> n & 1) != 0; };
                Description d;
                d.m_bones = bones;
                d.m_fogMode = fog;
                d.m_facingMode = facing;
                d.m_reflection = bit(0);
                d.m_textureTransform = bit(1);
                d.m_waveWarp = bit(2);
                d.m_refraction = bit(3);
                d.m_lightmap = bit(4);
                d.m_vertexColor = bit(5);
                bool cel = bit(6);
                d.m_alphaByDistance = bit(7);
                d.m_uncompressedPosition = bit(8);
                bool unlit = bit(9); // a source with flag 0x1000
                if (d.m_lightmap || d.m_vertexColor)
                {
                    d.m_refraction = false; // the source flags lose bit 0
                    if (cel)
                        continue; // cel shading is not looked at: the same as without
                }
                else if (cel)
                {
                    d.m_outputMode = 1;
                    d.m_normalOffsets = true;
                }
                if (fog == 3 && !d.m_uncompressedPosition)
                    continue; // texture fog needs float positions
                // Read from left to right: a lightmap, vertex colour or unlit source gives 0
                // lights, otherwise refraction gives 1, and anything else gives 2. The same number
                // is used for point and directional lights.
                uint32_t lights = d.m_lightmap || d.m_vertexColor || unlit ? 0 : d.m_refraction ? 1 : 2;
                d.m_pointLights = d.m_directionalLights = lights;
                if (fog == 3)
                    d.m_reflection = false;
                all.push_back(d);
            }
    return all;
}

// The input registers (v0 to v15) a text names.
std::set<std::string> InputsNamed(const std::string& text)
{
    std::set<std::string> named;
    for (size_t i = 0; i + 1 < text.size(); ++i)
    {
        // A register name must start a token, so the v in "mov" is passed over because a letter
        // stands before it. The casts keep negative char values away from the ctype functions,
        // where they are undefined.
        if (text[i] != 'v' ||
            (i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_')))
            continue;
        size_t end = i + 1;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        // At least one digit must follow the v, and the digits must end the word. "v0.xyz" yields
        // "v0", while "vs" and "v1x" yield nothing. The test for the end of the text comes first
        // so that text[end] is not read past it.
        if (end > i + 1 && (end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]))))
            named.insert(text.substr(i, end - i));
    }
    return named;
}

// The inputs a linked text reads that the kind's format does not declare.
std::set<std::string> MissingInputs(const std::string& text, const std::string& inputs)
{
    // The comparison goes one way only: inputs that are declared but not read are no error.
    std::set<std::string> missing;
    std::set<std::string> declared = InputsNamed(inputs);
    for (const std::string& reg : InputsNamed(text))
        if (!declared.count(reg))
            missing.insert(reg);
    return missing;
}

// When linking fails, only the defaults remain, so an empty missing set means something only if
// linked is true.
struct Linked
{
    bool linked = false;
    bool assembled = false;
    std::string text;
    std::string errors;
    std::set<std::string> missing;
};

// Turns a description into fragment names, then ids, then linked text, then an assembled program.
// The linker keeps the state of this link afterwards, and callers may ask it for constant
// registers.
Linked LinkAndAssemble(IShaderLinker& linker, const Description& d, int32_t kind)
{
    Linked out;
    std::vector<uint32_t> ids;
    for (const std::string& name : BuildShaderFragmentList(d, kind))
    {
        uint32_t id = 0;
        EXPECT_EQ(linker.GetFragmentID(name.c_str(), &id), 0) << name;
        ids.push_back(id);
    }
    // LinkShader is passed no count, so a zero id closes the list.
    ids.push_back(0);
    // The range includes both ends: 12 registers reserve 0 to 11. Zero must skip the call, because
    // 0 - 1 would turn into the largest uint32_t. Reserving has to come before the link that
    // assigns registers.
    if (int32_t registers = GetBonePaletteRegisters(d))
    {
        EXPECT_EQ(linker.ReserveConstantRange(0, uint32_t(registers - 1)), 0);
    }
    uint32_t result = 0;
    out.linked = linker.LinkShader(ids.data(), &result, 0) >= 0;
    IShaderLinkerText* text = nullptr;
    if (!out.linked || linker.GetShaderText(&text) < 0)
        return out;
    // The string takes a copy, because the text object is released on the next line.
    out.text = text->GetText();
    text->Release();
    std::string inputs = Inputs(kind);
    std::string adjusted = AdjustShaderText(out.text, inputs);
    // Checks the linker's own text, not the adjusted one, which was made with the declarations as
    // an input.
    out.missing = MissingInputs(out.text, inputs);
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
                  d.m_bones, d.m_pointLights, d.m_directionalLights, d.m_fogMode, d.m_reflection,
                  d.m_textureTransform, d.m_waveWarp, d.m_refraction, d.m_lightmap, d.m_vertexColor,
                  d.m_outputMode, d.m_facingMode, d.m_alphaByDistance, d.m_uncompressedPosition,
                  GetDefaultShaderKind(d));
    return text;
}

TEST(ShaderFragments, TheSevenFilesLoadInOrderAndUnusedNamesStayUnknown)
{
    std::vector<ShaderFragmentFile> files = GetShaderFragmentFiles();
    const char* names[] = {"basisskinning", "miscvertex", "lighting",  "objectspace",
                           "eyespace",      "skinning",   "spacewarps"};
    // Fatal, because the loop below indexes seven entries.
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
    // One linker serves all the links of a run, so each must also succeed after the ones before
    // it.
    LinkerPtr linker = LoadLibrary();
    std::set<std::vector<std::string>> seen;
    size_t linkedCount = 0, withoutInputs = 0;
    for (const Description& d : BuilderDescriptions(GetParam()))
    {
        int32_t kind = GetDefaultShaderKind(d);
        std::vector<std::string> list = BuildShaderFragmentList(d, kind);
        // Added to the lookup key only; LinkAndAssemble builds its own list. It keeps descriptions
        // apart whose fragment names agree but whose bone count, and with it the reserved register
        // range, differs.
        list.push_back(std::to_string(d.m_bones) + "/" + std::to_string(d.m_waveWarp));
        if (!seen.insert(list).second)
            continue;
        Linked linked = LinkAndAssemble(*linker, d, kind);
        ASSERT_TRUE(linked.linked) << Describe(d);
        ++linkedCount;
        bool formatLacks = !linked.missing.empty();
        bool expectedMissing =
            (d.m_bones && kind == 5) || ((d.m_lightmap || d.m_vertexColor) && (kind == 3 || kind == 4));
        // Checks both directions: an unexpected gap fails, and so does an expected gap that is not
        // there. Bones 2 with kind 5 must lack an input, bones 0 with kind 5 must not.
        EXPECT_EQ(formatLacks, expectedMissing) << Describe(d) << "\n" << linked.text;
        if (formatLacks)
        {
            ++withoutInputs;
            EXPECT_FALSE(linked.assembled);
            continue;
        }
        ASSERT_TRUE(linked.assembled) << Describe(d) << "\n" << linked.errors << linked.text;
    }
    // Guards against a run that passes because the filter left almost nothing to link.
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
        d.m_basis = true;
        d.m_fogMode = 1;
        d.m_bones = bones;
        d.m_outputMode = 1;
        d.m_pointLights = d.m_directionalLights = 2;
        // The kind is passed directly here instead of being taken from GetDefaultShaderKind.
        Linked linked = LinkAndAssemble(*linker, d, 4);
        ASSERT_TRUE(linked.linked) << bones;
        EXPECT_TRUE(linked.assembled) << linked.errors << linked.text;
    }
}

TEST(ShaderFragments, LightArraysTakeOneElementPerLight)
{
    LinkerPtr linker = LoadLibrary();
    Description d;
    d.m_fogMode = 1;
    d.m_pointLights = d.m_directionalLights = 2;
    // The link must come first, as the registers queried below result from it.
    ASSERT_TRUE(LinkAndAssemble(*linker, d, 1).assembled);
    for (const char* name :
         {"c_dirlight_direction", "c_dirlight_diffuse", "c_pointlight_position", "c_pointlight_diffuse"})
    {
        uint32_t id = 0;
        ASSERT_EQ(linker->GetConstantID(name, &id), 0) << name;
        // The start values make a call that writes nothing fail: first would stay -1, second would
        // not equal first + 1 = 0, and third would stay 0 instead of -1.
        int32_t first = -1, second = -1, third = 0;
        linker->GetConstantRegister(id, 0, &first);
        linker->GetConstantRegister(id, 1, &second);
        linker->GetConstantRegister(id, 2, &third);
        EXPECT_GE(first, 0) << name;
        EXPECT_EQ(second, first + 1) << name;
        EXPECT_EQ(third, -1) << name;
    }
    // One light of each: the second elements stay in place but nothing reads them.
    d.m_pointLights = d.m_directionalLights = 1;
    Linked one = LinkAndAssemble(*linker, d, 1);
    ASSERT_TRUE(one.assembled);
    uint32_t fog = 0;
    ASSERT_EQ(linker->GetConstantID("c_heightfogplane", &fog), 0);
    // Starts at 0 so that the -1 expected below has to come from the call. The constant's name is
    // still known, but it has no register in this link.
    int32_t reg = 0;
    linker->GetConstantRegister(fog, 0, &reg);
    EXPECT_EQ(reg, -1); // linear fog does not use it
}

} // namespace
