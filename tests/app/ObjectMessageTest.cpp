/*
 * Tests how the game world packs, routes, receives and rejects object messages, and how it hands
 * out object ids. Messages leave through SendObjectMessage or PackObjectMessage and land in
 * rec.sent, while incoming bytes enter through the world's message receiver and reach FakeObject,
 * which records them. Packed messages wait in one shared buffer until the peer changes, the space
 * runs out or FlushPackedMessages is called, so tests flush before they count. The session mode
 * decides both the routing and who may assign ids, and starting a session begins the numbering
 * again.
 */
#include "WorldFixture.h"

#include "support/TempDir.h"

using test::FakeObject;
using test::MakeMessage;

namespace
{

class ObjectMessageTest : public test::WorldTest
{
protected:
    void Send(int32_t destination, uint16_t size, int32_t id = 77, uint8_t type = 20)
    {
        // This buffer is gone when Send returns, yet a flush may come much later, so the world
        // must hold its own copy of what it packs.
        std::vector<uint8_t> message = MakeMessage(size, id, type);
        world->SendObjectMessage(destination, message.data(), true, true);
    }
    void Receive(const std::vector<uint8_t>& bytes)
    {
        // Enters the bytes as if peer 9 had sent them. The length is passed separately, so it can
        // disagree with the size in the header.
        world->GetMessageReceiver()->Receive(9, bytes.data(), uint32_t(bytes.size()));
    }
    FakeObject* AddObject()
    {
        auto* object = new FakeObject();
        // Requesting -1 leaves the choice of id to the world. The tests do not delete an object
        // after it has been registered this way.
        world->RegisterObject(object, -1);
        return object;
    }
};

// The layout is a two-byte size, a four-byte signed object id and a one-byte type. The id -2
// becomes FE FF FF FF and must come back negative.
TEST_F(ObjectMessageTest, HeaderIsSevenLittleEndianBytes)
{
    uint8_t message[7];
    WriteMessageHeader(message, 0x1234, -2, 9);
    EXPECT_EQ(std::vector<uint8_t>(message, message + 7),
              (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 9}));
    EXPECT_EQ(GetMessageSize(message), 0x1234);
    EXPECT_EQ(GetMessageObjectId(message), -2);
    EXPECT_EQ(GetMessageType(message), 9);
}

TEST_F(ObjectMessageTest, PackingOnAServer)
{
    world->StartSession(WORLD_MODE_SERVER);
    struct Case
    {
        const char* name;
        std::vector<std::pair<int32_t, uint16_t>> sends; // destination, size
        std::vector<std::pair<int32_t, uint16_t>> expected; // peer, size on the wire, after a flush
        std::vector<int> counts; // container counts (0: unwrapped)
    };
    // A container costs 8 bytes, the header and a count: 8 + 3 * 20 = 68 and 8 + 2 * 200 = 408. A
    // third message of 200 would make 608, past the limit, so it starts afresh and then travels
    // alone without a wrapper.
    const Case cases[] = {
        {"three small to one peer travel together", {{5, 20}, {5, 20}, {5, 20}}, {{5, 68}}, {3}},
        {"a new peer flushes the first container", {{5, 20}, {5, 20}, {5, 20}, {6, 20}}, {{5, 68}, {6, 20}}, {3, 0}},
        {"a single message goes unwrapped", {{5, 20}}, {{5, 20}}, {0}},
        {"300 bytes bypass and flush first", {{5, 20}, {5, 20}, {5, 300}}, {{5, 48}, {5, 300}}, {2, 0}},
        {"a full container is sent before it overflows", {{5, 200}, {5, 200}, {5, 200}}, {{5, 408}, {5, 200}}, {2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rec.sent.clear();
        for (auto [destination, size] : c.sends)
            Send(destination, size);
        // The last messages of a case are still in the buffer here. Without the flush they would
        // be missing, or would spill into the next case.
        world->FlushPackedMessages();
        ASSERT_EQ(rec.sent.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            const test::SentMessage& sent = rec.sent[i];
            EXPECT_EQ(sent.via, "server");
            EXPECT_EQ(sent.peer, c.expected[i].first);
            EXPECT_EQ(GetMessageSize(sent.bytes.data()), c.expected[i].second);
            if (c.counts[i] > 0)
            {
                EXPECT_EQ(GetMessageType(sent.bytes.data()), MESSAGE_TYPE_CONTAINER);
                EXPECT_EQ(GetMessageObjectId(sent.bytes.data()), 0);
                EXPECT_EQ(sent.bytes[7], c.counts[i]);
            }
            else
            {
                // An unwrapped message keeps its own object id, the default 77 of Send, where a
                // container has id 0.
                EXPECT_EQ(GetMessageObjectId(sent.bytes.data()), 77);
            }
        }
    }
}

TEST_F(ObjectMessageTest, ContainerHoldsAtMost255Messages)
{
    world->StartSession(WORLD_MODE_SERVER);
    // Messages of 7 bytes reach the size limit long before a count of 255: within 512 bytes at
    // most (512 - 8) / 7 = 72 fit.
    for (int i = 0; i < 256; ++i)
        world->PackObjectMessage(5, MakeMessage(7, 3, 20).data(), true, true); // 8 + 255 * 7 > 512: size rules too
    world->FlushPackedMessages();
    size_t total = 0;
    for (const test::SentMessage& sent : rec.sent)
    {
        EXPECT_LE(GetMessageSize(sent.bytes.data()), CONTAINER_MAX_SIZE);
        // A container adds its count byte and a bare message adds 1, so a total of 256 means that
        // none was lost or sent twice.
        total += GetMessageType(sent.bytes.data()) == MESSAGE_TYPE_CONTAINER ? sent.bytes[7] : 1;
    }
    EXPECT_EQ(total, 256u);
}

// No session is started, so the world is in its default mode. A send to remote players reaches
// nobody, while a send to all players or to peer 5 comes back to the local object.
TEST_F(ObjectMessageTest, StandaloneDeliversLocallyWithSenderZeroAndDropsRemoteSends)
{
    FakeObject* object = AddObject();
    std::vector<uint8_t> message = MakeMessage(12, object->GetId(), 20);
    world->SendObjectMessage(DESTINATION_REMOTE_PLAYERS, message.data(), true, true);
    world->FlushPackedMessages();
    EXPECT_TRUE(object->m_messages.empty());
    world->SendObjectMessage(DESTINATION_ALL_PLAYERS, message.data(), true, true);
    world->SendObjectMessage(5, message.data(), true, true);
    ASSERT_EQ(object->m_messages.size(), 2u);
    EXPECT_EQ(object->m_messages[0].sender, 0);
    EXPECT_EQ(object->m_messages[1].sender, 0);
    EXPECT_EQ(object->m_messages[0].bytes, message);
}

TEST_F(ObjectMessageTest, ServerAndClientRouteByDestination)
{
    world->StartSession(WORLD_MODE_SERVER);
    FakeObject* object = AddObject();
    int32_t id = object->GetId();
    rec.remotePeers = {11, 12};
    rec.hasLocalPlayers = true;
    std::vector<uint8_t> message = MakeMessage(10, id, 20);
    world->SendObjectMessage(DESTINATION_ALL_PLAYERS, message.data(), true, true);
    // Both copies are out without a flush, so a message to all players does not wait in the packed
    // buffer as one to a single peer does.
    ASSERT_EQ(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[0].peer, 11);
    EXPECT_EQ(rec.sent[1].peer, 12);
    ASSERT_EQ(object->m_messages.size(), 1u);
    // On a server, local delivery names DESTINATION_LOCAL as the sender, where a standalone world
    // gives 0.
    EXPECT_EQ(object->m_messages[0].sender, DESTINATION_LOCAL);

    world->SendObjectMessage(DESTINATION_LOCAL, message.data(), true, true);
    EXPECT_EQ(object->m_messages.size(), 2u);
    EXPECT_EQ(rec.sent.size(), 2u);

    world->StartSession(WORLD_MODE_CLIENT);
    rec.sent.clear();
    world->SendObjectMessage(DESTINATION_ALL_PLAYERS, message.data(), true, true);
    // A client does not fan out by itself: a message to all players leaves once, through the
    // client connection.
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0].via, "client");
}

TEST_F(ObjectMessageTest, SendToUnsetDestinationIsRefused)
{
    test::LogCapture log;
    Send(DESTINATION_UNSET, 12, 42, 20);
    EXPECT_TRUE(log.Contains(
        "CGameWorld: Warning - ignoring send to unitialized network ID, objID=42, type=20, size=12\n"));

    world->StartSession(WORLD_MODE_SERVER);
    log.Clear();
    // Packing accepts the unset destination; it is the flush that notices it, logs twice and sends
    // nothing.
    world->PackObjectMessage(DESTINATION_UNSET, MakeMessage(12, 42, 20).data(), true, true);
    world->FlushPackedMessages();
    EXPECT_TRUE(log.Contains("FlushPackedMessages: Bad Network ID!\n"));
    EXPECT_TRUE(log.Contains("ignoring send to unitialized network ID"));
    EXPECT_TRUE(rec.sent.empty());
}

// Delivering a packed container runs object code that may send again. While the flush walks the
// buffer, packing into it is refused, a nested flush does nothing, and an ordinary send goes
// straight out.
TEST_F(ObjectMessageTest, ReentrantFlushNeverTouchesThePackedBuffer)
{
    world->StartSession(WORLD_MODE_SERVER);
    FakeObject* object = AddObject();
    rec.hasLocalPlayers = true;
    int handled = 0;
    object->m_onMessage = [&] {
        // The container holds two messages, so the handler runs twice. It acts on the first only,
        // which keeps the expected counts fixed.
        if (++handled > 1)
            return;
        test::LogCapture log;
        world->PackObjectMessage(5, MakeMessage(9, 3, 20).data(), true, true);
        EXPECT_TRUE(log.Contains("CGameWorld::PackObjectMessage -- error - packed buffer in use!"));
        world->FlushPackedMessages(); // ignored during the flush
        // Sent alone while the flush is in progress.
        world->SendObjectMessage(6, MakeMessage(9, 3, 20).data(), true, true);
    };
    // Two messages for the local receiver travel in one container to destination -2... which
    // bypasses packing on a server, so pack them directly.
    std::vector<uint8_t> message = MakeMessage(10, object->GetId(), 20);
    world->PackObjectMessage(DESTINATION_LOCAL, message.data(), true, true);
    world->PackObjectMessage(DESTINATION_LOCAL, message.data(), true, true);
    world->FlushPackedMessages();
    EXPECT_EQ(handled, 2);
    // Only the send to peer 6 went out; the message refused by PackObjectMessage for peer 5 is
    // dropped, not kept for later.
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(rec.sent[0].peer, 6);
    EXPECT_EQ(GetMessageSize(rec.sent[0].bytes.data()), 9);
}

TEST_F(ObjectMessageTest, DestroyMessageClosesTheObjectAndAServerAnnouncesClosing)
{
    FakeObject* object = AddObject();
    test::LogCapture log;
    Receive(MakeMessage(7, object->GetId(), MESSAGE_TYPE_DESTROY));
    EXPECT_TRUE(object->IsClosing());
    EXPECT_TRUE(log.Contains("GameWorld: Handling Destroy Message for Object ID=2, fake\n"));

    // The new session starts numbering again, which is why the second object also logs as ID 2.
    world->StartSession(WORLD_MODE_SERVER);
    rec.remotePeers = {11};
    FakeObject* networked = AddObject();
    networked->SetFlags(OBJECT_FLAG_NETWORKED);
    networked->RequestDestroy();
    ASSERT_EQ(rec.sent.size(), 1u);
    // A destroy message is the bare header of 7 bytes; the object id in it says everything.
    EXPECT_EQ(rec.sent[0].bytes, MakeMessage(7, networked->GetId(), MESSAGE_TYPE_DESTROY));
    EXPECT_TRUE(log.Contains("CGameObject: Destroy Message Sent for Object ID=2, fake\n"));
}

TEST_F(ObjectMessageTest, CreateMessageForAKnownIdGoesToThatObject)
{
    FakeObject* object = AddObject();
    int created = 0;
    rec.createObject = [&](int32_t) -> CGameObject* {
        ++created;
        return new FakeObject();
    };
    std::vector<uint8_t> message = MakeMessage(16, object->GetId(), MESSAGE_TYPE_CREATE_ACTIVE);
    Receive(message);
    // The id is looked up before the factory is asked, so a repeated create message cannot replace
    // a living object.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(object->m_messages.size(), 1u);
}

TEST_F(ObjectMessageTest, CreateMessageForANewIdCreatesRegistersAndActivates)
{
    FakeObject* made = nullptr;
    int32_t askedClass = -1;
    rec.createObject = [&](int32_t classNumber) -> CGameObject* {
        askedClass = classNumber;
        made = new FakeObject();
        return made;
    };
    world->StartSession(WORLD_MODE_CLIENT); // a client keeps the server's id
    std::vector<uint8_t> message = MakeMessage(16, 30, MESSAGE_TYPE_CREATE);
    // The class number is read from byte 11 and the owner id from the four bytes at 12, so 16
    // bytes is the least that holds both.
    message[11] = 3;
    WriteMessageInt32(message.data() + 12, 12);
    Receive(message);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(askedClass, 3);
    EXPECT_EQ(made->GetId(), 30);
    EXPECT_EQ(made->GetOwnerId(), 12);
    EXPECT_EQ(world->FindObject(30), made);
    // MESSAGE_TYPE_CREATE activates the object with false; ServerRegistrationSendsTheCreateMessage
    // below shows true together with the active type.
    EXPECT_EQ(made->m_activations, std::vector<bool>{false});

    // An object that cannot read its create message is deleted.
    rec.createObject = [&](int32_t) -> CGameObject* {
        auto* refusing = new FakeObject();
        refusing->m_acceptMessages = false;
        return refusing;
    };
    message = MakeMessage(16, 31, MESSAGE_TYPE_CREATE_ACTIVE);
    Receive(message);
    EXPECT_EQ(world->FindObject(31), nullptr);
}

TEST_F(ObjectMessageTest, UnknownObjectAndSystemMessagesAreLogged)
{
    test::LogCapture log;
    Receive(MakeMessage(9, 55, 20));
    EXPECT_TRUE(log.Contains("GameWorld: warning: Object ID 55 Does not Exist to Receive Message!!!\n"));
    world->GetMessageReceiver()->ReceiveSystemMessage(3, 0);
    EXPECT_TRUE(log.Contains("CGameWorldMessageReceiver: Unknown System Message!\n"));
    world->GetMessageReceiver()->ReceiveSystemMessage(SYSTEM_MESSAGE_PLAYER_DISCONNECTED, 4);
    EXPECT_TRUE(log.Contains("CGameWorld: Handling Player Disconnect...\n"));
}

TEST_F(ObjectMessageTest, MalformedInputIsDroppedWithALogLine)
{
    FakeObject* object = AddObject();
    int32_t id = object->GetId();
    std::vector<uint8_t> good = MakeMessage(9, id, 20);
    // The count is a separate argument so that it can disagree with the parts. The header is
    // written last, when the total size is known.
    auto container = [&](std::vector<std::vector<uint8_t>> parts, int count) {
        std::vector<uint8_t> bytes(8);
        for (auto& part : parts)
            bytes.insert(bytes.end(), part.begin(), part.end());
        WriteMessageHeader(bytes.data(), uint16_t(bytes.size()), 0, MESSAGE_TYPE_CONTAINER);
        bytes[7] = uint8_t(count);
        return bytes;
    };
    std::vector<uint8_t> zeroSize = good;
    WriteMessageUInt16(zeroSize.data(), 0);
    std::vector<uint8_t> oversize = good;
    WriteMessageUInt16(oversize.data(), 400);
    std::vector<uint8_t> innerZero = container({good, zeroSize}, 2);
    std::vector<uint8_t> shortCreate = MakeMessage(12, 90, MESSAGE_TYPE_CREATE_ACTIVE);
    std::vector<uint8_t> truncatedContainer = container({good, good}, 2);
    // The header still says 8 + 2 * 9 = 26 bytes but only 22 arrive. The size is checked before
    // the walk starts, so not even the intact first message is delivered.
    truncatedContainer.resize(truncatedContainer.size() - 4);
    std::vector<uint8_t> containerTooShort = MakeMessage(7, 0, MESSAGE_TYPE_CONTAINER);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t delivered; // messages the object gets before the fault
    };
    // Faults in the outer message deliver nothing. A fault found during the walk through a
    // container keeps what came before it: with one part and a count of 3, the first message
    // arrives and the rest is dropped. A container inside a container is not opened.
    const Case cases[] = {
        {"shorter than a header", {7, 0, 2}, 0},
        {"size 0", zeroSize, 0},
        {"size past the received bytes", oversize, 0},
        {"count beyond the container", container({good}, 3), 1},
        {"inner message of size 0", innerZero, 1},
        {"truncated container", truncatedContainer, 0},
        {"nested container", container({container({good}, 1)}, 1), 0},
        {"container shorter than its header", containerTooShort, 0},
        {"create message without class and owner", shortCreate, 0},
    };
    // With a working factory, a short create message that got through would leave an object with
    // id 90, which the last check rules out.
    rec.createObject = [](int32_t) -> CGameObject* { return new FakeObject(); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The object is shared by all cases, so the messages of the previous case must go first.
        object->m_messages.clear();
        test::LogCapture log;
        Receive(c.bytes);
        EXPECT_EQ(object->m_messages.size(), c.delivered);
        EXPECT_TRUE(log.Contains("CGameWorldMessageReceiver::Receive -- dropping")) << log.Text();
    }
    EXPECT_EQ(world->FindObject(90), nullptr);
}

TEST_F(ObjectMessageTest, MessageBufferIsReusedAndFilled)
{
    uint8_t* first = world->GetMessageBuffer(64);
    EXPECT_EQ(first[0], 0xCD);
    EXPECT_EQ(first[63], 0xCD);
    first[0] = 1;
    uint8_t* second = world->GetMessageBuffer(32);
    // A later request reuses the same memory and fills it again, so a pointer from an earlier call
    // must not be relied on after the next one.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second[0], 0xCD);
}

// One row of the id table. A mode of 0 stands for a world without a network mode, and
// expectedResult is what RegisterObject returns, with 0 for an object that was not registered.
struct IdCase
{
    const char* name;
    int32_t mode;
    uint32_t flags;
    int32_t requested;
    int32_t expectedResult;
    int32_t expectedId;
    uint32_t expectedNext; // next id after
};

class ObjectIdTest : public test::WorldTest, public ::testing::WithParamInterface<IdCase>
{
};

TEST_P(ObjectIdTest, AssignsByMode)
{
    const IdCase& c = GetParam();
    world->StartSession(c.mode == 0 ? WORLD_MODE_STANDALONE : c.mode);
    world->RegisterObject(new FakeObject(), 9); // next id becomes 10 (on a client: ignored)
    // Mode 0 is set only after the object with id 9 is registered, since registering does nothing
    // in that mode and the next id would not reach 10.
    if (c.mode == 0)
        world->SetMode(0);
    auto* object = new FakeObject();
    object->ClearFlags(OBJECT_FLAG_IDENTIFIED);
    object->SetFlags(c.flags);
    // An id that no case assigns: if it is still -7 afterwards, RegisterObject did not touch the
    // object.
    object->SetId(-7);
    test::LogCapture log;
    int32_t result = world->RegisterObject(object, c.requested);
    EXPECT_EQ(result, c.expectedResult);
    // When a client turns away an identified object, the test leaves that object alone from here
    // on: its id is not read, and it is not deleted below.
    if (result != 0 || !(c.flags & OBJECT_FLAG_IDENTIFIED) || c.mode != WORLD_MODE_CLIENT)
    {
        EXPECT_EQ(object->GetId(), c.expectedId);
    }
    EXPECT_EQ(world->GetNextObjectId(), c.expectedNext);
    if (c.mode == WORLD_MODE_CLIENT && result == 0 && (c.flags & OBJECT_FLAG_IDENTIFIED))
    {
        EXPECT_TRUE(log.Contains((c.flags & OBJECT_FLAG_NOTIFY_SERVER) ? "GameWorld: Notifying Server of New Object\n"
                                                                        : "GameWorld: Ignoring New Object Creation\n"));
    }
    if (result <= 0 && !(c.mode == WORLD_MODE_CLIENT && (c.flags & OBJECT_FLAG_IDENTIFIED)))
        delete object; // not kept by anyone (no level)
}

constexpr uint32_t kTable = OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_IN_WORLD_TABLE;

// The next id becomes the larger of its old value and the assigned id plus one: from 10, a request
// for 40 gives 41 and a request for 5 leaves 10. Both 0 and -1 count as no request. On a client
// the object with id 9 was ignored, so its next id is still 2 unless the object may be created
// there.
INSTANTIATE_TEST_SUITE_P(
    Modes, ObjectIdTest,
    ::testing::Values(
        IdCase{"request_40_moves_next_to_41", WORLD_MODE_STANDALONE, kTable, 40, 40, 40, 41},
        IdCase{"no_request_takes_next", WORLD_MODE_STANDALONE, kTable, -1, 10, 10, 11},
        IdCase{"zero_request_takes_next", WORLD_MODE_SERVER, kTable, 0, 10, 10, 11},
        IdCase{"request_5_below_next_keeps_next", WORLD_MODE_STANDALONE, kTable, 5, 5, 5, 10},
        IdCase{"unidentified_gets_minus_one", WORLD_MODE_STANDALONE, OBJECT_FLAG_IN_WORLD_TABLE, 40, 0, -1, 10},
        IdCase{"client_ignores_foreign_object", WORLD_MODE_CLIENT, kTable, 40, 0, 0, 2},
        IdCase{"client_notifies_server", WORLD_MODE_CLIENT, kTable | OBJECT_FLAG_NOTIFY_SERVER, 40, 0, 0, 2},
        IdCase{"client_creatable_takes_request", WORLD_MODE_CLIENT, kTable | OBJECT_FLAG_CLIENT_CREATABLE, 40, 40, 40,
               41},
        IdCase{"no_network_mode_registers_nothing", 0, kTable, 40, 0, -7, 10}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// A low request after a high one must not pull the next id back, or id 40 could be handed out
// twice.
TEST_F(ObjectMessageTest, IdsFortyThenFive)
{
    world->RegisterObject(new FakeObject(), 9);
    EXPECT_EQ(world->RegisterObject(new FakeObject(), 40), 40);
    EXPECT_EQ(world->GetNextObjectId(), 41u);
    EXPECT_EQ(world->RegisterObject(new FakeObject(), 5), 5);
    EXPECT_EQ(world->GetNextObjectId(), 41u);
}

TEST_F(ObjectMessageTest, ServerRegistrationSendsTheCreateMessage)
{
    world->StartSession(WORLD_MODE_SERVER);
    rec.remotePeers = {11};
    auto* object = new FakeObject();
    object->SetFlags(OBJECT_FLAG_CREATE_TO_ALL);
    int32_t id = world->RegisterObject(object, -1);
    // The create message waits in the packed buffer like other small messages, so it is flushed
    // before the check.
    world->FlushPackedMessages();
    ASSERT_EQ(rec.sent.size(), 1u);
    EXPECT_EQ(GetMessageObjectId(rec.sent[0].bytes.data()), id);
    EXPECT_EQ(GetMessageType(rec.sent[0].bytes.data()), MESSAGE_TYPE_CREATE_ACTIVE);
    EXPECT_EQ(object->m_activations, std::vector<bool>{true});
}

TEST_F(ObjectMessageTest, ObjectFlagsSetFromEightSwitches)
{
    FakeObject object;
    // Starts from no flags, so the values below come from the switches alone.
    object.ClearFlags(~0u);
    object.SetObjectFlags(true, true, false, true, true, false, true, true);
    EXPECT_EQ(object.GetFlags(), 0x1u | 0x200 | 0x2 | 0x4 | 0x20 | 0x100 | 0x800);
    object.SetObjectFlags(false, false, true, false, false, true, false, false);
    // Flags from the first call such as 0x1 and 0x800 are gone, so a false switch clears its flag
    // and does not just leave it unset.
    EXPECT_EQ(object.GetFlags(), 0x200u | 0x8);
    object.SetObjectFlags(false, false, false, false, false, false, false, false);
    EXPECT_EQ(object.GetFlags(), 0u);
}

// The two objects own each other. Following the chain finds neither a team nor a player, so the
// lookups must stop by themselves and return null and -1.
TEST_F(ObjectMessageTest, OwnerChainsEndEvenWhenTheyLoop)
{
    FakeObject* a = AddObject();
    FakeObject* b = AddObject();
    a->SetOwnerId(b->GetId());
    b->SetOwnerId(a->GetId());
    EXPECT_EQ(a->GetTeam(), nullptr);
    EXPECT_EQ(a->GetOwningPlayerId(), -1);
    a->SetOwningPlayerId(44);
    // Setting the player has to end in the loop as well. Where in the loop it stops is left open,
    // so the mark may be on either object.
    EXPECT_TRUE(a->HasFlags(OBJECT_FLAG_OWNER_CHANGED) || b->HasFlags(OBJECT_FLAG_OWNER_CHANGED));
}

} // namespace
