// The parameter records that define a particle system: "ParticleSystem" with its four sub-records
// ("MaterialConstants", "SpawnConstants", "RangeConstants", "EmitterConstants") and the
// enumerations "Boundary" and "Material". Every member is a fixed-size value, so the offsets below
// are the record layout; a definition's derived members are recomputed after every read.
#pragma once

#include "core/Vector.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"

#include <bit>
#include <memory>
#include <vector>

// "MaterialConstants" member offsets.
namespace particle_material
{
constexpr uint32_t SOURCE_BITMAP = 0;
constexpr uint32_t TEXTURE_BLEND_MODE = 8;
constexpr uint32_t LIGHT_ON_CREATION = 12;
constexpr uint32_t COLOR_RANGE1 = 16;
constexpr uint32_t COLOR_RANGE2 = 20;
constexpr uint32_t ANIMATE_TEXTURES = 24;
constexpr uint32_t ANIMATE_PING_PONG = 28;
constexpr uint32_t NUM_ANIMATION_LOOPS = 32;
constexpr uint32_t SORT_AS_CLUSTER = 36;
constexpr uint32_t DISABLE_SORT_WITHIN_CLUSTER = 40;
constexpr uint32_t SIZE = 44;
} // namespace particle_material

// "SpawnConstants" member offsets.
namespace particle_spawn
{
constexpr uint32_t PARTICLE_SIZE = 0;
constexpr uint32_t SIZE_VARIANCE = 4;
constexpr uint32_t LIFE_SPAN = 8;
constexpr uint32_t LIFE_VARIANCE = 12;
constexpr uint32_t MAX_PARTICLES_HIGH = 16;
constexpr uint32_t MAX_PARTICLES_LOW = 20;
constexpr uint32_t ZERO_RATE_PIXEL_SIZE = 24;
constexpr uint32_t FULL_RATE_PIXEL_SIZE = 28;
constexpr uint32_t ONE_OVER_DELTA_PIXELS = 32;
constexpr uint32_t MAX_SCREEN_PERCENT = 36;
constexpr uint32_t KEEP_EMITTER_PRIMED = 40;
constexpr uint32_t SIZE = 44;
} // namespace particle_spawn

// "RangeConstants" member offsets.
namespace particle_range
{
constexpr uint32_t RANGE = 0;
constexpr uint32_t CLIP = 4;
constexpr uint32_t WRAP = 8;
constexpr uint32_t VIS_CHECK_ON_CREATION = 12;
constexpr uint32_t VIS_CHECK_EXTRA_RANGE = 16;
constexpr uint32_t SIZE = 20;
} // namespace particle_range

// "EmitterConstants" member offsets.
namespace particle_emitter
{
constexpr uint32_t IS_GLOBAL = 0;
constexpr uint32_t TAG_RENDER = 4;
constexpr uint32_t TICK_GENERATORS_SEPARATE = 8;
constexpr uint32_t SHADE_WITH_EMITTER_COLOR = 12;
constexpr uint32_t SCALE_INITIAL_SIZE = 16;
constexpr uint32_t ADD_EMITTER_VELOCITY = 20;
constexpr uint32_t EMIT_SCALAR_REFERENCE = 24;
constexpr uint32_t ONE_OVER_EMIT_SCALAR_REFERENCE = 28;
constexpr uint32_t MIN_EMIT_SCALAR = 32;
constexpr uint32_t MAX_EMIT_SCALAR = 36;
constexpr uint32_t SIZE = 40;
} // namespace particle_emitter

// "ParticleSystem" member offsets.
namespace particle_system
{
constexpr uint32_t NAME = 0;
constexpr uint32_t MATERIAL = 8;
constexpr uint32_t SPAWN = MATERIAL + particle_material::SIZE;
constexpr uint32_t RANGE = SPAWN + particle_spawn::SIZE;
constexpr uint32_t EMITTER = RANGE + particle_range::SIZE;
constexpr uint32_t STATE_SIZE = EMITTER + particle_emitter::SIZE;
constexpr uint32_t MODULES = STATE_SIZE + 4;
} // namespace particle_system

// Prototype-table indexes used by the default definition.
constexpr int32_t MODULE_INDEX_VOLUME_GENERATOR = 0;
constexpr int32_t MODULE_INDEX_STANDARD_RENDERER = 15;

// Hostile counts are cut here: one allocation per allowed particle would otherwise be unbounded.
constexpr int32_t MAX_PARTICLE_COUNT = 100000;
// The longest texture animation a system builds.
constexpr uint32_t MAX_TEXTURE_FRAMES = 1024;

// One member of a table-driven record: its definition, name, help text, flags and, for 32-bit
// members, the default bit pattern.
struct ParticleRecordRow
{
    CParamDef* m_definition;
    const char* m_name;
    const char* m_description;
    int32_t m_flags;
    bool m_hasDefault;
    uint32_t m_default;
};

// A record whose members and defaults come from a table; owns its private member definitions.
class CParticleRecordDef : public CMultiParamDef
{
public:
    CParticleRecordDef(const char* name, const char* className);
    void AddRow(const ParticleRecordRow& row);
    // Takes a private member definition (limited numbers, the blend-mode enumeration).
    CParamDef* Own(CParamDef* definition);
    // A default for a 32-bit word inside a member (the components of a vector).
    void AddDefault(uint32_t offset, uint32_t bits) { m_defaults.emplace_back(offset, bits); }
    // The editor's description of the whole record; null keeps the base one.
    void SetDescription(const char* description) { m_description = description; }
    // The members' own defaults, then the table's.
    void InitInstance(void* data) const override;
    const char* GetDescription() const override;
    const char* GetClassNameText() const override { return m_className; }

private:
    const char* m_className;
    const char* m_description = nullptr;
    std::vector<std::pair<uint32_t, uint32_t>> m_defaults; // offset, bits
    std::vector<std::unique_ptr<CParamDef>> m_owned;
};

// What the record tables of the particle files are written with.
namespace particle_records
{
// A float default as the word it is stored in.
constexpr uint32_t Bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}
// A registered basic definition ("Float", "3DVector", ...).
inline CParamDef* Basic(const char* name)
{
    return FindParamDef(name);
}
// A vector default as its three words.
inline void AddVectorDefault(CParticleRecordDef& record, uint32_t offset, const C3DVector& value)
{
    record.AddDefault(offset, Bits(value.x));
    record.AddDefault(offset + 4, Bits(value.y));
    record.AddDefault(offset + 8, Bits(value.z));
}
} // namespace particle_records

// "ParticleSystem": the sub-records are created with it and reached only through it.
class CParticleSystemParamDef : public CMultiParamDef
{
public:
    // Needs the registered basic types.
    CParticleSystemParamDef();
    ~CParticleSystemParamDef() override;
    // Sub-records at their defaults; the modules are a "StandardRenderer" then a "VolumeGenerator"
    // with the generator record's defaults.
    void InitInstance(void* data) const override;
    // The reciprocals are computed first.
    void WriteText(void* data, std::string& out, int32_t indent) const override;
    // Then the derived members are recomputed (UpdateDerivedMembers).
    void ReadText(void* data, const char* text) const override;
    // The byte form does not trust the stored derived members either.
    bool Serialize(void* data, CIOStream& stream, bool bWrite) const override;
    const char* GetClassNameText() const override { return "class CParticleSystemParamDef"; }

    // Reciprocals, the module order and the state size.
    static void UpdateDerivedMembers(void* data);
    static void UpdateReciprocals(void* data);
    // The exchange-pass sort of the module list by unsigned subtype index.
    static void SortModules(void* data);
    // The largest state size of the listed modules' prototypes; 0 for none.
    static int32_t ComputeStateSize(const void* data);

    CParamDef* GetMaterialDef() const { return m_material.get(); }
    CParamDef* GetSpawnDef() const { return m_spawn.get(); }
    CParamDef* GetRangeDef() const { return m_range.get(); }
    CParamDef* GetEmitterDef() const { return m_emitter.get(); }

private:
    std::unique_ptr<CParticleRecordDef> m_material;
    std::unique_ptr<CParticleRecordDef> m_spawn;
    std::unique_ptr<CParticleRecordDef> m_range;
    std::unique_ptr<CParticleRecordDef> m_emitter;
};

// Typed access to a field of a record block.
template <typename T> inline T GetParticleField(const void* block, uint32_t offset)
{
    return LoadParamField<T>(block, offset);
}
inline bool GetParticleBool(const void* block, uint32_t offset)
{
    return LoadParamField<int32_t>(block, offset) != 0;
}

// A module's schema: the registered definition of that name, else the one create builds, registered
// once; null when it cannot be registered.
CParamDef* FindOrRegisterParticleSchema(const char* name, CParamDef* (*create)());

// The registered "ParticleSystem", or null.
CParticleSystemParamDef* GetParticleSystemDef();
// Builds the "Boundary" and "Material" enumerations (not registered).
CEnumParamDef* CreateBoundaryEnum();
CEnumParamDef* CreateMaterialEnum();
