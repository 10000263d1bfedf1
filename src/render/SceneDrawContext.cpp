/*
 * Keeps the camera, viewport, environment, world transform and clip planes of the scene being
 * drawn, derives the projection from them, and passes the state on to the current rasterizer when
 * there is one. A scene runs from BeginScene, which picks the rasterizer and applies the camera
 * again, to EndScene, which draws the deferred queue and puts the default rasterizer back.
 * SetCamera is the centre: ProjectToScreen, ProjectSize and AddClipPlane all work from the values
 * it stored. It must therefore run before them, and clip planes must be added again after the
 * camera moves.
 */
#include "render/SceneDrawContext.h"

#include "anim/Environment.h"
#include "anim/Fog.h"
#include "core/DebugSwitches.h"
#include "core/Log.h"
#include "scene/Polyhedron.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr size_t INITIAL_SCREEN_VERTICES = 16;
constexpr float NEAR_PLANE_DEPTH = 1.1754944e-38f;
// The lowest finite float, given as rhw to mark a point that was not projected.
constexpr float BEHIND_NEAR_PLANE_RHW = -3.4028235e38f;
constexpr float MINIMUM_PROJECTION_DISTANCE = 0.1f;
constexpr size_t MASK_BITS = 32;

} // namespace

CSceneDrawContext::CSceneDrawContext()
{
    // The vector's size is storage only. The vertices in use are counted by m_screenVertexCount,
    // which stays 0 here, so a new scene resets the count and keeps the memory.
    m_screenVertices.resize(INITIAL_SCREEN_VERTICES);
    m_worldTransform.SetIdentity();
    m_worldIsIdentity = true;
    m_viewMatrix.SetIdentity();
}

CSceneDrawContext::~CSceneDrawContext() = default;

bool CSceneDrawContext::Attach(CRasterizerInterface* rasterizer, CEnvironmentContext* environment)
{
    m_defaultRasterizer = m_currentRasterizer = rasterizer;
    m_environment = environment;
    m_options = 1;
    if (rasterizer)
        rasterizer->SetEnvironmentContext(environment);
    // SetCamera skips its assignment when handed m_camera itself. A local copy has another
    // address, so the camera is really assigned again.
    CCamera camera = m_camera;
    SetCamera(camera, nullptr);
    return true;
}

void CSceneDrawContext::ReplaceRasterizer(CRasterizerInterface* rasterizer)
{
    if (!m_currentRasterizer)
        return;
    m_defaultRasterizer = m_currentRasterizer = rasterizer;
    // Only the environment is passed on here; camera and viewport reach the new rasterizer with
    // the next SetCamera, which BeginScene calls.
    if (rasterizer)
        rasterizer->SetEnvironmentContext(m_environment);
}

bool CSceneDrawContext::BeginScene(const CBox* viewport, CRasterizerInterface* rasterizer, bool use)
{
    m_inScene = true;
    // Chosen before SetCamera, which sends the camera to the current rasterizer and may read its
    // back buffer size.
    m_currentRasterizer = !use ? nullptr : rasterizer ? rasterizer : m_defaultRasterizer;
    CCamera camera = m_camera;
    SetCamera(camera, viewport);
    if (m_currentRasterizer)
        m_currentRasterizer->SetEnvironmentContext(m_environment);
    m_clipVertexCount = 0;
    ResetDeferred();
    // Advancing the shared counter gives this scene a stamp unlike those taken from it before,
    // until 32 bits wrap.
    m_sceneStamp = ++m_transformStamp;
    m_screenVertexCount = 0;
    m_triangleCount = 0;
    return m_currentRasterizer ? m_currentRasterizer->BeginScene() : true;
}

bool CSceneDrawContext::EndScene()
{
    // The queue must be drawn while the scene's rasterizer is still current and its scene still
    // open.
    FlushDeferred();
    ++m_frameNumber;
    m_inScene = false;
    if (m_currentRasterizer)
        m_currentRasterizer->EndScene();
    m_currentRasterizer = m_defaultRasterizer;
    MaskFloatExceptions();
    return true;
}

void CSceneDrawContext::SetCamera(const CCamera& camera, const CBox* viewport)
{
    if (&camera != &m_camera)
        m_camera = camera;
    if (m_environment && m_environment->m_fogState)
    {
        // The fog state gets the new camera before its current colour is read for the rasterizer.
        m_environment->m_fogState->UpdateCamera(m_camera.GetXForm());
        if (m_currentRasterizer)
            m_currentRasterizer->SetFogColor(m_environment->m_fogState->GetCurrentFogColor().m_value);
    }

    // With neither a viewport nor a current rasterizer, the previous viewport stays in force. The
    // back buffer case also resets the depth range to 0 to 1, so SetDepthRange has to follow
    // SetCamera.
    if (viewport)
    {
        m_viewport = *viewport;
    }
    else if (m_currentRasterizer)
    {
        CLockedSurfaceInfo info = m_currentRasterizer->GetBackBufferInfo();
        m_viewport.m_min = C3DVector(0.0f, 0.0f, 0.0f);
        m_viewport.m_max = C3DVector(float(info.m_width), float(info.m_height), 1.0f);
    }

    float width = m_viewport.m_max.x - m_viewport.m_min.x;
    float height = m_viewport.m_max.y - m_viewport.m_min.y;
    float nearPlane = m_camera.GetNear();
    float farPlane = m_camera.GetFar();
    m_halfWidth = width * 0.5f;
    m_centerX = m_viewport.m_min.x + width * 0.5f;
    m_centerY = m_viewport.m_min.y + height * 0.5f;
    // Corrects vertical scale when camera and viewport proportions differ: aspect 1.2 on an 800 by
    // 400 viewport gives 1.2 / 2 = 0.6.
    m_pixelAspect = width > 0.0f && height > 0.0f ? m_camera.GetAspect() / (width / height) : 1.0f;
    m_inverseFar = farPlane != 0.0f ? 1.0f / farPlane : 0.0f;
    m_inverseNear = nearPlane != 0.0f ? 1.0f / nearPlane : 0.0f;
    m_depthScale =
        farPlane != nearPlane ? (m_viewport.m_max.z - m_viewport.m_min.z) / (farPlane - nearPlane) : 0.0f;
    m_farTimesNear = farPlane * nearPlane;
    m_viewMatrix = m_camera.GetViewMatrix();
    if (!m_camera.IsOrthographic())
    {
        float tangent = m_camera.GetTanHalfFieldOfView();
        // Pixels per unit of sideways offset at depth 1: a width of 800 and a tangent of 1 give
        // 400. The orthographic scale is left untouched in this branch, so readers must check the
        // camera kind first.
        m_focalLength = tangent != 0.0f ? m_halfWidth / tangent : 0.0f;
        m_inverseFocalLength = m_focalLength != 0.0f ? 1.0f / m_focalLength : 0.0f;
        m_inverseFocalLengthSquared = m_inverseFocalLength * m_inverseFocalLength;
        m_texelScaleBase = m_focalLength * m_inverseNear;
    }
    else
    {
        float orthographicWidth = m_camera.GetOrthographicWidth();
        m_pixelsPerUnit = orthographicWidth != 0.0f ? 2.0f * m_halfWidth / orthographicWidth : 0.0f;
        if (m_pixelsPerUnit > 0.0f)
            m_inversePixelsPerUnitSquared = 1.0f / (m_pixelsPerUnit * m_pixelsPerUnit);
        m_texelScaleBase = m_pixelsPerUnit;
    }
    m_texelScale = 2.0f * m_texelScaleBase;

    if (m_currentRasterizer)
        m_currentRasterizer->SetCamera(m_camera, m_viewport);
}

void CSceneDrawContext::SetDepthRange(float minimumDepth, float maximumDepth)
{
    m_viewport.m_min.z = minimumDepth;
    m_viewport.m_max.z = maximumDepth;
    float span = m_camera.GetFar() - m_camera.GetNear();
    // Only the depth mapping changes, so the rest of the projection is kept. Equal near and far
    // planes give scale 0, which puts every depth at the minimum.
    m_depthScale = span != 0.0f ? (maximumDepth - minimumDepth) / span : 0.0f;
    if (m_currentRasterizer)
        m_currentRasterizer->SetViewport(m_viewport);
}

CEnvironmentContext* CSceneDrawContext::SetEnvironmentContext(CEnvironmentContext* environment)
{
    CEnvironmentContext* previous = m_environment;
    m_environment = environment;
    if (m_currentRasterizer)
        m_currentRasterizer->SetEnvironmentContext(environment);
    return previous;
}

void CSceneDrawContext::SetWorldTransform(const CXForm* transform)
{
    if (transform)
    {
        m_worldTransform.m_orientation = transform->m_orientation;
        m_worldTransform.m_position = transform->m_position;
        m_worldIsIdentity = transform->IsIdentity(0.0f);
    }
    else
    {
        m_worldTransform.SetIdentity();
        m_worldIsIdentity = true;
    }
    if (m_currentRasterizer)
        m_currentRasterizer->SetWorldTransform(transform);
}

void CSceneDrawContext::Clear(bool clearDepth, bool clearTarget, uint32_t color)
{
    if (m_currentRasterizer)
        m_currentRasterizer->Clear(clearDepth, clearTarget, color);
}

void CSceneDrawContext::FlushQuads()
{
    if (m_currentRasterizer)
        m_currentRasterizer->FlushQuads();
}

void CSceneDrawContext::SetClipPlaneMask(uint32_t mask)
{
    if (mask == m_clipPlaneMask)
        return;
    m_clipPlaneMask = mask;
    if (m_currentRasterizer)
        m_currentRasterizer->SetClipPlaneMask(mask);
}

void CSceneDrawContext::EnableClipPlanes(bool enable)
{
    uint32_t mask = 0;
    // Three planes give (1 << 3) - 1 = 7. Shifting a 32-bit value by 32 is undefined, hence the
    // separate full mask.
    if (enable)
        mask = m_clipPlanes.size() >= MASK_BITS ? 0xFFFFFFFFu : (1u << m_clipPlanes.size()) - 1u;
    SetClipPlaneMask(mask);
}

void CSceneDrawContext::ClearClipPlanes()
{
    m_clipPlanes.clear();
    // Sent even if the stored mask is already 0, unlike through SetClipPlaneMask.
    if (m_currentRasterizer)
        m_currentRasterizer->SetClipPlaneMask(0);
    m_clipPlaneMask = 0;
}

void CSceneDrawContext::AddClipPlane(const C3DVector& point, const C3DVector& normal)
{
    const CXForm& eye = m_camera.GetXForm();
    CPlane plane;
    plane.m_normal = eye.m_orientation.InverseRotateVector(normal);
    C3DVector viewPoint = eye.InverseTransformPoint(point);
    // Chosen so that normal · p + d is 0 on the plane: view normal (1, 0, 0) through (5, 0, 0)
    // gives d = -5, and a point at depth 7 yields +2.
    plane.m_d = -plane.m_normal.Dot(viewPoint);
    m_clipPlanes.push_back(plane);
}

void CSceneDrawContext::SetClipPlanes(const CPolyhedron& a, const CPolyhedron* b)
{
    ClearClipPlanes();
    const CPolyhedron& hardware = b ? *b : a;
    int count = hardware.GetFaceCount();
    // Planes are paired by face index, so the count may not exceed the faces of a. If b has fewer,
    // the surplus faces of a are left out: 6 against 4 uses 4.
    if (count > a.GetFaceCount())
    {
        DebugPrintf("CSceneDrawContext::SetClipPlanes - %d rasterizer planes for %d faces, using %d\n", count,
                    a.GetFaceCount(), a.GetFaceCount());
        count = a.GetFaceCount();
    }
    for (int face = 0; face < count; ++face)
    {
        AddClipPlane(a.GetFacePoint(face), a.m_faces[face].m_normal);
        m_currentRasterizer->SetClipPlane(face, hardware.GetFacePoint(face), hardware.m_faces[face].m_normal);
    }
}

void CSceneDrawContext::ProjectToScreen(const C3DVector& v, C4DVector& s) const
{
    float nearPlane = m_camera.GetNear();
    // Returning here also keeps a zero depth from the division below when the near plane is not
    // negative.
    if (v.x <= nearPlane)
    {
        s = C4DVector(0.0f, 0.0f, NEAR_PLANE_DEPTH, BEHIND_NEAR_PLANE_RHW);
        return;
    }
    if (m_camera.IsOrthographic())
    {
        s.x = m_centerX - v.y * m_pixelsPerUnit;
        s.y = m_centerY - m_pixelAspect * v.z * m_pixelsPerUnit;
        s.z = (v.x - nearPlane) * m_depthScale + m_viewport.m_min.z;
        // Constant, because orthographic size does not vary with depth.
        s.w = m_inverseNear;
        return;
    }
    float r = 1.0f / v.x;
    s.w = r;
    s.x = m_centerX - r * m_focalLength * v.y;
    s.y = m_centerY - r * m_focalLength * (m_pixelAspect * v.z);
    // Depth is linear in 1/x, reaching the viewport minimum at the near plane and the maximum at
    // the far one. With near 1, far 101 and range 0 to 1, the scale is 0.01 and depth 2 gives (101
    // - 50.5) * 0.01 = 0.505.
    s.z = (m_camera.GetFar() - m_farTimesNear * r) * m_depthScale + m_viewport.m_min.z;
}

float CSceneDrawContext::ProjectSize(const C3DVector& point, float size) const
{
    if (m_camera.IsOrthographic())
        return size * m_pixelsPerUnit;
    float distance = (point - m_camera.GetXForm().m_position).ApproxLength();
    // Size 2 at distance 10 with focal length 400 covers 80 pixels. The minimum distance keeps a
    // point at the eye from dividing by zero.
    return size * m_focalLength / std::max(distance, MINIMUM_PROJECTION_DISTANCE);
}

void CSceneDrawContext::SetSortTranslucentMeshes(bool sort)
{
    if (sort)
        m_options |= 1u;
    else
        m_options &= ~1u;
}
