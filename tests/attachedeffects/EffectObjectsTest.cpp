// Effect objects on carriers: the trigger's intensity, the text's showings, the particle system's
// life under its trigger, and the creation walk over a mesh with all three records.
#include "../effects/ParticleFixture.h"

#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/XFormNode.h"
#include "app/GameObject.h"
#include "app/SessionManager.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "effects/AttachedEffects.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "ui/UIMeshCarrier.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

using test::ParticleFixture;

namespace
{

class FakeCarrier : public CAttachObjectCarrier
{
public:
    float GetTriggerValue(int32_t id) const override
    {
        auto it = m_values.find(id);
        // An id not set in m_values gets the base answer: 1 for id 0, and 0 for an id such as 8.
        return it != m_values.end() ? it->second : CAttachObjectCarrier::GetTriggerValue(id);
    }
    CColor GetEmitterColor(CColor& out) override { return out = m_color; }
    std::map<int32_t, float> m_values;
    CColor m_color = CColor(0xFF336699u);
};

// Answers the creature query so the biped branch is taken.
class CreatureHost : public CGameObject
{
public:
    void* QueryType(int32_t type) override { return type == 8 ? this : CGameObject::QueryType(type); }
};

// For a header countOrId is the number of sequences that follow it, for an event it is the event's
// id.
CAnimationSequence Sequence(int32_t kind, uint32_t countOrId, uint32_t first, uint32_t frames, float fps)
{
    CAnimationSequence s;
    s.SetName("");
    s.m_kind = kind;
    s.m_countOrId = countOrId;
    s.m_wrapMode = WRAP_CLAMP;
    s.m_firstFrame = first;
    s.m_frameCount = frames;
    s.m_framesPerSecond = fps;
    // Frames over rate, so 30 frames at 30 fps last 1 second. A rate of 0, as for the header and
    // the event, gives 1 instead of dividing by zero.
    s.m_duration = fps > 0 ? float(frames) / fps : 1.0f;
    s.m_inverseDuration = 1.0f / s.m_duration;
    return s;
}

// Moves the records into one effect point at the given place, the first point of the mesh, so
// tests reach it as point 0.
std::unique_ptr<CShadedMesh> MeshWithEffects(const char* name, std::vector<std::unique_ptr<CAttachObjectSourceData>> records,
                                             const C3DVector& at = C3DVector())
{
    auto mesh = BuildShadedMesh(name, BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
    auto point = std::make_unique<CEffectAttachPoint>();
    point->m_xform.m_position = at;
    for (auto& record : records)
        point->AddEntry(std::move(record));
    mesh->AddAttachPoint(std::move(point), false, -1);
    return mesh;
}

// The fake SetMessage only compares this pointer, so a made-up address will do.
CGameActionLayer* const FAKE_LAYER = reinterpret_cast<CGameActionLayer*>(0x10);
std::vector<std::pair<std::string, int32_t>>& Shown()
{
    static std::vector<std::pair<std::string, int32_t>> shown;
    return shown;
}

} // namespace

TEST(AttachTrigger, EvaluateFollowsTheLocalValueModeAndAnimationEvent)
{
    // Header, a 30 fps clip of frames 30..59, event 5 over clip frames 40..44.
    CAnimationInfo info;
    info.AllocateSequences(3);
    CAnimationSequence header = Sequence(ANIM_SEQUENCE_KIND_HEADER, 2, 0, 0, 0);
    header.SetName("A");
    header.m_wrapMode = WRAP_LOOP;
    *info.GetSequence(0) = header;
    *info.GetSequence(1) = Sequence(ANIM_SEQUENCE_KIND_CLIP, 0, 30, 30, 30);
    *info.GetSequence(2) = Sequence(ANIM_SEQUENCE_KIND_EVENT, 5, 40, 5, 0);
    auto mesh = MeshWithEffects("m", {});
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    CKeySequenceXForm op;
    op.SetSequence(info.GetSequence(0), 0.0f, 1.0f);
    instance.PushControlOp(&op, -1, false, false);
    FakeCarrier carrier;
    carrier.m_values[7] = 0.5f;

    struct Case
    {
        int32_t local, mode, anim;
        float time, expected;
    };
    // At 0.34 s the clip is 0.34 * 30 = 10.2 frames in, so at frame 30 + 10 = 40, the event's
    // first; at 0 s it is at frame 30, outside the event. In mode 1000 with a nonzero animation
    // id, the event lets the carrier's value through or turns it to 0.
    const Case cases[] = {
        {0, 1000, 0, 0.0f, 1.0f},    // no local trigger: 1
        {7, 1000, 0, 0.0f, 0.5f},    // the carrier's value
        {8, 1000, 0, 0.0f, 0.0f},    // a value of 0
        {8, 1000, 5, 0.34f, 0.0f},   // v 0 even with the event active
        {7, 1000, 5, 0.0f, 0.0f},    // event inactive
        {7, 1000, 5, 0.34f, 0.5f},   // event active: v
        {0, 1000, 5, 0.34f, 1.0f},
        {0, 1000, 6, 0.34f, 0.0f},   // another event id
        {7, 999, 5, 0.0f, 0.5f},     // not mode 1000: v alone
        {8, 0, 5, 0.34f, 0.0f},
    };
    for (const Case& c : cases)
    {
        op.m_time = c.time;
        CAttachTrigger trigger;
        trigger.m_localTriggerId = c.local;
        trigger.m_mode = c.mode;
        trigger.m_animTriggerId = c.anim;
        EXPECT_EQ(trigger.Evaluate(&carrier, &instance), c.expected)
            << c.local << " " << c.mode << " " << c.anim << " " << c.time;
    }

    // A creature host whose controller seam answers null falls back to the primary sequence.
    CreatureHost host;
    carrier.m_owner = &host;
    // Static because the lambda captures nothing and still has to count its calls.
    static int asked = 0;
    GetMeshSeams().physics.GetBipedController = [](CGameObject*) -> CBipedAnimController*
    {
        ++asked;
        return nullptr;
    };
    CAttachTrigger trigger;
    // Only the event id is set, so the answers 1 and 0 below also rest on a default trigger that
    // reads 1 and is gated by the event.
    trigger.m_animTriggerId = 5;
    op.m_time = 0.34f;
    EXPECT_EQ(trigger.Evaluate(&carrier, &instance), 1.0f);
    EXPECT_EQ(asked, 1);
    op.m_time = 0.0f;
    EXPECT_EQ(trigger.Evaluate(&carrier, &instance), 0.0f);
    // Seams are global and outlive the test, so the hook is taken out again.
    GetMeshSeams().physics.GetBipedController = nullptr;
    // The instance was handed the address of a local. op is declared after instance and so is
    // destroyed first, which would leave the stack pointing at a dead object.
    instance.ClearOpStack(false);
}

class TextTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Shown().clear();
        auto& messages = GetSessionSeams().messages;
        messages.GetRegistered = [] { return FAKE_LAYER; };
        // Records what would be shown instead of showing it, and checks that the layer from
        // GetRegistered is the one passed on.
        messages.SetMessage = [](CGameActionLayer* layer, const char* text, int32_t field)
        {
            EXPECT_EQ(layer, FAKE_LAYER);
            Shown().emplace_back(text, field);
        };
    }
    void TearDown() override
    {
        GetSessionSeams().messages.GetRegistered = nullptr;
        GetSessionSeams().messages.SetMessage = nullptr;
    }
};

TEST_F(TextTest, OnlyTextShowsOnceOnTheBottomLineTheFirstPositiveTick)
{
    CTriggeredTextConstants record;
    record.ParseText("text = \"Hello\"\nlocalTriggerID = 3", nullptr, CXForm());
    FakeCarrier carrier;
    auto object = record.CreateInstance(&carrier, nullptr, 0);
    // Id 3 has no value yet, so the carrier answers 0 and nothing is shown or counted.
    object->Update(0.1f);
    EXPECT_TRUE(Shown().empty());
    carrier.m_values[3] = 1.0f;
    object->Update(0.1f);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0], std::make_pair(std::string("Hello"), 0));
    // Twenty more seconds with the trigger still on: without maxCount the text shows once only.
    for (int i = 0; i < 200; ++i)
        object->Update(0.1f);
    EXPECT_EQ(Shown().size(), 1u);
    std::set<int32_t> ids;
    object->CollectTriggerIds(ids);
    EXPECT_EQ(ids, std::set<int32_t>{3});
}

TEST_F(TextTest, ThreeShowingsAtLeastTheWaitTimeApart)
{
    CTriggeredTextConstants record;
    record.ParseText("text = \"Go\"\nmaxCount = 3\nwaitTime = 2\nregion = 2", nullptr, CXForm());
    FakeCarrier carrier;
    auto object = record.CreateInstance(&carrier, nullptr, 0);
    std::vector<int> ticks;
    for (int tick = 0; tick < 100; ++tick)
    {
        const size_t before = Shown().size();
        // A wait of 2 seconds at 0.25 per tick is 8 ticks, hence 0, 8 and 16; maxCount then keeps
        // the remaining 83 ticks silent. The step is exact in binary, so no rounding shifts a
        // showing by a tick.
        object->Update(0.25f);
        if (Shown().size() != before)
            ticks.push_back(tick);
    }
    EXPECT_EQ(ticks, (std::vector<int>{0, 8, 16}));
    EXPECT_EQ(Shown().back().second, 2);
}

TEST_F(TextTest, WithoutAMessageLayerItStillCountsAndWaits)
{
    CTriggeredTextConstants record;
    record.ParseText("text = \"Go\"\nmaxCount = 2\nwaitTime = 1", nullptr, CXForm());
    FakeCarrier carrier;
    auto object = record.CreateInstance(&carrier, nullptr, 0);
    auto* text = static_cast<CTriggeredText*>(object.get());
    GetSessionSeams().messages.GetRegistered = nullptr;
    object->Update(0.5f);
    EXPECT_EQ(text->m_shownCount, 1);
    // The showing sets the timer to the full wait, and the same tick's 0.5 seconds are not taken
    // off.
    EXPECT_EQ(text->m_waitTimer, 1.0f);
    // 1.0 - 0.5 leaves 0.5, so it still waits; the tick after this one brings the timer to 0 and
    // counts the second showing.
    object->Update(0.5f);
    EXPECT_EQ(text->m_shownCount, 1);
    object->Update(0.5f);
    EXPECT_EQ(text->m_shownCount, 2);
    // Puts the message layer back and empties the record, to show that the two counted showings
    // are not made up for.
    TextTest::SetUp();
    for (int i = 0; i < 10; ++i)
        object->Update(1.0f);
    EXPECT_TRUE(Shown().empty()); // spent while there was no layer
}

class AttachedSystemTest : public ParticleFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs first and its tear-down last, so what it prepares is there for the
        // whole life of the data set.
        ParticleFixture::SetUp();
        RegisterParameterAssetServices(
            {[](void** block, const char* text) -> CParamDef*
             { return dynamic_cast<CMultiParamDef*>(GetParamManager()->ReadTypedInstanceText(block, text)); },
             nullptr, [](CParamDef* def, void* block) { def->DeleteInstance(&block); }});
        m_dataSet = std::make_unique<CSourceDataSet>();
        SetWorldDataSet(m_dataSet.get());
        m_path = m_dir.WriteFile(
            "fountain.psys",
            "ParticleSystem = {\r\nSpawnSettings = {\r\nMaxParticlesHighDetail = 80\r\nMaxParticlesLowDetail = 80\r\n"
            "ZeroGenerateRatePixelSize = 2\r\nFullGenerateRatePixelSize = 8\r\n}\r\n"
            "EmitterReference = {\r\nShadeWithEmitterColor = true\r\n}\r\n" +
                Modules({"StandardRenderer", "VolumeGenerator"},
                        "Timing = {\r\ntype = \"ConstantFunction\"\r\ndata = 1\r\n}\r\n") +
                "}\r\n\r\n");
        RegisterAttachedEffects();
        // Capture starts last, so messages logged while setting up do not get into the test's
        // text.
        m_log = std::make_unique<test::LogCapture>();
    }
    void TearDown() override
    {
        m_log.reset();
        // The world was given a bare pointer to the data set, so it is cleared before the set is
        // destroyed.
        SetWorldDataSet(nullptr);
        m_dataSet.reset();
        ParticleFixture::TearDown();
    }
    std::unique_ptr<CShadedMesh> Mesh(const std::string& text)
    {
        auto record = std::make_unique<CParticleEmitterInfo>();
        AttachPointSource source;
        // This radius and the point at (0, 0, 2) are what GetBounds is checked against later.
        source.m_boundingRadius = 0.75f;
        record->ParseText(text.c_str(), &source, CXForm());
        std::vector<std::unique_ptr<CAttachObjectSourceData>> records;
        records.push_back(std::move(record));
        return MeshWithEffects("post", std::move(records), C3DVector(0, 0, 2));
    }

    test::TempDir m_dir;
    std::string m_path;
    std::unique_ptr<CSourceDataSet> m_dataSet;
    std::unique_ptr<test::LogCapture> m_log;
};

TEST_F(AttachedSystemTest, CreatedOnTheFirstPositiveIntensityAndRestartedAfterZero)
{
    auto mesh = Mesh("source = " + m_path + "\nlocalTriggerID = 4");
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    FakeCarrier carrier;
    carrier.CreateAttachObjects(&instance);
    ASSERT_EQ(carrier.GetAttachObjects().size(), 1u);
    auto* object = dynamic_cast<CAttachParticleSystem*>(carrier.GetAttachObjects()[0].get());
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetParticleSystemName(), m_path.c_str());
    EXPECT_EQ(object->m_system, nullptr);

    // Id 4 still reads 0, so the tick passes without making a system.
    carrier.UpdateAttachObjects(0.5f);
    EXPECT_EQ(object->m_system, nullptr);

    carrier.m_values[4] = 0.5f;
    carrier.UpdateAttachObjects(0.25f);
    ASSERT_NE(object->m_system, nullptr);
    CParticleSystemInstance* system = object->m_system;
    EXPECT_TRUE(system->IsRegistered());
    EXPECT_EQ(system->GetParentNode(), instance.GetAttachPointNode(0));
    EXPECT_EQ(system->GetEmitterTransform().m_position, C3DVector(0, 0, 2));
    EXPECT_EQ(system->GetEmissionMultiplier(), 0.5f);
    EXPECT_EQ(system->GetEmitterColor().m_value, 0xFF336699u);
    EXPECT_FLOAT_EQ(system->GetAge(), 0.25f); // reset and updated in the same tick
    EXPECT_GT(system->GetActiveCount(), 0);

    carrier.UpdateAttachObjects(0.25f);
    EXPECT_FLOAT_EQ(system->GetAge(), 0.5f);
    carrier.m_values[4] = 0.0f;
    // At zero intensity the system lives on: its emission drops to 0 but its age still grows, 0.5
    // + 0.25.
    carrier.UpdateAttachObjects(0.25f);
    EXPECT_EQ(system->GetEmissionMultiplier(), 0.0f);
    EXPECT_FLOAT_EQ(system->GetAge(), 0.75f);
    carrier.m_values[4] = 1.0f;
    carrier.m_color = CColor(0xFF00FF00u);
    // The step from 0 back to a positive value resets the age, so it reads 0.125 and not 0.875;
    // the new carrier colour is picked up in the same tick.
    carrier.UpdateAttachObjects(0.125f);
    EXPECT_EQ(object->m_system, system);
    EXPECT_FLOAT_EQ(system->GetAge(), 0.125f);
    EXPECT_EQ(system->GetEmitterColor().m_value, 0xFF00FF00u);

    const CBox bounds = object->GetBounds();
    // The point at (0, 0, 2) widened by the radius 0.75 each way: z runs from 2 - 0.75 to 2 +
    // 0.75.
    EXPECT_EQ(bounds.m_min, C3DVector(-0.75f, -0.75f, 1.25f));
    EXPECT_EQ(bounds.m_max, C3DVector(0.75f, 0.75f, 2.75f));
    std::set<int32_t> ids;
    object->CollectTriggerIds(ids);
    EXPECT_EQ(ids, std::set<int32_t>{4});

    // The manager outlives the carrier, so deleting the objects must also take their systems off
    // its list; the pointer in system is not to be used after this.
    carrier.DestroyAttachObjects();
    EXPECT_TRUE(GetParticleManager()->GetRegisteredSystems().empty());
}

TEST_F(AttachedSystemTest, AMissingSystemIsLoggedAtInitAndStaysWithoutDefinition)
{
    auto mesh = Mesh("source = nowhere.psys");
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    FakeCarrier carrier;
    carrier.CreateAttachObjects(&instance);
    // Init logs the missing file with the mesh name, yet the object is still made.
    EXPECT_NE(m_log->Text().find("Error - missing particle system nowhere.psys on mesh post!\n"), std::string::npos);
    auto* object = dynamic_cast<CAttachParticleSystem*>(carrier.GetAttachObjects()[0].get());
    ASSERT_NE(object, nullptr);
    carrier.UpdateAttachObjects(0.1f);
    // The first tick makes a system even so; it has no definition, and a second message is logged
    // by then.
    ASSERT_NE(object->m_system, nullptr);
    EXPECT_EQ(object->m_system->GetDefinition(), nullptr);
    EXPECT_NE(m_log->Text().find("Particle System 'nowhere.psys' not found!"), std::string::npos);
    // A system without a definition must survive further ticks and simply hold no particles.
    carrier.UpdateAttachObjects(0.1f);
    EXPECT_EQ(object->m_system->GetActiveCount(), 0);
}

TEST_F(AttachedSystemTest, TheWalkMakesOneObjectPerRecordKind)
{
    std::vector<std::unique_ptr<CAttachObjectSourceData>> records;
    for (const char* type : {"particlesystem", "sprite", "text"})
        records.emplace_back(CreateAttachSourceData(type));
    static_cast<CParticleEmitterInfo*>(records[0].get())->SetSystemName(m_path.c_str());
    auto mesh = MeshWithEffects("torch", std::move(records));
    CMeshInstance instance;
    instance.Init(mesh.get(), nullptr, nullptr);
    FakeCarrier carrier;
    carrier.CreateAttachObjects(&instance);
    ASSERT_EQ(carrier.GetAttachObjects().size(), 3u);
    EXPECT_NE(dynamic_cast<CAttachParticleSystem*>(carrier.GetAttachObjects()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<CAttachSprite*>(carrier.GetAttachObjects()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<CTriggeredText*>(carrier.GetAttachObjects()[2].get()), nullptr);
    // An object that is not a particle system, here the sprite, answers null.
    EXPECT_EQ(carrier.GetAttachObjects()[1]->GetParticleSystemName(), nullptr);
}

TEST_F(AttachedSystemTest, AUserInterfaceMeshGeneratesAtFullRate)
{
    // The block belongs to the data set and is the one the carrier's mesh uses, so changes made
    // through the carrier show up here.
    void* block = m_dataSet->GetParameters(m_path.c_str(), m_def);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Spawn(block, particle_spawn::ZERO_RATE_PIXEL_SIZE), 2.0f);
    EXPECT_EQ(Spawn(block, particle_spawn::FULL_RATE_PIXEL_SIZE), 8.0f);
    EXPECT_NE(Spawn(block, particle_spawn::ONE_OVER_DELTA_PIXELS), 0.0f);
    auto mesh = Mesh("source = " + m_path);
    {
        // The inner scope ends the carrier before the last checks: the zeros stay in the shared
        // block after it is gone.
        CUIMeshCarrier carrier;
        carrier.SetMesh(mesh.get());
        ASSERT_EQ(carrier.GetAttachObjects().size(), 1u);
    }
    EXPECT_EQ(Spawn(block, particle_spawn::ZERO_RATE_PIXEL_SIZE), 0.0f);
    EXPECT_EQ(Spawn(block, particle_spawn::FULL_RATE_PIXEL_SIZE), 0.0f);
    EXPECT_EQ(Spawn(block, particle_spawn::ONE_OVER_DELTA_PIXELS), 0.0f);
}
