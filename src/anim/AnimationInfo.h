// The sequence table of a mesh (attach type 63): named cuts of the one key-frame time line its
// nodes carry. Each
// 100-byte entry is a top-level sequence (kind 4, followed by its sub-sequences) or a sub-sequence
// (clip, material animation, event). Operations and instances keep pointers to entries, so a table
// outlives everything that plays it. The entry array always ends with one terminator entry whose
// kind is invalid, so a sub-sequence scan with a count past the table stops there.
#pragma once

#include "mesh/AttachPoint.h"

#include <cstdint>
#include <memory>
#include <vector>

class CIOStream;

enum : uint32_t
{
    ANIM_SEQUENCE_KIND_OTHER = 0,
    ANIM_SEQUENCE_KIND_CLIP = 1,     // frame range and wrap mode key sequences sample
    ANIM_SEQUENCE_KIND_MATERIAL = 2, // flip-book frames of a material slot
    ANIM_SEQUENCE_KIND_EVENT = 3,    // active while the clip's frame lies in its range
    ANIM_SEQUENCE_KIND_HEADER = 4,   // top-level: the next count entries are its sub-sequences
};
// The kind of the terminator entry behind the last entry of a table.
constexpr uint32_t ANIM_SEQUENCE_KIND_TABLE_END = 0xFFFFFFFFu;

enum : int32_t
{
    WRAP_CLAMP = 0, // clamp to the last frame
    WRAP_LOOP = 1,
    WRAP_PING_PONG = 2,
    WRAP_LOOP_BACKWARDS = 3,
    WRAP_BACKWARDS_ONCE = 4, // any other value clamps to [0, duration]
};

constexpr uint32_t ANIM_SEQUENCE_NAME_BYTES = 64;
constexpr uint32_t ANIM_SEQUENCE_RECORD_SIZE = 100;
constexpr float ANIM_SEQUENCE_DEFAULT_FPS = 30.0f;
constexpr float ANIM_SEQUENCE_DEFAULT_DURATION = 1.0f / 30.0f;

// One table entry; the same 100 bytes in memory and in files. The name may fill all 64 bytes
// without a terminating zero, so it is only ever read with a bound.
struct CAnimationSequence
{
    char m_name[ANIM_SEQUENCE_NAME_BYTES] = "Uninitialized";
    uint32_t m_reserved = 0;
    uint32_t m_kind = ANIM_SEQUENCE_KIND_CLIP;
    int32_t m_wrapMode = WRAP_CLAMP;
    uint32_t m_firstFrame = 0;
    uint32_t m_frameCount = 1;
    float m_framesPerSecond = ANIM_SEQUENCE_DEFAULT_FPS;
    float m_duration = ANIM_SEQUENCE_DEFAULT_DURATION;
    float m_inverseDuration = ANIM_SEQUENCE_DEFAULT_FPS;
    // Header: its sub-sequence count; event: the event id; material animation: the material slot.
    uint32_t m_countOrId = 0;

    // This entry when its kind matches and number is 0; otherwise, for a header, its number-th
    // sub-sequence of that kind; null when there is none or the table is corrupt.
    const CAnimationSequence* FindSubSequence(uint32_t kind, uint32_t number) const;
    // The sequence time mapped onto 0..duration by the entry's own wrap mode.
    float WrapTime(float time) const { return WrapTimeMode(time, m_wrapMode); }
    float WrapTimeMode(float time, int32_t wrapMode) const;
    // The name's length within its 64 bytes.
    uint32_t GetNameLength() const;
    // Sets the name, cut to 63 characters (tests and tools build tables with it).
    void SetName(const char* name);

    bool Serialize(CIOStream& stream, bool bWrite);
};
static_assert(sizeof(CAnimationSequence) == ANIM_SEQUENCE_RECORD_SIZE);

// A run of entries; stops at the first failure.
bool SerializeAnimationSequences(CAnimationSequence* first, uint32_t count, CIOStream& stream, bool bWrite);

class CAnimationInfo : public CAttachPoint
{
public:
    CAnimationInfo() = default;
    CAnimationInfo(const CAnimationInfo&) = delete;
    CAnimationInfo& operator=(const CAnimationInfo&) = delete;
    ~CAnimationInfo() override;

    // u16 count, u16 sorted flag (0 or 1, else the record fails), count entries. dataSize bounds
    // the payload unless it is ATTACH_SIZE_BY_TYPE; a count that cannot fit is refused before
    // anything is allocated.
    bool Serialize(CIOStream& stream, bool bWrite, uint32_t dataSize) override;
    // Tables come only from mesh files: nothing to take from property text.
    bool ParseProperties(const char*, const AttachPointSource&, uint32_t) override { return true; }
    uint32_t GetDataSize() const override { return ATTACH_SIZE_BY_TYPE; }

    // Frees the entries and makes count default ones (none for 0).
    void AllocateSequences(uint16_t count);
    // By name without regard to letter case, whole or (bPrefix) as the start of the entry's name;
    // a sorted table bisects over its headers only, an unsorted one scans every entry.
    const CAnimationSequence* FindSequence(const char* name, bool bPrefix) const;
    // Appends every top-level entry whose name starts with the prefix: the one found, then the
    // earlier matches nearest first, then the later ones nearest first.
    void FindSequencesByPrefix(const char* prefix, std::vector<const CAnimationSequence*>& list) const;
    // The next header after the entry, or null.
    const CAnimationSequence* NextSequence(const CAnimationSequence* entry) const;

    uint32_t GetCount() const { return m_count; }
    CAnimationSequence* GetSequence(uint32_t index) { return index < m_count ? &m_entries[index] : nullptr; }
    const CAnimationSequence* GetSequence(uint32_t index) const
    {
        return index < m_count ? &m_entries[index] : nullptr;
    }

    uint16_t m_count = 0;
    // 1: headers in ascending name order and lookups bisect; 0: lookups scan.
    uint16_t m_sorted = 1;
    // m_count entries and the terminator; null when there are none.
    std::unique_ptr<CAnimationSequence[]> m_entries;
};
