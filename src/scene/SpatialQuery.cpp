/*
 * Evaluates a tree of boolean nodes against the box current in one shared context. Leaves classify
 * that box against their polyhedron, and operators combine their operands' answers. A definite
 * answer also holds for every box within the current one, so while recording is on it is cached in
 * the node, and the node is listed for reset. The cache must be reset before a box outside that
 * one is evaluated with recorded results in use.
 */
#include "scene/SpatialQuery.h"

#include "scene/Polyhedron.h"

CSpatialQueryContext& GetSpatialQueryContext()
{
    static CSpatialQueryContext context;
    return context;
}

void CSpatialQueryContext::ResetToLength(size_t length)
{
    // A longer length must not reach the resize, which would append null nodes. With five nodes
    // listed, length 3 makes the last two forget their results.
    if (length > m_resetList.size())
        return;
    for (size_t i = length; i < m_resetList.size(); ++i)
        m_resetList[i]->m_cachedResult = SPATIAL_RESULT_UNKNOWN;
    m_resetList.resize(length);
}

void CSpatialQueryExpr::Set(int32_t kind, CSpatialQueryExpr* left, CSpatialQueryExpr* right,
                            CPolyhedron* polyhedron, int32_t hintSlot)
{
    m_kind = kind;
    m_left = left;
    m_right = right;
    m_polyhedron = polyhedron;
    m_hintSlot = hintSlot;
    m_cachedResult = SPATIAL_RESULT_UNKNOWN;
}

int CSpatialQueryExpr::Classify(bool bQuick) const
{
    CSpatialQueryContext& context = GetSpatialQueryContext();
    CBoundedBase* bounds = context.m_currentBounds;
    if (!m_polyhedron || !bounds)
        return 0;
    ++context.m_classifications;
    // A slot out of range classifies without a remembered face.
    uint8_t* hint =
        (m_hintSlot >= 0 && m_hintSlot < BOUNDED_HINT_SLOTS) ? &bounds->m_planeHints[m_hintSlot] : nullptr;
    return m_polyhedron->ClassifyBox(bounds->m_box, bQuick, hint);
}

namespace
{
bool EvaluateOperand(CSpatialQueryExpr* operand)
{
    return operand && operand->Evaluate();
}

int32_t CachedResult(const CSpatialQueryExpr* operand)
{
    // A missing operand stays unknown, yet the other can still settle the operator: a definite
    // false decides an AND alone.
    return operand ? operand->m_cachedResult : SPATIAL_RESULT_UNKNOWN;
}
} // namespace

bool CSpatialQueryExpr::Evaluate()
{
    CSpatialQueryContext& context = GetSpatialQueryContext();
    if (m_cachedResult != SPATIAL_RESULT_UNKNOWN && context.m_bUseRecordedResults)
        return m_cachedResult == SPATIAL_RESULT_TRUE;

    // Quick classification only tells inside from not; every recorded leaf answer is a full one.
    const bool bQuick = !context.m_bRecordResults;
    bool bResult = false;
    bool bDefinite = false;
    switch (m_kind)
    {
    case SPATIAL_QUERY_FALSE:
        bDefinite = true;
        break;
    case SPATIAL_QUERY_TRUE:
        bResult = true;
        bDefinite = true;
        break;
    case SPATIAL_QUERY_INSIDE:
    case SPATIAL_QUERY_NOT_INSIDE:
    {
        const int k = Classify(bQuick);
        // Crossing (0) makes INSIDE false and NOT_INSIDE true, but neither is definite, since a
        // smaller box within may lie wholly inside.
        bResult = (k == 1) == (m_kind == SPATIAL_QUERY_INSIDE);
        bDefinite = k != 0;
        break;
    }
    case SPATIAL_QUERY_OUTSIDE:
    case SPATIAL_QUERY_NOT_OUTSIDE:
    {
        // Always a full classification: quick mode can answer 0 for a box that is outside.
        const int k = Classify(false);
        bResult = (k == -1) == (m_kind == SPATIAL_QUERY_OUTSIDE);
        bDefinite = k != 0;
        break;
    }
    case SPATIAL_QUERY_AND:
    {
        bResult = EvaluateOperand(m_left);
        if (bResult)
            bResult = EvaluateOperand(m_right);
        // Definiteness comes from the operands' caches, not from bResult. A crossing INSIDE leaf
        // on the left gives false and skips the right operand, but leaves the AND open unless the
        // right already holds a cached false.
        const int32_t left = CachedResult(m_left), right = CachedResult(m_right);
        bDefinite = left == SPATIAL_RESULT_FALSE || right == SPATIAL_RESULT_FALSE ||
                    (left == SPATIAL_RESULT_TRUE && right == SPATIAL_RESULT_TRUE);
        break;
    }
    case SPATIAL_QUERY_OR:
    {
        bResult = EvaluateOperand(m_left);
        if (!bResult)
            bResult = EvaluateOperand(m_right);
        const int32_t left = CachedResult(m_left), right = CachedResult(m_right);
        bDefinite = left == SPATIAL_RESULT_TRUE || right == SPATIAL_RESULT_TRUE ||
                    (left == SPATIAL_RESULT_FALSE && right == SPATIAL_RESULT_FALSE);
        break;
    }
    case SPATIAL_QUERY_XOR:
    case SPATIAL_QUERY_XNOR:
    {
        const bool bLeft = EvaluateOperand(m_left);
        const bool bRight = EvaluateOperand(m_right);
        // Operands true and false give true for XOR and false for XNOR. Neither operand can decide
        // alone, so both are evaluated and both must be definite.
        bResult = (bLeft != bRight) == (m_kind == SPATIAL_QUERY_XOR);
        bDefinite =
            CachedResult(m_left) != SPATIAL_RESULT_UNKNOWN && CachedResult(m_right) != SPATIAL_RESULT_UNKNOWN;
        break;
    }
    default:
        break;
    }

    if (bDefinite && context.m_bRecordResults)
    {
        m_cachedResult = bResult ? SPATIAL_RESULT_TRUE : SPATIAL_RESULT_FALSE;
        // Listing the node is what lets ResetToLength undo this cached answer.
        context.m_resetList.push_back(this);
    }
    return bResult;
}

void CSpatialQueryExpr::Draw(CSceneDrawContext& context, const CSpatialQueryExpr* node)
{
    while (node)
    {
        switch (node->m_kind)
        {
        case SPATIAL_QUERY_INSIDE:
        case SPATIAL_QUERY_NOT_OUTSIDE:
            if (node->m_polyhedron)
                node->m_polyhedron->DebugDraw(context, 0xFF0000FFu);
            return;
        case SPATIAL_QUERY_OUTSIDE:
        case SPATIAL_QUERY_NOT_INSIDE:
            if (node->m_polyhedron)
                node->m_polyhedron->DebugDraw(context, 0xFFFF0000u);
            return;
        case SPATIAL_QUERY_AND:
        case SPATIAL_QUERY_OR:
        case SPATIAL_QUERY_XOR:
        case SPATIAL_QUERY_XNOR:
            Draw(context, node->m_left);
            // Only left operands recurse; the right one continues the loop, and a null one ends
            // it.
            node = node->m_right;
            break;
        default:
            return;
        }
    }
}
