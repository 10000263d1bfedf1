// The composite actions over a counting test action and switchable test predicates: sequences,
// simultaneous actions, conditionals, priorities, state machines, dice rolls and script files.
#include "level/ActionScripts.h"
#include "level/AIGameObject.h"
#include "level/AIManager.h"

#include "core/SourceDataSet.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/ParamText.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test
{
namespace
{

// One log for the whole test program, because the actions are created and deleted by the code
// under test and have no other way to report. The fixture clears it before each test.
std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

// Matches the whole string, so "update1" does not count "update101".
int CountOf(const std::string& event)
{
    return int(std::count(Events().begin(), Events().end(), event));
}

// "Count": its "Integer" record v labels it; done after v % 100 updates (0: never).
class CountAction : public CAIActionScript
{
public:
    // The label is read from the record here as well, so the script value has to outlive the
    // actions made from it. A registered prototype has no record and logs "delete0".
    ~CountAction() override { Log("delete"); }
    bool Update(float) override
    {
        Log("update");
        ++m_updates;
        // The hundreds only tell actions apart: 1, 101 and 201 all finish after one update, 103
        // after three, and 0, 100 and 200 run on until something else ends them.
        const int doneAfter = Value() % 100;
        return doneAfter > 0 && m_updates >= doneAfter;
    }
    // The update count is not reset, so starting the same instance again goes on counting. A fresh
    // count needs a new instance.
    void Start(CAIGameObject* host) override
    {
        CAIActionScript::Start(host);
        Log("start");
    }
    void Suspend() override { Log("suspend"); }
    void DrawDebug(CSceneDrawContext*) override { Log("draw"); }
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "Count"; }
    CAIActionScript* CreateInstance() const override { return new CountAction(); }
    CParamDef* GetParamDef() override { return FindParamDef("Integer"); }

    int Value() const { return m_params ? LoadParamField<int32_t>(m_params) : 0; }
    void Log(const char* what) { Events().push_back(std::string(what) + std::to_string(Value())); }
    int m_updates = 0;
};

// Shared by the predicates of all tests, so the fixture switches them off before each one. Tests
// that loop over several cases set them again themselves.
bool g_switches[8] = {};

// "Switch": true while the switch its "Integer" record names is on.
class SwitchPredicate : public CAIPredicate
{
public:
    const char* GetName() const override { return "Switch"; }
    float Evaluate(CAIGameObject*, void* record) override
    {
        // Read as unsigned, so a negative index becomes a large one and counts as off. A missing
        // record reads switch 0.
        const uint32_t index = record ? LoadParamField<uint32_t>(record) : 0;
        return index < 8 && g_switches[index] ? 1.0f : 0.0f;
    }
    CParamDef* GetParamDef() override { return FindParamDef("Integer"); }
};

// Looked up on each call, because every test has its own parameter manager. The cast is unchecked
// and relies on the type being registered under this name.
CPolyParamDef* ScriptDef()
{
    return static_cast<CPolyParamDef*>(FindParamDef("Script"));
}

CPolyParamDef* PredicateDef()
{
    return static_cast<CPolyParamDef*>(FindParamDef("Predicate"));
}

// Sets up a parameter manager, an AI manager with the counting action and the switch predicate,
// and helpers that build script values by hand. A test builds a value, turns it into an action
// with Make, drives Start and Update, and compares the event log. Actions are locals of the test,
// so they are gone before TearDown frees the records they read.
class ActionFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        Events().clear();
        std::fill(std::begin(g_switches), std::end(g_switches), false);
        m_params.RegisterBasicTypes();
        m_ai = std::make_unique<CAIMan>();
        // "Never" is built in.
        ASSERT_NE(m_ai->FindPredicateIndex("Never"), -1);
        ASSERT_TRUE(m_ai->RegisterPredicate(new SwitchPredicate(), SCOPE_CONTAINER));
        ASSERT_TRUE(m_ai->RegisterAction(new CountAction(), SCOPE_OBJECT_CORE));
        // Cleared a second time so that a test does not see events from registration.
        Events().clear();
        m_count = m_ai->FindActionIndex("Count");
    }
    // The values go while their definition can still be looked up. The parameter manager is a
    // plain member, so it is destroyed after both the values and the AI manager.
    void TearDown() override
    {
        // Taken by reference, because DeleteInstance is handed the address of the stored pointer.
        for (void*& value : m_values)
            ScriptDef()->DeleteInstance(&value);
        m_values.clear();
        m_ai.reset();
    }

    int32_t Index(const char* name) const { return m_ai->FindActionIndex(name); }

    // A "Script" value of the action with its default record, freed with the fixture.
    void* Script(const char* name)
    {
        void* value = ScriptDef()->NewInstance();
        ScriptDef()->SetSubtype(value, Index(name));
        m_values.push_back(value);
        return value;
    }
    // Gives the record of the current subtype. Changing the subtype can replace the record, so it
    // is fetched again after each SetSubtype.
    static void* Record(void* scriptValue) { return CPolyParamDef::GetData(scriptValue); }
    static void SetCount(void* scriptValue, int32_t index, int32_t value)
    {
        // The subtype comes first, since it provides the record that the next line writes to.
        ScriptDef()->SetSubtype(scriptValue, index);
        StoreParamField(Record(scriptValue), value);
    }
    // Appends a default element to the vector record of the value and returns it.
    static uint8_t* Append(void* scriptValue)
    {
        // The returned pointer leads into the vector's own storage, so the tests finish one
        // element before they append the next.
        void* vector = Record(scriptValue);
        // Valid only for actions whose record is a vector. The conditional has a plain record, and
        // its tests write to that directly.
        auto* def =
            static_cast<CVectorParamDef*>(ScriptDef()->GetSubtypeDef(CPolyParamDef::GetIndex(scriptValue)));
        const uint32_t count = def->InsertElement(vector, -1);
        // The insertion at -1 goes to the end and returns the new count, so with three elements
        // the new one starts at twice the element size.
        return CVectorParamDef::GetElements(vector) +
               size_t(count - 1) * def->GetElementDef()->GetInstanceSize();
    }
    static void SetSwitch(void* predicateValue, int32_t index, int32_t which)
    {
        PredicateDef()->SetSubtype(predicateValue, index);
        // A predicate without parameters, such as "Never" in the state machine test, may have no
        // record to write to.
        if (void* record = CPolyParamDef::GetData(predicateValue))
            StoreParamField(record, which);
    }
    // The action reads the value's record in place and does not own it. Changes to the value after
    // this call can therefore reach the running action.
    std::unique_ptr<CAIActionScript> Make(void* scriptValue)
    {
        return std::unique_ptr<CAIActionScript>(m_ai->CreateScript(scriptValue));
    }

    CParamManager m_params;
    std::unique_ptr<CAIMan> m_ai;
    int32_t m_count = -1;
    std::vector<void*> m_values;
};

using ActionScriptsTest = ActionFixture;

// The position in the table is the index that script values hold, so the order is checked along
// with the names.
TEST_F(ActionScriptsTest, TheCompositesAreTheFirstContainerActionsInTableOrder)
{
    const char* names[] = {"Conditional",   "Action Sequence", "Simultaneous Actions", "Prioritized Actions",
                           "State Machine", "Context",         "Diceroll Action",      "XRef Action"};
    const char* records[] = {
        "PredicateActionConst", "ScriptVector",        "ScriptVector",         "EventResponseVector",
        "StateConstVector",     "ContextActionParams", "WeightedActionVector", "ScriptFile"};
    const auto& actions = m_ai->GetActionRecords();
    // An assertion that stops the test, because the loop indexes eight entries.
    ASSERT_GE(actions.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_STREQ(actions[i].m_prototype->GetDisplayName(), names[i]);
        EXPECT_EQ(actions[i].m_scope, SCOPE_CONTAINER);
        ASSERT_NE(actions[i].m_paramDef, nullptr) << names[i];
        EXPECT_STREQ(actions[i].m_paramDef->GetTypeName(), records[i]);
        // Compares addresses: the action must use the registered definition itself, not an equal
        // one.
        EXPECT_EQ(actions[i].m_paramDef, FindParamDef(records[i]));
        std::unique_ptr<CAIActionScript> instance(actions[i].m_prototype->CreateInstance());
        ASSERT_NE(instance, nullptr);
        EXPECT_STREQ(instance->GetDisplayName(), names[i]);
    }
}

// The actions read their records by fixed byte offsets, while the definitions compute offsets from
// their members. This test ties the two together, so a member added, dropped or moved on one side
// alone fails here.
TEST_F(ActionScriptsTest, RecordsHoldTheirMembersInOrderAtTheOffsetsTheActionsRead)
{
    struct Member
    {
        const char* name;
        const char* type;
        const char* description;
        uint32_t offset;
    };
    const struct
    {
        const char* record;
        std::vector<Member> members;
        // Index of the member that labels the record, or -1 for none.
        int32_t label;
    } rows[] = {
        {"PredicateActionConst",
         {{"Action", "Script", "Action to perform", ActionRecord::CONDITIONAL_ACTION},
          {"StartCondition", "Predicate", "Optional predicate required to start the action",
           ActionRecord::CONDITIONAL_START},
          {"EndCondition", "Predicate", "Optional predicate to terminate the action",
           ActionRecord::CONDITIONAL_END},
          {"MaxTimesExecute", "Integer", "Max Times the action can run.",
           ActionRecord::CONDITIONAL_MAX_TIMES}},
         0},
        {"EventResponse",
         {{"Condition", "Predicate", "", ActionRecord::RESPONSE_CONDITION},
          {"Action", "Script", "", ActionRecord::RESPONSE_ACTION},
          {"Priority", "Number", "", ActionRecord::RESPONSE_PRIORITY},
          {"Continuous", "Boolean", "", ActionRecord::RESPONSE_CONTINUOUS}},
         -1},
        {"StateConst",
         {{"Name", "String", "Name of this State.", ActionRecord::STATE_NAME},
          {"Action", "Script", "Action for this state.", ActionRecord::STATE_ACTION},
          {"Transitions", "StateTransitionConstVector", "Transitions from this state to other states.",
           ActionRecord::STATE_TRANSITIONS}},
         0},
        {"StateTransitionConst",
         {{"TargetState", "Integer",
           "Target state index to transition to if condition triggers. (index of -1 finishes the entire "
           "action)",
           ActionRecord::TRANSITION_TARGET},
          {"Condition", "Predicate", "Condition to test for a state transition.",
           ActionRecord::TRANSITION_CONDITION}},
         -1},
        {"WeightedAction",
         {{"Action", "Script", "Action if diceroll succeeds", ActionRecord::WEIGHTED_ACTION},
          {"Weight", "Number", "Relative Chance of this Action", ActionRecord::WEIGHTED_WEIGHT}},
         -1},
    };
    for (const auto& row : rows)
    {
        auto* def = dynamic_cast<CMultiParamDef*>(FindParamDef(row.record));
        ASSERT_NE(def, nullptr) << row.record;
        // Has to stop the test on a difference, because the loop below uses the definition's count
        // to index the expected members.
        ASSERT_EQ(def->GetMemberCount(), int32_t(row.members.size())) << row.record;
        EXPECT_EQ(def->GetLabelMember(), row.label) << row.record;
        for (int32_t i = 0; i < def->GetMemberCount(); ++i)
        {
            const ParamMember* member = def->GetMember(i);
            EXPECT_EQ(member->m_name, row.members[size_t(i)].name);
            EXPECT_STREQ(member->m_definition->GetTypeName(), row.members[size_t(i)].type);
            EXPECT_EQ(member->m_description, row.members[size_t(i)].description);
            EXPECT_EQ(member->m_offset, row.members[size_t(i)].offset) << row.record << " " << member->m_name;
        }
    }
    EXPECT_NE(dynamic_cast<CSortedVectorDef*>(FindParamDef("EventResponseVector")), nullptr);
    auto* response = FindParamDef("EventResponse");
    // The member table does not cover default values, so a fresh record is read: a new response
    // has priority 1 and is not continuous.
    void* fresh = response->NewInstance();
    EXPECT_EQ(LoadParamField<float>(fresh, ActionRecord::RESPONSE_PRIORITY), 1.0f);
    EXPECT_EQ(LoadParamField<int32_t>(fresh, ActionRecord::RESPONSE_CONTINUOUS), 0);
    response->DeleteInstance(&fresh);
}

TEST_F(ActionScriptsTest, ASequenceOfImmediateActionsRunsThemAllInOneTickAndSkipsBadReferences)
{
    void* sequence = Script("Action Sequence");
    SetCount(Append(sequence), m_count, 1);
    // No action has this index, so the element cannot be turned into a child.
    ScriptDef()->SetSubtype(Append(sequence), 999);
    SetCount(Append(sequence), m_count, 101);
    SetCount(Append(sequence), m_count, 201);
    auto action = Make(sequence);
    ASSERT_NE(action, nullptr);
    action->Start(nullptr);
    // Capturing starts after Make and Start, so the message must come from the update that reaches
    // the bad element.
    LogCapture log;
    EXPECT_TRUE(action->Update(0.1f));
    // The order shows that each child is deleted before the next one starts, and that the bad
    // element in between costs no tick.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start1", "update1", "delete1", "start101", "update101",
                                                  "delete101", "start201", "update201", "delete201"}));
    EXPECT_TRUE(log.Contains("CActionSequence: Bad Script Reference!\n"));
}

TEST_F(ActionScriptsTest, ASequenceWaitsForEachChildAndRestartsFromTheFirstElement)
{
    void* sequence = Script("Action Sequence");
    // The first child needs two updates and the second one. Tick 1 therefore leaves the sequence
    // waiting, and tick 2 finishes the first child, runs the second and ends the sequence.
    SetCount(Append(sequence), m_count, 2);
    SetCount(Append(sequence), m_count, 101);
    auto action = Make(sequence);
    action->Start(nullptr);
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_TRUE(action->Update(0.1f));
    action->Start(nullptr);
    EXPECT_EQ(static_cast<CActionSequence*>(action.get())->GetCurrentIndex(), 0);
    EXPECT_FALSE(action->Update(0.1f));
    // The second start is that of a new first child. Since labels ending in 2 need two updates,
    // the update after the restart must again report unfinished.
    EXPECT_EQ(CountOf("start2"), 2);
}

TEST_F(ActionScriptsTest, ASequenceUpdatedBeforeItsStartBeginsAtTheFirstElement)
{
    void* sequence = Script("Action Sequence");
    SetCount(Append(sequence), m_count, 1);
    auto action = Make(sequence);
    // Before Start there is no current element. The update must bring the sequence to element 0 by
    // itself, not read the record at -1.
    EXPECT_EQ(static_cast<CActionSequence*>(action.get())->GetCurrentIndex(), -1);
    EXPECT_TRUE(action->Update(0.1f));
    EXPECT_EQ(Events(), (std::vector<std::string>{"start1", "update1", "delete1"}));
}

TEST_F(ActionScriptsTest, EmptyCompositesFinishAtTheirFirstUpdate)
{
    for (const char* name : {"Action Sequence", "Simultaneous Actions", "Diceroll Action", "State Machine"})
    {
        LogCapture log;
        auto action = Make(Script(name));
        ASSERT_NE(action, nullptr) << name;
        action->Start(nullptr);
        EXPECT_TRUE(action->Update(0.1f)) << name;
        // Compared in both directions: the dice roll has to log that there is no action, and the
        // other composites must not.
        EXPECT_EQ(log.Contains("CDicerollAction: No Action!\n"), std::string(name) == "Diceroll Action")
            << name;
    }
    EXPECT_TRUE(Events().empty());
}

TEST_F(ActionScriptsTest, SimultaneousChildrenAreMadeWithTheRecordAndDoneWhenAllHaveFinished)
{
    void* simul = Script("Simultaneous Actions");
    SetCount(Append(simul), m_count, 1);
    ScriptDef()->SetSubtype(Append(simul), 999);
    SetCount(Append(simul), m_count, 103);
    auto action = Make(simul);
    auto* simulAction = static_cast<CSimulAction*>(action.get());
    // The bad element keeps an empty slot, so child indices still match the record's elements.
    ASSERT_EQ(simulAction->GetChildCount(), 3u);
    EXPECT_NE(simulAction->GetChild(0), nullptr);
    EXPECT_EQ(simulAction->GetChild(1), nullptr);
    EXPECT_TRUE(Events().empty()) << "made, not started";
    // A real host is needed here, because the host is how a child is known to be running. With a
    // null host the second Start could not tell.
    CAIGameObject host;
    action->Start(&host);
    action->Start(&host);
    EXPECT_EQ(simulAction->GetChild(0)->GetHost(), &host);
    EXPECT_EQ(CountOf("start1"), 1) << "a child with a host keeps running";
    EXPECT_EQ(CountOf("start103"), 1);
    // Child 1 finishes on this tick and is deleted at once, leaving its slot empty. Child 103
    // needs three updates, so the whole action is done on the third.
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_EQ(CountOf("delete1"), 1);
    EXPECT_EQ(simulAction->GetChild(0), nullptr);
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_TRUE(action->Update(0.1f));
    EXPECT_EQ(CountOf("update1"), 1);
    EXPECT_EQ(CountOf("update103"), 3);
    EXPECT_EQ(CountOf("delete103"), 1);
}

// The child finishes in one update, so the number of runs equals the number of ticks on which the
// switch is on, up to the limit.
TEST_F(ActionScriptsTest, AConditionalRunsItsActionUpToItsMaximumEachTimeItsStartConditionHolds)
{
    const struct
    {
        int32_t maxTimes;
        int updatesUntilDone; // -1: not within the ticks
        // The switch is on in ticks 2, 4, 5, 6 and 7. A limit of 0 is done at tick 1 without a
        // run, a limit of 2 is reached at tick 4, and -1 sets no limit, so all five ticks run and
        // it is still not done after the seventh.
        int runs;
    } rows[] = {{0, 1, 0}, {2, 4, 2}, {-1, -1, 5}};
    for (const auto& row : rows)
    {
        Events().clear();
        void* conditional = Script("Conditional");
        uint8_t* record = static_cast<uint8_t*>(Record(conditional));
        SetCount(record + ActionRecord::CONDITIONAL_ACTION, m_count, 1);
        SetSwitch(record + ActionRecord::CONDITIONAL_START, m_ai->FindPredicateIndex("Switch"), 0);
        StoreParamField(record, row.maxTimes, ActionRecord::CONDITIONAL_MAX_TIMES);
        auto action = Make(conditional);
        action->Start(nullptr);
        g_switches[0] = false;
        int doneAt = -1;
        // Off for the first tick, then on, off, on, on...
        const bool switchPerTick[] = {false, true, false, true, true, true, true};
        // Stops at the first finished update, so that a finished action is not updated again and
        // the run count stays exact.
        for (int tick = 0; tick < 7 && doneAt < 0; ++tick)
        {
            g_switches[0] = switchPerTick[tick];
            if (action->Update(0.1f))
                doneAt = tick + 1;
        }
        EXPECT_EQ(doneAt, row.updatesUntilDone) << row.maxTimes;
        EXPECT_EQ(CountOf("start1"), row.runs) << row.maxTimes;
        EXPECT_EQ(static_cast<CPredicateAction*>(action.get())->GetTimesRun(), uint32_t(row.runs))
            << row.maxTimes;
    }
}

TEST_F(ActionScriptsTest, AConditionalEndConditionEndsAChildAndAMissingActionLogs)
{
    void* conditional = Script("Conditional");
    uint8_t* record = static_cast<uint8_t*>(Record(conditional));
    SetCount(record + ActionRecord::CONDITIONAL_ACTION, m_count, 0); // never done by itself
    SetSwitch(record + ActionRecord::CONDITIONAL_START, m_ai->FindPredicateIndex("Switch"), 0);
    SetSwitch(record + ActionRecord::CONDITIONAL_END, m_ai->FindPredicateIndex("Switch"), 1);
    StoreParamField(record, int32_t(1), ActionRecord::CONDITIONAL_MAX_TIMES);
    auto action = Make(conditional);
    action->Start(nullptr);
    g_switches[0] = true;
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_FALSE(action->Update(0.1f));
    // The child cannot finish by itself, so only this condition can end it. With a limit of one
    // run, that also ends the conditional.
    g_switches[1] = true;
    EXPECT_TRUE(action->Update(0.1f));
    // The third update shows that the child is still updated on the tick in which the end
    // condition holds, and is deleted after it.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start0", "update0", "update0", "update0", "delete0"}));

    // The same record is used again with an action that cannot be made. The first conditional's
    // child is already deleted, so replacing its record is harmless, and switch 0 is still on, so
    // the new conditional tries to start at once.
    ScriptDef()->SetSubtype(record + ActionRecord::CONDITIONAL_ACTION, 999);
    auto broken = Make(conditional);
    broken->Start(nullptr);
    LogCapture log;
    // A missing action is logged but does not finish the conditional.
    EXPECT_FALSE(broken->Update(0.1f));
    EXPECT_TRUE(log.Contains("Null Script!\n"));
}

// Both responses keep the same priority, so the earlier one wins when both conditions hold. Each
// pass runs the same five ticks, and only the first response's continuous flag differs.
TEST_F(ActionScriptsTest, APriorityListSuspendsContinuousResponsesAndDeletesPlainOnes)
{
    for (const bool bContinuous : {true, false})
    {
        Events().clear();
        std::fill(std::begin(g_switches), std::end(g_switches), false);
        void* list = Script("Prioritized Actions");
        uint8_t* first = Append(list);
        SetSwitch(first + ActionRecord::RESPONSE_CONDITION, m_ai->FindPredicateIndex("Switch"), 0);
        SetCount(first + ActionRecord::RESPONSE_ACTION, m_count, 0);
        StoreParamField(first, int32_t(bContinuous), ActionRecord::RESPONSE_CONTINUOUS);
        uint8_t* second = Append(list);
        SetSwitch(second + ActionRecord::RESPONSE_CONDITION, m_ai->FindPredicateIndex("Switch"), 1);
        SetCount(second + ActionRecord::RESPONSE_ACTION, m_count, 101); // finishes, keeps being updated
        auto action = Make(list);
        auto* priorities = static_cast<CPriorityList*>(action.get());
        action->Start(nullptr);
        // An index equal to the number of responses means that none is chosen.
        EXPECT_EQ(priorities->GetCurrentResponse(), 2u);

        g_switches[0] = false;
        EXPECT_FALSE(action->Update(0.1f));
        EXPECT_TRUE(Events().empty());
        // Tick 2 starts the first response. On tick 3 only the second holds, so the first is
        // suspended if continuous and deleted if not. On tick 5 both hold and the first takes over
        // again.
        g_switches[0] = true;
        EXPECT_FALSE(action->Update(0.1f));
        g_switches[0] = false;
        g_switches[1] = true;
        EXPECT_FALSE(action->Update(0.1f));
        EXPECT_FALSE(action->Update(0.1f));
        g_switches[0] = true;
        EXPECT_FALSE(action->Update(0.1f));

        std::vector<std::string> expected = {"start0", "update0"};
        if (bContinuous)
            expected.push_back("suspend0");
        else
            expected.push_back("delete0");
        // The plain second response finishes but stays while chosen, and goes when left.
        for (const char* event : {"start101", "update101", "update101", "delete101"})
            expected.push_back(event);
        // A suspended response is still there and simply gets its next update. A deleted one has
        // to be made and started again.
        if (bContinuous)
            expected.push_back("update0");
        else
            expected.insert(expected.end(), {"start0", "update0"});
        EXPECT_EQ(Events(), expected) << bContinuous;
        // The second response is not continuous, so leaving it empties its slot even though it had
        // finished long before.
        EXPECT_EQ(priorities->GetSlot(1), nullptr);
        EXPECT_NE(priorities->GetSlot(0), nullptr);
        EXPECT_EQ(priorities->GetCurrentResponse(), 0u);
    }
}

TEST_F(ActionScriptsTest, APriorityListRetriesAnActionThatCannotBeMadeWhileItIsChosen)
{
    void* list = Script("Prioritized Actions");
    uint8_t* response = Append(list);
    SetSwitch(response + ActionRecord::RESPONSE_CONDITION, m_ai->FindPredicateIndex("Switch"), 0);
    ScriptDef()->SetSubtype(response + ActionRecord::RESPONSE_ACTION, 999);
    auto action = Make(list);
    action->Start(nullptr);
    g_switches[0] = true;
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_EQ(static_cast<CPriorityList*>(action.get())->GetSlot(0), nullptr);
    // The record is repaired while the action is running. The next update must find the new index,
    // which shows that a failed creation is not remembered as long as the response stays chosen.
    SetCount(response + ActionRecord::RESPONSE_ACTION, m_count, 0);
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_EQ(Events(), (std::vector<std::string>{"start0", "update0"}));
}

TEST_F(ActionScriptsTest, WritingResponsesAsTextOrdersThemByDescendingPriority)
{
    void* list = Script("Prioritized Actions");
    // Appended out of order, with the count label equal to the priority, so that a script parted
    // from its priority would be noticed.
    for (const float priority : {1.0f, 3.0f, 2.0f})
    {
        uint8_t* response = Append(list);
        StoreParamField(response, priority, ActionRecord::RESPONSE_PRIORITY);
        SetCount(response + ActionRecord::RESPONSE_ACTION, m_count, int32_t(priority));
    }
    std::string text;
    // Writing sorts the vector itself and not just the text, so the elements are fetched only
    // afterwards.
    WriteParamText(*FindParamDef("EventResponseVector"), Record(list), text);
    const uint8_t* elements = CVectorParamDef::GetElements(Record(list));
    for (uint32_t i = 0; i < 3; ++i)
    {
        // 32 is the size in bytes of one response, so it has to follow any change of that record's
        // layout.
        const uint8_t* response = elements + size_t(i) * 32;
        EXPECT_EQ(LoadParamField<float>(response, ActionRecord::RESPONSE_PRIORITY), float(3 - i));
        EXPECT_EQ(LoadParamField<int32_t>(CPolyParamDef::GetData(response + ActionRecord::RESPONSE_ACTION)),
                  int32_t(3 - i))
            << "the whole response moves";
    }
    EXPECT_LT(text.find("Priority = 3"), text.find("Priority = 2"));
    EXPECT_LT(text.find("Priority = 2"), text.find("Priority = 1"));
}

// Drives state 0 to state 1 and from there to the end, with the two switches as conditions. Both
// state actions run forever, so only a transition can end them.
TEST_F(ActionScriptsTest, AStateMachineChecksTransitionsOncePerSecondAndMinusOneEndsIt)
{
    void* machine = Script("State Machine");
    auto* transitionsDef = static_cast<CVectorParamDef*>(FindParamDef("StateTransitionConstVector"));
    uint8_t* state0 = Append(machine);
    SetCount(state0 + ActionRecord::STATE_ACTION, m_count, 0);
    transitionsDef->InsertElement(state0 + ActionRecord::STATE_TRANSITIONS, -1);
    transitionsDef->InsertElement(state0 + ActionRecord::STATE_TRANSITIONS, -1);
    // Fetched after both insertions, so that the pointer belongs to the final storage. The second
    // transition follows 16 bytes after the first.
    uint8_t* transitions = CVectorParamDef::GetElements(state0 + ActionRecord::STATE_TRANSITIONS);
    // Never holds, then the switch: the first that holds is taken.
    StoreParamField(transitions, int32_t(-1), ActionRecord::TRANSITION_TARGET);
    SetSwitch(transitions + ActionRecord::TRANSITION_CONDITION, m_ai->FindPredicateIndex("Never"), 0);
    StoreParamField(transitions + 16, int32_t(1), ActionRecord::TRANSITION_TARGET);
    SetSwitch(transitions + 16 + ActionRecord::TRANSITION_CONDITION, m_ai->FindPredicateIndex("Switch"), 0);
    uint8_t* state1 = Append(machine);
    // 100 never finishes, like 0, but its events can be told from those of state 0.
    SetCount(state1 + ActionRecord::STATE_ACTION, m_count, 100);
    transitionsDef->InsertElement(state1 + ActionRecord::STATE_TRANSITIONS, -1);
    transitions = CVectorParamDef::GetElements(state1 + ActionRecord::STATE_TRANSITIONS);
    StoreParamField(transitions, int32_t(-1), ActionRecord::TRANSITION_TARGET);
    SetSwitch(transitions + ActionRecord::TRANSITION_CONDITION, m_ai->FindPredicateIndex("Switch"), 1);

    auto action = Make(machine);
    auto* states = static_cast<CStateMachineAction*>(action.get());
    action->Start(nullptr);
    EXPECT_EQ(states->GetCurrentState(), 0);
    g_switches[0] = true;
    // The switch is on from the start, yet the timer reads 0.3, 0.6 and 0.9 on these ticks and the
    // transitions are not looked at. The fourth tick brings it to 1.2.
    for (int tick = 1; tick <= 3; ++tick)
    {
        EXPECT_FALSE(action->Update(0.3f));
        EXPECT_EQ(states->GetCurrentState(), 0) << tick;
    }
    EXPECT_FALSE(action->Update(0.3f));
    EXPECT_EQ(states->GetCurrentState(), 1);
    // The timer restarts at zero; the 0.2 left over is not carried into the next state.
    EXPECT_EQ(states->GetTransitionTimer(), 0.0f);
    // State 0 still gets its update on the tick that leaves it, and state 1 is started on that
    // same tick.
    EXPECT_EQ(CountOf("update0"), 4);
    EXPECT_EQ(CountOf("delete0"), 1);
    EXPECT_EQ(CountOf("start100"), 1);

    g_switches[1] = true;
    // A timer that lands on exactly one second is not above it yet.
    EXPECT_FALSE(action->Update(0.5f));
    // 0.5 and 0.5 add up to exactly 1 in floating point, so this does hit the limit itself.
    EXPECT_FALSE(action->Update(0.5f));
    EXPECT_EQ(states->GetCurrentState(), 1) << "1.0 is not above 1.0";
    // The timer reaches 1.25 and the target -1 is taken. This update still reports unfinished, and
    // only the next one finds no state and reports done.
    EXPECT_FALSE(action->Update(0.25f));
    EXPECT_EQ(states->GetCurrentState(), -1);
    EXPECT_EQ(CountOf("delete100"), 1);
    EXPECT_TRUE(action->Update(0.3f));

    // Re-entering a state past the last, or -1, enters none.
    states->SetState(2);
    EXPECT_EQ(states->GetCurrentState(), -1);
    states->SetState(1);
    EXPECT_EQ(states->GetCurrentState(), 1);
    states->SetState(-1);
    EXPECT_EQ(states->GetCurrentState(), -1);
}

TEST_F(ActionScriptsTest, AStateWhoseActionCannotBeMadeFinishesTheMachine)
{
    void* machine = Script("State Machine");
    ScriptDef()->SetSubtype(Append(machine) + ActionRecord::STATE_ACTION, 999);
    auto action = Make(machine);
    action->Start(nullptr);
    // The state is entered although it has no action, and it is the first update that ends the
    // machine.
    EXPECT_EQ(static_cast<CStateMachineAction*>(action.get())->GetCurrentState(), 0);
    EXPECT_TRUE(action->Update(0.1f));
}

TEST_F(ActionScriptsTest, ADiceRollPicksByRunningSumWithTheBoundaryGoingToTheFirst)
{
    void* dice = Script("Diceroll Action");
    // Weights 1 and 3, labelled 101 and 301, so both children finish after one update whichever is
    // chosen.
    for (const int32_t label : {1, 3})
    {
        uint8_t* element = Append(dice);
        StoreParamField(element, float(label), ActionRecord::WEIGHTED_WEIGHT);
        SetCount(element + ActionRecord::WEIGHTED_ACTION, m_count, label * 100 + 1);
    }
    // The first element owns a quarter of the rolls. A quarter of 32767 is 8191.75, so 8191 still
    // falls to it and 8192 to the second. The highest roll must stay on the last element and not
    // run past it.
    const struct
    {
        int32_t roll;
        int32_t chosen;
    } rows[] = {{0, 0}, {8191, 0}, {8192, 1}, {32767, 1}};
    for (const auto& row : rows)
        EXPECT_EQ(CDicerollAction::ChooseElement(Record(dice), row.roll), row.chosen) << row.roll;
    // Without a record there is nothing to choose from.
    EXPECT_EQ(CDicerollAction::ChooseElement(nullptr, 5), -1);

    // A fixed seed makes the rolls repeat from run to run on the same C library.
    std::srand(12345);
    auto action = Make(dice);
    // Each Start rolls again, so one action is enough for the whole sample.
    for (int i = 0; i < 10000; ++i)
        action->Start(nullptr);
    const int firsts = CountOf("start101");
    // Each Start must start exactly one child, so the two counts add up to the number of rolls.
    EXPECT_EQ(firsts + CountOf("start301"), 10000);
    // A chance of 1 in 4 gives 2500 out of 10000, with a standard deviation of about 43. The
    // margin of 200 is more than four times that, so other rand sequences should pass too.
    EXPECT_NEAR(firsts, 2500, 200);
    EXPECT_TRUE(action->Update(0.1f)) << "the chosen child's answer";
}

// Adds a directory for script files and a world data set to the action fixture, since referenced
// scripts are loaded as files.
class ScriptFileTest : public ActionFixture
{
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        SetWorldDataSet(&m_dataSet);
    }
    // Runs in the reverse order of SetUp. Loaded scripts hold parameter values, so they are
    // unloaded while the managers of the base fixture still exist, and the world pointer is
    // cleared before the data set it points to is destroyed.
    void TearDown() override
    {
        m_dataSet.UnloadUnreferenced(nullptr, nullptr, nullptr);
        SetWorldDataSet(nullptr);
        ActionFixture::TearDown();
    }
    // Writes the value in the text form of parameters and returns the path for use in a reference.
    std::string WriteScript(const std::string& name, void* scriptValue)
    {
        std::string text;
        WriteParamText(*ScriptDef(), scriptValue, text);
        return m_dir.WriteFile(name, text);
    }
    void* XRef(const std::string& file)
    {
        void* value = Script("XRef Action");
        CStringParamDef::SetText(Record(value), file.c_str());
        return value;
    }

    TempDir m_dir;
    CSourceDataSet m_dataSet;
};

TEST_F(ScriptFileTest, AScriptFileRunsItsScriptAndAMissingOneLogsOnceAndFinishes)
{
    void* count = Script("Count");
    SetCount(count, m_count, 2);
    const std::string file = WriteScript("walk.script", count);
    auto action = Make(XRef(file));
    // The file is loaded when the action is made, but the script in it must not start yet, as the
    // next check shows.
    ASSERT_NE(static_cast<CXRefAction*>(action.get())->GetReferencedScript(), nullptr);
    EXPECT_TRUE(Events().empty());
    action->Start(nullptr);
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_TRUE(action->Update(0.1f));
    // No "delete2" at the end: the reference keeps its script after it has finished.
    EXPECT_EQ(Events(), (std::vector<std::string>{"start2", "update2", "update2"}));

    const std::string warning =
        "CXRefAction -- Warning! Bad File Reference - File does not exist or is wrong type!\n";
    // One file does not exist and the other has contents that are no script. Both must end in the
    // same warning.
    for (const std::string& name : {m_dir / "missing.script", m_dir.WriteFile("junk.script", "not a script")})
    {
        // Capturing starts before Make, so a warning counts whether it comes from making, starting
        // or updating the action.
        LogCapture log;
        auto missing = Make(XRef(name));
        missing->Start(nullptr);
        EXPECT_TRUE(missing->Update(0.1f));
        // The second round checks that the warning is not repeated, while the action still reports
        // itself finished.
        missing->Start(nullptr);
        EXPECT_TRUE(missing->Update(0.1f));
        size_t lines = 0;
        for (size_t at = log.Text().find(warning); at != std::string::npos;
             at = log.Text().find(warning, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << name;
    }
}

// Without a limit, a file that refers to itself would be opened without end. The loop covers a
// direct reference and one hidden inside a sequence, where the next level is reached through
// another action.
TEST_F(ScriptFileTest, AScriptFileThatNamesItselfStopsAtTheNestingCap)
{
    for (const bool bThroughSequence : {false, true})
    {
        // loop.script is itself; loop2.script is a sequence whose one element is loop2.script.
        const std::string file = m_dir / (bThroughSequence ? "loop2.script" : "loop.script");
        void* top = XRef(file);
        if (bThroughSequence)
        {
            top = Script("Action Sequence");
            uint8_t* element = Append(top);
            ScriptDef()->SetSubtype(element, Index("XRef Action"));
            CStringParamDef::SetText(CPolyParamDef::GetData(element), file.c_str());
        }
        // The file must be on disk before Make, which loads it. In both cases its content leads
        // back to its own path.
        WriteScript(bThroughSequence ? "loop2.script" : "loop.script", top);

        LogCapture log;
        auto action = Make(XRef(file));
        action->Start(nullptr);
        // The results are ignored, as the test is about the recursion ending with the message. The
        // updates are needed because a sequence starts its children from Update, so the nesting
        // may grow only there.
        action->Update(0.1f);
        action->Update(0.1f);
        const std::string line = "CXRefAction: script files nest deeper than 32, " + file + " not started!\n";
        EXPECT_TRUE(log.Contains(line)) << bThroughSequence;
        // Taking down the nested chain is part of the test, so it is done here explicitly.
        action.reset();
        EXPECT_EQ(CountOf("start0"), 0);
    }
}

TEST_F(ActionScriptsTest, DeletingACompositeMidRunDeletesEveryChildItMadeSuspendedOnesToo)
{
    // A simultaneous action of a sequence and a priority list whose continuous response is suspended.
    void* simul = Script("Simultaneous Actions");
    // The sequence is filled completely before the list is appended, since the pointer leads into
    // the vector of the outer action.
    uint8_t* sequence = Append(simul);
    ScriptDef()->SetSubtype(sequence, Index("Action Sequence"));
    auto* scriptVector = static_cast<CVectorParamDef*>(FindParamDef("ScriptVector"));
    scriptVector->InsertElement(CPolyParamDef::GetData(sequence), -1);
    SetCount(CVectorParamDef::GetElements(CPolyParamDef::GetData(sequence)), m_count, 0);
    uint8_t* list = Append(simul);
    ScriptDef()->SetSubtype(list, Index("Prioritized Actions"));
    auto* responses = static_cast<CVectorParamDef*>(FindParamDef("EventResponseVector"));
    for (int32_t i = 0; i < 2; ++i)
    {
        responses->InsertElement(CPolyParamDef::GetData(list), -1);
        uint8_t* response = CVectorParamDef::GetElements(CPolyParamDef::GetData(list)) + size_t(i) * 32;
        SetSwitch(response + ActionRecord::RESPONSE_CONDITION, m_ai->FindPredicateIndex("Switch"), i);
        // The labels 100 and 200, like the sequence's 0, never finish, so all three children are
        // still alive when the tree is deleted.
        SetCount(response + ActionRecord::RESPONSE_ACTION, m_count, 100 * (i + 1));
        StoreParamField(response, int32_t(1), ActionRecord::RESPONSE_CONTINUOUS);
    }
    auto action = Make(simul);
    action->Start(nullptr);
    g_switches[0] = true;
    // The first tick starts child 0 of the sequence and response 100. After the switches change,
    // the second tick suspends 100 and starts 200.
    EXPECT_FALSE(action->Update(0.1f));
    g_switches[0] = false;
    g_switches[1] = true;
    EXPECT_FALSE(action->Update(0.1f));
    EXPECT_EQ(CountOf("suspend100"), 1);
    action.reset();
    EXPECT_EQ(CountOf("start0") + CountOf("start100") + CountOf("start200"), 3);
    // Three starts and three deletions: the suspended response, which is no longer the chosen one,
    // must be freed as well.
    EXPECT_EQ(CountOf("delete0") + CountOf("delete100") + CountOf("delete200"), 3);
}

TEST_F(ActionScriptsTest, SuspensionAndDebugDrawingReachTheRunningChild)
{
    // The "Switch" predicate on switch 0, which stays on for the whole test and so always holds.
    const int32_t always = m_ai->FindPredicateIndex("Switch");
    g_switches[0] = true;
    for (const char* name : {"Action Sequence", "Simultaneous Actions", "Conditional", "Prioritized Actions",
                             "State Machine", "Diceroll Action"})
    {
        Events().clear();
        void* value = Script(name);
        const std::string kind = name;
        if (kind == "Conditional")
        {
            uint8_t* record = static_cast<uint8_t*>(Record(value));
            SetCount(record + ActionRecord::CONDITIONAL_ACTION, m_count, 0);
            SetSwitch(record + ActionRecord::CONDITIONAL_START, always, 0);
            StoreParamField(record, int32_t(1), ActionRecord::CONDITIONAL_MAX_TIMES);
        }
        else
        {
            uint8_t* element = Append(value);
            // Place of the script inside an element. The two plain script lists hold the scripts
            // themselves as elements, so theirs is 0.
            const uint32_t scriptOffset = kind == "Prioritized Actions" ? ActionRecord::RESPONSE_ACTION
                                          : kind == "State Machine"     ? ActionRecord::STATE_ACTION
                                          : kind == "Diceroll Action"   ? ActionRecord::WEIGHTED_ACTION
                                                                        : 0;
            // Label 0 keeps the child running past the first update, so there is a child for
            // Suspend and DrawDebug to reach.
            SetCount(element + scriptOffset, m_count, 0);
            if (kind == "Prioritized Actions")
                SetSwitch(element + ActionRecord::RESPONSE_CONDITION, always, 0);
            if (kind == "Diceroll Action")
                StoreParamField(element, 1.0f, ActionRecord::WEIGHTED_WEIGHT);
        }
        auto action = Make(value);
        action->Start(nullptr);
        EXPECT_FALSE(action->Update(0.1f)) << name;
        action->Suspend();
        action->DrawDebug(nullptr);
        // The exact list also rules out a second suspend or draw, and a deletion on suspending.
        EXPECT_EQ(Events(), (std::vector<std::string>{"start0", "update0", "suspend0", "draw0"})) << name;
    }
}

// Changing a script value's subtype hands the old value to the new action, which may take it over
// as its own child. That way a single action can be wrapped in a composite without losing its
// settings.
TEST_F(ActionScriptsTest, NewRecordsTakeThePreviousValueWhereEachCompositeKeepsIts)
{
    const struct
    {
        const char* action;
        uint32_t scriptOffset; // inside the first element, or the record for the conditional
    } rows[] = {
        {"Action Sequence", 0},
        {"Simultaneous Actions", 0},
        {"Prioritized Actions", ActionRecord::RESPONSE_ACTION},
        {"State Machine", ActionRecord::STATE_ACTION},
        {"Diceroll Action", ActionRecord::WEIGHTED_ACTION},
        {"Conditional", ActionRecord::CONDITIONAL_ACTION},
    };
    for (const auto& row : rows)
    {
        // Switching a "Count" value to the composite moves it inside.
        void* value = Script("Count");
        StoreParamField(Record(value), int32_t(7));
        // The address is kept to show below that the record itself moved and was not copied.
        void* countRecord = Record(value);
        ScriptDef()->SetSubtype(value, Index(row.action));
        uint8_t* record = static_cast<uint8_t*>(Record(value));
        const bool bConditional = std::string(row.action) == "Conditional";
        // For the vector composites the old value sits in their first element, for the conditional
        // in its own action member.
        uint8_t* slot = bConditional ? record + row.scriptOffset
                                     : CVectorParamDef::GetElements(record) + row.scriptOffset;
        if (!bConditional)
        {
            // One element and no more, which the old value fills.
            EXPECT_EQ(CVectorParamDef::GetCount(record), 1u) << row.action;
        }
        EXPECT_EQ(CPolyParamDef::GetIndex(slot), m_count) << row.action;
        EXPECT_EQ(CPolyParamDef::GetData(slot), countRecord) << row.action;
        if (bConditional)
        {
            // The conditional also gets one run and the end condition "Never", so the wrapped
            // action behaves as it did alone.
            EXPECT_EQ(LoadParamField<int32_t>(record, ActionRecord::CONDITIONAL_MAX_TIMES), 1);
            EXPECT_EQ(CPolyParamDef::GetIndex(record + ActionRecord::CONDITIONAL_END),
                      m_ai->FindPredicateIndex("Never"));
        }
    }
    // Without a previous value nothing is taken; the conditional still sets its defaults.
    for (const char* name : {"Action Sequence", "Conditional", "XRef Action"})
    {
        void* value = Script(name);
        // False tells the caller that no previous value was taken, so the caller still owns
        // whatever it had.
        EXPECT_FALSE(
            m_ai->GetActionRecords()[size_t(Index(name))].m_prototype->InitNewParams(Record(value), nullptr));
    }
    void* conditional = Script("Conditional");
    m_ai->GetActionRecords()[size_t(Index("Conditional"))].m_prototype->InitNewParams(Record(conditional),
                                                                                      nullptr);
    EXPECT_EQ(LoadParamField<int32_t>(Record(conditional), ActionRecord::CONDITIONAL_MAX_TIMES), 1);
    // The script file keeps nothing: the previous value is freed.
    void* file = Script("Count");
    ScriptDef()->SetSubtype(file, Index("XRef Action"));
    EXPECT_STREQ(CStringParamDef::GetText(Record(file)), "");
}

} // namespace
} // namespace test
