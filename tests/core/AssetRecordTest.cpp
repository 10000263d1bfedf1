/*
 * Checks the binary record format that assets are saved in, by building records byte by byte and
 * either comparing them with what the engine writes or feeding them to its readers. Single records
 * go through WriteRecord, ReadRecord and ReadAssetRecord on streams, while whole databases are
 * written to files and loaded with LoadObjectSet, in plain and bzip2 form. The layout tests
 * compare with hand-made bytes, so a change of format shows up even if writer and reader still
 * agree with each other. Results are judged by return value, stream position, log text and the
 * names the data set can find afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/AssetRecord.h"
#include "core/Files.h"
#include "TestAssets.h"

using test::AsBlob;
using test::CBlobAsset;

namespace
{

// Lays the value out lowest byte first whatever the host's byte order, so 0x01020304 becomes 04 03
// 02 01.
std::string U32(uint32_t value)
{
    // The string is sized to four up front because zero bytes are part of the value: U32(1) is 01
    // followed by three NULs.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = char((value >> (8 * i)) & 0xFF);
    return bytes;
}

// Joins the words in U32 order. Four of them make a 16-byte identity as it stands in a record
// header.
std::string Words(std::initializer_list<uint32_t> words)
{
    std::string bytes;
    for (uint32_t word : words)
        bytes += U32(word);
    return bytes;
}

// What the identity field holds when a record is written without hashing. These are the starting
// state words of MD5, not zeros, and an asset that still carries them reports IsSet() as false.
const std::string kUnsetIdentity = Words({0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476});

// A header written by hand: magic, version 1, type, identity, payload size, names.
std::string Header(uint32_t type, const std::string& identity, uint32_t payloadSize,
                   std::initializer_list<std::string> names = {}, uint32_t nameCount = UINT32_MAX)
{
    std::string bytes(ASSET_RECORD_MAGIC, ASSET_RECORD_MAGIC_SIZE);
    // With the 16-byte magic this adds up to a fixed part of 48 bytes: 16 + 4 version + 4 type +
    // 16 identity + 4 payload size + 4 name count. Names follow it, and the payload size does not
    // include them.
    bytes += U32(1) + U32(type) + identity + U32(payloadSize);
    // UINT32_MAX stands for "count the names given". Any other value is written as it is, so a
    // test can claim names that are not there, or pass 1 and append a malformed name itself.
    bytes += U32(nameCount != UINT32_MAX ? nameCount : uint32_t(names.size()));
    for (const std::string& name : names)
        bytes += U32(uint32_t(name.size())) + name;
    return bytes;
}

// A blob payload: the string's length and bytes.
std::string Blob(const std::string& text)
{
    // Blob("abc") is 03 00 00 00 followed by the three letters, 7 bytes in all, which is why 7
    // turns up as the payload size in so many headers below. The database tag has the same form.
    return U32(uint32_t(text.size())) + text;
}

// Gives the raw 16 digest bytes rather than hex text, so the result can be placed directly in a
// header or compared with Identity().
std::string Md5(const std::string& bytes)
{
    CRunningMD5Sum md5;
    md5.Begin();
    md5.Update(bytes.data(), bytes.size());
    // The digest is only complete after End(), so it has to come before GetDigestBytes().
    md5.End();
    return std::string(reinterpret_cast<const char*>(md5.GetDigestBytes()), 16);
}

// Copies the identity's words as they lie in memory. Comparing that with Words() or Md5()
// therefore also checks that memory order and file order agree.
std::string Identity(const CHashID& id)
{
    return std::string(reinterpret_cast<const char*>(id.GetWords()), 16);
}

// The length is passed explicitly because records contain NUL bytes, at which a plain C string
// conversion would stop.
std::string Contents(CMemoryIOStream& stream)
{
    return std::string(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize());
}

// A payload of text, an inner hashed record and more text; checks the nesting depth while writing.
class COuterAsset : public CSourceAsset
{
public:
    COuterAsset() : CSourceAsset(ASSET_TYPE_SHADED_MESH) {}
    bool Serialize(CIOStream& stream, bool bWrite) override
    {
        std::string head = "head", tail = "tail";
        // The depth is taken here, during the payload, because it is back at 0 once WriteRecord
        // returns. The initial -1 would show that Serialize never ran.
        depthSeen = GetAssetRecordNestingDepth();
        // The order of the three parts is the payload layout the nesting test rebuilds by hand,
        // and the && chain stops at the first part that fails.
        return SerializeString(head, stream, bWrite) && inner.WriteRecord(stream, false, true) &&
               SerializeString(tail, stream, bWrite);
    }
    CBlobAsset inner{ASSET_TYPE_MATERIAL, "inner payload"};
    int32_t depthSeen = -1;
};

// A payload that holds another record, read back through the world's data set as a nested object.
class CNestingAsset : public CSourceAsset
{
public:
    CNestingAsset() : CSourceAsset(ASSET_TYPE_SHADED_MESH) {}
    bool Serialize(CIOStream& stream, bool bWrite) override
    {
        if (bWrite)
            return inner.WriteRecord(stream, false, true);
        // The flag has to be sampled while the payload is being read, since the data set clears it
        // again when the load ends.
        s_loadingSeen = GetWorldDataSet()->IsDatabaseLoading();
        // No name is passed for the nested object, which leaves it to the data set whether to make
        // one up. The last test of this kind checks both outcomes.
        s_nested = GetWorldDataSet()->GetObject(stream, nullptr, ASSET_TYPE_MATERIAL);
        return s_nested != nullptr;
    }
    // The data set creates the object it reads into through this factory, so a test has no pointer
    // to that instance. The two static members below are how the values seen in Serialize get back
    // to the test.
    static CSourceAsset* Create() { return new CNestingAsset; }

    CBlobAsset inner{ASSET_TYPE_MATERIAL, "nested payload"};
    static inline CSourceAsset* s_nested = nullptr;
    static inline bool s_loadingSeen = false;
};

// Adds helpers for single records and database files to the shared fixture. A new asset returned
// by ReadAssetRecord belongs to the caller until SetHashID enters it in the data set, so tests
// that don't register it delete it themselves.
class AssetRecordTest : public test::AssetFixture
{
protected:
    // Reads one record from the bytes; returns the result and leaves the stream's position in 'at'.
    bool Read(const std::string& bytes, CSourceAsset*& asset, uint32_t& at, uint16_t headerless = ASSET_TYPE_NONE)
    {
        CMemoryIOStream stream;
        stream.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
        bool result = m_dataSet->ReadAssetRecord(stream, headerless, asset, true);
        at = stream.Tell();
        return result;
    }

    // The ASSERT macros in here leave only this helper. If writing fails, the test is marked as
    // failed but carries on, and the load after it will probably report errors of its own.
    void WriteDatabase(const std::string& path, const std::string& body, bool bCompressed)
    {
        if (!bCompressed)
        {
            ASSERT_TRUE(FileWrite(path.c_str(), body.data(), uint32_t(body.size())));
            return;
        }
        CBZ2IOStream stream;
        stream.Open(path.c_str(), true);
        ASSERT_TRUE(stream.Write(body.data(), 1, uint32_t(body.size())));
        ASSERT_TRUE(stream.Close());
    }

    // A database starts with 16 bytes before its first record: the tag as a length-prefixed string
    // (8), a zero word (4) and the record count (4). The count is free to differ from what
    // follows.
    static std::string DatabaseHead(uint32_t count) { return Blob("QzDB") + U32(0) + U32(count); }
};

TEST_F(AssetRecordTest, RecordBytesMatchAHandComputedHeader)
{
    CBlobAsset asset(ASSET_TYPE_SHADED_MESH, "abc");
    asset.AddFileRefName("x");
    asset.AddFileRefName("yz");
    CMemoryIOStream stream;
    ASSERT_TRUE(asset.WriteRecord(stream, true, true));

    // Words() turns 0x92110c54 into the bytes 54 0c 11 92, the order in which a digest is normally
    // printed. The hashed payload is the length 3 and "abc", not "abc" alone.
    const std::string digest = Words({0x92110c54, 0x7ca9b0da, 0x2a5a454a, 0x5b8e2231}); // MD5 of the payload
    // Spelled out instead of using ASSET_RECORD_MAGIC, so that a changed constant fails here. The
    // 16 takes in the NUL after the 15 visible characters.
    std::string expected("Dovrenkal Asset\0", 16);
    expected += U32(1) + U32(2) + digest + U32(7) + U32(2) + U32(1) + "x" + U32(2) + "yz";
    expected += U32(3) + "abc";
    EXPECT_EQ(Contents(stream), expected);
    EXPECT_EQ(Identity(asset.GetID()), digest);

    // Without hashing the identity stays as it was; without names the count is 0.
    CBlobAsset plain(ASSET_TYPE_MATERIAL, "abc");
    plain.AddFileRefName("x");
    CMemoryIOStream second;
    ASSERT_TRUE(plain.WriteRecord(second, false, false));
    EXPECT_EQ(Contents(second), Header(1, kUnsetIdentity, 7) + Blob("abc"));
    EXPECT_FALSE(plain.GetID().IsSet());
}

// a and b differ in type and name but hold the same payload, so they share an identity. c differs
// from them by one letter and must not. The identity is computed while writing, which is why each
// asset is written before the comparison.
TEST_F(AssetRecordTest, IdentityIsTheDigestOfThePayloadAlone)
{
    CBlobAsset a(ASSET_TYPE_MATERIAL, "content"), b(ASSET_TYPE_TEXTURE_BITMAP, "content"),
        c(ASSET_TYPE_MATERIAL, "contenu");
    b.AddFileRefName("a different name");
    for (CBlobAsset* asset : {&a, &b, &c})
    {
        CMemoryIOStream stream;
        ASSERT_TRUE(asset->WriteRecord(stream, true, true));
    }
    EXPECT_EQ(a.GetID(), b.GetID());
    EXPECT_FALSE(a.GetID() == c.GetID());
    EXPECT_EQ(Identity(a.GetID()), Md5(Blob("content")));
}

// The header's size and digest stand ahead of the payload they describe, and bytes that are
// already compressed can't be patched afterwards. The test therefore writes the same two assets to
// both kinds of stream and compares the uncompressed bytes.
TEST_F(AssetRecordTest, ABzip2StreamGetsTheSameBytesAsAPlainFile)
{
    std::string big(10000, 'q');
    // 7919 leaves 15 when divided by 26, so the letters run a, p, e, t and so on, and go through
    // the whole alphabet every 26 positions instead of forming one long run.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + (i * 7919) % 26);
    CBlobAsset small(ASSET_TYPE_MATERIAL, "small"), large(ASSET_TYPE_SHADED_MESH, big);
    small.AddFileRefName("s.tex");

    CFileIOStream plain;
    plain.Open(Path("plain.bin").c_str(), true);
    CBZ2IOStream packed;
    packed.Open(Path("packed.bz2").c_str(), true);
    for (CIOStream* stream : {static_cast<CIOStream*>(&plain), static_cast<CIOStream*>(&packed)})
    {
        ASSERT_TRUE(small.WriteRecord(*stream, true, true));
        ASSERT_TRUE(large.WriteRecord(*stream, false, true));
    }
    ASSERT_TRUE(plain.Close());
    ASSERT_TRUE(packed.Close());

    const std::string expected = m_dir.ReadFile("plain.bin");
    CBZ2IOStream reader;
    reader.Open(Path("packed.bz2").c_str(), false);
    std::string unpacked(expected.size() + 16, '\0');
    // The element size is 1, so the returned count is a number of bytes. The buffer has 16 bytes
    // to spare, which the resize below removes before comparing.
    EXPECT_EQ(reader.Read(unpacked.data(), 1, uint32_t(expected.size())), expected.size());
    unpacked.resize(expected.size());
    EXPECT_EQ(unpacked, expected);
    // Makes sure the packed file really is compressed; two plain files would pass the check above
    // as well.
    EXPECT_NE(m_dir.ReadFile("packed.bz2"), expected);
}

// The outer digest has to cover the inner record in its finished form, with the inner size and
// digest in place. If the outer hash took in a provisional inner header that was filled in later,
// it would not equal the MD5 of the bytes in the stream.
TEST_F(AssetRecordTest, ANestedRecordLeavesTheOuterDigestEqualToTheFinalPayload)
{
    COuterAsset outer;
    CMemoryIOStream stream;
    ASSERT_TRUE(outer.WriteRecord(stream, false, true));
    EXPECT_EQ(outer.depthSeen, 1);
    EXPECT_EQ(GetAssetRecordNestingDepth(), 0);

    const std::string bytes = Contents(stream);
    const std::string innerRecord = Header(1, Md5(Blob("inner payload")), 17) + Blob("inner payload");
    const std::string payload = Blob("head") + innerRecord + Blob("tail");
    // The record was written without names, so the payload begins right after the fixed header.
    EXPECT_EQ(bytes.substr(ASSET_RECORD_HEADER_SIZE), payload);
    EXPECT_EQ(Identity(outer.GetID()), Md5(payload));
    EXPECT_EQ(Identity(outer.inner.GetID()), Md5(Blob("inner payload")));

    // The same record written into a stream whose digest is taken from outside.
    CIOMD5Sum outside;
    CMemoryIOStream watched;
    // This digest covers the whole record, outer header included, while the asset's own covers
    // just its payload. Both must come out right when the two are taken in the same write.
    watched.SetHashSink(&outside);
    COuterAsset again;
    ASSERT_TRUE(again.WriteRecord(watched, false, true));
    watched.SetHashSink(nullptr);
    EXPECT_EQ(Contents(watched), bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(outside.GetDigest()), 16), Md5(bytes));
}

TEST_F(AssetRecordTest, ReadRecordFillsAnExistingAssetWithOrWithoutHeader)
{
    CBlobAsset target(ASSET_TYPE_MATERIAL);
    const std::string record = test::RecordBytes(ASSET_TYPE_MATERIAL, "reloaded", true, {"name"});
    CMemoryIOStream stream;
    stream.SetBuffer(record.data(), int32_t(record.size()), false);
    // ReadRecord loads into an asset that already exists, so the payload replaces its content, but
    // the name in the record does not become one of its names.
    ASSERT_TRUE(target.ReadRecord(stream));
    EXPECT_EQ(target.m_bytes, "reloaded");
    EXPECT_EQ(target.GetFileRefCount(), 0u) << "names are not taken";
    EXPECT_TRUE(target.GetID().IsSet());

    // These bytes don't start with the magic, so they are read as a bare payload of the target's
    // own type.
    const std::string headerless = Blob("bare");
    stream.SetBuffer(headerless.data(), int32_t(headerless.size()), false);
    ASSERT_TRUE(target.ReadRecord(stream));
    EXPECT_EQ(target.m_bytes, "bare");

    // A payload size of 0 is a failure, not an empty asset. Even an empty string needs 4 bytes for
    // its length.
    const std::string empty = Header(1, kUnsetIdentity, 0);
    stream.SetBuffer(empty.data(), int32_t(empty.size()), false);
    EXPECT_FALSE(target.ReadRecord(stream));

    // 30 bytes end inside the identity, which occupies bytes 24 to 39. The magic is intact, so
    // this is reported as a damaged record and not taken for a headerless one.
    const std::string cut = record.substr(0, 30);
    stream.SetBuffer(cut.data(), int32_t(cut.size()), false);
    test::LogCapture log;
    EXPECT_FALSE(target.ReadRecord(stream));
    EXPECT_TRUE(log.Contains("is cut short"));
}

// ReadAssetRecord has three outcomes: true with a new asset, false with a null pointer on failure,
// and false with the existing asset when the identity is already known. In the last case the names
// are still handed over, and the stream moves past the payload.
TEST_F(AssetRecordTest, AKnownIdentityIsSkippedWithoutReadingItsPayload)
{
    const std::string first = test::RecordBytes(ASSET_TYPE_MATERIAL, "shared", true, {"first"});
    const std::string again = test::RecordBytes(ASSET_TYPE_MATERIAL, "shared", true, {"second", "first"});
    const std::string next = test::RecordBytes(ASSET_TYPE_MATERIAL, "next", true, {"next"});
    const std::string bytes = first + again + next;
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), false);

    CSourceAsset* asset = nullptr;
    ASSERT_TRUE(m_dataSet->ReadAssetRecord(stream, ASSET_TYPE_NONE, asset, true));
    // Registration is what makes the identity known. Without it the second record would be read as
    // another new asset.
    ASSERT_EQ(m_dataSet->SetHashID(asset, false), asset);
    // The counter is static and also moves with other tests, so only its difference from this
    // point means anything.
    const int serialized = CBlobAsset::s_serializeCalls;

    test::LogCapture log;
    CSourceAsset* known = nullptr;
    EXPECT_FALSE(m_dataSet->ReadAssetRecord(stream, ASSET_TYPE_NONE, known, true));
    EXPECT_EQ(known, asset);
    EXPECT_EQ(CBlobAsset::s_serializeCalls, serialized);
    EXPECT_EQ(stream.Tell(), first.size() + again.size());
    EXPECT_TRUE(log.Contains("CSourceDataSet: Transferring File Ref second to Existing Asset first!\n"));
    EXPECT_TRUE(log.Contains("CSourceDataSet: File Reference first already exists! Skipping...\n"));
    EXPECT_EQ(m_dataSet->FindAssetByName("second"), asset);

    CSourceAsset* third = nullptr;
    ASSERT_TRUE(m_dataSet->ReadAssetRecord(stream, ASSET_TYPE_NONE, third, true));
    EXPECT_EQ(AsBlob(third)->m_bytes, "next");
    EXPECT_STREQ(third->GetFileRef(), "next");
    delete third;
}

// Each case is followed by four trailer bytes to show where the stream ends up. When the payload's
// extent is known and lies inside the stream, the reader can step over a bad record; otherwise its
// position is left unchecked. No asset is registered here, so reusing one identity never triggers
// the skip for known assets.
TEST_F(AssetRecordTest, BadRecordsGiveNothingAndLeaveTheStreamWhereItCanGoOn)
{
    const std::string id = Words({1, 2, 3, 4});
    const std::string trailer = "NEXT";
    struct Case
    {
        const char* what;
        std::string bytes;
        uint16_t headerless;
        bool bResult;
        bool bAtTrailer; // the stream stands at the bytes after the record
        const char* log;
    };
    // Header(1, id, 7) fits Blob("abc") exactly, and the cases vary it from there. Size 9 leaves
    // two bytes unread and size 5 is two too few. 0x40000000 names of at least 4 bytes each need
    // 2^32 bytes, a product that wraps to 0 in 32 bits, and a name length of 0xFFFFFFF0 wraps as
    // soon as 16 is added.
    const Case cases[] = {
        {"good record", Header(1, id, 7) + Blob("abc"), 0, true, true, nullptr},
        {"unknown type", Header(9, id, 7) + Blob("abc"), 0, false, true, "unknown asset type 9"},
        {"type 0", Header(0, id, 7) + Blob("abc"), 0, false, true, "unknown asset type 0"},
        {"payload size 0", Header(1, id, 0), 0, false, true, nullptr},
        {"payload reads short", Header(1, id, 9) + Blob("abc") + "xy", 0, false, true, "read 7 of its 9 bytes"},
        {"payload reads long", Header(1, id, 5) + Blob("abc"), 0, false, false, "read 7 of its 5 bytes"},
        {"payload fails", Header(1, id, 7) + U32(100) + "abc", 0, false, true, nullptr},
        {"payload past the end", Header(1, id, 1000) + Blob("abc"), 0, false, false, "longer than"},
        {"huge name count", Header(1, id, 7, {}, 0x40000000) + Blob("abc"), 0, false, false, "cannot fit"},
        {"huge name length", Header(1, id, 7, {}, 1) + U32(0xFFFFFFF0) + Blob("abc"), 0, false, false, nullptr},
        {"cut in the header", Header(1, id, 7).substr(0, 20), 0, false, false, "cut short"},
        {"bad magic, no headerless type", "Dovrenkal Assex" + std::string(40, 'z'), 0, false, false, nullptr},
        {"bad magic read headerless", Blob("abc"), ASSET_TYPE_MATERIAL, true, true, nullptr},
        {"headerless fails", U32(50) + "abc", ASSET_TYPE_MATERIAL, false, false, nullptr},
        {"empty stream", "", ASSET_TYPE_MATERIAL, false, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        CSourceAsset* asset = nullptr;
        uint32_t at = 0;
        const std::string bytes = c.bytes + trailer;
        EXPECT_EQ(Read(bytes, asset, at, c.headerless), c.bResult);
        EXPECT_EQ(asset != nullptr, c.bResult);
        if (c.bAtTrailer)
        {
            EXPECT_EQ(at, c.bytes.size());
        }
        if (c.log)
        {
            EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        }
        delete asset;
    }
    EXPECT_EQ(m_dataSet->GetNameCount(), 0u);
}

TEST_F(AssetRecordTest, AParameterPayloadThatDoesNotReadIsReported)
{
    // The payload is 11 + 5 = 16 bytes and its size is stated correctly, so the failure comes from
    // the content and not from the record's framing.
    const std::string payload = Blob("Unknown") + Blob("v");
    const std::string bytes = Header(ASSET_TYPE_PARAMETER, Words({5, 6, 7, 8}), uint32_t(payload.size()), {"p"}) +
                              payload;
    CMemoryIOStream stream;
    // Gives the memory stream a name, which the second message below is expected to quote.
    stream.Open("params.bin", false);
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), false);
    test::LogCapture log;
    CSourceAsset* asset = nullptr;
    EXPECT_FALSE(m_dataSet->ReadAssetRecord(stream, ASSET_TYPE_NONE, asset, true));
    EXPECT_TRUE(log.Contains("Parameter Out of Date!\n"));
    EXPECT_TRUE(log.Contains("Parameter Binary Versions Incompatable! params.bin\n"));
    // 48 header bytes, 5 for the name and 16 of payload put the end at 69. The reader must stand
    // there even though the payload was rejected, or the next record would be lost.
    EXPECT_EQ(stream.Tell(), bytes.size());
}

// Runs each database test twice: the parameter is true for a bzip2 file and false for a plain one.
class AssetDatabaseTest : public AssetRecordTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(AssetDatabaseTest, LoadsRecordsWithDuplicateIdentitiesAndNames)
{
    // The third record repeats the payload of the first, so it adds no object and only hands over
    // its names. "a2" is new, while "A1" matches "a1" because names ignore case, which leaves
    // alpha with two. The fourth record has new content but claims "b1", which stays with beta, so
    // gamma is reachable only as "g1".
    const std::string body = DatabaseHead(4) + test::RecordBytes(1, "alpha", true, {"a1"}) +
                             test::RecordBytes(4, "beta", true, {"b1"}) +
                             test::RecordBytes(1, "alpha", true, {"a2", "A1"}) +
                             test::RecordBytes(2, "gamma", true, {"b1", "g1"});
    const std::string path = Path(ASSET_DATABASE_FILE_NAME);
    WriteDatabase(path, body, GetParam());

    test::LogCapture log;
    ASSERT_TRUE(m_dataSet->LoadObjectSet(path.c_str()));
    // The two lines follow each other directly because the data set is still empty and there is
    // nothing to list between them.
    EXPECT_TRUE(log.Contains("CSourceDataSet::LoadObjectSet -- enumerating objects already loaded at the start...\n"
                             "CSourceDataSet::LoadObjectSet -- enumerating objects already loaded at the start... "
                             "done.\n"));
    // The loader tries bzip2 first, so the fallback message appears for the plain file only.
    EXPECT_EQ(log.Contains("trying to fallback"), !GetParam());
    CSourceAsset* alpha = m_dataSet->FindAssetByName("a2");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(m_dataSet->FindAssetByName("a1"), alpha);
    EXPECT_EQ(alpha->GetFileRefCount(), 2u);
    EXPECT_TRUE(log.Contains("CSourceDataSet: File Reference A1 already exists! Skipping...\n"));
    EXPECT_TRUE(log.Contains("CSourceDataSet: Two different objects share same filename! b1\n"));
    EXPECT_EQ(m_dataSet->GetAssetTypeByIndex(m_dataSet->GetAssetIndex("b1")), ASSET_TYPE_TEXTURE_BITMAP);
    CSourceAsset* gamma = m_dataSet->FindAssetByName("g1");
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(AsBlob(gamma)->m_bytes, "gamma");
    EXPECT_TRUE(gamma->GetID().IsSet());
    EXPECT_FALSE(m_dataSet->IsDatabaseLoading());

    // Loading it again into the same data set adds nothing.
    log.Clear();
    ASSERT_TRUE(m_dataSet->LoadObjectSet(path.c_str()));
    EXPECT_TRUE(log.Contains("a1\n"));
    EXPECT_EQ(m_dataSet->FindAssetByName("g1"), gamma);
}

TEST_P(AssetDatabaseTest, TagAndCountDecideTheResult)
{
    const std::string path = Path("db.qzb");
    WriteDatabase(path, DatabaseHead(0), GetParam());
    EXPECT_TRUE(m_dataSet->LoadObjectSet(path.c_str()));

    // The tag is compared with case, and a wrong one rejects the file before any record is read,
    // however good the record itself is.
    WriteDatabase(path, Blob("QZDB") + U32(0) + U32(1) + test::RecordBytes(1, "x", true, {"x"}), GetParam());
    EXPECT_FALSE(m_dataSet->LoadObjectSet(path.c_str()));
    EXPECT_EQ(m_dataSet->FindAssetByName("x"), nullptr);

    // Here the file ends before the count. That is a failure, unlike a count of 0, which is a
    // valid empty database.
    WriteDatabase(path, Blob("QzDB") + U32(0), GetParam());
    EXPECT_FALSE(m_dataSet->LoadObjectSet(path.c_str()));
    EXPECT_FALSE(m_dataSet->LoadObjectSet(Path("missing.qzb").c_str()));
}

TEST_P(AssetDatabaseTest, LoadingStopsAtTheFirstUnreadableRecord)
{
    const std::string path = Path("db.qzb");
    // The middle entry is 64 bytes without the magic, longer than a record header, so it fails for
    // its content and not for being short. Nothing tells the loader how long it is, so it can't
    // find the third record.
    const std::string body = DatabaseHead(3) + test::RecordBytes(1, "one", true, {"one"}) +
                             Blob(std::string(60, 'h')) +
                             test::RecordBytes(1, "three", true, {"three"});
    WriteDatabase(path, body, GetParam());
    test::LogCapture log;
    EXPECT_FALSE(m_dataSet->LoadObjectSet(path.c_str()));
    EXPECT_TRUE(log.Contains("record 2 of 3"));
    EXPECT_TRUE(log.Contains("CSourceDataSet::LoadObjectSet -- read 1 of the 3 records in '" + path + "'.\n"))
        << log.Text();
    EXPECT_NE(m_dataSet->FindAssetByName("one"), nullptr);
    EXPECT_EQ(m_dataSet->FindAssetByName("three"), nullptr);
}

TEST_P(AssetDatabaseTest, AHugeCountIsBoundedByTheFile)
{
    const std::string path = Path("db.qzb");
    WriteDatabase(path, DatabaseHead(0xFFFFFFFF) + test::RecordBytes(1, "only", true, {"only"}), GetParam());
    test::LogCapture log;
    EXPECT_FALSE(m_dataSet->LoadObjectSet(path.c_str()));
    EXPECT_NE(m_dataSet->FindAssetByName("only"), nullptr);
    // Either message will do, since the two file forms need not notice the shortage at the same
    // point. What matters is that the load ends with the data and keeps the one record it found.
    EXPECT_TRUE(log.Contains("unreadable, stopping") || log.Contains("cannot fit"));
    EXPECT_TRUE(log.Contains("read 1 of the 4294967295 records in '" + path + "'")) << log.Text();
}

// The load is true only when every record read; otherwise one line says how many did, and those stay
// loaded.
TEST_P(AssetDatabaseTest, TheResultSaysWhetherEveryRecordRead)
{
    const std::string one = test::RecordBytes(1, "one", true, {"one"});
    const std::string three = test::RecordBytes(4, "three", true, {"three"});
    const std::string outOfDate = Blob("Unknown") + Blob("v");
    // "read" is the number the summary line must give. A record whose identity is known already
    // counts as read; one that was stepped over does not.
    struct Case
    {
        const char* what;
        std::string middle;
        bool ok;
        uint32_t read;
        bool threeLoaded;
    };
    // The second and third cases have sound sizes, so the loader skips them and still reaches
    // "three", making 2 read. The last two give a length that can't be followed, so it stops with
    // 1.
    const Case cases[] = {
        {"every record read, the second known already", test::RecordBytes(1, "one", true, {"uno"}), true, 3, true},
        {"a type nothing reads", Header(77, Words({1, 2, 3, 4}), 7, {"odd"}) + Blob("odd"), false, 2, true},
        {"a parameter payload out of date",
         Header(ASSET_TYPE_PARAMETER, Words({5, 6, 7, 8}), uint32_t(outOfDate.size()), {"p"}) + outOfDate, false, 2,
         true},
        {"a payload size past the file", Header(1, Words({9, 9, 9, 9}), 0xFFFFFF00, {"big"}) + Blob("big"), false, 1,
         false},
        {"a name longer than any path", Header(1, Words({7, 7, 7, 7}), 7, {}, 1) + U32(60000000) + "name", false, 1,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The cases share the records "one" and "three". In a used data set they would be known
        // already, and the checks below would pass without anything being loaded.
        FreshDataSet();
        const std::string path = Path("db.qzb");
        WriteDatabase(path, DatabaseHead(3) + one + c.middle + three, GetParam());
        test::LogCapture log;
        EXPECT_EQ(m_dataSet->LoadObjectSet(path.c_str()), c.ok);
        const std::string line = "CSourceDataSet::LoadObjectSet -- read " + std::to_string(c.read) +
                                 " of the 3 records in '" + path + "'.\n";
        // The summary line must be there on failure and absent on success, so a complete load
        // stays quiet.
        EXPECT_EQ(log.Contains(line), !c.ok) << log.Text();
        EXPECT_NE(m_dataSet->FindAssetByName("one"), nullptr);
        EXPECT_EQ(m_dataSet->FindAssetByName("three") != nullptr, c.threeLoaded);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, AssetDatabaseTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Bzip2" : "Plain"; });

TEST_F(AssetRecordTest, ADatabaseOfHugeNamesIsRefusedAtTheFirstName)
{
    // Six records, each with one name of 60,000,000 bytes: well under a kilobyte once compressed.
    constexpr uint32_t kRecords = 6;
    constexpr uint32_t kNameLength = 60000000;
    const std::string path = Path("hostile.qzb");
    {
        CBZ2IOStream stream;
        stream.Open(path.c_str(), true);
        const auto write = [&](const std::string& bytes)
        { ASSERT_TRUE(stream.Write(bytes.data(), 1, uint32_t(bytes.size()))); };
        write(DatabaseHead(kRecords));
        const std::string piece(1 << 20, 'n');
        for (uint32_t record = 0; record < kRecords; ++record)
        {
            // The first identity word changes with each record, so none of them can be passed over
            // as a duplicate.
            write(Header(1, Words({record + 1, 2, 3, 4}), 7, {}, 1) + U32(kNameLength));
            // Written in 1 MiB pieces to avoid holding a whole name in memory: 57 full pieces and
            // a last one of 231,168 bytes.
            for (uint32_t left = kNameLength; left > 0;)
            {
                const uint32_t count = std::min(left, uint32_t(piece.size()));
                write(piece.substr(0, count));
                left -= count;
            }
            write(Blob("abc"));
        }
        ASSERT_TRUE(stream.Close());
    }
    // The names are really present, some 360 MB once unpacked, so the load can't fail for lack of
    // data. The refusal has to come from the stated length.
    ASSERT_LT(std::filesystem::file_size(path), 2048u);

    test::LogCapture log;
    EXPECT_FALSE(m_dataSet->LoadObjectSet(path.c_str()));
    EXPECT_TRUE(log.Contains("read 0 of the 6 records in '" + path + "'")) << log.Text();
    EXPECT_TRUE(log.Contains("CSourceAsset::SerializeHeader -- a file reference of 60000000 bytes in '" +
                             path + "' is longer than any path!\n"));
    EXPECT_TRUE(log.Contains("record 1 of 6"));
    EXPECT_EQ(m_dataSet->GetNameCount(), 0u);
    EXPECT_EQ(m_dataSet->GetAssetByIndex(0), nullptr);
}

// Valid data reads back whole whatever its size, plain or compressed: a string that comes after and
// itself is past what one allocation from a compressed stream may take at once, and a database written
// by the engine's own records whose two records together are past it.
TEST_F(AssetRecordTest, LargeValidDataReadsBackWholeFromPlainAndCompressedFiles)
{
    const uint32_t MiB = 1u << 20;
    std::string head(70 * MiB, 'a');
    // One odd byte in the long run makes a shifted or repeated stretch show up in the comparison.
    head[12345] = 'b';
    for (const bool bCompressed : {false, true})
    {
        SCOPED_TRACE(bCompressed ? "bzip2 file" : "plain file");
        std::unique_ptr<CFileIOStream> writer(bCompressed ? new CBZ2IOStream : new CFileIOStream);
        std::unique_ptr<CFileIOStream> reader(bCompressed ? new CBZ2IOStream : new CFileIOStream);
        {
            SCOPED_TRACE("a string after 70 MiB");
            std::string tail = "the tail";
            writer->Open(Path("strings.bin").c_str(), true);
            ASSERT_TRUE(SerializeString(head, *writer, true));
            ASSERT_TRUE(SerializeString(tail, *writer, true));
            ASSERT_TRUE(writer->Close());
            reader->Open(Path("strings.bin").c_str(), false);
            std::string first, second;
            test::LogCapture log;
            EXPECT_TRUE(SerializeString(first, *reader, false)) << log.Text();
            EXPECT_TRUE(SerializeString(second, *reader, false)) << log.Text();
            reader->Close();
            // Compared inside EXPECT_TRUE so that a failure prints the size and not 70 MiB of
            // text.
            EXPECT_TRUE(first == head) << first.size();
            EXPECT_EQ(second, tail);
        }
        {
            SCOPED_TRACE("a database of two 40 MiB records");
            FreshDataSet();
            CBlobAsset first(ASSET_TYPE_MATERIAL, std::string(40 * MiB, 'p'));
            CBlobAsset second(ASSET_TYPE_MATERIAL, std::string(40 * MiB, 'q'));
            first.AddFileRefName("first");
            second.AddFileRefName("second");
            const std::string path = Path("large.qzb");
            writer->Open(path.c_str(), true);
            // The serializers take their value by reference, because the same call also reads, so
            // the head's fields need variables here.
            std::string tag = "QzDB";
            uint32_t word = 0, count = 2;
            ASSERT_TRUE(SerializeString(tag, *writer, true) && SerializeUInt32(word, *writer, true) &&
                        SerializeUInt32(count, *writer, true));
            ASSERT_TRUE(first.WriteRecord(*writer, true, true));
            ASSERT_TRUE(second.WriteRecord(*writer, true, true));
            ASSERT_TRUE(writer->Close());
            // Drops only the names; the payloads are still needed for the comparison at the end.
            first.ReleaseFileRefs();
            second.ReleaseFileRefs();

            test::LogCapture log;
            EXPECT_TRUE(m_dataSet->LoadObjectSet(path.c_str()));
            EXPECT_FALSE(log.Contains("unreadable")) << log.Text();
            EXPECT_EQ(m_dataSet->GetNameCount(), 2u);
            for (const auto& [name, expected] : {std::pair{"first", &first}, std::pair{"second", &second}})
            {
                CBlobAsset* loaded = AsBlob(m_dataSet->FindAssetByName(name));
                ASSERT_NE(loaded, nullptr) << name;
                EXPECT_TRUE(loaded->m_bytes == expected->m_bytes) << name << ": " << loaded->m_bytes.size();
            }
        }
    }
}

// An object found inside another record's payload is named after the stream when read on its own,
// but stays nameless during a database load. It is still entered in the data set, as its index
// shows.
TEST_F(AssetRecordTest, ObjectsNestedInADatabaseRecordGetNoMadeUpNames)
{
    // Makes the data set create a CNestingAsset for this type, so that its Serialize runs on the
    // nested record.
    RegisterAssetType(ASSET_TYPE_SHADED_MESH, &CNestingAsset::Create);
    CNestingAsset outer;
    outer.AddFileRefName("outer");
    CMemoryIOStream record;
    ASSERT_TRUE(outer.WriteRecord(record, true, true));
    const std::string path = Path(ASSET_DATABASE_FILE_NAME);
    WriteDatabase(path, DatabaseHead(1) + Contents(record), false);

    test::LogCapture log;
    ASSERT_TRUE(m_dataSet->LoadObjectSet(path.c_str()));
    EXPECT_TRUE(CNestingAsset::s_loadingSeen);
    ASSERT_NE(m_dataSet->FindAssetByName("outer"), nullptr);
    CSourceAsset* nested = CNestingAsset::s_nested;
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(AsBlob(nested)->m_bytes, "nested payload");
    EXPECT_GE(nested->GetIndex(), 0);
    EXPECT_EQ(nested->GetFileRefCount(), 0u);
    EXPECT_EQ(m_dataSet->GetNameCount(), 1u);
    EXPECT_TRUE(log.Contains("CSourceDataSet::GetObject -- Warning no reference name!\n"));

    // Read outside the database the same record names its nested object after the stream.
    FreshDataSet();
    CFileIOStream stream;
    stream.Open(path.c_str(), false);
    // Skips the 16 bytes of the database head to reach the outer record.
    ASSERT_TRUE(stream.Seek(int32_t(DatabaseHead(1).size()), STREAM_SEEK_START));
    ASSERT_NE(m_dataSet->GetObject(stream, "outer", ASSET_TYPE_NONE), nullptr);
    EXPECT_FALSE(CNestingAsset::s_loadingSeen);
    ASSERT_NE(CNestingAsset::s_nested, nullptr);
    ASSERT_EQ(CNestingAsset::s_nested->GetFileRefCount(), 1u);
    const std::string made = CNestingAsset::s_nested->GetFileRef();
    EXPECT_EQ(made.substr(0, path.size() + 1), path + "@");
}

TEST_F(AssetRecordTest, ATruncatedBzip2DatabaseLoadsWhatItCanAndStops)
{
    // Incompressible payloads across several 200 kB bzip2 blocks, then the file cut in two.
    uint32_t seed = 12345;
    std::string body = DatabaseHead(8);
    for (int i = 0; i < 8; ++i)
    {
        std::string payload(60000, '\0');
        for (char& c : payload)
        {
            // The unsigned multiplication wraps at 2^32 by definition, and the seed is fixed, so
            // each run produces the same file.
            seed = seed * 1664525u + 1013904223u;
            c = char((seed >> 24) | 1); // a blob is a string: no NUL
        }
        // A record takes 48 + 5 + 60,004 = 60,057 bytes. The temporary string behind c_str() lives
        // until the end of this statement, which covers the call.
        body += test::RecordBytes(1, payload, true, {std::to_string(i).c_str()});
    }
    const std::string path = Path("cut.qzb");
    WriteDatabase(path, body, true);
    // bzip2 can only unpack whole blocks. Record 0 ends at byte 60,073, inside the first block,
    // while record 7 starts at 420,415 of 480,472, well beyond what 60% of the file can give back.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);

    test::LogCapture log;
    m_dataSet->LoadObjectSet(path.c_str());
    EXPECT_NE(m_dataSet->FindAssetByName("0"), nullptr);
    EXPECT_EQ(m_dataSet->FindAssetByName("7"), nullptr);
    EXPECT_TRUE(log.Contains("unreadable, stopping"));
}

} // namespace
