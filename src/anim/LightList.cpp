// Light lists and light receivers.
#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/LightKinds.h"
#include "app/GameWorld.h"
#include "core/Profiler.h"
#include "mesh/RenderableInstance.h"
#include "mesh/RenderableSource.h"
#include "render/SceneDrawContext.h"
#include "scene/SpatialHierarchy.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

namespace
{

// Highest priority that PassesPriority has accepted so far among exclusive lights. Both collect
// methods reset it on entry, so exclusive lights compete within one list and not across the lists
// that a receiver merges.
float g_bestPriority = -FLT_MAX;
// Source of the marks that RebuildCandidates puts on lights. The marks are stored on the lights,
// which several receivers share, so the counter is shared too: a mark left by one receiver does
// not match the values drawn for another.
int32_t g_candidateStamp = 0;

const char* const ENUMERATE_SECTION = "CLightReceiver: EnumerateLights";
constexpr uint16_t ENUMERATE_PROFILE_MASK = 4;

// The receiver of a renderable object the hierarchy found, when it takes environment lights.
// Renderable objects stand for their renderable instance.
CLightReceiver* EnvironmentReceiverOf(CBoundedObject* object)
{
    // The cast is unchecked, so only objects found with the BOUNDED_RENDERABLE filter may be
    // passed in.
    auto* instance = static_cast<CRenderableInstance*>(object->m_owner);
    CLightReceiver* receiver = instance ? instance->m_lightReceiver : nullptr;
    return receiver && receiver->m_useEnvironmentLights ? receiver : nullptr;
}

// Marks the environment receivers in the box as out of date. Nothing is rebuilt here:
// RebuildCandidatesWhenDue compares the cleared stamp with the receiver's change count later, and
// still waits for the refresh interval.
void ResetReceiversInBox(CSpacialHeirarchy& hierarchy, const CBox& box)
{
    std::vector<CBoundedObject*> objects;
    hierarchy.CollectInBox(box, &objects, BOUNDED_RENDERABLE, 0);
    for (CBoundedObject* object : objects)
        if (CLightReceiver* receiver = EnvironmentReceiverOf(object))
            receiver->m_rebuildStamp = 0;
}

// Exclusive lights below the best priority so far are dropped; the first kept one sets it.
bool PassesPriority(const CLight& light)
{
    if (!(light.m_lightFlags & LIGHT_EXCLUSIVE))
        return true;
    // Equal priorities pass, so several exclusive lights can be kept together. This relies on the
    // falling order that AddLight gives them: with priorities 5, 5 and 3, both fives are kept and
    // the three is dropped.
    if (light.m_priority < g_bestPriority)
        return false;
    g_bestPriority = light.m_priority;
    return true;
}

CEnvironmentContext* GetCurrentEnvironment()
{
    const CGameWorld* world = GetGameWorld();
    CSceneDrawContext* context = world ? world->GetSceneDrawContext() : nullptr;
    return context ? context->GetEnvironmentContext() : nullptr;
}

} // namespace

CLightList::CLightList(CEnvironmentContext* owner) : m_owner(owner) {}

CLightList::~CLightList()
{
    Clear();
    // Receivers that still hold this list must not keep a dangling pointer.
    for (CLightReceiver* receiver : m_dependentReceivers)
    {
        if (receiver->m_localList == this)
            receiver->m_localList = nullptr;
        std::erase(receiver->m_attachedLists, this);
    }
    m_dependentReceivers.clear();
}

CSpacialHeirarchy* CLightList::GetHierarchy() const
{
    return m_owner ? m_owner->m_spatialHierarchy : nullptr;
}

// The list takes ownership, since Clear deletes what it holds. An exclusive light goes before the
// first held light of lower priority, and so after its equals; other lights go to the end.
// Changing m_priority later does not sort the list again.
void CLightList::AddLight(CLight* light)
{
    light->m_ownerList = this;
    auto position = m_lights.end();
    if (light->m_lightFlags & LIGHT_EXCLUSIVE)
        position = std::find_if(m_lights.begin(), m_lights.end(),
                                [light](const CLight* held) { return held->m_priority < light->m_priority; });
    m_lights.insert(position, light);
    if (CSpacialHeirarchy* hierarchy = GetHierarchy())
    {
        // The box must be current before the insertion, and NotifyReceivers uses the same box to
        // find the receivers to reset.
        light->UpdateBounds();
        hierarchy->InsertObject(light, (light->m_lightFlags & LIGHT_DYNAMIC) != 0);
    }
    NotifyReceivers(light);
}

void CLightList::RemoveLight(CLight* light, bool bDelete)
{
    auto found = std::find(m_lights.begin(), m_lights.end(), light);
    if (found != m_lights.end())
    {
        m_lights.erase(found);
        if (bDelete)
        {
            light->m_ownerList = nullptr;
            if (CSpacialHeirarchy* hierarchy = GetHierarchy(); hierarchy && light->IsInHierarchy())
                hierarchy->RemoveObject(light);
            delete light;
        }
    }
    // The shared result list may still hold this pointer, so it is emptied, even when the light
    // was not found here.
    GetCollectedLights().clear();
}

void CLightList::Clear()
{
    // Walking a copy keeps the loop independent of any change to m_lights while the lights are
    // being deleted.
    const std::vector<CLight*> lights = m_lights;
    for (CLight* light : lights)
        delete light;
    m_lights.clear();
}

void CLightList::SetDefaultLights()
{
    Clear();
    AddLight(new CAmbientLight(C3DVector(0.1f, 0.1f, 0.1f), CBox(C3DVector(), 10000.0f), LIGHT_ON, 0.0f));
    CXForm xform;
    xform.TurnToward(C3DVector(0.0f, 1.0f, -1.0f), true);
    // Puts the origin on the light's axis: (0, -100, 100) plus 100 times (0, 1, -1) gives (0, 0,
    // 0), about 141 units along a light that is 200 long.
    xform.m_position = C3DVector(0.0f, -100.0f, 100.0f);
    AddLight(
        new CDirectionalLight(C3DVector(0.99f, 0.98f, 0.73f), xform, 0x45, 200.0f, 200.0f, 100.0f, 100.0f));
}

// Gathers the lights that carry every bit of the mask and touch the box. Results are appended to a
// caller's vector, which lets RebuildCandidates merge several lists; the shared vector is cleared
// first.
void CLightList::CollectLightsInBox(const CBox& box, uint32_t mask, std::vector<CLight*>* out)
{
    g_bestPriority = -FLT_MAX;
    std::vector<CLight*>& list = out ? *out : GetCollectedLights();
    if (!out)
        list.clear();
    // AddLight refreshes a light's box only when there is a hierarchy. Without one the box may not
    // be current, so the lights are taken regardless of position.
    const bool bTestBounds = GetHierarchy() != nullptr;
    for (CLight* light : m_lights)
    {
        if ((light->m_lightFlags & mask) != mask)
            continue;
        if (bTestBounds && !box.Overlaps(light->m_box))
            continue;
        // Comes after the mask and box tests, so that an exclusive light that is off or out of
        // reach cannot shut out weaker ones.
        if (!PassesPriority(*light))
            continue;
        // No falloff is worked out for a box query; 1 stands for full strength until a receiver
        // evaluates the light.
        light->m_intensity = 1.0f;
        list.push_back(light);
    }
}

// Like CollectLightsInBox, but leaves in each light the intensity it has at the point. In a list
// without a hierarchy, lights whose box misses the point are still returned, with intensity 0.
void CLightList::CollectLightsAtPoint(const C3DVector& point, uint32_t mask, bool bFourSegments,
                                      int32_t ignoreTag, std::vector<CLight*>* out)
{
    g_bestPriority = -FLT_MAX;
    std::vector<CLight*>& list = out ? *out : GetCollectedLights();
    if (!out)
        list.clear();
    const bool bTestBounds = GetHierarchy() != nullptr;
    for (CLight* light : m_lights)
    {
        if ((light->m_lightFlags & mask) != mask)
            continue;
        const bool bContains = light->m_box.ContainsPoint(point);
        if (bTestBounds && !bContains)
            continue;
        if (!PassesPriority(*light))
            continue;
        if (bContains)
            light->ComputeIntensityAt(point, GetShadowPhysicsWorld(ignoreTag), light->GetWorldXForm(),
                                      bFourSegments, ignoreTag);
        else
            light->m_intensity = 0.0f;
        list.push_back(light);
    }
}

void CLightList::CheckMovedLights()
{
    const std::vector<CLight*> lights = m_lights;
    for (CLight* light : lights)
        light->CheckMoved();
}

void CLightList::OnLightMoved(CLight* light)
{
    // Must be copied before UpdateBounds overwrites it. The union reaches receivers the light has
    // left as well as those it now touches: moving from x 0..10 to 5..15 resets receivers from 0
    // to 15.
    const CBox oldBox = light->m_box;
    light->UpdateBounds();
    if (CSpacialHeirarchy* hierarchy = GetHierarchy())
    {
        CBox both;
        both.SetUnion(oldBox, light->m_box);
        ResetReceiversInBox(*hierarchy, both);
    }
}

void CLightList::NotifyReceivers(CLight* light)
{
    // A list without an owner has no hierarchy to search, so it resets the receivers registered
    // with it instead.
    if (!m_owner)
    {
        for (CLightReceiver* receiver : m_dependentReceivers)
            receiver->m_rebuildStamp = 0;
        return;
    }
    if (CSpacialHeirarchy* hierarchy = GetHierarchy())
        ResetReceiversInBox(*hierarchy, light->m_box);
}

CLightReceiver::CLightReceiver(CRenderableInstance* owner) : m_owner(owner) {}

// The order matters. Links go first, because unlinking writes to lights that this receiver may own
// and is about to delete. The local list's destructor then still reaches back into this receiver,
// whose members are alive at that point.
CLightReceiver::~CLightReceiver()
{
    for (CLightLink& link : m_links)
        if (link.m_light)
            link.m_light->m_receiverLinks.erase(link.m_backReference);
    m_links.clear();
    for (CLight* light : m_ownedLights)
        delete light;
    m_ownedLights.clear();
    delete m_localList;
    m_localList = nullptr;
    for (CLightList* list : m_attachedLists)
        std::erase(list->m_dependentReceivers, this);
    m_attachedLists.clear();
}

// The threshold is compared with a squared distance, so 0.01 means a move of 0.1 units. Distance
// is measured from the last accepted point, so slow drift adds up until it counts. An accepted
// move raises m_changeCount, which outdates both the candidates and the link stamps.
bool CLightReceiver::SetPosition(const C3DVector& point)
{
    if ((point - m_samplePoint).LengthSquared() > m_moveThreshold)
    {
        m_samplePoint = point;
        ++m_changeCount;
        return true;
    }
    return false;
}

void CLightReceiver::AddLocalLight(CLight* light)
{
    if (!m_localList)
    {
        // Created on first use and without an owner, so its lights are not tested against bounds.
        // Registering this receiver lets the list reset it when lights are added.
        m_localList = new CLightList(nullptr);
        m_localList->m_dependentReceivers.push_back(this);
    }
    m_localList->AddLight(light);
    m_rebuildStamp = 0;
}

// Attaching does not transfer ownership. Both sides record the connection, so whichever is
// destroyed first can remove itself from the other.
void CLightReceiver::AttachList(CLightList* list)
{
    if (!list || std::find(m_attachedLists.begin(), m_attachedLists.end(), list) != m_attachedLists.end())
        return;
    m_attachedLists.push_back(list);
    list->m_dependentReceivers.push_back(this);
    m_rebuildStamp = 0;
}

// Removes both ends of the connection, the light's entry and the link, and returns the following
// link so that a caller can erase while iterating.
std::list<CLightLink>::iterator CLightReceiver::EraseLink(std::list<CLightLink>::iterator link)
{
    if (link->m_light)
        link->m_light->m_receiverLinks.erase(link->m_backReference);
    return m_links.erase(link);
}

// Brings m_links in line with the lights that reach the sample point. Links to lights that remain
// are kept rather than recreated, so their intensity, stamp and fade survive.
void CLightReceiver::RebuildCandidates()
{
    std::vector<CLight*>& candidates = GetCandidateLights();
    candidates.clear();
    const CBox box(m_samplePoint, 0.0f);
    if (m_useEnvironmentLights)
    {
        CEnvironmentContext* environment = GetCurrentEnvironment();
        if (environment && environment->m_lightList)
            environment->m_lightList->CollectLightsInBox(box, LIGHT_ON, &candidates);
    }
    if (m_localList)
        m_localList->CollectLightsInBox(box, LIGHT_ON, &candidates);
    for (CLightList* list : m_attachedLists)
        list->CollectLightsInBox(box, LIGHT_ON, &candidates);

    // Two marks sort the lights without nested searches. With 7 and 8, candidates first get 7; a
    // link whose light has 7 is kept and its light raised to 8, other links are erased, and
    // candidates still at 7 need a new link.
    const int32_t stamp = ++g_candidateStamp;
    for (CLight* light : candidates)
        light->m_candidateStamp = stamp;
    const int32_t linked = ++g_candidateStamp;

    for (auto link = m_links.begin(); link != m_links.end();)
    {
        if (link->m_light && link->m_light->m_candidateStamp == stamp)
        {
            link->m_light->m_candidateStamp = linked;
            ++link;
        }
        else
            link = EraseLink(link);
    }
    for (CLight* light : candidates)
    {
        if (light->m_candidateStamp == linked)
            continue;
        CLightLink& link = m_links.emplace_back();
        link.m_light = light;
        link.m_receiver = this;
        // The light stores the link's address, which stays valid because list nodes do not move.
        // The iterator kept in m_backReference lets EraseLink remove the entry without a search.
        light->m_receiverLinks.push_front(&link);
        link.m_backReference = light->m_receiverLinks.begin();
        // A light listed twice gets one link.
        light->m_candidateStamp = linked;
    }
}

// Rebuilds only when something changed and the interval has passed. With an interval of 0.5 and a
// rebuild at 10.0, a move at 10.2 takes effect on the first call from 10.5 on.
void CLightReceiver::RebuildCandidatesWhenDue(float now)
{
    if (m_rebuildStamp != m_changeCount && now - m_lastRebuildTime >= m_refreshInterval)
    {
        RebuildCandidates();
        m_rebuildStamp = m_changeCount;
        m_lastRebuildTime = now;
    }
}

// The result passes through the light's own m_intensity, which other receivers overwrite, so it is
// copied at once. Only the target is set; the caller chooses between jumping and fading.
void CLightReceiver::Evaluate(CLightLink& link)
{
    CLight* light = link.m_light;
    light->ComputeIntensityAt(m_samplePoint, GetShadowPhysicsWorld(m_ignoreTag), light->GetWorldXForm(),
                              m_fourShadowSegments != 0, m_ignoreTag);
    link.m_targetIntensity = light->m_intensity;
}

// Updates position and candidates, advances running fades, then evaluates outdated links and lists
// their lights. Returns true when a fade was running or a link was evaluated, even if the
// resulting values are equal.
bool CLightReceiver::EnumerateLights(uint16_t mask, std::vector<CLight*>* out)
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection(ENUMERATE_SECTION, ENUMERATE_PROFILE_MASK);
    UpdatePosition();
    std::vector<CLight*>& list = out ? *out : GetEnumeratedLights();
    if (!out)
        list.clear();
    bool bChanged = false;

    const float now = GetLightingTime();
    RebuildCandidatesWhenDue(now);

    const float dt = now - m_lastEnumerationTime;
    m_lastEnumerationTime = now;
    if (dt > 0.0f)
    {
        const float step = dt * m_fadeRate;
        // The successor is fetched first because the link may be spliced toward the front below;
        // continuing from its new place would visit links twice.
        for (auto link = m_links.begin(), next = link; link != m_links.end(); link = next)
        {
            next = std::next(link);
            if (!(link->m_flags & LIGHT_LINK_FADING))
                continue;
            bChanged = true;
            if (link->m_currentIntensity < link->m_targetIntensity)
            {
                link->m_currentIntensity += step;
                if (link->m_currentIntensity >= link->m_targetIntensity)
                {
                    link->m_currentIntensity = link->m_targetIntensity;
                    link->m_flags &= ~LIGHT_LINK_FADING;
                }
            }
            else
            {
                link->m_currentIntensity -= step;
                if (link->m_currentIntensity <= link->m_targetIntensity)
                {
                    link->m_currentIntensity = link->m_targetIntensity;
                    link->m_flags &= ~LIGHT_LINK_FADING;
                }
            }
            // The brighter fading link moves ahead of dimmer ones.
            auto target = link;
            const float brightness = link->m_light->m_maxColor * link->m_currentIntensity;
            while (target != m_links.begin())
            {
                auto before = std::prev(target);
                if (!(brightness > before->m_light->m_maxColor * before->m_currentIntensity))
                    break;
                target = before;
            }
            if (target != link)
            {
                m_links.splice(target, m_links, link);
                CLight* light = link->m_light;
                light->m_receiverLinks.splice(light->m_receiverLinks.begin(), light->m_receiverLinks,
                                              link->m_backReference);
            }
        }
    }

    for (CLightLink& link : m_links)
    {
        if (!(link.m_flags & mask))
            continue;
        CLight* light = link.m_light;
        // Light count in the high half, receiver count in the low: 3 and 5 give 0x00030005. A
        // change on either side makes the stamp differ.
        const uint32_t stamp = uint32_t(light->m_changeCount) << 16 | m_changeCount;
        if (stamp != link.m_stamp && now - link.m_lastEvaluationTime >= m_refreshInterval)
        {
            bChanged = true;
            Evaluate(link);
            link.m_lastEvaluationTime = now;
            // A link evaluated for the first time jumps to its target. Later changes fade,
            // starting with the next call, since the fade pass has already run.
            if (m_fadeRate != 0.0f && link.m_stamp != 0)
                link.m_flags |= LIGHT_LINK_FADING;
            else
                link.m_currentIntensity = link.m_targetIntensity;
            link.m_stamp = stamp;
        }
        // The light is shared, so this value holds only until another receiver or query writes it;
        // use the list before then.
        light->m_intensity = link.m_currentIntensity;
        list.push_back(light);
    }
    profiler.EndSection(ENUMERATE_SECTION, ENUMERATE_PROFILE_MASK);
    return bChanged;
}

// Brings one light fully up to date: evaluation ignores the refresh interval and a running fade is
// cut short. Returns false when the light is not linked. The sample point is used as it stands,
// without UpdatePosition.
bool CLightReceiver::RefreshLight(CLight* light)
{
    RebuildCandidatesWhenDue(GetLightingTime());
    auto link = std::find_if(m_links.begin(), m_links.end(),
                             [light](const CLightLink& held) { return held.m_light == light; });
    if (link == m_links.end())
        return false;
    const uint32_t stamp = uint32_t(light->m_changeCount) << 16 | m_changeCount;
    if (stamp != link->m_stamp)
    {
        Evaluate(*link);
        link->m_currentIntensity = link->m_targetIntensity;
        link->m_stamp = stamp;
        link->m_lastEvaluationTime = GetLightingTime();
    }
    if (link->m_flags & LIGHT_LINK_FADING)
    {
        link->m_flags &= ~LIGHT_LINK_FADING;
        link->m_currentIntensity = link->m_targetIntensity;
    }
    light->m_intensity = link->m_currentIntensity;
    return true;
}

void CLightReceiver::UpdatePosition()
{
    // Without an owner, the point last given to SetPosition stays in force. A set flag means the
    // owner has not moved since the last update.
    if (!m_owner || (m_owner->m_worldFlags & XFORM_DERIVED_CACHE_2))
        return;
    const CRenderableSource* source = m_owner->GetSource();
    const C3DVector centre = source ? source->m_centre : C3DVector();
    SetPosition(m_owner->GetWorldXForm().TransformPoint(centre));
    // Cleared by the node whenever the owner's world transform moves.
    m_owner->m_worldFlags |= XFORM_DERIVED_CACHE_2;
}
