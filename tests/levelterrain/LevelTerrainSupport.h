// Pieces the level terrain tests share: a level with its data set, settings and terrain seams, mesh
// files with GUIDs and box attach points, and small height images written as Targa files.
#pragma once

#include "app/Settings.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "scene/BoundedObject.h"
#include "scene/Octree.h"
#include "support/Pixels.h"
#include "support/TempDir.h"
#include "terrain/TerrainSeams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace terraintest
{

// A 24-bit uncompressed Targa of heights (red the high byte), rows bottom-up as stored.
inline void WriteHeightTarga(const std::string& path, uint32_t size, uint32_t (*height)(uint32_t x, uint32_t y))
{
    std::vector<uint8_t> file(18, 0);
    file[2] = 2;
    file[12] = uint8_t(size), file[13] = uint8_t(size >> 8);
    file[14] = uint8_t(size), file[15] = uint8_t(size >> 8);
    file[16] = 24;
    for (int32_t y = int32_t(size) - 1; y >= 0; --y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const uint32_t h = height(x, uint32_t(y)) & 0xFFFFFF;
            file.push_back(uint8_t(h));
            file.push_back(uint8_t(h >> 8));
            file.push_back(uint8_t(h >> 16));
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

inline uint32_t GentleHill(uint32_t x, uint32_t y)
{
    const double dx = double(x) - 8.0, dy = double(y) - 8.0;
    return uint32_t(16777215.0 * 0.5 * std::exp(-(dx * dx + dy * dy) / 20.0));
}

// A box mesh written to a file, with a GUID attach point when guid is given and box attach points.
struct BoxPoint
{
    CBox m_box;
    const char* m_text;
    C3DVector m_offset;
};
inline void WriteBoxMesh(const std::string& path, const CBox& box, const uint8_t* guid,
                         const std::vector<BoxPoint>& points = {})
{
    auto mesh = BuildShadedMesh("Terrain", BuildBoxGeometry(box), 0);
    mesh->SetMaterials({test::SolidMaterial("TerrainGrey", 0xFF808080)});
    if (guid)
    {
        auto point = std::make_unique<CGUIDAttachPoint>();
        point->m_attachType = ATTACH_GUID;
        std::memcpy(point->m_guid, guid, ATTACH_GUID_BYTES);
        mesh->AddAttachPoint(std::move(point), false, -1);
    }
    for (const BoxPoint& p : points)
    {
        auto point = std::make_unique<CBoxAttachment>();
        point->m_attachType = ATTACH_BOX;
        point->m_text = p.m_text;
        point->m_box = p.m_box;
        point->m_xform = CXForm(p.m_offset);
        mesh->AddAttachPoint(std::move(point), false, -1);
    }
    ASSERT_TRUE(FinishShadedMesh(*mesh, path.c_str()));
}

// A bounded object with a mesh instance, as the level's XRef bodies are; lightmapped (flag 0x400)
// unless told otherwise.
class XRefObject : public CBoundedObject
{
public:
    XRefObject(CShadedMesh* mesh, const C3DVector& at, bool bLightmapped = true)
    {
        m_instance.Init(mesh, nullptr, nullptr);
        m_instance.SetLocalTransform(CXForm(at));
        m_box = CBox(at, 1.0f);
        m_flags = BOUNDED_RENDERABLE | (bLightmapped ? 0x400u : 0u);
        m_owner = &m_instance;
    }
    CMeshInstance m_instance;
};

class TerrainLevelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        RegisterTerrain();
        SetSettings(&m_settings);
        SetWorldDataSet(m_dataSet.get());
        CGameLevel::ClearGroundCacheFlags();
    }
    void TearDown() override
    {
        m_level.reset();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        SetSettings(nullptr);
    }

    // A fresh level (and data set, so that every asset is read again) with the text.
    CGameLevel& NewLevel(const std::string& text)
    {
        m_level.reset();
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        CGameLevel::ClearGroundCacheFlags();
        m_level = std::make_unique<CGameLevel>();
        m_level->m_levelText = text;
        m_level->m_levelFolder = m_folder.Path() + "/";
        m_level->m_levelFileName = "terrain.level";
        return *m_level;
    }

    CVideoSettings& Video() { return *GetVideoSettings(); }

    // The patch terrain of a 16 x 16 height image over 64 x 64 metres.
    std::string PatchText(const std::string& extra = "")
    {
        const std::string heights = m_folder / "heights.tga";
        WriteHeightTarga(heights, 16, GentleHill);
        return "ProceduralTerrain = " + heights + "\nPatchDimensions = 64, 64, 8\nPatchSize = 8, 8\n" +
               "PatchOrigin = 0, 0, 0\nPatchNumSections = 8\n" + extra;
    }

    CGameSettings m_settings;
    test::TempDir m_folder;
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
    std::unique_ptr<CGameLevel> m_level;
};

} // namespace terraintest
