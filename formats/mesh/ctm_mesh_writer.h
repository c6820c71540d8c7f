// OpenCTM export and import of a mesh through libopenctm. The file stores one texture
// coordinate per vertex, so the writer splits vertices at texture seams and drops the ones no face
// uses; the reader takes positions, faces, the first texture map (with page 0 loaded from the
// file it names, beside the model) and the "Color" attribute map.
#pragma once

#include <iosfwd>
#include <string>

#include "document/products/mesh_reader.h"
#include "document/products/mesh_writer.h"

class MeshWriterCTM : public MeshWriter {
public:
    // Normals, colours and texture coordinates off, precision 3 (unused: the file is always
    // written uncompressed), no transform.
    MeshWriterCTM();

    int capabilities() const override { return Binary | TextureFiles | Normals | Colors | Comment; }
    // The mesh, then (texture format set) every page beside it in ascending order. False without
    // faces, on an OpenCTM, memory or stream failure (the file replaces `path` only once complete;
    // nothing is left of a failed one), when the map name is taken (nothing added) or when a page
    // fails (the mesh and earlier pages stay).
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // The OpenCTM data into a stream; name (of the file or entry) gives the texture file name the
    // texture map records. False without faces or on any failure; nothing is printed.
    bool writeStream(const MeshModel& model, std::ostream& out, const std::string& name);
};

class MeshReaderCTM : public MeshReader {
public:
    // False for a missing, truncated or foreign file (the model may hold resized arrays then),
    // printing "Error: can't import model: <reason> (<file or entry>)".
    // The texture the file names is loaded as page 0 from the model's own folder: only its base
    // name counts, a name with a ".." part is refused, and the file must resolve inside that
    // folder. A texture that cannot be loaded prints "warning: failed to load texture " and the
    // name, and the read still succeeds.
    bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                     ProgressCallback* progress) override;
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // Reads the stream into the model, setting texturePath to the named texture beside `name`
    // (empty when none, or when the stored name is refused). Before the library reads, the
    // stream's layout is walked as the library will read it: every count, string length and
    // array must fit the bytes left (a packed array may expand at most 8192 times, beyond what
    // LZMA can, and to less than 4 GiB, the library's 32-bit size), so that a forged header
    // cannot make the library allocate and read arrays the stream does not hold. A stream that
    // cannot seek is copied into memory first. Throws ctm_error on an OpenCTM error and
    // std::runtime_error ("OpenCTM: " and the reason) for a layout that does not fit, data that
    // ends early or faces that index past the vertices.
    bool readStream(MeshModel& model, std::istream& in, const std::string& name);

    std::string texturePath;
};

namespace ctm_mesh {

// Where a texture named in a model file is looked for: the folder part of `modelName` (up to and
// including its last '/' or '\') followed by the base name of `storedName`. Empty when the stored
// name has no base name or has a ".." part.
std::string texturePathBeside(const std::string& modelName, const std::string& storedName);
// Whether a file path resolves, all links followed, to a place strictly inside the folder of
// `modelPath` (the current folder for a bare file name).
bool staysInModelFolder(const std::string& path, const std::string& modelPath);

}  // namespace ctm_mesh
