#include "processing/mesh/poisson_model_builder.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/abort_at_report_test_util.h"
#include "foundation/progress.h"
#include "processing/mesh/fake_dense_octree.h"
#include "processing/mesh/poisson_point_stream.h"

namespace {

Region boxRegion(vector3d centre, vector3d size) {
    Region r;
    identityMatrix3x3(r.rotation);
    r.center = centre;
    r.size = size;
    return r;
}

// Points on the unit sphere about the origin with outward normals, about `resolution` apart, in a
// cloud of several levels; none above z = top.
std::shared_ptr<DenseCloud> sphereCloud(double resolution, double top = 1) {
    std::vector<DenseInputPoint> input;
    const int n = static_cast<int>(std::ceil(4 / resolution));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 2 * n; ++j) {
            const double theta = M_PI * (i + 0.5) / n, phi = M_PI * j / n;
            DenseInputPoint p;
            p.nx = static_cast<float>(std::sin(theta) * std::cos(phi));
            p.ny = static_cast<float>(std::sin(theta) * std::sin(phi));
            p.nz = static_cast<float>(std::cos(theta));
            p.x = p.nx;
            p.y = p.ny;
            p.z = p.nz;
            if (p.z <= top)
                input.push_back(p);
        }
    auto cloud = DenseCloud::create();
    cloud->reset(box3d{{-1, -1, -1}, {1, 1, 1}}, resolution / 64);
    cloud->buildFrom(input, true);
    return cloud;
}

}  // namespace

TEST(PoissonModelBuilder, TreeDepthFromGrid) {
    const struct {
        int64_t gx, gy, gz;
        int32_t depth;
    } cases[] = {
        {100, 20, 3, 7}, {1, 1, 1, 0},   {0, 0, 0, 0},      {2, 1, 1, 1},      {1, 3, 1, 2},
        {128, 1, 1, 7},  {129, 1, 1, 8}, {1, 1, 32768, 15}, {40000, 1, 1, 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(poissonTreeDepth(c.gx, c.gy, c.gz), c.depth) << c.gx << " x " << c.gy << " x " << c.gz;
}

// The resolution, depth and trim value chosen from a cloud of four levels; every case reads the
// cloud's points (or none) into the solver.
TEST(PoissonModelBuilder, ParametersFromDenseCloud) {
    const auto cloud = sphereCloud(0.1);
    const int32_t levels = cloud->depth();
    ASSERT_GE(levels, 3);
    const auto withResolution = sphereCloud(0.1);
    withResolution->meta()->setValue("dense_cloud/resolution", "0.03");

    const struct {
        const char* name;
        const DenseCloud* cloud;
        Region region;
        double resolution;  // caller's
        int32_t level;      // caller's
        double expected;
        int32_t depth;
    } cases[] = {
        // No stored resolution: the larger of the x and y sides / 4096; z does not count.
        {"from the region", cloud.get(), boxRegion({0, 0, 0}, {4, 2, 8}), 0, -1, 4.0 / 4096, 13},
        {"coarser level doubles it", cloud.get(), boxRegion({0, 0, 0}, {4, 2, 8}), 0, levels - 2, 8.0 / 4096,
         12},
        {"stored resolution", withResolution.get(), boxRegion({0, 0, 0}, {3, 3, 3}), 0, -1, 0.03, 7},
        {"stored, coarser level", withResolution.get(), boxRegion({0, 0, 0}, {3, 3, 3}), 0, levels - 3, 0.12,
         5},
        {"caller's, not scaled", cloud.get(), boxRegion({0, 0, 0}, {3, 3, 3}), 0.05, levels - 2, 0.05, 6},
        // Raised to the longest side / 32768: 32768 cells, depth 15. No point lies in the region.
        {"long region", cloud.get(), boxRegion({1e6, 0, 0}, {100000, 10, 10}), 1, -1, 100000.0 / 32768, 15},
    };
    for (const auto& c : cases) {
        PoissonModelBuilder builder;
        builder.region = c.region;
        builder.resolution = c.resolution;
        builder.level = c.level;
        ASSERT_TRUE(builder.buildModelPoissonCloud(*c.cloud, {}, nullptr)) << c.name;
        EXPECT_DOUBLE_EQ(builder.resolution, c.expected) << c.name;
        EXPECT_EQ(builder.depth, c.depth) << c.name;
        EXPECT_EQ(builder.samplesPerNode, 2.0f) << c.name;
        const int32_t L = c.level < 0 ? levels - 1 : c.level;
        const float D = static_cast<float>(c.depth);
        EXPECT_EQ(builder.trimValue, std::min(D - 1, D - 4.6f + static_cast<float>(levels - (L + 1))))
            << c.name;
    }
}

TEST(PoissonModelBuilder, RefusesWithoutRegionCloudOrResolution) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    PoissonModelBuilder builder;
    // Neither the builder nor the chunk has a region.
    EXPECT_FALSE(builder.buildModelPoisson(*frame, {}, nullptr));
    EXPECT_FALSE(builder.buildModelPoissonSparse(*frame, nullptr));
    // The chunk's region is taken, but the frame has no cloud.
    chunk->frameBase()->setRegion(boxRegion({0, 0, 0}, {3, 3, 3}));
    EXPECT_FALSE(builder.buildModelPoisson(*frame, {}, nullptr));
    EXPECT_EQ(builder.region.size, (vector3d{3, 3, 3}));
    EXPECT_FALSE(builder.buildModelPoissonSparse(*frame, nullptr));

    // A stored resolution of 0, or one that is not a number, gives no grid.
    for (const char* stored : {"0", "nan"}) {
        const auto cloud = sphereCloud(0.5);
        cloud->meta()->setValue("dense_cloud/resolution", stored);
        PoissonModelBuilder b;
        b.region = boxRegion({0, 0, 0}, {3, 3, 3});
        EXPECT_FALSE(b.buildModelPoissonCloud(*cloud, {}, nullptr)) << stored;
    }
    EXPECT_FALSE(PoissonModelBuilder().extractModel(*MeshModel::create(), nullptr));
}

// Tie points: depth 9 and resolution longest side / 512, whatever the caller set. Without cameras
// the clean-up leaves no point: the solver reads none and the mesh comes out empty.
TEST(PoissonModelBuilder, SparseCloudWithoutPointsGivesAnEmptyMesh) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloudPoints>();
    auto tracks = std::make_shared<PointCloudTracks>();
    for (uint32_t i = 0; i < 10; ++i) {
        PointCloudPoint p;
        p.x = static_cast<float>(i);
        p.flags = PointCloud::Valid;
        p.track = i;
        points->records().push_back(p);
        tracks->records().push_back({1, 2, 3});
    }
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    frame->setPointCloud(cloud);

    PoissonModelBuilder builder;
    builder.region = boxRegion({0, 0, 0}, {512, 100, 3});
    builder.resolution = 7;
    ASSERT_TRUE(builder.buildModelPoissonSparse(*frame, nullptr));
    EXPECT_EQ(builder.resolution, 1.0);
    EXPECT_EQ(builder.depth, 9);
    EXPECT_EQ(builder.samplesPerNode, 6.0f);
    EXPECT_EQ(builder.trimValue, 4.4f);
    EXPECT_EQ(builder.solver->pointCount, 0);

    const auto mesh = MeshModel::create();
    mesh->mesh().vertices.resize(3);
    mesh->mesh().faces.resize(1);
    ASSERT_TRUE(builder.extractModel(*mesh, nullptr));
    EXPECT_TRUE(mesh->mesh().vertices.empty());
    EXPECT_TRUE(mesh->mesh().faces.empty());
}

// The stream's cube coordinates map back to the chunk points within float rounding, through a
// turned, off-centre region.
TEST(PoissonModelBuilder, CubeCoordinatesRoundTrip) {
    PoissonModelBuilder builder;
    builder.region = boxRegion({10, -20, 5}, {6, 4, 2});
    const double a = 0.7;
    builder.region.rotation(0, 0) = builder.region.rotation(1, 1) = std::cos(a);
    builder.region.rotation(0, 1) = -std::sin(a);
    builder.region.rotation(1, 0) = std::sin(a);
    builder.depth = 6;
    builder.resolution = 0.1;

    std::vector<PoissonPointStream::SparsePoint> list;
    std::vector<vector3d> truth;
    for (int i = 0; i < 50; ++i) {
        const vector3d local{-2.9 + 0.11 * i, 1.9 - 0.07 * i, std::sin(i) * 0.9};
        vector3d p;
        transformVector3(builder.region.rotation, local, false, p);
        p = p + builder.region.center;
        PoissonPointStream::SparsePoint s;
        for (int k = 0; k < 3; ++k) {
            s.position[k] = static_cast<float>(p[k]);
            s.normal[k] = k == 2 ? 1.0f : 0.0f;
        }
        list.push_back(s);
        truth.push_back(p);
    }
    PoissonPointStream stream(list);
    ASSERT_TRUE(builder.setUpSolver(stream, nullptr));
    stream.reset();
    std::vector<MeshVertex> vertices;
    float q[3], n[3];
    unsigned char c[3];
    while (stream.nextPoint(q, n, c)) {
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(q[k] >= 0 && q[k] <= 1);
        MeshVertex v;
        v.x = q[0];
        v.y = q[1];
        v.z = q[2];
        vertices.push_back(v);
    }
    ASSERT_EQ(vertices.size(), truth.size());
    ASSERT_TRUE(builder.toChunkCoordinates(vertices));
    for (size_t i = 0; i < truth.size(); ++i) {
        const float tol = 30 * std::numeric_limits<float>::epsilon();  // a few ulps of 20
        EXPECT_NEAR(vertices[i].x, truth[i].x, 8 * tol * 20);
        EXPECT_NEAR(vertices[i].y, truth[i].y, 8 * tol * 20);
        EXPECT_NEAR(vertices[i].z, truth[i].z, 8 * tol * 20);
    }
    PoissonModelBuilder empty;
    EXPECT_FALSE(empty.toChunkCoordinates(vertices));
}

// A sphere of dense points becomes a closed surface close to it, in chunk coordinates of a moved
// cloud, cropped to a region that cuts the top off.
TEST(PoissonModelBuilder, SphereCloudToMesh) {
    const double r = 0.08;
    const auto cloud = sphereCloud(r);
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = 3;  // the sphere lies about (3, 0, 0) in the chunk
    cloud->setTransform(M);
    cloud->meta()->setValue("dense_cloud/resolution", "0.08");

    PoissonModelBuilder builder;
    builder.region = boxRegion({3, 0, -0.25}, {3, 3, 2.5});  // z from -1.5 to 1.0
    builder.trim = true;
    ASSERT_TRUE(builder.buildModelPoissonCloud(*cloud, {}, nullptr));
    EXPECT_GT(builder.solver->pointCount, 1000);
    const auto mesh = MeshModel::create();
    ASSERT_TRUE(builder.extractModel(*mesh, nullptr));
    ASSERT_GT(mesh->mesh().faces.size(), 100u);
    size_t near = 0;
    for (const MeshVertex& v : mesh->mesh().vertices) {
        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
        EXPECT_LE(v.z, 1.0 + 0.1 * r + 1e-6);
        const double d = std::abs(std::sqrt((v.x - 3) * (v.x - 3) + v.y * v.y + v.z * v.z) - 1);
        near += d <= 2 * r;
    }
    EXPECT_GE(near, mesh->mesh().vertices.size() * 95 / 100);
}

// A sphere whose points stop at z = 0.5, as a trunk's stop at the photos' upper edge: the solver
// closes the opening with a cap the points do not hold up. Trimmed, no corner of the mesh lies
// farther from the points than the support neighbourhood reaches (corner and point in adjacent
// cells of two grid cells: 4·sqrt(3) grid cells) and the footprint's rim beyond it; without the
// support test the cap stays. One
// thread and four give the same mesh.
TEST(PoissonModelBuilder, TrimDropsTheSurfaceNoPointHoldsUp) {
    const double r = 0.08;
    const auto cloud = sphereCloud(r, 0.5);
    cloud->meta()->setValue("dense_cloud/resolution", "0.08");
    std::vector<vector3d> points;
    for (DenseCloudIterator it(*cloud); it.valid(); it.next())
        if (it.level() == cloud->depth() - 1)
            for (uint64_t i = 0; i < it.pointCount(); ++i)
                points.push_back(it.point(i));
    ASSERT_GT(points.size(), 1000u);
    const auto farthest = [&](const Mesh& mesh) {
        double worst = 0;
        for (const MeshVertex& v : mesh.vertices) {
            double d2 = std::numeric_limits<double>::max();
            for (const vector3d& p : points)
                d2 = std::min(
                    d2, (v.x - p.x) * (v.x - p.x) + (v.y - p.y) * (v.y - p.y) + (v.z - p.z) * (v.z - p.z));
            worst = std::max(worst, std::sqrt(d2));
        }
        return worst;
    };
    const int machineThreads = omp_get_max_threads();
    const auto build = [&](int cells, int threads) {
        omp_set_num_threads(threads);
        PoissonModelBuilder builder;
        builder.region = boxRegion({0, 0, 0}, {2.5, 2.5, 2.5});
        builder.trim = true;
        builder.supportCells = cells;
        const auto mesh = MeshModel::create();
        const bool ok =
            builder.buildModelPoissonCloud(*cloud, {}, nullptr) && builder.extractModel(*mesh, nullptr);
        omp_set_num_threads(machineThreads);
        EXPECT_TRUE(ok);
        EXPECT_GT(mesh->mesh().faces.size(), 100u);
        return std::make_pair(mesh, (4 * std::sqrt(3.0) + builder.marginCells) * builder.resolution);
    };
    const auto [held, reach] = build(2, 4);
    EXPECT_LE(farthest(held->mesh()), reach);
    EXPECT_GT(farthest(build(0, 4).first->mesh()), reach);
    // One thread: the same mesh, bit for bit.
    const auto single = build(2, 1).first;
    const Mesh& one = single->mesh();
    ASSERT_EQ(one.vertices.size(), held->mesh().vertices.size());
    ASSERT_EQ(one.faces.size(), held->mesh().faces.size());
    EXPECT_EQ(std::memcmp(one.vertices.data(), held->mesh().vertices.data(),
                          one.vertices.size() * sizeof(MeshVertex)),
              0);
    for (std::size_t f = 0; f < one.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(one.faces[f].vertices[k], held->mesh().faces[f].vertices[k]) << f;
}

// After the solver, a large mesh's trimming (the footprint's distances along the edges), its
// conversion and its cropping take seconds: they report every finishingItemsPerReport items, and
// a cancel at such a report stops the extraction with the mesh given as it was.
TEST(PoissonModelBuilder, TrimmingAndConversionReportEverySoManyItems) {
    const auto cloud = sphereCloud(0.08, 0.5);
    cloud->meta()->setValue("dense_cloud/resolution", "0.08");
    const auto build = [&](AbortAtReport* progress, const std::shared_ptr<MeshModel>& mesh) {
        PoissonModelBuilder builder;
        builder.region = boxRegion({0, 0, 0}, {2.5, 2.5, 2.5});
        builder.trim = true;
        builder.finishingItemsPerReport = 64;
        EXPECT_TRUE(builder.buildModelPoissonCloud(*cloud, {}, nullptr));
        builder.extractModel(*mesh, progress);
        return builder.solver->vertices.size();
    };
    AbortAtReport whole(0);
    const auto plain = MeshModel::create();
    const size_t vertices = build(&whole, plain);
    ASSERT_GT(vertices, 64u * 20);
    // The solver ends at 100; what follows it reports 100 too: at least once every 64 of the
    // footprint's vertices and once every 64 of the mesh's vertices and faces.
    const auto tail = std::count(whole.values.begin(), whole.values.end(), 100.0);
    EXPECT_GE(size_t(tail),
              vertices / 64 + plain->mesh().vertices.size() / 64 + plain->mesh().faces.size() / 64);
    // A cancel at the footprint's reports leaves the mesh given as it was.
    const size_t first =
        size_t(std::find(whole.values.begin(), whole.values.end(), 100.0) - whole.values.begin());
    for (const size_t at : {first + 3, first + 10}) {
        AbortAtReport cancel(at);
        const auto mesh = MeshModel::create();
        mesh->mesh().vertices.resize(3);
        EXPECT_THROW(build(&cancel, mesh), aborted) << at;
        EXPECT_EQ(cancel.values.size(), at);
        EXPECT_EQ(mesh->mesh().vertices.size(), 3u);
        EXPECT_TRUE(mesh->mesh().faces.empty());
    }
}

// A builder destroyed by a cancel, in the solve or in the trimming after it, hands its solver and
// support cells to the releaser whole, so that freeing them does not hold the cancel's caller;
// they are there until the job runs. Destroyed without an exception, it frees them in place.
TEST(PoissonModelBuilder, ABuilderDestroyedByACancelFreesWhatItHoldsAside) {
    const auto cloud = sphereCloud(0.08, 0.5);
    cloud->meta()->setValue("dense_cloud/resolution", "0.08");
    std::vector<std::function<void()>> jobs;
    std::weak_ptr<PoissonSolver> left;
    const auto build = [&](size_t cancelAt, const std::shared_ptr<MeshModel>& mesh) {
        PoissonModelBuilder builder;
        builder.region = boxRegion({0, 0, 0}, {2.5, 2.5, 2.5});
        builder.trim = true;
        builder.finishingItemsPerReport = 64;
        ASSERT_TRUE(builder.buildModelPoissonCloud(*cloud, {}, nullptr));
        builder.solver->asideReleaser = [&jobs](std::function<void()> job) {
            jobs.push_back(std::move(job));
        };
        left = builder.solver;
        AbortAtReport progress(cancelAt);
        builder.extractModel(*mesh, &progress);
    };
    const auto reference = MeshModel::create();
    build(0, reference);
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(left.expired());
    ASSERT_FALSE(reference->mesh().faces.empty());
    // The third report is in the solve; the first ones at 100 after it are the trimming's.
    AbortAtReport counting(0);
    {
        PoissonModelBuilder builder;
        builder.region = boxRegion({0, 0, 0}, {2.5, 2.5, 2.5});
        builder.trim = true;
        builder.finishingItemsPerReport = 64;
        ASSERT_TRUE(builder.buildModelPoissonCloud(*cloud, {}, nullptr));
        const auto mesh = MeshModel::create();
        builder.extractModel(*mesh, &counting);
    }
    const size_t trimming =
        size_t(std::find(counting.values.begin(), counting.values.end(), 100.0) - counting.values.begin()) +
        4;
    ASSERT_LT(trimming, counting.reports);
    for (const size_t at : {size_t(3), trimming}) {
        jobs.clear();
        const auto mesh = MeshModel::create();
        EXPECT_THROW(build(at, mesh), aborted) << at;
        ASSERT_EQ(jobs.size(), 1u) << at;
        EXPECT_FALSE(left.expired()) << at;
        std::thread(jobs[0]).join();
        EXPECT_TRUE(left.expired()) << at;
        EXPECT_TRUE(mesh->mesh().faces.empty()) << at;
    }
    // With the default releaser the next build waits for what was left aside and gives the same mesh.
    const auto cancelled = MeshModel::create();
    EXPECT_THROW(
        [&] {
            PoissonModelBuilder builder;
            builder.region = boxRegion({0, 0, 0}, {2.5, 2.5, 2.5});
            builder.trim = true;
            ASSERT_TRUE(builder.buildModelPoissonCloud(*cloud, {}, nullptr));
            AbortAtReport progress(3);
            builder.extractModel(*cancelled, &progress);
        }(),
        aborted);
    jobs.clear();
    const auto again = MeshModel::create();
    build(0, again);
    ASSERT_EQ(again->mesh().faces.size(), reference->mesh().faces.size());
    ASSERT_EQ(again->mesh().vertices.size(), reference->mesh().vertices.size());
    for (size_t v = 0; v < again->mesh().vertices.size(); ++v)
        ASSERT_EQ(std::memcmp(&again->mesh().vertices[v], &reference->mesh().vertices[v], sizeof(MeshVertex)),
                  0)
            << v;
    PoissonSolver::awaitAsideReleases();
}

// The conversion to chunk coordinates and each of the crop's six cuts pass over all the vertices
// and faces of a mesh of millions: they report every finishingItemsPerReport items too, and the
// mesh is the same bit for bit as without reports and at any thread count.
TEST(PoissonModelBuilder, TheConversionAndTheCropReportEverySoManyItems) {
    struct Counting : ProgressCallback {
        size_t hundreds = 0;
        void progress(double percent) override { hundreds += percent == 100.0; }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    const auto cloud = sphereCloud(0.08);
    cloud->meta()->setValue("dense_cloud/resolution", "0.08");
    const auto build = [&](Counting* progress, size_t& solverFaces) {
        PoissonModelBuilder builder;
        // Cuts the top off, so that every cut has faces to keep and some to clip.
        builder.region = boxRegion({0, 0, -0.25}, {2.5, 2.5, 2});
        builder.finishingItemsPerReport = 64;
        EXPECT_TRUE(builder.buildModelPoissonCloud(*cloud, {}, nullptr));
        const auto mesh = MeshModel::create();
        EXPECT_TRUE(builder.extractModel(*mesh, progress));
        solverFaces = builder.solver->triangles.size();
        return mesh;
    };
    size_t faces = 0;
    Counting counting;
    const int machineThreads = omp_get_max_threads();
    omp_set_num_threads(1);
    const auto heard = build(&counting, faces);
    omp_set_num_threads(std::max(machineThreads, 4));
    const auto silent = build(nullptr, faces);
    omp_set_num_threads(machineThreads);
    const Mesh& mesh = heard->mesh();
    ASSERT_GT(mesh.faces.size(), 64u * 20);
    ASSERT_LT(mesh.faces.size(), faces);
    // The solver's read-back and frees, the copy, the conversion and six cuts, each cut over at
    // least the faces it keeps.
    EXPECT_GE(counting.hundreds, 3 * faces / 64 + mesh.vertices.size() / 64 + 6 * mesh.faces.size() / 64);
    ASSERT_EQ(mesh.vertices.size(), silent->mesh().vertices.size());
    ASSERT_EQ(mesh.faces.size(), silent->mesh().faces.size());
    EXPECT_EQ(std::memcmp(mesh.vertices.data(), silent->mesh().vertices.data(),
                          mesh.vertices.size() * sizeof(MeshVertex)),
              0);
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(mesh.faces[f].vertices[k], silent->mesh().faces[f].vertices[k]) << f;
}

// The out-of-core octree at the caller's resolution: its levels count along the first branch (3
// here), the region defaults to the chunk's, and the wanted level's points of the wanted classes
// reach the solver.
TEST(PoissonModelBuilder, OctreeSourceAtTheCallersResolution) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    FakeDenseOctree fake;
    PoissonModelBuilder refused;
    refused.resolution = 0.05;
    EXPECT_FALSE(refused.buildModelPoissonOctree(*frame, &fake, {}, nullptr));  // no region
    chunk->frameBase()->setRegion(boxRegion({2, 2, 2}, {4, 4, 4}));
    EXPECT_FALSE(refused.buildModelPoissonOctree(*frame, nullptr, {}, nullptr));
    refused.resolution = 0;
    EXPECT_FALSE(refused.buildModelPoissonOctree(*frame, &fake, {}, nullptr));
    EXPECT_TRUE(fake.read.empty());

    const struct {
        int32_t level;
        std::set<int> classes;
        int64_t points;
        float trimValue;  // min(D - 1, D - 4.6 + S - (L + 1)) with D 7 and S 3
    } cases[] = {{-1, {}, 4, 7 - 4.6f}, {-1, {5}, 2, 7 - 4.6f}, {1, {}, 4, 7 - 4.6f + 1}};
    for (const auto& c : cases) {
        PoissonModelBuilder builder;
        builder.resolution = 0.05;  // 80 cells: depth 7
        builder.level = c.level;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(builder.buildModelPoissonOctree(*frame, &fake, c.classes, nullptr));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Grid size: 80 x 80 x 80\nTree depth: 7\n"), std::string::npos) << log;
        EXPECT_EQ(builder.region.size, (vector3d{4, 4, 4}));
        EXPECT_EQ(builder.resolution, 0.05);
        EXPECT_EQ(builder.depth, 7);
        EXPECT_EQ(builder.trimValue, c.trimValue) << c.level;
        EXPECT_EQ(builder.solver->pointCount, c.points) << c.level;
    }
}

// Tie points on the unit sphere seen by aligned cameras at the cube corners (±3, ±3, ±3), each
// point by the cameras in front of its tangent plane, and by one camera below that is not
// aligned. The normals point to the aligned cameras that see the point (the unaligned one does not
// count) and the sparse build gives a closed surface about the sphere.
TEST(PoissonModelBuilder, TiePointsOfAlignedCameras) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<vector3d> centres;
    for (int k = 0; k < 8; ++k)
        centres.push_back({k & 1 ? 3.0 : -3.0, k & 2 ? 3.0 : -3.0, k & 4 ? 3.0 : -3.0});
    std::vector<int32_t> keys;
    for (const vector3d& c : centres) {
        const auto base = chunk->addCamera();
        matrix4d T;
        for (int i = 0; i < 4; ++i)
            T(i, i) = 1;
        T(0, 3) = c.x;
        T(1, 3) = c.y;
        T(2, 3) = c.z;
        base->setTransform(T);
        keys.push_back(base->key());
    }
    const int32_t unaligned = chunk->addCamera()->key();

    const int n = 1500;
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloudPoints>();
    auto tracks = std::make_shared<PointCloudTracks>();
    std::vector<std::shared_ptr<PointCloudProjections>> projections(centres.size() + 1);
    for (auto& p : projections)
        p = std::make_shared<PointCloudProjections>();
    std::vector<vector3d> truth, normals;
    for (int i = 0; i < n; ++i) {
        // A Fibonacci sphere.
        const double z = 1 - (2 * i + 1.0) / n, rho = std::sqrt(1 - z * z),
                     phi = i * M_PI * (3 - std::sqrt(5.0));
        const vector3d p{rho * std::cos(phi), rho * std::sin(phi), z};
        PointCloudPoint record;
        record.x = static_cast<float>(p.x);
        record.y = static_cast<float>(p.y);
        record.z = static_cast<float>(p.z);
        record.flags = PointCloud::Valid;
        record.track = static_cast<uint32_t>(i);
        points->records().push_back(record);
        tracks->records().push_back({10, 20, 30});
        const vector3d stored{record.x, record.y, record.z};
        vector3d sum{0, 0, 0};
        for (size_t c = 0; c < centres.size(); ++c)
            if (dot(centres[c] - p, p) > 0) {
                projections[c]->records().push_back({0, 0, record.track});
                const vector3d d = centres[c] - stored;
                sum = sum + (1 / std::sqrt(dot(d, d))) * d;
            }
        projections.back()->records().push_back({0, 0, record.track});
        truth.push_back(p);
        normals.push_back((1 / std::sqrt(dot(sum, sum))) * sum);
    }
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    for (size_t c = 0; c < centres.size(); ++c)
        cloud->setProjections(keys[c], projections[c]);
    cloud->setProjections(unaligned, projections.back());
    frame->setPointCloud(cloud);

    PoissonPointStream stream(*cloud);
    ASSERT_EQ(stream.sparsePoints().size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const PoissonPointStream::SparsePoint& s = stream.sparsePoints()[static_cast<size_t>(i)];
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(s.normal[k], normals[static_cast<size_t>(i)][k], 1e-6) << i;
        EXPECT_EQ(s.colour[1], 20);
    }

    PoissonModelBuilder builder;
    builder.region = boxRegion({0, 0, 0}, {3, 3, 3});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(builder.buildModelPoissonSparse(*frame, nullptr));
    EXPECT_EQ(builder.solver->pointCount, n);
    const auto mesh = MeshModel::create();
    ASSERT_TRUE(builder.extractModel(*mesh, nullptr));
    testing::internal::GetCapturedStdout();
    const Mesh& m = mesh->mesh();
    ASSERT_GT(m.faces.size(), 500u);
    // Near the sphere, and enclosing it: the signed volume of the faces is positive and close to
    // the ball's.
    size_t near = 0;
    double volume = 0;
    for (const MeshVertex& v : m.vertices)
        near += std::abs(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) - 1) <= 0.05;
    for (const MeshFace& f : m.faces) {
        const MeshVertex &a = m.vertices[f.vertices[0]], &b = m.vertices[f.vertices[1]],
                         &c = m.vertices[f.vertices[2]];
        volume +=
            (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) /
            6;
    }
    EXPECT_GE(near, m.vertices.size() * 95 / 100);
    EXPECT_NEAR(volume, 4 * M_PI / 3, 0.15 * 4 * M_PI / 3);
}

// A region within one cell of the resolution gives depth 0: no surface, and the build says so
// with false instead of the solver's exception; so does a caller's depth beyond the solver's.
TEST(PoissonModelBuilder, GridOfOneCellGivesNoSurface) {
    const auto cloud = sphereCloud(0.5);
    cloud->meta()->setValue("dense_cloud/resolution", "1.5");
    PoissonModelBuilder builder;
    builder.region = boxRegion({0, 0, 0}, {2.5, 2.5, 2.5});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(builder.buildModelPoissonCloud(*cloud, {}, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Grid size: 1 x 1 x 1\nTree depth: 0\n");
    EXPECT_EQ(builder.depth, 0);
    EXPECT_FALSE(builder.solver);
    EXPECT_FALSE(builder.extractModel(*MeshModel::create(), nullptr));

    std::vector<PoissonPointStream::SparsePoint> none;
    PoissonPointStream stream(none);
    builder.resolution = 0.001;
    builder.depth = poisson6::maxTreeDepth + 1;
    EXPECT_FALSE(builder.setUpSolver(stream, nullptr));
    builder.depth = 1;
    EXPECT_TRUE(builder.setUpSolver(stream, nullptr));
}
