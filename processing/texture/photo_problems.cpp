/*
 * Checks that a photo can be read from its file and image header, without decoding pixels, and
 * filters camera lists by the result. A reason travels as a string throughout, and the empty
 * string means the photo passed. Data held in memory goes straight to the header check, while a
 * file must first pass the checks on its path, kind and opening. The camera filter runs the check
 * per camera and prints a line for those that fail.
 */
#include "processing/texture/photo_problems.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>

#include "document/photos/photo.h"
#include "document/photos/photo_load_watch.h"
#include "document/records/camera.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/utf8.h"

namespace {

// The header of the image in stream; empty when it reads and its pixels may be decoded.
std::string headerProblem(std::istream& stream, int layer) {
    const std::streampos start = stream.tellg();
    const int format = imageFormatFromStream(stream);
    // The format probe can run into the end of a short stream and leave failbit set, and seekg
    // does nothing on a failed stream. The flags are therefore cleared before rewinding, so that
    // the header reader starts at the same byte as the probe.
    stream.clear();
    stream.seekg(start);
    if (format == ImageFormat::None)
        return "not an image file";
    ImageInfo info;
    if (!readImageInfo(stream, ImageFormat::None, layer, info))
        return "can't read image header";
    return imageSizeRefusal(info.width, info.height);
}

// The reason the image file at path cannot be read; empty when its header reads and its pixels
// may be decoded.
std::string fileProblem(const std::string& path, int layer) {
    if (path.empty())
        return "no such file";
    struct stat facts;
    if (::stat(path.c_str(), &facts) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
    // stat follows symbolic links, so a link to a regular file passes here and a link to a
    // directory does not.
    if (!S_ISREG(facts.st_mode))
        return "not a file";
    // Cleared so that a value left by an earlier call is not reported as the reason this file
    // failed to open.
    errno = 0;
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return errno != 0 ? std::strerror(errno) : "can't open file";
    return headerProblem(stream, layer);
}

}  // namespace

std::string photoProblem(const Photo* photo) {
    if (!photo)
        return "no photo";
    const std::string data = photo->data();
    if (!data.empty()) {
        std::istringstream stream(data);
        return headerProblem(stream, 0);
    }
    // Reached only when the photo holds no data in memory, so a failure noted below concerns a
    // file.
    const std::string problem = fileProblem(photo->path(), photo->layer());
    if (!problem.empty())
        PhotoLoadWatch::noteFailure(*photo);
    return problem;
}

std::string photoProblemLine(const Photo* photo, const std::string& reason) {
    return "Warning: can't load photo: " + (photo ? photo->path() : std::string()) + " (" + reason + ")";
}

std::vector<std::shared_ptr<Camera>> camerasWithReadablePhotos(
    const std::vector<std::shared_ptr<Camera>>& cameras, std::size_t* unloaded) {
    std::vector<std::shared_ptr<Camera>> readable;
    std::size_t failed = 0;
    for (const auto& camera : cameras) {
        if (!camera)
            continue;
        const std::shared_ptr<Photo> photo = camera->photo();
        const std::string problem = photoProblem(photo.get());
        if (problem.empty()) {
            readable.push_back(camera);
            continue;
        }
        if (photo)
            std::cout << photoProblemLine(photo.get(), problem) << std::endl;
        else
            std::cout << "Warning: camera " << (camera->base() ? camera->base()->label() : std::string())
                      << " has no photo" << std::endl;
        // Null cameras were skipped above, so four entries with one null and one failing give two
        // readable cameras and a count of 1.
        ++failed;
    }
    if (unloaded)
        *unloaded = failed;
    return readable;
}
