#include "processing/align/point_tracker.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/kernels/pyramid.h"

ImagePyramid buildImagePyramid(const std::shared_ptr<image<unsigned char>>& source, int levels) {
    ImagePyramid pyramid;
    if (!source || levels < 1)
        return pyramid;
    pyramid.push_back(source);
    for (int k = 1; k < levels; ++k) {
        const image<unsigned char>& previous = *pyramid.back();
        auto next = std::make_shared<image<unsigned char>>((previous.width + 1) / 2,
                                                           (previous.height + 1) / 2, previous.channels);
        pyramidDown(previous.data, static_cast<std::ptrdiff_t>(previous.stride),
                    static_cast<int>(previous.width), static_cast<int>(previous.height), next->data,
                    static_cast<std::ptrdiff_t>(next->stride), static_cast<int>(next->width),
                    static_cast<int>(next->height), previous.channels);
        pyramid.push_back(next);
    }
    return pyramid;
}

namespace {

// The usable part of a window, in window coordinates: columns [c0, c1), rows [r0, r1).
struct WindowRect {
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;

    bool empty() const { return c0 >= c1 || r0 >= r1; }
    bool operator==(const WindowRect& o) const {
        return c0 == o.c0 && c1 == o.c1 && r0 == o.r0 && r1 == o.r1;
    }
    WindowRect intersect(const WindowRect& o) const {
        return {std::max(c0, o.c0), std::min(c1, o.c1), std::max(r0, o.r0), std::min(r1, o.r1)};
    }
};

// Window column c at position p lies over pixel column int(p.x) − rx + c; it is usable when
// that pixel is inside the image.
WindowRect usableWindow(float px, float py, int rx, int ry, int width, int height) {
    const int ix = static_cast<int>(px), iy = static_cast<int>(py);
    return {std::max(0, rx - ix), std::min(2 * rx + 1, width - ix + rx), std::max(0, ry - iy),
            std::min(2 * ry + 1, height - iy + ry)};
}

// Bilinear samples of a W x H grid at pixel indices (x0 + c, y0 + r), edge pixels extended
// outward, into out (W x H x channels floats, row by row).
void samplePatch(const image<unsigned char>& img, double x0, double y0, int W, int H, float* out) {
    const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
    float fx = static_cast<float>(x0 - ix);
    const float fy = static_cast<float>(y0 - iy);
    if (fx < 0.0001f)
        fx = 0.0001f;
    const int width = static_cast<int>(img.width), height = static_cast<int>(img.height);
    const int channels = img.channels;
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    for (int r = 0; r < H; ++r) {
        const int ya = std::clamp(iy + r, 0, height - 1), yb = std::clamp(iy + r + 1, 0, height - 1);
        const unsigned char* rowA = img.row(static_cast<uint64_t>(ya));
        const unsigned char* rowB = img.row(static_cast<uint64_t>(yb));
        float* o = out + static_cast<std::size_t>(r) * W * channels;
        for (int c = 0; c < W; ++c) {
            const int xa = std::clamp(ix + c, 0, width - 1) * channels;
            const int xb = std::clamp(ix + c + 1, 0, width - 1) * channels;
            for (int ch = 0; ch < channels; ++ch)
                o[c * channels + ch] =
                    w00 * rowA[xa + ch] + w10 * rowA[xb + ch] + w01 * rowB[xa + ch] + w11 * rowB[xb + ch];
        }
    }
}

// Per-thread scratch, sized for the largest window.
struct TrackerBuffers {
    float* patchA;
    float* patchB;
    float* dx;
    float* dy;
};

struct LevelView {
    const image<unsigned char>* A;
    const image<unsigned char>* B;
    double scale;
    bool coarsest;
};

class PointTracking {
public:
    PointTracking(const PyramidTracker& p, const float* colTaps, const float* rowTaps, int channels)
        : params(p), columnTaps(colTaps), rowTaps(rowTaps), channels(channels) {}

    // One point at one level; false when it is lost.
    bool trackAtLevel(const LevelView& level, const TrackPoint& point, TrackPoint& position,
                      const TrackerBuffers& buf) const;

private:
    void derivatives(const WindowRect& win, const TrackerBuffers& buf) const;

    const PyramidTracker& params;
    const float* columnTaps;
    const float* rowTaps;
    int channels;
};

// Scharr derivatives of the A patch (usable window plus a one-pixel border), scaled by 1/32.
void PointTracking::derivatives(const WindowRect& win, const TrackerBuffers& buf) const {
    const int W = win.c1 - win.c0, H = win.r1 - win.r0;
    const int stride = (W + 2) * channels;
    for (int r = 0; r < H; ++r) {
        const float* above = buf.patchA + static_cast<std::size_t>(r) * stride;
        const float* at = above + stride;
        const float* below = at + stride;
        float* dxRow = buf.dx + static_cast<std::size_t>(r) * W * channels;
        float* dyRow = buf.dy + static_cast<std::size_t>(r) * W * channels;
        for (int c = 0; c < W; ++c) {
            for (int ch = 0; ch < channels; ++ch) {
                const int left = c * channels + ch, mid = left + channels, right = mid + channels;
                dxRow[c * channels + ch] =
                    (3.0f * (above[right] - above[left]) + 10.0f * (at[right] - at[left]) +
                     3.0f * (below[right] - below[left])) /
                    32.0f;
                dyRow[c * channels + ch] =
                    (3.0f * (below[left] - above[left]) + 10.0f * (below[mid] - above[mid]) +
                     3.0f * (below[right] - above[right])) /
                    32.0f;
            }
        }
    }
}

bool PointTracking::trackAtLevel(const LevelView& level, const TrackPoint& point, TrackPoint& position,
                                 const TrackerBuffers& buf) const {
    const int rx = params.rx, ry = params.ry;
    const float ax = static_cast<float>(level.scale * point.x),
                ay = static_cast<float>(level.scale * point.y);
    float bx, by;
    if (level.coarsest) {
        bx = static_cast<float>(level.scale * position.x);
        by = static_cast<float>(level.scale * position.y);
    } else {
        bx = static_cast<float>(2.0 * position.x);
        by = static_cast<float>(2.0 * position.y);
    }
    const image<unsigned char>& A = *level.A;
    const image<unsigned char>& B = *level.B;
    const WindowRect winA =
        usableWindow(ax, ay, rx, ry, static_cast<int>(A.width), static_cast<int>(A.height));
    if (winA.empty())
        return false;  // nothing written at this level
    const int WA = winA.c1 - winA.c0, HA = winA.r1 - winA.r0;
    samplePatch(A, ax - rx + (winA.c0 - 1) - 0.5, ay - ry + (winA.r0 - 1) - 0.5, WA + 2, HA + 2, buf.patchA);
    derivatives(winA, buf);

    bool lost = false;
    WindowRect previousRect{0, 0, 0, 0};
    double Gxx = 0, Gyy = 0, Gxy = 0;
    float prevDx = 0.0f, prevDy = 0.0f;
    for (int step = 0; step < params.iterations; ++step) {
        const WindowRect rect =
            usableWindow(bx, by, rx, ry, static_cast<int>(B.width), static_cast<int>(B.height))
                .intersect(winA);
        if (rect.empty()) {
            lost = true;
            break;
        }
        const int W = rect.c1 - rect.c0, H = rect.r1 - rect.r0;
        samplePatch(B, bx - rx + rect.c0 - 0.5, by - ry + rect.r0 - 0.5, W, H, buf.patchB);
        const bool reuseG = step > 0 && rect == previousRect;
        if (!reuseG)
            Gxx = Gyy = Gxy = 0.0;
        double ex = 0.0, ey = 0.0;
        for (int r = 0; r < H; ++r) {
            const int wr = rect.r0 + r;  // window row
            const float* a = buf.patchA + (static_cast<std::size_t>(wr - winA.r0 + 1) * (WA + 2) +
                                           static_cast<std::size_t>(rect.c0 - winA.c0 + 1)) *
                                              channels;
            const float* gx =
                buf.dx + (static_cast<std::size_t>(wr - winA.r0) * WA + (rect.c0 - winA.c0)) * channels;
            const float* gy =
                buf.dy + (static_cast<std::size_t>(wr - winA.r0) * WA + (rect.c0 - winA.c0)) * channels;
            const float* b = buf.patchB + static_cast<std::size_t>(r) * W * channels;
            for (int c = 0; c < W; ++c) {
                const double w = static_cast<double>(rowTaps[wr]) * columnTaps[rect.c0 + c];
                for (int ch = 0; ch < channels; ++ch) {
                    const int i = c * channels + ch;
                    const double e = static_cast<double>(a[i]) - b[i];
                    if (!reuseG) {
                        Gxx += w * gx[i] * gx[i];
                        Gyy += w * gy[i] * gy[i];
                        Gxy += w * gx[i] * gy[i];
                    }
                    ex += w * gx[i] * e;
                    ey += w * gy[i] * e;
                }
            }
        }
        previousRect = rect;
        const double det = Gxx * Gyy - Gxy * Gxy;
        if (det < DBL_EPSILON) {
            lost = true;
            break;
        }
        const float fdet = static_cast<float>(det);
        const float dx = (static_cast<float>(Gyy) * static_cast<float>(ex) -
                          static_cast<float>(Gxy) * static_cast<float>(ey)) /
                         fdet;
        const float dy = (static_cast<float>(Gxx) * static_cast<float>(ey) -
                          static_cast<float>(Gxy) * static_cast<float>(ex)) /
                         fdet;
        bx += dx;
        by += dy;
        if (static_cast<double>(dx) * dx + static_cast<double>(dy) * dy < params.epsilon)
            break;
        if (step > 0 && std::fabs(dx + prevDx) < 0.01f && std::fabs(dy + prevDy) < 0.01f) {
            bx -= 0.5f * dx;
            by -= 0.5f * dy;
            break;
        }
        prevDx = dx;
        prevDy = dy;
    }
    position.x = bx;
    position.y = by;
    return !lost;
}

}  // namespace

void PyramidTracker::track(std::vector<TrackPoint>& positions, std::vector<unsigned char>& status,
                           const ImagePyramid& pyramidA, const ImagePyramid& pyramidB,
                           const std::vector<TrackPoint>& points,
                           const std::vector<TrackPoint>& guesses) const {
    if (points.size() != guesses.size())
        throw std::runtime_error("point tracker: points and guesses differ in number");
    if (pyramidA.size() != pyramidB.size())
        throw std::runtime_error("point tracker: pyramids differ in levels");
    for (std::size_t k = 0; k < pyramidA.size(); ++k)
        if (!pyramidA[k] || !pyramidB[k] || pyramidA[k]->channels != pyramidB[k]->channels ||
            pyramidA[k]->channels < 1)
            throw std::runtime_error("point tracker: missing level or channel counts differ");
    if (rx < 0 || ry < 0)
        throw std::runtime_error("point tracker: negative window size");
    positions = guesses;
    status.assign(points.size(), 1);
    const int levels = static_cast<int>(pyramidA.size());
    if (levels == 0 || points.empty())
        return;

    const int channels = pyramidA[0]->channels;
    const gaussian_kernel columnKernel(static_cast<float>(sigma), 2 * rx + 1);
    const gaussian_kernel rowKernel(static_cast<float>(sigma), 2 * ry + 1);
    const std::size_t patchSize = static_cast<std::size_t>(2 * rx + 3) * (2 * ry + 3) * channels;
    const std::size_t derivativeSize = static_cast<std::size_t>(2 * rx + 1) * (2 * ry + 1) * channels;
    const int threads = std::max(1, omp_get_max_threads());
    const std::size_t perThread = 2 * patchSize + 2 * derivativeSize;
    std::vector<float> scratch(perThread * static_cast<std::size_t>(threads));
    const PointTracking tracking(*this, columnKernel.data(), rowKernel.data(), channels);

    for (int k = levels - 1; k >= 0; --k) {
        const LevelView level{pyramidA[static_cast<std::size_t>(k)].get(),
                              pyramidB[static_cast<std::size_t>(k)].get(), std::ldexp(1.0, -k),
                              k == levels - 1};
        const long count = static_cast<long>(points.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (long i = 0; i < count; ++i) {
            if (!status[static_cast<std::size_t>(i)])
                continue;
            float* base = scratch.data() + perThread * static_cast<std::size_t>(omp_get_thread_num());
            const TrackerBuffers buf{base, base + patchSize, base + 2 * patchSize,
                                     base + 2 * patchSize + derivativeSize};
            if (!tracking.trackAtLevel(level, points[static_cast<std::size_t>(i)],
                                       positions[static_cast<std::size_t>(i)], buf))
                status[static_cast<std::size_t>(i)] = 0;
        }
    }
}
