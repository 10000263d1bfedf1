// Starting sequences on node trees, and the queries on a stack's primary key sequence.
#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/XFormNode.h"
#include "core/Log.h"

#include <string>
#include <vector>

namespace
{

// Starts a sequence on a node tree and answers questions about the one a stack is mainly playing.
// Play makes one key sequence operation and, for a positive blend time, one blend operation, has a
// node adopt them, and pushes the same two objects on each node it visits. The primary queries
// then search a stack for its topmost key sequence below the first marker. Because the operation
// is shared, setting its speed or time through one node affects the other nodes it drives.
struct PlayRequest
{
    const CAnimationSequence* m_sequence;
    float m_startTime;
    float m_speed;
    float m_blendTime;
    bool m_bRecurse;
    int m_markerId;
    // Curved: the player owns both operations, the blend follows the curve and drops nothing.
    bool m_bCurved;
    // Read only for a curved request with a positive blend time.
    float m_curve[4];
};

void Play(CXFormNode* player, const PlayRequest& request)
{
    // The target: the node the clip names, or the player.
    CXFormNode* target = player;
    const CAnimationSequence* clip =
        request.m_sequence ? request.m_sequence->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0) : nullptr;
    if (clip && clip->GetNameLength() > 0)
    {
        const std::string name(clip->m_name, clip->GetNameLength());
        target = player->FindNode(name.c_str(), false);
        // Leaves before any operation is created, so there is nothing to clean up.
        if (!target)
        {
            DebugPrintf("CXFormNode: Specified Child Node '%s' does not exist!\n", name.c_str());
            return;
        }
    }

    // The operations.
    CXFormNode* owner = request.m_bCurved ? player : player->GetRoot();
    CKeySequenceXForm* sequence = CKeySequenceXForm::Create();
    sequence->SetSequence(request.m_sequence, request.m_startTime, request.m_speed);
    owner->AdoptControlOp(sequence);
    CXFormAutoBlendOperation* blend = nullptr;
    if (request.m_blendTime > 0.0f)
    {
        blend = request.m_bCurved ? CXFormAutoBlendOperation::Create(request.m_blendTime, request.m_curve[0],
                                                                     request.m_curve[1], request.m_curve[2],
                                                                     request.m_curve[3])
                                  : CXFormAutoBlendOperation::Create(request.m_blendTime);
        owner->AdoptControlOp(blend);
    }

    // Visit the target and (with recursion) its subtree, last appended first.
    bool skipped = false;
    bool blendEverywhere = true;
    std::vector<CXFormNode*> work{target};
    while (!work.empty())
    {
        CXFormNode* node = work.back();
        work.pop_back();
        // The target is exempt, so a separate animation root can still be played directly. For
        // other such nodes the children are never queued, which leaves out their whole subtree.
        if (node != target && node->m_animState.m_separateAnimRoot)
        {
            skipped = true;
            continue;
        }
        const std::vector<COpStackEntry>& stack = node->m_animState.m_opStack;
        // Must be worked out before the pushes below change the stack. A blend needs something to
        // blend from, so an empty stack, or one with a marker at the bottom, takes the sequence
        // alone.
        const bool blendApplies = !stack.empty() && stack.front().m_op->m_typeCode != XFORM_OP_MARKER &&
                                  blend && node->GetKeyTracks();
        // Without a blend the sequence drops what it covers. With one, the old entries must
        // survive this push so that the blend can claim them: [A] becomes [A, sequence], and a
        // two-operand blend then links the sequence as operand 0 and A as operand 1.
        node->PushControlOp(sequence, request.m_markerId, !blendApplies, false);
        if (blendApplies)
            node->PushControlOp(blend, request.m_markerId, !request.m_bCurved, false);
        else
            blendEverywhere = false;
        if (request.m_bRecurse)
            for (CXFormNode* child : node->m_children)
                work.push_back(child);
    }

    // One invalidation pass can cover the tree only when the player itself was played whole.
    const bool coversTree = !skipped && target == player;
    // Set after the walk, since only then is it known whether a subtree was left out.
    sequence->m_coversTree = coversTree ? 1 : 0;
    if (blend)
        blend->m_coversTree = coversTree && (request.m_bCurved || blendEverywhere) ? 1 : 0;
}

} // namespace

void CXFormNode::PlaySequence(const CAnimationSequence* sequence, float startTime, float blendTime,
                              bool bRecurse, float speed, int markerId)
{
    Play(this, PlayRequest{sequence, startTime, speed, blendTime, bRecurse, markerId, false, {}});
}

void CXFormNode::PlaySequenceCurved(const CAnimationSequence* sequence, float startTime, float speed,
                                    float blendTime, float c0, float c1, float c2, float c3, bool bRecurse,
                                    int markerId)
{
    Play(this,
         PlayRequest{sequence, startTime, speed, blendTime, bRecurse, markerId, true, {c0, c1, c2, c3}});
}

// ---------------------------------------------------------------------------------------------
// Primary key sequence

int CXFormAnimState::FindMarkerSegmentEnd(int markerId) const
{
    // Starting at -1 makes the entries below the first marker the segment with id -1. In [S, M5,
    // T, M7, U], with markers of ids 5 and 7, id -1 gives 1, id 5 gives 3, and id 7 gives 5, the
    // stack size. An id that is not found also gives the size.
    int current = -1;
    for (size_t i = 0; i < m_opStack.size(); ++i)
    {
        const CXFormControlOp* op = m_opStack[i].m_op;
        if (op->m_typeCode != XFORM_OP_MARKER)
            continue;
        const CMarkerOperation* marker = dynamic_cast<const CMarkerOperation*>(op);
        if (!marker)
            continue;
        if (current == markerId)
            return int(i);
        current = marker->m_markerId;
    }
    return int(m_opStack.size());
}

// Searches downwards, so during a blend [A, sequence, blend] the newer sequence is found before an
// older one in A. Null when there is none.
CKeySequenceXForm* CXFormAnimState::GetPrimaryKeySequence() const
{
    for (int i = FindMarkerSegmentEnd(-1); i-- > 0;)
    {
        CXFormControlOp* op = m_opStack[size_t(i)].m_op;
        if (op->m_typeCode == XFORM_OP_KEY_SEQUENCE)
            if (CKeySequenceXForm* sequence = dynamic_cast<CKeySequenceXForm*>(op))
                return sequence;
    }
    return nullptr;
}

const CAnimationSequence* CXFormAnimState::GetPrimarySequence() const
{
    const CKeySequenceXForm* op = GetPrimaryKeySequence();
    return op ? op->m_sequence : nullptr;
}

// Also 0 when there is no primary key sequence, which looks the same as one at its start.
float CXFormAnimState::GetPrimarySequenceTime() const
{
    const CKeySequenceXForm* op = GetPrimaryKeySequence();
    return op ? op->m_time : 0.0f;
}

void CXFormAnimState::SetPrimarySequenceSpeed(float speed)
{
    if (CKeySequenceXForm* op = GetPrimaryKeySequence())
        op->SetSpeed(speed);
}

void CXFormAnimState::SetPrimarySequenceTime(float time)
{
    if (CKeySequenceXForm* op = GetPrimaryKeySequence())
        op->SetTime(time);
}

// Having nothing to play counts as finished.
bool CXFormAnimState::IsPrimarySequenceFinished() const
{
    const CKeySequenceXForm* op = GetPrimaryKeySequence();
    if (!op || !op->m_sequence)
        return true;
    const CAnimationSequence& sequence = *op->m_sequence;
    // Ping-pong runs there and back: with a duration of 1.5 it is finished at 3.0, other modes at
    // 1.5.
    if (sequence.m_wrapMode == WRAP_PING_PONG)
        return op->m_time >= 2.0f * sequence.m_duration;
    return op->m_time >= sequence.m_duration;
}

float CXFormAnimState::IsPrimarySequenceEventActive(uint32_t eventId) const
{
    const CKeySequenceXForm* op = GetPrimaryKeySequence();
    return op ? op->IsEventActive(eventId) : 0.0f;
}
