// The "sensors", "sensor" and "calibration" elements of an unpacked project's chunk and frame
// files.
#pragma once

#include <cstdint>
#include <string>

#include "camera/calibration.h"
#include "project/xml_document.h"

class Chunk;
class Sensor;

// The stored name of a camera-model type: "frame", "fisheye", "spherical",
// "transverse_spherical", "cylindrical", "transverse_cylindrical" for 1, 2, 4, 5, 6, 7; empty for
// the others, which are written without a type and read back as 1.
std::string sensorTypeName(int32_t type);
// The type of a stored name; 1 for any name not in the list (the empty one included).
int32_t sensorTypeFromName(const std::string& name);

// Appends "sensors" (with the chunk's next sensor key as "next_id", also without sensors) and one
// "sensor" per sensor in the chunk's order: "id", "label", "type" (named types only); then
// "resolution" when both sizes are non-zero; for frame and fisheye sensors the non-zero
// "pixel_width", "pixel_height", "focal_length" and always "fixed" as properties (other types
// "fixed" only when set); then the user calibration as class "initial" and, when an adjusted one
// is set, the adjusted calibration as it is (also for a fixed sensor) as class "adjusted". Always
// true.
bool saveSensorsElement(XMLDocument::Node& chunkElement, const Chunk& chunk);

// How a "calibration" element states its image size and type: a "resolution" element and a
// "type" attribute (the current form), or, for older archive documents, "width" and "height"
// children without a type, or neither.
enum class CalibrationForm { Resolution, SizeChildren, NoSize };

// Appends "calibration": "type" (named types only, Resolution form only), "class" (when not
// empty), the size in the given form, "fx", "fy", "cx", "cy" always, and each of "skew",
// "k1".."k4", "p1", "p2" that is not 0 (NaN counts as not 0), numbers in XMLDocument::formatDouble
// form. Always true.
bool saveCalibrationElement(XMLDocument::Node& parent, const Calibration& calibration,
                            const std::string& calibrationClass,
                            CalibrationForm form = CalibrationForm::Resolution);

// Appends one "sensor" with the given id (see saveSensorsElement for its content). Without details
// only its attributes and "resolution" are written (no properties, no calibrations).
void saveSensorElement(XMLDocument::Node& sensors, const Sensor& sensor, int32_t id, bool withDetails = true);

// Reads every "sensor" child through loadSensorElement, then sets the chunk's next sensor key to
// "next_id", raised above every sensor key in the chunk. False when "next_id" is missing or
// negative, or at the first sensor that fails (sensors read before it stay).
bool loadSensorsElement(const XMLDocument::Node& sensorsElement, Chunk& chunk);
// Adds the sensor under its "id" and sets type, resolution, properties, calibrations and label.
// False when "id" is missing, negative or the largest int (the chunk's next key would overflow),
// or when the chunk holds that key already.
bool loadSensorElement(const XMLDocument::Node& sensorElement, Chunk& chunk);
// What a "sensor" element sets on an existing sensor: the type (when the attribute is present),
// the first "resolution", the "property" settings and the "initial" and "adjusted" calibrations.
// The label and the key are the caller's business.
void loadSensorContent(const XMLDocument::Node& sensorElement, Sensor& sensor);
// initCalibration of the element's type and size ("resolution" attributes, or the older "width"
// and "height" children; negative sizes read as 0), then each coefficient child it holds (the
// last of a repeated name wins). Never fails.
bool loadCalibrationElement(const XMLDocument::Node& calibrationElement, Calibration& calibration);
