/*
 * Verifies the matches of each camera pair by geometry: a relative pose is estimated from the
 * matched positions, and matches that do not fit it are marked rejected in place. Records and
 * matches are neither removed nor moved, so offsets and counts stay valid for later readers. Pairs
 * are handled in parallel, each writing to the slots of its own record, while progress, the
 * counter and a caught exception are shared under one critical section.
 */
#include <array>
#include <chrono>
#include <exception>
#include <iostream>
#include <vector>

#include "camera/calibration.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "numerics/random.h"
#include "processing/features/keypoints.h"
#include "processing/sfm/initial_pair.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// Used twice: as the least inlier count of a pose and as the least size of a record worth
// estimating.
constexpr int kMinimumInliers = 8;
// The stage constant of the pairs' sample draws.
constexpr std::uint64_t kVerificationDraws = 0x7665726966790001ull;

// Marks a match rejected: both indices complemented, once.
void reject(KeypointMatch& match) {
    // The complement, unlike negation, also marks index 0: 0 becomes -1 and 5 becomes -6, and a
    // further complement gives the index back. The sign test makes a second call harmless, as it
    // would otherwise restore the match.
    if (match.first >= 0)
        match.first = ~match.first;
    if (match.second >= 0)
        match.second = ~match.second;
}

}  // namespace

// Fixes the options used for photo matching and leaves the estimation to orientCameraPair. With
// failure set to 0, a caller can test the result against 0 and otherwise read it as the inlier
// count.
int estimateRelativePose(const std::vector<std::array<double, 2>>& points1,
                         const std::vector<std::array<double, 2>>& points2, const Calibration& calibration1,
                         const Calibration& calibration2, std::vector<unsigned char>& flags,
                         double rotation[9], double centre[3], float threshold, float confidence) {
    PairOrientationOptions options;
    options.threshold = threshold;
    options.confidence = confidence;
    options.minInliers = kMinimumInliers;
    options.failure = 0;
    options.refineAllFrameTypes = false;
    options.robustCount = false;
    return orientCameraPair(points1, points2, calibration1, calibration2, flags, rotation, centre, options);
}

bool PhotoMatcher::filterMatches(const CameraList& cameras, const KeypointsList& sets,
                                 KeypointMatches& matches, ProgressCallback* progress) const {
    const auto start = std::chrono::steady_clock::now();
    const auto N = static_cast<std::int64_t>(matches.pairs.size());
    std::int64_t done = 0;
    // An exception may not leave an OpenMP loop, so the first one thrown by the progress callback
    // is kept here and rethrown after the loop.
    std::exception_ptr error;
#pragma omp parallel for schedule(dynamic, 10)
    for (std::int64_t r = 0; r < N; ++r) {
        bool skip = false;
#pragma omp critical(photo_matcher_filter)
        {
            if (!error && progress) {
                try {
                    // Reported before the increment, so four pairs give 0, 25, 50 and 75; the
                    // closing 100 is sent after the loop. With no pairs the body never runs and
                    // nothing is divided by zero.
                    progress->progress(100.0 * static_cast<double>(done) / static_cast<double>(N));
                } catch (...) {
                    error = std::current_exception();
                }
            }
            ++done;
            // Copied under the lock, because other threads may write error at the same time. Once
            // it is set, the remaining pairs are passed over with their matches untouched.
            skip = error != nullptr;
        }
        if (skip)
            continue;
        const PairMatches& record = matches.pairs[static_cast<std::size_t>(r)];
        // An empty record, or one that reaches past the match list, is left as it is, not
        // rejected.
        if (record.count == 0 || record.offset + record.count > matches.matches.size())
            continue;
        KeypointMatch* slots = matches.matches.data() + record.offset;
        const auto count = static_cast<std::size_t>(record.count);
        const auto cameraOf = [&](std::int64_t c) -> const Camera* {
            return c >= 0 && static_cast<std::size_t>(c) < cameras.size()
                       ? cameras[static_cast<std::size_t>(c)].get()
                       : nullptr;
        };
        const auto setOf = [&](std::int64_t c) -> const Keypoints* {
            return c >= 0 && static_cast<std::size_t>(c) < sets.size()
                       ? sets[static_cast<std::size_t>(c)].get()
                       : nullptr;
        };
        const Camera* ca = cameraOf(record.first);
        const Camera* cb = cameraOf(record.second);
        const Keypoints* ka = setOf(record.first);
        const Keypoints* kb = setOf(record.second);
        // A record that is too small, or whose cameras or keypoints are absent, skips the
        // estimation and is rejected whole at the end of the iteration.
        bool passed = count >= kMinimumInliers && ca && cb && ka && kb;
        std::vector<std::array<double, 2>> pa, pb;
        for (std::size_t m = 0; passed && m < count; ++m) {
            const KeypointMatch& match = slots[m];
            if (match.first < 0 || match.second < 0 || static_cast<std::size_t>(match.first) >= ka->size() ||
                static_cast<std::size_t>(match.second) >= kb->size()) {
                passed = false;  // an index the sets do not hold: the record cannot be checked
                break;
            }
            const KeypointRecord& a = ka->points[static_cast<std::size_t>(match.first)];
            const KeypointRecord& b = kb->points[static_cast<std::size_t>(match.second)];
            pa.push_back({a.x, a.y});
            pb.push_back({b.x, b.y});
        }
        std::vector<unsigned char> flags;
        if (passed) {
            // The pair's draws follow from its cameras, whichever thread verifies it.
            const ScopedRandom15 draws(itemSeed(kVerificationDraws, static_cast<std::uint64_t>(record.first),
                                                static_cast<std::uint64_t>(record.second)));
            // The threshold is 0.002 of the mean of the four image sides. Two cameras of 640 x 480
            // give 2240 * 0.25 * 0.002 = 1.12.
            const float t = static_cast<float>(ca->base()->width() + ca->base()->height() +
                                               cb->base()->width() + cb->base()->height()) *
                            0.25f * 0.002f;
            const Calibration kA = ca->base()->calibration(), kB = cb->base()->calibration();
            double R[9], C[3];
            // Both estimates must succeed, the second with a threshold five times as wide, 5.6 in
            // the example above. They share flags, so the loop below reads what the second call
            // left there; when the first fails, the second is not run.
            passed = estimateRelativePose(pa, pb, kA, kB, flags, R, C, t, 0.99f) != 0 &&
                     estimateRelativePose(pa, pb, kA, kB, flags, R, C, 5.0f * t, 0.99f) != 0;
        }
        // The order of the test matters: flags can be empty when passed is false, so it must not
        // be read then.
        for (std::size_t m = 0; m < count; ++m)
            if (!passed || !flags[m])
                reject(slots[m]);
    }
    // Pairs verified before the exception keep their rejections, so a cancelled call can leave the
    // matches partly filtered.
    if (error)
        std::rethrow_exception(error);
    std::cout << "matches filtered in " << secondsSince(start) << " sec" << std::endl;
    if (progress)
        progress->progress(100);
    return true;
}
