// What the session, the players and the world do when an object they made is not registered: a
// client owns none of the objects a join, an avatar request or a spawn makes, and registering there
// deletes them. Also the create message of a server object whose owner has no network id yet.
#include "SessionFixture.h"
#include "WorldFixture.h"

#include "support/TempDir.h"

using test::JoinRequest;
using test::Message;
using test::OfType;
using test::Wire;

namespace
{

// Places a client's objects by hand, because the AddTeam and AddPlayer of SessionTest go through
// RegisterObject, which deletes the object in a client session.
class RegistrationTest : public test::SessionTest
{
protected:
    // A client's objects come with the ids the server's create messages gave.
    CTeam* ClientTeam(int32_t id)
    {
        auto* team = static_cast<CTeam*>(world->CreateObject(OBJECT_CLASS_TEAM));
        team->SetTeamName("red");
        // The id has to be there before AssignObjectId runs, since a client gives out none itself.
        team->SetId(id);
        world->AssignObjectId(team, -1);
        return team;
    }
};

TEST_F(RegistrationTest, AClientRefusesAJoinAndMakesNoPlayer)
{
    CSessionManager* session = Start(WORLD_MODE_CLIENT);
    CTeam* team = ClientTeam(10);
    // Counted after the team is in, so a player object left behind by the join would show as a
    // difference.
    const size_t objects = world->GetObjectTable().size();
    TakeSent();
    test::LogCapture log;

    // Two names from network id 7: Ann asks for the first team and Bob's 255 means no choice. On a
    // server with teams such a request makes two players.
    Receive(7, JoinRequest({"Ann", "Bob"}, {0, 255}));

    EXPECT_TRUE(log.Contains("CSessionManager: Handling Player Join...\n"));
    EXPECT_TRUE(log.Contains("CSessionManager: Ignoring Player Join - joins are the server's to handle\n"));
    EXPECT_FALSE(log.Contains("Sending New Player ID Message"));
    EXPECT_TRUE(session->GetJoinedPlayerIds().empty());
    EXPECT_TRUE(team->GetPlayers().empty());
    EXPECT_EQ(world->GetObjectTable().size(), objects);
    EXPECT_TRUE(OfType(TakeSent(), SESSION_MSG_NEW_PLAYER).empty());
}

TEST_F(RegistrationTest, AClientGivesNoAvatarIdForAnAvatarRequest)
{
    Start(WORLD_MODE_CLIENT);
    CTeam* team = ClientTeam(10);
    CPlayer* ann = static_cast<CPlayer*>(world->CreateObject(OBJECT_CLASS_PLAYER));
    ann->Init("Ann", team->GetId(), -2, 0);
    ann->SetId(20);
    world->AssignObjectId(ann, -1);
    world->m_avatarsAvailable = true; // the avatar is made, and registering it on a client deletes it
    TakeSent();
    test::LogCapture log;

    // The message carries Ann's id, so it is meant for her and not for the session. Its 15 bytes
    // are the 7-byte header and eight zero bytes.
    Receive(-2, Message(15, ann->GetId(), PLAYER_MSG_REQUEST_AVATAR));

    // Two refusals in a row: the world declines the new avatar, then the player finds it was not
    // registered and lists nothing, neither with itself nor with its team.
    EXPECT_TRUE(log.Contains("GameWorld: Ignoring New Object Creation\n"));
    EXPECT_TRUE(log.Contains("CPlayer: id(20) Avatar Not Registered!\n"));
    EXPECT_TRUE(ann->GetAvatarIds().empty());
    EXPECT_TRUE(team->GetAvatars().empty());
    EXPECT_TRUE(OfType(TakeSent(), PLAYER_MSG_NEW_AVATAR).empty());
}

TEST_F(RegistrationTest, AServerCreateMessageToAnOwnerWithoutANetworkIdIsRefusedAloud)
{
    Start(WORLD_MODE_SERVER);
    CTeam* team = AddTeam("red");
    CPlayer* ann = AddPlayer("Ann", team->GetId(), 5);
    // Ann stays in the world's table, so the object below has an owner that can be found but not
    // reached.
    ann->MarkDisconnected(); // network id -1
    ASSERT_EQ(ann->GetNetworkId(), -1);
    TakeSent();
    test::LogCapture log;

    auto* object = new test::FakeAvatar();
    // Flag and owner are both set before RegisterObject, because registering is what sets off the
    // create message.
    object->SetFlags(OBJECT_FLAG_CREATE_TO_OWNER);
    object->SetOwnerId(ann->GetId());
    const int32_t id = world->RegisterObject(object, -1);

    EXPECT_GE(id, 2);
    char line[160];
    std::snprintf(
        line, sizeof(line),
        "CGameWorld: Warning - ignoring send to unitialized network ID, objID=%d, type=3, size=16\n", id);
    EXPECT_TRUE(log.Contains(line)) << log.Text();
    EXPECT_TRUE(TakeSent().empty());
}

// A world whose data set finds spawn assets by a test's list and whose AI manager records what it is
// given; objects of classes 0 to 2 are test objects.
class SpawnTest : public test::WorldTest
{
protected:
    // calls lists what the seams were asked to do, in order; assetFound decides whether the asset
    // lookup succeeds.
    struct Record
    {
        std::vector<std::string> calls;
        bool assetFound = true;
    };
    // Static, so the seam lambdas reach it without capturing the fixture. It outlives a test,
    // hence the reset in SetUp.
    static Record& Rec()
    {
        static Record record;
        return record;
    }

    // Drops the base fixture's world and builds another once the seams are filled, so that its
    // Init already meets them.
    void SetUp() override
    {
        WorldTest::SetUp();
        delete world;
        Rec() = Record();
        CWorldSeams& seams = GetWorldSeams();
        // The record's address only serves as a handle that is not null; the lambdas here never
        // read through it. The asset below is made the same way.
        seams.ai.Create = []() { return reinterpret_cast<CAIMan*>(&Rec()); };
        seams.ai.TakeSpawnedObject = [](CAIMan*, CGameObject* object, const CSpawnRecord& record)
        { Rec().calls.push_back("ai takes " + std::string(object->GetName()) + " " + record.m_actionName); };
        seams.assets.FindSpawnAsset = [](CSourceDataSet*, const CSpawnRecord&) -> CAsset*
        { return Rec().assetFound ? reinterpret_cast<CAsset*>(&Rec()) : nullptr; };
        seams.level.InitSpawnedObject = [](CGameObject* object, CAsset*, const CSpawnRecord& record)
        {
            Rec().calls.push_back("init " + std::string(object->GetName()) + " as " + record.m_aliasName);
            return true;
        };
        rec.createObject = [](int32_t classNumber) -> CGameObject*
        {
            Rec().calls.push_back("create " + std::to_string(classNumber));
            auto* object = new test::FakeObject();
            // Starts without the identified flag, so a test that finds it set knows that
            // registering did it.
            object->ClearFlags(~0u);
            object->SetFlags(OBJECT_FLAG_IN_WORLD_TABLE);
            return object;
        };
        world = new CGameWorld();
        world->Init(nullptr, nullptr, nullptr, false);
    }

    static CSpawnRecord Spawn(int32_t kind)
    {
        CSpawnRecord record;
        record.m_kind = kind;
        record.m_aliasName = "guard";
        record.m_actionName = "patrol";
        return record;
    }
};

TEST_F(SpawnTest, BodiesCreaturesAndVehiclesAreRegisteredAndHandedToTheAI)
{
    for (int32_t kind : {OBJECT_CLASS_BODY, OBJECT_CLASS_CREATURE, OBJECT_CLASS_VEHICLE})
    {
        SCOPED_TRACE(kind);
        Rec().calls.clear();
        CGameObject* object = world->SpawnObject(Spawn(kind));
        ASSERT_NE(object, nullptr);
        EXPECT_TRUE(object->HasFlags(OBJECT_FLAG_IDENTIFIED));
        EXPECT_GE(object->GetId(), 2);
        EXPECT_EQ(world->FindObject(object->GetId()), object);
        EXPECT_EQ(static_cast<test::FakeObject*>(object)->m_activations, std::vector<bool>{true});
        // The object is initialized before the AI gets it. For a creature, class 1, the first
        // entry reads "create 1".
        EXPECT_EQ(Rec().calls, (std::vector<std::string>{"create " + std::to_string(kind),
                                                         "init fake as guard", "ai takes fake patrol"}));
    }
}

TEST_F(SpawnTest, OtherKindsAndMissingAssetsSpawnNothing)
{
    for (int32_t kind : {3, 4, 5, -1, 6})
    {
        SCOPED_TRACE(kind);
        EXPECT_EQ(world->SpawnObject(Spawn(kind)), nullptr);
    }
    Rec().assetFound = false;
    EXPECT_EQ(world->SpawnObject(Spawn(OBJECT_CLASS_BODY)), nullptr);
    // No create call even for the body without an asset: the asset is looked up before an object
    // is made.
    EXPECT_TRUE(Rec().calls.empty());
    EXPECT_TRUE(world->GetObjectTable().empty());
}

TEST_F(SpawnTest, ASpawnInAClientSessionGivesNothingToTheAIOrTheCaller)
{
    world->StartSession(WORLD_MODE_CLIENT);
    test::LogCapture log;
    EXPECT_EQ(world->SpawnObject(Spawn(OBJECT_CLASS_CREATURE)), nullptr);
    EXPECT_TRUE(log.Contains("GameWorld: Ignoring New Object Creation\n"));
    // The object is made and initialized before registering refuses it; the AI's turn would come
    // after that.
    EXPECT_EQ(Rec().calls, (std::vector<std::string>{"create 1", "init fake as guard"}));
    EXPECT_TRUE(world->GetObjectTable().empty());
}

TEST_F(SpawnTest, ASpawnOutsideAnySessionIsNotKept)
{
    // With mode 0 the object also gets as far as its initialization, and then neither the table
    // nor the caller keeps it.
    world->SetMode(0);
    EXPECT_EQ(world->SpawnObject(Spawn(OBJECT_CLASS_VEHICLE)), nullptr);
    EXPECT_EQ(Rec().calls, (std::vector<std::string>{"create 2", "init fake as guard"}));
    EXPECT_TRUE(world->GetObjectTable().empty());
}

} // namespace
