/*
 * Renders an orthomosaic or elevation model over a tile grid, one block of 2^b × 2^b tiles at a
 * time. renderMosaic walks the blocks row by row and writes level 0 alone, while renderPyramid
 * descends from each top tile through renderPyramidTile to the blocks and assembles coarser tiles
 * on the way back up. Both rely on the occupancy kept in the grid: it starts as an estimate that
 * picks what to render, and writeBlockTiles replaces it at level 0 with what the pixels show.
 * Coarser tiles must therefore be written after those below them. Blocks are rendered in sequence;
 * the tiles of a block are processed in parallel.
 */
#include "exports/raster/mosaic_rendering.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "document/image_operations/image_resampling.h"
#include "exports/raster/mosaic_exporter.h"
#include "exports/raster/mosaic_tile_files.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"

namespace raster_export {

namespace {

// One tile of a block, addressed twice: the offset cuts its pixels, the grid position (at the
// level being written) gives its occupancy and file name. With 4 × 4 tiles per block, offset (3,
// 2) in block (1, 0) is column 1 * 4 + 3 = 7 and row 0 * 4 + 2 = 2.
struct GridPosition {
    uint64_t x, y;         // tile offset inside the block image
    uint64_t column, row;  // grid position
};

// A tw × th view of the tile at (x, y) of a block image, sharing its pixels and channel roles.
template <class T>
std::unique_ptr<image<T>> tileView(image<T>* parent, uint64_t x, uint64_t y, uint64_t tw, uint64_t th) {
    // Colour and elevation are never rendered together, so one of the two parents is normally
    // null; its null view is skipped by the tile writers.
    if (!parent)
        return nullptr;
    const uint64_t channels = static_cast<uint64_t>(parent->channels);
    // The parent's stride is kept, so one row down in the view is one full block row down in
    // memory. The view must not outlive the block image.
    auto view = std::make_unique<image<T>>(tw, th, parent->channels, parent->row(y * th) + x * tw * channels,
                                           parent->stride);
    view->setChannelLayout(parent->channelLayout());
    return view;
}

// Level-b tiles with data below the tile (level, column, row), clipped to the grid.
uint64_t nonEmptyBlocksBelow(const TilePyramid& grid, int32_t blockLevel, int32_t level, uint64_t column,
                             uint64_t row) {
    // Needs level >= blockLevel. Level 4 over block level 2 gives n = 4, so column 1 covers block
    // columns 4 to 7, or just 4 and 5 when the grid has 6.
    const uint64_t n = uint64_t(1) << (level - blockLevel);
    const uint64_t columns = std::max<uint64_t>(1, grid.columnsAtLevel(blockLevel));
    const uint64_t rows = std::max<uint64_t>(1, grid.rowsAtLevel(blockLevel));
    uint64_t count = 0;
    for (uint64_t r = row * n; r < std::min(rows, row * n + n); ++r)
        for (uint64_t c = column * n; c < std::min(columns, column * n + n); ++c)
            count += grid.tileOccupancy(blockLevel, c, r) != TileOccupancy::Empty;
    return count;
}

// Level-b tiles with data in the whole grid.
uint64_t nonEmptyBlocks(const TilePyramid& grid, int32_t blockLevel) {
    // Serves as the progress total, so it has to be taken before the first block is written:
    // writing can turn tiles that were estimated to hold data into empty ones.
    const uint64_t columns = std::max<uint64_t>(1, grid.columnsAtLevel(blockLevel));
    const uint64_t rows = std::max<uint64_t>(1, grid.rowsAtLevel(blockLevel));
    uint64_t count = 0;
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c)
            count += grid.tileOccupancy(blockLevel, c, r) != TileOccupancy::Empty;
    return count;
}

// The block (b, column, row) rendered at full resolution.
template <class T>
bool renderBlock(MosaicExporter& exporter, ProgressCallback* progress, const TilePyramid& grid, int32_t b,
                 uint64_t column, uint64_t row, TileImages<T>& out) {
    double first[2], second[2];
    grid.tileBounds(b, column, row, first, second);
    // One block pixel is one level-0 pixel: with 256-pixel tiles and b = 3 the block is 256 << 3 =
    // 2048 pixels wide.
    const uint64_t w = grid.tileWidth << b, h = grid.tileHeight << b;
    MosaicBuilder& builder = exporter.builder;
    // The last 10 percent stay free for cutting and writing the tiles; the callers report 100
    // after that.
    ProgressCallbackAdaptor sub(progress, 0, 90, false);
    ProgressCallback* p = progress ? &sub : nullptr;
    if (exporter.kind == 0) {
        // The builder is shared by all blocks and takes these settings as state, so they are set
        // ahead of each render call.
        builder.fillHoles = exporter.fillHoles;
        builder.blendingMode = exporter.blendMode;
        builder.mosaicReduction = exporter.mosaicReduction;
        out.color = builder.renderTile<T>(w, h, first, second, p);
    } else {
        builder.minCameraCount = exporter.cropBorders ? 2 : 0;
        out.elevation = builder.renderDemTile(w, h, first, second, p);
    }
    // Just the image of the current kind can be set, so a null result from the builder is reported
    // as a failure.
    return out.color || out.elevation;
}

// Replaces each image that is present by one of half its size. The new image is complete before
// the old one is released, so both are in memory for a moment.
template <class T>
void halve(TileImages<T>& images, float nodata) {
    if (images.color)
        images.color = downsampleImageBox(images.color.get(), 2);
    if (images.elevation)
        images.elevation = downsampleImageNoData(images.elevation.get(), 2, nodata);
}

// Copies raw samples row by row, clipped to the target. Differing channel counts would shift the
// samples, so such a source is left out without an error.
template <class T>
void copyInto(const image<T>& source, image<T>& target, uint64_t x0, uint64_t y0) {
    if (source.channels != target.channels || x0 >= target.width || y0 >= target.height)
        return;
    // The check above keeps x0 and y0 inside the target, so these unsigned differences cannot wrap
    // around.
    const uint64_t rows = std::min(source.height, target.height - y0);
    const uint64_t cols = std::min(source.width, target.width - x0);
    const uint64_t channels = static_cast<uint64_t>(target.channels);
    for (uint64_t r = 0; r < rows; ++r)
        std::memcpy(target.row(y0 + r) + x0 * channels, source.row(r), cols * channels * sizeof(T));
}

// The tile's own images above the block level: transparent colour or nodata elevation.
template <class T>
TileImages<T> emptyTileImages(const MosaicExporter& exporter, uint64_t tw, uint64_t th) {
    TileImages<T> images;
    if (exporter.kind == 0) {
        // The layout is read from the builder, so setChannelLayout must have run first;
        // renderPyramidTile calls it on entry.
        const ChannelLayout& layout = exporter.builder.channelLayout;
        images.color = std::make_unique<image<T>>(tw, th, layout.count);
        // Zero in every channel includes alpha, so quadrants that receive no child stay
        // transparent and count as no data.
        std::fill(images.color->data, images.color->data + tw * th * static_cast<uint64_t>(layout.count),
                  T(0));
        images.color->setChannelLayout(layout);
    } else {
        images.elevation = std::make_unique<image<float>>(tw, th, 1);
        std::fill(images.elevation->data, images.elevation->data + tw * th, exporter.nodataValue);
    }
    return images;
}

// The listed tiles of a block image at a level, written in parallel; at level 0 each tile's exact
// occupancy is first taken from its pixels (each worker stores only its own tiles' bytes; the
// upper levels only read them). Archive members are encoded in parallel and stored afterwards in
// list order, so the archive is the same at any thread count. written counts the tiles written.
template <class T>
bool writeBlockTiles(MosaicExporter& exporter, TilePyramid& grid, int32_t level, TileImages<T>& block,
                     const std::vector<GridPosition>& tiles, uint64_t* written = nullptr) {
    const bool archive = !exporter.kmzPath.empty();
    // One slot per tile, so workers can fill their own without a lock and the list order survives.
    // It stays empty when tiles go to a directory.
    std::vector<std::vector<ArchiveEntry>> members(archive ? tiles.size() : 0);
    std::atomic<bool> failed{false};
    ParallelError error;
    // The loop index is signed for OpenMP. Tiles are handed out one at a time because their cost
    // varies: an empty one ends early, a full one has to be encoded.
    const int64_t count = static_cast<int64_t>(tiles.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < count; ++i) {
        // A break is not allowed in an OpenMP loop, so after a failure the remaining tiles are
        // passed over one by one.
        if (failed.load() || error.failed())
            continue;
        // An exception must not leave the parallel region, or the program would terminate; it is
        // stored here and raised again after the loop.
        try {
            const GridPosition& t = tiles[static_cast<size_t>(i)];
            const auto color = tileView(block.color.get(), t.x, t.y, grid.tileWidth, grid.tileHeight);
            const auto elevation = tileView(block.elevation.get(), t.x, t.y, grid.tileWidth, grid.tileHeight);
            if (level == 0)
                grid.setOccupancy(t.column, t.row,
                                  pixelOccupancy<T>(color.get(), elevation.get(), exporter.nodataValue));
            // A tile estimated to hold data can prove empty once its pixels are known, so the test
            // follows setOccupancy.
            if (grid.tileOccupancy(level, t.column, t.row) == TileOccupancy::Empty)
                continue;
            if (written) {
#pragma omp atomic
                ++*written;
            }
            const bool ok =
                archive ? encodeTileEntries(exporter, grid, level, t.column, t.row, color.get(),
                                            elevation.get(), members[static_cast<size_t>(i)])
                        : writeTile(exporter, grid, level, t.column, t.row, color.get(), elevation.get());
            if (!ok)
                failed = true;
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    // Nothing of this call has reached the archive yet, so a failed encoding adds none of these
    // tiles to it.
    if (failed)
        return false;
    for (const auto& entries : members)
        if (!writeArchiveEntries(exporter.zip, entries))
            return false;
    return true;
}

}  // namespace

// One pass feeds two flags: any becomes true at the first pixel with data, all becomes false at
// the first without. Three data pixels out of four give any = true, all = false, hence Partial.
// With both images null any stays false and the tile is Empty.
template <class T>
uint8_t pixelOccupancy(const image<T>* color, const image<float>* elevation, float nodata) {
    bool any = false, all = true;
    if (color && color->channels > 0) {
        const uint64_t channels = static_cast<uint64_t>(color->channels);
        for (uint64_t y = 0; y < color->height; ++y) {
            // Starts at the last channel of the first pixel and advances by whole pixels, so just
            // the last channel is read.
            const T* p = color->row(y) + channels - 1;
            for (uint64_t x = 0; x < color->width; ++x, p += channels) {
                // Written as a negated equality, so a NaN in a float image counts as data.
                const bool data = !(*p == T(0));
                any = any || data;
                all = all && data;
            }
        }
    }
    if (elevation) {
        for (uint64_t y = 0; y < elevation->height; ++y) {
            const float* p = elevation->row(y);
            for (uint64_t x = 0; x < elevation->width; ++x) {
                const bool data = p[x * static_cast<uint64_t>(elevation->channels)] != nodata;
                any = any || data;
                all = all && data;
            }
        }
    }
    if (!any)
        return TileOccupancy::Empty;
    return all ? TileOccupancy::Full : TileOccupancy::Partial;
}

template <class T>
bool renderMosaic(MosaicExporter& exporter, ProgressCallback* progress, TilePyramid& grid, int32_t b) {
    if (progress)
        progress->status("Rendering mosaic...");
    // Set before the first block, since rendering depends on the builder's layout.
    exporter.builder.setChannelLayout(exporter.channels);
    const uint64_t span = uint64_t(1) << b;
    const uint64_t columns = std::max<uint64_t>(1, grid.columnsAtLevel(b));
    const uint64_t rows = std::max<uint64_t>(1, grid.rowsAtLevel(b));
    const uint64_t blocks = nonEmptyBlocks(grid, b);
    uint64_t done = 0;
    for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < columns; ++c) {
            if (grid.tileOccupancy(b, c, r) == TileOccupancy::Empty)
                continue;
            // The division is reached for a non-empty block only, so blocks is at least 1. The
            // third of five blocks runs from 40 to 60 percent.
            const double lo = 100.0 * double(done) / double(blocks),
                         hi = 100.0 * double(done + 1) / double(blocks);
            ++done;
            ProgressCallbackAdaptor range(progress, lo, hi, false);
            ProgressCallback* p = progress ? &range : nullptr;
            TileImages<T> block;
            if (!renderBlock(exporter, p, grid, b, c, r, block))
                return false;
            std::vector<GridPosition> tiles;
            for (uint64_t y = 0; y < span; ++y)
                for (uint64_t x = 0; x < span; ++x) {
                    const uint64_t column = c * span + x, row = r * span + y;
                    // A block at the right or bottom edge reaches past the grid, so its outer
                    // positions are dropped before occupancy is asked for.
                    if (column < grid.columns && row < grid.rows &&
                        grid.tileOccupancy(0, column, row) != TileOccupancy::Empty)
                        tiles.push_back({x, y, column, row});
                }
            if (!writeBlockTiles(exporter, grid, 0, block, tiles))
                return false;
            // Occupancy is exact by now, so tiles that turned out empty, and were not written, get
            // no side files either.
            if (exporter.writeKml || exporter.writeWorld)
                for (const GridPosition& t : tiles)
                    if (grid.tileOccupancy(0, t.column, t.row) != TileOccupancy::Empty &&
                        !writeTileSideFiles(exporter, grid, t.column, t.row))
                        return false;
            if (p)
                p->progress(100);
        }
    return true;
}

template <class T>
bool renderPyramid(MosaicExporter& exporter, ProgressCallback* progress, TilePyramid& grid, int32_t b) {
    if (progress)
        progress->status("Rendering mosaic...");
    // With fewer levels than the block level needs, the walk starts at the blocks themselves and
    // renderPyramidTile goes straight to its block branch.
    const int32_t top = std::max(b, grid.levels - 1);
    const uint64_t blocks = nonEmptyBlocks(grid, b);
    const uint64_t columns = std::max<uint64_t>(1, grid.columnsAtLevel(top));
    const uint64_t rows = std::max<uint64_t>(1, grid.rowsAtLevel(top));
    uint64_t done = 0;
    for (uint64_t c = 0; c < columns; ++c)
        for (uint64_t r = 0; r < rows; ++r) {
            // Counted before this top tile is rendered, while the occupancy below it is still the
            // estimate that blocks was counted from; the shares then add up to the total.
            const uint64_t share = nonEmptyBlocksBelow(grid, b, top, c, r);
            const double lo = blocks ? 100.0 * double(done) / double(blocks) : 0;
            const double hi = blocks ? 100.0 * double(done + share) / double(blocks) : 100;
            done += share;
            ProgressCallbackAdaptor range(progress, lo, hi, false);
            TileImages<T> images;
            if (!renderPyramidTile(exporter, progress ? &range : nullptr, grid, b, top, c, r, images))
                return false;
        }
    return true;
}

template <class T>
bool writeRenderedBlock(MosaicExporter& exporter, TilePyramid& grid, int32_t b, uint64_t column, uint64_t row,
                        TileImages<T>& images) {
    const auto start = std::chrono::steady_clock::now();
    std::cout << "writing tiles... " << std::flush;
    // Each level is written before the image is halved for the next. With 256-pixel tiles and b =
    // 2, the 1024-pixel block gives up to 16 tiles, then 512 pixels give 4, then 256 pixels give
    // 1.
    for (int32_t f = 0; f <= b && f < grid.levels; ++f) {
        if (f > 0)
            halve(images, exporter.nodataValue);
        const uint64_t n = uint64_t(1) << (b - f);
        std::vector<GridPosition> tiles;
        for (uint64_t y = 0; y < n; ++y)
            for (uint64_t x = 0; x < n; ++x) {
                const uint64_t c = column * n + x, r = row * n + y;
                if (c < grid.columnsAtLevel(f) && r < grid.rowsAtLevel(f) &&
                    grid.tileOccupancy(f, c, r) != TileOccupancy::Empty)
                    tiles.push_back({x, y, c, r});
            }
        uint64_t written = 0;
        const bool ok = writeBlockTiles(exporter, grid, f, images, tiles, &written);
        std::cout << std::string(written, '*') << std::flush;
        if (!ok)
            return false;
    }
    std::cout << " done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

// Above the block level a tile is put together from four recursive calls, each of which writes its
// own subtree first; at the block level it is rendered. One child at a time is held per level, so
// memory grows with the depth and not with the size of the grid.
template <class T>
bool renderPyramidTile(MosaicExporter& exporter, ProgressCallback* progress, TilePyramid& grid, int32_t b,
                       int32_t level, uint64_t column, uint64_t row, TileImages<T>& result) {
    exporter.builder.setChannelLayout(exporter.channels);
    const uint64_t tw = grid.tileWidth, th = grid.tileHeight;
    if (level > b) {
        // All four shares are taken before any child renders, because rendering changes the
        // occupancy they are counted from.
        uint64_t shares[4], total = 0;
        for (int k = 0; k < 4; ++k)
            total += shares[k] =
                nonEmptyBlocksBelow(grid, b, level - 1, 2 * column + (k & 1), 2 * row + (k >> 1));
        TileImages<T> own = emptyTileImages<T>(exporter, tw, th);
        uint64_t done = 0;
        for (int k = 0; k < 4; ++k) {
            // Bit 0 of k picks the column, bit 1 the row. For tile (3, 1), k = 2 is child (6, 3),
            // the lower left quadrant.
            const uint64_t i = k & 1, j = k >> 1;
            const double lo = total ? 100.0 * double(done) / double(total) : 0;
            const double hi = total ? 100.0 * double(done + shares[k]) / double(total) : 100;
            done += shares[k];
            ProgressCallbackAdaptor range(progress, lo, hi, false);
            TileImages<T> child;
            if (!renderPyramidTile(exporter, progress ? &range : nullptr, grid, b, level - 1, 2 * column + i,
                                   2 * row + j, child))
                return false;
            if (child.color && own.color && child.color->channels != own.color->channels)
                continue;
            // A child of tw × th shrinks to tw / 2 × th / 2 and fills one quadrant. An empty block
            // returns no images, so its quadrant keeps the fill value.
            halve(child, exporter.nodataValue);
            if (child.color && own.color)
                copyInto(*child.color, *own.color, i * (tw / 2), j * (th / 2));
            if (child.elevation && own.elevation)
                copyInto(*child.elevation, *own.elevation, i * (tw / 2), j * (th / 2));
        }
        // Asked after the children are done, when the level-0 occupancy below this tile is exact.
        if (grid.tileOccupancy(level, column, row) != TileOccupancy::Empty &&
            !writeTile(exporter, grid, level, column, row, own.color.get(), own.elevation.get()))
            return false;
        result = std::move(own);
        return true;
    }

    // Success with result left untouched: the parent reads the null images as an empty quadrant.
    if (grid.tileOccupancy(b, column, row) == TileOccupancy::Empty)
        return true;
    if (exporter.kind == 1)
        std::cout << "rendering block" << std::endl;
    TileImages<T> images;
    if (!renderBlock(exporter, progress, grid, b, column, row, images))
        return false;
    if (!writeRenderedBlock(exporter, grid, b, column, row, images))
        return false;
    // writeRenderedBlock has halved these in place, so what goes up is the block-level tile and
    // not the full-resolution block.
    result = std::move(images);
    if (progress)
        progress->progress(100);
    return true;
}

// The template bodies live in this source file, so callers elsewhere can link against the listed
// sample types alone; a further type needs its own line below.
#define LUMAK_RASTER_RENDER_INSTANCES(T)                                                                   \
    template uint8_t pixelOccupancy<T>(const image<T>*, const image<float>*, float);                       \
    template bool renderMosaic<T>(MosaicExporter&, ProgressCallback*, TilePyramid&, int32_t);              \
    template bool renderPyramid<T>(MosaicExporter&, ProgressCallback*, TilePyramid&, int32_t);             \
    template bool renderPyramidTile<T>(MosaicExporter&, ProgressCallback*, TilePyramid&, int32_t, int32_t, \
                                       uint64_t, uint64_t, TileImages<T>&);

LUMAK_RASTER_RENDER_INSTANCES(unsigned char)
LUMAK_RASTER_RENDER_INSTANCES(unsigned short)
LUMAK_RASTER_RENDER_INSTANCES(float)

}  // namespace raster_export
