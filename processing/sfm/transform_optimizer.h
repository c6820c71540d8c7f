#pragma once

// Fit of a CameraBlock's similarity transform (world = s·R·X + t) to its references, refining
// the marker positions with it; cameras, stations and tie points stay as they are. Only the
// parts of the transform that are already set are adjusted, and of those only the ones a term
// reaches. Solved by SFM::BundleAdjuster with every term a constraint: block 0 is the transform
// (rotation increment of the angle-axis vector, scale, translation: those free, in this order),
// then one block of 3 per marker.
//
// Terms: camera references and marker references (world units, only when the transform has all
// three parts), marker projections (pixels, Calibration::error) and scale bars (only when the
// scale is set; s·|P0 − P1| − distance). A marker takes part when it is seen from two valid
// cameras, or from one when the transform is complete and the marker has a reference; an exact
// reference holds with weight 1e10.

#include <array>
#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/problem.h"

namespace SFM {

struct TransformOptimizerOptions {
    std::int32_t verbosity = 0;
    std::int32_t iterations = 10;
    double tolerance = 0.0;
};

struct TransformCameraReference {
    std::uint64_t camera = 0;         // working index
    double reference[3] = {0, 0, 0};  // world
    double weight = 0.0;
};

struct TransformMarkerReference {
    std::uint64_t point = 0;  // working index
    double reference[3] = {0, 0, 0};
    double weight = 0.0;
};

struct TransformMarkerProjection {
    std::uint64_t point = 0;
    std::uint64_t camera = 0;  // working index
    double x = 0.0;
    double y = 0.0;
    double weight = 0.0;
};

struct TransformScalebar {
    std::int32_t end0 = 0;  // working point index, or working station index for a camera end
    std::int32_t end1 = 0;
    std::int32_t end0IsCamera = 0;
    std::int32_t end1IsCamera = 0;
    double distance = 0.0;  // world units
    double weight = 0.0;
};

class TransformOptimizer final : public Problem {
public:
    explicit TransformOptimizer(CameraBlock& block) : block(block) {}
    TransformOptimizer(const TransformOptimizer&) = delete;
    TransformOptimizer& operator=(const TransformOptimizer&) = delete;

    // One optimiser serves one run. Builds the problem, runs the solver without progress, and when it returns
    // true writes back the parts of the transform that were set (the rotation rebuilt from its angle-axis
    // vector, so exactly orthonormal) and the positions of the markers taken. Returns the
    // solver's result: false, with the block unchanged, when nothing is free. Single-station
    // markers, whose positions are directions, take no part.
    bool run(TransformOptimizerOptions options);

    std::uint64_t reducedBlockCount() override;
    std::uint64_t pointBlockCount() override;
    std::uint64_t blockSize(std::uint64_t b) override;
    std::uint64_t constraintSize(std::uint64_t id) override;
    std::uint64_t observationSize(std::uint64_t point, std::uint64_t id) override;
    void listConstraints(std::vector<std::uint64_t>& ids) override;
    void listObservations(std::uint64_t point, std::vector<std::uint64_t>& ids) override;
    void constraintBlocks(std::uint64_t id, std::vector<std::uint64_t>& blocks) override;
    void observationBlocks(std::uint64_t point, std::uint64_t id,
                           std::vector<std::uint64_t>& blocks) override;
    void evaluateConstraint(std::uint64_t id, double* error, double* residual, double* jacobian) override;
    void evaluateObservation(std::uint64_t point, std::uint64_t id, double* error, double* residual,
                             double* jacobian) override;
    double totalError(const double* step) override;
    void applyStep(const double* step) override;

private:
    using Point = std::array<double, 3>;

    // The transform's values, and which parts are free in its block.
    struct FitTransform {
        double w[3] = {0, 0, 0};  // angle-axis rotation
        double t[3] = {0, 0, 0};
        double s = 1.0;
        bool rotation = false;
        bool scale = false;
        bool translation = false;

        bool any() const { return rotation || scale || translation; }
        int size() const { return 3 * (rotation + translation) + scale; }
    };

    struct WorkingCamera {
        double R[9];
        double C[3];
        Calibration calibration;
    };

    void build();
    void takeMarkers(bool complete);
    void takeScalebars();
    void freeReachedParts();
    std::uint64_t constraintCount() const;
    std::uint64_t pointBlock(std::uint64_t point) const { return (transform.any() ? 1 : 0) + point; }
    void evaluateWith(const FitTransform& T, const std::vector<Point>& at, std::uint64_t id, double* error,
                      double* residual, double* jacobian) const;
    void applyStepTo(FitTransform& T, std::vector<Point>& at, const double* step) const;

    CameraBlock& block;
    TransformOptimizerOptions options;
    FitTransform transform;
    std::vector<Point> stations;
    std::vector<std::int64_t> stationMap;  // CameraBlock index -> working index, -1 when not taken
    std::vector<WorkingCamera> cameras;
    std::vector<std::int64_t> cameraMap;
    std::vector<Point> points;
    std::vector<std::uint64_t> pointMarker;  // the marker of each point
    std::vector<std::int64_t> markerPoint;   // the point of each marker, -1 when not taken
    std::vector<TransformCameraReference> cameraReferences;
    std::vector<TransformMarkerReference> markerReferences;
    std::vector<TransformMarkerProjection> markerProjections;
    std::vector<TransformScalebar> scalebars;
};

}  // namespace SFM
