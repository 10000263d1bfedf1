// Hostile particle definitions: huge and NaN values, owed particles that are always refused,
// unknown modules and truncated compiled files. Nothing may crash, loop without end or allocate
// without bound.
#include "ParticleFixture.h"

#include "core/SourceDataSet.h"

#include <limits>

using test::ParticleFixture;

// Covers the loop that pays out owed particles. A refused particle leaves the active count
// unchanged, so that count alone could never end the loop.
TEST_F(ParticleFixture, RefusedEmissionsOfAHugeAccumulatorEndTheUpdate)
{
    // Every particle is refused (emit scalar 1 below the minimum 5) while 1e30 are owed.
    void* block = Read("EmitterReference = {\r\nMinEmitScalar = 5\r\nMaxEmitScalar = 10\r\n}\r\n" +
                       Modules({"StandardRenderer", "VolumeGenerator"}, "EmitCount = 2\r\n"));
    CParticleSystemInstance system;
    system.Init(block, nullptr, CXForm(), 1.0f, false);
    // At 1e30 a float can't register the subtraction of a single particle, so a loop that only
    // counted the accumulator down would never finish.
    Generator(system)->SetAccumulator(1e30f);
    system.Update(0.1f);
    EXPECT_EQ(system.GetActiveCount(), 0);
    // The emitted count includes refused attempts: 100 here, while the active count stays 0.
    EXPECT_EQ(Generator(system)->GetEmittedCount(), 100u); // the store's maximum in attempts
}

// NaN is spelled out in the record text and also passed directly as detail, time step, velocity
// and emit scalar. Every comparison with NaN except != is false, so a limit or loop test written
// the wrong way round would let it through.
TEST_F(ParticleFixture, NotANumberAnywhereNeitherCrashesNorLoops)
{
    const std::string nan = "nan";
    void* block = Read("SpawnSettings = {\r\nParticleSize = " + nan + "\r\nLifeSpan = " + nan + "\r\nLifeVariance = " +
                       nan + "\r\nMaxParticlesHighDetail = 50\r\nMaxParticlesLowDetail = 50\r\n}\r\n" +
                       "RangeSettings = {\r\nRange = " + nan + "\r\nWrapParticlesWithinRange = true\r\n}\r\n" +
                       Modules({"StandardRenderer", "VolumeGenerator"},
                               "EmitBox = (nan,nan,nan), (1,1,1)\r\nTiming = {\r\ntype = \"ConstantFunction\"\r\n"
                               "data = nan\r\n}\r\n"));
    CParticleSystemInstance system;
    system.Init(block, nullptr, CXForm(), 1.0f, false);
    const float nanValue = std::numeric_limits<float>::quiet_NaN();
    // A NaN detail must end in an empty store instead of an arbitrary size.
    system.AllocateParticles(nanValue);
    EXPECT_EQ(system.GetMaxCount(), 0);
    // A valid detail rebuilds the store, so the updates below don't run merely on the empty one
    // left by the NaN.
    system.AllocateParticles(0.0f);
    Generator(system)->SetAccumulator(30.0f);
    for (int i = 0; i < 10; ++i)
        system.Update(0.1f);
    system.Update(nanValue);
    EXPECT_LE(system.GetActiveCount(), system.GetMaxCount());
    system.GetBounds();
    // Nothing is expected of the last two calls except that they return.
    system.EmitParticle(CXForm(), {nanValue, 0, 0}, nanValue, nullptr, CColor(0xFFFFFFFFu));
}

TEST_F(ParticleFixture, UnknownModulesAndOutOfRangeIndexesHaveNoModule)
{
    void* block = Read(Modules({"Bogus", "StandardRenderer", "AlsoBogus"}));
    uint8_t* vector = static_cast<uint8_t*>(block) + particle_system::MODULES;
    auto* elements = LoadParamField<uint8_t*>(vector, VECTOR_ELEMENTS_OFFSET);
    // The write goes straight into the second of the three elements, past the text reader, which
    // only deals in names.
    CPolyParamDef::SetValue(elements + POLY_INSTANCE_SIZE, 1000, nullptr); // an index past the table
    // The block was edited by hand after loading, so the values derived from its module list have
    // to be computed again before they are checked or used.
    CParticleSystemParamDef::UpdateDerivedMembers(block);
    EXPECT_EQ(StateSize(block), 32);
    CParticleSystemInstance system;
    system.Init(block, nullptr, CXForm(), 1.0f, false);
    EXPECT_EQ(system.GetModules().size(), 1u);
    EXPECT_EQ(system.GetRenderList(), (std::vector<int32_t>{0}));
    system.EmitParticle(CXForm(), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    system.Update(0.1f);
    // All three elements end with index -1 and no data, so that whatever tears the block down
    // later doesn't meet the index 1000.
    for (int i = 0; i < 3; ++i)
        CPolyParamDef::SetValue(elements + i * POLY_INSTANCE_SIZE, -1, nullptr);
}

// First loads the source once, which leaves a compiled file beside it, then feeds shortened copies
// of that file back through the same InitByName call.
TEST_F(ParticleFixture, ATruncatedCompiledFileLoadsNothingAndCrashesNothing)
{
    test::TempDir dir;
    RegisterParameterAssetServices(
        {[](void** block, const char* text) -> CParamDef*
         { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
         [](CIOStream& stream, bool bWrite, CParamDef** def, void** block)
         {
             // The serialiser works on a local pointer and the cast result is stored back, so the
             // caller gets a null definition if the stream held another kind, whatever the
             // returned flag says.
             CParamDef* d = *def;
             const bool ok = GetParamManager()->SerializeParameter(stream, bWrite, &d, block);
             *def = dynamic_cast<CMultiParamDef*>(d);
             return ok;
         },
         [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
    // Both counts still fit a signed 32-bit integer, so they reach the clamping code as plus and
    // minus two billion instead of failing as text.
    const std::string source =
        dir.WriteFile("big.psys", "ParticleSystem = {\r\nSpawnSettings = {\r\nMaxParticlesHighDetail = 2000000000\r\n"
                                  "MaxParticlesLowDetail = -2000000000\r\n}\r\n" +
                                      Modules({"3DRotation", "StandardRenderer", "VolumeGenerator"}, "EmitCount = -4\r\n"
                                              "Timing = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n") +
                                      "}\r\n\r\n");
    std::string compiled;
    {
        auto dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(dataSet.get());
        CParticleSystemInstance system;
        ASSERT_TRUE(system.InitByName(source.c_str(), nullptr, CXForm(), 1.0f, false));
        // The maximum counts are clamped, the negative batch emits nothing.
        EXPECT_EQ(system.GetStride(), 108);
        // Tries both ends of the detail range and the middle, since the two limits lie at opposite
        // extremes.
        for (float detail : {0.0f, 0.5f, 1.0f})
        {
            system.AllocateParticles(detail);
            EXPECT_GE(system.GetMaxCount(), 0);
            EXPECT_LE(system.GetMaxCount(), MAX_PARTICLE_COUNT);
        }
        for (int i = 0; i < 5; ++i)
            system.Update(0.1f);
        EXPECT_EQ(system.GetActiveCount(), 0);
        // The system lets go of its definition while the data set it came from is still installed.
        system.Shutdown();
        compiled = dir.ReadFile("big.param");
        SetWorldDataSet(nullptr);
    }
    // More than 40 bytes guarantees at least nine cuts in the loop below: 0, 5, 10 and so on up to
    // 40.
    ASSERT_GT(compiled.size(), 40u);
    // The compiled file cut short at many lengths, with its source gone.
    std::remove(source.c_str());
    for (size_t length = 0; length < compiled.size(); length += 5)
    {
        dir.WriteFile("big.param", compiled.substr(0, length));
        // Each length gets a new data set, so a definition loaded in an earlier round can't stand
        // in for the shortened file.
        auto dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(dataSet.get());
        CParticleSystemInstance system;
        // The result is ignored on purpose: update and shutdown must work on the system whether or
        // not it was initialised.
        system.InitByName(source.c_str(), nullptr, CXForm(), 1.0f, false);
        system.Update(0.1f);
        system.Shutdown();
        SetWorldDataSet(nullptr);
    }
}
