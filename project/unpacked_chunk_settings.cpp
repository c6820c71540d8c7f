/*
 * Stores a chunk's coordinate system and its settings as XML and applies them again. The
 * accuracies go through one table of names and FrameBase members, which the writer loops over and
 * the reader searches. Both settings loaders run applySettings, which first gathers the properties
 * into a map and then assigns them; they differ only in which child elements may supply a value.
 * The camera offset bypasses the map and is read from its own element.
 */
#include "project/unpacked_chunk_settings.h"

#include <iostream>

#include <cstdint>
#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/frame_base.h"
#include "project/unpacked_cameras.h"
#include "project/unpacked_elements.h"

namespace {

const char* const kLocationNames[3] = {"x", "y", "z"};
const char* const kRotationNames[3] = {"yaw", "pitch", "roll"};

// Ties a property name to the FrameBase member that holds its value, so that saving and loading
// can't disagree on the pairing.
struct Accuracy {
    const char* name;
    double FrameBase::*value;
};

// The order of the rows is the order in which the properties are written. A row added here is both
// saved and loaded.
const Accuracy kAccuracies[] = {
    {"accuracy_tiepoints", &FrameBase::accuracyTiepoints},
    {"accuracy_cameras", &FrameBase::accuracyCameras},
    {"accuracy_markers", &FrameBase::accuracyMarkers},
    {"accuracy_scalebars", &FrameBase::accuracyScalebars},
    {"accuracy_projections", &FrameBase::accuracyProjections},
};

}  // namespace

bool saveChunkReferenceXml(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const CoordinateSystem crs = chunk.crs();
    if (!crs.isValid() || crs.isLocal())
        return false;
    chunkElement.appendChild("reference", XMLDocument::formatString(crs.toWkt()));
    return true;
}

bool loadChunkReferenceXml(const XMLDocument::Node& referenceElement, Chunk& chunk) {
    // The system's text may be wrapped in XML white space (set on lines of its own).
    std::string text = XMLDocument::copyString(referenceElement.text());
    // Trims both ends: in "\n   EPSG::4326\n  " the text runs from index 4 to 13, so 10 characters
    // are kept. Text of white space alone gives npos, which must not reach substr, as that would
    // throw.
    const size_t first = text.find_first_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string()
                                      : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    // The text is parsed into a local system first, so a failure leaves the chunk's own one
    // unchanged.
    CoordinateSystem crs;
    if (text.empty() || !crs.init(text)) {
        // The chunk opens in its own coordinates, and says why.
        std::cout << "can't load the coordinate system of chunk " << chunk.label()
                  << ": element reference: the text is no coordinate system" << std::endl;
        return false;
    }
    chunk.setCrs(crs);
    return true;
}

bool saveChunkSettingsXml(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const XMLDocument::NodePtr settings = chunkElement.appendChild("settings");
    const std::shared_ptr<FrameBase> frameBase = chunk.frameBase();
    if (frameBase->masterChannel() >= 0)
        savePropertyXml(*settings, "master_channel", frameBase->masterChannel());
    for (const Accuracy& accuracy : kAccuracies)
        savePropertyXml(*settings, accuracy.name, (*frameBase).*accuracy.value);
    const CameraOffset& offset = frameBase->cameraOffset();
    // One set part is enough to write all six values. The other part goes out with whatever
    // numbers it holds, and loading then marks both as set.
    if (offset.locationSet || offset.rotationSet) {
        const XMLDocument::NodePtr shift = settings->appendChild("camera_shift");
        saveVectorAttributes(*shift, kLocationNames, offset.location);
        saveVectorAttributes(*shift, kRotationNames, offset.rotation);
    }
    return true;
}

PropertyMap collectSettingsXml(const XMLDocument::Node& element, bool nameValueForms) {
    PropertyMap map;
    loadPropertiesXml(element, map);
    if (!nameValueForms)
        return map;
    // Goes over the "property" children a second time on purpose: with all three kinds in one
    // pass, document order decides. Were they left out, a "param" would override a "property" that
    // comes after it.
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name != "property" && child->name != "param" && child->name != "meta")
            continue;
        const std::string name = child->attribute("name", "");
        const std::string value = child->attribute("value", "");
        if (!name.empty() && !value.empty())
            map[name] = value;
    }
    return map;
}

int32_t readMasterChannel(const std::string& value) {
    // No channel is written as no property: a negative one is no value the file held.
    const int32_t channel = XMLDocument::parseInt(value);
    // The value is noted but still returned, so "-1" ends up as the chunk's master channel. The
    // quoted text is cut to 64 characters to bound the message.
    if (channel < 0)
        XMLDocument::ValueCheck::noteFault("element property, attribute value: \"" + value.substr(0, 64) +
                                           "\" is not a non-negative integer");
    return channel;
}

// Finds the member by name in the table; text that is no number is stored as 0 and still returns
// true.
bool setAccuracySetting(FrameBase& base, const std::string& name, const std::string& value) {
    for (const Accuracy& accuracy : kAccuracies)
        if (name == accuracy.name) {
            base.*accuracy.value = XMLDocument::parseFinite(value);
            return true;
        }
    return false;
}

namespace {

void applySettings(const XMLDocument::Node& settingsElement, Chunk& chunk, bool nameValueForms) {
    const PropertyMap properties = collectSettingsXml(settingsElement, nameValueForms);
    const auto masterChannel = properties.find("master_channel");
    if (masterChannel != properties.end())
        chunk.setMasterChannel(readMasterChannel(masterChannel->second));
    const std::shared_ptr<FrameBase> frameBase = chunk.frameBase();
    // Every property is offered to the table. Names it does not hold, master_channel among them,
    // return false and are skipped here.
    for (const auto& entry : properties)
        setAccuracySetting(*frameBase, entry.first, entry.second);
    if (const XMLDocument::NodePtr shift = settingsElement.child("camera_shift")) {
        CameraOffset& offset = frameBase->cameraOffset();
        // Each attribute defaults to "0" by itself, so an empty camera_shift overwrites an earlier
        // offset of (1, 1, 1) with zeros.
        for (int i = 0; i < 3; ++i) {
            offset.location[i] = XMLDocument::parseFinite(shift->attribute(kLocationNames[i], "0"));
            offset.rotation[i] = XMLDocument::parseFinite(shift->attribute(kRotationNames[i], "0"));
        }
        offset.locationSet = true;
        offset.rotationSet = true;
    }
}

}  // namespace

bool loadChunkSettingsXml(const XMLDocument::Node& settingsElement, Chunk& chunk) {
    // Without the name/value forms, "param" and "meta" children have no effect.
    applySettings(settingsElement, chunk, false);
    return true;
}

bool loadExchangeSettingsXml(const XMLDocument::Node& settingsElement, Chunk& chunk) {
    applySettings(settingsElement, chunk, true);
    return true;
}
