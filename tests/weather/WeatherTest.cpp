// The weather manager against a fake level (fog, sky fog, lights, hierarchy, sky and terrain meshes,
// camera) and fake particle systems: events and their order, blends, the wind from the sample wind
// controller, precipitation, the fog it applies, the schemas it registers and a 3-D screen's weather.
#include "level/Weather.h"

#include "anim/AnimSeams.h"
#include "anim/AnimationInfo.h"
#include "anim/Environment.h"
#include "anim/Fog.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "level/LevelSeams.h"
#include "mesh/AttachPoint.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshGeometry.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "scene/FakeSpatialHierarchy.h"
#include "support/TempDir.h"
#include "ui/UIManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr float kPi = 3.14159265358979f;

// Fake particle systems: addresses of this array, one per created name.
struct FakeSystems
{
    // Names in creation order. A system's place here is also its slot in m_slots and its key in
    // the maps below, so the first one made is 0. A refused name takes no place.
    std::vector<std::string> m_created;
    // An entry appears once the seam is called for that system. Tests compare the whole map, so a
    // system that was never given a strength fails the comparison just as a wrong value does.
    std::map<int, float> m_strength;
    std::map<int, CXForm> m_transform;
    // Sum of the time steps passed to Update. A key starts at zero on first use, so one tick of
    // 0.25 leaves exactly 0.25.
    std::map<int, float> m_updated;
    int m_rendered = 0;
    int m_deleted = 0;
    float m_forwardOffset = 0.0f;
    // The bytes are not read; their addresses serve as the system handles. The array must hold as
    // many slots as a test creates systems.
    char m_slots[MAX_PRECIP_TYPES] = {};

    // Undoes the cast made in CreateSystem: the distance in chars from the start of m_slots is the
    // creation index. The handle must come from this same object, because the difference means
    // nothing for a pointer into another array.
    int Index(CParticleSystemInstance* system) const
    {
        return int(reinterpret_cast<char*>(system) - m_slots);
    }
};
// The seam lambdas capture nothing, so they reach the running test's objects through this pointer
// and the two globals below. SetUp and the Use helpers set them, and TearDown clears them.
FakeSystems* g_systems = nullptr;

// The level: an environment with a fog state, a light list and a hierarchy of known extent.
class FakeLevel : public CEnvironmentContext
{
public:
    // The box fixes the numbers used by the ambient light test. The hierarchy is a member of this
    // object, so the inherited pointer is aimed at its address once CreateParts has run.
    FakeLevel() : m_hierarchy(CBox(C3DVector(0, 0, 0), C3DVector(100, 200, 10)))
    {
        CreateParts(false);
        m_spatialHierarchy = &m_hierarchy;
    }
    // Members are destroyed before the base class, so the base destructor would otherwise hold a
    // pointer to a hierarchy that is already gone and was never a heap object.
    ~FakeLevel() override { m_spatialHierarchy = nullptr; }

    test::FakeSpatialHierarchy m_hierarchy;
    CFogState m_skyFog;
    // When false, the GetSkyFogState seam returns null, which is how a test plays a level without
    // a separate sky fog.
    bool m_hasSkyFog = true;
    CMeshInstance* m_sky = nullptr;
    // Borrowed pointers to instances local to a test; the level does not delete them.
    std::vector<CMeshInstance*> m_terrain;
};
FakeLevel* g_level = nullptr;
CCamera* g_camera = nullptr;

class TestWorld : public CGameWorld
{
public:
    TestWorld() { Init(nullptr, nullptr, nullptr, false); }
    // Writes the inherited pointer directly. The object stays with the fixture, so TearDown sets
    // this back to null before the world is destroyed.
    void SetLevel(CGameObject* level) { m_level = level; }
};

// A table of one-clip sequences: each header followed by its clip on the mesh's own node.
std::unique_ptr<CAnimationInfo> SequenceTable(const std::vector<const char*>& names)
{
    auto table = std::make_unique<CAnimationInfo>();
    // Two entries per name: the header of name i is at 2i and its clip at 2i + 1. For {"Dawn",
    // "Dusk"} that makes four entries, with Dusk's header at index 2, which is where the sky test
    // looks for it.
    table->AllocateSequences(uint16_t(2 * names.size()));
    for (uint32_t i = 0; i < names.size(); ++i)
    {
        CAnimationSequence& header = *table->GetSequence(2 * i);
        header.SetName(names[i]);
        header.m_kind = ANIM_SEQUENCE_KIND_HEADER;
        // For a header this is the number of clips that follow it, here the one at the next index.
        // The test of a header counting past the table overwrites this field.
        header.m_countOrId = 1;
        CAnimationSequence& clip = *table->GetSequence(2 * i + 1);
        clip.SetName("");
        clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
    }
    // The entries stand in pair order with unnamed clips between the headers, so the table is not
    // marked as sorted.
    table->m_sorted = 0;
    table->m_attachType = ATTACH_ANIMATION_INFO;
    return table;
}

// A mesh with a sequence table and a precipitation list, saved where the weather looks for it.
void SaveWindMesh(const std::vector<const char*>& sequences, const std::string& precipitation)
{
    auto mesh = BuildShadedMesh("wind", BuildBoxGeometry(CBox(C3DVector(), 0.1f)), 0);
    // An empty sequence list or an empty text leaves that attach point out, so a test can have a
    // wind mesh with just one of the two.
    if (!sequences.empty())
        mesh->AddAttachPoint(SequenceTable(sequences), false, -1);
    if (!precipitation.empty())
    {
        auto point = CreateAttachPoint(ATTACH_STRING);
        point->m_attachType = ATTACH_STRING;
        // The cast is valid because the attach point was created as ATTACH_STRING two lines above;
        // the factory returns it as the general type.
        static_cast<CStringAttach&>(*point).m_text = precipitation;
        mesh->AddAttachPoint(std::move(point), false, -1);
    }
    // The path is relative, so the mesh lands in whatever folder is current. SetUp has made that
    // the test's temporary folder; the damaged mesh test switches it on purpose.
    std::filesystem::create_directories("data/objects/wind");
    // A failed ASSERT leaves this helper but not the test that called it, so the caller runs on
    // and its own checks fail afterwards.
    ASSERT_TRUE(FinishShadedMesh(*mesh, WIND_CONTROLLER_MESH));
}

// Each test gets a fresh temporary folder as the current folder, a parameter manager, a world and
// fake particle seams. A level, a camera and the shared manager are added on request through the
// Use helpers and Manager, so a test that skips them runs the weather without them.
class WeatherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the switch so that TearDown can leave the temporary folder again.
        m_savedFolder = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
        RegisterMeshGeometry();
        RegisterShadedMeshAssetType();
        RegisterImageAssetTypes();
        RegisterAnimation();
        m_params.RegisterBasicTypes();
        m_world = std::make_unique<TestWorld>();
        RegisterWeather();
        g_systems = &m_systems;

        CLevelSeams& level = GetLevelSeams();
        // A name containing "missing" plays an asset that cannot be loaded: null comes back and
        // nothing is recorded. Otherwise the name is pushed first, so size() - 1 is the slot just
        // taken: the third system made gets slot 2.
        level.particles.CreateSystem = [](const char* name, CXFormNode*, const CXForm&,
                                          float) -> CParticleSystemInstance*
        {
            if (std::string(name).find("missing") != std::string::npos)
                return nullptr;
            g_systems->m_created.push_back(name);
            return reinterpret_cast<CParticleSystemInstance*>(
                &g_systems->m_slots[g_systems->m_created.size() - 1]);
        };
        level.particles.SetStrength = [](CParticleSystemInstance* s, float v)
        { g_systems->m_strength[g_systems->Index(s)] = v; };
        level.particles.SetTransform = [](CParticleSystemInstance* s, const CXForm& x)
        { g_systems->m_transform[g_systems->Index(s)] = x; };
        level.particles.Update = [](CParticleSystemInstance* s, float dt)
        { g_systems->m_updated[g_systems->Index(s)] += dt; };
        level.particles.Render = [](CParticleSystemInstance*, CSceneDrawContext*)
        { ++g_systems->m_rendered; };
        level.particles.Delete = [](CParticleSystemInstance*) { ++g_systems->m_deleted; };
        level.particles.GetForwardOffset = [](CParticleSystemInstance*)
        { return g_systems->m_forwardOffset; };
    }
    // The manager goes first, while the seams, the globals and the level it may still reach are in
    // place. The seams are then reset so that no later test calls lambdas using the cleared
    // globals. The folder is restored last, before m_dir is destroyed along with the fixture.
    void TearDown() override
    {
        m_manager.reset();
        m_level.reset();
        g_level = nullptr;
        g_camera = nullptr;
        g_systems = nullptr;
        m_world->SetLevel(nullptr);
        m_world.reset();
        GetAnimSeams() = CAnimSeams();
        GetLevelSeams() = CLevelSeams();
        GetWorldSeams() = CWorldSeams{};
        std::filesystem::current_path(m_savedFolder);
    }

    // A level the weather reaches through the seams, with a camera when asked.
    FakeLevel& UseLevel()
    {
        // The seams read g_level when they are called, so a test may change the sky, the terrain
        // or the sky fog flag after this and the weather sees the new values.
        m_level = std::make_unique<FakeLevel>();
        g_level = m_level.get();
        CAnimSeams& anim = GetAnimSeams();
        anim.level.GetCurrentLevel = []() -> CEnvironmentContext* { return g_level; };
        anim.level.GetSkyFogState = [](CEnvironmentContext*)
        { return g_level->m_hasSkyFog ? &g_level->m_skyFog : nullptr; };
        anim.level.GetSkyMesh = [](CEnvironmentContext*) { return g_level->m_sky; };
        // Appends to the caller's list and keeps what is already in it.
        anim.level.GetTerrainMeshes = [](CEnvironmentContext*, std::vector<CMeshInstance*>& out)
        { out.insert(out.end(), g_level->m_terrain.begin(), g_level->m_terrain.end()); };
        return *m_level;
    }
    // Makes the fixture's camera the active one. The world needs a level object for the camera to
    // be asked for, so an otherwise unused game object is set as the level.
    void UseCamera(const CXForm& xform, float nearDistance)
    {
        m_camera.SetXForm(xform);
        m_camera.SetNear(nearDistance);
        g_camera = &m_camera;
        m_world->SetLevel(&m_levelObject);
        CWorldSeams& world = GetWorldSeams();
        // The camera travels under another type purely as a handle. GetCameraRecord casts it back
        // before it is used, so the two seams must be replaced together.
        world.level.GetActiveCamera = [](CGameObject*)
        { return reinterpret_cast<CControllableObject*>(g_camera); };
        world.level.GetCameraRecord = [](CControllableObject* camera) -> const CCamera*
        { return reinterpret_cast<CCamera*>(camera); };
    }
    // Created on first use, so a test can set up its level, camera and wind mesh beforehand. Later
    // calls in the same test return the same manager with its state and queue.
    CWeatherManager& Manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<CWeatherManager>();
        return *m_manager;
    }
    // Both times are in seconds. The remaining fields keep the record's own defaults, so a test
    // sets just what it checks.
    static CWeatherRecord Event(float forecast, float transition)
    {
        CWeatherRecord record;
        record.m_forecastTime = forecast;
        record.m_transitionTime = transition;
        return record;
    }

    // Declared first and so destroyed last, after the members that may have files open in it.
    test::TempDir m_dir;
    std::filesystem::path m_savedFolder;
    CParamManager m_params;
    std::unique_ptr<TestWorld> m_world;
    // The handles given to the weather are addresses inside this object, so it must stay where it
    // is during a test. Assigning a new FakeSystems to it clears the records but keeps the
    // addresses.
    FakeSystems m_systems;
    std::unique_ptr<FakeLevel> m_level;
    CGameObject m_levelObject;
    CCamera m_camera;
    std::unique_ptr<CWeatherManager> m_manager;
};

void ExpectNear(const C3DVector& a, const C3DVector& b, float tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Unit vector in the XY plane, counted from +x toward +y: 0 gives (1, 0, 0) and 90 gives (0, 1,
// 0), within rounding.
C3DVector Heading(float degrees)
{
    return C3DVector(std::cos(degrees * kPi / 180.0f), std::sin(degrees * kPi / 180.0f), 0.0f);
}

// --- Records and the queue ---

TEST_F(WeatherTest, ANewManagerStartsFromTheInitialValues)
{
    CWeatherManager& weather = Manager();
    for (const CWeatherRecord* state : std::initializer_list<const CWeatherRecord*>{
             &weather.GetCurrentState(), &weather.GetTargetState(), &weather.GetBlendStartState(),
             &weather.GetDefaultState()})
    {
        EXPECT_EQ(state->m_affectFog, 1);
        EXPECT_EQ(state->m_fogColorFromAmbientLight, 0);
        EXPECT_EQ(state->m_precipType, 0);
        EXPECT_EQ(state->m_temperature, 25.0f);
        EXPECT_EQ(state->m_transitionTime, 10.0f);
        EXPECT_EQ(state->m_fogParams.m_fogDistance, 1000.0f);
        EXPECT_TRUE(state->m_windOrientation.IsIdentity(0.0f));
    }
    // With no blend started both times are -1. This differs from a finished or immediate blend,
    // which leaves the time at 0.
    EXPECT_EQ(weather.GetBlendDuration(), -1.0f);
    EXPECT_EQ(weather.GetBlendTimeLeft(), -1.0f);
    EXPECT_EQ(weather.GetEventClockRate(), 1.0f);
    EXPECT_FALSE(weather.HasStateChanged());
    EXPECT_EQ(weather.GetWave(0).m_scale, 1.0f);
    EXPECT_EQ(weather.GetWave(1).m_inverseScale, 1.0f);
    EXPECT_EQ(weather.GetWave(1).m_weight, 0.0f);
}

TEST_F(WeatherTest, EventsQueueByForecastAndDropLaterOnes)
{
    struct Case
    {
        std::vector<float> queued;
        float added;
        // Dropping removes the queued events behind the new one, and equal forecasts count as
        // behind. Adding 1 to {1, 3, 5} therefore leaves a single event, the new one, while adding
        // 2 leaves {1, 2}.
        bool bDropLater;
        std::vector<float> expected;
        int addedAt; // where the new event lands
    };
    const Case cases[] = {
        {{1, 3, 5}, 2, false, {1, 2, 3, 5}, 1},
        {{1, 3, 5}, 3, false, {1, 3, 3, 5}, 1}, // an equal forecast goes before the earlier one
        {{1, 3, 5}, 9, false, {1, 3, 5, 9}, 3},
        {{1, 3, 5}, 0, false, {0, 1, 3, 5}, 0},
        {{1, 3, 5}, 2, true, {1, 2}, 1},
        {{1, 3, 5}, 1, true, {1}, 0},
        {{}, 4, true, {4}, 0},
    };
    for (const Case& c : cases)
    {
        CWeatherManager weather;
        for (float forecast : c.queued)
            weather.AddWeatherEvent(Event(forecast, 1), false);
        CWeatherRecord added = Event(c.added, 1);
        // Marks the new event. The forecasts alone cannot tell it from a queued one with the same
        // time, as when 3 is added to {1, 3, 5} and must land at index 1.
        added.m_temperature = -7;
        weather.AddWeatherEvent(added, c.bDropLater);
        std::vector<float> forecasts;
        for (const CWeatherRecord& event : weather.GetEventQueue())
            forecasts.push_back(event.m_forecastTime);
        EXPECT_EQ(forecasts, c.expected) << c.added;
        EXPECT_EQ(weather.GetEventQueue()[size_t(c.addedAt)].m_temperature, -7.0f) << c.added;
    }
}

// Runs each case on its own manager with two precipitation systems loaded. The lambdas capture
// nothing and check the effects through g_level and g_systems.
TEST_F(WeatherTest, EdgeCasesOfTheEventsAndThePrecipitation)
{
    SaveWindMesh({}, "NumPrecipTypes = 2\r\nPrecip0 = data/fx/rain.psys\r\nPrecip1 = data/fx/snow.psys");
    UseLevel();
    struct Case
    {
        const char* name;
        std::function<void(CWeatherManager&)> run;
    };
    const Case cases[] = {
        {"forecast 0 and transition 0 apply the same frame",
         [](CWeatherManager& weather)
         {
             CWeatherRecord event = Event(0, 0);
             event.m_fogParams.m_fogDistance = 123;
             event.m_temperature = 3;
             weather.AddWeatherEvent(event, false);
             weather.Tick(0.1f);
             EXPECT_EQ(weather.GetCurrentState().m_temperature, 3.0f);
             EXPECT_EQ(weather.GetBlendStartState().m_temperature, 25.0f) << "the start holds the old state";
             EXPECT_EQ(weather.GetBlendDuration(), 0.0f);
             EXPECT_EQ(weather.GetBlendTimeLeft(), 0.0f);
             EXPECT_EQ(g_level->m_fogState->GetParams().m_fogDistance, 123.0f);
             EXPECT_TRUE(weather.HasStateChanged());
         }},
        {"equal forecasts start the later one first",
         [](CWeatherManager& weather)
         {
             // The second event is queued in front of the first. Ticks of 0.25 bring both
             // forecasts from 0.5 to 0 on the second tick, without rounding, but just one event
             // starts per tick, so the first follows on the third.
             CWeatherRecord first = Event(0.5f, 0), second = Event(0.5f, 0);
             first.m_temperature = 1;
             second.m_temperature = 2;
             weather.AddWeatherEvent(first, false);
             weather.AddWeatherEvent(second, false);
             weather.Tick(0.25f);
             EXPECT_EQ(weather.GetCurrentState().m_temperature, 25.0f);
             weather.Tick(0.25f);
             EXPECT_EQ(weather.GetCurrentState().m_temperature, 2.0f);
             weather.Tick(0.25f);
             EXPECT_EQ(weather.GetCurrentState().m_temperature, 1.0f);
         }},
        {"precipitation type 0 silences every system",
         [](CWeatherManager& weather)
         {
             CWeatherRecord event = Event(0, 0);
             event.m_precipType = 0;
             // Strength 1 with type 0 shows that the type decides: both systems still receive a
             // strength of 0 rather than being skipped.
             event.m_precipStrength = 1;
             weather.AddWeatherEvent(event, false);
             weather.Tick(0.1f);
             EXPECT_EQ(g_systems->m_strength, (std::map<int, float>{{0, 0.0f}, {1, 0.0f}}));
         }},
        {"a type change during a blend grows from nothing",
         [](CWeatherManager& weather)
         {
             CWeatherRecord rain = Event(0, 0);
             // Types count from 1 because 0 means no precipitation, so type n drives the system at
             // index n - 1: rain is system 0 and snow is system 1.
             rain.m_precipType = 1;
             rain.m_precipStrength = 0.8f;
             weather.AddWeatherEvent(rain, false);
             weather.Tick(0.1f);
             EXPECT_EQ(g_systems->m_strength, (std::map<int, float>{{0, 0.8f}, {1, 0.0f}}));
             CWeatherRecord snow = Event(0, 10);
             snow.m_precipType = 2;
             snow.m_precipStrength = 1.0f;
             weather.AddWeatherEvent(snow, false);
             // A tick of zero length starts the event without using up any of its transition. The
             // next 2.5 seconds are then exactly a quarter of the 10. Snow stands at 0.25 of its
             // full strength, not at a value blended from the rain's 0.8, which would be 0.85.
             weather.Tick(0.0f);
             weather.Tick(2.5f);
             EXPECT_NEAR(weather.GetCurrentState().m_precipStrength, 0.25f, 1e-5f);
             EXPECT_EQ(g_systems->m_strength[0], 0.0f);
             EXPECT_NEAR(g_systems->m_strength[1], 0.25f, 1e-5f);
             // Within one type the strength is interpolated from the old one.
             CWeatherRecord heavy = snow;
             heavy.m_precipStrength = 0.5f;
             // The copy keeps type 2 and the 10 second transition. It interrupts the running blend
             // and starts from the strength reached so far, 0.25. Half way to 0.5 that gives
             // 0.375.
             weather.AddWeatherEvent(heavy, false);
             weather.Tick(0.0f);
             weather.Tick(5.0f);
             EXPECT_NEAR(weather.GetCurrentState().m_precipStrength, 0.25f + 0.5f * 0.25f, 1e-5f);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Assigned in place, so g_systems stays valid. The manager of the previous case is already
        // destroyed here, and the next one fills the slots from 0 again.
        m_systems = FakeSystems();
        CWeatherManager weather;
        weather.LoadWindController(WIND_CONTROLLER_MESH);
        ASSERT_EQ(weather.GetPrecipSystems().size(), 2u);
        c.run(weather);
    }
}

TEST_F(WeatherTest, EventsStartOnePerTickAsTheirForecastsRunDown)
{
    CWeatherManager& weather = Manager();
    for (float temperature : {1.0f, 2.0f, 3.0f})
    {
        CWeatherRecord event = Event(0, 0);
        event.m_temperature = temperature;
        weather.AddWeatherEvent(event, false);
    }
    // All three events are due from the start, yet each tick takes one from the front, so the
    // queue shrinks 2, 1, 0. The changed flag stays set until it is cleared, hence the
    // ClearStateChanged in the loop.
    for (size_t left : {2u, 1u, 0u})
    {
        weather.Tick(0.01f);
        EXPECT_EQ(weather.GetEventQueue().size(), left);
        EXPECT_TRUE(weather.HasStateChanged());
        weather.ClearStateChanged();
    }
    EXPECT_EQ(weather.GetCurrentState().m_temperature, 1.0f)
        << "equal forecasts: the first added starts last";
    weather.Tick(0.01f);
    EXPECT_FALSE(weather.HasStateChanged());

    // The clock rate scales how fast forecasts run down.
    weather.SetEventClockRate(2.0f);
    // At rate 2 a tick of 0.25 takes 0.5 off the forecast: 1.0 becomes 0.5, then 0, at which point
    // the event starts and leaves the queue.
    weather.AddWeatherEvent(Event(1.0f, 0), false);
    weather.Tick(0.25f);
    EXPECT_FLOAT_EQ(weather.GetEventQueue().front().m_forecastTime, 0.5f);
    weather.Tick(0.25f);
    EXPECT_TRUE(weather.GetEventQueue().empty());
}

TEST_F(WeatherTest, ATransitionNotAboveZeroSwitchesAtOnce)
{
    // NaN compares false with everything, so a check for "above zero" sends it to the immediate
    // switch, while a check for "zero or less" would let it into the blend and spoil the values.
    // The second tick confirms that the finished switch is not blended again.
    for (float transition : {0.0f, -5.0f, std::nanf("")})
    {
        SCOPED_TRACE(transition);
        CWeatherManager weather;
        CWeatherRecord event = Event(0, transition);
        event.m_temperature = -12;
        weather.AddWeatherEvent(event, false);
        weather.Tick(0.1f);
        EXPECT_EQ(weather.GetCurrentState().m_temperature, -12.0f);
        EXPECT_EQ(weather.GetBlendTimeLeft(), 0.0f);
        weather.Tick(0.1f);
        EXPECT_EQ(weather.GetCurrentState().m_temperature, -12.0f);
    }
}

TEST_F(WeatherTest, ABlendOverTenSecondsMovesEveryField)
{
    CWeatherManager& weather = Manager();
    CWeatherRecord storm = Event(0, 10);
    storm.m_temperature = 5;
    storm.m_skyFogStrength = 0.5f;
    storm.m_fogParams.m_fogDistance = 100;
    storm.m_fogParams.m_fogColor = 0xFF000000u;
    storm.m_windType = 1;
    storm.m_affectFog = 0;
    storm.m_fogColorFromAmbientLight = 1;
    storm.m_skyAnim = "Dark";
    // A wind turned 90 degrees and tilted up, placed away from the origin.
    storm.m_windOrientation.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), kPi / 2);
    storm.m_windOrientation.m_orientation.RotateAboutAxis(C3DVector(1, 0, 0), 0.3f);
    storm.m_windOrientation.m_position = C3DVector(5, 6, 7);
    weather.AddWeatherEvent(storm, false);
    // Starts the event with the full 10 seconds left, so that after n ticks of one second the
    // fraction is n / 10.
    weather.Tick(0.0f);
    EXPECT_EQ(weather.GetBlendDuration(), 10.0f);
    // A copy, not a reference, so the expected values do not depend on what the manager does with
    // its start state during the loop.
    const CWeatherRecord start = weather.GetBlendStartState();
    // Runs two seconds past the end to show that the wind and the switched fields hold still once
    // the blend is over.
    for (int second = 1; second <= 12; ++second)
    {
        weather.Tick(1.0f);
        // The fraction as the blend computes it from the time left.
        const float t = std::min(1.0f - (10.0f - float(second)) / 10.0f, 1.0f);
        SCOPED_TRACE(second);
        const CWeatherRecord& now = weather.GetCurrentState();
        if (second <= 10)
        {
            EXPECT_NEAR(weather.GetBlendTimeLeft(), 10.0f - float(second), 1e-5f);
            // At second 5 the fraction is 0.5 and the temperature is 25 - 20 * 0.5 = 15.
            EXPECT_NEAR(now.m_temperature, 25.0f - 20.0f * t, 1e-4f);
            EXPECT_NEAR(now.m_skyFogStrength, 0.5f * t, 1e-5f);
            CFogParams fog;
            // The expected fog comes from the fog's own Blend with the same end points and
            // fraction. This checks what the weather passes to it, not the arithmetic inside, and
            // lets the colours be compared exactly.
            fog.Blend(start.m_fogParams, storm.m_fogParams, t);
            EXPECT_NEAR(now.m_fogParams.m_fogDistance, fog.m_fogDistance, 1e-2f);
            EXPECT_EQ(now.m_fogParams.m_fogColor.m_value, fog.m_fogColor.m_value);
        }
        // Fields that cannot be interpolated already hold the new value at the first second. The
        // event's times and its sky animation are not carried into the current state.
        EXPECT_EQ(now.m_windType, 1);
        EXPECT_EQ(now.m_affectFog, 0);
        EXPECT_EQ(now.m_fogColorFromAmbientLight, 1);
        EXPECT_EQ(now.m_forecastTime, 0.0f);
        EXPECT_EQ(now.m_transitionTime, 0.0f);
        EXPECT_TRUE(now.m_skyAnim.empty());
        // The wind stays horizontal, at the origin, and turns from +x toward +y.
        const C3DVector& forward = now.m_windOrientation.m_orientation.m_rows[0];
        // The target wind is tilted and has a position, but only its heading survives: the forward
        // vector is flat and of unit length at every step, and the position stays at the origin.
        EXPECT_NEAR(forward.z, 0.0f, 1e-5f);
        EXPECT_NEAR(forward.Length(), 1.0f, 1e-4f);
        ExpectNear(now.m_windOrientation.m_position, C3DVector());
        if (second >= 10)
            ExpectNear(forward, C3DVector(0, 1, 0));
        else
            EXPECT_GT(forward.y, 0.0f);
    }
    EXPECT_NEAR(weather.GetCurrentState().m_temperature, 5.0f, 1e-4f);
}

// --- Wind ---

TEST_F(WeatherTest, TheSampleWindControllerGivesTheHandSummedWind)
{
    // The paths are quoted because they may contain spaces. The program's output goes to a file in
    // the current folder, which keeps it out of the test log.
    const std::string command =
        std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" \"" + m_dir.Path() + "\" > out.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A second run into another folder gives a mesh to compare byte for byte with the first. The
    // test then goes on with the one in the current folder.
    test::TempDir second;
    const std::string again =
        std::string("\"") + SAMPLE_LEVEL_EXECUTABLE + "\" \"" + second.Path() + "\" > out.txt 2>&1";
    ASSERT_EQ(std::system(again.c_str()), 0);
    EXPECT_EQ(m_dir.ReadFile(WIND_CONTROLLER_MESH), second.ReadFile(WIND_CONTROLLER_MESH))
        << "the output is deterministic";
    // Must come after the sample has run, because the enumerations are read from the wind mesh it
    // writes.
    ASSERT_NE(RegisterWeatherParamDefs(), nullptr);
    const auto* windTypes = dynamic_cast<CEnumParamDef*>(m_params.FindParamDef("WindTypes"));
    ASSERT_NE(windTypes, nullptr);
    ASSERT_EQ(windTypes->GetValueCount(), 2);
    EXPECT_STREQ(windTypes->GetValueName(0), "Calm");
    EXPECT_STREQ(windTypes->GetValueName(1), "Gusty");
    const auto* precipTypes = dynamic_cast<CEnumParamDef*>(m_params.FindParamDef("PrecipTypes"));
    ASSERT_EQ(precipTypes->GetValueCount(), 1);

    CWeatherManager& weather = Manager();
    testing::internal::CaptureStdout();
    weather.LoadWindController(WIND_CONTROLLER_MESH);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "CWeatherManager: Loading Wind Controller 'data/objects/wind/wind.mesh'\n"),
              std::string::npos);
    ASSERT_NE(weather.GetWindController(), nullptr);
    ASSERT_NE(weather.GetWave(0).m_node, nullptr);
    ASSERT_NE(weather.GetWave(1).m_node, nullptr);
    EXPECT_TRUE(weather.GetPrecipSystems().empty()) << "the sample lists no systems";

    // The poses the sample keys: Calm 0 degrees at 0.25 and 90 at 0.5; Gusty 20 at 1 and -40 at 0.75.
    const struct
    {
        // Index into the WindTypes values checked above: 0 is Calm, 1 is Gusty.
        int windType;
        // The event's own turn in degrees, added to the heading of both waves: Calm's 0 and 90
        // become 90 and 180 with a turn of 90. The weights are not affected.
        float turn;
        float degrees[2];
        float weights[2];
    } cases[] = {
        {1, 0, {20, -40}, {1.0f, 0.75f}},
        {0, 0, {0, 90}, {0.25f, 0.5f}},
        {0, 90, {90, 180}, {0.25f, 0.5f}},
        {1, -30, {-10, -70}, {1.0f, 0.75f}},
    };
    for (const auto& c : cases)
    {
        // Puts both inputs in one number to identify the case: type 1 with a turn of -30 shows as
        // 970.
        SCOPED_TRACE(c.windType * 1000 + c.turn);
        CWeatherRecord event = Event(0, 0);
        event.m_windType = c.windType;
        event.m_windOrientation.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), c.turn * kPi / 180.0f);
        weather.AddWeatherEvent(event, false);
        weather.Tick(0.0f); // starts the event: the sequence and the turn take effect from the next tick
        weather.Tick(0.1f);
        // Weighted sum of the two headings, scaled by 1 / 1.5. For Calm without a turn that is
        // (0.25, 0.5) / 1.5, about (0.167, 0.333), with a length of 0.373. The wind vector is 12
        // times as long, which gives a speed of about 4.47.
        C3DVector expected =
            (Heading(c.degrees[0]) * c.weights[0] + Heading(c.degrees[1]) * c.weights[1]) * (1.0f / 1.5f);
        EXPECT_NEAR(weather.GetWave(0).m_weight, c.weights[0], 1e-4f);
        EXPECT_NEAR(weather.GetWave(1).m_weight, c.weights[1], 1e-4f);
        EXPECT_NEAR(weather.GetWindStrength(), expected.Length(), 1e-4f);
        ExpectNear(weather.GetWindVector(), expected * 12.0f, 1e-3f);
        EXPECT_NEAR(weather.GetWindSpeed(), 12.0f * expected.Length(), 1e-3f);
    }
}

TEST_F(WeatherTest, AMissingWindMeshLeavesNoControllerAndNoWind)
{
    CWeatherManager& weather = Manager();
    // An empty name and a name without a file must end the same way. Both loads use one manager,
    // so the second also covers loading again after a failure.
    for (const char* name : {"", "data/objects/wind/none.mesh"})
    {
        testing::internal::CaptureStdout();
        weather.LoadWindController(name);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("CWeatherManager: No Wind Controller Found!\n"),
                  std::string::npos);
        EXPECT_EQ(weather.GetWindController(), nullptr);
        weather.Tick(0.5f);
        EXPECT_EQ(weather.GetWindStrength(), 0.0f);
        ExpectNear(weather.GetWindVector(), C3DVector());
    }
}

// A wind mesh cut short, not a mesh at all, or overwritten through its body.
class DamagedWindMeshTest : public WeatherTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(DamagedWindMeshTest, GivesTheFallbacksAndNoWind)
{
    {
        // The intact mesh is built in a folder of its own, because SaveWindMesh writes relative to
        // the current folder. The test's folder then receives nothing but the damaged bytes. The
        // current folder is switched back before this one is removed at the end of the block.
        test::TempDir source;
        std::filesystem::current_path(source.Path());
        SaveWindMesh({"Calm"}, "NumPrecipTypes = 1\r\nPrecip0 = data/fx/rain.psys");
        std::filesystem::current_path(m_dir.Path());
        std::string bytes = source.ReadFile(WIND_CONTROLLER_MESH);
        // Ensures that halving the file and overwriting from byte 16 on really damage something.
        ASSERT_GT(bytes.size(), 64u);
        // 0 cuts the file in half and 1 replaces it with short text. 2 leaves the first 16 bytes
        // alone and overwrites every seventh byte after them (16, 23, 30 and so on), so the damage
        // lies past the start of the file.
        if (GetParam() == 0)
            bytes.resize(bytes.size() / 2);
        else if (GetParam() == 1)
            bytes = "not a mesh";
        else
            for (size_t i = 16; i < bytes.size(); i += 7)
                bytes[i] = char(0xFF);
        m_dir.WriteFile(WIND_CONTROLLER_MESH, bytes);
    }
    ASSERT_NE(RegisterWeatherParamDefs(), nullptr);
    const auto* wind = dynamic_cast<CEnumParamDef*>(m_params.FindParamDef("WindTypes"));
    ASSERT_EQ(wind->GetValueCount(), 1);
    // The mesh was built with the sequence "Calm", so reading "Idle" shows that the name is the
    // fallback and not something salvaged from the damaged file.
    EXPECT_STREQ(wind->GetValueName(0), "Idle");
    const auto* precip = dynamic_cast<CEnumParamDef*>(m_params.FindParamDef("PrecipTypes"));
    EXPECT_EQ(precip->GetValueCount(), 1);
    CWeatherManager& weather = Manager();
    testing::internal::CaptureStdout();
    weather.LoadWindController(WIND_CONTROLLER_MESH);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CWeatherManager: No Wind Controller Found!\n"),
              std::string::npos);
    EXPECT_EQ(weather.GetWindController(), nullptr);
    EXPECT_TRUE(weather.GetPrecipSystems().empty());
    weather.AddWeatherEvent(Event(0, 0), false);
    // Two ticks, because an event's wind takes effect on the tick after the one that starts it.
    weather.Tick(0.1f);
    weather.Tick(0.1f);
    EXPECT_EQ(weather.GetWindStrength(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Weather, DamagedWindMeshTest, ::testing::Values(0, 1, 2));

// --- Precipitation ---

TEST_F(WeatherTest, PrecipitationSystemsSkipMissingAssetsAndFollowTheCamera)
{
    SaveWindMesh({}, "NumPrecipTypes = 4\r\nPrecip0 = data/fx/rain.psys\r\nPrecip1 = data/fx/missing.psys\r\n"
                     "Precip2 = data/fx/snow.psys\r\nPrecip3 = data/fx/hail.psys");
    UseLevel();
    CXForm view;
    view.m_orientation.SetAxisAngle(C3DVector(0, 0, 1), kPi / 2); // looking along +y
    view.m_position = C3DVector(10, 20, 30);
    UseCamera(view, 2.0f);
    // Together with the near distance of 2 this puts the systems 7 units in front of the camera.
    // It looks along +y from y = 20, so they belong at y = 27.
    m_systems.m_forwardOffset = 5.0f;

    CWeatherManager& weather = Manager();
    weather.LoadWindController(WIND_CONTROLLER_MESH);
    EXPECT_EQ(m_systems.m_created,
              (std::vector<std::string>{"data/fx/rain.psys", "data/fx/snow.psys", "data/fx/hail.psys"}));
    ASSERT_EQ(weather.GetPrecipSystems().size(), 3u);

    CWeatherRecord event = Event(0, 0);
    event.m_precipType = 2; // the second system made: snow, after the missing one was skipped
    event.m_precipStrength = 0.6f;
    weather.AddWeatherEvent(event, false);
    weather.Tick(0.25f);
    // Each system has an entry, so the ones not chosen are set to 0 explicitly. The loop below
    // shows that these silent systems are moved and updated as well.
    EXPECT_EQ(m_systems.m_strength, (std::map<int, float>{{0, 0.0f}, {1, 0.6f}, {2, 0.0f}}));
    for (int i = 0; i < 3; ++i)
    {
        ExpectNear(m_systems.m_transform[i].m_position, C3DVector(10, 20 + 2 + 5, 30));
        ExpectNear(m_systems.m_transform[i].m_orientation.m_rows[0], C3DVector(0, 1, 0));
        EXPECT_FLOAT_EQ(m_systems.m_updated[i], 0.25f);
    }
    weather.RenderPrecipitation(nullptr);
    EXPECT_EQ(m_systems.m_rendered, 3);

    // Loading again deletes the old systems.
    weather.LoadWindController("");
    EXPECT_EQ(m_systems.m_deleted, 3);
    EXPECT_TRUE(weather.GetPrecipSystems().empty());
}

// UseLevel and UseCamera are left out on purpose. The strength is still set, and with no camera to
// follow the transform is exactly the identity.
TEST_F(WeatherTest, WithoutALevelPrecipitationSitsAtTheOriginAndNoFogIsApplied)
{
    SaveWindMesh({}, "NumPrecipTypes = 1\r\nPrecip0 = data/fx/rain.psys");
    CWeatherManager& weather = Manager();
    weather.LoadWindController(WIND_CONTROLLER_MESH);
    CWeatherRecord event = Event(0, 0);
    event.m_precipType = 1;
    event.m_precipStrength = 1;
    weather.AddWeatherEvent(event, false);
    weather.Tick(0.1f);
    EXPECT_EQ(m_systems.m_strength[0], 1.0f);
    EXPECT_TRUE(m_systems.m_transform[0].IsIdentity(0.0f));
}

// --- Environment ---

TEST_F(WeatherTest, AmbientLightHighAboveTheLevelColoursTheFog)
{
    FakeLevel& level = UseLevel();
    // The root box is (0, 0, 0) to (100, 200, 10): the sample point is (50, 100, 9).
    level.m_lightList->AddLight(new CAmbientLight(
        C3DVector(0.2f, 0.4f, 0.6f), CBox(C3DVector(40, 90, 8), C3DVector(60, 110, 10)), LIGHT_ON, 1));
    // This grey light fills the whole floor area but ends at z = 8, below the sample point at z =
    // 9. If the weather sampled lower, for instance at the centre with z = 5, this colour would
    // reach the fog.
    level.m_lightList->AddLight(new CAmbientLight(
        C3DVector(0.5f, 0.5f, 0.5f), CBox(C3DVector(0, 0, 0), C3DVector(100, 200, 8)), LIGHT_ON, 1));
    // Never initialised: its presence in the list is enough for the ambient colour to be used.
    CMeshInstance terrain;
    level.m_terrain = {&terrain};

    CWeatherRecord state;
    state.m_fogColorFromAmbientLight = 1;
    state.m_fogParams.m_fogColor = 0xFF102030u;
    Manager().ApplyEnvironment(state);
    const CFogParams& applied = level.m_fogState->GetParams();
    CColor expected;
    // Uses the colour's own conversion from a vector, so rounding to whole channel values is the
    // same on both sides and an exact comparison holds.
    expected.SetFromVector(C3DVector(0.2f, 0.4f, 0.6f));
    EXPECT_EQ(applied.m_fogColor.m_value, expected.m_value);
    EXPECT_EQ(applied.m_layerInsideColor.m_value, expected.m_value);

    // Without a terrain mesh (or without the flag) the record's own colour stays.
    level.m_terrain.clear();
    Manager().ApplyEnvironment(state);
    EXPECT_EQ(level.m_fogState->GetParams().m_fogColor.m_value, 0xFF102030u);
}

TEST_F(WeatherTest, TheSkyFogTakesTheLevelFloorPlusTheSkyStrength)
{
    FakeLevel& level = UseLevel();
    struct Case
    {
        float offset, skyStrength, expected;
        bool bSkyFog;
    };
    // The sum is kept between 0 and 1: 0.4 + 0.3 gives 0.7, 0.8 + 0.5 is held at 1 and 0.2 - 0.5
    // at 0. The last case has no sky fog state, so the result goes to the level's own fog instead.
    for (const Case& c : {Case{0.4f, 0.3f, 0.7f, true}, Case{0.8f, 0.5f, 1.0f, true},
                          Case{0.2f, -0.5f, 0.0f, true}, Case{0.4f, 0.3f, 0.7f, false}})
    {
        level.m_hasSkyFog = c.bSkyFog;
        CWeatherRecord state;
        state.m_skyFogStrength = c.skyStrength;
        state.m_fogParams.m_offsetCoefficient = c.offset;
        state.m_fogParams.m_useLayeredFog = 1;
        state.m_fogParams.m_layerTop = 50;
        state.m_fogParams.m_fogDistance = 300;
        Manager().ApplyEnvironment(state);
        const CFogState& sky = c.bSkyFog ? level.m_skyFog : *level.m_fogState;
        EXPECT_NEAR(sky.GetParams().m_offsetCoefficient, c.expected, 1e-6f)
            << c.offset << " " << c.skyStrength;
        // Layered fog is turned off and the distance is replaced by a very large one, whatever the
        // record says, while other fields such as the layer top pass through unchanged.
        EXPECT_EQ(sky.GetParams().m_useLayeredFog, 0);
        EXPECT_EQ(sky.GetParams().m_fogDistance, 10000000.0f);
        EXPECT_EQ(sky.GetParams().m_layerTop, 50.0f);
        if (c.bSkyFog)
        {
            EXPECT_EQ(level.m_fogState->GetParams().m_fogDistance, 300.0f)
                << "the level fog keeps the record";
        }
    }
}

TEST_F(WeatherTest, TheDefaultStateIsAppliedWhenTheCurrentOneLeavesTheFog)
{
    FakeLevel& level = UseLevel();
    CWeatherManager& weather = Manager();
    // GetDefaultState gives access to the manager's own record, so this changes what later ticks
    // fall back to.
    weather.GetDefaultState().m_fogParams.m_fogDistance = 777;
    CWeatherRecord event = Event(0, 0);
    event.m_affectFog = 0;
    // Must not reach the level: with m_affectFog at 0 the event's fog is passed over and the
    // default's 777 is applied.
    event.m_fogParams.m_fogDistance = 55;
    weather.AddWeatherEvent(event, false);
    weather.Tick(0.1f);
    EXPECT_EQ(level.m_fogState->GetParams().m_fogDistance, 777.0f);
    weather.GetDefaultState().m_affectFog = 0;
    // Puts the fog back to a distance of 1000, so that a tick which still applied 777 or 55 would
    // show.
    level.m_fogState->SetParams(CFogParams());
    weather.Tick(0.1f);
    EXPECT_EQ(level.m_fogState->GetParams().m_fogDistance, 1000.0f) << "neither state touches the fog";
}

TEST_F(WeatherTest, SkyAndTerrainPlayTheEventsSequences)
{
    FakeLevel& level = UseLevel();
    auto mesh = BuildShadedMesh("sky", BuildBoxGeometry(CBox(C3DVector(), 1.0f)), 0);
    auto table = SequenceTable({"Dawn", "Dusk"});
    // Taken before the table is moved into the mesh. The move hands over ownership but not a new
    // object, so the pointer stays good for as long as the mesh lives.
    const CAnimationInfo* sequences = table.get();
    mesh->AddAttachPoint(std::move(table), false, -1);
    FinishShadedMesh(*mesh, nullptr);
    // Declared after the mesh they share, so they are destroyed before it.
    CMeshInstance sky, ground1, ground2;
    for (CMeshInstance* instance : {&sky, &ground1, &ground2})
        instance->Init(mesh.get(), nullptr, nullptr);
    level.m_sky = &sky;
    level.m_terrain = {&ground1, &ground2};

    // Despite the 4 second transition the sequences start on the tick that starts the event; they
    // are not held back until the blend is done.
    CWeatherRecord event = Event(0, 4);
    event.m_skyAnim = "Dusk";
    event.m_terrainAnim = "Dawn";
    Manager().AddWeatherEvent(event, false);
    Manager().Tick(0.1f);
    EXPECT_EQ(sky.m_animState.GetPrimarySequence(), sequences->GetSequence(2));
    EXPECT_EQ(ground1.m_animState.GetPrimarySequence(), sequences->GetSequence(0));
    EXPECT_EQ(ground2.m_animState.GetPrimarySequence(), sequences->GetSequence(0));
}

// --- Schemas ---

TEST_F(WeatherTest, RegistrationWithoutTheWindMeshGivesTheFallbacksOnce)
{
    // The temporary folder holds no wind mesh, so both enumerations get their single fallback
    // value.
    CMultiParamDef* first = RegisterWeatherParamDefs();
    ASSERT_NE(first, nullptr);
    CParamDef* windTypes = m_params.FindParamDef("WindTypes");
    CParamDef* precipTypes = m_params.FindParamDef("PrecipTypes");
    CParamDef* fog = m_params.FindParamDef("FogParams");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RegisterWeatherParamDefs(), first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing is registered twice";
    EXPECT_EQ(m_params.FindParamDef("WindTypes"), windTypes);
    EXPECT_EQ(m_params.FindParamDef("PrecipTypes"), precipTypes);
    EXPECT_EQ(m_params.FindParamDef("FogParams"), fog);

    const auto* wind = dynamic_cast<CEnumParamDef*>(windTypes);
    ASSERT_EQ(wind->GetValueCount(), 1);
    EXPECT_STREQ(wind->GetValueName(0), "Idle");
    const auto* precip = dynamic_cast<CEnumParamDef*>(precipTypes);
    ASSERT_EQ(precip->GetValueCount(), 1);
    EXPECT_STREQ(precip->GetValueName(0), "None");

    // Name, definition and description of each member, in schema order. The texts are compared
    // exactly, so a change of wording or spelling in the schema has to be made here too.
    const char* const members[][3] = {
        {"AffectFog", "Boolean", "True to change the level fog"},
        {"FogColorFromAmbientLight", "Boolean", "True to set fog color to ambient light"},
        {"SkyFogStrength", "Number", "Sky fog strengh."},
        {"FogParams", "FogParams", "Fog Parameters including visibility distance"},
        {"PrecipType", "PrecipTypes",
         "Precipitation Particles to display on the screen. These are referenced in the wind controller."},
        {"PrecipStrength", "Number", "Value between 0 and 1 to scale precipitation effects."},
        {"WindOrientation", "Orientation",
         "Use the forward vector (red) in the XY plane to set the wind direction"},
        {"WindType", "WindTypes",
         "Animation in the WindController to use - indicates strength and strength variation over time."},
        {"Temperature", "Number", "Heat in degrees celcius."},
        {"SkyAnim", "String", "Animation Sequence to play on the sky mesh."},
        {"TerrainAnim", "String", "Animation Sequence to play on the terrain mesh."},
        {"ForecastTime", "Number", "Time in the future that this event will occur"},
        {"TransitionTime", "Number", "Time to fade in this event"},
    };
    // An ASSERT, so that the loop below cannot index past the table if the schema gains members.
    ASSERT_EQ(first->GetMemberCount(), int32_t(std::size(members)));
    for (int32_t i = 0; i < first->GetMemberCount(); ++i)
    {
        const ParamMember* member = first->GetMember(i);
        EXPECT_EQ(member->m_name, members[i][0]);
        // Compares pointers: the member must use the very definition registered under that name,
        // not an equal one.
        EXPECT_EQ(member->m_definition, m_params.FindParamDef(members[i][1])) << members[i][0];
        EXPECT_EQ(member->m_description, members[i][2]);
    }
}

TEST_F(WeatherTest, TheSchemasDefaultAndTextFormMeetTheRecord)
{
    CMultiParamDef* schema = RegisterWeatherParamDefs();
    ASSERT_NE(schema, nullptr);
    // The instance belongs to the schema's format and has to be released through DeleteInstance of
    // the same schema, once the last read from it is done.
    void* data = schema->NewInstance();
    CWeatherRecord record;
    ASSERT_TRUE(record.ReadInstance(*schema, data));
    EXPECT_EQ(record.m_affectFog, 0) << "the default instance leaves the fog alone";
    EXPECT_EQ(record.m_fogColorFromAmbientLight, 0);
    EXPECT_EQ(record.m_fogParams.m_fogDistance, 1000.0f);

    // The text names just some of the members and sets one field inside the nested fog group,
    // which covers partial input at both levels.
    schema->ReadText(data,
                     "AffectFog = true\r\nFogParams = {\r\nFogDistance = 250\r\n}\r\nTemperature = -4\r\n"
                     "SkyAnim = \"Storm\"\r\nTransitionTime = 3\r\n");
    ASSERT_TRUE(record.ReadInstance(*schema, data));
    EXPECT_EQ(record.m_affectFog, 1);
    EXPECT_EQ(record.m_fogParams.m_fogDistance, 250.0f);
    EXPECT_EQ(record.m_fogParams.m_layerDistance, 250.0f) << "no layered fog: the layer follows the fog";
    EXPECT_EQ(record.m_temperature, -4.0f);
    EXPECT_EQ(record.m_skyAnim, "Storm");
    EXPECT_EQ(record.m_transitionTime, 3.0f);

    // Written back and read again, every field survives.
    record.m_windOrientation.m_position = C3DVector(1, 2, 3);
    record.m_terrainAnim = "Wet";
    record.m_precipType = 2;
    ASSERT_TRUE(record.WriteInstance(*schema, data));
    CWeatherRecord again;
    ASSERT_TRUE(again.ReadInstance(*schema, data));
    EXPECT_EQ(again.m_terrainAnim, "Wet");
    EXPECT_EQ(again.m_skyAnim, "Storm");
    EXPECT_EQ(again.m_precipType, 2);
    ExpectNear(again.m_windOrientation.m_position, C3DVector(1, 2, 3));
    schema->DeleteInstance(&data);

    // A definition without the record's members is refused and the record left alone.
    CMultiParamDef other("Other");
    again.m_temperature = 11;
    // The instance passed is null, so the definition has to be checked before the data is touched.
    EXPECT_FALSE(again.ReadInstance(other, nullptr));
    EXPECT_EQ(again.m_temperature, 11.0f);
}

TEST_F(WeatherTest, EnumerationsComeFromTheWindMesh)
{
    // The list claims 150 systems and names 120, so both the claim and the entries exceed the
    // limit of 100. With "None" in front that makes 101 values, and "drop99" ends up at index 100.
    std::string list = "NumPrecipTypes = 150";
    // Backslashes in the paths check that the folder is stripped with this separator as well:
    // data\fx\drop0.psys must become "drop0".
    for (int i = 0; i < 120; ++i)
        list += "\r\nPrecip" + std::to_string(i) + " = data\\fx\\drop" + std::to_string(i) + ".psys";
    SaveWindMesh({"Idle", "Breeze", "Storm"}, list);
    ASSERT_NE(RegisterWeatherParamDefs(), nullptr);
    const auto* wind = dynamic_cast<CEnumParamDef*>(m_params.FindParamDef("WindTypes"));
    ASSERT_EQ(wind->GetValueCount(), 3);
    EXPECT_STREQ(wind->GetValueName(1), "Breeze");
    const auto* precip = dynamic_cast<CEnumParamDef*>(m_params.FindParamDef("PrecipTypes"));
    ASSERT_EQ(precip->GetValueCount(), 101) << "at most 100 systems";
    EXPECT_STREQ(precip->GetValueName(0), "None");
    EXPECT_STREQ(precip->GetValueName(1), "drop0");
    EXPECT_STREQ(precip->GetValueName(100), "drop99");
}

// Global because the lambda that counts captures nothing.
int g_earlierSchemas = 0;

TEST_F(WeatherTest, RegistrationChainsTheEngineSchemasAndFillsTheWeatherSeams)
{
    GetAnimSeams().weather = {};
    // Installed before RegisterWeather, which must keep the hook it finds and call it from its
    // own. This replaces the hook that SetUp's registration left there.
    GetWorldSeams().params.RegisterEngineSchemas = [] { ++g_earlierSchemas; };
    RegisterWeather();
    RegisterWeather(); // a second registration neither loops nor drops the earlier schemas
    // Clears anything counted during registration, so that exactly one call is expected from the
    // single call below.
    g_earlierSchemas = 0;
    GetWorldSeams().params.RegisterEngineSchemas();
    EXPECT_EQ(g_earlierSchemas, 1);
    EXPECT_NE(m_params.FindParamDef("WeatherEvent"), nullptr);

    CEnvironmentContext context;
    context.CreateParts(false);
    // The context gets its weather manager from CreateParts, now that registration has filled the
    // seams again. The tick below goes through the seam too, not straight to the manager.
    ASSERT_NE(context.m_weather, nullptr);
    CWeatherRecord event = Event(0, 0);
    event.m_temperature = 30;
    context.m_weather->AddWeatherEvent(event, false);
    GetAnimSeams().weather.Tick(context.m_weather, 0.1f);
    EXPECT_EQ(context.m_weather->GetCurrentState().m_temperature, 30.0f);
}

TEST_F(WeatherTest, AHeaderCountingPastTheTableEndsTheEnumeration)
{
    // Built by hand because the table must be altered before the mesh takes it, which SaveWindMesh
    // does not allow.
    auto mesh = BuildShadedMesh("wind", BuildBoxGeometry(CBox(C3DVector(), 0.1f)), 0);
    auto table = SequenceTable({"Calm", "Gale"});
    // Entry 2 is the header of "Gale". Stepping over its clips in 32 bits would give 2 + 1 +
    // 0xFFFFFFFF, which wraps back to 2, so an unchecked walk would meet the same header forever.
    // The name itself still counts, which makes two values.
    table->GetSequence(2)->m_countOrId = 0xFFFFFFFFu;
    mesh->AddAttachPoint(std::move(table), false, -1);
    std::filesystem::create_directories("data/objects/wind");
    ASSERT_TRUE(FinishShadedMesh(*mesh, WIND_CONTROLLER_MESH));
    ASSERT_NE(RegisterWeatherParamDefs(), nullptr);
    const auto* wind = dynamic_cast<CEnumParamDef*>(m_params.FindParamDef("WindTypes"));
    ASSERT_EQ(wind->GetValueCount(), 2);
    EXPECT_STREQ(wind->GetValueName(1), "Gale");
}

// --- The screens' weather ---

TEST_F(WeatherTest, AThreeDScreenTicksItsWeatherWithZeroWind)
{
    // A screen makes and ticks a weather of its own. With no wind mesh and no events the updates
    // must leave the initial state as it was, including the changed flag.
    C3DUIManager screen;
    screen.CreateParts(false);
    ASSERT_NE(screen.m_weather, nullptr);
    screen.Update(0.5f);
    screen.Update(0.25f);
    EXPECT_EQ(screen.m_weather->GetWindStrength(), 0.0f);
    ExpectNear(screen.m_weather->GetWindVector(), C3DVector());
    EXPECT_EQ(screen.m_weather->GetWindSpeed(), 0.0f);
    EXPECT_TRUE(screen.m_weather->GetEventQueue().empty());
    EXPECT_FALSE(screen.m_weather->HasStateChanged());
    EXPECT_EQ(screen.m_weather->GetCurrentState().m_temperature, 25.0f);
    EXPECT_FALSE(screen.m_fogState->IsEnabled()) << "no level: the fog is left alone";
}

} // namespace
