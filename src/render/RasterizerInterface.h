// The abstract renderer: every pixel goes through one object of this class. Every operation has a
// harmless default except the pure ones, so a rasterizer that supplies only those draws nothing
// but keeps the system running. The first rasterizer constructed is the global one.
#pragma once

#include "render/ImageDesc.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBaseQZThreadLock;
class CBox;
class CCamera;
class CEnvironmentContext;
class CFileReference;
class CMaterial;
class CMeshInstance;
class CRenderableInstance;
class CRenderableSource;
class CTextureBitmap;
struct C3DVector;
struct CXForm;

// A locked (or described) surface; bits is null while the surface is not locked.
struct CLockedSurfaceInfo
{
    void* m_bits = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_pitch = 0;
    uint32_t m_colorBits = 0; // bit counts of the four masks summed
    uint32_t m_bytesPerPixel = 0;
    uint32_t m_redMask = 0;
    uint32_t m_greenMask = 0;
    uint32_t m_blueMask = 0;
    uint32_t m_alphaMask = 0;
    uint32_t m_format = 0; // Direct3D format code

    // A 2-byte surface reports its colour bits (15 for 5-5-5 without alpha); no palette, flags 0.
    void ToImageDesc(CImageDesc& desc) const;
};

// The pre-transformed vertex of screen drawing, laid out as Direct3D's XYZRHW|DIFFUSE|SPECULAR|TEX2.
struct CScreenVertex
{
    float m_x = 0.0f; // pixels, y downward
    float m_y = 0.0f;
    float m_z = 0.0f; // depth 0..1
    float m_rhw = 0.0f;
    uint32_t m_diffuse = 0;
    uint32_t m_specular = 0; // alpha byte: fog visibility, 0xFF no fog
    float m_u0 = 0.0f;
    float m_v0 = 0.0f;
    float m_u1 = 0.0f;
    float m_v1 = 0.0f;
};
static_assert(sizeof(CScreenVertex) == 40);

// One corner of a batched 3-D quad; the colour is already overbright-encoded.
struct CQuadVertex
{
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_z = 0.0f;
    uint32_t m_color = 0;
    float m_u0 = 0.0f;
    float m_v0 = 0.0f;
    float m_u1 = 0.0f;
    float m_v1 = 0.0f;
};
static_assert(sizeof(CQuadVertex) == 32);

// Two 32-bit integers, as OffsetScreenPoint takes them.
struct CScreenPoint
{
    int32_t x = 0;
    int32_t y = 0;
};

// One entry of a sorted-triangle list: section, triangle index within it, sort key.
struct CSortedTriangle
{
    int32_t m_section = 0;
    int32_t m_triangle = 0;
    float m_key = 0.0f;
};
static_assert(sizeof(CSortedTriangle) == 12);

class CRasterizerInterface
{
public:
    // Becomes the global instance when none is set; takes a lock from the lock factory.
    CRasterizerInterface();
    CRasterizerInterface(const CRasterizerInterface&) = delete;
    CRasterizerInterface& operator=(const CRasterizerInterface&) = delete;

    // Frame, surfaces and statistics.
    virtual ~CRasterizerInterface();
    virtual void Reserved1(uint32_t a, uint32_t b);
    virtual bool IsInScene();
    virtual CLockedSurfaceInfo GetBackBufferInfo() = 0;
    // When letterboxed the bits point at the first pixel of the picture; null on failure.
    virtual CLockedSurfaceInfo* LockBackBuffer() = 0;
    virtual void UnlockBackBuffer();
    virtual void* Reserved6() = 0;
    virtual void Reserved7();
    virtual CLockedSurfaceInfo* LockDepthBuffer();
    virtual void UnlockDepthBuffer();
    virtual bool LockTexture(CTextureBitmap* bitmap, int32_t face, CLockedSurfaceInfo& info, bool discard);
    virtual bool UnlockTexture(CTextureBitmap* bitmap, int32_t mipLevel);
    // The next Present saves the frame under the name (DDS when it contains ".dds", else BMP).
    virtual void RequestScreenshot(const char* fileName);
    virtual void SetEnvironmentContext(CEnvironmentContext* environment);
    // Six per-frame counters; Present zeroes them.
    virtual uint32_t* GetFrameStats() = 0;
    // Four counters read as left, top, right, bottom.
    virtual int32_t* GetSecondaryStats() = 0;
    virtual bool SwitchRenderTarget(CMaterial* target, int32_t customCubeIndex, int32_t cubeFace,
                                    bool withDepth);
    // False when the device is lost: the caller draws nothing.
    virtual bool BeginScene();
    virtual void SetCamera(const CCamera& camera, const CBox& viewport);
    virtual void SetViewport(const CBox& viewport);
    virtual bool IsLetterboxed();
    virtual CScreenPoint& OffsetScreenPoint(CScreenPoint& out, const CScreenPoint& point, bool subtract);

    // Drawing.
    virtual void DrawScreenTriangles(const CScreenVertex* vertices, int32_t vertexCount,
                                     const uint16_t* indices, int32_t triangleCount, CMaterial* material,
                                     CMaterial* secondMaterial, float screenDrawValue) = 0;
    virtual void DrawLineStrip(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                               int32_t lineCount);
    virtual bool HasCapability(int32_t kind);
    virtual int32_t GetMaxTextureStages();
    virtual bool HasHardwareTransform();
    virtual bool HasVertexShaders();
    virtual bool NeedsSoftwareDraw(CRenderableSource* source);
    virtual void DrawMeshSection(CRenderableInstance* instance, int32_t section, CMaterial* material);
    virtual void DrawSortedTriangles(CRenderableInstance* instance, const std::vector<CSortedTriangle>& triangles);
    virtual void DrawMeshSectionTriangles(CRenderableInstance* instance, int32_t section, int32_t firstTriangle,
                                          int32_t triangleCount);
    virtual void SetWorldTransform(const CXForm* transform);
    virtual void AddLine(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t colorTo);
    virtual void FlushLines();
    virtual void AddQuad(const CQuadVertex* vertices, CMaterial* material, CMaterial* secondMaterial);
    virtual void AddQuadCorners(const C3DVector& p0, const C3DVector& p1, const C3DVector& p2,
                                const C3DVector& p3, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3,
                                CMaterial* material, CMaterial* secondMaterial, const float* uv0,
                                const float* uv1, const float* uv2, const float* uv3, const float* uvB0,
                                const float* uvB1, const float* uvB2, const float* uvB3);
    virtual void FlushQuads();

    // Frame end, states and options.
    virtual void SetGamma(float gamma);
    virtual void Clear(bool clearDepth, bool clearTarget, uint32_t color);
    virtual bool Present();
    virtual void EndScene();
    virtual void Reserved42();
    virtual void EnableFog(bool enable);
    virtual void SetFogColor(uint32_t color);
    virtual void SetTextureFiltering(bool filtering);
    virtual void EnableCulling(bool enable);
    virtual bool IsCullingEnabled();
    virtual void EnableBufferWrites(bool enable);
    virtual void EnableZBuffer(bool enable, int32_t ignored);
    virtual void EnableScreenDrawing(bool enable);
    virtual void Reserved51(uint32_t value);
    virtual void EnableWireframe(bool enable);
    virtual void DisableHardwareTransform(bool disable);
    virtual void SetClipPlane(int32_t index, const C3DVector& point, const C3DVector& normal);
    virtual void SetClipPlaneMask(uint32_t mask);
    virtual int32_t GetTextureCacheFrame();
    virtual void SetBlendModeOverride(int32_t mode);
    virtual void SetZCompareFunction(uint32_t function);
    virtual uint32_t GetZCompareFunction();
    virtual void SetColorWriteMask(uint32_t mask);
    virtual void SetMirrored(bool mirrored);
    virtual void PresentBlankFrame();
    virtual void ResetTextureCache();
    virtual void FlushTextureCache();
    virtual void Reserved65();
    virtual bool IsWindowed();
    virtual uint32_t GetReservedValue();
    virtual void Reserved68(uint32_t a, uint32_t b);

    // Textures.
    virtual bool LoadMaterialTextures(CMaterial* material);
    virtual void ReleaseMaterialTextures(CMaterial* material);
    virtual void SaveCustomTextureToTarga(int32_t customIndex, const char* baseFileName);
    virtual void SaveTextureToTarga(CTextureBitmap* bitmap, const char* fileName);
    virtual void Reserved73(uint32_t a, uint32_t b);
    virtual bool ConvertPixelData(const void* sourceBits, int32_t width, int32_t height, int32_t sourcePitch,
                                  uint32_t sourceFormat, uint32_t targetFormat, std::vector<uint8_t>& out);
    virtual void ReleaseCustomTextures();
    // Formats tried in list order; the base empties the list and answers 0.
    virtual int32_t CreateCustomTextures(CTextureBitmap* bitmap, std::vector<uint32_t>& formats,
                                         int32_t width, int32_t height, int32_t depth, bool renderTarget,
                                         bool mipmaps, bool dynamic, bool cube, bool managed);
    virtual int32_t CreateCustomTexture(CTextureBitmap* bitmap, uint32_t format, int32_t width,
                                        int32_t height, int32_t depth, bool renderTarget, bool mipmaps,
                                        bool dynamic, bool cube, bool managed);
    // 2 no such entry, 1 contents lost, 0 valid.
    virtual int32_t GetCustomTextureStatusByIndex(int32_t index);
    virtual int32_t GetCustomTextureStatus(CTextureBitmap* bitmap);
    virtual bool LoadOrSaveCustomTexture(int32_t index, CFileReference* file, uint32_t ignored, bool save);

    // Renderable sources.
    virtual void UploadRenderableSources(std::vector<CRenderableSource*>& sources);
    virtual void UploadRenderableSource(CRenderableSource* source, const std::vector<int32_t>& sections);
    virtual void UpdateRenderableSourceVertices(CRenderableSource* source, int32_t section,
                                                const std::vector<std::pair<int32_t, int32_t>>& ranges);
    virtual void ReleaseRenderableSource(CRenderableSource* source);
    virtual void ResetDeviceObjects();

    CBaseQZThreadLock* GetThreadLock() const { return m_threadLock.get(); }
    // Whether BeginScene runs the queued resource work (pending buffer uploads); set by default.
    // Drawing that must leave a loader's queued work alone clears it for its frame.
    void SetSceneWorkEnabled(bool enabled) { m_sceneWork.store(enabled, std::memory_order_release); }
    bool IsSceneWorkEnabled() const { return m_sceneWork.load(std::memory_order_acquire); }

protected:
    uint32_t m_reservedValue = 0;
    uint8_t m_flag = 0;
    std::unique_ptr<CBaseQZThreadLock> m_threadLock;
    CLockedSurfaceInfo* m_lockedSurface = nullptr;
    std::atomic<bool> m_sceneWork{true};
};

// The global rasterizer, or null.
CRasterizerInterface* GetRasterizerInterface();
