// The mesh statistics dialog: its rows in order, the fix button, the fix through the record.
#include "gui/dialogs/mesh_statistics_dialog.h"

#include <map>

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTreeWidget>

#include "commands/mesh_statistics_ui.h"
#include "document/products/mesh_model.h"
#include "gui/dialogs/mesh_dialogs_test_util.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace mesh_statistics_dialog_test {

using mesh_dialogs_test::MeshDialogTest;

// The map sorts by label and loses the order of the rows, so the order is kept in a list of its
// own.
struct Shown {
    std::map<QString, QString> rows;
    QStringList order;
    bool fixEnabled = false;
};

Shown read(const MeshStatisticsDialog& dialog) {
    Shown shown;
    QTreeWidget* tree = dialog.tree();
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        shown.rows[tree->topLevelItem(i)->text(0)] = tree->topLevelItem(i)->text(1);
        shown.order << tree->topLevelItem(i)->text(0);
    }
    shown.fixEnabled = dialog.fixButton()->isEnabled();
    return shown;
}

// The unit cube with its first face twice: both copies are marked.
std::shared_ptr<MeshModel> cubeWithDuplicate() {
    // The cube has 12 triangles, so the extra one makes 13.
    std::vector<mesh_fixtures::Corners> faces = mesh_fixtures::cubeFaces();
    faces.push_back({0, 2, 3});
    return mesh_fixtures::model(mesh_fixtures::cubeCorners(), faces);
}

TEST_F(MeshDialogTest, StatisticsRowsInOrderAndTheFixRefillsThem) {
    // The statistics get a bare pointer to this model, which therefore has to live until the end
    // of the test.
    const std::shared_ptr<MeshModel> model = cubeWithDuplicate();
    UIMeshStatistics statistics;
    statistics.setServices(*ui);
    statistics.setMesh(model.get());
    // The qualified name calls the base class's run without virtual dispatch, so only the counting
    // is done before the dialog is built by hand.
    ASSERT_TRUE(statistics.CmdMeshStatistics::run(nullptr));
    MeshStatisticsDialog dialog(statistics, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Mesh Statistics");
    EXPECT_EQ(dialog.objectName(), "MeshStatisticsDialog");
    const Shown before = read(dialog);
    EXPECT_EQ(before.order,
              QStringList({"Total faces", "Total vertices", "Out of range indices", "Free vertices",
                           "Similar vertices", "Duplicate faces", "Zero faces", "Degenerated faces",
                           "Open edges", "Multiple edges", "Flipped normals", "Connected components"}));
    EXPECT_EQ(before.rows.at("Total faces"), "13");
    // One duplicate is counted although both copies are marked: the count covers the surplus face,
    // the marks cover the pair.
    EXPECT_EQ(before.rows.at("Duplicate faces"), "1");
    EXPECT_TRUE(before.fixEnabled);
    mesh_dialogs_test::expectScreenshot(dialog, "mesh_statistics_dialog.png");
    // Every row is visible without scrolling.
    QTreeWidget* tree = dialog.tree();
    // Index 11 is the last of the twelve rows; if it fits in the viewport, the ones above it do
    // too.
    EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(tree->topLevelItem(11))));

    testing::internal::CaptureStdout();
    dialog.fixButton()->click();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("total 2 faces removed"), std::string::npos) << printed;
    const Shown after = read(dialog);
    // Both copies go, so 13 - 2 = 11 faces remain. The cube lacks one triangle then, and the three
    // sides of that hole are the open edges.
    EXPECT_EQ(after.rows.at("Total faces"), "11");
    EXPECT_EQ(after.rows.at("Open edges"), "3");
    EXPECT_FALSE(after.fixEnabled);
    // The fix must have reached the document's mesh and not just the counts.
    EXPECT_EQ(model->mesh().faces.size(), 11u);
    EXPECT_TRUE(ui->messages.empty());
}

}  // namespace mesh_statistics_dialog_test
