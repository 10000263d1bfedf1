/*
 * Tests the memory, file and bzip2 streams, and the seek of their base class, through the calls
 * they share: open, read, write, seek, tell and close. Helpers make repeatable data, either
 * compressible text or noise, and read a stream to its end. Two local stream classes reach what
 * the public calls hide: one records the pieces in which the base seek reads, the other hands out
 * the file handle so that a read can be made to fail. The file and bzip2 tests work in a temporary
 * folder, mostly writing with one stream and then reading back with another or comparing the bytes
 * on disk. The full-disk tests lower the file size limit of the process for the length of a scope.
 */
#include "core/Hash.h"
#include "core/IOStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace
{

// Text-like bytes that bzip2 can shrink but not to nothing.
std::string MakeData(size_t size, uint32_t seed = 1)
{
    static const char* const words[] = {"case ", "banker ", "offer ", "deal ", "no deal ", "million ", "\n"};
    std::string data;
    while (data.size() < size)
    {
        // A linear congruential step, so the same seed gives the same text. The low bits of such a
        // generator repeat quickly, so the word is picked from bit 16 upwards.
        seed = seed * 1103515245u + 12345u;
        data += words[(seed >> 16) % 7];
        data += char('0' + (seed >> 8) % 10);
    }
    // Each pass adds a whole word and a digit and may overshoot, so the text is cut back to the
    // exact size.
    data.resize(size);
    return data;
}

// Takes only the top byte of each generator step. The result has so little pattern that bzip2 can
// hardly shrink it, which the full-disk test for compressed streams depends on.
std::string MakeNoise(size_t size, uint32_t seed = 7)
{
    std::string data(size, '\0');
    for (char& c : data)
    {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return data;
}

// Takes a short read as the end. That suits streams that hand over what is left; a compressed
// stream gives nothing for a read passing its end, so its tests use ReadCompressed.
std::string ReadAll(CIOStream& stream, uint32_t piece = 1000)
{
    std::string out;
    std::vector<char> buffer(piece);
    while (uint32_t got = stream.Read(buffer.data(), 1, piece))
    {
        out.append(buffer.data(), got);
        if (got < piece)
            break;
    }
    return out;
}

size_t CountOf(const std::string& text, const std::string& fragment)
{
    size_t count = 0;
    // Going on from at + 1 also counts overlapping finds: "aa" is found twice in "aaa".
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

std::string Hex(const uint8_t* digest)
{
    // Each pass writes two digits and a terminator, which the next pass overwrites. The last
    // terminator lands in hex[32], hence 33 characters.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string Md5Hex(const std::string& data)
{
    CIOMD5Sum sum;
    sum.Begin();
    sum.Update(data.data(), int64_t(data.size()));
    sum.End();
    return Hex(sum.GetDigest());
}

// Writes to regular files fail beyond the limit while it lives (SIGXFSZ ignored, so write reports EFBIG).
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // The signal is ignored before the limit drops, because its default action ends the
        // process at the first write beyond the limit. Both settings belong to the whole process,
        // so other files written during the scope are limited too.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_previousAction);
        // Only the soft limit changes. The hard limit keeps its value, so the destructor can raise
        // the soft one again without special rights.
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        // The limit goes back first, so the old signal action does not return while the low limit
        // still holds.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        sigaction(SIGXFSZ, &m_previousAction, nullptr);
    }

private:
    rlimit m_previous{};
    struct sigaction m_previousAction{};
};

// Serves a fixed number of counted bytes and records the size of every read, to watch the base Seek.
class CountingStream : public CIOStream
{
public:
    explicit CountingStream(uint32_t available) : m_available(available) {}
    void Open(const char* name, bool bWrite) override
    {
        // Seek refuses a closed stream, so the flag is set here once the base Open has run.
        CIOStream::Open(name, bWrite);
        m_open = true;
    }
    bool Close() override
    {
        m_open = false;
        return true;
    }
    uint32_t GetSize() override { return m_available; }
    uint32_t Read(void* buffer, uint32_t elementSize, uint32_t count) override
    {
        // Noted before the count is cut, so the list shows what was asked for and not what was
        // delivered.
        m_pieces.push_back(elementSize * count);
        uint32_t left = m_available - m_position;
        // Only whole elements are served: with 10 bytes left and elements of 4, the count becomes
        // 2. The element size must not be 0.
        count = std::min(count, left / elementSize);
        std::memset(buffer, 0, elementSize * count);
        // Nothing in this class moves m_position; that is left to the base Read, which gets the
        // count already cut.
        return CIOStream::Read(buffer, elementSize, count);
    }
    std::vector<uint32_t> m_pieces;

private:
    uint32_t m_available;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Memory stream

TEST(MemoryIOStream, NewStreamIsOpenForWriting)
{
    CMemoryIOStream stream;
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_TRUE(stream.IsWriteMode());
    EXPECT_FALSE(stream.IsByteSwapped());
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1, 1), 0u);
}

TEST(MemoryIOStream, SeekClampsToTheBytesHeld)
{
    struct Case
    {
        int32_t offset;
        int32_t origin;
        uint32_t expected;
    };
    // The origins are plain numbers: 0 is the cursor, 1 the start and 2 the end. This differs from
    // the C library, where SEEK_SET is 0, so the two sets must not be mixed.
    const Case cases[] = {
        {5, 0, 6},   // past the end from cursor 3: clamped
        {-2, 2, 4},  // back from the end
        {-10, 0, 0}, // before the start: clamped to 0
        {1, 1, 1},   // from the start
        {100, 1, 6},
        {2, 9, 3}, // unknown origin leaves the cursor
    };
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    for (const Case& c : cases)
    {
        CMemoryIOStream stream;
        stream.SetBuffer(bytes, 6, false);
        ASSERT_TRUE(stream.Seek(3, STREAM_SEEK_START));
        // A memory stream reports success even when it clamps the target or does not know the
        // origin. The file stream returns false in such cases.
        EXPECT_TRUE(stream.Seek(c.offset, c.origin));
        EXPECT_EQ(stream.Tell(), c.expected) << c.offset << " origin " << c.origin;
    }
}

TEST(MemoryIOStream, ReadCutsToWholeElements)
{
    std::vector<uint8_t> bytes(12);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), 12, false);
    ASSERT_TRUE(stream.Seek(2, STREAM_SEEK_START));

    uint32_t words[3] = {};
    EXPECT_EQ(stream.Read(words, 4, 3), 2u); // 10 bytes left
    // Two words take 8 bytes and bring the cursor from 2 to 10. The last two bytes stay unread, so
    // the 2-byte element further down can still be had.
    EXPECT_EQ(stream.Tell(), 10u);
    // The bytes 2, 3, 4, 5 read as one little-endian word.
    EXPECT_EQ(words[0], 0x05040302u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(stream.Read(words, 4, 1), 0u);
    EXPECT_EQ(stream.Tell(), 10u);
    uint16_t half = 0;
    EXPECT_EQ(stream.Read(&half, 2, 1), 1u);
    EXPECT_EQ(stream.Read(&half, 2, 1), 0u);
}

TEST(MemoryIOStream, WriteOverwritesThenAppends)
{
    CMemoryIOStream stream;
    ASSERT_TRUE(stream.Write("abcdef", 1, 6));
    ASSERT_TRUE(stream.Seek(2, STREAM_SEEK_START));
    // Five bytes from position 2 replace the last four of the six and add one, so the size becomes
    // 7.
    ASSERT_TRUE(stream.Write("XYZWV", 1, 5));
    EXPECT_EQ(stream.Tell(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize()), "abXYZWV");
}

TEST(MemoryIOStream, SetBufferReadsInPlaceOrFromACopy)
{
    char caller[4] = {'a', 'b', 'c', 'd'};
    CMemoryIOStream inPlace;
    inPlace.SetBuffer(caller, 4, false);
    CMemoryIOStream copied;
    copied.SetBuffer(caller, 4, true);
    // The change shows through where the buffer is read in place and not in the copy. Memory
    // passed with false must stay alive for as long as the stream reads it.
    caller[0] = 'z';
    EXPECT_FALSE(inPlace.IsWriteMode());
    EXPECT_FALSE(inPlace.Write("x", 1, 1));
    EXPECT_EQ(ReadAll(inPlace), "zbcd");
    EXPECT_EQ(ReadAll(copied), "abcd");

    CMemoryIOStream nothing;
    // A negative size and a null pointer each give an empty stream, whatever the other argument
    // says.
    nothing.SetBuffer(caller, -1, true);
    EXPECT_EQ(nothing.GetSize(), 0u);
    nothing.SetBuffer(nullptr, 4, false);
    EXPECT_EQ(nothing.GetSize(), 0u);
    EXPECT_EQ(ReadAll(nothing), "");
}

TEST(MemoryIOStream, CloseKeepsBytesAndOpenDropsThem)
{
    CMemoryIOStream stream;
    ASSERT_TRUE(stream.Write("abc", 1, 3));
    EXPECT_TRUE(stream.Close());
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.GetSize(), 3u);
    // SetBuffer leaves the open flag alone; reading a closed memory stream still works.
    CMemoryIOStream reader;
    reader.Close();
    // The bytes outlast Close, so another stream can take them. They are copied here, which keeps
    // the reader independent of the later Open that drops them.
    reader.SetBuffer(stream.GetBuffer(), int32_t(stream.GetSize()), true);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(ReadAll(reader), "abc");

    // Opening empties the stream even for reading, so a buffer has to be set after Open and not
    // before.
    stream.Open("again", false);
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(stream.GetSize(), 0u);
    EXPECT_EQ(stream.GetName(), "again");
}

TEST(MemoryIOStream, CopySharesTheExternalBufferAndCopiesTheVector)
{
    CMemoryIOStream owned;
    owned.Write("abc", 1, 3);
    owned.SetByteSwap(true);
    CMemoryIOStream ownedCopy(owned);
    EXPECT_TRUE(ownedCopy.IsByteSwapped());
    EXPECT_NE(ownedCopy.GetBuffer(), owned.GetBuffer());
    EXPECT_EQ(std::memcmp(ownedCopy.GetBuffer(), "abc", 3), 0);

    const char caller[] = "xyz";
    CMemoryIOStream external;
    external.SetBuffer(caller, 3, false);
    external.Seek(1, STREAM_SEEK_START);
    CMemoryIOStream externalCopy(external);
    // Both objects read the caller's memory, but each has its own cursor. The copy starts at
    // position 1 like its source, and reading it to the end does not move the other.
    EXPECT_EQ(externalCopy.GetBuffer(), reinterpret_cast<const uint8_t*>(caller));
    EXPECT_EQ(ReadAll(externalCopy), "yz");
    EXPECT_EQ(ReadAll(external), "yz");
}

TEST(MemoryIOStream, HeaderBlockPrecedesTheData)
{
    CMemoryIOStream writer;
    writer.SetHeaderBlock("HD", 2);
    ASSERT_TRUE(writer.Write("data", 1, 4));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer.GetBuffer()), writer.GetSize()), "HDdata");
    writer.SetHeaderBlock("hd", 2);
    // The new block has the same length as the old one, so it is replaced in place and the data
    // behind it does not move.
    EXPECT_TRUE(writer.RewriteHeader());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer.GetBuffer()), writer.GetSize()), "hddata");

    const char bytes[] = "HDdata";
    CMemoryIOStream reader;
    // For a reader the block given here matters only for its length. Its content is replaced by
    // the first bytes of the buffer once reading starts.
    reader.SetHeaderBlock("??", 2);
    reader.SetBuffer(bytes, 6, false);
    EXPECT_EQ(ReadAll(reader), "data");
    EXPECT_EQ(std::memcmp(reader.GetHeaderBlock(), "HD", 2), 0);
    EXPECT_TRUE(reader.Seek(1, STREAM_SEEK_START)); // measured after the header
    EXPECT_EQ(ReadAll(reader), "ata");

    CMemoryIOStream tooShort;
    tooShort.SetHeaderBlock("HDR", 3);
    // Two bytes cannot fill a header of three.
    tooShort.SetBuffer(bytes, 2, false);
    EXPECT_FALSE(tooShort.ReadHeader());
}

// ---------------------------------------------------------------------------------------------
// Base seek

TEST(IOStreamBaseSeek, ReadsForwardInPiecesOfAtMost1024)
{
    CountingStream stream(5000);
    stream.Open("counting", false);
    ASSERT_TRUE(stream.Seek(2500, STREAM_SEEK_CURRENT));
    // The base seek has no way to jump: it moves forward by reading and dropping bytes, here 1024
    // + 1024 + 452 = 2500.
    EXPECT_EQ(stream.m_pieces, (std::vector<uint32_t>{1024, 1024, 452}));
    EXPECT_EQ(stream.Tell(), 2500u);
    stream.m_pieces.clear();
    EXPECT_TRUE(stream.Seek(2500, STREAM_SEEK_START)); // already there
    EXPECT_TRUE(stream.m_pieces.empty());
    // The target is 5000 - 100 = 4900. It lies ahead of the cursor, so reading on can reach it.
    EXPECT_TRUE(stream.Seek(-100, STREAM_SEEK_END));
    EXPECT_EQ(stream.Tell(), 4900u);
}

TEST(IOStreamBaseSeek, RefusesBackwardUnknownAndWriteSeeks)
{
    CountingStream stream(100);
    stream.Open("counting", false);
    ASSERT_TRUE(stream.Seek(50, STREAM_SEEK_START));
    // The targets 49, 10 and 100 - 60 = 40 lie behind the cursor, and 3 and -1 are no known
    // origins. None of these refusals may move the cursor.
    EXPECT_FALSE(stream.Seek(-1, STREAM_SEEK_CURRENT));
    EXPECT_FALSE(stream.Seek(10, STREAM_SEEK_START));
    EXPECT_FALSE(stream.Seek(-60, STREAM_SEEK_END));
    EXPECT_FALSE(stream.Seek(1, 3));
    EXPECT_FALSE(stream.Seek(1, -1));
    EXPECT_EQ(stream.Tell(), 50u);
    // The target 50 + 60 = 110 lies beyond the 100 bytes. The memory stream would clamp here,
    // while the base seek reports failure.
    EXPECT_FALSE(stream.Seek(60, STREAM_SEEK_CURRENT)); // runs out: the last piece comes back short
    CountingStream writer(100);
    writer.Open("w", true);
    EXPECT_FALSE(writer.Seek(1, STREAM_SEEK_CURRENT));
    stream.Close();
    // A closed stream refuses even a seek that would not move.
    EXPECT_FALSE(stream.Seek(0, STREAM_SEEK_CURRENT));
}

// ---------------------------------------------------------------------------------------------
// File stream

class FileIOStreamTest : public ::testing::Test
{
protected:
    test::TempDir m_dir;
};

TEST_F(FileIOStreamTest, WritesAndReadsBackWithTheEngineSeekOrigins)
{
    const std::string path = m_dir / "plain.bin";
    {
        CFileIOStream writer;
        writer.Open(path.c_str(), true);
        ASSERT_TRUE(writer.IsOpen());
        EXPECT_TRUE(writer.Write("0123456789", 1, 10));
        EXPECT_EQ(writer.Tell(), 10u);
        EXPECT_TRUE(writer.Close());
    }
    CFileIOStream reader;
    reader.Open(path.c_str(), false);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(reader.GetSize(), 10u);
    char buffer[4] = {};
    EXPECT_TRUE(reader.Seek(2, STREAM_SEEK_START));
    EXPECT_EQ(reader.Read(buffer, 1, 2), 2u);
    EXPECT_EQ(std::string(buffer, 2), "23");
    // The read before left the cursor at 4, so one further is 5. From the end, 10 - 3 gives 7.
    EXPECT_TRUE(reader.Seek(1, STREAM_SEEK_CURRENT));
    EXPECT_EQ(reader.Tell(), 5u);
    EXPECT_TRUE(reader.Seek(-3, STREAM_SEEK_END));
    EXPECT_EQ(reader.Tell(), 7u);
    EXPECT_EQ(reader.Read(buffer, 2, 2), 1u); // 3 bytes left: one whole 2-byte element
    EXPECT_FALSE(reader.Seek(0, 5));
    EXPECT_FALSE(reader.Seek(-1, STREAM_SEEK_START));
}

TEST_F(FileIOStreamTest, MissingFileLogsAndStaysClosed)
{
    const std::string path = m_dir / "missing/none.bin";
    // Starts before Open, because the line looked for below is logged while the open fails.
    test::LogCapture log;
    CFileIOStream stream;
    stream.Open(path.c_str(), false);
    // Open returns no result, so a caller learns of the failure by asking IsOpen. Calls made on
    // the stream afterwards still get a plain answer: 0 or false.
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_TRUE(log.Contains("ThrowBadFileException: " + path + "\n"));
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1, 1), 0u);
    EXPECT_FALSE(stream.Write(&byte, 1, 1));
    EXPECT_EQ(stream.GetSize(), 0u);
    EXPECT_EQ(stream.Tell(), 0u);
    EXPECT_FALSE(stream.Seek(0, STREAM_SEEK_START));
    // Opening for writing can create a file but not the folder it belongs in.
    stream.Open(path.c_str(), true); // its folder is missing too
    EXPECT_FALSE(stream.IsOpen());
}

TEST_F(FileIOStreamTest, WrongModeCallsDoNothing)
{
    const std::string path = m_dir.WriteFile("data.bin", "abc");
    CFileIOStream reader;
    reader.Open(path.c_str(), false);
    EXPECT_FALSE(reader.Write("x", 1, 1));
    EXPECT_EQ(m_dir.ReadFile("data.bin"), "abc");

    CFileIOStream writer;
    writer.Open((m_dir / "out.bin").c_str(), true);
    char byte = 0;
    test::LogCapture log;
    EXPECT_EQ(writer.Read(&byte, 1, 1), 0u);
    // A read in the wrong mode stays silent, unlike a read that fails in the file itself, which is
    // logged.
    EXPECT_EQ(log.Text(), "");
}

// Gives a test the stream's file handle, to make the next read fail underneath it.
class FileIOStreamProbe : public CFileIOStream
{
public:
    // The handle still belongs to the stream, so a test must not close it.
    FILE* File() const { return m_file; }
};

TEST_F(FileIOStreamTest, ReadErrorIsLoggedAndTheShortCountReturned)
{
    const std::string path = m_dir.WriteFile("data.bin", "abcdef");
    FileIOStreamProbe stream;
    stream.Open(path.c_str(), false);
    ASSERT_TRUE(stream.IsOpen());
    const int writeOnly = ::open((m_dir / "other.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(writeOnly, 0);
    // Puts a write-only descriptor under the stream's handle. The stream still believes it is open
    // for reading, but the next read fails in the system.
    ASSERT_GE(::dup2(writeOnly, ::fileno(stream.File())), 0);
    ::close(writeOnly);
    test::LogCapture log;
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 1, 4), 0u);
    EXPECT_TRUE(log.Contains("CFileIOStream::ReadFromStream encountered error 1 !\n")) << log.Text();
    EXPECT_TRUE(log.Contains("ThrowBadFileException: " + path + "\n"));
    EXPECT_EQ(stream.Tell(), 0u);
}

TEST_F(FileIOStreamTest, NamesResolveWithoutRegardToCase)
{
    m_dir.WriteFile("Data/Level.BIN", "xyz");
    CFileIOStream reader;
    // Both the letter case and the backslash differ from the name on disk, and the file must still
    // be found.
    reader.Open((m_dir / "data\\level.bin").c_str(), false);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(ReadAll(reader), "xyz");
}

TEST_F(FileIOStreamTest, HeaderBlockStandsBeforeTheData)
{
    const std::string path = m_dir / "header.bin";
    {
        CFileIOStream writer;
        writer.SetHeaderBlock("HDR", 3);
        writer.Open(path.c_str(), true);
        ASSERT_TRUE(writer.Write("data", 1, 4));
        // The position counts data bytes only: 4, although header and data make 7.
        EXPECT_EQ(writer.Tell(), 4u);
        writer.SetHeaderBlock("hdr", 3);
        // Rewriting must bring the cursor back behind the data, or the "!" that follows would land
        // on top of it.
        EXPECT_TRUE(writer.RewriteHeader());
        EXPECT_TRUE(writer.Write("!", 1, 1));
    }
    EXPECT_EQ(m_dir.ReadFile("header.bin"), "hdrdata!");

    CFileIOStream reader;
    reader.SetHeaderBlock("???", 3);
    reader.Open(path.c_str(), false);
    // The file stream fetches the header during Open, so the block is filled before the first Read
    // and the position is 0 right behind it.
    EXPECT_EQ(std::memcmp(reader.GetHeaderBlock(), "hdr", 3), 0);
    EXPECT_EQ(reader.Tell(), 0u);
    EXPECT_TRUE(reader.Seek(1, STREAM_SEEK_START));
    EXPECT_EQ(ReadAll(reader), "ata!");
    CFileIOStream plain;
    EXPECT_FALSE(plain.RewriteHeader());
}

TEST_F(FileIOStreamTest, HashSinkDigestsTheDataBytes)
{
    const std::string data = MakeData(10000);
    CIOMD5Sum sum;
    CFileIOStream writer;
    writer.SetHashSink(&sum);
    // Attaching the sink begins its run, even before a file is open. Detaching it ends the run and
    // completes the digest, so the digest is read only after that.
    EXPECT_TRUE(sum.IsActive());
    writer.Open((m_dir / "hashed.bin").c_str(), true);
    writer.Write(data.data(), 1, uint32_t(data.size()));
    writer.SetHashSink(nullptr);
    EXPECT_FALSE(sum.IsActive());
    EXPECT_EQ(Hex(sum.GetDigest()), Md5Hex(data));
}

TEST_F(FileIOStreamTest, FullDiskIsReported)
{
    const std::string path = m_dir / "full.bin";
    const std::string data = MakeNoise(256 * 1024);
    bool allStored = true;
    {
        ScopedFileSizeLimit limit(64 * 1024);
        CFileIOStream writer;
        writer.Open(path.c_str(), true);
        ASSERT_TRUE(writer.IsOpen());
        // The call stands before the && so that each piece is still written after one has failed.
        for (size_t at = 0; at < data.size(); at += 4096)
            allStored = writer.Write(data.data() + at, 1, 4096) && allStored;
        // Buffered bytes may reach the disk only on closing, so a full disk can first show in the
        // result of Close.
        allStored = writer.Close() && allStored;
    }
    EXPECT_FALSE(allStored);
    EXPECT_LE(m_dir.ReadFile("full.bin").size(), 64u * 1024);
}

// ---------------------------------------------------------------------------------------------
// bzip2 stream

class BZ2IOStreamTest : public ::testing::Test
{
protected:
    // Writes the data through a CBZ2IOStream in pieces of the given size; the file's bytes.
    std::string WriteCompressed(const std::string& name, const std::string& data, size_t piece)
    {
        CBZ2IOStream writer;
        writer.Open((m_dir / name).c_str(), true);
        EXPECT_TRUE(writer.IsOpen());
        for (size_t at = 0; at < data.size(); at += piece)
            EXPECT_TRUE(writer.Write(data.data() + at, 1, uint32_t(std::min(piece, data.size() - at))));
        // The position counts the bytes handed in, not the compressed ones.
        EXPECT_EQ(writer.Tell(), data.size());
        // The compressed data is complete only after Close, so the file must not be read back
        // earlier.
        EXPECT_TRUE(writer.Close());
        return m_dir.ReadFile(name);
    }

    // Reads up to size bytes in pieces that never pass size (a read passing the end of a compressed
    // stream gives nothing); stops at the first failed piece.
    std::string ReadCompressed(const std::string& name, size_t size, uint32_t piece = 777)
    {
        CBZ2IOStream reader;
        reader.Open((m_dir / name).c_str(), false);
        EXPECT_TRUE(reader.IsOpen());
        std::string out;
        std::vector<char> buffer(piece);
        while (out.size() < size)
        {
            // The last request is cut to fit: 1000 bytes in pieces of 777 are read as 777 and 223.
            uint32_t want = uint32_t(std::min<size_t>(piece, size - out.size()));
            // What was read so far is returned, so the tests with damaged files can compare it
            // with the start of the original.
            if (reader.Read(buffer.data(), 1, want) != want)
                return out;
            out.append(buffer.data(), want);
        }
        char byte;
        EXPECT_EQ(reader.Read(&byte, 1, 1), 0u) << "nothing after the data";
        return out;
    }

    test::TempDir m_dir;
};

TEST_F(BZ2IOStreamTest, RoundTripsAcrossPieceBoundaries)
{
    // The sizes lie just below, at and above 4096, where pieces of 4096 leave no rest, or a rest
    // of one byte.
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 5000, 300000};
    const size_t pieces[] = {1, 7, 4096, 65536};
    for (size_t size : sizes)
    {
        const std::string data = MakeData(size, uint32_t(size));
        for (size_t piece : pieces)
        {
            if (size > 10000 && piece < 4096)
                continue;
            std::string file = WriteCompressed("round.bz2", data, piece);
            // This is the bzip2 signature followed by the block size digit; 2 means blocks of
            // 200000 bytes, so the largest case needs more than one. Even empty data gets this
            // start.
            EXPECT_EQ(file.substr(0, 4), "BZh2");
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole text.
            EXPECT_TRUE(ReadCompressed("round.bz2", size) == data) << size << " in pieces of " << piece;
        }
    }
}

TEST_F(BZ2IOStreamTest, OneLargeWriteEqualsManySingleBytes)
{
    const std::string data = MakeData(5000);
    // The file depends on the data alone and not on how the calls divide it, so both files must
    // match byte for byte.
    EXPECT_EQ(WriteCompressed("whole.bz2", data, 5000), WriteCompressed("single.bz2", data, 1));
}

TEST_F(BZ2IOStreamTest, TheBzip2ToolReadsWhatTheStreamWrites)
{
    // Text and noise together make 705000 bytes in several blocks. An outside tool unpacks them,
    // so an error shared by the stream's own reader and writer would not stay hidden.
    const std::string data = MakeData(700000, 3) + MakeNoise(5000);
    WriteCompressed("ours.bz2", data, 65536);
    const std::string command = "bzip2 -dc '" + (m_dir / "ours.bz2") + "' > '" + (m_dir / "ours.out") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the bzip2 tool is needed: " << command;
    EXPECT_TRUE(m_dir.ReadFile("ours.out") == data);
}

TEST_F(BZ2IOStreamTest, TheStreamReadsWhatTheBzip2ToolWrites)
{
    const std::string data = MakeData(500000, 5);
    m_dir.WriteFile("theirs", data);
    // The tool works with blocks of 900000 bytes here, while the stream writes 200000, so the
    // reader has to take the block size from the file.
    const std::string command = "bzip2 -9 -k '" + (m_dir / "theirs") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the bzip2 tool is needed: " << command;
    test::LogCapture log;
    EXPECT_TRUE(ReadCompressed("theirs.bz2", data.size(), 4096) == data);
    EXPECT_FALSE(log.Contains("fallback"));
}

TEST_F(BZ2IOStreamTest, PlainFileFallsBackOnceAndReadsUnchanged)
{
    const std::string data = "plain text, not bzip2 data at all";
    m_dir.WriteFile("plain.txt", data);
    test::LogCapture log;
    CBZ2IOStream reader;
    reader.Open((m_dir / "plain.txt").c_str(), false);
    char head[3];
    // The stream turns out not to be compressed, and the read must still deliver the bytes from
    // the very start: none may be lost to the check.
    ASSERT_EQ(reader.Read(head, 1, 3), 3u);
    EXPECT_EQ(std::string(head, 3), "pla");
    EXPECT_EQ(reader.Tell(), 3u);
    EXPECT_EQ(ReadAll(reader), data.substr(3));
    const char* fallback = "CBZ2IOStream: File does not appear to be compressed, trying to fallback.\n";
    // Several reads have passed by now, but the switch is logged a single time.
    EXPECT_EQ(CountOf(log.Text(), fallback), 1u);
    EXPECT_TRUE(reader.Seek(6, STREAM_SEEK_START)); // the file's own seek after the fallback
    EXPECT_EQ(ReadAll(reader), data.substr(6));
}

TEST_F(BZ2IOStreamTest, SeekFromTheEndMeasuresTheCompressedFile)
{
    const std::string data = MakeData(100000);
    const std::string file = WriteCompressed("seek.bz2", data, 65536);
    // The compressed file has to be the smaller one, or the seek below would leave nothing to
    // read.
    ASSERT_LT(file.size(), data.size());
    CBZ2IOStream reader;
    reader.Open((m_dir / "seek.bz2").c_str(), false);
    EXPECT_EQ(reader.GetSize(), file.size());
    // The end is taken from the compressed size, while the cursor counts uncompressed bytes. The
    // seek therefore lands inside the data, at offset file.size(), and not at its end.
    ASSERT_TRUE(reader.Seek(0, STREAM_SEEK_END));
    EXPECT_EQ(reader.Tell(), file.size());
    char byte = 0;
    ASSERT_EQ(reader.Read(&byte, 1, 1), 1u);
    EXPECT_EQ(byte, data[file.size()]);
}

TEST_F(BZ2IOStreamTest, SeeksForwardByDecompressingOnly)
{
    const std::string data = MakeData(20000);
    WriteCompressed("fwd.bz2", data, 4096);
    CIOMD5Sum sum;
    CBZ2IOStream reader;
    // Attached before Open, so the run covers the data from its first byte.
    reader.SetHashSink(&sum);
    reader.Open((m_dir / "fwd.bz2").c_str(), false);
    ASSERT_TRUE(reader.Seek(5000, STREAM_SEEK_START));
    ASSERT_TRUE(reader.Seek(1000, STREAM_SEEK_CURRENT));
    EXPECT_EQ(reader.Tell(), 6000u);
    // Decompression cannot run backwards, so targets 10 and 5999 are refused from 6000. The cursor
    // must stay put, as the read below goes on from there.
    EXPECT_FALSE(reader.Seek(10, STREAM_SEEK_START));
    EXPECT_FALSE(reader.Seek(-1, STREAM_SEEK_CURRENT));
    // Exactly the 20000 - 6000 bytes left; asking for more would return 0.
    char rest[14000];
    ASSERT_EQ(reader.Read(rest, 1, sizeof(rest)), sizeof(rest));
    EXPECT_TRUE(std::string(rest, sizeof(rest)) == data.substr(6000));
    reader.SetHashSink(nullptr);
    // The sink sees the uncompressed bytes, the skipped ones included.
    EXPECT_EQ(Hex(sum.GetDigest()), Md5Hex(data));

    CBZ2IOStream writer;
    writer.Open((m_dir / "w.bz2").c_str(), true);
    EXPECT_FALSE(writer.Seek(0, STREAM_SEEK_CURRENT));
}

TEST_F(BZ2IOStreamTest, WrongModeAndAfterFlushCallsFail)
{
    CBZ2IOStream writer;
    writer.Open((m_dir / "modes.bz2").c_str(), true);
    char byte = 'x';
    EXPECT_EQ(writer.Read(&byte, 1, 1), 0u);
    EXPECT_TRUE(writer.Write(&byte, 1, 1));
    // Flush finishes the compressed data. The stream stays open, but nothing more can be added,
    // and Close still succeeds afterwards.
    EXPECT_TRUE(writer.Flush());
    EXPECT_FALSE(writer.Write(&byte, 1, 1));
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(writer.Write(&byte, 1, 1));

    CBZ2IOStream reader;
    reader.Open((m_dir / "modes.bz2").c_str(), false);
    EXPECT_FALSE(reader.Write(&byte, 1, 1));
    ASSERT_EQ(reader.Read(&byte, 1, 1), 1u);
    EXPECT_EQ(byte, 'x');
    test::LogCapture log;
    EXPECT_EQ(reader.Read(&byte, 1, 1), 0u); // the end: no complaint
    EXPECT_EQ(reader.Read(&byte, 1, 1), 0u);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(BZ2IOStreamTest, ReadPassingTheEndGivesNothing)
{
    WriteCompressed("short.bz2", "0123456789", 10);
    CBZ2IOStream reader;
    reader.Open((m_dir / "short.bz2").c_str(), false);
    uint32_t words[3];
    // Ten bytes hold two whole words, and a memory or file stream would return 2. A compressed
    // stream gives back nothing when the request passes the end.
    EXPECT_EQ(reader.Read(words, 4, 3), 0u);
}

TEST_F(BZ2IOStreamTest, WhatIsLeftToReadIsABoundPerAllocationNotAnAllowanceForTheStream)
{
    // A compressed stream cannot tell its size: each question gets the same bound, however much was
    // read or skipped before it.
    WriteCompressed("budget.bz2", MakeData(5000), 5000);
    CBZ2IOStream reader;
    reader.Open((m_dir / "budget.bz2").c_str(), false);
    // GetSize still answers for such a stream, but with the size of the compressed file, so
    // KnowsSize has to be asked before a size is used as a limit.
    EXPECT_FALSE(reader.KnowsSize());
    EXPECT_EQ(reader.GetBytesLeft(), STREAM_UNSIZED_LIMIT);
    std::vector<char> buffer(1000);
    ASSERT_EQ(reader.Read(buffer.data(), 1, 1000), 1000u);
    EXPECT_EQ(reader.GetBytesLeft(), STREAM_UNSIZED_LIMIT);
    ASSERT_TRUE(reader.Seek(3000, STREAM_SEEK_START));
    EXPECT_EQ(reader.GetBytesLeft(), STREAM_UNSIZED_LIMIT);
    // A file that is no bzip2 data is read plainly and knows its size again.
    m_dir.WriteFile("plain.bin", std::string(300, 'x'));
    CBZ2IOStream plain;
    plain.Open((m_dir / "plain.bin").c_str(), false);
    ASSERT_EQ(plain.Read(buffer.data(), 1, 100), 100u);
    EXPECT_TRUE(plain.KnowsSize());
    // Now it is a true remainder: 300 bytes in the file less the 100 read.
    EXPECT_EQ(plain.GetBytesLeft(), 200u);
}

TEST_F(BZ2IOStreamTest, CorruptOrTruncatedDataEndsReadingWithALogLine)
{
    const std::string data = MakeData(400000, 9);
    const std::string file = WriteCompressed("good.bz2", data, 65536);
    std::string corrupt = file;
    // Flips bits in 64 bytes in the middle. The signature at the start stays whole, so the file is
    // still taken for bzip2 data and not read as plain text.
    for (size_t i = file.size() / 2; i < file.size() / 2 + 64; ++i)
        corrupt[i] = char(corrupt[i] ^ 0x5A);
    m_dir.WriteFile("corrupt.bz2", corrupt);
    m_dir.WriteFile("truncated.bz2", file.substr(0, file.size() / 2));

    const std::pair<const char*, const char*> cases[] = {
        {"corrupt.bz2", "CBZ2IOStream::Read -- corrupt compressed data ("},
        {"truncated.bz2", "truncated.bz2 ends inside its compressed data\n"},
    };
    for (auto [name, line] : cases)
    {
        test::LogCapture log;
        std::string out = ReadCompressed(name, data.size(), 4096);
        EXPECT_LT(out.size(), data.size()) << name;
        // Whatever came out before the failure must be a true beginning of the data: a damaged
        // block may not deliver wrong bytes.
        EXPECT_TRUE(out == data.substr(0, out.size())) << name;
        EXPECT_TRUE(log.Contains(line)) << name << log.Text();
        EXPECT_EQ(CountOf(log.Text(), "CBZ2IOStream::Read -- "), 1u) << name;
    }
}

TEST_F(BZ2IOStreamTest, FullDiskIsReportedByWriteOrClose)
{
    // Noise hardly shrinks, so the compressed output goes far beyond the 64 KiB limit.
    const std::string data = MakeNoise(512 * 1024);
    test::LogCapture log;
    bool allStored = true;
    {
        ScopedFileSizeLimit limit(64 * 1024);
        CBZ2IOStream writer;
        writer.Open((m_dir / "full.bz2").c_str(), true);
        ASSERT_TRUE(writer.IsOpen());
        size_t at = 0;
        for (; at < data.size() && writer.Write(data.data() + at, 1, 1000); at += 1000)
        {
        }
        // A failed write ends the loop early and leaves at below the size. The result of Close is
        // added because the last compressed bytes go out only there.
        allStored = at >= data.size();
        allStored = writer.Close() && allStored;
        // Writing after Close fails too, and must not add a second line to the log counted below.
        EXPECT_FALSE(writer.Write(data.data(), 1, 1));
    }
    EXPECT_FALSE(allStored);
    EXPECT_EQ(CountOf(log.Text(), "CBZ2IOStream::Write -- unable to write compressed data to "), 1u)
        << log.Text();
}
