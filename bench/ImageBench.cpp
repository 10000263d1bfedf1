// The image library's costly paths: quantising a picture of many colours, the palettized body coder
// beside libbzip2 on the same bytes (sizes reported as counters), and 24-bit to 16-bit row blits.
#include "image/GenericDib.h"
#include "image/PalettizedImage.h"
#include "image/PixelFormat.h"

#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <vector>

namespace
{

// 256 x 256 with smooth gradients and a little noise: several thousand distinct 15-bit colours.
CImage ManyColours()
{
    CImage image = CreateImage(256, 256, 24);
    // The cast is unchecked: it relies on CreateImage giving a QZGenericDibImpl for 24 bits, and
    // the three byte writes below rely on that depth.
    auto* impl = static_cast<QZGenericDibImpl*>(image.GetImpl());
    uint32_t seed = 1;
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x)
        {
            seed = seed * 1103515245u + 12345u;
            uint8_t* p = impl->PixelAt(x, y);
            p[0] = uint8_t(x ^ y);
            // Bits 16 to 18 of the generator add 0 to 7, since its lowest bits repeat quickly. The
            // sum wraps at a byte: y = 255 with noise 7 stores 6.
            p[1] = uint8_t(y + ((seed >> 16) & 7));
            p[2] = uint8_t(x);
        }
    return image;
}

// The body of a quantised sprite: what the coder meets in saved files.
const std::vector<uint8_t>& SpriteBody()
{
    // Built on the first call and shared afterwards, so both coders and both directions work on
    // the same bytes and their sizes and rates can be compared.
    static const std::vector<uint8_t> body = []
    {
        CImage source = ManyColours();
        auto* impl = static_cast<QZGenericDibImpl*>(source.GetImpl());
        // Everything starts opaque, then pixels more than 110 from (128, 128) are made
        // transparent. The corner (0, 0) has squared distance 32768, above 12100, and is cleared;
        // (128, 18) lies exactly on the limit and stays opaque.
        impl->m_alpha.assign(256 * 256, 255);
        for (int32_t y = 0; y < 256; ++y)
            for (int32_t x = 0; x < 256; ++x)
                if ((x - 128) * (x - 128) + (y - 128) * (y - 128) > 110 * 110)
                    impl->m_alpha[size_t(y) * 256 + size_t(x)] = 0;
        // The alpha values were written straight into m_alpha, so the flag has to be set by hand,
        // before the blit reads the image.
        impl->m_flags |= IMAGE_HAS_ALPHA;
        CImage target = CreatePalettizedImage();
        source.GetImpl()->BltToAll(target);
        auto* palettized = static_cast<CPalettizedImageImpl*>(target.GetImpl());
        const std::vector<uint8_t>& image = palettized->GetFileImage();
        int32_t count = 0;
        palettized->GetPalette(&count);
        // The body follows the header and a palette of two bytes per entry, so 256 entries take
        // 512 bytes. GetPalette must have filled in count before this.
        size_t bodyOffset = kPalettizedHeaderSize + 2 * size_t(count);
        // The end of the body is a 24-bit little-endian number in bytes 2 to 4: 0x34, 0x12, 0x01
        // read as 0x011234, or 70196. It counts from the start of the image, header included, so
        // it serves directly as the end position.
        uint32_t total = uint32_t(image[2]) | uint32_t(image[3]) << 8 | uint32_t(image[4]) << 16;
        return std::vector<uint8_t>(image.begin() + ptrdiff_t(bodyOffset), image.begin() + ptrdiff_t(total));
    }();
    return body;
}

void BM_QuantiseManyColours(benchmark::State& state)
{
    CImage source = ManyColours();
    for (auto _ : state)
    {
        // A new target for each pass, so no pass starts from an earlier one's result. Creating it
        // is part of the measured time.
        CImage target = CreatePalettizedImage();
        benchmark::DoNotOptimize(source.GetImpl()->BltToAll(target));
    }
}
BENCHMARK(BM_QuantiseManyColours)->Unit(benchmark::kMillisecond);

void BM_BodyCoderEncode(benchmark::State& state)
{
    const std::vector<uint8_t>& body = SpriteBody();
    uint32_t bits = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePalettizedBody(body.data(), uint32_t(body.size()), bits));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.counters["input_bytes"] = double(body.size());
    // The coder reports its length in bits, so a partly used last byte is counted whole: 13 bits
    // make 2 bytes.
    state.counters["coded_bytes"] = double((bits + 7) / 8);
}
BENCHMARK(BM_BodyCoderEncode)->Unit(benchmark::kMillisecond);

void BM_BodyCoderDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& body = SpriteBody();
    uint32_t bits = 0;
    std::vector<uint8_t> coded = EncodePalettizedBody(body.data(), uint32_t(body.size()), bits);
    std::vector<uint8_t> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodePalettizedBody(coded.data(), uint32_t(coded.size()), bits,
                                                      uint32_t(body.size()) + 512, out));
    // Counts decoded bytes, not coded ones, so the rate can be set beside the encoder's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_BodyCoderDecode)->Unit(benchmark::kMillisecond);

void BM_Bzip2Encode(benchmark::State& state)
{
    const std::vector<uint8_t>& body = SpriteBody();
    // Twice the input plus 600 bytes is more than bzip2 needs even for data that does not
    // compress.
    std::vector<char> out(body.size() * 2 + 600);
    unsigned int size = 0;
    for (auto _ : state)
    {
        // size goes in as the room available and comes back as the compressed length. Without this
        // reset, the second pass would offer only as much room as the first one's output took.
        size = unsigned(out.size());
        BZ2_bzBuffToBuffCompress(out.data(), &size,
                                 reinterpret_cast<char*>(const_cast<uint8_t*>(body.data())),
                                 unsigned(body.size()), 9, 0, 30);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
    state.counters["input_bytes"] = double(body.size());
    state.counters["coded_bytes"] = double(size);
}
BENCHMARK(BM_Bzip2Encode)->Unit(benchmark::kMillisecond);

void BM_Bzip2Decode(benchmark::State& state)
{
    const std::vector<uint8_t>& body = SpriteBody();
    std::vector<char> coded(body.size() * 2 + 600);
    // Compressed once before the timing; codedSize shrinks from the buffer's capacity to the real
    // length that the loop passes on.
    unsigned int codedSize = unsigned(coded.size());
    BZ2_bzBuffToBuffCompress(coded.data(), &codedSize,
                             reinterpret_cast<char*>(const_cast<uint8_t*>(body.data())),
                             unsigned(body.size()), 9, 0, 30);
    std::vector<char> out(body.size());
    for (auto _ : state)
    {
        // Reset on each pass because the call overwrites it with the number of bytes it produced.
        unsigned int size = unsigned(out.size());
        BZ2_bzBuffToBuffDecompress(out.data(), &size, coded.data(), codedSize, 0, 0);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_Bzip2Decode)->Unit(benchmark::kMillisecond);

// 24-bit to 16-bit (5:6:5) blit of a 256 x 256 image, row converter by row converter.
void BM_Blit24To16(benchmark::State& state)
{
    CImage source = ManyColours();
    source.GetImpl()->SetColorKey(0x01000000); // key off: the plain converter
    // Made once, outside the loop, so only the conversion is timed; each pass overwrites the same
    // pixels.
    CImage dest = CreateImage(256, 256, 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(source.GetImpl()->BltToAll(dest));
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}
BENCHMARK(BM_Blit24To16);

// The same rows with the colour key on (a compare per pixel).
void BM_Blit24To16Keyed(benchmark::State& state)
{
    CImage source = ManyColours();
    // This key fits in 24 bits, so a pixel can equal it. In this picture only (255, 0) could,
    // since its first and third bytes are both 255 nowhere else; the run therefore shows the cost
    // of comparing, not of matches.
    source.GetImpl()->SetColorKey(0x00FF00FF);
    CImage dest = CreateImage(256, 256, 16);
    for (auto _ : state)
        benchmark::DoNotOptimize(source.GetImpl()->BltToAll(dest));
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}
BENCHMARK(BM_Blit24To16Keyed);

} // namespace

// The texture side's fast path for the same 256 x 256 24-bit to 5:6:5 conversion, as the peer of the
// blits above.
void BM_ConvertPixels24To565(benchmark::State& state)
{
    std::vector<uint8_t> source(256 * 256 * 3);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 131 + i / 7);
    std::vector<uint16_t> dest(256 * 256);
    for (auto _ : state)
    {
        // The row pitches are in bytes, 768 for the source and 512 for the destination, with no
        // padding, which is why the two vectors are sized to exactly 256 x 256 pixels.
        ConvertPixels(source.data(), dest.data(), 256, 256, 256 * 3, 256 * 2, 24, 0xFF0000, 0xFF00, 0xFF, 0, 16,
                      0xF800, 0x07E0, 0x001F, 0, nullptr, 0);
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256);
}
BENCHMARK(BM_ConvertPixels24To565);
