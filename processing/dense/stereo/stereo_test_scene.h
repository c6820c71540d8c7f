// Generated rectified pairs with a known disparity, for the tests and benchmarks of the stereo
// matcher: a smooth random texture (a cubic B-spline over a lattice of random values) on a slanted
// plane, optionally with a fronto-parallel block in front of it. Left pixel (x, y) sees the
// surface point at X = x + 0.5, Y = y + 0.5; its disparity is that point's, and the right image
// shows every surface point at X - d. 8-bit images hold 128 + 400 (T - 0.5) clamped to [0, 255] for
// a texture value T; float images the same divided by 255, unrounded.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace stereo_test {

// d = a + b X + c Y.
struct SlantedPlane {
    double a, b, c;
    double at(double X, double Y) const { return a + b * X + c * Y; }
};

// A block of the left image [x0, x1) x [y0, y1) at constant disparity in front of the plane.
struct ForegroundBlock {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double disparity = 0.0;
    bool contains(double X, double Y) const { return X >= x0 && X < x1 && Y >= y0 && Y < y1; }
};

struct StereoPair {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> left8u, right8u;
    std::vector<float> left32f, right32f;
    std::vector<float> truth;           // disparity of every left pixel
    std::vector<std::uint8_t> visible;  // 1 where the left pixel's surface point shows in the right image
};

// A smooth random texture over the plane, one lattice per channel, spacing pixels apart.
class LatticeTexture {
public:
    LatticeTexture(double minX, double maxX, double maxY, double spacing, int channels, unsigned seed)
        : minX_(minX), spacing_(spacing), channels_(channels) {
        columns_ = static_cast<int>((maxX - minX) / spacing) + 6;
        rows_ = static_cast<int>(maxY / spacing) + 6;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        values_.resize(static_cast<std::size_t>(columns_) * rows_ * channels);
        for (double& v : values_)
            v = uniform(rng);
    }

    double at(double X, double Y, int channel) const {
        const double u = (X - minX_) / spacing_ + 2.0, v = Y / spacing_ + 2.0;
        const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
        double wu[4], wv[4];
        weights(u - iu, wu);
        weights(v - iv, wv);
        double s = 0.0;
        for (int j = 0; j < 4; ++j) {
            const int r = std::clamp(iv - 1 + j, 0, rows_ - 1);
            for (int i = 0; i < 4; ++i) {
                const int c = std::clamp(iu - 1 + i, 0, columns_ - 1);
                s += wu[i] * wv[j] *
                     values_[(static_cast<std::size_t>(r) * columns_ + c) * channels_ + channel];
            }
        }
        return s;
    }

private:
    // Cubic B-spline weights of the four lattice points around fraction t.
    static void weights(double t, double* w) {
        const double s = 1.0 - t;
        w[0] = s * s * s / 6.0;
        w[1] = (3.0 * t * t * t - 6.0 * t * t + 4.0) / 6.0;
        w[2] = (-3.0 * t * t * t + 3.0 * t * t + 3.0 * t + 1.0) / 6.0;
        w[3] = t * t * t / 6.0;
    }

    double minX_, spacing_;
    int channels_, columns_ = 0, rows_ = 0;
    std::vector<double> values_;
};

inline StereoPair makeStereoPair(int width, int height, int channels, const SlantedPlane& plane,
                                 const ForegroundBlock& block = {}, unsigned seed = 1, double spacing = 1.3) {
    StereoPair pair;
    pair.width = width;
    pair.height = height;
    pair.channels = channels;
    const double reach = std::fabs(plane.a) + std::fabs(plane.b) * width + std::fabs(plane.c) * height +
                         std::fabs(block.disparity);
    const LatticeTexture background(-reach - 8.0, width + 2.0 * reach + 8.0, height + 8.0, spacing, channels,
                                    seed);
    const LatticeTexture foreground(-reach - 8.0, width + 2.0 * reach + 8.0, height + 8.0, spacing, channels,
                                    seed * 7919u + 13u);
    const std::size_t samples = static_cast<std::size_t>(width) * height * channels;
    pair.left8u.resize(samples);
    pair.right8u.resize(samples);
    pair.left32f.resize(samples);
    pair.right32f.resize(samples);
    pair.truth.resize(static_cast<std::size_t>(width) * height);
    pair.visible.resize(static_cast<std::size_t>(width) * height);
    auto store = [&](std::size_t index, double t, std::vector<std::uint8_t>& bytes,
                     std::vector<float>& floats) {
        const double v = std::clamp(128.0 + 400.0 * (t - 0.5), 0.0, 255.0);
        bytes[index] = static_cast<std::uint8_t>(std::lround(v));
        floats[index] = static_cast<float>(v / 255.0);
    };
    const bool hasBlock = block.x1 > block.x0 && block.y1 > block.y0;
    for (int y = 0; y < height; ++y) {
        const double Y = y + 0.5;
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            // Left image: the block where it covers the pixel, else the plane.
            const double X = x + 0.5;
            const bool front = hasBlock && block.contains(X, Y);
            const double d = front ? block.disparity : plane.at(X, Y);
            pair.truth[p] = static_cast<float>(d);
            for (int c = 0; c < channels; ++c)
                store(p * channels + c, (front ? foreground : background).at(X, Y, c), pair.left8u,
                      pair.left32f);
            // Right image: the block when some of its points land here, else the plane point whose
            // X - d(X) is this pixel's centre.
            const double Xr = X;
            const double Xf = Xr + block.disparity;
            const bool rightFront = hasBlock && block.contains(Xf, Y);
            const double Xb = (Xr + plane.a + plane.c * Y) / (1.0 - plane.b);
            for (int c = 0; c < channels; ++c) {
                const double t = rightFront ? foreground.at(Xf, Y, c) : background.at(Xb, Y, c);
                store(p * channels + c, t, pair.right8u, pair.right32f);
            }
        }
    }
    // A left pixel is visible when its right position lies in the image and the block hides it
    // not.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * width + x;
            const double X = x + 0.5, Y = y + 0.5;
            const double Xr = X - pair.truth[p];
            bool seen = Xr >= 0.0 && Xr < width;
            if (seen && hasBlock && !block.contains(X, Y))
                seen = !block.contains(Xr + block.disparity, Y);
            pair.visible[p] = seen;
        }
    }
    return pair;
}

}  // namespace stereo_test
