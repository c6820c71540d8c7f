/*
 * Checks the height-field builders and their steps against results that can be worked out by hand.
 * The two builders run end to end on a sampled terrain in a turned region, and each vertex is
 * mapped back into region axes and compared with the terrain formula. The grid size, the
 * triangulation and the failure of an unusable sparse source are tested alone on small inputs.
 * Standard output is captured because the printed grid size, point and face counts are part of
 * what is checked.
 */
#include "processing/mesh/height_field_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "processing/dense/height_grid_interpolation.h"

namespace {

// A terrain over the local (x, y) of a region turned 30 degrees about z and tilted a little.
struct Terrain {
    Region region{};
    // The sum is 0.2 + 0.15 + 0.15 = 0.5; the last part is the steepest slope of 0.5 * sin(0.3 *
    // x).
    double slope = 0.2 + 0.15 + 0.3 * 0.5;  // |dz/dx| + |dz/dy| bound of height()

    Terrain() {
        const double a = M_PI / 6, b = 0.1;
        // R = Rz(a) * Rx(b), columns are the region's axes.
        const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
        const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                region.rotation(r, c) = rz[r][0] * rx[0][c] + rz[r][1] * rx[1][c] + rz[r][2] * rx[2][c];
        // The terrain stays within 0.2 * 10 + 0.15 * 5 + 0.5 = 3.25 of the centre plane, inside
        // the half height of 5, so no sample leaves the region through its top or bottom.
        region.center = {5, 3, 1};
        region.size = {20, 10, 10};
    }
    static double height(double x, double y) { return 0.2 * x - 0.15 * y + 0.5 * std::sin(0.3 * x); }
    vector3d toChunk(double x, double y, double z) const {
        const auto& R = region.rotation;
        return {R(0, 0) * x + R(0, 1) * y + R(0, 2) * z + region.center.x,
                R(1, 0) * x + R(1, 1) * y + R(1, 2) * z + region.center.y,
                R(2, 0) * x + R(2, 1) * y + R(2, 2) * z + region.center.z};
    }
    // Inverse of toChunk: a rotation's inverse is its transpose, hence the swapped indices.
    vector3d toLocal(const MeshVertex& v) const {
        const auto& R = region.rotation;
        const double d[3] = {v.x - region.center.x, v.y - region.center.y, v.z - region.center.z};
        return {R(0, 0) * d[0] + R(1, 0) * d[1] + R(2, 0) * d[2],
                R(0, 1) * d[0] + R(1, 1) * d[1] + R(2, 1) * d[2],
                R(0, 2) * d[0] + R(1, 2) * d[1] + R(2, 2) * d[2]};
    }

    // A dense cloud sampling the terrain every `step` over the region, in a frame of a chunk.
    std::shared_ptr<Frame> frame(double step, const char* resolution) const {
        std::vector<DenseInputPoint> points;
        box3d box = box3d::empty();
        // Samples start 0.01 inside the edges, so rounding does not push them out of the region. A
        // step of 0.05 puts about four of them into each 0.1 cell.
        for (double x = -9.99; x < 10; x += step)
            for (double y = -4.99; y < 5; y += step) {
                const vector3d p = toChunk(x, y, height(x, y));
                DenseInputPoint q;
                q.x = float(p.x);
                q.y = float(p.y);
                q.z = float(p.z);
                q.classByte = 1;
                points.push_back(q);
                extendBox(box, p);
            }
        // reset takes the finished box, so the points are gathered first.
        auto cloud = DenseCloud::create();
        cloud->reset(box, step / 4);
        cloud->buildFrom(points, true);
        if (resolution)
            cloud->meta()->setValue("dense_cloud/resolution", resolution);
        auto chunk = Chunk::create();
        chunk->setRegion(region);
        auto frame = chunk->addFrame();
        frame->setDenseCloud(cloud);
        keepChunk = chunk;
        return frame;
    }
    // Holds the chunk after frame() returns, because the builders ask the frame for it and fail
    // without one; mutable because frame() is const.
    mutable std::shared_ptr<Chunk> keepChunk;
};

// Both builders over the terrain: every vertex lies on the terrain within one cell of slope.
TEST(HeightFieldMesh, BuildersFollowTheTerrainInARotatedRegion) {
    const Terrain terrain;
    const auto frame = terrain.frame(0.05, "0.1");
    for (const bool grid : {false, true}) {
        SCOPED_TRACE(grid);
        auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        double cell;
        if (grid) {
            HeightFieldGridBuilder builder;
            ASSERT_TRUE(buildHeightFieldGrid(builder, *frame, *model, nullptr, true));
            EXPECT_EQ(builder.columns, 200u);
            cell = 0.1;
        } else {
            HeightFieldFilteredBuilder builder;
            ASSERT_TRUE(buildHeightFieldFiltered(builder, *frame, *model, nullptr));
            EXPECT_EQ(builder.rows, 100u);
            cell = 0.1;
        }
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("generating 200x100 grid (0.1 resolution)\n"), std::string::npos) << log;
        const Mesh& mesh = model->mesh();
        // More than 8 means that the insertion refined well beyond the 2 faces of the bare
        // corners.
        ASSERT_GT(mesh.faces.size(), 8u);
        for (const MeshVertex& v : mesh.vertices) {
            // The tolerance below is 0.5 * 0.1 + 0.001 = 0.051: the slope bound times the cell
            // size plus a little for rounding.
            const vector3d l = terrain.toLocal(v);
            // Vertices sit at cell centres; the height is that of a point in the cell.
            ASSERT_NEAR(l.z, Terrain::height(l.x, l.y), terrain.slope * cell + 1e-3) << l.x << "," << l.y;
        }
    }
}

TEST(HeightFieldMesh, GridSizeFromResolution) {
    struct Case {
        const char* resolution;
        double sx, sy;
        bool ok;
        std::uint64_t columns, rows;
    };
    // In turn: the default of 100 / 4096; a side raised to the minimum of 2; a quotient far above
    // the int32 limit; a resolution that is not positive; then a pair on both sides of the limit,
    // where 100 / 4.6566e-8 just exceeds 2147483647 and 100 / 4.6567e-8 is 2147443468. The last
    // size can be tested because computeGridSize allocates no grid.
    for (const Case& c :
         {Case{nullptr, 100, 50, true, 4096, 2048}, Case{"0.5", 0.1, 3, true, 2, 6},
          Case{"1e-300", 100, 50, false, 0, 0}, Case{"0", 100, 50, false, 0, 0},
          Case{"4.6566e-8", 100, 1, false, 0, 0}, Case{"4.6567e-8", 100, 1, true, 2147443468, 21474434}}) {
        SCOPED_TRACE(c.resolution ? c.resolution : "none");
        auto cloud = DenseCloud::create();
        if (c.resolution)
            cloud->meta()->setValue("dense_cloud/resolution", c.resolution);
        HeightFieldFilteredBuilder builder;
        builder.region.size = {c.sx, c.sy, 1};
        testing::internal::CaptureStdout();
        EXPECT_EQ(computeGridSize(builder, *cloud), c.ok);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log, c.ok ? "" : "Grid size overflow\n");
        if (c.ok) {
            EXPECT_EQ(builder.columns, c.columns);
            EXPECT_EQ(builder.rows, c.rows);
        }
    }
    HeightFieldFilteredBuilder zero;
    zero.region.size = {0, 0, 0};
    EXPECT_FALSE(computeGridSize(zero, *DenseCloud::create()));
}

// A flat grid stays at its corners; with a target of 4 points one point is still inserted,
// the first insertion coming before the first test; a corner without height loses its faces.
TEST(HeightFieldMesh, MeshFromHeightGrid) {
    struct Case {
        bool flat;
        std::uint64_t faceCount;
        bool emptyCorner;
        std::size_t points, vertices, faces, allFaces;
    };
    // Flat: the 4 corners give 2 faces. Peak: one point inside a triangle replaces that face by 3,
    // making 4. Empty corner: 6 points and 4 faces are found, but the corner gets no vertex and
    // its one face is dropped, leaving 5 and 3.
    for (const Case c : {Case{true, 0, false, 4, 4, 2, 2}, Case{false, 8, false, 5, 5, 4, 4},
                         Case{true, 0, true, 6, 5, 3, 4}}) {
        std::vector<float> grid(30 * 20, 2.0f);
        if (!c.flat)
            grid[10 * 30 + 7] = 5.0f;
        if (c.emptyCorner)
            grid[0] = kNoHeight;
        auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(meshFromHeightGrid(*model, grid.data(), 30, 20, nullptr, 1.0, 1.0, c.faceCount, nullptr));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(model->mesh().vertices.size(), c.vertices);
        EXPECT_EQ(model->mesh().faces.size(), c.faces);
        // The log counts the triangulator's faces, before those at cells without height are
        // dropped.
        const std::string counts =
            " " + std::to_string(c.points) + " points " + std::to_string(c.allFaces) + " faces";
        EXPECT_NE(log.find(counts), std::string::npos) << log;
    }
}

TEST(HeightFieldMesh, SparseSourceWithoutValidPointsFails) {
    const Terrain terrain;
    auto chunk = Chunk::create();
    chunk->setRegion(terrain.region);
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloudPoints>();
    for (int i = 0; i < 50; ++i) {
        PointCloudPoint p;
        p.x = float(i);
        // With zero flags none of the 50 points is extracted, as the expected log shows.
        p.flags = 0;
        points->records().push_back(p);
    }
    cloud->setPoints(points);
    cloud->setTracks(std::make_shared<PointCloudTracks>());
    chunk->addFrame()->setPointCloud(cloud);
    auto model = MeshModel::create();
    HeightFieldGridBuilder builder;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(buildHeightFieldGrid(builder, *chunk->frames().front(), *model, nullptr, false));
    // The message shows that the extraction ran, so the failure does not come from a missing cloud
    // or an all-zero region.
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("0 points extracted in "), std::string::npos) << log;
    EXPECT_TRUE(model->mesh().vertices.empty());
}

}  // namespace
