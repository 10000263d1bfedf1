/*
 * Writes uncompressed video into an AVI file with one stream, one whole picture per call. A caller
 * opens a file, creates a stream, may wrap it in a second one, sets the format and then writes
 * frames in order; the stream functions check arguments and pass the work to the CAviFile that the
 * streams share. Frames go to a ".part" file, each followed by an index of everything so far. When
 * the last reference to the file is dropped, the index and final headers are written and the part
 * file replaces the target.
 */
#include "platform/vfw/AviFile.h"

#include "platform/win32/Files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform
{

namespace
{

// AVI 1.0 readers expect a RIFF below 1 GiB.
constexpr uint64_t AVI_RIFF_LIMIT = 1ull << 30;
constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t MAIN_HEADER_BYTES = 56;
constexpr uint32_t STREAM_HEADER_BYTES = 56;

// Largest file size a frame may lead to, shared by all open files; 0 selects AVI_RIFF_LIMIT.
std::atomic<uint64_t> g_writeLimit{0};
std::atomic<int32_t> g_initCount{0};

// Appends the value low byte first, as RIFF stores numbers, whatever the host's byte order:
// 0x0A0B0C0D becomes 0D 0C 0B 0A.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// Overwrites four bytes already in the buffer, so at + 4 must not exceed its size.
void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

struct IndexEntry
{
    uint32_t offset = 0; // from the 'movi' list type
    uint32_t size = 0;
    uint32_t flags = 0;
};

} // namespace

// Reference-counted file under construction. The opener holds one reference and each stream made
// directly on the file holds another, so the handles can be released in either order and the file
// is finished when the last one goes.
class CAviFile
{
public:
    uint32_t AddRef() { return ++m_refs; }
    uint32_t Release();

    bool Open(const char* path);
    // The headers, the movie list's start and the frames follow; the sizes are patched at the end.
    std::vector<uint8_t> BuildHeaders(uint32_t moviBytes) const;
    HRESULT WriteFrame(const void* bits, uint32_t size, uint32_t flags);
    // The 'idx1' chunk of the frames written.
    std::vector<uint8_t> BuildIndex() const;

    AVISTREAMINFOA m_info;
    std::vector<uint8_t> m_format;
    bool m_hasStream = false;
    int32_t m_frames = 0;
    int m_writeError = 0;

private:
    bool Finish();

    uint32_t m_refs = 1;
    std::string m_path;
    std::string m_partPath;
    File m_file;
    bool m_headersWritten = false;
    // Set when the first header write fails; from then on frames are refused and Finish discards
    // the part file.
    bool m_failed = false;
    uint64_t m_end = 0; // end of the last complete frame
    // Position of the 'movi' list type, the base that index offsets are counted from.
    uint32_t m_moviStart = 0;
    uint32_t m_largestFrame = 0;
    std::vector<IndexEntry> m_index;
};

// Handle through which frames reach the file. A stream with a source keeps that source alive, and
// the source in turn keeps the file alive, so m_file stays valid without a reference of its own.
class CAviStream
{
public:
    CAviStream(CAviFile* file, CAviStream* source) : m_file(file), m_source(source)
    {
        if (m_source)
            ++m_source->m_refs;
        else
            m_file->AddRef();
    }
    uint32_t Release()
    {
        // Gives back exactly the one reference the constructor took: on the source if there is
        // one, otherwise on the file. Releasing the last stream can therefore also finish the
        // file.
        const uint32_t left = --m_refs;
        if (left == 0)
        {
            if (m_source)
                m_source->Release();
            else
                m_file->Release();
            delete this;
        }
        return left;
    }

    CAviFile* m_file;
    CAviStream* m_source;
    uint32_t m_refs = 1;
};

uint32_t CAviFile::Release()
{
    const uint32_t left = --m_refs;
    if (left == 0)
    {
        Finish();
        delete this;
    }
    return left;
}

// Output goes to a part file beside the target, so anything already at the path stays intact until
// Finish has a complete video to put there.
bool CAviFile::Open(const char* path)
{
    m_path = ResolvePath(path);
    m_partPath = m_path + ".part";
    return m_file.OpenWrite(m_partPath.c_str(), FileCreation::CreateAlways);
}

// Used for the provisional headers and again for the final ones written over them. Both must have
// the same length or the second would run into the first frame, so the format and the name must
// not change in between.
std::vector<uint8_t> CAviFile::BuildHeaders(uint32_t moviBytes) const
{
    const uint32_t formatBytes = uint32_t(m_format.size() + (m_format.size() & 1));
    std::string name(m_info.szName, strnlen(m_info.szName, sizeof(m_info.szName)));
    const uint32_t nameBytes = uint32_t(name.size() + 1);
    const uint32_t namePadded = nameBytes + (nameBytes & 1);
    // Each chunk costs 8 bytes of id and size plus its padded data, and a list adds 4 for its
    // type. A 40-byte format and a five-letter name (6 bytes with its terminator) give
    // 4+8+56+8+40+8+6 = 130 here and 4+8+56+8+130 = 206 for hdrlBytes.
    const uint32_t strlBytes = 4 + 8 + STREAM_HEADER_BYTES + 8 + formatBytes + 8 + namePadded;
    const uint32_t hdrlBytes = 4 + 8 + MAIN_HEADER_BYTES + 8 + strlBytes;

    int32_t width = 0;
    int32_t height = 0;
    if (m_format.size() >= 12)
    {
        std::memcpy(&width, m_format.data() + 4, 4);
        std::memcpy(&height, m_format.data() + 8, 4);
    }
    const uint32_t scale = m_info.dwScale ? m_info.dwScale : 1;
    // No frame is known when the provisional headers are built, so the caller's suggestion stands
    // in; the final headers carry the largest frame really written.
    const uint32_t suggested = m_largestFrame ? m_largestFrame : m_info.dwSuggestedBufferSize;

    std::vector<uint8_t> out;
    PutU32(out, MakeFourCC('R', 'I', 'F', 'F'));
    PutU32(out, 0); // patched
    PutU32(out, MakeFourCC('A', 'V', 'I', ' '));
    PutU32(out, MakeFourCC('L', 'I', 'S', 'T'));
    PutU32(out, hdrlBytes);
    PutU32(out, MakeFourCC('h', 'd', 'r', 'l'));

    PutU32(out, MakeFourCC('a', 'v', 'i', 'h'));
    PutU32(out, MAIN_HEADER_BYTES);
    // Microseconds per frame, multiplied in 64 bits to avoid overflow: rate 25 and scale 1 give
    // 40000. The next value is the peak bytes per second, the largest frame times the frame rate.
    PutU32(out, uint32_t(uint64_t(scale) * 1000000u / (m_info.dwRate ? m_info.dwRate : 1)));
    PutU32(out, uint32_t(uint64_t(suggested) * m_info.dwRate / scale));
    PutU32(out, 0);
    PutU32(out, AVIF_HASINDEX);
    PutU32(out, uint32_t(m_frames));
    PutU32(out, 0);
    PutU32(out, 1);
    PutU32(out, suggested);
    PutU32(out, uint32_t(width));
    PutU32(out, uint32_t(height < 0 ? -height : height));
    for (int i = 0; i < 4; ++i)
        PutU32(out, 0);

    PutU32(out, MakeFourCC('L', 'I', 'S', 'T'));
    PutU32(out, strlBytes);
    PutU32(out, MakeFourCC('s', 't', 'r', 'l'));
    PutU32(out, MakeFourCC('s', 't', 'r', 'h'));
    PutU32(out, STREAM_HEADER_BYTES);
    PutU32(out, m_info.fccType);
    PutU32(out, m_info.fccHandler);
    PutU32(out, m_info.dwFlags);
    PutU16(out, m_info.wPriority);
    PutU16(out, m_info.wLanguage);
    PutU32(out, m_info.dwInitialFrames);
    PutU32(out, m_info.dwScale);
    PutU32(out, m_info.dwRate);
    PutU32(out, m_info.dwStart);
    PutU32(out, uint32_t(m_frames));
    PutU32(out, suggested);
    PutU32(out, m_info.dwQuality);
    PutU32(out, m_info.dwSampleSize);
    PutU16(out, uint16_t(m_info.rcFrame.left));
    PutU16(out, uint16_t(m_info.rcFrame.top));
    PutU16(out, uint16_t(m_info.rcFrame.right));
    PutU16(out, uint16_t(m_info.rcFrame.bottom));
    PutU32(out, MakeFourCC('s', 't', 'r', 'f'));
    // The size field holds the unpadded length; the pad byte that keeps chunks on even positions
    // is not counted.
    PutU32(out, uint32_t(m_format.size()));
    out.insert(out.end(), m_format.begin(), m_format.end());
    if (m_format.size() & 1)
        out.push_back(0);
    PutU32(out, MakeFourCC('s', 't', 'r', 'n'));
    PutU32(out, nameBytes);
    out.insert(out.end(), name.begin(), name.end());
    // Adds the terminator and, if needed, the pad byte: a four-letter name has nameBytes 5 and
    // namePadded 6, so two zeros follow it.
    out.resize(out.size() + (namePadded - name.size()), 0);

    PutU32(out, MakeFourCC('L', 'I', 'S', 'T'));
    PutU32(out, 4 + moviBytes);
    PutU32(out, MakeFourCC('m', 'o', 'v', 'i'));
    return out;
}

std::vector<uint8_t> CAviFile::BuildIndex() const
{
    std::vector<uint8_t> index;
    index.reserve(8 + m_index.size() * 16);
    PutU32(index, MakeFourCC('i', 'd', 'x', '1'));
    PutU32(index, uint32_t(m_index.size() * 16));
    for (const IndexEntry& entry : m_index)
    {
        PutU32(index, MakeFourCC('0', '0', 'd', 'b'));
        PutU32(index, entry.flags);
        PutU32(index, entry.offset);
        PutU32(index, entry.size);
    }
    return index;
}

// Appends one frame at m_end. The counters and m_end move only after the whole write succeeds, so
// after a failed frame the caller may try the same one again or release the file with the frames
// it has.
HRESULT CAviFile::WriteFrame(const void* bits, uint32_t size, uint32_t flags)
{
    if (m_failed)
        return AVIERR_FILEWRITE;
    uint32_t done = 0;
    if (!m_headersWritten)
    {
        const std::vector<uint8_t> headers = BuildHeaders(0);
        if (!m_file.Write(headers.data(), uint32_t(headers.size()), &done) || done != headers.size())
        {
            m_writeError = errno;
            m_failed = true;
            return AVIERR_FILEWRITE;
        }
        m_headersWritten = true;
        // The headers end with the 'movi' type, so its position is 4 bytes before their end. With
        // 238 bytes of headers it is 234, and the first frame's index offset is 238 - 234 = 4.
        m_moviStart = uint32_t(headers.size() - 4);
        m_end = headers.size();
    }
    const uint64_t padded = uint64_t(size) + (size & 1);
    // Size of the index once this frame is in it: with two frames written, 3 * 16 + 8 = 56 bytes.
    const uint64_t indexAfter = uint64_t(m_index.size() + 1) * 16 + 8;
    const uint64_t limit = g_writeLimit.load() ? g_writeLimit.load() : AVI_RIFF_LIMIT;
    // Checked before anything is written, counting the 8-byte chunk header, the padded frame and
    // the index. Hitting the limit does not set m_failed, so the video can still be finished with
    // its earlier frames.
    if (m_end + 8 + padded + indexAfter > limit)
    {
        m_writeError = EFBIG;
        return AVIERR_FILEWRITE;
    }

    // The frame goes out with the index of every frame so far behind it: the file then always holds
    // the room its closing needs, and a full disk fails a frame, never the video's end.
    m_index.push_back({uint32_t(m_end - m_moviStart), size, flags & AVIIF_KEYFRAME});
    std::vector<uint8_t> chunk;
    chunk.reserve(size_t(8 + padded + indexAfter));
    PutU32(chunk, MakeFourCC('0', '0', 'd', 'b'));
    PutU32(chunk, size);
    chunk.insert(chunk.end(), static_cast<const uint8_t*>(bits), static_cast<const uint8_t*>(bits) + size);
    if (size & 1)
        chunk.push_back(0);
    // Taken before the index is appended, because m_end must advance past the frame alone; the
    // next frame then overwrites this index.
    const size_t chunkBytes = chunk.size();
    const std::vector<uint8_t> index = BuildIndex();
    chunk.insert(chunk.end(), index.begin(), index.end());
    if (!m_file.SeekFromStart(int64_t(m_end)) || !m_file.Write(chunk.data(), uint32_t(chunk.size()), &done) ||
        done != chunk.size())
    {
        m_writeError = errno;
        // Keeps the index in step with m_frames; otherwise the closing index would list a frame
        // that is not there.
        m_index.pop_back();
        return AVIERR_FILEWRITE; // the next frame or the index goes over the broken one
    }
    m_end += chunkBytes;
    if (size > m_largestFrame)
        m_largestFrame = size;
    ++m_frames;
    return AVIERR_OK;
}

// Turns the part file into the finished video, or deletes it if a step fails. A file without
// frames still gets headers and an empty index.
bool CAviFile::Finish()
{
    bool ok = !m_failed;
    uint32_t done = 0;
    if (ok && !m_headersWritten)
    {
        const std::vector<uint8_t> headers = BuildHeaders(0);
        ok = m_file.Write(headers.data(), uint32_t(headers.size()), &done) && done == headers.size();
        m_moviStart = uint32_t(headers.size() - 4);
        m_end = headers.size();
    }
    if (ok)
    {
        // The index goes where the last frame's write left it (over a failed frame's start), and
        // whatever a failed frame wrote past it is cut off.
        const std::vector<uint8_t> index = BuildIndex();
        // With m_moviStart 234 and one 100-byte frame, m_end is 238 + 108 = 346 and the frames
        // take 346 - 234 - 4 = 108 bytes. The RIFF size leaves out its own 8-byte header: 346 + 24
        // - 8 = 362.
        std::vector<uint8_t> headers = BuildHeaders(uint32_t(m_end - m_moviStart - 4));
        SetU32(headers, 4, uint32_t(m_end + index.size() - 8));
        ok = m_file.SeekFromStart(int64_t(m_end)) &&
             m_file.Write(index.data(), uint32_t(index.size()), &done) && done == index.size() &&
             m_file.Truncate(int64_t(m_end + index.size())) && m_file.SeekFromStart(0) &&
             m_file.Write(headers.data(), uint32_t(headers.size()), &done) && done == headers.size();
    }
    // Close comes first in the expression so that it runs even after an earlier failure, and its
    // own failure also keeps the target from being replaced.
    ok = m_file.Close() && ok;
    if (ok && ReplaceWithFileBeside(m_partPath.c_str(), m_path.c_str()))
        return true;
    DeleteFile(m_partPath.c_str());
    return false;
}

uint32_t VideoForWindowsVersion()
{
    return 0x010A0000;
}

void AVIFileInit()
{
    ++g_initCount;
}

void AVIFileExit()
{
    if (g_initCount > 0)
        --g_initCount;
}

HRESULT AVIFileOpenA(PAVIFILE* file, const char* path, uint32_t mode, const void* handler)
{
    if (!file)
        return AVIERR_BADPARAM;
    *file = nullptr;
    // Only creating a file for writing is supported, without a custom handler.
    if (!path || !*path || handler || (mode & (OF_WRITE | OF_CREATE)) != (OF_WRITE | OF_CREATE))
        return AVIERR_UNSUPPORTED;
    auto* opened = new CAviFile;
    if (!opened->Open(path))
    {
        // Deleted directly, since Release would run Finish on a file that was never opened.
        delete opened;
        return AVIERR_FILEOPEN;
    }
    *file = opened;
    return AVIERR_OK;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFOA* info)
{
    if (!stream)
        return AVIERR_BADPARAM;
    *stream = nullptr;
    // Rate and scale must be non-zero because the frame rate is their quotient: 30000 over 1001 is
    // about 29.97 frames per second.
    if (!file || !info || info->fccType != streamtypeVIDEO || info->dwRate == 0 || info->dwScale == 0)
        return AVIERR_BADPARAM;
    if (file->m_hasStream)
        return AVIERR_UNSUPPORTED;
    file->m_info = *info;
    file->m_info.szName[sizeof(file->m_info.szName) - 1] = 0;
    file->m_hasStream = true;
    *stream = new CAviStream(file, nullptr);
    return AVIERR_OK;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const AVICOMPRESSOPTIONS* options,
                                const void*)
{
    if (!compressed)
        return AVIERR_BADPARAM;
    *compressed = nullptr;
    if (!source || !options)
        return AVIERR_BADPARAM;
    // Frames are stored as given, so only the uncompressed handler, or none, is accepted.
    if (options->fccHandler != HANDLER_DIB && options->fccHandler != 0)
        return AVIERR_UNSUPPORTED;
    // Recorded in the file both streams share; the new stream writes to the same frame sequence as
    // its source.
    source->m_file->m_info.fccHandler = HANDLER_DIB;
    *compressed = new CAviStream(source->m_file, source);
    return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, int32_t position, const void* format, int32_t size)
{
    // Accepts a 40-byte bitmap header with up to 256 four-byte palette entries, so 40 to 1064
    // bytes.
    if (!stream || !format || position != 0 || size < 40 || size > 40 + 256 * 4)
        return AVIERR_BADPARAM;
    CAviFile& file = *stream->m_file;
    // Frames already written were sized by the old format, so it is fixed from the first one on.
    if (file.m_frames > 0)
        return AVIERR_UNSUPPORTED;
    const auto* bytes = static_cast<const uint8_t*>(format);
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    std::memcpy(&width, bytes + 4, 4);
    std::memcpy(&height, bytes + 8, 4);
    std::memcpy(&bitCount, bytes + 14, 2);
    std::memcpy(&compression, bytes + 16, 4);
    // Compression 0 means plain RGB. Requiring a positive height also rules out top-down bitmaps
    // and keeps the size calculation in AVIStreamWrite free of negative values.
    if (width <= 0 || height <= 0 || compression != 0 ||
        (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32))
        return AVIERR_BADFORMAT;
    file.m_format.assign(bytes, bytes + size);
    return AVIERR_OK;
}

HRESULT AVIStreamWrite(PAVISTREAM stream, int32_t start, int32_t samples, const void* buffer, int32_t size,
                       uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten)
{
    if (samplesWritten)
        *samplesWritten = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    if (!stream || !buffer || samples != 1 || size <= 0)
        return AVIERR_BADPARAM;
    CAviFile& file = *stream->m_file;
    if (file.m_format.empty())
        return AVIERR_BADFORMAT;
    // Frames must arrive without gaps or repeats; after a failure the same number is expected
    // again, because m_frames has not moved.
    if (start != file.m_frames)
        return AVIERR_BADPARAM;
    // Every frame is one whole picture of the format, so readers can step through the file.
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    std::memcpy(&width, file.m_format.data() + 4, 4);
    std::memcpy(&height, file.m_format.data() + 8, 4);
    std::memcpy(&bitCount, file.m_format.data() + 14, 2);
    // Rows are padded to four bytes: 101 pixels at 24 bits are 2424 bits, (2424 + 31) / 32 * 4 =
    // 304 bytes, so a picture 10 rows high must be 3040 bytes.
    const uint64_t rowBytes = (uint64_t(width) * bitCount + 31) / 32 * 4;
    if (uint64_t(size) != rowBytes * uint64_t(height))
        return AVIERR_BADSIZE;
    const HRESULT result = file.WriteFrame(buffer, uint32_t(size), flags);
    if (result == AVIERR_OK)
    {
        if (samplesWritten)
            *samplesWritten = 1;
        if (bytesWritten)
            *bytesWritten = size;
    }
    return result;
}

// The errno of the latest failed write, or EFBIG when the size limit refused a frame. A later
// success does not clear it.
int AVIStreamWriteError(PAVISTREAM stream)
{
    return stream ? stream->m_file->m_writeError : 0;
}

uint32_t AVIStreamRelease(PAVISTREAM stream)
{
    return stream ? stream->Release() : 0;
}

uint32_t AVIFileRelease(PAVIFILE file)
{
    return file ? file->Release() : 0;
}

// Takes effect from the next frame, also for files already open; 0 brings back the default limit.
void SetAviWriteLimit(uint64_t bytes)
{
    g_writeLimit = bytes;
}

} // namespace platform
