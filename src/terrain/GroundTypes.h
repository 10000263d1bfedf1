// One ground type: the textures tiled over its cells, the blend masks that soften its borders, its
// physics material and its colour in the ground map image. The grid owns one per texture set.
#pragma once

#include "image/Material.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Mask lists in file order: CornerBlend, InvCornerBlend, EdgeBlend, DoubleCornerBlend,
// DoubleInvCorner, FullMask.
constexpr int GROUND_MASK_LIST_COUNT = 6;

struct GroundTextureEntry
{
    // After loading: the cumulative share of the entry in its list.
    float m_weight = 0.0f;
    CMaterial* m_material = nullptr;
    float m_u0 = 0.0f;
    float m_v0 = 0.0f;
    float m_u1 = 1.0f;
    float m_v1 = 1.0f;
};

struct GroundTypeInfo
{
    // Builds the blend tile table when it is not built.
    GroundTypeInfo();
    ~GroundTypeInfo();
    GroundTypeInfo(const GroundTypeInfo&) = delete;
    GroundTypeInfo& operator=(const GroundTypeInfo&) = delete;

    std::unique_ptr<CMaterial> m_groundMaterial;
    int32_t m_groundMaterialBuilt = 0;
    std::vector<GroundTextureEntry> m_groundTextures;
    std::unique_ptr<CMaterial> m_maskMaterial;
    uint8_t m_maskMaterialBuilt = 0;
    std::unique_ptr<CMaterial> m_secondGroundMaterial;
    std::unique_ptr<CMaterial> m_secondMaskMaterial;
    std::vector<GroundTextureEntry> m_masks[GROUND_MASK_LIST_COUNT];
    bool m_useSpecificMapping = false;
    bool m_fourTexturesPerPatch = false;
    bool m_rotateGroundTextures = false;
    bool m_isWalkable = true;
    bool m_isBuildable = true;
    uint8_t m_setIndex = 0;
    int32_t m_materialType = -1;
    std::string m_userData = "NILL";
    std::string m_name;
    uint32_t m_mapColor = 0xFF000000u;
};

// Mask list indices in the order of the record (and of the mask atlas).
enum : int
{
    GROUND_MASK_CORNER = 0,
    GROUND_MASK_INV_CORNER = 1,
    GROUND_MASK_EDGE = 2,
    GROUND_MASK_DOUBLE_CORNER = 3,
    GROUND_MASK_DOUBLE_INV_CORNER = 4,
    GROUND_MASK_FULL = 5,
};

// The video settings' terrain detail (the texture quality), 1 without settings.
float GetTerrainDetail();
// Running sums over the total; an empty list or a zero total stays as it is.
void NormalizeEntryWeights(std::vector<GroundTextureEntry>& entries);
// A weighted random entry (the state advanced once); null for an empty list.
const GroundTextureEntry* PickTextureEntry(uint32_t& state, const std::vector<GroundTextureEntry>& entries);
// Reads one texture set from the ground info file; keys missing from the section come from the
// section Default, then from the built-in defaults.
void ReadGroundTypeInfo(GroundTypeInfo& record, const char* fileName, const char* section);
// A ground texture's alpha counts only with the terrain's specular switch on.
void BuildGroundTextureAtlas(GroundTypeInfo& record, bool bSpecular);
void BuildBlendMaskAtlas(GroundTypeInfo& record);
void ShareBlendMaskAtlas(GroundTypeInfo& record, const GroundTypeInfo& source);
void PrepareGroundMaterials(GroundTypeInfo& record);
// Preferred hardware formats of a ground atlas and of a mask atlas.
std::vector<uint32_t> GetGroundTextureFormats(bool bAlpha, float detail, bool bMaterialHasAlpha);
std::vector<uint32_t> GetBlendMaskFormats(float detail);
