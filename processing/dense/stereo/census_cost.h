// The census matching cost: both images census-transformed once per pair, then compared by
// Hamming distance for every tile pixel and candidate disparity.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "processing/dense/stereo/aligned_buffer.h"
#include "processing/dense/stereo/stereo_components.h"

namespace stereo_detail {
constexpr std::array<std::uint8_t, 256> makeBitCounts() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<std::uint8_t>((i & 1) + t[i / 2]);
    return t;
}
}  // namespace stereo_detail

// The number of set bits of every byte value; a constant, so threads never race on filling it.
inline constexpr std::array<std::uint8_t, 256> kBitCountTable = stereo_detail::makeBitCounts();

// 32-bit words of one descriptor: ceil(n * n / (32 / channels)), one bit per window pixel and
// channel, 32 / channels window pixels to a word (32 for grey, 10 for colour): 2 or 5 words for a
// 7 x 7 window.
int censusWordsPerPixel(int windowSize, int channels);

// The Hamming distance of two descriptors of words 32-bit words, by the byte table and by the
// processor's population count instruction (call the latter only when cpuFeatures() reports
// SSE4.2). Both give the same count.
int censusHammingTable(const std::uint32_t* a, const std::uint32_t* b, int words);
int censusHammingPopcnt(const std::uint32_t* a, const std::uint32_t* b, int words);

// The census descriptors of one image (W x H pixels, channels 1 or 3, interleaved), w words per
// pixel, pixel after pixel, row after row, into descriptors (W x H x w words). The n x n window
// around (x, y) is visited row by row from y - r to y + r, each row from x - r to x + r (r =
// (n - 1) / 2, the centre included). Each window pixel gives one bit per channel, channel 0
// first, set when the centre's value is greater than the window pixel's; pixels outside the
// image count as 0 in every channel. Bits enter a word from the low end, earlier bits moving up,
// so the window's first sample lands in the highest used bit; a last, partial word keeps its
// bits at the low end. Runs over the rows on the OpenMP threads.
void censusTransform(const std::uint8_t* image, int W, int H, int channels, int windowSize,
                     std::uint32_t* descriptors);
void censusTransform(const float* image, int W, int H, int channels, int windowSize,
                     std::uint32_t* descriptors);

// Census cost with an n x n window, truncated to the maximum cost m (0 to 65535). With n = 7 the
// distance is at most 48 for grey and 144 for colour images (the centre's bits are always 0).
class StereoCostCensus : public StereoCost {
public:
    StereoCostCensus(int windowSize, int maxCost);

    // Computes the descriptors of both images, reallocating the two buffers when (W, H,
    // channels) changed. False, computing nothing, when channels is not 1 or 3, a size is
    // negative or the window size is not a positive odd number.
    bool prepare32f(const float* left, const float* right, int reserved, int W, int H, int channels) override;
    bool prepare8u(const std::uint8_t* left, const std::uint8_t* right, int reserved, int W, int H,
                   int channels) override;

    // Reports of prepare, a pass over the whole pair that takes a second on one thread at the
    // finest settings: heard() runs on the calling thread between pieces of whole rows of about
    // pixelsPerReport pixels. What it throws ends prepare, the other threads stopping after their
    // piece, and is raised again by the call; the descriptors are then half-made until the next
    // prepare. The descriptors are the same at any thread count, with or without reports. Null:
    // no reports.
    void setHeard(std::function<void()> heard) { heard_ = std::move(heard); }
    void setPixelsPerReport(std::int64_t pixels) { pixelsPerReport_ = std::max<std::int64_t>(pixels, 1); }

    // Fills the tile's whole volume: m outside the valid disparity range, otherwise min(Hamming
    // distance, m) between the left descriptor at (x0 + u, y0 + t) and the right one at (x0 + u -
    // dOff - k, y0 + t). False, writing nothing, for a tile that does not lie in the prepared
    // images. Runs over the tile rows on the OpenMP threads; the table, population-count,
    // AVX2 and AVX-512 forms fill the same volume.
    bool compute(int x0, int y0, int dOff, int width, int height, int D, std::uint16_t* volume) override;

    // Whether the tile lies in the prepared images (compute fails otherwise).
    bool tileInside(int x0, int y0, int width, int height, int D) const;
    // Tile row t of compute's volume (width x D costs) into rowVolume, for a tile inside the
    // images; safe to call from several threads at once.
    void computeRow(int x0, int y0, int dOff, int width, int D, int t, std::uint16_t* rowVolume) const;

    int wordsPerPixel() const { return words_; }
    const std::uint32_t* leftDescriptors() const { return left_.data(); }
    const std::uint32_t* rightDescriptors() const { return right_.data(); }

private:
    template <typename P>
    bool prepare(const P* left, const P* right, int W, int H, int channels);

    int n_;
    std::uint16_t m_;
    bool popcount_;        // SSE4.2 (and so the population count instruction) present
    bool avx512_;          // AVX-512 and the population count present: the cost runs on sixteen disparities
    bool vectorPopcount_;  // and AVX-512 counts the bits of sixteen words at once
    bool avx2_;            // AVX2 and the population count present: sixteen disparities in one register
    int W_ = 0, H_ = 0, channels_ = 0, words_ = 0;
    int lastWordBits_ = 0;  // samples (times channels) in a descriptor's last word
    AlignedBuffer<std::uint32_t> left_, right_;
    // With AVX-512, the right descriptors again, each row word by word (word j of column x at j W +
    // x of the row's words).
    AlignedBuffer<std::uint32_t> rightPlanes_;
    // With AVX2 alone, each row by 16-bit halves of the words, columns reversed (half c of column x
    // at c W + W - 1 - x of the row's halves).
    AlignedBuffer<std::uint16_t> rightHalves_;
    // With AVX2 alone, grey 8-bit images padded with zeros for the transform (both, one after the other).
    std::vector<std::uint8_t> padded_;
    std::function<void()> heard_;
    // Tens of milliseconds of one thread's work.
    std::int64_t pixelsPerReport_ = std::int64_t(1) << 18;
};
