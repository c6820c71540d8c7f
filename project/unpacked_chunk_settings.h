// The chunk's own elements: "reference" (the chunk's coordinate system as WKT) and "settings"
// (master channel, expected accuracies and the camera offset), shared by the chunk file and the
// camera and marker exchange file.
#pragma once

#include <cstdint>
#include <string>

#include "project/unpacked_elements.h"
#include "project/xml_document.h"

class Chunk;
class FrameBase;

// Appends "reference" holding the chunk's coordinate system as WKT when the system is valid and
// not local; otherwise writes nothing and returns false.
bool saveChunkReferenceXml(XMLDocument::Node& chunkElement, const Chunk& chunk);
// Sets the chunk's coordinate system from the element's text ("EPSG::<code>" of the built-in
// table, or WKT). False, leaving the system, when the text is empty or not accepted.
bool loadChunkReferenceXml(const XMLDocument::Node& referenceElement, Chunk& chunk);

// Appends "settings": "master_channel" (when 0 or more), the five accuracies
// ("accuracy_tiepoints", "accuracy_cameras", "accuracy_markers", "accuracy_scalebars",
// "accuracy_projections") as "property" elements, then "camera_shift" with "x", "y", "z", "yaw",
// "pitch", "roll" when either part of the camera offset is set. Always true.
bool saveChunkSettingsXml(XMLDocument::Node& chunkElement, const Chunk& chunk);
// Applies the settings the element carries; an absent one keeps the chunk's value, an unreadable
// number reads as 0. A "camera_shift" sets both parts of the camera offset (absent attributes as
// 0). Nothing is announced. Always true.
bool loadChunkSettingsXml(const XMLDocument::Node& settingsElement, Chunk& chunk);
// The same for the exchange file, whose settings may also stand in "param" and "meta" name/value
// children.
bool loadExchangeSettingsXml(const XMLDocument::Node& settingsElement, Chunk& chunk);

// Name to value of the "property" children, with nameValueForms also of "param" and "meta"
// children; later ones win, entries with an empty name or value are skipped.
PropertyMap collectSettingsXml(const XMLDocument::Node& element, bool nameValueForms);

// Stores the value of one of the five accuracy settings into base without a signal; false for
// other names.
bool setAccuracySetting(FrameBase& base, const std::string& name, const std::string& value);

// The "master_channel" setting's value. The writers write no property for no channel, so a
// negative one is noted in the thread's XMLDocument::ValueCheck, not read as none.
int32_t readMasterChannel(const std::string& value);
