// Winner-take-all disparity selection: the disparity of least cost per pixel, refined to
// sub-pixel precision, after rejecting minima at the ends of the range, flat minima and pixels
// that fail the left-right check.
#pragma once

#include <cstdint>

#include "processing/dense/stereo/aligned_buffer.h"
#include "processing/dense/stereo/stereo_components.h"

class StereoOptWTA : public StereoOpt {
public:
    // curvatureThreshold: a minimum B is kept only when C(B - 1) + C(B + 1) - 2 C(B) reaches it.
    // leftRightCheck non-zero: a pixel is kept only when the pixels of the tile that match the
    // same right pixel prefer a disparity index at most 1 away from B.
    StereoOptWTA(int curvatureThreshold, int leftRightCheck);

    // Store the image size (only W is used); true.
    bool prepare32f(const float* left, const float* right, int W, int H, int channels) override;
    bool prepare8u(const std::uint8_t* left, const std::uint8_t* right, int W, int H, int channels) override;

    // For each tile pixel with a valid range [kmin, kmax) (see stereo_components.h): B = the first
    // index of least cost; the pixel is left as it is when B is kmin or kmax - 1, when the
    // curvature is below the threshold, when the left-right check fails, or when C(B) is not below
    // the cost stored in costOut. Otherwise costOut = C(B) and disparityOut = B + offset + dOff,
    // with the offset in [-0.5, 0.5] leaning towards the cheaper neighbour: with a = C(B + 1) -
    // C(B), b = C(B - 1) - C(B), s = b / a and offset = (s^2 + s) / 4 - 1/2 when a > b, s = a / b
    // and offset = 1/2 - (s^2 + s) / 4 otherwise, and 0 when a + b <= 0.01. Runs over the rows on
    // the OpenMP threads; true.
    bool compute(int x0, int y0, int dOff, int width, int height, int D, const std::uint16_t* volume,
                 float* disparityOut, float* costOut) override;

    // compute one row at a time, for callers that make the volume row by row: beginRows with the
    // tile and the most threads that will select rows at once, then selectTileRow for each tile
    // row t with its width x D costs, from thread numbers below threads (rows of different
    // threads at the same time).
    void beginRows(int x0, int y0, int dOff, int width, int height, int D, int threads);
    void selectTileRow(int t, const std::uint16_t* rowVolume, int thread, float* disparityOut,
                       float* costOut);

    // The integer form of one tile row (rowVolume: width x D costs): indexOut[u] = B, or 0 for a
    // rejected pixel, and confidenceOut[u] = the curvature (0 when rejected). The ends of the
    // range and the curvature threshold reject as above; with the left-right check on, a pixel is
    // rejected when any entry of its left-right diagonal is strictly below C(B). Uses the W of
    // the last preparation.
    void selectRow(int x0, int dOff, int width, int D, const std::uint16_t* rowVolume, std::int32_t* indexOut,
                   std::int32_t* confidenceOut) const;

private:
    int curvatureThreshold_;
    int leftRightCheck_;
    int W_ = 0, H_ = 0, channels_ = 0;
    int x0_ = 0, y0_ = 0, dOff_ = 0, width_ = 0, height_ = 0, D_ = 0;
    bool wide_ = false;  // the AVX-512 forms
    bool avx2_ = false;  // the AVX2 forms, without AVX-512
    // Per thread, the least entry of every diagonal of a row and its first index.
    AlignedBuffer<std::uint16_t> diagonalLeast_;
    AlignedBuffer<std::int32_t> diagonalFirst_;
};
