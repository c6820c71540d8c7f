/*
 * Checks the mesh building dialog against real chunks: which choices it offers for the clouds at
 * hand, and what it writes back. Two tests show the dialog on a local task and then call accept
 * themselves; the third goes through the named dialog seam, where values travel in a map. Fixture
 * builds the chunk, and its two helpers put tie points or dense points into frame 0. The clouds
 * must be there before the dialog is shown, because the face count presets are worked out on show.
 */
#include "gui/dialogs/build_model_dialog.h"

#include <gtest/gtest.h>

#include <memory>

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "document/products/dense_cloud.h"
#include "document/tie_points/point_cloud.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/shell/shell_test_application.h"
#include "gui/widgets/elided_label.h"
#include "tasks/task_build_model.h"

namespace build_model_dialog_test {

using namespace processing_dialogs_test;

// Gives the texts in display order, so one comparison covers wording, order and number of items.
QStringList itemTexts(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

// A chunk of one frame whose region holds the points given to it: the region is the box from
// -10 to 300 on every axis.
struct Fixture {
    // The workspace is declared before the chunk because addChunk needs it; members are
    // initialized in this order.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 3, 1);

    Fixture() {
        shell_test::application();
        // The preset texts carry grouped numbers such as "90,000". Fixing the default locale keeps
        // the comma whatever the machine is set to.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Region region;
        // Ones on the diagonal leave the box parallel to the axes. With center 145 and size 310 it
        // reaches from 145 - 155 = -10 to 145 + 155 = 300.
        for (int k = 0; k < 3; ++k)
            region.rotation(k, k) = 1;
        region.center = vector3d(145, 145, 145);
        region.size = vector3d(310, 310, 310);
        chunk->setRegion(region);
        workspace->setActiveChunk(chunk);
    }

    // Valid tie points inside the region and, as many, outside it or not valid.
    void addTiePoints(std::size_t count) {
        const auto cloud = std::make_shared<PointCloud>();
        const auto points = std::make_shared<PointCloud::Points>();
        // Each round adds three records, so a count of 90000 stores 270000. The x values of the
        // inside points cycle through 0 to 99, while 500 lies beyond the region's limit of 300. A
        // preset that counted the other two kinds would come out too high.
        for (std::size_t i = 0; i < count; ++i) {
            PointCloud::Point inside;
            inside.x = float(i % 100);
            inside.flags = PointCloud::Valid;
            PointCloud::Point outside = inside;
            outside.x = 500;
            PointCloud::Point invalid;
            points->records().insert(points->records().end(), {inside, outside, invalid});
        }
        cloud->setPoints(points);
        chunk->frameAt(0)->setPointCloud(cloud);
    }

    // count dense points at the grid's origin, one node.
    void addDensePoints(std::size_t count) {
        const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {1, 1, 1}, 1);
        DensePoint point;
        // Class 2 is the one the dialog labels "Ground".
        point.classByte = 2;
        cloud->points().assign(count, point);
        // The node covers the points from 0 up to count, so it is added once the points are in
        // place, and the count is updated after both.
        cloud->insertNode("", 0, count);
        cloud->updatePointCount();
        chunk->frameAt(0)->setDenseCloud(cloud);
    }
};

// With no dense cloud the source can only be the sparse one. The task starts with values that do
// not fit it, classes {2} and interpolation 0, to show that the dialog displays "All" and moves to
// the default interpolation.
TEST(BuildModelDialog, SparsePresetsAndTheSourceLockedToTiePoints) {
    Fixture f;
    f.addTiePoints(90000);
    TaskBuildModel task;
    task.classes = {2};
    task.interpolation = 0;
    BuildModelDialog dialog;
    dialog.task = &task;
    dialog.chunk = f.chunk.get();
    dialog.show();
    // Each preset is a third of the one above it: 90,000, 30,000 and 10,000.
    EXPECT_EQ(itemTexts(*dialog.faceCountCombo),
              (QStringList{"High (90,000)", "Medium (30,000)", "Low (10,000)", "Custom"}));
    EXPECT_EQ(dialog.sourceDataCombo->currentText(), "Sparse cloud");
    EXPECT_FALSE(dialog.sourceDataCombo->isEnabled());
    // Tie points offer no "Disabled" interpolation; the task's 0 becomes "Enabled (default)".
    EXPECT_EQ(itemTexts(*dialog.interpolationCombo), (QStringList{"Enabled (default)", "Extrapolated"}));
    EXPECT_EQ(dialog.interpolationCombo->currentText(), "Enabled (default)");
    EXPECT_EQ(dialog.classesLabel->fullText(), "All");
    EXPECT_FALSE(dialog.selectClassesButton->isEnabled());
    // The chunk has a single frame, so there is nothing to choose; accept still reports frame 0
    // below.
    EXPECT_FALSE(dialog.framesGroup->isVisible());
    EXPECT_EQ(dialog.faceCountCombo->currentText(), "Medium (30,000)");
    EXPECT_FALSE(dialog.faceCountCombo->isEditable());
    expectScreenshot(dialog, "build_model_dialog.png");

    dialog.accept();
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
    EXPECT_EQ(task.source_data, 0);
    // The 0 set above has become 1, the value behind "Enabled (default)". The source is stored as
    // 0 for the sparse cloud, and 2 stands for the medium face count.
    EXPECT_EQ(task.interpolation, 1);
    EXPECT_EQ(task.face_count, 2);
}

// Both clouds exist here, so the source can be switched. The test goes from dense to sparse and
// back, then through the custom face count, and checks at the end what accept stores.
TEST(BuildModelDialog, DensePresetsInterpolationByValueAndTheCustomCount) {
    Fixture f;
    f.addTiePoints(10);
    f.addDensePoints(3000000);
    TaskBuildModel task;
    task.classes = {2, 6};
    task.interpolation = 0;
    BuildModelDialog dialog;
    dialog.task = &task;
    dialog.chunk = f.chunk.get();
    dialog.show();
    EXPECT_TRUE(dialog.sourceDataCombo->isEnabled());
    // From 3,000,000 points the high preset is a fifth, 600,000. Dividing by 3 gives 200,000, and
    // again 66,666, with the fraction dropped.
    EXPECT_EQ(itemTexts(*dialog.faceCountCombo),
              (QStringList{"High (600,000)", "Medium (200,000)", "Low (66,666)", "Custom"}));
    // Dense points do offer "Disabled", so the task's 0 is shown as it is.
    EXPECT_EQ(dialog.interpolationCombo->currentText(), "Disabled");
    EXPECT_EQ(dialog.classesLabel->fullText(), "Ground, Building");
    EXPECT_TRUE(dialog.selectClassesButton->isEnabled());

    // To tie points: "Disabled" goes and "Enabled (default)" is chosen; back: offered, not chosen.
    selectIndex(*dialog.sourceDataCombo, "Sparse cloud");
    EXPECT_EQ(itemTexts(*dialog.interpolationCombo), (QStringList{"Enabled (default)", "Extrapolated"}));
    EXPECT_EQ(dialog.interpolationCombo->currentText(), "Enabled (default)");
    // Only 10 valid tie points lie in the region, yet the high preset is 90,000: a small cloud
    // does not pull it down in proportion.
    EXPECT_EQ(dialog.faceCountCombo->itemText(0), "High (90,000)");
    EXPECT_EQ(dialog.classesLabel->fullText(), "All");
    selectIndex(*dialog.sourceDataCombo, "Dense cloud");
    EXPECT_EQ(itemTexts(*dialog.interpolationCombo),
              (QStringList{"Disabled", "Enabled (default)", "Extrapolated"}));
    EXPECT_EQ(dialog.interpolationCombo->currentText(), "Enabled (default)");

    // "Custom" is editable and shows the task's count; "High" is read-only again.
    selectIndex(*dialog.faceCountCombo, "Custom");
    EXPECT_TRUE(dialog.faceCountCombo->isEditable());
    // This is the task's custom count, left at its default by the test. It is shown without a
    // grouping comma, unlike the presets.
    EXPECT_EQ(dialog.faceCountCombo->currentText(), "200000");
    dialog.faceCountCombo->setCurrentIndex(0);
    EXPECT_FALSE(dialog.faceCountCombo->isEditable());
    selectIndex(*dialog.faceCountCombo, "Custom");
    dialog.faceCountCombo->setEditText("150000");
    EXPECT_EQ(dialog.faceCountCombo->count(), 4) << "typed text is no item";
    dialog.accept();
    // 0 is the value behind "Custom"; the typed number goes into its own field. Interpolation ends
    // at 1 because returning to the dense cloud did not bring "Disabled" back.
    EXPECT_EQ(task.face_count, 0);
    EXPECT_EQ(task.face_count_custom, 150000);
    EXPECT_EQ(task.source_data, 1);
    EXPECT_EQ(task.interpolation, 1);
}

// The classes chosen reach the task at once and the command through the seam; the frames too.
TEST(BuildModelDialog, ChosenClassesAndFramesTravelThroughTheSeam) {
    Fixture f;
    f.chunk->addFrame();
    f.addDensePoints(100);
    // The face count and its custom value are given too, so that the map holds the full set of
    // parameters the dialog edits.
    QVariantMap values{{"surface_type", 0},       {"source_data", 1},          {"interpolation", 1},
                       {"face_count", 1},         {"face_count_custom", 5000}, {"classes", QVariantList{}},
                       {"frames", QVariantList()}};
    // The callback receives the dialog while it is shown and plays the user; the object must live
    // until exec below has returned.
    const ParameterDialogsAccepted user([](QDialog& shown) {
        auto& dialog = static_cast<BuildModelDialog&>(shown);
        // The class chooser, answered by unchecking every class but Ground.
        QTimer::singleShot(0, [] {
            auto* chooser = dynamic_cast<SelectClassesDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(chooser);
            chooser->classes = {2};
            chooser->QDialog::accept();
        });
        // By the time this returns the chooser has closed, so the label can be checked at once.
        dialog.selectClassesButton->click();
        EXPECT_EQ(dialog.classesLabel->fullText(), "Ground");
        selectIndex(*dialog.surfaceTypeCombo, "Height field");
        dialog.framesGroup->currentFrame->setChecked(true);
    });
    // Frame 1 is made active so that choosing the current frame gives {1}, which cannot be
    // mistaken for the first frame.
    f.chunk->setActiveFrame(1);
    ASSERT_TRUE(named_dialogs::exec("BuildModelDialog", values, {nullptr, f.workspace}));
    EXPECT_EQ(values.value("classes"), QVariant(QVariantList{2}));
    EXPECT_EQ(values.value("surface_type").toInt(), 1);
    EXPECT_EQ(values.value("face_count").toInt(), 1);
    EXPECT_EQ(values.value("frames"), QVariant(processing_dialogs::frameList({1})));
}

}  // namespace build_model_dialog_test
