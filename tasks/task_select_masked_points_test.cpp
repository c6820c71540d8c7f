#include "tasks/task_select_masked_points.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "foundation/image.h"

namespace {

constexpr int kWidth = 40, kHeight = 30;

// Cameras at the origin looking along +z (f = 40 px, principal point at the image centre) over a
// wall of points at z = 10 every 0.5 units from x = -4 to 5, y = -3 to 3, normals along -x: a point
// at x lands on column 4 x + 20, and moving it by s pixels against its normal moves it s columns
// right.
struct MaskScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    std::shared_ptr<Sensor> sensor;

    explicit MaskScene(double resolution) {
        sensor = chunk->addSensor();
        sensor->setResolution(kWidth, kHeight);
        Calibration c = initCalibration(Calibration::Frame, kWidth, kHeight);
        c.fx = c.fy = 40;
        c.cx = 20;
        c.cy = 15;
        sensor->setUserCalibration(c);

        std::vector<DenseInputPoint> input;
        box3d box = box3d::empty();
        for (int i = 0; i <= 18; ++i)
            for (int j = 0; j <= 12; ++j) {
                DenseInputPoint p;
                p.x = -4.0f + 0.5f * float(i);
                p.y = -3.0f + 0.5f * float(j);
                p.z = 10.0f;
                p.nx = -1.0f;
                input.push_back(p);
                extendBox(box, vector3d(p.x, p.y, p.z));
            }
        box.max.z += 1;  // a cube that holds the wall
        cloud->reset(box, resolution);
        cloud->buildFrom(input, false);
        frame->setDenseCloud(cloud);
    }

    // A camera whose mask is 0 (masked out) where masked(column) holds.
    std::int32_t addCamera(const std::function<bool(int)>& masked, bool withPhoto = true,
                           bool aligned = true) {
        const auto base = chunk->addCamera();
        base->setSensor(sensor);
        matrix4d identity;
        for (int k = 0; k < 4; ++k)
            identity(k, k) = 1;
        if (aligned)
            base->setTransform(identity);
        const auto camera = frame->camera(base->key());
        if (withPhoto)
            camera->setPhoto(std::make_shared<Photo>());
        image<unsigned char> pixels(kWidth, kHeight, 1);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                pixels.row(std::uint64_t(r))[c] = masked(c) ? 0 : 255;
        auto mask = std::make_shared<Mask>();
        mask->setImage(&pixels);
        camera->setMask(mask);
        return base->key();
    }
};

struct CloudPoint {
    vector3d position;
    bool selected;
};

// The points as the selection reader sees them (every point sits in a leaf here).
std::vector<CloudPoint> readBack(const DenseCloud& cloud) {
    std::vector<CloudPoint> out;
    DenseCloudSelectionCursor cursor(cloud.selection().get());
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        std::vector<std::uint8_t> flags(it.pointCount(), 0);
        switch (cursor.seek(it.path())) {
            case DenseCloudSelectionCursor::WhollySelected:
                flags.assign(it.pointCount(), 1);
                break;
            case DenseCloudSelectionCursor::PartlySelected:
                DenseCloudSelection::selectTileByClasses(*cloud.selection(), cloud, it.node(), cursor, flags);
                break;
            default:
                break;
        }
        for (std::uint64_t i = 0; i < it.pointCount(); ++i)
            out.push_back({it.point(i), flags[i] != 0});
    }
    return out;
}

std::vector<std::uint8_t> treeOf(const DenseCloud& cloud) {
    return cloud.selection() ? cloud.selection()->tree : std::vector<std::uint8_t>{};
}

TEST(TaskSelectMaskedPoints, ParametersTravelOnlyWhenChanged) {
    TaskSelectMaskedPoints task;
    TaskParams params;
    task.encodeParams(params);
    EXPECT_TRUE(params.empty());
    task.softness = 2.5f;
    task.cameras = {7, 3};
    task.encodeParams(params);
    EXPECT_EQ(params.at("softness").kind(), TypedValue::Float);
    EXPECT_EQ(params.at("cameras").kind(), TypedValue::UInt32);
    TaskSelectMaskedPoints back;
    back.cameras = {1};
    back.decodeParams(params);
    EXPECT_EQ(back.softness, 2.5f);
    EXPECT_EQ(back.cameras, (std::set<std::int32_t>{3, 7}));
    back.decodeParams({});
    EXPECT_TRUE(back.cameras.empty()) << "a missing camera list empties the set";
    EXPECT_EQ(back.softness, 2.5f);
}

// Every point whose projection and softened projection both land on masked pixels is selected,
// and the stored tree gives exactly those points back; at either octree shape and softness.
TEST(TaskSelectMaskedPoints, SelectsMaskedPointsAndTheReaderGivesThemBack) {
    struct Case {
        double resolution;  // 1/8: one leaf holds the wall; 1/64: a root over leaves
        float softness;
    };
    for (const Case& c : {Case{0.125, 0.0f}, Case{0.125, 4.0f}, Case{1.0 / 64, 0.0f}, Case{1.0 / 64, 4.0f}}) {
        SCOPED_TRACE(testing::Message() << "resolution " << c.resolution << ", softness " << c.softness);
        MaskScene scene(c.resolution);
        TaskSelectMaskedPoints task;
        task.softness = c.softness;
        task.cameras = {scene.addCamera([](int column) { return column < 20; })};
        ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
        ASSERT_TRUE(scene.cloud->selection());
        EXPECT_EQ(scene.cloud->selectionSize(), scene.cloud->selection()->tree.size());
        int selected = 0;
        for (const CloudPoint& p : readBack(*scene.cloud)) {
            // Positions as stored (snapped to the octree's cells): column 4 x + 20, softened s further.
            const double column = 4 * p.position.x + 20;
            EXPECT_EQ(p.selected, column + c.softness < 20) << p.position.x << " " << p.position.y;
            selected += p.selected;
        }
        EXPECT_GT(selected, 0);
    }
}

// A point at x = W passes the first bound test but its column W is outside: with the whole mask
// masked, the wall's column at x = 5 (u = 40) stays unselected and x = 4.5 (u = 38) is selected.
TEST(TaskSelectMaskedPoints, ColumnAtTheImageWidthIsNotSelected) {
    MaskScene scene(0.125);
    TaskSelectMaskedPoints task;
    task.softness = 0;
    task.cameras = {scene.addCamera([](int) { return true; })};
    ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
    for (const CloudPoint& p : readBack(*scene.cloud))
        EXPECT_EQ(p.selected, p.position.x < 4.75) << p.position.x;
}

// Once selected through one camera a point stays selected; cameras without photo, alignment or
// mask, and keys without a camera, add nothing; with none usable the old selection goes.
TEST(TaskSelectMaskedPoints, CamerasAddToOneSelectionAndUnusableOnesAreSkipped) {
    MaskScene scene(0.125);
    TaskSelectMaskedPoints task;
    task.softness = 0;
    const auto left = scene.addCamera([](int column) { return column < 20; });
    const auto none = scene.addCamera([](int) { return false; });
    const auto noPhoto = scene.addCamera([](int) { return true; }, false);
    const auto unaligned = scene.addCamera([](int) { return true; }, true, false);
    task.cameras = {left, none, noPhoto, unaligned, 999};
    ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
    const std::vector<std::uint8_t> combined = treeOf(*scene.cloud);
    task.cameras = {left};
    ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_EQ(treeOf(*scene.cloud), combined);
    EXPECT_FALSE(combined.empty());

    for (const std::set<std::int32_t>& keys :
         {std::set<std::int32_t>{}, std::set<std::int32_t>{none, noPhoto}}) {
        task.cameras = keys;
        ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
        EXPECT_EQ(scene.cloud->selection(), nullptr);
        EXPECT_EQ(scene.cloud->selectionSize(), 0u);
        task.cameras = {left};
        ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));  // a selection for the next round
    }

    scene.frame->setDenseCloud(nullptr);
    EXPECT_FALSE(task.isApplicableToChunk(scene.chunk));
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
}

TEST(TaskSelectMaskedPoints, SameSelectionAtAnyThreadCount) {
    std::vector<std::vector<std::uint8_t>> trees;
    const int threads = omp_get_max_threads();
    for (int n : {1, 3, 8}) {
        omp_set_num_threads(n);
        MaskScene scene(1.0 / 64);
        TaskSelectMaskedPoints task;
        task.cameras = {scene.addCamera([](int column) { return column < 23 && column % 5 != 2; })};
        ASSERT_TRUE(task.applyToFrame(scene.frame, nullptr));
        trees.push_back(treeOf(*scene.cloud));
    }
    omp_set_num_threads(threads);
    EXPECT_FALSE(trees[0].empty());
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(trees[2], trees[0]);
}

// A hand-built octree: a root over leaves 0 and 3. Leaf 3 holds A (0, 0, 0) and C (255, 255, 255)
// flagged, B (1, 0, 0) not, and a removed point.
struct HandTree {
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();

    HandTree() {
        cloud->setGrid(vector3d(0, 0, 0), vector3d(1, 1, 1), 2);
        auto point = [](std::uint8_t x, std::uint8_t y, std::uint8_t z, bool removed = false) {
            DensePoint p;
            p.x = x, p.y = y, p.z = z;
            p.classByte = removed ? kDenseRemovedBit : 1;
            return p;
        };
        cloud->points() = {point(3, 4, 5), point(9, 9, 9),  // leaf 0
                           point(0, 0, 0), point(1, 0, 0), point(255, 255, 255), point(2, 0, 0, true)};
        cloud->insertNode("", 0, 0);
        cloud->insertNode(std::string(1, '\0'), 0, 2);  // paths hold child numbers, not digits
        cloud->insertNode(std::string(1, '\3'), 2, 4);
    }

    std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& flags) const {
        std::vector<std::uint8_t> tree;
        TaskSelectMaskedPoints::encodeSelection(*cloud, 0, tree, flags);
        return tree;
    }
};

TEST(TaskSelectMaskedPoints, EncodesCollapsedNodesAndLeafTries) {
    const HandTree hand;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> flags;
        std::vector<std::uint8_t> tree;
    };
    const std::vector<Case> cases = {
        {"nothing flagged", {0, 0, 0, 0, 0, 0}, {}},
        {"everything", {1, 1, 1, 1, 1, 1}, {0}},
        {"the removed point does not count", {1, 1, 1, 1, 1, 0}, {0}},
        {"one whole leaf", {1, 1, 0, 0, 0, 0}, {0x01, 0}},
        // A's cell can't grow past B; C's coarsest cell is the top octant 7, sharing A's first byte.
        {"leaf trie", {1, 1, 1, 0, 1, 0}, {0x09, 0, 0x81, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"only the far corner", {0, 0, 0, 0, 1, 0}, {0x08, 0x80, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hand.encode(c.flags), c.tree);
    }

    // The reader finds exactly the flagged points of the trie.
    auto selection = std::make_shared<DenseCloudSelection>();
    selection->assign(*hand.cloud);
    selection->tree = hand.encode({1, 1, 1, 0, 1, 0});
    hand.cloud->setSelection(selection);
    std::vector<bool> selected;
    for (const CloudPoint& p : readBack(*hand.cloud))
        selected.push_back(p.selected);
    EXPECT_EQ(selected, (std::vector<bool>{true, true, true, false, true, false}));
}

}  // namespace
