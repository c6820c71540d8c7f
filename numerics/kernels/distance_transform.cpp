#include "numerics/kernels/distance_transform.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

bool transformImage(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height,
                    bool parallel) {
    if (image == nullptr)
        return false;
    if (width == 0 || height == 0)
        return true;
    // Positions are kept as 32-bit ints.
    const std::uint64_t longest = std::max(width, height);
    if (longest > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    const std::size_t perThread = distanceTransformScratchBytes(static_cast<std::size_t>(longest));
    const int threads = parallel ? std::max(1, omp_get_max_threads()) : 1;
    if (perThread > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(threads))
        return false;
    unsigned char* scratch = static_cast<unsigned char*>(std::malloc(perThread * threads));
    if (scratch == nullptr)
        return false;

    const std::ptrdiff_t stride = rowStep / static_cast<std::ptrdiff_t>(sizeof(float));
    const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
    if (parallel) {
#pragma omp parallel num_threads(threads)
        {
            void* mine = scratch + perThread * static_cast<std::size_t>(omp_get_thread_num());
#pragma omp for schedule(static)
            for (std::int64_t x = 0; x < w; ++x)
                distanceTransform1D(image + x, stride, height, mine);
#pragma omp for schedule(static)
            for (std::int64_t y = 0; y < h; ++y)
                distanceTransform1D(image + y * stride, 1, width, mine);
        }
    } else {
        for (std::int64_t x = 0; x < w; ++x)
            distanceTransform1D(image + x, stride, height, scratch);
        for (std::int64_t y = 0; y < h; ++y)
            distanceTransform1D(image + y * stride, 1, width, scratch);
    }
    std::free(scratch);
    return true;
}

}  // namespace

std::size_t distanceTransformScratchBytes(std::size_t n) {
    return 12 * n + 4;
}

void distanceTransform1D(float* line, std::ptrdiff_t stride, std::size_t n, void* scratch) {
    if (n == 0)
        return;
    // The copied line, the n + 1 parabola boundaries, the n parabola positions.
    float* f = static_cast<float*>(scratch);
    float* z = f + n;
    std::int32_t* v = reinterpret_cast<std::int32_t*>(z + n + 1);
    const auto count = static_cast<std::int32_t>(n);
    for (std::int32_t q = 0; q < count; ++q)
        f[q] = line[q * stride];

    // Where the parabola rooted at q crosses the one rooted at p < q.
    auto crossing = [f](std::int32_t q, std::int32_t p) {
        return ((f[q] - f[p]) / static_cast<float>(q - p) + static_cast<float>(q + p)) * 0.5f;
    };
    const float end = static_cast<float>(count + 1);
    std::int32_t k = 0;
    for (std::int32_t q = 0; q < count; ++q) {
        float s = k == 0 ? -1.0f : crossing(q, v[k - 1]);
        while (k > 0 && s <= z[k - 1]) {
            --k;
            if (k > 0)
                s = crossing(q, v[k - 1]);
        }
        v[k] = q;
        z[k] = s;
        z[k + 1] = end;
        ++k;
    }

    std::int32_t l = 0;
    for (std::int32_t q = 0; q < count; ++q) {
        while (l + 1 < k && z[l + 1] < static_cast<float>(q))
            ++l;
        const float d = static_cast<float>(q - v[l]);
        line[q * stride] = d * d + f[v[l]];
    }
}

bool distanceTransform(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height) {
    return transformImage(image, rowStep, width, height, true);
}

bool distanceTransformSerial(float* image, std::ptrdiff_t rowStep, std::uint64_t width,
                             std::uint64_t height) {
    return transformImage(image, rowStep, width, height, false);
}
