// Reads a project archive (".lkz") into a workspace, every document version and older layout.
// ProjectArchiveReader's members are in archive_reader.cpp (the document, its chunks and the
// members) and in the files of the elements they read, which it shares with the writer:
// archive_sensors.cpp, archive_cameras.cpp (camera groups, cameras, frames), archive_markers.cpp,
// archive_geometry.cpp (region, transform, coordinate system), archive_reference.cpp,
// archive_products.cpp, archive_photo_meta.cpp and archive_legacy_members.cpp (0.8.5 photo sets).
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"
#include "project/archive_members.h"
#include "project/archive_values.h"
#include "project/xml_document.h"

class Camera;
class CameraBase;
class CameraGroup;
class Chunk;
class CoordinateSystem;
class DenseCloud;
class DepthMap;
class DepthMaps;
class Frame;
class MarkerBase;
class MeshModel;
class PointCloud;
class MetaData;
class ProgressCallback;
class ScalebarBase;
class Sensor;
class Workspace;
class ZipReader;
struct ChunkTransform;

// One reader serves one load. The whole archive is read before the workspace is touched: doc.xml
// and every member are read into chunks of the reader's own, and only a load that succeeds
// replaces the workspace's chunks, metadata and path. A failed, refused or cancelled load leaves
// the workspace as it was, path included, so a later save cannot overwrite the project with the
// remains of a failed load.
class ProjectArchiveReader {
public:
    // Reads one noted member; size is its uncompressed size, progress runs 0-100 over it.
    using ReadFn = std::function<bool(ZipReader& zip, const std::string& name, uint64_t size,
                                      ProgressCallback* progress)>;

    explicit ProjectArchiveReader(std::shared_ptr<Workspace> workspace);

    // Caps on the members read whole into memory, each far above what a real project holds. The
    // expansion rule cannot stop a bomb, since it must pass every real deflate stream (up to about
    // 1030 to 1): 1.5 MB of doc.xml may expand to 1.5 GB. A member whose stated size passes its
    // cap is refused before it is read, and none is read past its stated size, so no stream that
    // expands further than its headers say gets past the cap either.
    // doc.xml: a camera takes about 3 KB of it (its transform and reference, its photo's path and
    // metadata, its marker projections), so 1 GiB holds some 350 000 cameras, several times the
    // largest projects made. It is parsed as it is expanded, and its tree is bounded by the bytes
    // it takes in the archive besides (readXmlMember), so that a small doc.xml of valid text that
    // expands to the cap cannot take gigabytes either.
    static constexpr uint64_t kMaxDocumentBytes = uint64_t(1) << 30;
    // Contour masks, text parsed whole: the polygons of one photo's mask, a few megabytes at most.
    static constexpr uint64_t kMaxContourBytes = uint64_t(256) << 20;
    // Masks, thumbnails, depth maps and texture pages, kept as their bytes: the largest texture
    // page (32768 pixels square, four 8-bit channels) stored without compression takes 4 GiB.
    static constexpr uint64_t kMaxImageMemberBytes = uint64_t(6) << 30;

    // Reads the archive at the UTF-8 path. False when it cannot be opened (its directory damaged,
    // a member name appearing twice), doc.xml is missing, empty, larger than kMaxDocumentBytes
    // or than its stored bytes can hold ("doc.xml is too large"), unreadable or not well-formed, the root is
    // not "document", the version is newer than this program reads (then the line "Lumakorde version
    // <version> or later is required to open this file." goes to standard output), an element reader fails,
    // or a member doc.xml names (but a member of a product, which leaves that product out; see
    // noteMember) is missing, empty (but the text members of old versions: point sets and
    // projection index lists), or does not read whole with a matching CRC through its reader (a member read
    // whole past its cap is too large). Each refusal prints "can't open project: ", the archive's path
    // and the reason, naming the member ("/data/p.lkz: member mask0.png is damaged"); error() keeps
    // the reason. progress may be null; when it throws
    // (aborted) the exception leaves load with the workspace untouched.
    bool load(const std::string& path, ProgressCallback* progress);
    // The same from an archive held in a stream; path places the photos' relative paths.
    bool load(std::istream& in, const std::string& path, ProgressCallback* progress);
    // Why the last load failed; empty when it did not say.
    const std::string& error() const { return error_; }

    // The document skeleton; each false fails the load.
    bool readDocument(const XMLDocument::Node& root);
    bool readChunks(const XMLDocument::Node& element);
    bool readChunk(const XMLDocument::Node& element, const std::shared_ptr<Chunk>& chunk);

    // The chunk's frame at index, adding frames with the next frame keys until it exists (older
    // layouts keep per-frame data in per-kind elements).
    static std::shared_ptr<Frame> frameAtOrCreate(Chunk& chunk, size_t index);

    // Notes a member that an element names; the member pass reads it after doc.xml, in section
    // order. A member that is missing fails the load, and so does an empty one unless mayBeEmpty
    // (then its headers and data must still agree that it is empty). The reader must read the member through
    // finishMember (or ZipReader::finishEntry), so that a member cut short or failing its CRC fails too.
    // A member whose stated size passes maxSize (the cap of a member read whole) fails the load
    // before it is read ("member <name> is too large").
    //
    // A member that makes up part of a product (a model's mesh and texture pages, a tie-point
    // cloud's parts, a dense cloud, a depth map) names it: when such a member fails in any of these ways, the
    // product is left out and the load goes on, so that one damaged file does not keep the
    // cameras, markers and other products from opening. The reader calls the product's leaveOut,
    // which takes what was read of it out of the chunks (a later save writes nothing of it), skips
    // its other members, and prints "can't load <product>: " with the archive's path and the
    // reason ("/data/p.lkz: member model0.ply is damaged"), which leftOut() keeps.
    struct Product {
        std::string name;
        std::function<void()> leaveOut;
        bool leftOut = false;
    };
    //
    // A member may carry a check of what its read kept (a depth map's or page's header): it runs
    // after a read that succeeded, possibly on another thread, at once with other members' checks
    // and with later reads, so it touches only what its own member's read filled in. A check that
    // fails counts as a damaged member. decodedBytes tells the memory the check takes while it
    // runs; the checks running at once stay within kMaxCheckBytes (but one always runs). Lines
    // and left-out products come out in member order, as if each member were read and checked in
    // turn, at any thread count.
    struct Check {
        std::function<bool()> passes;
        std::function<uint64_t()> decodedBytes;
        // Why a member whose bytes are whole is still left out (an image past the pixel bound),
        // asked first; empty when it is not.
        std::function<std::string()> refusal;
        // Asked last, of a member that passed: why the member alone is not used while its product
        // is kept (a page of another size than its model's atlas, which the check marks refused);
        // empty when it is used. The line "can't load <what>: " with the archive's path and the
        // reason comes out in member order, and leftOut() keeps it.
        std::function<std::string()> kept;
        std::string what;
        // When set, a member that fails in any way (missing, empty, too large, damaged, refused by
        // the check) is refused alone while its product is kept: this gets the fault, and the line
        // "can't load <what>: " with the archive's path and the fault comes out in member order, as
        // for kept. A model's texture page: the model is no less whole for a page that does not read.
        std::function<void(const std::string& fault)> refusedAlone;
    };
    void noteMember(ArchiveSection section, const std::string& name, ReadFn read, bool mayBeEmpty = false,
                    uint64_t maxSize = UINT64_MAX, std::shared_ptr<Product> product = nullptr,
                    Check check = Check());
    // Memory the members' checks may take at once.
    static constexpr uint64_t kMaxCheckBytes = uint64_t(2) << 30;
    // Threads the members' checks run on; 0 for one per core. The checks of the members read now
    // (headers, sizes, CRCs) cost less than handing them to another thread: 1, the default, runs
    // them on the reading thread.
    void setCheckThreads(int threads) { checkThreads_ = threads; }
    // The lines of the objects and products the last load left out: sensors whose doc.xml values
    // do not read, in document order, then products, in member order. A value that does not read
    // of any other object (a camera, which frames, markers, scale bars and products refer to; a
    // chunk's transform) refuses the project: "doc.xml is damaged: " and the fault.
    const std::vector<std::string>& leftOut() const { return leftOut_; }

    // Key/value forms.
    static bool readMeta(const XMLDocument::Node& element, MetaData& meta) {
        return readMetaData(element, meta);
    }
    static bool readParams(const XMLDocument::Node& element, TextMap& map) {
        return readParamList(element, map);
    }

    // Region, transform and coordinate-system elements.
    // Starts from zero centre, size and rotation; "R" is read column by column. Always true.
    static bool readRegion(const XMLDocument::Node& element, Region& region);
    // Up to 16 numbers of the element's text row by row into matrix; false when fewer could be
    // read (the entries read are stored, the rest keep their values).
    static bool readMatrix4x4(const XMLDocument::Node& element, matrix4d& matrix);
    // "matrix", "rotation", "translation", "scale" children or a 16-number text; false on an
    // unreadable number, leaving the transform partly filled.
    static bool readChunkTransform(const XMLDocument::Node& element, ChunkTransform& transform);
    // The element's text as WKT or "EPSG::" authority, else its "epsg_crs_code" / "wkt_crs_code"
    // parameters (the authority wins when given). False when no form gives a system.
    static bool readCrs(const XMLDocument::Node& element, CoordinateSystem& crs);
    // The old layout: attribute "coordinates", children "crs" and "T". Always true.
    static bool readReference(const XMLDocument::Node& element, Chunk& chunk);

    // Sensor and calibration elements.
    // "next_id" (when present, not negative and below the largest int) sets the chunk's next sensor key,
    // which stays past every key read; then every "sensor" child. False at the first sensor that fails.
    bool readSensors(const XMLDocument::Node& element, Chunk& chunk);
    // Adds the sensor under its "id" and notes it in the id table (sensorById). False when "id" is
    // missing, negative, the largest int, or already used in the chunk. A value that does not
    // read (XMLDocument::ValueCheck) refuses the project, as in chunk.xml.
    bool readSensor(const XMLDocument::Node& element, Chunk& chunk);
    // initCalibration of the element's type and size, then its coefficient children. Always true.
    static bool readCalibration(const XMLDocument::Node& element, Calibration& calibration);
    // The sensor read under the id in the chunk being read; null when none.
    std::shared_ptr<Sensor> sensorById(int32_t id) const;

    // Photo metadata of any version into meta: the pairs of the element's "meta", "param" and
    // "property" children, short names of older versions renamed to their keys (dropped when the
    // value fails the name's test), other names unchanged. Always true.
    static bool readPhotoMeta(const XMLDocument::Node& element, MetaData& meta);
    // Gives a camera of a document without sensor elements its sensor: a matching one of the
    // chunk (type, size, label and physical values from its photo's metadata, calibrations) or a
    // new one. A camera with a sensor is left alone.
    static void assignSensorFromPhoto(Chunk& chunk, const std::shared_ptr<CameraBase>& camera, int64_t width,
                                      int64_t height, int32_t type, bool hasUser, const Calibration& user,
                                      bool hasRefined, const Calibration& refined);

    // Camera group and camera elements. Each false fails the load.
    // "cameras": "next_id" (when not negative and below the largest int) raises the chunk's next
    // camera key, never lowering it, so keys in use are not handed out again; then every "camera"
    // and "group" child in document order.
    bool readChunkCameras(const XMLDocument::Node& element, Chunk& chunk);
    // Adds the group under its "id" with its label and type ("folder" 0, "station" 1, other texts
    // keep the new group's folder type), then its cameras. False when "id" is missing, negative,
    // the largest int or already used in the chunk.
    bool readCameraGroup(const XMLDocument::Node& element, Chunk& chunk);
    // Adds one chunk-wide camera under its "id" (a "camera" or a document-level "photo"), notes it
    // in cameraIds_ and reads its children; the per-frame items of older layouts come from its
    // "frames" child. A camera left without a sensor gets one from its photo metadata, size and
    // calibrations. False on the same ids as readCameraGroup, or when its "frames" child fails.
    bool readCamera(const XMLDocument::Node& element, Chunk& chunk,
                    const std::shared_ptr<CameraGroup>& group);
    // The old "stations" element: one new group (next group key, default label replaced by the
    // station's) per "station". False at a station without an "id" (its group stays added) or
    // when the next group key is the largest int.
    bool readStations(const XMLDocument::Node& element, Chunk& chunk);
    bool readStation(const XMLDocument::Node& element, Chunk& chunk);

    // Frame and frame camera elements. Each false fails the load.
    // "frames": "next_id" raises the chunk's next frame key as for cameras; then every "frame".
    bool readFrames(const XMLDocument::Node& element, Chunk& chunk);
    // A frame under its "id" (the next key without one) and its children. False when "id" is
    // negative (other than missing), the largest int or in use, or when a child fails.
    bool readFrame(const XMLDocument::Node& element, Chunk& chunk);
    bool readFrameCameras(const XMLDocument::Node& element, Frame& frame);
    // A per-frame camera by "camera_id": its photo (path resolved against the archive's folder),
    // and its mask and thumbnail members noted for the member pass. False when the id is missing
    // or names no camera read before in this chunk.
    bool readFrameCamera(const XMLDocument::Node& element, Frame& frame);
    // The "frames" child of a camera of the older layouts: its j-th "frame" holds the camera's items
    // in frame j, frames being added until j exists. False only when no frame can be added (the
    // next frame key is the largest int or in use).
    bool readCameraFrames(const XMLDocument::Node& element, Chunk& chunk,
                          const std::shared_ptr<CameraBase>& camera);
    // One such "frame": photo, mask and thumbnail; a camera without orientation takes the photo's.
    // Always true.
    bool readCameraFrame(const XMLDocument::Node& element, const std::shared_ptr<Camera>& camera);

    // Photo set elements of "0.8.5" and older documents. Every "camera" or "photo" record in
    // order; false at the first that fails, which fails the load.
    bool readPhotoSet(const XMLDocument::Node& element, Chunk& chunk);
    // Adds one camera (next key) in frame 0, entered in the camera table under "id". False when
    // "id" is missing or -1.
    bool readPhotoRecord(const XMLDocument::Node& element, Chunk& chunk);
    // Notes a contour member that becomes the camera's mask in the member pass.
    void noteContourMask(const std::shared_ptr<Camera>& camera, const std::string& name);

    // Point cloud, depth map, dense cloud and model elements.
    // A point cloud as doc.xml names it: member names of its parts and where it goes.
    struct PointCloudRecord {
        std::string tracks;
        std::string points;
        std::map<int32_t, std::string> projections;  // by chunk-wide camera key
        std::map<int32_t, std::string> groupPoints;  // by group id as stored
        std::set<std::string> named;                 // every part's member, each named once
        std::shared_ptr<MetaData> meta;
        std::shared_ptr<Chunk> chunk;
        std::shared_ptr<Frame> frame;        // none for a chunk-level cloud
        std::shared_ptr<PointCloud> cloud;   // filled by the member pass
        bool leftOut = false;                // a part of it could not be read
        std::vector<uint32_t> frameIndices;  // of a merged cloud, one per track
    };
    // A model as doc.xml names it.
    struct ModelRecord {
        std::string mesh;
        std::map<uint64_t, std::string> textures;
        // Pages whose element doc.xml refuses, with the fault: left out with their own line, and
        // kept named on the model so that a save refuses rather than losing them.
        std::vector<std::pair<std::string, std::string>> refusedPages;
        std::shared_ptr<MetaData> meta;
        std::shared_ptr<Frame> frame;  // none for a document-level model
    };
    // "1.1.0" "point_cloud" of a frame. False for a camera id under which no camera was read.
    bool readPointCloud(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame,
                        const std::shared_ptr<Chunk>& chunk);
    // Chunk-level "point_cloud" or "structure" (chunk null for a document-level "structure").
    // False when a projections or "camera" child fails.
    bool readChunkPointCloud(const XMLDocument::Node& element, const std::shared_ptr<Chunk>& chunk);
    // "camera" of an old point cloud: pose and calibration of the camera named by "photo" or
    // "photo_id", and its index-list member. False without an id or for an unknown one.
    bool readPointCloudCamera(const XMLDocument::Node& element, PointCloudRecord& record);
    // A "depth_maps" container into a new set given to the frame when it holds a map. False at
    // a "depth_map" whose camera id no camera was read under (the frame keeps what it had).
    bool readDepthMaps(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame);
    // "1.0.0": the i-th "frame" child holds frame i's depth maps. Always true.
    bool readChunkDepthMaps(const XMLDocument::Node& element, Chunk& chunk);
    // A dense cloud with "points" is set on the frame with its transform, "has_colors" flag and
    // metadata; its points arrive in the member pass. Always true.
    bool readDenseCloud(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame);
    bool readChunkDenseCloud(const XMLDocument::Node& element, Chunk& chunk);
    // Fills the record; true when it then has a mesh path.
    static bool readModel(const XMLDocument::Node& element, ModelRecord& record);
    // Chunk-level forms ("0.8.5" content, or one "frame" per frame) or, with a null chunk, the
    // document-level "model", whose model gets a chunk of its own. Always true.
    bool readChunkModel(const XMLDocument::Node& element, const std::shared_ptr<Chunk>& chunk);
    // The products of a "1.1.0" "frame". False when one of them fails.
    bool readFrameProducts(const XMLDocument::Node& frameElement, const std::shared_ptr<Frame>& frame,
                           const std::shared_ptr<Chunk>& chunk);
    // Notes the members of a model record for the member pass.
    void noteModel(const ModelRecord& record);
    // "0.9.0", "0.9.1": the "depth" children in the cameras' "frames" (a "calibration" of class
    // "depth" in the camera element serves the frames whose "depth" has none).
    void readCameraDepthMaps(const XMLDocument::Node& camerasElement, Chunk& chunk);
    // Gives the member-pass depth map its bytes.
    // The depth map of the camera key in the set; a member that fails takes it out of the set.
    void noteDepthMap(const std::shared_ptr<DepthMap>& depthMap, const std::string& name,
                      const std::shared_ptr<DepthMaps>& depthMaps, int32_t key);

    // The camera and frame read under a file id in the chunk being read; null when none.
    std::shared_ptr<CameraBase> cameraById(int32_t id) const;
    std::shared_ptr<Frame> frameById(int32_t id) const;

    // Chunk reference settings.
    // A "ground_control" element of any version: the chunk's system becomes the built-in local
    // one unless a "crs", "reference" or "projectionWKT" child gives another; "record" children
    // set the reference data of the cameras, markers and scale bars read before under their
    // ids (unknown ids are skipped); "camera" sets the camera offset; "param" and "settings"
    // children set the accuracies. Always true.
    bool readGroundControl(const XMLDocument::Node& element, Chunk& chunk);
    // The chunk's "settings": master channel, accuracies and "camera_shift". Never fails.
    static void readChunkSettings(const XMLDocument::Node& element, Chunk& chunk);

    // Marker and scale-bar elements.
    // "next_id" (when present, not negative and below the largest int) raises the chunk's next
    // marker key; then every "marker" child. False at the first marker that fails.
    bool readMarkers(const XMLDocument::Node& element, Chunk& chunk);
    // Adds the marker under its "id" (the next key without one) with its label, projections
    // ("location": frame index and camera id), metadata and reference data, and notes it in the
    // id table. False when the id is negative other than -1, the largest int or already used, or
    // when a "location" names no camera read before, no frame, or a camera absent from the frame.
    bool readMarker(const XMLDocument::Node& element, Chunk& chunk);
    // The "markers" of a "1.1.0" frame; false at the first marker that fails.
    bool readFrameMarkers(const XMLDocument::Node& element, Frame& frame);
    // Projections of one marker in the frame; false when "marker_id" names no marker read
    // before, or a "location" names no camera read before or one without a per-frame camera.
    bool readFrameMarker(const XMLDocument::Node& element, Frame& frame);
    // "next_id" as for markers, then every "scalebar" child. False at the first bar that fails.
    bool readScalebars(const XMLDocument::Node& element, Chunk& chunk);
    // Adds the bar under its "id" (the next key without one) between exactly two markers, else
    // exactly two cameras, of its "endpoint" children, with label, metadata and reference data.
    // False for an id as refused for markers, an endpoint naming nothing read before, or ends
    // that are not two markers or two cameras.
    bool readScalebar(const XMLDocument::Node& element, Chunk& chunk);
    // The marker or scale bar read under the id in the chunk being read; null when none.
    std::shared_ptr<MarkerBase> markerById(int32_t id) const;
    std::shared_ptr<ScalebarBase> scalebarById(int32_t id) const;

private:
    struct Member {
        std::string name;
        ReadFn read;
        bool mayBeEmpty = false;
        uint64_t maxSize = UINT64_MAX;
        std::shared_ptr<Product> product;
        Check check;
    };

    bool load(ZipReader& zip, const std::string& path, ProgressCallback* progress);
    // The reason after the archive's path and ": ", so that every line of the open, whichever
    // member or object it is about, names its file; the reason alone for an archive with no path.
    std::string inArchive(const std::string& reason) const;
    // Notes the reason, prints it after the archive's path and returns false.
    bool refuse(const std::string& reason);
    // Notes and prints the line of an object of doc.xml left out: "can't load <what>: <archive>:
    // doc.xml: " and the fault.
    void leaveOutObject(const std::string& what, const std::string& fault);
    bool readMembers(ZipReader& zip, uint64_t done, uint64_t total, ProgressCallback* progress);
    // What reading and checking a member came to: the fault (empty when it passed) or what it raised.
    struct Outcome {
        const Member* member;
        std::string fault;
        std::exception_ptr error;
        std::string kept;
    };
    // Why a noted member could not be read, or the empty text once it has been.
    std::string readMember(ZipReader& zip, const Member& member, uint64_t done, uint64_t total,
                           ProgressCallback* progress);
    bool readFramesProducts(const XMLDocument::Node& framesElement, const std::shared_ptr<Chunk>& chunk);
    bool readPointCloudChild(const XMLDocument::Node& child, PointCloudRecord& record);
    void notePointCloud(const std::shared_ptr<PointCloudRecord>& record);
    bool placePointClouds();
    void readChunkTransformElement(const XMLDocument::Node& element, Chunk& chunk);
    void readChunkReferenceElement(const XMLDocument::Node& element, Chunk& chunk);
    void readGroundControlRecord(const XMLDocument::Node& record);
    bool readMarkerLocation(const XMLDocument::Node& location, const Chunk& chunk,
                            const std::shared_ptr<MarkerBase>& marker);
    static void moveDepthKeysToFrames(Chunk& chunk);
    static void repairOldRegion(Chunk& chunk);
    void commit();
    void noteMask(const std::shared_ptr<Camera>& camera, const std::string& name);
    void noteThumbnail(const std::shared_ptr<Camera>& camera, const std::string& name);
    std::string photoPathFromFile(std::string stored) const;

    std::shared_ptr<Workspace> workspace_;
    std::string path_;
    std::string error_;
    std::vector<std::string> leftOut_;
    bool versionTooNew_ = false;
    // Versions after 0.9.0 name each camera's sensor: a camera without one has none.
    bool camerasNameSensors_ = false;
    // Chunks of the "chunks" element under their stored keys, and the keys it names.
    std::vector<std::pair<int32_t, std::shared_ptr<Chunk>>> keyedChunks_;
    int32_t nextChunkKey_ = -1;
    int32_t activeChunkKey_ = -1;
    // Chunks of older layouts; they receive new keys at the end.
    std::vector<std::shared_ptr<Chunk>> oldLayoutChunks_;
    // The records noteModel took, for the pages of their members that doc.xml does not name.
    std::vector<ModelRecord> models_;
    // Names each member under a page name of a noted model's mesh ("model0.png", "model0_1.png")
    // that no "texture" element names: a page whose element was lost, which the model opens
    // without.
    void noteUnnamedPages(const ZipReader& zip);
    std::shared_ptr<Chunk> activeChunk_;
    std::shared_ptr<MetaData> meta_;
    std::array<std::vector<Member>, 6> members_;
    int checkThreads_ = 1;
    // Sensors of the chunk being read under their stored ids.
    std::map<int32_t, std::shared_ptr<Sensor>> sensorIds_;
    // Camera groups, chunk-wide cameras and frames of the chunk being read under their stored ids.
    std::map<int32_t, std::shared_ptr<CameraGroup>> groupIds_;
    std::map<int32_t, std::shared_ptr<CameraBase>> cameraIds_;
    std::map<int32_t, std::shared_ptr<Frame>> frameIds_;
    // Per-frame cameras that name a mask member, for the whole load.
    std::set<std::shared_ptr<Camera>> maskedCameras_;
    // Markers and scale bars of the chunk being read under their stored ids.
    std::map<int32_t, std::shared_ptr<MarkerBase>> markerIds_;
    std::map<int32_t, std::shared_ptr<ScalebarBase>> scalebarIds_;
    // Point clouds named by doc.xml, placed on their frames after the member pass.
    std::vector<std::shared_ptr<PointCloudRecord>> pointClouds_;
};
