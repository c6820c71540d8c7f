/*
 * Turns detector output into byte descriptors for storage, and stored bytes back into float rows
 * for matching. Both directions size the destination arrays first and then fill them in a parallel
 * loop, where iteration i writes only record i and the D elements starting at i x D, so the
 * threads need no locking. The trip is lossy: a descriptor's overall scale is dropped and only the
 * ratios of its elements survive, to byte precision.
 */
#include "processing/features/keypoints.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "processing/features/byte_descriptors.h"
#include "processing/features/feature_set.h"

void compactFeatureSet(Keypoints& out, const FeatureSet& in) {
    const auto n = static_cast<std::int64_t>(in.size());
    const std::uint64_t D = in.descriptorSize();
    out.descriptorSize = D;
    out.points.assign(static_cast<std::size_t>(n), KeypointRecord());
    // Sized before the parallel loop, because an exception may not leave an OpenMP region and the
    // threads need stable addresses.
    out.descriptors.assign(static_cast<std::size_t>(n) * D, 0);
    const Keypoint* k = in.keypoints();
    const float* rows = in.descriptors();
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        KeypointRecord& r = out.points[static_cast<std::size_t>(i)];
        r.x = k[i].x;
        r.y = k[i].y;
        r.size = k[i].size;
        r.response = k[i].response;
        r.classId = k[i].classId;
        quantiseDescriptor(rows + static_cast<std::uint64_t>(i) * D, static_cast<int>(D),
                           out.descriptors.data() + static_cast<std::uint64_t>(i) * D);
    }
    out.imageWidth = in.width;
    out.imageHeight = in.height;
}

void expandKeypoints(const Keypoints& in, FeatureSet& out) {
    const auto n = static_cast<std::int64_t>(in.points.size());
    const std::uint64_t D = in.descriptorSize;
    std::uint64_t needed = 0;
    // The product is checked for overflow first: a wrapped, small value could pass the size test
    // and let the loop read past the bytes. Surplus bytes are accepted and ignored.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(n), D, &needed) || in.descriptors.size() < needed)
        throw std::runtime_error("keypoint descriptors truncated: " + std::to_string(in.descriptors.size()) +
                                 " of " + std::to_string(needed) + " bytes");
    if (!out.resize(static_cast<std::uint64_t>(n), D))
        throw std::bad_alloc();
    Keypoint* k = out.keypoints();
    float* rows = out.descriptors();
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        const KeypointRecord& r = in.points[static_cast<std::size_t>(i)];
        Keypoint p;
        p.x = r.x;
        p.y = r.y;
        p.size = r.size;
        p.orientation = 0.0f;
        p.response = r.response;
        p.octave = 0;
        p.layer = 0;
        p.classId = r.classId;
        k[i] = p;
        const std::uint8_t* b = in.descriptors.data() + static_cast<std::uint64_t>(i) * D;
        float* v = rows + static_cast<std::uint64_t>(i) * D;
        // Squares of bytes summed as integers: exact, so the same value as a sum of doubles in
        // row order, without its chain of dependent additions.
        std::uint64_t squares = 0;
        for (std::uint64_t j = 0; j < D; ++j)
            squares += static_cast<std::uint32_t>(b[j]) * b[j];
        const auto sum = static_cast<double>(squares);
        // A zero row gets factor 0 instead of a division by zero. Bytes 3, 4, 0 give sum 25,
        // factor 0.2 and the row 0.6, 0.8, 0.
        const double inverse = sum > 0.0 ? 1.0 / std::sqrt(sum) : 0.0;
        for (std::uint64_t j = 0; j < D; ++j)
            v[j] = static_cast<float>(b[j] * inverse);
    }
    out.width = in.imageWidth;
    out.height = in.imageHeight;
}
