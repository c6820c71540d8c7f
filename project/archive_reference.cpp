// Chunk reference settings of the project archive's doc.xml: the "ground_control" element of the
// versions before "1.1.0" and the chunk's "settings".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "project/archive_ids.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/unpacked_chunk_settings.h"

namespace {

// Component names in index order: name i goes with element i of a vector3d. The writer and the
// reader share this array, so a changed spelling or order affects both directions and stops
// existing archives from being read correctly.
const char* const kXyz[3] = {"x", "y", "z"};
// The order has to match the angle vectors, whose elements 0, 1 and 2 are passed as yaw, pitch and
// roll to matrixFromYawPitchRoll.
const char* const kYawPitchRoll[3] = {"yaw", "pitch", "roll"};
const char* const kMasterChannel = "master_channel";

// The five accuracies in their writing order.
struct Accuracy {
    const char* name;
    // Pointer to member, applied as frameBase.*value, so that the same table serves both writing
    // from and reading into a frame base.
    double FrameBase::*value;
};
// An entry added here is written and read in all archive layouts without further code, since the
// loops below run over the whole table.
const Accuracy kAccuracies[] = {
    {"accuracy_tiepoints", &FrameBase::accuracyTiepoints},
    {"accuracy_cameras", &FrameBase::accuracyCameras},
    {"accuracy_markers", &FrameBase::accuracyMarkers},
    {"accuracy_scalebars", &FrameBase::accuracyScalebars},
    {"accuracy_projections", &FrameBase::accuracyProjections},
};

void setVector(XMLDocument::Node& node, const char* const names[3], const vector3d& v) {
    for (int i = 0; i < 3; ++i)
        node.setAttribute(names[i], XMLDocument::formatDouble(v[i]));
}

// One attribute is enough to count the whole group as present. A record with only x="5" therefore
// has a location, which readVector completes to (5, 0, 0), while a record with none of the three
// is told apart from one placed at the origin.
bool hasAnyAttribute(const XMLDocument::Node& node, const char* const names[3]) {
    return node.hasAttribute(names[0]) || node.hasAttribute(names[1]) || node.hasAttribute(names[2]);
}

// Absent attributes read as 0.
vector3d readVector(const XMLDocument::Node& node, const char* const names[3]) {
    vector3d v;
    for (int i = 0; i < 3; ++i)
        v[i] = XMLDocument::parseFinite(node.attribute(names[i], "0"));
    return v;
}

// The old "camera" element stores the offset rotation turned by diag(1, -1, -1); the turn is its
// own inverse, so reading applies it again.
vector3d flippedOffsetAngles(const vector3d& angles) {
    matrix3d R = matrixFromYawPitchRoll(angles[0], angles[1], angles[2]);
    // Multiplying by diag(1, -1, -1) from the right keeps column 0 and negates columns 1 and 2, so
    // a row (a, b, c) becomes (a, -b, -c). Two negated columns leave the determinant unchanged, so
    // the result is still a rotation and can be turned back into angles.
    for (int row = 0; row < 3; ++row) {
        R(row, 1) = -R(row, 1);
        R(row, 2) = -R(row, 2);
    }
    return yawPitchRollFromMatrix(R);
}

// Names missing from params leave their accuracy as it was, and names not in the table are
// ignored. This lets readGroundControl pass a map with a single entry.
void readAccuracies(const TextMap& params, FrameBase& frameBase) {
    for (const Accuracy& accuracy : kAccuracies) {
        const auto found = params.find(accuracy.name);
        if (found != params.end())
            frameBase.*accuracy.value = XMLDocument::parseFinite(found->second);
    }
}

}  // namespace

// Writes one of two layouts. Version "0.8.5" gets 1/0 flags, "photo_id" and "param" entries
// directly under the element; the others get formatBool flags, "camera_id", the coordinate system
// as WKT in "reference" and "property" entries inside "settings".
bool ProjectArchiveWriter::writeGroundControl(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const XMLDocument::NodePtr element = chunkElement.appendChild("ground_control");
    const bool oldest = isVersion("0.8.5");
    const auto flag = [oldest](bool value) {
        return oldest ? std::string(value ? "1" : "0") : XMLDocument::formatBool(value);
    };
    const CoordinateSystem crs = chunk.crs();
    if (crs.isValid() && !crs.isLocal()) {
        if (oldest)
            writeCrs(*element, crs);
        else
            element->appendChild("reference", crs.toWkt());
    }
    // A record is also written for a cleared enabled flag alone, which would be lost otherwise.
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const CameraReference& reference = camera->reference;
        // With everything at its default there is nothing to store. A disabled camera without
        // coordinates still gets a record holding just its id and the flag.
        if (!reference.locationSet && !reference.rotationSet && reference.enabled)
            continue;
        const XMLDocument::NodePtr record = element->appendChild("record");
        record->setAttribute(oldest ? "photo_id" : "camera_id",
                             XMLDocument::formatInt(cameraId(camera->key())));
        record->setAttribute("enabled", flag(reference.enabled));
        if (reference.locationSet)
            setVector(*record, kXyz, reference.location);
        if (reference.rotationSet)
            setVector(*record, kYawPitchRoll, reference.rotation);
    }
    for (const std::shared_ptr<MarkerBase>& marker : chunk.markers()) {
        const MarkerReference& reference = marker->reference;
        if (!reference.locationSet && reference.enabled)
            continue;
        const XMLDocument::NodePtr record = element->appendChild("record");
        record->setAttribute("marker_id", XMLDocument::formatInt(markerId(marker->key())));
        record->setAttribute("enabled", flag(reference.enabled));
        if (reference.locationSet)
            setVector(*record, kXyz, reference.location);
    }
    for (const std::shared_ptr<ScalebarBase>& scalebar : chunk.scalebars()) {
        const ScalebarReference& reference = scalebar->reference;
        // Same rule as for cameras and markers, with the distance in place of the coordinates.
        if (!reference.distanceSet && reference.enabled)
            continue;
        const XMLDocument::NodePtr record = element->appendChild("record");
        record->setAttribute("scalebar_id", XMLDocument::formatInt(scalebarId(scalebar->key())));
        record->setAttribute("enabled", flag(reference.enabled));
        if (reference.distanceSet)
            record->setAttribute("d", XMLDocument::formatDouble(reference.distance));
    }
    const FrameBase& frameBase = *chunk.frameBase();
    const CameraOffset& offset = frameBase.cameraOffset();
    // Either flag causes both vectors to be written. The element does not store the flags, so
    // reading it back sets both.
    if (offset.locationSet || offset.rotationSet) {
        const XMLDocument::NodePtr camera = element->appendChild("camera");
        setVector(*camera, kXyz, offset.location);
        setVector(*camera, kYawPitchRoll, flippedOffsetAngles(offset.rotation));
    }
    // Chooses the parent of the accuracy entries. The raw pointer outlives the temporary NodePtr,
    // so it depends on the parent node keeping its child alive.
    XMLDocument::Node* accuracies = element.get();
    if (!oldest)
        accuracies = element->appendChild("settings").get();
    for (const Accuracy& accuracy : kAccuracies)
        appendNameValue(*accuracies, oldest ? "param" : "property", accuracy.name, frameBase.*accuracy.value);
    return true;
}

void ProjectArchiveWriter::writeChunkSettings(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const FrameBase& frameBase = *chunk.frameBase();
    const int32_t master = frameBase.masterChannel();
    // In older versions the accuracies and the camera offset belong to writeGroundControl, so at
    // most the master channel is left for here, and "0.8.5" gets nothing at all. A negative master
    // channel is never written.
    if (!isCurrentVersion()) {
        if (!isVersion("0.8.5") && master >= 0)
            appendNameValue(*chunkElement.appendChild("settings"), "property", kMasterChannel, master);
        return;
    }
    const XMLDocument::NodePtr settings = chunkElement.appendChild("settings");
    if (master >= 0)
        appendNameValue(*settings, "property", kMasterChannel, master);
    for (const Accuracy& accuracy : kAccuracies)
        appendNameValue(*settings, "property", accuracy.name, frameBase.*accuracy.value);
    const CameraOffset& offset = frameBase.cameraOffset();
    if (offset.locationSet || offset.rotationSet) {
        const XMLDocument::NodePtr shift = settings->appendChild("camera_shift");
        setVector(*shift, kXyz, offset.location);
        // Unlike in the old "camera" element, the rotation is stored unturned, and
        // readChunkSettings likewise reads it without the flip.
        setVector(*shift, kYawPitchRoll, offset.rotation);
    }
}

// Goes by element names without checking the version, so both layouts pass through the same loop.
// Unknown elements are skipped, and where a setting occurs twice the later one wins.
bool ProjectArchiveReader::readGroundControl(const XMLDocument::Node& element, Chunk& chunk) {
    // Has to come before the loop, which replaces this value only when a coordinate system is read
    // successfully.
    chunk.setCrs(CoordinateSystem::fromEpsg(0));
    FrameBase& frameBase = *chunk.frameBase();
    for (const XMLDocument::NodePtr& child : element.children) {
        const std::string& name = child->name;
        if (name == "crs" || name == "reference") {
            CoordinateSystem crs;
            if (readCrs(*child, crs))
                chunk.setCrs(crs);
        } else if (name == "record") {
            readGroundControlRecord(*child);
        } else if (name == "param") {
            const std::string key = child->attribute("name", std::string());
            const std::string value = child->attribute("value", std::string());
            // Wraps the single pair in a map to reuse the table lookup. A key such as
            // "projectionWKT" matches no accuracy and changes nothing there.
            TextMap one{{key, value}};
            readAccuracies(one, frameBase);
            CoordinateSystem crs;
            // The key is tested first, so init never tries to parse an accuracy value as WKT.
            if (key == "projectionWKT" && crs.init(value))
                chunk.setCrs(crs);
        } else if (name == "camera") {
            CameraOffset& offset = frameBase.cameraOffset();
            offset.location = readVector(*child, kXyz);
            offset.rotation = flippedOffsetAngles(readVector(*child, kYawPitchRoll));
            offset.locationSet = offset.rotationSet = true;
        } else if (name == "settings") {
            TextMap params;
            readParams(*child, params);
            readAccuracies(params, frameBase);
        }
    }
    return true;
}

// A record may name a camera, a marker and a scale bar at once; each takes what applies to it.
void ProjectArchiveReader::readGroundControlRecord(const XMLDocument::Node& record) {
    // "camera_id" takes precedence and "photo_id" is the fallback. A record with only photo_id="7"
    // gives 7, and one with neither gives -1.
    const int32_t cameraId =
        XMLDocument::parseInt(record.attribute("camera_id", record.attribute("photo_id", "-1")));
    const int32_t markerId = idAttribute(record, "marker_id");
    const int32_t scalebarId = idAttribute(record, "scalebar_id");
    // A record without the attribute counts as enabled.
    const bool enabled = XMLDocument::parseBool(record.attribute("enabled", "true"));
    const bool hasLocation = hasAnyAttribute(record, kXyz);
    const bool hasRotation = hasAnyAttribute(record, kYawPitchRoll);
    // Read once for both camera and marker. Without x, y and z it is (0, 0, 0), which is why each
    // use below is guarded by hasLocation.
    const vector3d location = readVector(record, kXyz);
    if (const std::shared_ptr<CameraBase> camera = cameraById(cameraId)) {
        CameraReference& reference = camera->reference;
        // A missing group leaves the stored value and its flag alone instead of clearing them,
        // whereas the enabled flag is overwritten by each matching record.
        if (hasLocation) {
            reference.location = location;
            reference.locationSet = true;
        }
        if (hasRotation) {
            reference.rotation = readVector(record, kYawPitchRoll);
            reference.rotationSet = true;
        }
        reference.enabled = enabled;
    }
    if (const std::shared_ptr<MarkerBase> marker = markerById(markerId)) {
        if (hasLocation) {
            marker->reference.location = location;
            marker->reference.locationSet = true;
        }
        marker->reference.enabled = enabled;
    }
    if (const std::shared_ptr<ScalebarBase> scalebar = scalebarById(scalebarId)) {
        // The attribute's presence, not its value, sets the flag, so d="0" is a set distance of
        // zero.
        if (record.hasAttribute("d")) {
            scalebar->reference.distance = XMLDocument::parseFinite(record.attribute("d", "0"));
            scalebar->reference.distanceSet = true;
        }
        scalebar->reference.enabled = enabled;
    }
}

// Counterpart of the current-version branch of writeChunkSettings. Whatever the element lacks
// keeps the value the chunk already has.
void ProjectArchiveReader::readChunkSettings(const XMLDocument::Node& element, Chunk& chunk) {
    TextMap params;
    readParams(element, params);
    const auto master = params.find(kMasterChannel);
    // The writer omits a negative master channel, so a missing entry is normal and leaves the
    // chunk's channel untouched.
    if (master != params.end())
        chunk.setMasterChannel(readMasterChannel(master->second));
    FrameBase& frameBase = *chunk.frameBase();
    readAccuracies(params, frameBase);
    if (const XMLDocument::NodePtr shift = element.child("camera_shift")) {
        CameraOffset& offset = frameBase.cameraOffset();
        offset.location = readVector(*shift, kXyz);
        offset.rotation = readVector(*shift, kYawPitchRoll);
        // The element exists only if some part of the offset was set, and it always carries both
        // vectors, so both parts are marked as set.
        offset.locationSet = offset.rotationSet = true;
    }
}
