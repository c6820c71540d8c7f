/*
 * Builds an XML document in memory from one chunk and sends its text to a stream in one write.
 * Both exports set the part switches and then share writeDocument, which calls writeChunk, which
 * in turn runs the list writers in file order. writeChunk refills the id tables first, because the
 * list writers look up an object's own id and the references to it in the same tables. A list
 * writer called directly on empty tables would therefore write ids of 0. Switches and tables are
 * members, so a writer carries state from one export to the next.
 */
#include "project/exchange_xml_writer.h"

#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "project/unpacked_chunk_settings.h"
#include "project/unpacked_elements.h"
#include "project/unpacked_sensors.h"

namespace {

const char* const kVersion = "1.1.0";

// emplace leaves an existing entry alone and returns it, so one expression covers both cases: with
// 7 mapped to 7 the text is "7", and an absent key is inserted with 0 and gives "0". The lookup
// can therefore grow the table.
std::string idText(std::map<int32_t, int32_t>& table, int32_t key) {
    return XMLDocument::formatInt(table.emplace(key, 0).first->second);
}

void writeMetaIfAny(XMLDocument::Node& parent, const std::shared_ptr<MetaData>& meta) {
    if (meta)
        saveMetaXml(parent, *meta);
}

// The element is left out only when it would say nothing: no location, no rotation and the flag at
// true. With both value sets absent and the flag cleared, the element holds just "enabled".
void writeCameraReference(XMLDocument::Node& cameraElement, const CameraReference& reference) {
    // A cleared enabled flag is written also without values.
    if (!reference.locationSet && !reference.rotationSet && reference.enabled)
        return;
    const XMLDocument::NodePtr element = cameraElement.appendChild("reference");
    // One name table serves both loops: location uses entries 0 to 2 and rotation entries 3 to 5,
    // so rotation[1] is written as "pitch". Reordering the names would silently swap values in the
    // file.
    const char* const names[6] = {"x", "y", "z", "yaw", "pitch", "roll"};
    if (reference.locationSet)
        for (int i = 0; i < 3; ++i)
            element->setAttribute(names[i], XMLDocument::formatDouble(reference.location[i]));
    if (reference.rotationSet)
        for (int i = 0; i < 3; ++i)
            element->setAttribute(names[3 + i], XMLDocument::formatDouble(reference.rotation[i]));
    element->setAttribute("enabled", XMLDocument::formatBool(reference.enabled));
}

void writeMarkerReference(XMLDocument::Node& markerElement, const MarkerReference& reference) {
    // Same rule as for cameras: a cleared flag alone is enough to need the element, since a
    // missing one cannot show that the reference is disabled.
    if (!reference.locationSet && reference.enabled)
        return;
    const XMLDocument::NodePtr element = markerElement.appendChild("reference");
    const char* const names[3] = {"x", "y", "z"};
    if (reference.locationSet)
        for (int i = 0; i < 3; ++i)
            element->setAttribute(names[i], XMLDocument::formatDouble(reference.location[i]));
    element->setAttribute("enabled", XMLDocument::formatBool(reference.enabled));
}

void writeScalebarReference(XMLDocument::Node& scalebarElement, const ScalebarReference& reference) {
    if (!reference.distanceSet && reference.enabled)
        return;
    const XMLDocument::NodePtr element = scalebarElement.appendChild("reference");
    if (reference.distanceSet)
        element->setAttribute("d", XMLDocument::formatDouble(reference.distance));
    element->setAttribute("enabled", XMLDocument::formatBool(reference.enabled));
}

// One set part is enough: a transform with only a scale is still written, and only a wholly unset
// one is left out.
bool anyTransformPart(const ChunkTransform& transform) {
    return transform.rotationSet || transform.translationSet || transform.scaleSet;
}

}  // namespace

bool ChunkXmlWriter::writeCameras(std::ostream& stream, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || chunk->cameraCount() == 0)
        return false;
    // The switches keep their values between calls, so a writer that has just exported markers
    // would still have camerasPart false here if it were not set again.
    camerasPart = true;
    markersPart = false;
    scalebarsPart = false;
    referencePart = true;
    return writeDocument(stream, *chunk);
}

bool ChunkXmlWriter::writeMarkers(std::ostream& stream, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || chunk->markerCount() == 0)
        return false;
    // This does not drop the sensors and cameras; it reduces them to what identifies them, so that
    // projections and scale bar ends have something to refer to.
    camerasPart = false;
    markersPart = true;
    scalebarsPart = true;
    referencePart = true;
    return writeDocument(stream, *chunk);
}

bool ChunkXmlWriter::writeDocument(std::ostream& stream, const Chunk& chunk) {
    if (!stream.good())
        return false;
    XMLDocument document = XMLDocument::create("document");
    document.root->setAttribute("version", kVersion);
    writeChunk(*document.root, chunk);
    const std::string text = document.toString();
    // The text is complete before the first byte goes out. The flush pushes buffered bytes on to
    // the device, so that an error there shows in the state returned below.
    stream.write(text.data(), std::streamsize(text.size()));
    stream.flush();
    return stream.good();
}

// Clearing first matters when a writer is reused: a key left from an earlier chunk would still
// resolve to itself instead of 0. All tables are filled before any element is written, because an
// element can name objects from other lists, as a scale bar names cameras and markers. Null list
// entries are skipped.
void ChunkXmlWriter::fillIdTables(const Chunk& chunk) {
    sensorIds.clear();
    groupIds.clear();
    cameraIds.clear();
    markerIds.clear();
    scalebarIds.clear();
    frameIds.clear();
    for (size_t i = 0; i < chunk.sensorCount(); ++i)
        if (const auto sensor = chunk.sensorAt(i))
            sensorIds[sensor->key()] = sensor->key();
    for (size_t i = 0; i < chunk.cameraGroupCount(); ++i)
        if (const auto group = chunk.cameraGroupAt(i))
            groupIds[group->key()] = group->key();
    for (size_t i = 0; i < chunk.cameraCount(); ++i)
        if (const auto camera = chunk.cameraAt(i))
            cameraIds[camera->key()] = camera->key();
    for (size_t i = 0; i < chunk.markerCount(); ++i)
        if (const auto marker = chunk.markerAt(i))
            markerIds[marker->key()] = marker->key();
    for (size_t i = 0; i < chunk.scalebarCount(); ++i)
        if (const auto scalebar = chunk.scalebarAt(i))
            scalebarIds[scalebar->key()] = scalebar->key();
    for (size_t i = 0; i < chunk.frameCount(); ++i)
        if (const auto frame = chunk.frameAt(i))
            frameIds[frame->key()] = frame->key();
}

bool ChunkXmlWriter::writeChunk(XMLDocument::Node& parent, const Chunk& chunk) {
    fillIdTables(chunk);
    XMLDocument::Node& element = *parent.appendChild("chunk");
    writeSensors(element, chunk);
    writeCameraList(element, chunk);
    const bool hasMarkers = chunk.markerCount() > 0;
    if (markersPart && hasMarkers)
        writeMarkerList(element, chunk);
    if (scalebarsPart && chunk.scalebarCount() > 0)
        writeScalebarList(element, chunk);
    // Frames carry nothing but marker projections here, so they depend on the marker switch and on
    // the chunk having markers, not only on the frame count.
    if (markersPart && hasMarkers && chunk.frameCount() > 0)
        writeFrames(element, chunk);
    if (!referencePart)
        return true;
    const FrameBase& base = *chunk.frameBase();
    if (anyTransformPart(base.transform()))
        saveChunkTransformXml(element, base.transform());
    // Called without a condition, unlike its neighbours: the choice is made inside, and a local
    // coordinate system yields no "reference" element.
    saveChunkReferenceXml(element, chunk);
    if (!base.region().isNull())
        saveRegionXml(element, base.region());
    saveChunkSettingsXml(element, chunk);
    return true;
}

bool ChunkXmlWriter::writeSensors(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const XMLDocument::NodePtr sensors = chunkElement.appendChild("sensors");
    for (const std::shared_ptr<Sensor>& sensor : chunk.sensors()) {
        // The same lookup as idText, kept as a number because saveSensorElement takes the id
        // itself. The last argument, camerasPart, selects between a full sensor and a reduced one.
        const int32_t id = sensorIds.emplace(sensor->key(), 0).first->second;
        saveSensorElement(*sensors, *sensor, id, camerasPart);
    }
    return true;
}

// Groups are written first so that each camera can be nested in its group's element. Ungrouped
// cameras follow all groups, so the chunk's order survives only within each parent: a grouped, an
// ungrouped and a second grouped camera come out as first, third, second. A group without cameras
// still gets its element.
bool ChunkXmlWriter::writeCameraList(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const XMLDocument::NodePtr cameras = chunkElement.appendChild("cameras");
    std::map<int32_t, XMLDocument::NodePtr> groupElements;
    for (const std::shared_ptr<CameraGroup>& group : chunk.cameraGroups()) {
        const XMLDocument::NodePtr element = cameras->appendChild("group");
        element->setAttribute("id", idText(groupIds, group->key()));
        element->setAttribute("label", group->label());
        saveCameraGroupTypeXml(*element, *group);
        groupElements[group->key()] = element;
    }
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        XMLDocument::NodePtr parent = cameras;
        if (const std::shared_ptr<CameraGroup> group = camera->group()) {
            const auto found = groupElements.find(group->key());
            // A camera whose group is not in the chunk's group list stays directly under "cameras"
            // rather than being lost.
            if (found != groupElements.end())
                parent = found->second;
        }
        const XMLDocument::NodePtr element = parent->appendChild("camera");
        element->setAttribute("id", idText(cameraIds, camera->key()));
        element->setAttribute("label", camera->label());
        if (const std::shared_ptr<Sensor> sensor = camera->sensor())
            element->setAttribute("sensor_id", idText(sensorIds, sensor->key()));
        // The markers file stops here for each camera, leaving id, label and, when there is a
        // sensor, "sensor_id".
        if (!camerasPart)
            continue;
        element->setAttribute("enabled", XMLDocument::formatBool(camera->enabled()));
        writeMetaIfAny(*element, camera->meta());
        // An unaligned camera gets no transform element, so its absence is what marks the camera
        // as unaligned. Orientation 0 is likewise expressed by leaving the element out.
        if (camera->aligned())
            saveMatrixTransformXml(*element, camera->transform());
        if (camera->orientation() != 0)
            element->appendChild("orientation", XMLDocument::formatInt(camera->orientation()));
        if (referencePart)
            writeCameraReference(*element, camera->reference);
    }
    return true;
}

bool ChunkXmlWriter::writeMarkerList(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<MarkerBase>> markers = chunk.markers();
    if (markers.empty())
        return true;
    const XMLDocument::NodePtr list = chunkElement.appendChild("markers");
    for (const std::shared_ptr<MarkerBase>& marker : markers) {
        const XMLDocument::NodePtr element = list->appendChild("marker");
        element->setAttribute("id", idText(markerIds, marker->key()));
        element->setAttribute("label", marker->label());
        writeMetaIfAny(*element, marker->meta());
        writeMarkerReference(*element, marker->reference);
    }
    return true;
}

bool ChunkXmlWriter::writeScalebarList(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<ScalebarBase>> scalebars = chunk.scalebars();
    if (scalebars.empty())
        return true;
    const XMLDocument::NodePtr list = chunkElement.appendChild("scalebars");
    for (const std::shared_ptr<ScalebarBase>& scalebar : scalebars) {
        // Each end needs a camera or a marker. A bar with camera0 set but neither camera1 nor
        // marker1 is skipped. The list element already exists by then, so it can end up empty.
        if ((!scalebar->camera0() && !scalebar->marker0()) || (!scalebar->camera1() && !scalebar->marker1()))
            continue;
        const XMLDocument::NodePtr element = list->appendChild("scalebar");
        element->setAttribute("id", idText(scalebarIds, scalebar->key()));
        element->setAttribute("label", scalebar->label());
        // An endpoint element does not say which end it is; only its position does. The calls
        // below must therefore keep end 0 before end 1.
        const auto endpoint = [&](const char* name, std::map<int32_t, int32_t>& table, int32_t key) {
            element->appendChild("endpoint")->setAttribute(name, idText(table, key));
        };
        if (const auto camera = scalebar->camera0())
            endpoint("camera_id", cameraIds, camera->key());
        if (const auto marker = scalebar->marker0())
            endpoint("marker_id", markerIds, marker->key());
        if (const auto camera = scalebar->camera1())
            endpoint("camera_id", cameraIds, camera->key());
        if (const auto marker = scalebar->marker1())
            endpoint("marker_id", markerIds, marker->key());
        writeMetaIfAny(*element, scalebar->meta());
        writeScalebarReference(*element, scalebar->reference);
    }
    return true;
}

bool ChunkXmlWriter::writeFrames(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    if (frames.empty())
        return true;
    const XMLDocument::NodePtr list = chunkElement.appendChild("frames");
    for (const std::shared_ptr<Frame>& frame : frames) {
        // Each frame gets an element even when it has no markers, so the list matches the chunk's
        // frames one to one.
        const XMLDocument::NodePtr element = list->appendChild("frame");
        element->setAttribute("id", idText(frameIds, frame->key()));
        if (markersPart && chunk.markerCount() > 0)
            writeFrameMarkers(*element, *frame);
    }
    return true;
}

bool ChunkXmlWriter::writeFrameMarkers(XMLDocument::Node& frameElement, const Frame& frame) {
    const std::vector<std::shared_ptr<Marker>> markers = frame.markers();
    if (markers.empty())
        return true;
    const XMLDocument::NodePtr list = frameElement.appendChild("markers");
    for (const std::shared_ptr<Marker>& marker : markers) {
        const XMLDocument::NodePtr element = list->appendChild("marker");
        // The attribute is "marker_id", not "id", because this element refers to a marker already
        // described in the chunk's own list. A marker without projections is still written, with
        // no children.
        element->setAttribute("marker_id", idText(markerIds, marker->key()));
        for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(marker->cameraKeys())) {
            // projection is read only after this check, so a camera without a projection of the
            // marker adds no "location".
            if (!marker->hasProjection(*camera))
                continue;
            const MarkerProjection projection = marker->projection(*camera);
            const XMLDocument::NodePtr location = element->appendChild("location");
            location->setAttribute("camera_id", idText(cameraIds, camera->key()));
            location->setAttribute("pinned", XMLDocument::formatBool(projection.pinned));
            location->setAttribute("x", XMLDocument::formatFloat(projection.x));
            location->setAttribute("y", XMLDocument::formatFloat(projection.y));
        }
    }
    return true;
}
