// The last-used processing parameters in the per-user settings ("main/" keys). A loader reads
// each key with the task's current value as its default, so a missing key leaves the task as it
// stands; a saver writes only its own keys. The INI store keeps no types: numbers and flags are
// read from whatever text they hold ("true", "1", 1) and written as integers. Text that is no
// number leaves the task's value; a number past the 32-bit range of a key is clamped to it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <QString>

class AbstractTask;
class QSettings;
class TaskAlignCameras;
class TaskBuildDenseCloud;
class TaskBuildModel;
class TaskBuildTexture;
class TaskBuildUV;
class TaskDecimateModel;
class TaskMatchPhotos;

// The task's rows with a settings key (tasks/task_params.h): each read by its kind with the
// tolerant reads below, the task's current value (or, for SettingsFixedDefault, the default
// task's) as the default; the saver writes the rows marked SettingsSave, whole numbers and flags
// as integers (a Count clamped to 32 bits), SettingsBoolText flags as "true"/"false", reals as
// text of six significant digits.
void loadTaskSettings(QSettings& settings, AbstractTask& task);
void saveTaskSettings(QSettings& settings, const AbstractTask& task);
// A command's settings under a batch job: the rows with a settings key that the job does not
// edit (edited: row names), each read with the default task's value as the default, as a scratch
// task at its defaults would read them; the edited rows keep the job's values.
void loadTaskSettingsExcept(QSettings& settings, AbstractTask& task, const std::set<std::string>& edited);
// The named rows as a scratch task at its defaults loaded from the settings gives them: a row
// with a settings key read with the default as the default, one without set to the default.
void loadTaskSettingsOf(QSettings& settings, AbstractTask& task, std::initializer_list<const char*> names);
// Only the named rows, as loadTaskSettings and saveTaskSettings treat them: for the options an
// output format offers, and for keys kept under a group the caller has opened (beginGroup).
void loadTaskSettings(QSettings& settings, AbstractTask& task, const std::vector<const char*>& names);
void saveTaskSettings(QSettings& settings, const AbstractTask& task, const std::vector<const char*>& names);

void loadMatchPhotosSettings(QSettings& settings, TaskMatchPhotos& task);
void saveMatchPhotosSettings(QSettings& settings, const TaskMatchPhotos& task);

// The camera alignment saves nothing.
void loadAlignCamerasSettings(QSettings& settings, TaskAlignCameras& task);

// Also loads the process-wide OpenCL options, each with its current value as the default;
// "main/project_keep_depth_maps" is read with the fixed default false. The saver writes
// downscale, filter mode and the OpenCL cores and mask.
void loadBuildDenseCloudSettings(QSettings& settings, TaskBuildDenseCloud& task);
void saveBuildDenseCloudSettings(QSettings& settings, const TaskBuildDenseCloud& task);

void loadBuildModelSettings(QSettings& settings, TaskBuildModel& task);
void saveBuildModelSettings(QSettings& settings, const TaskBuildModel& task);

void loadBuildUVSettings(QSettings& settings, TaskBuildUV& task);
void saveBuildUVSettings(QSettings& settings, const TaskBuildUV& task);

void loadBuildTextureSettings(QSettings& settings, TaskBuildTexture& task);
void saveBuildTextureSettings(QSettings& settings, const TaskBuildTexture& task);

void loadDecimateModelSettings(QSettings& settings, TaskDecimateModel& task);
void saveDecimateModelSettings(QSettings& settings, const TaskDecimateModel& task);

namespace processing_settings {

// Tolerant reads of one key: the stored value when it converts, otherwise defaultValue.
std::int32_t readInt(QSettings& settings, const QString& key, std::int32_t defaultValue);
// readInt of a key another command keeps as a flag: "true" and "false" read as 1 and 0.
std::int32_t readIntOrFlag(QSettings& settings, const QString& key, std::int32_t defaultValue);
std::uint32_t readUInt(QSettings& settings, const QString& key, std::uint32_t defaultValue);
// A 32-bit pattern (a device mask, a colour): its bits whether it was stored unsigned, as a signed
// 32-bit number ("-1" is every bit) or as text; defaultValue when it is no integer within
// -2^31 .. 2^32 - 1.
std::uint32_t storedBits(const QVariant& value, std::uint32_t defaultValue);
std::uint32_t readBits(QSettings& settings, const QString& key, std::uint32_t defaultValue);
bool readBool(QSettings& settings, const QString& key, bool defaultValue);
float readFloat(QSettings& settings, const QString& key, float defaultValue);
double readDouble(QSettings& settings, const QString& key, double defaultValue);
// A 64-bit count kept in a 32-bit key.
std::int64_t readCount(QSettings& settings, const QString& key, std::int64_t defaultValue);

}  // namespace processing_settings
