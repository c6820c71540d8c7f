/*
 * Blends photos into one panorama by summing weighted colours per panorama pixel and dividing at
 * the end. blendPanorama owns the float accumulator, clears it and passes it to addCamera for one
 * camera at a time. addCamera loads the photo and fits its calibration, blendSource builds the
 * weights and the coarse band, and projectSource maps panorama pixels back into the photo. The
 * accumulate functions and the final conversion must agree on the channel order described at
 * accumulatorChannels, where a weight of 0 after the colours marks an empty pixel.
 */
#include "exports/images/panorama_blender.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <iostream>

#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "numerics/kernels/bilinear_sampler.h"

namespace panorama {

namespace {

constexpr int kMaxColours = 32;
// Side of the squares tested against the camera's frustum, and height of the row bands given to
// threads.
constexpr uint64_t kBlock = 100;

int colourCount(const ChannelLayout& layout) {
    return layout.count - 1;
}

std::unique_ptr<image<float>> bytesToFloat(const image<unsigned char>& bytes) {
    auto out = std::make_unique<image<float>>(bytes.width, bytes.height, bytes.channels);
    out->setChannelLayout(bytes.channelLayout());
    for (uint64_t y = 0; y < bytes.height; ++y) {
        const unsigned char* in = bytes.row(y);
        float* row = out->row(y);
        for (uint64_t x = 0; x < bytes.width * static_cast<uint64_t>(bytes.channels); ++x)
            row[x] = static_cast<float>(in[x]) / 255.0f;
    }
    return out;
}

// v clamped to [0, 1] times 255, rounded half away from zero as std::lround rounds (the sum is
// exact in double); NaN gives 0.
inline unsigned char unitToByte(float v) {
    // std::clamp hands NaN through, since both its comparisons are false, and the test below then
    // picks 0 instead of casting NaN to int. As an example, 0.5 gives 127.5 and ends as 128.
    const float scaled = std::clamp(v, 0.0f, 1.0f) * 255.0f;
    return scaled >= 0 ? static_cast<unsigned char>(static_cast<int>(static_cast<double>(scaled) + 0.5)) : 0;
}

}  // namespace

Calibration panoramaCalibration(uint64_t width, uint64_t height) {
    Calibration K = initCalibration(Calibration::Spherical, width, height);
    // Pixels per radian: 2π of longitude over the width, π of latitude over the height. At 124 x
    // 62 both are about 19.74; they are equal when the width is twice the height.
    K.fx = static_cast<double>(width) / (2 * M_PI);
    K.fy = static_cast<double>(height) / M_PI;
    K.cx = static_cast<double>(width) / 2;
    K.cy = static_cast<double>(height) / 2;
    K.skew = 0;
    return K;
}

uint64_t panoramaHeight(double focal) {
    return static_cast<uint64_t>(M_PI * focal);
}

namespace {

constexpr float kReduceTaps[5] = {1, 4, 6, 4, 1};

// One input row filtered horizontally for every output column: the tap-weighted sums of each
// channel and the sum of the taps that fell inside the row.
struct FilteredRow {
    // No row has index -1, so a fresh slot never passes for a filtered row.
    int64_t source = -1;
    std::vector<double> sums, weight;
};

// Output column i gathers input columns 2i-2 .. 2i+2. The sums stay undivided, with their tap
// weight beside them, because the division has to wait for the vertical taps. Needs 0 <= sy <
// height and buffers already sized for ow columns.
void filterRow(const image<float>& img, int64_t sy, uint64_t ow, FilteredRow& row) {
    const int64_t w = static_cast<int64_t>(img.width);
    const int c = img.channels;
    const float* in = img.row(static_cast<uint64_t>(sy));
    for (uint64_t i = 0; i < ow; ++i) {
        double wsum = 0;
        double* s = &row.sums[i * c];
        std::fill(s, s + c, 0.0);
        for (int tx = 0; tx < 5; ++tx) {
            const int64_t sx = static_cast<int64_t>(2 * i) + tx - 2;
            if (sx < 0 || sx >= w)
                continue;
            wsum += kReduceTaps[tx];
            for (int k = 0; k < c; ++k)
                s[k] += kReduceTaps[tx] * in[static_cast<uint64_t>(sx) * c + k];
        }
        row.weight[i] = wsum;
    }
    row.source = sy;
}

}  // namespace

std::unique_ptr<image<float>> reduceImage(const image<float>& img) {
    const uint64_t w = img.width, h = img.height;
    const int c = img.channels;
    // The last centre falls on w or w + 1, so its taps still reach the last input column. For w =
    // 5 the centres are 0, 2, 4 and 6, and the one at 6 sees just column 4.
    const uint64_t ow = (w + 3) / 2, oh = (h + 3) / 2;
    std::unique_ptr<image<float>> out;
    try {
        out = std::make_unique<image<float>>(ow, oh, c);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    out->setChannelLayout(img.channelLayout());
    // Output row j sums the filtered input rows 2j-2 .. 2j+2. The output rows are shared among the
    // threads in contiguous runs, each thread keeping the filtered rows in a ring of five, so that
    // an input row is filtered about once per thread. A buffer that cannot be had fails the whole
    // reduction as the output's would.
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        FilteredRow ring[5];
        std::vector<double> sums, weight;
        // An exception may not leave an OpenMP region, so a failed allocation becomes a flag. The
        // thread still enters the loop below, as the whole team must, and passes over its rows.
        try {
            for (FilteredRow& r : ring) {
                r.sums.resize(ow * c);
                r.weight.resize(ow);
            }
            sums.resize(ow * c);
            weight.resize(ow);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
#pragma omp for schedule(static)
        for (int64_t jj = 0; jj < static_cast<int64_t>(oh); ++jj) {
            if (failed)
                continue;
            const uint64_t j = static_cast<uint64_t>(jj);
            std::fill(sums.begin(), sums.end(), 0.0);
            std::fill(weight.begin(), weight.end(), 0.0);
            for (int ty = 0; ty < 5; ++ty) {
                const int64_t sy = static_cast<int64_t>(2 * j) + ty - 2;
                if (sy < 0 || sy >= static_cast<int64_t>(h))
                    continue;
                // Five consecutive rows have five different remainders, so the window never
                // overwrites itself. From j = 3 to j = 4 it moves from rows 4 .. 8 to 6 .. 10:
                // rows 6 to 8 are reused, while 9 and 10 replace 4 and 5.
                FilteredRow& r = ring[sy % 5];
                if (r.source != sy)
                    filterRow(img, sy, ow, r);
                for (uint64_t i = 0; i < ow; ++i) {
                    for (int k = 0; k < c; ++k)
                        sums[i * c + k] += kReduceTaps[ty] * r.sums[i * c + k];
                    weight[i] += kReduceTaps[ty] * r.weight[i];
                }
            }
            float* row = out->row(j);
            // Dividing by the tap weight that fell inside, 121 of 256 at a corner of a large
            // image, keeps a constant image constant up to its edges.
            for (uint64_t i = 0; i < ow; ++i)
                for (int k = 0; k < c; ++k)
                    row[i * c + k] = weight[i] > 0 ? static_cast<float>(sums[i * c + k] / weight[i]) : 0.0f;
        }
    }
    if (failed)
        return nullptr;
    return out;
}

// Modes other than 3 hold n colour values and then a weight. Mode 3 holds n weighted coarse sums,
// their weight at n, n detail values from n + 1, and at 2n + 1 the weight of the photo that gave
// the detail. RGBA therefore takes 4 channels, or 8 for the mosaic.
int PanoramaBlender::accumulatorChannels() const {
    const int n = colourCount(layout);
    return mode == 3 ? 2 * n + 2 : n + 1;
}

// The false returns here and in blendSource come before projection begins, so a refused camera
// leaves the accumulator as it was.
bool PanoramaBlender::addCamera(const Camera& camera, const ChannelLayout& sourceLayout,
                                image<float>& accumulator, bool useThumbnails) const {
    PanoramaSource source;
    if (!camera.chunk())
        return false;
    const CameraBase& base = *camera.base();
    source.pose = base.transform();
    source.calibration = base.calibration();
    if (!useThumbnails) {
        source.image.reset(camera.imageFloat(sourceLayout));
        if (const auto mask = camera.mask())
            source.mask.reset(mask->decodeImage());
        if (source.image && !corrections.empty()) {
            // The map orders shared pointers, so an entry is found by the identity of the camera
            // object.
            const auto entry = corrections.find(camera.weak_from_this().lock());
            if (entry != corrections.end())
                applyChannelCorrection(entry->second, *source.image);
        }
    } else {
        std::unique_ptr<image<unsigned char>> bytes(camera.thumbnailImage(sourceLayout));
        if (!bytes)
            bytes.reset(camera.image(sourceLayout));
        if (!bytes)
            return false;
        source.image = bytesToFloat(*bytes);
        Calibration& K = source.calibration;
        // Both factors are taken before the size is overwritten. A calibration 4000 pixels wide
        // with a 1000 pixel thumbnail gives sx = 0.25, so fx = 3000 becomes 750 and projections
        // land in thumbnail pixels. The camera's own calibration is not touched, as this is a
        // copy.
        const double sx = static_cast<double>(bytes->width) / static_cast<double>(K.width);
        const double sy = static_cast<double>(bytes->height) / static_cast<double>(K.height);
        K.width = bytes->width;
        K.height = bytes->height;
        K.fx *= sx;
        K.cx *= sx;
        K.skew *= sx;
        K.fy *= sy;
        K.cy *= sy;
    }
    if (!source.image)
        return false;
    return blendSource(camera, accumulator, source);
}

// The weight is highest at the photo's centre and falls towards the edges as a product of two
// parabolas. The focal length in pixels scales it, so at the same relative position a photo with f
// = 2000 counts twice as much as one with f = 1000.
bool PanoramaBlender::buildWeightMap(PanoramaSource& source) const {
    const Calibration& K = source.calibration;
    const uint64_t w = K.width, h = K.height;
    auto weights = std::make_shared<image<float>>(w, h, 1);
    const double scale = (K.fx + K.fy) / 2;
#pragma omp parallel for schedule(static)
    for (int64_t ii = 0; ii < static_cast<int64_t>(h); ++ii) {
        const uint64_t i = static_cast<uint64_t>(ii);
        const double t = (static_cast<double>(i) + 0.5 - h / 2.0) / (h / 2.0);
        float* row = weights->row(i);
        for (uint64_t j = 0; j < w; ++j) {
            const double u = (static_cast<double>(j) + 0.5 - w / 2.0) / (w / 2.0);
            row[j] = static_cast<float>(std::max(0.0, 1 - u * u) * std::max(0.0, 1 - t * t) * scale);
        }
    }
    source.weights = weights;
    return true;
}

bool PanoramaBlender::blendSource(const Camera& camera, image<float>& accumulator,
                                  PanoramaSource& source) const {
    if (!buildWeightMap(source))
        return false;
    image<float>& W = *source.weights;
    if (W.width == 0 || W.height == 0)
        return false;
    // The mask is read with the weight map's x and y, so one of another size is ignored.
    const bool useMask = source.mask && source.mask->width == W.width && source.mask->height == W.height;
#pragma omp parallel for schedule(static)
    for (int64_t yy = 0; yy < static_cast<int64_t>(W.height); ++yy) {
        const uint64_t y = static_cast<uint64_t>(yy);
        float* row = W.row(y);
        for (uint64_t x = 0; x < W.width; ++x) {
            // Interpolated weights cross 0 near a marked pixel: between a weight of 3 and -1 the
            // crossing lies three quarters of the way. The accumulate functions drop a sample
            // whose weight is not above 0.
            const bool border = y == 0 || y + 1 == W.height || x == 0 || x + 1 == W.width;
            if (border || (useMask && source.mask->row(y)[x] == 0))
                row[x] = -1;
        }
    }
    if (mode == 3) {
        // With a reduction of 0 the coarse band is the photo itself and the detail is zero. Three
        // reductions take 40 x 30 to 21 x 16, 12 x 9 and 7 x 6.
        source.reduced = source.image;
        for (int r = 0; r < reduction; ++r) {
            std::shared_ptr<image<float>> next = reduceImage(*source.reduced);
            // Without a coarse band the camera cannot take part: skipped rather than half-blended.
            if (!next)
                return false;
            source.reduced = next;
        }
    }
    return projectSource(camera, accumulator, source);
}

bool PanoramaBlender::projectSource(const Camera& camera, image<float>& acc,
                                    const PanoramaSource& source) const {
    const uint64_t W = acc.width, H = acc.height;
    const Calibration P = panoramaCalibration(W, H);
    // Read from right to left: panorama direction to chunk direction, then chunk to camera. The
    // transpose undoes a rotation only once the scale is out of it. The camera's position does not
    // enter, so photos are combined as if taken from one point.
    const matrix3d M = multiplyMatrix3x3(transposeMatrix3x3(rotationWithoutScale(source.pose)), rotation);
    const CameraBase& base = *camera.base();
    const vector3d c = base.center();
    const bool panoramic = source.calibration.isPanoramic();
    // The panorama's pixel directions are separable (longitude by column, latitude by row): the
    // sines and cosines of the spherical calibration's unprojection, once per column and row,
    // give the same directions without trigonometry per pixel. One more column and row serve
    // the far corners of the last blocks.
    std::vector<double> sinLon(W + 1), cosLon(W + 1), sinLat(H + 1), cosLat(H + 1);
    for (uint64_t x = 0; x <= W; ++x) {
        const double a = (static_cast<double>(x) + 0.5 - P.cx) / P.fx;
        sinLon[x] = std::sin(a);
        cosLon[x] = std::cos(a);
    }
    for (uint64_t y = 0; y <= H; ++y) {
        const double b = (static_cast<double>(y) + 0.5 - P.cy) / P.fy;
        sinLat[y] = std::sin(b);
        cosLat[y] = std::cos(b);
    }
    // A unit vector. Longitude and latitude 0 look along +z, columns to the right turn towards +x
    // and lower rows towards +y.
    const auto direction = [&](uint64_t x, uint64_t y) {
        return vector3d(sinLon[x] * cosLat[y], sinLat[y], cosLon[x] * cosLat[y]);
    };
    const auto apply = [&](const matrix3d& A, const vector3d& d) {
        return vector3d(A(0, 0) * d.x + A(0, 1) * d.y + A(0, 2) * d.z,
                        A(1, 0) * d.x + A(1, 1) * d.y + A(1, 2) * d.z,
                        A(2, 0) * d.x + A(2, 1) * d.y + A(2, 2) * d.z);
    };
    const double cw = static_cast<double>(source.calibration.width);
    const double ch = static_cast<double>(source.calibration.height);
    const int64_t bands = static_cast<int64_t>((H + kBlock - 1) / kBlock);
    // Each band of rows belongs to one thread for the whole camera: no pixel is shared.
    ParallelError error;
#pragma omp parallel for schedule(dynamic)
    for (int64_t b = 0; b < bands; ++b) {
        // After a failure the remaining bands are passed over, and the stored error is thrown once
        // the threads have joined.
        if (error.failed())
            continue;
        try {
            const uint64_t y0 = static_cast<uint64_t>(b) * kBlock, y1 = std::min(y0 + kBlock, H);
            for (uint64_t x0 = 0; x0 < W; x0 += kBlock) {
                const uint64_t x1 = std::min(x0 + kBlock, W);
                std::vector<vector3d> corners;
                for (const auto& q : {std::pair<uint64_t, uint64_t>{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
                    // The corners are points one unit from the camera centre in chunk space, hence
                    // rotation here and not M.
                    const vector3d d = apply(rotation, direction(q.first, q.second));
                    corners.push_back(vector3d(c.x + d.x, c.y + d.y, c.z + d.z));
                }
                if (!base.intersectsFrustum(corners))
                    continue;
                for (uint64_t y = y0; y < y1; ++y)
                    for (uint64_t x = x0; x < x1; ++x) {
                        const vector3d v = apply(M, direction(x, y));
                        // A direction behind a perspective camera would project through the centre
                        // onto a mirrored spot of the photo. Panoramic calibrations cover such
                        // directions and skip the test.
                        if (!panoramic && v.z < 0)
                            continue;
                        const ImagePoint p = source.calibration.project(v);
                        const double u = p.u / cw, t = p.v / ch;
                        switch (mode) {
                            case 0:
                                accumulateAverage(source, acc, x, y, u, t);
                                break;
                            case 1:
                                accumulateMin(source, acc, x, y, u, t);
                                break;
                            case 2:
                                accumulateMax(source, acc, x, y, u, t);
                                break;
                            case 3:
                                accumulateMosaic(source, acc, x, y, u, t);
                                break;
                            default:
                                break;
                        }
                    }
            }
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    return true;
}

// Adds w times the colour, and w itself; blendPanorama divides. A photo of 0.2 with weight 10 and
// one of 0.8 with weight 30 add up to 26 over 40, or 0.65.
void PanoramaBlender::accumulateAverage(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y,
                                        double u, double v) const {
    const int n = colourCount(layout);
    if (n > kMaxColours || !(std::isfinite(u) && std::isfinite(v)))
        return;
    float w;
    sampleBilinearFloat(*s.weights, u, v, &w, 1);
    // Written as a negation so that a NaN weight is rejected too.
    if (!(w > 0))
        return;
    float colour[kMaxColours];
    sampleBilinearFloat(*s.image, u, v, colour, n);
    float* px = acc.row(y) + x * acc.channels;
    for (int k = 0; k < n; ++k)
        px[k] += w * colour[k];
    px[n] += w;
}

// Colours are ranked by the sum of their channels and replaced as a whole, so a pixel shows one
// photo's colour, not a channel mix of several. The photo's weight decides only whether it takes
// part.
void PanoramaBlender::keepExtreme(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y,
                                  double u, double v, bool smaller) const {
    const int n = colourCount(layout);
    if (n > kMaxColours || !(std::isfinite(u) && std::isfinite(v)))
        return;
    float w;
    sampleBilinearFloat(*s.weights, u, v, &w, 1);
    if (!(w > 0))
        return;
    float colour[kMaxColours];
    sampleBilinearFloat(*s.image, u, v, colour, n);
    float* px = acc.row(y) + x * acc.channels;
    float sampled = 0, stored = 0;
    for (int k = 0; k < n; ++k) {
        sampled += colour[k];
        stored += px[k];
    }
    // The test for 0 lets the first photo in; without it the zeros of an empty pixel would win the
    // minimum. Strict comparisons leave ties with the earlier camera. The stored weight of 1 makes
    // the final division leave the colour as it is.
    if (px[n] == 0 || (smaller ? sampled < stored : sampled > stored)) {
        for (int k = 0; k < n; ++k)
            px[k] = colour[k];
        px[n] = 1;
    }
}

void PanoramaBlender::accumulateMin(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y,
                                    double u, double v) const {
    keepExtreme(s, acc, x, y, u, v, true);
}

void PanoramaBlender::accumulateMax(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y,
                                    double u, double v) const {
    keepExtreme(s, acc, x, y, u, v, false);
}

// Where a single photo covers the pixel, its averaged coarse colour plus its detail, colour minus
// coarse, give its own colour again. Where several overlap, the coarse part blends gradually while
// the detail stays that of one photo.
void PanoramaBlender::accumulateMosaic(const PanoramaSource& s, image<float>& acc, uint64_t x, uint64_t y,
                                       double u, double v) const {
    const int n = colourCount(layout);
    if (n > kMaxColours || !s.reduced || !(std::isfinite(u) && std::isfinite(v)))
        return;
    float w;
    sampleBilinearFloat(*s.weights, u, v, &w, 1);
    if (!(w > 0))
        return;
    float colour[kMaxColours], coarse[kMaxColours];
    sampleBilinearFloat(*s.image, u, v, colour, n);
    const double f = 1.0 / std::ldexp(1.0, reduction);
    // A halving puts reduced pixel i on full pixel 2i, so the position is scaled as a pixel index,
    // not as a fraction. For width 40, u = 0.5 and three halvings, 19.5 / 8 + 0.5 = 2.9375, and
    // over the reduced width of 7 that is 0.42, not 0.5.
    const double ur =
        ((static_cast<double>(s.image->width) * u - 0.5) * f + 0.5) / static_cast<double>(s.reduced->width);
    const double vr =
        ((static_cast<double>(s.image->height) * v - 0.5) * f + 0.5) / static_cast<double>(s.reduced->height);
    sampleBilinearFloat(*s.reduced, ur, vr, coarse, n);
    float* px = acc.row(y) + x * acc.channels;
    // The slot starts at 0, so the first accepted photo gives its detail; on a tie the earlier
    // camera keeps it.
    if (w > px[2 * n + 1]) {
        for (int k = 0; k < n; ++k)
            px[n + 1 + k] = colour[k] - coarse[k];
        px[2 * n + 1] = w;
    }
    for (int k = 0; k < n; ++k)
        px[k] += w * coarse[k];
    px[n] += w;
}

std::unique_ptr<image<unsigned char>> blendPanorama(const PanoramaBlender& blender,
                                                    const std::vector<std::shared_ptr<Camera>>& cameras,
                                                    uint64_t width, uint64_t height,
                                                    ProgressCallback* progress, bool useThumbnails) {
    ChannelLayout sourceLayout = blender.layout;
    sourceLayout.count -= 1;
    sourceLayout.alpha = -1;
    const int n = colourCount(blender.layout);
    const int C = blender.accumulatorChannels();
    image<float> acc(width, height, C);
#pragma omp parallel for schedule(static)
    // Zero marks an empty pixel for the weights, so clearing has to come before the first camera.
    for (int64_t y = 0; y < static_cast<int64_t>(height); ++y)
        std::fill(acc.row(static_cast<uint64_t>(y)), acc.row(static_cast<uint64_t>(y)) + width * C, 0.0f);

    std::cout << "blending " << cameras.size() << " images... " << std::flush;
    const std::clock_t start = std::clock();
    // One camera after the other, in list order (see the header): the accumulator is never shared
    // between threads, and the result does not depend on their number.
    for (size_t i = 0; i < cameras.size(); ++i) {
        const bool used = blender.addCamera(*cameras[i], sourceLayout, acc, useThumbnails);
        std::cout << (used ? "*" : "?") << std::flush;
        if (progress)
            progress->progress(100.0 * static_cast<double>(i + 1) / static_cast<double>(cameras.size()));
    }
    // Reports completion for an empty camera list too, where the loop never runs.
    if (progress)
        progress->progress(100);
    std::cout << " done in " << static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC << " sec"
              << std::endl;

    // The float panorama of each pixel goes straight to bytes (clamped to [0, 1] and scaled by
    // 255), without a float image between.
    const int count = blender.layout.count;
    auto out = std::make_unique<image<unsigned char>>(width, height, count);
    out->setChannelLayout(blender.layout);
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < static_cast<int64_t>(height); ++y) {
        const float* a = acc.row(static_cast<uint64_t>(y));
        unsigned char* o = out->row(static_cast<uint64_t>(y));
        for (uint64_t x = 0; x < width; ++x, a += C, o += count) {
            const float s = a[n];
            // Accepted weights are above 0, so exactly 0 means that nothing was added. The
            // pointers advance in the loop header, which lets the continue move on correctly.
            if (s == 0) {
                std::fill(o, o + count, static_cast<unsigned char>(0));
                continue;
            }
            // Mosaic detail can push the sum out of range: 0.9 + 0.2 is clamped and becomes 255.
            for (int k = 0; k < n; ++k)
                o[k] = unitToByte(blender.mode == 3 ? a[k] / s + a[n + 1 + k] : a[k] / s);
            o[n] = 255;
        }
    }
    return out;
}

}  // namespace panorama
