#pragma once

// Camera positions from the flight logs of the aircraft that took the photos:
// telemetry text (.tel), read and written; MAVinci CSV logs and C-Astral
// Bramor logs, read. Every reader sets the chunk's coordinate system to WGS 84
// geographic ("EPSG::4326": x longitude, y latitude in degrees, z height)
// after a successful read, through Chunk::setCrs; the camera reference fields
// are written directly, without change notification.

#include <memory>
#include <ostream>
#include <string>

class Chunk;

// "version=1", two "#" comment lines, then one tab-separated line per camera of
// the active frame whose reference location is set and that has a photo: the
// photo's file name up to its first ".", its "Exif/DateTime" value (empty when
// missing), longitude, latitude and height in WGS 84, with the digits that
// read back the same double. Locations held in another geodetic system are
// converted through geocentric coordinates and the datums' TOWGS84 parameters.
// False, writing nothing, when the stream is not good, there is no chunk or
// active frame, or the chunk's system is local or none (it cannot be placed on
// the earth); false too when a write fails.
bool saveReferenceTel(std::ostream& stream, const std::shared_ptr<Chunk>& chunk);

// The readers open the UTF-8 path themselves; false, changing nothing, when it
// cannot be opened.
//
// Telemetry: loadReferenceCsv with tab delimiters, one skipped row, labels in
// column 0 compared without extension, x, y, z in columns 2, 3, 4 and yaw,
// pitch, roll in columns 7, 5, 6; cameras and markers.
bool loadReferenceTel(const std::string& path, const std::shared_ptr<Chunk>& chunk);
// MAVinci: loadReferenceCsv on single blanks (two blanks make an empty field),
// the enabled flag in column 0, labels in column 2, x, y, z in columns 4, 5,
// 13 and yaw, pitch, roll in 7, 8, 9; cameras only.
bool loadReferenceMavinci(const std::string& path, const std::shared_ptr<Chunk>& chunk);
// Bramor: lines split at runs of blanks; empty lines, "#" lines and lines of
// fewer than 12 fields are passed over. Fields 2 and 3 are x and y, z is field
// 12 when there is one, else field 4; fields 8, 9, 10 are yaw, pitch and roll
// and field 0 the enabled flag (its leading integer not 0). The i-th line kept
// goes to the chunk's i-th camera, labels playing no part; surplus lines or
// cameras are left alone. False, changing nothing, when no line is kept.
bool loadReferenceBramor(const std::string& path, const std::shared_ptr<Chunk>& chunk);
