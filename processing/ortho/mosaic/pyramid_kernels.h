#pragma once

// Halving of a camera image with the 5 x 5 binomial filter (1 4 6 4 1 in each direction) for the
// coarse band of mosaic blending. Taps outside the image are left out and every result is
// divided by the weights that remain, so borders keep their brightness (a constant image stays
// constant, unlike a mirrored or zero-padded filter).
//
// A halving runs in two passes: each input row is filtered horizontally once, keeping every second
// sample, into a buffer of n + 1 accumulators per sample (the n channel sums and the sum of the
// tap weights used); each output row then combines the five buffers of input rows 2i − 2 .. 2i + 2.

#include <cstdint>
#include <memory>

#include "foundation/image.h"

// Horizontal pass over one row of w samples with n interleaved channels: fills count samples of
// buffer ((n + 1) values each); output sample k is centred on input sample start + 2k.
void reduceRowByte(const unsigned char* row, int64_t w, int32_t* buffer, int64_t count, int64_t start, int n);
void reduceRowFloat(const float* row, int64_t w, float* buffer, int64_t count, int64_t start, int n);

// Vertical pass: rows[0 .. 4] are the buffers of input rows 2i − 2 .. 2i + 2 (null when outside
// the image). Each output channel is the 1 4 6 4 1 combination of the channel sums divided by the
// same combination of the weight sums; 0 when that weight is 0. The 8-bit form divides in 32-bit
// integers, truncating.
void combineRowsByte(const int32_t* const rows[5], unsigned char* out, int64_t count, int n);
void combineRowsFloat(const float* const rows[5], float* out, int64_t count, int n);

// One halving: (width + 3) / 2 by (height + 3) / 2 pixels, the source's channels, by the halving
// kernel the texture blender shares (the same sums as the two passes above); output rows run in
// parallel chunks with the same result at any thread count.
std::unique_ptr<image<unsigned char>> reducePyramidLevel(const image<unsigned char>& source);
std::unique_ptr<image<float>> reducePyramidLevel(const image<float>& source);
