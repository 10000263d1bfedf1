// A headless world with the real session, players and teams: the session seams registered, a fake
// server and client that record what the world sends through them, a small level of test objects,
// a message layer that records its texts, and a world that can be told to create avatars.
#pragma once

#include "app/GameWorld.h"
#include "app/NetStats.h"
#include "app/ObjectMessage.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/WorldSeams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test
{

struct Wire
{
    int32_t peer; // network id, -2 for the client's link to the server
    std::vector<uint8_t> bytes;
    bool guaranteed;
    bool reliable;

    uint8_t Type() const { return bytes[6]; }
    int32_t Id() const { return ReadMessageInt32(bytes.data() + 2); }
    int32_t Int(uint32_t offset) const { return ReadMessageInt32(bytes.data() + offset); }
};

// The messages of one type, in the order they were sent.
inline std::vector<Wire> OfType(const std::vector<Wire>& sent, uint8_t type)
{
    std::vector<Wire> result;
    for (const Wire& wire : sent)
        if (wire.Type() == type)
            result.push_back(wire);
    return result;
}

class FakeServer : public CGameServer
{
public:
    using CGameServer::CGameServer;
    void Send(int32_t id, const uint8_t* message, bool guaranteed, bool reliable) override;
    void SetConnectionReady(int32_t id, bool ready) override { m_ready.push_back({id, ready}); }
    const CTrafficCounters* GetConnectionCounters(int32_t) override
    {
        return m_hasCounters ? &m_counters : nullptr;
    }
    bool IsCongested(int32_t) override { return m_congested; }

    std::vector<std::pair<int32_t, bool>> m_ready;
    bool m_hasCounters = false;
    CTrafficCounters m_counters;
    bool m_congested = false;
};

class FakeClient : public CGameClient
{
public:
    using CGameClient::CGameClient;
    void Send(const uint8_t* message, bool guaranteed, bool reliable) override;
    void GetCounters(CTrafficCounters& counters) override { counters = m_counters; }
    bool IsCongested() override { return m_congested; }

    CTrafficCounters m_counters;
    bool m_congested = false;
};

// A level object or avatar: controllable, with a settable update priority.
class FakeAvatar : public CGameObject, public CControllableObject
{
public:
    explicit FakeAvatar(bool inWorldTable = true);
    float GetTimeScale() override { return m_priority; }
    uint8_t* BuildStateMessage(bool bFull) override;
    uint8_t* BuildControlMessage() override;
    uint8_t* BuildUpdateMessage() override;
    void HandleControlInput(CInputEvent& event) override { m_inputs.push_back(event.m_code); }
    const char* GetName() override { return "avatar"; }

    float m_priority = 1.0f;
    std::vector<int32_t> m_inputs;
};

class TestWorld : public CGameWorld
{
public:
    CGameObject* CreateAvatar(CGameObject* player, const uint8_t* message) override;
    bool ApplyGameInfo(const uint8_t* bytes, int32_t size) override;
    int32_t GetGameInfoSize() override { return int32_t(m_gameInfo.size()); }
    const uint8_t* GetGameInfo() override { return m_gameInfo.data(); }

    bool m_avatarsAvailable = false;
    bool m_acceptGameInfo = true;
    std::vector<std::vector<uint8_t>> m_appliedGameInfo;
    std::vector<uint8_t> m_gameInfo;
};

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a session of the mode; the fakes of the new server or client are then in reach.
    CSessionManager* Start(int32_t mode);
    CSessionManager* Session() { return world->GetSession(); }
    FakeServer* Server();
    FakeClient* Client();
    // Loads the test level, whose objects are those added with AddLevelObject.
    void LoadLevel();
    FakeAvatar* AddLevelObject(float priority, uint32_t flags);
    CTeam* AddTeam(const char* name, uint32_t capacity = 0xFFFFFFFF);
    CPlayer* AddPlayer(const char* name, int32_t team, int32_t networkId);
    FakeAvatar* AddAvatarObject();
    void Receive(int32_t sender, const std::vector<uint8_t>& bytes);
    // Everything sent so far (flushed first), then forgotten.
    std::vector<Wire> TakeSent();
    std::vector<std::string>& Texts();

    TestWorld* world = nullptr;
};

// How often the session's message layer was ticked.
int LayerTicks();
// A message of the given size: header, then zero bytes.
std::vector<uint8_t> Message(uint16_t size, int32_t id, uint8_t type);
// A join request: names with their team choices, written as a joining client writes it.
std::vector<uint8_t> JoinRequest(const std::vector<std::string>& names, const std::vector<uint8_t>& choices,
                                 const std::string& password = "", bool bCompress = false);

} // namespace test
