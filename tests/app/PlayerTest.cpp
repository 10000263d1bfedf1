/*
 * Drives a CPlayer inside a session and a world, feeding it raw byte messages through Receive or
 * calling it directly. The results are read back from the player's own state, from the messages
 * that TakeSent drains and from the captured log. Messages carry a 16-bit size at offset 0, the
 * object id at 2, the type byte at 6 and the payload from 7, so a message without payload is 7
 * bytes long. Since TakeSent empties the queue, tests call it before the step under check to throw
 * away setup traffic. The send interval tests depend on order too: counter samples must be fed in,
 * with ticks between them, before AdaptSendInterval has rates to work from.
 */
#include "SessionFixture.h"

#include "app/InputEvent.h"
#include "support/TempDir.h"

#include <cstring>
#include <limits>

using test::FakeAvatar;
using test::Message;
using test::OfType;
using test::Wire;

namespace
{

// The float travels as the 32-bit integer with the same bit pattern, so 1.0f is written as
// 0x3F800000. Going through memcpy avoids the undefined behaviour of reading a float through an
// integer pointer. The caller must have four bytes free at p.
void WriteFloat(uint8_t* p, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteMessageInt32(p, int32_t(bits));
}

// The share sits at offset 15 and the four counters at 19, 23, 27 and 31, so the last one ends
// exactly at byte 35. Bytes 7 to 14 stay as Message left them.
std::vector<uint8_t> ServerStats(int32_t player, float share, CTrafficCounters counters)
{
    std::vector<uint8_t> message = Message(35, player, PLAYER_MSG_SERVER_STATS);
    WriteFloat(message.data() + 15, share);
    const int32_t c[] = {counters.m_c0, counters.m_c1, counters.m_c2, counters.m_c3};
    for (int i = 0; i < 4; ++i)
        WriteMessageInt32(message.data() + 19 + 4 * i, c[i]);
    return message;
}

// Three floats at 11, 15 and 19 are followed by the four counters at 43, 47, 51 and 55, which end
// at byte 59. The floats differ from each other so that a test can tell which one ended up where;
// the drop test expects 2.5 at index 1 of the view position.
std::vector<uint8_t> ClientStats(int32_t player, CTrafficCounters counters)
{
    std::vector<uint8_t> message = Message(59, player, PLAYER_MSG_CLIENT_STATS);
    WriteFloat(message.data() + 11, 1.5f);
    WriteFloat(message.data() + 15, 2.5f);
    WriteFloat(message.data() + 19, 3.5f);
    const int32_t c[] = {counters.m_c0, counters.m_c1, counters.m_c2, counters.m_c3};
    for (int i = 0; i < 4; ++i)
        WriteMessageInt32(message.data() + 43 + 4 * i, c[i]);
    return message;
}

// Both helpers end by draining the sent messages, so the first TakeSent in a test returns only
// what the test itself caused. Calling a helper again starts a new session, which
// SendIntervalIsClampedByRole relies on.
class PlayerTest : public test::SessionTest
{
protected:
    // A running server session with one remote player on machine 5.
    CPlayer* RunningServerPlayer()
    {
        CSessionManager* session = Start(WORLD_MODE_SERVER);
        CPlayer* player = AddPlayer("Ann", 0, 5);
        session->SetState(SESSION_RUNNING, DESTINATION_ALL_PLAYERS);
        TakeSent();
        return player;
    }
    // A running client session whose local player is Ann.
    CPlayer* RunningClientPlayer()
    {
        Start(WORLD_MODE_CLIENT);
        CPlayer* player = static_cast<CPlayer*>(world->CreateObject(OBJECT_CLASS_PLAYER));
        player->Init("Ann", 0, -2, 0);
        player->SetId(20);
        world->AssignObjectId(player, -1);
        player->Activate(true);
        // The session learns from this message which player is the local one. It carries only the
        // id, at offset 7, so the player object is created and registered under id 20 beforehand.
        // Peer -2 is the sender these client tests use for messages from the server.
        std::vector<uint8_t> local = Message(11, SESSION_OBJECT_ID, SESSION_MSG_NEW_PLAYER);
        WriteMessageInt32(local.data() + 7, player->GetId());
        Receive(-2, local);
        std::vector<uint8_t> running = Message(11, SESSION_OBJECT_ID, SESSION_MSG_STATE);
        WriteMessageInt32(running.data() + 7, SESSION_RUNNING);
        Receive(-2, running);
        TakeSent();
        return player;
    }
};

// The limit lies between the 31 and 32 character cases: 31 are kept whole, while 32 and 100 are
// both cut to 31. The narrow and wide names are set by the same SetName call and must be cut at
// the same place.
TEST_F(PlayerTest, NamesKeepAtMostThirtyOneCharactersAndTheirWidening)
{
    CPlayer player;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Ann", "Ann"},
        {std::string(31, 'a'), std::string(31, 'a')},
        {std::string(32, 'b'), std::string(31, 'b')},
        {std::string(100, 'c'), std::string(31, 'c')},
    };
    for (const auto& [name, kept] : cases)
    {
        player.SetName(name.c_str());
        EXPECT_EQ(std::string(player.GetPlayerName()), kept);
        EXPECT_EQ(std::u16string(player.GetWideName()), std::u16string(kept.begin(), kept.end()));
    }
    // Bytes above 0x7F show which code page the widening uses. 0x80 becomes the euro sign U+20AC
    // as in Windows-1252, whereas a plain cast or Latin-1 would give U+0080. The space also ends
    // the \xE9 escape, which would otherwise take in any hex digits that follow.
    player.SetName("Jos\xE9 \x80");
    EXPECT_EQ(std::u16string(player.GetWideName()), u"Jos\u00E9 \u20AC");
}

TEST_F(PlayerTest, StateMessageNamesAreTerminatedAndShortOnesRefused)
{
    Start(WORLD_MODE_CLIENT);
    // The class byte is at 11, the owner id at 12 and the 32-byte name field at 20, which makes 52
    // bytes the smallest complete state.
    std::vector<uint8_t> state = Message(52, 30, MESSAGE_TYPE_CREATE_ACTIVE);
    state[11] = OBJECT_CLASS_PLAYER;
    WriteMessageInt32(state.data() + 12, 8);
    std::memset(state.data() + 20, 'z', 32); // no NUL in the name field
    Receive(-2, state);
    auto* player = static_cast<CPlayer*>(world->FindObject(30));
    ASSERT_NE(player, nullptr);
    // With the field filled to its last byte, the reader has to stop at 31 characters and add the
    // terminator itself. Searching for a NUL would run past the end of the message.
    EXPECT_EQ(std::string(player->GetPlayerName()), std::string(31, 'z'));
    EXPECT_EQ(player->GetOwnerId(), 8);
    EXPECT_EQ(GetSession()->GetJoinedPlayerIds(), std::vector<int32_t>{30});

    // One byte short: no player is made from it.
    std::vector<uint8_t> shortState = state;
    // The size field is rewritten to 51 to agree with the shortened buffer, so the refusal comes
    // from the length a player state needs and not from a mismatch. The new id 31 keeps the lookup
    // below from finding player 30, which already exists.
    shortState.pop_back();
    WriteMessageUInt16(shortState.data(), 51);
    WriteMessageInt32(shortState.data() + 2, 31);
    Receive(-2, shortState);
    EXPECT_EQ(world->FindObject(31), nullptr);
}

TEST_F(PlayerTest, ShortMessagesOfEveryTypeAreDropped)
{
    CPlayer* player = RunningServerPlayer();
    // Each size is one byte less than the type needs, for example 34 for server statistics that
    // take 35 and 7 for a status that takes 8. A length check that is off by one would therefore
    // show up here.
    const std::pair<uint8_t, uint16_t> cases[] = {
        {PLAYER_MSG_AVATAR_ANSWER, 8},  {MESSAGE_TYPE_CREATE, 51},       {PLAYER_MSG_SERVER_STATS, 34},
        {PLAYER_MSG_CLIENT_STATS, 58},  {PLAYER_MSG_REQUEST_AVATAR, 14}, {PLAYER_MSG_NEW_AVATAR, 10},
        {PLAYER_MSG_SWITCH_AVATAR, 10}, {PLAYER_MSG_STATUS, 7},
    };
    test::LogCapture log;
    for (const auto& [type, size] : cases)
    {
        SCOPED_TRACE(int(type));
        // HandleMessage is called directly because its return value is what matters. The temporary
        // vector lives until the end of the full expression, so the pointer stays valid during the
        // call.
        EXPECT_FALSE(player->HandleMessage(5, Message(size, player->GetId(), type).data()));
    }
    EXPECT_TRUE(log.Contains("CPlayer: dropping message type"));
    // Type 30 is refused as well, although its seven bytes hold a complete header. The checks
    // after it make sure that none of the refused messages left a trace in the player.
    EXPECT_FALSE(player->HandleMessage(5, Message(7, player->GetId(), 30).data()));
    EXPECT_STREQ(player->GetPlayerName(), "Ann");
    EXPECT_TRUE(player->GetAvatarIds().empty());
    EXPECT_TRUE(player->GetPeerSamples().empty());
}

TEST_F(PlayerTest, AvatarListSelectionWrapsAndRemovalKeepsACurrentEntry)
{
    Start(WORLD_MODE_SERVER);
    CPlayer* ann = AddPlayer("Ann", 0, 5);
    CPlayer* bob = AddPlayer("Bob", 0, 6);
    FakeAvatar* avatars[] = {AddAvatarObject(), AddAvatarObject(), AddAvatarObject()};
    for (int i = 0; i < 3; ++i)
    {
        // AddAvatar returns the index of the entry. The first avatar added becomes the current
        // one, and adding an avatar again returns its old index instead of making a second entry.
        EXPECT_EQ(ann->AddAvatar(avatars[i]->GetId()), i);
        EXPECT_EQ(ann->FindAvatar(avatars[i]->GetId()), i);
    }
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), 0);
    EXPECT_TRUE(avatars[0]->HasFlags(OBJECT_FLAG_CONTROLLABLE));
    EXPECT_EQ(ann->AddAvatar(avatars[1]->GetId()), 1); // already there

    // Another player's avatar and a missing object are refused, both lists unchanged.
    EXPECT_EQ(bob->AddAvatar(avatars[2]->GetId()), -1);
    EXPECT_EQ(bob->AddAvatar(999), -1);
    EXPECT_TRUE(bob->GetAvatarIds().empty());
    EXPECT_EQ(ann->GetAvatarIds().size(), 3u);

    // With three entries the selection goes 1, 0, then wraps back to 2, and NextAvatar wraps from
    // 2 to 0. An index outside the list is ignored rather than clamped.
    ann->SetCurrentAvatar(1);
    ann->PreviousAvatar();
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), 0);
    ann->PreviousAvatar();
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), 2);
    ann->NextAvatar();
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), 0);
    ann->SetCurrentAvatar(7); // outside: unchanged
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), 0);

    // Removing the current entry at the end of the list leaves indices 0 and 1, so the selection
    // has to move from 2 to 1 to stay valid.
    ann->SetCurrentAvatar(2);
    ann->RemoveAvatar(avatars[2]->GetId());
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), 1);
    EXPECT_FALSE(avatars[2]->HasFlags(OBJECT_FLAG_CONTROLLABLE));
    // Here an entry before the current one goes. The avatar that was current moves from index 1 to
    // 0, and the selection must follow it, which is why the id is compared and not the index.
    ann->RemoveAvatar(avatars[0]->GetId());
    EXPECT_EQ(ann->GetCurrentAvatarId(), avatars[1]->GetId());
    // An empty list is expressed as index -1, a null avatar and id 0. NextAvatar has to cope with
    // this state, since there is no index to wrap to.
    ann->RemoveAvatar(avatars[1]->GetId());
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), -1);
    EXPECT_EQ(ann->GetCurrentAvatar(), nullptr);
    EXPECT_EQ(ann->GetCurrentAvatarId(), 0);
    ann->NextAvatar(); // nothing to select
    EXPECT_EQ(ann->GetCurrentAvatarIndex(), -1);
}

TEST_F(PlayerTest, ClosingAnAvatarReleasesItFromItsPlayer)
{
    Start(WORLD_MODE_SERVER);
    CPlayer* ann = AddPlayer("Ann", 0, 5);
    FakeAvatar* avatar = AddAvatarObject();
    ann->AddAvatar(avatar->GetId());
    test::LogCapture log;
    // No tick runs between this call and the check, so the avatar must leave the player's list
    // during RequestDestroy itself. Otherwise the player would keep the id of an object that is
    // closing.
    avatar->RequestDestroy();
    EXPECT_TRUE(ann->GetAvatarIds().empty());
    EXPECT_TRUE(log.Contains("CControllableObject: Removing Control by Player ID Ann!"));
}

TEST_F(PlayerTest, ClientSendsItsAvatarSwitchesAndInputGoesToTheAvatarCurrentOnEntry)
{
    CPlayer* ann = RunningClientPlayer();
    FakeAvatar* first = AddAvatarObject();
    FakeAvatar* second = AddAvatarObject();
    ann->AddAvatar(first->GetId());
    ann->AddAvatar(second->GetId());
    TakeSent();

    CInputEvent next;
    next.m_code = ACTION_NEXT_AVATAR;
    CInputEvent fire;
    fire.m_code = 3;
    // The avatar that was current when the input arrived receives it, even when the input itself
    // changes the selection. So the first avatar gets the switch action, and only the following
    // input reaches the second.
    ann->HandleControlInput(next);
    ann->HandleControlInput(fire);
    EXPECT_EQ(first->m_inputs, std::vector<int32_t>{ACTION_NEXT_AVATAR});
    EXPECT_EQ(second->m_inputs, std::vector<int32_t>{3});
    // Adding the avatars also sent messages, but those were drained above. The single switch
    // message left comes from the first input and names the newly selected avatar at offset 7.
    std::vector<Wire> switches = OfType(TakeSent(), PLAYER_MSG_SWITCH_AVATAR);
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].peer, DESTINATION_LOCAL);
    EXPECT_EQ(switches[0].Int(7), second->GetId());
}

TEST_F(PlayerTest, ServerMessagesOfThePlayer)
{
    CPlayer* ann = RunningServerPlayer();
    FakeAvatar* first = AddAvatarObject();
    FakeAvatar* second = AddAvatarObject();
    test::LogCapture log;

    std::vector<uint8_t> adopt = Message(11, ann->GetId(), PLAYER_MSG_NEW_AVATAR);
    WriteMessageInt32(adopt.data() + 7, first->GetId());
    Receive(5, adopt);
    // The same adoption arrives twice on purpose: the repeat is only logged, and the list size of
    // 2 checked further down proves that it added nothing. The ids 2 and 3 in the log text follow
    // from the order in which the objects are created, so creating another object earlier would
    // change them.
    Receive(5, adopt);
    EXPECT_TRUE(log.Contains("CPlayer: Player 2 Already Controls Object 3\n"));
    WriteMessageInt32(adopt.data() + 7, second->GetId());
    Receive(5, adopt);
    EXPECT_EQ(ann->GetAvatarIds().size(), 2u);

    std::vector<uint8_t> switchTo = Message(11, ann->GetId(), PLAYER_MSG_SWITCH_AVATAR);
    WriteMessageInt32(switchTo.data() + 7, second->GetId());
    Receive(5, switchTo);
    EXPECT_EQ(ann->GetCurrentAvatar(), second);

    Receive(5, Message(7, ann->GetId(), PLAYER_MSG_AVATARS_READY));
    EXPECT_TRUE(ann->HasAvatarsReady());
    EXPECT_EQ(Server()->m_ready.back(), std::make_pair(5, true));

    std::vector<uint8_t> status = Message(8, ann->GetId(), PLAYER_MSG_STATUS);
    status[7] = 9;
    // Emptying the queue here makes the later count of two exact. The status must be passed on
    // byte for byte, and the two relays keep the order of arrival.
    TakeSent();
    Receive(5, status);
    Receive(5, Message(7, ann->GetId(), PLAYER_MSG_NOTICE));
    EXPECT_EQ(ann->GetStatus(), 9);
    std::vector<Wire> relayed = TakeSent();
    ASSERT_EQ(relayed.size(), 2u); // relayed to the remote machines
    EXPECT_EQ(relayed[0].bytes, status);
    EXPECT_EQ(relayed[1].Type(), PLAYER_MSG_NOTICE);

    std::vector<uint8_t> answer = Message(9, ann->GetId(), PLAYER_MSG_AVATAR_ANSWER);
    // The answer code is a 16-bit value at offset 7, which gives the message its 9 bytes. A
    // missing start position is reported to the user as text as well as in the log.
    WriteMessageUInt16(answer.data() + 7, AVATAR_ANSWER_NO_START_POSITION);
    Receive(5, answer);
    EXPECT_TRUE(log.Contains("CPlayer: Warning... No Available Start Position!\n"));
    EXPECT_EQ(Texts().back(), "0:Waiting for avatar spawn location to become available...\n");
    WriteMessageUInt16(answer.data() + 7, AVATAR_ANSWER_CANNOT_ADD);
    Receive(5, answer);
    EXPECT_TRUE(log.Contains("CPlayer: Error... Starting can't add player.\n"));
}

TEST_F(PlayerTest, FinalReadyRequestIsAcknowledged)
{
    CPlayer* ann = RunningClientPlayer();
    // The reply carries the player's own id, so the receiver can tell which player acknowledged.
    // Exactly one message may go out.
    Receive(-2, Message(7, ann->GetId(), PLAYER_MSG_FINAL_READY_REQUEST));
    EXPECT_TRUE(ann->IsFinalReady());
    std::vector<Wire> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), PLAYER_MSG_FINAL_READY_ACK);
    EXPECT_EQ(sent[0].Id(), ann->GetId());
}

TEST_F(PlayerTest, AvatarRequestStaysPendingUntilAStartPositionFrees)
{
    CSessionManager* session = Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("team");
    // The team is created first and takes the lower id, which is why the log text below names
    // player 3 here and not 2.
    CPlayer* ann = AddPlayer("Ann", team->GetId(), 5);
    TakeSent();
    test::LogCapture log;
    std::vector<uint8_t> request = Message(15, ann->GetId(), PLAYER_MSG_REQUEST_AVATAR);
    Receive(5, request);
    EXPECT_TRUE(ann->IsAvatarRequestPending());
    EXPECT_TRUE(log.Contains("CPlayer: id(3) Could Not Create Avatar (start position unavailable)"));
    // A failed request is remembered, and Tick tries again. While no start position is available,
    // a further tick must leave it pending.
    ann->Tick(0.033f);
    EXPECT_TRUE(ann->IsAvatarRequestPending());

    // Once a position is available, the next tick has to complete the whole chain: the avatar
    // enters the player's list and the team's list, the pending mark is cleared and the owning
    // machine 5 is told the new id.
    world->m_avatarsAvailable = true;
    ann->Tick(0.033f);
    EXPECT_FALSE(ann->IsAvatarRequestPending());
    ASSERT_EQ(ann->GetAvatarIds().size(), 1u);
    int32_t avatarId = ann->GetAvatarIds()[0];
    EXPECT_EQ(team->GetAvatars(), std::vector<int32_t>{avatarId});
    std::vector<Wire> sent = OfType(TakeSent(), PLAYER_MSG_NEW_AVATAR);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, 5);
    EXPECT_EQ(sent[0].Int(7), avatarId);
    (void)session;
}

TEST_F(PlayerTest, ClientRequestsAnAvatarFromTheServer)
{
    CPlayer* ann = RunningClientPlayer();
    // The arguments are written in reverse order: the second one goes to offset 7 and the first to
    // offset 11. Two different values are used so that a swap would be noticed.
    ann->RequestAvatar(11, 22);
    EXPECT_TRUE(ann->IsAvatarRequested());
    std::vector<Wire> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Type(), PLAYER_MSG_REQUEST_AVATAR);
    EXPECT_EQ(sent[0].Int(7), 22);
    EXPECT_EQ(sent[0].Int(11), 11);
}

TEST_F(PlayerTest, StandalonePlayerReportsReadyAndADisconnectedOneLeavesAfterHalfASecond)
{
    CPlayer* ann = AddPlayer("Ann", 0, 0);
    world->Tick(0.033f);
    EXPECT_TRUE(ann->HasAvatarsReady());

    ann->MarkDisconnected();
    test::LogCapture log;
    // The disconnected time adds up over ticks: 0.3 seconds is below the half second limit, 0.6 is
    // above it. Closing takes the player off the session's list at once, but the object stays in
    // the world until the world's next tick, after which ann must no longer be used.
    ann->Tick(0.3f);
    EXPECT_FALSE(ann->IsClosing());
    ann->Tick(0.3f);
    EXPECT_TRUE(ann->IsClosing());
    EXPECT_TRUE(log.Contains("CPlayer: Destroying Player. ID = 2, name = Ann\n"));
    EXPECT_TRUE(GetSession()->GetJoinedPlayerIds().empty());
    world->Tick(0.033f); // deletes it
    EXPECT_EQ(world->FindObject(2), nullptr);
}

TEST_F(PlayerTest, UpdatesAreScheduledByPriorityBand)
{
    FakeAvatar* fast = AddLevelObject(0.05f, OBJECT_FLAG_SUBCLASS_8);
    FakeAvatar* medium = AddLevelObject(0.1f, OBJECT_FLAG_SUBCLASS_8);
    FakeAvatar* slow = AddLevelObject(0.2f, OBJECT_FLAG_SUBCLASS_8);
    FakeAvatar* rare = AddLevelObject(1.0f, OBJECT_FLAG_SUBCLASS_8);
    // This object has the shortest interval of them all but lacks the flag, so its absence from
    // the results shows that the flag decides before the priority does.
    FakeAvatar* quiet = AddLevelObject(0.01f, 0); // not sending updates
    CPlayer* ann = RunningServerPlayer();
    LoadLevel();
    FakeAvatar* mine = AddLevelObject(0.05f, OBJECT_FLAG_SUBCLASS_8);
    ann->AddAvatar(mine->GetId());

    std::map<int32_t, int> sentPerObject;
    int updates = 0;
    // The run covers two full periods of the slowest band. Objects at 0.05 go out in every update,
    // those at 0.1 in every second and those at 0.2 in every fourth, giving 64, 32 and 16
    // messages, and the one at 1.0 goes out 64 / 32 = 2 times.
    for (int update = 0; update < 64; ++update)
    {
        ann->SetSendInterval(0.05f); // a steady interval keeps the ratio at 1
        ann->SendObjectUpdates(0.05f);
        for (const Wire& wire : TakeSent())
        {
            EXPECT_EQ(wire.peer, 5);
            EXPECT_FALSE(wire.guaranteed);
            EXPECT_TRUE(wire.reliable);
            ++sentPerObject[wire.Id()];
            if (wire.Id() == mine->GetId())
            {
                EXPECT_EQ(wire.Type(), 41); // the avatar's own update, not its state
            }
        }
        ++updates;
    }
    EXPECT_EQ(ann->GetUpdateCounter(), 64u);
    EXPECT_EQ(sentPerObject[fast->GetId()], 64);
    EXPECT_EQ(sentPerObject[mine->GetId()], 64);
    EXPECT_EQ(sentPerObject[medium->GetId()], 32);
    EXPECT_EQ(sentPerObject[slow->GetId()], 16);
    EXPECT_EQ(sentPerObject[rare->GetId()], 2); // every 32nd update
    // Using count instead of the index operator matters because indexing a map would insert an
    // entry with the value zero.
    EXPECT_EQ(sentPerObject.count(quiet->GetId()), 0u);

    // Below the interval nothing is sent; a disconnected player is sent nothing at all.
    ann->SetSendInterval(0.05f);
    ann->SendObjectUpdates(0.02f);
    EXPECT_TRUE(TakeSent().empty());
    ann->MarkDisconnected();
    ann->SendObjectUpdates(1.0f);
    EXPECT_TRUE(TakeSent().empty());
    (void)updates;
}

TEST_F(PlayerTest, SendIntervalIsClampedByRole)
{
    struct Case
    {
        int32_t mode;
        float interval;
        float expected;
    };
    // The lower limit depends on the role, 0.015 on the server and 0.03 on the client, while the
    // upper limit is tested with the server only. The limits are applied after the adjustment: 1.0
    // first shrinks to about 0.992 and is then cut to 0.25.
    const Case cases[] = {
        {WORLD_MODE_SERVER, 0.01f, 0.015f},
        {WORLD_MODE_CLIENT, 0.01f, 0.03f},
        {WORLD_MODE_SERVER, 1.0f, 0.25f},
    };
    for (const Case& c : cases)
    {
        CPlayer* player = c.mode == WORLD_MODE_SERVER ? RunningServerPlayer() : RunningClientPlayer();
        player->SetSendInterval(c.interval);
        player->AdaptSendInterval(0.033f);
        EXPECT_FLOAT_EQ(player->GetSendInterval(), c.expected);
    }
    // Without congestion the interval shrinks by a quarter per second.
    CPlayer* player = RunningServerPlayer();
    player->SetSendInterval(0.1f);
    player->AdaptSendInterval(0.2f);
    // A tick of 0.2 seconds takes off 5 percent, so 0.1 becomes 0.095. The congested step below
    // starts from that value and adds 13 percent, with no shrinking in the same step, which gives
    // about 0.107.
    EXPECT_FLOAT_EQ(player->GetSendInterval(), 0.1f * (1.0f - 0.2f * 0.25f));
    // A congested link makes it grow.
    Server()->m_congested = true;
    player->AdaptSendInterval(0.2f);
    EXPECT_FLOAT_EQ(player->GetSendInterval(), 0.095f * (1.0f + 0.2f * 0.65f));
}

TEST_F(PlayerTest, DropsAndTheirRiseSlowTheServersUpdates)
{
    CPlayer* ann = RunningServerPlayer();
    Server()->m_hasCounters = true;
    LoadLevel();
    Receive(5, Message(7, ann->GetId(), PLAYER_MSG_AVATARS_READY));
    // Rates come from the difference between two samples, so a zero sample is recorded first. Ten
    // ticks of 0.05 then put the second one half a second later.
    Server()->m_counters = {0, 0, 0, 0};
    Receive(5, ClientStats(ann->GetId(), {0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(ann->GetViewPosition()[1], 2.5f);
    for (int i = 0; i < 10; ++i)
        ann->TickNetworkUpdates(0.05f);
    // The peer received 50 of the 100 we sent: a drop rate of one half, risen within half a second.
    Server()->m_counters = {0, 100, 0, 0};
    Receive(5, ClientStats(ann->GetId(), {0, 0, 150, 50}));
    // The drop rate is 1 - 50 / 100. The peer's 150 and 50 add up to 200 over half a second, a
    // rate of 400, and the 50 are a quarter of that total. The drop rate went from 0 to 0.5 within
    // 0.5 seconds, so it rises by 1 per second.
    EXPECT_FLOAT_EQ(ann->GetNetStats().m_s4, 0.5f);
    EXPECT_FLOAT_EQ(ann->GetNetStats().m_s0, 200.0f / 0.5f);
    EXPECT_FLOAT_EQ(ann->GetNetStats().m_s2, 0.25f);
    EXPECT_NEAR(ann->GetStatRate(4), 0.5f / 0.5f, 1e-4);
    ann->SetSendInterval(0.1f);
    ann->AdaptSendInterval(0.1f);
    // a = 1 (drop rate far above 4%), b = 1 (its rise, capped): g = 2.
    EXPECT_FLOAT_EQ(ann->GetSendInterval(), 0.1f * (1.0f + 2.0f * 0.1f * 0.65f));
}

TEST_F(PlayerTest, ClientFollowsTheShareTheServerAllows)
{
    CPlayer* ann = RunningClientPlayer();
    Client()->m_counters = {0, 0, 0, 0};
    Receive(-2, ServerStats(ann->GetId(), 10.0f, {0, 0, 0, 0}));
    for (int i = 0; i < 10; ++i)
        ann->TickNetworkUpdates(0.1f);
    // 300 of which 100 loaded, over one second: own = load x bandwidth = 100 against a share of 10.
    Client()->m_counters = {0, 0, 0, 0};
    Receive(-2, ServerStats(ann->GetId(), 10.0f, {0, 0, 200, 100}));
    EXPECT_FLOAT_EQ(ann->GetAllowedShare(), 10.0f);
    // The total rate is 300 per second and the loaded part one third of it, so the product is 100,
    // ten times the share of 10.
    float own = ann->GetNetStats().m_s2 * ann->GetNetStats().m_s0;
    EXPECT_NEAR(own, 100.0f, 1e-3);
    ann->SetSendInterval(0.05f);
    ann->AdaptSendInterval(0.1f);
    // Going over the share and the usual shrinking both act in one step. The overrun of 10 - 1 = 9
    // adds 18 percent, the shrinking takes off 2.5 percent, and 0.05 ends at about 0.0575, well
    // inside the client's limits.
    float expected = 0.05f * (1.0f + (own / 10.0f - 1.0f) * 0.1f * 0.2f) * (1.0f - 0.1f * 0.25f);
    EXPECT_NEAR(ann->GetSendInterval(), expected, 1e-6);
}

TEST_F(PlayerTest, AHostileShareNeverLeavesTheSendIntervalUndefined)
{
    CPlayer* ann = RunningClientPlayer();
    Client()->m_counters = {0, 0, 0, 0};
    Receive(-2, ServerStats(ann->GetId(), 10.0f, {0, 0, 0, 0}));
    for (int i = 0; i < 10; ++i)
        ann->TickNetworkUpdates(0.1f);
    Client()->m_counters = {0, 0, 0, 0};
    // The smallest share there is: our load over it overflows, and two ticks may share a millisecond.
    Receive(-2, ServerStats(ann->GetId(), std::numeric_limits<float>::denorm_min(), {0, 0, 200, 100}));
    ann->SetSendInterval(0.05f);
    // The load divided by this share is infinite, and infinity times a tick of zero is NaN. A NaN
    // fails every ordered comparison, so limits tested with less and greater would let it through;
    // the interval has to stay at 0.05 instead.
    ann->AdaptSendInterval(0.0f);
    EXPECT_FLOAT_EQ(ann->GetSendInterval(), 0.05f);
    // With a real time step the growth is infinite but not NaN, so the upper limit catches it and
    // gives 0.25.
    ann->AdaptSendInterval(0.1f);
    EXPECT_FLOAT_EQ(ann->GetSendInterval(), 0.25f);
}

TEST_F(PlayerTest, ClientSendsControlsAndStatisticsOnItsClock)
{
    CPlayer* ann = RunningClientPlayer();
    LoadLevel();
    FakeAvatar* avatar = AddAvatarObject();
    ann->AddAvatar(avatar->GetId());
    // Four different values reveal the order in which the counters are written: the first is
    // expected at offset 43 and the last at 55.
    Client()->m_counters = {1, 2, 3, 4};
    TakeSent();
    int controls = 0;
    std::vector<Wire> stats;
    for (int i = 0; i < 10; ++i)
    {
        // The queue is drained after every tick, so each message is counted once. Type 40 must
        // appear in all ten ticks, while statistics go out about every 0.4 seconds and so fit
        // twice into one second.
        ann->TickNetworkUpdates(0.1f);
        for (const Wire& wire : TakeSent())
        {
            if (wire.Type() == 40)
                ++controls;
            if (wire.Type() == PLAYER_MSG_CLIENT_STATS)
                stats.push_back(wire);
            EXPECT_FALSE(wire.guaranteed);
            EXPECT_TRUE(wire.reliable);
        }
    }
    EXPECT_EQ(controls, 10);
    ASSERT_EQ(stats.size(), 2u); // at 0.4 and 0.8 seconds
    EXPECT_EQ(stats[0].bytes.size(), 59u);
    EXPECT_EQ(stats[0].Int(43), 1);
    EXPECT_EQ(stats[0].Int(55), 4);
    EXPECT_NEAR(ann->GetClock(), 1.0f, 1e-5);
}

TEST_F(PlayerTest, SilentPeerIsCountedAsDroppingAndOldSamplesExpire)
{
    CPlayer* ann = RunningClientPlayer();
    // This sample is stamped at clock zero and is the only real one in the test. What the lists
    // gain later is made by the player itself.
    Receive(-2, ServerStats(ann->GetId(), 0.0f, {0, 0, 5, 5}));
    ASSERT_EQ(ann->GetPeerSamples().size(), 1u);
    test::LogCapture log;
    for (int i = 0; i < 12; ++i)
        ann->TickNetworkUpdates(0.1f);
    EXPECT_EQ(ann->GetPeerSamples().size(), 1u); // 1.2 seconds: not yet stale
    ann->TickNetworkUpdates(0.1f);
    // The thirteenth tick passes the silence limit, and the last peer counters are stored again
    // with the current time. Since the received count stands still, whatever is sent meanwhile
    // counts as dropped. An own sample is added along with it, because the two lists are compared
    // pairwise and must stay equally long.
    ASSERT_EQ(ann->GetPeerSamples().size(), 2u);
    EXPECT_NEAR(ann->GetPeerSamples().back().m_time, 1.3f, 1e-5);
    EXPECT_EQ(ann->GetPeerSamples().back().m_counters.m_c3, 5);
    EXPECT_EQ(ann->GetOwnSamples().size(), 2u);
    EXPECT_TRUE(
        log.Contains("CPlayer::TickNetworkUpdates - warning no recent from server - forcing a push to "
                     "increase drops measured!\n"));
    // Samples older than three seconds leave, the newest always stays.
    for (int i = 0; i < 40; ++i)
        ann->TickNetworkUpdates(0.1f);
    ASSERT_GE(ann->GetPeerSamples().size(), 2u);
    EXPECT_LE(ann->GetClock() - ann->GetPeerSamples().front().m_time, 3.0f + 1e-4f);
    EXPECT_EQ(ann->GetPeerSamples().size(), ann->GetOwnSamples().size());
}

TEST_F(PlayerTest, NoNetworkUpdatesOutsideARunningNetworkedSession)
{
    CPlayer* ann = RunningServerPlayer();
    GetSession()->SetState(SESSION_PAUSED, DESTINATION_LOCAL);
    // The clock serves as the witness, since it advances whenever network updates run. Two
    // conditions are tested apart: first a networked session that is paused, then a running one
    // that is standalone.
    ann->TickNetworkUpdates(1.0f);
    EXPECT_EQ(ann->GetClock(), 0.0f);
    Start(WORLD_MODE_STANDALONE);
    CPlayer* bob = AddPlayer("Bob", 0, 0);
    GetSession()->SetState(SESSION_RUNNING, DESTINATION_LOCAL);
    bob->TickNetworkUpdates(1.0f);
    EXPECT_EQ(bob->GetClock(), 0.0f);
}

TEST_F(PlayerTest, ReliableStatesGoInIdOrderToTheJoiningPlayer)
{
    FakeAvatar* levelObject = AddLevelObject(1.0f, OBJECT_FLAG_UNRELIABLE);
    CPlayer* ann = RunningServerPlayer();
    LoadLevel();
    CTeam* team = AddTeam("team");
    TakeSent();
    test::LogCapture log;
    ann->SendReliableStates();
    std::vector<Wire> sent = TakeSent();
    std::vector<int32_t> ids;
    for (const Wire& wire : sent)
    {
        ids.push_back(wire.Id());
        EXPECT_EQ(wire.peer, 5);
        EXPECT_TRUE(wire.guaranteed);
        // The flag on the level object changes only how its state is marked, not whether it is
        // sent: it still goes out as guaranteed, but not as reliable.
        EXPECT_EQ(wire.reliable, wire.Id() != levelObject->GetId());
    }
    // The expected ids are sorted here because the objects are created in a different order than
    // listed, while the sent ids are compared as they came. This way the order of sending is
    // tested too.
    std::vector<int32_t> expected = {ann->GetId(), levelObject->GetId(), team->GetId()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(log.Contains("CSessionManager: Sending reliable State of <Team>, ID = "));
}

} // namespace
