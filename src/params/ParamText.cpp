#include "params/ParamText.h"

#include "core/Log.h"
#include "core/PropertyText.h"
#include "core/StringUtils.h"
#include "core/TextTokenizer.h"
#include "params/MultiParamDef.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace
{

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

// "name = value\r\n" one level deeper than the block that holds it.
void WriteKeyLine(std::string& out, int32_t indent, const char* key, const CParamDef* def, void* data)
{
    AppendIndent(out, indent + 1);
    out += key;
    out += " = ";
    if (def && data)
        def->WriteText(data, out, indent + 1);
    out += "\r\n";
}

void CloseBlock(std::string& out, int32_t indent)
{
    AppendIndent(out, indent);
    out += '}';
}

// The element index a top-level key names: "Elem" (any case) and a decimal number as the writer
// prints it; -1 for any other token.
int64_t ParseElementKey(const char* token, size_t length)
{
    if (length < 5 || (token[0] | 0x20) != 'e' || (token[1] | 0x20) != 'l' || (token[2] | 0x20) != 'e' ||
        (token[3] | 0x20) != 'm')
        return -1;
    const char* digits = token + 4;
    const char* end = token + length;
    if (digits[0] == '0' && length != 5)
        return -1;
    int64_t index = 0;
    for (const char* p = digits; p != end; ++p)
    {
        if (*p < '0' || *p > '9' || index > UINT32_MAX)
            return -1;
        index = index * 10 + (*p - '0');
    }
    return index;
}

// Where each element key stands at the top level of a vector's text (outside braces and quotes,
// tokenized as FindTopLevelPropertyKey does), found in one pass without copying a token: positions
// grouped by element index, in text order within an index.
class CElementKeyIndex
{
public:
    CElementKeyIndex(const char* text, uint32_t count)
    {
        std::vector<std::pair<uint32_t, const char*>> found;
        ScanTopLevelTokens(text,
                           [&](const char* token, size_t length)
                           {
                               const int64_t index = ParseElementKey(token, length);
                               if (index >= 0 && index < int64_t(count))
                                   found.emplace_back(uint32_t(index), token);
                               return false;
                           });
        // A counting sort by index keeps the text order within an index.
        m_start.assign(size_t(count) + 1, 0);
        for (const auto& [index, position] : found)
        {
            ++m_start[index + 1];
            m_highest = std::max(m_highest, index + 1);
        }
        for (size_t i = 1; i < m_start.size(); ++i)
            m_start[i] += m_start[i - 1];
        m_positions.resize(found.size());
        std::vector<uint32_t> next(m_start.begin(), m_start.end() - 1);
        for (const auto& [index, position] : found)
            m_positions[next[index]++] = position;
    }

    // One past the highest element index that has a key; 0 for none.
    uint32_t GetHighest() const { return m_highest; }
    // The positions of element index's key, in text order; empty when it has none.
    const char* const* Begin(uint32_t index) const { return m_positions.data() + m_start[index]; }
    const char* const* End(uint32_t index) const { return m_positions.data() + m_start[index + 1]; }

private:
    std::vector<uint32_t> m_start;
    std::vector<const char*> m_positions;
    uint32_t m_highest = 0;
};

// Where the value of the element key of keyLength characters standing at position begins, when it
// is a one-line value: the rest of the line after "=" and blanks, as GetPropertyValueText gives it.
// Null for blocks, quoted texts and comments, which GetPropertyValueText itself reads.
const char* FindLineValue(const char* position, size_t keyLength)
{
    const char* p = position + keyLength;
    if (!IsTextSpace(*p) && *p != '=')
        return nullptr;
    while (IsTextSpace(*p))
        ++p;
    if (*p != '=')
        return nullptr;
    for (++p; IsTextSpace(*p); ++p)
    {
    }
    if (*p == '\0' || *p == '{' || *p == '"' || (p[0] == '/' && p[1] == '/'))
        return nullptr;
    return p;
}

// The text "Elem" and the index, NUL-terminated in key; returns its length.
size_t FormatElementKey(char (&key)[32], uint32_t index)
{
    std::memcpy(key, "Elem", 4);
    char* end = std::to_chars(key + 4, key + sizeof(key) - 1, index).ptr;
    *end = '\0';
    return size_t(end - key);
}

// Readers that take only a leading number or word, which never runs past the end of its line: a
// one-line value may be handed to them in place, without a copy cut at the line end.
bool ReadsLeadingToken(const CParamDef& def)
{
    switch (def.GetTypeId())
    {
    case PARAM_TYPE_BOOLEAN:
    case PARAM_TYPE_INTEGER:
    case PARAM_TYPE_NUMBER:
    case PARAM_TYPE_COLOR:
        return true;
    default:
        return false;
    }
}

// The value text of element index's key at position, in value or (bInPlace, one-line values) in the
// text itself; null when GetPropertyValueText finds none there (an unclosed block or quote).
const char* ReadElementValue(const char* position, uint32_t index, bool bInPlace, std::string& value)
{
    char key[32];
    const size_t keyLength = FormatElementKey(key, index);
    if (const char* line = FindLineValue(position, keyLength))
    {
        if (bInPlace)
            return line;
        const char* end = line;
        while (*end != '\0' && *end != '\r' && *end != '\n')
            ++end;
        value.assign(line, end);
        return value.c_str();
    }
    return GetPropertyValueText(position, key, value) ? value.c_str() : nullptr;
}

} // namespace

void AppendIndent(std::string& out, int32_t count)
{
    if (count > 0)
        out.append(size_t(count), '\t');
}

void WriteParamText(const CParamDef& def, void* data, std::string& out)
{
    out += def.GetTypeName();
    out += " = ";
    def.WriteText(data, out, 0);
    out += "\r\n\r\n";
}

// Records

void CMultiParamDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    out += "{\r\n";
    for (const ParamMember& member : m_members)
        WriteKeyLine(out, indent, member.m_name.c_str(), member.m_definition,
                     static_cast<uint8_t*>(data) + member.m_offset);
    CloseBlock(out, indent);
}

void CMultiParamDef::ReadText(void* data, const char* text) const
{
    DestroyInstance(data);
    InitInstance(data);
    // Every member's key is found in one pass; its value is then read from there, which is where
    // a search of the whole text for that key alone would start it.
    std::vector<const char*> keys(m_members.size());
    std::vector<const char*> found(m_members.size());
    for (size_t i = 0; i < m_members.size(); ++i)
        keys[i] = m_members[i].m_definition ? m_members[i].m_name.c_str() : nullptr;
    FindTopLevelPropertyKeys(OrEmpty(text), keys, found);
    std::string value;
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        const ParamMember& member = m_members[i];
        if (found[i] && GetPropertyValueText(found[i], member.m_name.c_str(), value))
            member.m_definition->ReadText(static_cast<uint8_t*>(data) + member.m_offset, value.c_str());
    }
}

// Vectors

void CVectorParamDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    if (m_bSorted)
        SortElements(data);
    const uint32_t count = GetCount(data);
    out += "{\r\n";
    AppendIndent(out, indent + 1);
    AppendFormat(out, "NumElements = %d\r\n", int32_t(count));
    char key[32];
    for (uint32_t i = 0; i < count; ++i)
    {
        std::snprintf(key, sizeof(key), "Elem%u", i);
        WriteKeyLine(out, indent, key, m_elementDef, GetChildData(data, int32_t(i)));
    }
    CloseBlock(out, indent);
}

void CVectorParamDef::ReadText(void* data, const char* text) const
{
    text = OrEmpty(text);
    DestroyInstance(data);

    // A negative, NaN or huge count must not become a giant allocation.
    const float stored = GetPropertyFloat(text, "NumElements", 0.0f);
    uint32_t count = stored >= 1.0f ? uint32_t(std::min(double(stored), double(UINT32_MAX))) : 0;
    if (count > GetMaxElementCount())
    {
        DebugPrintf("CVectorParamDef: %s NumElements %u capped to %u\n", GetTypeName(), count,
                    GetMaxElementCount());
        count = GetMaxElementCount();
    }
    if (count == 0)
        return;

    const CElementKeyIndex keys(text, count);
    // Every element needs a key of five characters at least: a count beyond the text's length
    // describes elements that are not there, so only those up to the last key are made.
    const size_t textLength = std::strlen(text);
    if (count > textLength)
    {
        DebugPrintf("CVectorParamDef: %s NumElements %u is more than a %zu-byte text holds, read as %u\n",
                    GetTypeName(), count, textLength, keys.GetHighest());
        count = keys.GetHighest();
        if (count == 0)
            return;
    }

    const uint32_t size = m_elementDef->GetInstanceSize();
    uint8_t* elements = static_cast<uint8_t*>(std::malloc(size ? size_t(count) * size : 1));
    if (!elements)
    {
        DebugPrintf("CVectorParamDef: %s has no memory for %u elements\n", GetTypeName(), count);
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        m_elementDef->InitInstance(elements + size_t(i) * size);
    SetElements(data, count, elements);

    // Each key is looked for from where the last one was found, then from the start: reading stays
    // linear and elements may stand in any order. The index answers both searches without a scan.
    const bool bInPlace = ReadsLeadingToken(*m_elementDef);
    const char* searchFrom = text;
    uint32_t missing = 0;
    uint32_t firstMissing = 0;
    std::string value;
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* const* first = keys.Begin(i);
        const char* const* last = keys.End(i);
        const char* position = nullptr;
        const char* valueText = nullptr;
        if (first != last)
        {
            const char* const* after = std::lower_bound(first, last, searchFrom);
            if (after != last && (valueText = ReadElementValue(*after, i, bInPlace, value)))
                position = *after;
            else if (searchFrom != text && (valueText = ReadElementValue(*first, i, bInPlace, value)))
                position = *first;
        }
        if (!position)
        {
            if (missing++ == 0)
                firstMissing = i;
            continue;
        }
        m_elementDef->ReadText(elements + size_t(i) * size, valueText);
        searchFrom = position;
    }
    if (missing > 0)
        DebugPrintf("CVectorParamDef: %d Array Element(s) Missing, starting with %d\n", int32_t(missing),
                    int32_t(firstMissing));
    if (m_bSorted)
        SortElements(data);
}

// Polymorphic values

void CPolyParamDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    const int32_t index = GetIndex(data);
    out += "{\r\n";
    AppendIndent(out, indent + 1);
    out += "type = \"";
    out += IsSubtypeIndex(index) ? GetSubtypeName(index) : "NULL";
    out += "\"\r\n";
    CParamDef* def = IsSubtypeIndex(index) ? GetSubtypeDef(index) : nullptr;
    if (def)
    {
        if (void* subtypeData = GetData(data))
            WriteKeyLine(out, indent, "data", def, subtypeData);
        else
        {
            // A subtype whose block was never made (a predicate's default) writes its defaults.
            void* defaults = def->NewInstance();
            WriteKeyLine(out, indent, "data", def, defaults);
            def->DeleteInstance(&defaults);
        }
    }
    CloseBlock(out, indent);
}

void CPolyParamDef::ReadText(void* data, const char* text) const
{
    text = OrEmpty(text);
    DestroyInstance(data);
    SetValue(data, -1, nullptr);

    CPolyNestingGuard nesting;
    if (nesting.IsTooDeep(GetTypeName()))
        return;
    if (nesting.IsOutermost() && FindBlockDeeperThan(text, MAX_POLY_TEXT_BLOCKS))
    {
        DebugPrintf("Polymorphic Parameter %s holds blocks nested deeper than %d -- aborting load!\n",
                    GetTypeName(), MAX_POLY_TEXT_BLOCKS);
        return;
    }

    std::string name;
    GetPropertyQuotedString(text, "type", name);
    const int32_t index = FindSubtype(name.c_str());
    if (!IsSubtypeIndex(index))
    {
        if (!EqualsNoCase(name.c_str(), "NULL"))
            DebugPrintf("Polymorphic %s Parameter %s not found!\n", GetTypeName(), name.c_str());
        return;
    }
    CParamDef* def = GetSubtypeDef(index);
    void* subtypeData = def ? def->NewInstance() : nullptr;
    if (subtypeData)
    {
        std::string value;
        GetPropertyValueText(text, "data", value);
        def->ReadText(subtypeData, value.c_str());
    }
    SetValue(data, index, subtypeData);
}
