#include "processing/dense/rectified_resampling.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "document/image_operations/image_sampling.h"

RectificationRowMap::RectificationRowMap(const matrix4d& cameraTransform, const matrix4d& rectifiedTransform,
                                         const Calibration& camera, const CorrectedCalibration& rectified)
    : rectified_(rectified),
      camera_(camera),
      R_(rotationWithoutScale(multiplyMatrix4x4(invertMatrix4x4(cameraTransform), rectifiedTransform))),
      needsFront_(!camera.isPanoramic()) {
    if (rectified.type == Calibration::TransverseSpherical) {
        columnTangents_.resize(rectified.width);
        for (uint64_t x = 0; x < rectified.width; ++x)
            columnTangents_[x] = rectifiedColumnTangent(rectified, static_cast<double>(x) + 0.5);
    }
}

void RectificationRowMap::operator()(int64_t y, double* us, double* vs) const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double v = static_cast<double>(y) + 0.5;
    const bool spherical = !columnTangents_.empty();
    double sinTheta = 0.0, cosTheta = 0.0, correction = 0.0;
    if (spherical) {
        const double theta = (v - rectified_.cy) / rectified_.fy;
        cosTheta = std::cos(theta);
        sinTheta = std::sin(theta);
        correction = rectified_.correction(cosTheta, sinTheta);
    }
    const uint64_t width = rectified_.width;
    for (uint64_t x = 0; x < width; ++x) {
        const vector3d d = spherical ? rectifiedDirection(columnTangents_[x], sinTheta, cosTheta, correction)
                                     : unprojectRectified(rectified_, {static_cast<double>(x) + 0.5, v});
        vector3d e;
        transformVector3(R_, d, false, e);
        if (needsFront_ && !(e.z > 0.0)) {
            us[x] = vs[x] = nan;
            continue;
        }
        const ImagePoint p = camera_.project(e);
        us[x] = p.u;
        vs[x] = p.v;
    }
}

namespace {

template <class T>
std::unique_ptr<image<T>> resample(const image<T>* source, const matrix4d& cameraTransform,
                                   const matrix4d& rectifiedTransform, const Calibration& camera,
                                   const CorrectedCalibration& rectified) {
    if (!source)
        return nullptr;
    std::unique_ptr<image<T>> out(new image<T>(rectified.width, rectified.height, source->channels));
    out->setChannelLayout(source->channelLayout());
    const RectificationRowMap map(cameraTransform, rectifiedTransform, camera, rectified);
    image_sampling::sampleRows<image_sampling::Edge::CellsOnly>(*source, *out, map, true);
    return out;
}

}  // namespace

std::unique_ptr<image<unsigned char>> resampleToRectified(const image<unsigned char>* source,
                                                          const matrix4d& cameraTransform,
                                                          const matrix4d& rectifiedTransform,
                                                          const Calibration& camera,
                                                          const CorrectedCalibration& rectified) {
    return resample(source, cameraTransform, rectifiedTransform, camera, rectified);
}

std::unique_ptr<image<float>> resampleToRectified(const image<float>* source, const matrix4d& cameraTransform,
                                                  const matrix4d& rectifiedTransform,
                                                  const Calibration& camera,
                                                  const CorrectedCalibration& rectified) {
    return resample(source, cameraTransform, rectifiedTransform, camera, rectified);
}
