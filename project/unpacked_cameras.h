// The "cameras" element of an unpacked project's chunk file: the camera groups and the chunk-wide
// camera records (key, label, enabled flag, sensor, group, transform, Exif orientation, metadata
// and reference data). Ids are the document model's keys. The per-frame photos, masks and
// thumbnails live in the frame files.
#pragma once

#include <cstdint>
#include <memory>

#include "numerics/matrix.h"
#include "project/xml_document.h"

class CameraGroup;
class Chunk;

// An element's key attribute (such as "id"): -1 when it is missing, and for the largest int, past
// which the chunk's counter for the kind could not go.
int32_t loadKeyAttribute(const XMLDocument::Node& element, const char* name);

// Appends "x", "y", "z" (or the given three names) with the components in formatDouble form.
void saveVectorAttributes(XMLDocument::Node& element, const char* const names[3], const vector3d& value);
// When at least one of the three attributes is present, reads all three into value (an absent or
// unreadable one as 0) and returns true; otherwise leaves value and returns false.
bool loadVectorAttributes(const XMLDocument::Node& element, const char* const names[3], vector3d& value);

// Appends "cameras" with the chunk's next camera and group keys ("next_id", "next_group_id"),
// one "group" per camera group in the chunk's order ("id", "label", "type" folder or station)
// holding the cameras of that group, then the cameras without a group. A camera whose group is
// not in the chunk's list is written without one. Each "camera" has "id", "label", "sensor_id"
// (only with a sensor) and "enabled", then "meta" (non-empty metadata), "transform" (aligned
// cameras, 16 numbers row by row), "orientation" (code not 0) and "reference" (location and/or
// rotation set, or the reference disabled: "x", "y", "z", "yaw", "pitch", "roll" of the set parts
// and "enabled"). Always true.
bool saveCamerasXml(XMLDocument::Node& chunkElement, const Chunk& chunk);

// Reads the "group" and "camera" children in document order, then sets the chunk's next camera
// key to "next_id", raised above every camera key in the chunk. False when "next_id" is missing
// or negative, or at the first group or camera that fails (what was added before stays).
bool loadCamerasXml(const XMLDocument::Node& camerasElement, Chunk& chunk);
// Adds the group under its "id" with its label and type ("folder", "station"; any other leaves a
// folder), then reads its "camera" children into it. False when "id" is missing, negative, the
// largest int or in use, or at the first camera that fails.
bool loadCameraGroupXml(const XMLDocument::Node& groupElement, Chunk& chunk);
// Adds the camera under its "id" in group (may be null), with the sensor of "sensor_id" (none
// when the chunk has no such sensor), "enabled" (default true) and "label", then applies the
// children in document order: "transform" (aligns the camera when 16 numbers read), "orientation",
// "meta" and "reference". The camera's own signals are blocked meanwhile. False, adding nothing,
// when "id" is missing, negative, the largest int or in use.
bool loadCameraXml(const XMLDocument::Node& cameraElement, Chunk& chunk,
                   const std::shared_ptr<CameraGroup>& group);
