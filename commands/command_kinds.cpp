#include "commands/command_kinds.h"

#include <QSettings>
#include <QVariant>

#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"

namespace command_settings {

void copyMatchingSettings(QSettings& settings, TaskMatchPhotos& task) {
    TaskMatchPhotos stored;
    loadMatchPhotosSettings(settings, stored);
    task.blob_threshold = stored.blob_threshold;
    task.ntrees = stored.ntrees;
    task.neighbour_checks = stored.neighbour_checks;
    task.select_neighbors = stored.select_neighbors;
    task.network_distribute = stored.network_distribute;
}

void copyAlignmentSettings(QSettings& settings, TaskAlignCameras& task) {
    TaskAlignCameras stored;
    loadAlignCamerasSettings(settings, stored);
    task.hierarchical_threshold = stored.hierarchical_threshold;
    task.network_distribute = stored.network_distribute;
}

}  // namespace command_settings

void CommandAlignCameras::loadSettings(QSettings& settings) {
    command_settings::copyAlignmentSettings(settings, task_);
}

void CommandAlignPhotos::loadSettings(QSettings& settings) {
    command_settings::copyMatchingSettings(settings, firstTask_);
    command_settings::copyAlignmentSettings(settings, secondTask_);
}

void CommandBuildTexture::loadSettings(QSettings& settings) {
    TaskBuildUV stored;
    loadBuildUVSettings(settings, stored);
    firstTask_.orthophoto_thresh = stored.orthophoto_thresh;
    firstTask_.decimate_target = stored.decimate_target;
}

void CommandBuildPoints::loadSettings(QSettings& settings) {
    command_settings::copyMatchingSettings(settings, firstTask_);
}

namespace command_settings {

// The chosen frame positions of a dialog's "frames" list.
std::set<std::size_t> framePositions(const QVariantMap& values) {
    std::set<std::size_t> frames;
    for (const QVariant& position : values.value("frames").toList())
        frames.insert(position.toULongLong());
    return frames;
}

bool anyCameraMasked(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    for (const std::shared_ptr<Frame>& frame : chunk->frames())
        for (const std::shared_ptr<Camera>& camera : frame->cameras())
            if (camera && camera->mask())
                return true;
    return false;
}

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
bool matchDialog(const QString& dialogName, TaskMatchPhotos& task, const QVariantMap& facts = {}) {
    QVariantMap values{{"downscale", task.downscale},
                       {"keypoint_limit", task.keypoint_limit},
                       {"tiepoint_limit", task.tiepoint_limit},
                       {"select_pairs", task.select_pairs},
                       {"filter_mask", task.filter_mask}};
    for (auto fact = facts.begin(); fact != facts.end(); ++fact)
        values.insert(fact.key(), fact.value());
    if (!uiServices().execDialog(dialogName, values))
        return false;
    task.downscale = values.value("downscale").toInt();
    task.keypoint_limit = values.value("keypoint_limit").toInt();
    task.tiepoint_limit = values.value("tiepoint_limit").toInt();
    task.select_pairs = values.value("select_pairs").toInt();
    task.filter_mask = values.value("filter_mask").toBool();
    return true;
}

}  // namespace command_settings

bool CommandAlignCameras::configureChunk(const std::shared_ptr<Chunk>&) {
    loadAlignCamerasSettings(uiServices().settings(), task_);
    return true;
}

bool CommandAlignPhotos::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandAlignPhotos::configureParameters(const std::shared_ptr<Chunk>&) {
    QSettings& settings = uiServices().settings();
    loadMatchPhotosSettings(settings, firstTask_);
    loadAlignCamerasSettings(settings, secondTask_);
    if (!command_settings::matchDialog("AlignPhotosDialog", firstTask_))
        return false;
    saveMatchPhotosSettings(settings, firstTask_);
    return true;
}

bool CommandBuildPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandBuildPoints::configureParameters(const std::shared_ptr<Chunk>& chunk) {
    QSettings& settings = uiServices().settings();
    loadMatchPhotosSettings(settings, firstTask_);
    const bool masked = command_settings::anyCameraMasked(chunk);
    firstTask_.filter_mask = masked;
    if (!command_settings::matchDialog(
            "BuildPointsDialog", firstTask_,
            {{"masks_present", masked}, {"references_present", command_settings::anyCameraLocated(chunk)}}))
        return false;
    saveMatchPhotosSettings(settings, firstTask_);
    return true;
}

bool CommandBuildModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk) && configureParameters(chunk);
}

bool CommandBuildModel::configureParameters(const std::shared_ptr<Chunk>&) {
    QSettings& settings = uiServices().settings();
    loadBuildModelSettings(settings, task_);
    QVariantMap values{{"surface_type", task_.surface_type},
                       {"source_data", task_.source_data},
                       {"interpolation", task_.interpolation},
                       {"face_count", task_.face_count},
                       {"face_count_custom", qlonglong(task_.face_count_custom)},
                       {"frames", QVariantList()}};
    if (!uiServices().execDialog("BuildModelDialog", values))
        return false;
    task_.surface_type = values.value("surface_type").toInt();
    task_.source_data = values.value("source_data").toInt();
    task_.interpolation = values.value("interpolation").toInt();
    task_.face_count = values.value("face_count").toInt();
    task_.face_count_custom = values.value("face_count_custom").toLongLong();
    frames = command_settings::framePositions(values);
    saveBuildModelSettings(settings, task_);
    return true;
}

bool CommandDecimateModel::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return task_.isApplicableToChunk(chunk) && configureParameters(chunk);
}

bool CommandDecimateModel::configureParameters(const std::shared_ptr<Chunk>&) {
    QSettings& settings = uiServices().settings();
    loadDecimateModelSettings(settings, task_);
    QVariantMap values{{"target_face_count", qlonglong(task_.target_face_count)}, {"frames", QVariantList()}};
    if (!uiServices().execDialog("DecimateModelDialog", values))
        return false;
    task_.target_face_count = values.value("target_face_count").toLongLong();
    frames = command_settings::framePositions(values);
    saveDecimateModelSettings(settings, task_);
    return true;
}
