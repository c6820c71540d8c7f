/*
 * Checks the running of dialogs by name: the fallback for unregistered names, the exact list of
 * registered ones, and two real dialogs driven through their modal loop. Since exec blocks until
 * the dialog closes, the tests that open a real one queue a zero-delay timer first; its callback
 * runs inside the modal loop, finds the dialog as the active modal widget, reads it and closes it.
 * Settings are redirected to a temporary folder before the dialogs read them.
 */
#include "gui/dialogs/named_dialogs.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QSettings>
#include <QSlider>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include "commands/batch_parameter.h"
#include "crs/coordinate_system.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/timeline_settings_dialog.h"
#include "gui/shell/shell_test_application.h"

namespace named_dialogs_test {

// Catches what goes to std::cout while it lives.
class CoutCapture {
public:
    // Swapping the buffer returns the old one, which the destructor puts back; without that
    // std::cout would go on writing into a destroyed buffer. Nested captures must end in reverse
    // order of their creation.
    CoutCapture() : previous_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(previous_); }
    std::string text() const { return text_.str(); }

private:
    // Declared before previous_ because members are initialised in declaration order and the
    // initialiser of previous_ already needs this stream's buffer.
    std::ostringstream text_;
    std::streambuf* previous_;
};

TEST(NamedDialogs, EveryNameWithoutADialogRunsTheStandInThatKeepsTheValuesAndNamesThem) {
    const struct {
        const char* name;
        QVariantMap values;
        const char* line;
    } cases[] = {
        {"ExportShapesDialog",
         {{"downscale", 4}, {"filter_mode", 2}, {"reuse_depth", false}},
         "ExportShapesDialog: no dialog yet, running with downscale=4, filter_mode=2, "
         "reuse_depth=false\n"},
        {"ImportShapesDialog",
         {{"classes", QVariantList{1, 2}}, {"path", "/tmp/a b.obj"}},
         "ImportShapesDialog: no dialog yet, running with classes=1,2, path=/tmp/a b.obj\n"},
        // Secrets never reach the console.
        {"ServerLoginDialog",
         {{"api_key", "k1"}, {"password", "p1"}, {"token_x", "t1"}, {"user", "ann"}},
         "ServerLoginDialog: no dialog yet, running with api_key=***, password=***, token_x=***, user=ann\n"},
        {"NoSuchDialog", {}, "NoSuchDialog: no dialog yet, running with no parameters\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(named_dialogs::hasDialog(c.name));
        // exec edits its map in place, so it gets a copy and c.values stays as the reference.
        QVariantMap values = c.values;
        // A fresh capture per case, so the expected line is compared with that case's output
        // alone.
        CoutCapture console;
        EXPECT_TRUE(named_dialogs::exec(c.name, values, {}));
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(console.text(), c.line);
    }
}

// The comparison is exact and ordered, so registering, renaming or dropping a dialog needs the
// same change here, at its sorted place.
TEST(NamedDialogs, TheBuiltDialogsAreRegisteredByTheNamesTheirCommandsUse) {
    EXPECT_EQ(named_dialogs::dialogNames(),
              (QStringList{"AddPhotosDialog",          "AlignChunksDialog",
                           "AlignPhotosDialog",        "AssignClassDialog",
                           "BatchProcessDialog",       "BuildDenseCloudDialog",
                           "BuildModelDialog",         "BuildPointsDialog",
                           "BuildTextureDialog",       "ClassifyGroundPointsDialog",
                           "DecimateModelDialog",      "DetectMarkersDialog",
                           "ExportChanDialog",         "ExportDepthDialog",
                           "ExportMasksDialog",        "ExportMatchesDialog",
                           "ExportModelDialog",        "ExportModelTilesDialog",
                           "ExportOrthophotoDialog",   "ExportOrthophotoKmlDialog",
                           "ExportPanoramaDialog",     "ExportPointsDialog",
                           "ExportTextureDialog",      "ImportMasksDialog",
                           "ImportMeshDialog",         "ImportModelsDialog",
                           "InvertMasksDialog",        "MergeChunksDialog",
                           "OptimizeCamerasDialog",    "PrintMarkersDialog",
                           "ProjectionDialog",         "RelocatePhotosDialog",
                           "ResetClassesDialog",       "RunScriptDialog",
                           "SelectMaskedPointsDialog", "SplitChunkDialog",
                           "ThinPointsDialog",         "TimelineSettingsDialog",
                           "TrackMarkersDialog",       "UndistortPhotosDialog",
                           "UploadModelDialog"}));
}

TEST(NamedDialogs, TheProjectionDialogHandsBackTheSystemChosen) {
    shell_test::application();
    // The combo box reads the recent systems from a store of the test's own.
    QTemporaryDir settingsFolder;
    // The path applies to QSettings objects made afterwards, so it is set before the dialog runs.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    QVariantMap values{{"crs", QVariant::fromValue(utm)}, {"allow_local", true}};
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        const auto* combo = dialog->findChild<QComboBox*>("comboCoordinates");
        ASSERT_NE(combo, nullptr);
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        EXPECT_TRUE(dialog->grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/projection_dialog.png"));
        // Accepts without touching the combo box, so the system that went in, EPSG::32633, is the
        // one expected back.
        dialog->accept();
    });
    ASSERT_TRUE(named_dialogs::exec("ProjectionDialog", values, {}));
    EXPECT_TRUE(values.value("crs").value<CoordinateSystem>() == utm);
    EXPECT_EQ(offered, (QStringList{"Local Coordinates", "WGS 84 (EPSG::4326)",
                                    "WGS 84 / UTM zone 33N (EPSG::32633)", "More..."}));
}

// The command opens the dialog the timeline pane opens: the rate it is given (else the stored one)
// in, the chosen one out and stored under the pane's key; a cancel changes neither.
TEST(NamedDialogs, TheTimelineSettingsAreThePanesDialog) {
    shell_test::application();
    QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    // The stored 5 differs from the 25 given in the first case, which shows that a given rate goes
    // before the stored one.
    QSettings().setValue("main/timeline_frame_rate", "5");
    // The cases run in order over one store and build on each other. The first is given 25 and
    // stores 50; the second is given nothing, so it opens at that 50, and position -4 comes back
    // as 0.5; the third is given 2 and cancels, so 2 comes back and the stored 0.5 stays.
    const struct {
        QVariantMap values;
        int shownPosition;
        int chosenPosition;  // 0: cancelled
        QVariant rateBack;
        QString stored;
    } cases[] = {
        {{{"frame_rate", 25}}, 25, 50, 50.0, "50"},
        {{}, 50, -4, 0.5f, "0.5"},
        {{{"frame_rate", 2}}, 2, 0, 2, "0.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownPosition);
        QVariantMap values = c.values;
        // A value that no case expects: if the callback does not reach the slider, the check of
        // shown below fails.
        int shown = -100;
        CoutCapture console;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TimelineSettingsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            shown = dialog->sliderFrameRate->value();
            if (c.chosenPosition == 0) {
                dialog->reject();
                return;
            }
            dialog->sliderFrameRate->setValue(c.chosenPosition);
            dialog->accept();
        });
        EXPECT_EQ(named_dialogs::exec("TimelineSettingsDialog", values, {}), c.chosenPosition != 0);
        EXPECT_EQ(shown, c.shownPosition);
        // Compared as floats because the expected rates are held as int, double and float; the -1
        // makes a missing rate fail.
        EXPECT_FLOAT_EQ(values.value("frame_rate", -1).toFloat(), c.rateBack.toFloat());
        EXPECT_EQ(QSettings().value("main/timeline_frame_rate").toString(), c.stored);
        EXPECT_EQ(console.text(), "");
    }
}

}  // namespace named_dialogs_test
