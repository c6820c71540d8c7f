#pragma once

// Small float patches cut out of an 8-bit photo along two axis vectors (so that a patch follows
// the local affine distortion of the surface in that photo) and their Gaussian-weighted normalised
// cross-correlation, the comparison that refines tie-point projections. Both are reentrant and keep
// nothing beyond a call.

#include <array>

#include "foundation/image.h"

namespace patch_match {

// Fills every sample of patch (W x H, the source's channel count, the source's 0 .. 255 scale):
// patch pixel (c, r) takes the bilinear sample at centre + (c - (W - 1) / 2) columnAxis +
// (r - (H - 1) / 2) rowAxis, in source pixel coordinates whose pixel centres lie at (i + 0.5,
// j + 0.5). The sample position minus 0.5 is truncated toward zero to (ix, iy); positions with
// ix or iy outside 0 .. size - 2 give 0 in every channel, so a position between -1 and 0 is still
// taken (extrapolated from pixels 0 and 1). False, writing nothing, when the channel counts differ.
bool resamplePatch(const image<unsigned char>& source, const std::array<double, 2>& centre,
                   const std::array<double, 2>& columnAxis, const std::array<double, 2>& rowAxis,
                   image<float>& patch);

// The correlation of a and b under the weights gy[r] gx[c] of two normalised Gaussians of
// standard deviation sigma with W and H taps (centred at tap size / 2); the weight enters squared
// into the sums of products. 0 when the sizes or channel counts differ or there are more than 3
// channels; -1 when either patch has no weighted variance; else a value in -1 .. 1.
double patchCorrelation(const image<float>& a, const image<float>& b, float sigma);

}  // namespace patch_match
