// The generated ring carried through a chunk: cameras and tracks loaded into a block, aligned
// from nothing with the task's defaults, and the poses and points applied back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/sfm/synthetic_block.h"

namespace {

// The alignment runs once for the suite in SetUpTestSuite, and the tests only read the static
// results. A test that changed the chunk or the block would therefore alter what later tests see.
class ChunkRingAlignment : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ring = new synthetic::Scene(synthetic::makeScene(synthetic::SceneOptions()));
        scene = new SyntheticChunk(*ring);
        block = new CameraBlock;
        AlignSettings settings = synthetic::taskSettings();
        settings.verbose = 0;
        // The capture spans loading, aligning and applying, so the log holds the output of all
        // these steps for the test that searches it. The poses and points are applied whatever
        // align returned; the first test asserts the result itself.
        testing::internal::CaptureStdout();
        loadCameras(*block, scene->chunk, scene->keys);
        loadPoints(*block, scene->chunk);
        result = block->align(settings, static_cast<SFM::Progress*>(nullptr));
        applyCameras(*block, scene->chunk);
        applyPoints(*block, scene->chunk);
        log = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite() {
        delete ring;
        delete scene;
        delete block;
        delete log;
    }
    static synthetic::Scene* ring;
    static SyntheticChunk* scene;
    static CameraBlock* block;
    static std::string* log;
    static bool result;
};

synthetic::Scene* ChunkRingAlignment::ring = nullptr;
SyntheticChunk* ChunkRingAlignment::scene = nullptr;
CameraBlock* ChunkRingAlignment::block = nullptr;
std::string* ChunkRingAlignment::log = nullptr;
bool ChunkRingAlignment::result = false;

}  // namespace

TEST_F(ChunkRingAlignment, EveryCameraComesBackNearTheTruth) {
    ASSERT_TRUE(result);
    for (const auto& camera : scene->cameras)
        ASSERT_TRUE(camera->aligned()) << camera->key();
    EXPECT_LT(scene->worstCentreError(), 0.005 * synthetic::SceneOptions().radius);
    const int n = static_cast<int>(scene->cameras.size());
    // The transform is homogeneous, so its translation column is divided by T(3, 3) to get the
    // centre.
    auto centre = [&](int i, int r) {
        const matrix4d& T = scene->cameras[i]->transform();
        return T(r, 3) / T(3, 3);
    };
    // The station's two cameras share one centre.
    for (int r = 0; r < 3; ++r)
        EXPECT_DOUBLE_EQ(centre(n - 1, r), centre(n - 2, r));

    // The residual is that of the noise: the length of a 2D error of 0.3 px per axis.
    const double rms = block->rmsError();
    // With 0.3 px on each axis the expected length is 0.3 * sqrt(2), about 0.42, which lies inside
    // these bounds.
    EXPECT_GT(rms, 0.3);
    EXPECT_LT(rms, 0.5);
}

TEST_F(ChunkRingAlignment, CloudKeepsOnlyTheSoundPoints) {
    std::set<std::uint32_t> wrong;
    std::vector<std::size_t> views(ring->points.size(), 0);
    for (const synthetic::Observation& o : ring->observations)
        ++views[o.item];
    std::size_t tracks = 0;
    for (std::uint32_t p = 0; p < ring->points.size(); ++p) {
        if (ring->points[p].wrong)
            wrong.insert(p);
        // The comparison adds 0 or 1, so only points observed at least twice count as tracks,
        // wrong ones included.
        tracks += views[p] >= 2;
    }
    // Without a fair number of wrong points in the scene, the check below that none was kept would
    // prove little.
    ASSERT_GT(wrong.size(), 50u);
    const auto points = scene->chunk->frameAt(0)->pointCloud()->points();
    ASSERT_TRUE(points);
    std::size_t wrongKept = 0;
    for (const PointCloudPoint& p : points->records()) {
        EXPECT_EQ(p.flags, 1u);
        // This relies on a cloud point's track number being the index of its point in the ring.
        wrongKept += wrong.count(p.track);
    }
    EXPECT_EQ(wrongKept, 0u);
    // At least four fifths must survive, in integer arithmetic: 1001 tracks ask for more than 800
    // points.
    EXPECT_GT(points->records().size(), tracks * 8 / 10);
}

TEST_F(ChunkRingAlignment, QuietRunKeepsOnlyTheFixedLines) {
    for (const char* line :
         {"processing block: 24 photos", "optimized in ", "finished sfm in ", "coordinates applied in "})
        EXPECT_NE(log->find(line), std::string::npos) << line;
    for (const char* line : {"adding photo", "pair ", "removed "})
        EXPECT_EQ(log->find(line), std::string::npos) << line;
}
