/*
 * Chooses the two cameras a block's reconstruction starts from and stores their poses, using
 * two-view estimators that can also be called on plain pixel lists. Cameras are ranked by how many
 * tracks they share; each candidate's common observations become viewing rays, from which a pose
 * or a rotation alone is estimated and scored by its inliers. Pairs on different stations come
 * first, and pairs within one station are tried only when none of those succeeds. Failure travels
 * upwards as a negative count, while zero is a valid result. The pairing of observations relies on
 * the block's observations being sorted by track.
 */
#include "processing/sfm/initial_pair.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <tuple>

#include "numerics/geometry/bundle_refinement.h"
#include "numerics/geometry/epipolar.h"
#include "numerics/geometry/projection.h"
#include "numerics/geometry/relative_pose.h"
#include "numerics/geometry/robust_two_view.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/random.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/camera_resection.h"

namespace {

// A range test on the enumerator values, so it holds only while the accepted types stay contiguous
// from Pinhole to EquisolidFisheye; a type inserted between them is accepted too.
bool isFrameType(const Calibration& c) {
    return c.type >= Calibration::Pinhole && c.type <= Calibration::EquisolidFisheye;
}

int countFlags(const std::vector<unsigned char>& flags) {
    return static_cast<int>(
        std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f != 0; }));
}

// Refines both projection matrices on undistorted pixels (K × ray) and re-marks the inliers at
// the pixel threshold; rotation and centre are replaced by the refined pose of camera 2 in
// camera 1's frame. Returns the new inlier count.
int refineOnPixels(const std::vector<double>& rays1, const std::vector<double>& rays2, const Calibration& c1,
                   const Calibration& c2, std::vector<unsigned char>& flags, double rotation[9],
                   double centre[3], double threshold) {
    // flags sets the number of correspondences; both ray lists must hold three values for each of
    // its entries.
    const int n = static_cast<int>(flags.size());
    const matrix3d K1 = c1.cameraMatrix(), K2 = c2.cameraMatrix();
    std::vector<double> x1(2 * flags.size()), x2(2 * flags.size());
    // Divides by the ray's z before adding the principal point, so the result does not depend on
    // the ray's length. K(0, 1) is the skew term. A ray with z = 0 has no finite pixel, one reason
    // this step is kept to frame-type cameras.
    const auto toPixel = [](const matrix3d& K, const double* ray, double* pixel) {
        const double w = ray[2];
        pixel[0] = (K(0, 0) * ray[0] + K(0, 1) * ray[1]) / w + K(0, 2);
        pixel[1] = K(1, 1) * ray[1] / w + K(1, 2);
    };
    for (std::size_t k = 0; k < flags.size(); ++k) {
        toPixel(K1, &rays1[3 * k], &x1[2 * k]);
        toPixel(K2, &rays2[3 * k], &x2[2 * k]);
    }
    double P1[12], P2[12];
    // Null rotation and centre stand for the identity and the origin, so the pair starts as K1 [I
    // | 0] and K2 [R | −R C].
    composeProjectionMatrix(P1, K1.data(), nullptr, nullptr);
    composeProjectionMatrix(P2, K2.data(), rotation, centre);
    // The order matters here. The refinement gets the flags RANSAC left and changes both matrices;
    // the marking then overwrites those flags using the refined pair. Only afterwards is the pair
    // brought back to camera 1's frame, because a pose read from P2 before that would ignore any
    // movement of camera 1.
    refineTwoViewCalibrated(P1, P2, x1.data(), x2.data(), n, flags.data(), 1e-6, 100);
    markEpipolarInliersFromCameras(P1, P2, x1.data(), x2.data(), n, flags.data(), threshold);
    canonicalizeCameraPair(P1, P2);
    // Required by the decomposition but not used afterwards: the caller keeps its calibrations and
    // takes only the pose.
    double K[9];
    decomposeProjectionMatrix(P2, K, rotation, centre);
    return countFlags(flags);
}

// Scales a 3-vector to unit length in place, so (0, 3, 4) becomes (0, 0.6, 0.8). A vector shorter
// than 1e-20 becomes zero instead of being divided by a vanishing length.
void normalise(double* v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        v[i] = length < 1e-20 ? 0.0 : v[i] / length;
}

// Inliers whose rays, triangulated with camera 1 = [I | 0] and camera 2 = [R | −R C], meet at an
// angle between minAngle and π − minAngle.
int countRobust(const std::vector<double>& rays1, const std::vector<double>& rays2,
                const std::vector<unsigned char>& flags, const double rotation[9], const double centre[3],
                double minAngle) {
    // Two 3×4 matrices back to back, camera 1 in the first twelve values and camera 2 in the rest;
    // the rays below are packed in the same order for the triangulation.
    double P[24];
    composeProjectionMatrix(P, nullptr, nullptr, nullptr);
    composeProjectionMatrix(P + 12, nullptr, rotation, centre);
    const double limit = std::cos(minAngle);
    int robust = 0;
    for (std::size_t k = 0; k < flags.size(); ++k) {
        if (!flags[k])
            continue;
        double rays[6];
        std::copy(&rays1[3 * k], &rays1[3 * k] + 3, rays);
        std::copy(&rays2[3 * k], &rays2[3 * k] + 3, rays + 3);
        double X[4];
        triangulatePoint(X, 2, P, rays);
        double d1[3], d2[3];
        // Camera 1 sits at the origin, so the point itself is its viewing direction; for camera 2
        // the centre is subtracted. Both directions are in camera 1's frame and can be compared
        // directly.
        for (int i = 0; i < 3; ++i) {
            d1[i] = X[i] / X[3];
            d2[i] = d1[i] - centre[i];
        }
        normalise(d1);
        normalise(d2);
        // The absolute value folds angles near π onto those near 0, so one limit covers both ends.
        // With minAngle 2° the limit is about 0.9994: rays meeting at 5° (0.9962) count, rays at
        // 179° (0.9998) do not. A point at infinity (X[3] = 0) gives NaN directions, the
        // comparison is false and the point is not counted.
        if (limit > std::fabs(d1[0] * d2[0] + d1[1] * d2[1] + d1[2] * d2[2]))
            ++robust;
    }
    return robust;
}

}  // namespace

// Runs in stages, each narrowing or re-marking the same flags: pixels to rays, RANSAC,
// decomposition, optional refinement, optional angle count. rotation and centre may already be
// written when the inlier check after refinement returns failure, so they are meaningful only on
// success.
int orientCameraPair(const PairPixels& pixels1, const PairPixels& pixels2, const Calibration& calibration1,
                     const Calibration& calibration2, std::vector<unsigned char>& flags, double rotation[9],
                     double centre[3], const PairOrientationOptions& options) {
    const std::size_t n = pixels1.size();
    if (n != pixels2.size() || n == 0)
        return options.failure;
    std::vector<double> rays1(3 * n), rays2(3 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const vector3d r1 = calibration1.unproject(pixels1[k][0], pixels1[k][1]);
        const vector3d r2 = calibration2.unproject(pixels2[k][0], pixels2[k][1]);
        for (int c = 0; c < 3; ++c) {
            rays1[3 * k + static_cast<std::size_t>(c)] = r1[c];
            rays2[3 * k + static_cast<std::size_t>(c)] = r2[c];
        }
    }
    // Sized only after the length check: for empty or unequal lists the caller's flags keep their
    // former content.
    flags.assign(n, 0);
    // Dividing by the mean focal length turns pixels into normalised units, separately for each
    // camera: 4 pixels at fx = fy = 2000 become 0.002.
    const double t1 = 2.0 * options.threshold / (calibration1.fx + calibration1.fy);
    const double t2 = 2.0 * options.threshold / (calibration2.fx + calibration2.fy);
    double E[9];
    int count = ransacEssentialFivePointRays(E, rays1.data(), rays2.data(), static_cast<int>(n), flags.data(),
                                             t1, t2, options.confidence);
    if (count < options.minInliers)
        return options.failure;
    // The rays no longer contain the intrinsics, so the essential matrix can be passed where a
    // fundamental matrix is expected, with identity matrices as both calibrations.
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double P1[12], P2[12];
    relativePoseFromFundamentalRays(E, P1, P2, I, I, rays1.data(), rays2.data(), static_cast<int>(n),
                                    flags.data());
    double K[9];
    decomposeProjectionMatrix(P2, K, rotation, centre);
    // The option selects between two tests, and in both the two cameras must qualify. If one does
    // not, the pose from the decomposition stands and count remains the RANSAC count.
    const bool refine = options.refineAllFrameTypes ? isFrameType(calibration1) && isFrameType(calibration2)
                                                    : calibration1.type == Calibration::Frame &&
                                                          calibration2.type == Calibration::Frame;
    if (refine)
        count = refineOnPixels(rays1, rays2, calibration1, calibration2, flags, rotation, centre,
                               options.threshold);
    if (count < options.minInliers)
        return options.failure;
    // minInliers has been applied to the plain inlier count, so the robust count returned here can
    // be lower than it, even zero, without meaning failure.
    return options.robustCount ? countRobust(rays1, rays2, flags, rotation, centre, options.robustAngle)
                               : count;
}

std::int32_t estimateRelativePose(const PairPixels& pixels1, const PairPixels& pixels2,
                                  const Calibration& calibration1, const Calibration& calibration2,
                                  double rotation[9], double centre[3], const AlignSettings& settings) {
    // failure, refineAllFrameTypes and robustCount keep their defaults, which give the −1 on
    // failure, the refinement and the robust count.
    PairOrientationOptions options;
    options.threshold = settings.filterThreshold;
    options.confidence = settings.confidence;
    options.minInliers = static_cast<std::int64_t>(settings.effectiveMinPairInliers());
    options.robustAngle = settings.angleThreshold;
    std::vector<unsigned char> flags;
    return orientCameraPair(pixels1, pixels2, calibration1, calibration2, flags, rotation, centre, options);
}

std::int32_t estimateRelativeRotation(const PairPixels& pixels1, const PairPixels& pixels2,
                                      const Calibration& calibration1, const Calibration& calibration2,
                                      double rotation[9], const AlignSettings& settings) {
    const std::size_t n = pixels1.size();
    if (n != pixels2.size() || n == 0)
        return -1;
    // Camera 1's rays act as known world directions and camera 2's pixels as their images, so
    // resecting camera 2 yields its rotation relative to camera 1. No depth is needed, because
    // points seen from a common centre differ only in direction.
    std::vector<vector3d> directions(n);
    std::vector<ImagePoint> pixels(n);
    for (std::size_t k = 0; k < n; ++k) {
        directions[k] = calibration1.unproject(pixels1[k][0], pixels1[k][1]);
        pixels[k] = ImagePoint(pixels2[k][0], pixels2[k][1]);
    }
    const std::uint64_t r = resectCameraRotation(calibration2, directions, pixels, true, settings, rotation);
    // The resection reports failure as 0 inliers; it is mapped to −1 to match the pose estimators,
    // where 0 is a success.
    return r == 0 ? -1 : static_cast<std::int32_t>(r);
}

namespace {

// The share of a pair's inliers that a rotation alone must explain for the pair to count as one
// without a baseline.
constexpr double kNoBaselineShare = 0.9;

// The stage constant of the candidate pairs' sample draws.
constexpr std::uint64_t kInitialPairDraws = 0x7061697273000001ull;

// first and second index the block's cameras, with first < second; they are not camera keys. count
// is the pair's entry in the shared-count table.
struct PairCandidate {
    std::int32_t count;
    std::int32_t first;
    std::int32_t second;
};

// The shared-count table: ordered pairs of observations of a point's track on different
// stations, and of a line's track within its station; every point and line counts.
std::vector<std::int32_t> sharedCounts(const CameraBlock& block) {
    const std::size_t n = block.cameras.size();
    std::vector<std::int32_t> table(n * n, 0);
    // The observations of track t are obs[ofs[t]] up to, not including, obs[ofs[t + 1]]. A track
    // without a closing offset gets an empty range, and the end is clamped to the size of obs, so
    // the loops below cannot read past it.
    const auto trackRange = [&](std::uint32_t track, std::uint64_t& begin, std::uint64_t& end) {
        if (static_cast<std::size_t>(track) + 1 >= block.ofs.size()) {
            begin = end = 0;
            return;
        }
        begin = block.ofs[track];
        end = std::min<std::uint64_t>(block.ofs[track + 1], block.obs.size());
    };
    const auto stationOf = [&](std::uint32_t c) { return block.cameras[c].station; };
    const auto known = [&](std::uint32_t c) { return c < n; };
    for (const BlockPoint& p : block.points) {
        std::uint64_t begin, end;
        trackRange(p.track, begin, end);
        // Going through ordered pairs fills the table symmetrically: a point seen by cameras 0, 1
        // and 2 on three stations adds one to each of six entries. A camera that observes the
        // track twice adds two for each partner. Observations with a camera index outside the
        // block are skipped before their station is looked up.
        for (std::uint64_t a = begin; a < end; ++a)
            for (std::uint64_t b = begin; b < end; ++b) {
                const std::uint32_t ca = block.obs[a].camera, cb = block.obs[b].camera;
                if (known(ca) && known(cb) && ca != cb && stationOf(ca) != stationOf(cb))
                    ++table[ca * n + cb];
            }
    }
    for (const BlockLine& l : block.lines) {
        std::uint64_t begin, end;
        trackRange(l.track, begin, end);
        for (std::uint64_t a = begin; a < end; ++a)
            for (std::uint64_t b = begin; b < end; ++b) {
                const std::uint32_t ca = block.obs[a].camera, cb = block.obs[b].camera;
                // A line contributes only between cameras of its own station, so it adds to
                // entries that the point loop leaves alone.
                if (known(ca) && known(cb) && ca != cb && stationOf(ca) == l.station &&
                    stationOf(cb) == l.station)
                    ++table[ca * n + cb];
            }
    }
    return table;
}

// The correspondences of two cameras: their observations of the same tracks, walked in the
// order of obs (ascending track).
void pairCorrespondences(const CameraBlock& block, std::uint32_t first, std::uint32_t second,
                         PairPixels& pixels1, PairPixels& pixels2) {
    // Both lists inherit the order of obs, which the merge below depends on: j only moves forward,
    // so an observation out of track order could lose its match.
    std::vector<const BlockObservation*> a, b;
    for (const BlockObservation& o : block.obs) {
        if (o.camera == first)
            a.push_back(&o);
        else if (o.camera == second)
            b.push_back(&o);
    }
    std::size_t j = 0;
    for (const BlockObservation* o : a) {
        while (j < b.size() && b[j]->track < o->track)
            ++j;
        if (j == b.size())
            break;
        // j stays where it is after a match. With tracks 2, 5, 5, 9 in a and 3, 5, 9 in b, both
        // observations of track 5 in a pair with the single one in b, giving three
        // correspondences. A repeated track in b contributes only its first observation.
        if (b[j]->track == o->track) {
            pixels1.push_back({o->x, o->y});
            pixels2.push_back({b[j]->x, b[j]->y});
        }
    }
}

// best is −1 until an estimate succeeds, so callers test best >= 0 before they read the pair or
// the pose.
struct PairChoice {
    std::int32_t best = -1;
    PairCandidate pair{0, 0, 0};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double centre[3] = {0, 0, 0};
};

// Tries the candidates by decreasing (count, first, second) until the best result reaches the
// next candidate's count.
template <class Estimate>
PairChoice choosePair(const CameraBlock& block, std::vector<PairCandidate>& candidates, bool verbose,
                      Estimate estimate) {
    // No two candidates share both cameras, so this is a strict total order and the sequence does
    // not depend on how the candidates were collected.
    std::sort(candidates.begin(), candidates.end(), [](const PairCandidate& a, const PairCandidate& b) {
        return std::tie(a.count, a.first, a.second) > std::tie(b.count, b.first, b.second);
    });
    PairChoice choice;
    for (const PairCandidate& candidate : candidates) {
        // Counts only decrease from here on. With counts 120, 90 and 80, a first result of 95 ends
        // the search at once; a first result of 70 lets the second candidate run, and a result of
        // 85 there ends it before the third.
        if (choice.best >= candidate.count)
            break;
        // The centre starts at zero because the rotation-only estimate never writes it; the copy
        // into the choice then still takes defined values.
        double R[9], C[3] = {0, 0, 0};
        // The candidate's draws follow from its cameras' keys, not from what the thread drew before.
        const ScopedRandom15 draws(itemSeed(kInitialPairDraws, block.cameras[candidate.first].key,
                                            block.cameras[candidate.second].key));
        // draws is a named object that lives until the end of the iteration, so its seeding covers
        // this call; a temporary would be gone before the sampling started.
        const std::int32_t r = estimate(candidate, R, C);
        if (r < 0)
            continue;
        if (verbose)
            std::cout << "pair " << block.cameras[candidate.first].key << " and "
                      << block.cameras[candidate.second].key << ": " << r << " robust from "
                      << candidate.count << std::endl;
        // The strict comparison keeps the earlier candidate on equal results, that is, the one
        // with more shared tracks.
        if (r > choice.best) {
            choice.best = r;
            choice.pair = candidate;
            std::copy(R, R + 9, choice.rotation);
            std::copy(C, C + 3, choice.centre);
        }
    }
    if (choice.best >= 0 && verbose)
        std::cout << "adding photos " << block.cameras[choice.pair.first].key << " and "
                  << block.cameras[choice.pair.second].key << " (" << choice.best << " robust)" << std::endl;
    return choice;
}

void setStation(BlockStation& station, const double* position) {
    std::copy(position, position + 3, station.position);
    station.valid = 1;
}

void setCamera(BlockCamera& camera, const double* rotation) {
    std::copy(rotation, rotation + 9, camera.rotation);
    camera.valid = 1;
}

}  // namespace

// Sets the same options as estimateRelativePose but calls orientCameraPair itself, because the
// baseline test needs the inlier flags, which that function does not hand out.
std::int32_t CameraBlock::estimatePairPose(std::uint32_t first, std::uint32_t second, double R[9],
                                           double C[3], const AlignSettings& settings) const {
    PairPixels pixels1, pixels2;
    pairCorrespondences(*this, first, second, pixels1, pixels2);
    if (pixels1.empty())
        return -1;
    const Calibration& calibration1 = sensors[cameras[first].sensor].calibration;
    const Calibration& calibration2 = sensors[cameras[second].sensor].calibration;
    PairOrientationOptions options;
    options.threshold = settings.filterThreshold;
    options.confidence = settings.confidence;
    options.minInliers = static_cast<std::int64_t>(settings.effectiveMinPairInliers());
    options.robustAngle = settings.angleThreshold;
    std::vector<unsigned char> flags;
    const int robust = orientCameraPair(pixels1, pixels2, calibration1, calibration2, flags, R, C, options);
    if (robust < 0)
        return -1;
    // Without a baseline (a photo and its copy, or two shots from one spot) every pose fits the
    // rays equally well, so the one found is arbitrary and its robust count meaningless. Such a
    // pair shows itself by a rotation alone explaining nearly every inlier of the pose.
    double rotation[9];
    const std::int32_t rotated =
        estimateRelativeRotation(pixels1, pixels2, calibration1, calibration2, rotation, settings);
    // The comparison is with the plain inlier count, not the robust one. With 200 inliers, a
    // rotation explaining 185 rejects the pair and one explaining 150 keeps it. A failed rotation
    // estimate (−1) speaks for a baseline, so the pair is kept.
    if (rotated >= 0 && static_cast<double>(rotated) >= kNoBaselineShare * countFlags(flags))
        return -1;
    return robust;
}

// Meant for two cameras of one station: there is no baseline test, and the result is the
// resection's inlier count.
std::int32_t CameraBlock::estimatePairRotation(std::uint32_t first, std::uint32_t second, double R[9],
                                               const AlignSettings& settings) const {
    PairPixels pixels1, pixels2;
    pairCorrespondences(*this, first, second, pixels1, pixels2);
    if (pixels1.empty())
        return -1;
    return estimateRelativeRotation(pixels1, pixels2, sensors[cameras[first].sensor].calibration,
                                    sensors[cameras[second].sensor].calibration, R, settings);
}

bool CameraBlock::selectInitialPair(const AlignSettings& settings) {
    const std::size_t n = cameras.size();
    const std::vector<std::int32_t> table = sharedCounts(*this);
    std::vector<PairCandidate> apart, together;
    // Only the upper half of the symmetric table is read, so each pair becomes a candidate once,
    // with the lower index first. Pairs that share nothing are left out.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const std::int32_t count = table[i * n + j];
            if (count == 0)
                continue;
            const PairCandidate candidate{count, static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)};
            (cameras[i].station == cameras[j].station ? together : apart).push_back(candidate);
        }
    const bool verbose = settings.verbose != 0;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double origin[3] = {0, 0, 0};

    // The estimate gets the lower-indexed camera as camera 1, so that camera becomes the reference
    // when the result is stored.
    PairChoice choice = choosePair(*this, apart, verbose, [&](const PairCandidate& c, double* R, double* C) {
        return estimatePairPose(static_cast<std::uint32_t>(c.first), static_cast<std::uint32_t>(c.second), R,
                                C, settings);
    });
    if (choice.best >= 0) {
        BlockCamera& a = cameras[static_cast<std::size_t>(choice.pair.first)];
        BlockCamera& b = cameras[static_cast<std::size_t>(choice.pair.second)];
        // Camera a defines the block's coordinate frame: its station is the origin and its
        // rotation the identity. Station b takes the estimated centre as it is, so the length of
        // this baseline sets the scale of the reconstruction.
        setStation(stations[a.station], origin);
        setCamera(a, identity);
        setStation(stations[b.station], choice.centre);
        setCamera(b, choice.rotation);
        return true;
    }

    choice = choosePair(*this, together, verbose, [&](const PairCandidate& c, double* R, double*) {
        return estimatePairRotation(static_cast<std::uint32_t>(c.first), static_cast<std::uint32_t>(c.second),
                                    R, settings);
    });
    if (choice.best >= 0) {
        BlockCamera& a = cameras[static_cast<std::size_t>(choice.pair.first)];
        BlockCamera& b = cameras[static_cast<std::size_t>(choice.pair.second)];
        // Both cameras belong to this station, so placing it once at the origin positions them
        // both and only the rotations differ.
        setStation(stations[a.station], origin);
        setCamera(a, identity);
        setCamera(b, choice.rotation);
        return true;
    }
    // Nothing has been written to stations or cameras at this point, so a failed selection leaves
    // the block as it was.
    return false;
}
