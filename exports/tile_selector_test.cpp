/*
 * Checks the pyramid's grid sizes on a bare selector, then the camera and cell selection on a
 * rendered scene. The fixture lays out a row of four cells that differ in whether they hold a box
 * and whether cameras see it, and each test picks cells from that row through half-open blocks.
 */
#include "exports/tile_selector.h"

#include <gtest/gtest.h>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

TEST(TileSelectorLevels, EachLevelHalvesTheCountsRoundedUpDownToOneCell) {
    TileSelector selector;
    selector.init(5, 3, 1);
    const uint64_t expected[4][3] = {{5, 3, 1}, {3, 2, 1}, {2, 1, 1}, {1, 1, 1}};
    // ASSERT, because gridSize indexes the grids unchecked and the loop below would read past the
    // end if there were fewer.
    ASSERT_EQ(selector.gridCount(), 4u);
    for (size_t k = 0; k < 4; ++k)
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(selector.gridSize(k, axis), expected[k][axis]) << k << " " << axis;
    selector.init(1, 1, 1);
    EXPECT_EQ(selector.gridCount(), 1u);
    // Reusing the selector also shows that a zero count discards the grids of the earlier init.
    selector.init(4, 0, 1);
    EXPECT_EQ(selector.gridCount(), 0u);
    selector.setCellBox(0, 0, 0, {{0, 0, 0}, {1, 1, 1}});  // no levels: nothing to set
    EXPECT_TRUE(selector.selectCells({}, TileBlock{0, 0, 0, 1, 1, 1}).empty());
}

class TileSelectorScene : public TempFolderTest {
protected:
    void SetUp() override {
        // The base set-up comes first, as dir_ is used below as the folder of the rendered scene.
        TempFolderTest::SetUp();
        dense_testing::SceneSettings s;
        s.width = 64;
        s.height = 48;
        scene_ = dense_testing::renderScene(s, dir_.string());
        for (const auto& camera : scene_.cameras)
            keys_.insert(camera->key());
        // A row of four cells: under the cameras, without mesh, far away, under the cameras.
        selector_.init(4, 1, 1);
        selector_.setCellBox(0, 0, 0, {{-0.5, -0.5, 0}, {0, 0.5, 0.2}});
        selector_.setCellBox(1, 0, 0, box3d::empty());
        selector_.setCellBox(2, 0, 0, {{500, 500, 0}, {501, 501, 1}});
        selector_.setCellBox(3, 0, 0, {{0, -0.5, 0}, {0.5, 0.5, 0.2}});
        // Must follow the boxes, since the coarser cells are built from them: four cells, then
        // two, then one.
        selector_.finish(WorldTransform());
    }
    // The end is exclusive: cells(1, 2) is cell 1 alone, and cells(0, 4) is the whole row.
    static TileBlock cells(int32_t x0, int32_t x1) { return TileBlock{x0, 0, 0, x1, 1, 1}; }

    dense_testing::RenderedScene scene_;
    std::set<int32_t> keys_;
    TileSelector selector_;
};

TEST_F(TileSelectorScene, CamerasSeeingTheBlockAreSelectedUnlessDisabledOrUnaligned) {
    EXPECT_EQ(selector_.selectCameras(*scene_.frame, keys_, cells(0, 1)), keys_);
    EXPECT_TRUE(selector_.selectCameras(*scene_.frame, keys_, cells(1, 2)).empty());  // no mesh
    EXPECT_TRUE(selector_.selectCameras(*scene_.frame, keys_, cells(2, 3)).empty());  // seen by none

    // One camera fails the enabled test and another the aligned test. The block spans the whole
    // row, so the others still see its union box and must remain.
    scene_.cameras[0]->base()->setEnabled(false);
    scene_.cameras[1]->base()->resetTransform();
    std::set<int32_t> rest = keys_;
    rest.erase(scene_.cameras[0]->key());
    rest.erase(scene_.cameras[1]->key());
    EXPECT_EQ(selector_.selectCameras(*scene_.frame, keys_, cells(0, 4)), rest);
}

// In the first check parent 1 joins cells 2 and 3 into a box from x = 0 to 501, which must count
// as seen for cell 3 to be reached. Cell 2 then fails on its own box and comes in only through the
// block.
TEST_F(TileSelectorScene, CellsSeenByTheCamerasJoinTheBlocksOwnNonEmptyCells) {
    using Key = TileSelector::CellKey;
    // The far cell's block takes in the cells the cameras see; the meshless cell never comes.
    EXPECT_EQ(selector_.selectCells(scene_.cameras, cells(2, 3)),
              (std::set<Key>{{0, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
    // Without cameras, only the block's non-empty cells.
    EXPECT_EQ(selector_.selectCells({}, cells(0, 4)), (std::set<Key>{{0, 0, 0}, {2, 0, 0}, {3, 0, 0}}));
    // Naming the meshless cell in the block is not enough, as its box is empty.
    EXPECT_EQ(selector_.selectCells({}, cells(1, 2)), std::set<Key>{});

    // Under the default transform the box keeps its measures: the centre's y is (0 + 4) / 2 = 2,
    // and size holds full lengths, not halves, so z gives 6.
    const Region region = selector_.cellRegion({{0, 0, 0}, {2, 4, 6}});
    EXPECT_DOUBLE_EQ(region.center.y, 2);
    EXPECT_DOUBLE_EQ(region.size.z, 6);
}

}  // namespace
