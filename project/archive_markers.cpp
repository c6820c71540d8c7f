// Marker and scale-bar elements of the project archive's doc.xml.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "project/archive_ids.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"

namespace {

const char* const kXyz[3] = {"x", "y", "z"};

// How a projection is written: the camera attribute's name, the frame index (negative: none),
// whether the pinned flag is written and whether only cameras with a photo are named (the oldest
// version's photo set holds no others, so their ids could not be read back).
struct LocationForm {
    const char* cameraName;
    int64_t frameIndex;
    bool pinned;
    bool photosOnly;
};

// One "location" per projection of the marker in the frame, in ascending camera key.
void writeLocations(XMLDocument::Node& parent, const Frame& frame, const Marker& marker,
                    const ProjectArchiveWriter& writer, const LocationForm& form) {
    for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(marker.cameraKeys())) {
        if (!marker.hasProjection(*camera) || (form.photosOnly && !camera->photo()))
            continue;
        const MarkerProjection projection = marker.projection(*camera);
        const XMLDocument::NodePtr location = parent.appendChild("location");
        location->setAttribute(form.cameraName, XMLDocument::formatInt(writer.cameraId(camera->key())));
        if (form.frameIndex >= 0)
            location->setAttribute("frame", XMLDocument::formatUInt64(uint64_t(form.frameIndex)));
        if (form.pinned)
            location->setAttribute("pinned", XMLDocument::formatBool(projection.pinned));
        location->setAttribute("x", XMLDocument::formatFloat(projection.x));
        location->setAttribute("y", XMLDocument::formatFloat(projection.y));
    }
}

// Whether a record of the id may be added: -1 takes the next key, which must leave one after it.
bool canAddWithId(int32_t id, uint32_t nextKey, bool taken) {
    if (id == -1)
        return nextKey < static_cast<uint32_t>(kLargestInt);
    return usableKey(id) && !taken;
}

MarkerProjection readProjection(const XMLDocument::Node& location) {
    MarkerProjection projection;
    projection.x = XMLDocument::parseFiniteFloat(location.attribute("x", "0"));
    projection.y = XMLDocument::parseFiniteFloat(location.attribute("y", "0"));
    projection.pinned = XMLDocument::parseBool(location.attribute("pinned", "false"));
    return projection;
}

}  // namespace

bool ProjectArchiveWriter::writeMarkers(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<MarkerBase>> markers = chunk.markers();
    if (markers.empty())
        return true;
    const bool current = isCurrentVersion();
    const bool oldest = isVersion("0.8.5");
    const XMLDocument::NodePtr element = chunkElement.appendChild("markers");
    if (current)
        element->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextMarkerKey)));
    // The oldest version has one frame: the photo set of frame 0.
    std::vector<std::shared_ptr<Frame>> frames;
    if (oldest && chunk.frameAt(0))
        frames.push_back(chunk.frameAt(0));
    else if (!current && !oldest)
        frames = chunk.frames();
    for (const std::shared_ptr<MarkerBase>& marker : markers) {
        const XMLDocument::NodePtr record = element->appendChild("marker");
        record->setAttribute("id", XMLDocument::formatInt(markerId(marker->key())));
        record->setAttribute("label", marker->label());
        for (size_t j = 0; j < frames.size(); ++j) {
            if (const std::shared_ptr<Marker> placed = frames[j]->matchingMarker(marker))
                writeLocations(*record, *frames[j], *placed, *this,
                               oldest ? LocationForm{"photo_id", -1, false, true}
                                      : LocationForm{"camera_id", int64_t(j), true, false});
        }
        if (const std::shared_ptr<MetaData> meta = marker->meta())
            writeMeta(*record, *meta);
        // A cleared enabled flag is kept without a location too.
        const MarkerReference& reference = marker->reference;
        if (current && (reference.locationSet || !reference.enabled)) {
            const XMLDocument::NodePtr node = record->appendChild("reference");
            if (reference.locationSet) {
                for (int i = 0; i < 3; ++i)
                    node->setAttribute(kXyz[i], XMLDocument::formatDouble(reference.location[i]));
            }
            node->setAttribute("enabled", XMLDocument::formatBool(reference.enabled));
        }
    }
    return true;
}

bool ProjectArchiveWriter::writeFrameMarkers(XMLDocument::Node& frameElement, const Frame& frame) {
    const std::vector<std::shared_ptr<Marker>> markers = frame.markers();
    if (markers.empty())
        return true;
    const XMLDocument::NodePtr element = frameElement.appendChild("markers");
    for (const std::shared_ptr<Marker>& marker : markers) {
        const XMLDocument::NodePtr record = element->appendChild("marker");
        record->setAttribute("marker_id", XMLDocument::formatInt(markerId(marker->key())));
        writeLocations(*record, frame, *marker, *this, LocationForm{"camera_id", -1, true, false});
    }
    return true;
}

bool ProjectArchiveWriter::writeScalebars(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<ScalebarBase>> scalebars = chunk.scalebars();
    if (scalebars.empty())
        return true;
    const bool current = isCurrentVersion();
    const XMLDocument::NodePtr element = chunkElement.appendChild("scalebars");
    if (current)
        element->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextScalebarKey)));
    for (const std::shared_ptr<ScalebarBase>& scalebar : scalebars) {
        const auto camera0 = scalebar->camera0();
        const auto camera1 = scalebar->camera1();
        const auto marker0 = scalebar->marker0();
        const auto marker1 = scalebar->marker1();
        if ((!camera0 && !marker0) || (!camera1 && !marker1))
            continue;
        // Older versions know only bars between markers.
        if (!current && (camera0 || camera1))
            continue;
        const XMLDocument::NodePtr record = element->appendChild("scalebar");
        record->setAttribute("id", XMLDocument::formatInt(scalebarId(scalebar->key())));
        record->setAttribute("label", scalebar->label());
        if (camera0)
            record->appendChild("endpoint")
                ->setAttribute("camera_id", XMLDocument::formatInt(cameraId(camera0->key())));
        if (marker0)
            record->appendChild("endpoint")
                ->setAttribute("marker_id", XMLDocument::formatInt(markerId(marker0->key())));
        if (camera1)
            record->appendChild("endpoint")
                ->setAttribute("camera_id", XMLDocument::formatInt(cameraId(camera1->key())));
        if (marker1)
            record->appendChild("endpoint")
                ->setAttribute("marker_id", XMLDocument::formatInt(markerId(marker1->key())));
        if (const std::shared_ptr<MetaData> meta = scalebar->meta())
            writeMeta(*record, *meta);
        // A cleared enabled flag is kept without a distance too.
        const ScalebarReference& reference = scalebar->reference;
        if (current && (reference.distanceSet || !reference.enabled)) {
            const XMLDocument::NodePtr node = record->appendChild("reference");
            if (reference.distanceSet)
                node->setAttribute("d", XMLDocument::formatDouble(reference.distance));
            node->setAttribute("enabled", XMLDocument::formatBool(reference.enabled));
        }
    }
    return true;
}

bool ProjectArchiveReader::readMarkers(const XMLDocument::Node& element, Chunk& chunk) {
    raiseToStoredNext(element, chunk.nextMarkerKey);
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "marker" && !readMarker(*child, chunk))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readMarker(const XMLDocument::Node& element, Chunk& chunk) {
    int32_t id = idAttribute(element, "id");
    if (!canAddWithId(id, chunk.nextMarkerKey, chunk.marker(id) != nullptr))
        return false;
    const std::shared_ptr<MarkerBase> marker = id == -1 ? chunk.addMarker() : chunk.addMarkerWithKey(id);
    if (!marker)
        return false;
    id = marker->key();
    marker->setLabel(element.attribute("label", std::string()));
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "location") {
            if (!readMarkerLocation(*child, chunk, marker))
                return false;
        } else if (child->name == "meta") {
            if (!readMeta(*child, *marker->meta()))
                return false;
        } else if (child->name == "reference") {
            MarkerReference& reference = marker->reference;
            if (child->hasAttribute("x") || child->hasAttribute("y") || child->hasAttribute("z")) {
                for (int i = 0; i < 3; ++i)
                    reference.location[i] = XMLDocument::parseFinite(child->requiredAttribute(kXyz[i]));
                reference.locationSet = true;
            }
            reference.enabled = XMLDocument::parseBool(child->attribute("enabled", "true"));
        }
    }
    markerIds_[id] = marker;
    return true;
}

// A projection of a chunk-level marker: the older name "photo_id" wins over "camera_id".
bool ProjectArchiveReader::readMarkerLocation(const XMLDocument::Node& location, const Chunk& chunk,
                                              const std::shared_ptr<MarkerBase>& marker) {
    const int32_t cameraId =
        XMLDocument::parseInt(location.attribute("photo_id", location.attribute("camera_id", "-1")));
    const uint64_t frameIndex = XMLDocument::parseUInt64(location.attribute("frame", "0"));
    const std::shared_ptr<CameraBase> cameraBase = cameraById(cameraId);
    if (!cameraBase || frameIndex >= chunk.frameCount())
        return false;
    const std::shared_ptr<Frame> frame = chunk.frameAt(size_t(frameIndex));
    const std::shared_ptr<Marker> placed = frame ? frame->matchingMarker(marker) : nullptr;
    const std::shared_ptr<Camera> camera = frame ? frame->matchingCamera(cameraBase) : nullptr;
    if (!placed || !camera)
        return false;
    placed->setProjection(*camera, readProjection(location));
    return true;
}

bool ProjectArchiveReader::readFrameMarkers(const XMLDocument::Node& element, Frame& frame) {
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "marker" && !readFrameMarker(*child, frame))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readFrameMarker(const XMLDocument::Node& element, Frame& frame) {
    const std::shared_ptr<MarkerBase> base =
        markerById(XMLDocument::parseInt(element.attribute("marker_id", "-1")));
    const std::shared_ptr<Marker> marker = base ? frame.matchingMarker(base) : nullptr;
    if (!marker)
        return false;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "location")
            continue;
        const std::shared_ptr<CameraBase> cameraBase =
            cameraById(XMLDocument::parseInt(child->attribute("camera_id", "-1")));
        const std::shared_ptr<Camera> camera = cameraBase ? frame.matchingCamera(cameraBase) : nullptr;
        if (!camera)
            return false;
        marker->setProjection(*camera, readProjection(*child));
    }
    return true;
}

bool ProjectArchiveReader::readScalebars(const XMLDocument::Node& element, Chunk& chunk) {
    raiseToStoredNext(element, chunk.nextScalebarKey);
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "scalebar" && !readScalebar(*child, chunk))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readScalebar(const XMLDocument::Node& element, Chunk& chunk) {
    int32_t id = idAttribute(element, "id");
    if (!canAddWithId(id, chunk.nextScalebarKey, chunk.scalebar(id) != nullptr))
        return false;
    MetaData meta;
    ScalebarReference reference;
    std::vector<std::shared_ptr<MarkerBase>> markers;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "endpoint") {
            // A marker id of 0 or more decides; the camera id is looked at only without one.
            const int32_t markerId = XMLDocument::parseInt(child->attribute("marker_id", "-1"));
            const int32_t cameraId = XMLDocument::parseInt(child->attribute("camera_id", "-1"));
            if (markerId >= 0) {
                markers.push_back(markerById(markerId));
                if (!markers.back())
                    return false;
            } else if (cameraId >= 0) {
                cameras.push_back(cameraById(cameraId));
                if (!cameras.back())
                    return false;
            }
        } else if (child->name == "meta") {
            if (!readMeta(*child, meta))
                return false;
        } else if (child->name == "reference") {
            if (child->hasAttribute("d")) {
                reference.distance = XMLDocument::parseFinite(child->attribute("d", "0"));
                reference.distanceSet = true;
            }
            reference.enabled = XMLDocument::parseBool(child->attribute("enabled", "true"));
        }
    }
    std::shared_ptr<ScalebarBase> scalebar;
    if (markers.size() == 2)
        scalebar = id == -1 ? chunk.addMarkerScalebar(markers[0], markers[1])
                            : chunk.addMarkerScalebarWithKey(id, markers[0], markers[1]);
    else if (cameras.size() == 2)
        scalebar = id == -1 ? chunk.addCameraScalebar(cameras[0], cameras[1])
                            : chunk.addCameraScalebarWithKey(id, cameras[0], cameras[1]);
    if (!scalebar)
        return false;
    id = scalebar->key();
    scalebar->setLabel(element.attribute("label", std::string()));
    for (uint64_t i = 0; i < meta.size(); ++i) {
        const auto item = meta.itemAt(i);
        scalebar->meta()->setValue(item.first, item.second);
    }
    scalebar->reference = reference;
    scalebarIds_[id] = scalebar;
    return true;
}

std::shared_ptr<MarkerBase> ProjectArchiveReader::markerById(int32_t id) const {
    const auto found = markerIds_.find(id);
    return found == markerIds_.end() ? nullptr : found->second;
}

std::shared_ptr<ScalebarBase> ProjectArchiveReader::scalebarById(int32_t id) const {
    const auto found = scalebarIds_.find(id);
    return found == scalebarIds_.end() ? nullptr : found->second;
}
