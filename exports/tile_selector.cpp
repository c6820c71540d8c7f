/*
 * Holds a pyramid of tile boxes and matches them against camera views in both directions, cameras
 * for a block and cells for a set of cameras. Grid 0 is the finest and the last grid is a single
 * cell. init sizes the grids, setCellBox fills grid 0, and finish merges the boxes upward and
 * stores the transform; the selections only read that state. A box set after finish is missing
 * from the coarser grids until finish runs again, and the descent in selectCells may then pass it
 * by.
 */
#include "exports/tile_selector.h"

#include <algorithm>

#include "document/frame.h"
#include "document/records/camera.h"

void TileSelector::init(uint64_t nx, uint64_t ny, uint64_t nz) {
    grids_.clear();
    // A zero count must stop here: (0 + 1) / 2 is 0 again, so the loop below would never reach 1 x
    // 1 x 1.
    if (nx == 0 || ny == 0 || nz == 0)
        return;
    uint64_t n[3] = {nx, ny, nz};
    for (;;) {
        Grid g;
        std::copy(n, n + 3, g.n);
        g.boxes.assign(n[0] * n[1] * n[2], box3d::empty());
        grids_.push_back(std::move(g));
        if (n[0] == 1 && n[1] == 1 && n[2] == 1)
            break;
        // Rounding up leaves a parent for the last cell of an odd row: with 5 cells, cell 4 has
        // parent 2, so 3 parents are needed. A count of 1 stays 1.
        for (uint64_t& v : n)
            v = (v + 1) / 2;
    }
}

void TileSelector::setCellBox(uint64_t x, uint64_t y, uint64_t z, const box3d& box) {
    if (grids_.empty())
        return;
    Grid& g = grids_[0];
    if (x < g.n[0] && y < g.n[1] && z < g.n[2])
        g.at(x, y, z) = box;
}

void TileSelector::finish(const WorldTransform& worldTransform) {
    // The merge below only enlarges boxes, so a repeated finish has to start from empty ones or it
    // would keep old extents.
    for (size_t k = 1; k < grids_.size(); ++k)
        std::fill(grids_[k].boxes.begin(), grids_[k].boxes.end(), box3d::empty());
    // Runs from fine to coarse, because a grid must hold its final boxes before it feeds the next.
    // Cells 2 and 3 of a row both go to parent 1.
    for (size_t k = 0; k + 1 < grids_.size(); ++k) {
        const Grid& g = grids_[k];
        Grid& up = grids_[k + 1];
        for (uint64_t z = 0; z < g.n[2]; ++z)
            for (uint64_t y = 0; y < g.n[1]; ++y)
                for (uint64_t x = 0; x < g.n[0]; ++x)
                    expandBoundingBox(up.at(x / 2, y / 2, z / 2), g.at(x, y, z));
    }
    transform_ = worldTransform;
}

std::set<int32_t> TileSelector::selectCameras(const Frame& frame, const std::set<int32_t>& keys,
                                              const TileBlock& block) const {
    std::set<int32_t> out;
    if (grids_.empty())
        return out;
    const Grid& g = grids_[0];
    box3d all = box3d::empty();
    // The block is clipped to the grid: in a row of 4 cells, a block from −2 to 9 visits 0 to 3.
    // Raising the start to 0 also keeps negative values out of the unsigned casts.
    for (int64_t z = std::max(block.z0, 0); z < block.z1 && static_cast<uint64_t>(z) < g.n[2]; ++z)
        for (int64_t y = std::max(block.y0, 0); y < block.y1 && static_cast<uint64_t>(y) < g.n[1]; ++y)
            for (int64_t x = std::max(block.x0, 0); x < block.x1 && static_cast<uint64_t>(x) < g.n[0]; ++x)
                expandBoundingBox(
                    all, g.at(static_cast<uint64_t>(x), static_cast<uint64_t>(y), static_cast<uint64_t>(z)));
    // cellRegion does not screen empty boxes, so that happens here.
    if (all.isEmpty())
        return out;
    // The block is tested as one box, so a camera that sees only the gap between two of its tiles
    // is selected too.
    const Region region = cellRegion(all);
    for (const auto& camera : frame.camerasByKeys(keys)) {
        const auto& base = camera->base();
        if (base && base->enabled() && base->aligned() && base->seesRegion(region))
            out.insert(base->key());
    }
    return out;
}

Region TileSelector::cellRegion(const box3d& box) const {
    return worldBoxToRegion(box, transform_);
}

// Unlike selectCameras, this does not ask whether a camera is enabled or aligned; the list has to
// be filtered beforehand if that matters.
bool TileSelector::seen(const std::vector<std::shared_ptr<Camera>>& cameras, const box3d& box) const {
    const Region region = cellRegion(box);
    for (const auto& camera : cameras)
        if (camera && camera->base() && camera->base()->seesRegion(region))
            return true;
    return false;
}

std::set<TileSelector::CellKey> TileSelector::selectCells(const std::vector<std::shared_ptr<Camera>>& cameras,
                                                          const TileBlock& block) const {
    std::set<CellKey> current;
    if (grids_.empty())
        return current;
    // With four grids k runs 2, 1, 0, and the descent ends early once no cell is left.
    current.insert({0, 0, 0});
    // The top cell stands for the whole grid; the descent starts below it.
    for (size_t k = grids_.size() - 1; k-- > 0 && !current.empty();) {
        const Grid& g = grids_[k];
        std::set<CellKey> next;
        for (const CellKey& key : current)
            for (uint64_t dz = 0; dz < 2; ++dz)
                for (uint64_t dy = 0; dy < 2; ++dy)
                    for (uint64_t dx = 0; dx < 2; ++dx) {
                        // Parent 1 has the children 2 and 3; in a row of 3 cells child 3 does not
                        // exist and is skipped.
                        const uint64_t x = 2 * std::get<0>(key) + dx, y = 2 * std::get<1>(key) + dy,
                                       z = 2 * std::get<2>(key) + dz;
                        if (x >= g.n[0] || y >= g.n[1] || z >= g.n[2])
                            continue;
                        // Rejecting a cell drops everything below it, which is right only while
                        // its box covers its children's boxes, as finish arranges.
                        const box3d& b = g.at(x, y, z);
                        if (!b.isEmpty() && seen(cameras, b))
                            next.insert({x, y, z});
                    }
        current = std::move(next);
    }
    // With a single grid the loop above does not run and the starting cell is still untested, so
    // it is tested here.
    if (grids_.size() == 1) {
        current.clear();
        const box3d& b = grids_[0].at(0, 0, 0);
        if (!b.isEmpty() && seen(cameras, b))
            current.insert({0, 0, 0});
    }
    // The block's own cells join without a camera test, and the set absorbs those already found.
    const Grid& g = grids_[0];
    for (int64_t z = std::max(block.z0, 0); z < block.z1 && static_cast<uint64_t>(z) < g.n[2]; ++z)
        for (int64_t y = std::max(block.y0, 0); y < block.y1 && static_cast<uint64_t>(y) < g.n[1]; ++y)
            for (int64_t x = std::max(block.x0, 0); x < block.x1 && static_cast<uint64_t>(x) < g.n[0]; ++x)
                if (!g.at(static_cast<uint64_t>(x), static_cast<uint64_t>(y), static_cast<uint64_t>(z))
                         .isEmpty())
                    current.insert(
                        {static_cast<uint64_t>(x), static_cast<uint64_t>(y), static_cast<uint64_t>(z)});
    return current;
}
