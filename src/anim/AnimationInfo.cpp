/*
 * Holds, loads, saves and searches the table of named animation sequences, a flat array in which a
 * header entry is followed by the sub-sequences it counts. Reading checks the stored count against
 * the bytes available, allocates the entries plus a terminator, and then fills them one by one.
 * Lookups by name either scan or bisect, depending on the sorted flag that came with the table,
 * and a prefix search widens from the entry such a lookup finds. Results are pointers into the
 * array, so allocating again invalidates them.
 */
#include "anim/AnimationInfo.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "core/Vector.h"
#include "platform/win32/Process.h"

#include <cmath>
#include <cstring>

namespace
{

float Frac(float x)
{
    // floor rounds down for negative input too, so -0.25 gives 0.75 and looping works for times
    // before zero.
    return x - std::floor(x);
}

int LowerCode(char c)
{
    // Goes through unsigned char so that bytes above 127 do not turn negative, and folds A to Z
    // alone, which keeps the order independent of the locale.
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// Negative when the searched name sorts before the entry's, 0 on a match. With bPrefix only the
// searched name's own length is compared.
int CompareName(const char* name, const CAnimationSequence& entry, bool bPrefix)
{
    for (uint32_t i = 0;; ++i)
    {
        const int a = LowerCode(name[i]);
        if (a == 0 && bPrefix)
            return 0;
        // A name that fills its 64 bytes has no zero at the end, so reading past the field counts
        // as the end of the name.
        const int b = i < ANIM_SEQUENCE_NAME_BYTES ? LowerCode(entry.m_name[i]) : 0;
        if (a != b)
            return a - b;
        if (a == 0)
            return 0;
    }
}

bool IsHeader(const CAnimationSequence& entry)
{
    return entry.m_kind == ANIM_SEQUENCE_KIND_HEADER;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CAnimationSequence

const CAnimationSequence* CAnimationSequence::FindSubSequence(uint32_t kind, uint32_t number) const
{
    if (m_kind == kind && number == 0)
        return this;
    if (m_kind != ANIM_SEQUENCE_KIND_HEADER)
        return nullptr;
    // this[i] reads the entries behind this one, so the entry must lie inside its table array. A
    // copied header has nothing valid behind it.
    for (uint32_t i = 1; i <= m_countOrId; ++i)
    {
        const CAnimationSequence& entry = this[i];
        if (entry.m_kind > ANIM_SEQUENCE_KIND_HEADER)
        {
            // Also the terminator behind the table, when the count runs past its end.
            DebugPrintf("Num subsequences to high.  Reading into unknown memory.  Very bad.\n");
            platform::MessageBox("Bad number of subsequences.\n", "oops");
            return nullptr;
        }
        if (entry.m_kind == kind)
        {
            if (number == 0)
                return &entry;
            --number;
        }
    }
    return nullptr;
}

float CAnimationSequence::WrapTimeMode(float time, int32_t wrapMode) const
{
    const float duration = m_duration;
    switch (wrapMode)
    {
    case WRAP_CLAMP:
        if (m_framesPerSecond == 0.0f)
            return Clamp(time, 0.0f, duration);
        // The upper bound is the start of the last frame: one second at 30 frames per second
        // clamps to about 0.967, not 1.0.
        return Clamp(time, 0.0f, duration - 1.0f / m_framesPerSecond);
    case WRAP_LOOP:
        // With a duration of 2, time 5 becomes 2.5 cycles, its fraction 0.5, and the result 1. A
        // time equal to the duration wraps to 0.
        return Frac(time * m_inverseDuration) * duration;
    case WRAP_PING_PONG:
    {
        const float x = time * m_inverseDuration;
        // The parity is taken on the float itself: no integer conversion of a huge value.
        if (!std::isfinite(x))
            return 0.0f;
        const float n = std::floor(x);
        const float f = x - n;
        // Odd cycles run backwards. With a duration of 2, time 2.5 is 1.25 cycles, so n = 1, f =
        // 0.25 and the result is 0.75 * 2 = 1.5.
        const bool odd = std::fmod(n, 2.0f) != 0.0f;
        return odd ? (1.0f - f) * duration : f * duration;
    }
    case WRAP_LOOP_BACKWARDS:
        return (1.0f - Frac(time * m_inverseDuration)) * duration;
    case WRAP_BACKWARDS_ONCE:
        return Clamp(duration - time, 0.0f, duration);
    default:
        return Clamp(time, 0.0f, duration);
    }
}

uint32_t CAnimationSequence::GetNameLength() const
{
    return uint32_t(strnlen(m_name, ANIM_SEQUENCE_NAME_BYTES));
}

void CAnimationSequence::SetName(const char* name)
{
    std::memset(m_name, 0, sizeof(m_name));
    if (name)
        std::strncpy(m_name, name, sizeof(m_name) - 1);
}

bool CAnimationSequence::Serialize(CIOStream& stream, bool bWrite)
{
    return SerializeByteArray(m_name, ANIM_SEQUENCE_NAME_BYTES, stream, bWrite) &&
           SerializeUInt32(m_reserved, stream, bWrite) && SerializeUInt32(m_kind, stream, bWrite) &&
           SerializeUInt32(m_wrapMode, stream, bWrite) && SerializeUInt32(m_firstFrame, stream, bWrite) &&
           SerializeUInt32(m_frameCount, stream, bWrite) &&
           SerializeUInt32(m_framesPerSecond, stream, bWrite) &&
           SerializeUInt32(m_duration, stream, bWrite) &&
           SerializeUInt32(m_inverseDuration, stream, bWrite) && SerializeUInt32(m_countOrId, stream, bWrite);
}

bool SerializeAnimationSequences(CAnimationSequence* first, uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
        if (!first[i].Serialize(stream, bWrite))
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// CAnimationInfo

CAnimationInfo::~CAnimationInfo()
{
    m_entries.reset();
    m_count = 0;
}

void CAnimationInfo::AllocateSequences(uint16_t count)
{
    m_entries.reset();
    m_count = 0;
    if (count == 0)
        return;
    // The extra element is the terminator. It lies outside m_count, so it is not saved or returned
    // by index, yet a sub-sequence scan that runs too far still meets it.
    m_entries = std::make_unique<CAnimationSequence[]>(size_t(count) + 1);
    m_entries[count].SetName("");
    m_entries[count].m_kind = ANIM_SEQUENCE_KIND_TABLE_END;
    m_count = count;
}

bool CAnimationInfo::Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize)
{
    uint16_t count = m_count;
    uint16_t sorted = m_sorted;
    if (bWrite && sorted > 1)
    {
        DebugPrintf("CAnimationInfo::Serialize -- bad sorted flag %u\n", unsigned(sorted));
        return false;
    }
    if (!SerializeUInt16(count, stream, bWrite) || !SerializeUInt16(sorted, stream, bWrite))
        return false;
    if (!bWrite)
    {
        if (sorted > 1)
        {
            DebugPrintf("CAnimationInfo::Serialize -- bad sorted flag %u\n", unsigned(sorted));
            AllocateSequences(0);
            return false;
        }
        // The entries must fit in what the attach data and the stream still hold.
        const uint64_t bytes = uint64_t(count) * ANIM_SEQUENCE_RECORD_SIZE;
        // The 4 is the count and sorted flag already read: three entries need 300 + 4 = 304 bytes
        // of attach data. The sum is done in 64 bits, and the stream check uses the entries alone
        // because its position is already past those two fields.
        const bool fitsData = dataSize == ATTACH_SIZE_BY_TYPE || bytes + 4 <= dataSize;
        if (!fitsData || bytes > stream.GetBytesLeft())
        {
            DebugPrintf("CAnimationInfo::Serialize -- %u sequences do not fit in the attach data\n",
                        unsigned(count));
            // A refused read leaves an empty table instead of the entries of an earlier load.
            AllocateSequences(0);
            return false;
        }
        m_sorted = sorted;
        AllocateSequences(count);
    }
    return SerializeAnimationSequences(m_entries.get(), m_count, stream, bWrite);
}

const CAnimationSequence* CAnimationInfo::FindSequence(const char* name, bool bPrefix) const
{
    if (!name || m_count == 0)
        return nullptr;
    if (m_sorted == 0)
    {
        for (uint32_t i = 0; i < m_count; ++i)
            if (CompareName(name, m_entries[i], bPrefix) == 0)
                return &m_entries[i];
        return nullptr;
    }

    // The candidates are the entries from lower up to, but not including, upper. Take headers at 0
    // and 3 in a table of six and search for the first: middle 3 compares too high, upper becomes
    // 3 and middle 1, the forward scan finds no header, and the backward scan lands on 0.
    uint32_t lower = 0;
    uint32_t upper = m_count;
    uint32_t middle = m_count / 2;
    while (lower <= middle && middle < upper)
    {
        // Only headers take part: move forward onto one, else back to the last one in range.
        uint32_t header = middle;
        while (header < upper && !IsHeader(m_entries[header]))
            ++header;
        if (header >= upper)
        {
            header = middle;
            while (header > lower && !IsHeader(m_entries[header - 1]))
                --header;
            if (header == lower)
                return nullptr;
            --header;
            // No header lies between this one and the old upper bound, so the range can shrink to
            // end right behind it.
            upper = header + 1;
        }
        middle = header;

        const int order = CompareName(name, m_entries[middle], bPrefix);
        if (order == 0)
            return &m_entries[middle];
        if (order < 0)
        {
            upper = middle;
            middle = (lower + middle) / 2;
        }
        else
        {
            lower = middle + 1;
            middle = (middle + 1 + upper) / 2;
        }
    }
    return nullptr;
}

void CAnimationInfo::FindSequencesByPrefix(const char* prefix,
                                           std::vector<const CAnimationSequence*>& list) const
{
    const CAnimationSequence* found = FindSequence(prefix, true);
    if (!found)
        return;
    list.push_back(found);

    // Which entries are top-level: everything but the entries a header claims (within the table).
    std::vector<bool> topLevel(m_count, true);
    for (uint32_t i = 0; i < m_count; ++i)
    {
        // An entry already claimed by an earlier header is skipped, so a header inside another's
        // range claims nothing itself.
        if (!topLevel[i] || !IsHeader(m_entries[i]))
            continue;
        for (uint32_t k = 1; k <= m_entries[i].m_countOrId && i + k < m_count; ++k)
            topLevel[i + k] = false;
    }

    const uint32_t start = uint32_t(found - m_entries.get());
    for (uint32_t i = start; i-- > 0;)
    {
        if (!topLevel[i])
            continue;
        // Both walks stop at the first top-level entry that does not match, which relies on
        // matching names standing next to each other, as ascending order puts them.
        if (CompareName(prefix, m_entries[i], true) != 0)
            break;
        list.push_back(&m_entries[i]);
    }
    for (uint32_t i = start + 1; i < m_count; ++i)
    {
        if (!topLevel[i])
            continue;
        if (CompareName(prefix, m_entries[i], true) != 0)
            break;
        list.push_back(&m_entries[i]);
    }
}

const CAnimationSequence* CAnimationInfo::NextSequence(const CAnimationSequence* entry) const
{
    // Pointers outside the table, including one to the terminator, are turned away before the
    // subtraction below makes an index of them.
    if (!entry || m_count == 0 || entry < m_entries.get() || entry >= m_entries.get() + m_count)
        return nullptr;
    for (uint32_t i = uint32_t(entry - m_entries.get()) + 1; i < m_count; ++i)
        if (IsHeader(m_entries[i]))
            return &m_entries[i];
    return nullptr;
}
