// Camera group, camera, frame and per-frame camera elements of the project archive's doc.xml.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "foundation/utf8.h"
#include "project/archive_ids.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/unpacked_elements.h"
#include "project/unpacked_sensors.h"
#include "project/zip_reader.h"

namespace {

void setDoubleAttributes(XMLDocument::Node& element, const char* const names[3], const vector3d& values) {
    for (int k = 0; k < 3; ++k)
        element.setAttribute(names[k], XMLDocument::formatDouble(values[k]));
}

const char* const kLocationNames[3] = {"x", "y", "z"};
const char* const kRotationNames[3] = {"yaw", "pitch", "roll"};

// Also written for a false enabled flag alone, which would otherwise read back as true.
void writeReferenceElement(XMLDocument::Node& cameraElement, const CameraReference& reference) {
    if (!reference.locationSet && !reference.rotationSet && reference.enabled)
        return;
    const XMLDocument::NodePtr element = cameraElement.appendChild("reference");
    if (reference.locationSet)
        setDoubleAttributes(*element, kLocationNames, reference.location);
    if (reference.rotationSet)
        setDoubleAttributes(*element, kRotationNames, reference.rotation);
    element->setAttribute("enabled", XMLDocument::formatBool(reference.enabled));
}

// Three values written together: one present needs the other two.
bool readTriple(const XMLDocument::Node& element, const char* const names[3], vector3d& values) {
    if (!element.hasAttribute(names[0]) && !element.hasAttribute(names[1]) && !element.hasAttribute(names[2]))
        return false;
    for (int k = 0; k < 3; ++k)
        values[k] = XMLDocument::parseFinite(element.requiredAttribute(names[k]));
    return true;
}

void readReferenceElement(const XMLDocument::Node& element, CameraReference& reference) {
    if (readTriple(element, kLocationNames, reference.location))
        reference.locationSet = true;
    if (readTriple(element, kRotationNames, reference.rotation))
        reference.rotationSet = true;
    reference.enabled = XMLDocument::parseBool(element.attribute("enabled", "true"));
}

// "projection" types of the older camera element; fisheye and unknown types have no name there.
int32_t projectionType(const XMLDocument::Node* projection) {
    if (!projection)
        return Calibration::Frame;
    const std::string name = projection->attribute("type", std::string());
    return name == "frame" ? Calibration::Frame : sensorTypeFromName(name);
}

std::string projectionName(int32_t type) {
    return type == Calibration::Fisheye ? std::string() : sensorTypeName(type);
}

// Reads a member's bytes; false only on a read error (a missing member never gets here).
bool readMemberBytes(ZipReader& zip, const std::string& name, uint64_t size, std::string& bytes) {
    return zip.open(name) && zip.readString(bytes, size) && zip.finishEntry();
}

int32_t clampedSize(uint64_t value) {
    return static_cast<int32_t>(std::min<uint64_t>(value, uint64_t(kLargestInt)));
}

// Calibrations that an old camera element carries for its sensor and depth maps.
struct CameraCalibrations {
    Calibration user;
    Calibration refined;
    Calibration depth;
    bool hasUser = false;
    bool hasRefined = false;
    bool hasDepth = false;
};

// The child of a camera record that sets a chunk-wide value: calibration, transform, orientation,
// metadata or reference.
void readCameraValue(const XMLDocument::Node& child, CameraBase& camera, CameraCalibrations& calibrations) {
    if (child.name == "calibration") {
        const std::string cls = child.attribute("class", "user");
        if (cls == "user")
            calibrations.hasUser = ProjectArchiveReader::readCalibration(child, calibrations.user);
        else if (cls == "refined")
            calibrations.hasRefined = ProjectArchiveReader::readCalibration(child, calibrations.refined);
        else if (cls == "depth")
            calibrations.hasDepth = ProjectArchiveReader::readCalibration(child, calibrations.depth);
    } else if (child.name == "transform") {
        matrix4d matrix;
        if (ProjectArchiveReader::readMatrix4x4(child, matrix) &&
            child.attribute("class", "refined") == "refined") {
            noteUnlessCameraPose(child, matrix);
            camera.setTransform(matrix);
        }
    } else if (child.name == "orientation") {
        camera.setOrientation(XMLDocument::parseInt(child.text()));
    } else if (child.name == "meta") {
        std::shared_ptr<MetaData> meta = camera.meta();
        if (!meta) {
            meta = std::make_shared<MetaData>();
            camera.setMeta(meta);
        }
        ProjectArchiveReader::readMeta(child, *meta);
    } else if (child.name == "reference") {
        readReferenceElement(child, camera.reference);
    }
}

// What older layouts leave to the end of a camera record: the depth calibration goes to the
// camera's depth maps, the stored size to its photos, and a camera without a sensor gets one from
// its photo metadata.
// ownSensorValues: the layout predates sensor ids, or the element names a sensor (one that is not
// there leaves it to the photo's metadata) or carries a resolution or a calibration of its own;
// only then does a camera without a sensor get one made for it. A camera saved without a sensor
// opens without one, as it was.
void finishCamera(Chunk& chunk, const std::shared_ptr<CameraBase>& camera, uint64_t width, uint64_t height,
                  int32_t type, CameraCalibrations& calibrations, bool ownSensorValues) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    if (calibrations.hasDepth) {
        for (const std::shared_ptr<Frame>& frame : frames) {
            const std::shared_ptr<DepthMaps> depthMaps = frame->depthMaps();
            const std::shared_ptr<Camera> perFrame = frame->matchingCamera(camera);
            if (!depthMaps || !perFrame || !depthMaps->contains(perFrame))
                continue;
            if (const std::shared_ptr<DepthMap> depthMap = depthMaps->depthMapOf(perFrame))
                depthMap->calibration = calibrations.depth;
        }
    }
    const auto storeImageSize = [&frames, &camera](uint64_t w, uint64_t h) {
        for (const std::shared_ptr<Frame>& frame : frames) {
            const std::shared_ptr<Camera> perFrame = frame->matchingCamera(camera);
            if (const std::shared_ptr<Photo> photo = perFrame ? perFrame->photo() : nullptr)
                photo->setImageSize(clampedSize(w), clampedSize(h));
        }
    };
    if (width != 0 || height != 0)
        storeImageSize(width, height);
    if (!camera->hasSensor() && (ownSensorValues || calibrations.hasUser || calibrations.hasRefined)) {
        // Sized as the sensor stores them (the distortion limit follows the size), so that equal
        // cameras compare equal to the sensor made for the first of them.
        for (Calibration* calibration : {&calibrations.user, &calibrations.refined}) {
            calibration->width = width;
            calibration->height = height;
            calibration->updateDistortionLimit();
        }
        ProjectArchiveReader::assignSensorFromPhoto(
            chunk, camera, static_cast<int64_t>(std::min<uint64_t>(width, uint64_t(kLargestInt))),
            static_cast<int64_t>(std::min<uint64_t>(height, uint64_t(kLargestInt))), type,
            calibrations.hasUser, calibrations.user, calibrations.hasRefined, calibrations.refined);
    }
    storeImageSize(static_cast<uint64_t>(std::max<int64_t>(camera->width(), 0)),
                   static_cast<uint64_t>(std::max<int64_t>(camera->height(), 0)));
}

}  // namespace

// ---------------------------------------------------------------------------------- writing

void ProjectArchiveWriter::buildIdTables(const Chunk& chunk) {
    const bool keys = isCurrentVersion();
    sensorIds_ = idTable(chunk.sensors(), keys);
    groupIds_ = idTable(chunk.cameraGroups(), keys);
    cameraIds_ = idTable(chunk.cameras(), keys);
    frameIds_ = idTable(chunk.frames(), keys);
    markerIds_ = idTable(chunk.markers(), keys);
    scalebarIds_ = idTable(chunk.scalebars(), keys);
}

bool ProjectArchiveWriter::writeCameras(XMLDocument::Node& chunkElement, const Chunk& chunk,
                                        const std::string& archivePath) {
    const std::vector<std::shared_ptr<CameraGroup>> groups = chunk.cameraGroups();
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk.cameras();
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    const XMLDocument::NodePtr element = chunkElement.appendChild("cameras");
    std::map<int32_t, XMLDocument::Node*> groupElements;
    if (isCurrentVersion()) {
        element->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextCameraKey)));
        element->setAttribute("next_group_id",
                              XMLDocument::formatInt(static_cast<int32_t>(chunk.nextCameraGroupKey)));
        for (const std::shared_ptr<CameraGroup>& group : groups) {
            const XMLDocument::NodePtr groupElement = element->appendChild("group");
            groupElement->setAttribute("id", XMLDocument::formatInt(cameraGroupId(group->key())));
            groupElement->setAttribute("label", group->label());
            saveCameraGroupTypeXml(*groupElement, *group);
            groupElements[group->key()] = groupElement.get();
        }
    }
    for (const std::shared_ptr<CameraBase>& camera : cameras) {
        XMLDocument::Node* parent = element.get();
        if (const std::shared_ptr<CameraGroup> group = camera->group()) {
            const auto found = groupElements.find(group->key());
            if (found != groupElements.end())
                parent = found->second;
        }
        if (!writeCamera(*parent, camera, frames, archivePath))
            return false;
    }
    return true;
}

bool ProjectArchiveWriter::writeCamera(XMLDocument::Node& parent, const std::shared_ptr<CameraBase>& camera,
                                       const std::vector<std::shared_ptr<Frame>>& frames,
                                       const std::string& archivePath) {
    const XMLDocument::NodePtr element = parent.appendChild("camera");
    element->setAttribute("id", XMLDocument::formatInt(cameraId(camera->key())));
    element->setAttribute("label", camera->label());
    const std::shared_ptr<Sensor> sensor = camera->sensor();
    if (sensor && !isVersion("0.9.0"))
        element->setAttribute("sensor_id", XMLDocument::formatInt(sensorId(sensor->key())));
    element->setAttribute("enabled", XMLDocument::formatBool(camera->enabled()));
    if (!isCurrentVersion()) {
        writeOldCameraItems(*element, camera);
        if (!frames.empty()) {
            const XMLDocument::NodePtr framesElement = element->appendChild("frames");
            for (size_t j = 0; j < frames.size(); ++j) {
                if (!writeCameraFrame(*framesElement, frames[j]->matchingCamera(camera), j, archivePath))
                    return false;
            }
        }
        if (isVersion("0.9.0"))
            writeOldCalibrations(*element, camera, frames);
    }
    if (const std::shared_ptr<MetaData> meta = camera->meta())
        writeMeta(*element, *meta);
    if (camera->aligned())
        writeMatrixTransform(*element, camera->transform(), std::string());
    if (isCurrentVersion()) {
        if (camera->orientation() != 0)
            element->appendChild("orientation", XMLDocument::formatInt(camera->orientation()));
        writeReferenceElement(*element, camera->reference);
    }
    return true;
}

void ProjectArchiveWriter::writeOldCameraItems(XMLDocument::Node& element,
                                               const std::shared_ptr<CameraBase>& camera) {
    const int64_t width = camera->width();
    const int64_t height = camera->height();
    if (width != 0 && height != 0) {
        const XMLDocument::NodePtr resolution = element.appendChild("resolution");
        resolution->setAttribute("width", XMLDocument::formatUInt64(static_cast<uint64_t>(width)));
        resolution->setAttribute("height", XMLDocument::formatUInt64(static_cast<uint64_t>(height)));
    }
    if (isVersion("0.9.0")) {
        const XMLDocument::NodePtr projection = element.appendChild("projection");
        const std::string type = projectionName(camera->sensorType());
        if (!type.empty())
            projection->setAttribute("type", type);
    }
}

void ProjectArchiveWriter::writeOldCalibrations(XMLDocument::Node& element,
                                                const std::shared_ptr<CameraBase>& camera,
                                                const std::vector<std::shared_ptr<Frame>>& frames) {
    if (const std::shared_ptr<Sensor> sensor = camera->sensor()) {
        if (sensor->userCalibrationSet)
            writeCalibration(element, sensor->userCalibration, "user");
        if (sensor->calibrationSet)
            writeCalibration(element, sensor->calibration(), "refined");
    }
    bool written = false;
    uint64_t width = 0, height = 0;
    size_t first = 0;
    for (size_t index = 0; index < frames.size(); ++index) {
        const std::shared_ptr<DepthMaps> depthMaps = frames[index]->depthMaps();
        if (!depthMaps || !depthMaps->containsKey(camera->key()))
            continue;
        if (!written) {
            written = true;
            if (const std::shared_ptr<DepthMap> depthMap = depthMaps->depthMap(camera->key())) {
                writeCalibration(element, depthMap->calibration, "depth");
                width = depthMap->calibration.width;
                height = depthMap->calibration.height;
                first = index;
            }
            continue;
        }
        // This layout keeps one depth calibration a camera, the first frame's: a map of another
        // size in a later frame would be refused by the next open.
        const std::shared_ptr<DepthMap> depthMap = depthMaps->find(camera->key());
        if (depthMap && (depthMap->calibration.width != width || depthMap->calibration.height != height)) {
            failures_.push_back(
                "version 0.9.0 keeps one depth map size a camera, and the depth maps of camera '" +
                camera->label() + "' are " + std::to_string(width) + " x " + std::to_string(height) +
                " in frame " + std::to_string(first + 1) + " and " +
                std::to_string(depthMap->calibration.width) + " x " +
                std::to_string(depthMap->calibration.height) + " in frame " + std::to_string(index + 1));
            return;
        }
    }
}

bool ProjectArchiveWriter::writeFrames(XMLDocument::Node& chunkElement, const Chunk& chunk,
                                       const std::string& archivePath) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    if (frames.empty())
        return true;
    const XMLDocument::NodePtr element = chunkElement.appendChild("frames");
    element->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextFrameKey())));
    for (const std::shared_ptr<Frame>& frame : frames) {
        const XMLDocument::NodePtr frameElement = element->appendChild("frame");
        frameElement->setAttribute("id", XMLDocument::formatInt(frameId(frame->key())));
        writeFrameCameras(*frameElement, *frame, archivePath);
        writeFrameMarkers(*frameElement, *frame);
        // The frame's point cloud, depth maps, dense cloud and model follow here.
    }
    return true;
}

bool ProjectArchiveWriter::writeFrameCameras(XMLDocument::Node& frameElement, const Frame& frame,
                                             const std::string& archivePath) {
    const std::vector<std::shared_ptr<Camera>> cameras = frame.cameras();
    if (cameras.empty())
        return true;
    const XMLDocument::NodePtr element = frameElement.appendChild("cameras");
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const XMLDocument::NodePtr cameraElement = element->appendChild("camera");
        cameraElement->setAttribute("camera_id", XMLDocument::formatInt(cameraId(camera->key())));
        if (const std::shared_ptr<Photo> photo = camera->photo()) {
            const XMLDocument::NodePtr photoElement = cameraElement->appendChild("photo");
            writePhotoPath(*photoElement, photo->path(), photo->layer(), archivePath);
            if (const std::shared_ptr<MetaData> meta = photo->meta())
                writeMeta(*photoElement, *meta);
        }
        writeMaskElement(*cameraElement, *camera);
        writeThumbnailElement(*cameraElement, *camera);
    }
    return true;
}

bool ProjectArchiveWriter::writeCameraFrame(XMLDocument::Node& framesElement,
                                            const std::shared_ptr<Camera>& camera, size_t index,
                                            const std::string& archivePath) {
    const XMLDocument::NodePtr element = framesElement.appendChild("frame");
    const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr;
    if (!chunk || !chunk->frameAt(index))
        return false;
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo)
        return true;
    const std::shared_ptr<MetaData> meta = photo->meta();
    const XMLDocument::NodePtr image = element->appendChild("image");
    writePhotoPath(*image, photo->path(), photo->layer(), archivePath);
    if (meta && isVersion("0.9.1"))
        writeOldPhotoMeta(*image, *meta);
    else if (meta && isVersion("1.0.0"))
        writeMeta(*image, *meta);
    writeMaskElement(*element, *camera);
    // The camera's depth map in this frame ("depth", versions 0.9.0 and 0.9.1) follows here.
    writeThumbnailElement(*element, *camera);
    if (meta && isVersion("0.9.0"))
        writeOldPhotoMeta(*element, *meta);
    return true;
}

void ProjectArchiveWriter::writePhotoPath(XMLDocument::Node& element, const std::string& photoPath,
                                          int32_t layer, const std::string& archivePath) const {
    std::string stored = absolutePaths_ ? photoPath : utf8::relativePath(photoPath, archivePath, 0);
    std::replace(stored.begin(), stored.end(), '\\', '/');
    element.setAttribute("path", stored);
    if (layer > 0)
        element.setAttribute("layer", XMLDocument::formatInt(layer));
}

void ProjectArchiveWriter::writeMaskElement(XMLDocument::Node& parent, const Camera& camera) {
    if (const std::shared_ptr<Mask> mask = camera.mask()) {
        const std::string name = members_.addMask(mask);
        if (!name.empty())
            parent.appendChild("mask")->setAttribute("path", name);
    }
}

void ProjectArchiveWriter::writeThumbnailElement(XMLDocument::Node& parent, const Camera& camera) {
    if (const std::shared_ptr<Thumbnail> thumbnail = camera.thumbnail()) {
        const std::string name = members_.addThumbnail(thumbnail);
        if (!name.empty())
            parent.appendChild("thumbnail")->setAttribute("path", name);
    }
}

// ---------------------------------------------------------------------------------- reading

std::shared_ptr<CameraBase> ProjectArchiveReader::cameraById(int32_t id) const {
    const auto found = cameraIds_.find(id);
    return found == cameraIds_.end() ? nullptr : found->second;
}

std::shared_ptr<Frame> ProjectArchiveReader::frameById(int32_t id) const {
    const auto found = frameIds_.find(id);
    return found == frameIds_.end() ? nullptr : found->second;
}

bool ProjectArchiveReader::readChunkCameras(const XMLDocument::Node& element, Chunk& chunk) {
    raiseToStoredNext(element, chunk.nextCameraKey);
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "camera" && !readCamera(*child, chunk, nullptr))
            return false;
        if (child->name == "group" && !readCameraGroup(*child, chunk))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readCameraGroup(const XMLDocument::Node& element, Chunk& chunk) {
    const int32_t id = idAttribute(element, "id");
    if (!usableKey(id))
        return false;
    const std::shared_ptr<CameraGroup> group = chunk.addCameraGroupWithKey(id);
    if (!group)
        return false;
    group->setLabel(element.attribute("label", std::string()));
    loadCameraGroupTypeXml(element, *group);
    groupIds_[id] = group;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "camera" && !readCamera(*child, chunk, group))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readCamera(const XMLDocument::Node& element, Chunk& chunk,
                                      const std::shared_ptr<CameraGroup>& group) {
    const int32_t id = idAttribute(element, "id");
    if (!usableKey(id))
        return false;

    const std::shared_ptr<CameraBase> camera = chunk.addCameraWithKey(id);
    if (!camera)
        return false;
    const bool blocked = camera->blockSignals(true);
    cameraIds_[id] = camera;
    const int32_t sensorKey = idAttribute(element, "sensor_id");
    if (sensorKey >= 0) {
        if (const std::shared_ptr<Sensor> sensor = sensorById(sensorKey))
            camera->setSensor(sensor);
    }
    if (group)
        camera->setGroup(group);
    const XMLDocument::NodePtr resolution = element.child("resolution");
    const uint64_t width = resolution ? XMLDocument::parseUInt64(resolution->attribute("width", "0")) : 0;
    const uint64_t height = resolution ? XMLDocument::parseUInt64(resolution->attribute("height", "0")) : 0;
    const int32_t type = projectionType(element.child("projection").get());
    camera->setEnabled(XMLDocument::parseBool(element.attribute("enabled", "true")));
    camera->setLabel(element.attribute("label", std::string()));

    CameraCalibrations calibrations;
    bool ok = true;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "frames")
            ok = ok && readCameraFrames(*child, chunk, camera);
        else if (ok)
            readCameraValue(*child, *camera, calibrations);
    }
    if (ok)
        finishCamera(chunk, camera, width, height, type, calibrations,
                     !camerasNameSensors_ || sensorKey >= 0 || resolution || element.child("projection"));
    camera->blockSignals(blocked);
    return ok;
}

bool ProjectArchiveReader::readStations(const XMLDocument::Node& element, Chunk& chunk) {
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "station" && !readStation(*child, chunk))
            return false;
    }
    return true;
}

// The group takes the next group key, not the station's id: nothing refers to stations by id.
bool ProjectArchiveReader::readStation(const XMLDocument::Node& element, Chunk& chunk) {
    if (chunk.nextCameraGroupKey >= static_cast<uint32_t>(kLargestInt))
        return false;
    const std::shared_ptr<CameraGroup> group = chunk.addCameraGroup();
    if (!group || idAttribute(element, "id") == -1)
        return false;
    group->setLabel(element.attribute("label", std::string()));
    return true;
}

bool ProjectArchiveReader::readFrames(const XMLDocument::Node& element, Chunk& chunk) {
    uint32_t next = chunk.nextFrameKey();
    raiseToStoredNext(element, next);
    chunk.setNextFrameKey(next);
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "frame" && !readFrame(*child, chunk))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readFrame(const XMLDocument::Node& element, Chunk& chunk) {
    const int32_t id = idAttribute(element, "id");
    std::shared_ptr<Frame> frame;
    if (id == -1) {
        // The next key itself must leave room for the one after it.
        if (chunk.nextFrameKey() < static_cast<uint32_t>(kLargestInt))
            frame = chunk.addFrame();
    } else if (usableKey(id)) {
        frame = chunk.addFrameWithKey(id);
        if (frame)
            frameIds_[id] = frame;
    }
    if (!frame)
        return false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "cameras" && !readFrameCameras(*child, *frame))
            return false;
        if (child->name == "markers" && !readFrameMarkers(*child, *frame))
            return false;
        // "point_cloud", "depth_maps", "dense_cloud" and "model" are read here.
    }
    return true;
}

bool ProjectArchiveReader::readFrameCameras(const XMLDocument::Node& element, Frame& frame) {
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "camera" && !readFrameCamera(*child, frame))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readFrameCamera(const XMLDocument::Node& element, Frame& frame) {
    const std::shared_ptr<CameraBase> base = cameraById(idAttribute(element, "camera_id"));
    const std::shared_ptr<Camera> camera = base ? frame.matchingCamera(base) : nullptr;
    if (!camera)
        return false;
    const bool blocked = camera->blockSignals(true);
    if (const XMLDocument::NodePtr photoElement = element.child("photo")) {
        const auto photo = std::make_shared<Photo>();
        if (const XMLDocument::NodePtr metaElement = photoElement->child("meta")) {
            const auto meta = std::make_shared<MetaData>();
            readPhotoMeta(*metaElement, *meta);
            photo->setMeta(meta);
        }
        photo->setPath(photoPathFromFile(photoElement->attribute("path", std::string())));
        const int32_t layer = XMLDocument::parseInt(photoElement->attribute("layer", "0"));
        if (layer >= 0)
            photo->setLayer(layer);
        camera->setPhoto(photo);
    }
    if (const XMLDocument::NodePtr mask = element.child("mask"))
        noteMask(camera, mask->attribute("path", std::string()));
    if (const XMLDocument::NodePtr thumbnail = element.child("thumbnail"))
        noteThumbnail(camera, thumbnail->attribute("path", std::string()));
    camera->blockSignals(blocked);
    return true;
}

bool ProjectArchiveReader::readCameraFrames(const XMLDocument::Node& element, Chunk& chunk,
                                            const std::shared_ptr<CameraBase>& camera) {
    size_t index = 0;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "frame")
            continue;
        // Frames added here take the next key, which must leave room for the one after it.
        if (index >= chunk.frameCount() && chunk.nextFrameKey() >= static_cast<uint32_t>(kLargestInt))
            return false;
        const std::shared_ptr<Frame> frame = frameAtOrCreate(chunk, index++);
        if (!frame)
            return false;
        if (const std::shared_ptr<Camera> perFrame = frame->matchingCamera(camera))
            readCameraFrame(*child, perFrame);
    }
    return true;
}

bool ProjectArchiveReader::readCameraFrame(const XMLDocument::Node& element,
                                           const std::shared_ptr<Camera>& camera) {
    const auto photo = std::make_shared<Photo>();
    std::string path;
    int32_t layer = 0;
    std::string maskPath;
    std::string thumbnailPath;
    const auto readMetaInto = [&photo](const XMLDocument::Node& metaElement) {
        const auto meta = std::make_shared<MetaData>();
        readPhotoMeta(metaElement, *meta);
        photo->setMeta(meta);
    };
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "image") {
            path = child->attribute("path", path);
            layer = XMLDocument::parseInt(child->attribute("layer", XMLDocument::formatInt(layer)));
            if (const XMLDocument::NodePtr meta = child->child("meta"))
                readMetaInto(*meta);
        } else if (child->name == "mask") {
            maskPath = child->attribute("path", maskPath);
        } else if (child->name == "thumbnail") {
            thumbnailPath = child->attribute("path", thumbnailPath);
        } else if (child->name == "meta") {
            readMetaInto(*child);
        }
        // "depth" (the camera's depth map in this frame) is read here.
    }
    const bool blocked = camera->blockSignals(true);
    photo->setPath(photoPathFromFile(path));
    if (layer >= 0)
        photo->setLayer(layer);
    noteMask(camera, maskPath);
    noteThumbnail(camera, thumbnailPath);
    camera->setPhoto(photo);
    camera->blockSignals(blocked);
    const std::shared_ptr<CameraBase>& base = camera->base();
    if (base->orientation() == 0)
        base->setOrientation(photo->orientation());
    return true;
}

// Stored paths are relative to the archive's folder (absolute ones stay as they are), so a
// project moved together with its photos still finds them.
std::string ProjectArchiveReader::photoPathFromFile(std::string stored) const {
    std::replace(stored.begin(), stored.end(), '\\', '/');
    return utf8::fullPath(utf8::absolutePath(stored, path_, 0));
}

void ProjectArchiveReader::noteMask(const std::shared_ptr<Camera>& camera, const std::string& name) {
    if (name.empty())
        return;
    maskedCameras_.insert(camera);
    // Image masks are recognised by their bytes, since TIFF masks are stored as ".tif" and masks of
    // other formats without a suffix.
    noteMember(
        ArchiveSection::Masks, name,
        [camera](ZipReader& zip, const std::string& member, uint64_t size, ProgressCallback*) {
            std::string bytes;
            if (!readMemberBytes(zip, member, size, bytes))
                return false;
            if (bytes.empty() || memberSuffix(member) == ".contour" || !maskMemberIsImage(bytes))
                return true;  // Contour members of the oldest version are read here.
            const auto mask = std::make_shared<Mask>();
            mask->data = std::move(bytes);
            const bool blocked = camera->blockSignals(true);
            camera->setMask(mask);
            camera->blockSignals(blocked);
            return true;
        },
        false, kMaxImageMemberBytes);
}

void ProjectArchiveReader::noteThumbnail(const std::shared_ptr<Camera>& camera, const std::string& name) {
    if (name.empty())
        return;
    noteMember(
        ArchiveSection::Thumbnails, name,
        [camera](ZipReader& zip, const std::string& member, uint64_t size, ProgressCallback*) {
            std::string bytes;
            if (!readMemberBytes(zip, member, size, bytes))
                return false;
            if (bytes.empty())
                return true;
            const auto thumbnail = std::make_shared<Thumbnail>();
            thumbnail->data = std::move(bytes);
            const bool blocked = camera->blockSignals(true);
            camera->setThumbnail(thumbnail);
            camera->blockSignals(blocked);
            return true;
        },
        false, kMaxImageMemberBytes);
}
