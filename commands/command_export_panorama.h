// Panoramas of a chunk's station camera groups, one image per group and frame: the groups, the
// frames, the orientation and the file-name template chosen in its dialog, then one file (a
// single group) or a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "commands/camera_scope_commands.h"
#include "exports/export_tasks.h"

class CameraGroup;
class Chunk;

namespace export_panorama {

// The scope values of the dialog.
enum Scope : int { SelectedGroups = 0, ActiveChunk = 1, EntireWorkspace = 2 };

}  // namespace export_panorama

class CommandExportPanorama : public CameraScopeCommand {
public:
    CommandExportPanorama() = default;
    // The group's key in the task's group set; none for an empty pointer.
    explicit CommandExportPanorama(const std::shared_ptr<CameraGroup>& group);
    explicit CommandExportPanorama(const std::set<std::int32_t>& groupKeys);

    // Camera groups with a station among them, and aligned cameras.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The panorama of each station of the chosen frames.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't export panorama" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    TaskExportPanorama task_;

protected:
    AbstractTask& frameTask() override { return task_; }
    std::set<std::int32_t>& taskCameras() override { return task_.stationKeys; }
    // A single file over several frames gets the frame's number, so no frame overwrites another.
    bool runFrame(const camera_scope::ChosenFrame& frame, std::size_t count,
                  ProgressCallback* progress) override;

private:
    bool singleFile_ = false;
};
