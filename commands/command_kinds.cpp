#include "commands/command_kinds.h"

#include "commands/processing_settings.h"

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
