/*
 * Copies the matching settings of a chunk aligner into a photo matcher and wraps that step in a
 * callable, so that alignment can run photo matching without depending on this layer.
 */
#include "tasks/photo_matcher/chunk_photo_matching.h"

PhotoMatcher chunkPhotoMatcher(const ChunkAligner& aligner) {
    PhotoMatcher matcher;
    matcher.downscale = aligner.downscale;
    matcher.detector_threshold = aligner.blobThreshold;
    matcher.generic_preselection = aligner.preselectPairs;
    matcher.ntrees = aligner.ntrees;
    matcher.neighbour_checks = aligner.neighbourChecks;
    matcher.filter_mask = aligner.filterMask;
    matcher.keypoint_limit = aligner.keypointLimit;
    return matcher;
}

ChunkPhotoMatching chunkPhotoMatching() {
    return [](const ChunkAligner& aligner, const std::vector<std::shared_ptr<Camera>>& cameras,
              const std::vector<std::pair<int, int>>& pairs, const std::shared_ptr<PointCloud>& cloud,
              ProgressCallback* progress) {
        // The matcher is built anew in each call, so the callable captures nothing and keeps no
        // state between calls.
        return chunkPhotoMatcher(aligner).matchPhotos(cameras, pairs, cloud, progress);
    };
}
