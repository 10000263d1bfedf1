/*
 * Flies a scene camera and frames targets with it. Init stores the starting pose, mode and damping
 * and activates the camera; HandleControlInput then only changes the mode and the zoom rate.
 * UpdateControl does the work on a copy of the camera's transform: it turns first, then thrusts
 * along the turned axes, damps the velocity, moves, applies the follow offset, and finally writes
 * the transform back and picks the field of view. Velocity, speed, zoom and offset carry over from
 * one update to the next.
 */
#include "scene/ObserverCam.h"

#include "anim/XFormNode.h"
#include "app/InputEvent.h"
#include "app/InputManager.h"
#include "core/XForm.h"
#include "mesh/RenderableInstance.h"
#include "mesh/RenderableSource.h"

#include <algorithm>

namespace
{

// Device masks of the axis queries: every device but the keyboard's slot for looking, all for moving.
constexpr uint32_t LOOK_DEVICES = uint32_t(-3);
// Sets all 32 bits, where -3 above leaves only bit 1 clear.
constexpr uint32_t MOVE_DEVICES = uint32_t(-1);
constexpr int32_t ANY_PLAYER = -1;

// The extent a zooming camera frames: the bounding radius of the node's mesh, 0 for a bare node.
float TargetExtent(CXFormNode* node)
{
    // The cast yields null for a null node as well as for one that is no renderable instance, so
    // both give 0.
    const CRenderableInstance* instance = dynamic_cast<const CRenderableInstance*>(node);
    return instance && instance->GetSource() ? instance->GetSource()->m_boundingRadius : 0.0f;
}

} // namespace

CGenericCam::CGenericCam()
{
    m_camera.SetFieldOfView(CAMERA_MAX_ANGLE);
    UpdateInverseAngleRange();
}

void CGenericCam::Reserved() {}

void CGenericCam::HandleControlInput(CInputEvent&) {}

void CGenericCam::UpdateInverseAngleRange()
{
    const float range = m_maxAngle - m_minAngle;
    // The default limits give 1 / (1.5707964 - 0.3926991), about 0.849.
    m_inverseAngleRange = range != 0.0f ? 1.0f / range : 0.0f;
}

void* CObserverCam::GetControlData()
{
    return nullptr;
}

void CObserverCam::Init(const float* rotation, const float* position, int32_t mode, float damping,
                        int32_t extraValue)
{
    CXForm xform;
    for (int row = 0; row < 3; ++row)
        xform.m_orientation.m_rows[row] =
            C3DVector(rotation[3 * row], rotation[3 * row + 1], rotation[3 * row + 2]);
    xform.m_position = C3DVector(position[0], position[1], position[2]);
    m_camera.SetXForm(xform);
    m_mode = mode;
    m_damping = damping;
    m_extraValue = extraValue;
    m_maxAngle = CAMERA_MAX_ANGLE;
    m_minAngle = CAMERA_MIN_ANGLE;
    UpdateInverseAngleRange();
    m_velocity = C3DVector();
    m_targetOffset = C3DVector();
    // Nothing else here sets this flag, and UpdateControl returns at once until it is set.
    m_active = true;
    m_speed = OBSERVER_DEFAULT_SPEED;
    m_zoom = 1.0f;
    m_zoomRate = 1.0f;
}

void CObserverCam::SetMaxAngle(float angle)
{
    // The camera's own field of view is left alone until the next UpdateControl applies the limit.
    m_maxAngle = angle;
    UpdateInverseAngleRange();
}

void CObserverCam::SetMinAngle(float angle)
{
    m_minAngle = angle;
    UpdateInverseAngleRange();
}

void CObserverCam::HandleControlInput(CInputEvent& event)
{
    // A negated code ends the zoom its positive code began.
    switch (event.m_code)
    {
    case OBSERVER_CONTROL_ZOOM_IN:
        // The rate is a factor per update, not per second: 35 updates at 1.02 about double the
        // framed extent, and the inverse halves it.
        m_zoomRate = 1.0f / OBSERVER_ZOOM_STEP;
        break;
    case OBSERVER_CONTROL_ZOOM_OUT:
        m_zoomRate = OBSERVER_ZOOM_STEP;
        break;
    case -OBSERVER_CONTROL_ZOOM_IN:
    case -OBSERVER_CONTROL_ZOOM_OUT:
        m_zoomRate = 1.0f;
        break;
    case OBSERVER_CONTROL_NEXT_MODE:
        // Wraps from mode 3 to 0; resetting the zoom makes the zoom mode start from the mesh's
        // full radius.
        m_mode = (m_mode + 1) % OBSERVER_MODE_COUNT;
        m_zoom = 1.0f;
        break;
    default:
        break;
    }
}

void CObserverCam::UpdateControl(const CXForm* lookTarget, float seconds, CControlInterface* controller,
                                 void*, CXFormNode* targetNode, void*)
{
    if (!m_active)
        return;
    CXForm xform = m_camera.GetXForm();
    // A reference into the copy, so the thrust below already sees this update's turn.
    COrientation& rows = xform.m_orientation;

    // Where to look.
    bool hasLookPoint = false;
    C3DVector lookPoint;
    if (m_mode != OBSERVER_MODE_FREE)
    {
        // Without a look target the camera keeps its orientation.
        if (lookTarget)
        {
            lookPoint = lookTarget->m_position;
            hasLookPoint = true;
        }
    }
    else
    {
        if (controller)
        {
            auto look = [&](int32_t axis)
            { return controller->GetActionValue(axis, ANY_PLAYER, LOOK_DEVICES); };
            // Opposite axes cancel. Full deflection over 0.016 seconds turns by 0.128 radians.
            const float turn = look(OBSERVER_AXIS_TURN_RIGHT) - look(OBSERVER_AXIS_TURN_LEFT);
            if (turn != 0.0f)
                rows.RotateZ(turn * seconds * OBSERVER_TURN_RATE);
            const float pitch = look(OBSERVER_AXIS_LOOK_UP) - look(OBSERVER_AXIS_LOOK_DOWN);
            if (pitch != 0.0f)
                rows.RotateY(pitch * seconds * OBSERVER_TURN_RATE);
        }
        lookPoint = xform.m_position + rows.m_rows[0];
        hasLookPoint = true;
    }
    if (hasLookPoint)
        xform.TurnToward(lookPoint, true);

    // Speed and thrust.
    if (controller)
    {
        auto move = [&](int32_t axis) { return controller->GetActionValue(axis, ANY_PLAYER, MOVE_DEVICES); };
        const float faster = move(OBSERVER_AXIS_FASTER);
        if (faster > 0.0f)
            m_speed = std::min(m_speed * (1.0f + seconds * faster), OBSERVER_MAX_SPEED);
        const float slower = move(OBSERVER_AXIS_SLOWER);
        // The lower bound also catches a factor below zero when seconds * slower exceeds 1.
        if (slower > 0.0f)
            m_speed = std::max(m_speed * (1.0f - seconds * slower), OBSERVER_MIN_SPEED);
        // Pairs an axis with an orientation row: row 0 points forward, row 1 left, row 2 up, and
        // the sign reverses it.
        struct Thrust
        {
            int32_t axis;
            int row;
            float sign;
        };
        static constexpr Thrust THRUSTS[] = {
            {OBSERVER_AXIS_UP, 2, 1.0f},     {OBSERVER_AXIS_DOWN, 2, -1.0f},   {OBSERVER_AXIS_LEFT, 1, 1.0f},
            {OBSERVER_AXIS_RIGHT, 1, -1.0f}, {OBSERVER_AXIS_FORWARD, 0, 1.0f}, {OBSERVER_AXIS_BACK, 0, -1.0f},
        };
        for (const Thrust& thrust : THRUSTS)
        {
            const float value = move(thrust.axis);
            if (value != 0.0f)
                m_velocity += rows.m_rows[thrust.row] * (seconds * m_speed * value * thrust.sign);
        }
    }

    // Damped drift.
    m_velocity *= (1.0f - seconds) * m_damping;
    // The velocity is damped before it moves the camera: 3 units per second with damping 0.9 over
    // 0.1 seconds becomes 2.43, a step of 0.243.
    xform.m_position += m_velocity * seconds;

    // Following keeps the offset; any other mode remembers it.
    C3DVector targetPosition;
    if (targetNode)
    {
        // Brings the node's world transform up to date before its position is read.
        targetNode->UpdateWorldTransform();
        targetPosition = targetNode->GetWorldXForm().m_position;
        // The offset is the one stored by the last update in another mode, so switching to follow
        // causes no jump; straight after Init it is zero.
        if (m_mode == OBSERVER_MODE_FOLLOW)
            xform.m_position = targetPosition + m_targetOffset;
        else
            m_targetOffset = xform.m_position - targetPosition;
    }
    // Must precede the field of view code, which can return early.
    m_camera.SetXForm(xform);

    // Field of view.
    if (m_mode == OBSERVER_MODE_ZOOM && targetNode)
    {
        m_zoom *= m_zoomRate;
        const float distance = (targetPosition - xform.m_position).ApproxLength();
        // At zero distance there is nothing to derive an angle from, so the maximum below applies.
        if (distance > 0.0f)
        {
            m_camera.SetFieldOfViewFromExtent(distance, TargetExtent(targetNode) * m_zoom);
            const float angle = m_camera.GetFieldOfView();
            if (angle < m_minAngle)
                m_camera.SetFieldOfView(m_minAngle);
            else if (angle > m_maxAngle)
                m_camera.SetFieldOfView(m_maxAngle);
            // Keeps the zoomed angle from being overwritten by the maximum.
            return;
        }
    }
    m_camera.SetFieldOfView(m_maxAngle);
}
