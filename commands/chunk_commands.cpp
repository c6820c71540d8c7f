// The configuration, runs and batch parameters of the optimize cameras, align chunks and merge
// chunks commands.
#include <cstdint>

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "commands/command_kinds.h"
#include "commands/processing_settings.h"
#include "commands/projection_check.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/workspace.h"

namespace processing_commands {
// Defined beside the processing commands.
void setChoices(BatchParameter& parameter, const char* context, const char* label,
                std::initializer_list<std::pair<const char*, int>> choices, const QVariant& value);
void setGroup(BatchParameter& group, const char* context, const char* label,
              const QList<BatchParameter*>& children);
}  // namespace processing_commands

using processing_commands::setChoices;

namespace chunk_commands {

// The base document run; the warning when it failed.
bool runDocumentWithWarning(AbstractCommand& command, const std::shared_ptr<Workspace>& workspace,
                            const char* failure) {
    if (command.AbstractCommand::runDocumentWithProgress(workspace))
        return true;
    uiServices().showWarning(ui_services::errorsText(failure));
    return false;
}

QVariantList keyList(const std::set<std::int32_t>& keys) {
    QVariantList list;
    for (std::int32_t key : keys)
        list.push_back(key);
    return list;
}

std::set<std::int32_t> keySet(const QVariant& value) {
    std::set<std::int32_t> keys;
    for (const QVariant& key : value.toList())
        keys.insert(key.toInt());
    return keys;
}

}  // namespace chunk_commands

// ---- Optimize cameras ----

bool CommandOptimizeCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskOptimizeCameras().isApplicableToChunk(chunk);
}

bool CommandOptimizeCameras::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = uiServices();
    QVariantMap values{{"fit_f", task_.fit_f},           {"fit_cxcy", task_.fit_cxcy},
                       {"fit_k1k2k3", task_.fit_k1k2k3}, {"fit_aspect", task_.fit_aspect},
                       {"fit_skew", task_.fit_skew},     {"fit_p1p2", task_.fit_p1p2},
                       {"fit_k4", task_.fit_k4}};
    if (!ui.execDialog("OptimizeCamerasDialog", values))
        return false;
    task_.fit_f = values.value("fit_f").toBool();
    task_.fit_cxcy = values.value("fit_cxcy").toBool();
    task_.fit_k1k2k3 = values.value("fit_k1k2k3").toBool();
    task_.fit_aspect = values.value("fit_aspect").toBool();
    task_.fit_skew = values.value("fit_skew").toBool();
    task_.fit_p1p2 = values.value("fit_p1p2").toBool();
    task_.fit_k4 = values.value("fit_k4").toBool();
    if (projection_check::camerasShortOfProjections(chunk).empty())
        return true;
    return ui.askQuestion(QCoreApplication::translate(
        "OptimizePhotosDialog",
        "Some cameras have insufficient number of projections and will be reset. Continue?"));
}

bool CommandOptimizeCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    if (AbstractCommand::runChunkWithProgress(chunk))
        return true;
    uiServices().showWarning(ui_services::errorsText("Can't optimize photo alignment"));
    return false;
}

QList<BatchParameter*> CommandOptimizeCameras::batchParameters() {
    const char* dialog = "OptimizePhotosDialog";
    auto& [f, aspect, cxcy, skew, k1k2k3, p1p2, k4] = batchSlots;
    setChoices(f, dialog, "Fit f", {}, task_.fit_f);
    setChoices(aspect, dialog, "Fit aspect", {}, task_.fit_aspect);
    setChoices(cxcy, dialog, "Fit cx, cy", {}, task_.fit_cxcy);
    setChoices(skew, dialog, "Fit skew", {}, task_.fit_skew);
    setChoices(k1k2k3, dialog, "Fit k1, k2, k3", {}, task_.fit_k1k2k3);
    setChoices(p1p2, dialog, "Fit p1, p2", {}, task_.fit_p1p2);
    setChoices(k4, dialog, "Fit k4", {}, task_.fit_k4);
    return {&f, &aspect, &cxcy, &skew, &k1k2k3, &p1p2, &k4};
}

void CommandOptimizeCameras::applyBatchParameters() {
    const auto& [f, aspect, cxcy, skew, k1k2k3, p1p2, k4] = batchSlots;
    task_.fit_f = f.value.toBool();
    task_.fit_aspect = aspect.value.toBool();
    task_.fit_cxcy = cxcy.value.toBool();
    task_.fit_skew = skew.value.toBool();
    task_.fit_k1k2k3 = k1k2k3.value.toBool();
    task_.fit_p1p2 = p1p2.value.toBool();
    task_.fit_k4 = k4.value.toBool();
}

// ---- Align chunks ----

bool CommandAlignChunks::isApplicable(const std::shared_ptr<Workspace>& workspace) {
    if (!workspace)
        return false;
    int withPoints = 0;
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        const std::shared_ptr<Chunk> chunk = workspace->chunk(i);
        if (chunk && chunk->hasPointCloud() && ++withPoints >= 2)
            return true;
    }
    return false;
}

bool CommandAlignChunks::configureDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!isApplicable(workspace))
        return false;
    using namespace processing_settings;
    UiServices& ui = uiServices();
    QSettings& settings = ui.settings();
    task_.match_blob_threshold = readFloat(settings, "main/match_blob_threshold", task_.match_blob_threshold);
    task_.match_downscale = readInt(settings, "main/match_downscale", task_.match_downscale);
    task_.match_ntrees = readInt(settings, "main/match_ntrees", task_.match_ntrees);
    task_.match_neighbour_checks =
        readInt(settings, "main/match_neighbour_checks", task_.match_neighbour_checks);
    task_.match_point_limit = readInt(settings, "main/match_point_limit", task_.match_point_limit);
    // The photo alignment keeps this key as a choice number: any non-zero value is on.
    task_.match_select_pairs =
        readIntOrFlag(settings, "main/match_select_pairs", task_.match_select_pairs) != 0;
    task_.match_filter_mask = false;
    QVariantMap values{{"align_method", task_.align_method},
                       {"match_downscale", task_.match_downscale},
                       {"match_point_limit", task_.match_point_limit},
                       {"match_filter_mask", task_.match_filter_mask},
                       {"match_select_pairs", task_.match_select_pairs},
                       {"fit_scale", task_.fit_scale},
                       {"chunks", chunk_commands::keyList(task_.chunks)},
                       {"reference", task_.reference}};
    if (!ui.execDialog("AlignChunksDialog", values))
        return false;
    task_.align_method = values.value("align_method").toInt();
    task_.match_downscale = values.value("match_downscale").toInt();
    task_.match_point_limit = values.value("match_point_limit").toInt();
    task_.match_filter_mask = values.value("match_filter_mask").toBool();
    task_.match_select_pairs = values.value("match_select_pairs").toBool();
    task_.fit_scale = values.value("fit_scale").toBool();
    task_.chunks = chunk_commands::keySet(values.value("chunks"));
    task_.reference = values.value("reference").toInt();
    // Six significant digits, so that 0.03 is stored as "0.03".
    settings.setValue("main/match_blob_threshold",
                      QString::number(double(task_.match_blob_threshold), 'g', 6));
    settings.setValue("main/match_downscale", task_.match_downscale);
    settings.setValue("main/match_ntrees", task_.match_ntrees);
    settings.setValue("main/match_neighbour_checks", task_.match_neighbour_checks);
    settings.setValue("main/match_point_limit", task_.match_point_limit);
    settings.setValue("main/match_select_pairs", task_.match_select_pairs);
    return true;
}

bool CommandAlignChunks::runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) {
    return chunk_commands::runDocumentWithWarning(*this, workspace, "Can't align chunks");
}

QList<BatchParameter*> CommandAlignChunks::batchParameters() {
    const char* dialog = "AlignChunksDialog";
    auto& [general, matching, method, reference, accuracy, pointLimit, selectPairs, filterMask] = batchSlots;
    setChoices(method, dialog, "Method", {{"Point based", 0}, {"Marker based", 1}, {"Camera based", 2}},
               int(task_.align_method));
    reference.setText(QCoreApplication::translate(dialog, "Reference chunk"));
    reference.clearChoices();
    reference.addChoice(QCoreApplication::translate("BatchJobDialog", "None"), -1);
    if (const std::shared_ptr<Workspace> workspace = uiServices().workspace())
        for (std::size_t i = 0; i < workspace->chunkCount(); ++i)
            if (const std::shared_ptr<Chunk> chunk = workspace->chunk(i))
                reference.addChoice(QString::fromStdString(chunk->label()), chunk->key());
    reference.setValue(int(task_.reference));
    setChoices(accuracy, dialog, "Accuracy", {{"High", 1}, {"Medium", 2}, {"Low", 4}},
               int(task_.match_downscale));
    setChoices(pointLimit, dialog, "Point limit", {}, int(task_.match_point_limit));
    setChoices(selectPairs, dialog, "Preselect image pairs", {}, bool(task_.match_select_pairs));
    setChoices(filterMask, dialog, "Constrain features by mask", {}, bool(task_.match_filter_mask));
    processing_commands::setGroup(general, dialog, "General", {&method, &reference});
    processing_commands::setGroup(matching, dialog, "Image Matching",
                                  {&accuracy, &pointLimit, &selectPairs, &filterMask});
    return {&general, &matching};
}

void CommandAlignChunks::applyBatchParameters() {
    const auto& [general, matching, method, reference, accuracy, pointLimit, selectPairs, filterMask] =
        batchSlots;
    task_.align_method = method.value.toInt();
    task_.match_downscale = accuracy.value.toInt();
    task_.match_point_limit = pointLimit.value.toInt();
    task_.match_select_pairs = selectPairs.value.toInt() != 0;
    task_.match_filter_mask = filterMask.value.toInt() != 0;
    // Stored as an unsigned key: "None" (-1) comes back as -1.
    task_.reference = std::int32_t(std::uint32_t(reference.value.toLongLong()));
}

// ---- Merge chunks ----

bool CommandMergeChunks::isApplicable(const std::shared_ptr<Workspace>& workspace) {
    return TaskMergeChunks().isApplicableToDocument(workspace);
}

bool CommandMergeChunks::configureDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!isApplicable(workspace))
        return false;
    task_.chunks.clear();
    // With no chunk chosen yet, the dialog checks the enabled chunks that are fully referenced.
    std::set<std::int32_t> checked;
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        const std::shared_ptr<Chunk> chunk = workspace->chunk(i);
        if (chunk && chunk->isEnabled() && chunk->hasFullReference())
            checked.insert(chunk->key());
    }
    UiServices& ui = uiServices();
    QVariantMap values{{"chunks", chunk_commands::keyList(checked)},
                       {"merge_dense_clouds", task_.merge_dense_clouds},
                       {"merge_models", task_.merge_models},
                       {"merge_markers", task_.merge_markers}};
    for (;;) {
        const QVariantMap shown = values;
        if (!ui.execDialog("MergeChunksDialog", values))
            return false;
        if (chunk_commands::keySet(values.value("chunks")).size() >= 2)
            break;
        ui.showWarning(
            QCoreApplication::translate("MergeChunksDialog", "Please select at least 2 chunks for merging"));
        // The dialog stays open; an answer that changed nothing would only repeat the warning.
        if (values == shown)
            return false;
    }
    task_.chunks = chunk_commands::keySet(values.value("chunks"));
    task_.merge_dense_clouds = values.value("merge_dense_clouds").toBool();
    task_.merge_models = values.value("merge_models").toBool();
    task_.merge_markers = values.value("merge_markers").toBool();
    return true;
}

bool CommandMergeChunks::runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) {
    return chunk_commands::runDocumentWithWarning(*this, workspace, "Can't merge chunks");
}

QList<BatchParameter*> CommandMergeChunks::batchParameters() {
    const char* dialog = "MergeChunksDialog";
    auto& [denseClouds, models, markers] = batchSlots;
    setChoices(denseClouds, dialog, "Merge dense clouds", {}, task_.merge_dense_clouds);
    setChoices(models, dialog, "Merge models", {}, task_.merge_models);
    setChoices(markers, dialog, "Merge markers", {}, task_.merge_markers);
    return {&denseClouds, &models, &markers};
}

void CommandMergeChunks::applyBatchParameters() {
    const auto& [denseClouds, models, markers] = batchSlots;
    task_.merge_dense_clouds = denseClouds.value.toBool();
    task_.merge_models = models.value.toBool();
    task_.merge_markers = markers.value.toBool();
}
