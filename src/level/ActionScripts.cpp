/*
 * Implements the actions that run other actions: in order, side by side, under a condition, by
 * priority, as states, by weighted chance or from a named script file. A composite reads its
 * settings straight from the record given to SetParams, creates children through the current
 * manager, starts them with its own host and passes ticks down. The record types are built and
 * registered on demand by helpers at the top. When a script value is switched to one of these
 * types, the InitNewParams functions can wrap the previous script as the first child.
 */
#include "level/ActionScripts.h"

#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "params/BasicParamDefs.h"
#include "params/ParamManager.h"
#include "params/VectorParamDef.h"

#include <cstdlib>
#include <cstring>

using namespace ActionRecord;

namespace
{

// The result is unstarted and belongs to the caller. Null covers a missing manager, a null value
// and a script the manager cannot make, so callers test one pointer for all three.
CAIActionScript* CreateChild(const void* scriptValue)
{
    CAIMan* manager = GetAIMan();
    return manager && scriptValue ? manager->CreateScript(scriptValue) : nullptr;
}

// A missing manager reads as false, and so does a predicate value that names no prototype, because
// EvaluatePredicate answers 0.0 for it and the test is strictly above zero.
bool Holds(const void* predicateValue, CAIGameObject* host)
{
    CAIMan* manager = GetAIMan();
    return manager && manager->EvaluatePredicate(predicateValue, host) > 0.0f;
}

// There is no range check: callers compare the index with Count first. The elementSize must be the
// stride of the vector's element type, and the product is formed in size_t so that it cannot wrap
// at 32 bits where size_t is wider.
uint8_t* Element(const void* vector, uint32_t index, uint32_t elementSize)
{
    return CVectorParamDef::GetElements(vector) + size_t(index) * elementSize;
}

// A null vector and one without element storage both count as 0, so the loops and range checks
// below also cover an action that has no record.
uint32_t Count(const void* vector)
{
    return vector && CVectorParamDef::GetElements(vector) ? CVectorParamDef::GetCount(vector) : 0;
}

// The registered definition of that name, or the one made registered under it.
template <typename Make> CParamDef* FindOrRegister(const char* name, Make make)
{
    CParamManager* manager = GetParamManager();
    if (!manager)
        return nullptr;
    // The lookup is by name alone, which lets GetParamDef and InitNewParams ask repeatedly and get
    // the same definition. An existing definition is returned as it is, without comparing its
    // members.
    if (CParamDef* existing = manager->FindParamDef(name))
        return existing;
    CParamDef* def = make(*manager);
    if (!def)
        return nullptr;
    if (!manager->RegisterParamDef(def))
    {
        // A refused definition still belongs to this function, so it is deleted before null is
        // returned.
        delete def;
        return nullptr;
    }
    return def;
}

// Makers call this before building a record type, so that AddParam is not handed a null definition
// for a type that is not registered yet.
bool HasTypes(CParamManager& manager, std::initializer_list<const char*> names)
{
    for (const char* name : names)
    {
        if (!manager.FindParamDef(name))
            return false;
    }
    return true;
}

// A null element gives a null vector, which carries a failure in an inner type outwards without a
// separate test at each level.
CParamDef* RegisterVectorOf(const char* vectorName, CParamDef* element, bool bSorted)
{
    if (!element)
        return nullptr;
    return FindOrRegister(vectorName,
                          [&](CParamManager&) -> CParamDef*
                          { return bSorted ? new CSortedVectorDef(element) : new CVectorParamDef(element); });
}

CParamDef* ScriptVectorDef()
{
    return FindOrRegister("ScriptVector",
                          [](CParamManager& manager) -> CParamDef*
                          {
                              CParamDef* script = manager.FindParamDef("Script");
                              return script ? new CVectorParamDef(script) : nullptr;
                          });
}

CParamDef* ConditionalDef()
{
    return FindOrRegister("PredicateActionConst",
                          [](CParamManager& manager) -> CParamDef*
                          {
                              if (!HasTypes(manager, {"Script", "Predicate", "Integer"}))
                                  return nullptr;
                              // CPredicateAction reads these members at the fixed CONDITIONAL_
                              // offsets, so a change of member types or order has to go together
                              // with those constants.
                              auto* def = new CMultiParamDef("PredicateActionConst");
                              def->AddParam(manager.FindParamDef("Script"), "Action", "Action to perform", 0);
                              def->AddParam(manager.FindParamDef("Predicate"), "StartCondition",
                                            "Optional predicate required to start the action", 0);
                              def->AddParam(manager.FindParamDef("Predicate"), "EndCondition",
                                            "Optional predicate to terminate the action", 0);
                              def->AddParam(manager.FindParamDef("Integer"), "MaxTimesExecute",
                                            "Max Times the action can run.", 0);
                              def->SetLabelMember(0);
                              return def;
                          });
}

CParamDef* EventResponseVectorDef()
{
    CParamDef* response =
        FindOrRegister("EventResponse",
                       [](CParamManager& manager) -> CParamDef*
                       {
                           // The constructor of CEventResponseParamDef adds its members without
                           // testing the lookups, so their types are checked here before it runs.
                           return HasTypes(manager, {"Script", "Predicate", "Number", "Boolean"})
                                      ? new CEventResponseParamDef()
                                      : nullptr;
                       });
    return RegisterVectorOf("EventResponseVector", response, true);
}

CParamDef* StateVectorDef()
{
    // The types are built from the inside out: transition, vector of transitions, state, vector of
    // states. If "Predicate" is missing, for example, no transition type is made, its vector stays
    // null, the state maker gives up and the function returns null.
    CParamDef* transition = FindOrRegister(
        "StateTransitionConst",
        [](CParamManager& manager) -> CParamDef*
        {
            if (!HasTypes(manager, {"Integer", "Predicate"}))
                return nullptr;
            auto* def = new CMultiParamDef("StateTransitionConst");
            def->AddParam(
                manager.FindParamDef("Integer"), "TargetState",
                "Target state index to transition to if condition triggers. (index of -1 finishes the "
                "entire action)",
                0);
            def->AddParam(manager.FindParamDef("Predicate"), "Condition",
                          "Condition to test for a state transition.", 0);
            return def;
        });
    CParamDef* transitions = RegisterVectorOf("StateTransitionConstVector", transition, false);
    CParamDef* state = FindOrRegister(
        "StateConst",
        [&](CParamManager& manager) -> CParamDef*
        {
            // The vector of transitions is a member of the state, so the state cannot be made
            // without it.
            if (!transitions || !HasTypes(manager, {"String", "Script"}))
                return nullptr;
            auto* def = new CMultiParamDef("StateConst");
            def->AddParam(manager.FindParamDef("String"), "Name", "Name of this State.", 0);
            def->AddParam(manager.FindParamDef("Script"), "Action", "Action for this state.", 0);
            def->AddParam(transitions, "Transitions", "Transitions from this state to other states.", 0);
            def->SetLabelMember(0);
            return def;
        });
    return RegisterVectorOf("StateConstVector", state, false);
}

CParamDef* WeightedVectorDef()
{
    CParamDef* weighted = FindOrRegister(
        "WeightedAction",
        [](CParamManager& manager) -> CParamDef*
        {
            if (!HasTypes(manager, {"Script", "Number"}))
                return nullptr;
            auto* def = new CMultiParamDef("WeightedAction");
            def->AddParam(manager.FindParamDef("Script"), "Action", "Action if diceroll succeeds", 0);
            def->AddParam(manager.FindParamDef("Number"), "Weight", "Relative Chance of this Action", 0);
            return def;
        });
    return RegisterVectorOf("WeightedActionVector", weighted, false);
}

// Moves the previous script value into a default "Script" slot of a new record: the slot's own value
// goes first, and the previous block now belongs to the record.
void TakeScriptValue(void* slot, void* previousValue)
{
    if (CParamDef* script = FindParamDef("Script"))
        script->DestroyInstance(slot);
    // The bytes are moved, not duplicated, so the previous value must not be destroyed separately
    // afterwards. InitNewParams answers true to tell its caller so.
    std::memcpy(slot, previousValue, POLY_INSTANCE_SIZE);
}

// Inserts a default element at the front of the vector and moves the previous value into its
// script member; false without a previous value or a vector definition.
bool InsertPrevious(CParamDef* vectorDef, void* newRecord, void* previousValue, uint32_t scriptOffset)
{
    auto* vector = dynamic_cast<CVectorParamDef*>(vectorDef);
    if (!previousValue || !vector || !newRecord)
        return false;
    // The new element goes in first because it supplies the default slot that TakeScriptValue
    // empties and overwrites. The element pointer is fetched only after this call, since an empty
    // vector has no element to point to before it.
    vector->InsertElement(newRecord, 0);
    uint8_t* first = CVectorParamDef::GetElements(newRecord);
    if (!first)
        return false;
    TakeScriptValue(first + scriptOffset, previousValue);
    return true;
}

// Each size is the offset of the record's last member plus that member's size, 4 being a float or
// an int32_t. They serve as strides for Element, so a member added at the end of a record must be
// added here too, or every element after the first is read from the wrong place.
constexpr uint32_t EVENT_RESPONSE_SIZE = RESPONSE_CONTINUOUS + 4;
constexpr uint32_t STATE_SIZE = STATE_TRANSITIONS + VECTOR_INSTANCE_SIZE;
constexpr uint32_t TRANSITION_SIZE = TRANSITION_CONDITION + POLY_INSTANCE_SIZE;
constexpr uint32_t WEIGHTED_SIZE = WEIGHTED_WEIGHT + 4;

// Script-file actions on the stack now (in Start or Update): a file that names itself would
// otherwise start children until the stack runs out.
thread_local int32_t s_scriptFileNesting = 0;

// Counts one level for as long as the object lives, so every return path of the enclosing function
// lowers the count again. Copying is disabled because a copy would lower it twice for one raise.
class CScriptFileNesting
{
public:
    CScriptFileNesting() { ++s_scriptFileNesting; }
    ~CScriptFileNesting() { --s_scriptFileNesting; }
    CScriptFileNesting(const CScriptFileNesting&) = delete;
    CScriptFileNesting& operator=(const CScriptFileNesting&) = delete;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// "EventResponse"

CEventResponseParamDef::CEventResponseParamDef() : CMultiParamDef("EventResponse")
{
    // The order must match the RESPONSE_ offsets through which CPriorityList and InitInstance
    // reach the members.
    AddParam(FindParamDef("Predicate"), "Condition", nullptr, 0);
    AddParam(FindParamDef("Script"), "Action", nullptr, 0);
    AddParam(FindParamDef("Number"), "Priority", nullptr, 0);
    AddParam(FindParamDef("Boolean"), "Continuous", nullptr, 0);
}

// The base sets up all members first and the two values are written over its defaults. In the
// reverse order the base would overwrite them. A new response has priority 1.0 and is not
// continuous.
void CEventResponseParamDef::InitInstance(void* data) const
{
    CMultiParamDef::InitInstance(data);
    StoreParamField(data, 1.0f, RESPONSE_PRIORITY);
    StoreParamField(data, int32_t(0), RESPONSE_CONTINUOUS);
}

// ---------------------------------------------------------------------------------------------
// Action sequence

CActionSequence::~CActionSequence() = default;

// Starting again drops a child that is still running and returns to the first element.
void CActionSequence::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    m_child.reset();
    m_currentIndex = 0;
}

// Runs as many elements as finish within the tick. When a child is done the loop makes the next
// one at once and gives it the same full seconds, so a sequence of three instant actions ends in a
// single call. Only a child that is still busy, or the end of the vector, leaves the loop.
bool CActionSequence::Update(float seconds)
{
    // An update before any start begins at the first element rather than before it.
    if (m_currentIndex < 0)
        m_currentIndex = 0;
    for (;;)
    {
        if (!m_child)
        {
            if (uint32_t(m_currentIndex) >= Count(m_params))
                return true;
            m_child.reset(CreateChild(Element(m_params, uint32_t(m_currentIndex), POLY_INSTANCE_SIZE)));
            if (m_child)
                m_child->Start(m_host);
            else
                DebugPrintf("CActionSequence: Bad Script Reference!\n");
            // The index names the next element, not the running one. It advances even when the
            // child could not be made, so a bad reference is skipped instead of being retried
            // forever in this loop.
            ++m_currentIndex;
            if (!m_child)
                continue;
        }
        if (!m_child->Update(seconds))
            return false;
        m_child.reset();
    }
}

// The child and the index are kept, so the next Update carries on with the same child.
void CActionSequence::Suspend()
{
    if (m_child)
        m_child->Suspend();
}

// Only the pointer is kept. The record stays with the script value it came from and must outlive
// the action, which reads it again on later ticks.
void CActionSequence::SetParams(void* record)
{
    m_params = record;
}

void CActionSequence::DrawDebug(CSceneDrawContext* context)
{
    if (m_child)
        m_child->DrawDebug(context);
}

CParamDef* CActionSequence::GetParamDef()
{
    return ScriptVectorDef();
}

// The script offset is 0 because an element of this vector is itself a script value.
bool CActionSequence::InitNewParams(void* newRecord, void* previousValue)
{
    return InsertPrevious(ScriptVectorDef(), newRecord, previousValue, 0);
}

// ---------------------------------------------------------------------------------------------
// Simultaneous actions

CSimulAction::~CSimulAction()
{
    DeleteChildren();
}

// Clearing the pointer and the count makes a second call harmless, which matters because both
// SetParams and the destructor call it. Slots of finished children are null, and deleting null
// does nothing.
void CSimulAction::DeleteChildren()
{
    for (uint32_t i = 0; i < m_childCount; ++i)
        delete m_children[i];
    delete[] m_children;
    m_children = nullptr;
    m_childCount = 0;
}

// Children are created here, not in Start, and wait unstarted. Earlier children are deleted first,
// so a second call replaces the whole set. An element that cannot be made leaves a null slot,
// which the other methods pass over.
void CSimulAction::SetParams(void* record)
{
    m_params = record;
    DeleteChildren();
    const uint32_t count = Count(record);
    if (count == 0)
        return;
    m_children = new CAIActionScript*[count];
    m_childCount = count;
    for (uint32_t i = 0; i < count; ++i)
        m_children[i] = CreateChild(Element(record, i, POLY_INSTANCE_SIZE));
}

void CSimulAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    for (uint32_t i = 0; i < m_childCount; ++i)
    {
        // A child that already has a host is left running, so a repeated Start does not restart
        // it. With a null host this test cannot tell started children apart, and each Start call
        // reaches them again.
        if (m_children[i] && !m_children[i]->GetHost())
            m_children[i]->Start(host);
    }
}

// Every remaining child gets the tick, even after one has answered false, and the action is done
// once none is left busy. With children that need 1, 3 and 2 ticks it answers true on the third.
bool CSimulAction::Update(float seconds)
{
    if (!m_children)
        return true;
    bool bDone = true;
    for (uint32_t i = 0; i < m_childCount; ++i)
    {
        if (!m_children[i])
            continue;
        if (m_children[i]->Update(seconds))
        {
            // The slot is cleared as well, so a finished child gets no further ticks while the
            // others go on.
            delete m_children[i];
            m_children[i] = nullptr;
        }
        else
        {
            bDone = false;
        }
    }
    return bDone;
}

void CSimulAction::Suspend()
{
    for (uint32_t i = 0; i < m_childCount; ++i)
    {
        if (m_children[i])
            m_children[i]->Suspend();
    }
}

void CSimulAction::DrawDebug(CSceneDrawContext* context)
{
    for (uint32_t i = 0; i < m_childCount; ++i)
    {
        if (m_children[i])
            m_children[i]->DrawDebug(context);
    }
}

CParamDef* CSimulAction::GetParamDef()
{
    return ScriptVectorDef();
}

bool CSimulAction::InitNewParams(void* newRecord, void* previousValue)
{
    return InsertPrevious(ScriptVectorDef(), newRecord, previousValue, 0);
}

// ---------------------------------------------------------------------------------------------
// Conditional

CPredicateAction::~CPredicateAction() = default;

// Starts the child when the start condition holds, runs it until it finishes or the end condition
// holds, and counts that as one run. The action is done when the count reaches the maximum.
bool CPredicateAction::Update(float seconds)
{
    if (!m_params)
        return true;
    uint8_t* record = static_cast<uint8_t*>(m_params);
    // The member is an "Integer" but is read as unsigned: 0 makes the action done on its first
    // update, while -1 becomes 4294967295 runs.
    const uint32_t maxTimes = LoadParamField<uint32_t>(record, CONDITIONAL_MAX_TIMES);
    // The start condition is tested only while no child is running, so it may turn false later
    // without stopping the child. A script that cannot be made does not count as a run, and is
    // tried again on later ticks while the condition holds.
    if (!m_child && m_timesRun < maxTimes && Holds(record + CONDITIONAL_START, m_host))
    {
        m_child.reset(CreateChild(record + CONDITIONAL_ACTION));
        if (m_child)
            m_child->Start(m_host);
        else
            DebugPrintf("Null Script!\n");
    }
    if (m_child)
    {
        // The child is updated first, so even a child started in this call gets one tick before
        // the end condition can stop it. When the child finishes by itself the end condition is
        // not evaluated.
        if (m_child->Update(seconds) || Holds(record + CONDITIONAL_END, m_host))
        {
            m_child.reset();
            ++m_timesRun;
        }
    }
    // With a maximum of 2, the first finished run gives 1 >= 2, false, and the next update may
    // start the child again. The second gives 2 >= 2 and ends the action.
    return m_timesRun >= maxTimes;
}

void CPredicateAction::Suspend()
{
    if (m_child)
        m_child->Suspend();
}

void CPredicateAction::SetParams(void* record)
{
    m_params = record;
}

void CPredicateAction::DrawDebug(CSceneDrawContext* context)
{
    if (m_child)
        m_child->DrawDebug(context);
}

CParamDef* CPredicateAction::GetParamDef()
{
    return ConditionalDef();
}

// The defaults are written whether or not there is a previous script. The answer reports only
// whether that script was taken over, so false does not mean the record was left untouched.
bool CPredicateAction::InitNewParams(void* newRecord, void* previousValue)
{
    if (!newRecord)
        return false;
    uint8_t* record = static_cast<uint8_t*>(newRecord);
    StoreParamField(record, int32_t(1), CONDITIONAL_MAX_TIMES);
    auto* predicate = dynamic_cast<CPolyParamDef*>(FindParamDef("Predicate"));
    CAIMan* manager = GetAIMan();
    // With "Never" as the end condition, a new record lets its action run until it finishes by
    // itself.
    if (predicate && manager)
        predicate->SetSubtype(record + CONDITIONAL_END, manager->FindPredicateIndex("Never"));
    if (!previousValue)
        return false;
    TakeScriptValue(record + CONDITIONAL_ACTION, previousValue);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Prioritized actions

CPriorityList::~CPriorityList() = default;

uint32_t CPriorityList::ResponseCount() const
{
    return Count(m_params);
}

void* CPriorityList::Response(uint32_t index) const
{
    return Element(m_params, index, EVENT_RESPONSE_SIZE);
}

// All child actions are dropped, continuous ones included. A current response equal to the slot
// count means that none is chosen, so the first Update finds nothing to suspend or delete.
void CPriorityList::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    m_slots.clear();
    m_slots.resize(ResponseCount());
    m_currentResponse = uint32_t(m_slots.size());
}

// Picks the first response in vector order whose condition holds, on every tick, so an earlier
// response takes over from a later one as soon as its condition turns true. It answers false on
// every path: the list does not finish by itself and runs until its owner ends it.
bool CPriorityList::Update(float seconds)
{
    const uint32_t count = ResponseCount();
    // A list updated before its start has its slots made here.
    if (m_slots.size() < count)
        m_slots.resize(count);

    // The count itself stands for no choice. With three responses and no condition holding, choice
    // stays 3, the running action is set aside or deleted below, and the update ends there.
    uint32_t choice = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (Holds(static_cast<uint8_t*>(Response(i)) + RESPONSE_CONDITION, m_host))
        {
            choice = i;
            break;
        }
    }
    if (choice != m_currentResponse && m_currentResponse < m_slots.size() && m_slots[m_currentResponse])
    {
        // The response index is checked against the present count as well as the slots, since
        // there may be more slots than responses. A slot without a response is treated as not
        // continuous and its action is deleted.
        const bool bContinuous =
            m_currentResponse < count &&
            LoadParamField<int32_t>(Response(m_currentResponse), RESPONSE_CONTINUOUS) != 0;
        // A continuous action keeps its slot and is resumed by plain updates, without a new Start,
        // when its response is chosen again. Any other action is deleted and begins afresh next
        // time.
        if (bContinuous)
            m_slots[m_currentResponse]->Suspend();
        else
            m_slots[m_currentResponse].reset();
    }
    m_currentResponse = choice;
    if (choice >= count)
        return false;
    std::unique_ptr<CAIActionScript>& slot = m_slots[choice];
    if (!slot)
    {
        // One that cannot be made leaves the slot empty and is tried again while chosen.
        slot.reset(CreateChild(static_cast<uint8_t*>(Response(choice)) + RESPONSE_ACTION));
        if (!slot)
            return false;
        slot->Start(m_host);
    }
    // The child's answer is not used: a finished action stays in its slot and goes on receiving
    // updates while its response is chosen.
    slot->Update(seconds);
    return false;
}

// Only the current action needs the call, because Update has already suspended or deleted the one
// it replaced.
void CPriorityList::Suspend()
{
    if (m_currentResponse < m_slots.size() && m_slots[m_currentResponse])
        m_slots[m_currentResponse]->Suspend();
}

void CPriorityList::SetParams(void* record)
{
    m_params = record;
}

void CPriorityList::DrawDebug(CSceneDrawContext* context)
{
    if (m_currentResponse < m_slots.size() && m_slots[m_currentResponse])
        m_slots[m_currentResponse]->DrawDebug(context);
}

CParamDef* CPriorityList::GetParamDef()
{
    return EventResponseVectorDef();
}

bool CPriorityList::InitNewParams(void* newRecord, void* previousValue)
{
    return InsertPrevious(EventResponseVectorDef(), newRecord, previousValue, RESPONSE_ACTION);
}

// ---------------------------------------------------------------------------------------------
// State machine

CStateMachineAction::~CStateMachineAction() = default;

// The old child is deleted before the new one is made. The cast turns a negative index into a huge
// number, so -1 and an index past the last state take the same branch and leave the machine
// without a state.
void CStateMachineAction::SetState(int32_t index)
{
    m_child.reset();
    if (uint32_t(index) < Count(m_params))
    {
        uint8_t* state = Element(m_params, uint32_t(index), STATE_SIZE);
        m_child.reset(CreateChild(state + STATE_ACTION));
        if (m_child)
            m_child->Start(m_host);
        m_currentState = index;
    }
    else
    {
        m_currentState = -1;
    }
}

// The old state is left before the host changes, and state 0 is entered after it, because SetState
// starts the child with m_host.
void CStateMachineAction::Start(CAIGameObject* host)
{
    SetState(-1);
    CAIActionScript::Start(host);
    SetState(0);
}

bool CStateMachineAction::Update(float seconds)
{
    // A state whose action could not be made ends the machine, as one with no state does.
    if (m_currentState == -1 || !m_child)
        return true;
    // The child's answer is not used: an action that finishes does not leave its state. Only a
    // transition does that.
    m_child->Update(seconds);
    m_transitionTimer += seconds;
    // Transitions are tested only once more than 1.0 second has gathered. With ticks of 0.25 the
    // fourth gives exactly 1.0 and is not enough, and the fifth gives 1.25 and tests them. The
    // excess is dropped, not carried over.
    if (!(m_transitionTimer > 1.0f))
        return false;
    m_transitionTimer = 0.0f;
    if (uint32_t(m_currentState) >= Count(m_params))
        return false;
    const uint8_t* transitions = Element(m_params, uint32_t(m_currentState), STATE_SIZE) + STATE_TRANSITIONS;
    const uint32_t count = Count(transitions);
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t* transition = Element(transitions, i, TRANSITION_SIZE);
        if (Holds(transition + TRANSITION_CONDITION, m_host))
        {
            // The first transition that holds wins, and the loop must stop here because the
            // remaining ones belong to the state just left. A target of -1 clears the state, and
            // the next Update, not this one, answers true.
            SetState(LoadParamField<int32_t>(transition, TRANSITION_TARGET));
            break;
        }
    }
    return false;
}

void CStateMachineAction::Suspend()
{
    if (m_child)
        m_child->Suspend();
}

void CStateMachineAction::SetParams(void* record)
{
    m_params = record;
}

void CStateMachineAction::DrawDebug(CSceneDrawContext* context)
{
    if (m_child)
        m_child->DrawDebug(context);
}

CParamDef* CStateMachineAction::GetParamDef()
{
    return StateVectorDef();
}

bool CStateMachineAction::InitNewParams(void* newRecord, void* previousValue)
{
    return InsertPrevious(StateVectorDef(), newRecord, previousValue, STATE_ACTION);
}

// ---------------------------------------------------------------------------------------------
// Dice roll

CDicerollAction::~CDicerollAction() = default;

// Maps a roll from 0 to 32767 onto the summed weights and returns the first element whose running
// sum reaches the target, or -1 for an empty vector. With weights 1 and 3 the total is 4: roll
// 8191 gives a target of about 0.9999 and picks element 0, while roll 8192 gives about 1.00003 and
// picks element 1.
int32_t CDicerollAction::ChooseElement(const void* record, int32_t roll)
{
    const uint32_t count = Count(record);
    if (count == 0)
        return -1;
    float total = 0.0f;
    for (uint32_t i = 0; i < count; ++i)
        total += LoadParamField<float>(Element(record, i, WEIGHTED_SIZE), WEIGHTED_WEIGHT);
    const float target = float(roll) * (1.0f / 32767.0f) * total;
    float sum = 0.0f;
    // The last element is not compared but is the answer when no earlier one fits, so rounding in
    // the sums cannot leave a roll without an element.
    for (uint32_t i = 0; i + 1 < count; ++i)
    {
        sum += LoadParamField<float>(Element(record, i, WEIGHTED_SIZE), WEIGHTED_WEIGHT);
        if (sum >= target)
            return int32_t(i);
    }
    return int32_t(count - 1);
}

// The roll is made once per start, and the chosen child then runs to its end. Starting again rolls
// anew.
void CDicerollAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    m_child.reset();
    // The C library's generator here reaches far past 32767: its low 15 bits give the 0 to 32767
    // roll the weights are scaled for.
    const int32_t chosen = ChooseElement(m_params, std::rand() & 0x7FFF);
    if (chosen < 0)
    {
        DebugPrintf("CDicerollAction: No Action!\n");
        return;
    }
    m_child.reset(CreateChild(Element(m_params, uint32_t(chosen), WEIGHTED_SIZE) + WEIGHTED_ACTION));
    if (m_child)
        m_child->Start(host);
}

// Without a child, because the vector was empty or the script could not be made, the action is
// done at once.
bool CDicerollAction::Update(float seconds)
{
    return m_child ? m_child->Update(seconds) : true;
}

void CDicerollAction::Suspend()
{
    if (m_child)
        m_child->Suspend();
}

void CDicerollAction::SetParams(void* record)
{
    m_params = record;
}

void CDicerollAction::DrawDebug(CSceneDrawContext* context)
{
    if (m_child)
        m_child->DrawDebug(context);
}

CParamDef* CDicerollAction::GetParamDef()
{
    return WeightedVectorDef();
}

bool CDicerollAction::InitNewParams(void* newRecord, void* previousValue)
{
    return InsertPrevious(WeightedVectorDef(), newRecord, previousValue, WEIGHTED_ACTION);
}

// ---------------------------------------------------------------------------------------------
// Script file reference

CXRefAction::~CXRefAction() = default;

// Only looks up the script value in the world's data set. The child is made in Start, so a file
// that names itself does not recurse here. When the lookup fails m_script stays null, Start makes
// no child and the first Update answers true.
void CXRefAction::SetParams(void* record)
{
    m_params = record;
    m_script = nullptr;
    CSourceDataSet* dataSet = GetWorldDataSet();
    CParamDef* scriptDef = FindParamDef("Script");
    const char* name = record ? CStringParamDef::GetText(record) : "";
    if (dataSet && scriptDef && name[0] != '\0')
        m_script = dataSet->GetParameters(name, scriptDef);
    if (!m_script)
        DebugPrintf("CXRefAction -- Warning! Bad File Reference - File does not exist or is wrong type!\n");
}

void CXRefAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    m_child.reset();
    if (!m_script)
        return;
    // The refused action keeps no child, so its next Update answers true and the scripts above it
    // carry on.
    if (s_scriptFileNesting >= MAX_SCRIPT_FILE_NESTING)
    {
        DebugPrintf("CXRefAction: script files nest deeper than %d, %s not started!\n",
                    MAX_SCRIPT_FILE_NESTING, m_params ? CStringParamDef::GetText(m_params) : "");
        return;
    }
    // Raised before the child is created and started, so that script files reached inside those
    // calls see the deeper level.
    CScriptFileNesting nesting;
    m_child.reset(CreateChild(m_script));
    if (m_child)
        m_child->Start(host);
}

bool CXRefAction::Update(float seconds)
{
    if (!m_child)
        return true;
    // Updates are counted too, because a child such as a sequence starts its own children from
    // Update, not from Start.
    CScriptFileNesting nesting;
    return m_child->Update(seconds);
}

void CXRefAction::Suspend()
{
    if (m_child)
        m_child->Suspend();
}

void CXRefAction::DrawDebug(CSceneDrawContext* context)
{
    if (m_child)
        m_child->DrawDebug(context);
}

// Unlike the other record types here, this one is only looked up, so the answer is null until
// "ScriptFile" has been registered elsewhere.
CParamDef* CXRefAction::GetParamDef()
{
    return FindParamDef("ScriptFile");
}

// The record is a file name and has no script slot, so a previous script cannot be wrapped and
// stays with the caller.
bool CXRefAction::InitNewParams(void*, void*)
{
    return false;
}

// ---------------------------------------------------------------------------------------------

CAIActionScript* NewPredicateAction()
{
    // As with the other New functions below, the caller owns the result. Passed to
    // CAIMan::RegisterAction, it changes hands only when that call answers true.
    return new CPredicateAction();
}

CAIActionScript* NewActionSequence()
{
    return new CActionSequence();
}

CAIActionScript* NewSimulAction()
{
    return new CSimulAction();
}

CAIActionScript* NewPriorityList()
{
    return new CPriorityList();
}

CAIActionScript* NewStateMachineAction()
{
    return new CStateMachineAction();
}

CAIActionScript* NewDicerollAction()
{
    return new CDicerollAction();
}

CAIActionScript* NewXRefAction()
{
    return new CXRefAction();
}
