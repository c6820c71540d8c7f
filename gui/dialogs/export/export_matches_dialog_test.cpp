// The match export options: the format's title and BINGO group, the fields handed back (hidden ones
// too), the companion files browsed relative to the output file, and the seam.
#include "gui/dialogs/export/export_matches_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include "exports/export_tasks.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace export_matches_dialog_test {

// Googletest builds a new fixture for each test, so each one gets its own folder, and
// QTemporaryDir deletes it when the fixture goes.
class ExportMatchesDialogTest : public testing::Test {
protected:
    // Runs ahead of each test body, because a QWidget may only be created once the QApplication
    // exists. An invalid folder stops the test here, before its path becomes the settings store.
    void SetUp() override {
        shell_test::application();
        ASSERT_TRUE(folder.isValid());
        // The file choosers remember their folders in the default store: one of the test's own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    }
    QTemporaryDir folder;
};

// Each row gets its own task and dialog, shown and then accepted. Code 7 has no name to show, so
// its title lacks the " - " part. The BINGO fields are checked in every row, which proves that
// accept hands them back even for 1, 2 and 7, where their group is hidden.
TEST_F(ExportMatchesDialogTest, TheFormatNamesTheTitleAndOnlyBingoShowsItsGroupWhoseValuesComeBack) {
    const struct {
        int format;
        const char* title;
        bool bingo;
    } cases[] = {{0, "Export Matches - BINGO", true},
                 {1, "Export Matches - ORIMA", false},
                 {2, "Export Matches - PATB", false},
                 {7, "Export Matches", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TaskExportMatches task;
        task.format = c.format;
        // Both GPS values differ from the task's defaults (off and "gps-imu.dat"), so a dialog
        // that handed back defaults would fail the checks after accept.
        task.bingo_export_gps = true;
        task.bingo_path_gps = "nav/gps.dat";
        ExportMatchesDialog dialog;
        dialog.task = &task;
        // The visibility checks depend on this: isVisible is false for a child of a window that
        // has not been shown.
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.groupBingo->isVisible(), c.bingo);
        EXPECT_TRUE(dialog.groupGeneral->isVisible());
        if (c.format == 0)
            processing_dialogs_test::expectScreenshot(dialog, "export_matches_dialog.png");
        if (c.format == 2)
            processing_dialogs_test::expectScreenshot(dialog, "export_matches_dialog_patb.png");
        dialog.checkExportMarkers->setChecked(true);
        dialog.accept();
        EXPECT_TRUE(task.export_markers);
        // The row sets no camera field: true and "geoin.dat" are the task's own defaults, carried
        // through the dialog.
        EXPECT_TRUE(task.bingo_export_geoin);
        EXPECT_EQ(task.bingo_path_geoin, "geoin.dat");
        EXPECT_TRUE(task.bingo_export_gps);
        EXPECT_EQ(task.bingo_path_gps, "nav/gps.dat");
    }
}

// One dialog serves the whole test. accept hides it but leaves the object and its task pointer
// usable, so it can be edited and accepted again.
TEST_F(ExportMatchesDialogTest, TheDefaultsShowWithTheirRowsEnabledAndAPrecisionThatIsNoIntegerGivesZero) {
    TaskExportMatches task;
    ExportMatchesDialog dialog;
    dialog.task = &task;
    dialog.show();
    EXPECT_EQ(dialog.editPrecision->text(), "3");
    EXPECT_TRUE(dialog.checkExportPoints->isChecked());
    EXPECT_FALSE(dialog.checkExportMarkers->isChecked());
    EXPECT_FALSE(dialog.checkUseLabels->isChecked());
    EXPECT_TRUE(dialog.checkExportCameras->isChecked());
    EXPECT_EQ(dialog.editPathCameras->text(), "geoin.dat");
    EXPECT_TRUE(dialog.editPathCameras->isEnabled());
    EXPECT_TRUE(dialog.buttonBrowseCameras->isEnabled());
    EXPECT_FALSE(dialog.checkExportGps->isChecked());
    EXPECT_EQ(dialog.editPathGps->text(), "gps-imu.dat");
    EXPECT_FALSE(dialog.editPathGps->isEnabled());
    EXPECT_FALSE(dialog.buttonBrowseGps->isEnabled());
    // The two switches are flipped in opposite directions, so a path row that followed the other
    // row's check box would fail.
    dialog.checkExportGps->setChecked(true);
    dialog.checkExportCameras->setChecked(false);
    EXPECT_TRUE(dialog.buttonBrowseGps->isEnabled());
    EXPECT_FALSE(dialog.editPathCameras->isEnabled());
    EXPECT_FALSE(dialog.buttonBrowseCameras->isEnabled());

    // "4.5" gives 0 and not 4, since the text is not cut at the point. Blanks around a number do
    // no harm: " 8 " gives 8.
    const struct {
        const char* typed;
        int precision;
    } cases[] = {{"4.5", 0}, {"", 0}, {"abc", 0}, {"7", 7}, {" 8 ", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        dialog.editPrecision->setText(c.typed);
        dialog.accept();
        EXPECT_EQ(task.precision, c.precision);
    }
    // accept writes the switches along with the precision, so the states set before the loop are
    // in the task by now.
    EXPECT_FALSE(task.bingo_export_geoin);
    EXPECT_TRUE(task.bingo_export_gps);
}

TEST_F(ExportMatchesDialogTest, BrowsedCompanionFilesAreNamedFromTheOutputFilesFolder) {
    // Only a path: the test never creates this folder, so the expected names follow from the paths
    // alone. With the output in "out", a file one level up becomes "../cams.dat".
    const QString out = folder.filePath("out");
    const struct {
        QString chosen;  // empty: cancelled
        const char* text;
    } cases[] = {
        {out + "/cams.dat", "cams.dat"},
        {out + "/sub/cams.dat", "sub/cams.dat"},
        {folder.filePath("cams.dat"), "../cams.dat"},
        {QString(), "geoin.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TaskExportMatches task;
        task.path = (out + "/image.dat").toStdString();
        ExportMatchesDialog dialog;
        dialog.task = &task;
        dialog.show();
        ScriptedDialogs choosers;
        // With no answer queued the chooser counts as cancelled, and the edit must keep the
        // default "geoin.dat".
        if (!c.chosen.isEmpty())
            choosers.fileAnswers.push_back({c.chosen});
        // click runs the chooser before it returns, so the answer has to be queued first and the
        // request can be read straight after.
        dialog.buttonBrowseCameras->click();
        ASSERT_EQ(choosers.fileRequests.size(), 1u);
        EXPECT_EQ(choosers.fileRequests[0].kind, FileDialogRequest::SaveFile);
        EXPECT_EQ(choosers.fileRequests[0].filter, "BINGO Camera File (*.dat)");
        EXPECT_EQ(dialog.editPathCameras->text(), c.text);
    }
    // The GPS/IMU row browses with its own filter into its own box.
    TaskExportMatches task;
    task.path = (out + "/image.dat").toStdString();
    // The GPS button is disabled while its option is off, and click does nothing on a disabled
    // button.
    task.bingo_export_gps = true;
    ExportMatchesDialog dialog;
    dialog.task = &task;
    dialog.show();
    ScriptedDialogs choosers;
    choosers.fileAnswers.push_back({out + "/nav.dat"});
    dialog.buttonBrowseGps->click();
    ASSERT_EQ(choosers.fileRequests.size(), 1u);
    EXPECT_EQ(choosers.fileRequests[0].filter, "BINGO GPS/IMU File (*.dat)");
    EXPECT_EQ(dialog.editPathGps->text(), "nav.dat");
    EXPECT_EQ(dialog.editPathCameras->text(), "geoin.dat");
    // Without an output file the chosen path stays whole.
    EXPECT_EQ(export_matches_dialog::relativeToFileFolder(out + "/nav.dat", QString()), out + "/nav.dat");
}

// As the command hands it over (the precision as text): the edited fields come back, the
// precision as a number; a cancel leaves the values as they were.
TEST_F(ExportMatchesDialogTest, TheSeamCarriesTheCommandsValues) {
    // Each pass works on a copy, so this map stays the expected result of the cancelled pass.
    const QVariantMap given{{"format", 0},
                            {"path", folder.filePath("image.dat")},
                            {"precision", "5"},
                            {"export_points", true},
                            {"export_markers", false},
                            {"use_labels", false},
                            {"bingo_export_geoin", true},
                            {"bingo_path_geoin", "geoin.dat"},
                            {"bingo_export_gps", false},
                            {"bingo_path_gps", "gps-imu.dat"}};
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        QVariantMap values = given;
        // exec blocks in the dialog's own event loop, so the user's actions are queued before it.
        // The zero timer fires once that loop runs, when the dialog is the active modal widget.
        QTimer::singleShot(0, [accept] {
            // The dialog class declares no Q_OBJECT, which qobject_cast would need.
            auto* dialog = dynamic_cast<ExportMatchesDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->editPrecision->text(), "5");
            EXPECT_TRUE(dialog->groupBingo->isVisible());
            dialog->checkUseLabels->setChecked(true);
            dialog->checkExportGps->setChecked(true);
            dialog->editPathGps->setText("nav.dat");
            dialog->editPrecision->setText("6");
            // Both passes make the same edits, so the cancelled one shows that changed controls
            // alone do not reach the map.
            accept ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(named_dialogs::exec("ExportMatchesDialog", values, {}), accept);
        if (!accept) {
            EXPECT_EQ(values, given);
            continue;
        }
        EXPECT_EQ(values.value("precision"), QVariant(6));
        EXPECT_EQ(values.value("use_labels"), QVariant(true));
        EXPECT_EQ(values.value("bingo_export_gps"), QVariant(true));
        EXPECT_EQ(values.value("bingo_path_gps"), QVariant("nav.dat"));
        EXPECT_EQ(values.value("bingo_path_geoin"), QVariant("geoin.dat"));
        EXPECT_EQ(values.value("export_points"), QVariant(true));
    }
}

}  // namespace export_matches_dialog_test
