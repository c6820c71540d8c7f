/*
 * Sorts the points of a frame's dense cloud into ground and low points by handing the task's
 * parameters to the ground classifier. A run first passes the checks on frame, chunk and cloud,
 * each of which ends it before anything changes, and then lets the classifier edit the classes in
 * the frame's own cloud. The parameter rows tie each field to its key, its limits and, for some, a
 * stored setting.
 */
#include "tasks/task_classify_ground_points.h"

#include <cmath>
#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "foundation/progress.h"
#include "processing/dense/ground_classifier.h"
#include "tasks/task_params.h"

TaskClassifyGroundPoints::~TaskClassifyGroundPoints() = default;

bool TaskClassifyGroundPoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasFullReference() && chunk->hasDenseCloud();
}

bool TaskClassifyGroundPoints::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        // Either condition can be the one that failed. If both did, the missing cloud is the one
        // reported.
        std::cout << (chunk->hasDenseCloud() ? "chunk not referenced" : "no dense cloud") << std::endl;
        return false;
    }
    // The chunk qualifies as soon as one of its frames has a cloud, so this frame may still have
    // none.
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        std::cout << "no dense cloud" << std::endl;
        return false;
    }
    // Leaves before the status text, so an empty cloud succeeds without any report.
    if (cloud->points().empty())
        return true;
    if (progress)
        progress->status("Classifying dense cloud...");

    // The classifier works through a plain pointer; the local shared pointer keeps the cloud alive
    // until it returns.
    GroundClassifier classifier;
    classifier.clsFrom = cls_from;
    classifier.clsToLow = cls_to_low;
    classifier.clsToGround = cls_to_ground;
    classifier.cellSize = cell_size;
    classifier.maxAngle = max_angle;
    classifier.maxDistance = max_distance;
    // No report after the classes change: a cancel heard there would end the run as cancelled with
    // the cloud already classified (the surface's last report, 100, came before).
    return classifyGroundPoints(classifier, cloud.get(), progress);
}

const std::vector<TaskParamRow>& TaskClassifyGroundPoints::paramRows() const {
    using T = TaskClassifyGroundPoints;
    // Built on the first call and shared by all tasks of this type: the rows hold member pointers,
    // not values, and the returned reference stays valid.
    static const TaskParamRows rows = {
        // -1: points of any class.
        param("cls_from", &T::cls_from).labelled("ClassifyGroundPointsDialog", "From").range(-1, 255),
        param("cls_to_low", &T::cls_to_low).range(0, 255),
        param("cls_to_ground", &T::cls_to_ground).range(0, 255),
        param("cell_size", &T::cell_size)
            .stored("main/dense_classify_cell_size", SettingsLoad | SettingsSave | SettingsSingle)
            .labelled("ClassifyGroundPointsDialog", "Cell size (m)")
            .positive(),
        param("max_angle", &T::max_angle)
            .stored("main/dense_classify_max_angle", SettingsLoad | SettingsSave | SettingsSingle)
            .labelled("ClassifyGroundPointsDialog", "Max angle (deg)")
            .range(0, 90),
        param("max_distance", &T::max_distance)
            .stored("main/dense_classify_max_distance", SettingsLoad | SettingsSave | SettingsSingle)
            .labelled("ClassifyGroundPointsDialog", "Max distance (m)")
            .range(0, NAN),
    };
    return rows;
}
