/*
 * Runs the block builder on a small synthetic plane whose area, bounds and face budget can be
 * worked out by hand. planeFrame supplies the cloud and region, wholeLevel and oneBlock describe a
 * grid cell that holds them, and decimationLine recovers face counts that the builder reports on
 * standard output alone. The tests cover the budget formula by itself, a block that misses the
 * region, and budgets above and below the size of the built surface.
 */
#include "exports/tiled_model/tile_block_model.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"

namespace {

// A frame whose dense cloud samples the plane z = 0 over |x|, |y| <= 1 every 0.02, inside a
// region of 2 x 2 x 0.5 around it.
std::shared_ptr<Frame> planeFrame() {
    // The loops give 101 x 101 = 10,201 points, with the outermost ones on the region's edge at -1
    // and 1.
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    std::vector<DenseInputPoint> points;
    for (int j = -50; j <= 50; ++j)
        for (int i = -50; i <= 50; ++i) {
            DenseInputPoint p;
            p.x = 0.02f * i;
            p.y = 0.02f * j;
            // Poisson reconstruction needs oriented normals; here they point along positive z.
            p.nz = 1;
            p.classByte = 1;
            points.push_back(p);
        }
    auto cloud = DenseCloud::create();
    cloud->reset(box3d{{-1.5, -1.5, -1.5}, {1.5, 1.5, 1.5}}, 0.02);
    cloud->buildFrom(points, true);
    cloud->meta()->setValue("dense_cloud/resolution", "0.02");
    frame->setDenseCloud(cloud);
    Region region;
    identityMatrix3x3(region.rotation);
    region.size = {2, 2, 0.5};
    chunk->setRegion(region);
    return frame;
}

// One flat tile of 2.2 x 2.2 x 0.5 from kOrigin: the whole region in one block, at a coarse
// sampling distance that keeps the surface solver quick.
const vector3d kOrigin{-1.1, -1.1, -0.25};

// From kOrigin the cell runs from -1.1 to 1.1 in x and y, 0.1 beyond the plane on each side, so
// the cell's border does not cut the surface. The sampling distance is five times the point
// spacing.
TileLevel wholeLevel(const DenseCloud& cloud) {
    TileLevel level;
    level.nx = level.ny = level.nz = 1;
    level.tileSizeX = level.tileSizeY = 2.2;
    level.tileSizeZ = 0.5;
    level.pixelSize = 0.01;
    level.cloudLevel = cloud.depth() - 1;
    level.samplingDistance = 0.1;
    return level;
}

// The end indexes are exclusive, so this range holds the single cell (x, y, z).
TileBlock oneBlock(int32_t x, int32_t y, int32_t z) {
    TileBlock b;
    b.x0 = x, b.y0 = y, b.z0 = z, b.x1 = x + 1, b.y1 = y + 1, b.z1 = z + 1;
    return b;
}

// The face counts of the "decimating mesh (N -> n)" line.
std::pair<uint64_t, uint64_t> decimationLine(const std::string& out) {
    std::smatch m;
    // Without the line both counts are 0, which then fails the caller's lower bound on the first
    // count instead of passing unnoticed.
    if (!std::regex_search(out, m, std::regex("decimating mesh \\((\\d+) -> (\\d+)\\)")))
        return {0, 0};
    return {std::stoull(m[1]), std::stoull(m[2])};
}

}  // namespace

TEST(TileBlockModel, FaceBudgetGivesFaceSizePixelsPerFace) {
    auto square = MeshModel::create();
    square->mesh().vertices.resize(4);
    square->mesh().vertices[1].x = 10;
    square->mesh().vertices[2].y = 10;
    square->mesh().vertices[3].x = square->mesh().vertices[3].y = 10;
    square->mesh().faces.resize(2);
    // Corner 0 of both faces keeps its initial index 0. The triangles 0-1-3 and 0-3-2 share the
    // diagonal, each with area 50.
    square->mesh().faces[0].vertices[1] = 1, square->mesh().faces[0].vertices[2] = 3;
    square->mesh().faces[1].vertices[1] = 3, square->mesh().faces[1].vertices[2] = 2;
    EXPECT_DOUBLE_EQ(meshArea(*square), 100.0);
    // 100 x (1 / 0.01)^2 / 250 = 4000. The scale and the pixel size enter squared, so doubling the
    // scale gives four times as many faces and doubling the pixel size a quarter.
    EXPECT_EQ(tileFaceBudget(100, 1, 0.01, 250), 4000u);
    EXPECT_EQ(tileFaceBudget(100, 2, 0.01, 250), 16000u);  // chunk units are half a pixel size
    EXPECT_EQ(tileFaceBudget(100, 1, 0.02, 250), 1000u);
    EXPECT_EQ(tileFaceBudget(100, 1, 0, 250), 0u);
}

TEST(TileBlockModel, BlockOutsideTheRegionSucceedsWithoutTiles) {
    const auto frame = planeFrame();
    TiledModelExporter exporter;
    std::vector<TileMesh> tiles(1);
    testing::internal::CaptureStdout();
    // Cell 3 begins at x = -1.1 + 3 x 2.2 = 5.5, far beyond the region's edge at 1 even after the
    // block is enlarged. Empty output shows that neither decimation nor tile cutting was reached.
    EXPECT_TRUE(buildTileBlockModel(exporter, wholeLevel(*frame->denseCloud()), *frame, kOrigin,
                                    WorldTransform(), tiles, oneBlock(3, 0, 0), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(tiles[0].mesh);
    EXPECT_TRUE(tiles[0].box.isEmpty());
}

TEST(TileBlockModel, SurfaceIsDecimatedOnlyDownToItsBudget) {
    const auto frame = planeFrame();
    const TileLevel level = wholeLevel(*frame->denseCloud());
    struct Case {
        double faceSize;
        bool decimated;
    };
    // Face size 1e-6 gives a budget of 4e10 faces, far above what the surface has, and 2000 gives
    // just 20. Between them they cover a budget that must leave the mesh alone and one that must
    // reduce it.
    for (const Case c : {Case{1e-6, false}, Case{2000, true}}) {
        TiledModelExporter exporter;
        exporter.face_size = c.faceSize;
        std::vector<TileMesh> tiles(1);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(buildTileBlockModel(exporter, level, *frame, kOrigin, WorldTransform(), tiles,
                                        oneBlock(0, 0, 0), nullptr));
        const auto counts = decimationLine(testing::internal::GetCapturedStdout());
        ASSERT_TRUE(tiles[0].mesh);
        const uint64_t faces = tiles[0].mesh->mesh().faces.size();
        // A regular grid at the 0.1 sampling distance would have about 20 x 20 x 2 = 800
        // triangles, so 500 confirms a full surface without fixing the exact count.
        EXPECT_GT(counts.first, 500u);
        // The plane's 4 square units at 0.01 pixels: 40,000 / face size faces.
        EXPECT_NEAR(static_cast<double>(counts.second), 40000 / c.faceSize, 0.05 * 40000 / c.faceSize);
        if (c.decimated) {
            // Ten spare faces allow for a decimator that does not land exactly on its target.
            EXPECT_LE(faces, counts.second + 10);
            EXPECT_LT(faces, counts.first);
        } else {
            EXPECT_GT(counts.second, counts.first);
            EXPECT_EQ(faces, counts.first);  // the whole surface, as built
        }
        // One texture face per mesh face means that the tile was parameterized, not merely cut
        // out.
        EXPECT_EQ(tiles[0].mesh->texMesh().texFaces.size(), faces);
        EXPECT_NEAR(tiles[0].box.min.x, -1, 0.05);
        EXPECT_NEAR(tiles[0].box.max.x, 1, 0.05);
    }
}
