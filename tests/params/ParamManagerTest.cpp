/*
 * Checks how parameter definitions are registered and looked up, how their CRCs are built, and how
 * values travel through the byte form and through compiled files. A byte block starts with the
 * definition's CRC, the length of its type name and the name, followed by the value; reading looks
 * the name up, compares the CRC and then builds a new block. The first fixture drives the manager
 * directly through memory streams, while the second goes through a data set that compiles text
 * into .param files. CRCs have to be current before they are compared, so tests that change a
 * definition call UpdateDefinitionCRCs before reading.
 */
#include "ParamTestSupport.h"
#include "support/TempDir.h"

#include "core/Files.h"
#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "core/SourceDataSet.h"
#include "params/BasicParamDefs.h"
#include "params/FunctionCurve.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{

uint32_t FoldText(uint32_t crc, const char* text)
{
    // The length comes from strlen, so the terminating NUL is not part of the CRC.
    return UpdateCRC32(crc, text, std::strlen(text));
}

uint32_t FoldWord(uint32_t crc, uint32_t word)
{
    // The word is folded low byte first, whatever the byte order of the machine: 0xD7B70C83 goes
    // in as 83 0C B7 D7.
    const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    return UpdateCRC32(crc, bytes, 4);
}

// AI prototypes by name and parameter definition only.
class Prototypes : public CAIPrototypeRegistry
{
public:
    int32_t GetPrototypeCount() const override { return int32_t(m_entries.size()); }
    // A null definition stands for a prototype without parameters. The index is not checked, so
    // callers must stay below GetPrototypeCount.
    CParamDef* GetPrototypeParamDef(int32_t index) const override { return m_entries[size_t(index)].second; }
    const char* GetPrototypeName(int32_t index) const override { return m_entries[size_t(index)].first; }
    const char* GetPrototypeScopeName(int32_t) const override { return ""; }
    void GetPrototypeScopeColor(CColor&, int32_t) const override {}
    bool InitNewParams(int32_t, void*, void*) const override { return false; }

    std::vector<std::pair<const char*, CParamDef*>> m_entries;
};

class ParamManagerTest : public ::testing::Test
{
protected:
    // The order matters: the record's members are found by name, so the basic types must be
    // registered before AddParam can use them. The function curve types come after the basic ones,
    // which keeps the basic types at the first indices of the manager.
    ParamManagerTest()
    {
        m_manager.RegisterBasicTypes();
        RegisterFunctionCurveDefs(m_manager);
        m_record = new CMultiParamDef("Crate");
        m_record->AddParam(m_manager.FindParamDef("String"), "Label", nullptr, 0);
        m_record->AddParam(m_manager.FindParamDef("Integer"), "Count", nullptr, 0);
        m_record->AddParam(m_manager.FindParamDef("NumberVector"), "Weights", nullptr, 0);
        m_manager.RegisterParamDef(m_record);
    }
    ~ParamManagerTest() override
    {
        // The registries are static and the tests point them at local objects. They are cleared
        // here, before m_manager is destroyed as a member, so that neither it nor the next test
        // reaches a registry that has gone.
        CPredicateParamDef::SetRegistry(nullptr);
        CScriptParamDef::SetRegistry(nullptr);
    }

    // Definition and block go in by address because SerializeParameter uses the same two arguments
    // as results when it reads. The bytes are copied out before the stream goes out of scope.
    std::vector<uint8_t> Write(CParamDef* def, void* data, bool* bOk = nullptr)
    {
        CMemoryIOStream stream;
        const bool bWritten = m_manager.SerializeParameter(stream, true, &def, &data);
        if (bOk)
            *bOk = bWritten;
        return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    }

    // Reads a block; the result's block is freed by the test through its definition.
    bool Read(const std::vector<uint8_t>& bytes, CParamDef*& def, void*& data, size_t length = SIZE_MAX)
    {
        CMemoryIOStream stream;
        // The smaller length is picked while both are still size_t, so the default SIZE_MAX means
        // the whole buffer and does not turn into -1 in the cast.
        stream.SetBuffer(bytes.data(), int32_t(std::min(length, bytes.size())), true);
        // Both results start as non-null junk. A test that finds nullptr after a failed read
        // therefore knows that SerializeParameter set it, and did not just leave the caller's
        // value alone.
        def = reinterpret_cast<CParamDef*>(1);
        data = reinterpret_cast<void*>(1);
        return m_manager.SerializeParameter(stream, false, &def, &data);
    }

    void* FilledCrate()
    {
        // The text holds the members alone, without the "Crate = { }" around them. It covers a
        // string, a plain number and a vector with its own elements, so a round trip passes
        // through nested data. The caller has to free the block with DeleteInstance.
        void* crate = m_record->NewInstance();
        m_record->ReadText(
            crate, "Label = \"apples\" Count = 12 Weights = { NumElements = 2 Elem0 = 1.5 Elem1 = -2 }");
        return crate;
    }

    CParamManager m_manager;
    CMultiParamDef* m_record = nullptr;
};

TEST_F(ParamManagerTest, BasicTypesAndTheirVectorsAreRegisteredInOrder)
{
    // The two lists differ in one place: Path follows Script among the plain types but comes right
    // after Box among the vectors. Index 10 is therefore Predicate, while index 21 + 10 is
    // PathVector, and the element definition has to be looked up by name instead of by index.
    const char* scalars[] = {
        "Boolean",  "Integer",     "Number", "String",    "StringTableID", "2DVector",   "3DVector",
        "4DVector", "Orientation", "Box",    "Predicate", "Script",        "Path",       "ParticleMod",
        "Color",    "Function",    "File",   "MeshFile",  "TGAFile",       "ScriptFile", "Sound"};
    const char* vectorOrder[] = {
        "Boolean",  "Integer",     "Number", "String",   "StringTableID", "2DVector",   "3DVector",
        "4DVector", "Orientation", "Box",    "Path",     "Predicate",     "Script",     "ParticleMod",
        "Color",    "Function",    "File",   "MeshFile", "TGAFile",       "ScriptFile", "Sound"};
    ASSERT_GE(m_manager.GetDefinitionCount(), 42u);
    for (uint32_t i = 0; i < 21; ++i)
    {
        EXPECT_STREQ(m_manager.GetDefinition(i)->GetTypeName(), scalars[i]);
        const CParamDef* vector = m_manager.GetDefinition(21 + i);
        EXPECT_EQ(vector->GetTypeId(), PARAM_TYPE_VECTOR);
        EXPECT_EQ(std::string(vector->GetTypeName()), std::string(vectorOrder[i]) + "Vector");
        EXPECT_EQ(static_cast<const CVectorParamDef*>(vector)->GetElementDef(),
                  m_manager.FindParamDef(vectorOrder[i]));
    }
    EXPECT_STREQ(static_cast<CFileParamDef*>(m_manager.FindParamDef("meshfile"))->GetFilter(), "*.mesh");
    // Lookup ignores case but needs the whole name, so "Numbers" does not find Number, and a null
    // name finds nothing.
    EXPECT_EQ(m_manager.FindParamDef("NUMBER"), m_manager.FindParamDef("Number"));
    EXPECT_EQ(m_manager.FindParamDef("Numbers"), nullptr);
    EXPECT_EQ(m_manager.FindParamDef(nullptr), nullptr);
}

TEST_F(ParamManagerTest, ANameAlreadyUsedIsRefusedAndStaysWithItsCreator)
{
    test::LogCapture log;
    CNumberParamDef* again = new CNumberParamDef();
    // A local object can be offered here because the name clashes and the manager refuses it. The
    // clash ignores case and also holds between different kinds of definition, and the log shows
    // the name as it was offered.
    CMultiParamDef lower("number");
    EXPECT_FALSE(m_manager.RegisterParamDef(&lower));
    EXPECT_FALSE(m_manager.RegisterParamDef(again));
    EXPECT_EQ(log.Text(), "CParamManager: Parameter Type number Already Used!\n"
                          "CParamManager: Parameter Type Number Already Used!\n");
    EXPECT_NE(m_manager.FindParamDef("Number"), again);
    // A refused definition still belongs to the caller, so it is deleted here; definitions that
    // were accepted are not deleted by the tests.
    delete again;
    EXPECT_FALSE(m_manager.RegisterParamDef(nullptr));
}

TEST_F(ParamManagerTest, TheManagerIsTheLookupWhileItLives)
{
    EXPECT_EQ(GetParamManager(), &m_manager);
    EXPECT_EQ(FindParamDef("crate"), m_record);
    {
        CParamManager other;
        // The newest manager replaces the earlier one as the global lookup, and destroying it
        // clears the lookup instead of bringing the earlier one back.
        EXPECT_EQ(GetParamManager(), &other);
        EXPECT_EQ(FindParamDef("crate"), nullptr);
    }
    EXPECT_EQ(GetParamManager(), nullptr); // the last one created has gone
    EXPECT_EQ(FindParamDef("crate"), nullptr);
}

TEST_F(ParamManagerTest, NumberOneAndAHalfIsNineteenBytes)
{
    CParamDef* number = m_manager.FindParamDef("Number");
    test::Instance value(*number);
    value.SetField(1.5f);
    bool bOk = false;
    const std::vector<uint8_t> bytes = Write(number, value.Get(), &bOk);
    EXPECT_TRUE(bOk);
    // The CRC is checked after Write because writing is what computes it in this test.
    EXPECT_EQ(number->GetCRC(), 0xD7B70C83u);
    // The 19 bytes are 4 for the CRC, 4 for the name length, 7 for "Number" with its NUL, and 4
    // for the float. 1.5f is 0x3FC00000, stored low byte first as 00 00 C0 3F.
    const std::vector<uint8_t> expected = {0x83, 0x0C, 0xB7, 0xD7, 7, 0, 0, 0,    'N', 'u',
                                           'm',  'b',  'e',  'r',  0, 0, 0, 0xC0, 0x3F};
    EXPECT_EQ(bytes, expected);

    CParamDef* def = nullptr;
    void* data = nullptr;
    ASSERT_TRUE(Read(bytes, def, data));
    EXPECT_EQ(def, number);
    EXPECT_FLOAT_EQ(LoadParamField<float>(data), 1.5f);
    def->DeleteInstance(&data);
}

TEST_F(ParamManagerTest, DefinitionCRCsFoldClassNamesMembersAndSubtypes)
{
    m_manager.UpdateDefinitionCRCs();
    EXPECT_EQ(m_manager.FindParamDef("FunctionBranch")->GetCRC(), 0xCE795F2Fu);

    // A vector folds its element's class name first and then its own. A record folds, for each
    // member in order, the member type's names and then the member's name; neither its own class
    // name nor "Crate" goes in. Reordering or renaming members therefore changes the CRC, while
    // renaming the record does not.
    const uint32_t numberCRC = FoldText(0, "class CNumberParamDef");
    uint32_t vector = FoldText(numberCRC, "class CVectorParamDef");
    EXPECT_EQ(m_manager.FindParamDef("NumberVector")->GetCRC(), vector);
    uint32_t crate = FoldText(FoldText(0, "class CStringParamDef"), "Label");
    crate = FoldText(FoldText(crate, "class CIntegerParamDef"), "Count");
    crate = FoldText(FoldText(FoldText(crate, "class CNumberParamDef"), "class CVectorParamDef"), "Weights");
    EXPECT_EQ(m_record->GetCRC(), crate);
    uint32_t curveTypes = FoldText(0, "class CFunctionTypeParamDef");
    for (const char* name : {"CUSTOM", "NOISE", "LINEAR_SPIKE", "LINEAR_RISE", "LINEAR_FALL", "LINEAR_WAVE",
                             "SMOOTH_SPIKE", "SMOOTH_RISE", "SMOOTH_FALL", "SMOOTH_WAVE", "FAST_SPIKE",
                             "FAST_RISE", "FAST_FALL", "SLOW_SPIKE", "SLOW_RISE", "SLOW_FALL"})
        curveTypes = FoldText(curveTypes, name);
    EXPECT_EQ(m_manager.FindParamDef("PreDefinedCurveTypes")->GetCRC(), curveTypes);
    EXPECT_EQ(m_manager.FindParamDef("TGAFile")->GetCRC(),
              FoldText(FoldText(0, "class CFileParamDef"), "*.tga"));

    // "Function" folds each kind's name and its data definition's CRC after its own class name.
    uint32_t function = FoldText(0, "class CFunctionNodeParamDef");
    for (const char* kind : {"ConstantFunction", "CurveFunction", "Add2Functions", "Subtract2Functions",
                             "Multiply2Functions", "Divide2Functions"})
    {
        function = FoldText(function, kind);
        // A constant carries a Number and a curve carries the record that shares its name; the
        // four arithmetic kinds all use FunctionBranch. The definition's finished CRC is folded as
        // a four-byte word, not as text.
        const char* dataType = std::strcmp(kind, "ConstantFunction") == 0 ? "Number"
                               : std::strcmp(kind, "CurveFunction") == 0  ? "CurveFunction"
                                                                          : "FunctionBranch";
        function = FoldWord(function, m_manager.FindParamDef(dataType)->GetCRC());
    }
    EXPECT_EQ(m_manager.FindParamDef("Function")->GetCRC(), function);
    EXPECT_NE(m_manager.GetCombinedCRC(), 0u);
}

TEST_F(ParamManagerTest, PolymorphicSubtypesFoldTheirFirstPassCRCs)
{
    // Script is registered after Predicate and has it as a subtype: Script must fold Predicate's CRC
    // as it was before Predicate folded its own subtypes.
    Prototypes predicates;
    predicates.m_entries = {{"Always", nullptr}};
    Prototypes scripts;
    scripts.m_entries = {{"Check", m_manager.FindParamDef("Predicate")}};
    CPredicateParamDef::SetRegistry(&predicates);
    CScriptParamDef::SetRegistry(&scripts);
    m_manager.UpdateDefinitionCRCs();

    // "Always" has no parameter definition, so its name is folded with no CRC word after it.
    // Script has to contain predicateFirst, the CRC of the class name alone, and not the final
    // value checked on the next line.
    const uint32_t predicateFirst = FoldText(0, "class CPredicateParamDef");
    EXPECT_EQ(m_manager.FindParamDef("Predicate")->GetCRC(), FoldText(predicateFirst, "Always"));
    const uint32_t script = FoldWord(FoldText(FoldText(0, "class CScriptParamDef"), "Check"), predicateFirst);
    EXPECT_EQ(m_manager.FindParamDef("Script")->GetCRC(), script);
}

TEST_F(ParamManagerTest, RecordRoundTripsThroughTheByteForm)
{
    void* crate = FilledCrate();
    bool bOk = false;
    const std::vector<uint8_t> bytes = Write(m_record, crate, &bOk);
    ASSERT_TRUE(bOk);
    CParamDef* def = nullptr;
    void* data = nullptr;
    ASSERT_TRUE(Read(bytes, def, data));
    ASSERT_EQ(def, m_record);
    // The blocks are compared through their text, which reaches the string and the vector
    // elements. The search for Elem1 makes sure that the text really contains the data, since two
    // empty texts would also be equal.
    std::string original;
    std::string copy;
    m_record->WriteText(crate, original, 0);
    m_record->WriteText(data, copy, 0);
    EXPECT_EQ(copy, original);
    EXPECT_NE(copy.find("Elem1 = -2.00000000"), std::string::npos);
    m_record->DeleteInstance(&crate);
    def->DeleteInstance(&data);

    // Writing needs both a definition and a block.
    CParamDef* none = nullptr;
    void* noData = nullptr;
    CMemoryIOStream stream;
    EXPECT_FALSE(m_manager.SerializeParameter(stream, true, &none, &crate));
    EXPECT_FALSE(m_manager.SerializeParameter(stream, true, &def, &noData));
}

TEST_F(ParamManagerTest, UnregisteredAndOutdatedBlocksAreRefused)
{
    void* crate = FilledCrate();
    const std::vector<uint8_t> bytes = Write(m_record, crate);
    m_record->DeleteInstance(&crate);

    // The same bytes under a name nobody registered.
    std::vector<uint8_t> renamed = bytes;
    // Offset 8 is the first letter of the name, after 4 bytes of CRC and 4 of length, so "Crate"
    // becomes "Grate". The length stays right, and the unknown name is what the read fails on.
    renamed[8] = 'G';
    test::LogCapture log;
    CParamDef* def = nullptr;
    void* data = nullptr;
    EXPECT_FALSE(Read(renamed, def, data));
    EXPECT_EQ(def, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(log.Text(), "CParamManager::SerializeParameter -- Parameter Grate Not Registered!\n");

    // A member added after the block was written changes the record's CRC.
    log.Clear();
    m_record->AddParam(m_manager.FindParamDef("Boolean"), "Fragile", nullptr, 0);
    // The comparison uses the CRC held by the definition, so it must be recomputed to cover the
    // new member. The read then still reports which definition it found, but gives out no block.
    m_manager.UpdateDefinitionCRCs();
    EXPECT_FALSE(Read(bytes, def, data));
    EXPECT_EQ(def, m_record);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(log.Text(),
              "CParamManager::SerializeParameter -- Parameter Crate has definition out of date!\n");
}

TEST_F(ParamManagerTest, ANewPredicateInvalidatesStoredPredicatesInsideRecords)
{
    Prototypes predicates;
    predicates.m_entries = {{"Always", nullptr}, {"Never", nullptr}};
    CPredicateParamDef::SetRegistry(&predicates);
    CMultiParamDef* rule = new CMultiParamDef("Rule");
    rule->AddParam(m_manager.FindParamDef("Integer"), "Weight", nullptr, 0);
    rule->AddParam(m_manager.FindParamDef("Predicate"), "When", nullptr, 0);
    m_manager.RegisterParamDef(rule);
    test::Instance value(*rule);
    // The registry has to be set before this write, because the stored Predicate carries a CRC
    // that covers the prototype names.
    const std::vector<uint8_t> bytes = Write(rule, value.Get());

    // The record folds the Predicate's first-pass CRC, which leaves out the prototypes, so the CRC
    // in the block's header still matches. The refusal comes further in, from the CRC stored with
    // the Predicate value itself.
    predicates.m_entries.push_back({"Sometimes", nullptr});
    m_manager.UpdateDefinitionCRCs();
    test::LogCapture log;
    CParamDef* def = nullptr;
    void* data = nullptr;
    EXPECT_FALSE(Read(bytes, def, data));
    EXPECT_EQ(def, rule); // the record itself is unchanged
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(log.Text(), "Polymorphic Parameter Predicate has a CRC mismatch -- aborting load!\n");
}

TEST_F(ParamManagerTest, OutOfRangeSubtypeIsWrittenAsNone)
{
    CParamDef* function = m_manager.FindParamDef("Function");
    test::Instance node(*function);
    // Function has six kinds, 0 to 5, so 9 names none of them. After the write the block in memory
    // holds -1 as well, and since no data follows a missing subtype, the index is the last four
    // bytes: FF FF FF FF.
    static_cast<CPolyParamDef*>(function)->SetSubtype(node.Get(), 9);
    const std::vector<uint8_t> bytes = Write(function, node.Get());
    EXPECT_EQ(CPolyParamDef::GetIndex(node.Get()), -1);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), std::vector<uint8_t>(4, 0xFF));
}

TEST_F(ParamManagerTest, ADefinitionRegisteredLateGetsItsCRCBeforeItIsWritten)
{
    CParamDef* number = m_manager.FindParamDef("Number");
    test::Instance value(*number);
    Write(number, value.Get()); // computes the CRCs

    CMultiParamDef* late = new CMultiParamDef("Late");
    late->AddParam(number, "Value", nullptr, 0);
    m_manager.RegisterParamDef(late);
    test::Instance block(*late);
    const std::vector<uint8_t> bytes = Write(late, block.Get());
    // The record was registered after the CRCs had been computed, so Write has to notice this and
    // compute its CRC. A block written with a stale CRC would be refused by the read below, which
    // runs after a full update.
    EXPECT_EQ(late->GetCRC(), FoldText(FoldText(0, "class CNumberParamDef"), "Value"));

    m_manager.UpdateDefinitionCRCs(); // as another session would compute them
    CParamDef* def = nullptr;
    void* data = nullptr;
    ASSERT_TRUE(Read(bytes, def, data));
    def->DeleteInstance(&data);
}

TEST_F(ParamManagerTest, EveryTruncationFailsAndFreesThePartialBlock)
{
    void* crate = FilledCrate();
    const std::vector<uint8_t> bytes = Write(m_record, crate);
    m_record->DeleteInstance(&crate);
    // The header of a Crate takes 14 bytes: 4 for the CRC, 4 for the length and 6 for the name
    // with its NUL. Lengths 0 to 13 cut the header and the longer ones cut the members. The full
    // length is left out because it has to succeed.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        CParamDef* def = nullptr;
        void* data = nullptr;
        EXPECT_FALSE(Read(bytes, def, data, length)) << length;
        EXPECT_EQ(data, nullptr) << length;
    }
}

TEST_F(ParamManagerTest, HostileBytesAreRefusedWithoutHugeAllocations)
{
    m_manager.UpdateDefinitionCRCs();
    auto header = [](uint32_t crc, const char* name)
    {
        CMemoryIOStream stream;
        std::string text = name;
        // The NUL is counted and written too; std::string guarantees one right after its
        // characters.
        uint32_t length = uint32_t(text.size() + 1);
        SerializeUInt32(crc, stream, true);
        SerializeUInt32(length, stream, true);
        SerializeByteArray(text.data(), length, stream, true);
        return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    };
    auto append = [](std::vector<uint8_t> bytes, std::initializer_list<uint32_t> words, size_t zeros = 0)
    {
        // Words are appended low byte first, like those in the stream. The zeros are padding that
        // decides whether a length or count would fit in the remaining bytes.
        for (uint32_t word : words)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(uint8_t(word >> shift));
        bytes.resize(bytes.size() + zeros, 0);
        return bytes;
    };
    // The CRCs are the real ones, so that a block gets past the header check and fails on the
    // length or count that its case is about.
    const uint32_t stringCRC = m_manager.FindParamDef("String")->GetCRC();
    const uint32_t numbersCRC = m_manager.FindParamDef("NumberVector")->GetCRC();
    CMultiParamDef* big = new CMultiParamDef("Big");
    for (int i = 0; i < 40; ++i)
        big->AddParam(m_manager.FindParamDef("Orientation"), ("Row" + std::to_string(i)).c_str(), nullptr, 0);
    m_manager.RegisterParamDef(big);
    m_manager.RegisterParamDef(new CVectorParamDef(big));
    // The two definitions were registered after the first update, so BigVector needs this second
    // one before its CRC is read.
    m_manager.UpdateDefinitionCRCs();
    const uint32_t bigsCRC = m_manager.FindParamDef("BigVector")->GetCRC();

    struct Case
    {
        const char* m_what;
        std::vector<uint8_t> m_bytes;
        const char* m_log;
    };
    // The padding picks the check that fires. A 300-byte name has 400 bytes behind it, so the cap
    // refuses it and not the end of the stream; 200000 elements have four bytes each for the same
    // reason. The words 0x69727453 and 0x676E spell "String" followed by two zeros, but a length
    // of 6 ends before the first zero. 0x40000000 numbers of four bytes make 2^32 bytes, which
    // would wrap to 0 in 32 bits.
    const Case cases[] = {
        {"name length beyond the stream", append({}, {stringCRC, 0xFFFFFFFF}, 8),
         "type name of 4294967295 bytes is not readable"},
        {"empty name", append({}, {stringCRC, 0}, 8), "type name of 0 bytes is not readable"},
        {"name longer than the cap", append({}, {stringCRC, 300}, 400),
         "type name of 300 bytes is not readable"},
        {"name without its NUL", append({}, {stringCRC, 6, 0x69727453, 0x676E}),
         "type name is not terminated"},
        {"string longer than the stream", append(header(stringCRC, "String"), {0x7FFFFFFF}, 16),
         "runs past the end of the stream"},
        {"vector count beyond the stream", append(header(numbersCRC, "NumberVector"), {0x40000000}, 64),
         "run past the end of the stream"},
        {"vector block above the cap", append(header(bigsCRC, "BigVector"), {200000}, 800000),
         "are more than the limit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_what);
        test::LogCapture log;
        CParamDef* def = nullptr;
        void* data = nullptr;
        EXPECT_FALSE(Read(c.m_bytes, def, data));
        EXPECT_EQ(data, nullptr);
        EXPECT_TRUE(log.Contains(c.m_log)) << log.Text();
    }
}

TEST_F(ParamManagerTest, DeeplyNestedFunctionBytesAreRefused)
{
    CParamDef* function = m_manager.FindParamDef("Function");
    m_manager.UpdateDefinitionCRCs();
    CMemoryIOStream stream;
    // The header and the nodes use the same CRC, as the outer value is itself a Function. Each
    // level costs just 8 bytes, so a short stream could drive the reader's recursion very deep;
    // the log text proves that the depth limit stopped it and not the end of the data.
    uint32_t crc = function->GetCRC();
    std::string name = "Function";
    uint32_t length = uint32_t(name.size() + 1);
    SerializeUInt32(crc, stream, true);
    SerializeUInt32(length, stream, true);
    SerializeByteArray(name.data(), length, stream, true);
    for (int i = 0; i < 1000; ++i) // each level: the node's CRC and kind Add, then Operand1
    {
        uint32_t add = FUNCTION_ADD;
        SerializeUInt32(crc, stream, true);
        SerializeUInt32(add, stream, true);
    }
    std::vector<uint8_t> bytes(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
    test::LogCapture log;
    CParamDef* def = nullptr;
    void* data = nullptr;
    EXPECT_FALSE(Read(bytes, def, data));
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(log.Contains("Polymorphic Parameter Function is nested deeper than 64 -- aborting load!\n"));
}

// Parameter text files compiled by the data set into .param records and loaded back from them.
class ParameterFileTest : public ::testing::Test
{
protected:
    ParameterFileTest()
    {
        m_manager.RegisterBasicTypes();
        RegisterFunctionCurveDefs(m_manager);
        m_system = new CMultiParamDef("SparkSystem");
        m_system->AddParam(m_manager.FindParamDef("String"), "Texture", nullptr, 0);
        m_system->AddParam(m_manager.FindParamDef("Function"), "Size", nullptr, 0);
        m_system->AddParam(m_manager.FindParamDef("3DVectorVector"), "Emitters", nullptr, 0);
        m_manager.RegisterParamDef(m_system);
        FreshDataSet();
    }
    ~ParameterFileTest() override
    {
        // The data set goes first, while m_manager and the definitions of the loaded blocks still
        // exist.
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
    }

    void FreshDataSet()
    {
        // The old data set is destroyed before the new one is created, so nothing loaded earlier
        // can answer the next request and the files have to be read. Blocks from GetParameters do
        // not outlive this call, which is why the tests keep their text instead.
        m_dataSet.reset();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
    }

    // The compiled file must be newer than its source to be read instead of it.
    static void MakeNewer(const std::string& path, const std::string& than)
    {
        // The time is set explicitly because files written moments apart may carry times too close
        // to tell their order.
        std::filesystem::last_write_time(path,
                                         std::filesystem::last_write_time(than) + std::chrono::seconds(10));
    }

    std::string Text(const CParamDef& def, void* data) const
    {
        std::string out;
        def.WriteText(data, out, 0);
        return out;
    }

    CParamManager m_manager;
    CMultiParamDef* m_system = nullptr;
    test::TempDir m_dir;
    std::unique_ptr<CSourceDataSet> m_dataSet;
};

// The sample mixes a comment, CRLF line ends, a string, a function with a nested record, and a
// vector of vectors, so compiling it exercises the nested forms.
constexpr const char* SPARKS_TEXT = "// sparks of the case lock\r\n"
                                    "SparkSystem = {\r\n"
                                    "\tTexture = \"spark.tga\"\r\n"
                                    "\tSize = {\r\n"
                                    "\t\ttype = \"CurveFunction\"\r\n"
                                    "\t\tdata = {\r\n"
                                    "\t\t\tCurveType = LINEAR_SPIKE\r\n"
                                    "\t\t\tAmplitude = 3\r\n"
                                    "\t\t}\r\n"
                                    "\t}\r\n"
                                    "\tEmitters = {\r\n"
                                    "\t\tNumElements = 2\r\n"
                                    "\t\tElem0 = (1,2,3)\r\n"
                                    "\t\tElem1 = (-1,0,0.5)\r\n"
                                    "\t}\r\n"
                                    "}\r\n";

TEST_F(ParameterFileTest, TextCompilesToParamAndLoadsBackFromIt)
{
    const std::string source = m_dir.WriteFile("fx/sparks.psys", SPARKS_TEXT);
    void* block = m_dataSet->GetParameters(source.c_str(), m_system);
    ASSERT_NE(block, nullptr);
    const std::string expected = Text(*m_system, block);
    // Components of a 3D vector are written with two decimals, so the 0.5 of the source comes back
    // as 0.50.
    EXPECT_NE(expected.find("\t\tElem1 = (-1.00,0.00,0.50)"), std::string::npos);
    EXPECT_NE(expected.find("CurveType = LINEAR_SPIKE"), std::string::npos);
    const std::string compiled = m_dir / "fx/sparks.param";
    ASSERT_TRUE(FileExists(compiled.c_str()));

    // A fresh data set reads the .param; the source, now older and unreadable, is never opened.
    MakeNewer(compiled, source);
    FreshDataSet();
    m_dir.WriteFile("fx/sparks.psys", "not parameter text");
    // Rewriting the source gave it a new time, so the compiled file must be moved ahead of it
    // again.
    MakeNewer(compiled, source);
    void* loaded = m_dataSet->GetParameters(source.c_str(), m_system);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Text(*m_system, loaded), expected);
    // Asked for as another record type, the block is not given out.
    CMultiParamDef* branch = static_cast<CMultiParamDef*>(m_manager.FindParamDef("FunctionBranch"));
    EXPECT_EQ(m_dataSet->GetParameters(source.c_str(), branch), nullptr);
}

TEST_F(ParameterFileTest, AnOutdatedParamIsRefusedAndTheSourceCompiledAgain)
{
    const std::string source = m_dir.WriteFile("sparks.cconst", SPARKS_TEXT);
    ASSERT_NE(m_dataSet->GetParameters(source.c_str(), m_system), nullptr);
    const std::string compiled = m_dir / "sparks.param";
    MakeNewer(compiled, source);

    // The record gains a member: the stored block no longer fits its definition.
    m_system->AddParam(m_manager.FindParamDef("Integer"), "Count", nullptr, 0);
    // Without the update the definition would keep its earlier CRC, and the stored block would
    // still seem to match.
    m_manager.UpdateDefinitionCRCs();
    FreshDataSet();
    test::LogCapture log;
    void* block = m_dataSet->GetParameters(source.c_str(), m_system);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(log.Contains(
        "CParamManager::SerializeParameter -- Parameter SparkSystem has definition out of date!\n"));
    EXPECT_TRUE(log.Contains("Parameter Out of Date!\n"));
    // Child 3 is the new Count, after Texture, Size and Emitters. The source text does not mention
    // it, so it is 0.
    EXPECT_EQ(LoadParamField<int32_t>(m_system->GetChildData(block, 3)), 0);

    // The .param written again now loads in a fresh data set.
    MakeNewer(compiled, source);
    FreshDataSet();
    log.Clear();
    EXPECT_NE(m_dataSet->GetParameters(source.c_str(), m_system), nullptr);
    EXPECT_FALSE(log.Contains("out of date"));
}

TEST_F(ParameterFileTest, AValueOfAnyTypeBecomesAParameterAssetAndLoadsBackFromItsParam)
{
    CParamDef* sizes = m_manager.FindParamDef("NumberVector");
    const std::string source =
        m_dir.WriteFile("sizes.vconst", "NumberVector = { NumElements = 2 Elem0 = 2 Elem1 = -0.5 }");
    void* block = m_dataSet->GetParameters(source.c_str(), sizes);
    ASSERT_NE(block, nullptr);
    // The asset remembers its own type: asking for the same file as another type gives null,
    // although it is already loaded.
    EXPECT_EQ(m_dataSet->GetParameters(source.c_str(), m_system), nullptr) << "not a SparkSystem";
    const std::string expected = Text(*sizes, block);
    EXPECT_NE(expected.find("NumElements = 2"), std::string::npos);

    // The compiled .param of a value that is no record reads back alone.
    const std::string compiled = m_dir / "sizes.param";
    ASSERT_TRUE(FileExists(compiled.c_str()));
    MakeNewer(compiled, source);
    FreshDataSet();
    m_dir.WriteFile("sizes.vconst", "not parameter text");
    MakeNewer(compiled, source);
    void* loaded = m_dataSet->GetParameters(source.c_str(), sizes);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Text(*sizes, loaded), expected);

    // No definition is registered as Mystery, so the text cannot be compiled and there is no
    // asset, even when no particular type is asked for.
    const std::string unknown = m_dir.WriteFile("x.script", "Mystery = { }");
    EXPECT_EQ(m_dataSet->GetAssetByName(unknown.c_str()), nullptr);
}

} // namespace
