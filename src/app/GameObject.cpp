/*
 * Supplies the default behaviour of world objects, layers and controllable objects, and the part
 * of the world that numbers, registers, finds and deletes them. RegisterNewObject passes an object
 * to RegisterObject, which decides by world mode whether AssignObjectId files it, whether it is
 * activated and whether remote players are told. FindObject then resolves ids from the world table
 * first and the level second, and the owner-chain walks depend on it. Level and session are
 * reached through function pointers in the seams, each tested before its call because it may be
 * unset. RequestDestroy only marks and announces the end of an object; the deletion happens
 * elsewhere, for example through DestroyObjectById.
 */
#include "app/GameObject.h"

#include "app/GameWorld.h"
#include "app/ObjectMessage.h"
#include "app/WorldSeams.h"
#include "core/Log.h"

namespace
{

// Owner chains are data from messages; a cycle must not hang the walk.
constexpr int32_t MAX_OWNER_CHAIN = 256;

} // namespace

CGameObject::~CGameObject() = default;

void* CGameObject::QueryType(int32_t typeNumber)
{
    return typeNumber == OBJECT_TYPE_GAME_OBJECT ? this : nullptr;
}

void CGameObject::Activate(bool)
{
}

bool CGameObject::HandleMessage(int32_t, const uint8_t*)
{
    return false;
}

// With the null of this base, RegisterObject sends no create message even when the object's flags
// ask for one.
uint8_t* CGameObject::BuildStateMessage(bool)
{
    return nullptr;
}

float CGameObject::GetTimeScale()
{
    return 1.0f;
}

void CGameObject::Tick(float)
{
}

const char* CGameObject::GetName()
{
    return "<Game Object>";
}

void CGameObject::RequestDestroy()
{
    // Set before the world is looked up, so the object counts as closing even when no world
    // exists.
    m_flags |= OBJECT_FLAG_CLOSING;
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    const CWorldSeams& seams = GetWorldSeams();

    if ((world->GetMode() & WORLD_MODE_SERVER) && HasFlags(OBJECT_FLAG_NETWORKED))
    {
        // The message is a bare header, since the id and the destroy type are all the receiver
        // gets.
        uint8_t* message = world->GetMessageBuffer(OBJECT_MESSAGE_HEADER_SIZE);
        WriteMessageHeader(message, uint16_t(OBJECT_MESSAGE_HEADER_SIZE), m_id, MESSAGE_TYPE_DESTROY);
        world->SendObjectMessage(DESTINATION_REMOTE_PLAYERS, message, true, true);
        world->FlushPackedMessages();
        DebugPrintf("CGameObject: Destroy Message Sent for Object ID=%d, %s\n", m_id, GetName());
    }
    if (HasFlags(OBJECT_FLAG_CONTROLLABLE))
        RemovePlayerControl();
    if (CGameObject* level = world->GetLevel(); level && seams.level.ForgetSleepable)
        seams.level.ForgetSleepable(level, this);
}

void CGameObject::Sleep(int32_t)
{
}

void CGameObject::SetObjectFlags(bool identified, bool broadcastCreate, bool bit8, bool ownerOnlyCreate,
                                 bool networked, bool secondBit, bool unreliable, bool clientCreatable)
{
    // Clears as well as sets, so a call replaces the earlier state of these bits; bits outside the
    // eight switches, such as controllable or closing, keep their value.
    auto assign = [this](uint32_t bit, bool on) { m_flags = on ? (m_flags | bit) : (m_flags & ~bit); };
    if (identified)
    {
        // An identified object gets 0x200 whatever secondBit says: from flags 0, identified and
        // networked alone give 0x1 + 0x200 + 0x20 = 0x221.
        m_flags |= OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_SUBCLASS_200;
    }
    else
    {
        m_flags &= ~OBJECT_FLAG_IDENTIFIED;
        assign(OBJECT_FLAG_SUBCLASS_200, secondBit);
    }
    assign(OBJECT_FLAG_CREATE_TO_ALL, broadcastCreate);
    assign(OBJECT_FLAG_SUBCLASS_8, bit8);
    assign(OBJECT_FLAG_CREATE_TO_OWNER, ownerOnlyCreate);
    assign(OBJECT_FLAG_NETWORKED, networked);
    assign(OBJECT_FLAG_UNRELIABLE, unreliable);
    assign(OBJECT_FLAG_CLIENT_CREATABLE, clientCreatable);
}

int32_t CGameObject::GetWorldMode() const
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetMode() : 0;
}

CTeam* CGameObject::GetTeam() const
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return nullptr;
    // The walk starts at the owner, so an object that is itself a team is not its own answer.
    int32_t ownerId = m_ownerId;
    for (int32_t hop = 0; hop < MAX_OWNER_CHAIN; ++hop)
    {
        CGameObject* owner = world->FindObject(ownerId);
        if (!owner)
            return nullptr;
        if (void* team = owner->QueryType(OBJECT_TYPE_TEAM))
            return static_cast<CTeam*>(team);
        ownerId = owner->m_ownerId;
    }
    return nullptr;
}

int32_t CGameObject::GetOwningPlayerId() const
{
    CGameWorld* world = GetGameWorld();
    const CWorldSeams& seams = GetWorldSeams();
    if (!world || !world->GetSession() || !seams.session.IsPlayerId)
        return -1;
    const CGameObject* object = this;
    for (int32_t hop = 0; object && hop < MAX_OWNER_CHAIN; ++hop)
    {
        // The id is put to the session before any object lookup, so a player id is recognised even
        // if FindObject has no object for it.
        if (seams.session.IsPlayerId(world->GetSession(), object->m_ownerId))
            return object->m_ownerId;
        object = world->FindObject(object->m_ownerId);
    }
    return -1;
}

// Changes the far end of the owner chain, not necessarily this object. If object 7 is owned by 5
// and 5 by player 2, passing 3 makes 3 the owner of 5, while 7 stays owned by 5. Without a world
// no owner can be found, so this object itself is changed.
void CGameObject::SetOwningPlayerId(int32_t id)
{
    CGameWorld* world = GetGameWorld();
    const CWorldSeams& seams = GetWorldSeams();
    bool canAsk = world && world->GetSession() && seams.session.IsPlayerId;
    CGameObject* object = this;
    for (int32_t hop = 0; hop < MAX_OWNER_CHAIN; ++hop)
    {
        if (canAsk && seams.session.IsPlayerId(world->GetSession(), object->m_ownerId))
            break;
        CGameObject* owner = world ? world->FindObject(object->m_ownerId) : nullptr;
        if (!owner)
            break; // the last object of the chain
        object = owner;
    }
    object->m_ownerId = id;
    // The flag goes on the object whose owner was rewritten, which may not be the one the call was
    // made on.
    object->m_flags |= OBJECT_FLAG_OWNER_CHANGED;
}

bool CGameObject::IsControlledByLocalPlayer() const
{
    return GetControllingLocalPlayer() != -1;
}

int32_t CGameObject::GetControllingLocalPlayer() const
{
    CGameWorld* world = GetGameWorld();
    const CWorldSeams& seams = GetWorldSeams();
    if (!world || !world->GetSession() || !seams.session.GetControllingLocalPlayer)
        return -1;
    return seams.session.GetControllingLocalPlayer(world->GetSession(), this);
}

void CGameObject::RemovePlayerControl()
{
    CGameWorld* world = GetGameWorld();
    const CWorldSeams& seams = GetWorldSeams();
    if (!world || !world->GetSession() || !seams.session.RemovePlayerControl)
        return;
    std::vector<const char*> players;
    seams.session.RemovePlayerControl(world->GetSession(), this, players);
    // A null name is replaced by an empty string because printing null with %s is undefined.
    for (const char* name : players)
        DebugPrintf("CControllableObject: Removing Control by Player ID %s! (this ID = %d)\n", name ? name : "",
                    m_id);
}

bool CGameActionLayer::CapturesInput()
{
    return false;
}

bool CGameActionLayer::StopsTicksBelow()
{
    return false;
}

void CGameActionLayer::Render(CSceneDrawContext*, bool&)
{
}

void CGameActionLayer::HandleInput(CInputEvent&)
{
}

bool CGameActionLayer::IsWithdrawn() const
{
    return false;
}

void CControllableObject::HandleControlInput(CInputEvent&)
{
}

uint8_t* CControllableObject::BuildControlMessage()
{
    return nullptr;
}

uint8_t* CControllableObject::BuildUpdateMessage()
{
    return nullptr;
}

int32_t CGameWorld::AssignObjectId(CGameObject* object, int32_t requestedId)
{
    const CWorldSeams& seams = GetWorldSeams();
    if (!object->HasFlags(OBJECT_FLAG_IDENTIFIED))
    {
        // Unidentified objects all share the id -1, so they cannot be told apart by id; they go to
        // the level and never into the world table.
        object->SetId(-1);
        if (m_level && seams.level.AddObject)
            seams.level.AddObject(m_level, object, -1);
        return -1;
    }
    // A client keeps the id that the server's create message gave.
    if (!(m_mode == WORLD_MODE_CLIENT && !object->HasFlags(OBJECT_FLAG_CLIENT_CREATABLE)))
    {
        // Both -1 and 0 mean that the caller has no id in mind, and the counter supplies the next
        // one.
        if (requestedId != -1 && requestedId != 0)
        {
            object->SetId(requestedId);
            // Keeps the counter above every id requested here, so a later automatic id does not
            // repeat it: with the counter at 10, a request for 50 moves it to 51, while a request
            // for 4 leaves it at 10.
            if (m_nextObjectId <= uint32_t(requestedId))
                m_nextObjectId = uint32_t(requestedId) + 1;
        }
        else
        {
            object->SetId(int32_t(m_nextObjectId++));
        }
    }
    int32_t id = object->GetId();
    if (object->HasFlags(OBJECT_FLAG_IN_WORLD_TABLE))
        m_objects[uint32_t(id)] = object;
    else if (m_level && seams.level.AddObject)
        seams.level.AddObject(m_level, object, id);
    return id;
}

int32_t CGameWorld::RegisterObject(CGameObject* object, int32_t requestedId)
{
    if (!object)
        return 0;
    // The 0 returned here is not a refusal: the object has been offered to the level, but it is
    // neither activated nor announced.
    if (!object->HasFlags(OBJECT_FLAG_IDENTIFIED))
    {
        AssignObjectId(object, -1);
        return 0;
    }
    const CWorldSeams& seams = GetWorldSeams();
    switch (m_mode)
    {
    case WORLD_MODE_STANDALONE:
    {
        int32_t id = AssignObjectId(object, requestedId);
        object->Activate(true);
        return id;
    }
    case WORLD_MODE_SERVER:
    {
        int32_t id = AssignObjectId(object, requestedId);
        // Activation comes before the state message is built, so the message describes the object
        // as activation left it.
        object->Activate(true);
        // An owner whose network id is still -1 gets the send too, which refuses it with a warning.
        bool bSend = false;
        int32_t destination = DESTINATION_UNSET;
        // Broadcast wins when both create flags are set. With the owner flag alone, nothing is
        // sent unless the owner is found and is a player.
        if (object->HasFlags(OBJECT_FLAG_CREATE_TO_ALL))
        {
            destination = DESTINATION_REMOTE_PLAYERS;
            bSend = true;
        }
        else if (object->HasFlags(OBJECT_FLAG_CREATE_TO_OWNER))
        {
            CGameObject* owner = FindObject(object->GetOwnerId());
            void* player = owner ? owner->QueryType(OBJECT_TYPE_PLAYER) : nullptr;
            if (player && seams.session.GetPlayerNetworkId)
            {
                destination = seams.session.GetPlayerNetworkId(static_cast<CPlayer*>(player));
                bSend = true;
            }
        }
        if (bSend)
        {
            if (uint8_t* message = object->BuildStateMessage(true))
            {
                // Turns the state message into a create message by overwriting its type byte; the
                // rest stays as the object wrote it.
                message[6] = MESSAGE_TYPE_CREATE_ACTIVE;
                SendObjectMessage(destination, message, true, !object->HasFlags(OBJECT_FLAG_UNRELIABLE));
            }
        }
        return id;
    }
    case WORLD_MODE_CLIENT:
        if (object->HasFlags(OBJECT_FLAG_CLIENT_CREATABLE))
        {
            int32_t id = AssignObjectId(object, requestedId);
            object->Activate(true);
            return id;
        }
        DebugPrintf(object->HasFlags(OBJECT_FLAG_NOTIFY_SERVER) ? "GameWorld: Notifying Server of New Object\n"
                                                                  : "GameWorld: Ignoring New Object Creation\n");
        // A client refuses the object by deleting it, so the caller's pointer is dead after this
        // return.
        delete object;
        return 0;
    default: return 0;
    }
}

int32_t CGameWorld::RegisterNewObject(CGameObject* object, int32_t requestedId)
{
    if (!object)
        return 0;
    const bool bSession =
        m_mode == WORLD_MODE_STANDALONE || m_mode == WORLD_MODE_SERVER || m_mode == WORLD_MODE_CLIENT;
    // Worked out before RegisterObject, which may delete the object and make its flags unreadable.
    // In the three known modes RegisterObject settles the object's fate itself, so only an
    // identified object in another mode is left over.
    const bool bLeftToCaller = object->HasFlags(OBJECT_FLAG_IDENTIFIED) && !bSession;
    const int32_t id = RegisterObject(object, requestedId);
    // The id alone cannot decide this: 0 also comes back for an unidentified object, which may now
    // belong to the level, and for one a client has already deleted.
    if (id == 0 && bLeftToCaller)
        delete object;
    return id;
}

CGameObject* CGameWorld::FindObject(int32_t id) const
{
    auto it = m_objects.find(uint32_t(id));
    // A null entry in the table counts as absent, and the level is asked instead.
    if (it != m_objects.end() && it->second)
        return it->second;
    const CWorldSeams& seams = GetWorldSeams();
    return m_level && seams.level.FindObject ? seams.level.FindObject(m_level, id) : nullptr;
}

bool CGameWorld::DestroyTableObject(int32_t id)
{
    auto it = m_objects.find(uint32_t(id));
    if (it == m_objects.end())
        return false;
    CGameObject* object = it->second;
    // The entry goes before the object does, so a lookup made from the destructor cannot find a
    // half-destroyed object in the table.
    m_objects.erase(it);
    delete object;
    return true;
}

void CGameWorld::DestroyObjectById(int32_t id)
{
    // The same order as FindObject: the level is asked to delete only when the table has no entry
    // for the id.
    if (DestroyTableObject(id))
        return;
    const CWorldSeams& seams = GetWorldSeams();
    if (m_level && seams.level.DeleteObject)
        seams.level.DeleteObject(m_level, id);
}
