// Traffic statistics of a network link (counters and the six rates derived from them) and the two
// transport objects of a server or client session. There is no transport in this system: the server
// and client accept every call, send nothing and report no traffic; they fix the interface only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CGameWorldMessageReceiver;

// Traffic counters of the whole machine or of one network id, as a transport reports them.
struct CTrafficCounters
{
    int32_t m_c0 = 0;
    int32_t m_c1 = 0;
    int32_t m_c2 = 0;
    int32_t m_c3 = 0;

    // Each counter minus the other's.
    CTrafficCounters Difference(const CTrafficCounters& other) const;
    void Add(const CTrafficCounters& other);
};

// Send (S) and receive (R) bandwidth, load and drop rate of one link.
struct CNetStats
{
    static constexpr uint32_t COUNT = 6;

    float m_s0 = 0.0f; // send bandwidth
    float m_s1 = 0.0f; // receive bandwidth
    float m_s2 = 0.0f; // send load
    float m_s3 = 0.0f; // receive load
    float m_s4 = 0.0f; // send drop rate
    float m_s5 = 0.0f; // receive drop rate

    // From the peer's and our own counter differences over seconds; a span that is not positive
    // leaves the record as it was.
    void Compute(const CTrafficCounters& peer, const CTrafficCounters& own, float seconds);
    // The one-line report of the debug display.
    std::string Format() const;

    float Get(uint32_t index) const;
};

constexpr uint8_t SERVER_PROTOCOL_VERSION = 100;
constexpr uint32_t SERVER_PROTOCOL_MAGIC = 0x5E7A4C19;
constexpr uint32_t SERVER_ANNOUNCEMENT_HEADER_SIZE = 89;
constexpr uint32_t SERVER_ANNOUNCED_NAME_SIZE = 64;
constexpr uint32_t SERVER_SESSION_KEY_SIZE = 8;

// The server of a networked session: the world creates it and hands it the message receiver.
class CGameServer
{
public:
    explicit CGameServer(CGameWorldMessageReceiver* receiver);
    virtual ~CGameServer();
    CGameServer(const CGameServer&) = delete;
    CGameServer& operator=(const CGameServer&) = delete;

    // Renews the session key and builds the announcement packet.
    virtual void Announce(const char* name, const uint8_t* payload, uint32_t length);
    virtual void BuildAnnouncement(const char* name, const uint8_t* payload, uint32_t length);
    virtual void SetLimit(int32_t limit);
    // Eight fresh random bytes as the session key.
    virtual void RenewKey();
    virtual void SetOption(uint8_t option);
    virtual void Shutdown();
    virtual void SetConnectionReady(int32_t networkId, bool ready);
    virtual void Send(int32_t networkId, const uint8_t* message, bool guaranteed, bool reliable);
    virtual void Tick(uint32_t milliseconds);
    virtual int32_t GetConnectionCount();
    virtual bool IsRunning();
    virtual void GetTotalCounters(CTrafficCounters& counters);
    // The counters of one network id; null when the transport has none.
    virtual const CTrafficCounters* GetConnectionCounters(int32_t networkId);
    virtual bool IsCongested(int32_t networkId);

    const std::vector<uint8_t>& GetAnnouncement() const { return m_packet; }
    const uint8_t* GetSessionKey() const { return m_sessionKey; }
    uint8_t GetOption() const { return m_option; }
    int32_t GetLimit() const { return m_limit; }
    CGameWorldMessageReceiver* GetReceiver() const { return m_receiver; }

private:
    uint8_t m_protocolVersion = SERVER_PROTOCOL_VERSION;
    uint8_t m_sessionKey[SERVER_SESSION_KEY_SIZE] = {};
    uint8_t m_option = 0;
    int32_t m_limit = 1000;
    std::vector<uint8_t> m_packet;
    CGameWorldMessageReceiver* m_receiver;
};

constexpr int32_t CLIENT_KEEP_ALIVE_MS = 2000;

// One connection of the client, keyed by network id.
struct CClientConnection
{
    int32_t m_networkId = -1;
};

// The client of a networked session: one link to the server.
class CGameClient
{
public:
    explicit CGameClient(CGameWorldMessageReceiver* receiver);
    virtual ~CGameClient();
    CGameClient(const CGameClient&) = delete;
    CGameClient& operator=(const CGameClient&) = delete;

    virtual void SetConnected(bool connected);
    virtual void Poll();
    virtual void SendKeepAlive();
    // Erases the record from the connection table.
    virtual void RemoveConnection(const CClientConnection& record);
    virtual void Send(const uint8_t* message, bool guaranteed, bool reliable);
    virtual void Shutdown();
    virtual void SetTimeout(uint32_t milliseconds);
    // Counts down the keep-alive (sent at once after connecting, then every two seconds), polls,
    // and returns the timing flag.
    virtual bool Tick(uint32_t milliseconds);
    virtual bool IsCongested();
    virtual void GetCounters(CTrafficCounters& counters);

    bool IsConnected() const { return m_connected; }
    uint32_t GetConnectedTime() const { return m_connectedTime; }
    int32_t GetKeepAliveCountdown() const { return m_keepAliveCountdown; }
    CGameWorldMessageReceiver* GetReceiver() const { return m_receiver; }

private:
    struct KeyHash
    {
        size_t operator()(int32_t key) const { return std::hash<uint32_t>()(uint32_t(key) ^ 0xDEADBEEFu); }
    };

    std::unordered_map<int32_t, CClientConnection, KeyHash> m_connections;
    bool m_connected = false;
    bool m_timing = false;
    uint32_t m_connectedTime = 0;
    int32_t m_keepAliveCountdown = 0;
    CGameWorldMessageReceiver* m_receiver;
};
