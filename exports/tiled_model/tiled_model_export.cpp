#include "exports/tiled_model/tiled_model_export.h"

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "exports/tile_selector.h"
#include "exports/tiled_model/tile_block_model.h"
#include "exports/tiled_model/tile_index_builder.h"
#include "exports/tiled_model/tile_textures.h"
#include "exports/tiled_model/tile_writing.h"
#include "exports/tiled_model_file.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

matrix4d tileExportFrame(const FrameBase& chunk) {
    const ChunkTransform& transform = chunk.transform();
    matrix4d M = transform.matrix();
    CoordinateSystem crs = chunk.crs();
    if (!(transform.translationSet && transform.rotationSet && transform.scaleSet) || crs.isLocal() ||
        !crs.isValid())
        return M;
    const CoordinateSystem wgs = CoordinateSystem::fromString("EPSG::4326");
    if (crs.datum().canTransformTo(wgs.datum())) {
        M = multiplyMatrix4x4(datumTransform(crs.datum(), wgs.datum()), M);
        crs = wgs;
    }
    const vector3d c{M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
    return multiplyMatrix4x4(crs.localFrame(c), M);
}

std::set<int32_t> selectModelCameras(const TiledModelExporter&, const Frame& frame, const matrix4d& matrix,
                                     const box3d& box) {
    const Region region = worldBoxToRegion(box, WorldTransform(matrix));
    std::set<int32_t> keys;
    for (const auto& camera : frame.cameras()) {
        const auto& base = camera->base();
        if (base && base->enabled() && base->aligned() && base->seesRegion(region))
            keys.insert(base->key());
    }
    return keys;
}

std::string makeTileCacheFolder(const std::string& outputPath) {
    std::string pattern = outputPath + ".cache-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return std::string();
    return std::string(buffer.data());
}

bool processTileLevel(const TiledModelExporter& exporter, TileLevel& level, Frame& frame, const box3d& box,
                      const WorldTransform& worldTransform, ProgressCallback* progress,
                      TiledModelWriter& writer, const std::string& cacheFolder, box3d& writtenBox) {
    const uint64_t cells = level.nx * level.ny * level.nz;
    level.entries.assign(cells, TileEntry());
    std::vector<TileMesh> tiles(cells);
    const std::vector<TileBlock> blocks = levelBlocks(level, exporter.tile_size);
    const double h = static_cast<double>(blocks.size());

    for (size_t c = 0; c < blocks.size(); ++c) {
        const TileBlock& b = blocks[c];
        ProgressCallbackAdaptor pass(progress, 0, 50, false);
        ProgressCallbackAdaptor part(&pass, c * 100 / h, (c + 1) * 100 / h, false);
        const uint64_t bx = static_cast<uint64_t>(b.x1 - b.x0), by = static_cast<uint64_t>(b.y1 - b.y0),
                       bz = static_cast<uint64_t>(b.z1 - b.z0);
        std::vector<TileMesh> blockTiles(bx * by * bz);
        if (!buildTileBlockModel(exporter, level, frame, box.min, worldTransform, blockTiles, b, &part))
            return false;
        for (uint64_t l = 0; l < bz; ++l)
            for (uint64_t j = 0; j < by; ++j)
                for (uint64_t i = 0; i < bx; ++i)
                    tiles[(b.x0 + i) + level.nx * ((b.y0 + j) + level.ny * (b.z0 + l))] =
                        std::move(blockTiles[i + bx * (j + by * l)]);
    }

    std::cout << "initializing selector... " << std::flush;
    auto start = std::chrono::steady_clock::now();
    TileSelector selector;
    selector.reset(level.nx, level.ny, level.nz);
    for (uint64_t z = 0; z < level.nz; ++z)
        for (uint64_t y = 0; y < level.ny; ++y)
            for (uint64_t x = 0; x < level.nx; ++x) {
                const TileMesh& t = tiles[x + level.nx * (y + level.ny * z)];
                selector.setTileBox(x, y, z, t.mesh ? t.box : box3d::empty());
            }
    selector.build(worldTransform);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;

    for (size_t c = 0; c < blocks.size(); ++c) {
        ProgressCallbackAdaptor pass(progress, 50, 100, false);
        ProgressCallbackAdaptor part(&pass, c * 100 / h, (c + 1) * 100 / h, false);
        if (!writeTileBlock(exporter, level, frame, box.min, worldTransform, tiles, blocks[c], writer,
                            cacheFolder, &part, selector))
            return false;
    }
    for (const TileMesh& t : tiles)
        expandBoundingBox(writtenBox, t.box);
    return true;
}

bool TiledModelExporter::exportModelTiles(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || !frame->chunk() || !frame->frameBase())
        return false;
    const auto cloud = frame->denseCloud();
    if (!cloud)
        return false;
    const FrameBase& chunk = *frame->frameBase();

    matrix4d M = tileExportFrame(chunk);
    double p = pixel_size;
    if (p == 0) {
        p = chunk.transform().scale() * frame->mosaicResolution(progress);
        if (p == 0)
            return false;
    }
    const Region region = chunk.region();
    box3d box = cloud->boundsOf(M, &region);
    // An empty region leaves the box inverted (or non-finite): nothing to tile.
    for (int a = 0; a < 3; ++a)
        if (!(box.min[a] <= box.max[a]) || !std::isfinite(box.min[a]) || !std::isfinite(box.max[a])) {
            std::cout << "no dense cloud points in the region" << std::endl;
            return false;
        }
    matrix4d T;
    for (int i = 0; i < 4; ++i)
        T(i, i) = 1;
    for (int a = 0; a < 3; ++a)
        T(a, 3) = -box.min[a];
    M = multiplyMatrix4x4(T, M);
    for (int a = 0; a < 3; ++a) {
        const double e = box.max[a] - box.min[a];
        box.min[a] = -0.1 * e;
        box.max[a] = 1.1 * e;
    }

    const std::string resolutionText =
        cloud->meta() ? cloud->meta()->value("dense_cloud/resolution", "") : "";
    if (resolutionText.empty())
        return false;
    // The resolution sets every level's sampling distance: nothing to build from without a usable one.
    const double r = parseDouble(resolutionText);
    if (!(r > 0) || !std::isfinite(r))
        return false;
    std::vector<TileLevel> levels;
    if (!computeTileLevels(*this, box, p, r, cloud->depth(), levels))
        return false;
    cameras = selectModelCameras(*this, *frame, M, box);
    std::cout << "selected " << cameras.size() << " cameras" << std::endl;

    // The output is opened before the working folder is made beside it, so that a folder that
    // cannot be written is reported for the file the user named.
    utf8::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        std::cout << "can't create file: " << path << std::endl;
        return false;
    }
    TiledModelWriter writer(file);
    if (!writer.writeHeader()) {
        std::cout << "can't save header: " << path << std::endl;
        return false;
    }
    const std::string cacheFolder = makeTileCacheFolder(path);
    if (cacheFolder.empty()) {
        std::cout << "can't create working folder: " << path << ".cache-XXXXXX" << std::endl;
        return false;
    }
    {
        ProgressCallbackAdaptor preprocessing(progress, 0, 5, false);
        if (!preprocessTileImages(*this, *frame, static_cast<int32_t>(levels.size()), cacheFolder,
                                  &preprocessing))
            return false;
    }

    double total = 0;
    for (const TileLevel& level : levels)
        total += static_cast<double>(level.nx * level.ny * level.nz);
    box3d writtenBox = box3d::empty();
    double done = 0;
    const WorldTransform wt(M);
    for (size_t i = 0; i < levels.size(); ++i) {
        std::cout << "level " << i << std::endl;
        const double cells = static_cast<double>(levels[i].nx * levels[i].ny * levels[i].nz);
        ProgressCallbackAdaptor building(progress, 5, 100, false);
        ProgressCallbackAdaptor part(&building, done * 100 / total, (done + cells) * 100 / total, false);
        if (!processTileLevel(*this, levels[i], *frame, box, wt, &part, writer, cacheFolder, writtenBox))
            return false;
        done += cells;
    }
    if (!saveTileIndex(*this, chunk, levels, box, M, writtenBox, writer)) {
        std::cout << "can't save index: " << path << std::endl;
        return false;
    }
    file.close();
    if (!file) {
        std::cout << "can't save index: " << path << std::endl;
        return false;
    }
    std::error_code error;
    std::filesystem::remove_all(cacheFolder, error);
    return true;
}
