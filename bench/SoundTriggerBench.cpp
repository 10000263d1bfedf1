// 500 sound-trigger groups of 4 states each, every group on its own instance with a looping key
// sequence, updated as carriers update them, beside a plain loop of the crossing test over the same
// sequence times.
#include "support/RecordingSoundMan.h"

#include "anim/AnimationInfo.h"
#include "anim/ControlOps.h"
#include "media/SoundTriggers.h"
#include "mesh/MeshBuilders.h"
#include "mesh/MeshInstance.h"
#include "mesh/ShadedMesh.h"
#include "mesh/ShadedMeshBuilders.h"
#include "mesh/SoundTrigger.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// A sequence lasts 2.0 s, so at STEP a group goes once round in 60 updates. The four trigger times
// lie inside that span, 0.5 s apart, and all of them are passed on every round.
constexpr int GROUPS = 500;
constexpr int STATES = 4;
constexpr float STEP = 1.0f / 30.0f;
constexpr float TRIGGER_TIMES[STATES] = {0.1f, 0.6f, 1.1f, 1.6f};

// Plays count, but every voice has already ended, so no handle is ever kept.
class EndedSoundMan : public test::RecordingSoundMan
{
public:
    int32_t PlayCueAt(int32_t, int32_t, C3DVector, int32_t, int32_t) override
    {
        ++plays;
        return SOUND_HANDLE_NONE;
    }
    // Never reset, so it totals the plays of one Scene over all its iterations.
    int64_t plays = 0;
};

struct Scene
{
    Scene()
    {
        sound.AddBank("bench", {"tick"});
        sequence.SetName("spin");
        sequence.m_wrapMode = WRAP_LOOP;
        sequence.m_duration = 2.0f;
        // Kept by hand as 1 / m_duration; change both together, here and in the plain loop, or the
        // two benchmarks no longer wrap alike.
        sequence.m_inverseDuration = 0.5f;
        mesh = BuildShadedMesh("Node", BuildBoxGeometry(CBox(C3DVector(0, 0, 0), C3DVector(1, 1, 1))), 0);
        for (float time : TRIGGER_TIMES)
        {
            // Each record repeats the names given to the bank and the sequence above, and only the
            // trigger time differs. The mesh takes over the record, and all four are hung before
            // FinishShadedMesh and before any instance is made from the mesh.
            auto record = std::make_unique<CSoundTrigger>();
            std::snprintf(record->m_WavFilename, sizeof record->m_WavFilename, "tick");
            std::snprintf(record->m_AnimationName, sizeof record->m_AnimationName, "spin");
            record->m_LocalAnimationTriggerTime = time;
            record->m_VolumeScalar = 1.0f;
            HangSoundTrigger(*mesh, std::move(record));
        }
        FinishShadedMesh(*mesh, nullptr);
        for (int g = 0; g < GROUPS; ++g)
        {
            auto instance = std::make_unique<CMeshInstance>();
            instance->Init(mesh.get(), nullptr, nullptr);
            auto op = std::make_unique<CKeySequenceXForm>();
            op->m_sequence = &sequence;
            // Starting times are 0.01 s apart, which spreads the groups over the loop so that
            // their crossings don't all fall in the same update. Group 499 starts at 4.99, which
            // is 0.99 into its third round.
            op->m_time = float(g) * 0.01f;
            // The instance gets a plain pointer, while the ops vector keeps ownership. The op
            // stays at its heap address when the vector grows.
            instance->PushControlOp(op.get(), -1, false, false);
            auto object = CreateSoundTriggerGroup(&carrier, instance.get());
            // The factory returns an owning pointer to a base type. The cast is unchecked and
            // relies on the object being a CSoundTriggerGroup.
            groups.emplace_back(static_cast<CSoundTriggerGroup*>(object.release()));
            ops.push_back(std::move(op));
            instances.push_back(std::move(instance));
        }
    }
    ~Scene()
    {
        // Groups go first, since they were created on the carrier and the instances. The members
        // left then go in reverse order of declaration: instances before the mesh they were
        // initialised from, and the sound manager last.
        groups.clear();
        ops.clear();
    }

    EndedSoundMan sound;
    CAnimationSequence sequence;
    CAttachObjectCarrier carrier;
    std::unique_ptr<CShadedMesh> mesh;
    std::vector<std::unique_ptr<CMeshInstance>> instances;
    std::vector<std::unique_ptr<CKeySequenceXForm>> ops;
    std::vector<std::unique_ptr<CSoundTriggerGroup>> groups;
};

void BM_GroupUpdate(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state)
    {
        for (int g = 0; g < GROUPS; ++g)
        {
            // The time moves before the group's update, so Update sees the new position. It is
            // never wrapped here; the looping is left to the sequence.
            scene.ops[size_t(g)]->m_time += STEP;
            scene.groups[size_t(g)]->Update(STEP);
        }
    }
    // One item is one state checked once, 2,000 per iteration, the same unit as in the plain loop.
    state.SetItemsProcessed(state.iterations() * GROUPS * STATES);
    state.counters["plays"] = double(scene.sound.plays);
}
BENCHMARK(BM_GroupUpdate);

// The crossing test alone: the same wrapped times against the same trigger times.
void BM_PlainCrossingLoop(benchmark::State& state)
{
    CAnimationSequence sequence;
    sequence.m_wrapMode = WRAP_LOOP;
    sequence.m_duration = 2.0f;
    sequence.m_inverseDuration = 0.5f;
    std::vector<float> times(GROUPS);
    // -1 lies below every trigger time, so a state counts as crossed on the first step if its time
    // is already past. Group 50 starts at 0.5, and its first t of about 0.533 counts for the 0.1
    // trigger.
    std::vector<float> lastTimes(size_t(GROUPS) * STATES, -1.0f);
    for (int g = 0; g < GROUPS; ++g)
        times[size_t(g)] = float(g) * 0.01f;
    int64_t crossings = 0;
    for (auto _ : state)
    {
        for (int g = 0; g < GROUPS; ++g)
        {
            times[size_t(g)] += STEP;
            const float t = sequence.WrapTime(times[size_t(g)]);
            for (int s = 0; s < STATES; ++s)
            {
                float& last = lastTimes[size_t(g) * STATES + size_t(s)];
                // A drop of more than 0.1 s means the sequence has wrapped: from 1.98 to 0.01, for
                // instance. That step only resets the state, and the next one compares against -1,
                // so a trigger passed in between is still counted then.
                if (t < last - 0.1f)
                    last = -1.0f;
                else
                {
                    // Strict on one side and inclusive on the other, so landing exactly on a
                    // trigger time counts once, on the following step.
                    crossings += t > TRIGGER_TIMES[s] && last <= TRIGGER_TIMES[s];
                    last = t;
                }
            }
        }
        benchmark::DoNotOptimize(crossings);
    }
    state.SetItemsProcessed(state.iterations() * GROUPS * STATES);
    state.counters["crossings"] = double(crossings);
}
BENCHMARK(BM_PlainCrossingLoop);

} // namespace
