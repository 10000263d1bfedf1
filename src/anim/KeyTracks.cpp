/*
 * Stores keyframe tracks for nodes and samples them at a given time. Serialize moves records
 * between memory and a stream, with one code path for both directions so that the layouts cannot
 * drift apart. Sampling searches a track through FindKeys, which returns the neighbouring keys, a
 * blend fraction and the interval over which the value holds; the Sample methods turn that into a
 * transform, scalar, colour or set of morph weights. The search expects keys in ascending time
 * order and reports nothing found when it meets a pair out of order. The array class applies the
 * same operations to a whole set of records.
 */
#include "anim/KeyTracks.h"

#include "core/IOStream.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Serialize.h"
#include "core/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// While true, SampleMorphWeights prints its four weights on each call.
bool LogMorphWeights = false;

// Keeps the common part: {2, 5} and {4, 9} give {4, 5}. Intervals that do not overlap end up with
// the start after the end, which means empty.
void CKeyInterval::Intersect(const CKeyInterval& other)
{
    m_start = std::max(m_start, other.m_start);
    m_end = std::min(m_end, other.m_end);
}

namespace
{

// ---------------------------------------------------------------------------------------------
// Key values: when two neighbours hold one value, and the float image of each key layout.

bool SameValue(const CPositionKey& a, const CPositionKey& b)
{
    const float va[3] = {a.m_position.x, a.m_position.y, a.m_position.z};
    const float vb[3] = {b.m_position.x, b.m_position.y, b.m_position.z};
    return IsEqual3(va, vb);
}

// Compares component by component, so a quaternion and its negation count as different although
// they describe one rotation. The search then merely reports a shorter interval.
bool SameValue(const CQuaternionKey& a, const CQuaternionKey& b)
{
    const CQuaternion& p = a.m_rotation;
    const CQuaternion& q = b.m_rotation;
    const float va[4] = {p.x, p.y, p.z, p.w};
    const float vb[4] = {q.x, q.y, q.z, q.w};
    return IsEqual4(va, vb);
}

bool SameValue(const CMatrixKey& a, const CMatrixKey& b)
{
    return a.m_matrix.IsEqual(b.m_matrix);
}

bool SameValue(const CScalarKey& a, const CScalarKey& b)
{
    return a.m_value == b.m_value;
}

bool SameValue(const CColorKey& a, const CColorKey& b)
{
    return IsEqual3(a.m_color, b.m_color);
}

bool SameValue(const CWeightKey& a, const CWeightKey& b)
{
    return a.m_weight == b.m_weight;
}

// Floats of each layout after the time and the inverse interval.
void Pack(const CPositionKey& k, float* f)
{
    f[0] = k.m_position.x;
    f[1] = k.m_position.y;
    f[2] = k.m_position.z;
}
void Unpack(const float* f, CPositionKey& k)
{
    k.m_position = C3DVector(f[0], f[1], f[2]);
}
void Pack(const CQuaternionKey& k, float* f)
{
    f[0] = k.m_rotation.x;
    f[1] = k.m_rotation.y;
    f[2] = k.m_rotation.z;
    f[3] = k.m_rotation.w;
}
void Unpack(const float* f, CQuaternionKey& k)
{
    k.m_rotation = CQuaternion(f[0], f[1], f[2], f[3]);
}
void Pack(const CMatrixKey& k, float* f)
{
    // Row by row, in the order Unpack reads back; a change to one must be made in the other.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            f[row * 3 + column] = k.m_matrix.m_rows[row][column];
}
void Unpack(const float* f, CMatrixKey& k)
{
    for (int row = 0; row < 3; ++row)
        k.m_matrix.m_rows[row] = C3DVector(f[row * 3], f[row * 3 + 1], f[row * 3 + 2]);
}
void Pack(const CScalarKey& k, float* f)
{
    f[0] = k.m_value;
    f[1] = k.m_endValue;
}
void Unpack(const float* f, CScalarKey& k)
{
    k.m_value = f[0];
    k.m_endValue = f[1];
}
void Pack(const CColorKey& k, float* f)
{
    std::copy(k.m_color, k.m_color + 3, f);
}
void Unpack(const float* f, CColorKey& k)
{
    std::copy(f, f + 3, k.m_color);
}
void Pack(const CWeightKey& k, float* f)
{
    f[0] = k.m_weight;
}
void Unpack(const float* f, CWeightKey& k)
{
    k.m_weight = f[0];
}

// Size of a key in floats, counting the time and the inverse interval. A position key has 20 / 4 =
// 5: those two and x, y, z.
template <class Key> constexpr uint32_t KeyFloats()
{
    static_assert(sizeof(Key) % sizeof(float) == 0);
    return uint32_t(sizeof(Key) / sizeof(float));
}

// These sizes tie each struct to its Pack and Unpack: a matrix key is 44 bytes, so 11 floats, two
// shared and nine packed. A field added to a key without extending both functions would leave its
// float unset in written records.
static_assert(sizeof(CPositionKey) == 20 && sizeof(CQuaternionKey) == 24 && sizeof(CMatrixKey) == 44 &&
              sizeof(CScalarKey) == 16 && sizeof(CColorKey) == 20 && sizeof(CWeightKey) == 12);

// ---------------------------------------------------------------------------------------------
// Search

template <class Key> TKeySearch<Key> FindKeysIn(const std::vector<Key>& keys, float t)
{
    // Binary search for the pair of keys around t. Before the first key only m_after is set, with
    // fraction 1; from the last key on only m_before is set, with fraction 0; in between both are
    // set. Callers must therefore look at the fraction before they use a pointer.
    TKeySearch<Key> search;
    const size_t count = keys.size();
    if (count == 0)
        return search;

    search.m_found = true;
    if (t <= keys[0].m_time)
    {
        search.m_after = &keys[0];
        search.m_fraction = 1.0f;
        // The first key's value holds for all earlier times, so the interval reaches back without
        // limit.
        search.m_interval = {-KEY_TIME_MAX, keys[0].m_time};
        return search;
    }

    size_t lower = 0;
    size_t upper = count;
    // Each pass either finds the bracket or discards the half that cannot contain it. The
    // candidate for m_before stays within lower up to, but not including, upper.
    while (lower < upper)
    {
        const size_t middle = (lower + upper) / 2;
        const Key& key = keys[middle];
        if (t < key.m_time)
        {
            upper = middle;
            continue;
        }
        if (middle + 1 == count)
        {
            search.m_before = &key;
            search.m_fraction = 0.0f;
            search.m_interval = {key.m_time, KEY_TIME_MAX};
            return search;
        }
        const Key& next = keys[middle + 1];
        if (next.m_time < key.m_time)
            break; // keys out of order: no bracket can be trusted
        if (t < next.m_time)
        {
            // The stored inverse interval saves a division: keys at 2 and 4 with inverse 0.5 put t
            // = 3 at fraction 0.5. The clamp below keeps an inverse that does not match the key
            // times from extrapolating past either key.
            float fraction = (t - key.m_time) * key.m_inverseInterval;
            // A hostile inverse interval (infinite times zero) must not leak NaN into samples.
            if (std::isnan(fraction))
                fraction = 0.0f;
            search.m_before = &key;
            search.m_after = &next;
            search.m_fraction = Clamp(fraction, 0.0f, 1.0f);
            // Two equal neighbours hold their value over the whole gap, so a caller can reuse the
            // sample there. Otherwise the value is good for this instant alone, and the interval
            // collapses to t.
            if (SameValue(key, next))
                search.m_interval = {key.m_time, next.m_time};
            else
                search.m_interval = {t, t};
            return search;
        }
        // Moves on when t equals the next key's time, so of several keys with one time the last is
        // used as m_before.
        lower = middle + 1;
    }

    // Reached when no bracket was found. Starting from a fresh result drops the m_found set
    // earlier, and an end before the start marks the interval as empty.
    search = TKeySearch<Key>();
    search.m_interval = {0.0f, -1.0f};
    return search;
}

// ---------------------------------------------------------------------------------------------
// Record helpers

// Charges what a read allocates to the animation-source category.
class CAnimSourceCategory
{
public:
    // Push and pop are bound to the object's lifetime, so each early return from a read restores
    // the previous category.
    CAnimSourceCategory()
    {
        if (CMemoryManager* manager = GetMemoryManager())
            manager->PushCategory(MEMORY_CATEGORY_ANIM_SOURCE);
    }
    ~CAnimSourceCategory()
    {
        if (CMemoryManager* manager = GetMemoryManager())
            manager->PopCategory();
    }
    CAnimSourceCategory(const CAnimSourceCategory&) = delete;
    CAnimSourceCategory& operator=(const CAnimSourceCategory&) = delete;
};

// u32 count, then count keys, each as floats (time, inverse interval, the layout's values).
template <class Key> bool SerializeKeys(std::vector<Key>& keys, CIOStream& stream, bool bWrite)
{
    constexpr uint32_t floatsPerKey = KeyFloats<Key>();
    uint32_t count = uint32_t(keys.size());
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    // The count comes from the stream, so it is checked against the remaining bytes before
    // anything is allocated for it. The product is formed in 64 bits because a large count would
    // overflow 32: 1000 position keys need 1000 * 5 * 4 = 20000 bytes.
    if (!bWrite && uint64_t(count) * floatsPerKey * sizeof(float) > stream.GetBytesLeft())
    {
        DebugPrintf("CNodeKeyTracks: key count %u is more than the record holds\n", count);
        return false;
    }

    // Both directions go through this flat buffer, so the whole track is a single float transfer.
    // With no keys the transfer is skipped and just the count is stored.
    std::vector<float> floats(size_t(count) * floatsPerKey);
    if (bWrite)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            float* f = &floats[size_t(i) * floatsPerKey];
            f[0] = keys[i].m_time;
            f[1] = keys[i].m_inverseInterval;
            Pack(keys[i], f + 2);
        }
    }
    else
    {
        // The keys are sized before the floats are read, so a failed read leaves count default
        // keys behind and the caller must discard them.
        keys.assign(count, Key());
    }
    if (count > 0 && !SerializeFloatArray(floats.data(), count * floatsPerKey, stream, bWrite))
        return false;
    if (!bWrite)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const float* f = &floats[size_t(i) * floatsPerKey];
            keys[i].m_time = f[0];
            keys[i].m_inverseInterval = f[1];
            Unpack(f + 2, keys[i]);
        }
    }
    return true;
}

// Writes version 1, and on reading stores the version it finds without testing it. Both track
// counts come before the first track, so the two lists can be sized before any keys are read.
bool SerializeMorphBlock(CMorphWeightBlock& block, CIOStream& stream, bool bWrite)
{
    uint32_t version = bWrite ? 1 : 0;
    if (!SerializeUInt32(version, stream, bWrite))
        return false;
    block.m_version = version;
    uint32_t weightCount = uint32_t(block.m_weightTracks.size());
    uint32_t secondCount = uint32_t(block.m_secondTracks.size());
    if (!SerializeUInt32(weightCount, stream, bWrite) || !SerializeUInt32(secondCount, stream, bWrite))
        return false;
    if (!bWrite)
    {
        // Every track holds at least its count word.
        if ((uint64_t(weightCount) + secondCount) * sizeof(uint32_t) > stream.GetBytesLeft())
        {
            DebugPrintf("CNodeKeyTracks: morph track counts %u, %u are more than the record holds\n",
                        weightCount, secondCount);
            return false;
        }
        // Creates the tracks empty; the two loops below fill them, or write them out, in order.
        block.m_weightTracks.assign(weightCount, {});
        block.m_secondTracks.assign(secondCount, {});
    }
    for (std::vector<CWeightKey>& track : block.m_weightTracks)
        if (!SerializeKeys(track, stream, bWrite))
            return false;
    for (std::vector<CWeightKey>& track : block.m_secondTracks)
        if (!SerializeKeys(track, stream, bWrite))
            return false;
    return true;
}

// Key before, key after or the blend between them by the search's fraction.
template <class Key, class Value, class Get, class Lerp>
Value Pick(const TKeySearch<Key>& search, Get get, Lerp lerp)
{
    // The end cases return before the other pointer is touched, because outside the key range the
    // search sets only one of them. Call this only when m_found is true.
    if (search.m_fraction <= 0.0f)
        return get(*search.m_before);
    if (search.m_fraction >= 1.0f)
        return get(*search.m_after);
    return lerp(get(*search.m_before), get(*search.m_after), search.m_fraction);
}

} // namespace

// One overload for each key layout, so the search template itself can stay private to this source
// file.
TKeySearch<CPositionKey> FindKeys(const std::vector<CPositionKey>& keys, float t)
{
    return FindKeysIn(keys, t);
}
TKeySearch<CQuaternionKey> FindKeys(const std::vector<CQuaternionKey>& keys, float t)
{
    return FindKeysIn(keys, t);
}
TKeySearch<CMatrixKey> FindKeys(const std::vector<CMatrixKey>& keys, float t)
{
    return FindKeysIn(keys, t);
}
TKeySearch<CScalarKey> FindKeys(const std::vector<CScalarKey>& keys, float t)
{
    return FindKeysIn(keys, t);
}
TKeySearch<CColorKey> FindKeys(const std::vector<CColorKey>& keys, float t)
{
    return FindKeysIn(keys, t);
}
TKeySearch<CWeightKey> FindKeys(const std::vector<CWeightKey>& keys, float t)
{
    return FindKeysIn(keys, t);
}

// Blends the nine elements linearly and does not normalise the result. Halfway between two
// different rotations the rows are generally shorter than unit length, so the output need not be a
// pure rotation.
void LerpOrientations(COrientation& out, const COrientation& a, const COrientation& b, float t)
{
    for (int row = 0; row < 3; ++row)
        out.m_rows[row] = a.m_rows[row] + (b.m_rows[row] - a.m_rows[row]) * t;
}

void ScaleOrientation(COrientation& m, float factor)
{
    for (C3DVector& row : m.m_rows)
        row *= factor;
}

namespace
{
bool NearlyEqual(const float* a, const float* b, int count)
{
    // Written as a negated test so that a NaN difference counts as unequal; a plain "greater than"
    // would let it pass as equal.
    for (int i = 0; i < count; ++i)
        if (!(std::fabs(a[i] - b[i]) <= KEY_EQUAL_TOLERANCE))
            return false;
    return true;
}
} // namespace

bool IsEqual3(const float a[3], const float b[3])
{
    return NearlyEqual(a, b, 3);
}

bool IsEqual4(const float a[4], const float b[4])
{
    return NearlyEqual(a, b, 4);
}

void ScaleFloat4(float values[4], float factor)
{
    for (int i = 0; i < 4; ++i)
        values[i] *= factor;
}

// ---------------------------------------------------------------------------------------------
// Node references

void CNodeRef::SetName(const char* name)
{
    // The buffer is one byte longer than NODE_NAME_BYTES. strncpy adds no terminator when the name
    // fills its limit, so the zero left by memset ends a long name, which is cut at that length. A
    // null name leaves the reference empty.
    std::memset(m_name, 0, sizeof(m_name));
    if (name)
        std::strncpy(m_name, name, NODE_NAME_BYTES);
}

bool SerializeNodeRef(CNodeRef& reference, CIOStream& stream, bool bWrite)
{
    if (bWrite)
    {
        if (!stream.Write(reference.m_name, 1, NODE_NAME_BYTES))
            return false;
    }
    else
    {
        const uint32_t read = stream.Read(reference.m_name, 1, NODE_NAME_BYTES);
        // The terminator is set before the length check, so the name is a valid string even after
        // a short read.
        reference.m_name[NODE_NAME_BYTES] = '\0';
        if (read != NODE_NAME_BYTES)
            return false;
    }
    return SerializeUInt32(reference.m_key, stream, bWrite);
}

// ---------------------------------------------------------------------------------------------
// CNodeKeyTracks

void CNodeKeyTracks::FreeKeys()
{
    // Empties the five key arrays only. The morph block and the transform flag are not touched;
    // Serialize resets those itself.
    m_positionKeys = {};
    m_rotationKeys = {};
    m_matrixKeys = {};
    m_scalarKeys = {};
    m_colorKeys = {};
}

// Takes the latest of the last keys, which relies on each track being in time order: positions
// ending at 2.5 and rotations at 4 give 4. Morph tracks do not count, and the result is never
// below 0.
void CNodeKeyTracks::UpdateEndTime()
{
    float end = 0.0f;
    if (!m_positionKeys.empty())
        end = std::max(end, m_positionKeys.back().m_time);
    if (!m_rotationKeys.empty())
        end = std::max(end, m_rotationKeys.back().m_time);
    if (!m_matrixKeys.empty())
        end = std::max(end, m_matrixKeys.back().m_time);
    if (!m_scalarKeys.empty())
        end = std::max(end, m_scalarKeys.back().m_time);
    m_endTime = end;
}

bool CNodeKeyTracks::Serialize(CIOStream& stream, bool bWrite)
{
    // Brings the end time up to date for writing. When reading, the value stored in the record
    // replaces it further down.
    UpdateEndTime();
    uint32_t version = NODE_KEY_TRACKS_VERSION;
    if (!SerializeUInt32(version, stream, bWrite))
        return false;

    // Declared outside the block so that the category lasts until the function returns, but filled
    // in only for a read.
    std::unique_ptr<CAnimSourceCategory> category;
    if (!bWrite)
    {
        if (version != NODE_KEY_TRACKS_VERSION && version != NODE_KEY_TRACKS_OLD_VERSION)
        {
            DebugPrintf("CNodeKeyTracks: unknown record version %u\n", version);
            return false;
        }
        // Old contents are cleared only after the version has been accepted, so a record of
        // unknown version leaves the existing keys in place.
        FreeKeys();
        m_morphBlock.reset();
        m_hasTransformKeys = 0;
        category = std::make_unique<CAnimSourceCategory>();
    }

    // The old version has no morph flag at all, so reading one here would shift every field after
    // it. Writing always uses the current version. Only the value 1 announces a block; any other
    // is read as none.
    if (version == NODE_KEY_TRACKS_VERSION)
    {
        uint32_t hasMorphBlock = m_morphBlock ? 1 : 0;
        if (!SerializeUInt32(hasMorphBlock, stream, bWrite))
            return false;
        if (!bWrite && hasMorphBlock == 1)
            m_morphBlock = std::make_unique<CMorphWeightBlock>();
        if (hasMorphBlock == 1 && !SerializeMorphBlock(*m_morphBlock, stream, bWrite))
            return false;
    }

    // The order of these calls is the record layout, and the chain stops at the first failure. A
    // failed read can leave the object partly filled.
    if (!SerializeNodeRef(m_nodeRef, stream, bWrite) || !SerializeUInt32(m_endTime, stream, bWrite) ||
        !SerializeUInt32(m_rate, stream, bWrite) || !SerializeUInt32(m_inverseRate, stream, bWrite) ||
        !SerializeKeys(m_positionKeys, stream, bWrite) || !SerializeKeys(m_rotationKeys, stream, bWrite) ||
        !SerializeKeys(m_matrixKeys, stream, bWrite) || !SerializeKeys(m_scalarKeys, stream, bWrite) ||
        !SerializeKeys(m_colorKeys, stream, bWrite))
        return false;

    // The flag is not stored in the record but derived from the keys just read. Scalar and colour
    // keys do not count as transform keys.
    if (!bWrite)
        m_hasTransformKeys = !m_positionKeys.empty() || !m_rotationKeys.empty() || !m_matrixKeys.empty();
    return true;
}

// Rounds to the nearest frame when snapping is on: at rate 30 with inverse 1/30, t = 0.11 gives
// floor(3.3 + 0.5) = 3 and so 0.1. This relies on m_inverseRate matching m_rate.
float CNodeKeyTracks::SnapTime(float t) const
{
    if (!m_snap)
        return t;
    return std::floor(t * m_rate + 0.5f) * m_inverseRate;
}

// Starts from identity, so a track that has no usable keys leaves its share of the transform
// unchanged. The interval is measured in snapped time, since the searches run on the snapped t.
void CNodeKeyTracks::SampleTransform(float t, CXForm& out, CKeyInterval& interval) const
{
    out.SetIdentity();
    interval = CKeyInterval();
    t = SnapTime(t);

    const TKeySearch<CPositionKey> position = FindKeys(m_positionKeys, t);
    if (position.m_found)
    {
        // Each track narrows the interval, so the whole transform is constant only where all of
        // its tracks are: a position held over 0 to 2 and a rotation over 1 to 3 leave 1 to 2.
        interval.Intersect(position.m_interval);
        out.m_position = Pick<CPositionKey, C3DVector>(
            position, [](const CPositionKey& k) { return k.m_position; },
            [](const C3DVector& a, const C3DVector& b, float f) { return InterpolateVectors(a, b, f); });
    }

    // Kept outside the quaternion step because the matrix step below multiplies by it.
    COrientation rotation;
    const TKeySearch<CQuaternionKey> quaternion = FindKeys(m_rotationKeys, t);
    if (quaternion.m_found)
    {
        interval.Intersect(quaternion.m_interval);
        const CQuaternion q = Pick<CQuaternionKey, CQuaternion>(
            quaternion, [](const CQuaternionKey& k) { return k.m_rotation; },
            [](const CQuaternion& a, const CQuaternion& b, float f)
            {
                CQuaternion result;
                result.Slerp(a, b, f);
                return result;
            });
        q.GetOrientation(rotation);
        out.m_orientation = rotation;
    }

    // Matrix keys come last because the product replaces the orientation written by the quaternion
    // step.
    const TKeySearch<CMatrixKey> matrix = FindKeys(m_matrixKeys, t);
    if (matrix.m_found)
    {
        interval.Intersect(matrix.m_interval);
        const COrientation m = Pick<CMatrixKey, COrientation>(
            matrix, [](const CMatrixKey& k) { return k.m_matrix; },
            [](const COrientation& a, const COrientation& b, float f)
            {
                COrientation result;
                LerpOrientations(result, a, b, f);
                return result;
            });
        // R x M: the quaternion rotation applies first, then the matrix key.
        rotation.Multiply(m, out.m_orientation);
    }
}

// A track with no usable keys gives 1. Outside the key range the nearest key's start value is
// returned.
float CNodeKeyTracks::SampleScalar(float t, CKeyInterval& interval) const
{
    t = SnapTime(t);
    const TKeySearch<CScalarKey> search = FindKeys(m_scalarKeys, t);
    if (!search.m_found)
    {
        interval = CKeyInterval();
        return 1.0f;
    }
    interval = search.m_interval;
    if (search.m_fraction >= 1.0f)
        return search.m_after->m_value;
    if (search.m_fraction <= 0.0f)
        return search.m_before->m_value;
    // Between keys the value moves towards this key's own end value, not towards the next key, so
    // it can jump when the next key begins. A value of 0.2 with end value 0.8 gives 0.5 halfway.
    const CScalarKey& key = *search.m_before;
    return key.m_value + search.m_fraction * (key.m_endValue - key.m_value);
}

// On false the output is left as it was, so the caller has to supply its own colour. The three
// channels share one search and one fraction.
bool CNodeKeyTracks::SampleColor(float t, float out[3]) const
{
    t = SnapTime(t);
    const TKeySearch<CColorKey> search = FindKeys(m_colorKeys, t);
    if (!search.m_found)
        return false;
    for (int i = 0; i < 3; ++i)
    {
        out[i] = Pick<CColorKey, float>(
            search, [i](const CColorKey& k) { return k.m_color[i]; },
            [](float a, float b, float f) { return a + (b - a) * f; });
    }
    return true;
}

// Collects up to four tracks with a positive weight, in track order, and scales them to a sum of
// 1. Unlike the other samplers it uses t without snapping. The result is always true, also without
// a morph block.
bool CNodeKeyTracks::SampleMorphWeights(float t, float weights[4], uint8_t indices[4],
                                        CKeyInterval& interval) const
{
    interval = CKeyInterval();
    int used = 0;
    float sum = 0.0f;
    if (m_morphBlock)
    {
        const auto& tracks = m_morphBlock->m_weightTracks;
        for (size_t track = 0; track < tracks.size() && used < 4; ++track)
        {
            const TKeySearch<CWeightKey> search = FindKeys(tracks[track], t);
            if (!search.m_found)
                continue;
            // Done before the weight is tested, so a track whose weight is now 0 still limits the
            // interval; it may begin to count at a later time.
            interval.Intersect(search.m_interval);
            float weight;
            // Exact comparison is enough because the search returns exactly 0 or 1 wherever it
            // sets a single pointer, and clamps everything else to that range.
            if (search.m_fraction == 0.0f)
                weight = search.m_before->m_weight;
            else if (search.m_fraction == 1.0f)
                weight = search.m_after->m_weight;
            else
                weight = search.m_before->m_weight +
                         (search.m_after->m_weight - search.m_before->m_weight) * search.m_fraction;
            if (weight > 0.0f)
            {
                weights[used] = weight;
                indices[used] = uint8_t(track);
                sum += weight;
                ++used;
            }
        }
    }
    // Unused slots get weight 0 and index 0, so a caller can process all four without knowing how
    // many were found.
    for (int i = used; i < 4; ++i)
    {
        weights[i] = 0.0f;
        indices[i] = 0;
    }
    // With no positive weight, slot 0 gets full weight and refers to index 0, so the weights still
    // add up to 1.
    if (sum == 0.0f)
    {
        weights[0] = 1.0f;
    }
    else if (std::fabs(sum - 1.0f) > 0.001f)
    {
        // Weights 1.0 and 0.5 sum to 1.5 and become about 0.67 and 0.33. Sums within 0.001 of 1
        // are left as they are.
        ScaleFloat4(weights, 1.0f / sum);
    }
    if (LogMorphWeights)
        DebugPrintf("MorphWeight Time %.2f, (%.2f,%.2f,%.2f,%.2f)\n", double(t), double(weights[0]),
                    double(weights[1]), double(weights[2]), double(weights[3]));
    return true;
}

// Matches either text anywhere in the node name, ignoring case, so "Bip01 Head" counts as a biped
// bone.
bool CNodeKeyTracks::IsBipedBone() const
{
    return StrStrNoCase(m_nodeRef.m_name, "BIP") != nullptr ||
           StrStrNoCase(m_nodeRef.m_name, "INTERNAL_BONE") != nullptr;
}

// Tells tracks that only switch between whole values from those that need blending. A value within
// about 0.01 of a whole number counts as whole, so 0.995 does not vary but 0.5 does. A key that
// ramps from 0 to 1 varies through its end value, while two constant keys of 0 and 1 do not.
bool CNodeKeyTracks::HasVaryingScalarKeys() const
{
    auto fractional = [](float x)
    {
        const float f = x - std::floor(x);
        return f > 0.01f && f < 0.99f;
    };
    for (const CScalarKey& key : m_scalarKeys)
        if (fractional(key.m_value) || fractional(key.m_endValue) ||
            std::fabs(key.m_value - key.m_endValue) > 0.01f)
            return true;
    return false;
}

// The largest absolute element over the matrix keys, but at least 1, which is also the answer for
// a track without any.
float CNodeKeyTracks::GetMaxMatrixElement() const
{
    float largest = 1.0f;
    for (const CMatrixKey& key : m_matrixKeys)
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                largest = std::max(largest, std::fabs(key.m_matrix.m_rows[row][column]));
    return largest;
}

// ---------------------------------------------------------------------------------------------
// CNodeKeyTracksArray

namespace
{
// The shortest record: version 1000 with no keys (version, name, key, three floats, five counts).
constexpr uint64_t MIN_NODE_KEY_TRACKS_BYTES = 4 + NODE_NAME_BYTES + 4 + 3 * 4 + 5 * 4;
} // namespace

bool CNodeKeyTracksArray::Serialize(CIOStream& stream, bool bWrite)
{
    uint32_t version = m_version;
    if (!SerializeUInt32(version, stream, bWrite))
        return false;
    // The version word is transferred but not tested, and the member is 1 afterwards whichever
    // value was read.
    m_version = 1;
    uint32_t count = GetCount();
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (!bWrite)
    {
        // The existing records go before the count is checked, so a rejected count leaves the
        // array empty. Dividing the remaining bytes by the smallest record size, instead of
        // multiplying the count, cannot overflow.
        Free();
        if (count > stream.GetBytesLeft() / MIN_NODE_KEY_TRACKS_BYTES)
        {
            DebugPrintf("CNodeKeyTracksArray: record count %u is more than the stream holds\n", count);
            return false;
        }
        m_records.reserve(count);
        // All records are created before the first one is read. If one fails, the array keeps its
        // full count, with the later records still in their default state.
        for (uint32_t i = 0; i < count; ++i)
            m_records.push_back(std::make_unique<CNodeKeyTracks>());
    }
    for (std::unique_ptr<CNodeKeyTracks>& record : m_records)
        if (!record->Serialize(stream, bWrite))
            return false;
    return true;
}

void CNodeKeyTracksArray::Free()
{
    // Swapping with an empty temporary also releases the vector's own storage, which clear() need
    // not do.
    std::vector<std::unique_ptr<CNodeKeyTracks>>().swap(m_records);
}

bool CNodeKeyTracksArray::HasTransformKeys() const
{
    // False for an empty array. Each record answers for itself, so one match is enough and ends
    // the search.
    return std::any_of(m_records.begin(), m_records.end(),
                       [](const auto& r) { return r->HasTransformKeys(); });
}

bool CNodeKeyTracksArray::HasVaryingScalarKeys() const
{
    return std::any_of(m_records.begin(), m_records.end(),
                       [](const auto& r) { return r->HasVaryingScalarKeys(); });
}

float CNodeKeyTracksArray::GetMaxMatrixElement() const
{
    // Starts at 1, as the record's version does, so an empty array also answers 1.
    float largest = 1.0f;
    for (const auto& record : m_records)
        largest = std::max(largest, record->GetMaxMatrixElement());
    return largest;
}
