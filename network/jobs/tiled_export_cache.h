#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "exports/tiled_model/tile_grid.h"
#include "network/jobs/job_cache.h"
#include "numerics/matrix.h"

class MeshModel;

// The files through which the stages of the distributed tiled model export hand their results
// to each other, in the job cache folder "<project dir>/.cache/[<batch>/]<chunk>/<frame>/tiles". They are
// little-endian, packed, without magic or version, read only by the job. Every operation returns
// false on any open, read or write error and prints nothing. Readers bound every stored count by
// the bytes the file has left, so a short or damaged file is refused before a list is sized.
namespace network::jobs::tiles {

// The tile grid of one export: the tree box in the tile frame, the 4 x 4 row-major matrix from
// chunk coordinates to the tile frame and the levels, coarsest first (their tile tables are not
// stored).
struct TileTree {
    box3d box = box3d::empty();
    matrix4d matrix;  // all zero until set
    std::vector<TileLevel> levels;
};

// One block of tiles of a level: level index into the tree's levels and the tile range.
struct LevelBlock {
    std::int32_t level = 0;
    TileBlock tiles;
};

// Entry index of tile (x, y, z) in its block: x fastest, then y, then z.
std::uint64_t blockEntryIndex(const TileBlock& block, std::int64_t x, std::int64_t y, std::int64_t z);
// (x1 - x0) (y1 - y0) (z1 - z0), 0 for an inverted range.
std::uint64_t blockEntryCount(const TileBlock& block);

// Names inside the cache folder.
std::string treeFile(const std::string& folder);                              // tree.dat
std::string blocksFile(const std::string& folder);                            // blocks.dat
std::string downscaleFile(const std::string& folder);                         // downscale.grp
std::string blockModelFile(const std::string& folder, std::int64_t index);    // block<index>.dat
std::string blockTextureFile(const std::string& folder, std::int64_t index);  // tex<index>.dat
std::string cameraPyramidFile(const std::string& folder, std::uint32_t key);  // camera<key>.jpg

// 176 + 4 + 60 L bytes. Level counts go as their low 32 bits.
bool saveTileTree(const TileTree& tree, const std::string& path);
bool loadTileTree(const std::string& path, TileTree& tree);

// 8 + 28 B bytes.
bool saveTileBlocks(const std::vector<LevelBlock>& blocks, const std::string& path);
bool loadTileBlocks(const std::string& path, std::vector<LevelBlock>& blocks);
// Entry index of the stored list; false for a negative index or one not below the count.
bool loadTileBlock(const std::string& path, std::int64_t index, LevelBlock& block);

// The camera keys of each "downscale" subtask, ascending within a group.
bool saveDownscalePartition(const std::vector<IndexGroup>& groups, const std::string& path);
bool loadDownscaleGroup(const std::string& path, std::uint64_t k, std::set<std::int32_t>& keys);
bool loadDownscalePartition(const std::string& path, std::vector<IndexGroup>& groups);

// n, n boxes, n mesh stream lengths (0 without mesh), then the streams (one tile stream each,
// texture coordinates on, normals and colours off). The meshes are serialised first: a mesh that
// cannot be written fails before the file is touched.
bool saveBlockModel(const std::vector<TileMesh>& entries, const std::string& path);
// Fresh entries with their boxes, and the meshes of the wanted entry indices (every entry when
// wanted is empty); entries not wanted keep their boxes and no mesh.
bool loadBlockModel(const std::string& path, std::vector<TileMesh>& entries,
                    const std::set<std::uint64_t>& wanted);
// The n boxes alone.
bool loadBlockExtents(const std::string& path, std::vector<box3d>& boxes);

// n, per entry its texture count c (1 + the largest texture index, 0 for no mesh), per texture
// slot its byte length (0 for an empty slot), then the encoded image bytes, unchanged.
bool saveBlockTextures(const std::vector<std::shared_ptr<MeshModel>>& meshes, const std::string& path);
// Puts each stored texture on the entry's mesh under its slot index; entries without mesh, or
// beyond the list, take none.
bool loadBlockTextures(const std::string& path, std::vector<TileMesh>& entries);

}  // namespace network::jobs::tiles
