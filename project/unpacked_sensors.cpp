/*
 * Writes a chunk's sensors and their calibrations as XML and reads them back. Saving runs from the
 * sensor list to one element per sensor and from there to its calibration elements, and loading
 * takes the same path in reverse. A sensor's type and size are set before its calibrations are
 * read, because each stated calibration size is checked against the sensor's. Zero values are
 * often left out on writing, so reading relies on the state the objects start with. An unusable id
 * or counter stops loading with false, while a wrong or missing size is only noted through
 * ValueCheck.
 */
#include "project/unpacked_sensors.h"

#include <limits>
#include <memory>
#include <utility>

#include "document/chunk.h"
#include "document/records/sensor.h"
#include "project/unpacked_elements.h"
#include "project/xml_declaration.h"

namespace {

// Searched in both directions, by number when saving and by name when loading. The names are part
// of the file format: if one is changed, elements that carry the old name read as frame.
const std::pair<int32_t, const char*> kTypeNames[] = {
    {Calibration::Frame, "frame"},
    {Calibration::Fisheye, "fisheye"},
    {Calibration::Spherical, "spherical"},
    {Calibration::TransverseSpherical, "transverse_spherical"},
    {Calibration::Cylindrical, "cylindrical"},
    {Calibration::TransverseCylindrical, "transverse_cylindrical"},
};

// Sizes come from the file: a negative one reads as 0.
int64_t readSize(const std::string& text) {
    // The result is widened and never negative, so callers can cast it to uint64_t: -5 gives 0
    // here, where a plain cast would give 18446744073709551611.
    const int32_t value = XMLDocument::parseInt(text);
    return value < 0 ? 0 : value;
}

// A type missing from kTypeNames writes no attribute. On reading, a calibration without one
// becomes Frame, while a sensor keeps the type it already has.
void setTypeAttribute(XMLDocument::Node& element, int32_t type) {
    const std::string name = sensorTypeName(type);
    if (!name.empty())
        element.setAttribute("type", name);
}

void appendResolution(XMLDocument::Node& parent, uint64_t width, uint64_t height) {
    const XMLDocument::NodePtr resolution = parent.appendChild("resolution");
    resolution->setAttribute("width", XMLDocument::formatUInt64(width));
    resolution->setAttribute("height", XMLDocument::formatUInt64(height));
}

}  // namespace

// The id comes from the caller, not from the sensor's own key. Without withDetails the element
// holds just id, label, type and size.
void saveSensorElement(XMLDocument::Node& sensors, const Sensor& sensor, int32_t id, bool withDetails) {
    const XMLDocument::NodePtr element = sensors.appendChild("sensor");
    element->setAttribute("id", XMLDocument::formatInt(id));
    element->setAttribute("label", XMLDocument::formatString(sensor.label()));
    setTypeAttribute(*element, sensor.type());
    // Both sides must be non-zero: a sensor of 4000 by 0 gets no resolution element, and
    // loadSensorContent then makes no setResolution call.
    if (sensor.width != 0 && sensor.height != 0)
        appendResolution(*element, static_cast<uint64_t>(sensor.width), static_cast<uint64_t>(sensor.height));
    if (!withDetails)
        return;
    if (sensor.type() == Calibration::Frame || sensor.type() == Calibration::Fisheye) {
        if (sensor.pixelWidth != 0)
            savePropertyXml(*element, "pixel_width", sensor.pixelWidth);
        if (sensor.pixelHeight != 0)
            savePropertyXml(*element, "pixel_height", sensor.pixelHeight);
        if (sensor.focalLength != 0)
            savePropertyXml(*element, "focal_length", sensor.focalLength);
        // Written for false too, unlike in the branch for the other types.
        savePropertyXml(*element, "fixed", sensor.fixed);
    } else if (sensor.fixed) {
        // Other types carry the flag only when set, so that their adjusted calibration, written
        // below as it is, does not become the effective one on reading.
        savePropertyXml(*element, "fixed", true);
    }
    // The class names written here and below are the two that readSensorCalibration accepts.
    if (sensor.userCalibrationSet)
        saveCalibrationElement(*element, sensor.userCalibration, "initial");
    // The adjusted calibration itself, not the effective one: a fixed sensor keeps both.
    if (sensor.calibrationSet)
        saveCalibrationElement(*element, sensor.adjustedCalibration, "adjusted");
}

namespace {

// "property" children of a sensor: the physical parameters and the fixed flag, set directly.
void readSensorProperty(const XMLDocument::Node& property, Sensor& sensor) {
    // An unknown name is ignored, and if a name is repeated the last one counts.
    const std::string name = property.attribute("name", "");
    const std::string value = property.attribute("value", "");
    if (name == "pixel_width")
        sensor.pixelWidth = XMLDocument::parseFinite(value);
    else if (name == "pixel_height")
        sensor.pixelHeight = XMLDocument::parseFinite(value);
    else if (name == "focal_length")
        sensor.focalLength = XMLDocument::parseFinite(value);
    else if (name == "fixed")
        sensor.fixed = XMLDocument::parseBool(value);
}

// Whether a calibration child gives a size other than 0 by 0.
bool hasSizedCalibration(const XMLDocument::Node& sensorElement) {
    // One non-zero side is enough, so 0 by 3000 counts. Sizes given as width and height children
    // are not looked at.
    for (const XMLDocument::NodePtr& child : sensorElement.children) {
        if (child->name != "calibration")
            continue;
        const XMLDocument::NodePtr resolution = child->child("resolution");
        if (resolution && (XMLDocument::parseInt(resolution->attribute("width", "0")) != 0 ||
                           XMLDocument::parseInt(resolution->attribute("height", "0")) != 0))
            return true;
    }
    return false;
}

// Reads one calibration child and hands it to the sensor as initial or adjusted. A missing class
// counts as initial; with any other class the element is still parsed and its size checked, but
// nothing is stored.
void readSensorCalibration(const XMLDocument::Node& element, Sensor& sensor) {
    const std::string calibrationClass = element.attribute("class", "initial");
    Calibration calibration;
    loadCalibrationElement(element, calibration);
    // A sensor's calibrations are kept at its size: another stated size is damage, which setting
    // it would resize the terms by.
    const bool sized =
        element.hasChild("resolution") || element.hasChild("width") || element.hasChild("height");
    // Compared only when the element states a size and the sensor has one: 2000 x 1500 in a sensor
    // of 4000 x 3000 is noted, while a calibration with no size element passes.
    if (sized && sensor.width != 0 && sensor.height != 0 &&
        (int64_t(calibration.width) != int64_t(sensor.width) ||
         int64_t(calibration.height) != int64_t(sensor.height)))
        XMLDocument::ValueCheck::noteFault(
            "element calibration: a size of " + std::to_string(calibration.width) + " x " +
            std::to_string(calibration.height) + " in a sensor of " + std::to_string(sensor.width) + " x " +
            std::to_string(sensor.height));
    if (calibrationClass == "initial")
        sensor.setUserCalibration(calibration);
    else if (calibrationClass == "adjusted")
        sensor.setCalibration(calibration);
}

}  // namespace

// Gives an empty string for a type not in the table, which setTypeAttribute takes as the sign to
// write nothing.
std::string sensorTypeName(int32_t type) {
    for (const auto& entry : kTypeNames)
        if (entry.first == type)
            return entry.second;
    return std::string();
}

// Unknown and empty names fall back to Frame, so this never reports failure.
int32_t sensorTypeFromName(const std::string& name) {
    for (const auto& entry : kTypeNames)
        if (name == entry.second)
            return entry.first;
    return Calibration::Frame;
}

// Each sensor is written under its own key, and next_id keeps the counter so that new keys go on
// from it after loading. The list must hold no null pointers, as each one is dereferenced.
bool saveSensorsElement(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const XMLDocument::NodePtr sensors = chunkElement.appendChild("sensors");
    sensors->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextSensorKey)));
    for (const std::shared_ptr<Sensor>& sensor : chunk.sensors())
        saveSensorElement(*sensors, *sensor, sensor->key());
    return true;
}

// The form decides how the size is written: Resolution gives a type attribute and a resolution
// child, SizeChildren gives separate width and height children, and any other form gives no size.
// Only Resolution records the type, so the others read back as Frame.
bool saveCalibrationElement(XMLDocument::Node& parent, const Calibration& calibration,
                            const std::string& calibrationClass, CalibrationForm form) {
    const XMLDocument::NodePtr element = parent.appendChild("calibration");
    if (form == CalibrationForm::Resolution)
        setTypeAttribute(*element, calibration.type);
    if (!calibrationClass.empty())
        element->setAttribute("class", XMLDocument::formatString(calibrationClass));
    if (form == CalibrationForm::Resolution) {
        appendResolution(*element, calibration.width, calibration.height);
    } else if (form == CalibrationForm::SizeChildren) {
        element->appendChild("width", XMLDocument::formatUInt64(calibration.width));
        element->appendChild("height", XMLDocument::formatUInt64(calibration.height));
    }
    // Written even at 0, so that on reading they replace whatever initCalibration has put there.
    const std::pair<const char*, double> always[] = {
        {"fx", calibration.fx}, {"fy", calibration.fy}, {"cx", calibration.cx}, {"cy", calibration.cy}};
    for (const auto& term : always)
        element->appendChild(term.first, XMLDocument::formatDouble(term.second));
    // A term of 0 is left out and on reading keeps its value from initCalibration. Names here and
    // above must match the list in loadCalibrationElement, which skips names it does not know.
    const std::pair<const char*, double> optional[] = {
        {"skew", calibration.skew}, {"k1", calibration.k1}, {"k2", calibration.k2}, {"k3", calibration.k3},
        {"k4", calibration.k4},     {"p1", calibration.p1}, {"p2", calibration.p2}};
    for (const auto& term : optional)
        if (term.second != 0)
            element->appendChild(term.first, XMLDocument::formatDouble(term.second));
    return true;
}

// A missing or negative next_id fails before any sensor is added.
bool loadSensorsElement(const XMLDocument::Node& sensorsElement, Chunk& chunk) {
    const int32_t nextId = XMLDocument::parseInt(sensorsElement.attribute("next_id", "-1"));
    if (nextId < 0)
        return false;
    // The first sensor that fails ends the load, but those added before it stay in the chunk. The
    // counter is compared after this loop, once the keys have moved it: with the next key at 5, a
    // stored 3 is ignored and a stored 9 is taken.
    for (const XMLDocument::NodePtr& child : sensorsElement.children)
        if (child->name == "sensor" && !loadSensorElement(*child, chunk))
            return false;
    // A stored counter at or below a key in use would hand that key out again.
    if (static_cast<uint32_t>(nextId) > chunk.nextSensorKey)
        chunk.nextSensorKey = static_cast<uint32_t>(nextId);
    return true;
}

bool loadSensorElement(const XMLDocument::Node& sensorElement, Chunk& chunk) {
    // A missing id reads as -1 and is refused below, as is a key the chunk already holds.
    const int32_t key = XMLDocument::parseInt(sensorElement.attribute("id", "-1"));
    const std::string label = XMLDocument::copyString(sensorElement.attribute("label", ""));
    // The chunk's next key goes past every key read; the largest int would leave none.
    if (key < 0 || key == std::numeric_limits<int32_t>::max() || chunk.sensor(key))
        return false;
    const std::shared_ptr<Sensor> sensor = chunk.addSensorWithKey(key);
    if (!sensor)
        return false;
    loadSensorContent(sensorElement, *sensor);
    sensor->setLabel(label);
    return true;
}

// Fills an existing sensor in a fixed order: type, size, then children. Moving the size after the
// children would make readSensorCalibration compare against the old one.
void loadSensorContent(const XMLDocument::Node& sensorElement, Sensor& sensor) {
    if (sensorElement.hasAttribute("type"))
        sensor.setType(sensorTypeFromName(sensorElement.attribute("type", "")));
    if (const XMLDocument::NodePtr resolution = sensorElement.child("resolution"))
        sensor.setResolution(readSize(resolution->requiredAttribute("width")),
                             readSize(resolution->requiredAttribute("height")));
    else if (hasSizedCalibration(sensorElement))
        // Written only for a sensor of no size, whose calibrations are of no size either.
        XMLDocument::ValueCheck::noteMissingChild(sensorElement, "resolution");
    // Children are handled in document order, so of two calibrations with the same class the later
    // is set last.
    for (const XMLDocument::NodePtr& child : sensorElement.children) {
        if (child->name == "property")
            readSensorProperty(*child, sensor);
        else if (child->name == "calibration")
            readSensorCalibration(*child, sensor);
    }
    // After the reader's own checks, whose words come first for what they find.
    XmlDeclaration::noteIfLeftOut(sensorElement);
}

// Replaces the whole calibration passed in, so nothing it held before survives. It always returns
// true.
bool loadCalibrationElement(const XMLDocument::Node& calibrationElement, Calibration& calibration) {
    const int32_t type = sensorTypeFromName(calibrationElement.attribute("type", ""));
    int64_t width = 0;
    int64_t height = 0;
    if (const XMLDocument::NodePtr w = calibrationElement.child("width"))
        width = readSize(w->text());
    if (const XMLDocument::NodePtr h = calibrationElement.child("height"))
        height = readSize(h->text());
    // Read last, so a resolution child overrides separate width and height children.
    if (const XMLDocument::NodePtr resolution = calibrationElement.child("resolution")) {
        width = readSize(resolution->requiredAttribute("width"));
        height = readSize(resolution->requiredAttribute("height"));
    }
    // Must come before the terms are read, since it assigns every field and would wipe them out.
    calibration = initCalibration(type, static_cast<uint64_t>(width), static_cast<uint64_t>(height));
    for (const XMLDocument::NodePtr& child : calibrationElement.children) {
        // The two arrays are paired by index: "skew" is at 4 in both. A new term needs an entry at
        // the same place in each, a higher loop bound and a line in saveCalibrationElement.
        double* const terms[] = {&calibration.fx,   &calibration.fy, &calibration.cx, &calibration.cy,
                                 &calibration.skew, &calibration.k1, &calibration.k2, &calibration.k3,
                                 &calibration.k4,   &calibration.p1, &calibration.p2};
        static const char* const names[] = {"fx", "fy", "cx", "cy", "skew", "k1",
                                            "k2", "k3", "k4", "p1", "p2"};
        for (int i = 0; i < 11; ++i)
            if (child->name == names[i])
                *terms[i] = XMLDocument::parseFinite(child->text());
    }
    return true;
}
