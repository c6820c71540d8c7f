// The chunk-level "reference" (the coordinate system) and "settings" (master channel, the five
// accuracies and the camera offset) elements, shared by the chunk file and the camera and marker
// exchange file. A "reference" is read with ProjectArchiveReader::readCrs.
#pragma once

#include <string>

#include "project/unpacked_elements.h"
#include "project/xml_document.h"

class Chunk;
class FrameBase;

// Appends "reference" with the chunk's coordinate system as WKT, only when the system is valid
// and not local (such a chunk reads back with the new chunk's "Local Coordinates").
void saveChunkReferenceXml(XMLDocument::Node& chunkElement, const Chunk& chunk);

// Appends "settings": "master_channel" (when 0 or more), the five accuracies as "property"
// elements, then "camera_shift" with x, y, z, yaw, pitch, roll when either flag of the camera
// offset is set.
void saveChunkSettingsXml(XMLDocument::Node& chunkElement, const Chunk& chunk);

// Applies a "settings" element: each setting present is taken (master channel through
// Chunk::setMasterChannel, the rest stored without a signal), absent ones keep the chunk's value;
// the first "camera_shift" sets the offset's six values (absent attributes 0) and both flags.
// With nameValueForms the settings may also stand in "param" and "meta" name/value children, as
// exchange files allow. Never fails.
void loadChunkSettingsXml(const XMLDocument::Node& settingsElement, Chunk& chunk, bool nameValueForms);

// Name to value of the "property" children, with nameValueForms also of "param" and "meta"
// children; later ones win, entries with an empty name or value are skipped.
PropertyMap collectSettingsXml(const XMLDocument::Node& element, bool nameValueForms);

// Stores the value of one of the five accuracy settings ("accuracy_tiepoints", "_cameras",
// "_markers", "_scalebars", "_projections") into base without a signal; false for other names.
bool setAccuracySetting(FrameBase& base, const std::string& name, const std::string& value);
