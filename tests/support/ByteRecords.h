// Shared by the tests of stored records: a little-endian byte builder for hand-written records,
// memory streams over bytes and a record's written bytes.
#pragma once

#include "core/IOStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace testbytes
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
    // Exactly 60 bytes: the text, then zeros.
    ByteBuilder& Name(const std::string& text)
    {
        for (size_t i = 0; i < 60; ++i)
            m_bytes.push_back(i < text.size() ? uint8_t(text[i]) : 0);
        return *this;
    }
    ByteBuilder& Append(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    size_t Size() const { return m_bytes.size(); }
};

// The bytes of a text of hexadecimal digit pairs; anything else in it (white space, line breaks) is
// passed over. For small binary inputs kept in a test's source.
inline Bytes FromHex(const char* text)
{
    const auto digit = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Bytes bytes;
    int high = -1;
    for (const char* p = text; *p; ++p)
    {
        const int value = digit(*p);
        if (value < 0)
            continue;
        if (high < 0)
            high = value;
        else
        {
            bytes.push_back(uint8_t(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

// The bytes a memory stream holds.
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

// What an object's Serialize writes.
template <class T> Bytes Write(T& object)
{
    CMemoryIOStream writer;
    EXPECT_TRUE(object.Serialize(writer, true));
    return Held(writer);
}

} // namespace testbytes
