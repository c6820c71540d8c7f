/*
 * Turns alignment parameters, whose pixel thresholds are fractions of the photo size, into
 * absolute thresholds and then into solver settings, and recomputes tie points with them.
 * makeCameraAligner scales by meanImageSize, sfmSettings widens and converts units, and
 * alignmentSettings chains the two for the enabled cameras. triangulateTiePoints takes a ready
 * aligner, works on a CameraBlock loaded from the chunk and writes results back in its last step.
 */
#include "processing/align/camera_aligner.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "foundation/progress.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"

double meanImageSize(const std::vector<std::shared_ptr<CameraBase>>& cameras) {
    if (cameras.empty())
        return 0.0;
    double sum = 0.0;
    // The halving is done in double, so 3001 × 2000 gives 2500.5 and not 2500.
    for (const auto& camera : cameras)
        sum += static_cast<double>(camera->width() + camera->height()) / 2.0;
    return sum / static_cast<double>(cameras.size());
}

CameraAligner makeCameraAligner(const Chunk& chunk, const std::set<std::int32_t>& cameraKeys,
                                const AlignParameters& parameters) {
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk.camerasByKeys(cameraKeys);
    const std::int64_t count = static_cast<std::int64_t>(cameras.size());
    // The thresholds are single-precision products, as the stored parameters are floats.
    const float size = static_cast<float>(meanImageSize(cameras));
    CameraAligner aligner;
    // The comparison is strict: with the default of 128, 127 cameras stay in one block and 128 go
    // hierarchical.
    aligner.mode =
        count < parameters.hierarchicalThreshold ? CameraAligner::SingleBlock : CameraAligner::Hierarchical;
    aligner.filterThreshold = size * parameters.filterThreshold;
    aligner.modelThreshold = size * parameters.modelThreshold;
    aligner.angleThreshold = parameters.angleThreshold;
    aligner.matchLevel = parameters.matchLevel;
    aligner.confidence = 0.99f;
    // Compared in 64 bits; the result cannot exceed minImage, so narrowing it back loses nothing.
    aligner.minImages = static_cast<std::int32_t>(std::min<std::int64_t>(parameters.minImage, count));
    aligner.filterSigma = parameters.filterSigma ? 1 : 0;
    return aligner;
}

AlignSettings sfmSettings(const CameraAligner& aligner) {
    AlignSettings settings;
    settings.filterThreshold = aligner.filterThreshold;
    settings.modelThreshold = aligner.modelThreshold;
    // Degrees to radians: the default 2 becomes about 0.0349.
    settings.angleThreshold = aligner.angleThreshold * M_PI / 180.0;
    settings.confidence = aligner.confidence;
    // Clamped before the cast, because a negative value would wrap to a huge unsigned count.
    settings.minPairInliers = static_cast<std::uint64_t>(std::max(aligner.matchLevel, 0));
    settings.filterSigma = aligner.filterSigma;
    settings.minCameras = static_cast<std::uint64_t>(std::max(aligner.minImages, 0));
    settings.verbose = 1;
    return settings;
}

bool alignmentSettings(const Chunk& chunk, const AlignParameters& parameters, AlignSettings& settings) {
    const std::set<std::int32_t> enabled = chunk.enabledCameraKeys();
    // The output is overwritten even when the result is false.
    settings = sfmSettings(makeCameraAligner(chunk, enabled, parameters));
    return !chunk.camerasByKeys(enabled).empty();
}

bool triangulateTiePoints(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                          ProgressCallback* progress) {
    if (!chunk)
        return false;
    const AlignSettings settings = sfmSettings(aligner);
    CameraBlock block;
    // Disabled cameras are included here, unlike in alignmentSettings; cameras without a sensor
    // are still left out by the loader.
    loadCameras(block, chunk, chunk->cameraKeys());
    if (progress)
        progress->progress(0);
    loadPoints(block, chunk);
    if (progress)
        progress->progress(10);
    block.retriangulate(settings);
    // The last report, where a cancel is heard, comes before the points are written.
    if (progress)
        progress->progress(100);
    applyPoints(block, chunk);
    return true;
}

bool refinePoints(const CameraAligner&, const std::shared_ptr<Chunk>&, const std::shared_ptr<PointCloud>&,
                  ProgressCallback*) {
    std::cout << "not implemented" << std::endl;
    return false;
}
