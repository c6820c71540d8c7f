// What one tile of a raster export leaves behind: the tile image in the export format (a file
// beside the others, or a member of the KMZ archive), the projection file of the grid formats, and
// for single-level output a world file and a KML ground overlay beside the tile.
//
// Corners of a tile come from TilePyramid::tileBounds: the first at the grid origin (north-west in
// a north-up grid), the second diagonally opposite, so that one pixel spans
// (second − first) / (tile width, tile height), negative in y for a north-up grid.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "processing/ortho/tiles/tile_pyramid.h"

class MosaicExporter;
class ZipWriter;

namespace raster_export {

// One member of a KMZ archive, encoded before it is written so that tiles can be encoded in
// parallel and stored in a fixed order.
struct ArchiveEntry {
    std::string name;
    std::string bytes;
    bool compress = false;  // deflated: elevation data, headers, projections; images are stored
};

// The archive members of a tile in KMZ output, in the order they are to be written. colour and
// elevation may be null. False when an image cannot be encoded.
template <class T>
bool encodeTileEntries(const MosaicExporter& exporter, const TilePyramid& grid, int32_t level,
                       uint64_t column, uint64_t row, image<T>* color, const image<float>* elevation,
                       std::vector<ArchiveEntry>& entries);

// Writes the members in order; false at the first one the archive refuses.
bool writeArchiveEntries(ZipWriter& zip, const std::vector<ArchiveEntry>& entries);

// The tile's files (single-file output) or its archive members (KMZ output, into the exporter's
// open archive; not thread-safe then). A master channel of the chunk turns a PNG or JPEG into
// grey of that channel with alpha. False on the first file or member that cannot be written;
// the parts before it stay.
template <class T>
bool writeTile(MosaicExporter& exporter, const TilePyramid& grid, int32_t level, uint64_t column,
               uint64_t row, image<T>* color, const image<float>* elevation);

// The world file and the KML ground overlay of a level-0 tile, as the exporter asks for them; false
// when either cannot be written.
bool writeTileSideFiles(const MosaicExporter& exporter, const TilePyramid& grid, uint64_t column,
                        uint64_t row);

// One KML document with a GroundOverlay of the tile file over the box (degrees); the stream's
// state tells whether it was written.
bool writeGroundOverlayKml(const std::string& tileFileName, std::ostream& out, double north, double south,
                           double west, double east);

}  // namespace raster_export
