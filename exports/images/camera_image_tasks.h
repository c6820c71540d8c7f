// What the per-camera image tasks (masks, depth images, undistorted photos) share: the camera
// selection, the path parameter and the checks on each camera's output name.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasks/task.h"

class Camera;
class Frame;

namespace camera_image_tasks {

// The cameras of frame with the given keys in ascending key order, or, for an empty set, with
// fallback (every camera of the chunk, or its enabled ones).
std::vector<std::shared_ptr<Camera>> selectCameras(const Frame& frame, const std::set<std::int32_t>& keys,
                                                   const std::set<std::int32_t>& fallback);

// "path" written relative to the network data root when it differs from defaultPath; read back
// absolute against it. False when a set root would be left (the path then stays as it was); a
// missing key keeps the path.
void encodePathParam(TaskParams& params, const std::string& path, const std::string& defaultPath,
                     const char* key = "path");
bool decodePathParam(const TaskParams& params, std::string& path, const char* key = "path");

// A message line: the text (which ends in its own separator), the path, then a line end.
void printMessage(const char* text, const std::string& path);

// The expanded output name of a camera, refused (false, with a message) when it would leave a set
// network data root or name the camera's own photo file.
bool acceptOutputName(const std::string& name, const std::string& photoPath, std::string& accepted);

// The photo's path for the messages of a camera, empty without photo.
std::string photoPath(const Camera& camera);

// Whether a file can be created at name, tried before any camera is worked on: false with the
// line "can't create file: <name>: <reason>". (Each image is then written beside its target and
// renamed, see saveImage.)
bool outputFolderWritable(const std::string& name);

}  // namespace camera_image_tasks
