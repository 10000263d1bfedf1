// The placed half of a drawable: initial state, opacity and fade, the random sequence and the
// batch key.
#include "mesh/RenderableInstance.h"

#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/RenderableSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

// Counts the opacity hook's calls.
class CountingInstance : public CRenderableInstance
{
public:
    // Counting the calls lets the tests tell a value that was reapplied from one that was found
    // unchanged.
    void OnOpacityChanged() override { ++m_changes; }
    int m_changes = 0;
};

// An operation whose scalar channel is whatever the test sets.
class ScalarOp : public CXFormControlOp
{
public:
    // Stands in for an animation in the fade tests: it leaves the transform alone and ignores the
    // time and the cache, so a new m_value is seen at the next evaluation.
    ScalarOp() : CXFormControlOp(XFORM_OP_MANUAL, 0) {}
    void Apply(CXForm&, CXFormNode*, int) override {}
    float EvaluateScalar(CXFormNode*, int, CScalarCache*) override { return m_value; }
    float m_value = 1.0f;
};

// The least that makes CGeometryBuffer concrete: it has no faces, vertices or channels. The batch
// key test needs it only as a carrier for the batch handle.
class EmptyGeometry : public CGeometryBuffer
{
public:
    void GetVertexPosition(uint32_t, C3DVector&) const override {}
    void GetNormal(uint32_t, C3DVector&) const override {}
    uint32_t GetFaceCount() const override { return 0; }
    uint32_t GetVertexCount() const override { return 0; }
    uint32_t GetFaceVertex(uint32_t, uint32_t) const override { return 0; }
    uint32_t GetNormalCount() const override { return 0; }
    uint32_t GetFaceCornerNormal(uint32_t, uint32_t) const override { return 0; }
    void GetChannelIds(std::vector<uint32_t>&) const override {}
    uint32_t GetChannelEntryCount(uint32_t) const override { return 0; }
    int32_t GetFaceCornerUV(uint32_t, uint32_t, uint32_t) const override { return -1; }
};

CShaderInterface* FakeShader(uintptr_t address)
{
    return reinterpret_cast<CShaderInterface*>(address); // compared and folded, never called
}

TEST(RenderableInstance, StartsWithTheTablesValues)
{
    CRenderableInstance instance;
    EXPECT_EQ(instance.m_lightReceiver, nullptr);
    EXPECT_EQ(instance.m_currentShader, nullptr);
    EXPECT_EQ(instance.GetSource(), nullptr);
    EXPECT_EQ(instance.m_skeletonNodes, nullptr);
    for (float channel : instance.m_colorMultiplier)
        EXPECT_EQ(channel, 1.0f);
    EXPECT_EQ(instance.m_imposterSlot, -1);
    EXPECT_EQ(instance.m_reflectionMap, -1);
    EXPECT_EQ(instance.m_refractionMap, -1);
    EXPECT_EQ(instance.m_shaderParameter, 1.0f);
    EXPECT_EQ(instance.m_groundNormal.z, 1.0f);
    EXPECT_EQ(instance.m_scalarCache.m_value, 1.0f);
    // With the start after the end, no time lies inside the interval, so a fresh cache cannot pass
    // for a valid result.
    EXPECT_GT(instance.m_scalarCache.m_start, instance.m_scalarCache.m_end) << "an empty interval";
    EXPECT_EQ(instance.m_fade, 1.0f);
    EXPECT_EQ(instance.m_userOpacity, 1.0f);
    EXPECT_EQ(instance.m_randomSeed, 0u);
    EXPECT_EQ(instance.m_shadowMaterial, nullptr);
    EXPECT_EQ(instance.m_shadowReach, 3.0f);
    EXPECT_EQ(instance.m_castsShadow, 0);
    EXPECT_EQ(instance.m_excludeFlaggedMaterials, 0);
    EXPECT_EQ(instance.m_hidden, 0);
    EXPECT_EQ(instance.GetMorphWeights(), nullptr);

    // The base answers for an instance without sections.
    EXPECT_TRUE(instance.IsSectionInPass(3, 7));
    // All bits set: no clip plane is masked out for a missing section.
    EXPECT_EQ(instance.GetSectionClipMask(0), -1);
    EXPECT_EQ(instance.GetSectionMaterial(0), nullptr);
    EXPECT_EQ(instance.GetSectionLightmap(0), nullptr);
    EXPECT_EQ(instance.GetSectionMaterialState(0), nullptr);
    // Filled with recognisable values to show that a false answer leaves the caller's range
    // untouched.
    uint32_t range[2] = {7, 8};
    EXPECT_FALSE(instance.GetCustomRange(range));
    EXPECT_EQ(range[0], 7u);
    EXPECT_EQ(range[1], 8u);
    EXPECT_EQ(instance.GetName(), nullptr);
    EXPECT_TRUE(instance.IsVisible());
}

TEST(RenderableInstance, SetSourceTakesTheFirstShaderOrNone)
{
    // Declared before the instance that points to it, so it is destroyed after it.
    CRenderableSource source;
    CRenderableInstance instance;
    // A leftover shader is planted first; otherwise the null below could simply be the initial
    // value.
    instance.m_currentShader = FakeShader(0x40);
    instance.SetSource(&source);
    EXPECT_EQ(source.GetFirstLOD(), nullptr);
    EXPECT_EQ(instance.m_currentShader, nullptr) << "an empty shader list leaves the instance without one";
    // The second entry differs in shader and distance, so taking the wrong end of the list would
    // show.
    source.m_shaderLODs = {{FakeShader(0x100), std::numeric_limits<float>::max()}, {FakeShader(0x200), 40}};
    instance.SetSource(&source);
    EXPECT_EQ(instance.GetSource(), &source);
    EXPECT_EQ(instance.m_currentShader, FakeShader(0x100));
    // Clearing the source has to drop the shader too, since it came from that source's list.
    instance.SetSource(nullptr);
    EXPECT_EQ(instance.m_currentShader, nullptr);
}

TEST(RenderableInstance, OpacityIsClampedAndReportedOnlyOnChange)
{
    CountingInstance instance;
    // The value is kept as given and only the effective opacity is limited to 0..1, so
    // m_userOpacity stays at 2.
    instance.SetOpacity(2.0f);
    EXPECT_EQ(instance.GetOpacity(), 1.0f);
    EXPECT_EQ(instance.m_userOpacity, 2.0f);
    EXPECT_EQ(instance.m_changes, 0) << "still 1: nothing changed";
    instance.SetOpacity(-1.0f);
    EXPECT_EQ(instance.GetOpacity(), 0.0f);
    EXPECT_EQ(instance.m_changes, 1);
    EXPECT_FALSE(instance.IsVisible());
    instance.SetOpacity(0.25f);
    instance.SetOpacity(0.25f);
    EXPECT_EQ(instance.m_changes, 2) << "the same value twice: one call";
    // Written directly, so nothing is recomputed until SetOpacity. It then gets 0.5 x 0.5 = 0.25,
    // the value already in effect, and the hook stays silent.
    instance.m_fade = 0.5f;
    instance.SetOpacity(0.5f);
    EXPECT_EQ(instance.GetOpacity(), 0.25f) << "user opacity x fade";
    EXPECT_EQ(instance.m_changes, 2) << "a different user value with the same effect";
    instance.SetOpacity(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(instance.GetOpacity(), 0.0f) << "NaN stays out of the colour";
    EXPECT_TRUE(instance.IsVisible() == false);
    // The fade is still 0.5, so the opacity is above 0 again and the hidden flag alone makes the
    // instance invisible.
    instance.SetOpacity(1.0f);
    instance.m_hidden = 1;
    EXPECT_FALSE(instance.IsVisible());
}

TEST(RenderableInstance, FadeSnapsByTheSourcesMode)
{
    // One snap mode with the value fed in and the fade it must give.
    struct Case
    {
        int32_t mode;
        float value;
        float fade;
    };
    // Mode 0 passes the value through, mode 1 switches at 0.5, mode 2 still gives 0 at 0.99, and
    // mode 3 gives 1 for anything tested above 0. The pairs sit close to those thresholds.
    const Case cases[] = {{0, 0.49f, 0.49f}, {1, 0.5f, 1.0f},  {1, 0.49f, 0.0f}, {2, 0.99f, 0.0f},
                          {2, 1.5f, 1.0f},   {3, 0.01f, 1.0f}, {3, 0.0f, 0.0f}};
    for (const Case& test : cases)
    {
        // The operation and the source are declared before the instance that refers to them, and
        // the stack is emptied at the end of the pass, so the instance holds no pointer to a
        // destroyed local.
        ScalarOp op;
        CRenderableSource source;
        source.m_scalarSnapMode = test.mode;
        CountingInstance instance;
        instance.SetSource(&source);
        instance.PushControlOp(&op, -1, false, false);
        instance.SetOpacity(0.5f);
        // Setting the opacity to 0.5 has already called the hook; from here on only UpdateFade's
        // calls count.
        instance.m_changes = 0;
        op.m_value = test.value;
        instance.UpdateFade();
        EXPECT_EQ(instance.m_fade, test.fade) << "mode " << test.mode << " value " << test.value;
        const float expected = std::min(0.5f * test.fade, 1.0f);
        EXPECT_EQ(instance.m_colorMultiplier[3], expected) << "the opacity follows the fade";
        // A fade of 1 leaves the opacity at 0.5 and must not call the hook, while 0.49 gives 0.245
        // and calls it once.
        EXPECT_EQ(instance.m_changes, expected != 0.5f ? 1 : 0);
        instance.ClearOpStack(false);
    }
}

TEST(RenderableInstance, EmptyOpStackFadesToOne)
{
    CountingInstance instance;
    // The fade is set behind the instance's back, so SetOpacity brings the first change (to 0.25)
    // and UpdateFade the second (back to 1).
    instance.m_fade = 0.25f;
    instance.SetOpacity(1.0f);
    EXPECT_EQ(instance.m_colorMultiplier[3], 0.25f);
    instance.UpdateFade();
    EXPECT_EQ(instance.m_fade, 1.0f);
    EXPECT_EQ(instance.m_colorMultiplier[3], 1.0f);
    EXPECT_EQ(instance.m_changes, 2);
    instance.UpdateFade();
    EXPECT_EQ(instance.m_changes, 2) << "an unchanged fade reapplies nothing";
}

TEST(RenderableInstance, ScalarKeysDriveTheFadeWhenTheResultIsStale)
{
    CAnimationInfo table;
    table.AllocateSequences(1);
    CAnimationSequence* clip = table.GetSequence(0);
    clip->SetName("");
    clip->m_kind = ANIM_SEQUENCE_KIND_CLIP;
    clip->m_wrapMode = WRAP_LOOP;
    // The fields have to agree with each other: 30 frames at 30 per second last 1 second, whose
    // inverse is 1.
    clip->m_frameCount = 30;
    clip->m_framesPerSecond = 30;
    clip->m_duration = 1;
    clip->m_inverseDuration = 1;
    // The scalar equals the track's time over 0..100 seconds.
    CNodeKeyTracks tracks;
    tracks.m_rate = 30;
    tracks.m_inverseRate = 1.0f / 30;
    tracks.m_scalarKeys = {CScalarKey{0, 0.01f, 0, 100}, CScalarKey{100, 0, 100, 100}};

    CKeySequenceXForm op;
    CountingInstance instance;
    // The instance keeps a plain pointer to the tracks, which is why clearing their keys further
    // down takes effect at once.
    instance.SetKeyTracks(&tracks);
    // The clip stands at 0.5 seconds; as the scalar equals the time, the fade has to come out as
    // 0.5.
    op.SetSequence(clip, 0.5f, 1.0f);
    instance.PushControlOp(&op, -1, false, false);
    EXPECT_FLOAT_EQ(instance.GetOpacity(), 0.5f) << "a stale result refreshes the fade first";
    EXPECT_FLOAT_EQ(instance.m_fade, 0.5f);
    EXPECT_EQ(instance.m_changes, 1);

    // Moving the time makes the result stale again, so the next GetOpacity evaluates the keys
    // anew.
    op.SetTime(0.25f);
    EXPECT_FLOAT_EQ(instance.GetOpacity(), 0.25f);

    instance.GetAnimatedTransform(); // the op stack's result is current again
    ASSERT_TRUE(instance.m_ownFlags & XFORM_VALID);
    // A fade that matches neither the keys nor the opacity, planted as a marker: a new evaluation
    // would overwrite the 0.75.
    instance.m_fade = 0.75f;
    EXPECT_FLOAT_EQ(instance.GetOpacity(), 0.25f) << "a current result is not evaluated again";
    EXPECT_FLOAT_EQ(instance.m_fade, 0.75f);

    tracks.m_scalarKeys.clear();
    // The result is stale once more, but GetOpacity has no keys to evaluate and keeps both the
    // opacity and the planted fade.
    instance.InvalidateAllTransforms();
    EXPECT_FLOAT_EQ(instance.GetOpacity(), 0.25f) << "without scalar keys nothing is refreshed";
    instance.ClearOpStack(false);
}

TEST(RenderableInstance, NextRandomStepsTheSequence)
{
    CRenderableInstance instance;
    // The next state is seed x 1664525 + 1013904223, and that state is also what is returned. From
    // seed 0 the first number is therefore the increment itself.
    EXPECT_EQ(instance.NextRandom(), 1013904223u);
    EXPECT_EQ(instance.NextRandom(), 1013904223u * 1664525u + 1013904223u) << "wraps at 32 bits";
    EXPECT_EQ(instance.m_randomSeed, 1013904223u * 1664525u + 1013904223u);
}

TEST(RenderableInstance, BatchKeyHoldsThreeFoldedIdentities)
{
    // These constants pin the folding exactly. The shader's part has room for 12 bits in the key
    // and the source's part for 12 as well.
    EXPECT_EQ(FoldShaderAddress(reinterpret_cast<void*>(0x12345678)), 0xD70u);
    EXPECT_EQ(FoldSourceAddress(reinterpret_cast<void*>(0x12345678)), 0x1D1u);
    EXPECT_EQ(FoldShaderAddress(reinterpret_cast<void*>(0xFFFFF000u)), 0x007u);
    EXPECT_EQ(FoldSourceAddress(reinterpret_cast<void*>(0xFFFFF000u)), 0x001u);
    EXPECT_EQ(FoldShaderAddress(nullptr), 0u);

    CRenderableSource source;
    // Handed over to the source, which deletes it; the pointer is kept just to change the handle
    // below.
    auto* geometry = new EmptyGeometry;
    source.SetGeometry(geometry, true);
    CRenderableInstance instance;
    instance.SetSource(&source);
    instance.m_currentShader = FakeShader(0x12345678);
    // The source lies on the stack at an address that can differ from run to run, so its part is
    // computed instead of written as a constant.
    const uint32_t sourceBits = FoldSourceAddress(&source);
    // The key is 12 bits of shader, 8 of geometry handle and 12 of source. The expected handle
    // bits agree with an exclusive-or of the handle's four bytes: FF ^ FF ^ FF ^ FE = 01.
    EXPECT_EQ(instance.GetBatchKey(), 0xD70u << 20 | 0x01u << 12 | sourceBits)
        << "an unregistered geometry's -2 folds to 0x01";
    geometry->m_batchHandle = 0x01020304;
    // By the same folding, 01 ^ 02 ^ 03 ^ 04 = 04.
    EXPECT_EQ(instance.GetBatchKey(), 0xD70u << 20 | 0x04u << 12 | sourceBits);
    geometry->m_batchHandle = GEOMETRY_BATCH_NONE; // the source's destructor asks no rasterizer

    CRenderableInstance bare;
    // A missing geometry counts as 0, unlike an unregistered one, which contributes 0x01.
    EXPECT_EQ(bare.GetBatchKey(), 0u) << "no shader, no source, no geometry";
}

TEST(RenderableInstance, WorldBoundsCentreFollowsTheNode)
{
    CRenderableSource source;
    source.m_centre = C3DVector(1, 2, 3);
    CRenderableInstance parent, instance;
    instance.SetSource(&source);
    parent.AddChild(&instance);
    // The centre is given in the source's own space, so the parent's shift is added to it: 1 + 10
    // = 11 in x.
    parent.SetLocalTransform(CXForm(C3DVector(10, 0, 0)));
    C3DVector centre;
    instance.GetWorldBoundsCentre(centre);
    EXPECT_FLOAT_EQ(centre.x, 11);
    EXPECT_FLOAT_EQ(centre.y, 2);
    EXPECT_FLOAT_EQ(centre.z, 3);
    // Replaces the earlier shift instead of adding to it: x goes back to 1 and z becomes 3 - 3 =
    // 0.
    parent.SetLocalTransform(CXForm(C3DVector(0, 0, -3)));
    instance.GetWorldBoundsCentre(centre);
    EXPECT_FLOAT_EQ(centre.x, 1) << "a stale world transform is brought up to date";
    EXPECT_FLOAT_EQ(centre.z, 0);
    // Both nodes are locals, so the link between them is taken apart before either is destroyed.
    instance.Detach();
}

TEST(RenderableInstance, MorphWeightsBelongToTheInstance)
{
    auto instance = std::make_unique<CRenderableInstance>();
    instance->AllocateMorphWeights(4);
    ASSERT_NE(instance->GetMorphWeights(), nullptr);
    EXPECT_EQ(instance->GetMorphWeightCount(), 4u);
    EXPECT_EQ(instance->GetMorphWeights()[3], 0.0f);
    instance->GetMorphWeights()[3] = 0.5f;
    // Asking for no weights drops the old block, and the getter answers null instead of an empty
    // array.
    instance->AllocateMorphWeights(0);
    EXPECT_EQ(instance->GetMorphWeights(), nullptr);
    // Allocated again so that the deletion below has a block to free.
    instance->AllocateMorphWeights(2);
    CXFormNode* node = instance.release();
    delete node; // through the node's virtual destructor: the leak check sees the block freed
}

} // namespace
