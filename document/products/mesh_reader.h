// The base of the mesh file readers, and the resolution of the texture images model files name.
#pragma once

#include <cstdint>
#include <string>

class ArchiveEntryReader;
class MeshModel;
class ProgressCallback;
class WorldTransform;

// A reader fills a caller's model from one file or archive entry at a time. The base reads
// nothing: both operations return false and change nothing. A reader that fails returns false.
class MeshReader {
public:
    virtual ~MeshReader();
    virtual bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                             ProgressCallback* progress);
    virtual bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress);

    // Loads the image a model file names as a page of the model (page 0 by default). The name is
    // resolved in the folder of the model file (or archive entry): an absolute name, a drive letter
    // or a ".." component is refused, so a file cannot make the import read outside its own folder.
    // On failure prints "warning: failed to load texture " and the name, and returns false; the
    // caller still keeps the mesh. progress hears the page's encode (see MeshModel::loadTexture).
    static bool loadNamedTexture(MeshModel& model, const std::string& modelPath, const std::string& imageName,
                                 uint64_t page = 0, ProgressCallback* progress = nullptr);
    static bool readNamedTexture(MeshModel& model, ArchiveEntryReader& zip, const std::string& modelEntry,
                                 const std::string& imageName, uint64_t page = 0);

    // File coordinates are output coordinates mapped in with toInternal when set; null takes
    // them as internal. Not owned: it must outlive the read.
    const WorldTransform* transform = nullptr;

    // The face corners of the last read that named a vertex the file does not hold, which the
    // read set to vertex 0; readers that do not tell leave it 0.
    uint64_t invalidVertexIndices = 0;
};

namespace mesh_files {

// The path of an image named inside a model file: the name with '\\' turned into '/' and "."
// components dropped, joined to the folder of the model path. Empty for an empty name, one that
// begins with '/' or a drive letter, or one with a ".." component.
std::string resolveNamedFile(const std::string& modelPath, const std::string& name);

}  // namespace mesh_files
