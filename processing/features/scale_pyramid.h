#pragma once

// The Gaussian scale space that blob detection builds and the descriptor stage samples: one
// octave of aligned level images (ScaleOctave) and the pyramid of octaves (ScalePyramid).

#include <cstddef>
#include <cstdint>
#include <vector>

// One octave of a Gaussian scale space: levelCount images of width x height floats, rows
// stride floats apart (width rounded up to a multiple of 4), each level starting on a 16-byte
// boundary. The octave owns its buffer.
struct ScaleOctave {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::int32_t levelCount = 0;
    std::uint64_t stride = 0;
    std::vector<float*> levels;

    ScaleOctave() = default;
    ~ScaleOctave();
    ScaleOctave(ScaleOctave&& other) noexcept;
    ScaleOctave& operator=(ScaleOctave&& other) noexcept;
    ScaleOctave(const ScaleOctave&) = delete;
    ScaleOctave& operator=(const ScaleOctave&) = delete;

    // Makes room for levelCount levels of width x height; keeps the buffer when the three
    // values are unchanged. On failure everything is released, the octave zeroed and the
    // result false.
    bool allocate(std::uint64_t width, std::uint64_t height, std::int32_t levelCount);
    void release();

private:
    float* block_ = nullptr;
};

// The Gaussian scale space of a one-channel float image. Octave o is half the size of octave
// o - 1 (rounded up); level i of every octave has the blur sigma_i = baseSigma * 2^(i / scales)
// in that octave's own pixels, the input being taken to carry a blur of 0.5 pixel. The first
// octave depends on the first-octave factor F: 0 doubles the image (linear interpolation),
// 1 keeps it, n >= 2 keeps every n-th sample of every n-th row. Sample (c, r) of a level covers
// the octave pixel [c, c + 1) x [r, r + 1); octave pixels are 2^o F image pixels wide (F read
// as 0.5 when it is 0). Octave o > 0 starts from level `scales` of octave o - 1 decimated by 2,
// never from the input image.
class ScalePyramid {
public:
    // Fills the sigma table; nothing is allocated before the first build.
    ScalePyramid(int firstOctaveFactor, int octaveCount, int levelsPerOctave, int scalesPerOctave,
                 double baseSigma);

    // Builds every octave from samples (rowStride floats between rows). Octave buffers are
    // reused when their size is unchanged. False when there are no samples, no octaves, a
    // factor below 0, sizes beyond what the convolution takes, or memory runs out; the octaves
    // must then not be read.
    bool build(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width, std::uint64_t height);

    int octaveCount() const { return static_cast<int>(octaves_.size()); }
    int levelsPerOctave() const { return levels_; }
    int scalesPerOctave() const { return scales_; }
    double baseSigma() const { return baseSigma_; }
    int firstOctaveFactor() const { return factor_; }
    // sigma_i of level i in its octave's pixels.
    double sigma(int level) const { return sigmas_[static_cast<std::size_t>(level)]; }
    const ScaleOctave& octave(int o) const { return octaves_[static_cast<std::size_t>(o)]; }

    // The tap count of every blur of the pyramid: 2 trunc(4 sigma + 1) + 1, sigma as float.
    static int blurTaps(double sigma);

private:
    bool buildFirstLevel(const float* samples, std::ptrdiff_t rowStride, std::uint64_t width,
                         std::uint64_t height);
    bool buildOctave(int o);

    int levels_;
    int scales_;
    double baseSigma_;
    double inputBlur_ = 0.5;
    int factor_;
    std::vector<double> sigmas_;
    std::vector<ScaleOctave> octaves_;
};
