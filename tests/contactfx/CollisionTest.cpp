// "ParticleCollision": its binding cases, the owned target following the emitter, members kept
// without a response, and global targets found only once registered.
#include "SpawnFixture.h"

using test::SpawnFixture;

namespace
{

// Checks which system a ParticleCollision module takes as its target, and that the module leaves
// the falling particles alone. The tests write .psys files into the fixture's folder, load them
// with Make and pick the module out by type with Find. Make keeps each system in m_systems, so the
// raw pointers used here are valid only until that list is cleared. The last test needs no system:
// it reads the default values of the spawner and collision records straight from fresh parameter
// blocks.
const SpawnFixture::Module RENDERER{"StandardRenderer", ""};

// The name goes inside quotes, and callers pass either a system's Name or the path of a file
// there.
std::string Collision(const std::string& name, int32_t count, bool bGlobal)
{
    return "SpawnCount = " + std::to_string(count) +
           "\r\nSpawnIntoGlobalSystem = " + (bGlobal ? "true" : "false") + "\r\nSpawnSystemName = \"" + name +
           "\"\r\n";
}

} // namespace

TEST_F(SpawnFixture, CollisionBindsItsTargetByTheRecord)
{
    const std::string puff = Write("puff", 100.0f, 100, {RENDERER});
    // Carries IsGlobal, but the record finds it by its Name "sky", not by this path.
    const std::string global =
        Write("sky", 100.0f, 100, {RENDERER}, "EmitterReference = {\r\nIsGlobal = true\r\n}\r\n");
    // Just OWNED goes with OwnsTarget() being true; a system that targets itself or a global one
    // does not own it.
    enum Expect
    {
        NONE,
        SELF,
        OWNED,
        GLOBAL,
    };
    struct Case
    {
        const char* label;
        std::string record;
        bool bRegisterGlobal;
        Expect expect;
        const char* log;
    };
    // Row order matters: systems are named "hail" plus the row index, so "HAIL1" is the own name
    // of the second row only. The differing case there and in "SKY" shows that names match without
    // regard to case.
    const std::vector<Case> cases = {
        {"no spawn count", Collision(puff, 0, false), false, NONE, nullptr},
        {"its own name", Collision("HAIL1", 1, false), false, SELF, nullptr},
        {"a file", Collision(puff, 2, false), false, OWNED, nullptr},
        {"a global system not registered yet", Collision("sky", 1, true), false, NONE, nullptr},
        {"a registered global system", Collision("SKY", 1, true), true, GLOBAL, nullptr},
        {"a missing file", Collision(m_dir / "none.psys", 1, false), false, NONE, "not found!\n"},
    };
    int serial = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A new name for each row keeps a row from loading the asset of an earlier one.
        const std::string name = "hail" + std::to_string(serial++);
        const std::string path = Write(name, 100.0f, 10, {RENDERER, {"ParticleCollision", c.record}});
        // The global system has to be registered before the hail is made, because the target is
        // read right after Make with no Update between.
        CParticleSystemInstance* sky = c.bRegisterGlobal ? Make(global, true) : nullptr;
        // Starts after the global system is made, so only what loading the hail logs is compared.
        test::LogCapture log;
        CParticleSystemInstance* system = Make(path);
        ASSERT_NE(system, nullptr);
        CParticleCollision* collision = Find<CParticleCollision>(*system);
        ASSERT_NE(collision, nullptr);
        switch (c.expect)
        {
        case NONE:
            EXPECT_EQ(collision->GetTarget(), nullptr);
            break;
        case SELF:
            EXPECT_EQ(collision->GetTarget(), system);
            break;
        case OWNED:
            ASSERT_NE(collision->GetTarget(), nullptr);
            EXPECT_NE(collision->GetTarget(), system);
            EXPECT_FALSE(collision->GetTarget()->IsRegistered());
            break;
        case GLOBAL:
            EXPECT_EQ(collision->GetTarget(), sky);
            break;
        }
        // Checked for every row, so a null target must also report that it is not owned.
        EXPECT_EQ(collision->OwnsTarget(), c.expect == OWNED);
        if (c.log)
            EXPECT_NE(Logged(log).find(c.log), std::string::npos);
        else
            EXPECT_EQ(Logged(log), "");
        // Destroys the hail and the registered sky, so the next row starts without a global system
        // to find.
        m_systems.clear();
    }
}

TEST_F(SpawnFixture, CollisionKeepsItsMembersAppliesNoResponseAndMovesItsTarget)
{
    const std::string puff = Write("puff", 100.0f, 100, {RENDERER});
    // Several values differ from the defaults checked in DefaultsOfBothRecords, such as radius 2
    // against 1, bounce 1 against 0.5 and spawn count 3 against 0, so a member that was not read
    // would show.
    const std::string members =
        Collision(puff, 3, false) +
        "CollisionRadiusOverSize = 2\r\nCollideWithAllTerrain = false\r\nCollideWithDynamics = "
        "true\r\nCollideOnlyNearbyVisible = true\r\nBounceFactor = 1\r\nFrictionFactor = 9\r\n"
        "LifeCostPerCollision = 50\r\n";
    const std::string hail = Write("hail", 100.0f, 10, {RENDERER, {"ParticleCollision", members}});
    const std::string plain = Write("plain", 100.0f, 10, {RENDERER, {"InitialMass", ""}});
    CParticleSystemInstance* system = Make(hail);
    CParticleSystemInstance* reference = Make(plain);
    ASSERT_NE(system, nullptr);
    ASSERT_NE(reference, nullptr);
    // Velocity() is read from the particle below, so its record must be long enough to hold one.
    ASSERT_GE(system->GetStride(), PARTICLE_STRIDE_VELOCITY);

    // The record as read.
    const void* record = nullptr;
    // Modules and their records share one index, so the position of the collision module also
    // finds its record.
    for (size_t i = 0; i < system->GetModules().size(); ++i)
        if (dynamic_cast<CParticleCollision*>(system->GetModules()[i]))
            record = system->GetModuleRecord(int32_t(i));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(LoadParamField<float>(record, particle_collision::COLLISION_RADIUS_OVER_SIZE), 2.0f);
    EXPECT_FALSE(GetParticleBool(record, particle_collision::COLLIDE_WITH_ALL_TERRAIN));
    EXPECT_TRUE(GetParticleBool(record, particle_collision::COLLIDE_WITH_DYNAMICS));
    EXPECT_TRUE(GetParticleBool(record, particle_collision::COLLIDE_ONLY_NEARBY_VISIBLE));
    EXPECT_EQ(LoadParamField<float>(record, particle_collision::BOUNCE_FACTOR), 1.0f);
    EXPECT_EQ(LoadParamField<float>(record, particle_collision::FRICTION_FACTOR), 9.0f);
    EXPECT_EQ(LoadParamField<float>(record, particle_collision::LIFE_COST_PER_COLLISION), 50.0f);
    EXPECT_EQ(LoadParamField<int32_t>(record, particle_collision::SPAWN_COUNT), 3);

    // Hail falling through the ground plane moves exactly as without the module.
    const int32_t a = Emit(*system, {0, 0, 1}, {0, 0, -10});
    const int32_t b = Emit(*reference, {0, 0, 1}, {0, 0, -10});
    CParticleSystemInstance* target = Find<CParticleCollision>(*system)->GetTarget();
    ASSERT_NE(target, nullptr);
    CXForm moved(C3DVector(5, 6, 7));
    moved.m_orientation = COrientation({0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    // Only this emitter moves. The reference stays put, so equal positions below also show that
    // particles already emitted do not follow the emitter.
    system->SetEmitterTransform(moved);
    for (int tick = 0; tick < 5; ++tick)
    {
        system->Update(0.1f);
        reference->Update(0.1f);
    }
    EXPECT_EQ(Position(*system, a), Position(*reference, b));
    // Five ticks of 0.1 s at speed -10 take z from 1 to about -4, well below the ground plane.
    EXPECT_LT(Position(*system, a).z, 0.0f);
    // With a bounce factor of 1, a collision response would have changed this velocity.
    EXPECT_EQ(Velocity(*system, a), C3DVector(0, 0, -10));
    // The record asks for 3 spawned particles, yet the fall creates none.
    EXPECT_EQ(target->GetActiveCount(), 0);
    EXPECT_EQ(target->GetEmitterTransform().m_position, C3DVector(5, 6, 7));
    EXPECT_EQ(target->GetEmitterTransform().m_orientation.m_rows[0], C3DVector(0, 1, 0));
}

TEST_F(SpawnFixture, DefaultsOfBothRecords)
{
    CParamDef* spawner = FindParamDef("ParticleSpawner");
    CParamDef* collision = FindParamDef("ParticleCollision");
    ASSERT_NE(spawner, nullptr);
    ASSERT_NE(collision, nullptr);
    // The trailing space belongs to the expected text.
    EXPECT_STREQ(spawner->GetDescription(),
                 "Spawns particles into another system from active particles in this system. ");
    EXPECT_STREQ(collision->GetDescription(), "Detects collision with nearby physical objects. Use only a "
                                              "small localized area for best performance.");
    // NewInstance fills the block with defaults; DeleteInstance takes the pointer's address and
    // ends its use.
    void* s = spawner->NewInstance();
    EXPECT_EQ(LoadParamField<float>(s, particle_spawner::SPAWN_RATE), 0.0f);
    EXPECT_EQ(LoadParamField<int32_t>(s, particle_spawner::MAX_SPAWN_COUNT), 4);
    EXPECT_EQ(LoadParamField<int32_t>(s, particle_spawner::NUM_SPAWNED_AT_ONCE), 1);
    EXPECT_TRUE(GetParticleBool(s, particle_spawner::RELATIVE_TO_VELOCITY));
    EXPECT_FALSE(GetParticleBool(s, particle_spawner::SPAWN_ON_DEATH));
    spawner->DeleteInstance(&s);
    void* c = collision->NewInstance();
    EXPECT_EQ(LoadParamField<float>(c, particle_collision::COLLISION_RADIUS_OVER_SIZE), 1.0f);
    EXPECT_TRUE(GetParticleBool(c, particle_collision::COLLIDE_WITH_ALL_TERRAIN));
    EXPECT_EQ(LoadParamField<float>(c, particle_collision::BOUNCE_FACTOR), 0.5f);
    EXPECT_EQ(LoadParamField<int32_t>(c, particle_collision::SPAWN_COUNT), 0);
    collision->DeleteInstance(&c);
}
