// A physics world over the physics test level's ground (and, far below it, a large flat plane for
// long runs), a data set and a folder for constants files, and buggies built from the level's buggy
// mesh through the vehicle branch of the body builder, driven directly at a fixed step.
#pragma once

#include "PhysicsLevel.h"

#include "core/SourceDataSet.h"
#include "mesh/MeshInstance.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "physics/CollisionBody.h"
#include "physics/CollisionObject.h"
#include "physics/CollisionShape.h"
#include "physics/PhysicsWorld.h"
#include "physics/Simulation.h"
#include "physics/TreeShapes.h"
#include "physics/VehicleConstants.h"
#include "scene/Octree.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace wheel_test
{

constexpr float kStep = 1.0f / 60.0f;
// The plane lies this far below the level's floor, clear of its walls.
constexpr float kPlaneZ = -100.0f;
// Chassis height over the ground at which the default buggy's wheels just touch.
constexpr float kTouchHeight = 0.23f;

inline float g_clock = 0.0f;
inline float Clock()
{
    return g_clock;
}

// A chassis frame heading along the angle (radians about Z) and pitched up by the second.
inline COrientation Heading(float yaw, float pitch = 0.0f)
{
    const C3DVector forward(std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch),
                            std::sin(pitch));
    const C3DVector left(-std::sin(yaw), std::cos(yaw), 0.0f);
    return COrientation(forward, left, forward.Cross(left));
}

class WheelWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_params.RegisterBasicTypes();
        SetWorldDataSet(&m_dataSet);
        g_clock = 0.0f;
        SetCollisionCacheClock(Clock);
        const CBox root(C3DVector(-4096, -4096, -4096), C3DVector(4096, 4096, 4096));
        m_octree = std::make_unique<COctree>();
        m_octree->CreateRoot(root);
        CPhysicsWorldSettings settings;
        settings.m_bounds = root;
        settings.m_gravity = C3DVector(0, 0, -9.8f);
        settings.m_hierarchy = m_octree.get();
        m_world = CreatePhysicsWorld(&settings);
        ASSERT_NE(m_world, nullptr);
        m_groundMesh = BuildPhysicsGroundMesh();
        m_groundInstance.Init(m_groundMesh.get(), nullptr, nullptr);
        m_ground = CreateMeshCollision({&m_groundInstance});
        ASSERT_NE(m_ground, nullptr);

        auto* plane = new CContainerShape();
        auto* triangle = new CPolygonCollsionShape();
        triangle->Set(C3DVector(-3000, -3000, kPlaneZ), C3DVector(3000, -3000, kPlaneZ),
                      C3DVector(0, 3000, kPlaneZ), C3DVector(0, 0, 1), nullptr, 0, 0);
        plane->AddChildren({triangle});
        CRigidBodyDesc planeDesc;
        planeDesc.m_kind = 0;
        planeDesc.m_shape = plane;
        m_plane = std::make_unique<CCollisionObject>();
        m_plane->SetCollisionBody(new CRigidBody(planeDesc));
    }

    void TearDown() override
    {
        for (Buggy& buggy : m_buggies)
        {
            if (buggy.m_owner)
                buggy.m_owner.reset();
            else
                delete buggy.m_body;
        }
        m_buggies.clear();
        m_plane.reset();
        DeleteCollisionObject(m_ground);
        DestroyPhysicsWorld(m_world);
        m_world = nullptr;
        m_octree.reset();
        SetCollisionCacheClock(nullptr);
        SetWorldDataSet(nullptr);
    }

    // One member's new value in a constants text: every line of the member, or only its first
    // m_first lines (the first wheels).
    struct Change
    {
        std::string m_member;
        std::string m_value;
        int m_first = 0;
    };

    // The default record derived from the buggy mesh, in its text form, with the changes made.
    std::string BuggyConstants(const std::vector<Change>& changes = {})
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
        for (const Change& change : changes)
        {
            const std::regex line("(^|\\n)(\\s*)" + change.m_member + " = [^\\r\\n]*");
            std::string out;
            int replaced = 0;
            auto last = text.cbegin();
            for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            {
                if (change.m_first > 0 && replaced == change.m_first)
                    break;
                out.append(last, text.cbegin() + it->position());
                out += (*it)[1].str() + (*it)[2].str() + change.m_member + " = " + change.m_value;
                last = text.cbegin() + it->position() + it->length();
                ++replaced;
            }
            out.append(last, text.cend());
            text = out;
        }
        return text;
    }

    // A buggy built through the body builder at the placement; the constants text is written to
    // its own file first (empty: the builder derives the default file itself). An owned buggy is
    // held by a collision object, as the game holds it: in the world and its hierarchy.
    CVehicleBody* MakeBuggy(const CXForm& placement, const std::string& constants = "", bool bOwned = false)
    {
        const std::string name = "buggy" + std::to_string(m_buggies.size()) + ".vconst";
        const std::string path = constants.empty() ? m_folder / name : m_folder.WriteFile(name, constants);
        Buggy buggy;
        buggy.m_mesh = BuildPhysicsBuggyMesh(path.c_str());
        buggy.m_instance = std::make_unique<CMeshInstance>();
        buggy.m_instance->Init(buggy.m_mesh.get(), nullptr, nullptr);
        buggy.m_instance->SetLocalTransform(placement);
        buggy.m_instance->UpdateWorldTransform();
        CCollisionBody* body = CSimulation::CreateBodyFromMesh(buggy.m_instance.get(), nullptr, &m_dataSet);
        buggy.m_body = dynamic_cast<CVehicleBody*>(body);
        EXPECT_NE(buggy.m_body, nullptr);
        if (!buggy.m_body)
        {
            delete body;
            return nullptr;
        }
        if (bOwned)
        {
            buggy.m_owner = std::make_unique<CCollisionObject>();
            buggy.m_owner->SetCollisionBody(buggy.m_body);
        }
        m_buggies.push_back(std::move(buggy));
        return m_buggies.back().m_body;
    }

    // A buggy standing on the level's floor at (x, y), heading along the angle.
    CVehicleBody* BuggyOnFloor(float x, float y, float yaw = 0.0f, const std::string& constants = "",
                               bool bOwned = false)
    {
        return MakeBuggy(CXForm(Heading(yaw), C3DVector(x, y, kTouchHeight)), constants, bOwned);
    }

    // Fixed steps with the drive values held.
    static void Drive(CVehicleBody* body, int steps, float throttle = 0.0f, float steering = 0.0f,
                      bool bHandbrake = false)
    {
        for (int i = 0; i < steps; ++i)
        {
            g_clock += kStep;
            body->SetDriveValues(throttle, steering);
            body->SetDriveFlag(bHandbrake);
            body->Step(kStep);
        }
    }

    static float ForwardSpeed(const CVehicleBody* body)
    {
        return body->GetLinearVelocity().Dot(body->GetTransform().m_orientation.m_rows[0]);
    }

    static bool IsFiniteState(const CVehicleBody* body)
    {
        const C3DVector vectors[] = {body->GetPosition(),
                                     body->GetLinearVelocity(),
                                     body->GetAngularVelocity(),
                                     body->GetTransform().m_position,
                                     body->GetTransform().m_orientation.m_rows[0],
                                     body->GetTransform().m_orientation.m_rows[2]};
        for (const C3DVector& v : vectors)
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
                return false;
        const CQuaternion& q = body->GetOrientation();
        return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    }

    struct Buggy
    {
        std::unique_ptr<CShadedMesh> m_mesh;
        std::unique_ptr<CMeshInstance> m_instance;
        CVehicleBody* m_body = nullptr;
        // Holds (and deletes) the body when owned.
        std::unique_ptr<CCollisionObject> m_owner;
    };

    CParamManager m_params;
    CSourceDataSet m_dataSet;
    test::TempDir m_folder;
    std::unique_ptr<COctree> m_octree;
    CPhysicsWorld* m_world = nullptr;
    std::unique_ptr<CShadedMesh> m_groundMesh;
    CMeshInstance m_groundInstance;
    CCollisionObject* m_ground = nullptr;
    std::unique_ptr<CCollisionObject> m_plane;
    std::vector<Buggy> m_buggies;
};

} // namespace wheel_test
