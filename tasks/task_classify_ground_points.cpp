#include "tasks/task_classify_ground_points.h"

#include <iostream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "foundation/progress.h"
#include "processing/dense/ground_classifier.h"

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
        std::cout << (chunk->hasDenseCloud() ? "chunk not referenced" : "no dense cloud") << std::endl;
        return false;
    }
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        std::cout << "no dense cloud" << std::endl;
        return false;
    }
    if (cloud->points().empty())
        return true;
    if (progress)
        progress->status("Classifying dense cloud...");

    GroundClassifier classifier;
    classifier.clsFrom = cls_from;
    classifier.clsToLow = cls_to_low;
    classifier.clsToGround = cls_to_ground;
    classifier.cellSize = cell_size;
    classifier.maxAngle = max_angle;
    classifier.maxDistance = max_distance;
    if (!classifyGroundPoints(classifier, cloud.get(), progress))
        return false;
    if (progress)
        progress->progress(100);
    return true;
}

void TaskClassifyGroundPoints::encodeParams(TaskParams& params) const {
    const TaskClassifyGroundPoints defaults;
    encodeIntParam(params, "cls_from", cls_from, defaults.cls_from);
    encodeIntParam(params, "cls_to_low", cls_to_low, defaults.cls_to_low);
    encodeIntParam(params, "cls_to_ground", cls_to_ground, defaults.cls_to_ground);
    encodeDoubleParam(params, "cell_size", cell_size, defaults.cell_size);
    encodeDoubleParam(params, "max_angle", max_angle, defaults.max_angle);
    encodeDoubleParam(params, "max_distance", max_distance, defaults.max_distance);
}

void TaskClassifyGroundPoints::decodeParams(const TaskParams& params) {
    decodeIntParam(params, "cls_from", cls_from);
    decodeIntParam(params, "cls_to_low", cls_to_low);
    decodeIntParam(params, "cls_to_ground", cls_to_ground);
    decodeDoubleParam(params, "cell_size", cell_size);
    decodeDoubleParam(params, "max_angle", max_angle);
    decodeDoubleParam(params, "max_distance", max_distance);
}
