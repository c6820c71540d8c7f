#pragma once

// The closed-form pixel mapping of the depth warp: the rays of a pixel grid with their per-column
// and per-row parts computed once, projection into a rectified grid with its constant parts taken
// once, and the two put together into the source position of each destination pixel, a row at a
// time. The warp samples through it, and anything else that must land on the same source
// positions (a resampling map handed to another library) builds them through it too.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera/corrected_calibration.h"
#include "document/image_operations/depth_image.h"
#include "numerics/matrix.h"

// The rays of the pixel centres of a width x height grid: unprojectRectified's rays, with the
// per-column and per-row parts of the rectified type and of a frame camera without distortion
// computed once (the latter's multiplied by 1 / f instead of divided by f, which may change the last
// bit). The tables follow the image's size, whatever size its calibration states.
class GridRays {
public:
    enum Kind { Rectified, Plain, Other };
    // Per row: for Rectified the row angle's cosine and sine and its correction; for Plain the
    // normalised y (in sin) and skew times it (in term).
    struct Row {
        double cos = 0.0, sin = 0.0, term = 0.0;
    };

    GridRays(const CorrectedCalibration& c, uint64_t width, uint64_t height);

    vector3d operator()(int64_t x, int64_t y) const {
        switch (kind_) {
            case Rectified: {
                const Row& r = rows_[static_cast<std::size_t>(y)];
                return rectifiedDirection(columns_[static_cast<std::size_t>(x)], r.sin, r.cos, r.term);
            }
            case Plain: {
                const Row& r = rows_[static_cast<std::size_t>(y)];
                return {(columns_[static_cast<std::size_t>(x)] - r.term) * inverseFx_, r.sin, 1.0};
            }
            default:
                return unprojectRectified(c_, {x + 0.5, y + 0.5});
        }
    }

    // Whether a ray costs no more than a few products (no root, division or model evaluation).
    bool cheap() const { return kind_ == Plain; }
    Kind kind() const { return kind_; }
    // The tables of the Rectified and Plain kinds: per column the scaled tangent (Rectified) or
    // x + 0.5 - cx (Plain), per row as Row says; 1 / fx of Plain.
    const double* columns() const { return columns_.data(); }
    const Row* rows() const { return rows_.data(); }
    double inverseFx() const { return inverseFx_; }

private:
    CorrectedCalibration c_;
    Kind kind_ = Other;
    double inverseFx_ = 0.0;
    std::vector<double> columns_;
    std::vector<Row> rows_;
};

// projectRectified with exp(logScale) taken once and the row angle's cosine and sine taken as z / rho
// and y / rho (the same values to rounding).
class RectifiedProjector {
public:
    explicit RectifiedProjector(const CorrectedCalibration& c);

    ImagePoint operator()(const vector3d& X) const {
        if (c_.type != Calibration::TransverseSpherical)
            return c_.project(X);
        const double theta = std::atan2(X.y, X.z);
        const double rho = std::sqrt(X.y * X.y + X.z * X.z);
        const double inverseRho = 1.0 / rho;
        const double correction = c_.correction(X.z * inverseRho, X.y * inverseRho);
        const double phi = std::atan((X.x * inverseRho + correction) * scale_);
        return {phi * c_.fx + c_.cx, theta * c_.fy + c_.cy};
    }

    const CorrectedCalibration& calibration() const { return c_; }
    double scale() const { return scale_; }

private:
    CorrectedCalibration c_;
    double scale_;
};

// Where each pixel of a destination depth image falls in a source one sharing its camera centre:
// the destination ray of pixel (j, i) (GridRays), taken into the source frame by
// source.transform^-1 x destination.transform (without the homogeneous division when that
// matrix's bottom row is (0, 0, 0, 1)) and projected (RectifiedProjector), in the source's cell
// coordinates (u - 0.5, v - 0.5), so that the sample of source pixel (x, y) sits at (x, y).
// Safe to use from several threads at once.
class DepthWarpMapping {
public:
    // Only the grids' calibrations, sizes and transforms are read; the mapping keeps copies.
    DepthWarpMapping(const DepthImage& source, const DepthImage& destination);

    // Row y of the destination (0 <= y < its height), its width pixels: xs and ys get the cell
    // coordinates, NaN where the ray lies behind a source of a frame or fisheye type (which would
    // still give a pixel). Unless null, sourceFactor gets sqrt((X/Z)^2 + (Y/Z)^2 + 1) of the
    // source-frame point (X, Y, Z), the factor from z-depth to distance in a source of a frame or
    // fisheye type, and destinationFactor the same of the destination ray; each is left alone
    // where its grid is panoramic. The same bits whichever instruction set runs it.
    void row(int64_t y, double* xs, double* ys, double* sourceFactor, double* destinationFactor) const;

    const GridRays& destinationRays() const { return destinationRays_; }
    bool sourcePanoramic() const { return sourcePanoramic_; }
    bool destinationPanoramic() const { return destinationPanoramic_; }
    uint64_t width() const { return width_; }

private:
    void pixels(int64_t y, int64_t from, int64_t to, double* xs, double* ys, double* sourceFactor,
                double* destinationFactor) const;

    matrix4d M_;
    matrix3d R_;
    vector3d t_;
    bool affine_;
    GridRays destinationRays_;
    RectifiedProjector project_;
    bool sourcePanoramic_;
    bool destinationPanoramic_;
    uint64_t width_;
    // The vector form covers plain destination rays, an affine mapping and a rectified source.
    bool vectorForm_;
};
