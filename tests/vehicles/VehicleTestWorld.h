// Buggies placed through the object factory's class 2 over the physics test level's ground, a
// game world whose session says which of them a player drives, scripted controls on the keyboard
// (the driving actions, the handbrake and the flip control) and buggy constants files made from the
// default record with some members changed.
#pragma once

#include "../creatures/CreatureTestWorld.h"

#include "app/GameWorld.h"
#include "params/ParamText.h"
#include "physics/CollisionBody.h"
#include "physics/Vehicle.h"
#include "physics/VehicleConstants.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

namespace vehicle_test
{

using namespace creature_test;

constexpr float kPi = 3.14159265358979f;
// Upside down the buggy's origin (the wheels' bottom) is on top: at this height its bounds
// spheres rest on the ground.
constexpr float kUpsideDownHeight = 1.1f;

// A stand-alone world: its session answers player 0 for the driven objects.
class DrivingWorld : public CGameWorld
{
public:
    DrivingWorld()
    {
        Init(nullptr, nullptr, nullptr, false);
        m_session = reinterpret_cast<CSessionManager*>(this); // only compared with null
        m_tickLength = kStep;
        m_tickRate = 1.0f / kStep;
        GetWorldSeams().session.GetControllingLocalPlayer = [](CSessionManager*, const CGameObject* object) {
            return Driven().count(object) != 0 ? 0 : -1;
        };
    }
    ~DrivingWorld() override
    {
        m_session = nullptr;
        Driven().clear();
    }
    static std::set<const CGameObject*>& Driven()
    {
        static std::set<const CGameObject*> driven;
        return driven;
    }
};

class VehicleWorld : public CreatureWorld
{
protected:
    void SetUp() override
    {
        CreatureWorld::SetUp();
        for (int32_t action : {VEHICLE_ACTION_HANDBRAKE, VEHICLE_ACTION_FLIP})
            m_settings.SetBinding(INPUT_SLOT_KEYBOARD, action, kCodeBase + action, false);
        m_gameWorld = std::make_unique<DrivingWorld>();
        // The world brings a data set of its own; the test's stays current.
        SetWorldDataSet(&m_dataSet);
    }

    void TearDown() override
    {
        // Vehicles go first: the world's session answers for them.
        for (CGameObject* object : m_objects)
            delete object;
        m_objects.clear();
        m_gameWorld.reset();
        SetWorldDataSet(&m_dataSet);
        CreatureWorld::TearDown();
    }

    // The default buggy record as text, with the given "Member = value" lines changed (every
    // occurrence: a wheel member changes all wheels); written to the test's folder, its path.
    std::string BuggyConstants(const std::string& name, const std::map<std::string, std::string>& changes = {})
    {
        CMultiParamDef* def = GetVehicleConstantsDef();
        auto mesh = BuildPhysicsBuggyMesh();
        CMeshInstance instance;
        instance.Init(mesh.get(), nullptr, nullptr);
        void* block = def->NewInstance();
        def->DestroyInstance(block);
        BuildDefaultVehicleConstants(block, &instance);
        std::string text;
        WriteParamText(*def, block, text);
        def->DeleteInstance(&block);
        for (const auto& [member, value] : changes)
        {
            const std::string key = "\t" + member + " = ";
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
            {
                const size_t start = at + key.size();
                const size_t end = text.find_first_of("\r\n", start);
                text.replace(start, end - start, value);
            }
        }
        return Constants(name, text);
    }

    // A buggy made by class 2 and placed by its spawn step; upside down when asked.
    CVehicle* Spawn(const std::string& constants, const C3DVector& at, bool bUpsideDown = false)
    {
        m_meshes.push_back(BuildPhysicsBuggyMesh(constants.c_str()));
        return SpawnMesh(m_meshes.back().get(), at, bUpsideDown);
    }

    CVehicle* SpawnMesh(CShadedMesh* mesh, const C3DVector& at, bool bUpsideDown = false)
    {
        CGameObject* object = GetLevelSeams().bodies.Create(OBJECT_CLASS_VEHICLE);
        EXPECT_NE(object, nullptr);
        if (!object)
            return nullptr;
        m_objects.push_back(object);
        CVehicle* vehicle = AsVehicle(object);
        EXPECT_NE(vehicle, nullptr);
        CSpawnRecord record;
        record.m_kind = OBJECT_CLASS_VEHICLE;
        record.m_placement = CXForm(at);
        if (bUpsideDown)
            record.m_placement.m_orientation = COrientation(C3DVector(1, 0, 0), C3DVector(0, -1, 0), C3DVector(0, 0, -1));
        EXPECT_TRUE(GetWorldSeams().level.InitSpawnedObject(object, reinterpret_cast<CAsset*>(mesh), record));
        return vehicle;
    }

    // The mesh lives as long as the test's objects.
    CShadedMesh* Keep(std::unique_ptr<CShadedMesh> mesh)
    {
        m_meshes.push_back(std::move(mesh));
        return m_meshes.back().get();
    }

    // Deletes one of the test's objects now.
    void Delete(CGameObject* object)
    {
        m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
        DrivingWorld::Driven().erase(object);
        delete object;
    }

    static void Drive(CVehicle* vehicle, bool bDriven = true)
    {
        if (bDriven)
            DrivingWorld::Driven().insert(vehicle);
        else
            DrivingWorld::Driven().erase(vehicle);
    }

    static C3DVector Up(CVehicle* vehicle) { return vehicle->GetVehicleBody()->GetTransform().m_orientation.m_rows[2]; }

    std::unique_ptr<DrivingWorld> m_gameWorld;
};

} // namespace vehicle_test
