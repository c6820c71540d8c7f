/*
 * Carries task parameters between QSettings and the tasks, driven by each task's parameter rows.
 * The public loaders and savers walk all rows or the named ones, filter them with loaded or saved,
 * and pass each to loadRow or saveRow, which choose the conversion by the row's kind. Integer,
 * flag and bit-pattern reads rest on storedInteger, so they accept the same spellings of a number.
 * The functions named after a task forward to the general ones; the dense cloud pair also handles
 * the process-wide OpenCL options.
 */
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
#include "tasks/task_params.h"

namespace processing_settings {

namespace {

// The stored value as a whole number: integers, integral text, and reals rounded as Qt does.
bool storedInteger(const QVariant& value, qlonglong& number) {
    if (!value.isValid())
        return false;
    bool ok = false;
    // The output is written even when the conversion fails, so callers may use it only after a
    // true return.
    number = value.toLongLong(&ok);
    if (ok)
        return true;
    // "2.0" in a hand-edited store: a finite real within the 64-bit range is rounded.
    const double real = value.toDouble(&ok);
    // The bound lies below 2^63, about 9.22e18, so llround cannot overflow; infinities and NaN are
    // refused as well.
    if (!ok || !std::isfinite(real) || std::fabs(real) >= 9.0e18)
        return false;
    // Halves round away from zero: "2.5" gives 3 and "-2.5" gives -3.
    number = std::llround(real);
    return true;
}

}  // namespace

// A number too large for the key is clamped, not refused: 3000000000 reads as 2147483647. The
// default is returned only when the key is missing or holds no number.
std::int32_t readInt(QSettings& settings, const QString& key, std::int32_t defaultValue) {
    qlonglong number = 0;
    if (!storedInteger(settings.value(key), number))
        return defaultValue;
    return countToInt32(number);
}

// Unlike readBits, this takes no negative number: -1 gives the default here, but 4294967295 there.
std::uint32_t readUInt(QSettings& settings, const QString& key, std::uint32_t defaultValue) {
    qlonglong number = 0;
    // A mask has no nearest value: one outside the unsigned range is refused.
    if (!storedInteger(settings.value(key), number) || number < 0 ||
        number > qlonglong(std::numeric_limits<std::uint32_t>::max()))
        return defaultValue;
    return static_cast<std::uint32_t>(number);
}

// The accepted range joins the signed and unsigned 32-bit ranges, so both spellings of a pattern
// meet: -2 and 4294967294 return the same bits.
std::uint32_t storedBits(const QVariant& value, std::uint32_t defaultValue) {
    qlonglong number = 0;
    if (!storedInteger(value, number) || number < qlonglong(std::numeric_limits<std::int32_t>::min()) ||
        number > qlonglong(std::numeric_limits<std::uint32_t>::max()))
        return defaultValue;
    // A signed store of a pattern with the top bit set comes back negative: the same 32 bits.
    return static_cast<std::uint32_t>(number);
}

std::uint32_t readBits(QSettings& settings, const QString& key, std::uint32_t defaultValue) {
    return storedBits(settings.value(key), defaultValue);
}

// The words are checked as well as the type, because an INI file gives a flag back as text.
// Numbers go to readInt, so a stored 2 stays 2, where readBool would reduce it to true.
std::int32_t readIntOrFlag(QSettings& settings, const QString& key, std::int32_t defaultValue) {
    const QVariant value = settings.value(key);
    const QString text = value.toString().trimmed().toLower();
    if (value.typeId() == QMetaType::Bool || text == QLatin1String("true") || text == QLatin1String("false"))
        return readBool(settings, key, defaultValue != 0) ? 1 : 0;
    return readInt(settings, key, defaultValue);
}

// Tries a typed flag, then the words in any letter case, then a number, where only 0 is false.
// Reals are rounded first, so "0.4" is false; other text gives the default.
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

double readDouble(QSettings& settings, const QString& key, double defaultValue) {
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? number : defaultValue;
}

// Only the stored number is clamped to 32 bits. A default of 5000000000 comes back whole when the
// key is missing.
std::int64_t readCount(QSettings& settings, const QString& key, std::int64_t defaultValue) {
    qlonglong number = 0;
    if (!storedInteger(settings.value(key), number))
        return defaultValue;
    return countToInt32(number);
}

}  // namespace processing_settings

using namespace processing_settings;

namespace processing_settings {

// Reads one row's key and writes the result to the task even when the key is missing. The fallback
// then decides the outcome: the task's own value leaves it as it was, the row's default resets it.
void loadRow(QSettings& settings, AbstractTask& task, const TaskParamRow& row, bool fromDefaults) {
    const QString key = QString::fromStdString(row.settingsKey);
    // The || binds tighter than the ?:, so either condition alone selects the row's default.
    const TypedValue current =
        fromDefaults || (row.settings & SettingsFixedDefault) ? row.defaultValue : row.value(task);
    switch (row.kind) {
        // Rows marked SettingsFlag share their key with a command that stores true or false there,
        // which readInt alone would not understand.
        case ParamKind::Int:
            row.setValue(task, TypedValue::fromInt(row.settings & SettingsFlag
                                                       ? readIntOrFlag(settings, key, current.toInt())
                                                       : readInt(settings, key, current.toInt())));
            break;
        case ParamKind::Bool:
            row.setValue(task, TypedValue::fromInt(readBool(settings, key, current.toBool()) ? 1 : 0));
            break;
        case ParamKind::Count:
            row.setValue(task, TypedValue::fromInt64(readCount(settings, key, current.toInt64())));
            break;
        case ParamKind::UInt:
            row.setValue(task, TypedValue::fromUInt(readUInt(settings, key, current.toUInt())));
            break;
        case ParamKind::Float:
            row.setValue(task, TypedValue::fromFloat(readFloat(settings, key, current.toFloat())));
            break;
        case ParamKind::Double:
            row.setValue(task, TypedValue::fromDouble(readDouble(settings, key, current.toDouble())));
            break;
        case ParamKind::Text:
            row.setValue(
                task, TypedValue::fromString(settings.value(key, QString::fromStdString(current.toString()))
                                                 .toString()
                                                 .toStdString()));
            break;
        default:
            break;  // sets and lists are not kept in the settings
    }
}

// Loading and saving have separate marks, so a row can be read from its key without ever being
// written, or the reverse.
bool loaded(const TaskParamRow& row) {
    return !row.settingsKey.empty() && (row.settings & SettingsLoad);
}

}  // namespace processing_settings

void loadTaskSettings(QSettings& settings, AbstractTask& task) {
    for (const TaskParamRow& row : task.paramRows())
        if (loaded(row))
            loadRow(settings, task, row, false);
}

// Ends with the named rows independent of the task's earlier values: rows that are not loaded are
// set to their default. A name without a row is skipped.
void loadTaskSettingsOf(QSettings& settings, AbstractTask& task, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const TaskParamRow* row = findParamRow(task.paramRows(), name);
        if (row && loaded(*row))
            loadRow(settings, task, *row, true);
        else if (row)
            row->setValue(task, row->defaultValue);
    }
}

// Rows that are not loaded keep their value here, unlike in loadTaskSettingsOf. The edited set is
// matched against row names, not settings keys.
void loadTaskSettingsExcept(QSettings& settings, AbstractTask& task, const std::set<std::string>& edited) {
    for (const TaskParamRow& row : task.paramRows())
        if (loaded(row) && !edited.count(row.name))
            loadRow(settings, task, row, true);
}

void loadTaskSettings(QSettings& settings, AbstractTask& task, const std::vector<const char*>& names) {
    for (const char* name : names) {
        const TaskParamRow* row = findParamRow(task.paramRows(), name);
        if (row && loaded(*row))
            loadRow(settings, task, *row, false);
    }
}

namespace processing_settings {

void saveRow(QSettings& settings, const AbstractTask& task, const TaskParamRow& row) {
    const QString key = QString::fromStdString(row.settingsKey);
    const TypedValue value = row.value(task);
    switch (row.kind) {
        case ParamKind::Int:
            settings.setValue(key, int(value.toInt()));
            break;
        // Readers accept both forms; the mark only decides whether the store shows true or 1.
        case ParamKind::Bool:
            if (row.settings & SettingsBoolText)
                settings.setValue(key, value.toBool());
            else
                settings.setValue(key, int(value.toBool()));
            break;
        // Clamped on writing as on reading: 5000000000 is stored as 2147483647.
        case ParamKind::Count:
            settings.setValue(key, int(countToInt32(value.toInt64())));
            break;
        case ParamKind::UInt:
            settings.setValue(key, uint(value.toUInt()));
            break;
        // A float 0.03 widened to double is slightly off, and six digits hide that. Longer values
        // lose digits: 1.2345678 is stored as "1.23457" and loads as that.
        case ParamKind::Float:
        case ParamKind::Double:
            // Six significant digits, so that 0.03 is stored as "0.03".
            settings.setValue(key, QString::number(value.toDouble(), 'g', 6));
            break;
        case ParamKind::Text:
            settings.setValue(key, QString::fromStdString(value.toString()));
            break;
        default:
            break;
    }
}

bool saved(const TaskParamRow& row) {
    return !row.settingsKey.empty() && (row.settings & SettingsSave);
}

}  // namespace processing_settings

// Keys of rows without the save mark are left untouched in the store.
void saveTaskSettings(QSettings& settings, const AbstractTask& task) {
    for (const TaskParamRow& row : task.paramRows())
        if (saved(row))
            saveRow(settings, task, row);
}

void saveTaskSettings(QSettings& settings, const AbstractTask& task, const std::vector<const char*>& names) {
    for (const char* name : names) {
        const TaskParamRow* row = findParamRow(task.paramRows(), name);
        if (row && saved(*row))
            saveRow(settings, task, *row);
    }
}

void loadMatchPhotosSettings(QSettings& settings, TaskMatchPhotos& task) {
    loadTaskSettings(settings, task);
}

void saveMatchPhotosSettings(QSettings& settings, const TaskMatchPhotos& task) {
    saveTaskSettings(settings, task);
}

void loadAlignCamerasSettings(QSettings& settings, TaskAlignCameras& task) {
    loadTaskSettings(settings, task);
}

void loadBuildDenseCloudSettings(QSettings& settings, TaskBuildDenseCloud& task) {
    loadTaskSettings(settings, task);
    // The process-wide OpenCL choices are no task's parameters but are kept with them.
    OpenCLOptions& opencl = openclOptions();
    opencl.inactiveCores = readInt(settings, "main/opencl_cores_inactive", opencl.inactiveCores);
    // Read as a bit pattern, so a mask stored as a negative number keeps its bits.
    opencl.deviceMask = readBits(settings, "main/opencl_mask", opencl.deviceMask);
    opencl.selfCheck = readBool(settings, "main/opencl_self_check", opencl.selfCheck);
}

// The self-check flag is loaded with the other two OpenCL options but not written back here.
void saveBuildDenseCloudSettings(QSettings& settings, const TaskBuildDenseCloud& task) {
    saveTaskSettings(settings, task);
    settings.setValue("main/opencl_cores_inactive", openclOptions().inactiveCores);
    settings.setValue("main/opencl_mask", openclOptions().deviceMask);
}

void loadBuildModelSettings(QSettings& settings, TaskBuildModel& task) {
    loadTaskSettings(settings, task);
}

void saveBuildModelSettings(QSettings& settings, const TaskBuildModel& task) {
    saveTaskSettings(settings, task);
}

// Covers the UV task's rows only; the texture task's rows have their own loader, so a command that
// runs both tasks needs both.
void loadBuildUVSettings(QSettings& settings, TaskBuildUV& task) {
    loadTaskSettings(settings, task);
}

void saveBuildUVSettings(QSettings& settings, const TaskBuildUV& task) {
    saveTaskSettings(settings, task);
}

void loadBuildTextureSettings(QSettings& settings, TaskBuildTexture& task) {
    loadTaskSettings(settings, task);
}

void saveBuildTextureSettings(QSettings& settings, const TaskBuildTexture& task) {
    saveTaskSettings(settings, task);
}

void loadDecimateModelSettings(QSettings& settings, TaskDecimateModel& task) {
    loadTaskSettings(settings, task);
}

void saveDecimateModelSettings(QSettings& settings, const TaskDecimateModel& task) {
    saveTaskSettings(settings, task);
}
