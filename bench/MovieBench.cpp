// Per-frame decode and copy of a 640 x 480 movie through the movie decoder, into BGRX and YUY2,
// measured beside the plain FFmpeg loop that does the same work (avcodec decode, sws_scale).
#include "support/TempDir.h"

#include "media/MovieWriter.h"
#include "platform/bink/Bink.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// One movie for the whole run, written on first use.
const std::string& MoviePath()
{
    // Declared before the path, so the folder is set up first and outlives it. Both last until the
    // program ends.
    static test::TempDir dir;
    // The lambda runs on the first call only, and later calls return the stored path. Callers
    // reach it before their timed loops, so writing the movie is not measured.
    static const std::string path = [&]
    {
        MovieWriterOptions options;
        options.width = WIDTH;
        options.height = HEIGHT;
        options.frameCount = 30;
        options.movingSquare = true;
        options.keyFrameInterval = 10;
        const std::string moviePath = dir / "bench.bik";
        WriteTestMovie(moviePath.c_str(), options);
        return moviePath;
    }();
    return path;
}

// pixelBytes must match the surface format, since it sizes both the buffer and the row pitch: 4
// gives rows of 2560 bytes and 1,228,800 bytes in all, 2 gives half of that.
void DecoderCopy(benchmark::State& state, uint32_t surface, int pixelBytes)
{
    platform::HBINK bink = platform::BinkOpen(MoviePath().c_str(), 0);
    if (!bink)
    {
        state.SkipWithError("the movie does not open");
        return;
    }
    std::vector<uint8_t> target(size_t(WIDTH) * HEIGHT * size_t(pixelBytes));
    for (auto _ : state)
    {
        platform::BinkNextFrame(bink);
        platform::BinkDoFrame(bink);
        // BINKCOPYALL asks for the whole picture, not just the changed parts, which matches
        // sws_scale converting every row in the FFmpeg loop.
        platform::BinkCopyToBuffer(bink, target.data(), WIDTH * pixelBytes, HEIGHT, 0, 0,
                                   surface | platform::BINKCOPYALL);
        benchmark::DoNotOptimize(target.data());
    }
    platform::BinkClose(bink);
    state.SetItemsProcessed(state.iterations());
}

// The same work written straight against FFmpeg: read, decode, convert, rewind at the end.
void FFmpegCopy(benchmark::State& state, AVPixelFormat format, int pixelBytes)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, MoviePath().c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(input, nullptr) < 0)
    {
        state.SkipWithError("the movie does not open");
        return;
    }
    const int stream = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar);
    // Zero lets FFmpeg choose the number of threads. Slice threading splits the work inside one
    // frame, so it doesn't add the delay of several frames that frame threading would.
    decoder->thread_count = 0;
    decoder->thread_type = FF_THREAD_SLICE;
    avcodec_open2(decoder, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> target(size_t(WIDTH) * HEIGHT * size_t(pixelBytes));
    for (auto _ : state)
    {
        // Runs until one frame comes out, so one iteration is one frame. The decoder is asked
        // first, because a packet sent earlier may already have a frame ready, and it is fed
        // another packet only when it has none.
        for (;;)
        {
            if (avcodec_receive_frame(decoder, frame) == 0)
                break;
            if (av_read_frame(input, packet) < 0)
            {
                // At the end of the file, go back to the start and flush, so the decoder forgets
                // its state from the last frames before it meets the first ones again.
                av_seek_frame(input, stream, 0, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(decoder);
                continue;
            }
            // Packets of other streams are passed over. The packet is released in either case,
            // because av_read_frame hands over a new reference each time.
            if (packet->stream_index == stream)
                avcodec_send_packet(decoder, packet);
            av_packet_unref(packet);
        }
        // The context is built for the first frame and reused while the parameters stay the same.
        // It is made here because the source format is taken from the decoded frame. Source and
        // target sizes are equal, so SWS_POINT has no scaling to do, only the format conversion.
        scaler = sws_getCachedContext(scaler, WIDTH, HEIGHT, AVPixelFormat(frame->format), WIDTH, HEIGHT,
                                      format, SWS_POINT, nullptr, nullptr, nullptr);
        // Both target formats are packed into a single plane, so only the first pointer and stride
        // are used.
        uint8_t* planes[4] = {target.data(), nullptr, nullptr, nullptr};
        int strides[4] = {WIDTH * pixelBytes, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, HEIGHT, planes, strides);
        av_frame_unref(frame);
        benchmark::DoNotOptimize(target.data());
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    state.SetItemsProcessed(state.iterations());
}

void BM_MovieDecodeCopyBGRX(benchmark::State& state)
{
    DecoderCopy(state, platform::BINKSURFACE32, 4);
}
void BM_MovieDecodeCopyYUY2(benchmark::State& state)
{
    DecoderCopy(state, platform::BINKSURFACEYUY2, 2);
}
void BM_FFmpegDecodeScaleBGRX(benchmark::State& state)
{
    // BGR0 is blue, green, red and an unused byte, the 32-bit counterpart of the decoder's BGRX
    // surface.
    FFmpegCopy(state, AV_PIX_FMT_BGR0, 4);
}
void BM_FFmpegDecodeScaleYUY2(benchmark::State& state)
{
    // YUYV422 is FFmpeg's name for the YUY2 layout: two pixels share four bytes, so 2 bytes a
    // pixel.
    FFmpegCopy(state, AV_PIX_FMT_YUYV422, 2);
}

BENCHMARK(BM_MovieDecodeCopyBGRX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovieDecodeCopyYUY2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegDecodeScaleBGRX)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegDecodeScaleYUY2)->Unit(benchmark::kMillisecond);

} // namespace
