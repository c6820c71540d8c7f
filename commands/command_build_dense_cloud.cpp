#include "commands/command_build_dense_cloud.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/photo_check.h"
#include "commands/ui_services.h"
#include "document/chunk.h"

bool CommandBuildDenseCloud::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskBuildDenseCloud().isApplicableToChunk(chunk);
}

bool CommandBuildDenseCloud::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters();
}

bool CommandBuildDenseCloud::configureParameters() {
    UiServices& ui = uiServices();
    loadBuildDenseCloudSettings(ui.settings(), task_);
    // Stand-in for the parameter dialog: its values as they stand, over all frames.
    QVariantMap values{{"downscale", task_.downscale},
                       {"filter_mode", task_.filter_mode},
                       {"reuse_depth", task_.reuse_depth},
                       {"frames", QVariantList()}};
    if (!ui.execDialog("BuildDenseCloudDialog", values))
        return false;
    task_.downscale = values.value("downscale").toInt();
    task_.filter_mode = values.value("filter_mode").toInt();
    task_.reuse_depth = values.value("reuse_depth").toBool();
    frames_.clear();
    for (const QVariant& position : values.value("frames").toList())
        frames_.insert(position.toULongLong());
    saveBuildDenseCloudSettings(ui.settings(), task_);
    return true;
}

bool CommandBuildDenseCloud::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    UiServices& ui = uiServices();
    // Cameras whose photos the user goes on without are left out of the run.
    PhotoCheck photos;
    if (!photos.run(chunk, selectFrames(chunk), chunk ? chunk->enabledCameraKeys() : std::set<int32_t>()))
        return false;
    if (AbstractCommand::runChunkWithProgress(chunk))
        return true;
    ui.showWarning(ui_services::errorsText("Can't build dense cloud"));
    return false;
}

void CommandBuildDenseCloud::loadSettings(QSettings& settings) {
    TaskBuildDenseCloud fromSettings;
    loadBuildDenseCloudSettings(settings, fromSettings);
    task_.point_threshold = fromSettings.point_threshold;
    task_.preload_photos = fromSettings.preload_photos;
    task_.optimize_range = fromSettings.optimize_range;
    task_.store_depth = fromSettings.store_depth;
    task_.network_distribute = fromSettings.network_distribute;
}

QList<BatchParameter*> CommandBuildDenseCloud::batchParameters() {
    const char* dialog = "BuildDenseCloudDialog";
    quality_.setText(QCoreApplication::translate(dialog, "Quality"));
    quality_.clearChoices();
    quality_.addChoice(QCoreApplication::translate(dialog, "Ultra high"), 1);
    quality_.addChoice(QCoreApplication::translate(dialog, "High"), 2);
    quality_.addChoice(QCoreApplication::translate(dialog, "Medium"), 4);
    quality_.addChoice(QCoreApplication::translate(dialog, "Low"), 8);
    quality_.addChoice(QCoreApplication::translate(dialog, "Lowest"), 16);
    quality_.setValue(int(task_.downscale));
    filtering_.setText(QCoreApplication::translate(dialog, "Depth filtering"));
    filtering_.clearChoices();
    filtering_.addChoice(QCoreApplication::translate(dialog, "Disabled"), 3);
    filtering_.addChoice(QCoreApplication::translate(dialog, "Mild"), 0);
    filtering_.addChoice(QCoreApplication::translate(dialog, "Moderate"), 1);
    filtering_.addChoice(QCoreApplication::translate(dialog, "Aggressive"), 2);
    filtering_.setValue(int(task_.filter_mode));
    reuseDepth_.setText(QCoreApplication::translate(dialog, "Reuse depth maps"));
    reuseDepth_.clearChoices();
    reuseDepth_.setValue(task_.reuse_depth);
    general_.setText(QCoreApplication::translate("AlignPhotosDialog", "General"));
    general_.setValue(QVariant());
    general_.children = {&quality_};
    advanced_.setText(QCoreApplication::translate("AlignPhotosDialog", "Advanced"));
    advanced_.setValue(QVariant());
    advanced_.children = {&filtering_, &reuseDepth_};
    return {&general_, &advanced_};
}

void CommandBuildDenseCloud::applyBatchParameters() {
    task_.downscale = quality_.value.toInt();
    task_.filter_mode = filtering_.value.toInt();
    task_.reuse_depth = reuseDepth_.value.toBool();
}
