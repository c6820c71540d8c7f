#include "commands/command_types.h"

#include <algorithm>
#include <array>

#include <QCoreApplication>

#include "commands/command_kinds.h"
#include "document/chunk.h"
#include "document/frame.h"

namespace command_types {

namespace {

template <class Command>
std::shared_ptr<AbstractCommand> make() {
    return std::make_shared<Command>();
}

template <class Command>
bool isKind(const AbstractCommand& command) {
    return dynamic_cast<const Command*>(&command) != nullptr;
}

// The upload sends the active frame's model.
bool activeFrameHasModel(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    return frame && frame->model();
}

using ChunkTest = bool (*)(const std::shared_ptr<Chunk>&);
using DocumentTest = bool (*)(const std::shared_ptr<Workspace>&);

template <class Command>
constexpr CommandTypeRow row(CommandType type, const char* name, const char* displayName, CommandScope scope,
                             int batchPosition, ChunkTest chunkTest, DocumentTest documentTest = nullptr,
                             const char* failure = nullptr, bool checksPhotos = false) {
    return {type,          name,           displayName,      scope,
            batchPosition, &make<Command>, &isKind<Command>, chunkTest,
            documentTest,  failure,        checksPhotos};
}

using T = CommandType;

// By id. The KMZ twins and the model tiles share the failure text of their plain twin.
constexpr std::array<CommandTypeRow, kCommandTypeCount> kRows = {{
    row<CommandAlignCameras>(T::AlignCameras, "AlignCameras",
                             QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Cameras"), ChunkScope, 0,
                             nullptr),
    row<CommandAlignChunks>(T::AlignChunks, "AlignChunks",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Chunks"), DocumentScope, 19,
                            nullptr, &CommandAlignChunks::isApplicable),
    row<CommandAlignPhotos>(T::AlignPhotos, "AlignPhotos",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Align Photos"), ChunkScope, 1,
                            &CommandAlignPhotos::isApplicable),
    row<CommandAnalyzePhotos>(T::AnalyzePhotos, "AnalyzePhotos",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Analyze Photos"), ChunkScope, 0,
                              &CommandAnalyzePhotos::isApplicable),
    row<CommandAssignPointClass>(T::AssignPointClass, "AssignPointClass",
                                 QT_TRANSLATE_NOOP("BatchProcessDialog", "Assign Point Class"), ChunkScope, 0,
                                 &CommandAssignPointClass::isApplicable),
    row<CommandBatchImportCameras>(T::BatchImportCameras, "BatchImportCameras",
                                   QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Cameras"), ChunkScope, 8,
                                   &CommandBatchImportCameras::isApplicable),
    row<CommandBuildDenseCloud>(T::BuildDenseCloud, "BuildDenseCloud",
                                QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Dense Cloud"), ChunkScope, 3,
                                &CommandBuildDenseCloud::isApplicable),
    row<CommandBuildModel>(T::BuildModel, "BuildModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Mesh"),
                           ChunkScope, 4, &CommandBuildModel::isApplicable),
    row<CommandBuildTexture>(T::BuildTexture, "BuildTexture",
                             QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Texture"), ChunkScope, 5,
                             &CommandBuildTexture::isApplicable),
    row<CommandBuildPoints>(T::BuildPoints, "BuildPoints",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Build Points"), ChunkScope, 0,
                            &CommandBuildPoints::isApplicable),
    row<CommandClassifyGroundPoints>(T::ClassifyGroundPoints, "ClassifyGroundPoints",
                                     QT_TRANSLATE_NOOP("BatchProcessDialog", "Classify Ground Points"),
                                     ChunkScope, 7, &CommandClassifyGroundPoints::isApplicable),
    row<CommandCloseHoles>(T::CloseHoles, "CloseHoles",
                           QT_TRANSLATE_NOOP("BatchProcessDialog", "Close Holes"), ChunkScope, 0,
                           &CommandCloseHoles::isApplicable),
    row<CommandDecimateModel>(T::DecimateModel, "DecimateModel",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Decimate Mesh"), ChunkScope, 6,
                              &CommandDecimateModel::isApplicable),
    row<CommandDetectMarkers>(T::DetectMarkers, "DetectMarkers",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Detect Markers"), ChunkScope, 0,
                              &CommandDetectMarkers::isApplicable),
    row<CommandExportCameras>(T::ExportCameras, "ExportCameras",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Cameras"), ChunkScope, 0,
                              &CommandExportCameras::isApplicable, nullptr,
                              QT_TRANSLATE_NOOP("Errors", "Can't export cameras")),
    row<CommandExportDem>(T::ExportDem, "ExportDem", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export DEM"),
                          ChunkScope, 16, &CommandExportDem::isApplicable, nullptr,
                          QT_TRANSLATE_NOOP("Errors", "Can't export DEM")),
    row<CommandExportDemKml>(T::ExportDemKml, "ExportDemKml",
                             QT_TRANSLATE_NOOP("BatchProcessDialog", "Export DEM (Sputnik KMZ)"), ChunkScope,
                             17, &CommandExportDemKml::isApplicable, nullptr,
                             QT_TRANSLATE_NOOP("Errors", "Can't export DEM")),
    row<CommandExportDepth>(T::ExportDepth, "ExportDepth", nullptr, ChunkScope, 0,
                            &CommandExportDepth::isApplicable, nullptr,
                            QT_TRANSLATE_NOOP("Errors", "Can't export depth")),
    row<CommandExportMarkers>(T::ExportMarkers, "ExportMarkers",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Markers"), ChunkScope, 0,
                              &CommandExportMarkers::isApplicable),
    row<CommandExportMasks>(
        T::ExportMasks, "ExportMasks", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Masks"), ChunkScope, 0,
        &CommandExportMasks::isApplicable, nullptr, QT_TRANSLATE_NOOP("Errors", "Can't export masks")),
    row<CommandExportMatches>(T::ExportMatches, "ExportMatches",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Matches"), ChunkScope, 0,
                              &CommandExportMatches::isApplicable, nullptr,
                              QT_TRANSLATE_NOOP("Errors", "Can't export matches")),
    row<CommandExportModel>(
        T::ExportModel, "ExportModel", QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Model"), ChunkScope,
        11, &CommandExportModel::isApplicable, nullptr, QT_TRANSLATE_NOOP("Errors", "Can't export model")),
    row<CommandExportModelTiles>(T::ExportModelTiles, "ExportModelTiles",
                                 QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Model (Tiles)"), ChunkScope,
                                 12, &CommandExportModelTiles::isApplicable, nullptr,
                                 QT_TRANSLATE_NOOP("Errors", "Can't export model"), true),
    row<CommandExportOrthophoto>(T::ExportOrthophoto, "ExportOrthophoto",
                                 QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Orthophoto"), ChunkScope, 14,
                                 &CommandExportOrthophoto::isApplicable, nullptr,
                                 QT_TRANSLATE_NOOP("Errors", "Can't export orthophoto"), true),
    row<CommandExportOrthophotoKml>(T::ExportOrthophotoKml, "ExportOrthophotoKml",
                                    QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Orthophoto (Google KMZ)"),
                                    ChunkScope, 15, &CommandExportOrthophotoKml::isApplicable, nullptr,
                                    QT_TRANSLATE_NOOP("Errors", "Can't export orthophoto"), true),
    row<CommandExportPanorama>(T::ExportPanorama, "ExportPanorama",
                               QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Panorama"), ChunkScope, 0,
                               &CommandExportPanorama::isApplicable, nullptr,
                               QT_TRANSLATE_NOOP("Errors", "Can't export panorama")),
    row<CommandExportPoints>(T::ExportPoints, "ExportPoints",
                             QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Points"), ChunkScope, 13,
                             &CommandExportPoints::isApplicable, nullptr,
                             QT_TRANSLATE_NOOP("Errors", "Can't export point cloud")),
    row<CommandExportReport>(T::ExportReport, "ExportReport",
                             QT_TRANSLATE_NOOP("BatchProcessDialog", "Generate Report"), ChunkScope, 18,
                             &CommandExportReport::isApplicable, nullptr,
                             QT_TRANSLATE_NOOP("Errors", "Can't generate report")),
    row<CommandExportTexture>(T::ExportTexture, "ExportTexture",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Export Texture"), ChunkScope, 10,
                              &CommandExportTexture::isApplicable, nullptr,
                              QT_TRANSLATE_NOOP("Errors", "Can't export texture")),
    row<CommandImportCameras>(T::ImportCameras, "ImportCameras",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Cameras"), ChunkScope, 0,
                              &CommandImportCameras::isApplicable),
    row<CommandImportMarkers>(T::ImportMarkers, "ImportMarkers",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Markers"), ChunkScope, 0,
                              &CommandImportMarkers::isApplicable),
    row<CommandImportMasks>(T::ImportMasks, "ImportMasks",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Masks"), ChunkScope, 9,
                            &CommandImportMasks::isApplicable),
    row<CommandImportModel>(T::ImportModel, "ImportModel",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Model"), ChunkScope, 0,
                            &CommandImportModel::isApplicable),
    row<CommandImportTexture>(T::ImportTexture, "ImportTexture",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Import Texture"), ChunkScope, 0,
                              &CommandImportTexture::isApplicable),
    row<CommandInvertMasks>(T::InvertMasks, "InvertMasks", nullptr, ChunkScope, 0,
                            &CommandInvertMasks::isApplicable),
    row<CommandLoadProject>(T::LoadProject, "LoadProject",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Load Project"), DocumentScope, 0,
                            nullptr),
    row<CommandMergeChunks>(T::MergeChunks, "MergeChunks",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Merge Chunks"), DocumentScope, 20,
                            nullptr, &CommandMergeChunks::isApplicable),
    row<CommandOptimizeCameras>(T::OptimizeCameras, "OptimizeCameras",
                                QT_TRANSLATE_NOOP("BatchProcessDialog", "Optimize Alignment"), ChunkScope, 2,
                                &CommandOptimizeCameras::isApplicable),
    row<CommandRefineMarkers>(T::RefineMarkers, "RefineMarkers",
                              QT_TRANSLATE_NOOP("BatchProcessDialog", "Refine Markers"), ChunkScope, 0,
                              &CommandRefineMarkers::isApplicable),
    row<CommandResetPointClasses>(T::ResetPointClasses, "ResetPointClasses", nullptr, ChunkScope, 0,
                                  &CommandResetPointClasses::isApplicable),
    row<CommandSaveProject>(T::SaveProject, "SaveProject",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Save Project"), DocumentScope, 21,
                            nullptr, nullptr, QT_TRANSLATE_NOOP("Errors", "Can't save file")),
    row<CommandSelectMaskedPoints>(T::SelectMaskedPoints, "SelectMaskedPoints",
                                   QT_TRANSLATE_NOOP("BatchProcessDialog", "Select Masked Points"),
                                   ChunkScope, 0, &CommandSelectMaskedPoints::isApplicable),
    row<CommandThinPoints>(T::ThinPoints, "ThinPoints", nullptr, ChunkScope, 0,
                           &CommandThinPoints::isApplicable),
    row<CommandTrackMarkers>(T::TrackMarkers, "TrackMarkers",
                             QT_TRANSLATE_NOOP("BatchProcessDialog", "Track Markers"), ChunkScope, 0,
                             &CommandTrackMarkers::isApplicable),
    row<CommandUndistortPhotos>(T::UndistortPhotos, "UndistortPhotos",
                                QT_TRANSLATE_NOOP("BatchProcessDialog", "Undistort Photos"), ChunkScope, 0,
                                &CommandUndistortPhotos::isApplicable, nullptr,
                                QT_TRANSLATE_NOOP("Errors", "Can't undistort photos")),
    row<CommandUploadModel>(T::UploadModel, "UploadModel",
                            QT_TRANSLATE_NOOP("BatchProcessDialog", "Upload Model"), ChunkScope, 0,
                            &activeFrameHasModel),
}};

// The batch editor's positions are 1 to the number of kinds it offers, each once.
constexpr bool batchPositionsDense() {
    int offered = 0;
    for (const CommandTypeRow& row : kRows)
        offered += row.batchPosition > 0 ? 1 : 0;
    for (int position = 1; position <= offered; ++position) {
        int holders = 0;
        for (const CommandTypeRow& row : kRows)
            holders += row.batchPosition == position ? 1 : 0;
        if (holders != 1)
            return false;
    }
    return true;
}
static_assert(batchPositionsDense(), "each batch position is held once");

constexpr bool inIdOrder() {
    for (int id = 0; id < kCommandTypeCount; ++id)
        if (int(kRows[std::size_t(id)].type) != id)
            return false;
    return true;
}
static_assert(inIdOrder(), "the command table is indexed by id");

}  // namespace

}  // namespace command_types

const CommandTypeRow* commandTypeRow(int type) {
    if (type < 0 || type >= kCommandTypeCount)
        return nullptr;
    return &command_types::kRows[std::size_t(type)];
}

const CommandTypeRow& commandTypeRow(CommandType type) {
    return command_types::kRows[std::size_t(type)];
}

const CommandTypeRow* commandTypeRowOf(const AbstractCommand& command) {
    // No kind derives from another, so at most one row matches.
    for (const CommandTypeRow& row : command_types::kRows)
        if (row.isKind(command))
            return &row;
    return nullptr;
}

QString commandDisplayName(int type) {
    const CommandTypeRow* row = commandTypeRow(type);
    if (!row || !row->displayName)
        return QString();
    return QCoreApplication::translate("BatchProcessDialog", row->displayName);
}

QString commandDisplayName(CommandType type) {
    return commandDisplayName(int(type));
}

std::shared_ptr<AbstractCommand> createCommand(int type) {
    const CommandTypeRow* row = commandTypeRow(type);
    return row ? row->create() : nullptr;
}

std::shared_ptr<AbstractCommand> createCommand(CommandType type) {
    return createCommand(int(type));
}

std::shared_ptr<AbstractCommand> createCommand(CommandType type, UiServices& services) {
    std::shared_ptr<AbstractCommand> command = createCommand(type);
    if (command)
        command->setServices(services);
    return command;
}

std::vector<CommandType> batchCommandTypes() {
    std::vector<CommandType> types;
    for (int position = 1;; ++position) {
        const auto holder =
            std::find_if(command_types::kRows.begin(), command_types::kRows.end(),
                         [position](const CommandTypeRow& row) { return row.batchPosition == position; });
        if (holder == command_types::kRows.end())
            return types;
        types.push_back(holder->type);
    }
}

bool commandApplies(CommandType type, const std::shared_ptr<Chunk>& chunk,
                    const std::shared_ptr<Workspace>& workspace) {
    const CommandTypeRow& row = commandTypeRow(type);
    if (row.scope == DocumentScope)
        return row.appliesToDocument ? row.appliesToDocument(workspace) : true;
    return row.appliesToChunk ? row.appliesToChunk(chunk) : true;
}
