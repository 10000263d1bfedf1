// "ParticleSpawner": binding by name or asset, counters, caps, batches, death spawns, self-spawning,
// the shared separate-generator flag, spawn frames, tag links, and the bind cycle and full-store
// mends.
#include "SpawnFixture.h"

#include <chrono>
#include <cmath>

using test::SpawnFixture;

namespace
{

// Checks how a ParticleSpawner module binds its target and when it adds particles to it. Most
// tests write a target file and a parent file that names it, load the parent with Make, emit one
// parent particle by hand and count the target's particles after fixed ticks. The spawner keeps a
// counter per parent particle that grows by rate times dt; whole steps of it trigger batches until
// the cap is reached. Later tests cover bad bindings: missing files, cycles, chains that fan out
// and a target that is full. Targets owned by a spawner go when m_systems is cleared, so pointers
// to them must not be used after that.
const SpawnFixture::Module RENDERER{"StandardRenderer", ""};

// childrenAfterTick holds running totals in the target, one for each tick, not the number added by
// that tick.
struct RateCase
{
    const char* label;
    float rate;
    float dt;
    int32_t maxCount;
    int32_t atOnce;
    std::vector<int32_t> childrenAfterTick;
};

} // namespace

TEST_F(SpawnFixture, RatesCapsAndBatches)
{
    // At rate 10 and dt 0.05 the counter grows by 0.5 a tick, so a whole step is reached on ticks
    // 2, 4, 6 and 8. The cap counts steps, not particles: a cap of 4 with three at once ends at
    // 12. At rate 4 and dt 0.25 each tick is a whole step, and the cap of 3 stops it after the
    // third.
    const std::vector<RateCase> cases = {
        {"rate 10 at dt 0.05: one every second tick, four at most",
         10.0f,
         0.05f,
         4,
         1,
         {0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4}},
        {"three at once per counter step", 10.0f, 0.05f, 4, 3, {0, 3, 3, 6, 6, 9, 9, 12, 12, 12}},
        {"a cap of 0 spawns nothing", 10.0f, 0.05f, 0, 1, {0, 0, 0, 0}},
        {"a whole step per tick", 4.0f, 0.25f, 3, 1, {1, 2, 3, 3, 3}},
    };
    int serial = 0;
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::string suffix = std::to_string(serial++);
        // A life of 100 s and room for 1000 mean that no child dies or is refused during the
        // ticks, so the count shows spawns alone.
        const std::string target = Write("sparks" + suffix, 100.0f, 1000, {RENDERER});
        // Spawner() adds a constant rate modifier of 1, which leaves SpawnRate as the only thing
        // that sets the pace.
        const std::string parent =
            Write("firework" + suffix, 100.0f, 10,
                  {RENDERER,
                   {"ParticleSpawner",
                    Spawner(target, "SpawnRate = " + std::to_string(c.rate) +
                                        "\r\nMaxSpawnCount = " + std::to_string(c.maxCount) +
                                        "\r\nNumSpawnedAtOnce = " + std::to_string(c.atOnce) + "\r\n")}});
        CParticleSystemInstance* system = Make(parent);
        ASSERT_NE(system, nullptr);
        CParticleSpawner* spawner = Find<CParticleSpawner>(*system);
        ASSERT_NE(spawner, nullptr);
        ASSERT_NE(spawner->GetTarget(), nullptr);
        EXPECT_TRUE(spawner->OwnsTarget());
        // An owned target stays out of the registered systems.
        EXPECT_FALSE(spawner->GetTarget()->IsRegistered());
        // The parent has no generator, so without this particle there would be nothing to spawn
        // from.
        ASSERT_GE(Emit(*system), 0);
        for (size_t tick = 0; tick < c.childrenAfterTick.size(); ++tick)
        {
            system->Update(c.dt);
            EXPECT_EQ(spawner->GetTarget()->GetActiveCount(), c.childrenAfterTick[tick])
                << "tick " << tick + 1;
        }
        m_systems.clear();
    }
}

TEST_F(SpawnFixture, SpawnOnDeathAddsOneBatchOnTheLastTickOnlyWhileAtMostTheCap)
{
    // Life 1 s at dt 0.25: the particle's last tick is the third; the counter grows by 1 per tick.
    struct Case
    {
        int32_t maxCount;
        bool bOnDeath;
        int32_t atOnce;
        int32_t children;
    };
    int serial = 0;
    // Three ticks give three steps. With cap 2 the first two spawn, and the death batch makes 3;
    // with cap 5 all three spawn and the death batch makes 4. With cap 1 the counter is already
    // past the cap when the particle dies, so nothing is added. Two at once doubles the second
    // case to 6.
    for (const Case& c : std::vector<Case>{
             {2, false, 1, 2}, {2, true, 1, 3}, {5, true, 1, 4}, {1, true, 1, 1}, {2, true, 2, 6}})
    {
        SCOPED_TRACE(testing::Message() << "max " << c.maxCount << " on death " << c.bOnDeath);
        const std::string suffix = std::to_string(serial++);
        const std::string target = Write("sparks" + suffix, 100.0f, 1000, {RENDERER});
        const std::string parent =
            Write("firework" + suffix, 1.0f, 10,
                  {RENDERER,
                   {"ParticleSpawner",
                    Spawner(target, "SpawnRate = 4\r\nMaxSpawnCount = " + std::to_string(c.maxCount) +
                                        "\r\nNumSpawnedAtOnce = " + std::to_string(c.atOnce) +
                                        "\r\nSpawnOnDeath = " + (c.bOnDeath ? "true" : "false") + "\r\n")}});
        CParticleSystemInstance* system = Make(parent);
        ASSERT_NE(system, nullptr);
        CParticleSpawner* spawner = Find<CParticleSpawner>(*system);
        ASSERT_GE(Emit(*system), 0);
        // Six ticks are 1.5 s, longer than the parent's life of 1 s, so its death lies inside the
        // loop.
        for (int tick = 0; tick < 6; ++tick)
            system->Update(0.25f);
        EXPECT_EQ(system->GetActiveCount(), 0);
        EXPECT_EQ(spawner->GetTarget()->GetActiveCount(), c.children);
        m_systems.clear();
    }
}

TEST_F(SpawnFixture, SelfSpawningWithAndWithoutInheritedCounters)
{
    // By Name (any case) and by its own asset: the target is the system itself, not owned.
    int32_t counts[2] = {};
    for (int inherit = 0; inherit < 2; ++inherit)
    {
        const std::string name = "fern" + std::to_string(inherit);
        // Worked out before the file exists, because the file has to name itself.
        const std::string path = m_dir / (name + ".psys");
        Write(name, 100.0f, 1000,
              {RENDERER,
               {"ParticleSpawner",
                Spawner(inherit ? "FERN1" : path,
                        std::string("SpawnRate = 10\r\nMaxSpawnCount = 2\r\n") +
                            "InheritSpawnCounter = " + (inherit ? "true" : "false") + "\r\n")}});
        CParticleSystemInstance* system = Make(path);
        ASSERT_NE(system, nullptr);
        CParticleSpawner* spawner = Find<CParticleSpawner>(*system);
        ASSERT_EQ(spawner->GetTarget(), system);
        EXPECT_FALSE(spawner->OwnsTarget());
        const int32_t root = Emit(*system);
        system->Update(0.05f);
        system->Update(0.05f);
        ASSERT_EQ(system->GetActiveCount(), 2);
        // A new particle goes to the head of the active list, so after one spawn the head is the
        // child.
        const int32_t child = system->GetActiveHead();
        ASSERT_NE(child, root);
        // The child's counter is the parent's after the parent's step, or a fresh 0.
        EXPECT_FLOAT_EQ(spawner->GetSpawnCounter(child), inherit ? 1.0f : 0.0f);
        // Two ticks have already run, so this makes ten in all, or 0.5 s.
        for (int tick = 2; tick < 10; ++tick)
            system->Update(0.05f);
        counts[inherit] = system->GetActiveCount();
        m_systems.clear();
    }
    // Inheriting: the root spawns two, its first child one more, then every counter is at the cap.
    EXPECT_EQ(counts[1], 4);
    // Without inheritance every child starts at 0 and may spawn two of its own, so the numbers
    // keep growing. With it, the first child starts at 1 and has one step left, while the root's
    // second child starts at 2 and has none.
    EXPECT_GT(counts[0], counts[1]);
}

TEST_F(SpawnFixture, TheCreatedTargetsDefinitionKeepsItsGeneratorsSeparateForEveryUser)
{
    // A generator that emits on its own, so that its being switched off later can be seen.
    const std::string generator = "EmitCount = 1\r\nTiming = " + Constant("1");
    const std::string target = Write("sparks", 100.0f, 1000, {RENDERER, {"VolumeGenerator", generator}});
    // Made before any spawner uses the asset, to show that a system already running is affected
    // too.
    CParticleSystemInstance* before = Make(target);
    ASSERT_NE(before, nullptr);
    before->Update(0.5f);
    EXPECT_GT(before->GetActiveCount(), 0);
    // The flag lives in the emitter part of the definition, at an offset from its start, and not
    // in the system itself.
    const auto separate = [](CParticleSystemInstance* system)
    {
        return GetParticleBool(static_cast<const uint8_t*>(system->GetDefinition()) +
                                   particle_system::EMITTER,
                               particle_emitter::TICK_GENERATORS_SEPARATE);
    };
    EXPECT_FALSE(separate(before));

    const std::string parent =
        Write("firework", 100.0f, 10, {RENDERER, {"ParticleSpawner", Spawner(target, "SpawnRate = 1\r\n")}});
    CParticleSystemInstance* system = Make(parent);
    ASSERT_NE(system, nullptr);
    CParticleSystemInstance* owned = Find<CParticleSpawner>(*system)->GetTarget();
    ASSERT_NE(owned, nullptr);
    // Both systems point at one definition, which is why a flag set for the owned target is seen
    // by the others.
    EXPECT_EQ(owned->GetDefinition(), before->GetDefinition());
    EXPECT_TRUE(separate(before));
    // A system made from the asset afterwards no longer emits on its own either.
    CParticleSystemInstance* after = Make(target);
    // Compared with the count at this moment, so the check does not depend on what making the
    // system may have emitted.
    const int32_t was = after->GetActiveCount();
    after->Update(0.5f);
    EXPECT_EQ(after->GetActiveCount(), was);
    owned->Update(0.5f);
    // An ordinary Update runs no generator here, so the target holds nothing until particles are
    // spawned into it.
    EXPECT_EQ(owned->GetActiveCount(), 0);
}

TEST_F(SpawnFixture, SpawnFramesFollowPositionVelocityAndOrientation)
{
    // A bare particle record of the longest stride used here. ComputeSpawnFrame reads it by
    // offset, so no system is needed.
    std::vector<uint8_t> particle(PARTICLE_STRIDE_3D, 0);
    StoreParamField<C3DVector>(particle.data(), C3DVector(1, 2, 3), PARTICLE_POSITION);
    // The emitter's position differs from the particle's (1, 2, 3), so the position check shows
    // which of the two was used.
    CXForm emitter(C3DVector(9, 9, 9));
    emitter.m_orientation = COrientation({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    // Orientation rows (a, b, c): its columns are (a.x, b.x, c.x) ...
    const COrientation o({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
    StoreParamField<COrientation>(particle.data(), o, PARTICLE_ORIENTATION);

    struct Case
    {
        const char* label;
        C3DVector velocity;
        int32_t stride;
        bool b3D;
        bool bVelocity;
        COrientation rows;
        C3DVector expectedVelocity;
    };
    // From the rows of o: the third column is (3, 6, 9), the second (2, 5, 8), and the first
    // negated (-1, -4, -7).
    const COrientation columns({3, 6, 9}, {2, 5, 8}, {-1, -4, -7});
    // The stride says how much of the record may be used: a velocity or 3-D orientation lying
    // beyond it is ignored and the emitter's rotation is kept. The tiny velocity is still passed
    // on, though it is too short to give a direction.
    const std::vector<Case> cases = {
        {"emitter rotation kept, no velocity",
         {5, 0, 0},
         PARTICLE_STRIDE_VELOCITY,
         false,
         false,
         emitter.m_orientation,
         {}},
        {"X along the velocity", {0, 0, 2}, PARTICLE_STRIDE_VELOCITY, false, true, {}, {0, 0, 2}},
        {"a tiny velocity does not turn",
         {0.000005f, 0, 0},
         PARTICLE_STRIDE_VELOCITY,
         false,
         true,
         emitter.m_orientation,
         {0.000005f, 0, 0}},
        {"too short a record for the velocity",
         {0, 0, 2},
         PARTICLE_STRIDE_BASE,
         false,
         true,
         emitter.m_orientation,
         {}},
        {"3-D rows: third, second and minus first column",
         {0, 0, 0},
         PARTICLE_STRIDE_3D,
         true,
         false,
         columns,
         {0, 0, 0}},
        {"3-D asked of a short record",
         {1, 0, 0},
         PARTICLE_STRIDE_ROTATION,
         true,
         false,
         emitter.m_orientation,
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Written for every row, even when the row's stride is too short for the velocity to be
        // used.
        StoreParamField<C3DVector>(particle.data(), c.velocity, PARTICLE_VELOCITY);
        CXForm transform;
        // A nonzero start value shows that the function clears the velocity when it has none to
        // give.
        C3DVector velocity(7, 7, 7);
        CParticleSpawner::ComputeSpawnFrame(particle.data(), c.stride, emitter, c.b3D, c.bVelocity, transform,
                                            velocity);
        EXPECT_EQ(transform.m_position, C3DVector(1, 2, 3));
        EXPECT_EQ(velocity, c.expectedVelocity);
        // Only the X axis is settled by the velocity, so this row checks that axis with a
        // tolerance and skips the exact comparison of all three.
        if (std::string(c.label) == "X along the velocity")
        {
            // X points along +Z.
            EXPECT_NEAR(transform.m_orientation.m_rows[0].z, 1.0f, 1e-5f);
            EXPECT_NEAR(transform.m_orientation.m_rows[0].x, 0.0f, 1e-5f);
            EXPECT_NEAR(transform.m_orientation.m_rows[0].y, 0.0f, 1e-5f);
            continue;
        }
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(transform.m_orientation.m_rows[row], c.rows.m_rows[row]) << "row " << row;
    }
}

TEST_F(SpawnFixture, SpawnedParticlesCarryTheParentsVelocityAndLinkAfterTheirParent)
{
    // Both systems need TagRender, as the test follows tag links from one into the other.
    const std::string tagged = "EmitterReference = {\r\nTagRender = true\r\n}\r\n";
    const std::string target = Write("sparks", 100.0f, 100, {RENDERER, {"InitialMass", ""}}, tagged);
    // Rate 20 at dt 0.05 is one whole step, and the cap of 1 stops it there, so one tick gives
    // exactly one child.
    const std::string parent =
        Write("firework", 100.0f, 10,
              {RENDERER,
               {"ParticleSpawner", Spawner(target, "SpawnRate = 20\r\nMaxSpawnCount = 1\r\n")},
               {"InitialMass", ""}},
              tagged);
    CParticleSystemInstance* system = Make(parent);
    ASSERT_NE(system, nullptr);
    ASSERT_GE(system->GetStride(), PARTICLE_STRIDE_VELOCITY);
    CParticleSystemInstance* target_ = Find<CParticleSpawner>(*system)->GetTarget();
    ASSERT_NE(target_, nullptr);
    // Lives on the stack, while the particles' links point into the list it starts.
    ParticleTagLink head;
    const int32_t root = Emit(*system, {1, 2, 3}, {0, 4, 0}, &head);
    ASSERT_GE(root, 0);
    ASSERT_FALSE(system->GetTagLinks().empty());
    ASSERT_FALSE(target_->GetTagLinks().empty());
    system->Update(0.05f);
    ASSERT_EQ(target_->GetActiveCount(), 1);
    const int32_t child = target_->GetActiveHead();
    // The record does not set the velocity option, whose default is true, so the child takes over
    // the parent's velocity.
    EXPECT_EQ(Velocity(*target_, child), C3DVector(0, 4, 0));
    // The parent moved one step before spawning; the child starts there.
    EXPECT_EQ(Position(*target_, child), Position(*system, root));
    // Links are indexed by particle, so the index returned by Emit also finds the link.
    const ParticleTagLink& parentLink = system->GetTagLinks()[size_t(root)];
    EXPECT_EQ(head.m_next, &parentLink);
    // The chain runs from head to parent to child, crossing from the parent's system into the
    // target's.
    EXPECT_EQ(parentLink.m_next, &target_->GetTagLinks()[size_t(child)]);
    EXPECT_EQ(target_->GetTagLinks()[size_t(child)].m_prev, &parentLink);
    m_systems.clear(); // the systems unlink their particles before the head goes
}

TEST_F(SpawnFixture, AMissingSpawnSystemIsLoggedAndSpawnsNothing)
{
    // Never written, so the lookup has to fail.
    const std::string missing = m_dir / "nothere.psys";
    const std::string parent = Write("firework", 100.0f, 10,
                                     {RENDERER, {"ParticleSpawner", Spawner(missing, "SpawnRate = 20\r\n")}});
    test::LogCapture log;
    CParticleSystemInstance* system = Make(parent);
    // A missing target does not stop the parent from loading.
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(log.Contains("Spawn System " + missing + " not found!\n"));
    EXPECT_EQ(Find<CParticleSpawner>(*system)->GetTarget(), nullptr);
    Emit(*system);
    // At rate 20 these 0.5 s would hold several spawn steps; with no target, Update and Render
    // must cope with a null one.
    for (int tick = 0; tick < 5; ++tick)
        system->Update(0.1f);
    system->Render(nullptr);
    EXPECT_EQ(system->GetActiveCount(), 1);
}

TEST_F(SpawnFixture, TwoSystemsSpawningIntoEachOtherBindOnceAndRun)
{
    // Both paths are needed before either file is written, since each file names the other.
    const std::string a = m_dir / "ping.psys";
    const std::string b = m_dir / "pong.psys";
    Write("ping", 1.0f, 50, {RENDERER, {"ParticleSpawner", Spawner(b, "SpawnRate = 10\r\n")}});
    Write("pong", 1.0f, 50, {RENDERER, {"ParticleSpawner", Spawner(a, "SpawnRate = 10\r\n")}});
    test::LogCapture log;
    // Loading ping makes a pong as its target, and pong's own spawner names ping again. The cycle
    // is cut there, leaving the inner spawner without a target.
    CParticleSystemInstance* system = Make(a);
    ASSERT_NE(system, nullptr);
    CParticleSpawner* first = Find<CParticleSpawner>(*system);
    ASSERT_NE(first->GetTarget(), nullptr);
    EXPECT_TRUE(first->OwnsTarget());
    CParticleSpawner* second = Find<CParticleSpawner>(*first->GetTarget());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetTarget(), nullptr);
    EXPECT_TRUE(log.Contains("Spawn System " + a + " spawns back into itself: no target\n"));
    Emit(*system);
    for (int tick = 0; tick < 10; ++tick)
        system->Update(0.1f);
    // The outer spawner still works although the one inside its target is unbound.
    EXPECT_GT(first->GetTarget()->GetActiveCount(), 0);
}

namespace
{

// The targets a system's modules own, and theirs, all the way down.
int CountOwnedTargets(CParticleSystemInstance& system)
{
    int count = 0;
    for (CParticleModule* module : system.GetModules())
    {
        auto* spawner = dynamic_cast<CParticleSpawner*>(module);
        // Follows owned targets only. A system that spawns into itself does not own its target, so
        // the recursion cannot loop through it. Each target counts as 1 plus whatever it owns.
        if (spawner && spawner->OwnsTarget() && spawner->GetTarget())
            count += 1 + CountOwnedTargets(*spawner->GetTarget());
    }
    return count;
}

} // namespace

TEST_F(SpawnFixture, SpawnerChainsThatFanOutStopAtTheRootsBudget)
{
    // Three files of eight spawners each into the next, then a leaf: 8 + 64 + 512 systems unbounded.
    constexpr int kLevels = 4;
    // Eight spawners per file multiply at each level: 8, then 64, then 512, or 584 systems in
    // total.
    constexpr int kFanOut = 8;
    std::string next = Write("leaf", 1.0f, 4, {RENDERER});
    // Built from the leaf upwards, because each file needs the path of the one it spawns into.
    // After the loop, next holds the path of fan0, the root.
    for (int level = kLevels - 2; level >= 0; --level)
    {
        std::vector<Module> modules{RENDERER};
        for (int i = 0; i < kFanOut; ++i)
            modules.push_back({"ParticleSpawner", Spawner(next, "SpawnRate = 1\r\n")});
        next = Write("fan" + std::to_string(level), 1.0f, 4, modules);
    }
    // Opened outside the loop, so the log line is counted over both roots together.
    test::LogCapture log;
    // The first root stays alive while the second is made; a budget shared between them would
    // leave the second short.
    for (int root = 0; root < 2; ++root)
    {
        CParticleSystemInstance* system = Make(next);
        ASSERT_NE(system, nullptr);
        // Each root has its own budget, spent in full.
        EXPECT_EQ(CountOwnedTargets(*system), int(PARTICLE_MAX_TARGETS_PER_ROOT)) << root;
        EXPECT_TRUE(Find<CParticleSpawner>(*system)->OwnsTarget());
    }
    const std::string line = "systems under one root: no target\n";
    const std::string text = log.Text();
    const size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << Logged(log);
    // The search resumes after the first hit, so a second line from either root would be found.
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged once";
    // The systems still run.
    Emit(*m_systems.front());
    m_systems.front()->Update(0.1f);
}

TEST_F(SpawnFixture, AHugeBatchIntoAFullTargetReturnsAtOnce)
{
    // Room for 10 particles that live 100 s: the target fills at once and stays full through the
    // 30 s of ticks.
    const std::string target = Write("sparks", 100.0f, 10, {RENDERER});
    // Each tick of 10 s at rate 1000 is 10000 steps per parent, and each step asks for 1000000
    // particles. That is 10^10 requests per parent and 10^12 for the 100 parents, with a cap too
    // high to stop them.
    const std::string parent = Write(
        "firework", 100.0f, 100,
        {RENDERER,
         {"ParticleSpawner",
          Spawner(target,
                  "SpawnRate = 1000\r\nMaxSpawnCount = 2147483647\r\nNumSpawnedAtOnce = 1000000\r\n")}});
    CParticleSystemInstance* system = Make(parent);
    ASSERT_NE(system, nullptr);
    for (int i = 0; i < 100; ++i)
        Emit(*system);
    // A steady clock is not moved by changes to the system time, so the measured span can be
    // relied on.
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 3; ++tick)
        system->Update(10.0f);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Filled exactly to its maximum, so the early return does not cost the particles that still
    // fit.
    EXPECT_EQ(Find<CParticleSpawner>(*system)->GetTarget()->GetActiveCount(), 10);
    // Billions of refused emits would take minutes.
    EXPECT_LT(seconds, 5.0);
}
