// A participant of the session: a world object (type 10, class 3) with a name, a team (kept as the
// object's owner), the network id through which it is reached and the avatars it controls. It also
// schedules the state updates a server sends it and adapts their rate to the link's statistics.
#pragma once

#include "app/GameObject.h"
#include "app/NetStats.h"

#include <cstdint>
#include <deque>
#include <vector>

class CInputEvent;

// Player message types.
constexpr uint8_t PLAYER_MSG_AVATAR_ANSWER = 2;
constexpr uint8_t PLAYER_MSG_SERVER_STATS = 5;
constexpr uint8_t PLAYER_MSG_CLIENT_STATS = 6;
constexpr uint8_t PLAYER_MSG_REQUEST_AVATAR = 15;
constexpr uint8_t PLAYER_MSG_NEW_AVATAR = 16;
constexpr uint8_t PLAYER_MSG_SWITCH_AVATAR = 17;
constexpr uint8_t PLAYER_MSG_AVATARS_READY = 19;
constexpr uint8_t PLAYER_MSG_FINAL_READY_REQUEST = 20;
constexpr uint8_t PLAYER_MSG_FINAL_READY_ACK = 21;
constexpr uint8_t PLAYER_MSG_STATUS = 23;
constexpr uint8_t PLAYER_MSG_NOTICE = 24;

constexpr uint32_t PLAYER_STATE_MESSAGE_SIZE = 52;
constexpr uint32_t PLAYER_SERVER_STATS_SIZE = 35;
constexpr uint32_t PLAYER_CLIENT_STATS_SIZE = 59;
constexpr uint32_t PLAYER_NAME_SIZE = 32;

// Answer codes of message 2.
constexpr uint16_t AVATAR_ANSWER_CANNOT_ADD = 0;
constexpr uint16_t AVATAR_ANSWER_NO_START_POSITION = 3;

// Game actions that switch avatars.
constexpr int32_t ACTION_PREVIOUS_AVATAR = 24;
constexpr int32_t ACTION_NEXT_AVATAR = 25;

// One timed sample of the peer's traffic: as the client statistics message carries it.
struct CPeerSample
{
    float m_view[7] = {}; // camera position twice and field of view; the statistics ignore it
    float m_time = 0.0f;
    CTrafficCounters m_counters;
};

// Look devices whose controls have a response curve of their own.
constexpr int32_t PLAYER_LOOK_DEVICES = 3;

class CPlayer : public CGameObject
{
public:
    CPlayer();
    // Leaves the session's players and the team's members.
    ~CPlayer() override;

    void* QueryType(int32_t typeNumber) override;
    // Joins the session's player list.
    void Activate(bool bActive) override;
    bool HandleMessage(int32_t sender, const uint8_t* message) override;
    uint8_t* BuildStateMessage(bool bFull) override;
    void Tick(float seconds) override;
    const char* GetName() override;

    // Asks the world for an avatar from the request; false when none could be placed.
    virtual bool CreateAvatar(const uint8_t* request);
    virtual void SendControlUpdates(float seconds);
    virtual void SendObjectUpdates(float seconds);
    // Releases every avatar, leaves the session and the team and closes the player.
    virtual void Destroy();
    virtual void AcknowledgeFinalReady();
    virtual void RequestAvatar(int32_t argument, int32_t value);
    // Actions 24 and 25 switch avatars; every event then goes to the avatar current on entry.
    virtual void HandleControlInput(CInputEvent& event);
    virtual void OnAvatarAnswer(const uint8_t* message);

    void Init(const char* name, int32_t team, int32_t networkId, int32_t reserved);
    // Keeps at most 31 characters and their 16-bit widening.
    void SetName(const char* name);
    const char* GetPlayerName() const { return m_name; }
    const char16_t* GetWideName() const { return m_wideName; }
    void SendAvatarsReady();
    void RequestFinalReady();
    void MarkDisconnected();

    // Avatars.
    CGameObject* GetAvatar(uint32_t index) const;
    // The avatar's index, or -1 when it does not exist or another player controls it.
    int32_t AddAvatar(int32_t id);
    void RemoveAvatar(int32_t id);
    CGameObject* GetCurrentAvatar() const;
    // 0 without avatars.
    int32_t GetCurrentAvatarId() const;
    void SetCurrentAvatar(int32_t index);
    void NextAvatar();
    void PreviousAvatar();
    int32_t FindAvatar(int32_t id) const;
    void SendSwitchAvatar();
    const std::vector<int32_t>& GetAvatarIds() const { return m_avatars; }
    int32_t GetCurrentAvatarIndex() const { return m_currentAvatar; }

    bool IsLocal() const;
    int32_t GetLocalIndex() const;
    // The states of every object, in id order, to this player.
    void SendReliableStates();
    // The per-tick network work; called by the session's server step.
    void TickNetworkUpdates(float seconds);
    void AdaptSendInterval(float seconds);

    int32_t GetNetworkId() const { return m_networkId; }
    bool IsDisconnected() const { return m_disconnected; }
    // Not disconnected and reachable through a network id.
    bool IsConnected() const { return !m_disconnected && m_networkId != -1; }
    bool HasAvatarsReady() const { return m_avatarsReady; }
    bool IsFinalReady() const { return m_finalReady; }
    bool IsAvatarRequested() const { return m_avatarRequested; }
    bool IsAvatarRequestPending() const { return m_avatarRequestPending; }
    uint8_t GetStatus() const { return m_status; }
    const CNetStats& GetNetStats() const { return m_netStats; }
    float GetStatRate(uint32_t index) const { return index < CNetStats::COUNT ? m_statRates[index] : 0.0f; }
    float GetSendInterval() const { return m_sendInterval; }
    void SetSendInterval(float seconds) { m_sendInterval = seconds; }
    uint32_t GetUpdateCounter() const { return m_updateCounter; }
    float GetClock() const { return m_clock; }
    float GetAllowedShare() const { return m_allowedShare; }
    const float* GetViewPosition() const { return m_viewPosition; }
    const std::deque<CPeerSample>& GetPeerSamples() const { return m_peerSamples; }
    const std::deque<CTrafficCounters>& GetOwnSamples() const { return m_ownSamples; }
    // Whether the newest and oldest samples differ in time, and the two differences and the span.
    bool GetSampleSpan(CTrafficCounters& peer, CTrafficCounters& own, float& seconds) const;

    // Response curves of the three look devices: four control points of a cubic Bezier each; the
    // defaults make the response the input itself.
    float m_lookResponse[PLAYER_LOOK_DEVICES][4] = {{0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f},
                                                    {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f},
                                                    {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}};

private:
    struct CStatsRecord
    {
        float m_time;
        CNetStats m_stats;
    };

    void ApplyStateMessage(const uint8_t* message);
    void HandleServerStats(const uint8_t* message);
    void HandleClientStats(const uint8_t* message);
    void AdoptAvatar(int32_t id);
    void SendServerStats();
    void SendClientStats();
    void PushSample(const CPeerSample& peer, const CTrafficCounters& own);
    void RecomputeStats();
    // This player's counters as the transport reports them; false when it has none.
    bool GetOwnCounters(CTrafficCounters& counters) const;
    void SendToPeer(const uint8_t* message, bool guaranteed, bool reliable) const;

    int32_t m_networkId = -1;
    CNetStats m_netStats;
    std::deque<CStatsRecord> m_statsHistory;
    float m_statRates[CNetStats::COUNT] = {};
    bool m_avatarsReady = false;
    bool m_finalReady = false;
    bool m_disconnected = false;
    bool m_avatarRequested = false;
    uint8_t m_status = 0;
    float m_statsTimer = 0.0f;
    float m_baseInterval = 0.05f;
    uint32_t m_priorityBands = 5;
    float m_sendInterval = 0.05f;
    float m_sendAccumulator = 0.0f;
    uint32_t m_updateCounter = 0;
    float m_viewPosition[3] = {};
    char m_name[PLAYER_NAME_SIZE] = {};
    char16_t m_wideName[PLAYER_NAME_SIZE] = {};
    float m_disconnectTimer = 0.0f;
    float m_clock = 0.0f;
    float m_allowedShare = 0.0f;
    std::deque<CPeerSample> m_peerSamples;
    std::deque<CTrafficCounters> m_ownSamples;
    std::vector<int32_t> m_avatars;
    int32_t m_currentAvatar = -1;
    bool m_avatarRequestPending = false;
    std::vector<uint8_t> m_savedRequest;
};
