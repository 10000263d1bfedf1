// Cost of the biped controller's tick on a 30-bone skinned mesh with three mix levels (walking
// between two cycles while the torso keeps turning), with every bone's world transform brought up
// to date afterwards, against bringing the same bones up to date through the network built by the
// controller without ticking it.
#include "anim/AnimationInfo.h"
#include "anim/BipedAnim.h"
#include "anim/ControlOps.h"
#include "anim/KeyTracks.h"
#include "core/DebugSwitches.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SkinWeights.h"
#include "params/MultiParamDef.h"
#include "params/ParamManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace
{

// A complete animated character is put together in memory: a skinned mesh from a bone table,
// moving key tracks for the bones, a table of named sequences on the time line of those tracks,
// and a controller configured by the text record. One benchmark changes targets, ticks the
// controller, advances the operations owned by the instance and then evaluates the bones. The
// other evaluates the same bones without ticking. Subtracting the second from the first leaves the
// controller's share, together with whatever extra evaluation its changes cause.
constexpr float RATE = 30.0f;
// Key 300 falls at 300 / 30 = 10 seconds; the extra key closes the last interval.
constexpr int KEYS = 301; // ten seconds of time line
constexpr float FRAME = 1.0f / 60.0f;

// Thirty bones: spine and head, a tail, two arms with fingers, two legs with toes.
const SkinnedBoneSpec BONES[] = {
    {"Pelvis", -1, C3DVector(0, 0, 1)},        {"Spine1", 0, C3DVector(0, 0, 0.3f)},
    {"Spine2", 1, C3DVector(0, 0, 0.3f)},      {"Spine3", 2, C3DVector(0, 0, 0.3f)},
    {"Neck", 3, C3DVector(0, 0, 0.3f)},        {"Head", 4, C3DVector(0, 0, 0.3f)},
    {"HeadNub", 5, C3DVector(0, 0, 0.3f)},     {"Tail", 0, C3DVector(-0.3f, 0, 0)},
    {"LClavicle", 3, C3DVector(0, 0.25f, 0)},  {"LUpperArm", 8, C3DVector(0, 0.3f, 0)},
    {"LForearm", 9, C3DVector(0, 0.3f, 0)},    {"LHand", 10, C3DVector(0, 0.3f, 0)},
    {"LFinger0", 11, C3DVector(0, 0.25f, 0)},  {"LFinger1", 12, C3DVector(0, 0.25f, 0)},
    {"RClavicle", 3, C3DVector(0, -0.25f, 0)}, {"RUpperArm", 14, C3DVector(0, -0.3f, 0)},
    {"RForearm", 15, C3DVector(0, -0.3f, 0)},  {"RHand", 16, C3DVector(0, -0.3f, 0)},
    {"RFinger0", 17, C3DVector(0, -0.25f, 0)}, {"RFinger1", 18, C3DVector(0, -0.25f, 0)},
    {"LThigh", 0, C3DVector(0, 0.25f, -0.3f)}, {"LCalf", 20, C3DVector(0, 0, -0.4f)},
    {"LFoot", 21, C3DVector(0, 0, -0.4f)},     {"LToe0", 22, C3DVector(0.25f, 0, 0)},
    {"LToe1", 23, C3DVector(0.25f, 0, 0)},     {"RThigh", 0, C3DVector(0, -0.25f, -0.3f)},
    {"RCalf", 25, C3DVector(0, 0, -0.4f)},     {"RFoot", 26, C3DVector(0, 0, -0.4f)},
    {"RToe0", 27, C3DVector(0.25f, 0, 0)},     {"RToe1", 28, C3DVector(0.25f, 0, 0)},
};
// Parent numbers in the table are positions in it, with -1 for the root, and a parent stands
// before its children. Inserting a bone therefore shifts the numbers that refer to later entries.
static_assert(std::size(BONES) == 30);

// Makes one track per bone with a position and a rotation key at each of the 301 times. The values
// change from key to key, so there are no still stretches where a sample could simply be kept.
std::unique_ptr<CNodeKeyTracksArray> MovingTracks(std::span<const SkinnedBoneSpec> bones)
{
    auto array = std::make_unique<CNodeKeyTracksArray>();
    for (size_t b = 0; b < bones.size(); ++b)
    {
        auto tracks = std::make_unique<CNodeKeyTracks>();
        tracks->m_nodeRef.SetName(bones[b].m_name);
        // Keys start at 1, so no bone gets the key 0.
        tracks->m_nodeRef.m_key = uint32_t(b + 1);
        tracks->m_rate = RATE;
        tracks->m_inverseRate = 1.0f / RATE;
        for (int k = 0; k < KEYS; ++k)
        {
            const float t = float(k) / RATE;
            // The inverse interval turns elapsed time into a fraction between two keys. The last
            // key has no successor, so it gets 0, which makes that fraction 0.
            const float inverse = k + 1 < KEYS ? RATE : 0.0f;
            tracks->m_positionKeys.push_back(CPositionKey{t, inverse, C3DVector(0.001f * float(k), 0, 0)});
            COrientation r;
            // The bone index shifts the phase, so bones swing differently, each within 0.3 radians
            // of its rest angle.
            r.RotateY(0.3f * std::sin(0.2f * float(k) + float(b)));
            CQuaternionKey key;
            key.m_time = t;
            key.m_inverseInterval = inverse;
            key.m_rotation.SetFromOrientation(r);
            tracks->m_rotationKeys.push_back(key);
        }
        tracks->m_hasTransformKeys = 1;
        array->m_records.push_back(std::move(tracks));
    }
    return array;
}

// Sequences in name order, each a header with its clip, one after another on the time line.
void FillTable(CAnimationInfo& table, std::vector<std::pair<std::string, float>> sequences)
{
    // Pairs compare by name first. The vector came in by value, so sorting does not disturb the
    // caller's list.
    std::sort(sequences.begin(), sequences.end());
    // Two slots per name: the header at 2 * i and its clip right behind it at 2 * i + 1.
    table.AllocateSequences(uint16_t(sequences.size() * 2));
    uint32_t frame = 0;
    for (size_t i = 0; i < sequences.size(); ++i)
    {
        // Seconds become frames at the track rate: a 2 second sequence takes 60 frames.
        const uint32_t frames = uint32_t(sequences[i].second * RATE);
        CAnimationSequence& header = *table.GetSequence(uint32_t(2 * i));
        header.SetName(sequences[i].first.c_str());
        header.m_kind = ANIM_SEQUENCE_KIND_HEADER;
        // The header announces one clip, the entry that follows it.
        header.m_countOrId = 1;
        header.m_wrapMode = WRAP_LOOP;
        header.m_duration = sequences[i].second;
        header.m_inverseDuration = 1.0f / sequences[i].second;
        CAnimationSequence& clip = *table.GetSequence(uint32_t(2 * i + 1));
        // Copied after the header is filled in, so the clip takes over wrap mode, duration and
        // inverse duration; the lines below change what differs.
        clip = header;
        // The name stays on the header alone.
        clip.SetName("");
        clip.m_kind = ANIM_SEQUENCE_KIND_CLIP;
        clip.m_countOrId = 0;
        clip.m_firstFrame = frame;
        clip.m_frameCount = frames;
        // The start wraps at 240 to keep clips on the 301-key line. In sorted order crouch_walk
        // starts at 204 and takes 42 frames, so the next one, idle, starts at 246 % 240 = 6.
        frame = (frame + frames) % 240;
    }
}

// The three levels list their cycles in rising order of speed, each list including a cycle of
// speed 0. The SequenceName values must match names given to FillTable, and the torso names must
// match entries of BONES. NumElements has to agree with the number of Elem entries beneath it.
const char* const RECORD = R"(BipedAnimConst = {
MixLevels = {
NumElements = 3
Elem0 = {
HeaderName = "stand"
WalkCylces = { NumElements = 4 Elem0 = { SequenceName = "stand_back" Speed = -1 } Elem1 = { SequenceName = "stand_still" Speed = 0 } Elem2 = { SequenceName = "stand_walk" Speed = 2 } Elem3 = { SequenceName = "stand_run" Speed = 4 } }
MinIdleTriggerTime = 1000
MaxIdleTriggerTime = 1000
MaxBlendAcceleration = 4
MaxSpineTilt = 0.5
MaxTorsoBlendSpeed = 1
TwistAxis = (0,0,1)
TiltAxis = (0,1,0)
}
Elem1 = {
HeaderName = "crouch"
WalkCylces = { NumElements = 3 Elem0 = { SequenceName = "crouch_back" Speed = -1 } Elem1 = { SequenceName = "crouch_still" Speed = 0 } Elem2 = { SequenceName = "crouch_walk" Speed = 1.5 } }
MaxBlendAcceleration = 4
MaxTorsoBlendSpeed = 1
TwistAxis = (0,0,1)
TiltAxis = (0,1,0)
}
Elem2 = {
HeaderName = "crawl"
WalkCylces = { NumElements = 2 Elem0 = { SequenceName = "crawl_still" Speed = 0 } Elem1 = { SequenceName = "crawl_walk" Speed = 1 } }
MaxBlendAcceleration = 4
MaxTorsoBlendSpeed = 1
TwistAxis = (0,0,1)
TiltAxis = (0,1,0)
}
}
MaxLevelBlendSpeed = 2
TorsoNodes = { NumElements = 3 Elem0 = "Spine1" Elem1 = "Spine2" Elem2 = "Spine3" }
}
)";

struct Biped
{
    // Order is essential here: parameter types before the schema, bones, tracks and sequence table
    // before the mesh is finished, then the instance, the record, and last the controller, which
    // takes both of them.
    Biped()
    {
        EngineDebug = false; // no stack dump of the torso
        m_params.RegisterBasicTypes();
        m_def = RegisterBipedAnimSchemas();
        SkinnedStrip skinned = BuildSkinnedBones(BONES);
        m_mesh = BuildShadedMesh("Biped", std::move(skinned.m_geometry), 0);
        // The skeleton and the geometry are moved out of the same strip, so the strip is spent
        // after this line.
        m_mesh->SetBoneTable(std::make_unique<CMeshSkeleton>(std::move(skinned.m_skeleton)));
        m_mesh->SetKeyTracks(MovingTracks(BONES));
        auto table = std::make_unique<CAnimationInfo>();
        table->m_attachType = ATTACH_ANIMATION_INFO;
        FillTable(*table, {{"idle", 4.0f},
                           {"stand_back", 1.0f},
                           {"stand_still", 2.0f},
                           {"stand_walk", 1.2f},
                           {"stand_run", 0.8f},
                           {"crouch_back", 1.2f},
                           {"crouch_still", 2.0f},
                           {"crouch_walk", 1.4f},
                           {"crawl_still", 2.0f},
                           {"crawl_walk", 1.6f}});
        m_mesh->AddAttachPoint(std::move(table), false, -1);
        FinishShadedMesh(*m_mesh, nullptr);
        m_instance = std::make_unique<CMeshInstance>();
        m_instance->Init(m_mesh.get(), nullptr, nullptr);
        m_record = m_params.ReadInstanceText(m_def, RECORD, false);
        m_controller = std::make_unique<CBipedAnimController>(m_instance.get(), m_record);
        // Walking between two cycles, halfway between standing and crouching.
        m_controller->SetTargetSpeed(1.0f);
        // Sets the current speed straight to the target, so the benchmark starts without a run-up.
        // A speed of 1 lies halfway between the standing cycles of speed 0 and 2, and two thirds
        // of the way between the crouching ones of 0 and 1.5.
        m_controller->m_currentSpeed = 1.0f;
        m_controller->m_levelBlend->SetWeight(0.5f);
    }
    // The controller goes first because it was built on the instance and the record. The record is
    // freed through the definition that read it, while the parameter manager, the first member, is
    // still alive.
    ~Biped()
    {
        m_controller.reset();
        m_instance.reset();
        m_def->DeleteInstance(&m_record);
    }

    void EvaluateBones()
    {
        // Without this the bones could answer from transforms kept from the previous call, and the
        // loop would measure lookups instead of evaluation.
        m_instance->InvalidateAllTransforms();
        for (CSkeletonNodeInstance* bone : m_instance->GetSkeletonNodes())
            benchmark::DoNotOptimize(bone->GetWorldXForm());
    }

    CParamManager m_params;
    CMultiParamDef* m_def = nullptr;
    std::unique_ptr<CShadedMesh> m_mesh;
    std::unique_ptr<CMeshInstance> m_instance;
    void* m_record = nullptr;
    std::unique_ptr<CBipedAnimController> m_controller;
};

// Each frame sets the targets, ticks the controller, then advances the instance's own operations
// by the same time step. The bones are evaluated last, so that they reflect the changes of this
// frame.
void BM_TickAndEvaluate(benchmark::State& state)
{
    Biped biped;
    float twist = 0.3f;
    int frame = 0;
    for (auto _ : state)
    {
        // The torso keeps turning; the level blend keeps both levels' walks running.
        if (++frame % 30 == 0)
            twist = -twist;
        biped.m_controller->SetTargetTwist(twist);
        // Frames 1 to 59 ask for level 1 and frames 60 to 119 for level 0, and so on, which keeps
        // changing the direction of the level blend.
        biped.m_controller->SetCurrentMixLevel(frame % 120 < 60 ? 1 : 0);
        biped.m_controller->Tick(FRAME);
        biped.m_instance->AdvanceOwnedOps(FRAME);
        biped.EvaluateBones();
    }
    // An item is one bone evaluated, in both benchmarks, so the rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) *
                            int64_t(biped.m_instance->GetSkeletonNodes().size()));
}
BENCHMARK(BM_TickAndEvaluate);

// Starts from the same constructed state, with its half-and-half level blend, and leaves the
// controller and the time alone; just the bone evaluation repeats.
void BM_EvaluateWithoutTick(benchmark::State& state)
{
    Biped biped;
    for (auto _ : state)
        biped.EvaluateBones();
    state.SetItemsProcessed(int64_t(state.iterations()) *
                            int64_t(biped.m_instance->GetSkeletonNodes().size()));
}
BENCHMARK(BM_EvaluateWithoutTick);

} // namespace
