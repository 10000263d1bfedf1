/*
 * Turns differences between traffic counter readings into bandwidth, load and drop rates, and
 * keeps the local state of a server and a client session. A caller takes Difference of two
 * readings for each side, passes both to Compute with the elapsed seconds, then reads the rates
 * through Format or Get. The server side maintains a session key and an announcement packet that
 * embeds a copy of it, so the key has to be renewed before the packet is built. The client side is
 * driven by Tick, which paces the keep-alives from elapsed milliseconds.
 */
#include "app/NetStats.h"

#include "core/Hash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

float Clamp01(float value)
{
    return std::clamp(value, 0.0f, 1.0f);
}

// Share of the second counter in the sum of both; 0 when nothing was counted.
float Load(int32_t c2, int32_t c3)
{
    float sum = float(c2) + float(c3);
    return sum > 0.0f ? Clamp01(float(c3) / sum) : 0.0f;
}

} // namespace

// Subtracting as unsigned keeps a reading taken across the wrap correct: INT32_MIN minus INT32_MAX
// gives 1, where signed subtraction would be undefined behaviour.
CTrafficCounters CTrafficCounters::Difference(const CTrafficCounters& other) const
{
    // Counters wrap like the transport's; the difference wraps with them.
    auto minus = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); };
    return {minus(m_c0, other.m_c0), minus(m_c1, other.m_c1), minus(m_c2, other.m_c2),
            minus(m_c3, other.m_c3)};
}

void CTrafficCounters::Add(const CTrafficCounters& other)
{
    auto plus = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); };
    m_c0 = plus(m_c0, other.m_c0);
    m_c1 = plus(m_c1, other.m_c1);
    m_c2 = plus(m_c2, other.m_c2);
    m_c3 = plus(m_c3, other.m_c3);
}

void CNetStats::Compute(const CTrafficCounters& peer, const CTrafficCounters& own, float seconds)
{
    // Written as a negated test so that a NaN span is rejected too.
    if (!(seconds > 0.0f))
        return;
    m_s0 = (float(peer.m_c2) + float(peer.m_c3)) / seconds;
    m_s1 = (float(own.m_c2) + float(own.m_c3)) / seconds;
    m_s2 = Load(peer.m_c2, peer.m_c3);
    m_s3 = Load(own.m_c2, own.m_c3);
    // Drop rate compares what one side counted in m_c1 with what the other counted in m_c3: 100
    // against 90 gives 0.1. A ratio above 1 clamps to 0. With no positive m_c1 the previous rate
    // stays, whereas the loads fall to 0.
    if (own.m_c1 > 0)
        m_s4 = Clamp01(1.0f - float(peer.m_c3) / float(own.m_c1));
    if (peer.m_c1 > 0)
        m_s5 = Clamp01(1.0f - float(own.m_c3) / float(peer.m_c1));
}

std::string CNetStats::Format() const
{
    // Bandwidth in tenths divided by 1000, its two decimals cut rather than rounded (12345 shows
    // 12.34): a printf of 12.345 would round up.
    auto bandwidth = [](float value) { return double(int32_t(value * 10.0f) / 10) / 100.0; };
    auto percent = [](float value) { return int(value * 100.0f); };
    char text[160];
    // The drop rates are printed before the loads, so the arguments don't follow the field order.
    std::snprintf(text, sizeof(text), "BW_KBPS(S:%.2f / R:%.2f), DR(S:%d%% / R:%d%%), UL(S:%d%% / R:%d%%)",
                  bandwidth(m_s0), bandwidth(m_s1), percent(m_s4), percent(m_s5), percent(m_s2),
                  percent(m_s3));
    return text;
}

float CNetStats::Get(uint32_t index) const
{
    const float values[COUNT] = {m_s0, m_s1, m_s2, m_s3, m_s4, m_s5};
    return index < COUNT ? values[index] : 0.0f;
}

CGameServer::CGameServer(CGameWorldMessageReceiver* receiver) : m_receiver(receiver)
{
    // During construction this virtual call runs CGameServer's own RenewKey, even for a derived
    // object.
    RenewKey();
}

CGameServer::~CGameServer() = default;

void CGameServer::Announce(const char* name, const uint8_t* payload, uint32_t length)
{
    // The packet holds a copy of the key, so calling RenewKey alone leaves the old key in the
    // packet.
    RenewKey();
    BuildAnnouncement(name, payload, length);
}

void CGameServer::BuildAnnouncement(const char* name, const uint8_t* payload, uint32_t length)
{
    // The size field is 16 bits: a payload that does not fit is cut.
    length = payload ? std::min<uint32_t>(length, 0xFFFF - SERVER_ANNOUNCEMENT_HEADER_SIZE) : 0;
    // Zero filling matters: bytes 8 to 16 are never written below, and the name relies on it for
    // its terminator.
    m_packet.assign(SERVER_ANNOUNCEMENT_HEADER_SIZE + length, 0);
    uint8_t* p = m_packet.data();
    uint32_t size = SERVER_ANNOUNCEMENT_HEADER_SIZE + length;
    // Low byte first, counting header and payload: 10 payload bytes give 99, stored as 0x63, 0x00.
    p[0] = uint8_t(size);
    p[1] = uint8_t(size >> 8);
    for (int i = 0; i < 4; ++i)
        p[2 + i] = uint8_t(SERVER_PROTOCOL_MAGIC >> (8 * i));
    p[6] = m_protocolVersion;
    p[7] = 1;
    std::memcpy(p + 17, m_sessionKey, SERVER_SESSION_KEY_SIZE);
    // At most 63 characters are copied into bytes 25 to 88, so the last one stays zero and a
    // longer name is cut.
    if (name)
        std::memcpy(p + 25, name, strnlen(name, SERVER_ANNOUNCED_NAME_SIZE - 1));
    if (length > 0)
        std::memcpy(p + SERVER_ANNOUNCEMENT_HEADER_SIZE, payload, length);
}

void CGameServer::SetLimit(int32_t limit)
{
    m_limit = limit;
}

void CGameServer::RenewKey()
{
    FillRandomBytes(m_sessionKey, SERVER_SESSION_KEY_SIZE);
}

void CGameServer::SetOption(uint8_t option)
{
    m_option = option;
}

void CGameServer::Shutdown() {}

void CGameServer::SetConnectionReady(int32_t, bool) {}

void CGameServer::Send(int32_t, const uint8_t*, bool, bool) {}

void CGameServer::Tick(uint32_t) {}

int32_t CGameServer::GetConnectionCount()
{
    return 0;
}

bool CGameServer::IsRunning()
{
    return true;
}

void CGameServer::GetTotalCounters(CTrafficCounters& counters)
{
    // Overwrites whatever the caller passed in, so no stale totals survive.
    counters = CTrafficCounters();
}

const CTrafficCounters* CGameServer::GetConnectionCounters(int32_t)
{
    return nullptr;
}

bool CGameServer::IsCongested(int32_t)
{
    return false;
}

CGameClient::CGameClient(CGameWorldMessageReceiver* receiver) : m_receiver(receiver) {}

CGameClient::~CGameClient()
{
    // The loop ends only because each record is stored under its own m_networkId; a mismatched key
    // would erase nothing and spin forever.
    while (!m_connections.empty())
    {
        CClientConnection record = m_connections.begin()->second; // erase must not read a freed key
        RemoveConnection(record);
    }
}

void CGameClient::SetConnected(bool connected)
{
    // Leaves the countdown alone, so a reconnecting client resumes the time that remained.
    m_connected = connected;
}

void CGameClient::Poll() {}

void CGameClient::SendKeepAlive() {}

void CGameClient::RemoveConnection(const CClientConnection& record)
{
    m_connections.erase(record.m_networkId);
}

void CGameClient::Send(const uint8_t*, bool, bool) {}

void CGameClient::Shutdown() {}

void CGameClient::SetTimeout(uint32_t) {}

bool CGameClient::Tick(uint32_t milliseconds)
{
    if (m_connected)
    {
        // Starting at 0, a first tick of 16 ms gives -16 and sends at once. From 2000, 125 such
        // ticks reach 0, which doesn't send; the 126th does. The overshoot is dropped on reset, so
        // the interval is 2016 ms here.
        m_keepAliveCountdown = int32_t(uint32_t(m_keepAliveCountdown) - milliseconds);
        // Below zero reads as a huge unsigned count: time for the next keep-alive.
        if (uint32_t(m_keepAliveCountdown) > uint32_t(CLIENT_KEEP_ALIVE_MS))
        {
            SendKeepAlive();
            m_keepAliveCountdown = CLIENT_KEEP_ALIVE_MS;
        }
    }
    // Runs on every tick, connected or not, and after any keep-alive.
    Poll();
    if (m_timing)
        m_connectedTime += milliseconds;
    return m_timing;
}

bool CGameClient::IsCongested()
{
    return false;
}

void CGameClient::GetCounters(CTrafficCounters& counters)
{
    counters = CTrafficCounters();
}
