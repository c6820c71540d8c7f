// One tile of a tiled model: a mesh as a chunk stream of texture pages, each page with its own
// compact vertex list and, when asked, its texture image bytes inline. The tiled model file stores
// one such stream per tile; the same stream is also a mesh file of its own (".tls").
//
// Layout, all numbers little-endian u32 or float32, no chunk carrying a length of its own:
//   "TILE" version 0, page count n, 0
//   n times "PAGE" version 0, V, T, flags (1 texture coordinates, 2 image, 4 normals, 8 colours)
//     "INDX" 3 T page vertex indices, "VERT" 3 V floats,
//     then by the flags "NORM" 3 V floats, "TEXC" 2 V floats, "COLR" 3 V bytes,
//     "TIMG" format tag ("JPEG", "TIFF", "PNG\0" or "EXR\0"), u32 length L, L bytes.
// The k-th page of a stream is page k to a reader, whatever page index it had in the model.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "document/products/mesh_writer.h"

class MeshModel;
class ProgressCallback;

// The tile writer. Its constructor turns normals, colours and texture coordinates off (binary
// stays on); the caller sets what it wants. textureFormat only counts as zero or not: any other
// value asks for each page's image in the format the page holds it. The writer keeps no state
// between calls.
class MeshWriterTLS : public MeshWriter {
public:
    MeshWriterTLS();

    // Binary, texture, normals, colours.
    int capabilities() const override { return Binary | TextureFiles | Normals | Colors; }
    // A failed tile leaves no file behind.
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    bool writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                      ProgressCallback* progress) override;
    // False, adding nothing, when the tile fails or `name` is already in the map.
    bool writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                    const std::string& name, ProgressCallback* progress) override;
};

// Writes the tile stream of a model at the stream's position. Pages are the distinct texture
// pages of the UV faces in ascending order ({0} for a model with faces but no UV faces). A page
// takes the faces whose UV face names it; when the UV face count differs from the face count,
// texture coordinates and images are off and every face goes into one page. Corners are
// renumbered per page by first use of (vertex, UV vertex), so seams split vertices. With a
// transform, positions go through toWorld and normals through the local frame (not
// renormalised). A page carries an image only when its texture holds stored bytes of one of the
// four tag formats; otherwise flag 2 stays clear and no TIMG is written. False, with the pages
// before it in the stream, when a page has no triangle or its faces name missing vertices; false
// too when the stream has failed at the end. Progress may be null and is not called.
bool writeTlsTile(const MeshWriterTLS& writer, const MeshModel& model, std::ostream& stream,
                  ProgressCallback* progress);
