/*
 * Exercises the scalar parameter types through the interface they share: text in, text and display
 * out, comparison, CRC and the byte form. A definition describes a type and holds no value; an
 * Instance supplies the raw storage, which the tests reach by byte offset with Field and SetField.
 * Sounds and paths look names up in sources set on their classes, so the fixture installs fakes
 * before a test and removes them afterwards. Many tests are tables of input and expected result,
 * with SCOPED_TRACE or a message naming the row that failed.
 */
#include "ParamTestSupport.h"
#include "support/CommaLocale.h"
#include "support/TempDir.h"

#include "core/Hash.h"
#include "core/StringTable.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>

using test::Instance;

namespace
{

void ReadText(const CParamDef& def, Instance& value, const char* text)
{
    def.ReadText(value.Get(), text);
}

// One definition of every scalar type, as the registry would hold them.
struct ScalarDefs
{
    CBoolParamDef boolean;
    CIntegerParamDef integer;
    CNumberParamDef number;
    // The range leaves out zero on purpose, so the default and the result of unreadable text must
    // both be pulled up to 2.
    CLimitNumberParamDef limited{2.0f, 5.0f};
    CStringParamDef string;
    CTranslatedStringParamDef translated;
    CFileParamDef file{"*.mesh", "MeshFile"};
    C2DVectorParamDef vector2;
    C3DVectorParamDef vector3;
    C4DVectorParamDef vector4;
    COrientationParamDef orientation;
    CBoxParamDef box;
    CColorParamDef color;
    CPathParamDef path;
    CSoundParamDef sound;
    CEnumParamDef category{"SoundCategory"};

    // The order of the names fixes their numbers: Effects is 0, Music 1, Ambient 2 and Voice 3.
    // The enumeration and CRC tests rely on it.
    ScalarDefs()
    {
        for (const char* name : {"Effects", "Music", "Ambient", "Voice"})
            category.AddValue(name);
    }

    // The pointers lead into this object, so the list must not outlive it.
    std::vector<const CParamDef*> All() const
    {
        return {&boolean, &integer, &number, &limited, &string, &translated, &file, &vector2, &vector3, &vector4,
                &orientation, &box, &color, &path, &sound, &category};
    }
};

// Cue numbers start at 0x10000, so a cue mistaken for a plain index shows up at once: "main_theme"
// at index 1 is cue 0x10001.
class FakeCues : public CSoundCueSource
{
public:
    int32_t FindCue(const char* name) const override
    {
        for (int32_t i = 0; i < int32_t(m_names.size()); ++i)
        {
            if (m_names[size_t(i)] == name)
                return 0x10000 + i;
        }
        return -1;
    }
    const char* GetCueName(int32_t cue) const override
    {
        const int32_t i = cue - 0x10000;
        // The range check also covers the -1 of an unknown cue, which becomes index -65537 and
        // yields null.
        return i >= 0 && i < int32_t(m_names.size()) ? m_names[size_t(i)].c_str() : nullptr;
    }

    std::vector<std::string> m_names{"shell_ui_rollover", "main_theme"};
};

// Stands in for the path owner without building a real path. A path is just an address inside
// m_storage, one byte per name, so the pointers can be compared and mapped back to a name but must
// not be dereferenced.
class FakePaths : public CPathSource
{
public:
    C3DPath* GetPath(const char* name) override
    {
        // Lookups are recorded even when the name is already known, so that a test can prove that
        // none took place.
        m_requests.push_back(name);
        for (size_t i = 0; i < m_names.size(); ++i)
        {
            if (m_names[i] == name)
                return Handle(i);
        }
        m_names.push_back(name); // created on first use
        return Handle(m_names.size() - 1);
    }
    const char* GetPathName(const C3DPath* path) const override
    {
        // The distance from the start of the storage is the index that Handle() added.
        const size_t i = size_t(reinterpret_cast<const char*>(path) - m_storage);
        return i < m_names.size() ? m_names[i].c_str() : nullptr;
    }

    C3DPath* Handle(size_t i) { return reinterpret_cast<C3DPath*>(m_storage + i); }

    std::vector<std::string> m_names;
    std::vector<std::string> m_requests;
    // One byte per path, so a test can use sixteen different paths before handles leave the array.
    char m_storage[16] = {};
};

class ScalarParamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CSoundParamDef::SetCueSource(&m_cues);
        CPathParamDef::SetPathSource(&m_paths);
    }
    // The sources are static pointers to members of this fixture, so they have to be cleared
    // before the fixture dies or they would dangle into the next test.
    void TearDown() override
    {
        CSoundParamDef::SetCueSource(nullptr);
        CPathParamDef::SetPathSource(nullptr);
    }

    ScalarDefs m_defs;
    FakeCues m_cues;
    FakePaths m_paths;
};

} // namespace

// A new Instance must hold the default of its type before anything is read. Not all defaults are
// zero: the box is a unit cube around the origin, the orientation is the identity, and the colour
// is opaque white, whose bits 0xFFFFFFFF are written as the signed number -1.
TEST_F(ScalarParamTest, DefaultsTextAndDisplayOfEveryType)
{
    struct Case
    {
        const CParamDef* def;
        const char* text;
        const char* display;
    };
    const Case cases[] = {
        {&m_defs.boolean, "false", "false"},
        {&m_defs.integer, "0", "0"},
        {&m_defs.number, "0.00000000", "0.000"},
        {&m_defs.limited, "2.00000000", "2.000"},
        {&m_defs.string, "\"\"", ""},
        {&m_defs.translated, "\"TableIDNotSet\"", "Not Found!"},
        {&m_defs.file, "\"\"", ""},
        {&m_defs.vector2, "(0.00,0.00)", "(0.00,0.00)"},
        {&m_defs.vector3, "(0.00,0.00,0.00)", "(0.00,0.00,0.00)"},
        {&m_defs.vector4, "(0.00,0.00,0.00,0.00)", "(0.00,0.00,0.00,0.00)"},
        {&m_defs.orientation,
         "(1.000000,0.000000,0.000000), (0.000000,1.000000,0.000000), (0.000000,0.000000,1.000000), (0.00,0.00,0.00)",
         "P(0.00,0.00,0.00), F(1.00,0.00,0.00)"},
        {&m_defs.box, "(-0.50,-0.50,-0.50), (0.50,0.50,0.50)", "(0.00,0.00,0.00), Dims(1.00,1.00,1.00)"},
        {&m_defs.color, "-1", "#FFFFFF a=255"},
        {&m_defs.path, "NULL", "NULL"},
        {&m_defs.sound, "Invalid Sound", "Invalid Sound"},
        {&m_defs.category, "Effects", "Effects"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.def->GetTypeName());
        Instance value(*c.def);
        EXPECT_EQ(value.Text(), c.text);
        EXPECT_EQ(value.Display(), c.display);
    }
}

// The limited number shares id 4 and the name "Number" with the plain one, so neither tells them
// apart. File and enumeration take their names from the constructor. The 8 bytes for strings and
// paths are the size of a pointer, so the table holds for 64-bit builds.
TEST_F(ScalarParamTest, TypeIdsNamesAndSizes)
{
    struct Case
    {
        const CParamDef* def;
        int32_t typeId;
        const char* name;
        uint32_t size;
    };
    const Case cases[] = {
        {&m_defs.boolean, 2, "Boolean", 4},        {&m_defs.integer, 3, "Integer", 4},
        {&m_defs.number, 4, "Number", 4},          {&m_defs.limited, 4, "Number", 4},
        {&m_defs.string, 5, "String", 8},          {&m_defs.vector2, 6, "2DVector", 8},
        {&m_defs.vector3, 7, "3DVector", 12},      {&m_defs.vector4, 8, "4DVector", 16},
        {&m_defs.orientation, 9, "Orientation", 48}, {&m_defs.box, 10, "Box", 24},
        {&m_defs.path, 11, "Path", 8},             {&m_defs.category, 12, "SoundCategory", 4},
        {&m_defs.sound, 13, "Sound", 4},           {&m_defs.file, 14, "MeshFile", 8},
        {&m_defs.color, 18, "Color", 4},           {&m_defs.translated, 20, "StringTableID", 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.def->GetTypeId(), c.typeId);
        EXPECT_STREQ(c.def->GetTypeName(), c.name);
        EXPECT_EQ(c.def->GetInstanceSize(), c.size);
        // GetCRC stays 0 for these types; what identifies them goes in through AddToCRC, tested
        // further down.
        EXPECT_EQ(c.def->GetCRC(), 0u);
    }
}

TEST_F(ScalarParamTest, BooleanReadsTrueOnlyForTextBeginningWithTrue)
{
    const std::pair<const char*, int32_t> cases[] = {
        {"true", 1}, {"TRUE", 1}, {"Trueish", 1}, {"false", 0}, {"1", 0}, {"yes", 0}, {"", 0}, {" true", 0},
    };
    for (const auto& [text, expected] : cases)
    {
        Instance value(m_defs.boolean);
        // Starting from true makes a 0 afterwards proof that the reader wrote false, not that it
        // left the value alone.
        value.SetField<int32_t>(1);
        ReadText(m_defs.boolean, value, text);
        EXPECT_EQ(value.Field<int32_t>(), expected) << text;
    }
}

// Leading blanks and a sign are accepted, reading stops at the first character that does not fit,
// and text without a number gives 0. Integers beyond the range stop at its ends and do not wrap
// around.
TEST_F(ScalarParamTest, IntegerAndNumberReadTheLeadingNumber)
{
    const std::pair<const char*, int32_t> integers[] = {
        {"42", 42}, {"  -17 apples", -17}, {"+8", 8}, {"abc", 0}, {"", 0}, {"3.9", 3},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    for (const auto& [text, expected] : integers)
    {
        Instance value(m_defs.integer);
        ReadText(m_defs.integer, value, text);
        EXPECT_EQ(value.Field<int32_t>(), expected) << text;
    }
    const std::pair<const char*, float> numbers[] = {
        {"1.5", 1.5f}, {" -2.25xyz", -2.25f}, {"x1", 0.0f}, {"", 0.0f}, {"1e3", 1000.0f},
    };
    for (const auto& [text, expected] : numbers)
    {
        Instance value(m_defs.number);
        ReadText(m_defs.number, value, text);
        EXPECT_EQ(value.Field<float>(), expected) << text;
    }
}

// Hexadecimal, infinity and NaN spellings are not numbers here: "0x10" stops at the x and gives 0.
// Results too large for a float stop at FLT_MAX with their sign, so text cannot bring in a value
// that is not finite.
TEST_F(ScalarParamTest, NumbersAreDecimalOnly)
{
    // The long exponents check that counting their digits does not overflow: a zero mantissa stays
    // 0 however large the exponent, and 1 becomes FLT_MAX. An exponent without digits, as in
    // "2e+", is ignored. In the last row the leading zeros and the exponent cancel out to 1.
    const std::pair<const char*, float> numbers[] = {
        {"0x10", 0.0f},
        {"0X1p4", 0.0f},
        {"inf", 0.0f},
        {"-INFINITY", 0.0f},
        {"nan", 0.0f},
        {"NaN(1)", 0.0f},
        {"+7", 7.0f},
        {"-.5", -0.5f},
        {"5.", 5.0f},
        {".", 0.0f},
        {"-", 0.0f},
        {"1,5", 1.0f},
        {"1.5e2x", 150.0f},
        {"2e", 2.0f},
        {"2e+", 2.0f},
        {"\t\r\n 3", 3.0f},
        {"1e39", FLT_MAX},
        {"-1e39", -FLT_MAX},
        {"1e-50", 0.0f},
        {"0.0000e999999999999", 0.0f},
        {"1e999999999999", FLT_MAX},
        {"340282346638528859811704183484516925440", FLT_MAX},
        {"0.000000000000000000000000000000000000000000000000001e51", 1.0f},
    };
    for (const auto& [text, expected] : numbers)
    {
        Instance value(m_defs.number);
        ReadText(m_defs.number, value, text);
        EXPECT_EQ(value.Field<float>(), expected) << text;
    }

    // The vector-like readers convert each token the same way.
    struct Case
    {
        const CParamDef* def;
        const char* text;
        std::vector<float> expected;
    };
    // A token that is no number yields 0 in its own place without shifting its neighbours, as in
    // (1e39,2,infinity,4), where the 4 still arrives last.
    const Case cases[] = {
        {&m_defs.vector2, "(0x10,inf)", {0, 0}},
        {&m_defs.vector3, "(nan,-inf,0x1)", {0, 0, 0}},
        {&m_defs.vector4, "(1e39,2,infinity,4)", {FLT_MAX, 2, 0, 4}},
        {&m_defs.box, "(nan,nan,nan),(inf,inf,inf)", {0, 0, 0, 0, 0, 0}},
        {&m_defs.orientation,
         "(1,0x2,0), (inf,1,0), (0,0,nan), (1.5,2,3)",
         {1, 0, 0, 0, 1, 0, 0, 0, 0, 1.5f, 2, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.def->GetTypeName()) + " " + c.text);
        Instance value(*c.def);
        ReadText(*c.def, value, c.text);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(value.Field<float>(i * 4), c.expected[i]) << i;
    }
}

TEST_F(ScalarParamTest, DecimalNumbersReadAsTheCLibraryRoundsThem)
{
    // Short and long mantissas, both sides of the exact small-power path, halfway-looking cases.
    std::vector<std::string> texts = {
        "16777216",   "16777217",     "16777219",       "0.1",
        "0.3",        "3.4028235e38", "1.17549435e-38", "1.4e-45",
        "7e-46",      "9999999999",   "0.00000000001",  "123456789012345678901234567890",
        "2.50000000", "-0.33333334"};
    // The fixed seed makes the sequence the same on every run, so a failing text can be
    // reproduced. The unsigned arithmetic wraps, which the generator needs.
    uint32_t state = 12345;
    char text[64];
    for (int i = 0; i < 3000; ++i)
    {
        state = state * 1664525u + 1013904223u;
        float bits;
        // Sign and mantissa bits stay random while the exponent field is forced into 97..156, that
        // is 2^-30 to 2^29 after removing the bias of 127. This keeps out infinities, NaN and
        // denormals.
        const uint32_t pattern = (state & 0x807FFFFFu) | (((state >> 23) % 60 + 97) << 23); // 2^-30 .. 2^30
        std::memcpy(&bits, &pattern, 4);
        const char* formats[] = {"%.8f", "%.2f", "%.9g", "%.3e", "%.17g"};
        std::snprintf(text, sizeof(text), formats[i % 5], double(bits));
        texts.push_back(text);
    }
    for (const std::string& t : texts)
    {
        Instance value(m_defs.number);
        ReadText(m_defs.number, value, t.c_str());
        const float read = value.Field<float>();
        // strtof takes its decimal point from the process locale, so this reference is right only
        // while that locale uses a point.
        const float expected = std::strtof(t.c_str(), nullptr);
        // Comparing bytes is stricter than ==, which would accept -0 for 0; "%.2f" prints small
        // negative numbers as "-0.00".
        ASSERT_EQ(std::memcmp(&read, &expected, 4), 0) << t << " read " << read << ", C library " << expected;
    }
}

TEST_F(ScalarParamTest, NumbersIgnoreTheProcessLocale)
{
    test::ScopedCommaLocale locale;
    // This fails and does not skip, because under a locale with a decimal point the checks below
    // would pass without proving anything.
    if (!locale.IsSet())
        FAIL() << "no locale with a decimal comma can be set (./test installs it)";
    Instance number(m_defs.number);
    ReadText(m_defs.number, number, "1.5");
    EXPECT_EQ(number.Field<float>(), 1.5f);
    // Even where the locale writes 2,5 the comma ends the number, which the vector and box texts
    // depend on to separate theirs.
    ReadText(m_defs.number, number, "2,5");
    EXPECT_EQ(number.Field<float>(), 2.0f);
    Instance box(m_defs.box);
    ReadText(m_defs.box, box, "(0.25,1.5,2.75),(3.5,4.5,5.5)");
    const float expected[] = {0.25f, 1.5f, 2.75f, 3.5f, 4.5f, 5.5f};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(box.Field<float>(i * 4), expected[i]) << i;
    Instance limited(m_defs.limited);
    ReadText(m_defs.limited, limited, "3.5");
    EXPECT_EQ(limited.Field<float>(), 3.5f);
}

TEST_F(ScalarParamTest, NumberFormats)
{
    Instance value(m_defs.number);
    value.SetField(2.5f);
    EXPECT_EQ(value.Text(), "2.50000000");
    value.SetField(-1.0f / 3.0f);
    EXPECT_EQ(value.Display(), "-0.333");
}

// The default is the value in the range nearest to zero: 2 for 2..5, -1 for -5..-1 and 0 for
// -1..1. Text is read as a plain number and then clamped, so "junk" reads as 0 and ends up as 2.
TEST_F(ScalarParamTest, LimitedNumberDefaultsAndClamps)
{
    struct Case
    {
        float minimum;
        float maximum;
        float expectedDefault;
    };
    const Case cases[] = {{2, 5, 2}, {-5, -1, -1}, {-1, 1, 0}, {0, CLimitNumberParamDef::LARGEST_FLOAT, 0}};
    for (const Case& c : cases)
    {
        CLimitNumberParamDef def(c.minimum, c.maximum);
        Instance value(def);
        EXPECT_EQ(value.Field<float>(), c.expectedDefault) << c.minimum << " " << c.maximum;
    }
    CLimitNumberParamDef def(2, 5);
    Instance value(def);
    const std::pair<const char*, float> reads[] = {{"9", 5}, {"-3", 2}, {"3.5", 3.5f}, {"junk", 2}};
    for (const auto& [text, expected] : reads)
    {
        ReadText(def, value, text);
        EXPECT_EQ(value.Field<float>(), expected) << text;
    }
    CLimitNumberParamDef unbounded;
    EXPECT_EQ(unbounded.GetMinimum(), 0.0f);
    EXPECT_EQ(unbounded.GetMaximum(), 3.4028235e38f);
}

// Alpha sits in the top byte, followed by red, green and blue, and the text is the same 32 bits as
// a signed decimal: 0xFF102030 is 4279246896, and less 2^32 that is -15720400.
TEST_F(ScalarParamTest, ColorTextAndDisplay)
{
    Instance value(m_defs.color);
    value.SetField<uint32_t>(0xFF102030u);
    EXPECT_EQ(value.Text(), "-15720400");
    EXPECT_EQ(value.Display(), "#102030 a=255");
    value.SetField<uint32_t>(0x05ABCDEFu);
    EXPECT_EQ(value.Display(), "#ABCDEF a=005");

    // Unlike the Integer type, which stops at INT32_MAX, a colour also accepts the unsigned
    // spelling, so 4294967295 gives all bits set.
    const std::pair<const char*, uint32_t> reads[] = {
        {"-15720400", 0xFF102030u}, {"255", 0xFFu}, {"4294967295", 0xFFFFFFFFu}, {"red", 0u}, {"", 0u},
    };
    for (const auto& [text, expected] : reads)
    {
        ReadText(m_defs.color, value, text);
        EXPECT_EQ(value.Field<uint32_t>(), expected) << text;
    }
}

// Text shows the two stored corners, while the display derives from them: the centre is their
// midpoint and the dims their difference, here 1 - (-1) = 2 on X.
TEST_F(ScalarParamTest, BoxDisplaysCentreAndDims)
{
    Instance value(m_defs.box);
    ReadText(m_defs.box, value, "(-1.00,-2.00,-3.00), (1.00,2.00,3.00)");
    EXPECT_EQ(value.Text(), "(-1.00,-2.00,-3.00), (1.00,2.00,3.00)");
    EXPECT_EQ(value.Display(), "(0.00,0.00,0.00), Dims(2.00,4.00,6.00)");
}

// Numbers are found by their place among the tokens, so the opening bracket matters. Places the
// text does not reach become 0 and do not keep the default: "(1,2,3)" leaves the second corner of
// a box at 0, not at 0.5.
TEST_F(ScalarParamTest, VectorLikeReadersTakeTokensByPosition)
{
    struct Case
    {
        const CParamDef* def;
        const char* text;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {&m_defs.vector2, "(1.5,-2)", {1.5f, -2}},
        {&m_defs.vector3, "(1,2,3)", {1, 2, 3}},
        {&m_defs.vector3, "( 1 , 2 , 3 ) // comment", {1, 2, 3}},
        {&m_defs.vector3, "(1,2", {1, 2, 0}},
        {&m_defs.vector3, "", {0, 0, 0}},
        {&m_defs.vector3, "1,2,3", {0, 0, 0}}, // no "(": every number token falls on a delimiter position
        {&m_defs.vector4, "(1,2,3,4)", {1, 2, 3, 4}},
        {&m_defs.box, "(1,2,3),(4,5,6)", {1, 2, 3, 4, 5, 6}},
        {&m_defs.box, "(1,2,3)", {1, 2, 3, 0, 0, 0}},
        {&m_defs.orientation, "(0,1,0), (-1,0,0), (0,0,1), (5,6,7)", {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.def->GetTypeName()) + " " + c.text);
        Instance value(*c.def);
        ReadText(*c.def, value, c.text);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(value.Field<float>(i * 4), c.expected[i]) << i;
    }
}

// The display names the position as P and the first row as F. Rows are written with six decimals
// but the position with two, so a finer position would not survive the text round trip; 5, 6 and 7
// do.
TEST_F(ScalarParamTest, OrientationTextRoundTripsAndDisplaysPositionAndForward)
{
    Instance value(m_defs.orientation);
    ReadText(m_defs.orientation, value, "(0,1,0), (-1,0,0), (0,0,1), (5,6,7)");
    EXPECT_EQ(value.Text(), "(0.000000,1.000000,0.000000), (-1.000000,0.000000,0.000000), "
                            "(0.000000,0.000000,1.000000), (5.00,6.00,7.00)");
    EXPECT_EQ(value.Display(), "P(5.00,6.00,7.00), F(0.00,1.00,0.00)");
    Instance copy(m_defs.orientation);
    ReadText(m_defs.orientation, copy, value.Text().c_str());
    EXPECT_EQ(copy.Text(), value.Text());
}

// Text() adds the quotes, but ReadText expects the bare characters. Empty text still leaves an
// allocated, terminated buffer and not a null pointer. Comparison ignores case, so "hello" equals
// "HELLO" and sorts before "world".
TEST_F(ScalarParamTest, StringTextIsQuotedAndReadReplacesTheBuffer)
{
    Instance value(m_defs.string);
    ReadText(m_defs.string, value, "hello world");
    EXPECT_EQ(value.Text(), "\"hello world\"");
    EXPECT_EQ(value.Display(), "hello world");
    ReadText(m_defs.string, value, "");
    EXPECT_EQ(value.Text(), "\"\"");
    ASSERT_NE(value.Field<char*>(), nullptr);

    Instance other(m_defs.string);
    ReadText(m_defs.string, other, "HELLO");
    ReadText(m_defs.string, value, "hello");
    EXPECT_EQ(m_defs.string.CompareValues(value.Get(), other.Get()), 0);
    ReadText(m_defs.string, other, "world");
    EXPECT_LT(m_defs.string.CompareValues(value.Get(), other.Get()), 0);
    EXPECT_GT(m_defs.string.CompareValues(other.Get(), value.Get()), 0);
}

TEST_F(ScalarParamTest, StringDestroyLeavesNullAndFileKeepsStringForms)
{
    Instance value(m_defs.file);
    ReadText(m_defs.file, value, "data/meshes/case.mesh");
    EXPECT_EQ(value.Text(), "\"data/meshes/case.mesh\"");
    EXPECT_STREQ(m_defs.file.GetFilter(), "*.mesh");
    EXPECT_STREQ(m_defs.file.GetEditorName(), "File");
    // Destroying has to leave null behind, so that no stale pointer to the freed text stays in the
    // storage.
    m_defs.file.DestroyInstance(value.Get());
    EXPECT_EQ(value.Field<char*>(), nullptr);
}

TEST_F(ScalarParamTest, StringTableIdKeepsTheKeyWhenTheTableHasNoEntry)
{
    test::LogCapture log;
    {
        Instance value(m_defs.translated);
        ReadText(m_defs.translated, value, "Prizes"); // no table at all
        EXPECT_EQ(value.Text(), "\"Prizes\"");
    }
    // Nothing hands this empty table to the definition, so it looks unused, but the lookup below
    // is meant to run against it and miss. Do not remove it.
    CStringTable table;
    Instance value(m_defs.translated);
    ReadText(m_defs.translated, value, "Prizes");
    EXPECT_TRUE(log.Contains("String table entry \"Prizes\" not found.\n"));
    EXPECT_EQ(value.Text(), "\"Prizes\"");
    EXPECT_EQ(value.Display(), "Not Found!");

    // Text round trip keeps the key.
    Instance copy(m_defs.translated);
    std::string text = value.Text();
    // Cuts off the surrounding quotes that Text() added, since ReadText takes the bare key.
    ReadText(m_defs.translated, copy, text.substr(1, text.size() - 2).c_str());
    EXPECT_EQ(copy.Text(), text);
}

// A value stores the cue number, while its text is the cue's name. An unknown name sets -1 over
// the earlier cue and does not keep it, and the same happens when no source is set.
TEST_F(ScalarParamTest, SoundNamesCuesThroughTheSoundManager)
{
    Instance value(m_defs.sound);
    EXPECT_EQ(value.Field<int32_t>(), -1);
    ReadText(m_defs.sound, value, "main_theme");
    EXPECT_EQ(value.Field<int32_t>(), 0x10001);
    EXPECT_EQ(value.Text(), "main_theme");
    ReadText(m_defs.sound, value, "no_such_cue");
    EXPECT_EQ(value.Field<int32_t>(), -1);
    EXPECT_EQ(value.Display(), "Invalid Sound");

    CSoundParamDef::SetCueSource(nullptr); // no sound manager: every name is unknown
    ReadText(m_defs.sound, value, "main_theme");
    EXPECT_EQ(value.Field<int32_t>(), -1);
}

TEST_F(ScalarParamTest, PathReadsThroughTheAIManager)
{
    Instance value(m_defs.path);
    for (const char* none : {"", "NULL", "null"})
    {
        ReadText(m_defs.path, value, none);
        EXPECT_EQ(value.Field<C3DPath*>(), nullptr) << none;
    }
    // The words for "no path" must be caught before the source is asked: it creates a path for a
    // name it does not know, so a lookup of "NULL" would leave a path of that name behind.
    EXPECT_TRUE(m_paths.m_requests.empty());
    ReadText(m_defs.path, value, "patrol");
    EXPECT_EQ(value.Field<C3DPath*>(), m_paths.Handle(0));
    EXPECT_EQ(value.Text(), "patrol");
    m_defs.path.DestroyInstance(value.Get());
    EXPECT_EQ(value.Field<C3DPath*>(), nullptr);
}

TEST_F(ScalarParamTest, IntegerSoundAndEnumCompareWithoutOverflow)
{
    // The list type is spelled out because the three addresses have different pointer types, from
    // which the loop could not deduce a common one.
    for (const CParamDef* def : std::initializer_list<const CParamDef*>{&m_defs.integer, &m_defs.sound, &m_defs.category})
    {
        SCOPED_TRACE(def->GetTypeName());
        Instance low(*def);
        Instance high(*def);
        // A comparison by subtraction would fail here: INT32_MIN - 1 does not fit into 32 bits and
        // could come out positive.
        low.SetField<int32_t>(INT32_MIN);
        high.SetField<int32_t>(1);
        EXPECT_LT(def->CompareValues(low.Get(), high.Get()), 0);
        EXPECT_GT(def->CompareValues(high.Get(), low.Get()), 0);
        high.SetField<int32_t>(INT32_MIN);
        EXPECT_EQ(def->CompareValues(low.Get(), high.Get()), 0);
    }
}

// The difference of 1.0 and 1.5 is -0.5, which would become 0 if it were simply converted to int,
// so the exact -1 and 1 matter. Colours have no order and compare equal even when they differ.
TEST_F(ScalarParamTest, NumberComparesBySignAndOthersCompareEqual)
{
    Instance a(m_defs.number);
    Instance b(m_defs.number);
    a.SetField(1.0f);
    b.SetField(1.5f);
    EXPECT_EQ(m_defs.number.CompareValues(a.Get(), b.Get()), -1);
    EXPECT_EQ(m_defs.number.CompareValues(b.Get(), a.Get()), 1);

    Instance c(m_defs.color);
    Instance d(m_defs.color);
    d.SetField<uint32_t>(0);
    EXPECT_EQ(m_defs.color.CompareValues(c.Get(), d.Get()), 0);
}

// Names are found without regard to case, and a value is the index of its name. An unknown name
// stores -1 over the earlier 2, and any index outside the list, below or above, is shown as
// "INVALID".
TEST_F(ScalarParamTest, EnumerationNamesAndUnknownValues)
{
    EXPECT_EQ(m_defs.category.FindValue("music"), 1);
    EXPECT_EQ(m_defs.category.FindValue("Nope"), -1);
    EXPECT_STREQ(m_defs.category.GetValueName(3), "Voice");
    EXPECT_STREQ(m_defs.category.GetValueName(4), "INVALID");
    EXPECT_STREQ(m_defs.category.GetValueName(-1), "INVALID");

    Instance value(m_defs.category);
    ReadText(m_defs.category, value, "AMBIENT");
    EXPECT_EQ(value.Field<int32_t>(), 2);
    ReadText(m_defs.category, value, "Explosions");
    EXPECT_EQ(value.Field<int32_t>(), -1);
    EXPECT_EQ(value.Text(), "INVALID");
    EXPECT_EQ(value.Display(), "INVALID");
    EXPECT_STREQ(m_defs.category.GetEditorName(), "EnumEdit");
}

// Checks the count with the first, an inner and the last name, so that a name added, dropped or
// moved across them is noticed; the index is what a value stores.
TEST_F(ScalarParamTest, PresetCurveTypesAreTheSixteenNames)
{
    CFunctionTypeParamDef def;
    EXPECT_STREQ(def.GetTypeName(), "PreDefinedCurveTypes");
    ASSERT_EQ(def.GetValueCount(), 16);
    EXPECT_STREQ(def.GetValueName(0), "CUSTOM");
    EXPECT_STREQ(def.GetValueName(7), "SMOOTH_RISE");
    EXPECT_STREQ(def.GetValueName(15), "SLOW_FALL");
}

TEST_F(ScalarParamTest, CRCFoldsTheClassNameText)
{
    uint32_t crc = 0;
    m_defs.number.AddToCRC(crc);
    // This number is fixed by hand because crcOf below uses the same CRC function as the
    // definitions, so a change to that function would go unnoticed there.
    EXPECT_EQ(crc, 0xD7B70C83u);

    // Feeds the texts one after another into a running CRC, without their terminating NUL.
    auto crcOf = [](std::initializer_list<const char*> texts) {
        uint32_t value = 0;
        for (const char* text : texts)
            value = UpdateCRC32(value, text, std::strlen(text));
        return value;
    };
    struct Case
    {
        const CParamDef* def;
        uint32_t expected;
    };
    // A file definition also folds in its filter, and an enumeration its value names in order, so
    // changing those changes the CRC. The limits 2 and 5 and the type names "MeshFile" and
    // "SoundCategory" do not take part.
    const Case cases[] = {
        {&m_defs.limited, crcOf({"class CLimitNumberParamDef"})},
        {&m_defs.translated, crcOf({"class CTranslatedStringParamDef"})},
        {&m_defs.orientation, crcOf({"class COrientationParamDef"})},
        {&m_defs.file, crcOf({"class CFileParamDef", "*.mesh"})},
        {&m_defs.category, crcOf({"class CEnumParamDef", "Effects", "Music", "Ambient", "Voice"})},
    };
    for (const Case& c : cases)
    {
        uint32_t value = 0;
        c.def->AddToCRC(value);
        EXPECT_EQ(value, c.expected) << c.def->GetClassNameText();
    }
}

// These bytes fix the stored format: 1.5f is 0x3FC00000 and comes out lowest byte first. A string
// is preceded by a four-byte length that counts its NUL, so "ab" has length 3.
TEST_F(ScalarParamTest, ByteFormsAreLittleEndianFieldByField)
{
    Instance number(m_defs.number);
    number.SetField(1.5f);
    EXPECT_EQ(test::WriteBytes(m_defs.number, number.Get()), (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x3F}));

    Instance text(m_defs.string);
    ReadText(m_defs.string, text, "ab");
    EXPECT_EQ(test::WriteBytes(m_defs.string, text.Get()), (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 0}));

    Instance sound(m_defs.sound);
    // A sound is written as its name, not its cue number, so the bytes do not depend on how the
    // source numbers its cues.
    EXPECT_EQ(test::WriteBytes(m_defs.sound, sound.Get()).size(), 4u + sizeof("Invalid Sound"));

    Instance color(m_defs.color);
    color.SetField<uint32_t>(0xFF102030u);
    EXPECT_EQ(test::WriteBytes(m_defs.color, color.Get()), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF}));
}

TEST_F(ScalarParamTest, EveryTypeRoundTripsThroughBytes)
{
    const std::pair<const CParamDef*, const char*> values[] = {
        {&m_defs.boolean, "true"},
        {&m_defs.integer, "-123456"},
        {&m_defs.number, "3.25"},
        {&m_defs.limited, "4.5"},
        {&m_defs.string, "a string with spaces"},
        {&m_defs.translated, "Prizes"},
        {&m_defs.file, "data/x.mesh"},
        {&m_defs.vector2, "(1.25,-2.5)"},
        {&m_defs.vector3, "(1,2,3)"},
        {&m_defs.vector4, "(1,2,3,4)"},
        {&m_defs.orientation, "(0,1,0), (-1,0,0), (0,0,1), (5,6,7)"},
        {&m_defs.box, "(-1,-2,-3), (1,2,3)"},
        {&m_defs.color, "-15720400"},
        {&m_defs.path, "patrol"},
        {&m_defs.sound, "shell_ui_rollover"},
        {&m_defs.category, "Voice"},
    };
    for (const auto& [def, text] : values)
    {
        SCOPED_TRACE(def->GetTypeName());
        Instance value(*def);
        def->ReadText(value.Get(), text);
        bool bWritten = false;
        const std::vector<uint8_t> bytes = test::WriteBytes(*def, value.Get(), &bWritten);
        ASSERT_TRUE(bWritten);

        // The target starts as zero bytes and not as a default value, so reading must cope with
        // string and path pointers that are null.
        Instance copy = Instance::Zeroed(*def);
        ASSERT_TRUE(test::ReadBytes(*def, copy.Get(), bytes));
        // The text is compared as well because CompareValues returns 0 for some types, such as
        // colours, whatever they hold.
        EXPECT_EQ(copy.Text(), value.Text());
        EXPECT_EQ(def->CompareValues(copy.Get(), value.Get()), 0);

        // Every truncation fails, and leaves an instance that is safe to write and destroy.
        for (size_t length = 0; length < bytes.size(); ++length)
        {
            Instance partial = Instance::Zeroed(*def);
            // Runs through the cut-off lengths from 0 to one byte short, so that a break inside a
            // length field, a text or a number is covered.
            EXPECT_FALSE(test::ReadBytes(*def, partial.Get(), bytes, length)) << length;
            partial.Text();
        }
    }
}

TEST_F(ScalarParamTest, HostileStringLengthIsRefused)
{
    test::LogCapture log;
    // The length claims 4294967295 bytes while three follow. The reader has to check it against
    // what is left in the stream, report it and leave a value that can still be written as empty
    // text.
    const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 0};
    Instance value = Instance::Zeroed(m_defs.string);
    EXPECT_FALSE(test::ReadBytes(m_defs.string, value.Get(), bytes));
    EXPECT_TRUE(log.Contains("runs past the end of the stream"));
    EXPECT_EQ(value.Text(), "\"\"");

    // A length of 0 and text without its NUL still give a terminated text.
    Instance empty = Instance::Zeroed(m_defs.string);
    EXPECT_TRUE(test::ReadBytes(m_defs.string, empty.Get(), {0, 0, 0, 0}));
    EXPECT_EQ(empty.Text(), "\"\"");
    Instance unterminated = Instance::Zeroed(m_defs.string);
    // The length 2 covers just the two letters, so the terminator has to come from the reader.
    EXPECT_TRUE(test::ReadBytes(m_defs.string, unterminated.Get(), {2, 0, 0, 0, 'o', 'k'}));
    EXPECT_EQ(unterminated.Text(), "\"ok\"");
}

// Combines each type with each text and checks no particular result: reading may give any value,
// as long as it can still be shown and written.
TEST_F(ScalarParamTest, MalformedTextNeverBreaksAValue)
{
    // A thousand digits are far beyond the range of the number types and longer than a small fixed
    // token buffer would hold.
    const std::string longWord(1000, '9');
    const char* texts[] = {"", "((((", ",,,,,,", ")(", "//", "-", "nan", "1e999", "\"", "{}", "=", longWord.c_str()};
    for (const CParamDef* def : m_defs.All())
    {
        for (const char* text : texts)
        {
            SCOPED_TRACE(std::string(def->GetTypeName()) + " " + text);
            Instance value(*def);
            def->ReadText(value.Get(), text);
            // The results are dropped on purpose; the calls only have to return for whatever the
            // reader left behind.
            value.Text();
            value.Display();
            bool bWritten = false;
            test::WriteBytes(*def, value.Get(), &bWritten);
            EXPECT_TRUE(bWritten);
        }
        Instance value(*def);
        // A null text is tried on its own, since it cannot be put into the trace message above.
        def->ReadText(value.Get(), nullptr);
    }
}

// DeleteInstance takes the address of the pointer so that it can clear it for the caller, which
// makes a second call on the same variable harmless.
TEST_F(ScalarParamTest, DeleteInstanceOfNullDoesNothingAndLeavesNull)
{
    void* data = nullptr;
    m_defs.string.DeleteInstance(&data);
    EXPECT_EQ(data, nullptr);
    data = m_defs.string.NewInstance();
    m_defs.string.DeleteInstance(&data);
    EXPECT_EQ(data, nullptr);
}

// A vector is a leaf: its components are not children, so the child calls return 0 or null even
// for index 0. The gizmo is idle because no edit session was opened, and there is no preset to
// expand.
TEST_F(ScalarParamTest, ScalarsHaveNoChildrenAndDefaultSlots)
{
    Instance value(m_defs.vector3);
    EXPECT_EQ(m_defs.vector3.GetChildCount(value.Get()), 0);
    EXPECT_EQ(m_defs.vector3.GetChildDef(value.Get(), 0), nullptr);
    EXPECT_EQ(m_defs.vector3.GetChildData(value.Get(), 0), nullptr);
    EXPECT_EQ(m_defs.vector3.GetDescription(), nullptr);
    EXPECT_STREQ(m_defs.vector3.GetEditorName(), "3DVectorEdit");
    EXPECT_TRUE(m_defs.vector3.IsGizmoIdle());
    EXPECT_FALSE(m_defs.vector3.ExpandPreset(value.Get()));
}
