#pragma once

// Refinement of a chunk transform by joint least squares over camera references, marker
// references and marker projections, camera poses and calibrations held fixed.

#include <memory>
#include <vector>

#include "document/records/marker_position.h"
#include "numerics/lm_solvers.h"
#include "numerics/matrix.h"

class Chunk;

// A camera centre in chunk coordinates and its reference position in world coordinates.
struct CameraPositionPair {
    double source[3] = {0, 0, 0};
    double target[3] = {0, 0, 0};
};

// A marker's reference (world coordinates), whether it is held there, and its observations.
struct GeoreferenceMarker {
    double reference[3] = {0, 0, 0};
    bool fixed = false;
    std::vector<ProjectionObservation> observations;
};

// The similarity x -> s·R(r)·x + t and the world positions of the free markers. Globals are
// (r: angle-axis, radians; s; t), blocks the free markers' world coordinates in marker order.
// Residuals, each times its weight: camera pairs wc·(s·R·c + t − ref); free markers
// wm·(X − ref); observations wp·residual(Rᵀ·(X − t) / s), X the block of a free marker or the
// reference of a fixed one.
class GeoreferenceProblem : public SparseLMSolver<GeoreferenceProblem> {
public:
    std::vector<CameraPositionPair> cameraPairs;
    std::vector<ProblemCamera> cameras;
    std::vector<GeoreferenceMarker> markers;
    double cameraWeight = 1.0;
    double markerWeight = 1.0;
    double projectionWeight = 1.0;

    // Silent, 7 globals, one block per free marker, 10 attempts, threshold 0; sizes the arrays.
    void init();

    double cost(const double* globals, const double* blocks) const;
    void linearize(const double* globals, const double* blocks);
};

// Fills the problem from the chunk (weights, camera pairs, cameras, markers) and calls init: the
// data adjustChunkTransform solves over.
void setUpGeoreferenceProblem(const std::shared_ptr<Chunk>& chunk, GeoreferenceProblem& problem);

// Refines the 4 x 4 row-major chunk transform in matrix (chunk to world) from the chunk's
// aligned cameras with sensors: their reference positions (weight 1 / accuracy_cameras) and the
// projections of the markers with an enabled reference location (1 / accuracy_projections);
// markers are free with their reference as a prior (1 / accuracy_markers), or held at it when
// accuracy_markers is 0. A zero camera or projection accuracy weighs 1e10. Markers without an
// observation take no part. The result is a similarity with bottom row (0, 0, 0, 1), whatever
// shear the input held; with no usable data it is the input rebuilt from its rotation, scale
// and translation. Returns true with the matrix written; false, matrix untouched, when the
// result is not finite.
bool adjustChunkTransform(const std::shared_ptr<Chunk>& chunk, matrix4d& matrix);
