// Writes a whole workspace into a project archive (".lkz"): doc.xml first, then the data members.
// ProjectArchiveWriter's members are in archive_writer.cpp (the document, its chunks and the
// archive) and in the files of the elements they write, which it shares with the reader:
// archive_sensors.cpp, archive_cameras.cpp (camera groups, cameras, frames), archive_markers.cpp,
// archive_geometry.cpp (region, transform, coordinate system), archive_reference.cpp,
// archive_products.cpp, archive_photo_meta.cpp and archive_legacy_members.cpp (0.8.5 photo sets).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"
#include "project/archive_members.h"
#include "project/archive_values.h"
#include "project/xml_document.h"

class Camera;
class CameraBase;
class Chunk;
class CoordinateSystem;
class DenseCloud;
class DepthMaps;
class Frame;
class MetaData;
class ProgressCallback;
class Workspace;
class ZipWriter;
struct ChunkTransform;

// The file a save of the archive at path writes: the path's full form, with a link at its end
// followed to the file it names (a link to the project stays a link).
std::string archiveSaveTarget(const std::string& path);
// Removes what saves of the archive at path left when they were killed before their rename:
// regular files beside its file named ".<name>.save" and eight letters or digits that hold the
// start of an archive (or nothing yet), and those of an earlier version's name ("<name>.tmp" and
// ten) that hold an archive of ours begun and never finished, that no running save holds locked.
// Prints "removed <file>, left by an interrupted save of <path>" for each, and returns them.
std::vector<std::string> removeAbandonedArchiveFiles(const std::string& path);

// One writer may save several times; each save rebuilds its working state. The document must not
// change while it is saved. The writer prints nothing: failures are the false result and the
// lines of failures().
class ProjectArchiveWriter {
public:
    ProjectArchiveWriter() = default;

    // Takes the version only when it is exactly one of the five; false and unchanged otherwise.
    bool setVersion(const std::string& version);
    const std::string& version() const { return version_; }
    void setAbsolutePaths(bool absolute) { absolutePaths_ = absolute; }
    bool absolutePaths() const { return absolutePaths_; }
    // Deflate level of doc.xml and the format members, 0-9; image members are always stored.
    void setCompression(int level) { compression_ = level; }
    int compression() const { return compression_; }

    // Writes the archive at the UTF-8 path (through a link there, to the file it names), holding
    // the project's commit lock (ProjectCommitLock) from its check against other saves to its
    // rename, after removing what killed saves left (removeAbandonedArchiveFiles). The archive's
    // comment holds its generation, one above the file's, so that a file replaced since it was
    // read differs from it also in its last bytes. The bytes go to a new file of a unique name beside it
    // (created exclusively, never through a symbolic link), which replaces the path only once it
    // is complete and synced, and is removed when the save fails, so a failed or cancelled save
    // leaves the file that was there untouched. False, before anything is written, when the file
    // at the path is no longer the one the document read or last saved there (refusal()), when
    // an item named by the document cannot be loaded (see failures()), when a product read from
    // its file as it is written does not read (refusal(): "<path>: " and the line naming its file
    // and reason, nothing written), or when the file cannot
    // be created, written or renamed. On success every chunk and frame path is cleared (the
    // workspace no longer refers to an unpacked project) and the file is recorded as the one the
    // document saved; item paths are cleared as their bytes are written. progress may be null; a
    // progress report that throws (aborted) leaves the old file in place. Another save holding
    // the commit lock past commitLockWait() refuses this one naming its holder (refusal()).
    bool save(const std::shared_ptr<Workspace>& workspace, const std::string& path,
              ProgressCallback* progress);

    // The text of doc.xml for the workspace, noting its members (used by save; also for tests).
    std::string buildDocument(const Workspace& workspace, const std::string& path);
    // Appends the chunks (and the workspace "meta") under the root element.
    void writeChunks(XMLDocument::Node& root, const Workspace& workspace, const std::string& path);

    // Writes doc.xml and then the noted members straight into a new archive at path (save wraps
    // it with the temporary file); false when the file cannot be created or written.
    bool writeArchive(const std::string& docText, const std::string& path, ProgressCallback* progress);
    // The same into an opened writer; path only names the file in failures(). The writer is
    // closed (the archive finished and synced) before it returns.
    bool writeArchive(ZipWriter& zip, const std::string& docText, const std::string& path,
                      ProgressCallback* progress);

    // Why the last save failed, one line per cause; empty after a success.
    const std::vector<std::string>& failures() const { return failures_; }
    // Set when the last save refused before writing because the file at its path changed since
    // the document read or last saved it ("<path> was saved by someone else since this document
    // read it"); empty otherwise.
    const std::string& refusal() const { return refusal_; }
    // The members of the last document built, for element writers and tests.
    ArchiveMembers& members() { return members_; }

    // Key/value forms.
    static bool writeMeta(XMLDocument::Node& parent, const MetaData& meta) {
        return writeMetaData(parent, meta);
    }
    static bool writeMetaMap(XMLDocument::Node& parent, const TextMap& map) {
        return ::writeMetaMap(parent, map);
    }

    // Region, transform and coordinate-system elements.
    // "region" with "center", "size" and the column-normalised rotation "R" written column by column.
    static bool writeRegion(XMLDocument::Node& chunkElement, const Region& region);
    // "transform" holding the 16 numbers row by row; "class" only when not empty.
    static bool writeMatrixTransform(XMLDocument::Node& parent, const matrix4d& matrix,
                                     const std::string& className);
    // "transform" with "rotation", "translation", "scale" children for the parts that are set.
    static bool writeChunkTransform(XMLDocument::Node& chunkElement, const ChunkTransform& transform);
    // "crs" with "param" children "epsg_crs_code" (authority) and "wkt_crs_code", each when not empty.
    static bool writeCrs(XMLDocument::Node& parent, const CoordinateSystem& crs);

    // Sensor and calibration elements.
    // "sensors" (only when the chunk has sensors) with one "sensor" per sensor in the chunk's
    // order; "next_id" and key ids for the current version, list positions from 0 before. Always
    // true.
    bool writeSensors(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // One "calibration" in the form of the writer's version: no type and no size for "0.8.5",
    // "width"/"height" children without a type for "0.9.0", "resolution" and type after that.
    // className is written when not empty. Always true.
    bool writeCalibration(XMLDocument::Node& parent, const Calibration& calibration,
                          const std::string& className);

    // Photo metadata under the short names of versions before "1.0.0" (a fixed set of keys; the
    // focal-plane resolutions converted to pixels per millimetre): "0.8.5" appends one
    // "meta" name/value element per name to the container, later versions one "meta" list
    // (nothing for no names). Always true.
    bool writeOldPhotoMeta(XMLDocument::Node& container, const MetaData& meta);

    // Camera group and camera elements.
    // "cameras" (every chunk, also without cameras): in the current version "next_id",
    // "next_group_id", the groups with their cameras and then the cameras without a group; before,
    // every camera directly, with its per-frame items in a "frames" child. False when the
    // per-frame items of a camera cannot be written (it stops at that camera).
    bool writeCameras(XMLDocument::Node& chunkElement, const Chunk& chunk, const std::string& archivePath);

    // Frame and frame camera elements.
    // "frames" with one "frame" per frame (current version, only when the chunk has frames).
    // Always true.
    bool writeFrames(XMLDocument::Node& chunkElement, const Chunk& chunk, const std::string& archivePath);
    // "cameras" of a frame (when it has per-frame cameras): photo path and metadata, mask and
    // thumbnail members noted in members(). Always true.
    bool writeFrameCameras(XMLDocument::Node& frameElement, const Frame& frame,
                           const std::string& archivePath);
    // One "frame" of a camera's "frames" in the older versions: image, mask, thumbnail and photo
    // metadata of the camera in frame `index`. False when the camera, its chunk or that frame is
    // missing.
    bool writeCameraFrame(XMLDocument::Node& framesElement, const std::shared_ptr<Camera>& camera,
                          size_t index, const std::string& archivePath);

    // "photo_set" of version "0.8.5" in place of sensors and cameras: one "photo" per camera of
    // frame 0 that has a photo (path always relative to the archive; mask as a contour member).
    // False, writing nothing, when the chunk has no frame.
    bool writePhotoSet(XMLDocument::Node& chunkElement, const Chunk& chunk, const std::string& archivePath);

    // Point cloud, depth map, dense cloud and model elements.
    // "point_cloud" of a frame ("1.1.0"): "tracks", "points", group "points", "projections", "meta";
    // nothing without a cloud or without its tracks object. The parts are written as members.
    // Always true.
    bool writePointCloud(XMLDocument::Node& frameElement, const Frame& frame);
    // The chunk-level "point_cloud" of the older versions: the clouds of all frames merged in
    // frame order into one points member (with each track's frame index) and one projections
    // member per camera. Nothing when no frame has a cloud. Always true.
    bool writeChunkPointCloud(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // The content of a "depth_maps" container: one "depth_map" per camera of the owning frame
    // that has a depth map, in the frame's camera order, then "meta". False, writing nothing,
    // when the set belongs to no frame.
    bool writeDepthMaps(XMLDocument::Node& container, const std::shared_ptr<DepthMaps>& depthMaps);
    // "1.0.0": "depth_maps" with one "frame" per frame (empty for a frame without depth maps),
    // when some frame has depth maps. Always true.
    bool writeChunkDepthMaps(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // The content of a "dense_cloud": "points", "property" "has_colors" (only when set),
    // "transform" (no class), "meta". Always true.
    bool writeDenseCloud(XMLDocument::Node& element, const std::shared_ptr<DenseCloud>& cloud);
    bool writeChunkDenseCloud(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // The content of a "model" for the frame's model: "mesh", one "texture" per page of a known
    // format ("id" unless it is the only page 0), "meta". False, writing nothing, without a model.
    bool writeModel(XMLDocument::Node& element, const Frame& frame);
    // "1.0.0" down to "0.9.0": "model" with one "frame" per frame; "0.8.5": the content for the
    // model of frame 0 only. Nothing when no frame (in "0.8.5" frame 0) has a model.
    bool writeChunkModel(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // Appends the products of each frame ("1.1.0") to the matching "frame" of the "frames"
    // element.
    void writeFramesProducts(XMLDocument::Node& framesElement, const Chunk& chunk);
    // The chunk-level product elements of the older versions, in their order.
    void writeChunkProducts(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // "0.9.0", "0.9.1": a "depth" child (with "calibration" in "0.9.1") in the j-th "frame" of
    // each camera's "frames" when frame j has a depth map for the camera.
    void writeCameraDepthMaps(XMLDocument::Node& camerasElement, const Chunk& chunk);

    // Ids under which the chunk being written refers to its objects: the key in the current
    // version, the position in the chunk's list before. A key not in the chunk gives 0.
    int32_t sensorId(int32_t key) const { return idOf(sensorIds_, key); }
    int32_t cameraGroupId(int32_t key) const { return idOf(groupIds_, key); }
    int32_t cameraId(int32_t key) const { return idOf(cameraIds_, key); }
    int32_t frameId(int32_t key) const { return idOf(frameIds_, key); }
    int32_t markerId(int32_t key) const { return idOf(markerIds_, key); }
    int32_t scalebarId(int32_t key) const { return idOf(scalebarIds_, key); }

    // Chunk reference settings.
    // "ground_control" for the versions before "1.1.0": the georeferenced coordinate system, one
    // "record" per camera, marker and scale bar with reference data or a cleared enabled flag
    // (ids are list positions), the camera offset with its angles turned by diag(1, -1, -1), and
    // the five accuracies. Always true.
    bool writeGroundControl(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // The chunk's "settings": master channel (when 0 or more), accuracies and "camera_shift" in
    // "1.1.0"; only the master channel, and only when chosen, from "0.9.0"; nothing in "0.8.5".
    void writeChunkSettings(XMLDocument::Node& chunkElement, const Chunk& chunk);

    // Marker and scale-bar elements.
    // "markers" (only when the chunk has markers) with one "marker" per marker in the chunk's
    // order; before "1.1.0" each carries its projections as "location" children, frame by frame
    // and in ascending camera key, and its reference data go to "ground_control". Always true.
    bool writeMarkers(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // The frame's "markers" of "1.1.0": one "marker" per per-frame marker, with one "location"
    // per projection in ascending camera key. Nothing without markers. Always true.
    bool writeFrameMarkers(XMLDocument::Node& frameElement, const Frame& frame);
    // "scalebars" (only when the chunk has scale bars) with one "scalebar" per bar whose two ends
    // exist; before "1.1.0" bars between cameras are left out. Always true.
    bool writeScalebars(XMLDocument::Node& chunkElement, const Chunk& chunk);

private:
    using IdTable = std::map<int32_t, int32_t>;
    static int32_t idOf(const IdTable& table, int32_t key) {
        const auto found = table.find(key);
        return found == table.end() ? 0 : found->second;
    }
    void buildIdTables(const Chunk& chunk);
    bool writeCamera(XMLDocument::Node& parent, const std::shared_ptr<CameraBase>& camera,
                     const std::vector<std::shared_ptr<Frame>>& frames, const std::string& archivePath);
    void writeOldCameraItems(XMLDocument::Node& element, const std::shared_ptr<CameraBase>& camera);
    void writeOldCalibrations(XMLDocument::Node& element, const std::shared_ptr<CameraBase>& camera,
                              const std::vector<std::shared_ptr<Frame>>& frames);
    void writePhotoPath(XMLDocument::Node& element, const std::string& photoPath, int32_t layer,
                        const std::string& archivePath) const;
    // "mask" or "thumbnail" naming the item's member, when the camera has the item.
    void writeMaskElement(XMLDocument::Node& parent, const Camera& camera);
    void writeThumbnailElement(XMLDocument::Node& parent, const Camera& camera);

    bool isVersion(const char* version) const { return version_ == version; }
    bool isCurrentVersion() const { return isVersion(kCurrentProjectVersion); }
    void writeChunk(XMLDocument::Node& parent, const std::shared_ptr<Chunk>& chunk, bool active,
                    const std::string& archivePath);
    void writeChunkReference(XMLDocument::Node& chunkElement, const Chunk& chunk);
    void writeChunkMeta(XMLDocument::Node& chunkElement, const Chunk& chunk);

    std::string version_ = kCurrentProjectVersion;
    bool absolutePaths_ = false;
    int compression_ = 6;
    ArchiveMembers members_;
    std::vector<std::string> failures_;
    std::string refusal_;
    IdTable sensorIds_;
    IdTable groupIds_;
    IdTable cameraIds_;
    IdTable frameIds_;
    IdTable markerIds_;
    IdTable scalebarIds_;
};
