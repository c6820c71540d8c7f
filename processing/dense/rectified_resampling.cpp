#include "processing/dense/rectified_resampling.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "document/image_operations/image_sampling.h"

namespace {

// Source positions of a row of rectified pixels. For the rectified type the column tangents are
// computed once for the image and the row angle once per row, with the same expressions as
// unprojectRectified, so the rays are those of unprojectRectified.
struct RectifiedRowMap {
    CorrectedCalibration rectified;
    Calibration camera;
    matrix3d R;                                 // rectified directions to camera directions
    const std::vector<double>* columnTangents;  // empty unless the grid is of the rectified type
    bool needsFront;
    uint64_t width;

    void operator()(int64_t y, double* us, double* vs) const {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double v = static_cast<double>(y) + 0.5;
        const bool spherical = !columnTangents->empty();
        double sinTheta = 0.0, cosTheta = 0.0, correction = 0.0;
        if (spherical) {
            const double theta = (v - rectified.cy) / rectified.fy;
            cosTheta = std::cos(theta);
            sinTheta = std::sin(theta);
            correction = rectified.correction(cosTheta, sinTheta);
        }
        for (uint64_t x = 0; x < width; ++x) {
            const vector3d d = spherical
                                   ? rectifiedDirection((*columnTangents)[x], sinTheta, cosTheta, correction)
                                   : unprojectRectified(rectified, {static_cast<double>(x) + 0.5, v});
            vector3d e;
            transformVector3(R, d, false, e);
            if (needsFront && !(e.z > 0.0)) {
                us[x] = vs[x] = nan;
                continue;
            }
            const ImagePoint p = camera.project(e);
            us[x] = p.u;
            vs[x] = p.v;
        }
    }
};

template <class T>
std::unique_ptr<image<T>> resample(const image<T>* source, const matrix4d& cameraTransform,
                                   const matrix4d& rectifiedTransform, const Calibration& camera,
                                   const CorrectedCalibration& rectified) {
    if (!source)
        return nullptr;
    std::unique_ptr<image<T>> out(new image<T>(rectified.width, rectified.height, source->channels));
    out->setChannelLayout(source->channelLayout());
    std::vector<double> tangents;
    if (rectified.type == Calibration::TransverseSpherical) {
        tangents.resize(rectified.width);
        for (uint64_t x = 0; x < rectified.width; ++x)
            tangents[x] = rectifiedColumnTangent(rectified, static_cast<double>(x) + 0.5);
    }
    const RectifiedRowMap map{
        rectified,
        camera,
        rotationWithoutScale(multiplyMatrix4x4(invertMatrix4x4(cameraTransform), rectifiedTransform)),
        &tangents,
        !camera.isPanoramic(),
        rectified.width};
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
