/*
 * Looks up texts by key and widens narrow text with the code page of the current table. Creating a
 * table makes it the current one, which ToWideString consults when it is passed -1. A missed
 * lookup hands the key back, so callers have something to display either way.
 */
#include "core/StringTable.h"

#include "core/Log.h"
#include "platform/win32/Text.h"

CStringTable* CStringTable::s_current = nullptr;

CStringTable::CStringTable() : m_codePage(platform::CP_ACP)
{
    s_current = this;
}

CStringTable::~CStringTable()
{
    Clear();
    // Destroying an older table must not unset a newer one that has since become current.
    if (s_current == this)
        s_current = nullptr;
}

CStringTableEntry* CStringTable::FindEntry(const char* key) const
{
    if (!key)
        return nullptr;
    auto found = m_entries.find(key);
    if (found == m_entries.end())
    {
        DebugPrintf("String table entry \"%s\" not found.\n", key);
        return nullptr;
    }
    return found->second.get();
}

const char* CStringTable::GetText(const char* key) const
{
    const CStringTableEntry* entry = FindEntry(key);
    return entry ? entry->m_text.c_str() : key;
}

void CStringTable::SetText(const char* key, const char* text)
{
    if (!key)
        return;
    std::unique_ptr<CStringTableEntry>& entry = m_entries[key];
    if (!entry)
        entry = std::make_unique<CStringTableEntry>();
    entry->m_text = text ? text : "";
}

void CStringTable::Clear()
{
    m_entries.clear();
}

int ToWideString(const char* text, std::u16string& out, int32_t codePage)
{
    out.clear();
    uint32_t resolved = uint32_t(codePage);
    if (codePage == -1)
        resolved = CStringTable::GetCurrent() ? CStringTable::GetCurrent()->GetCodePage() : platform::CP_ACP;
    if (!text || (resolved != platform::CP_ACP && resolved != platform::CP_WINDOWS_1252))
        return 0;
    out = platform::AnsiToWide(text);
    // Two wide characters give 3 and an empty result still gives 1.
    return int(out.size()) + 1;
}
