// Translated texts by key and the code page used to widen narrow text for display. The game
// creates one empty table and nothing fills it, so every lookup falls back to the key itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class CStringTableEntry
{
public:
    std::array<std::u16string, 6> m_wideTexts; // no reader
    std::string m_text;                        // what lookups return
};

class CStringTable
{
public:
    // Empty, with the ANSI code page; becomes the current table.
    CStringTable();
    ~CStringTable();
    CStringTable(const CStringTable&) = delete;
    CStringTable& operator=(const CStringTable&) = delete;

    // Exact (case-sensitive) lookup; a miss is logged every time.
    CStringTableEntry* FindEntry(const char* key) const;
    // Whether the key has an entry, asked without logging a miss.
    bool HasEntry(const char* key) const { return key && m_entries.count(key) != 0; }
    // The entry's text, or the very key pointer when there is no entry.
    const char* GetText(const char* key) const;
    // Adds or replaces the entry's text (the game ships no table file; tests and tools fill one).
    void SetText(const char* key, const char* text);
    void Clear();
    uint32_t GetCodePage() const { return m_codePage; }

    // The most recently created table; null once that table is destroyed.
    static CStringTable* GetCurrent() { return s_current; }

private:
    std::string m_name;
    std::unordered_map<std::string, std::unique_ptr<CStringTableEntry>> m_entries;
    uint32_t m_codePage;

    static CStringTable* s_current;
};

// Widens the text into out with the code page; -1 takes the current table's code page (the ANSI
// one without a table). Returns the wide characters produced, the terminating NUL included; 0 when
// the text is null or the code page cannot be converted.
int ToWideString(const char* text, std::u16string& out, int32_t codePage = -1);
