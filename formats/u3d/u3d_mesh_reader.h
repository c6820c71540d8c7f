// Universal 3D import: the mesh of the first model node in node-palette order, placed by that
// node's transform relative to its first parent (its parents' transforms are not applied), with
// texture coordinates (v read back as 1 - v), per-vertex colours when there is one colour per
// position, and the textures its shading modifier gives each material, stored as PNG pages.
#pragma once

#include <string>

#include "document/products/mesh_reader.h"
#include "formats/u3d/u3d_scene.h"

class MeshReaderU3D : public MeshReader {
public:
    // False when the file cannot be read, is damaged (see u3d::decodeScene), its model names no
    // mesh of the file or a texture does not decode. A file without a model node gives true and
    // leaves the model as it was.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    bool readScene(MeshModel& model, const u3d::Scene& scene) const;
};
