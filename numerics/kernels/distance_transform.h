#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Squared Euclidean distance transform of a one-channel float image, in place:
// every sample becomes the minimum over all pixels p of f(p) plus the squared
// distance to p in pixels. With 0 at the pixels of interest and a large value
// elsewhere, that is the squared distance to the nearest pixel of interest.
// Computed exactly by the lower envelope of parabolas, down every column and
// then along every row. The row step counts bytes.
//
// Returns false, leaving the image unchanged, for a null image or when the
// scratch memory cannot be allocated; true otherwise (at once for an empty
// image). distanceTransform spreads the columns and rows over OpenMP threads;
// distanceTransformSerial runs on the calling thread with the same result.
// heard, when given, runs on the calling thread between pieces of about 2^18
// samples of each pass, a second's work on one loaded thread being split so
// that a cancel is heard; what it throws is raised here, the image then partly
// transformed (as it is when memory fails after the first piece).
bool distanceTransform(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height);
bool distanceTransform(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height,
                       const std::function<void()>& heard);
bool distanceTransformSerial(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height);

// Bytes of scratch distanceTransform1D needs for a line of n samples.
std::size_t distanceTransformScratchBytes(std::size_t n);

// Transforms one line of n samples, stride floats apart, in place. scratch
// holds distanceTransformScratchBytes(n) bytes, 4-byte aligned.
void distanceTransform1D(float* line, std::ptrdiff_t stride, std::size_t n, void* scratch);
