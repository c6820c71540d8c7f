/*
 * Turns a list of cameras and candidate pairs into a point cloud: keypoints are detected per
 * camera, the pairs are matched on them, and the matches are handed to the cloud builder. With
 * generic_preselection set, the candidates are first matched on the reduced keypoints, and the
 * pairs that keep enough matches go on to the full ones. A pair's two numbers are positions in the
 * camera list and in both keypoint lists, so the lists must keep the same length and order
 * throughout a run. A matching or filtering step that returns false ends the run before the cloud
 * is built.
 */
#include "tasks/photo_matcher/photo_matcher.h"
#include "foundation/elapsed.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <new>

#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/features/keypoints.h"
#include "processing/features/photo_keypoints.h"

namespace {

// The minimum number of matches a pair needs to survive the preselection.
constexpr std::uint64_t kPreselectionMatches = 20;

}  // namespace

bool PhotoMatcher::matchPhotos(const CameraList& cameras, const CameraPairs& pairs,
                               const std::shared_ptr<PointCloud>& cloud, ProgressCallback* progress) const {
    // Checked before the reset, so a refused call leaves the cloud as it was.
    if (cameras.size() < 2 || !cloud)
        return false;
    // The first camera alone decides the frame; if that entry is null, the run goes on with a null
    // frame.
    std::shared_ptr<Frame> frame;
    if (cameras.front())
        frame = cameras.front()->frame();
    cloud->reset();
    return detectAndMatch(cameras, pairs, cloud, frame, progress);
}

bool PhotoMatcher::matchAllPairs(const CameraList& cameras, const std::shared_ptr<PointCloud>& cloud,
                                 ProgressCallback* progress) const {
    CameraPairs pairs;
    selectAllPairs(cameras, pairs);
    return matchPhotos(cameras, pairs, cloud, progress);
}

DetectionSettings PhotoMatcher::detectionSettings() const {
    DetectionSettings settings;
    settings.downscale = downscale;
    settings.threshold = detector_threshold;
    settings.filterMask = filter_mask;
    settings.keypointLimit = keypoint_limit;
    settings.detectorType = detector_kind;
    return settings;
}

// Both lists get one slot per camera. A slot stays null when the camera is null, detection returns
// false or memory runs out, so later indices never shift.
void PhotoMatcher::detectKeypoints(const CameraList& cameras, KeypointsList& full, KeypointsList& reduced,
                                   ProgressCallback* progress) const {
    const std::size_t n = cameras.size();
    full.assign(n, nullptr);
    reduced.assign(n, nullptr);
    const DetectionSettings settings = detectionSettings();
    const auto start = std::chrono::steady_clock::now();
    // Photos of one size reuse the first one's scale pyramid.
    DetectionBuffers buffers;
    for (std::size_t i = 0; i < n; ++i) {
        if (progress)
            progress->progress(100.0 * static_cast<double>(i) / static_cast<double>(n));
        if (!cameras[i])
            continue;
        // Fresh objects for each photo, stored only after detection succeeds: a failure halfway
        // leaves both slots null, not partly filled.
        auto all = std::make_shared<Keypoints>();
        auto subset = std::make_shared<Keypoints>();
        try {
            if (!detectPhotoKeypoints(settings, cameras[i], *all, *subset, &buffers))
                continue;
        } catch (const std::bad_alloc&) {
            // What one photo needs grows with its size: a photo too large for the memory there is
            // is left out, as an unreadable one is, and the others are matched.
            const std::shared_ptr<Photo> photo = cameras[i]->photo();
            std::cout << "Can't detect points: " << (photo ? photo->path() : std::string())
                      << ": not enough memory" << std::endl;
            continue;
        }
        std::cout << "photo " << i + 1 << ": " << all->size() << " points" << std::endl;
        full[i] = std::move(all);
        reduced[i] = std::move(subset);
    }
    std::cout << "points detected in " << secondsSince(start) << " sec" << std::endl;
    if (progress)
        progress->progress(100);
}

bool PhotoMatcher::preselectPairs(const CameraList& cameras, const KeypointsList& reduced,
                                  const CameraPairs& candidates, CameraPairs& selected,
                                  ProgressCallback* progress) const {
    ProgressCallbackAdaptor selection(progress, 30, 60, true);
    selection.status("Selecting pairs...");
    selection.progress(0);
    KeypointMatches matches;
    // Ranges nest: 80 within this step's 30 to 60 is 30 + 0.8 * 30 = 54 of the whole. Without the
    // filter, matching takes the full range.
    ProgressCallbackAdaptor matching(&selection, 0, filter_matches ? 80 : 100, false);
    if (!matchPairs(reduced, candidates, matches, kPreselectionMatches, &matching))
        return false;
    if (filter_matches) {
        ProgressCallbackAdaptor verification(&selection, 80, 100, false);
        if (!filterMatches(cameras, reduced, matches, &verification))
            return false;
    }
    // The minimum is applied again here because the filter has run since matchPairs was given it.
    selectPairsByOverlap(matches, selected, kPreselectionMatches);
    selection.progress(100);
    return true;
}

bool PhotoMatcher::detectAndMatch(const CameraList& cameras, const CameraPairs& pairs,
                                  const std::shared_ptr<PointCloud>& cloud,
                                  const std::shared_ptr<Frame>& frame, ProgressCallback* progress) const {
    cloud->reset();
    const auto start = std::chrono::steady_clock::now();
    // Progress is split 0-30-60-100 with preselection and 0-40-100 without; the 30 and 60 must
    // agree with the range in preselectPairs.
    const double detectionEnd = generic_preselection ? 30 : 40;
    const double matchingStart = generic_preselection ? 60 : 40;

    KeypointsList full, reduced;
    {
        // The block ends this adaptor's life before the next stage reports to the same callback.
        ProgressCallbackAdaptor detection(progress, 0, detectionEnd, true);
        detection.status("Detecting points...");
        detection.progress(0);
        detectKeypoints(cameras, full, reduced, &detection);
    }
    CameraPairs selected;
    if (generic_preselection) {
        if (!preselectPairs(cameras, reduced, pairs, selected, progress))
            return false;
    }
    // Binds to one of two lists that both outlive the matching, so no pairs are copied.
    const CameraPairs& toMatch = generic_preselection ? selected : pairs;

    KeypointMatches matches;
    {
        ProgressCallbackAdaptor matching(progress, matchingStart, 100, true);
        matching.status("Matching points...");
        matching.progress(0);
        ProgressCallbackAdaptor pairing(&matching, 0, filter_matches ? 80 : 100, false);
        // The minimum is 0 here, where the preselection passes 20.
        if (!matchPairs(full, toMatch, matches, 0, &pairing))
            return false;
        if (filter_matches) {
            ProgressCallbackAdaptor verification(&matching, 80, 100, false);
            if (!filterMatches(cameras, full, matches, &verification))
                return false;
        }
    }
    buildPointCloud(cameras, frame, full, {&matches}, cloud);
    std::cout << "finished matching in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

// Gives n(n - 1) / 2 pairs, smaller index first and already sorted: 4 cameras give 6, from (0, 1)
// to (2, 3). Null cameras are paired too.
void PhotoMatcher::selectAllPairs(const CameraList& cameras, CameraPairs& pairs) {
    pairs.clear();
    const int n = static_cast<int>(cameras.size());
    for (int i = 0; i + 1 < n; ++i)
        for (int j = i + 1; j < n; ++j)
            pairs.emplace_back(i, j);
}

// Keeps the pairs with at least minimum valid matches, a match being valid when both its indices
// are non-negative. With a minimum of 20, a record of 25 matches, 6 of them with a negative index,
// counts 19 and is dropped.
void PhotoMatcher::selectPairsByOverlap(const KeypointMatches& matches, CameraPairs& pairs,
                                        std::uint64_t minimum) {
    const auto start = std::chrono::steady_clock::now();
    pairs.clear();
    for (const PairMatches& record : matches.pairs) {
        std::uint64_t kept = 0;
        // The second bound stops a record that reaches past the end of the match array: offset 10
        // and count 30 in an array of 35 reads 10 to 34.
        for (std::uint64_t m = record.offset; m < record.offset + record.count && m < matches.matches.size();
             ++m)
            if (matches.matches[m].first >= 0 && matches.matches[m].second >= 0)
                ++kept;
        if (kept >= minimum)
            pairs.emplace_back(static_cast<int>(std::min(record.first, record.second)),
                               static_cast<int>(std::max(record.first, record.second)));
    }
    // unique removes only neighbouring duplicates, hence the sort. Records (2, 5) and (5, 2) both
    // become (2, 5) and merge, but their counts are not added: 12 matches in each still miss a
    // minimum of 20.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::cout << pairs.size() << " of " << matches.pairs.size() << " pairs selected in "
              << secondsSince(start) << " sec" << std::endl;
}
