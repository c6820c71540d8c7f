/*
 * Measures how well a camera block fits its observations, and clears the valid flag of points,
 * lines, cameras and stations that fail a test. Observations are reached through forTrack, which
 * walks the slice of obs that ofs gives for a track; helpers then bring the point or line
 * direction into camera space and compare its projection with the observed pixel. Most point and
 * line filters differ just in the test they hand to removeWhere, which spares fixed items. Nothing
 * is erased from the arrays, so indices stay good after a removal. The tests look at aligned
 * cameras, so dropping cameras changes what a later filter finds.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include <omp.h>

#include "foundation/parallel_loop.h"
#include "numerics/svd.h"
#include "processing/sfm/camera_block.h"

namespace {

// Point loops shorter than this run on one thread: a point's test is a few reprojections, less
// than the parallel region would cost.
constexpr std::int64_t kParallelPoints = 2000;

// The range test comes first, so a camera index beyond the array counts as not aligned and is not
// read.
bool aligned(const CameraBlock& block, std::uint32_t camera) {
    return camera < block.cameras.size() && block.cameras[camera].valid != 0;
}

// A line is used as a direction without a position, so its residual has meaning just for cameras
// at the line's own station.
bool belongsToLine(const CameraBlock& block, const BlockLine& line, std::uint32_t camera) {
    return aligned(block, camera) && block.cameras[camera].station == line.station;
}

// R·(X − P) for a point, R·d for a direction.
vector3d cameraSpace(const CameraBlock& block, const BlockCamera& camera, const double* X, bool direction) {
    // P is fetched for directions too, so camera.station has to index stations in both cases.
    const double* P = block.stations[camera.station].position;
    double v[3];
    for (int i = 0; i < 3; ++i)
        v[i] = direction ? X[i] : X[i] - P[i];
    // R is stored by rows and turns world axes into camera axes; the third result is the depth.
    const double* R = camera.rotation;
    return {R[0] * v[0] + R[1] * v[1] + R[2] * v[2], R[3] * v[0] + R[4] * v[1] + R[5] * v[2],
            R[6] * v[0] + R[7] * v[1] + R[8] * v[2]};
}

// Indexes cameras by o.camera without a check, so callers test aligned or belongsToLine first. The
// square root is left out because callers sum squares or compare with a squared threshold.
double squaredResidual(const CameraBlock& block, const BlockObservation& o, const double* X, bool direction) {
    const BlockCamera& camera = block.cameras[o.camera];
    const ImagePoint e = block.sensors[camera.sensor].calibration.error(
        cameraSpace(block, camera, X, direction), ImagePoint(o.x, o.y));
    return e.u * e.u + e.v * e.v;
}

// Observations of a track, bounds checked against obs.
template <class F>
void forTrack(const CameraBlock& block, std::uint32_t track, F&& visit) {
    // Track t owns obs from ofs[t] up to, not including, ofs[t + 1], so ofs needs one entry more
    // than there are tracks. With a 64-bit size_t, widening before the + 1 keeps track 0xFFFFFFFF
    // from wrapping to 0 and passing this test.
    if (std::size_t(track) + 1 >= block.ofs.size())
        return;
    const std::uint64_t end = std::min<std::uint64_t>(block.ofs[std::size_t(track) + 1], block.obs.size());
    // A visitor returns false to stop early; counting callers return true to see the whole track.
    for (std::uint64_t k = block.ofs[track]; k < end; ++k)
        if (!visit(block.obs[k]))
            return;
}

std::uint64_t pointViews(const CameraBlock& block, const BlockPoint& point) {
    std::uint64_t n = 0;
    // Counts observations, not distinct cameras: two observations in one aligned camera make two
    // views.
    forTrack(block, point.track, [&](const BlockObservation& o) {
        n += aligned(block, o.camera);
        return true;
    });
    return n;
}

std::uint64_t lineViews(const CameraBlock& block, const BlockLine& line) {
    std::uint64_t n = 0;
    forTrack(block, line.track, [&](const BlockObservation& o) {
        n += belongsToLine(block, line, o.camera);
        return true;
    });
    return n;
}

// removeWhere and removeWeakPoints ask this and so leave fixed items alone. removeFewViewPoints,
// invalidatePoints and removeUnsupported do not ask it and drop fixed ones too.
bool removable(std::uint32_t flags) {
    return (flags & kBlockValid) && !(flags & kBlockFixed);
}

// Whether any aligned observation of a point is strictly farther than threshold pixels.
bool farPoint(const CameraBlock& block, const BlockPoint& point, double threshold2) {
    bool far = false;
    forTrack(block, point.track, [&](const BlockObservation& o) {
        // far is overwritten at each observation, which works because the walk ends at the first
        // true. The aligned test must stay on the left, as squaredResidual reads the camera.
        far = aligned(block, o.camera) && squaredResidual(block, o, point.position, false) > threshold2;
        return !far;
    });
    return far;
}

bool farLine(const CameraBlock& block, const BlockLine& line, double threshold2) {
    bool far = false;
    forTrack(block, line.track, [&](const BlockObservation& o) {
        far = belongsToLine(block, line, o.camera) &&
              squaredResidual(block, o, line.direction, true) > threshold2;
        return !far;
    });
    return far;
}

// Tells how firmly the views pin the point down. A sums JᵀJ over the aligned views; its smallest
// singular value divided by the norm of all three is near 0 when the rays are almost parallel.
// Example: a point 10 ahead of one pinhole camera with equal focals, and a second such camera 5 to
// the side facing the same way, give singular values in the proportion 213 : 200 : 12, so 12 / 293
// is about 0.04. The ratio cannot exceed 1 / √3, about 0.577.
bool inaccuratePoint(const CameraBlock& block, const BlockPoint& point, double threshold) {
    double A[9] = {};
    int m = 0;
    forTrack(block, point.track, [&](const BlockObservation& o) {
        if (!aligned(block, o.camera))
            return true;
        const BlockCamera& camera = block.cameras[o.camera];
        CalibrationJacobian D;
        block.sensors[camera.sensor].calibration.projectWithJacobian(
            cameraSpace(block, camera, point.position, false), D);
        // J = D·R: derivative of the pixel by the world position.
        double J[6];
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) {
                // D holds two pixel rows per parameter, so 2 * (X + k) + r is the change of pixel
                // coordinate r along camera axis k. The station position is a constant shift and
                // drops out of the derivative.
                double s = 0.0;
                for (int k = 0; k < 3; ++k)
                    s += D.values[2 * (CalibrationJacobian::X + k) + r] * camera.rotation[3 * k + c];
                J[3 * r + c] = s;
            }
        // Adds the products of both pixel rows, a symmetric matrix of rank at most 2 for one view.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                A[3 * i + j] += J[i] * J[j] + J[3 + i] * J[3 + j];
        ++m;
        return true;
    });
    // One view leaves the depth along its ray free, so such a point counts as inaccurate whatever
    // the threshold, even 0.
    if (m < 2)
        return true;
    double w[3], work[6];
    computeSvd(A, 3, 3, 3, w, nullptr, 3, nullptr, 3, work);
    const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double smallest = 0.0;
    // Dividing by a norm near zero would give NaN or noise; leaving smallest at 0 makes the point
    // fail for a positive threshold.
    if (norm >= 1e-20)
        smallest = std::min({w[0], w[1], w[2]}) / norm;
    return threshold > smallest;
}

// One aligned view with the point on or behind its camera plane is enough; other views in front do
// not rescue it.
bool invisiblePoint(const CameraBlock& block, const BlockPoint& point) {
    bool behind = false;
    forTrack(block, point.track, [&](const BlockObservation& o) {
        if (!aligned(block, o.camera))
            return true;
        const BlockCamera& camera = block.cameras[o.camera];
        const std::int32_t type = block.sensors[camera.sensor].calibration.type;
        // Relies on the order of the Calibration types: one added between these two would take on
        // the depth test. Types outside the range are passed over, because for a panorama a
        // negative z does not mean unseen.
        if (type < Calibration::Pinhole || type > Calibration::EquisolidFisheye)
            return true;
        behind = cameraSpace(block, camera, point.position, false).z <= 0.0;
        return !behind;
    });
    return behind;
}

// The threads of a point loop of n items: one below kParallelPoints.
int pointThreads(std::int64_t n) {
    // 2000 items still run on one thread, 2001 on as many as OpenMP offers.
    return n > kParallelPoints ? omp_get_max_threads() : 1;
}

std::uint64_t total(const std::vector<std::uint64_t>& counts) {
    std::uint64_t sum = 0;
    for (const std::uint64_t c : counts)
        sum += c;
    return sum;
}

// Runs a removal test over points or lines in parallel and clears bit 0 of those it picks. The
// loops run on the crew (foundation/parallel_loop.h), which never waits for a helper the machine
// has not run yet.
template <class Item, class Test>
std::uint64_t removeWhere(std::vector<Item>& items, Test&& test) {
    const std::int64_t n = static_cast<std::int64_t>(items.size());
    const int threads = pointThreads(n);
    // One counter per thread, added up after the loop, so threads share none. An iteration writes
    // the flags of its own item, and the tests read no other item's flags, so the outcome does not
    // depend on the thread count.
    std::vector<std::uint64_t> removed(static_cast<std::size_t>(threads), 0);
    parallel::parallelFor(
        threads, 0, n,
        [&](std::int64_t i, int thread) {
            Item& item = items[static_cast<std::size_t>(i)];
            // Flags come first, so items already invalid are not counted again and skip the costly
            // test.
            if (removable(item.flags) && test(item)) {
                item.flags &= ~std::uint32_t(kBlockValid);
                ++removed[static_cast<std::size_t>(thread)];
            }
        },
        100);
    return total(removed);
}

}  // namespace

double CameraBlock::rmsError() const {
    double sum = 0.0;
    // Starting at 1 avoids dividing by zero in a block without observations, which gives 0. It
    // also lowers the result a little: one residual of 2 pixels gives √(4 / 2) = 1.41, not 2.
    std::uint64_t count = 1;
    for (const BlockPoint& point : points) {
        if (!(point.flags & kBlockValid))
            continue;
        forTrack(*this, point.track, [&](const BlockObservation& o) {
            if (aligned(*this, o.camera)) {
                sum += squaredResidual(*this, o, point.position, false);
                ++count;
            }
            return true;
        });
    }
    for (const BlockLine& line : lines) {
        if (!(line.flags & kBlockValid))
            continue;
        forTrack(*this, line.track, [&](const BlockObservation& o) {
            if (belongsToLine(*this, line, o.camera)) {
                sum += squaredResidual(*this, o, line.direction, true);
                ++count;
            }
            return true;
        });
    }
    return std::sqrt(sum / static_cast<double>(count));
}

// Sets scale to the mean, over aligned views, of depth divided by mean focal length: roughly the
// world size of one pixel at the point. Depth 10 with focals 100 and 300 gives 10 / 200 = 0.05.
// Invalid points keep their old scale. The values follow the current poses, so they go stale when
// cameras move.
void CameraBlock::computePointScales() {
    for (BlockPoint& point : points) {
        if (!(point.flags & kBlockValid))
            continue;
        double sum = 0.0;
        std::uint64_t n = 0;
        forTrack(*this, point.track, [&](const BlockObservation& o) {
            if (aligned(*this, o.camera)) {
                const BlockCamera& camera = cameras[o.camera];
                const Calibration& c = sensors[camera.sensor].calibration;
                // The depth is signed, so a view with the point behind its camera lowers the mean.
                sum += cameraSpace(*this, camera, point.position, false).z / ((c.fx + c.fy) * 0.5);
                ++n;
            }
            return true;
        });
        point.scale = n ? sum / static_cast<double>(n) : 0.0;
    }
}

std::uint64_t CameraBlock::removeFarPoints(double threshold) {
    // Squared once, outside the loop, to match the squared residuals.
    const double t2 = threshold * threshold;
    return removeWhere(points, [&](const BlockPoint& p) { return farPoint(*this, p, t2); });
}

std::uint64_t CameraBlock::removeFarLines(double threshold) {
    const double t2 = threshold * threshold;
    return removeWhere(lines, [&](const BlockLine& l) { return farLine(*this, l, t2); });
}

std::uint64_t CameraBlock::removeInaccuratePoints(double threshold) {
    return removeWhere(points, [&](const BlockPoint& p) { return inaccuratePoint(*this, p, threshold); });
}

std::uint64_t CameraBlock::removeInvisiblePoints() {
    return removeWhere(points, [&](const BlockPoint& p) { return invisiblePoint(*this, p); });
}

// Goes by pointViews, so the result follows the cameras aligned at the time of the call. A
// minViews of 0 removes nothing.
std::uint64_t CameraBlock::removeFewViewPoints(std::uint64_t minViews) {
    std::uint64_t removed = 0;
    for (BlockPoint& point : points)
        if ((point.flags & kBlockValid) && pointViews(*this, point) < minViews) {
            point.flags &= ~std::uint32_t(kBlockValid);
            ++removed;
        }
    return removed;
}

void CameraBlock::invalidatePoints() {
    for (BlockPoint& point : points)
        point.flags &= ~std::uint32_t(kBlockValid);
}

// Removes points with exactly two aligned observations whose camera pair nothing else confirms. A
// pair is linked when both cameras share a station, or when a valid point with three or more
// aligned observations contains both. Example: with a point in cameras 0, 1, 2 and cameras 3, 4 on
// one station, pairs 0-2 and 3-4 are linked and pair 2-3 is not.
std::uint64_t CameraBlock::removeWeakPoints() {
    const std::size_t n = cameras.size();
    std::size_t nAligned = 0;
    for (const BlockCamera& camera : cameras)
        nAligned += camera.valid != 0;
    // With two aligned cameras there is no third to confirm a pair, so the test would take
    // two-view points away wholesale.
    if (nAligned < 3)
        return 0;

    std::vector<std::uint64_t> perStation(stations.size(), 0);
    // Counts cameras whether aligned or not. Links to unaligned cameras go unread, since
    // listCameras leaves those out.
    for (const BlockCamera& camera : cameras)
        if (camera.station < perStation.size())
            ++perStation[camera.station];
    // Written concurrently, always to 1: relaxed atomic bytes keep that race-free.
    std::unique_ptr<std::atomic<std::uint8_t>[]> linked(new std::atomic<std::uint8_t>[n * n]);
    // Set explicitly because default-built atomics hold no defined value before C++20. The table
    // has one byte per ordered camera pair: 10,000 cameras need about 100 MB.
    for (std::size_t i = 0; i < n * n; ++i)
        linked[i].store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
        // A camera is linked to itself, so a track with two observations in one camera is not
        // taken for an unconfirmed pair.
        linked[i * n + i].store(1, std::memory_order_relaxed);
        const std::uint64_t s = cameras[i].station;
        if (s >= perStation.size() || perStation[s] <= 1)
            continue;
        for (std::size_t j = 0; j < n; ++j)
            if (cameras[j].station == s)
                linked[i * n + j].store(1, std::memory_order_relaxed);
    }

    const std::int64_t nPoints = static_cast<std::int64_t>(points.size());
    const int threads = pointThreads(nPoints);
    std::vector<std::vector<std::uint32_t>> seen(static_cast<std::size_t>(threads));
    auto listCameras = [&](const BlockPoint& point, int thread) -> std::vector<std::uint32_t>& {
        // The list is reused to save allocations, so the returned reference holds until the same
        // thread asks for its next point.
        std::vector<std::uint32_t>& cams = seen[static_cast<std::size_t>(thread)];
        cams.clear();
        forTrack(*this, point.track, [&](const BlockObservation& o) {
            if (aligned(*this, o.camera))
                cams.push_back(o.camera);
            return true;
        });
        return cams;
    };
    parallel::parallelFor(
        threads, 0, nPoints,
        [&](std::int64_t i, int thread) {
            if (!(points[static_cast<std::size_t>(i)].flags & kBlockValid))
                return;
            const std::vector<std::uint32_t>& cams = listCameras(points[static_cast<std::size_t>(i)], thread);
            // Stores both (a, b) and (b, a), so the second loop can look a pair up in either
            // order. A two-view point must not store its pair, or it would confirm itself. Fixed
            // points build links too.
            if (cams.size() > 2)
                for (std::uint32_t a : cams)
                    for (std::uint32_t b : cams)
                        linked[std::size_t(a) * n + b].store(1, std::memory_order_relaxed);
        },
        100);
    // The first loop has ended before the second tests a link.
    std::vector<std::uint64_t> removed(static_cast<std::size_t>(threads), 0);
    // Points removed here have two observations and so gave no link. A removal therefore cannot
    // undo a link, and the order of the points does not matter.
    parallel::parallelFor(
        threads, 0, nPoints,
        [&](std::int64_t i, int thread) {
            BlockPoint& point = points[static_cast<std::size_t>(i)];
            if (!removable(point.flags))
                return;
            const std::vector<std::uint32_t>& cams = listCameras(point, thread);
            // Points with fewer than two aligned observations stay; removeFewViewPoints can take
            // those.
            if (cams.size() == 2 &&
                !linked[std::size_t(cams[0]) * n + cams[1]].load(std::memory_order_relaxed)) {
                point.flags &= ~std::uint32_t(kBlockValid);
                ++removed[static_cast<std::size_t>(thread)];
            }
        },
        100);
    return total(removed);
}

namespace {

// Projections of every camera: observations of valid points and lines and projections of valid
// markers, in aligned cameras.
std::vector<std::uint64_t> projectionCounts(const CameraBlock& block) {
    // Indexed like cameras; an unaligned camera stays at 0.
    std::vector<std::uint64_t> count(block.cameras.size(), 0);
    for (const BlockPoint& point : block.points)
        if (point.flags & kBlockValid)
            forTrack(block, point.track, [&](const BlockObservation& o) {
                if (aligned(block, o.camera))
                    ++count[o.camera];
                return true;
            });
    for (const BlockLine& line : block.lines)
        if (line.flags & kBlockValid)
            forTrack(block, line.track, [&](const BlockObservation& o) {
                if (belongsToLine(block, line, o.camera))
                    ++count[o.camera];
                return true;
            });
    for (const BlockMarker& marker : block.markers)
        if (marker.valid)
            for (const BlockMarkerProjection& p : marker.projections)
                if (p.camera < block.cameras.size() && block.cameras[p.camera].valid)
                    ++count[p.camera];
    return count;
}

// Removes the points and lines left with fewer than two aligned cameras, fixed ones included.
std::uint64_t removeUnsupported(CameraBlock& block) {
    std::uint64_t removed = 0;
    for (BlockPoint& point : block.points)
        if ((point.flags & kBlockValid) && pointViews(block, point) < 2) {
            point.flags &= ~std::uint32_t(kBlockValid);
            ++removed;
        }
    for (BlockLine& line : block.lines)
        if ((line.flags & kBlockValid) && lineViews(block, line) < 2) {
            line.flags &= ~std::uint32_t(kBlockValid);
            ++removed;
        }
    return removed;
}

}  // namespace

// Works in passes. A pass counts projections, drops weak cameras, then drops points and lines left
// with fewer than two views; that can lower the counts of other cameras, so the next pass counts
// again. A further pass needs a camera and a point or line dropped in this one, so the loop ends.
// Stations are settled after the loop, and verbose affects nothing but the printing.
void CameraBlock::removeWeakCameras(bool verbose, const AlignSettings& settings) {
    struct Removed {
        std::uint32_t key;
        std::uint64_t projections, needed;
    };
    std::vector<Removed> removedCameras;
    std::uint64_t removedPoints = 0;
    const std::uint64_t fullNeed = std::max<std::uint64_t>(settings.minCameraProjections, 3);
    // Half the full minimum, rounded up, and at least 3: a setting of 8 gives 8 and 4, 6 gives 6
    // and 3, 5 gives 5 and 3.
    const std::uint64_t heldNeed = std::max<std::uint64_t>((fullNeed + 1) / 2, 3);
    std::vector<std::uint64_t> markerViews(cameras.size(), 0);
    std::vector<std::uint64_t> alignedOnStation(stations.size(), 0);
    while (!cameras.empty()) {
        const std::vector<std::uint64_t> count = projectionCounts(*this);
        // The minimums follow the cameras aligned when the pass starts, as the counts do.
        std::fill(markerViews.begin(), markerViews.end(), 0);
        for (const BlockMarker& marker : markers)
            if (marker.valid)
                for (const BlockMarkerProjection& p : marker.projections)
                    if (p.camera < cameras.size() && cameras[p.camera].valid)
                        ++markerViews[p.camera];
        std::fill(alignedOnStation.begin(), alignedOnStation.end(), 0);
        for (const BlockCamera& camera : cameras)
            if (camera.valid && camera.station < stations.size())
                ++alignedOnStation[camera.station];
        bool changed = false;
        for (std::size_t c = 0; c < cameras.size(); ++c) {
            if (!cameras[c].valid || cameras[c].fixed)
                continue;
            // A centre held by a fixed station or another aligned camera leaves the rotation alone
            // to check.
            const std::uint64_t s = cameras[c].station;
            // alignedOnStation includes this camera, so above 1 means there is a second one.
            const bool held =
                s < stations.size() && ((stations[s].fixed && stations[s].valid) || alignedOnStation[s] > 1);
            const std::uint64_t needed = held ? heldNeed : fullNeed;
            // Hand-placed markers enough for a resection of their own keep a camera.
            if (count[c] >= needed || markerViews[c] >= (held ? 2u : 4u))
                continue;
            cameras[c].valid = 0;
            // Keeps this pass's numbers for the report; a later pass would count 0 for the camera.
            removedCameras.push_back({cameras[c].key, count[c], needed});
            changed = true;
        }
        if (!changed)
            break;
        // Has to follow the camera loop, because support is judged by the cameras still aligned.
        // The total takes in lines as well as points.
        const std::uint64_t removed = removeUnsupported(*this);
        removedPoints += removed;
        if (removed == 0)
            break;
    }

    // Counted afresh, as alignedOnStation dates from the start of the last pass, before its
    // removals.
    std::vector<std::uint64_t> alignedPerStation(stations.size(), 0);
    for (const BlockCamera& camera : cameras)
        if (camera.valid && camera.station < stations.size())
            ++alignedPerStation[camera.station];
    std::uint64_t removedStations = 0;
    // A station can go even when this call removed no camera: being valid, not fixed and without
    // an aligned camera is enough.
    for (std::size_t s = 0; s < stations.size(); ++s)
        if (stations[s].valid && !stations[s].fixed && alignedPerStation[s] == 0) {
            stations[s].valid = 0;
            ++removedStations;
        }

    if (!verbose)
        return;
    if (!removedCameras.empty()) {
        std::cout << "removed " << removedCameras.size() << " cameras: ";
        for (std::size_t i = 0; i < removedCameras.size(); ++i)
            std::cout << (i ? ", " : "") << removedCameras[i].key;
        std::cout << std::endl;
        for (const Removed& r : removedCameras)
            std::cout << "camera " << r.key << ": " << r.projections << " projections, at least " << r.needed
                      << " needed" << std::endl;
    }
    if (removedStations > 0)
        std::cout << "removed " << removedStations << " stations" << std::endl;
    if (removedPoints > 0)
        std::cout << "removed " << removedPoints << " points" << std::endl;
}

// Counts points valid in both blocks by walking the two arrays side by side, so both must be in
// ascending order of global track id. k does not go back: valid ids 0, 2, 3 here against 1, 2, 4
// there give one shared point.
std::uint64_t CameraBlock::sharedPointCount(const CameraBlock& other) const {
    auto globalId = [](const CameraBlock& block, const BlockPoint& point) -> std::int64_t {
        // The signed 64-bit type makes room for -1, which sorts below the real ids.
        return point.track < block.tracks.size() ? std::int64_t(block.tracks[point.track]) : -1;
    };
    std::uint64_t shared = 0;
    std::size_t k = 0;
    for (const BlockPoint& point : points) {
        if (!(point.flags & kBlockValid))
            continue;
        const std::int64_t g = globalId(*this, point);
        while (k < other.points.size() && globalId(other, other.points[k]) < g)
            ++k;
        // Adding the masked flag counts 1 for a valid point because kBlockValid is bit 0; another
        // bit would throw the sum off.
        if (k < other.points.size() && globalId(other, other.points[k]) == g)
            shared += other.points[k].flags & kBlockValid;
    }
    return shared;
}
