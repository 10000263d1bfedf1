// Ground shadows and grass on OpenGL, seen from 12 units above the origin looking straight down
// (screen up is +x, screen left is +y, 24 units across): the slot texture holds the caster's white
// silhouette, its layer darkens the receiver under the caster and nowhere else, and grass quads show
// their blade colour over grass cells and none over rock, the same in every light modulation mode,
// and sway with the weather's waves as the world's clock runs.
#include "support/FloorView.h"
#include "support/GLFixture.h"
#include "support/Pixels.h"
#include "support/TempDir.h"

#include "ShaderFragmentLibrary.h"

#include "anim/AnimSeams.h"
#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/GameWorld.h"
#include "anim/ShadowColor.h"
#include "core/Camera.h"
#include "core/Matrix.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshLayer.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/ParamManager.h"
#include "render/BufferPool.h"
#include "render/DynamicShader.h"
#include "render/Shaders.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"
#include "scene/BoundedObject.h"
#include "terrain/GroundDetail.h"
#include "terrain/GroundShadows.h"

#include <algorithm>
#include <cfloat>
#include <functional>
#include <cmath>
#include <memory>

using namespace platform;

namespace
{

constexpr uint32_t SIZE = 64;
constexpr float VIEW_HEIGHT = 12.0f;
constexpr uint32_t WHITE = 0xFFFFFFFFu;

class GLGroundShadowsTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RegisterImageAssetTypes();
        m_folder = std::make_unique<test::ScopedCurrentFolder>(m_temp.Path());
        for (const ShaderFragmentFile& file : GetShaderFragmentFiles())
            m_temp.WriteFile(file.name, file.text);
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        SetLightColorScale(1, 1, 1);
        m_context.Attach(&m_rasterizer, nullptr);
        m_context.SetCamera(test::LookingDown(C3DVector(0, 0, VIEW_HEIGHT), 1.5707964f), nullptr);
        m_params.RegisterBasicTypes();

        m_floorContacts.Install();
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_detail.reset();
        m_manager.reset();
        m_instances.clear();
        for (auto& mesh : m_meshes)
            m_rasterizer.ReleaseRenderableSource(mesh.get());
        m_meshes.clear();
        m_floorContacts.Restore();
        SetShadowIntensity(DEFAULT_SHADOW_INTENSITY);
        m_dataSet.reset();
        SetWorldDataSet(nullptr);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        UnloadShaderLinker();
        m_folder.reset();
        GLTest::TearDown();
    }

    // A box of one colour drawn by the hardware path.
    CMeshInstance* MakeBox(const char* name, const CBox& box, uint32_t colour)
    {
        std::vector<MeshTriangle> triangles;
        AppendBoxTriangles(box, 0, triangles);
        auto mesh = BuildShadedMesh(name, BuildGeometryFromTriangles(triangles, 1), 0);
        CMaterial* material = test::SolidMaterial(name, colour, 0);
        material->UpdateRenderFlags();
        mesh->SetMaterials({material});
        FinishShadedMesh(*mesh, nullptr);
        mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
        mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
        auto instance = std::make_unique<CMeshInstance>();
        instance->Init(mesh.get(), nullptr, nullptr);
        instance->SetupLightReceivers(false, 0.0f, 0.0f, true);
        m_meshes.push_back(std::move(mesh));
        m_instances.push_back(std::move(instance));
        return m_instances.back().get();
    }
    std::vector<uint32_t> Frame(uint32_t background, const std::function<void()>& draw)
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, background);
        draw();
        m_context.EndScene();
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                pixels.push_back(ReadBackBuffer(m_rasterizer, x, y));
        return pixels;
    }

    // Grass where x < 0, rock beyond; a flat ground at height 0 lit white.
    class Ground : public CGroundDetailGround
    {
    public:
        bool GetGroundTypesAt(const C3DVector& p, int32_t types[4], float weights[4]) const override
        {
            for (int i = 0; i < 4; ++i)
            {
                types[i] = p.x < 0.0f ? 0 : 1;
                weights[i] = 0.25f;
            }
            return true;
        }
        C3DVector GetPointAt(const C3DVector& p) const override { return {p.x, p.y, 0.0f}; }
        bool GetPointAndNormalAt(const C3DVector& p, C3DVector& point, C3DVector& normal) const override
        {
            point = {p.x, p.y, 0.0f};
            normal = {0.0f, 0.0f, 1.0f};
            return true;
        }
        C3DVector GetGroundColorAt(const C3DVector&) const override { return {1.0f, 1.0f, 1.0f}; }
    };

    // Green blades of height 1 over the grass cells, with wind or without, uploaded and seen from
    // the side and above so that the upright blades show.
    void MakeGrass(bool bWind, uint32_t bladeColour = 0xFF00FF00u)
    {
        // The blade texture: a solid green Targa in the data set's folder.
        std::unique_ptr<CMaterial> blade(test::SolidMaterial("blade", bladeColour, 0));
        ASSERT_TRUE(blade->SaveTarga((m_temp / "blade.tga").c_str(), false, 0));

        CGroundDetailConst values;
        CDetailObject grass;
        grass.m_sourceTexture = "blade.tga";
        grass.m_minSize = grass.m_maxSize = 1.0f;
        values.m_detailObjects.push_back(grass);
        CDetailMapping onGrass;
        onGrass.m_density = 100.0f;
        onGrass.m_objectEntries.push_back({0, 1.0f, 1.0f});
        values.m_detailMapping = {onGrass, CDetailMapping{}};
        values.m_sectionSize = 8.0f;
        values.m_numSectionsPerSideHighDetail = values.m_numSectionsPerSideLowDetail = 3;
        values.m_maxQuadsHighDetail = values.m_maxQuadsLowDetail = 400;
        values.m_textureSize = 64;
        values.m_packedEntriesX = values.m_packedEntriesY = 1;
        values.m_hardEdgeThreshold = 128;
        if (bWind)
        {
            values.m_wavespeed = 2.0f;
            values.m_defaultPeriod = 6.0f;
            values.m_maxAmplitudeOverPeriod = 0.05f;
        }

        m_detail = std::make_unique<CGroundDetail>(NewGroundDetailRecord(values), 1.0f, &m_rasterizer);
        ASSERT_NE(m_detail->GetPackedMaterial(), nullptr);
        // The first scene writes the new buffers.
        ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.EndScene();
        ASSERT_GE(m_detail->GetGeometryBuffer()->m_batchHandle, 0);
        CCamera camera;
        CXForm view;
        view.m_position = C3DVector(0, -14, 10);
        view.LookAt(C3DVector(0, 0, 0), C3DVector(0, 0, 1));
        camera.SetXForm(view);
        camera.SetNear(1.0f);
        camera.SetFar(100.0f);
        camera.SetFieldOfView(1.2f);
        camera.SetAspect(1.0f);
        m_context.SetCamera(camera, nullptr);
    }

    test::TempDir m_temp;
    std::unique_ptr<test::ScopedCurrentFolder> m_folder;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    Ground m_ground;
    CParamManager m_params;
    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    test::FloorContactSeams m_floorContacts;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<std::unique_ptr<CMeshInstance>> m_instances;
    std::unique_ptr<CGroundShadowManager> m_manager;
    std::unique_ptr<CGroundDetail> m_detail;
};

TEST_F(GLGroundShadowsTest, TheSlotTextureHoldsTheSilhouetteAndItsLayerDarkensOnlyUnderTheCaster)
{
    SetShadowIntensity(1.0f);
    CMeshInstance* floor = MakeBox("Floor", CBox(C3DVector(-10, -10, -0.5f), C3DVector(10, 10, 0)), 0xFF808080u);
    test::FloorContactSeams::SetFloor(floor, floor->GetMesh()->GetGeometryBuffer()->GetFaceCount());
    const CBox casterBox(C3DVector(3, -1, 1), C3DVector(5, 1, 3));
    CMeshInstance* casterMesh = MakeBox("Caster", casterBox, WHITE);
    CBoundedObject caster;
    caster.m_box = casterBox;
    caster.m_owner = casterMesh;
    CXForm down;
    down.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
    down.m_orientation.m_rows[1] = C3DVector(0, 1, 0);
    down.m_orientation.m_rows[2] = C3DVector(1, 0, 0);
    down.m_position = C3DVector(4, 0, 30);
    CDirectionalLight light(C3DVector(1, 1, 1), down, 0x4, 100.0f, 90.0f, 50.0f, 40.0f);
    light.SetTransform(down);

    m_manager = std::make_unique<CGroundShadowManager>();
    std::vector<int32_t> counts(10, 0);
    counts[6] = 1;
    m_manager->Configure(&m_context, nullptr, counts, 40.0f);
    ASSERT_EQ(m_manager->m_slots.size(), 1u);
    m_manager->m_regionBox = CBox(C3DVector(-50, -50, -50), C3DVector(50, 50, 50));
    CGroundShadowSlot& slot = *m_manager->m_slots[0];
    slot.Assign(&caster, casterMesh, &light, 0.0f);
    slot.m_intensity = 1.0f;

    slot.Update(m_context, 2.0f);
    EXPECT_EQ(slot.m_lastUpdate, CGroundShadowSlot::UPDATE_RENDER | CGroundShadowSlot::UPDATE_REBUILD);
    ASSERT_FALSE(slot.m_layers.empty());
    EXPECT_EQ(slot.m_color.m_value, 0xFFFFFFFFu);

    // The texture laid over white darkens by its colour: the silhouette black in the middle, the
    // border untouched.
    const std::vector<uint32_t> texture = Frame(WHITE, [&]()
    {
        CScreenVertex v[4];
        const float corners[4][2] = {{0, 0}, {SIZE, 0}, {SIZE, SIZE}, {0, SIZE}};
        for (int i = 0; i < 4; ++i)
        {
            v[i].m_x = corners[i][0];
            v[i].m_y = corners[i][1];
            v[i].m_z = 0.5f;
            v[i].m_rhw = 1.0f;
            v[i].m_diffuse = WHITE;
            v[i].m_specular = 0xFF000000u;
            v[i].m_u0 = v[i].m_u1 = corners[i][0] / SIZE;
            v[i].m_v0 = v[i].m_v1 = corners[i][1] / SIZE;
        }
        const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
        m_rasterizer.DrawScreenTriangles(v, 4, indices, 2, slot.m_material, nullptr, 0.0f);
    });
    EXPECT_LT(test::Channel(texture[size_t(SIZE / 2) * SIZE + SIZE / 2], 8), 40) << std::hex
                                                                                 << texture[SIZE / 2 * SIZE + SIZE / 2];
    for (uint32_t i : {0u, SIZE - 1, SIZE * (SIZE - 1), SIZE * SIZE - 1})
        EXPECT_GT(test::Channel(texture[i], 8), 200) << i << " " << std::hex << texture[i];

    // The floor and its shadow layer on the hardware path: the floor's sections and the layer's
    // batched quads.
    for (CMeshLayer* layer : std::vector<CMeshLayer*>(floor->GetMeshLayers()))
        floor->RemoveMeshLayer(layer);
    const std::vector<uint32_t> bare = Frame(0xFF0000FFu, [&]() { m_context.DrawMeshInstance(floor); });
    for (CMeshLayer* layer : slot.m_layers)
        floor->AddMeshLayer(layer);
    const std::vector<uint32_t> shadowed = Frame(0xFF0000FFu, [&]() { m_context.DrawMeshInstance(floor); });
    const float pixel = 2.0f * VIEW_HEIGHT / float(SIZE);
    size_t inside = 0, outside = 0;
    for (uint32_t py = 0; py < SIZE; ++py)
        for (uint32_t px = 0; px < SIZE; ++px)
        {
            const size_t i = size_t(py) * SIZE + px;
            float wx, wy;
            test::WorldOfPixel(px, py, SIZE, VIEW_HEIGHT, wx, wy);
            const bool bUnder = wx > 3 + pixel && wx < 5 - pixel && std::abs(wy) < 1 - pixel;
            const bool bClear = wx < 3 - pixel || wx > 5 + pixel || std::abs(wy) > 1 + pixel;
            if (bUnder)
            {
                ++inside;
                EXPECT_LT(test::Channel(shadowed[i], 8) + 30, test::Channel(bare[i], 8))
                    << px << ", " << py << " " << std::hex << shadowed[i];
            }
            else if (bClear)
            {
                ++outside;
                EXPECT_LE(test::ColorDifference(shadowed[i], bare[i]), 6) << px << ", " << py;
            }
        }
    EXPECT_GT(inside, 8u);
    EXPECT_GT(outside, 1000u);

    // Nothing moved: the slot keeps its texture and layers and at most recolours.
    const std::vector<CMeshLayer*> layers = slot.m_layers;
    slot.Update(m_context, 3.0f);
    EXPECT_EQ(slot.m_lastUpdate & (CGroundShadowSlot::UPDATE_RENDER | CGroundShadowSlot::UPDATE_REBUILD), 0);
    EXPECT_EQ(slot.m_layers, layers);
    // A refresh request draws the texture again and is cleared.
    casterMesh->m_shadowRefreshRequest = 1;
    m_manager->RefreshCaster(casterMesh);
    EXPECT_EQ(casterMesh->m_shadowRefreshRequest, 0);
    for (CMeshLayer* layer : slot.m_layers)
        floor->RemoveMeshLayer(layer);
}

// A caster that moves less than the layers' rebuild threshold has its texture rendered again but
// keeps its layers: the silhouette must come out where those layers' projection puts the caster,
// that is, drawn with the slot camera the layers were projected through.
TEST_F(GLGroundShadowsTest, ARenderWithoutRebuildDrawsTheSilhouetteWhereTheLayersProjectTheCaster)
{
    SetShadowIntensity(1.0f);
    CMeshInstance* floor = MakeBox("Floor", CBox(C3DVector(-10, -10, -0.5f), C3DVector(10, 10, 0)), 0xFF808080u);
    test::FloorContactSeams::SetFloor(floor, floor->GetMesh()->GetGeometryBuffer()->GetFaceCount());
    const CBox casterBox(C3DVector(3, -1, 1), C3DVector(5, 1, 3));
    CMeshInstance* casterMesh = MakeBox("Caster", casterBox, WHITE);
    CBoundedObject caster;
    caster.m_box = casterBox;
    caster.m_owner = casterMesh;
    CXForm down;
    down.m_orientation.m_rows[0] = C3DVector(0, 0, -1);
    down.m_orientation.m_rows[1] = C3DVector(0, 1, 0);
    down.m_orientation.m_rows[2] = C3DVector(1, 0, 0);
    down.m_position = C3DVector(4, 0, 30);
    // A moving light: the caster never counts as still, so every update looks again.
    CDirectionalLight light(C3DVector(1, 1, 1), down, 0x4 | 0x2, 100.0f, 90.0f, 50.0f, 40.0f);
    light.SetTransform(down);

    // The widest slot texture, so that a shift below the threshold is several texels.
    constexpr uint32_t EDGE = 512;
    m_manager = std::make_unique<CGroundShadowManager>();
    std::vector<int32_t> counts(10, 0);
    counts[9] = 1;
    m_manager->Configure(&m_context, nullptr, counts, 40.0f);
    ASSERT_EQ(m_manager->m_slots.size(), 1u);
    m_manager->m_regionBox = CBox(C3DVector(-50, -50, -50), C3DVector(50, 50, 50));
    CGroundShadowSlot& slot = *m_manager->m_slots[0];
    ASSERT_EQ(slot.m_edge, int32_t(EDGE));
    slot.Assign(&caster, casterMesh, &light, 0.0f);
    slot.m_intensity = 1.0f;

    // The texture's white texels and the texel rectangle the slot camera's projection gives the
    // caster's box (the layers' texture coordinates come from the same projection).
    struct Rect
    {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        void Add(float x, float y)
        {
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    };
    auto silhouette = [&]()
    {
        Rect rect;
        auto* entry = dynamic_cast<CCustomTextureEntry*>(slot.m_material->GetPrimaryBitmap()->GetHardwareTexture());
        EXPECT_NE(entry, nullptr);
        IDirect3DSurface9* surface = entry ? entry->GetSurface(0, 0) : nullptr;
        if (!surface)
            return rect;
        IDirect3DDevice9* device = m_rasterizer.GetDevice().GetDevice();
        IDirect3DSurface9* copy = nullptr;
        D3DLOCKED_RECT locked;
        // The back buffer's format, 32 bits a texel.
        D3DSURFACE_DESC desc;
        surface->GetDesc(desc);
        EXPECT_EQ(desc.Width, EDGE);
        if (SUCCEEDED(device->CreateOffscreenPlainSurface(EDGE, EDGE, desc.Format, D3DPOOL_SYSTEMMEM, &copy)) &&
            SUCCEEDED(device->GetRenderTargetData(surface, copy)) &&
            SUCCEEDED(copy->LockRect(locked, nullptr, D3DLOCK_READONLY)))
        {
            for (uint32_t y = 0; y < EDGE; ++y)
                for (uint32_t x = 0; x < EDGE; ++x)
                {
                    const uint32_t texel = *reinterpret_cast<const uint32_t*>(
                        static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch) + x * 4);
                    // Texel x covers x .. x + 1.
                    if (test::Channel(texel, 8) > 128)
                        rect.Add(float(x), float(y)), rect.Add(float(x + 1), float(y + 1));
                }
            copy->UnlockRect();
        }
        if (copy)
            copy->Release();
        surface->Release();
        return rect;
    };
    auto projected = [&]()
    {
        Rect rect;
        for (int corner = 0; corner < 8; ++corner)
        {
            const C3DVector p = caster.m_box.GetCornerByIndex(corner);
            const C4DVector uv = TransformHomogeneous(slot.m_lightCamera.GetProjectorMatrix(), p);
            rect.Add(uv.x / uv.w * float(EDGE), uv.y / uv.w * float(EDGE));
        }
        return rect;
    };
    auto expectSame = [](const Rect& texels, const Rect& layers)
    {
        EXPECT_NEAR(texels.x0, layers.x0, 1.5f);
        EXPECT_NEAR(texels.x1, layers.x1, 1.5f);
        EXPECT_NEAR(texels.y0, layers.y0, 1.5f);
        EXPECT_NEAR(texels.y1, layers.y1, 1.5f);
    };

    slot.Update(m_context, 2.0f);
    ASSERT_EQ(slot.m_lastUpdate, CGroundShadowSlot::UPDATE_RENDER | CGroundShadowSlot::UPDATE_REBUILD);
    const std::vector<CMeshLayer*> layers = slot.m_layers;
    const Rect before = projected();
    {
        SCOPED_TRACE("rendered and projected together");
        expectSame(silhouette(), before);
    }

    // 0.03 along x: under 1 % of the light camera's width, so the layers stay, but the texture is
    // rendered again (the caster's mesh does not keep its shadow).
    const float width = slot.m_lightCamera.GetOrthographicWidth();
    ASSERT_LT(0.03f / width, 0.01f);
    casterMesh->SetLocalTransform(CXForm(C3DVector(0.03f, 0, 0)));
    casterMesh->UpdateWorldTransform();
    caster.m_box = CBox(casterBox.m_min + C3DVector(0.03f, 0, 0), casterBox.m_max + C3DVector(0.03f, 0, 0));
    slot.Update(m_context, 2.0f);
    ASSERT_EQ(slot.m_lastUpdate, CGroundShadowSlot::UPDATE_RENDER);
    EXPECT_EQ(slot.m_layers, layers);
    {
        SCOPED_TRACE("rendered again, the layers kept");
        const Rect after = projected();
        // The move is several texels: a silhouette left where it was would show.
        EXPECT_GT(std::max(std::abs(after.x0 - before.x0), std::abs(after.y0 - before.y0)), 3.0f);
        expectSame(silhouette(), after);
    }
}

TEST_F(GLGroundShadowsTest, GrassShowsItsBladeColourOverGrassCellsAndNoneOverRock)
{
    MakeGrass(false);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(m_detail->Prepare(C3DVector(0, 0, 10), m_ground, nullptr), 9);
    // The buffers hold the quads now; the records are gone, the base points stay.
    for (int32_t s = 0; s < m_detail->GetSectionCount(); ++s)
        EXPECT_TRUE(m_detail->m_sections[size_t(s)].m_quads.empty());

    const std::vector<uint32_t> pixels = Frame(0xFF404040u, [&]()
    { m_context.DrawMeshInstanceSections(m_detail.get(), MESH_DRAW_OPAQUE | MESH_DRAW_SORT_NOW); });
    // Screen left is world -x (grass), screen right world +x (rock).
    size_t greenLeft = 0, greenRight = 0;
    for (uint32_t py = 0; py < SIZE; ++py)
        for (uint32_t px = 0; px < SIZE; ++px)
        {
            const uint32_t p = pixels[size_t(py) * SIZE + px];
            const bool bGreen = test::Channel(p, 8) > 100 && test::Channel(p, 16) < 60 && test::Channel(p, 0) < 60;
            if (bGreen && px < SIZE / 2 - 2)
                ++greenLeft;
            if (bGreen && px > SIZE / 2 + 2)
                ++greenRight;
        }
    EXPECT_GT(greenLeft, 100u);
    EXPECT_EQ(greenRight, 0u);
}

// The blades' colours reach the linked shader overbright-encoded and meet its ambient colour: the
// grass shows the same blade colour in every light modulation mode.
TEST_F(GLGroundShadowsTest, GrassShowsTheSameBladeColourInEveryLightModulationMode)
{
    struct RestoreMode
    {
        int mode = GetLightModulateMode();
        ~RestoreMode() { SetLightModulateMode(mode); }
    } restore;
    double green[3] = {};
    for (int mode : {0, 1, 2})
    {
        SetLightModulateMode(mode);
        // A half-bright blade, so that blades too bright show as well as blades too dark.
        MakeGrass(false, 0xFF008000u);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(m_detail->Prepare(C3DVector(0, 0, 10), m_ground, nullptr), 9);
        const std::vector<uint32_t> pixels = Frame(0xFF404040u, [&]()
        { m_context.DrawMeshInstanceSections(m_detail.get(), MESH_DRAW_OPAQUE | MESH_DRAW_SORT_NOW); });
        // Blades against the grey background: green well above red and blue.
        double sum = 0.0;
        int count = 0;
        for (uint32_t p : pixels)
            if (test::Channel(p, 8) > test::Channel(p, 16) + 40 && test::Channel(p, 8) > test::Channel(p, 0) + 40)
            {
                sum += test::Channel(p, 8);
                ++count;
            }
        ASSERT_GT(count, 100) << "mode " << mode;
        green[mode] = sum / count;
    }
    EXPECT_NEAR(green[0], 128.0, 16.0);
    EXPECT_NEAR(green[1], green[0], 4.0);
    EXPECT_NEAR(green[2], green[0], 4.0);
}

// The grass sways with the weather's waves: two frames a second of world time apart differ where the
// blades are and are identical everywhere else (the floor under them, the background); without a
// weather object the blades stand still.
TEST_F(GLGroundShadowsTest, GrassSwaysWithTheWeathersWavesAndNothingElseMoves)
{
    CMeshInstance* floor = MakeBox("Floor", CBox(C3DVector(-10, -10, -0.5f), C3DVector(10, 10, 0)), 0xFF808080u);
    MakeGrass(true);
    if (HasFatalFailure())
        return;
    ASSERT_NE(m_detail->GetWarpParameters(), nullptr);
    EXPECT_EQ(m_detail->Prepare(C3DVector(0, 0, 10), m_ground, nullptr), 9);

    // Wave 0 runs along x at full weight, wave 1 along y at half; what the wind controller gives.
    static CWindWave s_waves[2];
    s_waves[0] = CWindWave();
    s_waves[0].m_weight = 1.0f;
    s_waves[1] = CWindWave();
    s_waves[1].m_transform.m_orientation =
        COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1));
    s_waves[1].m_weight = 0.5f;
    CAnimSeams& seams = GetAnimSeams();
    const auto previous = seams.weather.GetWaves;
    seams.weather.GetWaves = [](CWeatherManager*) -> const CWindWave* { return s_waves; };
    int weatherObject = 0; // the renderer reaches the weather only through the seam
    CEnvironmentContext environment;
    m_context.SetEnvironmentContext(&environment);
    // The world's clock is the time the waves run on.
    CGameWorld world;
    world.Init(nullptr, nullptr, nullptr, false);

    auto frame = [&](bool bGrass)
    {
        return Frame(0xFF404040u, [&]()
        {
            m_context.DrawMeshInstance(floor);
            if (bGrass)
                m_context.DrawMeshInstanceSections(m_detail.get(), MESH_DRAW_OPAQUE | MESH_DRAW_SORT_NOW);
        });
    };
    const std::vector<uint32_t> bare = frame(false);
    struct Case
    {
        const char* name;
        bool bWeather;
        bool bMoves;
    };
    for (const Case& c : {Case{"with the weather's waves", true, true}, Case{"without a weather object", false, false}})
    {
        SCOPED_TRACE(c.name);
        environment.m_weather = c.bWeather ? reinterpret_cast<CWeatherManager*>(&weatherObject) : nullptr;
        const std::vector<uint32_t> before = frame(true);
        world.Tick(1.0f);
        const std::vector<uint32_t> after = frame(true);
        size_t grass = 0, moved = 0, elsewhere = 0;
        for (size_t i = 0; i < before.size(); ++i)
        {
            const bool bGrass = before[i] != bare[i] || after[i] != bare[i];
            grass += bGrass ? 1 : 0;
            moved += before[i] != after[i] ? 1 : 0;
            if (!bGrass)
            {
                ++elsewhere;
                EXPECT_EQ(before[i], after[i]) << i;
            }
        }
        EXPECT_GT(grass, 100u);
        EXPECT_GT(elsewhere, 1000u);
        if (c.bMoves)
            EXPECT_GT(moved, 40u);
        else
            EXPECT_EQ(moved, 0u);
    }
    m_context.SetEnvironmentContext(nullptr);
    environment.m_weather = nullptr;
    seams.weather.GetWaves = previous;
}

} // namespace
