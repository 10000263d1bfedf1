/*
 * Plays movies through FFmpeg behind a set of Bink-style functions, which check the handle and
 * pass the call to the CBinkMovie behind it. Opening reads the whole container once, indexing its
 * frames and decoding its sound into a DirectSound buffer, then decodes the first picture and
 * leaves the movie paused. In play the caller waits for a frame to fall due, decodes it, copies it
 * out and steps to the next; the movie's clock, not the decoder, sets the pace. The caller's BINK
 * and the movie share the frame number, loop count and pause state. The sound device has to be set
 * before a movie is opened, or that movie stays silent.
 */
#include "platform/bink/Bink.h"

#include "platform/dsound/DirectSound.h"
#include "platform/win32/Files.h"
#include "platform/win32/Process.h"

// FFmpeg's headers are plain C with no linkage guard of their own; without this block the names
// would be mangled and fail to link.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

namespace
{

// Containers a movie may come in. Playlists and other formats that open further files are not
// among them, and nested opens are refused besides, so a movie can never make us read elsewhere.
constexpr const char* MOVIE_FORMATS = "matroska,webm,nut,avi,mov,mp4,m4a,3gp,3g2,mj2,bink,ogg,ivf";
constexpr int AVIO_BUFFER_BYTES = 32768;
// With each side bounded, a row of 4-byte pixels takes at most 16384 * 4 = 65536 bytes, so the
// stride arithmetic below stays within int.
constexpr uint32_t MAX_PICTURE_SIDE = 16384;
// Pictures a decoder holds at once in play: the one on show, the one before (for the changed box)
// and the one being decoded.
constexpr int POOLED_PICTURES = 3;

// The attribute lets the compiler check each call's arguments against its format string.
void BinkLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BinkLog(const char* format, ...)
{
    // Longer messages are cut at 1023 characters; vsnprintf still ends them with a zero.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    OutputDebugString(text);
    std::fputs(text, stdout);
}

BinkClockFunction g_clock = nullptr;
// Holds a reference of its own, swapped by BinkOpenDirectSound. Null means that movies are opened
// without decoding their sound.
IDirectSound8* g_soundDevice = nullptr;

// Microseconds from an arbitrary start, so only differences between two readings mean anything. A
// clock set by the caller has to count in the same unit.
uint64_t Now()
{
    if (g_clock)
        return g_clock();
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Where the container's bytes come from.
class CByteSource
{
public:
    virtual ~CByteSource() = default;
    // Returns the number of bytes read, AVERROR_EOF at the end, or another AVERROR on failure.
    // FFmpeg expects the end as an error code, not as 0.
    virtual int Read(uint8_t* buffer, int size) = 0;
    virtual int64_t Size() const = 0;
    virtual bool SeekTo(int64_t position) = 0;
    // Offset of the next byte to read. The sources keep it in step in Read and SeekTo, and
    // SeekSource needs it for relative seeks.
    int64_t m_position = 0;
};

// Borrows the caller's image without copying it: the memory has to stay in place until the movie
// is closed.
class CMemorySource final : public CByteSource
{
public:
    CMemorySource(const uint8_t* data, uint64_t size) : m_data(data), m_size(int64_t(size)) {}
    int Read(uint8_t* buffer, int size) override
    {
        if (m_position >= m_size)
            return AVERROR_EOF;
        // A read near the end is shortened: 32768 bytes asked for with 1000 left gives 1000, and
        // the next read reports the end.
        const int64_t count = std::min<int64_t>(size, m_size - m_position);
        std::memcpy(buffer, m_data + m_position, size_t(count));
        m_position += count;
        return int(count);
    }
    int64_t Size() const override { return m_size; }
    bool SeekTo(int64_t position) override
    {
        // No range check here, since SeekSource lets through only targets from 0 to the size. A
        // position equal to the size makes the next read report the end.
        m_position = position;
        return true;
    }

private:
    const uint8_t* m_data;
    int64_t m_size;
};

class CFileSource final : public CByteSource
{
public:
    bool Open(const char* path)
    {
        if (!m_file.OpenRead(path))
            return false;
        // The size is taken once and kept; later seeks are checked against it. A negative size
        // counts as a failed open.
        m_size = m_file.GetSize();
        return m_size >= 0;
    }
    int Read(uint8_t* buffer, int size) override
    {
        uint32_t done = 0;
        if (!m_file.Read(buffer, uint32_t(size), &done))
            return AVERROR(EIO);
        if (done == 0)
            return AVERROR_EOF;
        m_position += done;
        return int(done);
    }
    int64_t Size() const override { return m_size; }
    bool SeekTo(int64_t position) override
    {
        if (!m_file.SeekFromStart(position))
            return false;
        // Moved only after the file itself has moved, so a failed seek leaves the two in
        // agreement.
        m_position = position;
        return true;
    }

private:
    File m_file;
    int64_t m_size = 0;
};

// FFmpeg's C callback. The opaque pointer is the movie's m_source, which therefore has to outlive
// m_io.
int ReadSource(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<CByteSource*>(opaque)->Read(buffer, size);
}

int64_t SeekSource(void* opaque, int64_t offset, int whence)
{
    auto* source = static_cast<CByteSource*>(opaque);
    // With AVSEEK_SIZE FFmpeg is asking for the size of the source, and the position must not
    // move.
    if (whence & AVSEEK_SIZE)
        return source->Size();
    // AVSEEK_FORCE is a hint that may come combined with the origin; left in, none of the
    // comparisons below would match.
    whence &= ~AVSEEK_FORCE;
    // Stays negative for an origin that is not recognised, and so ends in the same refusal as a
    // target out of range.
    int64_t target = -1;
    if (whence == SEEK_SET)
        target = offset;
    else if (whence == SEEK_CUR)
        target = source->m_position + offset;
    else if (whence == SEEK_END)
        target = source->Size() + offset;
    if (target < 0 || target > source->Size() || !source->SeekTo(target))
        return AVERROR(EINVAL);
    return target;
}

// Installed as the format context's io_open, the hook through which demuxers open further files;
// each such request fails.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// Returns 0 for a surface that is not supported, which Copy turns into an error before any
// conversion starts.
uint32_t SurfaceBytesPerPixel(uint32_t surface)
{
    switch (surface)
    {
    case BINKSURFACE24:
        return 3;
    case BINKSURFACE32:
    case BINKSURFACE32A:
        return 4;
    case BINKSURFACE4444:
    case BINKSURFACE5551:
    case BINKSURFACE565:
    case BINKSURFACEYUY2:
    case BINKSURFACEUYVY:
        return 2;
    default:
        return 0;
    }
}

// What the converter writes for a surface; 4444 goes through BGRA and is packed by hand.
AVPixelFormat SurfacePixelFormat(uint32_t surface)
{
    switch (surface)
    {
    case BINKSURFACE24:
        return AV_PIX_FMT_BGR24;
    case BINKSURFACE32:
        return AV_PIX_FMT_BGR0;
    case BINKSURFACE32A:
    // The converter writes 4 bytes a pixel for 4444, though the finished surface has 2; buffers
    // for it are sized by this format.
    case BINKSURFACE4444:
        return AV_PIX_FMT_BGRA;
    case BINKSURFACE5551:
        return AV_PIX_FMT_RGB555LE;
    case BINKSURFACE565:
        return AV_PIX_FMT_RGB565LE;
    case BINKSURFACEYUY2:
        return AV_PIX_FMT_YUYV422;
    case BINKSURFACEUYVY:
        return AV_PIX_FMT_UYVY422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// One video packet as Scan found it, with its time in the stream's own time base. Once the index
// is sorted, frame n is entry n - 1.
struct IndexedFrame
{
    int64_t pts = 0;
    bool key = false;
};

} // namespace

// One open movie. Frame numbers count from 1, as in the BINK it serves. m_face.FrameNum is the
// frame wanted and m_decoded the one on hand; DoFrame brings the second up to the first. It holds
// a reference to the BINK, which must outlive it.
class CBinkMovie
{
public:
    explicit CBinkMovie(BINK& face) : m_face(face) {}
    ~CBinkMovie();

    bool Open(std::unique_ptr<CByteSource> source, const char* name);

    int32_t DoFrame();
    void NextFrame();
    void Goto(uint32_t frame, uint32_t flags);
    int32_t Pause(int32_t pause);
    int32_t Wait();
    int32_t ShouldSkip();
    void GetRealtime(BINKREALTIME& out);
    int32_t GetRects();
    int32_t Copy(uint8_t* dest, int32_t pitch, uint32_t destHeight, uint32_t destX, uint32_t destY,
                 uint32_t srcX, uint32_t srcY, uint32_t srcWidth, uint32_t srcHeight, uint32_t flags);
    bool HasAlpha() const { return m_hasAlpha; }
    void SetVolume(int32_t volume);
    int32_t Service();
    void FreePictures();
    bool HoldsPictures() const { return !m_picturesFreed; }

private:
    bool Scan(const char* name);
    bool OpenVideoDecoder();
    // Opens the picture decoder again after FreePictures and decodes the frame that was on hand.
    bool RestorePictures();
    void FillPicturePool();
    bool DecodeAudio(AVPacket* packet);
    bool CreateSound();
    bool SeekToKeyBefore(uint32_t frame);
    bool Decode(uint32_t frame);
    void ComputeDirty();
    bool Convert(uint32_t surface);
    bool ConvertInto(uint32_t surface, uint8_t* out, int stride);
    // m_clockBase may wrap below zero when a movie jumps ahead of a young clock, and the unsigned
    // subtraction undoes that: Now() 1000000 with a frame due at 4000000 gives a wrapped base, and
    // still a movie time of 4000000.
    uint64_t MovieTime() const { return m_face.Paused ? m_pausedAt : Now() - m_clockBase; }
    // When frame f (counted across wraps, from 1) is due, in microseconds of movie time.
    uint64_t DueTime(uint64_t frame) const
    {
        // Multiplied out before the one division, so rounding does not build up from frame to
        // frame. Frame 31 at 30000/1001 is due at 30 * 1001 * 1000000 / 30000 = 1001000. Open
        // makes sure that FrameRate is above 0.
        return (frame - 1) * uint64_t(m_face.FrameRateDiv) * 1000000u / m_face.FrameRate;
    }
    void PlaceSound();

    BINK& m_face;
    std::string m_name;
    std::unique_ptr<CByteSource> m_source;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audio = nullptr;
    SwrContext* m_resampler = nullptr;
    SwsContext* m_scaler = nullptr;
    SwsContext* m_padScaler = nullptr;
    AVPacket* m_packet = nullptr;
    // m_frame is the picture on hand and m_previous the one before it. Decoders write into
    // m_scratch, for sound during Scan and for pictures in Decode, so a failed decode leaves the
    // other two alone.
    AVFrame* m_frame = nullptr;
    AVFrame* m_previous = nullptr;
    AVFrame* m_scratch = nullptr;
    int m_videoStream = -1;
    int m_audioStream = -1;
    std::vector<IndexedFrame> m_index; // display order
    uint32_t m_decoded = 0;            // frame number held in m_frame, 0 for none
    // Set once the container has run out and the decoder has been told so; it takes no more
    // packets until SeekToKeyBefore flushes it.
    bool m_drained = false;
    bool m_wholePending = true; // the next decoded picture counts as wholly changed
    bool m_frameWhole = true;   // the current picture counts as wholly changed
    bool m_dirtyKnown = false;  // the box is worked out when first asked for
    bool m_hasDirty = false;
    BINKRECT m_dirty;
    bool m_hasAlpha = false;
    uint64_t m_timingFrame = 1; // current frame counted across wraps
    // The Now() reading at which movie time was 0. While the movie is paused m_pausedAt stands in
    // for it and holds the movie time itself.
    uint64_t m_clockBase = 0;
    uint64_t m_pausedAt = 0;
    std::vector<uint8_t> m_staging;
    std::vector<uint8_t> m_padded;
    int m_stagingStride = 0;
    uint32_t m_stagingSurface = 0;
    // The m_generation the staging copy was made from. 0 marks it as stale, since m_generation is
    // at least 1 once a picture has been decoded.
    uint64_t m_stagingGeneration = 0;
    uint64_t m_generation = 0; // advances with every decoded picture
    bool m_poolPending = false; // the decoder's pool is filled after its first picture
    bool m_picturesFreed = false;
    uint32_t m_freedFrame = 0; // the frame decoded when the pictures went, 0 for none

    // The whole track as interleaved 16-bit samples, gathered by Scan and dropped once CreateSound
    // has copied it into the sound buffer.
    std::vector<uint8_t> m_pcm;
    uint16_t m_soundChannels = 0;
    uint32_t m_soundRate = 0;
    IDirectSoundBuffer* m_sound = nullptr;
};

// Also runs for a movie whose Open stopped halfway, so each release here has to cope with a member
// that is still null.
CBinkMovie::~CBinkMovie()
{
    if (m_sound)
    {
        m_sound->Stop();
        m_sound->Release();
    }
    sws_freeContext(m_scaler);
    sws_freeContext(m_padScaler);
    swr_free(&m_resampler);
    av_frame_free(&m_frame);
    av_frame_free(&m_previous);
    av_frame_free(&m_scratch);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    // With AVFMT_FLAG_CUSTOM_IO this leaves the I/O context alone, so it is freed by hand
    // afterwards. The source is a member and is still alive here, as closing may call on it.
    avformat_close_input(&m_format);
    if (m_io)
    {
        // Freed through the context, because FFmpeg may have replaced the buffer that Open handed
        // to it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
}

// Sets the movie up in an order the steps depend on: frame rate and sound decoder before Scan,
// which uses both, and Scan before the first seek, which needs the index. On failure the caller
// discards the movie and the destructor cleans up.
bool CBinkMovie::Open(std::unique_ptr<CByteSource> source, const char* name)
{
    m_name = name;
    m_source = std::move(source);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_previous = av_frame_alloc();
    m_scratch = av_frame_alloc();
    // Must come from av_malloc, since FFmpeg may free or reallocate it.
    auto* buffer = static_cast<uint8_t*>(av_malloc(AVIO_BUFFER_BYTES));
    m_io = buffer ? avio_alloc_context(buffer, AVIO_BUFFER_BYTES, 0, m_source.get(), ReadSource, nullptr,
                                       SeekSource)
                  : nullptr;
    m_format = avformat_alloc_context();
    if (!m_packet || !m_frame || !m_previous || !m_scratch || !m_io || !m_format)
    {
        // Without an I/O context nothing else owns the buffer. With one, the destructor frees it.
        if (!m_io)
            av_free(buffer);
        BinkLog("BinkOpen: out of memory opening %s\n", name);
        return false;
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->io_open = RefuseNestedOpen;
    // A copy, because the format context owns its option strings and frees them when it is closed.
    m_format->format_whitelist = av_strdup(MOVIE_FORMATS);
    // No name is given: the container is recognised by its bytes alone.
    if (avformat_open_input(&m_format, "", nullptr, nullptr) < 0)
    {
        BinkLog("BinkOpen: %s is not a movie\n", name);
        return false;
    }
    if (avformat_find_stream_info(m_format, nullptr) < 0)
    {
        BinkLog("BinkOpen: the streams of %s cannot be read\n", name);
        return false;
    }
    m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoStream < 0)
    {
        BinkLog("BinkOpen: %s has no picture\n", name);
        return false;
    }
    AVStream* stream = m_format->streams[m_videoStream];
    if (!OpenVideoDecoder())
    {
        BinkLog("BinkOpen: the picture of %s has no decoder\n", name);
        return false;
    }
    // Filled once play decodes: a movie opened ahead of its play may let its pictures go first.
    m_poolPending = false;
    const int width = stream->codecpar->width;
    const int height = stream->codecpar->height;
    if (width <= 0 || height <= 0 || uint32_t(width) > MAX_PICTURE_SIDE ||
        uint32_t(height) > MAX_PICTURE_SIDE)
    {
        BinkLog("BinkOpen: %s has a picture of %d x %d\n", name, width, height);
        return false;
    }
    m_face.Width = uint32_t(width);
    m_face.Height = uint32_t(height);

    // Falls back from the average rate to the stream's base rate and then to 25 frames a second,
    // so both numbers are above 0.
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    m_face.FrameRate = uint32_t(rate.num);
    m_face.FrameRateDiv = uint32_t(rate.den);

    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        if (m_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            m_audioStream = int(i); // track 0
            break;
        }
    // Without a device the track is not even decoded, and a device set later gives this movie no
    // sound.
    if (m_audioStream >= 0 && g_soundDevice)
    {
        const AVCodecParameters* parameters = m_format->streams[m_audioStream]->codecpar;
        const AVCodec* audioCodec = avcodec_find_decoder(parameters->codec_id);
        m_audio = audioCodec ? avcodec_alloc_context3(audioCodec) : nullptr;
        // Trouble with the sound never fails the open: m_audio goes back to null, and Scan then
        // passes over the sound packets.
        if (!m_audio || avcodec_parameters_to_context(m_audio, parameters) < 0 ||
            avcodec_open2(m_audio, audioCodec, nullptr) < 0 || m_audio->sample_rate < 1000 ||
            m_audio->sample_rate > 384000 || m_audio->ch_layout.nb_channels < 1)
        {
            BinkLog("BinkOpen: the sound of %s has no decoder; the movie plays silent\n", name);
            avcodec_free_context(&m_audio);
        }
        else
        {
            // Mono stays mono and anything wider is mixed down to stereo, so a six-channel track
            // comes out as 2 channels.
            m_soundChannels = m_audio->ch_layout.nb_channels == 1 ? 1 : 2;
            m_soundRate = uint32_t(m_audio->sample_rate);
            AVChannelLayout out;
            av_channel_layout_default(&out, m_soundChannels);
            // The rate is the same on both sides: only the sample format and the channel layout
            // are converted.
            if (swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, m_audio->sample_rate,
                                    &m_audio->ch_layout, m_audio->sample_fmt, m_audio->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(m_resampler) < 0)
            {
                swr_free(&m_resampler);
                avcodec_free_context(&m_audio);
            }
        }
    }

    if (!Scan(name))
        return false;
    m_hasAlpha = (av_pix_fmt_desc_get(m_video->pix_fmt)->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // Scan has left the container at its end, so even the first frame needs a seek.
    if (!SeekToKeyBefore(1) || !Decode(1))
    {
        BinkLog("BinkOpen: the first frame of %s does not decode\n", name);
        return false;
    }
    // The first picture has nothing before it to be compared with, so all of it counts as changed.
    m_frameWhole = true;
    m_wholePending = false;
    m_dirtyKnown = false;
    // Taken from the decoded picture, since a decoder may settle on its format only when it
    // decodes.
    m_hasAlpha = (av_pix_fmt_desc_get(AVPixelFormat(m_frame->format))->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    // The next call of Decode fills the pool, unless the pictures are freed before then.
    m_poolPending = true;
    if (m_audio && !m_pcm.empty())
        CreateSound();
    // m_pausedAt is still 0, so the first BinkPause with 0 starts clock and sound together from
    // the beginning.
    m_face.Paused = 1;
    return true;
}

// Serves both Open and RestorePictures. A failure can leave a half-made m_video behind, which
// RestorePictures frees itself and Open leaves to the destructor.
bool CBinkMovie::OpenVideoDecoder()
{
    const AVCodecParameters* parameters = m_format->streams[m_videoStream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    m_video = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!m_video || avcodec_parameters_to_context(m_video, parameters) < 0)
        return false;
    // Decoded on the calling thread: a pool of threads per decoder costs more to start than a
    // movie's pictures take to decode, and a set of layered movies opens many decoders at once.
    m_video->thread_count = 1;
    if (avcodec_open2(m_video, codec, nullptr) < 0)
        return false;
    m_poolPending = true;
    return true;
}

// Gives up everything that holds picture memory but keeps the container, the index, the clock and
// the sound, so a movie can go on sounding without pictures. The number of the frame on hand is
// kept for RestorePictures.
void CBinkMovie::FreePictures()
{
    if (m_picturesFreed)
        return;
    m_freedFrame = m_decoded;
    av_frame_unref(m_frame);
    av_frame_unref(m_previous);
    av_frame_unref(m_scratch);
    // The decoder keeps pictures of its own, and its pool keeps the rest: only closing it frees them.
    avcodec_free_context(&m_video);
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    sws_freeContext(m_padScaler);
    m_padScaler = nullptr;
    // Swapped with an empty vector, because clear() would keep the memory.
    std::vector<uint8_t>().swap(m_staging);
    std::vector<uint8_t>().swap(m_padded);
    // Otherwise Convert would take the emptied staging buffer for a current copy.
    m_stagingGeneration = 0;
    m_decoded = 0;
    m_picturesFreed = true;
}

bool CBinkMovie::RestorePictures()
{
    if (!m_picturesFreed)
        return true;
    if (!OpenVideoDecoder())
    {
        // m_picturesFreed stays set, so the next call tries to open the decoder again.
        avcodec_free_context(&m_video);
        BinkLog("BinkDoFrame: the picture of %s has no decoder\n", m_name.c_str());
        return false;
    }
    m_picturesFreed = false;
    const uint32_t frame = m_freedFrame;
    m_freedFrame = 0;
    // No frame to bring back: the decoder is open and DoFrame decodes what it wants.
    if (frame == 0)
        return true;
    if (!SeekToKeyBefore(frame) || !Decode(frame))
    {
        // The decoder itself stays open, so a later DoFrame starts afresh from a key frame.
        m_decoded = 0;
        return false;
    }
    // No picture before it is at hand: the whole picture counts as changed.
    m_frameWhole = true;
    m_wholePending = false;
    m_dirtyKnown = false;
    return true;
}

// The decoder takes its pictures from a pool that starts empty and grows, one cleared picture at a
// time, over the first frames of play. Filled after the decoder's first picture, the frames of play
// that follow allocate nothing.
void CBinkMovie::FillPicturePool()
{
    // The pool is used only by decoders that take their buffers from get_buffer2 (DR1). Hardware
    // frames come from elsewhere, and without a pixel format no size can be worked out.
    if (!(m_video->codec->capabilities & AV_CODEC_CAP_DR1) || m_video->hw_frames_ctx ||
        m_video->pix_fmt == AV_PIX_FMT_NONE)
        return;
    // All are held at once before any is released; taken and freed one by one, they would be the
    // same buffer coming back each time.
    AVFrame* pictures[POOLED_PICTURES] = {};
    for (AVFrame*& picture : pictures)
    {
        picture = av_frame_alloc();
        if (!picture)
            break;
        // The size and format the decoder asks for, so that the pool it keeps is this one.
        picture->format = m_video->pix_fmt;
        picture->width = std::max(m_video->width, m_video->coded_width);
        picture->height = std::max(m_video->height, m_video->coded_height);
        if (avcodec_default_get_buffer2(m_video, picture, 0) < 0)
            break;
    }
    // Freeing a picture returns its buffer to the decoder's pool, where the next decoded frames
    // find it.
    for (AVFrame*& picture : pictures)
        av_frame_free(&picture);
}

bool CBinkMovie::Scan(const char* name)
{
    // Every packet is read once: the frame index for seeking, the frame count, the sound, and
    // a check that the container holds all that it declares.
    AVStream* stream = m_format->streams[m_videoStream];
    // The latest end of any packet in seconds, compared below with the length the container
    // declares.
    double end = 0.0;
    int64_t counter = 0;
    for (;;)
    {
        const int result = av_read_frame(m_format, m_packet);
        if (result == AVERROR_EOF)
            break;
        if (result < 0)
        {
            BinkLog("BinkOpen: %s is damaged (read error %d)\n", name, result);
            return false;
        }
        if (m_packet->flags & AV_PKT_FLAG_CORRUPT)
        {
            av_packet_unref(m_packet);
            BinkLog("BinkOpen: %s is damaged\n", name);
            return false;
        }
        const AVStream* from = m_format->streams[m_packet->stream_index];
        int64_t time = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
        if (m_packet->stream_index == m_videoStream)
        {
            // A packet with neither pts nor dts takes its running number, so a stream without
            // times keeps its stored order.
            if (time == AV_NOPTS_VALUE)
                time = counter;
            m_index.push_back({time, (m_packet->flags & AV_PKT_FLAG_KEY) != 0});
            ++counter;
        }
        else if (m_packet->stream_index == m_audioStream && m_audio && !DecodeAudio(m_packet))
        {
            av_packet_unref(m_packet);
            BinkLog("BinkOpen: the sound of %s is damaged\n", name);
            return false;
        }
        if (time != AV_NOPTS_VALUE)
        {
            // Times count from the stream's own start. With start 90000, time 180000, duration
            // 3000 and a time base of 1/90000 the packet ends at 93000 / 90000 = 1.033 seconds.
            const int64_t start = from->start_time != AV_NOPTS_VALUE ? from->start_time : 0;
            const double packetEnd =
                double(time - start + std::max<int64_t>(m_packet->duration, 0)) * av_q2d(from->time_base);
            end = std::max(end, packetEnd);
        }
        av_packet_unref(m_packet);
    }
    // A null packet makes the decoder hand over the samples it still holds.
    if (m_audio)
        DecodeAudio(nullptr);
    if (m_index.empty())
    {
        BinkLog("BinkOpen: %s has no frames\n", name);
        return false;
    }
    // Packets come in decoding order, which differs from display order where frames refer to later
    // ones: times 0, 3, 1, 2 become 0, 1, 2, 3. Frames with equal times keep their stored order.
    std::stable_sort(m_index.begin(), m_index.end(),
                     [](const IndexedFrame& a, const IndexedFrame& b) { return a.pts < b.pts; });
    // A count of 0 means that the container does not state one.
    if (stream->nb_frames > 0 && uint64_t(stream->nb_frames) > m_index.size())
    {
        BinkLog("BinkOpen: %s is cut short (%zu of %lld frames)\n", name, m_index.size(),
                (long long)stream->nb_frames);
        return false;
    }
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
    {
        const double declared = double(m_format->duration) / AV_TIME_BASE;
        const double frame = double(m_face.FrameRateDiv) / m_face.FrameRate;
        // One and a half frames of slack allow for rounded durations: at 25 frames a second that
        // is 0.06 seconds, so a movie declared as 10 seconds passes when its packets reach 9.95.
        if (end + 1.5 * frame < declared)
        {
            BinkLog("BinkOpen: %s is cut short (%.3f of %.3f seconds)\n", name, end, declared);
            return false;
        }
    }
    if (m_index.size() > UINT32_MAX)
        return false;
    m_face.Frames = uint32_t(m_index.size());
    return true;
}

// Decodes one packet, converts it to 16-bit samples and appends them to m_pcm. A null packet
// drains the decoder, and being refused then is no error.
bool CBinkMovie::DecodeAudio(AVPacket* packet)
{
    if (avcodec_send_packet(m_audio, packet) < 0)
        return packet == nullptr;
    for (;;)
    {
        const int result = avcodec_receive_frame(m_audio, m_scratch);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0)
            return false;
        // An upper bound, as the resampler may hold samples back. m_pcm grows by that much and is
        // then trimmed to what was written; 1024 stereo samples take 1024 * 2 * 2 = 4096 bytes.
        const int outSamples = swr_get_out_samples(m_resampler, m_scratch->nb_samples);
        if (outSamples > 0)
        {
            const size_t at = m_pcm.size();
            m_pcm.resize(at + size_t(outSamples) * 2 * m_soundChannels);
            uint8_t* out = m_pcm.data() + at;
            const int got =
                swr_convert(m_resampler, &out, outSamples,
                            const_cast<const uint8_t**>(m_scratch->extended_data), m_scratch->nb_samples);
            m_pcm.resize(at + size_t(std::max(got, 0)) * 2 * m_soundChannels);
        }
        av_frame_unref(m_scratch);
    }
    return true;
}

// Copies the whole track into one sound buffer. On failure m_sound is null and the sound calls do
// nothing; Open ignores the result, so the movie plays silent.
bool CBinkMovie::CreateSound()
{
    WAVEFORMATEX format;
    format.formatTag = WAVE_FORMAT_PCM;
    format.channels = m_soundChannels;
    format.samplesPerSec = m_soundRate;
    format.blockAlign = uint16_t(2 * m_soundChannels);
    format.avgBytesPerSec = m_soundRate * format.blockAlign;
    format.bitsPerSample = 16;
    DSBUFFERDESC desc;
    desc.flags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
    // Capped to fit 32 bits and rounded down to whole sample blocks: 10 bytes of stereo at 4 bytes
    // a block become 8.
    desc.bufferBytes =
        uint32_t(std::min<size_t>(m_pcm.size(), 0x7FFFFFF0u) / format.blockAlign * format.blockAlign);
    desc.format = &format;
    if (desc.bufferBytes == 0 || DSFailed(g_soundDevice->CreateSoundBuffer(&desc, &m_sound, nullptr)))
    {
        m_sound = nullptr;
        return false;
    }
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    if (DSFailed(m_sound->Lock(0, 0, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER)))
    {
        m_sound->Release();
        m_sound = nullptr;
        return false;
    }
    // Locking the entire buffer from offset 0 gives a single part, so the second needs no copy.
    std::memcpy(part1, m_pcm.data(), std::min<size_t>(bytes1, desc.bufferBytes));
    m_sound->Unlock(part1, bytes1, part2, bytes2);
    std::vector<uint8_t>().swap(m_pcm);
    return true;
}

// Puts the sound where the movie's clock stands and plays it unless the movie is paused.
void CBinkMovie::PlaceSound()
{
    if (!m_sound)
        return;
    DSBCAPS caps;
    m_sound->GetCaps(&caps);
    const uint32_t align = 2u * m_soundChannels;
    // The track restarts with each pass of the picture.
    const uint64_t loopTime = DueTime(uint64_t(m_face.Frames) * m_face.Loops + 1);
    const uint64_t time = MovieTime() > loopTime ? MovieTime() - loopTime : 0;
    // Whole samples are worked out before the block size is applied, so the position never falls
    // inside a block: 1.5 seconds at 44100 in stereo is 66150 * 4 = 264600.
    const uint64_t position = time * m_soundRate / 1000000u * align;
    // A track shorter than the picture stays silent from its end until the next pass. When merely
    // paused, the cursor is still moved, so the buffer stands where the clock does.
    if (m_face.Paused || position >= caps.bufferBytes)
    {
        m_sound->Stop();
        if (position < caps.bufferBytes)
            m_sound->SetCurrentPosition(uint32_t(position));
        return;
    }
    m_sound->SetCurrentPosition(uint32_t(position));
    // Not looped by DirectSound: NextFrame places the sound anew at each wrap.
    m_sound->Play(0, 0, 0);
}

// Sets the container and the decoder to the key frame at or before the given one, from which
// Decode can work forward. With key frames 1 and 49, frame 60 walks back from entry 59 to entry
// 48. The frame must be at least 1.
bool CBinkMovie::SeekToKeyBefore(uint32_t frame)
{
    uint32_t key = frame - 1;
    while (key > 0 && !m_index[key].key)
        --key;
    // If the container cannot seek to the key frame, its very beginning will do: Decode drops what
    // comes before the wanted picture, at the cost of more decoding.
    if (av_seek_frame(m_format, m_videoStream, m_index[key].pts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(m_format, m_videoStream, m_index[0].pts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
        return false;
    // Drops pictures and references from the old place, and lets a drained decoder take packets
    // again.
    avcodec_flush_buffers(m_video);
    m_drained = false;
    m_decoded = 0;
    return true;
}

// Decodes forward from where the decoder stands until the frame's picture comes out.
bool CBinkMovie::Decode(uint32_t frame)
{
    const int64_t wanted = m_index[frame - 1].pts;
    for (;;)
    {
        // Asks for a picture before reading more, since one packet may release several and the
        // decoder may still hold some.
        const int result = avcodec_receive_frame(m_video, m_scratch);
        if (result == 0)
        {
            int64_t pts = m_scratch->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE)
                pts = m_scratch->pts;
            // Earlier pictures have to be decoded, as later ones build on them, but they are not
            // shown. A picture with no time at all is taken as the wanted one.
            if (pts != AV_NOPTS_VALUE && pts < wanted)
            {
                av_frame_unref(m_scratch);
                continue;
            }
            if (m_scratch->width != int(m_face.Width) || m_scratch->height != int(m_face.Height))
            {
                av_frame_unref(m_scratch);
                return false; // a picture of another size would overrun every copy
            }
            // The pictures move along by reference, with no pixels copied. The old m_previous has
            // to be released first, because a move does not free what its target holds.
            av_frame_unref(m_previous);
            av_frame_move_ref(m_previous, m_frame);
            av_frame_move_ref(m_frame, m_scratch);
            m_decoded = frame;
            ++m_generation;
            if (m_poolPending)
            {
                m_poolPending = false;
                FillPicturePool();
            }
            return true;
        }
        if (result != AVERROR(EAGAIN))
            return false;
        // The decoder wants input and there is none left; without this test the loop would not
        // end.
        if (m_drained)
            return false;
        const int read = av_read_frame(m_format, m_packet);
        if (read < 0)
        {
            // Any failed read counts as the end. The null packet makes the decoder release the
            // pictures it has held back for reordering.
            avcodec_send_packet(m_video, nullptr);
            m_drained = true;
            continue;
        }
        if (m_packet->stream_index == m_videoStream)
        {
            const int sent = avcodec_send_packet(m_video, m_packet);
            // A packet that the decoder finds invalid is passed over and decoding goes on with the
            // next one; other errors end the call.
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
            {
                av_packet_unref(m_packet);
                return false;
            }
        }
        av_packet_unref(m_packet);
    }
}

// The box around every byte that differs from the previous picture.
void CBinkMovie::ComputeDirty()
{
    if (m_dirtyKnown)
        return;
    m_dirtyKnown = true;
    m_hasDirty = false;
    // With no earlier picture, as after FreePictures, or one in another format, a byte comparison
    // means nothing, so the whole picture is reported.
    if (m_frameWhole || !m_previous->data[0] || m_previous->format != m_frame->format)
    {
        m_hasDirty = true;
        m_dirty = {0, 0, int32_t(m_face.Width), int32_t(m_face.Height)};
        return;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(m_frame->format));
    const int width = int(m_face.Width);
    const int height = int(m_face.Height);
    // The box starts inside out. If no row differs, right stays 0 and the test at the end finds
    // nothing changed.
    int left = width;
    int top = height;
    int right = 0;
    int bottom = 0;
    const int planes = av_pix_fmt_count_planes(AVPixelFormat(m_frame->format));
    for (int p = 0; p < planes; ++p)
    {
        // Planes 1 and 2 may hold colour at a lower resolution; planar RGB and an alpha plane are
        // at full size.
        const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
        const int shiftW = chroma ? desc->log2_chroma_w : 0;
        const int shiftH = chroma ? desc->log2_chroma_h : 0;
        const int planeWidth = AV_CEIL_RSHIFT(width, shiftW);
        const int planeHeight = AV_CEIL_RSHIFT(height, shiftH);
        const int lineBytes = av_image_get_linesize(AVPixelFormat(m_frame->format), width, p);
        if (lineBytes <= 0 || planeWidth <= 0)
            continue;
        // Bytes for each step across the plane: 3 for packed 24-bit RGB, 2 where two colour
        // samples are interleaved. Rounding to it keeps the box on whole pixels.
        const int pixelBytes = std::max(1, lineBytes / planeWidth);
        for (int y = 0; y < planeHeight; ++y)
        {
            const uint8_t* a = m_frame->data[p] + ptrdiff_t(y) * m_frame->linesize[p];
            const uint8_t* b = m_previous->data[p] + ptrdiff_t(y) * m_previous->linesize[p];
            // Besides skipping equal rows quickly, this guarantees a differing byte, on which the
            // two searches below rely to stop.
            if (std::memcmp(a, b, size_t(lineBytes)) == 0)
                continue;
            int first = 0;
            while (a[first] == b[first])
                ++first;
            int last = lineBytes - 1;
            while (a[last] == b[last])
                --last;
            // Scaled back to picture pixels: bytes 10 to 12 of a half-width colour plane give left
            // 20 and right 26, and row 7 at half height covers rows 14 to 16. Right and bottom are
            // exclusive.
            left = std::min(left, (first / pixelBytes) << shiftW);
            right = std::max(right, std::min(width, ((last / pixelBytes) + 1) << shiftW));
            top = std::min(top, y << shiftH);
            bottom = std::max(bottom, std::min(height, (y + 1) << shiftH));
        }
    }
    if (right > left && bottom > top)
    {
        m_hasDirty = true;
        m_dirty = {left, top, right - left, bottom - top};
    }
}

// Decodes m_face.FrameNum if it is not on hand yet. Returns 0 on success and -1 on failure, after
// which a later call starts again from a key frame.
int32_t CBinkMovie::DoFrame()
{
    if (m_picturesFreed)
    {
        if (m_freedFrame != m_face.FrameNum)
            m_freedFrame = 0; // another frame is wanted: nothing to decode again first
        if (!RestorePictures())
            return -1;
    }
    // Asking again for the same frame costs nothing and leaves its changed box as it was.
    if (m_decoded == m_face.FrameNum)
        return 0;
    // Decoding carries straight on only for the frame after the one on hand. A jump, a wrap back
    // to frame 1 or a drained decoder needs a seek first.
    const bool inSequence = m_decoded != 0 && m_face.FrameNum == m_decoded + 1 && !m_drained;
    if (!inSequence && !SeekToKeyBefore(m_face.FrameNum))
        return -1;
    if (!Decode(m_face.FrameNum))
    {
        // The decoder lost its place: start over from the key frame next time.
        m_decoded = 0;
        return -1;
    }
    // Set by Goto for a picture that does not follow the one shown; in ordinary play it is false
    // and the box is found by comparison.
    m_frameWhole = m_wholePending;
    m_wholePending = false;
    m_dirtyKnown = false;
    return 0;
}

// Moves the numbers only; the picture comes with the next DoFrame. m_timingFrame is not reset at a
// wrap, so due times keep rising: after 100 frames FrameNum is 1 again and m_timingFrame is 101.
void CBinkMovie::NextFrame()
{
    ++m_timingFrame;
    if (m_face.FrameNum >= m_face.Frames)
    {
        m_face.FrameNum = 1;
        // Counted before the sound is placed, since PlaceSound works out the start of the pass
        // from Loops.
        ++m_face.Loops;
        PlaceSound();
        return;
    }
    ++m_face.FrameNum;
}

void CBinkMovie::Goto(uint32_t frame, uint32_t flags)
{
    frame = std::clamp<uint32_t>(frame, 1, m_face.Frames);
    // A quick jump settles for the key frame at or before the one asked for, which spares decoding
    // the frames between.
    if (flags & BINKGOTOQUICK)
        while (frame > 1 && !m_index[frame - 1].key)
            --frame;
    m_face.FrameNum = frame;
    m_timingFrame = frame;
    // Loops and m_timingFrame start over together; otherwise the sound's pass and the picture's
    // due times would drift apart.
    m_face.Loops = 0;
    // The clock is set so that the new frame is due at this moment, whether the movie is running
    // or paused.
    if (m_face.Paused)
        m_pausedAt = DueTime(frame);
    else
        m_clockBase = Now() - DueTime(frame);
    if (m_picturesFreed)
    {
        if (m_freedFrame != frame)
        {
            m_freedFrame = 0; // decoded when next asked for, as a whole
            m_wholePending = true;
        }
    }
    else if (m_decoded == frame)
    {
        // The picture is on hand already, but the caller's target may show something else, so all
        // of it is to be copied again.
        m_frameWhole = true;
        m_dirtyKnown = false;
    }
    else
    {
        m_decoded = 0; // decode again from the key frame before
        m_wholePending = true;
    }
    PlaceSound();
}

int32_t CBinkMovie::Pause(int32_t pause)
{
    if (pause && !m_face.Paused)
    {
        // Read from the running clock before the flag changes, because MovieTime goes by the flag.
        m_pausedAt = Now() - m_clockBase;
        m_face.Paused = 1;
    }
    else if (!pause && m_face.Paused)
    {
        // Leaves the pause out of movie time: paused at 2 seconds and resumed when the clock reads
        // 10, the base becomes 8 and time goes on from 2.
        m_clockBase = Now() - m_pausedAt;
        m_face.Paused = 0;
    }
    PlaceSound();
    return int32_t(m_face.Paused);
}

// Returns 1 while the current frame is not yet due. A paused movie keeps its caller waiting.
int32_t CBinkMovie::Wait()
{
    if (m_face.Paused)
        return 1;
    return MovieTime() < DueTime(m_timingFrame) ? 1 : 0;
}

// Returns 1 once the following frame is due as well: at 25 frames a second frame 10 is due at 360
// milliseconds and counts as late from 400.
int32_t CBinkMovie::ShouldSkip()
{
    if (m_face.Paused)
        return 0;
    return MovieTime() >= DueTime(m_timingFrame + 1) ? 1 : 0;
}

void CBinkMovie::GetRealtime(BINKREALTIME& out)
{
    // While the pictures are freed this is the frame that will be restored; 0 means none.
    out.FrameNum = m_picturesFreed ? m_freedFrame : m_decoded;
    out.FrameRate = m_face.FrameRate;
    out.FrameRateDiv = m_face.FrameRateDiv;
    out.Frames = m_face.Frames;
    out.FramesTime = uint32_t(MovieTime() / 1000u);
}

// Reports one rectangle around all changes, or none, both as the result and in the caller's BINK.
// It restores freed pictures first.
int32_t CBinkMovie::GetRects()
{
    m_face.NumRects = 0;
    if (m_picturesFreed && !RestorePictures())
        return 0;
    if (m_decoded != 0)
        ComputeDirty();
    if (m_decoded != 0 && m_hasDirty)
    {
        m_face.FrameRects[0] = m_dirty;
        m_face.NumRects = 1;
    }
    return m_face.NumRects;
}

// The whole picture in the surface's format, once per decoded picture and surface.
bool CBinkMovie::Convert(uint32_t surface)
{
    // Several rectangles of one picture share a single conversion; a new picture or another
    // surface makes it stale.
    if (m_stagingSurface == surface && m_stagingGeneration == m_generation)
        return true;
    const int width = int(m_face.Width);
    const bool pairPadded = (surface == BINKSURFACEYUY2 || surface == BINKSURFACEUYVY) && (width & 1);
    const AVPixelFormat target = SurfacePixelFormat(surface);
    // Rows are rounded up to 32 bytes: a YUY2 picture 101 wide is padded to 102 pixels, or 204
    // bytes, and gets a stride of 224.
    const int stride = FFALIGN(av_image_get_linesize(target, width + (pairPadded ? 1 : 0), 0), 32);
    // Every row is written whole below: the buffer is cleared only when it is made.
    if (m_staging.size() != size_t(stride) * m_face.Height + 64)
        m_staging.assign(size_t(stride) * m_face.Height + 64, 0);
    if (!ConvertInto(surface, m_staging.data(), stride))
    {
        // A conversion that failed partway must not pass for a finished one later.
        m_stagingGeneration = 0;
        return false;
    }
    m_stagingSurface = surface;
    m_stagingGeneration = m_generation;
    m_stagingStride = stride;
    return true;
}

// Converts the whole picture into rows of the given stride (for 4444, at least 4 bytes a pixel).
bool CBinkMovie::ConvertInto(uint32_t surface, uint8_t* out, int stride)
{
    const AVPixelFormat target = SurfacePixelFormat(surface);
    const int width = int(m_face.Width);
    const int height = int(m_face.Height);
    const uint8_t* const* sourcePlanes = m_frame->data;
    const int* sourceStrides = m_frame->linesize;
    AVPixelFormat sourceFormat = AVPixelFormat(m_frame->format);
    int convertWidth = width;
    const uint8_t* paddedPlanes[4] = {};
    int paddedStrides[4] = {};
    if ((surface == BINKSURFACEYUY2 || surface == BINKSURFACEUYVY) && (width & 1))
    {
        // Two pixels share one colour pair: an odd picture gets its last column twice, so that
        // the last pair is whole.
        convertWidth = width + 1;
        // Goes through BGRA at the picture's own width first, where a single column is easy to
        // copy.
        m_padScaler =
            sws_getCachedContext(m_padScaler, width, height, sourceFormat, width, height, AV_PIX_FMT_BGRA,
                                 SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!m_padScaler)
            return false;
        const int paddedStride = FFALIGN(convertWidth * 4, 32);
        m_padded.assign(size_t(paddedStride) * size_t(height), 0);
        uint8_t* planes[4] = {m_padded.data(), nullptr, nullptr, nullptr};
        int strides[4] = {paddedStride, 0, 0, 0};
        if (sws_scale(m_padScaler, m_frame->data, m_frame->linesize, 0, height, planes, strides) != height)
            return false;
        for (int y = 0; y < height; ++y)
            std::memcpy(m_padded.data() + size_t(y) * size_t(paddedStride) + size_t(width) * 4,
                        m_padded.data() + size_t(y) * size_t(paddedStride) + size_t(width - 1) * 4, 4);
        // From here on the padded copy takes the place of the decoded picture as the source.
        paddedPlanes[0] = m_padded.data();
        paddedStrides[0] = paddedStride;
        sourcePlanes = paddedPlanes;
        sourceStrides = paddedStrides;
        sourceFormat = AV_PIX_FMT_BGRA;
    }
    // Full chroma interpolation only where the converter has it (not for the 16-bit RGB formats).
    const int quality =
        SWS_POINT | SWS_ACCURATE_RND |
        (target == AV_PIX_FMT_RGB555LE || target == AV_PIX_FMT_RGB565LE ? 0 : SWS_FULL_CHR_H_INT);
    // Gives back the same context while the parameters are unchanged, and frees and replaces it
    // when they differ.
    m_scaler = sws_getCachedContext(m_scaler, convertWidth, height, sourceFormat, convertWidth, height,
                                    target, quality, nullptr, nullptr, nullptr);
    if (!m_scaler)
        return false;
    uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(m_scaler, sourcePlanes, sourceStrides, 0, height, planes, strides) != height)
        return false;
    // A picture without alpha has to come out opaque. This goes before the 4444 packing, which
    // takes its alpha bits from this byte.
    if (!m_hasAlpha && target == AV_PIX_FMT_BGRA)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                out[size_t(y) * size_t(stride) + size_t(x) * 4 + 3] = 0xFF;
    if (surface == BINKSURFACE4444)
    {
        // No converter writes A4R4G4B4: the top four bits of each channel, by hand, in place.
        for (int y = 0; y < height; ++y)
        {
            uint8_t* row = out + size_t(y) * size_t(stride);
            for (int x = 0; x < width; ++x)
            {
                // Packing in place works because pixel x is read whole at x * 4 before it is
                // written at x * 2, never ahead of the reading. B 0x12, G 0x34, R 0x56, A 0xFF
                // become 0xF531, stored low byte first.
                const uint8_t* bgra = row + size_t(x) * 4;
                const uint16_t packed = uint16_t((bgra[3] >> 4) << 12 | (bgra[2] >> 4) << 8 |
                                                 (bgra[1] >> 4) << 4 | (bgra[0] >> 4));
                row[size_t(x) * 2] = uint8_t(packed);
                row[size_t(x) * 2 + 1] = uint8_t(packed >> 8);
            }
        }
    }
    return true;
}

// Narrows the copy to a half-open box in picture coordinates, then converts straight into the
// target or copies from the staging picture. Returns 0 also when nothing is left to copy, and -1
// on bad arguments or a failed conversion. The caller's buffer must hold destHeight rows of pitch
// bytes.
int32_t CBinkMovie::Copy(uint8_t* dest, int32_t pitch, uint32_t destHeight, uint32_t destX, uint32_t destY,
                         uint32_t srcX, uint32_t srcY, uint32_t srcWidth, uint32_t srcHeight, uint32_t flags)
{
    const uint32_t surface = flags & BINKSURFACEMASK;
    const uint32_t pixelBytes = SurfaceBytesPerPixel(surface);
    if (m_picturesFreed && !RestorePictures())
        return -1;
    if (!dest || pitch <= 0 || pixelBytes == 0 || m_decoded == 0)
        return -1;
    // The part of the source to copy: the rectangle asked for, within the picture, and unless all
    // is to be copied, within what changed.
    int64_t left = srcX;
    // The box is kept in 64 bits, so sums of the caller's 32-bit values cannot wrap and
    // differences may go negative.
    int64_t top = srcY;
    int64_t right = std::min<int64_t>(int64_t(srcX) + srcWidth, m_face.Width);
    int64_t bottom = std::min<int64_t>(int64_t(srcY) + srcHeight, m_face.Height);
    if (!(flags & BINKCOPYALL))
    {
        ComputeDirty();
        // Nothing changed, so the target is taken to hold this picture already; a caller with a
        // fresh target passes BINKCOPYALL.
        if (!m_hasDirty)
            return 0;
        left = std::max<int64_t>(left, m_dirty.Left);
        top = std::max<int64_t>(top, m_dirty.Top);
        right = std::min<int64_t>(right, int64_t(m_dirty.Left) + m_dirty.Width);
        bottom = std::min<int64_t>(bottom, int64_t(m_dirty.Top) + m_dirty.Height);
    }
    if (surface == BINKSURFACEYUY2 || surface == BINKSURFACEUYVY)
    {
        // Two pixels share their colour: copy whole pairs.
        left = std::max<int64_t>(int64_t(srcX), left & ~int64_t(1));
        right = std::min<int64_t>(right + (right & 1), int64_t(srcX) + srcWidth + 1);
        // In an odd picture the last pair reaches one column past the width, where Convert has put
        // the repeated column.
        right = std::min<int64_t>(right, FFALIGN(int64_t(m_face.Width), 2));
    }
    // Clip to the destination, which holds pitch / pixelBytes columns and destHeight rows.
    const int64_t destColumns = pitch / int64_t(pixelBytes);
    // With a pitch of 2560 at 4 bytes there are 640 columns, so destX 600 leaves room for 40. A
    // destX beyond the edge makes the box empty.
    right = std::min<int64_t>(right, int64_t(srcX) + destColumns - int64_t(destX));
    bottom = std::min<int64_t>(bottom, int64_t(srcY) + int64_t(destHeight) - int64_t(destY));
    if (right <= left || bottom <= top)
        return 0;
    // A whole picture that fits goes straight into the target, without the staging copy.
    const bool whole =
        left == 0 && top == 0 && right == int64_t(m_face.Width) && bottom == int64_t(m_face.Height);
    const bool pairPadded = (surface == BINKSURFACEYUY2 || surface == BINKSURFACEUYVY) && (m_face.Width & 1);
    // 4444 has to use the staging copy because its conversion needs 4 bytes a pixel, twice what
    // the target has; a padded picture would write one column too many.
    if (whole && srcX == 0 && srcY == 0 && surface != BINKSURFACE4444 && !pairPadded)
    {
        uint8_t* origin = dest + size_t(destY) * size_t(pitch) + size_t(destX) * pixelBytes;
        return ConvertInto(surface, origin, pitch) ? 0 : -1;
    }
    if (!Convert(surface))
        return -1;
    const size_t rowBytes = size_t(right - left) * pixelBytes;
    for (int64_t y = top; y < bottom; ++y)
    {
        const uint8_t* from =
            m_staging.data() + size_t(y) * size_t(m_stagingStride) + size_t(left) * pixelBytes;
        // A partial copy keeps its place: with srcX 0 and destX 100, a changed box starting at
        // column 20 lands at column 120.
        uint8_t* to = dest + size_t(int64_t(destY) + y - srcY) * size_t(pitch) +
                      size_t(int64_t(destX) + left - srcX) * pixelBytes;
        std::memcpy(to, from, rowBytes);
    }
    return 0;
}

void CBinkMovie::SetVolume(int32_t volume)
{
    if (!m_sound)
        return;
    // DirectSound takes hundredths of a decibel: half of full volume gives 2000 * log10(0.5), or
    // -602. Zero is handled apart, as its logarithm is not finite, and volumes above full are held
    // at full.
    const double gain = std::clamp(double(volume) / BINK_FULL_VOLUME, 0.0, 1.0);
    const int32_t attenuation =
        gain <= 0.0 ? DSBVOLUME_MIN
                    : std::max(DSBVOLUME_MIN, int32_t(std::lround(2000.0 * std::log10(gain))));
    m_sound->SetVolume(attenuation);
}

// Starts the sound again at the clock's position if it has stopped while the movie runs. Past the
// end of the track PlaceSound leaves it silent, though the result is still 1.
int32_t CBinkMovie::Service()
{
    if (!m_sound || m_face.Paused)
        return 0;
    uint32_t status = 0;
    m_sound->GetStatus(&status);
    if (status & DSBSTATUS_PLAYING)
        return 0;
    PlaceSound();
    return 1;
}

// ---------------------------------------------------------------------------------------------

namespace
{

HBINK OpenSource(std::unique_ptr<CByteSource> source, const char* name)
{
    // Our own log lines say why a movie does not open; FFmpeg's would only repeat it on stderr.
    static const bool quiet = (av_log_set_level(AV_LOG_FATAL), true);
    (void)quiet;
    auto face = std::make_unique<BINK>();
    // Declared after the BINK it refers to, so on failure it is destroyed first.
    auto movie = std::make_unique<CBinkMovie>(*face);
    if (!movie->Open(std::move(source), name))
        return nullptr;
    // From here the handle owns the movie through a plain pointer, and BinkClose has to delete
    // both.
    face->movie = movie.release();
    return face.release();
}

} // namespace

HBINK BinkOpen(const char* path, uint32_t flags)
{
    if (!path)
    {
        BinkLog("BinkOpen: no movie named\n");
        return nullptr;
    }
    // The path would then point to the image itself, with no length to bound the reading; the
    // overload taking a BINKMEMORYIMAGE serves that case.
    if (flags & BINKFROMMEMORY)
    {
        BinkLog("BinkOpen: a memory image needs its size\n");
        return nullptr;
    }
    auto source = std::make_unique<CFileSource>();
    if (!source->Open(path))
    {
        BinkLog("BinkOpen: cannot open %s\n", path);
        return nullptr;
    }
    return OpenSource(std::move(source), path);
}

// Takes the image with its size, and insists on BINKFROMMEMORY so that flags and argument agree.
HBINK BinkOpen(const BINKMEMORYIMAGE& image, uint32_t flags)
{
    if (!(flags & BINKFROMMEMORY) || !image.data || image.size == 0)
    {
        BinkLog("BinkOpen: no movie image in memory\n");
        return nullptr;
    }
    return OpenSource(std::make_unique<CMemorySource>(static_cast<const uint8_t*>(image.data), image.size),
                      "the movie image");
}

void BinkClose(HBINK bink)
{
    if (!bink)
        return;
    // The movie goes first, since it holds a reference to the BINK.
    delete bink->movie;
    delete bink;
}

int32_t BinkDoFrame(HBINK bink)
{
    return bink ? bink->movie->DoFrame() : -1;
}

void BinkNextFrame(HBINK bink)
{
    if (bink)
        bink->movie->NextFrame();
}

void BinkGoto(HBINK bink, uint32_t frame, uint32_t flags)
{
    if (bink)
        bink->movie->Goto(frame, flags);
}

int32_t BinkPause(HBINK bink, int32_t pause)
{
    return bink ? bink->movie->Pause(pause) : 0;
}

int32_t BinkWait(HBINK bink)
{
    // Without a movie no frame is ever due, so the answer is to wait.
    return bink ? bink->movie->Wait() : 1;
}

int32_t BinkShouldSkip(HBINK bink)
{
    return bink ? bink->movie->ShouldSkip() : 0;
}

void BinkGetRealtime(HBINK bink, BINKREALTIME* out, uint32_t)
{
    if (bink && out)
        bink->movie->GetRealtime(*out);
}

int32_t BinkGetRects(HBINK bink, uint32_t)
{
    return bink ? bink->movie->GetRects() : 0;
}

// Copies from the full picture, though without BINKCOPYALL only the part that changed is written.
int32_t BinkCopyToBuffer(HBINK bink, void* dest, int32_t destPitch, uint32_t destHeight, uint32_t destX,
                         uint32_t destY, uint32_t flags)
{
    if (!bink)
        return -1;
    return bink->movie->Copy(static_cast<uint8_t*>(dest), destPitch, destHeight, destX, destY, 0, 0,
                             bink->Width, bink->Height, flags);
}

int32_t BinkCopyToBufferRect(HBINK bink, void* dest, int32_t destPitch, uint32_t destHeight, uint32_t destX,
                             uint32_t destY, uint32_t srcX, uint32_t srcY, uint32_t srcWidth,
                             uint32_t srcHeight, uint32_t flags)
{
    if (!bink)
        return -1;
    return bink->movie->Copy(static_cast<uint8_t*>(dest), destPitch, destHeight, destX, destY, srcX, srcY,
                             srcWidth, srcHeight, flags);
}

int32_t BinkGetFrameBuffersInfo(HBINK bink, BINKFRAMEBUFFERS* out)
{
    if (!bink || !out)
        return 0;
    out->Width = bink->Width;
    out->Height = bink->Height;
    out->HasAlphaPlane = bink->movie->HasAlpha() ? 1 : 0;
    return 1;
}

int32_t BinkOpenDirectSound(uintptr_t directSound8)
{
    auto* device = reinterpret_cast<IDirectSound8*>(directSound8);
    // The new device is referenced before the old one is released, so passing the same device
    // twice cannot destroy it in between. Null turns sound off for movies opened later.
    if (device)
        device->AddRef();
    if (g_soundDevice)
        g_soundDevice->Release();
    g_soundDevice = device;
    return device ? 1 : 0;
}

// Runs the given open function with its parameter; BinkOpenDirectSound has the signature for it.
int32_t BinkSetSoundSystem(BINKSNDSYSOPEN open, uintptr_t param)
{
    return open ? open(param) : 0;
}

void BinkSetVolume(HBINK bink, uint32_t trackId, int32_t volume)
{
    // Each movie plays one track, numbered 0; a volume for any other is ignored.
    if (bink && trackId == 0)
        bink->movie->SetVolume(volume);
}

int32_t BinkService(HBINK bink)
{
    return bink ? bink->movie->Service() : 0;
}

// The handle stays usable: DoFrame, GetRects and the copy functions bring the decoder back when
// they need it.
void BinkFreePictures(HBINK bink)
{
    if (bink)
        bink->movie->FreePictures();
}

bool BinkHoldsPictures(HBINK bink)
{
    return bink && bink->movie->HoldsPictures();
}

// Null goes back to the steady clock. A running movie measures from a base taken on the clock in
// force at the time, so a change between clocks with different starts makes its time jump.
void SetBinkClock(BinkClockFunction clock)
{
    g_clock = clock;
}

} // namespace platform
