// The five high-score tables (three mini-games, the television game, the challenge), ten entries
// each, best first, and their file "ScoreCard/ScoreCard.KWB" in the per-user folder. The file is read
// whole before anything is written, and every save replaces it in one rename, so a failed save or a
// damaged file never costs the tables already stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CIOStream;

constexpr int32_t SCORE_TABLE_PUZZLE = 0;
constexpr int32_t SCORE_TABLE_MEMORY = 1;
constexpr int32_t SCORE_TABLE_MONTE = 2;
constexpr int32_t SCORE_TABLE_TV_GAME = 3;
constexpr int32_t SCORE_TABLE_CHALLENGE = 4;
constexpr int32_t SCORE_TABLE_COUNT = 5;
constexpr int32_t SCORE_TABLE_SIZE = 10;
// Said on the message layer when the score card cannot be written.
constexpr const char* SCORE_CARD_NOT_SAVED = "The high scores could not be saved.\n";

struct CScoreEntry
{
    std::string m_initials;
    double m_score = 0.0;
};

class CScoreCard
{
public:
    // Five empty tables, then Load.
    CScoreCard();

    // Reads the file; a missing file gives the defaults (written back at once), a damaged one is first
    // set aside as "<file>.damaged" (where it cannot be, the defaults stay in memory only and the file
    // until the next real change). True when the file was read.
    bool Load();
    // Writes the file when forced or changed; true when it wrote.
    bool Save(bool bForce);
    // The 1-based place of the new entry, or -1 when it did not reach the table.
    int32_t AddScore(int32_t table, double score, const char* initials);
    // Place 1 to the table's size; saves (forced).
    void SetInitials(int32_t table, int32_t place, const char* text);
    // The best score truncated to a whole number, or -1.0 for an empty table.
    double GetTopScore(int32_t table) const;
    void ResetToDefaults();

    // Best first; an empty table for a number outside 0 to 4.
    const std::vector<CScoreEntry>& GetTable(int32_t table) const;
    bool IsDirty() const { return m_dirty != 0; }
    // The title the high-score popup shows for the table ("TV Game"), or "".
    static const char* GetTableTitle(int32_t table);
    // The per-user folder + "ScoreCard/ScoreCard.KWB"; false when the documents folder is unknown,
    // and nothing is then read or written.
    static bool GetFilePath(std::string& path);

private:
    bool ReadTables(CIOStream& stream);
    bool WriteTables(CIOStream& stream);

    std::vector<CScoreEntry> m_tables[SCORE_TABLE_COUNT];
    uint8_t m_dirty = 0;
    bool m_saveSuppressed = false; // while loading or resetting: one save at the end instead of one per entry
};
