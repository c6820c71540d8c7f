/*
 * Works out how an export raster is cut into a pyramid of tiles, where each tile lies on the
 * ground and what its files are called. layOut fixes tile size, counts and levels and resets the
 * occupancy grid, so it comes before placeOnGround, which multiplies the tile size, and before
 * setOccupancy, which needs the grid. The queries compute their answers from those fields on each
 * call and cache nothing, so under JpegWhenFull a tile's name changes with the occupancy below it.
 */
#include "processing/ortho/tiles/tile_pyramid.h"

#include <algorithm>

namespace {

// Smallest k with 2^(k-1) >= n: the level count whose top level is a single tile.
int32_t levelsForSingleTop(uint64_t n) {
    int32_t k = 1;
    // For n = 5 the powers 1, 2 and 4 fall short and 8 does not, giving k = 4; n of 0 or 1 gives
    // 1. The bound on k keeps the shift within 64 bits.
    while (k < 64 && (uint64_t(1) << (k - 1)) < n)
        ++k;
    return k;
}

uint64_t halvedCount(uint64_t n, int32_t level) {
    // Repeated halving equals one division by 2^level rounded up: 5 gives 3, 2, 1. Stopping at n
    // <= 1 leaves 0 at 0 and ends the loop early for large levels.
    for (int32_t i = 0; i < level && n > 1; ++i)
        n = (n + 1) / 2;
    return n;
}

// Both tables are indexed by the format code. Entry 3 is blank because JpegWhenFull picks its
// extension per tile before the tables are read.
const char* const kTileExtensions[] = {".png", ".jpg", ".tif", "", ".tif", ".asc", ".bil", ".xyz"};
const char* const kWorldExtensions[] = {".pgw", ".jgw", ".tfw", "", ".tfw", ".acw", ".blw", ".xzw"};

}  // namespace

void TilePyramid::layOut(uint64_t width, uint64_t height, uint64_t requestedTileWidth,
                         uint64_t requestedTileHeight, int32_t requestedLevels) {
    tileWidth = requestedTileWidth ? requestedTileWidth : width;
    tileHeight = requestedTileHeight ? requestedTileHeight : height;
    // Rounding up gives a partly filled last tile its own column: 2500 pixels in tiles of 1000
    // make 3. A zero tile size can remain here when the raster itself is empty, hence the test
    // before dividing.
    columns = tileWidth ? (width + tileWidth - 1) / tileWidth : 0;
    rows = tileHeight ? (height + tileHeight - 1) / tileHeight : 0;
    occupancy.assign(columns * rows, TileOccupancy::Empty);
    const int32_t single = levelsForSingleTop(std::max(columns, rows));
    levels = requestedLevels != 0 ? std::min(requestedLevels, single) : single;
}

void TilePyramid::placeOnGround(const double region[4], double dx, double dy, bool southOriented) {
    const double sizeX = static_cast<double>(tileWidth) * dx, sizeY = static_cast<double>(tileHeight) * dy;
    // A region from (1000, 2000) to (1075, 2050) puts the origin at (1000, 2050), or at (1075,
    // 2000) when south-oriented. The signs below make either grid grow inward from that corner.
    originX = southOriented ? region[2] : region[0];
    originY = southOriented ? region[1] : region[3];
    tileSizeX = southOriented ? -sizeX : sizeX;
    tileSizeY = southOriented ? sizeY : -sizeY;
}

uint64_t TilePyramid::columnsAtLevel(int32_t level) const {
    return halvedCount(columns, level);
}

uint64_t TilePyramid::rowsAtLevel(int32_t level) const {
    return halvedCount(rows, level);
}

void TilePyramid::tileBounds(int32_t level, uint64_t column, uint64_t row, double first[2],
                             double second[2]) const {
    // The clamp avoids an undefined shift. Corners are not clipped to the raster, and the far
    // corner repeats the formula of the next tile's first corner, so neighbours share exact edges.
    const double s = static_cast<double>(uint64_t(1) << std::clamp(level, 0, 63));
    first[0] = originX + static_cast<double>(column) * s * tileSizeX;
    first[1] = originY + static_cast<double>(row) * s * tileSizeY;
    second[0] = originX + static_cast<double>(column + 1) * s * tileSizeX;
    second[1] = originY + static_cast<double>(row + 1) * s * tileSizeY;
}

void TilePyramid::tileBox(int32_t level, uint64_t column, uint64_t row, double box[4]) const {
    double a[2], b[2];
    tileBounds(level, column, row, a, b);
    box[0] = std::min(a[0], b[0]);
    box[1] = std::min(a[1], b[1]);
    box[2] = std::max(a[0], b[0]);
    box[3] = std::max(a[1], b[1]);
}

uint8_t TilePyramid::tileOccupancy(int32_t level, uint64_t column, uint64_t row) const {
    if (level < 0 || level > 30 || occupancy.size() != columns * rows)
        return TileOccupancy::Empty;
    // Only the part of the n × n block that lies in the grid is visited: every position outside
    // it counts as not full, which the block's overhang says at once.
    const uint64_t n = uint64_t(1) << level;
    // Dividing the last index, rather than multiplying column by n, cannot overflow: with 3
    // columns at level 1 the limit is (3 - 1) / 2 = 1. The zero tests come first because columns -
    // 1 would wrap.
    if (columns == 0 || rows == 0 || column > (columns - 1) / n || row > (rows - 1) / n)
        return TileOccupancy::Empty;
    const uint64_t c0 = column * n, r0 = row * n;
    const uint64_t c1 = std::min(columns, c0 + n), r1 = std::min(rows, r0 + n);
    bool covered = false;
    bool notFull = c1 - c0 < n || r1 - r0 < n;
    for (uint64_t r = r0; r < r1; ++r) {
        const uint8_t* line = occupancy.data() + r * columns;
        for (uint64_t c = c0; c < c1; ++c) {
            const uint8_t v = line[c];
            covered = covered || v == TileOccupancy::Partial || v == TileOccupancy::Full;
            notFull = notFull || v != TileOccupancy::Full;
        }
    }
    if (!covered)
        return TileOccupancy::Empty;
    return notFull ? TileOccupancy::Partial : TileOccupancy::Full;
}

void TilePyramid::setOccupancy(uint64_t column, uint64_t row, uint8_t value) {
    if (column >= columns || row >= rows || occupancy.size() != columns * rows)
        return;
    occupancy[row * columns + column] = value;
}

std::string TilePyramid::tileName(int32_t level, uint64_t column, uint64_t row) const {
    if (levels > 1)
        return baseName + "-L" + std::to_string(levels - level) + "-" + std::to_string(column) + "-" +
               std::to_string(row);
    if (columns <= 1 && rows <= 1)
        return baseName;
    return baseName + "-" + std::to_string(column) + "-" + std::to_string(row);
}

std::string TilePyramid::tileExtension(int32_t level, uint64_t column, uint64_t row) const {
    // Tested before imageExtension because one spelling cannot serve a format that mixes two kinds
    // of file. worldFileName repeats this test so that image and world file agree.
    if (format == TileFormat::JpegWhenFull)
        return tileOccupancy(level, column, row) == TileOccupancy::Full ? ".jpg" : ".png";
    if (!imageExtension.empty())
        return imageExtension;
    return format >= 0 && format <= TileFormat::Xyz ? kTileExtensions[format] : "";
}

std::string TilePyramid::tilePath(int32_t level, uint64_t column, uint64_t row) const {
    return tileName(level, column, row) + tileExtension(level, column, row);
}

std::string TilePyramid::worldFileName(int32_t level, uint64_t column, uint64_t row) const {
    std::string extension;
    if (format == TileFormat::JpegWhenFull)
        extension = tileOccupancy(level, column, row) == TileOccupancy::Full ? ".jgw" : ".pgw";
    else if (format >= 0 && format <= TileFormat::Xyz)
        extension = kWorldExtensions[format];
    return tileName(level, column, row) + extension;
}

std::string TilePyramid::kmlFileName(int32_t level, uint64_t column, uint64_t row) const {
    return tileName(level, column, row) + ".kml";
}

std::vector<uint8_t> TilePyramid::quadKey(int32_t level, uint64_t column, uint64_t row) const {
    std::vector<uint8_t> digits;
    // Each step asks which half of the remaining square holds the tile. With 3 levels, level-0
    // tile (2, 1) gives 1 at e = 2 (column 2 is in the far half), then 2 at e = 1.
    for (int32_t k = levels - level - 2; k >= 0; --k) {
        const uint64_t e = k < 64 ? uint64_t(1) << k : 0;
        uint8_t digit = 0;
        if (e && column >= e) {
            digit += 1;
            column -= e;
        }
        if (e && row >= e) {
            digit += 2;
            row -= e;
        }
        digits.push_back(digit);
    }
    return digits;
}

std::string TilePyramid::quadPath(const std::vector<uint8_t>& digits, int32_t depth) const {
    const int64_t b = levelsPerKmlFile;
    if (b < 1 || depth < 1)
        return std::string();
    const int64_t d = depth;
    // This is (d - 1) / b rounded up: d = 12 and b = 5 give 3 groups of 1, 5 and 5 digits. Depth 1
    // would give none, so it is forced to one empty group, "a".
    const int64_t groups = d == 1 ? 1 : (d + b - 2) / b;
    std::string path;
    size_t used = 0;
    for (int64_t g = 0; g < groups; ++g) {
        const int64_t size = g == 0 ? d - 1 - (groups - 1) * b : b;
        const size_t n = static_cast<size_t>(
            std::min<int64_t>(std::max<int64_t>(size, 0), static_cast<int64_t>(digits.size() - used)));
        if (g)
            path += '/';
        path += static_cast<char>('a' + n);
        for (size_t i = 0; i < n; ++i)
            path += static_cast<char>('0' + digits[used + i]);
        used += n;
        // A coarse tile has fewer digits than the depth asks for; its path ends at the first group
        // it cannot fill, which may be a bare "a".
        if (static_cast<int64_t>(n) < size)
            break;
    }
    return path;
}

std::string TilePyramid::kmzTilePath(int32_t level, uint64_t column, uint64_t row) const {
    return quadPath(quadKey(level, column, row), levels) + tileExtension(level, column, row);
}
