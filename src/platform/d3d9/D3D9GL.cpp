/*
 * Implements the Direct3D 9 interfaces on an OpenGL 3.3 context made through SDL. CreateDevice
 * builds the context, a pipeline and a swap chain, and surfaces, textures and buffers share that
 * context by reference count. Bytes written under a lock land in memory and go to GL at unlock, or
 * at first use if the GL object does not exist yet; draws then hand GL names to the pipeline, and
 * Present copies the back buffer to the window. GL is called only on the thread holding the
 * context, which MakeCurrent checks; ReleaseDeviceContext must run there before
 * AcquireDeviceContext succeeds elsewhere.
 */
#include "platform/d3d9/D3D9GL.h"

#include "platform/d3d9/D3D9Common.h"
#include "platform/d3d9/D3D9Formats.h"
#include "platform/d3d9/D3D9GLPipeline.h"
#include "platform/d3d9/D3D9Object.h"
#include "platform/d3d9/D3D9Validate.h"
#include "platform/d3d9/D3D9VertexShader.h"
#include "platform/sdl/Video.h"

#include <SDL.h>
#include <dlfcn.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

#include <squish.h>

namespace platform
{

namespace
{

// Upper bound for the reported texture size. Initialise also applies the driver's own limit and
// takes the smaller: a driver offering 16384 still reports 2048, one offering 1024 reports 1024.
constexpr uint32_t MAX_TEXTURE_SIZE = 2048;
// Size of the hidden window CreateDevice makes when it is given none. A swap chain asked for with
// zero dimensions takes its back buffer size from that window.
constexpr uint32_t PROBE_WINDOW_WIDTH = 640;
constexpr uint32_t PROBE_WINDOW_HEIGHT = 480;

// Atomic because Present reads it without holding the mutex, which guards only the pixels and
// their size.
std::atomic<bool> g_captureWindow{false};
// A frame may be presented on a thread that borrowed the device while another reads the capture.
std::mutex g_captureMutex;
// The last captured frame, top row first, one 0xAARRGGBB value per pixel and no padding between
// rows. Empty means there is no frame, which GetCapturedWindow reports as false.
std::vector<uint32_t> g_captured;
uint32_t g_capturedWidth = 0;
uint32_t g_capturedHeight = 0;

// Once a context has existed, the GL driver's modules stay loaded to the end of the process:
// unloading them at exit gains nothing and would hide what they allocated from leak checks.
void PinDriverModules()
{
    static bool pinned = false;
    if (pinned)
        return;
    pinned = true;
    static const char* const MODULES[] = {
        "libEGL_mesa.so.0", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
        "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so", "/usr/lib/dri/swrast_dri.so"};
    // RTLD_NOLOAD loads nothing new: it only finds a module that is already in the process, and
    // RTLD_NODELETE then keeps that one from being unloaded. A name that is not loaded gives null,
    // which is ignored, so the list may name modules this machine lacks.
    for (const char* module : MODULES)
        dlopen(module, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// How a Direct3D colour format lives in GL.
struct GLFormat
{
    // The storage format; the other two describe the bytes in memory, for uploads and read-backs
    // alike.
    GLenum internal = 0;
    GLenum format = 0;
    GLenum type = 0;
};

// Fills gl for the formats that may be a render target or a stand-alone colour surface, and leaves
// it untouched for the rest. TextureFormat asks here first, and CheckTexture and CheckDeviceFormat
// take the result as the test of whether a format can be rendered to.
bool ColorFormat(D3DFORMAT format, GLFormat& gl)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        // GL_BGRA with a reversed packed type puts blue in the lowest byte of the 32-bit word and
        // alpha in the highest. That is Direct3D's 0xAARRGGBB, so the memory goes up without
        // conversion.
        gl = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV};
        return true;
    case D3DFMT_R5G6B5:
        // Not reversed: the first component, red, takes the highest bits, so 0xF800 is pure red as
        // in Direct3D.
        gl = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
        return true;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        // Reversed with BGRA, so alpha is bit 15: 0x8000 is opaque black and 0x7C00 is transparent
        // red. The X format shares this storage, and TextureFormat hides its unused bit with a
        // swizzle.
        gl = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
        return true;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        gl = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
        return true;
    default:
        return false;
    }
}

// The depth formats Create can give storage to. D16 becomes a 16-bit depth renderbuffer; both
// 24-bit formats become a combined one, so D24X8 carries stencil bits too.
bool IsGLDepthFormat(D3DFORMAT format)
{
    return format == D3DFMT_D24S8 || format == D3DFMT_D24X8 || format == D3DFMT_D16;
}

// How a texture format lives in GL: storage, upload layout and the swizzle that makes GL's channels
// read as Direct3D's. A8R3G3B2 is widened to 32 bits in memory first; the DXT formats go up
// compressed when the driver has S3TC, else decoded.
struct GLTextureFormat
{
    GLenum internal = 0;
    GLenum format = 0;
    GLenum type = 0;
    // Identity by default. Ensure sets it once on the GL object. It acts on sampling only: a
    // read-back returns the channels as stored.
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    // Also set for DXT formats that are decoded because the driver lacks S3TC. The two cases are
    // told apart by type, which among expanded formats is GL_UNSIGNED_BYTE for decoded blocks
    // only.
    bool expanded = false;   // A8R3G3B2 held as BGRA8
    bool compressed = false; // DXT blocks
};

bool HasS3TC()
{
    static const bool has = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    return has;
}

// Chooses storage, upload layout and swizzle of a texture; false for a format that cannot be
// sampled here. Formats known to ColorFormat reuse its answer, and the switch adds those that can
// be sampled but not rendered to.
bool TextureFormat(D3DFORMAT format, GLTextureFormat& gl)
{
    // Reset first, so that values from an earlier use of gl, such as a swizzle or the compressed
    // flag, do not mix with the new ones.
    gl = GLTextureFormat{};
    GLFormat color;
    if (ColorFormat(format, color))
    {
        // Unsized, so that the driver may keep 8-bit texels in the order they are sent in: Mesa
        // stores sized RGBA8 as RGBA and swaps the bytes of every BGRA texel sent to it.
        gl.internal = color.internal == GL_RGBA8 ? GL_RGBA : color.internal;
        gl.format = color.format;
        gl.type = color.type;
        // The top bits of an X format mean nothing, so alpha is made to read as one. Otherwise the
        // texel 0x00FF0000 would sample as fully transparent red.
        if (format == D3DFMT_X8R8G8B8 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_X4R4G4B4)
            gl.swizzle[3] = GL_ONE;
        return true;
    }
    switch (format)
    {
    case D3DFMT_A8:
        gl.internal = GL_R8;
        gl.format = GL_RED;
        gl.type = GL_UNSIGNED_BYTE;
        // The single stored channel becomes alpha, and colour reads as black.
        gl.swizzle[0] = gl.swizzle[1] = gl.swizzle[2] = GL_ZERO;
        gl.swizzle[3] = GL_RED;
        return true;
    case D3DFMT_L8:
        gl.internal = GL_R8;
        gl.format = GL_RED;
        gl.type = GL_UNSIGNED_BYTE;
        // Entry 0 keeps its default of red, so the one luminance byte appears in all three colour
        // channels.
        gl.swizzle[1] = gl.swizzle[2] = GL_RED;
        gl.swizzle[3] = GL_ONE;
        return true;
    case D3DFMT_A8L8:
        gl.internal = GL_RG8;
        gl.format = GL_RG;
        gl.type = GL_UNSIGNED_BYTE;
        // Luminance is the low byte and arrives in red, alpha is the high byte and arrives in
        // green: 0x80FF samples as white at about half opacity.
        gl.swizzle[1] = gl.swizzle[2] = GL_RED;
        gl.swizzle[3] = GL_GREEN;
        return true;
    case D3DFMT_A8R3G3B2:
        gl.internal = GL_RGBA;
        gl.format = GL_BGRA;
        gl.type = GL_UNSIGNED_INT_8_8_8_8_REV;
        // ExpandA8R3G3B2 widens the texels on the way up and PackA8R3G3B2 narrows them on the way
        // back. The memory a caller locks keeps the 16-bit layout.
        gl.expanded = true;
        return true;
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        if (HasS3TC())
        {
            // The upload layout stays 0 here, because the compressed GL calls take only the
            // internal format.
            gl.compressed = true;
            gl.internal = format == D3DFMT_DXT1                            ? GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
                          : format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ? GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
                                                                           : GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        }
        else
        {
            // The decoder writes red, green, blue and alpha bytes in that order, hence GL_RGBA
            // where the other 32-bit layouts use GL_BGRA. The byte type together with the expanded
            // flag also tells InMemory that the original blocks exist in the memory copy only.
            gl.internal = GL_RGBA8;
            gl.format = GL_RGBA;
            gl.type = GL_UNSIGNED_BYTE;
            gl.expanded = true;
        }
        return true;
    default:
        return false;
    }
}

// A8R3G3B2 to A8R8G8B8 and back (channels widened by repeating their bits).
void ExpandA8R3G3B2(const uint8_t* in, uint32_t pixels, uint8_t* out)
{
    for (uint32_t i = 0; i < pixels; ++i, in += 2, out += 4)
    {
        // Put together from single bytes, so the input needs no alignment. Bits 15 to 8 are alpha,
        // 7 to 5 red, 4 to 2 green and 1 to 0 blue.
        uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8;
        uint32_t r = (v >> 5) & 7, g = (v >> 2) & 7, b = v & 3;
        // Multiplying by 0x55 repeats the two blue bits four times: 2 becomes 0xAA. The 3-bit
        // channels repeat in the same way: 5, binary 101, becomes 10110110, which is 0xB6. A full
        // channel thus reaches exactly 255.
        out[0] = uint8_t(b * 0x55);
        out[1] = uint8_t((g << 5) | (g << 2) | (g >> 1));
        out[2] = uint8_t((r << 5) | (r << 2) | (r >> 1));
        out[3] = uint8_t(v >> 8);
    }
}

void PackA8R3G3B2(const uint8_t* in, uint32_t pixels, uint8_t* out)
{
    for (uint32_t i = 0; i < pixels; ++i, in += 4, out += 2)
    {
        // Keeps the leading bits of each channel, which undoes the widening exactly because the
        // repeated pattern starts with the original value: 0xB6 >> 5 is 5 again. The input bytes
        // are blue, green, red, alpha.
        uint32_t v =
            uint32_t(in[3]) << 8 | uint32_t(in[2] >> 5) << 5 | uint32_t(in[1] >> 5) << 2 | in[0] >> 6;
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
    }
}

// The context of one device and what its surfaces share with it. Surfaces keep it alive, so one
// released after its device still finds the context to delete its GL objects in.
struct GLContext
{
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Set when CreateDevice made the hidden window itself. The destructor then destroys the window
    // and gives back the video subsystem; a caller's window is left alone.
    bool ownsWindow = false;
    // The one thread that calls GL for the device; no thread (a default id) while it is handed over.
    std::atomic<std::thread::id> thread{std::this_thread::get_id()};
    const std::thread::id home = std::this_thread::get_id(); // the thread that made the context
    // Raised and lowered by counted surfaces and default-pool textures. The surfaces of the swap
    // chain are made uncounted. CheckTexture and GetAvailableTextureMem read the bytes, and Reset
    // reads the count.
    uint64_t liveBytes = 0; // default-pool resources the caller made
    uint32_t liveCount = 0;

    // GL is called on the context's thread only.
    bool MakeCurrent() const
    {
        if (!context || std::this_thread::get_id() != thread.load(std::memory_order_acquire))
            return false;
        // This runs at each draw and unlock, so the switch is skipped when the context is already
        // current. It is needed when two devices take turns on one thread.
        return SDL_GL_GetCurrentContext() == context || SDL_GL_MakeCurrent(window, context) == 0;
    }
    // The calling thread becomes the context's thread when no thread is; false while another one is.
    bool Acquire()
    {
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id none;
        if (!context)
            return false;
        // Acquiring is not counted: a thread that already holds the context only makes it current
        // again, and a single Release lets it go.
        if (thread.load(std::memory_order_acquire) == self)
            return MakeCurrent();
        // Succeeds only while no thread holds the context, so of two threads racing here one wins
        // and the other gets false. The acquire half pairs with the release store in Release: the
        // winner sees what the former thread wrote before it let go.
        if (!thread.compare_exchange_strong(none, self, std::memory_order_acq_rel))
            return false;
        if (SDL_GL_MakeCurrent(window, context) == 0)
            return true;
        // The switch failed, so ownership is given back. If it were kept, no other thread could
        // take the context although this one cannot use it.
        thread.store(std::thread::id(), std::memory_order_release);
        return false;
    }
    // The context's thread lets the context go, so that another thread may acquire it.
    bool Release()
    {
        // A thread that does not hold the context gets false, so a stray call cannot take it away
        // from the thread that is using it.
        if (!context || thread.load(std::memory_order_acquire) != std::this_thread::get_id())
            return false;
        if (SDL_GL_GetCurrentContext() == context)
        {
            // Sends off the queued commands before the context changes threads. It must also stop
            // being current here: GL allows a context to be current on one thread at a time, and
            // the next thread's switch would fail.
            glFlush();
            SDL_GL_MakeCurrent(window, nullptr);
        }
        // Stored after the context has been let go. In the other order another thread could win
        // Acquire while the context is still current here.
        thread.store(std::thread::id(), std::memory_order_release);
        // SDL keeps the current context in storage of the thread, which it frees on its own threads
        // only: a borrowing thread gives it back here.
        if (home != std::this_thread::get_id())
            SDL_TLSCleanup();
        return true;
    }
    // Runs when the last device, surface, texture or buffer sharing the context is gone. The GL
    // context is deleted before the window it was made for.
    ~GLContext()
    {
        if (context)
        {
            if (SDL_GL_GetCurrentContext() == context)
                SDL_GL_MakeCurrent(window, nullptr);
            SDL_GL_DeleteContext(context);
        }
        if (ownsWindow && window)
        {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
};

class GLSurface;

// Whether every texel of a width x height picture of texelBytes-sized texels, rows pitch bytes
// apart, holds the same bytes; false for formats without whole texels (the block formats).
bool SameTexels(const uint8_t* bytes, size_t size, uint32_t pitch, uint32_t width, uint32_t height,
                uint32_t texelBytes)
{
    // The last row needs only its texels, not a full pitch: 4x2 texels of 4 bytes at a pitch of 32
    // end at 32 + 16 = 48 bytes. A shorter buffer gives false instead of a read past its end, and
    // the zero tests come first so that height - 1 cannot wrap.
    if (texelBytes == 0 || width == 0 || height == 0 ||
        size_t(pitch) * (height - 1) + size_t(width) * texelBytes > size)
        return false;
    // The first row texel by texel, the others row by row against it.
    for (uint32_t x = 1; x < width; ++x)
        if (std::memcmp(bytes + size_t(x) * texelBytes, bytes, texelBytes) != 0)
            return false;
    // Only the texels of a row are compared, so padding between rows may hold anything.
    for (uint32_t y = 1; y < height; ++y)
        if (std::memcmp(bytes + size_t(y) * pitch, bytes, size_t(width) * texelBytes) != 0)
            return false;
    return true;
}

// The GL object of a texture, shared by its level surfaces and by the stages it is bound to. One
// made away from the context's thread keeps its levels in memory until first use there.
struct GLTextureStore
{
    std::shared_ptr<GLContext> context;
    GLuint name = 0;
    GLenum bindTarget = GL_TEXTURE_2D;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    GLTextureFormat gl;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t levels = 1;
    // True until Ensure has made the GL object; until then, writes stay in the levels' memory. The
    // texture constructor clears it for system-memory and scratch textures, which keep a name of
    // 0.
    bool pending = true;
    // Every texel of every level holds the same bytes, as last sent from memory (never for a
    // render target, whose texels GL writes): any filter of it gives back that texel.
    bool uniform = false;
    // Per level, the one texel it was last sent with when all its texels are alike; empty otherwise.
    std::vector<std::vector<uint8_t>> levelTexels;
    // Recomputes uniform from the levels.
    void NoteUniformLevels()
    {
        // Demands the same texel from each level. A level not sent yet has an empty entry and
        // differs, so a texture with a red level 0 and an unsent level 1 is not uniform. Cube maps
        // are left out because levelTexels has one entry per level, not one per face.
        uniform = bindTarget == GL_TEXTURE_2D && !levelTexels.empty() && !levelTexels[0].empty();
        for (const std::vector<uint8_t>& texel : levelTexels)
            uniform = uniform && texel == levelTexels[0];
    }
    std::vector<GLSurface*> surfaces; // face-major; owned by the texture object

    // Stages hold the store by shared pointer too, so this runs once both the texture and the last
    // stage using it have let go. The name is 0 if the GL object was never made.
    ~GLTextureStore()
    {
        if (name && context->MakeCurrent())
            glDeleteTextures(1, &name);
    }
    GLenum FaceTarget(uint32_t face) const
    {
        // GL numbers the six face targets consecutively as +X, -X, +Y, -Y, +Z, -Z. Direct3D counts
        // its faces in the same order, so the face number can simply be added.
        return bindTarget == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
    }
    // Creates the GL object when still pending; false away from the context's thread.
    bool Ensure();
};

// Decides which GL object Create makes and which path locks, uploads and read-backs take. It stays
// the same for the life of a surface.
enum class SurfaceKind
{
    Color,  // a texture level
    Depth,  // a renderbuffer
    Memory, // CPU memory
};

// A surface in one of three roles: a stand-alone one owning a GL texture or renderbuffer, a
// texture level that borrows its texture's store, or plain memory. LockRect hands out m_memory,
// first filling it from GL if the content lives there, and UnlockRect sends changes back. InMemory
// decides which of the two copies is the real content.
class GLSurface : public ContainedObject<IDirect3DSurface9>
{
public:
    // Makes a stand-alone surface without its GL object, which Create adds afterwards. A counted
    // surface adds its size to the context's totals, and the destructor takes the same amount off.
    GLSurface(std::shared_ptr<GLContext> context, SurfaceKind kind, const D3DSURFACE_DESC& desc, bool counted)
        : m_context(std::move(context)), m_kind(kind), m_desc(desc), m_counted(counted)
    {
        // For DXT formats both numbers count blocks: a 64x64 DXT1 surface has 16 blocks of 8 bytes
        // in a row, a pitch of 128, and 16 rows. A format without a known layout gives 0, and one
        // byte per pixel and one row are then assumed.
        m_pitch = SurfacePitch(desc.Format, desc.Width);
        if (m_pitch == 0)
            m_pitch = desc.Width;
        m_rows = std::max<uint32_t>(SurfaceRows(desc.Format, desc.Height), 1);
        // Plain memory surfaces allocate at once. The others wait for their first lock, so a
        // texture that is never locked costs no memory here.
        if (m_kind == SurfaceKind::Memory)
            m_memory.assign(size_t(m_pitch) * m_rows, 0);
        if (m_counted)
        {
            m_context->liveBytes += uint64_t(m_pitch) * m_rows;
            ++m_context->liveCount;
        }
    }
    // A level of a texture: shares the texture's reference count; a managed level keeps a copy in
    // memory, and so does every level while the texture waits for its GL object (each copy made at
    // the level's first lock).
    GLSurface(std::shared_ptr<GLContext> context, const D3DSURFACE_DESC& desc, IUnknown9* container,
              GLTextureStore* store, uint32_t face, uint32_t level)
        : GLSurface(std::move(context),
                    desc.Pool == D3DPOOL_SYSTEMMEM || desc.Pool == D3DPOOL_SCRATCH ? SurfaceKind::Memory
                                                                                   : SurfaceKind::Color,
                    desc, false)
    {
        m_container = container;
        // Not counted: the texture's destructor deletes its surfaces while it still holds the
        // store, so the pointer outlives each of its users.
        m_store = store;
        m_face = face;
        m_level = level;
    }
    ~GLSurface() override
    {
        if (m_counted)
        {
            m_context->liveBytes -= uint64_t(m_pitch) * m_rows;
            --m_context->liveCount;
        }
        // A texture level owns none of these three names, since its GL object belongs to the store
        // and ReadBack makes a framebuffer for stand-alone surfaces only. Deleting a level
        // therefore needs no context.
        if ((m_ownTexture || m_renderbuffer || m_readFramebuffer) && m_context->MakeCurrent())
        {
            if (m_ownTexture)
                glDeleteTextures(1, &m_ownTexture);
            if (m_renderbuffer)
                glDeleteRenderbuffers(1, &m_renderbuffer);
            if (m_readFramebuffer)
                glDeleteFramebuffers(1, &m_readFramebuffer);
        }
    }

    // Makes the GL object of a stand-alone surface; false when GL refuses.
    bool Create()
    {
        if (m_kind == SurfaceKind::Memory)
            return true;
        if (!m_context->MakeCurrent())
            return false;
        // Drops errors left by earlier calls, so that the result at the end speaks for this
        // surface's object alone.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        if (m_kind == SurfaceKind::Color)
        {
            GLFormat gl;
            if (!ColorFormat(m_desc.Format, gl))
                return false;
            glGenTextures(1, &m_ownTexture);
            glBindTexture(GL_TEXTURE_2D, m_ownTexture);
            glTexImage2D(GL_TEXTURE_2D, 0, GLint(gl.internal), GLsizei(m_desc.Width), GLsizei(m_desc.Height),
                         0, gl.format, gl.type, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            // The texture has one level. With GL's default maximum of 1000 it would count as
            // incomplete as soon as a mipmapping filter is used on it, for instance through a
            // sampler object.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        else
        {
            glGenRenderbuffers(1, &m_renderbuffer);
            glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffer);
            glRenderbufferStorage(GL_RENDERBUFFER,
                                  m_desc.Format == D3DFMT_D16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8,
                                  GLsizei(m_desc.Width), GLsizei(m_desc.Height));
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
        }
        return glGetError() == GL_NO_ERROR;
    }

    HRESULT GetDesc(D3DSURFACE_DESC& desc) override
    {
        desc = m_desc;
        return D3D_OK;
    }

    // Gives access to the memory copy. Only one lock may be open, and a rectangle must be
    // non-empty and inside the surface; null means all of it. The pointer leads into a copy of the
    // full surface, so even a small rectangle has the whole surface read back first unless the
    // lock discards.
    HRESULT LockRect(D3DLOCKED_RECT& locked, const RECT* rect, uint32_t flags) override
    {
        if (m_locked)
            return D3DERR_INVALIDCALL;
        RECT area{0, 0, int32_t(m_desc.Width), int32_t(m_desc.Height)};
        if (rect)
        {
            if (rect->left < 0 || rect->top < 0 || rect->right > area.right || rect->bottom > area.bottom ||
                rect->left >= rect->right || rect->top >= rect->bottom)
                return D3DERR_INVALIDCALL;
            area = *rect;
        }
        // On the context's thread the GL object is made now. Elsewhere Ensure fails, which is no
        // error here: the level stays in memory and the write waits there.
        if (m_store && m_store->pending)
            m_store->Ensure();
        if (!InMemory())
        {
            if (!m_context->MakeCurrent())
                return D3DERR_DEVICELOST;
            // A dynamic level keeps its lock memory (locked every frame, it would otherwise be
            // allocated and cleared every frame); a discarding lock leaves its bytes undefined.
            if (m_memory.size() != size_t(m_pitch) * m_rows)
                m_memory.assign(size_t(m_pitch) * m_rows, 0);
            // Reading back makes the CPU wait for the GPU, so a caller that rewrites everything
            // should pass the discard flag. A failed read-back fails the lock before m_locked is
            // set.
            if (!(flags & D3DLOCK_DISCARD) && !ReadBack())
                return D3DERR_INVALIDCALL;
        }
        else if (m_memory.empty())
            m_memory.assign(size_t(m_pitch) * m_rows, 0);
        m_locked = true;
        // Kept for UnlockRect, which sends nothing after a read-only lock.
        m_lockFlags = flags;
        // The step between rows of the full surface, also for a partial lock: a 256-wide surface
        // of 4-byte pixels gives 1024 whatever the rectangle.
        locked.Pitch = int32_t(m_pitch);
        locked.pBits = LockedPixel(m_memory.data(), m_desc.Format, m_pitch,
                                   std::max<uint32_t>(FormatBytes(m_desc.Format), 1), uint32_t(area.left),
                                   uint32_t(area.top));
        return D3D_OK;
    }

    HRESULT UnlockRect() override
    {
        if (HRESULT ended = EndLock(m_locked); FAILED(ended))
            return ended;
        // A level whose texture has no GL object yet is only marked dirty, and Ensure uploads it
        // later. Otherwise the whole level goes up, not just the locked rectangle, which is why a
        // partial lock needs the rest of the bytes to be right.
        if (m_kind == SurfaceKind::Color && !(m_lockFlags & D3DLOCK_READONLY))
        {
            if (m_store && m_store->pending)
                m_dirty = true;
            else if (m_context->MakeCurrent())
                Upload();
        }
        // GL holds the content now, and a draw into the surface would make the memory copy stale,
        // so it is freed. Dynamic surfaces keep the allocation but not its meaning: the next lock
        // reads the bytes again or discards them.
        if (!InMemory() && m_kind != SurfaceKind::Memory && !(m_desc.Usage & D3DUSAGE_DYNAMIC))
        {
            m_memory.clear();
            m_memory.shrink_to_fit();
        }
        return D3D_OK;
    }

    // Sends the memory copy to the GL level.
    void Upload()
    {
        // Rows in memory follow each other without padding. GL's default alignment of 4 would
        // break narrow formats: the second row of a 3-wide L8 level starts at byte 3, but GL would
        // look for it at byte 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        m_dirty = false;
        if (!m_store)
        {
            GLFormat gl;
            ColorFormat(m_desc.Format, gl);
            glBindTexture(GL_TEXTURE_2D, m_ownTexture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(m_desc.Width), GLsizei(m_desc.Height), gl.format,
                            gl.type, m_memory.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            return;
        }
        const GLTextureFormat& gl = m_store->gl;
        // Noted from the unconverted bytes, which is enough: equal texels are still equal after
        // widening.
        NoteTexels(m_memory.data(), m_memory.size(), m_pitch);
        glBindTexture(m_store->bindTarget, m_store->name);
        GLenum target = m_store->FaceTarget(m_face);
        GLsizei w = GLsizei(m_desc.Width), h = GLsizei(m_desc.Height);
        if (gl.compressed)
        {
            glCompressedTexSubImage2D(target, GLint(m_level), 0, 0, w, h, gl.internal,
                                      GLsizei(m_memory.size()), m_memory.data());
        }
        else if (gl.expanded)
        {
            // Four bytes per texel with no padding. A8R3G3B2 is widened row by row, while DXT
            // blocks span four rows and are decoded in one go.
            std::vector<uint8_t> wide(size_t(w) * size_t(h) * 4);
            if (m_desc.Format == D3DFMT_A8R3G3B2)
                for (uint32_t y = 0; y < m_desc.Height; ++y)
                    ExpandA8R3G3B2(&m_memory[size_t(y) * m_pitch], m_desc.Width, &wide[size_t(y) * w * 4]);
            else
                DecodeBlocks(m_memory.data(), m_desc.Format, m_desc.Width, m_desc.Height, wide.data());
            glTexSubImage2D(target, GLint(m_level), 0, 0, w, h, gl.format, gl.type, wide.data());
        }
        else
        {
            glTexSubImage2D(target, GLint(m_level), 0, 0, w, h, gl.format, gl.type, m_memory.data());
        }
        glBindTexture(m_store->bindTarget, 0);
    }

    // Sends a rectangle of a memory surface of the same format straight to this level's GL object
    // at (x, y); false (nothing sent) when the level keeps a memory copy or its texels need
    // converting, which the lock-and-copy path handles.
    bool UploadFrom(GLSurface& from, const RECT& area, int32_t x, int32_t y)
    {
        // Each test rules out a case that cannot go straight to GL: no texture store, an open
        // lock, a level whose content is its memory copy, a source not held in memory, differing
        // formats, or texels that need widening. A pending level counts as in memory, so
        // CopySurface calls Ensure beforehand.
        if (m_kind != SurfaceKind::Color || !m_store || m_locked || InMemory() ||
            from.m_kind != SurfaceKind::Memory || from.m_locked || from.m_desc.Format != m_desc.Format ||
            m_store->gl.expanded)
            return false;
        const GLTextureFormat& gl = m_store->gl;
        const GLsizei w = GLsizei(area.right - area.left), h = GLsizei(area.bottom - area.top);
        const GLenum target = m_store->FaceTarget(m_face);
        // A part of the level leaves the rest unknown here.
        if (uint32_t(w) == m_desc.Width && uint32_t(h) == m_desc.Height && x == 0 && y == 0 && !gl.compressed)
        {
            // Offset of the rectangle's first texel: left 2, top 1 at a pitch of 64 and 4 bytes
            // per texel gives 72. The minimum keeps pointer and remaining length inside a short
            // buffer, for which SameTexels then answers false.
            const size_t first = size_t(area.top) * from.m_pitch + size_t(area.left) * FormatBytes(m_desc.Format);
            NoteTexels(from.m_memory.data() + std::min(first, from.m_memory.size()),
                       from.m_memory.size() - std::min(first, from.m_memory.size()), from.m_pitch);
        }
        else
        {
            ForgetTexels();
        }
        if (gl.compressed)
        {
            // Whole levels only: block rows of the source are then contiguous.
            if (area.left != 0 || area.top != 0 || x != 0 || y != 0 || uint32_t(w) != from.m_desc.Width ||
                uint32_t(h) != from.m_desc.Height || uint32_t(w) != m_desc.Width ||
                uint32_t(h) != m_desc.Height || from.m_memory.size() < size_t(m_pitch) * m_rows ||
                from.m_pitch != m_pitch)
                return false;
            glBindTexture(m_store->bindTarget, m_store->name);
            glCompressedTexSubImage2D(target, GLint(m_level), 0, 0, w, h, gl.internal,
                                      GLsizei(size_t(m_pitch) * m_rows), from.m_memory.data());
            glBindTexture(m_store->bindTarget, 0);
            return true;
        }
        const uint32_t unit = FormatBytes(m_desc.Format);
        // GL takes the row length in texels, so a pitch that is not a whole number of texels
        // cannot be expressed. A source with fewer bytes than its layout needs is not read either.
        if (unit == 0 || from.m_pitch % unit != 0 ||
            from.m_memory.size() < size_t(from.m_pitch) * from.m_rows)
            return false;
        // Rows start at the rectangle's first texel; a row length only when the source is wider.
        const bool rowLength = from.m_pitch != uint32_t(w) * unit;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A 16-wide rectangle of a 64-wide source with 4-byte texels has a pitch of 256 against 16
        // * 4 = 64, so GL is told that rows lie 256 / 4 = 64 texels apart.
        if (rowLength)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(from.m_pitch / unit));
        glBindTexture(m_store->bindTarget, m_store->name);
        glTexSubImage2D(target, GLint(m_level), x, y, w, h, gl.format, gl.type,
                        from.m_memory.data() + size_t(area.top) * from.m_pitch + size_t(area.left) * unit);
        glBindTexture(m_store->bindTarget, 0);
        // Back to GL's default, since a length left behind would shear a later upload that does
        // not set it.
        if (rowLength)
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        return true;
    }

    // Whether the memory copy is the surface's content (memory surfaces, managed levels, levels whose
    // texture waits for its GL object, and decoded DXT levels that could not be read back exactly).
    bool InMemory() const
    {
        if (m_kind == SurfaceKind::Memory)
            return true;
        // A stand-alone colour or depth surface has its content in its own GL object.
        if (!m_store)
            return false;
        // Encoding decoded DXT texels again would not give the same blocks, so the blocks in
        // memory stay the content. A8R3G3B2 is expanded as well, but has a packed type and
        // converts back exactly, so it may live in GL.
        return m_store->pending || m_desc.Pool == D3DPOOL_MANAGED ||
               (m_store->gl.expanded && m_store->gl.type == GL_UNSIGNED_BYTE);
    }
    // The surface's bytes in its own layout; false when they cannot be read.
    bool ReadAll(std::vector<uint8_t>& bytes)
    {
        D3DLOCKED_RECT locked;
        if (FAILED(LockRect(locked, nullptr, D3DLOCK_READONLY)))
            return false;
        // Copied before the unlock, because UnlockRect may free the memory. The lock is read-only,
        // so nothing is sent to GL afterwards.
        bytes.assign(m_memory.begin(), m_memory.end());
        UnlockRect();
        return true;
    }

    SurfaceKind Kind() const { return m_kind; }
    // For a texture level this is the name of the whole texture; TextureTarget and Level pick the
    // face and the mip level when it is attached as a render target. It is 0 while the texture is
    // pending.
    GLuint Texture() const { return m_store ? m_store->name : m_ownTexture; }
    GLenum TextureTarget() const { return m_store ? m_store->FaceTarget(m_face) : GL_TEXTURE_2D; }
    GLint Level() const { return GLint(m_level); }
    GLTextureStore* Store() const { return m_store; }
    bool IsDirty() const { return m_dirty; }
    GLuint Renderbuffer() const { return m_renderbuffer; }
    const D3DSURFACE_DESC& Desc() const { return m_desc; }
    std::vector<uint8_t>& Memory() { return m_memory; }
    uint32_t Pitch() const { return m_pitch; }
    uint32_t Rows() const { return m_rows; }

    static void DecodeBlocks(const uint8_t* blocks, D3DFORMAT format, uint32_t width, uint32_t height,
                             uint8_t* rgba)
    {
        // DXT2 and DXT4 have the block layouts of DXT3 and DXT5 and differ only in that their
        // colours are premultiplied by alpha. The decoder is told the layout alone, and the
        // colours come out as stored.
        int flags = format == D3DFMT_DXT1                            ? squish::kDxt1
                    : format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ? squish::kDxt3
                                                                     : squish::kDxt5;
        squish::DecompressImage(rgba, int(width), int(height), blocks, flags);
    }

private:
    // Notes whether the whole level about to be sent (rows pitch apart) makes the texture uniform.
    // A mipmapped texture of one colour counts too: every anisotropic tap would read that colour.
    void NoteTexels(const uint8_t* bytes, size_t size, uint32_t pitch)
    {
        const uint32_t texelBytes = FormatBytes(m_desc.Format);
        if (m_level >= m_store->levelTexels.size())
            return;
        std::vector<uint8_t>& texel = m_store->levelTexels[m_level];
        // Emptied first, so that mixed content, compressed blocks or a render target leave the
        // level marked as not uniform. Faces of a cube share the entry of their level, which does
        // no harm as NoteUniformLevels accepts 2-D textures only.
        texel.clear();
        if (!(m_desc.Usage & D3DUSAGE_RENDERTARGET) && !m_store->gl.compressed &&
            SameTexels(bytes, size, pitch, m_desc.Width, m_desc.Height, texelBytes))
            texel.assign(bytes, bytes + texelBytes);
        m_store->NoteUniformLevels();
    }
    // For a level sent in part or as compressed blocks, whose noted texel no longer speaks for the
    // whole. The flag can be cleared without looking at the other levels, since one unknown level
    // is enough to spoil it.
    void ForgetTexels()
    {
        if (m_level < m_store->levelTexels.size())
            m_store->levelTexels[m_level].clear();
        m_store->uniform = false;
    }

    // Reads the GL object into memory; GL's row 0 is the surface's top row (upper-left origin).
    bool ReadBack()
    {
        // Expects m_memory at its full size, which LockRect sees to before calling. An alignment
        // of 1 makes GL write rows without padding, as the surface's pitch has them.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        if (m_store)
        {
            const GLTextureFormat& gl = m_store->gl;
            glBindTexture(m_store->bindTarget, m_store->name);
            GLenum target = m_store->FaceTarget(m_face);
            if (gl.compressed)
            {
                glGetCompressedTexImage(target, GLint(m_level), m_memory.data());
            }
            else if (gl.expanded)
            {
                // Arrives as 32-bit texels with blue in the lowest byte, the layout PackA8R3G3B2
                // reads. Decoded DXT levels do not come here, as InMemory makes LockRect use their
                // memory copy.
                std::vector<uint8_t> wide(size_t(m_desc.Width) * m_desc.Height * 4);
                glGetTexImage(target, GLint(m_level), gl.format, gl.type, wide.data());
                for (uint32_t y = 0; y < m_desc.Height; ++y)
                    PackA8R3G3B2(&wide[size_t(y) * m_desc.Width * 4], m_desc.Width,
                                 &m_memory[size_t(y) * m_pitch]);
            }
            else
            {
                glGetTexImage(target, GLint(m_level), gl.format, gl.type, m_memory.data());
            }
            glBindTexture(m_store->bindTarget, 0);
            return glGetError() == GL_NO_ERROR;
        }
        // Made at the first read-back of a stand-alone surface and kept for later ones.
        if (!m_readFramebuffer)
            glGenFramebuffers(1, &m_readFramebuffer);
        GLint previous = 0;
        // Restored at the end, so that reading a surface leaves the read binding of the device's
        // own framebuffer as it was.
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
        bool ok = true;
        if (m_kind == SurfaceKind::Color)
        {
            GLFormat gl;
            ColorFormat(m_desc.Format, gl);
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_ownTexture, 0);
            glReadBuffer(GL_COLOR_ATTACHMENT0);
            ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            if (ok)
                glReadPixels(0, 0, GLsizei(m_desc.Width), GLsizei(m_desc.Height), gl.format, gl.type,
                             m_memory.data());
        }
        else
        {
            bool d16 = m_desc.Format == D3DFMT_D16;
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER,
                                      d16 ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT,
                                      GL_RENDERBUFFER, m_renderbuffer);
            // Only depth is attached. A read buffer naming a colour attachment that is not there
            // would make the framebuffer incomplete.
            glReadBuffer(GL_NONE);
            ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
            // D24S8 as Direct3D lays it out: depth in the high 24 bits, stencil in the low 8.
            if (ok)
                glReadPixels(0, 0, GLsizei(m_desc.Width), GLsizei(m_desc.Height),
                             d16 ? GL_DEPTH_COMPONENT : GL_DEPTH_STENCIL,
                             d16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT_24_8, m_memory.data());
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previous));
        return ok && glGetError() == GL_NO_ERROR;
    }

    std::shared_ptr<GLContext> m_context;
    SurfaceKind m_kind;
    D3DSURFACE_DESC m_desc;
    // Fixed at construction, so that the destructor takes off the context's totals exactly what
    // was added.
    bool m_counted;
    uint32_t m_pitch = 0;
    uint32_t m_rows = 0;
    GLuint m_ownTexture = 0;
    GLuint m_renderbuffer = 0;
    GLuint m_readFramebuffer = 0;
    // Null for a stand-alone surface. For a level it is the texture's store, which the surface
    // does not own.
    GLTextureStore* m_store = nullptr;
    uint32_t m_face = 0;
    uint32_t m_level = 0;
    // Either the full surface of m_pitch * m_rows bytes or empty: before the first lock, or while
    // the content lives in GL only.
    std::vector<uint8_t> m_memory;
    bool m_locked = false;
    // Written while the texture waited for its GL object. Ensure sends it, and Upload clears the
    // flag.
    bool m_dirty = false;
    uint32_t m_lockFlags = 0;
};

// Allocates the storage of all faces and levels, then sends what was written in the meantime. If
// GL refuses, the name is deleted and pending stays set, so the memory copies are kept and the
// next use tries again.
bool GLTextureStore::Ensure()
{
    if (!pending)
        return true;
    if (!context->MakeCurrent())
        return false;
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glGenTextures(1, &name);
    glBindTexture(bindTarget, name);
    uint32_t faces = bindTarget == GL_TEXTURE_CUBE_MAP ? 6 : 1;
    for (uint32_t face = 0; face < faces; ++face)
        for (uint32_t level = 0; level < levels; ++level)
        {
            GLsizei w = GLsizei(LevelSize(width, level)), h = GLsizei(LevelSize(height, level));
            if (gl.compressed)
                glCompressedTexImage2D(
                    FaceTarget(face), GLint(level), gl.internal, w, h, 0,
                    GLsizei(SurfacePitch(format, uint32_t(w)) * SurfaceRows(format, uint32_t(h))), nullptr);
            else
                glTexImage2D(FaceTarget(face), GLint(level), GLint(gl.internal), w, h, 0, gl.format, gl.type,
                             nullptr);
        }
    // A chain may end before 1x1. Without this limit GL would expect the remaining levels and
    // treat the texture as incomplete under a mipmapping filter.
    glTexParameteri(bindTarget, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    glTexParameteri(bindTarget, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST);
    glTexParameteri(bindTarget, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteriv(bindTarget, GL_TEXTURE_SWIZZLE_RGBA, gl.swizzle);
    glBindTexture(bindTarget, 0);
    if (glGetError() != GL_NO_ERROR)
    {
        glDeleteTextures(1, &name);
        name = 0;
        return false;
    }
    // Cleared before the loop, because InMemory looks at it: with the flag still set no level
    // would give up its memory copy below.
    pending = false;
    // What was written while waiting goes up now; default-pool levels then live in GL only.
    for (GLSurface* surface : surfaces)
    {
        if (surface->IsDirty())
            surface->Upload();
        // Managed levels and decoded DXT levels still count as in memory here and keep their copy
        // for later locks.
        if (!surface->InMemory())
        {
            surface->Memory().clear();
            surface->Memory().shrink_to_fit();
        }
    }
    return true;
}

// 2-D and cube textures of the GL back end.
template <class Interface> class GLTexture : public CountedObject<Interface>
{
public:
    // Creates the shared store and one surface per face and level, face by face, which is the
    // order the list of surfaces is indexed in. No GL call is made, so a texture can be created on
    // any thread while the caller keeps the device to itself.
    GLTexture(std::shared_ptr<GLContext> context, uint32_t width, uint32_t height, uint32_t levels,
              uint32_t faces, uint32_t usage, D3DFORMAT format, D3DPOOL pool, const GLTextureFormat& gl)
        : m_context(context), m_pool(pool)
    {
        m_store = std::make_shared<GLTextureStore>();
        m_store->context = context;
        m_store->bindTarget = faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        m_store->format = format;
        m_store->gl = gl;
        m_store->width = width;
        m_store->height = height;
        m_store->levels = levels;
        m_store->levelTexels.resize(levels);
        m_faces = faces;
        for (uint32_t face = 0; face < faces; ++face)
            for (uint32_t level = 0; level < levels; ++level)
            {
                auto* surface = new GLSurface(context, LevelDesc(format, pool, usage, width, height, level),
                                              this, m_store.get(), face, level);
                // Summed over the chain and kept, so that the destructor subtracts the same
                // amount. A 256x256 texture of 4-byte texels with all nine levels comes to 349524
                // bytes.
                m_bytes += uint64_t(surface->Pitch()) * surface->Rows();
                m_store->surfaces.push_back(surface);
            }
        // Only the default pool counts against the memory budget and holds up a Reset; textures of
        // the other pools survive one.
        if (pool == D3DPOOL_DEFAULT)
        {
            m_context->liveBytes += m_bytes;
            ++m_context->liveCount;
        }
        // The GL object is made at the texture's first use on the context's thread (a lock, a copy
        // into it, a stage or a render target): a texture cache makes hundreds of textures at
        // start-up that wait long for their first picture, and GL zeroes every byte it allocates.
        if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH)
            m_store->pending = false; // never has a GL object
    }
    // The levels share the texture's reference count, so the texture deletes them itself. The list
    // is emptied because a stage may hold the store longer than the texture lives, and Ensure
    // would otherwise walk over deleted surfaces.
    ~GLTexture() override
    {
        for (GLSurface* surface : m_store->surfaces)
            delete surface;
        m_store->surfaces.clear();
        if (m_pool == D3DPOOL_DEFAULT)
        {
            m_context->liveBytes -= m_bytes;
            --m_context->liveCount;
        }
    }
    D3DRESOURCETYPE GetType() override { return m_faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE; }
    uint32_t GetLevelCount() override { return m_store->levels; }
    HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC& desc) override
    {
        return DescribeLevel(Surface(0, level), desc);
    }
    GLSurface* Surface(uint32_t face, uint32_t level) const
    {
        return FaceLevel(m_store->surfaces, m_faces, m_store->levels, face, level);
    }
    const std::shared_ptr<GLTextureStore>& Store() const { return m_store; }

protected:
    std::shared_ptr<GLContext> m_context;
    std::shared_ptr<GLTextureStore> m_store;
    D3DPOOL m_pool;
    uint32_t m_faces = 1;
    uint64_t m_bytes = 0;
};

using GLTexture2D = FlatTexture<GLTexture<IDirect3DTexture9>>;
using GLCubeTexture = CubeTexture<GLTexture<IDirect3DCubeTexture9>>;

// GetType tells which of the two classes stands behind the interface, so the texture must come
// from this back end. Null stays null, which SetTexture uses to clear a stage.
std::shared_ptr<GLTextureStore> StoreOf(IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return nullptr;
    if (texture->GetType() == D3DRTYPE_CUBETEXTURE)
        return static_cast<GLCubeTexture*>(texture)->Store();
    return static_cast<GLTexture2D*>(texture)->Store();
}

// One triangle that covers the window, computed from the vertex number, so no vertex buffer is
// needed. Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), and what lies beyond 1 is
// clipped.
const char* const PRESENT_VERTEX_SHADER = R"(#version 330 core
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// What both present shaders read: the back buffer's texel under the window pixel. The back
// buffer's row 0 is its top; the window's row 0 is its bottom.
const char* const PRESENT_FRAGMENT_HEAD = R"(#version 330 core
uniform sampler2D backBuffer;
uniform vec2 windowSize;
out vec4 color;
vec3 BackBufferColor()
{
    ivec2 size = textureSize(backBuffer, 0);
    vec2 uv = vec2(gl_FragCoord.x / windowSize.x, 1.0 - gl_FragCoord.y / windowSize.y);
    ivec2 texel = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
    return texelFetch(backBuffer, texel, 0).rgb;
}
)";

// Each channel looks up its own entry of the 256x1 ramp. Adding 0.5 before the conversion rounds
// to the nearest level, so a value a hair below 127 still finds entry 127 and not 126.
const char* const PRESENT_FRAGMENT_SHADER = R"(
uniform sampler2D gammaRamp;
void main()
{
    ivec3 i = ivec3(BackBufferColor() * 255.0 + 0.5);
    color = vec4(texelFetch(gammaRamp, ivec2(i.r, 0), 0).r, texelFetch(gammaRamp, ivec2(i.g, 0), 0).g,
                 texelFetch(gammaRamp, ivec2(i.b, 0), 0).b, 1.0);
}
)";

// The same picture without the ramp, for a ramp that leaves every 8-bit level as it is.
const char* const PRESENT_COPY_FRAGMENT_SHADER = R"(
void main()
{
    color = vec4(BackBufferColor(), 1.0);
}
)";

// Whether the ramp gives back each 8-bit level unchanged once its 16-bit entry is written to an
// 8-bit window (rounded to the nearest level).
bool IsIdentityRamp(const D3DGAMMARAMP& ramp)
{
    // Level i corresponds to i * 257, as 255 * 257 = 65535, and adding 128 rounds. For level 1 the
    // entries 129 to 385 pass. A ramp of i * 256 is not an identity: at 129 it gives (33024 + 128)
    // / 257 = 128.
    for (uint32_t i = 0; i < 256; ++i)
        for (const uint16_t* channel : {ramp.red, ramp.green, ramp.blue})
            if ((uint32_t(channel[i]) + 128) / 257 != i)
                return false;
    return true;
}

// A present program: the shared vertex shader, the fragment head and the given fragment body.
GLuint CompileProgram(const char* fragmentBody)
{
    auto compile = [](GLenum type, std::initializer_list<const char*> sources)
    {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, GLsizei(sources.size()), sources.begin(), nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        // A failure is only logged here. The shader is still attached, the link then fails and the
        // function returns 0, which makes Initialise fail.
        if (!ok)
        {
            char log[1024] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            std::fprintf(stderr, "D3D9GL: shader compile failed: %s\n", log);
        }
        return shader;
    };
    GLuint vertex = compile(GL_VERTEX_SHADER, {PRESENT_VERTEX_SHADER});
    // The strings are joined in this order. The head must come first, since it carries the
    // #version line and defines BackBufferColor, which the bodies call.
    GLuint fragment = compile(GL_FRAGMENT_SHADER, {PRESENT_FRAGMENT_HEAD, fragmentBody});
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // While attached, the shaders are only marked for deletion; they go away together with the
    // program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Indexed by Direct3D's comparison numbers, which run from 1 for never to 8 for always. 0 and
// values above 8 give a test that passes.
GLenum CompareFunction(uint32_t function)
{
    static constexpr GLenum FUNCTIONS[] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                           GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return function < std::size(FUNCTIONS) ? FUNCTIONS[function] : GL_ALWAYS;
}

// The capabilities reported without asking the driver. Initialise lowers the texture size for a
// device, and GetDeviceCaps fills in the adapter and the device type.
D3DCAPS9 BaseCaps()
{
    D3DCAPS9 caps;
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
    caps.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    caps.Caps2 = D3DCAPS2_DYNAMICTEXTURES;
    caps.TextureFilterCaps = caps.CubeTextureFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
        D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR |
        D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    caps.PrimitiveMiscCaps =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE;
    caps.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP |
                       D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    caps.TextureOpCaps = D3DTEXOPCAPS_DISABLE | D3DTEXOPCAPS_SELECTARG1 | D3DTEXOPCAPS_SELECTARG2 |
                         D3DTEXOPCAPS_MODULATE | D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_MODULATE4X |
                         D3DTEXOPCAPS_ADD;
    caps.MaxTextureWidth = caps.MaxTextureHeight = MAX_TEXTURE_SIZE;
    caps.MaxAnisotropy = GL_PIPELINE_MAX_ANISOTROPY;
    caps.MaxTextureBlendStages = caps.MaxSimultaneousTextures = 4;
    caps.MaxActiveLights = 8;
    caps.MaxUserClipPlanes = 6;
    caps.MaxStreams = 4;
    caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
    caps.MaxVertexShaderConst = 96;
    // Zero means no pixel shaders, and SetPixelShader accordingly accepts only null.
    caps.PixelShaderVersion = 0;
    return caps;
}

// Vertex and index buffers keep their bytes in memory and a GL buffer object that Unlock brings up
// to date (or the next draw, for a buffer written away from the context's thread).
template <class Interface> class GLBuffer : public CountedObject<Interface>
{
public:
    // The GL buffer is left to Sync, so a buffer can be created without the context being held by
    // this thread.
    GLBuffer(std::shared_ptr<GLContext> context, uint32_t length)
        : m_context(std::move(context)), m_bytes(length)
    {
    }
    ~GLBuffer() override
    {
        if (m_name && m_context->MakeCurrent())
            glDeleteBuffers(1, &m_name);
    }
    HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override
    {
        if (HRESULT checked = CheckBufferLock(data, m_locked, offset, size, m_bytes.size()); FAILED(checked))
            return checked;
        // A size of 0 means everything from the offset to the end.
        if (size == 0)
            size = uint32_t(m_bytes.size()) - offset;
        m_locked = true;
        // The range grows to span the write locks since the last Sync: bytes 0 to 63 and then 256
        // to 319 are sent as one piece of 320 bytes. The starting values UINT32_MAX and 0 let the
        // first lock set both ends. Read-only locks leave it alone.
        if (!(flags & D3DLOCK_READONLY) && size > 0)
        {
            m_dirtyBegin = std::min(m_dirtyBegin, offset);
            m_dirtyEnd = std::max(m_dirtyEnd, offset + size);
        }
        *data = m_bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override
    {
        if (HRESULT ended = EndLock(m_locked); FAILED(ended))
            return ended;
        // Bytes may have changed, so the cached largest indices are dropped. Away from the
        // context's thread the range stays as it is, and the Sync of a later draw sends it.
        if (m_dirtyBegin < m_dirtyEnd)
        {
            m_ranges.clear();
            if (m_context->MakeCurrent())
                Sync();
        }
        return D3D_OK;
    }
    uint32_t GetLength() override { return uint32_t(m_bytes.size()); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // The GL buffer holding the bytes as last unlocked; 0 when GL refuses. On the context's thread.
    GLuint Sync()
    {
        // The first call sends the whole buffer whatever the range; later ones send the range, or
        // nothing when it is empty. The copy binding point is no part of a vertex array, whereas
        // binding to GL_ELEMENT_ARRAY_BUFFER would change the index buffer of the bound one.
        if (!m_name)
        {
            glGenBuffers(1, &m_name);
            glBindBuffer(GL_COPY_WRITE_BUFFER, m_name);
            glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(m_bytes.size()), m_bytes.data(), GL_STATIC_DRAW);
        }
        else if (m_dirtyBegin < m_dirtyEnd)
        {
            glBindBuffer(GL_COPY_WRITE_BUFFER, m_name);
            glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(m_dirtyBegin),
                            GLsizeiptr(m_dirtyEnd - m_dirtyBegin), m_bytes.data() + m_dirtyBegin);
        }
        m_dirtyBegin = UINT32_MAX;
        m_dirtyEnd = 0;
        return m_name;
    }

    // The largest of count 16-bit indices from the first one (inside the buffer), found once per
    // range until the bytes change.
    uint16_t LargestIndex(uint32_t first, uint32_t count)
    {
        // The first index goes into the high 32 bits and the count into the low ones, so different
        // ranges cannot share a key: first 6 and count 3 give 0x0000000600000003.
        const uint64_t range = uint64_t(first) << 32 | count;
        if (auto found = m_ranges.find(range); found != m_ranges.end())
            return found->second;
        const auto* indices = reinterpret_cast<const uint16_t*>(m_bytes.data()) + first;
        uint16_t largest = 0;
        for (uint32_t i = 0; i < count; ++i)
            largest = std::max(largest, indices[i]);
        // A buffer drawn in many ways keeps only the latest few.
        if (m_ranges.size() >= 4096)
            m_ranges.clear();
        m_ranges.emplace(range, largest);
        return largest;
    }

private:
    std::shared_ptr<GLContext> m_context;
    std::vector<uint8_t> m_bytes;
    bool m_locked = false;
    GLuint m_name = 0;
    // Bytes written since the GL buffer was brought up to date.
    uint32_t m_dirtyBegin = UINT32_MAX;
    uint32_t m_dirtyEnd = 0;
    // Largest index by range, valid for the present bytes only; Unlock empties it after a write.
    std::unordered_map<uint64_t, uint16_t> m_ranges;
};

using GLVertexBuffer = GLBuffer<IDirect3DVertexBuffer9>;
using GLIndexBuffer = GLBuffer<IDirect3DIndexBuffer9>;

// The device. Transforms, lights, shaders, stage states and sampler states are handed to the
// pipeline, which Draw then uses, while render targets, the viewport and depth states go to GL
// directly. m_framebuffer carries the current targets and is expected to be bound between calls,
// so Present binds it again after drawing to the window.
class GLDevice : public DeviceBindings<GLSurface, GLVertexBuffer, GLIndexBuffer>
{
public:
    explicit GLDevice(std::shared_ptr<GLContext> context)
        : m_context(std::move(context)), m_pipeline(std::make_unique<GLPipeline>())
    {
        // Points into the pipeline, so both work on one table and the pointer is good only as long
        // as m_pipeline is. The depth test set here has no effect until a depth surface is bound,
        // see ApplyDepthStates.
        m_states = m_pipeline->RenderStates();
        m_states[D3DRS_ZENABLE] = 1;
        m_states[D3DRS_ZWRITEENABLE] = 1;
        m_states[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    }
    GLContext& GetContext() { return *m_context; }
    ~GLDevice() override
    {
        // The bindings go first, while the pipeline and the context still exist. If this thread
        // cannot use the context, the pipeline is told through Abandon before it is destroyed, as
        // no GL call may be made then.
        ReleaseBindings();
        if (!m_context->MakeCurrent())
            m_pipeline->Abandon();
        m_pipeline.reset();
        if (m_context->MakeCurrent())
        {
            // GL ignores the name 0, so this also serves a device whose Initialise stopped
            // half-way.
            glDeleteFramebuffers(1, &m_framebuffer);
            glDeleteProgram(m_program);
            glDeleteProgram(m_copyProgram);
            glDeleteTextures(1, &m_rampTexture);
            glDeleteVertexArrays(1, &m_vertexArray);
        }
    }

    // GL objects of the device and the swap chain; false when the context cannot serve.
    bool Initialise(const D3DPRESENT_PARAMETERS& parameters)
    {
        if (!m_context->MakeCurrent())
            return false;
        // The number is ten times the major version plus the minor one: 33 is OpenGL 3.3, the
        // lowest that takes the #version 330 shaders.
        if (epoxy_gl_version() < 33)
            return false;
        // Puts window row 0 at the top of a render target and lets clip depth run from 0 to 1,
        // both as in Direct3D. The call is core since OpenGL 4.5 and an extension before.
        if (epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control"))
            glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        GLint maxSize = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
        m_caps = BaseCaps();
        m_caps.MaxTextureWidth = m_caps.MaxTextureHeight =
            std::min<uint32_t>(uint32_t(maxSize), MAX_TEXTURE_SIZE);
        glGenFramebuffers(1, &m_framebuffer);
        glGenVertexArrays(1, &m_vertexArray);
        glGenTextures(1, &m_rampTexture);
        glBindTexture(GL_TEXTURE_2D, m_rampTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The ramp texture has no image yet. The first Present uploads whatever m_ramp holds by
        // then.
        m_rampDirty = true;
        m_program = CompileProgram(PRESENT_FRAGMENT_SHADER);
        m_copyProgram = CompileProgram(PRESENT_COPY_FRAGMENT_SHADER);
        if (!m_program || !m_copyProgram)
            return false;
        // 0 swaps at once and 1 waits for the vertical blank. Any interval other than the
        // immediate one counts as 1.
        SDL_GL_SetSwapInterval(parameters.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
        return MakeSwapChain(parameters);
    }

    HRESULT TestCooperativeLevel() override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX& matrix) override
    {
        m_pipeline->SetTransform(state, matrix);
        return D3D_OK;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX& matrix) override
    {
        // A state the pipeline has no matrix for yields a default-made one and still succeeds.
        const D3DMATRIX* stored = m_pipeline->GetTransform(state);
        matrix = stored ? *stored : D3DMATRIX{};
        return D3D_OK;
    }
    HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override
    {
        // A stage that passes the check but lies beyond the pipeline's own is accepted and
        // ignored. Reading is checked against GL_PIPELINE_STAGES instead, since nothing is stored
        // for the others. Sampler states follow the same rule.
        if (HRESULT checked = CheckStageState(stage, type); FAILED(checked))
            return checked;
        if (stage < GL_PIPELINE_STAGES)
            m_pipeline->StageStates(stage)[type] = value;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(uint32_t stage, uint32_t type, uint32_t& value) override
    {
        if (HRESULT checked = CheckStageState(stage, type, GL_PIPELINE_STAGES); FAILED(checked))
            return checked;
        value = m_pipeline->StageStates(stage)[type];
        return D3D_OK;
    }
    HRESULT SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override
    {
        if (HRESULT checked = CheckSamplerState(sampler, type); FAILED(checked))
            return checked;
        if (sampler < GL_PIPELINE_STAGES)
            m_pipeline->SamplerStates(sampler)[type] = value;
        return D3D_OK;
    }
    HRESULT GetSamplerState(uint32_t sampler, uint32_t type, uint32_t& value) override
    {
        if (HRESULT checked = CheckSamplerState(sampler, type, GL_PIPELINE_STAGES); FAILED(checked))
            return checked;
        value = m_pipeline->SamplerStates(sampler)[type];
        return D3D_OK;
    }
    HRESULT SetMaterial(const D3DMATERIAL9& material) override
    {
        m_pipeline->SetMaterial(material);
        return D3D_OK;
    }
    HRESULT SetLight(uint32_t index, const D3DLIGHT9& light) override
    {
        if (index >= GL_PIPELINE_LIGHTS)
            return D3DERR_INVALIDCALL;
        m_pipeline->SetLight(index, light);
        return D3D_OK;
    }
    HRESULT LightEnable(uint32_t index, bool enable) override
    {
        if (index >= GL_PIPELINE_LIGHTS)
            return D3DERR_INVALIDCALL;
        m_pipeline->LightEnable(index, enable);
        return D3D_OK;
    }
    HRESULT SetFVF(uint32_t fvf) override
    {
        m_pipeline->SetFVF(fvf);
        // The vertex layout comes either from an FVF or from a declaration. Setting one clears the
        // other, here and in SetVertexDeclaration, so the latest call wins.
        m_pipeline->SetDeclaration({});
        return D3D_OK;
    }
    HRESULT CreateVertexShader(const uint32_t* function, uint32_t size,
                               IDirect3DVertexShader9** shader) override
    {
        return VertexShaderObject::Create(function, size, shader);
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override
    {
        m_pipeline->SetVertexShader(shader ? static_cast<VertexShaderObject*>(shader)->Program() : nullptr);
        return D3D_OK;
    }
    HRESULT SetVertexShaderConstantF(uint32_t startRegister, const float* data, uint32_t count) override
    {
        return WriteShaderConstants(m_pipeline->ShaderConstants(), startRegister, data, count);
    }
    HRESULT GetVertexShaderConstantF(uint32_t startRegister, float* data, uint32_t count) override
    {
        return ReadShaderConstants(m_pipeline->ShaderConstants(), startRegister, data, count);
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                    IDirect3DVertexDeclaration9** declaration) override
    {
        return VertexDeclarationObject::Create(elements, declaration);
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override
    {
        m_pipeline->SetDeclaration(declaration
                                       ? static_cast<VertexDeclarationObject*>(declaration)->Elements()
                                       : std::vector<D3DVERTEXELEMENT9>());
        m_pipeline->SetFVF(0);
        return D3D_OK;
    }
    HRESULT SetPixelShader(const void* shader) override { return shader ? D3DERR_INVALIDCALL : D3D_OK; }
    HRESULT SetSoftwareVertexProcessing(bool) override { return D3D_OK; }
    HRESULT CreateVertexBuffer(uint32_t length, uint32_t, uint32_t, D3DPOOL,
                               IDirect3DVertexBuffer9** buffer) override
    {
        // The cap is 64 << 20 = 67108864 bytes, which also keeps 32-bit byte offsets into a buffer
        // far from wrapping.
        if (!buffer || FAILED(CheckVertexBuffer(length)) || length > (64u << 20))
            return D3DERR_INVALIDCALL;
        *buffer = new GLVertexBuffer(m_context, length);
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(uint32_t length, uint32_t, uint32_t format, D3DPOOL,
                              IDirect3DIndexBuffer9** buffer) override
    {
        if (!buffer || FAILED(CheckIndexBuffer(length, format)) || length > (64u << 20))
            return D3DERR_INVALIDCALL;
        *buffer = new GLIndexBuffer(m_context, length);
        return D3D_OK;
    }
    HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer9* buffer, uint32_t offset,
                            uint32_t stride) override
    {
        return BindStream(stream, buffer, offset, stride);
    }
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override { return BindIndices(buffer); }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex, uint32_t primitiveCount) override
    {
        uint32_t count = PrimitiveVertexCount(type, primitiveCount);
        if (!m_stream || m_stride == 0)
            return D3DERR_INVALIDCALL;
        // Computed in 64 bits, so a large start vertex cannot wrap past the test below. With an
        // offset of 32, a stride of 24, start vertex 10 and two triangles of a list, first is 272
        // and bytes is 144: the buffer must hold 416 bytes.
        uint64_t first = m_streamOffset + uint64_t(startVertex) * m_stride;
        uint64_t bytes = uint64_t(count) * m_stride;
        if (first + bytes > m_stream->Bytes().size())
            return D3DERR_INVALIDCALL;
        // Sync needs the context, so it is not reached here. Draw then picks the result: success
        // for an empty draw, an error when the context is not available.
        if (count == 0 || !m_context->MakeCurrent())
            return Draw(type, {}, 0, m_stride, {}, 0, count);
        return Draw(type, GLDrawData{nullptr, m_stream->Sync(), size_t(first)}, uint32_t(bytes), m_stride, {},
                    0, count);
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int32_t baseVertex, uint32_t minIndex,
                                 uint32_t vertexCount, uint32_t startIndex, uint32_t primitiveCount) override
    {
        uint32_t count = PrimitiveVertexCount(type, primitiveCount);
        if (!m_stream || !m_indices || m_stride == 0 || baseVertex < 0)
            return D3DERR_INVALIDCALL;
        uint64_t first = m_streamOffset + uint64_t(baseVertex) * m_stride;
        if (first > m_stream->Bytes().size() || uint64_t(startIndex + count) * 2 > m_indices->Bytes().size())
            return D3DERR_INVALIDCALL;
        // The vertices used run from the base vertex to the last one the caller names, cut at the
        // end of the buffer. A minIndex of 4 with 8 vertices at a stride of 32 gives at most 384
        // bytes.
        uint64_t bytes =
            std::min<uint64_t>(uint64_t(minIndex + vertexCount) * m_stride, m_stream->Bytes().size() - first);
        // Indices count from the base vertex and must stay inside the vertices sent.
        if (count > 0 && uint64_t(m_indices->LargestIndex(startIndex, count)) * m_stride >= bytes)
            return D3DERR_INVALIDCALL;
        // Less than one whole vertex counts as nothing to draw and is passed on as a vertex count
        // of 0, which Draw answers with success.
        if (count == 0 || bytes < m_stride || !m_context->MakeCurrent())
            return Draw(type, {}, 0, m_stride, {}, 0, bytes < m_stride ? 0 : count);
        // The offset of the indices is in bytes, two per index: start index 6 lies at byte 12. The
        // last argument is the number of whole vertices in the range.
        return Draw(type, GLDrawData{nullptr, m_stream->Sync(), size_t(first)}, uint32_t(bytes), m_stride,
                    GLDrawData{nullptr, m_indices->Sync(), size_t(startIndex) * 2}, count,
                    uint32_t(bytes / m_stride));
    }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* vertices,
                            uint32_t stride) override
    {
        uint32_t count = PrimitiveVertexCount(type, primitiveCount);
        if (!vertices || stride == 0)
            return D3DERR_INVALIDCALL;
        // Vertices in the caller's memory are passed as a pointer, where the buffer draws pass a
        // GL name and an offset.
        return Draw(type, GLDrawData{static_cast<const uint8_t*>(vertices)}, count * stride, stride, {}, 0,
                    count);
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t minIndex, uint32_t vertexCount,
                                   uint32_t primitiveCount, const void* indices, uint32_t indexFormat,
                                   const void* vertices, uint32_t stride) override
    {
        if (!vertices || !indices || indexFormat != D3DFMT_INDEX16 || stride == 0)
            return D3DERR_INVALIDCALL;
        // Indices count from the start of the vertex data, so the valid ones lie below minIndex +
        // vertexCount. The list is checked in full on each call: it is the caller's memory and may
        // change in between, so nothing is cached as in LargestIndex.
        uint32_t total = minIndex + vertexCount;
        uint32_t count = PrimitiveVertexCount(type, primitiveCount);
        const auto* list = static_cast<const uint16_t*>(indices);
        for (uint32_t i = 0; i < count; ++i)
            if (list[i] >= total)
                return D3DERR_INVALIDCALL;
        return Draw(type, GLDrawData{static_cast<const uint8_t*>(vertices)}, total * stride, stride,
                    GLDrawData{reinterpret_cast<const uint8_t*>(list)}, count, total);
    }
    HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3DFORMAT format,
                          D3DPOOL pool, IDirect3DTexture9** texture) override
    {
        GLTextureFormat gl;
        if (!texture || !CheckTexture(width, height, usage, format, pool, gl))
            return D3DERR_INVALIDCALL;
        *texture = new GLTexture2D(m_context, width, height, ChainLength(width, height, levels), 1, usage, format,
                                   pool, gl);
        return D3D_OK;
    }
    HRESULT CreateCubeTexture(uint32_t edgeLength, uint32_t levels, uint32_t usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DCubeTexture9** texture) override
    {
        GLTextureFormat gl;
        if (!texture || !CheckTexture(edgeLength, edgeLength, usage, format, pool, gl))
            return D3DERR_INVALIDCALL;
        *texture = new GLCubeTexture(m_context, edgeLength, edgeLength,
                                     ChainLength(edgeLength, edgeLength, levels), 6, usage, format, pool, gl);
        return D3D_OK;
    }
    HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* target,
                          const POINT* targetPoint) override
    {
        auto* from = static_cast<GLSurface*>(source);
        auto* to = static_cast<GLSurface*>(target);
        if (FAILED(CheckUpdateSurface(from, to)) || to->Kind() != SurfaceKind::Color)
            return D3DERR_INVALIDCALL;
        return CopySurface(from, sourceRect, to, targetPoint);
    }
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* target) override
    {
        auto* from = static_cast<GLSurface*>(renderTarget);
        auto* to = static_cast<GLSurface*>(target);
        if (HRESULT checked = CheckRenderTargetData(from, to); FAILED(checked))
            return checked;
        return CopySurface(from, nullptr, to, nullptr);
    }
    HRESULT SetTexture(uint32_t stage, IDirect3DBaseTexture9* texture) override
    {
        if (stage >= std::size(m_stages))
            return D3DERR_INVALIDCALL;
        std::shared_ptr<GLTextureStore> store = StoreOf(texture);
        // GL names have a meaning only within their own context, so a texture of another device is
        // refused.
        if (store && store->context != m_context)
            return D3DERR_INVALIDCALL;
        // The stage holds the store and not the texture, so the GL object stays alive if the
        // texture is released while bound.
        m_stages[stage] = store;
        // Away from the context's thread this is skipped and Draw calls Ensure later. Binding
        // changes GL state outside the pipeline, hence the call to Forget.
        if (store && m_context->MakeCurrent() && store->Ensure())
        {
            glActiveTexture(GL_TEXTURE0 + stage);
            glBindTexture(store->bindTarget, store->name);
            glActiveTexture(GL_TEXTURE0);
            m_pipeline->Forget();
        }
        return D3D_OK;
    }
    // Palettized textures are refused on this device, as on most Direct3D 9 cards; the palettes are kept.
    HRESULT SetPaletteEntries(uint32_t paletteNumber, const PALETTEENTRY* entries) override
    {
        if (!entries || paletteNumber > 0xFFFF)
            return D3DERR_INVALIDCALL;
        // The list grows up to the highest number used, leaving empty palettes in between. 256
        // entries are read, so the caller must supply that many.
        if (m_palettes.size() <= paletteNumber)
            m_palettes.resize(size_t(paletteNumber) + 1);
        m_palettes[paletteNumber].assign(entries, entries + 256);
        return D3D_OK;
    }
    HRESULT SetCurrentTexturePalette(uint32_t paletteNumber) override
    {
        if (paletteNumber >= m_palettes.size())
            return D3DERR_INVALIDCALL;
        m_currentPalette = paletteNumber;
        return D3D_OK;
    }
    uint32_t GetAvailableTextureMem() override
    {
        // Answering 0 once the budget is used up keeps the subtraction from wrapping to a huge
        // value.
        return m_context->liveBytes >= GL_DEVICE_TEXTURE_MEMORY
                   ? 0
                   : uint32_t(GL_DEVICE_TEXTURE_MEMORY - m_context->liveBytes);
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS& parameters) override
    {
        // As Direct3D 9: no reset while resources of the default pool are alive.
        if (m_context->liveCount > 0 || !m_context->MakeCurrent())
            return D3DERR_INVALIDCALL;
        // The swap chain is rebuilt instead of adjusted, since size and formats may all change.
        // Its own surfaces are uncounted and so do not trip the test above.
        DropSwapChain();
        return MakeSwapChain(parameters) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT Present() override
    {
        if (!m_context->MakeCurrent() || !m_backBuffer)
            return D3DERR_INVALIDCALL;
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(m_context->window, &width, &height);
        // A window without any area has nothing to show, which is no error for the caller.
        if (width <= 0 || height <= 0)
            return D3D_OK;
        if (m_rampDirty)
            UploadRamp();
        // A hidden or minimised window shows nothing and only a capture reads it: the frame is
        // finished without copying it there. The flush stands in for the one the change of
        // framebuffer made; without it llvmpipe would keep binning frame after frame.
        const uint32_t unseen = SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED;
        if (!g_captureWindow && (SDL_GetWindowFlags(m_context->window) & unseen))
        {
            glFlush();
            SDL_GL_SwapWindow(m_context->window);
            return D3D_OK;
        }
        // From here on the window is the target. The last draw may have left on a scissor, depth
        // test, blending, culling, wireframe mode or colour mask, each of which could spoil the
        // copy, so they are all set.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glViewport(0, 0, width, height);
        // An identity ramp costs llvmpipe three dependent fetches a pixel for nothing.
        const GLuint program = m_rampIdentity ? m_copyProgram : m_program;
        glUseProgram(program);
        // The draws' samplers would override the filtering of these two units.
        glBindSampler(0, 0);
        glBindSampler(1, 0);
        m_pipeline->Forget();
        if (!m_rampIdentity)
        {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, m_rampTexture);
            glUniform1i(glGetUniformLocation(program, "gammaRamp"), 1);
        }
        // Unit 0 is selected last, so that later binds that do not choose a unit land there.
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_backBuffer->Texture());
        glUniform1i(glGetUniformLocation(program, "backBuffer"), 0);
        glUniform2f(glGetUniformLocation(program, "windowSize"), float(width), float(height));
        // The core profile refuses to draw without a vertex array, even though the shader reads no
        // attributes. This one stays empty.
        glBindVertexArray(m_vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glUseProgram(0);
        glBindTexture(GL_TEXTURE_2D, 0);
        // Read before the swap, after which the contents of the window's back buffer are
        // undefined.
        if (g_captureWindow)
            Capture(uint32_t(width), uint32_t(height));
        SDL_GL_SwapWindow(m_context->window);
        // Other methods count on the device's framebuffer, viewport and depth states being in
        // place: Clear, for one, clears whatever is bound.
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        ApplyViewport();
        ApplyDepthStates();
        return D3D_OK;
    }
    HRESULT SetRenderTarget(uint32_t index, IDirect3DSurface9* surface) override
    {
        auto* target = static_cast<GLSurface*>(surface);
        // Only target 0 is supported, and it cannot be null. A texture level whose GL object is
        // still pending gets it now, since there would be no name to attach otherwise.
        if (index != 0 || !target || target->Kind() != SurfaceKind::Color || !m_context->MakeCurrent() ||
            !(target->Desc().Usage & D3DUSAGE_RENDERTARGET) ||
            (target->Store() && !target->Store()->Ensure()))
            return D3DERR_INVALIDCALL;
        Rebind(m_target, target);
        // As in Direct3D, a new render target resets the viewport to its full size, so a caller's
        // own viewport has to be set afterwards.
        m_viewport = D3DVIEWPORT9{0, 0, target->Desc().Width, target->Desc().Height, 0.0f, 1.0f};
        AttachTargets();
        return D3D_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override
    {
        auto* depth = static_cast<GLSurface*>(surface);
        if ((depth && depth->Kind() != SurfaceKind::Depth) || !m_context->MakeCurrent())
            return D3DERR_INVALIDCALL;
        // What is known about the cleared area belongs to one surface. Binding the same surface
        // again keeps it.
        if (depth != m_depth)
            m_clearedDepth = ClearedDepth{};
        Rebind(m_depth, depth);
        AttachTargets();
        return D3D_OK;
    }
    HRESULT CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t multiSample,
                               uint32_t, bool, IDirect3DSurface9** surface) override
    {
        GLFormat gl;
        if (!surface || !ColorFormat(format, gl) || multiSample != D3DMULTISAMPLE_NONE)
            return D3DERR_INVALIDCALL;
        return MakeSurface(SurfaceKind::Color, width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                           true, surface);
    }
    HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format, uint32_t multiSample,
                                      uint32_t, bool, IDirect3DSurface9** surface) override
    {
        if (!surface || !IsGLDepthFormat(format) || multiSample != D3DMULTISAMPLE_NONE)
            return D3DERR_INVALIDCALL;
        return MakeSurface(SurfaceKind::Depth, width, height, format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                           true, surface);
    }
    HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface) override
    {
        if (!surface || !IsPlainSurfaceFormat(format))
            return D3DERR_INVALIDCALL;
        // Lives in memory whatever the pool. Only a default-pool surface is counted and thus holds
        // up a Reset.
        return MakeSurface(SurfaceKind::Memory, width, height, format, pool, 0, pool == D3DPOOL_DEFAULT,
                           surface);
    }
    HRESULT SetViewport(const D3DVIEWPORT9& viewport) override
    {
        if (!m_target || !ViewportInside(viewport, m_target->Desc()) || !m_context->MakeCurrent())
            return D3DERR_INVALIDCALL;
        m_viewport = viewport;
        ApplyViewport();
        return D3D_OK;
    }
    HRESULT BeginScene() override { return EnterScene(); }
    HRESULT EndScene() override { return LeaveScene(); }
    HRESULT Clear(uint32_t count, const RECT* rects, uint32_t flags, uint32_t color, float z,
                  uint32_t stencil) override
    {
        // Only a clear of the whole viewport is supported; lists of rectangles are refused.
        if (count != 0 || rects || !m_context->MakeCurrent())
            return D3DERR_INVALIDCALL;
        GLbitfield mask = 0;
        // A layer clears depth over what an earlier clear left untouched: nothing to do then.
        if (m_depth && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && DepthAlreadyCleared(flags, z, stencil))
            flags &= ~uint32_t(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
        if (flags & D3DCLEAR_TARGET)
        {
            // The colour is 0xAARRGGBB: 0x80FF0000 gives red 1 and alpha 128 / 255.
            glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                         float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
            // glClear obeys the write masks, so a mask left by a draw would protect channels from
            // it. The same holds for the depth and stencil masks below.
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            mask |= GL_COLOR_BUFFER_BIT;
        }
        if ((flags & D3DCLEAR_ZBUFFER) && m_depth)
        {
            glClearDepth(double(z));
            glDepthMask(GL_TRUE);
            mask |= GL_DEPTH_BUFFER_BIT;
        }
        if ((flags & D3DCLEAR_STENCIL) && m_depth)
        {
            glClearStencil(GLint(stencil));
            glStencilMask(0xFF);
            mask |= GL_STENCIL_BUFFER_BIT;
        }
        // Direct3D clears the viewport only.
        glEnable(GL_SCISSOR_TEST);
        glScissor(GLint(m_viewport.X), GLint(m_viewport.Y), GLsizei(m_viewport.Width),
                  GLsizei(m_viewport.Height));
        if (mask)
            glClear(mask);
        glDisable(GL_SCISSOR_TEST);
        // Looks at what was really cleared and not at the flags, which may ask for depth while no
        // depth surface is bound.
        if (mask & (GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT))
            NoteDepthCleared(flags, z, stencil);
        // The masks were changed outside the pipeline. ApplyDepthStates then brings the depth mask
        // back to what the render state asks for.
        m_pipeline->Forget();
        ApplyDepthStates();
        return D3D_OK;
    }
    HRESULT SetRenderState(uint32_t state, uint32_t value) override
    {
        if (state >= 256)
            return D3DERR_INVALIDCALL;
        m_states[state] = value;
        // Only the depth states are GL states of their own; the others are read at the next draw.
        m_depthStale |= state == D3DRS_ZENABLE || state == D3DRS_ZWRITEENABLE || state == D3DRS_ZFUNC;
        // Where GL cannot be called the flag stays set, so a later render state change on the
        // context's thread applies the depth states as well.
        if (m_depthStale && m_context->MakeCurrent())
            ApplyDepthStates();
        return D3D_OK;
    }
    HRESULT GetRenderState(uint32_t state, uint32_t& value) override
    {
        return ReadRenderState(m_states, state, value);
    }
    void SetGammaRamp(uint32_t, uint32_t, const D3DGAMMARAMP& ramp) override
    {
        m_ramp = ramp;
        // Uploaded by the next Present, so several changes within one frame cost one upload.
        m_rampDirty = true;
    }
    HRESULT SetCursorProperties(uint32_t hotSpotX, uint32_t hotSpotY, IDirect3DSurface9* surface) override
    {
        auto* image = static_cast<GLSurface*>(surface);
        if (!image)
        {
            SetColorCursor(nullptr, 0, 0, 0, 0, 0);
            return D3D_OK;
        }
        // The pixels are read straight from the memory copy as 32-bit values, so only a plain
        // memory surface in A8R8G8B8 will do. The hot spot must lie inside the image.
        if (image->Kind() != SurfaceKind::Memory || image->Desc().Format != D3DFMT_A8R8G8B8 ||
            hotSpotX >= image->Desc().Width || hotSpotY >= image->Desc().Height)
            return D3DERR_INVALIDCALL;
        const auto* pixels = reinterpret_cast<const uint32_t*>(image->Memory().data());
        return SetColorCursor(pixels, int32_t(image->Desc().Width), int32_t(image->Desc().Height),
                              int32_t(image->Pitch()), int32_t(hotSpotX), int32_t(hotSpotY))
                   ? D3D_OK
                   : D3DERR_INVALIDCALL;
    }
    // The cursor image is the system pointer's, so it is already where the pointer is. The position
    // given was sampled at the start of the frame: moving the pointer there would pull it back from
    // where the player has moved it since, and a click would land on the old spot.
    void SetCursorPosition(int32_t, int32_t, uint32_t) override {}
    bool ShowCursor(bool show) override { return ShowColorCursor(show); }

private:
    HRESULT Draw(D3DPRIMITIVETYPE type, const GLDrawData& vertices, uint32_t bytes, uint32_t stride,
                 const GLDrawData& indices, uint32_t indexCount, uint32_t vertexCount)
    {
        // An empty draw succeeds even without the context; any other draw needs it.
        if (!m_context->MakeCurrent() || vertexCount == 0)
            return vertexCount == 0 ? D3D_OK : D3DERR_INVALIDCALL;
        // A stage without a texture, or whose GL object cannot be made, keeps the default entry.
        // Calling Ensure here also covers textures set while another thread held the context.
        GLStageTexture textures[GL_PIPELINE_STAGES];
        for (uint32_t stage = 0; stage < GL_PIPELINE_STAGES; ++stage)
            if (const auto& store = m_stages[stage]; store && store->Ensure())
                textures[stage] = GLStageTexture{store->name, store->bindTarget, store->uniform};
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        // A draw that may write depth ends what is known about the cleared area, whatever part of
        // it the draw covers. With the depth test off GL writes no depth, so such draws keep the
        // record.
        if (m_depth && m_states[D3DRS_ZENABLE] && m_states[D3DRS_ZWRITEENABLE])
            m_clearedDepth = ClearedDepth{};
        bool drawn = m_pipeline->Draw(type, vertices, bytes, stride, indices, indexCount, vertexCount,
                                      m_viewport, textures);
        return drawn ? D3D_OK : D3DERR_INVALIDCALL;
    }

    // The gate for both kinds of texture: the size must fit the caps, the format must be known, a
    // render target must be in the default pool with a colour format, and the memory budget must
    // have room. On the way gl is filled in for the caller.
    bool CheckTexture(uint32_t width, uint32_t height, uint32_t usage, D3DFORMAT format, D3DPOOL pool,
                      GLTextureFormat& gl)
    {
        if (FAILED(CheckTextureSize(width, height, m_caps)) || !TextureFormat(format, gl))
            return false;
        GLFormat color;
        if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !ColorFormat(format, color)))
            return false;
        return SUCCEEDED(
            CheckTextureMemory(pool, m_context->liveBytes, GL_DEVICE_TEXTURE_MEMORY, format, width, height));
    }
    // Same-format copy of a rectangle between two surfaces (whole blocks for the DXT formats).
    HRESULT CopySurface(GLSurface* from, const RECT* sourceRect, GLSurface* to, const POINT* at)
    {
        const D3DSURFACE_DESC& s = from->Desc();
        const D3DSURFACE_DESC& d = to->Desc();
        RECT area;
        int32_t x = 0, y = 0;
        if (HRESULT checked = CheckCopyArea(s, sourceRect, d, at, area, x, y); FAILED(checked))
            return checked;
        int32_t w = area.right - area.left, h = area.bottom - area.top;
        // Same layout on both sides: no copies on the way to GL.
        if (to->Store() && to->Store()->pending)
            to->Store()->Ensure();
        if (m_context->MakeCurrent() && to->UploadFrom(*from, area, x, y))
            return D3D_OK;
        // The slower way, for targets that keep a memory copy or need conversion and for sources
        // that live in GL. The source is copied out first, then written into a lock of the target,
        // whose unlock uploads it if needed.
        std::vector<uint8_t> bytes;
        if (!from->ReadAll(bytes))
            return D3DERR_INVALIDCALL;
        RECT place{x, y, x + w, y + h};
        // A copy that covers the whole target may discard its old bytes. A partial one must read
        // them back first, because the unlock sends the entire level.
        bool whole = x == 0 && y == 0 && w == int32_t(d.Width) && h == int32_t(d.Height);
        D3DLOCKED_RECT locked;
        if (FAILED(to->LockRect(locked, &place, whole ? D3DLOCK_DISCARD : 0)))
            return D3DERR_INVALIDCALL;
        RowCopy copy(s.Format, area, std::max<uint32_t>(FormatBytes(s.Format), 1));
        auto* out = static_cast<uint8_t*>(locked.pBits);
        for (uint32_t row = 0; row < copy.rows; ++row)
        {
            // The source steps by its own pitch and the target by the locked one, so the two
            // surfaces may differ in width. A row that would end beyond the bytes read is left
            // out.
            size_t src = copy.Offset(area.left, area.top, row, from->Pitch());
            if (src + copy.bytes <= bytes.size())
                std::memcpy(out + size_t(row) * size_t(locked.Pitch), &bytes[src], copy.bytes);
        }
        to->UnlockRect();
        return D3D_OK;
    }

    HRESULT MakeSurface(SurfaceKind kind, uint32_t width, uint32_t height, D3DFORMAT format, D3DPOOL pool,
                        uint32_t usage, bool counted, IDirect3DSurface9** surface)
    {
        // At most 16384 per side, so a surface of 4-byte pixels stays within 1 GiB.
        if (width == 0 || height == 0 || width > 16384 || height > 16384)
            return D3DERR_INVALIDCALL;
        auto* made = new GLSurface(m_context, kind, SurfaceDesc(format, pool, usage, width, height), counted);
        if (!made->Create())
        {
            // Released and not simply dropped, so that the destructor deletes the GL names made
            // before the refusal and corrects the context's totals.
            made->Release();
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *surface = made;
        return D3D_OK;
    }

    bool MakeSwapChain(const D3DPRESENT_PARAMETERS& parameters)
    {
        uint32_t width = parameters.BackBufferWidth;
        uint32_t height = parameters.BackBufferHeight;
        // Zero asks for the size of the window. At least 1 is used, as MakeSurface refuses an
        // empty surface.
        if (width == 0 || height == 0)
        {
            int w = 0, h = 0;
            SDL_GetWindowSize(m_context->window, &w, &h);
            width = uint32_t(std::max(w, 1));
            height = uint32_t(std::max(h, 1));
        }
        D3DFORMAT format = parameters.BackBufferFormat;
        GLFormat gl;
        // A back buffer format that GL cannot render to is replaced by 32-bit colour, so the
        // device is still created.
        if (!ColorFormat(format, gl))
            format = D3DFMT_X8R8G8B8;
        IDirect3DSurface9* color = nullptr;
        if (FAILED(MakeSurface(SurfaceKind::Color, width, height, format, D3DPOOL_DEFAULT,
                               D3DUSAGE_RENDERTARGET, false, &color)))
            return false;
        m_backBuffer = static_cast<GLSurface*>(color);
        // The new back buffer is also the current render target, as after creating or resetting a
        // Direct3D device.
        Rebind(m_target, m_backBuffer);
        // The record is compared by address, and a new depth surface may get the address of a
        // deleted one, so it is emptied here.
        m_clearedDepth = ClearedDepth{};
        if (parameters.EnableAutoDepthStencil && IsGLDepthFormat(parameters.AutoDepthStencilFormat))
        {
            IDirect3DSurface9* depth = nullptr;
            if (FAILED(MakeSurface(SurfaceKind::Depth, width, height, parameters.AutoDepthStencilFormat,
                                   D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false, &depth)))
                return false;
            m_autoDepth = static_cast<GLSurface*>(depth);
            Rebind(m_depth, m_autoDepth);
        }
        m_viewport = D3DVIEWPORT9{0, 0, width, height, 0.0f, 1.0f};
        AttachTargets();
        return true;
    }

    void AttachTargets()
    {
        // Rebuilds the framebuffer from m_target and m_depth. Name 0 detaches where there is no
        // surface.
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                               m_target ? m_target->TextureTarget() : GL_TEXTURE_2D,
                               m_target ? m_target->Texture() : 0, m_target ? m_target->Level() : 0);
        // Both attachment points are emptied first. Going from D24S8 to D16 sets only the depth
        // point, and the old stencil buffer would otherwise stay attached with another size.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        if (m_depth)
        {
            GLenum attachment =
                m_depth->Desc().Format == D3DFMT_D16 ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT;
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, m_depth->Renderbuffer());
        }
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        // These follow the targets: the depth test, for instance, is on only while a depth surface
        // is bound.
        ApplyViewport();
        ApplyDepthStates();
    }

    void ApplyViewport()
    {
        // With the upper-left origin GL's window row 0 is the top row, as Direct3D counts.
        glViewport(GLint(m_viewport.X), GLint(m_viewport.Y), GLsizei(m_viewport.Width),
                   GLsizei(m_viewport.Height));
        glDepthRange(double(m_viewport.MinZ), double(m_viewport.MaxZ));
    }

    // Whether the asked depth and stencil clears of the viewport would only write what the bound
    // depth surface holds there since its last clear.
    bool DepthAlreadyCleared(uint32_t flags, float z, uint32_t stencil) const
    {
        const ClearedDepth& cleared = m_clearedDepth;
        const D3DVIEWPORT9& v = m_viewport;
        // The viewport must lie wholly inside the cleared rectangle: after a clear of 640x480 at
        // (0, 0), a viewport of 320x240 at (100, 100) is covered, since 420 <= 640 and 340 <= 480.
        if (cleared.surface != m_depth || v.X < cleared.x || v.Y < cleared.y ||
            v.X + v.Width > cleared.x + cleared.width || v.Y + v.Height > cleared.y + cleared.height)
            return false;
        // Depth is compared exactly, as any other value would have to be written.
        if ((flags & D3DCLEAR_ZBUFFER) && !(cleared.depthKnown && cleared.z == z))
            return false;
        if ((flags & D3DCLEAR_STENCIL) && !(cleared.stencilKnown && cleared.stencil == (stencil & 0xFF)))
            return false;
        return true;
    }
    void NoteDepthCleared(uint32_t flags, float z, uint32_t stencil)
    {
        const D3DVIEWPORT9& v = m_viewport;
        ClearedDepth& cleared = m_clearedDepth;
        // A clear of the same rectangle adds to the record, so depth cleared first and stencil
        // later are both known. A clear of another rectangle starts a new record in which only the
        // values just cleared are known.
        const bool same = cleared.surface == m_depth && cleared.x == v.X && cleared.y == v.Y &&
                          cleared.width == v.Width && cleared.height == v.Height;
        if (!same)
            cleared = ClearedDepth{m_depth, v.X, v.Y, v.Width, v.Height};
        if (flags & D3DCLEAR_ZBUFFER)
        {
            cleared.depthKnown = true;
            cleared.z = z;
        }
        if (flags & D3DCLEAR_STENCIL)
        {
            cleared.stencilKnown = true;
            cleared.stencil = stencil & 0xFF;
        }
    }

    void ApplyDepthStates()
    {
        m_depthStale = false;
        // Without a depth surface the test stays off whatever the render state says.
        if (m_states[D3DRS_ZENABLE] && m_depth)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunction(m_states[D3DRS_ZFUNC]));
        glDepthMask(m_states[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    }

    void UploadRamp()
    {
        // The three separate channel tables become one row of 256 RGBA texels, so a single texture
        // serves all of them. Alpha is filler and not read by the shader.
        std::vector<uint16_t> texels(256 * 4);
        for (int i = 0; i < 256; ++i)
        {
            texels[size_t(i) * 4 + 0] = m_ramp.red[i];
            texels[size_t(i) * 4 + 1] = m_ramp.green[i];
            texels[size_t(i) * 4 + 2] = m_ramp.blue[i];
            texels[size_t(i) * 4 + 3] = 0xFFFF;
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, m_rampTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, 256, 1, 0, GL_RGBA, GL_UNSIGNED_SHORT, texels.data());
        // Worked out once per ramp, so that Present only has to look at the flag when it picks the
        // program.
        m_rampIdentity = IsIdentityRamp(m_ramp);
        glBindTexture(GL_TEXTURE_2D, 0);
        m_rampDirty = false;
    }

    void Capture(uint32_t width, uint32_t height)
    {
        std::vector<uint32_t> rows(size_t(width) * height);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     rows.data());
        // Taken only after the pixels have arrived, so a thread reading the last capture does not
        // wait for the GPU.
        std::lock_guard<std::mutex> hold(g_captureMutex);
        g_captured.resize(rows.size());
        // GL delivers the bottom row of the window first, so the rows are turned over: of 480
        // rows, row 0 is taken from row 479.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(&g_captured[size_t(y) * width], &rows[size_t(height - 1 - y) * width], width * 4);
        g_capturedWidth = width;
        g_capturedHeight = height;
    }

    std::shared_ptr<GLContext> m_context;
    GLuint m_framebuffer = 0;
    GLuint m_program = 0;
    GLuint m_copyProgram = 0;
    GLuint m_rampTexture = 0;
    bool m_rampIdentity = false;
    // The rectangle of the depth surface that holds one cleared depth (and stencil) value: no
    // depth-writing draw has reached it since. The pipeline never writes stencil.
    struct ClearedDepth
    {
        // Only compared by address and not owned.
        const GLSurface* surface = nullptr;
        uint32_t x = 0, y = 0, width = 0, height = 0;
        bool depthKnown = false;
        float z = 0.0f;
        bool stencilKnown = false;
        uint32_t stencil = 0;
    };
    ClearedDepth m_clearedDepth;
    GLuint m_vertexArray = 0;
    bool m_rampDirty = true;
    bool m_depthStale = false; // a depth state set away from the context's thread
    std::unique_ptr<GLPipeline> m_pipeline;
    uint32_t* m_states = nullptr; // the pipeline's render states
    // Stages 0 to 7 can be set, but Draw uses only the first GL_PIPELINE_STAGES of them.
    std::shared_ptr<GLTextureStore> m_stages[8];
    std::vector<std::vector<PALETTEENTRY>> m_palettes;
    uint32_t m_currentPalette = 0;
};

// The entry object. It answers questions about adapters from SDL's list of displays, one adapter
// per display, and creates devices. If the video subsystem did not start it reports no adapters,
// and the calls that take an adapter number then refuse or return an empty list.
class GLDirect3D : public AdapterModes
{
public:
    GLDirect3D() { m_video = StartVideo(); }
    ~GLDirect3D() override
    {
        if (m_video)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    uint32_t GetAdapterCount() override
    {
        return m_video ? uint32_t(std::max(SDL_GetNumVideoDisplays(), 0)) : 0;
    }
    HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t, D3DADAPTER_IDENTIFIER9& identifier) override
    {
        if (adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        identifier = D3DADAPTER_IDENTIFIER9{};
        const char* name = SDL_GetDisplayName(int(adapter));
        const char* driver = SDL_GetCurrentVideoDriver();
        // snprintf cuts long names to the fixed fields and still ends them with a zero. SDL may
        // have no name to give, hence the replacements for null.
        std::snprintf(identifier.Description, sizeof(identifier.Description), "OpenGL 3.3 on %s (%s)",
                      name ? name : "display", driver ? driver : "SDL");
        std::snprintf(identifier.Driver, sizeof(identifier.Driver), "%s", driver ? driver : "SDL");
        return D3D_OK;
    }
    HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE& mode) override
    {
        SDL_DisplayMode desktop;
        if (adapter >= GetAdapterCount() || SDL_GetDesktopDisplayMode(int(adapter), &desktop) != 0)
            return D3DERR_INVALIDCALL;
        mode = D3DDISPLAYMODE{uint32_t(desktop.w), uint32_t(desktop.h), uint32_t(desktop.refresh_rate),
                              D3DFMT_X8R8G8B8};
        return D3D_OK;
    }
    HRESULT CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE, D3DFORMAT, uint32_t usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) override
    {
        if (adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        GLFormat gl;
        // The usage decides the test: depth first, then render target, then plain sampling. The
        // format of the adapter is not looked at.
        if (usage & D3DUSAGE_DEPTHSTENCIL)
            return IsGLDepthFormat(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
        if (usage & D3DUSAGE_RENDERTARGET)
            return ColorFormat(checkFormat, gl) && resourceType != D3DRTYPE_VOLUMETEXTURE
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
        GLTextureFormat texture;
        if (resourceType == D3DRTYPE_VOLUMETEXTURE || !TextureFormat(checkFormat, texture))
            return D3DERR_NOTAVAILABLE;
        // Dynamic textures are rewritten through locks: no block formats.
        if ((usage & D3DUSAGE_DYNAMIC) && IsBlockFormat(checkFormat))
            return D3DERR_NOTAVAILABLE;
        return D3D_OK;
    }
    HRESULT CheckDepthStencilMatch(uint32_t adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                   D3DFORMAT depthStencilFormat) override
    {
        if (adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        return IsGLDepthFormat(depthStencilFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS9& caps) override
    {
        if (adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        caps = BaseCaps();
        caps.AdapterOrdinal = adapter;
        caps.DeviceType = type;
        return D3D_OK;
    }
    HRESULT CreateDevice(uint32_t adapter, D3DDEVTYPE, void* focusWindow, uint32_t, D3DPRESENT_PARAMETERS& p,
                         IDirect3DDevice9** device) override
    {
        if (!device || adapter >= GetAdapterCount())
            return D3DERR_INVALIDCALL;
        *device = nullptr;
        // Owns the GL context and an own window from here on, so an early return cleans up through
        // its destructor.
        auto context = std::make_shared<GLContext>();
        // The handles are SDL windows here. The device window is preferred over the focus window.
        context->window = static_cast<SDL_Window*>(p.hDeviceWindow ? p.hDeviceWindow : focusWindow);
        if (!context->window)
        {
            // A device without a window (the machine probe) gets a hidden one of its own.
            if (!StartVideo())
                return D3DERR_NOTAVAILABLE;
            // Set before the window is made, because SDL chooses the window's pixel format from
            // the GL attributes at that moment.
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
            SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
            context->window = SDL_CreateWindow("", 0, 0, int(PROBE_WINDOW_WIDTH), int(PROBE_WINDOW_HEIGHT),
                                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
            if (!context->window)
            {
                // ownsWindow is not set yet, so the destructor will not give back the video
                // subsystem started above, and it has to happen here.
                SDL_QuitSubSystem(SDL_INIT_VIDEO);
                return D3DERR_NOTAVAILABLE;
            }
            context->ownsWindow = true;
        }
        if (!(SDL_GetWindowFlags(context->window) & SDL_WINDOW_OPENGL))
            return D3DERR_NOTAVAILABLE;
        // Asked for here as well, since a caller's window did not pass through the branch above.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        context->context = SDL_GL_CreateContext(context->window);
        if (!context->context)
            return D3DERR_NOTAVAILABLE;
        // Creating the context has loaded the driver's modules, so they can be found now.
        PinDriverModules();
        auto* made = new GLDevice(context);
        if (!made->Initialise(p))
        {
            made->Release();
            return D3DERR_NOTAVAILABLE;
        }
        *device = made;
        return D3D_OK;
    }

private:
    std::vector<D3DDISPLAYMODE> Modes(uint32_t adapter, D3DFORMAT format) override
    {
        std::vector<D3DDISPLAYMODE> modes;
        if (adapter >= GetAdapterCount() || (format != D3DFMT_X8R8G8B8 && format != D3DFMT_R5G6B5))
            return modes;
        int count = SDL_GetNumDisplayModes(int(adapter));
        // The pixel format of SDL's modes is not looked at: each is reported in the format that
        // was asked for.
        for (int i = 0; i < count; ++i)
        {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(int(adapter), i, &mode) == 0 && mode.w > 0 && mode.h > 0)
                modes.push_back(
                    D3DDISPLAYMODE{uint32_t(mode.w), uint32_t(mode.h), uint32_t(mode.refresh_rate), format});
        }
        // A driver that lists no modes (the offscreen one) offers its desktop.
        D3DDISPLAYMODE desktop;
        if (modes.empty() && SUCCEEDED(GetAdapterDisplayMode(adapter, desktop)))
        {
            desktop.Format = format;
            modes.push_back(desktop);
        }
        auto key = [](const D3DDISPLAYMODE& m) { return std::tuple(m.Width, m.Height, m.RefreshRate); };
        // Sorted by width, then height, then refresh rate. The sort must come first, as
        // std::unique drops only equal neighbours. SDL may list one size several times with
        // different pixel formats, and those entries become one here.
        std::sort(modes.begin(), modes.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
        modes.erase(std::unique(modes.begin(), modes.end(),
                                [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                    modes.end());
        return modes;
    }

    bool m_video = false;
};

} // namespace

IDirect3D9* CreateOpenGLDirect3D()
{
    // Ownership passes to the caller.
    return new GLDirect3D();
}

void SetWindowCapture(bool capture)
{
    // Switching off also frees the stored frame. Switching on stores nothing by itself: a frame
    // appears with the next Present that draws to the window.
    g_captureWindow = capture;
    std::lock_guard<std::mutex> hold(g_captureMutex);
    if (!capture)
    {
        g_captured.clear();
        g_captured.shrink_to_fit();
        g_capturedWidth = g_capturedHeight = 0;
    }
}

bool GetCapturedWindow(std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height)
{
    std::lock_guard<std::mutex> hold(g_captureMutex);
    if (g_captured.empty())
        return false;
    // A copy made under the lock, so a Present on another thread cannot change it afterwards. When
    // the answer is false the arguments are left as they were.
    pixels = g_captured;
    width = g_capturedWidth;
    height = g_capturedHeight;
    return true;
}

} // namespace platform

namespace platform
{

// Lets the calling thread use the device's GL context, once the thread that had it has called
// ReleaseDeviceContext; false while another thread holds it. A device of another kind has no such
// context, so the cast gives null and the answer is true.
bool AcquireDeviceContext(IDirect3DDevice9* device)
{
    if (!device)
        return false;
    auto* gl = dynamic_cast<GLDevice*>(device);
    return !gl || gl->GetContext().Acquire();
}

// Must be called on the thread that holds the context, and gives false elsewhere. Until some
// thread acquires the context again, device calls that need GL fail or leave their GL work for
// later.
bool ReleaseDeviceContext(IDirect3DDevice9* device)
{
    if (!device)
        return false;
    auto* gl = dynamic_cast<GLDevice*>(device);
    return !gl || gl->GetContext().Release();
}

} // namespace platform
