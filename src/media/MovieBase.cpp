/*
 * Plays Bink movies into a texture or a plain frame buffer and draws them centred on the screen.
 * Opening creates the decoder and its target; Update then paces frames by Bink's clock or by a
 * master timer, and DecodeToTexture copies the due picture and steps the decoder on. The flags for
 * a decoded frame, a pending start and a needed full copy carry the state between these steps, so
 * they must change together. A cached movie decodes straight from the shared file cache and
 * therefore keeps its entries until the decoder is closed.
 */
#include "media/MovieBase.h"

#include "app/GameWorld.h"
#include "app/Settings.h"
#include "core/Log.h"
#include "image/Material.h"
#include "media/MovieFileCache.h"
#include "media/SoundMan.h"
#include "media/SoundManDX8.h"
#include "platform/bink/Bink.h"
#include "platform/d3d9/D3D9.h"
#include "render/SceneDrawContext.h"
#include "render/TextureCache.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace platform;

namespace
{

constexpr uint32_t MOVIE_MATERIAL_FLAGS = 0x884;
constexpr uint32_t MOVIE_BITMAP_KEEP_PIXELS = 0x800;
constexpr uint32_t MOVIE_COPY_FLAGS = 0x280000;
constexpr int32_t VOICE_CATEGORY = 3;
constexpr const char* MOVIE_MATERIAL_NAME = "Video Buff";

bool g_soundSystemChecked = false;
// Copy formats already named in the log: every cached movie's load asks again, and the log would
// fill with the same line.
std::vector<uint32_t> g_loggedSurfaceFormats;

// Null as soon as the world, its draw context or the rasterizer is missing; movies must also run
// in that state.
CRasterizerInterface* GetWorldRasterizer()
{
    CGameWorld* world = GetGameWorld();
    CSceneDrawContext* context = world ? world->GetSceneDrawContext() : nullptr;
    return context ? context->GetDefaultRasterizer() : nullptr;
}

// 640 gives 1024, 512 stays 512 and 0 gives 1. The second test stops at the highest bit, where
// another shift would yield 0 and never end.
uint32_t NextPowerOfTwo(uint32_t value)
{
    uint32_t power = 1;
    while (power < value && power < 0x80000000u)
        power <<= 1;
    return power;
}

// The acceptable texture formats, most preferred first.
std::vector<uint32_t> GetMovieTextureFormats(bool lowTextureMemory, bool hasAlpha)
{
    // With alpha, just formats that have an alpha channel qualify. Low texture memory puts 16-bit
    // formats ahead of the larger ones: without alpha, X1R5G5B5 moves from last place to before
    // the 24-bit and 32-bit formats.
    if (lowTextureMemory && hasAlpha)
        return {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
    if (lowTextureMemory)
        return {D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8};
    if (hasAlpha)
        return {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
    return {D3DFMT_UYVY, D3DFMT_YUY2, D3DFMT_R5G6B5, D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5};
}

// The format the device chose for the bitmap's custom texture; 0 without one or for a texture of
// another kind (bOtherKind set).
uint32_t GetChosenTextureFormat(CTextureBitmap* bitmap, bool& bOtherKind)
{
    bOtherKind = false;
    QZDTexture* texture = bitmap ? bitmap->GetHardwareTexture() : nullptr;
    if (!texture)
        return 0;
    if (auto* entry = dynamic_cast<CCustomTextureEntry*>(texture))
        return entry->m_format;
    bOtherKind = true;
    return 0;
}

} // namespace

// CMovieBase.

CMovieBase::CMovieBase() = default;

CMovieBase::~CMovieBase()
{
    FreeSource();
    if (m_ownsTimer)
        delete m_timer;
    m_timer = nullptr;
}

// A borrowed image is merely forgotten; a copy made by OpenFromMemory is deleted. The decoder must
// be closed before this, as it reads from the image.
void CMovieBase::FreeSource()
{
    if (m_ownsSource)
        delete[] m_source;
    m_source = nullptr;
    m_ownsSource = false;
}

// Passing the current timer again changes its ownership without deleting it.
void CMovieBase::SetTimer(CBaseMovieTimer* timer, bool owned)
{
    if (timer != m_timer && m_ownsTimer)
        delete m_timer;
    m_timer = timer;
    m_ownsTimer = owned;
}

void CMovieBase::GetTextureScale(float& u, float& v)
{
    u = 0.0f;
    v = 0.0f;
}

bool CMovieBase::Open(const char* path, bool)
{
    m_name = path ? path : "";
    return path != nullptr;
}

// Records the borrowed image but answers false, since the base class has no decoder. The copy
// request is ignored here.
bool CMovieBase::OpenFromMemory(const void* image, bool, bool, int32_t size)
{
    m_name.clear();
    FreeSource();
    m_source = static_cast<const uint8_t*>(image);
    m_sourceSize = size;
    return false;
}

bool CMovieBase::SetPaused(bool paused)
{
    m_paused = paused;
    return true;
}

// Maps a Direct3D format to the Bink surface type for the copy. An unlisted format, 0 included,
// logs an error and leaves the caller's previous type in force. Each known format is logged once
// until ResetMovieSurfaceLog.
uint32_t GetMovieSurfaceType(uint32_t format, uint32_t previous)
{
    struct Row
    {
        uint32_t format;
        uint32_t surface;
        const char* log;
    };
    static const Row table[] = {
        {D3DFMT_R8G8B8, BINKSURFACE24, "Using RGB Texture\n"},
        {D3DFMT_A8R8G8B8, BINKSURFACE32A, "Using ARGB Texture\n"},
        {D3DFMT_X8R8G8B8, BINKSURFACE32, "Using XRGB Texture\n"},
        {D3DFMT_R5G6B5, BINKSURFACE565, "Using R5G6B5 Texture\n"},
        {D3DFMT_X1R5G5B5, BINKSURFACE5551, "Using XR5G5B5 Texture\n"},
        {D3DFMT_A1R5G5B5, BINKSURFACE5551, "Using XR5G5B5 Texture\n"},
        {D3DFMT_A4R4G4B4, BINKSURFACE4444, "Using 4444 Texture\n"},
        {D3DFMT_YUY2, BINKSURFACEYUY2, "Using YUY2 Texture\n"},
        {D3DFMT_UYVY, BINKSURFACEUYVY, "Using UYVY Texture\n"},
    };
    for (const Row& row : table)
    {
        if (row.format == format)
        {
            if (std::find(g_loggedSurfaceFormats.begin(), g_loggedSurfaceFormats.end(), format) ==
                g_loggedSurfaceFormats.end())
            {
                g_loggedSurfaceFormats.push_back(format);
                DebugPrintf("%s", row.log);
            }
            return row.surface;
        }
    }
    DebugPrintf("ERROR: Unknown Texture Format!!!!\n");
    return previous;
}

void ResetMovieSurfaceLog()
{
    g_loggedSurfaceFormats.clear();
}

// QZBinkMovie.

QZBinkMovie::QZBinkMovie()
{
    // Each movie begins with a clock of its own, which AdvanceFrame sets from the frames played. A
    // foreign timer given later makes the movie follow that one instead.
    SetTimer(new CManualTimer(), true);
    m_timerIsOwnManual = true;
    if (!g_soundSystemChecked)
    {
        // Once per process, found or not: movie sound plays through the sound manager's device.
        g_soundSystemChecked = true;
        if (auto* manager = dynamic_cast<CSoundManDX8*>(GetSoundMan()))
            BinkSetSoundSystem(BinkOpenDirectSound, reinterpret_cast<uintptr_t>(manager->GetDirectSound()));
    }
}

// The decoder is closed here because the base destructor, which runs afterwards, frees the memory
// image it may be reading.
QZBinkMovie::~QZBinkMovie()
{
    CloseDecoder();
    m_sideData.reset();
    ReleaseTexture();
}

// The pointer is cleared at the end, so a second call, as from a derived and then the base
// destructor, does nothing.
void QZBinkMovie::CloseDecoder()
{
    if (!m_decoder)
        return;
    BinkPause(m_decoder, 1);
    BinkService(m_decoder);
    BinkClose(m_decoder);
    m_decoder = nullptr;
}

// The flag is what permits the static casts to CManualTimer in Update and AdvanceFrame. A manual
// timer that is not owned counts as a master and is never written to.
void QZBinkMovie::SetTimer(CBaseMovieTimer* timer, bool owned)
{
    CMovieBase::SetTimer(timer, owned);
    m_timerIsOwnManual = owned && dynamic_cast<CManualTimer*>(timer) != nullptr;
}

void QZBinkMovie::GetTextureScale(float& u, float& v)
{
    u = m_uScale;
    v = m_vScale;
}

bool QZBinkMovie::Open(const char* path, bool textureMode)
{
    Stop();
    CloseDecoder();
    m_name = path ? path : "";
    DebugPrintf("Loading Movie File %s...\n", m_name.c_str());
    m_decoder = path ? BinkOpen(path, textureMode ? BINKALPHA : 0) : nullptr;
    // Runs after a failed open too, so that no frame state of the previous movie survives.
    FinishOpen(textureMode);
    m_sideData = path ? LoadMovieSideData(path) : nullptr;
    return m_decoder != nullptr;
}

bool QZBinkMovie::OpenFromMemory(const void* image, bool textureMode, bool copyImage, int32_t size)
{
    Stop();
    CloseDecoder();
    FreeSource();
    // Without a copy, or with a size that is not positive, the image stays the caller's and must
    // outlive the decoder.
    if (image && copyImage && size > 0)
    {
        auto* copy = new uint8_t[uint32_t(size)];
        std::memcpy(copy, image, uint32_t(size));
        m_source = copy;
        m_ownsSource = true;
    }
    else
    {
        m_source = static_cast<const uint8_t*>(image);
    }
    m_sourceSize = size;
    m_name.clear();
    // The decoder never reads outside the image, so one of unknown size does not open.
    BINKMEMORYIMAGE memory;
    memory.data = m_source;
    memory.size = size > 0 ? uint64_t(size) : 0;
    m_decoder = BinkOpen(memory, BINKFROMMEMORY | (textureMode ? BINKALPHA : 0));
    FinishOpen(textureMode);
    return m_decoder != nullptr;
}

void QZBinkMovie::FinishOpen(bool textureMode)
{
    if (m_decoder)
    {
        BinkPause(m_decoder, 1);
        m_decoderLoops = m_decoder->Loops;
        // Pacing needs the frame time with or without a renderer.
        m_halfFrameTime = float(m_decoder->FrameRateDiv) / (2.0f * float(m_decoder->FrameRate));
        BINKFRAMEBUFFERS buffers;
        const bool hasAlpha = BinkGetFrameBuffersInfo(m_decoder, &buffers) && buffers.HasAlphaPlane != 0;
        // Alpha decides the material's masks and texture formats, so a material made for the other
        // case cannot be kept. The test needs the old value of m_hasAlpha and therefore precedes
        // the assignment.
        if (hasAlpha != m_hasAlpha && textureMode && m_material)
            ReleaseTexture();
        m_hasAlpha = hasAlpha;
        CreateTexture(textureMode);
        // Nothing is on show before Play: the decoder's pictures wait until the first frame is due.
        BinkFreePictures(m_decoder);
    }
    // The new picture has to be copied whole, and nothing counts as started until a first frame
    // has been decoded.
    m_fullCopyNeeded = true;
    m_startPending = true;
    m_frameDecoded = false;
    m_frameUndecodable = false;
    m_pictureBehind = false;
}

// Texture mode uses a material, the other mode a frame buffer in the back buffer's format; the two
// are not held at once. Without a rasterizer nothing is made, yet the movie can still keep time.
void QZBinkMovie::CreateTexture(bool textureMode)
{
    CRasterizerInterface* rasterizer = GetWorldRasterizer();
    if (!rasterizer || !m_decoder)
        return;
    const uint32_t width = m_decoder->Width;
    const uint32_t height = m_decoder->Height;
    // Half the duration of one frame: rate 30 with divisor 1 gives 1/60 second. Pacing and seeking
    // both work in this unit.
    m_halfFrameTime = float(m_decoder->FrameRateDiv) / (2.0f * float(m_decoder->FrameRate));

    // Keep what fits this picture; anything else goes first.
    const CLockedSurfaceInfo backBuffer = rasterizer->GetBackBufferInfo();
    bool bKeep = false;
    // The frame buffer must also match the back buffer's current format, because Render copies its
    // rows byte for byte.
    if (m_frameBuffer)
        bKeep = !textureMode && m_frameBuffer->m_width == width && m_frameBuffer->m_height == height &&
                m_frameBuffer->m_pitch == m_frameBuffer->m_bytesPerPixel * width &&
                m_frameBuffer->m_format == backBuffer.m_format;
    else if (m_material)
        bKeep = textureMode && m_material->GetPrimaryBitmap() &&
                m_material->GetPrimaryBitmap()->GetWidth() == width &&
                m_material->GetPrimaryBitmap()->GetHeight() == height;
    if (!bKeep && (m_frameBuffer || m_material))
        ReleaseTexture();

    if (textureMode && !m_material)
    {
        m_material = new CMaterial();
        m_material->CreateFromPixels(nullptr, 4, width, height, ARGB_RED_MASK, ARGB_GREEN_MASK,
                                     ARGB_BLUE_MASK, m_hasAlpha ? ARGB_ALPHA_MASK : 0, MOVIE_MATERIAL_FLAGS,
                                     MOVIE_MATERIAL_NAME, true);
        if (CTextureBitmap* bitmap = m_material->GetPrimaryBitmap())
            bitmap->SetFlags(bitmap->GetFlags() | MOVIE_BITMAP_KEEP_PIXELS);
    }
    else if (!textureMode && !m_frameBuffer)
    {
        // Copied for the pixel format alone. The pointer to the back buffer's bits is cleared, and
        // size and pitch become the movie's: 640 pixels of 4 bytes make a pitch of 2560.
        m_frameBuffer = std::make_unique<CLockedSurfaceInfo>(backBuffer);
        m_frameBuffer->m_bits = nullptr;
        m_frameBuffer->m_width = width;
        m_frameBuffer->m_height = height;
        m_frameBuffer->m_pitch = m_frameBuffer->m_bytesPerPixel * width;
        // Multiplied in 64 bits so that large dimensions do not wrap. The buffer starts zeroed.
        const uint64_t bytes = uint64_t(m_frameBuffer->m_pitch) * height;
        if (bytes > 0)
        {
            m_frameBits.reset(new uint8_t[bytes]());
            m_frameBuffer->m_bits = m_frameBits.get();
        }
    }

    uint32_t format = 0;
    if (m_material)
    {
        const CVideoSettings* video = GetVideoSettings();
        const std::vector<uint32_t> formats =
            GetMovieTextureFormats(video && video->m_lowTextureMemory, m_hasAlpha);
        m_material->SetBlendMode(BLEND_MODE_ALPHA, 0, 0,
                                 (m_material->m_materialFlags & MATERIAL_TWO_SIDED) != 0);
        m_material->m_materialFlags |= 0x200;
        m_material->UpdateRenderFlags();
        m_material->m_renderFlags &= ~(0x40000u | 0x80000u);
        m_material->m_renderFlags |= 0x30000;

        CTextureBitmap* bitmap = m_material->GetPrimaryBitmap();
        // A kept material still has its texture, so its size and scale are left as they are.
        if (bitmap && !bitmap->GetHardwareTexture())
        {
            m_uScale = 1.0f;
            m_vScale = 1.0f;
            m_textureWidth = int32_t(width);
            m_textureHeight = int32_t(height);
            std::vector<uint32_t> tried = formats;
            // The exact picture size is tried first. If the device refuses, the size is rounded
            // up: 640 x 480 becomes 1024 x 512, and the picture covers 0.625 by 0.9375 of it.
            if (rasterizer->CreateCustomTextures(bitmap, tried, m_textureWidth, m_textureHeight, 1, false,
                                                 false, true, false, false) < 0)
            {
                m_textureWidth = int32_t(NextPowerOfTwo(width));
                m_textureHeight = int32_t(NextPowerOfTwo(height));
                tried = formats;
                if (rasterizer->CreateCustomTextures(bitmap, tried, m_textureWidth, m_textureHeight, 1, false,
                                                     false, true, false, false) >= 0)
                {
                    m_uScale = float(width) / float(m_textureWidth);
                    m_vScale = float(height) / float(m_textureHeight);
                }
            }
        }
        bool bOtherKind = false;
        format = GetChosenTextureFormat(bitmap, bOtherKind);
        // A texture of another kind cannot take the movie's copies, so the material is given up.
        // The movie then has no target, and DecodeToTexture answers false.
        if (bOtherKind)
        {
            rasterizer->ReleaseMaterialTextures(m_material);
            delete m_material;
            m_material = nullptr;
        }
    }
    else if (m_frameBuffer)
    {
        format = m_frameBuffer->m_format;
    }
    m_surfaceType = GetMovieSurfaceType(format, m_surfaceType);
}

// The rasterizer lets go of the textures before the material that refers to them is deleted.
void QZBinkMovie::ReleaseTexture()
{
    m_frameBits.reset();
    m_frameBuffer.reset();
    if (m_material)
    {
        if (CRasterizerInterface* rasterizer = GetWorldRasterizer())
            rasterizer->ReleaseMaterialTextures(m_material);
        delete m_material;
        m_material = nullptr;
    }
}

// Sets flags and leaves the decoder alone: it neither rewinds nor lifts a pause set by SetPaused.
// The next Update or UpdateTexture resumes decoding. Just an owned timer is reset, since a shared
// one also drives other movies.
bool QZBinkMovie::Play(bool loop)
{
    m_looping = loop;
    m_finished = false;
    m_startPending = true;
    m_resumePending = true;
    m_loopCount = 0;
    if (m_ownsTimer && m_timer)
        m_timer->Reset();
    return true;
}

// Pausing takes effect at once, resuming at the next Update or UpdateTexture. Without a decoder
// the answer is false.
bool QZBinkMovie::SetPaused(bool paused)
{
    m_paused = paused;
    if (paused && m_decoder)
    {
        BinkPause(m_decoder, 1);
        return true;
    }
    m_resumePending = true;
    return m_decoder != nullptr;
}

bool QZBinkMovie::Stop()
{
    if (m_decoder)
    {
        BinkPause(m_decoder, 1);
        BinkService(m_decoder);
    }
    return false;
}

uint32_t QZBinkMovie::GetFrameCount()
{
    return m_decoder ? m_decoder->Frames : 0;
}

float QZBinkMovie::GetLength()
{
    if (!m_decoder)
        return 0.0f;
    // The rate is a fraction, computed in double: 300 frames at 30000/1001 last 10.01 seconds.
    return float(double(m_decoder->Frames) * m_decoder->FrameRateDiv / m_decoder->FrameRate);
}

float QZBinkMovie::GetTime()
{
    if (!m_decoder)
        return 0.0f;
    return float(double(m_decoder->FrameNum) * m_decoder->FrameRateDiv / m_decoder->FrameRate);
}

uint32_t QZBinkMovie::GetCurrentFrame()
{
    return m_decoder ? m_decoder->FrameNum : 0;
}

// Frames count from 1, and 0 is taken as 1. A quick jump leaves the decoding to later; otherwise
// the picture is decoded and copied here, after which the decoder already stands on the next
// frame. The result tells whether the number lies within the movie, though the jump is requested
// either way.
bool QZBinkMovie::GotoFrame(uint32_t frame, bool quick)
{
    if (!m_decoder)
        return false;
    if (frame == 0)
        frame = 1;
    BinkGoto(m_decoder, frame, quick ? BINKGOTOQUICK : 0);
    // Taken over afresh so that CountLoop does not mistake the jump for a loop.
    m_decoderLoops = m_decoder->Loops;
    m_frameUndecodable = false;
    m_frameDecoded = true;
    m_fullCopyNeeded = true;
    if (!quick)
    {
        DecodeCurrentFrame();
        DecodeToTexture();
    }
    return m_decoder->Frames >= frame;
}

bool QZBinkMovie::GotoTime(float seconds, bool quick)
{
    if (!m_decoder)
        return false;
    // Adding half a frame rounds to the nearest one: at 30 frames per second, 1.0 second gives
    // 30.5 and so frame 30. Negative, oversized or NaN results become 0, which GotoFrame turns
    // into frame 1.
    const double frame = double(seconds + m_halfFrameTime) * m_decoder->FrameRate / m_decoder->FrameRateDiv;
    return GotoFrame(frame > 0.0 && frame < 4294967295.0 ? uint32_t(frame) : 0, quick);
}

bool QZBinkMovie::IsFinished(int32_t)
{
    return m_finished;
}

bool QZBinkMovie::IsAtLastFrame() const
{
    return m_decoder && m_decoder->FrameNum == m_decoder->Frames;
}

// Adds the loops the decoder has made since the last look. While a start is pending the count is
// brought into step without being added, so a wrap left over from before Play does not shift the
// new timing.
void QZBinkMovie::CountLoop()
{
    if (!m_decoder || m_decoder->Loops == m_decoderLoops)
        return;
    if (!m_startPending)
        m_loopCount += m_decoder->Loops - m_decoderLoops;
    m_decoderLoops = m_decoder->Loops;
}

// Volume follows the sound settings even while paused. A pause returns before a pending resume is
// carried out, so that resume waits until the pause ends.
bool QZBinkMovie::Update(float seconds)
{
    if (!m_decoder)
        return false;
    if (CSoundMan* sound = GetSoundMan())
        BinkSetVolume(m_decoder, 0,
                      int32_t(sound->GetCategoryVolume(VOICE_CATEGORY) * float(BINK_FULL_VOLUME)));
    if (m_paused)
        return true;
    if (m_resumePending)
    {
        BinkPause(m_decoder, 0);
        m_resumePending = false;
    }
    if (m_finished && m_timerIsOwnManual)
    {
        // The clock runs on after the end, so that movies slaved to it continue.
        BinkService(m_decoder);
        static_cast<CManualTimer*>(m_timer)->m_time += seconds;
    }
    return AdvanceFrame();
}

// Decodes the frame now due and answers whether there was one. It steps the decoder just if the
// current frame was already decoded; after a copy, PassShownFrame has done that step.
bool QZBinkMovie::AdvanceFrame()
{
    if (m_finished || !m_decoder)
        return false;
    const double frames = m_decoder->Frames;

    if (m_timer && !m_timerIsOwnManual)
    {
        // Slaved: frame f is due from the master's time (f - 0.5) / frame rate on, however far behind.
        bool bDecoded = false;
        // A frame decoded and not yet copied is on show: the next one is the candidate.
        const double candidate = frames * m_loopCount + m_decoder->FrameNum + (m_frameDecoded ? 1.0 : 0.0);
        // Frame f is due at 2f - 1 half frames, counted across loops. For 100 frames, one loop
        // done and frame 3 next, the candidate is 103 and k is 205: at 30 frames per second that
        // is 3.417 seconds.
        double k = 2.0 * candidate - 1.0;
        while (double(m_timer->GetTime()) >= k * double(m_halfFrameTime))
        {
            if (m_frameDecoded)
            {
                // A movie that does not loop must not step past its last frame, as the decoder
                // would wrap to the first.
                if (IsAtLastFrame() && !m_looping)
                    break;
                m_fullCopyNeeded = true;
                BinkNextFrame(m_decoder);
            }
            DecodeCurrentFrame();
            m_frameDecoded = true;
            bDecoded = true;
            // The next frame is due one whole frame later, which is two half frames.
            k += 2.0;
            // Counted while the start may still be pending; clearing the flag first would make an
            // old wrap count as a loop.
            CountLoop();
            m_startPending = false;
            if (!m_looping && IsAtLastFrame())
                break;
        }
        return bDecoded;
    }

    // Nonzero means the frame's time has not come yet by Bink's own clock.
    if (BinkWait(m_decoder))
        return false;
    if (m_frameDecoded)
    {
        if (IsAtLastFrame() && !m_looping)
            return false;
        m_fullCopyNeeded = true;
        BinkNextFrame(m_decoder);
    }
    DecodeCurrentFrame();
    m_frameDecoded = true;
    // Catches up when decoding lags, by at most eight frames a call, so that a slow machine still
    // gets a picture to show.
    for (int32_t skips = 0; skips < 8 && BinkShouldSkip(m_decoder); skips++)
    {
        if (IsAtLastFrame() && !m_looping)
            break;
        m_fullCopyNeeded = true;
        BinkNextFrame(m_decoder);
        DecodeCurrentFrame();
        CountLoop();
    }
    CountLoop();
    // Here the timer is known to be the movie's own, as any other took the branch above. It is set
    // from the frames played: after two loops of 100 frames, frame 5 at 30 per second gives 6.83
    // seconds. Movies slaved to it follow this value.
    if (m_timer)
        static_cast<CManualTimer*>(m_timer)->m_time =
            float((frames * m_loopCount + m_decoder->FrameNum) * 2.0 * m_halfFrameTime);
    m_startPending = false;
    return true;
}

// Also serves movies that are drawn without an Update before: it carries out a pending resume and
// tries for the first frame itself.
bool QZBinkMovie::UpdateTexture()
{
    if (m_decoder && m_resumePending)
    {
        BinkPause(m_decoder, 0);
        m_resumePending = false;
    }
    if (m_startPending)
        AdvanceFrame();
    return DecodeToTexture();
}

// While covered, the picture is not decoded; its number is kept so that DecodeToTexture can decode
// it later if it is needed. Otherwise a decoding failure is remembered, so that the copy's error
// is not blamed on the texture.
void QZBinkMovie::DecodeCurrentFrame()
{
    if (m_covered)
    {
        m_pictureBehind = true;
        m_behindFrame = m_decoder->FrameNum;
        m_frameUndecodable = false;
        BinkFreePictures(m_decoder);
        return;
    }
    m_pictureBehind = false;
    m_frameUndecodable = BinkDoFrame(m_decoder) != 0;
}

// Expects the texture still locked and unlocks it itself; the caller's normal unlock is skipped in
// this case.
void QZBinkMovie::HandleTextureFault(CRasterizerInterface* rasterizer)
{
    DebugPrintf("Error accessing dynamic texture memory!\n");
    // Saved once, when safe mode is turned on, not at every frame that faults again.
    CVideoSettings* video = GetVideoSettings();
    if (video && video->m_safeMode != 1)
    {
        video->m_safeMode = 1;
        if (CSettings* settings = GetSettings())
            settings->Save();
    }
    rasterizer->UnlockTexture(m_material->GetPrimaryBitmap(), 0);
    rasterizer->FlushTextureCache();
}

// Ends the time on show of the current frame. The last frame of a movie that does not loop sets
// m_finished instead of stepping, since a step would wrap to the first. Clearing m_frameDecoded
// tells AdvanceFrame that the step is already done.
void QZBinkMovie::PassShownFrame()
{
    if (!m_frameDecoded)
        return;
    if (IsAtLastFrame() && !m_looping)
        m_finished = true;
    else
        BinkNextFrame(m_decoder);
    CountLoop();
    m_frameDecoded = false;
}

// Copies the frame on show to the texture or frame buffer and passes it. False means that there
// was nothing to copy, no usable target, or a failed copy; in the last case the frame has been
// passed all the same, so the movie does not hang on it.
bool QZBinkMovie::DecodeToTexture()
{
    if (!m_decoder)
        return false;
    if (m_covered)
    {
        if (m_startPending)
            return false;
        // Time goes on as if the picture had been copied; it is copied whole when it shows again.
        // Its texture is not even asked after: that would make it again after a flush.
        m_fullCopyNeeded = true;
        PassShownFrame();
        return true;
    }
    CRasterizerInterface* rasterizer = GetWorldRasterizer();
    CTextureBitmap* bitmap = m_material ? m_material->GetPrimaryBitmap() : nullptr;
    bool bClear = false;
    if (m_material)
    {
        if (!rasterizer || !bitmap)
            return false;
        // Status 1 requires the surface to be zeroed as well as copied whole; status 2 requires
        // just the whole copy.
        const int32_t status = rasterizer->GetCustomTextureStatus(bitmap);
        if (status == 1)
        {
            bClear = true;
            m_fullCopyNeeded = true;
        }
        else if (status == 2)
        {
            m_fullCopyNeeded = true;
        }
    }
    // Continues without a new frame if a full copy is owed, which refills a texture whose content
    // was lost.
    if ((!m_frameDecoded && !m_fullCopyNeeded) || m_startPending)
        return false;
    if (m_pictureBehind)
    {
        // The decoder has moved on to the next frame: the one on show is decoded by its number.
        const uint32_t next = m_decoder->FrameNum;
        m_decoder->FrameNum = m_behindFrame;
        m_frameUndecodable = BinkDoFrame(m_decoder) != 0;
        // Put back so that pacing and the test for the last frame see the decoder where it really
        // stands.
        m_decoder->FrameNum = next;
        m_pictureBehind = false;
    }

    uint32_t flags = m_surfaceType | MOVIE_COPY_FLAGS;
    const uint32_t width = m_decoder->Width;
    const uint32_t height = m_decoder->Height;
    bool bFull = m_fullCopyNeeded;
    if (!bFull && width > 0 && height > 0)
    {
        const int32_t count = BinkGetRects(m_decoder, 0);
        uint64_t changed = 0;
        for (int32_t i = 0; i < count && i < BINK_MAX_RECTS; i++)
            changed += uint64_t(std::max(0, m_decoder->FrameRects[i].Width)) *
                       uint64_t(std::max(0, m_decoder->FrameRects[i].Height));
        // Above 75 percent the whole picture is copied. Of 640 x 480, 240000 changed pixels give
        // 78 and a full copy; 230400 give exactly 75 and a partial one. Negative sizes count as 0.
        bFull = changed * 100 / (uint64_t(width) * height) > 75;
    }

    CLockedSurfaceInfo target;
    if (m_material)
    {
        if (!rasterizer->LockTexture(bitmap, 0, target, bFull))
            return false;
    }
    else
    {
        if (!m_frameBuffer || !m_frameBuffer->m_bits)
            return false;
        target = *m_frameBuffer;
    }
    // The lock succeeded by now, so this exit has to release it.
    if (!target.m_bits || target.m_width == 0 || target.m_height == 0)
    {
        if (m_material)
            rasterizer->UnlockTexture(bitmap, 0);
        return false;
    }

    // The target may be smaller or larger than the picture, so the copy is limited to what both
    // have.
    const uint32_t copyWidth = std::min(width, target.m_width);
    const uint32_t copyHeight = std::min(height, target.m_height);
    // Clears whole rows, so the part of a larger texture outside the picture holds no leftovers.
    if (bClear)
    {
        for (uint32_t y = 0; y < target.m_height; y++)
            std::memset(static_cast<uint8_t*>(target.m_bits) + size_t(y) * target.m_pitch, 0,
                        size_t(target.m_bytesPerPixel) * target.m_width);
    }
    // Recomputed from the surface really locked: 640 columns in a width of 1024 give 0.625.
    m_uScale = float(copyWidth) / float(target.m_width);
    m_vScale = float(copyHeight) / float(target.m_height);
    if (bFull)
    {
        flags |= BINKCOPYALL;
        m_fullCopyNeeded = false;
    }
    BINKREALTIME realtime;
    BinkGetRealtime(m_decoder, &realtime, 0);
    // Counted from 0, to look up the frame's offset in Render. It must be read before
    // PassShownFrame moves the decoder.
    m_frameIndex = realtime.FrameNum - 1;

    int32_t result = 0;
    if (width == target.m_width && height == target.m_height)
        result =
            BinkCopyToBuffer(m_decoder, target.m_bits, int32_t(target.m_pitch), target.m_height, 0, 0, flags);
    else
        result = BinkCopyToBufferRect(m_decoder, target.m_bits, int32_t(target.m_pitch), target.m_height, 0,
                                      0, 0, 0, copyWidth, copyHeight, flags);
    // A frame the decoder could not decode is no fault of the texture: the movie goes on (and ends)
    // without it, and safe mode is left alone.
    const bool bTextureFault = result != 0 && m_material && !m_frameUndecodable;
    if (result != 0 && m_frameUndecodable)
        DebugPrintf("QZBinkMovie: frame %u of %s could not be decoded\n", m_decoder->FrameNum,
                    m_name.empty() ? "a movie in memory" : m_name.c_str());

    // Comes after the copy and the log line, which both need the decoder on the shown frame.
    PassShownFrame();
    if (bTextureFault)
        HandleTextureFault(rasterizer);
    else if (m_material)
        rasterizer->UnlockTexture(bitmap, 0);
    // The last picture is in the texture or frame buffer now; a copy asked for again decodes it again.
    if (m_finished)
        BinkFreePictures(m_decoder);
    return result == 0;
}

// Blanks a texture of status 1 ahead of its first picture. Any other status, or a missing part,
// leaves everything untouched and answers false.
bool QZBinkMovie::ReadyTexture()
{
    CRasterizerInterface* rasterizer = GetWorldRasterizer();
    CTextureBitmap* bitmap = m_material ? m_material->GetPrimaryBitmap() : nullptr;
    if (!m_decoder || !rasterizer || !bitmap || rasterizer->GetCustomTextureStatus(bitmap) != 1)
        return false;
    CLockedSurfaceInfo target;
    if (!rasterizer->LockTexture(bitmap, 0, target, true))
        return false;
    if (target.m_bits)
        for (uint32_t y = 0; y < target.m_height; y++)
            std::memset(static_cast<uint8_t*>(target.m_bits) + size_t(y) * target.m_pitch, 0,
                        size_t(target.m_bytesPerPixel) * target.m_width);
    rasterizer->UnlockTexture(bitmap, 0);
    // The first copy is whole all the same: the picture has not been copied yet.
    m_fullCopyNeeded = true;
    return target.m_bits != nullptr;
}

// Side data, when present, gives the picture size in place of the decoder's; a negative size there
// leaves the position as constructed. A 640 x 480 picture on 1024 x 768 lands at (192, 144), and a
// picture wider than the screen gets a negative x, which Render clips in frame buffer mode.
CScreenPoint QZBinkMovie::GetCentredPosition(CRasterizerInterface* rasterizer) const
{
    CScreenPoint position;
    int32_t pictureWidth = m_decoder ? int32_t(m_decoder->Width) : 0;
    int32_t pictureHeight = m_decoder ? int32_t(m_decoder->Height) : 0;
    if (m_sideData)
    {
        pictureWidth = m_sideData->pictureWidth;
        pictureHeight = m_sideData->pictureHeight;
    }
    if (!m_sideData || (pictureWidth >= 0 && pictureHeight >= 0))
    {
        int32_t targetWidth = 0;
        int32_t targetHeight = 0;
        if (rasterizer)
        {
            const CLockedSurfaceInfo info = rasterizer->GetBackBufferInfo();
            targetWidth = int32_t(info.m_width);
            targetHeight = int32_t(info.m_height);
        }
        else if (CGameWorld* world = GetGameWorld())
        {
            targetWidth = world->GetScreenWidth();
            targetHeight = world->GetScreenHeight();
        }
        position.x = (targetWidth - pictureWidth) / 2;
        position.y = (targetHeight - pictureHeight) / 2;
    }
    return position;
}

// Yields the area touched by at least one frame and the area covered by all frames. The extremes
// start at 0 because frames without an offset stay in place. For x 50, width 100 and offsets from
// -5 to 10, the first spans 45 to 160, the second 60 to 145. Offsets spread wider than the picture
// turn the second inside out, with left beyond right.
bool QZBinkMovie::GetDrawnAreas(CMovieArea& anyFrame, CMovieArea& everyFrame) const
{
    if (!m_decoder || !m_material)
        return false;
    const CScreenPoint at = GetCentredPosition(GetWorldRasterizer());
    // Frames past the offsets are not moved.
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (uint32_t i = 0; m_sideData && i < m_sideData->offsetCount; i++)
    {
        const CMovieOffset& offset = m_sideData->offsets[i];
        minX = std::min(minX, offset.x);
        minY = std::min(minY, offset.y);
        maxX = std::max(maxX, offset.x);
        maxY = std::max(maxY, offset.y);
    }
    const float width = float(m_textureWidth) * m_uScale;
    const float height = float(m_textureHeight) * m_vScale;
    anyFrame = {float(at.x + minX), float(at.y + minY), float(at.x + maxX) + width, float(at.y + maxY) + height};
    everyFrame = {float(at.x + maxX), float(at.y + maxY), float(at.x + minX) + width, float(at.y + minY) + height};
    return true;
}

bool QZBinkMovie::Render(CSceneDrawContext* context, bool* backBufferLocked, const CScreenPoint* position)
{
    // Brings the picture up to date first, as this also sets the frame index and the scales used
    // below.
    UpdateTexture();
    if (m_startPending)
        return false;
    if (m_covered)
        return true; // under an opaque picture: drawn as far as anyone can see
    CRasterizerInterface* rasterizer = context ? context->GetDefaultRasterizer() : nullptr;
    // Drawing through the device needs the back buffer unlocked; the caller's flag is updated to
    // match.
    if (rasterizer && backBufferLocked && *backBufferLocked)
    {
        rasterizer->UnlockBackBuffer();
        *backBufferLocked = false;
    }

    CScreenPoint at = position ? *position : GetCentredPosition(rasterizer);
    if (m_sideData)
    {
        // Moves the picture by the offset of the frame last copied; a frame without one stays
        // where it is.
        if (const CMovieOffset* offset = m_sideData->GetOffset(m_frameIndex))
        {
            at.x += offset->x;
            at.y += offset->y;
        }
    }

    if (m_material)
    {
        if (!context || !rasterizer)
            return false;
        CCamera camera;
        // At (-1, 0, 0) looking at the origin with +Z up: the identity rotation.
        camera.SetXForm(CXForm(C3DVector(-1.0f, 0.0f, 0.0f)));
        camera.SetNear(0.5f);
        camera.SetFar(10.0f);
        context->SetCamera(camera, nullptr);
        if (!context->BeginScene(nullptr, nullptr, true))
        {
            context->EndScene();
            return false;
        }
        // Texture size times scale gives back the picture's size: 1024 x 0.625 is 640.
        const float width = float(m_textureWidth) * m_uScale;
        const float height = float(m_textureHeight) * m_vScale;
        // A picture position: the rasterizer moves screen vertices into a letterboxed picture.
        const float left = float(at.x);
        const float top = float(at.y);
        context->DrawScreenRect(left, top, left + width, top + height, 0.0f, 0.0f, m_uScale, m_vScale,
                                m_material, 0xFFFFFFFFu);
        context->FlushDeferred();
        context->EndScene();
        return true;
    }

    if (m_frameBuffer)
    {
        if (!rasterizer || !m_frameBuffer->m_bits)
            return false;
        CLockedSurfaceInfo* backBuffer = rasterizer->LockBackBuffer();
        if (!backBuffer)
            return false;
        // The back buffer stays locked on return, also when the formats differ below, and the flag
        // hands the unlocking to the caller.
        if (backBufferLocked)
            *backBufferLocked = true;
        if (!backBuffer->m_bits || backBuffer->m_bytesPerPixel != m_frameBuffer->m_bytesPerPixel)
            return false;
        // A negative position skips that many source columns or rows.
        const int64_t sourceX = at.x < 0 ? -int64_t(at.x) : 0;
        const int64_t sourceY = at.y < 0 ? -int64_t(at.y) : 0;
        const int64_t targetX = std::max<int64_t>(at.x, 0);
        const int64_t targetY = std::max<int64_t>(at.y, 0);
        // Limited by what remains in both buffers. For x -80, a picture 800 wide and a screen 640
        // wide, 80 columns are skipped and min(720, 640) = 640 are copied. A picture wholly
        // outside gives 0 or less, and the loop copies nothing.
        const int64_t columns = std::min<int64_t>(int64_t(m_frameBuffer->m_width) - sourceX,
                                                  int64_t(backBuffer->m_width) - targetX);
        const int64_t rows = std::min<int64_t>(int64_t(m_frameBuffer->m_height) - sourceY,
                                               int64_t(backBuffer->m_height) - targetY);
        const size_t bytesPerPixel = backBuffer->m_bytesPerPixel;
        for (int64_t row = 0; columns > 0 && row < rows; row++)
        {
            uint8_t* to = static_cast<uint8_t*>(backBuffer->m_bits) +
                          size_t(targetY + row) * backBuffer->m_pitch + size_t(targetX) * bytesPerPixel;
            const uint8_t* from = static_cast<const uint8_t*>(m_frameBuffer->m_bits) +
                                  size_t(sourceY + row) * m_frameBuffer->m_pitch +
                                  size_t(sourceX) * bytesPerPixel;
            std::memcpy(to, from, size_t(columns) * bytesPerPixel);
        }
        return true;
    }
    return false;
}

// QZCachedBinkMovie.

QZCachedBinkMovie::~QZCachedBinkMovie()
{
    // The decoder reads the cache entry's memory, so it is closed before the entry is released;
    // the base destructor would do so too late.
    Stop();
    CloseDecoder();
    ReleaseEntries();
}

// The pointers are cleared so that a later call does not release the same entry twice.
void QZCachedBinkMovie::ReleaseEntries()
{
    if (m_movieEntry)
        m_movieEntry->Release();
    if (m_sideDataEntry)
        m_sideDataEntry->Release();
    m_movieEntry = nullptr;
    m_sideDataEntry = nullptr;
}

bool QZCachedBinkMovie::Open(const char* path, bool textureMode)
{
    // The old decoder goes before the entries it reads from, and these before new ones are
    // acquired.
    Stop();
    CloseDecoder();
    ReleaseEntries();
    m_sideData.reset();
    CMovieFileCache* cache = GetMovieFileCache();
    m_movieEntry = cache && path ? cache->Acquire(path) : nullptr;
    if (!m_movieEntry)
    {
        // Named even so: whoever counts it as finished says which file did not open.
        m_name = path ? path : "";
        return false;
    }
    const std::string companion = GetMovieSideDataPath(path);
    if (!companion.empty())
    {
        // The side data must be in place before the open below, which leaves it alone. Its entry
        // is held as long as the movie's.
        m_sideDataEntry = cache->Acquire(companion.c_str());
        if (m_sideDataEntry)
            m_sideData = LoadMovieSideData(m_sideDataEntry->GetData(), m_sideDataEntry->GetSize());
    }
    // The entry's size bounds the decoder's reads of a damaged file.
    return QZBinkMovie::OpenFromMemory(m_movieEntry->GetData(), textureMode, false,
                                       int32_t(std::min<uint32_t>(m_movieEntry->GetSize(), INT32_MAX)));
}

bool QZCachedBinkMovie::OpenFromMemory(const void* image, bool textureMode, bool copyImage, int32_t size)
{
    // The image now comes from the caller, so the entries of an earlier cached movie are given
    // back once its decoder is closed.
    Stop();
    CloseDecoder();
    ReleaseEntries();
    return QZBinkMovie::OpenFromMemory(image, textureMode, copyImage, size);
}
