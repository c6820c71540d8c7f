// The analyze photos task: the sharpness of each chosen photo of a frame, stored in the photo's
// metadata as "Image/Quality".
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "tasks/task.h"

// Frame level, type 3, name "AnalyzePhotos". "cameras" travels as an ascending uint32 array.
class TaskAnalyzePhotos : public AbstractTask {
public:
    std::set<std::int32_t> cameras;  // keys to analyse; empty, or none of the frame's: all

    int type() const override { return 3; }
    std::string name() const override { return "AnalyzePhotos"; }
    int level() const override { return FrameLevel; }

    // The chunk has a camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Loads each camera's photo as intensity on the OpenMP threads and measures it
    // (estimateImageQuality); cameras without photo are skipped and a photo that does not load is
    // reported ("Can't load image: " and its path) and keeps its value. Once every photo is
    // measured, each measured photo gets a new metadata map with "Image/Quality" as text of 6
    // significant digits. An error or a cancel in any iteration is raised again after the loop,
    // leaving every photo's metadata as it was. True unless the frame or its chunk is missing or
    // the task is not applicable to the chunk ("no photos to analyze").
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;
};
