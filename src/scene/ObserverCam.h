// Camera objects of the world: CGenericCam carries a camera record and can be steered by a player;
// CObserverCam is the free-flying camera driven by controller axes, with damped motion, a target it
// can look at, follow or zoom on, and a field of view kept between its two limits.
#pragma once

#include "app/GameObject.h"
#include "core/Camera.h"
#include "core/Vector.h"

#include <cstdint>

class CControlInterface;
class CInputEvent;
class CXFormNode;
struct CXForm;

constexpr float CAMERA_MAX_ANGLE = 1.5707964f; // pi / 2
constexpr float CAMERA_MIN_ANGLE = 0.3926991f; // pi / 8

class CGenericCam : public CGameObject, public CControllableObject
{
public:
    // A camera with a field of view of pi / 2, limited to pi / 8 .. pi / 2.
    CGenericCam();
    ~CGenericCam() override = default;

    // Kept empty.
    virtual void Reserved();
    // One frame of steering: the look target, the seconds passed, the controller (each may be null).
    virtual void UpdateControl(const CXForm* lookTarget, float seconds, CControlInterface* controller,
                               void* unused, CXFormNode* targetNode, void* unused2) = 0;
    virtual void* GetControlData() = 0;
    // The view mode; 1 is the view that hides the first player's own creature (none here).
    virtual int32_t GetViewMode() const { return 0; }

    void HandleControlInput(CInputEvent& event) override;

    CCamera m_camera;
    float m_maxAngle = CAMERA_MAX_ANGLE;
    float m_minAngle = CAMERA_MIN_ANGLE;
    // 1 / (maximum - minimum); 0 when the limits are equal.
    float m_inverseAngleRange = 0.0f;

protected:
    void UpdateInverseAngleRange();
};

// Camera modes, cycled by control 32.
constexpr int32_t OBSERVER_MODE_FREE = 0;
constexpr int32_t OBSERVER_MODE_LOOK_AT = 1;
constexpr int32_t OBSERVER_MODE_FOLLOW = 2;
constexpr int32_t OBSERVER_MODE_ZOOM = 3;
constexpr int32_t OBSERVER_MODE_COUNT = 4;

// Controls and axes the observer camera reads.
constexpr int32_t OBSERVER_CONTROL_ZOOM_IN = 29;
constexpr int32_t OBSERVER_CONTROL_ZOOM_OUT = 30;
constexpr int32_t OBSERVER_CONTROL_NEXT_MODE = 32;
constexpr int32_t OBSERVER_AXIS_LOOK_UP = 33;
constexpr int32_t OBSERVER_AXIS_LOOK_DOWN = 34;
constexpr int32_t OBSERVER_AXIS_TURN_LEFT = 35;
constexpr int32_t OBSERVER_AXIS_TURN_RIGHT = 36;
constexpr int32_t OBSERVER_AXIS_FORWARD = 37;
constexpr int32_t OBSERVER_AXIS_BACK = 38;
constexpr int32_t OBSERVER_AXIS_LEFT = 39;
constexpr int32_t OBSERVER_AXIS_RIGHT = 40;
constexpr int32_t OBSERVER_AXIS_UP = 41;
constexpr int32_t OBSERVER_AXIS_DOWN = 42;
constexpr int32_t OBSERVER_AXIS_SLOWER = 43;
constexpr int32_t OBSERVER_AXIS_FASTER = 44;

constexpr float OBSERVER_TURN_RATE = 8.0f; // radians per second at full deflection
constexpr float OBSERVER_DEFAULT_SPEED = 30.0f;
constexpr float OBSERVER_MIN_SPEED = 3.0f;
constexpr float OBSERVER_MAX_SPEED = 900.0f;
constexpr float OBSERVER_ZOOM_STEP = 1.02f;

class CObserverCam : public CGenericCam
{
public:
    CObserverCam() = default;

    // Steers only while active; see the mode constants for what the target does.
    void UpdateControl(const CXForm* lookTarget, float seconds, CControlInterface* controller, void* unused,
                       CXFormNode* targetNode, void* unused2) override;
    // Null.
    void* GetControlData() override;
    // 29 and 30 zoom in and out while held; 32 moves to the next mode.
    void HandleControlInput(CInputEvent& event) override;

    // rotation: three rows of three floats; position: three floats.
    void Init(const float* rotation, const float* position, int32_t mode, float damping, int32_t extraValue);
    void SetMaxAngle(float angle);
    void SetMinAngle(float angle);

    C3DVector m_velocity;
    bool m_active = false;
    float m_damping = 0.0f;
    float m_speed = 0.0f;
    int32_t m_extraValue = 0;
    int32_t m_mode = OBSERVER_MODE_FREE;
    float m_zoom = 0.0f;
    float m_zoomRate = 0.0f;
    // Camera position minus target position, kept while not following.
    C3DVector m_targetOffset;
};
