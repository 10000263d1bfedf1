// What RegisterEffects fills: the world's particle schema registration and manager release, and the
// level's particle group, driven as the level and the world drive them.
#include "ParticleFixture.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/SourceDataSet.h"
#include "effects/EffectsSeams.h"
#include "level/LevelSeams.h"
#include "params/ParamSeams.h"

using test::ParticleFixture;

// Both seam groups start out empty, so the pointers found afterwards can only come from the two
// register calls. A real world then runs its initialisation and destruction through those
// pointers, which tests the wiring as well as the addresses.
TEST(EffectsSeams, TheWorldRegistersTheSchemasOnceAndReleasesTheManager)
{
    GetWorldSeams() = CWorldSeams{};
    RegisterParamSeams();
    RegisterEffects();
    EXPECT_EQ(GetWorldSeams().params.RegisterParticleSchemas, &RegisterParticleSchemas);
    EXPECT_EQ(GetWorldSeams().shutdown.ReleaseParticleSystem, &DestroyParticleManager);
    {
        // The capture opens before the world exists, so it also sees what Init logs.
        test::LogCapture log;
        // The world lives only in this inner block, because its destructor has to run before the
        // last check.
        CGameWorld world;
        world.Init(nullptr, nullptr, nullptr, false);
        ASSERT_NE(world.GetParamManager(), nullptr);
        EXPECT_NE(world.GetParamManager()->FindParamDef("ParticleSystem"), nullptr);
        EXPECT_NE(world.GetParamManager()->FindParamDef("VolumeGenerator"), nullptr);
        // The curve types came with the parameter manager: no second registration was refused.
        EXPECT_FALSE(log.Contains("Already"));
        // The cast gives null both for a missing definition and for one of another kind, so the
        // assert below covers either case.
        auto* mod = dynamic_cast<CPolyParamDef*>(world.GetParamManager()->FindParamDef("ParticleMod"));
        ASSERT_NE(mod, nullptr);
        EXPECT_EQ(mod->GetSubtypeCount(), 19);
    }
    // The world's destruction released the manager and with it the module registry.
    EXPECT_EQ(CParticleModParamDef().GetSubtypeCount(), 0);
    // The seams are global. Left filled, they would carry over into whichever test runs next.
    GetWorldSeams() = CWorldSeams{};
}

TEST_F(ParticleFixture, TheLevelsParticleGroupDrivesSystems)
{
    RegisterEffects();
    const auto& particles = GetLevelSeams().particles;
    ASSERT_NE(particles.CreateSystem, nullptr);
    // A file that can't be found gives a null system, so callers have to test the result before
    // they use it.
    EXPECT_EQ(particles.CreateSystem("missing.psys", nullptr, CXForm(), 1.0f), nullptr);

    test::TempDir dir;
    // Only the text reader and the deleter are supplied. The reader's cast turns a definition of
    // any other kind into null.
    RegisterParameterAssetServices(
        {[](void** block, const char* text) -> CParamDef*
         { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
         nullptr, [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
    auto dataSet = std::make_unique<CSourceDataSet>();
    SetWorldDataSet(dataSet.get());
    const std::string path = dir.WriteFile(
        "rain.psys", "ParticleSystem = {\r\nSpawnSettings = {\r\nMaxParticlesHighDetail = 80\r\n"
                     "MaxParticlesLowDetail = 40\r\n}\r\n" +
                         Modules({"StandardRenderer", "VolumeGenerator"},
                                 "Timing = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n") +
                         "}\r\n\r\n");
    // The system starts at strength 0, so the first update below has to leave it empty even though
    // its generator's timing is a constant 1.
    CParticleSystemInstance* system = particles.CreateSystem(path.c_str(), nullptr, CXForm(), 0.0f);
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->IsRegistered());
    // Detail 0 selects the high-detail limit: 80 from the file, not 40.
    particles.SetDetailLevel(0.0f);
    EXPECT_EQ(system->GetMaxCount(), 80);
    particles.Update(system, 1.0f);
    EXPECT_EQ(system->GetActiveCount(), 0); // strength 0 emits nothing
    particles.SetStrength(system, 1.0f);
    CXForm moved;
    moved.m_position = {3, 4, 5};
    particles.SetTransform(system, moved);
    particles.Update(system, 0.5f);
    EXPECT_GT(system->GetActiveCount(), 0);
    EXPECT_EQ(system->GetEmitterPosition(), C3DVector(3, 4, 5));
    EXPECT_EQ(particles.GetForwardOffset(system), 0.0f);
    particles.Render(system, nullptr);
    particles.CheckReloadKey();
    particles.Delete(system);
    EXPECT_TRUE(GetParticleManager()->GetRegisteredSystems().empty());
    // The global pointer is cleared before the data set is destroyed, so it never refers to a
    // freed object.
    SetWorldDataSet(nullptr);
    dataSet.reset();
    GetWorldSeams() = CWorldSeams{};
    GetLevelSeams() = CLevelSeams{};
}
