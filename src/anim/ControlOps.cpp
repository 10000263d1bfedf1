#include "anim/ControlOps.h"

#include <cstdio>

char* GetOpDescriptionBuffer()
{
    static char buffer[OP_DESCRIPTION_BUFFER_SIZE];
    return buffer;
}

CXFormControlOp::~CXFormControlOp()
{
    // RemoveOpAt drops the node's first listing, so the list shrinks on every pass.
    while (!m_drivenNodes.empty())
    {
        CXFormNode* node = m_drivenNodes.front();
        const int index = node->FindOpEntry(this);
        if (index >= 0)
            node->RemoveOpAt(index);
        else
            m_drivenNodes.erase(m_drivenNodes.begin());
    }
}

void CXFormControlOp::InvalidateNodes()
{
    if (m_drivenNodes.empty())
        return;
    CXFormNode* first = m_drivenNodes.front();
    if (m_coversTree)
    {
        if (first->m_ownFlags & XFORM_ANIMATED)
            first->InvalidateAllTransforms();
        return;
    }
    // A node that never evaluated its stack has nothing cached to clear.
    if (!(first->m_ownFlags & XFORM_ANIMATED))
        return;
    for (CXFormNode* node : m_drivenNodes)
    {
        node->m_ownFlags &= uint16_t(~XFORM_VALID);
        if (node->m_worldFlags & XFORM_WORLD_DEPENDENT)
            node->InvalidateWorldTransform();
    }
}

bool CXFormControlOp::IsConfinedToSubtree() const
{
    if (m_drivenNodes.empty())
        return true;
    const CXFormNode* first = m_drivenNodes.front();
    for (size_t i = 1; i < m_drivenNodes.size(); ++i)
        if (m_drivenNodes[i] != first && !first->IsAncestorOf(m_drivenNodes[i]))
            return false;
    return true;
}

const char* CMarkerOperation::Describe()
{
    char* buffer = GetOpDescriptionBuffer();
    std::snprintf(buffer, OP_DESCRIPTION_BUFFER_SIZE, "<<< MARKER >>> id = %d", m_markerId);
    return buffer;
}

void CMarkerOperation::Apply(CXForm& out, CXFormNode* node, int stackIndex)
{
    node->ApplyOperand(out, stackIndex, 0);
}

float CMarkerOperation::EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache)
{
    return node->EvaluateOperandScalar(stackIndex, 0, cache);
}

void CManualXForm::Apply(CXForm& out, CXFormNode* node, int stackIndex)
{
    (void)node;
    (void)stackIndex;
    out = m_transform;
}

float CManualXForm::EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache)
{
    (void)node;
    (void)stackIndex;
    (void)cache;
    return 1.0f;
}
