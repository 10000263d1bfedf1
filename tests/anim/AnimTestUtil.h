// Shared helpers of the animation tests: a little-endian byte builder for hand-written records, a
// memory stream over bytes, and tolerant transform comparisons.
#pragma once

#include "core/IOStream.h"
#include "core/XForm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace animtest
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
    // Exactly 60 bytes: the text, then zeros.
    ByteBuilder& Name(const std::string& text)
    {
        for (size_t i = 0; i < 60; ++i)
            m_bytes.push_back(i < text.size() ? uint8_t(text[i]) : 0);
        return *this;
    }
    size_t Size() const { return m_bytes.size(); }
};

inline Bytes Held(const CMemoryIOStream& stream)
{
    CMemoryIOStream copy(stream);
    return Bytes(copy.GetBuffer(), copy.GetBuffer() + copy.GetSize());
}

// A memory stream reading a copy of the bytes.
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

inline void ExpectXFormNear(const CXForm& actual, const CXForm& expected, float tolerance = 1e-4f)
{
    for (int row = 0; row < 4; ++row)
    {
        const C3DVector& a = row < 3 ? actual.m_orientation.m_rows[row] : actual.m_position;
        const C3DVector& e = row < 3 ? expected.m_orientation.m_rows[row] : expected.m_position;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a[c], e[c], tolerance) << "row " << row << " column " << c;
    }
}

} // namespace animtest

#include "anim/XFormNode.h"

namespace animtest
{

// A node with a name, as derived nodes have.
class NamedNode : public CXFormNode
{
public:
    explicit NamedNode(const char* name = nullptr) : m_name(name ? name : ""), m_hasName(name != nullptr) {}
    const char* GetName() const override { return m_hasName ? m_name.c_str() : nullptr; }

private:
    std::string m_name;
    bool m_hasName;
};

} // namespace animtest
