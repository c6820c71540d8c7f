// The From list of assigning a class: the classes of the selected points not removed, found by a
// walk that skips what lies outside the selection and refuses a damaged octree.
#include "gui/dialogs/assign_class_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QComboBox>

#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace assign_class_dialog_test {

DensePoint point(std::uint8_t classByte, std::uint8_t x = 0) {
    DensePoint p;
    p.x = x;
    p.classByte = classByte;
    return p;
}

QStringList itemTexts(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

// Depth 3: the root (class 3) with children 0 (ground, wholly selected), 1 (selected in its lower
// x half: class 5 there, class 6 and a removed ground point beyond) and 7 (water, outside), and
// below child 7 a grandchild of buildings that the walk must never reach.
struct Scene {
    std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    std::int32_t grandchild = -1;
    Scene() {
        cloud->setGrid({0, 0, 0}, {1, 1, 1}, 3);
        cloud->points() = {point(3),      point(2),    point(2), point(5),
                           point(6, 200), point(0x82), point(9), point(6)};
        cloud->insertNode("", 0, 1);
        cloud->insertNode(std::string(1, '\0'), 1, 2);
        cloud->insertNode(std::string(1, '\1'), 3, 3);
        cloud->insertNode(std::string(1, '\7'), 6, 1);
        cloud->insertNode(std::string{'\7', '\0'}, 7, 1);
        cloud->updatePointCount();
        grandchild = std::int32_t(cloud->nodes().size()) - 1;
        auto selection = std::make_shared<DenseCloudSelection>();
        selection->assign(*cloud);
        // Root: children 0 and 1; child 0 whole; child 1 only in its octant 0.
        selection->tree = {0x03, 0x00, 0x01, 0x00};
        cloud->setSelection(selection);
    }
};

TEST(AssignClassDialog, FromListsTheClassesOfTheSelectedPointsOnly) {
    Scene scene;
    point_classes::ClassPresence presence{};
    std::set<std::int32_t> visited;
    ASSERT_TRUE(point_classes::selectedClasses(*scene.cloud, presence,
                                               [&](std::int32_t node) { visited.insert(node); }));
    EXPECT_EQ(visited.count(scene.grandchild), 0u) << "the subtree outside is skipped";
    EXPECT_EQ(visited.size(), 4u) << "root, children 0, 1 and 7";
    std::set<int> present;
    for (std::size_t c = 0; c < presence.size(); ++c)
        if (presence[c])
            present.insert(int(c));
    EXPECT_EQ(present, (std::set<int>{2, 3, 5}));

    shell_test::application();
    AssignClassDialog dialog;
    dialog.denseCloud = scene.cloud.get();
    dialog.toClass = 6;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Assign Class");
    EXPECT_EQ(itemTexts(*dialog.fromCombo),
              (QStringList{"Any class", "Ground", "Low Vegetation", "High Vegetation"}));
    EXPECT_EQ(dialog.fromCombo->currentText(), "Any class");
    EXPECT_EQ(dialog.toCombo->count(), 11);
    EXPECT_EQ(dialog.toCombo->currentText(), "Building");
    processing_dialogs_test::selectIndex(*dialog.fromCombo, "High Vegetation");
    dialog.accept();
    EXPECT_EQ(dialog.fromClass, 5);
    EXPECT_EQ(dialog.toClass, 6);
    processing_dialogs_test::expectScreenshot(dialog, "assign_class_dialog.png");
}

// A To class the list lacks stays as given, rather than becoming "Created" (0); without a cloud
// or a selection only "Any class" is offered.
TEST(AssignClassDialog, UnlistedTargetStaysAndNoSelectionOffersAnyClass) {
    shell_test::application();
    const std::shared_ptr<DenseCloud> unselected = Scene().cloud;
    unselected->setSelection(nullptr);
    for (DenseCloud* cloud : {static_cast<DenseCloud*>(nullptr), unselected.get()}) {
        AssignClassDialog dialog;
        dialog.denseCloud = cloud;
        dialog.toClass = 10;
        dialog.show();
        EXPECT_EQ(itemTexts(*dialog.fromCombo), QStringList{"Any class"});
        EXPECT_EQ(dialog.toCombo->currentIndex(), -1);
        dialog.accept();
        EXPECT_EQ(dialog.fromClass, -1);
        EXPECT_EQ(dialog.toClass, 10);
    }
}

// Child indices, point ranges and the depth of a damaged octree are checked before use: the walk
// stops with false and the dialog says so.
TEST(AssignClassDialog, DamagedOctreeGivesAMessageNotAnOverread) {
    shell_test::application();
    struct Case {
        const char* name;
        void (*damage)(DenseCloud&);
    };
    const Case cases[] = {
        {"child beyond the nodes",
         [](DenseCloud& c) { c.nodes()[1].children[4] = std::int32_t(c.nodes().size()); }},
        {"negative child", [](DenseCloud& c) { c.nodes()[1].children[4] = -2; }},
        {"points beyond the array", [](DenseCloud& c) { c.nodes()[2].count = c.points().size(); }},
        {"first beyond the array", [](DenseCloud& c) { c.nodes()[1].first = c.points().size() + 1; }},
        {"cycle back to the root", [](DenseCloud& c) { c.nodes()[1].children[0] = 0; }},
        {"deeper than the depth",
         [](DenseCloud& c) {
             c.nodes()[1].children[0] = 2;
             c.nodes()[2].children[0] = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        // Child 0 is wholly selected, so every check is reached under it.
        c.damage(*scene.cloud);
        point_classes::ClassPresence presence{};
        EXPECT_FALSE(point_classes::selectedClasses(*scene.cloud, presence));
        ScriptedDialogs boxes;
        AssignClassDialog dialog;
        dialog.denseCloud = scene.cloud.get();
        dialog.show();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(dialog.fromCombo->itemText(0), "Any class");
    }
    Scene sound;
    point_classes::ClassPresence presence{};
    EXPECT_TRUE(point_classes::selectedClasses(*sound.cloud, presence));
}

}  // namespace assign_class_dialog_test
