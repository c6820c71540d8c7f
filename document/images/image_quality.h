// Sharpness estimate of a photo, and gamma conversions between float and 8-bit images.
#pragma once

#include "foundation/image.h"

// The reciprocal of the median blur (in pixels) of the image's edges, from the ratio of gradient
// magnitudes at two scales; 0 when no edge qualifies. Any channel count; the image is taken as
// intensity.
float estimateImageQuality(const image<float>* img);

// Gradient magnitude of a one-channel image at scale sigma (derivative-of-Gaussian filters of
// 2 floor(4 sigma) + 1 taps). Same size, one channel.
image<float>* gradientMagnitude(const image<float>* img, float sigma);

// 8-bit copy through a 1/2.2 gamma curve, scaled so that the mean colour sample maps to 186; the
// alpha channel (by its role) is scaled linearly. Out-of-range and non-finite samples are clamped.
image<unsigned char>* floatImageToBytes(const image<float>* img);

// Float copy in [0, 1] through the 2.2 gamma curve; the alpha channel is scaled linearly.
image<float>* byteImageToFloat(const image<unsigned char>* img);
