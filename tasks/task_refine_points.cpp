/*
 * Finds pairs of aligned cameras that observe a common valid track, matches their photos into a
 * separate cloud and passes that cloud to refinePoints. A pair holds positions in a camera list,
 * not camera keys, so sharedPointPairs and applyToFrame must build that list in the same way. The
 * frame's own cloud is only read, to choose the pairs.
 */
#include "tasks/task_refine_points.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "tasks/task_params.h"

bool TaskRefinePoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() > 0 && chunk->hasPointCloud();
}

const std::vector<TaskParamRow>& TaskRefinePoints::paramRows() const {
    using T = TaskRefinePoints;
    // Static, so the table is built on the first call and shared by all instances; the rows hold
    // member pointers, not the values of one task.
    static const TaskParamRows rows = {
        param("sfm_thresh_filter", &T::sfm_thresh_filter).range(0, NAN),
        param("sfm_thresh_model", &T::sfm_thresh_model).range(0, NAN),
        param("sfm_thresh_angle", &T::sfm_thresh_angle).range(0, 180),
        param("sfm_match_level", &T::sfm_match_level).range(0, NAN),
        param("sfm_min_image", &T::sfm_min_image).range(1, NAN),
        param("point_limit", &T::point_limit).range(0, NAN),
        param("filter_mask", &T::filter_mask),
    };
    return rows;
}

// Five settings come from the task's parameters; the mode, the confidence and the sigma are fixed
// here.
CameraAligner TaskRefinePoints::aligner() const {
    CameraAligner aligner;
    aligner.mode = CameraAligner::SingleBlock;
    aligner.filterThreshold = sfm_thresh_filter;
    aligner.modelThreshold = sfm_thresh_model;
    aligner.angleThreshold = sfm_thresh_angle;
    aligner.matchLevel = sfm_match_level;
    aligner.confidence = 0.99f;
    aligner.minImages = sfm_min_image;
    aligner.filterSigma = 0;
    return aligner;
}

// Only the mask switch and the keypoint limit follow the task's parameters; the other settings are
// fixed.
PhotoMatcher TaskRefinePoints::matcher() const {
    PhotoMatcher matcher;
    matcher.downscale = 1;
    matcher.detector_threshold = 1e-10f;
    matcher.generic_preselection = false;
    matcher.ntrees = 0;
    matcher.neighbour_checks = 200;
    matcher.filter_mask = filter_mask;
    matcher.keypoint_limit = point_limit;
    matcher.detector_kind = 2;  // corners
    matcher.filter_matches = false;
    return matcher;
}

CameraPairs TaskRefinePoints::sharedPointPairs(const std::shared_ptr<Frame>& frame) {
    CameraPairs pairs;
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud)
        return pairs;
    const CameraList cameras = frame->camerasByKeys(frame->alignedCameraKeys());
    // Tracks with a valid point. Points name their track; a track id at or past the table's end
    // (a damaged cloud) has no point.
    std::vector<unsigned char> validTrack;
    if (const auto points = cloud->points())
        for (const PointCloud::Point& point : points->records())
            if (point.flags & PointCloud::Valid) {
                // Grows to the highest track a valid point names: valid points on tracks 0 and 2
                // give the table 1, 0, 1. The cast comes before the + 1, so the sum is formed in
                // size_t.
                if (point.track >= validTrack.size())
                    validTrack.resize(static_cast<std::size_t>(point.track) + 1, 0);
                validTrack[point.track] = 1;
            }
    std::vector<unsigned char> marks(validTrack.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // The marks describe camera i alone; without the reset, tracks of earlier cameras would
        // create false pairs.
        std::fill(marks.begin(), marks.end(), 0);
        // Copies the validity instead of setting 1, so a track without a valid point stays
        // unmarked even though the camera observes it.
        if (const auto own = cloud->projections(cameras[i]))
            for (const PointCloud::Projection& p : own->records())
                if (p.track < marks.size())
                    marks[p.track] = validTrack[p.track];
        for (std::size_t j = i + 1; j < cameras.size(); ++j) {
            const auto other = cloud->projections(cameras[j]);
            if (!other)
                continue;
            for (const PointCloud::Projection& p : other->records())
                if (p.track < marks.size() && marks[p.track]) {
                    pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
                    // One common track is enough; stopping here keeps the pair from being added
                    // once per shared track.
                    break;
                }
        }
    }
    return pairs;
}

bool TaskRefinePoints::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    // Pair selection also comes back empty without a cloud, so this test goes first to give that
    // case its own message.
    if (!frame->pointCloud()) {
        std::cout << "no tie points" << std::endl;
        return false;
    }
    const CameraPairs pairs = sharedPointPairs(frame);
    if (pairs.empty()) {
        std::cout << (frame->alignedCameraKeys().size() < 2 ? "too few aligned cameras"
                                                            : "no aligned cameras share a tie point")
                  << std::endl;
        return false;
    }
    std::cout << pairs.size() << " pairs selected" << std::endl;
    // The same call as in sharedPointPairs, so that the positions in the pairs name the same
    // cameras here.
    const CameraList cameras = frame->camerasByKeys(frame->alignedCameraKeys());
    const auto cloud = std::make_shared<PointCloud>();
    {
        // This adaptor's scope ends before the next one is created on the same progress.
        ProgressCallbackAdaptor matching(progress, 0, 30, true);
        if (!matcher().matchPhotos(cameras, pairs, cloud, &matching))
            return false;
    }
    ProgressCallbackAdaptor refining(progress, 30, 40, true);
    return refinePoints(aligner(), frame->chunk(), cloud, &refining);
}
