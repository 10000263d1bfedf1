/*
 * Checks the serialization helpers for their exact bytes, their behavior on short or unwritable
 * streams and their use of memory. A table pairs each helper with its bytes for a plain and a
 * byte-swapped stream, and one transfer function per entry runs it in either direction, so the
 * same entries drive the writing, reading, truncation and write-failure tests. The later tests
 * cover what the table cannot show: what is left in the output after a failure, oversized counts,
 * and reads from streams that cannot tell their size. For those, allocations are watched around
 * the call alone and compared with a bound.
 */
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "support/AllocationWatch.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Reads the buffer through a copy, so that callers can pass a const stream.
Bytes Held(const CMemoryIOStream& stream)
{
    CMemoryIOStream copy(stream);
    return Bytes(copy.GetBuffer(), copy.GetBuffer() + copy.GetSize());
}

// A memory stream reading the given bytes, byte-swapped or not.
struct Reader
{
    // The stream is pointed at the member's bytes, not at the argument, because callers often pass
    // a temporary that is gone after this constructor.
    Reader(const Bytes& bytes, bool bSwap = false) : m_bytes(bytes)
    {
        m_stream.SetBuffer(m_bytes.data(), int32_t(m_bytes.size()), false);
        m_stream.SetByteSwap(bSwap);
    }
    // Declared before m_stream, so it is built before the stream and outlives it.
    Bytes m_bytes;
    CMemoryIOStream m_stream;
};

// One helper: it writes its value, or reads into a fresh value and says whether it equals the one
// written. The wire bytes are given for a plain and for a byte-swapped stream.
struct HelperCase
{
    const char* name;
    // The same pointer may be null, which the writing and truncation tests use since they have
    // nothing to compare.
    std::function<bool(CIOStream&, bool bWrite, bool* same)> transfer;
    Bytes plain;
    Bytes swapped;
};

// A case transferring one value of type T with the helper: the written value, or a fresh one that
// is compared with it after reading.
template <typename T>
std::function<bool(CIOStream&, bool, bool*)> Value(T value, bool (*helper)(T&, CIOStream&, bool))
{
    // The value is captured by copy, so a table entry stays usable after Value has returned and
    // can be run many times.
    return [value, helper](CIOStream& stream, bool bWrite, bool* same) {
        // A read starts from a zeroed value, so a helper that succeeds without storing anything is
        // caught by the comparison, as no case writes an all-zero value.
        T copy = bWrite ? value : T{};
        bool ok = helper(copy, stream, bWrite);
        if (same)
            *same = std::memcmp(&copy, &value, sizeof(T)) == 0;
        return ok;
    };
}

// Array helpers through small records, so that Value can copy and compare them.
struct Floats
{
    float v[2];
};
struct Words
{
    uint32_t v[2];
};
struct Three
{
    uint8_t v[3];
};

// These wrappers give every helper the one signature Value accepts. The parameter type makes
// SerializeUInt32 handle unsigned, signed and float values in turn, and the array wrappers fix the
// count.
bool U32(uint32_t& v, CIOStream& s, bool w) { return SerializeUInt32(v, s, w); }
bool I32(int32_t& v, CIOStream& s, bool w) { return SerializeUInt32(v, s, w); }
bool F32(float& v, CIOStream& s, bool w) { return SerializeUInt32(v, s, w); }
bool U16(uint16_t& v, CIOStream& s, bool w) { return SerializeUInt16(v, s, w); }
bool I16(int16_t& v, CIOStream& s, bool w) { return SerializeUInt16(v, s, w); }
bool F64(double& v, CIOStream& s, bool w) { return SerializeDouble(v, s, w); }
bool FloatArray(Floats& v, CIOStream& s, bool w) { return SerializeFloatArray(v.v, 2, s, w); }
bool WordArray(Words& v, CIOStream& s, bool w) { return SerializeUInt32Array(v.v, 2, s, w); }
bool WordSequence(Words& v, CIOStream& s, bool w) { return SerializeUInt32Sequence(v.v, 2, s, w); }
bool SingleBytes(Three& v, CIOStream& s, bool w) { return SerializeBytes(v.v, 3, s, w); }
bool ByteArray(Three& v, CIOStream& s, bool w) { return SerializeByteArray(v.v, 3, s, w); }
bool Color(uint32_t& v, CIOStream& s, bool w) { return SerializeColor(v, s, w); }
bool VarU32(uint32_t& v, CIOStream& s, bool w) { return SerializeVarUInt32(v, s, w); }

// Vectors and strings keep their contents outside the object, so the byte comparison in Value
// would not work for them. These cases are written out by hand and compare with ==.
bool ByteVector(CIOStream& s, bool w, bool* same)
{
    Bytes value = w ? Bytes{7, 8, 9} : Bytes{};
    bool ok = SerializeByteVector(value, s, w, true);
    if (same)
        *same = value == Bytes{7, 8, 9};
    return ok;
}

bool String(CIOStream& s, bool w, bool* same)
{
    std::string value = w ? "hi" : "";
    bool ok = SerializeString(value, s, w);
    if (same)
        *same = value == "hi";
    return ok;
}

bool CString(CIOStream& s, bool w, bool* same)
{
    std::string value = w ? "hi" : "";
    bool ok = SerializeCString(value, s, w);
    if (same)
        *same = value == "hi";
    return ok;
}

// A tag has no value to hand back. Whether it matched shows in the return value alone, so same is
// simply set.
bool Tag(CIOStream& s, bool w, bool* same)
{
    if (same)
        *same = true;
    return SerializeTag("TAG", s, w);
}

// Swapping does not touch everything. Numbers and counts are reversed, but the letters and bytes
// behind a count stay in order. UInt32Array keeps its low-byte-first form on a swapped stream,
// while UInt32Sequence reverses each element. Color and VarUInt32 also look the same on both
// streams.
std::vector<HelperCase> HelperCases()
{
    // For VarUInt32, 300 splits into the low seven bits, 44 or 0x2C, and the rest, 2. The first
    // byte gets the high bit to say that more follows, giving AC 02.
    return {
        {"UInt32", Value<uint32_t>(0x11223344u, U32), {0x44, 0x33, 0x22, 0x11}, {0x11, 0x22, 0x33, 0x44}},
        {"Int32", Value<int32_t>(-2, I32), {0xFE, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFE}},
        {"Float", Value<float>(1.0f, F32), {0x00, 0x00, 0x80, 0x3F}, {0x3F, 0x80, 0x00, 0x00}},
        {"UInt16", Value<uint16_t>(0x1234, U16), {0x34, 0x12}, {0x12, 0x34}},
        {"Int16", Value<int16_t>(-3, I16), {0xFD, 0xFF}, {0xFF, 0xFD}},
        {"Double", Value<double>(-2.5, F64), {0, 0, 0, 0, 0, 0, 0x04, 0xC0}, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
        {"FloatArray", Value<Floats>({{1.0f, -2.0f}}, FloatArray), {0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0},
         {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0}},
        {"UInt32Array", Value<Words>({{0x11223344u, 5}}, WordArray), {0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0},
         {0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0}},
        {"UInt32Sequence", Value<Words>({{0x11223344u, 5}}, WordSequence),
         {0x44, 0x33, 0x22, 0x11, 5, 0, 0, 0},
         {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 5}},
        {"Bytes", Value<Three>({{1, 2, 3}}, SingleBytes), {1, 2, 3}, {1, 2, 3}},
        {"ByteArray", Value<Three>({{1, 2, 3}}, ByteArray), {1, 2, 3}, {1, 2, 3}},
        {"Color", Value<uint32_t>(0x80112233u, Color), {0x33, 0x22, 0x11, 0x80}, {0x33, 0x22, 0x11, 0x80}},
        {"VarUInt32", Value<uint32_t>(300, VarU32), {0xAC, 0x02}, {0xAC, 0x02}},
        {"ByteVector", ByteVector, {3, 0, 0, 0, 7, 8, 9}, {0, 0, 0, 3, 7, 8, 9}},
        {"String", String, {2, 0, 0, 0, 'h', 'i'}, {0, 0, 0, 2, 'h', 'i'}},
        {"CString", CString, {'h', 'i', 0}, {'h', 'i', 0}},
        {"Tag", Tag, {3, 0, 0, 0, 'T', 'A', 'G'}, {0, 0, 0, 3, 'T', 'A', 'G'}},
    };
}

} // namespace

TEST(Serialize, EveryHelperWritesItsWireFormInBothByteOrders)
{
    for (const HelperCase& c : HelperCases())
    {
        for (bool bSwap : {false, true})
        {
            CMemoryIOStream writer;
            writer.SetByteSwap(bSwap);
            EXPECT_TRUE(c.transfer(writer, true, nullptr)) << c.name;
            EXPECT_EQ(Held(writer), bSwap ? c.swapped : c.plain) << c.name << (bSwap ? " swapped" : "");
        }
    }
}

TEST(Serialize, EveryHelperReadsBackWhatItWrote)
{
    for (const HelperCase& c : HelperCases())
    {
        for (bool bSwap : {false, true})
        {
            Reader reader(bSwap ? c.swapped : c.plain, bSwap);
            // Starts false, so a transfer that forgets to report counts as a failure.
            bool same = false;
            EXPECT_TRUE(c.transfer(reader.m_stream, false, &same)) << c.name;
            EXPECT_TRUE(same) << c.name << (bSwap ? " swapped" : "");
            // The helper must stop exactly at the end of its own bytes, or whatever is stored
            // after it would be read from the wrong place.
            EXPECT_EQ(reader.m_stream.Tell(), reader.m_bytes.size()) << c.name;
        }
    }
}

TEST(Serialize, EveryHelperFailsOnEveryTruncation)
{
    for (const HelperCase& c : HelperCases())
    {
        // Tries every proper prefix, the empty one included. The String entry cut to 5, for
        // example, has its full count of 2 but only one letter.
        for (size_t keep = 0; keep < c.plain.size(); ++keep)
        {
            Reader reader(Bytes(c.plain.begin(), c.plain.begin() + keep));
            EXPECT_FALSE(c.transfer(reader.m_stream, false, nullptr)) << c.name << " cut to " << keep;
        }
    }
}

TEST(Serialize, EveryHelperFailsOnAStreamThatCannotWrite)
{
    for (const HelperCase& c : HelperCases())
    {
        // Not opened, so writes to it fail, and each helper has to pass that on.
        CFileIOStream closed;
        EXPECT_FALSE(c.transfer(closed, true, nullptr)) << c.name;
    }
}

TEST(Serialize, EmptyStringIsFourZeroBytes)
{
    CMemoryIOStream writer;
    std::string empty;
    ASSERT_TRUE(SerializeString(empty, writer, true));
    EXPECT_EQ(Held(writer), (Bytes{0, 0, 0, 0}));
    Reader reader(Held(writer));
    // Old text shows that an empty stored string replaces the contents.
    std::string read = "old";
    EXPECT_TRUE(SerializeString(read, reader.m_stream, false));
    EXPECT_EQ(read, "");
}

TEST(Serialize, StringsStopAtAnEmbeddedNul)
{
    // The length keeps the inner NUL and the letters after it in the string. The count written is
    // then 2, not 5.
    std::string text("ab\0cd", 5);
    CMemoryIOStream writer;
    ASSERT_TRUE(SerializeString(text, writer, true));
    EXPECT_EQ(Held(writer), (Bytes{2, 0, 0, 0, 'a', 'b'}));

    // A NUL inside the stored bytes ends the text read; all bytes are still consumed.
    Reader reader(Bytes{4, 0, 0, 0, 'x', 0, 'y', 'z', 9});
    std::string read;
    EXPECT_TRUE(SerializeString(read, reader.m_stream, false));
    EXPECT_EQ(read, "x");
    // Four count bytes and four text bytes. The 9 behind them stays unread for whoever reads next.
    EXPECT_EQ(reader.m_stream.Tell(), 8u);
}

TEST(Serialize, CStringEndingEarlyKeepsWhatArrived)
{
    // There is no terminator, so the read fails, but the old text is gone and the letters that did
    // arrive remain.
    Reader reader(Bytes{'a', 'b'});
    std::string read = "old";
    EXPECT_FALSE(SerializeCString(read, reader.m_stream, false));
    EXPECT_EQ(read, "ab");
}

TEST(Serialize, ByteVectorEndingInsideTheCount)
{
    // Only two of the four count bytes are there. The vector is still emptied when clearing was
    // asked for, so clearing does not wait for a valid count. With the last argument false, it
    // keeps its contents.
    Reader cleared(Bytes{3, 0});
    Bytes bytes = {1, 2};
    EXPECT_FALSE(SerializeByteVector(bytes, cleared.m_stream, false, true));
    EXPECT_TRUE(bytes.empty());

    Reader kept(Bytes{3, 0});
    bytes = {1, 2};
    EXPECT_FALSE(SerializeByteVector(bytes, kept.m_stream, false, false));
    EXPECT_EQ(bytes, (Bytes{1, 2}));
}

TEST(Serialize, ByteVectorAppendsUnlessClearedAndStopsAtTheEnd)
{
    Reader reader(Bytes{2, 0, 0, 0, 5, 6});
    Bytes bytes = {1};
    EXPECT_TRUE(SerializeByteVector(bytes, reader.m_stream, false, false));
    EXPECT_EQ(bytes, (Bytes{1, 5, 6}));

    // A memory stream knows it holds too few bytes; a compressed one finds out byte by byte.
    Reader shortOne(Bytes{3, 0, 0, 0, 5, 6});
    bytes.clear();
    EXPECT_FALSE(SerializeByteVector(bytes, shortOne.m_stream, false, true));
    EXPECT_TRUE(bytes.empty());

    test::TempDir dir;
    {
        CBZ2IOStream writer;
        writer.Open((dir / "short.bz2").c_str(), true);
        writer.Write("\x03\x00\x00\x00\x05\x06", 1, 6);
        // The file has to be finished and closed before the second stream opens it for reading.
        ASSERT_TRUE(writer.Close());
    }
    CBZ2IOStream compressed;
    compressed.Open((dir / "short.bz2").c_str(), false);
    EXPECT_FALSE(SerializeByteVector(bytes, compressed, false, true));
    // Here the two bytes that arrived before the end are kept although the call failed, so a
    // non-empty vector is no sign of success.
    EXPECT_EQ(bytes, (Bytes{5, 6}));
}

TEST(Serialize, TagDifferingOnlyInCaseIsRefused)
{
    Reader reader(Bytes{3, 0, 0, 0, 't', 'a', 'g'});
    EXPECT_FALSE(SerializeTag("TAG", reader.m_stream, false));
    // "TAGS" begins with the wanted tag, so comparing only the first three letters would wrongly
    // accept it.
    Reader longer(Bytes{4, 0, 0, 0, 'T', 'A', 'G', 'S'});
    EXPECT_FALSE(SerializeTag("TAG", longer.m_stream, false));
}

TEST(Serialize, ByteArrayShortReadKeepsWhatArrived)
{
    Reader reader(Bytes{1, 2, 3, 4, 5});
    uint8_t array[8] = {};
    EXPECT_FALSE(SerializeByteArray(array, 8, reader.m_stream, false));
    EXPECT_EQ(Bytes(array, array + 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(reader.m_stream.Tell(), 5u);
    // The stream is already at its end, yet a count of zero succeeds because nothing has to be
    // read.
    EXPECT_TRUE(SerializeByteArray(array, 0, reader.m_stream, false));
}

TEST(Serialize, SwappedWritesLeaveTheCallersValue)
{
    CMemoryIOStream writer;
    writer.SetByteSwap(true);
    // The values here belong to the caller. The table cases would miss a helper that reverses them
    // in place, since Value hands each helper a private copy.
    uint32_t value = 0x11223344u;
    float floats[2] = {1.0f, 2.0f};
    ASSERT_TRUE(SerializeUInt32(value, writer, true));
    ASSERT_TRUE(SerializeFloatArray(floats, 2, writer, true));
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(floats[1], 2.0f);
}

TEST(Serialize, HostileLengthsAreRefusedWithoutAllocating)
{
    struct Case
    {
        Bytes bytes;
        const char* line;
    };
    // The first length is the largest that fits in 32 bits. The second is only one more than the
    // four bytes that remain, so the limit is checked to the byte.
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, "SerializeString -- refusing a length of 4294967295 bytes"},
        {{0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'}, "SerializeString -- refusing a length of 5 bytes"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case, so a line logged by an earlier one cannot satisfy the
        // check.
        test::LogCapture log;
        Reader reader(c.bytes);
        std::string text;
        EXPECT_FALSE(SerializeString(text, reader.m_stream, false));
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
    test::LogCapture log;
    Reader reader(Bytes{0xF0, 0xFF, 0xFF, 0xFF, 1, 2});
    Bytes bytes;
    EXPECT_FALSE(SerializeByteVector(bytes, reader.m_stream, false, true));
    EXPECT_TRUE(log.Contains("SerializeByteVector -- refusing a count of 4294967280 bytes"));
    // A capacity of zero shows that the refusal came before any storage was reserved.
    EXPECT_EQ(bytes.capacity(), 0u);
}

TEST(Serialize, HostileLengthsInFilesAndCompressedFiles)
{
    test::TempDir dir;
    // A 4 GB length in a 300-byte file: a plain file refuses it up front, a compressed one (which
    // cannot tell its size) at its end; neither allocates anything near the length on the way.
    std::string hostile = std::string("\xFF\xFF\xFF\xFF", 4);
    // Filler brings the file to 300 bytes, 296 of them after the length. That is the number the
    // byte vector reports for the compressed file.
    for (int i = 0; hostile.size() < 300; ++i)
        hostile += char('a' + i % 26);
    {
        CBZ2IOStream writer;
        writer.Open((dir / "hostile.bz2").c_str(), true);
        ASSERT_TRUE(writer.Write(hostile.data(), 1, uint32_t(hostile.size())));
        ASSERT_TRUE(writer.Close());
    }
    dir.WriteFile("hostile.bin", hostile);
    struct Case
    {
        const char* file;
        bool bString;
        const char* log;
    };
    const Case cases[] = {
        {"hostile.bin", true, "SerializeString -- refusing a length of 4294967295 bytes"},
        {"hostile.bin", false, "SerializeByteVector -- refusing a count of 4294967295 bytes"},
        {"hostile.bz2", true, "SerializeString -- the stream ended after 0 of 4294967295 bytes"},
        {"hostile.bz2", false, "SerializeByteVector -- the stream ended after 296 of 4294967295 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + (c.bString ? " string" : " byte vector"));
        const bool bCompressed = std::string(c.file).ends_with(".bz2");
        // Both kinds are used through CFileIOStream, so the rest of the loop is the same for
        // either.
        std::unique_ptr<CFileIOStream> stream(bCompressed ? new CBZ2IOStream : new CFileIOStream);
        CFileIOStream& reader = *stream;
        reader.Open((dir / c.file).c_str(), false);
        test::LogCapture log;
        // Watching starts once the stream is open and the log capture exists, so their setup is
        // not counted. The result says whether watching works in this build, and without it the
        // size check below is skipped.
        const bool bWatched = test::WatchAllocations();
        std::string text;
        Bytes bytes;
        const bool ok = c.bString ? SerializeString(text, reader, false) : SerializeByteVector(bytes, reader, false, true);
        // Ends before the checks, whose messages may allocate memory of their own.
        const size_t largest = test::StopWatchingAllocations();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        if (bWatched)
        {
            // The bound is 1 MiB, far below the 4 GB asked for but ample for a 300-byte file read
            // in pieces.
            EXPECT_LT(largest, size_t(1) << 20);
        }
    }

    // Below the hostile length, a compressed stream reads what it holds.
    {
        CBZ2IOStream writer;
        writer.Open((dir / "packed.bz2").c_str(), true);
        // A run of one letter packs into far fewer bytes than 100000. The size of the compressed
        // file therefore cannot be used as a limit on the length.
        std::string fine(100000, 'q');
        SerializeString(fine, writer, true);
        ASSERT_TRUE(writer.Close());
    }
    CBZ2IOStream reader;
    reader.Open((dir / "packed.bz2").c_str(), false);
    std::string text;
    EXPECT_TRUE(SerializeString(text, reader, false));
    EXPECT_EQ(text, std::string(100000, 'q'));
}

// Arrays read whole from every stream: at once where the stream vouches for their size, in growing
// pieces where it cannot (a compressed file). A count past what the stream holds fails at its end,
// without an allocation near the count.
TEST(Serialize, ReadGrowingArrayReadsWholeOrFailsSmall)
{
    test::TempDir dir;
    std::string held(300000, '\0');
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 makes bytes 256 apart differ, so a
    // piece copied to the wrong place shows up in the comparison.
    for (size_t i = 0; i < held.size(); ++i)
        held[i] = char(i * 7 + i / 251);
    dir.WriteFile("held.bin", held);
    {
        CBZ2IOStream writer;
        writer.Open((dir / "held.bz2").c_str(), true);
        ASSERT_TRUE(writer.Write(held.data(), 1, uint32_t(held.size())));
        ASSERT_TRUE(writer.Close());
    }
    struct Case
    {
        const char* file;
        uint32_t size;
        // Counts elements, not bytes: 75000 of size 4 are the whole 300000-byte file. With
        // 0xFFFFFFFF elements of size 4 the total is nearly 16 GiB, which no longer fits in 32
        // bits.
        uint64_t count;
        bool ok;
    };
    const Case cases[] = {
        {"held.bin", 1, 300000, true},  {"held.bz2", 1, 300000, true},  {"held.bz2", 4, 75000, true},
        {"held.bin", 1, 300001, false}, {"held.bz2", 1, 300001, false}, {"held.bz2", 4, 0xFFFFFFFF, false},
        {"held.bin", 1, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.file << ": " << c.count << " x " << c.size);
        const bool bCompressed = std::string(c.file).ends_with(".bz2");
        std::unique_ptr<CFileIOStream> reader(bCompressed ? new CBZ2IOStream : new CFileIOStream);
        reader->Open((dir / c.file).c_str(), false);
        std::unique_ptr<uint8_t[]> buffer;
        uint64_t got = 0;
        const bool bWatched = test::WatchAllocations();
        // The 2 asks for that many zero bytes behind the data, which are checked below. They are
        // not included in got.
        const bool ok = ReadGrowingArray(buffer, c.size, c.count, 2, *reader, &got);
        const size_t largest = test::StopWatchingAllocations();
        EXPECT_EQ(ok, c.ok);
        // Holds for failed reads and for a count of zero as well, so the buffer can be looked at
        // in each case.
        ASSERT_NE(buffer, nullptr);
        if (c.ok)
        {
            ASSERT_EQ(got, c.count * c.size);
            EXPECT_EQ(std::memcmp(buffer.get(), held.data(), got), 0);
            EXPECT_EQ(buffer[got], 0);
            EXPECT_EQ(buffer[got + 1], 0);
        }
        else if (bWatched)
        {
            // Nothing near the count: at most a piece past the file's bytes.
            EXPECT_LT(largest, size_t(1) << 20);
        }
        if (!c.ok && !bCompressed)
        {
            // Asked for 300001 bytes, the plain file still delivers its 300000 and reports them,
            // although the call fails.
            EXPECT_EQ(got, held.size());
        }
    }

    // Numbers are reversed when the stream swaps, as the other helpers reverse them.
    Reader swapped(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, true);
    std::unique_ptr<uint8_t[]> numbers;
    // Each group of four is reversed within itself, and the two numbers stay in order. The last
    // argument is left out here, so asking for the byte count is optional.
    ASSERT_TRUE(ReadGrowingArray(numbers, 4, 2, 0, swapped.m_stream));
    EXPECT_EQ(Bytes(numbers.get(), numbers.get() + 8), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
}

// A stream that cannot tell its size, as a compressed file cannot, delivering bytes it does not
// hold: arrays far past one allocation's bound without the time to compress them. Only the first byte
// of each 4 KiB of the stream is written (the page's number); the rest is left as the reader had it.
class UnsizedPageStream : public CIOStream
{
public:
    static constexpr uint64_t PAGE = 4096;
    // Sets the base class's open flag by hand, as there is no file behind this stream.
    explicit UnsizedPageStream(uint64_t size) : m_left(size) { m_open = true; }
    bool Close() override { return true; }
    bool KnowsSize() override { return false; }
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override
    {
        // Widening before the multiplication keeps a large request from wrapping around 32 bits.
        // The result is then cut to what is left.
        const uint64_t bytes = std::min<uint64_t>(uint64_t(elementSize) * count, m_left);
        uint8_t* out = static_cast<uint8_t*>(buffer);
        // Finds the first page start in this read. With 5000 bytes sent, 904 of them lie in the
        // current page, so the next page starts 3192 bytes into the buffer. The outer remainder
        // turns a full PAGE into 0 when the read begins on a page start.
        for (uint64_t at = (PAGE - m_sent % PAGE) % PAGE; at < bytes; at += PAGE)
            out[at] = PageByte(m_sent + at);
        m_sent += bytes;
        m_left -= bytes;
        // Counts whole elements, so elementSize must not be zero. With 6 bytes left and elements
        // of 4, all 6 are used up and 1 is returned.
        return uint32_t(bytes / elementSize);
    }
    // Wraps after 256 pages, so offsets a multiple of 1 MiB apart share a value.
    static uint8_t PageByte(uint64_t offset) { return uint8_t(offset / PAGE); }

private:
    // Together with m_sent this stays equal to the size given at construction.
    uint64_t m_left;
    uint64_t m_sent = 0;
};

// Growing from a stream that cannot tell its size copies each byte about once: the bytes allocated
// while reading an array four times the one-allocation bound stay within three times the array (they
// were more before). A count past what the stream holds stops at its end holding at most about
// twice what arrived.
TEST(Serialize, ReadGrowingArrayAllocatesWithinThreeTimesTheArray)
{
    constexpr uint64_t MiB = 1ull << 20;
    struct Case
    {
        uint64_t held;
        uint64_t count;
    };
    // The first case reads everything the stream has. The second holds a little more than the
    // limit but is asked for 4 GiB, one more than a 32-bit count can express, so growth has begun
    // when the stream ends.
    const Case cases[] = {{4 * STREAM_UNSIZED_LIMIT, 4 * STREAM_UNSIZED_LIMIT},
                          {STREAM_UNSIZED_LIMIT + 6 * MiB, 4ull << 30}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.count / MiB << " MiB asked of " << c.held / MiB << " MiB held");
        UnsizedPageStream stream(c.held);
        std::unique_ptr<uint8_t[]> buffer;
        uint64_t got = 0;
        const bool bWatched = test::WatchAllocations();
        const bool ok = ReadGrowingArray(buffer, 1, c.count, 2, stream, &got);
        const size_t largest = test::StopWatchingAllocations();
        const bool bWhole = c.held == c.count;
        EXPECT_EQ(ok, bWhole);
        ASSERT_NE(buffer, nullptr);
        // Must hold before the samples below are taken, since they index the buffer up to the last
        // page.
        ASSERT_EQ(got, c.held);
        // Samples the first page, page 37 and the last one. The last offset is a page start only
        // while held is a multiple of PAGE, and bytes elsewhere are not set by the stream.
        for (uint64_t at : {uint64_t(0), 37 * UnsizedPageStream::PAGE, c.held - UnsizedPageStream::PAGE})
            EXPECT_EQ(buffer[at], UnsizedPageStream::PageByte(at)) << at;
        if (bWatched)
        {
            if (bWhole)
                EXPECT_LE(test::AllocatedBytesWhileWatched(), 3 * c.held);
            // The 2 added here is the zero padding requested in the call.
            EXPECT_LE(largest, 2 * c.held + 2);
        }
    }
}

TEST(Serialize, SequenceStopsAtTheFirstFailure)
{
    // Holds one whole number and half of the second. The first is stored, and the third keeps its
    // 9 because the sequence is given up before reaching it.
    Reader reader(Bytes{1, 0, 0, 0, 2, 0});
    uint32_t values[3] = {9, 9, 9};
    EXPECT_FALSE(SerializeUInt32Sequence(values, 3, reader.m_stream, false));
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[2], 9u);
    // The same stream has just failed, yet a count of zero still succeeds.
    EXPECT_TRUE(SerializeUInt32Sequence(values, 0, reader.m_stream, false));
}

TEST(Serialize, VarUInt32GroupsAndTheirLimit)
{
    // Each byte carries seven bits, lowest group first, and its high bit says that another
    // follows. 127 is the largest value for one byte. 0xFFFFFFFF fills four bytes with 28 bits and
    // leaves 4 bits for the fifth, 0x0F.
    const std::pair<uint32_t, Bytes> cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto& [value, wire] : cases)
    {
        CMemoryIOStream writer;
        uint32_t copy = value;
        ASSERT_TRUE(SerializeVarUInt32(copy, writer, true));
        EXPECT_EQ(Held(writer), wire) << value;
        Reader reader(wire);
        // Equal to none of the expected values, so a read that stores nothing is noticed.
        uint32_t read = 1;
        EXPECT_TRUE(SerializeVarUInt32(read, reader.m_stream, false));
        EXPECT_EQ(read, value);
    }
    // Five groups that all ask for more are refused.
    Reader endless(Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x01});
    uint32_t value = 7;
    EXPECT_FALSE(SerializeVarUInt32(value, endless.m_stream, false));
    EXPECT_EQ(value, 7u);
}
