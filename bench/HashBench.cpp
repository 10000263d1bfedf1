// MD5 and CRC-32 throughput, each beside a peer on the same bytes: the CRC beside a plain slice-by-8
// written here, MD5 beside OpenSSL's libcrypto. Compare the bytes-per-second columns of a pair.
#include "core/Hash.h"

#include <array>
#include <benchmark/benchmark.h>
#include <cstring>
#include <openssl/md5.h>
#include <vector>

namespace
{

// Times each hash over a whole buffer per iteration, starting from a fresh state each time.
// MakeBytes fills the buffer by a fixed formula, so both sides of a pair hash the same data. The
// sizes run from 64 bytes, where the cost of starting and finishing weighs most, to 1 MiB, where
// the inner loop does. Buffers and the peer's tables are made outside the timed loops.
std::vector<uint8_t> MakeBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 131 + (i >> 5));
    return bytes;
}

// The peer: a textbook MSB-first slice-by-8 of the same polynomial.
struct PlainSliceBy8
{
    // t[k][i] is the remainder left by byte i followed by k zero bytes.
    std::array<std::array<uint32_t, 256>, 8> t{};
    PlainSliceBy8()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            // The byte enters at the top and the polynomial is XORed in whenever a set bit is
            // shifted out. For i = 1, seven shifts give 0x80000000 and the eighth leaves
            // 0x04C11DB7.
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[0][i] = c;
        }
        // Each table pushes one more zero byte through the one before it, so k must rise. t[1][1]
        // is 0xC11DB700 ^ t[0][4], which is 0xD219C1DC.
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
    // Applies no inversion before or after, so a result can be passed back in as crc to continue
    // with the next piece of the data.
    uint32_t Update(uint32_t crc, const uint8_t* p, size_t n) const
    {
        for (; n >= 8; p += 8, n -= 8)
        {
            uint32_t a, b;
            // memcpy allows p to have any alignment. The swap then puts the first byte in the top
            // bits, as this bit order needs on a little-endian machine.
            std::memcpy(&a, p, 4);
            std::memcpy(&b, p + 4, 4);
            a = __builtin_bswap32(a) ^ crc;
            b = __builtin_bswap32(b);
            // The first byte has seven more behind it in the block and so uses t[7]; the last uses
            // t[0]. The old crc is 32 bits wide and so touches only the first four bytes.
            crc = t[7][a >> 24] ^ t[6][(a >> 16) & 255] ^ t[5][(a >> 8) & 255] ^ t[4][a & 255] ^
                  t[3][b >> 24] ^ t[2][(b >> 16) & 255] ^ t[1][(b >> 8) & 255] ^ t[0][b & 255];
        }
        // Takes the zero to seven bytes left over, one table step each.
        for (; n > 0; ++p, --n)
            crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
        return crc;
    }
};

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

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // the low-level calls are the fair peer
static void BM_MD5_OpenSSLPeer(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = MakeBytes(size_t(state.range(0)));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state)
    {
        MD5_CTX context;
        MD5_Init(&context);
        MD5_Update(&context, bytes.data(), bytes.size());
        MD5_Final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
#pragma GCC diagnostic pop
BENCHMARK(BM_MD5_OpenSSLPeer)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_CRC32(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = MakeBytes(size_t(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateCRC32(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32)->Arg(64)->Arg(4096)->Arg(1 << 20);

static void BM_CRC32_SliceBy8Peer(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = MakeBytes(size_t(state.range(0)));
    // Static, because the library calls this function again for each size and while it settles the
    // iteration count; the tables are built once.
    static const PlainSliceBy8 peer;
    // Nine bytes run one block of eight and one tail step, so both loops are checked. After
    // SkipWithError the timed loop does not run.
    if (peer.Update(0, reinterpret_cast<const uint8_t*>("123456789"), 9) != 0x89A1897Fu)
        state.SkipWithError("the peer disagrees with the check value");
    for (auto _ : state)
        benchmark::DoNotOptimize(peer.Update(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32_SliceBy8Peer)->Arg(64)->Arg(4096)->Arg(1 << 20);
