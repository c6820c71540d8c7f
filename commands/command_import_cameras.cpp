#include "commands/command_import_cameras.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "foundation/progress.h"

namespace import_cameras {

QStringList formatFilters() {
    return {"Lumakorde XML (*.xml)", "BINGO (*.dat)", "Bundler (*.out)", "VisionMap Detailed Report (*.txt)"};
}

int formatOfFilter(const QString& filter, int previous) {
    const int position = int(formatFilters().indexOf(filter));
    return position < 0 ? previous : position;
}

namespace {

bool reportFailure(UiServices& ui, bool succeeded) {
    if (!succeeded)
        ui.showWarning(ui_services::errorsText(QT_TRANSLATE_NOOP("Errors", "Can't import cameras")));
    return succeeded;
}

void setParameter(BatchParameter& parameter, const char* label,
                  std::initializer_list<std::pair<const char*, int>> choices, const QVariant& value) {
    parameter.setText(QCoreApplication::translate("BuildPointsDialog", label));
    parameter.clearChoices();
    for (const auto& [text, choiceValue] : choices)
        parameter.addChoice(QCoreApplication::translate("BuildPointsDialog", text), choiceValue);
    parameter.setValue(value);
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
    loadTaskSettings(settings, task_);
    const QStringList filters = import_cameras::formatFilters();
    QString selected = filters.at(task_.format >= 0 && task_.format < filters.size() ? task_.format : 0);
    task_.path = ui.chooseOpenFile(QString(), QString(), filters.join(";;"), &selected).toStdString();
    if (task_.path.empty())
        return false;
    // The filter decides, not the file's extension.
    task_.format = import_cameras::formatOfFilter(selected, task_.format);
    saveTaskSettings(settings, task_);
    if (task_.format == 1) {
        const QStringList grids =
            ui.chooseOpenFiles("Open Distortion Grids", QString(), "Z/I Deformation Grid (*.dat)", nullptr);
        for (const QString& grid : grids)
            task_.distortion_grids.push_back(grid.toStdString());
    }
    return true;
}

bool CommandImportCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return import_cameras::reportFailure(services(), AbstractCommand::runChunkWithProgress(chunk));
}

bool CommandBatchImportCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportCameras().isApplicableToChunk(chunk);
}

bool CommandBatchImportCameras::configureChunk(const std::shared_ptr<Chunk>&) {
    return false;
}

bool CommandBatchImportCameras::processChunk(const std::shared_ptr<Chunk>& chunk,
                                             ProgressCallback* progress) {
    if (!isApplicable(chunk))
        return false;
    // The import clears the depth maps, dense clouds and models itself, and only once the file
    // has been read: clearing them here first would lose them to a bad file.
    ProgressCallbackAdaptor importing(progress, 0, 10, false);
    if (!runTaskOnChunk(&importTask_, chunk, progress ? &importing : nullptr))
        return false;
    ProgressCallbackAdaptor matching(progress, 10, 90, false);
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
    records.emplace_back(importTask_.name(), importParams, chunks);
    records.emplace_back(matchTask_.name(), matchParams, frames);
    records.emplace_back(triangulateTask_.name(), triangulateParams, chunks);
    return true;
}

bool CommandBatchImportCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    return import_cameras::reportFailure(services(), AbstractCommand::runChunkWithProgress(chunk));
}

void CommandBatchImportCameras::loadSettings(QSettings& settings) {
    loadTaskSettingsOf(
        settings, matchTask_,
        {"ntrees", "neighbour_checks", "select_neighbors", "network_distribute", "blob_threshold"});
}

QList<BatchParameter*> CommandBatchImportCameras::batchParameters() {
    using import_cameras::setParameter;
    BatchParameter& path = batchSlots[0];
    path.setText(QCoreApplication::translate("BatchJobDialog", "Path"));
    path.setValue(QString::fromStdString(importTask_.path));
    path.path = true;
    path.pathMode = 0;
    path.caption = QString();
    path.filter = import_cameras::formatFilters().front();
    setParameter(batchSlots[2], "Accuracy", {{"High", 1}, {"Medium", 2}, {"Low", 4}},
                 int(matchTask_.downscale));
    setParameter(batchSlots[3], "Preselect image pairs", {{"Disabled", 0}, {"Generic", 1}, {"Reference", 2}},
                 int(matchTask_.select_pairs));
    setParameter(batchSlots[4], "Key point limit", {}, int(matchTask_.keypoint_limit));
    setParameter(batchSlots[5], "Tie point limit", {}, int(matchTask_.tiepoint_limit));
    setParameter(batchSlots[6], "Constrain features by mask", {}, bool(matchTask_.filter_mask));
    BatchParameter& matching = batchSlots[1];
    matching.setText(QCoreApplication::translate("BuildPointsDialog", "Image Matching"));
    matching.setValue(QVariant());
    matching.children = {&batchSlots[2], &batchSlots[3], &batchSlots[4], &batchSlots[5], &batchSlots[6]};
    return {&batchSlots[0], &batchSlots[1]};
}

void CommandBatchImportCameras::applyBatchParameters() {
    matchTask_.downscale = batchSlots[2].value.toInt();
    matchTask_.select_pairs = batchSlots[3].value.toInt();
    matchTask_.keypoint_limit = batchSlots[4].value.toInt();
    matchTask_.tiepoint_limit = batchSlots[5].value.toInt();
    matchTask_.filter_mask = batchSlots[6].value.toInt() != 0;
    importTask_.path = batchSlots[0].value.toString().toStdString();
}
