// A headless world for tests: every seam empty except a recording draw context, a scripted input
// manager and recording fakes of the session, server and client, all writing to one call log.
#pragma once

#include "app/GameObject.h"
#include "app/GameWorld.h"
#include "app/InputEvent.h"
#include "app/ObjectMessage.h"
#include "app/WorldSeams.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

namespace test
{

struct SentMessage
{
    std::string via; // "server", "client" or "local"
    int32_t peer;    // network id for the server, sender for local delivery
    std::vector<uint8_t> bytes;
};

// The fakes' shared state; the seam functions reach it through Get().
struct WorldRecorder
{
    std::vector<std::string> calls;
    std::list<CInputEventGroup> inputQueue; // stable addresses for the events' owners
    std::vector<int32_t> remotePeers;
    bool hasLocalPlayers = false;
    std::vector<SentMessage> sent;
    std::function<CGameObject*(int32_t)> createObject;

    static WorldRecorder& Get();
    // Queues one group holding the given events.
    void QueueGroup(std::vector<CInputEvent> events);
};

inline CInputEvent MakeEvent(int32_t code, uint8_t flags = 0)
{
    CInputEvent event;
    event.m_code = code;
    event.m_flags = flags;
    return event;
}

// A layer that writes what happens to it into the recorder's call log.
class FakeLayer : public CGameActionLayer
{
public:
    explicit FakeLayer(std::string name) : m_name(std::move(name)) {}
    ~FakeLayer() override { WorldRecorder::Get().calls.push_back("delete " + m_name); }

    bool CapturesInput() override
    {
        WorldRecorder::Get().calls.push_back("captures? " + m_name);
        return m_captures;
    }
    void Render(CSceneDrawContext*, bool&) override { WorldRecorder::Get().calls.push_back("render " + m_name); }
    void HandleInput(CInputEvent& event) override
    {
        m_received.push_back(event.m_code);
        if (m_consumeCode != 0 && event.m_code == m_consumeCode)
            event.Consume();
        if (m_closeOnInput)
            RequestDestroy();
    }
    void Tick(float) override
    {
        WorldRecorder::Get().calls.push_back("tick " + m_name);
        if (m_onTick)
            m_onTick();
    }
    const char* GetName() override { return m_name.c_str(); }

    std::string m_name;
    bool m_captures = false;
    bool m_closeOnInput = false;
    int32_t m_consumeCode = 0;
    std::vector<int32_t> m_received;
    std::function<void()> m_onTick;
};

// An object of the world's table that records the messages it is given.
class FakeObject : public CGameObject
{
public:
    FakeObject() { SetFlags(OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_IN_WORLD_TABLE); }
    bool HandleMessage(int32_t sender, const uint8_t* message) override
    {
        m_messages.push_back({sender, std::vector<uint8_t>(message, message + GetMessageSize(message))});
        if (m_onMessage)
            m_onMessage();
        return m_acceptMessages;
    }
    void Activate(bool bActive) override { m_activations.push_back(bActive); }
    uint8_t* BuildStateMessage(bool) override;
    const char* GetName() override { return "fake"; }

    struct Received
    {
        int32_t sender;
        std::vector<uint8_t> bytes;
    };
    std::vector<Received> m_messages;
    std::vector<bool> m_activations;
    bool m_acceptMessages = true;
    std::function<void()> m_onMessage;
};

// A message of the given total size (at least 7), the body filled with the low byte of the id.
std::vector<uint8_t> MakeMessage(uint16_t size, int32_t id, uint8_t type);

class WorldTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    WorldRecorder& rec = WorldRecorder::Get();
    CGameWorld* world = nullptr;
};

} // namespace test
