// The convert and test-project commands through the program's window, in a child process: an
// outside calibration file imported in the convert dialog and saved as calibration XML; a
// synthesized test project calibrated and saved.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QTimer>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/photomodeler_file.h"
#include "document/temp_folder_test_util.h"
#include "foundation/utf8.h"
#include "lens/gui/actions.h"
#include "lens/gui/dialogs/convert_dialog.h"
#include "lens/gui/lens_program_test_util.h"
#include "lens/gui/lens_ui.h"
#include "lens/scene.h"
#include "project/calibration_xml.h"

namespace lens {
namespace {

// The chosen file under the chosen filter; every box recorded and answered Ok.
struct ImportingUi : LensUi {
    // Set by the test before it triggers an action: `file` and `filter` answer the open dialogs,
    // `saveAs` the save dialog. `shown` collects the text of the message boxes, so an empty list
    // means that none appeared.
    QString file, filter, saveAs;
    QStringList shown;
    QMessageBox::StandardButton warning(QWidget*, const QString&, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        shown << text;
        return QMessageBox::Ok;
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        // A question is recorded like a warning, so an unexpected one fails the test too. The
        // answer is Ok whatever buttons were offered.
        return warning(parent, title, text, buttons, defaultButton);
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return file; }
    // The filter is returned along with the file because the extension is not enough: the
    // Australis and the CalibCam cases both end in ".txt".
    QString openFileNameFiltered(QWidget*, const QString&, const QString&, const QString&,
                                 QString* selected) override {
        *selected = filter;
        return file;
    }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return saveAs; }
    // False is the answer of a user who gives no focal length; the value passed in stays as it
    // was.
    bool focalLength(QWidget*, double, double&) override { return false; }
};

// The calibration XML at `xml` against the report's calibration: 0 when every value is equal
// within 1e-9 (relative), else 5.
int compareWithReport(const std::string& xml) {
    utf8::ifstream stream(xml.c_str());
    Calibration saved;
    // Unreadable XML gives 4, which tells a failed save apart from a wrong value.
    if (!readCalibrationXml(stream, saved))
        return 4;
    // The report must exist and hold at least one record; the caller checks this before it saves.
    const Calibration& c = Scene::instance()->document().report->records[0].value;
    if (saved.width != c.width || saved.height != c.height || saved.type != c.type)
        return 5;
    // Both arrays list the same eleven parameters in the same order, as the loop compares them by
    // index.
    const double a[] = {saved.fx, saved.fy, saved.cx, saved.cy, saved.skew, saved.k1,
                        saved.k2, saved.k3, saved.k4, saved.p1, saved.p2};
    const double b[] = {c.fx, c.fy, c.cx, c.cy, c.skew, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2};
    // The tolerance is relative only for values above 1. An fx of 2400 may be off by 2.4e-6, while
    // a k1 of -0.03 may be off by 1e-9.
    for (int i = 0; i < 11; ++i)
        if (std::abs(a[i] - b[i]) > 1e-9 * std::max(1.0, std::abs(b[i])))
            return 5;
    return 0;
}

// Accepts the first modal dialog once it shows, after `prepare` ran on it.
void acceptModal(std::function<void(QDialog&)> prepare) {
    // Call this before the action that opens the dialog, since that action blocks until the dialog
    // closes. The timer then fires in the dialog's event loop, after this function has returned,
    // which is why `prepare` is captured by value. With no modal dialog open it does nothing.
    QTimer::singleShot(0, [prepare] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            prepare(*dialog);
            dialog->accept();
        }
    });
}

Calibration truthCamera() {
    Calibration c;
    c.width = 3000;
    c.height = 2000;
    c.fx = 2400.0;
    c.fy = 2412.0;
    c.cx = 1508.0;
    c.cy = 994.0;
    c.skew = 0.6;
    c.k1 = -0.03;
    c.k2 = 0.008;
    c.p1 = 2e-4;
    c.p2 = -1e-4;
    return c;
}

class LensConvertProgram : public TempFolderTest {};

TEST_F(LensConvertProgram, EachFormatsFileThroughTheDialogSavedAsXml) {
    const Calibration truth = truthCamera();
    // Whatever the conversions print is captured and dropped.
    testing::internal::CaptureStdout();
    const PhotoModelerCamera photoModeler = *calibrationToPhotoModeler(truth, 24.0);
    // The scales given to the formats agree: 3000 x 0.006 = 18 and 2000 x 0.006 = 12, the pair
    // passed for CalCam.
    const AustralisCamera australis = *calibrationToAustralis(truth, {0.006, 0.006});
    const CalibCamCamera calibCam = *calibrationToCalibCam(truth, {0.006, 0.006});
    const CalCamCamera calCam = *calibrationToCalCam(truth, {18.0, 12.0});
    testing::internal::GetCapturedStdout();
    const struct {
        const char* file;
        const char* filter;
        // The writers differ in their arguments, PhotoModeler's taking no name, so each is wrapped
        // to fit one signature. The lambdas refer to the cameras above, which outlive the loop.
        std::function<bool(std::ostream&)> write;
    } cases[] = {
        {"camera.ini", "PhotoModeler Camera Calibration (*.ini)",
         [&](std::ostream& out) { return writePhotoModeler(photoModeler, out); }},
        {"australis.txt", "Australis Camera Parameters (*.txt)",
         [&](std::ostream& out) { return writeAustralis(australis, out, "camera"); }},
        {"calibcam.txt", "3DM CalibCam Camera Parameters (*.txt)",
         [&](std::ostream& out) { return writeCalibCam(calibCam, out, "camera"); }},
        {"camera.cal", "CalCam Camera Calibration (*.cal)",
         [&](std::ostream& out) { return writeCalCam(calCam, out, "camera"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        {
            // The inner block closes the stream, so the whole file is on disk before the child
            // process opens it.
            std::ofstream out(path(c.file), std::ios::binary);
            ASSERT_TRUE(c.write(out));
        }
        // The full file name is kept, as in "australis.txt.xml", so the cases do not overwrite
        // each other's output.
        const std::string xml = path(std::string(c.file) + ".xml");
        // A failed expectation in the child would not reach this process, so the outcome comes
        // back as a code: 2 for a failed import, 3 for a box shown while saving, 4 or 5 from the
        // comparison, 0 for success.
        const int code = runLensInChild(path("config"), [&](MainWindow&) {
            ImportingUi ui;
            ui.file = QString::fromStdString(path(c.file));
            ui.filter = QString::fromLatin1(c.filter);
            ui.saveAs = QString::fromStdString(xml);
            setLensUi(&ui);
            acceptModal([](QDialog& dialog) {
                // The import runs while the dialog is open and takes its file and filter from
                // `ui`; acceptModal accepts the dialog afterwards. Any other dialog is accepted
                // with nothing imported.
                if (auto* convert = qobject_cast<ConvertDialog*>(&dialog))
                    convert->onImport();
            });
            // The call returns once the dialog has closed, so the report can be read on the next
            // line.
            Actions::instance()->convert->trigger();
            const CalibrationReportPtr report = Scene::instance()->document().report;
            if (!ui.shown.isEmpty() || !report || report->records.size() != 1)
                return 2;
            Actions::instance()->saveCalibration->trigger();
            // `ui` is local to this function, so the program must let go of it before it is
            // destroyed.
            setLensUi(nullptr);
            // The close comparison happens in the child because the report exists only there.
            return ui.shown.isEmpty() ? compareWithReport(xml) : 3;
        });
        EXPECT_EQ(code, 0);
        utf8::ifstream stream(xml.c_str());
        Calibration saved;
        ASSERT_TRUE(readCalibrationXml(stream, saved));
        // These limits are wider than the child's 1e-9: the truth has been through another
        // format's own parameters, while the child compares the XML with the camera already
        // imported.
        EXPECT_NEAR(saved.fx, truth.fx, 1.0);
        EXPECT_NEAR(saved.k1, truth.k1, 2e-3);
    }
}

// A test project of twelve small photos synthesized through the window and calibrated: the
// report gives the camera back.
TEST_F(LensConvertProgram, SynthesizedProjectCalibratesToItsCamera) {
    const std::string xml = path("synthetic.xml");
    const int code = runLensInChild(path("config"), [&](MainWindow&) {
        ImportingUi ui;
        ui.saveAs = QString::fromStdString(xml);
        setLensUi(&ui);
        QSettings settings;
        // The settings are written inside the child, where the command will read them. Keys not
        // set here leave the command its defaults.
        settings.setValue("test/synth_count", 12);
        settings.setValue("test/synth_width", 1200);
        settings.setValue("test/synth_height", 800);
        settings.setValue("test/fx", 1000.0);
        settings.setValue("test/fy", 1008.0);
        settings.setValue("test/k1", -0.12);
        settings.setValue("test/k2", 0.03);
        settings.setValue("test/cell_size", 60.0);
        settings.setValue("test/max_tilt", 0.6);
        settings.setValue("test/blur", 1.0);
        settings.setValue("test/noise", 4.0);
        // The dialog is accepted untouched, so the run uses the stored settings as the dialog
        // shows them.
        acceptModal([](QDialog&) {});
        Actions::instance()->testProject->trigger();
        // This is a reference, so it also shows the report that the calibrate action adds further
        // down.
        const LensDocument& document = Scene::instance()->document();
        // Code 1 means the project was not built, which separates a rendering failure from a
        // calibration failure, code 2.
        if (document.groups.size() != 1 || document.groups[0]->photos.size() != 12)
            return 1;
        acceptModal([](QDialog&) {});
        Actions::instance()->calibrate->trigger();
        if (!ui.shown.isEmpty() || !document.report || document.report->calibratedCount() != 1)
            return 2;
        Actions::instance()->saveCalibration->trigger();
        setLensUi(nullptr);
        return ui.shown.isEmpty() ? 0 : 3;
    });
    // The test stops on any other code, because the XML is written only in the child's last step.
    ASSERT_EQ(code, 0);
    utf8::ifstream stream(xml.c_str());
    Calibration fit;
    ASSERT_TRUE(readCalibrationXml(stream, fit));
    // Both focal lengths may be off by 0.3 percent: 0.003 x 1000 = 3 and 0.003 x 1008 = 3.024.
    EXPECT_NEAR(fit.fx, 1000.0, 3.0);
    EXPECT_NEAR(fit.fy, 1008.0, 3.024);
    EXPECT_NEAR(fit.k1, -0.12, 0.01);
}

}  // namespace
}  // namespace lens
