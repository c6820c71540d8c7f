// The command classes by type id with their scopes and tasks, built with their defaults. Each
// holds its task by value; commands of two tasks run them in sequence and send one record each.
// Taskless commands do their work in their own configuration or runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/batch_parameter.h"
#include "commands/camera_scope_commands.h"
#include "commands/command.h"
#include "commands/command_analyze_photos.h"
#include "commands/command_build_dense_cloud.h"
#include "commands/command_load_project.h"
#include "commands/command_save_project.h"
#include "commands/command_upload_model.h"
#include "commands/export_command.h"
#include "document/chunk.h"
#include "exports/export_tasks.h"
#include "foundation/progress.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_align_chunks.h"
#include "tasks/task_analyze_photos.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_classify_ground_points.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_detect_markers.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_merge_chunks.h"
#include "tasks/task_optimize_cameras.h"
#include "tasks/task_project.h"
#include "tasks/task_refine_markers.h"
#include "tasks/task_select_masked_points.h"
#include "tasks/task_track_markers.h"
#include "tasks/task_triangulate_points.h"

template <class Task>
class SingleTaskCommand : public AbstractCommand {
public:
    AbstractTask* task() override { return &task_; }
    Task task_;
};

// The settings operations (loadSettings) copy from the settings only what a batch job does not
// edit: the stored values are loaded into a scratch task at its defaults, and just those
// parameters are taken over.

// The batch parameter records a command's batch-parameter operation fills; empty until then.
template <std::size_t N>
using BatchSlots = std::array<BatchParameter, N>;

// Both tasks run on the chunk, the second only when the first succeeded, each on its share of the
// progress; each sends a record of its own. Neither is task(), which names a command's only task.
template <class FirstTask, class SecondTask>
class TwoTaskCommand : public AbstractCommand {
public:
    bool useNetwork(const std::shared_ptr<Workspace>& workspace) override {
        return networkApplies(workspace);
    }
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override {
        return runInSequence(chunk, progress, 50);
    }
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override {
        return appendChunkRecord(&firstTask_, records, chunks) &&
               appendChunkRecord(&secondTask_, records, chunks);
    }
    FirstTask firstTask_;
    SecondTask secondTask_;

protected:
    // One task's run on the chunk (over the frames of selectFrames for a frame task).
    virtual bool runStep(AbstractTask* task, const std::shared_ptr<Chunk>& chunk,
                         ProgressCallback* progress) {
        return runTaskOnChunk(task, chunk, progress);
    }
    // The first task on 0..split percent, then the second on split..100.
    bool runInSequence(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress, double split) {
        ProgressCallbackAdaptor first(progress, 0, split, false);
        if (!runStep(&firstTask_, chunk, progress ? &first : nullptr))
            return false;
        ProgressCallbackAdaptor second(progress, split, 100, false);
        return runStep(&secondTask_, chunk, progress ? &second : nullptr);
    }
};

class CommandAlignCameras : public SingleTaskCommand<TaskAlignCameras> {
public:
    // The cameras to align with those aligned already; empty: the chunk's enabled cameras.
    explicit CommandAlignCameras(const std::set<std::int32_t>& cameraKeys = {}) {
        task_.cameras = cameraKeys;
    }
    int type() const override { return 0; }
    int scope() const override { return ChunkScope; }
    // No dialog: the alignment settings only.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // No photo check (the matches are made); "Can't align photos" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;
};

// Chunks placed in one frame by points, markers or cameras; the matching settings are shared
// with the photo alignment, "main/match_select_pairs" read and written as a flag here.
class CommandAlignChunks : public SingleTaskCommand<TaskAlignChunks> {
public:
    // At least two chunks with a sparse point cloud.
    static bool isApplicable(const std::shared_ptr<Workspace>& workspace);
    int type() const override { return 1; }
    int scope() const override { return DocumentScope; }
    bool configureDocument(const std::shared_ptr<Workspace>& workspace) override;
    // "Can't align chunks" when the run fails.
    bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) override;
    // General (Method, Reference chunk: "None" = -1, then the open workspace's chunks by key)
    // and Image Matching (Accuracy, Point limit, Preselect image pairs, Constrain features by mask).
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // General, Image Matching, Method, Reference chunk, Accuracy, Point limit, Preselect image
    // pairs, Constrain features by mask.
    BatchSlots<8> batchSlots;
};

// Alignment from scratch: every earlier result of the chunk cleared, then matching on 0-75 % of
// the progress and alignment on 75-100 %. The network records cover every frame.
class CommandAlignPhotos : public TwoTaskCommand<TaskMatchPhotos, TaskAlignCameras> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 2; }
    int scope() const override { return ChunkScope; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // General, Advanced, Accuracy, Pair preselection, Key point limit, Tie point limit,
    // Constrain features by mask.
    BatchSlots<7> batchSlots;

protected:
    // Settings, dialog and, only when it was accepted, the settings written back.
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

class CommandAssignPointClass : public AbstractCommand {
public:
    int type() const override { return 4; }
    int scope() const override { return ChunkScope; }
};

class CommandBatchImportCameras : public SingleTaskCommand<TaskImportCameras> {
public:
    int type() const override { return 5; }
    int scope() const override { return ChunkScope; }
};

class CommandBuildModel : public SingleTaskCommand<TaskBuildModel> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 7; }
    int scope() const override { return ChunkScope; }
    std::set<std::size_t> frameSelection() const override { return frames; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    // General, Advanced, Surface type, Source data, Face count, Custom face count, Interpolation,
    // Point classes.
    BatchSlots<8> batchSlots;

protected:
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

// The UV atlas on 0-50 % of the progress (skipped in mode 0, "Keep uv"), then the texture; both
// over the chosen frames, and both sent as records in every mode. The texture task's cameras are
// empty except in mode 4 (single camera), where they hold just the UV task's camera.
class CommandBuildTexture : public TwoTaskCommand<TaskBuildUV, TaskBuildTexture> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 8; }
    int scope() const override { return ChunkScope; }
    // The frames of the frame choice, for the runs and records of both tasks.
    std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    // General, Advanced, Mapping mode, Texture from, Blending mode, Texture size, Texture count,
    // Color correction.
    BatchSlots<8> batchSlots;

protected:
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

// Matching on 0-90 % of the progress, then the tie points triangulated from the matches for the
// orientations the chunk holds; only the sparse point clouds are cleared first.
class CommandBuildPoints : public TwoTaskCommand<TaskMatchPhotos, TaskTriangulatePoints> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 9; }
    int scope() const override { return ChunkScope; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;

protected:
    // As the photo alignment, with "filter_mask" set to whether a camera of the chunk has a mask.
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

class CommandClassifyGroundPoints : public SingleTaskCommand<TaskClassifyGroundPoints> {
public:
    int type() const override { return 10; }
    int scope() const override { return ChunkScope; }
    BatchSlots<4> batchSlots;
};

class CommandCloseHoles : public AbstractCommand {
public:
    int type() const override { return 11; }
    int scope() const override { return ChunkScope; }
};

class CommandDecimateModel : public SingleTaskCommand<TaskDecimateModel> {
public:
    int type() const override { return 12; }
    int scope() const override { return ChunkScope; }
    std::set<std::size_t> frameSelection() const override { return frames; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    std::set<std::size_t> frames;
    BatchSlots<1> batchSlots;

protected:
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

class CommandDetectMarkers : public SingleTaskCommand<TaskDetectMarkers> {
public:
    int type() const override { return 13; }
    int scope() const override { return ChunkScope; }
};

// The file and format asked, the format's own options, and the output transform of the chunk:
// local east-north-up at the chunk origin, or a chosen georeferenced system.
class CommandExportCameras : public ExportCommand<SingleTaskCommand<TaskExportCameras>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 14; }
    int scope() const override { return ChunkScope; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
};

// The DEM of the active frame as a georeferenced raster; resolution estimated first when the
// chunk is referenced.
class CommandExportDem : public ExportCommand<SingleTaskCommand<TaskExportDem>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 15; }
    int scope() const override { return ChunkScope; }
    std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // Both resolutions from the model's, times the chunk scale; false for a zero estimate.
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, No-data value, Crop invalid DEM, Projection, Write World file, Split in
    // blocks, Block width, Block height, Use custom region, Region min X, min Y, max X, max Y.
    BatchSlots<14> batchSlots;
};

// The DEM of every frame as a KMZ pyramid in WGS 84; one file per frame when there are several.
class CommandExportDemKml : public ExportCommand<SingleTaskCommand<TaskExportDem>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    CommandExportDemKml();
    int type() const override { return 16; }
    int scope() const override { return ChunkScope; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, No-data value, Crop invalid DEM.
    BatchSlots<4> batchSlots;
};

class CommandExportMarkers : public AbstractCommand {
public:
    int type() const override { return 18; }
    int scope() const override { return ChunkScope; }
    std::string path;
};

class CommandExportMatches : public ExportCommand<SingleTaskCommand<TaskExportMatches>> {
public:
    int type() const override { return 20; }
    int scope() const override { return ChunkScope; }
};

// Defined in commands/command_export_model.cpp.
class CommandExportModel : public ExportCommand<SingleTaskCommand<TaskExportModel>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 21; }
    int scope() const override { return ChunkScope; }
    void loadSettings(QSettings& settings) override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // One file per frame of the selection (every frame when empty), numbered past one frame.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // One record per file, numbered as the local run numbers them.
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    BatchSlots<11> batchSlots;
};

// A tiled model of the dense cloud; the pixel size estimated first, the tile size asked.
class CommandExportModelTiles : public ExportCommand<SingleTaskCommand<TaskExportModelTiles>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 22; }
    int scope() const override { return ChunkScope; }
    void loadSettings(QSettings& settings) override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // The active frame's mosaic resolution times the chunk scale; false when that is zero.
    bool estimatePixelSize(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Pixel size, Tile size.
    BatchSlots<3> batchSlots;
};

// The orthomosaic of the active frame as a georeferenced image.
class CommandExportOrthophoto : public ExportCommand<SingleTaskCommand<TaskExportOrthophoto>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 23; }
    int scope() const override { return ChunkScope; }
    std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, Blending mode, Color correction, then as the DEM from Projection on.
    BatchSlots<14> batchSlots;
};

// The orthomosaic of every frame as a KMZ pyramid in WGS 84; one file per frame when there are
// several.
class CommandExportOrthophotoKml : public ExportCommand<SingleTaskCommand<TaskExportOrthophoto>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    CommandExportOrthophotoKml();
    int type() const override { return 24; }
    int scope() const override { return ChunkScope; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, Blending mode, Color correction.
    BatchSlots<4> batchSlots;
};

class CommandExportPanorama : public ExportCommand<AbstractCommand> {
public:
    int type() const override { return 25; }
    int scope() const override { return ChunkScope; }
};

// Defined in commands/command_export_points.cpp.
class CommandExportPoints : public ExportCommand<SingleTaskCommand<TaskExportPoints>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 26; }
    int scope() const override { return ChunkScope; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    // Block sizes that are not positive and finite are refused: the task keeps its own.
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    BatchSlots<12> batchSlots;
};

class CommandExportReport : public ExportCommand<SingleTaskCommand<TaskExportReport>> {
public:
    int type() const override { return 27; }
    int scope() const override { return ChunkScope; }
    BatchSlots<1> batchSlots;
};

class CommandExportTexture : public ExportCommand<AbstractCommand> {
public:
    int type() const override { return 28; }
    int scope() const override { return ChunkScope; }
    std::string path;
    std::set<std::size_t> frames;
    BatchSlots<1> batchSlots;
};

class CommandImportCameras : public SingleTaskCommand<TaskImportCameras> {
public:
    int type() const override { return 29; }
    int scope() const override { return ChunkScope; }
};

class CommandImportMarkers : public AbstractCommand {
public:
    int type() const override { return 30; }
    int scope() const override { return ChunkScope; }
    std::string path;
};

class CommandImportModel : public SingleTaskCommand<TaskImportModel> {
public:
    int type() const override { return 32; }
    int scope() const override { return ChunkScope; }
    std::map<std::size_t, std::string> framePaths;  // file by frame position
};

class CommandImportTexture : public AbstractCommand {
public:
    int type() const override { return 33; }
    int scope() const override { return ChunkScope; }
    std::map<std::size_t, std::string> framePaths;  // file by frame position
};

// The chunks checked in its dialog merged into a new chunk.
class CommandMergeChunks : public SingleTaskCommand<TaskMergeChunks> {
public:
    // More than one chunk.
    static bool isApplicable(const std::shared_ptr<Workspace>& workspace);
    int type() const override { return 36; }
    int scope() const override { return DocumentScope; }
    // The chunk set emptied, then the dialog, which needs at least two checked chunks.
    bool configureDocument(const std::shared_ptr<Workspace>& workspace) override;
    // "Can't merge chunks" when the run fails.
    bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) override;
    // Merge dense clouds, Merge models, Merge markers; the chunk set is not a batch parameter.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    BatchSlots<3> batchSlots;
};

// Area and volume of the current model, shown in a dialog; type and scope are the base's.
class CommandMeasureAreaVolume : public AbstractCommand {};

// Bundle adjustment of an aligned chunk with the chosen calibration parameters; asks before
// running when some aligned camera has fewer than 3 projections, as those will be reset.
class CommandOptimizeCameras : public SingleTaskCommand<TaskOptimizeCameras> {
public:
    // Some frame has tie points and some camera is aligned.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    int type() const override { return 37; }
    int scope() const override { return ChunkScope; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't optimize photo alignment" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    // Fit f, Fit aspect, Fit cx, cy, Fit skew, Fit k1, k2, k3, Fit p1, p2, Fit k4.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    BatchSlots<7> batchSlots;
};

class CommandRefineMarkers : public SingleTaskCommand<TaskRefineMarkers> {
public:
    int type() const override { return 38; }
    int scope() const override { return ChunkScope; }
};

class CommandResetPointClasses : public AbstractCommand {
public:
    int type() const override { return 39; }
    int scope() const override { return ChunkScope; }
    std::set<std::int32_t> classes;  // the classes to reset; empty until the dialog fills it
};

class CommandSelectMaskedPoints : public SingleTaskCommand<TaskSelectMaskedPoints> {
public:
    int type() const override { return 41; }
    int scope() const override { return ChunkScope; }
};

class CommandThinPoints : public AbstractCommand {
public:
    int type() const override { return 42; }
    int scope() const override { return ChunkScope; }
    std::int32_t pointLimit = 1000;  // tie points kept per photo
};

class CommandTrackMarkers : public SingleTaskCommand<TaskTrackMarkers> {
public:
    int type() const override { return 43; }
    int scope() const override { return ChunkScope; }
};

class CommandUndistortPhotos : public ExportCommand<SingleTaskCommand<TaskUndistortPhotos>> {
public:
    int type() const override { return 44; }
    int scope() const override { return ChunkScope; }
};
