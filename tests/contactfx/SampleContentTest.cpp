// The sample content of the effects tool: the firework bursting into sparks, the fern spawning
// into itself, hail with its puff, and the generated contact-effect table with its bad statements.
#include "SpawnFixture.h"

#include "effects/ContactEffects.h"
#include "image/Material.h"

#include <cstdlib>

using test::SpawnFixture;

namespace
{

// Runs the sample content tool into the temporary folder and loads what it wrote as the game
// would, by relative path. SetUp runs the tool first and only then makes that folder current; the
// single quotes in the command keep spaces in either path intact. TearDown goes the other way,
// dropping the systems before it leaves the folder.
class SampleContentTest : public SpawnFixture
{
protected:
    void SetUp() override
    {
        SpawnFixture::SetUp();
        RegisterImageAssetTypes();
        const std::string command =
            std::string("'") + SAMPLE_EFFECTS_EXECUTABLE + "' '" + m_dir.Path() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_dir.Path());
    }
    void TearDown() override
    {
        SpawnFixture::TearDown();
        m_folder.reset();
    }
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
};

} // namespace

TEST_F(SampleContentTest, TheFireworkBurstsIntoTwelveSparksWhenItsRocketDies)
{
    CParticleSystemInstance* firework = Make("data/particles/firework.psys");
    ASSERT_NE(firework, nullptr);
    CParticleSpawner* spawner = Find<CParticleSpawner>(*firework);
    ASSERT_NE(spawner, nullptr);
    ASSERT_NE(spawner->GetTarget(), nullptr);
    // One rocket, launched by hand: its own generator is off.
    firework->SetEmissionMultiplier(0.0f);
    // A negative index would mean that the particle was refused.
    ASSERT_GE(Emit(*firework, {}, {0, 0, 9}), 0);
    int32_t sparks = 0;
    for (int tick = 0; tick < 20; ++tick)
    {
        firework->Update(0.1f);
        // Keeps the peak, since sparks may die before the 20 ticks (2 s) are over.
        sparks = std::max(sparks, spawner->GetTarget()->GetActiveCount());
    }
    EXPECT_EQ(firework->GetActiveCount(), 0);
    EXPECT_EQ(sparks, 12);
}

TEST_F(SampleContentTest, FernAndHailBindTheirTargets)
{
    CParticleSystemInstance* fern = Make("data/particles/fern.psys");
    ASSERT_NE(fern, nullptr);
    // The fern is its own target, so its count below includes what it spawned.
    EXPECT_EQ(Find<CParticleSpawner>(*fern)->GetTarget(), fern);
    for (int tick = 0; tick < 20; ++tick)
        fern->Update(0.25f);
    EXPECT_GT(fern->GetActiveCount(), 0);
    CParticleSystemInstance* hail = Make("data/particles/hail.psys");
    ASSERT_NE(hail, nullptr);
    CParticleCollision* collision = Find<CParticleCollision>(*hail);
    ASSERT_NE(collision, nullptr);
    EXPECT_TRUE(collision->OwnsTarget());
}

TEST_F(SampleContentTest, TheGeneratedContactTableLoadsWithoutParseErrors)
{
    test::LogCapture log;
    // Given no path, it reads the generated table relative to the current folder.
    CContactEffects effects;
    EXPECT_EQ(Logged(log), "");
    ASSERT_EQ(effects.GetSystems().size(), 2u);
    CParticleSystemInstance* sparks = effects.GetSystems()[0];
    CParticleSystemInstance* puff = effects.GetSystems()[1];
    // Guards the indexed reads below; the pair is then read the other way round, as cells are
    // symmetric.
    ASSERT_EQ(effects.GetCell(0, 12).size(), 1u); // CONCRETE, METAL_SOLID
    EXPECT_EQ(effects.GetCell(12, 0)[0].m_contactType, CONTACT_IMPACT);
    EXPECT_EQ(effects.GetCell(12, 0)[0].m_system, sparks);
    EXPECT_EQ(effects.GetCell(6, 0)[0].m_contactType, CONTACT_SLIDING);
    EXPECT_EQ(effects.GetCell(22, 4)[0].m_contactType, CONTACT_ROLLING);
    EXPECT_EQ(effects.GetCell(4, 22)[0].m_system, puff);
    // A material paired with itself gets one entry, not two.
    EXPECT_EQ(effects.GetCell(10, 10).size(), 1u);
    EXPECT_TRUE(effects.GetCell(11, 11).empty()); // WOOD: no statement names it
    effects.UpdateAll(0.1f);
}
