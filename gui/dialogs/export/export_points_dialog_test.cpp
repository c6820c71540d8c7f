/*
 * Tests the point export dialog against a stubbed writer factory, so that the options on show
 * depend on a table of capability bits instead of the real writers. A fixture supplies a
 * workspace, a chunk of three frames and a task; each dialog borrows the task and chunk, fills its
 * controls when shown and writes them back in accept. The first three tests drive the dialog
 * directly through its public widgets. The last goes through the exec seam, where choices travel
 * in a QVariantMap and a scripted user answers the modal dialog.
 */
#include "gui/dialogs/export/export_points_dialog.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "document/georeference_test_util.h"
#include "document/products/dense_cloud.h"
#include "document/products/points_files.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/coordinate_system_test_util.h"
#include "gui/dialogs/export/model_export_test_util.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/widgets/elided_label.h"

namespace export_points_dialog_test {

using namespace processing_dialogs_test;

// Reports a fixed set of capability bits and overrides nothing else, which is enough because the
// tests use it only to decide what the dialog offers.
class StubPointsWriter : public PointsWriter {
public:
    explicit StubPointsWriter(int bits) : bits_(bits) {}
    int capabilities() const override { return bits_; }

private:
    int bits_;
};

// The landed writers' bits by format code; a code without a row has no writer.
std::unique_ptr<PointsWriter> stubWriter(int format) {
    // The expectations in the first test follow from these values: 15 for code 2 offers colours
    // and normals but no comment, while 30 for code 8 offers the comment too. Change a value here
    // and the matching row there must change with it.
    const std::map<int, int> bits = {{1, 9}, {2, 15}, {4, 13}, {5, 6}, {8, 30}, {9, 6}, {10, 14}, {11, 2}};
    const auto it = bits.find(format);
    return it == bits.end() ? nullptr : std::make_unique<StubPointsWriter>(it->second);
}

// Packs a button's two flags into two characters, enabled first and checked second. "-C" is thus a
// box that is ticked but cannot be changed, as for a format with binary output only.
std::string state(const QAbstractButton& button) {
    return std::string(button.isEnabled() ? "E" : "-") + (button.isChecked() ? "C" : "-");
}

// Builds a cloud holding one point per listed class, duplicates included, so {1, 2, 2, 6} gives
// four points.
std::shared_ptr<DenseCloud> cloudOfClasses(std::initializer_list<std::uint8_t> classes) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 1);
    for (const std::uint8_t c : classes) {
        DensePoint p;
        p.classByte = c;
        cloud->points().push_back(p);
    }
    // The node takes the number of points as its extent, so it can be inserted only after the loop
    // has pushed them all; the count is refreshed last.
    cloud->insertNode("", 0, cloud->points().size());
    cloud->updatePointCount();
    return cloud;
}

// Owns what the dialogs borrow. The task and chunk are fixture members and so outlive the dialogs,
// which are locals of the test bodies, and each test starts with a new set.
class ExportPointsDialogTest : public coordinate_system_test::RecentStoreTest {
protected:
    std::shared_ptr<Workspace> workspace = Workspace::create();
    // Initialised from the workspace, so it must stay declared after it: members are initialised
    // in the order of their declaration.
    std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 2, 3);
    TaskExportPoints task;

    void withDenseCloud() { chunk->frameAt(0)->setDenseCloud(cloudOfClasses({1, 2, 2, 6})); }
    // The pointers and the factory must be in place before show, since showing the dialog is what
    // loads its controls. Using show instead of exec keeps the test in control, with no modal loop
    // to answer.
    void open(ExportPointsDialog& dialog) {
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.writerFactory = stubWriter;
        dialog.show();
    }
};

// Walks one row per format and compares the freshly shown dialog with it. The chunk here has
// neither a reference nor a dense cloud, so the blocks, the system and the source are expected to
// be fixed in every row.
TEST_F(ExportPointsDialogTest, EachFormatOffersWhatItsWriterHonours) {
    const struct {
        int format;
        const char* title;
        // binary, colours, normals, comment
        const char* checks[4];
        // Empty where the format has no text output, because loadEncoding then leaves the box
        // untouched.
        const char* precision;
        // Follows the binary box, not the presence of a precision: code 6 has an empty text, yet
        // its box is editable because binary is unchecked.
        bool precisionEditable;
        // Not a matter of the writer's bits: code 6 has no writer and still takes a shift, while
        // codes 8 and 11 have one and do not.
        bool shift;
    } rows[] = {
        {2, "Stanford PLY", {"EC", "EC", "EC", "--"}, "6", false, true},
        {1, "Wavefront OBJ", {"--", "--", "EC", "--"}, "6", true, true},
        {5, "ASPRS LAS", {"-C", "EC", "--", "--"}, "", false, true},
        {9, "ASTM E57", {"-C", "EC", "--", "--"}, "", false, true},
        {11, "potree", {"-C", "--", "--", "--"}, "", false, false},
        {8, "PDF", {"-C", "EC", "EC", "EC"}, "", false, false},
        {4, "XYZ", {"--", "EC", "EC", "--"}, "6", true, true},
        // No writer: nothing offered.
        {6, "PTS", {"--", "--", "--", "--"}, "", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        // A new task for each row keeps one format's settings from leaking into the next.
        task = TaskExportPoints();
        task.format = row.format;
        task.comment = "site";
        ExportPointsDialog dialog;
        open(dialog);
        EXPECT_EQ(dialog.windowTitle(), QString("Export Points - ") + row.title);
        const QAbstractButton* checks[] = {dialog.checkBinary, dialog.checkExportColors,
                                           dialog.checkExportNormals, dialog.checkComment};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(state(*checks[i]), row.checks[i]) << checks[i]->text().toStdString();
        EXPECT_EQ(dialog.editPrecision->text(), row.precision);
        EXPECT_EQ(dialog.editPrecision->isEnabled(), row.precisionEditable);
        // The task carries "site" in every row, but the text is expected only where the format
        // offers a comment.
        EXPECT_EQ(dialog.editComment->text(), dialog.checkComment->isEnabled() ? "site" : "");
        EXPECT_EQ(dialog.editComment->isEnabled(), dialog.checkComment->isChecked());
        if (dialog.checkComment->isEnabled()) {
            dialog.checkComment->setChecked(false);
            EXPECT_FALSE(dialog.editComment->isEnabled());
            dialog.checkComment->setChecked(true);
            EXPECT_TRUE(dialog.editComment->isEnabled());
        }
        for (const QLineEdit* shift : {dialog.editShiftX, dialog.editShiftY, dialog.editShiftZ}) {
            EXPECT_EQ(shift->isEnabled(), row.shift);
            EXPECT_EQ(shift->text(), "0");
        }
        // Not referenced: no blocks and only the local system.
        EXPECT_EQ(state(*dialog.checkWriteTiles), "--");
        EXPECT_FALSE(dialog.comboCoordinates->isEnabled());
        EXPECT_EQ(dialog.comboCoordinates->currentText(), "Local Coordinates");
        // No dense cloud: the sparse cloud, with every class.
        EXPECT_EQ(dialog.comboSourceData->currentText(), "Sparse cloud");
        EXPECT_FALSE(dialog.comboSourceData->isEnabled());
        EXPECT_EQ(dialog.labelClasses->fullText(), "All");
        EXPECT_FALSE(dialog.buttonSelectClasses->isEnabled());
        if (row.format == 2)
            expectScreenshot(dialog, "export_points_dialog_ply.png");
        if (row.format == 11)
            expectScreenshot(dialog, "export_points_dialog_potree.png");
    }
}

// Follows the class set through a cancelled chooser, a confirmed one, a change of source and a
// rejected export. The chooser writes to the task at once, whereas the source reaches it only
// through accept.
TEST_F(ExportPointsDialogTest, SourceDecidesTheClassesAndChosenClassesReachTheTask) {
    withDenseCloud();
    task.format = 2;
    task.dense_points = false;
    ExportPointsDialog dialog;
    open(dialog);
    ASSERT_TRUE(dialog.comboSourceData->isEnabled());
    EXPECT_EQ(dialog.comboSourceData->currentText(), "Sparse cloud");
    EXPECT_FALSE(dialog.buttonSelectClasses->isEnabled());
    selectIndex(*dialog.comboSourceData, "Dense cloud");
    EXPECT_TRUE(dialog.buttonSelectClasses->isEnabled());
    EXPECT_EQ(dialog.labelClasses->fullText(), "All");

    // Cancelled: nothing changes.
    {
        // Set up before the click, because the chooser opens inside the click and has to be
        // answered there. The returned object is kept until the end of the block for the same
        // reason.
        const auto user = model_export_test::answerModal<SelectClassesDialog>(
            [](SelectClassesDialog& chooser) { chooser.reject(); });
        dialog.buttonSelectClasses->click();
    }
    EXPECT_TRUE(task.classes.empty());
    {
        const auto user =
            model_export_test::answerModal<SelectClassesDialog>([](SelectClassesDialog& chooser) {
                QTreeWidget* tree = chooser.tree();
                // Every item gets an explicit state, so the result {2, 6} does not depend on what
                // the chooser had checked when it opened.
                for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                    const int code = tree->topLevelItem(i)->data(0, Qt::UserRole).toInt();
                    tree->topLevelItem(i)->setCheckState(
                        0, code == 2 || code == 6 ? Qt::Checked : Qt::Unchecked);
                }
                chooser.accept();
            });
        dialog.buttonSelectClasses->click();
    }
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{2, 6}));
    EXPECT_EQ(dialog.labelClasses->fullText(), "Ground, Building");
    // The sparse source changes only what the label shows. The set stays in the task, and the
    // label returns to "Ground, Building" once the dense cloud is selected again.
    selectIndex(*dialog.comboSourceData, "Sparse cloud");
    EXPECT_EQ(dialog.labelClasses->fullText(), "All");
    EXPECT_FALSE(dialog.buttonSelectClasses->isEnabled());
    // Cancelling the export keeps the chosen classes in the task (the command then runs nothing).
    dialog.reject();
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{2, 6}));
    dialog.show();
    // Needs selecting again after the second show: the rejected export never wrote the source, so
    // the task still says sparse.
    selectIndex(*dialog.comboSourceData, "Dense cloud");
    EXPECT_EQ(dialog.labelClasses->fullText(), "Ground, Building");
    dialog.accept();
    EXPECT_TRUE(task.dense_points);
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{2, 6}));
}

// Checks three outcomes on a chunk placed on the globe: an accepted export, one refused for its
// datum and a format that is not split.
TEST_F(ExportPointsDialogTest, ReferencedChunkSplitsInBlocksAndAcceptWritesTheTask) {
    placeOnGlobe(*chunk, 8.5, 47.4, 400);
    // Puts the UTM system in the store of recent systems, so that the combo box can offer it by
    // name below.
    store({wktOf("EPSG::32632")});
    task.format = 5;
    ExportPointsDialog dialog;
    open(dialog);
    EXPECT_EQ(state(*dialog.checkWriteTiles), "E-");
    EXPECT_EQ(dialog.editTileWidth->text(), "1000");
    EXPECT_EQ(dialog.editTileHeight->text(), "1000");
    EXPECT_FALSE(dialog.editTileWidth->isEnabled());
    dialog.checkWriteTiles->setChecked(true);
    EXPECT_TRUE(dialog.editTileWidth->isEnabled());
    EXPECT_TRUE(dialog.editTileHeight->isEnabled());
    dialog.editTileWidth->setText("100");
    dialog.editTileHeight->setText("50");
    ASSERT_TRUE(dialog.comboCoordinates->isEnabled());
    const int utm = dialog.comboCoordinates->findText("WGS 84 / UTM zone 32N (EPSG::32632)");
    ASSERT_GE(utm, 0);
    dialog.comboCoordinates->setCurrentIndex(utm);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // has to emit it itself.
    Q_EMIT dialog.comboCoordinates->activated(utm);
    dialog.editShiftX->setText("10");
    dialog.editShiftY->setText("20");
    dialog.editShiftZ->setText("30");
    dialog.groupFrames->radioFrameRange->setChecked(true);
    dialog.groupFrames->editFrameRange->setText("1,3");
    dialog.accept();
    EXPECT_TRUE(task.write_tiles);
    EXPECT_EQ(task.tile_width, 100.0);
    EXPECT_EQ(task.tile_height, 50.0);
    EXPECT_EQ(task.coordinates.authority(), "EPSG::32632");
    // The typed 10, 20, 30 arrive negated, because the task adds its shift.
    EXPECT_EQ(task.shift, (std::array<double, 3>{-10, -20, -30}));
    EXPECT_FALSE(task.dense_points);  // no dense cloud
    // The typed range counts frames from 1 and the set from 0, so "1,3" becomes {0, 2}.
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0, 2}));

    // A projected system on a datum without a way from the chunk's: the task would refuse it.
    task = TaskExportPoints();
    ExportPointsDialog refused;
    open(refused);
    // Set directly, without the combo box, and only after open, because showing starts again from
    // the local system.
    refused.crs = CoordinateSystem::fromString("EPSG::3828");
    // Must exist before accept is called, so that the warning is recorded here and not shown to
    // wait for a user.
    ScriptedDialogs boxes;
    refused.accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Unsupported datum transformation");
    EXPECT_TRUE(refused.isVisible());
    EXPECT_TRUE(task.coordinates.isLocal());

    // The octree format is never split.
    task.format = 10;
    ExportPointsDialog octree;
    open(octree);
    // The chunk is still referenced, so the disabled box comes from the format alone.
    EXPECT_EQ(state(*octree.checkWriteTiles), "--");
}

// Runs the whole seam: the map's values load the dialog, the callback edits some of them, and the
// edited ones are read back from the same map.
TEST_F(ExportPointsDialogTest, SwitchesEnableTheirBoxesAndTheSeamCarriesTheChoices) {
    withDenseCloud();
    workspace->setActiveChunk(chunk);
    QVariantMap values{{"format", 2},           {"binary", true},
                       {"precision", 6},        {"export_normals", true},
                       {"export_colors", true}, {"export_comment", false},
                       {"comment", "c"},        {"dense_points", true},
                       {"write_tiles", false},  {"tile_width", 1000.0},
                       {"tile_height", 1000.0}, {"classes", QVariantList{2, 6}}};
    const auto user = model_export_test::answerModal<ExportPointsDialog>([](ExportPointsDialog& dialog) {
        EXPECT_EQ(dialog.comboSourceData->currentText(), "Dense cloud");
        EXPECT_EQ(dialog.labelClasses->fullText(), "Ground, Building");
        EXPECT_TRUE(dialog.groupFrames->isVisible());
        EXPECT_FALSE(dialog.groupFrames->editFrameRange->isEnabled());
        dialog.checkBinary->setChecked(false);
        EXPECT_TRUE(dialog.editPrecision->isEnabled());
        dialog.editPrecision->setText("3");
        dialog.checkExportNormals->setChecked(false);
        dialog.editShiftY->setText("7");
        dialog.groupFrames->radioFrameCurrent->setChecked(true);
        dialog.accept();
    });
    // Runs before the callback above, which waits for exec. "Current frame" therefore yields index
    // 1, and the dense cloud is expected on offer although it was put on frame 0.
    chunk->setActiveFrame(1);
    ASSERT_TRUE(export_points_dialog::exec(nullptr, workspace, values, stubWriter));
    EXPECT_FALSE(values.value("binary").toBool());
    EXPECT_EQ(values.value("precision").toInt(), 3);
    EXPECT_FALSE(values.value("export_normals").toBool());
    EXPECT_TRUE(values.value("dense_points").toBool());
    EXPECT_EQ(values.value("classes").toList(), (QVariantList{2, 6}));
    // The typed 7 is -7 in the task and is negated back for the map, so the caller sees it as
    // typed.
    EXPECT_EQ(values.value("shift").toList(), (QVariantList{0.0, 7.0, 0.0}));
    EXPECT_EQ(values.value("frames").toList(), (QVariantList{qulonglong(1)}));
}

}  // namespace export_points_dialog_test
