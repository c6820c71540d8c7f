/*
 * Builds test scenes in which everything is known: cameras are placed by layout, then items are
 * drawn at random and projected into the cameras that see them. makeScene runs the steps in a
 * fixed order, because the point volume, the candidate cameras and the projections read the
 * cameras already placed. Points, markers and directions share observeItem, which tests visibility
 * through seesThrough and adds the noise. Directions are stored among the points, so both share
 * one index range and one observation list. Hand placement uses the same Scene methods and gives
 * exact pixels, without a visibility test.
 */
#include "processing/sfm/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "numerics/rotation.h"

namespace synthetic {

namespace {

double uniform(ItemGenerator& g, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(g);
}

matrix3d identity() {
    matrix3d R;
    identityMatrix3x3(R);
    return R;
}

// Turned by angle about the camera's y axis, the view towards the camera's +x: T·R.
matrix3d turnedRight(const matrix3d& R, double angle) {
    // For R the identity, the world direction (s, 0, c) becomes (c·s − s·c, 0, s² + c²) = (0, 0,
    // 1), the new viewing axis. T multiplies from the left because the turn is about the camera's
    // own axis, not the world's. Elements not assigned here count on matrix3d starting at zero.
    const double c = std::cos(angle), s = std::sin(angle);
    matrix3d T;
    T(0, 0) = c;
    T(0, 2) = -s;
    T(1, 1) = 1.0;
    T(2, 0) = s;
    T(2, 2) = c;
    return multiplyMatrix3x3(T, R);
}

// z from C towards the origin, x level (perpendicular to y), y = z × x.
matrix3d lookingAtOrigin(const vector3d& C) {
    // C must not lie on the y axis, the origin included: n or h would be zero and the divisions
    // fail. For C = (0, 0, −10), z is (0, 0, 1), x is (1, 0, 0) and y is (0, 1, 0), so the camera
    // at angle 0 has the identity rotation.
    const double n = std::sqrt(dot(C, C));
    const vector3d z(-C.x / n, -C.y / n, -C.z / n);
    const double h = std::sqrt(z.x * z.x + z.z * z.z);
    const vector3d x(z.z / h, 0.0, -z.x / h);
    const vector3d y = cross(z, x);
    matrix3d R;
    // The axes go into the rows, not the columns, which makes R world-to-camera.
    for (int k = 0; k < 3; ++k) {
        R(0, k) = x[k];
        R(1, k) = y[k];
        R(2, k) = z[k];
    }
    return R;
}

// Looking down (camera x along +x, y along −y, z along −z), then turned by small random angles.
matrix3d lookingDown(ItemGenerator& g) {
    // The standard deviation of 0.02 rad, a little over 1° about each axis, is part of what the
    // margin in candidates has to cover.
    std::normal_distribution<double> turn(0.0, 0.02);
    matrix3d down;
    down(0, 0) = 1.0;
    down(1, 1) = -1.0;
    down(2, 2) = -1.0;
    // A braced list is evaluated left to right, so the three draws have a fixed order.
    const double w[3] = {turn(g), turn(g), turn(g)};
    matrix3d T;
    angleAxisToRotation(w, T, nullptr);
    return multiplyMatrix3x3(T, down);
}

// Counts all cameras, the one on the shared station included, so the grid is as wide with a shared
// station as without. 24 cameras give ceil(4.9) = 5 columns.
int gridColumns(const SceneOptions& o) {
    return o.columns > 0 ? o.columns : static_cast<int>(std::ceil(std::sqrt(static_cast<double>(o.cameras))));
}

// The centre and rotation of camera place i of the layout (ring, arc, strip, grid).
void place(const SceneOptions& o, int i, int places, vector3d& C, matrix3d& R) {
    const double height = o.heightStep * ((i % 3) - 1);
    switch (o.layout) {
        case Layout::Ring:
        case Layout::Arc: {
            // The ring divides by places, so the last camera does not land on the first; the arc
            // divides by places − 1, so it reaches arcTo. Nine places from −0.5 to 0.5 stand 0.125
            // rad apart. A single place stands at arcFrom, which also avoids dividing by zero.
            const double angle =
                o.layout == Layout::Ring
                    ? 2 * M_PI * i / places
                    : o.arcFrom + (places > 1 ? (o.arcTo - o.arcFrom) * i / (places - 1) : 0.0);
            C = vector3d(o.radius * std::sin(angle), height, -o.radius * std::cos(angle));
            R = lookingAtOrigin(C);
            return;
        }
        case Layout::Strip:
            // Depth and swing are functions of i alone, so the seed moves the points of a strip
            // but not its cameras.
            C = vector3d(o.spacing * i, height, -o.radius + 1.5 * std::sin(0.9 * i));
            R = turnedRight(identity(), 0.15 * std::sin(0.7 * i));
            return;
        case Layout::Grid: {
            // The generator goes on into lookingDown after the position is drawn, so another draw
            // here would change the rotation of every grid camera.
            ItemGenerator g(o.seed, kCameraItem, static_cast<std::uint64_t>(i));
            std::normal_distribution<double> jitter(0.0, 0.05 * o.spacing);
            const int columns = gridColumns(o);
            C = vector3d(o.spacing * (i % columns) + jitter(g), o.spacing * (i / columns) + jitter(g),
                         o.height + jitter(g));
            R = lookingDown(g);
            return;
        }
        case Layout::None:
            return;
    }
}

void placeCameras(const SceneOptions& o, Scene& scene) {
    // One place is held back for the camera that joins the last station. A single camera has no
    // station to join, so it keeps its own place and the option has no effect here.
    const int places = o.sharedStation && o.cameras > 1 ? o.cameras - 1 : o.cameras;
    // Cameras are added in place order, so camera index and place number agree. candidates depends
    // on this when it turns a grid cell into a camera index.
    for (int i = 0; i < places; ++i) {
        vector3d C;
        matrix3d R;
        place(o, i, places, C, R);
        scene.addCamera(C, &R);
    }
    if (places < o.cameras) {
        const std::uint32_t last = static_cast<std::uint32_t>(places - 1);
        const matrix3d R = turnedRight(scene.cameras[last].rotation, o.stationTurn);
        scene.addCameraOnStationOf(last, &R);
    }
}

// The volume points and markers are drawn from.
void pointVolume(const SceneOptions& o, const Scene& scene, vector3d& lo, vector3d& hi) {
    lo = vector3d(-o.pointBox[0], -o.pointBox[1], -o.pointBox[2]);
    hi = vector3d(o.pointBox[0], o.pointBox[1], o.pointBox[2]);
    if (o.layout == Layout::Strip && !scene.cameras.empty()) {
        // The box already reaches pointBox past the first camera at x = 0, and this makes it reach
        // as far past the last. For longStrip the last station is at 298 · 0.5 = 149, so x runs
        // from −3 to 152.
        hi.x += scene.centre(scene.cameras.size() - 1).x;
    } else if (o.layout == Layout::Grid) {
        // The row count is rounded up so that a part-filled row counts: 24 cameras in 5 columns
        // give 28 / 5 = 5 rows. The volume ends half a spacing outside the outer places.
        const int columns = gridColumns(o), rows = (o.cameras + columns - 1) / columns;
        lo = vector3d(-0.5 * o.spacing, -0.5 * o.spacing, -0.1 * o.height);
        hi = vector3d((columns - 0.5) * o.spacing, (rows - 0.5) * o.spacing, 0.1 * o.height);
    }
}

// The cameras to try for a point at X: all of them, or for the grid the cameras within reach of
// the 45° cone (with room for the random turns and moves) and the shared station's last camera, in
// camera order.
void candidates(const SceneOptions& o, const Scene& scene, const vector3d& X,
                std::vector<std::uint32_t>& out) {
    out.clear();
    if (o.layout != Layout::Grid) {
        for (std::uint32_t c = 0; c < scene.cameras.size(); ++c)
            out.push_back(c);
        return;
    }
    const int columns = gridColumns(o);
    // In a 45° cone the footprint's radius equals the height above the point. The factor 1.3 and
    // the extra cell are the margin: for a height of 2, a point at z = 0 and a spacing of 0.5, 5.2
    // rounds up to 6 and the reach is 7 cells. Too small a reach would silently lose views.
    const int reach = static_cast<int>(std::ceil(1.3 * (o.height - X.z) / o.spacing)) + 1;
    const int gx = static_cast<int>(std::lround(X.x / o.spacing)),
              gy = static_cast<int>(std::lround(X.y / o.spacing));
    const std::size_t places = o.sharedStation && o.cameras > 1 ? o.cameras - 1 : o.cameras;
    // x must stop at the last column, or the index would run on into the next row. y needs no
    // upper bound because the test against places drops cells beyond the grid. Going row by row
    // keeps the indices ascending.
    for (int y = std::max(gy - reach, 0); y <= gy + reach; ++y)
        for (int x = std::max(gx - reach, 0); x <= std::min(gx + reach, columns - 1); ++x) {
            const std::size_t c = static_cast<std::size_t>(y) * columns + x;
            if (c < places)
                out.push_back(static_cast<std::uint32_t>(c));
        }
    // The shared station's last camera has no grid cell of its own, so it is tried for every point
    // and seesThrough decides.
    for (std::size_t c = places; c < scene.cameras.size(); ++c)
        out.push_back(static_cast<std::uint32_t>(c));
}

// The squared normalised radius where each lens's distortion folds back (1e9 when it never does).
std::vector<double> foldsOf(const Scene& scene) {
    std::vector<double> folds;
    // The lens is taken by value because updateDistortionLimit writes to it and the scene is
    // const.
    for (Calibration lens : scene.lenses) {
        lens.updateDistortionLimit();
        folds.push_back(lens.distortionLimit);
    }
    return folds;
}

// Scene::sees with the lenses' folds worked out once.
bool seesThrough(const Scene& scene, std::size_t camera, const vector3d& X, bool direction, bool clip,
                 const std::vector<double>& folds) {
    const Camera& c = scene.cameras[camera];
    const Calibration& lens = scene.lenses[c.lens];
    // Panoramic lenses return before the clip test, so clip has no effect on them.
    if (lens.isPanoramic())
        return true;
    vector3d Y;
    // A direction is only rotated, with no centre subtracted, as for a point infinitely far away.
    transformVector3(c.rotation, direction ? X : X - scene.stations[c.station], false, Y);
    const double r2 = Y.x * Y.x + Y.y * Y.y;
    // The depth test comes first because the others compare squares, which would also accept rays
    // behind the camera. Multiplying by Y.z² avoids dividing: Y = (3, 0, 4) has r2 = 9, within 45°
    // since 9 ≤ 16, but a fold at 0.5 rejects it since 9 ≥ 8.
    if (Y.z <= 0 || r2 > Y.z * Y.z || r2 >= folds[c.lens] * Y.z * Y.z)
        return false;
    if (!clip)
        return true;
    const ImagePoint q = lens.project(Y);
    return q.u >= 0 && q.v >= 0 && q.u < static_cast<double>(lens.width) &&
           q.v < static_cast<double>(lens.height);
}

// The noisy views of item X in the cameras that see it, in camera order.
void observeItem(const SceneOptions& o, const Scene& scene, const vector3d& X, bool direction,
                 const std::vector<std::uint32_t>& cameras, const std::vector<double>& folds,
                 std::uint32_t item, ItemGenerator& g, std::vector<Observation>& out) {
    // A normal distribution needs a positive deviation, so 1.0 takes the place of zero noise; it
    // is then never drawn from.
    std::normal_distribution<double> noise(0.0, o.noise > 0 ? o.noise : 1.0);
    for (const std::uint32_t c : cameras) {
        // Visibility is judged on the exact projection, so noise can carry a recorded pixel
        // slightly outside the image.
        if (!seesThrough(scene, c, X, direction, o.clipToImage, folds))
            continue;
        const ImagePoint q = scene.pixel(c, X, direction);
        Observation view{c, item, q.u, q.v};
        if (o.noise > 0) {
            view.x += noise(g);
            view.y += noise(g);
        }
        out.push_back(view);
    }
}

void addPoints(const SceneOptions& o, Scene& scene) {
    vector3d lo, hi;
    pointVolume(o, scene, lo, hi);
    const std::vector<double> folds = foldsOf(scene);
    std::vector<std::uint32_t> tried;
    std::vector<Observation> views;
    for (int p = 0; p < o.points; ++p) {
        // Seeded by p, not by the index the point will get. If p = 4 is left out, p = 5 becomes
        // point 4 but keeps its position and noise.
        ItemGenerator g(o.seed, kPointItem, static_cast<std::uint64_t>(p));
        Point point;
        point.X = vector3d(uniform(g, lo.x, hi.x), uniform(g, lo.y, hi.y), uniform(g, lo.z, hi.z));
        candidates(o, scene, point.X, tried);
        views.clear();
        observeItem(o, scene, point.X, false, tried, folds, static_cast<std::uint32_t>(scene.points.size()),
                    g, views);
        // With minViews 0 even points no camera sees are kept, without observations. The value
        // must not be negative: the cast would make it huge and leave out every point.
        if (views.size() < static_cast<std::size_t>(o.minViews))
            continue;
        // This draw comes after the noise draws, so turning wrong observations on or off leaves
        // positions and noise as they were. At least two correct views remain: three views lose
        // index 1, four lose index 2.
        if (views.size() >= 3 && o.wrongShare > 0 && uniform(g, 0.0, 1.0) < o.wrongShare) {
            Observation& wrong = views[views.size() / 2];
            const Calibration& lens = scene.lenses[scene.cameras[wrong.camera].lens];
            wrong.x = uniform(g, 0.0, static_cast<double>(lens.width));
            wrong.y = uniform(g, 0.0, static_cast<double>(lens.height));
            point.wrong = true;
        }
        // Points are appended in index order and their views in camera order, so the list is
        // already sorted as byItemThenCamera sorts it.
        scene.points.push_back(point);
        scene.observations.insert(scene.observations.end(), views.begin(), views.end());
    }
}

void addMarkers(const SceneOptions& o, Scene& scene) {
    vector3d lo, hi;
    pointVolume(o, scene, lo, hi);
    const std::vector<double> folds = foldsOf(scene);
    std::vector<std::uint32_t> tried;
    // Every marker is kept, seen or not, so m is also its index. Marker views get noise, but
    // minViews and wrongShare do not apply to them.
    for (int m = 0; m < o.markers; ++m) {
        ItemGenerator g(o.seed, kMarkerItem, static_cast<std::uint64_t>(m));
        const vector3d X(uniform(g, lo.x, hi.x), uniform(g, lo.y, hi.y), uniform(g, lo.z, hi.z));
        candidates(o, scene, X, tried);
        observeItem(o, scene, X, false, tried, folds, static_cast<std::uint32_t>(scene.markers.size()), g,
                    scene.markerViews);
        scene.markers.push_back(X);
    }
}

// Directions about the first camera's axis of the last station, seen by that station's cameras.
void addDirections(const SceneOptions& o, Scene& scene) {
    if (o.directions <= 0 || scene.cameras.empty())
        return;
    const std::uint32_t station = scene.cameras.back().station;
    std::vector<std::uint32_t> own;
    for (std::uint32_t c = 0; c < scene.cameras.size(); ++c)
        if (scene.cameras[c].station == station)
            own.push_back(c);
    // own holds at least the last camera, so front() is valid.
    const matrix3d& R = scene.cameras[own.front()].rotation;
    const std::vector<double> folds = foldsOf(scene);
    for (int k = 0; k < o.directions; ++k) {
        ItemGenerator g(o.seed, kDirectionItem, static_cast<std::uint64_t>(k));
        // Each tangent stays within 0.2, so a direction lies at most atan(0.283), about 16°, off
        // the first camera's axis. The station's other camera may see only some of them if it is
        // turned far.
        const vector3d d(uniform(g, -0.2, 0.2), uniform(g, -0.2, 0.2), 1.0);
        vector3d D;
        // Here the flag is true, which applies the transpose of R and takes d from the camera's
        // frame to the world.
        transformVector3(R, d, true, D);
        Point point;
        point.X = (1.0 / std::sqrt(dot(D, D))) * D;
        point.station = static_cast<std::int32_t>(station);
        // The index is read before the push below, so it is the one this direction gets;
        // directions follow on from the points that were kept.
        observeItem(o, scene, point.X, true, own, folds, static_cast<std::uint32_t>(scene.points.size()), g,
                    scene.observations);
        scene.points.push_back(point);
    }
}

}  // namespace

bool byItemThenCamera(const Observation& a, const Observation& b) {
    return a.item != b.item ? a.item < b.item : a.camera < b.camera;
}

Calibration defaultLens() {
    return frameLens(640, 480, 600.0, -0.05);
}

Calibration frameLens(std::uint64_t width, std::uint64_t height, double focal, double k1, double k2) {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = width;
    c.height = height;
    c.fx = c.fy = focal;
    c.cx = 0.5 * static_cast<double>(width);
    c.cy = 0.5 * static_cast<double>(height);
    c.k1 = k1;
    c.k2 = k2;
    return c;
}

Scene::Scene(const Calibration& lens) : lenses{lens} {}

// Cameras on a shared station repeat its centre, so the result has three values per camera, not
// per station.
std::vector<double> Scene::centres() const {
    std::vector<double> out;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        const vector3d& C = centre(c);
        out.insert(out.end(), {C.x, C.y, C.z});
    }
    return out;
}

ImagePoint Scene::pixel(std::size_t camera, const vector3d& X, bool direction) const {
    const Camera& c = cameras[camera];
    vector3d Y;
    // The same transform as in seesThrough; the two must change together, or cameras would be
    // chosen by one geometry and pixels computed by another.
    transformVector3(c.rotation, direction ? X : X - stations[c.station], false, Y);
    return lenses[c.lens].project(Y);
}

bool Scene::sees(std::size_t camera, const vector3d& X, bool direction, bool clip) const {
    // Works out the folds of all lenses on each call; loops over many items should compute them
    // once and call seesThrough, as the generators do.
    return seesThrough(*this, camera, X, direction, clip, foldsOf(*this));
}

std::uint32_t Scene::addCamera(const vector3d& centre, const matrix3d* rotation, std::uint32_t lens) {
    stations.push_back(centre);
    Camera c;
    c.lens = lens;
    c.station = static_cast<std::uint32_t>(stations.size() - 1);
    c.rotation = rotation ? *rotation : identity();
    // The key uses the camera count before the push, so camera 3 gets 103 with the default
    // firstKey. firstKey has to be set before any camera is added; later changes do not reach
    // existing keys.
    c.key = firstKey + static_cast<std::uint32_t>(cameras.size());
    cameras.push_back(c);
    return static_cast<std::uint32_t>(cameras.size() - 1);
}

std::uint32_t Scene::addCameraOnStationOf(std::uint32_t camera, const matrix3d* rotation,
                                          std::uint32_t lens) {
    Camera c;
    c.lens = lens;
    c.station = cameras[camera].station;
    c.rotation = rotation ? *rotation : identity();
    c.key = firstKey + static_cast<std::uint32_t>(cameras.size());
    cameras.push_back(c);
    return static_cast<std::uint32_t>(cameras.size() - 1);
}

std::uint32_t Scene::addPoint(const vector3d& X) {
    Point p;
    p.X = X;
    points.push_back(p);
    return static_cast<std::uint32_t>(points.size() - 1);
}

std::uint32_t Scene::addPoint(const vector3d& X, const std::vector<std::uint32_t>& cameras, double du) {
    const std::uint32_t p = addPoint(X);
    observe(p, cameras, du);
    return p;
}

// The shift goes to the first camera listed, not the lowest index: {2, 0} moves the view in camera
// 2. Observations are appended, so a second call for the same point adds to the earlier views.
void Scene::observe(std::uint32_t point, const std::vector<std::uint32_t>& cameras, double du) {
    bool first = true;
    for (const std::uint32_t c : cameras) {
        const ImagePoint q = pixel(c, points[point].X, points[point].station >= 0);
        observations.push_back({c, point, q.u + (first ? du : 0.0), q.v});
        first = false;
    }
}

std::uint32_t Scene::addMarker(const vector3d& X, const std::vector<std::uint32_t>& cameras) {
    const std::uint32_t m = static_cast<std::uint32_t>(markers.size());
    markers.push_back(X);
    for (const std::uint32_t c : cameras) {
        const ImagePoint q = pixel(c, X);
        markerViews.push_back({c, m, q.u, q.v});
    }
    return m;
}

std::vector<ImagePoint> Scene::pixelsOf(std::uint32_t camera) const {
    std::vector<Observation> own;
    for (const Observation& o : observations)
        if (o.camera == camera)
            own.push_back(o);
    std::stable_sort(own.begin(), own.end(), byItemThenCamera);
    std::vector<ImagePoint> out;
    for (const Observation& o : own)
        out.emplace_back(o.x, o.y);
    return out;
}

void Scene::keepViews(std::uint32_t camera, std::size_t n) {
    // Reorders the observations of all cameras, not just this one, so positions in the list taken
    // earlier no longer hold.
    std::stable_sort(observations.begin(), observations.end(), byItemThenCamera);
    std::size_t kept = 0;
    observations.erase(
        std::remove_if(observations.begin(), observations.end(),
                       [&](const Observation& o) { return o.camera == camera && kept++ >= n; }),
        observations.end());
}

Scene makeScene(const SceneOptions& o) {
    Scene scene(o.lens);
    // Set before any camera is placed, since addCamera derives the keys from it; a scene of
    // Layout::None leaves here with its lens and first key ready for hand placement.
    scene.firstKey = o.firstKey;
    if (o.layout == Layout::None)
        return scene;
    placeCameras(o, scene);
    addPoints(o, scene);
    addMarkers(o, scene);
    if (o.sharedStation)
        addDirections(o, scene);
    return scene;
}

SceneOptions exactArc() {
    SceneOptions o;
    o.layout = Layout::Arc;
    o.cameras = 10;
    o.points = 500;
    o.markers = 3;
    o.directions = 20;
    o.noise = 0.0;
    o.wrongShare = 0.0;
    o.lens = frameLens(16, 12, 8.0, 0.02, -0.005);
    // Overrides the centre frameLens chose. Pixels left of or above the axis become negative,
    // which is why clipToImage is off below; otherwise about three quarters of the views would be
    // lost.
    o.lens.cx = o.lens.cy = 0.0;
    o.clipToImage = false;
    o.seed = 5;
    o.stationTurn = -0.25;
    o.heightStep = 1.0;
    o.pointBox[0] = o.pointBox[1] = o.pointBox[2] = 2.0;
    return o;
}

SceneOptions longStrip() {
    SceneOptions o;
    o.layout = Layout::Strip;
    o.cameras = 300;
    o.points = 2400;
    o.spacing = 0.5;
    return o;
}

Scene cameraRow() {
    Scene scene(frameLens(1000, 1000, 1000.0));
    for (const vector3d& C : {vector3d(0, 0, 0), vector3d(2, 1, 0), vector3d(4, 0, 0.5), vector3d(6, 1, 0)})
        scene.addCamera(C);
    scene.markers = {{1, 1, 10}, {3, -1, 12}, {5, 2, 9}};
    return scene;
}

Scene pinholeAndPanorama() {
    Calibration pinhole;
    pinhole.type = Calibration::Pinhole;
    pinhole.fx = pinhole.fy = 100.0;
    pinhole.width = pinhole.height = 200;
    Scene scene(pinhole);
    scene.lenses.push_back(initCalibration(Calibration::Spherical, 400, 200));
    scene.firstKey = 10;
    return scene;
}

std::uint32_t addRandomPoints(Scene& scene, int n, const vector3d& lo, const vector3d& hi,
                              std::uint64_t seed) {
    const std::uint32_t first = static_cast<std::uint32_t>(scene.points.size());
    for (int k = 0; k < n; ++k) {
        // Seeded by k, not by the index in the scene: a larger n keeps the earlier points and adds
        // more, while a second call with the same seed and box adds the same points again. With n
        // = 0 the returned index is one past the last point.
        ItemGenerator g(seed, kRandomPointItem, static_cast<std::uint64_t>(k));
        scene.addPoint(vector3d(uniform(g, lo.x, hi.x), uniform(g, lo.y, hi.y), uniform(g, lo.z, hi.z)));
    }
    return first;
}

matrix4d similarity(double s, const vector3d& t, const double* axis) {
    matrix3d R;
    angleAxisToRotation(axis, R, nullptr);
    matrix4d M;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            M(i, j) = s * R(i, j);
        M(i, 3) = t[i];
    }
    // The rest of the bottom row is not assigned and counts on matrix4d starting at zero.
    M(3, 3) = 1.0;
    return M;
}

matrix4d similarity(double s, const vector3d& t, double turn) {
    // The axis has length 0.679, so turn = 1 rotates by about 39° and other values scale that
    // angle.
    const double axis[3] = {0.21 * turn, -0.14 * turn, 0.63 * turn};
    return similarity(s, t, axis);
}

double maxDifference(const matrix4d& a, const matrix4d& b) {
    double d = 0.0;
    for (int i = 0; i < 16; ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

}  // namespace synthetic
