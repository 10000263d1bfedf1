// The composite actions: actions that run other actions named by "Script" values in their records,
// in sequence, together, under a condition, by priority, as a state machine, by a dice roll or from
// a script file. A composite owns the children it creates and deletes them when they finish or when
// it is deleted; records belong to the script values the actions were made from.
#pragma once

#include "level/AIManager.h"

#include <memory>
#include <vector>

class CSortedVectorDef;

// Byte offsets of the record members (records pack their members with no padding).
namespace ActionRecord
{
// "PredicateActionConst"
constexpr uint32_t CONDITIONAL_ACTION = 0;
constexpr uint32_t CONDITIONAL_START = CONDITIONAL_ACTION + POLY_INSTANCE_SIZE;
constexpr uint32_t CONDITIONAL_END = CONDITIONAL_START + POLY_INSTANCE_SIZE;
constexpr uint32_t CONDITIONAL_MAX_TIMES = CONDITIONAL_END + POLY_INSTANCE_SIZE;
// "EventResponse"
constexpr uint32_t RESPONSE_CONDITION = 0;
constexpr uint32_t RESPONSE_ACTION = RESPONSE_CONDITION + POLY_INSTANCE_SIZE;
constexpr uint32_t RESPONSE_PRIORITY = RESPONSE_ACTION + POLY_INSTANCE_SIZE;
constexpr uint32_t RESPONSE_CONTINUOUS = RESPONSE_PRIORITY + 4;
// "StateConst"
constexpr uint32_t STATE_NAME = 0;
constexpr uint32_t STATE_ACTION = STATE_NAME + sizeof(char*);
constexpr uint32_t STATE_TRANSITIONS = STATE_ACTION + POLY_INSTANCE_SIZE;
// "StateTransitionConst"
constexpr uint32_t TRANSITION_TARGET = 0;
constexpr uint32_t TRANSITION_CONDITION = TRANSITION_TARGET + 4;
// "WeightedAction"
constexpr uint32_t WEIGHTED_ACTION = 0;
constexpr uint32_t WEIGHTED_WEIGHT = WEIGHTED_ACTION + POLY_INSTANCE_SIZE;
} // namespace ActionRecord

// "EventResponse": a new response has priority 1.0 and is not continuous.
class CEventResponseParamDef : public CMultiParamDef
{
public:
    CEventResponseParamDef();
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CEventResponseParamDef"; }
};

// "Action Sequence": the elements one after another; an element that finishes at once lets the
// next one start in the same tick.
class CActionSequence : public CAIActionScript
{
public:
    ~CActionSequence() override;
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void Suspend() override;
    void SetParams(void* record) override;
    void DrawDebug(CSceneDrawContext* context) override;
    const char* GetDisplayName() const override { return "Action Sequence"; }
    CAIActionScript* CreateInstance() const override { return new CActionSequence(); }
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;

    int32_t GetCurrentIndex() const { return m_currentIndex; }
    CAIActionScript* GetCurrentChild() const { return m_child.get(); }

private:
    int32_t m_currentIndex = -1;
    std::unique_ptr<CAIActionScript> m_child;
};

// "Simultaneous Actions": every element at once, made when the record is set (a null entry for one
// that cannot be made); done when every child has finished.
class CSimulAction : public CAIActionScript
{
public:
    ~CSimulAction() override;
    bool Update(float seconds) override;
    // Starts only the children that have no host yet.
    void Start(CAIGameObject* host) override;
    void Suspend() override;
    void SetParams(void* record) override;
    void DrawDebug(CSceneDrawContext* context) override;
    const char* GetDisplayName() const override { return "Simultaneous Actions"; }
    CAIActionScript* CreateInstance() const override { return new CSimulAction(); }
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;

    uint32_t GetChildCount() const { return m_childCount; }
    CAIActionScript* GetChild(uint32_t index) const
    {
        return index < m_childCount ? m_children[index] : nullptr;
    }
    // Runs these two (either may be null) in place of its own children; a child already given a
    // host keeps running where it is.
    void AdoptChildren(CAIActionScript* first, CAIActionScript* second)
    {
        DeleteChildren();
        m_children = new CAIActionScript*[2]{first, second};
        m_childCount = 2;
    }

private:
    void DeleteChildren();

    uint32_t m_childCount = 0;
    CAIActionScript** m_children = nullptr; // owned, as are the children
};

// "Conditional": runs "Action" each time "StartCondition" holds, until it has run
// "MaxTimesExecute" times (unsigned, so a negative maximum never stops it).
class CPredicateAction : public CAIActionScript
{
public:
    ~CPredicateAction() override;
    bool Update(float seconds) override;
    void Suspend() override;
    void SetParams(void* record) override;
    void DrawDebug(CSceneDrawContext* context) override;
    const char* GetDisplayName() const override { return "Conditional"; }
    CAIActionScript* CreateInstance() const override { return new CPredicateAction(); }
    CParamDef* GetParamDef() override;
    // Maximum 1, "EndCondition" "Never"; a previous value becomes "Action".
    bool InitNewParams(void* newRecord, void* previousValue) override;

    uint32_t GetTimesRun() const { return m_timesRun; }
    CAIActionScript* GetCurrentChild() const { return m_child.get(); }

private:
    std::unique_ptr<CAIActionScript> m_child;
    uint32_t m_timesRun = 0;
};

// "Prioritized Actions": each tick runs the first response whose condition holds; never done.
class CPriorityList : public CAIActionScript
{
public:
    ~CPriorityList() override;
    // Always false.
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void Suspend() override;
    void SetParams(void* record) override;
    void DrawDebug(CSceneDrawContext* context) override;
    const char* GetDisplayName() const override { return "Prioritized Actions"; }
    CAIActionScript* CreateInstance() const override { return new CPriorityList(); }
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;

    // The number of responses when none is current.
    uint32_t GetCurrentResponse() const { return m_currentResponse; }
    CAIActionScript* GetSlot(uint32_t index) const
    {
        return index < m_slots.size() ? m_slots[index].get() : nullptr;
    }

private:
    uint32_t ResponseCount() const;
    void* Response(uint32_t index) const;

    std::vector<std::unique_ptr<CAIActionScript>> m_slots;
    uint32_t m_currentResponse = 0;
};

// "State Machine": runs the current state's action and, once per second of tick time, takes the
// first transition whose condition holds; state -1 ends it.
class CStateMachineAction : public CAIActionScript
{
public:
    ~CStateMachineAction() override;
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void Suspend() override;
    void SetParams(void* record) override;
    void DrawDebug(CSceneDrawContext* context) override;
    const char* GetDisplayName() const override { return "State Machine"; }
    CAIActionScript* CreateInstance() const override { return new CStateMachineAction(); }
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;

    // Deletes the child and enters the state (an index past the states, -1 too, enters none).
    void SetState(int32_t index);
    int32_t GetCurrentState() const { return m_currentState; }
    CAIActionScript* GetCurrentChild() const { return m_child.get(); }
    float GetTransitionTimer() const { return m_transitionTimer; }

private:
    int32_t m_currentState = -1;
    std::unique_ptr<CAIActionScript> m_child;
    float m_transitionTimer = 0.0f;
};

// "Diceroll Action": one element chosen at start by weight.
class CDicerollAction : public CAIActionScript
{
public:
    ~CDicerollAction() override;
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void Suspend() override;
    void SetParams(void* record) override;
    void DrawDebug(CSceneDrawContext* context) override;
    const char* GetDisplayName() const override { return "Diceroll Action"; }
    CAIActionScript* CreateInstance() const override { return new CDicerollAction(); }
    CParamDef* GetParamDef() override;
    bool InitNewParams(void* newRecord, void* previousValue) override;

    // The element a roll r (0 to 32767) picks among the record's weighted actions, or -1 without any.
    static int32_t ChooseElement(const void* record, int32_t roll);
    CAIActionScript* GetCurrentChild() const { return m_child.get(); }

private:
    std::unique_ptr<CAIActionScript> m_child;
};

// Script files may name themselves; deeper nesting of script-file actions is refused.
constexpr int32_t MAX_SCRIPT_FILE_NESTING = 32;

// "XRef Action": the "Script" of a script file, looked up when the record is set.
class CXRefAction : public CAIActionScript
{
public:
    ~CXRefAction() override;
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void Suspend() override;
    void SetParams(void* record) override;
    void DrawDebug(CSceneDrawContext* context) override;
    const char* GetDisplayName() const override { return "XRef Action"; }
    CAIActionScript* CreateInstance() const override { return new CXRefAction(); }
    CParamDef* GetParamDef() override;
    // Takes no previous value.
    bool InitNewParams(void* newRecord, void* previousValue) override;

    void* GetReferencedScript() const { return m_script; }
    CAIActionScript* GetCurrentChild() const { return m_child.get(); }

private:
    void* m_script = nullptr; // the data set's
    std::unique_ptr<CAIActionScript> m_child;
};

// The construction-table factories of the composites, in registry order.
CAIActionScript* NewPredicateAction();
CAIActionScript* NewActionSequence();
CAIActionScript* NewSimulAction();
CAIActionScript* NewPriorityList();
CAIActionScript* NewStateMachineAction();
CAIActionScript* NewDicerollAction();
CAIActionScript* NewXRefAction();
