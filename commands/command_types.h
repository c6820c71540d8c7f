// The command table: one row per command kind, by the type id that batch lists store (0 to 45;
// not task type ids). A row holds everything the program needs to know of a kind without its
// class: name, display name, scope, factory, applicability, the run wrapper's failure text and
// photo check. The batch editor, the window's launchers, enabling rules and context menus, and
// the base command's type and scope all read it, so a kind's facts are written here only.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "commands/command.h"

class Chunk;
class UiServices;
class Workspace;

// The stored numbers are the enumerators' values; never renumber.
enum class CommandType : int {
    AlignCameras = 0,
    AlignChunks = 1,
    AlignPhotos = 2,
    AnalyzePhotos = 3,
    AssignPointClass = 4,
    BatchImportCameras = 5,
    BuildDenseCloud = 6,
    BuildModel = 7,
    BuildTexture = 8,
    BuildPoints = 9,
    ClassifyGroundPoints = 10,
    CloseHoles = 11,
    DecimateModel = 12,
    DetectMarkers = 13,
    ExportCameras = 14,
    ExportDem = 15,
    ExportDemKml = 16,
    ExportDepth = 17,
    ExportMarkers = 18,
    ExportMasks = 19,
    ExportMatches = 20,
    ExportModel = 21,
    ExportModelTiles = 22,
    ExportOrthophoto = 23,
    ExportOrthophotoKml = 24,
    ExportPanorama = 25,
    ExportPoints = 26,
    ExportReport = 27,
    ExportTexture = 28,
    ImportCameras = 29,
    ImportMarkers = 30,
    ImportMasks = 31,
    ImportModel = 32,
    ImportTexture = 33,
    InvertMasks = 34,
    LoadProject = 35,
    MergeChunks = 36,
    OptimizeCameras = 37,
    RefineMarkers = 38,
    ResetPointClasses = 39,
    SaveProject = 40,
    SelectMaskedPoints = 41,
    ThinPoints = 42,
    TrackMarkers = 43,
    UndistortPhotos = 44,
    UploadModel = 45,
};

constexpr int kCommandTypeCount = 46;

struct CommandTypeRow {
    CommandType type;
    // The class name without its "Command" prefix ("BuildDenseCloud").
    const char* name;
    // Source text in the context "BatchProcessDialog"; null where the kind has none.
    const char* displayName;
    CommandScope scope;
    // The kind's place in the batch editor's type list, from 1; 0 where the editor does not offer it.
    int batchPosition;
    // A new command of the kind with its constructor defaults (empty keys, paths and texts).
    std::shared_ptr<AbstractCommand> (*create)();
    // Whether the command is of this kind (or derived from it).
    bool (*isKind)(const AbstractCommand& command);
    // The kind's own test on the active chunk (chunk kinds) or the workspace (document kinds);
    // null where it has none: the command then decides when it runs.
    bool (*appliesToChunk)(const std::shared_ptr<Chunk>& chunk);
    bool (*appliesToDocument)(const std::shared_ptr<Workspace>& workspace);
    // The shared run wrapper's warning when the local run fails (context "Errors"); null for kinds
    // that run without the wrapper and word their own failures.
    const char* failure;
    // The wrapper checks the photos of the chunk's active frame before the run.
    bool checksPhotos;
};

// The row of an id; null for any value outside 0 to 45.
const CommandTypeRow* commandTypeRow(int type);
const CommandTypeRow& commandTypeRow(CommandType type);

// The row of the command's kind; null for the classes without an id (the base, the batch
// process, area and volume measurement, marker printing).
const CommandTypeRow* commandTypeRowOf(const AbstractCommand& command);

// The display name, translated in the context "BatchProcessDialog"; empty for the ids without
// one and for any value outside 0 to 45.
QString commandDisplayName(int type);
QString commandDisplayName(CommandType type);

// A new command of the id's class with its constructor defaults; empty for any other value.
// Without services it may be listed, stored and processed, not started.
std::shared_ptr<AbstractCommand> createCommand(int type);
std::shared_ptr<AbstractCommand> createCommand(CommandType type);
// The same, started with the services given.
std::shared_ptr<AbstractCommand> createCommand(CommandType type, UiServices& services);

// The kinds the batch editor offers, in its order.
std::vector<CommandType> batchCommandTypes();

// The row's applicability test on the chunk or the workspace, by the kind's scope; true for a
// kind without a test of its own.
bool commandApplies(CommandType type, const std::shared_ptr<Chunk>& chunk,
                    const std::shared_ptr<Workspace>& workspace);
