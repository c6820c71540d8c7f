#pragma once

#include <cstddef>
#include <cstdint>

// Bilinear samples of an 8-bit interleaved image at a row of given positions: the inner loop of the
// warps, undistortion, reprojection and rectification of photos, and of the affine warp.
//
// Positions are in cell coordinates after subtracting shift: (x, y) = (xs[i] - shift, ys[i] -
// shift), with pixel (i, j)'s centre at (i, j). Target pixel i is written only where 0 <= x <
// width - 1 and 0 <= y < height - 1 (so NaN and huge positions are left alone); every other target
// pixel keeps its contents, for the caller to fill by its own edge rule.
//
// Arithmetic: the fractions are rounded to 10 bits (a position within half a step before the last
// column or row keeps the fraction 1023 / 1024), the two rows are blended across and then
// down in 32-bit integers, and the result is truncated toward zero. Against the bilinear value
// computed in double and truncated, a result is at most one level lower or higher: the rounded
// fractions move the value by at most 255 / 1024 levels. Equal samples give that sample exactly.
//
// Vector code (SSE4.1) for three and four channels where the processor has it; the integers are
// the same as the scalar loop's, so the output does not depend on the path. The srcStride counts
// bytes; source and target must not overlap.
void sampleBilinearRowBytes(const unsigned char* src, std::ptrdiff_t srcStride, int64_t width, int64_t height,
                            int channels, const double* xs, const double* ys, double shift, int64_t count,
                            unsigned char* out);

// The same in two steps, so that a caller can map rows first and sample in tiles: bilinearCells
// turns positions (as above) into cells (column and row, column[i] = -1 where the position is off
// the cells, the horizontal weights packed as (1024 - fx) | fx << 16, and fy), and
// sampleBilinearCellsBytes samples the cells of the same image, writing only the pixels whose
// column is not -1; the results are those of sampleBilinearRowBytes. Both need bilinearCellsFit
// (a source of at least 2 x 2 and at most 2^21 - 1 pixels a side, for 32-bit fixed-point
// positions): bilinearCells marks every position off the cells and sampleBilinearCellsBytes writes
// nothing otherwise. bilinearCells returns how many positions are off the cells.
bool bilinearCellsFit(int64_t width, int64_t height);
int64_t bilinearCells(int64_t width, int64_t height, const double* xs, const double* ys, double shift,
                      int64_t count, int32_t* column, int32_t* row, int32_t* weights, int32_t* fractions);
void sampleBilinearCellsBytes(const unsigned char* src, std::ptrdiff_t srcStride, int64_t width,
                              int64_t height, int channels, const int32_t* column, const int32_t* row,
                              const int32_t* weights, const int32_t* fractions, int64_t count,
                              unsigned char* out);
