// Control operations: the entries of a node's op stack. One operation usually drives many nodes
// (it sits on each of their stacks) and is owned by one node, which advances it and deletes it once
// it drives no node. Deleting an operation takes it, with its operands, off every stack first.
#pragma once

#include "anim/XFormNode.h"

#include <cstdint>
#include <new>
#include <vector>

struct CAnimationSequence;
class CPoolMemoryManager;

enum : int32_t
{
    XFORM_OP_MARKER = 0,
    XFORM_OP_MANUAL = 1,
    XFORM_OP_KEY_SEQUENCE = 3,
    XFORM_OP_MANUAL_BLEND = 4,
    XFORM_OP_AUTO_BLEND = 5,
    XFORM_OP_MULTIPLY = 6,
    XFORM_OP_MULTI_BLEND = 7,
};

class CXFormControlOp
{
public:
    CXFormControlOp(int32_t typeCode, uint32_t operandCount)
        : m_typeCode(typeCode), m_operandCount(operandCount)
    {
    }
    CXFormControlOp(const CXFormControlOp&) = delete;
    CXFormControlOp& operator=(const CXFormControlOp&) = delete;

    // One line for stack dumps.
    virtual const char* Describe() { return "Unknown Op"; }
    // Writes the operation's transform for the node whose stack holds it at stackIndex.
    virtual void Apply(CXForm& out, CXFormNode* node, int stackIndex) = 0;
    // The scalar channel for that node.
    virtual float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) = 0;
    virtual void Advance(float seconds) { (void)seconds; }
    // Leaves every stack that still holds the operation.
    virtual ~CXFormControlOp();

    // Marks the results of the driven nodes stale.
    void InvalidateNodes();
    // Every driven node other than the first lies in the first one's subtree.
    bool IsConfinedToSubtree() const;

    int32_t m_typeCode;
    uint32_t m_operandCount;
    // Drives its first driven node's whole subtree, so invalidation runs once over it.
    uint8_t m_coversTree = 0;
    // Once per stack entry, in push order.
    std::vector<CXFormNode*> m_drivenNodes;
};

// The memory-manager pools the pooled operations come from.
constexpr int32_t KEY_SEQUENCE_POOL = 0;
constexpr int32_t AUTO_BLEND_POOL = 1;

// The buffer that marker and sequence descriptions are formatted into; the next such call
// overwrites it.
char* GetOpDescriptionBuffer();
constexpr int OP_DESCRIPTION_BUFFER_SIZE = 256;

// Passes its single operand through; pushes aimed at its id go below it.
class CMarkerOperation : public CXFormControlOp
{
public:
    explicit CMarkerOperation(int32_t markerId) : CXFormControlOp(XFORM_OP_MARKER, 1), m_markerId(markerId) {}

    const char* Describe() override;
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override;
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override;

    int32_t m_markerId;
};

// A transform its owner writes directly (then invalidating the driven nodes).
class CManualXForm : public CXFormControlOp
{
public:
    CManualXForm() : CXFormControlOp(XFORM_OP_MANUAL, 0) {}

    const char* Describe() override { return "Manual XForm"; }
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override;
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override;

    CXForm m_transform;
};

// Samples the driven nodes' key tracks at the key-track time its sequence's clip maps its time to.
// Comes from pool 0 (the heap without one, or when the pool's blocks are too small).
class CKeySequenceXForm : public CXFormControlOp
{
public:
    CKeySequenceXForm() : CXFormControlOp(XFORM_OP_KEY_SEQUENCE, 0) {}
    // From pool 0 of the memory manager, or the heap.
    static CKeySequenceXForm* Create();
    // Returns the object to where it came from.
    void operator delete(CKeySequenceXForm* op, std::destroying_delete_t);
    static void operator delete(void*, void*) noexcept {}

    const char* Describe() override;
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override;
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override;
    void Advance(float seconds) override;

    // Frame mapping not computed, frame 0, driven nodes invalidated.
    void SetSequence(const CAnimationSequence* sequence, float time, float speed);
    void SetTime(float time);
    // Also forgets the frame mapping.
    void SetSpeed(float speed);
    // The time has reached the sequence's duration.
    bool IsFinished() const;
    // 1.0 while an event sub-sequence with the id covers the current frame, else 0.0.
    float IsEventActive(uint32_t eventId) const;
    // The clip: the sequence itself for kind 1, else its first kind-1 sub-sequence.
    const CAnimationSequence* GetClip() const;
    // Offset and scale from the first driven node's key tracks and the clip, then the frame.
    void UpdateFrameMapping();
    bool IsFrameMappingComputed() const { return m_frameOffset >= 0.0f; }

    const CAnimationSequence* m_sequence = nullptr;
    float m_time = 0.0f;
    float m_speed = 1.0f;
    // -1 while the mapping from sequence time to key-track time is not computed.
    float m_frameOffset = -1.0f;
    float m_frameScale = -1.0f;
    // Key-track time.
    float m_frame = 0.0f;
    // The pool that holds the object, null for the heap.
    CPoolMemoryManager* m_pool = nullptr;
};

// Interpolates from operand 1 (weight 0) to operand 0 (weight 1) at a weight its owner sets.
class CXFormManualBlendOperation : public CXFormControlOp
{
public:
    CXFormManualBlendOperation() : CXFormControlOp(XFORM_OP_MANUAL_BLEND, 2) {}

    const char* Describe() override;
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override;
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override;
    // Stores the weight and invalidates the driven nodes.
    void SetWeight(float value);

    float m_weight = 0.0f;
};

// A blend whose weight runs from 0 to 1 over the blend time (or along a cubic curve); when the time
// is up it collapses into the operand the weight ended on. Comes from pool 1 (or the heap).
class CXFormAutoBlendOperation : public CXFormControlOp
{
public:
    explicit CXFormAutoBlendOperation(float blendTime);
    // The weight starts at c0 and follows the curve.
    CXFormAutoBlendOperation(float blendTime, float c0, float c1, float c2, float c3);
    static CXFormAutoBlendOperation* Create(float blendTime);
    static CXFormAutoBlendOperation* Create(float blendTime, float c0, float c1, float c2, float c3);
    void operator delete(CXFormAutoBlendOperation* op, std::destroying_delete_t);
    static void operator delete(void*, void*) noexcept {}

    const char* Describe() override;
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override;
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override;
    void Advance(float seconds) override;

    float m_blendTime;
    // 0 when the blend time is 0.
    float m_inverseBlendTime;
    float m_curve[4] = {};
    uint8_t m_useCurve = 0;
    float m_elapsed = 0.0f;
    float m_weight = 0.0f;
    CPoolMemoryManager* m_pool = nullptr;
};

// Operand 0's transform placed in operand 1's space; the product of their scalars.
class CXFormMultiplyOperation : public CXFormControlOp
{
public:
    CXFormMultiplyOperation() : CXFormControlOp(XFORM_OP_MULTIPLY, 2) {}

    const char* Describe() override { return "Multiply XForm"; }
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override;
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override;
};

// Blends between neighbouring operands of N by an index value: v = 1.5 lies halfway between the
// operands pushed second and third (operand numbers count down from the top).
class CXFormMultiBlendOperation : public CXFormControlOp
{
public:
    explicit CXFormMultiBlendOperation(uint32_t operandCount)
        : CXFormControlOp(XFORM_OP_MULTI_BLEND, operandCount)
    {
    }

    const char* Describe() override;
    void Apply(CXForm& out, CXFormNode* node, int stackIndex) override;
    float EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache) override;
    // Stores the index value and invalidates the driven nodes.
    void SetWeight(float value);

    float m_indexValue = 0.0f;
};

// c0 (1-t)^3 + 3 c1 t (1-t)^2 + 3 c2 t^2 (1-t) + c3 t^3.
float CubicBezierScalar(float t, float c0, float c1, float c2, float c3);
