/*
 * Holds what the mesh writers share: the cameras and location to embed, the naming of texture
 * files and the loops that write them. The base write operations refuse, so a format overrides
 * those it supports and calls the matching page loop after writing its model. The three loops
 * differ only in where the pages go, and each takes its file names from textureFileName, so a
 * format that refers to its textures by name should get the names there too.
 */
#include "document/products/mesh_writer.h"

#include <utility>

#include "document/products/mesh_model.h"
#include "document/products/texture_pages.h"
#include "foundation/progress.h"

MeshWriter::MeshWriter() = default;

MeshWriter::~MeshWriter() = default;

int MeshWriter::capabilities() const {
    return 0;
}

bool MeshWriter::writeFiles(const MeshModel&, std::map<std::string, std::string>&, const std::string&,
                            ProgressCallback*) {
    return false;
}

bool MeshWriter::writeArchive(const MeshModel&, ArchiveEntryWriter&, const std::string&, ProgressCallback*) {
    return false;
}

bool MeshWriter::writeFile(const MeshModel&, const std::string&, ProgressCallback*) {
    return false;
}

// Appends without looking for duplicates, so cameras keep the order of the calls and a repeated
// label gives a second entry.
void MeshWriter::addCamera(const matrix3d& calibration, const matrix4d& transform, int64_t width,
                           int64_t height, const std::string& label) {
    MeshCamera camera;
    camera.label = label;
    camera.width = width;
    camera.height = height;
    camera.calibration = calibration;
    camera.transform = transform;
    cameras.push_back(camera);
}

void MeshWriter::setLocation(double latitude_, double longitude_, double altitude_) {
    // The trailing underscores keep the parameters from hiding the fields of the same names.
    latitude = latitude_;
    longitude = longitude_;
    altitude = altitude_;
}

// Returns string literals, so the caller frees nothing, and an unknown format gives an empty
// string rather than null, which textureFileName needs to append it.
const char* textureFormatExtension(int32_t textureFormat) {
    switch (textureFormat) {
        case 1:
            return ".jpg";
        case 2:
            return ".tif";
        case 3:
            return ".png";
        case 4:
            return ".bmp";
        case 5:
            return ".exr";
        default:
            return "";
    }
}

std::string MeshWriter::textureFileName(const std::string& name, uint64_t page) const {
    const texture_pages::PathParts parts = texture_pages::splitExtension(name);
    std::string result = parts.base;
    // Page 0 gets no number, so a single texture shares the model's base name: with format 1,
    // "model.obj" gives "model.jpg" for page 0 and "model2.jpg" for page 2.
    if (page != 0)
        result += std::to_string(page);
    return result + textureFormatExtension(textureFormat);
}

// A path that ends in '/' gives an empty name.
std::string fileNameOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MeshWriter::addFileBytes(std::map<std::string, std::string>& files, const std::string& name,
                              std::string bytes) {
    // emplace leaves an existing entry as it is and reports false in second, so the earlier file's
    // bytes are not replaced.
    return files.emplace(name, std::move(bytes)).second;
}

bool MeshWriter::writeTexturePages(const MeshModel& model, const std::string& path,
                                   ProgressCallback* progress) const {
    // The range from 100 to 100 keeps the reported progress at the end while pages are written,
    // instead of starting again for each page. The adaptor is built even for a null progress, but
    // the loop then passes null on. textureFormat is not tested here: with 0 the pages would be
    // written under names with no extension, so the caller must check it first.
    ProgressCallbackAdaptor atEnd(progress, 100, 100, false);
    for (const auto& page : model.textures())
        if (!model.saveTexture(page.first, textureFileName(path, page.first), progress ? &atEnd : nullptr))
            return false;
    return true;
}

bool MeshWriter::writeTexturePages(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                   ProgressCallback* progress) const {
    ProgressCallbackAdaptor atEnd(progress, 100, 100, false);
    for (const auto& page : model.textures())
        if (!model.writeTextureToArchive(page.first, zip, textureFileName(name, page.first),
                                         progress ? &atEnd : nullptr))
            return false;
    return true;
}

bool MeshWriter::writeTexturePages(const MeshModel& model, std::map<std::string, std::string>& files,
                                   const std::string& name, ProgressCallback* progress) const {
    ProgressCallbackAdaptor atEnd(progress, 100, 100, false);
    // A page whose name is already in the map depends on writeTextureFiles to report it; a false
    // there stops the loop, and pages added before it stay in the map.
    for (const auto& page : model.textures())
        if (!model.writeTextureFiles(page.first, files, textureFileName(name, page.first),
                                     progress ? &atEnd : nullptr))
            return false;
    return true;
}
