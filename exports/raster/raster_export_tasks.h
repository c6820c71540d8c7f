// What the orthomosaic and DEM export tasks share: the split of an output path and the output's
// channel layout and sample type taken from the first usable photo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/image.h"

class Frame;

namespace raster_export {

// Folder (with its trailing "/"), base name and extension (without ".") of a path whose
// backslashes count as "/"; each out argument may be null.
void splitPath(const std::string& path, std::string* folder, std::string* baseName, std::string* extension);
// The extensions (with their dots) of the files a raster export of format writes under its name's
// base: its images, world files (world), projection and header files, and KML files (kml); empty
// for a format number of none.
std::vector<std::string> writtenExtensions(int32_t format, bool world, bool kml);
// The same for an export task's settings; KML files are written only for WGS 84 output.
template <class Task>
std::vector<std::string> writtenExtensions(const Task& task) {
    return writtenExtensions(
        task.export_format, task.write_world,
        task.write_kml && task.projection_type == 0 && task.projection_geo.authority() == "EPSG::4326");
}
// The folder of the path as splitPath gives it, "./" for a bare name: where a staged export lands.
std::string targetFolder(const std::string& path);

// The layout of a photo description with alpha as the last channel: appended when missing or out
// of range, otherwise moved there (the roles above it move down one).
ChannelLayout layoutWithAlphaLast(const ChannelLayout& layout);

// The orthomosaic's pixel type for a photo sample type: 1 for 16-bit, 2 for floating point,
// 0 otherwise.
int pixelTypeOf(int32_t sampleType);

// Layout and pixel type from the first camera (in index order) that is aligned, has a sensor, is
// enabled and whose photo can be described; false, leaving both, when none can.
bool outputFormatFromPhotos(const Frame& frame, ChannelLayout& channels, int& pixelType);

}  // namespace raster_export
