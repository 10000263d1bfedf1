// Tracked sound-cue actions following 1,000 moving hosts, beside placing the same emitters with
// direct SetEmitterPosition calls: the cost of running the emitters through the action script.
#include "anim/XFormNode.h"
#include "level/AIGameObject.h"
#include "level/AIManager.h"
#include "level/LevelSeams.h"
#include "level/WorldActions.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"
#include "support/RecordingSoundMan.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

constexpr int HOST_COUNT = 1000;
constexpr float TICK = 1.0f / 30.0f;

class BenchHost : public CAIGameObject
{
public:
    CXFormNode m_node;
};

// Hosts on a grid, each moving along X by a metre a tick (above the emitters' move threshold).
struct Hosts
{
    Hosts()
    {
        // The hook sits in the table GetLevelSeams returns, not in this object, so one Hosts at a
        // time may rely on it: the destructor sets it back to null. The static_cast is valid
        // because the hosts handed out by this benchmark are BenchHost objects.
        GetLevelSeams().bodies.GetNode = [](CGameObject* host) -> CXFormNode*
        { return &static_cast<BenchHost*>(host)->m_node; };
        for (int i = 0; i < HOST_COUNT; ++i)
        {
            m_hosts.push_back(std::make_unique<BenchHost>());
            // The index is folded into rows of 40 with integer division, so host 85 starts at y =
            // 5, z = 2, and the 1,000 hosts fill 25 rows.
            m_hosts.back()->m_node.SetLocalTransform(CXForm(C3DVector(0, float(i % 40), float(i / 40))));
        }
    }
    ~Hosts() { GetLevelSeams().bodies.GetNode = nullptr; }
    void Move()
    {
        // x is assigned from the shared step, not added to, so after three calls each host stands
        // at x = 3 with its y and z kept.
        m_step += 1.0f;
        for (auto& host : m_hosts)
        {
            CXForm local = host->m_node.GetLocalTransform();
            local.m_position.x = m_step;
            host->m_node.SetLocalTransform(local);
        }
    }

    std::vector<std::unique_ptr<BenchHost>> m_hosts;
    float m_step = 0.0f;
};

void BM_TrackedSoundCueActions(benchmark::State& state)
{
    CParamManager params;
    params.RegisterBasicTypes();
    CAIMan ai;
    test::RecordingSoundMan sound;
    sound.AddBank("world", {"hum"});
    Hosts hosts;

    auto* script = static_cast<CPolyParamDef*>(FindParamDef("Script"));
    void* value = script->NewInstance();
    script->SetSubtype(value, ai.FindActionIndex("SoundCue"));
    void* record = CPolyParamDef::GetData(value);
    StoreParamField(record, sound.FindCue("hum"), WorldActionRecord::CUE_SOUND);
    StoreParamField(record, int32_t(1), WorldActionRecord::CUE_ACTIVE_TRACK);
    StoreParamField(record, SOUND_EMITTER_TYPE_POINT, WorldActionRecord::CUE_EMITTER_TYPE);
    std::vector<std::unique_ptr<CAIActionScript>> actions;
    for (auto& host : hosts.m_hosts)
    {
        actions.emplace_back(ai.CreateScript(value));
        actions.back()->Start(host.get());
    }

    for (auto _ : state)
    {
        // Moving the hosts is inside the timed loop here and in the direct benchmark, so that cost
        // is in both results and their difference comes from the emitter updates.
        hosts.Move();
        for (auto& action : actions)
            benchmark::DoNotOptimize(action->Update(TICK));
    }
    // One iteration counts as 1,000 items, which makes the reported rate one per host and tick.
    state.SetItemsProcessed(state.iterations() * HOST_COUNT);
    // The scripts go first, while the value they were created from and the hosts they were started
    // on still exist.
    actions.clear();
    script->DeleteInstance(&value);
}
BENCHMARK(BM_TrackedSoundCueActions);

void BM_DirectEmitterPositions(benchmark::State& state)
{
    test::RecordingSoundMan sound;
    sound.AddBank("world", {"hum"});
    Hosts hosts;
    const C3DVector offset;
    std::vector<int32_t> keys;
    std::vector<C3DVector> last;
    for (auto& host : hosts.m_hosts)
    {
        keys.push_back(NewWorldEmitterKey());
        host->m_node.UpdateWorldTransform();
        // The starting position is recorded before timing, so the first velocity below is measured
        // from x = 0.
        last.push_back(host->m_node.GetWorldXForm().m_position);
        sound.PlayCueAt(sound.FindCue("hum"), keys.back(), last.back(), 0, 0);
    }

    for (auto _ : state)
    {
        hosts.Move();
        for (size_t i = 0; i < hosts.m_hosts.size(); ++i)
        {
            CXFormNode& node = hosts.m_hosts[i]->m_node;
            node.UpdateWorldTransform();
            const CXForm& world = node.GetWorldXForm();
            const C3DVector position = world.TransformPoint(offset);
            // Distance over one tick becomes units per second: a step of 1 divided by 1/30 s gives
            // 30. last must be overwritten after this line, not before, or the velocity would be
            // zero.
            const C3DVector velocity = (world.m_position - last[i]) * (1.0f / TICK);
            last[i] = world.m_position;
            sound.SetEmitterPosition(keys[i], &position, &velocity);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * HOST_COUNT);
}
BENCHMARK(BM_DirectEmitterPositions);

} // namespace
