// The camera and marker exchange file, written: the cameras or the markers of one chunk as a
// standalone document (root "document" with "version" 1.1.0, one "chunk" inside) that another
// chunk imports with ChunkXmlReader. It uses the element vocabulary of the unpacked chunk file;
// ids are the objects' keys, looked up in the writer's tables.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

#include "project/xml_document.h"

class Chunk;
class Frame;

class ChunkXmlWriter {
public:
    ChunkXmlWriter() = default;

    // Cameras file: sensors with their properties and calibrations, cameras with their details
    // and reference data, then the chunk transform, coordinate system, region and settings; no
    // markers, scale bars or frames. False, writing nothing, without a chunk, for a chunk without
    // cameras or for a stream that is already bad. Also false when the stream reports a failure
    // after the write (flushed), so a full disk is not reported as a saved file.
    bool writeCameras(std::ostream& stream, const std::shared_ptr<Chunk>& chunk);
    // Markers file: sensors and cameras without details (the ids that projections name), markers,
    // scale bars, per-frame projections, then the chunk-level reference elements. False as
    // writeCameras, and for a chunk without markers.
    bool writeMarkers(std::ostream& stream, const std::shared_ptr<Chunk>& chunk);

    // Refills the id tables from the chunk's lists and appends "chunk" (no attributes) with the
    // children the part switches allow. Always true.
    bool writeChunk(XMLDocument::Node& parent, const Chunk& chunk);

    // The family writers: each appends its element to the "chunk" element.
    bool writeSensors(XMLDocument::Node& chunkElement, const Chunk& chunk);
    bool writeCameraList(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // Nothing is written when the chunk has no markers (scale bars, frames).
    bool writeMarkerList(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // Scale bars with both ends present; an end on a camera is written with "camera_id".
    bool writeScalebarList(XMLDocument::Node& chunkElement, const Chunk& chunk);
    bool writeFrames(XMLDocument::Node& chunkElement, const Chunk& chunk);
    // "markers" of one frame: per-frame marker with "marker_id" and one "location" per camera
    // it is projected on, in ascending camera key order.
    bool writeFrameMarkers(XMLDocument::Node& frameElement, const Frame& frame);

    // Key to written id (the key itself); a key not in its table is entered and written as 0.
    std::map<int32_t, int32_t> sensorIds;
    std::map<int32_t, int32_t> groupIds;
    std::map<int32_t, int32_t> cameraIds;
    std::map<int32_t, int32_t> markerIds;
    std::map<int32_t, int32_t> scalebarIds;
    std::map<int32_t, int32_t> frameIds;

    // What writeChunk writes; each export sets all four.
    bool camerasPart = true;
    bool markersPart = true;
    bool scalebarsPart = true;
    bool referencePart = true;

private:
    bool writeDocument(std::ostream& stream, const Chunk& chunk);
    void fillIdTables(const Chunk& chunk);
};
