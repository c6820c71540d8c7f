/*
 * Turns image names found in model files into paths inside the model's folder and loads those
 * images as texture pages. Both loaders go through the same resolver, then hand the result to the
 * model as a file path or an archive entry name. A refused name and a failed load end alike, in
 * one warning and false.
 */
#include "document/products/mesh_reader.h"

#include <iostream>

#include "document/products/mesh_model.h"

MeshReader::~MeshReader() = default;

bool MeshReader::readArchive(MeshModel&, ArchiveEntryReader&, const std::string&, ProgressCallback*) {
    return false;
}

bool MeshReader::readFile(MeshModel&, const std::string&, ProgressCallback*) {
    return false;
}

namespace mesh_files {

std::string resolveNamedFile(const std::string& modelPath, const std::string& name) {
    std::string clean = name;
    // Converting first lets the checks below test for one separator only: "..\tex.jpg" becomes
    // "../tex.jpg" and is refused by its first component.
    for (char& c : clean)
        if (c == '\\')
            c = '/';
    if (clean.empty() || clean[0] == '/' || (clean.size() >= 2 && clean[1] == ':'))
        return std::string();
    std::string relative;
    size_t start = 0;
    while (start <= clean.size()) {
        size_t end = clean.find('/', start);
        if (end == std::string::npos)
            end = clean.size();
        const std::string part = clean.substr(start, end - start);
        // Refused even where the path would stay inside the folder, as in "maps/../tex.jpg";
        // nothing is collapsed.
        if (part == "..")
            return std::string();
        if (!part.empty() && part != ".")
            relative += (relative.empty() ? "" : "/") + part;
        // After the last component this is size + 1, which ends the loop. A trailing '/' gives one
        // more pass with an empty part, which is dropped.
        start = end + 1;
    }
    if (relative.empty())
        return std::string();
    const size_t slash = modelPath.rfind('/');
    // Only the name was checked; the folder part of modelPath is kept as given, including its '/'
    // and any ".." in it.
    return slash == std::string::npos ? relative : modelPath.substr(0, slash + 1) + relative;
}

}  // namespace mesh_files

namespace {

bool warnTexture(const std::string& imageName) {
    std::cout << "warning: failed to load texture " << imageName << std::endl;
    return false;
}

}  // namespace

bool MeshReader::loadNamedTexture(MeshModel& model, const std::string& modelPath,
                                  const std::string& imageName, uint64_t page, ProgressCallback* progress) {
    const std::string path = mesh_files::resolveNamedFile(modelPath, imageName);
    if (path.empty() || !model.loadTexture(page, path, progress))
        return warnTexture(imageName);
    return true;
}

bool MeshReader::readNamedTexture(MeshModel& model, ArchiveEntryReader& zip, const std::string& modelEntry,
                                  const std::string& imageName, uint64_t page) {
    const std::string entry = mesh_files::resolveNamedFile(modelEntry, imageName);
    if (entry.empty() || !model.readTextureFromArchive(page, zip, entry))
        return warnTexture(imageName);
    return true;
}
