// A physics world over the physics test level's ground, a data set and a folder for constants
// files, and walkers placed through the object factory's class 1.
#pragma once

#include "PhysicsLevel.h"

#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/SourceDataSet.h"
#include "level/LevelSeams.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "physics/CollisionTags.h"
#include "params/ParamManager.h"
#include "physics/CollisionObject.h"
#include "physics/Creature.h"
#include "physics/CreatureBody.h"
#include "physics/PhysicsSeams.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "scene/Octree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace creature_test
{

constexpr float kStep = 1.0f / 60.0f;
inline const CBox kRootBox(C3DVector(-64, -64, -64), C3DVector(64, 64, 64));

inline float g_clock = 0.0f;
inline float Clock()
{
    return g_clock;
}

// A device whose codes hold values from given times on: the scripted controls of a test.
class ScriptedDevice : public CDeviceSampler
{
public:
    struct Entry
    {
        float m_time;
        int32_t m_code;
        float m_value;
    };
    explicit ScriptedDevice(std::vector<Entry> table) : m_table(std::move(table)) {}
    void Sample(float seconds) override { m_time += seconds; }
    float GetValue(int32_t code) override
    {
        float value = 0.0f;
        for (const Entry& entry : m_table)
            if (entry.m_code == code && entry.m_time <= m_time + 1e-6f)
                value = entry.m_value;
        return value;
    }
    float m_time = 0.0f;
    std::vector<Entry> m_table;
};

// Device codes are the action numbers plus this, bound in slot 1 (player 0).
constexpr int32_t kCodeBase = 1000;

class CreatureWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_savedWorldSeams = GetWorldSeams();
        m_savedLevelSeams = GetLevelSeams();
        m_savedMeshSeams = GetMeshSeams();
        RegisterPhysics();
        m_params.RegisterBasicTypes();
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
        m_groundMesh = BuildPhysicsGroundMesh();
        m_groundInstance.Init(m_groundMesh.get(), nullptr, nullptr);
        m_ground = CreateMeshCollision({&m_groundInstance});
        ASSERT_NE(m_ground, nullptr);
        SetSettings(&m_settings);
        m_settings.m_bindings.assign(size_t(SETTINGS_BINDING_ROWS) * SETTINGS_BINDING_COLUMNS, 0);
        for (int32_t action = CREATURE_ACTION_FORWARD; action <= 66; ++action)
            m_settings.SetBinding(INPUT_SLOT_KEYBOARD, action, kCodeBase + action, false);
    }

    void TearDown() override
    {
        for (CGameObject* object : m_objects)
            delete object;
        m_objects.clear();
        m_meshes.clear();
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_world);
        m_world = nullptr;
        m_octree.reset();
        SetCollisionCacheClock(nullptr);
        SetSettings(nullptr);
        SetWorldDataSet(nullptr);
        GetMeshSeams() = m_savedMeshSeams;
        GetLevelSeams() = m_savedLevelSeams;
        GetWorldSeams() = m_savedWorldSeams;
    }

    // A constants file of the text in the test's folder; its path.
    std::string Constants(const std::string& name, const std::string& text)
    {
        return m_folder.WriteFile(name, text);
    }

    // A walker made by class 1 and placed by its spawn step at the position, heading along x, y.
    CCreature* Spawn(const std::string& constants, const C3DVector& at, const C3DVector& heading = {1, 0, 0})
    {
        return Spawn(BuildPhysicsWalkerMesh(constants.c_str()), at, heading);
    }
    // The same with a mesh of the test's own.
    CCreature* Spawn(std::unique_ptr<CShadedMesh> mesh, const C3DVector& at, const C3DVector& heading = {1, 0, 0})
    {
        m_meshes.push_back(std::move(mesh));
        CGameObject* object = GetLevelSeams().bodies.Create(OBJECT_CLASS_CREATURE);
        EXPECT_NE(object, nullptr);
        if (!object)
            return nullptr;
        m_objects.push_back(object);
        CCreature* creature = AsCreature(object);
        EXPECT_NE(creature, nullptr);
        C3DVector forward = heading;
        forward.Normalize();
        const C3DVector left = C3DVector(0, 0, 1).Cross(forward);
        CSpawnRecord record;
        record.m_kind = OBJECT_CLASS_CREATURE;
        record.m_placement = CXForm(COrientation(forward, left, C3DVector(0, 0, 1)), at);
        EXPECT_TRUE(GetWorldSeams().level.InitSpawnedObject(object, reinterpret_cast<CAsset*>(m_meshes.back().get()),
                                                            record));
        return creature;
    }

    // World steps, each followed by every object's tick.
    void Step(int steps)
    {
        for (int n = 0; n < steps; ++n)
        {
            g_clock += kStep;
            if (m_device)
                m_device->Sample(kStep);
            for (CGameObject* object : m_objects)
                if (CCreature* creature = AsCreature(object); creature && m_device)
                    creature->ApplyPlayerControl(kStep, 0);
            m_world->Update(kStep);
            for (CGameObject* object : m_objects)
                object->Tick(kStep);
        }
    }

    // Scripted controls on player 0's keyboard.
    void Script(std::vector<ScriptedDevice::Entry> table)
    {
        for (ScriptedDevice::Entry& entry : table)
            entry.m_code += kCodeBase;
        auto device = std::make_unique<ScriptedDevice>(std::move(table));
        m_device = device.get();
        m_input.SetDevice(INPUT_SLOT_KEYBOARD, std::move(device));
    }

    // Settles a creature on the ground without input.
    static void Settle(CreatureWorld& world, int steps = 30) { world.Step(steps); }

    CWorldSeams m_savedWorldSeams;
    CLevelSeams m_savedLevelSeams;
    CMeshSeams m_savedMeshSeams;
    CParamManager m_params;
    CSourceDataSet m_dataSet;
    test::TempDir m_folder;
    CSettings m_settings;
    CInputMan m_input;
    ScriptedDevice* m_device = nullptr;
    std::unique_ptr<COctree> m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
    std::vector<std::unique_ptr<CShadedMesh>> m_meshes;
    std::vector<CGameObject*> m_objects;
};

// A creature constants text: one state of the given members (each "Record.Member = value" or a
// plain member of the state), the whole record typed as the files hold it.
inline std::string CreatureText(const std::map<std::string, std::map<std::string, std::string>>& state,
                                const std::string& top = "", int states = 1)
{
    std::string element = "{\r\n";
    for (const auto& [record, members] : state)
    {
        element += record + " = {\r\n";
        for (const auto& [name, value] : members)
            element += name + " = " + value + "\r\n";
        element += "}\r\n";
    }
    element += "}";
    std::string text = "CreatureConstants = {\r\n" + top + "\r\nMoveStates = {\r\nNumElements = " +
                       std::to_string(states) + "\r\n";
    for (int i = 0; i < states; ++i)
        text += "Elem" + std::to_string(i) + " = " + element + "\r\n";
    return text + "}\r\n}\r\n";
}

// A point resting on the middle of ramp i at the distance along it, raised by the lift.
inline C3DVector OnRamp(int ramp, float along, float lift = 0.02f)
{
    const float slope = PHYSICS_LEVEL_RAMP_DEGREES[ramp] * 3.14159265f / 180.0f;
    return C3DVector(PHYSICS_LEVEL_RAMP_X + along, PHYSICS_LEVEL_RAMP_Y[ramp] + PHYSICS_LEVEL_RAMP_WIDTH * 0.5f,
                     along * std::tan(slope) + lift);
}

// The body of a record's text: what lies between its outermost braces.
inline std::string RecordBody(const std::string& text)
{
    const size_t open = text.find('{');
    const size_t close = text.rfind('}');
    return open == std::string::npos || close == std::string::npos || close < open
               ? text
               : text.substr(open + 1, close - open - 1);
}

} // namespace creature_test
