// The monstree photos in two chunks that share two photos, each aligned on its own, the second
// moved by a known similarity, and the two tied together again through points matched between
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"
#include "tasks/photo_matcher/chunk_photo_matching.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// A chunk of the photos [first, last], matched at half size and aligned; false when a photo is
// missing or the alignment fails.
bool alignedChunk(std::int32_t key, std::size_t first, std::size_t last, std::shared_ptr<Chunk>& chunk) {
    MonstreeChunk photos(first, last);
    chunk = photos.chunk;
    chunk->setWorkspace(nullptr, key);
    if (!photos.complete())
        return false;
    PhotoMatcher matcher = matchTaskMatcher();
    matcher.downscale = 2;
    if (!matcher.matchAllPairs(photos.cameras, photos.cloud, nullptr))
        return false;
    const std::set<std::int32_t>& keys = photos.keys;
    CameraBlock block;
    loadCameras(block, chunk, keys);
    loadPoints(block, chunk);
    AlignSettings settings = synthetic::taskSettings(kMonstreeMeanPhotoSize / 2);
    if (!block.align(settings, static_cast<SFM::Progress*>(nullptr)))
        return false;
    applyCameras(block, chunk);
    applyPoints(block, chunk);
    return true;
}

vector3d mapped(const matrix4d& M, const vector3d& p) {
    vector3d q;
    for (int r = 0; r < 3; ++r)
        q[r] = (M(r, 0) * p.x + M(r, 1) * p.y + M(r, 2) * p.z + M(r, 3)) /
               (M(3, 0) * p.x + M(3, 1) * p.y + M(3, 2) * p.z + M(3, 3));
    return q;
}

double distance(const vector3d& a, const vector3d& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

}  // namespace

TEST(RealPhotoChunkAlignment, SharedCamerasComeTogether) {
    std::shared_ptr<Chunk> a, b;
    testing::internal::CaptureStdout();
    const bool first = alignedChunk(1, 0, 6, a);
    const bool second = first && alignedChunk(2, 5, 11, b);
    std::string log = testing::internal::GetCapturedStdout();
    if (!first && a && a->cameraCount() == 0)
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    ASSERT_TRUE(first && second) << log;
    for (const auto& chunk : {a, b})
        for (std::size_t c = 0; c < chunk->cameraCount(); ++c)
            ASSERT_TRUE(chunk->cameraAt(c)->aligned()) << log;
    // The second chunk moves away from the first by a known similarity.
    const matrix4d moved = synthetic::similarity(3.0, {5, -2, 8}, 1.3);
    for (std::size_t c = 0; c < b->cameraCount(); ++c)
        b->cameraAt(c)->applyTransform(moved);

    ChunkAligner aligner;
    aligner.keypointLimit = 40000;
    aligner.ntrees = 8;
    aligner.neighbourChecks = 64;
    aligner.downscale = 2;
    aligner.blobThreshold = 0;
    aligner.reference = a;
    testing::internal::CaptureStdout();
    const bool done = alignChunksByPoints(aligner, nullptr, {a, b}, chunkPhotoMatching());
    log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << log;
    matrix4d Ra, Rb;
    ASSERT_TRUE(aligner.transform(1, Ra)) << log;
    ASSERT_TRUE(aligner.transform(2, Rb)) << log;

    // The spread of the first chunk's cameras, and the shared cameras' centres through both
    // results.
    double spread = 0.0;
    for (std::size_t i = 0; i < a->cameraCount(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            spread = std::max(spread, distance(a->cameraAt(i)->center(), a->cameraAt(j)->center()));
    ASSERT_GT(spread, 0.0);
    for (const std::int32_t key : {5, 6}) {
        const auto inA = a->frameBase()->camera(key);
        const auto inB = b->frameBase()->camera(key);
        ASSERT_TRUE(inA && inB);
        EXPECT_LT(distance(mapped(Ra, inA->center()), mapped(Rb, inB->center())), 0.01 * spread)
            << key << log;
    }
}
