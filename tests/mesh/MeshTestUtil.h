// Shared helpers of the mesh tests: a little-endian byte builder for hand-written records, memory
// streams over bytes and small geometries made from index lists.
#pragma once

#include "core/IOStream.h"
#include "mesh/MeshGeometry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace meshtest
{

using Bytes = std::vector<uint8_t>;

struct ByteBuilder
{
    Bytes m_bytes;

    ByteBuilder& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    ByteBuilder& U16(uint16_t v)
    {
        m_bytes.push_back(uint8_t(v));
        m_bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    ByteBuilder& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    ByteBuilder& Floats(std::initializer_list<float> values)
    {
        for (float f : values)
            F32(f);
        return *this;
    }
    ByteBuilder& Append(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

inline Bytes Held(const CMemoryIOStream& stream)
{
    CMemoryIOStream copy(stream);
    return Bytes(copy.GetBuffer(), copy.GetBuffer() + copy.GetSize());
}

// A memory stream reading a copy of the first length bytes.
struct Reader
{
    explicit Reader(const Bytes& bytes, size_t length = size_t(-1))
        : m_bytes(bytes.begin(), bytes.begin() + ptrdiff_t(std::min(length, bytes.size())))
    {
        m_stream.SetBuffer(m_bytes.data(), int32_t(m_bytes.size()), false);
    }
    Bytes m_bytes;
    CMemoryIOStream m_stream;
};

template <class T> Bytes Write(T& object)
{
    CMemoryIOStream writer;
    EXPECT_TRUE(object.Serialize(writer, true));
    return Held(writer);
}

// A geometry of the positions and faces, without normals or channels.
inline std::unique_ptr<CMeshGeometry> MakeGeometry(const std::vector<C3DVector>& positions,
                                                   const std::vector<std::array<uint16_t, 3>>& faces,
                                                   uint32_t normalCount = 0)
{
    auto geometry = std::make_unique<CMeshGeometry>(nullptr, uint32_t(positions.size()),
                                                    uint32_t(faces.size()), 1, normalCount);
    geometry->Positions() = positions;
    for (size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            geometry->Faces()[f].m_vertices[k] = faces[f][k];
    return geometry;
}

} // namespace meshtest
