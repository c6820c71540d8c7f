/*
 * Checks the ground classification task on a flat synthetic terrain with a single point below it.
 * The terrain carries two source classes, so a run limited to one of them shows both what changes
 * and what must stay. Since a run overwrites the classes, the checks work out a point's original
 * class from its position. The other tests cover the parameters, the refusals and the empty cloud.
 */
#include "tasks/task_classify_ground_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "foundation/progress.h"
#include "tasks/cancel_after_change_test_util.h"

namespace {

// Keeps the latest percentage and the status texts. -1 is not a percentage, so it still being
// there means that no progress was reported.
class StatusLog : public ProgressCallback {
public:
    void progress(double percent) override { last = percent; }
    void subrange(double, double) override {}
    void status(const char* text) override { statuses.push_back(text); }
    double last = -1;
    std::vector<std::string> statuses;
};

ChunkTransform metricTransform(bool withScale) {
    ChunkTransform t;
    t.storedTranslation = {10, 20, 30};
    t.storedScale = 2.0;
    t.translationSet = t.rotationSet = true;
    // The scale value is stored either way and only the flag differs, so a chunk without scale is
    // refused because of the flag, not the number.
    t.scaleSet = withScale;
    return t;
}

// Flat terrain every 0.25 m over 20 x 20 m (chunk units of 2 m: the chunk scale is 2) with one
// point 5 m under the middle, covered by the terrain; classes 1 except the terrain's west half,
// which has class 3.
struct Terrain {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();

    explicit Terrain(bool withScale = true, bool withPoints = true) {
        std::vector<DenseInputPoint> input;
        box3d box = box3d::empty();
        if (withPoints) {
            // 81 x 81 points with a step of 0.125 units reach from 0 to 10 units; at scale 2 that
            // is 0.25 m between points over 20 m.
            for (int i = 0; i <= 80; ++i)
                for (int j = 0; j <= 80; ++j) {
                    DenseInputPoint p;
                    p.x = 0.125f * float(j);
                    p.y = 0.125f * float(i);
                    p.classByte = j < 40 ? 3 : 1;
                    input.push_back(p);
                }
            // 5.0625 lies midway between the grid positions 5 and 5.125, so the point sits under
            // the middle of a cell. Its depth of 2.5 units is 5 m.
            DenseInputPoint low;
            low.x = low.y = 5.0625f;
            low.z = -2.5f;
            low.classByte = 1;
            input.push_back(low);
            // The cloud is given its bounds before its points, so the box has to enclose them all
            // first, the low point included.
            for (const DenseInputPoint& p : input)
                extendBox(box, vector3d(p.x, p.y, p.z));
            cloud->reset(box, 0.05);
            cloud->buildFrom(input, true);
        }
        chunk->setTransform(metricTransform(withScale));
        frame = chunk->addFrame();
        frame->setDenseCloud(cloud);
    }

    // Class bytes of the leaf points: (terrain of class 3, terrain of class 1, low point).
    std::vector<int> classesOf(int original, bool low) const {
        std::vector<int> out;
        for (DenseCloudIterator it(*cloud); it.valid(); it.next()) {
            // Points held by inner nodes of the tree are left out of the result.
            if (!cloud->nodes()[std::size_t(it.node())].isLeaf())
                continue;
            for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                const vector3d p = it.point(i);
                // The terrain is at height 0 and the low point at -2.5, so -1 separates them with
                // room on both sides.
                const bool isLow = p.z < -1;
                // Class 3 ends at column 39, x = 4.875, and class 1 starts at column 40, x = 5.
                // The limit lies between the two, so a slightly shifted coordinate still falls on
                // its own side.
                const int before = p.x < 4.99 ? 3 : 1;
                // For the low point the original class is not looked at, so callers may pass any
                // number.
                if (isLow == low && (low || before == original))
                    out.push_back(it.points()[i].classByte);
            }
        }
        return out;
    }
};

bool all(const std::vector<int>& values, int expected) {
    for (int v : values)
        if (v != expected)
            return false;
    // An empty list counts as failure; otherwise a selection that finds no points would pass.
    return !values.empty();
}

TEST(TaskClassifyGroundPoints, ParametersTravelOnlyWhenChanged) {
    TaskClassifyGroundPoints task;
    TaskParams params;
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());

    task.max_angle = 20.0;
    task.encodeParams(params);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params.at("max_angle").kind(), TypedValue::Double);
    EXPECT_EQ(params.at("max_angle").toDouble(), 20.0);

    TaskClassifyGroundPoints changed;
    changed.cls_from = 4;
    changed.cls_to_low = 9;
    changed.cls_to_ground = 11;
    changed.cell_size = 12.5;
    // NaN differs from the default and so has to be written and read back. It is unequal even to
    // itself, hence the isnan check below.
    changed.max_angle = NAN;
    changed.max_distance = 0.25;
    TaskParams all;
    changed.encodeParams(all);
    EXPECT_EQ(all.size(), 6u);
    EXPECT_EQ(all.at("cls_from").kind(), TypedValue::Int32);
    TaskClassifyGroundPoints back;
    back.decodeParams(all);
    EXPECT_EQ(back.cls_from, 4);
    EXPECT_EQ(back.cls_to_low, 9);
    EXPECT_EQ(back.cls_to_ground, 11);
    EXPECT_EQ(back.cell_size, 12.5);
    EXPECT_TRUE(std::isnan(back.max_angle));
    EXPECT_EQ(back.max_distance, 0.25);

    // "cls_from" alone changes only the source class.
    TaskClassifyGroundPoints partial;
    // Keys that are absent leave their fields alone, so the other five keep their defaults.
    partial.decodeParams({{"cls_from", TypedValue::fromInt(1)}});
    EXPECT_EQ(partial.cls_from, 1);
    EXPECT_EQ(partial.cls_to_low, 7);
    EXPECT_EQ(partial.cls_to_ground, 2);
    EXPECT_EQ(partial.cell_size, 50.0);
    EXPECT_EQ(partial.max_angle, 15.0);
    EXPECT_EQ(partial.max_distance, 1.0);
}

TEST(TaskClassifyGroundPoints, NotApplicableWithoutScaleOrDenseCloud) {
    TaskClassifyGroundPoints task;
    {
        Terrain noScale(false);
        EXPECT_FALSE(task.isApplicableToChunk(noScale.chunk));
        EXPECT_FALSE(task.applyToFrame(noScale.frame, nullptr));
        // The refused run must not have reclassified anything: the class 1 terrain still has class
        // 1.
        EXPECT_TRUE(all(noScale.classesOf(1, false), 1));
    }
    {
        Terrain noCloud;
        // This is the chunk's only frame, so without its cloud the chunk has none either.
        noCloud.frame->setDenseCloud(nullptr);
        EXPECT_FALSE(task.isApplicableToChunk(noCloud.chunk));
        EXPECT_FALSE(task.applyToFrame(noCloud.frame, nullptr));
        EXPECT_FALSE(task.applyToChunk(noCloud.chunk, nullptr));
    }
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
}

TEST(TaskClassifyGroundPoints, EmptyCloudIsDoneWithoutWork) {
    Terrain empty(true, false);
    TaskClassifyGroundPoints task;
    StatusLog log;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToFrame(empty.frame, &log));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.statuses.empty());
    EXPECT_EQ(log.last, -1);
}

// The task's values reach the classifier: with source class 1 only class-1 terrain becomes ground
// and the low point becomes the chosen low class; class-3 terrain keeps its class.
TEST(TaskClassifyGroundPoints, ClassifiesTheFramesCloudWithItsValues) {
    Terrain terrain;
    TaskClassifyGroundPoints task;
    // The ground class is not given and stays at its default 2, the value expected for the class 1
    // terrain below.
    task.decodeParams({{"cls_from", TypedValue::fromInt(1)},
                       {"cls_to_low", TypedValue::fromInt(17)},
                       {"cell_size", TypedValue::fromDouble(10.0)}});
    StatusLog log;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.applyToChunk(terrain.chunk, &log));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("estimating ground surface... "), std::string::npos) << output;
    EXPECT_EQ(log.statuses, (std::vector<std::string>{"Classifying dense cloud..."}));
    EXPECT_EQ(log.last, 100);
    EXPECT_TRUE(all(terrain.classesOf(1, false), 2));
    EXPECT_TRUE(all(terrain.classesOf(3, false), 3));
    EXPECT_TRUE(all(terrain.classesOf(0, true), 17));

    // No cancel is heard once the classes have changed: the run is finished.
    Terrain again;
    // Taken before the run, so the first changed class of these points makes the lists differ and
    // marks the moment after which a cancel would leave a half-finished result.
    const std::vector<int> before = again.classesOf(1, false);
    task_testing::CancelAfterChange watch([&] { return again.classesOf(1, false) != before; });
    EXPECT_TRUE(task_testing::finishes([&] { return task.applyToChunk(again.chunk, &watch); }));
    EXPECT_TRUE(all(again.classesOf(1, false), 2));
    EXPECT_GT(watch.reports, 0);
}

}  // namespace
