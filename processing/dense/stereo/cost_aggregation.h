// Cost aggregations and the volume filter: they smooth a cost volume over image neighbourhoods.
// Both aggregations keep the base interface operations, which fail, so they take no part in
// matching through the matcher, and the matcher never gives the volume filter its vector length;
// their algorithms are member operations.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/dense/stereo/aligned_buffer.h"
#include "processing/dense/stereo/stereo_components.h"

// Box sums over a w x h window of whole per-pixel vectors (every disparity of a pixel at once,
// each independently), separable: along the rows, then along the columns of the result, the
// entries beyond a line's ends repeating its first or last entry. Running sums keep a ring of
// r + 2 vectors per thread (r the larger radius). The scalar form adds and subtracts in 16 bits,
// the SSE2 form with unsigned saturation; both agree while every window sum fits 16 bits, which
// the matcher's lowered maximum cost guarantees.
class StereoAggrBox : public StereoAggr {
public:
    // Odd window sizes; the processor's SSE2 bit is read here.
    StereoAggrBox(int windowWidth, int windowHeight);

    // The vector length is count1 x count2 entries; the work buffer is reallocated when it changes.
    // Throws std::bad_alloc when it cannot be.
    void allocate(int count1, int count2);

    // Replaces volume (width x height vectors of the allocated length) by its box sums. Rows and
    // then columns run on the OpenMP threads. A 1 x 1 window leaves the volume unchanged.
    void aggregate(std::uint16_t* volume, int width, int height);

private:
    int w_, h_;
    int length_ = 0;
    bool sse2_;
    int threads_ = 0;
    AlignedBuffer<std::uint16_t> work_;
};

// Adaptive support weights (Yoon and Kweon, "Adaptive Support-Weight Approach for Correspondence
// Search", PAMI 2006), on 8-bit images: every cost of a tile pixel p at disparity index k becomes
// 255 x the mean of the costs of its w x h window, each window pixel q weighted by colour(|I(q) -
// I(p)|) in the left image times colour(|I(q') - I(p')|) around the partner p' in the right image
// (three channels: the sum of the channel differences), colour(n) = exp(-n / gc). Window pixels
// outside the tile or whose partner lies outside the right image are left out; entries whose own
// partner lies outside the right image become 65535.
class StereoAggrASW : public StereoAggr {
public:
    StereoAggrASW(int windowWidth, int windowHeight, float spatialConstant, float colourConstant);

    // The images must stay valid while aggregating.
    void setImages(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels);

    // Aggregates the tile (width x height at (x0, y0), D indices from dOff) of costs into out
    // (laid out like costs). Tile rows run on the OpenMP threads, each thread with its own weight
    // buffers. Throws std::bad_alloc when the buffers cannot be allocated.
    void aggregate(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* costs,
                   std::uint16_t* out);

    // exp(-sqrt(j^2 + k^2) / gs) for j in -(w-1)/2 .. (w-1)/2 (outer) and k in -(h-1)/2 .. (h-1)/2
    // (inner); built at construction for reference, the weights above do not use it.
    const std::vector<float>& spatialWeights() const { return spatial_; }
    // exp(-n / gc) for n = 0 .. 767.
    const std::vector<float>& colourWeights() const { return colour_; }

private:
    int w_, h_;
    float gs_, gc_;
    std::vector<float> spatial_, colour_;
    const std::uint8_t* left_ = nullptr;
    const std::uint8_t* right_ = nullptr;
    int W_ = 0, H_ = 0, channels_ = 0;
    AlignedBuffer<float> weights_;  // left window weights, one window per thread
};

// Sliding minimum over n samples (n odd), separable along rows then columns of whole per-pixel
// vectors, the ends repeated; the SSE4.1 form takes the unsigned 16-bit vector minimum.
class CostVolumeMinFilter {
public:
    explicit CostVolumeMinFilter(int size);

    // The vector length is count1 x count2 entries; until it is set the filter changes nothing.
    void setVectorLength(int count1, int count2);

    // Filters volume (width x height vectors) in place; size 1 or no vector length returns at once.
    // Lines run on the OpenMP threads. True.
    bool apply(std::uint16_t* volume, int width, int height);

    int size() const { return n_; }

private:
    int n_;
    int count1_ = 0, count2_ = 0;
    bool sse41_;
    AlignedBuffer<std::uint16_t> work_;
};
