/*
 * Runs a multiplayer session: it admits joining players, places them in teams, moves the session
 * through its states and routes text, game info and end-of-game results. RegisterSessionSeams
 * connects the world to it through function tables and must run before the world can create
 * sessions, players or teams by these routes. Messages enter through HandleMessage, which checks
 * their size and passes them to one handler per type, while Tick advances the state machine and
 * TickPlayers sends changed objects and drives the players' own updates. Players and teams are
 * held as ids and looked up in the world at each use, so an id whose object is gone yields null
 * and is skipped. The server or a standalone game decides joins and state changes; a client mostly
 * follows the messages it receives.
 */
#include "app/SessionManager.h"

#include "app/GameWorld.h"
#include "app/ObjectMessage.h"
#include "app/Player.h"
#include "app/WorldSeams.h"
#include "core/Log.h"
#include "core/NetworkSerialize.h"
#include "core/Serialize.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Fields start at offset 7, after the message header. A text message has a 4-byte target at 7, a
// kind byte at 11 and text from 12, so the least is 13 bytes: an empty text with its ending NUL.
constexpr uint32_t TEXT_MESSAGE_MIN_SIZE = 13;
constexpr uint32_t JOIN_REFUSED_SIZE = 9;
constexpr uint32_t ID_MESSAGE_SIZE = 11;
constexpr uint32_t GAME_INFO_HEADER_SIZE = 11;
// Player id at 7, team id at 11 and the announce byte at 15 make 16 bytes.
constexpr uint32_t SWITCH_TEAM_SIZE = 16;
constexpr uint32_t DISCONNECT_TEXT_SIZE = 200;
// A join record names players; more than this in one request is not a join.
constexpr uint32_t MAX_JOIN_NAMES = 255;
// Names and passwords longer than this are not read (a compressed record may claim anything).
constexpr uint32_t MAX_JOIN_STRING = 1024;

// Indexed by the numeric state, so the order here must follow the values of the SESSION_
// constants; a state added in the middle needs its name at the same place.
const char* const STATE_NAMES[] = {
    "SESSION_UNINITIALIZED",
    "SESSION_WAITING_ROOM",
    "SESSION_START_LOADING",
    "SESSION_WAITING_ALL_AVATARS_READY",
    "SESSION_WAITING_FINAL_READY",
    "SESSION_PAUSED",
    "SESSION_RUNNING",
    "SESSION_STOPED",
    "SESSION_OVER",
};

// The smallest body each session message needs before it is read.
uint32_t MinimumSize(uint8_t type)
{
    switch (type)
    {
    case SESSION_MSG_TEXT:
        return TEXT_MESSAGE_MIN_SIZE;
    case SESSION_MSG_NEW_PLAYER:
    case SESSION_MSG_STATE:
    case SESSION_MSG_GAME_INFO:
        return ID_MESSAGE_SIZE;
    case SESSION_MSG_SWITCH_TEAM:
        return SWITCH_TEAM_SIZE;
    // Types without fixed fields need the header alone. A join is checked field by field while it
    // is read, and EndGame enlarges a short message itself.
    default:
        return OBJECT_MESSAGE_HEADER_SIZE;
    }
}

CPlayer* AsPlayer(CGameObject* object)
{
    // The cast from void* holds only because QueryType returns a pointer to the very class asked
    // for. An object of another type answers null, so an id that names something else is treated
    // like a missing player.
    return object ? static_cast<CPlayer*>(object->QueryType(OBJECT_TYPE_PLAYER)) : nullptr;
}

CPlayer* FindPlayer(int32_t id)
{
    CGameWorld* world = GetGameWorld();
    return world ? AsPlayer(world->FindObject(id)) : nullptr;
}

void Flush()
{
    if (CGameWorld* world = GetGameWorld())
        world->FlushPackedMessages();
}

void Send(int32_t destination, const uint8_t* message, bool guaranteed = true, bool reliable = true)
{
    if (CGameWorld* world = GetGameWorld())
        world->SendObjectMessage(destination, message, guaranteed, reliable);
}

void Erase(std::vector<int32_t>& list, int32_t id)
{
    // Removes every occurrence and keeps the order of the rest; an id that is not in the list
    // changes nothing.
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

// A string of the join record, refused when longer than the bound.
bool ReadJoinString(std::string& text, CIOStream& stream)
{
    uint32_t length = 0;
    // The length is tested before the string is sized, so a claimed length of, say, 4 billion is
    // refused without allocating anything.
    if (!SerializeUInt32(length, stream, false) || length > MAX_JOIN_STRING)
        return false;
    text.assign(length, '\0');
    if (length > 0 && stream.Read(text.data(), 1, length) != length)
        return false;
    size_t end = std::strlen(text.c_str()); // a string ends at its first NUL
    std::fill(text.begin() + std::ptrdiff_t(end), text.end(), '\0'); // nothing past it stays behind
    text.resize(end);
    return true;
}

struct CJoinRecord
{
    CJoinRecord() = default;
    // Without copies, the destructor below wipes the one record that holds the password.
    CJoinRecord(const CJoinRecord&) = delete;
    CJoinRecord& operator=(const CJoinRecord&) = delete;
    // The received password is wiped once the join is decided, whatever the answer.
    ~CJoinRecord() { std::fill(m_password.begin(), m_password.end(), '\0'); }

    std::vector<uint8_t> m_teamChoices;
    std::vector<std::string> m_names;
    std::string m_password;
};

// The join record after the header.
bool ReadJoinRecord(const uint8_t* message, CJoinRecord& record)
{
    CNetworkSerialize stream(false);
    stream.SetPayloadOffset(OBJECT_MESSAGE_HEADER_SIZE);
    stream.Open(nullptr, false);
    if (!stream.SetMessage(message, GetMessageSize(message)))
        return false;
    // This leading value is read only to move the stream on to the count that follows it.
    uint32_t unused = 0;
    uint32_t count = 0;
    if (!SerializeVarUInt32(unused, stream, false) || !SerializeUInt32(count, stream, false) ||
        count > MAX_JOIN_NAMES)
        return false;
    record.m_teamChoices.resize(count);
    if (count > 0 && !SerializeByteArray(record.m_teamChoices.data(), count, stream, false))
        return false;
    // The names have a count of their own, so there may be fewer team choices than names;
    // HandleJoin treats a missing choice as no choice.
    if (!SerializeUInt32(count, stream, false) || count > MAX_JOIN_NAMES)
        return false;
    record.m_names.resize(count);
    for (std::string& name : record.m_names)
        if (!ReadJoinString(name, stream))
            return false;
    return ReadJoinString(record.m_password, stream);
}

// Exact bytes, every byte looked at whatever the first difference.
bool SamePassword(const std::string& received, const char* session)
{
    size_t length = std::strlen(session);
    // A length mismatch already counts as a difference, and the loop stays within the shorter
    // length. Each XOR leaves bits only where two bytes differ and the OR keeps them: 'c' (0x63)
    // against 'd' (0x64) gives 0x07, which no later equal byte can clear.
    uint8_t difference = received.size() == length ? 0 : 1;
    for (size_t i = 0; i < received.size() && i < length; ++i)
        difference |= uint8_t(received[i] ^ session[i]);
    return difference == 0;
}

CSessionManager* CreateSession()
{
    return new CSessionManager();
}

// The creator that was installed before this one. Classes other than player and team are passed on
// to it, so object creation forms a chain.
CGameObject* (*g_previousFactory)(int32_t) = nullptr;

CGameObject* CreateSessionObject(int32_t classNumber)
{
    if (classNumber == OBJECT_CLASS_PLAYER)
        return new CPlayer();
    if (classNumber == OBJECT_CLASS_TEAM)
        return new CTeam();
    return g_previousFactory ? g_previousFactory(classNumber) : nullptr;
}

} // namespace

CSessionSeams& GetSessionSeams()
{
    // One table shared by all callers, created on first use. Entries may be unset, which is why
    // callers here test a function before calling it.
    static CSessionSeams seams{};
    return seams;
}

CSessionManager* GetSession()
{
    CGameWorld* world = GetGameWorld();
    return world ? world->GetSession() : nullptr;
}

void RegisterSessionSeams()
{
    CWorldSeams& seams = GetWorldSeams();
    auto& session = seams.session;
    session.Create = CreateSession;
    session.Destroy = [](CSessionManager* s) { delete s; };
    session.HandleMessage = [](CSessionManager* s, int32_t sender, const uint8_t* message)
    { s->HandleMessage(sender, message); };
    session.OnConnectionLost = [](CSessionManager* s, int32_t id) { s->OnConnectionLost(id); };
    session.TickPlayers = [](CSessionManager* s, float seconds) { s->TickPlayers(seconds); };
    session.Tick = [](CSessionManager* s, float seconds) { s->Tick(seconds); };
    session.RenderMessages = [](CSessionManager* s, CSceneDrawContext* context, bool& backBufferLocked)
    {
        if (CGameActionLayer* layer = s->GetMessageLayer())
            layer->Render(context, backBufferLocked);
    };
    session.IsPlayerId = [](CSessionManager* s, int32_t id) { return s->IsJoinedPlayer(id); };
    session.HasLocalPlayers = [](CSessionManager* s) { return !s->GetLocalPlayerIds().empty(); };
    session.GetRemotePeers = [](CSessionManager* s, std::vector<int32_t>& ids) { s->GetRemotePeers(ids); };
    // Gives the position in the local player list, not a player id. It looks through all avatars
    // of each player, whereas FindLocalPlayerByAvatar compares the current one only.
    session.GetControllingLocalPlayer = [](CSessionManager* s, const CGameObject* object) -> int32_t
    {
        for (uint32_t i = 0; i < s->GetLocalPlayerIds().size(); ++i)
            if (CPlayer* player = s->GetPlayer(i); player && player->FindAvatar(object->GetId()) != -1)
                return int32_t(i);
        return -1;
    };
    session.RemovePlayerControl = [](CSessionManager* s, CGameObject* object, std::vector<const char*>& names)
    {
        // The copy keeps the walk valid should releasing an avatar alter the joined list.
        std::vector<int32_t> joined = s->GetJoinedPlayerIds();
        for (int32_t id : joined)
        {
            CPlayer* player = FindPlayer(id);
            if (player && player->FindAvatar(object->GetId()) != -1)
            {
                // The pointer leads into the player's own name buffer, so the caller must use or
                // copy it while that player exists.
                names.push_back(player->GetPlayerName());
                player->RemoveAvatar(object->GetId());
            }
        }
    };
    session.GetPlayerNetworkId = [](CPlayer* player) { return player->GetNetworkId(); };

    auto& network = seams.network;
    network.CreateServer = [](CGameWorldMessageReceiver* receiver) { return new CGameServer(receiver); };
    network.CreateClient = [](CGameWorldMessageReceiver* receiver) { return new CGameClient(receiver); };
    network.DestroyServer = [](CGameServer* server)
    {
        // Shutdown has to come before the delete, since it works on the live object; the client is
        // torn down in the same order.
        server->Shutdown();
        delete server;
    };
    network.DestroyClient = [](CGameClient* client)
    {
        client->Shutdown();
        delete client;
    };
    network.ServiceServer = [](CGameServer* server, uint32_t ms) { server->Tick(ms); };
    network.ServiceClient = [](CGameClient* client, uint32_t ms) { client->Tick(ms); };
    network.ServerSend = [](CGameServer* server, int32_t id, const uint8_t* message, bool guaranteed,
                            bool reliable) { server->Send(id, message, guaranteed, reliable); };
    network.ClientSend = [](CGameClient* client, const uint8_t* message, bool guaranteed, bool reliable)
    { client->Send(message, guaranteed, reliable); };

    // Registering twice must not store CreateSessionObject as its own predecessor: an unknown
    // class number would then make it call itself without end.
    if (seams.level.CreateGameObjectByClass != CreateSessionObject)
    {
        g_previousFactory = seams.level.CreateGameObjectByClass;
        seams.level.CreateGameObjectByClass = CreateSessionObject;
    }
}

// ---------------------------------------------------------------------------------------------
// CTeam

CTeam::CTeam()
{
    // Every machine knows every team, under the same identifier.
    SetObjectFlags(true, true, false, false, true, true, false, false);
    SetFlags(OBJECT_FLAG_IN_WORLD_TABLE);
}

void* CTeam::QueryType(int32_t typeNumber)
{
    // Returning this as a CTeam pointer is what makes the static_cast in FindTeam valid.
    return typeNumber == OBJECT_TYPE_TEAM ? this : CGameObject::QueryType(typeNumber);
}

// Enters the team in the session's sorted list whatever the flag says. AddTeam does not look for
// duplicates, so a team should be activated once.
void CTeam::Activate(bool)
{
    if (CSessionManager* session = GetSession())
        session->AddTeam(m_id);
}

bool CTeam::HandleMessage(int32_t, const uint8_t* message)
{
    DebugPrintf("CTeam: Receiving Object Message!\n");
    // Both creation messages carry the full state. The two status messages change m_status alone,
    // the value EndGame later writes into the results.
    switch (GetMessageType(message))
    {
    case MESSAGE_TYPE_CREATE_ACTIVE:
    case MESSAGE_TYPE_CREATE:
        return ApplyStateMessage(message);
    case TEAM_MSG_STATUS_4:
        m_status = 4;
        return true;
    case TEAM_MSG_STATUS_3:
        m_status = 3;
        return true;
    default:
        return false;
    }
}

bool CTeam::ApplyStateMessage(const uint8_t* message)
{
    uint32_t size = GetMessageSize(message);
    if (size < TEAM_STATE_HEADER_SIZE)
    {
        DebugPrintf("CTeam: dropping state message of %u bytes, shorter than %u\n", size,
                    TEAM_STATE_HEADER_SIZE);
        return false;
    }
    int32_t players = ReadMessageInt32(message + 64);
    int32_t avatars = ReadMessageInt32(message + 68);
    int32_t third = ReadMessageInt32(message + 72);
    // Summed in 64 bits because three counts near the 32-bit limit would overflow an int32_t and
    // could appear to fit. Counts of 2, 1 and 0 need 12 bytes after the fixed part; a longer
    // message is accepted and its remainder ignored.
    int64_t needed = int64_t(TEAM_STATE_HEADER_SIZE) + 4 * (int64_t(players) + avatars + third);
    if (players < 0 || avatars < 0 || third < 0 || needed > int64_t(size))
    {
        DebugPrintf("CTeam: dropping state message of %u bytes: its lists (%d, %d, %d) do not fit\n", size,
                    players, avatars, third);
        return false;
    }
    // Nothing is stored before all the checks have passed, so a dropped message leaves the team as
    // it was. The last byte is forced to NUL because the received name may fill its whole field.
    std::memcpy(m_name, message + 16, TEAM_NAME_SIZE);
    m_name[TEAM_NAME_SIZE - 1] = '\0';
    for (int i = 0; i < 3; ++i)
        m_values[i] = ReadMessageInt32(message + 48 + 4 * i);
    m_status = ReadMessageInt32(message + 60);
    m_furtherValue = ReadMessageInt32(message + 76);
    const uint8_t* next = message + TEAM_STATE_HEADER_SIZE;
    // Holds the read position by reference, so consecutive calls continue where the last one
    // stopped. The calls must keep the order in which BuildStateMessage writes the lists: players,
    // avatars, third list.
    auto readList = [&next](std::vector<int32_t>& list, int32_t count)
    {
        list.resize(size_t(count));
        for (int32_t& id : list)
        {
            id = ReadMessageInt32(next);
            next += 4;
        }
    };
    readList(m_players, players);
    readList(m_avatars, avatars);
    readList(m_thirdList, third);
    return true;
}

uint8_t* CTeam::BuildStateMessage(bool)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return nullptr;
    size_t count = m_players.size() + m_avatars.size() + m_thirdList.size();
    size_t size = TEAM_STATE_HEADER_SIZE + 4 * count;
    // The header stores the size in 16 bits; a larger state would be written with a truncated
    // size, so none is built and callers must accept null.
    if (size > 0xFFFF)
    {
        DebugPrintf("CTeam: state of %zu identifiers does not fit a message\n", count);
        return nullptr;
    }
    uint8_t* message = world->GetMessageBuffer(uint32_t(size));
    WriteMessageHeader(message, uint16_t(size), m_id, MESSAGE_TYPE_CREATE);
    // Tick count, class and owner fill bytes 7 to 15. ApplyStateMessage does not read them; it
    // starts at the name at offset 16, and from there the two layouts must change together.
    WriteMessageInt32(message + 7, int32_t(world->GetTickCount()));
    message[11] = uint8_t(OBJECT_CLASS_TEAM);
    WriteMessageInt32(message + 12, m_ownerId);
    std::memcpy(message + 16, m_name, TEAM_NAME_SIZE);
    for (int i = 0; i < 3; ++i)
        WriteMessageInt32(message + 48 + 4 * i, m_values[i]);
    WriteMessageInt32(message + 60, m_status);
    WriteMessageInt32(message + 64, int32_t(m_players.size()));
    WriteMessageInt32(message + 68, int32_t(m_avatars.size()));
    WriteMessageInt32(message + 72, int32_t(m_thirdList.size()));
    WriteMessageInt32(message + 76, m_furtherValue);
    uint8_t* next = message + TEAM_STATE_HEADER_SIZE;
    for (const std::vector<int32_t>* list : {&m_players, &m_avatars, &m_thirdList})
        for (int32_t id : *list)
        {
            WriteMessageInt32(next, id);
            next += 4;
        }
    return message;
}

const char* CTeam::GetName()
{
    return "<Team>";
}

void CTeam::Reset()
{
    // Assigning an empty vector also gives up the old storage, which clear() would keep. Players,
    // name and status survive a reset, and the team is not marked as changed.
    m_avatars = std::vector<int32_t>();
    m_thirdList = std::vector<int32_t>();
    m_values[0] = m_values[1] = m_values[2] = -1;
}

int32_t CTeam::CountLivingAvatars()
{
    CGameWorld* world = GetGameWorld();
    const CSessionSeams& seams = GetSessionSeams();
    int32_t living = 0;
    for (int32_t id : m_avatars)
    {
        CGameObject* avatar = world ? world->FindObject(id) : nullptr;
        if (!avatar)
            continue;
        float health = 0.0f;
        // An avatar counts as living unless its health can be read and is zero or less. With three
        // ids, one without an object, one at health 0 and one with no health value, the result is
        // 1.
        if (!seams.level.GetHealth || !seams.level.GetHealth(avatar, health) || health > 0.0f)
            ++living;
    }
    return living;
}

void CTeam::AddPlayer(int32_t id)
{
    // Erasing first keeps an id from appearing twice; adding a present player again moves it to
    // the end of the list.
    Erase(m_players, id);
    m_players.push_back(id);
    MarkChanged();
}

void CTeam::AddAvatar(int32_t id)
{
    Erase(m_avatars, id);
    m_avatars.push_back(id);
    MarkChanged();
}

void CTeam::RemovePlayer(int32_t id)
{
    Erase(m_players, id);
    // The team is marked as changed even when the id was not in the list.
    MarkChanged();
}

void CTeam::RemoveAvatar(int32_t id)
{
    Erase(m_avatars, id);
    MarkChanged();
}

CPlayer* CTeam::GetMemberPlayer(uint32_t index) const
{
    return index < m_players.size() ? FindPlayer(m_players[index]) : nullptr;
}

void CTeam::SetTeamName(const char* name)
{
    // Zeroing the whole field ends the name, which takes at most TEAM_NAME_SIZE - 1 characters,
    // and removes the rest of a longer earlier name. BuildStateMessage sends the full field, so
    // leftovers would go out with it.
    std::memset(m_name, 0, TEAM_NAME_SIZE);
    if (name)
        std::memcpy(m_name, name, strnlen(name, TEAM_NAME_SIZE - 1));
}

// ---------------------------------------------------------------------------------------------
// CSessionManager

CSessionManager::CSessionManager()
{
    // A layer that is already registered is taken over and emptied; otherwise a new one is made.
    // Without either function the pointer may stay null, so its users test it.
    const CSessionSeams& seams = GetSessionSeams();
    if (seams.messages.GetRegistered)
        m_messageLayer = seams.messages.GetRegistered();
    if (m_messageLayer)
    {
        if (seams.messages.ClearAllMessages)
            seams.messages.ClearAllMessages(m_messageLayer);
    }
    else if (seams.messages.Create)
    {
        m_messageLayer = seams.messages.Create();
    }
}

CSessionManager::~CSessionManager()
{
    SetPassword(nullptr);
    // The session owns the layer in both cases, whether it was created for it or found registered,
    // so nobody else may delete it.
    delete m_messageLayer;
}

const char* CSessionManager::GetStateName(int32_t state)
{
    // The state can come straight from a message, so values outside the table get a fixed name
    // instead of reading past its end.
    if (state < 0 || state >= int32_t(std::size(STATE_NAMES)))
        return "SESSION_UNDEFINED";
    return STATE_NAMES[state];
}

bool CSessionManager::HandleMessage(int32_t sender, const uint8_t* message)
{
    if (!message)
        return false;
    uint8_t type = GetMessageType(message);
    uint32_t size = GetMessageSize(message);
    // The handlers read their fixed fields without testing the size again and rely on this check.
    // A new message type with fields needs its entry in MinimumSize.
    if (size < MinimumSize(type))
    {
        DebugPrintf("CSessionManager: dropping message type %d of %u bytes, shorter than %u\n", int(type),
                    size, MinimumSize(type));
        return false;
    }
    // True means that the type is known and was handed on, not that the handler accepted the
    // content; a malformed text, for instance, is dropped and still reported as handled.
    switch (type)
    {
    case SESSION_MSG_TEXT:
        HandleText(sender, message);
        return true;
    case SESSION_MSG_JOIN:
        HandleJoin(sender, message);
        return true;
    case SESSION_MSG_NEW_PLAYER:
        HandleLocalPlayerId(message);
        return true;
    case SESSION_MSG_STATE:
        m_state = ReadMessageInt32(message + 7);
        DebugPrintf("CSessionMan: Setting State to %s\n", GetStateName(m_state));
        return true;
    case SESSION_MSG_END_GAME:
        EndGame(message);
        return true;
    case SESSION_MSG_GAME_INFO:
        HandleGameInfo(message);
        return true;
    case SESSION_MSG_SWITCH_TEAM:
        SwitchTeam(message);
        return true;
    case SESSION_MSG_END_SESSION:
        EndSession();
        return true;
    case SESSION_MSG_REQUEST_GAME_INFO:
        SendGameInfo(sender, true, true);
        return true;
    default:
        return false;
    }
}

void CSessionManager::SetState(int32_t state, int32_t destination)
{
    DebugPrintf("CSessionManager: Sending Session State %s to all.\n", GetStateName(state));
    // The local state changes whatever the destination is, and even without a world. HandleJoin
    // makes use of this by passing the current state, which leaves the session as it is and
    // informs only the newcomer.
    m_state = state;
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    uint8_t* message = world->GetMessageBuffer(ID_MESSAGE_SIZE);
    WriteMessageHeader(message, ID_MESSAGE_SIZE, SESSION_OBJECT_ID, SESSION_MSG_STATE);
    WriteMessageInt32(message + 7, state);
    world->SendObjectMessage(destination, message, true, true);
    world->FlushPackedMessages();
}

void CSessionManager::Tick(float seconds)
{
    if (m_messageLayer)
        m_messageLayer->Tick(seconds);
    CGameWorld* world = GetGameWorld();
    // Clients stop here: their state changes through received messages, while the message layer
    // above ticks in every mode.
    if (!world || world->GetMode() == WORLD_MODE_CLIENT)
        return;

    // Moves at most one state per call: loading, waiting for avatars, waiting for the final ready,
    // running. Other states are left only by messages or direct calls.
    switch (m_state)
    {
    case SESSION_START_LOADING:
        if (world->GetLevel())
            SetState(SESSION_WAITING_ALL_AVATARS_READY, DESTINATION_ALL_PLAYERS);
        break;
    case SESSION_WAITING_ALL_AVATARS_READY:
    {
        // One player that is not ready, or has no current avatar, holds everybody back. Ids
        // without a player object do not, and with no joined players the state moves on at once.
        for (int32_t id : m_joinedPlayers)
        {
            CPlayer* player = FindPlayer(id);
            if (player && (!player->HasAvatarsReady() || !player->GetCurrentAvatar()))
                return;
        }
        // Iterates over a copy so that the loop stays valid if a request changes the joined list.
        std::vector<int32_t> joined = m_joinedPlayers;
        for (int32_t id : joined)
            if (CPlayer* player = FindPlayer(id))
                player->RequestFinalReady();
        SetState(SESSION_WAITING_FINAL_READY, DESTINATION_ALL_PLAYERS);
        break;
    }
    case SESSION_WAITING_FINAL_READY:
        for (int32_t id : m_joinedPlayers)
        {
            CPlayer* player = FindPlayer(id);
            if (player && !player->IsFinalReady())
                return;
        }
        SetState(SESSION_RUNNING, DESTINATION_ALL_PLAYERS);
        break;
    default:
        break;
    }
}

void CSessionManager::TickPlayers(float seconds)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    if (world->GetMode() & WORLD_MODE_SERVER)
    {
        m_stateBroadcastAccumulator += seconds;
        if (m_stateBroadcastAccumulator >= m_stateBroadcastInterval)
        {
            // Subtracting the interval instead of zeroing keeps the excess, so the average rate
            // holds. With an interval of 0.5 and 0.6 accumulated, 0.1 carries over. A long frame
            // still causes one round per call, and the backlog is worked off in the following
            // calls.
            m_stateBroadcastAccumulator -= m_stateBroadcastInterval;
            std::vector<CGameObject*> objects;
            const CSessionSeams& seams = GetSessionSeams();
            if (world->GetLevel() && seams.level.CollectObjects)
                seams.level.CollectObjects(world->GetLevel(), objects);
            // An object may be collected from the level and also be in the table. It is still sent
            // once, because the first visit clears its flag and the second then skips it.
            for (const auto& entry : world->GetObjectTable())
                objects.push_back(entry.second);
            for (CGameObject* object : objects)
            {
                if (!object || !object->HasFlags(OBJECT_FLAG_OWNER_CHANGED) || object->IsClosing())
                    continue;
                object->ClearFlags(OBJECT_FLAG_OWNER_CHANGED);
                // SwitchTeam and others only set the flag; this is where the new state leaves for
                // the remote machines. The object's own flag decides whether it is sent as
                // reliable.
                if (uint8_t* message = object->BuildStateMessage(false))
                    world->SendObjectMessage(DESTINATION_REMOTE_PLAYERS, message, true,
                                             !object->HasFlags(OBJECT_FLAG_UNRELIABLE));
            }
        }
    }
    // A player's updates may change the list (a lost link); walk a copy.
    std::vector<int32_t> joined = m_joinedPlayers;
    for (int32_t id : joined)
        if (CPlayer* player = FindPlayer(id))
            player->TickNetworkUpdates(seconds);
}

void CSessionManager::SendText(int32_t target, uint8_t kind, const char* text)
{
    CGameWorld* world = GetGameWorld();
    if (!world || !text)
        return;
    size_t length = std::strlen(text);
    // Cuts the text so that the size fits its 16-bit field: at most 65535 - 13 = 65522 characters.
    // A text such as "Hi" gives 15 bytes, with the characters at 12 and 13 and the NUL at 14.
    if (TEXT_MESSAGE_MIN_SIZE + length > 0xFFFF)
        length = 0xFFFF - TEXT_MESSAGE_MIN_SIZE;
    uint32_t size = uint32_t(TEXT_MESSAGE_MIN_SIZE + length);
    uint8_t* message = world->GetMessageBuffer(size);
    WriteMessageHeader(message, uint16_t(size), SESSION_OBJECT_ID, SESSION_MSG_TEXT);
    WriteMessageInt32(message + 7, target);
    message[11] = kind;
    std::memcpy(message + 12, text, length);
    message[12 + length] = '\0';
    RouteText(target, message);
}

void CSessionManager::RouteText(int32_t target, const uint8_t* message)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    // A client does not forward from here; the text is delivered to its own machine, whatever its
    // kind and target.
    if (world->GetMode() == WORLD_MODE_CLIENT)
    {
        Send(DESTINATION_LOCAL, message);
        return;
    }
    // The kind decides what the target means: a team id, nothing for a text to all, or a player
    // id. A target that cannot be found sends nothing.
    switch (message[11])
    {
    case TEXT_TO_TEAM:
        if (CTeam* team = FindTeam(target))
        {
            std::vector<int32_t> members = team->GetPlayers();
            for (int32_t id : members)
                if (CPlayer* player = FindPlayer(id))
                    Send(player->GetNetworkId(), message);
        }
        break;
    case TEXT_TO_ALL:
        if (world->GetMode() == WORLD_MODE_STANDALONE)
        {
            Send(DESTINATION_LOCAL, message);
        }
        else
        {
            Send(DESTINATION_REMOTE_PLAYERS, message);
            Send(DESTINATION_LOCAL, message);
        }
        break;
    case TEXT_TO_PLAYER:
        // A standalone game has no link to test, so there the connection check is waived.
        if (CPlayer* player = FindPlayer(target);
            player && (player->IsConnected() || world->GetMode() == WORLD_MODE_STANDALONE))
            Send(player->GetNetworkId(), message);
        break;
    default:
        break;
    }
}

void CSessionManager::HandleText(int32_t sender, const uint8_t* message)
{
    uint32_t size = GetMessageSize(message);
    const char* text = reinterpret_cast<const char*>(message + 12);
    // The text is used as a C string below, so its end must lie inside the message. MinimumSize
    // guarantees at least 13 bytes, so the searched length is 1 or more.
    if (!std::memchr(text, '\0', size - 12))
    {
        DebugPrintf("CSessionManager: dropping text message of %u bytes without an end\n", size);
        return;
    }
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    // Only a server routes, and only what came from elsewhere. Text with the local sender is meant
    // for this machine and is shown instead of being routed again.
    if (world->GetMode() != WORLD_MODE_SERVER || sender == DESTINATION_LOCAL)
    {
        ShowMessage(text);
        return;
    }
    // Receivers learn who wrote the text from the target field; the route keeps the real target.
    int32_t target = ReadMessageInt32(message + 7);
    // The target field is overwritten in a copy, since the received message is const. The real
    // target must be read before that.
    std::vector<uint8_t> copy(message, message + size);
    WriteMessageInt32(copy.data() + 7, sender);
    RouteText(target, copy.data());
}

void CSessionManager::ShowMessage(const char* text)
{
    const CSessionSeams& seams = GetSessionSeams();
    if (m_messageLayer && seams.messages.SetMessage)
        seams.messages.SetMessage(m_messageLayer, text, 0);
}

void CSessionManager::RefuseJoin(int32_t networkId, uint16_t reason)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    uint8_t* message = world->GetMessageBuffer(JOIN_REFUSED_SIZE);
    WriteMessageHeader(message, JOIN_REFUSED_SIZE, SESSION_OBJECT_ID, SESSION_MSG_JOIN_REFUSED);
    WriteMessageUInt16(message + 7, reason);
    world->SendObjectMessage(networkId, message, true, true);
}

void CSessionManager::HandleJoin(int32_t sender, const uint8_t* message)
{
    DebugPrintf("CSessionManager: Handling Player Join...\n");
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    // Players are made and numbered by the server; a client could not keep them.
    if (world->GetMode() == WORLD_MODE_CLIENT)
    {
        DebugPrintf("CSessionManager: Ignoring Player Join - joins are the server's to handle\n");
        return;
    }
    // The checks run from setting to record to password to room, and the first failure answers
    // with its own reason. Up to the room check a request is refused as a whole; after it, a name
    // that fails is skipped and the others still join.
    if (!m_joinSettings.m_joinsAccepted)
    {
        RefuseJoin(sender, JOIN_REFUSED_NOT_ACCEPTED);
        return;
    }
    CJoinRecord record;
    if (!ReadJoinRecord(message, record))
    {
        RefuseJoin(sender, JOIN_REFUSED_UNREADABLE);
        return;
    }
    if (m_joinSettings.m_passwordRequired && !SamePassword(record.m_password, m_password))
    {
        RefuseJoin(sender, JOIN_REFUSED_PASSWORD);
        return;
    }
    // All names of the request must fit together. With a maximum of 8 and 6 joined, a request for
    // 3 is refused entirely rather than admitted in part. The 64-bit sum cannot wrap.
    if (uint64_t(m_joinedPlayers.size()) + record.m_names.size() > m_joinSettings.m_maximumPlayers)
    {
        RefuseJoin(sender, JOIN_REFUSED_FULL);
        return;
    }

    DebugPrintf("Sending Session State to new person (id == %d).\n", sender);
    SetState(m_state, sender);

    bool server = world->GetMode() == WORLD_MODE_SERVER;
    for (size_t i = 0; i < record.m_names.size(); ++i)
    {
        uint8_t choice = i < record.m_teamChoices.size() ? record.m_teamChoices[i] : JOIN_NO_TEAM_CHOICE;
        int32_t teamId = 0;
        // The choice is a position in the id-sorted team list, not a team id. A position past the
        // end leaves 0, which leads to the automatic assignment below, as does the automatic
        // setting even when a choice was valid.
        if (choice != JOIN_NO_TEAM_CHOICE && choice < m_teams.size())
            teamId = m_teams[choice];
        if (m_joinSettings.m_automaticTeams || teamId == 0)
            teamId = FindLeastPopulatedTeam();

        CGameObject* object = world->CreateObject(OBJECT_CLASS_PLAYER);
        CPlayer* player = AsPlayer(object);
        if (!player)
        {
            DebugPrintf("CSessionManager: Could not create a player for %s.\n", record.m_names[i].c_str());
            // An object that is not a player has not been registered yet, so it is released here;
            // deleting null does nothing.
            delete object;
            continue;
        }
        player->Init(record.m_names[i].c_str(), teamId, sender, 0);
        // Players of one request share a machine, so the existing objects are sent once, with the
        // first name. This follows Init, which supplies the network id the states are sent to, and
        // precedes the registration of the new player.
        if (server && sender != DESTINATION_LOCAL && i == 0)
            player->SendReliableStates();
        int32_t id = world->RegisterNewObject(player, -1);
        if (id == 0)
        {
            DebugPrintf("CSessionManager: Could not register a player for %s.\n", record.m_names[i].c_str());
            continue;
        }
        // The team can take the player only now, because the id comes from the registration.
        if (CTeam* team = FindTeam(teamId))
            team->AddPlayer(id);

        // One answer for each registered player; the receiver adds the id to its local players in
        // HandleLocalPlayerId.
        uint8_t* answer = world->GetMessageBuffer(ID_MESSAGE_SIZE);
        WriteMessageHeader(answer, ID_MESSAGE_SIZE, SESSION_OBJECT_ID, SESSION_MSG_NEW_PLAYER);
        WriteMessageInt32(answer + 7, id);
        world->SendObjectMessage(sender, answer, true, true);
        DebugPrintf("Sending New Player ID Message to Player %s, ID = %d\n", player->GetPlayerName(), id);
    }
    if (server && world->GetServer())
        world->GetServer()->SetConnectionReady(sender, false);
    world->FlushPackedMessages();
}

int32_t CSessionManager::FindLeastPopulatedTeam() const
{
    // The first team never takes automatic assignments.
    int32_t best = 0;
    uint64_t bestLoad = 0;
    for (size_t i = 1; i < m_teams.size(); ++i)
    {
        CTeam* team = FindTeam(m_teams[i]);
        if (!team)
            continue;
        // A player with avatars is counted through them, one without is counted once, so somebody
        // still waiting for an avatar also takes up room. A team with 3 avatars and 2 players
        // without one has a load of 5.
        uint64_t load = team->GetAvatars().size();
        for (int32_t id : team->GetPlayers())
            if (CPlayer* player = FindPlayer(id); player && player->GetAvatarIds().empty())
                ++load;
        // Full teams are passed over. The strict comparison lets the earlier team win a tie: with
        // loads 4, 2 and 2 after the first team, the second of these three is taken. The result is
        // 0 when no team has room.
        if (load < team->GetCapacity() && (best == 0 || load < bestLoad))
        {
            best = team->GetId();
            bestLoad = load;
        }
    }
    return best;
}

void CSessionManager::HandleLocalPlayerId(const uint8_t* message)
{
    // The first id received shows that the join succeeded, so an untouched session enters the
    // waiting room. This is a local change and is not sent to anyone.
    if (m_state == SESSION_UNINITIALIZED)
        m_state = SESSION_WAITING_ROOM;
    int32_t id = ReadMessageInt32(message + 7);
    if (CPlayer* player = FindPlayer(id))
        DebugPrintf("Received Local Player ID = %d, Player = %s\n", id, player->GetPlayerName());
    else
        DebugPrintf("Received Local Player ID = %d, but Player Object Is Not Here!", id);
    // The id is kept even if its object has not arrived; GetPlayer looks it up anew each time and
    // finds the player once it exists. The order of arrival gives the local player index.
    m_localPlayers.push_back(id);
}

void CSessionManager::SwitchTeam(const uint8_t* message)
{
    int32_t playerId = ReadMessageInt32(message + 7);
    int32_t teamId = ReadMessageInt32(message + 11);
    bool announce = message[15] != 0;
    CPlayer* player = FindPlayer(playerId);
    if (!player)
    {
        SendText(playerId, TEXT_TO_PLAYER, "Error switching teams!\n");
        return;
    }
    // Already a member: leaving now avoids removing and adding the player again, and a full team
    // does not turn its own member away.
    if (player->GetOwnerId() == teamId)
        return;
    CTeam* team = FindTeam(teamId);
    if (!team)
    {
        SendText(playerId, TEXT_TO_PLAYER, "Error switching teams!\n");
        return;
    }
    // Room is judged by the number of players here, while the automatic assignment also weighs
    // avatars.
    if (team->GetPlayers().size() < team->GetCapacity())
    {
        CGameObject* avatar = player->GetCurrentAvatar();
        // The old team is found through the owner id, so this must happen before SetOwnerId
        // replaces it. A player without a team simply skips the removal.
        if (CTeam* old = FindTeam(player->GetOwnerId()))
        {
            old->RemovePlayer(playerId);
            if (avatar)
                old->RemoveAvatar(avatar->GetId());
        }
        team->AddPlayer(playerId);
        if (avatar)
        {
            team->AddAvatar(avatar->GetId());
            avatar->SetOwnerId(teamId);
            // The flag makes the next broadcast round in TickPlayers send the new owner to the
            // remote machines.
            avatar->SetFlags(OBJECT_FLAG_OWNER_CHANGED);
        }
        player->SetOwnerId(teamId);
        player->SetFlags(OBJECT_FLAG_OWNER_CHANGED);
        if (announce)
        {
            if (CGameWorld* world = GetGameWorld())
            {
                uint8_t* relay = world->GetMessageBuffer(SWITCH_TEAM_SIZE);
                WriteMessageHeader(relay, SWITCH_TEAM_SIZE, SESSION_OBJECT_ID, SESSION_MSG_SWITCH_TEAM);
                WriteMessageInt32(relay + 7, playerId);
                WriteMessageInt32(relay + 11, teamId);
                // Receivers run this same method on the relay; the zero announce byte keeps them
                // from sending it on again.
                relay[15] = 0;
                Send(DESTINATION_REMOTE_PLAYERS, relay);
            }
        }
    }
    else
    {
        SendText(playerId, TEXT_TO_PLAYER, "Sorry, the requested team is full.\n");
    }
    Flush();
}

void CSessionManager::ReportRemotePlayersReady(bool ready)
{
    CGameWorld* world = GetGameWorld();
    CGameServer* server = world ? world->GetServer() : nullptr;
    if (!server)
        return;
    for (int32_t id : m_joinedPlayers)
    {
        CPlayer* player = FindPlayer(id);
        // Local players have no remote link to mark, so they are left out both by id and by
        // network id.
        if (player && !IsLocalPlayerId(id) && player->GetNetworkId() != DESTINATION_LOCAL)
            server->SetConnectionReady(player->GetNetworkId(), ready);
    }
}

void CSessionManager::EndGame(const uint8_t* message)
{
    DebugPrintf("SessionManager: Ending Game.\n");
    // Set directly instead of through SetState, because the end-of-game message is itself sent on
    // and brings clients to this same method and state.
    m_state = SESSION_STOPED;
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    // The stored copy is where the result goes: a short message grows to hold it rather than
    // being written past.
    m_endGameMessage.assign(message, message + GetMessageSize(message));
    int32_t mode = world->GetMode();
    // Only the deciding machine fills in the results. A client keeps the received bytes, which
    // already hold the server's values.
    if (mode == WORLD_MODE_STANDALONE || mode == WORLD_MODE_SERVER)
    {
        if (m_endGameMessage.size() < END_GAME_MESSAGE_SIZE)
        {
            m_endGameMessage.resize(END_GAME_MESSAGE_SIZE, 0);
            // The size in the header must match the enlarged buffer, since the send below takes
            // the length from the message.
            WriteMessageUInt16(m_endGameMessage.data(), uint16_t(END_GAME_MESSAGE_SIZE));
        }
        // The result is at offset 7 and team i at 11 + 4 * i, so the third team is at 19. Slots
        // follow the sorted team list, and one without a team gets TEAM_STATUS_NONE.
        WriteMessageInt32(m_endGameMessage.data() + 7, m_gameResult);
        for (uint32_t i = 0; i < END_GAME_TEAM_COUNT; ++i)
        {
            CTeam* team = i < m_teams.size() ? FindTeam(m_teams[i]) : nullptr;
            WriteMessageInt32(m_endGameMessage.data() + 11 + 4 * i,
                              team ? team->GetStatus() : TEAM_STATUS_NONE);
        }
    }
    if (mode == WORLD_MODE_SERVER)
    {
        DebugPrintf("SessionManager: Sending End Game Message.\n");
        ReportRemotePlayersReady(true);
        world->SendObjectMessage(DESTINATION_REMOTE_PLAYERS, m_endGameMessage.data(), true, true);
    }
    world->FlushPackedMessages();
}

void CSessionManager::HandleGameInfo(const uint8_t* message)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    int32_t length = ReadMessageInt32(message + 7);
    // Cannot wrap below zero, because HandleMessage has already required the 11 bytes subtracted
    // here.
    uint32_t available = GetMessageSize(message) - GAME_INFO_HEADER_SIZE;
    if (length <= 0)
    {
        DebugPrintf("CSessionManager: Recived zero length GameInfo.\n");
        // A length of zero or less is a valid message: it applies empty game info. SendGameInfo
        // sends such a message when there is none.
        world->ApplyGameInfo(nullptr, 0);
        return;
    }
    // The length is known to be positive here, so the conversion to unsigned keeps its value.
    // Extra bytes after the info are ignored.
    if (uint32_t(length) > available)
    {
        DebugPrintf("CSessionManager: dropping game info of %d bytes in a message carrying %u\n", length,
                    available);
        return;
    }
    if (!world->ApplyGameInfo(message + GAME_INFO_HEADER_SIZE, length))
        DebugPrintf("CSessionManager: Error setting Game Info.\n");
}

void CSessionManager::SendGameInfo(int32_t destination, bool guaranteed, bool reliable)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    int32_t length = world->GetGameInfoSize();
    const uint8_t* info = world->GetGameInfo();
    if (length < 0 || !info)
        length = 0;
    // With the 11 leading bytes, at most 65524 bytes of info fit the 16-bit size. Larger info is
    // not sent at all, since a part of it would be of no use to the receiver.
    if (uint32_t(length) > 0xFFFF - GAME_INFO_HEADER_SIZE)
    {
        DebugPrintf("CSessionManager: game info of %d bytes does not fit a message\n", length);
        return;
    }
    uint32_t size = GAME_INFO_HEADER_SIZE + uint32_t(length);
    uint8_t* message = world->GetMessageBuffer(size);
    WriteMessageHeader(message, uint16_t(size), SESSION_OBJECT_ID, SESSION_MSG_GAME_INFO);
    WriteMessageInt32(message + 7, length);
    if (length > 0)
        std::memcpy(message + GAME_INFO_HEADER_SIZE, info, size_t(length));
    world->SendObjectMessage(destination, message, guaranteed, reliable);
    world->FlushPackedMessages();
}

void CSessionManager::EndSession()
{
    CGameWorld* world = GetGameWorld();
    if (!world || world->GetMode() == WORLD_MODE_CLIENT)
        return;
    ReportRemotePlayersReady(true);
    DebugPrintf("CSessionManager: Sending Session State %s to all.\n", GetStateName(SESSION_OVER));
    // Tick has no case for this state, so the session does not leave it by itself.
    m_state = SESSION_OVER;
    uint8_t* message = world->GetMessageBuffer(ID_MESSAGE_SIZE);
    WriteMessageHeader(message, ID_MESSAGE_SIZE, SESSION_OBJECT_ID, SESSION_MSG_STATE);
    WriteMessageInt32(message + 7, SESSION_OVER);
    world->SendObjectMessage(DESTINATION_ALL_PLAYERS, message, true, true);
}

void CSessionManager::OnConnectionLost(int32_t networkId)
{
    // Several players may share the lost link, so the loop goes on after a match. It walks a copy
    // because the calls inside could change the joined list.
    std::vector<int32_t> joined = m_joinedPlayers;
    for (int32_t id : joined)
    {
        CPlayer* player = FindPlayer(id);
        if (!player || player->GetNetworkId() != networkId)
            continue;
        player->MarkDisconnected();
        // Large enough for the longest line: 7 characters before the name, at most 31 in it and 20
        // after it make 58, plus the NUL.
        char text[DISCONNECT_TEXT_SIZE];
        std::snprintf(text, sizeof(text), "Player %s has left the game.\n", player->GetPlayerName());
        // For a text to all, the routing ignores the target; the value only fills the field.
        SendText(DESTINATION_REMOTE_PLAYERS, TEXT_TO_ALL, text);
    }
}

void CSessionManager::AddPlayer(int32_t id)
{
    // Keeps each id once; a player that is added again moves to the end of the order.
    Erase(m_joinedPlayers, id);
    m_joinedPlayers.push_back(id);
}

void CSessionManager::RemovePlayer(int32_t id)
{
    Erase(m_joinedPlayers, id);
}

void CSessionManager::AddTeam(int32_t id)
{
    // Keeps the list sorted by id whatever the order of arrival, so that a position means the same
    // team on machines with the same teams. Join choices, result slots and the team left out of
    // automatic assignment depend on it. Adding 7 to 5 and 9 is logged as out of order, and
    // position 1 then means 7 instead of 9.
    auto at = std::upper_bound(m_teams.begin(), m_teams.end(), id);
    if (at != m_teams.end())
        DebugPrintf("CSessionMan: Received Team ID %d Out Of Order!\n", id);
    m_teams.insert(at, id);
}

CTeam* CSessionManager::FindTeam(int32_t id) const
{
    CGameWorld* world = GetGameWorld();
    CGameObject* object = world ? world->FindObject(id) : nullptr;
    // The lookup goes through the world and not through m_teams. An id of another kind of object
    // gives null, because its QueryType does not answer to the team type.
    return object ? static_cast<CTeam*>(object->QueryType(OBJECT_TYPE_TEAM)) : nullptr;
}

CPlayer* CSessionManager::GetPlayer(uint32_t index) const
{
    return index < m_localPlayers.size() ? FindPlayer(m_localPlayers[index]) : nullptr;
}

CPlayer* CSessionManager::GetFirstLocalPlayer() const
{
    return GetPlayer(0);
}

void CSessionManager::GetPlayers(std::vector<CPlayer*>& players) const
{
    // Appends to what the caller passes in and does not clear it, unlike GetRemotePeers.
    for (int32_t id : m_localPlayers)
        if (CPlayer* player = FindPlayer(id))
            players.push_back(player);
}

CPlayer* CSessionManager::GetJoinedPlayer(uint32_t index) const
{
    return index < m_joinedPlayers.size() ? FindPlayer(m_joinedPlayers[index]) : nullptr;
}

bool CSessionManager::IsLocalPlayer(const CPlayer* player) const
{
    return player && IsLocalPlayerId(player->GetId());
}

int32_t CSessionManager::GetLocalPlayerIndex(int32_t id) const
{
    auto it = std::find(m_localPlayers.begin(), m_localPlayers.end(), id);
    return it == m_localPlayers.end() ? -1 : int32_t(it - m_localPlayers.begin());
}

int32_t CSessionManager::FindLocalPlayerByAvatar(int32_t avatarId) const
{
    for (uint32_t i = 0; i < m_localPlayers.size(); ++i)
    {
        CPlayer* player = GetPlayer(i);
        // Compares the current avatar only; one the player controls but has not selected is not
        // found.
        CGameObject* avatar = player ? player->GetCurrentAvatar() : nullptr;
        if (avatar && avatar->GetId() == avatarId)
            return int32_t(i);
    }
    return -1;
}

bool CSessionManager::IsTeam(int32_t id) const
{
    return std::find(m_teams.begin(), m_teams.end(), id) != m_teams.end();
}

bool CSessionManager::IsJoinedPlayer(int32_t id) const
{
    return std::find(m_joinedPlayers.begin(), m_joinedPlayers.end(), id) != m_joinedPlayers.end();
}

uint32_t CSessionManager::CountRemotePlayers() const
{
    uint32_t count = 0;
    // Counts players, not machines: two connected players behind one link count as 2 here but give
    // one entry in GetRemotePeers.
    for (int32_t id : m_joinedPlayers)
        if (CPlayer* player = FindPlayer(id); player && !IsLocalPlayerId(id) && player->IsConnected())
            ++count;
    return count;
}

void CSessionManager::GetRemotePeers(std::vector<int32_t>& networkIds) const
{
    networkIds.clear();
    for (int32_t id : m_joinedPlayers)
    {
        CPlayer* player = FindPlayer(id);
        if (!player || IsLocalPlayerId(id) || !player->IsConnected())
            continue;
        // Players sharing a machine share its link: send once.
        if (std::find(networkIds.begin(), networkIds.end(), player->GetNetworkId()) == networkIds.end())
            networkIds.push_back(player->GetNetworkId());
    }
}

const CNetStats& CSessionManager::GetNetworkStats()
{
    // Works out the statistics only after they were marked as changed; repeated calls in between
    // return the stored result.
    if (m_netStatsChanged)
    {
        UpdateNetworkStats();
        m_netStatsChanged = false;
    }
    return m_netStats;
}

void CSessionManager::UpdateNetworkStats()
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    if (world->GetMode() == WORLD_MODE_CLIENT)
    {
        // A client has a single link, to the server, so its first local player's statistics stand
        // for the whole session.
        if (CPlayer* player = GetFirstLocalPlayer())
            m_netStats = player->GetNetStats();
        return;
    }
    if (world->GetMode() != WORLD_MODE_SERVER)
        return;
    CTrafficCounters peerSum;
    CTrafficCounters ownSum;
    float spanSum = 0.0f;
    uint32_t count = 0;
    for (int32_t id : m_joinedPlayers)
    {
        CPlayer* player = FindPlayer(id);
        CTrafficCounters peer;
        CTrafficCounters own;
        float span = 0.0f;
        // A player whose samples cover no time is left out, so it adds neither counters nor a
        // span.
        if (!player || IsLocalPlayerId(id) || !player->GetSampleSpan(peer, own, span))
            continue;
        peerSum.Add(peer);
        ownSum.Add(own);
        spanSum += span;
        ++count;
    }
    // Traffic is summed but the time is averaged, because the links run side by side. Two players
    // with 1000 bytes each over 2 and 4 seconds give 2000 bytes over 3 seconds. With no usable
    // player the earlier statistics stay and the division by zero is avoided.
    if (count > 0)
        m_netStats.Compute(peerSum, ownSum, spanSum / float(count));
}

void CSessionManager::SetSessionName(const char* name)
{
    // Null gives an empty name; a longer one is cut to SESSION_NAME_SIZE - 1 characters, and the
    // zeroed field supplies the end.
    std::memset(m_sessionName, 0, SESSION_NAME_SIZE);
    if (name)
        std::memcpy(m_sessionName, name, strnlen(name, SESSION_NAME_SIZE - 1));
}

void CSessionManager::SetPassword(const char* password)
{
    // The whole field is zeroed first, so no part of a longer earlier password remains behind a
    // shorter one. SamePassword needs the ending NUL this leaves, and null clears the password.
    std::memset(m_password, 0, SESSION_NAME_SIZE);
    if (password)
        std::memcpy(m_password, password, strnlen(password, SESSION_NAME_SIZE - 1));
}
