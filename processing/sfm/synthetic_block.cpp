/*
 * Turns a synthetic scene into a camera block, disturbs it by controlled amounts and measures how
 * far a block or a set of centres is from the truth. makeBlock fills sensors, stations and cameras
 * before points and markers, and perturb then shifts the values in place. The measures use the
 * block's index links: an observation leads to its camera, and the camera to its station and
 * sensor. The settings helpers at the end supply thresholds for alignment and filtering.
 */
#include "processing/sfm/synthetic_block.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "numerics/geometry/similarity.h"
#include "numerics/rotation.h"

namespace synthetic {

// Amounts for perturb. focal is a relative change and k1 an added one, both applied exactly; the
// rest are half-widths of uniform draws. A focal length of 1000 becomes 1012.5, and a station
// coordinate moves by up to 0.05 either way.
StartError fewPixelsOff() {
    StartError e;
    e.focal = 0.0125;
    e.k1 = 0.01;
    e.position = 0.05;
    e.rotation = 0.01;
    e.point = 0.05;
    e.direction = 0.01;
    return e;
}

namespace {

// Appends lenses, stations and cameras in scene order. Cameras refer to lenses and stations by
// scene index, so the block must start empty for these indices to hold. Without truth, poses keep
// their default values and are not marked valid.
void addStationsAndCameras(const Scene& scene, bool truth, CameraBlock& block) {
    for (const Calibration& lens : scene.lenses) {
        BlockSensor sensor;
        sensor.calibration = lens;
        sensor.key = static_cast<std::uint32_t>(block.sensors.size());
        block.sensors.push_back(sensor);
    }
    std::vector<int> camerasOn(scene.stations.size(), 0);
    for (const Camera& c : scene.cameras)
        ++camerasOn[c.station];
    std::int32_t groups = 0;
    for (std::size_t s = 0; s < scene.stations.size(); ++s) {
        BlockStation station;
        // Stations shared by several cameras get consecutive group keys and the others -1: camera
        // counts of 1, 3 and 2 give -1, 0 and 1.
        station.groupKey = camerasOn[s] > 1 ? groups++ : -1;
        if (truth) {
            for (int k = 0; k < 3; ++k)
                station.position[k] = scene.stations[s][k];
            station.valid = 1;
        }
        block.stations.push_back(station);
    }
    for (const Camera& c : scene.cameras) {
        BlockCamera camera;
        camera.sensor = c.lens;
        camera.station = c.station;
        camera.key = c.key;
        if (truth) {
            std::copy(c.rotation.m, c.rotation.m + 9, camera.rotation);
            camera.valid = 1;
        }
        block.cameras.push_back(camera);
    }
}

// Every point with a view as a valid track at the truth: points, then lines for directions.
void addTruePoints(const Scene& scene, std::vector<Observation> views, CameraBlock& block) {
    // Sorting brings the views of one item together, so the inner loop below can consume them as
    // one run. views is a copy, which leaves the scene's own order alone.
    std::stable_sort(views.begin(), views.end(), byItemThenCamera);
    for (std::size_t i = 0; i < views.size();) {
        const std::uint32_t p = views[i].item;
        const std::uint32_t track = static_cast<std::uint32_t>(block.tracks.size());
        // Tracks are numbered by position and store the scene item. If items 0 and 2 have views
        // and item 1 has none, tracks becomes {0, 2} and item 2 is track 1.
        block.tracks.push_back(p);
        for (; i < views.size() && views[i].item == p; ++i)
            block.obs.push_back(
                {views[i].camera, track, static_cast<float>(views[i].x), static_cast<float>(views[i].y)});
        // Closes the track: its observations run from ofs[track] up to ofs[track + 1], the range
        // reprojectionRms walks.
        block.ofs.push_back(block.obs.size());
        const Point& point = scene.points[p];
        // A negative station marks a point with a finite position. Otherwise X is a direction seen
        // from that station and becomes a line.
        if (point.station < 0) {
            BlockPoint b;
            for (int k = 0; k < 3; ++k)
                b.position[k] = point.X[k];
            b.track = track;
            b.flags = kBlockValid;
            block.points.push_back(b);
        } else {
            BlockLine l;
            for (int k = 0; k < 3; ++k)
                l.direction[k] = point.X[k];
            l.track = track;
            l.station = static_cast<std::uint32_t>(point.station);
            l.flags = kBlockValid;
            block.lines.push_back(l);
        }
    }
}

// Adds one marker per scene marker, so that o.item can index block.markers directly. Projections
// are recorded with or without truth; the position and its valid mark need truth.
void addMarkerRecords(const Scene& scene, bool truth, CameraBlock& block) {
    for (std::size_t m = 0; m < scene.markers.size(); ++m) {
        BlockMarker marker;
        marker.projectionWeight = 1.0;
        if (truth) {
            for (int k = 0; k < 3; ++k)
                marker.position[k] = scene.markers[m][k];
            marker.valid = 1;
        }
        block.markers.push_back(marker);
    }
    std::vector<Observation> views = scene.markerViews;
    std::stable_sort(views.begin(), views.end(), byItemThenCamera);
    for (const Observation& o : views)
        block.markers[o.item].projections.push_back({o.camera, o.x, o.y});
}

}  // namespace

CameraBlock makeBlock(const Scene& scene, Poses poses) {
    CameraBlock block;
    const bool truth = poses == Poses::Truth;
    // Any value but Unknown gives the cameras their true poses, while points and markers are
    // placed only for Truth. A pose choice between the two therefore yields known cameras with
    // points still to be built.
    addStationsAndCameras(scene, poses != Poses::Unknown, block);
    if (truth) {
        addTruePoints(scene, scene.observations, block);
    } else {
        std::vector<BlockObservation> batch;
        batch.reserve(scene.observations.size());
        // The second field holds the scene item number here, where addTruePoints writes its own
        // track number.
        for (const Observation& o : scene.observations)
            batch.push_back({o.camera, o.item, static_cast<float>(o.x), static_cast<float>(o.y)});
        block.addObservations(batch);
        block.rebuildPoints();
    }
    addMarkerRecords(scene, truth, block);
    return block;
}

// Moves the stored values and leaves valid marks, flags and observations alone. The same seed and
// block repeat the same errors, because each item draws from a generator keyed by its kind and
// index.
void perturb(CameraBlock& block, const StartError& e, std::uint64_t seed) {
    auto draw = [](ItemGenerator& g, double width) {
        // A width of zero returns exactly 0, so that quantity can be left undisturbed.
        return width > 0 ? std::uniform_real_distribution<double>(-width, width)(g) : 0.0;
    };
    for (BlockSensor& s : block.sensors) {
        s.calibration.fx *= 1.0 + e.focal;
        s.calibration.fy *= 1.0 + e.focal;
        s.calibration.k1 += e.k1;
    }
    for (std::size_t i = 0; i < block.stations.size(); ++i) {
        // Numbers 4i to 4i + 3 separate stations, cameras, points and lines: camera 2 uses 9 and
        // point 2 uses 10. Adding points thus does not change the draws for cameras. Markers, a
        // fifth kind, use seed + 1.
        ItemGenerator g(seed, kStartItem, 4 * i);
        for (double& v : block.stations[i].position)
            v += draw(g, e.position);
    }
    for (std::size_t i = 0; i < block.cameras.size(); ++i) {
        ItemGenerator g(seed, kStartItem, 4 * i + 1);
        // A braced list is evaluated from left to right, which fixes the draw that goes to each
        // axis.
        const double w[3] = {draw(g, e.rotation), draw(g, e.rotation), draw(g, e.rotation)};
        matrix3d R, turn;
        angleAxisToRotation(w, turn, nullptr);
        std::copy(block.cameras[i].rotation, block.cameras[i].rotation + 9, R.m);
        // project computes p = R·v, so a turn multiplied on the right acts in world axes, before
        // the camera's own rotation.
        R = multiplyMatrix3x3(R, turn);
        std::copy(R.m, R.m + 9, block.cameras[i].rotation);
    }
    for (std::size_t i = 0; i < block.points.size(); ++i) {
        ItemGenerator g(seed, kStartItem, 4 * i + 2);
        for (double& v : block.points[i].position)
            v += draw(g, e.point);
    }
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        ItemGenerator g(seed, kStartItem, 4 * i + 3);
        double* d = block.lines[i].direction;
        for (int k = 0; k < 3; ++k)
            d[k] += draw(g, e.direction);
        // The draws change the length, so the direction is scaled back to unit length.
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 3; ++k)
            d[k] /= n;
    }
    for (std::size_t i = 0; i < block.markers.size(); ++i) {
        ItemGenerator g(seed + 1, kStartItem, i);
        for (double& v : block.markers[i].position)
            v += draw(g, e.point);
    }
}

// Maps world to camera with the row-major rotation, then through the lens. A direction is taken as
// infinitely far away, so the station position is not subtracted and has no influence.
ImagePoint project(const CameraBlock& block, std::size_t c, const double* X, bool direction) {
    const BlockCamera& camera = block.cameras[c];
    const double* C = block.stations[camera.station].position;
    double v[3], p[3];
    for (int i = 0; i < 3; ++i)
        v[i] = direction ? X[i] : X[i] - C[i];
    for (int i = 0; i < 3; ++i)
        p[i] = camera.rotation[3 * i] * v[0] + camera.rotation[3 * i + 1] * v[1] +
               camera.rotation[3 * i + 2] * v[2];
    return block.sensors[camera.sensor].calibration.project(vector3d(p[0], p[1], p[2]));
}

ImagePoint project(const CameraBlock& block, std::size_t c, const vector3d& X, bool direction) {
    const double x[3] = {X.x, X.y, X.z};
    return project(block, c, x, direction);
}

// Root mean square of the pixel distance per observation, not per coordinate: a single view off by
// (3, 4) gives 5, and adding a perfect view gives sqrt(25 / 2), about 3.54. Views from cameras not
// marked valid are left out, and with nothing to count the result is 0.
double reprojectionRms(const CameraBlock& block) {
    double sum = 0.0;
    std::size_t count = 0;
    auto add = [&](std::size_t c, const double* X, bool direction, double x, double y) {
        if (!block.cameras[c].valid)
            return;
        const ImagePoint p = project(block, c, X, direction);
        sum += (p.u - x) * (p.u - x) + (p.v - y) * (p.v - y);
        ++count;
    };
    // Points and lines count when valid and not fixed; markers are checked by their own valid mark
    // instead.
    auto taken = [](std::uint32_t flags) { return (flags & kBlockValid) && !(flags & kBlockFixed); };
    for (const BlockPoint& p : block.points) {
        if (!taken(p.flags))
            continue;
        for (std::uint64_t i = block.ofs[p.track]; i < block.ofs[p.track + 1]; ++i)
            add(block.obs[i].camera, p.position, false, block.obs[i].x, block.obs[i].y);
    }
    for (const BlockLine& l : block.lines) {
        if (!taken(l.flags))
            continue;
        for (std::uint64_t i = block.ofs[l.track]; i < block.ofs[l.track + 1]; ++i)
            if (block.cameras[block.obs[i].camera].station == l.station)
                add(block.obs[i].camera, l.direction, true, block.obs[i].x, block.obs[i].y);
    }
    for (const BlockMarker& m : block.markers) {
        if (!m.valid)
            continue;
        for (const BlockMarkerProjection& p : m.projections)
            add(p.camera, m.position, false, p.x, p.y);
    }
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

// Largest distance between true centres and estimated ones after a similarity fit, so a difference
// in overall position, rotation or scale is not counted as error. Both lists hold x, y, z triples
// in the same order. Unequal sizes or a failed fit give infinity, which fails any upper bound a
// caller checks.
double worstCentreError(const std::vector<double>& estimated, const std::vector<double>& truth) {
    const int n = static_cast<int>(truth.size() / 3);
    double S[16];
    if (estimated.size() != truth.size() ||
        !estimateSimilarityTransform(S, estimated.data(), truth.data(), n, nullptr, true, nullptr))
        return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (int i = 0; i < n; ++i) {
        const double* p = &estimated[3 * i];
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            // S is read as a row-major 4x4 matrix: three coefficients, then the translation, in
            // each of its first three rows.
            const double q = S[4 * r] * p[0] + S[4 * r + 1] * p[1] + S[4 * r + 2] * p[2] + S[4 * r + 3];
            d2 += (q - truth[3 * i + r]) * (q - truth[3 * i + r]);
        }
        worst = std::max(worst, std::sqrt(d2));
    }
    return worst;
}

// Pixel thresholds grow with the photo size: a mean size of 4000 gives 16 for the filter and 8 for
// the model. The angle is 2 degrees in radians.
AlignSettings taskSettings(double meanPhotoSize) {
    AlignSettings s;
    s.filterThreshold = 0.004 * meanPhotoSize;
    s.modelThreshold = 0.002 * meanPhotoSize;
    s.angleThreshold = 2 * M_PI / 180;
    s.confidence = 0.99;
    s.minPairInliers = 10;
    s.filterSigma = 1;
    s.minCameras = 2;
    s.verbose = 1;
    return s;
}

// Takes the model threshold as given, not scaled by photo size, and leaves the fields not set here
// at their defaults.
AlignSettings filterSettings(double modelThreshold, bool verbose) {
    AlignSettings s;
    s.modelThreshold = modelThreshold;
    s.minCameras = 2;
    s.verbose = verbose ? 1 : 0;
    return s;
}

}  // namespace synthetic
