/*
 * Runs the scripted actions that reach beyond a single object's behaviour: handing an action to
 * another object, spawning, cut scenes, weather, taking control of a host, animation and sound
 * cues. The actions' settings sit in raw parameter records, read mostly at fixed byte offsets, so
 * the definitions built here have to agree with those offsets. A definition is built on first
 * request and found by name afterwards. Start calls the base class first, then does the work or
 * remembers what to watch. Where an Update is defined here, it answers true once there is nothing
 * left to wait for.
 */
#include "level/WorldActions.h"

#include "anim/AnimationInfo.h"
#include "anim/BipedAnim.h"
#include "anim/ControlOps.h"
#include "anim/XFormNode.h"
#include "app/GameWorld.h"
#include "app/InputManager.h"
#include "app/Player.h"
#include "app/SessionManager.h"
#include "core/Box.h"
#include "core/Color.h"
#include "core/Log.h"
#include "core/SourceDataSet.h"
#include "level/ActionScripts.h"
#include "level/AIGameObject.h"
#include "level/CutScene.h"
#include "level/GameLevel.h"
#include "level/LevelSeams.h"
#include "level/Predicates.h"
#include "level/Weather.h"
#include "media/SoundMan.h"
#include "mesh/DebugDraw.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "params/BasicParamDefs.h"
#include "params/EnumParamDef.h"
#include "params/ParamManager.h"
#include "params/PolyParamDef.h"

#include <cstring>
#include <memory>

using namespace WorldActionRecord;

namespace
{

// The offset counts bytes, hence the step through uint8_t. A null record is not caught here:
// callers test the record before they take an address in it.
uint8_t* At(void* record, uint32_t offset)
{
    return static_cast<uint8_t*>(record) + offset;
}

// A Boolean member takes a whole 32-bit integer in the record, and a value other than zero counts
// as true.
bool Flag(const void* record, uint32_t offset)
{
    return LoadParamField<int32_t>(record, offset) != 0;
}

// The registered definition of that name, or the one made registered under it; null without a
// manager or when the member types it needs are missing.
template <typename Make> CParamDef* FindOrRegister(const char* name, Make make)
{
    CParamManager* manager = GetParamManager();
    if (!manager)
        return nullptr;
    // A definition already registered under the name wins, so make runs only when there is none
    // and repeated requests get the same object.
    if (CParamDef* existing = manager->FindParamDef(name))
        return existing;
    // Held by a unique_ptr until registration succeeds, so a definition the manager refuses is
    // deleted on the way out.
    std::unique_ptr<CParamDef> def(make(*manager));
    if (!def)
    {
        DebugPrintf("WorldActions: member types missing, %s not registered!\n", name);
        return nullptr;
    }
    if (!manager->RegisterParamDef(def.get()))
        return nullptr;
    // The manager now refers to the definition, so it must outlive this function; deleting it here
    // would leave a dangling entry.
    return def.release();
}

// Called before a definition is constructed, because the constructors pass FindParamDef's answer
// to AddParam without testing it. One missing name is enough to fail.
bool HasTypes(CParamManager& manager, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (!manager.FindParamDef(name))
            return false;
    return true;
}

CParamDef* RegisterEnum(const char* name, std::initializer_list<const char*> values)
{
    // An enumeration has no member types to look for, so this lambda ignores the manager and has
    // no null result; null can still come from a missing manager or a refused registration.
    return FindOrRegister(name,
                          [&](CParamManager&) -> CParamDef*
                          {
                              auto* def = new CEnumParamDef(name);
                              for (const char* value : values)
                                  def->AddValue(value);
                              return def;
                          });
}

// Null without a world, without a level, or when the world's level is of another class than
// CGameLevel.
CGameLevel* CurrentLevel()
{
    CGameWorld* world = GetGameWorld();
    return world ? dynamic_cast<CGameLevel*>(world->GetLevel()) : nullptr;
}

CXFormNode* HostNode(CAIGameObject* host)
{
    // The seam is a function pointer that may not be filled in; a host then counts as having no
    // node.
    auto getNode = GetLevelSeams().bodies.GetNode;
    return host && getNode ? getNode(host) : nullptr;
}

// The mesh instance of the host's body when it has an animation table.
CMeshInstance* AnimatedMesh(CAIGameObject* host, const CBoundedObject* body)
{
    // The body serves only as a gate: without one the answer is null, but the instance itself
    // comes from the host's node.
    if (!body)
        return nullptr;
    auto* instance = dynamic_cast<CMeshInstance*>(HostNode(host));
    return instance && instance->m_animationTable ? instance : nullptr;
}

CBipedAnimController* BipedController(CAIGameObject* host, const void* creature)
{
    // The creature is a gate in the same way. A host that is no creature gets null, which sends
    // CAnimateAction on to its plain mesh path.
    auto getController = GetMeshSeams().physics.GetBipedController;
    return host && creature && getController ? getController(host) : nullptr;
}

// Plays the named sequence of the instance's animation table from time 0 at speed 1.0 (the sequence
// it found, or null). An empty name names nothing: unnamed entries are sub-sequences.
const CAnimationSequence* PlayNamedSequence(CMeshInstance* instance, const char* name, float blendTime,
                                            bool bMixInOut)
{
    if (!instance || !instance->m_animationTable || !name || !*name)
        return nullptr;
    const CAnimationSequence* sequence = instance->m_animationTable->FindSequence(name, false);
    if (!sequence)
        return nullptr;
    // The two calls order their arguments differently: the blend time is fourth in the curved one
    // and third in the plain one, and the speed of 1.0 is third in the first and fifth in the
    // second.
    if (bMixInOut)
        instance->PlaySequenceCurved(sequence, 0.0f, 1.0f, blendTime, 0.0f, 2.0f, 2.0f, 0.0f, true, -1);
    else
        instance->PlaySequence(sequence, 0.0f, blendTime, true, 1.0f, -1);
    return sequence;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Record types

CAnimateParamDef::CAnimateParamDef() : CMultiParamDef("AnimateParams")
{
    // CAnimateAction reads this record through the ANIMATE_ offsets, so a member added, removed or
    // moved here calls for a matching change there. The three member types must already be
    // registered, which CAnimateAction::GetParamDef checks.
    AddParam(FindParamDef("String"), "SequenceName", "Target Sequence Name", 0);
    AddParam(FindParamDef("Number"), "BlendTime", "Sequence Blend Time", 0);
    AddParam(FindParamDef("Number"), "Offset", "Time offset in sequence", 0);
    AddParam(FindParamDef("Number"), "Speed", "Speed Multiplier", 0);
    AddParam(FindParamDef("Boolean"), "MixInOut", "Mix-Layered Animation", 0);
    AddParam(FindParamDef("Boolean"), "Wait", "Causes this action to wait until the sequence has looped once.", 0);
    SetLabelMember(FindMember("SequenceName"));
}

void CAnimateParamDef::InitInstance(void* data) const
{
    // The base initialises the whole record, so the speed has to be stored after it or it would be
    // overwritten. 1.0 is the neutral value of a multiplier.
    CMultiParamDef::InitInstance(data);
    StoreParamField(data, 1.0f, ANIMATE_SPEED);
}

CAnimateScaleSpeedParamDef::CAnimateScaleSpeedParamDef() : CMultiParamDef("AnimateScaleSpeedParams")
{
    AddParam(FindParamDef("Number"), "Speed", "Animation Speed", 0);
}

void CAnimateScaleSpeedParamDef::InitInstance(void* data) const
{
    // Same order as for AnimateParams: the base first, then the neutral speed of 1.0 on top.
    CMultiParamDef::InitInstance(data);
    StoreParamField(data, 1.0f, SCALE_SPEED);
}

CSoundCueParamDef::CSoundCueParamDef() : CMultiParamDef("CueSoundOptions")
{
    AddParam(FindParamDef("Sound"), "SoundCue", "Sound Cue to play (defined externally)", 0);
    AddParam(FindParamDef("Boolean"), "ActiveTrack",
             "False if we just want to fire and forget (this action ends immediately). True if we want to "
             "force a stop the sound, change control parameters, or update the emitter position.",
             0);
    // This enumeration is not a type the parameter system brings along;
    // CSoundCueAction::GetParamDef registers it before this constructor can run.
    AddParam(FindParamDef("SoundEmitterType"), "EmitterType", "3D Emitter Type (or None for 2D sound)", 0);
    AddParam(FindParamDef("Orientation"), "EmitterOrientation", "Location of 3d sound (relative to the host)", 0);
    AddParam(FindParamDef("Box"), "EmitterRegion", "Region of 3d sound (relative to the orientation)", 0);
}

// Categories 0 to 3 have a tint each. Another value, such as 4 or -1, gives opaque white, which is
// also what DrawGizmos starts from when it has no 3D cue to ask about.
uint32_t GetSoundCueGizmoColor(int32_t category)
{
    switch (category)
    {
    case 0:
        return CColor(255, 128, 128).m_value;
    case 1:
        return CColor(128, 255, 128).m_value;
    case 2:
        return CColor(128, 128, 255).m_value;
    case 3:
        return CColor(128, 128, 128).m_value;
    default:
        return 0xFFFFFFFFu;
    }
}

void CSoundCueParamDef::DrawGizmos(CSceneDrawContext* drawContext, void* data)
{
    if (!drawContext || !data)
        return;
    const int32_t cue = LoadParamField<int32_t>(data, CUE_SOUND);
    const int32_t type = LoadParamField<int32_t>(data, CUE_EMITTER_TYPE);
    const CXForm orientation = LoadParamField<CXForm>(data, CUE_ORIENTATION);
    const CBox region = LoadParamField<CBox>(data, CUE_REGION);

    // White and a radius of 1 stay in force without a sound manager, without a cue or for a cue
    // that is not 3D, so the emitter's shape can still be seen and placed while no usable cue is
    // chosen.
    CColor first(0xFFFFFFFFu);
    float radius = 1.0f;
    CSoundMan* sound = GetSoundMan();
    if (sound && cue != SOUND_CUE_NONE && sound->IsCue3D(cue))
    {
        radius = sound->GetCueMaxRange(cue);
        first = CColor(GetSoundCueGizmoColor(sound->GetCueCategory(cue)));
    }
    // Colour channels are halved and alpha is kept, so the shape showing the cue's range is drawn
    // darker than the one marking the emitter.
    CColor second = first;
    second.ScaleRGBA(0.5f, 0.5f, 0.5f, 1.0f);

    CSceneDrawContext& context = *drawContext;
    // The spheres need the position alone; the cone's axes and arrow and the region's boxes use
    // the full orientation.
    const CXForm centre(orientation.m_position);
    switch (type)
    {
    case SOUND_EMITTER_TYPE_POINT:
        DebugDrawSphere(context, centre, 0.5f, first.m_value);
        DebugDrawSphere(context, centre, radius, second.m_value);
        break;
    case SOUND_EMITTER_TYPE_CONE:
        DebugDrawAxes(context, orientation, 0.25f);
        DebugDrawSphere(context, centre, 0.5f, first.m_value);
        DebugDrawSphere(context, centre, radius, second.m_value);
        // Row 0 of the orientation is the direction of the cone, the same row Start and Update
        // hand to SetEmitterPose.
        DebugDrawArrow(context, orientation.m_position, orientation.m_orientation.m_rows[0], 4.0f, first.m_value);
        break;
    case SOUND_EMITTER_TYPE_REGION:
    {
        const CMatrix4x4 matrix = orientation.GetMatrix();
        DebugDrawTransformedBox(context, region, matrix, first.m_value);
        CBox grown = region;
        // The box grows by the cue's range in its own space, before the matrix is applied, so the
        // margin turns together with the region.
        grown.Expand(C3DVector(radius, radius, radius));
        DebugDrawTransformedBox(context, grown, matrix, second.m_value);
        break;
    }
    default:
        break;
    }
    CMultiParamDef::DrawGizmos(drawContext, data);
}

// ---------------------------------------------------------------------------------------------
// Context

CParamDef* CContextAction::GetParamDef()
{
    // Registered first because the lambda below captures the pointer for its Options member;
    // without it the record cannot be built and the answer is null.
    CParamDef* options = RegisterEnum("ContextActionOptions", {"Nuke Old Action", "Simulaneous Old Action"});
    if (!options)
        return nullptr;
    return FindOrRegister("ContextActionParams",
                          [options](CParamManager& manager) -> CParamDef*
                          {
                              if (!HasTypes(manager, {"String", "Script"}))
                                  return nullptr;
                              auto* def = new CMultiParamDef("ContextActionParams");
                              def->AddParam(manager.FindParamDef("String"), "Alias", "Alias of target character", 0);
                              def->AddParam(manager.FindParamDef("Script"), "NewAction",
                                            "Action to give target character", 0);
                              def->AddParam(options, "Options", "How to interact with existing behavior", 0);
                              def->SetLabelMember(0);
                              return def;
                          });
}

// Puts an existing script value into the NewAction member of a fresh record, which wraps that
// script in a context action. The copy is bitwise: afterwards both places hold the same bytes,
// pointers included, so only one of them may be destroyed. previousValue must point to a full
// instance of POLY_INSTANCE_SIZE bytes.
bool CContextAction::InitNewParams(void* newRecord, void* previousValue)
{
    if (!newRecord || !previousValue)
        return false;
    void* slot = At(newRecord, CONTEXT_NEW_ACTION);
    // The fresh record's own value is destroyed first, since the copy would overwrite whatever it
    // holds without releasing it.
    if (CParamDef* script = FindParamDef("Script"))
        script->DestroyInstance(slot);
    std::memcpy(slot, previousValue, POLY_INSTANCE_SIZE);
    return true;
}

void CContextAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    CAIMan* manager = GetAIMan();
    const char* alias = m_params ? CStringParamDef::GetText(At(m_params, CONTEXT_ALIAS)) : nullptr;
    // A null target covers a missing manager, missing parameters and an empty or unknown alias.
    // Past the test below, both manager and m_params are therefore known to be set.
    CAIGameObject* target = manager && alias && *alias ? manager->FindByAlias(alias) : nullptr;
    if (!target)
    {
        DebugPrintf("CSetBehaviorAction: No Host!\n");
        return;
    }
    CAIActionScript* action = manager->CreateScript(At(m_params, CONTEXT_NEW_ACTION));
    // Only the simultaneous option keeps the old action; other stored values take the replacing
    // branch.
    if (LoadParamField<int32_t>(m_params, CONTEXT_OPTIONS) == CONTEXT_OPTION_SIMULTANEOUS)
    {
        // The old action runs on inside the pair, untouched; only the new one starts.
        auto* both = new CSimulAction();
        // The pair takes in the target's present action before SetAction installs the pair in its
        // place. The second argument below is false because that old action lives on as a child;
        // the other branch passes true because it gives the old one up.
        both->AdoptChildren(target->GetAction(), action);
        target->SetAction(both, false);
    }
    else
    {
        // When the target is this action's own host, the action replaced may be the composite
        // running this one: the host defers its deletion until the running call returns.
        target->SetAction(action, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Spawn

CParamDef* CSpawnAction::GetParamDef()
{
    // Only looked up, never built here, so the answer is null until SpawnParams has been
    // registered elsewhere.
    return FindParamDef("SpawnParams");
}

void CSpawnAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    // The fields are read through the definition's own accessors instead of fixed offsets, so the
    // definition is needed at run time and the action does nothing without it.
    auto* def = dynamic_cast<CSpawnParamDef*>(FindParamDef("SpawnParams"));
    if (!m_params || !def)
        return;
    const char* alias = def->GetAlias(m_params);
    CSpawnRecord record;
    record.m_kind = def->GetClassIndex(m_params);
    record.m_aliasName = alias;
    record.m_placement = def->GetSpawnPoint(m_params);
    record.m_behavior = def->GetBehavior(m_params);
    const char* source = def->GetSourceFile(m_params);
    CSourceDataSet* dataSet = GetWorldDataSet();
    // An empty source name, an unknown asset or a missing data set leaves m_assetId at the
    // record's initial value, and the spawn is still attempted.
    if (dataSet && *source)
    {
        if (CSourceAsset* asset = dataSet->GetAssetByName(source))
            record.m_assetId = asset->GetID();
    }
    CGameWorld* world = GetGameWorld();
    // A missing world and a refused spawn end alike, in a log line naming the alias; the script
    // itself is not told.
    if (!world || !world->SpawnObject(record))
        DebugPrintf("Unable to Instantiate Script %s\n", alias);
}

// ---------------------------------------------------------------------------------------------
// Cut scene

CParamDef* CCutSceneAction::GetParamDef()
{
    return FindOrRegister("CutSceneParams",
                          [](CParamManager& manager) -> CParamDef*
                          {
                              if (!HasTypes(manager, {"MeshFile", "Boolean"}))
                                  return nullptr;
                              auto* def = new CMultiParamDef("CutSceneParams");
                              def->AddParam(manager.FindParamDef("MeshFile"), "Filename", nullptr, 0);
                              def->AddParam(manager.FindParamDef("Boolean"), "Skippable", nullptr, 0);
                              def->AddParam(manager.FindParamDef("Boolean"), "SmoothTransition", nullptr, 0);
                              def->SetLabelMember(0);
                              return def;
                          });
}

CCutSceneAction::~CCutSceneAction()
{
    // An action deleted in mid-scene stops its scene through the same path as a normal end. When
    // the scene has already ended, this does nothing.
    EndScene();
}

CCutScene* CCutSceneAction::GetCutScene() const
{
    return m_cutScene;
}

void CCutSceneAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    // A second Start ends the scene of the first one; otherwise its pointer would be overwritten
    // below and that scene never stopped by this action.
    EndScene();
    if (!m_params)
        return;
    const char* file = CStringParamDef::GetText(At(m_params, CUTSCENE_FILENAME));
    auto* scene = new CCutScene(file, 0, false, Flag(m_params, CUTSCENE_SKIPPABLE));
    // The level files the scene among its ticked objects and deletes it once it is closing; without
    // a level nobody would, so the action keeps it.
    CGameWorld* world = GetGameWorld();
    m_ownsScene = !(world && world->GetLevel());
    if (world)
        world->RegisterNewObject(scene, -1);
    m_cutScene = scene;
    scene->LoadScene();
    scene->Begin();
}

bool CCutSceneAction::Update(float)
{
    // No scene means that Start had no parameters or that the scene has already ended, so the
    // action is finished.
    if (!m_cutScene)
        return true;
    if (m_cutScene->IsPlaying())
    {
        // A scene that cannot be skipped is waited for without looking at the input, so the skip
        // press is left to others.
        if (!m_cutScene->m_skippable)
            return false;
        CInputMan* input = GetInputMan();
        // A value above zero counts as a press. Without an input manager the scene simply plays to
        // its end.
        if (!input || input->GetActionValue(CUTSCENE_SKIP_BINDING, -1, 0xFFFFFFFFu) <= 0.0f)
            return false;
        // Clears the input so that the press that skipped the scene is not taken up again by the
        // game that follows.
        input->ClearEvents();
    }
    // Reached in two ways: the scene stopped playing by itself, or the player skipped it.
    EndScene();
    return true;
}

void CCutSceneAction::EndScene()
{
    CCutScene* scene = m_cutScene;
    if (!scene)
        return;
    // The member is cleared before the scene is touched, so a later call, from the destructor or
    // another Start, returns at once and the scene is released only once.
    m_cutScene = nullptr;
    scene->Stop();
    // A scene filed with the level must not be deleted here, because the level still holds it; it
    // is only asked to go.
    if (m_ownsScene)
        delete scene;
    else
        scene->RequestDestroy();
}

// ---------------------------------------------------------------------------------------------
// Focus camera

CParamDef* CFocusCameraAction::GetParamDef()
{
    return FindOrRegister("FocusCameraParams",
                          [](CParamManager& manager) -> CParamDef*
                          {
                              if (!HasTypes(manager, {"Integer", "Orientation", "Number", "Boolean"}))
                                  return nullptr;
                              auto* def = new CMultiParamDef("FocusCameraParams");
                              def->AddParam(manager.FindParamDef("Integer"), "TargetCameraType", nullptr, 0);
                              def->AddParam(manager.FindParamDef("Orientation"), "FocalPoint", nullptr, 0);
                              def->AddParam(manager.FindParamDef("Number"), "Zoom", nullptr, 0);
                              def->AddParam(manager.FindParamDef("Number"), "Tilt", nullptr, 0);
                              def->AddParam(manager.FindParamDef("Boolean"), "Smooth", nullptr, 0);
                              return def;
                          });
}

// ---------------------------------------------------------------------------------------------
// Weather

CParamDef* CWeatherAction::GetParamDef()
{
    // Registers the wind, precipitation and fog types along with the event itself, so this record
    // can be read even if no weather has been set up yet.
    return RegisterWeatherParamDefs();
}

void CWeatherAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    CGameWorld* world = GetGameWorld();
    CWeatherManager* weather = world ? world->GetWeatherManager() : nullptr;
    auto* def = dynamic_cast<CMultiParamDef*>(FindParamDef("WeatherEvent"));
    if (!weather || !def || !m_params)
        return;
    CWeatherRecord record;
    // ReadInstance fails when the definition lacks a member of the record, and then nothing is
    // queued. Passing true drops the events queued after this one, so the scripted weather is not
    // followed by an older forecast.
    if (record.ReadInstance(*def, m_params))
        weather->AddWeatherEvent(record, true);
}

// ---------------------------------------------------------------------------------------------
// Control

void CControlAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    if (!host)
    {
        DebugPrintf("CControlAction: No Host to Control!\n");
        return;
    }
    CSessionManager* session = GetSession();
    CPlayer* player = session ? session->GetPlayer(0) : nullptr;
    if (!player)
    {
        DebugPrintf("CControlAction: No Local Player!\n");
        return;
    }
    // The player receives the host's id, not its pointer, and the avatar AddAvatar answers becomes
    // the current one at once. Only then is the host's own action taken away, so a missing session
    // or player leaves the host with its script.
    player->SetCurrentAvatar(player->AddAvatar(host->GetId()));
    // The host's action is usually the composite running this one: the host deletes it only once
    // its running call has returned.
    host->SetAction(nullptr, true);
}

// ---------------------------------------------------------------------------------------------
// Animate

CParamDef* CAnimateAction::GetParamDef()
{
    return FindOrRegister("AnimateParams",
                          [](CParamManager& manager) -> CParamDef*
                          {
                              return HasTypes(manager, {"String", "Number", "Boolean"}) ? new CAnimateParamDef()
                                                                                       : nullptr;
                          });
}

void CAnimateAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    // Reset before the early returns, so a restart that plays nothing cannot leave Update waiting
    // for the sequence of the previous run.
    m_body = nullptr;
    m_creature = nullptr;
    m_waitedSequence = nullptr;
    if (!m_params)
        return;
    const char* name = CStringParamDef::GetText(At(m_params, ANIMATE_SEQUENCE));
    const float blendTime = LoadParamField<float>(m_params, ANIMATE_BLEND_TIME);
    const bool bMix = Flag(m_params, ANIMATE_MIX);
    const bool bWait = Flag(m_params, ANIMATE_WAIT);

    if (!host)
    {
        // The level's own meshes: the sky, then every terrain mesh; nothing is waited for.
        CGameLevel* level = CurrentLevel();
        if (!level)
            return;
        // A missing sky mesh needs no test, as PlayNamedSequence returns null for a null instance.
        PlayNamedSequence(level->m_skyMesh, name, blendTime, bMix);
        for (CMeshInstance* terrain : level->m_terrainMeshes)
            PlayNamedSequence(terrain, name, blendTime, bMix);
        return;
    }

    // Kept as members because Update uses them to find the same controller or mesh again.
    m_body = static_cast<CBoundedObject*>(host->QueryType(HOST_QUERY_BODY));
    m_creature = host->QueryType(HOST_QUERY_CREATURE);
    // A biped controller takes precedence and ends the method even when it does not know the name;
    // the mesh is not tried as a second choice. It is given the name alone, without blend time or
    // mix flag.
    if (CBipedAnimController* controller = BipedController(host, m_creature))
    {
        // The play call stands first in the condition so that it runs whether or not the action
        // waits. The sequence to wait for is read back from the controller, and only after a
        // successful play.
        if (controller->PlayCustomSequenceByName(name) && bWait)
        {
            const CKeySequenceXForm* op = controller->GetCurrentSequenceOp();
            m_waitedSequence = op ? op->m_sequence : nullptr;
        }
        return;
    }
    const CAnimationSequence* sequence = PlayNamedSequence(AnimatedMesh(host, m_body), name, blendTime, bMix);
    // For an unknown name the sequence is null, so even a waiting action ends at its first Update.
    if (bWait)
        m_waitedSequence = sequence;
}

bool CAnimateAction::Update(float)
{
    if (!m_waitedSequence)
        return true;
    if (CBipedAnimController* controller = BipedController(m_host, m_creature))
    {
        const CKeySequenceXForm* op = controller->GetCurrentSequenceOp();
        // The wait ends when the operation is gone, plays another sequence or has finished. If
        // this action waits for A and another one starts B, the comparison fails and the action is
        // done, instead of waiting for an A that will not come back.
        return !(op && op->m_sequence == m_waitedSequence && !op->IsFinished());
    }
    if (CMeshInstance* instance = AnimatedMesh(m_host, m_body))
    {
        const CXFormAnimState& state = instance->m_animState;
        // The same test on the mesh's primary sequence: replaced or finished, either one ends the
        // wait.
        return !(state.GetPrimarySequence() == m_waitedSequence && !state.IsPrimarySequenceFinished());
    }
    // The host no longer has a controller or an animated mesh, so nothing could ever report the
    // end; answering true keeps the script from hanging.
    return true;
}

// ---------------------------------------------------------------------------------------------
// Scale animation speed

CParamDef* CScaleAnimationAction::GetParamDef()
{
    return FindOrRegister("AnimateScaleSpeedParams",
                          [](CParamManager& manager) -> CParamDef*
                          { return HasTypes(manager, {"Number"}) ? new CAnimateScaleSpeedParamDef() : nullptr; });
}

// Only remembers what to act on; the speed is set in Update, which can try again on later ticks.
void CScaleAnimationAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    m_body = host ? static_cast<CBoundedObject*>(host->QueryType(HOST_QUERY_BODY)) : nullptr;
    m_creature = host ? host->QueryType(HOST_QUERY_CREATURE) : nullptr;
}

bool CScaleAnimationAction::Update(float)
{
    if (!m_params)
        return true;
    const float speed = LoadParamField<float>(m_params, SCALE_SPEED);
    // The mesh is tried before the biped controller, the reverse of CAnimateAction's order.
    if (CMeshInstance* instance = AnimatedMesh(m_host, m_body))
    {
        instance->m_animState.SetPrimarySequenceSpeed(speed);
        return true;
    }
    if (CBipedAnimController* controller = BipedController(m_host, m_creature))
    {
        if (CKeySequenceXForm* op = controller->GetCurrentSequenceOp())
        {
            op->SetSpeed(speed);
            return true;
        }
    }
    // No animated mesh and no current biped sequence: the action stays alive and tries again at
    // the next Update, so the speed reaches a sequence that starts later.
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sound cue

CSoundCueAction::CSoundCueAction() : m_emitterKey(NewWorldEmitterKey()) {}

// Only an actively tracked sound is stopped with its action. One that was fired and forgotten
// plays on after the action is gone.
CSoundCueAction::~CSoundCueAction()
{
    CSoundMan* sound = GetSoundMan();
    if (sound && m_soundHandle != SOUND_HANDLE_NONE && m_params && Flag(m_params, CUE_ACTIVE_TRACK))
        sound->StopSound(m_soundHandle);
}

CParamDef* CSoundCueAction::GetParamDef()
{
    // Has to come first: the type check in the lambda asks for SoundEmitterType by name and would
    // fail without it.
    if (!RegisterEnum("SoundEmitterType", {"None", "Point", "Cone", "Region"}))
        return nullptr;
    return FindOrRegister("CueSoundOptions",
                          [](CParamManager& manager) -> CParamDef*
                          {
                              return HasTypes(manager, {"Sound", "Boolean", "SoundEmitterType", "Orientation", "Box"})
                                         ? new CSoundCueParamDef()
                                         : nullptr;
                          });
}

CXForm CSoundCueAction::GetHostTransform() const
{
    CXFormNode* node = HostNode(m_host);
    if (!node)
        return CXForm();
    // Brought up to date before it is read, since the stored world transform may date from before
    // the host's latest move.
    node->UpdateWorldTransform();
    return node->GetWorldXForm();
}

void CSoundCueAction::Start(CAIGameObject* host)
{
    CAIActionScript::Start(host);
    // Cleared first, so each early return leaves no handle and the next Update reports the action
    // as done.
    m_soundHandle = SOUND_HANDLE_NONE;
    CSoundMan* sound = GetSoundMan();
    if (!m_params || !sound)
        return;
    const int32_t cue = LoadParamField<int32_t>(m_params, CUE_SOUND);
    if (cue == SOUND_CUE_NONE)
        return;
    const int32_t type = LoadParamField<int32_t>(m_params, CUE_EMITTER_TYPE);
    const CXForm hostTransform = GetHostTransform();
    // The record's orientation is relative to the host, so it is combined with the host's
    // transform to get the emitter's place in the world.
    const CXForm placement = hostTransform.Concatenate(LoadParamField<CXForm>(m_params, CUE_ORIENTATION));
    const CBox region = LoadParamField<CBox>(m_params, CUE_REGION);
    const C3DVector still;
    switch (type)
    {
    case SOUND_EMITTER_TYPE_NONE:
        // A sound without an emitter has no position to follow, so this case returns without
        // noting the host's position.
        m_soundHandle = sound->PlayCue(cue, SOUND_EMITTER_NONE, 0, 0);
        return;
    case SOUND_EMITTER_TYPE_POINT:
        m_soundHandle = sound->PlayCueAt(cue, m_emitterKey, placement.m_position, 0, 0);
        break;
    case SOUND_EMITTER_TYPE_CONE:
        m_soundHandle = sound->PlayCueAt(cue, m_emitterKey, placement.m_position, 0, 0);
        // A cone also needs its direction, row 0 of the placement. The velocity is zero because no
        // movement has been measured yet.
        sound->SetEmitterPose(m_emitterKey, &placement.m_position, &placement.m_orientation.m_rows[0], &still);
        break;
    case SOUND_EMITTER_TYPE_REGION:
        m_soundHandle = sound->PlayCueAt(cue, m_emitterKey, placement.m_position, 0, 0);
        sound->SetEmitterRegion(m_emitterKey, &placement, &region, &still);
        break;
    default:
        // An unknown emitter type plays nothing; the handle stays empty and the action ends at its
        // next Update.
        return;
    }
    // The host's position, not the emitter's, is the reference from which Update measures
    // movement.
    m_lastHostPosition = hostTransform.m_position;
}

bool CSoundCueAction::Update(float seconds)
{
    CSoundMan* sound = GetSoundMan();
    // A fired-and-forgotten sound ends the action here at the first Update while the sound itself
    // goes on.
    if (!m_params || m_soundHandle == SOUND_HANDLE_NONE || !Flag(m_params, CUE_ACTIVE_TRACK) || !sound)
        return true;
    const int32_t type = LoadParamField<int32_t>(m_params, CUE_EMITTER_TYPE);
    // The range test relies on point, cone and region having consecutive values; a sound without
    // an emitter skips the tracking.
    if (type >= SOUND_EMITTER_TYPE_POINT && type <= SOUND_EMITTER_TYPE_REGION)
    {
        const CXForm hostTransform = GetHostTransform();
        const C3DVector movement = hostTransform.m_position - m_lastHostPosition;
        // The reference moves only when the emitter is updated, so small steps add up until
        // together they pass the threshold, and a slowly drifting host is still followed.
        // Comparing squares saves a square root.
        if (movement.LengthSquared() > SOUND_CUE_MOVE_THRESHOLD_SQUARED)
        {
            // A tick of no length gives no velocity rather than an infinite one.
            const C3DVector velocity = seconds > 0.0f ? movement * (1.0f / seconds) : C3DVector();
            m_lastHostPosition = hostTransform.m_position;
            const CXForm placement =
                hostTransform.Concatenate(LoadParamField<CXForm>(m_params, CUE_ORIENTATION));
            if (type == SOUND_EMITTER_TYPE_POINT)
            {
                sound->SetEmitterPosition(m_emitterKey, &placement.m_position, &velocity);
            }
            else if (type == SOUND_EMITTER_TYPE_CONE)
            {
                sound->SetEmitterPose(m_emitterKey, &placement.m_position, &placement.m_orientation.m_rows[0],
                                      &velocity);
            }
            else
            {
                const CBox region = LoadParamField<CBox>(m_params, CUE_REGION);
                sound->SetEmitterRegion(m_emitterKey, &placement, &region, &velocity);
            }
        }
    }
    // A tracked sound keeps the action running until it stops playing; a looping cue therefore
    // holds it until something else ends the sound or the action.
    return !sound->IsSoundPlaying(m_soundHandle);
}

// ---------------------------------------------------------------------------------------------
// Construction-table factories

CAIActionScript* NewContextAction()
{
    // The new action belongs to the caller, as with the factories below.
    return new CContextAction();
}

CAIActionScript* NewSpawnAction()
{
    return new CSpawnAction();
}

CAIActionScript* NewCutSceneAction()
{
    return new CCutSceneAction();
}

CAIActionScript* NewFocusCameraAction()
{
    return new CFocusCameraAction();
}

CAIActionScript* NewWeatherAction()
{
    return new CWeatherAction();
}

CAIActionScript* NewAnimateAction()
{
    return new CAnimateAction();
}

CAIActionScript* NewScaleAnimationAction()
{
    return new CScaleAnimationAction();
}

CAIActionScript* NewControlAction()
{
    return new CControlAction();
}

CAIActionScript* NewSoundCueAction()
{
    // The constructor draws a new emitter key, so two sound actions do not move each other's
    // emitter.
    return new CSoundCueAction();
}
