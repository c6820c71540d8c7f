// Mesh files assigned to frames by the numbers ending their names, then moved by the user.
#include "gui/dialogs/import_models_dialog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <QPushButton>
#include <QTreeWidget>

#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace import_models_dialog_test {

using Names = std::vector<std::string>;

// Reduces the slots to names in frame order, with an empty string for a frame that has no file.
Names placedNames(const ImportModelsDialog& dialog) {
    Names names;
    for (const ImportModelsDialog::FileEntry& entry : dialog.places())
        names.push_back(entry.name);
    return names;
}

TEST(ImportModelsDialog, FilesGoToTheFramesTheirNumbersNameThenInNaturalOrder) {
    shell_test::application();
    // placed has one name per frame, so its length equals frames. In the natural order row the
    // stems end in "b" and carry no number, so sorting alone decides, and 2 comes before 10. In
    // the row with extra files, z1 is cut, a2 takes slot 1, and b3, whose number exceeds 2, falls
    // back to slot 0.
    const struct {
        const char* name;
        Names paths;
        std::size_t frames;
        Names placed;
    } cases[] = {
        {"numbers",
         {"/m/part3.obj", "/m/part1.obj", "/m/part2.obj"},
         3,
         {"part1.obj", "part2.obj", "part3.obj"}},
        {"natural order", {"/m/wall10b.obj", "/m/wall2b.obj"}, 2, {"wall2b.obj", "wall10b.obj"}},
        {"first dot",
         {"C:\\scans\\scan_5.final.obj", "/a/x.obj"},
         5,
         {"x.obj", "", "", "", "scan_5.final.obj"}},
        {"no trailing number", {"/m/5a.obj", "/m/b.obj"}, 5, {"5a.obj", "b.obj", "", "", ""}},
        // Beyond the count and a repeated number: the remaining placement, after the place before.
        {"beyond and repeated", {"/m/a2.obj", "/m/b2.obj", "/m/c9.obj"}, 3, {"b2.obj", "a2.obj", "c9.obj"}},
        // The names that sort last are dropped before any number is read.
        {"extra dropped first", {"/m/z1.obj", "/m/a2.obj", "/m/b3.obj"}, 2, {"b3.obj", "a2.obj"}},
        {"fewer files", {"/m/only.obj"}, 3, {"only.obj", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportModelsDialog dialog;
        // setFiles places the files at once, so the dialog need not be shown.
        dialog.setFiles(c.paths, c.frames);
        EXPECT_EQ(placedNames(dialog), c.placed);
    }
    EXPECT_EQ(import_models_dialog::trailingNumber("scan_5.final.obj"), 5);
    EXPECT_EQ(import_models_dialog::trailingNumber("5a.obj"), -1);
    EXPECT_EQ(import_models_dialog::trailingNumber("part12"), 12);
    // With more than 18 digits the result is -1 instead of an exception from the conversion.
    EXPECT_EQ(import_models_dialog::trailingNumber("n99999999999999999999999.obj"), -1);
}

TEST(ImportModelsDialog, MovesKeepTheSelectionAndStopAtTheEnds) {
    shell_test::application();
    ImportModelsDialog dialog;
    // Four files over five frames leave the last slot empty, which lets the moves below cover an
    // empty row too.
    dialog.setFiles({"/m/f1.obj", "/m/f2.obj", "/m/f3.obj", "/m/f4.obj"}, 5);
    dialog.show();
    QTreeWidget* tree = dialog.treeFrames;
    ASSERT_EQ(tree->topLevelItemCount(), 5);
    EXPECT_EQ(tree->topLevelItem(4)->text(0), "5");
    EXPECT_EQ(tree->topLevelItem(4)->text(1), "");
    EXPECT_FALSE(dialog.buttonMoveUp->isEnabled());
    processing_dialogs_test::expectScreenshot(dialog, "import_models_dialog.png");
    // Looks the rows up on each call, because a successful move rebuilds the tree and deletes the
    // items that were there.
    const auto select = [&](std::vector<int> rows) {
        tree->clearSelection();
        for (const int row : rows)
            tree->topLevelItem(row)->setSelected(true);
    };
    const auto selectedRows = [&] {
        std::vector<int> rows;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->isSelected())
                rows.push_back(i);
        return rows;
    };
    select({0});
    EXPECT_TRUE(dialog.buttonMoveUp->isEnabled());
    // Row 0 would go to -1, so nothing changes. Further down, row 4 is refused at the other end
    // because 5 is not below the slot count.
    dialog.onMoveUp();
    EXPECT_EQ(placedNames(dialog), (Names{"f1.obj", "f2.obj", "f3.obj", "f4.obj", ""}));
    select({4});
    dialog.onMoveDown();
    EXPECT_EQ(placedNames(dialog), (Names{"f1.obj", "f2.obj", "f3.obj", "f4.obj", ""}));
    // Two rows apart move up by one each and stay selected.
    select({1, 3});
    // Swaps slots 1 and 0, then 3 and 2.
    dialog.onMoveUp();
    EXPECT_EQ(placedNames(dialog), (Names{"f2.obj", "f1.obj", "f4.obj", "f3.obj", ""}));
    EXPECT_EQ(selectedRows(), (std::vector<int>{0, 2}));
    // The empty frame moves like any other.
    select({3, 4});
    // Adjacent rows depend on the swap order: f4 goes to slot 2 first, which leaves f3 in slot 3,
    // and then the empty slot moves up past f3. The expected list follows from the names as they
    // stood after the previous move.
    dialog.onMoveUp();
    EXPECT_EQ(placedNames(dialog), (Names{"f2.obj", "f1.obj", "f3.obj", "", "f4.obj"}));
    dialog.accept();
    // Key 3 is missing because that frame is empty, and the values are the full paths, not the
    // shown names.
    EXPECT_EQ(
        dialog.framePaths,
        (std::map<int, std::string>{{0, "/m/f2.obj"}, {1, "/m/f1.obj"}, {2, "/m/f3.obj"}, {4, "/m/f4.obj"}}));
}

}  // namespace import_models_dialog_test
