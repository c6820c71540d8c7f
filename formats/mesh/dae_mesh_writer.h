// COLLADA 1.4.1 export of a mesh: one XML document with the mesh (whole, or cut into geometries
// the 16-bit index limits of some viewers allow), one material per texture page, the pages as
// images and the cameras; the page files go beside the document. Written straight to the stream,
// without a document tree.
#pragma once

#include <iosfwd>
#include <string>

#include "document/products/mesh_writer.h"

class MeshWriterDAE : public MeshWriter {
public:
    // Normals and colours off, texture coordinates on, precision 3, no transform, one geometry.
    MeshWriterDAE();

    int capabilities() const override { return Text | TextureFiles | Cameras | Normals | Colors; }
    // The document, then (texture format set) every page in ascending order beside it under
    // textureFileName(name, page). False when the document cannot be written in full (the file
    // replaces `path` only once complete), its map name is taken (nothing added) or a page fails
    // (the document and earlier pages stay).
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // The document into a stream; name (of the file or entry) gives the image file names. False
    // when the stream has failed before (nothing written) or fails on the way.
    bool writeDocument(const MeshModel& model, std::ostream& out, const std::string& name,
                       ProgressCallback* progress);
    bool writeDocumentFile(const MeshModel& model, const std::string& path, ProgressCallback* progress);

    // Faces ordered by their lowest height and cut into geometries of at most 65535 faces and
    // 65535 distinct vertices and texture coordinates each.
    bool splitGeometries = false;

    static constexpr size_t kMaxGeometryFaces = 65535;
    static constexpr size_t kGeometryVertexLimit = 65533;
};

namespace collada {

// The text for XML content or attribute values: < > " ' & as entities, every other byte as it is.
std::string escapeXml(const std::string& text);

// The current UTC time as COLLADA's date text, e.g. "2026-12-19T18:40:02Z".
std::string utcTimeText();

}  // namespace collada
