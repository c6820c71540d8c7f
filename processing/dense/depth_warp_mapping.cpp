/*
 * Turns each row of destination pixels into source cell coordinates. The constructors compute once
 * what no pixel changes: GridRays its column and row tables, RectifiedProjector its scale,
 * DepthWarpMapping the combined transform. row() then puts what it can through warpVectorPixels
 * and the remainder through pixels(). Both must give the same bits, so a change to the arithmetic
 * of one, or of the inline GridRays and RectifiedProjector operators, has to be made in the other
 * too.
 */
#include "processing/dense/depth_warp_mapping.h"

#include <immintrin.h>

#include <algorithm>
#include <limits>

#include "numerics/cpu_features.h"

namespace {

// A frame camera without distortion, whose rays unproject gives without its fixed-point steps.
bool hasPlainGridRays(const Calibration& c) {
    // Skew may be non-zero, since Row::term carries it; a single non-zero distortion coefficient
    // sends the grid to unprojectRectified for each ray.
    return (c.type == Calibration::Pinhole || c.type == Calibration::Frame) && c.k1 == 0.0 && c.k2 == 0.0 &&
           c.k3 == 0.0 && c.k4 == 0.0 && c.p1 == 0.0 && c.p2 == 0.0;
}

// The pixels a vector block holds at most: the two libm calls per pixel run between its passes.
constexpr int kWarpBlock = 256;

// The vector form of DepthWarpMapping::pixels for plain destination rays, an affine mapping and a
// rectified source, four pixels per step with the scalar form's operations in its order (no fused
// multiply-adds), so the bits are the same. count is a multiple of four, at most kWarpBlock.
struct WarpVectorRow {
    const double* columns;  // the destination's x + 0.5 - cx, from the block's first pixel
    GridRays::Row row;
    double inverseFx;
    // The pointers are borrowed from the mapping and from the caller, and read only during the
    // call.
    const matrix3d* R;
    const vector3d* t;
    const CorrectedCalibration* source;
    double scale;
};

// Works in three passes: rays to atan arguments, then the scalar atan2 and atan, then angles to
// pixels. It neither tests for points behind the source nor writes a source factor, so it suits
// only a source that needs neither.
__attribute__((target("avx2"))) void warpVectorPixels(const WarpVectorRow& w, int count, double* xs, double* ys,
                                                  double* destinationFactor) {
    // The aligned loads and stores on these arrays need the 32-byte alignment, which steps of four
    // doubles keep. The caller's arrays start anywhere, hence the unaligned forms for them.
    alignas(32) double Y[kWarpBlock], Z[kWarpBlock], argument[kWarpBlock];
    const matrix3d& R = *w.R;
    const __m256d term = _mm256_set1_pd(w.row.term), inverseFx = _mm256_set1_pd(w.inverseFx);
    const __m256d ry = _mm256_set1_pd(w.row.sin), one = _mm256_set1_pd(1.0);
    const __m256d r00 = _mm256_set1_pd(R(0, 0)), r01 = _mm256_set1_pd(R(0, 1)), r02 = _mm256_set1_pd(R(0, 2));
    const __m256d r10 = _mm256_set1_pd(R(1, 0)), r11 = _mm256_set1_pd(R(1, 1)), r12 = _mm256_set1_pd(R(1, 2));
    const __m256d r20 = _mm256_set1_pd(R(2, 0)), r21 = _mm256_set1_pd(R(2, 1)), r22 = _mm256_set1_pd(R(2, 2));
    const __m256d t0 = _mm256_set1_pd(w.t->x), t1 = _mm256_set1_pd(w.t->y), t2 = _mm256_set1_pd(w.t->z);
    const CorrectedCalibration& c = *w.source;
    const __m256d offset = _mm256_set1_pd(c.offset), cosTerm = _mm256_set1_pd(c.cosTerm);
    const __m256d sinTerm = _mm256_set1_pd(c.sinTerm), scale = _mm256_set1_pd(w.scale);
    for (int k = 0; k < count; k += 4) {
        const __m256d rx = _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(w.columns + k), term), inverseFx);
        // apply(R, r) + t, r = (rx, ry, 1).
        const __m256d X = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r00, rx), _mm256_mul_pd(r01, ry)), _mm256_mul_pd(r02, one)),
            t0);
        const __m256d y = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r10, rx), _mm256_mul_pd(r11, ry)), _mm256_mul_pd(r12, one)),
            t1);
        const __m256d z = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(r20, rx), _mm256_mul_pd(r21, ry)), _mm256_mul_pd(r22, one)),
            t2);
        const __m256d rho = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(y, y), _mm256_mul_pd(z, z)));
        const __m256d inverseRho = _mm256_div_pd(one, rho);
        // Stands in for the correction(z / rho, y / rho) call of RectifiedProjector, written out
        // from the calibration's fields, and has to follow that function if it changes.
        const __m256d correction =
            _mm256_add_pd(_mm256_add_pd(offset, _mm256_mul_pd(cosTerm, _mm256_mul_pd(z, inverseRho))),
                          _mm256_mul_pd(sinTerm, _mm256_mul_pd(y, inverseRho)));
        _mm256_store_pd(argument + k,
                        _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(X, inverseRho), correction), scale));
        _mm256_store_pd(Y + k, y);
        _mm256_store_pd(Z + k, z);
        if (destinationFactor) {
            // r.z = 1 divides exactly.
            const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(rx, rx), _mm256_mul_pd(ry, ry)), one);
            _mm256_storeu_pd(destinationFactor + k, _mm256_sqrt_pd(s));
        }
    }
    // Reuses the arrays: Y turns from a coordinate into the row angle, argument into the column
    // angle.
    for (int k = 0; k < count; ++k) {
        Y[k] = std::atan2(Y[k], Z[k]);
        argument[k] = std::atan(argument[k]);
    }
    const __m256d fx = _mm256_set1_pd(c.fx), cx = _mm256_set1_pd(c.cx);
    const __m256d fy = _mm256_set1_pd(c.fy), cy = _mm256_set1_pd(c.cy), half = _mm256_set1_pd(0.5);
    for (int k = 0; k < count; k += 4) {
        // The half is taken off after cx is added, as pixels() does; folding it into cx beforehand
        // could round differently.
        const __m256d u = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(argument + k), fx), cx);
        const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(Y + k), fy), cy);
        _mm256_storeu_pd(xs + k, _mm256_sub_pd(u, half));
        _mm256_storeu_pd(ys + k, _mm256_sub_pd(v, half));
    }
}

}  // namespace

// A calibration that fits neither branch leaves kind_ at Other and both tables empty, so columns()
// and rows() may be indexed only for the other two kinds.
GridRays::GridRays(const CorrectedCalibration& c, uint64_t width, uint64_t height) : c_(c) {
    if (c.type == Calibration::TransverseSpherical) {
        kind_ = Rectified;
        columns_.resize(width);
        for (uint64_t x = 0; x < width; ++x)
            columns_[x] = rectifiedColumnTangent(c, x + 0.5);
        rows_.resize(height);
        for (uint64_t y = 0; y < height; ++y) {
            // Inverts the projector's theta * fy + cy at the pixel centre: with cy = 100 and fy =
            // 50, row 149 gives (149.5 - 100) / 50 = 0.99.
            const double theta = (y + 0.5 - c.cy) / c.fy;
            Row& r = rows_[y];
            r.cos = std::cos(theta);
            r.sin = std::sin(theta);
            r.term = c.correction(r.cos, r.sin);
        }
    } else if (hasPlainGridRays(c)) {
        kind_ = Plain;
        inverseFx_ = 1.0 / c.fx;
        columns_.resize(width);
        for (uint64_t x = 0; x < width; ++x)
            columns_[x] = x + 0.5 - c.cx;
        rows_.resize(height);
        for (uint64_t y = 0; y < height; ++y) {
            rows_[y].sin = (y + 0.5 - c.cy) / c.fy;  // the normalised y
            // The skew's share of the column offset, in pixels, so it is subtracted from
            // columns_[x] before the product with inverseFx_.
            rows_[y].term = c.skew * rows_[y].sin;
        }
    }
}

RectifiedProjector::RectifiedProjector(const CorrectedCalibration& c) : c_(c), scale_(std::exp(c.logScale)) {}

// M_ takes destination coordinates through the frame the two transforms share into the source's.
// The affine test is exact: a bottom row that rounding has moved off (0, 0, 0, 1) takes the
// projective path and rules out the vector form. It reads M_, which therefore has to stay declared
// before affine_.
DepthWarpMapping::DepthWarpMapping(const DepthImage& source, const DepthImage& destination)
    : M_(multiplyMatrix4x4(invertMatrix4x4(source.transform), destination.transform)),
      affine_(M_(3, 0) == 0.0 && M_(3, 1) == 0.0 && M_(3, 2) == 0.0 && M_(3, 3) == 1.0),
      destinationRays_(destination.camera, destination.width, destination.height),
      project_(source.camera),
      sourcePanoramic_(source.camera.isPanoramic()),
      destinationPanoramic_(destination.camera.isPanoramic()),
      width_(destination.width) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R_(r, c) = M_(r, c);
    t_ = {M_(0, 3), M_(1, 3), M_(2, 3)};
    // The vector form also relies on isPanoramic() holding for the rectified source type, as it
    // skips the depth test and sourceFactor.
    vectorForm_ = destinationRays_.kind() == GridRays::Plain && affine_ &&
                  source.camera.type == Calibration::TransverseSpherical;
}

// Handles columns from <= j < to. The output arrays are indexed by j itself, so they are passed
// from the start of the row.
void DepthWarpMapping::pixels(int64_t y, int64_t from, int64_t to, double* xs, double* ys, double* sourceFactor,
                              double* destinationFactor) const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int64_t j = from; j < to; ++j) {
        const vector3d r = destinationRays_(j, y);
        vector3d X;
        if (affine_) {
            transformVector3(R_, r, false, X);
            X = X + t_;
        } else {
            X = transformPointProjective(M_, r);
        }
        // Comes before the depth test, so the destination factor is written even where the
        // position becomes NaN.
        if (destinationFactor && !destinationPanoramic_)
            destinationFactor[j] = std::sqrt((r.x / r.z) * (r.x / r.z) + (r.y / r.z) * (r.y / r.z) + 1.0);
        // The negated comparison also catches a zero or NaN depth. Such pixels keep whatever
        // sourceFactor held, and the division further down only meets a positive X.z.
        if (!sourcePanoramic_ && !(X.z > 0.0)) {
            xs[j] = ys[j] = nan;
            continue;
        }
        const ImagePoint p = project_(X);
        xs[j] = p.u - 0.5;
        ys[j] = p.v - 0.5;
        if (sourceFactor && !sourcePanoramic_)
            sourceFactor[j] = std::sqrt((X.x / X.z) * (X.x / X.z) + (X.y / X.z) * (X.y / X.z) + 1.0);
    }
}

void DepthWarpMapping::row(int64_t y, double* xs, double* ys, double* sourceFactor,
                           double* destinationFactor) const {
    const int64_t width = static_cast<int64_t>(width_);
    int64_t done = 0;
    // warpVectorPixels is compiled for AVX2 whatever the build targets, so the processor has to be
    // asked before it is called.
    if (vectorForm_ && (cpuFeatures() & kCpuAvx2)) {
        WarpVectorRow w{nullptr,
                    destinationRays_.rows()[y],
                    destinationRays_.inverseFx(),
                    &R_,
                    &t_,
                    &project_.calibration(),
                    project_.scale()};
        // A width of 1030 runs four blocks of 256, then one of 4 (6 rounded down to a multiple of
        // four), and leaves columns 1028 and 1029 to pixels().
        for (; done + 4 <= width; done += kWarpBlock) {
            const int count = static_cast<int>(std::min<int64_t>(kWarpBlock, (width - done) & ~int64_t(3)));
            w.columns = destinationRays_.columns() + done;
            warpVectorPixels(w, count, xs + done, ys + done, destinationFactor ? destinationFactor + done : nullptr);
            // Without the break the loop would add kWarpBlock to done once more, and the last
            // columns would be left unwritten.
            if (count < kWarpBlock) {
                done += count;
                break;
            }
        }
    }
    // Covers the whole row when the vector form did not run, since done is then still 0.
    pixels(y, done, width, xs, ys, sourceFactor, destinationFactor);
}
