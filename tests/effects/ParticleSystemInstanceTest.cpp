// The running particle system: allocation by detail, emission and its refusals, ageing and
// integration, the range clip and wrap, the emitter velocity at the world's tick rate, priming,
// texture frames, detail changes, registration and the manager's reload.
#include "ParticleFixture.h"

#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "core/DebugSwitches.h"
#include "core/SourceDataSet.h"
#include "platform/win32/Keyboard.h"
#include "support/TempDir.h"

#include <cmath>

using test::ParticleFixture;

namespace
{

// A world whose tick rate a test sets.
class TickWorld : public CGameWorld
{
public:
    // Writes the inherited m_tickRate directly, so a test can choose a rate that differs from the
    // step it passes to Update.
    void SetTickRate(float rate) { m_tickRate = rate; }
};

// The closing brace is appended straight after the members, so the last member passed in has to
// end with its own \r\n. Range and Emitter work the same way.
std::string SpawnText(const std::string& members)
{
    return "SpawnSettings = {\r\n" + members + "}\r\n";
}
std::string Range(const std::string& members)
{
    return "RangeSettings = {\r\n" + members + "}\r\n";
}
std::string Emitter(const std::string& members)
{
    return "EmitterReference = {\r\n" + members + "}\r\n";
}

// An emitter at the origin without generator; only StandardRenderer plus the given modules.
CXForm At(float x, float y, float z)
{
    CXForm xf;
    // Identity comes first and the position second, because resetting the transform afterwards
    // would lose the position. The result has no rotation, and serves both as an emitter placement
    // and as the placement of a single particle.
    xf.SetIdentity();
    xf.m_position = {x, y, z};
    return xf;
}

} // namespace

// Init allocates once by the manager's detail level; the explicit AllocateParticles call then
// replaces that store with one for the level under test. Detail 0 gives the high count and detail
// 1 the low one, with a straight line between them.
TEST_F(ParticleFixture, MaximumCountAndEmissionRateFollowTheDetailLevel)
{
    // Maximum is high + (low - high) * detail, and rate is the maximum divided by the life span
    // plus half the variance, the count that keeps the store full.
    struct Case
    {
        int32_t high, low;
        float detail, lifeSpan, lifeVariance;
        int32_t maximum;
        float rate;
    };
    // First row: 100 + (20 - 100) * 0.5 = 60 particles, living 1 second, so 60 per second. Third
    // row: the low count of 20 over 1 + 1 / 2 = 1.5 seconds. With a life span of 0 there is
    // nothing to divide by and the rate is 0.
    const Case cases[] = {
        {100, 20, 0.5f, 1.0f, 0.0f, 60, 60.0f}, {100, 20, 0.0f, 2.0f, 0.0f, 100, 50.0f},
        {100, 20, 1.0f, 1.0f, 1.0f, 20, 20.0f / 1.5f}, {100, 20, 1.0f, 0.0f, 0.0f, 20, 0.0f},
        // Hostile counts are clamped: no billions of tag links, no wrapped negatives.
        {2000000000, 2000000000, 0.0f, 1.0f, 0.0f, MAX_PARTICLE_COUNT, float(MAX_PARTICLE_COUNT)},
        {-50, -50, 0.0f, 1.0f, 0.0f, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        void* block = Read(SpawnText("MaxParticlesHighDetail = " + std::to_string(c.high) + "\r\nMaxParticlesLowDetail = " +
                                 std::to_string(c.low) + "\r\nLifeSpan = " + std::to_string(c.lifeSpan) +
                                 "\r\nLifeVariance = " + std::to_string(c.lifeVariance) + "\r\n") +
                           Emitter("TagRender = true\r\n") + Modules({"StandardRenderer"}));
        CParticleSystemInstance system;
        system.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
        system.AllocateParticles(c.detail);
        EXPECT_EQ(system.GetMaxCount(), c.maximum) << c.high << " " << c.detail;
        EXPECT_FLOAT_EQ(system.GetEmissionRate(), c.rate);
        // With TagRender on there is one link per possible particle, so the link array is sized by
        // the clamped maximum and not by the raw count in the text.
        EXPECT_EQ(system.GetTagLinks().size(), size_t(c.maximum));
    }
}

// Both refusals, a scalar below the minimum and a full store, return -1 and leave the active count
// as it was. A scalar above the maximum is not refused but reduced.
TEST_F(ParticleFixture, EmissionFillsTheRecordAndRefusesWhatTheDefinitionForbids)
{
    // Both counts are 2 so that the store holds two particles at any detail level. The colour
    // -16711936 is 0xFF00FF00 as a signed number, opaque green, and using it for both ends of the
    // range takes the randomness out of the colour.
    void* block = Read(SpawnText("MaxParticlesHighDetail = 2\r\nMaxParticlesLowDetail = 2\r\nParticleSize = 0.5\r\n"
                             "LifeSpan = 2\r\n") +
                       Emitter("ScaleInitialSizeByEmitter = true\r\nMinEmitScalar = 0.5\r\nMaxEmitScalar = 2\r\n") +
                       "MaterialSettings = {\r\nColorRange1 = -16711936\r\nColorRange2 = -16711936\r\n}\r\n" +
                       Modules({"StandardRenderer", "LinearDrag", "3DRotation"}));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
    // A record with every field; no init module here writes the mass or the stretch.
    ASSERT_EQ(system.GetStride(), 108);
    // Below the minimum: nothing.
    EXPECT_EQ(system.EmitParticle(At(1, 2, 3), {4, 5, 6}, 0.25f, nullptr, CColor(0xFFFFFFFFu)), -1);
    EXPECT_EQ(system.GetActiveCount(), 0);
    // Above the maximum: clamped to it, which scales the size.
    const int32_t first = system.EmitParticle(At(1, 2, 3), {4, 5, 6}, 10.0f, nullptr, CColor(0x80FFFFFFu));
    ASSERT_EQ(first, 0);
    const uint8_t* p = system.GetParticle(first);
    // The scalar 10 is cut to 2, and 2 * 0.5 gives a size of 1.
    EXPECT_FLOAT_EQ(LoadParamField<float>(p, PARTICLE_SIZE), 1.0f);
    EXPECT_EQ(LoadParamField<float>(p, PARTICLE_LIFE), 1.0f);
    // Life runs from 1 down to 0 whatever the life span is, so the span appears in the rate: 1 / 2
    // seconds = 0.5 per second.
    EXPECT_FLOAT_EQ(LoadParamField<float>(p, PARTICLE_LIFE_RATE), 0.5f);
    EXPECT_EQ(Position(system, first), C3DVector(1, 2, 3));
    EXPECT_EQ(Velocity(system, first), C3DVector(4, 5, 6));
    // No module sets these two fields here, so the 1 comes from the store itself and keeps a
    // particle neutral in mass and stretch.
    EXPECT_EQ(LoadParamField<float>(p, PARTICLE_INVERSE_MASS), 1.0f);
    EXPECT_EQ(LoadParamField<float>(p, PARTICLE_STRETCH), 1.0f);
    // Green scaled by the emitter colour's alpha of 128/255.
    EXPECT_EQ(CColor(LoadParamField<uint32_t>(p, PARTICLE_COLOR)).GetGreen(), 255);
    EXPECT_EQ(CColor(LoadParamField<uint32_t>(p, PARTICLE_COLOR)).GetAlpha(), 128);
    ASSERT_EQ(system.EmitParticle(At(0, 0, 0), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu)), 1);
    // The store is full and has no free record.
    const std::vector<uint8_t> before(system.GetParticle(0), system.GetParticle(0) + 2 * 108);
    EXPECT_EQ(system.EmitParticle(At(0, 0, 0), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu)), -1);
    EXPECT_EQ(system.GetActiveCount(), 2);
    EXPECT_EQ(std::vector<uint8_t>(system.GetParticle(0), system.GetParticle(0) + 2 * 108), before);
    // New particles go in at the head of the active list, so the newest index comes first.
    EXPECT_EQ(ActiveIndexes(system), (std::vector<int32_t>{1, 0}));
}

// A dead particle's record goes to the free list with its contents intact. Code that relies on a
// field being fresh after emission has to write it, as the second emission here shows.
TEST_F(ParticleFixture, UpdateAgesMovesAndRecyclesRecordsWithoutClearingThem)
{
    // A drag of 0 gives the record its mass field and changes nothing; the mass module would set it.
    void* block = Read(SpawnText("LifeSpan = 1\r\n") + Modules({"StandardRenderer", "LinearDrag"}));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 0.0f, false);
    const int32_t a = system.EmitParticle(At(0, 0, 0), {1, 0, 0}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    system.Update(0.5f);
    EXPECT_FLOAT_EQ(LoadParamField<float>(system.GetParticle(a), PARTICLE_LIFE), 0.5f);
    EXPECT_EQ(Position(system, a), C3DVector(0.5f, 0, 0));
    // A marker value that emission does not overwrite; finding it again after the record is reused
    // proves that the record was not reset.
    StoreParamField<float>(system.GetParticle(a), 3.0f, PARTICLE_INVERSE_MASS);
    // The second half second brings life from 0.5 to 0. The record leaves the active list and
    // becomes the head of the free list.
    system.Update(0.5f);
    EXPECT_EQ(system.GetActiveCount(), 0);
    EXPECT_EQ(system.GetFreeHead(), a);
    EXPECT_FLOAT_EQ(system.GetAge(), 1.0f);
    // The record is taken back as it was left.
    const int32_t b = system.EmitParticle(At(0, 0, 0), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    EXPECT_EQ(b, a);
    EXPECT_EQ(LoadParamField<float>(system.GetParticle(b), PARTICLE_INVERSE_MASS), 3.0f);
    // -1 marks an empty free list. The store still has unused records at this point, so the free
    // list holds recycled records only, not those that were never handed out.
    EXPECT_EQ(system.GetFreeHead(), -1);

    // Life span 0: such a particle never ages.
    void* still = Read(SpawnText("LifeSpan = 0\r\n") + Modules({"StandardRenderer"}));
    CParticleSystemInstance ageless;
    ageless.Init(still, nullptr, At(0, 0, 0), 1.0f, false);
    ASSERT_EQ(ageless.EmitParticle(At(0, 0, 0), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu)), 0);
    for (int i = 0; i < 10; ++i)
        ageless.Update(1.0f);
    EXPECT_EQ(ageless.GetActiveCount(), 1);
}

// Deaths and re-emission leave the active list jumping about the store: walks still follow the links,
// once per particle, in list order.
TEST_F(ParticleFixture, WalksFollowTheLinksWhereverTheRecordsSit)
{
    void* block = Read(SpawnText("LifeSpan = 100\r\nMaxParticlesHighDetail = 12\r\nMaxParticlesLowDetail = 12\r\n") +
                       Modules({"StandardRenderer", "LinearDrag"}));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 0.0f, false);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(system.EmitParticle(At(0, 0, 0), {1, 0, 0}, 1.0f, nullptr, CColor(0xFFFFFFFFu)), i);
    // The reference order: start at the active head and follow each record's next index until it
    // turns negative.
    const auto linked = [&]
    {
        std::vector<int32_t> order;
        for (int32_t index = system.GetActiveHead(); index >= 0; index = system.GetNext(system.GetParticle(index)))
            order.push_back(index);
        return order;
    };
    // The same walk through ForEachParticle, which must also pass a pointer that matches the index
    // it reports.
    const auto walked = [&]
    {
        std::vector<int32_t> order;
        ForEachParticle(system,
                        [&](uint8_t* particle, int32_t index)
                        {
                            EXPECT_EQ(particle, system.GetParticle(index));
                            order.push_back(index);
                        });
        return order;
    };
    EXPECT_EQ(walked(), (std::vector<int32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));

    // Particles at the head, in runs and alone die in one update; three new ones take their records.
    for (const int32_t dying : {11, 9, 8, 4, 0})
        StoreParamField<float>(system.GetParticle(dying), 0.001f, PARTICLE_LIFE);
    // With a life span of 100 this step takes 0.5 / 100 = 0.005 off each life. That finishes the
    // five particles set to 0.001, while the others stay at about 0.995.
    system.Update(0.5f);
    EXPECT_EQ(walked(), (std::vector<int32_t>{10, 7, 6, 5, 3, 2, 1}));
    // Seven particles survived, and the three new ones bring the list to ten. They sit in records
    // freed by the deaths, so list order and index order no longer agree.
    for (int i = 0; i < 3; ++i)
        system.EmitParticle(At(0, 0, 0), {1, 0, 0}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    const std::vector<int32_t> order = linked();
    ASSERT_EQ(order.size(), 10u);
    EXPECT_EQ(walked(), order);

    // One more update moves every live particle once.
    std::vector<C3DVector> before;
    for (const int32_t index : order)
        before.push_back(Position(system, index));
    system.Update(0.25f);
    // At speed 1 the step adds 0.25, which a float holds exactly, so plain equality is enough. A
    // particle visited twice would have moved 0.5 and one that was skipped would not have moved.
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(Position(system, order[i]).x, before[i].x + 0.25f) << "particle " << order[i];
    EXPECT_EQ(walked(), order);
}

// The two range modes act differently: clipping marks a particle for removal by cutting its life,
// while wrapping keeps it alive and shifts it back into the cube around the emitter.
TEST_F(ParticleFixture, ClipKillsOnTheNextUpdateAndWrapMovesByWholeWidths)
{
    void* clipped = Read(Range("Range = 1\r\nClipParticlesWithinRange = true\r\n") + SpawnText("LifeSpan = 100\r\n") +
                         Modules({"StandardRenderer", "InitialMass"}));
    CParticleSystemInstance clip;
    clip.Init(clipped, nullptr, At(0, 0, 0), 0.0f, false);
    clip.EmitParticle(At(0.5f, 0, 0), {1, 0, 0}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    clip.Update(1.0f); // now at 1.5: outside, still alive this tick
    EXPECT_EQ(clip.GetActiveCount(), 1);
    // The clip does not unlink the particle itself. It lowers the life to 0.0001 and leaves the
    // removal to the next update, which needs only a tiny step.
    EXPECT_FLOAT_EQ(LoadParamField<float>(clip.GetParticle(0), PARTICLE_LIFE), 0.0001f);
    clip.Update(0.001f);
    EXPECT_EQ(clip.GetActiveCount(), 0);

    struct Case
    {
        float start, wrapped;
    };
    // The cube is [-2, 2): width 4.
    const Case cases[] = {{1.0f, 1.0f}, {-3.0f, 1.0f}, {-11.0f, 1.0f}, {2.5f, -1.5f}, {10.5f, -1.5f}, {2.0f, 2.0f}};
    for (const Case& c : cases)
    {
        void* wrapped = Read(Range("Range = 2\r\nWrapParticlesWithinRange = true\r\n") + SpawnText("LifeSpan = 100\r\n") +
                             Modules({"StandardRenderer", "InitialMass"}));
        CParticleSystemInstance wrap;
        wrap.Init(wrapped, nullptr, At(0, 0, 0), 0.0f, false);
        wrap.EmitParticle(At(c.start, 0, c.start), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
        // A step of 0 with a zero velocity moves nothing, so the change in position is the wrap
        // alone. Checking x and z shows that the axes wrap independently of y, which stays 0.
        wrap.Update(0.0f);
        EXPECT_FLOAT_EQ(Position(wrap, 0).x, c.wrapped) << c.start;
        EXPECT_FLOAT_EQ(Position(wrap, 0).z, c.wrapped) << c.start;
    }
}

TEST_F(ParticleFixture, EmitterVelocityUsesTheWorldTickRate)
{
    TickWorld world;
    world.Init(nullptr, nullptr, nullptr, false);
    world.SetTickRate(30.0f);
    void* block = Read(Emitter("AddEmitterVelocity = true\r\n") + Modules({"StandardRenderer", "InitialMass"}));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
    system.SetEmitterTransform(At(0.1f, 0, 0));
    // The emitter moved 0.1 since Init. At 30 ticks per second that is 0.1 * 30 = 3, whereas
    // dividing by this step of 0.5 would give only 0.2.
    system.Update(0.5f); // the owner's step differs from the world's tick
    EXPECT_NEAR(system.GetEmitterVelocity().x, 3.0f, 1e-5f);
    const int32_t index = system.EmitParticle(At(0, 0, 0), {0, 1, 0}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    // AddEmitterVelocity adds the 3 along x to the velocity passed in, so the particle leaves with
    // (3, 1, 0).
    EXPECT_NEAR(Velocity(system, index).x, 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(Velocity(system, index).y, 1.0f);
}

// Init alone does the priming: no Update is called here, yet the system's age already equals the
// life span.
TEST_F(ParticleFixture, PrimingRunsOneLifeSpanOfUpdates)
{
    void* block = Read(SpawnText("KeepEmitterPrimed = true\r\nLifeSpan = 2\r\nMaxParticlesHighDetail = 10\r\n"
                             "MaxParticlesLowDetail = 10\r\n") +
                       Modules({"StandardRenderer", "VolumeGenerator"},
                               "Timing = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n"));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
    EXPECT_NEAR(system.GetAge(), 2.0f, 1e-5f);
    // The rate is 10 / 2 = 5 per second, so two seconds yield about 10 particles. The lower limit
    // of 8 leaves room for fractions of a particle and for early deaths.
    EXPECT_GE(system.GetActiveCount(), 8);
}

// TickGeneratorsSeparate takes emission out of Update but leaves the generator active as an
// initialiser for particles emitted by a direct call.
TEST_F(ParticleFixture, SeparateGeneratorsNeverEmitFromUpdate)
{
    void* block = Read(Emitter("TickGeneratorsSeparate = true\r\n") +
                       Modules({"StandardRenderer", "VolumeGenerator"},
                               "Timing = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n"));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
    // Five seconds in total, long enough for a generator driven by Update to have emitted
    // something.
    for (int i = 0; i < 50; ++i)
        system.Update(0.1f);
    EXPECT_EQ(system.GetActiveCount(), 0);
    // A particle emitted from outside still gets the generator's velocity.
    const int32_t index = system.EmitParticle(At(0, 0, 0), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    // The velocity passed in is zero, so the whole z component comes from the generator.
    EXPECT_GE(Velocity(system, index).z, 0.5f);
}

TEST_F(ParticleFixture, DetailChangesReallocateRegisteredSystemsOnly)
{
    void* block = Read(SpawnText("MaxParticlesHighDetail = 100\r\nMaxParticlesLowDetail = 20\r\n") +
                       Modules({"StandardRenderer"}));
    CParticleSystemInstance registered, loose;
    registered.Init(block, nullptr, At(0, 0, 0), 1.0f, true);
    loose.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
    EXPECT_EQ(registered.GetMaxCount(), 20); // detail level 1.0 at start
    // Puts one particle in the store so that its loss in the reallocation can be seen.
    registered.EmitParticle(At(0, 0, 0), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    // The count becomes 100 + (20 - 100) * 0.5 = 60. The store is rebuilt and not resized, so live
    // particles are dropped.
    GetParticleManager()->SetDetailLevel(0.5f);
    EXPECT_EQ(registered.GetMaxCount(), 60);
    EXPECT_EQ(registered.GetActiveCount(), 0);
    EXPECT_EQ(loose.GetMaxCount(), 20);
    EXPECT_EQ(GetParticleManager()->GetRegisteredSystems().size(), 1u);
    // Shutdown both removes the system from the manager's list and clears its definition.
    registered.Shutdown();
    EXPECT_TRUE(GetParticleManager()->GetRegisteredSystems().empty());
    EXPECT_EQ(registered.GetDefinition(), nullptr);
}

TEST_F(ParticleFixture, GlobalSystemsAreFoundByName)
{
    void* block = Read("Name = \"Sparks\"\r\n" + Modules({"StandardRenderer"}));
    // The flag is written straight into the parameter block, at the emitter section's offset plus
    // its own, and before Init receives the block.
    StoreParamField<int32_t>(block, 1, particle_system::EMITTER + particle_emitter::IS_GLOBAL);
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 1.0f, true);
    // The definition is named "Sparks", so this lookup also shows that case is ignored.
    EXPECT_EQ(GetParticleManager()->FindGlobalSystem("sparks"), &system);
    EXPECT_EQ(GetParticleManager()->FindGlobalSystem("other"), nullptr);
}

TEST_F(ParticleFixture, BoundsHoldEveryParticlePositionOrTheEmitter)
{
    void* block = Read(SpawnText("LifeSpan = 10\r\n") + Modules({"StandardRenderer"}));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(5, 6, 7), 1.0f, false);
    // With no particles the box shrinks to the emitter's own position.
    EXPECT_EQ(system.GetBounds().m_min, C3DVector(5, 6, 7));
    system.EmitParticle(At(1, 2, 3), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    system.EmitParticle(At(-1, 4, 0), {}, 1.0f, nullptr, CColor(0xFFFFFFFFu));
    system.Update(0.0f);
    // Each axis is taken on its own: the minimum has x and z from the second particle and y from
    // the first. The emitter at (5, 6, 7) no longer counts once particles exist.
    EXPECT_EQ(system.GetBounds().m_min, C3DVector(-1, 2, 0));
    EXPECT_EQ(system.GetBounds().m_max, C3DVector(1, 4, 3));
}

TEST_F(ParticleFixture, TagLinksJoinTheOwnersListAndLeaveItOnDeath)
{
    void* block = Read(Emitter("TagRender = true\r\n") + SpawnText("LifeSpan = 1\r\n") + Modules({"StandardRenderer"}));
    CParticleSystemInstance system;
    system.Init(block, nullptr, At(0, 0, 0), 0.0f, false);
    // The list head belongs to the caller, while the links themselves live in the system's array,
    // one per record under the same index.
    ParticleTagLink head;
    system.EmitParticle(At(0, 0, 0), {}, 1.0f, &head, CColor(0xFFFFFFFFu));
    system.EmitParticle(At(0, 0, 0), {}, 1.0f, &head, CColor(0xFFFFFFFFu));
    // Each link is inserted directly after the head, so the later particle comes first.
    EXPECT_EQ(head.m_next, &system.GetTagLinks()[1]);
    EXPECT_EQ(head.m_next->m_next, &system.GetTagLinks()[0]);
    // Two seconds exceed the life span of 1, so both particles die in one update and each has to
    // take its link out of the caller's list.
    system.Update(2.0f);
    EXPECT_EQ(head.m_next, nullptr);
}

TEST_F(ParticleFixture, ModuleListsFollowTheFlagsAndCopiesAreBoundPerSystem)
{
    void* block = Read(Modules({"StandardRenderer", "VolumeGenerator", "MotionBlurRenderer", "NoSuchModule",
                                "GrowthRate"}));
    CParticleSystemInstance a, b;
    a.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
    b.Init(block, nullptr, At(0, 0, 0), 1.0f, false);
    // Sorted: generator 0, growth 4, renderer 15, motion blur 18, unknown last (no module).
    ASSERT_EQ(a.GetModules().size(), 4u);
    // The numbers are positions in the sorted module list: 0 generator, 1 growth, 2 renderer, 3
    // motion blur. Motion blur appears in the init, update and render lists; the standard renderer
    // only renders.
    EXPECT_EQ(a.GetInitList(), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(a.GetUpdateList(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(a.GetRenderList(), (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(a.GetGeneratorList(), (std::vector<int32_t>{0}));
    // The argument here is a module number, not a list position. Generators are copied for each
    // system, while the standard renderer at position 2 is the manager's shared prototype, number
    // 15.
    EXPECT_NE(a.GetModules()[0], GetParticleManager()->GetModulePrototype(0));
    EXPECT_NE(a.GetModules()[0], b.GetModules()[0]);
    EXPECT_EQ(a.GetModules()[2], GetParticleManager()->GetModulePrototype(15));
    // Without any texture in the definition there is still one frame, with a null material.
    EXPECT_EQ(a.GetTextureFrames(), (std::vector<CMaterial*>{nullptr}));
}

// ---------------------------------------------------------------------------------------------
// Assets: loading by name, not-found, the reload key and the reload itself.

namespace
{

class ParticleAssetTest : public ParticleFixture
{
protected:
    void SetUp() override
    {
        ParticleFixture::SetUp();
        RegisterParameterAssetServices(
            {[](void** block, const char* text) -> CParamDef*
             { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
             [](CIOStream& stream, bool bWrite, CParamDef** def, void** block)
             {
                 // The serialiser works on a local pointer of the base type. The caller's pointer
                 // is then narrowed to CMultiParamDef and becomes null for any other kind, while
                 // the return value reports the serialising alone.
                 CParamDef* d = *def;
                 const bool ok = GetParamManager()->SerializeParameter(stream, bWrite, &d, block);
                 *def = dynamic_cast<CMultiParamDef*>(d);
                 return ok;
             },
             [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
        SetWorldDataSet(m_dataSet.get());
        EngineDebug = true;
    }
    void TearDown() override
    {
        EngineDebug = false;
        // Key states and the debug switch are global, so they are reset here, which also happens
        // when an assertion has ended a test early.
        for (int key : {int(platform::VK_CONTROL), int(platform::VK_SHIFT), int('R')})
            platform::SetAsyncKeyDown(key, false);
        m_systems.clear();
        // The global pointer is cleared before the data set it refers to is destroyed, and the
        // base class takes down its part last.
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        ParticleFixture::TearDown();
    }
    // High and low counts are equal, so the maximum read back is the number in the file at any
    // detail level. Calling it again with the same name replaces the source.
    std::string WriteSystem(const std::string& name, int32_t maximum)
    {
        return m_dir.WriteFile(name, "ParticleSystem = {\r\n" +
                                         SpawnText("MaxParticlesHighDetail = " + std::to_string(maximum) +
                                               "\r\nMaxParticlesLowDetail = " + std::to_string(maximum) + "\r\n") +
                                         Modules({"StandardRenderer"}) + "}\r\n\r\n");
    }
    void HoldReloadKeys(bool down)
    {
        for (int key : {int(platform::VK_CONTROL), int(platform::VK_SHIFT), int('R')})
            platform::SetAsyncKeyDown(key, down);
    }

    test::TempDir m_dir;
    // Destroyed before the particle manager, as the world does: the module records need its registry.
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
    std::vector<std::unique_ptr<CParticleSystemInstance>> m_systems;
};

} // namespace

TEST_F(ParticleAssetTest, InitByNameLoadsTheAssetOrLogsNotFound)
{
    const std::string path = WriteSystem("puff.psys", 7);
    CParticleSystemInstance system;
    EXPECT_TRUE(system.InitByName(path.c_str(), nullptr, At(0, 0, 0), 1.0f, true));
    EXPECT_EQ(system.GetMaxCount(), 7);
    EXPECT_GE(system.GetAssetIndex(), 0);

    test::LogCapture log;
    CParticleSystemInstance missing;
    EXPECT_FALSE(missing.InitByName((m_dir / "none.psys").c_str(), nullptr, At(0, 0, 0), 1.0f, true));
    EXPECT_TRUE(log.Contains("Particle System '" + (m_dir / "none.psys") + "' not found! -- Current Directory: "));
    EXPECT_EQ(missing.GetDefinition(), nullptr);
    // A failed load leaves a system without a definition, and updating it must do nothing harmful.
    missing.Update(1.0f);
}

TEST_F(ParticleAssetTest, TheReloadKeyActsOnlyWithTheDebugSwitchAndAllThreeKeys)
{
    const std::string path = WriteSystem("puff.psys", 7);
    auto system = std::make_unique<CParticleSystemInstance>();
    ASSERT_TRUE(system->InitByName(path.c_str(), nullptr, At(0, 0, 0), 0.5f, true));
    // The file changes; a source not older than its compiled file is compiled again.
    WriteSystem("puff.psys", 9);

    // Three attempts follow: Control and Shift without R, all keys with the debug switch off, then
    // everything together. Only the last may bring the count from 7 to 9.
    HoldReloadKeys(true);
    platform::SetAsyncKeyDown('R', false);
    GetParticleManager()->CheckReloadKey();
    EXPECT_EQ(system->GetMaxCount(), 7);
    platform::SetAsyncKeyDown('R', true);
    EngineDebug = false;
    GetParticleManager()->CheckReloadKey();
    EXPECT_EQ(system->GetMaxCount(), 7);
    EngineDebug = true;
    GetParticleManager()->CheckReloadKey();
    EXPECT_EQ(system->GetMaxCount(), 9);
    // The multiplier is not part of the asset, so the reload has to carry over the value given to
    // InitByName, and the registration with it.
    EXPECT_EQ(system->GetEmissionMultiplier(), 0.5f);
    EXPECT_TRUE(system->IsRegistered());
}

TEST_F(ParticleAssetTest, ReloadOfADeletedAssetLeavesTheSystemWithoutADefinition)
{
    const std::string path = WriteSystem("puff.psys", 7);
    CParticleSystemInstance system;
    ASSERT_TRUE(system.InitByName(path.c_str(), nullptr, At(0, 0, 0), 1.0f, true));
    std::remove(path.c_str());
    // The compiled file goes as well as the source, so that the reload has neither to load from.
    std::remove((m_dir / "puff.param").c_str());
    test::LogCapture log;
    GetParticleManager()->ReloadAll();
    EXPECT_TRUE(log.Contains("not found!"));
    EXPECT_EQ(system.GetDefinition(), nullptr);
    EXPECT_FALSE(system.IsRegistered());
    system.Update(1.0f);
}

TEST_F(ParticleFixture, AParentNodePlacesTheEmitterAndItsMotionGivesTheEmitterVelocity)
{
    CXFormNode parent;
    CXForm placed;
    placed.m_orientation.RotateZ(1.5707964f);
    placed.m_position = {10, 0, 0};
    parent.SetLocalTransform(placed);
    void* block = Read(Modules({"StandardRenderer", "InitialMass"}));
    CParticleSystemInstance system;
    system.Init(block, &parent, At(1, 0, 0), 1.0f, false);
    // The expected point comes from the same transform the parent uses, so the test does not
    // depend on which way RotateZ turns.
    const C3DVector expected = placed.TransformPoint({1, 0, 0});
    EXPECT_EQ(system.GetEmitterPosition(), expected);
    const CXForm world = system.GetEmitterWorldXForm();
    EXPECT_EQ(world.m_position, expected);
    // The emitter's own transform has no rotation, so its world orientation must be the parent's.
    // Rotating the x axis by both compares them.
    EXPECT_EQ(world.m_orientation.RotateVector({1, 0, 0}), placed.m_orientation.RotateVector({1, 0, 0}));
    // The parent moves one metre along y; without a world the step's own rate applies.
    placed.m_position = {10, 1, 0};
    parent.SetLocalTransform(placed);
    // The system keeps following the node given to Init, without a SetEmitterTransform call. The
    // move of 1 over a step of 0.5 gives a velocity of 2.
    system.Update(0.5f);
    EXPECT_EQ(system.GetEmitterPosition(), placed.TransformPoint({1, 0, 0}));
    EXPECT_NEAR(system.GetEmitterVelocity().y, 2.0f, 1e-4f);
}
