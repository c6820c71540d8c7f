// Wavefront OBJ text with its MTL material file and the texture page images beside them.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "document/products/mesh_writer.h"

class MeshModel;
class ProgressCallback;

// Reads normals, uv, precision (digits after the point, fixed notation, C locale; positions keep
// outputPositionDecimals of it: 4 at least, 9 in degrees), textureFormat
// and transform; colours, the binary option, the comment and cameras are not written. Texture
// coordinates are off for a model whose UV face count differs from its face count. Each write
// puts the OBJ under its name N, the MTL under mtlFileName(N) and, with a texture format, every
// page under textureFileName(N, page); the first part that fails gives false with the parts
// before it written.
class MeshWriterOBJ : public MeshWriter {
public:
    // Text (with precision), texture files, normals.
    int capabilities() const override { return Text | TextureFiles | Normals; }
    // Each file is replaced only once complete.
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    // False, adding nothing, when N or its MTL name is already in the map.
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
};

// N without the extension of its file-name part, then ".mtl" ("out/My Model.obj" gives
// "out/My Model.mtl", "model" gives "model.mtl").
std::string mtlFileName(const std::string& name);
// The material of page p: the page's texture file name without folder and extension, blanks
// turned into "_" ("My Model2.jpg" gives "My_Model2"); "Solid" when that is empty.
std::string objMaterialName(const MeshWriter& writer, const std::string& name, uint64_t page);

// The OBJ text: "mtllib", the usemtl groups of pages 0 .. highest page (a page's material when it
// is textured and the model has that page, else "Solid"; every page gets its line, also without
// faces), "v", "vn" (normalised, 0 0 0 below 1e-20), "vt" and "f" lines. Progress (may be null)
// after every v, vn, vt and f line. False when the stream is failed on entry or after writing.
bool writeObjText(const MeshWriterOBJ& writer, const MeshModel& model, std::ostream& stream,
                  const std::string& name, ProgressCallback* progress);
// The MTL text: "Solid", then with a texture format one material per texture page with its
// "map_Kd". False when the stream is failed on entry or after writing.
bool writeMtlText(const MeshWriterOBJ& writer, const MeshModel& model, const std::string& name,
                  std::ostream& stream);
