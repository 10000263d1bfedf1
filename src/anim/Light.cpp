/*
 * Holds the state shared by all lights, the behaviour common to every light kind, and the sums
 * that add up light on a surface point. Derived kinds supply the intensity and lighting formulas,
 * which the sums call through GetLightingAt. A colour reaches a light through SetColor, either
 * directly or from its key track during EvaluateOpStack, and is scaled there. The sums walk
 * working lists that must be filled beforehand, and the object-space sum also needs
 * PrepareEnumeratedLightsLocal to have run for the same object.
 */
#include "anim/Light.h"

#include "anim/AnimSeams.h"
#include "anim/AnimationInfo.h"
#include "anim/KeyTracks.h"
#include "app/GameWorld.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>

namespace
{

struct ModulateRow
{
    float m_vertexColorScale;
    float m_multiplier;
    uint32_t (*m_encode)(uint32_t color);
    uint32_t (*m_decode)(uint32_t color);
    int32_t m_textureColorOp;
};

// Indexed by mode, so the row order matters. In each row the vertex scale times the multiplier is
// 1, for example 0.25 x 4 in mode 2.
const ModulateRow MODULATE_ROWS[3] = {
    {1.0f, 1.0f, ColorOverbrightEncode1x, ColorOverbrightDecode1x, 4},
    {0.5f, 2.0f, ColorOverbrightEncode2x, ColorOverbrightDecode2x, 5},
    {0.25f, 4.0f, ColorOverbrightEncode4x, ColorOverbrightDecode4x, 6},
};

// Indexed by m_kind, so the order must follow the LIGHT_ constants.
const char* const LIGHT_TYPE_NAMES[] = {"Light_NULL", "Light_AMBIENT", "Light_DIRECT", "Light_POINT",
                                        "Light_SPOT"};

constexpr float LIGHT_MOVE_TOLERANCE = 0.02f;

void EraseFrom(std::vector<CLight*>& list, const CLight* light)
{
    list.erase(std::remove(list.begin(), list.end(), light), list.end());
}

} // namespace

CLightModulateState& GetLightModulateState()
{
    static CLightModulateState state;
    return state;
}

void SetLightModulateMode(int mode)
{
    const int selected = (mode == 1 || mode == 2) ? mode : 0;
    CLightModulateState& state = GetLightModulateState();
    const ModulateRow& row = MODULATE_ROWS[selected];
    state.m_mode = selected;
    state.m_vertexColorScale = row.m_vertexColorScale;
    state.m_multiplier = row.m_multiplier;
    state.m_encode = row.m_encode;
    state.m_decode = row.m_decode;
    state.m_textureColorOp = row.m_textureColorOp;
    // The renderer reads the same mode through core's overbright state.
    SetOverbrightMode(selected);
}

int GetLightModulateMode()
{
    return GetLightModulateState().m_mode;
}

// Lights keep the colour they already store; the new scale takes effect at their next SetColor.
void SetLightColorScale(float red, float green, float blue)
{
    float* scale = GetLightModulateState().m_lightColorScale;
    scale[0] = red;
    scale[1] = green;
    scale[2] = blue;
}

std::vector<CLight*>& GetCollectedLights()
{
    static std::vector<CLight*> lights;
    return lights;
}

std::vector<CLight*>& GetEnumeratedLights()
{
    static std::vector<CLight*> lights;
    return lights;
}

std::vector<CLight*>& GetCandidateLights()
{
    static std::vector<CLight*> lights;
    return lights;
}

float GetLightingTime()
{
    const CGameWorld* world = GetGameWorld();
    return world ? float(world->GetWorldTime()) : 0.0f;
}

CPhysicsWorld* GetShadowPhysicsWorld(int32_t ignoreTag)
{
    const CAnimSeams& seams = GetAnimSeams();
    if (ignoreTag == LIGHT_TAG_NO_SHADOWS || !seams.physics.GetPhysicsWorld)
        return nullptr;
    return seams.physics.GetPhysicsWorld();
}

CLight::CLight()
{
    m_flags |= BOUNDED_LIGHT;
}

CLight::~CLight()
{
    m_groundProjection = nullptr;
    CSpacialHeirarchy* hierarchy = m_ownerList ? m_ownerList->GetHierarchy() : nullptr;
    if (IsInHierarchy() && hierarchy)
        hierarchy->RemoveObject(this);
    // The light owns its tracks. The pointer is cleared after the delete so that base class
    // destructors cannot reach freed memory.
    if (CNodeKeyTracks* tracks = GetKeyTracks())
    {
        tracks->FreeKeys();
        delete tracks;
        SetKeyTracks(nullptr);
    }
    while (!m_receiverLinks.empty())
    {
        // The entry is popped before the receiver erases the link, because the link lives by value
        // in the receiver's list and is gone after remove_if. Matching by address removes exactly
        // this link.
        CLightLink* link = m_receiverLinks.front();
        m_receiverLinks.pop_front();
        CLightReceiver* receiver = link->m_receiver;
        link->m_light = nullptr;
        receiver->m_links.remove_if([link](const CLightLink& held) { return &held == link; });
    }
    if (m_ownerList)
        m_ownerList->RemoveLight(this, false);
    // The working lists must not keep a pointer to a dead light.
    EraseFrom(GetCollectedLights(), this);
    EraseFrom(GetEnumeratedLights(), this);
    EraseFrom(GetCandidateLights(), this);
}

void CLight::EvaluateOpStack()
{
    CXFormNode::EvaluateOpStack();
    const CNodeKeyTracks* tracks = GetKeyTracks();
    if (!tracks || tracks->m_colorKeys.empty())
        return;
    const CAnimationSequence* sequence = m_animState.GetPrimarySequence();
    if (!sequence)
        return;
    // Converts sequence time to a frame, then to key time. With first frame 30, wrapped time 0.5
    // and 20 frames per second the frame is 40; an m_inverseRate of 0.05 then samples the track at
    // 2.0.
    const float frame =
        float(sequence->m_firstFrame) +
        sequence->WrapTime(m_animState.GetPrimarySequenceTime()) * sequence->m_framesPerSecond;
    float color[3];
    if (tracks->SampleColor(frame * tracks->m_inverseRate, color))
        SetColor(C3DVector(color[0], color[1], color[2]));
}

const char* CLight::GetTypeName() const
{
    return (m_kind >= LIGHT_NONE && m_kind <= LIGHT_SPOT) ? LIGHT_TYPE_NAMES[m_kind] : LIGHT_TYPE_NAMES[0];
}

void CLight::DebugDraw(CSceneDrawContext&) {}

// Expects an unscaled colour: passing m_color back in would apply the scale twice.
void CLight::SetColor(const C3DVector& color)
{
    const float* scale = GetLightModulateState().m_lightColorScale;
    m_color = C3DVector(color.x * scale[0], color.y * scale[1], color.z * scale[2]);
    m_maxColor = std::max({m_color.x, m_color.y, m_color.z});
}

void CLight::GetColor(float out[4])
{
    UpdateWorldTransform();
    out[0] = m_color.x;
    out[1] = m_color.y;
    out[2] = m_color.z;
    out[3] = m_maxColor;
}

void CLight::SetTransform(const CXForm& xform)
{
    SetLocalTransform(xform);
    UpdateBounds();
}

bool CLight::CheckMoved()
{
    // The bit limits the comparison to one per change: once set, further calls return false until
    // it is cleared elsewhere.
    if (m_worldFlags & XFORM_DERIVED_CACHE_2)
        return false;
    m_worldFlags |= XFORM_DERIVED_CACHE_2;
    const CXForm& world = GetWorldXForm();
    if (world.IsNearlyEqual(m_lastSeenXForm, LIGHT_MOVE_TOLERANCE, LIGHT_MOVE_TOLERANCE))
        return false;
    ++m_changeCount;
    // Updated only when a move is reported, so slow drift still adds up. Two steps of 0.015 along
    // one axis pass unreported at first, then count as 0.03 and exceed the tolerance.
    m_lastSeenXForm = world;
    if (m_ownerList)
        m_ownerList->OnLightMoved(this);
    return true;
}

C3DVector SumCollectedLighting(const C3DVector& normal, const C3DVector& point)
{
    C3DVector sum;
    for (CLight* light : GetCollectedLights())
    {
        C3DVector lighting;
        light->GetLightingAt(lighting, normal, point, light->GetWorldXForm());
        sum += lighting;
    }
    return sum;
}

C3DVector SumEnumeratedLighting(const C3DVector& normal, const C3DVector& point)
{
    C3DVector sum;
    for (CLight* light : GetEnumeratedLights())
    {
        C3DVector lighting;
        light->GetLightingAt(lighting, normal, point, light->GetWorldXForm());
        sum += lighting;
    }
    return sum;
}

// Each light has a single m_objectLocalXForm, so preparing another object overwrites the result.
// Without an inverse the lights keep their previous values.
void PrepareEnumeratedLightsLocal(CXFormNode& object)
{
    std::vector<CLight*>& lights = GetEnumeratedLights();
    if (lights.empty())
        return;
    CXForm inverse;
    if (!object.GetInverseWorldTransform(inverse))
        return;
    for (CLight* light : lights)
        ConcatenateXForms(inverse, light->GetWorldXForm(), light->m_objectLocalXForm);
}

// Normal and point must be in the space of the object last prepared.
C3DVector SumEnumeratedLightingLocal(const C3DVector& normal, const C3DVector& point)
{
    C3DVector sum;
    for (CLight* light : GetEnumeratedLights())
    {
        C3DVector lighting;
        light->GetLightingAt(lighting, normal, point, light->m_objectLocalXForm);
        sum += lighting;
    }
    return sum;
}
