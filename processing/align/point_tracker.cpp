#include "processing/align/point_tracker.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/kernels/pyramid.h"
#include "numerics/kernels/scratch_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Four bytes from p as floats.
inline __m128 loadFourBytes(const unsigned char* p) {
    int v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
}

// Eight bytes from p as two groups of four floats.
inline void loadEightBytes(const unsigned char* p, __m128& low, __m128& high) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
    high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
}

inline __m128 blendFour(__m128 w00, __m128 w10, __m128 w01, __m128 w11, __m128 a, __m128 b, __m128 c,
                        __m128 d) {
    __m128 sum = _mm_mul_ps(w00, a);
    sum = _mm_add_ps(sum, _mm_mul_ps(w10, b));
    sum = _mm_add_ps(sum, _mm_mul_ps(w01, c));
    return _mm_add_ps(sum, _mm_mul_ps(w11, d));
}
#endif

// Bilinear weights of a patch: upper left, upper right, lower left, lower right.
struct BilinearWeights {
    float w00, w10, w01, w11;

    float blend(float a, float b, float c, float d) const { return w00 * a + w10 * b + w01 * c + w11 * d; }
};

// Samples of H rows by n interleaved samples whose source columns all lie inside the image:
// output row r blends source rows row(r) and row(r + 1), and the right neighbour of a sample
// lies `channels` samples on. Runs down strips of eight and four samples so that each source row
// is widened to floats once per strip, where SSE2 is there; every sample is the same expression
// in the same order, so the bits do not depend on the path or on a sample written twice.
template <typename SourceRow>
void blendInside(SourceRow row, int H, int n, int channels, const BilinearWeights& w, float* out,
                 std::size_t outStride) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 v00 = _mm_set1_ps(w.w00), v10 = _mm_set1_ps(w.w10), v01 = _mm_set1_ps(w.w01),
                 v11 = _mm_set1_ps(w.w11);
    for (; i + 8 <= n; i += 8) {
        __m128 top[2], topRight[2];
        loadEightBytes(row(0) + i, top[0], top[1]);
        loadEightBytes(row(0) + i + channels, topRight[0], topRight[1]);
        for (int r = 0; r < H; ++r) {
            const unsigned char* source = row(r + 1) + i;
            __m128 bottom[2], bottomRight[2];
            loadEightBytes(source, bottom[0], bottom[1]);
            loadEightBytes(source + channels, bottomRight[0], bottomRight[1]);
            float* o = out + r * outStride + i;
            for (int h = 0; h < 2; ++h) {
                _mm_storeu_ps(o + 4 * h,
                              blendFour(v00, v10, v01, v11, top[h], topRight[h], bottom[h], bottomRight[h]));
                top[h] = bottom[h];
                topRight[h] = bottomRight[h];
            }
        }
    }
    // The last samples as one strip of four ending at n, overlapping samples already written
    // with the same values.
    for (; i < n && n >= 4; i += 4) {
        i = std::min(i, n - 4);
        __m128 top = loadFourBytes(row(0) + i), topRight = loadFourBytes(row(0) + i + channels);
        for (int r = 0; r < H; ++r) {
            const unsigned char* source = row(r + 1) + i;
            const __m128 bottom = loadFourBytes(source), bottomRight = loadFourBytes(source + channels);
            _mm_storeu_ps(out + r * outStride + i,
                          blendFour(v00, v10, v01, v11, top, topRight, bottom, bottomRight));
            top = bottom;
            topRight = bottomRight;
        }
    }
#endif
    for (; i < n; ++i)
        for (int r = 0; r < H; ++r) {
            const unsigned char* upper = row(r) + i;
            const unsigned char* lower = row(r + 1) + i;
            out[r * outStride + i] = w.blend(upper[0], upper[channels], lower[0], lower[channels]);
        }
}

// Bilinear samples of a W x H grid at pixel indices (x0 + c, y0 + r), edge pixels extended
// outward, into out (W x H x channels floats, row by row). columns is scratch for 2 W indices.
void samplePatch(const image<unsigned char>& img, double x0, double y0, int W, int H, float* out,
                 int* columns) {
    const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
    float fx = static_cast<float>(x0 - ix);
    const float fy = static_cast<float>(y0 - iy);
    if (fx < 0.0001f)
        fx = 0.0001f;
    const int width = static_cast<int>(img.width), height = static_cast<int>(img.height);
    const int channels = img.channels;
    const BilinearWeights w{(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const std::size_t n = static_cast<std::size_t>(W) * channels;
    auto sourceRow = [&](int y) { return img.row(static_cast<uint64_t>(std::clamp(y, 0, height - 1))); };
    // Grid columns [inner0, inner1) have both source columns inside the image and are blended
    // in vector strips; the columns beyond the sides go through clamped indices.
    const int inner0 =
        static_cast<int>(std::clamp(-static_cast<long long>(ix), 0LL, static_cast<long long>(W)));
    const int inner1 = static_cast<int>(std::clamp(
        static_cast<long long>(width) - 1 - ix, static_cast<long long>(inner0), static_cast<long long>(W)));
    if (inner1 > inner0) {
        const std::ptrdiff_t first = (static_cast<std::ptrdiff_t>(ix) + inner0) * channels;
        blendInside([&](int r) { return sourceRow(iy + r) + first; }, H, (inner1 - inner0) * channels,
                    channels, w, out + static_cast<std::size_t>(inner0) * channels, n);
    }
    if (inner0 == 0 && inner1 == W)
        return;
    for (int c = 0; c < W; ++c) {
        columns[2 * c] = std::clamp(ix + c, 0, width - 1) * channels;
        columns[2 * c + 1] = std::clamp(ix + c + 1, 0, width - 1) * channels;
    }
    for (int r = 0; r < H; ++r) {
        const unsigned char* rowA = sourceRow(iy + r);
        const unsigned char* rowB = sourceRow(iy + r + 1);
        float* o = out + r * n;
        auto clamped = [&](int c) {
            const int xa = columns[2 * c], xb = columns[2 * c + 1];
            for (int ch = 0; ch < channels; ++ch)
                o[c * channels + ch] = w.blend(rowA[xa + ch], rowA[xb + ch], rowB[xa + ch], rowB[xb + ch]);
        };
        for (int c = 0; c < inner0; ++c)
            clamped(c);
        for (int c = inner1; c < W; ++c)
            clamped(c);
    }
}

// Scharr derivatives of one row of n samples (the patch's left border sample excluded) from the
// patch rows above, at and below, scaled by 1/32; the neighbours of a sample lie `channels` on.
void scharrRow(const float* __restrict above, const float* __restrict at, const float* __restrict below,
               int n, int channels, float* __restrict dx, float* __restrict dy) {
    const int mid = channels, right = 2 * channels;
    for (int i = 0; i < n; ++i) {
        dx[i] = (3.0f * (above[i + right] - above[i]) + 10.0f * (at[i + right] - at[i]) +
                 3.0f * (below[i + right] - below[i])) /
                32.0f;
        dy[i] = (3.0f * (below[i] - above[i]) + 10.0f * (below[i + mid] - above[i + mid]) +
                 3.0f * (below[i + right] - above[i + right])) /
                32.0f;
    }
}

// The derivatives of one row times their window weights, in double (exact).
void weighRow(const double* __restrict w, const float* __restrict dx, const float* __restrict dy, int n,
              double* __restrict wdx, double* __restrict wdy) {
    for (int i = 0; i < n; ++i) {
        wdx[i] = w[i] * dx[i];
        wdy[i] = w[i] * dy[i];
    }
}

// Partial sums of the normal equations: four interleaved lanes, so that the additions of
// neighbouring samples do not wait on each other and vectorise, and a fifth for the samples
// past the last whole group of four in a row (kept apart so that the vector lanes are never
// stored in halves).
constexpr int kLanes = 4;
constexpr int kTailLane = kLanes;

struct NormalSums {
    double xx[kLanes + 1] = {}, yy[kLanes + 1] = {}, xy[kLanes + 1] = {}, ex[kLanes + 1] = {},
                       ey[kLanes + 1] = {};

    static double total(const double* s) { return ((s[0] + s[1]) + (s[2] + s[3])) + s[kTailLane]; }
};

// Adds the sample i of one row to lane l: e = a − b weighted by the precomputed w dx and w dy,
// and with withGradient the gradient matrix terms (w dx) dx, (w dy) dy and (w dx) dy.
template <bool withGradient>
inline void accumulateSample(const float* a, const float* b, const float* gx, const float* gy,
                             const double* wgx, const double* wgy, int i, int l, NormalSums& s) {
    const double e = static_cast<double>(a[i]) - b[i];
    if (withGradient) {
        s.xx[l] += wgx[i] * gx[i];
        s.yy[l] += wgy[i] * gy[i];
        s.xy[l] += wgx[i] * gy[i];
    }
    s.ex[l] += wgx[i] * e;
    s.ey[l] += wgy[i] * e;
}

#if defined(__SSE2__)
// Four floats from p as two pairs of doubles.
inline void loadFourAsDoubles(const float* p, __m128d& low, __m128d& high) {
    const __m128 v = _mm_loadu_ps(p);
    low = _mm_cvtps_pd(v);
    high = _mm_cvtps_pd(_mm_movehl_ps(v, v));
}

// The lane sums as two SSE2 registers each.
struct SseLanes {
    __m128d v[2];

    explicit SseLanes(const double* s) : v{_mm_loadu_pd(s), _mm_loadu_pd(s + 2)} {}
    void store(double* s) const {
        _mm_storeu_pd(s, v[0]);
        _mm_storeu_pd(s + 2, v[1]);
    }
    void add(int h, __m128d x, __m128d y) { v[h] = _mm_add_pd(v[h], _mm_mul_pd(x, y)); }
};
#endif

// Adds one row of n samples, sample i to lane i mod 4 up to the last whole group of four and the
// rest to the tail lane (the SSE2 and the plain path give the same bits).
template <bool withGradient>
void accumulateRow(const float* a, const float* b, const float* gx, const float* gy, const double* wgx,
                   const double* wgy, int n, NormalSums& s) {
    int i = 0;
#if defined(__SSE2__)
    SseLanes xx(s.xx), yy(s.yy), xy(s.xy), ex(s.ex), ey(s.ey);
    for (; i + kLanes <= n; i += kLanes) {
        __m128d av[2], bv[2];
        loadFourAsDoubles(a + i, av[0], av[1]);
        loadFourAsDoubles(b + i, bv[0], bv[1]);
        __m128d gxv[2], gyv[2];
        if (withGradient) {
            loadFourAsDoubles(gx + i, gxv[0], gxv[1]);
            loadFourAsDoubles(gy + i, gyv[0], gyv[1]);
        }
        for (int h = 0; h < 2; ++h) {
            const __m128d e = _mm_sub_pd(av[h], bv[h]);
            const __m128d wx = _mm_loadu_pd(wgx + i + 2 * h), wy = _mm_loadu_pd(wgy + i + 2 * h);
            if (withGradient) {
                xx.add(h, wx, gxv[h]);
                yy.add(h, wy, gyv[h]);
                xy.add(h, wx, gyv[h]);
            }
            ex.add(h, wx, e);
            ey.add(h, wy, e);
        }
    }
    if (withGradient) {
        xx.store(s.xx);
        yy.store(s.yy);
        xy.store(s.xy);
    }
    ex.store(s.ex);
    ey.store(s.ey);
#endif
    for (; i + kLanes <= n; i += kLanes)
        for (int l = 0; l < kLanes; ++l)
            accumulateSample<withGradient>(a, b, gx, gy, wgx, wgy, i + l, l, s);
    for (; i < n; ++i)
        accumulateSample<withGradient>(a, b, gx, gy, wgx, wgy, i, kTailLane, s);
}

// Per-thread scratch, sized for the largest window.
struct TrackerBuffers {
    float* patchA = nullptr;  // the A patch with a one-pixel border
    float* patchB = nullptr;
    float* dx = nullptr;  // A's derivatives over the usable window
    float* dy = nullptr;
    double* wdx = nullptr;  // the derivatives times the window weights
    double* wdy = nullptr;
    int* columns = nullptr;  // clamped sample columns of a patch at the image's side
};

struct LevelView {
    const image<unsigned char>* A;
    const image<unsigned char>* B;
    double scale;
    bool coarsest;
};

class PointTracking {
public:
    // weights holds row tap × column tap (in double, exact) for every sample of the full window,
    // repeated for each channel.
    PointTracking(const PyramidTracker& p, const double* weights, int channels)
        : params(p), weights(weights), channels(channels) {}

    // One point through all levels, coarsest first; false when it is lost at some level, after
    // which it is not refined further.
    bool trackPoint(const std::vector<LevelView>& levels, const TrackPoint& point, TrackPoint& position,
                    const TrackerBuffers& buf) const;

private:
    // One point at one level; false when it is lost.
    bool trackAtLevel(const LevelView& level, const TrackPoint& point, TrackPoint& position,
                      const TrackerBuffers& buf) const;
    // A's patch, derivatives and weighted derivatives over the usable window winA.
    void prepareA(const image<unsigned char>& A, float ax, float ay, const WindowRect& winA,
                  const TrackerBuffers& buf) const;

    const PyramidTracker& params;
    const double* weights;
    int channels;
};

void PointTracking::prepareA(const image<unsigned char>& A, float ax, float ay, const WindowRect& winA,
                             const TrackerBuffers& buf) const {
    const int rx = params.rx, ry = params.ry;
    const int W = winA.c1 - winA.c0, H = winA.r1 - winA.r0;
    samplePatch(A, ax - rx + (winA.c0 - 1) - 0.5, ay - ry + (winA.r0 - 1) - 0.5, W + 2, H + 2, buf.patchA,
                buf.columns);
    const int stride = (W + 2) * channels, n = W * channels;
    for (int r = 0; r < H; ++r) {
        const float* above = buf.patchA + static_cast<std::size_t>(r) * stride;
        const std::size_t at = static_cast<std::size_t>(r) * n;
        scharrRow(above, above + stride, above + 2 * stride, n, channels, buf.dx + at, buf.dy + at);
        const double* w =
            weights + (static_cast<std::size_t>(winA.r0 + r) * (2 * rx + 1) + winA.c0) * channels;
        weighRow(w, buf.dx + at, buf.dy + at, n, buf.wdx + at, buf.wdy + at);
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
    const int WA = winA.c1 - winA.c0;
    prepareA(A, ax, ay, winA, buf);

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
        samplePatch(B, bx - rx + rect.c0 - 0.5, by - ry + rect.r0 - 0.5, W, H, buf.patchB, buf.columns);
        const bool reuseG = step > 0 && rect == previousRect;
        NormalSums sums;
        const int n = W * channels;
        for (int r = 0; r < H; ++r) {
            const int wr = rect.r0 + r;  // window row
            const std::size_t d =
                (static_cast<std::size_t>(wr - winA.r0) * WA + (rect.c0 - winA.c0)) * channels;
            const float* a = buf.patchA + (static_cast<std::size_t>(wr - winA.r0 + 1) * (WA + 2) +
                                           static_cast<std::size_t>(rect.c0 - winA.c0 + 1)) *
                                              channels;
            const float* b = buf.patchB + static_cast<std::size_t>(r) * n;
            if (reuseG)
                accumulateRow<false>(a, b, nullptr, nullptr, buf.wdx + d, buf.wdy + d, n, sums);
            else
                accumulateRow<true>(a, b, buf.dx + d, buf.dy + d, buf.wdx + d, buf.wdy + d, n, sums);
        }
        if (!reuseG) {
            Gxx = NormalSums::total(sums.xx);
            Gyy = NormalSums::total(sums.yy);
            Gxy = NormalSums::total(sums.xy);
        }
        const double ex = NormalSums::total(sums.ex), ey = NormalSums::total(sums.ey);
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

bool PointTracking::trackPoint(const std::vector<LevelView>& levels, const TrackPoint& point,
                               TrackPoint& position, const TrackerBuffers& buf) const {
    for (const LevelView& level : levels)
        if (!trackAtLevel(level, point, position, buf))
            return false;
    return true;
}

// Sizes of one thread's slice of the scratch: floats, doubles and ints, each part rounded up to
// whole cache lines so that, from a line-aligned start, threads never share one.
struct ScratchLayout {
    std::size_t patch, derivative, columns;

    static std::size_t lines(std::size_t bytes) { return alignUp(bytes, 64); }
    std::size_t floatBytes() const { return lines((2 * patch + 2 * derivative) * sizeof(float)); }
    std::size_t doubleBytes() const { return lines(2 * derivative * sizeof(double)); }
    std::size_t bytesPerThread() const { return floatBytes() + doubleBytes() + lines(columns * sizeof(int)); }

    // The buffers of thread t in scratch that starts on a cache line.
    TrackerBuffers buffers(unsigned char* scratch, int t) const {
        unsigned char* base = scratch + bytesPerThread() * static_cast<std::size_t>(t);
        float* f = reinterpret_cast<float*>(base);
        double* d = reinterpret_cast<double*>(base + floatBytes());
        TrackerBuffers b;
        b.patchA = f;
        b.patchB = f + patch;
        b.dx = f + 2 * patch;
        b.dy = f + 2 * patch + derivative;
        b.wdx = d;
        b.wdy = d + derivative;
        b.columns = reinterpret_cast<int*>(base + floatBytes() + doubleBytes());
        return b;
    }
};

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
    const int levelCount = static_cast<int>(pyramidA.size());
    if (levelCount == 0 || points.empty())
        return;

    const int channels = pyramidA[0]->channels;
    const gaussian_kernel columnKernel(static_cast<float>(sigma), 2 * rx + 1);
    const gaussian_kernel rowKernel(static_cast<float>(sigma), 2 * ry + 1);
    std::vector<double> weights(static_cast<std::size_t>(2 * rx + 1) * (2 * ry + 1) * channels);
    for (int r = 0; r <= 2 * ry; ++r)
        for (int c = 0; c <= 2 * rx; ++c)
            for (int ch = 0; ch < channels; ++ch)
                weights[(static_cast<std::size_t>(r) * (2 * rx + 1) + c) * channels + ch] =
                    static_cast<double>(rowKernel.data()[r]) * columnKernel.data()[c];

    const ScratchLayout layout{static_cast<std::size_t>(2 * rx + 3) * (2 * ry + 3) * channels,
                               static_cast<std::size_t>(2 * rx + 1) * (2 * ry + 1) * channels,
                               static_cast<std::size_t>(2 * (2 * rx + 3))};
    const int threads = std::max(1, omp_get_max_threads());
    // Kept by the calling thread from call to call, so that repeated tracking neither allocates
    // nor faults in fresh pages.
    thread_local ScratchBuffer scratchBuffer;
    const std::size_t scratchBytes = layout.bytesPerThread() * static_cast<std::size_t>(threads);
    unsigned char* scratch = scratchBuffer.get<unsigned char>(scratchBytes);
    if (!scratch)
        throw std::bad_alloc();
    const PointTracking tracking(*this, weights.data(), channels);

    std::vector<LevelView> levels;
    for (int k = levelCount - 1; k >= 0; --k)
        levels.push_back({pyramidA[static_cast<std::size_t>(k)].get(),
                          pyramidB[static_cast<std::size_t>(k)].get(), std::ldexp(1.0, -k),
                          k == levelCount - 1});

    // A point's level depends only on its own result at the level above, so each point runs
    // through all levels in one go: one parallel loop and no wait between levels.
    const long count = static_cast<long>(points.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (long i = 0; i < count; ++i) {
        const TrackerBuffers buf = layout.buffers(scratch, omp_get_thread_num());
        if (!tracking.trackPoint(levels, points[static_cast<std::size_t>(i)],
                                 positions[static_cast<std::size_t>(i)], buf))
            status[static_cast<std::size_t>(i)] = 0;
    }
}
