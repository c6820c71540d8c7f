// The camera and marker exchange file, read: a document written by ChunkXmlWriter (version
// 1.1.0) or by older versions (1.0.0, 0.9.1, 0.9.0, 0.8.5 layouts of cameras, markers, scale
// bars and projections) is read whole into a chunk of its own, and only when that succeeds are
// selected data copied into the target chunk. An imported camera reaches a target camera only
// through its match key (image width, image height, label); the file's ids only connect the
// file's elements to one another, and every imported object takes a fresh key.
// ChunkXmlReader's members are in exchange_xml_reader.cpp, except those for the layouts older
// than 1.1.0 (exchange_xml_legacy.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>

#include "numerics/matrix.h"
#include "project/xml_document.h"

class CameraBase;
class CameraGroup;
class Chunk;
class Frame;
class MarkerBase;
class ScalebarBase;
class Sensor;

// How a camera of one chunk finds its counterpart in another. Ordered by width, height, then
// label byte by byte.
struct CameraMatchKey {
    int64_t width = 0;
    int64_t height = 0;
    std::string label;

    explicit CameraMatchKey(const CameraBase& camera);
    bool operator<(const CameraMatchKey& other) const;
};

// The cameras of a chunk by match key; of cameras sharing a key the last in the chunk's order.
std::map<CameraMatchKey, std::shared_ptr<CameraBase>> cameraMatchTable(const Chunk& chunk);

// What the camera import does to the target before it copies: unaligns every camera (which
// cleans the frames' point clouds), clears the region and every frame's depth maps, dense cloud
// and model.
void resetForCameraImport(Chunk& chunk);

class ChunkXmlReader {
public:
    // The exchange files older layouts are read in; a legacy projection may name frame indices
    // below this bound only (frames are added until the index exists).
    static constexpr int64_t kMaxLegacyFrameIndex = 1024;
    // Frame positions a file names are bounded so that a bad number cannot add frames until
    // memory runs out.
    static constexpr uint64_t kMaxFramePosition = uint64_t(kMaxLegacyFrameIndex);

    ChunkXmlReader() = default;

    // The frame at position (from 0) of chunk, after appending frames one at a time
    // (Chunk::addFrame: consecutive keys, one modified signal each unless the chunk's signals are
    // blocked) until one exists there; frames already present are neither changed nor loaded.
    // Empty, adding nothing, for a position at or above kMaxFramePosition: the read then fails.
    static std::shared_ptr<Frame> ensureFrameAt(Chunk& chunk, uint64_t position);

    // Reads the file into a chunk of its own; on failure returns false and the target is
    // untouched (neither prepareTarget nor any copy ran). On success runs prepareTarget (when
    // given) on the target, then copies: every imported sensor is added as a new sensor; each
    // target camera whose match key an imported camera shares takes that camera's new sensor,
    // transform (or is unaligned), enabled flag and reference data; an imported camera of no
    // match, and a target camera no imported one reaches, each get the line "can't import camera
    // <label>: ..."; target sensors no camera uses any more are removed; the target takes the
    // file's region, chunk transform and coordinate system (a file without them leaves an empty
    // region, an unset transform and "Local Coordinates"). Nothing else of the file reaches the
    // target.
    bool readCameras(std::istream& stream, const std::shared_ptr<Chunk>& target,
                     const std::function<void(Chunk&)>& prepareTarget = {});
    // Reads the file into a chunk of its own (false, target untouched, on failure), then
    // replaces the target's markers and the scale bars between markers with the file's, each with
    // a new key: labels, reference data and metadata are copied, projections go to the target
    // camera of the same match key in the frame of the same index (projections on other cameras
    // and in frames past the target's are dropped). Scale bars between cameras stay. The target
    // takes the file's coordinate system and announces markers and scale bars changed once.
    bool readMarkers(std::istream& stream, const std::shared_ptr<Chunk>& target);

    // Reads the stream's document into chunk with its signals blocked. False for a bad or empty
    // stream, text that is not well formed, a root other than "document", a failing
    // readDocumentElement, or a value that does not read (XMLDocument::ValueCheck: "abc", "",
    // "1e999" where a number or flag belongs); what was read before a failure stays in chunk.
    bool readDocument(std::istream& stream, const std::shared_ptr<Chunk>& chunk);
    // How the last readDocument's text parsed (Parsed also when nothing was read yet).
    XMLDocument::ParseResult parseResult() const { return parseResult_; }
    // The value of the last readDocument that did not read, with its element; empty when none.
    const std::string& valueFault() const { return valueFault_; }
    // Refuses a file of a version above 1.1.0, printing "Lumakorde version <v> or later is
    // required to open this file."; then reads the first "chunk" child (false without one).
    bool readDocumentElement(const XMLDocument::Node& element, Chunk& chunk);
    // Clears the id tables, applies "label" and "enabled", then reads the children by name; the
    // first failing family reader fails the chunk. Finally a chunk whose transform has all three
    // parts set and no valid coordinate system gets "Local Coordinates".
    bool readChunk(const XMLDocument::Node& element, Chunk& chunk);
    // Major, minor and patch as the C library's text-to-integer conversion reads each part (0
    // without digits, clamped to the int range), the text cut after the first "." before each
    // further part: "0.9.1" gives 0, 9, 1; "1.1" gives 1, 1, 1.
    static std::array<int32_t, 3> splitVersion(const std::string& text);

    // Family readers; each fails at its first error, leaving what it added.
    bool readSensors(const XMLDocument::Node& element, Chunk& chunk);
    bool readSensor(const XMLDocument::Node& element, Chunk& chunk);
    bool readCameraList(const XMLDocument::Node& element, Chunk& chunk);
    bool readCameraGroup(const XMLDocument::Node& element, Chunk& chunk);
    bool readCamera(const XMLDocument::Node& element, Chunk& chunk,
                    const std::shared_ptr<CameraGroup>& group);
    bool readCameraFrames(const XMLDocument::Node& element, Chunk& chunk,
                          const std::shared_ptr<CameraBase>& camera);
    bool readMarkerList(const XMLDocument::Node& element, Chunk& chunk);
    bool readMarker(const XMLDocument::Node& element, Chunk& chunk);
    bool readScalebarList(const XMLDocument::Node& element, Chunk& chunk);
    // A scale bar needs exactly two marker ends the marker table holds. One with an end on a
    // camera (which the writer writes) is skipped without failing, so a written file always
    // reads back.
    bool readScalebar(const XMLDocument::Node& element, Chunk& chunk);
    bool readFrames(const XMLDocument::Node& element, Chunk& chunk);
    bool readFrame(const XMLDocument::Node& element, Chunk& chunk);
    bool readFrameMarkers(const XMLDocument::Node& element, Frame& frame);
    bool readFrameMarker(const XMLDocument::Node& element, Frame& frame);

    // The layouts of older versions. Reference: "ground_control" (system, per-object records,
    // camera offset, accuracies; the system starts as "Local Coordinates") and the "T" matrix form
    // of "reference" and "transform" (applied only when all 16 numbers read). Cameras: "photo_set"
    // photos (a camera each, with a sensor found or made from its size and calibrations) and
    // "structure" poses of cameras read before (a pose only from a complete "P" or "R" and "t",
    // a calibration only when given; an id naming no camera fails). None of the reference
    // readers fails.
    bool readGroundControl(const XMLDocument::Node& element, Chunk& chunk);
    bool readLegacyReference(const XMLDocument::Node& element, Chunk& chunk);
    bool readPhotoSet(const XMLDocument::Node& element, Chunk& chunk);
    bool readPhoto(const XMLDocument::Node& element, Chunk& chunk);
    bool readStructure(const XMLDocument::Node& element);
    bool readStructureCamera(const XMLDocument::Node& element);

    // File id to the object read for it (a later element with the same id takes the entry).
    std::map<int32_t, std::shared_ptr<Sensor>> sensorTable;
    std::map<int32_t, std::shared_ptr<CameraBase>> cameraTable;
    std::map<int32_t, std::shared_ptr<MarkerBase>> markerTable;
    std::map<int32_t, std::shared_ptr<ScalebarBase>> scalebarTable;

    // The three attributes as finite numbers when any of them is present; false, values
    // untouched, when none is. With allNeeded an absent one is noted in the thread's ValueCheck
    // as missing, else it reads as 0.
    static bool readTriple(const XMLDocument::Node& element, const char* const names[3], vector3d& values,
                           bool allNeeded = true);

private:
    void applyReferenceRecord(const XMLDocument::Node& record);
    std::shared_ptr<Chunk> readImported(std::istream& stream);
    bool readLegacyLocation(const XMLDocument::Node& element, Chunk& chunk,
                            const std::shared_ptr<MarkerBase>& marker);

    XMLDocument::ParseResult parseResult_ = XMLDocument::ParseResult::Parsed;
    std::string valueFault_;
};
