// The sample particle content as a process: the same bytes every run, and the "puff" system loaded
// by name from the data folder with its smoke frames played there and back. Also the texture frame
// list: sibling lookup, the animation's loops and their limit, and the null frame.
#include "ParticleFixture.h"

#include "core/SourceDataSet.h"
#include "effects/ContactEffects.h"
#include "image/Material.h"
#include "physics/PhysicsMaterial.h"
#include "support/TempDir.h"

#include <cstdlib>

using test::ParticleFixture;

namespace
{

// Each test gets a fresh folder filled by the sample tool and a world data set that lives exactly
// as long as the test. Tests that load by a "data/particles/..." name must first make that folder
// the current one.
class SampleEffectsTest : public ParticleFixture
{
protected:
    void SetUp() override
    {
        ParticleFixture::SetUp();
        RegisterImageAssetTypes();
        // The three callbacks read a parameter block from text, serialize it and delete it. All of
        // them go through the parameter manager or the definition itself, and the first two hand
        // back a CMultiParamDef, or null when the definition is of another type.
        RegisterParameterAssetServices(
            {[](void** block, const char* text) -> CParamDef*
             { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
             [](CIOStream& stream, bool bWrite, CParamDef** def, void** block)
             {
                 // SerializeParameter may replace the definition through its pointer, so it works
                 // on a local copy of the base type; the result is then narrowed and written back
                 // to the caller.
                 CParamDef* d = *def;
                 const bool ok = GetParamManager()->SerializeParameter(stream, bWrite, &d, block);
                 *def = dynamic_cast<CMultiParamDef*>(d);
                 return ok;
             },
             [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
        RunTool(m_folder);
        // The world gets a bare pointer while the fixture keeps ownership, which is why TearDown
        // has to take it back.
        SetWorldDataSet(m_dataSet.get());
    }
    void TearDown() override
    {
        // The order matters: the world lets go of the data set first, then the set is destroyed,
        // and the base fixture is torn down last.
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        ParticleFixture::TearDown();
    }
    static void RunTool(const test::TempDir& folder)
    {
        const std::string command =
            std::string("'") + SAMPLE_EFFECTS_EXECUTABLE + "' '" + folder.Path() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string Particles(const std::string& name) const { return m_folder / ("data/particles/" + name); }
    // A system file beside the sample's textures.
    std::string WriteSystem(const std::string& name, const std::string& material)
    {
        // The material text is pasted directly before the closing brace, so each of its settings
        // must bring its own CRLF, the last one included. A single StandardRenderer is the
        // system's whole module list.
        return m_folder.WriteFile("data/particles/" + name,
                                  "ParticleSystem = {\r\nMaterialSettings = {\r\n" + material + "}\r\n" +
                                      Modules({"StandardRenderer"}) + "}\r\n\r\n");
    }

    test::TempDir m_folder;
    // Destroyed before the particle manager, as the world does: the module records need its registry.
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
};

} // namespace

TEST_F(SampleEffectsTest, EveryRunWritesTheSameBytes)
{
    // SetUp has already run the tool once into m_folder, so one more run gives the pair to
    // compare.
    test::TempDir second;
    RunTool(second);
    for (const char* name : {"spark.tga", "smoke1.tga", "smoke2.tga", "smoke3.tga", "smoke4.tga", "puff.psys",
                             "fountain.psys", "vortex.psys", "breeze.psys"})
    {
        const std::string bytes = m_folder.ReadFile(std::string("data/particles/") + name);
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, second.ReadFile(std::string("data/particles/") + name)) << name;
    }
    EXPECT_EQ(m_folder.ReadFile("data/particles/puff.psys").rfind("ParticleSystem = {\r\n", 0), 0u);
}

TEST_F(SampleEffectsTest, ThePuffLoadsByNameWithItsFramesThereAndBack)
{
    test::ScopedCurrentFolder current(m_folder.Path());
    CParticleSystemInstance puff;
    ASSERT_TRUE(puff.InitByName("data/particles/puff.psys", nullptr, CXForm(), 1.0f, true));
    EXPECT_EQ(puff.GetStride(), 44);
    EXPECT_EQ(puff.GetMaxCount(), 20); // detail level 1: the low-detail count
    const std::vector<CMaterial*>& frames = puff.GetTextureFrames();
    // Four pictures played there and back give 2 x 4 - 2 = 6 frames, because neither the first nor
    // the last is repeated on the way back.
    ASSERT_EQ(frames.size(), 6u); // 1 2 3 4 3 2
    for (CMaterial* frame : frames)
        ASSERT_NE(frame, nullptr);
    // These compare pointers: a picture met again on the way back is the same material object, not
    // a second one.
    EXPECT_EQ(frames[4], frames[2]);
    EXPECT_EQ(frames[5], frames[1]);
    EXPECT_NE(frames[0], frames[1]);
    for (CMaterial* frame : frames)
    {
        // The mask covers bits 0, 20 and 21, and all three must be clear. Bits 20 and 21 are the
        // ones that the blend modes set in FramesFollowTheAnimationSettingsWithinTheirLimit.
        EXPECT_EQ(frame->m_materialFlags & 0x300001u, 0u);
        EXPECT_EQ(frame->m_materialFlags & 0x1000u, 0x1000u);
    }
    // Sixty steps of 1/30 make two seconds of play, after which some particles must still be
    // alive.
    for (int i = 0; i < 60; ++i)
        puff.Update(1.0f / 30.0f);
    EXPECT_GT(puff.GetActiveCount(), 0);
}

TEST_F(SampleEffectsTest, TheMotionSamplesLoadWithTheirModulesAndRun)
{
    test::ScopedCurrentFolder current(m_folder.Path());
    struct Case
    {
        const char* file;
        int32_t stride;
        std::vector<std::string> modules; // in prototype order
    };
    const Case cases[] = {
        {"fountain.psys", 48,
         {"VolumeGenerator", "ColorBlendFunction", "AlphaFunction", "GrowthRate", "PlanarAcceleration", "LinearDrag",
          "StandardRenderer"}},
        {"vortex.psys", 108, {"VolumeGenerator", "3DRotation", "PoleAcceleration", "StandardRenderer"}},
        {"breeze.psys", 48, {"VolumeGenerator", "WindDrag", "StandardRenderer"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        CParticleSystemInstance system;
        ASSERT_TRUE(system.InitByName((std::string("data/particles/") + c.file).c_str(), nullptr, CXForm(), 1.0f, false));
        EXPECT_EQ(system.GetStride(), c.stride);
        std::vector<std::string> names;
        for (CParticleModule* module : system.GetModules())
            names.push_back(module->GetName());
        // Comparing whole lists catches a module that is missing, added or out of order.
        EXPECT_EQ(names, c.modules);
        for (int i = 0; i < 30; ++i)
            system.Update(1.0f / 30.0f);
        EXPECT_GT(system.GetActiveCount(), 0);
    }
    // The fountain's sparks fall back, turn from white toward blue and fade as they age.
    CParticleSystemInstance fountain;
    ASSERT_TRUE(fountain.InitByName("data/particles/fountain.psys", nullptr, CXForm(), 1.0f, false));
    // 45 steps are 1.5 seconds, long enough for some sparks to be on their way down.
    for (int i = 0; i < 45; ++i)
        fountain.Update(1.0f / 30.0f);
    int32_t falling = 0;
    for (int32_t index : ActiveIndexes(fountain))
    {
        const uint8_t* particle = fountain.GetParticle(index);
        const CColor color(LoadParamField<uint32_t>(particle, PARTICLE_COLOR));
        // The life field runs down from 1, so age is its complement. A spark with 0.25 of its life
        // left has age 0.75 and an expected alpha of 63.75; the tolerance of 1.5 absorbs the
        // rounding to a byte.
        const float age = 1.0f - LoadParamField<float>(particle, PARTICLE_LIFE);
        EXPECT_LE(color.GetRed(), color.GetBlue());
        EXPECT_NEAR(color.GetAlpha(), 255.0f * (1.0f - age), 1.5f);
        falling += LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY).z < 0.0f ? 1 : 0;
    }
    EXPECT_GT(falling, 0);
}

TEST_F(SampleEffectsTest, FramesFollowTheAnimationSettingsWithinTheirLimit)
{
    test::ScopedCurrentFolder current(m_folder.Path());
    struct Case
    {
        const char* material;
        size_t frames;
        bool null;
        uint32_t blendBits;
    };
    // Without AnimateTextures the four smoke pictures are listed once; three loops give 4 x 3 =
    // 12. Two billion loops would make eight billion frames, more than 32 bits hold, and must end
    // at MAX_TEXTURE_FRAMES. A single picture stays one frame whatever the loop count, and a
    // missing one still leaves one entry, which is null.
    const Case cases[] = {
        {"SourceBitmap = \"spark.tga\"\r\nTextureBlendMode = Additive\r\n", 1, false, 1u << 20},
        {"SourceBitmap = \"missing.tga\"\r\n", 1, true, 0},
        {"SourceBitmap = \"smoke*.tga\"\r\n", 4, false, 0},
        {"SourceBitmap = \"smoke*.tga\"\r\nAnimateTextures = true\r\nNumTextureAnimationLoops = 3\r\n", 12, false, 0},
        {"SourceBitmap = \"smoke*.tga\"\r\nAnimateTextures = true\r\nTextureBlendMode = Lighten\r\n"
         "NumTextureAnimationLoops = 2000000000\r\n",
         MAX_TEXTURE_FRAMES, false, 3u << 20},
        {"SourceBitmap = \"spark.tga\"\r\nAnimateTextures = true\r\nNumTextureAnimationLoops = 50\r\n", 1, false, 0},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.material);
        const std::string name = "system" + std::to_string(n++) + ".psys";
        WriteSystem(name, c.material);
        CParticleSystemInstance system;
        system.InitByName(("data/particles/" + name).c_str(), nullptr, CXForm(), 1.0f, false);
        // This must be fatal, as the checks below index the first frame.
        ASSERT_EQ(system.GetTextureFrames().size(), c.frames);
        EXPECT_EQ(system.GetTextureFrames()[0] == nullptr, c.null);
        // The null frame of the missing picture has no flags to read.
        if (!c.null)
        {
            EXPECT_EQ(system.GetTextureFrames()[0]->m_materialFlags & (3u << 20), c.blendBits);
        }
    }
}

// Every level reads the sample contact table: it parses without a single error, each statement
// filling its cells both ways.
TEST_F(SampleEffectsTest, TheContactTableReadsWithoutErrors)
{
    test::ScopedCurrentFolder folder(m_folder.Path());
    // The capture has to be in place before the table is constructed, or errors logged while it is
    // read would be missed.
    test::LogCapture log;
    CContactEffects effects("data/particles/contacteffects/contacteffects.ini");
    EXPECT_EQ(log.Text().find("Parse Error"), std::string::npos) << log.Text();
    size_t entries = 0;
    // The full square is walked, so a pair of different materials is counted at (m1, m2) and again
    // at (m2, m1), but a material paired with itself once: 3 x 2 + 1 = 7.
    for (uint32_t m1 = 0; m1 < PHYSICS_MATERIAL_COUNT; ++m1)
        for (uint32_t m2 = 0; m2 < PHYSICS_MATERIAL_COUNT; ++m2)
            entries += effects.GetCell(m1, m2).size();
    EXPECT_EQ(entries, 7u); // three pairs of two materials both ways, ice on ice once
}
