// Reading a 1024 x 1024 32-bit bitmap record with its mip chain from memory: raw pixel part against
// LZO1X-1 levels, with liblzo2's own decompression of the same blocks as the floor.
#include "core/IOStream.h"
#include "core/Serialize.h"
#include "image/Material.h"

#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr uint32_t SIZE = 1024;

// Two encodings of one bitmap. blocks and levelSizes run in parallel: entry i holds the compressed
// bytes of mip level i and its size once unpacked. dataSize is the unpacked size of the whole
// chain.
struct Records
{
    std::vector<uint8_t> raw;
    std::vector<uint8_t> lzo;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint32_t> levelSizes;
    uint32_t dataSize = 0;
};

// Copies the bytes out, so the result outlives the stream and its buffer.
std::vector<uint8_t> Bytes(CMemoryIOStream& stream)
{
    return std::vector<uint8_t>(stream.GetBuffer(), stream.GetBuffer() + stream.GetSize());
}

// A picture with smooth gradients and a little texture, as painted textures have.
const Records& GetRecords()
{
    // The lambda runs once, on the first call, and the three benchmarks then share its result.
    // Each of them calls GetRecords before its timed loop, so building the picture and compressing
    // it is not measured.
    static const Records records = []
    {
        Records r;
        std::vector<uint32_t> pixels(size_t(SIZE) * SIZE);
        uint32_t seed = 12345;
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x)
            {
                seed = seed * 1664525u + 1013904223u;
                // Two high bits of the seed, a value from 0 to 3 added to red only. For x = 100, y
                // = 40 and noise 2, red is 25 + 2 = 0x1B, green 10 = 0x0A and blue 140 / 8 = 17 =
                // 0x11, giving 0xFF1B0A11.
                const uint32_t noise = (seed >> 28) & 3;
                pixels[size_t(y) * SIZE + x] = 0xFF000000u | ((x / 4 + noise) & 0xFF) << 16 |
                                               ((y / 4) & 0xFF) << 8 | (((x + y) / 8) & 0xFF);
            }
        CTextureBitmap bitmap;
        bitmap.InitFromPixels(pixels.data(), 4, SIZE, SIZE, ARGB_RED_MASK, ARGB_GREEN_MASK, ARGB_BLUE_MASK,
                              ARGB_ALPHA_MASK, CREATE_IMPORT, true);
        r.dataSize = bitmap.GetDataSize();

        CMemoryIOStream raw;
        bitmap.Serialize(raw, true);
        r.raw = Bytes(raw);

        // The same header with code 0x3000, then the LZO pixel part.
        CMemoryIOStream lzo;
        uint32_t word = 0;
        uint16_t version = 2, code = TEXTURE_CODE_LZO;
        // The order is the record's layout. BM_ReadLzoRecord feeds these bytes to
        // CTextureBitmap::Serialize, so a field moved or left out here would shift whatever that
        // reads after it.
        uint32_t fields[] = {bitmap.GetWidth(),
                             bitmap.GetHeight(),
                             bitmap.GetBitsPerPixel(),
                             bitmap.GetRedMask(),
                             bitmap.GetGreenMask(),
                             bitmap.GetBlueMask(),
                             bitmap.GetAlphaMask(),
                             bitmap.GetFlags(),
                             uint32_t(bitmap.GetLog2Width()),
                             uint32_t(bitmap.GetLog2Height()),
                             bitmap.GetLevelCount(),
                             bitmap.GetLevel0Size(),
                             bitmap.GetDataSize()};
        for (int i = 0; i < 3; ++i)
            SerializeUInt32(word, lzo, true);
        SerializeUInt16(version, lzo, true);
        SerializeUInt16(code, lzo, true);
        for (uint32_t& field : fields)
            SerializeUInt32(field, lzo, true);
        // Taken from the stream rather than computed, so the block table is still found if the
        // header above changes its length.
        const uint32_t pixelStart = lzo.GetSize();
        bitmap.WritePixelData(lzo, TEXTURE_CODE_LZO);
        r.lzo = Bytes(lzo);

        const uint32_t levels = bitmap.GetLevelCount();
        // The LZO pixel part starts with one 32-bit end offset per level, followed by the blocks.
        // Offsets count from the first block: ends of 100 and 140 mean that level 0 takes bytes 0
        // to 99 and level 1 bytes 100 to 139.
        const uint8_t* ends = r.lzo.data() + pixelStart;
        const uint8_t* block = ends + levels * 4;
        uint32_t previous = 0;
        for (uint32_t i = 0; i < levels; ++i)
        {
            uint32_t end = 0;
            // memcpy because the table sits at an arbitrary place in a byte buffer and need not be
            // aligned for uint32_t.
            std::memcpy(&end, ends + i * 4, 4);
            r.blocks.emplace_back(block + previous, block + end);
            // Each level has a quarter of the previous one's pixels: 4,194,304 bytes for 1024 x
            // 1024 at 32 bits, then 1,048,576, then 262,144.
            r.levelSizes.push_back(bitmap.GetLevel0Size() >> (2 * i));
            previous = end;
        }
        return r;
    }();
    return records;
}

void ReadRecord(benchmark::State& state, const std::vector<uint8_t>& record)
{
    for (auto _ : state)
    {
        // Stream and bitmap are new in each iteration, so allocating and freeing the bitmap's
        // pixels is part of the measured cost.
        CMemoryIOStream stream;
        stream.SetBuffer(record.data(), int32_t(record.size()), false);
        CTextureBitmap bitmap;
        benchmark::DoNotOptimize(bitmap.Serialize(stream, false));
        benchmark::DoNotOptimize(bitmap.GetPixelData());
    }
    // Counts unpacked bytes for either record, so the two throughputs compare directly;
    // record_bytes shows how much input each one needed.
    state.SetBytesProcessed(int64_t(state.iterations()) * GetRecords().dataSize);
    state.counters["record_bytes"] = double(record.size());
}

void BM_ReadRawRecord(benchmark::State& state)
{
    ReadRecord(state, GetRecords().raw);
}

void BM_ReadLzoRecord(benchmark::State& state)
{
    ReadRecord(state, GetRecords().lzo);
}

// liblzo2 alone on the same blocks into one buffer: what the LZO record reader cannot beat.
void BM_LzoDecompressBlocks(benchmark::State& state)
{
    const Records& r = GetRecords();
    // liblzo2 requires this call before any of its other functions.
    lzo_init();
    std::unique_ptr<uint8_t[]> out(new uint8_t[r.dataSize + 3]);
    for (auto _ : state)
    {
        uint32_t offset = 0;
        for (size_t i = 0; i < r.blocks.size(); ++i)
        {
            // Works both ways: it goes in as the room for this level and comes back as the number
            // of bytes written, so it has to be set anew for each block. Adding it to offset
            // places the levels back to back.
            lzo_uint length = r.levelSizes[i];
            lzo1x_decompress_safe(r.blocks[i].data(), r.blocks[i].size(), out.get() + offset, &length,
                                  nullptr);
            offset += uint32_t(length);
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * r.dataSize);
}

} // namespace

BENCHMARK(BM_ReadRawRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLzoRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzoDecompressBlocks)->Unit(benchmark::kMillisecond);
