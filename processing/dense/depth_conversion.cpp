/*
 * Turns the disparities of a rectified pair into ranges, blanks depth samples that a camera does
 * not see, and resamples one depth map into the grid of another. The three public conversions run
 * their rows over threads through forRowPieces, and a row writes just its own pixels, so the rows
 * need no lock. Ranges and warped samples use 0 for no depth, while clipping takes its invalid
 * value from the caller. The warp has a scalar path and an AVX2 path that must agree bit for bit,
 * so a change to the arithmetic of one has to be made in the other too.
 */
#include "processing/dense/depth_conversion.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "document/records/camera.h"
#include "numerics/cpu_features.h"
#include "processing/dense/depth_warp_mapping.h"
#include "processing/dense/heard_blocks.h"
#include "processing/dense/invalid_disparity.h"

namespace {

// The translation column is divided by the homogeneous element (3, 3), so a pose scaled as a whole
// still gives the right centre.
vector3d centreOf(const matrix4d& pose) {
    return {pose(0, 3) / pose(3, 3), pose(1, 3) / pose(3, 3), pose(2, 3) / pose(3, 3)};
}

// row(i) for every row of [0, height) over the threads, in pieces of about 65,536 pixels with
// heard between them: a whole camera's map is a second on one loaded thread at the finest
// quality, and a cancel must not wait for it. Rows write only themselves, so the pieces do not
// change the result.
template <class Row>
void forRowPieces(int64_t width, int64_t height, const std::function<void()>& heard, Row&& row) {
    // A map 8192 pixels wide gets 8 rows per piece, and one wider than 65,536 gets 1. The inner
    // max keeps a width of 0 from dividing by zero, the outer one keeps a piece from having no
    // rows.
    const int64_t rowsPerPiece = std::max<int64_t>(1, 65536 / std::max<int64_t>(width, 1));
    dense_detail::forBlocksHeard(dense_detail::pieceCount(height, rowsPerPiece), heard, [&](int64_t k) {
        // The last piece may be short: 20 rows in pieces of 8 end at rows 8, 16 and 20.
        const int64_t last = std::min(height, (k + 1) * rowsPerPiece);
        for (int64_t i = k * rowsPerPiece; i < last; ++i)
            row(i);
    });
}

// Copies the upper 3 x 3 block as it stands, without dividing by (3, 3) or taking out a scale.
// Rays turned by it keep unit length only if the block is a pure rotation.
matrix3d rotationPart(const matrix4d& pose) {
    matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = pose(r, c);
    return R;
}

vector3d apply(const matrix3d& R, const vector3d& v) {
    vector3d r;
    transformVector3(R, v, false, r);
    return r;
}

// The rays of the corners met last: a row of destination pixels walks the source cells mostly a
// column at a time, so most of a cell's corners were corners of the cell before. The rays are
// those of the grid, computed once per visit instead of once per use.
class CornerRays {
public:
    explicit CornerRays(const GridRays& rays) : rays_(rays) {}

    // Looks the corner up among the slots and computes its ray on a miss, overwriting the slots in
    // turn, oldest first. The call changes the object, so threads must not share one.
    vector3d operator()(int64_t x, int64_t y) {
        for (int k = 0; k < kSlots; ++k)
            if (x_[k] == x && y_[k] == y)
                return ray_[k];
        const vector3d r = rays_(x, y);
        x_[next_] = x;
        y_[next_] = y;
        ray_[next_] = r;
        next_ = (next_ + 1) % kSlots;
        return r;
    }

private:
    static constexpr int kSlots = 6;
    // Held by reference: the grid's rays must outlive this cache.
    const GridRays& rays_;
    // No corner has a negative column or row, so -1 marks a slot that cannot match yet.
    int64_t x_[kSlots] = {-1, -1, -1, -1, -1, -1};
    int64_t y_[kSlots] = {-1, -1, -1, -1, -1, -1};
    vector3d ray_[kSlots];
    int next_ = 0;
};

// The interpolating triangle of a warped sample: its corners (column, row offsets within the cell),
// their samples and barycentric weights.
struct CellTriangle {
    int dx[3], dy[3];
    float s[3];
    // The weights add up to 1 and belong to the corners in the same order as dx, dy and s.
    double w[3];
};

// Whether the triangle's surface faces the camera at less than arccos(0.05) from the line of
// sight, its corners being the samples times their rays, scaled to unit length for panoramic grids
// (the rays of the rectified type have it already) and to z = 1 for frame ones.
template <class Rays>
bool facesCamera(const CellTriangle& t, int64_t x0, int64_t y0, Rays& rays, bool panoramic, bool unitRays) {
    vector3d P[3];
    for (int k = 0; k < 3; ++k) {
        const vector3d q = rays(x0 + t.dx[k], y0 + t.dy[k]);
        const double s = t.s[k];
        if (unitRays)
            P[k] = s * q;
        else if (panoramic)
            P[k] = (s / std::sqrt(dot(q, q))) * q;
        else
            P[k] = {s * q.x / q.z, s * q.y / q.z, s};
    }
    // Both triangles of a cell list their corners in the same turning sense, so the normal points
    // the same way for either. With frame corners (0, 0, 1), (0, 1, 1) and (1, 0, 1), N is (0, 0,
    // -1), towards the camera at the origin.
    const vector3d N = cross(P[1] - P[0], P[2] - P[0]);
    const vector3d G = (1.0 / 3.0) * (P[0] + P[1] + P[2]);
    const double z = -dot(G, N);
    // The cosine between normal and line of sight is z / (|G| |N|). Comparing squares avoids the
    // roots, 0.0025 being 0.05 squared, but loses the sign, so z >= 0 has to be tested separately
    // to reject surfaces seen from behind.
    return z >= 0.0 && dot(G, G) * 0.0025 * dot(N, N) <= z * z;
}

}  // namespace

// Intersects the first camera's ray through each pixel with the second camera's ray through its
// match and stores the distance along the first. The image is overwritten in place, so a second
// call would read ranges as disparities.
bool disparityToRange(DepthImage& disparity, const matrix4d& firstPose, const matrix4d& secondPose,
                      const CorrectedCalibration& first, const CorrectedCalibration& second,
                      const std::function<void()>& heard) {
    // The baseline from the first centre to the second, in the space that the poses map to. The
    // rays are rotated into that space too before they meet it in a dot product.
    const vector3d b = centreOf(secondPose) - centreOf(firstPose);
    const matrix3d R1 = rotationPart(firstPose), R2 = rotationPart(secondPose);
    const int64_t width = static_cast<int64_t>(disparity.width),
                  height = static_cast<int64_t>(disparity.height);
    float* data = disparity.data;
    if (data) {
        const GridRays firstRays(first, disparity.width, disparity.height);
        forRowPieces(width, height, heard, [&](int64_t i) {
            float* row = data + i * width;
            for (int64_t j = 0; j < width; ++j) {
                const float d = row[j];
                // This test comes before any arithmetic, as the marker is not a disparity and must
                // not be used as one.
                if (d == INVALID_DISPARITY) {
                    row[j] = 0.0f;
                    continue;
                }
                const vector3d ray1 = apply(R1, firstRays(j, i));
                // The match lies in the same row, d columns to the left: column 100 with d = 2.5
                // is looked up at 98.0 in the second grid, the 0.5 being the pixel centre.
                const vector3d ray2 = apply(R2, unprojectRectified(second, {j + 0.5 - d, i + 0.5}));
                const double C = dot(ray1, ray2);
                // With unit rays C is the cosine of the angle between them and this the squared
                // sine. The limit of 1e-12 below is an angle of about a millionth of a radian, and
                // its negated form also catches NaN.
                const double sine2 = 1.0 - C * C;
                // Parallel rays meet at infinity: no depth rather than inf or NaN.
                if (!(sine2 >= 1e-12)) {
                    row[j] = 0.0f;
                    continue;
                }
                // The point of the first ray nearest to the second, which is their crossing if
                // they meet. For b = (1, 0, 0), ray1 = (0, 0, 1) and ray2 = (-0.6, 0, 0.8), C is
                // 0.8 and t = (0 + 0.6 * 0.8) / 0.36 = 1.33.
                const double t = (dot(b, ray1) - dot(b, ray2) * C) / sine2;
                // A negative t means that the rays meet behind the first camera, so the pixel gets
                // no depth.
                row[j] = t > 0.0 && std::isfinite(t) ? static_cast<float>(t) : 0.0f;
            }
        });
    }
    // Set even when there are no pixels, so the image describes the first camera's grid in either
    // case.
    disparity.camera = first;
    disparity.transform = firstPose;
    return true;
}

// Width of the image margin, in pixels, whose samples are to be dropped. The division is whole:
// 4000 columns give 20, while 800 give 4 and are raised to the minimum of 5. Panoramic images get
// no margin.
int depthClipBorder(const Calibration& calibration) {
    if (calibration.isPanoramic())
        return 0;
    return std::max(static_cast<int>(calibration.width / 200), 5);
}

// Projects each valid sample into the camera and replaces it by invalid if it falls behind a
// camera that is not panoramic, outside the image less its border, or on a zero of the mask.
// Samples that pass keep their value.
void clipDepthToCamera(DepthImage& depth, const CameraBase& camera, const image<unsigned char>* mask,
                       int border, float invalid, const std::function<void()>& heard) {
    if (!depth.data)
        return;
    const Calibration calibration = camera.calibration();
    const double W = static_cast<double>(camera.width()), H = static_cast<double>(camera.height());
    // Read from right to left: from the depth map's own frame to the common space, then into the
    // camera's frame. One product serves every pixel.
    const matrix4d M = multiplyMatrix4x4(invertMatrix4x4(camera.transform()), depth.transform);
    // A mask whose size differs from the camera's image is ignored, not scaled, because it is
    // indexed directly with image pixels below.
    const bool useMask = mask && mask->channels >= 1 && static_cast<int64_t>(mask->width) == camera.width() &&
                         static_cast<int64_t>(mask->height) == camera.height();
    const bool needsFront = !calibration.isPanoramic();
    const double lo = border, hiX = W - border, hiY = H - border;
    const int64_t width = static_cast<int64_t>(depth.width), height = static_cast<int64_t>(depth.height);
    const GridRays rays(depth.camera, depth.width, depth.height);
    forRowPieces(width, height, heard, [&](int64_t i) {
        float* row = depth.data + i * width;
        for (int64_t j = 0; j < width; ++j) {
            const float g = row[j];
            if (g == invalid)
                continue;
            const vector3d q = transformPointProjective(M, static_cast<double>(g) * rays(j, i));
            // Must come before the projection: dividing by a negative z would put a point behind
            // the camera at a plausible place in the image. The negated comparison rejects NaN as
            // well.
            if (needsFront && !(q.z > 0.0)) {
                row[j] = invalid;
                continue;
            }
            const ImagePoint p = calibration.project(q);
            // The limits are inclusive: with W = 1000 and border = 5, u may run from 5 to 995. A
            // NaN position fails the comparisons and is clipped.
            if (!(p.u >= lo && p.v >= lo && p.u <= hiX && p.v <= hiY)) {
                row[j] = invalid;
                continue;
            }
            if (useMask) {
                const uint64_t xi = static_cast<uint64_t>(p.u), yi = static_cast<uint64_t>(p.v);
                // With border 0 a position of exactly W or H passes the test above but would index
                // one past the mask, so it is caught here. Just the first channel of the mask
                // counts.
                if (xi >= mask->width || yi >= mask->height || mask->row(yi)[xi * mask->channels] == 0)
                    row[j] = invalid;
            }
        }
    });
}

namespace {

// The source cells of the warp and what the vector kernel reads of them.
struct CellSource {
    const float* S;
    int64_t width;
    // Width and height less one, the exclusive limits of a source position.
    double lastX, lastY;
    const double* columns;  // the rectified source's column tangents
    const GridRays::Row* rows;
};

// One destination pixel of the warp from its source position (s.x, s.y) and factors.
template <class Rays>
float cellSample(const CellSource& c, double xs, double ys, double sourceFactor, double destinationFactor,
                 Rays& rays, bool sourcePanoramic, bool unitRays, bool destinationPanoramic) {
    // The cell must lie inside: floor(s) from 0 to size - 2, never extrapolated.
    if (!(xs >= 0.0 && ys >= 0.0 && xs < c.lastX && ys < c.lastY))
        return 0.0f;
    // Truncation equals floor here because negative positions have been turned away. In a source
    // 100 columns wide, 98.9 gives column 98 and reads 99 as its neighbour, while 99.0 has been
    // rejected.
    const int64_t x0 = static_cast<int64_t>(xs), y0 = static_cast<int64_t>(ys);
    const double fx = xs - static_cast<double>(x0), fy = ys - static_cast<double>(y0);
    const float* top = c.S + y0 * c.width + x0;
    const float a = top[0], b = top[1], cc = top[c.width], e = top[c.width + 1];
    CellTriangle t;
    if (fx + fy <= 1.0) {
        // Offsets (0.25, 0.5) give weights 0.25, 0.5 and 0.25 to a, cc and b.
        t = {{0, 0, 1}, {0, 1, 0}, {a, cc, b}, {1.0 - fx - fy, fy, fx}};
    } else {
        // Offsets (0.75, 0.5) give weights 0.5, 0.25 and 0.25 to b, cc and e. On the shared
        // diagonal the third weight is 0 on either side, so the interpolation is continuous across
        // it.
        t = {{1, 0, 1}, {0, 1, 1}, {b, cc, e}, {1.0 - fy, 1.0 - fx, fx + fy - 1.0}};
    }
    // One missing corner voids the sample. Blending its 0 in would pull the depth towards the
    // camera along the rim of each hole.
    if (t.s[0] == 0.0f || t.s[1] == 0.0f || t.s[2] == 0.0f)
        return 0.0f;
    double I = t.w[0] * t.s[0] + t.w[1] * t.s[1] + t.w[2] * t.s[2];
    if (!facesCamera(t, x0, y0, rays, sourcePanoramic, unitRays))
        return 0.0f;
    // The factors apply to non-panoramic grids alone. A sample of 2 with source factor 1.5 and
    // destination factor 1.2 becomes 2 * 1.5 / 1.2 = 2.5.
    if (!sourcePanoramic)
        I *= sourceFactor;
    if (!destinationPanoramic)
        I /= destinationFactor;
    return static_cast<float>(I);
}

// The rays of four corners of a rectified source: rectifiedDirection's operations in its order.
struct Rays4 {
    __m256d x, y, z;
};

// Sums are rounded in the order they are written, so regrouping them could change the last bits.
// The target attribute lets this compile without AVX2 for the whole program, so callers must have
// checked the processor first.
__attribute__((target("avx2"))) inline Rays4 rectifiedRays4(__m256d tangent, __m256d sin, __m256d cos,
                                                            __m256d term) {
    const __m256d t = _mm256_sub_pd(tangent, term);
    const __m256d norm = _mm256_sqrt_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(t, t), _mm256_mul_pd(sin, sin)), _mm256_mul_pd(cos, cos)));
    // A norm below 1e-20 gives a zero ray: the mask clears the inf or NaN that the division leaves
    // in that lane. The unordered comparison lets a NaN norm through as NaN.
    const __m256d keep = _mm256_cmp_pd(norm, _mm256_set1_pd(1e-20), _CMP_NLT_UQ);
    const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), norm);
    return {_mm256_and_pd(keep, _mm256_mul_pd(t, inverse)), _mm256_and_pd(keep, _mm256_mul_pd(sin, inverse)),
            _mm256_and_pd(keep, _mm256_mul_pd(cos, inverse))};
}

__attribute__((target("avx2"))) inline __m256d dot4(const Rays4& p, const Rays4& q) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(p.x, q.x), _mm256_mul_pd(p.y, q.y)),
                         _mm256_mul_pd(p.z, q.z));
}

// Four pixels at a time of a rectified (unit-ray, panoramic) source: cellSample's arithmetic with
// both triangles computed and the one holding the position kept, so the bits are the same.
// destinationFactor is null for a panoramic destination. Returns how many pixels it wrote (a
// multiple of four); the caller does the rest.
__attribute__((target("avx2"))) int64_t rectifiedCellsAvx2(const CellSource& c, const double* xs,
                                                           const double* ys, const double* destinationFactor,
                                                           int64_t count, float* out) {
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d lastX = _mm256_set1_pd(c.lastX), lastY = _mm256_set1_pd(c.lastY);
    const __m256d third = _mm256_set1_pd(1.0 / 3.0), slant = _mm256_set1_pd(0.0025);
    // Flipping the sign bit with this matches the scalar unary minus for zeros too, which
    // subtracting from 0 would not.
    const __m256d negative = _mm256_set1_pd(-0.0);
    int64_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d x = _mm256_loadu_pd(xs + j), y = _mm256_loadu_pd(ys + j);
        __m256d inside =
            _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ), _mm256_cmp_pd(y, zero, _CMP_GE_OQ));
        inside = _mm256_and_pd(
            inside, _mm256_and_pd(_mm256_cmp_pd(x, lastX, _CMP_LT_OQ), _mm256_cmp_pd(y, lastY, _CMP_LT_OQ)));
        // Ordered comparisons are false for NaN, so such lanes count as outside. When no lane is
        // inside, the four zeros are written here and the corner reads are saved.
        if (_mm256_movemask_pd(inside) == 0) {
            _mm_storeu_ps(out + j, _mm_setzero_ps());
            continue;
        }
        // Lanes outside are moved to position 0, so they read cell (0, 0) instead of memory beyond
        // the source. Their result is masked away at the end. This is why the source needs at
        // least two columns and two rows.
        const __m256d xc = _mm256_and_pd(inside, x), yc = _mm256_and_pd(inside, y);
        const __m128i xi = _mm256_cvttpd_epi32(xc), yi = _mm256_cvttpd_epi32(yc);
        const __m256d fx = _mm256_sub_pd(xc, _mm256_cvtepi32_pd(xi));
        const __m256d fy = _mm256_sub_pd(yc, _mm256_cvtepi32_pd(yi));
        alignas(16) int32_t x0[4], y0[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(x0), xi);
        _mm_store_si128(reinterpret_cast<__m128i*>(y0), yi);
        // The aligned loads below fault on arrays that are not aligned to 32 bytes.
        alignas(32) double a[4], b[4], cc[4], e[4], t0[4], t1[4];
        alignas(32) double sin0[4], cos0[4], term0[4], sin1[4], cos1[4], term1[4];
        for (int k = 0; k < 4; ++k) {
            const float* top = c.S + int64_t(y0[k]) * c.width + x0[k];
            a[k] = top[0], b[k] = top[1], cc[k] = top[c.width], e[k] = top[c.width + 1];
            t0[k] = c.columns[x0[k]], t1[k] = c.columns[x0[k] + 1];
            const GridRays::Row& r0 = c.rows[y0[k]];
            const GridRays::Row& r1 = c.rows[y0[k] + 1];
            sin0[k] = r0.sin, cos0[k] = r0.cos, term0[k] = r0.term;
            sin1[k] = r1.sin, cos1[k] = r1.cos, term1[k] = r1.term;
        }
        // All bits set where the position is in the lower triangle. In the blends below the last
        // operand is the mask, and the one before it is the lower triangle's value.
        const __m256d lower = _mm256_cmp_pd(_mm256_add_pd(fx, fy), one, _CMP_LE_OQ);
        const __m256d A = _mm256_load_pd(a), B = _mm256_load_pd(b), C = _mm256_load_pd(cc);
        const __m256d E = _mm256_load_pd(e);
        // Lower triangle: corners (0, 0), (0, 1), (1, 0); upper: (1, 0), (0, 1), (1, 1).
        const __m256d s0 = _mm256_blendv_pd(B, A, lower), s1 = C, s2 = _mm256_blendv_pd(E, B, lower);
        const __m256d w0 =
            _mm256_blendv_pd(_mm256_sub_pd(one, fy), _mm256_sub_pd(_mm256_sub_pd(one, fx), fy), lower);
        const __m256d w1 = _mm256_blendv_pd(_mm256_sub_pd(one, fx), fy, lower);
        const __m256d w2 = _mm256_blendv_pd(_mm256_sub_pd(_mm256_add_pd(fx, fy), one), fx, lower);
        // A NaN sample counts as nonzero here, as in the scalar test, and is then dropped by the
        // ordered comparisons of the facing test.
        __m256d keep = _mm256_and_pd(inside, _mm256_cmp_pd(s0, zero, _CMP_NEQ_UQ));
        keep = _mm256_and_pd(
            keep, _mm256_and_pd(_mm256_cmp_pd(s1, zero, _CMP_NEQ_UQ), _mm256_cmp_pd(s2, zero, _CMP_NEQ_UQ)));
        const __m256d T0 = _mm256_load_pd(t0), T1 = _mm256_load_pd(t1);
        const __m256d S0 = _mm256_load_pd(sin0), C0 = _mm256_load_pd(cos0), M0 = _mm256_load_pd(term0);
        const __m256d S1 = _mm256_load_pd(sin1), C1 = _mm256_load_pd(cos1), M1 = _mm256_load_pd(term1);
        // Corner 0 is always in the upper row, its column depending on the triangle. Corner 1 is
        // column 0 of the lower row in both, and corner 2 is column 1 with its row depending on
        // the triangle. One blended ray per corner thus replaces computing four.
        const Rays4 q0 = rectifiedRays4(_mm256_blendv_pd(T1, T0, lower), S0, C0, M0);
        const Rays4 q1 = rectifiedRays4(T0, S1, C1, M1);
        const Rays4 q2 = rectifiedRays4(T1, _mm256_blendv_pd(S1, S0, lower), _mm256_blendv_pd(C1, C0, lower),
                                        _mm256_blendv_pd(M1, M0, lower));
        const Rays4 P0{_mm256_mul_pd(s0, q0.x), _mm256_mul_pd(s0, q0.y), _mm256_mul_pd(s0, q0.z)};
        const Rays4 P1{_mm256_mul_pd(s1, q1.x), _mm256_mul_pd(s1, q1.y), _mm256_mul_pd(s1, q1.z)};
        const Rays4 P2{_mm256_mul_pd(s2, q2.x), _mm256_mul_pd(s2, q2.y), _mm256_mul_pd(s2, q2.z)};
        const Rays4 U{_mm256_sub_pd(P1.x, P0.x), _mm256_sub_pd(P1.y, P0.y), _mm256_sub_pd(P1.z, P0.z)};
        const Rays4 V{_mm256_sub_pd(P2.x, P0.x), _mm256_sub_pd(P2.y, P0.y), _mm256_sub_pd(P2.z, P0.z)};
        const Rays4 N{_mm256_sub_pd(_mm256_mul_pd(U.y, V.z), _mm256_mul_pd(U.z, V.y)),
                      _mm256_sub_pd(_mm256_mul_pd(U.z, V.x), _mm256_mul_pd(U.x, V.z)),
                      _mm256_sub_pd(_mm256_mul_pd(U.x, V.y), _mm256_mul_pd(U.y, V.x))};
        const Rays4 G{_mm256_mul_pd(third, _mm256_add_pd(_mm256_add_pd(P0.x, P1.x), P2.x)),
                      _mm256_mul_pd(third, _mm256_add_pd(_mm256_add_pd(P0.y, P1.y), P2.y)),
                      _mm256_mul_pd(third, _mm256_add_pd(_mm256_add_pd(P0.z, P1.z), P2.z))};
        const __m256d z = _mm256_xor_pd(dot4(G, N), negative);
        const __m256d faces =
            _mm256_and_pd(_mm256_cmp_pd(z, zero, _CMP_GE_OQ),
                          _mm256_cmp_pd(_mm256_mul_pd(_mm256_mul_pd(dot4(G, G), slant), dot4(N, N)),
                                        _mm256_mul_pd(z, z), _CMP_LE_OQ));
        keep = _mm256_and_pd(keep, faces);
        // No source factor is applied, since this kernel takes rectified sources, which are
        // panoramic.
        __m256d I =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w0, s0), _mm256_mul_pd(w1, s1)), _mm256_mul_pd(w2, s2));
        if (destinationFactor)
            I = _mm256_div_pd(I, _mm256_loadu_pd(destinationFactor + j));
        // Clearing a rejected lane to zero bits yields 0.0f, the scalar path's value for no depth.
        _mm_storeu_ps(out + j, _mm256_cvtpd_ps(_mm256_and_pd(keep, I)));
    }
    return j;
}

}  // namespace

// For each destination pixel, finds its position in the source and interpolates the depth there.
// Just the pixels of destination are written: its size, camera and transform are used as the
// caller set them. The result is true on every return, even with no pixels to fill.
bool warpDepthImage(const DepthImage& source, DepthImage& destination, const std::function<void()>& heard) {
    if (!destination.data)
        return true;
    const int64_t width = static_cast<int64_t>(destination.width);
    const int64_t height = static_cast<int64_t>(destination.height);
    // Without source pixels the destination is cleared, so it does not keep old depths.
    if (!source.data) {
        std::fill(destination.data, destination.data + width * height, 0.0f);
        return true;
    }
    const DepthWarpMapping mapping(source, destination);
    const int64_t sw = static_cast<int64_t>(source.width), sh = static_cast<int64_t>(source.height);
    const GridRays sourceRays(source.camera, source.width, source.height);
    const CellSource cells{source.data,
                           sw,
                           static_cast<double>(sw) - 1.0,
                           static_cast<double>(sh) - 1.0,
                           sourceRays.columns(),
                           sourceRays.rows()};
    const bool sourcePanoramic = mapping.sourcePanoramic();
    // Other panoramic types are normalised in facesCamera; for this one the division is skipped.
    const bool unitRays = source.camera.type == Calibration::TransverseSpherical;
    const bool destinationPanoramic = mapping.destinationPanoramic();
    // Looking up a cached ray pays off only where computing it costs more than the search.
    const bool cacheCorners = !sourceRays.cheap();
    // The vector kernel's cell corners are 32-bit and it reads a whole cell of every lane.
    const bool vectorCells = unitRays && (cpuFeatures() & kCpuAvx2) && sw >= 2 && sh >= 2 &&
                             sw < (int64_t(1) << 31) && sh < (int64_t(1) << 31);
    // A row's positions and factors, one set per thread of the pieces' team.
    const std::size_t n = static_cast<std::size_t>(width);
    // Sized before the threads start: they index it without a lock, so the outer vector must not
    // grow while they run.
    std::vector<std::vector<double>> buffers(static_cast<std::size_t>(omp_get_max_threads()));
    forRowPieces(width, height, heard, [&](int64_t i) {
        std::vector<double>& buffer = buffers[static_cast<std::size_t>(omp_get_thread_num())];
        // Allocates on a thread's first row and does nothing on later ones. The pointers are taken
        // afterwards because growing moves the storage.
        buffer.resize(4 * n);
        double *xs = buffer.data(), *ys = xs + n, *sourceFactor = ys + n,
               *destinationFactor = sourceFactor + n;
        float* row = destination.data + i * width;
        mapping.row(i, xs, ys, sourceFactor, destinationFactor);
        int64_t j = 0;
        // With a width of 10 the kernel writes pixels 0 to 7 and returns 8, and the scalar loop
        // fills 8 and 9. Without the kernel j stays 0 and the loop does the whole row.
        if (vectorCells)
            j = rectifiedCellsAvx2(cells, xs, ys, destinationPanoramic ? nullptr : destinationFactor, width,
                                   row);
        // A new cache per row keeps it private to the thread; starting empty costs a few
        // recomputed rays and does not affect the result.
        CornerRays corners(sourceRays);
        for (; j < width; ++j)
            row[j] = cacheCorners ? cellSample(cells, xs[j], ys[j], sourceFactor[j], destinationFactor[j],
                                               corners, sourcePanoramic, unitRays, destinationPanoramic)
                                  : cellSample(cells, xs[j], ys[j], sourceFactor[j], destinationFactor[j],
                                               sourceRays, sourcePanoramic, unitRays, destinationPanoramic);
    });
    return true;
}
