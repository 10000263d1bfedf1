// The sample terrain drawn on OpenGL through its sections: from above, every cell surrounded by its
// own ground type shows that type's texture colour; from a low camera, the top of the drawn terrain
// in each column is where the surface itself projects; a light's ground projection darkens the range
// recorded for the node it lights.
#include "support/GLFixture.h"
#include "support/Pixels.h"

#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "core/Camera.h"
#include "core/SourceDataSet.h"
#include "image/GenericDib.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "render/BufferPool.h"
#include "render/SceneDrawContext.h"
#include "render/Shaders.h"
#include "render/TextureCache.h"
#include "support/TempDir.h"
#include "terrain/GroundTypes.h"
#include "terrain/RenderablePatchGrid.h"
#include "terrain/TerrainTypeGrid.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace
{

constexpr uint32_t SIZE = 128;
constexpr int CELLS = 64;
constexpr int HEIGHTS = 65;
constexpr uint32_t BACKGROUND = 0xFFFF00FFu;

class GLTerrainTest : public GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        ASSERT_TRUE(MakeWindow(SIZE, SIZE));
        ASSERT_TRUE(m_rasterizer.Init(Window(), Video(false, SIZE, SIZE), false, true));
        m_rasterizer.GetTextureCache()->SetCompression(false);
        m_context.Attach(&m_rasterizer, nullptr);

        const std::string command =
            std::string("'") + SAMPLE_TERRAIN_EXECUTABLE + "' '" + m_folder.Path() + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
        RegisterImageAssetTypes();
        SetWorldDataSet(&m_dataSet);

        // Heights: the file keeps the bottom row first.
        const std::string file = m_folder.ReadFile("data/terrain/heights.tga");
        ASSERT_EQ(file.size(), 18u + 3u * HEIGHTS * HEIGHTS);
        std::vector<uint32_t> pixels(size_t(HEIGHTS) * HEIGHTS);
        for (int y = 0; y < HEIGHTS; ++y)
            for (int x = 0; x < HEIGHTS; ++x)
            {
                const size_t at = 18 + 3 * (size_t(HEIGHTS - 1 - y) * HEIGHTS + x);
                pixels[size_t(y) * HEIGHTS + x] = uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
                                                  uint32_t(uint8_t(file[at + 2])) << 16;
            }
        CPatchGridSettings settings;
        settings.m_sectionCount = 72;
        settings.m_textureSize = settings.m_hdTextureSize = 128;
        m_grid = std::make_unique<CRenderablePatchGrid>(settings);
        m_grid->BuildFromHeightfield(CHeightImage{pixels.data(), HEIGHTS, HEIGHTS}, C3DVector(64, 64, 10), CELLS,
                                     CELLS, C3DVector());
        m_grid->SetupTypeGrid(false, false, 0.0f);
        CTerrainTypeGrid& types = *m_grid->GetTypeGrid();
        types.LoadGroundInfo("data/terrain/groundinfo.ini", true);
        ASSERT_EQ(types.m_groundTypes.size(), 3u);
        auto* map = dynamic_cast<CMaterial*>(m_dataSet.GetAssetByName("data/terrain/groundmap.tga"));
        ASSERT_NE(map, nullptr);
        types.ApplyGroundMap(*map);
        // A neutral light: every colour corner at the middle of its 0-2 range.
        for (int32_t j = 0; j <= 2 * CELLS; ++j)
            for (int32_t i = 0; i <= 2 * CELLS; ++i)
                types.SetCorner(i, j, CColor(128, 128, 128));
    }
    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        m_grid.reset();
        SetWorldDataSet(nullptr);
        std::filesystem::current_path(m_previous);
        m_context.ReplaceRasterizer(nullptr);
        m_rasterizer.ReleaseDeviceObjects();
        GLTest::TearDown();
    }

    std::vector<uint32_t> Draw(const CCamera& selection, const CCamera& view)
    {
        m_context.SetCamera(selection, nullptr);
        m_grid->PatchPrepareForRender(m_context, {selection}, nullptr, 0.0f);
        m_context.SetCamera(view, nullptr);
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        EXPECT_TRUE(m_context.DrawMeshInstanceSections(static_cast<CRenderableInstance*>(m_grid.get()), 3));
        m_context.EndScene();
        std::vector<uint32_t> screen;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                screen.push_back(ReadBackBuffer(m_rasterizer, x, y) | 0xFF000000u);
        return screen;
    }

    CD3DRasterizer m_rasterizer;
    CSceneDrawContext m_context;
    test::TempDir m_folder;
    std::filesystem::path m_previous;
    CSourceDataSet m_dataSet;
    std::unique_ptr<CRenderablePatchGrid> m_grid;
};

// The mean colour of a ground type's texture.
uint32_t MeanColour(CMaterial& material)
{
    double sum[3] = {};
    const int steps = 16;
    for (int j = 0; j < steps; ++j)
        for (int i = 0; i < steps; ++i)
        {
            const uint32_t c = material.SampleTexture((float(i) + 0.5f) / steps, (float(j) + 0.5f) / steps, 0);
            sum[0] += c >> 16 & 0xFF, sum[1] += c >> 8 & 0xFF, sum[2] += c & 0xFF;
        }
    const double n = double(steps * steps);
    return 0xFF000000u | uint32_t(sum[0] / n + 0.5) << 16 | uint32_t(sum[1] / n + 0.5) << 8 | uint32_t(sum[2] / n + 0.5);
}

int Distance(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return worst;
}

// An orthographic camera straight down over the whole terrain: x to the right, y up the screen, two
// pixels per unit.
CCamera Above()
{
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
    return above;
}

} // namespace

TEST_F(GLTerrainTest, FromAboveEachCellInsideItsTypeShowsTheTypesColour)
{
    const CCamera above = Above();
    const std::vector<uint32_t> screen = Draw(above, above);

    CTerrainTypeGrid& types = *m_grid->GetTypeGrid();
    uint32_t means[3];
    for (int t = 0; t < 3; ++t)
        means[t] = MeanColour(*types.m_groundTypes[size_t(t)]->m_groundMaterial);
    // The pixel at the centre of every cell whose neighbours all share its type.
    struct Sample
    {
        uint8_t type;
        uint32_t pixel;
        int x, y;
    };
    std::vector<Sample> samples;
    for (int y = 1; y + 1 < CELLS; ++y)
        for (int x = 1; x + 1 < CELLS; ++x)
        {
            const uint8_t type = types.GetCellType(x, y);
            bool same = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    same = same && types.GetCellType(x + dx, y + dy) == type;
            if (!same || type >= 3)
                continue;
            // Cell centre (x + 0.5, y + 0.5) in world units, two pixels per cell, y up the screen.
            const uint32_t px = uint32_t(2 * x + 1), py = uint32_t(SIZE - 1 - (2 * y + 1));
            samples.push_back({type, screen[size_t(py) * SIZE + px], x, y});
        }
    ASSERT_GT(samples.size(), 500u);
    // The light modulation scales every type alike: one gain, fitted on the unsaturated channels.
    double num = 0.0, den = 0.0;
    for (const Sample& s : samples)
        for (int shift : {0, 8, 16})
        {
            const double drawn = double(s.pixel >> shift & 0xFF), mean = double(means[s.type] >> shift & 0xFF);
            if (drawn < 250.0)
                num += drawn * mean, den += mean * mean;
        }
    const double gain = den > 0.0 ? num / den : 0.0;
    // Neutral corners (light 1.0) show the texture as it is: one overbright step, not two.
    EXPECT_GT(gain, 0.9);
    EXPECT_LT(gain, 1.15);
    int wrong = 0;
    for (const Sample& s : samples)
    {
        uint32_t expected = 0xFF000000u;
        for (int shift : {0, 8, 16})
            expected |= uint32_t(std::min(255.0, double(means[s.type] >> shift & 0xFF) * gain + 0.5)) << shift;
        if (Distance(s.pixel, expected) > 20 && wrong++ < 5)
            ADD_FAILURE() << "cell " << s.x << ", " << s.y << " type " << int(s.type) << ": " << std::hex << s.pixel
                          << " expected " << expected;
    }
    EXPECT_EQ(wrong, 0) << "gain " << gain;
}

TEST_F(GLTerrainTest, FromALowCameraTheTopOfEachColumnFollowsTheSurface)
{
    CCamera low;
    CXForm xform(C3DVector(-12.0f, 24.0f, 9.0f));
    // Looking along +x, slightly down.
    const float pitch = 0.12f;
    xform.m_orientation.m_rows[0] = C3DVector(std::cos(pitch), 0.0f, -std::sin(pitch));
    xform.m_orientation.m_rows[1] = C3DVector(0.0f, 1.0f, 0.0f);
    xform.m_orientation.m_rows[2] = C3DVector(std::sin(pitch), 0.0f, std::cos(pitch));
    low.SetXForm(xform);
    low.SetNear(0.5f);
    low.SetFar(500.0f);
    low.SetFieldOfView(1.0f);
    low.SetAspect(1.0f);
    const std::vector<uint32_t> screen = Draw(low, low);

    // The test's own march: project surface points densely and keep each column's highest.
    std::vector<float> top(SIZE, float(SIZE));
    for (float y = 0.0f; y <= 64.0f; y += 0.125f)
        for (float x = 0.0f; x <= 64.0f; x += 0.125f)
        {
            const C3DVector p = m_grid->GetPointAt(C3DVector(x, y, 0.0f));
            const C3DVector s = low.ProjectToScreen(p, float(SIZE), float(SIZE));
            if (s.z <= 0.0f || s.x < 0.0f || s.x >= float(SIZE))
                continue;
            const size_t column = size_t(s.x);
            top[column] = std::min(top[column], s.y);
        }
    int checked = 0;
    for (uint32_t column = 0; column < SIZE; ++column)
    {
        int drawn = int(SIZE);
        for (uint32_t row = 0; row < SIZE; ++row)
            if (Distance(screen[size_t(row) * SIZE + column], BACKGROUND) > 40)
            {
                drawn = int(row);
                break;
            }
        if (top[column] >= float(SIZE) || top[column] < 1.0f)
            continue;
        ++checked;
        EXPECT_NEAR(float(drawn), top[column], 2.0f) << "column " << column;
    }
    EXPECT_GT(checked, 100);
}

namespace
{

// A light's ground geometry: one mesh, its ranges recorded in the quadtree's projection lists.
class GroundProjection : public CPatchProjectionOwner
{
public:
    bool HasProjectedObjects() const override { return true; }
    uint32_t GetMinPatchCount() const override { return 0; }
    bool IsDrawing() const override { return true; }
    CRenderableInstance* GetMeshInstance() const override { return m_instance; }
    CRenderableInstance* m_instance = nullptr;
};

// Registered over the whole terrain, draws nothing: the shadow passes run for the node.
class QuietInterface : public CGroundDrawInterface
{
};

} // namespace

// A light with a ground projection darkens the ground where the node's recorded range lies (the
// first two triangles of the light's mesh, drawn under the multiplying shadow override) and nowhere
// else; without the projection the section shows the painted ground alone.
TEST_F(GLTerrainTest, ALightsGroundProjectionDarkensTheRangeRecordedForTheNode)
{
    // Two squares well above the ground, each two triangles, in one white two-sided section.
    std::vector<MeshTriangle> triangles;
    const float squares[2][2] = {{10.0f, 22.0f}, {42.0f, 54.0f}};
    for (const auto& square : squares)
    {
        const C3DVector a(square[0], 10.0f, 40.0f), b(square[1], 10.0f, 40.0f), c(square[1], 54.0f, 40.0f),
            d(square[0], 54.0f, 40.0f);
        for (const auto& corners : {std::array<C3DVector, 3>{a, b, c}, std::array<C3DVector, 3>{a, c, d}})
        {
            MeshTriangle& triangle = triangles.emplace_back();
            for (int k = 0; k < 3; ++k)
            {
                triangle.m_positions[k] = corners[size_t(k)];
                triangle.m_normals[k] = C3DVector(0, 0, 1);
                triangle.m_uvs[k] = C2DVector(0.5f, 0.5f);
            }
        }
    }
    auto mesh = BuildShadedMesh("Light pool", BuildGeometryFromTriangles(triangles, 1), 0);
    ASSERT_NE(mesh, nullptr);
    CMaterial* white = test::SolidMaterial("Light pool", 0xFFFFFFFFu, 0);
    white->m_materialFlags |= 0x800;
    white->UpdateRenderFlags();
    mesh->SetMaterials({white});
    FinishShadedMesh(*mesh, nullptr);
    mesh->m_shaderLODs = {{m_rasterizer.FindShader(SHADER_SOURCE), FLT_MAX}};
    mesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
    m_rasterizer.GetBufferPool().AddBatch({mesh.get()});
    ASSERT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
    m_context.EndScene();
    CEnvironmentContext environment;
    environment.m_lightList = new CLightList(&environment);
    const CBox everywhere(C3DVector(-100, -100, -100), C3DVector(200, 200, 200));
    CLight* light = new CAmbientLight(C3DVector(1.0f, 1.0f, 1.0f), everywhere, LIGHT_ON | LIGHT_CASTS_SHADOWS, 1.0f);
    environment.m_lightList->AddLight(light);
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    // Lit white by the light it belongs to.
    instance.SetupLightReceivers(true, 0.0f, 0.0f, true);
    instance.m_lightReceiver->AttachList(environment.m_lightList);
    instance.m_lightReceiver->UpdatePosition();
    instance.m_lightReceiver->RebuildCandidates();
    // The projection's owner draws its instance by ranges: its shader is chosen once, not per frame.
    instance.m_currentShader = m_rasterizer.FindShader(SHADER_SOURCE);

    // The node's record: one quad, that is the section's first two triangles (after the build's
    // reordering; their centres are where the darkening must show).
    const CGeometryBuffer& geometry = *mesh->GetGeometryBuffer();
    ASSERT_EQ(geometry.GetSectionFaceCount(0), 4u);
    C2DVector centres[4];
    for (uint32_t f = 0; f < 4; ++f)
    {
        uint16_t corners[3];
        geometry.GetFaceVertices(geometry.GetSectionFirstFace(0) + f, corners);
        C3DVector sum;
        for (uint16_t corner : corners)
        {
            C3DVector p;
            geometry.GetVertexPosition(corner, p);
            sum = sum + p;
        }
        centres[f] = C2DVector(sum.x / 3.0f, sum.y / 3.0f);
    }
    GroundProjection projection;
    projection.m_instance = &instance;
    CGroundDrawInterface* quiet = new QuietInterface();
    auto* root = static_cast<CRenderablePatchNode*>(m_grid->CPatchGroup::GetRoot());
    root->m_interfaces.push_back(quiet);
    root->m_projections.push_back({&projection, 0, 1});

    m_context.SetEnvironmentContext(&environment);
    const CCamera above = Above();
    m_context.SetCamera(above, nullptr);
    const auto frame = [&]()
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_grid->DrawSectionGround(m_context, root, true);
        m_context.EndScene();
        std::vector<uint32_t> screen;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
                screen.push_back(ReadBackBuffer(m_rasterizer, x, y) | 0xFF000000u);
        return screen;
    };
    const std::vector<uint32_t> plain = frame();
    light->m_groundProjection = &projection;
    const std::vector<uint32_t> projected = frame();
    m_context.SetEnvironmentContext(nullptr);
    root->m_interfaces.clear();
    root->m_projections.clear();
    delete quiet;
    delete environment.m_lightList;
    environment.m_lightList = nullptr;

    const auto brightness = [](uint32_t c) { return int(c >> 16 & 0xFF) + int(c >> 8 & 0xFF) + int(c & 0xFF); };
    for (uint32_t f = 0; f < 4; ++f)
    {
        const uint32_t px = uint32_t(2.0f * centres[f].x), py = SIZE - 1 - uint32_t(2.0f * centres[f].y);
        const uint32_t before = plain[size_t(py) * SIZE + px], after = projected[size_t(py) * SIZE + px];
        ASSERT_NE(before, BACKGROUND) << f;
        if (f < 2)
            EXPECT_LT(brightness(after) + 150, brightness(before)) << "triangle " << f << std::hex << " " << before
                                                                   << " " << after;
        else
            EXPECT_LE(test::ColorDifference(after, before), 4) << "triangle " << f << std::hex << " " << before
                                                               << " " << after;
    }
    // Outside both squares nothing changed.
    for (const C2DVector& point : {C2DVector(5.0f, 32.0f), C2DVector(32.0f, 32.0f), C2DVector(60.0f, 60.0f)})
    {
        const uint32_t px = uint32_t(2.0f * point.x), py = SIZE - 1 - uint32_t(2.0f * point.y);
        EXPECT_LE(test::ColorDifference(projected[size_t(py) * SIZE + px], plain[size_t(py) * SIZE + px]), 4)
            << point.x << ", " << point.y;
    }
    m_rasterizer.ReleaseRenderableSource(mesh.get());
}
