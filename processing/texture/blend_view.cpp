// Camera views of the texture blender: image reductions, the depth and resolution-weight pass and
// the Mosaic weights.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "document/products/mesh_model.h"
#include "numerics/kernels/binomial_halving.h"
#include "numerics/kernels/convolution.h"
#include "numerics/kernels/gaussian_kernel.h"
#include "numerics/kernels/minmax_filter.h"
#include "processing/texture/scan_triangle.h"
#include "processing/texture/texture_blender.h"
#include "processing/texture/view_projector.h"

namespace {

// The depth test replaces a stored value only when it is greater, so starting at the largest float
// lets the first finite depth in. prepareMosaicWeights borrows the same value for empty pixels,
// because a minimum ignores it.
constexpr float kNoDepth = std::numeric_limits<float>::max();

// Depth-pass triangle: raster position and the attributes depth and weight.
using DepthTriangle = std::array<texture::ScanVertex<2>, 3>;

// Bands of rows a depth pass heard between its rounds splits its image into at least: a pass over a
// 12-megapixel photo and a million faces takes most of a second at one thread under load.
constexpr long long kHeardBands = 32;

// Rasterises the triangles into depth (and weight when given): a pixel takes a triangle's values
// when its stored depth is greater. Rows are split into bands over the threads when not already in
// a parallel region; every band sees the triangles in list order, so ties resolve alike. heard,
// when set, is called from this thread between rounds of as many bands as threads.
void rasterizeDepth(const std::vector<DepthTriangle>& triangles, image<float>& depth, image<float>* weight,
                    const std::function<void()>& heard = {}) {
    const long long W = static_cast<long long>(depth.width), H = static_cast<long long>(depth.height);
    const int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    // Capped at H so that no band is without rows. With 4 threads and 3000 rows this gives 16
    // bands, or 32 when heard is set.
    const long long bands = std::max<long long>(
        1, std::min<long long>(std::max<long long>(threads * 4, heard ? kHeardBands : 0), H));
    // Triangles listed per band they reach, by contiguous blocks of the list binned in parallel;
    // each band walks the blocks in order, so it sees its triangles in list order.
    std::vector<std::vector<std::vector<std::uint32_t>>> inBand(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t T = static_cast<std::size_t>(omp_get_num_threads());
        // Each thread fills only its own slot, so the binning needs no lock.
        std::vector<std::vector<std::uint32_t>>& lists = inBand[t];
        lists.resize(static_cast<std::size_t>(bands));
        // Block t of the T threads that really run, which may be fewer than asked for. The blocks
        // are contiguous and ordered by t, which keeps the slots in list order.
        for (std::size_t i = triangles.size() * t / T; i < triangles.size() * (t + 1) / T; ++i) {
            const DepthTriangle& tri = triangles[i];
            const double y0 = std::min({tri[0].y, tri[1].y, tri[2].y}),
                         y1 = std::max({tri[0].y, tri[1].y, tri[2].y});
            // Written as negated comparisons so that a bound that comes out as NaN is skipped as
            // well, before it is cast to a row.
            if (!(y1 >= 0) || !(y0 < static_cast<double>(H)))
                continue;
            const long long r0 = std::max(0LL, static_cast<long long>(y0)),
                            r1 = std::min(H - 1, static_cast<long long>(y1) + 1);
            // The division can name the band before the right one: 10 rows in 4 bands start at
            // rows 0, 2, 5 and 7, yet row 2 gives 2 * 4 / 10 = 0. Starting one band early and
            // going on until a band begins below r1 covers every band that is touched. A band
            // listed needlessly costs only time, since its scan is limited to its own rows.
            for (long long b = std::max(0LL, r0 * bands / H - 1); b < bands && H * b / bands <= r1; ++b)
                lists[static_cast<std::size_t>(b)].push_back(static_cast<std::uint32_t>(i));
        }
    }
    // Without heard a single round holds all bands and the outer loop runs once.
    const long long round = heard ? threads : bands;
    for (long long b0 = 0; b0 < bands; b0 += round) {
        // This call stands outside the parallel region on purpose: heard may throw to cancel, and
        // an exception must not leave an OpenMP region. The first round has no call before it, as
        // renderDepth makes one just ahead of the raster.
        if (heard && b0 > 0)
            heard();
        const long long b1 = std::min(bands, b0 + round);
#pragma omp parallel for schedule(dynamic, 1) if (threads > 1)
        for (long long b = b0; b < b1; ++b) {
            // One band ends at the row where the next begins, so no two threads write the same
            // pixel and the images need no locking.
            const long long r0 = H * b / bands, r1 = H * (b + 1) / bands;
            for (const auto& lists : inBand) {
                // Slots of threads that were requested but did not run were never resized, and
                // indexing them by band would read out of bounds.
                if (lists.empty())
                    continue;
                for (const std::uint32_t i : lists[static_cast<std::size_t>(b)]) {
                    const DepthTriangle& t = triangles[i];
                    texture::scanTriangle(t[0], t[1], t[2], W, r0, r1,
                                          [&](long long c, long long r, const double* a) {
                                              float& d = depth.row(r)[c];
                                              const float z = static_cast<float>(a[0]);
                                              // The strict comparison leaves a pixel to the first
                                              // of several triangles at equal depth, which is why
                                              // list order has to be kept throughout. Depths are
                                              // compared as floats, the precision in which they
                                              // are stored.
                                              if (d > z) {
                                                  d = z;
                                                  if (weight)
                                                      weight->row(r)[c] = static_cast<float>(a[1]);
                                              }
                                          });
                }
            }
        }
    }
}

// Faces of a depth pass clipped between two calls of its heard().
constexpr std::size_t kHeardFaces = 65536;

// The clipped triangles of the faces with depth and the resolution weight -(p / |p| . n) f / z, at
// raster positions shifted by `shift` pixels; heard, when set, called after every kHeardFaces faces.
void depthTriangles(const MeshModel& mesh, ViewProjector& projector, const std::vector<std::int32_t>& faces,
                    double shift, std::vector<DepthTriangle>& out, const std::function<void()>& heard = {}) {
    const Calibration& K = projector.calibration();
    const double f = (K.fx + K.fy) / 2.0;
    const Mesh& m = mesh.mesh();
    ClippedFace clipped;
    std::size_t done = 0;
    for (const std::int32_t face : faces) {
        if (heard && ++done % kHeardFaces == 0)
            heard();
        vector3d P[3];
        for (int k = 0; k < 3; ++k)
            P[k] = projector.toCamera(m.vertices[m.faces[face].vertices[k]]);
        // The normal comes from the whole face in camera coordinates, before clipping, so all
        // pieces of a clipped face share it.
        vector3d n = cross(P[1] - P[0], P[2] - P[0]);
        const double nl = std::sqrt(dot(n, n));
        // A face without area gets a zero normal and hence weight 0, where dividing by its length
        // would give NaN.
        n = nl < 1e-20 ? vector3d(0, 0, 0) : (1.0 / nl) * n;
        projector.clipFace(face, clipped);
        for (const auto& tri : clipped.triangles) {
            DepthTriangle t;
            for (int k = 0; k < 3; ++k) {
                const ClippedVertex& v = clipped.vertices[tri[k]];
                const vector3d p(v.x, v.y, v.z);
                const double pl = std::sqrt(dot(p, p));
                const double inv = pl < 1e-20 ? 0.0 : 1.0 / pl;
                t[k].x = v.px + shift;
                t[k].y = v.py + shift;
                t[k].a[0] = v.z;
                // At p = (0, 0, 4) with n = (0, 0, -1) and f = 40 the weight is 40 / 4 = 10; it
                // falls with distance and with slant. A face turned away gives a negative weight,
                // which prepareMosaicWeights treats like an empty pixel.
                t[k].a[1] = -(inv * dot(p, n)) * f / v.z;
            }
            out.push_back(t);
        }
    }
}

// Half a percent of width plus height: 35 for a 4000 x 3000 image. Both depth passes take their
// threshold from here.
double subdivisionThresholdOf(const Calibration& K) {
    return (static_cast<double>(K.width) + static_cast<double>(K.height)) * 0.01 * 0.5;
}

}  // namespace

namespace {

// Serves both overloads of reduceHalf. Output pixel k centres on input pixel 2k and the length is
// (n + 3) / 2, so 5 pixels give 4 and 640 give 321. Near the border only the taps inside the image
// count, and the sum is divided by their weight alone.
template <class T>
std::unique_ptr<image<T>> halvedImage(const image<T>& src) {
    const int64_t w = static_cast<int64_t>(src.width), h = static_cast<int64_t>(src.height);
    auto out = std::make_unique<image<T>>(binomial_halving::halvedLength(w),
                                          binomial_halving::halvedLength(h), src.channels);
    out->setChannelLayout(src.channelLayout());
    binomial_halving::halve(src.data, static_cast<std::ptrdiff_t>(src.stride), w, h, src.channels, out->data,
                            static_cast<std::ptrdiff_t>(out->stride), true);
    return out;
}

}  // namespace

std::unique_ptr<image<unsigned char>> reduceHalf(const image<unsigned char>& src) {
    return halvedImage(src);
}

std::unique_ptr<image<float>> reduceHalf(const image<float>& src) {
    return halvedImage(src);
}

// Averages blocks of factor x factor pixels and returns null when factor is below 1 or exceeds
// either side. The size rounds up, so the last column and row may come from smaller blocks: 4000
// columns by 3 give 1334, the last one made from a single column.
template <class T>
std::unique_ptr<image<T>> reduceByFactor(const image<T>& src, int factor) {
    if (factor < 1 || static_cast<uint64_t>(factor) > src.width || static_cast<uint64_t>(factor) > src.height)
        return nullptr;
    const uint64_t f = static_cast<uint64_t>(factor);
    const uint64_t ow = (src.width + f - 1) / f, oh = (src.height + f - 1) / f;
    const int C = src.channels;
    auto out = std::make_unique<image<T>>(ow, oh, C);
    out->setChannelLayout(src.channelLayout());
    // One output row of sums, reused for each row of blocks.
    std::vector<double> sum(ow * C);
    for (uint64_t j = 0; j < oh; ++j) {
        std::fill(sum.begin(), sum.end(), 0.0);
        const uint64_t y1 = std::min(src.height, (j + 1) * f);
        for (uint64_t y = j * f; y < y1; ++y) {
            const T* in = src.row(y);
            for (uint64_t x = 0; x < src.width; ++x)
                for (int c = 0; c < C; ++c)
                    sum[(x / f) * C + c] += in[x * C + c];
        }
        T* o = out->row(j);
        // Rows and columns are counted as they exist in the block, so border pixels are true means
        // and do not darken. For 8-bit images the cast then cuts the fraction off: a mean of 2.9
        // is stored as 2.
        const double rows = static_cast<double>(y1 - j * f);
        for (uint64_t k = 0; k < ow; ++k) {
            const double cols = static_cast<double>(std::min(src.width, (k + 1) * f) - k * f);
            for (int c = 0; c < C; ++c)
                o[k * C + c] = static_cast<T>(sum[k * C + c] / (rows * cols));
        }
    }
    return out;
}

// The template's body is in this source file, so other sources can link only against the types
// instantiated here.
template std::unique_ptr<image<unsigned char>> reduceByFactor(const image<unsigned char>&, int);
template std::unique_ptr<image<float>> reduceByFactor(const image<float>&, int);

// The size rounds up exactly as in reduceByFactor, so the result fits the reduced photo. Focal
// lengths, principal point and skew are divided by the factor itself, not by the ratio of the
// rounded sizes: cx = 2001 by 3 gives 667. The factor must be at least 1.
Calibration reducedCalibration(const Calibration& calibration, int factor) {
    Calibration K = calibration;
    if (factor == 1)
        return K;
    const uint64_t f = static_cast<uint64_t>(factor);
    K.width = (calibration.width + f - 1) / f;
    K.height = (calibration.height + f - 1) / f;
    K.fx /= factor;
    K.fy /= factor;
    K.cx /= factor;
    K.cy /= factor;
    K.skew /= factor;
    return K;
}

Calibration cubeFaceCalibration(const Calibration& panorama) {
    Calibration K;
    K.type = Calibration::Frame;
    // Pixels per radian along the panorama's equator; used as the focal length, it gives the
    // centre of the face the panorama's resolution.
    const double g = static_cast<double>(panorama.width) / (2.0 * M_PI);
    K.fx = K.fy = g;
    // A 90 degree face spans 2g pixels, and the rest is margin. A panorama 8000 wide has g =
    // 1273.24 and 2g = 2546.48, so the face is 2550 wide with its centre at 1275.
    K.width = K.height = 4 + static_cast<uint64_t>(std::floor(2.0 * g));
    K.cx = K.cy = static_cast<double>(K.width) / 2.0;
    K.distortionLimit = 1e9;
    return K;
}

BlendView::BlendView() {
    calibration.type = Calibration::Frame;
    calibration.distortionLimit = 1e9;
}

// Reads the view's calibration, transform and visibleFaces and gives it new depth and weight
// images; this has to come before prepareMosaicWeights. It refuses a mesh whose texture faces do
// not match its faces in number, leaving the view as it was. If heard throws, the new images are
// already in the view, unfinished.
bool TextureBlender::renderDepth(const MeshModel& mesh, BlendView& view, const std::function<void()>& heard) {
    if (mesh.mesh().faces.size() != mesh.texMesh().texFaces.size())
        return false;
    const Calibration& K = view.calibration;
    ViewProjector projector(mesh, view.transform, K);
    projector.subdivisionThreshold = subdivisionThresholdOf(K);
    view.depth = std::make_shared<image<float>>(K.width, K.height, 1);
    view.weight = std::make_shared<image<float>>(K.width, K.height, 1);
    for (uint64_t y = 0; y < K.height; ++y) {
        std::fill(view.depth->row(y), view.depth->row(y) + K.width, kNoDepth);
        std::fill(view.weight->row(y), view.weight->row(y) + K.width, -1.0f);
    }
    std::vector<DepthTriangle> triangles;
    // The raster samples at whole positions, so a shift of -0.5 makes pixel c take the surface at
    // image position c + 0.5, its centre.
    depthTriangles(mesh, projector, view.visibleFaces, -0.5, triangles, heard);
    if (heard)
        heard();
    rasterizeDepth(triangles, *view.depth, view.weight.get(), heard);
    return true;
}

bool renderModelDepth(const MeshModel* model, image<float>* depth, const matrix4d& transform,
                      const Calibration& calibration) {
    if (!model || !depth || depth->channels != 1)
        return false;
    // Cleared before the check for faces, so a mesh without any returns false but still leaves an
    // image of zeros.
    for (uint64_t y = 0; y < depth->height; ++y)
        std::fill(depth->row(y), depth->row(y) + depth->width, 0.0f);
    const auto& faces = model->mesh().faces;
    if (faces.empty())
        return false;
    for (uint64_t y = 0; y < depth->height; ++y)
        std::fill(depth->row(y), depth->row(y) + depth->width, kNoDepth);
    // Pixel (i, j) holds the depth at image position (j, i), the grid that a bilinear look-up at
    // a projected position interpolates between. Faces are culled and clipped in contiguous blocks,
    // one projector per thread, and the blocks' triangles joined in face order.
    const int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    std::vector<std::vector<DepthTriangle>> parts(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t T = static_cast<std::size_t>(omp_get_num_threads());
        // Each thread works with a projector of its own, built inside the parallel region.
        ViewProjector projector(*model, transform, calibration);
        projector.subdivisionThreshold = subdivisionThresholdOf(calibration);
        std::vector<std::int32_t> seen;
        for (std::size_t f = faces.size() * t / T; f < faces.size() * (t + 1) / T; ++f)
            if (projector.faceInFrustum(static_cast<std::int32_t>(f)))
                seen.push_back(static_cast<std::int32_t>(f));
        depthTriangles(*model, projector, seen, 0.0, parts[t]);
    }
    std::size_t count = 0;
    for (const auto& part : parts)
        count += part.size();
    std::vector<DepthTriangle> triangles;
    triangles.reserve(count);
    // Joining the parts by thread number restores face order, so ties in depth fall the same way
    // at any thread count.
    for (auto& part : parts) {
        triangles.insert(triangles.end(), part.begin(), part.end());
        part = {};
    }
    rasterizeDepth(triangles, *depth, nullptr);
    // Here a pixel without surface ends as 0, whereas renderDepth leaves the largest float in
    // place.
    for (uint64_t y = 0; y < depth->height; ++y) {
        float* row = depth->row(y);
        for (uint64_t x = 0; x < depth->width; ++x)
            if (row[x] == kNoDepth)
                row[x] = 0.0f;
    }
    return true;
}

// Lowers view.weight to a smoothed local minimum and derives mosaicWeight from it with a ramp
// towards the image border. The weight image must exist, and since it is changed in place, a
// second call would cap the capped values again.
bool TextureBlender::prepareMosaicWeights(BlendView& view, const std::function<void()>& heard) {
    image<float>& r = *view.weight;
    const long long w = static_cast<long long>(r.width), h = static_cast<long long>(r.height);
    view.mosaicWeight = std::make_shared<image<float>>(r.width, r.height, 1);
    image<float>& m = *view.mosaicWeight;
    for (long long i = 0; i < h; ++i)
        for (long long j = 0; j < w; ++j) {
            const float v = r.row(i)[j];
            m.row(i)[j] = v < 0 ? kNoDepth : v;
        }
    if (heard)
        heard();
    minFilter(m.data, static_cast<std::ptrdiff_t>(m.stride), m.data, static_cast<std::ptrdiff_t>(m.stride),
              static_cast<int>(w), static_cast<int>(h), 1, 25, 25);
    // Pixels with no surface near them still hold the largest float after the filter. They have to
    // become 0 before the convolution, which would otherwise spread that value into their
    // neighbours.
    for (long long i = 0; i < h; ++i)
        for (long long j = 0; j < w; ++j)
            if (m.row(i)[j] == kNoDepth)
                m.row(i)[j] = 0.0f;
    if (heard)
        heard();
    const gaussian_kernel kernel(8.0f, 35);
    convolveSeparable(m.data, static_cast<std::ptrdiff_t>(m.stride), m.data,
                      static_cast<std::ptrdiff_t>(m.stride), static_cast<int>(w), static_cast<int>(h), 1,
                      kernel.data(), kernel.size, kernel.data(), kernel.size, true);
    if (heard)
        heard();
    const double band = static_cast<double>(w + h);
    for (long long i = 0; i < h; ++i)
        for (long long j = 0; j < w; ++j) {
            float& rv = r.row(i)[j];
            float& mv = m.row(i)[j];
            // The cap only ever lowers a weight, and empty pixels stay negative. It comes before
            // the ramp because mosaicWeight is built from the capped value.
            if (rv >= 0)
                rv = std::min(rv, mv);
            const long long d = std::min({i, j, h - 1 - i, w - 1 - j});
            // The ramp reaches 1 at a twentieth of width plus height from the nearest border: 350
            // pixels for 4000 x 3000, where d = 35 gives 0.1.
            const double ramp = std::min(1.0, 20.0 * static_cast<double>(d) / band);
            // Empty pixels get -1 again, replacing what the convolution put there, while a surface
            // on the outermost pixels gets 0.
            mv = rv >= 0 ? static_cast<float>(ramp * rv) : -1.0f;
        }
    return true;
}
