#include "processing/features/gradient_grid.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace {

constexpr float kPi = 3.1415927f;
constexpr int kHistogramBins = 36;
constexpr int kMaxOrientations = 10;

// Central differences at sample (r, c), y pointing up.
inline void gradient(const float* level, std::ptrdiff_t stride, int r, int c, float& gx, float& gy) {
    const float* p = level + r * stride + c;
    gx = p[1] - p[-1];
    gy = p[-stride] - p[stride];
}

// Samples per chunk of the orientation histogram's vectorised pass.
constexpr int kChunk = 32;

// atan2(y, x) within 1e-6 radian, without branches so that loops of it vectorise (the
// polynomial of Cephes' atanf on the octant, reduced around pi/4). Zero for x = y = 0.
inline float approximateAtan2(float y, float x) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    const float hi = std::max(ax, ay), lo = std::min(ax, ay);
    const float q = hi > 0.0f ? lo / hi : 0.0f;
    // Above tan(pi/8) the argument becomes (q - 1) / (q + 1) and pi/4 is added back.
    const bool upper = q > 0.41421356f;
    const float z = upper ? (q - 1.0f) / (q + 1.0f) : q;
    const float z2 = z * z;
    const float p =
        (((8.05374449538e-2f * z2 - 1.38776856032e-1f) * z2 + 1.99777106478e-1f) * z2 - 3.33329491539e-1f) *
            z2 * z +
        z;
    float a = upper ? p + 0.78539816f : p;
    a = ay > ax ? 1.57079633f - a : a;
    a = x < 0.0f ? kPi - a : a;
    return y < 0.0f ? -a : a;
}

// The histogram bin trunc((atan2(gy, gx) + pi) * 5.729578 + 0.5) of the gradient at p, from
// the approximate position (atan2 + pi) * 5.729578: where that lies within a thousandth of a
// bin edge (far beyond its error) or is not finite, the bin is taken from std::atan2 itself,
// so every bin is the one the exact formula gives.
inline int histogramBin(float position, const float* p, std::ptrdiff_t stride) {
    const float t = position + 0.5f;
    const float fraction = t - std::floor(t);
    if (fraction > 1e-3f && fraction < 1.0f - 1e-3f)
        return static_cast<int>(t);
    const float gx = p[1] - p[-1], gy = p[-stride] - p[stride];
    return static_cast<int>((std::atan2(gy, gx) + kPi) * 5.729578f + 0.5f);
}

}  // namespace

GradientGrid::GradientGrid(int cellsPerSide, int orientationBins)
    : cells_(cellsPerSide), bins_(orientationBins), length_(cellsPerSide * cellsPerSide * orientationBins) {
    const int side = 4 * cells_;
    const float spread = cells_ * cells_ * 0.5f;
    weights_.resize(static_cast<std::size_t>(side * side));
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const float u = (i - 2 * cells_ + 0.5f) / 4.0f, v = (j - 2 * cells_ + 0.5f) / 4.0f;
            weights_[static_cast<std::size_t>(i * side + j)] = std::exp(-(u * u + v * v) / spread);
        }
}

void GradientGrid::smoothOrientationHistogram(float (&h)[36]) {
    for (int pass = 0; pass < 2; ++pass) {
        float before[kHistogramBins];
        std::copy(h, h + kHistogramBins, before);
        for (int k = 0; k < kHistogramBins; ++k)
            h[k] = 0.25f * before[(k + kHistogramBins - 1) % kHistogramBins] + 0.5f * before[k] +
                   0.25f * before[(k + 1) % kHistogramBins];
    }
}

int GradientGrid::orientationPeaks(const float (&h)[36], int max, float* angles) {
    const float highest = *std::max_element(h, h + kHistogramBins);
    int found = 0;
    for (int k = 0; k < kHistogramBins && found < max; ++k) {
        const float prev = h[(k + kHistogramBins - 1) % kHistogramBins];
        const float next = h[(k + 1) % kHistogramBins];
        if (!(h[k] > prev && h[k] > next && h[k] >= 0.8f * highest))
            continue;
        float p = k + 0.5f * (prev - next) / (prev + next - 2.0f * h[k]);
        if (p < 0.0f)
            p += kHistogramBins;
        else if (p >= kHistogramBins)
            p -= kHistogramBins;
        angles[found++] = p * 0.17453292f - kPi;
    }
    return found;
}

void GradientGrid::normalizeDescriptor(float* v, int count) {
    for (int pass = 0; pass < 2; ++pass) {
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
            sum += v[i] * v[i];
        // A window without gradient stays zero instead of turning into 0 / 0.
        if (!(sum > 0.0f))
            return;
        const float scale = 1.0f / std::sqrt(sum);
        for (int i = 0; i < count; ++i)
            v[i] = pass == 0 ? std::min(v[i] * scale, 0.2f) : v[i] * scale;
    }
}

int GradientGrid::orientations(const float* level, std::ptrdiff_t stride, int width, int height, float x,
                               float y, float so, int max, float* angles) const {
    const float sigma = 1.5f * so;
    const int R = static_cast<int>(3.0f * sigma + 0.5f);
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    if (!(R < xi && R < yi && xi + R + 1 < width && yi + R + 1 < height))
        return 0;
    float h[kHistogramBins] = {};
    const float falloff = -1.0f / (2.0f * sigma * sigma);
    float position[kChunk], magnitude[kChunk];
    for (int dy = -R; dy <= R; ++dy) {
        // The row's part of the disc dx^2 + dy^2 <= R^2, in chunks whose angles vectorise.
        int reach = 0;
        while ((reach + 1) * (reach + 1) + dy * dy <= R * R)
            ++reach;
        const float* row = level + (yi + dy) * stride + xi;
        for (int from = -reach; from <= reach; from += kChunk) {
            const int count = std::min(kChunk, reach + 1 - from);
            for (int k = 0; k < count; ++k) {
                const float* p = row + from + k;
                const float gx = p[1] - p[-1], gy = p[-stride] - p[stride];
                position[k] = (approximateAtan2(gy, gx) + kPi) * 5.729578f;
                magnitude[k] = std::sqrt(gx * gx + gy * gy);
            }
            // Bins in the order of the plain loop, so the sums keep their rounding.
            for (int k = 0; k < count; ++k) {
                const int dx = from + k, d2 = dx * dx + dy * dy;
                int bin = histogramBin(position[k], row + dx, stride);
                if (bin < 0 || bin >= kHistogramBins)
                    bin = 0;
                h[bin] += magnitude[k] * std::exp(d2 * falloff);
            }
        }
    }
    smoothOrientationHistogram(h);
    return orientationPeaks(h, max, angles);
}

bool GradientGrid::descriptor(const float* level, std::ptrdiff_t stride, int width, int height, float x,
                              float y, float so, float angle, float* out) const {
    const int n = cells_;
    const float S = 3.0f * so;
    const int t = 2 + static_cast<int>(1.42f * S * n / 2.0f);
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    if (!(t <= xi && t <= yi && xi + t < width && yi + t < height))
        return false;
    std::fill(out, out + length_, 0.0f);
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float binsPerRadian = bins_ / (2.0f * kPi);
    const float centre = (n + 1) / 2.0f;
    const int side = 4 * n;
    for (int i = 0; i < side; ++i) {
        const float u = (i - 2 * n + 0.5f) / 4.0f;
        const float cy = u + centre;
        const int iy = static_cast<int>(cy);
        if (iy < 0 || iy > n)
            continue;
        const float fy = cy - iy;
        for (int j = 0; j < side; ++j) {
            const float v = (j - 2 * n + 0.5f) / 4.0f;
            const float cx = v + centre;
            const int ix = static_cast<int>(cx);
            if (ix < 0 || ix > n)
                continue;
            const float fx = cx - ix;
            const int c = static_cast<int>(x + S * (v * ca + u * sa));
            const int r = static_cast<int>(y + S * (u * ca - v * sa));
            float gx, gy;
            gradient(level, stride, r, c, gx, gy);
            const float m = std::sqrt(gx * gx + gy * gy) * weights_[static_cast<std::size_t>(i * side + j)];
            float d = std::atan2(gy, gx) - angle;
            if (d < 0.0f)
                d += 2.0f * kPi;
            const float o = d * binsPerRadian;
            int bo = static_cast<int>(o);
            if (bo < 0 || bo >= bins_)
                bo = 0;
            const float fo = o - bo;
            const int bo1 = bo + 1 == bins_ ? 0 : bo + 1;
            // Trilinear spreading over the four cells around the sample and two bins.
            for (int cell = 0; cell < 4; ++cell) {
                const int row = iy - 1 + (cell >> 1), col = ix - 1 + (cell & 1);
                if (row < 0 || row >= n || col < 0 || col >= n)
                    continue;
                const float w = m * ((cell >> 1) ? fy : 1.0f - fy) * ((cell & 1) ? fx : 1.0f - fx);
                float* hist = out + (row * n + col) * bins_;
                hist[bo] += w * (1.0f - fo);
                hist[bo1] += w * fo;
            }
        }
    }
    normalizeDescriptor(out, length_);
    return true;
}

bool GradientGrid::describe(const ScalePyramid& pyramid, const FeatureSet& in, FeatureSet& out) {
    // Taken before out is cleared: in may be out, and its records stay readable until the
    // merge below.
    const Keypoint* records = in.keypoints();
    const auto count = static_cast<long long>(in.size());
    out.clear();
    if (!out.resize(0, static_cast<std::uint64_t>(length_)))
        return false;
    const float f = pyramid.firstOctaveFactor() == 0 ? 0.5f : static_cast<float>(pyramid.firstOctaveFactor());
    std::atomic<bool> failed{false};

#pragma omp parallel
    {
        FeatureSet local;
        std::vector<float> row(static_cast<std::size_t>(length_));
        if (!local.resize(0, static_cast<std::uint64_t>(length_)))
            failed = true;
#pragma omp for schedule(static)
        for (long long i = 0; i < count; ++i) {
            if (failed.load(std::memory_order_relaxed))
                continue;
            const Keypoint& k = records[i];
            if (k.octave < 0 || k.octave >= pyramid.octaveCount() || k.layer < 0 ||
                k.layer >= pyramid.levelsPerOctave())
                continue;
            const ScaleOctave& octave = pyramid.octave(k.octave);
            const float* level = octave.levels[static_cast<std::size_t>(k.layer)];
            const auto stride = static_cast<std::ptrdiff_t>(octave.stride);
            const int w = static_cast<int>(octave.width), h = static_cast<int>(octave.height);
            const float l = 1.0f / (std::ldexp(1.0f, k.octave) * f);
            const float xo = (k.x - 0.5f) * l + 0.5f, yo = (k.y - 0.5f) * l + 0.5f, so = l * k.size;
            float angles[kMaxOrientations];
            const int found = orientations(level, stride, w, h, xo, yo, so, kMaxOrientations, angles);
            for (int a = 0; a < found; ++a) {
                Keypoint oriented = k;
                oriented.orientation = angles[a];
                if (descriptor(level, stride, w, h, xo, yo, so, angles[a], row.data()) &&
                    !local.append(oriented, row.data())) {
                    failed = true;
                    break;
                }
            }
        }
        // Past the loop's barrier nobody reads in any more, so out may be written.
        if (!failed) {
            std::lock_guard<std::mutex> lock(featureMergeMutex());
            if (!failed && !out.appendSet(local))
                failed = true;
        }
    }
    return !failed;
}
