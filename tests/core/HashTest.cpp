/*
 * Checks the MD5 sum, the CRC-32 routines, the hash identifier and the random byte filler against
 * well-known digests, fixed check values and slow reference forms written out here. Small helpers
 * turn a text into a hex digest or a CRC in one call, so that a test case comes down to one
 * comparison. The boundary tests run one list of lengths over one byte pattern, from eight start
 * offsets, through the tested code and the reference form. An MD5 sum goes through Begin, then
 * Update as often as needed, then End before its digest is read. The file tests write their input
 * into the temporary folder of their fixture.
 */
#include "core/Hash.h"
#include "core/IOStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Two lower-case digits per byte in memory order, so the bytes 0x0A 0xFF give "0aff". The default
// size is that of an MD5 digest.
std::string Hex(const uint8_t* bytes, size_t size = 16)
{
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < size; ++i)
    {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

// MD5 of the text fed in pieces of the given size (0 = one piece).
std::string Md5(const std::string& text, size_t piece = 0)
{
    CIOMD5Sum sum;
    sum.Begin();
    if (piece == 0)
        sum.Update(text.data(), int64_t(text.size()));
    // The last piece is cut to what is left: 14 characters in pieces of 3 go in as 3, 3, 3, 3 and
    // 2. With piece 0 the loop does not run, and an empty text with a piece size gets no Update at
    // all.
    for (size_t at = 0; piece != 0 && at < text.size(); at += piece)
        sum.Update(text.data() + at, int64_t(std::min(piece, text.size() - at)));
    sum.End();
    return Hex(sum.GetDigest());
}

// Passing an earlier result as start carries the CRC on over the next text.
uint32_t Crc(const std::string& text, uint32_t start = 0)
{
    return UpdateCRC32(start, text.data(), text.size());
}

// The forms the fast paths must agree with: one byte per CRC step, and MD5's 64 steps as one loop
// with the sines and word order computed.
uint32_t ReferenceCrc(uint32_t crc, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
    {
        // The byte enters at the top and its bits leave to the left, highest first, with no final
        // inversion. For the single byte 1 and a zero start, seven plain shifts bring the bit from
        // 24 to 31, and the eighth step leaves exactly CRC32_POLYNOMIAL.
        crc ^= uint32_t(bytes[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ CRC32_POLYNOMIAL : crc << 1;
    }
    return crc;
}

std::string ReferenceMd5(const uint8_t* bytes, size_t length)
{
    static const int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    std::vector<uint8_t> message(bytes, bytes + length);
    // The padding is one 0x80 byte, zeros up to 8 bytes before a block's end, then the length. 55
    // bytes still fit one block (55 + 1 + 8 = 64); 56 bytes grow to 128.
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    // The length goes in as a count of bits, low byte first: 3 bytes are 24 bits, so the tail is
    // 0x18 and seven zeros.
    for (int i = 0; i < 8; ++i)
        message.push_back(uint8_t((uint64_t(length) * 8) >> (8 * i)));
    uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    for (size_t block = 0; block < message.size(); block += 64)
    {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; ++i)
        {
            uint32_t mix;
            int word;
            // Each round of 16 steps has its own mixing function and its own order of message
            // words. Step 17, for example, takes word (5 * 17 + 1) % 16 = 6.
            switch (i / 16)
            {
            case 0:
                mix = (b & c) | (~b & d);
                word = i;
                break;
            case 1:
                mix = (d & b) | (~d & c);
                word = (5 * i + 1) % 16;
                break;
            case 2:
                mix = b ^ c ^ d;
                word = (3 * i + 5) % 16;
                break;
            default:
                mix = c ^ (b | ~d);
                word = (7 * i) % 16;
                break;
            }
            // Joining single bytes, highest address first, reads the word as little-endian at any
            // alignment.
            uint32_t w = 0;
            for (int k = 3; k >= 0; --k)
                w = (w << 8) | message[block + size_t(word) * 4 + size_t(k)];
            // The angle is i + 1 in radians and the factor is 2 to the power 32; i = 0 gives
            // 0xD76AA478.
            const uint32_t sine = uint32_t(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
            mix += a + sine + w;
            // The four values move on by one place. The order matters: c must take the old b
            // before the last line changes b.
            a = d;
            d = c;
            c = b;
            b += std::rotl(mix, shifts[i / 16][i % 4]);
        }
        // The block's result is added to the state it started from, which chains each block to
        // those before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    // Printing the words as they lie in memory gives the usual digest order on a little-endian
    // machine.
    return Hex(reinterpret_cast<const uint8_t*>(state));
}

// Lengths where the eight-byte CRC steps and the 64-byte MD5 blocks begin, end or leave a rest.
constexpr size_t kBoundaryLengths[] = {0,  1,  7,  8,  9,  15,  16,  17,  55,
                                       56, 57, 63, 64, 65, 127, 128, 129, 1000};

// The same bytes on each run, beginning 0x5A, 0x01, 0xA8. Neighbouring bytes differ, so reading
// from an offset that is wrong by one changes the result.
std::vector<uint8_t> PatternBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 167 + (i >> 3) + 0x5A);
    return bytes;
}

} // namespace

TEST(MD5, MatchesTheRfcVectorsWhateverThePieces)
{
    struct Case
    {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Md5(c.text), c.digest) << c.text.size();
        for (size_t piece : {1, 3, 55, 56, 63, 64, 65})
        {
            // Pieces of 1 and 3 would cost more than 1.3 million Update calls on the longest text.
            if (c.text.size() > 1000 && piece < 55)
                continue;
            EXPECT_EQ(Md5(c.text, piece), c.digest) << c.text.size() << " in pieces of " << piece;
        }
    }
}

TEST(MD5, AgreesWithTheLoopFormAtEveryBlockBoundaryAndAlignment)
{
    // The eight spare bytes let the longest length, 1000, start at offset 7 and still end inside
    // the array.
    const std::vector<uint8_t> bytes = PatternBytes(1000 + 8);
    for (size_t length : kBoundaryLengths)
        for (size_t start = 0; start < 8; ++start)
        {
            const uint8_t* first = bytes.data() + start;
            CIOMD5Sum whole;
            whole.Begin();
            whole.Update(first, int64_t(length));
            whole.End();
            CIOMD5Sum split; // a piece that leaves the block buffer part-filled, then the rest
            split.Begin();
            // For 1000 bytes the first piece is 333 long: five full blocks and 13 bytes left
            // waiting. For lengths 0 and 1 it is empty, which must do no harm either.
            split.Update(first, int64_t(length / 3));
            split.Update(first + length / 3, int64_t(length - length / 3));
            split.End();
            const std::string expected = ReferenceMd5(first, length);
            EXPECT_EQ(Hex(whole.GetDigest()), expected) << length << " bytes from " << start;
            EXPECT_EQ(Hex(split.GetDigest()), expected) << length << " bytes from " << start << " in two";
        }
}

TEST(MD5, UpdateOutsideARunChangesNothing)
{
    CIOMD5Sum sum;
    EXPECT_FALSE(sum.IsActive());
    // This comes before Begin, so its bytes must leave no trace in the digest of "abc" below.
    sum.Update("ignored", 7);
    sum.Begin();
    EXPECT_TRUE(sum.IsActive());
    sum.Update("abc", 3);
    sum.End();
    EXPECT_FALSE(sum.IsActive());
    EXPECT_EQ(Hex(sum.GetDigest()), "900150983cd24fb0d6963f7d28e17f72");
    sum.Update("more", 4);
    sum.End(); // not active: the digest stays
    EXPECT_EQ(Hex(sum.GetDigest()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sum.GetDigestSize(), 16u);
}

TEST(MD5, LengthMinusOneTakesText)
{
    CIOMD5Sum sum;
    sum.Begin();
    // With -1 the text is measured up to its terminator, which is not digested: the result is that
    // of the 14 characters.
    sum.Update("message digest", -1);
    sum.End();
    EXPECT_EQ(Hex(sum.GetDigest()), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(MD5, StreamSinkDigestsDataButNotTheHeader)
{
    CIOMD5Sum sum;
    CMemoryIOStream stream;
    stream.SetHeaderBlock("HEAD", 4);
    stream.SetHashSink(&sum);
    stream.Write("mess", 1, 4);
    // Five elements of two bytes: the sink has to receive ten bytes, not five.
    stream.Write("age digest", 2, 5);
    stream.SetHashSink(nullptr); // ends the run
    EXPECT_EQ(Hex(sum.GetDigest()), "f96b697d7cb7938d525a2f31aaf161d0");

    // Opening begins a run only when the sink is not already running.
    CIOMD5Sum reopened;
    stream.SetHashSink(&reopened);
    stream.Write("x", 1, 1);
    // Opening empties the stream, but the sum has been running since SetHashSink, so the "x"
    // written before still counts.
    stream.Open("again", true);
    stream.Write("abc", 1, 3);
    stream.SetHashSink(nullptr);
    EXPECT_EQ(Hex(reopened.GetDigest()), Md5("xabc"));
}

TEST(HashID, UnsetUntilItHoldsADigest)
{
    CHashID id;
    EXPECT_FALSE(id.IsSet());
    // An unset ID holds the MD5 starting words, the same values as the initial state in
    // ReferenceMd5.
    EXPECT_EQ(id.GetWords()[0], 0x67452301u);
    EXPECT_EQ(id.GetWords()[3], 0x10325476u);

    CIOMD5Sum sum;
    sum.Begin();
    sum.End();
    id.SetDigest(sum.GetDigest());
    // The digest of no input at all is still a digest, so the ID counts as set.
    EXPECT_TRUE(id.IsSet());
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(id.GetWords())), "d41d8cd98f00b204e9800998ecf8427e");
    id.Reset();
    EXPECT_FALSE(id.IsSet());
    EXPECT_EQ(id, CHashID());

    // Being set does not depend on the words being non-zero. The address check requires one shared
    // object instead of a new one for each call.
    EXPECT_TRUE(GetZeroHashID().IsSet());
    EXPECT_EQ(&GetZeroHashID(), &GetZeroHashID());
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(GetZeroHashID().GetWords())), std::string(32, '0'));
}

TEST(HashID, SerializesFourWordsNeverSwapped)
{
    CIOMD5Sum sum;
    sum.Begin();
    sum.Update("abc", 3);
    sum.End();
    CHashID id;
    id.SetDigest(sum.GetDigest());
    for (bool bSwap : {false, true})
    {
        CMemoryIOStream stream;
        // The words carry digest bytes and not numbers, so the swap setting must not change the 16
        // bytes stored.
        stream.SetByteSwap(bSwap);
        ASSERT_TRUE(id.Serialize(stream, true));
        ASSERT_EQ(stream.GetSize(), 16u);
        EXPECT_EQ(Hex(stream.GetBuffer()), "900150983cd24fb0d6963f7d28e17f72");

        // Copying carries the swap setting over to the reader. SetBuffer then reads the written
        // bytes in place, so stream has to outlive the reader.
        CMemoryIOStream reader(stream);
        reader.SetBuffer(stream.GetBuffer(), 16, false);
        CHashID read;
        EXPECT_TRUE(read.Serialize(reader, false));
        EXPECT_EQ(read, id);
    }

    // Ten bytes hold two whole words and half of a third. The read fails on the third, after the
    // first has already been stored, so a failed Serialize leaves the ID partly changed.
    const uint8_t shortBytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CMemoryIOStream reader;
    reader.SetBuffer(shortBytes, 10, false);
    CHashID read;
    EXPECT_FALSE(read.Serialize(reader, false));
    EXPECT_EQ(read.GetWords()[0], 0x04030201u);
    EXPECT_EQ(read.GetWords()[2], 0x98BADCFEu) << "the failed word and those after it stay";
}

TEST(HashID, OrdersAsSixteenBytes)
{
    uint8_t low[16] = {}, high[16] = {};
    low[0] = 1; // first byte smaller...
    high[0] = 2;
    // On a little-endian machine the first words are 0x09000001 and 0x00000002, so comparing them
    // as numbers would turn the order round.
    low[3] = 9; // ...though its first word is larger as a number
    CHashID a, b;
    a.SetDigest(low);
    b.SetDigest(high);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(a < a);
}

TEST(CRC32, MatchesTheCheckValues)
{
    EXPECT_EQ(Crc("123456789"), 0x89A1897Fu);
    EXPECT_EQ(Crc("123456789", 0xFFFFFFFFu), 0x0376E6E7u); // the same CRC with an all-ones start
    EXPECT_EQ(Crc("", 0x12345678u), 0x12345678u);
    // One byte of 1 from a zero start gives the polynomial itself, so a reversed bit order would
    // show here.
    EXPECT_EQ(Crc("\x01"), CRC32_POLYNOMIAL);
    EXPECT_EQ(Crc("56789", Crc("1234")), Crc("123456789"));
    // An explicit table build after CRCs have been computed must leave later results as they were.
    BuildCRC32Table();
    EXPECT_EQ(Crc("123456789"), 0x89A1897Fu);
}

TEST(CRC32, AgreesWithTheOneByteFormAtEveryStepBoundaryAndAlignment)
{
    const std::vector<uint8_t> bytes = PatternBytes(1000 + 8);
    for (size_t length : kBoundaryLengths)
        for (size_t start = 0; start < 8; ++start)
            for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x89A1897Fu})
            {
                const uint8_t* first = bytes.data() + start;
                const uint32_t expected = ReferenceCrc(seed, first, length);
                EXPECT_EQ(UpdateCRC32(seed, first, length), expected) << length << " bytes from " << start;
                // Split so the second run starts off the eight-byte rhythm of the first.
                const size_t head = length / 2 + 1 <= length ? length / 2 + 1 : length;
                // The first result is the seed of the second run. Length 8 splits into 5 and 3,
                // length 1 into 1 and 0, and for length 0 head is held at 0.
                EXPECT_EQ(UpdateCRC32(UpdateCRC32(seed, first, head), first + head, length - head), expected)
                    << length << " bytes from " << start << " in two";
            }
}

class FileCRC32Test : public ::testing::Test
{
protected:
    test::TempDir m_dir;
};

TEST_F(FileCRC32Test, OneFileInAnyChunkSize)
{
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + i / 7);
    m_dir.WriteFile("Data.BIN", data);
    // The chunk sizes lie below, at and above the file's 20000 bytes; 8192 leaves a last chunk of
    // 3616. The name asked for differs in case from the one written.
    for (uint32_t chunk : {1u, 3u, 8192u, 20000u, 65536u})
        EXPECT_EQ(CalcFileCRC32((m_dir / "data.bin").c_str(), chunk), Crc(data)) << chunk;
    EXPECT_EQ(CalcFileCRC32((m_dir / "data.bin").c_str(), 0), Crc(data));
    // A name that cannot be opened and a null name both give 0, the same value as the CRC of no
    // bytes from a zero start.
    EXPECT_EQ(CalcFileCRC32((m_dir / "missing.bin").c_str()), 0u);
    EXPECT_EQ(CalcFileCRC32(nullptr), 0u);
}

TEST_F(FileCRC32Test, PatternFoldsTheSortedFilesIntoOneCrc)
{
    m_dir.WriteFile("b.dat", "second");
    m_dir.WriteFile("A.dat", "first");
    m_dir.WriteFile("c.txt", "other");
    m_dir.WriteFile("z.dat/inner", "a folder never counts");
    // The CRC runs on from one file into the next, so it equals that of the joined contents. A.dat
    // goes first although b.dat was written before it.
    EXPECT_EQ(CalcFileCRC32((m_dir / "*.dat").c_str()), Crc("firstsecond"));
    EXPECT_EQ(CalcFileCRC32((m_dir.Path() + "\\*.DAT").c_str()), Crc("firstsecond"));
    EXPECT_EQ(CalcFileCRC32((m_dir / "*.none").c_str()), 0u);
    EXPECT_EQ(CalcFileCRC32((m_dir / "nowhere/*.dat").c_str()), 0u);
}

TEST_F(FileCRC32Test, FromFileReadsTheRestOfAnOpenFile)
{
    m_dir.WriteFile("rest.bin", "skip123456789");
    FILE* file = std::fopen((m_dir / "rest.bin").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // Reading starts at the file's cursor, behind "skip", so only the nine digits count. The crc
    // variable is both start value and result.
    std::fseek(file, 4, SEEK_SET);
    uint32_t crc = 0;
    UpdateCRC32FromFile(file, crc, 4);
    std::fclose(file);
    EXPECT_EQ(crc, 0x89A1897Fu);
}

TEST(RandomBytes, FillsExactlyTheCountAsked)
{
    for (uint32_t count : {0u, 1u, 16u, 20u, 33u})
    {
        // Eight guard bytes of 0xAB follow the part to be filled; one that changed shows a write
        // past the count.
        std::vector<uint8_t> first(count + 8, 0xAB), second(count + 8, 0xAB);
        EXPECT_TRUE(FillRandomBytes(first.data(), count));
        EXPECT_TRUE(FillRandomBytes(second.data(), count));
        for (uint32_t i = count; i < count + 8; ++i)
            ASSERT_EQ(first[i], 0xAB) << "wrote past " << count;
        // Short fills can agree by chance, one time in 256 for a single byte. From 16 bytes on, a
        // match between two random fills is practically impossible.
        if (count >= 16)
        {
            EXPECT_NE(std::memcmp(first.data(), second.data(), count), 0);
        }
    }
}
