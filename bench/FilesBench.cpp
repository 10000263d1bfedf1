/*
 * Times the case-blind string hash on names of three lengths, then two ways of reading a whole
 * file: a load whose buffer the caller frees, and one served from a shared buffer. Both file
 * benchmarks write a temporary file of the requested size first and unlink it after the loop.
 */
#include "core/Files.h"
#include "core/StringUtils.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <unistd.h>

static void BM_HashStringNoCase(benchmark::State& state)
{
    std::string name(size_t(state.range(0)), 'a');
    for (size_t i = 0; i < name.size(); ++i)
        name[i] = char('A' + i % 26);
    for (auto _ : state)
        benchmark::DoNotOptimize(HashStringNoCase(name.c_str()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashStringNoCase)->Arg(8)->Arg(32)->Arg(256);

namespace
{
std::string MakeFile(int64_t size)
{
    // mkstemp writes the real name over the X's, so this must be a writable array; it is what gets
    // returned.
    char path[] = "/tmp/zentaro-bench-XXXXXX";
    int fd = ::mkstemp(path);
    std::string bytes(size_t(size), 'x');
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return path;
}
} // namespace

static void BM_FileLoad(benchmark::State& state)
{
    std::string path = MakeFile(state.range(0));
    for (auto _ : state)
    {
        uint32_t size = 0;
        char* data = FileLoad(path.c_str(), &size);
        benchmark::DoNotOptimize(data);
        // Freed within the iteration, so memory does not grow and the time covers the release too.
        FileFreeBuffer(data);
    }
    ::unlink(path.c_str());
}
BENCHMARK(BM_FileLoad)->Arg(4096)->Arg(256 * 1024);

// A repeated request for the file the shared buffer already holds reads nothing.
static void BM_FileLoadCachedHit(benchmark::State& state)
{
    std::string path = MakeFile(state.range(0));
    for (auto _ : state)
    {
        uint32_t size = 0;
        benchmark::DoNotOptimize(FileLoadCached(path.c_str(), &size));
    }
    // The shared buffer outlives the loop, so it is released before the next size runs.
    FileFreeStaticBuffer();
    ::unlink(path.c_str());
}
BENCHMARK(BM_FileLoadCachedHit)->Arg(4096)->Arg(256 * 1024);
