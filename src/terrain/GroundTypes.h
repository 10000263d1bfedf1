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
