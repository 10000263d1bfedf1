// Control operations: the entries of a node's op stack. One operation usually drives many nodes
// (it sits on each of their stacks) and is owned by one node, which advances it and deletes it once
// it drives no node. Deleting an operation takes it, with its operands, off every stack first.
#pragma once

#include "anim/XFormNode.h"

#include <cstdint>
#include <vector>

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
