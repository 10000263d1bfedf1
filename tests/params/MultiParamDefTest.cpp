/*
 * Checks a record definition assembled at run time from member definitions: packed layout, labels,
 * comparison, checksum, binary form and traversal. The fixture builds one five-member record, and
 * tests reach into its instances by asking the record for a member's address and passing that to
 * the member's own definition. Tests that need another shape build a second record from the same
 * member definitions. Definitions are shared by pointer, so they have to outlive the records and
 * instances that use them.
 */
#include "ParamTestSupport.h"

#include "core/Hash.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

using test::Instance;

namespace
{

// A cue record as the sound bank keeps it: a String key first, so its pointer lies at offset 0,
// then an Integer, so the second String's pointer lies at an unaligned offset.
class RecordTest : public ::testing::Test
{
protected:
    // Members are added in the order that fixes their index and offset, and the tests address them
    // by index. Inserting one in the middle would shift the offsets, checksum and byte counts
    // expected below.
    RecordTest() : m_numbers(&m_number), m_record("CueEntry")
    {
        m_record.AddParam(&m_string, "CueName", "Name code looks the cue up by", 0);
        m_record.AddParam(&m_integer, "Layer", nullptr, 0);
        m_record.AddParam(&m_string, "Comment", nullptr, 0);
        m_record.AddParam(&m_numbers, "Volumes", nullptr, 0);
        m_record.AddParam(&m_number, "Length", nullptr, PARAM_MEMBER_INTERNAL);
    }

    // Declaration order matters: m_numbers and m_record refer to the definitions above them, so
    // they are constructed after those and destroyed before them.
    CStringParamDef m_string;
    CIntegerParamDef m_integer;
    CNumberParamDef m_number;
    CFileParamDef m_file{"*.*", "File"};
    CTranslatedStringParamDef m_translated;
    CVectorParamDef m_numbers;
    CMultiParamDef m_record;
};

} // namespace

TEST_F(RecordTest, MembersArePackedWithoutPadding)
{
    EXPECT_EQ(m_record.GetTypeId(), 0);
    EXPECT_STREQ(m_record.GetTypeName(), "CueEntry");
    // The sizes simply add up: 8 for the text pointer, 4 for the integer, 8 for the second
    // pointer, 12 for the vector and 4 for the number, 36 in total. Natural alignment would have
    // moved the second pointer from 12 to 16. The figures assume 8-byte pointers.
    const uint32_t offsets[] = {0, 8, 12, 20, 32};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(m_record.GetMember(i)->m_offset, offsets[i]) << i;
    EXPECT_EQ(m_record.GetInstanceSize(), 36u);
    EXPECT_EQ(m_record.GetChildCount(nullptr), 5);

    Instance value(m_record);
    EXPECT_EQ(m_record.GetChildData(value.Get(), 2), static_cast<uint8_t*>(value.Get()) + 12);
    EXPECT_EQ(m_record.GetChildDef(value.Get(), 3), &m_numbers);
    // Valid indexes are 0 to 4; one past the end and a negative index both yield null instead of
    // an address outside the record.
    EXPECT_EQ(m_record.GetChildDef(value.Get(), 5), nullptr);
    EXPECT_EQ(m_record.GetChildData(value.Get(), -1), nullptr);
}

TEST_F(RecordTest, InitAndDestroyReachEveryMemberEvenUnaligned)
{
    Instance value(m_record);
    m_string.ReadText(m_record.GetChildData(value.Get(), 0), "main_theme");
    m_string.ReadText(m_record.GetChildData(value.Get(), 2), "an unaligned text");
    m_numbers.InsertElement(m_record.GetChildData(value.Get(), 3), -1);
    EXPECT_STREQ(CStringParamDef::GetText(m_record.GetChildData(value.Get(), 2)), "an unaligned text");
    // Destruction frees both texts and the vector block (checked by the leak sanitizer).
}

TEST_F(RecordTest, FlagsDescriptionsAndLabels)
{
    // These queries accept a null instance because the answers come from the definition, not from
    // a value. A description given as null reads back as an empty string.
    EXPECT_FALSE(m_record.IsChildInternal(nullptr, 0));
    EXPECT_TRUE(m_record.IsChildInternal(nullptr, 4));
    EXPECT_STREQ(m_record.GetChildDescription(nullptr, 0), "Name code looks the cue up by");
    EXPECT_STREQ(m_record.GetChildDescription(nullptr, 1), "");
    std::string label;
    m_record.WriteChildLabel(nullptr, 1, label);
    EXPECT_EQ(label, "Layer: ");
    EXPECT_EQ(m_record.GetEditorName(), nullptr);
}

TEST_F(RecordTest, OnlyAPlainStringFirstMemberBecomesTheLabel)
{
    struct Case
    {
        CParamDef* first;
        int32_t expectedLabel;
    };
    // -1 means the record has no label member. File and translated texts do not qualify, and the
    // plain String added second is not used as a fallback: only the first member is considered.
    const Case cases[] = {{&m_string, 0}, {&m_file, -1}, {&m_translated, -1}, {&m_integer, -1}};
    for (const Case& c : cases)
    {
        CMultiParamDef record("Labelled");
        record.AddParam(c.first, "First", nullptr, 0);
        record.AddParam(&m_string, "Second", nullptr, 0);
        EXPECT_EQ(record.GetLabelMember(), c.expectedLabel) << c.first->GetTypeName();
    }
}

TEST_F(RecordTest, DisplayIsTheLabelOrTheTypeNameInAngleBrackets)
{
    Instance value(m_record);
    EXPECT_EQ(value.Display(), "<CueEntry>"); // the label text is empty
    // The key is member 0 at offset 0, so the record's address can be passed straight to the
    // String definition.
    m_string.ReadText(value.Get(), "main_theme");
    EXPECT_EQ(value.Display(), "main_theme");

    CMultiParamDef fileFirst("MeshRef");
    fileFirst.AddParam(&m_file, "Mesh", nullptr, 0);
    Instance mesh(fileFirst);
    m_file.ReadText(mesh.Get(), "a.mesh");
    // The file text is set but does not show, because a file member is no label and the type name
    // stands in.
    EXPECT_EQ(mesh.Display(), "<MeshRef>");
}

TEST_F(RecordTest, ComparesByTheKeyMember)
{
    Instance a(m_record);
    Instance b(m_record);
    m_string.ReadText(a.Get(), "alpha");
    m_string.ReadText(b.Get(), "beta");
    // Comparison looks at the key member alone. Without a key the two records compare equal
    // although their names differ, so a result of 0 does not mean equal contents.
    EXPECT_EQ(m_record.CompareValues(a.Get(), b.Get()), 0); // no key member yet
    m_record.SetKeyMember(0);
    EXPECT_LT(m_record.CompareValues(a.Get(), b.Get()), 0);
    // Layer still has its default in both records. Index 7 lies past the last member and acts like
    // having no key.
    m_record.SetKeyMember(1);
    EXPECT_EQ(m_record.CompareValues(a.Get(), b.Get()), 0);
    m_record.SetKeyMember(7);
    EXPECT_EQ(m_record.CompareValues(a.Get(), b.Get()), 0);
}

TEST_F(RecordTest, CRCFoldsMembersAndNamesButNotTheRecordClass)
{
    uint32_t expected = 0;
    auto fold = [&](const char* text) { expected = UpdateCRC32(expected, text, std::strlen(text)); };
    // Each member folds its class string and then its name. The vector folds its element's class
    // before its own, which is why CNumberParamDef comes twice ahead of Length. The record's own
    // name, CueEntry, does not appear.
    for (const char* text : {"class CStringParamDef", "CueName", "class CIntegerParamDef", "Layer",
                             "class CStringParamDef", "Comment", "class CNumberParamDef", "class CVectorParamDef",
                             "Volumes", "class CNumberParamDef", "Length"})
        fold(text);
    uint32_t crc = 0;
    m_record.AddToCRC(crc);
    EXPECT_EQ(crc, expected);

    // Adding a member must change the checksum, so that a changed layout can be told from the old
    // one.
    m_record.AddParam(&m_integer, "Extra", nullptr, 0);
    uint32_t changed = 0;
    m_record.AddToCRC(changed);
    EXPECT_NE(changed, crc);
}

TEST_F(RecordTest, RecordHoldingStringsRoundTripsThroughBytes)
{
    Instance value(m_record);
    m_string.ReadText(m_record.GetChildData(value.Get(), 0), "main_theme");
    m_integer.ReadText(m_record.GetChildData(value.Get(), 1), "-3");
    m_string.ReadText(m_record.GetChildData(value.Get(), 2), "looped");
    void* volumes = m_record.GetChildData(value.Get(), 3);
    m_numbers.InsertElement(volumes, -1);
    m_numbers.InsertElement(volumes, -1);
    m_number.ReadText(m_numbers.GetChildData(volumes, 1), "0.5");

    bool bWritten = false;
    // Each text takes a 4-byte field plus its characters and one more byte, so the 10 characters
    // of "main_theme" take 4 + 11. The vector takes 4 bytes plus 4 for each of its two numbers.
    const std::vector<uint8_t> bytes = test::WriteBytes(m_record, value.Get(), &bWritten);
    ASSERT_TRUE(bWritten);
    // 4+11 + 4 + 4+7 + 4+8 + 4 bytes.
    EXPECT_EQ(bytes.size(), 46u);

    // Reading has to work on zeroed memory that was never initialised. Writing the copy again and
    // comparing bytes checks all members at once.
    Instance copy = Instance::Zeroed(m_record);
    ASSERT_TRUE(test::ReadBytes(m_record, copy.Get(), bytes));
    EXPECT_EQ(test::WriteBytes(m_record, copy.Get()), bytes);
    EXPECT_STREQ(CStringParamDef::GetText(m_record.GetChildData(copy.Get(), 2)), "looped");

    // Cuts the data at each length from 0 to 45. Every cut must be reported as a failure, and the
    // partly read record is still destroyed at the end of each pass.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        Instance partial = Instance::Zeroed(m_record);
        EXPECT_FALSE(test::ReadBytes(m_record, partial.Get(), bytes, length)) << length;
    }
    // Reading into an initialised record replaces what it held.
    ASSERT_TRUE(test::ReadBytes(m_record, value.Get(), bytes));
}

TEST_F(RecordTest, EmptyRecordSucceedsWithNoBytes)
{
    CMultiParamDef empty("Empty");
    Instance value(empty);
    // Even with no members the instance needs a non-null address, since it is passed on to the
    // calls below.
    ASSERT_NE(value.Get(), nullptr);
    EXPECT_TRUE(test::WriteBytes(empty, value.Get()).empty());
    EXPECT_TRUE(test::ReadBytes(empty, value.Get(), {}));
    EXPECT_EQ(value.Display(), "<Empty>");
}

TEST_F(RecordTest, CollectInstancesWalksNestedValuesDepthFirst)
{
    // These definitions are declared before the value that uses them, so the value is destroyed
    // first.
    CVectorParamDef records(&m_record);
    CMultiParamDef outer("Outer");
    outer.AddParam(&m_string, "Title", nullptr, 0);
    outer.AddParam(&records, "Entries", nullptr, 0);
    Instance value(outer);
    void* entries = outer.GetChildData(value.Get(), 1);
    records.InsertElement(entries, -1);
    records.InsertElement(entries, -1);

    std::vector<void*> found;
    outer.CollectInstances(value.Get(), &m_string, found);
    // Five matches: the title, then two texts in each of the two entries. Both texts of the first
    // entry come before those of the second.
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0], value.Get());
    void* first = records.GetChildData(entries, 0);
    EXPECT_EQ(found[1], m_record.GetChildData(first, 0));
    EXPECT_EQ(found[2], m_record.GetChildData(first, 2));
    EXPECT_EQ(found[4], m_record.GetChildData(records.GetChildData(entries, 1), 2));

    found.clear();
    // The starting value itself is a match when its own definition is asked for, so the walk tests
    // a value before going into its children.
    outer.CollectInstances(value.Get(), &outer, found);
    EXPECT_EQ(found, std::vector<void*>{value.Get()});
}
