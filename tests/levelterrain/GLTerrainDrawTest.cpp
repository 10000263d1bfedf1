// The level's terrain meshes drawn on OpenGL (llvmpipe): the rooms loaded as the terrain mesh, seen
// from inside room 1, drawn whole when every section is reported visible and partially otherwise;
// and a mesh file as the patch terrain's source or as a terrain mesh with collision, taken up by the
// renderer as the level loads it; a specular level's ground alpha in its section textures.
#include "LevelTerrainSupport.h"

#include "PhysicsLevel.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/VBGeometry.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionTags.h"
#include "physics/PhysicsSeams.h"
#include "physics/PhysicsWorld.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "scene/MeshSection.h"
#include "support/GLFixture.h"
#include "terrain/GroundTypes.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace
{

constexpr uint32_t SIZE = 64;
constexpr uint32_t BACKGROUND = 0xFFFF00FFu;

class GLTerrainDrawTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        m_previousFactory = SetVBGeometryFactory(nullptr);
        RegisterVBGeometry();
        RegisterMeshGeometry();
        RegisterImageAssetTypes();
        RegisterShadedMeshAssetType();
        RegisterTerrain();
        SetSettings(&m_settings);
        SetWorldDataSet(m_dataSet.get());
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_context.Attach(&m_rasterizer, nullptr);
        // Inside room 1, looking along +x at the wall with the door into room 2.
        CCamera camera;
        camera.SetXForm(CXForm(C3DVector(2, 5, 2)));
        camera.SetNear(0.1f);
        camera.SetFar(100.0f);
        camera.SetFieldOfView(1.5707964f);
        camera.SetAspect(1.0f);
        m_context.SetCamera(camera, nullptr);
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_level.reset();
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        SetSettings(nullptr);
        SetVBGeometryFactory(m_previousFactory);
        GLTest::TearDown();
    }

    // Pixels that are not the background.
    uint32_t Draw(const std::vector<CMeshSection*>& visible)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        for (CMeshSection* section : visible)
            section->OnVisible(m_context);
        m_level->RenderTerrain(m_context);
        m_context.EndScene();
        uint32_t covered = 0;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                if (test::ColorDifference(ReadBackBuffer(m_rasterizer, x, y), BACKGROUND) > 8)
                    ++covered;
        return covered;
    }

    CGameSettings m_settings;
    std::unique_ptr<CSourceDataSet> m_dataSet = std::make_unique<CSourceDataSet>();
    test::TempDir m_folder;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    std::unique_ptr<CGameLevel> m_level;
    VBGeometryFactory m_previousFactory = nullptr;
};

TEST_F(GLTerrainDrawTest, TheRoomsDrawWholeOrBySections)
{
    const std::string path = m_folder / "rooms.mesh";
    ASSERT_TRUE(BuildSampleRoomsMesh()->SaveToFile(path.c_str()));
    m_level = std::make_unique<CGameLevel>();
    m_level->m_levelText = "NumTerrainMeshes = 1\nTerrainMesh0 = " + path + "\n";
    m_level->LoadTerrain();
    ASSERT_EQ(m_level->m_terrainMeshes.size(), 1u);
    std::vector<CMeshSection*> all;
    for (const auto& section : m_level->m_terrainMeshes.front()->m_sections)
        all.push_back(section.get());
    ASSERT_GT(all.size(), 1u);

    // The first scene uploads the mesh.
    Draw(all);
    const uint32_t whole = Draw(all);
    EXPECT_GT(whole, SIZE * SIZE * 9 / 10) << "inside the room every pixel shows the terrain";
    EXPECT_EQ(Draw({}), 0u) << "nothing reported visible: nothing drawn";
    uint32_t sum = 0;
    for (CMeshSection* section : all)
    {
        const uint32_t part = Draw({section});
        EXPECT_LT(part, whole);
        sum += part;
    }
    EXPECT_GE(sum, whole) << "the sections together cover what the whole mesh covers";
}

// The physics level's ground as the patch terrain's source: the renderer takes the mesh up as soon
// as the level makes an instance of it, so its faces are read back from the packed vertices.
TEST_F(GLTerrainDrawTest, AMeshFileGivesThePatchTerrainItsFloorAndRamps)
{
    const std::string path = m_folder / "ground.mesh";
    ASSERT_TRUE(BuildPhysicsGroundMesh()->SaveToFile(path.c_str()));
    m_level = std::make_unique<CGameLevel>();
    // 2 m cells over the walled floor, so that every ramp's foot, top and sides fall on cell edges.
    m_level->m_levelText = "ProceduralTerrain = " + path +
                           "\nPatchDimensions = 60, 60, 1\nPatchSize = 30, 30\nPatchOrigin = -30, -30, 0\n"
                           "PatchNumSections = 8\n";
    test::LogCapture log;
    m_level->LoadTerrain();
    EXPECT_FALSE(log.Contains("for the patch terrain")) << log.Text();
    auto* mesh = dynamic_cast<CShadedMesh*>(m_dataSet->GetAssetByName(path.c_str()));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetGeometry(), nullptr) << "the mesh is held as the renderer draws it";
    ASSERT_NE(m_level->m_patchTerrain, nullptr);
    ASSERT_EQ(m_level->m_patchTerrain->GetSquareCount(), 900u);

    struct Case
    {
        float x, y, z;
    };
    std::vector<Case> cases = {{0, -20, 0}, {10, 0, 0}, {-25, 25, 0}, {21, -7, 0}};
    for (int ramp = 0; ramp < 3; ++ramp)
    {
        const float slope = std::tan(PHYSICS_LEVEL_RAMP_DEGREES[ramp] * 3.14159265f / 180.0f);
        // Along the ramp's middle, away from its edges, where the patches round the steps off.
        for (float along : {2.0f, 4.0f, 5.0f, 6.0f})
            cases.push_back({PHYSICS_LEVEL_RAMP_X + along, PHYSICS_LEVEL_RAMP_Y[ramp] + 2.0f, along * slope});
    }
    for (const Case& c : cases)
        EXPECT_NEAR(m_level->m_patchTerrain->GetPointAt(C3DVector(c.x, c.y, 0)).z, c.z, 0.02f)
            << c.x << ", " << c.y;
}

// The physics level's ground as a terrain mesh: the renderer takes it up as the level makes its
// instance, and the collision body is still made from its faces, so rays find the floor and ramps.
TEST_F(GLTerrainDrawTest, ATerrainMeshTakenUpByTheRendererKeepsItsCollision)
{
    const CLevelSeams saved = GetLevelSeams();
    RegisterPhysics();
    const std::string path = m_folder / "ground.mesh";
    ASSERT_TRUE(BuildPhysicsGroundMesh()->SaveToFile(path.c_str()));
    m_level = std::make_unique<CGameLevel>();
    m_level->m_levelText = "NumTerrainMeshes = 1\nTerrainMesh0 = " + path + "\n";
    test::LogCapture log;
    m_level->LoadTerrain();
    EXPECT_FALSE(log.Contains("from Collision Database")) << log.Text();
    auto* mesh = dynamic_cast<CShadedMesh*>(m_dataSet->GetAssetByName(path.c_str()));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetGeometry(), nullptr) << "the mesh is held as the renderer draws it";
    ASSERT_NE(m_level->m_physicsWorld, nullptr);
    ASSERT_NE(m_level->m_terrainMeshCollision, nullptr);
    CCollisionBody* const terrainBody = m_level->m_terrainMeshCollision->GetCollisionBody();

    struct Case
    {
        float x, y, z;
    };
    std::vector<Case> cases = {{0, -20, 0}, {10, 0, 0}, {-25, 25, 0}, {21, -7, 0}};
    for (int ramp = 0; ramp < 3; ++ramp)
    {
        const float slope = std::tan(PHYSICS_LEVEL_RAMP_DEGREES[ramp] * 3.14159265f / 180.0f);
        for (float along : {2.0f, 4.0f, 6.0f})
            cases.push_back({PHYSICS_LEVEL_RAMP_X + along, PHYSICS_LEVEL_RAMP_Y[ramp] + 2.0f, along * slope});
    }
    for (const Case& c : cases)
    {
        RayInfo ray;
        ray.m_start = C3DVector(c.x, c.y, 10.0f);
        ray.m_end = C3DVector(c.x, c.y, -10.0f);
        CCollisionBody* body = nullptr;
        ASSERT_TRUE(m_level->m_physicsWorld->Intersect(ray, &body, MakeCollisionTag(COLLISION_GROUP_MOVING, 0),
                                                       false, true))
            << c.x << ", " << c.y;
        EXPECT_EQ(body, terrainBody) << c.x << ", " << c.y;
        // The packed positions are 16-bit: within a few millimetres over the 30 m ground.
        EXPECT_NEAR(ray.m_hit.m_point.z, c.z, 0.01f) << c.x << ", " << c.y;
    }
    m_level.reset();
    GetLevelSeams() = saved;
}

// The texels of a terrain section's render target as 0xAARRGGBB; empty when it cannot be read.
std::vector<uint32_t> ReadSectionTexture(CD3DRasterizer& rasterizer, const CPatchSection& section)
{
    using namespace platform;
    std::vector<uint32_t> pixels;
    const CTextureBitmap* bitmap = section.m_material ? section.m_material->GetPrimaryBitmap() : nullptr;
    for (int32_t index = 0; bitmap; ++index)
    {
        CCustomTextureEntry* entry = rasterizer.GetTextureCache()->GetEntry(index);
        if (!entry)
            break;
        if (entry->m_bitmap != bitmap || !entry->m_renderTarget)
            continue;
        IDirect3DSurface9* surface = entry->GetSurface(0, 0);
        if (!surface)
            break;
        IDirect3DDevice9* device = rasterizer.GetDevice().GetDevice();
        IDirect3DSurface9* copy = nullptr;
        D3DLOCKED_RECT locked;
        const uint32_t w = uint32_t(entry->m_width), h = uint32_t(entry->m_height);
        if (entry->m_format == D3DFMT_A8R8G8B8 &&
            SUCCEEDED(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy)) &&
            SUCCEEDED(device->GetRenderTargetData(surface, copy)) &&
            SUCCEEDED(copy->LockRect(locked, nullptr, D3DLOCK_READONLY)))
        {
            pixels.resize(size_t(w) * h);
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(&pixels[size_t(y) * w],
                            static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch), size_t(w) * 4);
            copy->UnlockRect();
        }
        if (copy)
            copy->Release();
        surface->Release();
        break;
    }
    return pixels;
}

uint32_t FlatGround(uint32_t, uint32_t)
{
    return 0;
}

// A level asking for a specular terrain over one ground type whose texture carries alpha 0x60: the
// painting's second pass lays that alpha into the specular channel of every section texture in use
// (a ground painted without it leaves the channel opaque).
TEST_F(GLTerrainDrawTest, ASpecularLevelPaintsItsGroundsAlphaIntoTheSectionTextures)
{
    constexpr uint32_t GROUND_ALPHA = 0x60;
    GetVideoSettings()->m_textureQuality = 1.0f;
    CGameLevel::ClearGroundCacheFlags();
    const std::string heights = m_folder / "flat.tga";
    terraintest::WriteHeightTarga(heights, 16, FlatGround);
    const std::string info = m_folder / "groundinfo.ini";
    std::ofstream(info, std::ios::binary) << "[General]\r\nNumSets=1\r\n[TextureSet01]\r\nNumGroundTextures=1\r\n"
                                             "GroundTexture01=shiny\r\nNumFullMasks=1\r\nFullMask01=full\r\n";
    const auto add = [this](const char* name, uint32_t argb) {
        std::vector<uint32_t> pixels(64 * 64, argb);
        auto* material = new CMaterial();
        material->CreateFromPixels(pixels.data(), 4, 64, 64, 0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0, name, true);
        material->AddFileRefName(name);
        EXPECT_EQ(m_dataSet->SetHashID(material, false), material);
    };
    add("shiny", GROUND_ALPHA << 24 | 0xA0A0A0u);
    add("full", 0xFFFFFFFFu);
    // Black, the map colour of a type without one: every cell takes the shiny type.
    add("map", 0xFF000000u);
    m_level = std::make_unique<CGameLevel>();
    m_level->m_levelText = "ProceduralTerrain = " + heights +
                           "\nPatchDimensions = 64, 64, 8\nPatchSize = 8, 8\nPatchOrigin = 0, 0, 0\n"
                           "PatchNumSections = 4\nPatchTextureSize = 64\nPatchHDTextureSize = 64\n"
                           "PatchSpecularEnable = true\nProceduralGroundInfo = " + info + "\nProceduralGroundMap = map\n";
    m_level->LoadTerrain();
    CRenderablePatchGrid* terrain = m_level->m_patchTerrain;
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->m_specular, 1) << "OpenGL masks colour writes and has cube maps";
    const CTerrainTypeGrid& types = *terrain->GetTypeGrid();
    ASSERT_EQ(types.m_groundTypes.size(), 1u);
    EXPECT_NE(types.m_groundTypes[0]->m_secondGroundMaterial, nullptr);

    // The level's terrain preparation for a camera straight down over the whole ground composes
    // the sections it picks.
    CCamera above;
    CXForm xform(C3DVector(32.0f, 32.0f, 100.0f));
    xform.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
    xform.m_orientation.m_rows[1] = C3DVector(-1, 0, 0);
    xform.m_orientation.m_rows[2] = C3DVector(0, 1, 0);
    above.SetXForm(xform);
    above.SetNear(1.0f);
    above.SetFar(200.0f);
    above.EnableOrthographic();
    above.SetOrthographicWidth(64.0f);
    above.SetAspect(1.0f);
    m_context.SetCamera(above, nullptr);
    GetLevelSeams().terrain.Prepare(terrain, m_context, {above}, nullptr, 0.0f);
    uint32_t sections = 0;
    for (uint32_t s = 0; s < terrain->GetSectionCount(); ++s)
    {
        const CPatchSection& section = terrain->GetSection(s);
        if (!section.m_node)
            continue;
        ++sections;
        const std::vector<uint32_t> texels = ReadSectionTexture(m_rasterizer, section);
        ASSERT_EQ(texels.size(), 64u * 64u) << "section " << s;
        uint32_t specular = 0;
        for (uint32_t texel : texels)
            specular += std::abs(int(texel >> 24) - int(GROUND_ALPHA)) <= 2 ? 1 : 0;
        EXPECT_EQ(specular, texels.size()) << "section " << s << std::hex << ": " << texels[texels.size() / 2];
    }
    EXPECT_GT(sections, 0u);
}

// The whole 16-bit vertex budget: sections of as many vertices as one source of the shared buffers
// holds (65535) get their place there and draw; a level asking for 65536 gets the 65535 that fit
// instead of a terrain the buffers refuse.
TEST_F(GLTerrainDrawTest, AFullVertexBudgetTakesItsPlaceInTheSharedBuffersAndDraws)
{
    GetVideoSettings()->m_detailLevel = 1.0f;
    GetVideoSettings()->m_textureQuality = 0.5f;
    const std::string heights = m_folder / "flat.tga";
    terraintest::WriteHeightTarga(heights, 16, FlatGround);
    struct Case
    {
        uint32_t sections, vertices; // as the level asks
        uint32_t budget;             // each section's vertices as the terrain takes them
    };
    for (const Case& c : {Case{1, 65535, 65535}, Case{1, 65536, 65535}, Case{5, 13107, 13107},
                          Case{4, 16384, 16383}})
    {
        SCOPED_TRACE(testing::Message() << c.sections << " sections of " << c.vertices << " vertices");
        CGameLevel::ClearGroundCacheFlags();
        m_level = std::make_unique<CGameLevel>();
        m_level->m_levelText = "ProceduralTerrain = " + heights +
                               "\nPatchDimensions = 64, 64, 8\nPatchSize = 8, 8\nPatchOrigin = 0, 0, 0\n"
                               "PatchTextureSize = 16\nPatchNumSections = " + std::to_string(c.sections) +
                               "\nPatchMaxVertsPerSection = " + std::to_string(c.vertices) + "\n";
        m_level->LoadTerrain();
        CRenderablePatchGrid* terrain = m_level->m_patchTerrain;
        ASSERT_NE(terrain, nullptr);
        EXPECT_EQ(terrain->GetSectionCount(), c.sections);
        EXPECT_EQ(terrain->m_vertexBudget, c.budget);

        CCamera above;
        CXForm xform(C3DVector(32.0f, 32.0f, 100.0f));
        xform.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
        xform.m_orientation.m_rows[1] = C3DVector(-1, 0, 0);
        xform.m_orientation.m_rows[2] = C3DVector(0, 1, 0);
        above.SetXForm(xform);
        above.SetNear(1.0f);
        above.SetFar(200.0f);
        above.EnableOrthographic();
        above.SetOrthographicWidth(64.0f);
        above.SetAspect(1.0f);
        m_context.SetCamera(above, nullptr);
        GetLevelSeams().terrain.Prepare(terrain, m_context, {above}, nullptr, 0.0f);
        // The first scene uploads the ground.
        Draw({});
        EXPECT_GT(Draw({}), SIZE * SIZE * 9 / 10) << "the ground fills the view";
        const CGeometryBuffer* geometry = static_cast<CRenderableSource*>(terrain)->GetGeometryBuffer();
        ASSERT_NE(geometry, nullptr);
        EXPECT_GE(geometry->m_batchHandle, 0) << "placed in the shared buffers";
        m_level.reset();
    }
}

} // namespace
