/*
 * Builds the "GroundDetailConst" parameter definition out of smaller definitions, fills records of
 * that type from plain C++ values, and supplies ground type names for labelling the mapping list.
 * Definitions are created from the innermost type outwards, because each one needs its member
 * definitions already registered. The order in which members are added fixes the byte layout of a
 * record, and the offsets in GroundDetailRecord must agree with it, since writers here and readers
 * elsewhere go by offset alone. Building a record starts by obtaining the definition, which
 * registers the whole family on the first successful call.
 */
#include "terrain/GroundDetailParams.h"

#include <cstring>

#include "anim/AnimSeams.h"
#include "params/BasicParamDefs.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/VectorParamDef.h"
#include "terrain/GroundTypes.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

using namespace GroundDetailRecord;

namespace
{

// Used both for the lookup and for the new definition, so that a second request finds what the
// first one registered.
constexpr const char* GROUND_DETAIL_CONST = "GroundDetailConst";

// A mapping of art to one ground type.
class CMappingDef : public CMultiParamDef
{
public:
    explicit CMappingDef(CParamDef* entries) : CMultiParamDef("DetailMapping")
    {
        // Density takes the first four bytes, so the ObjectEntries count lies at offset 4 and its
        // element pointer at 8, as MAPPING_ENTRIES and VectorElement expect.
        AddParam(FindParamDef("Number"), "Density", "Max Quads per Square Meter.", 0);
        AddParam(entries, "ObjectEntries", "List of art for this mapping", 0);
    }
};

// One kind of detail art; its instances start from the art defaults rather than zeros.
class CDetailObjectDef : public CMultiParamDef
{
public:
    CDetailObjectDef() : CMultiParamDef("DetailObjectConst")
    {
        // The AddParam calls below must keep the order of the OBJECT_ offsets. A member inserted
        // in the middle shifts all those after it, and the fixed-offset readers would then pick up
        // the wrong fields.
        CParamDef* number = FindParamDef("Number");
        CParamDef* color = FindParamDef("Color");
        CParamDef* boolean = FindParamDef("Boolean");
        const char* slope = "Limits generation on steep slopes (.707 is 45 degrees, 1.0 is flat)";
        AddParam(FindParamDef("String"), "Name", "Name of object", 0);
        AddParam(FindParamDef("TGAFile"), "SourceTexture", "Texture filename of source", 0);
        AddParam(number, "MinSize", "Min size range of the quad", 0);
        AddParam(number, "MaxSize", "Max size range of the quad", 0);
        AddParam(number, "AspectRatio", "Aspect ratio of the quad (height/width)", 0);
        AddParam(color, "ColorRange1", "Color range 1", 0);
        AddParam(color, "ColorRange2", "Color range 2", 0);
        AddParam(number, "PivotX", "Pivot origin of the quad (between 0 and 1)", 0);
        AddParam(number, "PivotY", "Pivot origin of the quad (between 0 and 1)", 0);
        AddParam(number, "GroundNormalWeight", "1 to use ground normal, or 0 to use world up", 0);
        AddParam(number, "WarpScalar", "(0 to 1) How mush bend occurs with the wind", 0);
        AddParam(number, "BlendThreshold",
                 "Threshold to use blends in the terrain to determine type. Blend percent must be at this level or "
                 "higher to use.",
                 0);
        AddParam(number, "MinNormalZ", slope, 0);
        AddParam(number, "MaxNormalZ", slope, 0);
        AddParam(boolean, "ScaleWeightFalloff", "True to scale size during falloff blends", 0);
        AddParam(boolean, "ScaleSlopeFalloff", "True to scale size during slope blends", 0);
    }

    void InitInstance(void* data) const override
    {
        // The base goes first so that the art defaults land on top of whatever it puts into the
        // members.
        CMultiParamDef::InitInstance(data);
        // The last member written is four bytes at OBJECT_SCALE_SLOPE_FALLOFF. With 8-byte
        // pointers that is offset 68, so an instance needs at least 72 bytes; a smaller one keeps
        // what the base gave it.
        if (!data || GetInstanceSize() < OBJECT_SCALE_SLOPE_FALLOFF + 4)
            return;
        // The defaults come from the member initializers of CDetailObject, for example sizes from
        // 0.8 to 1.6, so changing them there changes new elements too. The two text members are
        // left as the base set them.
        const CDetailObject defaults;
        StoreParamField<float>(data, defaults.m_minSize, OBJECT_MIN_SIZE);
        StoreParamField<float>(data, defaults.m_maxSize, OBJECT_MAX_SIZE);
        StoreParamField<float>(data, defaults.m_aspectRatio, OBJECT_ASPECT_RATIO);
        StoreParamField<uint32_t>(data, defaults.m_colorRange1.m_value, OBJECT_COLOR_RANGE1);
        StoreParamField<uint32_t>(data, defaults.m_colorRange2.m_value, OBJECT_COLOR_RANGE2);
        StoreParamField<float>(data, defaults.m_pivotX, OBJECT_PIVOT_X);
        StoreParamField<float>(data, defaults.m_pivotY, OBJECT_PIVOT_Y);
        StoreParamField<float>(data, defaults.m_groundNormalWeight, OBJECT_GROUND_NORMAL_WEIGHT);
        StoreParamField<float>(data, defaults.m_warpScalar, OBJECT_WARP_SCALAR);
        StoreParamField<float>(data, defaults.m_blendThreshold, OBJECT_BLEND_THRESHOLD);
        StoreParamField<float>(data, defaults.m_minNormalZ, OBJECT_MIN_NORMAL_Z);
        StoreParamField<float>(data, defaults.m_maxNormalZ, OBJECT_MAX_NORMAL_Z);
        // Both falloff flags are written as literal ones, not read from the defaults object, so a
        // changed initializer in CDetailObject has to be repeated here.
        StoreParamField<uint32_t>(data, 1u, OBJECT_SCALE_WEIGHT_FALLOFF);
        StoreParamField<uint32_t>(data, 1u, OBJECT_SCALE_SLOPE_FALLOFF);
    }
};

// Registers the definition, or takes the one already registered under its name.
template <typename Def> CParamDef* Register(Def* def)
{
    // The name is copied before registration because a refused definition is deleted, and the
    // lookup below still needs it.
    const std::string name = def->GetTypeName();
    // After a refusal the pointer passed in is dead, so callers must go on with the returned
    // definition and add all members before calling this.
    if (!GetParamManager()->RegisterParamDef(def))
        delete def;
    return FindParamDef(name.c_str());
}

// Looks the type grid up afresh on each call instead of keeping a pointer, so the names follow a
// change of level.
class CLevelGroundTypeNames : public CGroundTypeNameSource
{
public:
    int32_t GetGroundTypeCount() const override
    {
        const CTerrainTypeGrid* grid = GetGrid();
        // -1 means that there is no terrain to ask, which a caller can tell apart from a grid with
        // zero ground types.
        return grid ? int32_t(grid->GetGroundTypeCount()) : -1;
    }
    const char* GetGroundTypeName(int32_t index) const override
    {
        const CTerrainTypeGrid* grid = GetGrid();
        // The negative test has to precede the unsigned comparison, and a slot in range may still
        // hold no ground type.
        if (!grid || index < 0 || uint32_t(index) >= grid->GetGroundTypeCount() || !grid->m_groundTypes[size_t(index)])
            return nullptr;
        // The text belongs to the ground type, so the pointer must not be kept beyond the life of
        // that type.
        return grid->m_groundTypes[size_t(index)]->m_name.c_str();
    }

private:
    static const CTerrainTypeGrid* GetGrid()
    {
        const CAnimSeams& seams = GetAnimSeams();
        // Both hooks are optional. A missing hook, level or terrain each ends in a null grid,
        // which the two callers turn into -1 and a null name.
        CEnvironmentContext* level = seams.level.GetCurrentLevel ? seams.level.GetCurrentLevel() : nullptr;
        CRenderablePatchGrid* terrain = level && seams.level.GetTerrain ? seams.level.GetTerrain(level) : nullptr;
        return terrain ? terrain->GetTypeGrid() : nullptr;
    }
};

void StoreText(void* data, size_t offset, const std::string& text)
{
    CStringParamDef::SetText(static_cast<uint8_t*>(data) + offset, text.c_str());
}

// Appends count default elements to a vector member and answers the first.
uint8_t* Grow(CParamDef* def, void* data, size_t offset, size_t count)
{
    auto* vector = dynamic_cast<CVectorParamDef*>(def);
    uint8_t* member = static_cast<uint8_t*>(data) + offset;
    // Null tells the caller that there is nothing to fill, either because the list is empty or
    // because the definition is not a vector.
    if (!vector || count == 0)
        return nullptr;
    for (size_t i = 0; i < count; ++i)
        vector->InsertElement(member, -1);
    // The array is fetched only after the last insertion, since growing may move it. This is
    // element 0, which is the first appended one only if the member started out empty, as it does
    // in a new record.
    return CVectorParamDef::GetElements(member);
}

} // namespace

CMultiParamDef* GetGroundDetailParamDef()
{
    // The usual path after the first call. If the name is registered with another class, the cast
    // gives null.
    if (CParamDef* found = FindParamDef(GROUND_DETAIL_CONST))
        return dynamic_cast<CMultiParamDef*>(found);
    CParamManager* manager = GetParamManager();
    if (!manager)
        return nullptr;
    // All basic types are checked before anything is created, so a failure here leaves no
    // half-built family registered and a later call can try again.
    for (const char* type : {"Integer", "Number", "Boolean", "String", "Color", "TGAFile"})
        if (!manager->FindParamDef(type))
            return nullptr;

    // Three members of four bytes each, at 0, 4 and 8, make up the 12 bytes of ENTRY_SIZE.
    auto* entry = new CMultiParamDef("DetailMappingEntry");
    entry->AddParam(FindParamDef("Integer"), "ObjectType", "Texture Art for this entry", 0);
    entry->AddParam(FindParamDef("Number"), "Percent", "Percent of density for this entry", 0);
    entry->AddParam(FindParamDef("Number"), "SizeScalar", "Size scalar (on top of object definition)", 0);
    CParamDef* entryDef = Register(entry);
    CParamDef* entries = Register(new CVectorParamDef(entryDef));
    CParamDef* mapping = Register(new CMappingDef(entries));
    // This vector has its own class because it labels its elements through the name source set in
    // InstallGroundTypeNameSource.
    CParamDef* mappings = Register(new CMappingVectorParamDef(mapping));
    CParamDef* object = Register(new CDetailObjectDef());
    CParamDef* objects = Register(new CVectorParamDef(object));

    auto* detail = new CMultiParamDef(GROUND_DETAIL_CONST);
    CParamDef* number = FindParamDef("Number");
    CParamDef* integer = FindParamDef("Integer");
    // Each vector takes a 4-byte count and an 8-byte pointer, which puts DetailMapping at 12 and
    // SectionSize at 24. The sixteen 4-byte members from SectionSize on end with HardEdgeThreshold
    // at 80. A new member is best added last, with its own offset constant.
    detail->AddParam(objects, "DetailObjects", "Art for detail objects.", 0);
    detail->AddParam(mappings, "DetailMapping", "Mapping of art to ground types.", 0);
    detail->AddParam(number, "SectionSize", "Size of each region", 0);
    detail->AddParam(integer, "NumSectionsPerSideHighDetail", "Num sections per side of the grid.", 0);
    detail->AddParam(integer, "NumSectionsPerSideLowDetail", "Num sections per side of the grid.", 0);
    detail->AddParam(integer, "MaxQuadsHighDetail", "Max quads per section high detail", 0);
    detail->AddParam(integer, "MaxQuadsLowDetail", "Max quads per section high detail", 0);
    detail->AddParam(integer, "TextureSize", "Max packed texture size", 0);
    detail->AddParam(integer, "PackedEntriesX", "Num Packed Entries in X", 0);
    detail->AddParam(integer, "PackedEntriesY", "Num Packed Entries in Y", 0);
    detail->AddParam(number, "Wavespeed", "Wind Wave propagation speed", 0);
    detail->AddParam(number, "DefaultPeriod", "Wind Wave period", 0);
    detail->AddParam(number, "MaxAmplitudeOverPeriod", "Wind Wave Amplitude Ratio", 0);
    detail->AddParam(FindParamDef("Boolean"), "UseSoftAlpha", "True to use soft alpha, otherwise use hard edge.", 0);
    detail->AddParam(number, "FadePercentBegin", "Distance Percent to start fading out.", 0);
    detail->AddParam(number, "FadePercentEnd", "Distance Percent to completely fade out.", 0);
    detail->AddParam(integer, "HardEdgeThreshold", "Hard edge alpha threshold.", 0);
    return dynamic_cast<CMultiParamDef*>(Register(detail));
}

void InstallGroundTypeNameSource()
{
    // Static, because the definition class keeps using the object after this function returns.
    static CLevelGroundTypeNames names;
    CMappingVectorParamDef::SetGroundTypeNameSource(&names);
}

void* NewGroundDetailRecord(const CGroundDetailConst& values)
{
    CMultiParamDef* def = GetGroundDetailParamDef();
    // The last field starts at 80, so a definition with instances under 84 bytes is refused before
    // any store could run past the end.
    if (!def || def->GetInstanceSize() < HARD_EDGE_THRESHOLD + 4)
        return nullptr;
    void* record = def->NewInstance();
    // The lookup result is used unchecked, so the name must be spelled exactly as in
    // GetGroundDetailParamDef.
    const auto memberDef = [&](const char* name)
    { return def->GetMember(def->FindMember(name))->m_definition; };

    CParamDef* objectsDef = memberDef("DetailObjects");
    if (uint8_t* object = Grow(objectsDef, record, DETAIL_OBJECTS, values.m_detailObjects.size()))
    {
        // The step between elements comes from the definition rather than a constant, so it
        // includes members added after the last known offset.
        const size_t size = dynamic_cast<CVectorParamDef*>(objectsDef)->GetElementDef()->GetInstanceSize();
        for (const CDetailObject& o : values.m_detailObjects)
        {
            StoreText(object, OBJECT_NAME, o.m_name);
            StoreText(object, OBJECT_SOURCE_TEXTURE, o.m_sourceTexture);
            StoreParamField<float>(object, o.m_minSize, OBJECT_MIN_SIZE);
            StoreParamField<float>(object, o.m_maxSize, OBJECT_MAX_SIZE);
            StoreParamField<float>(object, o.m_aspectRatio, OBJECT_ASPECT_RATIO);
            StoreParamField<uint32_t>(object, o.m_colorRange1.m_value, OBJECT_COLOR_RANGE1);
            StoreParamField<uint32_t>(object, o.m_colorRange2.m_value, OBJECT_COLOR_RANGE2);
            StoreParamField<float>(object, o.m_pivotX, OBJECT_PIVOT_X);
            StoreParamField<float>(object, o.m_pivotY, OBJECT_PIVOT_Y);
            StoreParamField<float>(object, o.m_groundNormalWeight, OBJECT_GROUND_NORMAL_WEIGHT);
            StoreParamField<float>(object, o.m_warpScalar, OBJECT_WARP_SCALAR);
            StoreParamField<float>(object, o.m_blendThreshold, OBJECT_BLEND_THRESHOLD);
            StoreParamField<float>(object, o.m_minNormalZ, OBJECT_MIN_NORMAL_Z);
            StoreParamField<float>(object, o.m_maxNormalZ, OBJECT_MAX_NORMAL_Z);
            StoreParamField<uint32_t>(object, o.m_scaleWeightFalloff ? 1u : 0u, OBJECT_SCALE_WEIGHT_FALLOFF);
            StoreParamField<uint32_t>(object, o.m_scaleSlopeFalloff ? 1u : 0u, OBJECT_SCALE_SLOPE_FALLOFF);
            object += size;
        }
    }
    CParamDef* mappingsDef = memberDef("DetailMapping");
    if (uint8_t* mapping = Grow(mappingsDef, record, DETAIL_MAPPING, values.m_detailMapping.size()))
    {
        auto* mappingDef = dynamic_cast<CMultiParamDef*>(dynamic_cast<CVectorParamDef*>(mappingsDef)->GetElementDef());
        // The entries vector is nested in each mapping element, so its definition is taken from
        // the mapping definition, not from the record's.
        CParamDef* entriesDef = mappingDef->GetMember(mappingDef->FindMember("ObjectEntries"))->m_definition;
        for (const CDetailMapping& m : values.m_detailMapping)
        {
            StoreParamField<float>(mapping, m.m_density, MAPPING_DENSITY);
            // All mapping elements already exist at this point, so filling the nested lists does
            // not move the element being written. A mapping without entries keeps its initial
            // empty list.
            if (uint8_t* entry = Grow(entriesDef, mapping, MAPPING_ENTRIES, m.m_objectEntries.size()))
                for (const CDetailMappingEntry& e : m.m_objectEntries)
                {
                    StoreParamField<int32_t>(entry, e.m_objectType, ENTRY_OBJECT_TYPE);
                    StoreParamField<float>(entry, e.m_percent, ENTRY_PERCENT);
                    StoreParamField<float>(entry, e.m_sizeScalar, ENTRY_SIZE_SCALAR);
                    // The step here is the constant, so a field added to "DetailMappingEntry" also
                    // requires a larger ENTRY_SIZE.
                    entry += ENTRY_SIZE;
                }
            mapping += mappingDef->GetInstanceSize();
        }
    }
    StoreParamField<float>(record, values.m_sectionSize, SECTION_SIZE);
    StoreParamField<int32_t>(record, values.m_numSectionsPerSideHighDetail, SECTIONS_HIGH);
    StoreParamField<int32_t>(record, values.m_numSectionsPerSideLowDetail, SECTIONS_LOW);
    StoreParamField<int32_t>(record, values.m_maxQuadsHighDetail, QUADS_HIGH);
    StoreParamField<int32_t>(record, values.m_maxQuadsLowDetail, QUADS_LOW);
    StoreParamField<int32_t>(record, values.m_textureSize, TEXTURE_SIZE);
    StoreParamField<int32_t>(record, values.m_packedEntriesX, PACKED_X);
    StoreParamField<int32_t>(record, values.m_packedEntriesY, PACKED_Y);
    StoreParamField<float>(record, values.m_wavespeed, WAVESPEED);
    StoreParamField<float>(record, values.m_defaultPeriod, DEFAULT_PERIOD);
    StoreParamField<float>(record, values.m_maxAmplitudeOverPeriod, MAX_AMPLITUDE);
    // Booleans occupy four bytes in a record and are read back as a whole uint32_t, so a full 0 or
    // 1 is stored instead of a single-byte bool.
    StoreParamField<uint32_t>(record, values.m_useSoftAlpha ? 1u : 0u, USE_SOFT_ALPHA);
    StoreParamField<float>(record, values.m_fadePercentBegin, FADE_BEGIN);
    StoreParamField<float>(record, values.m_fadePercentEnd, FADE_END);
    StoreParamField<int32_t>(record, values.m_hardEdgeThreshold, HARD_EDGE_THRESHOLD);
    return record;
}
