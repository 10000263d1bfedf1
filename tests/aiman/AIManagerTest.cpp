// The AI manager: registries with test prototypes, spawn parameters and their gizmo, aliases, level
// paths and the level script.
#include "AITestSupport.h"

#include "core/Files.h"
#include "core/SourceDataSet.h"
#include "image/Material.h"
#include "mesh/MeshGeometry.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "params/EnumParamDef.h"
#include "params/ParamText.h"
#include "params/VectorParamDef.h"
#include "render/SceneDrawContext.h"
#include "scene/Path.h"
#include "support/LineRecorder.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>

namespace test
{
namespace
{

using AIManagerTest = AIFixture;

// The name and the colour both come from the scope number. 5 is just past the table and -1 just
// before it, and both must fall back to Undefined grey instead of reading outside.
TEST(ScopeTypesTest, NamesAndColoursFollowTheTableAndAnythingElseIsUndefinedGrey)
{
    struct Row
    {
        int32_t scope;
        const char* name;
        uint32_t color;
    };
    const Row rows[] = {
        {0, "Container", 0xFF000000u},   {1, "World Core", 0xFF802828u},    {2, "World Custom", 0xFF501414u},
        {3, "Object Core", 0xFF282880u}, {4, "Object Custom", 0xFF141450u}, {5, "Undefined", 0xFF808080u},
        {-1, "Undefined", 0xFF808080u},
    };
    for (const Row& row : rows)
    {
        EXPECT_STREQ(GetScopeTypeName(row.scope), row.name) << row.scope;
        CColor color;
        GetScopeTypeColor(color, row.scope);
        EXPECT_EQ(color.m_value, row.color) << row.scope;
    }
}

// Registration inserts a record behind the last one of the same or a lower scope. The order within
// a scope is therefore the order of registration, and adding a record can shift the indices of
// those with a higher scope.
TEST_F(AIManagerTest, RecordsStaySortedByScopeInRegistrationOrderAndAskForTheirDefinitionOnce)
{
    // The test prototypes increase this each time they are asked for their parameter definition.
    int asks = 0;
    const size_t builtIns = m_ai->GetActionRecords().size();
    // Registered as Walk 3, Sequence 0, Summon 1, Run 3, Loop 0, Odd 7, these end up as Sequence,
    // Loop, Summon, Walk, Run, Odd. Scope 7 has no name in the table but is still accepted, and it
    // sorts last.
    const std::pair<const char*, int32_t> actions[] = {
        {"Walk", 3}, {"Sequence", 0}, {"Summon", 1}, {"Run", 3}, {"Loop", 0}, {"Odd", 7},
    };
    for (const auto& [name, scope] : actions)
        ASSERT_TRUE(m_ai->RegisterAction(new TestAction(name, "TestActionParams", &asks), scope));
    // Six registrations and six questions, so the definition is fetched once and kept in the
    // record.
    EXPECT_EQ(asks, 6);

    std::vector<std::string> order;
    // The cast picks out the test's own prototypes, so the built-in records do not affect the
    // expected list.
    for (const CAIActionRecord& record : m_ai->GetActionRecords())
        if (dynamic_cast<const TestAction*>(record.m_prototype.get()))
            order.push_back(std::string(record.m_prototype->GetDisplayName()) + "/" +
                        std::to_string(record.m_scope));
    EXPECT_EQ(order,
              (std::vector<std::string>{"Sequence/0", "Loop/0", "Summon/1", "Walk/3", "Run/3", "Odd/7"}));
    EXPECT_EQ(m_ai->GetActionRecords().size(), builtIns + 6);
    EXPECT_EQ(m_ai->GetActionRecords()[size_t(m_ai->FindActionIndex("Sequence"))].m_paramDef, m_actionParams);

    // Among the built-in predicates: after those of scope 0, and after every one of scope 3.
    const size_t builtIn = m_ai->GetPredicateRecords().size();
    ASSERT_TRUE(m_ai->RegisterPredicate(new TestPredicate("Near", 1.0f), 3));
    ASSERT_TRUE(m_ai->RegisterPredicate(new TestPredicate("Sometimes", 1.0f), 0));
    const auto& predicates = m_ai->GetPredicateRecords();
    ASSERT_EQ(predicates.size(), builtIn + 2);
    const int32_t sometimes = m_ai->FindPredicateIndex("Sometimes");
    // Must be above zero, because the record before it is read next.
    ASSERT_GT(sometimes, 0);
    EXPECT_EQ(predicates[size_t(sometimes) - 1].m_scope, 0);
    // The next record already has scope 3, so no built-in predicate has scope 1 or 2. A new
    // built-in of those scopes would break this line.
    EXPECT_EQ(predicates[size_t(sometimes) + 1].m_scope, 3);
    EXPECT_STREQ(predicates.back().m_prototype->GetName(), "Near");
}

// Registration takes ownership of a prototype only when it returns true. A refused one stays with
// the caller, who has to delete it.
TEST_F(AIManagerTest, ANameAlreadyRegisteredInAnyCaseIsNeitherRegisteredNorDeleted)
{
    const size_t builtIns = m_ai->GetActionRecords().size();
    ASSERT_TRUE(m_ai->RegisterAction(new TestAction("Walk", nullptr), 3));
    // The name differs from Walk in case alone, and the scope differs too, so neither makes it a
    // new name.
    auto duplicate = std::make_unique<TestAction>("WALK", nullptr);
    EXPECT_FALSE(m_ai->RegisterAction(duplicate.get(), 0));
    EXPECT_EQ(m_ai->GetActionRecords().size(), builtIns + 1);
    EXPECT_TRUE(Events().empty()) << "the refused prototype is the caller's";
    // The delete event appears now and not before, which shows that the manager did not touch the
    // prototype.
    duplicate.reset();
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete WALK"}));

    const size_t builtIn = m_ai->GetPredicateRecords().size();
    ASSERT_TRUE(m_ai->RegisterPredicate(new TestPredicate("Clock", 1.0f), 3));
    // May live on the stack, because a refused prototype is not taken over.
    TestPredicate again("clock", 1.0f);
    EXPECT_FALSE(m_ai->RegisterPredicate(&again, 3));
    // Clashes with a built-in predicate, so those names are protected in the same way.
    TestPredicate builtInAgain("TIMER", 1.0f);
    EXPECT_FALSE(m_ai->RegisterPredicate(&builtInAgain, 3));
    EXPECT_EQ(m_ai->GetPredicateRecords().size(), builtIn + 1);
}

TEST_F(AIManagerTest, FindsByNameInAnyCaseAndTheParameterTypesSeeTheRegistries)
{
    // Built-in actions stand before the test ones.
    const auto& records = m_ai->GetActionRecords();
    // A copy of the count. The records reference shows the growing registry, so its size must be
    // taken before anything is added.
    const int32_t builtIns = int32_t(records.size());
    // The number of built-in scope 0 records, which is also the index at which a new scope 0
    // action lands.
    const int32_t containers =
        int32_t(std::count_if(records.begin(), records.end(), [](const CAIActionRecord& r) { return r.m_scope == 0; }));
    ASSERT_TRUE(m_ai->RegisterAction(new TestAction("Loop Forever", nullptr), 0));
    ASSERT_TRUE(m_ai->RegisterAction(new TestAction("Gesture", "TestActionParams"), 3));
    // Two actions are added and Gesture ends up last. With ten built-ins, four of them in scope 0,
    // Loop Forever gets index 4 and Gesture index 11.
    const int32_t animate = builtIns + 1;
    m_ai->RegisterPredicate(new TestPredicate("Nought", 0.0f), 0);
    m_ai->RegisterPredicate(new TestPredicate("Vigour", 0.0f), 3);
    EXPECT_EQ(m_ai->FindActionIndex("GESTURE"), animate);
    EXPECT_EQ(m_ai->FindActionIndex("loop forever"), containers);
    // A name that is only the beginning of a registered one does not match.
    EXPECT_EQ(m_ai->FindActionIndex("Gestur"), -1);
    EXPECT_EQ(m_ai->FindActionIndex(nullptr), -1);
    const int32_t vigour = m_ai->FindPredicateIndex("vigour");
    ASSERT_NE(vigour, -1);
    EXPECT_STREQ(m_ai->GetPredicateRecords()[size_t(vigour)].m_prototype->GetName(), "Vigour");
    EXPECT_EQ(m_ai->FindPredicateIndex("Missing"), -1);

    // The Script and Predicate types keep no list of their own. They show the manager's
    // registries, so an index found in the manager is also the subtype index.
    auto* script = static_cast<CPolyParamDef*>(FindParamDef("Script"));
    EXPECT_EQ(script->GetSubtypeCount(), builtIns + 2);
    EXPECT_EQ(script->FindSubtype("gesture"), animate);
    EXPECT_STREQ(script->GetSubtypeName(animate), "Gesture");
    // The group name and the colour checked below are those of the record's scope, here 3.
    EXPECT_STREQ(script->GetSubtypeGroup(animate), "Object Core");
    EXPECT_EQ(script->GetSubtypeDef(animate), m_actionParams);
    auto* predicate = static_cast<CPolyParamDef*>(FindParamDef("Predicate"));
    EXPECT_EQ(predicate->GetSubtypeCount(), int32_t(m_ai->GetPredicateRecords().size()));
    EXPECT_STREQ(predicate->GetSubtypeName(vigour), "Vigour");
    CColor color;
    predicate->GetSubtypeColor(color, vigour);
    EXPECT_EQ(color.m_value, 0xFF282880u);

    // The types belong to the parameter manager and outlive this one, so they must answer with no
    // subtypes rather than reach into the destroyed registry.
    m_ai.reset();
    EXPECT_EQ(script->GetSubtypeCount(), 0) << "a destroyed manager leaves no subtypes";
}

TEST_F(AIManagerTest, EveryIndexOutsideTheRegistryNamesNoScriptAndNoPredicate)
{
    m_ai->RegisterAction(new TestAction("Walk", "TestActionParams"), 3);
    // The manager owns the prototype. The pointer is kept to see later which host it was asked
    // about.
    auto* predicate = new TestPredicate("Speed", 0.25f, "Number");
    m_ai->RegisterPredicate(predicate, 3);
    const int32_t actions = int32_t(m_ai->GetActionRecords().size());
    const int32_t predicates = int32_t(m_ai->GetPredicateRecords().size());

    // Negative, far too large, and both ends of the integer range, where a careless addition would
    // overflow.
    for (int32_t index : {-1, 1000, INT_MIN, INT_MAX})
    {
        uint8_t value[POLY_INSTANCE_SIZE] = {};
        // Zero means that the outer index is used. The other two values are the first index past
        // the registry and the one after it.
        for (int32_t past : {0, actions, actions + 1})
        {
            // Writes the index with no data attached, so a lookup that skipped the range check
            // would have nothing valid to use.
            CPolyParamDef::SetValue(value, past ? past : index, nullptr);
            EXPECT_EQ(m_ai->CreateScript(value), nullptr) << index << " " << past;
        }
        for (int32_t past : {0, predicates, predicates + 1})
        {
            CPolyParamDef::SetValue(value, past ? past : index, nullptr);
            EXPECT_EQ(m_ai->EvaluatePredicate(value, nullptr), 0.0f) << index << " " << past;
        }
    }
    // A null value counts as no script and no predicate.
    EXPECT_EQ(m_ai->CreateScript(nullptr), nullptr);
    EXPECT_EQ(m_ai->EvaluatePredicate(nullptr, nullptr), 0.0f);

    ScriptValue walk(m_ai->FindActionIndex("Walk"));
    // CreateScript returns a new action that the caller owns and has to start.
    std::unique_ptr<CAIActionScript> action(m_ai->CreateScript(walk.m_data));
    ASSERT_NE(action, nullptr);
    // The action points at the data inside the value, so the value has to stay alive as long as
    // the action uses it.
    EXPECT_EQ(action->GetParams(), CPolyParamDef::GetData(walk.m_data));
    EXPECT_TRUE(Events().empty()) << "a new action is not started";

    CParamDef* predicateDef = FindParamDef("Predicate");
    void* speed = predicateDef->NewInstance();
    static_cast<CPolyParamDef*>(predicateDef)->SetSubtype(speed, m_ai->FindPredicateIndex("Speed"));
    // Overwrites the predicate's number. The prototype was built with 0.25, so a result of 0.75
    // shows that the value's own data is used.
    StoreParamField(CPolyParamDef::GetData(speed), 0.75f);
    CAIGameObject host;
    EXPECT_EQ(m_ai->EvaluatePredicate(speed, &host), 0.75f);
    EXPECT_EQ(predicate->m_lastHost, &host);
    predicateDef->DeleteInstance(&speed);
}

TEST_F(AIManagerTest, ConstructionRegistersTheClassesAndTheSpawnParameters)
{
    auto* classes = dynamic_cast<CEnumParamDef*>(FindParamDef("Class"));
    ASSERT_NE(classes, nullptr);
    ASSERT_EQ(classes->GetValueCount(), 6);
    // The position in the list is the class number handed to the object factory, so the order must
    // not change: 3 is Player, 4 Team and 5 Level.
    const char* names[] = {"Body", "Creature", "Vehicle", "Player", "Team", "Level"};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_STREQ(classes->GetValueName(i), names[i]);

    CSpawnParamDef* spawn = m_ai->GetSpawnParamDef();
    ASSERT_NE(spawn, nullptr);
    EXPECT_EQ(FindParamDef("SpawnParams"), spawn);
    struct Member
    {
        const char* name;
        const char* type;
        const char* description;
    };
    const Member members[] = {
        {"CharacterClass", "Class", "Character Class Type"},
        {"SourceFile", "MeshFile", "Mesh File for the character art"},
        {"Alias", "String", ""},
        {"SpawnPoint", "Orientation", ""},
        {"Behavior", "Script", ""},
    };
    ASSERT_EQ(spawn->GetMemberCount(), 5);
    for (int32_t i = 0; i < 5; ++i)
    {
        // Members are checked by position, since GetLabelMember identifies the alias by its index.
        EXPECT_EQ(spawn->GetMember(i)->m_name, members[i].name);
        EXPECT_STREQ(spawn->GetMember(i)->m_definition->GetTypeName(), members[i].type);
        EXPECT_EQ(spawn->GetMember(i)->m_description, members[i].description);
    }
    // Member 2 is Alias.
    EXPECT_EQ(spawn->GetLabelMember(), 2);
    auto* vector = dynamic_cast<CVectorParamDef*>(FindParamDef("SpawnParamsVector"));
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->GetElementDef(), spawn);

    // A second manager on the same parameter manager finds the types already there.
    m_ai.reset();
    m_ai = std::make_unique<CAIMan>();
    // The same pointer comes back. The definition belongs to the parameter manager and survived
    // the first AI manager.
    EXPECT_EQ(m_ai->GetSpawnParamDef(), spawn);
}

TEST_F(AIManagerTest, SpawnParametersStartAsNoNameAndShowClassAndAlias)
{
    CSpawnParamDef* spawn = m_ai->GetSpawnParamDef();
    void* data = spawn->NewInstance();
    EXPECT_STREQ(spawn->GetAlias(data), "NoName");
    EXPECT_EQ(spawn->GetClassIndex(data), 0);
    // Index -1 means that no behavior is chosen, which creates no script.
    EXPECT_EQ(CPolyParamDef::GetIndex(spawn->GetBehavior(data)), -1);

    // One instance is read three times. The last row names no class and shows Body although the
    // row before set Vehicle, so ReadText puts members that the text leaves out back to their
    // defaults. An empty alias drops the dot and the quotes.
    const struct
    {
        const char* text;
        const char* display;
    } rows[] = {
        {"CharacterClass = Creature\nAlias = \"Fred\"", "Creature.'Fred'"},
        {"CharacterClass = Vehicle\nAlias = \"\"", "Vehicle"},
        {"Alias = \"Bob\"", "Body.'Bob'"},
    };
    for (const auto& row : rows)
    {
        spawn->ReadText(data, row.text);
        std::string display;
        spawn->WriteDisplayText(data, display);
        EXPECT_EQ(display, row.display) << row.text;
    }
    spawn->DeleteInstance(&data);
}

TEST(SpawnGizmoColorTest, ClassZeroIsWhiteAndEachClassStepsTheSequenceOnce)
{
    EXPECT_EQ(GetSpawnGizmoColor(0), 0xFFFFFFFFu);
    // The sequence starts from all ones and runs in 32-bit unsigned arithmetic, which wraps on
    // purpose. The first step gives 0x3C558D52, so class 1 is drawn in 0xFF558D52.
    uint32_t x = 0xFFFFFFFFu;
    for (int32_t n = 1; n <= 300; ++n)
    {
        x = x * 1664525u + 1013904223u;
        // Full alpha is added to the result only. The sequence goes on from the unmasked value,
        // and masking it on the way would change the later colours.
        ASSERT_EQ(GetSpawnGizmoColor(n), x | 0xFF000000u) << n;
    }
    // Hostile class numbers cost no more than small ones.
    const auto start = std::chrono::steady_clock::now();
    GetSpawnGizmoColor(INT_MAX);
    // Walking about two thousand million steps would take far longer than this, so the function
    // has to limit or shorten the walk for large numbers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// The shared line recorder, also counting what preloading hands it.
class PreloadRecorder : public LineRecorder
{
public:
    // Counts the sources and uploads nothing, so preloading can be checked without a device.
    void UploadRenderableSources(std::vector<CRenderableSource*>& sources) override
    {
        m_uploads += int(sources.size());
    }
    // Returns true so that the caller takes the textures as loaded.
    bool LoadMaterialTextures(CMaterial*) override
    {
        ++m_materialLoads;
        return true;
    }

    int m_uploads = 0;
    int m_materialLoads = 0;
};

TEST_F(AIManagerTest, TheSpawnGizmoDrawsASphereInTheClassColourAndTheMeshBox)
{
    TempDir dir;
    CSourceDataSet dataSet;
    // The mesh named by a record is looked up in the world's data set, so one has to be installed
    // for this test.
    SetWorldDataSet(&dataSet);
    RegisterMeshGeometry();
    RegisterImageAssetTypes();
    RegisterShadedMeshAssetType();
    const std::string meshFile = dir / "crate.mesh";
    // Saved as a real file, because the record refers to its mesh by file name.
    ASSERT_TRUE(BuildSampleBoxMesh()->SaveToFile(meshFile.c_str()));
    // The record's own drawing only: another test may have installed the level's scene editor,
    // which draws the spawn point's orientation gizmo as well.
    SetParamEditorScene(nullptr);

    LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    context.SetCamera(CCamera(), nullptr);
    // The gizmo is drawn through the context, so a scene has to be open before the first row.
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));

    CSpawnParamDef* spawn = m_ai->GetSpawnParamDef();
    void* data = spawn->NewInstance();
    const std::string withMesh = "CharacterClass = Body\nSourceFile = \"" + meshFile + "\"";
    // The sphere takes 24 lines and the box of a mesh 12 more, one for each edge, so a record with
    // a mesh gives 36. An unknown class draws nothing. A mesh file that is missing costs only the
    // box, and the sphere is still drawn.
    const struct
    {
        const char* text;
        size_t lines;
        uint32_t color;
    } rows[] = {
        {"CharacterClass = Body", 24, 0xFFFFFFFFu},
        {"CharacterClass = Creature", 24, (0xFFFFFFFFu * 1664525u + 1013904223u) | 0xFF000000u},
        {"CharacterClass = NoSuchClass", 0, 0},
        {withMesh.c_str(), 24 + 12, 0xFFFFFFFFu},
        {"CharacterClass = Body\nSourceFile = \"missing.mesh\"", 24, 0xFFFFFFFFu},
    };
    for (const auto& row : rows)
    {
        // The recorder collects across draws, so it is emptied for each row.
        recorder.m_lines.clear();
        spawn->ReadText(data, row.text);
        spawn->DrawGizmos(&context, data);
        EXPECT_EQ(recorder.m_lines.size(), row.lines) << row.text;
        // Every line must have the class colour, those of the mesh box included. A row without
        // lines passes here without a check.
        for (const Line& line : recorder.m_lines)
            ASSERT_EQ(line.color, row.color) << row.text;
    }
    spawn->DeleteInstance(&data);
    context.ReplaceRasterizer(nullptr);
    // Done after the spawn value is deleted, so that the value no longer refers to the mesh.
    dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
    // The data set is a local variable, so the global pointer to it must be cleared before the
    // test returns.
    SetWorldDataSet(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Aliases

TEST_F(AIManagerTest, EqualAliasesGetNumberedSuffixesAndEmptyOnesBecomeNoName)
{
    CAIGameObject first, second, third, unnamed, unnamedToo;
    for (CAIGameObject* object : {&first, &second, &third})
        object->SetAlias("Guard");
    // RegisterAlias returns true when it had to change the alias, not when it succeeded. The first
    // Guard keeps its name and so gives false.
    EXPECT_FALSE(m_ai->RegisterAlias(&first));
    EXPECT_TRUE(m_ai->RegisterAlias(&second));
    EXPECT_TRUE(m_ai->RegisterAlias(&third));
    EXPECT_EQ(first.GetAlias(), "Guard");
    EXPECT_EQ(second.GetAlias(), "Guard_1");
    EXPECT_EQ(third.GetAlias(), "Guard_2");

    // An empty alias becomes NoName first and then follows the same numbering, so the second
    // unnamed object gets NoName_1. Filling in NoName does not count as a change.
    EXPECT_FALSE(m_ai->RegisterAlias(&unnamed));
    EXPECT_TRUE(m_ai->RegisterAlias(&unnamedToo));
    EXPECT_EQ(unnamed.GetAlias(), "NoName");
    EXPECT_EQ(unnamedToo.GetAlias(), "NoName_1");

    EXPECT_EQ(m_ai->FindByAlias("gUARD_2"), &third);
    EXPECT_EQ(m_ai->FindByAlias("noname"), &unnamed);
    // The next free number is not in use yet, and a null name finds nothing.
    EXPECT_EQ(m_ai->FindByAlias("Guard_3"), nullptr);
    EXPECT_EQ(m_ai->FindByAlias(nullptr), nullptr);

    // Registering an object again changes nothing.
    EXPECT_FALSE(m_ai->RegisterAlias(&second));
    // The object finds its own entry, so it is not pushed on to a further number.
    EXPECT_EQ(second.GetAlias(), "Guard_1");
    EXPECT_EQ(m_ai->GetAliasCount(), 5u);
}

// Removal compares the object as well as the name. Without that, an unregistered object that
// happens to share a name would take out another object's entry.
TEST_F(AIManagerTest, RemovingAnAliasTakesOnlyTheObjectsOwnEntry)
{
    CAIGameObject registered, sameName, unnamed;
    registered.SetAlias("Fred");
    m_ai->RegisterAlias(&registered);
    // Matches Fred when case is ignored, but this object was not registered.
    sameName.SetAlias("FRED");
    EXPECT_FALSE(m_ai->RemoveAlias(&sameName));
    EXPECT_FALSE(m_ai->RemoveAlias(&unnamed));
    EXPECT_EQ(m_ai->FindByAlias("fred"), &registered);
    EXPECT_TRUE(m_ai->RemoveAlias(&registered));
    // Removing twice is harmless: the second call finds no entry and says so.
    EXPECT_FALSE(m_ai->RemoveAlias(&registered));
    EXPECT_EQ(m_ai->FindByAlias("fred"), nullptr);
}

TEST_F(AIManagerTest, PathsNeedALoadedLevel)
{
    LogCapture log;
    // No level folder is set here, so there is no place to read from and not even an empty path is
    // created.
    EXPECT_EQ(m_ai->GetPath("patrol"), nullptr);
    C3DPath path;
    path.m_name = "patrol";
    EXPECT_FALSE(m_ai->SavePath(&path));
    // The message names the path, so the text depends on m_name having been set.
    EXPECT_TRUE(log.Contains("CAIMan::SavePath -- no level loaded, path patrol not saved!\n"));
    EXPECT_TRUE(m_ai->GetPaths().empty());
}

// The folder query returns a plain character pointer and captures nothing, so the text has to live
// in a global that remains valid after the call.
std::string g_levelFolder;

class AIPathTest : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        // The slash is added here because file names are appended directly to the folder.
        g_levelFolder = m_dir.Path() + "/";
        CAIMan::SetLevelFolderQuery([] { return g_levelFolder.c_str(); });
    }

    TempDir m_dir;
};

// GetPath cuts the name at its first dot and compares without case. A path is created on first
// request and handed out again afterwards, and the manager owns it.
TEST_F(AIPathTest, BareAndDottedNamesGiveOnePathAndNullGivesNone)
{
    C3DPath* patrol = m_ai->GetPath("patrol");
    ASSERT_NE(patrol, nullptr);
    EXPECT_EQ(patrol->m_name, "patrol");
    EXPECT_EQ(patrol->GetNodeCount(), 0) << "a missing file leaves an empty path";
    // The last name is cut to patrol as well, so everything after the first dot is dropped, not
    // just one extension.
    for (const char* name : {"patrol.path", "PATROL", "patrol.anything.else"})
        EXPECT_EQ(m_ai->GetPath(name), patrol) << name;
    // The word null in any case stands for no path, with or without an extension. A name that is
    // empty once the dot is cut off gives none either.
    for (const char* name :
         std::initializer_list<const char*>{"NULL", "null", "Null.path", "", ".path", nullptr})
        EXPECT_EQ(m_ai->GetPath(name), nullptr) << (name ? name : "(null)");
    // The refused names left no empty paths behind.
    EXPECT_EQ(m_ai->GetPaths().size(), 1u);
    EXPECT_STREQ(m_ai->GetPathName(patrol), "patrol");

    C3DPath* other = m_ai->GetPath("route.path");
    // The index follows the order of creation, and a path the manager does not own gives -1.
    EXPECT_EQ(m_ai->FindPathIndex(patrol), 0);
    EXPECT_EQ(m_ai->FindPathIndex(other), 1);
    C3DPath stranger;
    EXPECT_EQ(m_ai->FindPathIndex(&stranger), -1);

    // "Path" parameter values find the manager's paths.
    CParamDef* pathDef = FindParamDef("Path");
    void* value = pathDef->NewInstance();
    // Reading the text goes through the same lookup, so the value holds the existing path and not
    // a second copy.
    pathDef->ReadText(value, "route");
    EXPECT_EQ(CPathParamDef::GetPath(value), other);
    pathDef->DeleteInstance(&value);

    m_ai->DestroyPaths();
    EXPECT_TRUE(m_ai->GetPaths().empty());
}

TEST_F(AIPathTest, ASavedPathReadsBackAndAnUnreadableFileLeavesItEmpty)
{
    C3DPath* patrol = m_ai->GetPath("patrol");
    patrol->AddSegment(C3DVector(0, 0, 0), C3DVector(10, 0, 0), "first", 0.1f, 0);
    // Begins where the first segment ended, so that node is shared: two segments give three nodes
    // and two edge names.
    patrol->AddSegment(C3DVector(10, 0, 0), C3DVector(10, 5, 0), "second", 0.1f, 0);
    ASSERT_TRUE(m_ai->SavePath(patrol));
    ASSERT_TRUE(FileExists((m_dir / "patrol.path").c_str()));
    // Nothing may be left under the .new name once a save has succeeded.
    EXPECT_FALSE(FileExists((m_dir / "patrol.path.new").c_str()));

    // Forces the next GetPath to read the file. The patrol pointer is invalid from here on.
    m_ai->DestroyPaths();
    C3DPath* loaded = m_ai->GetPath("Patrol.path");
    ASSERT_NE(loaded, nullptr);
    // The name is taken from the request as it was spelled, without its extension, not from the
    // earlier path.
    EXPECT_EQ(loaded->m_name, "Patrol");
    ASSERT_EQ(loaded->GetNodeCount(), 3);
    EXPECT_EQ(loaded->GetNode(2)->m_position.y, 5.0f);
    EXPECT_EQ(loaded->GetEdgeNames().size(), 2u);

    // The length is given because the bytes contain zeros, at which a plain C string would end.
    m_dir.WriteFile("broken.path", std::string("\x66\x00\x00\x00\x01", 5));
    C3DPath* broken = m_ai->GetPath("broken");
    ASSERT_NE(broken, nullptr);
    // A file that cannot be read gives the same result as a missing one: a path with the requested
    // name and no nodes.
    EXPECT_EQ(broken->GetNodeCount(), 0);
    EXPECT_EQ(broken->m_name, "broken");
}

// ---------------------------------------------------------------------------------------------
// The level script

class LevelScriptTest : public AIFixture
{
protected:
    void SetUp() override
    {
        AIFixture::SetUp();
        SetWorldDataSet(&m_dataSet);
        m_prototype = new TestAction("Patrol", "TestActionParams");
        // The action must be registered before WriteScript is called, which looks up its index by
        // name.
        ASSERT_TRUE(m_ai->RegisterAction(m_prototype, 0));
    }
    void TearDown() override
    {
        // Script values are freed through the registry, so the assets go while it stands.
        m_dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
        // Cleared before the base fixture takes the manager down, so that nothing looks for assets
        // in this test's data set afterwards.
        SetWorldDataSet(nullptr);
        AIFixture::TearDown();
    }

    // Writes a ".script" file through the parameter text writer: a "Patrol" action with the record.
    std::string WriteScript(const std::string& name, const char* recordText)
    {
        // Builds a value that selects Patrol and fills its record from the short text. Writing it
        // through the Script type then puts both the action's name and its record into the file,
        // in the form that the loader reads back.
        ScriptValue value(m_ai->FindActionIndex("Patrol"));
        m_actionParams->ReadText(CPolyParamDef::GetData(value.m_data), recordText);
        std::string text;
        WriteParamText(*FindParamDef("Script"), value.m_data, text);
        return m_dir.WriteFile(name, text);
    }

    TempDir m_dir;
    CSourceDataSet m_dataSet;
    // Owned by the manager once it is registered. The fixture only keeps the pointer.
    TestAction* m_prototype = nullptr;
};

TEST_F(LevelScriptTest, AScriptFileStartsWithNoHostTicksDrawsAndEndsWithTheSpawnedObjects)
{
    const std::string file = WriteScript("level.script", "Speed = 2.5");
    // Only the name is stored here. The file is read when the script is started.
    m_ai->SetLevelScriptName(file.c_str());
    EXPECT_EQ(m_ai->GetLevelScriptName(), file);
    m_ai->StartLevelScript();
    auto* script = dynamic_cast<TestAction*>(m_ai->GetLevelScript());
    ASSERT_NE(script, nullptr);
    // The level script belongs to no object, so its actions have to cope with a null host.
    EXPECT_EQ(script->GetHost(), nullptr);
    // Asking the data set for the same file gives the same asset, so the manager holds the shared
    // one and no copy of its own.
    EXPECT_EQ(m_ai->GetLevelScriptAsset(), m_dataSet.GetParameters(file.c_str(), FindParamDef("Script")));
    ASSERT_NE(script->GetParams(), nullptr);
    // Member 4 of the test record is Speed. Reading it at its offset shows that the number from
    // the file reached the action's parameters.
    EXPECT_EQ(LoadParamField<float>(script->GetParams(), m_actionParams->GetMember(4)->m_offset), 2.5f);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start Patrol"}));

    // Done or not, the level script keeps running.
    script->m_doneAfter = 0;
    m_ai->Tick(0.5f);
    m_ai->Tick(0.25f);
    // Both updates arrive with their own times although the first already reported done. An
    // object's action would have been deleted there.
    EXPECT_EQ(script->m_updates, (std::vector<float>{0.5f, 0.25f}));
    m_ai->DrawScripts(nullptr);
    EXPECT_EQ(Events().back(), "draw Patrol");

    Events().clear();
    // The level script goes together with the spawned objects, so the script pointer must not be
    // used after this.
    m_ai->DestroySpawnedObjects();
    EXPECT_EQ(m_ai->GetLevelScript(), nullptr);
    EXPECT_EQ(m_ai->GetLevelScriptAsset(), nullptr);
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete Patrol"}));
    // Ticking and drawing must both accept that there is no level script.
    m_ai->Tick(0.5f);
    m_ai->DrawScripts(nullptr);
}

TEST_F(LevelScriptTest, ANameWithoutAScriptAssetStartsNothing)
{
    // Three ways to have no script: no such file, a valid parameter file of another type, and a
    // file that does not parse. Each leaves both the script and its asset null.
    const struct
    {
        const char* name;
        std::string text;
    } rows[] = {
        {"missing.script", ""},
        {"numbers.vconst", "NumberVector = { NumElements = 0 }"},
        {"garbage.script", "this is no parameter text"},
    };
    for (const auto& row : rows)
    {
        // An empty text means that the file is not written, and only its path is built.
        const std::string file = row.text.empty() ? m_dir / row.name : m_dir.WriteFile(row.name, row.text);
        m_ai->SetLevelScriptName(file.c_str());
        m_ai->StartLevelScript();
        EXPECT_EQ(m_ai->GetLevelScript(), nullptr) << row.name;
        EXPECT_EQ(m_ai->GetLevelScriptAsset(), nullptr) << row.name;
    }
    // A null name keeps the previous one.
    m_ai->SetLevelScriptName(nullptr);
    // The name of the last row is still set although starting it failed, so a failed start does
    // not clear the name.
    EXPECT_EQ(m_ai->GetLevelScriptName(), m_dir / "garbage.script");
}

// An uncompressed 2 x 2 true-colour Targa image.
std::string TinyTarga()
{
    // A Targa header has 18 bytes, and the fields not set below may stay zero.
    std::string bytes(18, '\0');
    // Image type 2 is uncompressed true colour.
    bytes[2] = 2;
    // The low bytes of width and height. Their high bytes remain zero.
    bytes[12] = 2;
    bytes[14] = 2;
    bytes[16] = 24;
    // Four pixels of three bytes, which makes the file 30 bytes long.
    bytes += std::string(2 * 2 * 3, '\x7f');
    return bytes;
}

TEST_F(LevelScriptTest, PreloadingLoadsEveryMeshTextureAndFileTheScriptNames)
{
    RegisterMeshGeometry();
    RegisterShadedMeshAssetType();
    RegisterImageAssetTypes();
    const std::string mesh = m_dir / "crate.mesh";
    ASSERT_TRUE(BuildSampleBoxMesh()->SaveToFile(mesh.c_str()));
    const std::string texture = m_dir.WriteFile("skin.tga", TinyTarga());
    // The scripts named inside the level script must exist as files themselves, since preloading
    // loads them too.
    const std::string sub = WriteScript("sub.script", "Speed = 1");
    const std::string other = WriteScript("other.script", "Speed = 3");
    // The level script's record names one asset in each of its four file members, so a member that
    // preloading skipped would show up below.
    const std::string file =
        WriteScript("level.script", ("Mesh = \"" + mesh + "\"\nTexture = \"" + texture +
                                     "\"\nSubScript = \"" + sub + "\"\nOther = \"" + other + "\"")
                                        .c_str());
    PreloadRecorder rasterizer;
    // Without a level script the call returns quietly and loads nothing.
    m_ai->PreloadScriptAssets(&rasterizer);
    EXPECT_EQ(m_dataSet.FindAssetByName(mesh.c_str()), nullptr) << "no level script yet";

    m_ai->SetLevelScriptName(file.c_str());
    m_ai->StartLevelScript();
    m_ai->PreloadScriptAssets(&rasterizer);
    // The cast also checks that the file was loaded as the right kind of asset, not just
    // registered under its name.
    EXPECT_NE(dynamic_cast<CShadedMesh*>(m_dataSet.FindAssetByName(mesh.c_str())), nullptr);
    EXPECT_NE(dynamic_cast<CMaterial*>(m_dataSet.FindAssetByName(texture.c_str())), nullptr);
    EXPECT_NE(m_dataSet.FindAssetByName(sub.c_str()), nullptr);
    EXPECT_NE(m_dataSet.FindAssetByName(other.c_str()), nullptr);
    // A lower bound, because how many buffers a mesh hands over is not what this test is about.
    EXPECT_GE(rasterizer.m_uploads, 1) << "the mesh's buffers";
    EXPECT_GE(rasterizer.m_materialLoads, 1) << "the texture";

    // Without a rasterizer the assets still load.
    m_ai->DestroySpawnedObjects();
    // Works only after the script is gone, because a running script keeps its assets referenced.
    // The second preload then has to read the files again.
    m_dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
    // The script's name survived DestroySpawnedObjects, so it can be started again without setting
    // it.
    m_ai->StartLevelScript();
    // A null rasterizer skips the uploads but not the loading.
    m_ai->PreloadScriptAssets(nullptr);
    EXPECT_NE(m_dataSet.FindAssetByName(sub.c_str()), nullptr);
}

} // namespace
} // namespace test
