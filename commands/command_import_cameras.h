// Camera orientations brought into a chunk from an exchange file: interactively, with the format
// taken from the file dialog's filter, or as a batch job that then matches the photos and
// triangulates the tie points.
#pragma once

#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "commands/batch_parameter.h"
#include "commands/command.h"
#include "exports/export_tasks.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_triangulate_points.h"

class Chunk;

namespace import_cameras {

// The file filters in the order offered; a format code is its position.
QStringList formatFilters();
// The position of the filter; previous when it is none of them.
int formatOfFilter(const QString& filter, int previous);

}  // namespace import_cameras

// The file and its format asked (and, for BINGO files, the distortion grids); the import task's
// own run. The file is read and checked before the chunk's old orientation is dropped.
class CommandImportCameras : public AbstractCommand {
public:
    // A chunk with at least one camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    AbstractTask* task() override { return &task_; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // When the run fails, a box with the file and the reason the import printed, then "Can't
    // import cameras"; the printed lines as its details.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    TaskImportCameras task_;
};

// A batch job: cameras from a camera XML file, then matching on every frame and triangulation.
// It asks nothing; the job's parameters set the file and the matching.
class CommandBatchImportCameras : public AbstractCommand {
public:
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // Always false: the job is set up by the batch editor only.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Import on 0-10 % of the progress, matching on 10-90 %, triangulation on 90-100 %. A file
    // that cannot be imported stops the run before anything of the chunk is dropped.
    bool processChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    // "ImportCameras" for the chunks, "MatchPhotos" for every frame of them, "TriangulatePoints".
    bool createChunkJobs(std::vector<BatchTaskSpec>& records,
                         const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // As CommandImportCameras's, for the job's file.
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;
    // The matching parameters a job does not edit: trees, neighbour checks, neighbours, network
    // distribution.
    void loadSettings(QSettings& settings) override;
    // Path and Image Matching (Accuracy, Preselect image pairs, Key point limit, Tie point
    // limit, Constrain features by mask).
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;

    TaskImportCameras importTask_;
    TaskMatchPhotos matchTask_;
    TaskTriangulatePoints triangulateTask_;
    BatchParameter pathRecord_;
    BatchEntries batch_;
};
