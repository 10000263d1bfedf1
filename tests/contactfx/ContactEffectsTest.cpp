// Contact effects: the table read from hand-written and missing files, its cells, system reuse and
// every error line; and the level making, ticking and deleting them through its seams.
#include "SpawnFixture.h"

#include "core/Files.h"
#include "effects/ContactEffects.h"
#include "effects/EffectsSeams.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "physics/PhysicsMaterial.h"

using test::SpawnFixture;

namespace
{

// Checks how contact statements become a table of particle systems indexed by two material
// numbers, and how a level drives that table. Load writes the text to an ini file and builds a
// CContactEffects from it; the tests then compare the cells, the list of systems and the log. The
// constants are the cell indices of the material names used in the statements, so both must agree.
// The last test goes through the global level seams instead, which it resets before and after use.
constexpr uint32_t CONCRETE = 0;
constexpr uint32_t DIRT = 6;
constexpr uint32_t ICE = 10;
constexpr uint32_t RUBBER = 22;

// Adds two small particle files for the statements to name, a loader for ini text and a count of
// all table entries.
class ContactEffectsTest : public SpawnFixture
{
protected:
    void SetUp() override
    {
        // The base sets up the data set through which the particle files are later resolved.
        SpawnFixture::SetUp();
        m_sparks = Write("sparks", 1.0f, 10, {{"StandardRenderer", ""}});
        m_dust = Write("dust", 1.0f, 10, {{"StandardRenderer", ""}});
    }
    std::unique_ptr<CContactEffects> Load(const std::string& text)
    {
        // Each call rewrites the same contact.ini. The path string is a temporary, but it lives
        // until the constructor has returned.
        return std::make_unique<CContactEffects>(m_dir.WriteFile("contact.ini", text).c_str());
    }
    // Visits ordered pairs, so a statement naming two different materials counts twice and one
    // naming the same material twice counts once.
    static size_t Filled(const CContactEffects& effects)
    {
        size_t count = 0;
        for (uint32_t a = 0; a < PHYSICS_MATERIAL_COUNT; ++a)
            for (uint32_t b = 0; b < PHYSICS_MATERIAL_COUNT; ++b)
                count += effects.GetCell(a, b).size();
        return count;
    }

    std::string m_sparks;
    std::string m_dust;
};

} // namespace

TEST_F(ContactEffectsTest, CellsAreSymmetricAndSystemsReusedInFirstMentionOrder)
{
    test::LogCapture log;
    // Keywords, contact types and materials come in mixed case and with uneven spacing. The
    // comment line and the "other" statement must be passed over without a log line.
    auto effects = Load("// sliding on rough ground\r\n"
                        "contactparticles = ( sliding, CONCRETE, dirt, " +
                        m_dust +
                        " )\r\n"
                        "CONTACTPARTICLES=(Impact,Ice,Ice," +
                        m_sparks +
                        ")\r\n"
                        "other = (static, GRASS, MUD, " +
                        m_sparks +
                        ")\r\n"
                        "contactparticles = (rolling, dirt, concrete, " +
                        m_dust +
                        ")\r\n"
                        "contactparticles = (STATIC, rubber, concrete, " +
                        m_sparks + ")\r\n");
    EXPECT_EQ(Logged(log), "");
    // Four statements name only two different files. Dust is mentioned first and so takes index 0.
    ASSERT_EQ(effects->GetSystems().size(), 2u);
    CParticleSystemInstance* dust = effects->GetSystems()[0];
    CParticleSystemInstance* sparks = effects->GetSystems()[1];
    EXPECT_EQ(dust->GetAssetIndex(), m_dataSet->GetAssetIndex(m_dust.c_str()));
    // Unlike a target owned by a spawner, these systems are registered.
    EXPECT_TRUE(dust->IsRegistered());
    EXPECT_EQ(dust->GetEmitterTransform().m_position, C3DVector(0, 0, 0));

    // Entries keep statement order: sliding comes before rolling although the later statement
    // names the materials the other way round.
    const auto& concreteDirt = effects->GetCell(CONCRETE, DIRT);
    ASSERT_EQ(concreteDirt.size(), 2u);
    EXPECT_EQ(concreteDirt[0].m_contactType, CONTACT_SLIDING);
    EXPECT_EQ(concreteDirt[0].m_system, dust);
    EXPECT_EQ(concreteDirt[1].m_contactType, CONTACT_ROLLING);
    const auto& dirtConcrete = effects->GetCell(DIRT, CONCRETE);
    ASSERT_EQ(dirtConcrete.size(), 2u);
    EXPECT_EQ(dirtConcrete[0].m_contactType, CONTACT_SLIDING);
    EXPECT_EQ(dirtConcrete[1].m_contactType, CONTACT_ROLLING);
    // A material with itself: one entry.
    ASSERT_EQ(effects->GetCell(ICE, ICE).size(), 1u);
    EXPECT_EQ(effects->GetCell(ICE, ICE)[0].m_contactType, CONTACT_IMPACT);
    EXPECT_EQ(effects->GetCell(ICE, ICE)[0].m_system, sparks);
    ASSERT_EQ(effects->GetCell(RUBBER, CONCRETE).size(), 1u);
    EXPECT_EQ(effects->GetCell(RUBBER, CONCRETE)[0].m_contactType, CONTACT_STATIC);
    EXPECT_EQ(effects->GetCell(CONCRETE, RUBBER).size(), 1u);
    // Sliding and rolling fill two cells each, the ice pair one and the rubber pair two: 4 + 1 + 2
    // = 7.
    EXPECT_EQ(Filled(*effects), 7u);
    // The count is one past the last material, and such an index yields an empty cell.
    EXPECT_TRUE(effects->GetCell(PHYSICS_MATERIAL_COUNT, 0).empty());
}

TEST_F(ContactEffectsTest, EachBadStatementLogsItsLineAndAddsNothing)
{
    struct Case
    {
        const char* label;
        std::string text;
        const char* log;
    };
    // Each row breaks one part of an otherwise valid statement. Messages that quote a name keep
    // its spelling, as with 'tarmac'. The last row ends in the middle of its statement.
    const std::vector<Case> cases = {
        {"missing =", "contactparticles ( sliding, CONCRETE, DIRT, " + m_dust + ")",
         "ContactParticles Parse Error!\n"},
        {"missing (", "contactparticles = sliding, CONCRETE, DIRT, " + m_dust + ")",
         "ContactParticles Parse Error!\n"},
        {"bad type", "contactparticles = (skidding, CONCRETE, DIRT, " + m_dust + ")",
         "ContactParticles Parse Error - Bad Contact Type!\n"},
        {"missing first comma", "contactparticles = (sliding CONCRETE, DIRT, " + m_dust + ")",
         "ContactParticles Parse Error!\n"},
        {"bad first material", "contactparticles = (sliding, ASPHALT, DIRT, " + m_dust + ")",
         "ContactParticles Parse Error! Bad Material Type 'ASPHALT'\n"},
        {"bad second material", "contactparticles = (sliding, DIRT, tarmac, " + m_dust + ")",
         "ContactParticles Parse Error! Bad Material Type 'tarmac'\n"},
        {"missing last comma", "contactparticles = (sliding, CONCRETE, DIRT " + m_dust + ")",
         "ContactParticles Parse Error!\n"},
        {"bad system", "contactparticles = (sliding, CONCRETE, DIRT, nothere.psys)",
         "ContactParticles Parse Error - Bad Particle Reference 'nothere.psys'!\n"},
        {"cut off", "contactparticles = (sliding, CONCRETE", "ContactParticles Parse Error!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        test::LogCapture log;
        auto effects = Load(c.text + "\r\n");
        // An exact match: one bad statement gives one line, with no further errors from the rest
        // of its text.
        EXPECT_EQ(Logged(log), c.log);
        EXPECT_EQ(Filled(*effects), 0u);
        // No system is left behind, even in rows where the particle file itself exists.
        EXPECT_TRUE(effects->GetSystems().empty());
    }
    // Parsing goes on after a bad statement; an unknown material never lands in CONCRETE's cells.
    test::LogCapture log;
    auto effects = Load("contactparticles = (sliding, ASPHALT, DIRT, " + m_dust +
                        ")\r\ncontactparticles = (impact, GRAVEL, SAND, " + m_sparks + ")\r\n");
    // Had ASPHALT fallen back to index 0, its entry would be in this cell.
    EXPECT_TRUE(effects->GetCell(CONCRETE, DIRT).empty());
    // GRAVEL is 4 and SAND is 5.
    EXPECT_EQ(effects->GetCell(4, 5).size(), 1u);
    // The single good statement, once in each direction.
    EXPECT_EQ(Filled(*effects), 2u);
}

TEST_F(ContactEffectsTest, AMissingFileLeavesAnEmptyTableSilently)
{
    test::LogCapture log;
    CContactEffects effects((m_dir / "none.ini").c_str());
    EXPECT_EQ(Logged(log), "");
    EXPECT_TRUE(effects.GetSystems().empty());
    EXPECT_EQ(Filled(effects), 0u);
    // Ticking a table without systems must simply do nothing.
    effects.UpdateAll(0.1f);
}

TEST_F(ContactEffectsTest, TheLevelMakesTicksAndDeletesItsContactEffects)
{
    // The seams are global state, so the test starts from default ones and RegisterEffects then
    // fills them in.
    GetLevelSeams() = CLevelSeams();
    RegisterEffects();
    const auto& seams = GetLevelSeams().contactEffects;
    ASSERT_NE(seams.Create, nullptr);
    ASSERT_NE(seams.Render, nullptr);
    // The level reads the game's file, relative to the current folder.
    m_dir.WriteFile("data/particles/contacteffects/contacteffects.ini",
                    "contactparticles = (impact, CONCRETE, WOOD, " + m_sparks + ")\r\n");
    // Must be in force before the level is constructed, since its path is relative.
    test::ScopedCurrentFolder folder(m_dir.Path());
    {
        // The inner scope destroys the level before the registered systems are checked again; the
        // system pointer ends with it.
        CGameLevel level;
        const auto& systems = GetParticleManager()->GetRegisteredSystems();
        ASSERT_EQ(systems.size(), 1u);
        CParticleSystemInstance* system = systems.front();
        // Two ticks of 0.25 s must add up to an age of 0.5 s, so each tick reaches the system
        // exactly once.
        level.Tick(0.25f);
        level.Tick(0.25f);
        EXPECT_FLOAT_EQ(system->GetAge(), 0.5f);
    }
    EXPECT_TRUE(GetParticleManager()->GetRegisteredSystems().empty());
    // Leaves no effect hooks behind for tests that run later in the same process.
    GetLevelSeams() = CLevelSeams();
}
