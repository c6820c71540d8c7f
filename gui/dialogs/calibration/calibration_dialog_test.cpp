// The calibration window over generated chunks: the automatic and typed initial calibrations,
// precalibrated values, spherical groups, new groups from selected cameras, Cancel and OK, and
// screenshots of both calibration tabs.
#include "gui/dialogs/calibration/calibration_dialog.h"

#include <gtest/gtest.h>

#include <iterator>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include "gui/dialogs/calibration/calibration_files.h"
#include "gui/dialogs/calibration/calibration_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build defines no directory: screenshots then go to the working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

using calibration_test::addChunk;

// Positions in CalibrationEdits::edits, in the order of its declaration. The enum is unscoped so
// that a name can serve directly as an array index.
enum { Fx, Fy, Cx, Cy, Skew, K1, K2, K3, K4, P1, P2 };

// Stands in for typing. setText does not emit textEdited, the signal the dialog's slots listen to,
// so it is emitted by hand. Read-only state and validators do not hold this helper back.
void type(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    Q_EMIT edit->textEdited(text);
}

// All eleven fields as one list, so a single comparison covers both the values and their order.
QStringList texts(const CalibrationDialog::CalibrationEdits& edits) {
    QStringList list;
    for (QLineEdit* edit : edits.edits)
        list << edit->text();
    return list;
}

// Follows the automatic calibration from its defaults to values derived from the typed sensor
// data. For a 6000x4000 image the principal point starts at the centre, 3000 and 2000.
TEST(CalibrationDialog, AutoShowsTheInitialCalibrationAndFollowsTypedSensorValues) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 2}});
    CalibrationDialog dialog(chunk);
    EXPECT_EQ(dialog.windowTitle(), "Camera Calibration");
    EXPECT_EQ(dialog.initialTypeCombo()->currentText(), "Auto");
    EXPECT_EQ(texts(dialog.initialEdits()),
              (QStringList{"8333.33", "8333.33", "3000", "2000", "0", "0", "0", "0", "0", "0", "0"}));
    for (QLineEdit* edit : dialog.initialEdits().edits)
        EXPECT_TRUE(edit->isReadOnly());
    EXPECT_FALSE(dialog.tabs()->isTabEnabled(1)) << "no adjusted calibration";
    EXPECT_EQ(dialog.focalLengthEdit()->placeholderText(), "unknown");
    EXPECT_TRUE(dialog.focalLengthEdit()->toolTip().endsWith("EXIF value: unknown"));

    type(dialog.focalLengthEdit(), "24");
    EXPECT_EQ(dialog.initialEdits().edits[Fx]->text(), "8333.33") << "pixel size still unknown";
    // After the width alone the height is still 0, so the default focal length stands. The height
    // completes the set, and 24 / 0.004 gives 6000 for both fx and fy.
    type(dialog.pixelWidthEdit(), "0.004");
    type(dialog.pixelHeightEdit(), "0.004");
    EXPECT_EQ(dialog.initialEdits().edits[Fx]->text(), "6000");
    EXPECT_EQ(dialog.initialEdits().edits[Fy]->text(), "6000");
    // Typed sensor values steer the automatic calibration without making it a user calibration, so
    // the list still marks the group as automatic.
    EXPECT_EQ(dialog.listSensors()->itemIconKind(0), ListSensors::AutoIcon);
}

TEST(CalibrationDialog, PrecalibratedStoresWhatIsShownAndOkWritesIt) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 1}});
    CalibrationDialog dialog(chunk);
    // Setting the index emits the same signal as a user's choice, so onInitialTypeChanged runs and
    // stores the numbers on show. They come from text, "8333.33", which is why fx is compared with
    // a tolerance of 0.01.
    dialog.initialTypeCombo()->setCurrentIndex(dialog.initialTypeCombo()->findData(1));
    const ListSensors::RecordPtr record = dialog.listSensors()->currentRecord();
    ASSERT_TRUE(record->hasUserCalibration);
    EXPECT_NEAR(record->userCalibration.fx, 8333.33, 0.01);
    EXPECT_FALSE(dialog.initialEdits().edits[Fx]->isReadOnly());
    type(dialog.initialEdits().edits[K1], "-0.05");
    EXPECT_DOUBLE_EQ(record->userCalibration.k1, -0.05);
    EXPECT_EQ(dialog.listSensors()->itemIconKind(0), ListSensors::CustomIcon);
    // Back to Auto: the automatic values show, the typed ones stay stored but unused.
    dialog.initialTypeCombo()->setCurrentIndex(dialog.initialTypeCombo()->findData(0));
    EXPECT_EQ(dialog.initialEdits().edits[K1]->text(), "0");
    EXPECT_DOUBLE_EQ(record->userCalibration.k1, -0.05);
    // This choice again stores the eleven values on show, so the k1 of -0.05 gives way to the
    // displayed 0. The checks after OK therefore look at k2, typed afterwards, and at fx.
    dialog.initialTypeCombo()->setCurrentIndex(dialog.initialTypeCombo()->findData(1));
    type(dialog.initialEdits().edits[K2], "0.01");
    dialog.accept();
    const std::shared_ptr<Sensor> sensor = chunk->sensorAt(0);
    ASSERT_TRUE(sensor->userCalibrationSet);
    EXPECT_DOUBLE_EQ(sensor->userCalibration.k2, 0.01);
    EXPECT_NEAR(sensor->userCalibration.fx, 8333.33, 0.01);
}

TEST(CalibrationDialog, SphericalGroupsShowFixedPrecalibratedAndDisabledTabs) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 3000, 1}});
    // Has to happen before the dialog is built, because the constructor loads the sensors into its
    // own records.
    chunk->sensorAt(0)->setType(Calibration::Spherical);
    CalibrationDialog dialog(chunk);
    EXPECT_EQ(dialog.cameraTypeCombo()->currentText(), "Spherical");
    EXPECT_EQ(dialog.initialTypeCombo()->currentText(), "Precalibrated");
    EXPECT_TRUE(dialog.fixCheck()->isChecked());
    // Disabled through its page: closing the Initial tab disables everything on it.
    EXPECT_FALSE(dialog.fixCheck()->isEnabled());
    EXPECT_FALSE(dialog.tabs()->isTabEnabled(0));
    EXPECT_FALSE(dialog.tabs()->isTabEnabled(1));
    for (QLineEdit* edit : {dialog.focalLengthEdit(), dialog.pixelWidthEdit(), dialog.pixelHeightEdit()}) {
        EXPECT_EQ(edit->text(), " ");
        EXPECT_FALSE(edit->isEnabled());
    }
    // The tick seen above is set with signals blocked, so the record keeps its own value.
    EXPECT_FALSE(dialog.listSensors()->currentRecord()->fixed) << "shown only";
    // Back to frame: the calibration is editable again.
    dialog.cameraTypeCombo()->setCurrentIndex(dialog.cameraTypeCombo()->findData(int(Calibration::Frame)));
    EXPECT_EQ(dialog.listSensors()->currentRecord()->type, Calibration::Frame);
    EXPECT_TRUE(dialog.tabs()->isTabEnabled(0));
    // Half of the 6000 pixel width: the group has no user calibration, so the automatic one is
    // shown.
    EXPECT_EQ(dialog.initialEdits().edits[Cx]->text(), "3000");
}

// Two of three cameras move to a new group, one selected in the document beforehand and one in the
// tree. The split is checked first in the records and then, after OK, in the chunk.
TEST(CalibrationDialog, CreateGroupMovesTheSelectedCameras) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 3}});
    chunk->cameraAt(1)->setSelected(true);
    CalibrationDialog dialog(chunk);
    QTreeWidget* tree = dialog.cameraTree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    ASSERT_EQ(tree->selectedItems().size(), 1) << "starts with the document's selection";
    EXPECT_EQ(tree->selectedItems().front()->text(0), "IMG_2");
    // Adds to the selection instead of replacing it. Rows are sorted by label, so row 2 is the
    // third camera, the one checked as cameraAt(2) below.
    tree->topLevelItem(2)->setSelected(true);
    dialog.createGroupAction()->trigger();
    ListSensors* list = dialog.listSensors();
    ASSERT_EQ(list->records().size(), 2u);
    EXPECT_EQ(list->records()[0]->cameras.size(), 1u);
    EXPECT_EQ(list->records()[1]->cameras.size(), 2u);
    // The new group starts out from the current one and carries its label.
    EXPECT_EQ(list->records()[1]->label, "S0");
    EXPECT_EQ(tree->topLevelItemCount(), 1) << "the current group shows again";
    dialog.accept();
    // The second sensor is counted after accept, when the records are written to the chunk.
    EXPECT_EQ(chunk->sensorCount(), 2u);
    EXPECT_EQ(chunk->cameraAt(1)->sensor(), chunk->cameraAt(2)->sensor());
    EXPECT_NE(chunk->cameraAt(0)->sensor(), chunk->cameraAt(1)->sensor());
}

// Touches each kind of edit in turn, focal length, initial type, adjusted values, fixing, camera
// type and grouping, and then cancels. The chunk is compared as text from before and after, which
// covers what sensorsText writes out for the sensors.
TEST(CalibrationDialog, CancelAfterEditsLeavesTheSensorsAsTheyWere) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 2}, {6000, 4000, 1}});
    Calibration adjusted = initCalibration(Calibration::Frame, 6000, 4000);
    adjusted.fx = adjusted.fy = 8100;
    chunk->sensorAt(0)->setCalibration(adjusted);
    // Differs from the 24 typed later, so a focal length that slipped through to the chunk would
    // show up in the comparison.
    chunk->sensorAt(0)->focalLength = 35;
    const std::string before = calibration_test::sensorsText(*chunk);
    {
        // The inner scope destroys the dialog before the comparison, so changes made on
        // destruction would be caught too.
        CalibrationDialog dialog(chunk);
        type(dialog.focalLengthEdit(), "24");
        dialog.initialTypeCombo()->setCurrentIndex(1);
        type(dialog.adjustedEdits().edits[Fx], "9000");
        dialog.fixCheck()->setChecked(true);
        dialog.cameraTypeCombo()->setCurrentIndex(1);
        dialog.cameraTree()->topLevelItem(0)->setSelected(true);
        dialog.createGroupAction()->trigger();
        dialog.reject();
    }
    EXPECT_EQ(calibration_test::sensorsText(*chunk), before);
}

// Takes adjusted values out through each file format and reads the first file back as the initial
// calibration of a new group. The values have more digits than the edits show, so a detour through
// the edits would be noticed.
TEST(CalibrationDialog, ExportedAdjustedCalibrationImportsIntoAFixedNewGroup) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 3}});
    Calibration adjusted = initCalibration(Calibration::Frame, 6000, 4000);
    adjusted.fx = 8100.123456789;
    adjusted.fy = 8099.987654321;
    adjusted.cx = 3005.5;
    adjusted.cy = 1998.25;
    adjusted.k1 = -0.0512345;
    adjusted.p2 = 1.5e-4;
    chunk->sensorAt(0)->setCalibration(adjusted);
    // Becomes the tree's starting selection, so Create Group below moves this one camera.
    chunk->cameraAt(2)->setSelected(true);
    QTemporaryDir dir;
    const QStringList filters = calibration_files::filters();
    // Names typed bare: each is saved with its format's extension, which the import then finds.
    const char* const extensions[] = {".xml", ".txt", ".ini", ".txt", ".cal"};
    // Checked with ASSERT because the loops below index extensions by filter number.
    ASSERT_EQ(filters.size(), int(std::size(extensions)));
    // Answers file dialogs in place of a user. The answers are queued in the order the dialogs
    // will open: one save per filter, then one load.
    ScriptedDialogs user;
    for (int i = 0; i < filters.size(); ++i) {
        user.fileAnswers.push_back({dir.filePath(QString("adjusted_%1").arg(i))});
        user.filterAnswers.push_back(filters[i]);
    }
    // The load names the file with the extension that the first save added to the bare name
    // "adjusted_0".
    user.fileAnswers.push_back({dir.filePath("adjusted_0.xml")});
    user.filterAnswers.push_back(filters[0]);
    CalibrationDialog dialog(chunk);
    dialog.show();
    // click() needs an enabled button, not a visible one. The Adjusted page is enabled because the
    // group has matching values, though Initial is still the tab in front.
    for (int i = 0; i < filters.size(); ++i)
        dialog.adjustedEdits().save->click();
    for (int i = 0; i < filters.size(); ++i)
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QString("adjusted_%1").arg(i) + extensions[i])))
            << filters[i].toStdString();
    dialog.createGroupAction()->trigger();
    ListSensors* list = dialog.listSensors();
    ASSERT_EQ(list->records().size(), 2u);
    // The load button acts on the current record, so the new group has to be made current first.
    list->setCurrentRow(1);
    ASSERT_EQ(list->currentRecord()->cameras.size(), 1u);
    dialog.initialEdits().load->click();
    // Five saves and one load make six requests.
    ASSERT_EQ(user.fileRequests.size(), std::size_t(filters.size()) + 1);
    EXPECT_EQ(user.fileRequests.back().kind, FileDialogRequest::OpenFile);
    // The streamed message is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front().text.toStdString();
    EXPECT_EQ(dialog.initialTypeCombo()->currentText(), "Precalibrated");
    dialog.fixCheck()->setChecked(true);
    dialog.accept();
    const std::shared_ptr<Sensor> sensor = chunk->cameraAt(2)->sensor();
    ASSERT_NE(sensor, chunk->cameraAt(0)->sensor());
    EXPECT_TRUE(sensor->fixed);
    ASSERT_TRUE(sensor->userCalibrationSet);
    // The file was loaded through the Initial tab, so the new sensor has a user calibration but no
    // adjusted one.
    EXPECT_FALSE(sensor->calibrationSet);
    // Neither the import nor the Fix box reads the edits, so the digits survive beyond the six on
    // show: 8100.123456789 would read "8100.12" there. The tolerance is relative, about 8.1e-6 for
    // fx and 1.5e-13 for p2, so small coefficients are tested as strictly as large ones.
    const Calibration& read = sensor->userCalibration;
    for (auto [a, b] : {std::pair{read.fx, adjusted.fx},
                        {read.fy, adjusted.fy},
                        {read.cx, adjusted.cx},
                        {read.cy, adjusted.cy},
                        {read.k1, adjusted.k1},
                        {read.p2, adjusted.p2}})
        EXPECT_NEAR(a, b, 1e-9 * std::abs(b));
}

// Feeds the Initial tab's load button two files that must be refused. Each has to produce exactly
// one message box, naming the path and the reason, and leave the record without a user
// calibration.
TEST(CalibrationDialog, RefusedLoadNamesTheFileAndTheReason) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 1}});
    QTemporaryDir dir;
    std::string deep = "<calibration><fx>1000</fx><fy>1000</fy>";
    for (int level = 0; level < 300; ++level)
        deep += "<x>";
    // Every level is closed again, so the text is well formed and its depth, 300 levels against a
    // limit of 256, is the sole ground for refusal. The second case is cut off instead.
    for (int level = 0; level < 300; ++level)
        deep += "</x>";
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"deep.xml", deep + "</calibration>", " is damaged: elements nested deeper than 256"},
        {"broken.xml", "<calibration><fx>", " is damaged"},
    };
    CalibrationDialog dialog(chunk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.text.data(), qint64(c.text.size()));
        // Closing flushes the data, so the load sees the complete file.
        file.close();
        // A fresh script per case, so the count of message boxes starts at zero each time.
        ScriptedDialogs boxes;
        boxes.fileAnswers = {{path}};
        boxes.filterAnswers = {calibration_files::filters().front()};
        dialog.initialEdits().load->click();
        // ASSERT rather than EXPECT, because the next check reads the first box.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, path + c.reason + "\nCan't load calibration");
        EXPECT_FALSE(dialog.listSensors()->currentRecord()->hasUserCalibration);
    }
}

// Grabs the dialog, checks that something was drawn and saves the picture. It expects the window
// at the size set in buildForm, so the dialog must not have been resized, and one image pixel per
// widget pixel.
void expectScreenshot(QWidget& dialog, const char* name) {
    // Lets pending layout and paint events finish before the grab.
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.size(), QSize(765, 663));
    QSet<QRgb> colours;
    // Samples every third pixel in both directions and stops at the second colour. A blank picture
    // has just one, so two are enough proof of content.
    for (int y = 0; y < shot.height() && colours.size() < 2; y += 3)
        for (int x = 0; x < shot.width() && colours.size() < 2; x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GE(colours.size(), 2) << name << " is blank";
    // save() does not create directories, so the target has to exist.
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + name));
}

TEST(CalibrationDialog, ScreenshotsOfBothTabs) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = addChunk(*workspace, {{6000, 4000, 3}, {5472, 3648, 2}});
    Calibration adjusted = initCalibration(Calibration::Frame, 6000, 4000);
    // 8100.5 and -0.0123 fit in six significant digits, so the edits show them unrounded and the
    // texts can be compared exactly.
    adjusted.fx = adjusted.fy = 8100.5;
    adjusted.k1 = -0.0123;
    chunk->sensorAt(0)->setCalibration(adjusted);
    CalibrationDialog dialog(chunk);
    dialog.show();
    expectScreenshot(dialog, "calibration_dialog_initial.png");
    // The second picture makes sense just if the Adjusted tab can be opened, which depends on the
    // calibration set above matching the sensor's type.
    ASSERT_TRUE(dialog.tabs()->isTabEnabled(1));
    dialog.tabs()->setCurrentIndex(1);
    EXPECT_EQ(dialog.adjustedEdits().edits[Fx]->text(), "8100.5");
    EXPECT_EQ(dialog.adjustedEdits().edits[K1]->text(), "-0.0123");
    expectScreenshot(dialog, "calibration_dialog_adjusted.png");
}

}  // namespace
