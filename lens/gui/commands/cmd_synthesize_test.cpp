/*
 * Drives the synthesize command against a Scene owned by the fixture and checks the printed text,
 * the document that apply leaves, and the refused and cancelled runs. Tests that call run and
 * apply directly set the command's fields and meet neither settings nor dialog. Those that go
 * through execute store settings first and queue a timer that closes the dialog, because execute
 * does not return while the dialog is open. The last test feeds the rendered photos to the
 * calibrate command and compares the camera it finds with the one they were rendered through.
 */
#include "lens/gui/commands/cmd_synthesize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QTimer>
#include <QVariant>

#include "lens/gui/commands/cmd_calibrate.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"
#include "numerics/random.h"

namespace lens {
namespace {

class SynthesizeCommand : public LensWidgetTest {
protected:
    // The scene is a member, so it is destroyed only after TearDown has returned. Clearing the
    // document here releases the photos and report while the base fixture is still set up.
    void TearDown() override {
        scene_.document().clear();
        LensWidgetTest::TearDown();
    }
    // A document of one group and a report, which a run replaces.
    void fillDocument() {
        // Assigning a new list drops whatever an earlier loop case left, so each call starts from
        // exactly one group.
        scene_.document().groups = {std::make_shared<LensGroup>()};
        scene_.document().groups[0]->photos.push_back(std::make_shared<LensPhoto>());
        scene_.document().report = std::make_shared<CalibrationReport>();
    }
    Scene scene_;
};

TEST_F(SynthesizeCommand, DefaultsGiveFivePhotosInOneGroup) {
    fillDocument();
    CmdSynthesize command(scene_, nullptr);
    // The capture must start before run, which prints its progress to standard output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.run(nullptr));
    // The photo numbers are printed without separators: "12345" is photos 1 to 5.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "generating images... 12345 done\n");
    ASSERT_TRUE(command.apply());
    const LensDocument& document = scene_.document();
    // The old report described the replaced photos, so apply must drop it too.
    EXPECT_FALSE(document.report);
    ASSERT_EQ(document.groups.size(), 1u);
    ASSERT_EQ(document.groups[0]->photos.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const LensPhoto& photo = *document.groups[0]->photos[std::size_t(i)];
        // Names count from 1 while the index counts from 0, so photos[0] is "image1".
        EXPECT_EQ(photo.path, "image" + std::to_string(i + 1));
        EXPECT_EQ(photo.width(), 4365);
        EXPECT_EQ(photo.height(), 2908);
        ASSERT_TRUE(photo.memoryImage);
        EXPECT_EQ(photo.memoryImage->width, 4365u);
        EXPECT_EQ(photo.memoryImage->height, 2908u);
    }
    EXPECT_EQ(document.groups[0]->width(), 4365);
}

TEST_F(SynthesizeCommand, CountOfTwelve) {
    // Past nine the numbers still run together: "123456789101112" is 1 to 9, then 10, 11 and 12.
    const struct {
        int count;
        const char* line;
    } cases[] = {{12, "generating images... 123456789101112 done\n"}};
    for (const auto& c : cases) {
        fillDocument();
        CmdSynthesize command(scene_, nullptr);
        command.synth_count = c.count;
        // Nothing is detected in these photos, so a tiny size is enough for checking the count and
        // the printed line.
        command.synth_width = 64;
        command.synth_height = 48;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(command.run(nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        command.apply();
        ASSERT_EQ(scene_.document().groups.size(), 1u);
        EXPECT_EQ(scene_.document().groups[0]->photos.size(), std::size_t(c.count));
        EXPECT_FALSE(scene_.document().report);
    }
}

// Parameters the renderer cannot take and a count of no photo, as stored settings may hold them,
// fail the run with its warning and leave the document.
TEST_F(SynthesizeCommand, RefusedParametersKeepTheDocument) {
    const struct {
        const char* key;
        QVariant value;
    } cases[] = {{"test/blur", 0.0}, {"test/synth_count", 0}, {"test/synth_count", -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The key of the case before must go: a blur of 0 left in the settings would make the two
        // count cases fail for the wrong reason.
        QSettings().clear();
        ui_.warnings.clear();
        fillDocument();
        // Holding the pointer keeps the old group alive, so a new group cannot reuse its address
        // and pass the comparison at the end.
        const LensGroupPtr group = scene_.document().groups[0];
        QSettings().setValue(c.key, c.value);
        // Queued before execute, the timer fires inside the dialog's own event loop. Calling done
        // closes the dialog as accepted without going through accept, so no accept override runs.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->done(QDialog::Accepted);
        });
        CmdSynthesize command(scene_, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(runGuarded(nullptr, [&] { return command.execute(); }));
        // The parameters are refused before the first progress text is printed, not after some
        // photos.
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("generating"), std::string::npos);
        ASSERT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(
            ui_.warnings[0],
            "Can't synthesize photos\ncan't synthesize photos: the stored settings are out of "
            "range (blur above 0, Clamp lo plus Clamp hi below 100, no negative size, at least one image)");
        EXPECT_EQ(scene_.document().groups[0], group);
    }
}

// Cancel while the photos are rendered: "Aborted by user" and the document as it was.
TEST_F(SynthesizeCommand, CancelKeepsTheDocument) {
    fillDocument();
    const LensGroupPtr group = scene_.document().groups[0];
    const CalibrationReportPtr report = scene_.document().report;
    QSettings settings;
    // So many photos keep the run going until the cancel arrives, while 40 x 30 pixels keep each
    // one cheap.
    settings.setValue("test/synth_count", 100000);
    settings.setValue("test/synth_width", 40);
    settings.setValue("test/synth_height", 30);
    // The cancel is queued from within the first timer. Queued beside it, it could fire while the
    // dialog is still open, when there is no run to cancel.
    QTimer::singleShot(0, [this] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->accept();
        // Runs once the worker has started, from the events Scene::run delivers.
        QTimer::singleShot(0, [this] { scene_.cancel(false); });
    });
    CmdSynthesize command(scene_, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runGuarded(nullptr, [&] { return command.execute(); }));
    // The text is dropped because the number of photos rendered before the cancel varies. The call
    // is still needed to end the capture.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ui_.warnings.size(), 1u);
    // A cancel passes through execute as an exception, so the message is this one and not the
    // command's own "Can't synthesize photos".
    EXPECT_EQ(ui_.warnings[0], "Aborted by user");
    ASSERT_EQ(scene_.document().groups.size(), 1u);
    EXPECT_EQ(scene_.document().groups[0], group);
    EXPECT_EQ(scene_.document().report, report);
    // The accepted options were stored before the run.
    EXPECT_EQ(settings.value("test/synth_count").toInt(), 100000);
}

// Twelve small photos of a known camera, calibrated by the calibrate command, give that camera
// back.
TEST_F(SynthesizeCommand, SynthesizedPhotosCalibrateToTheirCamera) {
    CmdSynthesize command(scene_, nullptr);
    command.synth_count = 12;
    command.synth_width = 1200;
    command.synth_height = 800;
    SynthesisParameters& p = command.parameters;
    // The focal lengths differ by 8 pixels while the tolerance below is about 3, so a fit that
    // swapped them or made them equal would fail.
    p.fx = 1000.0;
    p.fy = 1008.0;
    p.k1 = -0.12;
    p.k2 = 0.03;
    p.cellSize = 60.0;
    p.maxTilt = 0.6;
    p.blur = 1.0;
    p.noise = 4.0;
    // The generator belongs to the thread. Here run is called directly on the test's thread, so
    // this seed governs the rendering and makes the photos repeatable.
    seedRandom15(5);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.run(nullptr));
    command.apply();
    CmdCalibrate calibrate(scene_, nullptr);
    struct : ProgressCallback {
        void progress(double) override {}
        void subrange(double, double) override {}
        void status(const char*) override {}
    } quiet;
    const bool calibrated = calibrate.run(&quiet);
    // The text is fetched before the assertion, so that the capture has ended even if the test
    // stops there, and a failure can show it.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(calibrated) << out;
    calibrate.apply();
    ASSERT_TRUE(scene_.document().report);
    ASSERT_EQ(scene_.document().report->records.size(), 1u);
    const Calibration& c = scene_.document().report->records[0].value;
    EXPECT_NEAR(c.fx, p.fx, 0.003 * p.fx) << out;
    EXPECT_NEAR(c.fy, p.fy, 0.003 * p.fy) << out;

    // The distortion at the image corner: where the ray of pixel (0, 0) under the true camera
    // lands against where the ideal camera would put it, for both models.
    const double cx = (1200 - 1) / 2.0, cy = (800 - 1) / 2.0;
    // Copying the fit brings its size and model type; the numbers are then replaced by the true
    // ones. Pixel centres lie on whole coordinates, so the middle of 1200 x 800 is (599.5, 399.5).
    Calibration truth = c;
    truth.fx = p.fx;
    truth.fy = p.fy;
    truth.cx = cx;
    truth.cy = cy;
    truth.skew = truth.k3 = truth.k4 = truth.p1 = truth.p2 = 0.0;
    truth.k1 = p.k1;
    truth.k2 = p.k2;
    // Dividing a ray by its z and applying only focal length and centre gives the pixel of a lens
    // without distortion. Its distance from (0, 0) is the distortion there. The shifts are
    // compared rather than k1 and k2, because different coefficients can describe nearly the same
    // distortion.
    const vector3d trueRay = truth.unproject(0.0, 0.0), fittedRay = c.unproject(0.0, 0.0);
    const double trueShift[2] = {0.0 - (p.fx * trueRay.x / trueRay.z + cx),
                                 0.0 - (p.fy * trueRay.y / trueRay.z + cy)};
    const double fitShift[2] = {0.0 - (c.fx * fittedRay.x / fittedRay.z + c.cx),
                                0.0 - (c.fy * fittedRay.y / fittedRay.z + c.cy)};
    // The true shift must be large, or the half-pixel check after it would also pass for a fit
    // that found no distortion.
    EXPECT_GT(std::hypot(trueShift[0], trueShift[1]), 20.0);
    EXPECT_LT(std::hypot(trueShift[0] - fitShift[0], trueShift[1] - fitShift[1]), 0.5) << out;
}

}  // namespace
}  // namespace lens
