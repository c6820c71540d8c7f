// Commands that work frame by frame on a chosen set of cameras: depth, normal and colour images
// and masks exported, masks imported and inverted. Each is started with no camera, the camera of
// the photo shown, or the cameras selected in a pane; its dialog asks what to apply it to ("Apply
// to") and which frames, and its run hands the task every chosen frame of the chunk or of every
// chunk of the workspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QString>
#include <QVariantMap>

#include "commands/batch_parameter.h"
#include "commands/command.h"
#include "exports/export_tasks.h"

class Camera;
class Chunk;
class Frame;

namespace camera_scope {

// The "Apply to" values.
enum ApplyTo : int { CurrentPhoto = 0, SelectedCameras = 1, AllCameras = 2, EntireWorkspace = 3 };

// Which "Apply to" buttons the dialog offers and which one it opens on.
struct ApplyToChoice {
    bool currentPhotoEnabled = false;
    bool selectedCamerasEnabled = false;
    int checked = AllCameras;
};
ApplyToChoice applyToChoice(bool hasCurrentPhoto, bool hasSelection);

// The text after the last '/' ('\\' counting as '/'); the whole text without one.
std::string fileNamePart(const std::string& path);
// The text before the last '/' ('\\' counting as '/'); empty without one.
std::string folderPart(const std::string& path);
// Whether the path names its root: "/x", "\\x", "C:/x", "C:\\x".
bool isAbsolutePath(const std::string& path);
// The folder, "/" and the template; a template the user gave as a full path stays as it is, so a
// browsed file is not put under the folder a second time.
std::string folderTemplate(const std::string& folder, const std::string& fileTemplate);
// One file per frame: the position plus 1 between the base name and the extension.
std::string framePath(const std::string& path, std::size_t position);

// A chosen frame and its position within its chunk.
struct ChosenFrame {
    std::shared_ptr<Frame> frame;
    std::size_t position = 0;
};
// The frames of a run, in workspace and key order: per chunk those at the chosen positions, or all
// of them when none of the positions exists there. False without a chunk, or for a workspace run
// whose workspace is gone.
bool chosenFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::size_t>& positions,
                  bool entireWorkspace, std::vector<ChosenFrame>& frames);

}  // namespace camera_scope

// The members and run shared by the camera-scope commands.
class CameraScopeCommand : public AbstractCommand {
public:
    CameraScopeCommand() = default;
    // The camera's key; the no-camera form for an empty pointer.
    explicit CameraScopeCommand(const std::shared_ptr<Camera>& camera);
    explicit CameraScopeCommand(std::set<std::int32_t> cameraKeys) : givenCameras(std::move(cameraKeys)) {}

    // Every chosen frame handed to the task in turn, each on its share of the progress; the first
    // frame that fails ends the run with false, the earlier ones keeping their output.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;

    std::set<std::size_t> frames;  // 0-based positions; empty: every frame
    std::int32_t currentCamera = -1;
    std::set<std::int32_t> givenCameras;
    bool entireWorkspace = false;

protected:
    virtual AbstractTask& frameTask() = 0;
    virtual std::set<std::int32_t>& taskCameras() = 0;
    // One frame of the run; count is the number of frames of the run.
    virtual bool runFrame(const camera_scope::ChosenFrame& frame, std::size_t count,
                          ProgressCallback* progress);

    // The files the cameras of the chosen frames get from each template (expanded per camera as
    // the tasks expand it), numbered by frame for a single file over several frames.
    WriteSet cameraFiles(const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& templates,
                         bool singleFile);

    // The "Apply to" and "Frames" values added to the dialog's own, the dialog shown and, when
    // it was accepted, the choice applied to the task's cameras, the flag and the frames.
    bool execRangeDialog(const std::shared_ptr<Chunk>& chunk, const QString& dialogName, QVariantMap& values);
};

// Depth, normal and diffuse images of the chosen cameras rendered from the frame's model.
class CommandExportDepth : public CameraScopeCommand {
public:
    using CameraScopeCommand::CameraScopeCommand;
    // A chunk with frames, cameras and a model in some frame.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The diffuse, depth and normal images of each camera asked for.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't export depth" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    TaskExportDepth task_;

protected:
    AbstractTask& frameTask() override { return task_; }
    std::set<std::int32_t>& taskCameras() override { return task_.cameras; }
};

// The masks of the chosen cameras written as mask images or as photos with an alpha channel.
class CommandExportMasks : public CameraScopeCommand {
public:
    using CameraScopeCommand::CameraScopeCommand;
    // A chunk with frames and cameras.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The mask file of each camera.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't export masks" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    TaskExportMasks task_;

protected:
    AbstractTask& frameTask() override { return task_; }
    std::set<std::int32_t>& taskCameras() override { return task_.cameras; }
    // A one-camera file over several frames gets the frame's number, so no frame overwrites another.
    bool runFrame(const camera_scope::ChosenFrame& frame, std::size_t count,
                  ProgressCallback* progress) override;

private:
    bool singleFile_ = false;
};

// Masks made from the photos' alpha, mask files, background images or the model.
class CommandImportMasks : public CameraScopeCommand {
public:
    using CameraScopeCommand::CameraScopeCommand;
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // When the run fails, a box with the file (of the methods that read one) and the reason the
    // import printed, then "Can't import masks"; the printed lines as its details.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    // Method, Tolerance, Mask file names, Folder; refreshed from the settings.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;

    TaskImportMasks task_;
    BatchParameter batchSlots[4];

protected:
    AbstractTask& frameTask() override { return task_; }
    std::set<std::int32_t>& taskCameras() override { return task_.cameras; }
};

// Every mask of the chosen cameras replaced by its complement.
class CommandInvertMasks : public CameraScopeCommand {
public:
    using CameraScopeCommand::CameraScopeCommand;
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't invert masks" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    TaskInvertMasks task_;

protected:
    AbstractTask& frameTask() override { return task_; }
    std::set<std::int32_t>& taskCameras() override { return task_.cameras; }
};
