/*
 * Takes a mosaic export from its settings to finished files: it prepares the renderer, settles
 * region, pixel size and tile grid, marks the occupied blocks, optionally balances the photos'
 * colours, and renders in the chosen sample type. MosaicExporter::run drives these steps in a
 * fixed order, since each uses what earlier ones stored in the exporter, its builder or the grid.
 * Checks that can refuse the export stand ahead of the costly work where possible. With an archive
 * path set, the zip is opened just before rendering and closed after its overlay is written.
 */
#include "exports/raster/mosaic_exporter.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "exports/raster/mosaic_rendering.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/written_names.h"
#include "processing/ortho/tiles/pyramid_occupancy.h"
#include "processing/texture/photo_problems.h"
#include "processing/texture/radiometric_correction.h"

namespace raster_export {

// A JPEG frame header stores width and height in 16 bits, hence 65535; the other formats get the
// 32-bit limit.
uint64_t formatLimit(int exportFormat) {
    return exportFormat == TileFormat::Jpeg || exportFormat == TileFormat::JpegWhenFull ? 65535u
                                                                                        : 4294967295u;
}

// Counts whole pixels and drops a remainder: 10.7 units at 0.5 per pixel give 21.4, so 21. The
// outputs are set only on success, and an inverted region fails because its quotient is negative.
bool rasterSize(const double region[4], double dx, double dy, uint64_t& width, uint64_t& height) {
    // 2^64 itself does not fit the count; comparing the quotient catches it, and NaN fails the
    // positive tests.
    constexpr double kLimit = 18446744073709551616.0;
    if (!(dx > 0) || !(dy > 0))
        return false;
    const double w = (region[2] - region[0]) / dx, h = (region[3] - region[1]) / dy;
    if (!(w >= 0 && w < kLimit) || !(h >= 0 && h < kLimit))
        return false;
    width = static_cast<uint64_t>(w);
    height = static_cast<uint64_t>(h);
    return true;
}

// A tile size of 0 stands for the whole raster, so an empty raster fails here instead of dividing
// by zero.
bool tileGrid(uint64_t width, uint64_t height, uint64_t tw, uint64_t th, uint64_t& columns, uint64_t& rows) {
    if (tw == 0)
        tw = width;
    if (th == 0)
        th = height;
    if (tw == 0 || th == 0)
        return false;
    // Rounds up without the overflow that adding tw - 1 could cause: 1000 pixels in tiles of 256
    // give 3 + 1 = 4 columns.
    columns = width / tw + (width % tw != 0);
    rows = height / th + (height % th != 0);
    // Dividing the limit avoids a product that could wrap around; rows is tested for 0 before it
    // becomes the divisor.
    return columns != 0 && rows != 0 && columns <= kMaxTiles / rows;
}

}  // namespace raster_export

namespace {

bool isTransverseMercatorSouth(const CoordinateSystem& crs) {
    return crs.isProjected() && crs.method == MethodTransverseMercatorSouth;
}

// The centre of the frame's model box under the chunk transform, or the transform's origin.
vector3d modelCentre(const Chunk& chunk, uint64_t frameIndex) {
    const matrix4d M = chunk.frameBase()->transform().matrix();
    // Dividing by M(3, 3) turns the homogeneous translation into a point. It stays the answer when
    // the frame, the model or its vertices are missing.
    vector3d c(M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3));
    const auto frame = chunk.frameAt(frameIndex);
    const auto model = frame ? frame->model() : nullptr;
    if (model && !model->mesh().vertices.empty()) {
        const box3f box = meshBoundingBox(model->mesh().vertices);
        // Widening to double before the addition keeps the sum from being rounded to float. The
        // centre is still in model coordinates and is moved by the transform afterwards.
        const vector3d mid(0.5 * (double(box.min.x) + box.max.x), 0.5 * (double(box.min.y) + box.max.y),
                           0.5 * (double(box.min.z) + box.max.z));
        c = transformPointProjective(M, mid);
    }
    return c;
}

}  // namespace

MosaicExporter::MosaicExporter(const std::shared_ptr<Chunk>& chunk, uint64_t frameIndex)
    : chunk(chunk), frameIndex(frameIndex) {
    // The region starts inverted, minimum above maximum, so that it holds no ground until the
    // caller, estimateRegion or run fills it.
    region[0] = region[1] = DBL_MAX;
    region[2] = region[3] = -DBL_MAX;
    // The builder gets a plain pointer; the exporter's own chunk member keeps the object alive. A
    // null chunk is accepted here and turned away by run and estimateRegion.
    builder.chunk = chunk.get();
    builder.frameIndex = frameIndex;
}

bool MosaicExporter::prepareRenderer() {
    std::cout << "initializing renderer... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    // A non-zero projection type renders through the 4 x 4 planar matrix, which cannot fail here;
    // type 0 goes through crs, which the builder may refuse.
    if (projectionType != 0) {
        matrix4d P;
        std::copy(planarMatrix, planarMatrix + 16, P.m);
        builder.prepareLocal(P);
    } else if (!builder.prepareProjected(crs)) {
        return false;
    }
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

// Turns a wanted pixel count for the longer side into a pixel size when sizeType is 1, and
// otherwise leaves the resolutions alone. It reads region, so the region has to be final by then.
bool MosaicExporter::settlePixelSize() {
    if (sizeType != 1)
        return true;
    double sx = 1, sy = 1;
    if (projectionType == 0) {
        const auto scale = crs.unitScale(modelCentre(*chunk, frameIndex));
        sx = scale[0], sy = scale[1];
    }
    // Both sides are compared after scaling, and dividing the common size by each scale keeps
    // pixels square in scaled units. With scales of 1, a region of 512 x 256 and dimension 1024
    // give m = max(0.5, 0.25) = 0.5, a raster of 1024 x 512.
    const double m =
        std::max({0.0, (region[2] - region[0]) * sx / dimension, (region[3] - region[1]) * sy / dimension});
    resolutionX = m / sx;
    resolutionY = m / sy;
    return true;
}

namespace {

// The cameras a mosaic is blended from: enabled, calibrated and aligned.
std::vector<std::shared_ptr<Camera>> mosaicCameras(const Frame& frame) {
    std::vector<std::shared_ptr<Camera>> cameras;
    for (size_t i = 0; i < frame.cameraCount(); ++i) {
        const auto camera = frame.cameraAt(i);
        if (!camera)
            continue;
        const auto& base = *camera->base();
        if (base.enabled() && base.hasSensor() && base.aligned())
            cameras.push_back(camera);
    }
    return cameras;
}

}  // namespace

// Estimates one correction per camera over the same selection that checkPhotos uses and hands the
// results to the builder, so it has to run before rendering. A failed estimate ends the export.
bool MosaicExporter::applyColorCorrection(ProgressCallback* progress) {
    if (progress)
        progress->status("Calculating color correction...");
    const auto frame = chunk->frameAt(frameIndex);
    if (!frame)
        return false;
    const std::vector<std::shared_ptr<Camera>> cameras = mosaicCameras(*frame);
    RadiometricCorrection correction;
    if (!correction.estimate(*frame, cameras, progress))
        return false;
    // A camera without an estimate is passed over and gets no correction from here.
    for (const auto& camera : cameras)
        if (correction.hasCamera(camera))
            builder.setColorCorrection(camera->base(), correction.correction(camera));
    return true;
}

// Sorts out unreadable photos before the export starts. A missing frame passes, since there are no
// photos to judge.
bool MosaicExporter::checkPhotos() {
    const auto frame = chunk->frameAt(frameIndex);
    if (!frame)
        return true;
    const std::vector<std::shared_ptr<Camera>> cameras = mosaicCameras(*frame);
    std::size_t unloaded = 0;
    const auto readable = camerasWithReadablePhotos(cameras, &unloaded);
    // Refuses only when there were photos and none could be loaded. An empty camera list leaves
    // unloaded at 0 and goes on.
    if (readable.empty() && unloaded > 0) {
        std::cout << "can't export orthomosaic: none of the " << unloaded << " photos can be loaded"
                  << std::endl;
        return false;
    }
    // Cleared first, so that a second run does not keep skipping cameras whose photos have become
    // readable.
    builder.skippedCameras.clear();
    for (const auto& camera : cameras)
        if (std::find(readable.begin(), readable.end(), camera) == readable.end())
            builder.skippedCameras.insert(camera->base().get());
    return true;
}

bool MosaicExporter::blockNamesFit(const TilePyramid& grid) const {
    // The last column and row of each level give its longest names; the companions' extensions
    // are as long as the tile's.
    std::vector<std::string> names;
    const std::string& folder = targetDirectory.empty() ? directory : targetDirectory;
    // At least one level is checked even when the grid counts none.
    for (int32_t level = 0; level < std::max(grid.levels, 1); ++level) {
        const uint64_t column = grid.columnsAtLevel(level) - 1, row = grid.rowsAtLevel(level) - 1;
        names.push_back(folder + grid.tilePath(level, column, row));
        if (level == 0 && writeKml)
            names.push_back(folder + grid.kmlFileName(level, column, row));
    }
    const written_names::LongName tooLong = written_names::tooLongNameAmong(names);
    if (tooLong.name.empty())
        return true;
    std::cout << written_names::tooLongRefusal(tooLong) << std::endl;
    return false;
}

bool MosaicExporter::run(ProgressCallback* progress) {
    if (!chunk)
        return false;
    // Photos that cannot be read are named before any work or file.
    if (kind == 0 && !checkPhotos())
        return false;
    // The count is read again after rendering to tell whether any photo painted something, so one
    // left from an earlier run must not survive.
    builder.contributedCameras = 0;
    if (!prepareRenderer())
        return false;
    builder.nodata = nodataValue;
    // The extent comes from the builder, so this has to follow prepareRenderer.
    if (regionEmpty()) {
        const auto bounds = builder.extent();
        std::copy(bounds.begin(), bounds.end(), region);
    }
    if (regionEmpty()) {
        std::cout << "Error: can't estimate export region" << std::endl;
        return false;
    }
    settlePixelSize();

    uint64_t width = 0, height = 0;
    if (!raster_export::rasterSize(region, resolutionX, resolutionY, width, height)) {
        std::cout << "Raster size overflow" << std::endl;
        return false;
    }
    std::cout << "Raster size: " << width << "x" << height << std::endl;
    if (width == 0 || height == 0)
        return false;
    // A negative size would turn into a huge unsigned tile; with tiles a size of 0 is no tile.
    if (tileWidth < 0 || tileHeight < 0 || (writeTiles && (tileWidth == 0 || tileHeight == 0))) {
        std::cout << "Error: invalid tile size " << tileWidth << "x" << tileHeight << std::endl;
        return false;
    }
    const uint64_t limit = raster_export::formatLimit(exportFormat);
    // With tiles the limit applies to one tile, otherwise to the whole raster: a JPEG 70000 pixels
    // wide is refused in one piece but passes in tiles of 1024.
    const uint64_t side = writeTiles ? uint64_t(std::max(tileWidth, tileHeight)) : std::max(width, height);
    if (side > limit) {
        std::cout << "Raster size exceeds export format limit (" << limit << "x" << limit << ")" << std::endl;
        return false;
    }

    // A size of 0 gets this far only without tiles and then means one block as wide or as high as
    // the raster.
    const uint64_t tw = tileWidth ? uint64_t(tileWidth) : width;
    const uint64_t th = tileHeight ? uint64_t(tileHeight) : height;
    uint64_t columns = 0, rows = 0;
    if (!raster_export::tileGrid(width, height, tw, th, columns, rows)) {
        std::cout << "Error: too many tiles for a raster of " << width << "x" << height << std::endl;
        return false;
    }
    TilePyramid grid;
    grid.baseName = baseName;
    grid.format = exportFormat;
    grid.imageExtension = imageExtension;
    grid.levelsPerKmlFile = kmzSectionDepth;
    // Levels past the one-tile top are cut by layOut; a negative count means one level. A KMZ
    // archive names its members by their place under the one top tile, so it always gets every
    // level: with fewer, the tiles of a level would share member names.
    grid.layOut(width, height, tw, th, !kmzPath.empty() ? 0 : pyramidLevels < 0 ? 1 : pyramidLevels);
    // Members of an archive are not files on disk, so their names are not held to the length
    // limit.
    if (kmzPath.empty() && !blockNamesFit(grid))
        return false;
    const bool south = tmsoNorthUp && projectionType == 0 && isTransverseMercatorSouth(crs);
    grid.placeOnGround(region, resolutionX, resolutionY, south);
    const int32_t blockLevel = occupancySuperTileLevel(grid);

    {
        ProgressCallbackAdaptor sub(progress, 0, 1, false);
        estimatePyramidOccupancy(grid, builder, progress ? &sub : nullptr);
    }
    // A non-zero entry marks an occupied tile. The percentage divides by columns * rows, which
    // tileGrid has shown to be non-zero and within the tile limit.
    const uint64_t used = static_cast<uint64_t>(
        std::count_if(grid.occupancy.begin(), grid.occupancy.end(), [](uint8_t v) { return v != 0; }));
    std::cout << used << " blocks used from " << columns << "x" << rows << " ("
              << used * 100 / (columns * rows) << "%)" << std::endl;

    double renderStart = 1;
    if (colorCorrection) {
        // Progress is split into 0 to 1 for occupancy, 1 to 21 for colour correction and the rest
        // for rendering, which starts at 1 when there is no correction.
        ProgressCallbackAdaptor sub(progress, 1, 21, false);
        if (!applyColorCorrection(progress ? &sub : nullptr))
            return false;
        renderStart = 21;
    }
    // Opened this late so that the refusals above leave no archive behind.
    if (!kmzPath.empty() && !zip.open(kmzPath))
        return false;

    bool rendered = false;
    {
        ProgressCallbackAdaptor sub(progress, renderStart, 100, false);
        ProgressCallback* p = progress ? &sub : nullptr;
        const bool pyramid = grid.levels > 1;
        switch (pixelType) {
            case 0:
                rendered = pyramid ? raster_export::renderPyramid<unsigned char>(*this, p, grid, blockLevel)
                                   : raster_export::renderMosaic<unsigned char>(*this, p, grid, blockLevel);
                break;
            case 1:
                rendered = pyramid ? raster_export::renderPyramid<unsigned short>(*this, p, grid, blockLevel)
                                   : raster_export::renderMosaic<unsigned short>(*this, p, grid, blockLevel);
                break;
            case 2:
                rendered = pyramid ? raster_export::renderPyramid<float>(*this, p, grid, blockLevel)
                                   : raster_export::renderMosaic<float>(*this, p, grid, blockLevel);
                break;
            // An unknown pixel type leaves rendered false, and the export fails below.
            default:
                break;
        }
    }
    if (!rendered)
        return false;
    // Blocks the model covers that no photo painted: a mosaic transparent where the model is.
    if (kind == 0 && used > 0 && builder.contributedCameras == 0) {
        std::cout << "can't export orthomosaic: no photo contributes" << std::endl;
        return false;
    }

    if (!kmzPath.empty()) {
        std::cout << "Writing KML file..." << std::endl;
        // An archive that lost its overlay or its central directory is unreadable: fail.
        const bool kml = grid.writeKml(zip, kind == 1);
        // The archive is closed even when the overlay failed, which is why the two results are
        // kept apart and joined afterwards.
        const bool closed = zip.close();
        if (!kml || !closed) {
            std::cout << "Error: can't write " << kmzPath << std::endl;
            return false;
        }
    }
    return true;
}

// Sets region to the box of the projected mesh vertices. With an empty mesh, or a projection type
// other than 0 and 1, it returns true with the region inverted. The early failures leave the old
// region in place.
bool MosaicExporter::estimateRegion(ProgressCallback*) {
    if (!chunk)
        return false;
    const auto frame = chunk->frameAt(frameIndex);
    const auto model = frame ? frame->model() : nullptr;
    if (!model)
        return false;
    const CoordinateSystem source = chunk->crs();
    matrix4d M = chunk->frameBase()->transform().matrix();
    if (projectionType == 0) {
        if (!source.datum().canTransformTo(crs.datum())) {
            std::cout << "Unsupported datum transformation" << std::endl;
            return false;
        }
        // The rightmost matrix acts first: the chunk transform places the vertex, then the datum
        // transform moves it to the target datum, where crs.project expects it.
        M = multiplyMatrix4x4(datumTransform(source.datum(), crs.datum()), M);
    } else if (projectionType == 1) {
        matrix4d P;
        std::copy(planarMatrix, planarMatrix + 16, P.m);
        M = multiplyMatrix4x4(P, M);
    }
    double box[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    if (projectionType == 0 || projectionType == 1) {
        const auto& vertices = model->mesh().vertices;
        const int64_t n = static_cast<int64_t>(vertices.size());
        const bool geo = projectionType == 0;
#pragma omp parallel
        {
            // A box per thread lets the loop run without locking; the critical section is entered
            // at most once per thread.
            double own[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n; ++i) {
                const MeshVertex& v = vertices[i];
                vector3d p = transformPointProjective(M, vector3d(v.x, v.y, v.z));
                if (geo)
                    p = crs.project(p);
                // A NaN coordinate fails the comparison inside min and max, so the box keeps its
                // earlier value and a vertex that cannot be projected does not spoil it.
                own[0] = std::min(own[0], p.x), own[1] = std::min(own[1], p.y);
                own[2] = std::max(own[2], p.x), own[3] = std::max(own[3], p.y);
            }
            // Minima and maxima merge to the same box in any order.
            if (own[0] <= own[2] && own[1] <= own[3]) {
#pragma omp critical(lumak_mosaic_region)
                {
                    box[0] = std::min(box[0], own[0]), box[1] = std::min(box[1], own[1]);
                    box[2] = std::max(box[2], own[2]), box[3] = std::max(box[3], own[3]);
                }
            }
        }
    }
    std::copy(box, box + 4, region);
    return true;
}
