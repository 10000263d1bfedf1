/*
 * Checks the traffic statistics and the game server and client with plain numbers and no network.
 * Counter differences go into CNetStats::Compute, which turns them into six figures for Format to
 * print. The server tests read the announcement packet byte by byte, and the client test counts
 * the calls that Tick makes.
 */
#include "app/NetStats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

TEST(TrafficCounters, DifferenceAndSum)
{
    CTrafficCounters a{10, 20, 30, 40};
    CTrafficCounters b{1, 2, 3, 4};
    // Difference subtracts member by member and leaves a alone, while Add changes its object: c1
    // is 20 - 2 = 18, then 18 + 2 = 20 again.
    CTrafficCounters d = a.Difference(b);
    EXPECT_EQ(d.m_c0, 9);
    EXPECT_EQ(d.m_c3, 36);
    d.Add(b);
    EXPECT_EQ(d.m_c1, 20);
    EXPECT_EQ(d.m_c2, 30);
    // Counters that wrapped still differ by what was counted.
    CTrafficCounters wrapped{INT32_MIN, 0, 0, 0};
    // Modulo 2^32, INT32_MIN is one step after INT32_MAX, so the difference is 1.
    EXPECT_EQ(wrapped.Difference({INT32_MAX, 0, 0, 0}).m_c0, 1);
}

TEST(NetStats, ComputeFromCounterDifferences)
{
    struct Case
    {
        const char* name;
        CTrafficCounters peer;
        CTrafficCounters own;
        float seconds;
        float expected[6];
    };
    // In the first case (150 + 50) / 2 s = 100 and (30 + 10) / 2 s = 20. The shares are 50 / 200
    // and 10 / 40, both 0.25, and the drops are 1 - 50 / 100 = 0.5 and 1 - 10 / 100 = 0.9.
    const Case cases[] = {
        {"bandwidth, load and drops",
         {0, 100, 150, 50},
         {0, 100, 30, 10},
         2.0f,
         {100, 20, 0.25f, 0.25f, 0.5f, 0.9f}},
        {"nothing counted gives load 0", {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0f, {0, 0, 0, 0, 7, 7}},
        {"more arrived than sent clamps drops to 0", {0, 1, 0, 9}, {0, 1, 0, 9}, 1.0f, {9, 9, 1, 1, 0, 0}},
        {"a span of 0 changes nothing", {0, 100, 150, 50}, {0, 100, 30, 10}, 0.0f, {7, 7, 7, 7, 7, 7}},
        {"a negative span changes nothing", {0, 100, 150, 50}, {0, 100, 30, 10}, -1.0f, {7, 7, 7, 7, 7, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The 7s mark figures that Compute left alone, as the last two are when nothing was
        // counted.
        CNetStats stats{7, 7, 7, 7, 7, 7};
        stats.Compute(c.peer, c.own, c.seconds);
        for (uint32_t i = 0; i < CNetStats::COUNT; ++i)
            EXPECT_FLOAT_EQ(stats.Get(i), c.expected[i]) << "s" << i;
    }
}

TEST(NetStats, FormatShowsKilobytesAndPercentages)
{
    CNetStats stats{1234.56f, 20.0f, 0.255f, 1.0f, 0.5f, 0.019f};
    // The digits are cut, not rounded: 1234.56 / 100 prints as 12.34, 0.255 as 25% and 0.019 as
    // 1%. DR takes the last two figures and UL the middle two.
    EXPECT_EQ(stats.Format(), "BW_KBPS(S:12.34 / R:0.20), DR(S:50% / R:1%), UL(S:25% / R:100%)");
    EXPECT_EQ(CNetStats().Format(), "BW_KBPS(S:0.00 / R:0.00), DR(S:0% / R:0%), UL(S:0% / R:0%)");
}

TEST(GameServer, AnnouncementLayout)
{
    CGameServer server(nullptr);
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    std::string name(100, 'n');
    server.Announce(name.c_str(), payload, 3);
    const std::vector<uint8_t>& packet = server.GetAnnouncement();
    // The name field holds 64 bytes from offset 25, so the payload starts at 89, and 89 + 3 = 92.
    ASSERT_EQ(packet.size(), 92u);
    EXPECT_EQ(packet[0] | (packet[1] << 8), 92);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 2, packet.begin() + 6),
              (std::vector<uint8_t>{0x19, 0x4C, 0x7A, 0x5E}));
    EXPECT_EQ(packet[6], 100);
    EXPECT_EQ(packet[7], 1);
    for (int i = 8; i <= 16; ++i)
        EXPECT_EQ(packet[i], 0) << i;
    EXPECT_EQ(std::memcmp(packet.data() + 17, server.GetSessionKey(), 8), 0);
    // Reading up to the first NUL shows both the cut to 63 characters and the terminator at byte
    // 88.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data() + 25)), std::string(63, 'n'));
    EXPECT_EQ(packet[88], 0);
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 89, packet.end()),
              std::vector<uint8_t>(payload, payload + 3));

    // A short name is NUL-padded; no payload leaves the header alone.
    server.BuildAnnouncement("Show", nullptr, 0);
    ASSERT_EQ(server.GetAnnouncement().size(), 89u);
    EXPECT_STREQ(reinterpret_cast<const char*>(server.GetAnnouncement().data() + 25), "Show");
    // The NUL after "Show" is byte 29. Byte 30 held an 'n' in the earlier packet, so a 0 shows
    // that the whole field is padded.
    EXPECT_EQ(server.GetAnnouncement()[30], 0);
}

TEST(GameServer, AnnouncingRenewsTheKey)
{
    CGameServer server(nullptr);
    uint8_t before[8];
    // The old key is copied out so that it outlasts the renewal in Announce.
    std::memcpy(before, server.GetSessionKey(), 8);
    server.Announce("x", nullptr, 0);
    EXPECT_NE(std::memcmp(before, server.GetSessionKey(), 8), 0);
}

TEST(GameServer, ReportsNoTrafficAndStoresItsSettings)
{
    CGameServer server(nullptr);
    EXPECT_EQ(server.GetLimit(), 1000);
    EXPECT_EQ(server.GetOption(), 0);
    server.SetLimit(12);
    server.SetOption(3);
    EXPECT_EQ(server.GetLimit(), 12);
    EXPECT_EQ(server.GetOption(), 3);
    CTrafficCounters counters{1, 2, 3, 4};
    server.GetTotalCounters(counters);
    // The OR is 0 only when all four counters are 0, so GetTotalCounters must overwrite the values
    // put in above.
    EXPECT_EQ(counters.m_c0 | counters.m_c1 | counters.m_c2 | counters.m_c3, 0);
    EXPECT_EQ(server.GetConnectionCounters(5), nullptr);
    EXPECT_FALSE(server.IsCongested(5));
    EXPECT_EQ(server.GetConnectionCount(), 0);
    EXPECT_TRUE(server.IsRunning());
    const uint8_t message[7] = {7, 0, 2, 0, 0, 0, 9};
    // No connection 5 exists. These last calls have no result to check; they only have to return.
    server.Send(5, message, true, true);
    server.SetConnectionReady(5, true);
    server.Tick(33);
}

// Replaces the two calls that Tick makes with counters, so timing can be tested without a
// connection.
class CountingClient : public CGameClient
{
public:
    CountingClient() : CGameClient(nullptr) {}
    void SendKeepAlive() override { ++m_keepAlives; }
    void Poll() override { ++m_polls; }
    int m_keepAlives = 0;
    int m_polls = 0;
};

TEST(GameClient, KeepAliveAtOnceThenEveryTwoSeconds)
{
    CountingClient client;
    EXPECT_FALSE(client.Tick(100));
    EXPECT_EQ(client.m_keepAlives, 0); // not connected
    EXPECT_EQ(client.m_polls, 1);

    client.SetConnected(true);
    client.Tick(16);
    EXPECT_EQ(client.m_keepAlives, 1);
    EXPECT_EQ(client.GetKeepAliveCountdown(), 2000);
    // 124 * 16 = 1984 leaves 16 ms. The next tick brings the countdown to exactly 0 without
    // sending, and the one after that sends.
    for (int i = 0; i < 124; ++i) // 1984 ms
        client.Tick(16);
    EXPECT_EQ(client.m_keepAlives, 1);
    client.Tick(16); // 2000: the countdown reaches 0, not below
    EXPECT_EQ(client.m_keepAlives, 1);
    client.Tick(16);
    EXPECT_EQ(client.m_keepAlives, 2);
    EXPECT_EQ(client.GetConnectedTime(), 0u); // timing is off
    CTrafficCounters counters{1, 1, 1, 1};
    client.GetCounters(counters);
    EXPECT_EQ(counters.m_c3, 0);
    EXPECT_FALSE(client.IsCongested());
}

} // namespace
