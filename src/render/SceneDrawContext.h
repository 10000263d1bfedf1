// The scene draw context: everything three-dimensional is drawn through it. It keeps the camera
// and the screen projection derived from it once per SetCamera, the environment, the world
// transform, user clip planes and the arrays screen geometry is built in, and hands batches to the
// current rasterizer. Several scenes may be drawn per frame; EndScene restores the default
// rasterizer. Main thread only.
#pragma once

#include "core/Box.h"
#include "core/Camera.h"
#include "core/Matrix.h"
#include "core/XForm.h"
#include "render/RasterizerInterface.h"

#include <cstdint>
#include <vector>

class CPolyhedron;

class CEnvironmentContext;

class CSceneDrawContext
{
public:
    CSceneDrawContext();
    ~CSceneDrawContext();
    CSceneDrawContext(const CSceneDrawContext&) = delete;
    CSceneDrawContext& operator=(const CSceneDrawContext&) = delete;

    // Start-up: the rasterizer becomes default and current, options 1, the camera applied.
    bool Attach(CRasterizerInterface* rasterizer, CEnvironmentContext* environment);
    // Acts only while a rasterizer is current; the old one is never touched (it may be deleted).
    void ReplaceRasterizer(CRasterizerInterface* rasterizer);
    // Without use nothing is forwarded; without a rasterizer the default one draws. The answer is
    // the rasterizer's (false: lost device, draw nothing but still end the scene).
    bool BeginScene(const CBox* viewport, CRasterizerInterface* rasterizer, bool use);
    bool EndScene();

    // Copies the camera and derives the projection; no viewport means the whole back buffer.
    void SetCamera(const CCamera& camera, const CBox* viewport);
    void SetDepthRange(float minimumDepth, float maximumDepth);
    CEnvironmentContext* SetEnvironmentContext(CEnvironmentContext* environment);
    void SetWorldTransform(const CXForm* transform);
    void Clear(bool clearDepth, bool clearTarget, uint32_t color);
    void FlushQuads();

    void SetClipPlaneMask(uint32_t mask);
    // One bit per stored plane (all bits from 32 planes on), or none; sent only on change.
    void EnableClipPlanes(bool enable);
    void ClearClipPlanes();
    // The plane through the world point with the world normal, kept in view space.
    void AddClipPlane(const C3DVector& point, const C3DVector& normal);
    // The faces of a as the software clip planes; the rasterizer's planes come from b when given
    // (face j of b stands for face j of a), else from a too. Takes effect with EnableClipPlanes.
    void SetClipPlanes(const CPolyhedron& a, const CPolyhedron* b);

    // (x, y, depth, rhw) of a view-space point (x depth, y left, z up); a point at or behind the
    // near plane gives (0, 0, 1.1754944e-38, -3.4028235e38).
    void ProjectToScreen(const C3DVector& view, C4DVector& screen) const;
    // Pixels covered by a world size at a world point.
    float ProjectSize(const C3DVector& point, float size) const;
    void SetSortTranslucentMeshes(bool sort);

    CRasterizerInterface* GetDefaultRasterizer() const { return m_defaultRasterizer; }
    CRasterizerInterface* GetCurrentRasterizer() const { return m_currentRasterizer; }
    CEnvironmentContext* GetEnvironmentContext() const { return m_environment; }
    const CCamera& GetCamera() const { return m_camera; }
    const CBox& GetViewport() const { return m_viewport; }
    bool IsInScene() const { return m_inScene; }
    uint32_t GetFrameNumber() const { return m_frameNumber; }
    const uint32_t* GetFrameNumberAddress() const { return &m_frameNumber; }
    uint32_t GetOptions() const { return m_options; }
    bool IsWorldTransformIdentity() const { return m_worldIsIdentity; }
    const CXForm& GetWorldTransform() const { return m_worldTransform; }
    uint32_t GetClipPlaneMask() const { return m_clipPlaneMask; }
    const std::vector<CPlane>& GetClipPlanes() const { return m_clipPlanes; }
    float GetScreenDrawValue() const { return m_screenDrawValue; }
    void SetScreenDrawValue(float value) { m_screenDrawValue = value; }
    uint32_t GetSceneStamp() const { return m_sceneStamp; }

    // Projection values of the last SetCamera.
    float GetHalfWidth() const { return m_halfWidth; }
    float GetCenterX() const { return m_centerX; }
    float GetCenterY() const { return m_centerY; }
    float GetPixelAspect() const { return m_pixelAspect; }
    float GetFocalLength() const { return m_focalLength; }
    float GetPixelsPerUnit() const { return m_pixelsPerUnit; }
    float GetDepthScale() const { return m_depthScale; }
    float GetInverseNear() const { return m_inverseNear; }
    float GetTexelScale() const { return m_texelScale; }

private:
    float m_refreshNear = 200.0f;
    float m_refreshFar = 5.0f;
    float m_refreshScale = -1.0f / 195.0f;
    float m_screenDrawValue = 1.0f;
    bool m_inScene = false;
    bool m_reflectionPass = false;
    bool m_flushingDeferred = false;
    uint8_t m_sortTranslucentSections = 1;
    std::vector<CSortedTriangle> m_sortedTriangles;
    uint32_t m_clipVertexCount = 0;
    std::vector<CScreenVertex> m_screenVertices;
    uint32_t m_screenVertexCount = 0;
    std::vector<uint16_t> m_triangleIndices;
    uint32_t m_triangleCount = 0;
    int32_t m_openGroup = -1;
    bool m_worldIsIdentity = true;
    CXForm m_worldTransform;
    uint32_t m_clipPlaneMask = 0;
    std::vector<CPlane> m_clipPlanes;
    CMatrix4x4 m_viewMatrix;
    CBox m_viewport;

    float m_halfWidth = 0.0f;
    float m_centerX = 0.0f;
    float m_centerY = 0.0f;
    float m_pixelAspect = 1.0f;
    float m_inverseFar = 0.0f;
    float m_inverseNear = 0.0f;
    float m_depthScale = 0.0f;
    float m_farTimesNear = 0.0f;
    float m_focalLength = 0.0f;
    float m_inverseFocalLength = 0.0f;
    float m_inverseFocalLengthSquared = 0.0f;
    float m_pixelsPerUnit = 0.0f;
    float m_inversePixelsPerUnitSquared = 0.0f;
    float m_texelScaleBase = 0.0f;
    float m_texelScale = 0.0f;

    uint32_t m_transformStamp = 0;
    uint32_t m_meshStamp = 0;
    uint32_t m_sceneStamp = 0;
    CEnvironmentContext* m_environment = nullptr;
    CCamera m_camera;
    CRasterizerInterface* m_defaultRasterizer = nullptr;
    CRasterizerInterface* m_currentRasterizer = nullptr;
    uint32_t m_options = 0;
    uint32_t m_frameNumber = 1000;
};
