// Chunks cut from the generated ring, each aligned in its own internal frame, tied together
// through tie points that a stand-in for photo matching hands over.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/records/chunk_transform.h"
#include "document/tie_points/point_cloud.h"
#include "processing/align/chunk_alignment.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/sfm/synthetic_block.h"

namespace {

using synthetic::maxDifference;
using synthetic::similarity;

const synthetic::Scene& ring() {
    static const synthetic::Scene r = synthetic::makeScene(synthetic::SceneOptions());
    return r;
}

// The ring's block as alignment starts: its tracks of two views or more.
const CameraBlock& ringBlock() {
    static const CameraBlock b = synthetic::makeBlock(ring());
    return b;
}

// Ring cameras first..last, aligned at the truth moved into internal coordinates A⁻¹·x, labelled
// by their ring index.
struct RingPart : SyntheticChunk {
    RingPart(std::int32_t key, int first, int last, const matrix4d& A)
        : SyntheticChunk(ring().lenses[0]), A(A) {
        chunk->setWorkspace(nullptr, key);
        for (int i = first; i <= last; ++i)
            addRingCamera(i);
    }
    void addRingCamera(int i) { addSceneCamera(ring(), i)->applyTransform(invertMatrix4x4(A)); }
    matrix4d A;
};

// Stands in for photo matching: the ring's observations on the listed cameras (found by label)
// as one track per ring point.
bool ringMatching(const std::vector<std::shared_ptr<Camera>>& cameras,
                  const std::shared_ptr<PointCloud>& cloud) {
    if (cameras.size() < 2)
        return false;
    const CameraBlock& r = ringBlock();
    std::map<std::uint32_t, std::int32_t> keyOf;
    for (const auto& camera : cameras)
        keyOf[static_cast<std::uint32_t>(std::stoi(camera->base()->label()))] = camera->key();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().resize(*std::max_element(r.tracks.begin(), r.tracks.end()) + 1);
    cloud->setTracks(tracks);
    std::map<std::int32_t, std::shared_ptr<PointCloud::Projections>> projections;
    for (const BlockObservation& o : r.obs) {
        const auto key = keyOf.find(o.camera);
        if (key == keyOf.end())
            continue;
        auto& list = projections[key->second];
        if (!list)
            list = std::make_shared<PointCloud::Projections>();
        list->records().push_back({o.x, o.y, r.tracks[o.track]});
    }
    for (const auto& entry : projections)
        cloud->setProjections(entry.first, entry.second);
    return true;
}

struct MatchingLog {
    std::vector<std::vector<std::string>> cameras;  // labels handed over, per call
    std::vector<std::vector<std::pair<int, int>>> pairs;
};

ChunkPhotoMatching standIn(MatchingLog& log, bool fail = false) {
    return [&log, fail](const ChunkAligner&, const std::vector<std::shared_ptr<Camera>>& cameras,
                        const std::vector<std::pair<int, int>>& pairs,
                        const std::shared_ptr<PointCloud>& cloud, ProgressCallback*) {
        log.cameras.emplace_back();
        for (const auto& camera : cameras)
            log.cameras.back().push_back(camera->base()->label());
        log.pairs.push_back(pairs);
        return !fail && ringMatching(cameras, cloud);
    };
}

ChunkTransform transformOf(const matrix4d& M, bool scaleSet = true) {
    ChunkTransform T;
    T.setMatrix(M);
    T.scaleSet = scaleSet;
    return T;
}

// How far the part's result puts its camera centres from where the reference chunk's result
// puts the same ring cameras, over the spread of the ring.
double centreMismatch(const ChunkAligner& aligner, const RingPart& part, const RingPart& reference) {
    matrix4d Rp, Rr;
    if (!aligner.transform(part.chunk->key(), Rp) || !aligner.transform(reference.chunk->key(), Rr))
        return 1e9;
    double worst = 0.0;
    for (std::size_t c = 0; c < part.chunk->cameraCount(); ++c) {
        const auto camera = part.chunk->cameraAt(c);
        for (std::size_t k = 0; k < reference.chunk->cameraCount(); ++k) {
            const auto other = reference.chunk->cameraAt(k);
            if (other->label() != camera->label())
                continue;
            const vector3d p = camera->center(), q = other->center();
            double d2 = 0.0;
            for (int r = 0; r < 3; ++r) {
                const double a = Rp(r, 0) * p.x + Rp(r, 1) * p.y + Rp(r, 2) * p.z + Rp(r, 3);
                const double b = Rr(r, 0) * q.x + Rr(r, 1) * q.y + Rr(r, 2) * q.z + Rr(r, 3);
                d2 += (a - b) * (a - b);
            }
            worst = std::max(worst, std::sqrt(d2));
        }
    }
    // The ring spans twice its radius in the reference's internal frame (the ring's own here); its
    // result scales that.
    const double scale = std::cbrt(std::fabs(Rr(0, 0) * (Rr(1, 1) * Rr(2, 2) - Rr(1, 2) * Rr(2, 1)) -
                                             Rr(0, 1) * (Rr(1, 0) * Rr(2, 2) - Rr(1, 2) * Rr(2, 0)) +
                                             Rr(0, 2) * (Rr(1, 0) * Rr(2, 1) - Rr(1, 1) * Rr(2, 0))));
    return worst / (2 * synthetic::SceneOptions().radius * scale);
}

}  // namespace

TEST(PointChunkAlignment, ChunksJoinThroughTheirMatchedPoints) {
    // Three chunks cut from the ring, each overlapping the first; the third joins the block that
    // already holds the second.
    RingPart a(1, 0, 12, similarity(1.0, {0, 0, 0}, 0.0));
    RingPart b(2, 9, 21, similarity(0.5, {3, -2, 1}, 0.7));
    RingPart c(3, 18, 22, similarity(2.0, {-4, 1, 7}, -1.1));
    // c also holds cameras 0 to 2, shared with a.
    for (int i = 0; i <= 2; ++i)
        c.addRingCamera(i);
    MatchingLog log;
    ChunkAligner aligner;
    aligner.reference = a.chunk;
    testing::internal::CaptureStdout();
    const bool done = alignChunksByPoints(aligner, nullptr, {a.chunk, b.chunk, c.chunk}, standIn(log));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << out;
    ASSERT_EQ(aligner.result.size(), 3u) << out;
    EXPECT_LT(maxDifference(aligner.result.at(1), similarity(1.0, {0, 0, 0}, 0.0)), 1e-12);
    EXPECT_LT(centreMismatch(aligner, b, a), 0.01) << out;
    EXPECT_LT(centreMismatch(aligner, c, a), 0.01) << out;
    EXPECT_NE(out.find("Aligning groups by "), std::string::npos);

    // One call for the one frame, over the aligned cameras, pairing only cameras of different
    // chunks: 13·13 + 13·8 + 13·8 pairs.
    ASSERT_EQ(log.pairs.size(), 1u);
    EXPECT_EQ(log.cameras[0].size(), 13u + 13u + 8u);
    EXPECT_EQ(log.pairs[0].size(), 13u * 13u + 13u * 8u + 13u * 8u);
    for (const auto& pair : log.pairs[0]) {
        const auto chunkOf = [](int index) { return index < 13 ? 0 : index < 26 ? 1 : 2; };
        EXPECT_NE(chunkOf(pair.first), chunkOf(pair.second));
    }
    // The source chunks keep their clouds (none) and cameras.
    EXPECT_FALSE(a.chunk->frameAt(0)->pointCloud());
}

TEST(PointChunkAlignment, TheReferenceTransformPlacesTheResultsOnlyWhenComplete) {
    const matrix4d M = similarity(2.0, {100, 200, 5}, -0.4);
    for (const bool complete : {true, false}) {
        RingPart a(1, 0, 12, similarity(1.0, {0, 0, 0}, 0.0));
        RingPart b(2, 9, 21, similarity(0.5, {3, -2, 1}, 0.7));
        b.base->setTransform(transformOf(M, complete));
        MatchingLog log;
        ChunkAligner aligner;
        aligner.reference = b.chunk;
        testing::internal::CaptureStdout();
        const bool done = alignChunksByPoints(aligner, nullptr, {a.chunk, b.chunk}, standIn(log));
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(done) << out;
        ASSERT_EQ(aligner.result.size(), 2u) << out;
        // The reference gets M, or the identity when its transform lacks a part.
        EXPECT_LT(maxDifference(aligner.result.at(2), complete ? M : similarity(1.0, {0, 0, 0}, 0.0)), 1e-9);
        // a's result is b's internal frame reached through M, or that frame itself: a's internal
        // coordinates are the ring's, b's are B⁻¹ of them.
        const matrix4d internal = invertMatrix4x4(b.A);
        const matrix4d want = complete ? multiplyMatrix4x4(M, internal) : internal;
        const matrix4d& got = aligner.result.at(1);
        const double scale = complete ? 2.0 * 2.0 : 2.0;
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got(r, k), want(r, k),
                            (k == 3 ? 0.01 * synthetic::SceneOptions().radius : 0.01) * scale)
                    << r << k;
    }
}

TEST(PointChunkAlignment, MatchingFailureLeavesNoResult) {
    RingPart a(1, 0, 12, similarity(1.0, {0, 0, 0}, 0.0));
    RingPart b(2, 9, 21, similarity(0.5, {3, -2, 1}, 0.7));
    MatchingLog log;
    ChunkAligner aligner;
    EXPECT_FALSE(alignChunksByPoints(aligner, nullptr, {a.chunk, b.chunk}, standIn(log, true)));
    EXPECT_TRUE(aligner.result.empty());
    EXPECT_EQ(log.pairs.size(), 1u);
}

TEST(PointChunkAlignment, TheWorkingChunkCopiesEveryChunk) {
    RingPart a(1, 0, 2, similarity(1.0, {0, 0, 0}, 0.0));
    RingPart b(2, 3, 4, similarity(0.5, {3, -2, 1}, 0.7));
    b.chunk->addFrame();
    const auto unaligned = b.addCamera("/photos/x.jpg", "x");
    unaligned->setEnabled(false);
    std::vector<std::set<std::int32_t>> keys;
    const auto working = buildCombinedChunk({a.chunk, b.chunk}, keys);
    ASSERT_TRUE(working);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].size(), 3u);
    EXPECT_EQ(keys[1].size(), 3u);
    EXPECT_EQ(working->frameCount(), 2u);
    EXPECT_EQ(working->sensorCount(), 2u);
    EXPECT_EQ(working->alignedCameraKeys().size(), 5u);
    const auto copy = working->cameraAt(5);
    EXPECT_EQ(copy->label(), "x");
    EXPECT_FALSE(copy->enabled());
    EXPECT_EQ(copy->sensor(), nullptr);
    for (std::size_t f = 0; f < 2; ++f) {
        const auto photo = working->frameAt(f)->camera(copy->key())->photo();
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->path(), "/photos/x.jpg");
        EXPECT_NE(photo, b.chunk->frameAt(f)->camera(unaligned->key())->photo());
    }
    EXPECT_EQ(working->cameraAt(0)->sensor(), working->sensorAt(0));
    EXPECT_EQ(working->cameraAt(3)->sensor(), working->sensorAt(1));
}
