/*
 * Turns the live particles of one system into a source of new particles for another. Bind resolves
 * the system name in a module's record to a target, which is the system itself, a freshly built
 * system or, for collisions, a global one, and remembers whether the module owns it. The spawner's
 * Update advances an owned target, then walks the active particles, raises a fractional counter
 * for each and emits when it passes a whole number. Building a target binds its modules in turn,
 * so the file-level chain and counter are shared through that recursion to stop cycles and runaway
 * fan-out.
 */
#include "effects/ParticleSpawner.h"

#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "core/TextTokenizer.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleSystemInstance.h"
#include "mesh/MeshInstance.h"
#include "params/FunctionCurve.h"

#include <algorithm>
#include <cmath>

namespace
{

using particle_records::Basic;
using particle_records::Bits;

constexpr const char* PARTICLE_SPAWNER = "ParticleSpawner";
constexpr const char* PARTICLE_COLLISION = "ParticleCollision";
constexpr float TURN_THRESHOLD = 0.00001f;
// EmitParticle multiplies its colour by each channel / 255, so white leaves the target's own
// colour range unchanged.
constexpr uint32_t OPAQUE_WHITE = 0xFFFFFFFFu;

// Definitions whose modules are binding targets right now, outermost first: a target that is
// already on the chain would create its creator again without end.
std::vector<const void*> g_bindChain;
// Targets created under the root system binding now; the root definitions whose budget ran out
// (logged once each: contact effects make roots of the same definition again and again).
uint32_t g_rootTargets = 0;
// Serves only as an identity to compare and log against; nothing is read through it here.
const void* g_rootDefinition = nullptr;
std::vector<const void*> g_budgetLogged;

const void* Member(const void* record, uint32_t offset)
{
    return static_cast<const uint8_t*>(record) + offset;
}

const char* SystemName(const CParticleSystemInstance* system)
{
    const void* definition = system->GetDefinition();
    return definition ? LoadParamField<const char*>(definition, particle_system::NAME) : nullptr;
}

bool NamesThisSystem(const char* name, const CParticleSystemInstance* system)
{
    // A missing name on either side is no match, so a nameless record does not select a nameless
    // system.
    const char* own = SystemName(system);
    return name && own && EqualsNoCase(name, own);
}

// Truncation toward zero that stays defined for NaN and huge counters.
int64_t Truncate(float value)
{
    constexpr double LIMIT = 4.0e18;
    const double v = double(value);
    // Written as a negated comparison so that NaN lands here as well. NaN < 0.0 is false, so NaN
    // gives 0, while a huge negative value gives the lower limit. The limit lies inside the
    // int64_t range, which keeps the cast at the end defined; 2.9 becomes 2 and -2.9 becomes -2.
    if (!(v > -LIMIT))
        return v < 0.0 ? -int64_t(LIMIT) : 0;
    if (v > LIMIT)
        return int64_t(LIMIT);
    return int64_t(v);
}

bool StoreIsFull(CParticleSystemInstance& system)
{
    // Mirrors the capacity refusal in EmitParticle: no freed record to reuse and no room to append
    // one.
    return system.GetFreeHead() < 0 && system.GetActiveCount() >= system.GetMaxCount();
}

C3DVector Column(const COrientation& orientation, int column)
{
    const C3DVector& a = orientation.m_rows[0];
    const C3DVector& b = orientation.m_rows[1];
    const C3DVector& c = orientation.m_rows[2];
    switch (column)
    {
    case 0:
        return {a.x, b.x, c.x};
    case 1:
        return {a.y, b.y, c.y};
    default:
        return {a.z, b.z, c.z};
    }
}

// A new system from the named asset for the module of this system; null (logged) when the name
// does not resolve or the asset is already being bound further up the chain.
CParticleSystemInstance* CreateTarget(const char* name, CParticleSystemInstance* system)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    // A missing data set, a null name and an empty name all become -1 and share the one failure
    // path.
    const int32_t index = dataSet && name && name[0] ? dataSet->GetAssetIndex(name) : -1;
    if (index < 0)
    {
        DebugPrintf("Spawn System %s not found!\n", name ? name : "");
        return nullptr;
    }
    const void* definition = dataSet->GetParameterBlockByIndex(index, GetParticleSystemDef());
    // If A spawns B and B spawns A, the chain holds A while B binds, so B's request for A is
    // refused here. The first comparison is needed because this system's own definition joins the
    // chain only further down.
    if (definition && (definition == system->GetDefinition() ||
                       std::find(g_bindChain.begin(), g_bindChain.end(), definition) != g_bindChain.end()))
    {
        DebugPrintf("Spawn System %s spawns back into itself: no target\n", name);
        return nullptr;
    }
    // Tested before the increment, so exactly PARTICLE_MAX_TARGETS_PER_ROOT targets can be made
    // and the next request is refused.
    if (g_rootTargets >= PARTICLE_MAX_TARGETS_PER_ROOT)
    {
        if (std::find(g_budgetLogged.begin(), g_budgetLogged.end(), g_rootDefinition) == g_budgetLogged.end())
        {
            g_budgetLogged.push_back(g_rootDefinition);
            DebugPrintf("Spawn System %s: more than %u systems under one root: no target\n", name,
                        unsigned(PARTICLE_MAX_TARGETS_PER_ROOT));
        }
        return nullptr;
    }
    // Counted before the target is built, because targets created by its own modules draw on the
    // same budget during InitFromAsset.
    ++g_rootTargets;
    // Must precede InitFromAsset, which binds the target's modules and can come back into this
    // function. The chain being non-empty also tells BeginParticleModuleBinding that this is not a
    // root.
    g_bindChain.push_back(system->GetDefinition());
    auto* target = new CParticleSystemInstance();
    // The target is not registered with the manager, since the owning module updates and draws it.
    // A parent that is not a mesh instance becomes null, and the target then treats the emitter
    // transform as a world transform.
    target->InitFromAsset(index, dynamic_cast<CMeshInstance*>(system->GetParentNode()),
                          system->GetEmitterTransform(), 1.0f, false);
    g_bindChain.pop_back();
    // Shared by every user of the definition: such a system emits only what is spawned into it.
    if (void* targetDefinition = target->GetDefinition())
        StoreParamField<int32_t>(static_cast<uint8_t*>(targetDefinition) + particle_system::EMITTER, 1,
                                 particle_emitter::TICK_GENERATORS_SEPARATE);
    // A target whose definition could not be loaded is still returned; its EmitParticle answers -1
    // and its Update returns early.
    return target;
}

} // namespace

void BeginParticleModuleBinding(const CParticleSystemInstance* system)
{
    // A non-empty chain means that CreateTarget is building a target right now, and resetting the
    // counter here would hand each nested system a new budget.
    if (!g_bindChain.empty())
        return;
    g_rootTargets = 0;
    g_rootDefinition = system ? system->GetDefinition() : nullptr;
}

namespace
{

CParamDef* CreateSpawnerDef()
{
    return new CParticleSpawnerParamDef();
}

CParamDef* CreateCollisionDef()
{
    return new CParticleCollisionParamDef();
}

} // namespace

CParticleSpawnerParamDef::CParticleSpawnerParamDef()
    : CParticleRecordDef(PARTICLE_SPAWNER, "class CParticleSpawnerParamDef")
{
    SetDescription("Spawns particles into another system from active particles in this system. ");
    CParamDef* boolean = Basic("Boolean");
    CParamDef* integer = Basic("Integer");
    // The rows follow the order of the offsets in particle_spawner, through which Bind and Update
    // read the record, so a change to one needs the same change in the other. Float defaults pass
    // through Bits because they share a column with plain integers.
    const ParticleRecordRow rows[] = {
        {Basic("String"), "SpawnSystemName",
         "Specify a filename and the spawner will create a new particle system to spawn into with a "
         "different "
         "behavior.",
         0, false, 0},
        {Basic("Number"), "SpawnRate",
         "Rate to spawn into another particle system, in particles per second. ", 0, true, Bits(0.0f)},
        {boolean, "SpawnOnDeath", "Spawn a particle on death. This does not count toward the MaxSpawnCount.",
         0, true, 0},
        {integer, "MaxSpawnCount", "Max number to spawn over the life of the particle. ", 0, true, 4},
        {integer, "NumSpawnedAtOnce", "Number to spawn at once.", 0, true, 1},
        {boolean, "InheritSpawnCounter",
         "If the system we spawn into this current system, inherit the spawn counter so that it does not "
         "spawn as "
         "many. ",
         0, true, 0},
        {boolean, "TimingFunctionRelativeToLife", "Use particle life or global time for the function.", 0,
         true, 0},
        {boolean, "RelativeToVelocity", "Add the particle velocity to the spawned particle. ", 0, true, 1},
        {boolean, "SpawnRelativeTo3DOrientation", "For 3D particles, spawn relative to the 3d orientation. ",
         0, true, 0},
        {Basic("Function"), "SpawnRateModifier", "Modify the spawn rate over time for pulse effects.", 0,
         false, 0},
    };
    for (const ParticleRecordRow& row : rows)
        AddRow(row);
}

CParticleCollisionParamDef::CParticleCollisionParamDef()
    : CParticleRecordDef(PARTICLE_COLLISION, "class CParticleCollisionParamDef")
{
    SetDescription("Detects collision with nearby physical objects. Use only a small localized area for best "
                   "performance.");
    CParamDef* boolean = Basic("Boolean");
    CParamDef* number = Basic("Number");
    // Kept in the order of the particle_collision offsets. SpawnCount defaults to 0, and Bind
    // makes no target until it is set to something else.
    const ParticleRecordRow rows[] = {
        {number, "CollisionRadiusOverSize", "Ratio of collision radius to particle size. ", 0, true,
         Bits(1.0f)},
        {boolean, "CollideWithAllTerrain", "True to collide with terrain. ", 0, true, 1},
        {boolean, "CollideWithDynamics", "True to collide with rigid bodies. ", 0, true, 0},
        {boolean, "CollideOnlyNearbyVisible", "True to enable collision only on nearby visible objects. ", 0,
         true, 0},
        {number, "BounceFactor", "Bounce factor: 1 == full bounce, 0 == no bounce. ", 0, true, Bits(0.5f)},
        {number, "FrictionFactor",
         "Friction factor: larger numbers kill velocity relative to the collision surface. ", 0, true,
         Bits(0.0f)},
        {number, "LifeCostPerCollision",
         "Reduce the lifespawn of the particle if it hits something, in percent of total life. ", 0, true,
         Bits(0.0f)},
        {Basic("Integer"), "SpawnCount", "Number to spawn on collision. ", 0, true, 0},
        {boolean, "SpawnIntoGlobalSystem", "True if the spawned system is global. ", 0, true, 0},
        {Basic("String"), "SpawnSystemName", "Filename of particle system to spawn into. ", 0, false, 0},
    };
    for (const ParticleRecordRow& row : rows)
        AddRow(row);
}

// --- CParticleSpawner ---

CParticleSpawner::~CParticleSpawner()
{
    // A borrowed target can be the very system whose Shutdown is deleting this module, so only an
    // owned one may be deleted.
    if (m_owned)
        delete m_target;
}

void CParticleSpawner::Bind(void* record, CParticleSystemInstance* system)
{
    if (m_owned)
        delete m_target;
    // Cleared before the early return, so that a failed rebind does not leave a pointer to the
    // target just deleted.
    m_owned = false;
    m_target = nullptr;
    if (!record || !system)
        return;
    const char* name = LoadParamField<const char*>(record, particle_spawner::SPAWN_SYSTEM_NAME);
    CSourceDataSet* dataSet = GetWorldDataSet();
    // Comparing asset indices also catches a name that differs from the system's stored one but
    // leads to the same asset. Without the own >= 0 test, an unknown name (-1) would match a
    // system that has no asset (-1).
    const int32_t own = system->GetAssetIndex();
    if (NamesThisSystem(name, system) ||
        (own >= 0 && dataSet && name && name[0] && dataSet->GetAssetIndex(name) == own))
    {
        m_target = system;
        return;
    }
    m_target = CreateTarget(name, system);
    m_owned = m_target != nullptr;
}

float CParticleSpawner::GetSpawnCounter(int32_t index) const
{
    // The unsigned cast turns a negative index into a huge one, so a single comparison rejects
    // both ends.
    return uint32_t(index) < m_spawnCounters.size() ? m_spawnCounters[size_t(index)] : 0.0f;
}

void CParticleSpawner::SetCounter(int32_t index, float value)
{
    if (index < 0)
        return;
    // Grows only as far as the index needs: setting index 5 in an empty vector gives six entries,
    // the others at 0.
    if (size_t(index) >= m_spawnCounters.size())
        m_spawnCounters.resize(size_t(index) + 1, 0.0f);
    m_spawnCounters[size_t(index)] = value;
}

void CParticleSpawner::InitParticle(CParticleSystemInstance*, void*, uint8_t*, int32_t index, const CXForm&,
                                    const C3DVector&, ParticleTagLink*)
{
    // Records are reused through the free list, so without this a new particle would inherit the
    // counter of the dead one.
    SetCounter(index, 0.0f);
}

void CParticleSpawner::ComputeSpawnFrame(const uint8_t* particle, int32_t stride, const CXForm& emitter,
                                         bool bOrient3D, bool bAlongVelocity, CXForm& transform,
                                         C3DVector& velocity)
{
    // Starting from the emitter keeps its orientation for particles that get neither turn below.
    transform = emitter;
    transform.m_position = LoadParamField<C3DVector>(particle, PARTICLE_POSITION);
    velocity = C3DVector();
    if (bOrient3D && stride >= PARTICLE_STRIDE_3D)
    {
        const COrientation o = LoadParamField<COrientation>(particle, PARTICLE_ORIENTATION);
        // The new rows are the particle's third column, its second, and its first negated.
        // Exchanging two axes alone would mirror the frame; the minus sign undoes that. An
        // identity orientation gives (0,0,1), (0,1,0), (-1,0,0).
        transform.m_orientation = COrientation(Column(o, 2), Column(o, 1), -Column(o, 0));
        // Orienting in 3D therefore passes the particle's velocity on even when bAlongVelocity is
        // false.
        velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
    }
    if (bAlongVelocity && stride >= PARTICLE_STRIDE_VELOCITY)
    {
        velocity = LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY);
        // A nearly still particle has no usable direction, so the turn is skipped, but its small
        // velocity is still passed on.
        if (std::fabs(velocity.x) > TURN_THRESHOLD || std::fabs(velocity.y) > TURN_THRESHOLD ||
            std::fabs(velocity.z) > TURN_THRESHOLD)
            transform.TurnToward(transform.m_position + velocity, false);
    }
}

void CParticleSpawner::Update(CParticleSystemInstance* system, void* record, float seconds)
{
    // Only an owned target is advanced here: updating a target that is this system would recurse.
    // Running before the emits means that the new children are not aged in the same call.
    if (m_owned && m_target)
        m_target->Update(seconds);
    if (!system || !record)
        return;

    const void* modifier = Member(record, particle_spawner::SPAWN_RATE_MODIFIER);
    const bool bOverLife = GetParticleBool(record, particle_spawner::TIMING_FUNCTION_RELATIVE_TO_LIFE);
    // Batches due per particle in this step: a rate of 10 with a multiplier of 1 and a step of 0.1
    // gives 1.
    float base = system->GetEmissionMultiplier() *
                 LoadParamField<float>(record, particle_spawner::SPAWN_RATE) * seconds;
    // Against system age the modifier is the same for the whole step, so it is evaluated once;
    // against particle life it has to wait for the loop.
    if (!bOverLife)
        base *= EvaluateFunctionNode(modifier, system->GetAge());
    const int64_t maxCount = LoadParamField<int32_t>(record, particle_spawner::MAX_SPAWN_COUNT);
    const int64_t atOnce = LoadParamField<int32_t>(record, particle_spawner::NUM_SPAWNED_AT_ONCE);
    const bool bOnDeath = GetParticleBool(record, particle_spawner::SPAWN_ON_DEATH);
    const bool bInherit = GetParticleBool(record, particle_spawner::INHERIT_SPAWN_COUNTER);
    const bool bOrient3D = GetParticleBool(record, particle_spawner::SPAWN_RELATIVE_TO_3D_ORIENTATION);
    const bool bAlongVelocity = GetParticleBool(record, particle_spawner::RELATIVE_TO_VELOCITY);
    const CXForm emitter = system->GetEmitterWorldXForm();

    // Particles spawned into this very system join the head of the list and are not visited; the
    // store may move when it grows, so records are read again by index after every emit.
    for (int32_t index = system->GetActiveHead(); index >= 0;)
    {
        const uint8_t* particle = system->GetParticle(index);
        // Read before emitting, because particle may dangle once an emit has grown the store.
        const int32_t next = CParticleSystemInstance::GetNext(particle);
        const float life = LoadParamField<float>(particle, PARTICLE_LIFE);
        const float lifeRate = LoadParamField<float>(particle, PARTICLE_LIFE_RATE);

        float counter = GetSpawnCounter(index);
        const int64_t before = Truncate(counter);
        // Life falls from 1 to 0, so 1 - life hands the function the elapsed share of the
        // particle's life.
        counter += bOverLife ? base * EvaluateFunctionNode(modifier, 1.0f - life) : base;
        SetCounter(index, counter);
        // Going from 0.8 to 1.3 passes one whole number: before is 0, n is 1, and one batch is
        // due. The stored counter runs on past the maximum while n is held there, so with a
        // maximum of 4 a step from 4.2 to 5.1 emits nothing.
        int64_t n = std::min(Truncate(counter), maxCount);
        // The same sum as in AgeParticle, made one step ahead, because a dead particle is unlinked
        // before modules see it. With life 0.04, rate 0.5 and a step of 0.1 the result is -0.01,
        // so one more batch is due now.
        if (bOnDeath && life - seconds * lifeRate <= 0.0f)
            n += 1;

        if (n > before && m_target && atOnce > 0)
        {
            CXForm transform;
            C3DVector velocity;
            ComputeSpawnFrame(particle, system->GetStride(), emitter, bOrient3D, bAlongVelocity, transform,
                              velocity);

            const int64_t total = (n - before) * atOnce;
            for (int64_t k = 0; k < total; ++k)
            {
                // No tags are passed, since the child is linked behind its parent's own tag
                // further down.
                const int32_t child =
                    m_target->EmitParticle(transform, velocity, 1.0f, nullptr, CColor(OPAQUE_WHITE));
                if (child < 0)
                {
                    // Every further emit of the batch would be refused the same way.
                    if (StoreIsFull(*m_target))
                        break;
                    continue;
                }
                const auto& parentLinks = system->GetTagLinks();
                const auto& childLinks = m_target->GetTagLinks();
                // Tag links exist only in systems whose definition asks for tag rendering, so both
                // sides are checked.
                if (size_t(index) < parentLinks.size() && size_t(child) < childLinks.size())
                {
                    // The links are the systems' own (not const) objects; the accessor only reads.
                    auto& childLink = const_cast<ParticleTagLink&>(childLinks[size_t(child)]);
                    // InsertAfter overwrites both pointers without repairing old neighbours, so
                    // the link has to be free first.
                    childLink.Unlink();
                    childLink.InsertAfter(const_cast<ParticleTagLink*>(&parentLinks[size_t(index)]));
                }
                // Has to follow the emit, whose InitParticle call sets the child's counter to 0. A
                // child that takes over 3.2 under a maximum of 4 has one batch left.
                if (m_target == system && bInherit)
                    SetCounter(child, GetSpawnCounter(index));
            }
        }
        index = next;
    }
}

void CParticleSpawner::Render(CParticleSystemInstance*, void*, CSceneDrawContext* context)
{
    // Drawing a target that is this system would call back into this method without end.
    if (m_owned && m_target)
        m_target->Render(context);
}

CParamDef* CParticleSpawner::GetParamDef()
{
    return FindOrRegisterParticleSchema(PARTICLE_SPAWNER, CreateSpawnerDef);
}

// --- CParticleCollision ---

CParticleCollision::~CParticleCollision()
{
    if (m_owned)
        delete m_target;
}

void CParticleCollision::Bind(void* record, CParticleSystemInstance* system)
{
    if (m_owned)
        delete m_target;
    m_owned = false;
    m_target = nullptr;
    // With a spawn count of 0 nothing would be emitted, so no system is looked up or built.
    if (!record || !system || LoadParamField<int32_t>(record, particle_collision::SPAWN_COUNT) == 0)
        return;
    const char* name = LoadParamField<const char*>(record, particle_collision::SPAWN_SYSTEM_NAME);
    if (NamesThisSystem(name, system))
    {
        m_target = system;
        return;
    }
    if (GetParticleBool(record, particle_collision::SPAWN_INTO_GLOBAL_SYSTEM))
    {
        CParticleManager* manager = GetParticleManager();
        // A global system is looked up, not created. m_owned stays false, so Update, Render and
        // the destructor leave it alone.
        m_target = manager && name ? manager->FindGlobalSystem(name) : nullptr;
        return;
    }
    m_target = CreateTarget(name, system);
    m_owned = m_target != nullptr;
}

void CParticleCollision::Update(CParticleSystemInstance* system, void*, float seconds)
{
    if (!m_owned || !m_target)
        return;
    m_target->Update(seconds);
    // Set after the target's step, which therefore ran with the transform from the previous call.
    if (system)
        m_target->SetEmitterTransform(system->GetEmitterTransform());
}

void CParticleCollision::Render(CParticleSystemInstance*, void*, CSceneDrawContext* context)
{
    if (m_owned && m_target)
        m_target->Render(context);
}

CParamDef* CParticleCollision::GetParamDef()
{
    return FindOrRegisterParticleSchema(PARTICLE_COLLISION, CreateCollisionDef);
}
