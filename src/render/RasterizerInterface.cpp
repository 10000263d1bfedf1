/*
 * Supplies the fallback behaviour a rasterizer inherits for the operations it does not override,
 * and holds the pointer through which callers find the current renderer. The constructor and
 * destructor maintain that pointer and the per-object thread lock. The remaining bodies keep no
 * state of their own: setters drop their arguments, and queries give fixed answers that agree with
 * each other, so a caller that asks first is steered away from hardware paths. Scene start and
 * present report success, so a frame loop runs through without drawing, while locks, loads and
 * conversions report failure.
 */
#include "render/RasterizerInterface.h"

#include "core/Log.h"
#include "core/ThreadLock.h"

#include <bit>

namespace
{

// Does not own the object. The null is set before any constructor runs, so even a rasterizer with
// static lifetime finds the slot in a defined state.
CRasterizerInterface* g_rasterizer = nullptr;

} // namespace

void CLockedSurfaceInfo::ToImageDesc(CImageDesc& desc) const
{
    // Only the pointer is handed over, not the pixels, so the description can be used for pixel
    // access only while the surface stays locked.
    desc.m_bits = m_bits;
    desc.m_width = int32_t(m_width);
    desc.m_height = int32_t(m_height);
    desc.m_pitch = int32_t(m_pitch);
    // Two-byte formats differ in how many bits they use, so the mask sum decides: 5-6-5 gives 16
    // and 5-5-5 without alpha gives 15. Other sizes count whole bytes, so 4 bytes give 32 even
    // when the top byte is unused.
    desc.m_bitsPerPixel = m_bytesPerPixel == 2 ? int32_t(m_colorBits) : int32_t(m_bytesPerPixel * 8);
    desc.m_palette = nullptr;
    desc.m_flags = 0;
}

CRasterizerInterface* GetRasterizerInterface()
{
    return g_rasterizer;
}

CRasterizerInterface::CRasterizerInterface()
{
    m_flag = 0;
    m_lockedSurface = nullptr;
    // A later rasterizer leaves the slot alone, so a second one can exist beside the first without
    // taking over the callers of GetRasterizerInterface.
    if (!g_rasterizer)
        g_rasterizer = this;
    m_threadLock = NewThreadLock();
}

CRasterizerInterface::~CRasterizerInterface()
{
    m_threadLock.reset();
    // Only the registered object clears the slot. Another rasterizer still alive is not promoted;
    // the slot stays null until the next one is constructed.
    if (g_rasterizer == this)
        g_rasterizer = nullptr;
}

void CRasterizerInterface::Reserved1(uint32_t, uint32_t) {}
// Stays false even after the base BeginScene has returned true, because the base records no scene
// state.
bool CRasterizerInterface::IsInScene()
{
    return false;
}
void CRasterizerInterface::UnlockBackBuffer() {}
void CRasterizerInterface::Reserved7() {}
CLockedSurfaceInfo* CRasterizerInterface::LockDepthBuffer()
{
    return nullptr;
}
void CRasterizerInterface::UnlockDepthBuffer() {}
// The false return leaves info as the caller passed it, so its fields must not be read after a
// failure.
bool CRasterizerInterface::LockTexture(CTextureBitmap*, int32_t, CLockedSurfaceInfo&, bool)
{
    return false;
}
bool CRasterizerInterface::UnlockTexture(CTextureBitmap*, int32_t)
{
    return false;
}
void CRasterizerInterface::RequestScreenshot(const char*) {}
void CRasterizerInterface::SetEnvironmentContext(CEnvironmentContext*) {}
bool CRasterizerInterface::SwitchRenderTarget(CMaterial*, int32_t, int32_t, bool)
{
    return false;
}
// True lets the caller go on with its frame; false would mean a lost device.
bool CRasterizerInterface::BeginScene()
{
    return true;
}
void CRasterizerInterface::SetCamera(const CCamera&, const CBox&) {}
void CRasterizerInterface::SetViewport(const CBox&) {}
bool CRasterizerInterface::IsLetterboxed()
{
    return false;
}
// With no letterbox there is no offset to add or subtract, so the flag is ignored and (10, 20)
// comes back as (10, 20). The returned reference is out itself, which must outlive its use.
CScreenPoint& CRasterizerInterface::OffsetScreenPoint(CScreenPoint& out, const CScreenPoint& point, bool)
{
    out = point;
    return out;
}

void CRasterizerInterface::DrawLineStrip(const CScreenVertex*, int32_t, const uint16_t*, int32_t) {}
bool CRasterizerInterface::HasCapability(int32_t)
{
    return false;
}
int32_t CRasterizerInterface::GetMaxTextureStages()
{
    return 0;
}
bool CRasterizerInterface::HasHardwareTransform()
{
    return false;
}
bool CRasterizerInterface::HasVertexShaders()
{
    return false;
}
// Goes together with the false answers on hardware transform and vertex shaders: geometry is left
// to the software path, since DrawMeshSection does nothing here.
bool CRasterizerInterface::NeedsSoftwareDraw(CRenderableSource*)
{
    return true;
}
void CRasterizerInterface::DrawMeshSection(CRenderableInstance*, int32_t, CMaterial*) {}
void CRasterizerInterface::DrawSortedTriangles(CRenderableInstance*, const std::vector<CSortedTriangle>&) {}
void CRasterizerInterface::DrawMeshSectionTriangles(CRenderableInstance*, int32_t, int32_t, int32_t) {}
void CRasterizerInterface::SetWorldTransform(const CXForm*) {}
void CRasterizerInterface::AddLine(const C3DVector&, const C3DVector&, uint32_t, uint32_t) {}
void CRasterizerInterface::FlushLines() {}
void CRasterizerInterface::AddQuad(const CQuadVertex*, CMaterial*, CMaterial*) {}
// None of the pointers is read here, neither materials nor texture coordinates.
void CRasterizerInterface::AddQuadCorners(const C3DVector&, const C3DVector&, const C3DVector&,
                                          const C3DVector&, uint32_t, uint32_t, uint32_t, uint32_t,
                                          CMaterial*, CMaterial*, const float*, const float*, const float*,
                                          const float*, const float*, const float*, const float*,
                                          const float*)
{
}
void CRasterizerInterface::FlushQuads() {}

void CRasterizerInterface::SetGamma(float) {}
void CRasterizerInterface::Clear(bool, bool, uint32_t) {}
bool CRasterizerInterface::Present()
{
    return true;
}
void CRasterizerInterface::EndScene() {}
void CRasterizerInterface::Reserved42() {}
void CRasterizerInterface::EnableFog(bool) {}
void CRasterizerInterface::SetFogColor(uint32_t) {}
void CRasterizerInterface::SetTextureFiltering(bool) {}
void CRasterizerInterface::EnableCulling(bool) {}
// A fixed answer: EnableCulling keeps nothing in the base, so turning culling off does not change
// it.
bool CRasterizerInterface::IsCullingEnabled()
{
    return true;
}
void CRasterizerInterface::EnableBufferWrites(bool) {}
void CRasterizerInterface::EnableZBuffer(bool, int32_t) {}
void CRasterizerInterface::EnableScreenDrawing(bool) {}
void CRasterizerInterface::Reserved51(uint32_t) {}
void CRasterizerInterface::EnableWireframe(bool) {}
void CRasterizerInterface::DisableHardwareTransform(bool) {}
void CRasterizerInterface::SetClipPlane(int32_t, const C3DVector&, const C3DVector&) {}
void CRasterizerInterface::SetClipPlaneMask(uint32_t) {}
int32_t CRasterizerInterface::GetTextureCacheFrame()
{
    return -1;
}
void CRasterizerInterface::SetBlendModeOverride(int32_t) {}
void CRasterizerInterface::SetZCompareFunction(uint32_t) {}
// SetZCompareFunction is ignored in the base, so code that saves and later restores the function
// always gets this value back.
uint32_t CRasterizerInterface::GetZCompareFunction()
{
    return 4; // less-or-equal
}
void CRasterizerInterface::SetColorWriteMask(uint32_t) {}
void CRasterizerInterface::SetMirrored(bool) {}
void CRasterizerInterface::PresentBlankFrame() {}
void CRasterizerInterface::ResetTextureCache() {}
void CRasterizerInterface::FlushTextureCache() {}
void CRasterizerInterface::Reserved65() {}
bool CRasterizerInterface::IsWindowed()
{
    return true;
}
// Reads a protected member that starts at 0, so a derived class can change the answer without
// overriding the method.
uint32_t CRasterizerInterface::GetReservedValue()
{
    return m_reservedValue;
}
void CRasterizerInterface::Reserved68(uint32_t, uint32_t) {}

bool CRasterizerInterface::LoadMaterialTextures(CMaterial*)
{
    return false;
}
void CRasterizerInterface::ReleaseMaterialTextures(CMaterial*) {}
void CRasterizerInterface::SaveCustomTextureToTarga(int32_t, const char*) {}
void CRasterizerInterface::SaveTextureToTarga(CTextureBitmap*, const char*) {}
void CRasterizerInterface::Reserved73(uint32_t, uint32_t) {}
bool CRasterizerInterface::ConvertPixelData(const void*, int32_t, int32_t, int32_t, uint32_t, uint32_t,
                                            std::vector<uint8_t>&)
{
    return false;
}
void CRasterizerInterface::ReleaseCustomTextures() {}
// The caller's list is consumed even though nothing is created: clear drops the entries and
// shrink_to_fit asks for the storage back. A caller that needs the formats again must keep a copy.
int32_t CRasterizerInterface::CreateCustomTextures(CTextureBitmap*, std::vector<uint32_t>& formats, int32_t,
                                                   int32_t, int32_t, bool, bool, bool, bool, bool)
{
    formats.clear();
    formats.shrink_to_fit();
    return 0;
}
int32_t CRasterizerInterface::CreateCustomTexture(CTextureBitmap*, uint32_t, int32_t, int32_t, int32_t, bool,
                                                  bool, bool, bool, bool)
{
    return 0;
}
// Consistent with the creation methods answering 0: no entry is ever made here, so each index is
// reported as absent rather than as lost.
int32_t CRasterizerInterface::GetCustomTextureStatusByIndex(int32_t)
{
    return 2;
}
int32_t CRasterizerInterface::GetCustomTextureStatus(CTextureBitmap*)
{
    return 2;
}
bool CRasterizerInterface::LoadOrSaveCustomTexture(int32_t, CFileReference*, uint32_t, bool)
{
    return false;
}

void CRasterizerInterface::UploadRenderableSources(std::vector<CRenderableSource*>&) {}
void CRasterizerInterface::UploadRenderableSource(CRenderableSource*, const std::vector<int32_t>&) {}
void CRasterizerInterface::UpdateRenderableSourceVertices(CRenderableSource*, int32_t,
                                                          const std::vector<std::pair<int32_t, int32_t>>&)
{
}
// The upload methods above keep nothing for a source, so there is nothing to give back.
void CRasterizerInterface::ReleaseRenderableSource(CRenderableSource*) {}
void CRasterizerInterface::ResetDeviceObjects() {}
