// The import and export tasks as the task factory knows them: each class answers its type id,
// name and level and has no parameters yet, so every apply operation does nothing (false).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/tie_points/world_transform.h"
#include "tasks/task.h"

// The cameras of a chunk written to path in one of nine formats (camera_exchange::
// CameraExportFormat); the transform maps internal to output coordinates (unused by the XML).
// False for a format outside 0..8, a file that cannot be opened or a failing writer.
class TaskExportCameras : public AbstractTask {
public:
    int type() const override { return 11; }
    std::string name() const override { return "ExportCameras"; }
    int level() const override { return ChunkLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    void encodeParams(TaskParams& params) const override;
    // While a network data root is set, a path leaving it is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    std::string path;
    std::int32_t format = 0;
    std::int32_t precision = 6;
    bool binary = false;  // travels with the parameters; no writer reads it
    WorldTransform transform;
    std::int32_t order_transform = 0;  // travels with the parameters; no writer reads it
    std::int32_t order_rotate = 0;

private:
    bool pathRefused_ = false;
};

class TaskExportDem : public AbstractTask {
public:
    int type() const override { return 12; }
    std::string name() const override { return "ExportDem"; }
    int level() const override { return FrameLevel; }
};

class TaskExportDepth : public AbstractTask {
public:
    int type() const override { return 13; }
    std::string name() const override { return "ExportDepth"; }
    int level() const override { return FrameLevel; }
};

class TaskExportMasks : public AbstractTask {
public:
    int type() const override { return 14; }
    std::string name() const override { return "ExportMasks"; }
    int level() const override { return FrameLevel; }
};

// A frame's tie-point and marker measurements as a BINGO (0), ORIMA (1) or PATB (2) image
// coordinate file, and for BINGO the camera and GPS/IMU companion files, whose relative paths are
// joined to the folder of path.
class TaskExportMatches : public AbstractTask {
public:
    int type() const override { return 15; }
    std::string name() const override { return "ExportMatches"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    void encodeParams(TaskParams& params) const override;
    // While a network data root is set, an output path or a companion path (joined to the
    // output's folder) leaving it is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    std::string path;
    std::int32_t format = 0;
    std::int32_t precision = 3;
    bool export_points = true;
    bool export_markers = false;
    bool use_labels = false;
    bool bingo_export_geoin = true;
    bool bingo_export_gps = false;
    std::string bingo_path_geoin = "geoin.dat";
    std::string bingo_path_gps = "gps-imu.dat";

private:
    bool pathRefused_ = false;
};

class TaskExportModel : public AbstractTask {
public:
    int type() const override { return 16; }
    std::string name() const override { return "ExportModel"; }
    int level() const override { return FrameLevel; }
};

class TaskExportModelTiles : public AbstractTask {
public:
    int type() const override { return 17; }
    std::string name() const override { return "ExportModelTiles"; }
    int level() const override { return FrameLevel; }
};

class TaskExportOrthophoto : public AbstractTask {
public:
    int type() const override { return 18; }
    std::string name() const override { return "ExportOrthophoto"; }
    int level() const override { return FrameLevel; }
};

class TaskExportPanorama : public AbstractTask {
public:
    int type() const override { return 19; }
    std::string name() const override { return "ExportPanorama"; }
    int level() const override { return FrameLevel; }
};

class TaskExportPoints : public AbstractTask {
public:
    int type() const override { return 20; }
    std::string name() const override { return "ExportPoints"; }
    int level() const override { return FrameLevel; }
};

class TaskExportReport : public AbstractTask {
public:
    int type() const override { return 21; }
    std::string name() const override { return "ExportReport"; }
    int level() const override { return FrameLevel; }
};

// Camera orientations replaced from a file (camera_exchange::importCameras): path may hold
// file-name template fields; the distortion grids serve the BINGO format. Paths travel relative
// to the network data root.
class TaskImportCameras : public AbstractTask {
public:
    int type() const override { return 22; }
    std::string name() const override { return "ImportCameras"; }
    int level() const override { return ChunkLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    bool applyToChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    void encodeParams(TaskParams& params) const override;
    // "distortion_grids" is one text split at ";"; a path leaving a set network data root is
    // refused and the task then fails.
    void decodeParams(const TaskParams& params) override;

    std::string path;
    std::int32_t format = 0;
    std::vector<std::string> distortion_grids;

private:
    bool pathRefused_ = false;
};

class TaskImportMasks : public AbstractTask {
public:
    int type() const override { return 23; }
    std::string name() const override { return "ImportMasks"; }
    int level() const override { return FrameLevel; }
};

class TaskImportModel : public AbstractTask {
public:
    int type() const override { return 24; }
    std::string name() const override { return "ImportModel"; }
    int level() const override { return FrameLevel; }
};

class TaskInvertMasks : public AbstractTask {
public:
    int type() const override { return 25; }
    std::string name() const override { return "InvertMasks"; }
    int level() const override { return FrameLevel; }
};

class TaskUndistortPhotos : public AbstractTask {
public:
    int type() const override { return 37; }
    std::string name() const override { return "UndistortPhotos"; }
    int level() const override { return FrameLevel; }
};

// Puts the creators of these classes into their rows of the task factory. Called once at
// start-up by the programs, like the registration of the project stores.
void registerExportTasks();
