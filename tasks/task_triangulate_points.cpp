#include "tasks/task_triangulate_points.h"

#include <iostream>

#include "document/chunk.h"
#include "document/records/frame_base.h"

bool TaskTriangulatePoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasPointCloud() && !chunk->alignedCameraKeys().empty();
}

void TaskTriangulatePoints::encodeParams(TaskParams& params) const {
    const TaskTriangulatePoints d;
    encodeFloatParam(params, "filter_threshold", filter_threshold, d.filter_threshold);
    encodeFloatParam(params, "model_threshold", model_threshold, d.model_threshold);
    encodeFloatParam(params, "angle_threshold", angle_threshold, d.angle_threshold);
    encodeIntParam(params, "match_level", match_level, d.match_level);
    encodeIntParam(params, "min_image", min_image, d.min_image);
}

void TaskTriangulatePoints::decodeParams(const TaskParams& params) {
    decodeFloatParam(params, "filter_threshold", filter_threshold);
    decodeFloatParam(params, "model_threshold", model_threshold);
    decodeFloatParam(params, "angle_threshold", angle_threshold);
    decodeIntParam(params, "match_level", match_level);
    decodeIntParam(params, "min_image", min_image);
}

CameraAligner TaskTriangulatePoints::aligner() const {
    CameraAligner aligner;
    aligner.mode = CameraAligner::SingleBlock;
    aligner.filterThreshold = filter_threshold;
    aligner.modelThreshold = model_threshold;
    aligner.angleThreshold = angle_threshold;
    aligner.matchLevel = match_level;
    aligner.confidence = 0.99f;
    aligner.minImages = min_image;
    aligner.filterSigma = 0;
    return aligner;
}

bool TaskTriangulatePoints::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback*) {
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        std::cout << (chunk->hasPointCloud() ? "no aligned cameras" : "no tie points") << std::endl;
        return false;
    }
    if (!triangulateTiePoints(aligner(), chunk))
        return false;
    if (chunk->frameBase()->region().isNull())
        chunk->resetRegion();
    return true;
}
