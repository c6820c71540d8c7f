/*
 * Runs mask and depth commands over a chosen range of cameras and frames, and works out the file
 * names they write. Each configureChunk goes through execRangeDialog, which turns the user's
 * choice into the task's camera keys, the frame positions and the entireWorkspace flag. The later
 * steps depend on that state: processChunk expands it with chosenFrames and runs the frame task
 * once per frame, while cameraFiles expands it the same way to list the output files. The path
 * helpers at the top split, join and number file templates for both sides, so listed and written
 * names must keep going through them.
 */
#include "commands/camera_scope_commands.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QVariantList>

#include "commands/export_command.h"
#include "commands/failure_report.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "exports/file_name_templates.h"
#include "exports/images/camera_image_tasks.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

namespace camera_scope {

// The narrowest range on offer is preselected: the open photo, then the selection, then all
// cameras. With a photo open and cameras selected, both options are enabled and CurrentPhoto is
// checked.
ApplyToChoice applyToChoice(bool hasCurrentPhoto, bool hasSelection) {
    ApplyToChoice choice;
    choice.currentPhotoEnabled = hasCurrentPhoto;
    choice.selectedCamerasEnabled = hasSelection;
    choice.checked = hasCurrentPhoto ? CurrentPhoto : hasSelection ? SelectedCameras : AllCameras;
    return choice;
}

namespace {

// Both slash kinds count on every platform, so "a\b/c.png" splits at the later one. The result is
// npos when the path has no separator.
std::size_t lastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

}  // namespace

// A path without a separator is returned whole, and one that ends in a separator gives an empty
// name.
std::string fileNamePart(const std::string& path) {
    const std::size_t slash = lastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The separator itself is dropped: "out/masks/m.png" gives "out/masks", and a bare "m.png" gives
// an empty string.
std::string folderPart(const std::string& path) {
    const std::size_t slash = lastSeparator(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Decided from the text alone, without asking the file system, and by the same rules on every
// platform. "/x", "\x" and "C:/x" are absolute; "C:x" and "C:" are not, since a drive letter needs
// a slash after the colon.
bool isAbsolutePath(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
    // The length test comes first because it guards the reads of path[1] here and path[2] below.
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':';
    return drive && (path[2] == '/' || path[2] == '\\');
}

// An absolute template wins over the folder, so a user who types a full path in the template field
// gets that path whatever folder is picked afterwards.
std::string folderTemplate(const std::string& folder, const std::string& fileTemplate) {
    if (isAbsolutePath(fileTemplate))
        return fileTemplate;
    return folder + "/" + fileTemplate;
}

// Puts the frame's number, counted from 1, before the extension: "out/mask.png" at position 0
// becomes "out/mask1.png".
std::string framePath(const std::string& path, std::size_t position) {
    const std::size_t slash = lastSeparator(path);
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = path.rfind('.');
    // A dot counts as the start of an extension only after the first character of the file name.
    // In "a.b/mask" the last dot belongs to the folder, and in "out/.mask" it opens the name, so
    // both get the number at the end: "a.b/mask1" and "out/.mask1".
    if (dot == std::string::npos || dot <= nameStart)
        dot = path.size();
    return path.substr(0, dot) + std::to_string(position + 1) + path.substr(dot);
}

namespace {

// Adds to the list without clearing it, so that chosenFrames can call it for one chunk after
// another.
void appendChunkFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::size_t>& positions,
                       std::vector<ChosenFrame>& frames) {
    std::set<std::int32_t> keys = chunk->frameKeysFromIndices(positions);
    // No matching key means no restriction: an empty set of positions therefore selects every
    // frame of the chunk.
    if (keys.empty())
        keys = chunk->frameKeys();
    // The stored position is the frame's index in its own chunk, not its place in the list;
    // framePath builds the number from it.
    for (const std::shared_ptr<Frame>& frame : chunk->framesByKeys(keys))
        frames.push_back({frame, chunk->frameIndex(frame->key())});
}

}  // namespace

// Replaces the contents of the list. False means there is no chunk, or that the whole workspace
// was asked for and the chunk belongs to none; true may still come with an empty list. For the
// whole workspace, the same positions are applied to each chunk in turn.
bool chosenFrames(const std::shared_ptr<Chunk>& chunk, const std::set<std::size_t>& positions,
                  bool entireWorkspace, std::vector<ChosenFrame>& frames) {
    frames.clear();
    if (!chunk)
        return false;
    if (!entireWorkspace) {
        appendChunkFrames(chunk, positions, frames);
        return true;
    }
    const std::shared_ptr<Workspace> workspace = chunk->workspace();
    if (!workspace)
        return false;
    for (const std::shared_ptr<Chunk>& each : workspace->chunks())
        if (each)
            appendChunkFrames(each, positions, frames);
    return true;
}

}  // namespace camera_scope

namespace camera_scope_commands {

// Accepts a null chunk and answers false, which lets the isApplicable methods pass theirs on
// unchecked.
bool hasFramesAndCameras(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->frameCount() != 0 && chunk->cameraCount() != 0;
}

// The base run; false shows the command's one warning (context "Errors").
bool reportFailure(UiServices& ui, bool succeeded, const char* failure) {
    if (!succeeded)
        ui.showWarning(ui_services::errorsText(failure));
    return succeeded;
}

// Translates at the time of the call. The source text must be marked with QT_TRANSLATE_NOOP under
// the same context elsewhere, because the translation tools can't collect it from a variable.
QString text(const char* context, const char* source) {
    return QCoreApplication::translate(context, source);
}

// Qt reads and writes std::string as UTF-8, so non-ASCII paths survive the trip through dialogs
// and settings.
QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

// A missing or invalid value becomes an empty string, which the callers treat as no path.
std::string toStdString(const QVariant& value) {
    return value.toString().toStdString();
}

}  // namespace camera_scope_commands

using namespace camera_scope_commands;

// Keeps the camera's key rather than the camera; -1 stands for no open photo and is tested in
// execRangeDialog.
CameraScopeCommand::CameraScopeCommand(const std::shared_ptr<Camera>& camera)
    : currentCamera(camera ? camera->key() : -1) {}

// The frame count goes unused here, but CommandExportMasks needs it in its override to decide
// whether to number the file.
bool CameraScopeCommand::runFrame(const camera_scope::ChosenFrame& frame, std::size_t,
                                  ProgressCallback* progress) {
    return frameTask().applyToFrame(frame.frame, progress);
}

// Runs the frames in list order and stops at the first failure; frames already processed are not
// undone. An empty list succeeds without entering the loop, so the divisions by n never see zero.
bool CameraScopeCommand::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    std::vector<camera_scope::ChosenFrame> list;
    if (!camera_scope::chosenFrames(chunk, frames, entireWorkspace, list))
        return false;
    const std::size_t n = list.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Each frame gets an equal share of the 0 to 100 range: with four frames, the second one
        // covers 25 to 50.
        const double lo = 100.0 * double(i) / double(n);
        const double hi = 100.0 * double(i + 1) / double(n);
        ProgressCallbackAdaptor adaptor(progress, lo, hi, false);
        // Without a caller's progress the task gets null, not an adaptor that wraps nothing.
        if (!runFrame(list[i], n, progress ? &adaptor : nullptr))
            return false;
        // Brings the progress to the end of this frame's share even if the task reported less.
        if (progress)
            progress->progress(hi);
    }
    return true;
}

// Lists the files a run would write, one per frame, template and chosen camera. An unusable range
// gives an empty set. The frames come from chosenFrames as in processChunk, so a change to the
// range rules belongs there and not in either caller.
WriteSet CameraScopeCommand::cameraFiles(const std::shared_ptr<Chunk>& chunk,
                                         const std::vector<std::string>& templates, bool singleFile) {
    WriteSet set;
    std::vector<camera_scope::ChosenFrame> list;
    if (!camera_scope::chosenFrames(chunk, frames, entireWorkspace, list))
        return set;
    // The counterpart of the test in CommandExportMasks::runFrame; if the two differ, the listed
    // names no longer match the written ones.
    const bool numbered = singleFile && list.size() > 1;
    for (const camera_scope::ChosenFrame& chosen : list) {
        // Chosen from the enabled cameras of this frame, so the result can differ from frame to
        // frame.
        const auto cameras = camera_image_tasks::selectCameras(*chosen.frame, taskCameras(),
                                                               chosen.frame->enabledCameraKeys());
        for (const std::string& fileTemplate : templates) {
            if (fileTemplate.empty())
                continue;
            const std::string path =
                numbered ? camera_scope::framePath(fileTemplate, chosen.position) : fileTemplate;
            // The index handed to the template is the camera's place in this frame's selection,
            // and it starts from 0 again for each frame and template.
            for (std::size_t i = 0; i < cameras.size(); ++i)
                set.add(expandCameraFileNameTemplate(path, cameras[i], i));
        }
    }
    return set;
}

// Adds the range fields to the caller's values, shows the dialog and stores the answer in the
// command. Cancelling returns false and leaves the earlier range untouched. The chunk must not be
// null, which callers ensure by testing isApplicable first.
bool CameraScopeCommand::execRangeDialog(const std::shared_ptr<Chunk>& chunk, const QString& dialogName,
                                         QVariantMap& values) {
    // Cameras handed to the command take precedence over the chunk's selection, both for enabling
    // the option and for the keys used below.
    const std::set<std::int32_t> candidates =
        givenCameras.empty() ? chunk->selectedCameraKeys() : givenCameras;
    const camera_scope::ApplyToChoice choice =
        camera_scope::applyToChoice(currentCamera != -1, !candidates.empty());
    values["current_photo_enabled"] = choice.currentPhotoEnabled;
    values["selected_cameras_enabled"] = choice.selectedCamerasEnabled;
    values["apply_to"] = choice.checked;
    values["frame_count"] = qulonglong(chunk->frameCount());
    values["frames"] = QVariantList();
    if (!services().execDialog(dialogName, values))
        return false;
    // Cleared first, since keys from an earlier run would otherwise narrow the new range.
    // AllCameras and EntireWorkspace add no keys and leave the set empty.
    std::set<std::int32_t>& cameras = taskCameras();
    cameras.clear();
    entireWorkspace = false;
    switch (values.value("apply_to").toInt()) {
        case camera_scope::CurrentPhoto:
            if (currentCamera != -1)
                cameras.insert(currentCamera);
            break;
        case camera_scope::SelectedCameras:
            cameras = candidates;
            break;
        case camera_scope::EntireWorkspace:
            entireWorkspace = true;
            break;
        default:
            break;
    }
    // If the dialog returns no positions the set stays empty, which appendChunkFrames takes as all
    // frames.
    frames.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(position.toULongLong());
    return true;
}

// Export depth.

bool CommandExportDepth::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return hasFramesAndCameras(chunk) && chunk->hasModel();
}

// Only the ticked kinds contribute a template. The names are never numbered by frame, hence the
// false.
WriteSet CommandExportDepth::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::string> templates;
    if (task_.export_diffuse)
        templates.push_back(task_.path_diffuse);
    if (task_.export_depth)
        templates.push_back(task_.path_depth);
    if (task_.export_normals)
        templates.push_back(task_.path_normals);
    return cameraFiles(chunk, templates, false);
}

// Asks in two steps: the dialog for kinds, range and name templates, then a folder that is joined
// to the names. Cancelling either one returns false.
bool CommandExportDepth::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    QSettings& settings = services().settings();
    // The stored template wins; the default is the name part of the current path, because an
    // earlier run may have left a full path in the task.
    const auto readTemplate = [&settings](const char* key, const std::string& current) {
        return toStdString(settings.value(key, toQString(camera_scope::fileNamePart(current))));
    };
    task_.path_diffuse = readTemplate("depth/export_diffuse", task_.path_diffuse);
    task_.path_depth = readTemplate("depth/export_depth", task_.path_depth);
    task_.path_normals = readTemplate("depth/export_normals", task_.path_normals);
    QVariantMap values{
        {"export_diffuse", task_.export_diffuse},    {"export_depth", task_.export_depth},
        {"export_normals", task_.export_normals},    {"path_diffuse", toQString(task_.path_diffuse)},
        {"path_depth", toQString(task_.path_depth)}, {"path_normals", toQString(task_.path_normals)}};
    if (!execRangeDialog(chunk, "ExportDepthDialog", values))
        return false;
    task_.export_diffuse = values.value("export_diffuse").toBool();
    task_.export_depth = values.value("export_depth").toBool();
    task_.export_normals = values.value("export_normals").toBool();
    task_.path_diffuse = toStdString(values.value("path_diffuse"));
    task_.path_depth = toStdString(values.value("path_depth"));
    task_.path_normals = toStdString(values.value("path_normals"));
    // Stored before the folder is joined on, so that the settings keep the templates as typed.
    // They are kept even if the folder choice is then cancelled.
    settings.setValue("depth/export_diffuse", toQString(task_.path_diffuse));
    settings.setValue("depth/export_depth", toQString(task_.path_depth));
    settings.setValue("depth/export_normals", toQString(task_.path_normals));
    const std::string folder = services().chooseDirectory(QString(), "default").toStdString();
    if (folder.empty())
        return false;
    task_.path_diffuse = camera_scope::folderTemplate(folder, task_.path_diffuse);
    task_.path_depth = camera_scope::folderTemplate(folder, task_.path_depth);
    task_.path_normals = camera_scope::folderTemplate(folder, task_.path_normals);
    return true;
}

bool CommandExportDepth::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The base method is named in full because a plain call to runChunkWithProgress would enter
    // this override again.
    return export_command::runChunk(services(), type(), chunk,
                                    [this, &chunk] { return AbstractCommand::runChunkWithProgress(chunk); });
}

// Export masks.

bool CommandExportMasks::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return hasFramesAndCameras(chunk);
}

WriteSet CommandExportMasks::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    return cameraFiles(chunk, {task_.path}, singleFile_);
}

// The template is not among the task's dialog values, so it travels beside them under its own
// dialog and settings keys. The path is settled last, as it depends on how many cameras the dialog
// chose.
bool CommandExportMasks::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    QSettings& settings = services().settings();
    std::string fileTemplate = camera_scope::fileNamePart(task_.path);
    loadTaskSettings(settings, task_);
    fileTemplate = toStdString(settings.value("mask/export_template", toQString(fileTemplate)));
    QVariantMap values = dialogValues(task_, {"file_type"});
    values.insert("template", toQString(fileTemplate));
    if (!execRangeDialog(chunk, "ExportMasksDialog", values))
        return false;
    applyDialogValues(task_, values, {"file_type"});
    fileTemplate = toStdString(values.value("template"));
    saveTaskSettings(settings, task_);
    settings.setValue("mask/export_template", toQString(fileTemplate));
    // Must follow execRangeDialog, which fills the key set. Exactly one key means one named file;
    // "all cameras" leaves the set empty and takes the folder branch, even in a chunk with a
    // single camera. cameraFiles and runFrame rely on this flag later.
    singleFile_ = task_.cameras.size() == 1;
    if (singleFile_) {
        const QStringList filters{"JPEG (*.jpg)", "PNG (*.png)", "TIFF (*.tif)", "BMP (*.bmp)",
                                  "All Files (*.*)"};
        task_.path =
            services().chooseSaveFileUnasked(QString(), "default", filters.join(";;"), nullptr).toStdString();
    } else {
        const std::string folder = services().chooseDirectory(QString(), "default").toStdString();
        task_.path = folder.empty() ? folder : camera_scope::folderTemplate(folder, fileTemplate);
    }
    // Either picker gives an empty path when cancelled, which ends the command here.
    return !task_.path.empty();
}

// One picked file name can't serve several frames, so each frame runs with its own numbered path.
// With "mask.png" and two frames, the outputs are "mask1.png" and "mask2.png"; a single frame
// keeps the name as picked.
bool CommandExportMasks::runFrame(const camera_scope::ChosenFrame& frame, std::size_t count,
                                  ProgressCallback* progress) {
    if (!singleFile_ || count < 2)
        return CameraScopeCommand::runFrame(frame, count, progress);
    const std::string path = task_.path;
    task_.path = camera_scope::framePath(path, frame.position);
    const bool ok = CameraScopeCommand::runFrame(frame, count, progress);
    // Put back after success and failure alike: otherwise the next frame would number the numbered
    // name and turn "mask1.png" into "mask12.png".
    task_.path = path;
    return ok;
}

bool CommandExportMasks::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return export_command::runChunk(services(), type(), chunk,
                                    [this, &chunk] { return AbstractCommand::runChunkWithProgress(chunk); });
}

// Import masks.

namespace camera_scope_commands {

// Indexed by the task's method value, so the order must not change: 1 and 2 are the methods that
// read files. The entries are only marked for translation here and are translated when shown.
const char* const importMethodTexts[] = {QT_TRANSLATE_NOOP("ImportMasksDialog", "From Alpha"),
                                         QT_TRANSLATE_NOOP("ImportMasksDialog", "From File"),
                                         QT_TRANSLATE_NOOP("ImportMasksDialog", "From Background"),
                                         QT_TRANSLATE_NOOP("ImportMasksDialog", "From Model")};

// The method and tolerance into the task, and the stored template (the task's as default).
std::string loadImportMasksSettings(QSettings& settings, TaskImportMasks& task) {
    loadTaskSettings(settings, task);
    return toStdString(
        settings.value("mask/import_template", toQString(camera_scope::fileNamePart(task.path))));
}

}  // namespace camera_scope_commands

bool CommandImportMasks::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return hasFramesAndCameras(chunk);
}

bool CommandImportMasks::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    QSettings& settings = services().settings();
    std::string fileTemplate = loadImportMasksSettings(settings, task_);
    // One list serves both directions, so the properties offered to the dialog are exactly those
    // read back from it.
    const auto edited = {"method", "tolerance"};
    QVariantMap values = dialogValues(task_, edited);
    values.insert("template", toQString(fileTemplate));
    if (!execRangeDialog(chunk, "ImportMasksDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    fileTemplate = toStdString(values.value("template"));
    saveTaskSettings(settings, task_);
    settings.setValue("mask/import_template", toQString(fileTemplate));
    // Methods 0 and 3 read no mask files, so no path is asked for and the task's path stays as it
    // was.
    if (task_.method != 1 && task_.method != 2)
        return true;
    // A single camera gets a file picked directly and the template is ignored; otherwise the
    // template is joined to a chosen folder and names the file for each camera.
    if (task_.cameras.size() == 1) {
        const QStringList filters{"JPEG (*.jpg *.jpeg)", "PNG (*.png)", "TIFF (*.tif *.tiff)", "BMP (*.bmp)",
                                  "All Files (*.*)"};
        task_.path =
            services().chooseOpenFile(QString(), QString(), filters.join(";;"), nullptr).toStdString();
    } else {
        const std::string folder = services().chooseDirectory(QString(), QString()).toStdString();
        task_.path = folder.empty() ? folder : camera_scope::folderTemplate(folder, fileTemplate);
    }
    return !task_.path.empty();
}

bool CommandImportMasks::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The box names the file (the other methods read none) and gives the reason the import printed.
    const bool readsFiles = task_.method == 1 || task_.method == 2;
    return failure_report::runShowingFailure(services(), QT_TRANSLATE_NOOP("Errors", "Can't import masks"),
                                             readsFiles ? task_.path : std::string(),
                                             [&] { return AbstractCommand::runChunkWithProgress(chunk); });
}

// Loads the stored settings into the task before filling the slots. The returned pointers refer to
// members of this command and are valid only as long as it lives. The slot order (method,
// tolerance, file names, folder) is shared with applyBatchParameters, so both must change
// together.
QList<BatchParameter*> CommandImportMasks::batchParameters() {
    const std::string fileTemplate = loadImportMasksSettings(services().settings(), task_);
    BatchParameter& method = batchSlots[0];
    method.setText(text("ImportMasksDialog", "Method"));
    method.setValue(task_.method);
    // The slots outlive the call, so without this a second call would add the four choices again.
    method.clearChoices();
    // The bound must equal the number of entries in importMethodTexts, and the index doubles as
    // the method value.
    for (int value = 0; value < 4; ++value)
        method.addChoice(text("ImportMasksDialog", importMethodTexts[value]), value);
    batchSlots[1].setText(text("ImportMasksDialog", "Tolerance"));
    batchSlots[1].setValue(task_.tolerance);
    batchSlots[2].setText(text("ImportMasksDialog", "Mask file names"));
    batchSlots[2].setValue(toQString(fileTemplate));
    BatchParameter& folder = batchSlots[3];
    folder.setText(text("ImportMasksDialog", "Folder"));
    folder.setValue(toQString(camera_scope::folderPart(task_.path)));
    folder.setFolderPath(QString());
    return {&batchSlots[0], &batchSlots[1], &batchSlots[2], &batchSlots[3]};
}

// Reads the edited slots back into the task, but does not write them to the settings. An empty
// folder leaves the template alone as the path.
void CommandImportMasks::applyBatchParameters() {
    task_.method = batchSlots[0].currentValue.toInt();
    task_.tolerance = batchSlots[1].currentValue.toInt();
    const std::string fileTemplate = toStdString(batchSlots[2].currentValue);
    const std::string folder = toStdString(batchSlots[3].currentValue);
    task_.path = folder.empty() ? fileTemplate : utf8::absolutePath(fileTemplate, folder, 1);
}

// Invert masks.

bool CommandInvertMasks::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return hasFramesAndCameras(chunk);
}

bool CommandInvertMasks::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    // There is nothing to edit but the range, so the values start empty and are dropped after the
    // dialog.
    QVariantMap values;
    return execRangeDialog(chunk, "InvertMasksDialog", values);
}

bool CommandInvertMasks::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The run is an argument and so has finished before the warning is considered; its result is
    // passed on unchanged.
    return reportFailure(services(), AbstractCommand::runChunkWithProgress(chunk),
                         QT_TRANSLATE_NOOP("Errors", "Can't invert masks"));
}
