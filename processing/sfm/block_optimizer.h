#pragma once

// Bundle adjustment of one CameraBlock: refines together the calibrations of its sensors, the
// positions of its stations, the orientations of its cameras, the positions of its markers, its
// tie points and its lines, minimising the weighted squared reprojection errors of tie points,
// lines and marker projections plus the weighted deviations from camera and marker references
// and from scale-bar lengths, by the Levenberg-Marquardt solver SFM::BundleAdjuster.
//
// Sensors, stations, cameras and markers are adjusted on working copies that are written back
// only when the solver has run; tie points and lines change in place in the block at every
// accepted step. Residuals are in pixels (Calibration::error) and block units.
//
// The gauge: references (camera or marker reference values) count only when the block's
// transform has its translation, rotation and scale all set, and are mapped into block
// coordinates through its inverse. Without them, and when no camera is fixed, the first station
// and the first camera on it are held; when the transform has no scale either and there are two
// or more stations, the last station keeps its distance to the first.

#include <cstdint>
#include <vector>

#include "processing/sfm/block_terms.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/problem.h"
#include "processing/sfm/progress.h"

namespace SFM {

struct BlockOptimizerOptions {
    std::int32_t verbosity = 1;  // print level of the solver
    double tolerance = 1e-6;     // stop tolerance of the solver
    std::int32_t iterations = 10;
    std::int32_t lossKind = 0;  // robust loss of tie points and lines: 0 none, 1 Cauchy, 2 Huber, 3 trivial
    double lossScale = 1.0;
    std::int32_t fitFlags = kFitF | kFitK1 | kFitK2;  // freed in every sensor that is not fixed
    double observationWeight = 1.0;                   // weight of tie-point and line residuals
};

class BlockOptimizer final : public Problem {
public:
    explicit BlockOptimizer(CameraBlock& block) : block(block) {}
    BlockOptimizer(const BlockOptimizer&) = delete;
    BlockOptimizer& operator=(const BlockOptimizer&) = delete;

    // One optimiser serves one run. Builds the problem from the block, runs the solver with the options'
    // verbosity, iteration limit and tolerance and the caller's progress (may be null), and writes sensors,
    // stations, cameras and markers back when it returns true. False, with the block unchanged, when no
    // camera is valid; otherwise the solver's result (false when nothing is free, or when no
    // reduced system could be solved). The block must not be touched by others meanwhile.
    // Exceptions of the progress (aborted) pass through, leaving the tie points and lines at the
    // last accepted step and everything else as it was.
    bool run(BlockOptimizerOptions options, Progress* progress);

    // The problem seen by the solver. Reduced blocks: the free sensors, then each free station
    // followed by the free cameras on it, then the free markers; point blocks: the taken tie
    // points (3 compressed parameters) followed by the taken lines (2 direction parameters).
    // Constraint ids run over the camera references, marker references, marker projections and
    // scale bars in this order; an observation is named by its index into the block's obs.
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
    bool beginTrial(const double* step) override;
    double trialPointError(std::uint64_t point, const double* step) override;
    double trialError(const double* pointErrors) override;
    void applyStep(const double* step) override;
    // Applies the step to copies and compares them with the values, bit for bit.
    bool stepChangesNothing(const double* step, std::uint64_t count) override;
    // True when a tie point or a marker would pass the bound of its compressed coordinates, or a
    // sensor's fx or fy would reach zero or below.
    bool stepHitsBound(const double* step) override;

private:
    // The working copies the terms read: the members, or the copies of totalError.
    struct Records {
        std::vector<OptSensor> sensors;
        std::vector<OptStation> stations;
        std::vector<OptCamera> cameras;
        std::vector<OptMarker> markers;
    };

    void build();
    void takeCameras();
    void takeMarkers(const double* M, double s);
    void takeScalebars(double m, double s);
    void takePoints();
    void fixGauge();
    void holdUntouched();
    void orderBlocks();
    void writeBack();

    std::uint64_t constraintCount() const;
    std::uint64_t entityCount() const;
    std::int64_t blockOfStation(std::int32_t station) const;
    std::int64_t blockOfCamera(std::int32_t camera) const;
    std::int64_t blockOfMarker(std::uint32_t marker) const;
    void pushBlock(std::int64_t block, std::vector<std::uint64_t>& blocks) const;
    bool isTiePoint(std::uint64_t point) const { return point < tiePoints.size(); }
    // Observations of a tie point or a line (its index among the point blocks).
    template <class Visit>
    void forEachObservation(std::uint64_t point, Visit visit) const;

    void evaluateConstraintWith(const Records& r, std::uint64_t id, double* error, double* residual,
                                double* jacobian) const;
    void evaluateObservationWith(const Records& r, std::uint64_t point, const double* position,
                                 std::uint64_t id, double* error, double* residual, double* jacobian) const;
    void applyReducedStep(Records& r, const double* step) const;
    bool reducedStepChangesNothing(const double* step) const;
    bool pointStepChangesNothing(const double* step) const;
    // The error of tie point or line p's observations, its position moved by its increment when
    // step is given.
    double pointError(const Records& r, std::uint64_t p, const double* step) const;
    double pointErrors(const Records& r, const double* step) const;

    CameraBlock& block;
    BlockOptimizerOptions options;
    BlockTermSettings settings;
    Records records;
    // The values moved by the reduced share of the step of beginTrial.
    Records trial;
    // CameraBlock index -> working index, -1 for an element not taken.
    std::vector<std::int32_t> sensorMap, stationMap, cameraMap, markerMap;
    std::vector<std::uint64_t> tiePoints;  // CameraBlock indices of the taken points
    std::vector<std::uint64_t> lines;      // and lines
    std::vector<CameraReferenceTerm> cameraReferences;
    std::vector<MarkerReferenceTerm> markerReferences;
    std::vector<MarkerProjectionTerm> markerProjections;
    std::vector<ScalebarTerm> scalebars;
    // Entities: working sensors, then stations, cameras and markers. The reduced blocks are the
    // free ones in block order; entityBlock is -1 for an entity without a block.
    std::vector<std::uint64_t> blockEntity;
    std::vector<std::int64_t> entityBlock;
    std::vector<std::uint64_t> blockSizes;   // of the reduced blocks
    std::vector<std::uint64_t> blockOffset;  // where each reduced block's increments start in a step
    std::uint64_t pointStepStart = 0;        // where the tie points' increments start
};

}  // namespace SFM
