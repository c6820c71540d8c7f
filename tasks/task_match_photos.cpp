/*
 * Runs photo matching for one frame: it validates the parameters, chooses camera pairs, lets
 * PhotoMatcher fill a new cloud and thins the result. The frame is written once, at the very end,
 * so each earlier return leaves its cloud as it was. paramRows describes the same fields for
 * storage and dialogs, and its ranges have to agree with the checks in invalidParameter.
 */
#include "tasks/task_match_photos.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <sstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "tasks/photo_matcher/photo_matcher.h"
#include "tasks/task_params.h"

bool TaskMatchPhotos::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    return frame && frame->cameraCount() > 1;
}

bool TaskMatchPhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 1;
}

const std::vector<TaskParamRow>& TaskMatchPhotos::paramRows() const {
    using T = TaskMatchPhotos;
    // Built on the first call and shared by all instances, which works because the rows hold
    // member pointers rather than values. The returned reference stays valid until the program
    // ends.
    static const TaskParamRows rows = {
        param("downscale", &T::downscale)
            .stored("main/match_downscale")
            .labelled("AlignPhotosDialog", "Accuracy")
            .choices({{"High", 1}, {"Medium", 2}, {"Low", 4}}, true),
        // The ranges invalidParameter holds the task to, so that a record out of them is refused
        // where it is made (a batch, a script) rather than where it runs.
        param("blob_threshold", &T::blob_threshold).range(0, NAN),
        param("ntrees", &T::ntrees).stored("main/match_trees", SettingsLoad).range(0, 64),
        param("neighbour_checks", &T::neighbour_checks)
            .stored("main/match_neighbours", SettingsLoad)
            .range(1, 1000000),
        param("keypoint_limit", &T::keypoint_limit)
            .stored("main/match_point_limit")
            .labelled("AlignPhotosDialog", "Key point limit")
            .range(0, NAN),
        param("tiepoint_limit", &T::tiepoint_limit)
            .stored("main/match_tiepoint_limit")
            .labelled("AlignPhotosDialog", "Tie point limit")
            .range(0, NAN),
        param("filter_mask", &T::filter_mask)
            .stored("main/match_filter_mask")
            .labelled("AlignPhotosDialog", "Constrain features by mask"),
        param("select_pairs", &T::select_pairs)
            .stored("main/match_select_pairs", SettingsLoad | SettingsSave | SettingsFlag)
            .labelled("AlignPhotosDialog", "Pair preselection")
            .choices({{"Disabled", 0}, {"Generic", 1}, {"Reference", 2}})
            .range(AllPairs, ReferencePairs),
        param("select_neighbors", &T::select_neighbors)
            .stored("main/match_select_neighbors", SettingsLoad)
            .range(0, NAN),
        param("filter_matches", &T::filter_matches).stored("main/match_filter_matches", SettingsLoad),
        param("known_orientation", &T::known_orientation),
        param("network_distribute", &T::network_distribute)
            .stored("main/match_network_distribute", SettingsLoad),
    };
    return rows;
}

std::string TaskMatchPhotos::invalidParameter() const {
    std::ostringstream out;
    // Both bounds are inclusive. The text is written only for a value outside them, and the true
    // result then stops the || chain below, so one parameter at most is reported: ntrees = 65
    // gives "ntrees = 65" and nothing after it is looked at.
    const auto outside = [&out](const char* key, auto value, auto lo, auto hi) {
        if (value >= lo && value <= hi)
            return false;
        out << key << " = " << value;
        return true;
    };
    // The largest value of the 32-bit fields, so for the limits tested against it only negative
    // values can fail.
    constexpr std::int32_t kMax = 0x7fffffff;
    if (outside("downscale", downscale, 0, 64) || outside("ntrees", ntrees, 0, 64) ||
        outside("neighbour_checks", neighbour_checks, 1, 1000000) ||
        outside("keypoint_limit", keypoint_limit, 0, kMax) ||
        outside("tiepoint_limit", tiepoint_limit, 0, kMax) ||
        outside("select_pairs", select_pairs, static_cast<std::int32_t>(AllPairs),
                static_cast<std::int32_t>(ReferencePairs)) ||
        outside("select_neighbors", select_neighbors, 0, kMax))
        return out.str();
    // Written as a comparison so that NaN is outside too.
    if (!(std::isfinite(blob_threshold) && blob_threshold >= 0.0f))
        out << "blob_threshold = " << blob_threshold;
    // The stream is still empty here when every check passed, and applyToFrame takes the empty
    // text as valid.
    return out.str();
}

bool TaskMatchPhotos::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    if (!isApplicableToFrame(frame)) {
        std::cout << "too few photos to match" << std::endl;
        return false;
    }
    // selectPairsByAltitude needs the chunk below.
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    // Values from a script or a network peer are checked before the old cloud goes.
    const std::string invalid = invalidParameter();
    if (!invalid.empty()) {
        std::cout << "Warning: match photos: parameter out of range: " << invalid << std::endl;
        return false;
    }
    // The old cloud stays until the new one is stored, so a failed or cancelled run keeps it.
    const CameraList cameras = frame->camerasByKeys(frame->enabledCameraKeys());
    auto cloud = std::make_shared<PointCloud>();
    const auto start = std::chrono::steady_clock::now();

    PhotoMatcher matcher;
    matcher.downscale = downscale;
    matcher.detector_threshold = blob_threshold;
    matcher.ntrees = ntrees;
    matcher.neighbour_checks = neighbour_checks;
    matcher.keypoint_limit = keypoint_limit;
    matcher.filter_mask = filter_mask;
    matcher.filter_matches = filter_matches;
    // select_pairs carries two independent choices: where the pairs come from and whether they are
    // preselected. Mode 0 is all pairs without preselection, 1 all pairs with it, 2 reference
    // pairs with it and 3 reference pairs without. This line takes the second choice, the branch
    // below the first, so a new mode has to be placed in both.
    matcher.generic_preselection =
        select_pairs == AllPairsPreselected || select_pairs == ReferencePreselected;

    CameraPairs pairs;
    if (select_pairs == AllPairs || select_pairs == AllPairsPreselected)
        PhotoMatcher::selectAllPairs(cameras, pairs);
    else
        PhotoMatcher::selectPairsByAltitude(chunk, cameras, pairs, select_neighbors);
    // Works on the list just selected, so it has to come after the selection and before the test
    // for an empty list.
    if (known_orientation)
        PhotoMatcher::countFrustumIntersections(cameras, pairs);
    if (pairs.empty()) {
        // cameras holds enabled cameras only, while the applicability test counts them all. Three
        // cameras with two disabled get this far with one camera and no pair, and the first
        // message is the one that fits.
        std::cout << (cameras.size() < 2 ? "too few enabled photos to match" : "no overlap found")
                  << std::endl;
        return false;
    }

    // On failure the partly filled cloud is simply dropped with its last pointer.
    if (!matcher.matchPhotos(cameras, pairs, cloud, progress))
        return false;
    cloud->cleanup();
    // An empty result from thinTracks leaves the unthinned cloud in use, whereas a thinned cloud
    // without tracks replaces it and is caught by the test below.
    if (tiepoint_limit != 0 && cloud->trackCount() != 0)
        if (auto thinned = PhotoMatcher::thinTracks(frame, cloud, tiepoint_limit))
            cloud = thinned;
    // After the thinning, which keeps nothing of photos without an image size or of projections
    // outside the photo: a cloud without a tie point never replaces the frame's.
    if (cloud->trackCount() == 0) {
        std::cout << "no matching pairs found" << std::endl;
        return false;
    }

    const double seconds = secondsSince(start);
    // Taken only now because thinning may have put another object into cloud; metadata set earlier
    // would have stayed on the discarded one. The duration covers matching, cleanup and thinning.
    const auto meta = cloud->meta();
    meta->setValue("match/match_downscale", intToString(downscale));
    meta->setValue("match/match_select_pairs", intToString(select_pairs));
    meta->setValue("match/match_filter_mask", intToString(filter_mask ? 1 : 0));
    meta->setValue("match/match_point_limit", intToString(keypoint_limit));
    meta->setValue("match/match_tiepoint_limit", intToString(tiepoint_limit));
    meta->setValue("match/duration", doubleToString(seconds));
    frame->setPointCloud(cloud);
    return true;
}
