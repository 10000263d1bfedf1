/*
 * Runs a real world against fakes reached through the seam tables, and keeps what the fakes see in
 * one Recorder shared by the process. SetUp clears the recorder and fills the seams before the
 * world is made; TearDown goes the other way round. Messages come in through Receive and the
 * world's receiver; what the world answers passes a fake Send, is copied into the recorder, and
 * leaves it through TakeSent. The helpers that add teams and players build the object first and
 * register it afterwards.
 */
#include "SessionFixture.h"

#include "core/NetworkSerialize.h"
#include "core/Serialize.h"

#include <algorithm>
#include <memory>

namespace test
{

namespace
{

// The level of the tests: owns the objects handed to it.
class FakeLevel : public CGameObject
{
public:
    std::vector<std::unique_ptr<CGameObject>> m_objects;
};

// The on-screen message layer: counts its ticks and keeps its texts.
class FakeMessageLayer : public CGameActionLayer
{
public:
    void Tick(float) override;
};

// The server, client and level pointers are borrowed: the seams hand these objects to the world
// and only note them here. Pending level objects wait for LoadLevel.
struct Recorder
{
    std::vector<Wire> sent;
    std::vector<std::string> texts;
    int layerTicks = 0;
    FakeServer* server = nullptr;
    FakeClient* client = nullptr;
    FakeLevel* level = nullptr;
    std::vector<FakeAvatar*> pendingLevelObjects;
};

Recorder& Rec()
{
    static Recorder recorder;
    return recorder;
}

void FakeMessageLayer::Tick(float)
{
    ++Rec().layerTicks;
}

// Takes the length from the message's own header. The bytes are copied because a Wire is read
// after the sender is done with its buffer.
std::vector<uint8_t> Bytes(const uint8_t* message)
{
    return std::vector<uint8_t>(message, message + GetMessageSize(message));
}

void FillSeams()
{
    GetWorldSeams() = CWorldSeams{};
    GetSessionSeams() = CSessionSeams{};
    CWorldSeams& seams = GetWorldSeams();
    seams.level.CreateGameObjectByClass = [](int32_t classNumber) -> CGameObject*
    {
        if (classNumber != OBJECT_CLASS_LEVEL)
            return nullptr;
        auto* level = new FakeLevel();
        Rec().level = level;
        return level;
    };
    seams.level.Load = [](CGameObject*, const char*, int32_t) { return true; };
    seams.level.AddObject = [](CGameObject* level, CGameObject* object, int32_t)
    { static_cast<FakeLevel*>(level)->m_objects.emplace_back(object); };
    seams.level.FindObject = [](CGameObject* level, int32_t id) -> CGameObject*
    {
        for (auto& object : static_cast<FakeLevel*>(level)->m_objects)
            if (object->GetId() == id)
                return object.get();
        return nullptr;
    };
    // Comes before the network seams below, so the fakes replace the server and client that this
    // call registers.
    RegisterSessionSeams();
    seams.network.CreateServer = [](CGameWorldMessageReceiver* receiver) -> CGameServer*
    {
        Rec().server = new FakeServer(receiver);
        return Rec().server;
    };
    seams.network.CreateClient = [](CGameWorldMessageReceiver* receiver) -> CGameClient*
    {
        Rec().client = new FakeClient(receiver);
        return Rec().client;
    };

    CSessionSeams& session = GetSessionSeams();
    session.messages.Create = []() -> CGameActionLayer* { return new FakeMessageLayer(); };
    session.messages.SetMessage = [](CGameActionLayer*, const char* text, int32_t field)
    { Rec().texts.push_back(std::to_string(field) + ":" + text); };
    session.level.CollectObjects = [](CGameObject* level, std::vector<CGameObject*>& objects)
    {
        for (auto& object : static_cast<FakeLevel*>(level)->m_objects)
            objects.push_back(object.get());
    };
}

} // namespace

void FakeServer::Send(int32_t id, const uint8_t* message, bool guaranteed, bool reliable)
{
    Rec().sent.push_back({id, Bytes(message), guaranteed, reliable});
}

void FakeClient::Send(const uint8_t* message, bool guaranteed, bool reliable)
{
    Rec().sent.push_back({DESTINATION_LOCAL, Bytes(message), guaranteed, reliable});
}

// Level objects pass false and stay out of the world's table; the identified flag is set for both
// kinds.
FakeAvatar::FakeAvatar(bool inWorldTable)
{
    SetFlags(OBJECT_FLAG_IDENTIFIED | (inWorldTable ? OBJECT_FLAG_IN_WORLD_TABLE : 0));
}

// Sixteen bytes: the 7-byte header, bFull at byte 11 and the owner at 12 to 15. Bytes 7 to 10 are
// left as the buffer holds them.
uint8_t* FakeAvatar::BuildStateMessage(bool bFull)
{
    uint8_t* message = GetGameWorld()->GetMessageBuffer(16);
    WriteMessageHeader(message, 16, m_id, MESSAGE_TYPE_CREATE);
    message[11] = bFull ? 1 : 0;
    WriteMessageInt32(message + 12, m_ownerId);
    return message;
}

uint8_t* FakeAvatar::BuildControlMessage()
{
    uint8_t* message = GetGameWorld()->GetMessageBuffer(8);
    WriteMessageHeader(message, 8, m_id, 40);
    message[7] = 'C';
    return message;
}

uint8_t* FakeAvatar::BuildUpdateMessage()
{
    uint8_t* message = GetGameWorld()->GetMessageBuffer(8);
    WriteMessageHeader(message, 8, m_id, 41);
    message[7] = 'U';
    return message;
}

CGameObject* TestWorld::CreateAvatar(CGameObject*, const uint8_t*)
{
    return m_avatarsAvailable ? new FakeAvatar() : nullptr;
}

// Notes the bytes before answering, so a test sees refused game info as well.
bool TestWorld::ApplyGameInfo(const uint8_t* bytes, int32_t size)
{
    m_appliedGameInfo.emplace_back(bytes, bytes + size);
    return m_acceptGameInfo;
}

void SessionTest::SetUp()
{
    Rec() = Recorder();
    FillSeams();
    world = new TestWorld();
    world->Init(nullptr, nullptr, nullptr, false);
}

// The world goes first, while the fakes and the recorder its objects may call are still in place.
void SessionTest::TearDown()
{
    delete world;
    GetWorldSeams() = CWorldSeams{};
    GetSessionSeams() = CSessionSeams{};
    Rec() = Recorder();
}

// A new session replaces the old server or client, so the noted pointers are dropped before it
// starts; a mode that makes neither leaves both null.
CSessionManager* SessionTest::Start(int32_t mode)
{
    Rec().server = nullptr;
    Rec().client = nullptr;
    return world->StartSession(mode);
}

FakeServer* SessionTest::Server()
{
    return Rec().server;
}

FakeClient* SessionTest::Client()
{
    return Rec().client;
}

// Registers the objects AddLevelObject put aside, which get their ids here. A failed ASSERT leaves
// only this helper; the test runs on.
void SessionTest::LoadLevel()
{
    ASSERT_TRUE(world->LoadLevel("level", 0, false));
    for (FakeAvatar* object : Rec().pendingLevelObjects)
        world->RegisterObject(object, -1);
    Rec().pendingLevelObjects.clear();
}

// Works before or after the level is loaded. Before it the object is put aside, and its id must
// not be used until LoadLevel has run.
FakeAvatar* SessionTest::AddLevelObject(float priority, uint32_t flags)
{
    auto* object = new FakeAvatar(false);
    object->m_priority = priority;
    object->SetFlags(flags);
    if (world->GetLevel())
    {
        int32_t mode = world->GetMode();
        world->SetMode(WORLD_MODE_STANDALONE); // registering quietly, as the level does
        world->RegisterObject(object, -1);
        world->SetMode(mode);
    }
    else
    {
        Rec().pendingLevelObjects.push_back(object);
    }
    return object;
}

// Not for a client session, where registering deletes the team and the returned pointer would
// dangle.
CTeam* SessionTest::AddTeam(const char* name, uint32_t capacity)
{
    auto* team = static_cast<CTeam*>(world->CreateObject(OBJECT_CLASS_TEAM));
    team->SetTeamName(name);
    team->SetCapacity(capacity);
    world->RegisterObject(team, -1);
    return team;
}

// Joins both ends: the player names the team and the team lists the player. Id 0, which no object
// has, gives a player without a team.
CPlayer* SessionTest::AddPlayer(const char* name, int32_t team, int32_t networkId)
{
    auto* player = static_cast<CPlayer*>(world->CreateObject(OBJECT_CLASS_PLAYER));
    player->Init(name, team, networkId, 0);
    int32_t id = world->RegisterObject(player, -1);
    if (CGameObject* object = world->FindObject(team))
        static_cast<CTeam*>(object->QueryType(OBJECT_TYPE_TEAM))->AddPlayer(id);
    return player;
}

FakeAvatar* SessionTest::AddAvatarObject()
{
    auto* avatar = new FakeAvatar();
    // A client gives no ids of its own: the avatar brings one, as the server's create message would.
    if (world->GetMode() == WORLD_MODE_CLIENT)
        avatar->SetId(1000 + int32_t(world->GetObjectTable().size()));
    world->AssignObjectId(avatar, -1);
    return avatar;
}

void SessionTest::Receive(int32_t sender, const std::vector<uint8_t>& bytes)
{
    world->GetMessageReceiver()->Receive(sender, bytes.data(), uint32_t(bytes.size()));
}

// Flushes first, since the world may still hold packed messages. The swap empties the recorder, so
// each call returns only what was sent since the one before.
std::vector<Wire> SessionTest::TakeSent()
{
    world->FlushPackedMessages();
    std::vector<Wire> sent;
    sent.swap(Rec().sent);
    // Unpack containers, so tests see each message.
    std::vector<Wire> messages;
    for (const Wire& wire : sent)
    {
        if (wire.Type() != MESSAGE_TYPE_CONTAINER || wire.Id() != CONTAINER_OBJECT_ID)
        {
            messages.push_back(wire);
            continue;
        }
        // Byte 7 counts the packed messages, which stand one after another. Each one's own size
        // leads to the next: after an 11-byte state the offset grows by 11.
        uint32_t offset = CONTAINER_HEADER_SIZE;
        for (uint32_t i = 0; i < wire.bytes[7]; ++i)
        {
            std::vector<uint8_t> inner = Bytes(wire.bytes.data() + offset);
            offset += uint32_t(inner.size());
            messages.push_back({wire.peer, inner, wire.guaranteed, wire.reliable});
        }
    }
    return messages;
}

std::vector<std::string>& SessionTest::Texts()
{
    return Rec().texts;
}

std::vector<uint8_t> Message(uint16_t size, int32_t id, uint8_t type)
{
    std::vector<uint8_t> message(size, 0);
    WriteMessageHeader(message.data(), size, id, type);
    return message;
}

std::vector<uint8_t> JoinRequest(const std::vector<std::string>& names, const std::vector<uint8_t>& choices,
                                 const std::string& password, bool bCompress)
{
    CNetworkSerialize stream(bCompress);
    stream.Open(nullptr, true);
    uint32_t version = 300;
    SerializeVarUInt32(version, stream, true);
    // Copied because the Serialize functions take their argument by a reference that is not const.
    std::vector<uint8_t> teamChoices = choices;
    SerializeByteVector(teamChoices, stream, true, false);
    uint32_t count = uint32_t(names.size());
    SerializeUInt32(count, stream, true);
    for (std::string name : names)
        SerializeString(name, stream, true);
    std::string secret = password;
    SerializeString(secret, stream, true);
    stream.Close();
    std::vector<uint8_t> message = stream.GetMessage();
    // Written last, when the size is known, over the first seven bytes of the stream's message.
    WriteMessageHeader(message.data(), uint16_t(message.size()), SESSION_OBJECT_ID, SESSION_MSG_JOIN);
    return message;
}

int LayerTicks()
{
    return Rec().layerTicks;
}

} // namespace test
