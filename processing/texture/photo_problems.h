// Why a photo cannot be used by a product built from photos (texture, orthomosaic, panorama,
// undistorted photos, depth images), and the line that names it. Products check their photos
// before any work, so that a project whose photos are gone fails at once and keeps what it had.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Camera;
class Photo;

// The reason the photo's image cannot be read, empty when its header reads: "no photo", "no such
// file", "not a file", the system's reason for a file that does not open ("Permission denied"),
// "not an image file" for an unknown format, "can't read image header", and for an image of more
// pixels than may be decoded, imageSizeRefusal's reason. A photo held in memory is checked on its
// copy; a photo file with a reason is noted for the live PhotoLoadWatch.
std::string photoProblem(const Photo* photo);

// "Warning: can't load photo: <path> (<reason>)", the path the photo's own.
std::string photoProblemLine(const Photo* photo, const std::string& reason);

// The cameras whose photo header reads, in list order; each other camera is named on its own line
// on standard output (photoProblemLine, or "Warning: camera <label> has no photo") and counted in
// unloaded. Null cameras are dropped unnamed.
std::vector<std::shared_ptr<Camera>> camerasWithReadablePhotos(
    const std::vector<std::shared_ptr<Camera>>& cameras, std::size_t* unloaded = nullptr);
