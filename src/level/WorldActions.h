// The actions that act on the world rather than on other actions: handing a behaviour to another
// character, spawning, cut scenes, camera focus, weather, player control, animation, animation speed
// and sound cues. Each reads the record it was created from (records belong to their script values)
// and keeps the base Suspend and DrawDebug. An action that replaces its own host's action relies on
// CAIGameObject deferring that deletion until the host's running Start or Update has returned.
#pragma once

#include "level/AIManager.h"
#include "params/MultiParamDef.h"

#include <cstdint>

class CBoundedObject;
class CCutScene;
class CMeshInstance;
struct CAnimationSequence;

// Byte offsets of the record members (records pack their members with no padding).
namespace WorldActionRecord
{
// "ContextActionParams"
constexpr uint32_t CONTEXT_ALIAS = 0;
constexpr uint32_t CONTEXT_NEW_ACTION = CONTEXT_ALIAS + sizeof(char*);
constexpr uint32_t CONTEXT_OPTIONS = CONTEXT_NEW_ACTION + POLY_INSTANCE_SIZE;
// "CutSceneParams"
constexpr uint32_t CUTSCENE_FILENAME = 0;
constexpr uint32_t CUTSCENE_SKIPPABLE = CUTSCENE_FILENAME + sizeof(char*);
constexpr uint32_t CUTSCENE_SMOOTH = CUTSCENE_SKIPPABLE + 4;
// "FocusCameraParams"
constexpr uint32_t FOCUS_TARGET_TYPE = 0;
constexpr uint32_t FOCUS_FOCAL_POINT = FOCUS_TARGET_TYPE + 4;
constexpr uint32_t FOCUS_ZOOM = FOCUS_FOCAL_POINT + 12 * sizeof(float);
constexpr uint32_t FOCUS_TILT = FOCUS_ZOOM + 4;
constexpr uint32_t FOCUS_SMOOTH = FOCUS_TILT + 4;
// "AnimateParams"
constexpr uint32_t ANIMATE_SEQUENCE = 0;
constexpr uint32_t ANIMATE_BLEND_TIME = ANIMATE_SEQUENCE + sizeof(char*);
constexpr uint32_t ANIMATE_OFFSET = ANIMATE_BLEND_TIME + 4;
constexpr uint32_t ANIMATE_SPEED = ANIMATE_OFFSET + 4;
constexpr uint32_t ANIMATE_MIX = ANIMATE_SPEED + 4;
constexpr uint32_t ANIMATE_WAIT = ANIMATE_MIX + 4;
// "AnimateScaleSpeedParams"
constexpr uint32_t SCALE_SPEED = 0;
// "CueSoundOptions"
constexpr uint32_t CUE_SOUND = 0;
constexpr uint32_t CUE_ACTIVE_TRACK = CUE_SOUND + 4;
constexpr uint32_t CUE_EMITTER_TYPE = CUE_ACTIVE_TRACK + 4;
constexpr uint32_t CUE_ORIENTATION = CUE_EMITTER_TYPE + 4;
constexpr uint32_t CUE_REGION = CUE_ORIENTATION + 12 * sizeof(float);
} // namespace WorldActionRecord

// "ContextActionOptions"
constexpr int32_t CONTEXT_OPTION_REPLACE = 0;
constexpr int32_t CONTEXT_OPTION_SIMULTANEOUS = 1;

// "SoundEmitterType"
constexpr int32_t SOUND_EMITTER_TYPE_NONE = 0;
constexpr int32_t SOUND_EMITTER_TYPE_POINT = 1;
constexpr int32_t SOUND_EMITTER_TYPE_CONE = 2;
constexpr int32_t SOUND_EMITTER_TYPE_REGION = 3;

// The key binding that skips a skippable cut scene.
constexpr int32_t CUTSCENE_SKIP_BINDING = 5;
// A tracked emitter follows its host once the host has moved farther than this (squared metres).
constexpr float SOUND_CUE_MOVE_THRESHOLD_SQUARED = 0.01f;

// "AnimateParams": a new record plays at speed 1.0.
class CAnimateParamDef : public CMultiParamDef
{
public:
    CAnimateParamDef();
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CAnimateParamDef"; }
};

// "AnimateScaleSpeedParams": a new record scales to 1.0.
class CAnimateScaleSpeedParamDef : public CMultiParamDef
{
public:
    CAnimateScaleSpeedParamDef();
    void InitInstance(void* data) const override;
    const char* GetClassNameText() const override { return "class CAnimateScaleSpeedParamDef"; }
};

// "CueSoundOptions": the cue, whether the action tracks it, and where the emitter sits.
class CSoundCueParamDef : public CMultiParamDef
{
public:
    CSoundCueParamDef();
    // The emitter's shape around "EmitterOrientation": white with radius 1.0, or for a 3-D cue its
    // category's colour and its maximum range; then the members' own gizmos.
    void DrawGizmos(CSceneDrawContext* drawContext, void* data) override;
    const char* GetClassNameText() const override { return "class CSoundCueParamDef"; }
};

// The gizmo colour of a cue category (white for one outside 0 to 3).
uint32_t GetSoundCueGizmoColor(int32_t category);

// "Context": gives the character named by "Alias" the action of "NewAction", replacing its action
// or running beside it. Done at its first update.
class CContextAction : public CAIActionScript
{
public:
    void Start(CAIGameObject* host) override;
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "Context"; }
    CAIActionScript* CreateInstance() const override { return new CContextAction(); }
    CParamDef* GetParamDef() override;
    // A previous value becomes "NewAction".
    bool InitNewParams(void* newRecord, void* previousValue) override;
};

// "Spawn": asks the world for the object of a "SpawnParams" record. Done at its first update.
class CSpawnAction : public CAIActionScript
{
public:
    void Start(CAIGameObject* host) override;
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "Spawn"; }
    CAIActionScript* CreateInstance() const override { return new CSpawnAction(); }
    CParamDef* GetParamDef() override;
};

// "PlayCutScene": plays the scene mesh as a cut scene and waits for it to end (or to be skipped,
// when it may be), then stops it and has the world destroy it.
class CCutSceneAction : public CAIActionScript
{
public:
    // A scene still held is stopped and destroyed with the action.
    ~CCutSceneAction() override;
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "PlayCutScene"; }
    CAIActionScript* CreateInstance() const override { return new CCutSceneAction(); }
    CParamDef* GetParamDef() override;

    // The scene while the action holds it; null once it has been let go.
    CCutScene* GetCutScene() const;

private:
    // Stops the scene, asks for its destruction and forgets it.
    void EndScene();

    CCutScene* m_cutScene = nullptr;
    // Set when no level took the scene: the action deletes it itself.
    bool m_ownsScene = false;
};

// "FocusCamera": its record is carried without effect. Done at its first update.
class CFocusCameraAction : public CAIActionScript
{
public:
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "FocusCamera"; }
    CAIActionScript* CreateInstance() const override { return new CFocusCameraAction(); }
    CParamDef* GetParamDef() override;
};

// "ChangeWeather": queues its "WeatherEvent" with the level's weather, dropping the events queued
// after it. Done at its first update.
class CWeatherAction : public CAIActionScript
{
public:
    void Start(CAIGameObject* host) override;
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "ChangeWeather"; }
    CAIActionScript* CreateInstance() const override { return new CWeatherAction(); }
    // Registers the weather schemas.
    CParamDef* GetParamDef() override;
};

// "Control": makes the host the local player's current avatar and ends the host's action (after the
// host's running call has returned). Has no record. Done at its first update.
class CControlAction : public CAIActionScript
{
public:
    void Start(CAIGameObject* host) override;
    const char* GetDisplayName() const override { return "Control"; }
    CAIActionScript* CreateInstance() const override { return new CControlAction(); }
};

// "Animate": plays a named sequence on the level meshes (no host), on a creature through its
// animation controller, or on the host's mesh; with "Wait" it lasts until that sequence has played.
class CAnimateAction : public CAIActionScript
{
public:
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "Animate"; }
    CAIActionScript* CreateInstance() const override { return new CAnimateAction(); }
    CParamDef* GetParamDef() override;

    const CAnimationSequence* GetWaitedSequence() const { return m_waitedSequence; }

private:
    CBoundedObject* m_body = nullptr;
    void* m_creature = nullptr;
    const CAnimationSequence* m_waitedSequence = nullptr;
};

// "Animate - Scale Speed": sets the speed of the host's primary sequence, or of its creature
// controller's current sequence; tries again every update until one of them exists.
class CScaleAnimationAction : public CAIActionScript
{
public:
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "Animate - Scale Speed"; }
    CAIActionScript* CreateInstance() const override { return new CScaleAnimationAction(); }
    CParamDef* GetParamDef() override;

private:
    CBoundedObject* m_body = nullptr;
    void* m_creature = nullptr;
};

// "SoundCue": plays a cue, 2-D or from an emitter placed relative to the host. A tracked cue lasts
// while it sounds, its emitter following the host, and stops when the action is deleted; an untracked
// one is fire-and-forget.
class CSoundCueAction : public CAIActionScript
{
public:
    // Takes a new emitter key from the process-wide counter.
    CSoundCueAction();
    // Stops a tracked sound.
    ~CSoundCueAction() override;
    bool Update(float seconds) override;
    void Start(CAIGameObject* host) override;
    void SetParams(void* record) override { m_params = record; }
    const char* GetDisplayName() const override { return "SoundCue"; }
    CAIActionScript* CreateInstance() const override { return new CSoundCueAction(); }
    CParamDef* GetParamDef() override;

    int32_t GetSoundHandle() const { return m_soundHandle; }
    int32_t GetEmitterKey() const { return m_emitterKey; }

private:
    // The world transform of the host's node, else the identity.
    CXForm GetHostTransform() const;

    int32_t m_soundHandle = -1;
    C3DVector m_lastHostPosition;
    int32_t m_emitterKey;
};

// The construction-table factories, in registry order.
CAIActionScript* NewContextAction();
CAIActionScript* NewSpawnAction();
CAIActionScript* NewCutSceneAction();
CAIActionScript* NewFocusCameraAction();
CAIActionScript* NewWeatherAction();
CAIActionScript* NewAnimateAction();
CAIActionScript* NewScaleAnimationAction();
CAIActionScript* NewControlAction();
CAIActionScript* NewSoundCueAction();
