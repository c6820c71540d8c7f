// Photos altered in memory for the real-photo tests of the corner detection: read as grey,
// enlarged as image editors enlarge (linear or Catmull-Rom cubic), blurred, and their points mapped.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "document/image_operations/image_loading.h"
#include "lens/calibration/calibration_solver.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"

namespace lens {
namespace altered_photo {

// A single-channel 8-bit photo whose rows are packed without padding, so pixel (x, y) is at y *
// width + x. The functions below rely on that layout.
struct Grey {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // row stride width
    // Coordinates outside the photo read the nearest edge pixel, so at(-3, 0) is at(0, 0), and the
    // resampling needs no border case. The photo must have at least one pixel, as clamping to an
    // upper bound of -1 is undefined.
    double at(int x, int y) const {
        return pixels[std::size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
    }
};

inline Grey loadGrey(const std::string& path) {
    Grey out;
    const std::unique_ptr<image<unsigned char>> grey =
        loadImageFromPath(path, ChannelLayout::fromPreset(ChannelLayout::Intensity), 0);
    // A failed load comes back as a photo of 0 x 0 with no pixels; test the width before calling
    // at().
    if (!grey)
        return out;
    out.width = int(grey->width), out.height = int(grey->height);
    out.pixels.resize(std::size_t(out.width) * out.height);
    // Copied row by row because the loaded image's stride can exceed its width; one copy of the
    // whole block would carry the padding along.
    for (int y = 0; y < out.height; ++y)
        std::copy(grey->data + std::size_t(y) * grey->stride,
                  grey->data + std::size_t(y) * grey->stride + out.width,
                  out.pixels.begin() + std::ptrdiff_t(y) * out.width);
    return out;
}

// Pixel centres map as x' + 0.5 = scale (x + 0.5).
inline CornerPoint2 scaled(const CornerPoint2& p, double scale) {
    // With scale 2 the point 0 moves to 0.5, the middle of the two pixels that now cover the old
    // one. enlarged() uses the inverse of this formula, so the two must change together or mapped
    // points drift off the pixels.
    return {scale * (p.x + 0.5) - 0.5, scale * (p.y + 0.5) - 0.5};
}

enum class Resampling { Linear, Cubic };

// An enlarged copy, resampled as image editors do (cubic: Catmull-Rom).
inline Grey enlarged(const Grey& in, double scale, Resampling kind) {
    Grey out;
    out.width = int(std::lround(in.width * scale)), out.height = int(std::lround(in.height * scale));
    out.pixels.resize(std::size_t(out.width) * out.height);
    // Fills the weights of the samples at -1, 0, 1 and 2 from the base pixel, for a fraction t in
    // [0, 1). They sum to 1, which keeps flat areas unchanged: cubic at t = 0.5 gives -0.0625,
    // 0.5625, 0.5625, -0.0625. Linear zeroes the outer two so that both kinds share the loop
    // below.
    auto weights = [kind](double t, double w[4]) {
        if (kind == Resampling::Linear) {
            w[0] = 0, w[1] = 1 - t, w[2] = t, w[3] = 0;
            return;
        }
        w[0] = (-t + 2 * t * t - t * t * t) / 2;
        w[1] = (2 - 5 * t * t + 3 * t * t * t) / 2;
        w[2] = (t + 4 * t * t - 3 * t * t * t) / 2;
        w[3] = (-t * t + t * t * t) / 2;
    };
    for (int y = 0; y < out.height; ++y) {
        // The source position of this row's centre. With scale 2, row 0 gives -0.25, hence y0 = -1
        // and t = 0.75; a plain cast to int would round towards zero and make t negative.
        const double sy = (y + 0.5) / scale - 0.5;
        const int y0 = int(std::floor(sy));
        double wy[4];
        weights(sy - y0, wy);
        for (int x = 0; x < out.width; ++x) {
            const double sx = (x + 0.5) / scale - 0.5;
            const int x0 = int(std::floor(sx));
            double wx[4];
            weights(sx - x0, wx);
            double value = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    value += wy[j] * wx[i] * in.at(x0 - 1 + i, y0 - 1 + j);
            // The negative cubic weights can overshoot: samples 0, 255, 255, 0 give about 287
            // halfway. Without the clamp the cast would wrap that to a dark pixel.
            out.pixels[std::size_t(y) * out.width + x] =
                (unsigned char)std::clamp(std::lround(value), 0L, 255L);
        }
    }
    return out;
}

inline Grey blurred(const Grey& in, float sigma) {
    // The blur runs on floats and the result is rounded once at the end, so no rounding happens
    // between the two passes.
    std::vector<float> image(in.pixels.begin(), in.pixels.end());
    const gaussian_kernel kernel(sigma, 0);
    convolveSeparableSerial(image.data(), in.width, image.data(), in.width, in.width, in.height, 1,
                            kernel.data(), kernel.size, kernel.data(), kernel.size, false);
    Grey out = in;
    for (std::size_t i = 0; i < image.size(); ++i)
        out.pixels[i] = (unsigned char)std::clamp(std::lround(image[i]), 0L, 255L);
    return out;
}

}  // namespace altered_photo
}  // namespace lens
