#include "mesh/MeshSerialize.h"

#include "core/IOStream.h"
#include "core/Serialize.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Each array is its values' stored order in memory: one transfer, swapped afterwards when the
// stream swaps. The layouts below are what makes that so.
static_assert(sizeof(C3DVector) == 12 && offsetof(C3DVector, x) == 0 && offsetof(C3DVector, y) == 4 &&
              offsetof(C3DVector, z) == 8);
static_assert(sizeof(C2DVector) == 8 && offsetof(C2DVector, x) == 0 && offsetof(C2DVector, y) == 4);
static_assert(sizeof(CBox) == 24 && offsetof(CBox, m_min) == 0 && offsetof(CBox, m_max) == 12);
static_assert(sizeof(COrientation) == 36 && sizeof(CXForm) == 48 && offsetof(CXForm, m_orientation) == 0 &&
              offsetof(CXForm, m_position) == 36);
static_assert(sizeof(CColor) == 4);

namespace
{
// count records of perRecord numbers, from the first record's address (its first number's: the
// layouts above hold no padding); a count whose numbers overflow 32 bits cannot be in a stream.
bool Numbers(void* first, uint32_t size, uint32_t count, uint32_t perRecord, CIOStream& stream, bool bWrite)
{
    if (count == 0)
        return true;
    if (count > UINT32_MAX / perRecord)
        return false;
    return SerializeNumberArray(first, size, count * perRecord, stream, bWrite);
}
} // namespace

bool SerializeVectorArray(C3DVector* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return Numbers(values, 4, count, 3, stream, bWrite);
}

bool SerializeUVArray(C2DVector* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return Numbers(values, 4, count, 2, stream, bWrite);
}

bool SerializeBoxArray(CBox* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return Numbers(values, 4, count, 6, stream, bWrite);
}

bool SerializeXFormArray(CXForm* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return Numbers(values, 4, count, 12, stream, bWrite);
}

bool SerializeFaceArray(uint16_t (*faces)[3], uint32_t count, CIOStream& stream, bool bWrite)
{
    return Numbers(faces, 2, count, 3, stream, bWrite);
}

bool SerializeUInt16Array(uint16_t* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return SerializeNumberArray(values, 2, count, stream, bWrite);
}

bool SerializeColorArray(CColor* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    // Blue, green, red, alpha per colour is the words' little-endian image, never swapped.
    if (count == 0)
        return true;
    if (bWrite)
        return stream.Write(values, 4, count);
    return stream.Read(values, 4, count) == count;
}

bool SerializeNormalRecordArray(uint32_t* words, uint32_t count, CIOStream& stream, bool bWrite)
{
    return Numbers(words, 4, count, 3, stream, bWrite);
}

namespace
{
template <typename T, bool bSkipFirstOfFour = false> uint32_t Largest(const T* values, size_t count)
{
    // 64 bytes of running maxima: several vector registers whose chains do not wait on each other,
    // so the loop runs at the speed of its loads rather than of one maximum's latency.
    constexpr size_t LANES = 64 / sizeof(T);
    T largest[LANES] = {};
    size_t i = 0;
    for (; i + LANES <= count; i += LANES)
        for (size_t k = 0; k < LANES; ++k)
            largest[k] = values[i + k] > largest[k] ? values[i + k] : largest[k];
    // A lane's values all sit at the same place in their group of four, as does a leftover value.
    T result = 0;
    for (size_t k = 0; k < LANES; ++k)
        if (!bSkipFirstOfFour || k % 4 != 0)
            result = largest[k] > result ? largest[k] : result;
    for (; i < count; ++i)
        if (!bSkipFirstOfFour || i % 4 != 0)
            result = values[i] > result ? values[i] : result;
    return uint32_t(result);
}
} // namespace

uint32_t LargestIndex(const uint16_t* values, size_t count)
{
    return Largest(values, count);
}

uint32_t LargestIndex(const uint32_t* values, size_t count)
{
    return Largest(values, count);
}

uint32_t LargestIndexAfterFirstOfFour(const uint16_t* values, size_t count)
{
    return Largest<uint16_t, true>(values, count);
}
