/*
 * Presents a CameraBlock to the BundleAdjuster as a sparse least-squares problem. A run copies the
 * usable sensors, stations, cameras and markers into compact working records, lists the constraint
 * terms and the points to solve, lets the solver call back for block lists, errors and
 * derivatives, and writes the records back on success. Tie points and lines are not copied: an
 * applied step moves them in the block itself. A step vector holds the blocks of the reduced
 * system first, then 3 values per tie point, then 2 per line. The maps from block to working
 * indices hold -1 for elements left out.
 */
#include "processing/sfm/block_optimizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <omp.h>

#include "foundation/parallel_loop.h"
#include "numerics/matrix.h"
#include "numerics/ordered_reduction.h"
#include "processing/sfm/bundle_adjuster.h"

namespace SFM {

namespace {

// Loops shorter than these run on one thread: the parallel region would cost more (a point update
// is a few operations, a point's errors some hundred per observation), and a small adjustment runs
// many such loops, each waiting for the slowest thread.
constexpr std::int64_t kParallelMinimum = 20000;
constexpr std::int64_t kParallelPoints = 2000;

// The threads of a loop over n points' increments. The loops run on the crew
// (foundation/parallel_loop.h), which ends a loop with its last piece.
int pointLoopThreads(std::int64_t n) {
    // A loop of exactly kParallelMinimum points still runs on one thread. Callers that collect one
    // flag per thread size their array by this result, so they must give the same number to
    // parallelFor.
    return n > kParallelMinimum ? omp_get_max_threads() : 1;
}

void toBlockCoordinates(const matrix4d& M, const double* world, double* out) {
    const vector3d p = transformPointProjective(M, vector3d(world[0], world[1], world[2]));
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

void copy3(const double* from, double* to) {
    for (int i = 0; i < 3; ++i)
        to[i] = from[i];
}

// Working indices of the taken elements of a CameraBlock array, in block order.
template <class T, class Take>
std::vector<std::int32_t> takeInOrder(const std::vector<T>& all, Take take, std::int32_t& count) {
    // Elements answered yes, no, yes give the map 0, -1, 1 and a count of 2. take runs once per
    // element in ascending order; takeCameras relies on that to mark the sensors and stations in
    // use from within the call.
    std::vector<std::int32_t> map(all.size(), -1);
    count = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (take(i))
            map[i] = count++;
    }
    return map;
}

}  // namespace

// Without a valid camera there is nothing to solve, and the run ends before any record is built.
// The solver works on this object through its callbacks, so build() must have finished the maps,
// terms and block order before bundle_adjust starts. The calibrations and poses reach the block
// through writeBack() when the solver reports success.
bool BlockOptimizer::run(BlockOptimizerOptions runOptions, Progress* progress) {
    options = runOptions;
    const bool anyValid = std::any_of(block.cameras.begin(), block.cameras.end(),
                                      [](const BlockCamera& c) { return c.valid != 0; });
    if (!anyValid)
        return false;
    build();
    BundleAdjuster solver(*this);
    solver.verbosity = options.verbosity;
    solver.maxIterations = options.iterations;
    solver.tolerance = options.tolerance;
    const bool solved = solver.bundle_adjust(progress);
    if (solved)
        writeBack();
    return solved;
}

// The order of the steps matters. Markers and scalebars look up cameraMap and stationMap,
// scalebars also read the marker records, and takePoints evaluates errors with the records of the
// cameras. holdUntouched needs the finished list of terms and points, and orderBlocks comes last
// because parameter counts depend on what fixGauge and holdUntouched have held.
void BlockOptimizer::build() {
    settings.lossKind = options.lossKind;
    settings.lossScale = options.lossScale;
    settings.observationWeight = options.observationWeight;
    const ChunkTransform& transform = block.transform;
    // References are used when translation, rotation and scale are all set, since a reference in
    // world coordinates can be placed in the block by the full transform alone. M is the inverse,
    // world to block. The factor s on the weights undoes the change of unit: with s = 2 a world
    // error of 0.1 is 0.05 in the block, and 0.05 · 2 is 0.1 again.
    const bool references = transform.translationSet && transform.rotationSet && transform.scaleSet;
    const matrix4d M = invertMatrix4x4(transform.matrix());
    const double s = transform.scale();
    takeCameras();
    for (std::size_t c = 0; references && c < block.cameras.size(); ++c) {
        const BlockCamera& camera = block.cameras[c];
        if (cameraMap[c] < 0 || !camera.hasReference)
            continue;
        CameraReferenceTerm term;
        // The reference acts on the station, not on the camera, so several cameras sharing a
        // station add one term apiece to the same position.
        term.station = records.cameras[cameraMap[c]].station;
        toBlockCoordinates(M, camera.reference, term.reference);
        term.weight = camera.referenceWeight * s;
        cameraReferences.push_back(term);
    }
    takeMarkers(references ? M.m : nullptr, s);
    takeScalebars(matrixScale(M), s);
    takePoints();
    if (!references)
        fixGauge();
    holdUntouched();
    orderBlocks();
}

// Cameras decide what else is taken: one that is valid and has sensor and station indices in range
// marks both as used, and the other two maps are made from those marks. A sensor or station
// without such a camera gets no record. Since records are pushed in the order in which the maps
// counted, a map value is also the position in its record vector; a loop in another order would
// break that.
void BlockOptimizer::takeCameras() {
    const std::size_t sensorCount = block.sensors.size(), stationCount = block.stations.size();
    std::vector<std::uint8_t> sensorUsed(sensorCount, 0), stationUsed(stationCount, 0);
    std::int32_t count = 0;
    cameraMap = takeInOrder(
        block.cameras,
        [&](std::size_t c) {
            const BlockCamera& camera = block.cameras[c];
            if (!camera.valid || camera.sensor >= sensorCount || camera.station >= stationCount)
                return false;
            sensorUsed[camera.sensor] = stationUsed[camera.station] = 1;
            return true;
        },
        count);
    sensorMap = takeInOrder(
        block.sensors, [&](std::size_t i) { return sensorUsed[i] != 0; }, count);
    for (std::size_t i = 0; i < sensorCount; ++i) {
        if (sensorMap[i] >= 0)
            records.sensors.push_back(makeOptSensor(block.sensors[i], options.fitFlags));
    }
    stationMap = takeInOrder(
        block.stations, [&](std::size_t i) { return stationUsed[i] != 0; }, count);
    for (std::size_t i = 0; i < stationCount; ++i) {
        if (stationMap[i] < 0)
            continue;
        OptStation station;
        station.fixed = block.stations[i].fixed;
        copy3(block.stations[i].position, station.position);
        records.stations.push_back(station);
    }
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        if (cameraMap[c] < 0)
            continue;
        const BlockCamera& camera = block.cameras[c];
        OptCamera working;
        working.sensor = sensorMap[camera.sensor];
        working.station = stationMap[camera.station];
        working.fixed = camera.fixed;
        std::copy(camera.rotation, camera.rotation + 9, working.rotation);
        // Comes after the rotation has been filled in, because the derivatives follow from it.
        updateCameraDerivatives(working);
        records.cameras.push_back(working);
    }
}

// M maps world to block coordinates, null when references are not used.
void BlockOptimizer::takeMarkers(const double* M, double s) {
    // A marker with an exact reference is held at its current block position and gets no reference
    // term; an inexact one stays free and is drawn to its reference by a weighted term. Markers of
    // a single station take neither path, since their position field holds a direction, which
    // cannot be compared with a point.
    std::int32_t count = 0;
    markerMap = takeInOrder(
        block.markers, [&](std::size_t i) { return block.markers[i].valid != 0; }, count);
    matrix4d toBlock;
    if (M != nullptr)
        std::copy(M, M + 16, toBlock.m);
    for (std::size_t k = 0; k < block.markers.size(); ++k) {
        if (markerMap[k] < 0)
            continue;
        const BlockMarker& marker = block.markers[k];
        const std::uint32_t index = static_cast<std::uint32_t>(markerMap[k]);
        OptMarker working;
        copy3(marker.position, working.position);
        working.projectionWeight = marker.projectionWeight;
        working.singleStation = marker.singleStation;
        if (M != nullptr && marker.hasReference && !marker.singleStation) {
            if (marker.referenceExact) {
                working.fixed = 1;
            } else {
                MarkerReferenceTerm term;
                term.marker = static_cast<std::int32_t>(index);
                toBlockCoordinates(toBlock, marker.reference, term.reference);
                term.weight = marker.referenceWeight * s;
                markerReferences.push_back(term);
            }
        }
        records.markers.push_back(working);
        for (const BlockMarkerProjection& projection : marker.projections) {
            // Projections in cameras that were not taken are dropped here, so later code can index
            // records.cameras through cameraMap without testing for -1. The term mixes two
            // numberings: its camera is the block index, still to be mapped, while its marker is
            // already the working index.
            if (projection.camera >= cameraMap.size() || cameraMap[projection.camera] < 0)
                continue;
            MarkerProjectionTerm term;
            term.camera = static_cast<std::uint32_t>(projection.camera);
            term.marker = index;
            term.x = static_cast<float>(projection.x);
            term.y = static_cast<float>(projection.y);
            markerProjections.push_back(term);
        }
    }
}

// m scales reference lengths into block units, s the weights.
void BlockOptimizer::takeScalebars(double m, double s) {
    // Turns an end of a bar into a working index, or -1 when there is no such end, it is out of
    // range or it was not taken; one lost end drops the whole bar. A camera end is looked up in
    // stationMap, so its number is that of a station.
    auto working = [&](std::int32_t end, std::int32_t isCamera) -> std::int32_t {
        const std::vector<std::int32_t>& map = isCamera ? stationMap : markerMap;
        if (end < 0 || static_cast<std::size_t>(end) >= map.size())
            return -1;
        const std::int32_t w = map[end];
        // A single-station marker holds a direction, not a point a bar could end at.
        if (w >= 0 && !isCamera && records.markers[w].singleStation)
            return -1;
        return w;
    };
    for (const BlockScalebar& bar : block.scalebars) {
        ScalebarTerm term;
        term.end0 = working(bar.end0, bar.end0IsCamera);
        term.end1 = working(bar.end1, bar.end1IsCamera);
        if (term.end0 < 0 || term.end1 < 0)
            continue;
        term.end0IsCamera = bar.end0IsCamera != 0;
        term.end1IsCamera = bar.end1IsCamera != 0;
        const double* p0 =
            term.end0IsCamera ? records.stations[term.end0].position : records.markers[term.end0].position;
        const double* p1 =
            term.end1IsCamera ? records.stations[term.end1].position : records.markers[term.end1].position;
        const double d[3] = {p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2]};
        // Coincident ends give the bar no direction: its derivatives would divide by 0.
        if (term.end0IsCamera == term.end1IsCamera &&
            std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < kCoincidentBarEnds)
            continue;
        // The length goes into block units, as the positions are: with m = 0.5 a bar of length 2
        // in the world must measure 1 in the block.
        term.distance = bar.distance * m;
        term.weight = bar.weight * s;
        scalebars.push_back(term);
    }
}

void BlockOptimizer::takePoints() {
    // A track is usable when its range ofs[track] to ofs[track + 1] exists, does not run backwards
    // and ends within obs. The addition is done in 64 bits: in 32 bits the highest track number
    // would wrap to 0 and pass the first test.
    auto trackOk = [&](std::uint32_t track) {
        return static_cast<std::uint64_t>(track) + 1 < block.ofs.size() &&
               block.ofs[track] <= block.ofs[track + 1] && block.ofs[track + 1] <= block.obs.size();
    };
    // Fixed points are left out along with invalid ones, so their observations add nothing to the
    // error or to the cameras' equations.
    auto taken = [](std::uint32_t flags) { return (flags & kBlockValid) && !(flags & kBlockFixed); };
    for (std::size_t i = 0; i < block.points.size(); ++i) {
        if (taken(block.points[i].flags) && trackOk(block.points[i].track))
            tiePoints.push_back(i);
    }
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        if (taken(block.lines[i].flags) && trackOk(block.lines[i].track))
            lines.push_back(i);
    }
    // A point whose observations have no finite error (one triangulated from rays that do not
    // meet, as those of cameras turning about one centre, lies at infinity) would make the whole
    // error NaN and every step look worse: it is left out, unchanged.
    const std::uint64_t nTie = tiePoints.size(), n = nTie + lines.size();
    // One byte per point lets threads write neighbouring results at the same time;
    // std::vector<bool> packs several flags into a shared word, where such writes would collide.
    std::vector<std::uint8_t> finite(n);
    parallel::parallelFor(pointLoopThreads(static_cast<std::int64_t>(n)), 0, static_cast<std::int64_t>(n),
                          [&](std::int64_t p, int) {
                              const auto i = static_cast<std::uint64_t>(p);
                              finite[i] = std::isfinite(pointError(records, i, nullptr)) ? 1 : 0;
                          });
    if (std::all_of(finite.begin(), finite.end(), [](std::uint8_t f) { return f != 0; }))
        return;
    std::vector<std::uint64_t> keptPoints, keptLines;
    for (std::uint64_t p = 0; p < n; ++p) {
        // Points are numbered with the tie points first and the lines after them: with 3 tie
        // points, p = 4 is lines[1]. The filter keeps the order within both lists.
        if (finite[p])
            (p < nTie ? keptPoints : keptLines).push_back(p < nTie ? tiePoints[p] : lines[p - nTie]);
    }
    tiePoints.swap(keptPoints);
    lines.swap(keptLines);
}

// Without references the block could be shifted, turned and scaled as a whole without changing an
// image error, seven freedoms that would make the system singular. Holding the first station
// removes the shift, and holding one of its cameras the turn. The scale is tied through the last
// station and its sphere about the first, unless the transform already has a scale or there is
// just one station. A camera the caller has fixed makes the method leave everything as it is.
void BlockOptimizer::fixGauge() {
    std::vector<OptStation>& stations = records.stations;
    const bool anyFixed = std::any_of(records.cameras.begin(), records.cameras.end(),
                                      [](const OptCamera& c) { return c.fixed != 0; });
    if (anyFixed || stations.empty())
        return;
    stations.front().fixed = 1;
    for (OptCamera& camera : records.cameras) {
        // Station 0 is the first station taken, not necessarily the block's first. A station is
        // taken because some camera uses it, so the loop finds one.
        if (camera.station == 0) {
            camera.fixed = 1;
            break;
        }
    }
    if (!block.transform.scaleSet && stations.size() >= 2)
        setUpSphere(stations.back(), stations.front().position);
}

// An entity that no term reaches would leave its diagonal block of the reduced system zero,
// singular at every damping: it is held instead.
void BlockOptimizer::holdUntouched() {
    // Entities are numbered through sensors, stations, cameras and markers in that order. With 2
    // sensors, 3 stations and 4 cameras, camera 1 is entity 2 + 3 + 1 = 6 and marker 0 is entity
    // 9. orderBlocks and applyReducedStep count the same way, so a new kind of entity has to be
    // added to them too.
    const std::size_t nSensors = records.sensors.size(), nStations = records.stations.size();
    const std::size_t nCameras = records.cameras.size();
    std::vector<std::uint8_t> touched(entityCount(), 0);
    // withStation is false for directions, that is lines and single-station markers: their
    // projection depends on the camera's rotation and calibration but not on where the station is,
    // so it cannot determine the position.
    auto touchCamera = [&](std::int32_t c, bool withStation) {
        const OptCamera& camera = records.cameras[c];
        touched[camera.sensor] = 1;
        if (withStation)
            touched[nSensors + camera.station] = 1;
        touched[nSensors + nStations + c] = 1;
    };
    const std::size_t markerBase = nSensors + nStations + nCameras;
    for (const CameraReferenceTerm& term : cameraReferences)
        touched[nSensors + term.station] = 1;
    for (const MarkerReferenceTerm& term : markerReferences)
        touched[markerBase + term.marker] = 1;
    for (const MarkerProjectionTerm& term : markerProjections) {
        touchCamera(cameraMap[term.camera], !records.markers[term.marker].singleStation);
        touched[markerBase + term.marker] = 1;
    }
    for (const ScalebarTerm& term : scalebars) {
        // A bar between a marker and a camera has no residual.
        if (term.end0IsCamera != term.end1IsCamera)
            continue;
        const std::size_t base = term.end0IsCamera ? nSensors : markerBase;
        touched[base + term.end0] = touched[base + term.end1] = 1;
    }
    for (std::uint64_t p = 0; p < pointBlockCount(); ++p) {
        const bool tie = isTiePoint(p);
        forEachObservation(p, [&](std::uint64_t i) { touchCamera(cameraMap[block.obs[i].camera], tie); });
    }

    // A sensor is held by clearing its fit flags, the other entities by their fixed mark.
    for (std::size_t i = 0; i < nSensors; ++i) {
        if (!touched[i])
            records.sensors[i].flags = 0;
    }
    for (std::size_t i = 0; i < nStations; ++i) {
        if (!touched[nSensors + i])
            records.stations[i].fixed = 1;
    }
    for (std::size_t i = 0; i < nCameras; ++i) {
        if (!touched[nSensors + nStations + i])
            records.cameras[i].fixed = 1;
    }
    for (std::size_t i = 0; i < records.markers.size(); ++i) {
        if (!touched[markerBase + i])
            records.markers[i].fixed = 1;
    }
}

// Gives the free entities their places in the reduced system. With 2 stations the keys are 0 for
// sensors, 1 for station 0, 2 for its cameras, 3 and 4 for station 1 and its cameras, and 5 for
// markers. Entities without free parameters get no block. The stable sort keeps entity order among
// equal keys, so the layout is the same from run to run.
void BlockOptimizer::orderBlocks() {
    const std::uint64_t nStations = records.stations.size();
    // Parameter count and order key of each entity: the sensors, then each station followed by
    // its cameras, then the markers, so that coupled blocks sit together in the reduced system.
    std::vector<std::uint64_t> sizes, keys;
    for (const OptSensor& s : records.sensors) {
        sizes.push_back(fitParameterCount(s.flags));
        keys.push_back(0);
    }
    for (std::uint64_t w = 0; w < nStations; ++w) {
        sizes.push_back(stationParameterCount(records.stations[w]));
        keys.push_back(2 * w + 1);
    }
    for (const OptCamera& c : records.cameras) {
        sizes.push_back(c.fixed ? 0 : 3);
        keys.push_back(2 * static_cast<std::uint64_t>(c.station) + 2);
    }
    for (const OptMarker& m : records.markers) {
        sizes.push_back(markerParameterCount(m));
        keys.push_back(2 * nStations + 1);
    }
    blockEntity.clear();
    for (std::uint64_t e = 0; e < sizes.size(); ++e) {
        if (sizes[e] > 0)
            blockEntity.push_back(e);
    }
    std::stable_sort(blockEntity.begin(), blockEntity.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return keys[a] < keys[b]; });
    // Inverts blockEntity and adds up the offsets. A sensor with 4 parameters, a fixed station, a
    // fixed camera and a free camera have sizes 4, 0, 0, 3: entityBlock becomes 0, -1, -1, 1, the
    // blocks start at 0 and 4, and pointStepStart ends at 7, where the points' part of a step
    // begins.
    entityBlock.assign(sizes.size(), -1);
    blockSizes.clear();
    blockOffset.clear();
    pointStepStart = 0;
    for (std::size_t b = 0; b < blockEntity.size(); ++b) {
        entityBlock[blockEntity[b]] = static_cast<std::int64_t>(b);
        blockSizes.push_back(sizes[blockEntity[b]]);
        blockOffset.push_back(pointStepStart);
        pointStepStart += sizes[blockEntity[b]];
    }
}

// Goes through the maps in the direction opposite to the take methods; elements with -1 keep their
// values in the block. Tie points and lines are absent because applyStep has already moved them in
// place.
void BlockOptimizer::writeBack() {
    for (std::size_t i = 0; i < sensorMap.size(); ++i) {
        if (sensorMap[i] >= 0)
            block.sensors[i].calibration = records.sensors[sensorMap[i]].calibration;
    }
    for (std::size_t i = 0; i < stationMap.size(); ++i) {
        if (stationMap[i] >= 0)
            copy3(records.stations[stationMap[i]].position, block.stations[i].position);
    }
    for (std::size_t i = 0; i < cameraMap.size(); ++i) {
        if (cameraMap[i] >= 0)
            std::copy(records.cameras[cameraMap[i]].rotation, records.cameras[cameraMap[i]].rotation + 9,
                      block.cameras[i].rotation);
    }
    for (std::size_t i = 0; i < markerMap.size(); ++i) {
        if (markerMap[i] >= 0)
            copy3(records.markers[markerMap[i]].position, block.markers[i].position);
    }
}

std::uint64_t BlockOptimizer::constraintCount() const {
    return cameraReferences.size() + markerReferences.size() + markerProjections.size() + scalebars.size();
}

std::uint64_t BlockOptimizer::entityCount() const {
    return records.sensors.size() + records.stations.size() + records.cameras.size() + records.markers.size();
}

// Adds the entity offset to a working index, not a block index, and gives -1 for a station that is
// held. The two lookups below do the same for cameras and markers.
std::int64_t BlockOptimizer::blockOfStation(std::int32_t station) const {
    return entityBlock[records.sensors.size() + station];
}

std::int64_t BlockOptimizer::blockOfCamera(std::int32_t camera) const {
    return entityBlock[records.sensors.size() + records.stations.size() + camera];
}

std::int64_t BlockOptimizer::blockOfMarker(std::uint32_t marker) const {
    return entityBlock[records.sensors.size() + records.stations.size() + records.cameras.size() + marker];
}

// Held entities have block -1 and are passed over, so the lists given to the solver name blocks
// with parameters alone.
void BlockOptimizer::pushBlock(std::int64_t b, std::vector<std::uint64_t>& blocks) const {
    if (b >= 0)
        blocks.push_back(static_cast<std::uint64_t>(b));
}

// Visits the indices into block.obs that count for a point, passing over cameras that were not
// taken. Listing observations, summing errors and marking touched entities all go through here,
// which keeps them on the same set; a filter added in one of them alone would make the error
// disagree with the equations. The stations compared for a line are block indices on both sides.
template <class Visit>
void BlockOptimizer::forEachObservation(std::uint64_t point, Visit visit) const {
    const bool tie = isTiePoint(point);
    const std::uint32_t track =
        tie ? block.points[tiePoints[point]].track : block.lines[lines[point - tiePoints.size()]].track;
    const std::uint32_t station = tie ? 0 : block.lines[lines[point - tiePoints.size()]].station;
    for (std::uint64_t i = block.ofs[track]; i < block.ofs[track + 1]; ++i) {
        const std::uint32_t camera = block.obs[i].camera;
        if (camera >= cameraMap.size() || cameraMap[camera] < 0)
            continue;
        // A line is a direction from its own station: other stations' views of the track are no
        // views of it.
        if (!tie && block.cameras[camera].station != station)
            continue;
        visit(i);
    }
}

std::uint64_t BlockOptimizer::reducedBlockCount() {
    return blockEntity.size();
}

std::uint64_t BlockOptimizer::pointBlockCount() {
    return tiePoints.size() + lines.size();
}

// The solver numbers reduced blocks first, then tie points, then lines. With 4 reduced blocks, 10
// tie points and 2 lines, block 13 is the last tie point with 3 parameters and block 14 the first
// line with 2, a direction having two freedoms. A number past the end gives 0.
std::uint64_t BlockOptimizer::blockSize(std::uint64_t b) {
    const std::uint64_t R = blockEntity.size();
    if (b < R)
        return blockSizes[b];
    b -= R;
    if (b < tiePoints.size())
        return 3;
    return b < tiePoints.size() + lines.size() ? 2 : 0;
}

// The four counts must stand in the order in which constraintBlocks and evaluateConstraintWith
// take the ids apart.
std::uint64_t BlockOptimizer::constraintSize(std::uint64_t id) {
    const std::uint64_t counts[4] = {cameraReferences.size(), markerReferences.size(),
                                     markerProjections.size(), scalebars.size()};
    return constraintRows(id, counts);
}

std::uint64_t BlockOptimizer::observationSize(std::uint64_t, std::uint64_t) {
    return 2;
}

void BlockOptimizer::listConstraints(std::vector<std::uint64_t>& ids) {
    listConstraintIds(constraintCount(), ids);
}

void BlockOptimizer::listObservations(std::uint64_t point, std::vector<std::uint64_t>& ids) {
    ids.clear();
    forEachObservation(point, [&](std::uint64_t i) { ids.push_back(i); });
}

// Constraint ids run through camera references, marker references, marker projections and
// scalebars, and the length of a list is subtracted before the next is tried. With 2 camera
// references and 3 marker references, id 4 is marker reference 2 and id 5 is projection 0. Held
// entities are missing from the result, so a term may list fewer blocks than it has entities, even
// none.
void BlockOptimizer::constraintBlocks(std::uint64_t id, std::vector<std::uint64_t>& blocks) {
    blocks.clear();
    if (id < cameraReferences.size()) {
        pushBlock(blockOfStation(cameraReferences[id].station), blocks);
        return;
    }
    id -= cameraReferences.size();
    if (id < markerReferences.size()) {
        pushBlock(blockOfMarker(markerReferences[id].marker), blocks);
        return;
    }
    id -= markerReferences.size();
    if (id < markerProjections.size()) {
        const MarkerProjectionTerm& term = markerProjections[id];
        const std::int32_t c = cameraMap[term.camera];
        const OptCamera& camera = records.cameras[c];
        pushBlock(entityBlock[camera.sensor], blocks);
        if (!records.markers[term.marker].singleStation)
            pushBlock(blockOfStation(camera.station), blocks);
        pushBlock(blockOfCamera(c), blocks);
        pushBlock(blockOfMarker(term.marker), blocks);
        return;
    }
    id -= markerProjections.size();
    if (id < scalebars.size()) {
        const ScalebarTerm& term = scalebars[id];
        pushBlock(term.end0IsCamera ? blockOfStation(term.end0) : blockOfMarker(term.end0), blocks);
        pushBlock(term.end1IsCamera ? blockOfStation(term.end1) : blockOfMarker(term.end1), blocks);
    }
}

// id is an index into block.obs as handed out by listObservations, so its camera is known to be
// taken. A line lists no station, as its residual does not use one. The point's own block comes
// last, numbered after the reduced blocks, and is pushed directly because a solved point is never
// held.
void BlockOptimizer::observationBlocks(std::uint64_t point, std::uint64_t id,
                                       std::vector<std::uint64_t>& blocks) {
    blocks.clear();
    const std::int32_t c = cameraMap[block.obs[id].camera];
    const OptCamera& camera = records.cameras[c];
    pushBlock(entityBlock[camera.sensor], blocks);
    if (isTiePoint(point))
        pushBlock(blockOfStation(camera.station), blocks);
    pushBlock(blockOfCamera(c), blocks);
    blocks.push_back(blockEntity.size() + point);
}

void BlockOptimizer::evaluateConstraint(std::uint64_t id, double* error, double* residual, double* jacobian) {
    evaluateConstraintWith(records, id, error, residual, jacobian);
}

// Uses the current records and the point as it now stands in the block; errors at a tentative step
// go through pointError, which passes a moved copy of the position instead.
void BlockOptimizer::evaluateObservation(std::uint64_t point, std::uint64_t id, double* error,
                                         double* residual, double* jacobian) {
    const double* position = isTiePoint(point) ? block.points[tiePoints[point]].position
                                               : block.lines[lines[point - tiePoints.size()]].direction;
    evaluateObservationWith(records, point, position, id, error, residual, jacobian);
}

// Takes the records as an argument so that the same terms can be evaluated at the current state,
// at a trial or at a temporary copy. Callers that need the error alone pass null for residual and
// jacobian.
void BlockOptimizer::evaluateConstraintWith(const Records& r, std::uint64_t id, double* error,
                                            double* residual, double* jacobian) const {
    if (id < cameraReferences.size()) {
        const CameraReferenceTerm& term = cameraReferences[id];
        evaluateCameraReference(term, r.stations[term.station], error, residual, jacobian);
        return;
    }
    id -= cameraReferences.size();
    if (id < markerReferences.size()) {
        const MarkerReferenceTerm& term = markerReferences[id];
        evaluateMarkerReference(term, r.markers[term.marker], error, residual, jacobian);
        return;
    }
    id -= markerReferences.size();
    if (id < markerProjections.size()) {
        const MarkerProjectionTerm& term = markerProjections[id];
        const OptCamera& camera = r.cameras[cameraMap[term.camera]];
        evaluateMarkerProjection(term, r.sensors[camera.sensor], r.stations[camera.station], camera,
                                 r.markers[term.marker], error, residual, jacobian);
        return;
    }
    id -= markerProjections.size();
    if (id < scalebars.size())
        evaluateScalebar(scalebars[id], r.stations.data(), r.markers.data(), error, residual, jacobian);
}

void BlockOptimizer::evaluateObservationWith(const Records& r, std::uint64_t point, const double* position,
                                             std::uint64_t id, double* error, double* residual,
                                             double* jacobian) const {
    const BlockObservation& o = block.obs[id];
    const OptCamera& camera = r.cameras[cameraMap[o.camera]];
    const OptSensor& sensor = r.sensors[camera.sensor];
    if (isTiePoint(point))
        evaluateTiePointObservation(sensor, r.stations[camera.station], camera, position, o.x, o.y, settings,
                                    error, residual, jacobian);
    else
        evaluateLineObservation(sensor, camera, position, o.x, o.y, settings, error, residual, jacobian);
}

// Turns a block back into its entity by subtracting the counts of sensors, stations and cameras in
// turn; what remains is a marker. r must have the layout of records, since blockEntity was made
// from it. Held entities have no block and stay unchanged. A single-station marker takes its
// increment as a direction, the others as a point.
void BlockOptimizer::applyReducedStep(Records& r, const double* step) const {
    const std::uint64_t nSensors = r.sensors.size(), nStations = r.stations.size(),
                        nCameras = r.cameras.size();
    for (std::size_t b = 0; b < blockEntity.size(); ++b) {
        std::uint64_t e = blockEntity[b];
        const double* d = step + blockOffset[b];
        if (e < nSensors) {
            applySensorIncrement(r.sensors[e], d);
            continue;
        }
        e -= nSensors;
        if (e < nStations) {
            applyStationIncrement(r.stations[e], d);
            continue;
        }
        e -= nStations;
        if (e < nCameras) {
            applyCameraIncrement(r.cameras[e], d);
            continue;
        }
        OptMarker& marker = r.markers[e - nCameras];
        if (marker.singleStation)
            applyDirectionIncrement(marker.position, d);
        else
            applyPointIncrement(marker.position, d);
    }
}

double BlockOptimizer::pointError(const Records& r, std::uint64_t p, const double* step) const {
    const bool tie = isTiePoint(p);
    double X[3];
    if (tie)
        copy3(block.points[tiePoints[p]].position, X);
    else
        copy3(block.lines[lines[p - tiePoints.size()]].direction, X);
    if (step != nullptr) {
        if (tie)
            applyPointIncrement(X, step + pointStepStart + 3 * p);
        else
            applyDirectionIncrement(
                X, step + pointStepStart + 3 * tiePoints.size() + 2 * (p - tiePoints.size()));
    }
    double sum = 0.0;
    forEachObservation(p, [&](std::uint64_t i) {
        double e = 0.0;
        evaluateObservationWith(r, p, X, i, &e, nullptr, nullptr);
        sum += e;
    });
    return sum;
}

// The errors of every tie-point and line observation, at the points moved by step when it is
// given (copies: the block is not changed), summed in point order whatever the threads.
double BlockOptimizer::pointErrors(const Records& r, const double* step) const {
    return orderedSum(static_cast<std::int64_t>(tiePoints.size() + lines.size()), kParallelPoints,
                      [&](std::int64_t p) { return pointError(r, static_cast<std::uint64_t>(p), step); });
}

// Makes the moved records once, so that trialPointError can be asked for many points without
// copying them again. It has to run before trialPointError and trialError, which both read trial,
// and with the same step.
bool BlockOptimizer::beginTrial(const double* step) {
    trial = records;
    applyReducedStep(trial, step);
    return true;
}

double BlockOptimizer::trialPointError(std::uint64_t point, const double* step) {
    return pointError(trial, point, step);
}

// The sums of totalError over the same terms in the same groups: the constraints in order, then
// the points' slabs of orderedSum.
double BlockOptimizer::trialError(const double* pointErrors) {
    double sum = 0.0;
    for (std::uint64_t id = 0; id < constraintCount(); ++id) {
        double e = 0.0;
        evaluateConstraintWith(trial, id, &e, nullptr, nullptr);
        sum += e;
    }
    const std::int64_t n = static_cast<std::int64_t>(tiePoints.size() + lines.size());
    double points = 0.0;
    // The grouping is kept because floating-point addition depends on it: in doubles (1e16 + 1) +
    // 1 gives 1e16, while 1e16 + (1 + 1) gives 1e16 + 2. A plain running sum could differ from
    // totalError in the last digits and change the outcome when two errors are compared.
    for (std::int64_t s = 0; s < kReductionSlabs; ++s) {
        const auto range = slabRange(n, kReductionSlabs, s);
        double slab = 0.0;
        for (std::int64_t p = range.first; p < range.second; ++p)
            slab += pointErrors[p];
        points += slab;
    }
    return sum + points;
}

// A null step means the current state and avoids the copy of the records. With a step the records
// are moved in a copy and the points inside pointError, so neither the records nor the block
// change.
double BlockOptimizer::totalError(const double* step) {
    const Records* r = &records;
    Records moved;
    if (step != nullptr) {
        moved = records;
        applyReducedStep(moved, step);
        r = &moved;
    }
    double sum = 0.0;
    for (std::uint64_t id = 0; id < constraintCount(); ++id) {
        double e = 0.0;
        evaluateConstraintWith(*r, id, &e, nullptr, nullptr);
        sum += e;
    }
    return sum + pointErrors(*r, step);
}

// Tests the effect of the step rather than its size: an increment of 1e-17 on a value of 1.0 is
// not zero, yet the sum rounds back to 1.0. The comparison is by bytes, so a change in the last
// bit counts as a change. The calibration values are gathered into arrays first, which keeps other
// members and padding out of it.
bool BlockOptimizer::reducedStepChangesNothing(const double* step) const {
    Records moved = records;
    applyReducedStep(moved, step);
    const auto same = [](const double* a, const double* b, std::size_t n) {
        return std::memcmp(a, b, n * sizeof(double)) == 0;
    };
    for (std::size_t i = 0; i < moved.sensors.size(); ++i) {
        const Calibration& a = moved.sensors[i].calibration;
        const Calibration& b = records.sensors[i].calibration;
        const double va[] = {a.fx, a.fy, a.cx, a.cy, a.skew, a.k1, a.k2, a.k3, a.k4, a.p1, a.p2};
        const double vb[] = {b.fx, b.fy, b.cx, b.cy, b.skew, b.k1, b.k2, b.k3, b.k4, b.p1, b.p2};
        if (!same(va, vb, sizeof va / sizeof va[0]))
            return false;
    }
    for (std::size_t i = 0; i < moved.stations.size(); ++i) {
        if (!same(moved.stations[i].position, records.stations[i].position, 3))
            return false;
    }
    for (std::size_t i = 0; i < moved.cameras.size(); ++i) {
        if (!same(moved.cameras[i].rotation, records.cameras[i].rotation, 9))
            return false;
    }
    for (std::size_t i = 0; i < moved.markers.size(); ++i) {
        if (!same(moved.markers[i].position, records.markers[i].position, 3))
            return false;
    }
    return true;
}

bool BlockOptimizer::pointStepChangesNothing(const double* step) const {
    const std::int64_t nTie = static_cast<std::int64_t>(tiePoints.size());
    const std::int64_t nPoints = static_cast<std::int64_t>(tiePoints.size() + lines.size());
    const int threads = pointLoopThreads(nPoints);
    // One flag per thread, written by that thread alone, needs no lock; a flag just goes from 0 to
    // 1, and the flags are read after the loop has ended.
    std::vector<std::uint8_t> changed(static_cast<std::size_t>(threads), 0);
    parallel::parallelFor(threads, 0, nPoints, [&](std::int64_t p, int thread) {
        double X[3];
        const double* stored;
        if (p < nTie) {
            stored = block.points[tiePoints[p]].position;
            copy3(stored, X);
            applyPointIncrement(X, step + pointStepStart + 3 * p);
        } else {
            stored = block.lines[lines[p - nTie]].direction;
            copy3(stored, X);
            applyDirectionIncrement(X, step + pointStepStart + 3 * nTie + 2 * (p - nTie));
        }
        if (std::memcmp(X, stored, sizeof X) != 0)
            changed[static_cast<std::size_t>(thread)] = 1;
    });
    return std::none_of(changed.begin(), changed.end(), [](std::uint8_t c) { return c != 0; });
}

bool BlockOptimizer::stepChangesNothing(const double* step, std::uint64_t) {
    // The reduced part is tested first, and the loop over the points runs only when that part
    // changes nothing.
    return reducedStepChangesNothing(step) && pointStepChangesNothing(step);
}

// Reports whether a step would take a focal length or a point past its limit, without applying it.
// Stations, cameras, single-station markers and lines are not tested. The reduced blocks come
// first, and a hit there returns before the loop over the tie points.
bool BlockOptimizer::stepHitsBound(const double* step) {
    for (std::size_t b = 0; b < blockEntity.size(); ++b) {
        const std::uint64_t e = blockEntity[b];
        const std::uint64_t first = records.sensors.size() + records.stations.size() + records.cameras.size();
        if (e < records.sensors.size()) {
            // Where the photos leave the focal length free (a strip of one orientation over flat
            // ground), a step can carry it through zero, which puts every point behind its cameras.
            const Calibration& now = records.sensors[e].calibration;
            OptSensor moved = records.sensors[e];
            applySensorIncrement(moved, step + blockOffset[b]);
            // A focal length is tested when it is positive now: going from 3000 to -100 is a hit,
            // and so is landing on 0. Writing !(x > 0.0) instead of x <= 0.0 also catches NaN, for
            // which both comparisons are false.
            if ((now.fx > 0.0 && !(moved.calibration.fx > 0.0)) ||
                (now.fy > 0.0 && !(moved.calibration.fy > 0.0)))
                return true;
            continue;
        }
        if (e < first)
            continue;
        const OptMarker& marker = records.markers[e - first];
        if (!marker.singleStation && pointIncrementHitsBound(marker.position, step + blockOffset[b]))
            return true;
    }
    const std::int64_t nTie = static_cast<std::int64_t>(tiePoints.size());
    const int threads = pointLoopThreads(nTie);
    std::vector<std::uint8_t> hits(static_cast<std::size_t>(threads), 0);
    parallel::parallelFor(threads, 0, nTie, [&](std::int64_t p, int thread) {
        if (pointIncrementHitsBound(block.points[tiePoints[p]].position, step + pointStepStart + 3 * p))
            hits[static_cast<std::size_t>(thread)] = 1;
    });
    return std::any_of(hits.begin(), hits.end(), [](std::uint8_t h) { return h != 0; });
}

// Makes a step permanent: the records move here and reach the block through writeBack(), while tie
// points and lines are moved in the block at once. The entries of tiePoints and of lines are
// distinct indices, so threads write to different points. The offsets into step must match those
// in pointError, otherwise the state reached would not be the one whose error was tested.
void BlockOptimizer::applyStep(const double* step) {
    applyReducedStep(records, step);
    const std::int64_t nTie = static_cast<std::int64_t>(tiePoints.size());
    const std::int64_t nLines = static_cast<std::int64_t>(lines.size());
    parallel::parallelFor(pointLoopThreads(nTie), 0, nTie, [&](std::int64_t p, int) {
        applyPointIncrement(block.points[tiePoints[p]].position, step + pointStepStart + 3 * p);
    });
    parallel::parallelFor(pointLoopThreads(nLines), 0, nLines, [&](std::int64_t l, int) {
        applyDirectionIncrement(block.lines[lines[l]].direction, step + pointStepStart + 3 * nTie + 2 * l);
    });
}

}  // namespace SFM
