/*
 * Moves numbers, arrays, strings and tags between memory and a stream, with one function for both
 * directions chosen by bWrite. Single numbers go through SerializeNumber and arrays through
 * SerializeNumberArray, which reverse bytes when the stream is swapped; the byte and raw transfers
 * leave the order alone. Lengths read from a stream are checked against what it has left when it
 * knows its size, and otherwise memory grows with the data. Failure is reported by returning
 * false, and a failed read may leave part of the data in the output.
 */
#include "core/Serialize.h"

#include "core/IOStream.h"
#include "core/Log.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

static_assert(std::endian::native == std::endian::little, "the wire form is the little-endian memory image");

namespace
{

void ReverseBytes(void* value, uint32_t size)
{
    uint8_t* bytes = static_cast<uint8_t*>(value);
    std::reverse(bytes, bytes + size);
}

// One number of size bytes: its memory image, reversed when the stream swaps.
bool SerializeNumber(void* value, uint32_t size, CIOStream& stream, bool bWrite)
{
    if (bWrite)
    {
        if (!stream.IsByteSwapped())
            return stream.Write(value, size, 1);
        // Reversed in a copy so that writing leaves the caller's value unchanged. The buffer
        // limits size to 8 bytes, the width of a double.
        uint8_t reversed[8];
        std::memcpy(reversed, value, size);
        ReverseBytes(reversed, size);
        return stream.Write(reversed, size, 1);
    }
    if (stream.Read(value, size, 1) != 1)
        return false;
    if (stream.IsByteSwapped())
        ReverseBytes(value, size);
    return true;
}

// Write reports success as a bool while Read returns the number of elements read, hence the
// comparison on one side only.
bool TransferByte(uint8_t& byte, CIOStream& stream, bool bWrite)
{
    return bWrite ? stream.Write(&byte, 1, 1) : stream.Read(&byte, 1, 1) == 1;
}

// A count that the stream cannot vouch for gets a buffer that starts at this size and doubles as the
// bytes arrive, each read filling its free tail: what is held stays within twice what arrived, and
// each byte is copied about once as the buffer grows.
constexpr uint64_t FIRST_READ_PIECE = 64u << 10;
// One Read takes a 32-bit count: larger spans are read in pieces of this size.
constexpr uint64_t LARGEST_READ = 1u << 30;

} // namespace

bool SerializeUInt32(uint32_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeNumber(&value, 4, stream, bWrite);
}

bool SerializeUInt32(int32_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeNumber(&value, 4, stream, bWrite);
}

bool SerializeUInt32(float& value, CIOStream& stream, bool bWrite)
{
    return SerializeNumber(&value, 4, stream, bWrite);
}

bool SerializeUInt16(uint16_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeNumber(&value, 2, stream, bWrite);
}

bool SerializeUInt16(int16_t& value, CIOStream& stream, bool bWrite)
{
    return SerializeNumber(&value, 2, stream, bWrite);
}

bool SerializeDouble(double& value, CIOStream& stream, bool bWrite)
{
    return SerializeNumber(&value, 8, stream, bWrite);
}

bool SerializeVarUInt32(uint32_t& value, CIOStream& stream, bool bWrite)
{
    // Five groups of 7 bits make 35, enough for any 32-bit value; four would hold only 28.
    constexpr uint32_t MAX_GROUPS = 5;
    if (bWrite)
    {
        uint32_t rest = value;
        do
        {
            // The lowest 7 bits go first, and the top bit says that more follow. 300 is written as
            // 0xAC 0x02: 300 & 0x7F is 0x2C, marked with 0x80, and the rest is 2.
            uint8_t byte = uint8_t(rest & 0x7F);
            rest >>= 7;
            if (rest != 0)
                byte |= 0x80;
            if (!TransferByte(byte, stream, true))
                return false;
        } while (rest != 0);
        return true;
    }
    uint32_t result = 0;
    for (uint32_t group = 0; group < MAX_GROUPS; ++group)
    {
        uint8_t byte = 0;
        if (!TransferByte(byte, stream, false))
            return false;
        // For 0xAC 0x02 this gives 0x2C, then adds 2 << 7, which makes 300. The caller's value is
        // set only once the last group has arrived.
        result |= uint32_t(byte & 0x7F) << (7 * group);
        if (!(byte & 0x80))
        {
            value = result;
            return true;
        }
    }
    // The fifth byte still announced another, so the number is refused.
    return false;
}

bool SerializeNumberArray(void* values, uint32_t size, uint32_t count, CIOStream& stream, bool bWrite)
{
    // An empty array touches neither the stream nor the pointer, which may then be null.
    if (count == 0)
        return true;
    uint8_t* bytes = static_cast<uint8_t*>(values);
    if (!stream.IsByteSwapped())
        return bWrite ? stream.Write(bytes, size, count) : stream.Read(bytes, size, count) == count;
    if (!bWrite)
    {
        if (stream.Read(bytes, size, count) != count)
            return false;
        for (uint32_t i = 0; i < count; ++i)
            ReverseBytes(bytes + size_t(i) * size, size);
        return true;
    }
    // Reversed a piece at a time beside the caller's values, which stay as they are.
    constexpr uint32_t PIECE_BYTES = 4096;
    uint8_t piece[PIECE_BYTES];
    // Whole elements per piece, so none is split between two writes. With size 4 this is 1024, and
    // 2500 elements go out as 1024, 1024 and 452.
    const uint32_t perPiece = PIECE_BYTES / size;
    for (uint32_t first = 0; first < count; first += perPiece)
    {
        const uint32_t n = std::min(perPiece, count - first);
        std::memcpy(piece, bytes + size_t(first) * size, size_t(n) * size);
        for (uint32_t i = 0; i < n; ++i)
            ReverseBytes(piece + size_t(i) * size, size);
        if (!stream.Write(piece, size, n))
            return false;
    }
    return true;
}

// Reads count elements of size bytes into a new buffer with spare zeroed bytes after them. After a
// short read it returns false but keeps the buffer, and got tells how many bytes arrived; a null
// buffer means that the size was refused or the allocation failed.
bool ReadGrowingArray(std::unique_ptr<uint8_t[]>& buffer, uint32_t size, uint64_t count, uint32_t spare,
                      CIOStream& stream, uint64_t* got)
{
    buffer.reset();
    if (got)
        *got = 0;
    // Half the 64-bit range is the limit, so that neither count * size nor the doubling of room
    // below can overflow.
    if (size == 0 || count > UINT64_MAX / 2 / size)
        return false;
    const uint64_t total = count * size;
    // Only a stream that knows its size and holds enough bytes earns the full allocation at once.
    const bool bVouched = stream.KnowsSize() && total <= stream.GetBytesLeft();
    uint64_t arrived = 0;
    uint64_t room = 0; // bytes of the array the buffer has room for; the spare bytes lie past them
    for (;;)
    {
        // The test for a null buffer makes an empty array allocate as well, so its spare bytes
        // exist.
        if (arrived == room && (room < total || !buffer))
        {
            // Without a vouched size, 200000 bytes are read with room for 65536, then 131072, then
            // 200000.
            const uint64_t grown = bVouched ? total : std::min(total, std::max(2 * room, FIRST_READ_PIECE));
            std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[grown + spare]);
            if (!larger)
            {
                buffer.reset();
                return false;
            }
            if (arrived > 0)
                std::memcpy(larger.get(), buffer.get(), arrived);
            buffer = std::move(larger);
            room = grown;
        }
        const uint64_t want = std::min(room - arrived, LARGEST_READ);
        const uint64_t read = want > 0 ? stream.Read(buffer.get() + arrived, 1, uint32_t(want)) : 0;
        arrived += read;
        // A short read means the stream has ended. A full one with bytes still to come goes round
        // again, either to enlarge the buffer or to read the next piece of a large span.
        if (read != want || arrived == total)
            break;
    }
    // Clears the part that never arrived along with the spare bytes, so the caller never sees
    // uninitialised memory.
    std::memset(buffer.get() + arrived, 0, room + spare - arrived);
    // Reverses whole elements only; the bytes of one cut off by the end of the stream stay in
    // stream order.
    if (size > 1 && stream.IsByteSwapped())
        for (uint64_t at = 0; at + size <= arrived; at += size)
            ReverseBytes(buffer.get() + at, size);
    if (got)
        *got = arrived;
    return arrived == total;
}

bool SerializeUInt32Sequence(uint32_t* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return SerializeNumberArray(values, 4, count, stream, bWrite);
}

bool SerializeFloatArray(float* values, uint32_t count, CIOStream& stream, bool bWrite)
{
    return SerializeNumberArray(values, 4, count, stream, bWrite);
}

// Transfers 4-byte elements as they lie in memory. Unlike SerializeUInt32Sequence, it does not
// reverse them for a swapped stream.
bool SerializeUInt32Array(void* elements, uint32_t count, CIOStream& stream, bool bWrite)
{
    return bWrite ? stream.Write(elements, 4, count) : stream.Read(elements, 4, count) == count;
}

// Goes byte by byte, so a read that fails midway has stored each byte before the failure.
// SerializeByteArray makes a single transfer instead.
bool SerializeBytes(void* bytes, uint32_t count, CIOStream& stream, bool bWrite)
{
    uint8_t* next = static_cast<uint8_t*>(bytes);
    for (uint32_t i = 0; i < count; ++i)
        if (!TransferByte(next[i], stream, bWrite))
            return false;
    return true;
}

bool SerializeByteArray(void* bytes, uint32_t count, CIOStream& stream, bool bWrite)
{
    return bWrite ? stream.Write(bytes, 1, count) : stream.Read(bytes, 1, count) == count;
}

bool SerializeByteVector(std::vector<uint8_t>& bytes, CIOStream& stream, bool bWrite, bool bClearFirst)
{
    // Swapping with an empty vector also releases the old storage, which clear() would keep.
    // Without bClearFirst the bytes read are appended to those already there.
    if (!bWrite && bClearFirst)
        std::vector<uint8_t>().swap(bytes);
    uint32_t count = bWrite ? uint32_t(bytes.size()) : 0;
    if (!SerializeUInt32(count, stream, bWrite))
        return false;
    if (bWrite)
        return bytes.empty() || stream.Write(bytes.data(), 1, count);
    if (count == 0)
        return true;
    // A count from a damaged file must not size the allocation; one from a stream that cannot tell
    // its size sizes none at all: the vector grows as the bytes arrive.
    const bool bSized = stream.KnowsSize();
    if (bSized && count > stream.GetBytesLeft())
    {
        DebugPrintf("SerializeByteVector -- refusing a count of %u bytes, more than the stream holds.\n",
                    count);
        return false;
    }
    // Byte by byte: a compressed stream that ends early still gives the bytes it had.
    if (bSized)
        bytes.reserve(bytes.size() + count);
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t byte = 0;
        if (!TransferByte(byte, stream, false))
        {
            if (!bSized)
                DebugPrintf("SerializeByteVector -- the stream ended after %u of %u bytes.\n", i, count);
            return false;
        }
        bytes.push_back(byte);
    }
    return true;
}

bool SerializeString(std::string& text, CIOStream& stream, bool bWrite)
{
    if (bWrite)
    {
        // The length ends at the first NUL, so characters after an embedded one are not written.
        uint32_t length = uint32_t(std::strlen(text.c_str()));
        return SerializeUInt32(length, stream, true) && stream.Write(text.data(), 1, length);
    }
    uint32_t length = 0;
    if (!SerializeUInt32(length, stream, false))
        return false;
    const bool bSized = stream.KnowsSize();
    if (bSized && length > stream.GetBytesLeft())
    {
        DebugPrintf("SerializeString -- refusing a length of %u bytes, more than the stream holds.\n",
                    length);
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer;
    uint64_t got = 0;
    // The one spare byte is the terminating NUL that the assignment below relies on, even for a
    // length of 0.
    const bool bWhole = ReadGrowingArray(buffer, 1, length, 1, stream, &got);
    if (!buffer)
    {
        DebugPrintf("Unable to allocate space for reading in a string of %u bytes.\n", length);
        return false;
    }
    // Assigned even after a short read, so the text holds what arrived although false is returned.
    // A NUL among the bytes ends the text early.
    text.assign(reinterpret_cast<const char*>(buffer.get()));
    if (!bWhole && !bSized)
        DebugPrintf("SerializeString -- the stream ended after %llu of %u bytes.\n", (unsigned long long)got,
                    length);
    return bWhole;
}

bool SerializeCString(std::string& text, CIOStream& stream, bool bWrite)
{
    // The terminator is written too and is the only mark of the end: "ab" takes three bytes.
    if (bWrite)
        return stream.Write(text.c_str(), 1, uint32_t(std::strlen(text.c_str())) + 1);
    text.clear();
    for (;;)
    {
        char c = 0;
        // A stream that ends before the NUL fails the read, and text keeps the characters read so
        // far.
        if (stream.Read(&c, 1, 1) != 1)
            return false;
        if (c == '\0')
            return true;
        text.push_back(c);
    }
}

bool SerializeColor(uint32_t& color, CIOStream& stream, bool bWrite)
{
    // Blue, green, red, alpha is the little-endian image of the word: written in one transfer.
    if (bWrite)
        return stream.Write(&color, 4, 1);
    // Read byte by byte: a compressed stream that ends early still gives the bytes it had.
    for (int i = 0; i < 4; ++i)
    {
        const int shift = 8 * i;
        uint8_t byte = 0;
        if (!TransferByte(byte, stream, false))
            return false;
        // Replaces one byte of the word and keeps the others, so bytes that never arrive retain
        // their earlier value. The bytes 10 20 30 FF in hexadecimal give 0xFF302010.
        color = (color & ~(0xFFu << shift)) | uint32_t(byte) << shift;
    }
    return true;
}

// Writes the tag as a string, or reads one and succeeds only if it matches exactly, case included.
// A null tag counts as an empty one.
bool SerializeTag(const char* tag, CIOStream& stream, bool bWrite)
{
    const std::string expected = tag ? tag : "";
    std::string transferred = expected;
    return SerializeString(transferred, stream, bWrite) && transferred == expected;
}
