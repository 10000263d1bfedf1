/*
 * Checks how CEnvironmentContext creates, replaces and destroys its parts, and what its
 * destruction does to the draw context that points at it. The fixture swaps the weather and ground
 * shadow seams for stubs that append a line to a shared call log, so a test can compare the exact
 * order of creations and deletions. Tests clear that log between steps to judge one call at a
 * time. Seams and log are global state, which the fixture resets around each test.
 */
#include "anim/Environment.h"
#include "anim/AnimSeams.h"
#include "anim/Fog.h"
#include "anim/LightKinds.h"
#include "scene/FakeSpatialHierarchy.h"
#include "support/TempDir.h"

#include "LightTestWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::vector<std::string> g_calls;
// The stubs pass the addresses of these two ints off as manager pointers. Nothing here
// dereferences them; they are only compared.
int g_weatherObject = 0;
int g_shadowObject = 0;

class EnvironmentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_calls.clear();
        CAnimSeams& seams = GetAnimSeams();
        seams.weather.Create = [](CEnvironmentContext*)
        {
            g_calls.push_back("create weather");
            return reinterpret_cast<CWeatherManager*>(&g_weatherObject);
        };
        seams.weather.Delete = [](CWeatherManager*) { g_calls.push_back("delete weather"); };
        seams.groundShadows.Delete = [](CGroundShadowManager*) { g_calls.push_back("delete shadows"); };
    }
    // Assigning default seams drops the stubs, so later tests in the same process do not write
    // into this log.
    void TearDown() override { GetAnimSeams() = CAnimSeams(); }

    animtest::LightTestWorld m_world;
};

TEST_F(EnvironmentTest, CreatePartsReplacesPartsAndKeepsTheHierarchy)
{
    test::FakeSpatialHierarchy hierarchy;
    CEnvironmentContext context;
    EXPECT_EQ(context.m_lightList, nullptr);
    EXPECT_EQ(context.m_weather, nullptr);
    context.m_spatialHierarchy = &hierarchy;
    // Planted by hand so that CreateParts finds an old part to delete. No shadow creation is
    // stubbed, hence the null expected afterwards.
    context.m_groundShadows = reinterpret_cast<CGroundShadowManager*>(&g_shadowObject);
    context.CreateParts(false);
    ASSERT_NE(context.m_lightList, nullptr);
    ASSERT_NE(context.m_fogState, nullptr);
    EXPECT_EQ(context.m_lightList->m_owner, nullptr);
    EXPECT_EQ(context.m_weather, reinterpret_cast<CWeatherManager*>(&g_weatherObject));
    EXPECT_EQ(context.m_groundShadows, nullptr);
    EXPECT_EQ(context.m_spatialHierarchy, &hierarchy);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"delete shadows", "create weather"}));

    // The shadow pointer is already null on this second run, so only the weather is deleted, and
    // that before its replacement is made.
    g_calls.clear();
    context.CreateParts(false);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"delete weather", "create weather"}));
    g_calls.clear();
    context.DestroyParts();
    // The repeated call must add nothing to the log, which shows that the first one nulled its
    // pointers.
    context.DestroyParts();
    EXPECT_EQ(g_calls, std::vector<std::string>{"delete weather"});
    EXPECT_EQ(context.m_lightList, nullptr);
    EXPECT_EQ(context.m_fogState, nullptr);
    EXPECT_EQ(context.m_weather, nullptr);
    EXPECT_EQ(context.m_spatialHierarchy, &hierarchy);
}

TEST_F(EnvironmentTest, PartsDieWithTheContextInOrder)
{
    auto* context = new CEnvironmentContext();
    context->CreateParts(false);
    context->m_lightList->AddLight(new CPointLight());
    context->m_groundShadows = reinterpret_cast<CGroundShadowManager*>(&g_shadowObject);
    // Drops the "create weather" entry, leaving only what the destructor logs.
    g_calls.clear();
    delete context;
    EXPECT_EQ(g_calls, (std::vector<std::string>{"delete weather", "delete shadows"}));
}

TEST_F(EnvironmentTest, DestroyingTheCurrentContextClearsIt)
{
    const char* const message = "Context being reset on layer destruction - probably not what we want.\n";
    {
        auto current = std::make_unique<CEnvironmentContext>();
        auto other = std::make_unique<CEnvironmentContext>();
        m_world.DrawContext().SetEnvironmentContext(current.get());
        test::LogCapture log;
        // This context is not the current one, so its destruction must neither log nor clear the
        // pointer.
        other.reset();
        EXPECT_FALSE(log.Contains(message));
        EXPECT_EQ(m_world.DrawContext().GetEnvironmentContext(), current.get());
        current.reset();
        EXPECT_TRUE(log.Contains(message));
        EXPECT_EQ(m_world.DrawContext().GetEnvironmentContext(), nullptr);
    }
}

TEST_F(EnvironmentTest, WithoutWeatherFactoryThereIsNoWeather)
{
    // Undoes the stubs installed by SetUp, leaving the weather seam at its defaults.
    GetAnimSeams() = CAnimSeams();
    CEnvironmentContext context;
    context.CreateParts(true);
    EXPECT_EQ(context.m_weather, nullptr);
    EXPECT_NE(context.m_lightList, nullptr);
    EXPECT_NE(context.m_reflectionManager, nullptr);
}

} // namespace
