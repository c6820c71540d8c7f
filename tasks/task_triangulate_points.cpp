/*
 * Rebuilds the tie points of a chunk by passing the task's thresholds, packed into a
 * CameraAligner, to triangulateTiePoints. The checks come first, so a refused chunk is left
 * untouched, and the region is looked at only after the points are written. A cancel thrown by the
 * progress callback leaves applyToChunk as an exception, not as a false result.
 */
#include "tasks/task_triangulate_points.h"

#include <cmath>
#include <iostream>

#include "document/chunk.h"
#include "document/records/frame_base.h"
#include "foundation/progress.h"
#include "tasks/alignment_working_copy.h"
#include "tasks/task_params.h"

bool TaskTriangulatePoints::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasPointCloud() && !chunk->alignedCameraKeys().empty();
}

const std::vector<TaskParamRow>& TaskTriangulatePoints::paramRows() const {
    using T = TaskTriangulatePoints;
    static const TaskParamRows rows = {
        param("filter_threshold", &T::filter_threshold).range(0, NAN),
        param("model_threshold", &T::model_threshold).range(0, NAN),
        param("angle_threshold", &T::angle_threshold).range(0, 180),
        param("match_level", &T::match_level).range(0, NAN),
        param("min_image", &T::min_image).range(1, NAN),
    };
    return rows;
}

CameraAligner TaskTriangulatePoints::aligner() const {
    CameraAligner aligner;
    aligner.mode = CameraAligner::SingleBlock;
    aligner.filterThreshold = filter_threshold;
    aligner.modelThreshold = model_threshold;
    aligner.angleThreshold = angle_threshold;
    aligner.matchLevel = match_level;
    // Confidence and sigma have no parameter row; they are the same for each run of this task.
    aligner.confidence = 0.99f;
    aligner.minImages = min_image;
    aligner.filterSigma = 0;
    return aligner;
}

bool TaskTriangulatePoints::applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk)
        return false;
    if (!isApplicableToChunk(chunk)) {
        // A chunk with neither tie points nor aligned cameras is reported as having no tie points.
        std::cout << (chunk->hasPointCloud() ? "no aligned cameras" : "no tie points") << std::endl;
        return false;
    }
    // A part that does not read would be triangulated as empty and the rest written back.
    if (!tiePointsRead(*chunk))
        return false;
    if (progress)
        progress->status("Triangulating points...");
    if (!triangulateTiePoints(aligner(), chunk, progress))
        return false;
    // Done last so that a new region is fitted to the rebuilt points. A region already set is
    // kept, even if the points have moved.
    if (chunk->frameBase()->region().isNull())
        chunk->resetRegion();
    return true;
}
