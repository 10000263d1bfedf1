#include "terrain/GroundShadows.h"

#include <algorithm>

#include "anim/Environment.h"
#include "anim/Light.h"
#include "anim/ShadowColor.h"
#include "core/Camera.h"
#include "mesh/MeshInstance.h"
#include "mesh/RenderableSource.h"
#include "render/SceneDrawContext.h"
#include "scene/BoundedObject.h"
#include "scene/SpatialHierarchy.h"

namespace
{

constexpr uint32_t SHADOW_CASTER_KINDS = 0xA00;

CMeshInstance* MeshOf(CBoundedObject* object)
{
    return object ? static_cast<CMeshInstance*>(object->m_owner) : nullptr;
}

}  // namespace

// Own objects beat any caster less than this many times stronger.
constexpr float OWN_OBJECT_WEIGHT = 100.0f;
constexpr uint32_t LIGHT_FLAG_CASTS_SHADOWS = 0x4;
constexpr uint32_t LIGHT_FLAG_FULL_INTENSITY = 0x400;

int32_t GetShadowSlotCount(const std::vector<int32_t>& counts, int exponent)
{
    if (exponent < 0 || size_t(exponent) >= counts.size())
        return 0;
    return std::max(counts[size_t(exponent)], 0);
}

CGroundShadowSlot::CGroundShadowSlot(CGroundShadowManager* manager, int32_t edge) : m_manager(manager), m_edge(edge)
{
}

void CGroundShadowSlot::Assign(CBoundedObject* caster, CMeshInstance* casterMesh, CLight* light, float worldTime)
{
    m_caster = caster;
    m_casterMesh = casterMesh;
    m_light = light;
    m_lightCameraPosition = C3DVector();
    m_casterPosition = C3DVector();
    m_color = CColor(0xFF000000u);
    m_startTime = worldTime;
}

CColor CGroundShadowSlot::ComputeColor(CSceneDrawContext& context, float worldTime) const
{
    if (!m_casterMesh || !m_light || !m_caster || !m_manager)
        return CColor(0xFF000000u);
    const C3DVector rgb = GetShadowColor(*m_casterMesh, *m_light, m_intensity, context) *
                          FadeAndOverlap(worldTime, m_startTime, m_manager->m_fadeInRate, m_caster->m_box,
                                         m_manager->m_regionBox);
    CColor color;
    color.SetFromVector(rgb);
    return color;
}

float CGroundShadowSlot::FadeAndOverlap(float worldTime, float startTime, float fadeInRate, const CBox& casterBox,
                                        const CBox& region)
{
    const float fade = std::clamp((worldTime - startTime) * fadeInRate, 0.0f, 1.0f);
    const C3DVector size = casterBox.m_max - casterBox.m_min;
    const float smallest = std::min({size.x, size.y, size.z});
    float m = 0.0f;
    CBox overlap;
    if (smallest > 0.0f && casterBox.Intersect(region, overlap))
    {
        const C3DVector o = overlap.m_max - overlap.m_min;
        m = std::min({o.x, o.y, o.z}) / smallest;
    }
    return fade * (1.0f - (1.0f - m) * (1.0f - m));
}

CGroundShadowManager::CGroundShadowManager() = default;

CGroundShadowManager::~CGroundShadowManager()
{
    ReleaseSlots();
}

void CGroundShadowManager::ReleaseSlots()
{
    for (CGroundShadowSlot* slot : m_slots)
        delete slot;
    m_slots.clear();
}

void CGroundShadowManager::Configure(CSceneDrawContext* context, CSpacialHeirarchy* scene,
                                     const std::vector<int32_t>& counts, float checkDistance)
{
    ReleaseSlots();
    m_context = context;
    m_scene = scene;
    m_checkDistance = checkDistance;
    m_maxLightsPerCaster = 1;
    m_minShadowStrength = 0.2f;
    // Largest textures first.
    for (int exponent = 9; exponent >= 0; --exponent)
        for (int32_t i = 0; i < GetShadowSlotCount(counts, exponent); ++i)
            m_slots.push_back(new CGroundShadowSlot(this, 1 << exponent));
}

void CGroundShadowManager::CollectCasters(std::vector<CBoundedObject*>& out)
{
    out.clear();
    if (!m_scene || !m_context)
        return;
    const CCamera& camera = m_context->GetCamera();
    const C3DVector eye = camera.GetXForm().m_position;
    float viewDistance;
    CBox box(eye, eye);
    if (camera.IsOrthographic())
    {
        viewDistance = camera.GetFar();
        for (int corner = 0; corner < 4; ++corner)
        {
            box.AddPoint(camera.GetNearCorner(corner));
            box.AddPoint(camera.GetFarCorner(corner));
        }
    }
    else
    {
        const float fov = camera.GetFieldOfView();
        viewDistance = fov > 0.0f ? m_checkDistance / fov : m_checkDistance;
        for (int corner = 0; corner < 4; ++corner)
            box.AddPoint(camera.GetCornerAtDistance(corner, viewDistance));
        box.Expand(C3DVector{8.0f, 8.0f, 8.0f});
    }
    m_regionBox = box;
    std::vector<CBoundedObject*> found;
    m_scene->CollectInBox(box, &found, SHADOW_CASTER_KINDS, 0);
    for (CBoundedObject* object : found)
    {
        CMeshInstance* mesh = MeshOf(object);
        if (!mesh || !mesh->m_castsShadow || mesh->m_hidden || !(mesh->m_colorMultiplier[3] > 0.0f))
            continue;
        const float radius = mesh->GetSource() ? mesh->GetSource()->m_boundingRadius : 0.0f;
        if ((mesh->GetWorldXForm().m_position - eye).ApproxLength() - radius > viewDistance)
            continue;
        out.push_back(object);
    }
    std::stable_sort(out.begin(), out.end(), [&](CBoundedObject* a, CBoundedObject* b)
                     { return CompareShadowCasters(a->m_box, b->m_box, eye); });
}

void CGroundShadowManager::PrepareShadows(float worldTime)
{
    if (!m_scene || !m_context || m_slots.empty() || m_checkDistance == 0.0f)
        return;
    CEnvironmentContext* environment = m_context->GetEnvironmentContext();
    if (!environment || !environment->m_lightList)
        return;
    std::vector<CBoundedObject*> casters;
    CollectCasters(casters);
    std::vector<CShadowCandidate> candidates;
    std::vector<CLight*> lights;
    for (CBoundedObject* object : casters)
    {
        CMeshInstance* mesh = MeshOf(object);
        if (!mesh->m_lightReceiver)
            continue;
        CShadowCandidate candidate;
        candidate.m_caster = object;
        candidate.m_mesh = mesh;
        candidate.m_bOwnObject = object == m_ownObject;
        lights.clear();
        mesh->m_lightReceiver->EnumerateLights(LIGHT_LINK_MASK_ALL, &lights);
        for (CLight* light : lights)
        {
            CShadowCandidate::Light entry{light, light->m_lightFlags, light->m_intensity, 0.0f};
            if (entry.m_flags & LIGHT_FLAG_FULL_INTENSITY)
                entry.m_intensity = 1.0f;
            if ((entry.m_flags & LIGHT_FLAG_CASTS_SHADOWS) && entry.m_intensity != 0.0f)
                entry.m_strength = GetShadowStrength(*mesh, *light, entry.m_intensity, *m_context);
            candidate.m_lights.push_back(entry);
        }
        candidates.push_back(std::move(candidate));
    }
    const int32_t used = SelectPairs(candidates, worldTime);
    for (int32_t i = 0; i < used; ++i)
        m_slots[size_t(i)]->m_color = m_slots[size_t(i)]->ComputeColor(*m_context, worldTime);
}

bool CGroundShadowManager::CompareShadowCasters(const CBox& a, const CBox& b, const C3DVector& camera)
{
    auto ratio = [&](const CBox& box)
    {
        const C3DVector half = (box.m_max - box.m_min) * 0.5f;
        const C3DVector centre = (box.m_max + box.m_min) * 0.5f;
        const float distance = (centre - camera).ApproxLength();
        return distance > 0.0f ? half.ApproxLength() / distance : 0.0f;
    };
    return ratio(a) > ratio(b);
}

int32_t CGroundShadowManager::SelectPairs(const std::vector<CShadowCandidate>& casters, float worldTime)
{
    struct Assignment
    {
        size_t k;
        const CShadowCandidate* caster;
        CLight* light;
    };
    std::vector<Assignment> assignments;
    size_t k = 0;
    const size_t slotCount = m_slots.size();
    for (const CShadowCandidate& caster : casters)
    {
        if (k >= slotCount)
            break;
        // Strongest first, at most the maximum per caster; a weaker light never displaces a stronger.
        std::vector<std::pair<float, const CShadowCandidate::Light*>> kept;
        for (const CShadowCandidate::Light& light : caster.m_lights)
        {
            const float intensity = (light.m_flags & LIGHT_FLAG_FULL_INTENSITY) ? 1.0f : light.m_intensity;
            if (!(light.m_flags & LIGHT_FLAG_CASTS_SHADOWS) || intensity == 0.0f)
                continue;
            float h = light.m_strength;
            if (h < m_minShadowStrength)
                continue;
            if (caster.m_bOwnObject)
                h *= OWN_OBJECT_WEIGHT;
            auto at = std::find_if(kept.begin(), kept.end(), [h](const auto& e) { return e.first < h; });
            if (at == kept.end() && int32_t(kept.size()) >= m_maxLightsPerCaster)
                continue;
            kept.insert(at, {h, &light});
            if (int32_t(kept.size()) > m_maxLightsPerCaster)
                kept.pop_back();
        }
        for (const auto& entry : kept)
        {
            const CShadowCandidate::Light& light = *entry.second;
            size_t held = slotCount;
            for (size_t i = 0; i < slotCount; ++i)
                if (m_slots[i]->m_caster == caster.m_caster && m_slots[i]->m_light == light.m_light)
                {
                    held = i;
                    break;
                }
            if (held < slotCount)
                std::swap(m_slots[held], m_slots[k]);
            else
                assignments.push_back({k, &caster, light.m_light});
            m_slots[k]->m_intensity = (light.m_flags & LIGHT_FLAG_FULL_INTENSITY) ? 1.0f : light.m_intensity;
            ++k;
            if (k >= slotCount)
                break;
        }
    }
    for (const Assignment& a : assignments)
        m_slots[a.k]->Assign(a.caster->m_caster, a.caster->m_mesh, a.light, worldTime);

    // Widest textures to the earliest slots: scan from the last, keep the first widest met.
    for (size_t b = 0; b < slotCount; ++b)
    {
        size_t best = slotCount;
        int32_t widest = m_slots[b]->m_edge;
        for (size_t i = slotCount - 1; i > b; --i)
            if (m_slots[i]->m_edge > widest)
            {
                widest = m_slots[i]->m_edge;
                best = i;
            }
        if (best < slotCount)
        {
            std::swap(m_slots[b]->m_edge, m_slots[best]->m_edge);
            m_slots[b]->m_needsRender = 1;
            m_slots[best]->m_needsRender = 1;
        }
    }
    for (size_t i = k; i < slotCount; ++i)
        m_slots[i]->Assign(nullptr, nullptr, nullptr, worldTime);
    return int32_t(k);
}
