// Lights, light lists and light receivers, and the process-wide overbright (modulate) state.
// A light is a transform node with a bounded part; it belongs to one list (or to the receiver that
// holds it locally). Receivers keep one link per light that reaches their sample point; links live
// in the receiver and are listed (not owned) by their light, so either side can die first.
#pragma once

#include "anim/XFormNode.h"
#include "core/Box.h"
#include "core/Color.h"
#include "scene/BoundedObject.h"

#include <cstdint>
#include <list>
#include <vector>

class CEnvironmentContext;
class CLightList;
class CLightReceiver;
class CPatchProjectionOwner;
class CPhysicsWorld;
class CRenderableInstance;
class CSceneDrawContext;
class CSpacialHeirarchy;
struct CLightLink;

// Light kinds.
constexpr int32_t LIGHT_NONE = 0;
constexpr int32_t LIGHT_AMBIENT = 1;
constexpr int32_t LIGHT_DIRECTIONAL = 2;
constexpr int32_t LIGHT_POINT = 3;
constexpr int32_t LIGHT_SPOT = 4;

// Light flag bits (also stored in the light description).
constexpr uint32_t LIGHT_ON = 0x1;
constexpr uint32_t LIGHT_DYNAMIC = 0x2;
constexpr uint32_t LIGHT_CASTS_SHADOWS = 0x4;
constexpr uint32_t LIGHT_EXCLUSIVE = 0x20;
constexpr uint32_t LIGHT_EXPLICIT_EXTENT = 0x40;
constexpr uint32_t LIGHT_LOCAL = 0x80;
constexpr uint32_t LIGHT_NO_ORIENTATION = 0x100;
constexpr uint32_t LIGHT_BOX_RANGE = 0x200;
constexpr uint32_t LIGHT_NO_SHADOW_SEGMENTS = 0x400;
constexpr uint32_t LIGHT_HAS_KEY_TRACKS = 0x800;
constexpr uint32_t LIGHT_COLOR_ANIMATED = 0x1000;
constexpr uint32_t LIGHT_XFORM_ANIMATED = 0x2000;
constexpr uint32_t LIGHT_XFORM_ANIMATED_NEAR = 0x4000;
constexpr uint32_t LIGHT_XFORM_ANIMATED_SHADOWS = 0x8000;

// Bounded-part flags every light carries.
constexpr uint32_t BOUNDED_LIGHT = 0x80000000u;
constexpr uint32_t BOUNDED_LIGHT_KIND = 0x4000;

// The receiver's ignore tag that turns shadow segments off.
constexpr int32_t LIGHT_TAG_NO_SHADOWS = 20;
// Link flag: the link's intensity is fading toward its target.
constexpr uint16_t LIGHT_LINK_FADING = 0x8000;
constexpr uint16_t LIGHT_LINK_MASK_ALL = 0x7FFF;

// Process-wide modulate state: the overbright mode and its five derived values, and the colour
// scale a level applies to every light it creates.
struct CLightModulateState
{
    int32_t m_mode = 1;
    float m_vertexColorScale = 0.5f;
    float m_multiplier = 2.0f;
    uint32_t (*m_encode)(uint32_t color) = ColorOverbrightEncode2x;
    uint32_t (*m_decode)(uint32_t color) = ColorOverbrightDecode2x;
    int32_t m_textureColorOp = 5;
    float m_lightColorScale[3] = {1.0f, 1.0f, 1.0f};
};

CLightModulateState& GetLightModulateState();
// 1 and 2 select those modes, anything else mode 0; the renderer's overbright mode follows.
void SetLightModulateMode(int mode);
int GetLightModulateMode();
void SetLightColorScale(float red, float green, float blue);

class CLight : public CXFormNode, public CBoundedObject
{
public:
    CLight();
    // Leaves the hierarchy and the owner list, frees its key tracks, detaches every receiver link
    // and drops out of the process-wide working lists.
    ~CLight() override;

    // Runs the op stack, then samples the colour track at the primary sequence's key position.
    void EvaluateOpStack() override;
    const char* GetTypeName() const;
    // The light's intensity at the point; stored in m_intensity as well.
    virtual float ComputeIntensityAt(const C3DVector& point, CPhysicsWorld* physics, const CXForm& lightXForm,
                                     bool bFourSegments, int32_t ignoreTag) = 0;
    // The light's contribution (red, green, blue) on a surface with the normal at the point.
    virtual void GetLightingAt(C3DVector& out, const C3DVector& normal, const C3DVector& point,
                               const CXForm& lightXForm) = 0;
    virtual void DebugDraw(CSceneDrawContext& context);
    virtual void UpdateBounds() {}

    // Colour times the light colour scale; the largest stored component is kept too.
    void SetColor(const C3DVector& color);
    // Red, green, blue and the largest component, world transform brought up to date first.
    void GetColor(float out[4]);
    void SetTransform(const CXForm& xform);
    // True when the world transform moved beyond 0.02 since the last check; bumps the change count
    // and tells the owner list.
    bool CheckMoved();

    CLightList* m_ownerList = nullptr;
    CXForm m_objectLocalXForm;
    int32_t m_kind = LIGHT_NONE;
    uint32_t m_lightFlags = 0;
    C3DVector m_color;
    float m_maxColor = 0.0f;
    float m_intensity = 0.0f;
    float m_priority = 0.0f;
    uint16_t m_changeCount = 0;
    CXForm m_lastSeenXForm = CXForm(C3DVector(100000.0f, 1000000.0f, 1000000.0f));
    int32_t m_candidateStamp = 0;
    std::list<CLightLink*> m_receiverLinks;
    // Geometry this light lays on the ground (not owned): whoever builds it sets this and records its
    // ranges in the terrain quadtree's projection lists; the terrain draws them into the ground of
    // every section the light reaches. Cleared, not freed, at destruction.
    CPatchProjectionOwner* m_groundProjection = nullptr;
};

// One receiver's link to one light.
struct CLightLink
{
    CLight* m_light = nullptr;
    CLightReceiver* m_receiver = nullptr;
    float m_currentIntensity = 0.0f;
    float m_targetIntensity = 0.0f;
    float m_lastEvaluationTime = -100.0f;
    // Light change count in the high 16 bits, receiver change count in the low 16.
    uint32_t m_stamp = 0;
    uint16_t m_flags = LIGHT_LINK_MASK_ALL;
    // This link's entry in the light's receiver-link list.
    std::list<CLightLink*>::iterator m_backReference;
};

class CLightList
{
public:
    explicit CLightList(CEnvironmentContext* owner);
    // Deletes its lights and detaches from every receiver that still holds it.
    ~CLightList();
    CLightList(const CLightList&) = delete;
    CLightList& operator=(const CLightList&) = delete;

    // Exclusive lights go in priority order, others at the end; the list owns the light.
    void AddLight(CLight* light);
    void RemoveLight(CLight* light, bool bDelete);
    void Clear();
    // One dim ambient and one directional light shining toward the origin.
    void SetDefaultLights();

    // Null output: the process-wide collected list, emptied first. Exclusive lights of lower
    // priority than the first kept one are dropped.
    void CollectLightsInBox(const CBox& box, uint32_t mask, std::vector<CLight*>* out);
    void CollectLightsAtPoint(const C3DVector& point, uint32_t mask, bool bFourSegments, int32_t ignoreTag,
                              std::vector<CLight*>* out);
    void CheckMovedLights();
    void OnLightMoved(CLight* light);
    void NotifyReceivers(CLight* light);
    void DebugDraw(CSceneDrawContext& context);

    // The owner's hierarchy, or null.
    CSpacialHeirarchy* GetHierarchy() const;

    std::vector<CLight*> m_lights;
    std::vector<CLightReceiver*> m_dependentReceivers;
    CEnvironmentContext* m_owner = nullptr;
};

class CLightReceiver
{
public:
    explicit CLightReceiver(CRenderableInstance* owner);
    ~CLightReceiver();
    CLightReceiver(const CLightReceiver&) = delete;
    CLightReceiver& operator=(const CLightReceiver&) = delete;

    // True (and the change count bumped) when the point moved beyond the threshold.
    bool SetPosition(const C3DVector& point);
    // Follows the owner's world bounds centre; nothing without an owner or while it has not moved.
    void UpdatePosition();
    void AddLocalLight(CLight* light);
    // Another list that feeds this receiver; it stays the caller's.
    void AttachList(CLightList* list);
    // Null output: the process-wide enumerated list, emptied first. True when anything changed.
    bool EnumerateLights(uint16_t mask, std::vector<CLight*>* out);
    bool RefreshLight(CLight* light);
    void RebuildCandidates();

    CRenderableInstance* m_owner = nullptr;
    std::list<CLightLink> m_links;
    float m_reserved[3] = {0.0f, 0.0f, 0.0f};
    C3DVector m_samplePoint;
    float m_moveThreshold = 0.001f;
    float m_refreshInterval = 0.5f;
    uint16_t m_changeCount = 1;
    uint16_t m_rebuildStamp = 0;
    float m_lastRebuildTime = -100.0f;
    float m_lastEnumerationTime = 0.0f;
    float m_fadeRate = 2.0f;
    CLightList* m_localList = nullptr;
    std::vector<CLightList*> m_attachedLists;
    uint8_t m_useEnvironmentLights = 1;
    uint8_t m_fourShadowSegments = 0;
    uint8_t m_reservedFlag1 = 1;
    uint8_t m_reservedFlag2 = 0;
    int32_t m_ignoreTag = 0;
    std::vector<CLight*> m_ownedLights;

private:
    void RebuildCandidatesWhenDue(float now);
    void Evaluate(CLightLink& link);
    // Removes the link from its light's list and erases it here.
    std::list<CLightLink>::iterator EraseLink(std::list<CLightLink>::iterator link);
};

// Process-wide working lists; each result stays valid until the next call of the same kind.
std::vector<CLight*>& GetCollectedLights();
std::vector<CLight*>& GetEnumeratedLights();
std::vector<CLight*>& GetCandidateLights();

// The lighting sums: red, green and blue of every light of the list at the surface point.
C3DVector SumCollectedLighting(const C3DVector& normal, const C3DVector& point);
C3DVector SumEnumeratedLighting(const C3DVector& normal, const C3DVector& point);
// Every enumerated light's transform expressed in the object's space.
void PrepareEnumeratedLightsLocal(CXFormNode& object);
C3DVector SumEnumeratedLightingLocal(const C3DVector& normal, const C3DVector& point);

// The world's time in seconds (0 without a world).
float GetLightingTime();
// The physics world for shadow segments: null for ignore tag 20 or without physics.
CPhysicsWorld* GetShadowPhysicsWorld(int32_t ignoreTag);
