// The base of the mesh file writers: the options every format reads, the cameras and geographic
// place some formats embed, and the naming and writing of texture page files beside the model.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "document/tie_points/viewpoint.h"
#include "numerics/matrix.h"

class ArchiveEntryWriter;
class MeshModel;
class ProgressCallback;
class WorldTransform;

// A camera to embed: image size in pixels, the 3x3 calibration matrix and the camera-to-internal
// 4x4 transform, both row by row.
struct MeshCamera {
    std::string label;
    int64_t width = 0;
    int64_t height = 0;
    matrix3d calibration;
    matrix4d transform;
};

// A writer serves one file at a time: the caller sets the public fields, calls one write
// operation and destroys it. The base honours nothing (capabilities 0) and refuses every write.
// Nothing throws except a cancel (`aborted`) out of the progress callback.
class MeshWriter {
public:
    // Capability bits: what an export dialog offers for the format.
    enum Capability {
        Text = 1,
        Binary = 2,
        TextureFiles = 4,
        Cameras = 8,
        Normals = 16,
        Colors = 32,
        Comment = 64,
    };

    MeshWriter();
    virtual ~MeshWriter();

    virtual int capabilities() const;
    // Adds the model under `name` to the map of in-memory files (name to bytes), then its pages
    // under textureFileName(name, page); false when a name is already in the map.
    virtual bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                            const std::string& name, ProgressCallback* progress);
    // Writes the model as the entry `name`, then its pages as further entries.
    virtual bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                              ProgressCallback* progress);
    // Writes the model to the file at a UTF-8 path, then its pages as files beside it.
    virtual bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress);

    void addCamera(const matrix3d& calibration, const matrix4d& transform, int64_t width, int64_t height,
                   const std::string& label);
    void setLocation(double latitude, double longitude, double altitude);

    // The name of a texture page of a model written under `name` (a path or an entry name): name
    // without the extension of its file-name part, the page number in decimal unless it is 0, and
    // the extension of textureFormat (none for 0 or an unknown value). The "." is looked for after
    // the last '/' only, so "out.v2/model" keeps its folder: "out.v2/model1.jpg".
    std::string textureFileName(const std::string& name, uint64_t page) const;

    // Mapping of internal coordinates to output coordinates; null writes internal coordinates.
    // Not owned: it must outlive the write.
    const WorldTransform* transform = nullptr;
    bool normals = false;
    bool colors = true;
    bool uv = true;
    bool binary = true;
    int32_t precision = 6;  // digits of numbers in text output, as each format applies it
    std::string comment;
    std::vector<MeshCamera> cameras;
    // Geographic place of the model's origin: degrees and metres.
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    Viewpoint viewpoint;
    // Image format of page files: 0 none, 1 JPEG, 2 TIFF, 3 PNG, 4 BMP, 5 OpenEXR.
    int32_t textureFormat = 0;

protected:
    // Adds one in-memory file under `name`. False, changing nothing, when the name is already in
    // the map: writeFiles passes that on, so a second model under one name is never reported as
    // written.
    static bool addFileBytes(std::map<std::string, std::string>& files, const std::string& name,
                             std::string bytes);
    // The page protocol the formats with texture files run after the model itself, when
    // textureFormat is not 0: every page in ascending order under textureFileName(name, page)
    // beside the file, into the archive or into the map. The first page that fails gives false;
    // earlier pages stay written. progress hears each page's check, decode and encode at 100 (the
    // end of the model's range), where a cancel throws out of here.
    bool writeTexturePages(const MeshModel& model, const std::string& path, ProgressCallback* progress) const;
    bool writeTexturePages(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                           ProgressCallback* progress) const;
    bool writeTexturePages(const MeshModel& model, std::map<std::string, std::string>& files,
                           const std::string& name, ProgressCallback* progress) const;
};

// The file extension of a texture format with its ".", empty for 0 or an unknown value.
const char* textureFormatExtension(int32_t textureFormat);
// The part of a path after its last '/' (the whole path without one; '\\' is no separator here).
std::string fileNameOfPath(const std::string& path);
