/*
 * Builds the definitions that describe a particle system's data block and keeps the computed words
 * inside that block in step with the edited ones. Four table-driven builders make the sub-records,
 * whose row order fixes their byte layout, and the system definition strings them together with a
 * state size and a module list. A new block gets its defaults and two starter modules. Reading
 * text or bytes then ends by recomputing reciprocals, sorting the modules and taking the largest
 * particle state, while writing refreshes the reciprocals beforehand. The basic types must be
 * registered before a builder runs, and the module prototypes must be reachable through the
 * particle manager for starter records and state sizes to be filled in.
 */
#include "effects/ParticleSchemas.h"

#include "core/IOStream.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleModule.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "physics/PhysicsMaterial.h"

#include <bit>
#include <cstring>

namespace
{

// Used both to name the definition when it is constructed and to look it up in
// GetParticleSystemDef, so the two cannot drift apart.
constexpr const char* PARTICLE_SYSTEM = "ParticleSystem";

using particle_records::Bits;
using particle_records::Basic;
// Overload for integer members, next to the float one brought in above. Without it Bits(100) would
// convert to float and store the pattern of 100.0f, 0x42C80000, where an integer reader expects
// 100.
constexpr uint32_t Bits(int32_t value)
{
    return uint32_t(value);
}

constexpr const char* BOUNDARY_NAMES[] = {"POINT",    "BOX",            "SPHERE",          "PYRAMID",  "CONE",
                                          "CYLINDER", "CYLINDER_SHELL", "SPHERICAL_SHELL", "SPHERE_CW"};

// The rows must stay in the order of the particle_material offsets, because a member's place
// follows from the sizes of those before it: SourceBitmap takes bytes 0 to 7, so TextureBlendMode
// lands at 8 and LightOnCreation at 12. Inserting a row in the middle moves every later offset.
std::unique_ptr<CParticleRecordDef> MakeMaterialRecord()
{
    auto record = std::make_unique<CParticleRecordDef>("MaterialConstants", "class CParticleMaterialParamsDef");
    auto* blend = new CEnumParamDef("TextureBlendMode");
    for (const char* name : {"Normal", "Additive", "Darken", "Lighten"})
        blend->AddValue(name);
    // The blend enumeration is private to this record and not registered, so the record has to
    // keep it alive for as long as its rows point at it.
    record->Own(blend);
    CParamDef* boolean = Basic("Boolean");
    CParamDef* color = Basic("Color");
    constexpr const char* COLOR_HELP = "The initial color is a random color between color1 and color2";
    // SourceBitmap has no table default: it is eight bytes wide, while a table default writes one
    // 32-bit word. Its initial value is left to the base InitInstance.
    const ParticleRecordRow rows[] = {
        {Basic("String"), "SourceBitmap",
         "Path of Source TGA file. Specify relative to the PSYS file. For animating textures, use a '*.tga' where "
         "'*' replaces a number.",
         0, false, 0},
        {blend, "TextureBlendMode", "Texture Blend Mode. Use additive for light producing effects.", 0, true, 0},
        {boolean, "LightOnCreation",
         "Initially light the particle on creation. The light value is an approximation of lightness, so emitters "
         "in shadow will be darker, but do not take the direction of the light into account.",
         0, true, 0},
        {color, "ColorRange1", COLOR_HELP, 0, true, 0xFFFFFFFFu},
        {color, "ColorRange2", COLOR_HELP, 0, true, 0xFFFFFFFFu},
        {boolean, "AnimateTextures",
         "If source is a list of files (image1.tga, image2.tga, specified as 'image*.tga'), then the particle "
         "animates over its lifespan.",
         0, true, 0},
        {boolean, "AnimateTexturesPingPong",
         "Loop the animation by reversing the direction at the end to go back to the start", 0, true, 0},
        {Basic("Integer"), "NumTextureAnimationLoops", "Repeat the animation loop x times over the life of the particle.",
         0, true, 1},
        {boolean, "SortAsCluster", "Sort into clusters (nothing sorts in between particles)", 0, true, 1},
        {boolean, "DisableSortWithinCluster", "Do not sort particles if using clusters (decal).", 0, true, 0},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    return record;
}

std::unique_ptr<CParticleRecordDef> MakeSpawnRecord()
{
    auto record = std::make_unique<CParticleRecordDef>("SpawnConstants", "class CParticleSpawnParamsDef");
    // Each call makes a new definition and hands it to the record at once, so the raw pointers
    // used in the rows stay valid while the record lives.
    auto limited = [&](float minimum)
    { return record->Own(new CLimitNumberParamDef(minimum, CLimitNumberParamDef::LARGEST_FLOAT)); };
    CParamDef* positive = limited(0.0f);
    // A variance is a fraction added to the base value, so -1.0 is the lowest that makes sense: it
    // reaches down to zero size or life, and anything lower would go negative.
    CParamDef* variance = limited(-1.0f);
    // Each limited member has a definition of its own, as every record does.
    CParamDef* lifeSpan = limited(0.0f);
    CParamDef* lifeVariance = limited(-1.0f);
    CParamDef* zeroRate = limited(0.0f);
    CParamDef* fullRate = limited(0.0f);
    CParamDef* screen = limited(0.0f);
    constexpr const char* VARIANCE_HELP =
        "Variance, in percent, of the size (1.0 == up to double, -0.5 == up to a half)";
    // Row order must match the particle_spawn offsets. The default of OneOverDeltaPixels has to
    // agree with its neighbours: full rate 4 minus zero rate 1 gives 3, hence 1/3. Changing either
    // pixel size default means changing this one too, since InitInstance does not recompute it.
    const ParticleRecordRow rows[] = {
        {positive, "ParticleSize", "Size, in meters of the particle sprites", 0, true, Bits(0.25f)},
        {variance, "SizeVariance", VARIANCE_HELP, 0, true, Bits(0.0f)},
        {lifeSpan, "LifeSpan", "Lifespan, in seconds, of the particle", 0, true, Bits(1.0f)},
        {lifeVariance, "LifeVariance", VARIANCE_HELP, 0, true, Bits(0.0f)},
        {Basic("Integer"), "MaxParticlesHighDetail",
         "Max particles alive at once (high detail). The emit rate is automatically adjusted to match this output.",
         0, true, Bits(100)},
        {Basic("Integer"), "MaxParticlesLowDetail",
         "Max particles low detail. Medium detail is halfway in between low and high.", 0, true, Bits(100)},
        {zeroRate, "ZeroGenerateRatePixelSize",
         "Distance LOD: If a particle at the initial size is less than this size onscreen, then no particles are "
         "generated.",
         0, true, Bits(1.0f)},
        {fullRate, "FullGenerateRatePixelSize",
         "Distance LOD: If a particle at the initial size is this size or larger onscreen, then the generation rate "
         "is at full.",
         0, true, Bits(4.0f)},
        {Basic("Number"), "OneOverDeltaPixels", "", PARAM_MEMBER_INTERNAL, true, Bits(1.0f / 3.0f)},
        {screen, "MaxScreenPercent",
         "If a particle is to be rendered onscreen larger than this percentage, then it is clipped to this size.", 0,
         true, Bits(0.1f)},
        {Basic("Boolean"), "KeepEmitterPrimed", "Prime the generator to keep the maximum number of particles active.",
         0, true, 0},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    return record;
}

std::unique_ptr<CParticleRecordDef> MakeRangeRecord()
{
    auto record = std::make_unique<CParticleRecordDef>("RangeConstants", "class CParticleRangeParamsDef");
    CParamDef* boolean = Basic("Boolean");
    CParamDef* number = Basic("Number");
    // Five four-byte members, in the order of the particle_range offsets: 0, 4, 8, 12 and 16, for
    // a block of 20 bytes.
    const ParticleRecordRow rows[] = {
        {number, "Range", "Maximum Range (in a box) from the emitter before a particle is either clipped or wrapped.",
         0, true, Bits(25.0f)},
        {boolean, "ClipParticlesWithinRange", "Kill the particle if it goes beyond the range. ", 0, true, 0},
        {boolean, "WrapParticlesWithinRange",
         "Wrap the particle around to the other side of the box if it goes beyond the range. This is useful for "
         "precip effects when the emitter is centered on the camera.",
         0, true, 0},
        {boolean, "VisCheckOnCreation", "If the emitter is not visible, then do not generate the particle.", 0, true, 0},
        {number, "VisCheckExtraRange",
         "Extra range added to the vis check so that particles close to being visible will begin to be generated.", 0,
         true, Bits(5.0f)},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    return record;
}

std::unique_ptr<CParticleRecordDef> MakeEmitterRecord()
{
    auto record = std::make_unique<CParticleRecordDef>("EmitterConstants", "class CEmitReferenceParamsDef");
    CParamDef* boolean = Basic("Boolean");
    CParamDef* number = Basic("Number");
    // Row order must match the particle_emitter offsets. OneOverEmitScalarReference starts at 1.0
    // because the reference before it starts at 1.0; UpdateReciprocals keeps the pair matched
    // after a read or before a write.
    const ParticleRecordRow rows[] = {
        {boolean, "IsGlobal", "", PARAM_MEMBER_INTERNAL, true, 0},
        {boolean, "TagRender",
         "For global systems where the emitter is attached to many different physics objects, only render the "
         "particles when their attached objects are rendered.",
         0, true, 0},
        {boolean, "TickGeneratorsSeparate",
         "For global systems, the generators are ticked separately for each object that they reference, and the "
         "other modules are processed independently.",
         0, true, 0},
        {boolean, "ShadeWithEmitterColor", "Scale the particle color by the emitter color.", 0, true, 0},
        {boolean, "ScaleInitialSizeByEmitter", "Scale the particle size by the emit reference value.", 0, true, 0},
        {boolean, "AddEmitterVelocity", "Add emitter velocity to the initial velocity of the particles.", 0, true, 0},
        {number, "EmitScalarReference",
         "A reference to a programatically set value (i.e. collision speed). Several settings (initial velocity and "
         "scale) will go up or down based on the ratio of the actual programmitic value and this reference value.",
         0, true, Bits(1.0f)},
        {number, "OneOverEmitScalarReference", "", PARAM_MEMBER_INTERNAL, true, Bits(1.0f)},
        {number, "MinEmitScalar", "Minimum value to clamp the programatic reference to.", 0, true, Bits(0.0f)},
        {number, "MaxEmitScalar", "Maxumim value to clamp the programatic reference to.", 0, true, Bits(1.0f)},
    };
    for (const ParticleRecordRow& row : rows)
        record->AddRow(row);
    return record;
}

// Finds the module list inside a system block and returns its element storage, with the element
// count in count. Elements are POLY_INSTANCE_SIZE bytes apart and begin with the subtype index.
uint8_t* ModuleElements(void* data, uint32_t& count)
{
    uint8_t* vector = static_cast<uint8_t*>(data) + particle_system::MODULES;
    count = LoadParamField<uint32_t>(vector, VECTOR_COUNT_OFFSET);
    auto* elements = LoadParamField<uint8_t*>(vector, VECTOR_ELEMENTS_OFFSET);
    // With no storage the count is forced to 0, so callers can loop up to count without testing
    // the pointer themselves.
    if (!elements)
        count = 0;
    return elements;
}

} // namespace

// ---------------------------------------------------------------------------------------------

CParticleRecordDef::CParticleRecordDef(const char* name, const char* className)
    : CMultiParamDef(name), m_className(className)
{
}

// Appends one member and remembers where its default goes. Rows are laid out in call order.
void CParticleRecordDef::AddRow(const ParticleRecordRow& row)
{
    // The size must be read before AddParam, which grows it: the old end of the record is where
    // the new member starts. Read afterwards, each default would land one member too far along.
    const uint32_t offset = GetInstanceSize();
    AddParam(row.m_definition, row.m_name, row.m_description, row.m_flags);
    if (row.m_hasDefault)
        m_defaults.emplace_back(offset, row.m_default);
}

// Takes ownership and returns the same pointer, so a definition can be created and used in a row
// in one expression. Pass each definition once, as a second call with the same pointer would
// delete it twice.
CParamDef* CParticleRecordDef::Own(CParamDef* definition)
{
    m_owned.emplace_back(definition);
    return definition;
}

// The base runs first because the table's words overwrite what it wrote. Entries are applied in
// the order they were added, so for a repeated offset the last one stands. A null block is left
// alone.
void CParticleRecordDef::InitInstance(void* data) const
{
    if (!data)
        return;
    CMultiParamDef::InitInstance(data);
    for (const auto& [offset, bits] : m_defaults)
        StoreParamField<uint32_t>(data, bits, offset);
}

const char* CParticleRecordDef::GetDescription() const
{
    return m_description ? m_description : CMultiParamDef::GetDescription();
}

// ---------------------------------------------------------------------------------------------

CParticleSystemParamDef::CParticleSystemParamDef()
    : CMultiParamDef(PARTICLE_SYSTEM), m_material(MakeMaterialRecord()), m_spawn(MakeSpawnRecord()),
      m_range(MakeRangeRecord()), m_emitter(MakeEmitterRecord())
{
    // This order is the layout behind the particle_system offsets: Name at 0, then the sub-records
    // at 8, 52, 96 and 116, the state size at 156 and the modules at 160. InitInstance also
    // fetches Modules by position, as member 6, so an added member must update both.
    AddParam(Basic("String"), "Name", "", 0);
    AddParam(m_material.get(), "MaterialSettings", "Textures, colors, light, and animation.", 0);
    AddParam(m_spawn.get(), "SpawnSettings", "Spawn count, life, size, and detail settings.", 0);
    AddParam(m_range.get(), "RangeSettings", "Set maximum range and visibility checks.", 0);
    AddParam(m_emitter.get(), "EmitterReference", "Reference to programatically set inputs to the emitter.", 0);
    AddParam(Basic("Integer"), "ParticleStateSize", "", PARAM_MEMBER_INTERNAL);
    AddParam(Basic("ParticleModVector"), "Modules",
             "An array of modules that characterize the behavior of the particles over time, as well as generation "
             "and rendering characteristics. There are optional and may be added or deleted at will. Try to cull any "
             "modules that are not contributing significantly to the final effect, as each module used will incur a "
             "processing overhead.",
             0);
}

CParticleSystemParamDef::~CParticleSystemParamDef() = default;

// Fills a new block and appends the two starter modules. The state size is left at 0 and the list
// unsorted (index 15 before 0) until UpdateDerivedMembers runs on the block.
void CParticleSystemParamDef::InitInstance(void* data) const
{
    if (!data)
        return;
    CMultiParamDef::InitInstance(data);
    StoreParamField<int32_t>(data, 0, particle_system::STATE_SIZE);
    // The module list's own definition is needed to insert elements. If member 6 is missing, or is
    // not a vector of polymorphic elements, the block keeps its plain defaults and gets no
    // modules.
    const auto* modules = dynamic_cast<const CVectorParamDef*>(GetMember(6) ? GetMember(6)->m_definition : nullptr);
    const auto* poly = modules ? dynamic_cast<const CPolyParamDef*>(modules->GetElementDef()) : nullptr;
    if (!poly)
        return;
    uint8_t* vector = static_cast<uint8_t*>(data) + particle_system::MODULES;
    for (int32_t index : {MODULE_INDEX_STANDARD_RENDERER, MODULE_INDEX_VOLUME_GENERATOR})
    {
        const uint32_t count = modules->InsertElement(vector, -1);
        // The storage pointer is loaded again after each insertion, since growing the list may
        // move its elements. The returned count places the new element last, at count - 1.
        uint8_t* elements = LoadParamField<uint8_t*>(vector, VECTOR_ELEMENTS_OFFSET);
        if (!elements || count == 0)
            return;
        uint8_t* element = elements + size_t(count - 1) * POLY_INSTANCE_SIZE;
        // Without a manager, prototype or schema the record stays null, but the element still
        // receives its subtype index.
        CParticleModule* prototype = GetParticleManager() ? GetParticleManager()->GetModulePrototype(index) : nullptr;
        CParamDef* schema = prototype ? prototype->GetSchema() : nullptr;
        void* record = schema ? schema->NewInstance() : nullptr;
        CPolyParamDef::SetValue(element, index, record);
    }
}

// Refreshes the reciprocals in the block itself, so data is modified even though this is a write.
// Module order and state size are written as they stand.
void CParticleSystemParamDef::WriteText(void* data, std::string& out, int32_t indent) const
{
    UpdateReciprocals(data);
    CMultiParamDef::WriteText(data, out, indent);
}

void CParticleSystemParamDef::ReadText(void* data, const char* text) const
{
    CMultiParamDef::ReadText(data, text);
    UpdateDerivedMembers(data);
}

// A read recomputes the derived members even when the base reports failure; the caller still gets
// the base's result. A write touches the reciprocals alone.
bool CParticleSystemParamDef::Serialize(void* data, CIOStream& stream, bool bWrite) const
{
    if (bWrite)
        UpdateReciprocals(data);
    const bool ok = CMultiParamDef::Serialize(data, stream, bWrite);
    if (!bWrite)
        UpdateDerivedMembers(data);
    return ok;
}

// The three steps work on separate parts of the block, and the state size is a maximum, so it does
// not depend on the sort having run first.
void CParticleSystemParamDef::UpdateDerivedMembers(void* data)
{
    if (!data)
        return;
    UpdateReciprocals(data);
    SortModules(data);
    StoreParamField<int32_t>(data, ComputeStateSize(data), particle_system::STATE_SIZE);
}

void CParticleSystemParamDef::UpdateReciprocals(void* data)
{
    if (!data)
        return;
    uint8_t* emitter = static_cast<uint8_t*>(data) + particle_system::EMITTER;
    const float reference = LoadParamField<float>(emitter, particle_emitter::EMIT_SCALAR_REFERENCE);
    // A reference of 4 stores 0.25. A reference of 0 stores 0 instead of infinity, so a product
    // with it stays finite.
    StoreParamField<float>(emitter, reference == 0.0f ? 0.0f : 1.0f / reference,
                           particle_emitter::ONE_OVER_EMIT_SCALAR_REFERENCE);
    uint8_t* spawn = static_cast<uint8_t*>(data) + particle_system::SPAWN;
    const float delta = LoadParamField<float>(spawn, particle_spawn::FULL_RATE_PIXEL_SIZE) -
                        LoadParamField<float>(spawn, particle_spawn::ZERO_RATE_PIXEL_SIZE);
    // The reciprocal of the pixel range over which the emit rate rises: 1 to 4 pixels gives 1/3.
    // When both limits are equal there is no range, and the large factor turns the ramp into a
    // near step without dividing by zero.
    StoreParamField<float>(spawn, delta == 0.0f ? 1000000.0f : 1.0f / delta, particle_spawn::ONE_OVER_DELTA_PIXELS);
}

// Sorts in place, smallest index first: 15, 0 becomes 0, 15. The unsigned comparison turns -1 into
// the largest value, so entries without a subtype go to the end. Equal indexes may change places:
// with 5a, 5b, 0 the first pass swaps 5a and 0, leaving 0, 5b, 5a.
void CParticleSystemParamDef::SortModules(void* data)
{
    if (!data)
        return;
    uint32_t count = 0;
    uint8_t* elements = ModuleElements(data, count);
    auto indexAt = [&](uint32_t i) { return LoadParamField<uint32_t>(elements + size_t(i) * POLY_INSTANCE_SIZE); };
    for (uint32_t p = 0; p < count; ++p)
    {
        for (uint32_t q = p + 1; q < count; ++q)
        {
            if (indexAt(q) < indexAt(p))
            {
                // Whole elements are exchanged as bytes, so the rest of each element travels with
                // its index and nothing is created or released.
                uint8_t swap[POLY_INSTANCE_SIZE];
                std::memcpy(swap, elements + size_t(p) * POLY_INSTANCE_SIZE, POLY_INSTANCE_SIZE);
                std::memcpy(elements + size_t(p) * POLY_INSTANCE_SIZE, elements + size_t(q) * POLY_INSTANCE_SIZE,
                            POLY_INSTANCE_SIZE);
                std::memcpy(elements + size_t(q) * POLY_INSTANCE_SIZE, swap, POLY_INSTANCE_SIZE);
            }
        }
    }
}

// Takes a maximum and not a sum, because a particle's state is one block whose size must satisfy
// the most demanding module. A list with StandardRenderer and DirectedRenderer gets the larger of
// the base and velocity strides. Without a manager the result is 0.
int32_t CParticleSystemParamDef::ComputeStateSize(const void* data)
{
    if (!data)
        return 0;
    uint32_t count = 0;
    const uint8_t* elements = ModuleElements(const_cast<void*>(data), count);
    CParticleManager* manager = GetParticleManager();
    int32_t size = 0;
    for (uint32_t i = 0; i < count && manager; ++i)
    {
        const int32_t index = LoadParamField<int32_t>(elements + size_t(i) * POLY_INSTANCE_SIZE);
        // An index of -1 marks an element with no subtype chosen, so there is no prototype to ask.
        if (index == -1)
            continue;
        if (CParticleModule* prototype = manager->GetModulePrototype(index))
            size = std::max(size, prototype->GetStateSize());
    }
    return size;
}

// An existing definition is returned before create is considered, so repeated calls do not build
// duplicates. The definition must be built under the same name that is passed here, since the
// result comes from a second lookup by that name.
CParamDef* FindOrRegisterParticleSchema(const char* name, CParamDef* (*create)())
{
    if (CParamDef* found = FindParamDef(name))
        return found;
    CParamManager* manager = GetParamManager();
    if (!manager || !create)
        return nullptr;
    CParamDef* definition = create();
    // The manager keeps a definition it accepts; a refused one is still ours and is deleted.
    // Returning the lookup, not the local pointer, avoids handing out the deleted object.
    if (definition && !manager->RegisterParamDef(definition))
        delete definition;
    return FindParamDef(name);
}

// The cast also gives null when the name is registered to a definition of another type.
CParticleSystemParamDef* GetParticleSystemDef()
{
    return dynamic_cast<CParticleSystemParamDef*>(FindParamDef(PARTICLE_SYSTEM));
}

// The names are added in table order, from POINT to SPHERE_CW. The caller owns the result until it
// hands it to a record or the registry.
CEnumParamDef* CreateBoundaryEnum()
{
    auto* boundary = new CEnumParamDef("Boundary");
    for (const char* name : BOUNDARY_NAMES)
        boundary->AddValue(name);
    return boundary;
}

// Names come from the physics material table in index order starting at 0, so the list follows
// that table when materials are added. The caller owns the result.
CEnumParamDef* CreateMaterialEnum()
{
    auto* material = new CEnumParamDef("Material");
    for (uint32_t i = 0; i < PHYSICS_MATERIAL_COUNT; ++i)
        material->AddValue(GetPhysicsMaterialName(i));
    return material;
}
