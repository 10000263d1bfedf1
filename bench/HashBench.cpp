// MD5 and CRC-32 throughput.
#include "core/Hash.h"

#include <benchmark/benchmark.h>
#include <vector>

namespace
{

std::vector<uint8_t> MakeBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 131 + (i >> 5));
    return bytes;
}

} // namespace

static void BM_MD5(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = MakeBytes(size_t(state.range(0)));
    CIOMD5Sum sum;
    for (auto _ : state)
    {
        sum.Begin();
        sum.Update(bytes.data(), int64_t(bytes.size()));
        sum.End();
        benchmark::DoNotOptimize(sum.GetDigest());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_CRC32(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = MakeBytes(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateCRC32(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32)->Arg(64)->Arg(4096)->Arg(1 << 20);
