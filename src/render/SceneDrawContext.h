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
class CMaterial;
class CMeshInstance;
class CMeshLayer;
class CGeometryBuffer;
struct CVertexLighting;
class CRenderableInstance;
struct CFogParams;

// A vertex on its way to the screen: view-space position, its screen vertex in the current batch
// (-1 when none), the projection (rhw -3.4028235e38 at or behind the near plane) and the fog word.
struct CClipVertex
{
    float m_x = 0.0f; // depth
    float m_y = 0.0f;
    float m_z = 0.0f;
    int32_t m_screen = -1;
    float m_sx = 0.0f;
    float m_sy = 0.0f;
    float m_depth = 0.0f;
    float m_rhw = 0.0f;
    uint32_t m_fog = 0xFF000000u;
};
static_assert(sizeof(CClipVertex) == 36);

// A screen polygon's vertex: pixels, both texture sets and the colour.
struct CScreenPolygonVertex
{
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_u0 = 0.0f;
    float m_v0 = 0.0f;
    float m_u1 = 0.0f;
    float m_v1 = 0.0f;
    uint32_t m_color = 0;
};
static_assert(sizeof(CScreenPolygonVertex) == 28);

// Four corners of a 3-D quad in the space of the current world transform.
struct CQuadRecord
{
    CQuadVertex m_vertices[4];
};
static_assert(sizeof(CQuadRecord) == 128);

// One entry of the deferred queue of translucent drawing; p1 to p5 by type.
struct CDeferredRecord
{
    int32_t m_type = 0; // 1 screen quad, 2 screen triangle, 4 group, 5 mesh triangle, 6 instance, 7 quad
    float m_key = 0.0f; // larger keys are drawn first
    int32_t m_clipMask = -1;
    uint32_t m_p1 = 0;
    uint32_t m_p2 = 0;
    uint32_t m_p3 = 0;
    uint32_t m_p4 = 0;
    uint32_t m_p5 = 0;
};
static_assert(sizeof(CDeferredRecord) == 32);

constexpr int32_t DEFERRED_SCREEN_QUAD = 1;
constexpr int32_t DEFERRED_SCREEN_TRIANGLE = 2;
constexpr int32_t DEFERRED_GROUP = 4;
constexpr int32_t DEFERRED_MESH_TRIANGLE = 5;
constexpr int32_t DEFERRED_MESH_INSTANCE = 6;
constexpr int32_t DEFERRED_QUAD = 7;

// Draw flags of the hardware mesh path's section loop.
constexpr uint32_t MESH_DRAW_OPAQUE = 0x1;
constexpr uint32_t MESH_DRAW_SORT_NOW = 0x2;
constexpr uint32_t MESH_DRAW_QUEUE_INSTANCE = 0x4;
constexpr uint32_t MESH_DRAW_QUEUE_TRIANGLES = 0x8;
constexpr uint32_t MESH_DRAW_ONLY_QUEUE = 0x10;

// Faces of one section handed to the software mesh path: a list of face numbers, or a range.
struct CMeshFaceRun
{
    const uint32_t* m_faces = nullptr; // null: the range below
    uint32_t m_first = 0;
    uint32_t m_count = 0;
};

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

    // Building blocks of screen geometry.
    int32_t AllocClipVertex();
    // A clip vertex at the world point, unfogged, with its screen vertex in the colour.
    int32_t AddWorldVertex(const C3DVector& point, uint32_t color);
    int32_t AllocScreenVertex();
    int32_t AllocTriangle();
    // A local point through the object-to-view transform into the clip vertex, then projected.
    void TransformVertex(int32_t clip, const C3DVector& point, float fogHeightFactor);
    // Near-plane clip of one triangle of clip vertices (their screen vertices exist); true.
    bool AddClipTriangle(int32_t i0, int32_t i1, int32_t i2);
    // The new screen vertex on the near plane between clip vertices p and q at t.
    void InterpolateScreenVertex(int32_t screen, int32_t p, int32_t q, float t);
    // Clips a polygon of clip vertices against every stored plane; null when nothing is left.
    const int32_t* ClipPolygon(const int32_t* indices, int32_t count, int32_t& outCount);
    // Draws the batch when it has triangles and a rasterizer is current; empties it in any case.
    void FlushTriangles(CMaterial* material, CMaterial* secondMaterial);
    void OffsetDepth(float bias);
    CClipVertex& GetClipVertex(int32_t index) { return m_clipVertices[size_t(index)]; }
    CScreenVertex& GetScreenVertex(int32_t index) { return m_screenVertices[size_t(index)]; }
    uint32_t GetScreenVertexCount() const { return m_screenVertexCount; }
    uint32_t GetTriangleCount() const { return m_triangleCount; }
    const uint16_t* GetTriangleIndices() const { return m_triangleIndices.data(); }

    // Primitives: each leaves the batch empty. Colours are ordinary 0xAARRGGBB colours.
    void DrawScreenRect(float left, float top, float right, float bottom, float uLeft, float vTop,
                        float uRight, float vBottom, CMaterial* material, uint32_t color);
    void DrawScreenPolygon(const CScreenPolygonVertex* vertices, CMaterial* material, int32_t count,
                           CMaterial* secondMaterial);
    void DrawLine(const C3DVector& from, const C3DVector& to, uint32_t color);
    void DrawTriangle(const C3DVector& a, const C3DVector& b, const C3DVector& c, uint32_t color,
                      CMaterial* material);
    void DrawQuad(const CQuadRecord& quad, CMaterial* material, CMaterial* secondMaterial, bool deferrable);
    void DrawQuadCorners(const C3DVector* corners, const uint32_t* colors, CMaterial* material,
                         CMaterial* secondMaterial, const float (*uv0)[2], const float (*uv1)[2],
                         bool deferrable);
    // Both texture sets from the one coordinate list.
    void DrawQuadCornersUV(const C3DVector* corners, const uint32_t* colors, CMaterial* material,
                           CMaterial* secondMaterial, const float (*uv)[2], bool deferrable);
    void DrawColoredQuadUV(const C3DVector* corners, uint32_t color, CMaterial* material,
                           CMaterial* secondMaterial, const float (*uv)[2], bool deferrable);
    void DrawColoredQuad(const C3DVector* corners, uint32_t color, CMaterial* material,
                         CMaterial* secondMaterial, bool deferrable);
    void DrawGradientQuad(const C3DVector* corners, const uint32_t* colors, CMaterial* material,
                          CMaterial* secondMaterial, bool deferrable);
    void DrawSprite(const C3DVector& centre, float halfSize, CMaterial* material, uint32_t color);
    void DrawRotatedSprite(const C3DVector& centre, const C2DVector& a, const C2DVector& b,
                           CMaterial* material, uint32_t color);
    void DrawScreenAlignedQuad(const C3DVector& centre, const C3DVector& a, const C3DVector& b,
                               CMaterial* material, uint32_t color);
    void DrawScreenAlignedQuadUV(const C3DVector& centre, const C3DVector& a, const C3DVector& b,
                                 CMaterial* material, float u0, float v0, float u1, float v1, uint32_t color);
    void DrawOrientedQuad(const C3DVector& centre, const C3DVector& a, const C3DVector& b,
                          CMaterial* material, uint32_t color, float u0, float v0, float u1, float v1);
    void DrawBeam(const C3DVector& from, const C3DVector& to, float width, CMaterial* material,
                  uint32_t endColor, uint32_t startColor, float u0, float v0, float u1, float v1);

    // The deferred queue of translucent drawing.
    CDeferredRecord& AddDeferredRecord();
    void BeginDeferredGroup(const CBox& bounds, bool sort);
    void EndDeferredGroup();
    void FlushDeferred();
    void DrawDeferredRecords(const CDeferredRecord* records, int32_t count, bool group, bool sort);
    void ResetDeferred();
    const std::vector<CDeferredRecord>& GetDeferredRecords() const { return m_deferredRecords; }
    const std::vector<CDeferredRecord>& GetDeferredGroupRecords() const { return m_deferredGroupRecords; }
    std::vector<CScreenVertex>& GetDeferredScreenVertices() { return m_deferredScreenVertices; }
    bool IsFlushingDeferred() const { return m_flushingDeferred; }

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

    // While set, instances that own a reflection slot are not drawn (the reflection passes).
    bool IsReflectionPass() const { return m_reflectionPass; }
    // The current camera's view volume: null until built (SetCamera starts without one).
    CPolyhedron* GetCameraFrustum() const { return m_camera.GetFrustum(); }
    // Builds the view volume when there is none yet; null without a builder.
    CPolyhedron* BuildCameraFrustum()
    {
        if (!m_camera.GetFrustum())
            m_camera.BuildFrustum(false);
        return m_camera.GetFrustum();
    }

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
    // The point through the world transform (unless identity) and the view matrix.
    C3DVector ObjectToView(const C3DVector& point) const;
    C3DVector WorldToView(const C3DVector& point) const;
    void RequestTextureSize(CMaterial* material, float size);
    // Draws what the batch holds and starts anew when a primitive's vertices would not fit in 16 bits.
    void MakeRoom(uint32_t vertices, CMaterial* material, CMaterial* secondMaterial);
    void ClipPolygonToPlane(const int32_t* in, int32_t count, int32_t* out, int32_t& outCount,
                            const CPlane& plane);
    int32_t InsertClipVertex(int32_t u, int32_t v, float t);
    bool HardwarePath() const;
    // Records keep 32-bit fields: a material goes in as its index in the queue's material table.
    uint32_t AddDeferredMaterial(CMaterial* material);
    CMaterial* GetDeferredMaterial(uint32_t index) const;
    // The two triangles of the four screen vertices from first on (order: their indices), drawn.
    void FlushScreenQuad(int32_t first, const int (&order)[6], CMaterial* material);
    // Queued or drawn at once: four screen vertices of a sprite-like quad.
    void EmitScreenQuad(const CScreenVertex* corners, CMaterial* material, float key);
    // The software path of a screen-aligned quad with a colour per corner (corners 0 and 1 at -b).
    void DrawViewQuad(const C3DVector& centre, const C3DVector& a, const C3DVector& b, CMaterial* material,
                      float u0, float v0, float u1, float v1, const uint32_t* colors);

    float m_refreshNear = 200.0f;
    float m_refreshFar = 5.0f;
    float m_refreshScale = -1.0f / 195.0f;
    float m_screenDrawValue = 1.0f;
    bool m_inScene = false;
    bool m_reflectionPass = false;
    bool m_flushingDeferred = false;
    uint8_t m_sortTranslucentSections = 1;
    std::vector<CSortedTriangle> m_sortedTriangles;
    // The active faces of a partially rendered instance by section (starts has a section count + 1).
    std::vector<uint32_t> m_sectionFaces;
    std::vector<uint32_t> m_sectionFaceStarts;
    std::vector<CClipVertex> m_clipVertices;
    uint32_t m_clipVertexCount = 0;
    std::vector<CDeferredRecord> m_deferredRecords;
    std::vector<CDeferredRecord> m_deferredGroupRecords;
    std::vector<uint32_t> m_deferredOrder;
    std::vector<uint32_t> m_deferredGroupOrder;
    std::vector<CScreenVertex> m_deferredScreenVertices;
    std::vector<CQuadVertex> m_deferredQuads;
    std::vector<CMaterial*> m_deferredMaterials;
    bool m_drawingGroup = false;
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

public:
    // Fog values of the scene's environment.
    CEnvironmentContext* SetFogParams(const CFogParams& params);
    // Pixels covered by the radius of the instance's mesh, measured at the current object centre.
    float GetProjectedRadius(CMeshInstance* instance) const;

    // Meshes.
    void DrawMeshInstance(CMeshInstance* instance);
    void DrawMeshInstanceTree(CMeshInstance* instance);
    // The instance to draw (its current shader chosen), or null when too small or invalid.
    CMeshInstance* SelectMeshLOD(CMeshInstance* instance);
    void RequestMeshTextureSizes(CMeshInstance* instance);
    // False when nothing was drawn: no buffers, hidden, fully transparent, or only queued.
    bool DrawMeshInstanceSections(CRenderableInstance* instance, uint32_t flags);
    void BeginMeshTransform(CRenderableInstance* instance);
    // Nothing when faded out or not found this pass; the layer's own quads with hardware transform,
    // else transformed, clipped and offset toward the eye here.
    void DrawMeshLayer(CMeshLayer* layer);
    // The software path for runs of one material; the number of triangles built.
    // Gathers the active faces of a partially rendered instance, kept per face group, by section.
    void SortActiveFacesBySection(const CVertexLighting& record, const CGeometryBuffer& geometry);
    int32_t DrawSoftwareTriangles(CMeshInstance* instance, const std::vector<CMeshFaceRun>& runs,
                                  bool drawNow);
    // The batch becomes one deferred screen triangle per triangle.
    void QueueScreenTriangles(CMaterial* material, CMaterial* secondMaterial);
    void LightVertex(CMeshInstance* instance, uint32_t normal, bool fixedNormal);
    void UpdateTextureDetail(CMaterial* material, float density, float minimumRhw);
    const std::vector<CSortedTriangle>& GetSortedTriangles() const { return m_sortedTriangles; }
    const C3DVector& GetCurrentObjectCentre() const { return m_currentObjectCentre; }
    void SetReflectionPass(bool on) { m_reflectionPass = on; }
    // While set, instances holding a slot of the imposter set draw nothing: the set stands for them.
    void SetSkipImposterMembers(bool on) { m_skipImposterMembers = on; }
    bool IsSkippingImposterMembers() const { return m_skipImposterMembers; }
    // Sets bits of the options word (bit 0: sort translucent sections).
    void SetOptionBits(uint32_t bits) { m_options |= bits; }
    // Instances named by queued records, indexed from 1 like the queue's materials.
    CRenderableInstance* GetDeferredInstance(uint32_t index) const;

private:
    uint32_t AddDeferredInstance(CRenderableInstance* instance);
    void FlushKeepingClipVertices(CMaterial* material, CMaterial* secondMaterial);
    // Every layer of the instance's list, in order.
    void DrawMeshLayers(CMeshInstance* instance);
    float FogVisibility(float heightFactor, float distance) const;
    float FogHeightFactor(const C3DVector& world) const;
    float FogVisibilityAt(const C3DVector& world) const;
    // The software path's colour of a face corner, lit again first when due.
    uint32_t CornerColour(CMeshInstance* instance, uint32_t face, uint32_t corner, bool lit, bool fixedNormal,
                          float now);

    C3DVector m_currentObjectCentre;
    bool m_skipImposterMembers = false;
    CMatrix4x4 m_objectToView;
    bool m_meshTransformActive = false;
    C3DVector m_localCamera;
    C3DVector m_localViewDirection;
    C3DVector m_localFixedNormal;
    bool m_lightsEnumerated = false;
    std::vector<CRenderableInstance*> m_deferredInstances;
    // Stamps of vertices of an instance without a vertex-lighting record.
    std::vector<uint32_t> m_scratchStamps;
    std::vector<int32_t> m_scratchClips;
    // Clip vertices of one mesh layer strip.
    std::vector<int32_t> m_layerClips;
};
