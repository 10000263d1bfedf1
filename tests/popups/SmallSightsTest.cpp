// Small things a player sees on the setup screens, read back in pixels from the real application on
// the generated data: a label that has nothing to say shows no empty box.
#include "PopupTestWorld.h"

#include "app/GameApp.h"
#include "app/WorldSeams.h"
#include "screens/GuestSetup.h"
#include "support/Pixels.h"
#include "support/ScreenDriver.h"

#include "SampleData.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

constexpr const char* BACKGROUND_MESH = "DATA/UI/shell/shell_background/shell_background.mesh";

class SmallSightsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterLogicSeams();
        RegisterGameScreens();
        m_driver.m_registerMore = []() { RegisterKWBWorld(); };
        ASSERT_TRUE(m_driver.Start(test::GameFolder(), BACKGROUND_MESH));
        ASSERT_NE(World(), nullptr);
    }
    void TearDown() override
    {
        m_driver.Stop();
        GetKWBWorldSeams() = CKWBWorldSeams();
    }
    CKWBWorld* World() const
    {
        return m_driver.GetApp() ? dynamic_cast<CKWBWorld*>(m_driver.GetApp()->GetWorld()) : nullptr;
    }
    // The colour most of the box shows in the last frame.
    uint32_t DominantIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const
    {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        EXPECT_TRUE(m_driver.Capture(pixels, width, height));
        return test::DominantColor(pixels, width, height, x0, y0, x1, y1);
    }

    test::ScreenDriver m_driver;
};

// The guest setup's line that names the choosing player is in the hot seat only; in every other game
// its box goes with it. The box lies 27.5 to 39 units across and 0.5 to 1.8 down of the 40 x 30 screen
// (20 pixels a unit); its top strip is read, above the hot seat's turn banner.
TEST_F(SmallSightsTest, TheChoosingPlayersBoxShowsOnlyInTheHotSeat)
{
    const uint32_t box = GetSampleElementColor("textfield_player") | 0xFF000000u;
    struct Case
    {
        int32_t mode;
        int32_t player;
        bool bShown;
    };
    for (const Case& c : {Case{GAME_MODE_CUSTOM_PRIZES, -1, false}, Case{GAME_MODE_TV_SHOW, -1, false},
                          Case{GAME_MODE_HOT_SEAT, 1, true}})
    {
        SCOPED_TRACE(c.mode);
        auto* setup = new CGuestSetup(c.mode, c.player);
        World()->AddLayer(setup);
        // Past the hot seat's turn banner opening over the screen.
        m_driver.Step(30);
        ASSERT_NE(setup->m_mainGroup, nullptr);
        const uint32_t seen = DominantIn(570, 9, 770, 13);
        EXPECT_EQ(test::ColorDifference(seen, box) < 24, c.bShown) << std::hex << seen << " box " << box;
        setup->RequestDestroy();
        m_driver.Step(3);
    }
}

} // namespace
