// The are-you-sure question on screen, from the real application on the generated data: the question
// wraps to two lines in its centred field, and each line's words are centred in the field's box.
#include "PopupTestWorld.h"

#include "app/GameApp.h"
#include "app/WorldSeams.h"
#include "screens/Popups.h"
#include "support/Pixels.h"
#include "support/ScreenDriver.h"
#include "ui/UIManager.h"
#include "ui/UITextField.h"

#include "SampleData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr const char* BACKGROUND_MESH = "DATA/UI/shell/shell_background/shell_background.mesh";

class QuestionOnScreenTest : public ::testing::Test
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

    test::ScreenDriver m_driver;
};

// The field is 18 of the screen's 40 units wide and 4 high (20 pixels a unit), three lines of
// 4/3 units. Each run of rows with words is a line; its words span from the first to the last word
// pixel, and that span's middle is the box's middle.
TEST_F(QuestionOnScreenTest, EachLineOfTheQuestionIsCentredInItsBox)
{
    World()->StartGame(GAME_MODE_TV_SHOW);
    ASSERT_NE(World()->GetGameLogic(), nullptr);
    World()->ShowPopup(POPUP_ARE_YOU_SURE, true);
    auto* question = dynamic_cast<CAreYouSure*>(World()->GetCurrentPopup());
    ASSERT_NE(question, nullptr);
    m_driver.Step(5);
    C3DUIManager* manager = question->GetUIManager();
    ASSERT_NE(manager, nullptr);
    auto* field = dynamic_cast<C3DUITextField*>(manager->FindElementDeep("textfield_question"));
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->GetLineCount(), 2) << "the question wraps once";
    int32_t centreX = 0, centreY = 0;
    ASSERT_TRUE(m_driver.ScreenPointIn(*manager, field, centreX, centreY));
    const int32_t halfWidth = 180, halfHeight = 40;

    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(m_driver.Capture(pixels, width, height));
    m_driver.SavePng("question.png");
    const uint32_t ink = test::TextColorOn(test::DominantColor(pixels, width, height, centreX - halfWidth,
                                                               centreY - halfHeight, centreX + halfWidth,
                                                               centreY + halfHeight));
    struct Line
    {
        int32_t left = 1 << 30, right = -1;
    };
    std::vector<Line> lines;
    int32_t blank = 4;
    for (int32_t y = centreY - halfHeight; y <= centreY + halfHeight; ++y)
    {
        Line row;
        for (int32_t x = centreX - halfWidth - 10; x <= centreX + halfWidth + 10; ++x)
            if (test::IsInk(pixels[size_t(y) * width + size_t(x)], ink))
            {
                row.left = std::min(row.left, x);
                row.right = std::max(row.right, x);
            }
        if (row.right < 0)
        {
            ++blank;
            continue;
        }
        // A gap of a few rows (the dot over an i) stays inside the line.
        if (blank >= 4)
            lines.push_back(row);
        blank = 0;
        lines.back().left = std::min(lines.back().left, row.left);
        lines.back().right = std::max(lines.back().right, row.right);
    }
    ASSERT_EQ(lines.size(), 2u);
    for (const Line& line : lines)
    {
        EXPECT_GT(line.right - line.left, 100);
        // Twice the middle against twice the box's centre: a pixel either way.
        EXPECT_NEAR(line.left + line.right, 2 * centreX, 3) << line.left << " to " << line.right;
    }
}

} // namespace
