// Placeholders of output and input paths, filled in from the document:
//
//   {filename}       stem of the camera's photo file name         camera form, the camera has a photo
//   {fileext}        its extension without the "."                camera form, the camera has a photo
//   {camera}         the camera's label                           camera form
//   {frame}          the frame's position in its chunk plus one   a frame is known
//   {imagefolder}    folder of the photo of the frame's first camera
//   {chunklabel}     the chunk's label
//   {projectfolder}  folder of the project path
//   {projectname}    project file name without folder and extension
//   {filenum}        the caller's file number                     always
//
// Each placeholder is replaced wherever it occurs, the search going on after the inserted text, so
// a value holding a placeholder is not expanded again by it. Anything missing (frame, chunk,
// workspace, camera, photo) leaves its placeholders as they are; other braces are kept ("{group}"
// is the panorama export's own). Numbers are plain decimals.
//
// Values that name one thing (labels, the photo's stem and extension, the project name) cannot
// add folders to the path: '/', '\\', NUL and control characters in them become '_', and a value
// that is "." or ".." becomes underscores. The folders ({imagefolder}, {projectfolder}) and the
// template's own separators stay as they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class Camera;
class Chunk;
class Frame;

// The frame form; frame may be empty.
std::string expandFileNameTemplate(const std::string& text, const std::shared_ptr<Frame>& frame,
                                   uint64_t fileNumber);
// The chunk form: the chunk's active frame stands for the frame; with no chunk only {filenum}.
std::string expandFileNameTemplate(const std::string& text, const std::shared_ptr<Chunk>& chunk,
                                   uint64_t fileNumber);
// The camera form for a per-frame camera (may be empty), then the frame form with its frame.
std::string expandCameraFileNameTemplate(const std::string& text, const std::shared_ptr<Camera>& camera,
                                         uint64_t fileNumber);

namespace file_name_templates {

// Replaces every occurrence of the placeholder, searching on after each inserted value.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value);
// A value made into one path component, as described above.
std::string pathComponent(const std::string& value);
// The folder of a path with '\\' turned into '/': up to its last '/', the whole path without one.
std::string folderOf(const std::string& path);

}  // namespace file_name_templates
