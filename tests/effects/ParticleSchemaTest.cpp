// The particle system records: registration order, members and defaults, the default module list,
// the derived members (state size, reciprocals, the module sort), the manager's module lookup, the
// text round trip and the byte form, which must not trust stored derived members.
#include "ParticleFixture.h"

#include "core/IOStream.h"
#include "params/FunctionCurve.h"

#include <bit>
#include <cmath>

using test::ParticleFixture;

namespace
{

// Checks the parameter records of a particle system from outside: text is read into a raw block,
// members are picked out by byte offset, and the block is written as text or bytes and read back.
// The tests share the fixture's manager, the record definition m_def and the list m_blocks, which
// takes the instances they create. Module numbers such as 0, 4 or 15 are prototype indexes, and
// the state sizes expected elsewhere follow from the size table in the FindModule test. The
// derived members are computed on reading or writing and not when a block is created, which is why
// several tests write stale values first.
struct MemberRow
{
    uint32_t recordOffset; // of the sub-record in "ParticleSystem"
    const char* name;
    const char* type;
    uint32_t bits; // default
    int32_t flags;
    const char* description;
};

// Turns a float into its bits so that one column can hold defaults of every type. 0.25f becomes
// 0x3E800000.
constexpr uint32_t F(float value)
{
    return std::bit_cast<uint32_t>(value);
}

// A selection of members, found by sub-record offset and name. Help texts are compared character
// by character, down to the space at the end of "range. ", so they have to match the registered
// text exactly.
const MemberRow MEMBERS[] = {
    {particle_system::MATERIAL, "TextureBlendMode", "TextureBlendMode", 0, 0,
     "Texture Blend Mode. Use additive for light producing effects."},
    {particle_system::MATERIAL, "ColorRange2", "Color", 0xFFFFFFFFu, 0,
     "The initial color is a random color between color1 and color2"},
    {particle_system::MATERIAL, "NumTextureAnimationLoops", "Integer", 1, 0,
     "Repeat the animation loop x times over the life of the particle."},
    {particle_system::MATERIAL, "SortAsCluster", "Boolean", 1, 0,
     "Sort into clusters (nothing sorts in between particles)"},
    {particle_system::SPAWN, "ParticleSize", "Number", F(0.25f), 0, "Size, in meters of the particle sprites"},
    {particle_system::SPAWN, "LifeVariance", "Number", F(0.0f), 0,
     "Variance, in percent, of the size (1.0 == up to double, -0.5 == up to a half)"},
    {particle_system::SPAWN, "MaxParticlesLowDetail", "Integer", 100, 0,
     "Max particles low detail. Medium detail is halfway in between low and high."},
    {particle_system::SPAWN, "FullGenerateRatePixelSize", "Number", F(4.0f), 0,
     "Distance LOD: If a particle at the initial size is this size or larger onscreen, then the generation rate "
     "is at full."},
    {particle_system::SPAWN, "OneOverDeltaPixels", "Number", F(1.0f / 3.0f), PARAM_MEMBER_INTERNAL, ""},
    {particle_system::SPAWN, "MaxScreenPercent", "Number", F(0.1f), 0,
     "If a particle is to be rendered onscreen larger than this percentage, then it is clipped to this size."},
    {particle_system::RANGE, "Range", "Number", F(25.0f), 0,
     "Maximum Range (in a box) from the emitter before a particle is either clipped or wrapped."},
    {particle_system::RANGE, "ClipParticlesWithinRange", "Boolean", 0, 0,
     "Kill the particle if it goes beyond the range. "},
    {particle_system::RANGE, "VisCheckExtraRange", "Number", F(5.0f), 0,
     "Extra range added to the vis check so that particles close to being visible will begin to be generated."},
    {particle_system::EMITTER, "IsGlobal", "Boolean", 0, PARAM_MEMBER_INTERNAL, ""},
    {particle_system::EMITTER, "EmitScalarReference", "Number", F(1.0f), 0,
     "A reference to a programatically set value (i.e. collision speed). Several settings (initial velocity and "
     "scale) will go up or down based on the ratio of the actual programmitic value and this reference value."},
    {particle_system::EMITTER, "OneOverEmitScalarReference", "Number", F(1.0f), PARAM_MEMBER_INTERNAL, ""},
    {particle_system::EMITTER, "MaxEmitScalar", "Number", F(1.0f), 0,
     "Maxumim value to clamp the programatic reference to."},
};

} // namespace

// Two halves: the order of registration in the fixture's own manager, then a second manager that
// already knows the curve types.
TEST_F(ParticleFixture, SchemasRegisterInOrderAndTheCurveTypesAreNotRegisteredTwice)
{
    // The fixture's manager had no curve types: registration added them after the particle records.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < m_params.GetDefinitionCount(); ++i)
        names.push_back(m_params.GetDefinition(i)->GetTypeName());
    // Gives the place in registration order, or names.size() for a missing name. The left side of
    // each comparison below is therefore also proved to be registered.
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("Boundary"), at("Material"));
    EXPECT_LT(at("Material"), at("ParticleSystem"));
    EXPECT_LT(at("ParticleSystem"), at("VolumeGenerator"));
    EXPECT_LT(at("VolumeGenerator"), at("PreDefinedCurveTypes"));
    EXPECT_LT(size_t(at("FunctionBranch")), names.size());
    // Sub-records are reached only through the record.
    EXPECT_EQ(m_params.FindParamDef("SpawnConstants"), nullptr);

    // A manager that has the curve types already (as the world's does) gets no second set and no refusal.
    DestroyParticleManager();
    CParamManager second;
    second.RegisterBasicTypes();
    RegisterFunctionCurveDefs(second);
    // Counted after the curve types went in, so the later difference is made up of particle
    // records alone: 4 + 9 + 2 + 3 = 18.
    const uint32_t before = second.GetDefinitionCount();
    // Has to exist before the registration call, so that a complaint about a type registered twice
    // would be caught.
    test::LogCapture log;
    RegisterParticleSchemas();
    // "Boundary", "Material", "ParticleSystem", "VolumeGenerator", the nine motion and appearance
    // records, the collision and spawner records and the three renderer records.
    EXPECT_EQ(second.GetDefinitionCount(), before + 18);
    EXPECT_EQ(log.Text(), "");
    // dynamic_cast passes a null pointer through, so the one ASSERT below covers both a missing
    // definition and one of another kind.
    auto* boundary = dynamic_cast<CEnumParamDef*>(second.FindParamDef("Boundary"));
    ASSERT_NE(boundary, nullptr);
    EXPECT_EQ(boundary->GetValueCount(), 9);
    EXPECT_STREQ(boundary->GetValueName(8), "SPHERE_CW");
    auto* material = dynamic_cast<CEnumParamDef*>(second.FindParamDef("Material"));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetValueCount(), 23);
    DestroyParticleManager();
    // The fixture's particle manager was destroyed above and the second manager ends with this
    // test, so no definition or block may stay behind for the fixture to use.
    m_def = nullptr;
    m_blocks.clear();
}

// Checks the seven top members by position, then the sampled sub-record members against a fresh
// instance, then the clamping on reading.
TEST_F(ParticleFixture, RecordMembersHaveTheirTypesDefaultsAndHelpTexts)
{
    ASSERT_EQ(m_def->GetMemberCount(), 7);
    const char* top[] = {"Name", "MaterialSettings", "SpawnSettings", "RangeSettings", "EmitterReference",
                         "ParticleStateSize", "Modules"};
    const uint32_t offsets[] = {particle_system::NAME,  particle_system::MATERIAL,   particle_system::SPAWN,
                                particle_system::RANGE, particle_system::EMITTER,    particle_system::STATE_SIZE,
                                particle_system::MODULES};
    for (int32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(m_def->GetMember(i)->m_name, top[i]);
        EXPECT_EQ(m_def->GetMember(i)->m_offset, offsets[i]);
    }
    EXPECT_EQ(m_def->GetMember(4)->m_description, "Reference to programatically set inputs to the emitter.");
    EXPECT_EQ(m_def->GetMember(5)->m_flags, PARAM_MEMBER_INTERNAL);
    EXPECT_STREQ(m_def->GetMember(6)->m_definition->GetTypeName(), "ParticleModVector");
    EXPECT_STREQ(m_def->GetMaterialDef()->GetClassNameText(), "class CParticleMaterialParamsDef");
    EXPECT_STREQ(m_def->GetEmitterDef()->GetClassNameText(), "class CEmitReferenceParamsDef");

    void* block = m_def->NewInstance();
    m_blocks.push_back(block);
    for (const MemberRow& row : MEMBERS)
    {
        SCOPED_TRACE(row.name);
        // The sub-record is found by its offset in the top record. A member that is not a record
        // casts to null and stops at the ASSERT.
        const CMultiParamDef* record = nullptr;
        for (int32_t i = 0; i < m_def->GetMemberCount(); ++i)
            if (m_def->GetMember(i)->m_offset == row.recordOffset)
                record = dynamic_cast<const CMultiParamDef*>(m_def->GetMember(i)->m_definition);
        ASSERT_NE(record, nullptr);
        const ParamMember* member = record->GetMember(record->FindMember(row.name));
        ASSERT_NE(member, nullptr);
        EXPECT_STREQ(member->m_definition->GetTypeName(), row.type);
        EXPECT_EQ(member->m_flags, row.flags);
        EXPECT_EQ(member->m_description, row.description);
        // The sub-record's offset and the member's offset add up to the place in the block.
        // Reading 32 raw bits serves numbers, integers, colours and booleans alike.
        EXPECT_EQ(LoadParamField<uint32_t>(block, row.recordOffset + member->m_offset), row.bits);
    }
    // Limited members clamp to their minimum.
    void* limited = Read("SpawnSettings = {\r\nParticleSize = -3\r\nSizeVariance = -7\r\n}\r\n");
    // -3 is raised to this member's minimum of 0, while the variance below stops at its own
    // minimum of -1.
    EXPECT_EQ(Spawn(limited, particle_spawn::PARTICLE_SIZE), 0.0f);
    EXPECT_EQ(Spawn(limited, particle_spawn::SIZE_VARIANCE), -1.0f);
}

// The default list is not in sorted order, renderer 15 standing before generator 0, and the state
// size is still 0 because nothing has been read yet.
TEST_F(ParticleFixture, ANewRecordHoldsARendererThenAGeneratorAndNoStateSize)
{
    void* block = m_def->NewInstance();
    m_blocks.push_back(block);
    EXPECT_EQ(ModuleIndexes(block), (std::vector<int32_t>{15, 0}));
    EXPECT_EQ(StateSize(block), 0);
    // The vector member holds a pointer to its elements, which lie one after another
    // POLY_INSTANCE_SIZE bytes apart.
    const uint8_t* elements =
        LoadParamField<const uint8_t*>(static_cast<uint8_t*>(block) + particle_system::MODULES, VECTOR_ELEMENTS_OFFSET);
    // The renderer element has a type but no record of its own, so code walking the list must
    // expect null data.
    EXPECT_EQ(CPolyParamDef::GetData(elements), nullptr);
    const void* generator = CPolyParamDef::GetData(elements + POLY_INSTANCE_SIZE);
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(LoadParamField<int32_t>(generator, volume_generator::EMIT_COUNT), 1);
    EXPECT_EQ(LoadParamField<float>(generator, volume_generator::EMIT_BOX), -0.5f);
    EXPECT_EQ(LoadParamField<float>(generator, volume_generator::VELOCITY_ENVELOPE + 8), 0.5f); // min z
    EXPECT_EQ(LoadParamField<int32_t>(generator, volume_generator::GEOMETRY_TYPE), BOUNDARY_BOX);

    // Bound to a system it neither updates nor draws.
    CParticleSystemInstance system;
    system.Init(block, nullptr, CXForm(), 1.0f, false);
    system.Update(1.0f);
    // With a state size of 0 the update does nothing: even the age stays at 0 after a full second.
    EXPECT_EQ(system.GetActiveCount(), 0);
    EXPECT_EQ(system.GetAge(), 0.0f);
}

// The state size is the maximum over the modules and not their sum: sizes 32 and 108 give 108. An
// empty list gives 0.
TEST_F(ParticleFixture, ReadingSortsModulesIntoPrototypeOrderAndTakesTheLargestStateSize)
{
    struct Case
    {
        std::vector<std::string> modules;
        std::vector<int32_t> order;
        int32_t stateSize;
    };
    // The fourth row gives 18, 15, 4, 0 and must come back as 0, 4, 15, 18. In the last row the
    // unknown name is kept as -1, sorts behind the known modules and adds nothing to the size.
    const Case cases[] = {
        {{"StandardRenderer"}, {15}, 32},
        {{"StandardRenderer", "3DRotation"}, {6, 15}, 108},
        {{}, {}, 0},
        {{"MotionBlurRenderer", "StandardRenderer", "GrowthRate", "VolumeGenerator"}, {0, 4, 15, 18}, 44},
        {{"NoSuchModule", "InitialMass"}, {1, -1}, 48},
    };
    for (const Case& c : cases)
    {
        void* block = Read(Modules(c.modules));
        EXPECT_EQ(ModuleIndexes(block), c.order);
        EXPECT_EQ(StateSize(block), c.stateSize);
    }
}

// Keys 4, 4, 1: the first place is exchanged with the third, which carries the first 4 behind the
// second. A stable sort would keep the two in order, so replacing the pass with one changes the
// order of equal modules.
TEST_F(ParticleFixture, TheSortIsTheExchangePassNotAStableSort)
{
    // B, B', A gives A, B', B: records identify the two B elements.
    void* block = Read(Modules({"GrowthRate", "GrowthRate", "InitialMass"}));
    uint8_t* vector = static_cast<uint8_t*>(block) + particle_system::MODULES;
    auto* elements = LoadParamField<uint8_t*>(vector, VECTOR_ELEMENTS_OFFSET);
    // Tag the elements through their data pointers to follow them (their records go first).
    const auto* list = dynamic_cast<const CVectorParamDef*>(m_def->GetMember(6)->m_definition);
    ASSERT_NE(list, nullptr);
    // SetValue is about to overwrite the data pointers, so the records they own are destroyed
    // while they can still be reached.
    for (int i = 0; i < 3; ++i)
        list->GetElementDef()->DestroyInstance(elements + i * POLY_INSTANCE_SIZE);
    int tags[3];
    const int32_t order[3] = {4, 4, 1};
    // The data pointers now point at local ints. They serve only as labels and must never be freed
    // as records.
    for (int i = 0; i < 3; ++i)
        CPolyParamDef::SetValue(elements + i * POLY_INSTANCE_SIZE, order[i], &tags[i]);
    CParticleSystemParamDef::SortModules(block);
    // The tags come back as 2, 1, 0. A stable sort would give 2, 0, 1.
    EXPECT_EQ(CPolyParamDef::GetData(elements), &tags[2]);
    EXPECT_EQ(CPolyParamDef::GetData(elements + POLY_INSTANCE_SIZE), &tags[1]);
    EXPECT_EQ(CPolyParamDef::GetData(elements + 2 * POLY_INSTANCE_SIZE), &tags[0]);
    // Clears the elements before the block is destroyed, which would otherwise treat the addresses
    // of local ints as records.
    for (int i = 0; i < 3; ++i)
        CPolyParamDef::SetValue(elements + i * POLY_INSTANCE_SIZE, -1, nullptr);
}

// The inputs are written straight into the block, past the reader, so the reciprocals are stale
// until the record is next written out.
TEST_F(ParticleFixture, ReciprocalsAreWrittenWithTheirGuards)
{
    struct Case
    {
        float zero, full, reference;
        float oneOverDelta, oneOverReference;
    };
    // The columns are zero-rate size, full-rate size and reference, then the two results. 1 / (4 -
    // 1) is a third and 1 / (10 - 0) is 0.1. Equal sizes give 1000000 instead of a division by
    // zero, and a reference of 0 gives 0.
    const Case cases[] = {{1, 4, 1, 1.0f / 3.0f, 1}, {2, 2, 0, 1000000.0f, 0}, {0, 10, 4, 0.1f, 0.25f}};
    for (const Case& c : cases)
    {
        void* block = Read("");
        StoreParamField<float>(block, c.zero, particle_system::SPAWN + particle_spawn::ZERO_RATE_PIXEL_SIZE);
        StoreParamField<float>(block, c.full, particle_system::SPAWN + particle_spawn::FULL_RATE_PIXEL_SIZE);
        StoreParamField<float>(block, c.reference, particle_system::EMITTER + particle_emitter::EMIT_SCALAR_REFERENCE);
        std::string text;
        // Called for its side effect, which is to recompute the derived members. The text itself
        // is not looked at.
        m_def->WriteText(block, text, 0);
        EXPECT_FLOAT_EQ(Spawn(block, particle_spawn::ONE_OVER_DELTA_PIXELS), c.oneOverDelta);
        EXPECT_FLOAT_EQ(LoadParamField<float>(block, particle_system::EMITTER +
                                                         particle_emitter::ONE_OVER_EMIT_SCALAR_REFERENCE),
                        c.oneOverReference);
    }
}

// Also pins the prototype table. The indexes are used as sort keys and as subtype numbers, so
// moving a module changes more than the lookup.
TEST_F(ParticleFixture, FindModuleIgnoresCaseAndComparesThirtyOneCharacters)
{
    CParticleManager* manager = GetParticleManager();
    EXPECT_EQ(manager->GetModuleCount(), 19);
    EXPECT_EQ(manager->FindModule("volumegenerator"), 0);
    EXPECT_EQ(manager->FindModule("MOTIONBLURRENDERER"), 18);
    EXPECT_EQ(manager->FindModule("3DRotation"), 6);
    // The start of a name is not a match, and a null name is answered with -1 instead of being
    // read.
    EXPECT_EQ(manager->FindModule("Volume"), -1);
    EXPECT_EQ(manager->FindModule(nullptr), -1);
    // Valid indexes run from 0 to 18. The first one past the end and -1 both give null.
    EXPECT_EQ(manager->GetModulePrototype(19), nullptr);
    EXPECT_EQ(manager->GetModulePrototype(-1), nullptr);
    // Only the first 31 characters count.
    EXPECT_EQ(manager->FindModule("FixedDirectionRendererAndMoreText"), -1);
    // The full name has 22 characters and matches. The longer one above still differs within its
    // first 31 characters, so the limit does not turn the comparison into a prefix match.
    EXPECT_EQ(manager->FindModule("FixedDirectionRenderer"), 16);

    // The class table: flags, state sizes, extra flags and groups.
    const int32_t sizes[19] = {44, 48, 32, 32, 32, 60, 108, 52, 44, 44, 44, 48, 48, 44, 32, 32, 32, 44, 32};
    const uint32_t flags[19] = {0x19, 1, 0x13, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 0x16, 0x17, 4, 4, 4, 0x17};
    for (int32_t i = 0; i < 19; ++i)
    {
        EXPECT_EQ(manager->GetModulePrototype(i)->GetStateSize(), sizes[i]) << i;
        EXPECT_EQ(manager->GetModulePrototype(i)->GetFlags(), flags[i]) << i;
    }
    EXPECT_TRUE(manager->GetModulePrototype(17)->GetExtraFlag());
    EXPECT_FALSE(manager->GetModulePrototype(0)->GetExtraFlag());
    CParamDef* mod = m_params.FindParamDef("ParticleMod");
    auto* poly = dynamic_cast<CPolyParamDef*>(mod);
    ASSERT_NE(poly, nullptr);
    EXPECT_STREQ(poly->GetSubtypeGroup(0), "Generator");
    EXPECT_STREQ(poly->GetSubtypeGroup(18), "Renderer");
    EXPECT_STREQ(poly->GetSubtypeGroup(12), "Modifier");
    // Subtype numbers and prototype numbers agree, and the subtype is the very definition
    // registered under that name, not a copy.
    EXPECT_EQ(poly->GetSubtypeDef(0), m_params.FindParamDef("VolumeGenerator"));
}

// Writes a block, reads the text into a fresh instance and writes that again. The texts are
// compared because the blocks hold pointers, which differ between instances.
TEST_F(ParticleFixture, TextRoundTripKeepsEveryValue)
{
    void* block = Read("Name = \"puff\"\r\nMaterialSettings = {\r\nSourceBitmap = \"smoke*.tga\"\r\nTextureBlendMode = "
                       "Additive\r\n}\r\nSpawnSettings = {\r\nLifeSpan = 2.5\r\nMaxParticlesHighDetail = 40\r\n}\r\n" +
                       Modules({"StandardRenderer", "VolumeGenerator"}, "EmitCount = 3\r\nGeometryType = CONE\r\n"));
    std::string first;
    WriteParamText(*m_def, block, first);
    void* again = m_def->NewInstance();
    m_blocks.push_back(again);
    // ReadText is given the body without its outer braces. Taking the first opening and the last
    // closing brace keeps the nested records whole.
    const std::string body = first.substr(first.find('{') + 1, first.rfind('}') - first.find('{') - 1);
    m_def->ReadText(again, body.c_str());
    std::string second;
    WriteParamText(*m_def, again, second);
    EXPECT_EQ(first, second);
    // The text named the renderer first, and reading sorted it behind the generator. The state
    // size is the larger of 32 and 44.
    EXPECT_EQ(ModuleIndexes(again), (std::vector<int32_t>{0, 15}));
    EXPECT_EQ(StateSize(again), 44);
    // Equal texts alone would also pass if both writes had lost the setting, so the value is
    // looked for by name.
    EXPECT_NE(first.find("TextureBlendMode = Additive"), std::string::npos);
}

// Puts wrong derived members into the bytes on purpose and expects the reader to replace all
// three: the size, the order and the reciprocal.
TEST_F(ParticleFixture, TheByteFormRecomputesTheStoredStateSizeOrderAndReciprocals)
{
    void* block = Read(Modules({"StandardRenderer", "3DRotation"}));
    ASSERT_EQ(StateSize(block), 108);
    // A stale or hostile file: a small stride, an unsorted list and wrong reciprocals.
    StoreParamField<int32_t>(block, 4, particle_system::STATE_SIZE);
    // The list was sorted on reading already. The three copies below then exchange the two
    // elements, so the bytes are sure to hold the order 15, 6.
    CParticleSystemParamDef::SortModules(block);
    uint8_t* vector = static_cast<uint8_t*>(block) + particle_system::MODULES;
    auto* elements = LoadParamField<uint8_t*>(vector, VECTOR_ELEMENTS_OFFSET);
    uint8_t swap[POLY_INSTANCE_SIZE];
    // Whole elements are exchanged with their data pointers, so each record still has exactly one
    // owner.
    std::memcpy(swap, elements, POLY_INSTANCE_SIZE);
    std::memcpy(elements, elements + POLY_INSTANCE_SIZE, POLY_INSTANCE_SIZE);
    std::memcpy(elements + POLY_INSTANCE_SIZE, swap, POLY_INSTANCE_SIZE);
    StoreParamField<float>(block, 9.0f, particle_system::SPAWN + particle_spawn::ONE_OVER_DELTA_PIXELS);

    m_params.UpdateDefinitionCRCs();
    CMemoryIOStream writer;
    // Written through the plain record form so the stale members reach the bytes unchanged.
    ASSERT_TRUE(static_cast<CMultiParamDef*>(m_def)->CMultiParamDef::Serialize(block, writer, true));
    const std::vector<uint8_t> bytes(writer.GetBuffer(), writer.GetBuffer() + writer.GetSize());
    CMemoryIOStream stream;
    stream.SetBuffer(bytes.data(), int32_t(bytes.size()), true);
    void* read = m_def->NewInstance();
    m_blocks.push_back(read);
    // This call goes through the particle system's own Serialize, which recomputes the derived
    // members after loading.
    ASSERT_TRUE(m_def->Serialize(read, stream, false));
    // Were the stored 4 kept, particle records would lie 4 bytes apart although the rotation
    // module needs 108.
    EXPECT_EQ(StateSize(read), 108);
    EXPECT_EQ(ModuleIndexes(read), (std::vector<int32_t>{6, 15}));
    EXPECT_FLOAT_EQ(Spawn(read, particle_spawn::ONE_OVER_DELTA_PIXELS), 1.0f / 3.0f);
}

// Cuts the byte form at many lengths. Each cut must be reported as a failure and still leave a
// block whose state size fits the modules that arrived.
TEST_F(ParticleFixture, TruncatedBytesLeaveASafeRecord)
{
    void* block = Read(Modules({"StandardRenderer", "VolumeGenerator", "3DRotation"}));
    m_params.UpdateDefinitionCRCs();
    CMemoryIOStream writer;
    ASSERT_TRUE(m_def->Serialize(block, writer, true));
    const std::vector<uint8_t> bytes(writer.GetBuffer(), writer.GetBuffer() + writer.GetSize());
    // Starts with no bytes at all and goes up in sevens, always stopping short of the full size,
    // so no pass may succeed.
    for (size_t length = 0; length < bytes.size(); length += 7)
    {
        CMemoryIOStream stream;
        stream.SetBuffer(bytes.data(), int32_t(length), true);
        void* read = m_def->NewInstance();
        m_blocks.push_back(read);
        EXPECT_FALSE(m_def->Serialize(read, stream, false)) << length;
        // Whatever arrived, the derived members describe it.
        EXPECT_EQ(StateSize(read), CParticleSystemParamDef::ComputeStateSize(read));
        // Lives for one pass of the loop, so it is gone before the block it was bound to, which
        // stays on m_blocks. Nothing is expected of the five updates except that they finish.
        CParticleSystemInstance system;
        system.Init(read, nullptr, CXForm(), 1.0f, false);
        for (int i = 0; i < 5; ++i)
            system.Update(0.1f);
    }
}
