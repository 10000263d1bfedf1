#include "mesh/MeshSerialize.h"

#include "core/IOStream.h"
#include "core/Serialize.h"

bool SerializeVectorArray(C3DVector* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeFloatArray(&values[i].x, 1, stream, bWrite) ||
            !SerializeFloatArray(&values[i].y, 1, stream, bWrite) ||
            !SerializeFloatArray(&values[i].z, 1, stream, bWrite))
            return false;
    }
    return true;
}

bool SerializeUVArray(C2DVector* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeFloatArray(&values[i].x, 1, stream, bWrite) ||
            !SerializeFloatArray(&values[i].y, 1, stream, bWrite))
            return false;
    }
    return true;
}

bool SerializeBoxArray(CBox* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeVectorArray(&values[i].m_min, 1, stream, bWrite) ||
            !SerializeVectorArray(&values[i].m_max, 1, stream, bWrite))
            return false;
    }
    return true;
}

bool SerializeXFormArray(CXForm* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeVectorArray(values[i].m_orientation.m_rows, 3, stream, bWrite) ||
            !SerializeVectorArray(&values[i].m_position, 1, stream, bWrite))
            return false;
    }
    return true;
}

bool SerializeFaceArray(uint16_t (*faces)[3], uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeUInt16Array(faces[i], 3, stream, bWrite))
            return false;
    }
    return true;
}

bool SerializeUInt16Array(uint16_t* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    if (count == 0)
        return true;
    if (stream.IsByteSwapped())
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!SerializeUInt16(values[i], stream, bWrite))
                return false;
        }
        return true;
    }
    if (bWrite)
        return stream.Write(values, sizeof(uint16_t), count);
    return stream.Read(values, sizeof(uint16_t), count) == count;
}

bool SerializeColorArray(CColor* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeColor(values[i].m_value, stream, bWrite))
            return false;
    }
    return true;
}

bool SerializeNormalRecordArray(uint32_t* words, uint32_t count, CIOStream& stream, bool bWrite)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!SerializeUInt32Sequence(words + 3 * i, 3, stream, bWrite))
            return false;
    }
    return true;
}
