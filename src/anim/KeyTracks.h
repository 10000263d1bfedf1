// Key-frame tracks: the exported animation of one node (position, rotation, 3x3 matrix, scalar and
// colour keys, optional morph weights) and the samplers that report how long a sample stays exact.
// Records are filled by their owner's reader and never changed afterwards except for the snap byte.
// A matrix key combines with the quaternion rotation as R x M everywhere: the rotation applies first.
#pragma once

#include "core/Orientation.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "core/XForm.h"

#include <cstdint>
#include <memory>
#include <vector>

class CIOStream;

// Memory category of key arrays while they are read ("AnimSource").
constexpr int32_t MEMORY_CATEGORY_ANIM_SOURCE = 9;
constexpr uint32_t NODE_KEY_TRACKS_VERSION = 1001;
constexpr uint32_t NODE_KEY_TRACKS_OLD_VERSION = 1000;
constexpr uint32_t NODE_NAME_BYTES = 60;
constexpr float KEY_TIME_MAX = 3.4028235e38f;
// Components within this count as one value when widening a validity interval.
constexpr float KEY_EQUAL_TOLERANCE = 0.00001f;

// Routes the per-sample morph-weight log line; off unless someone is debugging morphs.
extern bool LogMorphWeights;

// Every key starts with its time and 1 / (next key's time - its time).
struct CPositionKey
{
    float m_time = 0.0f;
    float m_inverseInterval = 0.0f;
    C3DVector m_position;
};

struct CQuaternionKey
{
    float m_time = 0.0f;
    float m_inverseInterval = 0.0f;
    CQuaternion m_rotation;
};

struct CMatrixKey
{
    float m_time = 0.0f;
    float m_inverseInterval = 0.0f;
    COrientation m_matrix;
};

// value at the key, endValue at the end of the segment the key starts.
struct CScalarKey
{
    float m_time = 0.0f;
    float m_inverseInterval = 0.0f;
    float m_value = 0.0f;
    float m_endValue = 0.0f;
};

struct CColorKey
{
    float m_time = 0.0f;
    float m_inverseInterval = 0.0f;
    float m_color[3] = {};
};

struct CWeightKey
{
    float m_time = 0.0f;
    float m_inverseInterval = 0.0f;
    float m_weight = 0.0f;
};

// A time span over which a sample is exact; [0, -1] is empty.
struct CKeyInterval
{
    float m_start = -KEY_TIME_MAX;
    float m_end = KEY_TIME_MAX;

    bool Contains(float t) const { return m_start <= t && t <= m_end; }
    // Largest start, smallest end.
    void Intersect(const CKeyInterval& other);
};

// The bracket of a key search: the key before, the key after (either may be null) and the fraction.
template <class Key> struct TKeySearch
{
    bool m_found = false;
    const Key* m_before = nullptr;
    const Key* m_after = nullptr;
    float m_fraction = 0.0f;
    CKeyInterval m_interval;
};

// Bisection over keys sorted by time (see KeyTracks.cpp for the outcomes).
TKeySearch<CPositionKey> FindKeys(const std::vector<CPositionKey>& keys, float t);
TKeySearch<CQuaternionKey> FindKeys(const std::vector<CQuaternionKey>& keys, float t);
TKeySearch<CMatrixKey> FindKeys(const std::vector<CMatrixKey>& keys, float t);
TKeySearch<CScalarKey> FindKeys(const std::vector<CScalarKey>& keys, float t);
TKeySearch<CColorKey> FindKeys(const std::vector<CColorKey>& keys, float t);
TKeySearch<CWeightKey> FindKeys(const std::vector<CWeightKey>& keys, float t);

// out = a + (b - a) x t element by element.
void LerpOrientations(COrientation& out, const COrientation& a, const COrientation& b, float t);
// Every element times the factor.
void ScaleOrientation(COrientation& m, float factor);
// Every component within KEY_EQUAL_TOLERANCE of the other's (the test COrientation::IsEqual makes).
bool IsEqual3(const float a[3], const float b[3]);
bool IsEqual4(const float a[4], const float b[4]);
void ScaleFloat4(float values[4], float factor);

// A node reference: 60 name bytes and a key; references match when both are equal. The name is
// always terminated inside the array, so a stored name without a zero byte is its 60 characters.
struct CNodeRef
{
    char m_name[NODE_NAME_BYTES + 1] = {};
    uint32_t m_key = 0;

    // Stores at most 60 characters of the text.
    void SetName(const char* name);
};

// 60 raw name bytes, then the 32-bit key.
bool SerializeNodeRef(CNodeRef& reference, CIOStream& stream, bool bWrite);

struct CMorphWeightBlock
{
    uint32_t m_version = 1;
    std::vector<std::vector<CWeightKey>> m_weightTracks;
    // Read, written and kept; never sampled.
    std::vector<std::vector<CWeightKey>> m_secondTracks;
};

class CNodeKeyTracks
{
public:
    CNodeKeyTracks() = default;
    CNodeKeyTracks(const CNodeKeyTracks&) = delete;
    CNodeKeyTracks& operator=(const CNodeKeyTracks&) = delete;

    // Releases the five key arrays.
    void FreeKeys();
    // Versions 1000 and 1001 are read; the record is always written as 1001. A failing field stops
    // the record and the answer is false.
    bool Serialize(CIOStream& stream, bool bWrite);

    // Identity where tracks are missing; the interval is where the output stays exact.
    void SampleTransform(float t, CXForm& out, CKeyInterval& interval) const;
    // 1.0 and the whole time line without scalar keys.
    float SampleScalar(float t, CKeyInterval& interval) const;
    // False, output untouched, without colour keys.
    bool SampleColor(float t, float out[3]) const;
    // Up to four positive weights with their track numbers, normalised; always true.
    bool SampleMorphWeights(float t, float weights[4], uint8_t indices[4], CKeyInterval& interval) const;

    bool HasTransformKeys() const { return m_hasTransformKeys != 0; }
    // The largest last-key time of the position, rotation, matrix and scalar tracks, at least 0.
    void UpdateEndTime();
    // The name holds "BIP" or "INTERNAL_BONE" in any letter case.
    bool IsBipedBone() const;
    bool HasVaryingScalarKeys() const;
    // At least 1.0: the largest absolute element of every matrix key.
    float GetMaxMatrixElement() const;
    const char* GetNodeName() const { return m_nodeRef.m_name; }
    // The sample time after snapping to whole frames when the snap byte is set.
    float SnapTime(float t) const;

    uint32_t m_version = NODE_KEY_TRACKS_VERSION;
    CNodeRef m_nodeRef; // node name and node key
    float m_endTime = 0.0f;
    uint8_t m_snap = 0;
    uint8_t m_hasTransformKeys = 0;
    std::vector<CPositionKey> m_positionKeys;
    std::vector<CQuaternionKey> m_rotationKeys;
    std::vector<CMatrixKey> m_matrixKeys;
    float m_rate = 0.0f;
    float m_inverseRate = 0.0f;
    std::vector<CScalarKey> m_scalarKeys;
    std::vector<CColorKey> m_colorKeys;
    std::unique_ptr<CMorphWeightBlock> m_morphBlock;
};

class CNodeKeyTracksArray
{
public:
    CNodeKeyTracksArray() = default;
    CNodeKeyTracksArray(const CNodeKeyTracksArray&) = delete;
    CNodeKeyTracksArray& operator=(const CNodeKeyTracksArray&) = delete;

    // The version field reads any value and is 1 afterwards; false when any record fails.
    bool Serialize(CIOStream& stream, bool bWrite);
    void Free();
    bool HasTransformKeys() const;
    bool HasVaryingScalarKeys() const;
    float GetMaxMatrixElement() const;

    uint32_t GetCount() const { return uint32_t(m_records.size()); }
    CNodeKeyTracks* GetRecord(uint32_t index)
    {
        return index < m_records.size() ? m_records[index].get() : nullptr;
    }

    uint32_t m_version = 1;
    std::vector<std::unique_ptr<CNodeKeyTracks>> m_records;
};
