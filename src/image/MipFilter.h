// The mip-map filter: lower levels of a 32-bit image (0xAARRGGBB words) by a Kaiser-windowed sinc in
// squared (roughly linear) colour space. Kernels for levels 1 to 3 are built once per process;
// level 4 and below are filtered from the image three levels up, so no kernel is wider than 40 taps.
#pragma once

#include <cstdint>
#include <vector>

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x);

class CKaiserKernel
{
public:
    // 10 x 2^(level - 1) taps for halving after level - 1 earlier halvings; taps sum to 1.
    void Build(int32_t level);
    // Two taps (0, 1): keeps the second sample of every pair.
    void BuildPoint();

    int32_t GetTapCount() const { return int32_t(m_taps.size()); }
    const float* GetTaps() const { return m_taps.data(); }

private:
    std::vector<float> m_taps;
};

// The cached kernel for level 1, 2 or 3 (built when missing).
const CKaiserKernel& GetMipKernel(int32_t level);

// Fills buffers[i] with level i + 1 of the image, (width >> (i + 1)) x (height >> (i + 1)) pixels.
// Logs and stops at the first level that would be 0 wide or high; earlier levels are still written.
// The caller owns pixels and buffers, which must be large enough.
void CreateMipMaps(const uint32_t* pixels, int32_t width, int32_t height, uint32_t* const* buffers,
                   int32_t bufferCount);
