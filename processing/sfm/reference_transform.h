#pragma once

// The transform of a camera block from its reference data: camera reference
// locations, marker references and scale-bar lengths. The block's cameras,
// stations and tie points stay as they are; markers get positions.

#include "processing/sfm/camera_block.h"

// For every marker, from its projections on valid (aligned) cameras: with
// fewer than two, valid is cleared; when all come from one station, a unit
// direction (the normalised mean of the world-space rays) with singleStation
// set; otherwise the point triangulated from all rays (numerics
// triangulatePoint), singleStation clear. Rays meeting only at infinity leave
// the marker invalid. Projections naming no camera of the block are ignored.
void triangulateMarkers(CameraBlock& block);

// Clears the three set flags of block.transform, triangulates the markers and
// fits the transform from block to world coordinates:
// 1. With at least three pairs (a valid camera's station position and its
//    reference; a valid marker's position, or direction, and its reference,
//    weighted 1e10 when its reference is exact) the weighted least-squares
//    similarity, all three parts set.
// 2. Otherwise the scale alone, Σ(w·D/d) / Σw over the scale bars whose ends
//    are valid, with the block length d and the reference length D both above
//    2^-52, when Σw exceeds 2^-52.
// 3. The parts so set are then refined together with the marker positions by
//    SFM::TransformOptimizer (at most 50 iterations, tolerance 1e-6): over the
//    weighted marker reprojection errors, the camera and marker reference
//    residuals (all parts set only) and the scale-bar length residuals (scale
//    set only). Only the parts set are written back, with the markers, and
//    only when the solver succeeds; otherwise the closed-form result stands.
void estimateReferenceTransform(CameraBlock& block);
