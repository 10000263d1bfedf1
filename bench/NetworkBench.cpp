/*
 * Times one CNetworkSerialize packing a text-like payload into a message and a second one
 * unpacking it, with the benchmark itself filling in the message's first two bytes in between.
 */
#include "core/NetworkSerialize.h"

#include <benchmark/benchmark.h>
#include <string>

namespace
{

// Text-like records: compressible, but not trivially so.
std::string MakePayload(size_t size)
{
    std::string payload;
    for (uint32_t i = 0; payload.size() < size; ++i)
        payload += "player " + std::to_string(i % 17) + " score " + std::to_string(i * 7919 % 1000) + ";";
    // The loop stops after a whole record and may overshoot, so the text is cut to the exact size.
    payload.resize(size);
    return payload;
}

} // namespace

// One message written with compression on (small ones fall back to raw) and read back.
static void BM_NetworkMessageRoundTrip(benchmark::State& state)
{
    const std::string payload = MakePayload(size_t(state.range(0)));
    std::string received(payload.size(), '\0');
    for (auto _ : state)
    {
        CNetworkSerialize writer(true);
        writer.Open(nullptr, true);
        writer.Write(payload.data(), 1, uint32_t(payload.size()));
        writer.Close();
        std::vector<uint8_t>& message = writer.GetMessage();
        // The length of the whole message, these two bytes included, low byte first: 300 becomes
        // 44 and 1. Two bytes hold at most 65,535.
        message[0] = uint8_t(message.size() & 0xFF);
        message[1] = uint8_t(message.size() >> 8);

        CNetworkSerialize reader(false);
        reader.Open(nullptr, false);
        reader.SetMessage(message.data(), uint32_t(message.size()));
        benchmark::DoNotOptimize(reader.Read(received.data(), 1, uint32_t(received.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NetworkMessageRoundTrip)->Arg(100)->Arg(10 * 1024);
