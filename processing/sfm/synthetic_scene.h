#pragma once

// Synthetic scenes with a known truth, for the tests and benchmarks of the reconstruction code
// (structure from motion, alignment, photo matching): the scene generator (cameras in a ring, an
// arc, a strip or an aerial grid, or placed by hand; tie points, markers and directions; their
// projections through a chosen lens with pixel noise and a share of wrong observations), the
// camera block of a scene (poses unknown, as alignment starts, or at the truth), the start errors
// an adjustment is tested from, and the few measures and settings the tests share. A chunk of a
// scene is built by processing/align/synthetic_chunk.h. Built only with the tests or benchmarks
// (library lumak_sfm_synthetic).
//
// Rotations are row-major world-to-camera matrices, as in the camera block: a point X is at
// R·(X − C) in the camera's frame, C its station's centre. Pixels are those of
// Calibration::project.
//
// A scene depends on its options alone: every camera, point and marker draws from a generator
// seeded from the scene's seed, its kind and its index, so that what one item draws never moves
// another, and generation gives the same scene on every run and at any thread count.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"
#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_block.h"

namespace synthetic {

// Where the cameras stand and where the points lie.
enum class Layout {
    // A circle of `radius` about the y axis, heights stepping by heightStep, every camera looking
    // at the origin; points in the box ±pointBox about the origin.
    Ring,
    // The part of that circle from arcFrom to arcTo radians (0 at −z, growing towards +x), both
    // ends included.
    Arc,
    // Along +x, `spacing` apart, about z = −radius, looking along +z at a wall of points as long as
    // the strip plus pointBox on either side. The cameras step back and forth in depth and swing
    // a little about y: cameras that only shift sideways leave the focal length and the depths
    // free to scale together.
    Strip,
    // An aerial block: rows of `columns` cameras `spacing` apart in x and y at `height` above the
    // ground, looking down (−z) with small random turns; points on the ground under the block,
    // with a relief of ±height / 10.
    Grid,
    // Nothing: cameras and points are placed by hand.
    None,
};

// The lens of every generated scene unless chosen otherwise: 640 × 480 pixels, f = 600, k1 = −0.05.
Calibration defaultLens();
// A frame lens of the given size and focal length in pixels with radial terms k1 and k2; the
// principal point in the image centre.
Calibration frameLens(std::uint64_t width, std::uint64_t height, double focal, double k1 = 0.0,
                      double k2 = 0.0);

struct SceneOptions {
    Layout layout = Layout::Ring;
    int cameras = 24;
    int points = 2000;
    int markers = 0;     // placed and seen as the points are
    int directions = 0;  // seen from the shared station only (needs sharedStation): lines of a block
    double noise = 0.3;  // pixels, the standard deviation of the Gaussian noise of each coordinate
    // The share of the points seen three times or more that have one observation (the middle one
    // in camera order) replaced by a uniformly random pixel of the image.
    double wrongShare = 0.05;
    Calibration lens = defaultLens();
    std::uint64_t seed = 11;
    std::uint32_t firstKey = 100;  // camera keys run from here in camera order
    // The last camera stands on the station of the one before it, turned by stationTurn radians
    // about its y axis (positive turns the view towards the camera's +x).
    bool sharedStation = true;
    double stationTurn = 0.2;
    // False keeps the projections that fall outside the image, for lenses whose principal point
    // is not inside it; the rays must still be in front of the camera and within 45° of its axis.
    bool clipToImage = true;

    double radius = 10.0;                     // Ring, Arc, Strip
    double heightStep = 0.5;                  // Ring, Arc, Strip: heights −step, 0, +step in turn
    double arcFrom = -0.5, arcTo = 0.5;       // Arc
    double pointBox[3] = {3.0, 1.5, 3.0};     // Ring, Arc, Strip: half sizes of the point volume
    double spacing = 0.5;                     // Strip, Grid
    double height = 2.0;                      // Grid
    int columns = 0;                          // Grid: cameras per row, 0 for the ceiling of √cameras
};

struct Camera {
    std::uint32_t lens = 0;     // index into Scene::lenses
    std::uint32_t station = 0;  // index into Scene::stations; its cameras share the centre
    matrix3d rotation;          // world to camera
    std::uint32_t key = 0;
};

struct Point {
    vector3d X;  // the position, or a unit direction for a direction
    // A direction seen from this station (a line of the camera block), or −1 for a point.
    std::int32_t station = -1;
    bool wrong = false;  // one of its observations is a random pixel
};

struct Observation {
    std::uint32_t camera = 0;
    std::uint32_t item = 0;  // the point (marker) seen
    double x = 0.0;          // pixel, noise included
    double y = 0.0;
};

struct Scene {
    Scene() = default;
    // An empty scene seen through the lens (lens 0), for cameras and points placed by hand.
    explicit Scene(const Calibration& lens);

    std::vector<Calibration> lenses;
    std::vector<vector3d> stations;  // camera centres
    std::vector<Camera> cameras;
    std::vector<Point> points;
    std::vector<Observation> observations;  // of points
    std::vector<vector3d> markers;
    std::vector<Observation> markerViews;
    std::uint32_t firstKey = 100;

    const vector3d& centre(std::size_t camera) const { return stations[cameras[camera].station]; }
    // x, y, z of every camera's centre in camera order, as the similarity fits take them.
    std::vector<double> centres() const;

    // The pixel of X (a direction when `direction`) in the camera, whether or not it is seen.
    ImagePoint pixel(std::size_t camera, const vector3d& X, bool direction = false) const;
    // Whether the camera sees X: in front, within 45° of the axis (where the generated lenses'
    // distortion would fold rays back into the frame) and short of the lens's own fold radius,
    // and, with clip, inside the image. Panoramic lenses see everything.
    bool sees(std::size_t camera, const vector3d& X, bool direction, bool clip) const;

    // Hand placement. A camera at the centre on a station of its own, or on the station of an
    // earlier camera; the rotation defaults to the identity (looking along +z). Returns indices.
    std::uint32_t addCamera(const vector3d& centre, const matrix3d* rotation = nullptr, std::uint32_t lens = 0);
    std::uint32_t addCameraOnStationOf(std::uint32_t camera, const matrix3d* rotation = nullptr,
                                       std::uint32_t lens = 0);
    std::uint32_t addPoint(const vector3d& X);
    // A point seen exactly by the cameras (see observe).
    std::uint32_t addPoint(const vector3d& X, std::initializer_list<std::uint32_t> cameras, double du = 0.0);
    // Exact observations of the point by the cameras, whether they see it or not; the first moved
    // by du pixels along x.
    void observe(std::uint32_t point, std::initializer_list<std::uint32_t> cameras, double du = 0.0);
    // A marker at X seen exactly by the cameras.
    std::uint32_t addMarker(const vector3d& X, std::initializer_list<std::uint32_t> cameras);
    // The pixels of the points in the camera, in point order (a view per point; points the
    // camera does not observe are left out).
    std::vector<ImagePoint> pixelsOf(std::uint32_t camera) const;

    // Leaves the camera only its first n observations of points (in point order), so that it sees
    // exactly n points when it saw that many.
    void keepViews(std::uint32_t camera, std::size_t n);
};

// The scene of the options, points seen by fewer than two cameras included.
Scene makeScene(const SceneOptions& options);

// Options of the scenes several tests and benchmarks share (the defaults are the 24-camera ring
// of 2,000 points that alignment is tested on):
// - exactArc: the optimiser tests' scene: 10 cameras on an arc of radius 10 (heights ±1) about a
//   cube of 500 points of half size 2, 3 markers, 20 directions from the shared station, a 16 × 12
//   lens of f = 8 (k1 = 0.02, k2 = −0.005) with its principal point at (0, 0), and no noise or wrong
//   observations: the small focal length keeps the float rounding of the pixels near 1e-7, so that
//   a fit can be checked against 1e-6.
// - longStrip: 300 cameras 0.5 apart along a wall of 2,400 points, with the ring's noise and wrong
//   observations: the alignment driver's benchmark, also written for the mapper comparison.
SceneOptions exactArc();
SceneOptions longStrip();

// The georeferencing tests' scene: four cameras looking along +z (identity rotations) at (0, 0, 0),
// (2, 1, 0), (4, 0, 0.5) and (6, 1, 0) through a 1000 × 1000 lens of f = 1000 without distortion,
// and three markers 9 to 12 in front of them at (1, 1, 10), (3, −1, 12) and (5, 2, 9), not yet seen
// by any camera.
Scene cameraRow();

// An empty scene for the hand-placed blocks of the block operation tests: lens 0 a pinhole of focal
// 100 (200 × 200 pixels, principal point at (0, 0)), lens 1 a 400 × 200 spherical panorama; camera
// keys from 10.
Scene pinholeAndPanorama();

// Points drawn uniformly in the box [lo, hi] from the seed, each from a generator of its own, and
// added to the scene unobserved. Returns the index of the first.
std::uint32_t addRandomPoints(Scene& scene, int n, const vector3d& lo, const vector3d& hi, std::uint64_t seed);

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
    double focal = 0.0;       // fx and fy scaled by 1 + this (not random: a biased start)
    double k1 = 0.0;          // added to k1 (not random)
    double position = 0.0;    // of each station coordinate
    double rotation = 0.0;    // radians about each axis, turned after the rotation
    double point = 0.0;       // of each point and marker coordinate
    double direction = 0.0;   // of each direction component, which is then normalised
};

// A few pixels off the exact arc: f + 1.25 %, k1 + 0.01, stations ±0.05, turns ±0.01 rad, points
// and markers ±0.05, directions ±0.01.
StartError fewPixelsOff();

// Moves the block's sensors, stations, cameras, points, lines and markers off where they are,
// each item drawing from a generator seeded from the seed, its kind and its index.
void perturb(CameraBlock& block, const StartError& error, std::uint64_t seed);

// The pixel of X (a direction when `direction`) in camera c of the block as it stands.
ImagePoint project(const CameraBlock& block, std::size_t c, const double* X, bool direction = false);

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

// [[s·R, t], [0, 0, 0, 1]] with R the turn about the axis (its length the angle), for scenes moved
// by a known similarity.
matrix4d similarity(double s, const vector3d& t, const double* axis);
// The same about the fixed axis (0.21, −0.14, 0.63), scaled by turn.
matrix4d similarity(double s, const vector3d& t, double turn = 1.0);
// The largest absolute difference of two matrices' elements.
double maxDifference(const matrix4d& a, const matrix4d& b);

}  // namespace synthetic
