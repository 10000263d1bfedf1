#include "game/ScoreCard.h"

#include "app/GameApp.h"
#include "core/Files.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "ui/MessageLayer.h"

#include <cmath>
#include <limits>

namespace
{

constexpr const char* SCORE_CARD_FILE = "ScoreCard/ScoreCard.KWB";
constexpr uint8_t SCORE_CARD_VERSION = 0;
constexpr uint8_t SCORE_KIND_INT32 = 0;
constexpr uint8_t SCORE_KIND_DOUBLE = 1;
// Kind byte, empty initials, a 32-bit score: no entry in a file is shorter.
constexpr uint64_t SCORE_ENTRY_MIN_BYTES = 1 + 4 + 4;
// A real card is well under a kilobyte; anything this large is not one.
constexpr uint32_t SCORE_CARD_MAX_FILE_SIZE = 1u << 20;

struct TableInfo
{
    const char* title;
    int32_t sign; // -1: lower is better
    double defaultScores[SCORE_TABLE_SIZE];
    const char* defaultInitials[SCORE_TABLE_SIZE];
};

const TableInfo TABLES[SCORE_TABLE_COUNT] = {
    {"Puzzle Game",
     -1,
     {493, 475, 421, 375, 355, 304, 279, 236, 210, 185},
     {"JFK", "MLB", "DRT", "SUE", "BOB", "ANN", "TIM", "LIZ", "RAY", "KAT"}},
    {"Memory Challenge",
     -1,
     {180, 210, 340, 365, 410, 525, 580, 650, 690, 710},
     {"ACE", "PAM", "GUS", "NED", "IVY", "OWL", "ROY", "EVE", "HAL", "DOT"}},
    {"5-Case Monte",
     1,
     {12, 18, 23, 27, 35, 41, 45, 52, 63, 65},
     {"MAX", "ZOE", "KIP", "BEA", "LOU", "FAY", "SAM", "JOY", "VIC", "WES"}},
    {"TV Game",
     1,
     {900000, 750000, 500000, 450000, 350000, 250000, 100000, 75000, 50000, 35000},
     {"DEN", "MEG", "CAL", "RIA", "TED", "UMA", "GIL", "PIA", "ROB", "NIK"}},
    {"Challenge",
     1,
     {2250000, 2000000, 1850000, 1750000, 1500000, 1250000, 1100000, 175000, 150000, 135000},
     {"HOW", "JAN", "LEE", "MIA", "ART", "KIM", "SID", "TAY", "ELI", "QUI"}},
};

bool IsTable(int32_t table)
{
    return table >= 0 && table < SCORE_TABLE_COUNT;
}

// int(sign x score), saturated at the 32-bit limits so that no score is undefined to convert.
int32_t ScoreKey(int32_t table, double score)
{
    const double product = TABLES[table].sign * score;
    if (std::isnan(product))
        return 0;
    if (product >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (product <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(product);
}

} // namespace

CScoreCard::CScoreCard()
{
    Load();
}

bool CScoreCard::GetFilePath(std::string& path)
{
    bool known = GetUserDataFolder(path);
    path += SCORE_CARD_FILE;
    return known;
}

const char* CScoreCard::GetTableTitle(int32_t table)
{
    return IsTable(table) ? TABLES[table].title : "";
}

const std::vector<CScoreEntry>& CScoreCard::GetTable(int32_t table) const
{
    static const std::vector<CScoreEntry> none;
    return IsTable(table) ? m_tables[table] : none;
}

bool CScoreCard::Load()
{
    std::string path;
    const bool known = GetFilePath(path);
    const bool wasSuppressed = m_saveSuppressed;
    m_saveSuppressed = true;
    m_dirty = 0;

    bool read = false;
    if (!known)
    {
        // Without a documents folder the path would start at the root: the defaults stay in memory,
        // and the save below says why nothing is written.
        ResetToDefaults();
    }
    else if (!FileExists(path.c_str()))
    {
        DebugPrintf("ScoreCard: '%s' not found; using the default scores.\n", path.c_str());
        ResetToDefaults();
    }
    else
    {
        // The whole file is in memory before anything could write it again.
        uint32_t size = FileGetSize(path.c_str());
        char* bytes = size <= SCORE_CARD_MAX_FILE_SIZE ? FileLoad(path.c_str(), &size) : nullptr;
        if (bytes)
        {
            CMemoryIOStream stream;
            stream.SetBuffer(bytes, int32_t(size), false);
            read = ReadTables(stream);
            FileFreeBuffer(bytes);
        }
        if (!read)
        {
            ResetToDefaults();
            // The player's card is kept aside before the default card is written in its place; where
            // it cannot be, the file stays as it is until a real change.
            if (!SetAsideDamagedFile(path.c_str(), "cannot be read", "the default scores are used"))
                m_dirty = 0;
        }
    }

    m_saveSuppressed = wasSuppressed;
    if (m_dirty)
        Save(false);
    return read;
}

bool CScoreCard::ReadTables(CIOStream& stream)
{
    uint8_t version = 0xFF;
    uint32_t count = SCORE_TABLE_COUNT;
    if (SerializeBytes(&version, 1, stream, false) && version == SCORE_CARD_VERSION)
    {
        if (!SerializeUInt32(count, stream, false))
            return false;
    }
    if (count > uint32_t(SCORE_TABLE_COUNT))
    {
        DebugPrintf("ScoreCard: %u tables, more than %d.\n", count, SCORE_TABLE_COUNT);
        return false;
    }
    // The tables the file lacks keep their defaults.
    if (count < uint32_t(SCORE_TABLE_COUNT))
        ResetToDefaults();

    for (uint32_t table = 0; table < count; ++table)
    {
        std::vector<CScoreEntry>& entries = m_tables[table];
        entries.clear();
        uint32_t entryCount = 0;
        if (!SerializeUInt32(entryCount, stream, false))
            return false;
        if (entryCount > stream.GetBytesLeft() / SCORE_ENTRY_MIN_BYTES)
        {
            DebugPrintf("ScoreCard: table %u claims %u entries, more than the file holds.\n", table,
                        entryCount);
            return false;
        }
        entries.reserve(entryCount);
        for (uint32_t i = 0; i < entryCount; ++i)
        {
            uint8_t kind = 0;
            CScoreEntry entry;
            if (!SerializeBytes(&kind, 1, stream, false))
                return false;
            if (kind > SCORE_KIND_DOUBLE)
            {
                DebugPrintf("ScoreCard: unknown score kind %u.\n", unsigned(kind));
                return false;
            }
            if (!SerializeString(entry.m_initials, stream, false))
                return false;
            if (kind == SCORE_KIND_DOUBLE)
            {
                if (!SerializeDouble(entry.m_score, stream, false))
                    return false;
                // Not a number sorts ahead of every score and would read as the best.
                if (!std::isfinite(entry.m_score))
                {
                    DebugPrintf("ScoreCard: table %u, entry %u: the score is not a finite number; the entry "
                                "is dropped.\n",
                                table, i);
                    continue;
                }
            }
            else
            {
                int32_t score = 0;
                if (!SerializeUInt32(score, stream, false))
                    return false;
                entry.m_score = score;
            }
            entries.push_back(std::move(entry));
        }
    }
    return true;
}

bool CScoreCard::WriteTables(CIOStream& stream)
{
    uint8_t version = SCORE_CARD_VERSION;
    uint32_t count = SCORE_TABLE_COUNT;
    bool ok = SerializeBytes(&version, 1, stream, true) && SerializeUInt32(count, stream, true);
    for (std::vector<CScoreEntry>& entries : m_tables)
    {
        uint32_t entryCount = uint32_t(entries.size());
        ok = ok && SerializeUInt32(entryCount, stream, true);
        for (CScoreEntry& entry : entries)
        {
            uint8_t kind = SCORE_KIND_DOUBLE;
            ok = ok && SerializeBytes(&kind, 1, stream, true) &&
                 SerializeString(entry.m_initials, stream, true) &&
                 SerializeDouble(entry.m_score, stream, true);
        }
    }
    return ok;
}

bool CScoreCard::Save(bool bForce)
{
    if (m_saveSuppressed || (!bForce && !m_dirty))
        return false;
    std::string path;
    if (!GetFilePath(path))
    {
        DebugPrintf("ScoreCard: no documents folder ($XDG_DOCUMENTS_DIR or $HOME); the scores are not saved.\n");
        return false;
    }
    CreatePathDirectories(path.c_str());
    CMemoryIOStream stream;
    // Written beside the old file and renamed over it: a failed write leaves the old card.
    if (!WriteTables(stream) || !FileWrite(path.c_str(), stream.GetBuffer(), stream.GetSize(), 0, false, true))
    {
        // Unsaid, a new high score would look kept until the game ends.
        SayPlayerFileNotSaved(path.c_str(), SCORE_CARD_NOT_SAVED, "the new scores are lost when the game ends");
        return false;
    }
    ForgetPlayerFileNotSaved(path.c_str());
    m_dirty = 0;
    return true;
}

int32_t CScoreCard::AddScore(int32_t table, double score, const char* initials)
{
    if (!IsTable(table))
        return -1;
    std::vector<CScoreEntry>& entries = m_tables[table];
    const int32_t key = ScoreKey(table, score);

    // Before the first entry with a lower key: equal keys stay ahead of the new entry.
    size_t at = 0;
    while (at < entries.size() && ScoreKey(table, entries[at].m_score) >= key)
        ++at;

    CScoreEntry entry{initials && *initials ? initials : "AAA", score};
    int32_t place = -1;
    bool changed = false;
    if (at < entries.size() || entries.size() < size_t(SCORE_TABLE_SIZE))
    {
        entries.insert(entries.begin() + std::ptrdiff_t(at), std::move(entry));
        place = int32_t(at) + 1;
        changed = true;
    }
    while (entries.size() > size_t(SCORE_TABLE_SIZE))
    {
        entries.pop_back();
        changed = true;
    }
    // A table read from a file may be longer than ten; an entry cut off with the rest did not place.
    if (place > SCORE_TABLE_SIZE)
        place = -1;

    if (changed)
        m_dirty = 1;
    Save(false);
    return place;
}

void CScoreCard::SetInitials(int32_t table, int32_t place, const char* text)
{
    if (!IsTable(table) || !text || place < 1 || place > int32_t(m_tables[table].size()))
        return;
    m_tables[table][size_t(place) - 1].m_initials = text;
    m_dirty = 1;
    Save(true);
}

double CScoreCard::GetTopScore(int32_t table) const
{
    if (!IsTable(table) || m_tables[table].empty())
        return -1.0;
    return std::trunc(m_tables[table].front().m_score);
}

void CScoreCard::ResetToDefaults()
{
    const bool wasSuppressed = m_saveSuppressed;
    m_saveSuppressed = true;
    m_dirty = 1;
    for (std::vector<CScoreEntry>& entries : m_tables)
        entries.clear();
    for (int32_t table = 0; table < SCORE_TABLE_COUNT; ++table)
        for (int32_t i = 0; i < SCORE_TABLE_SIZE; ++i)
            AddScore(table, TABLES[table].defaultScores[i], TABLES[table].defaultInitials[i]);
    m_saveSuppressed = wasSuppressed;
    if (!wasSuppressed)
        Save(false);
}
