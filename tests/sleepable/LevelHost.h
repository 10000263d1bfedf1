// A small stand-in for the game level around the sleepable-object manager and the glows: a world
// whose level owns a map of dynamic objects and a manager, files objects by the manager's rule,
// deletes them by identifier, and shows the world a camera whose place and time the test sets.
#pragma once

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "level/LevelSeams.h"
#include "level/RegisterLevel.h"
#include "level/SleepableObjects.h"

#include <map>
#include <memory>

namespace test
{

// A level object: its dynamic objects by identifier (owned) and its manager.
class FakeLevel : public CGameObject
{
public:
    FakeLevel() : m_sleepable(std::make_unique<CSleepableObjectManager>(this)) {}
    ~FakeLevel() override
    {
        for (auto& [id, object] : m_objects)
            delete object;
    }

    // The level's AddObject for a dynamic object: identifier, map, then the manager's filing rule.
    int32_t AddObject(CGameObject* object, int32_t id)
    {
        object->SetFlags(OBJECT_FLAG_IDENTIFIED);
        object->SetId(id);
        m_objects[id] = object;
        m_sleepable->FileObject(object);
        return id;
    }
    // The level's DeleteObject: out of the map and the manager, then deleted.
    void DeleteObject(int32_t id)
    {
        auto it = m_objects.find(id);
        if (it == m_objects.end())
            return;
        CGameObject* object = it->second;
        m_objects.erase(it);
        m_sleepable->RemoveObject(object);
        delete object;
    }
    bool Has(int32_t id) const { return m_objects.count(id) != 0; }

    std::unique_ptr<CSleepableObjectManager> m_sleepable;
    std::map<int32_t, CGameObject*> m_objects;
};

// The camera every host hands out as the level's active camera.
inline CCamera& HostCamera()
{
    static CCamera camera;
    return camera;
}

// A world with the fake level and the seams that reach it; the seams are emptied afterwards.
class LevelHostWorld : public CGameWorld
{
public:
    explicit LevelHostWorld(bool withCamera = true)
    {
        Init(nullptr, nullptr, nullptr, false);
        // The real registration first (it fills the sleepable seam), then the fakes over the real
        // level's entries.
        RegisterLevel();
        auto& level = GetWorldSeams().level;
        level.DeleteObject = [](CGameObject* host, int32_t id)
        { static_cast<FakeLevel*>(host)->DeleteObject(id); };
        if (withCamera)
        {
            level.GetActiveCamera = [](CGameObject*)
            {
                return reinterpret_cast<CControllableObject*>(&HostCamera()); // only handed back below
            };
            level.GetCameraRecord = [](CControllableObject*) -> const CCamera* { return &HostCamera(); };
        }
        else
        {
            level.GetActiveCamera = nullptr;
            level.GetCameraRecord = nullptr;
        }
        // The host's camera is a bare record: no transform node.
        level.GetCameraTransform = nullptr;
        m_level = &m_fakeLevel;
    }
    ~LevelHostWorld() override
    {
        m_level = nullptr;
        m_sceneDrawContext = nullptr;
        GetWorldSeams() = CWorldSeams{};
        GetLevelSeams() = CLevelSeams{};
    }

    void SetWorldTime(double seconds) { m_worldTime = seconds; }
    void SetDrawContext(CSceneDrawContext* context) { m_sceneDrawContext = context; }
    static void PlaceCamera(const C3DVector& position)
    {
        CXForm xform = HostCamera().GetXForm();
        xform.m_position = position;
        HostCamera().SetXForm(xform);
    }
    FakeLevel& Level() { return m_fakeLevel; }
    CSleepableObjectManager& Manager() { return *m_fakeLevel.m_sleepable; }

private:
    FakeLevel m_fakeLevel;
};

} // namespace test
