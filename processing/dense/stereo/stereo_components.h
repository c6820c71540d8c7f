// The three component families of the processor stereo matcher: matching costs, cost
// aggregations and optimisers. A matcher prepares its components with the two rectified images
// and then computes tile after tile.
//
// Images are two full rectified images of W x H pixels, row-major, channels interleaved (1 or
// 3), unsigned 8-bit or 32-bit float; pixel (0, 0)'s centre is the image point (0.5, 0.5). The
// left image is the reference: left pixel (x, y) at disparity d matches right pixel (x - d, y).
//
// A tile is width x height pixels at image origin (x0, y0), with D candidate disparities from
// dOff: disparity index k stands for d = dOff + k. Its cost volume is width x height x D unsigned
// 16-bit costs, row after row, pixel after pixel, disparity index fastest (entry (t, u, k) at
// (t * width + u) * D + k), on a 16-byte boundary. Index k of tile column u is valid when the
// right pixel lies in the image: k in [kmin, kmax) with kmin = min(D, max(0, x - dOff - W + 1)),
// kmax = min(D, max(0, x - dOff + 1)), x = x0 + u.
//
// Every operation returns a success flag; the base versions return false, so a component that
// keeps them makes its matcher fail. Allocation failures throw std::bad_alloc.
#pragma once

#include <cstdint>

#include "processing/dense/invalid_disparity.h"

// The valid disparity indices [first, end) of image column x (see above).
struct DisparityRange {
    int first;
    int end;
};
inline DisparityRange validDisparities(int x, int dOff, int W, int D) {
    const long long lo = static_cast<long long>(x) - dOff - W + 1;
    const long long hi = static_cast<long long>(x) - dOff + 1;
    auto clampToD = [D](long long v) { return static_cast<int>(v < 0 ? 0 : (v > D ? D : v)); };
    return {clampToD(lo), clampToD(hi)};
}

// Fills the cost volume of a tile. reserved is not read (callers pass 0).
class StereoCost {
public:
    virtual ~StereoCost();
    virtual bool prepare32f(const float* left, const float* right, int reserved, int W, int H, int channels);
    virtual bool prepare8u(const std::uint8_t* left, const std::uint8_t* right, int reserved, int W, int H,
                           int channels);
    virtual bool compute(int x0, int y0, int dOff, int width, int height, int D, std::uint16_t* volume);
};

// Transforms a filled cost volume in place.
class StereoAggr {
public:
    virtual ~StereoAggr();
    virtual bool prepare32f(const float* left, const float* right, int W, int H, int channels);
    virtual bool prepare8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels);
    virtual bool compute(int x0, int y0, int dOff, int width, int height, int D, std::uint16_t* volume);
};

// Turns a cost volume into a disparity and a cost per tile pixel, written into two caller-owned
// width x height float arrays. A pixel is written only when its new cost is below the one
// stored, so the caller fills both arrays with INVALID_DISPARITY before a tile's first
// disparity chunk and successive chunks combine into the best result.
class StereoOpt {
public:
    virtual ~StereoOpt();
    virtual bool prepare32f(const float* left, const float* right, int W, int H, int channels);
    virtual bool prepare8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels);
    virtual bool compute(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
                         float* disparityOut, float* costOut);
};
