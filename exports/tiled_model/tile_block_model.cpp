/*
 * Turns the part of the dense cloud under one block of tiles into textured-ready tile meshes. The
 * block's cell range becomes a region in chunk coordinates, a Poisson surface is built there,
 * cropped and measured, and the measured area sets how many faces decimation may keep. The reduced
 * mesh then goes to parameterizeTiles, which fills the caller's records. Crop, measurement and
 * decimation must stay in that order, because the budget is meant for the surface that is kept.
 */
#include "exports/tiled_model/tile_block_model.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "exports/tiled_model/tile_cutting.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "processing/mesh/poisson_model_builder.h"
#include "processing/mesh/region_overlap.h"
#include "processing/texture/mesh_decimation.h"

double meshArea(const MeshModel& model) {
    const Mesh& mesh = model.mesh();
    double area = 0;
    for (const MeshFace& f : mesh.faces) {
        const MeshVertex& a = mesh.vertices[static_cast<size_t>(f.vertices[0])];
        const MeshVertex& b = mesh.vertices[static_cast<size_t>(f.vertices[1])];
        const MeshVertex& c = mesh.vertices[static_cast<size_t>(f.vertices[2])];
        // The cross product of two edges is twice the triangle's area as a vector, hence the half
        // below. A face with repeated or collinear corners adds 0.
        const vector3f u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
        const vector3f n = cross(u, v);
        area += 0.5f * std::sqrt(dot(n, n));
    }
    return area;
}

uint64_t tileFaceBudget(double area, double chunkScale, double pixelSize, double faceSize) {
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes.
    if (!(pixelSize > 0) || !(faceSize > 0))
        return 0;
    // Pixels per mesh unit. With scale 1 and pixel size 0.01 this is 100, so an area of 100 covers
    // 1,000,000 square pixels, and at 250 per face the budget is 4000.
    const double s = chunkScale / pixelSize;
    const double n = std::trunc(area * s * s / faceSize);
    if (!(n > 0))
        return 0;
    // The constant is 2^64. Converting a double that large to uint64_t is undefined, so the budget
    // saturates, which also covers infinity.
    return n >= 1.8446744073709552e19 ? UINT64_MAX : static_cast<uint64_t>(n);
}

bool buildTileBlockModel(const TiledModelExporter& exporter, const TileLevel& level, Frame& frame,
                         const vector3d& origin, const WorldTransform& worldTransform,
                         std::vector<TileMesh>& blockTiles, const TileBlock& block,
                         ProgressCallback* progress) {
    const auto& frameBase = frame.frameBase();
    if (!frameBase)
        return false;
    const Region chunkRegion = frameBase->region();
    const double chunkScale = frameBase->transform().scale();
    const box3d blockBox = cellBox(level, origin, block.x0, block.y0, block.z0, block.x1, block.y1, block.z1);
    Region blockRegion = worldBoxToRegion(blockBox, worldTransform);
    // Adds 3% of the block's size on each side. The tiles are later cropped to regions 2% larger
    // than their cells, so the outer tiles need surface beyond the block's edge.
    blockRegion.size = 1.06 * blockRegion.size;
    if (!regionsOverlap(blockRegion, chunkRegion))
        return true;

    // The scope below ends the builder's life before decimation starts, so its working data does
    // not add to the memory that step needs. Its progress range is 0 to 70, of which preparing
    // takes the first tenth, 0 to 7 overall.
    auto mesh = MeshModel::create();
    {
        ProgressCallbackAdaptor generating(progress, 0, 70, false);
        generating.status("Generating mesh...");
        PoissonModelBuilder builder;
        builder.region = blockRegion;
        builder.resolution = level.samplingDistance;
        builder.level = level.cloudLevel;
        builder.trim = true;
        builder.pointWeight = 0;
        ProgressCallbackAdaptor preparing(&generating, 0, 10, false);
        if (!builder.buildModelPoisson(frame, {}, &preparing))
            return false;
        ProgressCallbackAdaptor extracting(&generating, 10, 100, false);
        if (!builder.extractModel(*mesh, &extracting))
            return false;
    }
    // The enlarged block can reach past the chunk's region. Cropping before meshArea keeps surface
    // that is thrown away from raising the budget.
    mesh->cropToRegion(chunkRegion, level.samplingDistance * 0.1);
    mesh->meta()->setValue("model/resolution", doubleToString(level.samplingDistance));
    mesh->setHasColours(false);
    if (mesh->mesh().faces.empty())
        return true;

    const uint64_t budget = tileFaceBudget(meshArea(*mesh), chunkScale, level.pixelSize, exporter.face_size);
    auto decimated = MeshModel::create();
    {
        ProgressCallbackAdaptor decimating(progress, 70, 95, false);
        decimating.status("Decimating mesh...");
        // TileBlockModel tests read both face counts from this line by pattern, so its wording and
        // number order matter.
        std::cout << "decimating mesh (" << mesh->mesh().faces.size() << " -> " << budget << ")... "
                  << std::flush;
        const auto start = std::chrono::steady_clock::now();
        decimateModel(*mesh, *decimated, &decimating, budget);
        std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    }
    // The full surface is no longer needed and is released before the tiles make their own copies
    // of faces.
    mesh.reset();
    ProgressCallbackAdaptor cutting(progress, 95, 100, false);
    cutting.status("Parameterizing tiles...");
    return parameterizeTiles(exporter, level, *decimated, block, origin, worldTransform, blockTiles,
                             &cutting);
}
