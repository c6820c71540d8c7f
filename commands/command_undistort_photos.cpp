/*
 * Asks which photos to undistort and where to write them, refuses a target that is the source
 * photo, and then runs the task frame by frame or turns it into batch records. configureChunk
 * comes first: it fills task_ and sets singleFile_, which the later steps read to choose between
 * one file and a folder template. A single file over several frames needs a number in each name,
 * so the check, the local run and the records all apply the same rule for it.
 */
#include "commands/command_undistort_photos.h"

#include <filesystem>
#include <system_error>

#include <QSettings>
#include <QStringList>

#include "commands/export_command.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "exports/file_name_templates.h"
#include "exports/images/camera_image_tasks.h"

namespace undistort_photos {

namespace {

// Two names of one file: lexically equal once made absolute, or the same existing file.
bool sameFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    // The overloads taking an error code do not throw, so an unreadable path cannot break off the
    // dialog.
    std::error_code error;
    const fs::path x = fs::absolute(fs::path(a), error).lexically_normal();
    const fs::path y = fs::absolute(fs::path(b), error).lexically_normal();
    // Needs no file on disk: "photos/../photos/a.png" and "photos/a.png" both normalize to the
    // second form.
    if (x == y)
        return true;
    // Catches what the spelling hides, such as a link to the photo. A name that does not exist yet
    // cannot be an existing photo, so it ends here with false.
    return fs::exists(x, error) && fs::equivalent(x, y, error);
}

}  // namespace

// Builds each output name from the frame's path and the camera's index in the selection, then
// compares it with that camera's own photo. Cameras without a photo path are passed over.
std::string overwrittenPhoto(const TaskUndistortPhotos& task,
                             const std::vector<camera_scope::ChosenFrame>& frames, bool numberPerFrame) {
    for (const camera_scope::ChosenFrame& chosen : frames) {
        const std::string path =
            numberPerFrame ? camera_scope::framePath(task.path, chosen.position) : task.path;
        const auto cameras =
            camera_image_tasks::selectCameras(*chosen.frame, task.cameras, chosen.frame->enabledCameraKeys());
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            const std::string photo = camera_image_tasks::photoPath(*cameras[i]);
            if (!photo.empty() && sameFile(expandCameraFileNameTemplate(path, cameras[i], i), photo))
                return photo;
        }
    }
    return std::string();
}

}  // namespace undistort_photos

bool CommandUndistortPhotos::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return export_command::taskApplies<TaskUndistortPhotos>(chunk);
}

bool CommandUndistortPhotos::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    std::string fileTemplate = camera_scope::fileNamePart(task_.path);
    // The stored template wins; the one in the task's path is offered only while none has been
    // stored.
    fileTemplate = settings.value("undistort/export_template", QString::fromStdString(fileTemplate))
                       .toString()
                       .toStdString();
    QVariantMap values{{"fix_principal_point", task_.fix_principal_point},
                       {"fix_pixel_aspect", task_.fix_pixel_aspect},
                       {"template", QString::fromStdString(fileTemplate)}};
    if (!execRangeDialog(chunk, "UndistortPhotosDialog", values))
        return false;
    task_.fix_principal_point = values.value("fix_principal_point").toBool();
    task_.fix_pixel_aspect = values.value("fix_pixel_aspect").toBool();
    fileTemplate = values.value("template").toString().toStdString();
    // Stored as soon as the dialog is accepted, so the template is remembered even if the file or
    // folder choice below is cancelled.
    settings.setValue("undistort/export_template", QString::fromStdString(fileTemplate));
    // Read after the dialog, which settles the cameras: one selected camera with key 2 gives {2}
    // and a single file. Any other size, zero included, leads to the folder.
    singleFile_ = task_.cameras.size() == 1;
    if (singleFile_) {
        const QStringList filters{"JPEG (*.jpg)", "PNG (*.png)", "TIFF (*.tif)", "BMP (*.bmp)",
                                  "All Files (*.*)"};
        task_.path =
            ui.chooseSaveFileUnasked(QString(), "default", filters.join(";;"), nullptr).toStdString();
    } else {
        const std::string folder = ui.chooseDirectory(QString(), "default").toStdString();
        // A cancelled choice has to stay empty; joined with the template it would no longer be
        // caught by the check below.
        task_.path = folder.empty() ? folder : camera_scope::folderTemplate(folder, fileTemplate);
    }
    if (task_.path.empty())
        return false;
    // The default template into the photos' own folder would write over the originals.
    std::vector<camera_scope::ChosenFrame> list;
    camera_scope::chosenFrames(chunk, frames, entireWorkspace, list);
    // The last argument must agree with the numbering in runFrame and createChunkJobs, or the
    // names checked would not be the names written.
    if (!undistort_photos::overwrittenPhoto(task_, list, singleFile_ && list.size() > 1).empty()) {
        // The macro only marks the text for the translation files; errorsText looks it up at run
        // time.
        ui.showWarning(ui_services::errorsText(QT_TRANSLATE_NOOP(
            "Errors", "Can't undistort photos into their own files. Choose another folder or file names.")));
        return false;
    }
    return true;
}

// Relies on singleFile_ from configureChunk; before that it is false and the path is taken as a
// template.
WriteSet CommandUndistortPhotos::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    return cameraFiles(chunk, {task_.path}, singleFile_);
}

// The base class runs task_ itself, so the numbered name is put into task_.path for the length of
// the call.
bool CommandUndistortPhotos::runFrame(const camera_scope::ChosenFrame& frame, std::size_t count,
                                      ProgressCallback* progress) {
    if (!singleFile_ || count < 2)
        return CameraScopeCommand::runFrame(frame, count, progress);
    const std::string path = task_.path;
    task_.path = camera_scope::framePath(path, frame.position);
    const bool ok = CameraScopeCommand::runFrame(frame, count, progress);
    // The next frame must start from the plain path again; otherwise "cam1.jpg" would become
    // "cam12.jpg" for the second frame.
    task_.path = path;
    return ok;
}

bool CommandUndistortPhotos::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                             const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<camera_scope::ChosenFrame> list;
    // One call with the first chunk gathers the frames of the entire workspace, so the other
    // chunks are not asked.
    if (entireWorkspace) {
        if (!chunks.empty())
            camera_scope::chosenFrames(chunks.front(), frames, true, list);
    } else {
        for (const std::shared_ptr<Chunk>& chunk : chunks) {
            std::vector<camera_scope::ChosenFrame> chunkFrames;
            camera_scope::chosenFrames(chunk, frames, false, chunkFrames);
            list.insert(list.end(), chunkFrames.begin(), chunkFrames.end());
        }
    }
    const std::string path = task_.path;
    if (singleFile_ && list.size() > 1) {
        for (const camera_scope::ChosenFrame& chosen : list) {
            // Set before encodeParams, which takes the path from the task, and built from the
            // saved path: three frames of "cam.jpg" give records for "cam1.jpg", "cam2.jpg" and
            // "cam3.jpg".
            task_.path = camera_scope::framePath(path, chosen.position);
            TaskParams params;
            task_.encodeParams(params);
            records.emplace_back(task_.name(), params, std::vector<std::shared_ptr<Frame>>{chosen.frame});
        }
        task_.path = path;
        return true;
    }
    std::vector<std::shared_ptr<Frame>> frameList;
    for (const camera_scope::ChosenFrame& chosen : list)
        frameList.push_back(chosen.frame);
    // With a folder, the template tells the cameras' files apart, so a single record carries all
    // the frames.
    TaskParams params;
    task_.encodeParams(params);
    records.emplace_back(task_.name(), params, frameList);
    return true;
}

bool CommandUndistortPhotos::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // type() leads the wrapper to this kind's row and its failure text. The qualified base call
    // avoids virtual dispatch, which would re-enter this method.
    return export_command::runChunk(services(), type(), chunk,
                                    [this, &chunk] { return AbstractCommand::runChunkWithProgress(chunk); });
}
