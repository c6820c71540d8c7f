// Loading a calibration group's calibration from a file and saving one to a file: the program's
// calibration XML and four outside formats, chosen by the file dialog's filter. GUI thread only
// for the two dialog-driven operations; the file work below them runs anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QString>
#include <QStringList>

#include "camera/calibration.h"
#include "gui/dialogs/calibration/list_sensors.h"

class QWidget;
class Workspace;

namespace calibration_files {

// In the order of the file dialog's filter list.
enum class Format { Xml, Australis, PhotoModeler, CalibCam, CalCam };

enum class Result { Ok, CantLoad, SizeMismatch, CantSave };

// The filter texts, one per format in Format order.
QStringList filters();
// The format of a filter text; Xml for an unknown one.
Format formatOfFilter(const QString& filter);

// The pixel pitch (mm) of a 36 x 24 mm frame spread over the diagonal of a width x height image.
double defaultPixelPitch(uint64_t width, uint64_t height);

// Reads the file into calibration (replaced only on Ok). A 0 x 0 file takes the group's size.
Result loadCalibration(const std::string& utf8Path, Format format, const SensorRecord& group,
                       Calibration& calibration);
// Writes the calibration through a temporary file beside the target, renamed over it only once
// every byte is written and the file closed; the target is untouched on failure.
Result saveCalibration(const std::string& utf8Path, Format format, const SensorRecord& group,
                       const Calibration& calibration);

// The translated message of a failed result; empty for Ok.
QString messageOf(Result result);

}  // namespace calibration_files

// Asks for a file and loads it into calibration; true when it did. Failures are shown as warnings.
bool importCalibration(QWidget* parent, const SensorRecord& group, Calibration& calibration);
// Asks for a file and saves the calibration into it; true when it was written. The file passes the
// write gate: the open project's own files are refused, an existing file asked about.
bool exportCalibration(QWidget* parent, const SensorRecord& group, const Calibration& calibration,
                       const std::shared_ptr<Workspace>& openProject);
