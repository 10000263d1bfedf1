// The "GroundDetailConst" parameter schema of the ground detail and in-place readers of its records.
// Records are the members packed one after another (numbers, integers, booleans and colours take 4
// bytes, strings a pointer, vectors a count and a pointer), so the readers work by fixed offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Color.h"
#include "params/ParamDef.h"

class CMultiParamDef;

// The "GroundDetailConst" definition, registered with its member types on first use; null without a
// parameter manager that knows the basic types.
CMultiParamDef* GetGroundDetailParamDef();

// Labels the mapping vector's elements with the ground types of the current level's terrain.
void InstallGroundTypeNameSource();

namespace GroundDetailRecord
{
// "DetailMappingEntry"
constexpr size_t ENTRY_OBJECT_TYPE = 0, ENTRY_PERCENT = 4, ENTRY_SIZE_SCALAR = 8, ENTRY_SIZE = 12;
// "DetailMapping"
constexpr size_t MAPPING_DENSITY = 0, MAPPING_ENTRIES = 4;
// "DetailObjectConst"
constexpr size_t OBJECT_NAME = 0, OBJECT_SOURCE_TEXTURE = OBJECT_NAME + sizeof(char*),
                 OBJECT_MIN_SIZE = OBJECT_SOURCE_TEXTURE + sizeof(char*), OBJECT_MAX_SIZE = OBJECT_MIN_SIZE + 4,
                 OBJECT_ASPECT_RATIO = OBJECT_MAX_SIZE + 4, OBJECT_COLOR_RANGE1 = OBJECT_ASPECT_RATIO + 4,
                 OBJECT_COLOR_RANGE2 = OBJECT_COLOR_RANGE1 + 4, OBJECT_PIVOT_X = OBJECT_COLOR_RANGE2 + 4,
                 OBJECT_PIVOT_Y = OBJECT_PIVOT_X + 4, OBJECT_GROUND_NORMAL_WEIGHT = OBJECT_PIVOT_Y + 4,
                 OBJECT_WARP_SCALAR = OBJECT_GROUND_NORMAL_WEIGHT + 4,
                 OBJECT_BLEND_THRESHOLD = OBJECT_WARP_SCALAR + 4, OBJECT_MIN_NORMAL_Z = OBJECT_BLEND_THRESHOLD + 4,
                 OBJECT_MAX_NORMAL_Z = OBJECT_MIN_NORMAL_Z + 4,
                 OBJECT_SCALE_WEIGHT_FALLOFF = OBJECT_MAX_NORMAL_Z + 4,
                 OBJECT_SCALE_SLOPE_FALLOFF = OBJECT_SCALE_WEIGHT_FALLOFF + 4;
// "GroundDetailConst"
constexpr size_t DETAIL_OBJECTS = 0, DETAIL_MAPPING = 12, SECTION_SIZE = 24, SECTIONS_HIGH = 28, SECTIONS_LOW = 32,
                 QUADS_HIGH = 36, QUADS_LOW = 40, TEXTURE_SIZE = 44, PACKED_X = 48, PACKED_Y = 52,
                 WAVESPEED = 56, DEFAULT_PERIOD = 60, MAX_AMPLITUDE = 64, USE_SOFT_ALPHA = 68, FADE_BEGIN = 72,
                 FADE_END = 76, HARD_EDGE_THRESHOLD = 80;
} // namespace GroundDetailRecord

// One element of a record's vector member, read in place.
class CParamRecordView
{
public:
    explicit CParamRecordView(const void* data = nullptr) : m_data(static_cast<const uint8_t*>(data)) {}
    const void* GetData() const { return m_data; }
    template <typename T> T Get(size_t offset) const { return LoadParamField<T>(m_data, offset); }
    float Number(size_t offset) const { return Get<float>(offset); }
    int32_t Integer(size_t offset) const { return Get<int32_t>(offset); }
    bool Boolean(size_t offset) const { return Get<uint32_t>(offset) != 0; }
    CColor Color(size_t offset) const { return CColor(Get<uint32_t>(offset)); }
    const char* String(size_t offset) const
    {
        const char* text = Get<const char*>(offset);
        return text ? text : "";
    }
    uint32_t VectorCount(size_t offset) const { return Get<uint32_t>(offset); }
    const uint8_t* VectorElement(size_t offset, uint32_t index, size_t elementSize) const
    {
        return Get<const uint8_t*>(offset + 4) + size_t(index) * elementSize;
    }

private:
    const uint8_t* m_data;
};

// The values a record is built from (tests and the sample data).
struct CDetailMappingEntry
{
    int32_t m_objectType = 0;
    float m_percent = 0.0f;
    float m_sizeScalar = 0.0f;
};

struct CDetailMapping
{
    float m_density = 0.0f;
    std::vector<CDetailMappingEntry> m_objectEntries;
};

struct CDetailObject
{
    std::string m_name;
    std::string m_sourceTexture;
    float m_minSize = 0.8f;
    float m_maxSize = 1.6f;
    float m_aspectRatio = 1.0f;
    CColor m_colorRange1 = CColor(0xFFFFFFFFu);
    CColor m_colorRange2 = CColor(0xFFFFFFFFu);
    float m_pivotX = 0.5f;
    float m_pivotY = 0.0f;
    float m_groundNormalWeight = 1.0f;
    float m_warpScalar = 1.0f;
    float m_blendThreshold = 0.25f;
    float m_minNormalZ = 0.6f;
    float m_maxNormalZ = 0.8f;
    bool m_scaleWeightFalloff = true;
    bool m_scaleSlopeFalloff = true;
};

struct CGroundDetailConst
{
    std::vector<CDetailObject> m_detailObjects;
    std::vector<CDetailMapping> m_detailMapping;
    float m_sectionSize = 0.0f;
    int32_t m_numSectionsPerSideHighDetail = 0;
    int32_t m_numSectionsPerSideLowDetail = 0;
    int32_t m_maxQuadsHighDetail = 0;
    int32_t m_maxQuadsLowDetail = 0;
    int32_t m_textureSize = 0;
    int32_t m_packedEntriesX = 0;
    int32_t m_packedEntriesY = 0;
    float m_wavespeed = 0.0f;
    float m_defaultPeriod = 0.0f;
    float m_maxAmplitudeOverPeriod = 0.0f;
    bool m_useSoftAlpha = false;
    float m_fadePercentBegin = 0.0f;
    float m_fadePercentEnd = 0.0f;
    int32_t m_hardEdgeThreshold = 0;
};

// A new "GroundDetailConst" record holding the values (freed through the definition); null without
// the definition.
void* NewGroundDetailRecord(const CGroundDetailConst& values);
