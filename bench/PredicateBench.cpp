// A 1,000-node tree of "All", "Any", "Not" and "Range" over constants, evaluated through the AI
// manager's registry and parameter records, against the same tree as plain virtual calls over
// vectors of children.
#include <benchmark/benchmark.h>

#include "level/AIManager.h"
#include "level/Predicates.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{

// The budget of nodes to build. The root "Any" is not charged to it, so each tree holds 1,000
// nodes below its root.
constexpr int NODE_COUNT = 1000;
constexpr int FAN_OUT = 4;

// The plain tree.
struct Node
{
    // Virtual because children are deleted through std::unique_ptr<Node>.
    virtual ~Node() = default;
    virtual float Evaluate() const = 0;
};
struct ConstantNode : Node
{
    float m_value = 0.0f;
    float Evaluate() const override { return m_value; }
};
struct NotNode : Node
{
    std::unique_ptr<Node> m_child;
    // Gives 1 only for a child of exactly 0; any other value, negative or fractional, gives 0.
    float Evaluate() const override { return m_child->Evaluate() == 0.0f ? 1.0f : 0.0f; }
};
struct RangeNode : Node
{
    std::unique_ptr<Node> m_child;
    float m_min = 0.0f, m_oneOverDelta = 1.0f;
    // Returns the position within the range, not a plain yes or no. With bounds 0.5 and 2.5 the
    // factor is 0.5: a child of 2 gives (2 - 0.5) * 0.5 = 0.75, while a child of 0 gives -0.25,
    // which is outside and becomes 0. A child exactly at the minimum also gives 0.
    float Evaluate() const override
    {
        const float x = (m_child->Evaluate() - m_min) * m_oneOverDelta;
        return x >= 0.0f && x <= 1.0f ? x : 0.0f;
    }
};
struct GroupNode : Node
{
    std::vector<std::unique_ptr<Node>> m_children;
    bool m_multiply = false;
    // Starts from 1 for a product and 0 for a sum, and visits every child without stopping early.
    // The accumulator is an integer, so the result is a whole number.
    float Evaluate() const override
    {
        uint32_t accumulator = m_multiply ? 1u : 0u;
        for (const auto& child : m_children)
            accumulator = AccumulatePredicateValue(accumulator, child->Evaluate(), m_multiply);
        return float(accumulator);
    }
};

// Builds both trees side by side, node by node, until the budget is spent.
struct Builder
{
    CAIMan& m_ai;
    CPolyParamDef* m_predicate;
    CVectorParamDef* m_vector;
    int m_remaining = NODE_COUNT;

    // Gives the slot its type and returns the data behind it. The type has to be set first, since
    // the data belongs to the chosen type.
    void* Set(void* slot, const char* name)
    {
        m_predicate->SetSubtype(slot, m_ai.FindPredicateIndex(name));
        return CPolyParamDef::GetData(slot);
    }
    // Fills the slot with one parameter node, recursively, and returns its plain twin. Both are
    // made in the same step from the same m_remaining, which keeps the trees alike in shape and
    // values.
    std::unique_ptr<Node> Build(void* slot, int depth)
    {
        // Each call spends one node, then picks the kind from what is left; a spent budget or
        // depth 5 forces a constant. The first subtree starts with 999 % 4 = 3, a "Range", whose
        // child has 998 % 4 = 2, a "Not", then 997 % 4 = 1, an "All". At least one node is left
        // whenever another kind is picked, so no group is empty and the budget never drops below
        // 0.
        const int kind = --m_remaining <= 0 || depth >= 5 ? 4 : m_remaining % 4;
        switch (kind)
        {
        case 0:
        case 1:
        {
            auto node = std::make_unique<GroupNode>();
            node->m_multiply = kind == 1;
            void* vector = Set(slot, kind == 1 ? "All" : "Any");
            for (int i = 0; i < FAN_OUT && m_remaining > 0; ++i)
            {
                // Inserting at -1 appends, and the returned count gives the new element's index,
                // count - 1. Its address is fetched after the insertion and its subtree is
                // finished before the next one, so no element pointer is held while the same
                // vector grows.
                const uint32_t count = m_vector->InsertElement(vector, -1);
                node->m_children.push_back(
                    Build(m_vector->GetChildData(vector, int32_t(count - 1)), depth + 1));
            }
            return node;
        }
        case 2:
        {
            auto node = std::make_unique<NotNode>();
            node->m_child = Build(Set(slot, "Not"), depth + 1);
            return node;
        }
        case 3:
        {
            auto node = std::make_unique<RangeNode>();
            void* record = Set(slot, "Range");
            StoreParamField<float>(record, 0.5f, RANGE_MIN_OFFSET);
            StoreParamField<float>(record, 2.5f, RANGE_MAX_OFFSET);
            // Must follow both bounds, as it derives the stored factor from them: 1 / (2.5 - 0.5)
            // = 0.5, the value given to the plain node below.
            CRangeParamDef::UpdateOneOverDelta(record);
            node->m_min = 0.5f;
            node->m_oneOverDelta = 0.5f;
            // The child's slot is at the start of the record, ahead of the two bounds.
            node->m_child = Build(record, depth + 1);
            return node;
        }
        default:
        {
            auto node = std::make_unique<ConstantNode>();
            node->m_value = float(m_remaining % 3);
            StoreParamField<float>(Set(slot, "Constant"), node->m_value);
            return node;
        }
        }
    }
};

// Owns both trees and what they depend on. m_params is declared first and so destroyed last, and
// the destructor deletes the root while the definition that made it is still alive.
struct Trees
{
    CParamManager m_params;
    std::unique_ptr<CAIMan> m_ai;
    CPolyParamDef* m_predicate = nullptr;
    void* m_root = nullptr;
    std::unique_ptr<Node> m_plain;

    Trees()
    {
        m_params.RegisterBasicTypes();
        RegisterFunctionCurveDefs(m_params);
        m_ai = std::make_unique<CAIMan>();
        m_predicate = static_cast<CPolyParamDef*>(m_params.FindParamDef("Predicate"));
        m_root = m_predicate->NewInstance();
        Builder builder{*m_ai, m_predicate,
                        static_cast<CVectorParamDef*>(m_params.FindParamDef("PredicateVector"))};
        // The root is an "Any" over as many subtrees as the budget needs.
        void* any = builder.Set(m_root, "Any");
        auto group = std::make_unique<GroupNode>();
        // One subtree is not enough because the depth limit ends it early, so more are added under
        // the root until the budget is gone.
        while (builder.m_remaining > 0)
        {
            const uint32_t count = builder.m_vector->InsertElement(any, -1);
            group->m_children.push_back(
                builder.Build(builder.m_vector->GetChildData(any, int32_t(count - 1)), 1));
        }
        m_plain = std::move(group);
    }
    ~Trees() { m_predicate->DeleteInstance(&m_root); }
};

void BM_PredicateTreeThroughManager(benchmark::State& state)
{
    Trees trees;
    // Checks before timing that both trees give the same value; after SkipWithError the loop below
    // does not run.
    if (trees.m_ai->EvaluatePredicate(trees.m_root, nullptr) != trees.m_plain->Evaluate())
        state.SkipWithError("the two trees disagree");
    for (auto _ : state)
        benchmark::DoNotOptimize(trees.m_ai->EvaluatePredicate(trees.m_root, nullptr));
    state.SetItemsProcessed(state.iterations() * NODE_COUNT);
}
BENCHMARK(BM_PredicateTreeThroughManager);

void BM_PredicateTreePlainVirtualCalls(benchmark::State& state)
{
    Trees trees;
    for (auto _ : state)
        benchmark::DoNotOptimize(trees.m_plain->Evaluate());
    state.SetItemsProcessed(state.iterations() * NODE_COUNT);
}
BENCHMARK(BM_PredicateTreePlainVirtualCalls);

} // namespace
