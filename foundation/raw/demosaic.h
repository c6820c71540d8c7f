// Bilinear demosaic of a 2x2 colour filter mosaic, one output row at a time.
#pragma once

// Pattern codes name the colour at each position p = 2 * (y % 2) + (x % 2) of the 2x2 cell:
//   0 R G / G B,  1 G R / B G,  2 B G / G R,  3 G B / R G.
// Codes 4..7 behave as 0..3; any other code as 0.

// Fills `output` (width pixels of red, green, blue) for mosaic row y. The mosaic is width x height
// samples, row-major, with a row stride of width; only rows y - 1, y and y + 1 are read. Does
// nothing when a size is not positive or y lies outside the mosaic.
void demosaicBayerRow(const unsigned short* mosaic, int width, int height, int pattern,
                      unsigned short* output, int y);
void demosaicBayerRow(const unsigned char* mosaic, int width, int height, int pattern, unsigned char* output,
                      int y);

// Truncated integer mean of n non-negative values. With four values, a single value lying above
// (or the single one not above) their mean is dropped. 0 when n is outside 1..4, which happens to
// the missing colours of a mosaic only one pixel wide or high.
int robustMean(const int* values, int n);
