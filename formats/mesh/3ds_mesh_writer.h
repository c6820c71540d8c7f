// 3DS export of a mesh: one material per texture page, the mesh cut into objects within the
// format's 16-bit counts (faces ordered by their lowest height), and the cameras as target
// cameras (position, target, roll, lens and ranges), without a keyframer. The page files go beside
// the model.
#pragma once

#include <iosfwd>
#include <string>

#include "document/products/mesh_writer.h"

class MeshWriter3DS : public MeshWriter {
public:
    int capabilities() const override { return Binary | TextureFiles | Cameras; }
    // The model, then (texture format set) every page in ascending order under
    // textureFileName(name, page). False when the model cannot be written in full (the file
    // replaces `path` only once complete), the map name is taken (nothing added) or a page fails
    // (the model and earlier pages stay). The camera labels stay shortened.
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // The document into a stream; name gives the texture file names. A texture name longer than
    // 12 characters is cut, with "WARNING: texture name is truncated to 12 characters" on
    // standard output. False when the stream fails.
    bool writeDocument(const MeshModel& model, std::ostream& out, const std::string& name,
                       ProgressCallback* progress);
    bool writeDocumentFile(const MeshModel& model, const std::string& path, ProgressCallback* progress);

    // Labels past 10 characters lose their last '.' and what follows, then anything past 10; when
    // two labels then match, every camera becomes "camera" and its number from 1.
    void shortenCameraLabels();

    // A mesh holds at most this many faces, and a face starts a new mesh when this many points
    // are already in use.
    static constexpr size_t kMaxMeshFaces = 64000;
    static constexpr size_t kMeshPointLimit = 63998;
};
