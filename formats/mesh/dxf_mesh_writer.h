// DXF export of a mesh: an ASCII drawing of one ENTITIES section, either polyface meshes
// (POLYLINE with VERTEX records and SEQEND, faces ordered by their lowest height and cut into runs
// the format's 16-bit counts allow) or one 3DFACE per triangle. Geometry only.
#pragma once

#include <iosfwd>

#include "document/products/mesh_writer.h"

class MeshWriterDXF : public MeshWriter {
public:
    // polylines selects the polyface flavour, else 3D faces. Precision 3, no transform.
    explicit MeshWriterDXF(bool polylines);

    int capabilities() const override { return Text; }
    // Each gives false when the drawing cannot be written in full (also a failed file, entry or
    // stream); the file replaces `path` only once complete. writeFiles refuses a name already in
    // the map, adding nothing.
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // The drawing into a stream: false when the stream has already failed (nothing written) or
    // fails on the way. Coordinates in fixed notation with `precision` digits.
    bool writeDocument(const MeshModel& model, std::ostream& out, ProgressCallback* progress);
    bool writeFaces(const MeshModel& model, std::ostream& out, ProgressCallback* progress);
    bool writePolylines(const MeshModel& model, std::ostream& out, ProgressCallback* progress);

    bool polylines;

    // A polyline holds at most this many faces, and a face starts a new one when this many
    // vertices are already in use (so neither count passes 32767).
    static constexpr size_t kMaxPolylineFaces = 32767;
    static constexpr size_t kPolylineVertexLimit = 32765;
};
