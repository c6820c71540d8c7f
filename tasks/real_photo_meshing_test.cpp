// The monstree photos from photos to a mesh: matched once with the match task's settings,
// aligned by the align cameras task, quarter-size depth maps on the processors with the moderate
// filter fused into the dense cloud, and the trimmed Poisson mesh the build model task makes of
// dense points. The mesh must be finite, clean and in one piece, lie on the dense points and on
// the tie points the matches put on the trunk, and be closed wherever the points reach.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "processing/mesh/mesh_distance_test_util.h"
#include "processing/mesh/mesh_statistics.h"
#include "processing/mesh/poisson_model_builder.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"

namespace {

using mesh_test::MeshDistance;

// Faces joined through shared edges, whatever their winding: the size of the largest piece.
std::size_t largestComponent(const Mesh& mesh) {
    std::vector<std::size_t> parent(mesh.faces.size());
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    const auto root = [&](std::size_t f) {
        while (parent[f] != f)
            f = parent[f] = parent[parent[f]];
        return f;
    };
    std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> firstFace;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            std::int32_t a = mesh.faces[f].vertices[k], b = mesh.faces[f].vertices[(k + 1) % 3];
            if (a > b)
                std::swap(a, b);
            const auto [at, inserted] = firstFace.emplace(std::make_pair(a, b), f);
            if (!inserted)
                parent[root(f)] = root(at->second);
        }
    std::vector<std::size_t> size(mesh.faces.size(), 0);
    std::size_t largest = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        largest = std::max(largest, ++size[root(f)]);
    return largest;
}

// One flag per face: 1 when one of its edges belongs to no other face.
std::vector<std::uint8_t> openBorderFaces(const Mesh& mesh) {
    std::map<std::pair<std::int32_t, std::int32_t>, int> uses;
    const auto edge = [&](std::size_t f, int k) {
        const std::int32_t a = mesh.faces[f].vertices[k], b = mesh.faces[f].vertices[(k + 1) % 3];
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            ++uses[edge(f, k)];
    std::vector<std::uint8_t> open(mesh.faces.size(), 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            open[f] |= uses[edge(f, k)] == 1;
    return open;
}

// The live points of the cloud's deepest level in chunk coordinates.
std::vector<vector3d> densePoints(const DenseCloud& cloud) {
    std::vector<vector3d> points;
    const std::int32_t deepest = cloud.depth() - 1;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (it.level() != deepest)
            continue;
        for (std::uint64_t i = 0; i < it.pointCount(); ++i)
            if (!it.points()[i].removed())
                points.push_back(transformPointProjective(cloud.transform(), it.point(i)));
    }
    return points;
}

}  // namespace

TEST(RealPhotoMeshing, MonstreePhotosToATrimmedPoissonMesh) {
    if (!MonstreeChunk().complete())
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    const auto start = std::chrono::steady_clock::now();
    // Matched with the match task's settings, aligned by the align cameras task, quarter-size depth
    // maps on the processors with the moderate filter's settings: built once per run.
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::quarterDenseMonstreeChunk(chunk));
    const double denseSeconds = secondsSince(start);

    // Trimmed at the data, dense points without point weight: as the build model task runs it.
    PoissonModelBuilder poisson;
    poisson.trim = true;
    poisson.pointWeight = 0;
    const auto model = MeshModel::create();
    const std::shared_ptr<Frame> frame = chunk->frame();
    testing::internal::CaptureStdout();
    const bool meshed =
        poisson.buildModelPoisson(*frame, {}, nullptr) && poisson.extractModel(*model, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    const double meshSeconds = secondsSince(start) - denseSeconds;
    ASSERT_TRUE(meshed) << log;
    for (const auto& camera : chunk->frameBase()->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->label();

    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->meta()->value("dense_cloud/depth_filter_mode", ""), "1");
    const double r = parseDouble(cloud->meta()->value("dense_cloud/resolution", ""));
    ASSERT_GT(r, 0);
    const std::vector<vector3d> points = densePoints(*cloud);
    ASSERT_GT(points.size(), 10000u);

    const Mesh& mesh = model->mesh();
    ASSERT_GT(mesh.faces.size(), 1000u);
    for (const MeshVertex& v : mesh.vertices)
        ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    testing::internal::CaptureStdout();
    CmdMeshStatistics statistics;
    statistics.setMesh(model.get());
    ASSERT_TRUE(statistics.run(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(statistics.outOfRangeIndices, 0u);
    EXPECT_EQ(statistics.multipleEdges, 0u);
    EXPECT_EQ(statistics.flippedNormals, 0u);
    const std::size_t largest = largestComponent(mesh);
    EXPECT_GE(largest, mesh.faces.size() * 95 / 100) << statistics.connectedComponents << " components";

    // The dense points lie on the mesh, and their nearest faces are off the open border: the
    // surface is closed wherever the photos saw it.
    const std::vector<std::uint8_t> open = openBorderFaces(mesh);
    const MeshDistance distance(mesh, 4 * r);
    std::size_t near = 0, inside = 0;
    for (const vector3d& p : points) {
        std::int64_t face = -1;
        near += distance.nearest(p, face) <= 2 * r;
        inside += face >= 0 && !open[std::size_t(face)];
    }
    EXPECT_GE(near, points.size() * 90 / 100) << near << " of " << points.size();
    EXPECT_GE(inside, points.size() * 95 / 100) << inside << " of " << points.size();

    // The valid tie points in the region: the surface lies where the matches put the trunk.
    const Region& region = chunk->frameBase()->region();
    std::size_t ties = 0, tiesNear = 0;
    for (const PointCloudPoint& p : frame->pointCloud()->points()->records()) {
        const vector3d q(p.x, p.y, p.z);
        if (!(p.flags & PointCloud::Valid) || !region.contains(q))
            continue;
        ++ties;
        tiesNear += distance(q) <= 4 * r;
    }
    ASSERT_GT(ties, 1000u);
    EXPECT_GE(tiesNear, ties * 90 / 100) << tiesNear << " of " << ties;

    std::cout << "monstree to mesh: " << points.size() << " dense points at resolution " << r << ", "
              << mesh.faces.size() << " faces (largest piece " << largest << ", " << statistics.openEdges
              << " open edges); " << near << " dense points within 2 r, " << inside << " off the border; "
              << tiesNear << " of " << ties << " tie points within 4 r; " << denseSeconds
              << " s to the dense cloud (or its copy from the run's cache), " << meshSeconds << " s mesh"
              << std::endl;
}
