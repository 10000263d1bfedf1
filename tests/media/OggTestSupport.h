// Ogg Vorbis fixtures for the sound tests, encoded here with libvorbisenc, and a reference
// decoder (vorbisfile over a memory copy) to compare what the engine plays with.
#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace test
{

// Builds Ogg Vorbis files in memory and decodes them again for comparison. The encoder takes its
// settings from the options struct, feeds PCM through libvorbis block by block, and collects the
// finished pages in a string, rewriting granule positions where a test wants a false length. The
// decoder hands vorbisfile three callbacks that share one reader over such a string. A noise
// generator supplies PCM in the interleaved layout the encoder expects.
struct OggOptions
{
    float quality = 0.3f;
    // When not negative, the granule position written on the last page (a length the file claims).
    int64_t claimedFrames = -1;
    // Every audio page says it ends no packet (granule position -1), so no length can be known.
    bool bNoGranules = false;
    int serial = 1234;
};

// Encodes interleaved 16-bit PCM into a whole Ogg Vorbis file.
inline std::string EncodeOgg(uint16_t channels, uint32_t rate, const std::string& pcm,
                             OggOptions options = {})
{
    std::string out;
    vorbis_info info;
    vorbis_info_init(&info);
    // Settings the encoder refuses give an empty string.
    if (vorbis_encode_init_vbr(&info, channels, long(rate), options.quality) != 0)
        return out;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, options.serial);
    ogg_packet h0, h1, h2;
    vorbis_analysis_headerout(&dsp, &comment, &h0, &h1, &h2);
    ogg_stream_packetin(&stream, &h0);
    ogg_stream_packetin(&stream, &h1);
    ogg_stream_packetin(&stream, &h2);
    ogg_page page;
    auto append = [&](ogg_page& p)
    {
        // Header pages carry granule position 0, so a nonzero one marks an audio page and the
        // headers stay unaltered.
        const bool bAudio = ogg_page_granulepos(&p) != 0;
        if ((options.claimedFrames >= 0 && ogg_page_eos(&p)) || (options.bNoGranules && bAudio))
        {
            const int64_t granule = options.bNoGranules ? -1 : options.claimedFrames;
            // The granule position is 8 little-endian bytes from offset 6 of the page header. A
            // claim of 2^40 sets only header byte 11 to 1, while -1 fills all eight with 0xFF.
            for (int i = 0; i < 8; ++i)
                p.header[6 + i] = uint8_t(uint64_t(granule) >> (8 * i));
            // The page checksum covers the header, so it is computed again after the change;
            // otherwise a reader would drop the page as damaged.
            ogg_page_checksum_set(&p);
        }
        out.append(reinterpret_cast<const char*>(p.header), size_t(p.header_len));
        out.append(reinterpret_cast<const char*>(p.body), size_t(p.body_len));
    };
    // Vorbis requires audio to start on a fresh page, so the header pages are flushed out before
    // any audio packet goes in.
    while (ogg_stream_flush(&stream, &page))
        append(page);
    const size_t align = size_t(channels) * 2;
    const size_t frames = pcm.size() / align;
    size_t done = 0;
    bool bEnd = false;
    while (!bEnd)
    {
        // With 30000 frames this gives seven rounds of 4096, one of 1328 and then 0, which starts
        // the ending.
        const size_t n = std::min<size_t>(4096, frames - done);
        if (n == 0)
        {
            // Writing zero samples tells the encoder that the input is over, so it marks the last
            // packet as the end of the stream.
            vorbis_analysis_wrote(&dsp, 0);
        }
        else
        {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            for (size_t f = 0; f < n; ++f)
                for (size_t c = 0; c < channels; ++c)
                {
                    // Copied bytewise because the string's data need not be aligned for 16-bit
                    // access. Dividing by 32768 brings the sample into the range from -1 up to
                    // just below 1, and each channel goes to its own array.
                    int16_t sample;
                    std::memcpy(&sample, pcm.data() + (done + f) * align + c * 2, 2);
                    buffer[c][f] = float(sample) / 32768.0f;
                }
            vorbis_analysis_wrote(&dsp, int(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                // Gives a page only once enough data has gathered or the stream has ended; the
                // end-of-stream page also finishes the outer loop.
                while (!bEnd && ogg_stream_pageout(&stream, &page))
                {
                    append(page);
                    bEnd = ogg_page_eos(&page) != 0;
                }
            }
        }
        // If the input is used up and no end page has come out, whatever is left is flushed and
        // the loop is ended here, since further rounds would bring no new samples.
        if (n == 0 && !bEnd)
        {
            while (ogg_stream_flush(&stream, &page))
                append(page);
            bEnd = true;
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// Interleaved 16-bit white noise.
inline std::string MakeNoise16(uint32_t frames, uint16_t channels, uint32_t seed = 7, float amplitude = 0.4f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::string pcm;
    pcm.reserve(size_t(frames) * channels * 2);
    for (uint32_t i = 0; i < frames * channels; ++i)
    {
        // Going through int16_t and then uint16_t keeps the two's complement bits, so -2 becomes
        // 0xFFFE and is stored as FE, FF.
        const uint16_t sample = uint16_t(int16_t(std::lround(value(random) * 32767.0f)));
        pcm.push_back(char(sample & 0xFF));
        pcm.push_back(char(sample >> 8));
    }
    return pcm;
}

struct OggReader
{
    // Borrowed, not copied: the string must outlive the reader.
    const std::string* bytes;
    size_t position = 0;
};

inline size_t OggReaderRead(void* out, size_t size, size_t count, void* source)
{
    auto* reader = static_cast<OggReader*>(source);
    // Works like fread: only whole elements are copied and counted, and 0 is returned at the end.
    // The size must not be zero.
    const size_t n = std::min(count, (reader->bytes->size() - reader->position) / size);
    std::memcpy(out, reader->bytes->data() + reader->position, n * size);
    reader->position += n * size;
    return n;
}

inline int OggReaderSeek(void* source, ogg_int64_t offset, int origin)
{
    auto* reader = static_cast<OggReader*>(source);
    // Any origin other than SEEK_SET and SEEK_CUR counts from the end.
    const int64_t base = origin == SEEK_SET   ? 0
                         : origin == SEEK_CUR ? int64_t(reader->position)
                                              : int64_t(reader->bytes->size());
    const int64_t target = base + offset;
    // The end itself is a valid target, which vorbisfile needs to find the file's length; a
    // refused seek leaves the position as it was.
    if (target < 0 || target > int64_t(reader->bytes->size()))
        return -1;
    reader->position = size_t(target);
    return 0;
}

inline long OggReaderTell(void* source)
{
    return long(static_cast<OggReader*>(source)->position);
}

// The PCM vorbisfile decodes from an Ogg Vorbis file, from a time on; empty when it cannot open.
inline std::vector<uint8_t> DecodeOgg(const std::string& file, double fromSeconds = 0.0)
{
    std::vector<uint8_t> out;
    OggReader reader{&file};
    OggVorbis_File decoder;
    // There is no close callback because the bytes belong to the caller.
    const ov_callbacks callbacks = {OggReaderRead, OggReaderSeek, nullptr, OggReaderTell};
    if (ov_open_callbacks(&reader, &decoder, nullptr, 0, callbacks) != 0)
        return out;
    if (fromSeconds > 0.0)
        ov_time_seek(&decoder, fromSeconds);
    char chunk[4096];
    for (;;)
    {
        int bitstream = 0;
        // Asks for little-endian, 2-byte, signed samples, the same layout the encoder takes in.
        // The result is a count of bytes, not frames.
        const long n = ov_read(&decoder, chunk, sizeof(chunk), 0, 2, 1, &bitstream);
        // A hole reports a gap in the data, and decoding can go on after it. Zero is the end, and
        // any other negative value stops the loop with what was decoded so far.
        if (n == OV_HOLE)
            continue;
        if (n <= 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ov_clear(&decoder);
    return out;
}

} // namespace test
