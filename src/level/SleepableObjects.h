// The sleepable-object manager: the level hands the ticking of its dynamic objects to it, and it
// stops ticking the objects of a sleep set while the camera is outside that set's region. Set n
// (1 to 12) has the mask 1 << (n - 1) and the n-th region box. The manager owns none of the objects
// in its lists: the level does, and tells the manager when one goes (RemoveObject).
#pragma once

#include "app/GameObject.h"
#include "core/Box.h"

#include <cstdint>
#include <list>
#include <vector>

constexpr int32_t SLEEP_SET_COUNT = 12;
// Masks that file an object among the always-awake objects rather than under a set.
constexpr uint16_t SLEEP_MASK_ALL = 0xFFFF;
// Half-size of the box around the camera that is tested against the regions.
constexpr float SLEEP_CAMERA_HALF_SIZE = 0.5f;

class CSleepableObjectManager : public CGameObject
{
public:
    using ObjectList = std::list<CGameObject*>;

    // level: the level that owns the manager; the world's ForgetSleepable finds the manager by it.
    explicit CSleepableObjectManager(CGameObject* level = nullptr);
    ~CSleepableObjectManager() override;

    // Ticks the awake objects, then the always-awake ones; destroys through the world every object
    // that is closing after its tick; then UpdateSets.
    void Tick(float seconds) override;

    // Appends the object to the list of its set number and, unless assignedNow, to the awake list.
    void AddSleepable(CGameObject* object, bool assignedNow);
    void AddAlwaysAwake(CGameObject* object);
    // Takes the object out of the lists it was filed in; an object in no list changes nothing.
    void RemoveObject(CGameObject* object);
    // Clears the mask's bits from the awake mask; the awake objects of those sets get their sleep
    // call and leave the awake list.
    void SleepSet(uint16_t mask);
    // Sets the mask's bits; the objects of the selected set list join the awake list.
    void WakeSet(uint16_t mask);
    // Sleeps the sets whose region the camera left and wakes those whose region it entered.
    void UpdateSets();
    // Empties every list, the regions included.
    void Clear();
    // The set list of a single-bit mask 0x1 to 0x800; the always-awake list for any other value.
    ObjectList& GetSetList(uint16_t mask);

    // How the level files a dynamic object it has just taken: a sleepable object while the awake
    // mask is neither 0 nor 0xFFFF goes under its set (receiving the awake mask as its set number,
    // and then waiting for that set to wake, when it has none); any other among the always-awake.
    void FileObject(CGameObject* object);

    // Appends the region of the next set (set i takes the i-th box). Refused with a log line once
    // twelve regions exist.
    bool AddRegion(const CBox& box);
    // The level's script loading starts the regions anew.
    void ClearRegions() { m_regions.clear(); }

    uint16_t GetAwakeMask() const { return m_awakeMask; }
    const ObjectList& GetAwakeList() const { return m_awakeList; }
    const ObjectList& GetAlwaysAwakeList() const { return m_alwaysAwakeList; }
    const std::vector<CBox>& GetRegions() const { return m_regions; }
    CGameObject* GetLevel() const { return m_level; }

private:
    // Ticks one list; entries removed meanwhile (the next one too) are skipped safely.
    void TickList(ObjectList& list, float seconds);
    // Erases one entry, moving the tick cursor past it first when it points there.
    ObjectList::iterator Erase(ObjectList& list, ObjectList::iterator it);
    void ErasePointer(ObjectList& list, CGameObject* object);

    uint16_t m_awakeMask = 0;
    ObjectList m_awakeList;
    ObjectList m_setLists[SLEEP_SET_COUNT];
    ObjectList m_alwaysAwakeList;
    std::vector<CBox> m_regions;

    // A walk over one list in progress: the entry it visits next. Erase moves it past an entry that
    // goes, so objects may leave any list while a tick or a sleep call runs.
    struct CListCursor
    {
        ObjectList* m_list;
        ObjectList::iterator m_next;
    };

    CGameObject* m_level = nullptr;
    std::vector<CListCursor*> m_cursors;
};

// The world's ForgetSleepable seam: the manager of that level, when one exists, forgets the object.
void ForgetSleepableObject(CGameObject* level, CGameObject* object);
