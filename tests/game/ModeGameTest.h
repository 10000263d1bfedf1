// The fixture of the whole-game tests of every mode: a game world
// whose home and documents folder are a temporary folder (so no score card reaches the real one),
// cheats on (case c holds value c - 1) and a seeded generator.
#pragma once

#include "HeadlessDriver.h"

#include "core/DebugSwitches.h"
#include "game/KWBWorld.h"
#include "game/ScoreCard.h"
#include "platform/crt/Random.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace test
{

class ModeGameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnableCheats = true;
        platform::srand(1234);
    }
    void TearDown() override { EnableCheats = false; }

    CKWBWorld& World() { return m_fixture.World(); }
    CScoreCard& ScoreCard() { return *World().GetScoreCard(); }

    template <class T> T* FindLayer()
    {
        for (CGameActionLayer* layer : World().GetLayers())
        {
            if (auto* found = dynamic_cast<T*>(layer); found && !found->IsClosing())
                return found;
        }
        return nullptr;
    }

    std::unique_ptr<HeadlessDriver> Start(int32_t mode, const GameScript& script)
    {
        auto driver = std::make_unique<HeadlessDriver>(World(), script);
        EXPECT_TRUE(driver->StartGame(mode));
        return driver;
    }

    static std::vector<int32_t> Range(int32_t first, int32_t last)
    {
        std::vector<int32_t> numbers;
        for (int32_t n = first; first <= last ? n <= last : n >= last; n += first <= last ? 1 : -1)
            numbers.push_back(n);
        return numbers;
    }

    static std::string Money(double amount, bool bCents = false)
    {
        char text[MONEY_TEXT_SIZE];
        return FormatMoney(text, sizeof(text), amount, bCents);
    }

    TempDir m_home;
    ScopedEnv m_homeEnv{"HOME", m_home.Path().c_str()};
    ScopedEnv m_documentsEnv{"XDG_DOCUMENTS_DIR", m_home.Path().c_str()};
    GameWorldFixture m_fixture;
};

} // namespace test
