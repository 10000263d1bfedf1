/*
 * Checks how parameter values are written as text and read back: the exact written form, what a
 * hand-written text may leave out or reorder, the limits on counts and nesting, and the manager
 * calls that read a value from a string or a file. The fixture registers the type definitions
 * first, because the record type and the tests look them up by name. A typical test reads a text
 * into an instance, inspects its fields by child index, and releases it with DeleteInstance or
 * leaves that to a local Instance. Two tests build pseudo-random texts and compare the readers
 * with a plain search for each key. Log messages are part of many expected results, so rewording
 * one breaks tests.
 */
#include "ParamTestSupport.h"
#include "support/TempDir.h"

#include "params/BasicParamDefs.h"
#include "params/FunctionCurve.h"
#include "params/MultiParamDef.h"
#include "core/PropertyText.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using test::Instance;

namespace
{

// A record of the kind engine data is made of: a label, scalars, a vector and a nested record.
class CWeaponDef : public CMultiParamDef
{
public:
    // The order of the AddParam calls fixes both the order in which members are written and the
    // child indexes the tests use: 0 Name, 1 Rounds, 2 Ranges, 3 Muzzle, 4 Spread, 5 Bounds, 6
    // Automatic. A new member belongs at the end, or those indexes and the round-trip text must
    // change with it.
    CWeaponDef() : CMultiParamDef("Weapon")
    {
        AddParam(FindParamDef("String"), "Name", "Shown in menus", 0);
        AddParam(FindParamDef("Integer"), "Rounds", nullptr, 0);
        AddParam(FindParamDef("NumberVector"), "Ranges", nullptr, 0);
        AddParam(FindParamDef("3DVector"), "Muzzle", nullptr, 0);
        AddParam(FindParamDef("Function"), "Spread", nullptr, 0);
        AddParam(FindParamDef("Box"), "Bounds", nullptr, 0);
        AddParam(FindParamDef("Boolean"), "Automatic", nullptr, 0);
    }
    const char* GetClassNameText() const override { return "class CWeaponDef"; }
};

class ParamTextTest : public ::testing::Test
{
protected:
    // The registrations come before the CWeaponDef is built, because its constructor resolves each
    // member type by name; "Function" is the one that needs RegisterFunctionCurveDefs. The weapon
    // is then registered itself so that a text can name it.
    ParamTextTest()
    {
        m_manager.RegisterBasicTypes();
        RegisterFunctionCurveDefs(m_manager);
        m_weapon = new CWeaponDef();
        m_manager.RegisterParamDef(m_weapon);
        // The cast is unchecked, so "NumberVector" must stay the name of a CVectorParamDef whose
        // elements are floats; NumberAt depends on both.
        m_numbers = static_cast<CVectorParamDef*>(m_manager.FindParamDef("NumberVector"));
    }

    // Reads a text that starts with the type's own name, such as "Weapon = {". The false asks for
    // no default value, so a text naming another type gives null instead of an instance. The
    // caller owns the result and has to pass it to the DeleteInstance of the same definition.
    void* Read(const CParamDef& def, const std::string& text)
    {
        return m_manager.ReadInstanceText(&def, text.c_str(), false);
    }

    // The data is not const because writing can change it: a sorted vector is put in order in
    // memory before it is written.
    static std::string Write(const CParamDef& def, void* data)
    {
        std::string out;
        WriteParamText(def, data, out);
        return out;
    }

    // Fits vectors of floats, with an index below the vector's count.
    static float NumberAt(const CVectorParamDef& def, void* data, int32_t index)
    {
        return LoadParamField<float>(def.GetChildData(data, index));
    }

    CParamManager m_manager;
    CWeaponDef* m_weapon = nullptr;
    CVectorParamDef* m_numbers = nullptr;
};

TEST_F(ParamTextTest, NumberVectorFileIsFiveLinesAndAnEmptyOne)
{
    Instance vector(*m_numbers);
    // InsertElement with -1 appends and returns the new count, so the index of the new element is
    // that result minus one: the first call returns 1 and 1.0 goes into element 0, the second
    // returns 2 and 2.5 goes into element 1.
    for (float value : {1.0f, 2.5f})
        StoreParamField(
            m_numbers->GetChildData(vector.Get(), int32_t(m_numbers->InsertElement(vector.Get(), -1)) - 1),
            value);
    // The written form is compared byte for byte: CRLF line ends, one tab for each level, Numbers
    // with eight decimals, and an empty line after the closing brace.
    EXPECT_EQ(Write(*m_numbers, vector.Get()), "NumberVector = {\r\n"
                                               "\tNumElements = 2\r\n"
                                               "\tElem0 = 1.00000000\r\n"
                                               "\tElem1 = 2.50000000\r\n"
                                               "}\r\n"
                                               "\r\n");
}

TEST_F(ParamTextTest, RecordWithNestedValuesRoundTripsAndIndentsByTabs)
{
    // The text is already in the form the writer produces, with members in AddParam order and the
    // same decimals, so reading and writing must give it back unchanged. Numbers have eight
    // decimals while the components of Muzzle and Bounds have two. Spread nests deepest: each
    // function value is a block with a type line and a data line, and the data of Add2Functions
    // holds two further function values.
    const std::string text = "Weapon = {\r\n"
                             "\tName = \"Blaster\"\r\n"
                             "\tRounds = 12\r\n"
                             "\tRanges = {\r\n"
                             "\t\tNumElements = 2\r\n"
                             "\t\tElem0 = 5.00000000\r\n"
                             "\t\tElem1 = 40.50000000\r\n"
                             "\t}\r\n"
                             "\tMuzzle = (1.00,2.00,3.00)\r\n"
                             "\tSpread = {\r\n"
                             "\t\ttype = \"Add2Functions\"\r\n"
                             "\t\tdata = {\r\n"
                             "\t\t\tOperand1 = {\r\n"
                             "\t\t\t\ttype = \"ConstantFunction\"\r\n"
                             "\t\t\t\tdata = 0.25000000\r\n"
                             "\t\t\t}\r\n"
                             "\t\t\tOperand2 = {\r\n"
                             "\t\t\t\ttype = \"ConstantFunction\"\r\n"
                             "\t\t\t\tdata = 2.00000000\r\n"
                             "\t\t\t}\r\n"
                             "\t\t}\r\n"
                             "\t}\r\n"
                             "\tBounds = (-1.00,-2.00,-3.00), (1.00,2.00,3.00)\r\n"
                             "\tAutomatic = true\r\n"
                             "}\r\n"
                             "\r\n";
    void* weapon = Read(*m_weapon, text);
    ASSERT_NE(weapon, nullptr);
    EXPECT_EQ(Write(*m_weapon, weapon), text);
    EXPECT_EQ(LoadParamField<int32_t>(m_weapon->GetChildData(weapon, 1)), 12);
    // Add2Functions sums its two constant operands, 0.25 + 2.00 = 2.25, which shows that the
    // nested values arrived and not merely that their text was kept.
    EXPECT_FLOAT_EQ(EvaluateFunctionNode(m_weapon->GetChildData(weapon, 4), 0.0f), 2.25f);
    m_weapon->DeleteInstance(&weapon);
}

TEST_F(ParamTextTest, MembersReadInAnyOrderAndMissingOnesKeepTheirDefaults)
{
    // Everything here departs from the written form: plain LF line ends, comments, TRUE in
    // capitals, members in another order and a key the record does not have, which is skipped.
    // Ranges, Spread and Bounds are left out.
    const char* reversed = "Weapon = { // hand-written\n"
                           "  Automatic = TRUE\n"
                           "  Muzzle = (4,5,6)\n"
                           "  Unknown = 7\n"
                           "  Rounds = -3 // comment after a value\n"
                           "  Name = \"Pea shooter\"\n"
                           "}\n";
    Instance weapon(*m_weapon);
    m_weapon->ReadText(weapon.Get(), nullptr); // a null text reads as defaults
    void* read = Read(*m_weapon, reversed);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(CStringParamDef::GetText(m_weapon->GetChildData(read, 0)), "Pea shooter");
    EXPECT_EQ(LoadParamField<int32_t>(m_weapon->GetChildData(read, 1)), -3);
    EXPECT_EQ(CVectorParamDef::GetCount(m_weapon->GetChildData(read, 2)), 0u);
    // A 3DVector is three floats in a row, so byte offset 8 is the third one, the 6 of (4,5,6).
    EXPECT_FLOAT_EQ(LoadParamField<float>(m_weapon->GetChildData(read, 3), 8), 6.0f);
    // A Boolean is loaded here as a 32-bit integer, with true stored as 1.
    EXPECT_EQ(LoadParamField<int32_t>(m_weapon->GetChildData(read, 6)), 1);
    // Reading again returns the record to its defaults first.
    m_weapon->ReadText(read, "Rounds = 4");
    EXPECT_STREQ(CStringParamDef::GetText(m_weapon->GetChildData(read, 0)), "");
    EXPECT_EQ(LoadParamField<int32_t>(m_weapon->GetChildData(read, 1)), 4);
    m_weapon->DeleteInstance(&read);
}

TEST_F(ParamTextTest, VectorElementsMissingOrOutOfOrder)
{
    struct Case
    {
        const char* m_body;
        uint32_t m_count;
        // Must hold at least m_count entries, because the loop below indexes it up to that count.
        std::vector<float> m_values;
        const char* m_log; // null: nothing logged
    };
    // The count is cut towards zero, so 2.9 gives 2, and a negative, nan or absent count gives 0.
    // A count too large for the text drops to one past the highest element named: 99 with Elem3 as
    // the highest becomes 4. Elements not named stay 0 and are logged together, with their number
    // and the first index. Keys match whole, so Elem10 does not stand in for Elem1.
    const Case cases[] = {
        {"NumElements = 3\r\nElem0 = 1\r\nElem2 = 3\r\n",
         3,
         {1, 0, 3},
         "CVectorParamDef: 1 Array Element(s) Missing, starting with 1\n"},
        {"NumElements = 3\r\nElem2 = 3\r\nElem0 = 1\r\nElem1 = 2\r\n", 3, {1, 2, 3}, nullptr},
        {"NumElements = 2.9\r\nElem0 = 1\r\nElem1 = 2\r\nElem2 = 3\r\n", 2, {1, 2}, nullptr},
        {"NumElements = 4\r\nElem1 = 9\r\n",
         4,
         {0, 9, 0, 0},
         "CVectorParamDef: 3 Array Element(s) Missing, starting with 0\n"},
        {"NumElements = -5\r\nElem0 = 1\r\n", 0, {}, nullptr},
        {"NumElements = nan\r\nElem0 = 1\r\n", 0, {}, nullptr},
        {"Elem0 = 1\r\n", 0, {}, nullptr},
        {"NumElements = 2\r\nElem10 = 1\r\nElem1 = 2\r\n",
         2,
         {0, 2},
         "CVectorParamDef: 1 Array Element(s) Missing, starting with 0\n"},
        {"NumElements = 99\r\nElem0 = 1\r\nElem3 = 4\r\n",
         4,
         {1, 0, 0, 4},
         "CVectorParamDef: NumberVector NumElements 99 is more than a 40-byte text holds, read as 4\n"
         "CVectorParamDef: 2 Array Element(s) Missing, starting with 1\n"},
        // Keys twice over: each is looked for after the last one found, then from the start.
        {"NumElements = 3\r\nElem1 = 5\r\nElem0 = 1\r\nElem1 = 2\r\nElem2 = 3\r\nElem0 = 9\r\n",
         3,
         {1, 2, 3},
         nullptr},
        {"NumElements = 3\r\nElem2 = 3\r\nElem1 = 5\r\nElem0 = 1\r\nELEM1 = 2\r\n", 3, {1, 2, 3}, nullptr},
        {"NumElements = 2\r\nElem0 = 1 // one\r\nElem1 =\r\n 2\r\n", 2, {1, 2}, nullptr},
        {"NumElements = 2\r\nElem0 = { 4 }\r\nElem1 = \"6\"\r\n", 2, {4, 6}, nullptr},
    };
    // The first text with repeated keys shows the search order. Elem0 is found first as 1, the
    // search for Elem1 goes on from there and meets 2, not the earlier 5, and Elem2 follows with
    // 3; the later Elem0 = 9 is not reached. In the next text nothing after ELEM1 is named Elem2,
    // so that search starts over and finds the 3 at the top.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_body);
        // Built anew for each case, so that the comparison below sees the messages of one reading.
        test::LogCapture log;
        void* vector = Read(*m_numbers, std::string("NumberVector = {\r\n") + c.m_body + "}\r\n");
        ASSERT_NE(vector, nullptr);
        // Has to stop the test on a mismatch, since the loop after it reads elements up to the
        // expected count.
        ASSERT_EQ(CVectorParamDef::GetCount(vector), c.m_count);
        for (uint32_t i = 0; i < c.m_count; ++i)
            EXPECT_FLOAT_EQ(NumberAt(*m_numbers, vector, int32_t(i)), c.m_values[i]) << i;
        EXPECT_EQ(log.Text(), c.m_log ? c.m_log : "");
        m_numbers->DeleteInstance(&vector);
    }
}

namespace
{
// The element search as the text form describes it, key by key: "Elem%d" looked for from where the
// last key was found, then from the start, each value read as a Number. Missing elements stay 0.
std::vector<float> ReadElementsKeyByKey(const char* text, uint32_t count)
{
    CNumberParamDef number;
    std::vector<float> values(count, 0.0f);
    // Moves forward to each key found. A key that is missing leaves it where it was, so the next
    // search still starts from the last hit.
    const char* searchFrom = text;
    std::string value;
    char key[32];
    for (uint32_t i = 0; i < count; ++i)
    {
        std::snprintf(key, sizeof(key), "Elem%u", i);
        const char* position = nullptr;
        // The second search runs only when the first one did not already begin at the start of the
        // text; otherwise it would repeat the same search. If both fail, position keeps its null,
        // which is the sign of a missing element.
        if (!GetPropertyValueText(searchFrom, key, value, &position) && searchFrom != text)
            GetPropertyValueText(text, key, value, &position);
        if (!position)
            continue;
        number.ReadText(&values[i], value.c_str());
        // Points at the key just found, not at the start of the text, which is what makes a
        // repeated key resolve to its next occurrence.
        searchFrom = position;
    }
    return values;
}
} // namespace

TEST_F(ParamTextTest, VectorKeysAreFoundWhereTheKeyByKeySearchFindsThem)
{
    // Fragments that move keys out of the top level, hide them, split them or repeat them.
    const std::string longWord(255, 'w');
    // The unbalanced pieces matter most: a lone brace or quote, or "Elem2 = { 13" without its end,
    // changes how the pieces after it are read, so a reader that takes a shortcut gives itself
    // away when they are combined.
    const char* fragments[] = {
        "Elem0 = 1\r\n",
        "Elem1 = 2\r\n",
        "Elem2 = 3\r\n",
        "ELEM1=4\r\n",
        "elem2 = 5,Elem0 = 6\r\n",
        "// Elem1 = 7\r\n",
        "Name = \"Elem2 = 8\"\r\n",
        "Inner = { Elem0 = 9 }\r\n",
        "Elem1 // note\r\n = 10\r\n",
        "Elem2 =\r\n",
        "Elem0 = { 11 }\r\n",
        "Elem1 = \"12\"\r\n",
        "Elem2 = { 13\r\n",
        "Elem01 = 14\r\n",
        "Elem0 = 15 // c\r\n",
        "(Elem1 = 16)\r\n",
        "}\r\n",
        "{\r\n",
        "\"\r\n",
        "Elem2 = 0x11 // hex\r\n",
    };
    const size_t fragmentCount = sizeof(fragments) / sizeof(fragments[0]);
    // A fixed seed gives the same 400 texts on each run, so a failure can be repeated; the trace
    // below prints the text that failed.
    uint32_t state = 2024;
    for (int round = 0; round < 400; ++round)
    {
        std::string body;
        // Between one and seven pieces, going round in turn: round 0 has one, round 6 has seven,
        // round 7 has one again.
        const int pieces = 1 + round % 7;
        for (int i = 0; i < pieces; ++i)
        {
            // A linear congruential step whose unsigned overflow wraps and is intended. The low
            // bits of such a generator repeat quickly, so the choices use the bits from 8 and from
            // 16 up. From the seed 2024 the first state is 131874305: shifted by 16 it is 2012,
            // which leaves 10 modulo 11, so no long word; shifted by 8 it is 515134, which leaves
            // 14 modulo 20, so the first text holds "Elem0 = 15 // c".
            state = state * 1103515245u + 12345u;
            if ((state >> 16) % 11 == 0)
                body += longWord; // a word cut at its 255th character: the next piece is a token of its own
            body += fragments[(state >> 8) % fragmentCount];
        }
        // The count goes in front of the random pieces so that no brace, quote or comment among
        // them can hide it; the reader must arrive at three elements whatever follows.
        const std::string text = "NumElements = 3\r\n" + body;
        SCOPED_TRACE(text);
        test::LogCapture log;
        Instance vector(*m_numbers);
        m_numbers->ReadText(vector.Get(), text.c_str());
        ASSERT_EQ(CVectorParamDef::GetCount(vector.Get()), 3u);
        const std::vector<float> expected = ReadElementsKeyByKey(text.c_str(), 3);
        // The comparison is exact, not approximate, because both sides should have read the same
        // piece of text.
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(NumberAt(*m_numbers, vector.Get(), int32_t(i)), expected[i]) << i;
    }
    // A key that begins exactly where a long word is cut is a key.
    const std::string cut = "NumElements = 1\r\n" + longWord + "Elem0 = 9\r\nElem0 = 4\r\n";
    Instance vector(*m_numbers);
    m_numbers->ReadText(vector.Get(), cut.c_str());
    // If the long word were not cut, the first Elem0 would be its tail and the value would be the
    // 4 of the second key.
    EXPECT_EQ(NumberAt(*m_numbers, vector.Get(), 0), 9.0f);
}

TEST_F(ParamTextTest, RecordMembersAreFoundWhereTheKeyByKeySearchFindsThem)
{
    // Three integer members; "B" is also the start of another member's name.
    class CTripleDef : public CMultiParamDef
    {
    public:
        CTripleDef() : CMultiParamDef("Triple")
        {
            AddParam(FindParamDef("Integer"), "Alpha", nullptr, 0);
            AddParam(FindParamDef("Integer"), "B", nullptr, 0);
            AddParam(FindParamDef("Integer"), "Beta", nullptr, 0);
        }
        const char* GetClassNameText() const override { return "class CTripleDef"; }
    };
    // Neither registered nor looked up by name, since ReadText is called on the definition
    // directly and takes the text without a leading type name.
    CTripleDef triple;
    // Kept in the order of the AddParam calls: the same index picks the name for the search and
    // the child to compare.
    const char* names[] = {"Alpha", "B", "Beta"};
    const std::string longWord(255, 'w');
    // Besides the pieces that hide or split keys, some tell names that share a beginning apart:
    // "Betas" must not be taken for Beta, nor Beta for B.
    const char* fragments[] = {
        "Alpha = 1\r\n",        "B = 2\r\n",           "BETA=3\r\n",           "beta = 4, alpha = 5\r\n",
        "// B = 6\r\n",         "Name = \"Alpha = 7\"\r\n", "Inner = { Beta = 8 }\r\n", "B // note\r\n = 9\r\n",
        "Alpha =\r\n",          "Beta = { 10 }\r\n",    "B = \"11\"\r\n",        "Alpha = { 12\r\n",
        "Betas = 13\r\n",       "(B = 14)\r\n",         "}\r\n",                 "{\r\n",
        "\"\r\n",                "Beta = 15 // c\r\n",   "alpha 16\r\n",          "b=17,B=18\r\n",
    };
    const size_t fragmentCount = sizeof(fragments) / sizeof(fragments[0]);
    uint32_t state = 77;
    for (int round = 0; round < 400; ++round)
    {
        std::string text;
        const int pieces = 1 + round % 8;
        for (int i = 0; i < pieces; ++i)
        {
            state = state * 1103515245u + 12345u;
            // The same generator as in the vector test, started at 77. Its first state is
            // 3366307586, which adds no long word and picks the last piece, so round 0 reads
            // "b=17,B=18": one key given twice on a line.
            if ((state >> 16) % 11 == 0)
                text += longWord;
            text += fragments[(state >> 8) % fragmentCount];
        }
        SCOPED_TRACE(text);
        test::LogCapture log;
        Instance record(triple);
        triple.ReadText(record.Get(), text.c_str());
        for (int32_t i = 0; i < 3; ++i)
        {
            // What reading the member alone from its own search of the whole text gives.
            int32_t expected = 0;
            std::string value;
            // Each member is searched for from the start of the text, unlike vector elements,
            // whose search goes on from the last key found. When the name is not found, the
            // expected value stays at 0, the default of an Integer.
            if (GetPropertyValueText(text.c_str(), names[i], value))
            {
                Instance alone(*FindParamDef("Integer"));
                FindParamDef("Integer")->ReadText(alone.Get(), value.c_str());
                expected = LoadParamField<int32_t>(alone.Get());
            }
            EXPECT_EQ(LoadParamField<int32_t>(triple.GetChildData(record.Get(), i)), expected) << names[i];
        }
    }
}

TEST_F(ParamTextTest, HugeElementCountIsCappedAndBoundedByTheText)
{
    test::LogCapture log;
    Instance vector(*m_numbers);
    // The count is limited in three steps. 1e12 does not fit 32 bits and becomes 4294967295, that
    // is capped to 1048576, and a text of 31 bytes (20 for the count line, 11 for the element
    // line) cannot hold so many, so one past the highest key, Elem0, gives 1. The log shows the
    // last two steps in that order.
    m_numbers->ReadText(vector.Get(), "NumElements = 1e12\r\nElem0 = 7\r\n");
    EXPECT_EQ(CVectorParamDef::GetCount(vector.Get()), 1u);
    EXPECT_FLOAT_EQ(NumberAt(*m_numbers, vector.Get(), 0), 7.0f);
    EXPECT_EQ(log.Text(),
              "CVectorParamDef: NumberVector NumElements 4294967295 capped to 1048576\n"
              "CVectorParamDef: NumberVector NumElements 1048576 is more than a 31-byte text holds, "
              "read as 1\n");
}

TEST_F(ParamTextTest, CountsBeyondWhatTheTextHoldsAreNeverBuilt)
{
    // A record of records, as particle systems are: every default element would cost its whole block.
    CMultiParamDef* slot = new CMultiParamDef("Slot");
    slot->AddParam(m_manager.FindParamDef("String"), "Name", nullptr, 0);
    slot->AddParam(m_manager.FindParamDef("Box"), "Bounds", nullptr, 0);
    slot->AddParam(m_manager.FindParamDef("Function"), "Rate", nullptr, 0);
    m_manager.RegisterParamDef(slot);
    // The vector takes its name from its element type, which is why the messages below speak of
    // SlotVector and not of the member name Slots.
    CVectorParamDef* slots = new CVectorParamDef(slot);
    m_manager.RegisterParamDef(slots);
    CMultiParamDef* crate = new CMultiParamDef("Crate");
    crate->AddParam(slots, "Slots", nullptr, 0);
    m_manager.RegisterParamDef(crate);

    struct Case
    {
        std::string m_text;
        uint32_t m_count;
        const char* m_log;
    };
    // The byte counts are those of the text inside the braces of Slots, from the first key to the
    // space before the closing brace: "NumElements = 1e30 " is 19. With no element named the
    // reduced count is 0, and with Elem2 the highest it is 3. The last case shows that a small
    // count is kept even when no element is given; its three elements are then defaults.
    const Case cases[] = {
        {"Crate = { Slots = { NumElements = 1e30 } }", 0,
         "CVectorParamDef: SlotVector NumElements 4294967295 capped to 1048576\n"
         "CVectorParamDef: SlotVector NumElements 1048576 is more than a 19-byte text holds, read as 0\n"},
        {"Crate = { Slots = { NumElements = 900 Elem2 = { Name = \"b\" } } }", 3,
         "CVectorParamDef: SlotVector NumElements 900 is more than a 41-byte text holds, read as 3\n"
         "CVectorParamDef: 2 Array Element(s) Missing, starting with 0\n"},
        {"Crate = { Slots = { NumElements = 3 } }", 3,
         "CVectorParamDef: 3 Array Element(s) Missing, starting with 0\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_text);
        test::LogCapture log;
        void* read = m_manager.ReadInstanceText(crate, c.m_text.c_str(), false);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(CVectorParamDef::GetCount(crate->GetChildData(read, 0)), c.m_count);
        EXPECT_EQ(log.Text(), c.m_log);
        crate->DeleteInstance(&read);
    }
}

TEST_F(ParamTextTest, SortedVectorSortsBeforeWritingAndAfterReading)
{
    // A definition of its own rather than the registered one, so that SetSorted does not affect a
    // shared type.
    CVectorParamDef sorted(m_manager.FindParamDef("Integer"));
    sorted.SetSorted(true);
    Instance vector(sorted);
    for (int32_t value : {30, 10, 20})
        StoreParamField(
            sorted.GetChildData(vector.Get(), int32_t(sorted.InsertElement(vector.Get(), -1)) - 1), value);
    std::string text;
    sorted.WriteText(vector.Get(), text, 0);
    EXPECT_EQ(LoadParamField<int32_t>(sorted.GetChildData(vector.Get(), 0)), 10); // reordered in memory
    EXPECT_NE(text.find("Elem0 = 10\r\n\tElem1 = 20\r\n\tElem2 = 30"), std::string::npos);

    Instance read(sorted);
    // Spaces are enough to separate the keys. Each value first goes to the element its key names,
    // giving 3, 1, 2, and the sort then makes it 1, 2, 3, so element 0 is 1 and element 2 is 3.
    sorted.ReadText(read.Get(), "NumElements = 3 Elem0 = 3 Elem1 = 1 Elem2 = 2");
    EXPECT_EQ(LoadParamField<int32_t>(sorted.GetChildData(read.Get(), 0)), 1);
    EXPECT_EQ(LoadParamField<int32_t>(sorted.GetChildData(read.Get(), 2)), 3);
}

TEST_F(ParamTextTest, PolymorphicNamesThatMatchNothingReadAsNone)
{
    const CPolyParamDef& function = *static_cast<CPolyParamDef*>(m_manager.FindParamDef("Function"));
    struct Case
    {
        const char* m_text;
        int32_t m_index;
        const char* m_log;
    };
    // Names match in any letter case. "NULL" is a valid way to say none and logs nothing, while an
    // unknown name or no type line gives the same index of -1 with a message. Without a type line
    // the name is empty, which explains the two spaces in that message.
    const Case cases[] = {
        {"type = \"multiply2functions\"", FUNCTION_MULTIPLY, ""},
        {"type = \"NULL\"", -1, ""},
        {"data = 5", -1, "Polymorphic Function Parameter  not found!\n"},
        {"type = \"Bogus\"\r\ndata = 5", -1, "Polymorphic Function Parameter Bogus not found!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_text);
        test::LogCapture log;
        Instance node(function);
        function.ReadText(node.Get(), c.m_text);
        EXPECT_EQ(CPolyParamDef::GetIndex(node.Get()), c.m_index);
        EXPECT_EQ(log.Text(), c.m_log);
        // For these function values, data exists exactly when a type was chosen.
        EXPECT_EQ(CPolyParamDef::GetData(node.Get()) != nullptr, c.m_index >= 0);
    }

    // A value of none writes its type as "NULL" and no data line.
    Instance none(function);
    function.ReadText(none.Get(), "type = \"NULL\"");
    std::string text;
    // The indent of 1 is the level of the line the value stands on: the lines inside get two tabs
    // and the closing brace one. The opening brace gets none, because it follows a key on the same
    // line.
    function.WriteText(none.Get(), text, 1);
    EXPECT_EQ(text, "{\r\n\t\ttype = \"NULL\"\r\n\t}");
}

TEST_F(ParamTextTest, PredicateWithoutBlockWritesItsDefaults)
{
    CMultiParamDef range("Range");
    range.AddParam(m_manager.FindParamDef("Number"), "Distance", nullptr, 0);
    // Two predicates: index 0 has no parameters, and index 1 takes the Range record. Index 1 is
    // also the one a new predicate value starts with.
    struct Predicates : CAIPrototypeRegistry
    {
        CParamDef* m_range = nullptr;
        int32_t GetPrototypeCount() const override { return 2; }
        CParamDef* GetPrototypeParamDef(int32_t index) const override
        {
            return index == 1 ? m_range : nullptr;
        }
        const char* GetPrototypeName(int32_t index) const override { return index == 1 ? "Range" : "Always"; }
        const char* GetPrototypeScopeName(int32_t) const override { return ""; }
        void GetPrototypeScopeColor(CColor&, int32_t) const override {}
        bool InitNewParams(int32_t, void*, void*) const override { return false; }
    } predicates;
    predicates.m_range = &range;
    CPredicateParamDef::SetRegistry(&predicates);

    const CParamDef& predicate = *m_manager.FindParamDef("Predicate");
    Instance value(predicate); // predicate 1 with no block
    std::string text;
    // The value names Range but has no data, so the writer has to supply the record's defaults.
    // Reading the text back then creates the block that the original lacked.
    WriteParamText(predicate, value.Get(), text);
    EXPECT_EQ(
        text,
        "Predicate = {\r\n\ttype = \"Range\"\r\n\tdata = {\r\n\t\tDistance = 0.00000000\r\n\t}\r\n}\r\n\r\n");
    void* read = Read(predicate, text);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(CPolyParamDef::GetIndex(read), 1);
    EXPECT_NE(CPolyParamDef::GetData(read), nullptr);
    predicate.DeleteInstance(&read);
    // The registry pointer is shared by all predicate definitions and refers to a local object
    // here, so it is cleared before that object goes out of scope.
    CPredicateParamDef::SetRegistry(nullptr);
}

TEST_F(ParamTextTest, DeeplyNestedFunctionTextIsRefused)
{
    // Deeper than the cap on values, within the cap on blocks: read down to the cap.
    std::string text = "Function = ";
    // Each level opens two blocks, one for the value and one for its data. 70 levels therefore
    // pass the cap of 64 values, but with 2 * 70 + 1 = 141 blocks stay below the cap of 256
    // blocks, so the two limits are tested apart.
    const int depth = 70;
    for (int i = 0; i < depth; ++i)
        text += "{ type = \"Add2Functions\" data = { Operand1 = ";
    text += "{ type = \"ConstantFunction\" data = 1 }";
    for (int i = 0; i < depth; ++i)
        text += " } }";
    test::LogCapture log;
    const CParamDef& function = *m_manager.FindParamDef("Function");
    void* node = Read(function, text);
    // Passing the cap on values does not fail the whole reading: the levels above the cap are
    // still returned and have to be released.
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(log.Contains("Polymorphic Parameter Function is nested deeper than 64"));
    EXPECT_EQ(EvaluateFunctionNode(node, 0.0f), 0.0f); // the innermost constants never arrived
    function.DeleteInstance(&node);
}

// A text nested far past the cap is refused at the block that passes the blocks' cap, before any
// level of it is read: what is scanned ends a few thousand characters into millions.
TEST_F(ParamTextTest, AHugelyNestedTextIsRefusedWhereItsBlocksPassTheCap)
{
    const std::string level = "{ type = \"Add2Functions\" data = { Operand1 = ";
    const int depth = 100000;
    std::string body;
    // Four characters for the " } }" that closes each level, and 64 for the innermost value, which
    // needs 38, so the text of several million characters is built without growing again.
    body.reserve(size_t(depth) * (level.size() + 4) + 64);
    for (int i = 0; i < depth; ++i)
        body += level;
    body += "{ type = \"ConstantFunction\" data = 1 }";
    for (int i = 0; i < depth; ++i)
        body += " } }";

    // One level is 45 characters long. With the cap of 256 named in the message below, the first
    // 128 levels open 256 blocks, and the brace that starts level 129 is the one reported, at
    // offset 128 * 45 = 5760.
    const char* stop = FindBlockDeeperThan(body.c_str(), MAX_POLY_TEXT_BLOCKS);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(*stop, '{');
    // Two blocks a level: the cap's block opens in level cap / 2 + 1.
    EXPECT_EQ(size_t(stop - body.c_str()), size_t(MAX_POLY_TEXT_BLOCKS / 2) * level.size());
    // Braces in quotes and comments do not count; closed blocks do not add up.
    EXPECT_EQ(FindBlockDeeperThan("a = \"{{{\" // {{{\r\n{ { } { } }", 2), nullptr);
    // The quoted brace at offset 3 must not close the first block. If it did, the brace at offset
    // 6 would again be at depth 1 and would not be the one found.
    const char* deep = "{ \"}\" { // }\r\n{ } } }";
    EXPECT_EQ(FindBlockDeeperThan(deep, 1), deep + 6);

    test::LogCapture log;
    const CParamDef& function = *m_manager.FindParamDef("Function");
    void* node = Read(function, "Function = " + body);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(log.Contains("Polymorphic Parameter Function holds blocks nested deeper than 256 -- aborting load!"))
        << log.Text();
    EXPECT_FALSE(log.Contains("is nested deeper than 64")) << "no level was read down to the values' cap";
    // Unlike a text that passes the cap on values, this one leaves nothing behind: the instance
    // exists, but it is a value of none.
    EXPECT_EQ(CPolyParamDef::GetIndex(node), -1);
    function.DeleteInstance(&node);
}

TEST_F(ParamTextTest, ReadInstanceTextNeedsTheTypeNameFirst)
{
    const CParamDef& number = *m_manager.FindParamDef("Number");
    struct Case
    {
        const char* m_text;
        bool m_bCreateDefault;
        // Whether an instance is expected at all; m_value is compared only when it is.
        bool m_bInstance;
        float m_value;
    };
    // The type name matches in any letter case and may follow a comment. A text of another type,
    // or an empty one, is where the flag decides between null and a default value. A text that has
    // the type name but no value gives a default even without the flag.
    const Case cases[] = {
        {"number = 1.5\r\n", false, true, 1.5f},
        {"// a comment first\r\nNumber = 2.5", false, true, 2.5f},
        {"Integer = 3", false, false, 0},
        {"Integer = 3", true, true, 0},
        {"", true, true, 0},
        {"Number", false, true, 0}, // the type, but no value
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_text);
        void* value = m_manager.ReadInstanceText(&number, c.m_text, c.m_bCreateDefault);
        ASSERT_EQ(value != nullptr, c.m_bInstance);
        if (value)
        {
            EXPECT_FLOAT_EQ(LoadParamField<float>(value), c.m_value);
        }
        // Also runs when the reading gave null, so DeleteInstance must accept a pointer to a null
        // instance.
        number.DeleteInstance(&value);
    }
    // The flag does not help without a definition, as there is no type to build a default of.
    EXPECT_EQ(m_manager.ReadInstanceText(nullptr, "Number = 1", true), nullptr);
    EXPECT_EQ(m_manager.ReadInstanceText(&number, nullptr, false), nullptr);
}

TEST_F(ParamTextTest, TypedTextFindsItsDefinitionByTheFirstToken)
{
    // Starts as something other than null to show that a failed reading clears it. The value is a
    // marker and is not dereferenced.
    void* data = reinterpret_cast<void*>(1);
    EXPECT_EQ(m_manager.ReadTypedInstanceText(&data, "Unknown = { }"), nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(m_manager.ReadTypedInstanceText(&data, nullptr), nullptr);

    CParamDef* def = m_manager.ReadTypedInstanceText(&data, "weapon = { Rounds = 8 }");
    ASSERT_EQ(def, m_weapon);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(LoadParamField<int32_t>(m_weapon->GetChildData(data, 1)), 8);
    // The definition that was returned has to do the deleting, since the caller knows the type
    // only through it.
    def->DeleteInstance(&data);
}

TEST_F(ParamTextTest, ReadInstanceFileLoadsTheWholeFile)
{
    test::TempDir folder;
    const std::string path =
        folder.WriteFile("ranges.vconst", "NumberVector = {\r\n\tNumElements = 1\r\n\tElem0 = 4\r\n}\r\n");
    const CParamDef& numbers = *m_numbers;
    void* vector = m_manager.ReadInstanceFile(&numbers, path.c_str(), false);
    ASSERT_NE(vector, nullptr);
    EXPECT_FLOAT_EQ(NumberAt(*m_numbers, vector, 0), 4.0f);
    numbers.DeleteInstance(&vector);

    // A file that cannot be found is treated like a text of the wrong type: null without the flag,
    // an empty vector with it. A null path or definition, checked at the end, gives null even with
    // the flag.
    const std::string missing = folder / "missing.vconst";
    EXPECT_EQ(m_manager.ReadInstanceFile(&numbers, missing.c_str(), false), nullptr);
    vector = m_manager.ReadInstanceFile(&numbers, missing.c_str(), true);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(CVectorParamDef::GetCount(vector), 0u);
    numbers.DeleteInstance(&vector);
    EXPECT_EQ(m_manager.ReadInstanceFile(nullptr, path.c_str(), true), nullptr);
    EXPECT_EQ(m_manager.ReadInstanceFile(&numbers, nullptr, true), nullptr);
}

TEST_F(ParamTextTest, StringIsWrittenUnescaped)
{
    const CParamDef& string = *m_manager.FindParamDef("String");
    Instance value(string);
    CStringParamDef::SetText(value.Get(), "say \"hi\"");
    std::string text;
    WriteParamText(string, value.Get(), text);
    // The inner quotes go out as they are, without an escape, so a string that contains a quote
    // comes back shorter: say "hi" returns as its first four characters.
    EXPECT_EQ(text, "String = \"say \"hi\"\"\r\n\r\n");
    void* read = Read(string, text);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(CStringParamDef::GetText(read), "say "); // the quote ends the value
    string.DeleteInstance(&read);
}

} // namespace
