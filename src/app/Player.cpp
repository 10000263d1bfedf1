/*
 * Represents one player of a session: its name and team, the avatars it controls, and the network
 * traffic exchanged on its behalf. Messages arrive in HandleMessage, while Tick handles avatar
 * retries and delayed removal. TickNetworkUpdates drives sending: a server sends object states to
 * each ready remote player, a client sends its current avatar's controls to the server, and both
 * sides report traffic counters. Those reports become paired samples, RecomputeStats turns the
 * samples into statistics, and AdaptSendInterval uses these to speed up or slow down sending.
 * Outgoing messages are built in the world's shared buffer, so each is sent before the next is
 * built.
 */
#include "app/Player.h"

#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/ObjectMessage.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"
#include "core/Log.h"
#include "platform/win32/Text.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>

namespace
{

// These sizes include the 7-byte header: the answer adds a 16-bit code, the request two 32-bit
// values, the id message one 32-bit id and the status message one byte.
constexpr uint32_t AVATAR_ANSWER_SIZE = 9;
constexpr uint32_t AVATAR_REQUEST_SIZE = 15;
constexpr uint32_t ID_MESSAGE_SIZE = 11;
constexpr uint32_t STATUS_MESSAGE_SIZE = 8;
constexpr float STATS_MESSAGE_INTERVAL = 0.33f;
constexpr float DISCONNECT_DELAY = 0.5f;
constexpr float MIN_UPDATE_INTERVAL = 0.03f;
constexpr float SERVER_MIN_SEND_INTERVAL = 0.015f;
constexpr float CLIENT_MIN_SEND_INTERVAL = 0.03f;
constexpr float MAX_SEND_INTERVAL = 0.25f;
constexpr float SAMPLE_HISTORY_SECONDS = 3.0f;
// Longer than three stats intervals of 0.33 seconds, so a single lost report does not count as
// silence.
constexpr float STALE_SAMPLE_SECONDS = 1.25f;
constexpr float STATS_HISTORY_SECONDS = 1.0f;
constexpr float DROP_RATE_THRESHOLD = 0.04f;
// Together with the threshold this maps 0.04 to 0 and 0.15 to 1, since 0.11 times 9.090908 is
// about 1.
constexpr float DROP_RATE_SCALE = 9.090908f;

// The smallest message of each type before its body is read.
uint32_t MinimumSize(uint8_t type)
{
    switch (type)
    {
    case PLAYER_MSG_AVATAR_ANSWER:
        return AVATAR_ANSWER_SIZE;
    case MESSAGE_TYPE_CREATE_ACTIVE:
    case MESSAGE_TYPE_CREATE:
        return PLAYER_STATE_MESSAGE_SIZE;
    case PLAYER_MSG_SERVER_STATS:
        return PLAYER_SERVER_STATS_SIZE;
    case PLAYER_MSG_CLIENT_STATS:
        return PLAYER_CLIENT_STATS_SIZE;
    case PLAYER_MSG_REQUEST_AVATAR:
        return AVATAR_REQUEST_SIZE;
    case PLAYER_MSG_NEW_AVATAR:
    case PLAYER_MSG_SWITCH_AVATAR:
        return ID_MESSAGE_SIZE;
    case PLAYER_MSG_STATUS:
        return STATUS_MESSAGE_SIZE;
    // Types without a body, and types the player does not know, need only the header that
    // GetMessageType and GetMessageSize read.
    default:
        return OBJECT_MESSAGE_HEADER_SIZE;
    }
}

float ReadMessageFloat(const uint8_t* p)
{
    // The integer read settles the byte order, and memcpy then reinterprets the bits without
    // breaking the aliasing rules.
    uint32_t bits = uint32_t(ReadMessageInt32(p));
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void WriteMessageFloat(uint8_t* p, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    WriteMessageInt32(p, int32_t(bits));
}

CTrafficCounters ReadCounters(const uint8_t* p)
{
    // Sixteen bytes in the same order as WriteCounters writes them; the two must change together.
    return {ReadMessageInt32(p), ReadMessageInt32(p + 4), ReadMessageInt32(p + 8), ReadMessageInt32(p + 12)};
}

void WriteCounters(uint8_t* p, const CTrafficCounters& counters)
{
    WriteMessageInt32(p, counters.m_c0);
    WriteMessageInt32(p + 4, counters.m_c1);
    WriteMessageInt32(p + 8, counters.m_c2);
    WriteMessageInt32(p + 12, counters.m_c3);
}

// A header-only message to the destination.
void SendBare(int32_t objectId, uint8_t type, int32_t destination)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    uint8_t* message = world->GetMessageBuffer(OBJECT_MESSAGE_HEADER_SIZE);
    WriteMessageHeader(message, OBJECT_MESSAGE_HEADER_SIZE, objectId, type);
    world->SendObjectMessage(destination, message, true, true);
}

void SendId(int32_t objectId, uint8_t type, int32_t id, int32_t destination)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    // The shared buffer is filled and sent with no other buffer request in between, which would
    // overwrite it.
    uint8_t* message = world->GetMessageBuffer(ID_MESSAGE_SIZE);
    WriteMessageHeader(message, ID_MESSAGE_SIZE, objectId, type);
    WriteMessageInt32(message + 7, id);
    world->SendObjectMessage(destination, message, true, true);
}

bool IsServer()
{
    CGameWorld* world = GetGameWorld();
    return world && world->GetMode() == WORLD_MODE_SERVER;
}

bool IsClient()
{
    CGameWorld* world = GetGameWorld();
    return world && world->GetMode() == WORLD_MODE_CLIENT;
}

// Every object of the level, then every object of the world's table.
void CollectAllObjects(std::vector<CGameObject*>& objects)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    const CSessionSeams& seams = GetSessionSeams();
    if (world->GetLevel() && seams.level.CollectObjects)
        seams.level.CollectObjects(world->GetLevel(), objects);
    for (const auto& entry : world->GetObjectTable())
        if (entry.second)
            objects.push_back(entry.second);
}

} // namespace

CPlayer::CPlayer()
{
    // A player the server announces is created without Init; it is identified all the same.
    SetObjectFlags(true, true, false, false, true, true, false, false);
    SetFlags(OBJECT_FLAG_IN_WORLD_TABLE);
}

// A player can be deleted without Destroy having run, as when the receiver refuses a create
// message, so the session and team entries are removed here as well.
CPlayer::~CPlayer()
{
    if (CSessionManager* session = GetSession())
        session->RemovePlayer(m_id);
    if (CTeam* team = GetTeam())
        team->RemovePlayer(m_id);
}

void* CPlayer::QueryType(int32_t typeNumber)
{
    // The result is an untyped pointer to a CPlayer, so a caller has to cast it back to exactly
    // that type.
    return typeNumber == OBJECT_TYPE_PLAYER ? this : CGameObject::QueryType(typeNumber);
}

// The flag is ignored: both kinds of create message add the player to the session. The id must be
// set by then, as the message receiver does.
void CPlayer::Activate(bool)
{
    if (CSessionManager* session = GetSession())
        session->AddPlayer(m_id);
}

// Returns false for a message that is too short or of an unknown type. For a create message that
// answer makes the receiver delete the new player, so a case that succeeds must return true.
bool CPlayer::HandleMessage(int32_t, const uint8_t* message)
{
    uint8_t type = GetMessageType(message);
    uint32_t size = GetMessageSize(message);
    if (size < MinimumSize(type))
    {
        DebugPrintf("CPlayer: dropping message type %d of %u bytes, shorter than %u\n", int(type), size,
                    MinimumSize(type));
        return false;
    }
    switch (type)
    {
    case PLAYER_MSG_AVATAR_ANSWER:
        OnAvatarAnswer(message);
        return true;
    case MESSAGE_TYPE_CREATE_ACTIVE:
    case MESSAGE_TYPE_CREATE:
        DebugPrintf("CPlayer: Handling Player State\n");
        ApplyStateMessage(message);
        return true;
    case PLAYER_MSG_SERVER_STATS:
        HandleServerStats(message);
        return true;
    case PLAYER_MSG_CLIENT_STATS:
        HandleClientStats(message);
        return true;
    case PLAYER_MSG_REQUEST_AVATAR:
        DebugPrintf("CPlayer: Handling Request Avatar\n");
        // The request is copied because the message belongs to the caller, and Tick may need it
        // again on later ticks.
        m_savedRequest.assign(message, message + size);
        if (!CreateAvatar(m_savedRequest.data()))
            m_avatarRequestPending = true;
        return true;
    case PLAYER_MSG_NEW_AVATAR:
        DebugPrintf("CPlayer: Handling New Avatar\n");
        AdoptAvatar(ReadMessageInt32(message + 7));
        return true;
    case PLAYER_MSG_SWITCH_AVATAR:
    {
        DebugPrintf("CPlayer: Handling Switch Avatar\n");
        int32_t id = ReadMessageInt32(message + 7);
        // The avatar is looked up by id, and an unknown id leaves the selection alone. The index
        // is stored directly because SetCurrentAvatar would make a client send another switch
        // message.
        for (uint32_t i = 0; i < m_avatars.size(); ++i)
            if (CGameObject* avatar = GetAvatar(i); avatar && avatar->GetId() == id)
            {
                m_currentAvatar = int32_t(i);
                break;
            }
        return true;
    }
    case 18:
    case 25:
        return true;
    case PLAYER_MSG_AVATARS_READY:
        // On a server this flag also opens the stream of object updates in TickNetworkUpdates.
        m_avatarsReady = true;
        if (CGameWorld* world = GetGameWorld(); IsServer() && world->GetServer())
            world->GetServer()->SetConnectionReady(m_networkId, true);
        return true;
    case PLAYER_MSG_FINAL_READY_REQUEST:
        // The side that gets the request marks itself ready and answers; the answer then sets the
        // same flag on the side that asked.
        m_finalReady = true;
        AcknowledgeFinalReady();
        return true;
    case PLAYER_MSG_FINAL_READY_ACK:
        m_finalReady = true;
        return true;
    case PLAYER_MSG_STATUS:
    case PLAYER_MSG_NOTICE:
        // A local player's state is owned by this machine, so a copy that comes back through the
        // server's relay is ignored.
        if (IsLocal())
            return true;
        if (type == PLAYER_MSG_STATUS)
            m_status = message[7];
        // Only a server passes the message on. SendObjectMessage copies it, so relaying the
        // received bytes directly is enough.
        if (CGameWorld* world = GetGameWorld(); IsServer())
            world->SendObjectMessage(DESTINATION_REMOTE_PLAYERS, message, true, true);
        return true;
    default:
        return false;
    }
}

// Takes the owner id at byte 12 and the name at byte 20 and skips the other fields. HandleMessage
// has checked the size before this runs.
void CPlayer::ApplyStateMessage(const uint8_t* message)
{
    char name[PLAYER_NAME_SIZE];
    std::memcpy(name, message + 20, PLAYER_NAME_SIZE);
    name[PLAYER_NAME_SIZE - 1] = '\0'; // the sender may fill all 32 bytes
    SetName(name);
    m_ownerId = ReadMessageInt32(message + 12);
}

uint8_t* CPlayer::BuildStateMessage(bool)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return nullptr;
    // The returned pointer refers to the world's shared buffer and holds until the next
    // GetMessageBuffer call, so the caller has to send it before building anything else.
    uint8_t* message = world->GetMessageBuffer(PLAYER_STATE_MESSAGE_SIZE);
    WriteMessageHeader(message, PLAYER_STATE_MESSAGE_SIZE, m_id, MESSAGE_TYPE_CREATE);
    WriteMessageInt32(message + 7, int32_t(world->GetTickCount()));
    // The receiver reads this class number at byte 11 to decide which object to create when the id
    // is new to it.
    message[11] = uint8_t(OBJECT_CLASS_PLAYER);
    WriteMessageInt32(message + 12, m_ownerId);
    WriteMessageInt32(message + 16, 0);
    std::memcpy(message + 20, m_name, PLAYER_NAME_SIZE);
    return message;
}

void CPlayer::Tick(float seconds)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    // In standalone mode no remote machine reports readiness, so the player does it itself.
    // SendAvatarsReady sets the flag, so this happens once.
    if (world->GetMode() == WORLD_MODE_STANDALONE && !m_avatarsReady)
        SendAvatarsReady();
    // A local player's view position follows the current camera; for a remote player the server
    // takes it from the client's stats message instead.
    if (IsLocal() && world->GetLevel())
    {
        const CWorldSeams& seams = GetWorldSeams();
        CControllableObject* camera = world->GetCurrentCamera();
        if (const CXForm* xform =
                camera && seams.level.GetCameraTransform ? seams.level.GetCameraTransform(camera) : nullptr)
        {
            m_viewPosition[0] = xform->m_position.x;
            m_viewPosition[1] = xform->m_position.y;
            m_viewPosition[2] = xform->m_position.z;
        }
    }
    // The object outlives the disconnect by half a second. The return keeps a leaving player from
    // getting a new avatar meanwhile.
    if (m_disconnected)
    {
        m_disconnectTimer += seconds;
        if (m_disconnectTimer > DISCONNECT_DELAY)
            Destroy();
        return;
    }
    // The saved request is tried once per tick until CreateAvatar returns true, which means
    // finished, not necessarily that an avatar exists.
    if (IsServer() && m_avatarRequestPending)
        m_avatarRequestPending = !CreateAvatar(m_savedRequest.data());
}

const char* CPlayer::GetName()
{
    // A fixed text; the player's own name is in m_name, which the log lines here print.
    return "<Player>";
}

// Returns false only when the world yields no avatar, which asks the caller to try again later.
// True ends the request, even if registration failed.
bool CPlayer::CreateAvatar(const uint8_t* request)
{
    CGameWorld* world = GetGameWorld();
    CGameObject* avatar = world ? world->CreateAvatar(this, request) : nullptr;
    if (!avatar)
    {
        DebugPrintf(
            "CPlayer: id(%d) Could Not Create Avatar (start position unavailable)... Will try again next "
            "tick!\n",
            m_id);
        return false;
    }
    int32_t id = world->RegisterNewObject(avatar, -1);
    if (id == 0)
    {
        // Not this machine's to create (or no session took it); another try would end alike.
        DebugPrintf("CPlayer: id(%d) Avatar Not Registered!\n", m_id);
        return true;
    }
    if (CTeam* team = GetTeam())
        team->AddAvatar(id);
    // The avatar is added on this machine first, so if the message below is delivered locally,
    // AdoptAvatar finds it already listed and just logs that.
    AddAvatar(id);
    SendId(m_id, PLAYER_MSG_NEW_AVATAR, id, m_networkId);
    // Without this flush the small message could wait in the container until other traffic pushes
    // it out.
    world->FlushPackedMessages();
    return true;
}

void CPlayer::AdoptAvatar(int32_t id)
{
    DebugPrintf("CPlayer: New Avatar ID = %d\n", id);
    m_avatarRequested = false;
    if (FindAvatar(id) != -1)
        DebugPrintf("CPlayer: Player %d Already Controls Object %d\n", m_id, id);
    else
        AddAvatar(id);
}

void CPlayer::SendToPeer(const uint8_t* message, bool guaranteed, bool reliable) const
{
    // A null message is skipped, so a builder's result can be passed in unchecked.
    if (CGameWorld* world = GetGameWorld(); world && message)
        world->SendObjectMessage(m_networkId, message, guaranteed, reliable);
}

void CPlayer::SendControlUpdates(float seconds)
{
    m_sendAccumulator += seconds;
    if (m_sendAccumulator >= m_sendInterval)
    {
        // The accumulator restarts at zero instead of keeping the excess, so a long tick leads to
        // one message and not a burst.
        m_sendAccumulator = 0.0f;
        // A dynamic_cast of a null avatar gives null, so a player without an avatar sends nothing
        // but still adapts its interval.
        auto* control = dynamic_cast<CControllableObject*>(GetCurrentAvatar());
        if (uint8_t* message = control ? control->BuildControlMessage() : nullptr)
            GetGameWorld()->SendObjectMessage(DESTINATION_LOCAL, message, false, true);
    }
    AdaptSendInterval(seconds);
}

void CPlayer::SendObjectUpdates(float seconds)
{
    if (!IsConnected())
        return;
    m_sendAccumulator += seconds;
    // Both paths adapt the interval, so it is adjusted once per call whether or not anything is
    // sent.
    if (m_sendAccumulator < std::max(MIN_UPDATE_INTERVAL, m_sendInterval))
    {
        AdaptSendInterval(seconds);
        return;
    }
    // The ratio widens the bands when updates come later than the interval asks. With an interval
    // of 0.015 the 0.03 floor applies, so the ratio is at least 2 and objects of twice the
    // priority value qualify.
    float ratio = m_sendAccumulator / m_sendInterval;
    m_sendAccumulator = 0.0f;
    // Band i carries the objects due every 2^i base intervals; a counter with none of the band
    // bits set sends everything.
    float threshold = FLT_MAX;
    // The lowest set bit picks the band. With three bands, counters 1, 3, 5 and 7 use the base
    // interval, 2 and 6 twice that, 4 four times, and 0 and 8 have no band bit and send
    // everything.
    for (uint32_t band = 0; band < m_priorityBands; ++band)
        if (m_updateCounter & (1u << band))
        {
            threshold = float(1u << band) * m_baseInterval * ratio;
            break;
        }
    ++m_updateCounter;

    CGameWorld* world = GetGameWorld();
    std::vector<CGameObject*> objects;
    const CSessionSeams& seams = GetSessionSeams();
    if (world->GetLevel() && seams.level.CollectObjects)
        seams.level.CollectObjects(world->GetLevel(), objects);
    int32_t currentAvatarId = GetCurrentAvatarId();
    for (CGameObject* object : objects)
    {
        if (!object || !object->HasFlags(OBJECT_FLAG_SUBCLASS_8) || object->IsClosing())
            continue;
        // A larger value means a rarer update: such an object passes only in the higher bands or
        // in the round that sends everything.
        if (object->GetTimeScale() > threshold) // the update priority
            continue;
        uint8_t* message = nullptr;
        // The player's own current avatar gets an update message instead of the plain state that
        // other objects send.
        if (object->HasFlags(OBJECT_FLAG_CONTROLLABLE) && object->GetId() == currentAvatarId)
        {
            if (auto* control = dynamic_cast<CControllableObject*>(object))
                message = control->BuildUpdateMessage();
        }
        else
        {
            message = object->BuildStateMessage(false);
        }
        if (message)
            SendToPeer(message, false, true);
    }
    AdaptSendInterval(seconds);
}

void CPlayer::AdaptSendInterval(float seconds)
{
    CGameWorld* world = GetGameWorld();
    CSessionManager* session = GetSession();
    if (!world)
        return;
    // Gives 0 up to 0.04 and 1 from about 0.15 on; 0.095 gives about 0.5.
    float a = std::clamp((m_netStats.m_s4 - DROP_RATE_THRESHOLD) * DROP_RATE_SCALE, 0.0f, 1.0f);
    // The trend counts twice. A rate of 0.12 per second becomes 0.24 and then 0.20 after the
    // threshold, a small rise counts as zero, and a fall helps by at most 0.5. The sum with a
    // therefore lies between -0.5 and 2.
    float b = 2.0f * m_statRates[4];
    if (b > DROP_RATE_THRESHOLD)
        b = std::min(b - DROP_RATE_THRESHOLD, 1.0f);
    else if (b > 0.0f)
        b = 0.0f;
    else
        b = std::max(b, -0.5f);
    float congestion = a + b;
    bool server = world->GetMode() == WORLD_MODE_SERVER;
    bool client = world->GetMode() == WORLD_MODE_CLIENT;
    // Congestion reported by the connection itself replaces the computed value, even a higher one.
    if ((server && world->GetServer() && world->GetServer()->IsCongested(m_networkId)) ||
        (client && world->GetClient() && world->GetClient()->IsCongested()))
        congestion = 1.0f;

    // Zero means no share to aim for, and the block that steers towards a share is then skipped. A
    // server with one remote player or none stays in that case; a client uses the share last
    // received in a server stats message.
    float target = 0.0f;
    if (server && session)
    {
        uint32_t remote = session->CountRemotePlayers();
        if (remote > 1)
        {
            const CNetStats& stats = session->GetNetworkStats();
            target = stats.m_s2 * stats.m_s0 / float(remote);
        }
    }
    else if (client)
    {
        target = m_allowedShare;
    }

    if (target > 0.0f)
    {
        float own = m_netStats.m_s2 * m_netStats.m_s0;
        if (own > target)
        {
            // A share so small that the ratio overflows must not turn a zero-length tick into NaN.
            float ratio = std::min(own / target, std::numeric_limits<float>::max());
            // The interval grows with the excess over the share. At twice the share, a tick of 0.1
            // seconds multiplies it by 1 + 1 * 0.1 * 0.2 = 1.02.
            m_sendInterval *= 1.0f + (ratio - 1.0f) * seconds * 0.2f;
        }
        else if (own > 0.0f)
        {
            // Below the share the interval shrinks, but less so under congestion: k is 1 with
            // none, 0.5 at 1 and 0 at 2. At half the share without congestion, a 0.1-second tick
            // gives 1 - 0.5 * 1 * 0.1 * 0.2 = 0.99.
            float k = std::clamp(1.0f - 0.5f * congestion, 0.0f, 1.0f);
            if (k > 0.0f)
                m_sendInterval *= 1.0f - (1.0f - own / target) * k * seconds * 0.2f;
        }
    }
    // This step comes on top of the share step. For 0.1 seconds, congestion of 1 multiplies the
    // interval by 1.065, while none or a negative value multiplies it by 0.975.
    if (congestion > 0.0f)
        m_sendInterval *= 1.0f + congestion * seconds * 0.65f;
    else
        m_sendInterval *= 1.0f - seconds * 0.25f;
    // The bounds stop repeated multiplication from driving the interval towards zero or without
    // limit upwards. They also keep it nonzero for the division in SendObjectUpdates.
    m_sendInterval = std::clamp(m_sendInterval, server ? SERVER_MIN_SEND_INTERVAL : CLIENT_MIN_SEND_INTERVAL,
                                MAX_SEND_INTERVAL);
}

void CPlayer::Destroy()
{
    // RemoveAvatar erases from m_avatars, so the loop runs over a copy.
    std::vector<int32_t> avatars = m_avatars;
    for (int32_t id : avatars)
        RemoveAvatar(id);
    if (CSessionManager* session = GetSession())
        session->RemovePlayer(m_id);
    if (CTeam* team = GetTeam())
        team->RemovePlayer(m_id);
    RequestDestroy();
    DebugPrintf("CPlayer: Destroying Player. ID = %d, name = %s\n", m_id, m_name);
}

void CPlayer::AcknowledgeFinalReady()
{
    SendBare(m_id, PLAYER_MSG_FINAL_READY_ACK, DESTINATION_LOCAL);
}

void CPlayer::RequestAvatar(int32_t argument, int32_t value)
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return;
    uint8_t* message = world->GetMessageBuffer(AVATAR_REQUEST_SIZE);
    WriteMessageHeader(message, AVATAR_REQUEST_SIZE, m_id, PLAYER_MSG_REQUEST_AVATAR);
    // The body holds value first and argument second, the reverse of the parameter order.
    WriteMessageInt32(message + 7, value);
    WriteMessageInt32(message + 11, argument);
    world->SendObjectMessage(DESTINATION_LOCAL, message, true, true);
    m_avatarRequested = true;
    // Flushed so that the request leaves now and does not wait for other messages to fill the
    // container.
    world->FlushPackedMessages();
}

void CPlayer::HandleControlInput(CInputEvent& event)
{
    // The avatar is noted before a possible switch, so the event still goes to the one that was
    // current when it arrived, even if the event itself changes the selection.
    CGameObject* noted = GetCurrentAvatar();
    if (event.m_code == ACTION_PREVIOUS_AVATAR)
        PreviousAvatar();
    else if (event.m_code == ACTION_NEXT_AVATAR)
        NextAvatar();
    if (auto* control = dynamic_cast<CControllableObject*>(noted))
        control->HandleControlInput(event);
}

void CPlayer::OnAvatarAnswer(const uint8_t* message)
{
    switch (ReadMessageUInt16(message + 7))
    {
    case AVATAR_ANSWER_CANNOT_ADD:
        DebugPrintf("CPlayer: Error... Starting can't add player.\n");
        break;
    case AVATAR_ANSWER_NO_START_POSITION:
        DebugPrintf("CPlayer: Warning... No Available Start Position!\n");
        if (CSessionManager* session = GetSession())
            session->ShowMessage("Waiting for avatar spawn location to become available...\n");
        // The request no longer counts as open after this answer; the other answers leave the flag
        // as it is.
        m_avatarRequested = false;
        break;
    default:
        break;
    }
}

void CPlayer::Init(const char* name, int32_t team, int32_t networkId, int32_t)
{
    SetName(name);
    // The team is kept as the owner id, which is how it travels to other machines in the state
    // message.
    m_ownerId = team;
    m_networkId = networkId;
    SetObjectFlags(true, true, false, false, true, true, false, false);
}

void CPlayer::SetName(const char* name)
{
    // Clearing both arrays first provides the terminators, as at most PLAYER_NAME_SIZE - 1
    // characters are copied into each. For the same reason name must not point into m_name, and a
    // null name leaves both empty.
    std::memset(m_name, 0, sizeof(m_name));
    std::memset(m_wideName, 0, sizeof(m_wideName));
    if (!name)
        return;
    size_t length = strnlen(name, PLAYER_NAME_SIZE - 1);
    std::memcpy(m_name, name, length);
    std::u16string wide = platform::AnsiToWide(std::string_view(m_name, length));
    // The converted text is cut to its own array's limit, independently of the byte length.
    std::copy_n(wide.begin(), std::min<size_t>(wide.size(), PLAYER_NAME_SIZE - 1), m_wideName);
}

void CPlayer::SendAvatarsReady()
{
    // Set here directly because on a client the message goes to the server and does not come back
    // to this object.
    m_avatarsReady = true;
    SendBare(m_id, PLAYER_MSG_AVATARS_READY, DESTINATION_LOCAL);
}

void CPlayer::RequestFinalReady()
{
    SendBare(m_id, PLAYER_MSG_FINAL_READY_REQUEST, m_networkId);
}

void CPlayer::MarkDisconnected()
{
    DebugPrintf("CPlayer: Disconnecting Player. ID = %d, name = %s\n", m_id, m_name);
    // This flag stops TickNetworkUpdates at once and lets Tick count down to Destroy.
    m_disconnected = true;
    m_disconnectTimer = 0.0f;
    m_networkId = -1;
}

CGameObject* CPlayer::GetAvatar(uint32_t index) const
{
    CGameWorld* world = GetGameWorld();
    // Avatars are stored as ids and looked up each time, so one that has left the world gives null
    // and not a stale pointer. A bad index or a missing world gives null too.
    return world && index < m_avatars.size() ? world->FindObject(m_avatars[index]) : nullptr;
}

int32_t CPlayer::AddAvatar(int32_t id)
{
    // Adding an id twice is harmless: the existing index is returned and the list stays as it is.
    if (int32_t index = FindAvatar(id); index != -1)
        return index;
    CGameWorld* world = GetGameWorld();
    CGameObject* avatar = world ? world->FindObject(id) : nullptr;
    // The flag marks an object that some player already controls, so two players cannot both take
    // the same avatar.
    if (!avatar || avatar->HasFlags(OBJECT_FLAG_CONTROLLABLE))
        return -1;
    avatar->SetFlags(OBJECT_FLAG_CONTROLLABLE);
    m_avatars.push_back(id);
    // As an unsigned number, -1 is larger than any list size, so the first avatar changes the
    // selection from -1 to 0. A valid selection stays put when more avatars are added.
    if (uint32_t(m_currentAvatar) >= m_avatars.size())
        m_currentAvatar = int32_t(m_avatars.size()) - 1;
    return int32_t(m_avatars.size()) - 1;
}

void CPlayer::RemoveAvatar(int32_t id)
{
    auto it = std::find(m_avatars.begin(), m_avatars.end(), id);
    if (it == m_avatars.end())
        return;
    m_avatars.erase(it);
    // The avatar may already be gone from the world; then only the list entry is removed.
    if (CGameWorld* world = GetGameWorld())
        if (CGameObject* avatar = world->FindObject(id))
            avatar->ClearFlags(OBJECT_FLAG_CONTROLLABLE);
    // With the last of three avatars selected, removing one moves the index from 2 to 1. Removing
    // the only avatar gives -1, meaning none.
    if (uint32_t(m_currentAvatar) >= m_avatars.size())
        m_currentAvatar = int32_t(m_avatars.size()) - 1;
    if (IsClient())
        SendSwitchAvatar();
}

CGameObject* CPlayer::GetCurrentAvatar() const
{
    return m_currentAvatar >= 0 ? GetAvatar(uint32_t(m_currentAvatar)) : nullptr;
}

int32_t CPlayer::GetCurrentAvatarId() const
{
    // Works from the list without looking the object up, and gives 0 when nothing is selected.
    if (m_currentAvatar < 0 || uint32_t(m_currentAvatar) >= m_avatars.size())
        return 0;
    return m_avatars[uint32_t(m_currentAvatar)];
}

void CPlayer::SetCurrentAvatar(int32_t index)
{
    // An index out of range keeps the present selection unless the list is empty. A client reports
    // the selection to the server in either case.
    if (index >= 0 && uint32_t(index) < m_avatars.size())
        m_currentAvatar = index;
    else if (m_avatars.empty())
        m_currentAvatar = -1;
    if (IsClient())
        SendSwitchAvatar();
}

void CPlayer::NextAvatar()
{
    if (m_avatars.empty())
        return;
    int32_t count = int32_t(m_avatars.size());
    // Wraps from the last avatar to the first: with three, 2 becomes 0. A selection of -1 also
    // becomes 0.
    SetCurrentAvatar((m_currentAvatar + 1) % count);
}

void CPlayer::PreviousAvatar()
{
    if (m_avatars.empty())
        return;
    int32_t count = int32_t(m_avatars.size());
    // Adding count keeps the left operand from going negative, where % would give a negative
    // result: with three avatars, 0 becomes 2.
    SetCurrentAvatar((m_currentAvatar + count - 1) % count);
}

int32_t CPlayer::FindAvatar(int32_t id) const
{
    auto it = std::find(m_avatars.begin(), m_avatars.end(), id);
    return it == m_avatars.end() ? -1 : int32_t(it - m_avatars.begin());
}

void CPlayer::SendSwitchAvatar()
{
    DebugPrintf("Sending Switch Avatar Message...\n");
    CGameObject* avatar = GetCurrentAvatar();
    // The id is sent and not the index, because the handler on the other side searches its own
    // list for it. Zero stands for no avatar.
    SendId(m_id, PLAYER_MSG_SWITCH_AVATAR, avatar ? avatar->GetId() : 0, DESTINATION_LOCAL);
}

bool CPlayer::IsLocal() const
{
    return GetLocalIndex() != -1;
}

int32_t CPlayer::GetLocalIndex() const
{
    CSessionManager* session = GetSession();
    // Without a session the result is -1, so IsLocal is then false.
    return session ? session->GetLocalPlayerIndex(m_id) : -1;
}

void CPlayer::SendReliableStates()
{
    std::vector<CGameObject*> objects;
    CollectAllObjects(objects);
    // States go out in ascending id order; objects with equal ids keep the order in which they
    // were collected.
    std::stable_sort(objects.begin(), objects.end(),
                     [](CGameObject* a, CGameObject* b) { return a->GetId() < b->GetId(); });
    for (CGameObject* object : objects)
    {
        // Each state is sent before the next object builds its own, since the builders may share
        // the world's buffer. Objects that return null have no state to send.
        uint8_t* message = object->BuildStateMessage(true);
        if (!message)
            continue;
        SendToPeer(message, true, !object->HasFlags(OBJECT_FLAG_UNRELIABLE));
        DebugPrintf("CSessionManager: Sending reliable State of %s, ID = %d to player %s.\n",
                    object->GetName(), object->GetId(), m_name);
    }
}

bool CPlayer::GetOwnCounters(CTrafficCounters& counters) const
{
    CGameWorld* world = GetGameWorld();
    if (!world)
        return false;
    if (world->GetMode() == WORLD_MODE_SERVER && world->GetServer())
    {
        // A server keeps counters per connection, so this is the traffic with this one player,
        // whereas a client has a single set for its link. Where false is returned, counters keeps
        // the caller's values.
        const CTrafficCounters* own = world->GetServer()->GetConnectionCounters(m_networkId);
        if (own)
            counters = *own;
        return own != nullptr;
    }
    if (world->GetMode() == WORLD_MODE_CLIENT && world->GetClient())
    {
        world->GetClient()->GetCounters(counters);
        return true;
    }
    return false;
}

void CPlayer::SendServerStats()
{
    // The world is used unchecked here; TickNetworkUpdates calls this only after finding one.
    CGameWorld* world = GetGameWorld();
    CTrafficCounters counters;
    if (!world->GetLevel() || !GetOwnCounters(counters))
        return;
    // The share stays 0 with fewer than two remote players, and the client takes 0 as no share to
    // aim for.
    float share = 0.0f;
    if (CSessionManager* session = GetSession())
    {
        uint32_t remote = session->CountRemotePlayers();
        if (remote > 1)
        {
            const CNetStats& stats = session->GetNetworkStats();
            share = stats.m_s1 * stats.m_s3 / float(remote);
        }
    }
    uint8_t* message = world->GetMessageBuffer(PLAYER_SERVER_STATS_SIZE);
    WriteMessageHeader(message, PLAYER_SERVER_STATS_SIZE, m_id, PLAYER_MSG_SERVER_STATS);
    WriteMessageInt32(message + 7, int32_t(world->GetTickCount()));
    WriteMessageFloat(message + 11, m_clock);
    // HandleServerStats reads the share at byte 15 and the counters at byte 19, so these offsets
    // are fixed by both sides.
    WriteMessageFloat(message + 15, share);
    WriteCounters(message + 19, counters);
    SendToPeer(message, false, true);
}

void CPlayer::SendClientStats()
{
    CGameWorld* world = GetGameWorld();
    CTrafficCounters counters;
    if (!world->GetLevel() || !GetOwnCounters(counters))
        return;
    float view[7] = {};
    const CWorldSeams& seams = GetWorldSeams();
    if (CControllableObject* camera = world->GetCurrentCamera())
    {
        if (const CXForm* xform =
                seams.level.GetCameraTransform ? seams.level.GetCameraTransform(camera) : nullptr)
        {
            // The camera position fills the first two triples and the field of view the seventh
            // value. Without a camera the values stay zero and are sent anyway.
            view[0] = view[3] = xform->m_position.x;
            view[1] = view[4] = xform->m_position.y;
            view[2] = view[5] = xform->m_position.z;
        }
        const CSessionSeams& sessionSeams = GetSessionSeams();
        if (sessionSeams.level.GetFieldOfView)
            view[6] = sessionSeams.level.GetFieldOfView(camera);
    }
    uint8_t* message = world->GetMessageBuffer(PLAYER_CLIENT_STATS_SIZE);
    WriteMessageHeader(message, PLAYER_CLIENT_STATS_SIZE, m_id, PLAYER_MSG_CLIENT_STATS);
    WriteMessageInt32(message + 7, int32_t(world->GetTickCount()));
    // The seven floats take bytes 11 to 38, so the clock follows at 39 and the counters at 43,
    // where HandleClientStats looks for them.
    for (int i = 0; i < 7; ++i)
        WriteMessageFloat(message + 11 + 4 * i, view[i]);
    WriteMessageFloat(message + 39, m_clock);
    WriteCounters(message + 43, counters);
    world->SendObjectMessage(DESTINATION_LOCAL, message, false, true);
}

void CPlayer::TickNetworkUpdates(float seconds)
{
    CGameWorld* world = GetGameWorld();
    CSessionManager* session = GetSession();
    if (!world || !session || m_disconnected || session->GetState() != SESSION_RUNNING ||
        world->GetMode() == WORLD_MODE_STANDALONE)
        return;
    // The clock advances only while the session runs in a network mode, and sample ages are
    // measured against it, so a pause does not make samples old.
    m_clock += seconds;
    bool local = IsLocal();
    // A server serves its remote players and a client its local ones. In other combinations
    // nothing is sent, but the sample upkeep below still runs.
    if (world->GetMode() == WORLD_MODE_SERVER && !local && m_avatarsReady)
    {
        SendObjectUpdates(seconds);
        m_statsTimer += seconds;
        if (m_statsTimer >= STATS_MESSAGE_INTERVAL)
        {
            m_statsTimer = 0.0f;
            SendServerStats();
        }
    }
    else if (world->GetMode() == WORLD_MODE_CLIENT && local)
    {
        SendControlUpdates(seconds);
        m_statsTimer += seconds;
        if (m_statsTimer >= STATS_MESSAGE_INTERVAL)
        {
            m_statsTimer = 0.0f;
            SendClientStats();
        }
    }

    bool changed = false;
    // The two queues hold pairs by position, so their fronts leave together. The newest sample is
    // kept however old it is, because the silence check needs its time.
    while (m_peerSamples.size() >= 2 && m_clock - m_peerSamples.front().m_time > SAMPLE_HISTORY_SECONDS)
    {
        m_peerSamples.pop_front();
        if (!m_ownSamples.empty())
            m_ownSamples.pop_front();
        changed = true;
    }
    if (!m_peerSamples.empty() && m_clock - m_peerSamples.back().m_time > STALE_SAMPLE_SECONDS)
    {
        // A silent peer is counted as dropping: repeat its last sample at the current time.
        CPeerSample repeat = m_peerSamples.back();
        repeat.m_time = m_clock;
        // The last own sample serves as a fallback, because GetOwnCounters leaves it untouched
        // when it fails.
        CTrafficCounters own = m_ownSamples.empty() ? CTrafficCounters() : m_ownSamples.back();
        GetOwnCounters(own);
        if (world->GetMode() == WORLD_MODE_SERVER)
            DebugPrintf(
                "CPlayer::TickNetworkUpdates - warning no recent stats from player (%d) - forcing a push to "
                "increase drops measured!\n",
                m_id);
        else
            DebugPrintf(
                "CPlayer::TickNetworkUpdates - warning no recent from server - forcing a push to increase "
                "drops measured!\n");
        // The peer's counters stand still while ours move on, so the difference widens. The new
        // time stamp also restarts the wait: after a last report at 10.0, a push at 11.3 is
        // followed by the next one past 12.55.
        m_peerSamples.push_back(repeat);
        m_ownSamples.push_back(own);
        changed = true;
    }
    if (changed)
        RecomputeStats();
}

void CPlayer::HandleServerStats(const uint8_t* message)
{
    if (!IsClient())
        return;
    m_allowedShare = ReadMessageFloat(message + 15);
    CPeerSample peer;
    // The sample is stamped with this machine's clock, not the server's clock in the message, so
    // ages and spans come from one clock.
    peer.m_time = m_clock;
    peer.m_counters = ReadCounters(message + 19);
    CTrafficCounters own;
    GetOwnCounters(own);
    PushSample(peer, own);
}

void CPlayer::HandleClientStats(const uint8_t* message)
{
    if (!IsServer())
        return;
    // The view position is updated even if no counters are available and the sample is then
    // dropped.
    for (int i = 0; i < 3; ++i)
        m_viewPosition[i] = ReadMessageFloat(message + 11 + 4 * i);
    CTrafficCounters own;
    if (!GetOwnCounters(own))
        return;
    CPeerSample peer;
    for (int i = 0; i < 7; ++i)
        peer.m_view[i] = ReadMessageFloat(message + 11 + 4 * i);
    peer.m_time = m_clock; // stamped with our clock, not the client's
    peer.m_counters = ReadCounters(message + 43);
    PushSample(peer, own);
}

// Both queues grow together, which keeps the entries at one position paired.
void CPlayer::PushSample(const CPeerSample& peer, const CTrafficCounters& own)
{
    m_peerSamples.push_back(peer);
    m_ownSamples.push_back(own);
    RecomputeStats();
}

bool CPlayer::GetSampleSpan(CTrafficCounters& peer, CTrafficCounters& own, float& seconds) const
{
    if (m_peerSamples.empty() || m_ownSamples.empty())
        return false;
    // Works with the newest and oldest sample only, since the counters are running totals. A
    // single sample spans zero seconds, and the false result then keeps Compute from getting a
    // zero span.
    seconds = m_peerSamples.back().m_time - m_peerSamples.front().m_time;
    peer = m_peerSamples.back().m_counters.Difference(m_peerSamples.front().m_counters);
    own = m_ownSamples.back().Difference(m_ownSamples.front());
    return seconds != 0.0f;
}

void CPlayer::RecomputeStats()
{
    if (CSessionManager* session = GetSession())
        session->MarkNetworkStatsChanged();
    CTrafficCounters peer;
    CTrafficCounters own;
    float span = 0.0f;
    // Without a usable span the previous statistics stay and are recorded again below.
    if (GetSampleSpan(peer, own, span))
        m_netStats.Compute(peer, own, span);
    m_statsHistory.push_back({m_clock, m_netStats});
    // The history covers about one second but keeps at least two entries once it has them, so a
    // rate can be formed after a gap.
    while (m_statsHistory.size() > 2 && m_clock - m_statsHistory.front().m_time > STATS_HISTORY_SECONDS)
        m_statsHistory.pop_front();
    float dt = m_statsHistory.back().m_time - m_statsHistory.front().m_time;
    // A rise from 0.02 to 0.07 over 0.5 seconds gives a rate of 0.1 per second. If no time has
    // passed the old rates stay, which avoids dividing by zero.
    if (dt != 0.0f)
        for (uint32_t i = 0; i < CNetStats::COUNT; ++i)
            m_statRates[i] =
                (m_statsHistory.back().m_stats.Get(i) - m_statsHistory.front().m_stats.Get(i)) / dt;
}
