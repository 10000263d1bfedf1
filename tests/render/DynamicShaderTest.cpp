/*
 * Checks the life of a linked vertex shader, from the linker's loading through fragment selection,
 * linking and text adjustment to the device shader and its cache file. Most tests call Start to
 * bring up the renderer, then build a CDynamicShader from a description and a kind, and read the
 * outcome from the shader, the captured log, the files in m_temp and the calls recorded by
 * m_linker. Init takes a usable cache file if there is one and otherwise links, so whether a test
 * sees a link depends on the files written before it. Settings that act while the linker loads or
 * the renderer starts have to be made before Start.
 */
#include "ShaderFixture.h"
#include "core/Files.h"
#include "support/TempDir.h"

#include <cstring>

using namespace shadertest;

namespace
{

using Names = std::vector<std::string>;

// Adds two helpers to the shared fixture: one leaves a finished cache file on disk and returns its
// bytes, the other makes the skinned descriptions that the palette and cache tests share.
class DynamicShaderTest : public ShaderTest
{
protected:
    // A shader made available by the fake linker; its cache file's bytes.
    std::string BuildCacheFile(const CShaderDescription& d, int32_t kind)
    {
        CDynamicShader shader(R(), d, kind);
        // Init writes the .bin file only when it has to link. If a good file for the same
        // description and kind is already there, this merely reads it and the bytes returned are
        // the old ones.
        shader.Init();
        // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so cannot be
        // used in a function that returns a string.
        EXPECT_TRUE(shader.IsAvailable());
        return m_temp.ReadFile(GetShaderCacheName(shader.GetShaderId(), "bin"));
    }
    // The light count is used twice, so Skinned(2, false) describes two point lights and two
    // directional lights, four in all. Register sums based on this helper have to count both
    // sorts.
    static CShaderDescription Skinned(uint32_t lights, bool wave)
    {
        CShaderDescription d;
        d.m_bones = 2;
        d.m_pointLights = d.m_directionalLights = lights;
        d.m_waveWarp = wave ? 1 : 0;
        return d;
    }
};

// Overwrites four bytes with the value, lowest byte first, which is the order the cache file uses:
// 536 becomes 24, 2, 0, 0. The string is not grown, so offset + 4 must not exceed its size.
void Put32(std::string& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

TEST_F(DynamicShaderTest, TheLinkerIsLoadedFromSevenFilesWithEveryNameLookedUpInTableOrder)
{
    Start(true);
    // The rasterizer's start-up loaded it.
    ASSERT_EQ(GetShaderLinker(), &m_linker);
    const Names files = {"fragments basisskinning", "fragments miscvertex", "fragments lighting",
                         "fragments objectspace",   "fragments eyespace",   "fragments skinning",
                         "fragments spacewarps"};
    // The order counts as well as the set: the next test puts its bad file third in this sequence
    // and works out from that how many files the linker gets to see.
    EXPECT_EQ(m_linker.files, files);
    ASSERT_EQ(m_linker.constantLookups.size(), size_t(SHADER_CONSTANT_COUNT));
    ASSERT_EQ(m_linker.fragmentLookups.size(), size_t(SHADER_FRAGMENT_COUNT));
    EXPECT_EQ(m_linker.constantLookups.front(), "c_constants");
    EXPECT_EQ(m_linker.constantLookups.back(), "c_normaloffset");
    EXPECT_EQ(m_linker.fragmentLookups.front(), "f_loadbone0_index");
    EXPECT_EQ(m_linker.fragmentLookups[19], "f_accumulatebone5_normal");
    EXPECT_EQ(m_linker.fragmentLookups.back(), "f_output_cellshade_greyscale");
    // Constants first: the fake numbers names in the order they are asked for.
    for (int32_t i = 0; i < SHADER_LINKER_NAME_COUNT; ++i)
        ASSERT_EQ(GetShaderLinkerNameId(i), uint32_t(i + 1)) << SHADER_LINKER_NAMES[i];
    EXPECT_EQ(GetShaderFragmentId("f_wavewarp"), m_linker.ids["f_wavewarp"]);
    // The lookup covers fragment names only. A constant's name yields 0, the same answer as for a
    // name that nobody knows, although the linker did give c_constants an id.
    EXPECT_EQ(GetShaderFragmentId("c_constants"), 0u);

    // Starting again unloads it first and loads the files anew.
    m_linker.released = false;
    // With one of the seven files gone, the renderer must still start: Init returns true while the
    // linker stays unloaded. The released flag was cleared just before, so finding it set again
    // shows that this start let the linker go.
    std::remove((m_temp / "data/engine/dx9/spacewarps.nvo").c_str());
    ASSERT_TRUE(R().Init(nullptr, Video(false, 640, 480), false, true));
    EXPECT_TRUE(m_linker.released);
    EXPECT_EQ(GetShaderLinker(), nullptr);
    WriteFragmentFiles();
    ASSERT_TRUE(R().Init(nullptr, Video(false, 640, 480), false, true));
    ASSERT_EQ(GetShaderLinker(), &m_linker);

    // Loading again does nothing; the rasterizer's destructor unloads it.
    int calls = m_linker.calls;
    // The call count is compared rather than the result alone, since a second full load would also
    // return true.
    EXPECT_TRUE(LoadShaderLinker());
    EXPECT_EQ(m_linker.calls, calls);
    // R() must not be used after this, as the renderer behind it is gone. The linker object itself
    // belongs to the fixture, so its released flag can still be read.
    m_rasterizer.reset();
    EXPECT_EQ(GetShaderLinker(), nullptr);
    EXPECT_TRUE(m_linker.released);
}

// Loads the linker directly, without starting the renderer, so the return value of
// LoadShaderLinker can be seen. Four ways to fail are tried in turn: a file the linker refuses, a
// file that is not there, no factory, and a factory that returns null.
TEST_F(DynamicShaderTest, LoadingStopsAtTheFirstBadFragmentFile)
{
    WriteFragmentFiles();
    m_temp.WriteFile("data/engine/dx9/lighting.nvo", "bad");
    test::LogCapture log;
    EXPECT_FALSE(LoadShaderLinker());
    // lighting.nvo is third in the load order. The linker is handed it before refusing it, so it
    // is counted, and the four files after it are not tried. Names are looked up only once all
    // files are in, hence the empty lookup list below.
    EXPECT_EQ(m_linker.files.size(), 3u);
    EXPECT_TRUE(m_linker.released);
    EXPECT_EQ(GetShaderLinker(), nullptr);
    EXPECT_TRUE(m_linker.constantLookups.empty());

    // Assigning a fresh fake clears the records of the first attempt but keeps the object's
    // address, so the factory can go on handing out the same linker.
    m_linker = FakeLinker();
    std::remove((m_temp / "data/engine/dx9/lighting.nvo").c_str());
    EXPECT_FALSE(LoadShaderLinker());
    // A file that cannot be read never reaches the linker, so the count is 2 here and not 3 as
    // with the refused one.
    EXPECT_EQ(m_linker.files.size(), 2u);

    // Both factory failures come before any fragment file is read, so it does not matter that
    // lighting.nvo is still gone. Each has its own message, which is the only way to tell them
    // apart, as both return false.
    SetShaderLinkerFactory(nullptr);
    log.Clear();
    EXPECT_FALSE(LoadShaderLinker());
    EXPECT_TRUE(log.Contains("Could not find linker dll (nvlinker.dll)\n"));
    SetShaderLinkerFactory([](uint32_t, uint32_t) -> platform::IShaderLinker* { return nullptr; });
    EXPECT_FALSE(LoadShaderLinker());
    EXPECT_TRUE(log.Contains("Could not resolve linker create function in nvlinker.dll\n"));
}

// Pins the exact fragment sequence for eight-odd features in combination. Order and repeats are
// part of the result: later fragments use what earlier ones computed, and a fragment needed per
// bone or per light appears once for each.
TEST_F(DynamicShaderTest, FragmentListsFromDescriptions)
{
    struct Case
    {
        const char* name;
        CShaderDescription d;
        int32_t kind;
        Names names;
    };
    std::vector<Case> cases;
    // The shortest list with compressed inputs. No light, reflection or facing needs a normal in
    // object space, so f_move_fixed_localnormal is left out although the vertex normal is still
    // decompressed.
    cases.push_back({"plain",
                     CShaderDescription(),
                     1,
                     {"f_decompress_position", "f_decompress_normal", "f_decompress_texture0",
                      "f_move_fixed_localposition", "f_outputobjectpos_clipspace", "f_set_ambient",
                      "f_write_default_texture", "f_set_diffuse_alpha_ambient", "f_write_diffuse_result"}});
    {
        // Kind 4 supplies a basis in place of a normal, so each bone accumulates basis vectors and
        // the normal is calculated from them once after the last bone. The group from f_loadbone
        // to the last accumulate runs twice for m_bones = 2; f_getbonepos repeats under the same
        // name, while the load and accumulate fragments carry the bone's number.
        CShaderDescription d;
        d.m_bones = 2;
        d.m_basis = 1;
        cases.push_back({"skinned basis",
                         d,
                         4,
                         {"f_decompress_position",
                          "f_decompress_basis",
                          "f_decompress_texture0",
                          "f_loadbone0_index",
                          "f_getbonepos",
                          "f_accumulatebone0_pos",
                          "f_get_basisvectors_bones",
                          "f_accumulatebone0_basisvectors",
                          "f_loadbone1_index",
                          "f_getbonepos",
                          "f_accumulatebone1_pos",
                          "f_get_basisvectors_bones",
                          "f_accumulatebone1_basisvectors",
                          "f_calculate_normal_from_inputbasisvectors",
                          "f_normalizeobject_normal",
                          "f_outputobjectpos_clipspace",
                          "f_set_ambient",
                          "f_write_default_texture",
                          "f_set_diffuse_alpha_ambient",
                          "f_write_diffuse_result"}});
    }
    {
        // Skinning takes the place of both f_move_fixed fragments, and the accumulated normal has
        // to be normalized before lighting uses it. The eye vector is created once and comes ahead
        // of both the fog and the light.
        CShaderDescription d;
        d.m_bones = 4;
        d.m_pointLights = 1;
        d.m_fogMode = 2;
        cases.push_back({"four bones, a point light, height fog",
                         d,
                         3,
                         {"f_decompress_position",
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
                          "f_loadbone2_index",
                          "f_getbonepos",
                          "f_accumulatebone2_pos",
                          "f_getbonenormal",
                          "f_accumulatebone2_normal",
                          "f_loadbone3_index",
                          "f_getbonepos",
                          "f_accumulatebone3_pos",
                          "f_getbonenormal",
                          "f_accumulatebone3_normal",
                          "f_normalizeobject_normal",
                          "f_outputobjectpos_clipspace",
                          "f_set_ambient",
                          "f_create_objectspace_eyevector_local_viewer",
                          "f_calculate_height_fog",
                          "f_calculate_objectspace_pointlight_vector",
                          "f_calculate_objectspace_pointlight_diffuse_intensity",
                          "f_clamp_diffuse_exponentiate_specular",
                          "f_pointlight_accumulate_diffuse",
                          "f_write_default_texture",
                          "f_set_diffuse_alpha_ambient",
                          "f_write_diffuse_result"}});
    }
    {
        // Kind 0 moves its inputs without decompressing them. Each directional light adds the same
        // three fragments, so two lights give six entries; a point light adds four, because its
        // vector has to be calculated first.
        CShaderDescription d;
        d.m_directionalLights = 2;
        d.m_fogMode = 1;
        cases.push_back(
            {"uncompressed, two directional lights, range fog",
             d,
             0,
             {"f_move_uncompressed_position", "f_move_uncompressed_objectspace_normal",
              "f_move_uncompressed_texture0", "f_move_fixed_localposition", "f_move_fixed_localnormal",
              "f_outputobjectpos_clipspace", "f_set_ambient", "f_create_objectspace_eyevector_local_viewer",
              "f_calculate_linear_range_fog", "f_calculate_objectspace_directionallight_diffuse_intensity",
              "f_clamp_diffuse_exponentiate_specular", "f_dirlight_accumulate_diffuse",
              "f_calculate_objectspace_directionallight_diffuse_intensity",
              "f_clamp_diffuse_exponentiate_specular", "f_dirlight_accumulate_diffuse",
              "f_write_default_texture", "f_set_diffuse_alpha_ambient", "f_write_diffuse_result"}});
    }
    {
        // Several options replace a fragment rather than add one: vertex colour takes the place of
        // f_set_ambient, the texture transform that of f_write_default_texture, and distance alpha
        // that of ambient alpha. Directional lights come before point lights. The lightmap holds
        // texture output 1, which pushes the reflection vector to t2 and the texture fog to t3.
        CShaderDescription d;
        d.m_facingMode = 3;
        d.m_waveWarp = d.m_normalOffsets = d.m_vertexColor = 1;
        d.m_fogMode = 3;
        d.m_lightmap = d.m_reflection = 1;
        d.m_directionalLights = d.m_pointLights = 1;
        d.m_refraction = d.m_textureTransform = d.m_alphaByDistance = 1;
        cases.push_back({"facing with everything",
                         d,
                         5,
                         {"f_move_uncompressed_position",
                          "f_decompress_normal",
                          "f_decompress_texture0",
                          "f_move_fixed_localposition",
                          "f_move_fixed_localnormal",
                          "f_uncompress_facing_offset",
                          "f_auto_face_normal_skew_up",
                          "f_wavewarp",
                          "f_normaloffsets",
                          "f_outputobjectpos_clipspace",
                          "f_set_vertexcolor",
                          "f_create_objectspace_eyevector_local_viewer",
                          "f_calculate_texture_height_fog",
                          "f_output_texture_height_fog_t3",
                          "f_calculate_objectspace_reflection",
                          "f_calculate_cubereflection_vector_t2",
                          "f_calculate_objectspace_directionallight_diffuse_intensity",
                          "f_clamp_diffuse_exponentiate_specular",
                          "f_dirlight_accumulate_diffuse",
                          "f_calculate_objectspace_pointlight_vector",
                          "f_calculate_objectspace_pointlight_diffuse_intensity",
                          "f_clamp_diffuse_exponentiate_specular",
                          "f_pointlight_accumulate_diffuse",
                          "f_refraction",
                          "f_write_default_texture_uv_xform",
                          "f_write_default_texture1",
                          "f_set_diffuse_alpha_distance",
                          "f_write_diffuse_result"}});
    }
    {
        // Without a lightmap or a reflection the texture fog drops to t1. Kind 7 brings no normal,
        // so none is decompressed, yet f_move_fixed_localnormal still appears ahead of the facing
        // fragments. Output mode 1 changes only the last entry.
        CShaderDescription d;
        d.m_facingMode = 2;
        d.m_outputMode = 1;
        d.m_fogMode = 3;
        cases.push_back(
            {"free facing, greyscale, texture fog",
             d,
             7,
             {"f_move_uncompressed_position", "f_decompress_texture0", "f_move_fixed_localposition",
              "f_move_fixed_localnormal", "f_uncompress_facing_offset", "f_auto_face_free",
              "f_outputobjectpos_clipspace", "f_set_ambient", "f_create_objectspace_eyevector_local_viewer",
              "f_calculate_texture_height_fog", "f_output_texture_height_fog_t1", "f_write_default_texture",
              "f_set_diffuse_alpha_ambient", "f_output_cellshade_greyscale"}});
    }
    {
        // Reflection without a lightmap uses t1, where the case with both uses t2. The eye vector
        // is created here for the reflection alone, as there is neither fog nor light.
        CShaderDescription d;
        d.m_reflection = 1;
        d.m_facingMode = 1;
        cases.push_back(
            {"reflective, facing about the normal",
             d,
             2,
             {"f_decompress_position", "f_decompress_normal", "f_decompress_texture0",
              "f_move_fixed_localposition", "f_move_fixed_localnormal", "f_uncompress_facing_offset",
              "f_auto_face_normal", "f_outputobjectpos_clipspace", "f_set_ambient",
              "f_create_objectspace_eyevector_local_viewer", "f_calculate_objectspace_reflection",
              "f_calculate_cubereflection_vector_t1", "f_write_default_texture",
              "f_set_diffuse_alpha_ambient", "f_write_diffuse_result"}});
    }

    Start(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildShaderFragmentList(c.d, c.kind), c.names);
        // The linker is handed the same names, each known to the table.
        CDynamicShader shader(R(), c.d, c.kind);
        // No case has a cache file yet, so Init has to link and the last recorded link belongs to
        // this case. Comparing it with the expected names shows that the ids passed to the linker
        // lead back to the same fragments, in the same order.
        shader.Init();
        EXPECT_TRUE(shader.IsAvailable());
        ASSERT_FALSE(m_linker.links.empty());
        EXPECT_EQ(m_linker.links.back(), c.names);
        EXPECT_EQ(m_linker.linkFlags, 0u);
    }
}

// Checks how many registers are left for bones once lights and wave warp have taken theirs, and
// how many whole bones fit in that range.
TEST_F(DynamicShaderTest, BonePalettesReserveTheirRegisters)
{
    struct Case
    {
        CShaderDescription d;
        uint32_t last;
        int32_t bones;
    };
    // The range runs from 0 to last inclusive, and the counts fit three registers a bone, rounded
    // down. No lights: 76 / 3 gives 25. Two of each light with wave warp: 62 / 3 gives 20, with
    // two registers left over. One of each light: 72 / 3 gives 24, where taking 71 as a count
    // would give only 23.
    const Case cases[] = {
        {Skinned(0, false), 75, 25},
        {Skinned(2, true), 61, 20},
        {Skinned(1, false), 71, 24},
    };
    Start(true);
    for (const Case& c : cases)
    {
        // The list is emptied for each case so that the size check below proves exactly one
        // reservation per link.
        m_linker.reserved.clear();
        CDynamicShader shader(R(), c.d, -1);
        shader.Init();
        ASSERT_TRUE(shader.IsAvailable());
        ASSERT_EQ(m_linker.reserved.size(), 1u);
        EXPECT_EQ(m_linker.reserved[0], std::make_pair(0u, c.last));
        EXPECT_EQ(shader.GetBonesPerPalette(), c.bones);
    }
    // Unskinned shaders reserve nothing.
    m_linker.reserved.clear();
    CDynamicShader plain(R(), CShaderDescription(), -1);
    plain.Init();
    EXPECT_TRUE(m_linker.reserved.empty());
    EXPECT_EQ(plain.GetBonesPerPalette(), 0);
}

// Follows register numbers from the linker into the shader, then into the file and back into a
// second shader. The values given to the fake are arbitrary but distinct, so a slot read from the
// wrong place shows up.
TEST_F(DynamicShaderTest, RegistersAreAskedPerLightAndKeptInTheCacheFile)
{
    Start(true);
    // Keys are a constant's name and a light index, with index 0 for constants that are not per
    // light. Names left out here have no register, and the shader reports -1 for them.
    m_linker.registers[{"c_fogconst", 0}] = 5;
    m_linker.registers[{"c_worldviewprojection_0", 0}] = 80;
    m_linker.registers[{"c_pointlight_position", 1}] = 40;
    m_linker.registers[{"c_pointlight_specular", 0}] = 41;
    m_linker.registers[{"c_dirlight_halfvector", 0}] = 50;
    CShaderDescription d;
    d.m_pointLights = 2;
    d.m_directionalLights = 1;
    CDynamicShader built(R(), d, -1);
    built.Init();
    ASSERT_TRUE(built.IsAvailable());
    // Every plain constant is asked for once, then three constants for each point light and four
    // for each directional light: 2 * 3 + 1 * 4 = 10 further queries. Lights the description does
    // not have are not asked about.
    EXPECT_EQ(m_linker.registerQueries.size(), size_t(SHADER_CONSTANT_COUNT + 2 * 3 + 1 * 4));
    EXPECT_EQ(m_linker.registerQueries[SHADER_CONSTANT_COUNT], "c_pointlight_position#0");
    EXPECT_EQ(m_linker.registerQueries.back(), "c_dirlight_halfvector#0");

    // A second shader of the description reads them back from the file.
    CDynamicShader loaded(R(), d, -1);
    ASSERT_TRUE(loaded.LoadFromCache());
    // Both shaders must give the same answers, whether the registers came from the linker or the
    // file. Light 1 of the directional lights is outside the description, so its register is -1
    // like that of an unanswered name.
    for (const CDynamicShader* s : {&built, &loaded})
    {
        EXPECT_EQ(s->GetConstantRegister(SC_FOGCONST), 5);
        EXPECT_EQ(s->GetConstantRegister(SC_WORLDVIEWPROJECTION_0), 80);
        EXPECT_EQ(s->GetConstantRegister(SC_AMBIENT_LIGHT), -1);
        EXPECT_EQ(s->GetPointLightRegister(1, 0), 40);
        EXPECT_EQ(s->GetPointLightRegister(0, 2), 41);
        EXPECT_EQ(s->GetDirLightRegister(0, 3), 50);
        EXPECT_EQ(s->GetDirLightRegister(1, 3), -1);
        EXPECT_EQ(s->GetKind(), 1);
        EXPECT_EQ(s->GetVertexFormat(), 16);
    }
    // IsLinked tells how the shader was made, not whether it can be used: it is false for one read
    // from the cache.
    EXPECT_TRUE(built.IsLinked());
    EXPECT_FALSE(loaded.IsLinked());

    // The file: version, kind, bones per palette, header size, description, registers, program.
    std::string bytes = m_temp.ReadFile(GetShaderCacheName(built.GetShaderId(), "bin"));
    ASSERT_GT(bytes.size(), size_t(SHADER_CACHE_HEADER_SIZE));
    CShaderCacheRecord record;
    ASSERT_TRUE(record.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())));
    EXPECT_EQ(record.m_kind, 1u);
    EXPECT_TRUE(record.m_description == d);
    // Offsets are in bytes and values are stored lowest byte first, so the header size 536 reads
    // as 24 and then 2. Directional registers start at 312 with four to a light, point registers
    // at 440 with three to a light. Point light 1's position is therefore entry 3, at 440 + 12 =
    // 452, and directional light 0's half vector is at 312 + 12 = 324.
    EXPECT_EQ(uint8_t(bytes[0]), 72);
    EXPECT_EQ(uint8_t(bytes[12]), 536 & 0xFF);
    EXPECT_EQ(uint8_t(bytes[13]), 536 >> 8);
    EXPECT_EQ(uint8_t(bytes[16 + 4]), 2);                                // point lights
    EXPECT_EQ(uint8_t(bytes[56 + 4 * SC_FOGCONST]), 5);                  // c_fogconst
    EXPECT_EQ(uint8_t(bytes[440 + 4 * (3 * 1 + 0)]), 40);                // point light 1 position
    EXPECT_EQ(uint8_t(bytes[312 + 4 * (4 * 0 + 3)]), 50);                // directional 0 half vector
    EXPECT_EQ(bytes.substr(536, 4), std::string("\x01\x01\xFE\xFF", 4)); // vs.1.1 version token
}

// Links once to fill the cache, then shows that a second shader needs nothing but the .bin file.
TEST_F(DynamicShaderTest, ACacheFileMeansNoLinkerCallAndNoTextFile)
{
    Start(true);
    CShaderDescription d = Skinned(2, false);
    BuildCacheFile(d, -1);
    int32_t id = CalcShaderId(d, -1);
    ASSERT_TRUE(CacheExists(id, "vsh"));
    std::string text = m_temp.ReadFile(GetShaderCacheName(id, "vsh"));
    // Kind 3's inputs follow the version line; the output is renamed and the tail cut.
    EXPECT_EQ(text.rfind("vs.1.1\r\ndcl_position0 v0\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("mov oD0, c0"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "; end\r\n");
    // The text left by the first build has to go, or its absence after the second Init could not
    // show that no text was written.
    FileDelete(GetShaderCacheName(id, "vsh").c_str());

    m_linker.calls = 0;
    test::LogCapture log;
    CDynamicShader shader(R(), d, -1);
    shader.Init();
    EXPECT_TRUE(shader.IsAvailable());
    EXPECT_TRUE(shader.IsHardware());
    EXPECT_EQ(m_linker.calls, 0);
    EXPECT_FALSE(CacheExists(id, "vsh"));
    // The linker was not called, so the palette size can only have come from the file. Two lights
    // of each sort without wave warp give 22.
    EXPECT_EQ(shader.GetBonesPerPalette(), 22);
    EXPECT_EQ(shader.GetVertexFormat(), 18);
    EXPECT_TRUE(log.Contains("CDynamicShader: Loading Shader in Hardware!\n"));

    // Without a linker the cached shader is still available.
    UnloadShaderLinker();
    CDynamicShader again(R(), d, -1);
    again.Init();
    EXPECT_TRUE(again.IsAvailable());
}

TEST_F(DynamicShaderTest, WithoutVertexShadersTheShaderRunsInSoftwareWithTheOddFormat)
{
    // Set ahead of Start so that the renderer comes up on a device reporting no vertex shader
    // version.
    Config().caps.VertexShaderVersion = 0;
    Start(true);
    test::LogCapture log;
    CShaderDescription d;
    d.m_waveWarp = 1;
    CDynamicShader shader(R(), d, -1);
    shader.Init();
    ASSERT_TRUE(shader.IsAvailable());
    EXPECT_FALSE(shader.IsHardware());
    EXPECT_EQ(shader.GetKind(), 2);
    // The vertex format depends on where the shader runs: the hardware shaders in these tests get
    // even numbers, 16 and 18, and the software ones odd numbers, 13 here and 17 after the
    // fallback below.
    EXPECT_EQ(shader.GetVertexFormat(), 13);
    EXPECT_NE(shader.GetDeviceShader(), nullptr);
    EXPECT_TRUE(log.Contains("CDynamicShader: Loading Shader in Software!\n"));
}

// Each damaged file must lead to exactly one new link and be replaced by a file equal to the good
// one byte for byte. That comparison relies on the fake linker giving the same program for the
// same request.
TEST_F(DynamicShaderTest, BadCacheFilesAreBuiltAgain)
{
    Start(true);
    CShaderDescription d = Skinned(0, true);
    const std::string good = BuildCacheFile(d, -1);
    ASSERT_GT(good.size(), size_t(SHADER_CACHE_HEADER_SIZE));
    // A complete, well-formed file for a description that differs only in its fog mode. Stored
    // under the first shader's name, it can be told apart only by comparing the description inside
    // it.
    CShaderDescription other = d;
    other.m_fogMode = 1;
    const std::string foreign = BuildCacheFile(other, -1);

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    auto patched = [&](size_t offset, uint32_t value)
    {
        std::string bytes = good;
        Put32(bytes, offset, value);
        return bytes;
    };
    // Six whole words, so the length passes the check that the split word fails and the damage
    // lies in the program alone.
    std::vector<uint32_t> garbage(6, 0xDEADBEEF);
    // Most cases break one header rule each. Kind 9 is refused for its value, while kind 2 is a
    // real kind but not the 3 this skinned shader uses. Registers are tested at both edges: 96 is
    // one too high, and -2 is one below the -1 that marks a constant without a register.
    const Case cases[] = {
        {"empty", ""},
        {"truncated header", good.substr(0, 100)},
        {"split program word", good.substr(0, SHADER_CACHE_HEADER_SIZE + 2)},
        {"wrong version", patched(0, 71)},
        {"wrong kind", patched(4, 9)},
        {"another kind", patched(4, 2)},
        {"too many bones", patched(8, 40)},
        {"wrong header size", patched(12, 540)},
        {"foreign description", foreign},
        {"register past the last", patched(56, 96)},
        {"register below -1", patched(312, uint32_t(-2))},
        {"damaged program",
         good.substr(0, SHADER_CACHE_HEADER_SIZE) +
             std::string(reinterpret_cast<const char*>(garbage.data()), garbage.size() * 4)},
    };
    const std::string name = GetShaderCacheName(CalcShaderId(d, -1), "bin");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_temp.WriteFile(name, c.bytes);
        size_t links = m_linker.links.size();
        test::LogCapture log;
        CDynamicShader shader(R(), d, -1);
        shader.Init();
        EXPECT_TRUE(shader.IsAvailable());
        EXPECT_EQ(m_linker.links.size(), links + 1);
        EXPECT_EQ(m_temp.ReadFile(name), good);
        // The damaged program sits behind a good header, so the record itself is accepted and the
        // file is not reported as bad. The shader is linked again all the same.
        if (std::string(c.name) != "damaged program")
        {
            EXPECT_TRUE(log.Contains("CDynamicShader: Bad Shader Cache File " + name + "\n"));
        }
    }
}

TEST_F(DynamicShaderTest, TheCacheLoadFailsWhenNeitherCreationWorks)
{
    Start(true);
    CShaderDescription d;
    d.m_textureTransform = 1;
    BuildCacheFile(d, -1);
    // Answers are used up one per creation call: the first refusal meets the hardware attempt, the
    // second the software attempt. They are set after the cache file is built, as that build
    // creates a shader too and would have consumed them.
    Config().answers["CreateVertexShader"] = {platform::E_FAIL, platform::E_FAIL};
    CDynamicShader shader(R(), d, -1);
    EXPECT_FALSE(shader.LoadFromCache());
    EXPECT_EQ(shader.GetDeviceShader(), nullptr);
    // With one refusal it falls back to software.
    Config().answers["CreateVertexShader"] = {platform::E_FAIL};
    // The same object is used again, so a failed load must leave it able to load later. Only the
    // hardware attempt is refused this time.
    EXPECT_TRUE(shader.LoadFromCache());
    EXPECT_FALSE(shader.IsHardware());
    EXPECT_EQ(shader.GetVertexFormat(), 17);
}

TEST_F(DynamicShaderTest, AFailedLinkLeavesItsTextAndNoShader)
{
    Start(true);
    m_linker.linkResult = -5;
    CShaderDescription d;
    d.m_waveWarp = 1;
    int32_t id = CalcShaderId(d, -1);
    size_t tableSize = TableSize();
    EXPECT_EQ(GetOrCreateDynamicShader(R(), d, {}, -1), nullptr);
    EXPECT_TRUE(CacheExists(id, "vsh"));
    EXPECT_FALSE(CacheExists(id, "bin"));
    EXPECT_EQ(TableSize(), tableSize);
    EXPECT_EQ(CDynamicShader::GetLiveCount(), m_liveAtStart);

    // Without a text there is nothing to write.
    FileDelete(GetShaderCacheName(id, "vsh").c_str());
    m_linker.textAfterFailure = false;
    CDynamicShader shader(R(), d, -1);
    EXPECT_FALSE(shader.Build());
    EXPECT_FALSE(CacheExists(id, "vsh"));
    EXPECT_FALSE(shader.IsLinked());
}

// Here the link succeeds but the assembler rejects the text, so the failure comes one step later
// than in the test above.
TEST_F(DynamicShaderTest, ALinkedProgramThatDoesNotAssembleStoresNothing)
{
    Start(true);
    CShaderDescription d;
    d.m_normalOffsets = 1;
    const std::string name = GetShaderCacheName(CalcShaderId(d, -1), "bin");
    // A stale file of another version sits where the shader's would go.
    m_temp.WriteFile(name, std::string(600, '\x07'));
    m_linker.text = "vs.1.1\r\nfrobnicate r0, v0\r\n; end\r\n";
    test::LogCapture log;
    CDynamicShader shader(R(), d, -1);
    shader.Init();
    EXPECT_FALSE(shader.IsAvailable());
    EXPECT_FALSE(FileExists(name.c_str()));
    EXPECT_TRUE(CacheExists(CalcShaderId(d, -1), "vsh"));
    EXPECT_TRUE(log.Contains("CDynamicShader: D3DXERR_INVALIDDATA\n")) << log.Text();
    EXPECT_TRUE(log.Contains("frobnicate")) << log.Text();
}

TEST_F(DynamicShaderTest, AFragmentTheLinkerDoesNotKnowLinksNothing)
{
    // Its id would be 0 and end the list early.
    m_linker.unknown = {"f_set_ambient"};
    Start(true);
    test::LogCapture log;
    CDynamicShader shader(R(), CShaderDescription(), -1);
    EXPECT_FALSE(shader.Build());
    EXPECT_TRUE(m_linker.links.empty());
    EXPECT_TRUE(log.Contains("CDynamicShader: Unknown Shader Fragment f_set_ambient\n"));
    EXPECT_EQ(GetShaderFragmentId("f_no_such_fragment"), 0u);
}

// Runs on plain strings without the fixture, since AdjustShaderText needs no device or linker.
TEST(ShaderTextTest, AdjustmentCases)
{
    struct Case
    {
        const char* name;
        std::string linked;
        std::string inputs;
        std::string expected;
    };
    // Longer than any real register name, to show that token length has no small limit and that
    // the token after it is still found.
    const std::string longToken(300, 'a');
    // Inputs go in only after a version line; without one they are dropped, and at the very end of
    // the text they follow it with no line break added. A register is renamed only as a whole
    // token: d01 and oD0 stay, but a dot ends a token, so c0.d0 becomes c0.oD0. A comment is
    // skipped only up to its line's end. The fog output loses its .x the first time and keeps it
    // after that.
    const Case cases[] = {
        {"inputs after the version line", "vs.1.1\r\nmov oPos, v0\r\n", "dcl_position0 v0\r\n",
         "vs.1.1\r\ndcl_position0 v0\r\nmov oPos, v0\r\n"},
        {"version 1.0", "vs.1.0\r\nmov oPos, v0\r\n", "dcl_normal0 v3\r\n",
         "vs.1.0\r\ndcl_normal0 v3\r\nmov oPos, v0\r\n"},
        {"no version line", "mov oPos, v0\r\n", "dcl_position0 v0\r\n", "mov oPos, v0\r\n"},
        {"version at the very end", "vs.1.1", "x\r\n", "vs.1.1x\r\n"},
        {"cut after the end marker", "vs.1.1\r\nmov oPos, v0\r\n; end of it\r\njunk", "",
         "vs.1.1\r\nmov oPos, v0\r\n; end\r\n"},
        {"diffuse register in any case", "mov d0, r0\r\nmov D0.xyz, r1\r\nmad d0,r1,r2,r3\r\n", "",
         "mov oD0, r0\r\nmov oD0.xyz, r1\r\nmad oD0,r1,r2,r3\r\n"},
        {"other tokens and comments stay", "mov oD0, r0 // d0 here\r\nadd r0, d01, c0.d0\r\n", "",
         "mov oD0, r0 // d0 here\r\nadd r0, d01, c0.oD0\r\n"},
        {"first fog output only", "mov oFog.x, r0.x\r\nmov oFog.x, r1.x\r\n", "",
         "mov oFog, r0.x\r\nmov oFog.x, r1.x\r\n"},
        {"long tokens", longToken + " d0", "", longToken + " oD0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdjustShaderText(c.linked, c.inputs), c.expected) << c.name;
}

// Start(false) brings the renderer up without a linker, which also lets the test see what Init
// reports when there is neither a cache file nor anything to link with.
TEST_F(DynamicShaderTest, LiveShadersAreCounted)
{
    Start(false);
    {
        CDynamicShader a(R(), CShaderDescription(), -1);
        CDynamicShader b(R(), CShaderDescription(), 0);
        EXPECT_EQ(CDynamicShader::GetLiveCount(), m_liveAtStart + 2);
        // The id is settled in the constructor, where kind -1 gives this description the same id
        // as kind 1. Kind and vertex format are filled in only when a shader is built or loaded,
        // so both still read -1 below.
        EXPECT_EQ(a.GetShaderId(), CalcShaderId(CShaderDescription(), 1));
        EXPECT_EQ(b.GetShaderId(), 7);
        EXPECT_EQ(a.GetVertexFormat(), -1);
        EXPECT_EQ(a.GetKind(), -1);
        EXPECT_EQ(a.GetPixelShader(), nullptr);
        test::LogCapture log;
        a.Init();
        EXPECT_FALSE(a.IsAvailable());
        EXPECT_TRUE(log.Contains("CDynamicShader: ERROR! Shader Linker Is Not Available!\n"));
    }
    // Checked outside the block, after both destructors have run. The count is compared with the
    // fixture's starting value because shaders made elsewhere may be alive too.
    EXPECT_EQ(CDynamicShader::GetLiveCount(), m_liveAtStart);
}
