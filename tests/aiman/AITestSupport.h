// Test prototypes for the AI manager's registries, writing what happens to them into one event log,
// and a fixture with a parameter manager of the basic types and a manager built on it.
#pragma once

#include "level/AIGameObject.h"
#include "level/AIManager.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test
{

inline std::vector<std::string>& Events()
{
    static std::vector<std::string> events;
    return events;
}

// An action whose name, scope-independent record type and update answers are chosen per test.
class TestAction : public CAIActionScript
{
public:
    TestAction(std::string name, const char* recordType, int* paramDefAsks = nullptr)
        : m_name(std::move(name)), m_recordType(recordType), m_paramDefAsks(paramDefAsks)
    {
    }
    ~TestAction() override { Events().push_back("delete " + m_name); }

    bool Update(float seconds) override
    {
        Events().push_back("update " + m_name);
        m_updates.push_back(seconds);
        return m_doneAfter >= 0 && int(m_updates.size()) > m_doneAfter;
    }
    void Start(CAIGameObject* host) override
    {
        CAIActionScript::Start(host);
        Events().push_back("start " + m_name);
    }
    void SetParams(void* record) override { m_params = record; }
    void DrawDebug(CSceneDrawContext*) override { Events().push_back("draw " + m_name); }
    const char* GetDisplayName() const override { return m_name.c_str(); }
    CAIActionScript* CreateInstance() const override
    {
        auto* action = new TestAction(m_name, m_recordType);
        action->m_doneAfter = m_doneAfter;
        return action;
    }
    CParamDef* GetParamDef() override
    {
        if (m_paramDefAsks)
            ++*m_paramDefAsks;
        return m_recordType ? FindParamDef(m_recordType) : nullptr;
    }

    std::string m_name;
    const char* m_recordType;
    int* m_paramDefAsks;
    int m_doneAfter = -1; // updates before it reports done; -1 never
    std::vector<float> m_updates;
};

// A predicate answering a fixed value, or its "Number" record when it has one.
class TestPredicate : public CAIPredicate
{
public:
    TestPredicate(std::string name, float value, const char* recordType = nullptr)
        : m_name(std::move(name)), m_value(value), m_recordType(recordType)
    {
    }
    const char* GetName() const override { return m_name.c_str(); }
    float Evaluate(CAIGameObject* host, void* record) override
    {
        m_lastHost = host;
        return record ? LoadParamField<float>(record) : m_value;
    }
    CParamDef* GetParamDef() override { return m_recordType ? FindParamDef(m_recordType) : nullptr; }

    std::string m_name;
    float m_value;
    const char* m_recordType;
    CAIGameObject* m_lastHost = nullptr;
};

// "TestActionParams": what a script can name for preloading.
inline CMultiParamDef* RegisterTestActionParams(CParamManager& manager)
{
    auto* def = new CMultiParamDef("TestActionParams");
    def->AddParam(manager.FindParamDef("MeshFile"), "Mesh", nullptr, 0);
    def->AddParam(manager.FindParamDef("TGAFile"), "Texture", nullptr, 0);
    def->AddParam(manager.FindParamDef("ScriptFile"), "SubScript", nullptr, 0);
    def->AddParam(manager.FindParamDef("File"), "Other", nullptr, 0);
    def->AddParam(manager.FindParamDef("Number"), "Speed", nullptr, 0);
    EXPECT_TRUE(manager.RegisterParamDef(def));
    return def;
}

class AIFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        Events().clear();
        m_params.RegisterBasicTypes();
        m_actionParams = RegisterTestActionParams(m_params);
        m_ai = std::make_unique<CAIMan>();
    }
    void TearDown() override
    {
        m_ai.reset();
        CAIMan::SetLevelFolderQuery(nullptr);
    }

    // A "Script" value of the registry index, with a default record of its type.
    struct ScriptValue
    {
        explicit ScriptValue(int32_t index)
        {
            CParamDef* def = FindParamDef("Script");
            m_data = def->NewInstance();
            static_cast<CPolyParamDef*>(def)->SetSubtype(m_data, index);
        }
        ~ScriptValue() { FindParamDef("Script")->DeleteInstance(&m_data); }
        ScriptValue(const ScriptValue&) = delete;
        ScriptValue& operator=(const ScriptValue&) = delete;
        void* m_data = nullptr;
    };

    CParamManager m_params;
    CMultiParamDef* m_actionParams = nullptr;
    std::unique_ptr<CAIMan> m_ai;
};

} // namespace test
