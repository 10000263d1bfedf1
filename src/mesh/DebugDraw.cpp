/*
 * Draws wireframe shapes as lines on a scene draw context, and a flat shadow quad under a mesh
 * instance. The line helpers build on each other: boxes reduce to eight ordered corners joined by
 * one edge table, and axes and face normals are made of arrows. The shadow takes its own path: the
 * disc function works out size, light, colour and ground point, then the quad function lays four
 * corners on the ground plane and submits them. The only state held here is the pair of sphere
 * point tables, one built on first use and the other overwritten by each sphere drawn.
 */
#include "mesh/DebugDraw.h"

#include "anim/Light.h"
#include "anim/ShadowColor.h"
#include "core/Camera.h"
#include "core/Color.h"
#include "mesh/GeometryBuffer.h"
#include "mesh/MeshInstance.h"
#include "mesh/MeshSeams.h"
#include "mesh/RenderableSource.h"
#include "render/SceneDrawContext.h"
#include "scene/Octree.h"

#include <cmath>
#include <deque>

namespace
{

// Corner i of a box: bit 0 picks the x bound, bit 1 the y bound, bit 2 the z bound.
void BoxCorners(const CBox& box, C3DVector (&out)[8])
{
    // For example, i = 5 (binary 101) gives max x, min y, max z. BOX_EDGES relies on this
    // numbering, so the two must change together.
    for (int i = 0; i < 8; ++i)
        out[i] = C3DVector(i & 1 ? box.m_max.x : box.m_min.x, i & 2 ? box.m_max.y : box.m_min.y,
                           i & 4 ? box.m_max.z : box.m_min.z);
}

// The corner pairs that differ in one bound.
constexpr int BOX_EDGES[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                  {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

void DrawBoxEdges(CSceneDrawContext& context, const C3DVector (&corners)[8], uint32_t color)
{
    for (const auto& edge : BOX_EDGES)
        context.DrawLine(corners[edge[0]], corners[edge[1]], color);
}

// Each corner is transformed on its own, so a rotated box stays a rotated box instead of growing
// into an axis-aligned one around it.
void TransformCorners(const CBox& box, const CMatrix4x4& matrix, C3DVector (&out)[8])
{
    C3DVector corners[8];
    BoxCorners(box, corners);
    for (int i = 0; i < 8; ++i)
        corners[i].TransformByMatrix(matrix, out[i]);
}

constexpr float PI = 3.14159265358979f;
// The blob shadow's half size per unit of (width + depth + height), and its pull toward the viewer
// per unit of half size.
constexpr float SHADOW_DISC_SIZE_FACTOR = 0.16f;
constexpr float SHADOW_DISC_OFFSET_FACTOR = 0.05f;

// Both tables hold three circles of eight points, indexed circle * 8 + k, so DEBUG_SPHERE_POINTS
// must be at least 24. The world points are scratch space that the next sphere overwrites.
C3DVector g_sphereUnitPoints[DEBUG_SPHERE_POINTS];
C3DVector g_sphereWorldPoints[DEBUG_SPHERE_POINTS];
bool g_sphereBuilt = false;

} // namespace

void DebugDrawBox(CSceneDrawContext& context, const CBox& box, uint32_t color)
{
    C3DVector corners[8];
    BoxCorners(box, corners);
    DrawBoxEdges(context, corners, color);
}

void DebugDrawTransformedBox(CSceneDrawContext& context, const CBox& box, const CMatrix4x4& matrix,
                             uint32_t color)
{
    C3DVector corners[8];
    TransformCorners(box, matrix, corners);
    DrawBoxEdges(context, corners, color);
}

void DebugDrawTransformedBoxCorners(CSceneDrawContext& context, const CBox& box, const CMatrix4x4& matrix,
                                    uint32_t color)
{
    C3DVector corners[8];
    TransformCorners(box, matrix, corners);
    for (const auto& edge : BOX_EDGES)
        DebugDrawLineEnds(context, corners[edge[0]], corners[edge[1]], color, 0.25f);
}

void DebugDrawLineEnds(CSceneDrawContext& context, const C3DVector& start, const C3DVector& end,
                       uint32_t color, float fraction)
{
    // With fraction 0.25 the middle half of the line stays empty; at 0.5 the two pieces meet, and
    // above that they overlap.
    const C3DVector part = (end - start) * fraction;
    context.DrawLine(start, start + part, color);
    context.DrawLine(end - part, end, color);
}

void DebugDrawCameraVolume(CSceneDrawContext& context, const CCamera& camera, uint32_t color)
{
    const CXForm& xform = camera.GetXForm();
    C3DVector nearCorners[4], farCorners[4];
    for (int i = 0; i < 4; ++i)
    {
        // The camera gives its corners in its own space, so they go through its transform before
        // they are drawn as world lines.
        nearCorners[i] = xform.TransformPoint(camera.GetNearCorner(i));
        farCorners[i] = xform.TransformPoint(camera.GetFarCorner(i));
    }
    // Corners 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right: round each rectangle.
    static constexpr int RING[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    for (const auto& side : RING)
    {
        context.DrawLine(nearCorners[side[0]], nearCorners[side[1]], color);
        context.DrawLine(farCorners[side[0]], farCorners[side[1]], color);
    }
    for (int i = 0; i < 4; ++i)
        context.DrawLine(nearCorners[i], farCorners[i], color);
}

void DebugDrawCross(CSceneDrawContext& context, const C3DVector& centre, float halfSize, uint32_t color)
{
    context.DrawLine(centre - C3DVector(halfSize, 0, 0), centre + C3DVector(halfSize, 0, 0), color);
    context.DrawLine(centre - C3DVector(0, halfSize, 0), centre + C3DVector(0, halfSize, 0), color);
    context.DrawLine(centre - C3DVector(0, 0, halfSize), centre + C3DVector(0, 0, halfSize), color);
}

void DebugDrawArc(CSceneDrawContext& context, const C3DVector& centre, const C3DVector& axisU,
                  const C3DVector& axisV, float radius, float startAngle, float endAngle, uint32_t color)
{
    // Equal or reversed angles draw nothing; an arc that passes through zero needs an end angle
    // larger than its start, such as 6 to 7 radians.
    if (!std::isfinite(startAngle) || !std::isfinite(endAngle) || !(startAngle < endAngle))
        return;
    const float span = endAngle - startAngle;
    // A span too wide for the segment count to be an int would also be far too many lines.
    const float steps = span * 5.0f;
    // The limit is the largest float below 2^31, so the cast to int below cannot overflow. The
    // negated test also stops an infinite span, which two finite but huge angles can produce.
    if (!(steps < 2147483520.0f))
        return;
    // Five segments per radian: a full circle gives 31.4, cut to 31. A span of 0.1 gives 0 and is
    // raised to 2, which also keeps the division in the loop away from zero.
    int segments = int(steps);
    if (segments < 2)
        segments = 2;
    C3DVector previous;
    // Runs to segments inclusive, since n segments need n + 1 points; the first point only seeds
    // previous. Each angle comes from the index rather than a running sum, so rounding errors
    // don't build up toward the end.
    for (int i = 0; i <= segments; ++i)
    {
        const float angle = startAngle + span * float(i) / float(segments);
        const C3DVector point = centre + (axisU * std::cos(angle) + axisV * std::sin(angle)) * radius;
        if (i > 0)
            context.DrawLine(previous, point, color);
        previous = point;
    }
}

const C3DVector* GetDebugSphereUnitPoints()
{
    if (!g_sphereBuilt)
    {
        for (int circle = 0; circle < 3; ++circle)
            for (int k = 0; k < 8; ++k)
            {
                const float angle = float(k) * (PI / 4.0f);
                float components[3] = {0.0f, 0.0f, 0.0f};
                // Circle 0 lies in the xy plane, circle 1 in yz and circle 2 in zx; the modulo
                // wraps the last one back to x. The points are 45 degrees apart.
                components[circle] = std::cos(angle);
                components[(circle + 1) % 3] = std::sin(angle);
                g_sphereUnitPoints[circle * 8 + k] = C3DVector(components[0], components[1], components[2]);
            }
        g_sphereBuilt = true;
    }
    return g_sphereUnitPoints;
}

void DebugDrawSphere(CSceneDrawContext& context, const CXForm& xform, float radius, uint32_t color)
{
    const C3DVector* unit = GetDebugSphereUnitPoints();
    for (int i = 0; i < DEBUG_SPHERE_POINTS; ++i)
        g_sphereWorldPoints[i] = xform.TransformPoint(unit[i] * radius);
    // The % 8 joins point 7 back to point 0 of the same circle instead of running on into the next
    // one.
    for (int circle = 0; circle < 3; ++circle)
        for (int k = 0; k < 8; ++k)
            context.DrawLine(g_sphereWorldPoints[circle * 8 + k],
                             g_sphereWorldPoints[circle * 8 + (k + 1) % 8], color);
}

void DebugDrawArrow(CSceneDrawContext& context, const C3DVector& origin, const C3DVector& direction,
                    float length, uint32_t color)
{
    // The direction is not normalised: the shaft is length times the direction's own length, while
    // the head below is sized from length alone.
    const C3DVector tip = origin + direction * length;
    context.DrawLine(origin, tip, color);
    CXForm frame(tip);
    // The frame sits at the tip and faces the origin, so its first row serves as the way back
    // along the shaft and its second as the sideways spread. A length of 12 gives head strokes
    // reaching 2 back and 1 to each side.
    frame.TurnToward(origin, false);
    const C3DVector back = frame.m_orientation.m_rows[0] * (length / 6.0f);
    const C3DVector side = frame.m_orientation.m_rows[1] * (length / 12.0f);
    context.DrawLine(tip, tip + back + side, color);
    context.DrawLine(tip, tip + back - side, color);
}

void DebugDrawAxes(CSceneDrawContext& context, const CXForm& xform, float length)
{
    static constexpr uint32_t COLORS[3] = {DEBUG_COLOR_RED, DEBUG_COLOR_GREEN, DEBUG_COLOR_BLUE};
    for (int axis = 0; axis < 3; ++axis)
        DebugDrawArrow(context, xform.m_position, xform.m_orientation.m_rows[axis], length, COLORS[axis]);
}

void DebugDrawFaceNormals(CSceneDrawContext& context, const CRenderableSource& source, float length,
                          uint32_t color)
{
    CGeometryBuffer* geometry = source.GetGeometryBuffer();
    if (!geometry)
        return;
    // The result tells whether this call has to end the read, so it is kept until after the loop.
    // An early return added in between would leave the read open.
    const bool bEndRead = geometry->BeginRead();
    const uint32_t faces = geometry->GetFaceCount();
    const uint32_t vertices = geometry->GetVertexCount();
    const uint32_t normals = geometry->GetNormalCount();
    for (uint32_t face = 0; face < faces; ++face)
        for (uint32_t corner = 0; corner < 3; ++corner)
        {
            const uint32_t vertex = geometry->GetFaceVertex(face, corner);
            const uint32_t normalIndex = geometry->GetFaceCornerNormal(face, corner);
            // A corner with an index out of range is skipped alone; the face's other corners still
            // get their arrows.
            if (vertex >= vertices || normalIndex >= normals)
                continue;
            C3DVector position, normal;
            geometry->GetVertexPosition(vertex, position);
            geometry->GetNormal(normalIndex, normal);
            DebugDrawArrow(context, position, normal, length, color);
        }
    if (bEndRead)
        geometry->EndRead();
}

void DebugDrawNodeBoxes(CSceneDrawContext& context, const COctreeNode* root, uint32_t mask, uint32_t color)
{
    std::deque<const COctreeNode*> queue;
    if (root)
        queue.push_back(root);
    while (!queue.empty())
    {
        const COctreeNode* node = queue.front();
        queue.pop_front();
        // Every bit of the mask must be set: mask 3 rejects a node with flags 1. A rejected node's
        // children are never queued, so its whole subtree goes undrawn, even children that would
        // match. Mask 0 accepts all nodes.
        if ((node->m_nodeFlags & mask) != mask)
            continue;
        DebugDrawBox(context, node->m_box, color);
        for (const COctreeNode* child : node->m_children)
            if (child)
                queue.push_back(child);
    }
}

void DrawShadowQuad(CSceneDrawContext& context, const C3DVector& groundPoint, const C3DVector& groundNormal,
                    CMaterial* material, float halfSize, uint32_t color, float offset)
{
    // Keeps the division by z below from blowing up on near-vertical or downward ground; for a
    // unit normal the cut is at about 87 degrees of slope. The negated form also rejects NaN.
    if (!(groundNormal.z > 0.05f))
        return;
    // Moves the quad against the camera's first row by five times the offset. A half size of 0.96
    // gives an offset of 0.048 and a shift of 0.24.
    const C3DVector pull = context.GetCamera().GetXForm().m_orientation.m_rows[0] * (-5.0f * offset);
    static constexpr float SIGNS[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    C3DVector corners[4];
    for (int i = 0; i < 4; ++i)
    {
        const float dx = SIGNS[i][0] * halfSize, dy = SIGNS[i][1] * halfSize;
        // Solves the ground plane for z at this corner, so the quad tilts with the slope but stays
        // square seen from above. With normal (0.6, 0, 0.8) and dx = 1, the corner drops by 0.75.
        const float z = groundPoint.z - (groundNormal.x * dx + groundNormal.y * dy) / groundNormal.z;
        corners[i] = C3DVector(groundPoint.x + dx, groundPoint.y + dy, z) + pull;
    }
    context.DrawColoredQuad(corners, color, material, nullptr, true);
}

void DrawShadowDisc(CSceneDrawContext& context, const CPatchGroup* terrain, CMeshInstance& instance,
                    int32_t attachIndex)
{
    const CShadedMesh* mesh = instance.GetMesh();
    // Without a receiver of its own the enumerated list would hold some other object's lights.
    if (!mesh || !instance.m_lightReceiver)
        return;
    // A mesh with 2 x 2 x 2 local bounds at world scale 1 gives a half size of 6 * 0.16 = 0.96.
    const C3DVector size = mesh->m_localBounds.GetSize();
    const float halfSize = (size.x + size.y + size.z) * instance.GetWorldScale() * SHADOW_DISC_SIZE_FACTOR;
    const float offset = halfSize * SHADOW_DISC_OFFSET_FACTOR;

    // Must come before the loop, which reads the shared list this call fills.
    instance.m_lightReceiver->EnumerateLights(LIGHT_LINK_MASK_ALL, nullptr);
    CLight* shadowLight = nullptr;
    // The first shadow-casting light in list order decides the colour; later ones are ignored, and
    // with none no shadow is drawn.
    for (CLight* light : GetEnumeratedLights())
        if (light->m_lightFlags & LIGHT_CASTS_SHADOWS)
        {
            shadowLight = light;
            break;
        }
    if (!shadowLight)
        return;
    CColor color;
    color.SetFromVector(GetShadowColor(instance, *shadowLight, shadowLight->m_intensity, context));

    C3DVector position;
    if (attachIndex == -1)
        position = instance.GetWorldXForm().m_position;
    else
        instance.GetAttachPointWorldPosition(uint32_t(attachIndex), position);
    // These defaults stand when there is no terrain or no ground callback is set: a level quad at
    // the position's own height.
    C3DVector groundPoint = position;
    C3DVector groundNormal(0.0f, 0.0f, 1.0f);
    const auto getGround = GetMeshSeams().terrain.GetPointAndNormalAt;
    if (terrain && getGround && !getGround(*terrain, position, groundPoint, groundNormal))
    {
        // No patch under the position: flat ground at it, as without a terrain.
        groundPoint = position;
        groundNormal = C3DVector(0.0f, 0.0f, 1.0f);
    }
    DrawShadowQuad(context, groundPoint, groundNormal, instance.m_shadowMaterial, halfSize, color.m_value,
                   offset);
}
