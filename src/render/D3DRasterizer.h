// The Direct3D 9 rasterizer: the one implementation of CRasterizerInterface. It owns its device
// (CD3DDevice), chooses the display mode, starts up, survives lost devices by releasing and making
// again every device object, runs the frame and keeps a smaller picture centred in a larger mode
// (letterboxing). Everything runs on the main thread.
#pragma once

#include "core/Matrix.h"
#include "core/XForm.h"
#include "render/BufferFormats.h"
#include "render/BufferPool.h"
#include "render/D3DDevice.h"
#include "render/PrimitiveBatcher.h"
#include "render/RasterizerInterface.h"
#include "render/Shaders.h"
#include "render/TextureCache.h"

#include <memory>
#include <string>
#include <vector>

class CVideoSettings;
class CD3DRasterizer;

// The Direct3D rasterizer constructed last and still alive, or null.
CD3DRasterizer* GetD3DRasterizer();

class CD3DRasterizer : public CRasterizerInterface
{
public:
    CD3DRasterizer();
    ~CD3DRasterizer() override;

    // Start-up: display mode, device, first black frames. False (after its message box) when the
    // graphics cannot be started; the caller ends the process.
    bool Init(void* window, const CVideoSettings& video, bool createOffscreenTargets, bool allowLetterbox);
    // A probe device for reading the machine's texture memory.
    bool CreateOfflineDevice(void* window);
    // True when the device may be drawn to; resets a device that can be reset.
    bool HandleDeviceLost();
    void ReleaseDeviceObjects();
    void CreateDeviceObjects();

    CD3DDevice& GetDevice() { return *m_device; }
    // Hands the device between threads (see platform::AcquireDeviceContext): a thread other than the
    // device's own acquires it while it holds the rasterizer's lock and releases it before letting go.
    bool AcquireDeviceThread();
    bool ReleaseDeviceThread();
    // The texture cache (null before Init) and the palettes of palettized custom textures.
    CFixedTextureCache* GetTextureCache() const { return m_textureCache.get(); }
    CTexturePaletteTable& GetPaletteTable() { return m_palettes; }
    // Whether the palette is already the device's current one, as stage 0's cache record keeps it.
    bool IsPaletteCurrent(int32_t paletteIndex) const
    {
        return paletteIndex >= 0 && !m_stageCache.empty() && m_stageCache[0].palette == paletteIndex;
    }
    void SetCurrentPaletteRecord(int32_t paletteIndex) { Stage(0).palette = paletteIndex; }
    // Custom textures for any bitmap kind (cube maps included); -1 on failure.
    int32_t CreateCustomTextureFor(CBitmapBase* bitmap, uint32_t format, int32_t width, int32_t height,
                                   int32_t depth, bool renderTarget, bool mipmaps, bool dynamic, bool cube,
                                   bool managed);
    // Device states, each sent only when it differs from the cached value.
    void SetRenderStateValue(uint32_t state, uint32_t value);
    void SetStageState(uint32_t stage, uint32_t type, uint32_t value);
    void SetSamplerStateValue(uint32_t sampler, uint32_t type, uint32_t value);
    // Forgets every cached state (the device's states are unknown again).
    void ResetStateCaches();
    void SetDefaultRenderStates();
    // The world matrix the shaders use, and the one the quads draw with (the world transform last
    // set, identity at start).
    void SetWorldMatrix(const CMatrix4x4& matrix);
    const CMatrix4x4& GetWorldMatrix() const { return m_worldMatrix; }
    const CMatrix4x4& GetBaseWorldMatrix() const { return m_baseWorldMatrix; }
    // The view and projection matrices and the camera last set (the linked shaders' constants).
    const CMatrix4x4& GetViewMatrix() const { return m_viewMatrix; }
    const CMatrix4x4& GetProjectionMatrix() const { return m_projectionMatrix; }
    const CXForm& GetCameraXForm() const { return m_cameraXForm; }
    float GetCameraAspect() const { return m_cameraAspect; }
    // Ambient light and hardware lights for an instance (none: white ambient only, flags -1: black).
    void SetupLights(CRenderableInstance* instance, int32_t lightFlags);
    // Material diffuse and ambient colour; the alpha is the object opacity of the texture stages.
    void SetMaterialColor(float red, float green, float blue, float alpha);
    float GetObjectOpacity() const { return m_objectOpacity; }
    void SetInstanceMirror(const CXForm& transform);
    void BindShaderAndStreams(CShaderInterface* shader, platform::IDirect3DVertexBuffer9* vertices,
                              platform::IDirect3DIndexBuffer9* indices);
    CShaderInterface* GetCurrentShader() const { return m_currentShader; }
    CShaderInterface* FindShader(int32_t id) const { return ::FindShader(m_shaders, id); }
    // The fixed shaders, then the linked ones in creation order.
    CShaderTable& GetShaderTable() { return m_shaders; }
    CEnvironmentContext* GetEnvironmentContext() const { return m_environment; }
    const CBufferInterface* GetBufferFormat(int32_t id) const;
    CBufferPool& GetBufferPool() { return *m_bufferPool; }
    // Set when the pool could not make a buffer; cleared with the device objects.
    bool IsOutOfVideoMemory() const { return m_outOfVideoMemory; }
    int32_t GetAnisotropy() const { return m_anisotropy; }
    CPrimitiveBatcher* GetLineBatcher() const { return m_lineBatcher.get(); }
    CPrimitiveBatcher* GetQuadBatcher() const { return m_quadBatcher.get(); }

    // Material texture stages.
    // False when the material is already set on the stage (nothing done).
    bool SetStageMaterial(int32_t stage, CMaterial* material);
    void SetStageTexture(int32_t stage, platform::IDirect3DBaseTexture9* texture, CMaterial* material);
    void SetStageMaterials(CMaterial* material, CMaterial* secondMaterial,
                           platform::IDirect3DBaseTexture9* extra);
    void SetDefaultTextureStage(CMaterial* material);
    void SetBlendMode(uint32_t mode);
    void SetAddressModes(uint32_t flags);
    void SetMipBiasOffset(float offset);
    void SetMipLodBias(float bias);
    void SetDepthWrite(bool enable);
    // The default texture material of the world's data set, looked up each time; null when absent.
    CMaterial* GetDefaultTextureMaterial() const;
    void ClearStageCache() { m_stageCache.clear(); }
    bool IsDepthWriteActual() const { return m_depthWriteActual; }

    // Fills a description from a surface: bits only while locked.
    static void DescribeSurface(platform::IDirect3DSurface9* surface, CLockedSurfaceInfo& info,
                                const platform::D3DLOCKED_RECT* locked);
    uint32_t GetAvailableTextureMemory() const;
    uint32_t GetModeWidth() const { return m_modeWidth; }
    uint32_t GetModeHeight() const { return m_modeHeight; }
    uint32_t GetDisplayWidth() const { return m_displayWidth; }
    uint32_t GetDisplayHeight() const { return m_displayHeight; }

    // Hardware cursor: one square A8R8G8B8 scratch surface, locked into the description.
    void GetCursorSurface(uint32_t size, CLockedSurfaceInfo& info);
    void SetCursorImage(uint32_t hotSpotX, uint32_t hotSpotY);
    void SetCursorPosition(int32_t x, int32_t y, bool immediate);
    void ShowCursor(bool show);
    bool HasNoCursorSurface() const { return m_cursorSurface == nullptr; }

    // CRasterizerInterface.
    bool IsInScene() override { return m_inScene; }
    bool LockTexture(CTextureBitmap* bitmap, int32_t face, CLockedSurfaceInfo& info, bool discard) override;
    bool UnlockTexture(CTextureBitmap* bitmap, int32_t mipLevel) override;
    int32_t GetTextureCacheFrame() override;
    void ResetTextureCache() override;
    void FlushTextureCache() override;
    void SaveCustomTextureToTarga(int32_t customIndex, const char* baseFileName) override;
    void SaveTextureToTarga(CTextureBitmap* bitmap, const char* fileName) override;
    bool ConvertPixelData(const void* sourceBits, int32_t width, int32_t height, int32_t sourcePitch,
                          uint32_t sourceFormat, uint32_t targetFormat, std::vector<uint8_t>& out) override;
    void ReleaseCustomTextures() override;
    int32_t CreateCustomTextures(CTextureBitmap* bitmap, std::vector<uint32_t>& formats, int32_t width,
                                 int32_t height, int32_t depth, bool renderTarget, bool mipmaps, bool dynamic,
                                 bool cube, bool managed) override;
    int32_t CreateCustomTexture(CTextureBitmap* bitmap, uint32_t format, int32_t width, int32_t height,
                                int32_t depth, bool renderTarget, bool mipmaps, bool dynamic, bool cube,
                                bool managed) override;
    int32_t GetCustomTextureStatusByIndex(int32_t index) override;
    int32_t GetCustomTextureStatus(CTextureBitmap* bitmap) override;
    bool LoadOrSaveCustomTexture(int32_t index, CFileReference* file, uint32_t ignored, bool save) override;
    CLockedSurfaceInfo GetBackBufferInfo() override { return m_backBufferInfo; }
    CLockedSurfaceInfo* LockBackBuffer() override;
    void UnlockBackBuffer() override;
    void* Reserved6() override { return nullptr; }
    CLockedSurfaceInfo* LockDepthBuffer() override;
    void UnlockDepthBuffer() override;
    void RequestScreenshot(const char* fileName) override;
    // Why the last screenshot could not be saved; empty when it was.
    const std::string& GetScreenshotFailure() const { return m_screenshotFailure; }
    uint32_t* GetFrameStats() override { return m_frameStats; }
    int32_t* GetSecondaryStats() override { return m_secondaryStats; }
    bool SwitchRenderTarget(CMaterial* target, int32_t customCubeIndex, int32_t cubeFace,
                            bool withDepth) override;
    void SetEnvironmentContext(CEnvironmentContext* environment) override { m_environment = environment; }
    void DrawLineStrip(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                       int32_t lineCount) override;
    void SetWorldTransform(const CXForm* transform) override;
    void AddLine(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t colorTo) override;
    // False outside a scene or when no room could be had.
    bool AddLineChecked(const C3DVector& from, const C3DVector& to, uint32_t colorFrom, uint32_t colorTo);
    void FlushLines() override;
    void AddQuad(const CQuadVertex* vertices, CMaterial* material, CMaterial* secondMaterial) override;
    void AddQuadCorners(const C3DVector& p0, const C3DVector& p1, const C3DVector& p2, const C3DVector& p3,
                        uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, CMaterial* material,
                        CMaterial* secondMaterial, const float* uv0, const float* uv1, const float* uv2,
                        const float* uv3, const float* uvB0, const float* uvB1, const float* uvB2,
                        const float* uvB3) override;
    void FlushQuads() override;
    void EnableFog(bool enable) override;
    void SetFogColor(uint32_t color) override;
    void SetTextureFiltering(bool filtering) override;
    void EnableCulling(bool enable) override;
    bool IsCullingEnabled() override { return m_cullingEnabled; }
    void EnableBufferWrites(bool enable) override;
    void EnableScreenDrawing(bool enable) override { m_screenDrawing = enable; }
    void Reserved51(uint32_t value) override { m_reserved51 = uint8_t(value); }
    void EnableWireframe(bool enable) override;
    void SetColorWriteMask(uint32_t mask) override;
    void SetMirrored(bool mirrored) override { m_mirrored = mirrored; }
    bool LoadMaterialTextures(CMaterial* material) override;
    void ReleaseMaterialTextures(CMaterial* material) override;
    bool BeginScene() override;
    void SetCamera(const CCamera& camera, const CBox& viewport) override;
    void SetViewport(const CBox& viewport) override;
    bool IsLetterboxed() override { return m_letterboxed; }
    CScreenPoint& OffsetScreenPoint(CScreenPoint& out, const CScreenPoint& point, bool subtract) override;
    void DrawScreenTriangles(const CScreenVertex* vertices, int32_t vertexCount, const uint16_t* indices,
                             int32_t triangleCount, CMaterial* material, CMaterial* secondMaterial,
                             float screenDrawValue) override;
    bool HasCapability(int32_t kind) override;
    int32_t GetMaxTextureStages() override;
    bool HasHardwareTransform() override;
    bool HasVertexShaders() override;
    void SetGamma(float gamma) override;
    void Clear(bool clearDepth, bool clearTarget, uint32_t color) override;
    bool Present() override;
    void EndScene() override;
    void DisableHardwareTransform(bool disable) override { m_hardwareTransformDisabled = disable; }
    void SetBlendModeOverride(int32_t mode) override { m_blendModeOverride = mode; }
    // Switching the test off warns every time: the compare function and depth writes are the way.
    void EnableZBuffer(bool enable, int32_t ignored) override;
    void SetZCompareFunction(uint32_t function) override;
    uint32_t GetZCompareFunction() override { return m_zCompareFunction; }
    void PresentBlankFrame() override;
    bool IsWindowed() override;
    void ResetDeviceObjects() override;
    bool NeedsSoftwareDraw(CRenderableSource* source) override;
    void UploadRenderableSource(CRenderableSource* source, const std::vector<int32_t>& sections) override;
    void UpdateRenderableSourceVertices(CRenderableSource* source, int32_t section,
                                        const std::vector<std::pair<int32_t, int32_t>>& ranges) override;
    void ReleaseRenderableSource(CRenderableSource* source) override;
    void UploadRenderableSources(std::vector<CRenderableSource*>& sources) override;

    // Binds the instance's source buffers and shader and loads its per-object constants; nothing
    // when the instance is already bound (its key is its address XOR its random seed).
    void BindInstance(CRenderableInstance* instance);
    CRenderableInstance* GetBoundInstance() const { return m_boundInstance; }
    void DrawMeshSection(CRenderableInstance* instance, int32_t section, CMaterial* material) override;
    void DrawSortedTriangles(CRenderableInstance* instance, const std::vector<CSortedTriangle>& triangles) override;
    void DrawMeshSectionTriangles(CRenderableInstance* instance, int32_t section, int32_t firstTriangle,
                                  int32_t triangleCount) override;
    // Position of the camera last set, for the shaders' fog distances.
    const C3DVector& GetCameraPosition() const { return m_cameraPosition; }

    // The frame number of the scene draw context, copied at BeginScene.
    void SetSceneFrameSource(const uint32_t* frameNumber) { m_sceneFrameSource = frameNumber; }
    uint32_t GetFrameCounter() const { return m_frameCounter; }

private:
    // Width and height of the back-buffer description become the picture's while letterboxed.
    void ApplyLetterbox(CLockedSurfaceInfo& info);
    // The rectangle moved into the picture (no rectangle: the whole picture).
    CBox LetterboxRect(const CBox* rect) const;
    void CreateOffscreenTargets();
    void ReleaseOffscreenTargets();
    // The vertices moved by the letterbox border when drawing to the back buffer; else as given.
    const CScreenVertex* PlaceOnDisplay(const CScreenVertex* vertices, int32_t vertexCount);
    // Integer offset of the picture inside the back buffer.
    int32_t OffsetX() const { return int32_t(m_modeWidth - m_displayWidth) / 2; }
    int32_t OffsetY() const { return int32_t(m_modeHeight - m_displayHeight) / 2; }
    // Hands the texture bitmaps' DXT conversion this rasterizer's pixel conversion.
    static void InstallPixelDataConverter();
    // A failed device call: its message, then the result's text.
    static void LogFailure(const char* message, platform::HRESULT result);

    std::unique_ptr<CD3DDevice> m_device;
    std::unique_ptr<CFixedTextureCache> m_textureCache;
    CShaderTable m_shaders;
    std::unique_ptr<CBufferPool> m_bufferPool;
    bool m_outOfVideoMemory = false;
    std::unique_ptr<CPrimitiveBatcher> m_lineBatcher;
    std::unique_ptr<CPrimitiveBatcher> m_quadBatcher;
    std::unique_ptr<CDynamicIndexBuffer> m_hardwareIndices;
    std::unique_ptr<CDynamicIndexBuffer> m_softwareIndices;

    // State caches: a value and whether it is known.
    struct CachedState
    {
        uint32_t value = 0;
        bool known = false;
    };
    CachedState m_renderStates[256];
    CachedState m_stageStates[8][33];
    CachedState m_samplerStates[8][14];
    CShaderInterface* m_currentShader = nullptr;
    platform::IDirect3DVertexBuffer9* m_currentVertexBuffer = nullptr;
    platform::IDirect3DIndexBuffer9* m_currentIndexBuffer = nullptr;
    uint32_t m_currentFVF = 0;
    CRenderableInstance* m_boundInstance = nullptr;
    int32_t m_currentSection = -1;
    bool m_cullingEnabled = true;
    bool m_screenDrawing = true;
    std::vector<CScreenVertex> m_placedScreenVertices;
    bool m_mirrored = false;
    bool m_cameraMirrored = false;
    bool m_depthWriteSwitch = true;
    bool m_depthWriteActual = true;
    uint8_t m_reserved51 = 0;
    uint32_t m_cullMode = 0;
    bool m_cullModeKnown = false;
    int32_t m_alphaReference = -1;
    int32_t m_alphaBlend = -1;
    int64_t m_blendMode = -1;
    int64_t m_addressFlags = -1;
    float m_mipBiasBase = 0.0f;
    float m_mipBiasOffset = 0.0f;
    bool m_mipBiasOffsetKnown = false;
    int32_t m_anisotropy = 1;
    uint32_t m_enabledLights = 0;
    float m_objectOpacity = 1.0f;
    CMatrix4x4 m_worldMatrix;
    CMatrix4x4 m_baseWorldMatrix;
    CMatrix4x4 m_viewMatrix;
    CMatrix4x4 m_projectionMatrix;
    CXForm m_cameraXForm;
    float m_cameraAspect = 1.0f;
    CEnvironmentContext* m_environment = nullptr;
    // One record per texture stage; emptied at every BeginScene.
    struct StageRecord
    {
        // The material and its identity: a material made where a deleted one lay has the same address.
        CMaterial* material = nullptr;
        uint64_t materialIdentity = 0;
        int64_t blendMode = -1;
        float opacity = 0.0f;
        int32_t blendKind = -1;
        platform::IDirect3DBaseTexture9* texture = nullptr;
        int32_t palette = -1;
    };
    std::vector<StageRecord> m_stageCache;
    StageRecord& Stage(int32_t stage);
    void ApplyCullMode(uint32_t mode);
    CTexturePaletteTable m_palettes;
    bool m_letterboxed = false;
    uint32_t m_modeWidth = 0;
    uint32_t m_modeHeight = 0;
    uint32_t m_displayWidth = 0;
    uint32_t m_displayHeight = 0;
    bool m_renderTargetModesOnly = false;
    bool m_hardwareTransformDisabled = false;
    int32_t m_blendModeOverride = -1;
    uint32_t m_zCompareFunction = platform::D3DCMP_LESSEQUAL;
    bool m_instanceMirrored = false;

    CLockedSurfaceInfo m_backBufferInfo;
    CLockedSurfaceInfo m_depthBufferInfo;
    platform::IDirect3DSurface9* m_lockedBackBuffer = nullptr;
    platform::IDirect3DSurface9* m_lockedDepthBuffer = nullptr;
    platform::IDirect3DSurface9* m_offscreenDepth = nullptr;
    platform::IDirect3DSurface9* m_offscreenTarget = nullptr;

    bool m_inScene = false;
    uint32_t m_frameCounter = 0;
    const uint32_t* m_sceneFrameSource = nullptr;
    uint32_t m_sceneFrameStamp = 0;
    uint32_t m_clearCount = 0;
    uint32_t m_frameStats[6] = {};
    int32_t m_secondaryStats[4] = {};
    std::string m_screenshotName;
    bool m_screenshotPending = false;
    std::string m_screenshotFailure;

    platform::IDirect3DSurface9* m_cursorSurface = nullptr;
    uintptr_t m_boundKey = 0;
    CRenderableSource* m_boundSource = nullptr;
    C3DVector m_cameraPosition;
    uint32_t m_cursorHotSpotX = 0;
    uint32_t m_cursorHotSpotY = 0;
};
