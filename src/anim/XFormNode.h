// The transform node: local, animated and world transforms, the hierarchy, and the embedded
// animation state (owned control operations, the op stack, key tracks and a cached track sample).
// World transforms are lazy: changes only clear validity bits down the subtree and the next reader
// recomputes from the topmost invalid ancestor. Children are referenced, never owned.
#pragma once

#include "core/XForm.h"

#include <cstdint>
#include <vector>

class CKeySequenceXForm;
class CNodeKeyTracks;
class CXFormControlOp;
class CXFormNode;
struct CAnimationSequence;

// World flag bits (the own flags use the same positions where they mean the same thing).
enum : uint16_t
{
    XFORM_VALID = 0x0001,           // world: world transform valid; own: animated transform valid
    XFORM_NOT_IDENTITY = 0x0002,    // local transform is not the identity
    XFORM_SCALED = 0x0004,          // local transform is scaled
    XFORM_NON_UNIFORM = 0x0008,     // local transform is non-uniformly scaled
    XFORM_MIRRORED = 0x0010,        // local transform is mirrored
    XFORM_DERIVED_CACHE_1 = 0x0020, // a derived class's world-dependent cache (bone transform)
    XFORM_MATRIX_KEYS = 0x0040,     // key tracks with 3x3-matrix keys: world scale at every update
    XFORM_NO_WORLD_SCALE = 0x0080,  // own only: never estimate the world scale
    XFORM_ANIMATED = 0x0100,        // animated transform evaluated
    XFORM_DERIVED_CACHE_2 = 0x0200, // a derived class's world-dependent cache (receiver position)
    XFORM_DERIVED_CACHE_3 = 0x0400, // a derived class's or user's world-dependent cache
    XFORM_KINETIC = 0x0800,         // own: owned operations advance in the kinetic pass
};
// Everything that depends on the world transform; invalidation clears it.
constexpr uint16_t XFORM_WORLD_DEPENDENT = 0x0621;
// World bits that keep their value across a recomputation.
constexpr uint16_t XFORM_WORLD_KEPT = 0x0E20;
// Own bits of the local transform's classification.
constexpr uint16_t XFORM_CLASSIFICATION = 0x001E;
// Bits a full invalidation clears in both words.
constexpr uint16_t XFORM_ALL_DEPENDENT = 0x0721;
// World bits under which the inverse needs the general matrix inverse.
constexpr uint16_t XFORM_NEEDS_FULL_INVERSE = 0x005C;
// Inverse world scale of a zero (or negative) scale.
constexpr float XFORM_ZERO_SCALE_INVERSE = 10000.0f;
// More op-stack entries than this draw a warning.
constexpr int OP_STACK_WARNING_SIZE = 75;

// Three floats: value, interval start, interval end; a new cache is 1.0 over the empty interval.
struct CScalarCache
{
    float m_value = 1.0f;
    float m_start = 0.0f;
    float m_end = -1.0f;
};

// One op-stack entry: the operation and the operation that consumes it as an operand (or null).
struct COpStackEntry
{
    CXFormControlOp* m_op = nullptr;
    CXFormControlOp* m_consumer = nullptr;
};

struct CXFormAnimState
{
    // Kept alive and advanced by this node; operations confined to one subtree come first.
    std::vector<CXFormControlOp*> m_ownedOps;
    // Not owned: belongs to the source asset that loaded it.
    CNodeKeyTracks* m_keyTracks = nullptr;
    CXForm m_cachedSample;
    float m_cachedIntervalStart = 0.0f;
    float m_cachedIntervalEnd = -1.0f;
    // Bottom first, postfix order: an operation's operands lie below it.
    std::vector<COpStackEntry> m_opStack;
    // Bumped by every change of the op stack or of the owned operations.
    uint32_t m_changeCounter = 0;
    // Operations spread down a hierarchy skip this node and its subtree.
    uint8_t m_separateAnimRoot = 0;

    // -1 when the stack is empty.
    int GetTopOpIndex() const { return int(m_opStack.size()) - 1; }

    // The primary key sequence is the topmost key sequence of the base segment: the entries below
    // the first marker (the whole stack without one).
    // Scans markers from the bottom and stops at the one that follows the segment of markerId (for
    // -1 the first marker); the entry count when it runs off the top.
    int FindMarkerSegmentEnd(int markerId) const;
    CKeySequenceXForm* GetPrimaryKeySequence() const;
    const CAnimationSequence* GetPrimarySequence() const;
    // 0 without a primary key sequence.
    float GetPrimarySequenceTime() const;
    void SetPrimarySequenceSpeed(float speed);
    void SetPrimarySequenceTime(float time);
    // True without one; a ping-pong sequence finishes at twice its duration.
    bool IsPrimarySequenceFinished() const;
    float IsPrimarySequenceEventActive(uint32_t eventId) const;
};

class CXFormNode
{
public:
    CXFormNode();
    // Has the top operation write the animated transform; nothing with an empty stack.
    virtual void EvaluateOpStack();
    // Clears the stacks of the subtree, deletes the owned operations, detaches from the parent and
    // orphans the children (last first) without deleting them.
    virtual ~CXFormNode();
    // Null here; derived nodes return their name.
    virtual const char* GetName() const { return nullptr; }

    CXFormNode(const CXFormNode&) = delete;
    CXFormNode& operator=(const CXFormNode&) = delete;

    // Hierarchy. AddChild does not detach the child from an earlier parent: callers detach first.
    void AddChild(CXFormNode* child, const CXForm* localTransform = nullptr);
    // Removes every occurrence and invalidates the child's subtree.
    void RemoveChild(CXFormNode* child);
    void Detach();
    // Null when the index is out of range.
    CXFormNode* GetChild(int index) const;
    int GetChildCount() const { return int(m_children.size()); }
    CXFormNode* GetParent() const { return m_parent; }
    CXFormNode* GetRoot();
    // A node is not its own ancestor.
    bool IsAncestorOf(const CXFormNode* node) const;
    // This node first, then its descendants depth-first; names equal (or containing the text when
    // bSubstring) without regard to letter case; null names never match.
    CXFormNode* FindNode(const char* text, bool bSubstring);

    // Transforms.
    void SetLocalTransform(const CXForm& transform);
    // Unless bKeepStale, marks the value current so the op stack does not overwrite it.
    void SetAnimatedTransform(const CXForm& transform, bool bKeepStale = false);
    const CXForm& GetLocalTransform() const { return m_localTransform; }
    const CXForm& GetWorldXForm();
    const CXForm& GetAnimatedTransform();
    // Recomputes when the world transform is invalid (parent first); returns the world flags.
    uint16_t UpdateWorldTransform();
    float GetWorldScale();
    float GetInverseWorldScale();
    // False when a scaled or mirrored world transform is singular.
    bool GetInverseWorldTransform(CXForm& out);
    void InvalidateWorldTransform();
    // Also forgets the animated transform, down every child that has evaluated one.
    void InvalidateAllTransforms();
    // Reclassifies the local transforms of this node and its subtree.
    void RefreshTransformFlags();

    // Animation entry points.
    // 1.0 with an empty stack, else the top operation's scalar.
    float EvaluateOpStackScalar(CScalarCache* cache = nullptr);
    void SetKeyTracks(CNodeKeyTracks* tracks);
    CNodeKeyTracks* GetKeyTracks() const { return m_animState.m_keyTracks; }
    // Whether this node (or, with bRecurse, its parents when bWalkUp, else its descendants) has
    // key tracks with transform keys (and, without bTransformOnly, scalar or colour keys).
    bool HasKeyTracks(bool bWalkUp, bool bTransformOnly, bool bRecurse) const;
    void SetKeySnapping(bool bSnap, bool bRecurse);

    // Op stack editing.
    void PushControlOp(CXFormControlOp* op, int markerId, bool bDropCovered, bool bRecurse);
    // Removes the entry and its operands; returns the number of entries removed.
    int RemoveOpAt(int index);
    // Replaces a finished operation by its operand keptOperand; drivenPosition is this node's place
    // in the operation's driven nodes.
    void CollapseOpAt(int index, int keptOperand, int drivenPosition);
    void ClearOpStack(bool bRecurse);
    // Stack index of operand n of the operation at index, or -1.
    int FindOperandIndex(int index, int n) const;
    // Operand n writes its transform into out; out is untouched when it does not exist.
    void ApplyOperand(CXForm& out, int index, int n);
    // Operand n's scalar, 1.0 when it does not exist.
    float EvaluateOperandScalar(int index, int n, CScalarCache* cache);
    // Index of the topmost entry holding the operation, or -1.
    int FindOpEntry(const CXFormControlOp* op) const;
    // A marker owned by the root, pushed on this node (and its whole subtree with bRecurse) below
    // the marker belowMarkerId, or on top for -1.
    CXFormControlOp* PushMarker(int markerId, bool bRecurse, int belowMarkerId);
    void DumpOpStack();

    // Playing. The clip of the sequence (itself for kind 1, else its first kind-1 sub-sequence)
    // names the node to play on, this node when its name is empty. A key sequence from the pool is
    // pushed on the target (and its subtree with bRecurse, separate animation roots skipped); with a
    // blend time above 0 an auto blend eases from the current animation wherever there is one.
    void PlaySequence(const CAnimationSequence* sequence, float startTime, float blendTime, bool bRecurse,
                      float speed, int markerId);
    // The same with the blend's weight following the cubic curve (c0, c1, c2, c3); this node owns
    // both operations and the blend keeps what it covers.
    void PlaySequenceCurved(const CAnimationSequence* sequence, float startTime, float speed, float blendTime,
                            float c0, float c1, float c2, float c3, bool bRecurse, int markerId);

    // Ownership and time.
    void AdoptControlOp(CXFormControlOp* op);
    // Runs only when the node's kinetic bit matches the pass; deletes operations that drive no node.
    void AdvanceOwnedOps(float seconds, bool bKineticPass = false);

    uint16_t m_worldFlags = 0;
    uint16_t m_ownFlags = 0;
    CXForm m_localTransform;
    CXForm m_worldTransform;
    CXFormNode* m_parent = nullptr;
    std::vector<CXFormNode*> m_children;
    // The op stack's result, applied before the local transform.
    CXForm m_animatedTransform;
    float m_worldScale = 1.0f;
    float m_inverseWorldScale = 1.0f;
    CXForm m_previousWorldTransform;
    CXFormAnimState m_animState;

private:
    void EnsureAnimatedTransform();
    void SetWorldScale(float scale);
    // The world transform from the parent's, which must be current; nothing when this one is.
    void ComputeWorldTransform();
    // RefreshTransformFlags for this node alone.
    void RefreshOwnTransformFlags();
};
