/*
 * Points the world's seam table at small fakes and builds a fresh world for each test around them.
 * The fakes take their answers from the one recorder and append what they are asked to do to it,
 * so a test scripts and checks the world through rec. SetUp resets the recorder, then the seams,
 * and only then creates the world; TearDown deletes the world while both are still in place.
 */
#include "WorldFixture.h"

namespace test
{

namespace
{

// The fakes are recognised by their address; the world never looks inside them.
int g_drawContext;
int g_inputMan;
int g_session;
int g_server;
int g_client;

template <class T> T* Handle(int& tag)
{
    return reinterpret_cast<T*>(&tag);
}

void FillSeams()
{
    CWorldSeams& seams = GetWorldSeams();
    // Starting from a default table drops seams that an earlier test or a derived fixture
    // replaced.
    seams = CWorldSeams{};
    seams.scene.Create = [](CSettings*) { return Handle<CSceneDrawContext>(g_drawContext); };
    seams.scene.Destroy = [](CSceneDrawContext*) { WorldRecorder::Get().calls.push_back("destroy scene"); };
    seams.scene.Clear = [](CSceneDrawContext*) { WorldRecorder::Get().calls.push_back("clear"); };
    seams.scene.Present = [](CSceneDrawContext*) { WorldRecorder::Get().calls.push_back("present"); };

    seams.input.Create = [](void*, void*, CSettings*, bool) { return Handle<CInputMan>(g_inputMan); };
    seams.input.CollectEvents = [](CInputMan*, std::vector<CInputEvent>& events) {
        // The events are copied and the queue stays, so collecting twice without ClearEvents gives
        // the same events twice.
        for (CInputEventGroup& group : WorldRecorder::Get().inputQueue)
            events.insert(events.end(), group.m_events.begin(), group.m_events.end());
    };
    seams.input.ClearEvents = [](CInputMan*) { WorldRecorder::Get().inputQueue.clear(); };

    seams.session.Create = []() { return Handle<CSessionManager>(g_session); };
    seams.session.GetRemotePeers = [](CSessionManager*, std::vector<int32_t>& peers) {
        peers = WorldRecorder::Get().remotePeers;
    };
    seams.session.HasLocalPlayers = [](CSessionManager*) { return WorldRecorder::Get().hasLocalPlayers; };

    seams.network.CreateServer = [](CGameWorldMessageReceiver*) { return Handle<CGameServer>(g_server); };
    seams.network.CreateClient = [](CGameWorldMessageReceiver*) { return Handle<CGameClient>(g_client); };
    seams.network.ServerSend = [](CGameServer*, int32_t peer, const uint8_t* message, bool, bool) {
        // The length comes from the message's own header, and the bytes are copied so the record
        // does not depend on the sender's buffer.
        WorldRecorder::Get().sent.push_back(
            {"server", peer, std::vector<uint8_t>(message, message + GetMessageSize(message))});
    };
    seams.network.ClientSend = [](CGameClient*, const uint8_t* message, bool, bool) {
        WorldRecorder::Get().sent.push_back(
            {"client", 0, std::vector<uint8_t>(message, message + GetMessageSize(message))});
    };
    seams.level.CreateGameObjectByClass = [](int32_t classNumber) -> CGameObject* {
        auto& create = WorldRecorder::Get().createObject;
        return create ? create(classNumber) : nullptr;
    };
}

} // namespace

WorldRecorder& WorldRecorder::Get()
{
    static WorldRecorder recorder;
    return recorder;
}

void WorldRecorder::QueueGroup(std::vector<CInputEvent> events)
{
    // The group goes into the list first, because the owner pointers below must hold its final
    // address.
    inputQueue.emplace_back();
    CInputEventGroup& group = inputQueue.back();
    group.m_events = std::move(events);
    for (CInputEvent& event : group.m_events)
        event.m_owner = &group;
}

uint8_t* FakeObject::BuildStateMessage(bool)
{
    // The buffer belongs to the current world, so one must exist. Bytes 12 to 15, the last of the
    // 16, hold the owner id.
    uint8_t* message = GetGameWorld()->GetMessageBuffer(16);
    WriteMessageHeader(message, 16, m_id, 0);
    message[11] = 7;
    WriteMessageInt32(message + 12, m_ownerId);
    return message;
}

std::vector<uint8_t> MakeMessage(uint16_t size, int32_t id, uint8_t type)
{
    std::vector<uint8_t> message(size, uint8_t(id));
    WriteMessageHeader(message.data(), size, id, type);
    return message;
}

void WorldTest::SetUp()
{
    rec = WorldRecorder();
    FillSeams();
    world = new CGameWorld();
    world->Init(nullptr, nullptr, nullptr, false);
}

void WorldTest::TearDown()
{
    // The destructor calls the seams and they write to the recorder, so both are reset after it.
    delete world;
    GetWorldSeams() = CWorldSeams{};
    rec = WorldRecorder();
}

} // namespace test
