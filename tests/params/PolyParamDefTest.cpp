/*
 * Checks polymorphic parameter values, each of which is an index that picks a subtype and a
 * pointer to a data block laid out by that subtype's definition. Scripts, predicates and particle
 * modules take their subtypes from registries, which the tests replace with fakes, while function
 * nodes have a fixed set of kinds. The tests follow a value through its default state, switches of
 * subtype with the handover or release of the old block, generic walks through its children, and
 * its byte form with a CRC in front. The registries are set through shared pointers, so the
 * fixture installs them before each test and clears them afterwards.
 */
#include "ParamTestSupport.h"
#include "support/TempDir.h"

#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"

#include <gtest/gtest.h>

using test::Instance;

namespace
{

// Prototypes as the AI manager registers them. A prototype that takes over places the previous
// value into the first member of its new record, which is then a value of the same type.
class FakeAIRegistry : public CAIPrototypeRegistry
{
public:
    struct Prototype
    {
        const char* m_name;
        // Null for a prototype without parameters; a value of that kind has an index but no data
        // block.
        CParamDef* m_def;
        const char* m_scope;
        CColor m_color;
        // Set only for a prototype whose record begins with a polymorphic value, because
        // InitNewParams overwrites the start of the record with one.
        bool m_bTakesOver;
    };

    int32_t GetPrototypeCount() const override { return int32_t(m_prototypes.size()); }
    // The accessors do not check the index, so it must be from 0 to the count minus one. A
    // negative index would turn into a huge one in the conversion to size_t.
    CParamDef* GetPrototypeParamDef(int32_t index) const override { return m_prototypes[size_t(index)].m_def; }
    const char* GetPrototypeName(int32_t index) const override { return m_prototypes[size_t(index)].m_name; }
    const char* GetPrototypeScopeName(int32_t index) const override { return m_prototypes[size_t(index)].m_scope; }
    void GetPrototypeScopeColor(CColor& out, int32_t index) const override { out = m_prototypes[size_t(index)].m_color; }
    bool InitNewParams(int32_t index, void* newRecord, void* previousValue) const override
    {
        // Counted before any check, so offers that are turned down count as well.
        ++m_offers;
        if (!m_prototypes[size_t(index)].m_bTakesOver || !previousValue || !newRecord)
            return false;
        // Copies the index and the data pointer, not the block behind it. After true is returned
        // the block belongs to the first member of the new record, and the caller must not free
        // it. What is overwritten there is a fresh script value, none with no data, so no block is
        // lost.
        std::memcpy(newRecord, previousValue, POLY_INSTANCE_SIZE);
        return true;
    }

    std::vector<Prototype> m_prototypes;
    // Mutable because InitNewParams is const.
    mutable int m_offers = 0;
};

// Stands in for the particle module list in the same unchecked way: an index is expected to be
// within the vector.
class FakeModules : public CParticleModuleRegistry
{
public:
    struct Module
    {
        const char* m_name;
        CParamDef* m_def;
        uint32_t m_flags;
    };
    int32_t GetModuleCount() const override { return int32_t(m_modules.size()); }
    CParamDef* GetModuleParamDef(int32_t index) const override { return m_modules[size_t(index)].m_def; }
    const char* GetModuleName(int32_t index) const override { return m_modules[size_t(index)].m_name; }
    uint32_t GetModuleFlags(int32_t index) const override { return m_modules[size_t(index)].m_flags; }

    std::vector<Module> m_modules;
};

class PolyTest : public ::testing::Test
{
protected:
    // The sequence has a script as its first member and is itself a script prototype, so values
    // can nest to any depth. Action must stay first, as the takeover copies the old value to the
    // start of the record.
    PolyTest()
    {
        m_sequence.AddParam(&m_script, "Action", nullptr, 0);
        m_sequence.AddParam(&m_integer, "Count", "Times to run", 0);
        m_wait.AddParam(&m_number, "Seconds", "How long to wait", 0);
        m_named.AddParam(&m_string, "Name", nullptr, 0);
        m_named.AddParam(&m_number, "Rate", nullptr, 0);
        // The tests use these by index: 0 takes over the previous value, 1 has a block with one
        // Number, 2 has no block at all.
        m_scripts.m_prototypes = {
            {"Action Sequence", &m_sequence, "Container", CColor(1, 2, 3), true},
            {"Wait", &m_wait, "World Core", CColor(0, 0, 255), false},
            {"Stop", nullptr, "Object Core", CColor(255, 0, 0), false},
        };
        m_predicates.m_prototypes = {
            {"Always", nullptr, "Container", CColor(9, 9, 9), false},
            {"Range", &m_wait, "World Custom", CColor(0, 0, 128), false},
        };
        CScriptParamDef::SetRegistry(&m_scripts);
        CPredicateParamDef::SetRegistry(&m_predicates);
    }
    // The fakes are members and die with the fixture, so the shared pointers must not outlive
    // them. The module registry is cleared too, although the fixture does not set it, because a
    // test points it at a local object.
    ~PolyTest() override
    {
        CScriptParamDef::SetRegistry(nullptr);
        CPredicateParamDef::SetRegistry(nullptr);
        CParticleModParamDef::SetRegistry(nullptr);
    }

    // Needs a value whose data is a Wait block. Seconds is its first member, so the block's
    // address is also the address of the float.
    float WaitSeconds(const void* value) { return LoadParamField<float>(CPolyParamDef::GetData(value)); }

    CStringParamDef m_string;
    CIntegerParamDef m_integer;
    CNumberParamDef m_number;
    CScriptParamDef m_script;
    CPredicateParamDef m_predicate;
    CParticleModParamDef m_module;
    CMultiParamDef m_sequence{"ActionSequenceConst"};
    CMultiParamDef m_wait{"WaitConst"};
    CMultiParamDef m_named{"NamedModule"};
    FakeAIRegistry m_scripts;
    FakeAIRegistry m_predicates;
};

} // namespace

TEST_F(PolyTest, DefaultInstancesOfTheFourTypes)
{
    test::ScopedParamRegistry registry;
    // A function node looks up the definition of its data by name, so Number has to be registered
    // before the node is created; it could not build its constant otherwise.
    CNumberParamDef* number = registry.Add(std::make_unique<CNumberParamDef>());
    CFunctionNodeParamDef function;

    Instance script(m_script);
    EXPECT_EQ(CPolyParamDef::GetIndex(script.Get()), -1);
    EXPECT_EQ(CPolyParamDef::GetData(script.Get()), nullptr);
    // A new predicate already points at subtype 1 but has no block, even though that subtype has
    // parameters. Code that reads a predicate has to allow for an index without data.
    Instance predicate(m_predicate);
    EXPECT_EQ(CPolyParamDef::GetIndex(predicate.Get()), 1);
    EXPECT_EQ(CPolyParamDef::GetData(predicate.Get()), nullptr);
    Instance module(m_module);
    EXPECT_EQ(CPolyParamDef::GetIndex(module.Get()), -1);
    Instance node(function);
    EXPECT_EQ(CPolyParamDef::GetIndex(node.Get()), 0);
    ASSERT_NE(CPolyParamDef::GetData(node.Get()), nullptr);
    EXPECT_EQ(LoadParamField<float>(CPolyParamDef::GetData(node.Get())), 0.0f);

    // A constant node has exactly one child, a Number.
    EXPECT_EQ(function.GetChildCount(node.Get()), 1);
    EXPECT_EQ(function.GetChildDef(node.Get(), 0), number);
    EXPECT_EQ(function.GetChildData(node.Get(), 0), CPolyParamDef::GetData(node.Get()));
    EXPECT_EQ(node.Display(), "ConstantFunction");

    for (const CParamDef* def : std::initializer_list<const CParamDef*>{&m_script, &m_predicate, &m_module, &function})
    {
        // The index and the pointer lie next to each other without padding, which makes 12 bytes
        // where pointers have 8.
        EXPECT_EQ(def->GetInstanceSize(), 4 + sizeof(void*));
        EXPECT_STREQ(def->GetEditorName(), "EnumEdit");
    }
    EXPECT_EQ(m_predicate.GetTypeId(), 15);
    EXPECT_EQ(m_script.GetTypeId(), 16);
    EXPECT_EQ(m_module.GetTypeId(), 17);
    EXPECT_EQ(function.GetTypeId(), 19);
}

TEST_F(PolyTest, SubtypesComeFromTheRegistries)
{
    EXPECT_EQ(m_script.GetSubtypeCount(), 3);
    // Names match whole and in any letter case; the start of a name is not enough.
    EXPECT_EQ(m_script.FindSubtype("wait"), 1);
    EXPECT_EQ(m_script.FindSubtype("Wai"), -1);
    EXPECT_STREQ(m_script.GetSubtypeName(2), "Stop");
    // Index 3 is one past the last prototype and is answered like none: the name "NULL" and no
    // definition.
    EXPECT_STREQ(m_script.GetSubtypeName(3), "NULL");
    EXPECT_EQ(m_script.GetSubtypeDef(3), nullptr);
    EXPECT_STREQ(m_script.GetSubtypeGroup(1), "World Core");
    CColor color;
    m_script.GetSubtypeColor(color, 2);
    EXPECT_EQ(color, CColor(255, 0, 0));
    EXPECT_TRUE(m_script.AllowsNull());
    EXPECT_FALSE(m_predicate.AllowsNull());
    EXPECT_TRUE(m_predicate.ShowsSubtypeGroup());
    EXPECT_STREQ(m_predicate.GetSubtypeGroup(1), "World Custom");

    // Without a registry the type has no subtypes, and the colour falls back to a default grey
    // instead of being left as it was.
    CScriptParamDef::SetRegistry(nullptr); // no AI manager
    EXPECT_EQ(m_script.GetSubtypeCount(), 0);
    EXPECT_EQ(m_script.FindSubtype("Wait"), -1);
    m_script.GetSubtypeColor(color, 0);
    EXPECT_EQ(color, CColor(40, 40, 40, 255));
}

TEST_F(PolyTest, ScriptSwitchedToNoneFreesItsBlockAndDisplaysNull)
{
    Instance value(m_script);
    m_script.SetSubtype(value.Get(), 1);
    EXPECT_EQ(CPolyParamDef::GetIndex(value.Get()), 1);
    ASSERT_NE(CPolyParamDef::GetData(value.Get()), nullptr);
    EXPECT_EQ(value.Display(), "Wait");
    m_script.SetSubtype(value.Get(), -1);
    EXPECT_EQ(CPolyParamDef::GetIndex(value.Get()), -1);
    EXPECT_EQ(CPolyParamDef::GetData(value.Get()), nullptr);
    EXPECT_EQ(value.Display(), "NULL");

    // An index with no data is therefore a valid state, distinct from none, which has the index
    // -1.
    m_script.SetSubtype(value.Get(), 2); // a prototype without parameters
    EXPECT_EQ(CPolyParamDef::GetData(value.Get()), nullptr);
    EXPECT_EQ(value.Display(), "Stop");
    m_script.SetSubtype(value.Get(), 7); // out of range: stored as it is, with no data
    EXPECT_EQ(CPolyParamDef::GetIndex(value.Get()), 7);
    EXPECT_EQ(m_script.GetChildCount(value.Get()), 0);
}

TEST_F(PolyTest, APrototypeThatTakesTheOldValueOverOwnsItAndNothingIsFreedTwice)
{
    Instance value(m_script);
    m_script.SetSubtype(value.Get(), 1);
    StoreParamField(CPolyParamDef::GetData(value.Get()), 2.5f);
    // Remembered to show below that the same block moves into the sequence, rather than a copy of
    // it.
    void* waitBlock = CPolyParamDef::GetData(value.Get());

    m_script.SetSubtype(value.Get(), 0); // the sequence takes the wait into its Action
    void* sequence = CPolyParamDef::GetData(value.Get());
    ASSERT_NE(sequence, nullptr);
    void* action = m_sequence.GetChildData(sequence, 0);
    EXPECT_EQ(CPolyParamDef::GetIndex(action), 1);
    EXPECT_EQ(CPolyParamDef::GetData(action), waitBlock);
    EXPECT_EQ(WaitSeconds(action), 2.5f); // still alive

    m_script.SetSubtype(value.Get(), 0); // and again: the old sequence moves inside the new one
    // The chain is now value, outer sequence, inner sequence, wait, each held by the Action of the
    // one before. The inner pointer equals the first sequence, so nothing was rebuilt, and the 2.5
    // can still be read at the end of it.
    void* outer = CPolyParamDef::GetData(value.Get());
    void* inner = CPolyParamDef::GetData(m_sequence.GetChildData(outer, 0));
    EXPECT_EQ(inner, sequence);
    EXPECT_EQ(WaitSeconds(m_sequence.GetChildData(inner, 0)), 2.5f);
    // Leaving the instance frees the three blocks once each (the sanitizer checks).
}

TEST_F(PolyTest, APrototypeThatDoesNotTakeOverLetsTheOldBlockBeFreed)
{
    Instance value(m_script);
    m_script.SetSubtype(value.Get(), 0);
    m_script.SetSubtype(value.Get(), 1); // Wait takes nothing: the sequence block is freed now
    EXPECT_EQ(CPolyParamDef::GetIndex(value.Get()), 1);
    // The new Wait block starts from its defaults and takes nothing from the sequence that was
    // there before.
    EXPECT_EQ(WaitSeconds(value.Get()), 0.0f);

    // Read after the earlier switches, so the comparison shows that switching to none adds no call
    // to InitNewParams.
    const int offers = m_scripts.m_offers;
    m_script.SetSubtype(value.Get(), -1); // no prototype to offer to
    EXPECT_EQ(m_scripts.m_offers, offers);

    Instance predicate(m_predicate);
    m_predicate.SetSubtype(predicate.Get(), 1);
    m_predicate.SetSubtype(predicate.Get(), 0);
    EXPECT_EQ(CPolyParamDef::GetIndex(predicate.Get()), 0);
    EXPECT_EQ(CPolyParamDef::GetData(predicate.Get()), nullptr);
}

TEST_F(PolyTest, PredicateReadsNoneAsTheFirstPredicate)
{
    Instance value(m_predicate);
    // Makes the value none first, since a new predicate starts at 1. Predicates do not allow none,
    // so an empty text has to end at index 0.
    CPolyParamDef::SetValue(value.Get(), -1, nullptr);
    m_predicate.ReadText(value.Get(), "");
    EXPECT_EQ(CPolyParamDef::GetIndex(value.Get()), 0);
    EXPECT_EQ(CPolyParamDef::GetData(value.Get()), nullptr);
}

TEST_F(PolyTest, ValuesAreTransparentToGenericWalkers)
{
    Instance value(m_script);
    m_script.SetSubtype(value.Get(), 0);
    void* sequence = CPolyParamDef::GetData(value.Get());
    // The value passes on the children of its data block as its own, here the Action and Count of
    // the sequence, so a walker needs no special case for polymorphic values.
    EXPECT_EQ(m_script.GetChildCount(value.Get()), 2);
    EXPECT_EQ(m_script.GetChildDef(value.Get(), 1), &m_integer);
    EXPECT_EQ(m_script.GetChildData(value.Get(), 1), m_sequence.GetChildData(sequence, 1));
    EXPECT_STREQ(m_script.GetChildDescription(value.Get(), 1), "Times to run");
    EXPECT_FALSE(m_script.IsChildInternal(value.Get(), 1));
    std::string label;
    m_script.WriteChildLabel(value.Get(), 1, label);
    EXPECT_EQ(label, "Count: ");

    // The sequence's own action, switched to a wait, is found by a walk for Numbers.
    m_script.SetSubtype(m_sequence.GetChildData(sequence, 0), 1);
    std::vector<void*> numbers;
    m_script.CollectInstances(value.Get(), &m_number, numbers);
    ASSERT_EQ(numbers.size(), 1u);
    // The one Number is the Seconds of the wait inside Action; Count is an Integer and is not
    // collected. Seconds comes first in its record, so its address is that of the block.
    EXPECT_EQ(numbers[0], CPolyParamDef::GetData(m_sequence.GetChildData(sequence, 0)));
    std::vector<void*> scripts;
    m_script.CollectInstances(value.Get(), &m_script, scripts);
    // The outer value counts itself, and its Action is the second.
    EXPECT_EQ(scripts.size(), 2u);
}

TEST_F(PolyTest, ParticleModulesGroupByFlagsAndDisplayTheirLabel)
{
    FakeModules modules;
    // The flags decide the group, with 8 taking precedence over 4: 8 | 4 is a Generator, 4 alone a
    // Renderer, and 0 a Modifier.
    modules.m_modules = {
        {"StandardGenerator", &m_wait, 8 | 4},
        {"SpriteRenderer", &m_named, 4},
        {"AccelerationModifierWithAVeryLongName_A", &m_number, 0},
    };
    CParticleModParamDef::SetRegistry(&modules);

    const struct
    {
        int32_t index;
        const char* group;
        CColor color;
    } groups[] = {{0, "Generator", CColor(128, 0, 0)}, {1, "Renderer", CColor(0, 128, 0)}, {2, "Modifier", CColor(0, 0, 128)}};
    for (const auto& g : groups)
    {
        EXPECT_STREQ(m_module.GetSubtypeGroup(g.index), g.group);
        CColor color;
        m_module.GetSubtypeColor(color, g.index);
        EXPECT_EQ(color, g.color);
    }
    // Names match in their first 31 characters.
    EXPECT_EQ(m_module.FindSubtype("accelerationmodifierwithaverylo_anything"), 2);
    EXPECT_EQ(m_module.FindSubtype("SpriteRender"), -1);

    // Declared after the modules and so destroyed before them, while the registry still refers to
    // a live object.
    Instance value(m_module);
    m_module.SetSubtype(value.Get(), 0);
    EXPECT_EQ(value.Display(), "StandardGenerator"); // no label member
    m_module.SetSubtype(value.Get(), 1);
    // Name is the first member of the record, so the block can be read as a string directly. The
    // display adds that string to the subtype's name; the record of the first module has no
    // string, so its name stands alone.
    m_string.ReadText(CPolyParamDef::GetData(value.Get()), "spark");
    EXPECT_EQ(value.Display(), "SpriteRenderer, spark");
    m_module.SetSubtype(value.Get(), 2); // a non-record subtype is the single child
    EXPECT_EQ(m_module.GetChildCount(value.Get()), 1);
    EXPECT_EQ(m_module.GetChildDef(value.Get(), 0), &m_number);
    EXPECT_EQ(m_module.GetChildData(value.Get(), 0), CPolyParamDef::GetData(value.Get()));
}

TEST_F(PolyTest, FunctionNodeKindsAndTheirData)
{
    CFunctionNodeParamDef function;
    // The position in this list is the index stored in values and in byte streams, so the order
    // must not change.
    const char* names[] = {"ConstantFunction", "CurveFunction", "Add2Functions", "Subtract2Functions",
                           "Multiply2Functions", "Divide2Functions"};
    for (int32_t i = 0; i < 6; ++i)
    {
        EXPECT_STREQ(function.GetSubtypeName(i), names[i]);
        EXPECT_EQ(function.FindSubtype(names[i]), i);
    }
    EXPECT_EQ(function.FindSubtype("MULTIPLY2FUNCTIONS"), 4);
    EXPECT_STREQ(function.GetSubtypeName(-1), "NULL");
    EXPECT_FALSE(function.AllowsNull());
    EXPECT_FALSE(function.ShowsSubtypeGroup());
    CColor color;
    function.GetSubtypeColor(color, 0);
    EXPECT_EQ(color, CColor(40, 40, 40, 255));

    // Data definitions are looked up by name each time.
    EXPECT_EQ(function.GetSubtypeDef(0), nullptr);
    test::ScopedParamRegistry registry;
    CMultiParamDef* branch = registry.Add(std::make_unique<CMultiParamDef>("FunctionBranch"));
    // The arithmetic kinds share the "FunctionBranch" record. A curve needs another definition,
    // which is not registered here, so its lookup still gives null.
    EXPECT_EQ(function.GetSubtypeDef(5), branch);
    EXPECT_EQ(function.GetSubtypeDef(1), nullptr);
}

TEST_F(PolyTest, ValuesRoundTripThroughBytesUnderTheDefinitionCRC)
{
    m_script.SetCRC(0xC0DE1234u);
    Instance value(m_script);
    m_script.SetSubtype(value.Get(), 0);
    void* sequence = CPolyParamDef::GetData(value.Get());
    m_script.SetSubtype(m_sequence.GetChildData(sequence, 0), 1);
    StoreParamField(CPolyParamDef::GetData(m_sequence.GetChildData(sequence, 0)), 4.5f);
    StoreParamField<int32_t>(m_sequence.GetChildData(sequence, 1), 3);

    bool bWritten = false;
    const std::vector<uint8_t> bytes = test::WriteBytes(m_script, value.Get(), &bWritten);
    ASSERT_TRUE(bWritten);
    // Each polymorphic value writes its CRC, its index and then the data of its subtype, all
    // little-endian. The sequence's data starts with Action, so a second CRC and index follow at
    // once, then the wait's 4.5 as 0x40900000, and last the Count of 3.
    const std::vector<uint8_t> expected = {0x34, 0x12, 0xDE, 0xC0, 0, 0, 0, 0,    // outer: CRC, sequence
                                           0x34, 0x12, 0xDE, 0xC0, 1, 0, 0, 0,    // Action: CRC, wait
                                           0x00, 0x00, 0x90, 0x40, 3, 0, 0, 0};   // 4.5, Count
    EXPECT_EQ(bytes, expected);

    Instance copy = Instance::Zeroed(m_script);
    ASSERT_TRUE(test::ReadBytes(m_script, copy.Get(), bytes));
    // Compares the bytes written from the copy, because the instances themselves hold different
    // block addresses.
    EXPECT_EQ(test::WriteBytes(m_script, copy.Get()), bytes);

    // Cuts the 24 bytes at each length from 0 to 23, so the reading fails inside the CRC, the
    // index, the nested value and the Count in turn.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        Instance partial = Instance::Zeroed(m_script);
        EXPECT_FALSE(test::ReadBytes(m_script, partial.Get(), bytes, length)) << length;
        test::WriteBytes(m_script, partial.Get()); // a partly read value still writes
    }
}

TEST_F(PolyTest, ACRCMismatchIsRefused)
{
    m_script.SetCRC(1);
    Instance value(m_script);
    m_script.SetSubtype(value.Get(), 1);
    const std::vector<uint8_t> bytes = test::WriteBytes(m_script, value.Get());
    m_script.SetCRC(2); // a prototype was added since
    test::LogCapture log;
    Instance copy = Instance::Zeroed(m_script);
    EXPECT_FALSE(test::ReadBytes(m_script, copy.Get(), bytes));
    EXPECT_TRUE(log.Contains("Polymorphic Parameter Script has a CRC mismatch -- aborting load!\n"));
    // Cleared so that the next check cannot be met by the message from the first reading. An empty
    // stream is also reported as a CRC mismatch, as the CRC is the first thing read.
    log.Clear();
    EXPECT_FALSE(test::ReadBytes(m_script, copy.Get(), {}));
    EXPECT_TRUE(log.Contains("CRC mismatch"));
}

TEST_F(PolyTest, IndexesOutOfRangeReadAndWriteAsNone)
{
    // An index the registry does not have reads as none and succeeds.
    Instance value = Instance::Zeroed(m_script);
    // Four zero bytes match the CRC of a definition on which none was set, followed by index 9,
    // while the registry has three prototypes.
    EXPECT_TRUE(test::ReadBytes(m_script, value.Get(), {0, 0, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(CPolyParamDef::GetIndex(value.Get()), -1);
    EXPECT_EQ(CPolyParamDef::GetData(value.Get()), nullptr);

    // Written, such an index becomes -1, and so does the value itself.
    CPolyParamDef::SetValue(value.Get(), 9, nullptr);
    EXPECT_EQ(test::WriteBytes(m_script, value.Get()), (std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Writing is not free of side effects: the stored index is corrected along with the output.
    EXPECT_EQ(CPolyParamDef::GetIndex(value.Get()), -1);

    // A subtype without parameters transfers only its index.
    m_script.SetSubtype(value.Get(), 2);
    const std::vector<uint8_t> bytes = test::WriteBytes(m_script, value.Get());
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0}));
    Instance copy = Instance::Zeroed(m_script);
    EXPECT_TRUE(test::ReadBytes(m_script, copy.Get(), bytes));
    EXPECT_EQ(CPolyParamDef::GetIndex(copy.Get()), 2);
}

TEST_F(PolyTest, VectorOfPolymorphicValuesRoundTrips)
{
    CVectorParamDef scripts(&m_script);
    Instance vector(scripts);
    // One of each sort in a row: a block, none, an index without a block, and a sequence with a
    // nested value. If one element were read too short or too long, the next would start at the
    // wrong byte.
    for (int32_t subtype : {1, -1, 2, 0})
    {
        const int32_t index = int32_t(scripts.InsertElement(vector.Get(), -1)) - 1;
        m_script.SetSubtype(scripts.GetChildData(vector.Get(), index), subtype);
    }
    const std::vector<uint8_t> bytes = test::WriteBytes(scripts, vector.Get());
    Instance copy = Instance::Zeroed(scripts);
    ASSERT_TRUE(test::ReadBytes(scripts, copy.Get(), bytes));
    // Compares the subtypes and not the contents of the blocks, which the earlier round trip
    // covers.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(CPolyParamDef::GetIndex(scripts.GetChildData(copy.Get(), i)),
                  CPolyParamDef::GetIndex(scripts.GetChildData(vector.Get(), i)));
}
