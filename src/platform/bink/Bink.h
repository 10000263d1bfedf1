// The movie decoder as the movie classes call it, over FFmpeg: a handle per open movie that stands
// at a 1-based frame number, decodes the current frame on request, steps and wraps, seeks to the key
// frame before a target and decodes forward, paces itself on the layer's clock, reports the box that
// changed since the previous frame and copies the picture into the surfaces below. Movies are
// recognised by their content, never their name. Track 0 of the sound plays on the DirectSound
// device handed to BinkSetSoundSystem. One thread at a time per handle.
#pragma once

#include <cstdint>

namespace platform
{

class IDirectSound8;

// Open flags.
constexpr uint32_t BINKALPHA = 0x100000;       // texture mode; the alpha plane is always decoded
constexpr uint32_t BINKFROMMEMORY = 0x4000000; // BinkOpen is given a memory image
// Copy flags: the surface number in the low bits, then options.
constexpr uint32_t BINKSURFACEMASK = 0xF;
constexpr uint32_t BINKSURFACE24 = 1;   // B, G, R
constexpr uint32_t BINKSURFACE32 = 3;   // B, G, R, X
constexpr uint32_t BINKSURFACE32A = 5;  // B, G, R, A
constexpr uint32_t BINKSURFACE4444 = 7; // 16-bit A4R4G4B4
constexpr uint32_t BINKSURFACE5551 = 8; // 16-bit X1R5G5B5
constexpr uint32_t BINKSURFACE565 = 10; // 16-bit R5G6B5
constexpr uint32_t BINKSURFACEYUY2 = 13;
constexpr uint32_t BINKSURFACEUYVY = 14;
constexpr uint32_t BINKNOSKIP = 0x80000;     // accepted and ignored: every copy is whole rows
constexpr uint32_t BINKYAINVERT = 0x200000;  // accepted and ignored
constexpr uint32_t BINKCOPYALL = 0x80000000; // copy the whole picture, not only what changed
// Goto flag: land on the key frame at or before the target, without decoding the frames between.
constexpr uint32_t BINKGOTOQUICK = 1;

constexpr int32_t BINK_MAX_RECTS = 8;
constexpr int32_t BINK_FULL_VOLUME = 32768;

struct BINKRECT
{
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

class CBinkMovie;

// The public face of an open movie. Frames and the frame rate (FrameRate / FrameRateDiv frames per
// second, neither ever 0) come from the stream; FrameNum is the current frame, 1 to Frames.
struct BINK
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Frames = 0;
    uint32_t FrameNum = 1;
    uint32_t FrameRate = 0;
    uint32_t FrameRateDiv = 1;
    uint32_t Paused = 0;
    // How often BinkNextFrame wrapped from the last frame to the first since the open or the last
    // goto, so that Frames x Loops + FrameNum keeps growing across wraps.
    uint32_t Loops = 0;
    // Filled by BinkGetRects.
    int32_t NumRects = 0;
    BINKRECT FrameRects[BINK_MAX_RECTS];

    CBinkMovie* movie = nullptr;
};
using HBINK = BINK*;

struct BINKREALTIME
{
    uint32_t FrameNum = 0; // the frame last decoded, 0 before the first
    uint32_t FrameRate = 0;
    uint32_t FrameRateDiv = 1;
    uint32_t Frames = 0;
    uint32_t FramesTime = 0; // milliseconds the movie has been playing
};

struct BINKFRAMEBUFFERS
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    int32_t HasAlphaPlane = 0;
};

// A movie held in memory: BinkOpen reads no byte outside it.
struct BINKMEMORYIMAGE
{
    const void* data = nullptr;
    uint64_t size = 0;
};

// Null when the file or image is not a movie that decodes; the reason is logged. Opened paused at
// frame 1.
HBINK BinkOpen(const char* path, uint32_t flags);
// The image form; BINKFROMMEMORY must be among the flags.
HBINK BinkOpen(const BINKMEMORYIMAGE& image, uint32_t flags);
void BinkClose(HBINK bink);

// Decodes the current frame (nothing when it is decoded already); 0 on success.
int32_t BinkDoFrame(HBINK bink);
// Steps to the next frame, to frame 1 after the last.
void BinkNextFrame(HBINK bink);
// Moves to a frame (1 to Frames); the next BinkDoFrame decodes it, from the key frame before.
void BinkGoto(HBINK bink, uint32_t frame, uint32_t flags);
// Pauses (non-zero) or resumes; returns the new state.
int32_t BinkPause(HBINK bink, int32_t pause);
// Non-zero while it is too early to show the current frame (always while paused).
int32_t BinkWait(HBINK bink);
// Non-zero when the movie has fallen a whole frame behind its clock.
int32_t BinkShouldSkip(HBINK bink);
void BinkGetRealtime(HBINK bink, BINKREALTIME* out, uint32_t frames);
// The box that changed between the previous decoded frame and this one (the whole picture after an
// open or a goto) in FrameRects; returns the number of rectangles, 0 when nothing changed.
int32_t BinkGetRects(HBINK bink, uint32_t flags);
// Copies the decoded frame into a surface of destHeight rows of pitch bytes at (destX, destY);
// without BINKCOPYALL only the box that changed. 0 on success.
int32_t BinkCopyToBuffer(HBINK bink, void* dest, int32_t destPitch, uint32_t destHeight, uint32_t destX,
                         uint32_t destY, uint32_t flags);
int32_t BinkCopyToBufferRect(HBINK bink, void* dest, int32_t destPitch, uint32_t destHeight, uint32_t destX,
                             uint32_t destY, uint32_t srcX, uint32_t srcY, uint32_t srcWidth,
                             uint32_t srcHeight, uint32_t flags);
// 1 when filled.
int32_t BinkGetFrameBuffersInfo(HBINK bink, BINKFRAMEBUFFERS* out);

// The sound system of movies opened afterwards: BinkSetSoundSystem(BinkOpenDirectSound, device).
using BINKSNDSYSOPEN = int32_t (*)(uintptr_t param);
int32_t BinkOpenDirectSound(uintptr_t directSound8);
int32_t BinkSetSoundSystem(BINKSNDSYSOPEN open, uintptr_t param);
// Volume of a sound track, BINK_FULL_VOLUME being full (above it is still full).
void BinkSetVolume(HBINK bink, uint32_t trackId, int32_t volume);
// Keeps the sound going; 0 when there was nothing to do.
int32_t BinkService(HBINK bink);
// Lets go of the picture decoder and every picture it holds, for a movie that is not on show (waiting
// to start, covered, ended). The next call that needs the picture opens the decoder again and decodes
// the frame that was decoded, from the key frame before.
void BinkFreePictures(HBINK bink);
// False after BinkFreePictures until a picture is needed again.
bool BinkHoldsPictures(HBINK bink);

// The layer's clock in microseconds; null restores the monotonic clock. Tests set their own.
using BinkClockFunction = uint64_t (*)();
void SetBinkClock(BinkClockFunction clock);

} // namespace platform
