// Copies of the chosen cameras' photos with the lens distortion removed, optionally with the
// principal point centred and square pixels: one file for a single camera, otherwise a folder
// and a file-name template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/camera_scope_commands.h"
#include "exports/export_tasks.h"

class Chunk;

namespace undistort_photos {

// The first chosen photo that an output name of the task would overwrite (the names expanded as
// the run expands them), empty when there is none.
std::string overwrittenPhoto(const TaskUndistortPhotos& task,
                             const std::vector<camera_scope::ChosenFrame>& frames, bool numberPerFrame);

}  // namespace undistort_photos

class CommandUndistortPhotos : public CameraScopeCommand {
public:
    using CameraScopeCommand::CameraScopeCommand;
    // A chunk with at least one camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    AbstractTask* task() override { return &task_; }
    // Output names that would overwrite a source photo are refused with a warning.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The undistorted photo of each camera of the chosen frames.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't undistort photos" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    // The frames of the local run: one record over them, or, for a single file over several
    // frames, one record per frame with the frame's number in the file name.
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;

    TaskUndistortPhotos task_;

protected:
    AbstractTask& frameTask() override { return task_; }
    std::set<std::int32_t>& taskCameras() override { return task_.cameras; }
    // A single file over several frames gets the frame's number, so no frame overwrites another.
    bool runFrame(const camera_scope::ChosenFrame& frame, std::size_t count,
                  ProgressCallback* progress) override;

private:
    bool singleFile_ = false;
};
