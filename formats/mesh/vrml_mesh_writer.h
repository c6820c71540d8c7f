// VRML 2.0 export of a mesh: one Shape per texture page with its own compact coordinate list,
// optional colours, normals and texture coordinates, an ImageTexture naming the page file, and a
// Viewpoint per camera.
#pragma once

#include <iosfwd>

#include "document/products/mesh_writer.h"

class MeshWriterVRML : public MeshWriter {
public:
    // Normals, colours and texture coordinates off, precision 3, no transform.
    MeshWriterVRML();

    int capabilities() const override { return Text | TextureFiles | Cameras | Normals | Colors; }
    // The text, then (texture format set) the pages beside it in ascending order. False when the
    // text cannot be written in full, the file, entry or map name cannot be taken (a name already
    // in the map adds nothing), or a page fails (the text and earlier pages stay).
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;
};

// The whole VRML text of the model; name (of the file or entry) gives the texture file names.
// Camera labels are escaped for their quoted string ('"' and '\' behind a backslash). False when
// the stream fails.
bool writeVrmlText(const MeshWriter& writer, const MeshModel& model, std::ostream& out,
                   const std::string& name, ProgressCallback* progress);

namespace vrml_mesh {

// The label as the contents of a VRML string: '"' and '\' preceded by a backslash.
std::string escapeString(const std::string& text);

}  // namespace vrml_mesh
