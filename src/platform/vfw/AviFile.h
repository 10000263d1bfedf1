// Video for Windows as the video capture calls it: AVI files with video streams whose frames are
// stored as given (the "DIB " handler: uncompressed device-independent bitmaps). The file is an AVI
// 1.0 RIFF written by this layer; it is written beside the target and renamed over it when the
// last reference to the file goes, so an existing file is never left half-written.
#pragma once

#include <cstdint>

namespace platform
{

using HRESULT = int32_t;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = int32_t(0x80044065);
constexpr HRESULT AVIERR_BADFORMAT = int32_t(0x80044066);
constexpr HRESULT AVIERR_MEMORY = int32_t(0x80044067);
constexpr HRESULT AVIERR_BADPARAM = int32_t(0x8004406A);
constexpr HRESULT AVIERR_BADSIZE = int32_t(0x8004406B);
constexpr HRESULT AVIERR_FILEWRITE = int32_t(0x8004406E);
constexpr HRESULT AVIERR_FILEOPEN = int32_t(0x8004406F);

constexpr uint32_t OF_WRITE = 0x1;
constexpr uint32_t OF_CREATE = 0x1000;
constexpr uint32_t AVIIF_KEYFRAME = 0x10;
constexpr uint32_t AVICOMPRESSF_VALID = 0x8;

constexpr uint32_t MakeFourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t streamtypeVIDEO = MakeFourCC('v', 'i', 'd', 's');
constexpr uint32_t HANDLER_DIB = MakeFourCC('D', 'I', 'B', ' ');

struct AVIRECT
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct AVISTREAMINFOA
{
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwFlags = 0;
    uint32_t dwCaps = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    uint32_t dwScale = 0;
    uint32_t dwRate = 0;
    uint32_t dwStart = 0;
    uint32_t dwLength = 0;
    uint32_t dwInitialFrames = 0;
    uint32_t dwSuggestedBufferSize = 0;
    uint32_t dwQuality = 0;
    uint32_t dwSampleSize = 0;
    AVIRECT rcFrame;
    uint32_t dwEditCount = 0;
    uint32_t dwFormatChangeCount = 0;
    char szName[64] = {};
};

struct AVICOMPRESSOPTIONS
{
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t dwKeyFrameEvery = 0;
    uint32_t dwQuality = 0;
    uint32_t dwBytesPerSecond = 0;
    uint32_t dwFlags = 0;
    void* lpFormat = nullptr;
    uint32_t cbFormat = 0;
    void* lpParms = nullptr;
    uint32_t cbParms = 0;
    uint32_t dwInterleaveEvery = 0;
};

class CAviFile;
class CAviStream;
using PAVIFILE = CAviFile*;
using PAVISTREAM = CAviStream*;

// The library's version word (above 0x109FFFF for the calls here).
uint32_t VideoForWindowsVersion();
void AVIFileInit();
void AVIFileExit();
// Only OF_WRITE | OF_CREATE is offered (a new file); the handler must be null.
HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, uint32_t mode, const void* handler);
// One video stream per file; the stream keeps a reference to its file.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info);
// Only the "DIB " handler (no compression): the new stream writes through to the source stream.
HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                const void* classId);
// The BITMAPINFOHEADER (and colour table) of the frames, set once before the first frame: 8, 16, 24
// or 32 bits, uncompressed, positive height.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void* format, int32_t size);
// Appends one frame at the stream's end (start must be the next frame); its bytes are one whole
// picture of the format, rows bottom first as the positive height says.
HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void* buffer, int32_t size,
                       uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten);
// The system's error number of the stream's last failed write (EFBIG past the format's size), 0
// when none failed.
int AVIStreamWriteError(PAVISTREAM stream);
// Reference counts; the file is finished and renamed into place when its count reaches 0. After a
// failed frame the frames written before it are kept.
uint32_t AVIStreamRelease(PAVISTREAM stream);
uint32_t AVIFileRelease(PAVIFILE file);

// Test seam: frame writes fail once the file would pass this size (0: the format's own 1 GiB).
void SetAviWriteLimit(uint64_t bytes);

} // namespace platform
