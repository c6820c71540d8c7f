// One tile of a tiled model file: a mesh as a chunk stream of texture pages, each page with its own
// compact vertex list and, when asked, its texture image bytes inline.
#pragma once

#include <cstdint>
#include <ostream>

class MeshModel;
class ProgressCallback;
class WorldTransform;

// The options of one tile encoding. The writer keeps no state between calls.
struct MeshWriterTLS {
    // Output coordinates of positions (and axes of normals); null writes the model's own.
    const WorldTransform* transform = nullptr;
    bool normals = false;
    bool colors = false;
    bool uv = false;
    bool binary = true;
    // Any non-zero code asks for each page's texture image in its stored format.
    int32_t textureFormat = 0;
};

// Writes "TILE" (version 0, page count, 0) and then one "PAGE" per texture page in ascending page
// order: "INDX", "VERT" and, by the page flags (1 texture coordinates, 2 image, 4 normals,
// 8 colours), "NORM", "TEXC", "COLR" and "TIMG" ("JPEG", "TIFF", "PNG\0" or "EXR\0", u32 length,
// the stored bytes). All numbers little-endian u32 or float32. Texture coordinates and images are
// off for a model whose UV face count differs from its face count; then, and without UV faces,
// all faces go into one page. A page image is written only when its texture holds bytes of one of
// the four formats (otherwise flag 2 stays clear). False when a page has no triangle or the
// stream has failed afterwards. Progress may be null and is not called.
bool writeTlsTile(const MeshWriterTLS& writer, const MeshModel& mesh, std::ostream& stream,
                  ProgressCallback* progress);
