// An animated scene mesh played as a game object: its camera node drives an observer camera that
// replaces the level camera, its XRef props become bodies and its effect points attach objects,
// all driven by the mesh's "idle" sequence. One scene plays at a time.
#pragma once

#include "app/GameObject.h"
#include "mesh/AttachObjects.h"
#include "scene/BoundedObject.h"
#include "scene/ObserverCam.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CInputEvent;
class CMeshInstance;
class CSceneDrawContext;
class CSourceAsset;
class CSourceDataSet;

// A state with a sub-state, each with the seconds spent in it.
class CStateMachine
{
public:
    virtual ~CStateMachine() = default;
    virtual void SetSubState(int32_t value);
    // Also returns to sub-state 0.
    virtual void SetState(int32_t value);

    int32_t m_state = 0;
    int32_t m_subState = 0;
    float m_timeInState = 0.0f;
    float m_timeInSubState = 0.0f;
};

constexpr int32_t CUTSCENE_STATE_CREATED = 1;
constexpr int32_t CUTSCENE_STATE_LOADED = 2;
constexpr int32_t CUTSCENE_STATE_PLAYING = 3;
constexpr int32_t CUTSCENE_STATE_FINISHED = 4;

// Camera kind of the attach point that becomes the scene camera.
constexpr uint32_t CUTSCENE_CAMERA_KIND = 1;
constexpr float CUTSCENE_BOUNDS_HALF_SIZE = 10000.0f;
constexpr float CUTSCENE_STEP_SECONDS = 0.01f;
constexpr float CUTSCENE_MIN_NEAR = 0.01f;
constexpr float CUTSCENE_DEFAULT_NEAR = 0.5f;
constexpr float CUTSCENE_CAMERA_DAMPING = 0.975f;
constexpr const char* CUTSCENE_SEQUENCE = "idle";

class CCutScene : public CStateMachine,
                  public CBoundedObject,
                  public CGameObject,
                  public CAttachObjectCarrier,
                  public CControllableObject
{
public:
    CCutScene(const char* sceneFileName, int32_t number, bool flag, bool skippable);
    ~CCutScene() override;

    void Tick(float seconds) override;
    void OnVisible(CSceneDrawContext& context) override;
    float GetTriggerValue(int32_t localTriggerId) const override;
    void HandleControlInput(CInputEvent& event) override;
    uint8_t* BuildControlMessage() override { return nullptr; }
    uint8_t* BuildUpdateMessage() override { return nullptr; }

    void LoadScene();
    bool Begin();
    void Stop();
    bool IsPlaying() const { return m_state == CUTSCENE_STATE_PLAYING; }
    // The input handler of the controllable face.
    void HandleInput(CInputEvent& event) { HandleControlInput(event); }

    // Process-wide.
    static int32_t GetLiveCount();
    static bool IsAnyPlaying();
    static CCutScene* GetTickingScene();

    int32_t m_number = 0;
    uint8_t m_skippable = 0;
    uint8_t m_flag = 0;
    uint8_t m_cameraOwned = 0;
    std::string m_sceneFileName;
    CObserverCam* m_observerCam = nullptr;
    std::unique_ptr<CMeshInstance> m_sceneInstance;
    int32_t m_cameraAttachIndex = -1;
    CMeshInstance* m_cameraNode = nullptr;
    int32_t m_levelCameraIndex = -1;
    int32_t m_previousCameraIndex = -1;
    std::vector<CGameObject*> m_bodies;

private:
    void PlaceCamera();
    void DeleteBodies();

    // The scene mesh this scene holds a reference on, and the data set it came from.
    CSourceAsset* m_sceneAsset = nullptr;
    CSourceDataSet* m_sceneDataSet = nullptr;
    // XRef instances no body took over; deleted with the scene.
    std::vector<CMeshInstance*> m_looseInstances;
    // The scene mesh was asked for and did not come: it is not read again every tick.
    bool m_sceneMissing = false;
};
