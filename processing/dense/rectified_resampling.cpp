/*
 * Resamples a photo of a pair into its rectified grid by working out, for each output pixel, where
 * in the photo it comes from. resample builds one RectificationRowMap, splits the output into
 * pieces of rows and has the sampler fill each piece in place. For a row, the map turns pixel
 * centres into rectified directions, rotates them into the camera frame and projects them. The map
 * is complete before the pieces start and they only read it.
 */
#include "processing/dense/rectified_resampling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "document/image_operations/image_sampling.h"
#include "processing/dense/heard_blocks.h"

// Only the rotation from the rectified frame to the camera frame is kept, without scale, because
// directions are mapped and not points.
RectificationRowMap::RectificationRowMap(const matrix4d& cameraTransform, const matrix4d& rectifiedTransform,
                                         const Calibration& camera, const CorrectedCalibration& rectified)
    : rectified_(rectified),
      camera_(camera),
      R_(rotationWithoutScale(multiplyMatrix4x4(invertMatrix4x4(cameraTransform), rectifiedTransform))),
      needsFront_(!camera.isPanoramic()) {
    // A column's tangent does not depend on the row, so it is computed once here. The filled
    // vector also tells operator() that the grid is spherical.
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
        // A direction beside or behind such a camera has no valid image position, so both
        // coordinates become NaN. The negated test catches a NaN e.z as well.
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

// A photo of a pair is seconds on one loaded thread at the finest quality: it is resampled in
// pieces of rows, a multiple of the 8-bit sampling's bands, so that a cancel is heard between.
constexpr int64_t kPiecePixels = 65536, kPieceRowStep = 8;

// The map of the rows of a piece starting at row first.
struct PieceRows {
    // Not owned: the map has to outlive the sampling of the piece.
    const RectificationRowMap* map;
    int64_t first;
    // Rows count from 0 within a piece: row 3 of a piece starting at 72 is row 75 of the grid.
    void operator()(int64_t y, double* us, double* vs) const { (*map)(first + y, us, vs); }
};

template <class T>
std::unique_ptr<image<T>> resample(const image<T>* source, const matrix4d& cameraTransform,
                                   const matrix4d& rectifiedTransform, const Calibration& camera,
                                   const CorrectedCalibration& rectified,
                                   const std::function<void(double)>& heard) {
    if (!source)
        return nullptr;
    std::unique_ptr<image<T>> out(new image<T>(rectified.width, rectified.height, source->channels));
    out->setChannelLayout(source->channelLayout());
    const RectificationRowMap map(cameraTransform, rectifiedTransform, camera, rectified);
    const int64_t width = static_cast<int64_t>(out->width), rows = static_cast<int64_t>(out->height);
    const int64_t wanted = kPiecePixels / std::max<int64_t>(width, 1);
    // Rounded up to a multiple of 8, at least 8: a width of 1000 gives 65 and so 72 rows, a width
    // of 10000 gives 6 and so 8.
    const int64_t rowsPerPiece =
        std::max<int64_t>(kPieceRowStep, (wanted + kPieceRowStep - 1) / kPieceRowStep * kPieceRowStep);
    const int64_t pieces = dense_detail::pieceCount(rows, rowsPerPiece);
    int64_t reported = 0;  // on the calling thread only
    // An empty heard gives an empty each. Otherwise a call reports the count over the number of
    // pieces: the third of 20 passes 0.15.
    const std::function<void()> each = heard ? std::function<void()>([&] {
        heard(static_cast<double>(++reported) / static_cast<double>(pieces));
    })
                                             : nullptr;
    dense_detail::forBlocksHeard(pieces, each, [&](int64_t k) {
        // The last piece is cut to the rows left. The band uses the memory and stride of out, so
        // the pieces write separate rows of it and nothing is copied afterwards.
        const int64_t first = k * rowsPerPiece, last = std::min(rows, first + rowsPerPiece);
        image<T> band(out->width, static_cast<uint64_t>(last - first), out->channels,
                      out->row(static_cast<uint64_t>(first)), out->stride);
        image_sampling::sampleRows<image_sampling::Edge::CellsOnly>(*source, band, PieceRows{&map, first},
                                                                    false);
    });
    return out;
}

}  // namespace

std::unique_ptr<image<unsigned char>> resampleToRectified(const image<unsigned char>* source,
                                                          const matrix4d& cameraTransform,
                                                          const matrix4d& rectifiedTransform,
                                                          const Calibration& camera,
                                                          const CorrectedCalibration& rectified,
                                                          const std::function<void(double done)>& heard) {
    return resample(source, cameraTransform, rectifiedTransform, camera, rectified, heard);
}

// Shares the template with the 8-bit overload, so both pixel types get the same geometry, pieces
// and progress, and null for a null source.
std::unique_ptr<image<float>> resampleToRectified(const image<float>* source, const matrix4d& cameraTransform,
                                                  const matrix4d& rectifiedTransform,
                                                  const Calibration& camera,
                                                  const CorrectedCalibration& rectified,
                                                  const std::function<void(double done)>& heard) {
    return resample(source, cameraTransform, rectifiedTransform, camera, rectified, heard);
}
