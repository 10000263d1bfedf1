/*
 * Keeps a tree of nodes whose world transforms are computed on demand from three parts: the
 * parent's world transform, the node's local transform and the animated transform its op stack
 * produces. Setters clear validity bits in m_worldFlags down the subtree; readers go through
 * UpdateWorldTransform, which repairs stale ancestors first. The scheme rests on one rule: a node
 * with a valid world transform has only valid ancestors, so invalidation can stop early.
 * m_ownFlags describe the node itself, while m_worldFlags also gather bits of its ancestors.
 */
#include "anim/XFormNode.h"

#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "core/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

CXFormNode::CXFormNode() = default;

CXFormNode::~CXFormNode()
{
    // The stacks of the subtree are cleared while the operations still exist, since the entries
    // hold plain pointers to them. Moving the owned list into a local leaves m_ownedOps empty
    // during the deletes.
    ClearOpStack(true);
    std::vector<CXFormControlOp*> owned;
    owned.swap(m_animState.m_ownedOps);
    for (CXFormControlOp* op : owned)
        delete op;
    if (m_parent)
        m_parent->RemoveChild(this);
    while (!m_children.empty())
        RemoveChild(m_children.back());
}

// ---------------------------------------------------------------------------------------------
// Hierarchy

void CXFormNode::AddChild(CXFormNode* child, const CXForm* localTransform)
{
    // The parent link and the local transform must be in place first, because
    // RefreshTransformFlags recomputes the world transform from them; the invalidation before it
    // keeps that recomputation from being skipped.
    child->m_parent = this;
    if (localTransform)
        child->SetLocalTransform(*localTransform);
    child->InvalidateWorldTransform();
    child->RefreshTransformFlags();
    m_children.push_back(child);
}

void CXFormNode::RemoveChild(CXFormNode* child)
{
    child->m_parent = nullptr;
    for (size_t i = m_children.size(); i-- > 0;)
        if (m_children[i] == child)
            m_children.erase(m_children.begin() + ptrdiff_t(i));
    child->InvalidateWorldTransform();
}

void CXFormNode::Detach()
{
    if (m_parent)
        m_parent->RemoveChild(this);
}

CXFormNode* CXFormNode::GetChild(int index) const
{
    if (index < 0 || index >= int(m_children.size()))
        return nullptr;
    return m_children[size_t(index)];
}

CXFormNode* CXFormNode::GetRoot()
{
    CXFormNode* node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node;
}

bool CXFormNode::IsAncestorOf(const CXFormNode* node) const
{
    for (const CXFormNode* up = node ? node->m_parent : nullptr; up; up = up->m_parent)
        if (up == this)
            return true;
    return false;
}

CXFormNode* CXFormNode::FindNode(const char* text, bool bSubstring)
{
    if (!text)
        return nullptr;
    // Depth first with a stack of our own: bone chains can be deeper than the call stack.
    std::vector<CXFormNode*> pending{this};
    while (!pending.empty())
    {
        CXFormNode* node = pending.back();
        pending.pop_back();
        if (const char* name = node->GetName())
        {
            const bool match = bSubstring ? StrStrNoCase(name, text) != nullptr : strcasecmp(name, text) == 0;
            if (match)
                return node;
        }
        pending.insert(pending.end(), node->m_children.rbegin(), node->m_children.rend());
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Transforms

void CXFormNode::SetLocalTransform(const CXForm& transform)
{
    // The classification bits are not touched here; a transform with another kind of scale needs
    // RefreshTransformFlags afterwards.
    m_localTransform = transform;
    if (m_worldFlags & XFORM_WORLD_DEPENDENT)
        InvalidateWorldTransform();
}

void CXFormNode::SetAnimatedTransform(const CXForm& transform, bool bKeepStale)
{
    m_animatedTransform = transform;
    if (m_worldFlags & XFORM_WORLD_DEPENDENT)
        InvalidateWorldTransform();
    if (!bKeepStale)
        m_ownFlags |= XFORM_VALID | XFORM_ANIMATED;
}

const CXForm& CXFormNode::GetWorldXForm()
{
    if (!(m_worldFlags & XFORM_VALID))
        UpdateWorldTransform();
    return m_worldTransform;
}

void CXFormNode::EnsureAnimatedTransform()
{
    if (!(m_ownFlags & XFORM_VALID))
    {
        EvaluateOpStack();
        m_ownFlags |= XFORM_VALID | XFORM_ANIMATED;
    }
}

const CXForm& CXFormNode::GetAnimatedTransform()
{
    EnsureAnimatedTransform();
    return m_animatedTransform;
}

void CXFormNode::SetWorldScale(float scale)
{
    m_worldScale = scale;
    m_inverseWorldScale = scale > 0.0f ? 1.0f / scale : XFORM_ZERO_SCALE_INVERSE;
}

uint16_t CXFormNode::UpdateWorldTransform()
{
    if (m_worldFlags & XFORM_VALID)
        return m_worldFlags;
    if (m_parent && !(m_parent->m_worldFlags & XFORM_VALID))
    {
        // The stale ancestors are brought up to date from the top down, without recursion: bone
        // chains can be deeper than the call stack.
        std::vector<CXFormNode*> stale;
        // With a valid root above stale nodes A, then B, then this node, the list is B, A and is
        // worked off from its end, so each node finds its parent current.
        for (CXFormNode* node = m_parent; node && !(node->m_worldFlags & XFORM_VALID); node = node->m_parent)
            stale.push_back(node);
        for (size_t i = stale.size(); i-- > 0;)
            stale[i]->ComputeWorldTransform();
    }
    ComputeWorldTransform();
    return m_worldFlags;
}

void CXFormNode::ComputeWorldTransform()
{
    if (m_worldFlags & XFORM_VALID)
        return;
    // The cache and kinetic bits belong to this node alone: they are saved here and put back at
    // the end, so neither the parent's flags nor the own flags can change them.
    const uint16_t kept = m_worldFlags & XFORM_WORLD_KEPT;
    m_previousWorldTransform = m_worldTransform;

    CXForm placed; // the animated transform placed in the local transform's space
    if (m_parent)
    {
        // Must run before m_ownFlags is read below: it makes sure XFORM_VALID is set there, and
        // the OR carries that bit into the world flags.
        EnsureAnimatedTransform();
        m_worldFlags = m_parent->m_worldFlags | m_ownFlags;
        placed.SetConcatenation(m_localTransform, m_animatedTransform);
        m_worldTransform.SetConcatenation(m_parent->m_worldTransform, placed);
    }
    else
    {
        EnsureAnimatedTransform();
        m_worldFlags = m_ownFlags;
        m_worldTransform.SetConcatenation(m_localTransform, m_animatedTransform);
    }

    // The matrix-key bit may come from an ancestor, while the opt-out is read from this node's own
    // flags only, so it does not pass to children.
    if ((m_worldFlags & XFORM_MATRIX_KEYS) && !(m_ownFlags & XFORM_NO_WORLD_SCALE))
    {
        const C3DVector* rows = m_worldTransform.m_orientation.m_rows;
        SetWorldScale(Max3(rows[0].ApproxLength(), rows[1].ApproxLength(), rows[2].ApproxLength()));
    }

    m_worldFlags = uint16_t((m_worldFlags & ~XFORM_WORLD_KEPT) | kept);
}

float CXFormNode::GetWorldScale()
{
    // Invalidation leaves XFORM_MATRIX_KEYS set, so the test works on a stale node too; without
    // the bit the scale last stored is returned with no recomputation.
    if (m_worldFlags & XFORM_MATRIX_KEYS)
        UpdateWorldTransform();
    return m_worldScale;
}

float CXFormNode::GetInverseWorldScale()
{
    if (m_worldFlags & XFORM_MATRIX_KEYS)
        UpdateWorldTransform();
    return m_inverseWorldScale;
}

bool CXFormNode::GetInverseWorldTransform(CXForm& out)
{
    UpdateWorldTransform();
    // Tested after the update, because scale, mirroring or matrix keys of an ancestor count as
    // much as the node's own.
    if (m_worldFlags & XFORM_NEEDS_FULL_INVERSE)
    {
        out = m_worldTransform;
        return out.Invert();
    }
    m_worldTransform.GetRigidInverse(out);
    return true;
}

void CXFormNode::InvalidateWorldTransform()
{
    m_worldFlags &= uint16_t(~XFORM_WORLD_DEPENDENT);
    // A stack of our own rather than recursion: bone chains can be deeper than the call stack.
    std::vector<CXFormNode*> pending;
    for (CXFormNode* node = this; node;)
    {
        // A child whose dependent bits are already clear is not entered, as nothing below it can
        // have a valid world transform. Repeated changes to one node therefore cost little until
        // someone reads again.
        for (CXFormNode* child : node->m_children)
            if (child->m_worldFlags & XFORM_WORLD_DEPENDENT)
            {
                child->m_worldFlags &= uint16_t(~XFORM_WORLD_DEPENDENT);
                pending.push_back(child);
            }
        node = pending.empty() ? nullptr : pending.back();
        if (node)
            pending.pop_back();
    }
}

void CXFormNode::InvalidateAllTransforms()
{
    m_worldFlags &= uint16_t(~XFORM_ALL_DEPENDENT);
    m_ownFlags &= uint16_t(~XFORM_ALL_DEPENDENT);
    std::vector<CXFormNode*> pending;
    for (CXFormNode* node = this; node;)
    {
        // XFORM_ANIMATED is set together with the own XFORM_VALID, so the walk follows children
        // that hold an evaluated transform and passes over the others with their branches.
        for (CXFormNode* child : node->m_children)
            if (child->m_ownFlags & XFORM_ANIMATED)
            {
                child->m_worldFlags &= uint16_t(~XFORM_ALL_DEPENDENT);
                child->m_ownFlags &= uint16_t(~XFORM_ALL_DEPENDENT);
                pending.push_back(child);
            }
        node = pending.empty() ? nullptr : pending.back();
        if (node)
            pending.pop_back();
    }
}

void CXFormNode::RefreshTransformFlags()
{
    // Parents before their children, with a stack of our own: bone chains can be deeper than the
    // call stack.
    std::vector<CXFormNode*> pending{this};
    while (!pending.empty())
    {
        CXFormNode* node = pending.back();
        pending.pop_back();
        node->RefreshOwnTransformFlags();
        pending.insert(pending.end(), node->m_children.rbegin(), node->m_children.rend());
    }
}

void CXFormNode::RefreshOwnTransformFlags()
{
    m_ownFlags &= uint16_t(~XFORM_CLASSIFICATION);
    const COrientation& rotation = m_localTransform.m_orientation;
    if (rotation.IsMirrored())
    {
        // A mirrored transform gets all four bits, so it also counts as scaled and non-uniform and
        // takes the general inverse.
        m_ownFlags |= XFORM_CLASSIFICATION;
    }
    else
    {
        switch (rotation.GetScaleKind(0.01f))
        {
        case 0:
            if (!m_localTransform.IsIdentity(0.0f))
                m_ownFlags |= XFORM_NOT_IDENTITY;
            break;
        case 1:
            m_ownFlags |= XFORM_NOT_IDENTITY | XFORM_SCALED;
            break;
        default:
            m_ownFlags |= XFORM_NOT_IDENTITY | XFORM_SCALED | XFORM_NON_UNIFORM;
            break;
        }
    }

    // Returns at once when the world transform is valid, so the new bits reach m_worldFlags only
    // after an invalidation, such as the one in AddChild.
    UpdateWorldTransform();

    // The world bit includes the ancestors: an unscaled node below a parent scaled by 3, with no
    // scale in its animation, measures rows of length 3 and stores 3 and 1/3.
    if (m_worldFlags & XFORM_SCALED)
    {
        const C3DVector* rows = m_worldTransform.m_orientation.m_rows;
        SetWorldScale(Max3(rows[0].Length(), rows[1].Length(), rows[2].Length()));
    }
    else
    {
        m_worldScale = 1.0f;
        m_inverseWorldScale = 1.0f;
    }
}

// ---------------------------------------------------------------------------------------------
// Animation entry points

void CXFormNode::EvaluateOpStack()
{
    const int top = m_animState.GetTopOpIndex();
    if (top < 0)
        return;
    // Only the top operation is called; it gets its index so that it can find its operands below.
    m_animState.m_opStack[size_t(top)].m_op->Apply(m_animatedTransform, this, top);
}

float CXFormNode::EvaluateOpStackScalar(CScalarCache* cache)
{
    const int top = m_animState.GetTopOpIndex();
    if (top < 0)
        return 1.0f;
    return m_animState.m_opStack[size_t(top)].m_op->EvaluateScalar(this, top, cache);
}

void CXFormNode::SetKeyTracks(CNodeKeyTracks* tracks)
{
    m_animState.m_keyTracks = tracks;
    if (tracks && !tracks->m_matrixKeys.empty())
        m_ownFlags |= XFORM_MATRIX_KEYS;
    else
        m_ownFlags &= uint16_t(~XFORM_MATRIX_KEYS);
}

bool CXFormNode::HasKeyTracks(bool bWalkUp, bool bTransformOnly, bool bRecurse) const
{
    if (const CNodeKeyTracks* tracks = m_animState.m_keyTracks)
    {
        const bool transform = !tracks->m_positionKeys.empty() || !tracks->m_rotationKeys.empty() ||
                               !tracks->m_matrixKeys.empty();
        const bool other = !tracks->m_scalarKeys.empty() || !tracks->m_colorKeys.empty();
        // A node with colour keys alone answers true here unless bTransformOnly is set; then the
        // result depends on its relatives, if bRecurse allows looking at them.
        if (transform || (!bTransformOnly && other))
            return true;
    }
    if (!bRecurse)
        return false;
    if (bWalkUp)
        return m_parent && m_parent->HasKeyTracks(true, bTransformOnly, true);
    for (const CXFormNode* child : m_children)
        if (child->HasKeyTracks(false, bTransformOnly, true))
            return true;
    return false;
}

void CXFormNode::SetKeySnapping(bool bSnap, bool bRecurse)
{
    // The switch lives in the track object, so nodes sharing the same tracks all see the change.
    if (m_animState.m_keyTracks)
        m_animState.m_keyTracks->m_snap = bSnap ? 1 : 0;
    if (bRecurse)
        for (CXFormNode* child : m_children)
            child->SetKeySnapping(bSnap, true);
}
