/*
 * Turns the built tiles of one block into bytes in the output file. writeTileBlock picks cameras,
 * then the cells they call for, and splits those cells into the block's own tiles and the ones
 * around it; both groups go into blending, but only the first is encoded and written. Encoding
 * runs in parallel into memory and appending is serial, so file order depends on mortonOrder alone
 * and not on thread timing. The tile list, mesh list and encoded strings share one index and must
 * stay the same length. Offsets reach level.entries only as bytes are accepted by the writer.
 */
#include "exports/tiled_model/tile_writing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <tuple>

#include "document/frame.h"
#include "document/products/memory_stream.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/tie_points/world_transform.h"
#include "exports/tile_selector.h"
#include "exports/tiled_model/tile_textures.h"
#include "exports/tiled_model_file.h"
#include "formats/mesh/tls_tile_writer.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"

// For x from 8 to 24, i = 4 gives (0 + 1) << 4 = 16, short of 24, while i = 5 gives 32 and fits,
// so the level is 5 although the block is only 16 wide.
int32_t blockRootLevel(const TileBlock& block) {
    // The bounds are widened to 64 bits because the shifted value can reach 2^31, which a signed
    // 32-bit integer cannot hold.
    const int64_t b0[3] = {block.x0, block.y0, block.z0}, b1[3] = {block.x1, block.y1, block.z1};
    for (int32_t i = 0; i < 32; ++i) {
        bool fits = true;
        for (int a = 0; a < 3; ++a)
            fits = fits && (((b0[a] >> i) + 1) << i) >= b1[a];
        if (fits)
            return i;
    }
    // Not reached for non-negative bounds up to 2^31, since the cell at i = 31 already covers
    // them.
    return 32;
}

uint64_t mortonCode(uint64_t dx, uint64_t dy, uint64_t dz, int32_t bits) {
    uint64_t code = 0;
    // The second condition keeps the shifts below 64, where they would be undefined: the last k is
    // 20, whose z bit lands at 62. Offsets (3, 1, 0) give 1 + 8 from x and 2 from y, so 11.
    for (int32_t k = 0; k < bits && 3 * k + 2 < 64; ++k) {
        code |= ((dx >> k) & 1) << (3 * k);
        code |= ((dy >> k) & 1) << (3 * k + 1);
        code |= ((dz >> k) & 1) << (3 * k + 2);
    }
    return code;
}

std::vector<std::array<uint64_t, 3>> mortonOrder(const TileBlock& block,
                                                 std::vector<std::array<uint64_t, 3>> tiles) {
    const int32_t i = blockRootLevel(block);
    // Shifting down and back clears the low i bits, so a start of 8 at level 5 has its root at 0.
    // Tiles must not lie below this corner, because the offsets are unsigned and would wrap.
    const uint64_t root[3] = {static_cast<uint64_t>(block.x0 >> i) << i,
                              static_cast<uint64_t>(block.y0 >> i) << i,
                              static_cast<uint64_t>(block.z0 >> i) << i};
    using Keyed = std::pair<uint64_t, std::array<uint64_t, 3>>;
    std::vector<Keyed> keyed;
    keyed.reserve(tiles.size());
    for (const auto& t : tiles)
        keyed.push_back({mortonCode(t[0] - root[0], t[1] - root[1], t[2] - root[2], i), t});
    // Pairs compare by code first and by coordinates second, which settles the order if two codes
    // are equal.
    std::stable_sort(keyed.begin(), keyed.end());
    for (size_t k = 0; k < keyed.size(); ++k)
        tiles[k] = keyed[k].second;
    return tiles;
}

bool encodeTile(const TiledModelExporter& exporter, MeshModel& tileMesh, const WorldTransform& worldTransform,
                std::string& bytes) {
    MeshWriterTLS writer;
    writer.transform = &worldTransform;
    writer.normals = false;
    writer.colors = false;
    writer.uv = true;
    writer.textureFormat = exporter.texture_format;
    memorystream stream(std::ios::out | std::ios::binary);
    const bool ok = writeTlsTile(writer, tileMesh, stream, nullptr);
    // On failure the caller's string keeps its former contents.
    if (ok)
        bytes = stream.str();
    // Signals are blocked before the textures go, since writeTileBlock calls this from worker
    // threads; they stay blocked on return.
    tileMesh.blockSignals(true);
    tileMesh.removeTextures();
    return ok;
}

bool writeTileBlock(const TiledModelExporter& exporter, TileLevel& level, const Frame& frame, const vector3d&,
                    const WorldTransform& worldTransform, const std::vector<TileMesh>& levelTiles,
                    const TileBlock& block, TileStreamWriter& writer, const std::string& cacheFolder,
                    ProgressCallback* progress, const TileSelector& selector) {
    auto start = std::chrono::steady_clock::now();
    const std::set<int32_t> blockCameras = selector.selectCameras(frame, exporter.cameras, block);
    std::cout << "selected " << blockCameras.size() << " cameras in " << secondsSince(start) << " sec"
              << std::endl;
    const auto cameras = frame.camerasByKeys(blockCameras);

    start = std::chrono::steady_clock::now();
    const auto selected = selector.selectCells(cameras, block);
    std::vector<std::array<uint64_t, 3>> inside, outside;
    for (const auto& key : selected) {
        const std::array<uint64_t, 3> t{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
        // The upper bounds are exclusive: with x from 16 to 32, tile 32 counts as outside.
        const bool in = t[0] >= static_cast<uint64_t>(block.x0) && t[0] < static_cast<uint64_t>(block.x1) &&
                        t[1] >= static_cast<uint64_t>(block.y0) && t[1] < static_cast<uint64_t>(block.y1) &&
                        t[2] >= static_cast<uint64_t>(block.z0) && t[2] < static_cast<uint64_t>(block.z1);
        (in ? inside : outside).push_back(t);
    }
    inside = mortonOrder(block, std::move(inside));
    std::cout << "selected " << selected.size() << " blocks in " << secondsSince(start) << " sec"
              << std::endl;

    // Looks a tile up in the level's flat array, x fastest: with nx = 4 and ny = 3, tile (1, 2, 1)
    // is at 1 + 4 * (2 + 3 * 1) = 21. A missing mesh is returned as null and still pushed, so that
    // mesh k keeps belonging to tile k.
    const auto meshOf = [&](const std::array<uint64_t, 3>& t) {
        const auto& m = levelTiles[t[0] + level.nx * (t[1] + level.ny * t[2])].mesh;
        if (!m)
            std::cout << "warning: missing model for active block" << std::endl;
        return m;
    };
    std::vector<std::shared_ptr<MeshModel>> insideMeshes, outsideMeshes;
    for (const auto& t : inside)
        insideMeshes.push_back(meshOf(t));
    for (const auto& t : outside)
        outsideMeshes.push_back(meshOf(t));
    std::vector<std::string> imagePaths;
    for (const auto& camera : cameras)
        imagePaths.push_back(tileImagePath(cacheFolder, camera->key()));

    {
        ProgressCallbackAdaptor blending(progress, 0, 80, false);
        if (!blendTileTextures(exporter, insideMeshes, outsideMeshes, cameras, imagePaths, level.scale,
                               &blending))
            return false;
    }
    if (progress)
        progress->status("Writing tiles...");
    std::cout << "writing " << inside.size() << " tiles... " << std::flush;
    start = std::chrono::steady_clock::now();
    // Each iteration writes only its own string, so the threads need no lock; the shared failure
    // flag is atomic.
    std::vector<std::string> encoded(inside.size());
    std::atomic<bool> ok{true};
    const long long count = static_cast<long long>(inside.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long long k = 0; k < count; ++k) {
        const auto& mesh = insideMeshes[static_cast<size_t>(k)];
        if (mesh && !encodeTile(exporter, *mesh, worldTransform, encoded[static_cast<size_t>(k)]))
            ok = false;
    }
    // Checked before the first append, so one failed tile keeps the whole block out of the file.
    if (!ok)
        return false;
    for (size_t k = 0; k < inside.size(); ++k) {
        if (!insideMeshes[k])
            continue;
        const auto& t = inside[k];
        TileEntry& entry = level.entries[t[0] + level.nx * (t[1] + level.ny * t[2])];
        const uint64_t at = writer.position();
        // The size is tested before writing because the entry stores it in 32 bits. The entry
        // itself is filled only after the write succeeds.
        if (encoded[k].size() > UINT32_MAX || !writer.writeBytes(encoded[k])) {
            std::cout << std::endl << "can't write tile" << std::endl;
            return false;
        }
        entry.offset = at;
        entry.size = static_cast<uint32_t>(writer.position() - at);
    }
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    if (progress)
        progress->progress(100);
    return true;
}
