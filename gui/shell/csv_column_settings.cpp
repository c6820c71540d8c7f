/*
 * Keeps the column layout and options of CSV import and export in QSettings and refuses an import
 * layout that reads two values from one column. Loading overwrites only what has a usable stored
 * value, so the caller's structure supplies the defaults. acceptCsvImportSettings ties the parts
 * together: it checks for a collision, warns or saves, and tells the caller whether to go on.
 */
#include "gui/shell/csv_column_settings.h"

#include <QCoreApplication>
#include <QSettings>

#include <set>

#include "crs/reference/reference_text.h"
#include "gui/shell/message_boxes.h"

namespace csv_column_settings {

// The current value is passed as the default, so a missing key leaves it unchanged.
void readText(QSettings& s, const char* key, std::string& value) {
    value = s.value(key, QString::fromStdString(value)).toString().toStdString();
}
// A stored text that is not a number, such as "abc", also leaves the value unchanged, where a bare
// toInt would turn it into 0.
void readInt(QSettings& s, const char* key, int& value) {
    bool ok = false;
    const int stored = s.value(key, value).toInt(&ok);
    if (ok)
        value = stored;
}
// Flags are stored as 0 or 1 and read as numbers; any other nonzero number counts as true, and an
// unreadable one keeps the current value.
void readBool(QSettings& s, const char* key, bool& value) {
    int stored = value ? 1 : 0;
    readInt(s, key, stored);
    value = stored != 0;
}

}  // namespace csv_column_settings

void loadCsvImportSettings(QSettings& settings, ReferenceFormat& format) {
    using namespace csv_column_settings;
    readText(settings, "csv/import_delimiter", format.delimiter);
    readBool(settings, "csv/group_delimiters", format.groupDelimiters);
    readInt(settings, "csv/skip_rows", format.skipRows);
    readBool(settings, "csv/import_rotation", format.importRotation);
    readInt(settings, "csv/col_label", format.labelColumn);
    readInt(settings, "csv/col_x", format.xColumn);
    readInt(settings, "csv/col_y", format.yColumn);
    readInt(settings, "csv/col_z", format.zColumn);
    readInt(settings, "csv/col_yaw", format.yawColumn);
    readInt(settings, "csv/col_pitch", format.pitchColumn);
    readInt(settings, "csv/col_roll", format.rollColumn);
}

// The keys must stay the same as in loadCsvImportSettings, or a saved choice is silently replaced
// by the default on the next load.
void saveCsvImportSettings(QSettings& settings, const ReferenceFormat& format) {
    settings.setValue("csv/import_delimiter", QString::fromStdString(format.delimiter));
    settings.setValue("csv/group_delimiters", format.groupDelimiters ? 1 : 0);
    settings.setValue("csv/skip_rows", format.skipRows);
    settings.setValue("csv/import_rotation", format.importRotation ? 1 : 0);
    settings.setValue("csv/col_label", format.labelColumn);
    settings.setValue("csv/col_x", format.xColumn);
    settings.setValue("csv/col_y", format.yColumn);
    settings.setValue("csv/col_z", format.zColumn);
    settings.setValue("csv/col_yaw", format.yawColumn);
    settings.setValue("csv/col_pitch", format.pitchColumn);
    settings.setValue("csv/col_roll", format.rollColumn);
}

void loadCsvExportSettings(QSettings& settings, ReferenceExportOptions& options) {
    using namespace csv_column_settings;
    readText(settings, "csv/export_separator", options.separator);
    readBool(settings, "csv/export_rotation", options.rotation);
    readBool(settings, "csv/export_errors", options.errors);
    readBool(settings, "csv/export_estimated", options.estimated);
}

void saveCsvExportSettings(QSettings& settings, const ReferenceExportOptions& options) {
    settings.setValue("csv/export_separator", QString::fromStdString(options.separator));
    settings.setValue("csv/export_rotation", options.rotation ? 1 : 0);
    settings.setValue("csv/export_errors", options.errors ? 1 : 0);
    settings.setValue("csv/export_estimated", options.estimated ? 1 : 0);
}

// Columns below 0 count as unassigned and may repeat. With label 0, x 1 and y 1, the second insert
// of 1 fails and reports the collision.
bool csvColumnsCollide(const ReferenceFormat& format) {
    std::set<int> used;
    const auto taken = [&](int column) { return column >= 0 && !used.insert(column).second; };
    bool collide =
        taken(format.labelColumn) | taken(format.xColumn) | taken(format.yColumn) | taken(format.zColumn);
    // Rotation columns matter only when they will be read, so a yaw column equal to x is accepted
    // while rotation import is off.
    if (format.importRotation)
        collide = taken(format.yawColumn) | taken(format.pitchColumn) | taken(format.rollColumn) | collide;
    return collide;
}

// Saves only a layout without collisions, so a refused one never replaces the stored settings.
// False tells the caller that the user has been warned and nothing was saved.
bool acceptCsvImportSettings(QWidget* parent, QSettings& settings, const ReferenceFormat& format) {
    if (csvColumnsCollide(format)) {
        showWarning(parent, QCoreApplication::translate("ImportCSVDialog",
                                                        "Can't read different values from the same column"));
        return false;
    }
    saveCsvImportSettings(settings, format);
    return true;
}
