// The import and export tasks as the task factory knows them: each class answers its type id,
// name and level. The camera, match, model, point, report, orthophoto and DEM tasks and the
// camera and model imports take their parameters and do their work; the others have no parameters
// yet, so their apply operations do nothing (false).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/tie_points/viewpoint.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/assimp_scene_import.h"
#include "tasks/task.h"

class MeshModel;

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
    const std::vector<TaskParamRow>& paramRows() const override;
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

// The digital elevation model of a frame as GeoTIFF of float elevations, Arc/Info ASCII grid, BIL
// with header or XYZ text (formats 4 to 7), as tiles or as a KMZ archive (formats 4 and 6).
// Defined in exports/raster/raster_export_tasks.cpp.
class TaskExportDem : public AbstractTask {
public:
    int32_t projection_type = 0;  // 0 plane of projection_geo, 1 of projection_planar
    int32_t size_type = 0;        // 0 pixel size from the resolutions, 1 from dimension
    CoordinateSystem projection_geo;
    double projection_planar[16] = {};  // row-major
    double region[4];                   // x0, y0, x1, y1; empty: the model's extent
    int32_t pyramid_levels = 1;
    int32_t tile_width = 1024;
    int32_t tile_height = 1024;
    bool write_tiles = false;
    bool write_kml = false;
    bool write_world = false;
    // The shared default of both raster exports, which every sender and receiver assume; 3
    // holds no elevation, so the callers choose one of 4 to 7 before a run.
    int32_t export_format = 3;
    bool export_kmz = false;
    int32_t kmz_section_depth = 5;
    double resolution = 0;  // metres
    double resolution_x = 0;
    double resolution_y = 0;
    int32_t dimension = 4096;
    float nodata_value = -32767.0f;
    bool crop_borders = true;
    bool tmso_north_up = false;
    std::string path;  // a file-name template
    // The names of files beside path, '|' between them (fileNamesOf), that the client which made
    // the task agreed to replace though nobody named them (the window's Yes); others that exist
    // are kept and the export refused.
    std::string replace_files;

    TaskExportDem();
    ~TaskExportDem() override;
    int type() const override { return 12; }
    int level() const override { return FrameLevel; }
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    // A referenced chunk (translation, rotation and scale set) whose active frame has a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string name() const override { return "ExportDem"; }
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    void decodeParams(const TaskParams& params) override;

private:
    bool pathRefused_ = false;  // the decoded path left the network data root
};

// Metres per unit of crs along x and y (CoordinateSystem::unitScale) at the centre of the bounding
// box of the frame's model under the chunk transform, or at the chunk origin without a model:
// what turns a raster export's default pixel size in metres into units of a geographic system.
std::array<double, 2> rasterUnitScale(const Frame& frame, const CoordinateSystem& crs);

// For each aligned camera of a frame, the frame's model rendered into it: an 8-bit inverse-depth
// picture, the photo without lens distortion (diffuse) and the camera-space normals, each under its
// own file-name template. Defined in exports/images/depth_task.cpp.
class TaskExportDepth : public AbstractTask {
public:
    int type() const override { return 13; }
    std::string name() const override { return "ExportDepth"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // False at once without model, when a rendering fails or, with export_diffuse, for a camera
    // without a readable photo; false at the end when a file could not be written.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    // A path leaving a set network data root is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    bool export_diffuse = true;
    bool export_depth = true;
    bool export_normals = true;
    std::string path_diffuse = "{filename}_diffuse.png";  // file-name templates
    std::string path_depth = "{filename}_depth.png";
    std::string path_normals = "{filename}_normals.png";
    std::set<std::int32_t> cameras;  // empty: every camera of the chunk

private:
    bool pathRefused_ = false;
};

// The masks of a frame's cameras written one file per camera, alone (one channel) or, with
// file_type 1, as the alpha channel of the photo. Defined in exports/images/mask_tasks.cpp.
class TaskExportMasks : public AbstractTask {
public:
    int type() const override { return 14; }
    std::string name() const override { return "ExportMasks"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // False also when any file could not be written (the other cameras are still exported).
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    // A path leaving a set network data root is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    std::string path = "{filename}_mask.png";  // a file-name template
    std::int32_t file_type = 0;
    std::set<std::int32_t> cameras;  // empty: every camera of the chunk

private:
    bool pathRefused_ = false;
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
    const std::vector<TaskParamRow>& paramRows() const override;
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

// A frame's model written in a mesh format of createMeshWriter (0: from the extension of path)
// in the output system `coordinates` plus `shift`; KMZ (10) always in WGS 84, placed at the
// chunk origin. False without model or writer, for a datum that cannot be converted (printing
// "Unsupported datum transformation") or when the writer fails.
class TaskExportModel : public AbstractTask {
public:
    TaskExportModel();
    int type() const override { return 16; }
    std::string name() const override { return "ExportModel"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;
    // "coordinates" is always written (as WKT); "viewpoint" whenever format is 7 (3D PDF).
    void encodeParams(TaskParams& params) const override;
    // While a network data root is set, a path leaving it is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;
    // The format written under path: format, or for 0 the one the path's extension names (0 for
    // none), as the export resolves it, so that whoever names its files names the same ones.
    std::int32_t writtenFormat(const std::string& path) const;

    std::int32_t format = 1;
    std::int32_t texture_format = 1;
    std::int32_t precision = 6;
    bool binary = true;
    bool export_normals = true;
    bool export_colors = true;
    bool export_uv = true;
    bool export_comment = true;
    bool export_cameras = true;
    bool export_texture = true;
    std::string path;  // a file-name template
    // The names of files beside path, '|' between them (fileNamesOf), that the client which made
    // the task agreed to replace though nobody named them (the window's Yes); others that exist
    // are kept and the export refused.
    std::string replace_files;
    std::string comment;
    CoordinateSystem coordinates;  // "Local Coordinates" by default
    std::array<double, 3> shift{{0, 0, 0}};
    Viewpoint viewpoint;
    bool strip_camera_ext = false;

private:
    std::string coordinatesRefused_;  // a "coordinates" text that named no usable system
    bool pathRefused_ = false;
};

// The model of a frame's dense cloud as a tiled model file (.tls). Defined in
// exports/tiled_model/tiled_model_task.cpp.
class TaskExportModelTiles : public AbstractTask {
public:
    int type() const override { return 17; }
    std::string name() const override { return "ExportModelTiles"; }
    int level() const override { return FrameLevel; }
    // A chunk whose active frame has a dense cloud.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // False without a dense cloud, for a tile size outside 1 to kMaxTileSize ("Invalid tile size: "),
    // or when the export fails after its own message.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    // While a network data root is set, a path leaving it is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    // The export's default block of texture: a larger page would not fit one block.
    static constexpr std::int32_t kMaxTileSize = 4096;
    // The refusal of an output name whose extension names another model format ("t.ply"), under
    // which a tiled model would pass for that format; empty for any other name.
    static std::string nameRefusal(const std::string& path);

    std::string path;
    std::int32_t tile_size = 256;
    double pixel_size = 0;  // metres; 0 takes it from the dense cloud
    double face_size = 250;
    std::int32_t texture_format = 1;
    bool build_lod = true;
    std::int32_t lod_type = 1;        // 0 a single layer along z
    bool network_distribute = false;  // read by network processing only

private:
    bool pathRefused_ = false;
};

// The orthomosaic of a frame as one georeferenced image, tiles, a tile pyramid or a KMZ archive,
// in PNG, JPEG, TIFF or JPEG for full and PNG for partly empty tiles (formats 0 to 3). Defined in
// exports/raster/raster_export_tasks.cpp.
class TaskExportOrthophoto : public AbstractTask {
public:
    int32_t projection_type = 0;  // 0 plane of projection_geo, 1 of projection_planar
    CoordinateSystem projection_geo;
    double projection_planar[16] = {};  // row-major
    double region[4];                   // x0, y0, x1, y1; empty: the model's extent
    int32_t size_type = 0;              // 0 pixel size from the resolutions, 1 from dimension
    int32_t blend_mode = 3;             // 0 average, 1 min, 2 max, 3 mosaic, 4 disabled
    int32_t mosaic_reduction = 5;
    bool write_alpha = true;  // exchanged only: the output always carries alpha
    int32_t pyramid_levels = 1;
    int32_t tile_width = 1024;
    int32_t tile_height = 1024;
    bool write_tiles = false;
    bool write_kml = false;
    bool write_world = false;
    bool color_correction = false;
    int32_t export_format = 3;
    bool export_kmz = false;
    int32_t kmz_section_depth = 5;
    double resolution = 0;  // metres
    double resolution_x = 0;
    double resolution_y = 0;
    int32_t dimension = 4096;
    bool fill_holes = true;
    bool tmso_north_up = false;
    std::string path;  // a file-name template
    // The names of files beside path, '|' between them (fileNamesOf), that the client which made
    // the task agreed to replace though nobody named them (the window's Yes); others that exist
    // are kept and the export refused.
    std::string replace_files;

    TaskExportOrthophoto();
    ~TaskExportOrthophoto() override;
    int type() const override { return 18; }
    int level() const override { return FrameLevel; }
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    // A chunk whose active frame has a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string name() const override { return "ExportOrthophoto"; }
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    void decodeParams(const TaskParams& params) override;

private:
    bool pathRefused_ = false;  // the decoded path left the network data root
};

// One equirectangular JPEG panorama per camera station of a frame, blended in mosaic mode from
// the station's enabled, aligned cameras at about one pixel per photo pixel. Defined in
// exports/images/panorama_task.cpp.
class TaskExportPanorama : public AbstractTask {
public:
    TaskExportPanorama();
    ~TaskExportPanorama() override;
    int type() const override { return 19; }
    int level() const override { return FrameLevel; }
    // False without chunk, without a station to export (printing "Error: no camera stations to
    // export"), and when a panorama file could not be opened or written.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string name() const override { return "ExportPanorama"; }
    // "path" is written whenever it is not empty, the default included.
    void encodeParams(TaskParams& params) const override;
    // A path leaving a set network data root is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    std::string path = "{group}-{frame}.jpg";          // "{group}" the station's label, "{frame}" index + 1
    std::set<std::int32_t> stationKeys;                // not exchanged; empty: every station
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // not exchanged; panorama to world, row-major

private:
    bool pathRefused_ = false;
};

class CameraGroup;
// The output name of one station's panorama: only "{group}" and "{frame}" are expanded; the label
// fills in as one file name (file_name_templates::pathComponent).
std::string panoramaFileName(const TaskExportPanorama& task, const CameraGroup& group, const Frame& frame);

// A frame's dense cloud (or its tie points) written by a point writer of createPointsWriter (0:
// from the extension of path), whole or cut into tile_width x tile_height tiles named
// stem-column-row. The grid starts at the smallest x and y of the points the writer takes (region
// and classes) and each of them lies in exactly one tile; a tile without a point gets no file.
// Tile sizes are metres for a georeferenced output, else output units; sizes that are not
// positive and finite, and grids past kMaxTiles tiles, are refused with a message.
class TaskExportPoints : public AbstractTask {
public:
    static constexpr std::uint64_t kMaxTiles = 1000000;

    TaskExportPoints();
    int type() const override { return 20; }
    std::string name() const override { return "ExportPoints"; }
    int level() const override { return FrameLevel; }
    // The active frame has at least one tie point (the dense cloud is not consulted).
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;
    // "coordinates" is always written (as WKT); "viewpoint" whenever format is 8 (3D PDF).
    void encodeParams(TaskParams& params) const override;
    // "classes" are added to the set; a path leaving a set network data root is refused.
    void decodeParams(const TaskParams& params) override;

    std::string path;  // a file-name template
    // The names of files beside path, '|' between them (fileNamesOf), that the client which made
    // the task agreed to replace though nobody named them (the window's Yes); others that exist
    // are kept and the export refused.
    std::string replace_files;
    std::int32_t format = 1;
    std::int32_t precision = 6;
    bool binary = true;
    bool export_normals = true;
    bool export_colors = true;
    bool export_comment = true;  // travels with the parameters; the comment is always written
    bool dense_points = true;
    double tile_width = 1000.0;
    double tile_height = 1000.0;
    bool write_tiles = false;
    CoordinateSystem coordinates;  // "Local Coordinates" by default
    std::array<double, 3> shift{{0, 0, 0}};
    std::string comment;
    Viewpoint viewpoint;
    std::set<std::int32_t> classes;

private:
    std::string coordinatesRefused_;  // a "coordinates" text that named no usable system
    bool pathRefused_ = false;
};

// The processing report (PDF) of a frame written to path, a file-name template.
class TaskExportReport : public AbstractTask {
public:
    int type() const override { return 21; }
    std::string name() const override { return "ExportReport"; }
    int level() const override { return FrameLevel; }
    // The frame's chunk has a complete transform and its active frame a tie-point cloud.
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    void encodeParams(TaskParams& params) const override;
    // A path leaving a set network data root is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    std::string path;

private:
    bool pathRefused_ = false;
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
    const std::vector<TaskParamRow>& paramRows() const override;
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

// New masks of 0 and 255 for a frame's cameras: from the photo's alpha (method 0), a mask file
// (1), the difference to a background image (2) or the frame's model (3). Defined in
// exports/images/mask_tasks.cpp.
class TaskImportMasks : public AbstractTask {
public:
    int type() const override { return 23; }
    std::string name() const override { return "ImportMasks"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // False for a method outside 0..3, and for method 3 without a model.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    // A path leaving a set network data root is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    std::string path = "{filename}_mask.png";  // a file-name template
    std::int32_t method = 0;
    std::int32_t tolerance = 10;
    std::set<std::int32_t> cameras;  // empty: every camera of the chunk

private:
    bool pathRefused_ = false;
};

// A mesh file read by a reader of createMeshReader (format 0: from the extension of path) into a
// new model that replaces the frame's. The file is taken to be in `coordinates` plus `shift`, as
// TaskExportModel writes it, datum conversion included; on any failure the frame keeps its model.
class TaskImportModel : public AbstractTask {
public:
    TaskImportModel();
    int type() const override { return 24; }
    std::string name() const override { return "ImportModel"; }
    int level() const override { return FrameLevel; }
    // True for any chunk.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    // "coordinates" is always written (as WKT).
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    // A path leaving a set network data root is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;
    // Builds the file-to-internal transform of the chunk and runs the reader on model. False
    // without chunk or reader, for an unconvertible datum or when the reader fails.
    bool readMesh(const std::shared_ptr<Chunk>& chunk, MeshModel& model, const std::string& file,
                  ProgressCallback* progress) const;

    // 0: the format comes from the extension (every caller sets it; the fixed default is the
    // value the read treats specially).
    std::int32_t format = 0;
    CoordinateSystem coordinates;  // "Local Coordinates" by default
    std::array<double, 3> shift{{0, 0, 0}};
    std::string path;  // taken literally, no template
    // The bounds of the child process that reads COLLADA, 3DS, DXF and FBX files through Assimp;
    // unset, the defaults of the file's size. Not a task parameter: tests set them low.
    std::optional<fbx_import::ReaderLimits> readerLimits;

private:
    std::string coordinatesRefused_;  // a "coordinates" text that named no usable system
    bool pathRefused_ = false;
};

// Each selected camera's mask replaced by its complement (255 - v). Defined in
// exports/images/mask_tasks.cpp.
class TaskInvertMasks : public AbstractTask {
public:
    int type() const override { return 25; }
    std::string name() const override { return "InvertMasks"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;

    std::set<std::int32_t> cameras;  // empty: every camera of the chunk
};

// Each selected camera's photo resampled into an ideal pinhole camera without lens distortion,
// optionally with the principal point at the image centre and equal focal lengths without skew;
// 8-bit, 16-bit and float photos keep their sample type. Defined in
// exports/images/undistort_task.cpp.
class TaskUndistortPhotos : public AbstractTask {
public:
    int type() const override { return 37; }
    std::string name() const override { return "UndistortPhotos"; }
    int level() const override { return FrameLevel; }
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // False when a resampling fails, and at the end when a file could not be written (an output
    // name that is the photo itself is refused rather than overwritten).
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    const std::vector<TaskParamRow>& paramRows() const override;
    void encodeParams(TaskParams& params) const override;
    // A path leaving a set network data root is refused: the task then fails.
    void decodeParams(const TaskParams& params) override;

    bool fix_principal_point = true;
    bool fix_pixel_aspect = true;
    std::string path = "{filename}.{fileext}";  // a file-name template
    std::set<std::int32_t> cameras;             // empty: the enabled cameras of the frame

private:
    bool pathRefused_ = false;
};

// Puts the creators of these classes into their rows of the task factory. Called once at
// start-up by the programs, like the registration of the project stores.
void registerExportTasks();
