/*
 * Records bitmaps as frames of an uncompressed AVI file through Video for Windows. There is a
 * single capture, held in g_capture, and its open file is what marks it as running.
 * BeginVideoCapture opens the file, makes the streams, sets the format and writes the first frame;
 * AddCaptureFrame appends further ones until EndVideoCapture closes the file. A failure while
 * setting up or adding a frame closes the capture and leaves its reason in g_failure, which
 * outlives it.
 */
#include "media/VideoCapture.h"

#include "core/Log.h"
#include "platform/gdi/Gdi.h"
#include "platform/vfw/AviFile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t REQUIRED_VFW_VERSION = 0x109FFFF;
constexpr size_t CAPTURE_PATH_LIMIT = 260;

// The file, its streams and the next frame's index. The pointers are released by CloseCapture
// alone, which then resets the whole struct.
struct CaptureState
{
    platform::PAVIFILE file = nullptr;
    platform::PAVISTREAM stream = nullptr;
    platform::PAVISTREAM compressed = nullptr;
    int32_t frameIndex = 0;
    std::string path;
};

CaptureState g_capture;
std::string g_failure;

std::string ErrorText(int error, const char* otherwise)
{
    return error != 0 ? std::strerror(error) : otherwise;
}

// Releases whatever was made and leaves no capture.
void CloseCapture()
{
    // Streams go before the file they belong to. AVIFileExit balances the AVIFileInit in
    // BeginVideoCapture, so this must run only after that call.
    if (g_capture.compressed)
        platform::AVIStreamRelease(g_capture.compressed);
    if (g_capture.stream)
        platform::AVIStreamRelease(g_capture.stream);
    if (g_capture.file)
        platform::AVIFileRelease(g_capture.file);
    platform::AVIFileExit();
    g_capture = CaptureState();
}

} // namespace

bool CVideoCapture::IsCapturing()
{
    return g_capture.file != nullptr;
}

const std::string& CVideoCapture::GetFailure()
{
    return g_failure;
}

int32_t CVideoCapture::GetFrameIndex()
{
    return g_capture.frameIndex;
}

int32_t CVideoCapture::BeginVideoCapture(const char* path, int32_t framesPerSecond, void* bitmap)
{
    using namespace platform;
    // While a capture runs, a further call only adds its bitmap as a frame; the path and rate are
    // ignored.
    if (IsCapturing())
    {
        AddCaptureFrame(bitmap);
        return 1;
    }
    // The frame duration is a division by the rate.
    if (framesPerSecond < 1)
    {
        DebugPrintf("BeginVideoCapture: %d frames per second cannot be recorded\n", framesPerSecond);
        return 0;
    }
    DIBSECTION section;
    if (!path || !GetDIBSection(static_cast<HBITMAP>(bitmap), section))
        return 0;
    g_capture.frameIndex = 0;
    // Returning here needs no cleanup, since AVIFileInit has not been called yet.
    if (VideoForWindowsVersion() <= REQUIRED_VFW_VERSION)
        return 0;

    // A DIB section can have a negative height, meaning its rows run from the top; the stream is
    // described with positive sizes.
    const int32_t width = section.width < 0 ? -section.width : section.width;
    const int32_t height = section.height < 0 ? -section.height : section.height;
    AVIFileInit();
    g_capture.path.assign(path, strnlen(path, CAPTURE_PATH_LIMIT));
    // Cleared so that a leftover value is not taken for the open's error, and copied straight
    // after the call before anything else can change it.
    errno = 0;
    bool ok =
        AVIFileOpenA(&g_capture.file, g_capture.path.c_str(), OF_WRITE | OF_CREATE, nullptr) == AVIERR_OK;
    const int openError = errno;
    if (ok)
    {
        AVISTREAMINFOA info;
        info.fccType = streamtypeVIDEO;
        // Rate divided by scale gives frames per second: 30 yields a scale of 33333, and 1000000 /
        // 33333 is about 30.
        info.dwScale = uint32_t(1000005 / framesPerSecond);
        info.dwRate = 1000000;
        // Computed in 64 bits, as the product counts bits before the division by 8: 640 x 480 at
        // 32 bits gives 1228800 bytes.
        info.dwSuggestedBufferSize =
            uint32_t(uint64_t(height) * uint32_t(section.bitCount) * uint32_t(width) / 8);
        info.rcFrame = {0, 0, width, height};
        std::strncpy(info.szName, g_capture.path.c_str(), 63);
        ok = AVIFileCreateStreamA(g_capture.file, &g_capture.stream, &info) == AVIERR_OK;
    }
    if (ok)
    {
        AVICOMPRESSOPTIONS options;
        options.fccHandler = HANDLER_DIB;
        options.dwFlags = AVICOMPRESSF_VALID;
        // The format and the frames go to this stream; g_capture.stream is only its target.
        ok = AVIMakeCompressedStream(&g_capture.compressed, g_capture.stream, &options, nullptr) == AVIERR_OK;
    }
    if (ok)
    {
        BITMAPINFOHEADER header;
        header.biWidth = width;
        header.biHeight = height; // rows are written bottom first
        header.biBitCount = uint16_t(section.bitCount);
        header.biSizeImage = section.rowBytes * uint32_t(height);
        uint32_t colors[256] = {};
        if (section.bitCount == 8)
            header.biClrUsed = GetDIBColorTable(static_cast<HBITMAP>(bitmap), colors, 256);
        // The format is the header followed directly by its colour table, so biClrUsed must be set
        // before the copy. A full 8-bit palette adds 256 * 4 = 1024 bytes.
        std::vector<uint8_t> format(sizeof(header) + header.biClrUsed * 4);
        std::memcpy(format.data(), &header, sizeof(header));
        std::memcpy(format.data() + sizeof(header), colors, header.biClrUsed * 4);
        ok = AVIStreamSetFormat(g_capture.compressed, 0, format.data(), int32_t(format.size())) == AVIERR_OK;
    }
    if (!ok)
    {
        // The file pointer tells the two failures apart, so the text is built before CloseCapture
        // clears it.
        g_failure = g_capture.file ? "the video's format was refused"
                                   : "the file could not be made (" + ErrorText(openError, "refused") + ")";
        CloseCapture();
        return 0;
    }
    // Cleared before the first frame, so that a failure there is kept.
    g_failure.clear();
    AddCaptureFrame(bitmap);
    return 1;
}

void CVideoCapture::AddCaptureFrame(void* bitmap)
{
    using namespace platform;
    if (!IsCapturing())
        return;
    DIBSECTION section;
    // A bitmap without readable pixels ends the whole capture instead of skipping the frame.
    if (!GetDIBSection(static_cast<HBITMAP>(bitmap), section) || !section.bits)
    {
        g_failure = "the frame had no picture";
        CloseCapture();
        return;
    }
    const uint32_t rows = uint32_t(section.height < 0 ? -section.height : section.height);
    const size_t imageBytes = size_t(section.rowBytes) * rows;
    const void* bits = section.bits;
    std::vector<uint8_t> flipped;
    if (section.height < 0)
    {
        // A top-down section: the file's positive height wants the bottom row first.
        flipped.resize(imageBytes);
        const auto* source = static_cast<const uint8_t*>(section.bits);
        // With 3 rows, output row 0 comes from source row 2, row 1 from 1 and row 2 from 0.
        for (uint32_t row = 0; row < rows; ++row)
            std::memcpy(flipped.data() + size_t(row) * section.rowBytes,
                        source + size_t(rows - 1 - row) * section.rowBytes, section.rowBytes);
        bits = flipped.data();
    }
    // The size is checked first because AVIStreamWrite takes it as a signed 32-bit count.
    if (imageBytes > size_t(INT32_MAX) ||
        AVIStreamWrite(g_capture.compressed, g_capture.frameIndex, 1, bits, int32_t(imageBytes),
                       AVIIF_KEYFRAME, nullptr, nullptr) != AVIERR_OK)
    {
        // Built before CloseCapture, which resets both the index and the stream it reads. The
        // index counts from 0, the message from 1.
        g_failure = "frame " + std::to_string(g_capture.frameIndex + 1) + " could not be written (" +
                    ErrorText(AVIStreamWriteError(g_capture.compressed), "refused") + ")";
        CloseCapture();
        return;
    }
    // Advanced only after a successful write, so frame numbers in the file have no gaps.
    ++g_capture.frameIndex;
}

void CVideoCapture::EndVideoCapture()
{
    // Without a capture nothing happens, which keeps AVIFileExit from running without its
    // AVIFileInit.
    if (IsCapturing())
        CloseCapture();
}
