/*
 * Supplies the steps that image export tasks run around their own rendering: choosing cameras,
 * carrying output paths through task parameters and vetting output names. A task encodes and
 * decodes its paths first, then selects cameras and probes a folder, and finally passes each
 * expanded name through acceptOutputName before saving. The functions keep no state between calls;
 * results come back through return values and reference arguments.
 */
#include "exports/images/camera_image_tasks.h"

#include <filesystem>
#include <iostream>

#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "foundation/staged_output.h"
#include "tasks/network_data_root.h"

namespace camera_image_tasks {

std::vector<std::shared_ptr<Camera>> selectCameras(const Frame& frame, const std::set<std::int32_t>& keys,
                                                   const std::set<std::int32_t>& fallback) {
    return frame.camerasByKeys(keys.empty() ? fallback : keys);
}

void encodePathParam(TaskParams& params, const std::string& path, const std::string& defaultPath,
                     const char* key) {
    if (path != defaultPath)
        params[key] = TypedValue::fromString(network_paths::encodeJobPath(path));
}

bool decodePathParam(const TaskParams& params, std::string& path, const char* key) {
    const auto it = params.find(key);
    if (it == params.end())
        return true;
    // Decoding goes into a local string, so a refused value can't leave path half changed.
    std::string decoded;
    if (!network_paths::decodeJobPath(it->second.toString(), decoded))
        return false;
    path = decoded;
    return true;
}

void printMessage(const char* text, const std::string& path) {
    std::cout << text << path << std::endl;
}

namespace {

// Lexical form for comparing two names of one file (no file-system look-up, so a file that does
// not exist yet compares as well).
std::string normalisedPath(const std::string& path) {
    // For example, "/a/./b/../p.png" and "/a/p.png" both give "/a/p.png"; a relative name is first
    // joined to the current directory.
    return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
}

}  // namespace

bool acceptOutputName(const std::string& name, const std::string& photo, std::string& accepted) {
    if (!network_paths::confineJobPath(name, accepted))
        return false;
    // The default templates name the photo itself ("{filename}.{fileext}"): writing there would
    // destroy the source.
    if (!photo.empty() && normalisedPath(accepted) == normalisedPath(photo)) {
        printMessage("Output would overwrite the source photo:\n", accepted);
        return false;
    }
    return true;
}

bool outputFolderWritable(const std::string& name) {
    // The probe lives only for this call; refuse() runs only when ok() is false, and its value is
    // then the result.
    const StagedOutput probe(name);
    return probe.ok() || probe.refuse();
}

std::string photoPath(const Camera& camera) {
    const auto photo = camera.photo();
    return photo ? photo->path() : std::string();
}

}  // namespace camera_image_tasks
