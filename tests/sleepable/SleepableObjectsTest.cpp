// The sleepable-object manager in a small level host: filing, ticking, sleep sets woken and put to
// sleep by the camera's walk through their regions, removal, and objects that leave while ticking.
#include "LevelHost.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using test::LevelHostWorld;

// Counts its ticks and sleep calls; may close itself, or run a step, in its tick.
class CountingObject : public CGameObject
{
public:
    explicit CountingObject(int* deleted = nullptr) : m_deleted(deleted) {}
    ~CountingObject() override
    {
        if (m_deleted)
            ++*m_deleted;
    }
    void Tick(float) override
    {
        ++m_ticks;
        if (m_onTick)
            m_onTick();
        if (m_ticks == m_closeOnTick)
            RequestDestroy();
    }
    void Sleep(int32_t asleep) override
    {
        ++m_sleeps;
        m_lastSleep = asleep;
    }

    int m_ticks = 0;
    int m_sleeps = 0;
    int32_t m_lastSleep = 0;
    int m_closeOnTick = 0; // the tick in which it closes itself; 0 never
    std::function<void()> m_onTick;
    int* m_deleted;
};

CountingObject* Sleepable(uint16_t set = SLEEP_SET_NONE, int* deleted = nullptr)
{
    auto* object = new CountingObject(deleted);
    object->SetFlags(OBJECT_FLAG_SLEEPABLE);
    object->SetSleepSet(set);
    return object;
}

// Three regions ten metres wide along x, 20 m apart, all around the camera's height.
void AddThreeRegions(CSleepableObjectManager& manager)
{
    for (float x : {0.0f, 20.0f, 40.0f})
        ASSERT_TRUE(manager.AddRegion(CBox(C3DVector(x, -5, -5), C3DVector(x + 10, 5, 5))));
}

size_t Count(const CSleepableObjectManager::ObjectList& list, const CGameObject* object)
{
    return size_t(std::count(list.begin(), list.end(), object));
}

} // namespace

TEST(SleepableObjectsTest, WithoutRegionsEveryDynamicObjectIsTickedEveryFrame)
{
    LevelHostWorld world;
    auto& level = world.Level();
    auto* plain = new CountingObject();
    auto* sleepable = Sleepable();
    auto* withSet = Sleepable(0x2);
    level.AddObject(plain, 10);
    level.AddObject(sleepable, 11);
    level.AddObject(withSet, 12);
    EXPECT_EQ(world.Manager().GetAwakeMask(), 0);
    EXPECT_EQ(world.Manager().GetAlwaysAwakeList().size(), 3u);
    EXPECT_EQ(sleepable->GetSleepSet(), SLEEP_SET_NONE);
    for (int frame = 0; frame < 3; ++frame)
        world.Manager().Tick(0.033f);
    EXPECT_EQ(plain->m_ticks, 3);
    EXPECT_EQ(sleepable->m_ticks, 3);
    EXPECT_EQ(withSet->m_ticks, 3);
}

TEST(SleepableObjectsTest, AnObjectFiledWhileASetIsAwakeWaitsForThatSet)
{
    LevelHostWorld world;
    auto& manager = world.Manager();
    AddThreeRegions(manager);
    LevelHostWorld::PlaceCamera({5, 0, 0});
    manager.Tick(0.033f);
    ASSERT_EQ(manager.GetAwakeMask(), 0x1);

    auto* late = Sleepable();
    world.Level().AddObject(late, 20);
    EXPECT_EQ(late->GetSleepSet(), 0x1); // the awake mask of the moment
    EXPECT_EQ(Count(manager.GetSetList(0x1), late), 1u);
    EXPECT_EQ(Count(manager.GetAwakeList(), late), 0u);
    manager.Tick(0.033f);
    EXPECT_EQ(late->m_ticks, 0);

    // Away and back: the set sleeps (the object was not awake: no sleep call) and wakes with it.
    LevelHostWorld::PlaceCamera({100, 0, 0});
    manager.Tick(0.033f);
    EXPECT_EQ(manager.GetAwakeMask(), 0);
    EXPECT_EQ(late->m_sleeps, 0);
    LevelHostWorld::PlaceCamera({5, 0, 0});
    manager.Tick(0.033f);
    EXPECT_EQ(late->m_ticks, 0);
    manager.Tick(0.033f);
    EXPECT_EQ(late->m_ticks, 1);
}

TEST(SleepableObjectsTest, RemovingAnObjectInNoListChangesNothing)
{
    LevelHostWorld world;
    auto& manager = world.Manager();
    auto* kept = new CountingObject();
    world.Level().AddObject(kept, 5);
    CountingObject stranger;
    stranger.SetId(99);
    CountingObject strangerWithSet;
    strangerWithSet.SetFlags(OBJECT_FLAG_SLEEPABLE);
    strangerWithSet.SetSleepSet(0x4);
    manager.RemoveObject(&stranger);
    manager.RemoveObject(&strangerWithSet);
    manager.RemoveObject(nullptr);
    ASSERT_EQ(manager.GetAlwaysAwakeList().size(), 1u);
    EXPECT_EQ(manager.GetAlwaysAwakeList().front(), kept);
    EXPECT_TRUE(manager.GetAwakeList().empty());
}

TEST(SleepableObjectsTest, TheCameraWalksThroughThreeRegions)
{
    LevelHostWorld world;
    auto& manager = world.Manager();
    auto& level = world.Level();
    AddThreeRegions(manager);
    CountingObject* inSet[3];
    for (int i = 0; i < 3; ++i)
    {
        inSet[i] = Sleepable(uint16_t(1u << i));
        inSet[i]->SetId(100 + i);
        level.m_objects[100 + i] = inSet[i];
        manager.AddSleepable(inSet[i], true);
    }
    auto* always = new CountingObject();
    level.AddObject(always, 7);
    // Closes in its first tick, which comes when set 2 wakes.
    int closerDeleted = 0;
    auto* closer = Sleepable(0x2, &closerDeleted);
    closer->m_closeOnTick = 1;
    closer->SetId(200);
    level.m_objects[200] = closer;
    manager.AddSleepable(closer, true);
    // An always-awake object that closes in its second tick.
    int alwaysCloserDeleted = 0;
    auto* alwaysCloser = new CountingObject(&alwaysCloserDeleted);
    alwaysCloser->m_closeOnTick = 2;
    level.AddObject(alwaysCloser, 8);

    test::LogCapture log;
    const float walk[] = {5, 25, 45, 100, 5, 5};
    for (float x : walk)
    {
        LevelHostWorld::PlaceCamera({x, 0, 0});
        manager.Tick(0.033f);
    }
    EXPECT_EQ(log.Text(), "Waking Set 1\n"
                          "Sleeping Set 1\nWaking Set 2\n"
                          "Sleeping Set 2\nWaking Set 3\n"
                          "Sleeping Set 3\n"
                          "Waking Set 1\n");
    // A set's objects tick in the frames after it woke, until it sleeps again.
    EXPECT_EQ(inSet[0]->m_ticks, 2);
    EXPECT_EQ(inSet[1]->m_ticks, 1);
    EXPECT_EQ(inSet[2]->m_ticks, 1);
    EXPECT_EQ(always->m_ticks, 6);
    for (CountingObject* object : inSet)
    {
        EXPECT_EQ(object->m_sleeps, 1);
        EXPECT_EQ(object->m_lastSleep, 1);
    }
    EXPECT_EQ(closerDeleted, 1);
    EXPECT_FALSE(level.Has(200));
    EXPECT_EQ(alwaysCloserDeleted, 1);
    EXPECT_FALSE(level.Has(8));
    EXPECT_EQ(manager.GetAlwaysAwakeList().size(), 1u);
    EXPECT_EQ(Count(manager.GetSetList(0x2), closer), 0u);
}

TEST(SleepableObjectsTest, WithoutACameraTheSetsStayAsTheyAre)
{
    LevelHostWorld world(false);
    auto& manager = world.Manager();
    AddThreeRegions(manager);
    test::LogCapture log;
    manager.Tick(0.033f);
    EXPECT_EQ(manager.GetAwakeMask(), 0);
    EXPECT_EQ(log.Text(), "");
}

TEST(SleepableObjectsTest, TouchingBoxesOverlap)
{
    LevelHostWorld world;
    auto& manager = world.Manager();
    ASSERT_TRUE(manager.AddRegion(CBox(C3DVector(0, 0, 0), C3DVector(10, 10, 10))));
    struct Case
    {
        C3DVector camera;
        uint16_t mask;
    };
    // The camera box reaches 0.5 around the camera: 10.5 touches, 10.51 does not.
    const Case cases[] = {
        {{10.5f, 5, 5}, 0x1}, {{10.51f, 5, 5}, 0x0}, {{5, -0.5f, 5}, 0x1}, {{5, 5, -0.6f}, 0x0}};
    for (const Case& c : cases)
    {
        LevelHostWorld::PlaceCamera(c.camera);
        manager.UpdateSets();
        EXPECT_EQ(manager.GetAwakeMask(), c.mask) << c.camera.x << " " << c.camera.y << " " << c.camera.z;
    }
}

TEST(SleepableObjectsTest, SetListsByMask)
{
    LevelHostWorld world;
    auto& manager = world.Manager();
    auto* object = Sleepable(0x800);
    manager.AddSleepable(object, true);
    EXPECT_EQ(Count(manager.GetSetList(0x800), object), 1u);
    for (uint16_t mask : {0x0, 0x3, 0x1000, 0x8000, 0xFFFF})
        EXPECT_EQ(&manager.GetSetList(mask), &manager.GetAlwaysAwakeList()) << mask;
    for (int i = 0; i < SLEEP_SET_COUNT; ++i)
        EXPECT_NE(&manager.GetSetList(uint16_t(1u << i)), &manager.GetAlwaysAwakeList()) << i;
    manager.RemoveObject(object);
    EXPECT_TRUE(manager.GetSetList(0x800).empty());
    delete object;
}

TEST(SleepableObjectsTest, AThirteenthRegionIsRefused)
{
    LevelHostWorld world;
    auto& manager = world.Manager();
    for (int i = 0; i < SLEEP_SET_COUNT; ++i)
        ASSERT_TRUE(manager.AddRegion(CBox(C3DVector(float(i) * 20, 0, 0), 1.0f)));
    test::LogCapture log;
    EXPECT_FALSE(manager.AddRegion(CBox(C3DVector(500, 0, 0), 1.0f)));
    EXPECT_TRUE(
        log.Contains("CSleepableObjectManager::AddRegion -- Region 13 Refused, There Are Only 12 Sets!\n"));
    EXPECT_EQ(manager.GetRegions().size(), size_t(SLEEP_SET_COUNT));
    // The twelfth set still works: the camera at its region wakes mask 0x800 only.
    LevelHostWorld::PlaceCamera({220, 0, 0});
    manager.UpdateSets();
    EXPECT_EQ(manager.GetAwakeMask(), 0x800);
    // The script's reload starts the regions anew.
    manager.ClearRegions();
    EXPECT_TRUE(manager.AddRegion(CBox(C3DVector(0, 0, 0), 1.0f)));
}

TEST(SleepableObjectsTest, ObjectsLeavingDuringATickAreSkippedSafely)
{
    LevelHostWorld world;
    auto& level = world.Level();
    auto& manager = world.Manager();
    int deleted = 0;
    auto* first = new CountingObject();
    auto* second = new CountingObject(&deleted);
    auto* third = new CountingObject();
    level.AddObject(first, 1);
    level.AddObject(second, 2);
    level.AddObject(third, 3);
    // The first one's tick destroys the next entry of the list being walked.
    first->m_onTick = [] { GetGameWorld()->DestroyObjectById(2); };
    manager.Tick(0.033f);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(first->m_ticks, 1);
    EXPECT_EQ(third->m_ticks, 1);
    EXPECT_EQ(manager.GetAlwaysAwakeList().size(), 2u);
    // Clearing every list from inside a tick ends the walk.
    first->m_onTick = [&manager] { manager.Clear(); };
    manager.Tick(0.033f);
    EXPECT_EQ(third->m_ticks, 1);
    EXPECT_TRUE(manager.GetAlwaysAwakeList().empty());
}

TEST(SleepableObjectsTest, RequestDestroyForgetsTheObjectThroughTheWorld)
{
    LevelHostWorld world;
    auto& level = world.Level();
    auto& manager = world.Manager();
    AddThreeRegions(manager);
    LevelHostWorld::PlaceCamera({25, 0, 0});
    manager.UpdateSets();
    ASSERT_EQ(manager.GetAwakeMask(), 0x2);
    auto* filed = Sleepable(0x2);
    level.AddObject(filed, 30);
    ASSERT_EQ(Count(manager.GetAwakeList(), filed), 1u);
    filed->RequestDestroy();
    EXPECT_EQ(Count(manager.GetAwakeList(), filed), 0u);
    EXPECT_EQ(Count(manager.GetSetList(0x2), filed), 0u);

    // Outside every region no set is awake: an object that has its set number already goes among
    // the always-awake objects, and must leave them too.
    LevelHostWorld::PlaceCamera({100, 0, 0});
    manager.UpdateSets();
    ASSERT_EQ(manager.GetAwakeMask(), 0);
    int deleted = 0;
    auto* outside = Sleepable(0x4, &deleted);
    level.AddObject(outside, 31);
    ASSERT_EQ(Count(manager.GetAlwaysAwakeList(), outside), 1u);
    outside->RequestDestroy();
    EXPECT_EQ(Count(manager.GetAlwaysAwakeList(), outside), 0u);
    level.DeleteObject(31);
    EXPECT_EQ(deleted, 1);
    manager.Tick(0.033f); // would touch the deleted object if it were still listed
}

TEST(SleepableObjectsTest, AnAwakeObjectIsNotListedTwiceWhenItsSetWakes)
{
    LevelHostWorld world;
    auto& manager = world.Manager();
    AddThreeRegions(manager);
    LevelHostWorld::PlaceCamera({5, 0, 0});
    manager.UpdateSets();
    // Filed with its own set number while set 1 is awake: ticked from now on although set 3 sleeps.
    auto* early = Sleepable(0x4);
    world.Level().AddObject(early, 40);
    LevelHostWorld::PlaceCamera({45, 0, 0});
    manager.UpdateSets();
    ASSERT_EQ(manager.GetAwakeMask(), 0x4);
    EXPECT_EQ(Count(manager.GetAwakeList(), early), 1u);
    manager.Tick(0.033f);
    EXPECT_EQ(early->m_ticks, 1);
    // A mask of several sets wakes their bits but lists no always-awake object as awake.
    manager.WakeSet(0x3);
    EXPECT_EQ(manager.GetAwakeMask(), 0x7);
    EXPECT_EQ(manager.GetAwakeList().size(), 1u);
}
