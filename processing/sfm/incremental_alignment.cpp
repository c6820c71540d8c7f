/*
 * Grows a set of oriented cameras until no further photo can be added. The alignment starts from
 * cameras already valid or from a chosen pair, then alternates passes that resect the cameras
 * still out with light adjustment and filtering of the block. In a pass, marker correspondences
 * are collected before tie points, because markers that suffice shut a camera's tie points out.
 * Resections run in parallel against an unchanged block, and their results are applied serially,
 * best first. The attempt counts outlive the passes and limit how often a camera can come back.
 */
#include "processing/sfm/incremental_alignment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

#include "foundation/elapsed.h"
#include "foundation/parallel_loop.h"
#include "numerics/matrix.h"
#include "numerics/random.h"
#include "processing/sfm/block_optimizer.h"
#include "processing/sfm/block_terms.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/camera_resection.h"

namespace SFM {

std::uint64_t acceptanceThreshold(std::uint64_t best) {
    // Trace at the switch: 99 * 3 / 4 gives 74, while 100 / 2 gives 50, so the bar drops there.
    // The floor also covers best = 0: the result is 2, so addPhotos stops at its first entry and
    // adds nothing.
    const std::uint64_t t = best < 100 ? best * 3 / 4 : best / 2;
    return std::max<std::uint64_t>(t, 2);
}

std::string leftOutReason(const ResectionCheck& check, bool exhausted) {
    std::ostringstream out;
    // Tested first because such a camera may carry an Accepted outcome: addPhotos still resects it
    // and zeroes its count afterwards.
    if (exhausted) {
        out << "dropped after " << kMaxOrientationAttempts << " orientations";
        return out.str();
    }
    switch (check.outcome) {
        case ResectionOutcome::TooFewInputs:
            if (check.inputs == 0)
                out << "sees no aligned point";
            else
                out << "sees " << check.inputs << " aligned points, at least " << check.needed
                    << " inliers needed";
            break;
        case ResectionOutcome::NoPose:
            out << "no pose fits its " << check.inputs << " points";
            break;
        case ResectionOutcome::TooFewInliers:
            out << check.inliers << " inliers of " << check.inputs << " points, at least " << check.needed
                << " needed";
            break;
        case ResectionOutcome::Clustered:
            // The precision means significant digits and stays set on the stream, so it shapes
            // both numbers: 0.04321 prints as 0.043 and 0.1 as 0.1.
            out << "its " << check.inliers << " inliers are clustered (spread " << std::setprecision(2)
                << check.spread << " of the photo size, at least " << check.neededSpread << " needed)";
            break;
        case ResectionOutcome::Accepted:
            out << check.inliers << " inliers, fewer than the pass accepted";
            break;
    }
    return out.str();
}

}  // namespace SFM

namespace {

constexpr int kAdjustments = 5;
// The stage constant of the resections' sample draws.
constexpr std::uint64_t kResectionDraws = 0x7265736563740001ull;

// The light adjustment between passes: f, k1 and k2 free, 10 iterations.
SFM::BlockOptimizerOptions passOptions() {
    SFM::BlockOptimizerOptions options;
    options.verbosity = 1;
    options.tolerance = 1e-6;
    options.iterations = 10;
    options.lossKind = 0;
    options.lossScale = 1.0;
    options.fitFlags = SFM::kFitF | SFM::kFitK1 | SFM::kFitK2;
    options.observationWeight = 1.0;
    return options;
}

// Triangulates what the new cameras allow, then alternates adjustment and filtering until the
// filtering adds nothing net, at most five times. The caller sees no progress from it.
void adjustNewCameras(CameraBlock& block, const AlignSettings& settings) {
    block.filterPoints(settings.modelThreshold, settings);
    const auto start = std::chrono::steady_clock::now();
    block.removeWeakPoints();
    for (int j = 0;; ++j) {
        // Runs at the head of the round, before the optimizer. A camera dropped here counts as
        // unaligned again, and the next addPhotos may resect it.
        block.removeWeakCameras(settings.verbose != 0, settings);
        SFM::ProgressAdaptor progress(nullptr, j * 100.0 / kAdjustments, (j + 1) * 100.0 / kAdjustments);
        SFM::BlockOptimizer(block).run(passOptions(), &progress);
        const std::int64_t r = block.filterPoints(settings.modelThreshold, settings);
        if (r <= 0 || j + 1 >= kAdjustments)
            break;
    }
    std::cout << "optimized in " << secondsSince(start) << " seconds" << std::endl;
}

// An index past the end counts as not aligned, so projections and observations can be passed in
// without a prior range check.
bool aligned(const CameraBlock& block, std::uint64_t camera) {
    return camera < block.cameras.size() && block.cameras[camera].valid;
}

bool stationValid(const CameraBlock& block, std::uint64_t station) {
    return station < block.stations.size() && block.stations[station].valid;
}

// The unit world direction of a pixel seen by an aligned camera.
vector3d worldDirection(const CameraBlock& block, std::uint64_t camera, double x, double y) {
    const BlockCamera& c = block.cameras[camera];
    vector3d d = block.sensors[c.sensor].calibration.unproject(ImagePoint(x, y));
    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (n > 0)
        d = vector3d(d.x / n, d.y / n, d.z / n);
    // The rotation is stored row by row and takes world to camera, so its transpose, the inverse
    // of a rotation, is applied. With rows (0,1,0), (-1,0,0), (0,0,1), the camera direction
    // (1,0,0) becomes the first row, (0,1,0).
    const double* R = c.rotation;
    return vector3d(R[0] * d.x + R[3] * d.y + R[6] * d.z, R[1] * d.x + R[4] * d.y + R[7] * d.z,
                    R[2] * d.x + R[5] * d.y + R[8] * d.z);
}

// The correspondences of the unaligned cameras in one pass.
struct PassInputs {
    // Both lists are indexed by camera, and entry i of inputs[c] belongs to entry i of pixels[c].
    // An input is a world point if the camera's station is unpositioned and a direction from the
    // station if it is positioned. The two kinds do not mix for one camera, because stations stay
    // unchanged while inputs are collected.
    std::vector<std::vector<vector3d>> inputs;
    std::vector<std::vector<ImagePoint>> pixels;
    std::vector<std::uint8_t> markersSuffice;
    std::vector<std::uint64_t> markerInputs;
};

// Marker inputs: a point, or a direction from the one station that sees the marker.
void collectMarkers(const CameraBlock& block, PassInputs& pass) {
    for (const BlockMarker& marker : block.markers) {
        vector3d P(marker.position[0], marker.position[1], marker.position[2]);
        bool single = marker.singleStation != 0;
        std::uint64_t from = 0;
        if (marker.valid) {
            if (single) {
                // The position of a single-station marker is used as a direction, which holds just
                // for the station it was taken from; the first aligned camera that sees the marker
                // names that station.
                for (const BlockMarkerProjection& p : marker.projections) {
                    if (aligned(block, p.camera)) {
                        from = block.cameras[p.camera].station;
                        break;
                    }
                }
            }
        } else {
            // An unpositioned marker seen by exactly one aligned camera is a direction from it.
            const BlockMarkerProjection* seen = nullptr;
            int count = 0;
            for (const BlockMarkerProjection& p : marker.projections) {
                if (aligned(block, p.camera)) {
                    seen = &p;
                    ++count;
                }
            }
            // With no aligned view there is no direction to take, and with several there is no
            // single one, so the marker is skipped.
            if (count != 1)
                continue;
            P = worldDirection(block, seen->camera, seen->x, seen->y);
            single = true;
            from = block.cameras[seen->camera].station;
        }
        for (const BlockMarkerProjection& p : marker.projections) {
            if (p.camera >= block.cameras.size() || block.cameras[p.camera].valid)
                continue;
            const std::uint64_t t = block.cameras[p.camera].station;
            vector3d input = P;
            if (stationValid(block, t)) {
                if (single && t != from)
                    continue;
                if (!single) {
                    const double* C = block.stations[t].position;
                    // A positioned station needs just a rotation, so the point becomes its unit
                    // direction from the centre: P = (1,2,5) seen from C = (1,2,3) gives (0,0,2)
                    // and then (0,0,1).
                    vector3d d(P.x - C[0], P.y - C[1], P.z - C[2]);
                    const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                    input = n > 0 ? vector3d(d.x / n, d.y / n, d.z / n) : d;
                }
            } else if (single) {
                // A direction says nothing about where an unpositioned station stands, so it
                // cannot enter a full resection.
                continue;
            }
            pass.inputs[p.camera].push_back(input);
            pass.pixels[p.camera].push_back(ImagePoint(p.x, p.y));
            ++pass.markerInputs[p.camera];
        }
    }
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        if (block.cameras[c].valid)
            continue;
        // Two directions fix a rotation; a full pose takes four points, since three can leave
        // several solutions. Cameras below the limit keep their marker inputs and get tie points
        // added to them.
        const std::uint64_t need = stationValid(block, block.cameras[c].station) ? 2 : 4;
        pass.markersSuffice[c] = pass.markerInputs[c] >= need;
    }
}

// Points for the cameras of unpositioned stations, lines (directions) for the cameras of the
// station that sees them.
void collectTiePoints(const CameraBlock& block, PassInputs& pass) {
    const auto open = [&](std::uint64_t c) {
        return c < block.cameras.size() && !block.cameras[c].valid && !pass.markersSuffice[c];
    };
    for (const BlockPoint& point : block.points) {
        if (!(point.flags & kBlockValid))
            continue;
        const auto range = block.trackObservations(point.track);
        for (std::uint64_t k = range.first; k < range.second; ++k) {
            const BlockObservation& o = block.obs[k];
            if (!open(o.camera) || stationValid(block, block.cameras[o.camera].station))
                continue;
            pass.inputs[o.camera].emplace_back(point.position[0], point.position[1], point.position[2]);
            pass.pixels[o.camera].push_back(ImagePoint(o.x, o.y));
        }
    }
    for (const BlockLine& line : block.lines) {
        if (!stationValid(block, line.station))
            continue;
        const auto range = block.trackObservations(line.track);
        vector3d direction(line.direction[0], line.direction[1], line.direction[2]);
        if (!(line.flags & kBlockValid)) {
            // For this pass only: the direction of its one view from an aligned camera.
            int count = 0;
            for (std::uint64_t k = range.first; k < range.second; ++k) {
                const BlockObservation& o = block.obs[k];
                if (aligned(block, o.camera) && block.cameras[o.camera].station == line.station) {
                    direction = worldDirection(block, o.camera, o.x, o.y);
                    ++count;
                }
            }
            if (count != 1)
                continue;
        }
        for (std::uint64_t k = range.first; k < range.second; ++k) {
            const BlockObservation& o = block.obs[k];
            if (!open(o.camera) || block.cameras[o.camera].station != line.station)
                continue;
            pass.inputs[o.camera].push_back(direction);
            pass.pixels[o.camera].push_back(ImagePoint(o.x, o.y));
        }
    }
}

struct Resection {
    std::uint64_t count = 0;
    std::uint64_t camera = 0;
};

}  // namespace

// Returns how many cameras were oriented, zero telling align to stop. The same attempts vector
// must be passed to successive passes for the limit to work; checks, if given, gets one entry per
// camera and is emptied for an empty block.
std::uint64_t CameraBlock::addPhotos(const AlignSettings& settings, std::vector<std::int32_t>& attempts,
                                     std::vector<ResectionCheck>* checks) {
    const std::size_t n = cameras.size();
    if (checks)
        checks->assign(n, ResectionCheck());
    if (n == 0)
        return 0;
    attempts.resize(n, 0);
    PassInputs pass;
    pass.inputs.resize(n);
    pass.pixels.resize(n);
    pass.markersSuffice.assign(n, 0);
    pass.markerInputs.assign(n, 0);
    collectMarkers(*this, pass);
    collectTiePoints(*this, pass);

    std::vector<Resection> results(n);
    std::vector<ResectionCheck> verdicts(n);
    // Nine rotation and three centre values per camera, at 9 * c and 3 * c. Threads write just
    // their own camera's slots, so the loop needs no lock, and nothing reaches the block until the
    // loop has ended.
    std::vector<double> rotations(9 * n, 0.0), centres(3 * n, 0.0);
    const CameraBlock& block = *this;
    // One camera a piece on the crew: the pass goes on as soon as the last resection has ended,
    // not when a helper the machine has descheduled gets round to finding nothing left.
    parallel::parallelFor(omp_get_max_threads(), 0, static_cast<std::int64_t>(n), [&](std::int64_t i, int) {
        const std::size_t c = static_cast<std::size_t>(i);
        // Set before the early return, so a camera that is already valid takes part in the sort
        // with count 0 and falls below the threshold.
        results[c] = {0, c};
        const BlockCamera& camera = block.cameras[c];
        if (camera.valid || camera.sensor >= block.sensors.size())
            return;
        const Calibration& calibration = block.sensors[camera.sensor].calibration;
        const bool robust = !pass.markersSuffice[c];
        // The camera's draws follow from its key, whichever thread resects it.
        const ScopedRandom15 draws(itemSeed(kResectionDraws, camera.key));
        // A positioned station keeps its centre, so just a rotation is sought and the centre slots
        // stay zero; nothing reads them, since centres are copied for unpositioned stations alone.
        if (stationValid(block, camera.station))
            results[c].count = resectCameraRotation(calibration, pass.inputs[c], pass.pixels[c], robust,
                                                    settings, &rotations[9 * c], &verdicts[c]);
        else
            results[c].count = resectCamera(calibration, pass.inputs[c], pass.pixels[c], robust, settings,
                                            &rotations[9 * c], &centres[3 * c], &verdicts[c]);
    });
    // A camera out of attempts cannot be added, so it does not set the pass's threshold either.
    for (Resection& result : results)
        if (attempts[result.camera] >= SFM::kMaxOrientationAttempts)
            result.count = 0;
    // Equal counts are ordered by the higher camera index. No two entries compare equal, so the
    // order is fully determined by the counts and does not depend on the sort or the threads.
    std::sort(results.begin(), results.end(), [](const Resection& a, const Resection& b) {
        return a.count != b.count ? a.count > b.count : a.camera > b.camera;
    });

    const std::uint64_t threshold = SFM::acceptanceThreshold(results.front().count);
    std::uint64_t number = 1;
    for (const BlockCamera& camera : cameras)
        number += camera.valid ? 1 : 0;
    std::uint64_t added = 0;
    std::vector<std::uint8_t> positioned(stations.size(), 0);
    for (const Resection& result : results) {
        if (result.count < threshold)
            break;
        const std::size_t c = result.camera;
        BlockCamera& camera = cameras[c];
        const std::uint64_t t = camera.station;
        // The test of positioned[t] matters: this camera was resected with a centre of its own, so
        // its rotation does not go with the centre a station mate has just set. A later pass can
        // resect it by rotation alone. Cameras of a station that was valid before the pass can be
        // added together, and a full pose needs at least 4 inliers even if the threshold is lower.
        if (t >= stations.size() || positioned[t] || (!stations[t].valid && result.count < 4) ||
            attempts[c] >= SFM::kMaxOrientationAttempts)
            continue;
        if (settings.verbose) {
            std::cout << "adding photo " << camera.key << " (" << number << " of " << n << "), "
                      << result.count << " of " << pass.inputs[c].size() << " used" << std::endl;
        }
        if (!stations[t].valid) {
            std::copy(&centres[3 * c], &centres[3 * c] + 3, stations[t].position);
            stations[t].valid = 1;
            positioned[t] = 1;
        }
        std::copy(&rotations[9 * c], &rotations[9 * c] + 9, camera.rotation);
        camera.valid = 1;
        // Counted on success alone: a camera that fails to resect uses up no attempt and can be
        // tried again in later passes.
        ++attempts[c];
        ++number;
        ++added;
    }
    if (checks)
        *checks = std::move(verdicts);
    return added;
}

std::uint64_t CameraBlock::addPhotosOnce(const AlignSettings& settings) {
    std::vector<std::int32_t> attempts(cameras.size(), 0);
    return addPhotos(settings, attempts);
}

// False means an empty block or no usable initial pair. A block that is already fully aligned
// returns true after fitTransform alone, without adjustment or a progress call.
bool CameraBlock::align(const AlignSettings& settings, SFM::Progress* progress) {
    fitTransform();
    const std::size_t n = cameras.size();
    if (n == 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    std::cout << "processing block: " << n << " photos" << std::endl;

    std::size_t k0 = 0;
    for (const BlockCamera& camera : cameras)
        k0 += camera.valid ? 1 : 0;
    // Leaving here also keeps n - k0 above zero for the progress division below.
    if (k0 == n)
        return true;
    std::size_t k = k0;
    if (k0 >= 2) {
        filterPoints(settings.modelThreshold, settings);
    } else {
        // A single oriented camera fixes nothing: start from a pair.
        for (BlockCamera& camera : cameras)
            camera.valid = 0;
        for (BlockStation& station : stations)
            station.valid = 0;
        if (!selectInitialPair(settings))
            return false;
        // k counts from the pair while k0 keeps the number found on entry. With 8 cameras and one
        // discarded, the first report is (2 - 1) * 95 / 7, about 13.6.
        k = 2;
        adjustNewCameras(*this, settings);
    }

    // Kept across the passes. The adjustment can drop an added camera again, and the limit of
    // three per camera is what guarantees that the loop ends.
    std::vector<std::int32_t> attempts(n, 0);
    std::vector<ResectionCheck> checks;
    for (;;) {
        if (progress)
            progress->progress(static_cast<double>(k - k0) * 95.0 / static_cast<double>(n - k0));
        const std::uint64_t a = addPhotos(settings, attempts, &checks);
        if (a == 0)
            break;
        adjustNewCameras(*this, settings);
        k += a;
    }
    // The last pass resected every camera still out: say why each stays out.
    if (settings.verbose)
        for (std::size_t c = 0; c < n; ++c)
            if (!cameras[c].valid && c < checks.size())
                std::cout << "photo " << cameras[c].key << " not aligned: "
                          << SFM::leftOutReason(checks[c], attempts[c] >= SFM::kMaxOrientationAttempts)
                          << std::endl;

    fitTransform();
    SFM::ProgressAdaptor finalStage(progress, 95, 100);
    adjustAndFilter(settings.modelThreshold, settings.filterSigma != 0, settings, &finalStage);
    removeFewViewPoints(settings.minCameras);
    // A camera removed here is not resected again, and it gets no reason line, since those were
    // printed above.
    removeWeakCameras(settings.verbose != 0, settings);
    for (const BlockSensor& sensor : sensors)
        SFM::printCalibration(sensor.calibration);
    if (progress)
        progress->progress(100);
    std::cout << "finished sfm in " << secondsSince(start) << " seconds" << std::endl;
    return true;
}

bool CameraBlock::align(const AlignSettings& settings, ProgressCallback* progress) {
    ProgressSFM sink(progress);
    return align(settings, static_cast<SFM::Progress*>(&sink));
}
