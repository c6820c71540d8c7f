// Sensor and calibration elements of the project archive's doc.xml.
#include <cstdint>
#include <limits>
#include <memory>

#include "document/chunk.h"
#include "document/records/sensor.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/unpacked_sensors.h"

bool ProjectArchiveWriter::writeSensors(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::vector<std::shared_ptr<Sensor>> sensors = chunk.sensors();
    if (sensors.empty())
        return true;
    const XMLDocument::NodePtr element = chunkElement.appendChild("sensors");
    if (isCurrentVersion())
        element->setAttribute("next_id", XMLDocument::formatInt(static_cast<int32_t>(chunk.nextSensorKey)));
    int32_t position = 0;
    for (const std::shared_ptr<Sensor>& sensor : sensors)
        saveSensorElement(*element, *sensor, isCurrentVersion() ? sensor->key() : position++);
    return true;
}

bool ProjectArchiveWriter::writeCalibration(XMLDocument::Node& parent, const Calibration& calibration,
                                            const std::string& className) {
    CalibrationForm form = CalibrationForm::Resolution;
    if (isVersion("0.8.5"))
        form = CalibrationForm::NoSize;
    else if (isVersion("0.9.0"))
        form = CalibrationForm::SizeChildren;
    return saveCalibrationElement(parent, calibration, className, form);
}

bool ProjectArchiveReader::readSensors(const XMLDocument::Node& element, Chunk& chunk) {
    if (element.hasAttribute("next_id")) {
        // Set before the sensors: adding each one raises the counter past its key, so a stored
        // value below a key in use cannot hand that key out again. The largest int would leave
        // no key after the one it hands out.
        const int32_t next = XMLDocument::parseInt(element.attribute("next_id", "-1"));
        if (next >= 0 && next < std::numeric_limits<int32_t>::max())
            chunk.nextSensorKey = static_cast<uint32_t>(next);
    }
    for (const XMLDocument::NodePtr& child : element.children) {
        if (child->name == "sensor" && !readSensor(*child, chunk))
            return false;
    }
    return true;
}

bool ProjectArchiveReader::readSensor(const XMLDocument::Node& element, Chunk& chunk) {
    const int32_t id = XMLDocument::parseInt(element.attribute("id", "-1"));
    // A value that does not read refuses the project through the document's check, as a
    // chunk.xml does: a sensor left out would hand its cameras another one, and the next save
    // would write that in place of the calibration the file holds.
    if (!loadSensorElement(element, chunk))
        return false;
    sensorIds_[id] = chunk.sensor(id);
    return true;
}

bool ProjectArchiveReader::readCalibration(const XMLDocument::Node& element, Calibration& calibration) {
    return loadCalibrationElement(element, calibration);
}

std::shared_ptr<Sensor> ProjectArchiveReader::sensorById(int32_t id) const {
    const auto found = sensorIds_.find(id);
    return found == sensorIds_.end() ? nullptr : found->second;
}
