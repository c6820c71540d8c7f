// What the model and point tasks share: the mapping between internal chunk coordinates and the
// coordinates of their files, the placement of KMZ models on the globe, and the parameter forms
// of output systems, shifts, viewpoints and job paths.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "crs/coordinate_system.h"
#include "document/tie_points/viewpoint.h"
#include "document/tie_points/world_transform.h"
#include "numerics/matrix.h"
#include "tasks/task.h"

class Chunk;

namespace task_coordinates {

// The identity with shift as its translation column: added to every output coordinate.
matrix4d shiftMatrix(const std::array<double, 3>& shift);

// East-north-up rows of crs at the geocentric point, with the point itself as origin
// (translation −R·point): a file in such a frame keeps the point's height at its origin.
matrix4d localFrameAtPoint(const CoordinateSystem& crs, const vector3d& point);

// The transform between internal coordinates and `coordinates` plus `shift` (S) for the chunk
// (chunk matrix F). A local `coordinates`: S·L·F for a chunk with a complete transform in a
// georeferenced system (L = localFrameAtPoint at the chunk origin), else S·F. Otherwise the
// projected form of D·F with S after the projection, D the datum transform from the chunk's
// datum to that of `coordinates`. False, printing "Unsupported datum transformation", when the
// chunk's datum cannot be taken to the output's. A chunk without a complete transform has no
// place on the globe: a geographic or projected `coordinates` then gives S·F, the local
// coordinates, after the line "the chunk is not referenced: coordinates are in its local system,
// not in <name>".
bool fileTransform(const Chunk& chunk, const CoordinateSystem& coordinates,
                   const std::array<double, 3>& shift, WorldTransform& transform);

// A KMZ model's place: WGS 84 latitude and longitude in degrees (longitude in [-180, 180)) and
// the height above the EGM96 geoid in metres.
struct GeoLocation {
    double latitude = 0, longitude = 0, altitude = 0;
};

// KMZ output: L·D·F into metres east, north and up from the chunk origin o in WGS 84 (the
// origin at o itself), and o's place with altitude h − N, its ellipsoidal height less the geoid
// height there. False, printing "Unsupported datum transformation", when the chunk's datum
// cannot reach WGS 84, or "can't place the model on the globe: the chunk is not referenced" for
// a chunk without a complete transform.
bool kmzTransform(const Chunk& chunk, WorldTransform& transform, GeoLocation& location);

// The check the model and point tasks run before any work: their output system must be local,
// geographic or projected. False, printing "can't transform to " and the system (the refused
// text when there is one, else the system's name), for a refused text (see decodeCoordinates) or
// any other system: an empty one, a geocentric pass-through.
bool checkOutputSystem(const CoordinateSystem& coordinates, const std::string& refused);

// Parameter forms: the system as WKT (written whenever valid; read only when the key is there,
// a text that names no usable system leaving the system as it was and coming back in refused,
// which is cleared otherwise); the shift as three doubles (written when not zero, read only
// when three); the viewpoint as mag, fov, coo and rot row by row (read only when fourteen).
void encodeCoordinates(TaskParams& params, const CoordinateSystem& coordinates);
void decodeCoordinates(const TaskParams& params, CoordinateSystem& coordinates, std::string& refused);
void encodeShift(TaskParams& params, const std::array<double, 3>& shift);
void decodeShift(const TaskParams& params, std::array<double, 3>& shift);
void encodeViewpoint(TaskParams& params, const Viewpoint& viewpoint);
void decodeViewpoint(const TaskParams& params, Viewpoint& viewpoint);

// "path" relative to the network data root (left out when empty), and back: absolute against
// the root; false when a set root would be left (the path then stays as it was). A missing key
// keeps the path and says true.
void encodePath(TaskParams& params, const std::string& path);
bool decodePath(const TaskParams& params, std::string& path);

// The output format of a record that names none (no `key`): what ofPath gives for the output
// path, each task's reading of its file's extension (a format it cannot write is refused when the
// task runs, naming the file), or the task's value as it is where ofPath gives -1 (a name
// without extension). A record that names a format keeps it, whatever the extension.
// The output format under `key`, written whatever its value: a record without it means the format
// its file's name gives (decodeUnnamedFormat), so the default travels as any other choice.
void encodeFormat(TaskParams& params, const char* key, std::int32_t format);
void decodeUnnamedFormat(const TaskParams& params, const char* key, const std::string& path,
                         std::int32_t (*ofPath)(const std::string&), std::int32_t& format);

}  // namespace task_coordinates
