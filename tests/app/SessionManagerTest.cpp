/*
 * Plays sessions through from join to end, with the test acting as the machines on the other side.
 * A typical test starts a session, adds teams and players, empties the record of sent messages and
 * then feeds in bytes through Receive; what it checks is the session's state, the messages that
 * left and the log. A server answers and relays while a client mostly takes what it is told, so
 * several tests run both modes. Start returns a new session each time, and pointers from an
 * earlier one belong to the session it replaced.
 */
#include "SessionFixture.h"

#include "support/TempDir.h"

#include <cstring>

using test::FakeAvatar;
using test::JoinRequest;
using test::Message;
using test::OfType;
using test::Wire;

namespace
{

// The text follows the 7-byte header, four bytes of target or sender and one of kind. It is read
// up to its zero byte, so only messages that end in one may come here.
std::string TextOf(const Wire& wire)
{
    return reinterpret_cast<const char*>(wire.bytes.data() + 12);
}

// Layout: target at 7, kind at 11, text at 12 with its zero byte. "psst" makes 13 + 4 = 17 bytes.
std::vector<uint8_t> TextMessage(int32_t target, uint8_t kind, const std::string& text)
{
    std::vector<uint8_t> message = Message(uint16_t(13 + text.size()), SESSION_OBJECT_ID, SESSION_MSG_TEXT);
    WriteMessageInt32(message.data() + 7, target);
    message[11] = kind;
    std::memcpy(message.data() + 12, text.c_str(), text.size() + 1);
    return message;
}

// Layout: player at 7, team at 11, announce flag in the last byte, 15.
std::vector<uint8_t> SwitchTeamMessage(int32_t player, int32_t team, bool announce)
{
    std::vector<uint8_t> message = Message(16, SESSION_OBJECT_ID, SESSION_MSG_SWITCH_TEAM);
    WriteMessageInt32(message.data() + 7, player);
    WriteMessageInt32(message.data() + 11, team);
    message[15] = announce ? 1 : 0;
    return message;
}

class SessionManagerTest : public test::SessionTest
{
};

// No Start here: the world from SetUp already has a stand-alone session, and this is the one under
// test.
TEST_F(SessionManagerTest, StandaloneSessionNeverLeavesUninitializedAndTicksOnlyItsMessageLayer)
{
    CSessionManager* session = Session();
    ASSERT_NE(session, nullptr);
    ASSERT_NE(session->GetMessageLayer(), nullptr);
    EXPECT_EQ(GetSession(), session);
    for (int i = 0; i < 5; ++i)
        world->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_UNINITIALIZED);
    EXPECT_EQ(test::LayerTicks(), 5);
    EXPECT_TRUE(session->GetJoinedPlayerIds().empty());
    EXPECT_TRUE(session->GetTeamIds().empty());
    EXPECT_TRUE(TakeSent().empty());
}

TEST(SessionStateNames, EveryStateAndOthers)
{
    const char* names[] = {"SESSION_UNINITIALIZED",
                           "SESSION_WAITING_ROOM",
                           "SESSION_START_LOADING",
                           "SESSION_WAITING_ALL_AVATARS_READY",
                           "SESSION_WAITING_FINAL_READY",
                           "SESSION_PAUSED",
                           "SESSION_RUNNING",
                           "SESSION_STOPED",
                           "SESSION_OVER"};
    // The array's index is the state's number; 9 and -1 lie just outside it.
    for (int32_t state = 0; state < 9; ++state)
        EXPECT_STREQ(CSessionManager::GetStateName(state), names[state]);
    EXPECT_STREQ(CSessionManager::GetStateName(9), "SESSION_UNDEFINED");
    EXPECT_STREQ(CSessionManager::GetStateName(-1), "SESSION_UNDEFINED");
}

TEST_F(SessionManagerTest, WorldCreatesTheServerAndClientThroughTheSeams)
{
    // Takes away the fixture's fakes, so RegisterSessionSeams alone decides which server and
    // client the world makes.
    GetWorldSeams() = CWorldSeams{};
    RegisterSessionSeams();
    world->StartSession(WORLD_MODE_SERVER);
    ASSERT_NE(world->GetServer(), nullptr);
    EXPECT_EQ(world->GetServer()->GetReceiver(), world->GetMessageReceiver());
    world->StartSession(WORLD_MODE_CLIENT);
    EXPECT_EQ(world->GetServer(), nullptr);
    ASSERT_NE(world->GetClient(), nullptr);
    world->Tick(0.033f); // services the client
    world->StartSession(WORLD_MODE_STANDALONE);
    EXPECT_EQ(world->GetClient(), nullptr);
}

// Follows joins of two names from one machine. No choice, or one past the list, goes to the least
// populated team, and the first team is never picked that way. With {7, 2} and three teams, 7
// counts as none and gives Ann team 1, while Bob gets his team 2. Automatic assignment puts Ann on
// team 1, as teams 1 and 2 are level, and then Bob on the emptier team 2.
TEST_F(SessionManagerTest, JoinPlacesPlayersByChoiceOrOnTheLeastPopulatedTeam)
{
    struct Case
    {
        const char* name;
        bool automatic;
        std::vector<uint8_t> choices;
        std::vector<int> expectedTeams; // indexes into the team list
    };
    const Case cases[] = {
        {"first chooses team 0, second has no choice", false, {0, 255}, {0, 1}},
        {"a choice outside the list counts as none", false, {7, 2}, {1, 2}},
        {"automatic assignment ignores choices and fills evenly", true, {0, 0}, {1, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSessionManager* session = Start(WORLD_MODE_SERVER);
        CTeam* teams[] = {AddTeam("red"), AddTeam("blue"), AddTeam("green")};
        session->GetJoinSettings().m_automaticTeams = c.automatic;
        // Drops what creating the teams sent, so the counts below belong to the join alone.
        TakeSent();
        test::LogCapture log;

        Receive(7, JoinRequest({"Ann", "Bob"}, c.choices));

        ASSERT_EQ(session->GetJoinedPlayerIds().size(), 2u);
        std::vector<Wire> sent = TakeSent();
        std::vector<Wire> state = OfType(sent, SESSION_MSG_STATE);
        // One state message for the machine, though two players joined from it.
        ASSERT_EQ(state.size(), 1u);
        EXPECT_EQ(state[0].peer, 7);
        EXPECT_EQ(state[0].Int(7), SESSION_UNINITIALIZED);
        std::vector<Wire> newPlayers = OfType(sent, SESSION_MSG_NEW_PLAYER);
        ASSERT_EQ(newPlayers.size(), 2u);
        for (int i = 0; i < 2; ++i)
        {
            CPlayer* player = session->GetJoinedPlayer(uint32_t(i));
            ASSERT_NE(player, nullptr);
            EXPECT_STREQ(player->GetPlayerName(), i == 0 ? "Ann" : "Bob");
            EXPECT_EQ(player->GetNetworkId(), 7);
            EXPECT_EQ(player->GetOwnerId(), teams[c.expectedTeams[i]]->GetId());
            EXPECT_EQ(teams[c.expectedTeams[i]]->GetPlayers().back(), player->GetId());
            EXPECT_EQ(newPlayers[i].peer, 7);
            EXPECT_EQ(newPlayers[i].Int(7), player->GetId());
        }
        // The first joining player receives the states of the objects that exist.
        EXPECT_EQ(OfType(sent, MESSAGE_TYPE_CREATE).size(), 3u);
        EXPECT_TRUE(log.Contains("Sending Session State to new person (id == 7).\n"));
        EXPECT_TRUE(log.Contains("Sending New Player ID Message to Player Bob, ID = "));
        ASSERT_FALSE(Server()->m_ready.empty());
        // A machine that has just joined is left marked as not ready.
        EXPECT_EQ(Server()->m_ready.back(), std::make_pair(7, false));
    }
}

TEST_F(SessionManagerTest, RefusedJoinsSayWhyAndCreateNoPlayer)
{
    std::vector<uint8_t> garbage = Message(12, SESSION_OBJECT_ID, SESSION_MSG_JOIN);
    garbage[7] = 0x80; // a number in 7-bit groups that never ends
    garbage[8] = garbage[9] = garbage[10] = garbage[11] = 0x80;
    struct Case
    {
        const char* name;
        CJoinSettings settings;
        std::vector<uint8_t> request;
        uint16_t reason;
    };
    // In the settings the first flag lets joins in, the third asks for a password and the number
    // is the places there are. One place and two names refuse the whole request: Ann is not
    // admitted alone.
    const std::vector<Case> cases = {
        {"joins not accepted",
         {false, false, false, 16},
         JoinRequest({"Ann"}, {255}),
         JOIN_REFUSED_NOT_ACCEPTED},
        {"unreadable request", {true, false, false, 16}, garbage, JOIN_REFUSED_UNREADABLE},
        {"truncated request",
         {true, false, false, 16},
         []
         {
             std::vector<uint8_t> m = JoinRequest({"Ann"}, {255});
             m.resize(m.size() - 3);
             // The header's size is cut along with the bytes, so the message is whole on the
             // outside and the record inside runs out.
             WriteMessageUInt16(m.data(), uint16_t(m.size()));
             return m;
         }(),
         JOIN_REFUSED_UNREADABLE},
        {"password required, none set for the session",
         {true, false, true, 16},
         JoinRequest({"Ann"}, {255}, "secret"),
         JOIN_REFUSED_PASSWORD},
        {"more names than places",
         {true, false, false, 1},
         JoinRequest({"Ann", "Bob"}, {255, 255}),
         JOIN_REFUSED_FULL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSessionManager* session = Start(WORLD_MODE_SERVER);
        // The settings hold no password, and SetPassword is not called here, which is why even
        // "secret" is refused.
        session->GetJoinSettings() = c.settings;
        Receive(9, c.request);
        std::vector<Wire> sent = TakeSent();
        // The refusal is the only message: no session state goes to a machine that was turned
        // away.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].peer, 9);
        EXPECT_EQ(sent[0].Type(), SESSION_MSG_JOIN_REFUSED);
        EXPECT_EQ(sent[0].bytes.size(), 9u);
        EXPECT_EQ(ReadMessageUInt16(sent[0].bytes.data() + 7), c.reason);
        EXPECT_TRUE(session->GetJoinedPlayerIds().empty());
    }
}

TEST_F(SessionManagerTest, JoinsCarryingTheSessionsPasswordAreAdmitted)
{
    struct Case
    {
        const char* name;
        bool required;
        std::string password; // the joining player's
        bool admitted;
    };
    // The password has to match whole and in case: a longer one, a prefix and a different first
    // letter all fail. Where none is required, a wrong one does not matter.
    const Case cases[] = {
        {"required, the right one", true, "Opal-7", true},
        {"required, a wrong one", true, "opal-7", false},
        {"required, the right one and more", true, "Opal-77", false},
        {"required, a prefix of it", true, "Opal", false},
        {"required, none", true, "", false},
        {"not required, a wrong one", false, "Quartz", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSessionManager* session = Start(WORLD_MODE_SERVER);
        // Set anew in every round, because Start made a new session.
        session->SetPassword("Opal-7");
        session->GetJoinSettings().m_passwordRequired = c.required;
        TakeSent();
        test::LogCapture log;
        Receive(9, JoinRequest({"Ann"}, {255}, c.password));
        std::vector<Wire> sent = TakeSent();
        std::vector<Wire> refused = OfType(sent, SESSION_MSG_JOIN_REFUSED);
        if (c.admitted)
        {
            EXPECT_TRUE(refused.empty());
            EXPECT_EQ(session->GetJoinedPlayerIds().size(), 1u);
            EXPECT_EQ(OfType(sent, SESSION_MSG_NEW_PLAYER).size(), 1u);
        }
        else
        {
            ASSERT_EQ(refused.size(), 1u);
            EXPECT_EQ(ReadMessageUInt16(refused[0].bytes.data() + 7), JOIN_REFUSED_PASSWORD);
            EXPECT_TRUE(session->GetJoinedPlayerIds().empty());
        }
        // A secret: never in the log.
        EXPECT_FALSE(log.Contains("Opal"));
        // "opal-7" and "Quartz" do not contain "Opal", so what the player sent is looked for by
        // itself. The empty password is left out, as an empty string is part of any text.
        if (!c.password.empty())
        {
            EXPECT_FALSE(log.Contains(c.password.c_str()));
        }
    }
}

// Counts and lengths in a request are only claims. The reader has to hold them against the bytes
// that are there, or against a limit for a name that unpacks to more, before it makes room.
TEST_F(SessionManagerTest, HostileJoinRecordsAreRefusedWithoutAllocatingWhatTheyClaim)
{
    // Puts raw bytes behind a join header and sets the size to match, so only the record itself is
    // wrong.
    auto record = [](std::vector<uint8_t> payload)
    {
        std::vector<uint8_t> message = Message(7, SESSION_OBJECT_ID, SESSION_MSG_JOIN);
        message.insert(message.end(), payload.begin(), payload.end());
        WriteMessageUInt16(message.data(), uint16_t(message.size()));
        return message;
    };
    // After the first byte come four-byte numbers, lowest byte first. In the second record 0, 0,
    // 0, 0 says no team choices and FF FF FF 7F says 2147483647 names, with no bytes left to hold
    // one.
    const std::vector<std::vector<uint8_t>> requests = {
        record({1, 0xFF, 0xFF, 0xFF, 0xFF}),                              // 4 billion team choices
        record({1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}),                  // 2 billion names
        record({1, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'A'}), // a 4 GB name
        JoinRequest({std::string(5000, 'x')}, {255}, "", true),           // compressed, too long a name
    };
    for (const auto& request : requests)
    {
        CSessionManager* session = Start(WORLD_MODE_SERVER);
        Receive(9, request);
        std::vector<Wire> sent = TakeSent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(ReadMessageUInt16(sent[0].bytes.data() + 7), JOIN_REFUSED_UNREADABLE);
        EXPECT_TRUE(session->GetJoinedPlayerIds().empty());
    }
    // A compressed record of sound length is read like a raw one.
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    Receive(9, JoinRequest({std::string(600, 'y')}, {255}, "", true));
    // 600 characters pass the reader, and the player keeps the first 31 of them.
    ASSERT_EQ(session->GetJoinedPlayerIds().size(), 1u);
    EXPECT_EQ(std::string(session->GetJoinedPlayer(0)->GetPlayerName()), std::string(31, 'y'));
}

TEST_F(SessionManagerTest, LeastPopulatedTeamSkipsTheFirstAndPrefersTheEarlierOnATie)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    EXPECT_EQ(session->FindLeastPopulatedTeam(), 0); // no teams
    CTeam* first = AddTeam("first");
    EXPECT_EQ(session->FindLeastPopulatedTeam(), 0); // only the first, which never takes assignments
    // Capacity 2 lets the end of the test fill both teams; the first keeps the default, which is
    // no limit in practice.
    CTeam* second = AddTeam("second", 2);
    CTeam* third = AddTeam("third", 2);
    EXPECT_EQ(session->FindLeastPopulatedTeam(), second->GetId());

    // Load: avatars plus players that control none.
    CPlayer* ann = AddPlayer("Ann", second->GetId(), 5);
    EXPECT_EQ(session->FindLeastPopulatedTeam(), third->GetId());
    FakeAvatar* avatar = AddAvatarObject();
    ann->AddAvatar(avatar->GetId());
    // Ann now controls an avatar, so she counts through it: the load stays at 1 and does not
    // become 2.
    second->AddAvatar(avatar->GetId());
    EXPECT_EQ(session->FindLeastPopulatedTeam(), third->GetId()); // 1 against 0
    AddPlayer("Bob", third->GetId(), 6);
    EXPECT_EQ(session->FindLeastPopulatedTeam(), second->GetId()); // 1 against 1: the earlier

    // A team at its capacity takes nobody.
    AddPlayer("Cid", second->GetId(), 7);
    AddPlayer("Dan", third->GetId(), 8);
    // Second has one avatar and Cid, third has Bob and Dan: 2 of 2 each. The first is empty with
    // room to spare and still is not offered.
    EXPECT_EQ(session->FindLeastPopulatedTeam(), 0);
    EXPECT_EQ(first->GetPlayers().size(), 0u);
}

TEST_F(SessionManagerTest, TeamIdsStayInOrderAndLateOnesAreLogged)
{
    CSessionManager* session = Session();
    test::LogCapture log;
    session->AddTeam(5);
    session->AddTeam(9);
    EXPECT_FALSE(log.Contains("Out Of Order"));
    // 7 comes after 9, so it is put in between and the late arrival is logged.
    session->AddTeam(7);
    EXPECT_TRUE(log.Contains("CSessionMan: Received Team ID 7 Out Of Order!\n"));
    EXPECT_EQ(session->GetTeamIds(), (std::vector<int32_t>{5, 7, 9}));
    EXPECT_TRUE(session->IsTeam(7));
    EXPECT_FALSE(session->IsTeam(6));
}

// Walks a server's start-up one state at a time, and checks that a tick alone does not bring it on
// while something is missing: the level, an avatar, an acknowledgement.
TEST_F(SessionManagerTest, StartUpStatesWaitForEveryPlayer)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("team");
    CPlayer* ann = AddPlayer("Ann", team->GetId(), 5);
    CPlayer* bob = AddPlayer("Bob", team->GetId(), 6);

    session->SetState(SESSION_START_LOADING, DESTINATION_ALL_PLAYERS);
    session->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_START_LOADING); // no level yet
    LoadLevel();
    session->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_WAITING_ALL_AVATARS_READY);

    // These messages carry the player's own id, not the session's, and are a bare header.
    Receive(5, Message(7, ann->GetId(), PLAYER_MSG_AVATARS_READY));
    Receive(6, Message(7, bob->GetId(), PLAYER_MSG_AVATARS_READY));
    ann->AddAvatar(AddAvatarObject()->GetId());
    TakeSent();
    // Bob has no current avatar: he holds the whole session back.
    session->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_WAITING_ALL_AVATARS_READY);
    bob->AddAvatar(AddAvatarObject()->GetId());
    session->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_WAITING_FINAL_READY);
    // Leaving the avatar state asks both players for a final confirmation, once each and in the
    // order they were added.
    std::vector<Wire> requests = OfType(TakeSent(), PLAYER_MSG_FINAL_READY_REQUEST);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].peer, 5);
    EXPECT_EQ(requests[1].peer, 6);

    Receive(5, Message(7, ann->GetId(), PLAYER_MSG_FINAL_READY_ACK));
    session->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_WAITING_FINAL_READY);
    Receive(6, Message(7, bob->GetId(), PLAYER_MSG_FINAL_READY_ACK));
    session->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_RUNNING);
    std::vector<Wire> states = OfType(TakeSent(), SESSION_MSG_STATE);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().Int(7), SESSION_RUNNING);
}

TEST_F(SessionManagerTest, ClientFollowsTheServersStateOnly)
{
    CSessionManager* session = Start(WORLD_MODE_CLIENT);
    // The level is there on purpose: on a server the next tick would now move on to waiting for
    // avatars, while the client stays where it was told.
    LoadLevel();
    test::LogCapture log;
    std::vector<uint8_t> state = Message(11, SESSION_OBJECT_ID, SESSION_MSG_STATE);
    WriteMessageInt32(state.data() + 7, SESSION_START_LOADING);
    Receive(-2, state);
    EXPECT_TRUE(log.Contains("CSessionMan: Setting State to SESSION_START_LOADING\n"));
    session->Tick(0.033f);
    EXPECT_EQ(session->GetState(), SESSION_START_LOADING);
}

TEST_F(SessionManagerTest, LocalPlayerIdOpensTheWaitingRoom)
{
    CSessionManager* session = Start(WORLD_MODE_CLIENT);
    test::LogCapture log;
    std::vector<uint8_t> message = Message(11, SESSION_OBJECT_ID, SESSION_MSG_NEW_PLAYER);
    // No object has id 42 here, as when the id comes before the player's create message. It is
    // kept all the same and the state moves on.
    WriteMessageInt32(message.data() + 7, 42);
    Receive(-2, message);
    EXPECT_EQ(session->GetState(), SESSION_WAITING_ROOM);
    EXPECT_TRUE(log.Contains("Received Local Player ID = 42, but Player Object Is Not Here!"));
    EXPECT_EQ(session->GetLocalPlayerIds(), std::vector<int32_t>{42});
}

TEST_F(SessionManagerTest, TextRoutingByKindOnAServer)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* red = AddTeam("red");
    CTeam* blue = AddTeam("blue");
    CPlayer* ann = AddPlayer("Ann", red->GetId(), 5);
    AddPlayer("Bob", red->GetId(), 6);
    CPlayer* cid = AddPlayer("Cid", blue->GetId(), 7);
    // Cid stays in the world and on his team without a network id, so he is missing from the texts
    // to all as well.
    cid->MarkDisconnected();
    TakeSent();

    struct Case
    {
        const char* name;
        int32_t target;
        uint8_t kind;
        std::vector<int32_t> peers;
    };
    const Case cases[] = {
        {"one connected player", ann->GetId(), TEXT_TO_PLAYER, {5}},
        {"a disconnected player gets nothing", cid->GetId(), TEXT_TO_PLAYER, {}},
        {"every member of a team", red->GetId(), TEXT_TO_TEAM, {5, 6}},
        {"everyone remote", 0, TEXT_TO_ALL, {5, 6}},
        {"unknown kinds are dropped", ann->GetId(), 3, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        session->SendText(c.target, c.kind, "hello");
        std::vector<int32_t> peers;
        for (const Wire& wire : TakeSent())
        {
            EXPECT_EQ(TextOf(wire), "hello");
            peers.push_back(wire.peer);
        }
        EXPECT_EQ(peers, c.peers);
    }
}

TEST_F(SessionManagerTest, ReceivedTextCarriesTheSendersNetworkIdOrIsShownLocally)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("team");
    CPlayer* ann = AddPlayer("Ann", team->GetId(), 5);
    TakeSent();
    // Bytes 7 to 10 change their meaning on the way: they come in as the target, Ann's id, and go
    // out as 8, the network id of the writer.
    Receive(8, TextMessage(ann->GetId(), TEXT_TO_PLAYER, "psst"));
    std::vector<Wire> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, 5);
    EXPECT_EQ(sent[0].Int(7), 8); // the writer, for the reader to see
    EXPECT_EQ(TextOf(sent[0]), "psst");

    // From -2 the same target has another outcome: the text has arrived and goes to this machine's
    // message layer, in field 0, instead of on to Ann.
    Receive(-2, TextMessage(ann->GetId(), TEXT_TO_PLAYER, "to me"));
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(Texts(), std::vector<std::string>{"0:to me"});

    // A stand-alone session shows everyone's text on its own message layer.
    Start(WORLD_MODE_STANDALONE);
    Texts().clear();
    // The session pointer above belongs to the server session that Start replaced, so the current
    // one is asked for.
    GetSession()->SendText(0, TEXT_TO_ALL, "all");
    world->FlushPackedMessages();
    EXPECT_EQ(Texts(), std::vector<std::string>{"0:all"});
    (void)session;
}

TEST_F(SessionManagerTest, ClientSendsEveryTextToTheServer)
{
    CSessionManager* session = Start(WORLD_MODE_CLIENT);
    // There is no team 12 on this client. Finding the readers is the server's work, so the text
    // goes out regardless.
    session->SendText(12, TEXT_TO_TEAM, "team talk");
    std::vector<Wire> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, DESTINATION_LOCAL);
    EXPECT_EQ(sent[0].bytes.size(), 13u + 9u);
    EXPECT_EQ(TextOf(sent[0]), "team talk");
}

TEST_F(SessionManagerTest, SwitchTeamMovesPlayerAndAvatarOrExplains)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* red = AddTeam("red");
    CTeam* blue = AddTeam("blue", 1);
    CPlayer* ann = AddPlayer("Ann", red->GetId(), 5);
    CPlayer* bob = AddPlayer("Bob", red->GetId(), 6);
    FakeAvatar* avatar = AddAvatarObject();
    ann->AddAvatar(avatar->GetId());
    // The avatar is on its team's list too, and the switch has to take it along from there.
    red->AddAvatar(avatar->GetId());
    TakeSent();

    Receive(5, SwitchTeamMessage(ann->GetId(), blue->GetId(), true));
    EXPECT_EQ(ann->GetOwnerId(), blue->GetId());
    EXPECT_EQ(avatar->GetOwnerId(), blue->GetId());
    // Both are marked as changed, which is how the half-second broadcast finds what to send again.
    EXPECT_TRUE(ann->HasFlags(OBJECT_FLAG_OWNER_CHANGED));
    EXPECT_TRUE(red->HasFlags(OBJECT_FLAG_OWNER_CHANGED));
    EXPECT_EQ(red->GetPlayers(), std::vector<int32_t>{bob->GetId()});
    EXPECT_TRUE(red->GetAvatars().empty());
    EXPECT_EQ(blue->GetPlayers(), std::vector<int32_t>{ann->GetId()});
    EXPECT_EQ(blue->GetAvatars(), std::vector<int32_t>{avatar->GetId()});
    std::vector<Wire> relay = OfType(TakeSent(), SESSION_MSG_SWITCH_TEAM);
    ASSERT_EQ(relay.size(), 2u); // both remote machines
    EXPECT_EQ(relay[0].Int(7), ann->GetId());
    EXPECT_EQ(relay[0].Int(11), blue->GetId());
    // The request asked for an announcement; the relayed copy has that byte cleared.
    EXPECT_EQ(relay[0].bytes[15], 0);

    struct Case
    {
        const char* name;
        int32_t team;
        const char* text; // null: nothing sent
    };
    // Blue has one place and Ann took it, so Bob gets the text for a full team. Asking for the
    // team he is on stays without an answer, even though the request has its announce flag set.
    const Case cases[] = {
        {"the team is full", blue->GetId(), "Sorry, the requested team is full.\n"},
        {"no such team", 99, "Error switching teams!\n"},
        {"already there", red->GetId(), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Receive(6, SwitchTeamMessage(bob->GetId(), c.team, true));
        std::vector<Wire> sent = TakeSent();
        if (!c.text)
        {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].peer, 6);
        EXPECT_EQ(TextOf(sent[0]), c.text);
        EXPECT_EQ(bob->GetOwnerId(), red->GetId());
    }
    (void)session;
}

TEST_F(SessionManagerTest, EndGameFillsItsOwnCopyAndTellsTheRemotePlayers)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* red = AddTeam("red");
    CTeam* blue = AddTeam("blue");
    AddPlayer("Ann", red->GetId(), 5);
    // Gives red a status and leaves blue alone, so the two entries of the result cannot be mixed
    // up unnoticed.
    Receive(-2, Message(7, red->GetId(), TEAM_MSG_STATUS_4));
    session->SetGameResult(77);
    TakeSent();
    test::LogCapture log;

    // Shorter than the result it must carry: the stored copy grows instead of being written past.
    Receive(-2, Message(7, SESSION_OBJECT_ID, SESSION_MSG_END_GAME));

    EXPECT_EQ(session->GetState(), SESSION_STOPED);
    const std::vector<uint8_t>& stored = session->GetEndGameMessage();
    // A bare header came in and 23 bytes are kept: the header's 7, the game result at 7, a number
    // at 11 and four bytes of status for each team, red at 15 and blue at 19.
    ASSERT_EQ(stored.size(), 23u);
    EXPECT_EQ(GetMessageSize(stored.data()), 23);
    EXPECT_EQ(ReadMessageInt32(stored.data() + 7), 77);
    EXPECT_EQ(ReadMessageInt32(stored.data() + 11), 4);
    EXPECT_EQ(ReadMessageInt32(stored.data() + 15), TEAM_STATUS_CREATED);
    EXPECT_EQ(ReadMessageInt32(stored.data() + 19), TEAM_STATUS_NONE);
    std::vector<Wire> sent = OfType(TakeSent(), SESSION_MSG_END_GAME);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, 5);
    EXPECT_EQ(sent[0].bytes, stored);
    EXPECT_TRUE(log.Contains("SessionManager: Ending Game.\n"));
    EXPECT_TRUE(log.Contains("SessionManager: Sending End Game Message.\n"));
    EXPECT_EQ(Server()->m_ready.back(), std::make_pair(5, true));
    (void)blue;

    // A client keeps what the server sent, as it came.
    session = Start(WORLD_MODE_CLIENT);
    // Already 23 bytes, with a result of 3. A client that filled in its own values, as a server
    // does, would change them.
    std::vector<uint8_t> fromServer = Message(23, SESSION_OBJECT_ID, SESSION_MSG_END_GAME);
    WriteMessageInt32(fromServer.data() + 7, 3);
    Receive(-2, fromServer);
    EXPECT_EQ(session->GetEndGameMessage(), fromServer);
}

TEST_F(SessionManagerTest, EndSessionTellsEveryPlayerExceptOnAClient)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    AddPlayer("Ann", 0, 5);
    TakeSent();
    Receive(-2, Message(7, SESSION_OBJECT_ID, SESSION_MSG_END_SESSION));
    EXPECT_EQ(session->GetState(), SESSION_OVER);
    std::vector<Wire> sent = OfType(TakeSent(), SESSION_MSG_STATE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, 5);
    EXPECT_EQ(sent[0].Int(7), SESSION_OVER);
    EXPECT_EQ(Server()->m_ready.back(), std::make_pair(5, true));

    session = Start(WORLD_MODE_CLIENT);
    Receive(-2, Message(7, SESSION_OBJECT_ID, SESSION_MSG_END_SESSION));
    // The client neither ends its session by itself nor tells anyone.
    EXPECT_EQ(session->GetState(), SESSION_UNINITIALIZED);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(SessionManagerTest, GameInfoTravelsBothWaysAndBadLengthsAreRefused)
{
    Start(WORLD_MODE_SERVER);
    world->m_gameInfo = {1, 2, 3};
    Receive(4, Message(7, SESSION_OBJECT_ID, SESSION_MSG_REQUEST_GAME_INFO));
    std::vector<Wire> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, 4);
    EXPECT_EQ(sent[0].Type(), SESSION_MSG_GAME_INFO);
    EXPECT_EQ(sent[0].Int(7), 3);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].bytes.begin() + 11, sent[0].bytes.end()), world->m_gameInfo);

    test::LogCapture log;
    // The server's own message is fed back in as the reader's input, so writing and reading are
    // checked against each other.
    Receive(-2, sent[0].bytes);
    ASSERT_EQ(world->m_appliedGameInfo.size(), 1u);
    EXPECT_EQ(world->m_appliedGameInfo[0], world->m_gameInfo);

    std::vector<uint8_t> empty = Message(11, SESSION_OBJECT_ID, SESSION_MSG_GAME_INFO);
    WriteMessageInt32(empty.data() + 7, -5);
    Receive(-2, empty);
    EXPECT_TRUE(log.Contains("CSessionManager: Recived zero length GameInfo.\n"));
    // A length below zero is taken as zero: the world is handed an empty block, and the log says
    // so.
    ASSERT_EQ(world->m_appliedGameInfo.size(), 2u);
    EXPECT_TRUE(world->m_appliedGameInfo[1].empty());

    std::vector<uint8_t> overlong = Message(13, SESSION_OBJECT_ID, SESSION_MSG_GAME_INFO);
    WriteMessageInt32(overlong.data() + 7, 3); // two bytes follow
    Receive(-2, overlong);
    // 3 claimed and 13 - 11 = 2 present: the message never reaches the world, whose count stays at
    // 2.
    EXPECT_EQ(world->m_appliedGameInfo.size(), 2u);

    world->m_acceptGameInfo = false;
    Receive(-2, sent[0].bytes);
    EXPECT_TRUE(log.Contains("CSessionManager: Error setting Game Info.\n"));
}

TEST_F(SessionManagerTest, LostConnectionDisconnectsItsPlayersAndTellsTheOthers)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CPlayer* ann = AddPlayer("Ann", 0, 5);
    AddPlayer("Bob", 0, 6);
    TakeSent();
    world->GetMessageReceiver()->ReceiveSystemMessage(SYSTEM_MESSAGE_PLAYER_DISCONNECTED, 5);
    EXPECT_TRUE(ann->IsDisconnected());
    EXPECT_EQ(ann->GetNetworkId(), -1);
    std::vector<Wire> sent = TakeSent();
    // Ann has lost her network id by the time the text goes out, so the text to all reaches Bob
    // alone.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, 6);
    EXPECT_EQ(TextOf(sent[0]), "Player Ann has left the game.\n");
    EXPECT_EQ(sent[0].bytes[11], TEXT_TO_ALL);
    EXPECT_EQ(session->CountRemotePlayers(), 1u);
}

TEST_F(SessionManagerTest, ServerBroadcastsChangedObjectsEveryHalfSecond)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("team");
    AddPlayer("Ann", team->GetId(), 5);
    FakeAvatar* unreliable = AddLevelObject(1.0f, OBJECT_FLAG_OWNER_CHANGED | OBJECT_FLAG_UNRELIABLE);
    FakeAvatar* closing = AddLevelObject(1.0f, OBJECT_FLAG_OWNER_CHANGED | OBJECT_FLAG_CLOSING);
    LoadLevel();
    TakeSent();

    session->TickPlayers(0.3f);
    EXPECT_TRUE(TakeSent().empty());
    // 0.3 + 0.3 passes the half second that 0.3 alone did not.
    session->TickPlayers(0.3f);
    std::vector<Wire> sent = TakeSent();
    std::vector<int32_t> ids;
    for (const Wire& wire : sent)
    {
        ids.push_back(wire.Id());
        EXPECT_TRUE(wire.guaranteed);
        // The unreliable flag changes only the reliable argument; the message remains guaranteed.
        EXPECT_EQ(wire.reliable, wire.Id() != unreliable->GetId());
    }
    // The level's objects first, then the world's; each once, and the mark is cleared.
    EXPECT_EQ(ids, (std::vector<int32_t>{unreliable->GetId(), team->GetId()}));
    EXPECT_FALSE(team->HasFlags(OBJECT_FLAG_OWNER_CHANGED));
    // A closing object is passed over and keeps its mark.
    EXPECT_TRUE(closing->HasFlags(OBJECT_FLAG_OWNER_CHANGED));
    session->TickPlayers(0.5f);
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(SessionManagerTest, TeamAndPlayerStatesRoundTripThroughTheReceiver)
{
    Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("Blue Fins");
    CPlayer* ann = AddPlayer("Ann", team->GetId(), 5);
    // No object 40 exists: ids travel as plain numbers and are not dropped for want of an object.
    team->AddAvatar(40);
    std::vector<uint8_t> teamState(team->BuildStateMessage(true), team->BuildStateMessage(true) + 88);
    std::vector<uint8_t> playerState(ann->BuildStateMessage(true), ann->BuildStateMessage(true) + 52);
    // Each list entry adds four bytes: 88 with a player and an avatar, 84 for the team with a
    // player alone in the test of hostile messages.
    ASSERT_EQ(GetMessageSize(teamState.data()), 88);
    // Read now, because Start below replaces the session these objects belong to.
    int32_t teamId = team->GetId();
    int32_t annId = ann->GetId();

    CSessionManager* session = Start(WORLD_MODE_CLIENT);
    // Byte 6 is the message type; with this one the receiver makes new objects from the two
    // states.
    teamState[6] = MESSAGE_TYPE_CREATE_ACTIVE;
    playerState[6] = MESSAGE_TYPE_CREATE_ACTIVE;
    Receive(-2, teamState);
    Receive(-2, playerState);

    auto* copy = static_cast<CTeam*>(world->FindObject(teamId)->QueryType(OBJECT_TYPE_TEAM));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetTeamName(), "Blue Fins");
    EXPECT_EQ(copy->GetPlayers(), std::vector<int32_t>{annId});
    EXPECT_EQ(copy->GetAvatars(), std::vector<int32_t>{40});
    EXPECT_EQ(copy->GetStatus(), TEAM_STATUS_CREATED);
    EXPECT_EQ(copy->GetValue(0), -1);
    EXPECT_EQ(session->GetTeamIds(), std::vector<int32_t>{teamId});
    CPlayer* player = session->GetJoinedPlayer(0);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->GetId(), annId);
    EXPECT_STREQ(player->GetPlayerName(), "Ann");
    // Points to the client's copy, found by the team id the player's state carried.
    EXPECT_EQ(player->GetTeam(), copy);

    copy->Reset();
    EXPECT_TRUE(copy->GetAvatars().empty());
    EXPECT_EQ(copy->GetPlayers(), std::vector<int32_t>{annId});
}

TEST_F(SessionManagerTest, ShortAndHostileSessionMessagesAreDropped)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("team");
    AddPlayer("Ann", team->GetId(), 5);
    TakeSent();
    test::LogCapture log;
    // Each size is below the least its type needs: a text without letters takes 13 bytes, a state
    // or player id 11, a team switch 16.
    const std::pair<uint8_t, uint16_t> shortMessages[] = {
        {SESSION_MSG_TEXT, 12},     {SESSION_MSG_NEW_PLAYER, 10},  {SESSION_MSG_STATE, 10},
        {SESSION_MSG_GAME_INFO, 8}, {SESSION_MSG_SWITCH_TEAM, 15},
    };
    for (const auto& [type, size] : shortMessages)
    {
        SCOPED_TRACE(int(type));
        log.Clear();
        EXPECT_FALSE(session->HandleMessage(5, Message(size, SESSION_OBJECT_ID, type).data()));
        EXPECT_TRUE(log.Contains("CSessionManager: dropping message type"));
    }
    EXPECT_EQ(session->GetState(), SESSION_UNINITIALIZED);
    EXPECT_TRUE(session->GetLocalPlayerIds().empty());

    // A text whose last byte is not its end is never read past the message.
    std::vector<uint8_t> unterminated = TextMessage(0, TEXT_TO_ALL, "abc");
    unterminated.back() = 'd';
    log.Clear();
    Receive(5, unterminated);
    EXPECT_TRUE(log.Contains("without an end"));
    EXPECT_TRUE(TakeSent().empty());

    // Unknown types are refused.
    EXPECT_FALSE(session->HandleMessage(5, Message(7, SESSION_OBJECT_ID, 3).data()));

    // Team states whose lists do not fit the message.
    std::vector<uint8_t> state(team->BuildStateMessage(true), team->BuildStateMessage(true) + 84);
    // The state holds one player. The first row claims two, the second a negative number. In the
    // third, 0x40000000 entries of four bytes make 2^32, which is 0 in 32 bits, so a check that
    // multiplies in 32 bits before it compares would let them pass.
    const int32_t counts[][3] = {{2, 0, 0}, {-1, 0, 0}, {0, 0x40000000, 0x40000000}};
    for (const auto& count : counts)
    {
        std::vector<uint8_t> bad = state;
        for (int i = 0; i < 3; ++i)
            WriteMessageInt32(bad.data() + 64 + 4 * i, count[i]);
        EXPECT_FALSE(team->HandleMessage(5, bad.data()));
    }
    EXPECT_FALSE(team->HandleMessage(5, Message(79, team->GetId(), MESSAGE_TYPE_CREATE).data()));
    // Ann is still listed, so the refused states have not touched the list.
    EXPECT_EQ(team->GetPlayers().size(), 1u);
}

TEST_F(SessionManagerTest, LivingAvatarsFollowTheirHealth)
{
    Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("team");
    FakeAvatar* alive = AddAvatarObject();
    FakeAvatar* dead = AddAvatarObject();
    team->AddAvatar(alive->GetId());
    team->AddAvatar(dead->GetId());
    team->AddAvatar(999); // gone
    // Three ids are listed, but 999 has no object. Without a health seam the other two both count
    // as living.
    EXPECT_EQ(team->CountLivingAvatars(), 2);
    // Static, so the lambda can read it without a capture; assigned apart from its declaration, so
    // each run sets it again.
    static int32_t deadId;
    deadId = dead->GetId();
    GetSessionSeams().level.GetHealth = [](CGameObject* avatar, float& health)
    {
        health = avatar->GetId() == deadId ? 0.0f : 10.0f;
        return true;
    };
    EXPECT_EQ(team->CountLivingAvatars(), 1);
}

} // namespace
