/*
 * Exercises playback of animation sequences on a tree of transform nodes. Sequences and blends are
 * operations on a node's stack: a key sequence samples the node's key tracks, a blend or multiply
 * consumes the entries pushed before it, and the result becomes the node's animated transform or
 * scalar. Most tracks here move along x at one unit per second, so an expected position reads
 * directly as key-track time. Advancing a node's owned operations moves time and blend weights,
 * drops finished operations from the stacks and deletes the ones no longer used. The later tests
 * cover the stack segments between markers, the primary sequence and the memory pools behind the
 * operations.
 */
#include "AnimTestUtil.h"
#include "anim/AnimSeams.h"
#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/MemoryManager.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace animtest;

namespace
{

constexpr float kRate = 30.0f;

// Tracks at 30 frames per second whose position moves along x at the given speed (x = speed x
// key-track time) over 0..100 seconds.
std::unique_ptr<CNodeKeyTracks> MovingTracks(float speed)
{
    auto tracks = std::make_unique<CNodeKeyTracks>();
    tracks->m_rate = kRate;
    tracks->m_inverseRate = 1.0f / kRate;
    // The second field is the inverse of the interval to the next key, 1 / 100 s = 0.01; the last
    // key has no next one and holds 0. It must change together with the key times.
    tracks->m_positionKeys = {CPositionKey{0, 0.01f, C3DVector(0, 0, 0)},
                              CPositionKey{100, 0, C3DVector(100 * speed, 0, 0)}};
    // The keys are assigned directly, so the flag that says they exist has to be set by hand.
    tracks->m_hasTransformKeys = 1;
    return tracks;
}

// A scalar track equal to key-track time over 0..100 seconds.
void AddScalarRamp(CNodeKeyTracks& tracks)
{
    // Leaves m_hasTransformKeys alone, so tracks that hold nothing but this ramp count as having
    // no transform keys.
    tracks.m_scalarKeys = {CScalarKey{0, 0.01f, 0, 100}, CScalarKey{100, 0, 100, 100}};
}

CXForm At(float x, float y = 0, float z = 0)
{
    return CXForm(C3DVector(x, y, z));
}

// A table whose header i is followed by its sub-sequences.
struct Table
{
    CAnimationInfo info;

    // Entries in order; returns the index of the first.
    void Build(const std::vector<CAnimationSequence>& entries)
    {
        // The table must have its full size before entries are copied in. Operations and tests
        // keep pointers to these entries and compare them by address, so Build is called once,
        // before anything plays.
        info.AllocateSequences(uint16_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            *info.GetSequence(uint32_t(i)) = entries[i];
    }
    const CAnimationSequence* operator[](uint32_t i) const { return info.GetSequence(i); }
};

// The header's m_countOrId is the number of entries right behind it that belong to it. It has to
// match the table, or entries of the next sequence would be counted in. The duration is given
// separately and is not derived from the clips.
CAnimationSequence Header(const char* name, uint32_t subs, int32_t wrap = WRAP_LOOP, float duration = 1)
{
    CAnimationSequence s;
    s.SetName(name);
    s.m_kind = ANIM_SEQUENCE_KIND_HEADER;
    s.m_countOrId = subs;
    s.m_wrapMode = wrap;
    s.m_duration = duration;
    s.m_inverseDuration = 1.0f / duration;
    return s;
}

// The name selects the node the clip is for, and an empty name means the node that plays it.
// Duration is frames / fps, so 30 frames at 30 fps last 1 s; both numbers must be above zero
// because each is used as a divisor.
CAnimationSequence Clip(const char* node, uint32_t firstFrame, uint32_t frames, int32_t wrap = WRAP_LOOP,
                        float fps = 30)
{
    CAnimationSequence s;
    s.SetName(node);
    s.m_kind = ANIM_SEQUENCE_KIND_CLIP;
    s.m_wrapMode = wrap;
    s.m_firstFrame = firstFrame;
    s.m_frameCount = frames;
    s.m_framesPerSecond = fps;
    s.m_duration = float(frames) / fps;
    s.m_inverseDuration = fps / float(frames);
    return s;
}

// The frames are counted on the same time line as the clip before the event, not from that clip's
// start: in a clip that begins at frame 30, an event at frame 40 starts 10 frames in. Here
// m_countOrId carries the event id.
CAnimationSequence Event(uint32_t id, uint32_t firstFrame, uint32_t frames, int32_t wrap = WRAP_CLAMP)
{
    CAnimationSequence s;
    s.SetName("");
    s.m_kind = ANIM_SEQUENCE_KIND_EVENT;
    s.m_countOrId = id;
    s.m_firstFrame = firstFrame;
    s.m_frameCount = frames;
    s.m_wrapMode = wrap;
    return s;
}

// Follows a clip in a sequence; its presence alone changes when a clamped sequence may stop
// invalidating its nodes.
CAnimationSequence Material(uint32_t slot)
{
    CAnimationSequence s;
    s.SetName("");
    s.m_kind = ANIM_SEQUENCE_KIND_MATERIAL;
    s.m_countOrId = slot;
    return s;
}

// An operation whose scalar is a constant and whose transform is a translation by it.
class ConstOp : public CXFormControlOp
{
public:
    // A leaf operation with no operands. It ignores the node and the cache, so any change in a
    // blend's result comes from the blend itself.
    explicit ConstOp(float value) : CXFormControlOp(100, 0), m_value(value) {}
    void Apply(CXForm& out, CXFormNode*, int) override { out = At(m_value); }
    float EvaluateScalar(CXFormNode*, int, CScalarCache*) override { return m_value; }
    float m_value;
};

// Lists the stack from bottom to top as plain pointers, so that tests can check both the order and
// the identity of the operations.
std::vector<CXFormControlOp*> Ops(const CXFormNode& node)
{
    std::vector<CXFormControlOp*> ops;
    for (const COpStackEntry& e : node.m_animState.m_opStack)
        ops.push_back(e.m_op);
    return ops;
}

// The animated transform as a reader of world transforms sees it: the parent chain first.
const CXForm& Animated(CXFormNode& node)
{
    // Called for its effect alone: it brings the parents and this node up to date before the
    // animated transform is read.
    node.GetWorldXForm();
    return node.GetAnimatedTransform();
}

bool AnimatedValid(const CXFormNode& node)
{
    // While this flag is set the node hands back its stored transform without evaluating the
    // stack. Tests clear it by hand when they change a weight or a cached value directly.
    return (node.m_ownFlags & XFORM_VALID) != 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Key sequences

TEST(KeySequence, SamplesTheTracksAtTheClipsFrame)
{
    Table table;
    // Frames 60..89 of the time line, looping: key-track time 2 + wrapped time.
    table.Build({Header("Wave", 1), Clip("", 60, 30)});
    auto tracks = MovingTracks(1.0f);
    CXFormNode node;
    node.SetKeyTracks(tracks.get());
    auto* op = CKeySequenceXForm::Create();
    op->SetSequence(table[0], 0.25f, 1.0f);
    // The mapping from sequence time to key-track time is worked out at the first evaluation, not
    // when the sequence is set.
    EXPECT_FALSE(op->IsFrameMappingComputed());
    node.PushControlOp(op, -1, false, false);
    ExpectXFormNear(node.GetAnimatedTransform(), At(2.25f));
    // First frame over rate: 60 / 30 = 2 seconds into the tracks.
    EXPECT_FLOAT_EQ(op->m_frameOffset, 2.0f);
    EXPECT_FLOAT_EQ(op->m_frameScale, 1.0f);

    op->Advance(1.0f); // 1.25 wraps to 0.25 again
    EXPECT_FLOAT_EQ(op->m_time, 1.25f);
    ExpectXFormNear(node.GetAnimatedTransform(), At(2.25f));
    op->SetSpeed(2.0f);
    // A new speed discards the mapping, and the next evaluation computes it again.
    EXPECT_FALSE(op->IsFrameMappingComputed());
    // At speed 2 the step counts double: 1.25 + 0.25 x 2 = 1.75, which wraps to 0.75 and lands at
    // 2 + 0.75 in the tracks.
    op->Advance(0.25f); // 1.75
    ExpectXFormNear(node.GetAnimatedTransform(), At(2.75f));
    op->SetTime(0.5f);
    ExpectXFormNear(node.GetAnimatedTransform(), At(2.5f));
    // The stack has to let go of the operation before it is deleted. With false the call leaves
    // the operation itself alive, which the delete below relies on.
    node.ClearOpStack(false);
    delete op;
}

TEST(KeySequence, ReusesTheNodesCachedSampleWithinItsInterval)
{
    Table table;
    table.Build({Clip("", 0, 30)});
    auto tracks = MovingTracks(1.0f);
    CXFormNode node;
    node.SetKeyTracks(tracks.get());
    CKeySequenceXForm op;
    op.SetSequence(table[0], 0.5f, 1.0f);
    node.PushControlOp(&op, -1, false, false);
    // Plants a value the tracks could not give at 0.5 s, so the result shows whether it came from
    // the cache or from sampling.
    node.m_animState.m_cachedSample = At(42);
    node.m_animState.m_cachedIntervalStart = 0.4f;
    node.m_animState.m_cachedIntervalEnd = 0.6f;
    ExpectXFormNear(node.GetAnimatedTransform(), At(42));
    // Time 0.5 now lies outside 0.4 to 0.45, so the planted sample no longer applies. The valid
    // flag is cleared as well, since otherwise the node would return its stored transform and
    // never reach the cache check.
    node.m_animState.m_cachedIntervalEnd = 0.45f;
    node.m_ownFlags &= uint16_t(~XFORM_VALID);
    ExpectXFormNear(node.GetAnimatedTransform(), At(0.5f));
    // Between two differing keys a sample holds for its own moment only, so the new interval
    // shrinks to the single time 0.5.
    EXPECT_FLOAT_EQ(node.m_animState.m_cachedIntervalStart, 0.5f);
    EXPECT_FLOAT_EQ(node.m_animState.m_cachedIntervalEnd, 0.5f);
    // The operation is a local declared after the node and is destroyed first, so it must be off
    // the stack before the scope ends.
    node.ClearOpStack(false);
}

TEST(KeySequence, ANodeWithoutTransformKeysKeepsItsAnimatedTransform)
{
    Table table;
    table.Build({Clip("", 0, 30)});
    CNodeKeyTracks scalarOnly;
    AddScalarRamp(scalarOnly);
    // The cast gives both list elements the same pointer type, without which the list's type could
    // not be deduced.
    for (CNodeKeyTracks* tracks : {static_cast<CNodeKeyTracks*>(nullptr), &scalarOnly})
    {
        CXFormNode node;
        node.SetKeyTracks(tracks);
        // Evaluation must leave this value untouched: with no transform keys, the sequence writes
        // neither the identity nor a sample over it.
        node.SetAnimatedTransform(At(7), true);
        CKeySequenceXForm op;
        op.SetSequence(table[0], 0.5f, 1.0f);
        node.PushControlOp(&op, -1, false, false);
        ExpectXFormNear(node.GetAnimatedTransform(), At(7));
        node.ClearOpStack(false);
    }
}

TEST(KeySequence, ScalarChannelFillsAndUsesTheCache)
{
    Table table;
    table.Build({Clip("", 0, 30)});
    auto tracks = MovingTracks(1.0f);
    AddScalarRamp(*tracks);
    CXFormNode node;
    node.SetKeyTracks(tracks.get());
    CKeySequenceXForm op;
    op.SetSequence(table[0], 0.5f, 1.0f);
    node.PushControlOp(&op, -1, false, false);
    CScalarCache cache;
    // The default cache holds no usable interval for 0.5 s, so the track is sampled, and the value
    // and its one-moment interval are written back.
    EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(&cache), 0.5f);
    EXPECT_FLOAT_EQ(cache.m_value, 0.5f);
    EXPECT_FLOAT_EQ(cache.m_start, 0.5f);
    EXPECT_FLOAT_EQ(cache.m_end, 0.5f);
    // The interval 0 to 1 contains 0.5, so the planted 9 is returned. Without a cache, the next
    // call has to sample the track again.
    cache = CScalarCache{9.0f, 0.0f, 1.0f};
    EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(&cache), 9.0f);
    EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(nullptr), 0.5f);
    node.ClearOpStack(false);

    CXFormNode bare;
    bare.PushControlOp(&op, -1, false, false);
    CScalarCache empty;
    // Without tracks the scalar is the neutral 1. It cannot change with time, so the cached
    // interval spans the whole range of key times.
    EXPECT_FLOAT_EQ(bare.EvaluateOpStackScalar(&empty), 1.0f);
    EXPECT_EQ(empty.m_start, -KEY_TIME_MAX);
    EXPECT_EQ(empty.m_end, KEY_TIME_MAX);
    bare.ClearOpStack(false);
}

// Once a clamped sequence is past its end its pose is constant, and skipping the invalidation
// saves evaluating the nodes every step. The skip needs a time beyond the end before the step:
// from exactly 1.0 one more evaluation still follows. A material animation in the sequence keeps
// the invalidation going.
TEST(KeySequence, AClampedSequencePastItsEndStopsInvalidating)
{
    struct Case
    {
        const char* what;
        std::vector<CAnimationSequence> entries;
        float time;
        bool invalidates;
    };
    const Case cases[] = {
        {"clamped, past the end", {Header("A", 1, WRAP_CLAMP), Clip("", 0, 30)}, 1.5f, false},
        {"clamped, at the end", {Header("A", 1, WRAP_CLAMP), Clip("", 0, 30)}, 1.0f, true},
        {"clamped, with a material animation",
         {Header("A", 2, WRAP_CLAMP), Clip("", 0, 30), Material(0)},
         1.5f,
         true},
        {"looping", {Header("A", 1, WRAP_LOOP), Clip("", 0, 30)}, 1.5f, true},
    };
    auto tracks = MovingTracks(1.0f);
    for (const Case& c : cases)
    {
        Table table;
        table.Build(c.entries);
        CXFormNode node;
        node.SetKeyTracks(tracks.get());
        CKeySequenceXForm op;
        op.SetSequence(table[0], c.time, 1.0f);
        node.PushControlOp(&op, -1, false, false);
        // Evaluated once so that the valid flag is set; otherwise a cleared flag after Advance
        // would prove nothing.
        node.GetAnimatedTransform();
        ASSERT_TRUE(AnimatedValid(node));
        op.Advance(0.1f);
        EXPECT_EQ(!AnimatedValid(node), c.invalidates) << c.what;
        // Time runs on even where the nodes are left valid, so a later change of time or speed
        // starts from the right place.
        EXPECT_FLOAT_EQ(op.m_time, c.time + 0.1f) << c.what;
        node.ClearOpStack(false);
    }
    // Speed 0 does nothing at all.
    Table table;
    table.Build({Header("A", 1), Clip("", 0, 30)});
    CXFormNode node;
    node.SetKeyTracks(tracks.get());
    CKeySequenceXForm op;
    // The sequence loops, so it would invalidate at any other speed; zero alone is what keeps both
    // the time and the flag as they were.
    op.SetSequence(table[0], 0.5f, 0.0f);
    node.PushControlOp(&op, -1, false, false);
    node.GetAnimatedTransform();
    op.Advance(1.0f);
    EXPECT_TRUE(AnimatedValid(node));
    EXPECT_FLOAT_EQ(op.m_time, 0.5f);
    node.ClearOpStack(false);
}

// An event belongs to the last clip before it, and its frames are compared with that clip's
// current frame. An id may occur under several clips, and one active occurrence is enough.
TEST(KeySequence, EventsAreActiveWithinTheirFrames)
{
    Table table;
    // Clip frames 30..59 at 30 fps; event 5 covers clip frames 40..44, event 6 frames 50..59 of a
    // looping event; the second clip (frames 0..9) has its own event 5 over 0..2.
    table.Build({Header("A", 6), Clip("", 30, 30), Event(5, 40, 5), Event(6, 50, 10, WRAP_LOOP),
                 Clip("x", 0, 10), Event(5, 0, 3), Event(7, 0, 1000)});
    CKeySequenceXForm op;
    op.SetSequence(table[0], 0.0f, 1.0f);
    struct Case
    {
        float time;
        uint32_t id;
        float expected;
    };
    // At 0.34 s the first clip is 10.2 frames in, at frame 40, where event 5 begins. At 0.30 s it
    // is at frame 39, and at 0.5 s at frame 45, just past the last frame 44. At 0.7 s it is at
    // frame 51, inside event 6.
    const Case cases[] = {
        {0.0f, 7, 0},  {0.049f, 7, 0}, {0.05f, 7, 1}, // nothing below 0.05 s
        {0.34f, 5, 1}, {0.30f, 5, 0},  {0.3334f, 5, 1}, {0.5f, 5, 0},
        {0.7f, 6, 1},  {1.7f, 6, 1},   {1.5f, 6, 0}, // looping: 1.7 wraps to 0.7
        {0.06f, 5, 1},                               // the second clip's event 5 (frame 1)
        {0.4f, 9, 0},
    };
    for (const Case& c : cases)
    {
        op.SetTime(c.time);
        EXPECT_EQ(op.IsEventActive(c.id), c.expected) << "time " << c.time << " id " << c.id;
    }
    // Hostile times give a result, never an undefined conversion.
    for (float t :
         {1e30f, -1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        // Infinities, NaN and huge values cannot be converted to an integer frame as they are, so
        // only the form of the answer is checked: exactly 0 or 1.
        op.SetTime(t);
        const float active = op.IsEventActive(6);
        EXPECT_TRUE(active == 0.0f || active == 1.0f);
    }
    // A first frame 16 below 2^32: the 15 frames of 0.5 s bring it to 0xFFFFFFFF, and the frame
    // must not come out among event 5's frames.
    table.info.GetSequence(1)->m_firstFrame = 0xFFFFFFF0u;
    op.SetTime(0.5f);
    EXPECT_EQ(op.IsEventActive(5), 0.0f);

    CKeySequenceXForm none;
    // The time is above the 0.05 s limit, so the 0 comes from there being no sequence.
    none.SetTime(1.0f);
    EXPECT_EQ(none.IsEventActive(5), 0.0f);
}

TEST(KeySequence, Descriptions)
{
    Table table;
    table.Build({Header("Wave", 0)});
    CKeySequenceXForm op;
    // Without a sequence the name and time are left out.
    EXPECT_STREQ(op.Describe(), "Key Sequence XForm");
    op.SetSequence(table[0], 0.5f, 1.0f);
    EXPECT_STREQ(op.Describe(), "Key Sequence XForm, \"Wave\", t:0.500000");
    CXFormManualBlendOperation manual;
    manual.SetWeight(0.25f);
    EXPECT_STREQ(manual.Describe(), "Manual Blend 0.250000");
    // The first curve value is also the weight before any time has passed, hence 0.5 in the
    // description.
    CXFormAutoBlendOperation automatic(1.0f, 0.5f, 0, 0, 0);
    EXPECT_STREQ(automatic.Describe(), "Auto Blend XForm 0.500000");
    CXFormMultiplyOperation multiply;
    EXPECT_STREQ(multiply.Describe(), "Multiply XForm");
    CXFormMultiBlendOperation multi(3);
    multi.SetWeight(1.5f);
    // Keeps the returned pointer rather than a copy, to show below that it does not survive
    // another call.
    const char* text = multi.Describe();
    EXPECT_STREQ(text, "MultiBlend 1.500000");
    // One shared buffer: the next description overwrites the last.
    manual.Describe();
    EXPECT_STREQ(text, "Manual Blend 0.250000");

    // The codes are compared as plain numbers, so reordering the constants behind them fails here.
    EXPECT_EQ(op.m_typeCode, 3);
    EXPECT_EQ(manual.m_typeCode, 4);
    EXPECT_EQ(automatic.m_typeCode, 5);
    EXPECT_EQ(multiply.m_typeCode, 6);
    EXPECT_EQ(multi.m_typeCode, 7);
    EXPECT_EQ(op.m_operandCount, 0u);
    EXPECT_EQ(manual.m_operandCount, 2u);
    EXPECT_EQ(automatic.m_operandCount, 2u);
    EXPECT_EQ(multiply.m_operandCount, 2u);
    // The multi blend takes its operand count from the constructor, unlike the fixed two of the
    // other blends.
    EXPECT_EQ(multi.m_operandCount, 3u);
}

// ---------------------------------------------------------------------------------------------
// Blends, multiply, multi blend

TEST(Blends, ManualBlendTestsZeroAndOneAsValues)
{
    CXFormNode node;
    ConstOp older(2.0f), newer(6.0f);
    CXFormManualBlendOperation blend;
    // Operands go on first and the blend last, since it consumes the entries below it: the lower
    // one counts as old, the upper one as new.
    node.PushControlOp(&older, -1, false, false);
    node.PushControlOp(&newer, -1, false, false);
    node.PushControlOp(&blend, -1, false, false);
    // The weight is not limited to 0..1 here: at 1.5 the result runs past the newer value to 2 + 4
    // x 1.5 = 8.
    for (float w : {0.0f, 0.25f, 1.0f, 1.5f})
    {
        blend.SetWeight(w);
        node.m_ownFlags &= uint16_t(~XFORM_VALID);
        ExpectXFormNear(node.GetAnimatedTransform(), At(2 + 4 * w));
        EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(), 2 + 4 * w);
    }
    node.ClearOpStack(false);

    // A missing operand reads as the identity and the scalar 1.
    CXFormNode lone;
    // A value unlike the identity, so that the check at weight 0 can tell a missing operand from
    // the node's previous transform.
    lone.SetAnimatedTransform(At(50), true);
    lone.PushControlOp(&newer, -1, false, false);
    lone.PushControlOp(&blend, -1, false, false);
    blend.SetWeight(0.0f);
    lone.m_ownFlags &= uint16_t(~XFORM_VALID);
    ExpectXFormNear(lone.GetAnimatedTransform(), CXForm());
    blend.SetWeight(0.5f);
    // The single operand takes the newer place and the older one is missing: 1 + 0.5 x (6 - 1) =
    // 3.5.
    EXPECT_FLOAT_EQ(lone.EvaluateOpStackScalar(), 3.5f);
    lone.ClearOpStack(false);
}

TEST(Blends, InterpolationCarriesScale)
{
    CXFormNode node;
    CManualXForm a, b;
    a.m_transform = CXForm();
    b.m_transform = CXForm();
    b.m_transform.ScaleAxes(3, 3, 3, false);
    CXFormManualBlendOperation blend;
    node.PushControlOp(&a, -1, false, false);
    node.PushControlOp(&b, -1, false, false);
    node.PushControlOp(&blend, -1, false, false);
    blend.SetWeight(0.5f);
    const CXForm& result = node.GetAnimatedTransform();
    // Halfway between axis lengths 1 and 3 is 2. Interpolating the rotation alone would leave the
    // length at 1.
    EXPECT_NEAR(result.m_orientation.m_rows[0].Length(), 2.0f, 1e-4f);
    node.ClearOpStack(false);
}

TEST(Blends, AutoBlendFollowsItsCurveAndCollapsesToTheOldAnimation)
{
    CXFormNode node;
    ConstOp older(2.0f), newer(6.0f);
    // On the heap because the node that adopts it also deletes it. When the blend ends the pointer
    // is dead, so the last step below checks only the stack and the owned list.
    auto* blend = new CXFormAutoBlendOperation(2.0f, 0, 2, 2, 0);
    EXPECT_EQ(blend->m_weight, 0.0f);
    // Adopting is separate from pushing: the owned list is what AdvanceOwnedOps walks, while the
    // stack decides evaluation. The two constant operations are only pushed, so they are not
    // deleted with the blend.
    node.AdoptControlOp(blend);
    node.PushControlOp(&older, -1, false, false);
    node.PushControlOp(&newer, -1, false, false);
    node.PushControlOp(blend, -1, false, false);
    node.AdvanceOwnedOps(0.25f); // t = 0.125: 3 x 2 x 0.125 x 0.765625 + 3 x 2 x 0.015625 x 0.875
    EXPECT_NEAR(blend->m_weight, 0.65625f, 1e-6f);
    ExpectXFormNear(node.GetAnimatedTransform(), At(2 + 4 * 0.65625f));
    node.AdvanceOwnedOps(0.75f); // halfway: 1.5, clamped
    EXPECT_EQ(blend->m_weight, 1.0f);
    ExpectXFormNear(node.GetAnimatedTransform(), At(6));
    node.AdvanceOwnedOps(1.0f); // the end: weight 0, the old animation stays
    EXPECT_EQ(Ops(node), (std::vector<CXFormControlOp*>{&older}));
    EXPECT_TRUE(node.m_animState.m_ownedOps.empty());
    ExpectXFormNear(node.GetAnimatedTransform(), At(2));
    node.ClearOpStack(false);
}

TEST(Blends, AutoBlendWithoutCurveEndsOnTheNewAnimation)
{
    CXFormNode node;
    ConstOp older(2.0f), newer(6.0f);
    // With no curve given the weight is simply elapsed time over blend time, 0.25 after a quarter
    // second, and it ends at 1, which keeps the newer operand.
    auto* blend = new CXFormAutoBlendOperation(1.0f);
    EXPECT_EQ(blend->m_inverseBlendTime, 1.0f);
    node.AdoptControlOp(blend);
    node.PushControlOp(&older, -1, false, false);
    node.PushControlOp(&newer, -1, false, false);
    node.PushControlOp(blend, -1, false, false);
    node.AdvanceOwnedOps(0.25f);
    EXPECT_FLOAT_EQ(blend->m_weight, 0.25f);
    EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(), 3.0f);
    node.AdvanceOwnedOps(0.75f);
    EXPECT_EQ(Ops(node), (std::vector<CXFormControlOp*>{&newer}));
    node.ClearOpStack(false);
    // A blend time of zero has no inverse; it is stored as 0 instead of dividing by it.
    CXFormAutoBlendOperation zero(0.0f);
    EXPECT_EQ(zero.m_inverseBlendTime, 0.0f);
}

TEST(Blends, MultiplyPlacesOperandZeroInOperandOnesSpace)
{
    CXFormNode node;
    CManualXForm turn, move;
    turn.m_transform.m_orientation.RotateZ(float(M_PI / 2));
    move.m_transform = At(1, 0, 0);
    CXFormMultiplyOperation multiply;
    node.PushControlOp(&turn, -1, false, false);
    node.PushControlOp(&move, -1, false, false);
    node.PushControlOp(&multiply, -1, false, false);
    CXForm expected;
    // The later push is placed in the space of the earlier one: the quarter turn carries (1, 0, 0)
    // onto the y axis. With the operands swapped the position would stay on x and the y check
    // below would fail.
    ConcatenateXForms(turn.m_transform, move.m_transform, expected);
    ExpectXFormNear(node.GetAnimatedTransform(), expected);
    EXPECT_GT(std::fabs(expected.m_position.y), 0.9f); // the move was turned
    node.ClearOpStack(false);

    ConstOp a(3.0f), b(5.0f);
    CXFormNode scalars;
    scalars.PushControlOp(&a, -1, false, false);
    scalars.PushControlOp(&b, -1, false, false);
    scalars.PushControlOp(&multiply, -1, false, false);
    EXPECT_FLOAT_EQ(scalars.EvaluateOpStackScalar(), 15.0f);
    scalars.ClearOpStack(false);
}

// The weight acts as a fractional operand index: its whole part picks an operand and its fraction
// mixes in the next one. Index 1.5 lies halfway between the values 2 and 3 and gives 2.5.
TEST(Blends, MultiBlendPicksNeighbouringOperands)
{
    CXFormNode node;
    ConstOp first(1.0f), second(2.0f), third(3.0f);
    CXFormMultiBlendOperation multi(3);
    node.PushControlOp(&first, -1, false, false);
    node.PushControlOp(&second, -1, false, false);
    node.PushControlOp(&third, -1, false, false);
    node.PushControlOp(&multi, -1, false, false);
    struct Case
    {
        float index;
        float expected; // 0: the identity / the scalar 1 for missing operands
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 2.0 the fraction is zero, so the third operand comes out unmixed although no fourth one
    // exists.
    const Case cases[] = {{1.5f, 2.5f}, {2.0f, 3.0f}, {0.0f, 1.0f}, {0.25f, 1.25f}, {1.0f, 2.0f}};
    for (const Case& c : cases)
    {
        multi.SetWeight(c.index);
        node.m_ownFlags &= uint16_t(~XFORM_VALID);
        ExpectXFormNear(node.GetAnimatedTransform(), At(c.expected));
        EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(), c.expected) << c.index;
    }
    // Outside the operands: operands that do not exist.
    for (float index : {3.0f, 5.0f, -1.0f, -3.5f, 1e30f, -1e30f, nan})
    {
        // Indexes this far out must not reach other stack entries or overflow when turned into an
        // integer; each neighbour that does not exist counts as the identity.
        multi.SetWeight(index);
        node.m_ownFlags &= uint16_t(~XFORM_VALID);
        node.GetAnimatedTransform();
        EXPECT_TRUE(node.GetAnimatedTransform().IsValid() || std::isnan(index)) << index;
    }
    // Both neighbours of index 4 are missing, so nothing but the identity and the scalar 1
    // remains.
    multi.SetWeight(4.0f);
    node.m_ownFlags &= uint16_t(~XFORM_VALID);
    ExpectXFormNear(node.GetAnimatedTransform(), CXForm());
    EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(), 1.0f);
    multi.SetWeight(2.5f); // between the third and a missing fourth
    // Halfway between the third operand's 3 and the missing operand's 1.
    EXPECT_FLOAT_EQ(node.EvaluateOpStackScalar(), 2.0f);
    node.ClearOpStack(false);
}

// The parameter comes first, then the four control values. The curve meets the outer two at 0 and
// 1; at one half the weights are 1/8, 3/8, 3/8 and 1/8, so 0, 2, 2, 0 gives 1.5.
TEST(Blends, CubicBezierScalar)
{
    EXPECT_FLOAT_EQ(CubicBezierScalar(0, 1, 2, 3, 4), 1);
    EXPECT_FLOAT_EQ(CubicBezierScalar(1, 1, 2, 3, 4), 4);
    EXPECT_FLOAT_EQ(CubicBezierScalar(0.5f, 0, 2, 2, 0), 1.5f);
    EXPECT_FLOAT_EQ(CubicBezierScalar(0.5f, 0, 0, 0, 8), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Playing

namespace
{

// root "Root" with children "Arm" (child "Hand") and "Leg", all with moving tracks.
struct Rig
{
    // Each header has one clip behind it, so the headers sit at the even indexes the accessors
    // use. Idle starts at key-track time 0, Wave at 1 and Lift at 2, so a position tells which
    // sequence produced it. Ghost names a node the rig does not have.
    Rig()
    {
        root.AddChild(&arm);
        arm.AddChild(&hand);
        root.AddChild(&leg);
        for (NamedNode* node : {&root, &arm, &hand, &leg})
        {
            tracks.push_back(MovingTracks(1.0f));
            node->SetKeyTracks(tracks.back().get());
        }
        table.Build({Header("Idle", 1), Clip("", 0, 30), Header("Wave", 1), Clip("", 30, 30),
                     Header("Lift", 1), Clip("Arm", 60, 30), Header("Ghost", 1), Clip("Tail", 0, 30)});
    }
    const CAnimationSequence* Idle() const { return table[0]; }
    const CAnimationSequence* Wave() const { return table[2]; }
    const CAnimationSequence* Lift() const { return table[4]; }
    const CAnimationSequence* Ghost() const { return table[6]; }

    NamedNode root{"Root"}, arm{"Arm"}, hand{"Hand"}, leg{"Leg"};
    std::vector<std::unique_ptr<CNodeKeyTracks>> tracks;
    Table table;
};

} // namespace

TEST(PlaySequence, WithoutBlendReplacesTheRunningSequence)
{
    Rig rig;
    rig.root.PlaySequence(rig.Idle(), 0, 0, true, 1, -1);
    ASSERT_EQ(rig.root.m_animState.m_opStack.size(), 1u);
    CKeySequenceXForm* idle = rig.root.m_animState.GetPrimaryKeySequence();
    ASSERT_NE(idle, nullptr);
    // One operation is shared by all four stacks, so advancing it once moves the whole tree.
    EXPECT_EQ(idle->m_drivenNodes.size(), 4u);
    EXPECT_EQ(idle->m_coversTree, 1);

    rig.root.PlaySequence(rig.Wave(), 0, 0, true, 1, -1);
    for (NamedNode* node : {&rig.root, &rig.arm, &rig.hand, &rig.leg})
        ASSERT_EQ(node->m_animState.m_opStack.size(), 1u) << node->GetName();
    EXPECT_EQ(rig.root.m_animState.GetPrimarySequence(), rig.Wave());
    // The old operation has lost its nodes but is still owned, which is why it can be read here.
    // The next AdvanceOwnedOps deletes it, and the pointer must not be used after that.
    EXPECT_TRUE(idle->m_drivenNodes.empty());
    EXPECT_EQ(rig.root.m_animState.m_ownedOps.size(), 2u);
    rig.root.AdvanceOwnedOps(0.1f);
    EXPECT_EQ(rig.root.m_animState.m_ownedOps.size(), 1u); // the idle sequence is gone
}

TEST(PlaySequence, WithBlendStacksOldNewBlendThenKeepsTheNew)
{
    Rig rig;
    rig.root.PlaySequence(rig.Idle(), 0, 0, true, 1, -1);
    CXFormControlOp* idle = rig.root.m_animState.m_opStack[0].m_op;
    rig.root.PlaySequence(rig.Wave(), 0, 0.5f, true, 1, -1);
    // A child's stack holds the very same three operations as the root's, which the comparison
    // with the root checks by pointer.
    const std::vector<CXFormControlOp*> ops = Ops(rig.hand);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0], idle);
    EXPECT_EQ(ops[1]->m_typeCode, XFORM_OP_KEY_SEQUENCE);
    EXPECT_EQ(ops[2]->m_typeCode, XFORM_OP_AUTO_BLEND);
    EXPECT_EQ(ops[2]->m_coversTree, 1);
    EXPECT_EQ(Ops(rig.root), ops);

    // Halfway: between idle (key-track time 0.25) and wave (1 + 0.25).
    rig.root.AdvanceOwnedOps(0.25f);
    ExpectXFormNear(Animated(rig.leg), At(0.25f + 0.5f * 1.0f));

    // The second quarter second completes the 0.5 s blend, so the old sequence and the blend leave
    // every node's stack.
    rig.root.AdvanceOwnedOps(0.25f);
    for (NamedNode* node : {&rig.root, &rig.arm, &rig.hand, &rig.leg})
        EXPECT_EQ(Ops(*node), (std::vector<CXFormControlOp*>{ops[1]})) << node->GetName();
    // The idle sequence lost its last node during the previous pass; a further pass with no time
    // step removes it from the owned list.
    rig.root.AdvanceOwnedOps(0.0f);
    EXPECT_EQ(rig.root.m_animState.m_ownedOps, (std::vector<CXFormControlOp*>{ops[1]}));
    // Wave has run for 0.5 s from its start at 1, and the pass with step zero added nothing.
    ExpectXFormNear(Animated(rig.leg), At(1.5f));
}

TEST(PlaySequence, NoBlendWhereThereIsNothingToBlendFrom)
{
    Rig rig;
    rig.root.PlaySequence(rig.Idle(), 0, 0, false, 1, -1); // the root alone
    rig.root.PlaySequence(rig.Wave(), 0, 0.5f, true, 1, -1);
    // Each node decides for itself: the root had a sequence to blend from and gets three entries,
    // the arm's stack was empty and it takes the new sequence alone.
    EXPECT_EQ(rig.root.m_animState.m_opStack.size(), 3u);
    EXPECT_EQ(rig.arm.m_animState.m_opStack.size(), 1u);
    CXFormControlOp* blend = rig.root.m_animState.m_opStack[2].m_op;
    EXPECT_EQ(blend->m_coversTree, 0); // not everywhere
    EXPECT_EQ(rig.root.m_animState.m_opStack[1].m_op->m_coversTree, 1);
}

TEST(PlaySequence, CurvedBlendHoldsThenReturnsToTheOldAnimation)
{
    Rig rig;
    rig.root.PlaySequence(rig.Idle(), 0, 0, true, 1, -1);
    rig.arm.PlaySequenceCurved(rig.Wave(), 0, 1, 1.0f, 0, 2, 2, 0, true, -1);
    // The arm owns both operations; the blend covers the arm's tree like the sequence.
    EXPECT_EQ(rig.arm.m_animState.m_ownedOps.size(), 2u);
    const std::vector<CXFormControlOp*> ops = Ops(rig.hand);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[1]->m_coversTree, 1); // the arm played itself whole
    EXPECT_EQ(ops[2]->m_coversTree, 1);
    // Idle is owned by the root and the other two operations by the arm, so both nodes have to be
    // advanced by the same step to keep the sequences in time.
    rig.arm.AdvanceOwnedOps(0.5f);
    rig.root.AdvanceOwnedOps(0.5f);
    ExpectXFormNear(Animated(rig.hand), At(1.5f)); // weight 1: wave at 0.5
    rig.arm.AdvanceOwnedOps(0.5f);
    rig.root.AdvanceOwnedOps(0.5f);
    // The curve ends at 0, so the old operation is the one kept, although wave was fully visible
    // halfway through.
    EXPECT_EQ(Ops(rig.hand), (std::vector<CXFormControlOp*>{ops[0]}));
    ExpectXFormNear(Animated(rig.hand), At(0.0f)); // idle looped back to 0
    // The leg lies outside the arm's tree and was never given the blend.
    EXPECT_EQ(Ops(rig.leg), (std::vector<CXFormControlOp*>{ops[0]}));
}

TEST(PlaySequence, ClipNamesTheTargetNode)
{
    Rig rig;
    rig.root.PlaySequence(rig.Lift(), 0.5f, 0, true, 1, -1);
    // The clip names the arm, so playing starts there and runs down to the hand; the calling node
    // and its other branch are left alone.
    EXPECT_TRUE(rig.root.m_animState.m_opStack.empty());
    EXPECT_TRUE(rig.leg.m_animState.m_opStack.empty());
    ASSERT_EQ(rig.arm.m_animState.m_opStack.size(), 1u);
    ASSERT_EQ(rig.hand.m_animState.m_opStack.size(), 1u);
    // The operation is owned by the root but reaches only part of that tree, so it does not count
    // as covering it.
    EXPECT_EQ(rig.arm.m_animState.m_opStack[0].m_op->m_coversTree, 0);
    // Lift begins at frame 60, which is 2 s, plus the start time 0.5.
    ExpectXFormNear(rig.hand.GetAnimatedTransform(), At(2.5f));
    EXPECT_EQ(rig.root.m_animState.m_ownedOps.size(), 1u); // owned by the root of the hierarchy

    test::LogCapture log;
    rig.root.PlaySequence(rig.Ghost(), 0, 0.5f, true, 1, -1);
    EXPECT_EQ(log.Text(), "CXFormNode: Specified Child Node 'Tail' does not exist!\n");
    // A target that is not found leaves nothing behind: no operation is kept by the root, and the
    // running sequence stays on the hand.
    EXPECT_EQ(rig.root.m_animState.m_ownedOps.size(), 1u);
    EXPECT_EQ(rig.hand.m_animState.m_opStack.size(), 1u);
}

TEST(PlaySequence, SeparateAnimationRootsKeepTheirStacks)
{
    Rig rig;
    rig.arm.m_animState.m_separateAnimRoot = 1;
    rig.arm.PlaySequence(rig.Wave(), 0, 0, true, 1, -1);
    CXFormControlOp* own = rig.arm.m_animState.m_opStack[0].m_op;
    rig.root.PlaySequence(rig.Idle(), 0, 0, true, 1, -1);
    // A play from above stops at the separate root and so misses everything under it too, which is
    // why the hand also keeps the arm's operation.
    EXPECT_EQ(Ops(rig.arm), (std::vector<CXFormControlOp*>{own}));
    EXPECT_EQ(Ops(rig.hand), (std::vector<CXFormControlOp*>{own}));
    ASSERT_EQ(rig.leg.m_animState.m_opStack.size(), 1u);
    EXPECT_EQ(rig.root.m_animState.m_opStack[0].m_op->m_coversTree, 0); // something was skipped
    rig.arm.PlaySequence(rig.Idle(), 0, 0, false, 1, -1); // the arm itself is the target, not skipped
    EXPECT_EQ(rig.arm.m_animState.m_opStack.size(), 1u);
    // The flag holds off plays that come from a parent, not those made on the node itself.
    EXPECT_EQ(rig.arm.m_animState.GetPrimarySequence(), rig.Idle());
}

TEST(PlaySequence, BelowAMarkerWithAndWithoutDroppingCovered)
{
    Rig rig;
    rig.root.PlaySequence(rig.Idle(), 0, 0, false, 1, -1);
    CXFormControlOp* idle = rig.root.m_animState.m_opStack[0].m_op;
    // The last argument names the marker to go below; -1 stands for none, so this one lands on top
    // of the idle sequence.
    CXFormControlOp* marker = rig.root.PushMarker(4, false, -1);
    CManualXForm overlay;
    rig.root.PushControlOp(&overlay, -1, false, false);
    // Without a blend the covered idle sequence is dropped; the marker's operand is the new one.
    rig.root.PlaySequence(rig.Wave(), 0, 0, false, 1, 4);
    std::vector<CXFormControlOp*> ops = Ops(rig.root);
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0]->m_typeCode, XFORM_OP_KEY_SEQUENCE);
    EXPECT_NE(ops[0], idle);
    // Each stack entry records which operation consumes it. After the swap it is the new sequence
    // that has to feed the marker.
    EXPECT_EQ(rig.root.m_animState.m_opStack[0].m_consumer, marker);
    EXPECT_EQ(ops[1], marker);
    EXPECT_EQ(ops[2], &overlay);
    EXPECT_EQ(rig.root.m_animState.GetPrimarySequence(), rig.Wave());

    // With a blend the old one stays as the blend's operand, all below the marker.
    CXFormControlOp* wave = ops[0];
    rig.root.PlaySequence(rig.Idle(), 0, 0.5f, false, 1, 4);
    ops = Ops(rig.root);
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0], wave);
    EXPECT_EQ(ops[2]->m_typeCode, XFORM_OP_AUTO_BLEND);
    // The blend now feeds the marker, with both sequences beneath it as its own operands.
    EXPECT_EQ(rig.root.m_animState.m_opStack[2].m_consumer, marker);
    EXPECT_EQ(ops[3], marker);
    EXPECT_EQ(rig.root.m_animState.GetPrimarySequence(), rig.Idle());
    // The overlay is a local declared after the rig and is destroyed first, so the stack is
    // emptied while it still exists.
    rig.root.ClearOpStack(true);
}

TEST(PlaySequence, ABottomMarkerMeansNoBlend)
{
    Rig rig;
    rig.root.PushMarker(1, false, -1);
    rig.root.PlaySequence(rig.Idle(), 0, 0.5f, false, 1, 1);
    // A blend of 0.5 s was asked for, but with nothing below the marker there is no old operand,
    // so the sequence goes in alone.
    const std::vector<CXFormControlOp*> ops = Ops(rig.root);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0]->m_typeCode, XFORM_OP_KEY_SEQUENCE);
    EXPECT_EQ(ops[1]->m_typeCode, XFORM_OP_MARKER);
    // The sequence went below the marker, into the base segment.
    EXPECT_EQ(rig.root.m_animState.GetPrimaryKeySequence(), ops[0]);
}

TEST(PlaySequence, WorldPositionsOfATwoBoneTreeMatchTheTracks)
{
    // Bone 1 turns about z at 1 radian per second and moves along x; bone 2 hangs 2 units out on x
    // and moves along y at 0.5 units per second.
    NamedNode bone1("Bone1"), bone2("Bone2");
    const CXForm offset = At(2, 0, 0);
    bone1.AddChild(&bone2, &offset);
    CNodeKeyTracks t1, t2;
    t1.m_rate = t2.m_rate = kRate;
    t1.m_inverseRate = t2.m_inverseRate = 1.0f / kRate;
    // Over a 10 s interval the inverse is 0.1, and 10 units in 10 s give the speed of 1 per
    // second.
    t1.m_positionKeys = {CPositionKey{0, 0.1f, C3DVector(0, 0, 0)}, CPositionKey{10, 0, C3DVector(10, 0, 0)}};
    std::vector<CQuaternionKey> rotation;
    for (int i = 0; i <= 10; ++i)
    {
        COrientation r;
        r.RotateZ(0.1f * float(i));
        CQuaternionKey key;
        key.m_time = 0.1f * float(i);
        // Rotation keys are 0.1 s apart, so the inverse interval is 10. Each key turns 0.1 radian
        // further, which makes 1 radian per second.
        key.m_inverseInterval = 10.0f;
        key.m_rotation.SetFromOrientation(r);
        rotation.push_back(key);
    }
    t1.m_rotationKeys = rotation;
    t2.m_positionKeys = {CPositionKey{0, 0.1f, C3DVector(0, 0, 0)}, CPositionKey{10, 0, C3DVector(0, 5, 0)}};
    t1.m_hasTransformKeys = t2.m_hasTransformKeys = 1;
    bone1.SetKeyTracks(&t1);
    bone2.SetKeyTracks(&t2);

    Table table;
    table.Build({Header("Swing", 1, WRAP_CLAMP, 1), Clip("", 0, 30, WRAP_CLAMP)});
    bone1.PlaySequence(table[0], 0, 0, true, 1, -1);
    for (float time : {0.0f, 0.3f, 0.55f, 0.9f})
    {
        // One operation drives both bones, so setting the time on the first also moves the second.
        bone1.m_animState.SetPrimarySequenceTime(time);
        CXForm a1, a2;
        CKeyInterval interval;
        t1.SampleTransform(time, a1, interval);
        t2.SampleTransform(time, a2, interval);
        CXForm w1;
        w1.SetConcatenation(CXForm(), a1);
        CXForm placed, w2;
        // The child's fixed offset goes between the parent's world transform and its own
        // animation. Applying it after the animation would be a different order and could give
        // another place once rotation is involved.
        placed.SetConcatenation(offset, a2);
        w2.SetConcatenation(w1, placed);
        ExpectXFormNear(bone1.GetWorldXForm(), w1);
        ExpectXFormNear(bone2.GetWorldXForm(), w2);
        // By hand: bone 2's origin (2, 0.5 t) turned by t about z, then moved by t along x.
        COrientation turn;
        // A second route that does without the concatenation used above. At 0.3 s the point (2,
        // 0.15) turned by 0.3 radian is about (1.866, 0.734), and the move along x brings it to
        // (2.166, 0.734).
        turn.RotateZ(time);
        const C3DVector origin =
            CXForm(turn, C3DVector(time, 0, 0)).TransformPoint(C3DVector(2, 0.5f * time, 0));
        EXPECT_NEAR(bone2.GetWorldXForm().m_position.x, origin.x, 1e-3f) << time;
        EXPECT_NEAR(bone2.GetWorldXForm().m_position.y, origin.y, 1e-3f) << time;
    }
    bone1.ClearOpStack(true);
}

// ---------------------------------------------------------------------------------------------
// Primary sequence

TEST(PrimarySequence, QueriesTheTopKeySequenceBelowTheFirstMarker)
{
    Rig rig;
    CXFormAnimState& state = rig.root.m_animState;
    // With an empty stack the queries give neutral answers: no sequence, time 0, no active event,
    // and finished, so that code waiting for the end does not wait forever.
    EXPECT_EQ(state.FindMarkerSegmentEnd(-1), 0);
    EXPECT_EQ(state.GetPrimaryKeySequence(), nullptr);
    EXPECT_EQ(state.GetPrimarySequence(), nullptr);
    EXPECT_EQ(state.GetPrimarySequenceTime(), 0.0f);
    EXPECT_TRUE(state.IsPrimarySequenceFinished());
    EXPECT_EQ(state.IsPrimarySequenceEventActive(1), 0.0f);
    state.SetPrimarySequenceSpeed(2); // nothing to do
    state.SetPrimarySequenceTime(2);

    rig.root.PlaySequence(rig.Idle(), 0.25f, 0, false, 1, -1);
    rig.root.PushMarker(1, false, -1);
    rig.root.PushMarker(2, false, -1);
    rig.root.PushMarker(3, false, 2);
    // Stack: idle, marker 1, marker 3, marker 2.
    EXPECT_EQ(state.FindMarkerSegmentEnd(-1), 1);
    EXPECT_EQ(state.FindMarkerSegmentEnd(1), 2);
    EXPECT_EQ(state.FindMarkerSegmentEnd(3), 3);
    EXPECT_EQ(state.FindMarkerSegmentEnd(2), 4);
    EXPECT_EQ(state.FindMarkerSegmentEnd(9), 4);
    // The new sequence sits higher in the stack than idle, but only the segment below the first
    // marker is searched for the primary one.
    rig.root.PlaySequence(rig.Wave(), 0, 0, false, 1, 2); // below marker 2: not primary
    EXPECT_EQ(state.GetPrimarySequence(), rig.Idle());
    EXPECT_FLOAT_EQ(state.GetPrimarySequenceTime(), 0.25f);
    state.SetPrimarySequenceTime(0.75f);
    EXPECT_FLOAT_EQ(state.GetPrimaryKeySequence()->m_time, 0.75f);
    state.SetPrimarySequenceSpeed(3.0f);
    EXPECT_FLOAT_EQ(state.GetPrimaryKeySequence()->m_speed, 3.0f);
    EXPECT_FALSE(state.GetPrimaryKeySequence()->IsFrameMappingComputed());
}

TEST(PrimarySequence, FinishedAtTheDurationOrTwiceItForPingPong)
{
    Table table;
    table.Build({Header("Loop", 0, WRAP_LOOP, 2), Header("Bounce", 0, WRAP_PING_PONG, 2)});
    struct Case
    {
        uint32_t entry;
        float time;
        bool finished;
    };
    // The limit itself counts as finished, for a looping sequence too. Ping-pong has to run out
    // and back, so 2 s of duration finish at 4.
    const Case cases[] = {{0, 1.9f, false}, {0, 2.0f, true}, {0, 5.0f, true},
                          {1, 3.0f, false}, {1, 4.0f, true}, {1, 2.0f, false}};
    for (const Case& c : cases)
    {
        CXFormNode node;
        node.PlaySequence(table[c.entry], c.time, 0, false, 1, -1);
        EXPECT_EQ(node.m_animState.IsPrimarySequenceFinished(), c.finished) << c.entry << " " << c.time;
        // The operation's own test compares with the plain duration and ignores the wrap mode; at
        // 2.0 s the bouncing sequence is finished by this test but not by the one above.
        EXPECT_EQ(node.m_animState.GetPrimaryKeySequence()->IsFinished(), c.time >= 2.0f);
    }
}

TEST(PrimarySequence, EventOfThePrimarySequence)
{
    Table table;
    table.Build({Header("A", 2), Clip("", 0, 30), Event(4, 3, 3)});
    CXFormNode node;
    // 0.12 s is 3.6 frames, so frame 3, the first of event 4's three.
    node.PlaySequence(table[0], 0.12f, 0, false, 1, -1);
    EXPECT_EQ(node.m_animState.IsPrimarySequenceEventActive(4), 1.0f);
    EXPECT_EQ(node.m_animState.IsPrimarySequenceEventActive(5), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Pools

TEST(AnimPools, OperationsComeFromTheirPoolsAndGoBack)
{
    CMemoryManager manager;
    // Creating a manager makes it the current one, and Create looks the pools up there.
    ASSERT_EQ(GetMemoryManager(), &manager);
    manager.RegisterPool(
        KEY_SEQUENCE_POOL,
        std::make_unique<CPoolMemoryManager>(std::make_unique<TClassTraits<CKeySequenceXForm>>(), 2, 2, 12));
    manager.RegisterPool(AUTO_BLEND_POOL,
                         std::make_unique<CPoolMemoryManager>(
                             std::make_unique<TClassTraits<CXFormAutoBlendOperation>>(), 1, 1, 12));
    CPoolMemoryManager* sequences = manager.GetPool(KEY_SEQUENCE_POOL);
    CPoolMemoryManager* blends = manager.GetPool(AUTO_BLEND_POOL);
    {
        // The rig gets a scope of its own so that its operations return their blocks while the
        // manager and the pools still exist.
        Rig rig;
        for (int i = 0; i < 5; ++i)
            rig.root.PlaySequence(i % 2 ? rig.Wave() : rig.Idle(), 0, 0.5f, true, 1, -1);
        // No time passes between the plays, so no blend has ended and all five sequences are still
        // on the stacks as operands.
        EXPECT_EQ(sequences->GetLiveCount(), 5);
        EXPECT_EQ(blends->GetLiveCount(), 5); // the first blends nothing and drives no node
        for (CXFormControlOp* op : rig.root.m_animState.m_ownedOps)
        {
            // Each operation remembers the pool its block came from, which is where deletion
            // returns it.
            if (auto* ks = dynamic_cast<CKeySequenceXForm*>(op))
            {
                EXPECT_EQ(ks->m_pool, sequences);
            }
            if (auto* ab = dynamic_cast<CXFormAutoBlendOperation*>(op))
            {
                EXPECT_EQ(ab->m_pool, blends);
            }
        }
        // A step of 1 s is longer than each 0.5 s blend, so they all end at once; the pass with
        // step zero then clears the sequences left without nodes.
        rig.root.AdvanceOwnedOps(1.0f);
        rig.root.AdvanceOwnedOps(0.0f);
        EXPECT_EQ(sequences->GetLiveCount(), 1);
        EXPECT_EQ(blends->GetLiveCount(), 0);
        // Leaves a running blend and two sequences behind, so that the destructors have operations
        // to give back.
        rig.root.PlaySequence(rig.Idle(), 0, 0.5f, true, 1, -1);
        // The nodes' destructors take the operations off the stacks and delete them.
    }
    EXPECT_EQ(sequences->GetLiveCount(), 0);
    EXPECT_EQ(blends->GetLiveCount(), 0);
}

TEST(AnimPools, BlocksSmallerThanTheOperationAreNeverUsed)
{
    CMemoryManager manager;
    ASSERT_EQ(GetMemoryManager(), &manager);
    // The sizes of the operations' 32-bit ancestors.
    struct SmallTraits : CBlockTraits
    {
        explicit SmallTraits(uint32_t size) : m_size(size) {}
        uint32_t GetSize() const override { return m_size; }
        const char* GetName() const override { return "small"; }
        uint32_t m_size;
    };
    // Both block sizes are below what the operations need today. Create compares sizes first and
    // takes the heap, because building an operation in such a block would write past its end.
    manager.RegisterPool(KEY_SEQUENCE_POOL,
                         std::make_unique<CPoolMemoryManager>(std::make_unique<SmallTraits>(56), 4, 4, 12));
    manager.RegisterPool(AUTO_BLEND_POOL,
                         std::make_unique<CPoolMemoryManager>(std::make_unique<SmallTraits>(68), 4, 4, 12));
    test::LogCapture log;
    CKeySequenceXForm* sequence = CKeySequenceXForm::Create();
    CXFormAutoBlendOperation* blend = CXFormAutoBlendOperation::Create(1.0f, 0, 1, 1, 0);
    EXPECT_EQ(sequence->m_pool, nullptr);
    EXPECT_EQ(blend->m_pool, nullptr);
    // The start weight comes from the first curve value, here 0, and passing curve values is what
    // turns the curve on.
    EXPECT_EQ(blend->m_weight, 0.0f);
    EXPECT_EQ(blend->m_useCurve, 1);
    EXPECT_EQ(manager.GetPool(KEY_SEQUENCE_POOL)->GetLiveCount(), 0);
    EXPECT_EQ(manager.GetPool(AUTO_BLEND_POOL)->GetLiveCount(), 0);
    // With no pool recorded, deletion goes to the heap.
    delete sequence;
    delete blend;
}

TEST(AnimPools, WithoutAMemoryManagerTheHeap)
{
    // Holds only if managers made by other tests were no longer current when they were destroyed.
    ASSERT_EQ(GetMemoryManager(), nullptr);
    CKeySequenceXForm* sequence = CKeySequenceXForm::Create();
    EXPECT_EQ(sequence->m_pool, nullptr);
    EXPECT_EQ(sequence->m_speed, 1.0f);
    // A computed offset is first frame over rate, so a clip with a positive rate cannot produce a
    // negative one.
    EXPECT_EQ(sequence->m_frameOffset, -1.0f);
    delete sequence;
}

TEST(AnimPools, TheWorldMakesPoolsThatHoldTheOperations)
{
    // The seams are global and shared between tests, so they are put back to their defaults both
    // before and after.
    GetWorldSeams() = CWorldSeams{};
    // Has to run before the world is initialised, since the world takes its pool object sizes from
    // what is registered here.
    RegisterAnimation();
    EXPECT_EQ(GetAnimPoolObjectSize(KEY_SEQUENCE_POOL), sizeof(CKeySequenceXForm));
    EXPECT_EQ(GetAnimPoolObjectSize(AUTO_BLEND_POOL), sizeof(CXFormAutoBlendOperation));
    // An index that belongs to neither operation reports size 0.
    EXPECT_EQ(GetAnimPoolObjectSize(2), 0u);
    {
        // The world owns the memory manager, so the scope ends its pools before the global state
        // is reset.
        CGameWorld world;
        world.Init(nullptr, nullptr, nullptr, false);
        CMemoryManager* manager = world.GetMemoryManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(GetMemoryManager(), manager);
        // Blocks may be larger than the operation but never smaller, or Create would pass the pool
        // over for the heap.
        EXPECT_GE(manager->GetPool(KEY_SEQUENCE_POOL)->GetObjectSize(), sizeof(CKeySequenceXForm));
        EXPECT_GE(manager->GetPool(AUTO_BLEND_POOL)->GetObjectSize(), sizeof(CXFormAutoBlendOperation));
        CKeySequenceXForm* sequence = CKeySequenceXForm::Create();
        EXPECT_EQ(sequence->m_pool, manager->GetPool(KEY_SEQUENCE_POOL));
        // Deleted while the world still exists, since the block goes back to a pool the world
        // owns.
        delete sequence;
        EXPECT_EQ(manager->GetPool(KEY_SEQUENCE_POOL)->GetLiveCount(), 0);
    }
    GetWorldSeams() = CWorldSeams{};
    // The registration is global as well, so it is set to null rather than left for later tests.
    RegisterAttachPointType(ATTACH_ANIMATION_INFO, nullptr);
}
