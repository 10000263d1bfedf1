// Cost of playing a looping sequence on a 60-node skeleton through the op stacks (advancing the
// owner's operations and bringing every world transform up to date) while a blend from an earlier
// sequence is still running, against sampling every node's tracks directly at the same time.
#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "anim/XFormNode.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int BONES = 60;
constexpr int KEYS = 61; // two seconds at 30 frames per second
constexpr float RATE = 30.0f;
constexpr float FRAME = 1.0f / 60.0f;

class Bone : public CXFormNode
{
public:
    explicit Bone(std::string name) : m_name(std::move(name)) {}
    const char* GetName() const override { return m_name.c_str(); }

private:
    std::string m_name;
};

std::unique_ptr<CNodeKeyTracks> MakeTracks(int bone)
{
    auto tracks = std::make_unique<CNodeKeyTracks>();
    tracks->m_rate = RATE;
    tracks->m_inverseRate = 1.0f / RATE;
    for (int k = 0; k < KEYS; ++k)
    {
        const float t = float(k) / RATE;
        const float inverse = k + 1 < KEYS ? RATE : 0.0f;
        tracks->m_positionKeys.push_back(
            CPositionKey{t, inverse, C3DVector(1.0f + 0.01f * float(k), 0.0f, 0.0f)});
        COrientation r;
        r.RotateZ(0.02f * float(k) + 0.01f * float(bone));
        CQuaternionKey key;
        key.m_time = t;
        key.m_inverseInterval = inverse;
        key.m_rotation.SetFromOrientation(r);
        tracks->m_rotationKeys.push_back(key);
    }
    tracks->m_hasTransformKeys = 1;
    return tracks;
}

CAnimationSequence Entry(const char* name, uint32_t kind, uint32_t first, uint32_t frames)
{
    CAnimationSequence s;
    s.SetName(name);
    s.m_kind = kind;
    s.m_wrapMode = WRAP_LOOP;
    s.m_firstFrame = first;
    s.m_frameCount = frames;
    s.m_duration = float(frames) / RATE;
    s.m_inverseDuration = RATE / float(frames);
    s.m_countOrId = kind == ANIM_SEQUENCE_KIND_HEADER ? 1 : 0;
    return s;
}

// A skeleton of four chains of fifteen bones under the first, with its tracks and a table of two
// looping one-second sequences ("idle" over frames 0..29, "walk" over 30..59).
struct Skeleton
{
    Skeleton()
    {
        for (int i = 0; i < BONES; ++i)
        {
            bones.push_back(std::make_unique<Bone>("Bone" + std::to_string(i)));
            tracks.push_back(MakeTracks(i));
            bones.back()->SetKeyTracks(tracks.back().get());
            if (i > 0)
            {
                const int parent = i <= 4 ? 0 : i - 4;
                const CXForm offset(C3DVector(0.0f, 1.0f, 0.0f));
                bones[size_t(parent)]->AddChild(bones.back().get(), &offset);
            }
        }
        table.AllocateSequences(4);
        *table.GetSequence(0) = Entry("idle", ANIM_SEQUENCE_KIND_HEADER, 0, 30);
        *table.GetSequence(1) = Entry("", ANIM_SEQUENCE_KIND_CLIP, 0, 30);
        *table.GetSequence(2) = Entry("walk", ANIM_SEQUENCE_KIND_HEADER, 30, 30);
        *table.GetSequence(3) = Entry("", ANIM_SEQUENCE_KIND_CLIP, 30, 30);
    }
    ~Skeleton()
    {
        // Children first, so no node walks an orphaned subtree on its way out.
        while (!bones.empty())
            bones.pop_back();
    }

    std::vector<std::unique_ptr<Bone>> bones;
    std::vector<std::unique_ptr<CNodeKeyTracks>> tracks;
    CAnimationInfo table;
};

void BM_SkeletonSequenceUnderRunningBlend(benchmark::State& state)
{
    Skeleton skeleton;
    CXFormNode& root = *skeleton.bones[0];
    root.PlaySequence(skeleton.table.FindSequence("idle", false), 0.0f, 0.0f, true, 1.0f, -1);
    // A blend far longer than the run: both sequences are sampled on every frame.
    root.PlaySequence(skeleton.table.FindSequence("walk", false), 0.0f, 1e9f, true, 1.0f, -1);
    for (auto _ : state)
    {
        root.AdvanceOwnedOps(FRAME);
        for (const auto& bone : skeleton.bones)
            benchmark::DoNotOptimize(bone->GetWorldXForm());
    }
    state.SetItemsProcessed(state.iterations() * BONES);
}
BENCHMARK(BM_SkeletonSequenceUnderRunningBlend);

void BM_SkeletonSequenceAlone(benchmark::State& state)
{
    Skeleton skeleton;
    CXFormNode& root = *skeleton.bones[0];
    root.PlaySequence(skeleton.table.FindSequence("walk", false), 0.0f, 0.0f, true, 1.0f, -1);
    for (auto _ : state)
    {
        root.AdvanceOwnedOps(FRAME);
        for (const auto& bone : skeleton.bones)
            benchmark::DoNotOptimize(bone->GetWorldXForm());
    }
    state.SetItemsProcessed(state.iterations() * BONES);
}
BENCHMARK(BM_SkeletonSequenceAlone);

// The floor: one transform sample per node at the frame the sequence would map to, no hierarchy.
void BM_SampleTracksDirectly(benchmark::State& state)
{
    Skeleton skeleton;
    const CAnimationSequence& clip = *skeleton.table.GetSequence(3);
    float time = 0.0f;
    CXForm out;
    CKeyInterval interval;
    for (auto _ : state)
    {
        time += FRAME;
        const float frame = clip.WrapTime(time) + float(clip.m_firstFrame) / RATE;
        for (const auto& tracks : skeleton.tracks)
        {
            tracks->SampleTransform(frame, out, interval);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * BONES);
}
BENCHMARK(BM_SampleTracksDirectly);

} // namespace
