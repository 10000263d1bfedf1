// Attachment records: the type factory, the effect attach point's node text and its byte record,
// read and written alone and inside a mesh file.
#include "AttachTestTypes.h"

#include "core/IOStream.h"
#include "level/RegisterLevel.h"
#include "mesh/AttachObjects.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "support/ByteRecords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <string>
#include <vector>

using namespace attachtest;
using namespace testbytes;

namespace
{

TEST(AttachSourceData, FactoryKnowsTheTableNamesOnceTheirOwnersRegister)
{
    // While the scope lives, "sprite" makes a TestRecord. The lookup ignores case, and a null name
    // gives null.
    TestTypeScope scope;
    EXPECT_EQ(CreateAttachSourceData(nullptr), nullptr);
    EXPECT_NE(dynamic_cast<TestRecord*>(CreateAttachSourceData("sprite").get()), nullptr);
    EXPECT_NE(dynamic_cast<TestRecord*>(CreateAttachSourceData("SpRiTe").get()), nullptr);
    // In the table but not registered by anyone here.
    for (const char* name : {"text", "sound", "particlesystem", "advertisement"})
        EXPECT_EQ(CreateAttachSourceData(name), nullptr) << name;
    // The whole name has to match: a longer word that starts with a known name finds nothing, nor
    // does an empty one.
    EXPECT_EQ(CreateAttachSourceData("sprites"), nullptr);
    EXPECT_EQ(CreateAttachSourceData(""), nullptr);

    test::LogCapture log;
    // Only names in the fixed table can be registered. Any other is refused with a log line and
    // stays unknown.
    EXPECT_FALSE(RegisterAttachSourceDataType("bogus", NewTestRecord));
    EXPECT_TRUE(log.Contains("'bogus' is not an attachment type"));
    EXPECT_EQ(CreateAttachSourceData("bogus"), nullptr);

    // Registering a null maker succeeds and takes the old one away, which returns the name to the
    // state of "text" and "sound" above.
    EXPECT_TRUE(RegisterAttachSourceDataType("sprite", nullptr));
    EXPECT_EQ(CreateAttachSourceData("sprite"), nullptr);
}

struct ParseCase
{
    const char* m_name;
    const char* m_text;
    // Labels of the entries in order; "*" marks an entry parsed from the whole text.
    std::vector<std::string> m_labels;
};

// The cases pin one rule: each complete "attach = { ... }" block with a known type gives an entry,
// and the whole text is tried as a single entry only when the blocks gave none. In the
// unterminated case the block is cut off, so the whole text is used and its first label, "outer",
// counts. After one complete block there is no such fallback, so "cut" never appears.
const ParseCase PARSE_CASES[] = {
    {"no block, a type: one entry from the whole text", "type = sprite\nlabel = whole\n", {"*whole"}},
    {"two blocks, nested braces in the first",
     "attach = {\n type = sprite\n label = first\n inner = { a = { b } }\n}\n"
     "attach = {\n type = sprite\n label = second\n}\n",
     {"first", "second"}},
    {"an unterminated block gives none, then the whole text",
     "type = sprite\nlabel = outer\nattach = {\n type = sprite\n label = cut\n",
     {"*outer"}},
    {"an unterminated block after a complete one: only the complete one",
     "attach = {\n type = sprite\n label = done\n}\nattach = {\n type = sprite\n label = cut\n",
     {"done"}},
    {"attach { opens nothing", "attach {\ntype = sprite\nlabel = plain\n}\n", {"*plain"}},
    {"attach followed by a word passes it over", "attach sprite = {\ntype = sprite\nlabel = x\n}\n", {"*x"}},
    {"unknown types are skipped",
     "attach = { type = bogus }\nattach = {\n type = sprite\n label = kept\n}\nattach = {\n label = "
     "untyped\n}\n",
     {"kept"}},
    {"only unknown types: the whole text's type is unknown too", "attach = {\n type = bogus\n}\n", {}},
    {"case of the word and of the type", "ATTACH = {\n TYPE = SPRITE\n label = loud\n}\n", {"loud"}},
    {"a commented block is no block", "// attach = { type = sprite }\nlabel = c\n", {}},
    {"no type anywhere", "label = nothing\nvalue = 3\n", {}},
    {"empty text", "", {}},
};

TEST(EffectAttachPoint, ParseTextCases)
{
    TestTypeScope scope;
    test::LogCapture log;
    for (const ParseCase& c : PARSE_CASES)
    {
        SCOPED_TRACE(c.m_name);
        CEffectAttachPoint point;
        // Parsing succeeds even when it yields no entry, so callers have to look at the count and
        // not at the result.
        EXPECT_TRUE(point.ParseText(c.m_text, nullptr, CXForm()));
        std::vector<std::string> labels;
        for (uint32_t i = 0; i < point.GetEntryCount(); ++i)
        {
            TestRecord* record = EntryOf(point, i);
            ASSERT_NE(record, nullptr);
            // A block's body is shorter than the text around it, so a record that holds the entire
            // text can only come from the fallback.
            labels.push_back((record->m_text == c.m_text ? "*" : "") + record->m_label);
        }
        EXPECT_EQ(labels, c.m_labels);
    }
    EXPECT_EQ(log.Text(), "") << "parsing reports nothing";
}

TEST(EffectAttachPoint, BlockBodiesReachTheRecordWithTheBuildNodeAndTransform)
{
    TestTypeScope scope;
    CEffectAttachPoint point;
    // ParseProperties takes no transform, so the 2 expected in the record's y further down must
    // come from the point's own.
    point.m_xform = CXForm(C3DVector(1, 2, 3));
    AttachPointSource source;
    source.m_boundingRadius = 5.0f;
    const char* text = "name = node\nattach = {\n type = sprite\n value = 7\n sub = { x }\n}\n";
    EXPECT_TRUE(point.ParseProperties(text, source, 0));
    ASSERT_EQ(point.GetEntryCount(), 1u);
    TestRecord* record = EntryOf(point, 0);
    ASSERT_NE(record, nullptr);
    // The body runs from just after the opening brace to just before its matching closing one. The
    // line breaks at both ends are kept, and the inner "sub" braces do not end it.
    EXPECT_EQ(record->m_text, "\n type = sprite\n value = 7\n sub = { x }\n");
    EXPECT_EQ(record->m_value, 7u);
    // The record receives the address of the caller's source, not of a copy.
    EXPECT_EQ(record->m_buildNode, &source);
    EXPECT_EQ(record->m_transform.m_position.y, 2.0f);

    // A new parse replaces the entries; a text with none leaves none.
    EXPECT_TRUE(point.ParseText("label = gone\n", nullptr, CXForm()));
    EXPECT_EQ(point.GetEntryCount(), 0u);
    // An index past the last entry gives null.
    EXPECT_EQ(point.GetEntry(0), nullptr);
}

TEST(EffectAttachPoint, TokensLongerThanTheBufferDoNotHideABlock)
{
    TestTypeScope scope;
    // The 600-character word stands ahead of the block, so the parse has to get past it to reach
    // the label.
    const std::string text =
        "note = " + std::string(600, 'n') + "\nattach = {\n type = sprite\n label = late\n}\n";
    CEffectAttachPoint point;
    EXPECT_TRUE(point.ParseText(text.c_str(), nullptr, CXForm()));
    ASSERT_EQ(point.GetEntryCount(), 1u);
    EXPECT_EQ(EntryOf(point, 0)->m_label, "late");
}

// The bytes of one entry as the record stores it.
Bytes Entry(const std::string& name, uint32_t value, const std::string& label)
{
    // The layout is the type name with its zero, four bytes of value, then the label with its
    // zero. For "sprite", 11 and "a" that makes 7 + 4 + 2 = 13 bytes.
    ByteBuilder b;
    for (char c : name)
        b.m_bytes.push_back(uint8_t(c));
    b.m_bytes.push_back(0);
    b.U32(value);
    for (char c : label)
        b.m_bytes.push_back(uint8_t(c));
    b.m_bytes.push_back(0);
    return b.m_bytes;
}

CEffectAttachPoint TwoEntryPoint()
{
    CEffectAttachPoint point;
    point.AddEntry(Record("a", 11));
    point.AddEntry(Record("bb", 22));
    return point;
}

TEST(EffectAttachPoint, RecordIsVersionCountThenNamedEntries)
{
    TestTypeScope scope;
    CEffectAttachPoint point = TwoEntryPoint();
    CMemoryIOStream writer;
    ASSERT_TRUE(point.Serialize(writer, true, 0));
    // Version and count take 8 bytes and the entries 13 and 14, so the whole record is 35 bytes
    // long with no padding or length fields.
    const Bytes expected = ByteBuilder()
                               .U32(1001)
                               .U32(2)
                               .Append(Entry("sprite", 11, "a"))
                               .Append(Entry("sprite", 22, "bb"))
                               .m_bytes;
    EXPECT_EQ(Held(writer), expected);

    CEffectAttachPoint read;
    // This entry must be gone after the read, which replaces the entries and does not append to
    // them.
    read.AddEntry(Record("old"));
    Reader reader(expected);
    // The last argument differs from the 0 given on writing, and the record still reads the same.
    ASSERT_TRUE(read.Serialize(reader.m_stream, false, 12345));
    ASSERT_EQ(read.GetEntryCount(), 2u);
    EXPECT_EQ(EntryOf(read, 0)->m_label, "a");
    EXPECT_EQ(EntryOf(read, 0)->m_value, 11u);
    EXPECT_EQ(EntryOf(read, 1)->m_label, "bb");
    // The read has to stop exactly at the record's end, because in a file other data may follow
    // directly.
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 0u);
}

TEST(EffectAttachPoint, Version1000ReadsAndDropsAWordPerEntry)
{
    TestTypeScope scope;
    // In version 1000 the extra words stand together between the count and the first entry, one
    // for each entry, so two entries bring eight more bytes. The upper-case name shows that names
    // are matched without regard to case on reading too.
    const Bytes bytes = ByteBuilder()
                            .U32(1000)
                            .U32(2)
                            .U32(0xDEAD)
                            .U32(0xBEEF)
                            .Append(Entry("sprite", 1, "x"))
                            .Append(Entry("SPRITE", 2, "y"))
                            .m_bytes;
    CEffectAttachPoint point;
    Reader reader(bytes);
    ASSERT_TRUE(point.Serialize(reader.m_stream, false, 0));
    ASSERT_EQ(point.GetEntryCount(), 2u);
    EXPECT_EQ(EntryOf(point, 0)->m_value, 1u);
    EXPECT_EQ(EntryOf(point, 1)->m_label, "y");
    EXPECT_EQ(reader.m_stream.GetBytesLeft(), 0u);

    // Written back as the current version, without the extra words.
    CMemoryIOStream writer;
    ASSERT_TRUE(point.Serialize(writer, true, 0));
    // The second name comes back in lower case: what is written is the record's own type name, not
    // the spelling that was read.
    EXPECT_EQ(Held(writer), ByteBuilder()
                                .U32(1001)
                                .U32(2)
                                .Append(Entry("sprite", 1, "x"))
                                .Append(Entry("sprite", 2, "y"))
                                .m_bytes);
}

TEST(EffectAttachPoint, VersionsOutsideTheReadRangeFailAndKeepTheEntries)
{
    TestTypeScope scope;
    struct Case
    {
        uint32_t m_version;
        // Versions below 1000 log the re-export message, while those above 1001 fail without a
        // line from this class. 0xFFFFFFFF counts as above, so the comparison must be unsigned.
        bool m_logged;
    };
    for (Case c : {Case{999, true}, Case{0, true}, Case{1002, false}, Case{0xFFFFFFFF, false}})
    {
        SCOPED_TRACE(c.m_version);
        CEffectAttachPoint point = TwoEntryPoint();
        // The count of zero would be valid, which leaves the version as the only reason to fail.
        const Bytes bytes = ByteBuilder().U32(c.m_version).U32(0).m_bytes;
        Reader reader(bytes);
        test::LogCapture log;
        EXPECT_FALSE(point.Serialize(reader.m_stream, false, 0));
        EXPECT_EQ(log.Text(),
                  c.m_logged ? "Error found and old version of the attach Effects, re-export!\n" : "");
        // The version is checked before the old entries are dropped, so a refused record leaves
        // the point as it was.
        EXPECT_EQ(point.GetEntryCount(), 2u);
    }
}

TEST(EffectAttachPoint, EveryCutOfARecordFailsWithoutHarm)
{
    TestTypeScope scope;
    for (uint32_t version : {1000u, 1001u})
    {
        ByteBuilder b;
        b.U32(version).U32(2);
        // Version 1000 needs its two extra words here, or the names would be read from the wrong
        // offset.
        if (version == 1000)
            b.U32(5).U32(6);
        const Bytes bytes =
            b.Append(Entry("sprite", 1, "first")).Append(Entry("sprite", 2, "second")).m_bytes;
        // Runs through every shorter length, from an empty stream up to one that lacks only the
        // last label's closing zero. For version 1001 the record has 8 + 17 + 18 = 43 bytes, so
        // the cuts go from 0 to 42.
        for (size_t length = 0; length < bytes.size(); ++length)
        {
            SCOPED_TRACE(std::to_string(version) + " cut at " + std::to_string(length));
            Reader reader(bytes, length);
            CEffectAttachPoint point;
            EXPECT_FALSE(point.Serialize(reader.m_stream, false, 0));
            // Whatever was read stays consistent: a slot is a whole record or null.
            for (uint32_t i = 0; i < point.GetEntryCount(); ++i)
            {
                // Slots may exist for entries that were never reached; they are null, so code that
                // walks the entries after a failed read must expect that.
                if (point.GetEntry(i))
                {
                    EXPECT_NE(EntryOf(point, i), nullptr);
                }
            }
        }
        // The uncut record has to succeed, which shows that the failures above come from the cut
        // and not from the bytes.
        Reader whole(bytes);
        CEffectAttachPoint point;
        EXPECT_TRUE(point.Serialize(whole.m_stream, false, 0));
    }
}

TEST(EffectAttachPoint, CountsBeyondTheStreamAreRefusedBeforeAllocating)
{
    TestTypeScope scope;
    // Each count asks for more than the tail holds. Nine entries of version 1001 need 9 bytes and
    // have 8; two of version 1000 need 2 x 5 = 10 and have 9. The count 0x40000000 times the four
    // bytes of a word is 2 to the 32nd, which would wrap to 0 in 32 bits and slip through a
    // careless check.
    struct Case
    {
        uint32_t m_version;
        uint32_t m_count;
        size_t m_tail;
    };
    // Version 1001 needs a byte per entry, version 1000 five.
    for (Case c : {Case{1001, 0xFFFFFFFF, 8}, Case{1001, 9, 8}, Case{1000, 0x40000000, 64}, Case{1000, 2, 9}})
    {
        SCOPED_TRACE(std::to_string(c.m_version) + " count " + std::to_string(c.m_count));
        ByteBuilder b;
        b.U32(c.m_version).U32(c.m_count);
        // Appends m_tail zero bytes after the version and count, the space that the count is
        // measured against.
        b.m_bytes.resize(b.m_bytes.size() + c.m_tail, 0);
        Reader reader(b.m_bytes);
        CEffectAttachPoint point;
        test::LogCapture log;
        EXPECT_FALSE(point.Serialize(reader.m_stream, false, 0));
        EXPECT_TRUE(log.Contains("entries cannot fit")) << log.Text();
        // The refusal comes before any slot is made, unlike a failure inside an entry, which
        // leaves slots behind.
        EXPECT_EQ(point.GetEntryCount(), 0u);
    }
}

TEST(EffectAttachPoint, AnUnknownNameFailsTheRead)
{
    TestTypeScope scope;
    const Bytes bytes = ByteBuilder()
                            .U32(1001)
                            .U32(2)
                            .Append(Entry("sprite", 1, "ok"))
                            .Append(Entry("bogus", 2, "no"))
                            .m_bytes;
    Reader reader(bytes);
    CEffectAttachPoint point;
    test::LogCapture log;
    EXPECT_FALSE(point.Serialize(reader.m_stream, false, 0));
    EXPECT_TRUE(log.Contains("unknown attachment type 'bogus'"));
    // Both slots were made from the count before the entries were read. The failure does not undo
    // them: the first record stays and the second slot is null.
    ASSERT_EQ(point.GetEntryCount(), 2u);
    EXPECT_EQ(EntryOf(point, 0)->m_label, "ok");
    EXPECT_EQ(point.GetEntry(1), nullptr);
}

TEST(EffectAttachPoint, ANullEntryIsRefusedOnWriting)
{
    TestTypeScope scope;
    CEffectAttachPoint point;
    point.AddEntry(Record("a", 1));
    point.AddEntry(nullptr);
    point.AddEntry(Record("c", 3));
    CMemoryIOStream writer;
    // The version and the full count of 3 go out before the null entry is met, so the stream is
    // left holding a record that cannot be read back. A caller has to discard the output when this
    // returns false.
    EXPECT_FALSE(point.Serialize(writer, true, 0));
    // Nothing is written after the step that failed.
    EXPECT_EQ(Held(writer), ByteBuilder().U32(1001).U32(3).Append(Entry("sprite", 1, "a")).m_bytes);

    std::unique_ptr<CAttachObjectSourceData> empty;
    CMemoryIOStream other;
    // For a single entry the check precedes the first byte, so a refused entry leaves the stream
    // empty.
    EXPECT_FALSE(SerializeAttachDataEntry(empty, other, true));
    EXPECT_EQ(other.GetSize(), 0u);

    // Nor is a record without a type name: it could not be read back.
    for (const char* name : {static_cast<const char*>(nullptr), ""})
    {
        auto nameless = Record("n", 1);
        // Both a null and an empty type name are refused, again before anything is written.
        nameless->m_typeName = name;
        std::unique_ptr<CAttachObjectSourceData> entry(std::move(nameless));
        CMemoryIOStream writer;
        EXPECT_FALSE(SerializeAttachDataEntry(entry, writer, true));
        EXPECT_EQ(writer.GetSize(), 0u);
    }
}

TEST(EffectAttachPoint, RoundTripThroughAMeshFile)
{
    TestTypeScope scope;
    // Loading has to recreate the geometry and the attach points from the file, so their types are
    // registered before the round trip.
    RegisterMeshGeometry();
    RegisterLevel();
    test::TempDir dir;
    const std::string path = dir / "effects.mesh";
    {
        auto mesh =
            BuildShadedMesh("Billboard", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        auto point = std::make_unique<CEffectAttachPoint>();
        point->m_xform = CXForm(C3DVector(0, 0, 4));
        point->ParseText("attach = {\n type = sprite\n label = left\n value = 3\n}\n"
                         "attach = {\n type = sprite\n label = right\n value = 4\n}\n",
                         nullptr, point->m_xform);
        // The generic point goes in first, so the effect point lands at index 1 and its record is
        // read only after another point's.
        mesh->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
        mesh->AddAttachPoint(std::move(point), false, -1);
        // The file is written before the block ends and the mesh is destroyed, so everything
        // checked below comes from the file.
        ASSERT_TRUE(FinishShadedMesh(*mesh, path.c_str()));
    }
    CShadedMesh loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
    const CAttachTable& table = loaded.GetAttachTable();
    ASSERT_EQ(table.GetCount(), 2u);
    // The cast succeeds only if the loader made the derived class from the saved type and not a
    // plain attach point.
    auto* point = dynamic_cast<CEffectAttachPoint*>(table.GetAttachPoint(1));
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->m_attachType, ATTACH_EFFECT);
    // The transform is no part of the effect record tested above, so this checks what the mesh
    // file stores beside it.
    EXPECT_EQ(point->m_xform.m_position.z, 4.0f);
    ASSERT_EQ(point->GetEntryCount(), 2u);
    EXPECT_EQ(EntryOf(*point, 0)->m_label, "left");
    EXPECT_EQ(EntryOf(*point, 0)->m_value, 3u);
    EXPECT_EQ(EntryOf(*point, 1)->m_label, "right");
    EXPECT_EQ(EntryOf(*point, 1)->m_value, 4u);
    // The registration is global and would outlast this test, so the entry for the effect type is
    // cleared again.
    RegisterAttachPointType(ATTACH_EFFECT, nullptr);
}

TEST(EffectAttachPoint, AFailedEffectRecordFailsTheMeshLoad)
{
    TestTypeScope scope;
    RegisterMeshGeometry();
    RegisterLevel();
    test::TempDir dir;
    const std::string path = dir / "old.mesh";
    {
        auto mesh = BuildShadedMesh("Old", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        auto point = std::make_unique<CEffectAttachPoint>();
        point->AddEntry(Record("only", 5));
        // Here the effect point comes first and the generic one follows, so the load has to fail
        // with another record still to come.
        mesh->AddAttachPoint(std::move(point), false, -1);
        mesh->AddAttachPoint(CreateAttachPoint(ATTACH_GENERIC), false, -1);
        ASSERT_TRUE(FinishShadedMesh(*mesh, path.c_str()));
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes original{std::istreambuf_iterator<char>(in), {}};
    // The record is located by its own bytes, so the test needs no knowledge of the mesh file's
    // layout around it.
    const Bytes pattern = ByteBuilder().U32(1001).U32(1).Append(Entry("sprite", 5, "only")).m_bytes;
    const auto found = std::search(original.begin(), original.end(), pattern.begin(), pattern.end());
    ASSERT_NE(found, original.end());
    // Points at the first byte of the version; the offsets in the cases count from here.
    const size_t at = size_t(found - original.begin());

    struct Case
    {
        const char* m_name;
        size_t m_offset;
        uint8_t m_byte;
        const char* m_log;
    };
    // Numbers are stored low byte first, so 1001 is E9 03 00 00. Setting byte 0 to E7 gives 0x03E7
    // = 999, and setting byte 1 to 04 gives 0x04E9 = 1257. Offset 8 lies behind the version and
    // the count, on the first letter of the type name. The message for 1257 names the attach type,
    // because the effect record itself logs nothing for a version that is too new.
    const Case cases[] = {
        {"version 999", 0, 0xE7, "Error found and old version of the attach Effects, re-export!\n"},
        {"version 1257", 1, 0x04, "the record of attach type 62 could not be read"},
        {"an unknown name", 8, 'S' + 1, "unknown attachment type 'Tprite'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // Each case patches a new copy, so only one byte ever differs. The length stays the same,
        // which keeps all later data at its place.
        Bytes patched = original;
        patched[at + c.m_offset] = c.m_byte;
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before the load opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(patched.data()), std::streamsize(patched.size()));
        test::LogCapture log;
        CShadedMesh loaded;
        EXPECT_FALSE(loaded.LoadFromFile(path.c_str()));
        // Two messages are expected, the particular cause here and the mesh loader's general one
        // below, so the cause is not lost on the way up.
        EXPECT_TRUE(log.Contains(c.m_log)) << log.Text();
        EXPECT_TRUE(log.Contains("Error while loading the file"));
    }
    RegisterAttachPointType(ATTACH_EFFECT, nullptr);
}

} // namespace
