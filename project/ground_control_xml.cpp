#include "project/ground_control_xml.h"

#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "foundation/utf8.h"
#include "project/xml_declarations.h"

namespace {

const char* const kAccuracyCameras = "accuracy_cameras";
const char* const kAccuracyMarkers = "accuracy_markers";
const char* const kAccuracyProjections = "accuracy_projections";

std::string number(double value) {
    return XMLDocument::formatDouble(value);
}

void setVector(XMLDocument::Node& node, const char* const names[3], const vector3d& v) {
    for (int i = 0; i < 3; ++i)
        node.setAttribute(names[i], number(v[i]));
}

const char* const kXyz[3] = {"x", "y", "z"};
const char* const kYawPitchRoll[3] = {"yaw", "pitch", "roll"};

vector3d readVector(const XMLDocument::Node& node, const char* const names[3]) {
    vector3d v;
    for (int i = 0; i < 3; ++i)
        v[i] = XMLDocument::parseDouble(node.attribute(names[i], "0"));
    return v;
}

bool hasReferenceData(const FrameBase& frameBase) {
    for (const auto& camera : frameBase.cameras())
        if (camera->reference.locationSet || camera->reference.rotationSet || !camera->reference.enabled)
            return true;
    for (const auto& marker : frameBase.markers())
        if (marker->reference.locationSet || !marker->reference.enabled)
            return true;
    // Scale bars count, though the file has no place for them.
    for (const auto& scalebar : frameBase.scalebars())
        if (scalebar->reference.distanceSet)
            return true;
    return false;
}

// Items of the active frame by lower-cased label; the later of two equal
// labels wins.
struct LabelMaps {
    explicit LabelMaps(const Frame& frame) {
        for (const auto& camera : frame.cameras())
            cameras[utf8::toLower(camera->base()->label())] = camera->base();
        for (const auto& marker : frame.markers())
            markers[utf8::toLower(marker->base()->label())] = marker->base();
    }
    std::shared_ptr<CameraBase> camera(const std::string& label) const {
        const auto it = cameras.find(utf8::toLower(label));
        return it == cameras.end() ? nullptr : it->second;
    }
    std::shared_ptr<MarkerBase> marker(const std::string& label) const {
        const auto it = markers.find(utf8::toLower(label));
        return it == markers.end() ? nullptr : it->second;
    }
    std::map<std::string, std::shared_ptr<CameraBase>> cameras;
    std::map<std::string, std::shared_ptr<MarkerBase>> markers;
};

void readRecord(const XMLDocument::Node& record, const LabelMaps& maps) {
    const std::string markerLabel = record.attribute("marker", "");
    const std::string photoLabel = record.attribute("photo", "");
    const bool enabled = XMLDocument::parseBool(record.attribute("enabled", "1"));
    const vector3d location = readVector(record, kXyz);
    // A record without coordinates carries only a cleared enabled flag.
    const bool hasLocation = record.hasAttribute("x") || record.hasAttribute("y") || record.hasAttribute("z");
    const bool hasRotation =
        record.hasAttribute("yaw") || record.hasAttribute("pitch") || record.hasAttribute("roll");
    // A record of no camera or marker of the chunk is left out, and said so.
    if ((markerLabel.empty() || !maps.marker(markerLabel)) &&
        (photoLabel.empty() || !maps.camera(photoLabel)))
        std::cout << "can't apply reference data: the chunk has no camera or marker \""
                  << (markerLabel.empty() ? photoLabel : markerLabel) << "\"" << std::endl;
    if (!markerLabel.empty()) {
        if (const auto marker = maps.marker(markerLabel)) {
            marker->reference.location = location;
            marker->reference.locationSet = hasLocation;
            marker->reference.enabled = enabled;
        }
    }
    if (!photoLabel.empty()) {
        if (const auto camera = maps.camera(photoLabel)) {
            CameraReference& reference = camera->reference;
            reference.location = location;
            reference.locationSet = hasLocation;
            reference.rotationSet = hasRotation;
            if (hasRotation)
                reference.rotation = readVector(record, kYawPitchRoll);
            reference.enabled = enabled;
        }
    }
}

void readAccuracy(const XMLDocument::Node& param, FrameBase& frameBase) {
    const std::string name = param.attribute("name", "");
    double* accuracy = name == kAccuracyCameras       ? &frameBase.accuracyCameras
                       : name == kAccuracyMarkers     ? &frameBase.accuracyMarkers
                       : name == kAccuracyProjections ? &frameBase.accuracyProjections
                                                      : nullptr;
    if (accuracy)
        *accuracy = XMLDocument::parseDouble(param.attribute("value", ""));
}

// The older keypoints item: coordinates from child elements with text.
vector3d readKeypointLocation(const XMLDocument::Node& item) {
    vector3d location;
    for (const auto& child : item.children) {
        if (!child || child->text().empty())
            continue;
        const std::string& n = child->name;
        const int axis = n == "x" || n == "lon" || n == "east"    ? 0
                         : n == "y" || n == "lat" || n == "north" ? 1
                         : n == "z" || n == "alt"                 ? 2
                                                                  : -1;
        if (axis >= 0)
            location[axis] = XMLDocument::parseDouble(child->text());
    }
    return location;
}

// The accuracies are the "param" values that must be numbers; the first that is not a finite
// one, in ValueCheck's words.
std::string unreadableAccuracy(const XMLDocument::Node& root) {
    XMLDocument::ValueCheck check;
    for (const auto& child : root.children) {
        const std::string name = child->name == "param" ? child->attribute("name", "") : std::string();
        if (name == kAccuracyCameras || name == kAccuracyMarkers || name == kAccuracyProjections)
            XMLDocument::parseFinite(child->attribute("value", ""));
    }
    return check.fault();
}

// A keypoint's coordinates: an empty element says nothing, any other text is a finite number.
std::string unreadableKeypoint(const XMLDocument::Node& root) {
    XMLDocument::ValueCheck check;
    for (const auto& item : root.children)
        for (const auto& coordinate : item->children)
            if (!coordinate->text().empty())
                XMLDocument::parseFinite(coordinate->text());
    return check.fault();
}

// A second record of one photo or marker, or a second accuracy of one kind: the reader would
// keep the later value, which is not the file's one value of it. Labels match as the chunk's do,
// without regard to case.
std::string givenTwice(const XMLDocument::Node& root, bool groundControl) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& child : root.children) {
        std::vector<std::pair<std::string, std::string>> keys;
        if (groundControl && child->name == "record") {
            for (const char* kind : {"photo", "marker"})
                if (child->hasAttribute(kind))
                    keys.emplace_back(kind, utf8::toLower(child->attribute(kind, "")));
        } else if (groundControl && child->name == "param") {
            const std::string name = child->attribute("name", "");
            if (name == kAccuracyCameras || name == kAccuracyMarkers || name == kAccuracyProjections)
                keys.emplace_back("param", name);
        } else if (!groundControl && (child->name == "marker" || child->name == "camera")) {
            keys.emplace_back(child->name, utf8::toLower(child->attribute("name", "")));
        }
        for (const auto& key : keys)
            if (!seen.insert(key).second)
                return "element " + child->name + ": " +
                       (key.first == "param" ? "the parameter" : key.first) + " \"" +
                       key.second.substr(0, 64) + "\" is given twice";
    }
    return std::string();
}

}  // namespace

void writeParamElement(XMLDocument::Node& parent, const std::string& name, const std::string& value) {
    const XMLDocument::NodePtr param = parent.appendChild("param");
    param->setAttribute("name", name);
    param->setAttribute("value", value);
}

void writeCrsElement(XMLDocument::Node& parent, const CoordinateSystem& crs) {
    const XMLDocument::NodePtr element = parent.appendChild("crs");
    const std::string authority = crs.authority();
    if (!authority.empty())
        writeParamElement(*element, "epsg_crs_code", authority);
    const std::string wkt = crs.toWkt();
    if (!wkt.empty())
        writeParamElement(*element, "wkt_crs_code", wkt);
}

bool writeReferenceGroundControl(XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return false;
    const std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    if (!hasReferenceData(*frameBase))
        return true;
    const CoordinateSystem crs = chunk->crs();
    if (!crs.isLocal())
        writeCrsElement(root, crs);
    for (const auto& camera : frame->cameras()) {
        const CameraReference& reference = camera->base()->reference;
        if (!reference.locationSet && !reference.rotationSet && reference.enabled)
            continue;
        const XMLDocument::NodePtr record = root.appendChild("record");
        record->setAttribute("photo", camera->base()->label());
        record->setAttribute("enabled", reference.enabled ? "1" : "0");
        if (reference.locationSet)
            setVector(*record, kXyz, reference.location);
        if (reference.rotationSet)
            setVector(*record, kYawPitchRoll, reference.rotation);
    }
    for (const auto& marker : frame->markers()) {
        const MarkerReference& reference = marker->base()->reference;
        if (!reference.locationSet && reference.enabled)
            continue;
        const XMLDocument::NodePtr record = root.appendChild("record");
        record->setAttribute("marker", marker->base()->label());
        record->setAttribute("enabled", reference.enabled ? "1" : "0");
        if (reference.locationSet)
            setVector(*record, kXyz, reference.location);
    }
    const CameraOffset& offset = frameBase->cameraOffset();
    if (offset.locationSet || offset.rotationSet) {
        const XMLDocument::NodePtr element = root.appendChild("camera");
        if (offset.locationSet)
            setVector(*element, kXyz, offset.location);
        if (offset.rotationSet)
            setVector(*element, kYawPitchRoll, offset.rotation);
    }
    writeParamElement(root, kAccuracyCameras, number(frameBase->accuracyCameras));
    writeParamElement(root, kAccuracyMarkers, number(frameBase->accuracyMarkers));
    writeParamElement(root, kAccuracyProjections, number(frameBase->accuracyProjections));
    return true;
}

bool saveReferenceXml(std::ostream& stream, const std::shared_ptr<Chunk>& chunk) {
    if (!stream.good())
        return false;
    XMLDocument document = XMLDocument::create("ground_control");
    writeReferenceGroundControl(*document.root, chunk);
    stream << document.toString();
    stream.flush();
    return !stream.fail();
}

bool readCrsElement(const XMLDocument::Node& crsElement, CoordinateSystem& crs) {
    std::string epsg, wkt;
    for (const auto& child : crsElement.children) {
        if (!child || child->name != "param")
            continue;
        const std::string name = child->attribute("name", "");
        if (name == "epsg_crs_code")
            epsg = child->attribute("value", "");
        else if (name == "wkt_crs_code")
            wkt = child->attribute("value", "");
    }
    const std::string& text = !epsg.empty() ? epsg : wkt;
    // Parsed apart, so that a text that cannot be read leaves the system alone.
    CoordinateSystem parsed;
    if (text.empty() || !parsed.init(text))
        return false;
    crs = parsed;
    return true;
}

bool readReferenceGroundControl(const XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return false;
    const LabelMaps maps(*frame);
    const std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    chunk->setCrs(CoordinateSystem::fromEpsg(0));
    for (const auto& child : root.children) {
        if (!child)
            continue;
        const XMLDocument::Node& element = *child;
        if (element.name == "param" && element.attribute("name", "") == "projectionWKT") {
            CoordinateSystem crs;
            if (crs.init(element.attribute("value", "")))
                chunk->setCrs(crs);
        }
        if (element.name == "crs") {
            CoordinateSystem crs;
            if (readCrsElement(element, crs))
                chunk->setCrs(crs);
            else
                // The data are read in the chunk's own coordinates, and the line says so.
                std::cout << "can't read the coordinate system of the reference data: element crs names none"
                          << std::endl;
        }
        if (element.name == "record")
            readRecord(element, maps);
        if (element.name == "param")
            readAccuracy(element, *frameBase);
        if (element.name == "camera") {
            // The writer gives each part only when it is set.
            CameraOffset& offset = frameBase->cameraOffset();
            offset.locationSet = element.hasAttribute(kXyz[0]);
            offset.rotationSet = element.hasAttribute(kYawPitchRoll[0]);
            offset.location = readVector(element, kXyz);
            offset.rotation = readVector(element, kYawPitchRoll);
        }
    }
    return true;
}

bool readReferenceKeypoints(const XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return false;
    const LabelMaps maps(*frame);
    chunk->setCrs(root.attribute("coordinates", "") == "geographic"
                      ? CoordinateSystem::fromString("EPSG::4326")
                      : CoordinateSystem::fromEpsg(0));
    for (const auto& child : root.children) {
        if (!child || (child->name != "marker" && child->name != "camera"))
            continue;
        const std::string name = child->attribute("name", "");
        const bool enabled = XMLDocument::parseBool(child->attribute("enabled", "1"));
        const vector3d location = readKeypointLocation(*child);
        if (child->name == "marker") {
            if (const auto marker = maps.marker(name)) {
                marker->reference.location = location;
                marker->reference.locationSet = true;
                marker->reference.enabled = enabled;
            }
        } else if (const auto camera = maps.camera(name)) {
            camera->reference.location = location;
            camera->reference.locationSet = true;
            camera->reference.rotationSet = false;
            camera->reference.enabled = enabled;
        }
    }
    return true;
}

bool loadReferenceXml(std::istream& stream, const std::shared_ptr<Chunk>& chunk,
                      XMLDocument::ParseResult* result) {
    if (result)
        *result = XMLDocument::ParseResult::Parsed;
    if (!stream.good() || !chunk)
        return false;
    const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    XMLDocument document;
    if (text.empty() || !document.parse(text, result) || !document.root)
        return false;
    const bool groundControl = document.root->name == "ground_control";
    if (!groundControl && document.root->name != "keypoints")
        return false;
    // Checked whole before the chunk is touched: a value that does not read, or a coordinate
    // without the others, refuses the file.
    std::string fault =
        (groundControl ? groundControlDeclaration() : keypointsDeclaration()).check(*document.root);
    if (fault.empty())
        fault = groundControl ? unreadableAccuracy(*document.root) : unreadableKeypoint(*document.root);
    if (fault.empty())
        fault = givenTwice(*document.root, groundControl);
    if (!fault.empty()) {
        std::cout << "can't read reference data: the file is damaged: " << fault << std::endl;
        return false;
    }
    return groundControl ? readReferenceGroundControl(*document.root, chunk)
                         : readReferenceKeypoints(*document.root, chunk);
}
