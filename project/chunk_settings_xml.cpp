/*
 * Converts a chunk's coordinate system, master channel, accuracies and camera offset between the
 * document's objects and XML child elements. One table pairs the accuracy names with the FrameBase
 * members behind them, so saving walks the table and loading searches it by name. Loading first
 * flattens the element into a name-to-value map, then offers each entry to setAccuracySetting,
 * whose refusal of other names is ignored. The camera offset bypasses the map, since its six
 * values are attributes of one child element.
 */
#include "project/chunk_settings_xml.h"

#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame_base.h"
#include "project/unpacked_elements.h"

namespace {

struct AccuracyField {
    const char* name;
    // A pointer to member, so the same table entry serves whichever FrameBase it is applied to
    // with base.*field.
    double FrameBase::*field;
};

const AccuracyField kAccuracies[] = {
    {"accuracy_tiepoints", &FrameBase::accuracyTiepoints},
    {"accuracy_cameras", &FrameBase::accuracyCameras},
    {"accuracy_markers", &FrameBase::accuracyMarkers},
    {"accuracy_scalebars", &FrameBase::accuracyScalebars},
    {"accuracy_projections", &FrameBase::accuracyProjections},
};

// Entries 0 to 2 go with location and 3 to 5 with rotation, so the order must stay: rotation[1] is
// written and read under entry 3 + 1, "pitch".
const char* const kOffsetNames[6] = {"x", "y", "z", "yaw", "pitch", "roll"};

}  // namespace

PropertyMap collectSettingsXml(const XMLDocument::Node& element, bool nameValueForms) {
    PropertyMap map;
    loadPropertiesXml(element, map);
    if (!nameValueForms)
        return map;
    // "property" is matched again although loadPropertiesXml has already run, so that document
    // order decides among the three kinds: a "property" after a "param" of the same name wins.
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
    // One flag is enough to write all six values; which of the two was set is not recorded in the
    // element.
    if (offset.locationSet || offset.rotationSet) {
        const XMLDocument::NodePtr shift = settings->appendChild("camera_shift");
        for (int i = 0; i < 3; ++i)
            shift->setAttribute(kOffsetNames[i], XMLDocument::formatDouble(offset.location[i]));
        for (int i = 0; i < 3; ++i)
            shift->setAttribute(kOffsetNames[3 + i], XMLDocument::formatDouble(offset.rotation[i]));
    }
}

void loadChunkSettingsXml(const XMLDocument::Node& settingsElement, Chunk& chunk, bool nameValueForms) {
    const PropertyMap settings = collectSettingsXml(settingsElement, nameValueForms);
    FrameBase& base = *chunk.frameBase();
    const auto channel = settings.find("master_channel");
    if (channel != settings.end())
        chunk.setMasterChannel(XMLDocument::parseInt(channel->second));
    // "master_channel" passes through here too; setAccuracySetting finds no such name in its table
    // and leaves base alone.
    for (const auto& entry : settings)
        setAccuracySetting(base, entry.first, entry.second);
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

bool setAccuracySetting(FrameBase& base, const std::string& name, const std::string& value) {
    for (const AccuracyField& accuracy : kAccuracies)
        if (name == accuracy.name) {
            base.*accuracy.field = XMLDocument::parseDouble(value);
            return true;
        }
    return false;
}
