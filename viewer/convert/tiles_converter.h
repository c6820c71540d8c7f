// The conversion of a tiled model file (.tls) into a tile archive: every tile as a mesh file of
// the chosen format with its JPEG pages (deflated), the binary index "index.dat" and the XML tile
// tree "tiles.xml" (both stored), and for a georeferenced model the KML super-overlay.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "crs/coordinate_system.h"
#include "exports/tiled_model/tile_tree.h"
#include "numerics/matrix.h"

class ProgressCallback;
class ZipWriter;

struct TilesConverter {
    // The identity transform, the system of kind 0, OpenCTM tiles.
    TilesConverter();

    std::string source;         // UTF-8 path of the tiled model file
    std::string output;         // UTF-8 path of the archive
    int32_t textureFormat = 1;  // JPEG, always
    // Mesh writer factory number: 1 OBJ, 2 3DS, 3 VRML, 4 PLY, 5 COLLADA, 11 OpenCTM.
    uint32_t meshFormat = 11;
    matrix4d transform;  // the dataset's, row by row
    CoordinateSystem crs;

    // Prints "can't open TLS file", "can't load TLS index" or "can't create zip archive" on
    // standard output and fails; a source whose index holds no node fails silently, writing
    // nothing. Tiles go level by level, depth first within a level; a tile that fails stops the
    // conversion and leaves what was written. An index, tile tree or central directory that cannot
    // be written fails and removes the archive; a KML that cannot be written ("Unsupported datum
    // transformation" for a datum without a way to WGS 84) leaves an archive without it.
    bool toArchive(ProgressCallback* progress) const;

    // The LOD-tree layer: a zip of COLLADA tiles (mesh format and name group size are set here)
    // cut into top tiles of at most eight levels, each with its "<tile>/Tile.xml", and
    // "LODTreeExport.xml"; every node's mesh in an east-north-up frame centred on the node. The
    // messages and the silent failure of an empty tree are those of toArchive; a tile or XML entry
    // that cannot be written fails and leaves the partial archive. An output that
    // viewer::refusedOutput refuses (the source or an open dataset) fails after its message.
    bool toLodTreeLayer(ProgressCallback* progress) const;

    // One tile: reads the node's record from the source (seeking only when the stream does not
    // stand at it), writes its mesh entries under `prefix` with `tileTransform` applied, and sets
    // the node's entry count in `index` (0 for a node without a record). OpenCTM carries one page
    // per file, so its tiles are split by page: one entry per page, none without pages. False
    // when the record does not read or parse, the format has no writer, or a write fails; and
    // when a texture page the format would carry does not decode, after the line "can't load
    // texture page: page P of tile N of <sourceName> does not decode".
    static bool writeArchiveTile(std::istream& source, ZipWriter& zip, TileTree& index, int32_t node,
                                 const std::string& path, const matrix4d& tileTransform,
                                 const std::string& prefix, const std::string& sourceName);
};
