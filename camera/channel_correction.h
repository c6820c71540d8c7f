#pragma once

// Per-channel radiometric correction of a camera's photos: a smooth gain
// exp(E) and offset O over the frame, inverted in place on an image.

#include <vector>

#include "foundation/image.h"

// One channel's model: a measured sample is the true one times exp(E(x, y))
// plus O(x, y), both cubic polynomials in the normalised pixel-centre
// coordinates x, y in (-1, 1). Coefficients follow the monomial order
// 1, x, y, x^2, y^2, x*y, x^3, y^3, x^2*y, x*y^2; stored as floats and
// evaluated in double precision.
struct ChannelCorrection {
    float e[10] = {};  // exponent polynomial E
    float o[10] = {};  // offset polynomial O, in units of full scale

    double gainExponent(double x, double y) const;
    double offset(double x, double y) const;
};

static_assert(sizeof(ChannelCorrection) == 20 * sizeof(float), "twenty floats, e then o");

// Corrects every sample in place: s <- (s - O(x, y)) * exp(-E(x, y)). With as
// many corrections as the image has channels, channel k uses correction k;
// otherwise the first correction applies to all channels. An empty list
// changes nothing. 8-bit images take the offset as 255 * O and clamp the
// result to 0..255, truncating.
void applyChannelCorrection(const std::vector<ChannelCorrection>& corrections, image<float>& img);
void applyChannelCorrection(const std::vector<ChannelCorrection>& corrections, image<unsigned char>& img);

// The float form with its rows shared among OpenMP threads in equal
// contiguous blocks; gives the same result as the serial form.
void applyChannelCorrectionParallel(const std::vector<ChannelCorrection>& corrections, image<float>& img);
