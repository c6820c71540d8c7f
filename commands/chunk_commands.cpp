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

namespace chunk_commands {

// The base document run; the warning when it failed.
bool runDocumentWithWarning(AbstractCommand& command, const std::shared_ptr<Workspace>& workspace,
                            const char* failure) {
    // The base version is named explicitly because the overrides of runDocumentWithProgress call
    // this function. A plain virtual call would come back to the override and recurse without end.
    if (command.AbstractCommand::runDocumentWithProgress(workspace))
        return true;
    command.services().showWarning(ui_services::errorsText(failure));
    return false;
}

// The keys come out in ascending order, as the set holds them. Together with keySet this carries a
// set of chunk keys through a dialog's value map and back.
QVariantList keyList(const std::set<std::int32_t>& keys) {
    QVariantList list;
    for (std::int32_t key : keys)
        list.push_back(key);
    return list;
}

// Duplicates collapse, so the size of the result counts distinct keys: the list 3, 3, 5 gives two.
// A value that is not a list gives an empty set, and an entry that is not a number becomes key 0.
std::set<std::int32_t> keySet(const QVariant& value) {
    std::set<std::int32_t> keys;
    for (const QVariant& key : value.toList())
        keys.insert(key.toInt());
    return keys;
}

}  // namespace chunk_commands

// ---- Optimize cameras ----

bool CommandOptimizeCameras::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    // Asks a temporary task with default values, so the test can be made without a command object
    // and does not depend on the fit flags.
    return TaskOptimizeCameras().isApplicableToChunk(chunk);
}

bool CommandOptimizeCameras::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk))
        return false;
    UiServices& ui = services();
    // One list of names serves both for filling the dialog and for reading it back. A flag left
    // out here would neither be shown nor applied.
    const auto edited = {"fit_f", "fit_cxcy", "fit_k1k2k3", "fit_aspect", "fit_skew", "fit_p1p2", "fit_k4"};
    QVariantMap values = dialogValues(task_, edited);
    if (!ui.execDialog("OptimizeCamerasDialog", values))
        return false;
    // The flags reach the task before the question below is asked, so a "no" there returns false
    // with the new flags already in task_.
    applyDialogValues(task_, values, edited);
    // The question is asked only when there are such cameras; otherwise accepting the dialog is
    // enough to go on.
    if (projection_check::camerasShortOfProjections(chunk).empty())
        return true;
    return ui.askQuestion(QCoreApplication::translate(
        "OptimizePhotosDialog",
        "Some cameras have insufficient number of projections and will be reset. Continue?"));
}

bool CommandOptimizeCameras::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    // Calls the base version by name, since this override has the same signature and would
    // otherwise call itself. The warning is shown only after a failed run.
    if (AbstractCommand::runChunkWithProgress(chunk))
        return true;
    services().showWarning(ui_services::errorsText("Can't optimize photo alignment"));
    return false;
}

QList<BatchParameter*> CommandOptimizeCameras::batchParameters() {
    return batch_.build({{"OptimizePhotosDialog",
                          nullptr,
                          {{&task_, "fit_f"},
                           {&task_, "fit_aspect"},
                           {&task_, "fit_cxcy"},
                           {&task_, "fit_skew"},
                           {&task_, "fit_k1k2k3"},
                           {&task_, "fit_p1p2"},
                           {&task_, "fit_k4"}}}});
}

void CommandOptimizeCameras::applyBatchParameters() {
    batch_.apply();
}

// ---- Align chunks ----

bool CommandAlignChunks::isApplicable(const std::shared_ptr<Workspace>& workspace) {
    if (!workspace)
        return false;
    int withPoints = 0;
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        const std::shared_ptr<Chunk> chunk = workspace->chunk(i);
        // The counter goes up only for a chunk that has a point cloud, as && stops at the first
        // false part. The search ends at the second one: with clouds in chunks 0 and 3 of five, it
        // returns at i = 3 and does not look at chunk 4.
        if (chunk && chunk->hasPointCloud() && ++withPoints >= 2)
            return true;
    }
    return false;
}

bool CommandAlignChunks::configureDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!isApplicable(workspace))
        return false;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    loadTaskSettings(settings, task_);
    // Has to follow the loading of the settings, which could bring back a stored true. The filter
    // thus starts switched off in every dialog, and the user can still switch it on there.
    task_.match_filter_mask = false;
    const auto edited = {
        "align_method", "match_downscale", "match_point_limit", "match_filter_mask", "match_select_pairs",
        "fit_scale",    "chunks"};
    QVariantMap values = dialogValues(task_, edited);
    // The reference chunk's key as the dialog shows it: none as -1.
    values.insert("reference", task_.reference);
    if (!ui.execDialog("AlignChunksDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    task_.reference = values.value("reference").toInt();
    // Reached only after the dialog was accepted, so cancelling leaves the stored settings as they
    // were.
    saveTaskSettings(settings, task_);
    return true;
}

bool CommandAlignChunks::runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) {
    return chunk_commands::runDocumentWithWarning(*this, workspace, "Can't align chunks");
}

QList<BatchParameter*> CommandAlignChunks::batchParameters() {
    const char* dialog = "AlignChunksDialog";
    const QList<BatchParameter*> groups =
        batch_.build({{dialog, "General", {{&task_, "align_method"}, {&task_, "reference"}}},
                      {dialog,
                       "Image Matching",
                       {{&task_, "match_downscale"},
                        {&task_, "match_point_limit"},
                        {&task_, "match_select_pairs"},
                        {&task_, "match_filter_mask"}}}});
    // The reference chunk's choices are the open workspace's chunks by key.
    BatchParameter& reference = *batch_.find("reference");
    // Needs the parameters built above, as find looks up one of them. "None" stands for -1, the
    // same value the dialog uses for no reference chunk.
    reference.addChoice(QCoreApplication::translate("BatchJobDialog", "None"), -1);
    // Without an open workspace "None" stays the only choice added here. Each choice shows the
    // chunk's label but stands for its key, so two chunks with the same label remain distinct.
    if (const std::shared_ptr<Workspace> workspace = services().workspace())
        for (std::size_t i = 0; i < workspace->chunkCount(); ++i)
            if (const std::shared_ptr<Chunk> chunk = workspace->chunk(i))
                reference.addChoice(QString::fromStdString(chunk->label()), chunk->key());
    return groups;
}

void CommandAlignChunks::applyBatchParameters() {
    batch_.apply();
}

// ---- Merge chunks ----

bool CommandMergeChunks::isApplicable(const std::shared_ptr<Workspace>& workspace) {
    return TaskMergeChunks().isApplicableToDocument(workspace);
}

bool CommandMergeChunks::configureDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!isApplicable(workspace))
        return false;
    // An earlier choice is dropped before the dialog opens, so after a cancel the task has no
    // chunks at all, while its three merge flags keep their values.
    task_.chunks.clear();
    // With no chunk chosen yet, the dialog checks the enabled chunks that are fully referenced.
    std::set<std::int32_t> checked;
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        const std::shared_ptr<Chunk> chunk = workspace->chunk(i);
        if (chunk && chunk->isEnabled() && chunk->hasFullReference())
            checked.insert(chunk->key());
    }
    UiServices& ui = services();
    QVariantMap values{{"chunks", chunk_commands::keyList(checked)},
                       {"merge_dense_clouds", task_.merge_dense_clouds},
                       {"merge_models", task_.merge_models},
                       {"merge_markers", task_.merge_markers}};
    for (;;) {
        // A copy of what the dialog opens with in this round, needed to tell whether the user
        // changed anything. If one chunk is checked and the user accepts as is, the warning is
        // shown once and the method returns false. If the user unchecks it, the dialog opens again
        // with nothing checked.
        const QVariantMap shown = values;
        if (!ui.execDialog("MergeChunksDialog", values))
            return false;
        // Counts distinct keys, so a list that names the same chunk twice does not pass as two.
        if (chunk_commands::keySet(values.value("chunks")).size() >= 2)
            break;
        ui.showWarning(
            QCoreApplication::translate("MergeChunksDialog", "Please select at least 2 chunks for merging"));
        // The dialog stays open; an answer that changed nothing would only repeat the warning.
        if (values == shown)
            return false;
    }
    // The answers are copied to the task only after the loop has accepted them; rounds that end in
    // a warning do not touch it.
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
    // Only the three merge flags are offered here. The chunks to merge are not among the batch
    // parameters.
    return batch_.build({{"MergeChunksDialog",
                          nullptr,
                          {{&task_, "merge_dense_clouds", "Merge dense clouds"},
                           {&task_, "merge_models", "Merge models"},
                           {&task_, "merge_markers", "Merge markers"}}}});
}

void CommandMergeChunks::applyBatchParameters() {
    batch_.apply();
}
