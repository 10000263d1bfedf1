/*
 * Ticks a level's dynamic objects from two lists, awake and always awake, and moves sleepable
 * objects out of and back into the awake one as the camera crosses region boxes. FileObject
 * chooses where a new object goes, UpdateSets compares the camera with the regions, and SleepSet
 * and WakeSet carry out the change. Each walk that calls into objects registers a cursor in
 * m_cursors, and Erase repairs those cursors, so objects may be removed while a walk runs. The
 * file-wide list of live managers lets ForgetSleepableObject find the manager of a level.
 */
#include "level/SleepableObjects.h"

#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/Log.h"

#include <algorithm>
#include <bit>
#include <unordered_set>

namespace
{

// Every live manager, so that the world's ForgetSleepable finds the one of its level.
std::vector<CSleepableObjectManager*>& LiveManagers()
{
    // Built on the first call, so the order in which static objects are constructed does not
    // matter.
    static std::vector<CSleepableObjectManager*> managers;
    return managers;
}

bool IsSingleSet(uint16_t mask)
{
    // The highest set mask is 1 << 11, or 0x800. A mask of 0x1000 has one bit but no set, and 0
    // has no bit at all, so both are refused.
    return std::has_single_bit(uint32_t(mask)) && mask <= (1u << (SLEEP_SET_COUNT - 1));
}

// Where the world's current camera stands; false without a camera.
bool GetCameraPosition(C3DVector& position)
{
    CGameWorld* world = GetGameWorld();
    CControllableObject* camera = world ? world->GetCurrentCamera() : nullptr;
    if (!camera)
        return false;
    // The transform seam is asked first; the camera record is the fallback when that seam is unset
    // or gives null.
    const CWorldSeams& seams = GetWorldSeams();
    if (seams.level.GetCameraTransform)
    {
        if (const CXForm* xform = seams.level.GetCameraTransform(camera))
        {
            position = xform->m_position;
            return true;
        }
    }
    if (seams.level.GetCameraRecord)
    {
        if (const CCamera* record = seams.level.GetCameraRecord(camera))
        {
            position = record->GetXForm().m_position;
            return true;
        }
    }
    return false;
}

} // namespace

CSleepableObjectManager::CSleepableObjectManager(CGameObject* level) : m_level(level)
{
    LiveManagers().push_back(this);
}

CSleepableObjectManager::~CSleepableObjectManager()
{
    auto& managers = LiveManagers();
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
}

// The sets change after both lists were ticked, so an object woken here gets its first tick in the
// next call.
void CSleepableObjectManager::Tick(float seconds)
{
    TickList(m_awakeList, seconds);
    TickList(m_alwaysAwakeList, seconds);
    UpdateSets();
}

void CSleepableObjectManager::TickList(ObjectList& list, float seconds)
{
    CListCursor cursor{&list, list.begin()};
    // The cursor lives on this stack frame and is shared by pointer, which lets an Erase from
    // inside an object's Tick move it.
    m_cursors.push_back(&cursor);
    while (cursor.m_next != list.end())
    {
        CGameObject* object = *cursor.m_next;
        // Stepped on before the tick, because the object may take itself or its neighbour out of
        // the list while it runs.
        ++cursor.m_next;
        object->Tick(seconds);
        if (!object->IsClosing())
            continue;
        // Forgotten first, so that no list keeps it even when the world cannot find it to delete.
        RemoveObject(object);
        if (CGameWorld* world = GetGameWorld())
            world->DestroyObjectById(object->GetId());
    }
    // Walks can nest, for instance a SleepSet called from a tick. Each one pushes and pops its own
    // cursor, so the last entry is the one of this walk.
    m_cursors.pop_back();
}

CSleepableObjectManager::ObjectList::iterator CSleepableObjectManager::Erase(ObjectList& list,
                                                                             ObjectList::iterator it)
{
    // Erasing from a std::list invalidates just the iterators to the erased entry, so cursors
    // standing elsewhere need no change.
    for (CListCursor* cursor : m_cursors)
        if (cursor->m_list == &list && cursor->m_next == it)
            ++cursor->m_next;
    return list.erase(it);
}

void CSleepableObjectManager::ErasePointer(ObjectList& list, CGameObject* object)
{
    for (auto it = list.begin(); it != list.end();)
        it = *it == object ? Erase(list, it) : std::next(it);
}

void CSleepableObjectManager::AddSleepable(CGameObject* object, bool assignedNow)
{
    if (!object)
        return;
    GetSetList(object->GetSleepSet()).push_back(object);
    // An object that has just received its set number stays off the awake list until WakeSet runs
    // for that set.
    if (!assignedNow)
        m_awakeList.push_back(object);
}

void CSleepableObjectManager::AddAlwaysAwake(CGameObject* object)
{
    if (object)
        m_alwaysAwakeList.push_back(object);
}

void CSleepableObjectManager::RemoveObject(CGameObject* object)
{
    if (!object)
        return;
    const uint16_t set = object->GetSleepSet();
    // The same two conditions tell how the object was filed, so its flag and set number must still
    // be readable here.
    if (!object->HasFlags(OBJECT_FLAG_SLEEPABLE) || set == SLEEP_SET_NONE)
    {
        const int32_t id = object->GetId();
        // Compared by id, not by address, and just the first match goes.
        auto it = std::find_if(m_alwaysAwakeList.begin(), m_alwaysAwakeList.end(),
                               [id](CGameObject* entry) { return entry->GetId() == id; });
        if (it != m_alwaysAwakeList.end())
            Erase(m_alwaysAwakeList, it);
        return;
    }
    ErasePointer(m_awakeList, object);
    ObjectList& setList = GetSetList(set);
    ErasePointer(setList, object);
    // An object that had its set number before it was filed while no set was awake sits among the
    // always-awake objects; it must not stay listed there once it is deleted.
    if (&setList != &m_alwaysAwakeList)
        ErasePointer(m_alwaysAwakeList, object);
}

void CSleepableObjectManager::SleepSet(uint16_t mask)
{
    // The bits go first, so an object's Sleep call already sees the new awake mask.
    m_awakeMask &= uint16_t(~mask);
    CListCursor cursor{&m_awakeList, m_awakeList.begin()};
    m_cursors.push_back(&cursor);
    while (cursor.m_next != m_awakeList.end())
    {
        auto current = cursor.m_next;
        ++cursor.m_next;
        CGameObject* object = *current;
        if ((object->GetSleepSet() & mask) == 0)
            continue;
        // Taken out before its Sleep call, so whatever that call does finds the object already
        // gone from the awake list.
        Erase(m_awakeList, current);
        object->Sleep(1);
    }
    m_cursors.pop_back();
}

void CSleepableObjectManager::WakeSet(uint16_t mask)
{
    m_awakeMask |= mask;
    // The always-awake objects are ticked anyway: listing them as awake too would tick them twice.
    if (!IsSingleSet(mask))
        return;
    // Objects filed with a set number that were put in the awake list already must not go in twice.
    std::unordered_set<CGameObject*> awake(m_awakeList.begin(), m_awakeList.end());
    // insert reports false for an object that is already awake, which keeps it from being listed
    // and ticked twice.
    for (CGameObject* object : GetSetList(mask))
        if ((object->GetSleepSet() & mask) != 0 && awake.insert(object).second)
            m_awakeList.push_back(object);
}

void CSleepableObjectManager::UpdateSets()
{
    C3DVector position;
    // Without a camera position the sets stay as they are.
    if (!GetCameraPosition(position))
        return;
    const CBox cameraBox(position, SLEEP_CAMERA_HALF_SIZE);
    const size_t count = std::min(m_regions.size(), size_t(SLEEP_SET_COUNT));
    for (size_t i = 0; i < count; ++i)
    {
        // Region 2 (the third box) has mask 0x4 and is logged as set 3. Comparing with the awake
        // mask makes the calls below happen on a change, not on each tick.
        const uint16_t mask = uint16_t(1u << i);
        const bool inside = cameraBox.Overlaps(m_regions[i]);
        if (!inside && (m_awakeMask & mask) == mask)
        {
            DebugPrintf("Sleeping Set %d\n", int32_t(i + 1));
            SleepSet(mask);
        }
        else if (inside && (m_awakeMask & mask) == 0)
        {
            DebugPrintf("Waking Set %d\n", int32_t(i + 1));
            WakeSet(mask);
        }
    }
}

void CSleepableObjectManager::Clear()
{
    m_awakeList.clear();
    m_alwaysAwakeList.clear();
    m_regions.clear();
    for (ObjectList& list : m_setLists)
        list.clear();
    // The iterators into the cleared lists are dead; set to the end, they make a walk in progress
    // stop at its next check. The awake mask is left as it was.
    for (CListCursor* cursor : m_cursors)
        cursor->m_next = cursor->m_list->end();
}

CSleepableObjectManager::ObjectList& CSleepableObjectManager::GetSetList(uint16_t mask)
{
    if (!IsSingleSet(mask))
        return m_alwaysAwakeList;
    // The position of the bit is the index: mask 0x8 gives 3, the fourth list.
    return m_setLists[std::countr_zero(uint32_t(mask))];
}

void CSleepableObjectManager::FileObject(CGameObject* object)
{
    if (!object)
        return;
    if (object->HasFlags(OBJECT_FLAG_SLEEPABLE) && m_awakeMask != 0 && m_awakeMask != SLEEP_MASK_ALL)
    {
        bool assignedNow = false;
        if (object->GetSleepSet() == SLEEP_SET_NONE)
        {
            // With mask 0x4 the object goes to the third set list. With two sets awake, say 0x6,
            // the mask is no single set and GetSetList places it among the always-awake objects.
            object->SetSleepSet(m_awakeMask);
            assignedNow = true;
        }
        AddSleepable(object, assignedNow);
        return;
    }
    AddAlwaysAwake(object);
}

bool CSleepableObjectManager::AddRegion(const CBox& box)
{
    if (m_regions.size() >= size_t(SLEEP_SET_COUNT))
    {
        DebugPrintf("CSleepableObjectManager::AddRegion -- Region %d Refused, There Are Only %d Sets!\n",
                    int32_t(m_regions.size() + 1), SLEEP_SET_COUNT);
        return false;
    }
    m_regions.push_back(box);
    return true;
}

void ForgetSleepableObject(CGameObject* level, CGameObject* object)
{
    for (CSleepableObjectManager* manager : LiveManagers())
        if (manager->GetLevel() == level)
            manager->RemoveObject(object);
}
