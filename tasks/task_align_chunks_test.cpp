/*
 * Checks the align chunks task on small synthetic chunks whose true placement is known. The Chunks
 * fixture shows the same four world points to each chunk that has cameras, in a frame of its own,
 * and gives every chunk an old transform of scale 7, so a test can tell a new placement, a kept
 * transform and a reset one apart. The placement tests use the camera method, which works from the
 * shared labels. The last test covers the parameters without a run.
 */
#include "tasks/task_align_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// The scale every chunk's transform starts with, so that a kept transform shows.
constexpr double kOldScale = 7;

// World positions of the cameras every chunk shares by label ("0.jpg" to "3.jpg").
const vector3d kCentres[] = {{0, 0, 0}, {4, 0, 0}, {0, 3, 1}, {2, 2, 5}};

// Chunks in one workspace under chosen keys. Chunk k sees the world through x = (w - shift) / scale
// with a scale and shift of its own; a chunk without cameras shares nothing.
struct Chunks {
    // Keys in `empty` get a chunk without cameras, which the camera method cannot place. The old
    // transform sets only the scale flag, so translation and rotation flags seen after a run must
    // come from the task.
    explicit Chunks(const std::set<std::int32_t>& keys, const std::set<std::int32_t>& empty = {}) {
        for (std::int32_t key : keys) {
            auto chunk = std::make_unique<SyntheticChunk>();
            if (!empty.count(key))
                for (const vector3d& w : kCentres)
                    chunk->addAlignedCamera(internal(key, w));
            EXPECT_TRUE(workspace->insertChunk(key, chunk->chunk));
            ChunkTransform old;
            old.storedScale = kOldScale;
            old.scaleSet = true;
            chunk->chunk->setTransform(old);
            byKey[key] = std::move(chunk);
        }
    }
    static double scaleOf(std::int32_t key) { return 1.0 + 0.25 * key; }
    // Scale and shift depend on the key, so no two chunks agree before alignment. Key 2 has scale
    // 1.5 and shift (2, -4, 0.5), which takes world point (4, 0, 0) to about (1.333, 2.667,
    // -0.333).
    static vector3d internal(std::int32_t key, const vector3d& w) {
        const vector3d shift(key, -2.0 * key, 0.5);
        return vector3d((w.x - shift.x) / scaleOf(key), (w.y - shift.y) / scaleOf(key),
                        (w.z - shift.z) / scaleOf(key));
    }
    std::shared_ptr<Chunk> chunk(std::int32_t key) { return byKey.at(key)->chunk; }
    // Largest distance of a camera carried by the chunk's transform from where the reference
    // chunk's old transform puts it.
    double worstPlacement(std::int32_t key, std::int32_t referenceKey) {
        // The reference's old transform is a pure scale of 7, so a point should land at 7 times
        // its position inside the reference chunk. The error is taken per axis, with the
        // translation in the matrix's fourth column.
        const matrix4d M = chunk(key)->frameBase()->transform().matrix();
        double worst = 0;
        for (const vector3d& w : kCentres) {
            const vector3d x = internal(key, w), expected = kOldScale * internal(referenceKey, w);
            for (int r = 0; r < 3; ++r)
                worst = std::max(
                    worst, std::abs(M(r, 0) * x.x + M(r, 1) * x.y + M(r, 2) * x.z + M(r, 3) - expected[r]));
        }
        return worst;
    }

    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::map<std::int32_t, std::unique_ptr<SyntheticChunk>> byKey;
};

// The run, without the alignment's log.
bool runQuietly(TaskAlignChunks& task, const std::shared_ptr<Workspace>& workspace) {
    testing::internal::CaptureStdout();
    const bool ok = task.applyToDocument(workspace, nullptr);
    // Fetching the text also ends the capture, so it must follow the run.
    testing::internal::GetCapturedStdout();
    return ok;
}

bool fullySet(const ChunkTransform& T) {
    return T.translationSet && T.rotationSet && T.scaleSet;
}

TEST(AlignChunksTask, OnlyTheListedChunksArePlaced) {
    Chunks chunks({1, 3, 5, 7, 9});
    TaskAlignChunks task;
    task.align_method = TaskAlignChunks::CameraBased;
    // No reference is set, and the expected frame is that of chunk 3, the lowest listed key. Chunk
    // 1 has a lower key but is not listed, so it must not serve as the frame.
    task.chunks = {3, 7};
    ASSERT_TRUE(task.isApplicableToDocument(chunks.workspace));
    ASSERT_TRUE(runQuietly(task, chunks.workspace));
    for (std::int32_t key : {3, 7}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(fullySet(chunks.chunk(key)->frameBase()->transform()));
        EXPECT_LT(chunks.worstPlacement(key, 3), 1e-6);
    }
    for (std::int32_t key : {1, 5, 9}) {
        const ChunkTransform T = chunks.chunk(key)->frameBase()->transform();
        // Only the scale flag and the fixture's 7 may remain; a reset or a placement would change
        // the flags.
        EXPECT_TRUE(T.scaleSet && !T.translationSet && !T.rotationSet) << key;
        EXPECT_EQ(T.storedScale, kOldScale) << key;
    }
}

TEST(AlignChunksTask, AChunkLeftUnplacedLosesItsTransform) {
    Chunks chunks({2, 4, 6}, {6});
    TaskAlignChunks task;
    task.align_method = TaskAlignChunks::CameraBased;
    task.reference = 4;
    ASSERT_TRUE(runQuietly(task, chunks.workspace));
    EXPECT_LT(chunks.worstPlacement(2, 4), 1e-6);
    EXPECT_LT(chunks.worstPlacement(4, 4), 1e-6);
    // Chunk 6 shares no camera with the others, so the run succeeds without it and clears even the
    // old scale flag.
    const ChunkTransform T = chunks.chunk(6)->frameBase()->transform();
    EXPECT_FALSE(T.translationSet || T.rotationSet || T.scaleSet);
}

// The two cases are refused at different points: the marker case by the applicability check, as
// counts of 3, 1 and 0 leave one chunk with enough, and method 5 only in applyToDocument().
TEST(AlignChunksTask, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::int32_t method;
        bool applicable;
    };
    // Markers: three on chunk 1 only.
    for (const Case& test :
         {Case{"marker method, one chunk of three markers", TaskAlignChunks::MarkerBased, false},
          Case{"method 5", 5, true}}) {
        SCOPED_TRACE(test.name);
        Chunks chunks({1, 2, 3});
        for (const char* label : {"a", "b", "c"})
            chunks.byKey.at(1)->addMarker(label);
        chunks.byKey.at(2)->addMarker("a");
        TaskAlignChunks task;
        task.align_method = test.method;
        EXPECT_EQ(task.isApplicableToDocument(chunks.workspace), test.applicable);
        EXPECT_FALSE(runQuietly(task, chunks.workspace));
        for (std::int32_t key : {1, 2, 3})
            EXPECT_EQ(chunks.chunk(key)->frameBase()->transform().storedScale, kOldScale);
    }
    // The default method is point based, so here the chunk count alone decides.
    Chunks one({1});
    EXPECT_FALSE(TaskAlignChunks().isApplicableToDocument(one.workspace));
    EXPECT_FALSE(TaskAlignChunks().isApplicableToDocument(nullptr));
}

// Chunk 3 has no cameras and so is not placed; it must stay local even when chunk 2 passes its
// system to chunk 1.
TEST(AlignChunksTask, PlacedChunksTakeAGeoreferencedReferenceSystem) {
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    for (const bool georeferenced : {true, false}) {
        SCOPED_TRACE(georeferenced ? "georeferenced" : "local");
        Chunks chunks({1, 2, 3}, {3});
        if (georeferenced)
            chunks.chunk(2)->setCrs(wgs84);
        TaskAlignChunks task;
        task.align_method = TaskAlignChunks::CameraBased;
        task.reference = 2;
        ASSERT_TRUE(runQuietly(task, chunks.workspace));
        EXPECT_EQ(chunks.chunk(1)->crs().isLocal(), !georeferenced);
        EXPECT_TRUE(chunks.chunk(3)->crs().isLocal());
    }
}

TEST(AlignChunksTask, ParametersTravelAsDifferences) {
    TaskAlignChunks task;
    TaskParams params;
    // Encoding records only what differs from the defaults, so an untouched task writes nothing
    // and the three fields changed below give exactly three entries.
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());

    task.fit_scale = false;
    task.reference = 4;
    task.chunks = {9, 2};
    task.encodeParams(params);
    ASSERT_EQ(params.size(), 3u);
    EXPECT_EQ(params.at("fit_scale").toInt(), 0);
    EXPECT_EQ(params.at("reference").kind(), TypedValue::fromUInt(4).kind());
    EXPECT_EQ(params.at("reference").toUInt(), 4u);
    EXPECT_EQ(params.at("chunks").toUIntVector(), (std::vector<std::uint32_t>{2, 9}));

    TaskAlignChunks back;
    back.decodeParams(params);
    EXPECT_FALSE(back.fit_scale);
    EXPECT_EQ(back.reference, 4);
    EXPECT_EQ(back.chunks, (std::set<std::int32_t>{2, 9}));
    // A map without "chunks" means every chunk again; a missing reference is kept.
    back.decodeParams(TaskParams{{"align_method", TypedValue::fromInt(2)}});
    EXPECT_EQ(back.align_method, 2);
    EXPECT_TRUE(back.chunks.empty());
    EXPECT_EQ(back.reference, 4);
    // No reference travels as 0xFFFFFFFF.
    back.decodeParams(TaskParams{{"reference", TypedValue::fromUInt(0xFFFFFFFFu)}});
    EXPECT_EQ(back.reference, -1);
}

}  // namespace
