#include "document/image_operations/image_warp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "document/image_operations/image_resampling.h"
#include "document/image_operations/image_sampling.h"
#include "numerics/cpu_features.h"

namespace {

// A mapping of single pixel centres, applied along a row.
template <class Map>
struct PointRowMap {
    Map map;
    uint64_t width;

    void operator()(int64_t y, double* us, double* vs) const {
        const double cy = static_cast<double>(y) + 0.5;
        for (uint64_t x = 0; x < width; ++x) {
            const ImagePoint p = map(static_cast<double>(x) + 0.5, cy);
            us[x] = p.u;
            vs[x] = p.v;
        }
    }
};

// Fills every pixel of dst from src at map(centre); rows over OpenMP threads when parallel.
template <class T, class Map>
void sampleAll(const image<T>& src, image<T>& dst, const Map& map, bool parallel) {
    image_sampling::sampleRows<image_sampling::Edge::ExtrapolateFirst>(
        src, dst, PointRowMap<Map>{map, dst.width}, parallel);
}

// The row mappings below write the positions of the per-point functions (applyHomography,
// Calibration::distortPoint, Calibration::project) with their expressions in the same order, so
// the positions are bit for bit theirs; written as plain loops over a row without calls or
// branches the compiler cannot turn into selections, they run on vector instructions.

bool distorts(const Calibration& K) {
    return K.type == Calibration::Frame || K.type == Calibration::Fisheye ||
           K.type == Calibration::EquisolidFisheye;
}

// The centres' (x + 0.5 - c) / f for x = 0 .. n - 1: the normalised coordinate of every column,
// which the mappings below take from this table for every row when the camera has no skew (skew x
// y adds a zero then, so the values are those computed per pixel).
std::vector<double> normalisedColumns(uint64_t n, double c, double f) {
    std::vector<double> t(n);
    for (uint64_t x = 0; x < n; ++x)
        t[x] = (static_cast<double>(x) + 0.5 - c) / f;
    return t;
}

// The distortion of one normalised position as K.distortPoint computes it.
struct Distortion {
    double fx, fy, cx, cy, skew, k1, k2, k3, k4, p1, p2;

    explicit Distortion(const Calibration& K)
        : fx(K.fx),
          fy(K.fy),
          cx(K.cx),
          cy(K.cy),
          skew(K.skew),
          k1(K.k1),
          k2(K.k2),
          k3(K.k3),
          k4(K.k4),
          p1(K.p1),
          p2(K.p2) {}

    void apply(double xn, double yn, double& u, double& v) const {
        const double r2 = xn * xn + yn * yn;
        const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * k4)));
        const double xd = xn * radial + 2.0 * p1 * xn * yn + p2 * (r2 + 2.0 * xn * xn);
        const double yd = yn * radial + p1 * (r2 + 2.0 * yn * yn) + 2.0 * p2 * xn * yn;
        u = fx * xd + skew * yd + cx;
        v = fy * yd + cy;
    }
};

// The row kernels below are built twice, for the baseline and for AVX2, which handles twice the
// divisions per step, and chosen by cpuFeatures(); neither fuses a multiply and add, so the
// positions are the same bits on either form.
#define LUMAK_ROW_KERNEL __attribute__((always_inline)) inline
#define LUMAK_AVX2_FORM __attribute__((target("avx2")))

// K.distortPoint of n positions, in place; nothing for the types it leaves unchanged.
LUMAK_ROW_KERNEL void distortRowLoop(const Calibration& K, double* __restrict us, double* __restrict vs,
                                     uint64_t n) {
    if (!distorts(K))
        return;
    const Distortion d(K);
    for (uint64_t i = 0; i < n; ++i) {
        const double yn = (vs[i] - d.cy) / d.fy;
        const double xn = (us[i] - d.cx - d.skew * yn) / d.fx;
        d.apply(xn, yn, us[i], vs[i]);
    }
}

void distortRowPlain(const Calibration& K, double* __restrict us, double* __restrict vs, uint64_t n) {
    distortRowLoop(K, us, vs, n);
}
LUMAK_AVX2_FORM void distortRowAvx2(const Calibration& K, double* __restrict us, double* __restrict vs,
                                    uint64_t n) {
    distortRowLoop(K, us, vs, n);
}
void distortRow(const Calibration& K, double* us, double* vs, uint64_t n) {
    if (cpuFeatures() & kCpuAvx2)
        distortRowAvx2(K, us, vs, n);
    else
        distortRowPlain(K, us, vs, n);
}

// K.distortPoint of the centres of row y, the normalised columns taken from the table.
LUMAK_ROW_KERNEL void distortCentreRowLoop(const Calibration& K, const double* __restrict columns, int64_t y,
                                           double* __restrict us, double* __restrict vs, uint64_t n) {
    const Distortion d(K);
    const double yn = (static_cast<double>(y) + 0.5 - d.cy) / d.fy;
    for (uint64_t i = 0; i < n; ++i)
        d.apply(columns[i], yn, us[i], vs[i]);
}

void distortCentreRowPlain(const Calibration& K, const double* __restrict columns, int64_t y,
                           double* __restrict us, double* __restrict vs, uint64_t n) {
    distortCentreRowLoop(K, columns, y, us, vs, n);
}
LUMAK_AVX2_FORM void distortCentreRowAvx2(const Calibration& K, const double* __restrict columns, int64_t y,
                                          double* __restrict us, double* __restrict vs, uint64_t n) {
    distortCentreRowLoop(K, columns, y, us, vs, n);
}
void distortCentreRow(const Calibration& K, const double* columns, int64_t y, double* us, double* vs,
                      uint64_t n) {
    if (cpuFeatures() & kCpuAvx2)
        distortCentreRowAvx2(K, columns, y, us, vs, n);
    else
        distortCentreRowPlain(K, columns, y, us, vs, n);
}

// applyHomography of the centres of row y.
LUMAK_ROW_KERNEL void homographyRowLoop(const matrix3d& H, int64_t y, int32_t n, double* __restrict us,
                                        double* __restrict vs) {
    const double py = static_cast<double>(y) + 0.5;
    const double h0 = H[0], h1 = H[1], h2 = H[2], h3 = H[3], h4 = H[4], h5 = H[5], h6 = H[6], h7 = H[7],
                 h8 = H[8];
    // A 32-bit counter: 64-bit integers have no vector conversion to double.
    for (int32_t x = 0; x < n; ++x) {
        const double px = static_cast<double>(x) + 0.5;
        const double w = h6 * px + h7 * py + h8;
        us[x] = (h0 * px + h1 * py + h2) / w;
        vs[x] = (h3 * px + h4 * py + h5) / w;
    }
}

void homographyRowPlain(const matrix3d& H, int64_t y, int32_t n, double* __restrict us,
                        double* __restrict vs) {
    homographyRowLoop(H, y, n, us, vs);
}
LUMAK_AVX2_FORM void homographyRowAvx2(const matrix3d& H, int64_t y, int32_t n, double* __restrict us,
                                       double* __restrict vs) {
    homographyRowLoop(H, y, n, us, vs);
}
void homographyRow(const matrix3d& H, int64_t y, int32_t n, double* us, double* vs) {
    if (cpuFeatures() & kCpuAvx2)
        homographyRowAvx2(H, y, n, us, vs);
    else
        homographyRowPlain(H, y, n, us, vs);
}

// Target centres through the homography H (target centre to distortion-free source position),
// then the lens distortion of K.
struct HomographyRowMap {
    matrix3d H;
    Calibration K;
    uint64_t width;

    void operator()(int64_t y, double* us, double* vs) const {
        homographyRow(H, y, static_cast<int32_t>(width), us, vs);
        distortRow(K, us, vs, width);
    }
};

// Target centres through the lens distortion of K.
struct DistortionRowMap {
    Calibration K;
    uint64_t width;
    std::vector<double> columns;  // normalised columns, when K has no skew and distorts

    DistortionRowMap(const Calibration& K, uint64_t width) : K(K), width(width) {
        if (distorts(K) && K.skew == 0.0)
            columns = normalisedColumns(width, K.cx, K.fx);
    }

    void operator()(int64_t y, double* us, double* vs) const {
        if (!columns.empty())
            return distortCentreRow(K, columns.data(), y, us, vs, width);
        const double py = static_cast<double>(y) + 0.5;
        const int32_t n = static_cast<int32_t>(width);
        for (int32_t x = 0; x < n; ++x) {
            us[x] = static_cast<double>(x) + 0.5;
            vs[x] = py;
        }
        distortRow(K, us, vs, width);
    }
};

// Samples the source through the homography H (target centre to distortion-free source position),
// then the lens distortion of K.
template <class T>
void sampleThroughHomography(const image<T>& src, image<T>& dst, const matrix3d& H, const Calibration& K) {
    image_sampling::sampleRows<image_sampling::Edge::ExtrapolateFirst>(
        src, dst, HomographyRowMap{H, K, dst.width}, true);
}

// A frame camera without distortion: Calibration::unproject's fixed-point steps leave its rays
// unchanged, so they can be skipped, which is most of the cost per pixel.
bool hasPlainRays(const Calibration& K) {
    return (K.type == Calibration::Pinhole || K.type == Calibration::Frame) && K.k1 == 0.0 && K.k2 == 0.0 &&
           K.k3 == 0.0 && K.k4 == 0.0 && K.p1 == 0.0 && K.p2 == 0.0;
}

// The rays of target row y projected into the source. Without branches, so that the loop runs on
// vector instructions: every division is done and its result selected (which needs the compiler
// to know that floating-point operations do not trap; the values are the same), and a ray in the
// camera plane (Z = 0) is behind the source camera anyway. For the frame model a ray whose r2
// passes the distortion limit gives NaN here; the caller maps those again with the limit, which is
// rare, since the limit lies where the polynomial stops growing. Returns how many rays gave NaN. Not inlined
// into the sampling loop, where the compiler no longer sees that the rows do not alias. Clang
// multi-versions no templates and has no optimize attribute (its floating-point operations do not
// trap by default), so there the kernel is built once for the baseline; the values are the same.
#if defined(__clang__)
#define LUMAK_PLAIN_RAY_FORM __attribute__((noinline))
#define LUMAK_PLAIN_RAY_LOOP LUMAK_ROW_KERNEL
#else
#define LUMAK_PLAIN_RAY_FORM __attribute__((noinline, optimize("no-trapping-math")))
#define LUMAK_PLAIN_RAY_LOOP LUMAK_ROW_KERNEL __attribute__((optimize("no-trapping-math")))
#endif
template <bool Pinhole>
LUMAK_PLAIN_RAY_LOOP int64_t mapPlainRayRowLoop(const matrix3d& R, const Calibration& Ks, const Calibration& Kt,
                                            const double* __restrict columns, int64_t y, int32_t n,
                                            double* __restrict us, double* __restrict vs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double dy = (static_cast<double>(y) + 0.5 - Kt.cy) / Kt.fy;
    const double r00 = R(0, 0), r01 = R(0, 1), r02 = R(0, 2), r10 = R(1, 0), r11 = R(1, 1), r12 = R(1, 2),
                 r20 = R(2, 0), r21 = R(2, 1), r22 = R(2, 2);
    const double fx = Ks.fx, fy = Ks.fy, cx = Ks.cx, cy = Ks.cy, skew = Ks.skew;
    const double k1 = Ks.k1, k2 = Ks.k2, k3 = Ks.k3, k4 = Ks.k4, p1 = Ks.p1, p2 = Ks.p2;
    const double limit = Ks.distortionLimit;
    int64_t invalid = 0;
    for (int32_t x = 0; x < n; ++x) {
        const double dx = columns[x];
        const double X = r00 * dx + r01 * dy + r02 * 1.0;
        const double Y = r10 * dx + r11 * dy + r12 * 1.0;
        const double Z = r20 * dx + r21 * dy + r22 * 1.0;
        const double w = 1.0 / Z;
        const double px = X * w, py = Y * w;
        double u, v;
        bool valid = Z > 0.0;
        if (Pinhole) {
            u = fx * px + skew * py + cx;
            v = fy * py + cy;
        } else {
            const double r2 = px * px + py * py;
            valid = valid && !(r2 > limit);
            const double radial = r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * k4)));
            const double xd = px * (1.0 + radial) + p2 * (r2 + 2.0 * px * px) + 2.0 * p1 * px * py;
            const double yd = py * (1.0 + radial) + p1 * (r2 + 2.0 * py * py) + 2.0 * p2 * px * py;
            u = fx * xd + skew * yd + cx;
            v = fy * yd + cy;
        }
        us[x] = valid ? u : nan;
        vs[x] = valid ? v : nan;
        invalid += valid ? 0 : 1;
    }
    return invalid;
}
template <bool Pinhole>
LUMAK_PLAIN_RAY_FORM int64_t mapPlainRayRowPlain(const matrix3d& R, const Calibration& Ks, const Calibration& Kt,
                                                 const double* __restrict columns, int64_t y, int32_t n,
                                                 double* __restrict us, double* __restrict vs) {
    return mapPlainRayRowLoop<Pinhole>(R, Ks, Kt, columns, y, n, us, vs);
}
template <bool Pinhole>
LUMAK_PLAIN_RAY_FORM LUMAK_AVX2_FORM int64_t mapPlainRayRowAvx2(const matrix3d& R, const Calibration& Ks,
                                                                const Calibration& Kt,
                                                                const double* __restrict columns, int64_t y,
                                                                int32_t n, double* __restrict us,
                                                                double* __restrict vs) {
    return mapPlainRayRowLoop<Pinhole>(R, Ks, Kt, columns, y, n, us, vs);
}
template <bool Pinhole>
int64_t mapPlainRayRow(const matrix3d& R, const Calibration& Ks, const Calibration& Kt, const double* columns,
                       int64_t y, int32_t n, double* us, double* vs) {
    return (cpuFeatures() & kCpuAvx2) ? mapPlainRayRowAvx2<Pinhole>(R, Ks, Kt, columns, y, n, us, vs)
                                      : mapPlainRayRowPlain<Pinhole>(R, Ks, Kt, columns, y, n, us, vs);
}
#undef LUMAK_PLAIN_RAY_FORM
#undef LUMAK_PLAIN_RAY_LOOP

// The ray of target pixel (x, y) projected into the source as the generic reprojection does;
// NaN for a ray not in front of the source camera.
ImagePoint projectPlainRay(const matrix3d& R, const Calibration& Ks, const Calibration& Kt, double x,
                           double y) {
    vector3d d;
    d.y = (y - Kt.cy) / Kt.fy;
    d.x = (x - Kt.cx - Kt.skew * d.y) / Kt.fx;
    d.z = 1.0;
    vector3d e;
    transformVector3(R, d, false, e);
    if (!(e.z > 0.0)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return ImagePoint(nan, nan);
    }
    return Ks.project(e);
}

// Reprojection from a target camera with plain rays into a pinhole or frame source: the ray of a
// target centre turned by R and projected by Ks; rays not in front of the source give NaN.
struct PlainRayRowMap {
    matrix3d R;
    Calibration Ks, Kt;
    uint64_t width;
    // The rays' x: the same for every row when Kt has no skew, else this thread's copy computes
    // them for each row.
    mutable std::vector<double> columns;

    PlainRayRowMap(const matrix3d& R, const Calibration& Ks, const Calibration& Kt, uint64_t width)
        : R(R), Ks(Ks), Kt(Kt), width(width), columns(normalisedColumns(width, Kt.cx, Kt.fx)) {}

    void operator()(int64_t y, double* us, double* vs) const {
        const int32_t n = static_cast<int32_t>(width);
        if (Kt.skew != 0.0) {
            const double dy = (static_cast<double>(y) + 0.5 - Kt.cy) / Kt.fy;
            for (int32_t x = 0; x < n; ++x)
                columns[x] = (static_cast<double>(x) + 0.5 - Kt.cx - Kt.skew * dy) / Kt.fx;
        }
        const double* table = columns.data();
        if (Ks.type == Calibration::Pinhole) {
            mapPlainRayRow<true>(R, Ks, Kt, table, y, n, us, vs);
            return;
        }
        if (mapPlainRayRow<false>(R, Ks, Kt, table, y, n, us, vs) == 0)
            return;
        const double py = static_cast<double>(y) + 0.5;
        for (int32_t x = 0; x < n; ++x)
            if (std::isnan(us[x])) {
                const ImagePoint p = projectPlainRay(R, Ks, Kt, static_cast<double>(x) + 0.5, py);
                us[x] = p.u;
                vs[x] = p.v;
            }
    }
};

template <class T>
std::unique_ptr<image<T>> reproject(const image<T>* source, const matrix4d& Ts, const matrix4d& Tt,
                                    const Calibration& Ks, const Calibration& Kt, bool parallel) {
    if (!source)
        return nullptr;
    std::unique_ptr<image<T>> out(new image<T>(Kt.width, Kt.height, source->channels));
    const matrix3d R = rotationWithoutScale(multiplyMatrix4x4(invertMatrix4x4(Ts), Tt));
    // The frame models project rays from behind the camera onto the image too.
    const bool needsFront = !Ks.isPanoramic();
    const bool plainRays = hasPlainRays(Kt);
    if (plainRays && (Ks.type == Calibration::Pinhole || Ks.type == Calibration::Frame)) {
        image_sampling::sampleRows<image_sampling::Edge::ExtrapolateFirst>(
            *source, *out, PlainRayRowMap(R, Ks, Kt, out->width), parallel);
        out->setChannelLayout(source->channelLayout());
        return out;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    sampleAll(
        *source, *out,
        [R, Ks, Kt, needsFront, plainRays, nan](double x, double y) {
            vector3d d;
            if (plainRays) {
                d.y = (y - Kt.cy) / Kt.fy;
                d.x = (x - Kt.cx - Kt.skew * d.y) / Kt.fx;
                d.z = 1.0;
            } else {
                d = Kt.unproject(x, y);
            }
            vector3d e;
            transformVector3(R, d, false, e);
            if (needsFront && !(e.z > 0.0))
                return ImagePoint(nan, nan);
            return Ks.project(e);
        },
        parallel);
    out->setChannelLayout(source->channelLayout());
    return out;
}

}  // namespace

ImagePoint applyHomography(const matrix3d& H, const ImagePoint& p) {
    const double w = H[6] * p.u + H[7] * p.v + H[8];
    return {(H[0] * p.u + H[1] * p.v + H[2]) / w, (H[3] * p.u + H[4] * p.v + H[5]) / w};
}

template <class T>
bool warpImage(const image<T>* source, image<T>* target, const matrix3d& H, const Calibration& K) {
    if (!source || !target || source->channels != target->channels)
        return false;
    sampleThroughHomography(*source, *target, invertMatrix3x3(H), K);
    return true;
}

bool warpImageScaled(const image<unsigned char>* reduced, image<unsigned char>* target, const matrix3d& H,
                     const Calibration& K, int factor) {
    if (factor == 1)
        return warpImage(reduced, target, H, K);
    if (factor < 1)
        return false;
    const double f = factor;
    matrix3d Hs = H;
    for (int r = 0; r < 3; ++r) {
        Hs(r, 0) *= f;
        Hs(r, 1) *= f;
    }
    Calibration Ks = K;
    Ks.fx /= f;
    Ks.fy /= f;
    Ks.cx /= f;
    Ks.cy /= f;
    Ks.skew /= f;
    return warpImage(reduced, target, Hs, Ks);
}

bool warpImageScaledFromFullSize(const image<unsigned char>* full, image<unsigned char>* target,
                                 const matrix3d& H, const Calibration& K, int factor) {
    if (factor == 1)
        return warpImage(full, target, H, K);
    if (!full || !target || full->channels != target->channels)
        return false;
    const std::unique_ptr<image<unsigned char>> reduced = downsampleImage(full, factor);
    if (!reduced)
        return false;
    return warpImageScaled(reduced.get(), target, H, K, factor);
}

template <class T>
bool warpImageByTransforms(const image<T>* source, image<T>* target, const matrix4d& A, const matrix4d& B,
                           const Calibration& K) {
    // Both images are read through their channel counts: a mismatch would overrun one of them.
    if (!source || !target || source->channels != target->channels)
        return false;
    matrix3d A3, B3;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            A3(r, c) = A(r, c);
            B3(r, c) = B(r, c);
        }
    sampleThroughHomography(*source, *target, multiplyMatrix3x3(A3, invertMatrix3x3(B3)), K);
    return true;
}

template <class T>
std::unique_ptr<image<T>> undistortImage(const image<T>* source, const Calibration& K) {
    if (!source)
        return nullptr;
    std::unique_ptr<image<T>> out(new image<T>(source->width, source->height, source->channels));
    out->setChannelLayout(source->channelLayout());
    image_sampling::sampleRows<image_sampling::Edge::ExtrapolateFirst>(*source, *out,
                                                                       DistortionRowMap(K, out->width), true);
    return out;
}

template <class T>
std::unique_ptr<image<T>> reprojectImage(const image<T>* source, const matrix4d& Ts, const matrix4d& Tt,
                                         const Calibration& Ks, const Calibration& Kt) {
    return reproject(source, Ts, Tt, Ks, Kt, false);
}

template <class T>
std::unique_ptr<image<T>> reprojectImageParallel(const image<T>* source, const matrix4d& Ts,
                                                 const matrix4d& Tt, const Calibration& Ks,
                                                 const Calibration& Kt) {
    return reproject(source, Ts, Tt, Ks, Kt, true);
}

template bool warpImage<unsigned char>(const image<unsigned char>*, image<unsigned char>*, const matrix3d&,
                                       const Calibration&);
template bool warpImage<unsigned short>(const image<unsigned short>*, image<unsigned short>*, const matrix3d&,
                                        const Calibration&);
template bool warpImage<float>(const image<float>*, image<float>*, const matrix3d&, const Calibration&);

template bool warpImageByTransforms<unsigned char>(const image<unsigned char>*, image<unsigned char>*,
                                                   const matrix4d&, const matrix4d&, const Calibration&);
template bool warpImageByTransforms<float>(const image<float>*, image<float>*, const matrix4d&,
                                           const matrix4d&, const Calibration&);

template std::unique_ptr<image<unsigned char>> undistortImage<unsigned char>(const image<unsigned char>*,
                                                                             const Calibration&);
template std::unique_ptr<image<float>> undistortImage<float>(const image<float>*, const Calibration&);

template std::unique_ptr<image<unsigned char>> reprojectImage<unsigned char>(const image<unsigned char>*,
                                                                             const matrix4d&, const matrix4d&,
                                                                             const Calibration&,
                                                                             const Calibration&);
template std::unique_ptr<image<float>> reprojectImage<float>(const image<float>*, const matrix4d&,
                                                             const matrix4d&, const Calibration&,
                                                             const Calibration&);

template std::unique_ptr<image<unsigned char>> reprojectImageParallel<unsigned char>(
    const image<unsigned char>*, const matrix4d&, const matrix4d&, const Calibration&, const Calibration&);
template std::unique_ptr<image<unsigned short>> reprojectImageParallel<unsigned short>(
    const image<unsigned short>*, const matrix4d&, const matrix4d&, const Calibration&, const Calibration&);
template std::unique_ptr<image<float>> reprojectImageParallel<float>(const image<float>*, const matrix4d&,
                                                                     const matrix4d&, const Calibration&,
                                                                     const Calibration&);
