// The side data beside a movie: both container versions, frame records with and without coded
// bytes, the token walk, the loader that keeps what was read, and hostile counts.
#include "SoundTestSupport.h"

#include "core/IOStream.h"
#include "media/MovieSideData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace std::string_literals;

using test::AppendU16;
using test::AppendU32;

// Width and height reach the bytes only when the version is not 0; with version 0 both arguments
// are dropped. With version 1 and no offsets the result is 1 + 8 + 4 = 13 bytes, and the tests
// below that cut a header at 9 rely on this layout.
std::string Header(uint8_t version, int32_t width, int32_t height, const std::vector<CMovieOffset>& offsets)
{
    std::string out(1, char(version));
    if (version != 0)
    {
        AppendU32(out, uint32_t(width));
        AppendU32(out, uint32_t(height));
    }
    AppendU32(out, uint32_t(offsets.size()));
    for (const CMovieOffset& offset : offsets)
    {
        AppendU32(out, uint32_t(offset.x));
        AppendU32(out, uint32_t(offset.y));
    }
    return out;
}

// A record opens with a zero version byte and two values, nine bytes in all. Pass bLength as false
// when either value is 0, because the reader then expects the next record at once. The length
// written comes from codes.size(), so a false length has to be appended by the caller.
std::string Record(uint32_t a, uint32_t b, const std::string& codes = {}, bool bLength = true)
{
    std::string out(1, '\0');
    AppendU32(out, a);
    AppendU32(out, b);
    if (bLength)
    {
        AppendU32(out, uint32_t(codes.size()));
        out += codes;
    }
    return out;
}

// Hands the object back even when Serialize fails, because several tests check what a failed read
// left behind. The false passed to Serialize selects reading; WriteThenReadGivesTheSameRecord
// passes true to write.
std::unique_ptr<CMovieSideData> Read(const std::string& bytes, bool* bOk = nullptr)
{
    auto sideData = std::make_unique<CMovieSideData>();
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
    const bool ok = sideData->Serialize(stream, false);
    if (bOk)
        *bOk = ok;
    return sideData;
}

// Mostly used for the frame count, which stands between the offsets of Header and the first Record
// and is written by neither.
std::string U32(uint32_t value)
{
    std::string out;
    AppendU32(out, value);
    return out;
}

TEST(MovieSideDataTest, NewRecordHasDefaults)
{
    CMovieSideData sideData;
    EXPECT_EQ(sideData.frameCount, 0u);
    EXPECT_EQ(sideData.offsetCount, 0u);
    EXPECT_EQ(sideData.pictureWidth, -1);
    EXPECT_EQ(sideData.pictureHeight, -1);
    EXPECT_EQ(sideData.GetOffset(0), nullptr);
}

TEST(MovieSideDataTest, VersionOneCarriesThePictureSizeAndOffsets)
{
    // The s suffix matters: the codes contain a zero byte, and a plain literal would end there,
    // giving four bytes instead of six.
    const std::string bytes = Header(1, 320, -7, {{5, -6}, {-100, 2000}}) + U32(2) + Record(0, 9, {}, false) +
                              Record(2, 3, "\xFF\xFF\x41\x03\x00\x20"s);
    bool ok = false;
    auto sideData = Read(bytes, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(sideData->pictureWidth, 320);
    EXPECT_EQ(sideData->pictureHeight, -7);
    ASSERT_EQ(sideData->offsetCount, 2u);
    ASSERT_NE(sideData->GetOffset(1), nullptr);
    EXPECT_EQ(sideData->GetOffset(0)->x, 5);
    EXPECT_EQ(sideData->GetOffset(0)->y, -6);
    EXPECT_EQ(sideData->GetOffset(1)->x, -100);
    EXPECT_EQ(sideData->GetOffset(1)->y, 2000);
    EXPECT_EQ(sideData->GetOffset(2), nullptr); // fewer offsets than frames: no offset
    ASSERT_EQ(sideData->frameCount, 2u);
    EXPECT_EQ(sideData->frames[0].valueA, 0u);
    EXPECT_EQ(sideData->frames[0].valueB, 9u);
    EXPECT_EQ(sideData->frames[0].codedLength, 0u);
    EXPECT_EQ(sideData->frames[1].valueA, 2u);
    ASSERT_EQ(sideData->frames[1].codedLength, 6u);
    // The record keeps its coded bytes as they were read, not expanded. The code is put together
    // low byte first: 0xFF | 0xFF00 is 65535, which as a signed 16-bit number is -1, a literal run
    // of one byte.
    const int16_t firstCode = int16_t(sideData->frames[1].codes[0] | sideData->frames[1].codes[1] << 8);
    EXPECT_EQ(firstCode, -1);
    EXPECT_EQ(sideData->frames[1].codes[2], 0x41);
    EXPECT_EQ(sideData->frames[1].codes[5], 0x20);
}

TEST(MovieSideDataTest, VersionZeroHasNoPictureSize)
{
    // The two zeros for the size are not written, so the offset count follows the version byte
    // directly. If the reader took a size anyway, the count and the offset would be consumed as
    // width, height and more.
    const std::string bytes = Header(0, 0, 0, {{1, 2}}) + U32(1) + Record(1, 1, "\x03\x00\x20"s);
    bool ok = false;
    auto sideData = Read(bytes, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(sideData->pictureWidth, -1);
    EXPECT_EQ(sideData->pictureHeight, -1);
    ASSERT_EQ(sideData->offsetCount, 1u);
    EXPECT_EQ(sideData->GetOffset(0)->y, 2);
    EXPECT_EQ(sideData->frameCount, 1u);
}

TEST(MovieSideDataTest, ZeroValueRecordIsFollowedDirectlyByTheNext)
{
    // Value A 0: nine bytes, no length; the next record starts right after.
    const std::string bytes = Header(1, 8, 8, {}) + U32(3) + Record(0, 5, {}, false) +
                              Record(7, 0, {}, false) + Record(4, 4, "\xFE\xFF\x01\x02"s);
    bool ok = false;
    auto sideData = Read(bytes, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(sideData->frameCount, 3u);
    // This record has value A 7 and value B 0, and it carries no length either: one zero value is
    // enough to leave the length out. A reader testing only value A would take the start of the
    // third record for a length.
    EXPECT_EQ(sideData->frames[1].valueA, 7u);
    EXPECT_EQ(sideData->frames[2].valueA, 4u);
    EXPECT_EQ(sideData->frames[2].codedLength, 4u);
}

struct TokenCase
{
    const char* name;
    std::string codes;
    // Whether the whole read is expected to succeed, not only the walk over the codes.
    bool ok;
};

TEST(MovieSideDataTest, TokenWalk)
{
    // Each token starts with a signed 16-bit code, low byte first. A negative code -n is followed
    // by n literal bytes, a positive one by a single byte to repeat. So FD FF is -3 and needs
    // three bytes, but only two follow, and the read fails. The explicit sizes keep the zero bytes
    // inside the strings.
    const std::vector<TokenCase> cases = {
        {"literal run of one", std::string("\xFF\xFF\x41", 3), true},
        {"repeat of three", std::string("\x03\x00\x20", 3), true},
        {"both in a row", std::string("\xFF\xFF\x41\x03\x00\x20", 6), true},
        {"repeat without its byte at the end", std::string("\x03\x00", 2), false},
        {"token then a repeat without byte", std::string("\xFF\xFF\x41\x03\x00", 5), false},
        {"literal longer than the bytes left", std::string("\xFD\xFF\x41\x42", 4), false},
        {"half a code", std::string("\x03", 1), false},
    };
    for (const TokenCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The record's own length bounds the walk; bytes after it belong to the next field.
        const std::string bytes =
            Header(1, 1, 1, {}) + U32(1) + Record(1, 1, c.codes) + std::string(8, '\x7F');
        // Starting from the opposite of the expected result means a match can only come from the
        // read itself.
        bool ok = !c.ok;
        auto sideData = Read(bytes, &ok);
        EXPECT_EQ(ok, c.ok);
        // Holds for the failing cases too: a bad token fails the read but does not take back the
        // frame count.
        EXPECT_EQ(sideData->frameCount, 1u);
    }
}

TEST(MovieSideDataTest, LengthZeroFailsAndKeepsWhatWasRead)
{
    // The middle record has two nonzero values and a length field holding 0, which is not the same
    // as leaving the field out. The third record is well formed, so its zeroed entry below shows
    // that reading stopped at the second.
    const std::string bytes = Header(1, 64, 48, {{3, 4}}) + U32(3) + Record(1, 2, "\x01\x00\x09"s) +
                              Record(1, 1, "") + Record(1, 1, "\x01\x00\x07"s);
    bool ok = true;
    auto sideData = Read(bytes, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(sideData->pictureWidth, 64);
    ASSERT_EQ(sideData->frameCount, 3u); // the count read stays; the last entry stays zeroed
    EXPECT_EQ(sideData->frames[0].codedLength, 3u);
    EXPECT_EQ(sideData->frames[2].valueA, 0u);
    EXPECT_EQ(sideData->frames[2].codedLength, 0u);
}

TEST(MovieSideDataTest, RecordVersionMustBeZero)
{
    // Everything after the first byte stays valid, so the failure can come only from the record's
    // version.
    std::string record = Record(1, 1, "\x01\x00\x09"s);
    record[0] = 1;
    bool ok = true;
    Read(Header(1, 1, 1, {}) + U32(1) + record, &ok);
    EXPECT_FALSE(ok);
}

TEST(MovieSideDataTest, ShortFilesFailAtEveryCut)
{
    // The whole is 29 bytes of header, 4 of frame count, 16 for the first record and 9 for the
    // second: 58 bytes, cut at 0 to 57. The last record has no length, so even the final cut falls
    // inside a value that must be read.
    const std::string whole = Header(1, 64, 48, {{3, 4}, {5, 6}}) + U32(2) + Record(1, 2, "\x01\x00\x09"s) +
                              Record(0, 0, {}, false);
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        bool ok = true;
        auto sideData = Read(whole.substr(0, cut), &ok);
        EXPECT_FALSE(ok);
    }
    // The uncut bytes must pass, otherwise the failures above could have another cause than the
    // cut.
    bool ok = false;
    Read(whole, &ok);
    EXPECT_TRUE(ok);
}

TEST(MovieSideDataTest, HostileCountsAreRefusedBeforeAllocating)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Cutting the header at 9 keeps the version and size and removes the offset count, so another
    // can be put there. Two offsets need 16 bytes and get 15. The coded length starts its data at
    // byte 30, and 30 + 0xFFFFFFF0 wraps to 14 in 32 bits, so a check that adds the two would
    // accept it; compare against the bytes left instead.
    const std::vector<Case> cases = {
        {"offset count", Header(1, 1, 1, {}).substr(0, 9) + U32(0xFFFFFFFF)},
        {"offsets one short", Header(1, 1, 1, {}).substr(0, 9) + U32(2) + std::string(15, '\0')},
        {"frame count", Header(1, 1, 1, {}) + U32(0x40000000)},
        {"coded length",
         Header(1, 1, 1, {}) + U32(1) + Record(1, 1, {}, false) + U32(0xFFFFFFF0) + "\x01\x00\x02"s},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        bool ok = true;
        auto sideData = Read(c.bytes, &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(log.Contains("Movie side data:")) << log.Text();
        // Only the coded length case gets as far as a frame entry; its capacity of 0 shows that no
        // code buffer was made. In the other cases the frame count is never accepted.
        if (sideData->frameCount == 1)
            EXPECT_EQ(sideData->frames[0].capacity, 0u);
        else
            EXPECT_EQ(sideData->frameCount, 0u);
    }
}

TEST(MovieSideDataTest, WriteThenReadGivesTheSameRecord)
{
    CMovieSideData written;
    written.pictureWidth = 200;
    written.pictureHeight = 100;
    written.offsetCount = 2;
    written.offsets.reset(new CMovieOffset[2]{{1, -1}, {2, -2}});
    written.frameCount = 2;
    // Entry 0 keeps its defaults. It must come out as a nine-byte record without a length, the
    // form the reader expects for zero values.
    written.frames.reset(new CMovieSideDataFrame[2]);
    written.frames[1].valueA = 3;
    written.frames[1].valueB = 4;
    written.frames[1].codedLength = 3;
    written.frames[1].capacity = 3;
    written.frames[1].codes.reset(new uint8_t[3]{0x02, 0x00, 0x55});
    CMemoryIOStream stream;
    ASSERT_TRUE(written.Serialize(stream, true));
    // The size is passed because the bytes contain zeros, at which a plain C string would end.
    const std::string bytes(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize());
    // Comparing with Header(1, ...) also fixes the version the writer uses, the one that carries
    // the picture size.
    EXPECT_EQ(bytes, Header(1, 200, 100, {{1, -1}, {2, -2}}) + U32(2) + Record(0, 0, {}, false) +
                         Record(3, 4, "\x02\x00\x55"s));
}

TEST(MovieSideDataTest, LoaderFindsTheCompanionAndKeepsDefaultsWithoutIt)
{
    test::TempDir dir;
    // Only the last extension is replaced, so ".v2" stays. A name without an extension has no
    // companion path and loads as null, whereas a companion that does not exist gives a record
    // with defaults. Callers have to handle both results.
    EXPECT_EQ(GetMovieSideDataPath("data/bink/intro.v2.bik"), "data/bink/intro.v2.cda");
    EXPECT_EQ(GetMovieSideDataPath("noext"), "");
    EXPECT_EQ(LoadMovieSideData("noext"), nullptr);

    auto missing = LoadMovieSideData((dir / "absent.bik").c_str());
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->pictureWidth, -1);

    // A short companion: what was read before the cut is kept.
    const std::string bytes = Header(1, 640, 480, {{7, 8}}) + U32(5) + Record(0, 0, {}, false);
    dir.WriteFile("Movie.cda", bytes);
    auto loaded = LoadMovieSideData((dir / "Movie.bik").c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->pictureWidth, 640);
    EXPECT_EQ(loaded->offsetCount, 1u);
    EXPECT_EQ(loaded->frameCount, 0u); // five records cannot fit in nine bytes: refused

    // One byte less cuts into the frame record, 33 of 34 bytes, so this load is incomplete as
    // well. The size and the offset lie before the cut and are kept, as with the file.
    auto fromMemory = LoadMovieSideData(bytes.data(), uint32_t(bytes.size() - 1));
    EXPECT_EQ(fromMemory->pictureHeight, 480);
    EXPECT_EQ(fromMemory->GetOffset(0)->x, 7);
}

} // namespace
