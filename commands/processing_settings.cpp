#include "commands/processing_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QSettings>
#include <QVariant>

#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_match_photos.h"

namespace processing_settings {

namespace {

// The stored value as a whole number: integers, integral text, and reals rounded as Qt does.
bool storedInteger(const QVariant& value, qlonglong& number) {
    if (!value.isValid())
        return false;
    bool ok = false;
    number = value.toLongLong(&ok);
    if (ok)
        return true;
    // "2.0" in a hand-edited store: a finite real within the 64-bit range is rounded.
    const double real = value.toDouble(&ok);
    if (!ok || !std::isfinite(real) || std::fabs(real) >= 9.0e18)
        return false;
    number = std::llround(real);
    return true;
}

}  // namespace

std::int32_t readInt(QSettings& settings, const QString& key, std::int32_t defaultValue) {
    qlonglong number = 0;
    if (!storedInteger(settings.value(key), number))
        return defaultValue;
    return countToInt32(number);
}

std::uint32_t readUInt(QSettings& settings, const QString& key, std::uint32_t defaultValue) {
    qlonglong number = 0;
    // A mask has no nearest value: one outside the unsigned range is refused.
    if (!storedInteger(settings.value(key), number) || number < 0 ||
        number > qlonglong(std::numeric_limits<std::uint32_t>::max()))
        return defaultValue;
    return static_cast<std::uint32_t>(number);
}

std::int32_t readIntOrFlag(QSettings& settings, const QString& key, std::int32_t defaultValue) {
    const QVariant value = settings.value(key);
    const QString text = value.toString().trimmed().toLower();
    if (value.typeId() == QMetaType::Bool || text == QLatin1String("true") || text == QLatin1String("false"))
        return readBool(settings, key, defaultValue != 0) ? 1 : 0;
    return readInt(settings, key, defaultValue);
}

bool readBool(QSettings& settings, const QString& key, bool defaultValue) {
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    qlonglong number = 0;
    if (!storedInteger(value, number))
        return defaultValue;
    return number != 0;
}

float readFloat(QSettings& settings, const QString& key, float defaultValue) {
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    const float number = value.toFloat(&ok);
    return ok ? number : defaultValue;
}

std::int64_t readCount(QSettings& settings, const QString& key, std::int64_t defaultValue) {
    qlonglong number = 0;
    if (!storedInteger(settings.value(key), number))
        return defaultValue;
    return countToInt32(number);
}

}  // namespace processing_settings

using namespace processing_settings;

void loadMatchPhotosSettings(QSettings& settings, TaskMatchPhotos& task) {
    task.downscale = readInt(settings, "main/match_downscale", task.downscale);
    task.ntrees = readInt(settings, "main/match_trees", task.ntrees);
    task.neighbour_checks = readInt(settings, "main/match_neighbours", task.neighbour_checks);
    task.keypoint_limit = readInt(settings, "main/match_point_limit", task.keypoint_limit);
    task.tiepoint_limit = readInt(settings, "main/match_tiepoint_limit", task.tiepoint_limit);
    task.select_pairs = readIntOrFlag(settings, "main/match_select_pairs", task.select_pairs);
    task.select_neighbors = readInt(settings, "main/match_select_neighbors", task.select_neighbors);
    task.filter_matches = readBool(settings, "main/match_filter_matches", task.filter_matches);
    task.network_distribute = readBool(settings, "main/match_network_distribute", task.network_distribute);
    task.filter_mask = readBool(settings, "main/match_filter_mask", task.filter_mask);
}

void saveMatchPhotosSettings(QSettings& settings, const TaskMatchPhotos& task) {
    settings.setValue("main/match_downscale", task.downscale);
    settings.setValue("main/match_point_limit", task.keypoint_limit);
    settings.setValue("main/match_tiepoint_limit", task.tiepoint_limit);
    settings.setValue("main/match_select_pairs", task.select_pairs);
    settings.setValue("main/match_filter_mask", int(task.filter_mask));
}

void loadAlignCamerasSettings(QSettings& settings, TaskAlignCameras& task) {
    task.hierarchical_threshold =
        readInt(settings, "main/align_hierarchical_thresh", task.hierarchical_threshold);
    task.network_distribute = readBool(settings, "main/align_network_distribute", task.network_distribute);
}

void loadBuildDenseCloudSettings(QSettings& settings, TaskBuildDenseCloud& task) {
    task.downscale = readInt(settings, "main/depth_downscale", task.downscale);
    task.filter_mode = readInt(settings, "main/depth_filter_mode", task.filter_mode);
    task.point_threshold = readInt(settings, "main/depth_point_threshold", task.point_threshold);
    task.preload_photos = readBool(settings, "main/depth_preload_photos", task.preload_photos);
    task.optimize_range = readBool(settings, "main/depth_optimize_range", task.optimize_range);
    OpenCLOptions& opencl = openclOptions();
    opencl.inactiveCores = readInt(settings, "main/opencl_cores_inactive", opencl.inactiveCores);
    opencl.deviceMask = readUInt(settings, "main/opencl_mask", opencl.deviceMask);
    opencl.selfCheck = readBool(settings, "main/opencl_self_check", opencl.selfCheck);
    task.store_depth = readBool(settings, "main/project_keep_depth_maps", false);
    task.network_distribute = readBool(settings, "main/dense_network_distribute", task.network_distribute);
}

void saveBuildDenseCloudSettings(QSettings& settings, const TaskBuildDenseCloud& task) {
    settings.setValue("main/depth_downscale", task.downscale);
    settings.setValue("main/depth_filter_mode", task.filter_mode);
    settings.setValue("main/opencl_cores_inactive", openclOptions().inactiveCores);
    settings.setValue("main/opencl_mask", openclOptions().deviceMask);
}

void loadBuildModelSettings(QSettings& settings, TaskBuildModel& task) {
    task.surface_type = readInt(settings, "main/mesh_surface_type", task.surface_type);
    task.source_data = readInt(settings, "main/mesh_source_data", task.source_data);
    task.interpolation = readInt(settings, "main/mesh_interpolation", task.interpolation);
    task.face_count = readInt(settings, "main/mesh_face_count_mode", task.face_count);
    task.face_count_custom = readCount(settings, "main/mesh_face_count_custom", task.face_count_custom);
    task.sharpness = readFloat(settings, "main/mesh_sharpness", task.sharpness);
}

void saveBuildModelSettings(QSettings& settings, const TaskBuildModel& task) {
    settings.setValue("main/mesh_surface_type", task.surface_type);
    settings.setValue("main/mesh_source_data", task.source_data);
    settings.setValue("main/mesh_interpolation", task.interpolation);
    settings.setValue("main/mesh_face_count_mode", task.face_count);
    settings.setValue("main/mesh_face_count_custom", countToInt32(task.face_count_custom));
}

void loadBuildUVSettings(QSettings& settings, TaskBuildUV& task) {
    task.mapping_mode = readInt(settings, "main/texture_mapping_mode", task.mapping_mode);
    task.texture_count = readInt(settings, "main/texture_count", task.texture_count);
    task.orthophoto_thresh = readFloat(settings, "main/texture_orthophoto_thresh", task.orthophoto_thresh);
    task.decimate_target = readCount(settings, "main/texture_decimate_target", task.decimate_target);
}

void saveBuildUVSettings(QSettings& settings, const TaskBuildUV& task) {
    settings.setValue("main/texture_mapping_mode", task.mapping_mode);
    settings.setValue("main/texture_count", task.texture_count);
}

void loadBuildTextureSettings(QSettings& settings, TaskBuildTexture& task) {
    task.blending_mode = readInt(settings, "main/texture_blending_mode", task.blending_mode);
    task.texture_size = readInt(settings, "main/texture_size", task.texture_size);
    task.color_correction = readBool(settings, "main/texture_color_correction", task.color_correction);
}

void saveBuildTextureSettings(QSettings& settings, const TaskBuildTexture& task) {
    settings.setValue("main/texture_blending_mode", task.blending_mode);
    settings.setValue("main/texture_size", task.texture_size);
    settings.setValue("main/texture_color_correction", int(task.color_correction));
}

void loadDecimateModelSettings(QSettings& settings, TaskDecimateModel& task) {
    task.target_face_count = readCount(settings, "main/mesh_decimate_target", task.target_face_count);
}

void saveDecimateModelSettings(QSettings& settings, const TaskDecimateModel& task) {
    settings.setValue("main/mesh_decimate_target", countToInt32(task.target_face_count));
}
