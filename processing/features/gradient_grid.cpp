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
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
            const int d2 = dx * dx + dy * dy;
            if (d2 > R * R)
                continue;
            float gx, gy;
            gradient(level, stride, yi + dy, xi + dx, gx, gy);
            int bin = static_cast<int>((std::atan2(gy, gx) + kPi) * 5.729578f + 0.5f);
            if (bin < 0 || bin >= kHistogramBins)
                bin = 0;
            h[bin] += std::sqrt(gx * gx + gy * gy) * std::exp(d2 * falloff);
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
