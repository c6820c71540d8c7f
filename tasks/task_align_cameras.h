// The align cameras task: the chunk's tie points turned into camera poses, adjusted sensor
// calibrations and 3D tie points, either from scratch or by adding cameras to those aligned.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "processing/align/camera_aligner.h"
#include "tasks/task.h"

// Chunk level, type 1, name "AlignCameras". The parameters travel under the keys of the fields'
// names (in this order), the flags as int 0 or 1 and "cameras" as an ascending uint32 array.
class TaskAlignCameras : public AbstractTask {
public:
    float filter_threshold = 0.004f;            // fraction of the mean image size
    float model_threshold = 0.002f;             // fraction of the mean image size
    float angle_threshold = 2.0f;               // degrees
    std::int32_t match_level = 10;              // handed to the driver unchanged
    std::int32_t min_image = 2;                 // least aligned cameras a tie point keeps
    bool filter_sigma = true;                   // 3-sigma filtering at the end
    std::int32_t hierarchical_threshold = 128;  // cameras from which a full run goes block-wise
    bool network_distribute = false;            // read by network processing only
    // Cameras added to those already aligned, whether enabled or not; empty for a full alignment.
    std::set<std::int32_t> cameras;

    int type() const override { return 1; }
    std::string name() const override { return "AlignCameras"; }
    int level() const override { return ChunkLevel; }

    // More than one camera, enabled or not.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // False, changing nothing, when the task is not applicable ("too few photos to align") or
    // the active frame holds no tie points ("no tie points").
    // The alignment runs on a working copy (alignWorkingCopy) and replaces the chunk's only when
    // it succeeds: then the cameras, sensors, tie points, region and chunk transform are the
    // copy's, the depth maps, dense clouds and models (made for the old poses) go,
    // "align/duration" (wall-clock seconds) is stored in the chunk's metadata and the "optimize/"
    // keys of an earlier optimisation are removed. A failed alignment (false, with "too few
    // enabled photos to align" or "no initial pair found") or an exception (aborted on cancel)
    // leaves the chunk as it was.
    bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // The alignment in place on a chunk no view shows: a full alignment (no cameras listed) resets
    // every camera, the tie points and the region first and aligns the enabled cameras; an
    // incremental one aligns the listed cameras onto the aligned ones. Sensors that no aligned
    // camera uses lose their adjusted calibration. On success the region (full runs) and the
    // chunk transform are recomputed, "align/duration" is stored and the "optimize/" keys go.
    // The resets stay when it fails.
    bool alignWorkingCopy(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) const;

    const std::vector<TaskParamRow>& paramRows() const override;

    // The keys a run aligns: the aligned cameras and the listed ones, or with none listed the
    // enabled cameras.
    std::set<std::int32_t> cameraKeysToAlign(const Chunk& chunk) const;
    // The driver's settings for the cameras of keys.
    CameraAligner aligner(const Chunk& chunk, const std::set<std::int32_t>& keys) const;
    // A stereo chunk whose active frame holds exactly two of the keys' cameras, the first with a
    // photo whose "Exif/Make" names a two-lens stereo camera exactly (case and spaces count).
    static bool isStereoRigPair(const std::shared_ptr<Chunk>& chunk, const std::set<std::int32_t>& keys);
};
