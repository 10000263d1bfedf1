// The world actions: their records, their place in the AI manager's table, and what each does to
// its target, the world, the animation and the sound manager; the two actions that replace their own
// host's action while it runs them; the sound-cue gizmo through the line-recording rasterizer.
#include "level/WorldActions.h"

#include "anim/AnimationInfo.h"
#include "anim/BipedAnim.h"
#include "anim/ControlOps.h"
#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/InputSamplers.h"
#include "app/ObjectMessage.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "app/Settings.h"
#include "app/WorldSeams.h"
#include "core/Hash.h"
#include "core/SourceDataSet.h"
#include "level/ActionScripts.h"
#include "level/AIGameObject.h"
#include "level/AIManager.h"
#include "level/CutScene.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "level/Predicates.h"
#include "level/RegisterLevel.h"
#include "level/Weather.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/ShadedMesh.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "cutscene/CutSceneTestSupport.h"
#include "support/LineRecorder.h"
#include "support/RecordingSoundMan.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace WorldActionRecord;

namespace test
{
namespace
{

// The log that probes write to and tests compare whole. It is shared by all tests of the program,
// so SaveSeams() empties it before a test begins. RestoreSeams() leaves it alone, and a probe
// deleted during teardown can still write here. Within a test, clear it after the setup steps
// whose entries should not be compared.
std::vector<std::string>& Events()
{
    // A function-local static is constructed at its first use, so the order in which the program's
    // globals are initialised does not matter.
    static std::vector<std::string> events;
    return events;
}

// "Probe": its "Integer" record v tags it; done after v % 100 updates (0: never).
class ProbeAction : public CAIActionScript
{
public:
    // The entry contains the record's value, so the record must still exist when the probe is
    // deleted. Tests therefore drop their actions before RestoreSeams() deletes the script values.
    // A prototype that was given no record logs "delete0".
    ~ProbeAction() override { Log("delete"); }
    // Counts the update first and compares afterwards, so a value of 2 finishes on the second call
    // and a value of 1 on the first. Taking the value modulo 100 leaves the hundreds free as a
    // tag: 101 also finishes after one update, yet logs as "update101" and can be told from a
    // probe of value 1.
    bool Update(float) override
    {
        Log("update");
        ++m_updates;
        // The value is read from the record at each update, so a test that stores another number
        // there changes a probe that is already running.
        const int doneAfter = Value() % 100;
        return doneAfter > 0 && m_updates >= doneAfter;
    }
    // The base class runs first, so the host is already stored when the entry appears in the log;
    // tests read it back through GetHost().
    void Start(CAIGameObject* host) override
    {
        CAIActionScript::Start(host);
        Log("start");
    }
    // Keeps the pointer and copies nothing. Tests rely on this when they create a probe and then
    // write its value through GetParams().
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "Probe"; }
    CAIActionScript* CreateInstance() const override { return new ProbeAction(); }
    // Looked up by name at each call, so a parameter manager with the basic types has to exist
    // before the probe is registered as an action.
    CParamDef* GetParamDef() override { return FindParamDef("Integer"); }

    int Value() const { return m_params ? LoadParamField<int32_t>(m_params) : 0; }
    // Joins the word and the value without a space: a probe of value 2 logs "start2", "update2"
    // and "delete2". With two probes in one test, the number shows which of them acted, and the
    // position in the log shows when.
    void Log(const char* what) { Events().push_back(std::string(what) + std::to_string(Value())); }
    int m_updates = 0;
};

// A host answering the body and creature queries its test gives it.
class TestHost : public CAIGameObject
{
public:
    // Answers for the two roles a test can switch on. A role that is off falls through to the base
    // class, as does any other query, so a new host is neither a body nor a creature as far as
    // this override is concerned.
    void* QueryType(int32_t type) override
    {
        // The bounded object goes out as a void pointer, so it has to be exactly a CBoundedObject
        // pointer for the caller's cast back to give the same address.
        if (type == HOST_QUERY_BODY && m_hasBody)
            return static_cast<CBoundedObject*>(&m_body);
        if (type == HOST_QUERY_CREATURE && m_creature)
            return this;
        return CAIGameObject::QueryType(type);
    }
    bool m_hasBody = false;
    CBoundedObject m_body;
    bool m_creature = false;
};

// Maps a host to the node it is placed or animated by. The GetNode replacement in SaveSeams()
// reads it and has no captures, so the table must be reachable without the fixture. Entries hold
// plain pointers into fixtures; the table is therefore emptied both before and after each test.
std::map<CGameObject*, CXFormNode*>& Nodes()
{
    static std::map<CGameObject*, CXFormNode*> nodes;
    return nodes;
}

// Every emitter call, with what it was given.
struct EmitterCall
{
    // Tells which of the sound manager's calls was made and so which fields below were filled. The
    // others keep their defaults.
    std::string kind; // "play", "position", "pose", "region"
    int32_t key = 0;
    C3DVector position;
    C3DVector direction;
    C3DVector velocity;
    CXForm frame;
    CBox region;
};

// Puts the emitter calls of all kinds into one list in the order they arrive, so a test can check
// the sequence "play" then "pose" as well as the arguments. A play is also passed on to the base
// class, which keeps the voices that tests look up by handle; the three placement calls are
// recorded and go no further.
class EmitterSoundMan : public RecordingSoundMan
{
public:
    // A cue is two-dimensional until a test puts its id into the set, and becomes so again when
    // the id is erased.
    bool IsCue3D(int32_t cueId) override { return m_3d.count(cueId) != 0; }
    // A sound without an emitter arrives here too, with the key -1 and a position of zero. A test
    // of emitter type None must therefore expect one "play" entry rather than an empty list.
    int32_t PlayCueAt(int32_t cueId, int32_t emitterKey, C3DVector position, int32_t a, int32_t b) override
    {
        EmitterCall call;
        call.kind = "play";
        call.key = emitterKey;
        call.position = position;
        m_emitterCalls.push_back(call);
        return RecordingSoundMan::PlayCueAt(cueId, emitterKey, position, a, b);
    }
    // Both pointers are read at once and their values copied, since the caller's vectors may be
    // gone when the test looks at the list. Neither may be null.
    void SetEmitterPosition(int32_t key, const C3DVector* position, const C3DVector* velocity) override
    {
        EmitterCall call;
        call.kind = "position";
        call.key = key;
        call.position = *position;
        call.velocity = *velocity;
        m_emitterCalls.push_back(call);
    }
    void SetEmitterPose(int32_t key, const C3DVector* position, const C3DVector* direction,
                        const C3DVector* velocity) override
    {
        EmitterCall call;
        call.kind = "pose";
        call.key = key;
        call.position = *position;
        call.direction = *direction;
        call.velocity = *velocity;
        m_emitterCalls.push_back(call);
    }
    // The frame's origin is also stored as the position, so the tests can check the place of a
    // region with the same line they use for a point and a cone.
    void SetEmitterRegion(int32_t key, const CXForm* frame, const CBox* region, const C3DVector* velocity) override
    {
        EmitterCall call;
        call.kind = "region";
        call.key = key;
        call.frame = *frame;
        call.position = frame->m_position;
        call.region = *region;
        call.velocity = *velocity;
        m_emitterCalls.push_back(call);
    }

    std::set<int32_t> m_3d;
    std::vector<EmitterCall> m_emitterCalls;
};

// Compares each axis within 0.0001, enough to absorb the rounding of a rotation. The checks are
// non-fatal, so one failure reports all the axes that differ and the test goes on; the text tells
// which row of a table was being checked.
void ExpectNear(const C3DVector& actual, const C3DVector& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

// Looked up at each call and not kept, because the parameter manager is built anew for each test
// and a definition kept from the last one would dangle.
CPolyParamDef* ScriptDef()
{
    return static_cast<CPolyParamDef*>(FindParamDef("Script"));
}

// What every fixture shares: script values, probes, the node seam and the recording sound manager.
class ActionTestBase : public testing::Test
{
protected:
    // Has to come first in a fixture's SetUp(). It copies both seam tables whole before anything
    // is replaced, so whatever a test installs later, such as a biped controller lookup, is undone
    // by RestoreSeams() without the test having to do it.
    void SaveSeams()
    {
        Events().clear();
        Nodes().clear();
        m_savedLevel = GetLevelSeams();
        m_savedMesh = GetMeshSeams();
        // Stands in for the lookup from a body to its node. A host that is not in the table gets
        // null, which is how a test makes a host without a node.
        GetLevelSeams().bodies.GetNode = [](CGameObject* body) -> CXFormNode*
        {
            auto found = Nodes().find(body);
            return found != Nodes().end() ? found->second : nullptr;
        };
    }
    // Has to run while the parameter definitions and the AI manager still exist, because deleting
    // a script value goes through the "Script" definition. Both TearDown() methods therefore call
    // it before they drop the manager or the world.
    void RestoreSeams()
    {
        // Values that Sequence() took over are still in this list, but their record pointer was
        // set to null there. Each record is thus deleted once, through the sequence that holds it,
        // and here only the emptied instance goes.
        for (void*& value : m_values)
            ScriptDef()->DeleteInstance(&value);
        m_values.clear();
        Nodes().clear();
        GetLevelSeams() = m_savedLevel;
        GetMeshSeams() = m_savedMesh;
    }

    // A "Script" value of the named action with its default record.
    void* Script(const char* name)
    {
        // Stored in the list before anything else, so the value is deleted at teardown even if the
        // name turns out to be unknown. The caller gets the instance's address and not the list
        // slot's, so it stays valid when the list grows.
        m_values.push_back(ScriptDef()->NewInstance());
        ScriptDef()->SetSubtype(m_values.back(), AI()->FindActionIndex(name));
        // An index of -1 means that no action was chosen. The check is non-fatal because the fatal
        // form cannot be used in a function that returns a value.
        EXPECT_NE(CPolyParamDef::GetIndex(m_values.back()), -1) << name;
        return m_values.back();
    }
    // Read this again after a change of subtype or after Sequence(): the first gives the value
    // another record, the second leaves it with none.
    static void* Record(void* value) { return CPolyParamDef::GetData(value); }
    // Switches a script slot to a probe with that value.
    void SetProbe(void* slot, int32_t value)
    {
        // The order matters: choosing the subtype gives the slot its record, and only then is
        // there an integer to write to. The slot may be a value of its own or one embedded in
        // another record, as in Context().
        ScriptDef()->SetSubtype(slot, AI()->FindActionIndex("Probe"));
        StoreParamField(CPolyParamDef::GetData(slot), value);
    }
    // The caller owns the action. A test that gives it to a host must release() it, since the host
    // then deletes it. The value has to outlive the action, which goes on reading its record.
    std::unique_ptr<CAIActionScript> Create(void* value) { return std::unique_ptr<CAIActionScript>(AI()->CreateScript(value)); }
    // "ContextActionParams" naming the alias, with a probe as the new action.
    void* Context(const char* alias, int32_t option, int32_t probe)
    {
        // The new action is a complete "Script" slot lying inside the context's record at
        // CONTEXT_NEW_ACTION. SetProbe() fills it in place, it never enters m_values, and it is
        // deleted together with the record around it.
        void* value = Script("Context");
        CStringParamDef::SetText(At(Record(value), CONTEXT_ALIAS), alias);
        StoreParamField(Record(value), option, CONTEXT_OPTIONS);
        SetProbe(At(Record(value), CONTEXT_NEW_ACTION), probe);
        return value;
    }
    // An "Action Sequence" of the given script values, taken over by the sequence.
    void* Sequence(std::vector<void*> elements)
    {
        // Moves each value into the sequence's vector byte by byte, without copying its record.
        // Set up an element fully before passing it in: afterwards Record() of that element is
        // null, and its contents are reached through the sequence alone.
        void* value = Script("Action Sequence");
        auto* vector = static_cast<CVectorParamDef*>(FindParamDef("ScriptVector"));
        for (size_t i = 0; i < elements.size(); ++i)
        {
            vector->InsertElement(Record(value), int32_t(i));
            // The element address is worked out again after every insertion, because inserting can
            // move the vector's storage.
            uint8_t* slot = CVectorParamDef::GetElements(Record(value)) + i * POLY_INSTANCE_SIZE;
            // The insertion made a default element in the slot. What it holds must be released
            // before the bytes are overwritten, or nothing would point to it any more.
            ScriptDef()->DestroyInstance(slot);
            // For a moment two instances point to the same record. Clearing the pointer in the old
            // one right after this leaves a single owner; without that the record would be deleted
            // twice at teardown.
            std::memcpy(slot, elements[i], POLY_INSTANCE_SIZE);
            // The sequence owns the element's record now.
            StoreParamField<void*>(elements[i], nullptr, POLY_DATA_OFFSET);
        }
        return value;
    }
    // Offsets in the records are counted in bytes, so the pointer is converted before adding.
    static uint8_t* At(void* record, uint32_t offset) { return static_cast<uint8_t*>(record) + offset; }

    // Lets the helpers above work for both kinds of fixture: one owns an AI manager directly, the
    // other uses the manager of its game world.
    virtual CAIMan* AI() = 0;

    CLevelSeams m_savedLevel;
    CMeshSeams m_savedMesh;
    std::vector<void*> m_values;
};

// No world: a parameter manager of the basic types and an AI manager on it.
class WorldActionsTest : public ActionTestBase
{
protected:
    // The basic types are registered before the AI manager is built and before the probe is added,
    // as the probe's record type is looked up among them. The probe gets the last scope in the
    // expected table and so comes after the built-in actions, leaving their order untouched.
    void SetUp() override
    {
        SaveSeams();
        m_params.RegisterBasicTypes();
        m_ai = std::make_unique<CAIMan>();
        ASSERT_TRUE(m_ai->RegisterAction(new ProbeAction(), SCOPE_OBJECT_CUSTOM));
    }
    // The script values go first, while the actions and their definitions are still registered.
    // The parameter manager is a member declared before the AI manager and outlives it.
    void TearDown() override
    {
        RestoreSeams();
        m_ai.reset();
    }
    CAIMan* AI() override { return m_ai.get(); }

    CParamManager m_params;
    std::unique_ptr<CAIMan> m_ai;
    EmitterSoundMan m_sound;
};

// ---------------------------------------------------------------------------------------------
// Records and registration

struct MemberRow
{
    // One expected member of a record. The rows of a record must stand in member order, because
    // the test derives the member's index from how many rows of that record came before.
    const char* record;
    const char* member;
    const char* type;
    const char* description; // "" for none
    uint32_t offset;
};

// Checks the layout that the actions read by offset and that script files name in text. A member
// that is moved, renamed or retyped changes one or the other, so name, type, description and
// offset are compared for each row.
TEST_F(WorldActionsTest, RecordsHaveTheirMembersTypesAndDescriptionsInOrder)
{
    const MemberRow rows[] = {
        {"ContextActionParams", "Alias", "String", "Alias of target character", CONTEXT_ALIAS},
        {"ContextActionParams", "NewAction", "Script", "Action to give target character", CONTEXT_NEW_ACTION},
        {"ContextActionParams", "Options", "ContextActionOptions", "How to interact with existing behavior",
         CONTEXT_OPTIONS},
        {"CutSceneParams", "Filename", "MeshFile", "", CUTSCENE_FILENAME},
        {"CutSceneParams", "Skippable", "Boolean", "", CUTSCENE_SKIPPABLE},
        {"CutSceneParams", "SmoothTransition", "Boolean", "", CUTSCENE_SMOOTH},
        {"FocusCameraParams", "TargetCameraType", "Integer", "", FOCUS_TARGET_TYPE},
        {"FocusCameraParams", "FocalPoint", "Orientation", "", FOCUS_FOCAL_POINT},
        {"FocusCameraParams", "Zoom", "Number", "", FOCUS_ZOOM},
        {"FocusCameraParams", "Tilt", "Number", "", FOCUS_TILT},
        {"FocusCameraParams", "Smooth", "Boolean", "", FOCUS_SMOOTH},
        {"AnimateParams", "SequenceName", "String", "Target Sequence Name", ANIMATE_SEQUENCE},
        {"AnimateParams", "BlendTime", "Number", "Sequence Blend Time", ANIMATE_BLEND_TIME},
        {"AnimateParams", "Offset", "Number", "Time offset in sequence", ANIMATE_OFFSET},
        {"AnimateParams", "Speed", "Number", "Speed Multiplier", ANIMATE_SPEED},
        {"AnimateParams", "MixInOut", "Boolean", "Mix-Layered Animation", ANIMATE_MIX},
        {"AnimateParams", "Wait", "Boolean", "Causes this action to wait until the sequence has looped once.",
         ANIMATE_WAIT},
        {"AnimateScaleSpeedParams", "Speed", "Number", "Animation Speed", SCALE_SPEED},
        {"CueSoundOptions", "SoundCue", "Sound", "Sound Cue to play (defined externally)", CUE_SOUND},
        {"CueSoundOptions", "ActiveTrack", "Boolean",
         "False if we just want to fire and forget (this action ends immediately). True if we want to force a "
         "stop the sound, change control parameters, or update the emitter position.",
         CUE_ACTIVE_TRACK},
        {"CueSoundOptions", "EmitterType", "SoundEmitterType", "3D Emitter Type (or None for 2D sound)",
         CUE_EMITTER_TYPE},
        {"CueSoundOptions", "EmitterOrientation", "Orientation", "Location of 3d sound (relative to the host)",
         CUE_ORIENTATION},
        {"CueSoundOptions", "EmitterRegion", "Box", "Region of 3d sound (relative to the orientation)", CUE_REGION},
    };
    // Gives the next member index for each record name. A new name starts at 0, so the third row
    // of "ContextActionParams" is compared with member 2.
    std::map<std::string, int32_t> counts;
    for (const MemberRow& row : rows)
    {
        auto* def = dynamic_cast<CMultiParamDef*>(FindParamDef(row.record));
        ASSERT_NE(def, nullptr) << row.record;
        const int32_t index = counts[row.record]++;
        const ParamMember* member = def->GetMember(index);
        ASSERT_NE(member, nullptr) << row.record << " " << index;
        EXPECT_EQ(member->m_name, row.member) << row.record;
        EXPECT_STREQ(member->m_definition->GetTypeName(), row.type) << row.member;
        EXPECT_EQ(member->m_description, row.description) << row.member;
        EXPECT_EQ(member->m_offset, row.offset) << row.member;
    }
    // By now each count equals the number of rows of its record. Comparing it with the
    // definition's own count also catches a member added to the record but not to the table, which
    // the loop above could not notice.
    for (const auto& [record, count] : counts)
        EXPECT_EQ(static_cast<CMultiParamDef*>(FindParamDef(record.c_str()))->GetMemberCount(), count) << record;

    const std::pair<const char*, const char*> labels[] = {
        {"ContextActionParams", "Alias"}, {"CutSceneParams", "Filename"}, {"AnimateParams", "SequenceName"}};
    for (const auto& [record, label] : labels)
    {
        auto* def = static_cast<CMultiParamDef*>(FindParamDef(record));
        EXPECT_EQ(def->GetLabelMember(), def->FindMember(label)) << record;
    }
    const std::pair<const char*, std::vector<std::string>> enums[] = {
        {"ContextActionOptions", {"Nuke Old Action", "Simulaneous Old Action"}},
        {"SoundEmitterType", {"None", "Point", "Cone", "Region"}},
    };
    // The position in the list is the number stored in a record, so order matters as much as
    // spelling: "Cone" is value 2 because it is the third name.
    for (const auto& [name, values] : enums)
    {
        auto* def = dynamic_cast<CEnumParamDef*>(FindParamDef(name));
        ASSERT_NE(def, nullptr) << name;
        ASSERT_EQ(def->GetValueCount(), int32_t(values.size())) << name;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(def->GetValueName(int32_t(i)), values[i]) << name;
    }

    // New records: speed 1.0 for both animation records, no cue for a sound cue.
    for (const char* record : {"AnimateParams", "AnimateScaleSpeedParams", "CueSoundOptions"})
    {
        // A fresh instance shows what an action gets when a script leaves the member out. A
        // default speed of 0 would freeze an animation, and a default cue of 0 would be a valid
        // index instead of "no cue".
        CParamDef* def = FindParamDef(record);
        void* data = def->NewInstance();
        if (std::string(record) == "AnimateParams")
            EXPECT_EQ(LoadParamField<float>(data, ANIMATE_SPEED), 1.0f);
        else if (std::string(record) == "AnimateScaleSpeedParams")
            EXPECT_EQ(LoadParamField<float>(data, SCALE_SPEED), 1.0f);
        else
            EXPECT_EQ(LoadParamField<int32_t>(data, CUE_SOUND), -1);
        def->DeleteInstance(&data);
    }
}

// Pins the whole table of actions: eight of scope 0, four of scope 1, four of scope 3 and then the
// probe with scope 4. An action's place here is the index that a script value stores, so the order
// is checked as strictly as the names.
TEST_F(WorldActionsTest, TheActionsFollowTheCompositesScopeOneThenScopeThreeInTableOrder)
{
    const struct
    {
        const char* name;
        int32_t scope;
        const char* record; // null: none
    } expected[] = {
        {"Conditional", 0, "PredicateActionConst"},
        {"Action Sequence", 0, "ScriptVector"},
        {"Simultaneous Actions", 0, "ScriptVector"},
        {"Prioritized Actions", 0, "EventResponseVector"},
        {"State Machine", 0, "StateConstVector"},
        {"Context", 0, "ContextActionParams"},
        {"Diceroll Action", 0, "WeightedActionVector"},
        {"XRef Action", 0, "ScriptFile"},
        {"Spawn", 1, "SpawnParams"},
        {"PlayCutScene", 1, "CutSceneParams"},
        {"FocusCamera", 1, "FocusCameraParams"},
        {"ChangeWeather", 1, "WeatherEvent"},
        {"Animate", 3, "AnimateParams"},
        {"Animate - Scale Speed", 3, "AnimateScaleSpeedParams"},
        {"Control", 3, nullptr},
        {"SoundCue", 3, "CueSoundOptions"},
        {"Probe", 4, "Integer"},
    };
    const auto& actions = m_ai->GetActionRecords();
    // Fatal on purpose: the loop below indexes the expected table by the size of the real one.
    ASSERT_EQ(actions.size(), std::size(expected));
    for (size_t i = 0; i < actions.size(); ++i)
    {
        EXPECT_STREQ(actions[i].m_prototype->GetDisplayName(), expected[i].name);
        EXPECT_EQ(actions[i].m_scope, expected[i].scope) << expected[i].name;
        // An action without a record, here "Control", must have a null definition and not an empty
        // one.
        if (expected[i].record)
            EXPECT_EQ(actions[i].m_paramDef, FindParamDef(expected[i].record)) << expected[i].name;
        else
            EXPECT_EQ(actions[i].m_paramDef, nullptr) << expected[i].name;
        // The prototype stays with the manager, while the instance it makes belongs to the caller
        // and is deleted at the end of each round.
        std::unique_ptr<CAIActionScript> instance(actions[i].m_prototype->CreateInstance());
        ASSERT_NE(instance, nullptr);
        EXPECT_STREQ(instance->GetDisplayName(), expected[i].name);
    }
    // Asking for the weather record registered the weather's enumerations and fog record with it.
    for (const char* name : {"WindTypes", "PrecipTypes", "FogParams"})
        EXPECT_NE(FindParamDef(name), nullptr) << name;
}

// The entries a level's logic script writes for the world actions, read as "Script" text.
class CueNames : public CSoundCueSource
{
public:
    // Lets the parameter code turn a cue's name into its number and back by asking the test's
    // sound manager. It holds a reference and is itself registered by address, so the test
    // unregisters it before it goes out of scope.
    explicit CueNames(CSoundMan& sound) : m_sound(sound) {}
    int32_t FindCue(const char* name) const override { return m_sound.FindCue(name); }
    const char* GetCueName(int32_t cue) const override { return m_sound.GetCueName(cue); }
    CSoundMan& m_sound;
};

// Reads one text twice, first straight into a value and then from a file through the data set, so
// the names of actions, members and enumeration values are checked as a level's author would write
// them.
TEST_F(WorldActionsTest, ALogicScriptNamesTheActionsAndTheirMembersInText)
{
    // The bank and the name source have to be in place before the text is read, because "hum" is
    // turned into a cue number while reading.
    m_sound.AddBank("world", {"hum"});
    CueNames cues(m_sound);
    CSoundParamDef::SetCueSource(&cues);
    // What a "Script" file holds inside its "Script = { ... }" block.
    const char* text = R"(
	type = "Simultaneous Actions"
	data = {
		NumElements = 4
		Elem0 = {
			type = "ChangeWeather"
			data = {
				Temperature = -3.0
				ForecastTime = 2.0
				TransitionTime = 4.0
			}
		}
		Elem1 = {
			type = "PlayCutScene"
			data = {
				Filename = "data/levels/sample/intro.mesh"
				Skippable = true
			}
		}
		Elem2 = {
			type = "Animate"
			data = {
				SequenceName = "sway"
				BlendTime = 0.5
				Wait = false
			}
		}
		Elem3 = {
			type = "SoundCue"
			data = {
				SoundCue = hum
				ActiveTrack = false
				EmitterType = Point
				EmitterOrientation = (1,0,0), (0,1,0), (0,0,1), (4,5,6)
			}
		}
	}
)";
    m_values.push_back(ScriptDef()->NewInstance());
    void* script = m_values.back();
    ScriptDef()->ReadText(script, text);
    ASSERT_EQ(CPolyParamDef::GetIndex(script), m_ai->FindActionIndex("Simultaneous Actions"));
    void* elements = CPolyParamDef::GetData(script);
    ASSERT_EQ(CVectorParamDef::GetCount(elements), 4u);
    // The elements of a vector lie one after another, each POLY_INSTANCE_SIZE bytes long, so
    // element 2 starts two such sizes after the first.
    auto element = [&](uint32_t i) { return CVectorParamDef::GetElements(elements) + i * POLY_INSTANCE_SIZE; };
    const char* names[] = {"ChangeWeather", "PlayCutScene", "Animate", "SoundCue"};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(CPolyParamDef::GetIndex(element(i)), m_ai->FindActionIndex(names[i])) << names[i];

    // The weather event is checked through the same record class that the weather manager's queue
    // uses, and not by offsets as the other records are.
    CWeatherRecord weather;
    ASSERT_TRUE(weather.ReadInstance(*static_cast<CMultiParamDef*>(FindParamDef("WeatherEvent")),
                                     CPolyParamDef::GetData(element(0))));
    EXPECT_EQ(weather.m_temperature, -3.0f);
    EXPECT_EQ(weather.m_forecastTime, 2.0f);
    EXPECT_EQ(weather.m_transitionTime, 4.0f);
    void* cut = CPolyParamDef::GetData(element(1));
    EXPECT_STREQ(CStringParamDef::GetText(At(cut, CUTSCENE_FILENAME)), "data/levels/sample/intro.mesh");
    EXPECT_EQ(LoadParamField<int32_t>(cut, CUTSCENE_SKIPPABLE), 1);
    void* animate = CPolyParamDef::GetData(element(2));
    EXPECT_STREQ(CStringParamDef::GetText(At(animate, ANIMATE_SEQUENCE)), "sway");
    EXPECT_EQ(LoadParamField<float>(animate, ANIMATE_BLEND_TIME), 0.5f);
    EXPECT_EQ(LoadParamField<float>(animate, ANIMATE_SPEED), 1.0f) << "a speed not written stays 1.0";
    void* cue = CPolyParamDef::GetData(element(3));
    EXPECT_EQ(LoadParamField<int32_t>(cue, CUE_SOUND), m_sound.FindCue("hum"));
    EXPECT_EQ(LoadParamField<int32_t>(cue, CUE_EMITTER_TYPE), SOUND_EMITTER_TYPE_POINT);
    ExpectNear(LoadParamField<CXForm>(cue, CUE_ORIENTATION).m_position, C3DVector(4, 5, 6), "orientation");

    // The same as a script file, the form a level's "LogicScript" names.
    TempDir dir;
    // The file form wraps the same text in a named block; the direct read above takes the block's
    // inside without its braces.
    const std::string file = dir.WriteFile("logic.script", std::string("Script = {") + text + "}\r\n");
    {
        // The data set is made known as the world's for this block only. The order at the end
        // matters: the action that uses the loaded record goes first, then the unreferenced
        // parameters are unloaded, and the global pointer is cleared before the data set is
        // destroyed.
        CSourceDataSet dataSet;
        SetWorldDataSet(&dataSet);
        void* loaded = dataSet.GetParameters(file.c_str(), FindParamDef("Script"));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(CPolyParamDef::GetIndex(loaded), m_ai->FindActionIndex("Simultaneous Actions"));
        EXPECT_EQ(CVectorParamDef::GetCount(CPolyParamDef::GetData(loaded)), 4u);
        std::unique_ptr<CAIActionScript> action(m_ai->CreateScript(loaded));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(static_cast<CSimulAction*>(action.get())->GetChildCount(), 4u);
        action.reset();
        dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
        SetWorldDataSet(nullptr);
    }
    CSoundParamDef::SetCueSource(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Context

TEST_F(WorldActionsTest, ContextWithOptionOneOnAnIdleTargetRunsANewPairWithOneEmptySlot)
{
    // The alias is registered as "Guard" and asked for as "guard", so the test also shows that the
    // lookup ignores case.
    TestHost guard;
    guard.SetAlias("Guard");
    m_ai->RegisterAlias(&guard);
    auto context = Create(Context("guard", CONTEXT_OPTION_SIMULTANEOUS, 2));
    context->Start(nullptr);
    auto* pair = dynamic_cast<CSimulAction*>(guard.GetAction());
    ASSERT_NE(pair, nullptr);
    ASSERT_EQ(pair->GetChildCount(), 2u);
    // Slot 0 is the place of the target's old action and slot 1 that of the new one. An idle
    // target leaves slot 0 null, and the pair must cope with that when it updates and when it
    // decides whether it is done.
    EXPECT_EQ(pair->GetChild(0), nullptr);
    ASSERT_NE(pair->GetChild(1), nullptr);
    EXPECT_EQ(pair->GetChild(1)->GetHost(), &guard);
    EXPECT_EQ(pair->GetHost(), &guard);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start2"}));
    // The context action has done its work in Start(). It does not wait for the action it gave to
    // the target, which runs on under its own host.
    EXPECT_TRUE(context->Update(0.1f)) << "done at its first update";

    // The probe has the value 2: after the first tick it has one update and the pair stays, after
    // the second it is done. The empty slot does not keep the pair alive, so the host drops it and
    // the probe is deleted with it.
    guard.Tick(0.1f);
    EXPECT_EQ(guard.GetAction(), pair);
    guard.Tick(0.1f);
    EXPECT_EQ(guard.GetAction(), nullptr) << "the pair ends with the new action";
    EXPECT_EQ(Events(), (std::vector<std::string>{"start2", "update2", "update2", "delete2"}));
}

TEST_F(WorldActionsTest, ContextWithOptionOneKeepsTheOldActionRunningAndOptionZeroDeletesIt)
{
    TestHost guard;
    guard.SetAlias("Guard");
    m_ai->RegisterAlias(&guard);
    auto old = Create(Script("Probe"));
    // Written through the action's own record pointer, which is the value's record itself, so no
    // second look at the script value is needed.
    StoreParamField(old->GetParams(), int32_t(0)); // never done
    guard.SetAction(old.release(), true);
    // Drops the old action's "start0", so that a restart by the context action would show up below
    // as a new entry.
    Events().clear();

    auto both = Create(Context("Guard", CONTEXT_OPTION_SIMULTANEOUS, 3));
    both->Start(nullptr);
    auto* pair = dynamic_cast<CSimulAction*>(guard.GetAction());
    ASSERT_NE(pair, nullptr);
    ASSERT_NE(pair->GetChild(0), nullptr);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start3"})) << "the old action is neither restarted nor deleted";
    guard.Tick(0.1f);
    // One tick of the host updates both children, the old action in slot 0 before the new one in
    // slot 1.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start3", "update0", "update3"}));

    Events().clear();
    // The second option, 7, is no value of the enumeration. It is expected to act like replacing,
    // so anything but the simultaneous option deletes the old action.
    for (int32_t option : {CONTEXT_OPTION_REPLACE, 7})
    {
        auto replace = Create(Context("Guard", option, 4));
        replace->Start(nullptr);
        EXPECT_NE(guard.GetAction(), pair);
        // The pair was deleted by the first replacement. Its old address could be given to a later
        // action, so the pointer is dropped; in the second round the check above then just asks
        // that the guard has some action.
        pair = nullptr;
    }
    // The pair (with both its children) went when the first replacement came, that one with the second.
    EXPECT_EQ(Events(), (std::vector<std::string>{"delete0", "delete3", "start4", "delete4", "start4"}));
}

TEST_F(WorldActionsTest, ContextWithoutATargetLogsAndFinishesAtItsFirstUpdate)
{
    // An alias nobody registered and an empty alias take the same path: a line is logged, no probe
    // is made, and the action still ends so that a sequence around it can go on.
    for (const char* alias : {"Nobody", ""})
    {
        auto context = Create(Context(alias, CONTEXT_OPTION_REPLACE, 2));
        testing::internal::CaptureStdout();
        context->Start(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "CSetBehaviorAction: No Host!\n") << alias;
        EXPECT_TRUE(context->Update(0.1f));
    }
    EXPECT_TRUE(Events().empty()) << "no action was made";
}

TEST_F(WorldActionsTest, ContextTakesAPreviousValueAsItsNewAction)
{
    void* previous = ScriptDef()->NewInstance();
    ScriptDef()->SetSubtype(previous, m_ai->FindActionIndex("Probe"));
    StoreParamField(CPolyParamDef::GetData(previous), int32_t(42));
    CParamDef* def = FindParamDef("ContextActionParams");
    void* record = def->NewInstance();
    // InitNewParams() is called on the prototype, as no running action is needed to fill a new
    // record.
    CAIActionScript& prototype = *m_ai->GetActionRecords()[size_t(m_ai->FindActionIndex("Context"))].m_prototype;
    // With no previous value nothing is taken over and the method says so by returning false. With
    // one, the previous action becomes the new action of the context, value 42 included.
    EXPECT_FALSE(prototype.InitNewParams(record, nullptr));
    EXPECT_TRUE(prototype.InitNewParams(record, previous));
    EXPECT_EQ(CPolyParamDef::GetIndex(At(record, CONTEXT_NEW_ACTION)), m_ai->FindActionIndex("Probe"));
    EXPECT_EQ(LoadParamField<int32_t>(CPolyParamDef::GetData(At(record, CONTEXT_NEW_ACTION))), 42);
    def->DeleteInstance(&record);
    // Just the outer block is freed. Its record was handed to the context's record and deleted
    // with it two lines up in the flow, so deleting this value the usual way would release that
    // record a second time.
    std::free(previous); // its record went with the new one
}

// The difficult case for ownership: while the host updates its sequence, a child of that sequence
// replaces it. Deleting the sequence at once would destroy the object whose Update() is still on
// the stack, so it is put aside until the update has returned.
TEST_F(WorldActionsTest, ContextReplacingItsOwnHostsSequenceDeletesTheSequenceOnlyAfterTheUpdate)
{
    TestHost guard;
    guard.SetAlias("Guard");
    m_ai->RegisterAlias(&guard);
    void* second = Script("Probe");
    StoreParamField(Record(second), int32_t(2));
    // The replacement has the value 101, which finishes after one update (101 % 100 = 1) and is
    // easily told from the sequence's second element, the probe of value 2.
    guard.SetAction(Create(Sequence({Context("Guard", CONTEXT_OPTION_REPLACE, 101), second})).release(), true);
    guard.Tick(0.1f);
    // The sequence ran on after the context action had replaced it, then went with its child.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start101", "start2", "update2", "delete2"}));
    // After the tick the replacement is the host's action and has not been updated yet:
    // "update101" is not in the log. The list of pending deletes is empty again, as the old
    // sequence went at the end of that same tick.
    ASSERT_NE(dynamic_cast<ProbeAction*>(guard.GetAction()), nullptr);
    EXPECT_TRUE(guard.GetPendingDeletes().empty());
    guard.Tick(0.1f);
    EXPECT_EQ(guard.GetAction(), nullptr);
    EXPECT_EQ(Events().back(), "delete101");
}

TEST_F(WorldActionsTest, ContextReplacingItselfAsItsHostsActionIsDeletedAfterItsStart)
{
    TestHost guard;
    guard.SetAlias("Guard");
    m_ai->RegisterAlias(&guard);
    // Here the context action is the host's action and replaces itself from within its own
    // Start(). The host has to hold back the deletion until that call returns, and must have
    // finished it by the time SetAction() returns.
    guard.SetAction(Create(Context("Guard", CONTEXT_OPTION_REPLACE, 5)).release(), true);
    ASSERT_NE(dynamic_cast<ProbeAction*>(guard.GetAction()), nullptr);
    EXPECT_TRUE(guard.GetPendingDeletes().empty());
    // The probe was started exactly once, although it was put in place during the start of another
    // action.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start5"}));
}

TEST_F(WorldActionsTest, WithoutAWorldACutSceneIsTheActionsToDeleteAndTheBaseActionsEndAtOnce)
{
    // No level files the scene, so the action deletes it (the leak check sees it otherwise).
    void* value = Script("PlayCutScene");
    CStringParamDef::SetText(At(Record(value), CUTSCENE_FILENAME), "none.mesh");
    auto play = Create(value);
    play->Start(nullptr);
    // The scene object is made even though there is no world to load a mesh for it, so the action
    // has something to give up at its first update. The live count goes from 1 to 0 there and not
    // later, when the action is deleted.
    ASSERT_NE(static_cast<CCutSceneAction*>(play.get())->GetCutScene(), nullptr);
    EXPECT_EQ(CCutScene::GetLiveCount(), 1);
    EXPECT_TRUE(play->Update(0.1f)) << "a scene that never began ends the action";
    EXPECT_EQ(CCutScene::GetLiveCount(), 0);

    // Focus camera, weather and spawn without a world: stored host, done at the first update.
    TestHost host;
    for (const char* name : {"FocusCamera", "ChangeWeather"})
    {
        auto action = Create(Script(name));
        action->Start(&host);
        EXPECT_EQ(action->GetHost(), &host) << name;
        EXPECT_TRUE(action->Update(0.1f)) << name;
    }
    auto spawn = Create(Script("Spawn"));
    testing::internal::CaptureStdout();
    spawn->Start(nullptr);
    // "NoName" is printed for a default record, whose alias was never set.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to Instantiate Script NoName\n");
    EXPECT_TRUE(spawn->Update(0.1f));
}

// ---------------------------------------------------------------------------------------------
// Animate and animation speed

class AnimateTest : public WorldActionsTest
{
protected:
    // The base class goes first because it empties the node table; the host's entry made before
    // that would be lost. The host starts as a body with an animated mesh, and tests switch off
    // what they do not want.
    void SetUp() override
    {
        WorldActionsTest::SetUp();
        m_mesh.reset(BuildScene({}, ""));
        m_instance.Init(m_mesh.get(), nullptr, nullptr);
        ASSERT_NE(m_instance.m_animationTable, nullptr);
        // Kept as a pointer, since the tests ask for the very sequence object of this mesh's table
        // and not just for one of the same name.
        m_idle = m_instance.m_animationTable->FindSequence("idle", false);
        ASSERT_NE(m_idle, nullptr);
        m_host.m_hasBody = true;
        Nodes()[&m_host] = &m_instance;
    }
    // Builds the record and leaves blend time, offset and speed at their defaults. Booleans are
    // stored as 32-bit integers, so the flags are converted before they are written.
    void* Animate(const char* name, bool bWait, bool bMix = false)
    {
        void* value = Script("Animate");
        CStringParamDef::SetText(At(Record(value), ANIMATE_SEQUENCE), name);
        StoreParamField(Record(value), int32_t(bWait), ANIMATE_WAIT);
        StoreParamField(Record(value), int32_t(bMix), ANIMATE_MIX);
        return value;
    }

    // Declared before the instance that shows it. Members are destroyed in reverse order, so the
    // instance goes first and never points to a deleted mesh.
    std::unique_ptr<CShadedMesh> m_mesh;
    CMeshInstance m_instance;
    const CAnimationSequence* m_idle = nullptr;
    TestHost m_host;
};

TEST_F(AnimateTest, WaitOnASequenceTheMeshDoesNotHaveFinishesAtOnce)
{
    const CAnimationSequence* before = m_instance.m_animState.GetPrimarySequence();
    // "idl" is a part of a name the mesh does have and must not match. Without an end for unknown
    // names, a waiting action would hold up its sequence forever.
    for (const char* name : {"dance", "", "idl"})
    {
        auto animate = Create(Animate(name, true));
        animate->Start(&m_host);
        EXPECT_EQ(m_instance.m_animState.GetPrimarySequence(), before) << name;
        EXPECT_EQ(static_cast<CAnimateAction*>(animate.get())->GetWaitedSequence(), nullptr) << name;
        EXPECT_TRUE(animate->Update(0.1f)) << name;
    }
}

TEST_F(AnimateTest, AMeshHostPlaysTheSequenceAndAWaitLastsUntilItHasPlayed)
{
    // Runs once plain and once mixed in; both must report the same sequence and end at the same
    // time.
    for (bool bMix : {false, true})
    {
        auto animate = Create(Animate("idle", true, bMix));
        animate->Start(&m_host);
        EXPECT_EQ(m_instance.m_animState.GetPrimarySequence(), m_idle) << bMix;
        EXPECT_EQ(static_cast<CAnimateAction*>(animate.get())->GetWaitedSequence(), m_idle);
        EXPECT_FALSE(animate->Update(0.1f));
        // The sequence lasts two seconds. After 1.5 s it is still running; another 0.6 s brings it
        // to 2.1 s, past its end, and the next update reports it. The time is advanced on the
        // mesh, as the action merely watches it.
        m_instance.AdvanceOwnedOps(1.5f);
        EXPECT_FALSE(animate->Update(0.1f));
        m_instance.AdvanceOwnedOps(0.6f);
        EXPECT_TRUE(animate->Update(0.1f)) << "two seconds played";
        // Empties the mesh's operations so the next round cannot pass on the sequence left over
        // from this one.
        m_instance.ClearOpStack(true);
    }
    auto noWait = Create(Animate("idle", false));
    noWait->Start(&m_host);
    EXPECT_EQ(m_instance.m_animState.GetPrimarySequence(), m_idle);
    EXPECT_TRUE(noWait->Update(0.1f));

    // A host without a body, or whose node has no animation table, plays nothing.
    m_instance.ClearOpStack(true);
    // The node stays in the table; the host just no longer answers the body query. That alone must
    // keep the action from reaching the mesh.
    m_host.m_hasBody = false;
    auto bodiless = Create(Animate("idle", true));
    bodiless->Start(&m_host);
    EXPECT_EQ(m_instance.m_animState.GetPrimarySequence(), nullptr);
    EXPECT_TRUE(bodiless->Update(0.1f));
}

TEST_F(AnimateTest, ACreatureWithoutAControllerIsAnimatedThroughItsMesh)
{
    int asks = 0;
    static int* s_asks = nullptr;
    // The replacement lambda has no captures, so it reaches the local counter through this static
    // pointer. The pointer is set anew each time the test runs, and the seam that uses it is put
    // back at teardown.
    s_asks = &asks;
    GetMeshSeams().physics.GetBipedController = [](CGameObject*) -> CBipedAnimController*
    {
        ++*s_asks;
        return nullptr;
    };
    m_host.m_creature = true;
    auto animate = Create(Animate("idle", true));
    animate->Start(&m_host);
    // The controller is asked for exactly once. When the answer is null, the action goes on to the
    // host's body and plays on the mesh, which the next line checks.
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(m_instance.m_animState.GetPrimarySequence(), m_idle);
    EXPECT_FALSE(animate->Update(0.1f));
}

// The controller of a creature, reached through the mesh seam; a controller without its record plays
// no custom sequence, and its current operation is the one the test gives it.
CBipedAnimController*& TheController()
{
    // Returned by reference so that tests can assign to it. Each test that sets it must set it
    // back to null before its controller goes out of scope, as the controllers are local objects.
    static CBipedAnimController* controller = nullptr;
    return controller;
}

TEST_F(AnimateTest, ACreatureIsAnimatedThroughItsControllerAndNeverThroughItsMesh)
{
    CBipedAnimController controller(&m_instance, nullptr);
    TheController() = &controller;
    GetMeshSeams().physics.GetBipedController = [](CGameObject*) { return TheController(); };
    m_instance.ClearOpStack(true);
    m_host.m_creature = true;
    auto animate = Create(Animate("idle", true));
    animate->Start(&m_host);
    // The host has a body and its mesh has an "idle" sequence, so playing it directly would have
    // worked. A creature with a controller must not fall back to that, even when the controller
    // cannot play the name.
    EXPECT_EQ(m_instance.m_animState.GetPrimarySequence(), nullptr) << "the mesh is the controller's";
    EXPECT_EQ(static_cast<CAnimateAction*>(animate.get())->GetWaitedSequence(), nullptr)
        << "no custom sequence of that name: nothing to wait for";
    EXPECT_TRUE(animate->Update(0.1f));

    // Scale speed: a creature without a body of its own scales the controller's current operation,
    // and keeps trying while it has none.
    m_host.m_hasBody = false;
    void* value = Script("Animate - Scale Speed");
    StoreParamField(Record(value), 0.5f, SCALE_SPEED);
    auto scale = Create(value);
    scale->Start(&m_host);
    // No current operation exists yet, so there is nothing to scale and the action stays alive for
    // another try.
    EXPECT_FALSE(scale->Update(0.1f));
    CKeySequenceXForm op;
    op.SetSequence(m_idle, 0.0f, 1.0f);
    // The operation is set directly instead of being played. It is a local object declared after
    // the controller and so destroyed before it, which is why the pointer is taken out again at
    // the end of the test.
    controller.m_currentCustomOperation = &op;
    ASSERT_EQ(controller.GetCurrentSequenceOp(), &op);
    EXPECT_TRUE(scale->Update(0.1f));
    EXPECT_EQ(op.m_speed, 0.5f);
    controller.m_currentCustomOperation = nullptr;
    TheController() = nullptr;
}

TEST_F(AnimateTest, ACreaturePlaysACustomSequenceOfItsControllerAndAWaitLastsUntilItHasPlayed)
{
    CMultiParamDef* biped = RegisterBipedAnimSchemas();
    ASSERT_NE(biped, nullptr);
    void* record = biped->NewInstance();
    // The text lists one custom sequence, "idle". That entry is what makes the controller accept
    // the name, unlike the test above, where the controller has no record.
    biped->ReadText(record, "CustomSequences = {\nNumElements = 1\nElem0 = {\nSequenceName = \"idle\"\n}\n}");
    m_instance.ClearOpStack(true);
    {
        // The inner block ends the controller and the actions before the record is deleted further
        // down; the controller was given that record and may read it until then.
        CBipedAnimController controller(&m_instance, record);
        TheController() = &controller;
        GetMeshSeams().physics.GetBipedController = [](CGameObject*) { return TheController(); };
        m_host.m_creature = true;
        auto animate = Create(Animate("idle", true));
        animate->Start(&m_host);
        const CKeySequenceXForm* op = controller.GetCurrentSequenceOp();
        ASSERT_NE(op, nullptr) << "the controller plays it";
        EXPECT_EQ(op->m_sequence, m_idle);
        EXPECT_EQ(static_cast<CAnimateAction*>(animate.get())->GetWaitedSequence(), m_idle);
        EXPECT_FALSE(animate->Update(0.1f));
        m_instance.AdvanceOwnedOps(1.5f);
        EXPECT_FALSE(animate->Update(0.1f));
        m_instance.AdvanceOwnedOps(0.6f);
        EXPECT_TRUE(animate->Update(0.1f)) << "the custom sequence has played";

        // Without waiting the action ends at its first update, although the controller has been
        // asked to play the same sequence.
        auto noWait = Create(Animate("idle", false));
        noWait->Start(&m_host);
        EXPECT_TRUE(noWait->Update(0.1f));
        TheController() = nullptr;
    }
    biped->DeleteInstance(&record);
}

TEST_F(AnimateTest, ScaleSpeedRetriesUntilTheHostHasAnAnimatedMesh)
{
    void* value = Script("Animate - Scale Speed");
    StoreParamField(Record(value), 2.5f, SCALE_SPEED);
    auto scale = Create(value);
    m_host.m_hasBody = false;
    scale->Start(&m_host);
    // Two updates in a row return false: failing once does not make the action give up.
    EXPECT_FALSE(scale->Update(0.1f));
    EXPECT_FALSE(scale->Update(0.1f)) << "it keeps trying";

    m_host.m_hasBody = true;
    scale->Start(&m_host);
    auto animate = Create(Animate("idle", false));
    // The sequence is started after the scaling action's second Start(), so the speed can only
    // have been applied in Update(). This is what lets a script scale a sequence that begins
    // later.
    animate->Start(&m_host);
    EXPECT_TRUE(scale->Update(0.1f));
    const CKeySequenceXForm* primary = m_instance.m_animState.GetPrimaryKeySequence();
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->m_speed, 2.5f);
}

// ---------------------------------------------------------------------------------------------
// Sound cues

class SoundCueTest : public WorldActionsTest
{
protected:
    void SetUp() override
    {
        WorldActionsTest::SetUp();
        m_sound.AddBank("world", {"hum", "bell", "wind", "voice"});
        // Gives the four cues the categories 0 to 3 in the order of their names; the gizmo test
        // expects one colour pair for each.
        for (int32_t i = 0; i < 4; ++i)
            m_sound.banks[0].cues[size_t(i)].category = i;
        // The host sits at (10, 0, 0) turned a quarter about Z: its X axis points along world Y.
        m_node.SetLocalTransform(CXForm(COrientation(C3DVector(0, 1, 0), C3DVector(-1, 0, 0), C3DVector(0, 0, 1)),
                                        C3DVector(10, 0, 0)));
        Nodes()[&m_host] = &m_node;
    }
    // Fills each member whatever the emitter type, so the tests also show that a type ignores the
    // members it has no use for: a point takes no region, for example.
    void* Cue(const char* cue, bool bTrack, int32_t type)
    {
        void* value = Script("SoundCue");
        StoreParamField(Record(value), m_sound.FindCue(cue), CUE_SOUND);
        StoreParamField(Record(value), int32_t(bTrack), CUE_ACTIVE_TRACK);
        StoreParamField(Record(value), type, CUE_EMITTER_TYPE);
        // One metre forward of the host, the emitter's X axis turned to the host's Z.
        StoreParamField(Record(value),
                        CXForm(COrientation(C3DVector(0, 0, 1), C3DVector(0, 1, 0), C3DVector(-1, 0, 0)),
                               C3DVector(1, 0, 0)),
                        CUE_ORIENTATION);
        StoreParamField(Record(value), CBox(C3DVector(-1, -2, -3), C3DVector(1, 2, 3)), CUE_REGION);
        return value;
    }
    // Changes the position and keeps the quarter turn, so the emitter's offset from the host stays
    // (0, 1, 0) in the world.
    void MoveHost(const C3DVector& position)
    {
        CXForm local = m_node.GetLocalTransform();
        local.m_position = position;
        m_node.SetLocalTransform(local);
    }

    CXFormNode m_node;
    TestHost m_host;
};

// Each row starts a tracked sound, then moves the host by too little, by enough, by too little
// again and finally within a tick of no length. The offset (1, 0, 0) in the host's frame runs
// along the host's X axis, which is world Y, so from the host at (10, 0, 0) the emitter lies at
// (10, 1, 0).
TEST_F(SoundCueTest, EachEmitterTypePlacesItsSoundAndATrackedOneFollowsTheMovingHost)
{
    // The emitter in the world: the host's rotation after the orientation's, at (10, 1, 0).
    const C3DVector emitter(10, 1, 0);
    // The emitter's X axis is the host's Z axis, and a turn about Z leaves that one alone, so it
    // still points straight up in the world.
    const C3DVector emitterForward(0, 0, 1);
    const struct
    {
        int32_t type;
        std::vector<std::string> startCalls;
        std::string moveCall;
    } rows[] = {
        {SOUND_EMITTER_TYPE_NONE, {}, ""},
        {SOUND_EMITTER_TYPE_POINT, {"play"}, "position"},
        {SOUND_EMITTER_TYPE_CONE, {"play", "pose"}, "pose"},
        {SOUND_EMITTER_TYPE_REGION, {"play", "region"}, "region"},
    };
    for (const auto& row : rows)
    {
        const std::string what = "type " + std::to_string(row.type);
        // The row before left the host at another place and its calls and voices in the lists.
        // With those cleared, the one voice found below belongs to this row.
        MoveHost(C3DVector(10, 0, 0));
        m_sound.m_emitterCalls.clear();
        m_sound.voices.clear();
        auto action = Create(Cue("hum", true, row.type));
        auto* cue = static_cast<CSoundCueAction*>(action.get());
        action->Start(&m_host);
        ASSERT_NE(cue->GetSoundHandle(), -1) << what;
        ASSERT_EQ(m_sound.voices.size(), 1u);
        // The action has a key of its own even for type None, but the sound must then be played
        // with -1, the key for no emitter.
        const int32_t expectedKey = row.type == SOUND_EMITTER_TYPE_NONE ? -1 : cue->GetEmitterKey();
        EXPECT_EQ(m_sound.voices.begin()->second.emitter, expectedKey) << what;
        std::vector<std::string> kinds;
        if (row.type == SOUND_EMITTER_TYPE_NONE)
        {
            // PlayCue: no emitter, no place.
            ASSERT_EQ(m_sound.m_emitterCalls.size(), 1u);
            EXPECT_EQ(m_sound.m_emitterCalls[0].key, -1);
            ExpectNear(m_sound.m_emitterCalls[0].position, C3DVector(), what);
            // Already checked and now removed, since the loop below expects every call to carry
            // the emitter's place.
            m_sound.m_emitterCalls.clear();
        }
        for (const EmitterCall& call : m_sound.m_emitterCalls)
        {
            kinds.push_back(call.kind);
            EXPECT_EQ(call.key, expectedKey) << what;
            ExpectNear(call.position, emitter, what + " " + call.kind);
            // A sound that has just started has no earlier position to compare with, so its
            // velocity must be zero and not the whole way from the origin.
            ExpectNear(call.velocity, C3DVector(), what + " " + call.kind + " at rest");
            if (call.kind == "pose")
                ExpectNear(call.direction, emitterForward, what + " direction");
            if (call.kind == "region")
            {
                ExpectNear(call.frame.m_orientation.m_rows[0], emitterForward, what + " region axis");
                ExpectNear(call.region.m_max, C3DVector(1, 2, 3), what + " region");
            }
        }
        if (row.type != SOUND_EMITTER_TYPE_NONE)
        {
            EXPECT_EQ(kinds, row.startCalls) << what;
        }

        // A move within 0.1 m changes nothing; a longer one updates the emitter with movement / dt.
        m_sound.m_emitterCalls.clear();
        MoveHost(C3DVector(10, 0.05f, 0));
        EXPECT_FALSE(action->Update(0.5f)) << what;
        EXPECT_TRUE(m_sound.m_emitterCalls.empty()) << what;
        // The host is now 2 m from where the emitter was last updated, and the tick lasts 0.5 s,
        // so the velocity is 2 / 0.5 = 4 along Y. The small move before did not count as an
        // update; measured from there, the result would be 1.95 / 0.5 = 3.9.
        MoveHost(C3DVector(10, 2, 0));
        EXPECT_FALSE(action->Update(0.5f)) << what;
        if (row.type == SOUND_EMITTER_TYPE_NONE)
        {
            EXPECT_TRUE(m_sound.m_emitterCalls.empty());
        }
        else
        {
            ASSERT_EQ(m_sound.m_emitterCalls.size(), 1u) << what;
            const EmitterCall& call = m_sound.m_emitterCalls[0];
            EXPECT_EQ(call.kind, row.moveCall);
            EXPECT_EQ(call.key, cue->GetEmitterKey());
            ExpectNear(call.position, emitter + C3DVector(0, 2, 0), what + " moved");
            ExpectNear(call.velocity, C3DVector(0, 4, 0), what + " velocity");
            // Measured from where the emitter was last updated: 0.05 m further is no move.
            m_sound.m_emitterCalls.clear();
            MoveHost(C3DVector(10, 2.05f, 0));
            action->Update(0.5f);
            EXPECT_TRUE(m_sound.m_emitterCalls.empty()) << what;
            // A tick of no length gives no velocity rather than an infinite one.
            MoveHost(C3DVector(10, 5, 0));
            // The host did move, by 3 m, so the position is sent. Dividing by the tick's length of
            // 0 is what must not happen, and the velocity is given as zero.
            action->Update(0.0f);
            ASSERT_EQ(m_sound.m_emitterCalls.size(), 1u) << what;
            ExpectNear(m_sound.m_emitterCalls[0].velocity, C3DVector(), what + " zero dt");
        }
        // Ends the voice from the sound manager's side. A tracked action has no length of its own
        // and notices the end by asking whether its sound still plays.
        m_sound.Finish(cue->GetSoundHandle());
        EXPECT_TRUE(action->Update(0.5f)) << "done once the sound stops";
    }
}

TEST_F(SoundCueTest, FireAndForgetEndsAtOnceAndPlaysOnWhileATrackedSoundStopsWithItsAction)
{
    auto forget = Create(Cue("bell", false, SOUND_EMITTER_TYPE_POINT));
    forget->Start(&m_host);
    // The handle is read while the action still exists, since the sound is looked up again after
    // the action has been deleted.
    const int32_t forgotten = static_cast<CSoundCueAction*>(forget.get())->GetSoundHandle();
    EXPECT_TRUE(forget->Update(0.1f));
    forget.reset();
    EXPECT_TRUE(m_sound.IsSoundPlaying(forgotten)) << "the sound goes on";

    auto tracked = Create(Cue("bell", true, SOUND_EMITTER_TYPE_NONE));
    tracked->Start(&m_host);
    const int32_t handle = static_cast<CSoundCueAction*>(tracked.get())->GetSoundHandle();
    EXPECT_FALSE(tracked->Update(0.1f));
    // Leaves just what the deletion itself does in the list, so exactly one stop with the right
    // handle is expected.
    m_sound.calls.clear();
    tracked.reset();
    EXPECT_EQ(m_sound.calls, (std::vector<std::string>{"stop " + std::to_string(handle)}));
    EXPECT_FALSE(m_sound.IsSoundPlaying(handle));

    // Without a cue, or for a cue that no longer plays, nothing is started or stopped.
    void* none = Cue("bell", true, SOUND_EMITTER_TYPE_POINT);
    // Takes the cue away from an otherwise complete record. The action then keeps the handle -1
    // and must not send a stop for it when it is deleted.
    StoreParamField(Record(none), int32_t(-1), CUE_SOUND);
    auto silent = Create(none);
    m_sound.calls.clear();
    silent->Start(&m_host);
    EXPECT_EQ(static_cast<CSoundCueAction*>(silent.get())->GetSoundHandle(), -1);
    EXPECT_TRUE(silent->Update(0.1f));
    silent.reset();
    EXPECT_TRUE(m_sound.calls.empty());
    // A host without a node places the emitter relative to the origin.
    auto bare = Create(Cue("bell", true, SOUND_EMITTER_TYPE_POINT));
    m_sound.m_emitterCalls.clear();
    bare->Start(nullptr);
    ASSERT_EQ(m_sound.m_emitterCalls.size(), 1u);
    // With no host frame to turn or move it, the record's own offset (1, 0, 0) is the world
    // position.
    ExpectNear(m_sound.m_emitterCalls[0].position, C3DVector(1, 0, 0), "no host");
}

// The keys are there before Start(), so two actions with the same cue, host and type can still be
// told apart, and moving one emitter does not move the other.
TEST_F(SoundCueTest, TwoActionsHaveDifferentEmitterKeysAboveTheOtherKeys)
{
    auto first = Create(Cue("hum", true, SOUND_EMITTER_TYPE_POINT));
    auto second = Create(Cue("hum", true, SOUND_EMITTER_TYPE_POINT));
    const int32_t a = static_cast<CSoundCueAction*>(first.get())->GetEmitterKey();
    const int32_t b = static_cast<CSoundCueAction*>(second.get())->GetEmitterKey();
    EXPECT_NE(a, b);
    for (int32_t key : {a, b})
    {
        EXPECT_NE(key, -1);
        EXPECT_GE(key, 0x40000000);
    }
    first->Start(&m_host);
    second->Start(&m_host);
    std::set<int32_t> emitters;
    for (const auto& [handle, voice] : m_sound.voices)
        emitters.insert(voice.emitter);
    // Comparing the sets shows both that each voice carries its own action's key and that no third
    // key was used.
    EXPECT_EQ(emitters, (std::set<int32_t>{a, b}));
}

// Draws each gizmo through the parameter definition, then draws the expected shapes with the debug
// functions into the same recorder and compares line by line. The order of the shapes therefore
// has to match, not just their set.
TEST_F(SoundCueTest, TheGizmoDrawsTheEmitterShapeInTheCuesCategoryColours)
{
    LineRecorder recorder;
    CSceneDrawContext context;
    context.Attach(&recorder, nullptr);
    context.SetCamera(CCamera(), nullptr);
    ASSERT_TRUE(context.BeginScene(nullptr, nullptr, true));
    auto* def = static_cast<CSoundCueParamDef*>(FindParamDef("CueSoundOptions"));
    const CXForm orientation(COrientation(C3DVector(0, 0, 1), C3DVector(0, 1, 0), C3DVector(-1, 0, 0)),
                             C3DVector(3, 4, 5));
    const CBox region(C3DVector(-1, -2, -3), C3DVector(1, 2, 3));
    // All cues start as 3-D. The table lists "hum" as 2-D after its 3-D row, and its id is erased
    // from the set when that row comes up; it is not put back, so a 3-D row for it cannot follow.
    for (const char* cue : {"hum", "bell", "wind", "voice"})
        m_sound.m_3d.insert(m_sound.FindCue(cue));
    const struct
    {
        const char* cue; // null: no cue
        bool b3d;
        uint32_t first;
        // The colour of the outer shape is the first one with each colour channel halved and the
        // alpha kept: 0xFF becomes 0x7F and 0x80 becomes 0x40.
        uint32_t second;
        // A 3-D cue is drawn with its range of 30; a 2-D cue or none uses white and a radius of 1.
        float radius;
    } rows[] = {
        {"hum", true, 0xFFFF8080u, 0xFF7F4040u, 30.0f},   {"bell", true, 0xFF80FF80u, 0xFF407F40u, 30.0f},
        {"wind", true, 0xFF8080FFu, 0xFF40407Fu, 30.0f},  {"voice", true, 0xFF808080u, 0xFF404040u, 30.0f},
        {"hum", false, 0xFFFFFFFFu, 0xFF7F7F7Fu, 1.0f},   {nullptr, false, 0xFFFFFFFFu, 0xFF7F7F7Fu, 1.0f},
    };
    for (const auto& row : rows)
    {
        const std::string what = std::string(row.cue ? row.cue : "none") + (row.b3d ? " 3-D" : " 2-D");
        if (row.cue && !row.b3d)
            m_sound.m_3d.erase(m_sound.FindCue(row.cue));
        void* data = def->NewInstance();
        StoreParamField(data, row.cue ? m_sound.FindCue(row.cue) : -1, CUE_SOUND);
        StoreParamField(data, orientation, CUE_ORIENTATION);
        StoreParamField(data, region, CUE_REGION);
        for (int32_t type = 0; type <= 3; ++type)
        {
            StoreParamField(data, type, CUE_EMITTER_TYPE);
            recorder.m_lines.clear();
            def->DrawGizmos(&context, data);
            // A copy, because the recorder is emptied and used again for the expected lines.
            const std::vector<Line> drawn = recorder.m_lines;

            // The same shapes drawn directly where and how they belong.
            recorder.m_lines.clear();
            // The spheres get the position without the rotation. A turned sphere would have its
            // circles elsewhere, and the line comparison would fail.
            const CXForm centre(orientation.m_position);
            if (type == 1 || type == 2)
            {
                if (type == 2)
                    DebugDrawAxes(context, orientation, 0.25f);
                DebugDrawSphere(context, centre, 0.5f, row.first);
                DebugDrawSphere(context, centre, row.radius, row.second);
                // The arrow points along the emitter's X axis, which this orientation turns to
                // world Z.
                if (type == 2)
                    DebugDrawArrow(context, orientation.m_position, C3DVector(0, 0, 1), 4.0f, row.first);
            }
            else if (type == 3)
            {
                DebugDrawTransformedBox(context, region, orientation.GetMatrix(), row.first);
                // The outer box is the region moved out by the radius on all six sides, still in
                // the region's own frame; the rotation is applied when it is drawn.
                CBox grown(region.m_min - C3DVector(row.radius, row.radius, row.radius),
                           region.m_max + C3DVector(row.radius, row.radius, row.radius));
                DebugDrawTransformedBox(context, grown, orientation.GetMatrix(), row.second);
            }
            // Fatal, so the loop below cannot run past the end of the shorter list.
            ASSERT_EQ(drawn.size(), recorder.m_lines.size()) << what << " type " << type;
            for (size_t i = 0; i < drawn.size(); ++i)
            {
                EXPECT_EQ(drawn[i].color, recorder.m_lines[i].color) << what << " type " << type << " line " << i;
                ExpectNear(drawn[i].from, recorder.m_lines[i].from, what);
                ExpectNear(drawn[i].to, recorder.m_lines[i].to, what);
            }
            if (type == 0)
            {
                EXPECT_TRUE(drawn.empty()) << what;
            }
        }
        def->DeleteInstance(&data);
    }
    // The radius sphere of a point emitter reaches exactly the cue's range.
    void* data = def->NewInstance();
    // The orientation is left at its default, so the emitter sits at the origin and the length of
    // a line's start point is its distance from the centre.
    StoreParamField(data, m_sound.FindCue("bell"), CUE_SOUND);
    StoreParamField(data, SOUND_EMITTER_TYPE_POINT, CUE_EMITTER_TYPE);
    recorder.m_lines.clear();
    def->DrawGizmos(&context, data);
    // Each sphere takes 24 lines. The first 24 belong to the small marker sphere and the rest,
    // from index 24, to the range sphere whose radius is checked.
    ASSERT_EQ(recorder.m_lines.size(), 48u);
    for (size_t i = 24; i < 48; ++i)
        EXPECT_NEAR(std::sqrt(recorder.m_lines[i].from.LengthSquared()), 30.0f, 1e-3f);
    def->DeleteInstance(&data);
    context.EndScene();
}

// ---------------------------------------------------------------------------------------------
// The world: a session with a local player, a level with its weather, input and cut scenes.

class FakeSampler : public CDeviceSampler
{
public:
    // Answers for code 77 alone, the one SetUp() binds to skipping a cut scene. With its value at
    // 0 no input is active, so a test has to press the binding itself.
    float GetValue(int32_t code) override { return code == 77 ? m_value : 0.0f; }
    void Sample(float) override {}
    void SetActive(bool) override {}
    float m_value = 0.0f;
};

class FakeBody : public CAIGameObject
{
public:
    // Remembers the class number it was made for, so the spawn test can see what the world asked
    // for.
    explicit FakeBody(int32_t classNumber) : m_class(classNumber) {}
    int32_t m_class;
};

CSpawnRecord& LastSpawn()
{
    // Holds the record last passed to the spawn test's asset lookup. That lookup has no captures,
    // so it needs a place outside the test to write to.
    static CSpawnRecord record;
    return record;
}

class WorldActionsWorldTest : public ActionTestBase
{
protected:
    // Saves the level and mesh seams, sets the world and session seams to their defaults, and then
    // lets the two register functions install theirs. Registering before the reset would lose what
    // they put in. The world is created last, as it calls these seams.
    void SetUp() override
    {
        SaveSeams();
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
        RegisterLevel();
        RegisterSessionSeams();
        CWorldSeams& seams = GetWorldSeams();
        // The world makes its parameter manager through this seam and gives it back through the
        // next one, so the basic types are registered here and not in the fixture.
        seams.params.Create = []()
        {
            auto* manager = new CParamManager();
            manager->RegisterBasicTypes();
            return manager;
        };
        seams.params.Destroy = [](CParamManager* manager) { delete manager; };
        // Reports success without reading a level, so the tests get an empty level to which they
        // add what they need.
        seams.level.Load = [](CGameObject*, const char*, int32_t) { return true; };
        m_settings.SetDefaultBindings();
        m_settings.SetBinding(1, CUTSCENE_SKIP_BINDING, 77, false);
        SetSettings(&m_settings);
        m_input = std::make_unique<CInputMan>();
        auto sampler = std::make_unique<FakeSampler>();
        // The raw pointer is taken before the input manager becomes the owner. It is valid as long
        // as the input manager is.
        m_sampler = sampler.get();
        m_input->SetDevice(1, std::move(sampler));
        m_world = std::make_unique<CGameWorld>();
        m_world->Init(nullptr, nullptr, nullptr, false);
        // A new session unloads the level: the session first.
        ASSERT_NE(m_world->StartSession(WORLD_MODE_STANDALONE), nullptr);
        ASSERT_TRUE(m_world->LoadLevel("level", 0, false));
        m_level = dynamic_cast<CGameLevel*>(m_world->GetLevel());
        ASSERT_NE(m_level, nullptr);
        // Done once the world is up, because the AI manager belongs to the world.
        ASSERT_TRUE(m_world->GetAIManager()->RegisterAction(new ProbeAction(), SCOPE_OBJECT_CUSTOM));
    }
    void TearDown() override
    {
        // The script values go while the world still has their definitions. The world goes before
        // the input manager and the settings it was running with, and the world seams are reset
        // last, because destroying the world still needs the seam that deletes its parameter
        // manager.
        RestoreSeams();
        m_world.reset();
        m_input.reset();
        SetSettings(nullptr);
        GetWorldSeams() = CWorldSeams{};
        GetSessionSeams() = CSessionSeams{};
    }
    CAIMan* AI() override { return m_world->GetAIManager(); }

    // The session's local player 0, as a server announces it.
    CPlayer* AddLocalPlayer()
    {
        auto* player = new CPlayer();
        const int32_t id = m_world->AssignObjectId(player, -1);
        // Eleven bytes: the object's id is a 32-bit number written at offset 7, and 7 + 4 = 11.
        uint8_t message[11];
        WriteMessageHeader(message, sizeof(message), 0, SESSION_MSG_NEW_PLAYER);
        WriteMessageInt32(message + 7, id);
        EXPECT_TRUE(m_world->GetSession()->HandleMessage(0, message));
        return player;
    }
    // A host the world's table owns.
    TestHost* AddHost()
    {
        auto* host = new TestHost();
        host->SetFlags(OBJECT_FLAG_IDENTIFIED | OBJECT_FLAG_IN_WORLD_TABLE);
        m_world->AssignObjectId(host, -1);
        return host;
    }
    CShadedMesh* RegisterScene(const char* name, uint8_t identity = 0)
    {
        CSourceDataSet* dataSet = GetWorldDataSet();
        CShadedMesh* mesh = BuildScene({}, "");
        // An identity of 0 leaves the mesh's id alone. Any other number becomes the first byte of
        // a digest, so tests can register scenes that differ by id; it has to be set before the
        // mesh is filed under that id.
        if (identity)
        {
            uint8_t digest[16] = {identity, 1, 2, 3};
            CHashID id;
            id.SetDigest(digest);
            mesh->SetID(id);
        }
        // Getting the same mesh back means that the data set filed this one and did not answer
        // with another asset already known by that id. The file reference then lets an action find
        // the mesh by name without a file on disk.
        EXPECT_EQ(dataSet->SetHashID(mesh, false), mesh);
        EXPECT_TRUE(dataSet->AddFileReference(mesh, name, false));
        return mesh;
    }
    void* CutScene(const char* file, bool bSkippable)
    {
        void* value = Script("PlayCutScene");
        CStringParamDef::SetText(At(Record(value), CUTSCENE_FILENAME), file);
        StoreParamField(Record(value), int32_t(bSkippable), CUTSCENE_SKIPPABLE);
        return value;
    }

    CGameSettings m_settings;
    std::unique_ptr<CInputMan> m_input;
    FakeSampler* m_sampler = nullptr;
    std::unique_ptr<CGameWorld> m_world;
    CGameLevel* m_level = nullptr;
};

TEST_F(WorldActionsWorldTest, ControlInsideItsHostsSequenceTakesTheHostAndEndsTheSequenceAfterTheUpdate)
{
    TestHost* host = AddHost();
    // Builds a new sequence at each call, since the host deletes the one it was given. The probe's
    // value is written before Sequence() takes its record away.
    auto sequence = [this]()
    {
        void* second = Script("Probe");
        StoreParamField(Record(second), int32_t(2));
        return Create(Sequence({Script("Control"), second})).release();
    };
    host->SetAction(sequence(), true);
    testing::internal::CaptureStdout();
    host->Tick(0.1f);
    // Without a local player the control action logs, ends and leaves the host alone, so the
    // sequence goes on to its second element and is still the host's action after the tick.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CControlAction: No Local Player!\n");
    EXPECT_NE(host->GetAction(), nullptr) << "without a player nothing changes";

    CPlayer* player = AddLocalPlayer();
    host->SetAction(sequence(), true);
    // Setting the second sequence deleted the first, whose probe was still running. Those entries
    // are dropped here.
    Events().clear();
    host->Tick(0.1f);
    // Taking control leaves the host without an action of its own. As with the context action, the
    // sequence finishes the update it is in and is deleted when that has returned, so its probe
    // still logs a start and an update.
    EXPECT_EQ(host->GetAction(), nullptr);
    EXPECT_TRUE(host->GetPendingDeletes().empty());
    EXPECT_EQ(player->GetCurrentAvatar(), host);
    EXPECT_EQ(Events(), (std::vector<std::string>{"start2", "update2", "delete2"}))
        << "the sequence ran on, then went after the update";

    // Control as the host's own action ends itself once its start has returned.
    host->SetAction(Create(Script("Control")).release(), true);
    EXPECT_EQ(host->GetAction(), nullptr);
    EXPECT_TRUE(host->GetPendingDeletes().empty());

    auto hostless = Create(Script("Control"));
    testing::internal::CaptureStdout();
    hostless->Start(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CControlAction: No Host to Control!\n");
    EXPECT_TRUE(hostless->Update(0.1f));
}

// Events at 50 s and 1 s are in place when the action adds one at 5 s. The queue must then hold 1
// and 5: what comes earlier stays, while the event at 50 gives way to the new forecast.
TEST_F(WorldActionsWorldTest, ChangeWeatherQueuesItsEventAndDropsTheOnesAfterIt)
{
    CWeatherManager* weather = m_world->GetWeatherManager();
    ASSERT_NE(weather, nullptr);
    CWeatherRecord later;
    later.m_forecastTime = 50.0f;
    weather->AddWeatherEvent(later, false);
    CWeatherRecord earlier;
    earlier.m_forecastTime = 1.0f;
    weather->AddWeatherEvent(earlier, false);

    void* value = Script("ChangeWeather");
    auto* def = static_cast<CMultiParamDef*>(FindParamDef("WeatherEvent"));
    CWeatherRecord event;
    event.m_forecastTime = 5.0f;
    event.m_temperature = -4.0f;
    // Written through the record class and the definition, so the action reads exactly what a
    // script file would have given it.
    ASSERT_TRUE(event.WriteInstance(*def, Record(value)));
    auto action = Create(value);
    action->Start(nullptr);
    EXPECT_TRUE(action->Update(0.1f));
    const auto& queue = weather->GetEventQueue();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].m_forecastTime, 1.0f);
    EXPECT_EQ(queue[1].m_forecastTime, 5.0f);
    EXPECT_EQ(queue[1].m_temperature, -4.0f);
}

TEST_F(WorldActionsWorldTest, SpawnAsksTheWorldAndLogsWhenNothingComesOfIt)
{
    // Given an id because the record that reaches the asset lookup identifies its source by asset
    // id and not by file name.
    CShadedMesh* crate = RegisterScene("crate.mesh", 7);
    ASSERT_TRUE(crate->GetID().IsSet());
    auto* spawnDef = AI()->GetSpawnParamDef();
    void* value = Script("Spawn");
    ASSERT_TRUE(spawnDef != nullptr);
    spawnDef->ReadText(Record(value), "CharacterClass = Creature\nSourceFile = \"crate.mesh\"\nAlias = \"Bob\"");
    testing::internal::CaptureStdout();
    // The first try runs before an asset lookup is installed. The spawn fails, the log names the
    // alias from the record, and the action ends all the same.
    auto failing = Create(value);
    failing->Start(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to Instantiate Script Bob\n") << "nothing finds the asset";
    EXPECT_TRUE(failing->Update(0.1f));

    GetWorldSeams().assets.FindSpawnAsset = [](CSourceDataSet* dataSet, const CSpawnRecord& record) -> CAsset*
    {
        // Keeps the record as the world passed it on, so the test can check that "crate.mesh" was
        // resolved to the id of the registered mesh.
        LastSpawn() = record;
        return reinterpret_cast<CAsset*>(dataSet->FindAssetByID(record.m_assetId));
    };
    GetLevelSeams().bodies.Create = [](int32_t classNumber) -> CGameObject* { return new FakeBody(classNumber); };
    testing::internal::CaptureStdout();
    auto spawn = Create(value);
    spawn->Start(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Found by the alias of the record, which shows that the new body was registered with the AI
    // manager and not merely created.
    auto* bob = dynamic_cast<FakeBody*>(AI()->FindByAlias("Bob"));
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->m_class, 1);
    EXPECT_TRUE(LastSpawn().m_assetId == crate->GetID());
    EXPECT_TRUE(spawn->Update(0.1f));

    // The same value is read again with another class. Both seams still work, so this failure
    // comes from asking for a player and not from the asset.
    spawnDef->ReadText(Record(value), "CharacterClass = Player\nSourceFile = \"crate.mesh\"\nAlias = \"Eve\"");
    testing::internal::CaptureStdout();
    Create(value)->Start(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to Instantiate Script Eve\n");
}

TEST_F(WorldActionsWorldTest, AnUnskippableCutSceneWaitsForItsEndAndASkippableOneEndsOnTheSkipBinding)
{
    CShadedMesh* mesh = RegisterScene(SCENE_NAME);
    // The reference held here keeps the mesh alive when a scene that used it is deleted; the
    // second round needs it again, and it is released at the end.
    GetWorldDataSet()->AddAssetRef(mesh); // kept across the scenes
    for (bool bSkippable : {false, true})
    {
        // Held in both rounds, so the first one shows that an unskippable scene ignores the
        // binding.
        m_sampler->m_value = 1.0f; // the skip binding is held throughout
        auto action = Create(CutScene(SCENE_NAME, bSkippable));
        auto* play = static_cast<CCutSceneAction*>(action.get());
        action->Start(nullptr);
        CCutScene* scene = play->GetCutScene();
        ASSERT_NE(scene, nullptr);
        EXPECT_TRUE(scene->IsPlaying()) << "loaded and begun at once";
        EXPECT_EQ(scene->m_skippable, bSkippable);
        const auto& ticked = m_level->GetTickedStaticObjects();
        EXPECT_NE(std::find(ticked.begin(), ticked.end(), static_cast<CGameObject*>(scene)), ticked.end())
            << "the level ticks and owns it";
        // One queued group of input events shows whether the action clears the queue: it must when
        // the scene is skipped, so the key press does nothing else, and must not while an
        // unskippable scene runs.
        m_input->QueueEventGroup(CInputEventGroup());
        if (bSkippable)
        {
            EXPECT_TRUE(action->Update(0.1f)) << "skipped";
            EXPECT_EQ(m_input->GetQueuedGroupCount(), 0u) << "the frame's events are cleared";
        }
        else
        {
            EXPECT_FALSE(action->Update(0.1f));
            // The scene is ticked by hand. After 1.0 + 1.1 = 2.1 s the two-second sequence is
            // over, but the scene finds out at the tick after that, so a third short tick is
            // needed before the action can end.
            scene->Tick(1.0f);
            EXPECT_FALSE(action->Update(0.1f));
            EXPECT_EQ(m_input->GetQueuedGroupCount(), 1u);
            scene->Tick(1.1f);
            EXPECT_FALSE(action->Update(0.1f)) << "the sequence's end is seen at the next tick";
            scene->Tick(0.1f);
            EXPECT_FALSE(scene->IsPlaying());
            EXPECT_TRUE(action->Update(0.1f)) << "the scene has ended";
            // Empties the queue for the next round, which expects a count of exactly 0 after its
            // skip.
            m_input->ClearEvents();
        }
        EXPECT_EQ(play->GetCutScene(), nullptr);
        // The action has let go of the scene, but the object still exists: it is only marked for
        // closing, and the level deletes it at its next tick. That is why the pointer can still be
        // read here and not after the tick.
        EXPECT_EQ(scene->m_state, CUTSCENE_STATE_FINISHED);
        EXPECT_TRUE(scene->IsClosing()) << "the world is asked to destroy it";
        EXPECT_FALSE(CCutScene::IsAnyPlaying());
        m_level->Tick(0.0f); // deletes the closed scene
    }
    GetWorldDataSet()->ReleaseAsset(mesh, true);
}

TEST_F(WorldActionsWorldTest, ACutSceneThatCannotBeginEndsAtTheNextUpdateAndDeletionEndsAPlayingOne)
{
    CShadedMesh* mesh = RegisterScene(SCENE_NAME);
    GetWorldDataSet()->AddAssetRef(mesh);
    auto first = Create(CutScene(SCENE_NAME, false));
    first->Start(nullptr);
    ASSERT_TRUE(static_cast<CCutSceneAction*>(first.get())->GetCutScene()->IsPlaying());
    auto second = Create(CutScene(SCENE_NAME, false));
    second->Start(nullptr);
    CCutScene* refused = static_cast<CCutSceneAction*>(second.get())->GetCutScene();
    ASSERT_NE(refused, nullptr);
    // Only one cut scene plays at a time. The second is loaded, yet it is refused when it tries to
    // begin and stays in the loaded state; its action must end instead of waiting for it.
    EXPECT_EQ(refused->m_state, CUTSCENE_STATE_LOADED);
    EXPECT_TRUE(second->Update(0.1f));
    EXPECT_TRUE(CCutScene::IsAnyPlaying()) << "the first one plays on";

    // The pointer is fetched before the action goes, because the scene outlives the action until
    // the level's tick.
    CCutScene* playing = static_cast<CCutSceneAction*>(first.get())->GetCutScene();
    first.reset();
    EXPECT_FALSE(CCutScene::IsAnyPlaying());
    EXPECT_TRUE(playing->IsClosing());
    m_level->Tick(0.0f);

    // A missing scene mesh never plays: the action ends at its first update.
    auto missing = Create(CutScene("nothing.mesh", false));
    missing->Start(nullptr);
    // The action ends the same way whether the scene was refused or its mesh could not be found.
    EXPECT_TRUE(missing->Update(0.1f));
    m_level->Tick(0.0f);
    GetWorldDataSet()->ReleaseAsset(mesh, true);
}

TEST_F(WorldActionsWorldTest, AnimateWithoutAHostPlaysOnTheSkyAndTheTerrainMeshesThatHaveTheSequence)
{
    // The two meshes belong to the test, while the three instances are handed to the level.
    std::unique_ptr<CShadedMesh> mesh(BuildScene({}, ""));
    std::unique_ptr<CShadedMesh> other(BuildScene({CUTSCENE_CAMERA_KIND, 0.0f, "sway"}, ""));
    auto* sky = new CMeshInstance();
    sky->Init(mesh.get(), nullptr, nullptr);
    auto* ground = new CMeshInstance();
    ground->Init(mesh.get(), nullptr, nullptr);
    auto* rocks = new CMeshInstance();
    rocks->Init(other.get(), nullptr, nullptr);
    m_level->m_skyMesh = sky;
    // The mesh without an "idle" sequence is put first in the list, so the test also shows that
    // the search goes on after it.
    m_level->m_terrainMeshes = {rocks, ground};

    void* value = Script("Animate");
    CStringParamDef::SetText(At(Record(value), ANIMATE_SEQUENCE), "idle");
    // Waiting is switched on, yet an action without a host has no single mesh to watch, so it must
    // end at its first update.
    StoreParamField(Record(value), int32_t(1), ANIMATE_WAIT);
    auto animate = Create(value);
    animate->Start(nullptr);
    const CAnimationSequence* idle = sky->m_animationTable->FindSequence("idle", false);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(sky->m_animState.GetPrimarySequence(), idle);
    // Each instance is compared with the sequence from its own table, since the sky's pointer need
    // not be the ground's.
    EXPECT_EQ(ground->m_animState.GetPrimarySequence(), ground->m_animationTable->FindSequence("idle", false));
    EXPECT_EQ(rocks->m_animState.GetPrimarySequence(), nullptr);
    EXPECT_TRUE(animate->Update(0.1f)) << "nothing is waited for";

    // The level deletes its meshes before the meshes they show.
    m_world->UnloadLevel(false);
    // The unload took the level away, so the fixture's pointer is cleared rather than left
    // dangling.
    m_level = nullptr;
}

} // namespace
} // namespace test
