#include "commands/command_types.h"

#include <QCoreApplication>

namespace command_types {

// Source texts by id; null where the id has no display name.
const char* const kDisplayNames[kCommandTypeCount] = {
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Cameras"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Chunks"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Photos"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Analyze Photos"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Assign Point Class"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Cameras"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Dense Cloud"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Mesh"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Texture"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Points"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Classify Ground Points"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Close Holes"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Decimate Mesh"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Detect Markers"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Cameras"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export DEM"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export DEM (Sputnik KMZ)"),
    nullptr,
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Markers"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Masks"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Matches"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Model"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Model (Tiles)"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Orthophoto"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Orthophoto (Google KMZ)"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Panorama"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Points"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Generate Report"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Texture"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Cameras"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Markers"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Masks"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Model"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Texture"),
    nullptr,
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Load Project"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Merge Chunks"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Optimize Alignment"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Refine Markers"),
    nullptr,
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Save Project"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Select Masked Points"),
    nullptr,
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Track Markers"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Undistort Photos"),
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Upload Model"),
};

}  // namespace command_types

QString commandDisplayName(int type) {
    if (type < 0 || type >= kCommandTypeCount || !command_types::kDisplayNames[type])
        return QString();
    return QCoreApplication::translate("BatchProcessDialog", command_types::kDisplayNames[type]);
}
