/*
 * Imports cameras from a file, either as a menu command or as a batch step that goes on to match
 * images and triangulate. The menu command fills task_ from the settings and file dialogs and
 * leaves the run to its base class. The batch command has no dialog: its rows fill importTask_ and
 * matchTask_, which run with triangulateTask_ in processChunk or become records in
 * createChunkJobs. Both send their run through one helper that shows a failure together with the
 * file's path.
 */
#include "commands/command_import_cameras.h"

#include <functional>
#include <string>

#include <QCoreApplication>
#include <QSettings>

#include "commands/failure_report.h"
#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "foundation/progress.h"

namespace import_cameras {

// The order matters: a filter's position is the format kept in the task and the settings, and
// configureChunk tests for BINGO as 1. Inserting a filter in the middle would change the meaning
// of stored formats.
QStringList formatFilters() {
    return {"Lumakorde XML (*.xml)", "BINGO (*.dat)", "Bundler (*.out)", "VisionMap Detailed Report (*.txt)"};
}

int formatOfFilter(const QString& filter, int previous) {
    // The text must match a filter exactly: "Bundler (*.out)" gives 2, and an unknown text gives
    // -1 and so keeps the previous format.
    const int position = int(formatFilters().indexOf(filter));
    return position < 0 ? previous : position;
}

namespace {

// The box names the file and gives the reason the import printed.
bool runShowingFailure(UiServices& ui, const std::string& path, const std::function<bool()>& run) {
    // The macro only marks the text for translation; what is passed on is the plain literal.
    return failure_report::runShowingFailure(ui, QT_TRANSLATE_NOOP("Errors", "Can't import cameras"), path,
                                             run);
}

}  // namespace

}  // namespace import_cameras

bool CommandImportCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportCameras().isApplicableToChunk(chunk);
}

bool CommandImportCameras::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    // Loaded first, so that the dialog opens on the format used last time.
    loadTaskSettings(settings, task_);
    const QStringList filters = import_cameras::formatFilters();
    // A stored format can be out of range, and at() must not be given such an index, so the first
    // filter is used instead.
    QString selected = filters.at(task_.format >= 0 && task_.format < filters.size() ? task_.format : 0);
    // selected goes in as the preset filter and comes back as the user's choice.
    task_.path = ui.chooseOpenFile(QString(), QString(), filters.join(";;"), &selected).toStdString();
    if (task_.path.empty())
        return false;
    // The filter decides, not the file's extension.
    task_.format = import_cameras::formatOfFilter(selected, task_.format);
    // Saved only after a file was chosen, so cancelling leaves the stored format as it was.
    saveTaskSettings(settings, task_);
    if (task_.format == 1) {
        // Cancelling this second dialog gives an empty list, and the import goes ahead without
        // adding grids.
        const QStringList grids =
            ui.chooseOpenFiles("Open Distortion Grids", QString(), "Z/I Deformation Grid (*.dat)", nullptr);
        for (const QString& grid : grids)
            task_.distortion_grids.push_back(grid.toStdString());
    }
    return true;
}

bool CommandImportCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // The base method is named in full, since a plain call would enter this override again without
    // end.
    return import_cameras::runShowingFailure(services(), task_.path,
                                             [&] { return AbstractCommand::runChunkWithProgress(chunk); });
}

bool CommandBatchImportCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportCameras().isApplicableToChunk(chunk);
}

bool CommandBatchImportCameras::configureChunk(const std::shared_ptr<Chunk>&) {
    // There is nothing to ask interactively; the values arrive through applyBatchParameters.
    return false;
}

bool CommandBatchImportCameras::processChunk(const std::shared_ptr<Chunk>& chunk,
                                             ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    // The import clears the depth maps, dense clouds and models itself, and only once the file
    // has been read: clearing them here first would lose them to a bad file.
    ProgressCallbackAdaptor importing(progress, 0, 10, false);
    // The steps take 0 to 10, 10 to 90 and 90 to 100 percent, and each starts only if the one
    // before succeeded. With no progress given the task gets null, not an adaptor around null.
    if (!runTaskOnChunk(&importTask_, chunk, progress ? &importing : nullptr))
        return false;
    ProgressCallbackAdaptor matching(progress, 10, 90, false);
    // Matching works on frames, so it is given the keys of all of them, while the other two steps
    // take the chunk.
    if (!matchTask_.applyToFrames(chunk, chunk->frameKeys(), progress ? &matching : nullptr))
        return false;
    ProgressCallbackAdaptor triangulating(progress, 90, 100, false);
    return runTaskOnChunk(&triangulateTask_, chunk, progress ? &triangulating : nullptr);
}

bool CommandBatchImportCameras::createChunkJobs(std::vector<BatchTaskSpec>& records,
                                                const std::vector<std::shared_ptr<Chunk>>& chunks) {
    TaskParams importParams, matchParams, triangulateParams;
    importTask_.encodeParams(importParams);
    matchTask_.encodeParams(matchParams);
    triangulateTask_.encodeParams(triangulateParams);
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : chunks)
        if (chunk)
            for (const std::shared_ptr<Frame>& frame : chunk->frames())
                frames.push_back(frame);
    // The records follow the order of processChunk. Two chunks of three frames give three records,
    // the matching one listing six frames.
    records.emplace_back(importTask_.name(), importParams, chunks);
    records.emplace_back(matchTask_.name(), matchParams, frames);
    records.emplace_back(triangulateTask_.name(), triangulateParams, chunks);
    return true;
}

bool CommandBatchImportCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return import_cameras::runShowingFailure(services(), importTask_.path,
                                             [&] { return AbstractCommand::runChunkWithProgress(chunk); });
}

void CommandBatchImportCameras::loadSettings(QSettings& settings) {
    // These are the matching values that have no row in batchParameters; the ones with a row are
    // left to the batch editor.
    loadTaskSettingsOf(
        settings, matchTask_,
        {"ntrees", "neighbour_checks", "select_neighbors", "network_distribute", "blob_threshold"});
}

QList<BatchParameter*> CommandBatchImportCameras::batchParameters() {
    // Only the first format is offered, since no row sets the import format.
    setPathRecord(pathRecord_, importTask_.path, import_cameras::formatFilters().front(), 0);
    // The matching parameters under this editor's own labels.
    QList<BatchParameter*> list =
        batch_.build({{"BuildPointsDialog",
                       "Image Matching",
                       {{&matchTask_, "downscale", "Accuracy"},
                        {&matchTask_, "select_pairs", "Preselect image pairs"},
                        {&matchTask_, "keypoint_limit", "Key point limit"},
                        {&matchTask_, "tiepoint_limit", "Tie point limit"},
                        {&matchTask_, "filter_mask", "Constrain features by mask"}}}});
    // The path row is a member outside batch_, put first in the list; the command must live as
    // long as the list is used.
    list.prepend(&pathRecord_);
    return list;
}

void CommandBatchImportCameras::applyBatchParameters() {
    // This writes the matching rows back to matchTask_; the path row is not part of batch_ and has
    // to be copied separately.
    batch_.apply();
    importTask_.path = pathRecord_.currentValue.toString().toStdString();
}
