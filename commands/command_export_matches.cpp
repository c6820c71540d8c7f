/*
 * Exports the tie point matches of a chunk to BINGO, ORIMA or PATB files, one main file per frame
 * that has a sparse point cloud. Configuration checks the sensors, loads the stored settings, asks
 * for the file and then the parameters, and stores the settings once both dialogs are accepted.
 * The file list, the local run and the network records all take their frames from framesWithPoints
 * and their file names from frameTask, so the three agree on what is written where. A change to
 * the numbering or to the choice of frames belongs in those two helpers.
 */
#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QVariantMap>

#include "commands/camera_scope_commands.h"
#include "commands/command_kinds.h"
#include "commands/frame_files.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/cameras/match_files.h"

namespace matches_export {

namespace {

// By format value: the file-dialog entry and the name in the dialog's title.
struct MatchFormat {
    const char* filter;
    const char* name;
};
// The position in this array is the format value itself: configureChunk stores the index of the
// picked filter as the task's format. Reordering the entries would change the meaning of stored
// settings.
const MatchFormat kFormats[] = {
    {"BINGO (*.dat)", "BINGO"},
    {"ORIMA (*.txt)", "ORIMA"},
    {"PATB (*.ptb)", "PATB"},
};
constexpr int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);

// BINGO for 0 and for any value that names no format.
const MatchFormat& formatOrBingo(int format) {
    return kFormats[format >= 0 && format < kFormatCount ? format : 0];
}

// The sensor data the outside programs need: a NaN counts as given, only zero as missing.
bool sensorsDefined(const Chunk& chunk) {
    // All cameras of the chunk are checked, even those with no projection in any frame; a null
    // camera entry fails like a camera without a sensor.
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const std::shared_ptr<Sensor> sensor = camera ? camera->sensor() : nullptr;
        if (!sensor || sensor->pixelWidth == 0 || sensor->pixelHeight == 0 || sensor->focalLength == 0)
            return false;
    }
    return true;
}

// The parameter dialog over the task; false when rejected, the task then unchanged.
bool editInDialog(UiServices& ui, TaskExportMatches& task) {
    const char* dialog = "ExportMatchesDialog";
    // The names copied both into the dialog and back. The precision is left out because it travels
    // as text and is parsed separately.
    const auto edited = {"export_points",    "export_markers",   "use_labels",    "bingo_export_geoin",
                         "bingo_path_geoin", "bingo_export_gps", "bingo_path_gps"};
    QVariantMap values = dialogValues(task, edited);
    // Shown to the dialog but not read back, so an edit of the format or path there has no effect
    // on the task.
    values.insert(dialogValues(task, {"format", "path"}));
    values.insert("title", QCoreApplication::translate(dialog, "Export Matches") + " - " +
                               formatOrBingo(task.format).name);
    values.insert("bingo_visible", task.format == 0);
    // The precision is edited as text; text that is no number keeps the task's.
    values.insert("precision", QString::number(task.precision));
    if (!ui.execDialog(dialog, values))
        return false;
    bool ok = false;
    // Surrounding blanks are accepted, so " 7 " gives 7, while "7.5" or an empty text fails the
    // conversion and leaves the precision as it was.
    const int precision = values.value("precision").toString().trimmed().toInt(&ok);
    if (ok)
        task.precision = precision;
    applyDialogValues(task, values, edited);
    return true;
}

// The frames a run writes, in key order: those with a sparse point cloud.
std::vector<std::shared_ptr<Frame>> framesWithPoints(const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::shared_ptr<Frame>> frames;
    // The empty set of positions stands for no restriction: all frames of the chunk are looked at.
    for (const std::shared_ptr<Frame>& frame : frame_files::selectedFrames(chunk, {}))
        if (frame->pointCloud())
            frames.push_back(frame);
    return frames;
}

// The task of one frame. Past one frame of the chunk the main file and its BINGO companions all
// carry the frame's number, so that no frame overwrites another's files.
TaskExportMatches frameTask(const TaskExportMatches& task, const Chunk& chunk, const Frame& frame) {
    TaskExportMatches copy = task;
    // The chunk's whole frame count decides, not the number of frames with points. With three
    // frames of which the first and third have clouds, image.dat becomes image1.dat and
    // image3.dat.
    if (chunk.frameCount() > 1) {
        const std::size_t number = frame.index() + 1;
        for (std::string* path : {&copy.path, &copy.bingo_path_geoin, &copy.bingo_path_gps})
            if (!path->empty())
                *path = frame_files::numberedFrameFileName(*path, number);
    }
    return copy;
}

}  // namespace

}  // namespace matches_export

bool CommandExportMatches::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // Looks at the active frame alone, although a run later covers the other frames with clouds
    // too.
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    return frame && frame->pointCloud();
}

bool CommandExportMatches::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    if (!matches_export::sensorsDefined(*chunk)) {
        ui.showWarning(QCoreApplication::translate(
            "ExportMatchesDialog",
            "Pixel size and/or focal length are undefined for some cameras. Please "
            "enter correct values in the Camera Calibration dialog before export."));
        return false;
    }
    QSettings& settings = ui.settings();
    // Must come before the file dialog, since the stored format chooses the filter it opens with.
    loadTaskSettings(settings, task_);

    QStringList filters;
    for (const auto& format : matches_export::kFormats)
        filters << format.filter;
    QString selected = matches_export::formatOrBingo(task_.format).filter;
    const std::string chosen = export_command::chooseOutputFile(services(), filters, &selected);
    if (chosen.empty())
        return false;
    task_.path = chosen;
    const int position = filters.indexOf(selected);
    // A filter text outside the list gives -1, and the loaded format stays.
    if (position >= 0)
        task_.format = position;

    if (!matches_export::editInDialog(services(), task_))
        return false;
    // Reached only after both dialogs are accepted, so a cancel leaves the stored settings
    // untouched.
    saveTaskSettings(settings, task_);
    return true;
}

WriteSet CommandExportMatches::filesToWrite(const std::shared_ptr<Chunk>& chunk) {
    WriteSet set;
    if (!chunk)
        return set;
    for (const std::shared_ptr<Frame>& frame : matches_export::framesWithPoints(chunk)) {
        const TaskExportMatches task = matches_export::frameTask(task_, *chunk, *frame);
        set.add(task.path);
        if (task.format != camera_exchange::MatchBingo)
            continue;
        // The companions are joined to the match file's folder when relative.
        const std::string folder = camera_scope::folderPart(task.path);
        // A companion counts only when its switch is on and its path isn't empty. For
        // /data/out.dat the relative geoin.dat is announced as /data/geoin.dat; an absolute path
        // is taken as it is.
        for (const auto& [wanted, companion] : {std::pair{task.bingo_export_geoin, task.bingo_path_geoin},
                                                std::pair{task.bingo_export_gps, task.bingo_path_gps}})
            if (wanted && !companion.empty())
                set.add(camera_scope::isAbsolutePath(companion) || folder.empty() ? companion
                                                                                  : folder + "/" + companion);
    }
    return set;
}

bool CommandExportMatches::processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk)
        return false;
    const std::vector<std::shared_ptr<Frame>> frames = matches_export::framesWithPoints(chunk);
    const double n = double(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        TaskExportMatches task = matches_export::frameTask(task_, *chunk, *frames[i]);
        // Each frame gets an equal share of the bar: with two frames the first fills 0 to 50 and
        // the second 50 to 100.
        ProgressCallbackAdaptor share(progress, 100.0 * double(i) / n, 100.0 * double(i + 1) / n, false);
        // The first failure ends the run; files of earlier frames are not removed here.
        if (!task.applyToFrame(frames[i], progress ? &share : nullptr))
            return false;
        if (progress)
            progress->progress(100.0 * double(i + 1) / n);
    }
    // A chunk with no sparse cloud in any frame reports failure, since nothing was written.
    return !frames.empty();
}

bool CommandExportMatches::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                           const std::vector<std::shared_ptr<Chunk>>& chunks) {
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        if (!chunk)
            continue;
        for (const std::shared_ptr<Frame>& frame : matches_export::framesWithPoints(chunk)) {
            TaskParams params;
            // The parameters are encoded from the frame's own copy of the task, so the numbered
            // file names are already fixed in the record and don't depend on which frames are
            // processed together.
            matches_export::frameTask(task_, *chunk, *frame).encodeParams(params);
            records.emplace_back(task_.name(), params, std::vector<std::shared_ptr<Frame>>{frame});
        }
    }
    return true;
}
