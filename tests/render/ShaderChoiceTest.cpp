/*
 * Checks how a batch of render sources comes to its shaders. The features of the sources are
 * gathered into a description, and a weighted sum of its fields, together with a kind, gives the
 * shader id. From there the rasterizer takes a fixed shader or finds or links a dynamic one, and
 * fills each source's list with that shader and perhaps a cheaper one for the distance. The first
 * tests work on descriptions alone; the later ones start a rasterizer, with or without a linker,
 * and read the outcome from the sources, the shader table and the buffer pool's pending list. The
 * last one uses the engine's own fragments and linker.
 */
#include "ShaderFixture.h"
#include "ShaderFragmentLibrary.h"
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Reflection.h"
#include "app/Settings.h"
#include "core/Files.h"
#include "mesh/AttachPoint.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/VBGeometry.h"
#include "mesh/VertexWarps.h"
#include "support/TempDir.h"

#include <cfloat>
#include <cstring>

using namespace shadertest;

namespace
{

// Builds a description from short names, leaving fields that are not mentioned at their defaults.
// "lights" sets point and directional lights to the same number. A name that matches nothing is
// passed over silently, so a misspelt one would test the default description.
CShaderDescription Describe(std::initializer_list<std::pair<const char*, int>> fields)
{
    CShaderDescription d;
    for (const auto& [name, value] : fields)
    {
        // Turned into a string so that the comparisons below look at the text and not at the
        // addresses of the literals.
        std::string n = name;
        if (n == "bones")
            d.m_bones = uint32_t(value);
        else if (n == "lights")
            d.m_pointLights = d.m_directionalLights = uint32_t(value);
        else if (n == "fog")
            d.m_fogMode = uint32_t(value);
        else if (n == "reflection")
            d.m_reflection = uint8_t(value);
        else if (n == "wave")
            d.m_waveWarp = uint8_t(value);
        else if (n == "refraction")
            d.m_refraction = uint8_t(value);
        else if (n == "uv")
            d.m_textureTransform = uint8_t(value);
        else if (n == "vc")
            d.m_vertexColor = uint8_t(value);
    }
    return d;
}

class ShaderChoiceTest : public ShaderTest
{
};

} // namespace

// Sets one field at a time and compares the key with that field's weight times its value. Two
// point lights give 2 x 4 = 8, and fog mode 3 gives 3 x 1024 = 3072. The weights decide the shader
// ids and through them the cache file names, so changing one changes both.
TEST(ShaderDescriptionTest, KeyWeightsFollowTheFieldOrder)
{
    struct Case
    {
        // A lambda without captures converts to a plain function pointer, which lets the table
        // stay a simple array.
        void (*set)(CShaderDescription&);
        uint32_t key;
    };
    const Case cases[] = {
        {[](CShaderDescription& d) { d.m_bones = 2; }, 2},
        {[](CShaderDescription& d) { d.m_pointLights = 2; }, 8},
        {[](CShaderDescription& d) { d.m_directionalLights = 1; }, 32},
        {[](CShaderDescription& d) { d.m_fogMode = 3; }, 3072},
        {[](CShaderDescription& d) { d.m_reflection = 1; }, 256},
        {[](CShaderDescription& d) { d.m_basis = 1; }, 512},
        {[](CShaderDescription& d) { d.m_textureTransform = 1; }, 4096},
        {[](CShaderDescription& d) { d.m_waveWarp = 1; }, 8192},
        {[](CShaderDescription& d) { d.m_refraction = 1; }, 16384},
        {[](CShaderDescription& d) { d.m_lightmap = 1; }, 32768},
        {[](CShaderDescription& d) { d.m_unused1 = 1; }, 65536},
        {[](CShaderDescription& d) { d.m_vertexColor = 1; }, 131072},
        {[](CShaderDescription& d) { d.m_outputMode = 1; }, 262144},
        {[](CShaderDescription& d) { d.m_normalOffsets = 1; }, 1048576},
        {[](CShaderDescription& d) { d.m_facingMode = 3; }, 3 * 2097152},
        {[](CShaderDescription& d) { d.m_alphaByDistance = 1; }, 8388608},
        {[](CShaderDescription& d) { d.m_uncompressedPosition = 1; }, 16777216},
        {[](CShaderDescription& d) { d.m_unused2 = 1; }, 33554432},
        // Four bones overflow into the point-light weight, as the key is defined.
        {[](CShaderDescription& d) { d.m_bones = 4; }, 4},
    };
    for (const Case& c : cases)
    {
        CShaderDescription d;
        c.set(d);
        EXPECT_EQ(CalcShaderKey(d), c.key);
        // The kind sits above the whole key: 67108864 is twice the highest weight, 33554432. For
        // two bones and kind 2 the id is 2 + 134217728 + 7 = 134217737.
        EXPECT_EQ(CalcShaderId(d, 2), int32_t(c.key + 2 * 67108864u + 7));
    }
    // Padding plays no part in equality.
    CShaderDescription a, b;
    // A comparison byte by byte would tell a and b apart here.
    b.m_padding1[1] = 9;
    EXPECT_TRUE(a == b);
    b.m_lightmap = 1;
    EXPECT_FALSE(a == b);
}

// The cases also fix the order in which features decide the kind when several are present. A
// description that is both facing and skinned, for example, must come out as facing.
TEST(ShaderDescriptionTest, DefaultKindsAndIdsNeverBelowSeven)
{
    struct Case
    {
        CShaderDescription d;
        int32_t kind;
    };
    CShaderDescription facing;
    facing.m_facingMode = 2;
    // Two bones alone with a reflection would give kind 3, but with a facing mode set the answer
    // is 5.
    facing.m_bones = 2;
    CShaderDescription output;
    output.m_outputMode = 1;
    CShaderDescription floatLightmap;
    floatLightmap.m_uncompressedPosition = floatLightmap.m_lightmap = 1;
    CShaderDescription floatPlain;
    floatPlain.m_uncompressedPosition = 1;
    // One point light is the only difference from the plain float case, and it moves the kind from
    // 7 to 6.
    CShaderDescription floatLit = floatPlain;
    floatLit.m_pointLights = 1;
    const Case cases[] = {
        {facing, 5},
        {Describe({{"bones", 2}, {"wave", 1}}), 4},
        {Describe({{"bones", 4}, {"refraction", 1}}), 4},
        {output, 4},
        {Describe({{"bones", 2}, {"reflection", 1}}), 3},
        {Describe({{"wave", 1}}), 2},
        {Describe({{"refraction", 1}, {"vc", 1}}), 2},
        {floatLightmap, 6},
        {floatPlain, 7},
        {floatLit, 6},
        {Describe({{"vc", 1}}), 6},
        {Describe({{"lights", 2}, {"fog", 1}}), 1},
        {CShaderDescription(), 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetDefaultShaderKind(c.d), c.kind) << CalcShaderKey(c.d);
        // Passing -1 as the kind asks for the default one, so both calls must agree.
        EXPECT_EQ(CalcShaderId(c.d, -1), CalcShaderId(c.d, c.kind));
        // Runs from -1, the default, through every real kind. The added 7 keeps ids 0 to 6 from
        // being produced for any of them.
        for (int32_t kind = -1; kind < SHADER_KIND_COUNT; ++kind)
            EXPECT_GE(CalcShaderId(c.d, kind), 7);
    }
    // The lower bound is reached: an empty description of kind 0 has a key of 0 and leaves just
    // the 7.
    EXPECT_EQ(CalcShaderId(CShaderDescription(), 0), 7);
    // The id is padded with zeros to twelve digits.
    EXPECT_EQ(GetShaderCacheName(123, "bin"), "data/engine/dx9/compiled_pc/VShader072-000000000123.bin");
}

// Sends one source per case through the real upload and checks the list it receives, the kind of
// shader in it and the state of its buffer. Cases with a fixed id expect a single entry, and those
// with a linked shader expect a second, cheaper one.
TEST_F(ShaderChoiceTest, BatchesGetTheirShaderListsByFeature)
{
    struct Case
    {
        const char* name;
        void (*make)(FeatureSource&);
        int32_t fixedId; // -1: a linked shader
        size_t entries;
        float switchRadius;
    };
    const Case cases[] = {
        {"skinned with reflection",
         [](FeatureSource& s)
         {
             // Two bones and a reflection together take the switch radius of skinning, 15, and not
             // the 40 that a reflection has on its own.
             s.Geometry().bones = 2;
             s.m_hasSkinData = true;
             s.AddMaterial(REFLECTIVE, false);
         },
         -1, 2, 15.0f},
        {"reflective with a texture transform", [](FeatureSource& s) { s.AddMaterial(REFLECTIVE, true); }, -1,
         2, 40.0f},
        {"wave only", [](FeatureSource& s) { s.SetWarpParameters(std::make_unique<CWarpParameters>()); }, -1, 2, 80.0f},
        {"plain vertex colours",
         [](FeatureSource& s) {
             // Channel 1 beside channel 0 leads to the vertex colour shader, and channel 2 in its
             // place leads to the lightmap shader.
             s.Geometry().channels = {0, 1};
         },
         SHADER_SOURCE_VC, 1, 0},
        {"lightmapped",
         [](FeatureSource& s) {
             s.Geometry().channels = {0, 2};
         },
         SHADER_SOURCE_LIGHTMAPS, 1, 0},
        // Reflection alone is the fixed source shader's work.
        {"reflective only", [](FeatureSource& s) { s.AddMaterial(REFLECTIVE, false); }, SHADER_SOURCE, 1, 0},
    };
    Start(true);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeatureSource* source = Source();
        c.make(*source);
        std::vector<CRenderableSource*> batch{source};
        // Taken before the upload, because the pool still lists the sources of the earlier cases.
        size_t pending = R().GetBufferPool().GetPendingA().size();
        R().UploadRenderableSources(batch);

        ASSERT_EQ(source->m_shaderLODs.size(), c.entries);
        CShaderInterface* shader = source->GetFirstLOD();
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(source->m_shaderLODs[0].m_switchSize, FLT_MAX);
        if (c.fixedId >= 0)
            EXPECT_EQ(shader->GetShaderId(), c.fixedId);
        else
            EXPECT_NE(dynamic_cast<CDynamicShader*>(shader), nullptr);
        if (c.entries == 2)
        {
            EXPECT_EQ(source->m_shaderLODs[1].m_switchSize, c.switchRadius);
            // The second entry drops bones, reflection, waves and refraction and keeps one light
            // of each sort. Its kind must match the first entry's, since both draw the same
            // uploaded vertices and the packed format goes with the kind.
            auto* cheap = dynamic_cast<CDynamicShader*>(source->m_shaderLODs[1].m_shader);
            ASSERT_NE(cheap, nullptr);
            const CShaderDescription& d = cheap->GetDescription();
            EXPECT_EQ(d.m_bones, 0u);
            EXPECT_EQ(d.m_reflection + d.m_waveWarp + d.m_refraction, 0);
            EXPECT_EQ(d.m_pointLights, 1u);
            EXPECT_EQ(d.m_directionalLights, 1u);
            EXPECT_EQ(cheap->GetKind(), static_cast<CDynamicShader*>(shader)->GetKind());
        }
        EXPECT_FALSE(R().NeedsSoftwareDraw(source));
        // Queued is not yet placed: the buffer keeps its waiting mark and only the pending list
        // has grown, by one.
        EXPECT_EQ(source->GetGeometryBuffer()->m_batchHandle, GEOMETRY_BATCH_WAITING);
        EXPECT_EQ(R().GetBufferPool().GetPendingA().size(), pending + 1);
    }
    // The skinned source's palettes are sized for its shader: L = 70 + 6 - 2 x 4 lights = 68.
    EXPECT_EQ(m_sources[0]->Geometry().paletteSizes, std::vector<uint32_t>{22});
}

// Calls the step that adds the second entry directly. The costliest feature decides the radius:
// bones give 15, otherwise a reflection gives 40, otherwise waves, a texture transform or
// refraction give 80. Lights and fog alone add no entry.
TEST_F(ShaderChoiceTest, DistanceShadersByDescription)
{
    struct Case
    {
        CShaderDescription d;
        float radius; // 0: no second entry
    };
    const Case cases[] = {
        {Describe({{"bones", 2}, {"reflection", 1}, {"lights", 2}}), 15.0f},
        {Describe({{"bones", 4}}), 15.0f},
        {Describe({{"reflection", 1}, {"wave", 1}}), 40.0f},
        {Describe({{"wave", 1}, {"lights", 2}}), 80.0f},
        {Describe({{"uv", 1}}), 80.0f},
        {Describe({{"refraction", 1}, {"lights", 1}}), 80.0f},
        {Describe({{"lights", 2}, {"fog", 1}}), 0.0f},
    };
    Start(true);
    for (const Case& c : cases)
    {
        // The empty batch means that there are no sources to build bone palettes for, and -1 picks
        // the default kind.
        CDynamicShader* shader = GetOrCreateDynamicShader(R(), c.d, {}, -1);
        ASSERT_NE(shader, nullptr);
        std::vector<ShaderLOD> list;
        BuildDistanceShaders(R(), {}, shader, list);
        ASSERT_EQ(list.size(), c.radius > 0 ? 2u : 1u) << CalcShaderKey(c.d);
        EXPECT_EQ(list[0].m_shader, shader);
        if (c.radius > 0)
        {
            EXPECT_EQ(list[1].m_switchSize, c.radius);
        }
    }
    // A fixed shader gets no second entry.
    std::vector<ShaderLOD> fixed;
    // The fixed shader still heads the list as its only entry.
    BuildDistanceShaders(R(), {}, R().FindShader(SHADER_SOURCE), fixed);
    EXPECT_EQ(fixed.size(), 1u);
}

// Asks twice for the same description with a different source each time. The shader is linked once
// and shared, but the palettes belong to the geometry, so the second request has to build them for
// its own source even though no shader is made.
TEST_F(ShaderChoiceTest, FoundShadersAreSharedAndStillBuildBonePalettes)
{
    Start(true);
    FeatureSource* a = Source();
    FeatureSource* b = Source();
    for (FeatureSource* s : {a, b})
    {
        s->Geometry().bones = 2;
        s->m_hasSkinData = true;
    }
    CShaderDescription d = Describe({{"bones", 2}});
    CDynamicShader* first = GetOrCreateDynamicShader(R(), d, {a}, -1);
    // Measured after the first request, so the comparison below concerns only what the second one
    // adds.
    size_t size = TableSize();
    CDynamicShader* second = GetOrCreateDynamicShader(R(), d, {b}, -1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(TableSize(), size);
    EXPECT_EQ(m_linker.links.size(), 1u);
    // Without lights nothing is taken off: 70 + 6 = 76, and a third of that, rounded down, is 25.
    EXPECT_EQ(a->Geometry().paletteSizes, std::vector<uint32_t>{25});
    EXPECT_EQ(b->Geometry().paletteSizes, std::vector<uint32_t>{25});
}

TEST_F(ShaderChoiceTest, WithoutVertexShadersHeightFogTakesAFixedShader)
{
    for (bool vertexShaders : {false, true})
    {
        SCOPED_TRACE(vertexShaders);
        platform::RecordingConfig& config = Config();
        // The device capabilities must be set before Start, because the rasterizer is created
        // there and reads them.
        config.caps.VertexShaderVersion = vertexShaders ? platform::D3DVS_VERSION(1, 1) : 0;
        // One texture stage leaves no room for texture height fog.
        config.caps.MaxSimultaneousTextures = 1;
        Start(true);
        CEnvironmentContext environment;
        environment.m_fogState = new CFogState();
        CFogParams params;
        // The fog layer spans heights 0 to 1, the same range as the source's bounding box below,
        // so the source stands inside it.
        params.m_useLayeredFog = 1;
        params.m_layerBottom = 0.0f;
        params.m_layerTop = 1.0f;
        environment.m_fogState->SetParams(params);
        R().SetEnvironmentContext(&environment);

        FeatureSource* source = Source();
        source->m_markerFlags = SOURCE_MARKER_FLOAT_POSITIONS;
        source->m_localBounds = CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1));
        CShaderDescription d;
        BuildShaderDescription(R(), d, {source});
        // The description asks for fog mode 2 in both rounds. Only the choice that follows depends
        // on whether the device has vertex shaders.
        EXPECT_EQ(d.m_fogMode, 2u);
        CShaderInterface* shader = ChooseShaderForSources(R(), {source});
        ASSERT_NE(shader, nullptr);
        if (vertexShaders)
            EXPECT_NE(dynamic_cast<CDynamicShader*>(shader), nullptr);
        else
            EXPECT_EQ(shader->GetShaderId(), SHADER_SOURCE);
        // The environment ends with this round of the loop, so it is detached first. Sources go
        // before the rasterizer whose shaders they may point to, and the next round starts with
        // new capabilities.
        R().SetEnvironmentContext(nullptr);
        m_sources.clear();
        m_rasterizer.reset();
    }
}

// Refraction needs a refractive source, high detail and a refraction region in the environment.
TEST_F(ShaderChoiceTest, RefractionFollowsTheEnvironmentsRefractionRegions)
{
    Start(true);
    FeatureSource* source = Source();
    source->m_flags |= SOURCE_FLAG_REFRACTION;
    FeatureSource* plain = Source();
    CEnvironmentContext environment;
    // Describes a batch of one source afresh on every call, so each check sees the environment as
    // it is at that moment.
    auto describe = [&](CRenderableSource* s)
    {
        CShaderDescription d;
        BuildShaderDescription(R(), d, {s});
        return d;
    };

    EXPECT_EQ(describe(source).m_refraction, 0) << "no environment";
    R().SetEnvironmentContext(&environment);
    EXPECT_EQ(describe(source).m_refraction, 0) << "no reflection manager";
    environment.m_reflectionManager = new CReflectionManager();
    EXPECT_EQ(describe(source).m_refraction, 0) << "no refraction region";

    // A region with default values is enough: its presence is what counts here, not its place.
    environment.m_reflectionManager->m_refractionRegions.emplace_back();
    CShaderDescription d = describe(source);
    EXPECT_EQ(d.m_refraction, 1);
    // Refraction comes with one light of each sort, and the resulting description falls into kind
    // 2.
    EXPECT_EQ(d.m_pointLights, 1u);
    EXPECT_EQ(d.m_directionalLights, 1u);
    EXPECT_EQ(GetDefaultShaderKind(d), 2);
    EXPECT_EQ(describe(plain).m_refraction, 0) << "source without the refraction flag";
    // A refractive source is drawn by a linked shader.
    EXPECT_NE(dynamic_cast<CDynamicShader*>(ChooseShaderForSources(R(), {source})), nullptr);

    CGameSettings settings;
    // The settings are installed by address and live on the stack, so the pointer is cleared again
    // before the test ends.
    SetSettings(&settings);
    settings.m_video.m_lightingQuality = 0.5f;
    EXPECT_EQ(describe(source).m_refraction, 0) << "medium detail";
    SetSettings(nullptr);

    // Detached before its parts are destroyed, so that the rasterizer is not left with an
    // environment whose parts are gone.
    R().SetEnvironmentContext(nullptr);
    environment.DestroyParts();
}

// Start(false) leaves the linker out. The source still gets a list, but its single entry is null,
// and that is what sends it to the software path.
TEST_F(ShaderChoiceTest, ALinkedShaderThatCannotBeMadeLeavesTheBatchOnTheSoftwarePath)
{
    Start(false);
    test::LogCapture log;
    FeatureSource* source = Source();
    // A texture transform cannot be done by the fixed shaders, so this source depends on the
    // linker.
    source->AddMaterial(0, true);
    std::vector<CRenderableSource*> batch{source};
    R().UploadRenderableSources(batch);

    EXPECT_TRUE(log.Contains("CDynamicShader: ERROR! Shader Linker Is Not Available!\n"));
    ASSERT_EQ(source->m_shaderLODs.size(), 1u);
    EXPECT_EQ(source->GetFirstLOD(), nullptr);
    EXPECT_TRUE(R().NeedsSoftwareDraw(source));
    EXPECT_EQ(source->GetGeometryBuffer()->m_batchHandle, GEOMETRY_BATCH_WAITING);
    // The buffer keeps its waiting mark, yet nothing was queued for it: the mark alone does not
    // mean that an upload is coming.
    EXPECT_TRUE(R().GetBufferPool().GetPendingA().empty());
    EXPECT_EQ(TableSize(), size_t(FIXED_SHADER_COUNT));
    // The shader object that could not be linked is neither left in the table nor left alive.
    EXPECT_EQ(CDynamicShader::GetLiveCount(), m_liveAtStart);

    // A vertex-coloured batch still gets its fixed shader without the linker.
    FeatureSource* colored = Source();
    colored->Geometry().channels = {1};
    std::vector<CRenderableSource*> second{colored};
    R().UploadRenderableSources(second);
    ASSERT_NE(colored->GetFirstLOD(), nullptr);
    EXPECT_EQ(colored->GetFirstLOD()->GetShaderId(), SHADER_SOURCE_VC);
}

TEST_F(ShaderChoiceTest, UploadSkipsPlacedAndEmptyBatchesAndVertexAnimation)
{
    Start(true);
    FeatureSource* placed = Source();
    // Handle 0 already counts as placed. Such a batch is passed over before a shader is chosen, so
    // its list stays empty rather than holding a null entry.
    placed->GetGeometryBuffer()->m_batchHandle = 0;
    std::vector<CRenderableSource*> batch{placed};
    R().UploadRenderableSources(batch);
    EXPECT_TRUE(placed->m_shaderLODs.empty());

    FeatureSource* empty = Source();
    // With no faces there is nothing to draw. The warp parameters would call for a linked shader,
    // so the empty list of links shows that the choice was cut short.
    empty->Geometry().faces = 0;
    empty->SetWarpParameters(std::make_unique<CWarpParameters>());
    std::vector<CRenderableSource*> none{empty};
    R().UploadRenderableSources(none);
    ASSERT_EQ(empty->m_shaderLODs.size(), 1u);
    EXPECT_EQ(empty->GetFirstLOD(), nullptr);
    EXPECT_EQ(empty->GetGeometryBuffer()->m_batchHandle, GEOMETRY_BATCH_WAITING);
    EXPECT_TRUE(m_linker.links.empty());

    FeatureSource* animated = Source();
    // More than one frame means vertex animation, for which no shader is chosen.
    animated->Geometry().frames = 2;
    EXPECT_EQ(ChooseShaderForSources(R(), {animated}), nullptr);

    // Sources that need hardware transform are refused with a source flagged 0x8 in the batch.
    FeatureSource* a = Source();
    FeatureSource* b = Source();
    // Flag 0x80 marks a source that needs hardware transform. Alone it gets a shader; next to a
    // source with 0x8 the whole batch is refused, and once hardware transform is disabled it is
    // refused even alone.
    a->m_flags = 0x80;
    b->m_flags = 0x8;
    EXPECT_EQ(ChooseShaderForSources(R(), {a, b}), nullptr);
    EXPECT_NE(ChooseShaderForSources(R(), {a}), nullptr);
    R().DisableHardwareTransform(true);
    EXPECT_EQ(ChooseShaderForSources(R(), {a}), nullptr);
}

// A mesh whose vertex warps were built has wave data: it takes the wave-warp shader, and its packed
// vertices carry the warp colour (a warp volume of in amount 0.5 over a closed box: red, green and
// blue 127, edge distance 0).
TEST_F(ShaderChoiceTest, AWarpedMeshTakesTheWaveShaderAndPacksItsWarpColours)
{
    Start(true);
    // The factory is a global setting. It is replaced before the mesh is built, so that the mesh's
    // buffer is the packed kind the cast below expects, and put back at the end.
    const VBGeometryFactory previous = SetVBGeometryFactory(nullptr);
    RegisterVBGeometry();
    std::unique_ptr<CShadedMesh> mesh = BuildSampleBoxMesh();
    auto warp = CreateAttachPoint(ATTACH_STRING);
    ASSERT_NE(warp, nullptr);
    static_cast<CStringAttach&>(*warp).m_text = "warp\nin=0.5";
    mesh->AddAttachPoint(std::move(warp), false, -1);
    // The warp volume is read from the attach points, so it has to be attached before the warps
    // are built.
    mesh->BuildVertexWarps(false, nullptr, nullptr, nullptr);
    ASSERT_TRUE(mesh->HasWaveData());

    std::vector<CRenderableSource*> batch{mesh.get()};
    R().UploadRenderableSources(batch);
    auto* shader = dynamic_cast<CDynamicShader*>(mesh->GetFirstLOD());
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetDescription().m_waveWarp, 1);
    ASSERT_EQ(shader->GetVertexFormat(), 12) << "the 24-byte packed format of kind 2";
    auto* packed = dynamic_cast<CVBGeometry*>(mesh->GetGeometryBuffer());
    ASSERT_NE(packed, nullptr);
    ASSERT_EQ(packed->GetStride(), 24u);
    ASSERT_GT(packed->GetVertexCount(), 0u);
    for (uint32_t v = 0; v < packed->GetVertexCount(); ++v)
    {
        uint32_t word = 0;
        // The warp colour is the last four bytes of the 24-byte vertex, hence the offset of 20. It
        // is copied out because byte data need not be aligned for a 32-bit read.
        std::memcpy(&word, packed->GetVertexData() + size_t(v) * 24 + 20, 4);
        // An amount of 0.5 gives 0.5 x 255 = 127.5, cut to 127 or 0x7F in each colour byte. The
        // zero in the top byte is the edge distance.
        EXPECT_EQ(word, 0x007F7F7Fu) << v;
    }
    // The mesh is local to the test, while the pool still lists it as pending. It is dropped
    // before it is destroyed so that the pool keeps no pointer to it.
    R().GetBufferPool().DropSource(mesh.get());
    SetVBGeometryFactory(previous);
}

// Releasing takes away the device shaders but leaves the shader objects in the table. Other
// objects may hold pointers to them, so creating the table again has to revive the same objects
// and not replace them.
TEST_F(ShaderChoiceTest, CreatingTheTableAgainMakesNothingNewAndReloadsLinkedShaders)
{
    Start(true);
    CDynamicShader* linked = GetOrCreateDynamicShader(R(), Describe({{"wave", 1}}), {}, -1);
    ASSERT_NE(linked, nullptr);
    std::vector<CShaderInterface*> before;
    for (auto& shader : R().GetShaderTable())
        before.push_back(shader.get());

    ReleaseShaders(R().GetShaderTable(), true);
    EXPECT_FALSE(linked->IsAvailable());
    EXPECT_EQ(linked->GetDeviceShader(), nullptr);
    test::LogCapture log;
    // Cleared so that a link made from here on would be seen. None is expected, as the linked
    // shader loads the code it already has.
    m_linker.links.clear();
    CreateShaderTable(R(), R().GetShaderTable());

    std::vector<CShaderInterface*> after;
    for (auto& shader : R().GetShaderTable())
        after.push_back(shader.get());
    // The pointers are compared in order, which covers new, lost and moved entries alike.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(linked->IsAvailable());
    EXPECT_NE(linked->GetDeviceShader(), nullptr);
    EXPECT_TRUE(m_linker.links.empty());
    EXPECT_TRUE(log.Contains("CDynamicShader: Loading Shader in Hardware!\n"));
}

namespace
{

// The renderer's choice over the engine's own fragment library and linker.
class LibraryChoiceTest : public RecordingTest
{
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        // The fragments are written to a temporary folder, and that folder becomes the current one
        // before the rasterizer is started, so relative names lead to them.
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            m_temp.WriteFile(file.name, file.text);
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_temp.Path());
        m_rasterizer = std::make_unique<CD3DRasterizer>();
        ASSERT_TRUE(m_rasterizer->Init(nullptr, Video(false, 640, 480), false, true));
    }
    void TearDown() override
    {
        m_sources.clear();
        m_rasterizer.reset();
        // The previous folder is restored here, before the temporary folder, a member, is
        // destroyed after TearDown.
        m_folder.reset();
        RecordingTest::TearDown();
    }

    test::TempDir m_temp;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    std::unique_ptr<CD3DRasterizer> m_rasterizer;
    std::vector<std::unique_ptr<FeatureSource>> m_sources;
};

} // namespace

TEST_F(LibraryChoiceTest, BatchesGetShadersLinkedFromTheEngineFragments)
{
    ASSERT_NE(GetShaderLinker(), nullptr);
    // Here every case must end in linked shaders, so the table needs only the number of entries
    // and no fixed id.
    struct Case
    {
        const char* name;
        void (*make)(FeatureSource&);
        size_t entries;
    };
    const Case cases[] = {
        {"skinned with reflection",
         [](FeatureSource& s)
         {
             s.Geometry().bones = 2;
             s.m_hasSkinData = true;
             s.AddMaterial(REFLECTIVE, false);
         },
         2},
        {"four bones with waves",
         [](FeatureSource& s)
         {
             s.Geometry().bones = 4;
             s.m_hasSkinData = true;
             s.SetWarpParameters(std::make_unique<CWarpParameters>());
         },
         2},
        {"texture transform, float positions",
         [](FeatureSource& s)
         {
             s.AddMaterial(0, true);
             s.m_markerFlags = SOURCE_MARKER_FLOAT_POSITIONS;
         },
         2},
        {"facing", [](FeatureSource& s) { s.AddMaterial(2u << 28, false); }, 1},
        {"cel-shaded", [](FeatureSource& s) { s.m_hasCelShadingData = true; }, 1},
        {"lightmap with a texture transform",
         [](FeatureSource& s)
         {
             // A lightmap alone would be served by a fixed shader. The texture transform is what
             // calls for a linked one, and for a second entry.
             s.Geometry().channels = {0, 2};
             s.AddMaterial(0, true);
         },
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_sources.push_back(std::make_unique<FeatureSource>());
        FeatureSource* source = m_sources.back().get();
        c.make(*source);
        std::vector<CRenderableSource*> batch{source};
        m_rasterizer->UploadRenderableSources(batch);
        ASSERT_EQ(source->m_shaderLODs.size(), c.entries);
        // The cheaper distance entry is checked as strictly as the first: it too must link from
        // the fragments and have a device shader of its own.
        for (const ShaderLOD& entry : source->m_shaderLODs)
        {
            auto* linked = dynamic_cast<CDynamicShader*>(entry.m_shader);
            ASSERT_NE(linked, nullptr);
            EXPECT_TRUE(linked->IsAvailable());
            EXPECT_TRUE(linked->IsLinked());
            EXPECT_NE(linked->GetDeviceShader(), nullptr);
        }
        EXPECT_FALSE(m_rasterizer->NeedsSoftwareDraw(source));
    }
}
