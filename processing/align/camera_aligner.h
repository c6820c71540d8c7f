#pragma once

// The parameters of camera alignment and the structure-from-motion settings derived from them.
// Pixel thresholds are fractions of the mean image size, so one set of parameters serves photos
// of any resolution.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "processing/sfm/align_settings.h"

class CameraBase;
class Chunk;
class PointCloud;
class ProgressCallback;

// The camera alignment task's parameters, under the names the task stores them by, with the
// task's defaults.
struct AlignParameters {
    float filterThreshold = 0.004f;  // "filter_threshold": fraction of the mean image size
    float modelThreshold = 0.002f;   // "model_threshold": fraction of the mean image size
    float angleThreshold = 2.0f;     // "angle_threshold": degrees
    std::int32_t matchLevel = 10;    // "match_level"
    std::int32_t minImage = 2;       // "min_image"
    bool filterSigma = true;         // "filter_sigma"
    // "hierarchical_threshold": from this many cameras on, alignment runs in groups.
    std::int32_t hierarchicalThreshold = 128;
};

// The parameter record of the alignment driver.
struct CameraAligner {
    enum Mode : std::uint32_t { SingleBlock = 1, Hierarchical = 2 };

    std::uint32_t mode = SingleBlock;
    float filterThreshold = 0.0f;  // pixels
    float modelThreshold = 0.0f;   // pixels
    float angleThreshold = 0.0f;   // degrees
    std::int32_t matchLevel = 0;   // least essential-matrix inliers of a photo pair
    float confidence = 0.99f;      // of the robust estimators
    std::int32_t minImages = 0;    // least photos a tie point must be seen in
    std::uint8_t filterSigma = 0;  // 3-sigma point filtering
};

// Mean over the cameras of (width + height) / 2, the size from each camera's sensor (0 without
// one), summed in double precision; 0 for no cameras.
double meanImageSize(const std::vector<std::shared_ptr<CameraBase>>& cameras);

// The aligner for the chunk's cameras whose keys are in cameraKeys (missing keys are skipped):
// single-block mode below parameters.hierarchicalThreshold cameras, hierarchical from it on;
// thresholds float(mean image size) × the parameter in single precision (14.000001 px for
// 4000 × 3000 photos and 0.004); minImages the smaller of minImage and the camera count.
// With no camera both thresholds and minImages are 0: nothing to align.
CameraAligner makeCameraAligner(const Chunk& chunk, const std::set<std::int32_t>& cameraKeys,
                                const AlignParameters& parameters);

// The settings every structure-from-motion run of the driver uses: thresholds widened to double,
// the angle in radians, confidence widened (0.99f gives 0.9900000095367432), verbose on. Negative
// counts become 0.
AlignSettings sfmSettings(const CameraAligner& aligner);

// The settings of the chunk's enabled cameras, as makeCameraAligner and sfmSettings give them.
// False, with both thresholds and minCameras 0, when the chunk has no enabled camera: there is
// nothing to align (an empty mean would make the thresholds 0/0 and turn filtering off).
bool alignmentSettings(const Chunk& chunk, const AlignParameters& parameters, AlignSettings& settings);

// Recomputes the tie points of every frame for the chunk's cameras as they are: all cameras are
// loaded into a block with the frames' tracks, the points triangulated and filtered with the
// aligner's model threshold, points seen by fewer than minImages aligned cameras dropped
// (CameraBlock::retriangulate with sfmSettings(aligner)), and the valid points written back
// (applyPoints). Camera poses and calibrations are not written. True; false, with nothing
// written, without a chunk. An exception while triangulating leaves the chunk unchanged, a
// cancel (aborted from progress, may be null: heard before the points load, before they are
// triangulated and before they are written) too.
bool triangulateTiePoints(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                          ProgressCallback* progress = nullptr);

// The refinement of tie points has no implementation: prints "not implemented" and returns
// false, touching none of its arguments.
bool refinePoints(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                  const std::shared_ptr<PointCloud>& pointCloud, ProgressCallback* progress);
