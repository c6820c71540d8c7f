/*
 * Writes a chunk's camera groups and cameras as an XML subtree and rebuilds them from it. Saving
 * creates the elements of the groups first and then hangs each camera under its group's element or
 * directly under the root one. Loading runs from loadCamerasXml through loadCameraGroupXml and
 * loadCameraXml down to applyCameraChild, and the first false travels back up and ends the load.
 * Both directions share the chunk's keys and counters. Sensors have to be in the chunk before its
 * cameras are read, because sensor_id is looked up there.
 */
#include "project/unpacked_cameras.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "project/unpacked_elements.h"

namespace {

const char* const kLocationNames[3] = {"x", "y", "z"};
const char* const kRotationNames[3] = {"yaw", "pitch", "roll"};

void saveCameraReference(XMLDocument::Node& cameraElement, const CameraReference& reference) {
    const XMLDocument::NodePtr element = cameraElement.appendChild("reference");
    // Each part is written only when it is set, so on loading the absence of its attributes means
    // that the part is unset.
    if (reference.locationSet)
        saveVectorAttributes(*element, kLocationNames, reference.location);
    if (reference.rotationSet)
        saveVectorAttributes(*element, kRotationNames, reference.rotation);
    element->setAttribute("enabled", XMLDocument::formatBool(reference.enabled));
}

void loadCameraReference(const XMLDocument::Node& element, CameraReference& reference) {
    // The flags are raised here but not cleared: a part without attributes leaves both its vector
    // and its flag as they were.
    if (loadVectorAttributes(element, kLocationNames, reference.location))
        reference.locationSet = true;
    if (loadVectorAttributes(element, kRotationNames, reference.rotation))
        reference.rotationSet = true;
    reference.enabled = XMLDocument::parseBool(element.attribute("enabled", "true"));
}

void saveCamera(XMLDocument::Node& parent, const CameraBase& camera) {
    const XMLDocument::NodePtr element = parent.appendChild("camera");
    element->setAttribute("id", XMLDocument::formatInt(camera.key()));
    element->setAttribute("label", XMLDocument::formatString(camera.label()));
    if (const std::shared_ptr<Sensor> sensor = camera.sensor())
        element->setAttribute("sensor_id", XMLDocument::formatInt(sensor->key()));
    element->setAttribute("enabled", XMLDocument::formatBool(camera.enabled()));
    if (const std::shared_ptr<MetaData> meta = camera.meta())
        saveMetaXml(*element, *meta);
    // An unaligned camera gets no element, since loading a transform calls setTransform and would
    // align it.
    if (camera.aligned())
        saveMatrixTransformXml(*element, camera.transform());
    if (camera.orientation() != 0)
        element->appendChild("orientation", XMLDocument::formatInt(camera.orientation()));
    // A cleared enabled flag is kept also without a location or rotation.
    if (camera.reference.locationSet || camera.reference.rotationSet || !camera.reference.enabled)
        saveCameraReference(*element, camera.reference);
}

// Children with other names are ignored. Of repeated ones the later overrides, so orientation 3
// followed by 8 ends as 8.
void applyCameraChild(const XMLDocument::Node& child, CameraBase& camera) {
    if (child.name == "transform") {
        matrix4d transform;
        // Text such as "1 2 3" does not fill a matrix, so the camera keeps the state it had and
        // loading goes on.
        if (loadMatrixText(child, transform)) {
            // The check has no say in the outcome: the transform is set whatever it notes.
            noteUnlessCameraPose(child, transform);
            camera.setTransform(transform);
        }
    } else if (child.name == "orientation") {
        camera.setOrientation(XMLDocument::parseInt(child.text()));
    } else if (child.name == "meta") {
        // Properties are loaded into the camera's existing metadata object, and one is created
        // only when there is none.
        if (!camera.meta())
            camera.setMeta(std::make_shared<MetaData>());
        loadMetaXml(child, *camera.meta());
    } else if (child.name == "reference") {
        loadCameraReference(child, camera.reference);
    }
}

}  // namespace

int32_t loadKeyAttribute(const XMLDocument::Node& element, const char* name) {
    const int32_t key = XMLDocument::parseInt(element.attribute(name, "-1"));
    // Callers refuse a key below 0, so this one value covers both the missing and the unusable
    // key. The highest usable key, 2147483646, moves the counter to 2147483647, which still fits
    // the signed number written as next_id.
    return key == std::numeric_limits<int32_t>::max() ? -1 : key;
}

void saveVectorAttributes(XMLDocument::Node& element, const char* const names[3], const vector3d& value) {
    for (int i = 0; i < 3; ++i)
        element.setAttribute(names[i], XMLDocument::formatDouble(value[i]));
}

bool loadVectorAttributes(const XMLDocument::Node& element, const char* const names[3], vector3d& value) {
    if (!element.hasAttribute(names[0]) && !element.hasAttribute(names[1]) && !element.hasAttribute(names[2]))
        return false;
    // One present attribute makes the whole vector count as given: x="2.5" alone yields (2.5, 0,
    // 0).
    for (int i = 0; i < 3; ++i)
        value[i] = XMLDocument::parseFinite(element.requiredAttribute(names[i]));
    return true;
}

bool saveCamerasXml(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const XMLDocument::NodePtr cameras = chunkElement.appendChild("cameras");
    cameras->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextCameraKey)));
    cameras->setAttribute("next_group_id",
                          XMLDocument::formatInt(static_cast<int32_t>(chunk.nextCameraGroupKey)));
    // Maps a group's key to its element. It is filled completely before the first camera is
    // written, so the order of cameras in the chunk does not matter for finding their parent.
    std::map<int32_t, XMLDocument::NodePtr> groupElements;
    for (const std::shared_ptr<CameraGroup>& group : chunk.cameraGroups()) {
        const XMLDocument::NodePtr element = cameras->appendChild("group");
        element->setAttribute("id", XMLDocument::formatInt(group->key()));
        element->setAttribute("label", XMLDocument::formatString(group->label()));
        saveCameraGroupTypeXml(*element, *group);
        groupElements[group->key()] = element;
    }
    // Order is kept among cameras with the same parent, not across parents. With cameras 0 and 5
    // in the first group, 2 in the second and 1 in none, the order 0, 1, 2, 5 becomes 0, 5, 2, 1
    // after loading.
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        XMLDocument::NodePtr parent = cameras;
        if (const std::shared_ptr<CameraGroup> group = camera->group()) {
            const auto found = groupElements.find(group->key());
            if (found != groupElements.end())
                parent = found->second;
        }
        saveCamera(*parent, *camera);
    }
    return true;
}

bool loadCamerasXml(const XMLDocument::Node& camerasElement, Chunk& chunk) {
    // The counter is checked before any child is read, so a bad one leaves the chunk untouched.
    // The group counter is not taken from the element; it follows from the group keys added.
    const int32_t nextId = XMLDocument::parseInt(camerasElement.attribute("next_id", "-1"));
    if (nextId < 0)
        return false;
    for (const XMLDocument::NodePtr& child : camerasElement.children) {
        if (child->name == "camera" && !loadCameraXml(*child, chunk, nullptr))
            return false;
        if (child->name == "group" && !loadCameraGroupXml(*child, chunk))
            return false;
    }
    // A stored counter at or below a key in use would hand that key out again.
    if (static_cast<uint32_t>(nextId) > chunk.nextCameraKey)
        chunk.nextCameraKey = static_cast<uint32_t>(nextId);
    return true;
}

bool loadCameraGroupXml(const XMLDocument::Node& groupElement, Chunk& chunk) {
    const int32_t key = loadKeyAttribute(groupElement, "id");
    // The lookup catches a repeated id: the second of two groups with id 0 fails, and the first
    // one stays.
    if (key < 0 || chunk.cameraGroup(key))
        return false;
    const std::shared_ptr<CameraGroup> group = chunk.addCameraGroupWithKey(key);
    if (!group)
        return false;
    group->setLabel(XMLDocument::copyString(groupElement.attribute("label", "")));
    loadCameraGroupTypeXml(groupElement, *group);
    for (const XMLDocument::NodePtr& child : groupElement.children)
        if (child->name == "camera" && !loadCameraXml(*child, chunk, group))
            return false;
    return true;
}

bool loadCameraXml(const XMLDocument::Node& cameraElement, Chunk& chunk,
                   const std::shared_ptr<CameraGroup>& group) {
    const int32_t key = loadKeyAttribute(cameraElement, "id");
    if (key < 0 || chunk.camera(key))
        return false;
    // Read with parseInt rather than loadKeyAttribute because a negative id is no error here; it
    // stands for a camera without a sensor.
    const int32_t sensorKey = XMLDocument::parseInt(cameraElement.attribute("sensor_id", "-1"));
    const std::shared_ptr<CameraBase> camera = chunk.addCameraWithKey(key);
    if (!camera)
        return false;
    // Remembers the earlier state so that the end of the function restores it instead of simply
    // unblocking. Nothing between the two calls returns early; a return added there would leave
    // the camera blocked.
    const bool blocked = camera->blockSignals(true);
    camera->setSensor(sensorKey < 0 ? nullptr : chunk.sensor(sensorKey));
    camera->setGroup(group);
    camera->setEnabled(XMLDocument::parseBool(cameraElement.attribute("enabled", "true")));
    camera->setLabel(XMLDocument::copyString(cameraElement.attribute("label", "")));
    for (const XMLDocument::NodePtr& child : cameraElement.children)
        applyCameraChild(*child, *camera);
    camera->blockSignals(blocked);
    return true;
}
