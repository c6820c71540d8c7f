#include "project/chunk_settings_xml.h"

#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame_base.h"
#include "project/unpacked_elements.h"

namespace {

struct AccuracyField {
    const char* name;
    double FrameBase::*field;
};

const AccuracyField kAccuracies[] = {
    {"accuracy_tiepoints", &FrameBase::accuracyTiepoints},
    {"accuracy_cameras", &FrameBase::accuracyCameras},
    {"accuracy_markers", &FrameBase::accuracyMarkers},
    {"accuracy_scalebars", &FrameBase::accuracyScalebars},
    {"accuracy_projections", &FrameBase::accuracyProjections},
};

const char* const kOffsetNames[6] = {"x", "y", "z", "yaw", "pitch", "roll"};

// Name to value of the name/value children; later ones win, empty names or values are skipped.
PropertyMap collectSettings(const XMLDocument::Node& element, bool nameValueForms) {
    PropertyMap map;
    loadPropertiesXml(element, map);
    if (!nameValueForms)
        return map;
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

}  // namespace

void saveChunkReferenceXml(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const CoordinateSystem crs = chunk.crs();
    if (crs.isValid() && !crs.isLocal())
        chunkElement.appendChild("reference", crs.toWkt());
}

void saveChunkSettingsXml(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const XMLDocument::NodePtr settings = chunkElement.appendChild("settings");
    const FrameBase& base = *chunk.frameBase();
    if (base.masterChannel() >= 0)
        savePropertyXml(*settings, "master_channel", base.masterChannel());
    for (const AccuracyField& accuracy : kAccuracies)
        savePropertyXml(*settings, accuracy.name, base.*accuracy.field);
    const CameraOffset& offset = base.cameraOffset();
    if (offset.locationSet || offset.rotationSet) {
        const XMLDocument::NodePtr shift = settings->appendChild("camera_shift");
        for (int i = 0; i < 3; ++i)
            shift->setAttribute(kOffsetNames[i], XMLDocument::formatDouble(offset.location[i]));
        for (int i = 0; i < 3; ++i)
            shift->setAttribute(kOffsetNames[3 + i], XMLDocument::formatDouble(offset.rotation[i]));
    }
}

void loadChunkSettingsXml(const XMLDocument::Node& settingsElement, Chunk& chunk, bool nameValueForms) {
    const PropertyMap settings = collectSettings(settingsElement, nameValueForms);
    FrameBase& base = *chunk.frameBase();
    const auto channel = settings.find("master_channel");
    if (channel != settings.end())
        chunk.setMasterChannel(XMLDocument::parseInt(channel->second));
    for (const AccuracyField& accuracy : kAccuracies) {
        const auto entry = settings.find(accuracy.name);
        if (entry != settings.end())
            base.*accuracy.field = XMLDocument::parseDouble(entry->second);
    }
    if (const XMLDocument::NodePtr shift = settingsElement.child("camera_shift")) {
        CameraOffset& offset = base.cameraOffset();
        for (int i = 0; i < 3; ++i) {
            offset.location[i] = XMLDocument::parseDouble(shift->attribute(kOffsetNames[i], "0"));
            offset.rotation[i] = XMLDocument::parseDouble(shift->attribute(kOffsetNames[3 + i], "0"));
        }
        offset.locationSet = true;
        offset.rotationSet = true;
    }
}
