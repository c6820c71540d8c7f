// Chunks made from one scene, each in its own internal frame under a known similarity, tied back
// together through their camera labels and marker labels.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "document/records/chunk_transform.h"
#include "processing/align/chunk_alignment.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// The camera row's centres (stations) and marker positions.
const synthetic::Scene kRow = synthetic::cameraRow();

using synthetic::maxDifference;
using synthetic::similarity;

// The scene seen by one chunk: internal coordinates are A⁻¹ of the scene's, and the chunk
// transform is M (possibly with no part set).
struct SceneChunk : SyntheticChunk {
    SceneChunk(std::int32_t key, const matrix4d& A, const ChunkTransform& M, int frames = 1) : A(A) {
        chunk->setWorkspace(nullptr, key);
        for (int f = 1; f < frames; ++f)
            chunk->addFrame();
        base->setTransform(M);
    }

    vector3d internal(const vector3d& w) const {
        const matrix4d Ai = invertMatrix4x4(A);
        vector3d p;
        for (int r = 0; r < 3; ++r)
            p[r] = Ai(r, 0) * w.x + Ai(r, 1) * w.y + Ai(r, 2) * w.z + Ai(r, 3);
        return p;
    }

    // Cameras at the first count scene centres (labels "0.jpg", "1.jpg", ...).
    void addCameras(int count) {
        for (int k = 0; k < count; ++k)
            addAlignedCamera(internal(kRow.stations[k]));
    }

    // A marker at the scene point, placed on every camera in the listed frames only.
    void addMarkerIn(const std::string& label, const vector3d& w, std::initializer_list<int> frames) {
        const auto marker = addMarker(label);
        const vector3d p = internal(w);
        for (int f : frames)
            for (std::size_t k = 0; k < cameras.size(); ++k) {
                const ImagePoint pixel = truth.pixel(k, p);
                chunk->frameAt(f)
                    ->marker(marker->key())
                    ->setProjectionByKey(cameras[k]->key(), {float(pixel.u), float(pixel.v), true});
            }
    }

    matrix4d A;
};

ChunkTransform fullTransform(const matrix4d& M) {
    ChunkTransform T;
    T.setMatrix(M);
    return T;
}

// The result a chunk must get: its internal coordinates into the reference's world frame.
matrix4d expected(const SceneChunk& chunk, const SceneChunk& reference) {
    return multiplyMatrix4x4(
        multiplyMatrix4x4(reference.base->transform().matrix(), invertMatrix4x4(reference.A)), chunk.A);
}

// Three chunks: the first without a chunk transform, the other two with full ones.
struct ThreeChunks {
    ThreeChunks()
        : a(10, similarity(1.0, {0, 0, 0}, 0.0), ChunkTransform()),
          b(11, similarity(0.5, {3, -2, 1}, 0.7), fullTransform(similarity(2.0, {100, 200, 5}, -0.4))),
          c(12, similarity(3.0, {-4, 1, 7}, -1.1), fullTransform(similarity(0.25, {-7, 3, 1}, 0.3))) {}
    std::vector<std::shared_ptr<Chunk>> list() const { return {a.chunk, b.chunk, c.chunk}; }
    const SceneChunk* all[3] = {&a, &b, &c};
    SceneChunk a, b, c;
};

void expectResults(const ChunkAligner& aligner, const ThreeChunks& scene, const SceneChunk& reference,
                   double tolerance) {
    for (const SceneChunk* chunk : scene.all) {
        matrix4d R;
        ASSERT_TRUE(aligner.transform(chunk->chunk->key(), R)) << chunk->chunk->key();
        EXPECT_LT(maxDifference(R, expected(*chunk, reference)), tolerance) << chunk->chunk->key();
    }
}

double scaleOf(const matrix4d& S) {
    return std::cbrt(S(0, 0) * (S(1, 1) * S(2, 2) - S(1, 2) * S(2, 1)) -
                     S(0, 1) * (S(1, 0) * S(2, 2) - S(1, 2) * S(2, 0)) +
                     S(0, 2) * (S(1, 0) * S(2, 1) - S(1, 1) * S(2, 0)));
}

}  // namespace

TEST(ChunkAlignmentByCameras, EveryChunkLandsInTheReferenceWorldFrame) {
    ThreeChunks scene;
    for (SceneChunk* chunk : {&scene.a, &scene.b, &scene.c})
        chunk->addCameras(4);
    testing::internal::CaptureStdout();
    for (const SceneChunk* reference : scene.all) {
        ChunkAligner aligner;
        aligner.reference = reference->chunk;
        EXPECT_TRUE(alignChunksByCameras(aligner, nullptr, scene.list()));
        expectResults(aligner, scene, *reference, 1e-9);
        // The reference keeps its own transform.
        EXPECT_LT(
            maxDifference(aligner.result.at(reference->chunk->key()), reference->base->transform().matrix()),
            1e-12);
    }
    // No reference, or one that is not listed: the first chunk is the reference.
    for (const std::shared_ptr<Chunk>& reference : {std::shared_ptr<Chunk>(), Chunk::create()}) {
        ChunkAligner aligner;
        aligner.reference = reference;
        alignChunksByCameras(aligner, nullptr, {scene.b.chunk, scene.a.chunk, scene.c.chunk});
        expectResults(aligner, scene, scene.b, 1e-9);
    }
    testing::internal::GetCapturedStdout();
}

TEST(ChunkAlignmentByCameras, WithoutFitScaleTheCorrectionsAreRigid) {
    ThreeChunks scene;
    for (SceneChunk* chunk : {&scene.a, &scene.b, &scene.c})
        chunk->addCameras(4);
    ChunkAligner aligner;
    aligner.fitScale = false;
    testing::internal::CaptureStdout();
    alignChunksByCameras(aligner, nullptr, scene.list());
    testing::internal::GetCapturedStdout();
    for (const SceneChunk* chunk : scene.all) {
        const matrix4d S = multiplyMatrix4x4(aligner.result.at(chunk->chunk->key()),
                                             invertMatrix4x4(chunk->base->transform().matrix()));
        EXPECT_NEAR(scaleOf(S), 1.0, 1e-9) << chunk->chunk->key();
    }
    // The chunks differ in scale, so a rigid fit cannot reproduce them.
    matrix4d R;
    ASSERT_TRUE(aligner.transform(scene.c.chunk->key(), R));
    EXPECT_GT(maxDifference(R, expected(scene.c, scene.a)), 0.1);
}

TEST(ChunkAlignmentByCameras, ThreeSharedAlignedCamerasAreNeeded) {
    struct Case {
        const char* name;
        int cameras;    // scene cameras the third chunk holds
        int disabled;   // of which the first this many are disabled
        int unaligned;  // and the next this many lose their transform
        bool placed;
    };
    const Case cases[] = {
        {"three", 3, 0, 0, true},
        {"two", 2, 0, 0, false},
        {"one disabled", 3, 1, 0, false},
        {"one unaligned", 3, 0, 1, false},
        {"four, one disabled", 4, 1, 0, true},
    };
    for (const Case& c : cases) {
        ThreeChunks scene;
        scene.a.addCameras(4);
        scene.b.addCameras(4);
        scene.c.addCameras(c.cameras);
        for (int k = 0; k < c.disabled; ++k)
            scene.c.cameras[k]->setEnabled(false);
        for (int k = c.disabled; k < c.disabled + c.unaligned; ++k)
            scene.c.cameras[k]->resetTransform();
        ChunkAligner aligner;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(alignChunksByCameras(aligner, nullptr, scene.list()));
        testing::internal::GetCapturedStdout();
        matrix4d R;
        EXPECT_EQ(aligner.transform(scene.c.chunk->key(), R), c.placed) << c.name;
        if (c.placed) {
            EXPECT_LT(maxDifference(R, expected(scene.c, scene.a)), 1e-9) << c.name;
        }
        EXPECT_TRUE(aligner.transform(scene.b.chunk->key(), R)) << c.name;
    }
}

TEST(ChunkAlignmentByCameras, TheReferenceAloneGetsItsOwnTransform) {
    const matrix4d M = similarity(2.0, {100, 200, 5}, -0.4);
    for (const bool withTransform : {true, false}) {
        SceneChunk only(4, similarity(0.5, {3, -2, 1}, 0.7),
                        withTransform ? fullTransform(M) : ChunkTransform());
        only.addCameras(4);
        ChunkAligner aligner;
        aligner.reference = only.chunk;
        testing::internal::CaptureStdout();
        alignChunksByCameras(aligner, nullptr, {only.chunk});
        alignChunksByMarkers(aligner, nullptr, {only.chunk});
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(aligner.result.size(), 1u);
        EXPECT_LT(maxDifference(aligner.result.at(4), withTransform ? M : similarity(1.0, {0, 0, 0}, 0.0)),
                  1e-12);
    }
}

TEST(ChunkAlignmentByMarkers, MarkersPairByLabelAndFrame) {
    // Every chunk has two frames; the third chunk places marker "r" in the second frame only,
    // where it is another point than "r" of the first frame.
    for (const bool rInSecondFrame : {false, true}) {
        ThreeChunks scene;
        for (SceneChunk* chunk : {&scene.a, &scene.b, &scene.c}) {
            chunk->chunk->addFrame();
            chunk->addCameras(4);
            chunk->addMarkerIn("p", kRow.markers[0], {0});
            chunk->addMarkerIn("q", kRow.markers[1], {0});
            const bool second = chunk == &scene.c && rInSecondFrame;
            chunk->addMarkerIn("r", kRow.markers[2], {second ? 1 : 0});
        }
        ChunkAligner aligner;
        aligner.reference = scene.b.chunk;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(alignChunksByMarkers(aligner, nullptr, scene.list()));
        testing::internal::GetCapturedStdout();
        matrix4d R;
        ASSERT_EQ(aligner.transform(scene.c.chunk->key(), R), !rInSecondFrame);
        // The positions come from single-precision marker projections.
        const double tolerance = 1e-4;
        for (const SceneChunk* chunk : {&scene.a, &scene.b, &scene.c}) {
            if (chunk == &scene.c && rInSecondFrame)
                continue;
            ASSERT_TRUE(aligner.transform(chunk->chunk->key(), R));
            EXPECT_LT(maxDifference(R, expected(*chunk, scene.b)), tolerance);
        }
    }
}
