/*
 * Exercises vector parameter definitions, which describe their elements through another definition
 * and work on instance blocks passed in by address. The fixture supplies a vector of integers for
 * index, search and sort checks, and a vector of records holding a name and a priority for checks
 * on owned strings, keys and serialisation. Tests insert an element, ask the vector definition for
 * its address, and then fill it through the element's own definition. The later tests cover two
 * specialised vectors: one that reorders its records by priority before writing text, and one that
 * labels its elements from a shared source of ground type names.
 */
#include "ParamTestSupport.h"
#include "support/TempDir.h"

#include "core/Hash.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using test::Instance;

namespace
{

class VectorTest : public ::testing::Test
{
protected:
    // The members are constructed before this body runs, so m_entries already points at m_entry
    // when the two parameters are added. The order of the AddParam calls fixes the child indexes:
    // 0 is the name and 1 the priority, as AddEntry expects. Key member 0 makes searches and sorts
    // of records go by name.
    VectorTest()
    {
        m_entry.AddParam(&m_string, "CueName", nullptr, 0);
        m_entry.AddParam(&m_number, "Priority", nullptr, 0);
        m_entry.SetKeyMember(0);
    }

    // A vector of integers holding the values, in order.
    Instance Integers(std::initializer_list<int32_t> values)
    {
        Instance vector(m_integers);
        for (int32_t value : values)
        {
            // Index -1 appends, and the call returns the new count, so the element just added is
            // at count - 1: the first insertion returns 1 and fills index 0.
            const uint32_t count = m_integers.InsertElement(vector.Get(), -1);
            StoreParamField(m_integers.GetChildData(vector.Get(), int32_t(count - 1)), value);
        }
        return vector;
    }

    std::vector<int32_t> Values(const Instance& vector)
    {
        std::vector<int32_t> values;
        for (uint32_t i = 0; i < CVectorParamDef::GetCount(vector.Get()); ++i)
            values.push_back(LoadParamField<int32_t>(m_integers.GetChildData(vector.Get(), int32_t(i))));
        return values;
    }

    // Appends a cue record with its name and priority.
    void AddEntry(const CVectorParamDef& def, void* vector, const char* name, float priority)
    {
        const int32_t index = int32_t(def.InsertElement(vector, -1)) - 1;
        // Two lookups are needed: the vector definition finds the record, then the record
        // definition finds a member inside it.
        void* entry = def.GetChildData(vector, index);
        m_string.ReadText(m_entry.GetChildData(entry, 0), name);
        StoreParamField(m_entry.GetChildData(entry, 1), priority);
    }

    // Joins the names with commas, so one string comparison checks both content and order. The
    // address of a record is used directly as the address of its name, which works only while the
    // name is the first member of m_entry.
    std::string EntryNames(const CVectorParamDef& def, void* vector)
    {
        std::string names;
        for (uint32_t i = 0; i < CVectorParamDef::GetCount(vector); ++i)
            names += std::string(i ? "," : "") + CStringParamDef::GetText(def.GetChildData(vector, int32_t(i)));
        return names;
    }

    CIntegerParamDef m_integer;
    CVectorParamDef m_integers{&m_integer};
    CStringParamDef m_string;
    CNumberParamDef m_number;
    CMultiParamDef m_entry{"SoundBankEntry"};
    CVectorParamDef m_entries{&m_entry};
};

} // namespace

TEST_F(VectorTest, NameSizeAndDefault)
{
    EXPECT_STREQ(m_integers.GetTypeName(), "IntegerVector");
    EXPECT_STREQ(m_entries.GetTypeName(), "SoundBankEntryVector");
    EXPECT_EQ(m_integers.GetTypeId(), 1);
    // A four-byte count plus one pointer with no padding: 12 bytes where pointers take 8.
    EXPECT_EQ(m_integers.GetInstanceSize(), 4 + sizeof(void*));
    EXPECT_FALSE(m_integers.IsSorted());
    EXPECT_STREQ(m_integers.GetEditorName(), "VectorEdit");
    Instance vector(m_integers);
    EXPECT_EQ(CVectorParamDef::GetCount(vector.Get()), 0u);
    EXPECT_EQ(CVectorParamDef::GetElements(vector.Get()), nullptr);
}

TEST_F(VectorTest, InsertClampsTheIndexAndInitialisesTheNewElement)
{
    struct Case
    {
        int32_t index;
        std::vector<int32_t> expected;
    };
    // With three elements, -1 and 5 both append at index 3, while 0 and 1 shift the later elements
    // up. The 0 in each expected list is the new element's initial value.
    const Case cases[] = {
        {-1, {1, 2, 3, 0}}, {5, {1, 2, 3, 0}}, {3, {1, 2, 3, 0}}, {0, {0, 1, 2, 3}}, {1, {1, 0, 2, 3}},
    };
    for (const Case& c : cases)
    {
        Instance vector = Integers({1, 2, 3});
        EXPECT_EQ(m_integers.InsertElement(vector.Get(), c.index), 4u);
        EXPECT_EQ(Values(vector), c.expected) << c.index;
    }
}

TEST_F(VectorTest, RemoveIgnoresIndexesOutOfRange)
{
    struct Case
    {
        int32_t index;
        std::vector<int32_t> expected;
    };
    // Removal does not clamp as insertion does: -1 does not mean the last element, and 3, equal to
    // the count, is ignored.
    const Case cases[] = {{3, {1, 2, 3}}, {-1, {1, 2, 3}}, {0, {2, 3}}, {1, {1, 3}}, {2, {1, 2}}};
    for (const Case& c : cases)
    {
        Instance vector = Integers({1, 2, 3});
        m_integers.RemoveElement(vector.Get(), c.index);
        EXPECT_EQ(Values(vector), c.expected) << c.index;
    }
    // Removing the only element must bring back the empty state, a zero count and a null block,
    // just as in a new vector.
    Instance single = Integers({7});
    m_integers.RemoveElement(single.Get(), 0);
    EXPECT_EQ(CVectorParamDef::GetCount(single.Get()), 0u);
    EXPECT_EQ(CVectorParamDef::GetElements(single.Get()), nullptr);
}

TEST_F(VectorTest, ElementsOwningMemoryAreInitialisedMovedAndDestroyed)
{
    Instance vector(m_entries);
    AddEntry(m_entries, vector.Get(), "b", 1);
    AddEntry(m_entries, vector.Get(), "d", 1);
    // The list goes from b,d to b,c,d and then a,b,c,d, so insertion is tried in the middle and at
    // the front while the neighbours own strings. Removing index 2 then takes out c.
    m_entries.InsertElement(vector.Get(), 1);
    m_string.ReadText(m_entries.GetChildData(vector.Get(), 1), "c");
    m_entries.InsertElement(vector.Get(), 0);
    m_string.ReadText(m_entries.GetChildData(vector.Get(), 0), "a");
    EXPECT_EQ(EntryNames(m_entries, vector.Get()), "a,b,c,d");
    m_entries.RemoveElement(vector.Get(), 2);
    EXPECT_EQ(EntryNames(m_entries, vector.Get()), "a,b,d");
    EXPECT_EQ(vector.Display(), "SoundBankEntry Vector, Count = 3");
    std::string label;
    m_entries.WriteChildLabel(vector.Get(), 2, label);
    EXPECT_EQ(label, "E2 = ");
    EXPECT_EQ(m_entries.GetChildDef(vector.Get(), 2), &m_entry);
    m_entries.ClearElements(vector.Get());
    EXPECT_EQ(CVectorParamDef::GetCount(vector.Get()), 0u);
}

TEST_F(VectorTest, BinarySearchBracketsTheProbe)
{
    struct Case
    {
        std::vector<int32_t> keys;
        int32_t probe;
        bool bResult;
        int32_t low;
        int32_t high;
        int32_t found;
    };
    // low is the last key not above the probe and high the first key not below it, with -1 where
    // there is none. Probe 25 in 10, 20, 30 gives 1 and 2; probe 20 gives 1 and 1. A true result
    // does not mean the key was found: only the empty vector returns false, and FindSortedElement
    // gives an index only for an exact match.
    const Case cases[] = {
        {{10, 20, 30}, 25, true, 1, 2, -1},  {{10, 20, 30}, 5, true, -1, 0, -1},
        {{10, 20, 30}, 35, true, 2, -1, -1}, {{10, 20, 30}, 20, true, 1, 1, 1},
        {{10, 20, 30}, 10, true, 0, 0, 0},   {{10, 20, 30}, 30, true, 2, 2, 2},
        {{10, 20, 30}, 15, true, 0, 1, -1},  {{10}, 5, true, -1, 0, -1},
        {{10}, 15, true, 0, -1, -1},         {{}, 10, false, -1, -1, -1},
        {{10, 20, 30, 40}, 35, true, 2, 3, -1},
    };
    for (const Case& c : cases)
    {
        Instance vector(m_integers);
        for (int32_t key : c.keys)
        {
            const uint32_t count = m_integers.InsertElement(vector.Get(), -1);
            StoreParamField(m_integers.GetChildData(vector.Get(), int32_t(count - 1)), key);
        }
        // 99 is neither a valid index here nor -1, so an output the search leaves unwritten fails
        // the checks below.
        int32_t low = 99;
        int32_t high = 99;
        EXPECT_EQ(m_integers.SearchSorted(vector.Get(), &c.probe, low, high), c.bResult) << c.probe;
        EXPECT_EQ(low, c.low) << c.probe;
        EXPECT_EQ(high, c.high) << c.probe;
        EXPECT_EQ(m_integers.FindSortedElement(vector.Get(), &c.probe), c.found) << c.probe;
        int32_t lowAgain = 99;
        int32_t highAgain = 99;
        // The free function gets the raw block, the count, the element size of 4 and the element
        // definition, and must give the same bracket. For the empty case the block is null and the
        // count 0.
        FindSortedPosition(CVectorParamDef::GetElements(vector.Get()), &c.probe, lowAgain, highAgain,
                           CVectorParamDef::GetCount(vector.Get()), 4, &m_integer);
        EXPECT_EQ(lowAgain, c.low);
        EXPECT_EQ(highAgain, c.high);
    }
}

TEST_F(VectorTest, RecordsAreFoundByAPointerToTheBareKey)
{
    Instance vector(m_entries);
    // The names are added in ascending order because the search relies on sorted elements and does
    // not sort them itself.
    for (const char* name : {"crowd_cheer", "main_theme", "shell_ui_rollover"})
        AddEntry(m_entries, vector.Get(), name, 0);
    // The search takes the address of the character pointer, not the text itself, so no whole
    // record has to be built for a lookup. The upper-case probe matches because names compare
    // without regard to case.
    const char* probe = "MAIN_THEME";
    EXPECT_EQ(m_entries.FindSortedElement(vector.Get(), &probe), 1);
    probe = "banker_call";
    EXPECT_EQ(m_entries.FindSortedElement(vector.Get(), &probe), -1);
}

TEST_F(VectorTest, SortOrdersByTheElementComparison)
{
    // The two extreme values would overflow a comparison done by subtraction, and the pairs of 9
    // and 2 check that duplicates are kept.
    Instance vector = Integers({5, -3, 9, 9, 0, INT32_MIN, 7, INT32_MAX, 2, 2});
    m_integers.SortElements(vector.Get());
    EXPECT_EQ(Values(vector), (std::vector<int32_t>{INT32_MIN, -3, 0, 2, 2, 5, 7, 9, 9, INT32_MAX}));

    Instance entries(m_entries);
    // Ordering by character code would put B and C before a; the expected a,B,C,d shows that case
    // is ignored.
    for (const char* name : {"d", "B", "a", "C"})
        AddEntry(m_entries, entries.Get(), name, 0);
    m_entries.SortElements(entries.Get());
    EXPECT_EQ(EntryNames(m_entries, entries.Get()), "a,B,C,d");
}

TEST_F(VectorTest, SortSurvivesAnInconsistentComparison)
{
    // NaN compares equal to everything, which no sort order can satisfy: the sort must still stay
    // inside the block and end.
    CVectorParamDef numbers(&m_number);
    Instance vector(numbers);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 200; ++i)
    {
        numbers.InsertElement(vector.Get(), -1);
        // Every seventh element from index 0 is NaN, 29 of the 200. The rest are scattered, such
        // as 37 at index 1 and 10 at index 3.
        StoreParamField(numbers.GetChildData(vector.Get(), i), i % 7 == 0 ? nan : float((i * 37) % 101));
    }
    numbers.SortElements(vector.Get());
    EXPECT_EQ(CVectorParamDef::GetCount(vector.Get()), 200u);
}

TEST_F(VectorTest, SortOfManyElementsIsOrdered)
{
    Instance vector(m_integers);
    for (int32_t i = 0; i < 5000; ++i)
    {
        m_integers.InsertElement(vector.Get(), -1);
        // Scatters the values and makes some negative: index 0 gives -2500, index 1 gives 2916 and
        // index 3 gives 3745 - 2500 = 1245. The largest product is about 39.6 million, well inside
        // 32 bits.
        StoreParamField(m_integers.GetChildData(vector.Get(), i), (i * 7919) % 5003 - (i % 3 == 0 ? 2500 : 0));
    }
    m_integers.SortElements(vector.Get());
    const std::vector<int32_t> values = Values(vector);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(VectorTest, VectorOfRecordsRoundTripsThroughBytes)
{
    Instance vector(m_entries);
    AddEntry(m_entries, vector.Get(), "crowd_cheer", 2.5f);
    AddEntry(m_entries, vector.Get(), "main_theme", -1);
    bool bWritten = false;
    const std::vector<uint8_t> bytes = test::WriteBytes(m_entries, vector.Get(), &bWritten);
    ASSERT_TRUE(bWritten);
    // Four bytes of count, then for each record four bytes ahead of the text, the text with its
    // terminator, and a four-byte priority: 4 + 20 + 19 = 43.
    EXPECT_EQ(bytes.size(), 4u + (4 + 12 + 4) + (4 + 11 + 4));
    // The count is stored low byte first, so the first byte alone holds the 2.
    EXPECT_EQ(bytes[0], 2);

    // The destination must already be a valid vector, because reading frees the elements it holds;
    // a zeroed block counts as an empty one.
    Instance copy = Instance::Zeroed(m_entries);
    ASSERT_TRUE(test::ReadBytes(m_entries, copy.Get(), bytes));
    EXPECT_EQ(EntryNames(m_entries, copy.Get()), "crowd_cheer,main_theme");
    EXPECT_EQ(LoadParamField<float>(m_entry.GetChildData(m_entries.GetChildData(copy.Get(), 1), 1)), -1.0f);

    // Cuts the data at each length from 0 to 42, so it ends inside the count, a name or a priority
    // in turn. Each read must fail and still leave a vector that can be walked.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        Instance partial = Instance::Zeroed(m_entries);
        EXPECT_FALSE(test::ReadBytes(m_entries, partial.Get(), bytes, length)) << length;
        EntryNames(m_entries, partial.Get()); // elements not reached stay zero, which reads as ""
    }
    // Reading into a vector that holds elements frees them first.
    ASSERT_TRUE(test::ReadBytes(m_entries, vector.Get(), bytes));
    // Appending instead of replacing would give four names here.
    EXPECT_EQ(EntryNames(m_entries, vector.Get()), "crowd_cheer,main_theme");
}

TEST_F(VectorTest, HostileCountIsRefusedBeforeAllocating)
{
    test::LogCapture log;
    Instance vector = Instance::Zeroed(m_entries);
    // The first four bytes, low byte first, claim 2147483647 elements, with only four bytes of
    // data behind them.
    EXPECT_FALSE(test::ReadBytes(m_entries, vector.Get(), {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4}));
    EXPECT_TRUE(log.Contains("CVectorParamDef::Serialize -- SoundBankEntryVector"));
    EXPECT_EQ(CVectorParamDef::GetCount(vector.Get()), 0u);
}

TEST_F(VectorTest, CRCFoldsTheElementThenTheVectorClass)
{
    uint32_t element = 0;
    m_integer.AddToCRC(element);
    uint32_t crc = 0;
    m_integers.AddToCRC(crc);
    // The vector's CRC continues from the element's, so the order matters. The class text is
    // folded in without its terminator, since strlen leaves it out.
    uint32_t expected = element;
    const char* text = "class CVectorParamDef";
    expected = UpdateCRC32(expected, text, std::strlen(text));
    EXPECT_EQ(crc, expected);
}

TEST_F(VectorTest, PriorityVectorReordersByDescendingPriorityBeforeWriting)
{
    CSortedVectorDef responses(&m_entry);
    Instance vector(responses);
    AddEntry(responses, vector.Get(), "low", 1);
    AddEntry(responses, vector.Get(), "firstTop", 3);
    AddEntry(responses, vector.Get(), "middle", 2);
    AddEntry(responses, vector.Get(), "secondTop", 3);
    std::string text;
    // Writing reorders the instance itself, not a copy, so the new order shows in the same vector
    // afterwards. The two records of priority 3 keep their insertion order.
    responses.WriteText(vector.Get(), text, 0);
    EXPECT_EQ(EntryNames(responses, vector.Get()), "firstTop,secondTop,middle,low");
    EXPECT_STREQ(responses.GetTypeName(), "SoundBankEntryVector");

    CSortedVectorDef plain(&m_integer); // no Priority member: nothing moves
    Instance integers(plain);
    for (int32_t value : {1, 3, 2})
        StoreParamField(plain.GetChildData(integers.Get(), int32_t(plain.InsertElement(integers.Get(), -1)) - 1), value);
    plain.ReorderByPriority(integers.Get());
    // Sorting 1, 3, 2 in either direction would put 2 at index 1, so finding 3 there shows that
    // nothing moved.
    EXPECT_EQ(LoadParamField<int32_t>(plain.GetChildData(integers.Get(), 1)), 3);
}

TEST_F(VectorTest, MappingVectorLabelsElementsByGroundType)
{
    class GroundTypes : public CGroundTypeNameSource
    {
    public:
        int32_t GetGroundTypeCount() const override { return m_count; }
        const char* GetGroundTypeName(int32_t index) const override { return index == 0 ? "Grass" : "Sand"; }
        int32_t m_count = 2;
    } groundTypes;

    CMappingVectorParamDef mapping(&m_integer);
    // The vector passed is null: these labels depend only on the index and the name source.
    auto label = [&](int32_t index) {
        std::string out;
        mapping.WriteChildLabel(nullptr, index, out);
        return out;
    };
    EXPECT_EQ(label(0), "E0 = "); // no terrain
    // The source is static, so it applies to mapping vectors in general and not just to this one.
    CMappingVectorParamDef::SetGroundTypeNameSource(&groundTypes);
    EXPECT_EQ(label(0), "Elem0 = <Grass> mapping");
    EXPECT_EQ(label(1), "Elem1 = <Sand> mapping");
    // Index 2 equals the count, so it is the first one past the end.
    EXPECT_EQ(label(2), "Out of Range");
    // A negative count brings back the plain label, as if no source were set, rather than "Out of
    // Range".
    groundTypes.m_count = -1;
    EXPECT_EQ(label(1), "E1 = ");
    // groundTypes is a local object, so the shared pointer must be cleared before it goes out of
    // scope, or later users would reach a destroyed object.
    CMappingVectorParamDef::SetGroundTypeNameSource(nullptr);
}
