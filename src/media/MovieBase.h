// Movie playback: the movie interface CMovieBase with its clocks, QZBinkMovie that decodes a movie
// file or memory image and copies its frames into a dynamic texture of its own material (texture
// mode) or into a system-memory picture that goes straight onto the back buffer (surface mode), and
// QZCachedBinkMovie that plays from the world's movie file cache. A movie paces itself on the
// decoder's clock and publishes its time on its own manual timer, or is slaved to another movie's
// timer so that layered movies stay frame-locked. Main thread only.
#pragma once

#include "media/MovieSideData.h"
#include "render/RasterizerInterface.h"

#include <cstdint>
#include <memory>
#include <string>

class CMaterial;
class CMovieFileCacheEntry;
class CSceneDrawContext;

namespace platform
{
struct BINK;
}

// The time source of a movie.
class CBaseMovieTimer
{
public:
    virtual ~CBaseMovieTimer() = default;
    virtual void Update(float argument) { (void)argument; }
    virtual void Reset() = 0;
    // Seconds.
    virtual float GetTime() = 0;
};

// A clock that nothing advances by itself: its movie writes it or adds to it.
class CManualTimer : public CBaseMovieTimer
{
public:
    void Reset() override { m_time = 0.0f; }
    float GetTime() override { return m_time; }

    float m_time = 0.0f;
};

// A rectangle of the back buffer.
struct CMovieArea
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;

    bool Contains(const CMovieArea& other) const
    {
        return left <= other.left && top <= other.top && right >= other.right && bottom >= other.bottom;
    }
};

class CMovieBase
{
public:
    CMovieBase();
    virtual ~CMovieBase();
    CMovieBase(const CMovieBase&) = delete;
    CMovieBase& operator=(const CMovieBase&) = delete;

    // Deletes the old timer when it was owned; the movie does not own a shared timer.
    virtual void SetTimer(CBaseMovieTimer* timer, bool owned);
    // The used fraction of the texture, width and height.
    virtual void GetTextureScale(float& u, float& v);
    // Per-tick pacing: decodes the frames that are due; false without a decoder.
    virtual bool Update(float seconds) = 0;
    virtual bool Open(const char* path, bool textureMode);
    // size -1 when unknown.
    virtual bool OpenFromMemory(const void* image, bool textureMode, bool copyImage, int32_t size);
    // Starts from where the decoder stands: it never rewinds.
    virtual bool Play(bool loop) = 0;
    virtual bool SetPaused(bool paused);
    virtual bool Stop() = 0;
    virtual uint32_t GetFrameCount() = 0;
    virtual float GetLength() = 0;
    virtual bool GotoFrame(uint32_t frame, bool quick) = 0;
    virtual bool GotoTime(float seconds, bool quick) = 0;
    virtual float GetTime() = 0;
    // 1-based.
    virtual uint32_t GetCurrentFrame() = 0;
    // Copies the due picture into the texture or frame buffer.
    virtual bool UpdateTexture() = 0;
    virtual CMaterial* GetMaterial() = 0;
    // Draws the movie full screen; backBufferLocked is the caller's slot for the held back-buffer
    // lock, position an optional pair of pixel coordinates.
    virtual bool Render(CSceneDrawContext* context, bool* backBufferLocked, const CScreenPoint* position) = 0;
    virtual bool IsFinished(int32_t ignored) = 0;

    const std::string& GetName() const { return m_name; }
    CBaseMovieTimer* GetTimer() const { return m_timer; }
    bool IsPaused() const { return m_paused; }

protected:
    void FreeSource();

    std::string m_name;
    const uint8_t* m_source = nullptr;
    CBaseMovieTimer* m_timer = nullptr;
    int32_t m_sourceSize = -1;
    bool m_ownsSource = false;
    bool m_ownsTimer = false;
    bool m_paused = false;
};

// Bink copy-surface numbers by the texture's Direct3D format; an unknown format keeps the old number
// and is logged. Each known format is logged the first time only.
uint32_t GetMovieSurfaceType(uint32_t format, uint32_t previous);
// Forgets which formats were logged: the next movie of each format names it again.
void ResetMovieSurfaceLog();

class QZBinkMovie : public CMovieBase
{
public:
    QZBinkMovie();
    ~QZBinkMovie() override;

    void SetTimer(CBaseMovieTimer* timer, bool owned) override;
    void GetTextureScale(float& u, float& v) override;
    bool Update(float seconds) override;
    bool Open(const char* path, bool textureMode) override;
    bool OpenFromMemory(const void* image, bool textureMode, bool copyImage, int32_t size) override;
    bool Play(bool loop) override;
    bool SetPaused(bool paused) override;
    bool Stop() override;
    uint32_t GetFrameCount() override;
    float GetLength() override;
    bool GotoFrame(uint32_t frame, bool quick) override;
    bool GotoTime(float seconds, bool quick) override;
    float GetTime() override;
    uint32_t GetCurrentFrame() override;
    bool UpdateTexture() override;
    CMaterial* GetMaterial() override { return m_material; }
    bool Render(CSceneDrawContext* context, bool* backBufferLocked, const CScreenPoint* position) override;
    bool IsFinished(int32_t ignored) override;

    bool HasAlpha() const { return m_hasAlpha; }
    bool IsOpen() const { return m_decoder != nullptr; }
    bool IsLooping() const { return m_looping; }
    uint32_t GetLoopCount() const { return m_loopCount; }
    uint32_t GetFrameIndex() const { return m_frameIndex; }
    uint32_t GetSurfaceType() const { return m_surfaceType; }
    int32_t GetTextureWidth() const { return m_textureWidth; }
    int32_t GetTextureHeight() const { return m_textureHeight; }
    const CLockedSurfaceInfo* GetFrameBuffer() const { return m_frameBuffer.get(); }
    const CMovieSideData* GetSideData() const { return m_sideData.get(); }
    platform::BINK* GetDecoder() const { return m_decoder; }
    // Makes the texture on the device and clears it now, as the first copy would: a movie opened
    // ahead of its play then copies its first picture without waiting for either. False when there
    // is no texture to ready.
    bool ReadyTexture();
    // Where the picture goes on the back buffer when no position is given (side data offsets
    // included).
    CScreenPoint GetCentredPosition(CRasterizerInterface* rasterizer) const;
    // What its drawings at the centred position fill, whichever frame is on show: some frame's
    // drawing may reach anywhere in the first area, every frame's fills the second (empty when the
    // side data moves it further than its size). False when the movie draws no texture.
    bool GetDrawnAreas(CMovieArea& anyFrame, CMovieArea& everyFrame) const;
    // Whether its drawing hides what lies under it: a picture without alpha, on show.
    bool IsOpaqueOnShow() const { return m_decoder && m_material && !m_hasAlpha && !m_startPending; }
    // A covered movie keeps its time but is neither decoded, copied nor drawn; the picture on show
    // is decoded and copied whole once it is uncovered.
    void SetCovered(bool covered) { m_covered = covered; }
    bool IsCovered() const { return m_covered; }

protected:
    void CloseDecoder();
    // What Open and OpenFromMemory share once BinkOpen has run.
    void FinishOpen(bool textureMode);
    void CreateTexture(bool textureMode);
    void ReleaseTexture();
    bool AdvanceFrame();
    bool DecodeToTexture();
    // The decoded frame is on show: the decoder moves to the next, or the movie ends.
    void PassShownFrame();
    // Counts the decoder's wraps since the last look (none while a start is pending).
    void CountLoop();
    bool IsAtLastFrame() const;
    // The copy into a locked texture failed: the machine starts in safe mode next time.
    void HandleTextureFault(CRasterizerInterface* rasterizer);
    // Decodes the current frame and remembers whether it could be decoded.
    void DecodeCurrentFrame();

    std::unique_ptr<CMovieSideData> m_sideData;
    platform::BINK* m_decoder = nullptr;
    uint32_t m_surfaceType = 0;
    CMaterial* m_material = nullptr;
    int32_t m_textureWidth = 0;
    int32_t m_textureHeight = 0;
    float m_uScale = 1.0f;
    float m_vScale = 1.0f;
    std::unique_ptr<CLockedSurfaceInfo> m_frameBuffer;
    std::unique_ptr<uint8_t[]> m_frameBits;
    float m_halfFrameTime = 0.0f;
    uint32_t m_loopCount = 0;
    uint32_t m_frameIndex = 0;
    uint32_t m_decoderLoops = 0; // the decoder's wrap count when last looked at
    bool m_frameDecoded = false;
    bool m_frameUndecodable = false; // the decoder could not decode the current frame
    bool m_resumePending = false;
    bool m_startPending = true;
    bool m_hasAlpha = false;
    bool m_looping = false;
    bool m_finished = false;
    bool m_fullCopyNeeded = false;
    bool m_timerIsOwnManual = false;
    bool m_covered = false;
    bool m_pictureBehind = false; // the picture on show was not decoded while covered
    uint32_t m_behindFrame = 0;   // its frame number
};

// A movie played in place from the bytes of the world's movie file cache, holding the file and its
// side-data companion while it is open.
class QZCachedBinkMovie : public QZBinkMovie
{
public:
    QZCachedBinkMovie() = default;
    ~QZCachedBinkMovie() override;

    bool Open(const char* path, bool textureMode) override;
    bool OpenFromMemory(const void* image, bool textureMode, bool copyImage, int32_t size) override;

    const CMovieFileCacheEntry* GetMovieEntry() const { return m_movieEntry; }
    const CMovieFileCacheEntry* GetSideDataEntry() const { return m_sideDataEntry; }

private:
    void ReleaseEntries();

    CMovieFileCacheEntry* m_movieEntry = nullptr;
    CMovieFileCacheEntry* m_sideDataEntry = nullptr;
};
