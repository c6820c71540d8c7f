// Which cameras see a block of a level's tiles, and which tiles those cameras see: a pyramid of
// the tiles' boxes tested against the camera view volumes, coarse cells first.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "document/tie_points/world_transform.h"
#include "exports/tiled_model/tile_grid.h"
#include "numerics/matrix.h"

class Camera;
class Frame;

class TileSelector {
public:
    using CellKey = std::tuple<uint64_t, uint64_t, uint64_t>;  // x, y, z; sets ordered x, y, z

    TileSelector() = default;

    // The grids for a first grid of nx x ny x nz (each next grid halving every count, rounded up,
    // down to 1 x 1 x 1), all boxes empty; no grids when a count is 0.
    void init(uint64_t nx, uint64_t ny, uint64_t nz);
    // A box of the first grid; ignored outside it.
    void setCellBox(uint64_t x, uint64_t y, uint64_t z, const box3d& box);
    // Coarser cells become the union of their children's boxes; keeps the transform.
    void finish(const WorldTransform& worldTransform);

    // Among the keys, the cameras of the frame that are enabled, aligned and see the union of the
    // block's non-empty boxes; empty when that union is empty.
    std::set<int32_t> selectCameras(const Frame& frame, const std::set<int32_t>& keys,
                                    const TileBlock& block) const;
    // The first-grid cells some camera sees, found by descending the pyramid through seen cells
    // with non-empty boxes, together with every non-empty cell of the block.
    std::set<CellKey> selectCells(const std::vector<std::shared_ptr<Camera>>& cameras,
                                  const TileBlock& block) const;

    // The oriented box in internal coordinates that stands for an output-coordinate box in the
    // camera tests; the box is not tested for emptiness.
    Region cellRegion(const box3d& box) const;

    size_t gridCount() const { return grids_.size(); }
    uint64_t gridSize(size_t grid, int axis) const { return grids_[grid].n[axis]; }

private:
    struct Grid {
        uint64_t n[3] = {0, 0, 0};
        std::vector<box3d> boxes;
        const box3d& at(uint64_t x, uint64_t y, uint64_t z) const { return boxes[x + n[0] * (y + n[1] * z)]; }
        box3d& at(uint64_t x, uint64_t y, uint64_t z) { return boxes[x + n[0] * (y + n[1] * z)]; }
    };
    bool seen(const std::vector<std::shared_ptr<Camera>>& cameras, const box3d& box) const;

    std::vector<Grid> grids_;
    WorldTransform transform_;
};
