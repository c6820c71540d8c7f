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
#include "commands/command_export_panorama.h"
#include "commands/command_import_cameras.h"
#include "commands/command_import_model.h"
#include "commands/command_load_project.h"
#include "commands/command_save_project.h"
#include "commands/command_undistort_photos.h"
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
    bool configureDocument(const std::shared_ptr<Workspace>& workspace) override;
    // "Can't align chunks" when the run fails.
    bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) override;
    // General (Method, Reference chunk: "None" = -1, then the open workspace's chunks by key)
    // and Image Matching (Accuracy, Point limit, Preselect image pairs, Constrain features by mask).
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    BatchEntries batch_;
};

// Alignment from scratch on a working copy of the chunk (no tie points, alignment or region):
// matching on 0-75 % of the progress and alignment on 75-100 %; the copy's result replaces the
// chunk's alignment, tie points and products only when both succeed. The network records cover
// every frame.
class CommandAlignPhotos : public TwoTaskCommand<TaskMatchPhotos, TaskAlignCameras> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // General (Accuracy, Pair preselection) and Advanced (Key point limit, Tie point limit,
    // Constrain features by mask), from the matching task's rows.
    std::vector<BatchEntries::Group> batchLayout();
    BatchEntries batch_;

protected:
    // Settings, dialog and, only when it was accepted, the settings written back.
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
    // The alignment step aligns the working copy in place (TaskAlignCameras::alignWorkingCopy).
    bool runStep(AbstractTask* task, const std::shared_ptr<Chunk>& chunk,
                 ProgressCallback* progress) override;
};

// The selected dense-cloud points of the active frame given a class, on the GUI thread without a
// task; optionally only those of one source class. Defined in commands/editing_commands.cpp.
class CommandAssignPointClass : public AbstractCommand {
public:
    // The active frame's dense cloud has a non-empty selection.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The target class from "main/dense_cloud_assign_class", the source "Any class"; the dialog's
    // target written back on acceptance.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // One undo step on the selection; no progress dialog.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    std::int32_t sourceClass = -1;  // -1: points of any class
    std::int32_t targetClass = 0;
};

class CommandBuildModel : public SingleTaskCommand<TaskBuildModel> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    std::set<std::size_t> frameSelection() const override { return frames; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    // General (Surface type, Source data, Face count, Custom face count) and Advanced
    // (Interpolation, Point classes), from the task's rows.
    std::vector<BatchEntries::Group> batchLayout();
    BatchEntries batch_;

protected:
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

// The UV atlas on 0-50 % of the progress (skipped in mode 0, "Keep uv"), then the texture; both
// over the chosen frames, and both sent as records in every mode. The texture task's cameras are
// empty except in mode 4 (single camera), where they hold just the UV task's camera.
class CommandBuildTexture : public TwoTaskCommand<TaskBuildUV, TaskBuildTexture> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The frames of the frame choice, for the runs and records of both tasks.
    std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    // General (Mapping mode, Texture from, Blending mode, Texture size, Texture count) and
    // Advanced (Color correction), from the rows of both tasks.
    std::vector<BatchEntries::Group> batchLayout();
    BatchEntries batch_;

protected:
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

// Matching on 0-90 % of the progress, then the tie points triangulated from the matches for the
// orientations the chunk holds, on a working copy without tie points whose new ones replace the
// chunk's only when both steps succeed.
class CommandBuildPoints : public TwoTaskCommand<TaskMatchPhotos, TaskTriangulatePoints> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    void loadSettings(QSettings& settings) override;

protected:
    // As the photo alignment, with "filter_mask" set to whether a camera of the chunk has a mask.
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

// Ground and low points of a referenced chunk's dense clouds over the frames of the dialog's
// choice; always into classes 2 and 7. Defined in commands/editing_commands.cpp.
class CommandClassifyGroundPoints : public SingleTaskCommand<TaskClassifyGroundPoints> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    std::set<std::size_t> frameSelection() const override { return frames; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't classify dense cloud" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    // From, Max angle (deg), Max distance (m), Cell size (m); flat.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    BatchEntries batch_;
};

// Repairs the topology of the active frame's mesh, then closes its holes in a dialog.
class CommandCloseHoles : public AbstractCommand {
public:
    // The chunk's active frame has a mesh.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The topology fix ("Can't fix mesh"), which stays whatever follows, the hole search ("Can't
    // close holes"), the mesh in the view, then the dialog: true when it was accepted.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
};

class CommandDecimateModel : public SingleTaskCommand<TaskDecimateModel> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    std::set<std::size_t> frameSelection() const override { return frames; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't decimate model" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    // Face count, at the top level.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    BatchEntries batch_;

protected:
    bool configureParameters(const std::shared_ptr<Chunk>& chunk);
};

// Coded targets found in the photos of the frames of the dialog's choice. "targets/target_extended"
// is read, never written. Defined in commands/editing_commands.cpp.
class CommandDetectMarkers : public SingleTaskCommand<TaskDetectMarkers> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    std::set<std::size_t> frameSelection() const override { return frames; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't detect markers" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    std::set<std::size_t> frames;
};

// The file and format asked, the format's own options, and the output transform of the chunk:
// local east-north-up at the chunk origin, or a chosen georeferenced system.
class CommandExportCameras : public ExportCommand<SingleTaskCommand<TaskExportCameras>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The one file.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
};

// The batch editor's records of a raster export: its rows' entries and those that come from no
// row, the output path and, for the plain exports, the projection and the custom region with its
// corners.
struct RasterBatchRecords {
    BatchParameter path;
    BatchParameter projection;
    BatchParameter customRegion;
    std::array<BatchParameter, 4> corners;
    BatchEntries entries;
};

// The DEM of the active frame as a georeferenced raster; resolution estimated first when the
// chunk is referenced.
class CommandExportDem : public ExportCommand<SingleTaskCommand<TaskExportDem>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The image with its world and projection files, or every block of the split.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // Both resolutions from the model's, times the chunk scale; false for a zero estimate.
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, No-data value, Crop invalid DEM, Projection, Write World file, Split in
    // blocks, Block width, Block height, Use custom region, Region min X, min Y, max X, max Y.
    RasterBatchRecords batch_;
};

// The DEM of every frame as a KMZ pyramid in WGS 84; one file per frame when there are several.
class CommandExportDemKml : public ExportCommand<SingleTaskCommand<TaskExportDem>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    CommandExportDemKml();
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The archive of each frame.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, No-data value, Crop invalid DEM.
    RasterBatchRecords batch_;
};

// The chunk's markers written to the exchange XML on the GUI thread, without a task or the
// progress dialog. Defined in commands/marker_exchange_commands.cpp.
class CommandExportMarkers : public AbstractCommand {
public:
    // The chunk has at least one marker.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // Asks for the file (folder key "default"); false and silent when not applicable or cancelled.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The one file.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // Writes the file; a file that cannot be opened, a writer that fails or a stream that reports
    // a failure once closed shows "Can't export markers" and gives false.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    std::string path;
};

// Tie points and markers for outside aerial-triangulation programs (BINGO, ORIMA, PATB). Past one
// frame every frame gets files of its own, numbered by frame, locally and in the network records.
// Defined in commands/command_export_matches.cpp.
class CommandExportMatches : public ExportCommand<SingleTaskCommand<TaskExportMatches>> {
public:
    // The chunk's active frame has a sparse point cloud.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The match file of each frame with tie points and its BINGO companions.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // Every frame with a sparse point cloud, each on its share of the progress; the first that
    // fails ends the run with false.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // One record per frame, numbered as the local run numbers them.
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
};

// Defined in commands/command_export_model.cpp.
class CommandExportModel : public ExportCommand<SingleTaskCommand<TaskExportModel>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    void loadSettings(QSettings& settings) override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The model file of each frame, OBJ's material file and the pages written beside the model.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // One file per frame of the selection (every frame when empty), numbered past one frame.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // One record per file, numbered as the local run numbers them.
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    // Path, Mesh format, Texture format, Binary encoding, Precision, Comment, Textures, Vertex
    // normals, Vertex colors, Cameras, Coordinate System.
    BatchParameter pathRecord_;
    BatchParameter coordinatesRecord_;
    BatchEntries batch_;
};

// A tiled model of the dense cloud; the pixel size estimated first, the tile size asked.
class CommandExportModelTiles : public ExportCommand<SingleTaskCommand<TaskExportModelTiles>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    void loadSettings(QSettings& settings) override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The one file.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // The active frame's mosaic resolution times the chunk scale; false when that is zero.
    bool estimatePixelSize(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Pixel size, Tile size.
    BatchParameter pathRecord_;
    BatchEntries batch_;
};

// The orthomosaic of the active frame as a georeferenced image.
class CommandExportOrthophoto : public ExportCommand<SingleTaskCommand<TaskExportOrthophoto>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The image with its world and projection files, or every block of the split.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, Blending mode, Color correction, then as the DEM from Projection on.
    RasterBatchRecords batch_;
};

// The orthomosaic of every frame as a KMZ pyramid in WGS 84; one file per frame when there are
// several.
class CommandExportOrthophotoKml : public ExportCommand<SingleTaskCommand<TaskExportOrthophoto>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    CommandExportOrthophotoKml();
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The archive of each frame.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    bool estimateResolution(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Path, Resolution, Blending mode, Color correction.
    RasterBatchRecords batch_;
};

// Defined in commands/command_export_points.cpp.
class CommandExportPoints : public ExportCommand<SingleTaskCommand<TaskExportPoints>> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The file of each frame, or every block of each frame's split.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    QList<BatchParameter*> batchParameters() override;
    // Block sizes that are not positive and finite are refused: the task keeps its own.
    void applyBatchParameters() override;
    std::set<std::size_t> frames;
    // Path, Format, Source data, Binary encoding, Precision, Comment, Point normals, Point colors,
    // Coordinate System, Split in blocks (Block width, Block height).
    std::vector<BatchEntries::Group> batchLayout();
    BatchParameter pathRecord_;
    BatchParameter coordinatesRecord_;
    BatchEntries batch_;
};

// The PDF processing report of the chunk's active frame only, also in batch and network jobs.
// Defined in commands/command_export_texture_report.cpp.
class CommandExportReport : public ExportCommand<SingleTaskCommand<TaskExportReport>> {
public:
    // The chunk transform is complete and the active frame has a tie-point cloud.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The active frame's key alone.
    std::set<std::int32_t> selectFrames(const std::shared_ptr<Chunk>& chunk) const override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The report of the active frame.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // Path.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    BatchSlots<1> batchSlots;
};

// The texture pages of each chosen frame's model as image files in the format of the path's
// extension; no task, so network processing gets no record from it.
// Defined in commands/command_export_texture_report.cpp.
class CommandExportTexture : public ExportCommand<AbstractCommand> {
public:
    // Some frame has a model with a texture page.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The active frame must have a textured model; the frames are asked only past one frame.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Every page of each chosen frame's textured model.
    WriteSet filesToWrite(const std::shared_ptr<Chunk>& chunk) override;
    // Each chosen frame with a textured model: the path numbered by frame past one frame, then
    // its template fields expanded for the frame; false at the first page that is not written.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // Path; applying it chooses every frame.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    std::string path;
    std::set<std::size_t> frames;
    BatchSlots<1> batchSlots;
};

// Markers and scale bars of an exchange XML file merged into the chunk on the calling thread,
// without a task or the progress dialog. Defined in commands/marker_exchange_commands.cpp.
class CommandImportMarkers : public AbstractCommand {
public:
    // The chunk has at least one camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // Asks for the file (no folder key); false and silent when not applicable or cancelled.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Reads the file; one that cannot be read or that the reader refuses shows the file and the
    // reason, then "Can't import markers", and gives false, the chunk unchanged.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    std::string path;
};

// The chunks checked in its dialog merged into a new chunk.
class CommandMergeChunks : public SingleTaskCommand<TaskMergeChunks> {
public:
    // More than one chunk.
    static bool isApplicable(const std::shared_ptr<Workspace>& workspace);
    // The chunk set emptied, then the dialog, which needs at least two checked chunks.
    bool configureDocument(const std::shared_ptr<Workspace>& workspace) override;
    // "Can't merge chunks" when the run fails.
    bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) override;
    // Merge dense clouds, Merge models, Merge markers; the chunk set is not a batch parameter.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    BatchEntries batch_;
};

// Area and volume of the current model, shown in a dialog; type and scope are the base's.
class CommandMeasureAreaVolume : public AbstractCommand {
public:
    // The chunk has a scaled transform and its active frame a mesh.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // Prints "Area: " and "Volume: " lines and shows the dialog; "Can't perform measurement" when
    // the measurement fails, false without a message when not applicable.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
};

// Bundle adjustment of an aligned chunk with the chosen calibration parameters; asks before
// running when some aligned camera has fewer than 3 projections, as those will be reset.
class CommandOptimizeCameras : public SingleTaskCommand<TaskOptimizeCameras> {
public:
    // Some frame has tie points and some camera is aligned.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't optimize photo alignment" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    // Fit f, Fit aspect, Fit cx, cy, Fit skew, Fit k1, k2, k3, Fit p1, p2, Fit k4.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    BatchEntries batch_;
};

// The selected markers' projections refined in every frame, after the user confirmed. Defined in
// commands/editing_commands.cpp.
class CommandRefineMarkers : public SingleTaskCommand<TaskRefineMarkers> {
public:
    // A camera and a selected marker.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't refine markers" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
};

// The points of the chosen classes of the active frame's dense cloud put back to class 0, one undo
// step per class, on the GUI thread without a task. Defined in commands/editing_commands.cpp.
class CommandResetPointClasses : public AbstractCommand {
public:
    // The active frame has a dense cloud.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // No progress dialog.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    std::set<std::int32_t> classes;  // the classes to reset; empty until the dialog fills it
};

// The dense-cloud points inside the masks of the chosen cameras selected. Defined in
// commands/editing_commands.cpp.
class CommandSelectMaskedPoints : public SingleTaskCommand<TaskSelectMaskedPoints> {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The chunk's selected cameras offered; the softness kept as text.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't select dense points" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
};

// Every frame's tie points cut to the best ones per photo, up to the limit it shares with photo
// matching ("main/match_tiepoint_limit"); no task. Defined in commands/editing_commands.cpp.
class CommandThinPoints : public AbstractCommand {
public:
    // Some frame has a sparse point cloud.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // A limit that is not a whole number of at least 1 is refused with a warning and not stored.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Frame by frame, progress i x 100 / n before frame i; frames without tie points skipped.
    // False when a frame cannot be thinned; the frames before it stay thinned (see thinnedFrames).
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // "Can't thin points" with the number of frames already thinned when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    std::int32_t pointLimit = 1000;  // tie points kept per photo
    std::size_t thinnedFrames = 0;   // by the last run
};

// The markers' projections tracked from frame to frame over the range asked. Defined in
// commands/editing_commands.cpp.
class CommandTrackMarkers : public SingleTaskCommand<TaskTrackMarkers> {
public:
    // More than one frame and a marker.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // From the active frame to the last; frame numbers outside 1 to the frame count are refused
    // with a warning.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // "Can't track markers" when the run fails.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
};
