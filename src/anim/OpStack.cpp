// The op-stack editing and ownership operations of CXFormNode.
#include "anim/ControlOps.h"
#include "anim/XFormNode.h"
#include "core/Log.h"

#include <algorithm>

namespace
{

// Edits the stack of operations that gives a node its transform. An entry's operands lie below it
// and name it in m_consumer: PushControlOp sets these links, FindOperandIndex follows them, and
// RemoveOpAt and CollapseOpAt keep them consistent as entries go. One operation object can sit on
// the stacks of many nodes, which it lists in m_drivenNodes. Taking it off a stack does not free
// it; the node that adopted it deletes it in AdvanceOwnedOps once that list is empty.
bool IsMarkerWithId(const CXFormControlOp* op, int markerId)
{
    // The type code says marker; the cast makes sure before the id is read.
    const CMarkerOperation* marker =
        op->m_typeCode == XFORM_OP_MARKER ? dynamic_cast<const CMarkerOperation*>(op) : nullptr;
    return marker && marker->m_markerId == markerId;
}

// Erases a single occurrence, because a node is listed once for each push of the operation on it.
void RemoveFirstDriven(CXFormControlOp* op, CXFormNode* node)
{
    auto& driven = op->m_drivenNodes;
    auto found = std::find(driven.begin(), driven.end(), node);
    if (found != driven.end())
        driven.erase(found);
}

} // namespace

void CXFormNode::PushControlOp(CXFormControlOp* op, int markerId, bool bDropCovered, bool bRecurse)
{
    std::vector<COpStackEntry>& stack = m_animState.m_opStack;
    ++m_animState.m_changeCounter;
    m_ownFlags &= uint16_t(~XFORM_VALID);
    InvalidateWorldTransform();

    // Insertion point: the top, or the topmost marker with the id (which then moves up by one).
    int insertAt = int(stack.size());
    CXFormControlOp* marker = nullptr;
    if (markerId != -1)
    {
        for (int i = int(stack.size()) - 1; i >= 0; --i)
        {
            if (IsMarkerWithId(stack[size_t(i)].m_op, markerId))
            {
                insertAt = i;
                marker = stack[size_t(i)].m_op;
                break;
            }
        }
    }

    COpStackEntry entry{op, nullptr};
    if (marker)
    {
        // The marker's single operand is now the new entry.
        entry.m_consumer = marker;
        // Frees the marker's old operand so that the linking loop can claim it. With a one-operand
        // op, [A, marker] becomes [A, op, marker], where A feeds op and op feeds the marker.
        if (insertAt > 0)
            stack[size_t(insertAt - 1)].m_consumer = nullptr;
    }
    stack.insert(stack.begin() + insertAt, entry);
    op->m_drivenNodes.push_back(this);

    // Link the nearest unconsumed entries below as operands.
    uint32_t linked = 0;
    // Consumed entries are stepped over, as they already feed another operation. In [A, B, C] with
    // B consumed by C, a two-operand op pushed on top links C first, then A.
    for (int i = insertAt - 1; i >= 0 && linked < op->m_operandCount; --i)
    {
        if (!stack[size_t(i)].m_consumer)
        {
            stack[size_t(i)].m_consumer = op;
            ++linked;
        }
    }

    if (bDropCovered)
    {
        // Entries nothing consumes below the new one (down to the first marker) can no longer be
        // reached from the top. Each removal shifts the entries, so the scan starts over.
        bool removed = true;
        while (removed)
        {
            removed = false;
            for (int i = insertAt - 1; i >= 0; --i)
            {
                const COpStackEntry& below = stack[size_t(i)];
                if (below.m_op->m_typeCode == XFORM_OP_MARKER)
                    break;
                if (below.m_consumer)
                    continue;
                // The operands go too, so insertAt falls by the whole count: with the new entry at
                // 3, removing entry 2 and its operand at 1 leaves the new entry at 1.
                insertAt -= RemoveOpAt(i);
                removed = true;
                break;
            }
        }
    }

    if (int(stack.size()) > OP_STACK_WARNING_SIZE)
        DebugPrintf("Warning: Node Operand Count is getting high! (%d)\n", int(stack.size()));

    if (bRecurse)
    {
        if (!m_parent)
            op->m_coversTree = 1;
        // The children get the same object, not a copy. A separate animation root is left out with
        // everything under it.
        for (CXFormNode* child : m_children)
            if (!child->m_animState.m_separateAnimRoot)
                child->PushControlOp(op, markerId, bDropCovered, true);
    }
}

int CXFormNode::RemoveOpAt(int index)
{
    std::vector<COpStackEntry>& stack = m_animState.m_opStack;
    if (index < 0 || index >= int(stack.size()))
        return 0;
    ++m_animState.m_changeCounter;
    CXFormControlOp* op = stack[size_t(index)].m_op;
    op->m_coversTree = 0;
    int removed = 0;
    // Farthest operand first, so the numbers of the nearer ones stay right. In [A, B, C, D], D
    // consumes C and B, and B consumes A. Operand 1 is B, whose removal takes 2 entries and moves
    // D from 3 to 1; then C goes, D is erased at 0, and the result is 4.
    for (int n = int(op->m_operandCount) - 1; n >= 0; --n)
    {
        const int operand = FindOperandIndex(index, n);
        if (operand >= 0)
        {
            const int count = RemoveOpAt(operand);
            removed += count;
            index -= count;
        }
    }
    RemoveFirstDriven(op, this);
    stack.erase(stack.begin() + index);
    return removed + 1;
}

// Takes out an operation but leaves operand keptOperand, with its own operands, on the stack. The
// caller gives this node's position in m_drivenNodes; if it is out of range, that list stays
// unchanged.
void CXFormNode::CollapseOpAt(int index, int keptOperand, int drivenPosition)
{
    std::vector<COpStackEntry>& stack = m_animState.m_opStack;
    if (index < 0 || index >= int(stack.size()))
        return;
    ++m_animState.m_changeCounter;
    CXFormControlOp* op = stack[size_t(index)].m_op;
    for (int n = int(op->m_operandCount) - 1; n >= 0; --n)
    {
        if (n == keptOperand)
            continue;
        const int operand = FindOperandIndex(index, n);
        if (operand >= 0)
            index -= RemoveOpAt(operand);
    }
    // The kept operand is now the only one left and takes the operation's place.
    const int kept = FindOperandIndex(index, 0);
    // Whatever consumed the collapsed operation now finds the kept operand instead.
    if (kept >= 0)
        stack[size_t(kept)].m_consumer = stack[size_t(index)].m_consumer;
    auto& driven = op->m_drivenNodes;
    if (drivenPosition >= 0 && drivenPosition < int(driven.size()))
        driven.erase(driven.begin() + drivenPosition);
    stack.erase(stack.begin() + index);
}

// Unlike PushControlOp, the recursion also enters separate animation roots.
void CXFormNode::ClearOpStack(bool bRecurse)
{
    while (!m_animState.m_opStack.empty())
        RemoveOpAt(m_animState.GetTopOpIndex());
    if (bRecurse)
        for (CXFormNode* child : m_children)
            child->ClearOpStack(true);
}

// Operand 0 is the nearest consumed entry below index, and numbers grow downwards; -1 means there
// is no such operand.
int CXFormNode::FindOperandIndex(int index, int n) const
{
    const std::vector<COpStackEntry>& stack = m_animState.m_opStack;
    if (index < 0 || index >= int(stack.size()) || n < 0)
        return -1;
    const CXFormControlOp* op = stack[size_t(index)].m_op;
    int found = 0;
    for (int i = index - 1; i >= 0; --i)
    {
        if (stack[size_t(i)].m_consumer == op)
        {
            if (found == n)
                return i;
            ++found;
        }
    }
    return -1;
}

// When the operand is missing, out is left as the caller set it.
void CXFormNode::ApplyOperand(CXForm& out, int index, int n)
{
    const int operand = FindOperandIndex(index, n);
    if (operand >= 0)
        m_animState.m_opStack[size_t(operand)].m_op->Apply(out, this, operand);
}

// A missing operand counts as 1, so multiplying by it changes nothing.
float CXFormNode::EvaluateOperandScalar(int index, int n, CScalarCache* cache)
{
    const int operand = FindOperandIndex(index, n);
    if (operand < 0)
        return 1.0f;
    return m_animState.m_opStack[size_t(operand)].m_op->EvaluateScalar(this, operand, cache);
}

int CXFormNode::FindOpEntry(const CXFormControlOp* op) const
{
    const std::vector<COpStackEntry>& stack = m_animState.m_opStack;
    for (int i = int(stack.size()) - 1; i >= 0; --i)
        if (stack[size_t(i)].m_op == op)
            return i;
    return -1;
}

namespace
{
// Walks the children itself because the recursion in PushControlOp would leave out separate
// animation roots, which get the operation here.
void PushOnSubtree(CXFormNode* node, CXFormControlOp* op, int belowMarkerId, bool bRecurse)
{
    node->PushControlOp(op, belowMarkerId, false, false);
    if (bRecurse)
        for (CXFormNode* child : node->m_children)
            PushOnSubtree(child, op, belowMarkerId, true);
}
} // namespace

// All the nodes share one marker. The root owns it, so the returned pointer is good only until the
// root's AdvanceOwnedOps finds it on no stack.
CXFormControlOp* CXFormNode::PushMarker(int markerId, bool bRecurse, int belowMarkerId)
{
    CMarkerOperation* marker = new CMarkerOperation(markerId);
    GetRoot()->AdoptControlOp(marker);
    PushOnSubtree(this, marker, belowMarkerId, bRecurse);
    return marker;
}

void CXFormNode::DumpOpStack()
{
    const char* name = GetName();
    DebugPrintf("\nOpNode Stack for \"%s\"\n", name ? name : "Anonymous");
    DebugPrintf("--------------------------------\n");
    for (int i = m_animState.GetTopOpIndex(); i >= 0; --i)
        DebugPrintf("%d. %s\n", i, m_animState.m_opStack[size_t(i)].m_op->Describe());
}

void CXFormNode::AdoptControlOp(CXFormControlOp* op)
{
    ++m_animState.m_changeCounter;
    std::vector<CXFormControlOp*>& owned = m_animState.m_ownedOps;
    const bool confined = op->IsConfinedToSubtree();
    // After the last operation of its own group; confined ones precede the others.
    for (size_t i = owned.size(); i-- > 0;)
    {
        // With confined C1, C2 and unconfined U1 owned as [C1, C2, U1], a new confined operation
        // goes to position 2, between C2 and U1.
        if (owned[i]->IsConfinedToSubtree() == confined)
        {
            owned.insert(owned.begin() + ptrdiff_t(i + 1), op);
            return;
        }
    }
    if (confined)
        owned.insert(owned.begin(), op);
    else
        owned.push_back(op);
}

void CXFormNode::AdvanceOwnedOps(float seconds, bool bKineticPass)
{
    if (((m_ownFlags & XFORM_KINETIC) != 0) != bKineticPass)
        return;
    std::vector<CXFormControlOp*>& owned = m_animState.m_ownedOps;
    for (size_t i = 0; i < owned.size();)
    {
        CXFormControlOp* op = owned[i];
        op->Advance(seconds);
        // Tested after Advance, so an operation that loses its last node during that call is freed
        // at once. One that was adopted but never pushed is deleted here too. The index stays put
        // after an erase because the next operation has moved into it.
        if (op->m_drivenNodes.empty())
        {
            owned.erase(owned.begin() + ptrdiff_t(i));
            ++m_animState.m_changeCounter;
            delete op;
        }
        else
        {
            ++i;
        }
    }
}
