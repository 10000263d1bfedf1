/*
 * Encodes computed pictures and an optional sine tone into a Matroska or NUT file with FFmpeg.
 * WriteTestMovie sets up the muxer and encoders, then for each frame fills the picture from
 * GetTestMoviePixel, encodes it, and encodes the sound up to that frame's end. Encode feeds an
 * encoder and Drain passes its packets to the muxer, both streams sharing one frame and one
 * packet. The pixel functions depend only on their arguments, so a caller can compute what a
 * decoder should return. The output grows under a ".part" name and replaces the target only once
 * complete.
 */
#include "media/MovieWriter.h"

#include "core/Log.h"
#include "platform/win32/Files.h"

// FFmpeg's headers are plain C; without the linkage block the calls would be looked up under C++
// names and not link.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

constexpr int AUDIO_FRAME_SAMPLES = 1024;

// Everything the writer allocates, freed in one place.
struct WriterState
{
    // Runs on every return from WriteTestMovie, with members that may still be null. The file is
    // closed before the format context goes, because freeing the context does not close it;
    // avio_closep nulls the pointer, so a file closed earlier is not closed twice.
    ~WriterState()
    {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (format)
        {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    // Both streams belong to the format context and are freed with it.
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

// Takes packets until the encoder wants more input (EAGAIN) or has been flushed (EOF); both count
// as success.
bool Drain(WriterState& state, AVCodecContext* codec, AVStream* stream)
{
    for (;;)
    {
        const int result = avcodec_receive_packet(codec, state.packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return false;
        // The encoder counts in its own ticks and the muxer may have chosen others when the header
        // was written: in Matroska's milliseconds, frame 3 at 25 frames a second becomes 120.
        av_packet_rescale_ts(state.packet, codec->time_base, stream->time_base);
        state.packet->stream_index = stream->index;
        // The call takes over the packet's data and leaves the packet blank, so the next receive
        // can reuse it.
        if (av_interleaved_write_frame(state.format, state.packet) < 0)
            return false;
    }
}

// A null frame tells the encoder that no more input comes, and Drain then collects what it still
// held.
bool Encode(WriterState& state, AVCodecContext* codec, AVStream* stream, const AVFrame* frame)
{
    return avcodec_send_frame(codec, frame) >= 0 && Drain(state, codec, stream);
}

// Only finds the encoder and allocates its context; the caller fills in the fields and then calls
// avcodec_open2. Null when this FFmpeg has no such encoder.
AVCodecContext* OpenEncoder(AVCodecID id)
{
    const AVCodec* codec = avcodec_find_encoder(id);
    return codec ? avcodec_alloc_context3(codec) : nullptr;
}

} // namespace

uint32_t GetTestMovieColor(const MovieWriterOptions& options, uint32_t frame)
{
    // Without the alpha option the colour is made opaque: 0x00FF8000 becomes 0xFFFF8000.
    if (options.baseColor != 0)
        return options.alpha ? options.baseColor : (options.baseColor | 0xFF000000u);
    if (!options.backgroundChanges)
        frame = 0;
    // Each channel moves by its own odd step and wraps at 256, so a colour returns only after 256
    // frames. Frame 3 gives red 199, green 125 (381 - 256) and blue 91 (603 - 512).
    const uint32_t red = (40 + frame * 53) & 0xFF;
    const uint32_t green = (90 + frame * 97) & 0xFF;
    const uint32_t blue = (150 + frame * 151) & 0xFF;
    const uint32_t alpha = options.alpha ? (64 + frame * 37) & 0xFF : 0xFF;
    return alpha << 24 | red << 16 | green << 8 | blue;
}

MovieSquare GetTestMovieSquare(const MovieWriterOptions& options, uint32_t frame)
{
    MovieSquare square;
    if (!options.movingSquare)
        return square;
    // A 64 x 48 picture gets a square of 12 with a travel of 52, so frame 30 puts it at x = 60 %
    // 52 = 8, y = 16. The lower limits of 1 keep the square visible in tiny pictures and the
    // divisor above zero.
    square.size = std::max(1, std::min(options.width, options.height) / 4);
    const int32_t travel = std::max(1, options.width - square.size);
    square.x = int32_t((frame * 2) % uint32_t(travel));
    square.y = options.height / 3;
    return square;
}

uint32_t GetTestMoviePixel(const MovieWriterOptions& options, uint32_t frame, int32_t x, int32_t y)
{
    if (options.overlay && x >= 0 && y >= 0 && x < options.width && y < options.height)
        if (const uint32_t over = options.overlay[size_t(y) * size_t(options.width) + size_t(x)]; over >> 24)
            return over;
    const MovieSquare square = GetTestMovieSquare(options, frame);
    const uint32_t color = GetTestMovieColor(options, frame);
    // The square is the background's inverse and opaque even in a movie with alpha: over
    // 0xFF285A96 it is 0xFFD7A569.
    if (square.size > 0 && x >= square.x && x < square.x + square.size && y >= square.y &&
        y < square.y + square.size)
        return 0xFF000000 | (~color & 0x00FFFFFF);
    return color;
}

bool WriteTestMovie(const char* path, const MovieWriterOptions& options)
{
    // The rate's numerator is a divisor below and its inverse is the time base, so neither part
    // may be zero.
    if (!path || options.width <= 0 || options.height <= 0 || options.frameCount == 0 ||
        options.rateNumerator == 0 || options.rateDenominator == 0 || options.channels < 1 ||
        options.channels > 2)
    {
        DebugPrintf("WriteTestMovie: nothing to write\n");
        return false;
    }
    const std::string target = platform::ResolvePath(path);
    // The part file sits in the target's own folder, as the replacing call at the end expects.
    const std::string part = target + ".part";
    WriterState state;
    // The muxer is asked for by name and given no file name, so the path's ending has no say.
    const char* muxer = options.container == MovieContainer::Nut ? "nut" : "matroska";
    if (avformat_alloc_output_context2(&state.format, nullptr, muxer, nullptr) < 0 || !state.format)
    {
        DebugPrintf("WriteTestMovie: no %s muxer\n", muxer);
        return false;
    }
    // No random segment identifiers or version strings: the sample data must be byte-identical.
    state.format->flags |= AVFMT_FLAG_BITEXACT;

    const AVRational rate{int(options.rateNumerator), int(options.rateDenominator)};
    state.video = OpenEncoder(AV_CODEC_ID_FFV1);
    if (!state.video)
    {
        DebugPrintf("WriteTestMovie: no FFV1 encoder\n");
        return false;
    }
    state.video->width = options.width;
    state.video->height = options.height;
    state.video->pix_fmt = options.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
    // One tick is one frame (1/25 s at 25 frames a second), which lets the frame number serve as
    // the timestamp.
    state.video->time_base = av_inv_q(rate);
    state.video->framerate = rate;
    state.video->gop_size = int(std::max(1u, options.keyFrameInterval));
    state.video->flags |= AV_CODEC_FLAG_BITEXACT;
    // Such containers keep the codec's setup data in their header. The flag must be set before
    // avcodec_open2, which produces that data for the stream parameters copied after it.
    if (state.format->oformat->flags & AVFMT_GLOBALHEADER)
        state.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    state.videoStream = avformat_new_stream(state.format, nullptr);
    if (!state.videoStream || avcodec_open2(state.video, state.video->codec, nullptr) < 0 ||
        avcodec_parameters_from_context(state.videoStream->codecpar, state.video) < 0)
    {
        DebugPrintf("WriteTestMovie: the picture encoder does not open\n");
        return false;
    }
    state.videoStream->time_base = state.video->time_base;
    state.videoStream->avg_frame_rate = rate;

    // Without a tone state.audio stays null, and the later steps skip the sound by testing it.
    if (options.toneFrequency > 0.0f)
    {
        state.audio = OpenEncoder(AV_CODEC_ID_PCM_S16LE);
        if (!state.audio)
            return false;
        state.audio->sample_fmt = AV_SAMPLE_FMT_S16;
        state.audio->flags |= AV_CODEC_FLAG_BITEXACT;
        state.audio->sample_rate = int(options.sampleRate);
        av_channel_layout_default(&state.audio->ch_layout, options.channels);
        // One tick is one sample, so sound timestamps are sample numbers.
        state.audio->time_base = AVRational{1, int(options.sampleRate)};
        state.audioStream = avformat_new_stream(state.format, nullptr);
        if (!state.audioStream || avcodec_open2(state.audio, state.audio->codec, nullptr) < 0 ||
            avcodec_parameters_from_context(state.audioStream->codecpar, state.audio) < 0)
        {
            DebugPrintf("WriteTestMovie: the sound encoder does not open\n");
            return false;
        }
        state.audioStream->time_base = state.audio->time_base;
    }

    state.frame = av_frame_alloc();
    state.packet = av_packet_alloc();
    if (!state.frame || !state.packet || avio_open(&state.format->pb, part.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(state.format, nullptr) < 0)
    {
        DebugPrintf("WriteTestMovie: cannot write %s\n", part.c_str());
        return false;
    }

    // Multiplying before dividing keeps fractional rates exact to a sample: 30 frames at
    // 30000/1001 and 44100 Hz give 44144 samples.
    const uint64_t totalSamples =
        uint64_t(options.frameCount) * options.rateDenominator * options.sampleRate / options.rateNumerator;
    uint64_t samplesWritten = 0;
    bool ok = true;
    for (uint32_t n = 0; ok && n < options.frameCount; ++n)
    {
        // The encoder may still hold the previous buffer, so each frame gets a new one. The unref
        // also clears format and size, which must be set again before av_frame_get_buffer.
        av_frame_unref(state.frame);
        state.frame->format = state.video->pix_fmt;
        state.frame->width = options.width;
        state.frame->height = options.height;
        ok = av_frame_get_buffer(state.frame, 0) >= 0;
        if (!ok)
            break;
        for (int32_t y = 0; y < options.height; ++y)
        {
            // Rows can be padded for alignment, so the step between them is linesize and not width
            // * 4.
            uint8_t* row = state.frame->data[0] + ptrdiff_t(y) * state.frame->linesize[0];
            for (int32_t x = 0; x < options.width; ++x)
            {
                const uint32_t pixel = GetTestMoviePixel(options, n, x, y);
                // 0xAARRGGBB is stored blue first, the byte order of both BGRA and BGR0.
                row[x * 4 + 0] = uint8_t(pixel);
                row[x * 4 + 1] = uint8_t(pixel >> 8);
                row[x * 4 + 2] = uint8_t(pixel >> 16);
                row[x * 4 + 3] = options.alpha ? uint8_t(pixel >> 24) : 0xFF;
            }
        }
        state.frame->pts = n;
        ok = Encode(state, state.video, state.videoStream, state.frame);

        // The sound up to the end of this frame, in pieces, so the two streams interleave.
        const uint64_t soundEnd =
            uint64_t(n + 1) * options.rateDenominator * options.sampleRate / options.rateNumerator;
        // soundEnd is computed from the start of the movie, so rounding does not add up over the
        // frames. At 25 frames a second and 44100 Hz, frame 0 ends at sample 1764 and is written
        // as 1024 and 740 samples.
        while (ok && state.audio && samplesWritten < std::min(soundEnd, totalSamples))
        {
            const int count = int(
                std::min<uint64_t>(AUDIO_FRAME_SAMPLES, std::min(soundEnd, totalSamples) - samplesWritten));
            av_frame_unref(state.frame);
            state.frame->format = AV_SAMPLE_FMT_S16;
            state.frame->nb_samples = count;
            state.frame->sample_rate = int(options.sampleRate);
            av_channel_layout_copy(&state.frame->ch_layout, &state.audio->ch_layout);
            ok = av_frame_get_buffer(state.frame, 0) >= 0;
            if (!ok)
                break;
            auto* samples = reinterpret_cast<int16_t*>(state.frame->data[0]);
            for (int i = 0; i < count; ++i)
            {
                // Time runs from the movie's first sample, so the wave continues without a jump
                // from one piece to the next.
                const double t = double(samplesWritten + uint64_t(i)) / options.sampleRate;
                const int16_t value =
                    int16_t(std::lround(options.toneAmplitude * 32767.0 *
                                        std::sin(6.283185307179586 * options.toneFrequency * t)));
                // Samples of this format are interleaved in one plane, and every channel gets the
                // same value.
                for (int c = 0; c < options.channels; ++c)
                    samples[i * options.channels + c] = value;
            }
            state.frame->pts = int64_t(samplesWritten);
            samplesWritten += uint64_t(count);
            ok = Encode(state, state.audio, state.audioStream, state.frame);
        }
    }
    // Both encoders must be emptied before the trailer, or the frames they still hold would be
    // lost.
    ok = ok && Encode(state, state.video, state.videoStream, nullptr);
    if (ok && state.audio)
        ok = Encode(state, state.audio, state.audioStream, nullptr);
    ok = ok && av_write_trailer(state.format) >= 0;
    // Closed before the replacement, so that buffered bytes reach the file and no open handle
    // stands in the way.
    avio_closep(&state.format->pb);
    // After a failed encode the replacement is not attempted, and only the part file is deleted.
    if (!ok || !platform::ReplaceWithFileBeside(part.c_str(), target.c_str()))
    {
        platform::DeleteFile(part.c_str());
        DebugPrintf("WriteTestMovie: cannot write %s\n", target.c_str());
        return false;
    }
    return true;
}
