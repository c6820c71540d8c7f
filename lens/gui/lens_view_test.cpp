/*
 * Checks the two widgets through a real scene: records put into the document must reach ReportView
 * by the document's signals, and photos opened, reopened and removed must leave LensView with at
 * most one photo tab. LensReportView supplies invented records and reads the table back column by
 * column; the first test spells the expected rows out in full, so a changed order, label or number
 * format fails. The views are made before the records are set, which is what puts the signal path
 * to the test.
 */
#include "lens/gui/lens_view.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QTreeWidget>

#include "lens/gui/distortion_plot.h"
#include "lens/gui/gui_test_util.h"
#include "lens/gui/photo_view.h"

namespace lens {
namespace {

class LensReportView : public LensGuiTest {
protected:
    // The numbers are picked to tell rows and formats apart: fy is one more than fx, -0.1234567
    // has to round to -0.123457, and 2e-4 prints as 0.0002 while the error 1.5e-5 goes to exponent
    // form as 1.5e-05. Parameters not set here are expected to read 0.
    static CalibrationRecord record(double focalLength, int layer, double fx) {
        CalibrationRecord r;
        r.width = 4000;
        r.height = 3000;
        r.focalLength = focalLength;
        r.layer = layer;
        r.value.fx = fx;
        r.value.fy = fx + 1;
        r.value.cx = 2001.5;
        r.value.cy = 1499.25;
        r.value.k1 = -0.1234567;
        r.value.p2 = 2e-4;
        r.error.fx = 0.75;
        r.error.k1 = 1.5e-5;
        return r;
    }
    // Builds a new report for every call and hands it over by setReport, whose signal makes the
    // view refill.
    void setRecords(const std::vector<CalibrationRecord>& records) {
        auto report = std::make_shared<CalibrationReport>();
        report->records = records;
        scene_->document().setReport(report);
    }
    static std::vector<QString> column(const QTreeWidget& table, int c) {
        std::vector<QString> texts;
        for (int i = 0; i < table.topLevelItemCount(); ++i)
            texts.push_back(table.topLevelItem(i)->text(c));
        return texts;
    }
};

TEST_F(LensReportView, RecordsAreNamedByFocalLengthAndLayerAndFillTheTable) {
    ReportView view(*scene_);
    CalibrationRecord fisheye = record(35, 1, 3300.1234);
    fisheye.value.type = Calibration::Fisheye;
    setRecords({record(0, 0, 3200), fisheye});
    QComboBox& combo = *view.recordCombo();
    ASSERT_EQ(combo.count(), 2);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("Unknown"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("35 [1]"));
    EXPECT_EQ(combo.currentIndex(), 0);
    const QTreeWidget& table = *view.parameterTable();
    EXPECT_EQ(column(table, 0),
              (std::vector<QString>{"Image width", "Image height", "Camera type", "Focal length (x)",
                                    "Focal length (y)", "Principal point (x)", "Principal point (y)", "Skew",
                                    "Radial K1", "Radial K2", "Radial K3", "Radial K4", "Tangential P1",
                                    "Tangential P2"}));
    EXPECT_EQ(column(table, 1),
              (std::vector<QString>{"4000", "3000", "Frame", "3200", "3201", "2001.5", "1499.25", "0",
                                    "-0.123457", "0", "0", "0", "0", "0.0002"}));
    // The first three rows are facts with no standard error, so their cells are empty and not 0.
    EXPECT_EQ(column(table, 2), (std::vector<QString>{"", "", "", "0.75", "0", "0", "0", "0", "1.5e-05", "0",
                                                      "0", "0", "0", "0"}));
    combo.setCurrentIndex(1);
    // Changing the index emitted the signal that rebuilt the table, so items are looked up afresh
    // and none is kept from before.
    EXPECT_EQ(table.topLevelItem(3)->text(1), QStringLiteral("3300.12"));
    EXPECT_EQ(table.topLevelItem(2)->text(1), QStringLiteral("Fisheye"));
    EXPECT_EQ(view.radialPlot()->samples().radius.size(), 100u);
    // An item naming no record leaves the table empty.
    combo.setItemData(1, 7u);
    // Changing an item's data leaves the current index alone and emits no index change, so the
    // slot is called by hand. Index 7 is past the two records.
    view.onRecordChanged();
    EXPECT_EQ(table.topLevelItemCount(), 0);
}

TEST_F(LensReportView, WithoutRecordsTableAndPlotsHideUntilALaterReport) {
    ReportView view(*scene_);
    // isHidden() asks about the widget's own state; isVisible() would be false throughout, as the
    // view itself is not shown.
    const auto shown = [&] {
        return !view.parameterTable()->isHidden() && !view.radialPlot()->isHidden() &&
               !view.tangentialPlot()->isHidden() && view.recordCombo()->isEnabled();
    };
    EXPECT_FALSE(shown());
    setRecords({});
    EXPECT_FALSE(shown());
    EXPECT_EQ(view.recordCombo()->count(), 0);
    setRecords({record(18, 0, 1000), record(55, 0, 3000)});
    EXPECT_TRUE(shown());
    EXPECT_EQ(view.recordCombo()->currentIndex(), 0);
    // Row 3 is the first focal length, after width, height and camera type; 1000 shows that the
    // first of the two records was chosen.
    EXPECT_EQ(view.parameterTable()->topLevelItem(3)->text(1), QStringLiteral("1000"));
    scene_->document().clear();
    EXPECT_FALSE(shown());
}

// The photos the calibration did without are named with why, under the parameters, so that they
// are retaken or removed.
TEST_F(LensReportView, PhotosWithoutABoardAreListedWithWhy) {
    ReportView view(*scene_);
    CalibrationRecord with = record(0, 0, 190);
    with.noBoard = {"fisheye27.jpg: no corner in the photo",
                    "fisheye29.jpg: no 3 x 3 corners form a piece of a chessboard (the largest lattice of "
                    "corners found holds 5)"};
    setRecords({with, record(35, 0, 3300)});
    const QTreeWidget& table = *view.parameterTable();
    // Below the image size, above the camera type and the parameters.
    const QTreeWidgetItem* missed = table.topLevelItem(2);
    // Row 2 also shows that no error rows were added: they would have pushed this one to row 4.
    EXPECT_EQ(missed->text(0), QStringLiteral("Photos without a board"));
    EXPECT_EQ(missed->text(1), QStringLiteral("2"));
    EXPECT_EQ(table.topLevelItem(3)->text(0), QStringLiteral("Camera type"));
    EXPECT_EQ(table.topLevelItem(4)->text(0), QStringLiteral("Focal length (x)"));
    ASSERT_EQ(missed->childCount(), 2);
    EXPECT_EQ(missed->child(0)->text(0), QStringLiteral("fisheye27.jpg: no corner in the photo"));
    EXPECT_EQ(missed->child(1)->text(0),
              QStringLiteral("fisheye29.jpg: no 3 x 3 corners form a piece of a chessboard (the largest "
                             "lattice of corners found holds 5)"));
    EXPECT_TRUE(missed->child(1)->isFirstColumnSpanned());
    view.resize(700, 520);
    view.show();
    screenshot(view, QStringLiteral("lens_report_photos_without_a_board.png"));
    // A record whose photos all gave a board lists none.
    view.recordCombo()->setCurrentIndex(1);
    EXPECT_EQ(column(table, 0).back(), QStringLiteral("Tangential P2"));
}

class LensCentralView : public LensGuiTest {};

TEST_F(LensCentralView, OnePhotoTabFollowsTheOpenedAndRemovedPhotos) {
    LensView view(*scene_);
    // Added first, as the main window does, so the report is tab 0 and the photo tab 1.
    view.addTab(new ReportView(*scene_), QStringLiteral("Report"));
    LensPhotoPtr a = addPhoto("a.jpg", 40, 30);
    LensPhotoPtr b = addPhoto("b.jpg", 40, 30);
    view.openPhoto(a.get());
    view.openPhoto(b.get());
    // Two tabs after two photos: the second took over the tab of the first.
    ASSERT_EQ(view.count(), 2);
    EXPECT_EQ(view.tabText(1), QStringLiteral("b.jpg"));
    PhotoView* photoView = view.photoView();
    ASSERT_NE(photoView, nullptr);
    EXPECT_EQ(photoView->photo(), b.get());
    // The same photo again only brings its tab forward.
    view.setCurrentIndex(0);
    view.openPhoto(b.get());
    EXPECT_EQ(view.currentIndex(), 1);
    EXPECT_EQ(view.photoView(), photoView);
    // The report tab stays; the photo tab closes and the next photo gets a new view.
    view.onTabCloseRequested(0);
    view.onTabCloseRequested(1);
    EXPECT_EQ(view.count(), 1);
    EXPECT_EQ(view.photoView(), nullptr);
    view.openPhoto(a.get());
    EXPECT_EQ(view.count(), 2);
    EXPECT_EQ(view.tabText(1), QStringLiteral("a.jpg"));
    // Removing the shown photo closes its tab; removing another one does not.
    b->selected = 1;
    // The mark is set while b still points to the photo; then the test's own reference is dropped,
    // so that it does not keep the photo alive after the document lets go.
    b.reset();
    ASSERT_TRUE(scene_->document().removeSelectedPhotos());
    EXPECT_EQ(view.count(), 2);
    a->selected = 1;
    a.reset();
    ASSERT_TRUE(scene_->document().removeSelectedPhotos());
    EXPECT_EQ(view.count(), 1);
    EXPECT_EQ(view.photoView(), nullptr);
    // No event loop runs here, so deferred deletions are carried out now, while the view and the
    // scene still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ui_.warnings.empty());
}

}  // namespace
}  // namespace lens
