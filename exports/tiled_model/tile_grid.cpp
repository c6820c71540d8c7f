/*
 * Plans the tile grid of an export by arithmetic alone, with no state kept between calls. The box
 * and pixel size first become levels of detail, then each level is cut into blocks whose edge
 * depends only on the tile size and the pixel budget. The block count is worked out separately,
 * without building levels, so its checks and formulas repeat those of the level planning and the
 * two must change together. The remaining functions turn cell ranges into export boxes and an
 * export box into an oriented region of the chunk.
 */
#include "exports/tiled_model/tile_grid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>

#include "document/tie_points/world_transform.h"

namespace {

constexpr uint64_t kMaxAxisTiles = uint64_t(1) << 30;

// trunc(d / s + 1), or 0 when it does not fit the axis cap.
uint64_t axisTiles(double d, double s) {
    // The added 1 gives an extent of 0 one tile and an exact multiple one more: 10 / 2.56 gives 4,
    // 8 / 4 gives 3.
    const double n = std::trunc(d / s + 1);
    // Written as !(n >= 1) so that NaN is refused too. The test must precede the cast, as
    // converting an out-of-range double to an integer is undefined.
    if (!(n >= 1) || n > static_cast<double>(kMaxAxisTiles))
        return 0;
    return static_cast<uint64_t>(n);
}

bool gridFits(uint64_t nx, uint64_t ny, uint64_t nz) {
    if (nx == 0 || ny == 0 || nz == 0)
        return false;
    uint64_t xy = 0, all = 0;
    if (__builtin_mul_overflow(nx, ny, &xy) || __builtin_mul_overflow(xy, nz, &all))
        return false;
    // A level may need one TileMesh per cell, and an array cannot exceed PTRDIFF_MAX bytes.
    // Checking the finest grid is enough, since coarser levels have no more tiles on any axis.
    return all <= PTRDIFF_MAX / sizeof(TileMesh);
}

}  // namespace

bool computeTileLevels(const TiledModelExporter& exporter, const box3d& box, double pixelSize,
                       double resolution, int32_t cloudDepth, std::vector<TileLevel>& levels) {
    const auto overflow = [] {
        std::cout << "Grid size overflow" << std::endl;
        return false;
    };
    const int32_t t = exporter.tile_size;
    const double p = pixelSize;
    const double d[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    // !(p > 0) also refuses NaN, which p <= 0 would let through.
    if (t <= 0 || !(p > 0) || !std::isfinite(p))
        return overflow();
    const double limit = t * p * 1.8446744073709552e19;
    for (double e : d)
        if (!std::isfinite(e) || e < 0 || e > limit)
            return overflow();
    const bool flat = exporter.lod_type == 0;
    const double s0 = t * p;
    const uint64_t nx = axisTiles(d[0], s0), ny = axisTiles(d[1], s0), nz = flat ? 1 : axisTiles(d[2], s0);
    if (!gridFits(nx, ny, nz))
        return overflow();
    int32_t L = 1;
    if (exporter.build_lod) {
        const uint64_t m = std::max(nx, std::max(ny, nz));
        // Stops at the first L with 2^(L-1) >= m, which leaves one tile on the coarsest level: m =
        // 4 gives 3 levels, m = 5 gives 4. With m at most 2^30, L stays within 31 and the 32-bit
        // level scale holds.
        while (m > 1 && (uint64_t(1) << (L - 1)) < m)
            ++L;
    }
    std::cout << "grid: " << nx << "x" << ny << "x" << nz << " (" << L << " levels)" << std::endl;

    // Built aside so that the caller's levels are replaced only on success.
    std::vector<TileLevel> out(static_cast<size_t>(L));
    for (int32_t k = 0; k < L; ++k) {
        // k counts up from the finest level, while the vector starts with the coarsest.
        TileLevel& level = out[static_cast<size_t>(L - 1 - k)];
        level.pixelSize = p * std::ldexp(1.0, k);
        const double s = t * level.pixelSize;
        level.nx = axisTiles(d[0], s);
        level.ny = axisTiles(d[1], s);
        level.nz = flat ? 1 : axisTiles(d[2], s);
        level.cloudLevel = std::max(cloudDepth - 1 - k, 0);
        level.scale = int32_t(1) << k;
        // The distance doubles only while no coarser cloud level is left to take. At cloudDepth 3,
        // k = 0 .. 4 uses cloud levels 2, 1, 0, 0, 0 and factors 1, 2, 4, 4, 4.
        level.samplingDistance =
            resolution * 1.0666666666666667 * std::ldexp(1.0, cloudDepth - 1 - level.cloudLevel);
        level.tileSizeX = level.tileSizeY = s;
        level.tileSizeZ = flat ? d[2] : s;
    }
    levels = std::move(out);
    return true;
}

// Refusals return UINT64_MAX, so a caller comparing the count with a limit sees a refused grid as
// too large.
uint64_t countTileBlocks(const TiledModelExporter& exporter, const box3d& box, double pixelSize,
                         int32_t blockPixels) {
    constexpr uint64_t kUnknown = UINT64_MAX;
    const int32_t t = exporter.tile_size;
    const double p = pixelSize;
    const double d[3] = {box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    if (t <= 0 || !(p > 0) || !std::isfinite(p))
        return kUnknown;
    const double limit = t * p * 1.8446744073709552e19;
    for (double e : d)
        if (!std::isfinite(e) || e < 0 || e > limit)
            return kUnknown;
    const bool flat = exporter.lod_type == 0;
    const double s0 = t * p;
    const uint64_t nx = axisTiles(d[0], s0), ny = axisTiles(d[1], s0), nz = flat ? 1 : axisTiles(d[2], s0);
    if (!gridFits(nx, ny, nz))
        return kUnknown;
    int32_t L = 1;
    if (exporter.build_lod) {
        const uint64_t m = std::max(nx, std::max(ny, nz));
        while (m > 1 && (uint64_t(1) << (L - 1)) < m)
            ++L;
    }
    const uint64_t B = blockTiles(t, blockPixels);
    uint64_t total = 0;
    for (int32_t k = 0; k < L; ++k) {
        // Same product as in computeTileLevels, so both get the same tile counts at exact
        // multiples.
        const double s = t * (p * std::ldexp(1.0, k));
        const uint64_t n[3] = {axisTiles(d[0], s), axisTiles(d[1], s), flat ? 1 : axisTiles(d[2], s)};
        uint64_t blocks = 1;
        // Rounds up to count the clipped block at the edge: 20 cells with B = 16 give (20 + 15) /
        // 16 = 2.
        for (const uint64_t cells : n)
            if (__builtin_mul_overflow(blocks, (cells + B - 1) / B, &blocks))
                return kUnknown;
        if (__builtin_add_overflow(total, blocks, &total))
            return kUnknown;
    }
    return total;
}

uint64_t blockTiles(int32_t tileSize, int32_t blockPixels) {
    // A negative edge turns into a huge unsigned value and so takes the one-tile return below. The
    // 64-bit type keeps 2·t from overflowing.
    const uint64_t t = static_cast<uint32_t>(tileSize);
    const uint64_t P = static_cast<uint32_t>(std::max(blockPixels, 1));
    if (t == 0 || 2 * t > P)
        return 1;
    uint64_t B = 1;
    // On exit t·B still fits the budget and 2·t·B does not. For t = 300, P = 4096 B goes 1, 2, 4,
    // 8 and stops, as 4800 > 4096; the block spans 2400 pixels.
    while (2 * t * B <= P)
        B *= 2;
    return B;
}

std::vector<TileBlock> levelBlocks(const TileLevel& level, int32_t tileSize, int32_t blockPixels) {
    const uint64_t B = blockTiles(tileSize, blockPixels);
    std::vector<TileBlock> blocks;
    for (uint64_t z = 0; z < level.nz; z += B)
        for (uint64_t y = 0; y < level.ny; y += B)
            for (uint64_t x = 0; x < level.nx; x += B) {
                TileBlock b;
                b.x0 = static_cast<int32_t>(x);
                b.y0 = static_cast<int32_t>(y);
                b.z0 = static_cast<int32_t>(z);
                // Clips the last block to the grid: nx = 20 with B = 16 gives [0, 16) and [16,
                // 20). The casts rely on the axis cap of 2^30.
                b.x1 = static_cast<int32_t>(std::min(x + B, level.nx));
                b.y1 = static_cast<int32_t>(std::min(y + B, level.ny));
                b.z1 = static_cast<int32_t>(std::min(z + B, level.nz));
                blocks.push_back(b);
            }
    return blocks;
}

Region worldBoxToRegion(const box3d& box, const WorldTransform& wt) {
    // The export transform is plain: its local matrix is the matrix itself everywhere.
    const matrix4d Li = invertMatrix4x4(wt.matrix());
    const vector3d c = 0.5 * (box.min + box.max);
    Region region;
    region.center = transformPointProjective(Li, c);
    region.rotation = rotationWithoutScale(Li);
    const vector3d d = box.max - box.min;
    vector3d a;
    // The diagonal is a direction, so only the linear part of the inverse applies, without the
    // shift.
    for (int i = 0; i < 3; ++i)
        a[i] = Li(i, 0) * d.x + Li(i, 1) * d.y + Li(i, 2) * d.z;
    for (int i = 0; i < 3; ++i) {
        const matrix3d& R = region.rotation;
        // Projects the diagonal onto the region's axes, the columns of R. One diagonal is enough
        // while the transform is a rotation with a single scale: at scale 2, extents (4, 2, 1)
        // become (2, 1, 0.5) whatever the turn.
        region.size[i] = R(0, i) * a.x + R(1, i) * a.y + R(2, i) * a.z;
    }
    return region;
}

// Bounds are computed from the index, not by adding up tile sizes, so the upper bound of one cell
// equals the lower bound of the next exactly.
box3d cellBox(const TileLevel& level, const vector3d& origin, int64_t i0, int64_t j0, int64_t l0, int64_t i1,
              int64_t j1, int64_t l1) {
    box3d b;
    b.min = origin + vector3d{static_cast<double>(i0) * level.tileSizeX,
                              static_cast<double>(j0) * level.tileSizeY,
                              static_cast<double>(l0) * level.tileSizeZ};
    b.max = origin + vector3d{static_cast<double>(i1) * level.tileSizeX,
                              static_cast<double>(j1) * level.tileSizeY,
                              static_cast<double>(l1) * level.tileSizeZ};
    return b;
}
