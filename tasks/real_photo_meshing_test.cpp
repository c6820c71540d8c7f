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
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "processing/mesh/mesh_distance_test_util.h"
#include "processing/mesh/mesh_statistics.h"
#include "processing/mesh/poisson_model_builder.h"
#include "tasks/dense_points_test_util.h"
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

using dense_points_test::densePoints;
using dense_points_test::NearPoints;

vector3d faceCentre(const Mesh& mesh, const MeshFace& f) {
    vector3d c(0, 0, 0);
    for (int k = 0; k < 3; ++k) {
        const MeshVertex& v = mesh.vertices[std::size_t(f.vertices[k])];
        c = c + (1.0 / 3) * vector3d(v.x, v.y, v.z);
    }
    return c;
}

// The pixels of the camera's photo that the faces (those `use` accepts) cover when projected.
template <class Use>
std::vector<std::uint8_t> coveredPixels(const Mesh& mesh, const matrix4d& cameraToChunk, const Calibration& K,
                                        Use use) {
    const matrix4d toCamera = invertMatrix4x4(cameraToChunk);
    const int w = int(K.width), h = int(K.height);
    std::vector<std::uint8_t> mask(std::size_t(w) * std::size_t(h), 0);
    std::vector<ImagePoint> q(mesh.vertices.size());
    std::vector<std::uint8_t> front(mesh.vertices.size(), 0);
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        const vector3d p = transformPointProjective(
            toCamera, vector3d(mesh.vertices[v].x, mesh.vertices[v].y, mesh.vertices[v].z));
        front[v] = p.z > 0;
        if (front[v])
            q[v] = K.project(p);
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const MeshFace& face = mesh.faces[f];
        const std::size_t i0 = std::size_t(face.vertices[0]), i1 = std::size_t(face.vertices[1]),
                          i2 = std::size_t(face.vertices[2]);
        if (!front[i0] || !front[i1] || !front[i2] || !use(f))
            continue;
        const ImagePoint &a = q[i0], &b = q[i1], &d = q[i2];
        const double area = (b.u - a.u) * (d.v - a.v) - (d.u - a.u) * (b.v - a.v);
        if (area == 0)
            continue;
        const int x0 = std::max(0, int(std::floor(std::min({a.u, b.u, d.u}))));
        const int x1 = std::min(w - 1, int(std::ceil(std::max({a.u, b.u, d.u}))));
        const int y0 = std::max(0, int(std::floor(std::min({a.v, b.v, d.v}))));
        const int y1 = std::min(h - 1, int(std::ceil(std::max({a.v, b.v, d.v}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double u = x + 0.5, v = y + 0.5;
                const double e0 = ((b.u - a.u) * (v - a.v) - (u - a.u) * (b.v - a.v)) / area;
                const double e1 = ((d.u - b.u) * (v - b.v) - (u - b.u) * (d.v - b.v)) / area;
                const double e2 = ((a.u - d.u) * (v - d.v) - (u - d.u) * (a.v - d.v)) / area;
                if (e0 >= 0 && e1 >= 0 && e2 >= 0)
                    mask[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 1;
            }
    }
    return mask;
}

double share(const std::vector<std::uint8_t>& mask) {
    return double(std::accumulate(mask.begin(), mask.end(), std::size_t(0))) / double(mask.size());
}

// The photo the withheld-photo test leaves out of the dense cloud: one in the middle of the walk.
constexpr std::size_t kWithheld = 6;

// The matched monstree photos aligned by the align cameras task, and the dense cloud of
// quarter-size depth maps with the moderate filter from all photos but the withheld one.
void buildWithheldDenseMonstree(std::shared_ptr<Chunk>& chunk) {
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::matchedMonstreeChunk(chunk));
    testing::internal::CaptureStdout();
    TaskAlignCameras align;
    const bool aligned = align.applyToChunk(chunk, nullptr);
    const auto cameras = chunk->frameBase()->cameras();
    const bool withheld = aligned && cameras.size() > kWithheld;
    if (withheld)
        cameras[kWithheld]->setEnabled(false);
    TaskBuildDenseCloud dense;
    dense.downscale = 4;
    dense.filter_mode = TaskBuildDenseCloud::ModerateFilter;
    const bool densified = withheld && dense.applyToFrame(chunk->frame(), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(aligned && withheld && densified) << aligned << withheld << densified << "\n" << log;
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

// A photo withheld from the dense cloud, seen by the meshes from its camera: the trimmed mesh
// covers as much of its view as the untrimmed one less the surface no dense point holds up, the
// faces whose centre lies beyond the reach the trim keeps for certain: supportCells + marginCells
// cloud resolutions (a support cell reaches that far at the least and twice as far where a point
// falls near its far side, so the outline between the two reaches follows the grid, not the
// photos). The trim opens no hole inside the footprint: no patch of the untrimmed surface that the
// points hold up throughout (every face centre within 4 resolutions of a point) and that stays
// clear of the region's crop is missing from the trimmed mesh beyond a few faces.
TEST(RealPhotoMeshing, MonstreeTrimKeepsTheWithheldViewAndTheTrunkClosed) {
    if (!MonstreeChunk().complete())
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::cachedChunk(
        "monstree_full_matches_quarter_moderate_dense_withheld", buildWithheldDenseMonstree, chunk));
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    ASSERT_TRUE(cloud);
    const double r = parseDouble(cloud->meta()->value("dense_cloud/resolution", ""));
    ASSERT_GT(r, 0);
    const std::vector<vector3d> points = densePoints(*cloud);
    ASSERT_GT(points.size(), 10000u);
    const auto camera = chunk->frameBase()->cameras()[kWithheld];
    ASSERT_FALSE(camera->enabled());
    ASSERT_TRUE(camera->aligned());

    const auto mesh = [&](bool trim) {
        PoissonModelBuilder poisson;
        poisson.trim = trim;
        poisson.pointWeight = 0;
        const auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(poisson.buildModelPoisson(*frame, {}, nullptr) && poisson.extractModel(*model, nullptr));
        testing::internal::GetCapturedStdout();
        return model;
    };
    const auto untrimmedModel = mesh(false), trimmedModel = mesh(true);
    const Mesh &untrimmed = untrimmedModel->mesh(), &trimmed = trimmedModel->mesh();
    ASSERT_GT(trimmed.faces.size(), 1000u);

    const matrix4d T = camera->transform();
    const Calibration K = camera->calibration();
    const PoissonModelBuilder defaults;
    const NearPoints heldUp(points, double(defaults.supportCells + defaults.marginCells) * r);
    const double before = share(coveredPixels(untrimmed, T, K, [](std::size_t) { return true; }));
    const double beforeLessBulge = share(coveredPixels(
        untrimmed, T, K, [&](std::size_t f) { return heldUp(faceCentre(untrimmed, untrimmed.faces[f])); }));
    const double after = share(coveredPixels(trimmed, T, K, [](std::size_t) { return true; }));
    EXPECT_GE(after, beforeLessBulge);

    // The untrimmed faces the trim removed, in pieces joined through edges.
    const MeshDistance toTrimmed(trimmed, r);
    const std::vector<std::uint8_t> open = openBorderFaces(untrimmed);
    std::vector<std::size_t> parent(untrimmed.faces.size());
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    const auto root = [&](std::size_t f) {
        while (parent[f] != f)
            f = parent[f] = parent[parent[f]];
        return f;
    };
    std::vector<std::uint8_t> removed(untrimmed.faces.size(), 0);
    for (std::size_t f = 0; f < untrimmed.faces.size(); ++f)
        removed[f] = toTrimmed(faceCentre(untrimmed, untrimmed.faces[f])) > 0.25 * r;
    std::unordered_map<std::uint64_t, std::size_t> firstFace;
    for (std::size_t f = 0; f < untrimmed.faces.size(); ++f)
        if (removed[f])
            for (int k = 0; k < 3; ++k) {
                const std::int32_t a = untrimmed.faces[f].vertices[k],
                                   b = untrimmed.faces[f].vertices[(k + 1) % 3];
                const std::uint64_t key =
                    (std::uint64_t(std::uint32_t(std::min(a, b))) << 32) | std::uint32_t(std::max(a, b));
                const auto [at, inserted] = firstFace.emplace(key, f);
                if (!inserted)
                    parent[root(f)] = root(at->second);
            }
    const NearPoints photographed(points, 4 * r);
    struct Piece {
        std::size_t faces = 0;
        bool inside = true;
    };
    std::unordered_map<std::size_t, Piece> pieces;
    for (std::size_t f = 0; f < untrimmed.faces.size(); ++f)
        if (removed[f]) {
            Piece& piece = pieces[root(f)];
            ++piece.faces;
            piece.inside =
                piece.inside && !open[f] && photographed(faceCentre(untrimmed, untrimmed.faces[f]));
        }
    std::size_t holes = 0, largestHole = 0;
    for (const auto& [key, piece] : pieces)
        if (piece.inside) {
            ++holes;
            largestHole = std::max(largestHole, piece.faces);
        }
    EXPECT_LE(largestHole, 8u) << holes << " holes inside the footprint";

    std::cout << "monstree withheld photo " << camera->label() << ": covered " << 100 * before
              << " % untrimmed, " << 100 * beforeLessBulge << " % untrimmed less the bulge, " << 100 * after
              << " % trimmed; " << holes << " holes inside the footprint, the largest " << largestHole
              << " faces of the untrimmed mesh (" << pieces.size() << " removed pieces)" << std::endl;
}
