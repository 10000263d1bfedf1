// Video capture into an uncompressed AVI file: the first BeginVideoCapture opens the file and takes
// the frame, later calls append. One capture exists per process; a failed open leaves none, so the
// next call starts afresh, and a failed frame write ends the capture. Main thread only.
#pragma once

#include <cstdint>
#include <string>

class CVideoCapture
{
public:
    // 1 when the frame was taken (capture open), 0 when opening failed. bitmap is a DIB section of
    // the GDI layer; fps must be at least 1.
    static int32_t BeginVideoCapture(const char* path, int32_t framesPerSecond, void* bitmap);
    // Appends one frame, rows written bottom first whatever the section's order; nothing without a
    // capture.
    static void AddCaptureFrame(void* bitmap);
    static void EndVideoCapture();

    static bool IsCapturing();
    // Why the last capture ended on a frame it could not take, or its file could not be made; empty
    // while frames are taken.
    static const std::string& GetFailure();
    // Frames written since the capture opened.
    static int32_t GetFrameIndex();
};
