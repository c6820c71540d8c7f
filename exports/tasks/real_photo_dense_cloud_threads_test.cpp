// The monstree photos aligned as the other real-photo tests do, then the dense cloud at downscale 8
// built twice, the process held to one processor and to eight: the two clouds must hold the same
// points bit for bit, and their digest is pinned so that faster stereo, warping and fusion code
// keeps today's cloud.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_test_util.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_build_dense_cloud.h"

namespace dense_cloud_threads_real_photo_test {

// Restricts the calling thread (and the threads it starts, OpenMP's included, which size their
// teams by it) to the first `count` processors of its mask while alive; restores the mask after.
class ProcessorLimit {
public:
    explicit ProcessorLimit(int count) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t limited;
        CPU_ZERO(&limited);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &limited);
                ++taken;
            }
        sched_setaffinity(0, sizeof limited, &limited);
    }
    ~ProcessorLimit() { sched_setaffinity(0, sizeof saved_, &saved_); }
    ProcessorLimit(const ProcessorLimit&) = delete;
    ProcessorLimit& operator=(const ProcessorLimit&) = delete;

private:
    cpu_set_t saved_;
};

// FNV-1a over every live leaf point's bytes with its leaf's path, and the point count.
struct CloudDigest {
    std::uint64_t hash = 14695981039346656037ull;
    std::uint64_t points = 0;
};

CloudDigest digestOf(const DenseCloud& cloud) {
    CloudDigest d;
    const auto add = [&d](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            d.hash = (d.hash ^ bytes[i]) * 1099511628211ull;
    };
    for (const auto& leaf : dense_cloud_testing::liveLeafPoints(cloud)) {
        add(leaf.path.data(), leaf.path.size());
        add(leaf.points.data(), leaf.points.size() * sizeof(DensePoint));
        d.points += leaf.points.size();
    }
    return d;
}

TEST(RealPhotoDenseCloudThreads, MonstreeCloudAtDownscale8IsTheSameAtOneAndEightProcessors) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));

    std::vector<CloudDigest> digests;
    for (int processors : {1, 8}) {
        const ProcessorLimit limit(processors);
        TaskBuildDenseCloud dense;
        dense.downscale = 8;
        ASSERT_NO_FATAL_FAILURE(export_real_photo::runQuietly(dense, chunk, "build dense cloud"));
        const std::shared_ptr<DenseCloud> cloud = chunk->frame()->denseCloud();
        ASSERT_TRUE(cloud);
        digests.push_back(digestOf(*cloud));
    }
    EXPECT_GT(digests[0].points, 10000u);
    EXPECT_EQ(digests[0].points, digests[1].points);
    EXPECT_EQ(digests[0].hash, digests[1].hash);
    // Pinned: faster stereo, warping and fusion code must keep this very cloud, which every x86-64
    // processor builds (RealPhotoFeatureLevels holds the chain to each instruction-set level).
    EXPECT_EQ(digests[0].points, 60412u);
    EXPECT_EQ(digests[0].hash, 14797802384586934523ull);
}

}  // namespace dense_cloud_threads_real_photo_test
