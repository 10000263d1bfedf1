// A file stream that read its whole file into memory answers every read, seek and position question
// as the same stream reading the file; and whole arrays of numbers cross a stream as one transfer with
// the bytes of one value at a time, swapped or not.
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{

std::string WriteFile(const test::TempDir& dir, const char* name, size_t size)
{
    const std::string path = dir / name;
    FILE* file = std::fopen(path.c_str(), "wb");
    for (size_t i = 0; i < size; ++i)
        std::fputc(int((i * 37 + 11) & 0xFF), file);
    std::fclose(file);
    return path;
}

// One step applied to both streams: a read of count elements of a size, or a seek.
struct Step
{
    char kind; // 'r' read, 's' seek
    int32_t a;
    int32_t b;
};

void ExpectSameAnswers(const std::string& path, int32_t headerSize, const std::vector<Step>& steps)
{
    CFileIOStream plain;
    CFileIOStream held;
    std::vector<uint8_t> header(size_t(std::max(headerSize, 0)), 0);
    if (headerSize > 0)
    {
        plain.SetHeaderBlock(header.data(), headerSize);
        held.SetHeaderBlock(header.data(), headerSize);
    }
    plain.Open(path.c_str(), false);
    held.Open(path.c_str(), false);
    ASSERT_TRUE(plain.IsOpen());
    ASSERT_TRUE(held.ReadIntoMemory());
    EXPECT_FALSE(held.ReadIntoMemory()); // once
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " " << step.kind << " " << step.a << " " << step.b);
        if (step.kind == 'r')
        {
            std::vector<uint8_t> fromFile(size_t(step.a) * size_t(step.b) + 1, 0xCD);
            std::vector<uint8_t> fromMemory(fromFile.size(), 0xCD);
            EXPECT_EQ(plain.Read(fromFile.data(), uint32_t(step.a), uint32_t(step.b)),
                      held.Read(fromMemory.data(), uint32_t(step.a), uint32_t(step.b)));
            EXPECT_EQ(fromFile, fromMemory);
        }
        else
        {
            EXPECT_EQ(plain.Seek(step.a, step.b), held.Seek(step.a, step.b));
        }
        EXPECT_EQ(plain.Tell(), held.Tell());
        EXPECT_EQ(plain.GetBytesLeft(), held.GetBytesLeft());
        EXPECT_EQ(plain.GetSize(), held.GetSize());
    }
    if (headerSize > 0)
    {
        EXPECT_EQ(0, std::memcmp(plain.GetHeaderBlock(), held.GetHeaderBlock(), size_t(headerSize)));
    }
    EXPECT_TRUE(held.Close());
    EXPECT_FALSE(held.ReadIntoMemory());
}

TEST(FileStreamInMemory, AnswersAsTheFileDoes)
{
    test::TempDir dir;
    const std::string path = WriteFile(dir, "data.bin", 1000);
    const std::vector<Step> steps = {
        {'r', 4, 1},   {'r', 2, 3},   {'r', 1, 17}, {'s', 10, STREAM_SEEK_CURRENT},
        {'r', 4, 25},  {'s', 3, STREAM_SEEK_START}, {'r', 8, 2}, {'s', -6, STREAM_SEEK_END},
        {'r', 4, 2},   // two bytes short: the partial element arrives, no whole element counted
        {'r', 1, 5},   {'s', -2000, STREAM_SEEK_CURRENT}, {'s', 2000, STREAM_SEEK_START},
        {'r', 4, 1},   {'s', 0, STREAM_SEEK_START}, {'r', 1000, 1}, {'r', 1, 1},
        {'s', 0, 7},   {'s', 500, STREAM_SEEK_START}, {'r', 0, 4}, {'r', 4, 0},
    };
    ExpectSameAnswers(path, 0, steps);
    // With a header block before the data: positions and seeks from the start leave it out.
    ExpectSameAnswers(path, 12, steps);
    // A file shorter than its header.
    const std::string tiny = WriteFile(dir, "tiny.bin", 5);
    ExpectSameAnswers(tiny, 12, {{'r', 1, 3}, {'s', 0, STREAM_SEEK_START}, {'r', 4, 1}});
    // An empty file.
    const std::string empty = WriteFile(dir, "empty.bin", 0);
    ExpectSameAnswers(empty, 0, {{'r', 4, 1}, {'s', 3, STREAM_SEEK_START}, {'r', 1, 1}});
}

TEST(FileStreamInMemory, AFileLargerThanItsHeldBlockAnswersAsTheFileDoes)
{
    test::TempDir dir;
    // Several held blocks long: small reads, arrays that start in the block and go on past it,
    // seeks back into bytes read before and past the end.
    const std::string path = WriteFile(dir, "large.bin", 300000);
    const std::vector<Step> steps = {
        {'r', 4, 3},      {'r', 2, 40000},  {'r', 4, 1},       {'r', 1, 70000},  {'r', 8, 9000},
        {'s', 100, STREAM_SEEK_START},      {'r', 4, 2},       {'r', 12, 5000},  {'s', 5, STREAM_SEEK_CURRENT},
        {'r', 1, 3},      {'s', 65530, STREAM_SEEK_START},     {'r', 4, 4},      {'r', 4, 20000},
        {'s', -70000, STREAM_SEEK_END},     {'r', 4, 20000},   {'r', 1, 1},      {'r', 2, 5001},
        {'s', -3, STREAM_SEEK_END},         {'r', 2, 2},       {'r', 1, 1},      {'s', 0, STREAM_SEEK_START},
        {'r', 100000, 3}, {'r', 1, 300000}, {'s', 400000, STREAM_SEEK_START},    {'r', 4, 1},
    };
    ExpectSameAnswers(path, 0, steps);
    ExpectSameAnswers(path, 12, steps);
}

// Gives a test the stream's file handle, to make the next read fail underneath it.
class HeldFileProbe : public CFileIOStream
{
public:
    FILE* File() const { return m_file; }
};

TEST(FileStreamInMemory, AReadErrorIsLoggedAndTheShortCountReturned)
{
    test::TempDir dir;
    const std::string path = WriteFile(dir, "data.bin", 200000);
    struct Case
    {
        const char* what;
        uint32_t size; // one read of this many bytes, past the held block or into it
    } cases[] = {{"small read", 16}, {"large read", 150000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HeldFileProbe stream;
        stream.Open(path.c_str(), false);
        ASSERT_TRUE(stream.ReadIntoMemory());
        const int writeOnly = ::open((dir / "other.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(writeOnly, 0);
        ASSERT_GE(::dup2(writeOnly, ::fileno(stream.File())), 0);
        ::close(writeOnly);
        test::LogCapture log;
        std::vector<uint8_t> buffer(c.size);
        EXPECT_EQ(stream.Read(buffer.data(), 1, c.size), 0u);
        EXPECT_TRUE(log.Contains("CFileIOStream::ReadFromStream encountered error 1 !\n")) << log.Text();
        EXPECT_TRUE(log.Contains("ThrowBadFileException: " + path + "\n"));
        EXPECT_EQ(stream.Tell(), 0u);
    }
}

TEST(FileStreamInMemory, OnlyAFileOpenForReadingIsHeld)
{
    test::TempDir dir;
    CFileIOStream closed;
    EXPECT_FALSE(closed.ReadIntoMemory());
    CFileIOStream writer;
    writer.Open((dir / "out.bin").c_str(), true);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_FALSE(writer.ReadIntoMemory());
    EXPECT_TRUE(writer.Write("abcd", 1, 4));
    EXPECT_TRUE(writer.Close());
}

TEST(SerializeNumberArray, MovesTheBytesOfOneValueAtATime)
{
    struct Case
    {
        uint32_t size;
        bool swap;
    };
    const Case cases[] = {{2, false}, {2, true}, {4, false}, {4, true}, {8, false}, {8, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " swap " << c.swap);
        // More values than one piece of the swapped writer holds.
        const uint32_t count = 5000;
        std::vector<uint8_t> values(size_t(count) * c.size);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = uint8_t(i * 13 + 1);
        const std::vector<uint8_t> kept = values;

        CMemoryIOStream oneByOne;
        oneByOne.SetByteSwap(c.swap);
        for (uint32_t i = 0; i < count; ++i)
        {
            uint8_t* value = values.data() + size_t(i) * c.size;
            if (c.size == 2)
                ASSERT_TRUE(SerializeUInt16(*reinterpret_cast<uint16_t*>(value), oneByOne, true));
            else if (c.size == 4)
                ASSERT_TRUE(SerializeUInt32(*reinterpret_cast<uint32_t*>(value), oneByOne, true));
            else
                ASSERT_TRUE(SerializeDouble(*reinterpret_cast<double*>(value), oneByOne, true));
        }
        CMemoryIOStream together;
        together.SetByteSwap(c.swap);
        ASSERT_TRUE(SerializeNumberArray(values.data(), c.size, count, together, true));
        EXPECT_EQ(values, kept); // the caller's values are not swapped in place
        ASSERT_EQ(oneByOne.GetSize(), together.GetSize());
        EXPECT_EQ(0, std::memcmp(oneByOne.GetBuffer(), together.GetBuffer(), together.GetSize()));

        CMemoryIOStream reader;
        reader.SetBuffer(together.GetBuffer(), int32_t(together.GetSize()), true);
        reader.SetByteSwap(c.swap);
        std::vector<uint8_t> read(values.size(), 0);
        ASSERT_TRUE(SerializeNumberArray(read.data(), c.size, count, reader, false));
        EXPECT_EQ(read, kept);
        // Nothing left: a further value fails.
        EXPECT_FALSE(SerializeNumberArray(read.data(), c.size, 1, reader, false));
        EXPECT_TRUE(SerializeNumberArray(read.data(), c.size, 0, reader, false));
    }
}

TEST(SerializeColor, IsBlueGreenRedAlphaAndKeepsWhatArrivedOfAShortRead)
{
    CMemoryIOStream writer;
    uint32_t colour = 0x11223344;
    ASSERT_TRUE(SerializeColor(colour, writer, true));
    ASSERT_EQ(writer.GetSize(), 4u);
    const uint8_t expected[4] = {0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, std::memcmp(writer.GetBuffer(), expected, 4));

    // Two bytes only: blue and green replaced, red and alpha kept.
    CMemoryIOStream reader;
    reader.SetBuffer(expected, 2, true);
    uint32_t partial = 0xAABBCCDD;
    EXPECT_FALSE(SerializeColor(partial, reader, false));
    EXPECT_EQ(partial, 0xAABB3344u);
}

} // namespace
