// A buggy's skid marks on the physics level's floor, drawn on OpenGL and seen from above: the floor
// darkens along the marks and nowhere else, and once the marks are older than their strips' life
// the floor shows its own colour again.
#include "support/GLTopDownFixture.h"
#include "support/Pixels.h"

#include "../vehicles/VehicleTestWorld.h"

#include "anim/Light.h"
#include "image/Material.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshLayer.h"
#include "physics/SkidMarks.h"

#include <filesystem>
#include <functional>

using namespace vehicle_test;

namespace
{

constexpr uint32_t BACKGROUND = 0xFF0000FFu;
// The camera's height over the floor: with a quarter-turn field of view the frame spans twice this.
constexpr float VIEW_HEIGHT = 4.0f;

class GLSkidMarks : public GLTopDownTest
{
protected:
    void SetUp() override
    {
        GLTopDownTest::SetUp();
        SetLightColorScale(1, 1, 1);
        m_savedWorldSeams = GetWorldSeams();
        m_savedLevelSeams = GetLevelSeams();
        m_savedMeshSeams = GetMeshSeams();
        RegisterPhysics();
        m_params.RegisterBasicTypes();
        RegisterImageAssetTypes();
        m_here = std::make_unique<test::ScopedCurrentFolder>(m_folder.Path());
        std::filesystem::create_directories(m_folder / "data/textures");
        const std::vector<uint8_t> tread = EncodePhysicsSkidMarkTexture();
        m_folder.WriteFile(PHYSICS_LEVEL_SKID_TEXTURE, std::string(tread.begin(), tread.end()));
        SetWorldDataSet(&m_dataSet);
        g_clock = 0.0f;
        SetCollisionCacheClock(Clock);
        m_octree = std::make_unique<COctree>();
        m_octree->CreateRoot(kRootBox);
        CPhysicsWorldSettings settings;
        settings.m_bounds = kRootBox;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = m_octree.get();
        m_world = CreatePhysicsWorld(&settings);
        ASSERT_NE(m_world, nullptr);
        // The floor drawn by the context's own transform.
        m_groundMesh = BuildPhysicsGroundMesh();
        m_groundMesh->m_shaderLODs.clear();
        m_groundMesh->GetGeometryBuffer()->m_batchHandle = GEOMETRY_BATCH_WAITING;
        m_groundInstance.Init(m_groundMesh.get(), nullptr, nullptr);
        m_groundInstance.SetupLightReceivers(false, 0.0f, 0.0f, true);
        m_ground = CreateMeshCollision({&m_groundInstance});
        ASSERT_NE(m_ground, nullptr);
        SetSettings(&m_settings);
        m_settings.m_bindings.assign(size_t(SETTINGS_BINDING_ROWS) * SETTINGS_BINDING_COLUMNS, 0);
        for (int32_t action : {VEHICLE_ACTION_FORWARD, VEHICLE_ACTION_BACK, VEHICLE_ACTION_LEFT, VEHICLE_ACTION_RIGHT,
                               VEHICLE_ACTION_HANDBRAKE, VEHICLE_ACTION_FLIP})
            m_settings.SetBinding(INPUT_SLOT_KEYBOARD, action, kCodeBase + action, false);
        m_gameWorld = std::make_unique<DrivingWorld>();
        SetWorldDataSet(&m_dataSet);
    }

    void TearDown() override
    {
        if (m_context.IsInScene())
            m_context.EndScene();
        for (CGameObject* object : m_objects)
            delete object;
        m_objects.clear();
        m_gameWorld.reset();
        m_meshes.clear();
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_world);
        m_world = nullptr;
        m_octree.reset();
        m_rasterizer.ReleaseRenderableSource(m_groundMesh.get());
        SetCollisionCacheClock(nullptr);
        SetSettings(nullptr);
        SetWorldDataSet(nullptr);
        m_here.reset();
        GetMeshSeams() = m_savedMeshSeams;
        GetLevelSeams() = m_savedLevelSeams;
        GetWorldSeams() = m_savedWorldSeams;
        GLTopDownTest::TearDown();
    }

    CVehicle* Spawn(const C3DVector& at)
    {
        m_meshes.push_back(BuildPhysicsBuggyMesh((m_folder / "buggy.vconst").c_str()));
        CGameObject* object = GetLevelSeams().bodies.Create(OBJECT_CLASS_VEHICLE);
        EXPECT_NE(object, nullptr);
        if (!object)
            return nullptr;
        m_objects.push_back(object);
        CSpawnRecord record;
        record.m_kind = OBJECT_CLASS_VEHICLE;
        record.m_placement = CXForm(at);
        EXPECT_TRUE(GetWorldSeams().level.InitSpawnedObject(object, reinterpret_cast<CAsset*>(m_meshes.back().get()),
                                                            record));
        return AsVehicle(object);
    }

    static void Drive(CVehicle* vehicle) { DrivingWorld::Driven().insert(vehicle); }

    // The camera straight over the point.
    void LookDownAt(float x, float y)
    {
        m_camera.SetXForm(CXForm(COrientation(C3DVector(0, 0, -1), C3DVector(0, 1, 0), C3DVector(1, 0, 0)),
                                 C3DVector(x, y, VIEW_HEIGHT)));
        m_context.SetCamera(m_camera, nullptr);
    }

    std::vector<uint32_t> Frame()
    {
        EXPECT_TRUE(m_context.BeginScene(nullptr, nullptr, true));
        m_context.Clear(true, true, BACKGROUND);
        m_context.DrawMeshInstance(&m_groundInstance);
        m_context.EndScene();
        std::vector<uint32_t> pixels;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                pixels.push_back(Pixel(x, y));
        return pixels;
    }

    static int Brightness(uint32_t colour)
    {
        return test::Channel(colour, 16) + test::Channel(colour, 8) + test::Channel(colour, 0);
    }

    // Ticks of 1/60 s: the physics world, then the vehicles.
    void Run(int ticks)
    {
        for (int n = 0; n < ticks; ++n)
        {
            g_clock += kStep;
            if (m_device)
                m_device->Sample(kStep);
            m_world->Update(kStep);
            for (CGameObject* object : m_objects)
                object->Tick(kStep);
        }
    }

    void Script(std::vector<ScriptedDevice::Entry> table)
    {
        for (ScriptedDevice::Entry& entry : table)
            entry.m_code += kCodeBase;
        auto device = std::make_unique<ScriptedDevice>(std::move(table));
        m_device = device.get();
        m_input.SetDevice(INPUT_SLOT_KEYBOARD, std::move(device));
    }

    // The pixel rectangle (inclusive) that the floor points cover.
    struct PixelRect
    {
        int x0 = SIZE, y0 = SIZE, x1 = -1, y1 = -1;
        bool Contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    };
    PixelRect Cover(const std::vector<C3DVector>& points, int margin)
    {
        PixelRect rect;
        for (const C3DVector& point : points)
        {
            int x, y;
            Project(point, x, y);
            rect.x0 = std::min(rect.x0, x - margin);
            rect.y0 = std::min(rect.y0, y - margin);
            rect.x1 = std::max(rect.x1, x + margin);
            rect.y1 = std::max(rect.y1, y + margin);
        }
        return rect;
    }

    // Pixels along the line from a to b (one per pixel step) that the marked frame shows darker than
    // the bare one by at least the amount (summed over red, green and blue); how many were looked at.
    int DarkenedAlong(const std::vector<uint32_t>& bare, const std::vector<uint32_t>& marked, const C3DVector& a,
                      const C3DVector& b, int amount, int& looked)
    {
        int darkened = 0;
        looked = 0;
        const int steps = int((b - a).Length() * float(SIZE) / (2.0f * VIEW_HEIGHT)) + 1;
        int lastX = -1, lastY = -1;
        for (int k = 0; k <= steps; ++k)
        {
            int x, y;
            Project(a + (b - a) * (float(k) / float(steps)), x, y);
            if ((x == lastX && y == lastY) || x < 0 || y < 0 || x >= SIZE || y >= SIZE)
                continue;
            lastX = x, lastY = y;
            const size_t i = size_t(y) * SIZE + size_t(x);
            ++looked;
            darkened += Brightness(marked[i]) + amount <= Brightness(bare[i]) ? 1 : 0;
        }
        return darkened;
    }

    // Pixels outside the rectangles whose colour differs from the bare frame.
    static int ChangedOutside(const std::vector<uint32_t>& bare, const std::vector<uint32_t>& marked,
                              const std::vector<PixelRect>& rects)
    {
        int changed = 0;
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
            {
                bool bInside = false;
                for (const PixelRect& rect : rects)
                    bInside = bInside || rect.Contains(x, y);
                const size_t i = size_t(y) * SIZE + size_t(x);
                changed += !bInside && !Near(marked[i], bare[i], 2) ? 1 : 0;
            }
        return changed;
    }

    CWorldSeams m_savedWorldSeams;
    CLevelSeams m_savedLevelSeams;
    CMeshSeams m_savedMeshSeams;
    CParamManager m_params;
    test::TempDir m_folder;
    std::unique_ptr<test::ScopedCurrentFolder> m_here;
    CSourceDataSet m_dataSet;
    CSettings m_settings;
    CInputMan m_input;
    ScriptedDevice* m_device = nullptr;
    std::unique_ptr<COctree> m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
    std::unique_ptr<DrivingWorld> m_gameWorld;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<CGameObject*> m_objects;
};

} // namespace

// The strips of a buggy, fed a straight skid of one wheel along y = 1: the floor darkens along the
// mark, nowhere else, and 7 s of updates later it is the floor again.
TEST_F(GLSkidMarks, AWheelsStripDarkensTheFloorAlongItsMarkUntilItFades)
{
    CVehicle* vehicle = Spawn(C3DVector(0, 0, 0.1f));
    ASSERT_NE(vehicle, nullptr);
    ASSERT_EQ(vehicle->GetSkidStripCount(), 4u);
    auto* material = dynamic_cast<CMaterial*>(m_dataSet.GetAssetByName(VEHICLE_SKID_MATERIAL));
    ASSERT_NE(material, nullptr);
    LookDownAt(0.0f, 1.0f);
    const std::vector<uint32_t> bare = Frame();

    // 3 m of skid at 4.5 m/s from x = -2, a quad per update.
    CSkidMarkStrip* strip = vehicle->GetSkidStrip(0);
    const C3DVector velocity(4.5f, 0, 0);
    for (int k = 0; k <= 10; ++k)
        strip->Update(VEHICLE_SKID_STEP, true, CXForm(C3DVector(-2.0f + 0.3f * float(k), 1.0f, 0.0f)), velocity);
    ASSERT_FALSE(strip->GetLayers().empty());
    EXPECT_EQ(strip->GetLayers()[0]->m_target, static_cast<CRenderableInstance*>(&m_groundInstance));
    const std::vector<uint32_t> marked = Frame();

    // Along the middle of the mark (2 x 0.2 wide about y = 1 from x = -2 to 1), clear of the run's
    // faint start and fading-in end, every pixel is darker; beyond a pixel around it none changed.
    int looked = 0;
    EXPECT_EQ(DarkenedAlong(bare, marked, C3DVector(-1.2f, 1, 0), C3DVector(0.4f, 1, 0), 12, looked), looked);
    EXPECT_GE(looked, 12);
    const PixelRect mark = Cover({C3DVector(-2, 0.8f, 0), C3DVector(1, 1.2f, 0)}, 1);
    EXPECT_EQ(ChangedOutside(bare, marked, {mark}), 0);

    // Updates off the ground for 7 s: the mark is gone.
    for (int k = 0; k < int(7.0f / VEHICLE_SKID_STEP); ++k)
        strip->Update(VEHICLE_SKID_STEP, false, CXForm(C3DVector(1.0f, 1.0f, 0.0f)), velocity);
    EXPECT_TRUE(strip->GetLayers().empty());
    const std::vector<uint32_t> faded = Frame();
    EXPECT_EQ(ChangedOutside(bare, faded, {}), 0);
}

// A buggy at speed brakes with the handbrake on the floor: its locked wheels' marks darken the
// floor along their path and nowhere else, and 7 s later the floor shows its own colour again.
TEST_F(GLSkidMarks, ABuggyBrakingWithTheHandbrakeMarksTheFloorAlongItsPath)
{
    CVehicle* vehicle = Spawn(C3DVector(-11.0f, 2.5f, 0.1f));
    ASSERT_NE(vehicle, nullptr);
    Run(30);
    LookDownAt(-0.5f, 2.5f);
    const std::vector<uint32_t> bare = Frame();

    // Full throttle for 1.25 s, then the handbrake until it stands; every quad the strips lay
    // is kept, those of the braking apart.
    Drive(vehicle);
    Script({{0.0f, VEHICLE_ACTION_FORWARD, 1.0f}, {1.24f, VEHICLE_ACTION_FORWARD, 0.0f},
            {1.24f, VEHICLE_ACTION_HANDBRAKE, 1.0f}});
    struct Quad
    {
        C3DVector corners[4];
    };
    std::vector<Quad> laid;
    std::vector<std::vector<Quad>> braking(4);
    const CVehicleBody* body = vehicle->GetVehicleBody();
    for (int n = 0; n < 240; ++n)
    {
        Quad before[4];
        int32_t runs[4];
        for (uint32_t i = 0; i < 4; ++i)
        {
            const CSkidMarkStrip* strip = vehicle->GetSkidStrip(i);
            before[i].corners[0] = strip->GetLastLeft();
            before[i].corners[1] = strip->GetLastRight();
            runs[i] = strip->GetRunLength();
        }
        Run(1);
        for (uint32_t i = 0; i < 4; ++i)
        {
            const CSkidMarkStrip* strip = vehicle->GetSkidStrip(i);
            if (runs[i] < 0 || strip->GetRunLength() != runs[i] + 1)
                continue;
            Quad quad = before[i];
            quad.corners[2] = strip->GetLastRight();
            quad.corners[3] = strip->GetLastLeft();
            laid.push_back(quad);
            if (body->GetDriveFlag())
                braking[i].push_back(quad);
        }
        if (n > 60 && body->GetLinearVelocity().Length() < 0.05f)
            break;
    }
    ASSERT_LT(body->GetLinearVelocity().Length(), 0.1f);
    const std::vector<uint32_t> marked = Frame();

    // Along the middle of each wheel's braking marks (their ends still fading in) the floor is darker.
    int looked = 0, darkened = 0;
    for (const std::vector<Quad>& quads : braking)
    {
        EXPECT_GE(quads.size(), 8u);
        for (size_t q = 3; q + 4 < quads.size(); ++q)
        {
            const Quad& quad = quads[q];
            const C3DVector from = (quad.corners[0] + quad.corners[1]) * 0.5f;
            const C3DVector to = (quad.corners[2] + quad.corners[3]) * 0.5f;
            int count = 0;
            darkened += DarkenedAlong(bare, marked, from, to, 12, count);
            looked += count;
        }
    }
    EXPECT_GE(looked, 20);
    EXPECT_EQ(darkened, looked);
    // Clear of every quad laid, nothing changed.
    std::vector<PixelRect> covers;
    for (const Quad& quad : laid)
        covers.push_back(Cover({quad.corners[0], quad.corners[1], quad.corners[2], quad.corners[3]}, 2));
    EXPECT_EQ(ChangedOutside(bare, marked, covers), 0);

    // Standing for 7 s: the marks have aged away.
    Run(420);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(vehicle->GetSkidStrip(i)->GetLayers().empty()) << i;
    EXPECT_EQ(ChangedOutside(bare, Frame(), {}), 0);
}
