// The DirectSound back end over OpenAL Soft. DirectSound's left-handed axes become OpenAL's
// right-handed ones by negating z. A 2-D buffer plays as two listener-relative sources at -x and
// +x (its two channels, or its one channel twice), so that pan is the gain of each side. A buffer
// with position notifications is a ring fed to OpenAL's buffer queues in small pieces: a feeder
// thread moves it on a device that plays by itself, the loopback device between render steps.
#pragma once

#include "platform/dsound/DirectSound.h"

#include <cstdint>
#include <memory>
#include <span>

namespace platform
{

// The default output device (ALSOFT_DRIVERS picks it; "null" for headless runs). Without
// ALSOFT_DRIVERS, a machine where no output device opens gets the null output, said in one log line.
// Devices of either kind still open when the process ends through exit() are closed then.
std::shared_ptr<CDSBackend> CreateOpenALBackend();

// A device that renders only on request, as interleaved stereo floats at the given rate; rings
// are fed while it renders, so no thread of its own runs.
std::shared_ptr<CDSBackend> CreateOpenALLoopbackBackend(uint32_t sampleRate);

// Channels of every frame the loopback device renders (interleaved stereo floats).
constexpr uint32_t LOOPBACK_CHANNELS = 2;

// Fills the buffer with whole frames of the loopback device, as many as it holds (a trailing part
// of a frame is left alone); false for a back end that is not a loopback one or not open.
bool RenderOpenALLoopback(CDSBackend& backend, std::span<float> interleavedStereo);

// The device's sources that voices hold now (a 2-D voice two, a positioned one one); sources kept
// for reuse are not counted. -1 for a back end that is not an OpenAL one.
int32_t GetOpenALVoiceSources(CDSBackend& backend);

// Makes the back end's context current on the calling thread; false when it has none.
bool MakeOpenALBackendCurrent(CDSBackend& backend);

} // namespace platform
