// The session: the players taking part in a game, their teams, and the state the game passes through
// from joining to the end. The session manager is world object 1; players and teams are world
// objects that it knows by identifier only, so a missing object is always skipped, never followed.
#pragma once

#include "app/GameObject.h"
#include "app/NetStats.h"

#include <cstdint>
#include <vector>

class CControllableObject;
class CPlayer;
class CSceneDrawContext;
struct CWorldSeams;

// Session states.
constexpr int32_t SESSION_UNINITIALIZED = 0;
constexpr int32_t SESSION_WAITING_ROOM = 1;
constexpr int32_t SESSION_START_LOADING = 2;
constexpr int32_t SESSION_WAITING_ALL_AVATARS_READY = 3;
constexpr int32_t SESSION_WAITING_FINAL_READY = 4;
constexpr int32_t SESSION_PAUSED = 5;
constexpr int32_t SESSION_RUNNING = 6;
constexpr int32_t SESSION_STOPED = 7;
constexpr int32_t SESSION_OVER = 8;

// Session message types (addressed to object 1).
constexpr uint8_t SESSION_MSG_JOIN_REFUSED = 2;
constexpr uint8_t SESSION_MSG_TEXT = 13;
constexpr uint8_t SESSION_MSG_JOIN = 15;
constexpr uint8_t SESSION_MSG_NEW_PLAYER = 16;
constexpr uint8_t SESSION_MSG_STATE = 17;
constexpr uint8_t SESSION_MSG_END_GAME = 18;
constexpr uint8_t SESSION_MSG_GAME_INFO = 19;
constexpr uint8_t SESSION_MSG_SWITCH_TEAM = 20;
constexpr uint8_t SESSION_MSG_END_SESSION = 21;
constexpr uint8_t SESSION_MSG_REQUEST_GAME_INFO = 22;

// Reasons of a refused join.
constexpr uint16_t JOIN_REFUSED_FULL = 0;
constexpr uint16_t JOIN_REFUSED_PASSWORD = 1;
constexpr uint16_t JOIN_REFUSED_NOT_ACCEPTED = 2;
constexpr uint16_t JOIN_REFUSED_UNREADABLE = 4;

// Text kinds of message 13.
constexpr uint8_t TEXT_TO_PLAYER = 0;
constexpr uint8_t TEXT_TO_TEAM = 1;
constexpr uint8_t TEXT_TO_ALL = 2;

constexpr uint8_t JOIN_NO_TEAM_CHOICE = 255;
constexpr uint32_t SESSION_NAME_SIZE = 32;
constexpr uint32_t TEAM_NAME_SIZE = 32;
constexpr uint32_t END_GAME_MESSAGE_SIZE = 23;
constexpr uint32_t END_GAME_TEAM_COUNT = 3;
// The status an end-game message carries for a team the session does not have.
constexpr int32_t TEAM_STATUS_NONE = -1;
constexpr int32_t TEAM_STATUS_CREATED = 2;

constexpr int32_t OBJECT_CLASS_PLAYER = 3;
constexpr int32_t OBJECT_CLASS_TEAM = 4;
constexpr uint8_t TEAM_MSG_STATUS_4 = 10;
constexpr uint8_t TEAM_MSG_STATUS_3 = 11;
constexpr uint32_t TEAM_STATE_HEADER_SIZE = 80;

// What the session and its players need of subsystems above the world. Every entry starts null and
// is checked before each call.
struct CSessionSeams
{
    // The on-screen message layer (a CMessageManager).
    struct
    {
        // The process-wide layer when one exists.
        CGameActionLayer* (*GetRegistered)();
        CGameActionLayer* (*Create)();
        void (*ClearAllMessages)(CGameActionLayer* layer);
        // Field 0 is the bottom strip.
        void (*SetMessage)(CGameActionLayer* layer, const char* text, int32_t field);
    } messages;

    struct
    {
        // Every object of the loaded level.
        void (*CollectObjects)(CGameObject* level, std::vector<CGameObject*>& objects);
        // Health of an avatar; an avatar with none counts as living.
        bool (*GetHealth)(CGameObject* avatar, float& health);
        // Full horizontal field of view of a camera, 0 when it has none.
        float (*GetFieldOfView)(CControllableObject* camera);
    } level;
};

CSessionSeams& GetSessionSeams();

// Fills the world's session and network seams and adds players and teams to the world's object
// factory (classes 3 and 4), keeping whatever factory was there for the other classes.
void RegisterSessionSeams();

// A team of players and their avatars; world object of type 11, class 4.
class CTeam : public CGameObject
{
public:
    CTeam();

    void* QueryType(int32_t typeNumber) override;
    // Registers the team with the session.
    void Activate(bool bActive) override;
    bool HandleMessage(int32_t sender, const uint8_t* message) override;
    uint8_t* BuildStateMessage(bool bFull) override;
    const char* GetName() override;
    // Empties the avatars and the third list and sets the three values to -1.
    virtual void Reset();
    // Member avatars whose health is above zero.
    virtual int32_t CountLivingAvatars();

    // Remove, then append; each marks the team changed.
    void AddPlayer(int32_t id);
    void AddAvatar(int32_t id);
    void RemovePlayer(int32_t id);
    void RemoveAvatar(int32_t id);
    // Null when out of range or not a player.
    CPlayer* GetMemberPlayer(uint32_t index) const;

    const std::vector<int32_t>& GetPlayers() const { return m_players; }
    const std::vector<int32_t>& GetAvatars() const { return m_avatars; }
    const std::vector<int32_t>& GetThirdList() const { return m_thirdList; }
    uint32_t GetCapacity() const { return m_capacity; }
    void SetCapacity(uint32_t capacity) { m_capacity = capacity; }
    int32_t GetStatus() const { return m_status; }
    const char* GetTeamName() const { return m_name; }
    void SetTeamName(const char* name);
    int32_t GetValue(uint32_t index) const { return index < 3 ? m_values[index] : 0; }
    int32_t GetFurtherValue() const { return m_furtherValue; }

private:
    void MarkChanged() { SetFlags(OBJECT_FLAG_OWNER_CHANGED); }
    bool ApplyStateMessage(const uint8_t* message);

    uint32_t m_capacity = 0xFFFFFFFF;
    std::vector<int32_t> m_players;
    std::vector<int32_t> m_avatars;
    int32_t m_values[3] = {-1, -1, -1};
    int32_t m_furtherValue = 0;
    std::vector<int32_t> m_thirdList;
    char m_name[TEAM_NAME_SIZE] = {};
    int32_t m_status = TEAM_STATUS_CREATED;
};

// Join settings; nothing in the game sets them.
struct CJoinSettings
{
    bool m_joinsAccepted = true;
    bool m_automaticTeams = false;
    // A join must then carry the session's password.
    bool m_passwordRequired = false;
    uint32_t m_maximumPlayers = 16;
};

class CSessionManager
{
public:
    CSessionManager();
    ~CSessionManager();
    CSessionManager(const CSessionManager&) = delete;
    CSessionManager& operator=(const CSessionManager&) = delete;

    // "SESSION_UNDEFINED" for a value that is no state.
    static const char* GetStateName(int32_t state);

    // Dispatches a session message; false for an unknown type or a malformed body.
    bool HandleMessage(int32_t sender, const uint8_t* message);
    // Stores the state and sends it to the destination.
    void SetState(int32_t state, int32_t destination);
    int32_t GetState() const { return m_state; }
    // The start-up states; called by the world every tick.
    void Tick(float seconds);
    // A server's state broadcast of changed objects, then every player's network updates.
    void TickPlayers(float seconds);

    void SendText(int32_t target, uint8_t kind, const char* text);
    void RouteText(int32_t target, const uint8_t* message);
    void SendGameInfo(int32_t destination, bool guaranteed, bool reliable);
    void OnConnectionLost(int32_t networkId);
    // The team to which an automatic assignment goes, 0 when none can take a player.
    int32_t FindLeastPopulatedTeam() const;

    void AddPlayer(int32_t id);
    void RemovePlayer(int32_t id);
    // Keeps the team list in increasing order.
    void AddTeam(int32_t id);

    // The local player at the index, null when out of range or not a player.
    CPlayer* GetPlayer(uint32_t index) const;
    CPlayer* GetFirstLocalPlayer() const;
    void GetPlayers(std::vector<CPlayer*>& players) const;
    CPlayer* GetJoinedPlayer(uint32_t index) const;
    bool IsLocalPlayer(const CPlayer* player) const;
    int32_t GetLocalPlayerIndex(int32_t id) const;
    bool IsLocalPlayerId(int32_t id) const { return GetLocalPlayerIndex(id) != -1; }
    // Index of the local player whose current avatar has the id, -1 when none.
    int32_t FindLocalPlayerByAvatar(int32_t avatarId) const;
    bool IsLocalAvatar(int32_t avatarId) const { return FindLocalPlayerByAvatar(avatarId) != -1; }
    bool IsTeam(int32_t id) const;
    bool IsJoinedPlayer(int32_t id) const;
    // Joined players that are not local, not disconnected and have a network id.
    uint32_t CountRemotePlayers() const;
    // Network ids of those players, each once.
    void GetRemotePeers(std::vector<int32_t>& networkIds) const;

    // The session's statistics, recomputed when marked changed.
    const CNetStats& GetNetworkStats();
    void MarkNetworkStatsChanged() { m_netStatsChanged = true; }
    void UpdateNetworkStats();

    CGameActionLayer* GetMessageLayer() const { return m_messageLayer; }
    // Shows the text in the bottom strip of the message layer.
    void ShowMessage(const char* text);

    CJoinSettings& GetJoinSettings() { return m_joinSettings; }
    const char* GetSessionName() const { return m_sessionName; }
    void SetSessionName(const char* name);
    // The password joins must carry while one is required; cut to 31 characters. Never logged.
    void SetPassword(const char* password);
    int32_t GetGameResult() const { return m_gameResult; }
    void SetGameResult(int32_t result) { m_gameResult = result; }
    const std::vector<uint8_t>& GetEndGameMessage() const { return m_endGameMessage; }
    const std::vector<int32_t>& GetLocalPlayerIds() const { return m_localPlayers; }
    const std::vector<int32_t>& GetTeamIds() const { return m_teams; }
    const std::vector<int32_t>& GetJoinedPlayerIds() const { return m_joinedPlayers; }

private:
    void HandleText(int32_t sender, const uint8_t* message);
    void HandleJoin(int32_t sender, const uint8_t* message);
    void HandleLocalPlayerId(const uint8_t* message);
    void EndGame(const uint8_t* message);
    void HandleGameInfo(const uint8_t* message);
    void SwitchTeam(const uint8_t* message);
    void EndSession();
    void RefuseJoin(int32_t networkId, uint16_t reason);
    // Reports every joined non-local player's link to the world's server.
    void ReportRemotePlayersReady(bool ready);
    CTeam* FindTeam(int32_t id) const;

    int32_t m_state = SESSION_UNINITIALIZED;
    float m_stateBroadcastInterval = 0.5f;
    float m_stateBroadcastAccumulator = 0.0f;
    std::vector<uint8_t> m_endGameMessage; // empty until one arrives
    CJoinSettings m_joinSettings;
    char m_sessionName[SESSION_NAME_SIZE] = {};
    char m_password[SESSION_NAME_SIZE] = {};
    int32_t m_gameResult = 0;
    std::vector<int32_t> m_localPlayers;
    std::vector<int32_t> m_teams;
    std::vector<int32_t> m_joinedPlayers;
    CGameActionLayer* m_messageLayer = nullptr;
    CNetStats m_netStats;
    bool m_netStatsChanged = false;
};

// The world's session, or null.
CSessionManager* GetSession();
