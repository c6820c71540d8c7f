/*
 * Checks the undo record on its own and then through the cloud's edit, history and selection
 * methods. Small clouds are assembled by hand from raw class bytes, so expectations can be written
 * as byte lists in array order. An edit is recorded, applied and put on the undo stack; undo and
 * redo move it between the two stacks, and class bytes, counts and signals are compared after the
 * steps. Selections are given as literal trees, in which 0 is a wholly selected cell and any other
 * byte a mask of the children that follow it.
 */
#include "document/products/dense_cloud_cmd.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"

namespace {

DensePoint withClass(uint8_t cls, uint8_t x = 0) {
    DensePoint p;
    p.x = x;
    p.classByte = cls;
    return p;
}

// One node (depth 1) holding points of the given class bytes.
std::shared_ptr<DenseCloud> singleNode(const std::vector<uint8_t>& classes) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 1);
    for (size_t i = 0; i < classes.size(); ++i)
        cloud->points().push_back(withClass(classes[i], static_cast<uint8_t>(i)));
    cloud->insertNode("", 0, classes.size());
    // The points went straight into the array, so the count has to be brought up to date before a
    // test reads pointCount().
    cloud->updatePointCount();
    return cloud;
}

std::vector<uint8_t> classBytes(const DenseCloud& cloud) {
    std::vector<uint8_t> bytes;
    for (const DensePoint& p : cloud.points())
        bytes.push_back(p.classByte);
    return bytes;
}

// Counts signals while it lives. The signals belong to the class DenseCloud and not to one cloud,
// so edits of any cloud are counted. The lambdas hold this, which is why the destructor
// disconnects them.
struct SignalCounter {
    int modified = 0;
    int selChanged = 0;
    sigslot::connection a = DenseCloud::modified.connect([this](DenseCloud*) { ++modified; });
    sigslot::connection b = DenseCloud::selChanged.connect([this](DenseCloud*) { ++selChanged; });
    ~SignalCounter() {
        a.disconnect();
        b.disconnect();
    }
};

TEST(DenseCloudCmd, RunsJoinConsecutivePointsWithEqualBytes) {
    // Class 3 in two separate ranges with equal bytes, and one neighbour with bit 6 set.
    const auto cloud = singleNode({3, 3, 1, 3, 3 | kDenseKeptBit, 3, 0x83});
    DenseCloudCmd cmd(cloud.get());
    ASSERT_TRUE(cmd.removePoints(3));
    ASSERT_EQ(cmd.runs().size(), 4u);
    // Index 2 has class 1 and splits the first range. Index 4 has class 3 too, but its byte is
    // 0x43, so it can't share a run with its neighbours; with the removed bit it becomes 0xC3.
    const struct {
        int64_t first, length;
        uint8_t oldByte, newByte;
    } want[] = {{0, 2, 3, 0x83}, {3, 1, 3, 0x83}, {4, 1, 0x43, 0xC3}, {5, 1, 3, 0x83}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cmd.runs()[i].first, want[i].first) << i;
        EXPECT_EQ(cmd.runs()[i].length, want[i].length) << i;
        EXPECT_EQ(cmd.runs()[i].oldByte, want[i].oldByte) << i;
        EXPECT_EQ(cmd.runs()[i].newByte, want[i].newByte) << i;
    }
    // The count covers all seven point records of the cloud, not just the five points in the runs;
    // isValid() compares it with the cloud's size.
    EXPECT_EQ(cmd.recordedCount(), 7);
    // Recording changes nothing; the removed point never takes part.
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{3, 3, 1, 3, 0x43, 3, 0x83}));

    DenseCloudCmd none(cloud.get());
    EXPECT_FALSE(none.removePoints(9));
    EXPECT_FALSE(DenseCloudCmd(nullptr).removePoints(-1));
}

TEST(DenseCloud, RemovingTwiceRecordsNothingTheSecondTime) {
    const auto cloud = singleNode({3, 1, 3, 3});
    SignalCounter signals;
    EXPECT_TRUE(cloud->removePoints(-1));
    EXPECT_EQ(signals.modified, 2);  // the execute step, then the edit itself
    EXPECT_EQ(cloud->pointCount(), 0u);
    // No live point is left to record, so the edit ends before it reaches the stacks: no signal,
    // and the first removal stays undoable.
    EXPECT_FALSE(cloud->removePoints(-1));
    EXPECT_EQ(signals.modified, 2);
    EXPECT_TRUE(cloud->canUndo());
    EXPECT_FALSE(cloud->canRedo());
}

TEST(DenseCloud, AssignClassKeepsBit6AndUndoRestoresEveryByte) {
    const std::vector<uint8_t> before{
        0, 2 | kDenseKeptBit, 0x85, 63, 2, kDenseKeptBit | kDenseRemovedBit | 1};
    const auto cloud = singleNode(before);
    // Clears the flag so that isModified() below reports the edit and not the construction of the
    // cloud.
    cloud->setModified(false);
    ASSERT_TRUE(cloud->assignClass(5, -1));
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{5, 5 | kDenseKeptBit, 0x85, 5, 5, 0xC1}));
    EXPECT_TRUE(cloud->isModified());
    // Six records less the two that carried the removed bit from the start, 0x85 and 0xC1.
    EXPECT_EQ(cloud->pointCount(), 4u);

    ASSERT_TRUE(cloud->undo());
    // Classes 0, 2 and 63 all became 5, so undo can't compute them back; they come from the old
    // bytes kept in the runs.
    EXPECT_EQ(classBytes(*cloud), before);
    EXPECT_TRUE(cloud->canRedo());
    EXPECT_FALSE(cloud->canUndo());
    ASSERT_TRUE(cloud->redo());
    EXPECT_EQ(classBytes(*cloud), (std::vector<uint8_t>{5, 5 | kDenseKeptBit, 0x85, 5, 5, 0xC1}));

    // Points already of the class are recorded with equal bytes; undo and redo keep them.
    ASSERT_TRUE(cloud->assignClass(5, 5));
    EXPECT_TRUE(cloud->undo());
    EXPECT_EQ(classBytes(*cloud)[0], 5);

    // A class beyond 6 bits would reach the kept and removed bits: refused without a trace.
    SignalCounter signals;
    // 64 is the first value past the class bits. A negative number means every class as a filter,
    // but has no such meaning as the target class.
    for (int to : {64, 255, -1, -2}) {
        EXPECT_FALSE(cloud->assignClass(to, -1)) << to;
        EXPECT_FALSE(cloud->assignClassToSelection(to, -1)) << to;
    }
    EXPECT_EQ(signals.modified, 0);
    EXPECT_TRUE(cloud->assignClass(63, 5));  // the edge: still a class
}

TEST(DenseCloud, NewEditAfterUndoEmptiesTheRedoStack) {
    const auto cloud = singleNode({1, 2, 3});
    ASSERT_TRUE(cloud->removePoints(1));
    ASSERT_TRUE(cloud->undo());
    EXPECT_TRUE(cloud->canRedo());
    ASSERT_TRUE(cloud->removePoints(2));
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_FALSE(cloud->redo());
    SignalCounter signals;
    // An empty undo stack returns before the cloud is marked or a signal is sent.
    EXPECT_FALSE(DenseCloud::create()->undo());
    EXPECT_EQ(signals.modified, 0);
}

TEST(DenseCloud, UndoIsUnavailableOnceThePointCountChanges) {
    const auto cloud = DenseCloud::create();
    cloud->reset({{0, 0, 0}, {1, 1, 1}}, 0.01);
    DenseInputPoint a, b;
    a.x = a.y = a.z = 0.1f;
    b.x = b.y = b.z = 0.9f;
    b.classByte = 4;
    cloud->addPoints({a, b});
    ASSERT_TRUE(cloud->removePoints(4));
    const std::vector<uint8_t> edited = classBytes(*cloud);
    EXPECT_TRUE(cloud->canUndo());
    // One more point record makes the size differ from the one stored in the command, so its run
    // positions no longer apply.
    cloud->addPoints({a});
    EXPECT_FALSE(cloud->canUndo());
    const std::vector<uint8_t> grown = classBytes(*cloud);
    SignalCounter signals;
    // The command moves to the redo stack although it wrote nothing. The checks of canRedo() and
    // redo() below therefore meet the same outdated command.
    EXPECT_FALSE(cloud->undo());
    EXPECT_EQ(signals.modified, 1);  // still marked and announced
    EXPECT_EQ(classBytes(*cloud), grown);
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_FALSE(cloud->redo());
    EXPECT_NE(edited.size(), grown.size());
}

// A cloud of depth 2 with children 0 and 7 of the root, and its selection of child 7 alone.
struct TwoLeafScene {
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    TwoLeafScene() {
        cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
        cloud->points() = {withClass(1), withClass(1), withClass(2), withClass(1), withClass(2)};
        cloud->insertNode("", 0, 1);                    // one level-of-detail point
        // A path holds one byte per level. Child 0 needs the constructor with a length, since a
        // plain literal would end at the zero byte and give the root's empty path.
        cloud->insertNode(std::string(1, '\0'), 1, 2);  // classes 1, 2
        cloud->insertNode(std::string(1, '\7'), 3, 2);  // classes 1, 2
        cloud->updatePointCount();
    }
    std::shared_ptr<DenseCloudSelection> childSeven() const {
        auto s = std::make_shared<DenseCloudSelection>();
        s->assign(*cloud);
        // Bit 7 of the root's mask is set, and the 0 after it selects that child as a whole.
        s->tree = {0x80, 0};
        return s;
    }
};

TEST(DenseCloud, SelectionEditsFollowTheSelectionTree) {
    TwoLeafScene scene;
    DenseCloud& cloud = *scene.cloud;
    // Without a selection nothing is selected: removal finds nothing, cropping takes everything.
    EXPECT_FALSE(cloud.removeSelectedPoints(-1));
    ASSERT_TRUE(cloud.cropSelectedPoints(1));
    EXPECT_EQ(classBytes(cloud), (std::vector<uint8_t>{0x81, 0x81, 2, 0x81, 2}));
    ASSERT_TRUE(cloud.undo());

    cloud.setSelection(scene.childSeven());
    // The size is the number of bytes in the tree, mask and child entry, and not a number of
    // points.
    EXPECT_EQ(cloud.selectionSize(), 2u);
    ASSERT_TRUE(cloud.removeSelectedPoints(-1));
    // Child 7 owns the points at 3 and 4, so only these get the removed bit, whatever their class.
    EXPECT_EQ(classBytes(cloud), (std::vector<uint8_t>{1, 1, 2, 0x81, 0x82}));
    ASSERT_TRUE(cloud.undo());
    ASSERT_TRUE(cloud.cropSelectedPoints(2));
    // Of the two points of class 2, the one at index 2 lies outside the selection and is cropped;
    // the one at index 4 is selected and stays.
    EXPECT_EQ(classBytes(cloud), (std::vector<uint8_t>{1, 1, 0x82, 1, 2}));
    ASSERT_TRUE(cloud.undo());
    ASSERT_TRUE(cloud.assignClassToSelection(9, 1));
    EXPECT_EQ(classBytes(cloud), (std::vector<uint8_t>{1, 1, 2, 9, 2}));
}

TEST(DenseCloud, SelectCombinesCopiesOfTheCurrentSelection) {
    TwoLeafScene scene;
    DenseCloud& cloud = *scene.cloud;
    SignalCounter signals;
    const auto seven = scene.childSeven();
    cloud.select(seven, -1);  // nothing to subtract from: nothing happens
    EXPECT_EQ(cloud.selection(), nullptr);
    EXPECT_EQ(signals.selChanged, 0);
    cloud.invertSelection();
    EXPECT_EQ(signals.selChanged, 0);

    cloud.select(seven, 1);
    // With no current selection the given object itself is stored, not a copy.
    EXPECT_EQ(cloud.selection(), seven);
    EXPECT_EQ(signals.selChanged, 1);

    auto zero = std::make_shared<DenseCloudSelection>();
    zero->assign(cloud);
    zero->tree = {0x01, 0};
    const std::shared_ptr<DenseCloudSelection> held = cloud.selection();
    cloud.select(zero, 1);
    // Bits 0 and 7 give the mask 0x81, followed by one whole entry for each of the two children.
    EXPECT_EQ(cloud.selection()->tree, (std::vector<uint8_t>{0x81, 0, 0}));
    EXPECT_EQ(held->tree, (std::vector<uint8_t>{0x80, 0}));  // the old object is untouched
    EXPECT_EQ(cloud.selectionSize(), 3u);
    cloud.select(seven, -1);
    EXPECT_EQ(cloud.selection()->tree, (std::vector<uint8_t>{0x01, 0}));
    cloud.invertSelection();
    // The mask 0x01 turns into 0xFE: seven children, each with its own 0, make eight bytes.
    EXPECT_EQ(cloud.selection()->tree, (std::vector<uint8_t>{0xFE, 0, 0, 0, 0, 0, 0, 0}));
    cloud.select(zero, 5);  // an unknown mode stores an unchanged copy
    EXPECT_EQ(cloud.selection()->tree.size(), 8u);
    cloud.select(zero, 0);
    EXPECT_EQ(cloud.selection(), zero);
    cloud.clearSelection();
    EXPECT_EQ(cloud.selectionSize(), 0u);
    // One signal each for the first add, the second add, the subtraction, the inversion, the
    // unknown mode, the replacement and the clearing.
    EXPECT_EQ(signals.selChanged, 7);

    // Inverting an empty selection selects everything.
    auto empty = std::make_shared<DenseCloudSelection>();
    empty->assign(cloud);
    cloud.setSelection(empty);
    cloud.invertSelection();
    EXPECT_EQ(cloud.selection()->tree, (std::vector<uint8_t>{0}));
}

}  // namespace
