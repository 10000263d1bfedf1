/*
 * Runs one particle system: its records lie in a single byte store and are threaded by index onto
 * an active and a free list. Init sizes the store, builds the modules and texture frames and may
 * prime the system. Update moves the emitter, ages particles, lets generators emit, runs the other
 * modules and applies the range box; Render hands the drawing to modules. Modules call back into
 * EmitParticle, which can move the store, so record pointers must be fetched again by index after
 * an emit. Shutdown undoes Init and is also what the destructor runs.
 */
#include "effects/ParticleSystemInstance.h"

#include "anim/Light.h"
#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/WorldSeams.h"
#include "core/Camera.h"
#include "core/DebugSwitches.h"
#include "core/Files.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "effects/ParticleManager.h"
#include "effects/ParticleModule.h"
#include "effects/ParticleSchemas.h"
#include "effects/ParticleSpawner.h"
#include "image/Material.h"
#include "mesh/MeshInstance.h"
#include "params/PolyParamDef.h"
#include "params/VectorParamDef.h"
#include "platform/win32/Keyboard.h"
#include "render/RasterizerInterface.h"
#include "render/SceneDrawContext.h"
#include "scene/Polyhedron.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr int32_t PRIMING_STEPS = 20;
// Times PRIMING_STEPS this makes 1, so priming covers exactly one LifeSpan.
constexpr float PRIMING_STEP_FRACTION = 0.05f;
constexpr uint32_t FRAME_BLEND_MODE = 0x300;
constexpr uint32_t FRAME_CLEARED_FLAGS = 0x300001;
constexpr uint32_t FRAME_BLEND_SHIFT = 20;
constexpr uint32_t FRAME_PARTICLE_FLAG = 0x1000;
constexpr uint32_t LIGHT_MASK = 13;
constexpr float ORTHOGRAPHIC_MINIMUM_PIXELS = 1.5f;
constexpr float PERSPECTIVE_VISIBLE_FRACTION = 0.66f;
constexpr float CLIPPED_LIFE = 0.0001f;

// The setting groups lie inline in the definition block, so a group is an address inside it, and
// the helpers below add a field offset to that.
const uint8_t* Section(const void* definition, uint32_t offset)
{
    return static_cast<const uint8_t*>(definition) + offset;
}
float SpawnFloat(const void* d, uint32_t field)
{
    return LoadParamField<float>(Section(d, particle_system::SPAWN), field);
}
int32_t SpawnInt(const void* d, uint32_t field)
{
    return LoadParamField<int32_t>(Section(d, particle_system::SPAWN), field);
}
float EmitterFloat(const void* d, uint32_t field)
{
    return LoadParamField<float>(Section(d, particle_system::EMITTER), field);
}
bool EmitterBool(const void* d, uint32_t field)
{
    return GetParticleBool(Section(d, particle_system::EMITTER), field);
}
bool RangeBool(const void* d, uint32_t field)
{
    return GetParticleBool(Section(d, particle_system::RANGE), field);
}

// Module-list elements of a definition.
const uint8_t* ModuleElements(const void* definition, uint32_t& count)
{
    const uint8_t* vector = Section(definition, particle_system::MODULES);
    count = LoadParamField<uint32_t>(vector, VECTOR_COUNT_OFFSET);
    const auto* elements = LoadParamField<const uint8_t*>(vector, VECTOR_ELEMENTS_OFFSET);
    // Zeroing the count lets callers loop on it alone without testing the pointer.
    if (!elements)
        count = 0;
    return elements;
}

// Whole box widths that bring a coordinate back inside [minimum, maximum).
float Wrap(float value, float minimum, float maximum)
{
    const float width = maximum - minimum;
    // Also true for NaN; a box without width would otherwise lead to a division by zero.
    if (!(width > 0.0f))
        return value;
    // Rounding the number of widths up brings a coordinate back in one go from several boxes away.
    // In a box from -5 to 5, 27 lies 22 past the edge, takes off three widths of 10 and becomes
    // -3.
    if (value < minimum)
        value += width * std::ceil((minimum - value) / width);
    else if (value >= maximum)
        value -= width * std::ceil((value - maximum) / width);
    return value;
}

CRasterizerInterface* AttachedRasterizer()
{
    CGameWorld* world = GetGameWorld();
    const CWorldSeams& seams = GetWorldSeams();
    // Without a world, a scene context or the seam there is no rasterizer, and BuildTextureFrames
    // then skips loading textures.
    if (!world || !world->GetSceneDrawContext() || !seams.rasterizer.GetAttached)
        return nullptr;
    return seams.rasterizer.GetAttached(world->GetSceneDrawContext());
}

// The folder part of a path, with its separator; empty for none.
std::string FolderOf(const char* path)
{
    std::string text = path ? path : "";
    // Accepts both separators, and the separator stays with the folder: "fx/smoke*.tga" gives
    // "fx/".
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

} // namespace

void ParticleTagLink::Unlink()
{
    if (m_prev)
        m_prev->m_next = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    // Clearing both pointers makes a second Unlink harmless, which the clean-up paths rely on.
    m_next = m_prev = nullptr;
}

void ParticleTagLink::InsertAfter(ParticleTagLink* head)
{
    // The head must not be null, and this link must not be on a chain already, as its old
    // neighbours are not repaired. The head's successor is read before it is overwritten, so the
    // rest of the chain stays attached behind this link.
    m_prev = head;
    m_next = head->m_next;
    if (m_next)
        m_next->m_prev = this;
    head->m_next = this;
}

CParticleSystemInstance::CParticleSystemInstance()
{
    m_emitterTransform.SetIdentity();
}

CParticleSystemInstance::~CParticleSystemInstance()
{
    Shutdown();
}

void CParticleSystemInstance::Init(void* definition, CXFormNode* parent, const CXForm& transform, float rate,
                                   bool bRegister)
{
    // Set first because AllocateParticles and BuildModules read it. BuildModules appends to the
    // module lists, so a system that already has modules needs Shutdown before another Init.
    m_definition = definition;
    CParticleManager* manager = GetParticleManager();
    // The m_registered test keeps a repeated Init from entering the system in the manager twice.
    if (bRegister && !m_registered && manager)
    {
        m_registeredNode = manager->RegisterSystem(this);
        m_registered = true;
    }
    m_emitterTransform = transform;
    m_emitterVelocity = C3DVector();
    m_parentNode = parent;
    m_parentMesh = dynamic_cast<CMeshInstance*>(parent);
    m_emissionMultiplier = rate;
    m_emitScalar = 1.0f;
    m_emitterColor = CColor(0xFFFFFFFFu);
    m_tagList = nullptr;
    // Gives the first Update a real previous position; otherwise the emitter velocity would
    // include a jump from the old one.
    ComputeEmitterPosition();

    // A negative size from the definition becomes 0, with which Update and EmitParticle do
    // nothing.
    m_stride = definition ? std::max(0, LoadParamField<int32_t>(definition, particle_system::STATE_SIZE)) : 0;
    AllocateParticles(manager ? manager->GetDetailLevel() : 1.0f);
    m_freeHead = m_activeHead = -1;
    m_activeCount = 0;
    m_age = 0.0f;
    if (!definition)
        return;
    BuildModules();
    BuildTextureFrames();
    if (GetParticleBool(Section(definition, particle_system::SPAWN), particle_spawn::KEEP_EMITTER_PRIMED))
    {
        // A LifeSpan of 2 gives steps of 0.1, and twenty of them simulate 2 seconds before the
        // system is first shown. This comes last because Update needs the store and the modules.
        const float step = SpawnFloat(definition, particle_spawn::LIFE_SPAN) * PRIMING_STEP_FRACTION;
        for (int32_t i = 0; i < PRIMING_STEPS; ++i)
            Update(step);
    }
}

void CParticleSystemInstance::BuildModules()
{
    CParticleManager* manager = GetParticleManager();
    uint32_t count = 0;
    const uint8_t* elements = ModuleElements(m_definition, count);
    // Has to run before the first Bind, which may create targets that count against the budget it
    // opens.
    BeginParticleModuleBinding(this);
    for (uint32_t i = 0; i < count && manager; ++i)
    {
        const uint8_t* element = elements + size_t(i) * POLY_INSTANCE_SIZE;
        CParticleModule* module = manager->GetModulePrototype(CPolyParamDef::GetIndex(element));
        if (!module)
            continue;
        const uint32_t flags = module->GetFlags();
        bool owned = false;
        // A module with this flag keeps state per system, such as a spawner's target, so it gets
        // its own instance. The others share the manager's prototype, are not bound here and must
        // not be deleted by this system.
        if (flags & PARTICLE_MODULE_COPY)
        {
            if (CParticleModule* copy = module->CreateInstance())
            {
                copy->Bind(CPolyParamDef::GetData(element), this);
                module = copy;
                owned = true;
            }
        }
        // The lists hold positions in the module vector, one per element that has a module.
        const int32_t position = int32_t(m_modules.size());
        m_modules.push_back(module);
        m_ownedModules.push_back(owned);
        // Elements without a module are skipped, so positions and elements can drift apart: if
        // element 1 of three has none, positions 0 and 1 belong to elements 0 and 2.
        m_elementOfModule.push_back(int32_t(i));
        // The flags are tested independently, so one module can stand on several lists, each in
        // definition order.
        if (flags & PARTICLE_MODULE_INIT)
            m_initList.push_back(position);
        if (flags & PARTICLE_MODULE_UPDATE)
            m_updateList.push_back(position);
        if (flags & PARTICLE_MODULE_RENDER)
            m_renderList.push_back(position);
        if (flags & PARTICLE_MODULE_GENERATOR)
            m_generatorList.push_back(position);
    }
}

void* CParticleSystemInstance::GetModuleRecord(int32_t position) const
{
    // The unsigned cast rejects a negative position together with one past the end.
    if (!m_definition || uint32_t(position) >= m_elementOfModule.size())
        return nullptr;
    uint32_t count = 0;
    const uint8_t* elements = ModuleElements(m_definition, count);
    const uint32_t element = uint32_t(m_elementOfModule[size_t(position)]);
    // The address is worked out from the definition at each call, and an element beyond its
    // present count gives null, so modules must expect a null record.
    return element < count ? CPolyParamDef::GetData(elements + size_t(element) * POLY_INSTANCE_SIZE) : nullptr;
}

void CParticleSystemInstance::BuildTextureFrames()
{
    m_textureFrames.clear();
    const uint8_t* material = Section(m_definition, particle_system::MATERIAL);
    const char* source = LoadParamField<const char*>(material, particle_material::SOURCE_BITMAP);
    CSourceDataSet* dataSet = GetWorldDataSet();
    // The system's own asset file; its folder is the second place searched for frames.
    const char* reference = dataSet && m_assetIndex >= 0 ? dataSet->GetAssetFileRef(m_assetIndex) : nullptr;
    std::vector<CSourceAsset*> found;
    if (dataSet && source && *source)
    {
        if (std::strchr(source, '*'))
        {
            // One frame per matching file, in name order: the own folder first, else the asset's.
            for (const std::string& folder : {FolderOf(source), FolderOf(reference) + FolderOf(source)})
            {
                // Only the part behind the folder is matched, so "fx/smoke*.tga" searches with
                // "smoke*.tga".
                const std::string pattern = std::string(source).substr(FolderOf(source).size());
                std::vector<std::string> files;
                FileListSorted(folder.empty() ? "." : folder.c_str(), pattern.c_str(), files, false);
                for (const std::string& file : files)
                {
                    // Drops whatever folder the listing put before the name and prefixes the one
                    // searched, so that the data set is asked for a path of the same form as the
                    // source.
                    const std::string path = folder + file.substr(FolderOf(file.c_str()).size());
                    // The limit applies to assets found, so files that the data set does not know
                    // use up no frame.
                    if (found.size() < MAX_TEXTURE_FRAMES)
                        if (CSourceAsset* asset = dataSet->GetAssetByName(path.c_str()))
                            found.push_back(asset);
                }
                if (!found.empty())
                    break;
            }
        }
        else if (CSourceAsset* asset = dataSet->FindSiblingAsset(source, reference))
        {
            found.push_back(asset);
        }
    }
    CRasterizerInterface* rasterizer = AttachedRasterizer();
    for (CSourceAsset* asset : found)
    {
        // An asset of another kind is dropped, so the frame list can end up shorter than the list
        // found.
        auto* frame = dynamic_cast<CMaterial*>(asset);
        if (!frame)
            continue;
        frame->SetBlendMode(FRAME_BLEND_MODE, 0, 0, true);
        m_textureFrames.push_back(frame);
        if (rasterizer)
            rasterizer->LoadMaterialTextures(frame);
    }
    // Two bits remain, which after the shift land on bits 20 and 21, both among those cleared
    // below; mode 2 becomes 0x200000.
    const uint32_t blendMode = uint32_t(LoadParamField<int32_t>(material, particle_material::TEXTURE_BLEND_MODE)) & 3u;
    for (CMaterial* frame : m_textureFrames)
    {
        // Frames are assets of the data set and may carry bits from an earlier build, so the old
        // mode is cleared before the new one is added.
        frame->m_materialFlags &= ~FRAME_CLEARED_FLAGS;
        frame->m_materialFlags |= blendMode << FRAME_BLEND_SHIFT;
        frame->UpdateRenderFlags();
        frame->m_materialFlags |= FRAME_PARTICLE_FLAG;
        frame->UpdateRenderFlags();
    }
    if (GetParticleBool(material, particle_material::ANIMATE_TEXTURES))
    {
        const size_t n = m_textureFrames.size();
        // Plays the inner frames backwards after the last one: A B C D becomes A B C D C B, with
        // neither end doubled when the sequence repeats. The n > 2 test also keeps n - 2 from
        // wrapping round for an empty or single-frame list.
        if (GetParticleBool(material, particle_material::ANIMATE_PING_PONG) && n > 2)
        {
            for (size_t i = n - 2; i >= 1; --i)
                m_textureFrames.push_back(m_textureFrames[i]);
        }
        const int32_t loops = LoadParamField<int32_t>(material, particle_material::NUM_ANIMATION_LOOPS);
        const size_t cycle = m_textureFrames.size();
        if (cycle > 1 && loops > 1)
        {
            const size_t extra = std::min<size_t>(size_t(loops - 1), MAX_TEXTURE_FRAMES / cycle);
            if (extra < size_t(loops - 1))
                DebugPrintf("CParticleSystemInstance: %d animation loops limited to %u frames\n", int(loops),
                            unsigned(MAX_TEXTURE_FRAMES));
            for (size_t loop = 0; loop + 1 < extra + 1 && m_textureFrames.size() + cycle <= MAX_TEXTURE_FRAMES; ++loop)
                m_textureFrames.insert(m_textureFrames.end(), m_textureFrames.begin(),
                                       m_textureFrames.begin() + std::ptrdiff_t(cycle));
        }
    }
    // The list keeps at least one entry, and a null one means that there is no texture.
    if (m_textureFrames.empty())
        m_textureFrames.push_back(nullptr);
}

void CParticleSystemInstance::InitFromAsset(int32_t assetIndex, CXFormNode* parent, const CXForm& transform,
                                            float rate, bool bRegister)
{
    // Stored before Init, because the texture search and the modules' Bind read it while Init
    // runs.
    m_assetIndex = assetIndex;
    CSourceDataSet* dataSet = GetWorldDataSet();
    // A null definition is passed on all the same, and Init then leaves a system that has no
    // particles or modules.
    void* definition = dataSet ? dataSet->GetParameterBlockByIndex(assetIndex, GetParticleSystemDef()) : nullptr;
    Init(definition, parent, transform, rate, bRegister);
}

bool CParticleSystemInstance::InitByName(const char* name, CXFormNode* parent, const CXForm& transform, float rate,
                                         bool bRegister)
{
    CSourceDataSet* dataSet = GetWorldDataSet();
    const int32_t index = dataSet && name ? dataSet->GetAssetIndex(name) : -1;
    if (index < 0)
    {
        DebugPrintf("Particle System '%s' not found! -- Current Directory: %s\n", name ? name : "",
                    GetCurrentDirectoryString().c_str());
        return false;
    }
    InitFromAsset(index, parent, transform, rate, bRegister);
    // A definition with a state size of 0 counts as a failure, since it cannot hold particles.
    // False at this point does not undo Init, so the system stays registered if that was asked
    // for.
    return m_definition && LoadParamField<int32_t>(m_definition, particle_system::STATE_SIZE) != 0;
}

void CParticleSystemInstance::ComputeEmitterPosition()
{
    if (!m_parentNode)
    {
        m_emitterPosition = m_emitterTransform.m_position;
        return;
    }
    // The parent's world transform may be out of date, so it is refreshed before it is read.
    m_parentNode->UpdateWorldTransform();
    m_emitterPosition = m_parentNode->GetWorldXForm().TransformPoint(m_emitterTransform.m_position);
}

CXForm CParticleSystemInstance::GetEmitterWorldXForm() const
{
    if (!m_parentNode)
        return m_emitterTransform;
    m_parentNode->UpdateWorldTransform();
    return m_parentNode->GetWorldXForm().Concatenate(m_emitterTransform);
}

void CParticleSystemInstance::AllocateParticles(float detailLevel)
{
    // Must come before the tag links are dropped: they can sit on chains that belong to other
    // systems, whose neighbours would be left pointing into freed memory.
    ClearParticles();
    m_maxCount = 0;
    m_emissionRate = 0.0f;
    m_tagLinks.clear();
    if (!m_definition)
        return;
    const int32_t high = SpawnInt(m_definition, particle_spawn::MAX_PARTICLES_HIGH);
    const int32_t low = SpawnInt(m_definition, particle_spawn::MAX_PARTICLES_LOW);
    // Detail 0 gives the high setting and detail 1 the low one. With high 500, low 100 and detail
    // 0.25 the result is (100 - 500) * 0.25 + 500 = 400.
    const double wanted = (double(low) - double(high)) * double(detailLevel) + double(high);
    // Hostile counts (negative, NaN or billions) would allocate one tag link per particle at once.
    if (!(wanted >= 0.0 && wanted <= double(MAX_PARTICLE_COUNT)))
    {
        // NaN and negative values fail this comparison and become 0.
        const int32_t clamped = wanted > double(MAX_PARTICLE_COUNT) ? MAX_PARTICLE_COUNT : 0;
        DebugPrintf("CParticleSystemInstance: maximum particle count %g clamped to %d\n", wanted, int(clamped));
        m_maxCount = clamped;
    }
    else
    {
        m_maxCount = int32_t(wanted);
    }
    // One link per possible record, allocated once. Chains hold raw pointers to these links, so
    // the vector must not be resized while any of them is linked.
    if (EmitterBool(m_definition, particle_emitter::TAG_RENDER))
        m_tagLinks.assign(size_t(m_maxCount), ParticleTagLink{});
    // The life span stretched by half its variance. With a span of 2, a variance of 0.5 and at
    // most 300 particles the divisor is 2.5 and the rate 120 per second.
    const float divisor = (1.0f + SpawnFloat(m_definition, particle_spawn::LIFE_VARIANCE) * 0.5f) *
                          SpawnFloat(m_definition, particle_spawn::LIFE_SPAN);
    m_emissionRate = divisor > 0.0f ? float(m_maxCount) / divisor : 0.0f;
}

void CParticleSystemInstance::ClearParticles()
{
    for (ParticleTagLink& link : m_tagLinks)
    {
        // Links may be chained to another system's particles, so each is taken out before its
        // record goes away.
        link.Unlink();
        link.m_frame = -1;
    }
    m_store.clear();
    m_store.shrink_to_fit();
    // The indices refer to the emptied store. Resetting them with the count restores the rule that
    // the store holds just the active and the freed records.
    m_freeHead = m_activeHead = -1;
    m_activeCount = 0;
}

void CParticleSystemInstance::Shutdown()
{
    ClearParticles();
    m_tagLinks.clear();
    for (size_t i = 0; i < m_modules.size(); ++i)
    {
        // Shared prototypes belong to the manager and serve other systems too.
        if (m_ownedModules[i])
            delete m_modules[i];
    }
    m_modules.clear();
    m_ownedModules.clear();
    m_elementOfModule.clear();
    m_initList.clear();
    m_updateList.clear();
    m_renderList.clear();
    m_generatorList.clear();
    m_textureFrames.clear();
    if (m_registered)
    {
        // The manager may be gone by now; the flag is cleared either way.
        if (CParticleManager* manager = GetParticleManager())
            manager->UnregisterSystem(m_registeredNode);
        m_registered = false;
    }
    // With no definition, Update, Render and EmitParticle return at once. A second Shutdown, as
    // when the destructor follows an explicit call, finds nothing left to free.
    m_definition = nullptr;
    m_stride = 0;
    m_maxCount = 0;
    m_emissionRate = 0.0f;
}

int32_t CParticleSystemInstance::EmitParticle(const CXForm& transform, const C3DVector& velocity, float emitScalar,
                                              ParticleTagLink* tags, CColor color)
{
    // Returns the record index, or -1 when refused. The refusals down to the capacity test come
    // before a record is taken, so nothing has to be undone.
    if (!m_definition || m_stride < PARTICLE_STRIDE_BASE)
        return -1;
    // The two limits act differently: below the minimum the particle is refused, above the maximum
    // the scalar is only cut back.
    if (emitScalar < EmitterFloat(m_definition, particle_emitter::MIN_EMIT_SCALAR))
        return -1;
    emitScalar = std::min(emitScalar, EmitterFloat(m_definition, particle_emitter::MAX_EMIT_SCALAR));

    float size = SpawnFloat(m_definition, particle_spawn::PARTICLE_SIZE);
    if (EmitterBool(m_definition, particle_emitter::SCALE_INITIAL_SIZE))
        size *= emitScalar;
    size *= 1.0f + SpawnFloat(m_definition, particle_spawn::SIZE_VARIANCE) * ParticleRandomUnit();

    CGameWorld* world = GetGameWorld();
    const CWorldSeams& seams = GetWorldSeams();
    CControllableObject* cameraObject = world && world->GetLevel() ? world->GetCurrentCamera() : nullptr;
    const CCamera* camera =
        cameraObject && seams.level.GetCameraRecord ? seams.level.GetCameraRecord(cameraObject) : nullptr;
    // Without a camera there is nothing to test against, and the particle is created.
    if (camera && RangeBool(m_definition, particle_range::VIS_CHECK_ON_CREATION))
    {
        const float radius =
            size + LoadParamField<float>(Section(m_definition, particle_system::RANGE), particle_range::VIS_CHECK_EXTRA_RANGE);
        if (CPolyhedron* view = camera->GetFrustum(); view && view->ClassifySphere(transform.m_position, radius) < 0)
            return -1;
        if (CSceneDrawContext* context = world->GetSceneDrawContext())
        {
            if (camera->IsOrthographic())
            {
                // At 100 pixels per unit a size of 0.01 covers 1 pixel and is refused, while 0.02
                // covers 2 and passes.
                if (size * context->GetPixelsPerUnit() < ORTHOGRAPHIC_MINIMUM_PIXELS)
                    return -1;
            }
            else
            {
                const CXForm& eye = camera->GetXForm();
                const float depth = (transform.m_position - eye.m_position).Dot(eye.m_orientation.m_rows[0]);
                // The perspective form of the pixel test, arranged without a division: size *
                // focal length / depth has to reach about 1.5, which is 1 / 0.66. With size 0.1
                // and focal length 600, particles deeper than 39.6 are refused.
                if (depth > size * context->GetFocalLength() * PERSPECTIVE_VISIBLE_FRACTION)
                    return -1;
            }
        }
    }

    int32_t index = m_freeHead;
    uint8_t* particle = nullptr;
    if (index >= 0)
    {
        // A reused record keeps what its last particle left in it.
        particle = GetParticle(index);
        m_freeHead = GetNext(particle);
    }
    else
    {
        if (m_activeCount >= m_maxCount)
            return -1;
        // An empty free list means that each record in the store is active, so the active count is
        // also the index of the next record appended.
        index = m_activeCount;
        // This can move the store, which invalidates record pointers held by callers and by
        // modules.
        m_store.resize(m_store.size() + size_t(m_stride), 0);
        particle = GetParticle(index);
        // New records are filled with zeros, but these two fields have to start at 1, provided
        // that the stride reaches them.
        if (m_stride >= PARTICLE_STRIDE_MASS)
            StoreParamField<float>(particle, 1.0f, PARTICLE_INVERSE_MASS);
        if (m_stride >= PARTICLE_STRIDE_STRETCH)
            StoreParamField<float>(particle, 1.0f, PARTICLE_STRETCH);
    }

    StoreParamField<float>(particle, 1.0f, PARTICLE_LIFE);
    const float lifetime = SpawnFloat(m_definition, particle_spawn::LIFE_SPAN) *
                           (1.0f + SpawnFloat(m_definition, particle_spawn::LIFE_VARIANCE) * ParticleRandomUnit());
    // Life is a share that runs from 1 to 0, so a lifetime of 4 seconds gives a rate of 0.25. A
    // lifetime of zero or less gives rate 0, with which aging does not shorten the life.
    StoreParamField<float>(particle, lifetime > 0.0f ? 1.0f / lifetime : 0.0f, PARTICLE_LIFE_RATE);
    StoreParamField<C3DVector>(particle, transform.m_position, PARTICLE_POSITION);
    StoreParamField<float>(particle, size, PARTICLE_SIZE);

    const uint8_t* material = Section(m_definition, particle_system::MATERIAL);
    CColor particleColor(LoadParamField<uint32_t>(material, particle_material::COLOR_RANGE1));
    particleColor.Lerp(CColor(LoadParamField<uint32_t>(material, particle_material::COLOR_RANGE2)),
                       ParticleRandomUnit());
    particleColor.ScaleRGBA(color.GetRed() / 255.0f, color.GetGreen() / 255.0f, color.GetBlue() / 255.0f,
                            color.GetAlpha() / 255.0f);
    if (camera && GetParticleBool(material, particle_material::LIGHT_ON_CREATION))
    {
        if (CLightList* lights = world->GetLevelLightList())
        {
            lights->CollectLightsAtPoint(transform.m_position, LIGHT_MASK, false, -1, nullptr);
            const C3DVector light =
                SumCollectedLighting(-camera->GetXForm().m_orientation.m_rows[0], transform.m_position);
            // Light scales only the colour; the alpha factor stays 1.
            particleColor.ScaleRGBA(light.x, light.y, light.z, 1.0f);
        }
    }
    StoreParamField<uint32_t>(particle, particleColor.m_value, PARTICLE_COLOR);

    if (m_stride >= PARTICLE_STRIDE_VELOCITY)
    {
        // Works on a copy, so the modules called at the end still receive the caller's velocity
        // without the emitter's share.
        C3DVector v = velocity;
        if (EmitterBool(m_definition, particle_emitter::ADD_EMITTER_VELOCITY))
            v += m_emitterVelocity;
        StoreParamField<C3DVector>(particle, v, PARTICLE_VELOCITY);
    }

    // New particles join at the head, so a walk that is already past it does not meet them.
    StoreParamField<int32_t>(particle, m_activeHead, PARTICLE_NEXT);
    m_activeHead = index;
    ++m_activeCount;
    if (tags && size_t(index) < m_tagLinks.size())
        m_tagLinks[size_t(index)].InsertAfter(tags);

    // Runs last, when the record is complete and linked. The record is looked up by index for each
    // module, in case an earlier one emitted and moved the store.
    for (int32_t position : m_initList)
        m_modules[size_t(position)]->InitParticle(this, GetModuleRecord(position), GetParticle(index), index,
                                                  transform, velocity, tags);
    return index;
}

void CParticleSystemInstance::RemoveFromList(int32_t previous, int32_t index)
{
    uint8_t* particle = GetParticle(index);
    // The previous index must be the direct predecessor in the active list, or -1 for the head,
    // because the list is singly linked. The link is saved first, as the same field serves the
    // free list below.
    const int32_t next = GetNext(particle);
    if (previous < 0)
        m_activeHead = next;
    else
        StoreParamField<int32_t>(GetParticle(previous), next, PARTICLE_NEXT);
    --m_activeCount;
    if (size_t(index) < m_tagLinks.size())
    {
        // Takes the dead particle out of its tag chain, which may run through other systems.
        m_tagLinks[size_t(index)].Unlink();
        m_tagLinks[size_t(index)].m_frame = -1;
    }
    // The record freed last is the first to be reused. Callers that walk the list must have read
    // the next index before this, as it now leads into the free list.
    StoreParamField<int32_t>(particle, m_freeHead, PARTICLE_NEXT);
    m_freeHead = index;
}

namespace
{
// Short enough for a stretch of records to stay in the first-level cache from one module to the next.
constexpr int32_t RUN_LENGTH = 256;

// Ages the particle and moves it if it moves; false when its life is over (then it stays put).
bool AgeParticle(uint8_t* particle, float seconds, bool bMoves)
{
    const float life =
        LoadParamField<float>(particle, PARTICLE_LIFE) - seconds * LoadParamField<float>(particle, PARTICLE_LIFE_RATE);
    // Stored even when the particle has died.
    StoreParamField<float>(particle, life, PARTICLE_LIFE);
    if (life <= 0.0f)
        return false;
    if (bMoves)
    {
        C3DVector position = LoadParamField<C3DVector>(particle, PARTICLE_POSITION);
        position += LoadParamField<C3DVector>(particle, PARTICLE_VELOCITY) * seconds;
        StoreParamField<C3DVector>(particle, position, PARTICLE_POSITION);
    }
    return true;
}

// Ages the records from first down until one dies; the position of that one, or count.
// Out of line so that its loop keeps the step and the stride in registers.
template <bool bMoves>
[[gnu::noinline]] int32_t AgeUntilDeath(uint8_t* first, int32_t count, ptrdiff_t stride, float seconds)
{
    // Walks towards lower indices, because emitting at the head makes appended records 0, 1, 2
    // appear in the list as 2, 1, 0.
    for (int32_t i = 0; i < count; ++i, first -= stride)
    {
        if (!AgeParticle(first, seconds, bMoves))
            return i;
    }
    return count;
}
} // namespace

// Readies the modules of the update list from position first on that can take the particles a
// stretch at a time, up to the first that cannot.
void CParticleSystemInstance::BeginRunModules(size_t first, float seconds)
{
    m_runModules.clear();
    for (size_t i = first; i < m_updateList.size(); ++i)
    {
        const int32_t position = m_updateList[i];
        // Looks the record up once per step instead of once per stretch.
        RunModule run{m_modules[size_t(position)], GetModuleRecord(position), {}};
        // Stopping at the first refusal keeps the group contiguous, so the caller can advance by
        // its size. A module behind the refusing one may not run ahead of it.
        if (!run.m_module->BeginRunUpdate(this, run.m_record, seconds, run.m_state))
            return;
        m_runModules.push_back(run);
    }
}

void CParticleSystemInstance::RunModulesOver(uint8_t* first, int32_t firstIndex, int32_t count)
{
    // The stretch passes through the whole group before the next stretch starts.
    for (const RunModule& run : m_runModules)
        run.m_module->UpdateRun(this, run.m_record, run.m_state, first, firstIndex, count);
}

// Neighbours in the update list that can take the particles a stretch at a time share one walk. A
// module touches only its own particle's record then, so each particle still sees the modules in
// list order. The first done entries were run already.
void CParticleSystemInstance::UpdateModules(float seconds, size_t done)
{
    for (size_t i = done; i < m_updateList.size();)
    {
        BeginRunModules(i, seconds);
        // With modules A, B, C and D of which only C refuses, A and B share a walk, C runs its own
        // Update, and D starts a new walk. Each round advances by at least one entry.
        if (!m_runModules.empty())
        {
            ForEachParticleRun(*this, RUN_LENGTH, [&](uint8_t* first, int32_t firstIndex, int32_t count)
                               { RunModulesOver(first, firstIndex, count); });
            i += m_runModules.size();
            continue;
        }
        const int32_t position = m_updateList[i++];
        m_modules[size_t(position)]->Update(this, GetModuleRecord(position), seconds);
    }
}

// Ages and moves every particle, unlinking the dead, as the walk in Update does.
void CParticleSystemInstance::AgeParticles(float seconds)
{
    const bool bMoves = m_stride >= PARTICLE_STRIDE_VELOCITY;
    uint8_t* particle = m_activeHead >= 0 ? GetParticle(m_activeHead) : nullptr;
    for (int32_t previous = -1, index = m_activeHead; index >= 0;)
    {
        // Read before aging, because RemoveFromList overwrites the link of a dead record.
        const int32_t next = GetNext(particle);
        // Only a survivor becomes the predecessor, so after several deaths in a row previous still
        // names the last record that is linked.
        if (AgeParticle(particle, seconds, bMoves))
            previous = index;
        else
            RemoveFromList(previous, index);
        // As ForEachParticle steps: down one record when the link says so, without waiting for it.
        if (next >= 0)
            particle = next == index - 1 ? particle - m_stride : GetParticle(next);
        index = next;
    }
}

// AgeParticles with the leading modules of the update list run over each stretch of survivors as
// soon as it is aged, in one walk; right only when nothing else runs between the two. The modules
// are readied at the first survivor, so that, as before, they are not readied when all die. The
// number of update list entries run.
size_t CParticleSystemInstance::AgeParticlesAndRunModules(float seconds)
{
    const bool bMoves = m_stride >= PARTICLE_STRIDE_VELOCITY;
    const ptrdiff_t stride = m_stride;
    bool bBegun = false;
    m_runModules.clear();
    // Kept across stretches, since the first record of one may die and its predecessor then lies
    // in the one before.
    int32_t previous = -1;
    ForEachParticleRun(*this, RUN_LENGTH,
                       [&](uint8_t* first, int32_t firstIndex, int32_t count)
                       {
                           for (int32_t i = 0; i < count;)
                           {
                               uint8_t* from = first - i * stride;
                               const int32_t aged = bMoves ? AgeUntilDeath<true>(from, count - i, stride, seconds)
                                                           : AgeUntilDeath<false>(from, count - i, stride, seconds);
                               const int32_t dead = i + aged;
                               // Take five records from index 9 down, of which 7 dies. The first
                               // pass runs the modules over 9 and 8, sets previous to 8 and
                               // removes 7; the next pass begins at 6. Two deaths in a row leave
                               // no survivors between them and skip this block.
                               if (dead > i)
                               {
                                   if (!bBegun)
                                   {
                                       bBegun = true;
                                       BeginRunModules(0, seconds);
                                   }
                                   RunModulesOver(from, firstIndex - i, dead - i);
                                   previous = firstIndex - (dead - 1);
                               }
                               if (dead < count)
                                   RemoveFromList(previous, firstIndex - dead);
                               i = dead + 1;
                           }
                       });
    // Zero when everything died, or when the first module cannot take stretches; UpdateModules
    // then has to start from the beginning.
    return bBegun ? m_runModules.size() : 0;
}

void CParticleSystemInstance::Update(float seconds)
{
    // Set ahead of the early returns, so GetBounds recomputes after each call.
    m_boundsDirty = true;
    if (!m_definition || m_stride == 0)
        return;
    // An idle system that neither emits nor holds particles saves the parent's transform update.
    if (m_emissionMultiplier > 0.0f || m_activeCount > 0)
    {
        const C3DVector old = m_emitterPosition;
        ComputeEmitterPosition();
        CGameWorld* world = GetGameWorld();
        const float rate = world ? world->GetTickRate() : (seconds > 0.0f ? 1.0f / seconds : 0.0f);
        // Distance moved in this step times steps per second: 0.5 units at 30 ticks gives 15 units
        // per second.
        m_emitterVelocity = (m_emitterPosition - old) * rate;
    }
    m_age += seconds;

    // CreateTarget sets this flag on the systems it makes, which keeps their own generators quiet.
    const bool bGenerators =
        m_emissionMultiplier > 0.0f && !EmitterBool(m_definition, particle_emitter::TICK_GENERATORS_SEPARATE);
    size_t done = 0;
    if (bGenerators && !m_generatorList.empty())
    {
        // Aging is kept apart here because the generators emit in between. Their new particles are
        // not aged in this step, yet the modules that follow do see them.
        AgeParticles(seconds);
        for (int32_t position : m_generatorList)
            m_modules[size_t(position)]->Update(this, GetModuleRecord(position), seconds);
    }
    else
    {
        // Nothing emits between aging and the modules here, so both can share one walk.
        done = AgeParticlesAndRunModules(seconds);
    }
    if (m_activeCount > 0)
        UpdateModules(seconds, done);

    const bool bClip = RangeBool(m_definition, particle_range::CLIP);
    const bool bWrap = RangeBool(m_definition, particle_range::WRAP);
    if (!bClip && !bWrap)
        return;
    const float range = LoadParamField<float>(Section(m_definition, particle_system::RANGE), particle_range::RANGE);
    const C3DVector minimum = m_emitterPosition - C3DVector(range, range, range);
    const C3DVector maximum = m_emitterPosition + C3DVector(range, range, range);
    for (int32_t index = m_activeHead; index >= 0;)
    {
        uint8_t* particle = GetParticle(index);
        C3DVector position = LoadParamField<C3DVector>(particle, PARTICLE_POSITION);
        bool outside = false;
        for (int axis = 0; axis < 3; ++axis)
            outside = outside || position[axis] < minimum[axis] || position[axis] > maximum[axis];
        // Clipping wins when both options are on.
        if (outside && bClip)
        {
            // Marks the particle for removal instead of unlinking it during this walk. With a rate
            // of 1 and a life of 0.0001, the next step of at least that length takes it to zero or
            // below, and aging unlinks it then.
            StoreParamField<float>(particle, CLIPPED_LIFE, PARTICLE_LIFE);
            StoreParamField<float>(particle, 1.0f, PARTICLE_LIFE_RATE);
        }
        else if (bWrap)
        {
            for (int axis = 0; axis < 3; ++axis)
                position[axis] = Wrap(position[axis], minimum[axis], maximum[axis]);
            StoreParamField<C3DVector>(particle, position, PARTICLE_POSITION);
        }
        index = GetNext(particle);
    }
}

void CParticleSystemInstance::Render(CSceneDrawContext* context)
{
    if (!m_definition || m_activeCount == 0 || !context)
        return;
    const uint8_t* material = Section(m_definition, particle_system::MATERIAL);
    const bool bCluster = GetParticleBool(material, particle_material::SORT_AS_CLUSTER);
    // The group must be closed again below, so no return may be put between the two calls.
    if (bCluster)
        context->BeginDeferredGroup(GetBounds(),
                                    !GetParticleBool(material, particle_material::DISABLE_SORT_WITHIN_CLUSTER));
    for (int32_t position : m_renderList)
        m_modules[size_t(position)]->Render(this, GetModuleRecord(position), context);
    if (bCluster)
        context->EndDeferredGroup();
    // The high bit reports that the key is held down at this moment.
    if (EngineDebug && (platform::GetAsyncKeyState('D') & 0x8000))
    {
        for (int32_t position : m_generatorList)
            m_modules[size_t(position)]->DebugDraw(context, this, GetModuleRecord(position));
    }
}

const CBox& CParticleSystemInstance::GetBounds()
{
    if (!m_boundsDirty)
        return m_bounds;
    // The box is then reused until Update marks it dirty again.
    m_boundsDirty = false;
    if (m_activeHead < 0)
    {
        // An empty system gets a box of no size at its emitter.
        m_bounds.m_min = m_bounds.m_max = m_emitterPosition;
        return m_bounds;
    }
    bool first = true;
    for (int32_t index = m_activeHead; index >= 0;)
    {
        const uint8_t* particle = GetParticle(index);
        const C3DVector position = LoadParamField<C3DVector>(particle, PARTICLE_POSITION);
        // The first position sets both corners, so the box is not stretched to its former
        // contents. Only centres are added; particle sizes are not taken into account.
        if (first)
            m_bounds.m_min = m_bounds.m_max = position;
        else
            m_bounds.AddPoint(position);
        first = false;
        index = GetNext(particle);
    }
    return m_bounds;
}
