/*
 * Edits a disparity map in place. The border pass judges each pixel by itself, while the speckle
 * and hole passes turn a fraction of the valid pixels into a region size and leave the work to a
 * ComponentLabeler built for that call. No state is kept between calls.
 */
#include "processing/dense/disparity_cleanup.h"

#include <algorithm>
#include <cmath>

#include "numerics/kernels/component_labelling.h"

namespace {

// Regions join disparities that differ by at most this many pixels.
constexpr float kDisparityStep = 4.0f;

// The product is truncated, and a fraction just below its decimal value shows: 1000 valid pixels
// at 0.01f give 9, not 10.
int64_t regionSize(const float* disparity, uint64_t width, uint64_t height, float fraction, float invalid) {
    const uint64_t n = width * height;
    uint64_t valid = 0;
    for (uint64_t i = 0; i < n; ++i)
        valid += disparity[i] != invalid;
    return static_cast<int64_t>(static_cast<double>(valid) * fraction);
}

}  // namespace

void invalidateDisparityBorders(float* disparity, uint64_t width, uint64_t height, int64_t margin,
                                float invalid) {
    const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    for (int64_t i = 0; i < h; ++i) {
        float* row = disparity + i * w;
        if (i < margin || i >= h - margin) {
            std::fill(row, row + w, invalid);
            continue;
        }
        for (int64_t j = 0; j < w; ++j) {
            const float d = row[j];
            if (d == invalid)
                continue;
            // In double, so a huge disparity cannot overflow an integer.
            const double match = static_cast<double>(j) - std::trunc(static_cast<double>(d));
            // With w = 1000 and margin = 5, column 20 with d = 16.7 matches column 4 and is
            // dropped; d = 15.9 matches column 5 and stays. The negated range test is what catches
            // NaN.
            if (j < margin || j >= w - margin ||
                !(match >= margin && match < static_cast<double>(w - margin)))
                row[j] = invalid;
        }
    }
}

int64_t disparityBorderMargin(uint64_t width) {
    // A width of 4000 gives 20; 640 gives 3, raised to 5.
    return std::max<int64_t>(static_cast<int64_t>(width / 200), 5);
}

bool removeDisparitySpeckles(float* disparity, uint64_t width, uint64_t height, float fraction, float invalid,
                             const std::function<void()>& heard) {
    const int64_t size = regionSize(disparity, width, height, fraction, invalid);
    ComponentLabeler labeler(kDisparityStep);
    labeler.resize(width, height);
    if (heard)
        heard();
    return labeler.removeSmallComponents(disparity, size, invalid, heard);
}

bool fillDisparityHoles(float* disparity, uint64_t width, uint64_t height, float fraction, float invalid,
                        const std::function<void()>& heard) {
    // Counted on the map as it stands, so pixels invalidated by an earlier pass lower the limit.
    const int64_t size = regionSize(disparity, width, height, fraction, invalid);
    ComponentLabeler labeler(kDisparityStep);
    labeler.resize(width, height);
    if (heard)
        heard();
    return labeler.fillSmallHoles(disparity, size, invalid, heard);
}
