/*
 * Allocates the octaves of a Gaussian scale space and fills them from one float image. build()
 * checks its arguments, sizes octave 0 and fills its first level, then runs buildOctave() in
 * ascending order. That order is fixed, since a level is blurred from the one before it and a
 * later octave starts from a decimated level of its predecessor. A ScaleOctave keeps its levels in
 * one heap block and hands that block on when moved. A failed allocation, resampling or blur ends
 * the build with false.
 */
#include "processing/features/scale_pyramid.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>

#include "numerics/kernels/convolution.h"
#include "numerics/kernels/filter_kernels.h"
#include "numerics/kernels/gaussian_kernel.h"

namespace {

// Octaves of at least this many bytes are laid out on huge pages where the system offers them:
// a doubled photo's first octave is some hundred megabytes written once per detection, and
// faulting it in 4 KB pages costs more than a blur.
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;

// Blurs src into dst (which may be src) with a Gaussian of sigma along rows and columns.
bool blur(const float* src, float* dst, const ScaleOctave& octave, double sigma) {
    const gaussian_kernel kernel(static_cast<float>(sigma), ScalePyramid::blurTaps(sigma));
    const auto stride = static_cast<std::ptrdiff_t>(octave.stride);
    return convolveSeparable(src, stride, dst, stride, static_cast<int>(octave.width),
                             static_cast<int>(octave.height), 1, kernel.data(), kernel.size, kernel.data(),
                             kernel.size, true);
}

}  // namespace

ScaleOctave::~ScaleOctave() {
    release();
}

ScaleOctave::ScaleOctave(ScaleOctave&& other) noexcept {
    *this = std::move(other);
}

// The level pointers stay valid because they point into the heap block, which changes owner but
// not address. The source ends as an empty octave, so its destructor frees nothing.
ScaleOctave& ScaleOctave::operator=(ScaleOctave&& other) noexcept {
    if (this != &other) {
        release();
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        levelCount = std::exchange(other.levelCount, 0);
        stride = std::exchange(other.stride, 0);
        levels = std::move(other.levels);
        other.levels.clear();
        block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
}

// free() ignores a null pointer, so this may run on an empty octave or twice in a row.
void ScaleOctave::release() {
    std::free(block_);
    block_ = nullptr;
    levels.clear();
    width = height = stride = 0;
    levelCount = 0;
}

bool ScaleOctave::allocate(std::uint64_t w, std::uint64_t h, std::int32_t count) {
    if (block_ && w == width && h == height && count == levelCount)
        return true;
    release();
    // The width limit leaves room for the rounding below: INT_MAX - 3 is itself a multiple of 4,
    // so the stride still fits an int.
    if (w == 0 || h == 0 || count <= 0 || w > static_cast<std::uint64_t>(INT_MAX) - 3 ||
        h > static_cast<std::uint64_t>(INT_MAX))
        return false;
    // Width 125 becomes 128 & ~3 = 128, while 1000 becomes 1003 & ~3 = 1000.
    const std::uint64_t s = (w + 3) & ~std::uint64_t{3};
    // Every level is a multiple of 4 floats long, so each starts on 16 bytes.
    const std::uint64_t levelFloats = s * h;
    // Dividing the limit keeps the test itself from overflowing; once it passes, the product for
    // bytes cannot wrap.
    if (levelFloats > SIZE_MAX / sizeof(float) / static_cast<std::uint64_t>(count))
        return false;
    const std::uint64_t bytes = levelFloats * sizeof(float) * static_cast<std::uint64_t>(count);
    // Five levels of 1000 x 600 take 12,000,000 bytes and are aligned to 2 MiB; five of 128 x 75
    // take 192,000 and get 16-byte alignment.
    const bool huge = bytes >= kHugePage;
    void* p = nullptr;
    if (posix_memalign(&p, huge ? kHugePage : 16, bytes) != 0)
        return false;
#ifdef MADV_HUGEPAGE
    // Only advice: without huge pages the block works the same in small ones.
    if (huge)
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
    // No member holds the block yet, so it has to be freed here if resize() throws. release() has
    // already zeroed the octave, as a failed call must leave it.
    try {
        levels.resize(static_cast<std::size_t>(count));
    } catch (...) {
        std::free(p);
        return false;
    }
    block_ = static_cast<float*>(p);
    for (std::int32_t i = 0; i < count; ++i)
        levels[static_cast<std::size_t>(i)] = block_ + levelFloats * static_cast<std::uint64_t>(i);
    width = w;
    height = h;
    stride = s;
    levelCount = count;
    return true;
}

ScalePyramid::ScalePyramid(int firstOctaveFactor, int octaveCount, int levelsPerOctave, int scalesPerOctave,
                           double baseSigma)
    : levels_(levelsPerOctave), scales_(scalesPerOctave), baseSigma_(baseSigma), factor_(firstOctaveFactor) {
    // With 3 scales k is about 1.26, and base 1.6 gives 1.6, 2.016, 2.540, 3.2, 4.032. Level
    // scalesPerOctave has twice the base sigma, which buildOctave() relies on.
    const double k = std::pow(2.0, 1.0 / scalesPerOctave);
    double sigma = baseSigma;
    for (int i = 0; i < levelsPerOctave; ++i, sigma *= k)
        sigmas_.push_back(sigma);
    octaves_.resize(static_cast<std::size_t>(octaveCount > 0 ? octaveCount : 0));
}

// The count is odd, so the kernel has a centre tap, and each side reaches just past four sigma.
// For sigma 1.52, 4 * 1.52 + 1 = 7.08 truncates to 7 and gives 15.
int ScalePyramid::blurTaps(double sigma) {
    return 2 * static_cast<int>(4.0f * static_cast<float>(sigma) + 1.0f) + 1;
}

bool ScalePyramid::buildFirstLevel(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                                   std::uint64_t height) {
    ScaleOctave& first = octaves_[0];
    float* level0 = first.levels[0];
    const auto stride = static_cast<std::ptrdiff_t>(first.stride);
    if (factor_ == 0) {
        if (!upsampleImage2x(samples, rowStride, level0, stride, width, height, 1, 2))
            return false;
    } else if (factor_ == 1) {
        // Rows are copied one by one because the source's row stride may differ from the octave's
        // padded one.
        for (std::uint64_t r = 0; r < height; ++r)
            std::memcpy(level0 + static_cast<std::ptrdiff_t>(r) * stride,
                        samples + static_cast<std::ptrdiff_t>(r) * rowStride, width * sizeof(float));
    } else if (!decimateImage(samples, rowStride, level0, stride, width, height, 1, factor_)) {
        return false;
    }
    // A doubled image carries twice the input blur in its own pixels.
    const double carried = factor_ == 0 ? 2.0 * inputBlur_ : inputBlur_;
    // Variances of successive Gaussian blurs add, so only the missing part is applied: with base
    // 1.6, sqrt(2.56 - 0.25) = 1.52 for a kept image and sqrt(2.56 - 1) = 1.25 for a doubled one.
    return blur(level0, level0, first, std::sqrt(baseSigma_ * baseSigma_ - carried * carried));
}

bool ScalePyramid::buildOctave(int o) {
    ScaleOctave& octave = octaves_[static_cast<std::size_t>(o)];
    if (o > 0) {
        const ScaleOctave& previous = octaves_[static_cast<std::size_t>(o - 1)];
        if (!octave.allocate((previous.width + 1) / 2, (previous.height + 1) / 2, levels_))
            return false;
        // This level has twice the base sigma, and taking every second sample halves that in the
        // new pixels, so level 0 needs no blur of its own. build() has checked scales_ < levels_,
        // so the index exists.
        if (!decimateImage(previous.levels[static_cast<std::size_t>(scales_)],
                           static_cast<std::ptrdiff_t>(previous.stride), octave.levels[0],
                           static_cast<std::ptrdiff_t>(octave.stride), previous.width, previous.height, 1, 2))
            return false;
    }
    for (int j = 1; j < levels_; ++j) {
        // Blurring only by the difference takes fewer taps than starting over: from 1.6 to 2.016
        // it is sqrt(4.064 - 2.56) = 1.226, or 11 taps.
        const double s = std::sqrt(sigmas_[j] * sigmas_[j] - sigmas_[j - 1] * sigmas_[j - 1]);
        if (!blur(octave.levels[static_cast<std::size_t>(j - 1)], octave.levels[static_cast<std::size_t>(j)],
                  octave, s))
            return false;
    }
    return true;
}

bool ScalePyramid::build(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                         std::uint64_t height) {
    if (!samples || width == 0 || height == 0 || octaves_.empty() || factor_ < 0 || levels_ < 1 ||
        scales_ < 1 || scales_ >= levels_ || width > static_cast<std::uint64_t>(INT_MAX) ||
        height > static_cast<std::uint64_t>(INT_MAX))
        return false;
    std::uint64_t w0, h0;
    if (factor_ == 0) {
        // Interpolated samples lie between neighbours and the last sample has none after it, so
        // 1000 columns give 1999.
        w0 = 2 * width - 1;
        h0 = 2 * height - 1;
    } else {
        const auto f = static_cast<std::uint64_t>(factor_);
        // Rounds up because sample 0 is kept: with factor 3, columns 0, 3, ..., 999 of 1000
        // remain, which is 334.
        w0 = (width + f - 1) / f;
        h0 = (height + f - 1) / f;
    }
    if (!octaves_[0].allocate(w0, h0, levels_) || !buildFirstLevel(samples, rowStride, width, height))
        return false;
    for (int o = 0; o < octaveCount(); ++o)
        if (!buildOctave(o))
            return false;
    return true;
}
