// bzip2 stream throughput against raw libbzip2 on the same data; the gap is the stream's overhead.
#include "core/IOStream.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// 2,097,152 bytes, counted before compression.
constexpr size_t DATA_SIZE = 2 << 20;

// Text-like bytes: compressible, but not trivially.
const std::string& Data()
{
    // Generated once, on first use, and then shared by the writers.
    static const std::string data = []
    {
        static const char* const words[] = {"case ",    "banker ",  "offer ", "deal ",
                                            "no deal ", "million ", "\n"};
        std::string text;
        uint32_t seed = 1;
        while (text.size() < DATA_SIZE)
        {
            // The unsigned arithmetic wraps at 32 bits, and the fixed seed yields the same bytes
            // on every run. The word is picked from the upper bits, because the low bits of such a
            // generator repeat after short periods.
            seed = seed * 1103515245u + 12345u;
            text += words[(seed >> 16) % 7];
            text += char('0' + (seed >> 8) % 10);
        }
        // The last word and digit can overshoot, so the text is cut to exactly the size the
        // throughput figures assume.
        text.resize(DATA_SIZE);
        return text;
    }();
    return data;
}

struct TempFile
{
    TempFile()
    {
        // mkstemp fills in the X's in place, so this has to be a writable array, and path is
        // copied only afterwards. The file itself is reopened by name, which is why the descriptor
        // is closed at once.
        char name[] = "/tmp/zentaro-streambench-XXXXXX";
        ::close(::mkstemp(name));
        path = name;
    }
    ~TempFile() { ::unlink(path.c_str()); }
    std::string path;
};

// The piece must not be zero, or the loop would never advance. The last write is shortened when
// the size does not divide evenly; with 65536 it does, in 32 writes.
void WriteWithStream(const std::string& path, size_t piece)
{
    const std::string& data = Data();
    CBZ2IOStream stream;
    stream.Open(path.c_str(), true);
    for (size_t at = 0; at < data.size(); at += piece)
        stream.Write(data.data() + at, 1, uint32_t(std::min(piece, data.size() - at)));
    // Closing belongs to the measured work, just as the raw version times BZ2_bzWriteClose.
    stream.Close();
}

} // namespace

static void BM_BZ2StreamWrite(benchmark::State& state)
{
    TempFile file;
    for (auto _ : state)
        WriteWithStream(file.path, size_t(state.range(0)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_SIZE));
}
// One byte at a time makes about two million calls per pass and brings out the cost of each call;
// 65536 leaves mostly the compression.
BENCHMARK(BM_BZ2StreamWrite)->Arg(1)->Arg(65536)->Unit(benchmark::kMillisecond);

static void BM_RawBZ2Write(benchmark::State& state)
{
    TempFile file;
    const std::string& data = Data();
    const size_t piece = size_t(state.range(0));
    for (auto _ : state)
    {
        FILE* out = std::fopen(file.path.c_str(), "wb");
        int error = 0;
        // The stream's own block size is used so that both sides compress alike. The zeros mean no
        // diagnostics and the library's default work factor.
        BZFILE* bz = BZ2_bzWriteOpen(&error, out, CBZ2IOStream::BLOCK_SIZE_100K, 0, 0);
        for (size_t at = 0; at < data.size(); at += piece)
            BZ2_bzWrite(&error, bz, const_cast<char*>(data.data() + at),
                        int(std::min(piece, data.size() - at)));
        // The 0 tells the library to finish the stream rather than abandon it, which writes out
        // what is still buffered. It does not close the FILE, so fclose has to follow.
        BZ2_bzWriteClose(&error, bz, 0, nullptr, nullptr);
        std::fclose(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_SIZE));
}
BENCHMARK(BM_RawBZ2Write)->Arg(1)->Arg(65536)->Unit(benchmark::kMillisecond);

static void BM_BZ2StreamRead(benchmark::State& state)
{
    TempFile file;
    // Written once, outside the timing. The raw reader prepares its file the same way, so both
    // decompress the same data.
    WriteWithStream(file.path, 65536);
    const size_t piece = size_t(state.range(0));
    std::vector<char> buffer(piece);
    for (auto _ : state)
    {
        // A new stream for each iteration starts again at the beginning of the file, and its
        // opening and destruction are timed too.
        CBZ2IOStream stream;
        stream.Open(file.path.c_str(), false);
        // Runs by the known uncompressed size rather than until the end of the stream is reported.
        for (size_t at = 0; at < DATA_SIZE; at += piece)
            stream.Read(buffer.data(), 1, uint32_t(std::min(piece, DATA_SIZE - at)));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_SIZE));
}
BENCHMARK(BM_BZ2StreamRead)->Arg(1)->Arg(65536)->Unit(benchmark::kMillisecond);

static void BM_RawBZ2Read(benchmark::State& state)
{
    TempFile file;
    WriteWithStream(file.path, 65536);
    const size_t piece = size_t(state.range(0));
    std::vector<char> buffer(piece);
    for (auto _ : state)
    {
        FILE* in = std::fopen(file.path.c_str(), "rb");
        int error = 0;
        // The zeros choose quiet, normal-memory decompression, and no leftover bytes from an
        // earlier stream are passed in.
        BZFILE* bz = BZ2_bzReadOpen(&error, in, 0, 0, nullptr, 0);
        for (size_t at = 0; at < DATA_SIZE; at += piece)
            BZ2_bzRead(&error, bz, buffer.data(), int(std::min(piece, DATA_SIZE - at)));
        // Has to come before fclose, since the handle still refers to the FILE.
        BZ2_bzReadClose(&error, bz);
        std::fclose(in);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DATA_SIZE));
}
BENCHMARK(BM_RawBZ2Read)->Arg(1)->Arg(65536)->Unit(benchmark::kMillisecond);
