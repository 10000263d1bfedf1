/*
 * Checks the score card against real files in a temporary documents folder: the defaults, the byte
 * layout, the ranking in each table, and recovery from damaged files or failed writes.
 * Constructing a card loads the stored file, so a test prepares the file first, builds a card, and
 * often builds a second one to see what reached the disk. Input files are assembled byte by byte
 * with a small builder that does not use the card's own writer, so reader and writer are each held
 * to a fixed format.
 */
#include "game/ScoreCard.h"

#include "core/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Builds score-card bytes field by field, little-endian.
class CardBytes
{
public:
    // Like the other appenders it returns the builder itself, so a whole card can be written as
    // one chain.
    CardBytes& Byte(uint8_t value)
    {
        m_bytes.push_back(char(value));
        return *this;
    }
    // Shifting puts the lowest byte first whatever the host's byte order: 5 becomes 05 00 00 00.
    CardBytes& U32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(char((value >> (8 * i)) & 0xFF));
        return *this;
    }
    // Text is stored as a 32-bit length followed by the characters, with no terminator: "AB" takes
    // six bytes.
    CardBytes& Text(const std::string& text)
    {
        U32(uint32_t(text.size()));
        m_bytes += text;
        return *this;
    }
    // memcpy takes the bit pattern without breaking the aliasing rules; the shifts then fix the
    // byte order.
    CardBytes& Double(double value)
    {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        for (int i = 0; i < 8; ++i)
            m_bytes.push_back(char((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    // The leading kind byte 1 announces an eight-byte double score.
    CardBytes& Entry(const std::string& initials, double score)
    {
        return Byte(1).Text(initials).Double(score);
    }
    // Kind byte 0 announces a 32-bit integer score. The cast keeps the bit pattern of a negative
    // score, so -4 is stored as FC FF FF FF.
    CardBytes& IntEntry(const std::string& initials, int32_t score)
    {
        return Byte(0).Text(initials).U32(uint32_t(score));
    }
    // A table of n entries "T<table>", scores base, base - 1, ...
    CardBytes& Table(int table, uint32_t n, double base)
    {
        // The count comes first, so n = 0 writes four zero bytes and no entries. Table(0, 2, 7)
        // writes the scores 7 and 6.
        U32(n);
        for (uint32_t i = 0; i < n; ++i)
            Entry("T" + std::to_string(table), base - i);
        return *this;
    }
    const std::string& Str() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Keeps the stored order, so comparing the result checks the ranking as well as the values.
std::vector<double> Scores(const CScoreCard& card, int32_t table)
{
    std::vector<double> scores;
    for (const CScoreEntry& entry : card.GetTable(table))
        scores.push_back(entry.m_score);
    return scores;
}

// Rows follow the table index. The first two rise because a lower score is better there; the other
// three fall.
const std::vector<double> DEFAULT_TABLES[SCORE_TABLE_COUNT] = {
    {185, 210, 236, 279, 304, 355, 375, 421, 475, 493},
    {180, 210, 340, 365, 410, 525, 580, 650, 690, 710},
    {65, 63, 52, 45, 41, 35, 27, 23, 18, 12},
    {900000, 750000, 500000, 450000, 350000, 250000, 100000, 75000, 50000, 35000},
    {2250000, 2000000, 1850000, 1750000, 1500000, 1250000, 1100000, 175000, 150000, 135000},
};

// A from above 0 skips the leading tables, for cards whose file supplied those and left the rest
// at their defaults.
void ExpectDefaults(const CScoreCard& card, int32_t from = 0)
{
    for (int32_t table = from; table < SCORE_TABLE_COUNT; ++table)
        EXPECT_EQ(Scores(card, table), DEFAULT_TABLES[table]) << "table " << table;
}

// Gives each test its own documents folder, so no card carries over between tests. dir must stay
// declared before documents, whose initializer reads its path.
class ScoreCardTest : public ::testing::Test
{
protected:
    std::string Path() const
    {
        std::string path;
        EXPECT_TRUE(CScoreCard::GetFilePath(path));
        return path;
    }
    static std::string BytesOf(const std::string& path)
    {
        // The explicit size keeps zero bytes inside the card, which a plain C string would stop
        // at. A null buffer becomes an empty string, and the buffer is freed after the copy is
        // made.
        uint32_t size = 0;
        char* bytes = FileLoad(path.c_str(), &size);
        std::string text = bytes ? std::string(bytes, size) : std::string();
        FileFreeBuffer(bytes);
        return text;
    }
    std::string FileBytes() const { return BytesOf(Path()); }
    void WriteCard(const std::string& bytes) const
    {
        // The folders above the file must exist before it can be written. A failed ASSERT here
        // leaves this helper but not the calling test.
        ASSERT_TRUE(CreatePathDirectories(Path().c_str()));
        ASSERT_TRUE(FileWrite(Path().c_str(), bytes.data(), uint32_t(bytes.size()), 0, false, true));
    }
    test::TempDir dir;
    test::ScopedEnv documents{"XDG_DOCUMENTS_DIR", dir.Path().c_str()};
};

TEST_F(ScoreCardTest, FileLivesInTheUserFolder)
{
    EXPECT_EQ(Path(), dir.Path() + "/My Games/Dovrenkal Games/Zentaro/ScoreCard/ScoreCard.KWB");
}

TEST_F(ScoreCardTest, MissingFileGivesTheDefaultsWrittenOnce)
{
    // Must be created before the card, because loading and its log lines happen in the
    // constructor.
    test::LogCapture log;
    CScoreCard card;
    ExpectDefaults(card);
    EXPECT_FALSE(card.IsDirty());
    EXPECT_TRUE(FileExists(Path().c_str()));
    EXPECT_EQ(log.Text().find("Error"), std::string::npos);
    for (int32_t table = 0; table < SCORE_TABLE_COUNT; ++table)
        for (const CScoreEntry& entry : card.GetTable(table))
            EXPECT_EQ(entry.m_initials.size(), 3u);
    EXPECT_STREQ(CScoreCard::GetTableTitle(SCORE_TABLE_TV_GAME), "TV Game");
    EXPECT_STREQ(CScoreCard::GetTableTitle(0), "Puzzle Game");
    // Just past the last table the title is an empty string, not null.
    EXPECT_STREQ(CScoreCard::GetTableTitle(5), "");
}

TEST_F(ScoreCardTest, FileLayoutIsVersionCountThenTablesOfDoubles)
{
    CScoreCard card;
    // The expected bytes come from the card's own entries, so this test proves the layout; the
    // default values are checked elsewhere.
    CardBytes expected;
    expected.Byte(0).U32(5);
    for (int32_t table = 0; table < SCORE_TABLE_COUNT; ++table)
    {
        expected.U32(uint32_t(card.GetTable(table).size()));
        for (const CScoreEntry& entry : card.GetTable(table))
            expected.Entry(entry.m_initials, entry.m_score);
    }
    EXPECT_EQ(FileBytes(), expected.Str());
}

TEST_F(ScoreCardTest, RoundTripKeepsEveryTable)
{
    {
        CScoreCard card;
        EXPECT_EQ(card.AddScore(SCORE_TABLE_TV_GAME, 1000000.5, "ZZZ"), 1);
        EXPECT_EQ(card.AddScore(SCORE_TABLE_PUZZLE, 100, "QQQ"), 1);
        // Default scores 65, 63 and 52 stay ahead of 50, which gives place 4. Places count from 1,
        // so the entry is read back below at index 3.
        EXPECT_EQ(card.AddScore(SCORE_TABLE_MONTE, 50, nullptr), 4);
        card.SetInitials(SCORE_TABLE_MONTE, 4, "KEN");
    }
    CScoreCard loaded;
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_TV_GAME)[0].m_initials, "ZZZ");
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_TV_GAME)[0].m_score, 1000000.5);
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_PUZZLE)[0].m_initials, "QQQ");
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_MONTE)[3].m_initials, "KEN");
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_MONTE)[3].m_score, 50.0);
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_MEMORY).size(), 10u);
    EXPECT_FALSE(loaded.IsDirty());
}

// One score added to a default table. A place counts from 1, and -1 means the score did not get
// in.
struct AddCase
{
    int32_t table;
    double score;
    int32_t place;
    double lastAfter; // the table's last score afterwards
};

TEST_F(ScoreCardTest, EachTableOrdersByItsOwnKey)
{
    const AddCase cases[] = {
        // Equal keys stay ahead: the default 100000 keeps 7th, 35000 drops out.
        {SCORE_TABLE_TV_GAME, 100000, 8, 50000},
        // Compared as 100000.
        {SCORE_TABLE_TV_GAME, 100000.9, 8, 50000},
        {SCORE_TABLE_TV_GAME, 34999, -1, 35000},
        {SCORE_TABLE_PUZZLE, 50, 1, 475}, // lower is better
        {SCORE_TABLE_PUZZLE, 500, -1, 493},
        {SCORE_TABLE_PUZZLE, 185, 2, 475}, // after the equal default
        {SCORE_TABLE_MEMORY, 711, -1, 710},
        {SCORE_TABLE_MEMORY, 700, 10, 700},
        {SCORE_TABLE_MONTE, 66, 1, 18},
        {SCORE_TABLE_CHALLENGE, 160000, 9, 150000},
    };
    for (const AddCase& c : cases)
    {
        CScoreCard card;
        // AddScore saves, so a new card would load the entry left by the previous case; the reset
        // makes each case start from the defaults.
        card.ResetToDefaults();
        const std::vector<double> before = Scores(card, c.table);
        EXPECT_EQ(card.AddScore(c.table, c.score, "NEW"), c.place) << c.table << " " << c.score;
        const std::vector<CScoreEntry>& entries = card.GetTable(c.table);
        ASSERT_EQ(entries.size(), 10u);
        EXPECT_EQ(entries.back().m_score, c.lastAfter) << c.table << " " << c.score;
        // A refused score must leave the table as it was, not merely keep its length.
        if (c.place < 0)
            EXPECT_EQ(Scores(card, c.table), before);
        else
            EXPECT_EQ(entries[size_t(c.place) - 1].m_initials, "NEW");
    }
}

TEST_F(ScoreCardTest, AddScoreSavesAndBadTablesAreRefused)
{
    CScoreCard card;
    card.AddScore(SCORE_TABLE_TV_GAME, 800000, "ABC");
    EXPECT_FALSE(card.IsDirty());
    // Reads the file back, which shows that AddScore saved without a call to Save. 800000 falls
    // between 900000 and 750000, hence index 1.
    CScoreCard other;
    EXPECT_EQ(other.GetTable(SCORE_TABLE_TV_GAME)[1].m_initials, "ABC");

    EXPECT_EQ(card.AddScore(-1, 5, "X"), -1);
    EXPECT_EQ(card.AddScore(5, 5, "X"), -1);
    // Null initials are accepted and stored as "AAA".
    EXPECT_EQ(card.AddScore(SCORE_TABLE_MONTE, 99, nullptr), 1);
    EXPECT_EQ(card.GetTable(SCORE_TABLE_MONTE)[0].m_initials, "AAA");
}

TEST_F(ScoreCardTest, SetInitialsOnlyForAPlaceInTheTable)
{
    CScoreCard card;
    // Places 0 and 11 lie just outside the table, and null initials and table 7 are refused too;
    // unchanged file bytes show that none of these calls altered the stored card.
    const std::string before = FileBytes();
    card.SetInitials(SCORE_TABLE_TV_GAME, 0, "XXX");
    card.SetInitials(SCORE_TABLE_TV_GAME, 11, "XXX");
    card.SetInitials(SCORE_TABLE_TV_GAME, 1, nullptr);
    card.SetInitials(7, 1, "XXX");
    EXPECT_EQ(FileBytes(), before);
    for (const CScoreEntry& entry : card.GetTable(SCORE_TABLE_TV_GAME))
        EXPECT_NE(entry.m_initials, "XXX");

    // Place 10 is the last valid one, and the change reaches the file at once.
    card.SetInitials(SCORE_TABLE_TV_GAME, 10, "XXX");
    EXPECT_EQ(card.GetTable(SCORE_TABLE_TV_GAME)[9].m_initials, "XXX");
    EXPECT_NE(FileBytes(), before);
}

TEST_F(ScoreCardTest, TopScoreIsTruncatedAndMinusOneForAnEmptyTable)
{
    CardBytes bytes;
    // Table 2 is written with a count of zero and table 3 with one fractional score. An empty
    // table and an index out of range both report -1.
    bytes.Byte(0).U32(5).Table(0, 1, 12.75).Table(1, 1, 3).U32(0).U32(1).Entry("AB", 100000.9).Table(4, 1, 1);
    WriteCard(bytes.Str());
    CScoreCard card;
    EXPECT_EQ(card.GetTopScore(0), 12.0);
    EXPECT_EQ(card.GetTopScore(SCORE_TABLE_MONTE), -1.0);
    EXPECT_EQ(card.GetTopScore(SCORE_TABLE_TV_GAME), 100000.0);
    EXPECT_EQ(card.GetTopScore(9), -1.0);
}

TEST_F(ScoreCardTest, VersionOneFileHasNoCount)
{
    CardBytes bytes;
    // After version byte 1 the five tables follow directly, with no table count between.
    bytes.Byte(1);
    for (int table = 0; table < 5; ++table)
        bytes.Table(table, 2, 100.0 * (table + 1));
    WriteCard(bytes.Str());
    CScoreCard card;
    for (int32_t table = 0; table < SCORE_TABLE_COUNT; ++table)
        EXPECT_EQ(Scores(card, table), (std::vector<double>{100.0 * (table + 1), 100.0 * (table + 1) - 1}));
    EXPECT_EQ(FileBytes(), bytes.Str()); // nothing changed, nothing written
}

TEST_F(ScoreCardTest, ShortCountKeepsDefaultsForMissingTablesAndSavesOnce)
{
    CardBytes bytes;
    // The count promises three tables, so tables 3 and 4 are absent. The third holds an integer
    // entry to exercise the older score width alongside doubles.
    bytes.Byte(0).U32(3).Table(0, 2, 7).Table(1, 1, 9).U32(1).IntEntry("IN", -4);
    WriteCard(bytes.Str());
    CScoreCard card;
    EXPECT_EQ(Scores(card, 0), (std::vector<double>{7, 6}));
    EXPECT_EQ(Scores(card, 1), (std::vector<double>{9}));
    EXPECT_EQ(Scores(card, 2), (std::vector<double>{-4})); // a 32-bit score widened
    ExpectDefaults(card, 3);
    EXPECT_FALSE(card.IsDirty());

    // The completed card was written back: it reads the same with five tables.
    CScoreCard again;
    EXPECT_EQ(Scores(again, 0), (std::vector<double>{7, 6}));
    EXPECT_EQ(Scores(again, 2), (std::vector<double>{-4}));
    ExpectDefaults(again, 3);
    // Byte 0 is the version and byte 1 the low byte of the table count, which has grown from 3 to
    // 5.
    EXPECT_EQ(FileBytes()[0], 0);
    EXPECT_EQ(FileBytes()[1], 5);
}

TEST_F(ScoreCardTest, TablesFromAFileAreTakenAsTheyStand)
{
    CardBytes bytes;
    // Twelve entries exceed the usual ten, and descending order is wrong for table 0; loading
    // neither trims nor sorts them.
    bytes.Byte(0).U32(5).Table(0, 12, 500).Table(1, 0, 0).Table(2, 1, 1).Table(3, 1, 1).Table(4, 1, 1);
    WriteCard(bytes.Str());
    CScoreCard card;
    EXPECT_EQ(card.GetTable(0).size(), 12u);
    // Table 0 holds 500 down to 489, in file order; lower is better, so 1 goes first and the
    // table is cut back to ten.
    EXPECT_EQ(card.AddScore(0, 1, "LOW"), 1);
    EXPECT_EQ(card.GetTable(0).size(), 10u);
    // Past the tenth place an entry is inserted only to be cut off.
    CardBytes longer;
    longer.Byte(0).U32(5).U32(12);
    for (int i = 0; i < 12; ++i)
        longer.Entry("L", 100 + i); // ascending: wrong order for a lower-is-better table
    longer.Table(1, 0, 0).Table(2, 0, 0).Table(3, 0, 0).Table(4, 0, 0);
    WriteCard(longer.Str());
    CScoreCard unordered;
    // The scores run from 100 to 111, so 110.5 would land twelfth. The result is -1, yet the table
    // still shrinks from twelve entries to ten.
    EXPECT_EQ(unordered.AddScore(0, 110.5, "CUT"), -1);
    EXPECT_EQ(unordered.GetTable(0).size(), 10u);
}

// The name appears in the failure trace, together with the byte count that tells the truncated
// cases apart.
struct HostileCase
{
    const char* name;
    std::string bytes;
};

// Builds files that must be rejected as a whole: counts and lengths larger than the data, an
// unknown entry kind, and cuts at each point of a valid card.
std::vector<HostileCase> HostileFiles()
{
    std::vector<HostileCase> cases;
    cases.push_back({"empty", ""});
    cases.push_back({"count 6", CardBytes().Byte(0).U32(6).Table(0, 1, 1).Str()});
    cases.push_back({"count huge", CardBytes().Byte(0).U32(0xFFFFFFFF).Str()});
    cases.push_back({"kind 2", CardBytes().Byte(0).U32(5).U32(1).Byte(2).Text("AB").Double(1).Str()});
    // The length claims nearly 4 GB of initials with nothing behind it, so it has to be checked
    // against the bytes that remain.
    cases.push_back({"huge length", CardBytes().Byte(0).U32(5).U32(1).Byte(1).U32(0xFFFFFFF0).Str()});
    cases.push_back({"huge entry count", CardBytes().Byte(0).U32(5).U32(0x7FFFFFFF).Entry("AB", 1).Str()});
    cases.push_back({"entry count beyond the file", CardBytes().Byte(0).U32(5).U32(3).Entry("AB", 1).Str()});
    // A whole good file cut at every length.
    std::string good = CardBytes()
                           .Byte(0)
                           .U32(5)
                           .Table(0, 1, 1)
                           .Table(1, 1, 2)
                           .Table(2, 1, 3)
                           .Table(3, 1, 4)
                           .Table(4, 1, 5)
                           .Str();
    // Starts at 1 because the empty file is already listed, and stops short of the full size
    // because the uncut card is valid.
    for (size_t cut = 1; cut < good.size(); ++cut)
        cases.push_back({"truncated", good.substr(0, cut)});
    return cases;
}

TEST_F(ScoreCardTest, HostileFilesAreSetAsideWithALineAndTheDefaultsTakeTheirPlace)
{
    const std::string aside = Path() + ".damaged";
    const std::string said = "Zentaro: damaged file: \"" + Path() + "\" cannot be read; it is kept as \"" + aside +
                             "\" and the default scores are used.\n";
    // Filled from the first case's rewritten file; the later cases must then produce exactly the
    // same bytes.
    std::string defaultCard;
    for (const HostileCase& c : HostileFiles())
    {
        SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.bytes.size()) + " bytes)");
        WriteCard(c.bytes);
        test::LogCapture log;
        ::testing::internal::CaptureStderr();
        // The constructor has to run while stderr is captured, since the message is printed during
        // loading.
        CScoreCard card;
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(stderrText, said);
        EXPECT_TRUE(log.Contains(said)) << log.Text();
        ExpectDefaults(card);
        // The damaged bytes are kept (an older set-aside card replaced), the default card written.
        EXPECT_EQ(BytesOf(aside), c.bytes);
        EXPECT_FALSE(card.IsDirty());
        if (defaultCard.empty())
            defaultCard = FileBytes();
        EXPECT_EQ(FileBytes(), defaultCard);
    }
    // The default card written after the last damaged file must itself load normally.
    CScoreCard reloaded;
    ExpectDefaults(reloaded);
}

TEST_F(ScoreCardTest, ACardThatCannotBeSetAsideStaysUntilARealChange)
{
    const std::string damaged = CardBytes().Byte(0).U32(0xFFFFFFFF).Str();
    WriteCard(damaged);
    // A folder in the set-aside file's place: the card cannot be renamed onto it.
    ASSERT_TRUE(CreatePathDirectories((Path() + ".damaged/x").c_str()));
    ::testing::internal::CaptureStderr();
    CScoreCard card;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not be set aside"), std::string::npos) << said;
    ExpectDefaults(card);
    EXPECT_EQ(FileBytes(), damaged); // not overwritten at load
    // An unforced save also leaves the damaged bytes alone, as they are the sole copy while no
    // set-aside file exists.
    EXPECT_FALSE(card.Save(false));
    EXPECT_EQ(FileBytes(), damaged);
    // The next real change writes the card.
    EXPECT_EQ(card.AddScore(SCORE_TABLE_MONTE, 100, "NEW"), 1);
    CScoreCard loaded;
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_MONTE)[0].m_initials, "NEW");
}

TEST_F(ScoreCardTest, UnwritableFolderLeavesTheCardDirtyUntilASaveWorks)
{
    // A file where the folder should be: nothing can be created inside it.
    const std::string folder = Path().substr(0, Path().rfind('/'));
    // CreatePathDirectories makes the folders above the last path part, which leaves that name
    // free for the blocking file.
    ASSERT_TRUE(CreatePathDirectories(folder.c_str()));
    ASSERT_TRUE(FileWrite(folder.c_str(), "x", 1, 0, false, true));

    CScoreCard card;
    ExpectDefaults(card);
    EXPECT_TRUE(card.IsDirty());
    // Scores are still ranked in memory although the save behind AddScore fails.
    EXPECT_EQ(card.AddScore(SCORE_TABLE_TV_GAME, 2000000, "TOP"), 1);
    EXPECT_TRUE(card.IsDirty());
    EXPECT_FALSE(card.Save(true));

    ASSERT_TRUE(FileDelete(folder.c_str()));
    // With the obstacle gone, even an unforced save writes, because the card is still dirty; it
    // must also create the missing folder.
    EXPECT_TRUE(card.Save(false));
    EXPECT_FALSE(card.IsDirty());
    CScoreCard loaded;
    EXPECT_EQ(loaded.GetTable(SCORE_TABLE_TV_GAME)[0].m_initials, "TOP");
}

TEST_F(ScoreCardTest, FailedSaveKeepsTheStoredCard)
{
    {
        // Puts a good card on disk first, so there is something a failed save could destroy.
        CScoreCard card;
        card.AddScore(SCORE_TABLE_TV_GAME, 2000000, "OLD");
    }
    const std::string stored = FileBytes();
    // The temporary file beside the card cannot be made: a folder stands in its place.
    ASSERT_TRUE(CreatePathDirectories((Path() + ".writing/x").c_str()));
    CScoreCard card;
    card.AddScore(SCORE_TABLE_TV_GAME, 3000000, "NEW");
    EXPECT_TRUE(card.IsDirty());
    // The stored card stays byte for byte the same, because the new one has to be completed in the
    // temporary file first.
    EXPECT_EQ(FileBytes(), stored);
}

} // namespace

// A score that is not a finite number would sort first and read as the best: such entries are
// dropped, each with a log line, and the others keep their order.
TEST_F(ScoreCardTest, NonFiniteScoresAreDroppedWhenRead)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    CardBytes bytes;
    // The bad entries sit at positions 0, 2 and 3. The log lines checked below use these file
    // positions, not positions in the list that remains.
    bytes.Byte(0).U32(5).U32(5).Entry("NAN", nan).Entry("AAA", 900).Entry("INF", inf).Entry("NEG", -inf)
        .Entry("BBB", 800);
    // The single entry of table 4 is dropped, which must leave that table empty; it is not
    // refilled with defaults, and the file is not treated as damaged.
    bytes.Table(1, 1, 1).Table(2, 1, 1).Table(3, 1, 1).U32(1).Entry("NAN", -nan);
    WriteCard(bytes.Str());
    test::LogCapture log;
    CScoreCard card;
    EXPECT_EQ(Scores(card, 0), (std::vector<double>{900, 800}));
    EXPECT_EQ(card.GetTable(0).front().m_initials, "AAA");
    EXPECT_TRUE(card.GetTable(4).empty());
    EXPECT_EQ(card.GetTopScore(4), -1);
    EXPECT_TRUE(log.Contains("ScoreCard: table 0, entry 0: the score is not a finite number; the entry is "
                             "dropped.\n"));
    EXPECT_TRUE(log.Contains("table 0, entry 2:"));
    EXPECT_TRUE(log.Contains("table 0, entry 3:"));
    EXPECT_TRUE(log.Contains("table 4, entry 0:"));
}
