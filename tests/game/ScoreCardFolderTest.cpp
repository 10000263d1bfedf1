// The score card when the user has no documents folder (neither $XDG_DOCUMENTS_DIR nor $HOME):
// the game keeps its scores in memory and writes nothing, least of all below the file system's root.
#include "game/ScoreCard.h"

#include "core/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

constexpr const char* NOT_SAVED = "ScoreCard: no documents folder ($XDG_DOCUMENTS_DIR or $HOME); the scores are "
                                  "not saved.";

class ScoreCardWithoutDocumentsTest : public ::testing::Test
{
protected:
    test::TempDir dir;
    test::ScopedCurrentFolder current{dir.Path()};
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", nullptr};
    test::ScopedEnv home{"HOME", nullptr};
};

TEST_F(ScoreCardWithoutDocumentsTest, DefaultsStayInMemoryAndNothingIsWritten)
{
    std::string path;
    EXPECT_FALSE(CScoreCard::GetFilePath(path));
    EXPECT_EQ(path, "/My Games/Dovrenkal Games/Zentaro/ScoreCard/ScoreCard.KWB");

    test::LogCapture log;
    CScoreCard card;
    ASSERT_EQ(card.GetTable(SCORE_TABLE_TV_GAME).size(), size_t(SCORE_TABLE_SIZE));
    EXPECT_EQ(card.GetTopScore(SCORE_TABLE_TV_GAME), 900000.0);
    EXPECT_TRUE(card.IsDirty());
    // One line at start-up says why.
    size_t first = log.Text().find(NOT_SAVED);
    ASSERT_NE(first, std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(NOT_SAVED, first + 1), std::string::npos) << log.Text();

    // The game goes on: scores are taken, and every save says again that it wrote nothing.
    log.Clear();
    EXPECT_EQ(card.AddScore(SCORE_TABLE_TV_GAME, 1000000.0, "NEW"), 1);
    EXPECT_EQ(card.GetTopScore(SCORE_TABLE_TV_GAME), 1000000.0);
    EXPECT_TRUE(log.Contains(NOT_SAVED)) << log.Text();
    EXPECT_FALSE(card.Save(true));
    EXPECT_TRUE(card.IsDirty());

    EXPECT_FALSE(FileExists(path.c_str()));
    EXPECT_FALSE(FileExists("My Games"));
}

} // namespace
