#pragma once

// Synthetic scenes with a known truth, for the tests and benchmarks of the reconstruction code
// (structure from motion, alignment, photo matching): the layouts and options, the scene record
// (lenses, stations, cameras, points, directions, markers and their observations) with hand
// placement, the generator of a scene from its options, and the shared presets. The camera block
// of a scene is built by synthetic_block.h, a chunk by processing/align/synthetic_chunk.h. Built
// only with the tests or benchmarks (library lumak_sfm_synthetic).
//
// Rotations are row-major world-to-camera matrices, as in the camera block: a point X is at
// R·(X − C) in the camera's frame, C its station's centre. Pixels are those of
// Calibration::project.
//
// A scene depends on its options alone: every camera, point and marker draws from an
// ItemGenerator seeded from the scene's seed, its kind and its index, so that what one item draws
// never moves another, and generation gives the same scene on every run and at any thread count.

#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"

namespace synthetic {

// The generator each generated item draws from: SplitMix64 over a state mixed from the seed, the
// item's kind and its index; small, fast to seed and good enough for test data.
class ItemGenerator {
public:
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type(0); }

    ItemGenerator(std::uint64_t seed, std::uint64_t kind, std::uint64_t index)
        : state_(mix(mix(mix(seed) ^ kind) ^ index)) {}

    result_type operator()() { return mix(state_ += 0x9e3779b97f4a7c15ull); }

private:
    static std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::uint64_t state_;
};

// The kinds of generated items, so that point 3 and camera 3 draw differently.
enum ItemKind : std::uint64_t {
    kCameraItem = 1,
    kPointItem,
    kMarkerItem,
    kDirectionItem,
    kRandomPointItem,
    kStartItem,
};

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
    // Points seen by fewer cameras are left out (their draws are not moved onto other points).
    int minViews = 0;
    // False keeps the projections that fall outside the image, for lenses whose principal point
    // is not inside it; the rays must still be in front of the camera and within 45° of its axis.
    bool clipToImage = true;

    double radius = 10.0;                  // Ring, Arc, Strip
    double heightStep = 0.5;               // Ring, Arc, Strip: heights −step, 0, +step in turn
    double arcFrom = -0.5, arcTo = 0.5;    // Arc
    double pointBox[3] = {3.0, 1.5, 3.0};  // Ring, Arc, Strip: half sizes of the point volume
    double spacing = 0.5;                  // Strip, Grid
    double height = 2.0;                   // Grid
    int columns = 0;                       // Grid: cameras per row, 0 for the ceiling of √cameras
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

// The order of a scene's observations wherever it matters: by item, then by camera.
bool byItemThenCamera(const Observation& a, const Observation& b);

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
    std::uint32_t addCamera(const vector3d& centre, const matrix3d* rotation = nullptr,
                            std::uint32_t lens = 0);
    std::uint32_t addCameraOnStationOf(std::uint32_t camera, const matrix3d* rotation = nullptr,
                                       std::uint32_t lens = 0);
    std::uint32_t addPoint(const vector3d& X);
    // A point seen exactly by the cameras (see observe).
    std::uint32_t addPoint(const vector3d& X, const std::vector<std::uint32_t>& cameras, double du = 0.0);
    // Exact observations of the point by the cameras, whether they see it or not; the first moved
    // by du pixels along x.
    void observe(std::uint32_t point, const std::vector<std::uint32_t>& cameras, double du = 0.0);
    // A marker at X seen exactly by the cameras.
    std::uint32_t addMarker(const vector3d& X, const std::vector<std::uint32_t>& cameras);
    // The pixels of the points in the camera, in point order (a view per point; points the
    // camera does not observe are left out).
    std::vector<ImagePoint> pixelsOf(std::uint32_t camera) const;

    // Leaves the camera only its first n observations of points (in point order), so that it sees
    // exactly n points when it saw that many.
    void keepViews(std::uint32_t camera, std::size_t n);
};

// The scene of the options.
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
std::uint32_t addRandomPoints(Scene& scene, int n, const vector3d& lo, const vector3d& hi,
                              std::uint64_t seed);

// [[s·R, t], [0, 0, 0, 1]] with R the turn about the axis (its length the angle), for scenes moved
// by a known similarity.
matrix4d similarity(double s, const vector3d& t, const double* axis);
// The same about the fixed axis (0.21, −0.14, 0.63), scaled by turn.
matrix4d similarity(double s, const vector3d& t, double turn = 1.0);
// The largest absolute difference of two matrices' elements.
double maxDifference(const matrix4d& a, const matrix4d& b);

}  // namespace synthetic
