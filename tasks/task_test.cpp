/*
 * Checks how AbstractTask turns task fields into keyed parameter maps and back, and how its frame
 * loops run a task over a chunk. The parameter tests use TaskMatchPhotos and a small task whose
 * rows cover further value kinds; they encode, inspect the map, then decode into a fresh object.
 * The loop tests run a task that notes the frames it visits and can refuse or abort on chosen
 * keys, while a recording callback keeps progress calls in order. Together they fix what callers
 * may rely on: defaults stay out of the map, a refusal does not end the loop, and an abort passes
 * through it.
 */
#include "tasks/task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_params.h"

namespace {

// ---- Parameter maps ----

struct ParamCase {
    // The single key expected in the map once change has run.
    const char* key;
    TypedValue::Kind kind;
    // Must set a value that differs from the field's default: a field left at its default is not
    // encoded, and the size check of 1 would fail.
    std::function<void(TaskMatchPhotos&)> change;
};

// Each row changes one field of a new task, so a second entry in the map would mean that a field
// left alone was written as well.
TEST(TaskParams, EachChangedParameterEncodesAloneAndDecodesBack) {
    const ParamCase cases[] = {
        {"downscale", TypedValue::Int32, [](TaskMatchPhotos& t) { t.downscale = 4; }},
        {"blob_threshold", TypedValue::Float, [](TaskMatchPhotos& t) { t.blob_threshold = 1.5f; }},
        {"blob_threshold", TypedValue::Float,
         [](TaskMatchPhotos& t) { t.blob_threshold = std::numeric_limits<float>::quiet_NaN(); }},
        {"ntrees", TypedValue::Int32, [](TaskMatchPhotos& t) { t.ntrees = 0; }},
        {"neighbour_checks", TypedValue::Int32, [](TaskMatchPhotos& t) { t.neighbour_checks = 200; }},
        {"keypoint_limit", TypedValue::Int32, [](TaskMatchPhotos& t) { t.keypoint_limit = 0; }},
        {"tiepoint_limit", TypedValue::Int32, [](TaskMatchPhotos& t) { t.tiepoint_limit = 4000; }},
        {"filter_mask", TypedValue::Int32, [](TaskMatchPhotos& t) { t.filter_mask = true; }},
        {"select_pairs", TypedValue::Int32, [](TaskMatchPhotos& t) { t.select_pairs = 3; }},
        {"select_neighbors", TypedValue::Int32, [](TaskMatchPhotos& t) { t.select_neighbors = 10; }},
        {"filter_matches", TypedValue::Int32, [](TaskMatchPhotos& t) { t.filter_matches = false; }},
        {"known_orientation", TypedValue::Int32, [](TaskMatchPhotos& t) { t.known_orientation = true; }},
        {"network_distribute", TypedValue::Int32, [](TaskMatchPhotos& t) { t.network_distribute = true; }},
    };
    // Untouched tasks write nothing, which is what lets the size checks below count changed
    // fields.
    TaskParams defaults;
    TaskMatchPhotos().encodeParams(defaults);
    EXPECT_TRUE(defaults.empty());
    TaskParams none;
    TaskAddPhotos().encodeParams(none);
    EXPECT_TRUE(none.empty());

    for (const ParamCase& c : cases) {
        TaskMatchPhotos changed;
        c.change(changed);
        TaskParams params;
        changed.encodeParams(params);
        // Fatal on purpose, since the next lines dereference begin(), which an empty map does not
        // allow.
        ASSERT_EQ(params.size(), 1u) << c.key;
        ASSERT_EQ(params.begin()->first, c.key);
        EXPECT_EQ(params.begin()->second.kind(), c.kind) << c.key;
        // decode(encode(t)) = t: a fresh task decoded from the map encodes the same map.
        TaskMatchPhotos decoded;
        decoded.decodeParams(params);
        TaskParams again;
        decoded.encodeParams(again);
        ASSERT_EQ(again.size(), 1u) << c.key;
        // The texts are compared rather than the numbers because a NaN is unequal to itself, so
        // the NaN row could not pass a numeric comparison.
        EXPECT_EQ(again.begin()->second.toString(), params.begin()->second.toString()) << c.key;
    }

    // Two fields, the flag as the int 1.
    TaskMatchPhotos two;
    two.select_pairs = 2;
    two.known_orientation = true;
    TaskParams params;
    two.encodeParams(params);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("select_pairs").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("select_pairs").toInt(), 2);
    EXPECT_EQ(params.at("known_orientation").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("known_orientation").toInt(), 1);
}

TEST(TaskParams, OtherKindsConvertAndUnknownKeysAreIgnored) {
    struct Conversion {
        TypedValue value;
        std::int32_t downscale;
    };
    // Text, floating-point and unsigned values all end in the int32 field. The fraction is
    // dropped, not rounded: 2.9 gives 2.
    const Conversion conversions[] = {
        {TypedValue::fromString("2"), 2},
        {TypedValue::fromDouble(2.0), 2},
        {TypedValue::fromFloat(2.9f), 2},
        {TypedValue::fromUInt(8), 8},
    };
    for (const Conversion& c : conversions) {
        TaskMatchPhotos task;
        task.decodeParams({{"downscale", c.value}, {"unknown_key", TypedValue::fromInt(7)}});
        EXPECT_EQ(task.downscale, c.downscale) << c.value.toString();
        // Every other field keeps its value.
        TaskParams rest;
        // With downscale back at its default of 1, an entry left in rest would reveal another
        // field that the decoding had touched.
        task.downscale = 1;
        task.encodeParams(rest);
        EXPECT_TRUE(rest.empty());
    }

    // A missing key keeps the current value; encoding leaves foreign entries alone.
    TaskMatchPhotos task;
    task.ntrees = 3;
    task.decodeParams({});
    EXPECT_EQ(task.ntrees, 3);
    TaskParams params{{"other", TypedValue::fromString("kept")}};
    // Encoding adds to the map it is given and does not clear it first: ntrees joins the entry
    // already there, which makes two.
    task.encodeParams(params);
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("other").toString(), "kept");
}

// A task with the remaining parameter kinds.
class KindsTask : public AbstractTask {
public:
    std::set<std::int32_t> cameras;
    std::vector<double> weights;
    std::int64_t count = 0;
    std::uint32_t mask = 0;
    std::string path;
    double scale = 1.0;

    // The rows refer to fields through member pointers, not through one object's values, so a
    // single static table serves all instances and outlives the reference returned here.
    const std::vector<TaskParamRow>& paramRows() const override {
        static const TaskParamRows rows = {
            param("cameras", &KindsTask::cameras), param("weights", &KindsTask::weights),
            param("count", &KindsTask::count),     param("mask", &KindsTask::mask),
            param("path", &KindsTask::path),       param("scale", &KindsTask::scale),
        };
        return rows;
    }
};

TEST(TaskParams, SetsVectorsCountsAndTexts) {
    KindsTask task;
    // Given out of order on purpose: a std::set iterates in ascending order, so the encoded vector
    // reads 2, 7, 40.
    task.cameras = {7, 2, 40};
    task.weights = {0.5, 2.0};
    task.count = -1;
    // The top bit is set, so the value lies above the int32 range and survives only if it travels
    // unsigned.
    task.mask = 0x80000001u;
    task.path = "/data/photos";
    task.scale = 0.25;
    TaskParams params;
    task.encodeParams(params);
    // All six fields were moved off their defaults, hence six entries.
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(params.at("cameras").kind(), TypedValue::UInt32);
    EXPECT_EQ(params.at("cameras").toUIntVector(), (std::vector<std::uint32_t>{2, 7, 40}));
    EXPECT_EQ(params.at("weights").kind(), TypedValue::Double);
    EXPECT_EQ(params.at("count").kind(), TypedValue::Int32);
    EXPECT_EQ(params.at("mask").kind(), TypedValue::UInt32);
    EXPECT_EQ(params.at("path").kind(), TypedValue::String);
    EXPECT_EQ(params.at("scale").kind(), TypedValue::Double);

    KindsTask decoded;
    decoded.decodeParams(params);
    EXPECT_EQ(decoded.cameras, task.cameras);
    EXPECT_EQ(decoded.weights, task.weights);
    EXPECT_EQ(decoded.count, -1);
    EXPECT_EQ(decoded.mask, task.mask);
    EXPECT_EQ(decoded.path, task.path);
    EXPECT_EQ(decoded.scale, 0.25);

    // A count travels as an int32: past its range clamped, never cut to its low bits (which
    // would turn 2^32 + 5 into 5 and 2^31 into a negative count).
    struct Wide {
        std::int64_t count;
        std::int32_t travels;
    };
    // The rows cover both sides of the range: 2^31 is one too large and becomes 2147483647, -2^40
    // becomes the minimum, and the two limits themselves pass unchanged. The minimum is spelled
    // -2147483647 - 1 so that its literals fit an int.
    for (const Wide& w :
         {Wide{(std::int64_t(1) << 32) + 5, 2147483647}, Wide{std::int64_t(1) << 31, 2147483647},
          Wide{2147483647, 2147483647}, Wide{-2147483647 - 1, -2147483647 - 1},
          Wide{-(std::int64_t(1) << 40), -2147483647 - 1}}) {
        SCOPED_TRACE(w.count);
        KindsTask wide;
        wide.count = w.count;
        TaskParams sent;
        wide.encodeParams(sent);
        EXPECT_EQ(sent.at("count").kind(), TypedValue::Int32);
        EXPECT_EQ(sent.at("count").toInt(), w.travels);
        // The receiver gets the clamped number, so a count beyond the range does not survive the
        // round trip.
        KindsTask received;
        received.decodeParams(sent);
        EXPECT_EQ(received.count, w.travels);
    }
    // A wider number in a received map is taken whole, not through 32 bits.
    KindsTask whole;
    whole.decodeParams({{"count", TypedValue::fromInt64(5000000000)}});
    EXPECT_EQ(whole.count, 5000000000);

    // Without their keys the set and the vector end empty, the scalars keep their values.
    decoded.decodeParams({});
    EXPECT_TRUE(decoded.cameras.empty());
    EXPECT_TRUE(decoded.weights.empty());
    EXPECT_EQ(decoded.count, -1);
    EXPECT_EQ(decoded.path, "/data/photos");
    TaskParams empty;
    // Empty containers are left out of the map, so a missing key is how an empty set or vector
    // travels. Clearing them on a missing key is therefore what makes that case decode correctly.
    KindsTask().encodeParams(empty);
    EXPECT_TRUE(empty.empty());
}

// ---- Frame loops ----

// Every progress call as text.
class RecordingProgress : public ProgressCallback {
public:
    void progress(double percent) override { calls.push_back("progress " + number(percent)); }
    void subrange(double lo, double hi) override {
        calls.push_back("subrange " + number(lo) + " " + number(hi));
    }
    void status(const char* text) override { calls.push_back(std::string("status ") + text); }
    // Four fixed decimals let computed shares such as 100 / 3 be compared as exact text, here
    // "33.3333".
    static std::string number(double v) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.4f", v);
        return text;
    }
    // One list for all three kinds of call, so their order relative to each other can be checked
    // too.
    std::vector<std::string> calls;
};

// Marks each frame it runs on with a point cloud, reports 50 % on the way, returns false on
// frames whose key is in refuse and throws aborted on the frame whose key is abortAt.
class MarkingTask : public AbstractTask {
public:
    explicit MarkingTask(int level = FrameLevel) : level_(level) {}
    int level() const override { return level_; }
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override {
        // Noted before anything can fail, so visited lists the frames attempted, including refused
        // and aborted ones.
        visited.push_back(frame->key());
        if (frame->key() == abortAt)
            throw aborted();
        // progress is used unchecked, so the loops have to hand each frame a real callback even
        // when they were themselves started with nullptr, as some tests below do.
        progress->progress(50);
        if (refuse.count(frame->key()))
            return false;
        // Reached only on success, so the presence of a point cloud tells whether the frame was
        // completed.
        frame->setPointCloud(std::make_shared<PointCloud>());
        return true;
    }
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override {
        return frame->key() == applicableKey;
    }

    std::vector<std::int32_t> visited;
    std::set<std::int32_t> refuse;
    // Frame keys in these tests count from 0, so -1 matches no frame and switches the abort off;
    // applicableKey works the same way.
    std::int32_t abortAt = -1;
    std::int32_t applicableKey = -1;

private:
    int level_;
};

// The frames get the keys 0 to n - 1 in the order they are added, which the tests use to name
// them.
std::shared_ptr<Chunk> chunkWithFrames(int n) {
    auto chunk = Chunk::create();
    for (int i = 0; i < n; ++i)
        chunk->addFrame();
    return chunk;
}

TEST(TaskFrameLoop, EachFrameGetsItsThirdOfTheProgress) {
    const auto chunk = chunkWithFrames(3);
    MarkingTask task;
    // Frame 1 alone succeeds, and that is enough for the loop to return true.
    task.refuse = {0, 2};
    RecordingProgress progress;
    EXPECT_TRUE(task.applyToChunk(chunk, &progress));
    EXPECT_EQ(task.visited, (std::vector<std::int32_t>{0, 1, 2}));
    // The task itself reports only 50; the 100 that closes each frame comes from the loop, and
    // refused frames get it as well.
    EXPECT_EQ(progress.calls, (std::vector<std::string>{
                                  "subrange 0.0000 33.3333", "progress 50.0000", "progress 100.0000",
                                  "subrange 33.3333 66.6667", "progress 50.0000", "progress 100.0000",
                                  "subrange 66.6667 100.0000", "progress 50.0000", "progress 100.0000"}));
    // Only the one frame that succeeded counts, and a refusal does not stop the loop.
    task.refuse = {0, 1, 2};
    EXPECT_FALSE(task.applyToChunk(chunk, nullptr));

    // Chosen frames run in key order with halves of the range; absent keys are skipped.
    MarkingTask chosen;
    RecordingProgress half;
    // Key 9 does not exist and is dropped before the range is divided: two frames remain, so each
    // gets 50 %, not a third.
    EXPECT_TRUE(chosen.applyToFrames(chunk, {2, 0, 9}, &half));
    EXPECT_EQ(chosen.visited, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(half.calls.front(), "subrange 0.0000 50.0000");
    // A frame makes three calls (subrange, 50, 100), so index 3 opens the second frame.
    EXPECT_EQ(half.calls[3], "subrange 50.0000 100.0000");
}

// No frames, no chosen keys and no chunk all give false, without a single progress call.
TEST(TaskFrameLoop, NothingToRunOn) {
    MarkingTask task;
    RecordingProgress progress;
    EXPECT_FALSE(task.applyToChunk(chunkWithFrames(0), &progress));
    EXPECT_FALSE(task.applyToFrames(chunkWithFrames(2), {}, &progress));
    EXPECT_FALSE(task.applyToChunk(nullptr, &progress));
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(task.visited.empty());
}

TEST(TaskFrameLoop, AbortKeepsTheFramesBefore) {
    const auto chunk = chunkWithFrames(3);
    MarkingTask task;
    // The throw comes before the point cloud is set, so frame 1 stays unmarked, frame 2 is not
    // reached, and frame 0 keeps its result.
    task.abortAt = 1;
    EXPECT_THROW(task.applyToChunk(chunk, nullptr), aborted);
    EXPECT_EQ(task.visited, (std::vector<std::int32_t>{0, 1}));
    EXPECT_TRUE(chunk->frameAt(0)->pointCloud());
    EXPECT_FALSE(chunk->frameAt(1)->pointCloud());
    EXPECT_FALSE(chunk->frameAt(2)->pointCloud());
}

TEST(TaskFrameLoop, LevelDecidesWhatTheBaseRuns) {
    const auto chunk = chunkWithFrames(2);
    MarkingTask frameTask;
    // Only the second frame qualifies, which shows that one applicable frame is enough for the
    // chunk; key 5 below belongs to no frame.
    frameTask.applicableKey = 1;
    EXPECT_TRUE(frameTask.isApplicableToChunk(chunk));
    frameTask.applicableKey = 5;
    EXPECT_FALSE(frameTask.isApplicableToChunk(chunk));

    // A chunk-level task that does not override them: every base operation is false and runs
    // nothing, whatever its frames would say.
    MarkingTask chunkTask(ChunkLevel);
    chunkTask.applicableKey = 1;
    EXPECT_FALSE(chunkTask.isApplicableToChunk(chunk));
    EXPECT_FALSE(chunkTask.applyToChunk(chunk, nullptr));
    EXPECT_FALSE(chunkTask.applyToFrames(chunk, {0, 1}, nullptr));
    EXPECT_TRUE(chunkTask.visited.empty());

    // The base class can be created directly, so its own defaults are tested: type 0, an empty
    // name, and false from the operations, with null arguments accepted at document level.
    AbstractTask base;
    EXPECT_EQ(base.type(), 0);
    EXPECT_EQ(base.name(), "");
    EXPECT_FALSE(base.applyToDocument(nullptr, nullptr));
    EXPECT_FALSE(base.isApplicableToDocument(nullptr));
    EXPECT_FALSE(base.applyToFrame(chunk->frameAt(0), nullptr));
    EXPECT_FALSE(base.applyToChunk(chunk, nullptr));
}

}  // namespace
