// Spatial query expressions: boolean expressions over convex polyhedra, evaluated against one box at
// a time (an object's or a node's). Definite answers can be cached in the nodes while a hierarchy
// walks a subtree, so a whole node box is accepted or rejected at once. The evaluation context is
// process-wide: main thread only, set by every caller before it evaluates.
#pragma once

#include "scene/BoundedObject.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CPolyhedron;
class CSceneDrawContext;

// Expression kinds.
constexpr int32_t SPATIAL_QUERY_FALSE = 0;
constexpr int32_t SPATIAL_QUERY_TRUE = 1;
constexpr int32_t SPATIAL_QUERY_INSIDE = 2;
constexpr int32_t SPATIAL_QUERY_OUTSIDE = 3;
constexpr int32_t SPATIAL_QUERY_NOT_INSIDE = 4;
constexpr int32_t SPATIAL_QUERY_NOT_OUTSIDE = 5;
constexpr int32_t SPATIAL_QUERY_AND = 6;
constexpr int32_t SPATIAL_QUERY_OR = 7;
constexpr int32_t SPATIAL_QUERY_XOR = 8;
constexpr int32_t SPATIAL_QUERY_XNOR = 9;

// Cached results.
constexpr int32_t SPATIAL_RESULT_UNKNOWN = 0;
constexpr int32_t SPATIAL_RESULT_TRUE = 1;
constexpr int32_t SPATIAL_RESULT_FALSE = -1;

// A plain record kept by its builder; it owns nothing. A missing operand answers false and is never
// definite; a leaf without a polyhedron or without current bounds counts as crossing.
class CSpatialQueryExpr
{
public:
    // Fills the node and forgets its cached result.
    void Set(int32_t kind, CSpatialQueryExpr* left, CSpatialQueryExpr* right, CPolyhedron* polyhedron,
             int32_t hintSlot);
    // Answers the expression for the context's current bounds.
    bool Evaluate();
    // Draws the polyhedra of the expression for debugging: "inside" leaves blue, "outside" leaves
    // red, operators their left operand and then their right.
    static void Draw(CSceneDrawContext& context, const CSpatialQueryExpr* node);

    int32_t m_kind = SPATIAL_QUERY_FALSE;
    // Which plane hint of the tested box the leaf reads and rewrites (0 to 7).
    int32_t m_hintSlot = 0;
    int32_t m_cachedResult = SPATIAL_RESULT_UNKNOWN;
    CSpatialQueryExpr* m_left = nullptr;
    CSpatialQueryExpr* m_right = nullptr;
    CPolyhedron* m_polyhedron = nullptr;

private:
    // -1 outside, 0 crossing, 1 inside.
    int Classify(bool bQuick) const;
};

struct CSpatialQueryContext
{
    // The box and plane hints under test.
    CBoundedBase* m_currentBounds = nullptr;
    // Definite answers go into the nodes' cached results and the nodes onto the reset list.
    bool m_bRecordResults = false;
    // A node with a cached result answers from it.
    bool m_bUseRecordedResults = false;
    std::vector<CSpatialQueryExpr*> m_resetList;
    // Box classifications made by leaves, for statistics.
    uint64_t m_classifications = 0;

    // Makes the bounds current with both flags off: how callers outside a hierarchy walk evaluate.
    void SetCurrent(CBoundedBase* bounds)
    {
        m_currentBounds = bounds;
        m_bRecordResults = false;
        m_bUseRecordedResults = false;
    }
    // Note the length before evaluating at a node; after its subtree, reset back to it: every node
    // pushed since forgets its cached result.
    size_t GetResetLength() const { return m_resetList.size(); }
    void ResetToLength(size_t length);
};

CSpatialQueryContext& GetSpatialQueryContext();
