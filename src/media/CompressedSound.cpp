/*
 * Loads sounds from WAV files or their compressed counterparts and writes the compressed ones.
 * Loading compares the two files' times, then either decodes the compressed file or passes the WAV
 * to LoadWaveFile together with the path for its encoded copy. Encoding yields two byte runs,
 * header pages and audio pages: the first goes into the shared cache, the second into the file
 * behind the header's key. Decoding looks the key up and presents both runs to the decoder as one
 * stream, so a compressed file is playable only while its header is in the cache.
 */
#include "media/CompressedSound.h"

#include "core/Files.h"
#include "core/Hash.h"
#include "core/IOStream.h"
#include "core/Log.h"
#include "core/Serialize.h"
#include "media/OggFile.h"
#include "platform/win32/Files.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <unordered_map>

using namespace platform;

namespace
{

// Upper bound of one decode request, and the least size allowed for the first PCM block of a file
// that claims more.
constexpr uint32_t DECODE_CHUNK = 4096;
// Holes are counted over the whole file and not reset by good data: 63 are skipped, the 64th ends
// decoding.
constexpr int32_t DECODE_ERROR_LIMIT = 64;
// Vorbis rarely packs PCM tighter than this; a larger claim is believed only as data arrives.
constexpr uint64_t PLAUSIBLE_RATIO = 64;

// Header bytes by their CRC. Entries are added with emplace, so bytes already stored under a key
// stay as they are.
class CHeaderCache
{
public:
    std::unordered_map<uint32_t, std::vector<uint8_t>> m_headers;
};

// Guards the cache and its file: the preload thread and the main thread both load sounds.
std::recursive_mutex s_cacheMutex;
// Null means there is no cache, which differs from an empty one: without a cache nothing can be
// read or written in compressed form.
std::unique_ptr<CHeaderCache> s_cache;

// The result is stored both in the cache file and in each compressed file, so another seed or
// polynomial would orphan what is already on disk.
uint32_t HeaderKey(const std::vector<uint8_t>& bytes)
{
    return UpdateCRC32(0, bytes.data(), bytes.size());
}

// Copies the page at once, because its pointers refer to libogg's own buffers, which the next call
// on the stream may reuse.
void AppendPage(std::vector<uint8_t>& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// The text must have at least four characters, which the callers test first. "a/b.wav" with ".vgg"
// gives "a/b.vgg".
std::string ReplaceLastFour(const std::string& text, const char* with)
{
    return text.substr(0, text.size() - 4) + with;
}

// Just the text is lowered, so the part must be passed in lower case. The match may lie anywhere
// in the text.
bool ContainsNoCase(const std::string& text, const char* part)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower.find(part) != std::string::npos;
}

// Reads the cache file into the cache (lock held); false on any damage.
bool ReadHeaderCacheFile(CHeaderCache& cache)
{
    // A missing file is no damage: the cache is then merely empty.
    if (!FileExists(HEADER_CACHE_PATH))
        return true;
    CFileIOStream stream;
    stream.Open(HEADER_CACHE_PATH, false);
    if (!stream.IsOpen())
        return true;
    uint8_t version = 0xFF;
    uint32_t count = 0;
    if (!SerializeBytes(&version, 1, stream, false) || version != HEADER_CACHE_VERSION ||
        !SerializeUInt32(count, stream, false))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t key = 0;
        std::vector<uint8_t> bytes;
        if (!SerializeUInt32(key, stream, false) || !SerializeByteVector(bytes, stream, false, true))
            return false;
        // Recomputing the CRC finds altered bytes. One bad entry rejects the whole file, and
        // LoadHeaderCache drops the entries read before it.
        if (HeaderKey(bytes) != key)
            return false;
        cache.m_headers.emplace(key, std::move(bytes));
    }
    return true;
}

} // namespace

// The header cache

uint32_t AddHeader(const std::vector<uint8_t>& bytes)
{
    // Computed before taking the lock, since it touches nothing but the argument.
    const uint32_t key = HeaderKey(bytes);
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    if (s_cache)
        s_cache->m_headers.emplace(key, bytes);
    return key;
}

bool FindHeader(uint32_t key, std::vector<uint8_t>& out)
{
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    if (!s_cache)
        return false;
    auto it = s_cache->m_headers.find(key);
    if (it == s_cache->m_headers.end())
        return false;
    // A copy, so the caller's header outlives a later reset or reload by the other thread.
    out = it->second;
    return true;
}

bool HasHeaderCache()
{
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    return s_cache != nullptr;
}

size_t GetHeaderCacheSize()
{
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    return s_cache ? s_cache->m_headers.size() : 0;
}

// The new cache is filled aside and swapped in last. The constructor of COTFOggFile calls this
// with the lock already held, which the recursive mutex allows.
void LoadHeaderCache()
{
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    auto cache = std::make_unique<CHeaderCache>();
    if (!ReadHeaderCacheFile(*cache))
    {
        DebugPrintf("OTF_Cache.dat is damaged; the header cache starts empty.\n");
        cache->m_headers.clear();
    }
    s_cache = std::move(cache);
}

bool SaveHeaderCache()
{
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    if (!s_cache)
        return false;
    const std::string temporary = std::string(HEADER_CACHE_PATH) + ".tmp";
    bool bWritten = false;
    {
        // The inner block ends the stream's life before the temporary file is renamed or deleted.
        CFileIOStream stream;
        stream.Open(temporary.c_str(), true);
        if (stream.IsOpen())
        {
            uint8_t version = HEADER_CACHE_VERSION;
            uint32_t count = uint32_t(s_cache->m_headers.size());
            bWritten = SerializeBytes(&version, 1, stream, true) && SerializeUInt32(count, stream, true);
            for (auto& [key, bytes] : s_cache->m_headers)
            {
                if (!bWritten)
                    break;
                uint32_t stored = key;
                bWritten =
                    SerializeUInt32(stored, stream, true) && SerializeByteVector(bytes, stream, true, false);
            }
            // Close comes first in the expression so that it also runs after a failed write, and
            // its own failure counts as one.
            bWritten = stream.Close() && bWritten;
        }
    }
    // Renamed over the old file only when whole: a crash or a second writer never leaves it torn.
    if (bWritten && !ReplaceWithFileBeside(temporary.c_str(), HEADER_CACHE_PATH))
        bWritten = false;
    if (!bWritten)
    {
        // The previous cache file was not replaced and stays on disk; the memory copy is what gets
        // emptied.
        DeleteFile(temporary.c_str());
        DebugPrintf("Could not write %s; the header cache is emptied.\n", HEADER_CACHE_PATH);
        s_cache->m_headers.clear();
    }
    return bWritten;
}

// After a reset to no cache, the next COTFOggFile constructed loads it from disk again.
void ResetHeaderCache(bool bMakeEmpty)
{
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    s_cache.reset();
    if (bMakeEmpty)
        s_cache = std::make_unique<CHeaderCache>();
}

// The encoder

bool EncodeOggVorbis(const CWaveFile& file, std::vector<uint8_t>& header, std::vector<uint8_t>& audio)
{
    header.clear();
    audio.clear();
    const WAVEFORMATEX& format = file.GetFormat();
    if (format.bitsPerSample != 16 || format.channels == 0 || format.blockAlign == 0 ||
        (file.GetDataSize() > 0 && !file.GetData()))
        return false;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, long(format.channels), long(format.samplesPerSec),
                               COMPRESSED_SOUND_QUALITY) != 0)
    {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", COMPRESSED_SOUND_ENCODER);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // The serial number is part of each Ogg page. A fixed one lets sounds with equal headers
    // produce identical header pages and share one cache entry.
    ogg_stream_init(&stream, COMPRESSED_SOUND_SERIAL);

    ogg_packet identification;
    ogg_packet comments;
    ogg_packet codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&stream, &identification);
    ogg_stream_packetin(&stream, &comments);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    // Flushing forces the headers out even when a page is not full. Audio therefore starts on a
    // new page, and the stream can be cut between the two outputs.
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(header, page);

    const uint32_t align = format.blockAlign;
    const uint32_t channels = format.channels;
    const uint8_t* pcm = file.GetData();
    // Drops an incomplete last frame: 4098 bytes with a block of 4 become 4096.
    uint32_t bytesLeft = file.GetDataSize() - file.GetDataSize() % align;
    uint32_t offset = 0;
    // With no whole frame the loop goes straight to the end-of-input branch and still finishes the
    // stream.
    bool bInputDone = bytesLeft < align;
    bool bEndSubmitted = false;
    bool bEnd = false;
    while (!bEnd)
    {
        if (!bInputDone)
        {
            const uint32_t frames = std::min(COMPRESSED_SOUND_BLOCK_FRAMES, bytesLeft / align);
            float** buffer = vorbis_analysis_buffer(&dsp, int(frames));
            for (uint32_t f = 0; f < frames; ++f)
                for (uint32_t c = 0; c < channels; ++c)
                {
                    const uint8_t* sample = pcm + offset + size_t(f) * align + c * 2;
                    // Joins two little-endian bytes into a signed sample and scales it to -1 up to
                    // just under 1. Bytes 00 80 are -32768, giving -1.0.
                    buffer[c][f] = float(int16_t(uint16_t(sample[0] | sample[1] << 8))) * (1.0f / 32768.0f);
                }
            vorbis_analysis_wrote(&dsp, int(frames));
            offset += frames * align;
            bytesLeft -= frames * align;
            if (bytesLeft < align)
                bInputDone = true;
        }
        else
        {
            // Zero frames tells libvorbis that the input has ended, so that it marks the last
            // packet as end of stream.
            vorbis_analysis_wrote(&dsp, 0);
            bEndSubmitted = true;
        }
        // One write may complete no block or several, so all that are ready are drained before
        // more PCM goes in.
        while (!bEnd && vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            // No packet is taken here because the block passes through the bitrate manager, which
            // hands the packets out below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (!bEnd && vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
            {
                ogg_stream_packetin(&stream, &packet);
                while (!bEnd && ogg_stream_pageout(&stream, &page) != 0)
                {
                    AppendPage(audio, page);
                    bEnd = ogg_page_eos(&page) != 0;
                }
            }
        }
        if (bEndSubmitted && !bEnd)
        {
            // Everything was analysed; whatever the stream still holds is its last page.
            while (ogg_stream_flush(&stream, &page) != 0)
                AppendPage(audio, page);
            bEnd = true;
        }
    }

    // Torn down in reverse order of setup; the info goes last because the analysis state was built
    // on it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

bool WriteCompressedFileByName(const CWaveFile& file, const char* path)
{
    if (!path || !HasHeaderCache())
        return false;
    // 8-bit PCM is played as it is, never encoded.
    if (file.GetFormat().formatTag != WAVE_FORMAT_PCM || file.GetFormat().bitsPerSample != 16)
        return false;
    std::vector<uint8_t> header;
    std::vector<uint8_t> audio;
    if (!EncodeOggVorbis(file, header, audio))
    {
        DebugPrintf("COTFOggFile: could not encode %s\n", path);
        return false;
    }
    // Held until the file is renamed, so the other thread cannot replace or reset the cache
    // between adding the key and finishing the file. AddHeader and SaveHeaderCache take the same
    // lock again.
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    // The cache holds the key before a file names it.
    uint32_t key = AddHeader(header);
    SaveHeaderCache();
    const std::string temporary = std::string(path) + ".tmp";
    bool bWritten = false;
    {
        CFileIOStream stream;
        stream.Open(temporary.c_str(), true);
        if (!stream.IsOpen())
            return false;
        uint32_t magic = COMPRESSED_SOUND_MAGIC;
        uint8_t flags = 0;
        // Four bytes of magic, one of flags and four of key make the nine-byte prefix;
        // ReadCompressedFile expects them at offsets 0, 4 and 5, with audio from 9.
        bWritten = SerializeUInt32(magic, stream, true) && SerializeBytes(&flags, 1, stream, true) &&
                   SerializeUInt32(key, stream, true) &&
                   (audio.empty() || SerializeBytes(audio.data(), uint32_t(audio.size()), stream, true));
        bWritten = stream.Close() && bWritten;
    }
    if (bWritten && !ReplaceWithFileBeside(temporary.c_str(), path))
        bWritten = false;
    if (!bWritten)
    {
        DeleteFile(temporary.c_str());
        DebugPrintf("COTFOggFile: could not write %s\n", path);
    }
    return bWritten;
}

// COTFOggFile

COTFOggFile::COTFOggFile()
{
    // Test and load happen under one lock, so two threads making their first sound do not both
    // load the file.
    std::lock_guard<std::recursive_mutex> lock(s_cacheMutex);
    if (!s_cache)
        LoadHeaderCache();
}

// A compressed path tries that file first and falls back to the WAV of the same name. Any other
// path longer than four characters is treated as the WAV, and its last four characters are swapped
// to find the compressed file. The create flag matters just when the WAV exists alone; if both
// exist, a stale or unreadable compressed file is replaced whatever the flag says.
bool COTFOggFile::LoadWaveOrCompressed(const char* pathText, bool bCreateCompressed)
{
    if (!pathText)
        return false;
    const std::string path = pathText;
    if (ContainsNoCase(path, ".vgg"))
    {
        if (ReadCompressedFile(path.c_str()))
            return true;
        // A compressed file that cannot be played gives way to its WAV, which is encoded again.
        if (path.size() > 4)
        {
            const std::string wave = ReplaceLastFour(path, ".wav");
            if (FileExists(wave.c_str()))
                return LoadWaveFile(wave.c_str(), path.c_str());
        }
        return false;
    }
    if (path.size() <= 4)
        return false;
    const std::string compressed = ReplaceLastFour(path, ".vgg");
    int64_t waveTime = 0;
    int64_t compressedTime = 0;
    const bool bWave = GetFileLastWriteTime(path.c_str(), waveTime) && !IsFolder(path.c_str());
    const bool bCompressed =
        GetFileLastWriteTime(compressed.c_str(), compressedTime) && !IsFolder(compressed.c_str());
    if (bWave && bCompressed)
    {
        // Equal times count as stale: with both at 100 the WAV is loaded, and the compressed file
        // must be at 101 to be preferred.
        if (compressedTime <= waveTime)
            return LoadWaveFile(path.c_str(), compressed.c_str());
        if (ReadCompressedFile(compressed.c_str()))
            return true;
        return LoadWaveFile(path.c_str(), compressed.c_str());
    }
    if (bWave)
        return LoadWaveFile(path.c_str(), bCreateCompressed ? compressed.c_str() : nullptr);
    if (bCompressed)
        return ReadCompressedFile(compressed.c_str());
    return false;
}

// Works on local data until decoding has succeeded. Every failure returns before Unload, so the
// sound held before stays in place.
bool COTFOggFile::ReadCompressedFile(const char* path)
{
    if (!path || !HasHeaderCache())
        return false;
    uint32_t size = 0;
    char* text = FileLoad(path, &size);
    if (!text)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    // Builds the value byte by byte, because the key sits at the unaligned offset 5 and the file's
    // order is little-endian.
    auto readU32 = [&](uint32_t at)
    {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    std::vector<uint8_t> header;
    // The size test stands first, so the reads after it stay inside the loaded file.
    if (size < COMPRESSED_SOUND_PREFIX_SIZE || readU32(0) != COMPRESSED_SOUND_MAGIC || bytes[4] != 0)
    {
        DebugPrintf("COTFOggFile: %s is not a compressed sound file!\n", path);
        FileFreeBuffer(text);
        return false;
    }
    const uint32_t key = readU32(5);
    if (!FindHeader(key, header))
    {
        DebugPrintf("COTFOggFile: the header of %s (key 0x%08X) is not in the cache!\n", path, key);
        FileFreeBuffer(text);
        return false;
    }

    // The source points into the header vector and the file text without owning them. Both must
    // stay alive until ov_clear.
    COggMemorySource source;
    source.prefix = header.data();
    source.prefixSize = header.size();
    source.body = bytes + COMPRESSED_SOUND_PREFIX_SIZE;
    source.bodySize = size - COMPRESSED_SOUND_PREFIX_SIZE;
    OggVorbis_File decoder;
    if (OggMemoryOpen(&decoder, &source) != 0)
    {
        DebugPrintf("COTFOggFile: %s could not be decoded!\n", path);
        FileFreeBuffer(text);
        return false;
    }
    const vorbis_info* info = ov_info(&decoder, -1);
    const ogg_int64_t total = ov_pcm_total(&decoder, -1);
    const int channels = info ? info->channels : 0;
    const long rate = info ? info->rate : 0;
    // Bytes at two per sample: 44100 stereo samples claim 176400. The limit below keeps the result
    // within the 32-bit data size.
    const uint64_t claimed = total < 0 ? 0 : uint64_t(total) * uint64_t(channels) * 2;
    if (channels <= 0 || channels > 0xFFFF || rate <= 0 || total < 0 || claimed > 0xFFFFFFFFull)
    {
        DebugPrintf("COTFOggFile: %s has an unusable length or format (%lld samples, %d channels, %ld Hz)!\n",
                    path, static_cast<long long>(total), channels, rate);
        ov_clear(&decoder);
        FileFreeBuffer(text);
        return false;
    }

    // The PCM grows with what the decoder delivers, never beyond what the file claims: a claim
    // sizes the first block only as far as the compressed bytes could plausibly reach.
    const uint64_t plausible = std::max<uint64_t>(uint64_t(source.bodySize) * PLAUSIBLE_RATIO, DECODE_CHUNK);
    // A body of 10000 bytes makes 640000 plausible. If the file claims 1000000, the first block
    // has 640000 bytes and the next growth stops at 1000000 instead of 1280000.
    uint64_t capacity = std::min(claimed, plausible);
    std::unique_ptr<uint8_t[]> pcm(new uint8_t[std::max<uint64_t>(capacity, 1)]);
    uint64_t filled = 0;
    int32_t errors = 0;
    while (filled < claimed)
    {
        if (filled == capacity)
        {
            // Capacity is below the claim here, since filled equals it and the loop still runs, so
            // each pass really grows the block.
            capacity = std::min(claimed, capacity * 2);
            std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
            std::memcpy(grown.get(), pcm.get(), filled);
            pcm = std::move(grown);
        }
        const uint32_t want = uint32_t(std::min<uint64_t>(capacity - filled, DECODE_CHUNK));
        int bitstream = 0;
        // Asks for little-endian, two-byte, signed samples, matching the PCM format set below.
        const long read =
            ov_read(&decoder, reinterpret_cast<char*>(pcm.get() + filled), int(want), 0, 2, 1, &bitstream);
        if (read > 0)
        {
            filled += uint64_t(read);
            continue;
        }
        // A hole is a gap after which the decoder can continue. End of data or another error
        // leaves the loop, and what was decoded until then is kept.
        if (read == OV_HOLE && ++errors < DECODE_ERROR_LIMIT)
            continue;
        break;
    }
    // The decoder goes before the text it reads from.
    ov_clear(&decoder);
    FileFreeBuffer(text);
    const uint32_t align = uint32_t(2 * channels);
    // Cuts to whole frames so that the data size is a multiple of the block size.
    filled -= filled % align;
    if (filled == 0)
    {
        DebugPrintf("COTFOggFile: %s decoded to nothing!\n", path);
        return false;
    }

    // From here nothing can fail: the old sound is dropped and the fields are set as if a plain
    // PCM WAV had been read.
    Unload();
    std::memcpy(m_chunkId, "RIFF", 4);
    std::memcpy(m_form, "WAVE", 4);
    std::memcpy(m_formatId, "fmt ", 4);
    std::memcpy(m_dataId, "data", 4);
    m_formatSize = 16;
    m_format.formatTag = WAVE_FORMAT_PCM;
    m_format.channels = uint16_t(channels);
    m_format.samplesPerSec = uint32_t(rate);
    m_format.bitsPerSample = 16;
    m_format.blockAlign = uint16_t(2 * channels);
    m_format.avgBytesPerSec = uint32_t(m_format.blockAlign) * uint32_t(rate);
    m_format.extraSize = 0;
    m_dataSize = uint32_t(filled);
    // The 36 bytes are the form tag (4), the format chunk with its head (8 + 16) and the head of
    // the data chunk (8).
    m_riffSize = 36 + m_dataSize;
    m_pcm = std::move(pcm);
    return true;
}
