#include "commands/command_types.h"

#include <QCoreApplication>

#include "commands/command_kinds.h"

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

std::shared_ptr<AbstractCommand> createCommand(int type) {
    switch (type) {
        case 0:
            return std::make_shared<CommandAlignCameras>();
        case 1:
            return std::make_shared<CommandAlignChunks>();
        case 2:
            return std::make_shared<CommandAlignPhotos>();
        case 3:
            return std::make_shared<CommandAnalyzePhotos>();
        case 4:
            return std::make_shared<CommandAssignPointClass>();
        case 5:
            return std::make_shared<CommandBatchImportCameras>();
        case 6:
            return std::make_shared<CommandBuildDenseCloud>();
        case 7:
            return std::make_shared<CommandBuildModel>();
        case 8:
            return std::make_shared<CommandBuildTexture>();
        case 9:
            return std::make_shared<CommandBuildPoints>();
        case 10:
            return std::make_shared<CommandClassifyGroundPoints>();
        case 11:
            return std::make_shared<CommandCloseHoles>();
        case 12:
            return std::make_shared<CommandDecimateModel>();
        case 13:
            return std::make_shared<CommandDetectMarkers>();
        case 14:
            return std::make_shared<CommandExportCameras>();
        case 15:
            return std::make_shared<CommandExportDem>();
        case 16:
            return std::make_shared<CommandExportDemKml>();
        case 17:
            return std::make_shared<CommandExportDepth>();
        case 18:
            return std::make_shared<CommandExportMarkers>();
        case 19:
            return std::make_shared<CommandExportMasks>();
        case 20:
            return std::make_shared<CommandExportMatches>();
        case 21:
            return std::make_shared<CommandExportModel>();
        case 22:
            return std::make_shared<CommandExportModelTiles>();
        case 23:
            return std::make_shared<CommandExportOrthophoto>();
        case 24:
            return std::make_shared<CommandExportOrthophotoKml>();
        case 25:
            return std::make_shared<CommandExportPanorama>();
        case 26:
            return std::make_shared<CommandExportPoints>();
        case 27:
            return std::make_shared<CommandExportReport>();
        case 28:
            return std::make_shared<CommandExportTexture>();
        case 29:
            return std::make_shared<CommandImportCameras>();
        case 30:
            return std::make_shared<CommandImportMarkers>();
        case 31:
            return std::make_shared<CommandImportMasks>();
        case 32:
            return std::make_shared<CommandImportModel>();
        case 33:
            return std::make_shared<CommandImportTexture>();
        case 34:
            return std::make_shared<CommandInvertMasks>();
        case 35:
            return std::make_shared<CommandLoadProject>();
        case 36:
            return std::make_shared<CommandMergeChunks>();
        case 37:
            return std::make_shared<CommandOptimizeCameras>();
        case 38:
            return std::make_shared<CommandRefineMarkers>();
        case 39:
            return std::make_shared<CommandResetPointClasses>();
        case 40:
            return std::make_shared<CommandSaveProject>();
        case 41:
            return std::make_shared<CommandSelectMaskedPoints>();
        case 42:
            return std::make_shared<CommandThinPoints>();
        case 43:
            return std::make_shared<CommandTrackMarkers>();
        case 44:
            return std::make_shared<CommandUndistortPhotos>();
        case 45:
            return std::make_shared<CommandUploadModel>();
        default:
            return nullptr;
    }
}
