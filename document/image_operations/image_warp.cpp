#include "document/image_operations/image_warp.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "document/image_operations/image_resampling.h"
#include "document/image_operations/image_sampling.h"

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

// Samples the source through the homography H (target centre to distortion-free source position),
// then the lens distortion of K.
template <class T>
void sampleThroughHomography(const image<T>& src, image<T>& dst, const matrix3d& H, const Calibration& K) {
    sampleAll(
        src, dst, [H, K](double x, double y) { return K.distortPoint(applyHomography(H, ImagePoint(x, y))); },
        true);
}

// A frame camera without distortion: Calibration::unproject's fixed-point steps leave its rays
// unchanged, so they can be skipped, which is most of the cost per pixel.
bool hasPlainRays(const Calibration& K) {
    return (K.type == Calibration::Pinhole || K.type == Calibration::Frame) && K.k1 == 0.0 && K.k2 == 0.0 &&
           K.k3 == 0.0 && K.k4 == 0.0 && K.p1 == 0.0 && K.p2 == 0.0;
}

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
    sampleAll(
        *source, *out, [K](double x, double y) { return K.distortPoint(ImagePoint(x, y)); }, true);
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
