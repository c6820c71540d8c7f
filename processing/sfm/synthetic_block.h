#pragma once

// The camera blocks of synthetic scenes (synthetic_scene.h) and what the block tests share with
// them: the block of a scene with its poses unknown, its cameras at the truth or everything at
// the truth; the start errors an adjustment is tested from; projection, the reprojection error
// an adjustment sees and the camera centres' error after the best similarity; the settings the
// scenes are aligned and filtered with. Built only with the tests or benchmarks (library
// lumak_sfm_synthetic).

#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"
#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_scene.h"

namespace synthetic {

enum class Poses {
    // As alignment starts: stations and cameras not valid (at the origin, identity rotations),
    // a block track per point seen at least twice (single views go to fre) and the points and
    // lines rebuilt from the tracks, not positioned. Markers are not valid.
    Unknown,
    // Stations and cameras valid at the truth; tracks, points and lines as for Unknown, left for
    // triangulation.
    Cameras,
    // As a perfect alignment ends: stations, cameras, points, directions and markers valid at the
    // truth, a block track per point with at least one observation.
    Truth,
};

// The camera block of the scene: a sensor per lens (key = its index), a station per station
// (a station of two or more cameras gets the next group key from 0, a single camera's −1),
// the cameras with their keys, a track per point (its global id is the point's index) with its
// observations in camera order, the markers with their views (projection weight 1).
CameraBlock makeBlock(const Scene& scene, Poses poses = Poses::Unknown);

// How far a block starts from its truth: each value the half width of a uniform error.
struct StartError {
    double focal = 0.0;      // fx and fy scaled by 1 + this (not random: a biased start)
    double k1 = 0.0;         // added to k1 (not random)
    double position = 0.0;   // of each station coordinate
    double rotation = 0.0;   // radians about each axis, turned after the rotation
    double point = 0.0;      // of each point and marker coordinate
    double direction = 0.0;  // of each direction component, which is then normalised
};

// A few pixels off the exact arc: f + 1.25 %, k1 + 0.01, stations ±0.05, turns ±0.01 rad, points
// and markers ±0.05, directions ±0.01.
StartError fewPixelsOff();

// Moves the block's sensors, stations, cameras, points, lines and markers off where they are,
// each item drawing from a generator seeded from the seed, its kind and its index.
void perturb(CameraBlock& block, const StartError& error, std::uint64_t seed);

// The pixel of X (a direction when `direction`) in camera c of the block as it stands.
ImagePoint project(const CameraBlock& block, std::size_t c, const double* X, bool direction = false);
ImagePoint project(const CameraBlock& block, std::size_t c, const vector3d& X, bool direction = false);

// RMS pixel error over the terms an adjustment sees: tie points and lines that are valid and not
// fixed, marker projections of valid markers, all in valid cameras; line observations only from
// the line's station.
double reprojectionRms(const CameraBlock& block);

// The largest distance between the estimated centres (x, y, z each) carried by the best
// similarity onto the true ones and the true ones; infinite when no similarity is found.
double worstCentreError(const std::vector<double>& estimated, const std::vector<double>& truth);

// The align photos task's defaults; the thresholds scale with the mean photo size in pixels (560 is
// the default lens's).
AlignSettings taskSettings(double meanPhotoSize = 560.0);
// The filtering tests' settings: the model threshold in pixels, two cameras per point.
AlignSettings filterSettings(double modelThreshold, bool verbose);

}  // namespace synthetic
