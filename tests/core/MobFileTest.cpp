/*
 * Checks the container format that packs several payloads into one file, and the file references
 * that name a whole file, a byte range or one entry. A container is a header with version and
 * entry count, then a directory of fixed-size entries, then the payloads. The tests build such
 * files byte by byte, independently of the writer, and compare both directions. Each test runs
 * inside its own temporary folder, so the relative file names stay apart. Many cases feed damaged
 * containers, which must be refused without altering the file.
 */
#include "core/MobFile.h"

#include "core/Files.h"
#include "core/IOStream.h"
#include "support/TempDir.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

// Little-endian bytes of a container built by hand.
struct Bytes
{
    std::string s;
    // Shifts the value out byte by byte, so the result does not depend on the byte order of the
    // machine. Returning the object lets a container be written as one chain of calls.
    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s += char((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& Name(const std::string& name)
    {
        // The field has a fixed width: a shorter name is filled up with NULs, a longer one is cut.
        std::string field = name;
        field.resize(MOB_NAME_SIZE, '\0');
        s += field;
        return *this;
    }
    Bytes& EntryV2(int32_t type, const char* name, int32_t id, uint32_t offset, uint32_t size)
    {
        return U32(uint32_t(type)).Name(name).U32(uint32_t(id)).U32(offset).U32(size);
    }
    // A version 1 entry has no type field, which makes it four bytes shorter.
    Bytes& EntryV1(const char* name, int32_t id, uint32_t offset, uint32_t size)
    {
        return Name(name).U32(uint32_t(id)).U32(offset).U32(size);
    }
    Bytes& Raw(const std::string& bytes)
    {
        s += bytes;
        return *this;
    }
};

uint32_t U32At(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    // The step through uint8_t matters: a plain char of 0x80 or more could be negative and would
    // spread its sign over the higher bytes.
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
    return v;
}

// Entry types 5, 1, 5, 1 with the payloads "alpha", "bravo!", "c", "delta".
std::string FourEntryContainer()
{
    // 8 + 4 * 80 = 328, so the payloads start at 328, 333, 339 and 340 and the file ends at 345.
    const uint32_t base = MOB_HEADER_SIZE + 4 * MOB_ENTRY_SIZE;
    return Bytes()
        .U32(2)
        .U32(4)
        .EntryV2(5, "a", 10, base, 5)
        .EntryV2(1, "b", 11, base + 5, 6)
        .EntryV2(5, "c", 12, base + 11, 1)
        .EntryV2(1, "d", 13, base + 12, 5)
        .Raw("alphabravo!cdelta")
        .s;
}

// Turns the result into a string that is easy to compare, with "<null>" for a failed load. The
// buffer belongs to the caller, so it is released here once its bytes are copied.
std::string Load(CFileReference& reference)
{
    uint32_t size = 0;
    char* data = reference.LoadData(&size);
    if (!data)
        return "<null>";
    std::string bytes(data, size);
    FileFreeBuffer(data);
    return bytes;
}

class MobFile : public ::testing::Test
{
protected:
    void TearDown() override { FileFreeStaticBuffer(); }
    // Must be declared before the current folder below, which is built from its path. Destruction
    // runs the other way round, so the folder is left before it is removed.
    test::TempDir dir;
    test::ScopedCurrentFolder here{dir.Path()};
};

} // namespace

TEST_F(MobFile, WritesVersionTwoWithEntriesWithoutGaps)
{
    MobEntry entries[3];
    std::strcpy(entries[0].name, "ten");
    entries[0].size = 10;
    entries[0].type = 7;
    entries[0].id = 100;
    // An entry of size 0 is allowed to have a null data pointer.
    entries[1].size = 0;
    entries[2].size = 5;
    const void* data[3] = {"0123456789", nullptr, "abcde"};
    CMemoryIOStream stream;
    ASSERT_TRUE(WriteMobDirectory(stream, entries, 3, data));

    // 8 + 3 * 80 = 248 is the end of the directory. The empty entry takes no room, so it shares
    // offset 258 with the one after it.
    EXPECT_EQ(entries[0].offset, 248u);
    EXPECT_EQ(entries[1].offset, 258u);
    EXPECT_EQ(entries[2].offset, 258u);
    const std::string bytes(reinterpret_cast<const char*>(stream.GetBuffer()), stream.GetSize());
    ASSERT_EQ(bytes.size(), 263u);
    // Fields the test did not set show the defaults of MobEntry: type 0, an empty name and id -1.
    EXPECT_EQ(bytes, Bytes()
                         .U32(2)
                         .U32(3)
                         .EntryV2(7, "ten", 100, 248, 10)
                         .EntryV2(0, "", -1, 258, 0)
                         .EntryV2(0, "", -1, 258, 5)
                         .Raw("0123456789abcde")
                         .s);
}

TEST_F(MobFile, OffsetsAreAssignedEvenWhenTheStreamIsClosed)
{
    MobEntry entries[2];
    entries[0].size = 3;
    entries[1].size = 4;
    CMemoryIOStream stream;
    stream.Close();
    // The write fails, yet the offsets are already filled in: 8 + 2 * 80 = 168, then 168 + 3 =
    // 171.
    EXPECT_FALSE(WriteMobDirectory(stream, entries, 2, nullptr));
    EXPECT_EQ(entries[0].offset, 168u);
    EXPECT_EQ(entries[1].offset, 171u);

    // An entry with bytes but no data pointer writes nothing at all.
    CMemoryIOStream open;
    const void* data[2] = {"abc", nullptr};
    // The missing pointer belongs to the second entry, but not even the header may be written, so
    // the data is checked before any output.
    EXPECT_FALSE(WriteMobDirectory(open, entries, 2, data));
    EXPECT_EQ(open.GetSize(), 0u);
    const int32_t id = 1;
    const uint32_t size = 3;
    // An update needs ids, and it needs data for a payload that has a size. Both refusals come
    // before a file is created.
    EXPECT_FALSE(UpdateMobFile("none.mob", 1, data, &size, nullptr, nullptr, nullptr));
    EXPECT_FALSE(UpdateMobFile("none.mob", 1, &data[1], &size, &id, nullptr, nullptr));
    EXPECT_FALSE(FileExists("none.mob"));
}

TEST_F(MobFile, CountsAndFindsByTypeFilter)
{
    dir.WriteFile("four.mob", FourEntryContainer());
    EXPECT_EQ(CountMobEntries("four.mob", -1), 4u);
    EXPECT_EQ(CountMobEntries("four.mob", 5), 2u);
    EXPECT_EQ(CountMobEntries("four.mob", 1), 2u);
    EXPECT_EQ(CountMobEntries("four.mob", 9), 0u);
    EXPECT_EQ(CountMobEntries("missing.mob", -1), 0u);

    // The counter tells how many matching entries were passed: n + 1 when found, otherwise the
    // number of all matches. With type 5 the matches are at 328 and 339, so n = 1 gives 339 and
    // counter 2, while n = 2 fails with counter 2.
    struct Case
    {
        int32_t n, type;
        bool found;
        uint32_t offset, size;
        int32_t counter;
    } cases[] = {
        {0, -1, true, 328, 5, 1}, {3, -1, true, 340, 5, 4},  {4, -1, false, MOB_NO_OFFSET, 0, 4},
        {0, 1, true, 333, 6, 1},  {1, 1, true, 340, 5, 2},   {1, 5, true, 339, 1, 2},
        {2, 5, false, MOB_NO_OFFSET, 0, 2}, {0, 9, false, MOB_NO_OFFSET, 0, 0},
        // n is a position among the matching entries, never an id
        {11, -1, false, MOB_NO_OFFSET, 0, 4},
    };
    for (const Case& c : cases)
    {
        // The starting values are none of the expected ones, so a failed search must set the
        // outputs as well.
        uint32_t offset = 1, size = 1;
        int32_t counter = -5;
        EXPECT_EQ(FindMobEntry("four.mob", c.n, c.type, offset, size, counter), c.found) << c.n << "/" << c.type;
        EXPECT_EQ(offset, c.offset) << c.n << "/" << c.type;
        EXPECT_EQ(size, c.size) << c.n << "/" << c.type;
        EXPECT_EQ(counter, c.counter) << c.n << "/" << c.type;
    }
    uint32_t offset, size;
    int32_t counter;
    EXPECT_FALSE(FindMobEntry("missing.mob", 0, -1, offset, size, counter));
}

TEST_F(MobFile, ADirectoryReadOnceAnswersAsFindingEachEntry)
{
    dir.WriteFile("four.mob", FourEntryContainer());
    CFileIOStream stream;
    std::vector<MobEntry> entries;
    ASSERT_TRUE(ReadMobDirectory("four.mob", stream, entries));
    // On success the stream stays open, so payloads can be read without opening the file again.
    ASSERT_TRUE(stream.IsOpen());
    ASSERT_EQ(entries.size(), 4u);
    // CheckMobEntry takes the file size from its caller, so one query serves all entries.
    const uint64_t fileSize = stream.GetSize();
    for (uint32_t i = 0; i < 4; ++i)
    {
        uint32_t offset = 0, size = 0;
        int32_t counter = 0;
        ASSERT_TRUE(FindMobEntry("four.mob", int32_t(i), -1, offset, size, counter));
        EXPECT_EQ(entries[i].offset, offset) << i;
        EXPECT_EQ(entries[i].size, size) << i;
        EXPECT_TRUE(CheckMobEntry("four.mob", i, entries[i], fileSize)) << i;
    }
    EXPECT_EQ(entries[1].type, 1);
    EXPECT_STREQ(entries[2].name, "c");
    EXPECT_EQ(entries[3].id, 13);
    // The entries' bytes are read through the same stream.
    char bytes[6] = {};
    // Entry offsets count from the start of the file, not from the end of the directory.
    ASSERT_TRUE(stream.Seek(int32_t(entries[1].offset), STREAM_SEEK_START));
    ASSERT_EQ(stream.Read(bytes, 1, entries[1].size), entries[1].size);
    EXPECT_EQ(std::string(bytes, 6), "bravo!");
}

TEST_F(MobFile, ADirectoryThatCannotBeReadGivesNoEntries)
{
    // Only a missing file is quiet, the others log a reason. The count 0xFFFFFFFF has to be
    // checked against the file size before room is made for that many entries. The last case
    // breaks off 10 bytes into the fourth entry.
    struct Case
    {
        const char* what;
        const char* file; // null: missing
        std::string bytes;
        const char* logged; // null: quiet
    } cases[] = {
        {"missing", nullptr, "", nullptr},
        {"short header", "bad.mob", std::string("\x02\x00\x00\x00\x04", 5), "too short"},
        {"count past the end", "bad.mob", Bytes().U32(2).U32(0xFFFFFFFFu).s, "more than the file holds"},
        {"unknown version", "bad.mob", Bytes().U32(7).U32(1).EntryV2(0, "x", 0, 88, 0).s, "unknown container"},
        {"truncated directory", "bad.mob", FourEntryContainer().substr(0, 8 + 3 * MOB_ENTRY_SIZE + 10),
         "more than the file holds"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.file)
            dir.WriteFile(c.file, c.bytes);
        test::LogCapture log;
        CFileIOStream stream;
        // Starts with three entries, so the empty result shows that old contents are dropped on
        // failure.
        std::vector<MobEntry> entries(3);
        EXPECT_FALSE(ReadMobDirectory(c.file ? c.file : "missing.mob", stream, entries));
        EXPECT_TRUE(entries.empty());
        EXPECT_FALSE(stream.IsOpen());
        if (c.logged)
            EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        else
            EXPECT_EQ(log.Text(), "");
    }

    // A directory that reads but names bytes past the end: the entry is refused when checked.
    dir.WriteFile("past.mob", Bytes().U32(2).U32(2).EntryV2(0, "x", 0, 168, 1).EntryV2(0, "y", 1, 169, 4).Raw("ab").s);
    CFileIOStream stream;
    std::vector<MobEntry> entries;
    // Reading the directory does not judge the entries, so one bad entry does not hide the others.
    ASSERT_TRUE(ReadMobDirectory("past.mob", stream, entries));
    ASSERT_EQ(entries.size(), 2u);
    test::LogCapture log;
    EXPECT_TRUE(CheckMobEntry("past.mob", 0, entries[0], stream.GetSize()));
    EXPECT_EQ(log.Text(), "");
    // The file is 168 + 2 = 170 bytes long. Entry 0 ends at 169 and fits, entry 1 would end at 169
    // + 4 = 173.
    EXPECT_FALSE(CheckMobEntry("past.mob", 1, entries[1], stream.GetSize()));
    EXPECT_TRUE(log.Contains("MobFile: entry 1 of 'past.mob' lies past the end of the file.\n")) << log.Text();
}

TEST_F(MobFile, ReadsVersionOneContainers)
{
    // 8 + 2 * 76 = 160, because version 1 entries are four bytes shorter.
    const uint32_t base = MOB_HEADER_SIZE + 2 * MOB_ENTRY_SIZE_V1;
    dir.WriteFile("old.mob", Bytes().U32(1).U32(2).EntryV1("x", 3, base, 3).EntryV1("y", 4, base + 3, 2).Raw("abcde").s);
    EXPECT_EQ(CountMobEntries("old.mob", -1), 2u);
    EXPECT_EQ(CountMobEntries("old.mob", 0), 2u); // no type on disk: the in-memory default
    CFileReference second("old.mob", 1, -1);
    EXPECT_EQ(Load(second), "de");

    // Rewriting turns it into version 2 with the same entries.
    const int32_t id = 9;
    const void* data = "new";
    const uint32_t size = 3;
    // Id 9 is not in the file, so the payload is appended as a third entry. The old ones are
    // carried over, although their offsets change with the larger directory.
    ASSERT_TRUE(UpdateMobFile("old.mob", 1, &data, &size, &id, nullptr, nullptr));
    const std::string rewritten = dir.ReadFile("old.mob");
    EXPECT_EQ(U32At(rewritten, 0), 2u);
    EXPECT_EQ(U32At(rewritten, 4), 3u);
    CFileReference first("old.mob", 0, -1), third("old.mob", 2, -1);
    EXPECT_EQ(Load(first), "abc");
    EXPECT_EQ(Load(third), "new");
}

TEST_F(MobFile, UpdateReplacesByIdAndTypeAndKeepsTheRest)
{
    dir.WriteFile("four.mob", FourEntryContainer());
    // id 12 with type 5 exists; id 12 with type 1 does not and is appended.
    const int32_t ids[] = {12, 12};
    const int32_t types[] = {5, 1};
    const uint32_t sizes[] = {4, 2};
    const void* data[] = {"CCCC", "zz"};
    const char* names[] = {"renamed", "appended"};
    ASSERT_TRUE(UpdateMobFile("four.mob", 2, data, sizes, ids, names, types));

    const std::string bytes = dir.ReadFile("four.mob");
    // The directory grows to five entries, 8 + 5 * 80 = 408, so all payloads move. "CCCC" is three
    // bytes longer than "c", which shifts "delta" from base + 12 to base + 15.
    const uint32_t base = MOB_HEADER_SIZE + 5 * MOB_ENTRY_SIZE;
    EXPECT_EQ(bytes, Bytes()
                         .U32(2)
                         .U32(5)
                         .EntryV2(5, "a", 10, base, 5)
                         .EntryV2(1, "b", 11, base + 5, 6)
                         .EntryV2(5, "renamed", 12, base + 11, 4)
                         .EntryV2(1, "d", 13, base + 15, 5)
                         .EntryV2(1, "appended", 12, base + 20, 2)
                         .Raw("alphabravo!CCCCdeltazz")
                         .s);
    // No bytes may remain under the ".writing" name after a successful update.
    EXPECT_FALSE(dir.ReadFile("four.mob.writing").size() > 0);
}

TEST_F(MobFile, UpdateCreatesAMissingContainer)
{
    const int32_t id = 0;
    const uint32_t size = 4;
    const void* data = "abcd";
    ASSERT_TRUE(UpdateMobFile("fresh.mob", 1, &data, &size, &id, nullptr, nullptr));
    // Without names and types the new entry gets an empty name and type -1. Its payload starts
    // right after one directory entry, at 8 + 80 = 88.
    EXPECT_EQ(dir.ReadFile("fresh.mob"), Bytes().U32(2).U32(1).EntryV2(-1, "", 0, 88, 4).Raw("abcd").s);
}

TEST_F(MobFile, BadContainersAreRefusedAndLeftUntouched)
{
    const std::string valid = FourEntryContainer();
    std::string noNul = valid;
    // Skips the 8 bytes of the header and the 4 of the entry's type.
    std::memset(&noNul[8 + 4], 'n', MOB_NAME_SIZE); // the first entry's name fills its field
    // The offset case tests overflow: 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would seem
    // to lie inside the 88-byte file. The short data case lacks only the last byte of "delta".
    struct Case
    {
        const char* what;
        std::string bytes;
        bool updatable; // names without a NUL are cut, not refused
    } cases[] = {
        {"short header", std::string("\x02\x00\x00\x00\x04", 5), false},
        {"truncated directory", valid.substr(0, 8 + 3 * MOB_ENTRY_SIZE + 10), false},
        {"count past the end", Bytes().U32(2).U32(0xFFFFFFFFu).s, false},
        {"unknown version", Bytes().U32(3).U32(0).s, false},
        {"short entry data", valid.substr(0, valid.size() - 1), false},
        {"entry offset past the end", Bytes().U32(2).U32(1).EntryV2(0, "x", 0, 0xFFFFFFF0u, 0x20).s, false},
        {"name without a NUL", noNul, true},
    };
    for (const Case& c : cases)
    {
        dir.WriteFile("bad.mob", c.bytes);
        test::LogCapture log;
        // An id that none of these containers holds, so an accepted update appends and does not
        // replace.
        const int32_t id = 77;
        const uint32_t size = 1;
        const void* data = "x";
        EXPECT_EQ(UpdateMobFile("bad.mob", 1, &data, &size, &id, nullptr, nullptr), c.updatable) << c.what;
        if (!c.updatable)
        {
            // A refusal must leave the file the same byte for byte, not merely still readable.
            EXPECT_EQ(dir.ReadFile("bad.mob"), c.bytes) << c.what;
            EXPECT_TRUE(log.Contains("left unchanged")) << c.what;
        }
    }

    dir.WriteFile("bad.mob", Bytes().U32(2).U32(0xFFFFFFFFu).s);
    EXPECT_EQ(CountMobEntries("bad.mob", -1), 0u);
    EXPECT_EQ(CountMobEntries("bad.mob", 0), 0u);
    dir.WriteFile("bad.mob", Bytes().U32(7).U32(1).EntryV2(0, "x", 0, 88, 0).s);
    EXPECT_EQ(CountMobEntries("bad.mob", -1), 0u);
    CFileReference unknownVersion("bad.mob", 0, -1);
    EXPECT_FALSE(unknownVersion.Resolve());
    dir.WriteFile("bad.mob", valid.substr(0, valid.size() - 1));
    // Reading needs only the requested entry to be whole: the cut one gives null, while the one
    // before it still loads. An update is stricter, since it has to carry over every entry.
    CFileReference cutShort("bad.mob", 3, -1);
    EXPECT_EQ(Load(cutShort), "<null>");
    CFileReference earlier("bad.mob", 2, -1);
    EXPECT_EQ(Load(earlier), "c");
}

TEST_F(MobFile, NamesWithoutANulAreCut)
{
    std::string bytes = FourEntryContainer();
    std::memset(&bytes[8 + 4], 'n', MOB_NAME_SIZE);
    CMemoryIOStream stream;
    // The stream holds exactly one entry, without the file header before it.
    stream.SetBuffer(bytes.data() + 8, int32_t(MOB_ENTRY_SIZE), false);
    MobEntry entry;
    ASSERT_TRUE(SerializeMobEntry(entry, stream, false, 2));
    // One of the 64 bytes is given up for the terminating NUL, so 63 characters remain.
    EXPECT_EQ(std::string(entry.name), std::string(MOB_NAME_SIZE - 1, 'n'));
    // A correct id shows that the whole name field was consumed and the following fields are still
    // read from their places.
    EXPECT_EQ(entry.id, 10);
}

TEST_F(MobFile, ReferenceTextForms)
{
    // Text is a path followed by #index and an optional $type, or by @offset. A marker that does
    // not fit this form stays in the path, as in "y$3", "x$1#2" or a lone "#". A second $ is
    // dropped. Only an offset above zero resolves the reference at once; "z@0" loses its suffix
    // but stays unresolved.
    struct Case
    {
        const char* text;
        const char* path;
        int32_t index, type;
        bool resolved;
        uint32_t offset;
        const char* formatted; // of a reference whose file does not exist
    } cases[] = {
        {"#", "#", -1, -1, false, 0, "#@-1"},
        {"x$1#2", "x$1", 2, -1, false, 0, "x$1#2"},
        {"@-1", "@-1", -1, -1, false, 0, "@-1@-1"},
        {"a.mob#3$2", "a.mob", 3, 2, false, 0, "a.mob#3$2"},
        {"b.dat@100", "b.dat", -1, -1, true, 100, "b.dat@100"},
        {"meshes/a_materials.mob#2$1", "meshes/a_materials.mob", 2, 1, false, 0, "meshes/a_materials.mob#2$1"},
        {"data/x.tex@1024", "data/x.tex", -1, -1, true, 1024, "data/x.tex@1024"},
        {"c.mob#4$1$2", "c.mob", 4, 1, false, 0, "c.mob#4$1"},
        {"y$3", "y$3", -1, -1, false, 0, "y$3@-1"},
        {"z@0", "z", -1, -1, false, 0, "z@-1"},
        {"plain.dat", "plain.dat", -1, -1, false, 0, "plain.dat@-1"},
    };
    for (const Case& c : cases)
    {
        CFileReference reference;
        ParseFileReference(c.text, reference);
        EXPECT_EQ(reference.GetPath(), c.path) << c.text;
        EXPECT_EQ(reference.GetIndex(), c.index) << c.text;
        EXPECT_EQ(reference.GetType(), c.type) << c.text;
        EXPECT_EQ(reference.IsResolved(), c.resolved) << c.text;
        EXPECT_TRUE(reference.IsValid()) << c.text;
        if (c.resolved)
        {
            EXPECT_EQ(reference.GetOffset(), c.offset) << c.text;
            // The text carries no size, so a reference made from an offset gets 1.
            EXPECT_EQ(reference.GetSize(), 1u) << c.text;
        }
        // A recognizable starting text tells a written result from one that was left alone.
        std::string text = "untouched";
        FormatFileReference(reference, text);
        EXPECT_EQ(text, c.formatted) << c.text;
    }

    CFileReference invalid;
    std::string text = "untouched";
    // A reference without a path has no text form, so the output is not touched.
    FormatFileReference(invalid, text);
    EXPECT_EQ(text, "untouched");
}

TEST_F(MobFile, WholeFileReferences)
{
    dir.WriteFile("whole.dat", "0123456789");
    CFileReference whole("whole.dat", -1, -1);
    EXPECT_TRUE(whole.Resolve());
    // Resolving looks up the size of the file, and offset 0 with that size then stands for the
    // whole of it.
    EXPECT_EQ(whole.GetOffset(), 0u);
    EXPECT_EQ(whole.GetSize(), 10u);
    EXPECT_EQ(Load(whole), "0123456789");
    std::string text;
    FormatFileReference(whole, text);
    // Once resolved at offset 0, the text is the bare path; the unresolved form would end in
    // "@-1".
    EXPECT_EQ(text, "whole.dat");

    CFileReference range;
    // The arguments are offset and size: three bytes from position 4 are "456".
    range.SetRange("whole.dat", 4, 3);
    EXPECT_EQ(Load(range), "456");
    CFileIOStream stream;
    // The opened stream already stands at the start of the range, so the first read needs no seek.
    ASSERT_TRUE(range.OpenStream(stream));
    char bytes[3] = {};
    EXPECT_EQ(stream.Read(bytes, 1, 3), 3u);
    EXPECT_EQ(std::string(bytes, 3), "456");
    stream.Close();

    CFileReference past;
    // 8 + 3 = 11 lies past the 10 bytes of the file, but SetRange does not compare against it.
    past.SetRange("whole.dat", 8, 3);
    past.SetRange("whole.dat", 8, 3);
    EXPECT_TRUE(past.IsResolved()); // a fixed range is taken as it is given

    CFileReference empty("empty.dat", -1, -1);
    dir.WriteFile("empty.dat", "");
    // A file without bytes counts as not resolvable, and the failed attempt also makes the
    // reference invalid.
    EXPECT_FALSE(empty.Resolve());
    EXPECT_FALSE(empty.IsValid());
}

TEST_F(MobFile, AFixedRangeFitsAFileThatEndsWhereItEnds)
{
    // The range ends at 4 + 6 = 10. A file of exactly 10 bytes therefore fits, 11 fits as well,
    // and 9 is one byte short.
    struct Case
    {
        uint32_t written; // bytes of the file after the write
        bool bResolved;
    } cases[] = {{10, true}, {11, true}, {9, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.written);
        CFileReference range;
        range.SetRange("range.dat", 4, 6); // bytes 4 to 9
        // The bytes become the whole file and are not placed at offset 4. The write succeeds in
        // all three cases; the range is then checked against the new size, and the short file
        // leaves the reference invalid.
        ASSERT_TRUE(range.WriteData(std::string(c.written, 'w').data(), c.written));
        EXPECT_EQ(range.IsResolved(), c.bResolved);
        EXPECT_EQ(range.IsValid(), c.bResolved);
        EXPECT_EQ(Load(range), c.bResolved ? std::string(6, 'w') : "<null>");
    }
}

TEST_F(MobFile, EntryReferencesOpenLoadAndWrite)
{
    dir.WriteFile("four.mob", FourEntryContainer());
    // The index counts only entries of the given type, so 1 with type 1 is the fourth entry of the
    // directory.
    CFileReference second("four.mob", 1, 1); // the second entry of type 1
    EXPECT_EQ(Load(second), "delta");
    CFileIOStream stream;
    ASSERT_TRUE(second.OpenStream(stream));
    char bytes[5] = {};
    EXPECT_EQ(stream.Read(bytes, 1, 5), 5u);
    EXPECT_EQ(std::string(bytes, 5), "delta");
    stream.Close();

    // Type 1 has two entries, so index 2 finds none.
    CFileReference absent("four.mob", 2, 1);
    EXPECT_FALSE(absent.Resolve());
    EXPECT_FALSE(absent.IsValid());
    EXPECT_FALSE(absent.OpenStream(stream));

    // Entry 0 of type 9 is written by id 0 and type 9, then found again at its new place.
    CFileReference added("four.mob", 0, 9);
    // No entry of type 9 exists yet, so the write appends one, with the index serving as its id.
    ASSERT_TRUE(added.WriteData("ninth", 5));
    EXPECT_TRUE(added.IsResolved());
    EXPECT_EQ(Load(added), "ninth");
    // A new reference is used because a resolved one could still hold the old place: "delta" moved
    // from 340 to 408 + 12 = 420.
    CFileReference again("four.mob", 1, 1); // the directory grew: the other entries moved
    EXPECT_EQ(Load(again), "delta");
}

TEST_F(MobFile, WholeFileWriteCreatesTheFolder)
{
    CFileReference reference("made/up.dat", -1, -1);
    // The failed attempt must not block the write that follows, which makes the reference valid
    // again.
    EXPECT_FALSE(reference.Resolve());
    ASSERT_TRUE(reference.WriteData("abc", 3));
    EXPECT_EQ(dir.ReadFile("made/up.dat"), "abc");
    EXPECT_TRUE(reference.IsValid());
    EXPECT_EQ(Load(reference), "abc");
}
