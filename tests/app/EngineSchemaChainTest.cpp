// The engine-schema seam as a chain: each library's registration once, after whoever came first,
// however often and in whatever turn the libraries register.
#include "app/EngineSchemaChain.h"
#include "app/WorldSeams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

std::string g_calls;
void First() { g_calls += 'F'; }
void Terrain() { g_calls += 'T'; }
void Physics() { g_calls += 'P'; }
void Weather() { g_calls += 'W'; }

class EngineSchemaChain : public testing::Test
{
protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { GetWorldSeams() = m_saved; }

    std::string Run()
    {
        g_calls.clear();
        if (auto seam = GetWorldSeams().params.RegisterEngineSchemas)
            seam();
        return g_calls;
    }

    const CWorldSeams m_saved = GetWorldSeams();
};

TEST_F(EngineSchemaChain, RegisteringInTurnAgainRunsEachOnceAfterWhoeverCameFirst)
{
    struct Case
    {
        const char* what;
        void (*seam)();
        std::vector<void (*)()> registrations;
        const char* runs;
    };
    const Case cases[] = {
        {"one library", nullptr, {Terrain}, "T"},
        {"after a function found in the seam", First, {Terrain, Physics}, "FTP"},
        {"terrain, physics, terrain, physics", First, {Terrain, Physics, Terrain, Physics}, "FTP"},
        {"three in turn twice", nullptr, {Weather, Terrain, Physics, Physics, Terrain, Weather}, "WTP"},
        {"the same one twice", First, {Physics, Physics}, "FP"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GetWorldSeams().params.RegisterEngineSchemas = c.seam;
        for (void (*registration)() : c.registrations)
            ChainEngineSchemas(registration);
        EXPECT_EQ(Run(), c.runs);
        EXPECT_EQ(Run(), c.runs);
    }
}

TEST_F(EngineSchemaChain, AFunctionSetInTheSeamStartsTheChainOver)
{
    ChainEngineSchemas(Terrain);
    ChainEngineSchemas(Physics);
    ASSERT_EQ(Run(), "TP");
    // Set by hand over the chain: it comes first, and the libraries that register again follow.
    GetWorldSeams().params.RegisterEngineSchemas = First;
    ChainEngineSchemas(Physics);
    EXPECT_EQ(Run(), "FP");
    // Emptied seams: only what registers afterwards runs.
    GetWorldSeams() = CWorldSeams{};
    ChainEngineSchemas(Weather);
    EXPECT_EQ(Run(), "W");
    // A null registration adds nothing.
    ChainEngineSchemas(nullptr);
    EXPECT_EQ(Run(), "W");
}

} // namespace
