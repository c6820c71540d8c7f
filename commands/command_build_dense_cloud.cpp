/*
 * Settings are loaded into the task, edited through a dialog and written back, and the run then
 * works on the frames the dialog returned. Configuration ends early on a chunk the task does not
 * apply to or on a cancelled dialog, and neither case reaches the call that saves. A run starts
 * only after the photo check has passed. The batch editor takes another way in: one layout names
 * the rows it edits, and loading uses the same layout to leave those rows alone.
 */
#include "commands/command_build_dense_cloud.h"

#include <QSettings>

#include "commands/failure_report.h"
#include "commands/photo_check.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "foundation/output_tap.h"

bool CommandBuildDenseCloud::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskBuildDenseCloud().isApplicableToChunk(chunk);
}

bool CommandBuildDenseCloud::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters();
}

bool CommandBuildDenseCloud::configureParameters() {
    UiServices& ui = services();
    loadBuildDenseCloudSettings(ui.settings(), task_);
    // Stand-in for the parameter dialog: its values as they stand, over all frames.
    const auto edited = {"downscale", "filter_mode", "reuse_depth"};
    QVariantMap values = dialogValues(task_, edited);
    values.insert("frames", QVariantList());
    // On cancel the task already holds the loaded settings, but the frame selection is still the
    // earlier one.
    if (!ui.execDialog("BuildDenseCloudDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    // A command may be configured more than once, so the earlier selection is dropped before the
    // new positions go in.
    frames_.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames_.insert(position.toULongLong());
    saveBuildDenseCloudSettings(ui.settings(), task_);
    return true;
}

bool CommandBuildDenseCloud::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // Cameras whose photos the user goes on without are left out of the run.
    PhotoCheck photos;
    if (!photos.run(services(), chunk, selectFrames(chunk),
                    chunk ? chunk->enabledCameraKeys() : std::set<int32_t>()))
        return false;
    // What the run prints on the way holds the reason of a failure.
    const OutputTap tap;
    // The qualified call runs the base class's version; an unqualified one would enter this
    // override again.
    if (AbstractCommand::runChunkWithProgress(chunk))
        return true;
    failure_report::show(services(), "Can't build dense cloud", std::string(), tap);
    return false;
}

std::vector<BatchEntries::Group> CommandBuildDenseCloud::batchLayout() {
    return {{"AlignPhotosDialog", "General", {{&task_, "downscale"}}},
            {"AlignPhotosDialog", "Advanced", {{&task_, "filter_mode"}, {&task_, "reuse_depth"}}}};
}

void CommandBuildDenseCloud::loadSettings(QSettings& settings) {
    // A row of the batch editor keeps the task's value: with 16 in the task and 1 stored,
    // downscale stays 16.
    loadTaskSettingsExcept(settings, task_, BatchEntries::editedRows(batchLayout(), &task_));
}

QList<BatchParameter*> CommandBuildDenseCloud::batchParameters() {
    return batch_.build(batchLayout());
}

void CommandBuildDenseCloud::applyBatchParameters() {
    batch_.apply();
}
