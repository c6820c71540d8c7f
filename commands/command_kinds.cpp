/*
 * Fills the tasks of the alignment, point, model and texture commands from the stored settings,
 * along two paths. On the batch path, loadSettings copies only a few named parameters into the
 * tasks. On the interactive path, configureChunk loads the stored values into the task, shows a
 * dialog on a map of the edited parameters, applies that map and saves the task's settings. A
 * cancelled dialog returns false before anything is applied or saved, though the task already
 * holds the loaded values by then.
 */
#include "commands/command_kinds.h"

#include <QSettings>
#include <QVariant>

#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"

namespace command_settings {

// The matching values a batch job takes from the settings: those neither its batch entries nor
// the dialogs edit, the blob threshold back at its default.
void copyMatchingSettings(QSettings& settings, TaskMatchPhotos& task) {
    loadTaskSettingsOf(
        settings, task,
        {"blob_threshold", "ntrees", "neighbour_checks", "select_neighbors", "network_distribute"});
}

// Shared by the camera alignment and the photo alignment, so that a batch job of either takes the
// same two parameters.
void copyAlignmentSettings(QSettings& settings, TaskAlignCameras& task) {
    loadTaskSettingsOf(settings, task, {"hierarchical_threshold", "network_distribute"});
}

}  // namespace command_settings

void CommandAlignCameras::loadSettings(QSettings& settings) {
    command_settings::copyAlignmentSettings(settings, task_);
}

void CommandAlignPhotos::loadSettings(QSettings& settings) {
    command_settings::copyMatchingSettings(settings, firstTask_);
    command_settings::copyAlignmentSettings(settings, secondTask_);
}

// Only the first task, the UV one, takes settings here; the texture task keeps the values it has.
void CommandBuildTexture::loadSettings(QSettings& settings) {
    loadTaskSettingsOf(settings, firstTask_, {"orthophoto_thresh", "decimate_target"});
}

// The triangulation task takes nothing from the settings.
void CommandBuildPoints::loadSettings(QSettings& settings) {
    command_settings::copyMatchingSettings(settings, firstTask_);
}

namespace command_settings {

// The chosen frame positions of a dialog's "frames" list.
std::set<std::size_t> framePositions(const QVariantMap& values) {
    // A set drops repeats and sorts: a list of 2, 0, 2 gives {0, 2}. A map without "frames" gives
    // an empty set.
    std::set<std::size_t> frames;
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(position.toULongLong());
    return frames;
}

bool anyCameraMasked(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    // Goes through the cameras of every frame, not just the active one, and stops at the first
    // mask.
    for (const std::shared_ptr<Frame>& frame : chunk->frames())
        for (const std::shared_ptr<Camera>& camera : frame->cameras())
            if (camera && camera->mask())
                return true;
    return false;
}

// True once one camera has a reference location; a null chunk counts as having none.
bool anyCameraLocated(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras())
        if (camera && camera->reference.locationSet)
            return true;
    return false;
}

// The match parameters the photo alignment and point building dialogs show, edited in place;
// facts are what the dialog shows of the chunk, not edited.
bool matchDialog(UiServices& ui, const QString& dialogName, TaskMatchPhotos& task,
                 const QVariantMap& facts = {}) {
    const auto edited = {"downscale", "keypoint_limit", "tiepoint_limit", "select_pairs", "filter_mask"};
    QVariantMap values = dialogValues(task, edited);
    // Facts go in after the task's values, so a fact named like an edited parameter would replace
    // it in the dialog.
    for (auto fact = facts.begin(); fact != facts.end(); ++fact)
        values.insert(fact.key(), fact.value());
    if (!ui.execDialog(dialogName, values))
        return false;
    // Only the edited names are read back, so the facts in the map never reach the task.
    applyDialogValues(task, values, edited);
    return true;
}

}  // namespace command_settings

// The chunk is not looked at and nothing can be cancelled, so this always succeeds.
bool CommandAlignCameras::configureChunk(const std::shared_ptr<Chunk>&) {
    loadAlignCamerasSettings(services().settings(), task_);
    return true;
}

bool CommandAlignPhotos::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // The test comes first: for a chunk that is not applicable, no settings are read and no dialog
    // opens.
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandAlignPhotos::configureParameters(const std::shared_ptr<Chunk>&) {
    QSettings& settings = services().settings();
    loadMatchPhotosSettings(settings, firstTask_);
    // The dialog shows none of the alignment parameters, so the second task runs with the stored
    // ones, and only the matching settings are saved below.
    loadAlignCamerasSettings(settings, secondTask_);
    if (!command_settings::matchDialog(services(), "AlignPhotosDialog", firstTask_))
        return false;
    saveMatchPhotosSettings(settings, firstTask_);
    return true;
}

bool CommandBuildPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandBuildPoints::configureParameters(const std::shared_ptr<Chunk>& chunk) {
    QSettings& settings = services().settings();
    loadMatchPhotosSettings(settings, firstTask_);
    const bool masked = command_settings::anyCameraMasked(chunk);
    // Replaces the value just loaded, so the dialog opens with the mask filter on exactly when the
    // chunk has a mask; the user can still change it. It must stay between the load and the
    // dialog.
    firstTask_.filter_mask = masked;
    if (!command_settings::matchDialog(
            services(), "BuildPointsDialog", firstTask_,
            {{"masks_present", masked}, {"references_present", command_settings::anyCameraLocated(chunk)}}))
        return false;
    saveMatchPhotosSettings(settings, firstTask_);
    return true;
}

bool CommandBuildModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandBuildModel::configureParameters(const std::shared_ptr<Chunk>&) {
    QSettings& settings = services().settings();
    loadBuildModelSettings(settings, task_);
    const auto edited = {"surface_type", "source_data",       "interpolation",
                         "face_count",   "face_count_custom", "classes"};
    QVariantMap values = dialogValues(task_, edited);
    // The frame choice is no task parameter, so it is added by hand; it starts empty on each call,
    // whatever was chosen before.
    values.insert("frames", QVariantList());
    if (!services().execDialog("BuildModelDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    // Kept in the command, where frameSelection hands it out; a cancelled dialog leaves the
    // earlier choice in place.
    frames = command_settings::framePositions(values);
    saveBuildModelSettings(settings, task_);
    return true;
}

bool CommandDecimateModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // Applicability is asked of the task itself here, not of the command's own isApplicable.
    return task_.isApplicableToChunk(chunk) && configureParameters(chunk);
}

bool CommandDecimateModel::configureParameters(const std::shared_ptr<Chunk>&) {
    QSettings& settings = services().settings();
    loadDecimateModelSettings(settings, task_);
    const auto edited = {"target_face_count"};
    QVariantMap values = dialogValues(task_, edited);
    values.insert("frames", QVariantList());
    if (!services().execDialog("DecimateModelDialog", values))
        return false;
    applyDialogValues(task_, values, edited);
    frames = command_settings::framePositions(values);
    // Must follow applyDialogValues, or the settings would get back the face count loaded above
    // instead of the accepted one.
    saveDecimateModelSettings(settings, task_);
    return true;
}
