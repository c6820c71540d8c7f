// The monstree photos through the chain once at every instruction-set level this processor has
// (the kernels that choose their code path at run time held to it by limitCpuFeatures): the tie
// points, the aligned cameras, the dense cloud at downscale 8 and the mesh must be the same bits at
// every level, and their digests are pinned, so that the same photos give the same products on any
// x86-64 processor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_test_util.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "numerics/cpu_feature_levels_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"

namespace {

// FNV-1a over the bytes given, with a count of the records.
struct Digest {
    std::uint64_t hash = 14695981039346656037ull;
    std::uint64_t count = 0;
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    bool operator==(const Digest& o) const { return hash == o.hash && count == o.count; }
    bool operator!=(const Digest& o) const { return !(*this == o); }
};

std::string text(const Digest& d) {
    std::ostringstream s;
    s << d.count << " / " << d.hash;
    return s.str();
}

// The tie points' measured projections in every camera.
Digest matchesOf(const Frame& frame) {
    Digest d;
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud)
        return d;
    for (const std::int32_t key : cloud->cameraKeys()) {
        const auto projections = cloud->projections(key);
        if (!projections)
            continue;
        d.add(&key, sizeof key);
        const auto& records = projections->records();
        d.add(records.data(), records.size() * sizeof(records[0]));
        d.count += records.size();
    }
    return d;
}

// The cameras' poses, the sensors' calibrations and the triangulated tie points.
Digest alignmentOf(const Chunk& chunk, const Frame& frame) {
    Digest d;
    for (const auto& camera : frame.cameras()) {
        const bool aligned = camera->base()->aligned();
        d.add(&aligned, sizeof aligned);
        d.add(camera->base()->transform().data(), 16 * sizeof(double));
        d.count += aligned ? 1 : 0;
    }
    for (const auto& sensor : chunk.sensors()) {
        const Calibration k = sensor->calibration();
        for (const double v : {k.fx, k.fy, k.cx, k.cy, k.skew, k.k1, k.k2, k.k3, k.k4, k.p1, k.p2})
            d.add(&v, sizeof v);
    }
    if (const std::shared_ptr<PointCloud> cloud = frame.pointCloud())
        if (const auto points = cloud->points())
            d.add(points->records().data(), points->records().size() * sizeof(points->records()[0]));
    return d;
}

Digest denseOf(const DenseCloud& cloud) {
    Digest d;
    for (const auto& leaf : dense_cloud_testing::liveLeafPoints(cloud)) {
        d.add(leaf.path.data(), leaf.path.size());
        d.add(leaf.points.data(), leaf.points.size() * sizeof(DensePoint));
        d.count += leaf.points.size();
    }
    return d;
}

Digest meshOf(const MeshModel& model) {
    Digest d;
    const auto& mesh = model.mesh();
    d.add(mesh.vertices.data(), mesh.vertices.size() * sizeof(MeshVertex));
    d.add(mesh.faces.data(), mesh.faces.size() * sizeof(MeshFace));
    d.count = mesh.faces.size();
    return d;
}

struct ChainDigests {
    Digest matches, alignment, dense, mesh;
};

// The chain of the real-photo tests (tasks/real_photo_chain_test_util.h) built in memory.
void runChain(const std::vector<std::string>& files, ChainDigests& out) {
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::monstree_chain::runStep(real_photo_chain::monstree_chain::Step::Aligned,
                                                                      files, 0, chunk));
    // The aligned step matched and aligned: the matches are read back from the projections,
    // which alignment leaves as matching measured them.
    out.matches = matchesOf(*chunk->frame());
    out.alignment = alignmentOf(*chunk, *chunk->frame());
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::monstree_chain::runStep(real_photo_chain::monstree_chain::Step::Model,
                                                                      files, 0, chunk));
    const std::shared_ptr<DenseCloud> cloud = chunk->frame()->denseCloud();
    const std::shared_ptr<MeshModel> model = chunk->frame()->model();
    ASSERT_TRUE(cloud && model);
    out.dense = denseOf(*cloud);
    out.mesh = meshOf(*model);
}

TEST(RealPhotoFeatureLevels, MonstreeChainGivesTheSameBitsAtEveryInstructionSetLevel) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::vector<ChainDigests> runs;
    const std::vector<cpu_levels::Level> levels = cpu_levels::levelsOfThisProcessor();
    for (const cpu_levels::Level& level : levels) {
        const cpu_levels::LimitFeatures limit(level.mask);
        runs.emplace_back();
        ASSERT_NO_FATAL_FAILURE(runChain(files, runs.back())) << level.name;
        const ChainDigests& r = runs.back();
        std::cout << level.name << ": matches " << text(r.matches) << ", alignment " << text(r.alignment)
                  << ", dense " << text(r.dense) << ", mesh " << text(r.mesh) << "\n";
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(text(runs[i].matches), text(runs[0].matches)) << levels[i].name << " against scalar";
        EXPECT_EQ(text(runs[i].alignment), text(runs[0].alignment)) << levels[i].name << " against scalar";
        EXPECT_EQ(text(runs[i].dense), text(runs[0].dense)) << levels[i].name << " against scalar";
        EXPECT_EQ(text(runs[i].mesh), text(runs[0].mesh)) << levels[i].name << " against scalar";
    }
    // Pinned: the same on every x86-64 processor, whatever its vector units and C library build.
    EXPECT_EQ(text(runs[0].matches), "11686 / 15891424184999900883");
    EXPECT_EQ(text(runs[0].alignment), "12 / 14973564472128021885");
    EXPECT_EQ(text(runs[0].dense), "60412 / 14797802384586934523");
    EXPECT_EQ(text(runs[0].mesh), "59999 / 8891450396209966519");
}

}  // namespace
