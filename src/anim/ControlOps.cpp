/*
 * Evaluates and advances the operations on a skeleton's op stacks. A node calls Apply or
 * EvaluateScalar with a stack index; blends, multiplies and markers use that index to pull their
 * operands back through the node, while key sequences and manual transforms produce values
 * themselves. Advance and the setters change an operation's time or weight and then usually
 * invalidate the driven nodes, since nodes cache their results. The driven-node list ties each
 * operation to the stacks that hold it, and invalidation, collapsing and destruction all walk it.
 * Key sequences and auto blends may live in pool slots, so each remembers its pool for deletion.
 */
#include "anim/ControlOps.h"

#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "core/Log.h"
#include "core/MemoryManager.h"

#include <cmath>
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
        // A listed node whose stack no longer holds the operation is dropped from the list here;
        // without that the loop would never end.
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
    // One pass from the first node reaches the whole subtree, so the other driven nodes need no
    // visit. Nothing happens while that first node is not flagged as animated.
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
        // The node's own result is marked stale on each driven node; the world transform follows
        // just where the node is flagged as depending on it.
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
    // The list has one item per stack entry, so the first node can turn up again. It is compared
    // directly and counts as inside its own subtree.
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
    // 1 is the neutral factor of a multiply operation, so a manual transform leaves its partner's
    // scalar unchanged.
    return 1.0f;
}

// ---------------------------------------------------------------------------------------------
// Pooled allocation

namespace
{

// A slot of the pool when one exists and its slots hold a T; otherwise heap memory (pool null).
template <class T> void* AllocateOperation(int32_t poolIndex, CPoolMemoryManager*& pool)
{
    // Cleared first, so every path that ends on the heap reports a null pool and the later release
    // picks the matching deallocator.
    pool = nullptr;
    CMemoryManager* manager = GetMemoryManager();
    CPoolMemoryManager* candidate = manager ? manager->GetPool(poolIndex) : nullptr;
    if (candidate)
    {
        const size_t slot = candidate->GetObjectSize();
        // The slot size must also be a multiple of the type's alignment, or slots laid end to end
        // would drift out of alignment: with an alignment of 8, slots of 100 bytes would put the
        // second one at offset 100.
        if (slot >= sizeof(T) && slot % alignof(T) == 0)
        {
            // A pool with no slot to give falls through to the heap without a message.
            if (void* memory = candidate->Alloc())
            {
                pool = candidate;
                return memory;
            }
        }
        else
        {
            // The flag is static inside a template, so each operation type logs its mismatch once
            // instead of on every creation.
            static bool warned = false;
            if (!warned)
            {
                warned = true;
                DebugPrintf("%s: pool %d holds %u bytes per object, %u needed; using the heap\n",
                            candidate->GetName(), int(poolIndex), unsigned(slot), unsigned(sizeof(T)));
            }
        }
    }
    return ::operator new(sizeof(T));
}

void ReleaseOperation(void* memory, CPoolMemoryManager* pool)
{
    if (pool)
        pool->Free(memory);
    else
        ::operator delete(memory);
}

// Operand `from` at weight 0, operand `to` at weight 1, the scale-aware interpolation between.
// Missing operands read as the identity.
void BlendOperands(CXForm& out, CXFormNode* node, int stackIndex, int from, int to, float weight)
{
    // Operands are read into fresh locals because an operand may write nothing, as a key sequence
    // does on a node without transform keys. Reading straight into out would then keep whatever
    // the caller had there.
    CXForm a;
    CXForm b;
    // At exactly 0 or 1 just one operand is evaluated, so a blend at rest does not pay for
    // sampling the side that has no influence.
    if (weight == 0.0f)
    {
        node->ApplyOperand(a, stackIndex, from);
        out = a;
    }
    else if (weight == 1.0f)
    {
        node->ApplyOperand(b, stackIndex, to);
        out = b;
    }
    else
    {
        node->ApplyOperand(a, stackIndex, from);
        node->ApplyOperand(b, stackIndex, to);
        out.Interpolate(a, b, weight, true);
    }
}

float BlendScalars(CXFormNode* node, int stackIndex, int from, int to, float weight, CScalarCache* cache)
{
    // Both operands are evaluated at every weight, unlike in the transform blend. Scalars 0.2 and
    // 1.0 at weight 0.25 give 0.2 + 0.8 * 0.25 = 0.4.
    const float s0 = node->EvaluateOperandScalar(stackIndex, from, cache);
    const float s1 = node->EvaluateOperandScalar(stackIndex, to, cache);
    return s0 + (s1 - s0) * weight;
}

float Clamp01(float value)
{
    return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
}

} // namespace

// Control values 0, 0, 1, 1 ease in and out: t = 0.25 gives 0.15625 and t = 0.5 gives 0.5. The
// range of t is not checked here; the auto blend clamps it before calling.
float CubicBezierScalar(float t, float c0, float c1, float c2, float c3)
{
    const float u = 1.0f - t;
    return c0 * u * u * u + 3.0f * c1 * t * u * u + 3.0f * c2 * t * t * u + c3 * t * t * t;
}

// ---------------------------------------------------------------------------------------------
// CKeySequenceXForm

CKeySequenceXForm* CKeySequenceXForm::Create()
{
    CPoolMemoryManager* pool = nullptr;
    void* memory = AllocateOperation<CKeySequenceXForm>(KEY_SEQUENCE_POOL, pool);
    CKeySequenceXForm* op = new (memory) CKeySequenceXForm();
    // Has to be recorded on the object, because deletion has no other way to tell a pool slot from
    // heap memory. An object made with plain new keeps null and goes back to the heap.
    op->m_pool = pool;
    return op;
}

// A destroying delete runs before the destructor, which leaves time to read the pool while the
// object still exists. Deleting through a base pointer gets here too, since the base destructor is
// virtual.
void CKeySequenceXForm::operator delete(CKeySequenceXForm* op, std::destroying_delete_t)
{
    CPoolMemoryManager* pool = op->m_pool;
    op->~CKeySequenceXForm();
    ReleaseOperation(op, pool);
}

const char* CKeySequenceXForm::Describe()
{
    if (!m_sequence)
        return "Key Sequence XForm";
    char* buffer = GetOpDescriptionBuffer();
    // The name is printed with an explicit length, so it need not end in a zero byte.
    std::snprintf(buffer, OP_DESCRIPTION_BUFFER_SIZE, "Key Sequence XForm, \"%.*s\", t:%f",
                  int(m_sequence->GetNameLength()), m_sequence->m_name, double(m_time));
    return buffer;
}

const CAnimationSequence* CKeySequenceXForm::GetClip() const
{
    return m_sequence ? m_sequence->FindSubSequence(ANIM_SEQUENCE_KIND_CLIP, 0) : nullptr;
}

void CKeySequenceXForm::UpdateFrameMapping()
{
    const CNodeKeyTracks* tracks = nullptr;
    // The first driven node with key tracks sets the mapping for all of them, because the
    // operation keeps a single frame for every node it drives.
    for (const CXFormNode* node : m_drivenNodes)
    {
        if (node->GetKeyTracks())
        {
            tracks = node->GetKeyTracks();
            break;
        }
    }
    const CAnimationSequence* clip = GetClip();
    if (tracks && clip)
    {
        // Example: first frame 60 and inverse rate 0.5 give offset 30; at 30 frames per second the
        // scale is 15, so a wrapped time of 2 becomes 2 * 15 + 30 = 60.
        m_frameOffset = float(clip->m_firstFrame) * tracks->m_inverseRate;
        m_frameScale = tracks->m_inverseRate * clip->m_framesPerSecond;
        m_frame = clip->WrapTime(m_time) * m_frameScale + m_frameOffset;
    }
    else
    {
        // An offset of 0 counts as computed, so a sequence without tracks or clip does not repeat
        // the search on every evaluation.
        m_frameOffset = 0.0f;
        m_frameScale = 1.0f;
        m_frame = m_time;
    }
}

void CKeySequenceXForm::Apply(CXForm& out, CXFormNode* node, int stackIndex)
{
    (void)stackIndex;
    if (!IsFrameMappingComputed())
        UpdateFrameMapping();
    CXFormAnimState& state = node->m_animState;
    // The cached sample belongs to the node, not to the operation, and holds for a whole interval
    // of key-track time. Several key sequences on one node can share it, because the sample
    // depends only on the node's tracks and the frame.
    if (state.m_cachedIntervalStart <= m_frame && m_frame <= state.m_cachedIntervalEnd)
    {
        out = state.m_cachedSample;
        return;
    }
    const CNodeKeyTracks* tracks = state.m_keyTracks;
    // Leaves out untouched, so the caller must have given it a sensible starting value.
    if (!tracks || !tracks->HasTransformKeys())
        return;
    CKeyInterval interval;
    tracks->SampleTransform(m_frame, state.m_cachedSample, interval);
    state.m_cachedIntervalStart = interval.m_start;
    state.m_cachedIntervalEnd = interval.m_end;
    out = state.m_cachedSample;
}

float CKeySequenceXForm::EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache)
{
    (void)stackIndex;
    if (!IsFrameMappingComputed())
        UpdateFrameMapping();
    if (cache && cache->m_start <= m_frame && m_frame <= cache->m_end)
        return cache->m_value;
    const CNodeKeyTracks* tracks = node->GetKeyTracks();
    if (!tracks)
    {
        // Without tracks the scalar is 1 at any time, so the cached interval spans the full key
        // time range and later lookups end at the cache test.
        if (cache)
            *cache = CScalarCache{1.0f, -KEY_TIME_MAX, KEY_TIME_MAX};
        return 1.0f;
    }
    CKeyInterval interval;
    const float value = tracks->SampleScalar(m_frame, interval);
    if (cache)
        *cache = CScalarCache{value, interval.m_start, interval.m_end};
    return value;
}

void CKeySequenceXForm::Advance(float seconds)
{
    // A stopped sequence returns before any invalidation, so the nodes keep their cached results.
    if (m_speed == 0.0f)
        return;
    if (!IsFrameMappingComputed())
        UpdateFrameMapping();
    // A clamped sequence past its end holds still, unless a material animation keeps running.
    const bool invalidate =
        !(m_sequence && m_sequence->m_wrapMode == WRAP_CLAMP && m_time > m_sequence->m_duration &&
          !m_sequence->FindSubSequence(ANIM_SEQUENCE_KIND_MATERIAL, 0));
    // The decision above used the time before this step, so the step that crosses the end still
    // refreshes the nodes. With a clamped duration of 2, going from 1.95 to 2.05 invalidates and
    // the following step does not.
    m_time += seconds * m_speed;
    if (const CAnimationSequence* clip = GetClip())
        m_frame = clip->WrapTime(m_time) * m_frameScale + m_frameOffset;
    if (invalidate)
        InvalidateNodes();
}

void CKeySequenceXForm::SetSequence(const CAnimationSequence* sequence, float time, float speed)
{
    m_sequence = sequence;
    m_time = time;
    m_speed = speed;
    // Negative marks the mapping as not computed. It is worked out on first use, since it needs
    // the driven nodes' key tracks and the operation may not be on any stack yet.
    m_frameOffset = -1.0f;
    m_frameScale = -1.0f;
    m_frame = 0.0f;
    InvalidateNodes();
}

void CKeySequenceXForm::SetTime(float time)
{
    m_time = time;
    // If the mapping is not computed yet, this frame is provisional: the next evaluation rebuilds
    // it from m_time.
    if (const CAnimationSequence* clip = GetClip())
        m_frame = clip->WrapTime(m_time) * m_frameScale + m_frameOffset;
    InvalidateNodes();
}

// The pose depends on the time and not on the speed, so no node is invalidated. The zeroed frame
// is rebuilt from the unchanged time at the next use.
void CKeySequenceXForm::SetSpeed(float speed)
{
    m_speed = speed;
    m_frameOffset = -1.0f;
    m_frameScale = -1.0f;
    m_frame = 0.0f;
}

bool CKeySequenceXForm::IsFinished() const
{
    // Advance does not wrap m_time, so a looping sequence also counts as finished once its first
    // pass is over. Having no sequence counts as finished as well.
    return !m_sequence || m_time >= m_sequence->m_duration;
}

float CKeySequenceXForm::IsEventActive(uint32_t eventId) const
{
    // Events are looked up only through a header sequence, and none is reported during the first
    // 0.05 of its time.
    if (!m_sequence || m_time < 0.05f || m_sequence->m_kind != ANIM_SEQUENCE_KIND_HEADER)
        return 0.0f;
    for (uint32_t n = 0;; ++n)
    {
        const CAnimationSequence* event = m_sequence->FindSubSequence(ANIM_SEQUENCE_KIND_EVENT, n);
        if (!event)
            return 0.0f;
        // Several events may carry the same id; one that does not cover the frame lets the search
        // go on to the next.
        if (event->m_countOrId != eventId)
            continue;
        // The event's clip: the nearest entry before it that is not an event (the header at worst).
        const CAnimationSequence* clip = event - 1;
        while (clip > m_sequence && clip->m_kind == ANIM_SEQUENCE_KIND_EVENT)
            --clip;
        // The time is wrapped by the event's own mode, not the clip's. At time 1.5 with 30 frames
        // per second and first frame 100 the frame is 145, which an event starting at 140 with 10
        // frames covers (140 to 149).
        const float value = clip->WrapTimeMode(m_time, event->m_wrapMode) * clip->m_framesPerSecond +
                            float(clip->m_firstFrame);
        // Compared as a whole number held in a double: no conversion of a huge or non-finite value.
        const double frame = std::isfinite(value) ? std::trunc(double(value)) : 0.0;
        const double first = double(event->m_firstFrame);
        if (first <= frame && frame < first + double(event->m_frameCount))
            return 1.0f;
    }
}

// ---------------------------------------------------------------------------------------------
// Blends and multiply

const char* CXFormManualBlendOperation::Describe()
{
    char* buffer = GetOpDescriptionBuffer();
    std::snprintf(buffer, OP_DESCRIPTION_BUFFER_SIZE, "Manual Blend %f", double(m_weight));
    return buffer;
}

void CXFormManualBlendOperation::Apply(CXForm& out, CXFormNode* node, int stackIndex)
{
    BlendOperands(out, node, stackIndex, 1, 0, m_weight);
}

float CXFormManualBlendOperation::EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache)
{
    return BlendScalars(node, stackIndex, 1, 0, m_weight, cache);
}

// The weight is stored unclamped. Writing m_weight directly would leave the driven nodes on their
// cached results.
void CXFormManualBlendOperation::SetWeight(float value)
{
    m_weight = value;
    InvalidateNodes();
}

CXFormAutoBlendOperation::CXFormAutoBlendOperation(float blendTime)
    : CXFormControlOp(XFORM_OP_AUTO_BLEND, 2), m_blendTime(blendTime),
      m_inverseBlendTime(blendTime == 0.0f ? 0.0f : 1.0f / blendTime)
{
}

CXFormAutoBlendOperation::CXFormAutoBlendOperation(float blendTime, float c0, float c1, float c2, float c3)
    : CXFormAutoBlendOperation(blendTime)
{
    m_curve[0] = c0;
    m_curve[1] = c1;
    m_curve[2] = c2;
    m_curve[3] = c3;
    m_useCurve = 1;
    // The curve's value at t = 0, so evaluations before the first Advance already agree with the
    // curve.
    m_weight = c0;
}

CXFormAutoBlendOperation* CXFormAutoBlendOperation::Create(float blendTime)
{
    CPoolMemoryManager* pool = nullptr;
    void* memory = AllocateOperation<CXFormAutoBlendOperation>(AUTO_BLEND_POOL, pool);
    CXFormAutoBlendOperation* op = new (memory) CXFormAutoBlendOperation(blendTime);
    op->m_pool = pool;
    return op;
}

CXFormAutoBlendOperation* CXFormAutoBlendOperation::Create(float blendTime, float c0, float c1, float c2,
                                                           float c3)
{
    CPoolMemoryManager* pool = nullptr;
    void* memory = AllocateOperation<CXFormAutoBlendOperation>(AUTO_BLEND_POOL, pool);
    CXFormAutoBlendOperation* op = new (memory) CXFormAutoBlendOperation(blendTime, c0, c1, c2, c3);
    op->m_pool = pool;
    return op;
}

void CXFormAutoBlendOperation::operator delete(CXFormAutoBlendOperation* op, std::destroying_delete_t)
{
    CPoolMemoryManager* pool = op->m_pool;
    op->~CXFormAutoBlendOperation();
    ReleaseOperation(op, pool);
}

const char* CXFormAutoBlendOperation::Describe()
{
    char* buffer = GetOpDescriptionBuffer();
    std::snprintf(buffer, OP_DESCRIPTION_BUFFER_SIZE, "Auto Blend XForm %f", double(m_weight));
    return buffer;
}

void CXFormAutoBlendOperation::Apply(CXForm& out, CXFormNode* node, int stackIndex)
{
    BlendOperands(out, node, stackIndex, 1, 0, m_weight);
}

float CXFormAutoBlendOperation::EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache)
{
    return BlendScalars(node, stackIndex, 1, 0, m_weight, cache);
}

void CXFormAutoBlendOperation::Advance(float seconds)
{
    m_elapsed += seconds;
    // With a blend time of 0.2, an elapsed 0.05 gives t = 0.25, which is the weight itself unless
    // a curve is used.
    const float t = m_elapsed * m_inverseBlendTime;
    const float weight =
        m_useCurve ? CubicBezierScalar(Clamp01(t), m_curve[0], m_curve[1], m_curve[2], m_curve[3]) : t;
    // Clamped again after the curve, because control values outside 0 to 1 can push it past either
    // end.
    m_weight = Clamp01(weight);
    InvalidateNodes();
    // Written as a negated comparison so that a NaN time counts as not done.
    if (!(m_elapsed >= m_blendTime))
        return;

    // Done: every stack keeps the operand the weight ended on in the blend's place.
    const int kept = m_weight == 0.0f ? 1 : 0;
    // Works from the back of the list and counts on CollapseOpAt to take the entry at the given
    // position out of it. The emptied operation is not deleted here; that is left to its owner.
    while (!m_drivenNodes.empty())
    {
        const int position = int(m_drivenNodes.size()) - 1;
        CXFormNode* node = m_drivenNodes[size_t(position)];
        const std::vector<COpStackEntry>& stack = node->m_animState.m_opStack;
        int index = -1;
        for (size_t i = 0; i < stack.size(); ++i)
        {
            // The lowest entry wins when the operation sits on this stack more than once.
            if (stack[i].m_op == this)
            {
                index = int(i);
                break;
            }
        }
        // A driven node whose stack does not hold the operation ends the loop, which would
        // otherwise repeat on the same entry forever.
        if (index < 0)
            break;
        node->CollapseOpAt(index, kept, position);
    }
}

void CXFormMultiplyOperation::Apply(CXForm& out, CXFormNode* node, int stackIndex)
{
    // Both start as fresh transforms, so an operand that writes nothing does not bring in
    // leftovers from out.
    CXForm child;
    CXForm parent;
    node->ApplyOperand(child, stackIndex, 0);
    node->ApplyOperand(parent, stackIndex, 1);
    ConcatenateXForms(parent, child, out);
}

float CXFormMultiplyOperation::EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache)
{
    return node->EvaluateOperandScalar(stackIndex, 0, cache) *
           node->EvaluateOperandScalar(stackIndex, 1, cache);
}

namespace
{

// Operand k (pushed n-th for the index value's whole part n) and the fraction toward operand k - 1.
// An index value outside the operands selects operands that do not exist.
void SelectMultiBlendOperands(float indexValue, uint32_t operandCount, int& k, float& fraction)
{
    const float whole = std::floor(indexValue);
    // Operands -2 and -3 do not exist, so an infinite, NaN or far-off index value blends nothing
    // but identities.
    k = -2;
    fraction = 0.0f;
    if (!std::isfinite(whole))
        return;
    fraction = indexValue - whole;
    // With 3 operands, 1.5 gives k = 1 and fraction 0.5, halfway from operand 1 to operand 0; 0
    // gives k = 2, the first one pushed. At 2.5, k is 0 and the blend runs toward a missing
    // operand. The bounds also keep the conversion to int in range for ordinary operand counts,
    // and the double comparison avoids rounding the count.
    if (whole >= -1.0f && double(whole) <= double(operandCount))
        k = int(operandCount) - int(whole) - 1;
}

} // namespace

const char* CXFormMultiBlendOperation::Describe()
{
    char* buffer = GetOpDescriptionBuffer();
    std::snprintf(buffer, OP_DESCRIPTION_BUFFER_SIZE, "MultiBlend %f", double(m_indexValue));
    return buffer;
}

void CXFormMultiBlendOperation::Apply(CXForm& out, CXFormNode* node, int stackIndex)
{
    int k = 0;
    float fraction = 0.0f;
    SelectMultiBlendOperands(m_indexValue, m_operandCount, k, fraction);
    // A whole index value has fraction 0, so just operand k is evaluated.
    BlendOperands(out, node, stackIndex, k, k - 1, fraction);
}

float CXFormMultiBlendOperation::EvaluateScalar(CXFormNode* node, int stackIndex, CScalarCache* cache)
{
    int k = 0;
    float fraction = 0.0f;
    SelectMultiBlendOperands(m_indexValue, m_operandCount, k, fraction);
    return BlendScalars(node, stackIndex, k, k - 1, fraction, cache);
}

// Takes an index value rather than a 0 to 1 weight and stores it unclamped; the range is dealt
// with when the operands are selected.
void CXFormMultiBlendOperation::SetWeight(float value)
{
    m_indexValue = value;
    InvalidateNodes();
}
