// The reference import and export dialogs' last choices in the settings under "csv/": delimiter,
// rows to skip, the column of each value and which optional columns to write.
#pragma once

#include <QString>

struct ReferenceFormat;
struct ReferenceExportOptions;
class QSettings;
class QWidget;

// Each key read with the record's current value as its default, so a key never stored leaves the
// field as the caller set it: texts as UTF-8, ints as stored, bools true for a non-zero int.
void loadCsvImportSettings(QSettings& settings, ReferenceFormat& format);
void loadCsvExportSettings(QSettings& settings, ReferenceExportOptions& options);
// Texts as text, bools as 1 and 0, column numbers as ints.
void saveCsvImportSettings(QSettings& settings, const ReferenceFormat& format);
void saveCsvExportSettings(QSettings& settings, const ReferenceExportOptions& options);

// True when two used columns (label, x, y, z, and yaw, pitch, roll with the rotation read) share
// a number; a negative column is not used.
bool csvColumnsCollide(const ReferenceFormat& format);

// The import dialog's acceptance: colliding columns show "Can't read different values from the
// same column" over parent and store nothing (false); otherwise the settings are saved (true).
bool acceptCsvImportSettings(QWidget* parent, QSettings& settings, const ReferenceFormat& format);
