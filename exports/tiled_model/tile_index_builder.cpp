/*
 * Turns grids of written tiles into a flat node tree and hands it to the stream writer.
 * saveTileIndex fills in the values that hold for the whole tree, walks the levels from coarse to
 * fine and asks getTileNode for the node of each cell that has bytes. That function recurses
 * towards level 0, so a parent gets its number before its child. Nodes, offsets and sizes are
 * parallel arrays, and the grids of node numbers keep a cell from getting a second node.
 */
#include "exports/tiled_model/tile_index_builder.h"

#include <iostream>

#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/tiled_model_file.h"

int32_t getTileNode(const TiledModelExporter& exporter, TileTree& index,
                    const std::vector<TileLevel>& levels, int32_t n, uint64_t x, uint64_t y, uint64_t z,
                    std::vector<std::vector<int32_t>>& nodeGrids) {
    if (n < 0 || static_cast<size_t>(n) >= levels.size())
        return -1;
    const TileLevel& level = levels[static_cast<size_t>(n)];
    if (x >= level.nx || y >= level.ny || z >= level.nz)
        return -1;
    std::vector<int32_t>& grid = nodeGrids[static_cast<size_t>(n)];
    // x runs fastest, then y, then z, as in the level's entries: in a 2 x 2 x 1 level, tile (1, 1,
    // 0) is cell 1 + 2 * (1 + 2 * 0) = 3.
    const uint64_t cell = x + level.nx * (y + level.ny * z);
    if (grid[cell] >= 0)
        return grid[cell];
    int32_t parent = -1;
    if (n >= 1) {
        parent = getTileNode(exporter, index, levels, n - 1, x >> 1, y >> 1, z >> 1, nodeGrids);
        if (parent == -1)
            return -1;
    }
    // Taken after the recursion, which may have appended ancestors; read earlier, the number could
    // belong to one of them.
    const int32_t k = static_cast<int32_t>(index.nodes.size());
    // Tile (3, 2, 1) has the parent (1, 1, 0) and sits in its slot 1 | 0 | 4 = 5.
    if (parent >= 0)
        index.nodes[static_cast<size_t>(parent)].children[(x & 1) | ((y & 1) << 1) | ((z & 1) << 2)] = k;
    TileNode node;
    node.parent = parent;
    index.nodes.push_back(node);
    index.offsets.push_back(0);
    index.sizes.push_back(0);
    grid[cell] = k;
    return k;
}

bool saveTileIndex(const TiledModelExporter& exporter, const FrameBase& chunk,
                   const std::vector<TileLevel>& levels, const box3d& box, const matrix4d& exportFrame,
                   const box3d& writtenBox, TileStreamWriter& writer, TileTree* filled) {
    TileTree index;
    index.origin = box.min;
    if (!levels.empty())
        index.tileSize = {levels[0].tileSizeX, levels[0].tileSizeY, levels[0].tileSizeZ};
    index.levelCount = static_cast<int32_t>(levels.size());
    index.tileSizePixels = exporter.tile_size;
    index.box = writtenBox;
    const ChunkTransform& transform = chunk.transform();
    if (transform.translationSet && transform.rotationSet && transform.scaleSet)
        index.crs = chunk.crs();
    index.matrix = multiplyMatrix4x4(transform.matrix(), invertMatrix4x4(exportFrame));

    std::vector<std::vector<int32_t>> grids(levels.size());
    for (size_t n = 0; n < levels.size(); ++n)
        grids[n].assign(levels[n].nx * levels[n].ny * levels[n].nz, -1);
    for (size_t n = 0; n < levels.size(); ++n) {
        const TileLevel& level = levels[n];
        for (uint64_t z = 0; z < level.nz; ++z)
            for (uint64_t y = 0; y < level.ny; ++y)
                for (uint64_t x = 0; x < level.nx; ++x) {
                    const uint64_t cell = x + level.nx * (y + level.ny * z);
                    if (cell >= level.entries.size() || level.entries[cell].size == 0)
                        continue;
                    const int32_t k =
                        getTileNode(exporter, index, levels, static_cast<int32_t>(n), x, y, z, grids);
                    if (k != -1) {
                        index.offsets[static_cast<size_t>(k)] = level.entries[cell].offset;
                        index.sizes[static_cast<size_t>(k)] = level.entries[cell].size;
                    }
                }
    }
    // Read before writeIndex moves the position, so this is where the index begins.
    const uint64_t end = writer.position();
    for (size_t k = 0; k < index.nodes.size(); ++k)
        if (index.sizes[k] == 0)
            index.offsets[k] = end;
    // Copied before the write, so the caller has the index even when writing fails.
    if (filled)
        *filled = index;
    if (!writer.writeIndex(index)) {
        std::cout << "can't save index" << std::endl;
        return false;
    }
    return true;
}
