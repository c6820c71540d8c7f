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

bool TaskMatchPhotos::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    return frame && frame->cameraCount() > 1;
}

bool TaskMatchPhotos::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 1;
}

void TaskMatchPhotos::encodeParams(TaskParams& params) const {
    const TaskMatchPhotos d;
    encodeIntParam(params, "downscale", downscale, d.downscale);
    encodeFloatParam(params, "blob_threshold", blob_threshold, d.blob_threshold);
    encodeIntParam(params, "ntrees", ntrees, d.ntrees);
    encodeIntParam(params, "neighbour_checks", neighbour_checks, d.neighbour_checks);
    encodeIntParam(params, "keypoint_limit", keypoint_limit, d.keypoint_limit);
    encodeIntParam(params, "tiepoint_limit", tiepoint_limit, d.tiepoint_limit);
    encodeBoolParam(params, "filter_mask", filter_mask, d.filter_mask);
    encodeIntParam(params, "select_pairs", select_pairs, d.select_pairs);
    encodeIntParam(params, "select_neighbors", select_neighbors, d.select_neighbors);
    encodeBoolParam(params, "filter_matches", filter_matches, d.filter_matches);
    encodeBoolParam(params, "known_orientation", known_orientation, d.known_orientation);
    encodeBoolParam(params, "network_distribute", network_distribute, d.network_distribute);
}

void TaskMatchPhotos::decodeParams(const TaskParams& params) {
    decodeIntParam(params, "downscale", downscale);
    decodeFloatParam(params, "blob_threshold", blob_threshold);
    decodeIntParam(params, "ntrees", ntrees);
    decodeIntParam(params, "neighbour_checks", neighbour_checks);
    decodeIntParam(params, "keypoint_limit", keypoint_limit);
    decodeIntParam(params, "tiepoint_limit", tiepoint_limit);
    decodeBoolParam(params, "filter_mask", filter_mask);
    decodeIntParam(params, "select_pairs", select_pairs);
    decodeIntParam(params, "select_neighbors", select_neighbors);
    decodeBoolParam(params, "filter_matches", filter_matches);
    decodeBoolParam(params, "known_orientation", known_orientation);
    decodeBoolParam(params, "network_distribute", network_distribute);
}

std::string TaskMatchPhotos::invalidParameter() const {
    std::ostringstream out;
    const auto outside = [&out](const char* key, auto value, auto lo, auto hi) {
        if (value >= lo && value <= hi)
            return false;
        out << key << " = " << value;
        return true;
    };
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
    return out.str();
}

bool TaskMatchPhotos::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    if (!isApplicableToFrame(frame)) {
        std::cout << "too few photos to match" << std::endl;
        return false;
    }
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
    matcher.generic_preselection =
        select_pairs == AllPairsPreselected || select_pairs == ReferencePreselected;

    CameraPairs pairs;
    if (select_pairs == AllPairs || select_pairs == AllPairsPreselected)
        PhotoMatcher::selectAllPairs(cameras, pairs);
    else
        PhotoMatcher::selectPairsByAltitude(chunk, cameras, pairs, select_neighbors);
    if (known_orientation)
        PhotoMatcher::countFrustumIntersections(cameras, pairs);
    if (pairs.empty()) {
        std::cout << (cameras.size() < 2 ? "too few enabled photos to match" : "no overlap found")
                  << std::endl;
        return false;
    }

    if (!matcher.matchPhotos(cameras, pairs, cloud, progress))
        return false;
    cloud->cleanup();
    if (cloud->trackCount() == 0) {
        std::cout << "no matching pairs found" << std::endl;
        return false;
    }
    if (tiepoint_limit != 0)
        if (auto thinned = PhotoMatcher::thinTracks(frame, cloud, tiepoint_limit))
            cloud = thinned;

    const double seconds = secondsSince(start);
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
