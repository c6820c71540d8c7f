// The "cameras" element of an unpacked project's frame file: each per-frame camera's photo (a
// path to an image anywhere, with its layer and metadata), mask and thumbnail (image files kept
// in the frame's "masks" and "thumbnails" folders), and the frame-file helpers that place data
// files beside the frame file, shared with the frame's products.
//
// Paths are stored relative to the frame file's folder. Data files (everything but photos) are
// accepted only inside the project folder: a stored path that leads elsewhere is replaced by the
// member's standard name in the frame folder, so a project file cannot make the program read or
// write outside its own folder. Photo paths are free.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "project/xml_document.h"

class Frame;
class ProgressCallback;

// "Store absolute image paths": while set, photo paths are written as held (full paths) instead
// of relative to the frame file. The project save task sets it from its option before saving;
// false at start.
extern std::atomic<bool> projectAbsolutePaths;

// ---- Data-file places (shared by the frame file's element writers and readers) ----

// The full path of a name relative to the frame file's folder.
std::string frameDataPath(const Frame& frame, const std::string& name);
// The text written for a path in the frame file: relative to the frame file's folder.
std::string storedFramePath(const Frame& frame, const std::string& path);
// A stored data-file path resolved against the frame file's folder and cleaned; one that is empty
// or leads outside the project folder gives frameDataPath(standardName).
std::string resolveFrameDataPath(const Frame& frame, const std::string& stored,
                                 const std::string& standardName);
// The project folder of the frame's chunk; empty for a frame outside a chunk.
std::string frameProjectFolder(const Frame& frame);

// Moves a data object to target when its current path differs (byte comparison): load reads it
// from the current place (a no-op when it is loaded) and, only when that succeeds, move gives it
// the target path and marks it modified. An object whose old file cannot be read keeps its old
// path and flags, so no empty file is written in its name; when that path lies outside the
// folder of the open save, or its file is gone, the save's fault says so. True when it now lies
// at target.
bool placeDataObject(const std::string& target, const std::string& current, const std::function<bool()>& load,
                     const std::function<void()>& move);

// ---- Camera members ----

// Appends "cameras" with one "camera" per camera of the frame in its order ("camera_id"; "photo"
// with "path", "layer" above 0 and "meta"; "mask" and "thumbnail" with "path"), unless the frame
// has no camera. Masks and thumbnails are first placed at "masks/mask<key><ext>" and
// "thumbnails/thumb<key><ext>" (placeDataObject), the extension chosen from the stored bytes when
// loaded, else kept from the current path. Always true.
bool saveFrameCamerasXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame);
// Sets each listed camera's photo, mask and thumbnail (not loaded, not modified; no file opened)
// with the camera's signals blocked. False when the frame has no chunk, or at the first "camera"
// whose "camera_id" is missing, -1 or names no camera of the frame (earlier ones stay set).
bool loadFrameCamerasXml(const XMLDocument::Node& camerasElement, const std::shared_ptr<Frame>& frame);
// The masks and thumbnails part of the frame save's data-file pass: for each camera in order, its
// mask, then its thumbnail, when modified and loaded with a path. False at the first save that
// fails (it keeps its modified flag; later cameras are not written). A report follows each
// camera, where an abort is heard.
bool saveFrameCameraFiles(const Frame& frame, ProgressCallback* progress = nullptr);
