#include "project/exchange_xml_reader.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <set>
#include <tuple>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "project/archive_reader.h"
#include "project/archive_values.h"
#include "project/sensor_from_meta.h"
#include "project/unpacked_chunk_settings.h"
#include "project/unpacked_elements.h"
#include "project/unpacked_sensors.h"
#include "project/xml_declarations.h"

namespace {

// The version ChunkXmlWriter writes.
const char* const kVersion = "1.1.0";

int32_t intAttribute(const XMLDocument::Node& element, const char* name, const char* defaultValue) {
    return XMLDocument::parseInt(element.attribute(name, defaultValue));
}

void copyMeta(const MetaData& from, MetaData& to) {
    to.clear();
    for (uint64_t i = 0; i < from.size(); ++i) {
        const auto item = from.itemAt(i);
        to.setValue(item.first, item.second);
    }
}

// The writer stores a camera's reference data here; reading it back keeps the import from
// replacing the target's reference data with empty values.
void readCameraReference(const XMLDocument::Node& element, CameraReference& reference) {
    const char* const xyz[3] = {"x", "y", "z"};
    const char* const angles[3] = {"yaw", "pitch", "roll"};
    if (ChunkXmlReader::readTriple(element, xyz, reference.location))
        reference.locationSet = true;
    if (ChunkXmlReader::readTriple(element, angles, reference.rotation))
        reference.rotationSet = true;
    reference.enabled = XMLDocument::parseBool(element.attribute("enabled", "true"));
}

void readMarkerReference(const XMLDocument::Node& element, MarkerReference& reference) {
    const char* const xyz[3] = {"x", "y", "z"};
    if (ChunkXmlReader::readTriple(element, xyz, reference.location))
        reference.locationSet = true;
    reference.enabled = XMLDocument::parseBool(element.attribute("enabled", "true"));
}

MarkerProjection readProjection(const XMLDocument::Node& location) {
    MarkerProjection projection;
    projection.x = XMLDocument::parseFiniteFloat(location.attribute("x", "0"));
    projection.y = XMLDocument::parseFiniteFloat(location.attribute("y", "0"));
    projection.pinned = XMLDocument::parseBool(location.attribute("pinned", "false"));
    return projection;
}

int32_t sensorTypeOfProjection(const XMLDocument::Node& camera) {
    const XMLDocument::NodePtr projection = camera.child("projection");
    if (!projection)
        return Calibration::Frame;
    // "frame", an empty and an unknown name are frame cameras.
    return sensorTypeFromName(projection->attribute("type", ""));
}

}  // namespace

// ---------------------------------------------------------------- matching

CameraMatchKey::CameraMatchKey(const CameraBase& camera)
    : width(camera.width()), height(camera.height()), label(camera.label()) {}

bool CameraMatchKey::operator<(const CameraMatchKey& other) const {
    return std::tie(width, height, label) < std::tie(other.width, other.height, other.label);
}

std::map<CameraMatchKey, std::shared_ptr<CameraBase>> cameraMatchTable(const Chunk& chunk) {
    std::map<CameraMatchKey, std::shared_ptr<CameraBase>> table;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras())
        table[CameraMatchKey(*camera)] = camera;
    return table;
}

void resetForCameraImport(Chunk& chunk) {
    chunk.resetCameraAlignment(chunk.cameraKeys());
    chunk.clearRegion();
    chunk.clearDepthMaps();
    chunk.clearDenseClouds();
    chunk.clearModels();
}

std::shared_ptr<Frame> ChunkXmlReader::ensureFrameAt(Chunk& chunk, uint64_t position) {
    if (position >= kMaxFramePosition)
        return nullptr;
    while (position >= uint64_t(chunk.frameCount()))
        chunk.addFrame();
    return chunk.frameAt(size_t(position));
}

// ---------------------------------------------------------------- document

bool ChunkXmlReader::readTriple(const XMLDocument::Node& element, const char* const names[3],
                                vector3d& values, bool allNeeded) {
    if (!element.hasAttribute(names[0]) && !element.hasAttribute(names[1]) && !element.hasAttribute(names[2]))
        return false;
    for (int i = 0; i < 3; ++i)
        values[i] = XMLDocument::parseFinite(allNeeded ? element.requiredAttribute(names[i])
                                                       : element.attribute(names[i], "0"));
    return true;
}

std::array<int32_t, 3> ChunkXmlReader::splitVersion(const std::string& text) {
    return parseProjectVersion(text);
}

bool ChunkXmlReader::readDocument(std::istream& stream, const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return false;
    const ChunkSignalBlocker blocker(*chunk);
    XMLDocument document;
    valueFault_.clear();
    if (!document.parseStream(stream, &parseResult_) || !document.root || document.root->name != "document")
        return false;
    // A file without its version is damaged. The version written now is checked whole first;
    // older layouts are read by their own rules.
    if (document.root->attribute("version", "").empty()) {
        valueFault_ = "element document: attribute version is missing";
        return false;
    }
    if (const std::string version = document.root->attribute("version", ""); !isProjectVersionText(version)) {
        valueFault_ = "element document, attribute version: \"" + version.substr(0, 64) +
                      "\" is no version of three numbers";
        return false;
    }
    XmlDeclaration::LeftOut undeclared;
    if (document.root->attribute("version", "") == kVersion) {
        valueFault_ = cameraExchangeDeclaration().check(*document.root, XmlDeclaration::Values::LeftToReader,
                                                        &undeclared);
        if (!valueFault_.empty())
            return false;
    }
    const XmlDeclaration::LeftOutScope leftOut(undeclared);
    XMLDocument::ValueCheck values;
    if (!readDocumentElement(*document.root, *chunk))
        return false;
    valueFault_ = values.fault();
    return valueFault_.empty();
}

bool ChunkXmlReader::readDocumentElement(const XMLDocument::Node& element, Chunk& chunk) {
    if (element.name != "document")
        return false;
    const std::string version = element.attribute("version", "");
    if (isNewerProjectVersion(version)) {
        std::cout << "Lumakorde version " << version << " or later is required to open this file."
                  << std::endl;
        return false;
    }
    const XMLDocument::NodePtr chunkElement = element.child("chunk");
    return chunkElement && readChunk(*chunkElement, chunk);
}

bool ChunkXmlReader::readChunk(const XMLDocument::Node& element, Chunk& chunk) {
    sensorTable.clear();
    cameraTable.clear();
    markerTable.clear();
    scalebarTable.clear();
    if (element.hasAttribute("label"))
        chunk.setLabel(element.attribute("label", ""));
    chunk.setEnabled(XMLDocument::parseBool(element.attribute("enabled", "true")));
    // The format lets the chunk's elements come in any order while their ids resolve: the
    // sensors the cameras name are read first, wherever they stand.
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "sensors" && !readSensors(*child, chunk))
            return false;
    for (const XMLDocument::NodePtr& child : element.children) {
        const std::string& name = child->name;
        bool ok = true;
        if (name == "sensors")
            continue;
        else if (name == "cameras")
            ok = readCameraList(*child, chunk);
        else if (name == "markers")
            ok = readMarkerList(*child, chunk);
        else if (name == "scalebars")
            ok = readScalebarList(*child, chunk);
        else if (name == "frames")
            ok = readFrames(*child, chunk);
        else if (name == "photo_set")
            ok = readPhotoSet(*child, chunk);
        else if (name == "structure" || name == "point_cloud")
            ok = readStructure(*child);
        else if (name == "ground_control")
            ok = readGroundControl(*child, chunk);
        else if ((name == "transform" && child->hasChild("T")) ||
                 (name == "reference" && (child->hasChild("crs") || child->hasChild("T"))))
            readLegacyReference(*child, chunk);
        else if (name == "transform") {
            ChunkTransform transform;
            if (loadChunkTransformXml(*child, transform))
                chunk.setTransform(transform);
        } else if (name == "reference") {
            CoordinateSystem crs;
            if (ProjectArchiveReader::readCrs(*child, crs))
                chunk.setCrs(crs);
        } else if (name == "region") {
            Region region;
            loadRegionXml(*child, region);
            chunk.setRegion(region);
        } else if (name == "settings")
            loadExchangeSettingsXml(*child, chunk);
        else if (name == "meta")
            ok = loadMetaXml(*child, *chunk.meta());
        if (!ok)
            return false;
    }
    const ChunkTransform& transform = chunk.frameBase()->transform();
    if (transform.rotationSet && transform.translationSet && transform.scaleSet && !chunk.crs().isValid())
        chunk.setCrs(CoordinateSystem::fromEpsg(0));
    return true;
}

// ---------------------------------------------------------------- sensors and cameras

bool ChunkXmlReader::readSensors(const XMLDocument::Node& element, Chunk& chunk) {
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "sensor" && !readSensor(*child, chunk))
            return false;
    return true;
}

bool ChunkXmlReader::readSensor(const XMLDocument::Node& element, Chunk& chunk) {
    const int32_t id = intAttribute(element, "id", "-1");
    if (id == -1)
        return false;
    const std::shared_ptr<Sensor> sensor = chunk.addSensor();
    if (!sensor)
        return false;
    loadSensorContent(element, *sensor);
    sensorTable[id] = sensor;
    sensor->setLabel(element.attribute("label", ""));
    return true;
}

bool ChunkXmlReader::readCameraList(const XMLDocument::Node& element, Chunk& chunk) {
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "camera" && !readCamera(*child, chunk, nullptr))
            return false;
        if (child->name == "group" && !readCameraGroup(*child, chunk))
            return false;
    }
    return true;
}

bool ChunkXmlReader::readCameraGroup(const XMLDocument::Node& element, Chunk& chunk) {
    if (intAttribute(element, "id", "-1") == -1)
        return false;
    const std::shared_ptr<CameraGroup> group = chunk.addCameraGroup();
    if (!group)
        return false;
    group->setLabel(element.attribute("label", ""));
    loadCameraGroupTypeXml(element, *group);
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "camera" && !readCamera(*child, chunk, group))
            return false;
    return true;
}

bool ChunkXmlReader::readCamera(const XMLDocument::Node& element, Chunk& chunk,
                                const std::shared_ptr<CameraGroup>& group) {
    const int32_t id = intAttribute(element, "id", "-1");
    if (id == -1)
        return false;
    const std::shared_ptr<CameraBase> camera = chunk.addCamera();
    if (!camera)
        return false;
    cameraTable[id] = camera;
    const int32_t sensorId = intAttribute(element, "sensor_id", "-1");
    if (sensorId >= 0) {
        const auto found = sensorTable.find(sensorId);
        camera->setSensor(found != sensorTable.end() ? found->second : nullptr);
    }
    if (group)
        camera->setGroup(group);
    int64_t width = 0;
    int64_t height = 0;
    if (const XMLDocument::NodePtr resolution = element.child("resolution")) {
        width = std::max<int32_t>(0, intAttribute(*resolution, "width", "0"));
        height = std::max<int32_t>(0, intAttribute(*resolution, "height", "0"));
    }
    const int32_t type = sensorTypeOfProjection(element);
    Calibration user;
    Calibration refined;
    bool hasUser = false;
    bool hasRefined = false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "frames") {
            if (!readCameraFrames(*child, chunk, camera))
                return false;
        } else if (child->name == "calibration") {
            const std::string calibrationClass = child->attribute("class", "user");
            if (calibrationClass == "user")
                hasUser = loadCalibrationElement(*child, user);
            else if (calibrationClass == "refined")
                hasRefined = loadCalibrationElement(*child, refined);
        } else if (child->name == "transform") {
            matrix4d matrix{};
            if (loadMatrixText(*child, matrix) && child->attribute("class", "refined") == "refined") {
                noteUnlessCameraPose(*child, matrix);
                camera->setTransform(matrix);
            }
        } else if (child->name == "reference") {
            readCameraReference(*child, camera->reference);
        }
    }
    camera->setEnabled(XMLDocument::parseBool(element.attribute("enabled", "true")));
    camera->setLabel(element.attribute("label", ""));
    if (!camera->hasSensor())
        assignSensorFromMeta(chunk, camera, width, height, type, hasUser, user, hasRefined, refined);
    return true;
}

bool ChunkXmlReader::readCameraFrames(const XMLDocument::Node& element, Chunk& chunk,
                                      const std::shared_ptr<CameraBase>& camera) {
    size_t index = 0;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "frame")
            continue;
        const std::shared_ptr<Frame> frame = ensureFrameAt(chunk, index++);
        const std::shared_ptr<Camera> member = frame ? frame->matchingCamera(camera) : nullptr;
        if (!member)
            return false;
        const auto photo = std::make_shared<Photo>();
        photo->setImageSize(int32_t(std::min<int64_t>(camera->width(), INT_MAX)),
                            int32_t(std::min<int64_t>(camera->height(), INT_MAX)));
        member->setPhoto(photo);
    }
    return true;
}

// ---------------------------------------------------------------- markers, scale bars, frames

bool ChunkXmlReader::readMarkerList(const XMLDocument::Node& element, Chunk& chunk) {
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "marker" && !readMarker(*child, chunk))
            return false;
    return true;
}

bool ChunkXmlReader::readMarker(const XMLDocument::Node& element, Chunk& chunk) {
    int32_t id = intAttribute(element, "id", "-1");
    if (id == -1)
        id = int32_t(markerTable.size());
    const std::shared_ptr<MarkerBase> marker = chunk.addMarker();
    if (!marker)
        return false;
    marker->setLabel(element.attribute("label", ""));
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "location") {
            if (!readLegacyLocation(*child, chunk, marker))
                return false;
        } else if (child->name == "meta") {
            if (marker->meta())
                loadMetaXml(*child, *marker->meta());
        } else if (child->name == "reference") {
            readMarkerReference(*child, marker->reference);
        }
    }
    markerTable[id] = marker;
    return true;
}

bool ChunkXmlReader::readLegacyLocation(const XMLDocument::Node& element, Chunk& chunk,
                                        const std::shared_ptr<MarkerBase>& marker) {
    const int32_t cameraId = element.hasAttribute("photo_id") ? intAttribute(element, "photo_id", "-1")
                                                              : intAttribute(element, "camera_id", "-1");
    if (cameraId == -1)
        return false;
    const auto camera = cameraTable.find(cameraId);
    if (camera == cameraTable.end())
        return false;
    // The index comes from the file: frames are added up to it, so it is bounded.
    const int32_t index = intAttribute(element, "frame", "0");
    if (index < 0 || index >= kMaxLegacyFrameIndex)
        return false;
    const std::shared_ptr<Frame> frame = ensureFrameAt(chunk, uint64_t(index));
    const std::shared_ptr<Marker> member = frame ? frame->matchingMarker(marker) : nullptr;
    const std::shared_ptr<Camera> memberCamera = frame ? frame->matchingCamera(camera->second) : nullptr;
    if (!member || !memberCamera)
        return false;
    member->setProjection(*memberCamera, readProjection(element));
    return true;
}

bool ChunkXmlReader::readScalebarList(const XMLDocument::Node& element, Chunk& chunk) {
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "scalebar" && !readScalebar(*child, chunk))
            return false;
    return true;
}

bool ChunkXmlReader::readScalebar(const XMLDocument::Node& element, Chunk& chunk) {
    int32_t id = intAttribute(element, "id", "-1");
    if (id == -1)
        id = int32_t(scalebarTable.size());
    MetaData meta;
    ScalebarReference reference;
    std::vector<std::shared_ptr<MarkerBase>> ends;
    bool cameraEnd = false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "endpoint") {
            const int32_t markerId = intAttribute(*child, "marker_id", "-1");
            const auto found = markerId >= 0 ? markerTable.find(markerId) : markerTable.end();
            if (found != markerTable.end())
                ends.push_back(found->second);
            cameraEnd = cameraEnd || intAttribute(*child, "camera_id", "-1") >= 0;
        } else if (child->name == "meta") {
            loadMetaXml(*child, meta);
        } else if (child->name == "reference") {
            if (child->hasAttribute("d")) {
                reference.distance = XMLDocument::parseFinite(child->attribute("d", "0"));
                reference.distanceSet = true;
            }
            reference.enabled = XMLDocument::parseBool(child->attribute("enabled", "true"));
        }
    }
    if (ends.size() != 2)
        return cameraEnd;  // the writer writes scale bars between cameras too; they are not imported
    const std::shared_ptr<ScalebarBase> scalebar = chunk.addMarkerScalebar(ends[0], ends[1]);
    if (!scalebar)
        return false;
    scalebar->setLabel(element.attribute("label", ""));
    if (scalebar->meta())
        copyMeta(meta, *scalebar->meta());
    scalebar->reference = reference;
    scalebarTable[id] = scalebar;
    return true;
}

bool ChunkXmlReader::readFrames(const XMLDocument::Node& element, Chunk& chunk) {
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "frame" && !readFrame(*child, chunk))
            return false;
    return true;
}

bool ChunkXmlReader::readFrame(const XMLDocument::Node& element, Chunk& chunk) {
    const std::shared_ptr<Frame> frame = chunk.addFrame();
    if (!frame)
        return false;
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "markers" && !readFrameMarkers(*child, *frame))
            return false;
    return true;
}

bool ChunkXmlReader::readFrameMarkers(const XMLDocument::Node& element, Frame& frame) {
    for (const XMLDocument::NodePtr& child : element.children)
        if (child->name == "marker" && !readFrameMarker(*child, frame))
            return false;
    return true;
}

bool ChunkXmlReader::readFrameMarker(const XMLDocument::Node& element, Frame& frame) {
    const auto marker = markerTable.find(intAttribute(element, "marker_id", "-1"));
    if (marker == markerTable.end())
        return false;
    const std::shared_ptr<Marker> member = frame.matchingMarker(marker->second);
    if (!member)
        return false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "location")
            continue;
        const auto camera = cameraTable.find(intAttribute(*child, "camera_id", "-1"));
        if (camera == cameraTable.end())
            return false;
        const std::shared_ptr<Camera> memberCamera = frame.matchingCamera(camera->second);
        if (!memberCamera)
            return false;
        member->setProjection(*memberCamera, readProjection(*child));
    }
    return true;
}

// ---------------------------------------------------------------- imports

namespace {

// Sensors of the imported chunk added to the target; the new sensor by imported key.
std::map<int32_t, std::shared_ptr<Sensor>> copySensors(const Chunk& imported, Chunk& target) {
    std::map<int32_t, std::shared_ptr<Sensor>> added;
    for (const std::shared_ptr<Sensor>& from : imported.sensors()) {
        const std::shared_ptr<Sensor> sensor = target.addSensor();
        if (!sensor)
            continue;
        sensor->setResolution(from->width, from->height);
        sensor->setLabel(from->label());
        sensor->pixelWidth = from->pixelWidth;
        sensor->pixelHeight = from->pixelHeight;
        sensor->focalLength = from->focalLength;
        // The type first: setting it clears the user calibration.
        sensor->setType(from->type());
        if (from->userCalibrationSet)
            sensor->setUserCalibration(from->userCalibration);
        if (from->calibrationSet)
            sensor->setCalibration(from->adjustedCalibration);
        sensor->fixed = from->fixed;
        added[from->key()] = sensor;
    }
    return added;
}

void copyMatchedCameras(const Chunk& imported, Chunk& target,
                        const std::map<int32_t, std::shared_ptr<Sensor>>& sensors) {
    const auto matches = cameraMatchTable(target);
    std::set<const CameraBase*> reached;
    for (const std::shared_ptr<CameraBase>& from : imported.cameras()) {
        const auto match = matches.find(CameraMatchKey(*from));
        if (match == matches.end()) {
            // A camera of the file that reaches none is left out, with a line: a damaged label
            // or size would leave its camera unaligned without a word.
            std::cout << "can't import camera " << from->label()
                      << ": the chunk has no camera of its label and size" << std::endl;
            continue;
        }
        CameraBase& camera = *match->second;
        reached.insert(&camera);
        if (const std::shared_ptr<Sensor> sensor = from->sensor()) {
            const auto added = sensors.find(sensor->key());
            if (added != sensors.end())
                camera.setSensor(added->second);
        }
        if (from->aligned())
            camera.setTransform(from->transform());
        else
            camera.resetTransform();
        camera.setEnabled(from->enabled());
        camera.reference = from->reference;
    }
    // And one the file reaches none of stays as the reset left it, with a line too.
    for (const std::shared_ptr<CameraBase>& camera : target.cameras())
        if (!reached.count(camera.get()))
            std::cout << "can't import camera " << camera->label()
                      << ": the file has no camera of its label and size" << std::endl;
}

void removeUnusedSensors(Chunk& target) {
    std::set<int32_t> used;
    for (const std::shared_ptr<CameraBase>& camera : target.cameras())
        if (const std::shared_ptr<Sensor> sensor = camera->sensor())
            used.insert(sensor->key());
    std::set<int32_t> unused;
    for (const int32_t key : target.sensorKeys())
        if (!used.count(key))
            unused.insert(key);
    if (!unused.empty())
        target.removeSensors(unused);
}

void copyMarkerProjections(const Chunk& imported, Chunk& target, const std::shared_ptr<MarkerBase>& from,
                           const std::shared_ptr<MarkerBase>& to,
                           const std::map<CameraMatchKey, std::shared_ptr<CameraBase>>& matches) {
    const size_t frames = std::min(imported.frameCount(), target.frameCount());
    for (size_t j = 0; j < frames; ++j) {
        const std::shared_ptr<Frame> fromFrame = imported.frameAt(j);
        const std::shared_ptr<Frame> toFrame = target.frameAt(j);
        const std::shared_ptr<Marker> fromMember = fromFrame ? fromFrame->matchingMarker(from) : nullptr;
        const std::shared_ptr<Marker> toMember = toFrame ? toFrame->matchingMarker(to) : nullptr;
        if (!fromMember || !toMember)
            continue;
        for (const std::shared_ptr<Camera>& camera : fromFrame->camerasByKeys(fromMember->cameraKeys())) {
            const auto match = matches.find(CameraMatchKey(*camera->base()));
            if (match != matches.end())
                toMember->setProjectionByKey(match->second->key(),
                                             fromMember->projectionByKey(camera->key()));
        }
    }
}

std::map<int32_t, std::shared_ptr<MarkerBase>> copyMarkers(const Chunk& imported, Chunk& target) {
    const auto matches = cameraMatchTable(target);
    std::map<int32_t, std::shared_ptr<MarkerBase>> added;
    for (size_t i = 0; i < imported.markerCount(); ++i) {
        const std::shared_ptr<MarkerBase> from = imported.markerAt(i);
        const std::shared_ptr<MarkerBase> marker = from ? target.addMarker() : nullptr;
        if (!marker)
            continue;
        marker->setLabel(from->label());
        marker->reference = from->reference;
        if (const std::shared_ptr<MetaData> meta = from->meta())
            marker->setMeta(meta->clone());
        copyMarkerProjections(imported, target, from, marker, matches);
        added[from->key()] = marker;
    }
    return added;
}

void copyMarkerScalebars(const Chunk& imported, Chunk& target,
                         const std::map<int32_t, std::shared_ptr<MarkerBase>>& markers) {
    for (size_t i = 0; i < imported.scalebarCount(); ++i) {
        const std::shared_ptr<ScalebarBase> from = imported.scalebarAt(i);
        if (!from || !from->marker0() || !from->marker1())
            continue;
        const auto end0 = markers.find(from->marker0()->key());
        const auto end1 = markers.find(from->marker1()->key());
        if (end0 == markers.end() || end1 == markers.end())
            continue;
        const std::shared_ptr<ScalebarBase> scalebar = target.addMarkerScalebar(end0->second, end1->second);
        if (!scalebar)
            continue;
        scalebar->setLabel(from->label());
        scalebar->reference = from->reference;
        if (from->meta() && scalebar->meta())
            copyMeta(*from->meta(), *scalebar->meta());
    }
}

}  // namespace

std::shared_ptr<Chunk> ChunkXmlReader::readImported(std::istream& stream) {
    const std::shared_ptr<Chunk> imported = Chunk::create();
    if (!readDocument(stream, imported))
        return nullptr;
    return imported;
}

bool ChunkXmlReader::readCameras(std::istream& stream, const std::shared_ptr<Chunk>& target,
                                 const std::function<void(Chunk&)>& prepareTarget) {
    if (!target)
        return false;
    const std::shared_ptr<Chunk> imported = readImported(stream);
    if (!imported)
        return false;
    if (prepareTarget)
        prepareTarget(*target);
    const auto sensors = copySensors(*imported, *target);
    copyMatchedCameras(*imported, *target, sensors);
    removeUnusedSensors(*target);
    const FrameBase& base = *imported->frameBase();
    target->setRegion(base.region());
    target->setTransform(base.transform());
    target->setCrs(imported->crs());
    return true;
}

bool ChunkXmlReader::readMarkers(std::istream& stream, const std::shared_ptr<Chunk>& target) {
    if (!target)
        return false;
    const std::shared_ptr<Chunk> imported = readImported(stream);
    if (!imported)
        return false;
    {
        const ChunkSignalBlocker blocker(*target);
        target->removeAllMarkers();
        const auto markers = copyMarkers(*imported, *target);
        copyMarkerScalebars(*imported, *target, markers);
    }
    target->setCrs(imported->crs());
    target->emitModified(Chunk::MarkersChanged | Chunk::ScalebarsChanged);
    return true;
}
