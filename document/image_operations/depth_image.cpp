#include "document/image_operations/depth_image.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "numerics/kernels/distance_transform.h"

void DepthImage::borderWeights(float* weights, bool parallel) const {
    if (!weights || !depths || width == 0 || height == 0)
        return;
    const std::size_t n = static_cast<std::size_t>(width * height);
    // 1e6 stands for a pixel far from every empty pixel.
    for (std::size_t i = 0; i < n; ++i)
        weights[i] = depths[i] != 0.0f ? 1e6f : 0.0f;
    const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(width * sizeof(float));
    const bool done = parallel ? distanceTransform(weights, rowStep, width, height)
                               : distanceTransformSerial(weights, rowStep, width, height);
    // Weights left as start values would all read 1 or 1e-6.
    if (!done)
        throw std::bad_alloc();
    const float scale = 50.0f / static_cast<float>(width);
    for (std::size_t i = 0; i < n; ++i) {
        float w = std::sqrt(weights[i]) * scale;
        if (w < 1e-6f)
            w = 1e-6f;
        if (w > 1.0f)
            w = 1.0f;
        weights[i] = w;
    }
}
