#pragma once

// The tile grid of one orthomosaic or DEM export: where the raster lies on the ground, how it is
// cut into tiles, the coarser levels above the full-resolution tiles, which tiles hold data, and
// the names of every tile file, its world file and the members of a KMZ archive.
//
// Level 0 holds the full-resolution tiles; a tile of level l covers 2^l × 2^l level-0 tiles and
// the top level, levels − 1, is the coarsest. Tile (column 0, row 0) starts at the grid's first
// corner (originX, originY); tileSizeX and tileSizeY carry the direction in which columns and rows
// run (a north-up grid has tileSizeY < 0).

#include <cstdint>
#include <string>
#include <vector>

class ZipWriter;

// Image format codes of a raster export.
namespace TileFormat {
enum : int32_t {
    Png = 0,
    Jpeg = 1,
    TiffOrtho = 2,
    JpegWhenFull = 3,  // JPEG for full tiles, PNG for the others
    TiffElevation = 4,
    AsciiGrid = 5,
    Bil = 6,
    Xyz = 7,
};
}  // namespace TileFormat

// Occupancy of a tile.
namespace TileOccupancy {
enum : uint8_t { Empty = 0, Partial = 1, Full = 2 };
}  // namespace TileOccupancy

// Namespace URI bound to the prefix "gs" of the elevation elements in DEM super-overlays.
extern const char* const kKmlElevationNamespace;

struct TilePyramid {
    std::string baseName = "block";
    uint64_t tileWidth = 0;  // pixels, at every level
    uint64_t tileHeight = 0;
    int32_t levels = 1;
    uint64_t columns = 0;  // tiles at level 0
    uint64_t rows = 0;
    int32_t format = TileFormat::Png;
    // The extension (with its dot) the images take as the user spelt it ("D.TIF", "o.jpeg"); empty
    // for the format's own. A JPEG-when-full export keeps its two.
    std::string imageExtension;
    // Levels held by one KML document of a super-overlay; below 1 there is no layout.
    int32_t levelsPerKmlFile = 5;
    // One byte per level-0 tile, row-major: TileOccupancy values.
    std::vector<uint8_t> occupancy;
    double originX = 0;
    double originY = 0;
    double tileSizeX = 0;  // ground size of a level-0 tile, with sign
    double tileSizeY = 0;

    // Cuts a width × height raster into tiles of the requested size (0: the whole raster) and sets
    // levels: the requested count when not 0, capped at the count that ends in a single tile.
    // Clears the occupancy.
    void layOut(uint64_t width, uint64_t height, uint64_t requestedTileWidth, uint64_t requestedTileHeight,
                int32_t requestedLevels);

    // Places the grid on the region (min x, min y, max x, max y) with pixel sizes dx and dy: rows
    // run from north to south from the north-west corner, or, for a south-oriented grid (a
    // Transverse Mercator (South Oriented) output shown north up), columns run west from the east
    // edge and rows north from the south edge.
    void placeOnGround(const double region[4], double dx, double dy, bool southOriented);

    // Tile counts at a level: level-0 counts halved level times, rounding up (never below 1 once 1).
    uint64_t columnsAtLevel(int32_t level) const;
    uint64_t rowsAtLevel(int32_t level) const;

    // First corner (upper-left of the tile in the grid's sense) and the opposite corner.
    void tileBounds(int32_t level, uint64_t column, uint64_t row, double first[2], double second[2]) const;
    // The same corners sorted: min x, min y, max x, max y.
    void tileBox(int32_t level, uint64_t column, uint64_t row, double box[4]) const;

    // Empty when no level-0 tile below is covered, full when every position below lies in the
    // grid and is full, partial otherwise. Levels below 0 or above 30 are empty.
    uint8_t tileOccupancy(int32_t level, uint64_t column, uint64_t row) const;
    // Stores a level-0 occupancy; positions outside the grid are ignored.
    void setOccupancy(uint64_t column, uint64_t row, uint8_t value);

    // File name without extension: base-L<level from the top>-<column>-<row> with several levels,
    // the base name alone for a single tile, base-<column>-<row> otherwise.
    std::string tileName(int32_t level, uint64_t column, uint64_t row) const;
    // Extension of the tile file by format ("" for an unknown code).
    std::string tileExtension(int32_t level, uint64_t column, uint64_t row) const;
    std::string tilePath(int32_t level, uint64_t column, uint64_t row) const;
    std::string worldFileName(int32_t level, uint64_t column, uint64_t row) const;
    std::string kmlFileName(int32_t level, uint64_t column, uint64_t row) const;

    // The quadtree digits (0 to 3) from the top tile down to this tile, levels − level − 1 of them:
    // 0 the child at the first corner, 1 the next column, 2 the next row, 3 the diagonal one.
    std::vector<uint8_t> quadKey(int32_t level, uint64_t column, uint64_t row) const;
    // The digits cut into "/"-joined folder components of depth components: each is 'a' + count
    // followed by its digits; the first holds what is left over above whole groups of
    // levelsPerKmlFile. Empty when levelsPerKmlFile is below 1 or depth below 1.
    std::string quadPath(const std::vector<uint8_t>& digits, int32_t depth) const;
    // Member name of a tile inside a KMZ archive.
    std::string kmzTilePath(int32_t level, uint64_t column, uint64_t row) const;

    // Adds the documents of a region-based super-overlay over the tiles already stored under
    // kmzTilePath: ground overlays for an orthomosaic, "gs:Elevation" elements for a DEM, a linked
    // document every levelsPerKmlFile levels ("doc.kml" at the top, written last). False when
    // levelsPerKmlFile is below 1 or the archive refused a member or its bytes.
    bool writeKml(ZipWriter& zip, bool elevation) const;
    // One document rooted at the tile and, depth first before it, the documents it links to;
    // linkLevels is the number of levels below the root after which tiles become links.
    bool writeKmlDocument(ZipWriter& zip, int32_t level, uint64_t column, uint64_t row, int32_t linkLevels,
                          bool elevation) const;

private:
    std::string kmlDocumentName(int32_t level, uint64_t column, uint64_t row) const;
};
