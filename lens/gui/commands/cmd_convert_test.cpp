/*
 * Tests the convert command at three depths: fitCalibration on hand-made matches, run on a bad
 * record, and execute with the dialog accepted by a timer. The main test is a round trip: a known
 * camera is written in each format, imported, converted, and compared with the format's own model
 * read back from the same file without the command. Standard output is captured throughout,
 * because the fit's errors and the reasons for failure are printed. The fixture's scene holds the
 * document, and the tests check which report and groups it has afterwards.
 */
#include "lens/gui/commands/cmd_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QTimer>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/calibration_convert.h"
#include "camera/format_test_util.h"
#include "camera/photomodeler_file.h"
#include "lens/gui/commands/cmd_calibrate.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"

namespace lens {
namespace {

// A frame camera with distortion, unequal focal lengths (the formats' affinity) and skew.
Calibration truthCamera() {
    Calibration c;
    c.width = 3000;
    c.height = 2000;
    c.fx = 2400.0;
    c.fy = 2412.0;
    // The principal point lies 8 pixels right of the centre 1500 and 6 above the centre 1000. A
    // mistake in a format's centre convention would thus shift pixels by far more than the bounds
    // of 0.05 and 0.1.
    c.cx = 1508.0;
    c.cy = 994.0;
    c.skew = 0.6;
    c.k1 = -0.03;
    c.k2 = 0.008;
    c.p1 = 2e-4;
    c.p2 = -1e-4;
    return c;
}

class ConvertCommand : public LensWidgetTest {
protected:
    void TearDown() override {
        // The document is emptied while the base fixture is still set up, so its groups and
        // reports go before the base class tears down.
        scene_.document().clear();
        LensWidgetTest::TearDown();
    }
    // Runs the command with the convert dialog accepted as it opens.
    bool executeAccepted(CmdConvert& command) {
        // The timer is queued before execute because exec blocks. It fires inside the dialog's own
        // event loop, when the dialog is the active modal widget; if no dialog is open, the cast
        // gives null and nothing happens.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        return runGuarded(nullptr, [&] { return command.execute(); });
    }
    // A document with one group of one photo and a report of one record at 35 mm.
    // The dialog shows what the settings hold: each case starts without any.
    void fillDocument() {
        QSettings().clear();
        auto group = std::make_shared<LensGroup>();
        group->photos.push_back(std::make_shared<LensPhoto>());
        scene_.document().groups = {group};
        auto report = std::make_shared<CalibrationReport>();
        report->records.resize(1);
        // The conversion yields focal length 0, so 35 tells the old report from a converted one.
        report->records[0].focalLength = 35.0;
        scene_.document().report = report;
    }
    Scene scene_;
};

TEST_F(ConvertCommand, FitReproducesADistortionFreeFrameModel) {
    Calibration plain;
    plain.width = 3000;
    plain.height = 2000;
    plain.fx = 2400.0;
    plain.fy = 2412.0;
    plain.cx = 1508.0;
    plain.cy = 994.0;
    CmdConvert command(scene_, nullptr);
    command.width = 3000;
    command.height = 2000;
    // The matches are set directly and no sampler runs, so the test measures the fit alone.
    // flength stays 0, which run would refuse but fitCalibration does not look at.
    command.matches = sampleCalibration(plain);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.fitCalibration());
    const std::string out = testing::internal::GetCapturedStdout();
    const auto [mean, max] = printedErrors(out, "Calibration initialized");
    EXPECT_LT(mean, 1e-6);
    EXPECT_LT(max, 1e-6);

    // Stops the test here if there is no report, since the lines below dereference it.
    ASSERT_TRUE(command.report);
    ASSERT_EQ(command.report->records.size(), 1u);
    const CalibrationRecord& record = command.report->records[0];
    EXPECT_EQ(record.width, 3000);
    EXPECT_EQ(record.height, 2000);
    EXPECT_EQ(record.focalLength, 0.0);
    EXPECT_EQ(record.layer, 0);
    const Calibration& c = record.value;
    EXPECT_EQ(c.type, Calibration::Frame);
    EXPECT_EQ(c.width, 3000u);
    EXPECT_EQ(c.height, 2000u);
    EXPECT_EQ(c.distortionLimit, 1e9);
    EXPECT_NEAR(c.fx, plain.fx, 1e-6);
    EXPECT_NEAR(c.fy, plain.fy, 1e-6);
    EXPECT_NEAR(c.cx, plain.cx, 1e-6);
    EXPECT_NEAR(c.cy, plain.cy, 1e-6);
    // The source has no skew or distortion, so whatever appears in these terms was introduced by
    // the fit.
    for (double term : {c.skew, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2})
        EXPECT_NEAR(term, 0.0, 1e-9);
    // Standard errors: unscaled, so finite and positive even for a perfect fit; the focal
    // length is known far less well (in pixels) than a distortion term.
    const Calibration& e = record.error;
    EXPECT_EQ(e.type, Calibration::Frame);
    EXPECT_EQ(e.width, 3000u);
    for (double error : {e.fx, e.fy, e.cx, e.cy, e.skew, e.k1, e.k2, e.k3, e.k4, e.p1, e.p2}) {
        EXPECT_TRUE(std::isfinite(error));
        EXPECT_GT(error, 0.0);
    }
    EXPECT_GT(e.fx, e.k1);
}

TEST_F(ConvertCommand, FewerThanFourMatchesFitNothing) {
    CmdConvert command(scene_, nullptr);
    command.width = 100;
    command.height = 100;
    // Kept as a pointer so that the check below proves the very same report object survives, not
    // merely an equal one.
    const auto previous = std::make_shared<CalibrationReport>();
    command.report = previous;
    // The points agree with a camera of focal length 100 and centre (50, 50): 0.1 * 100 + 50 = 60
    // and -0.1 * 100 + 50 = 40. They are refused for their number, not for being inconsistent.
    command.matches = {{0.1, 0.1, 1, 60, 60}, {-0.1, 0.1, 1, 40, 60}, {0.1, -0.1, 1, 60, 40}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.fitCalibration());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't fit the frame model: fewer than 4 samples\n");
    EXPECT_EQ(command.report, previous);

    // The fourth match starts the fit.
    command.matches.push_back({-0.1, -0.1, 1, 40, 40});
    // Four matches give 8 equations for 11 parameters, so the solution is not unique and the
    // return value is left unchecked. The test asks only that the call prints something.
    testing::internal::CaptureStdout();
    command.fitCalibration();
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
}

// One match far off: the printed mean is the root of the mean square, well above the plain mean.
TEST_F(ConvertCommand, PrintedMeanIsTheRootMeanSquare) {
    Calibration plain;
    plain.width = 1000;
    plain.height = 800;
    plain.fx = plain.fy = 900.0;
    plain.cx = 500.0;
    plain.cy = 400.0;
    CmdConvert command(scene_, nullptr);
    command.width = 1000;
    command.height = 800;
    command.matches = sampleCalibration(plain);
    // A single outlier of 40 pixels separates the two kinds of mean, which would be nearly equal
    // for evenly spread errors.
    command.matches[5050].u += 40.0;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.fitCalibration());
    const auto [mean, max] = printedErrors(testing::internal::GetCapturedStdout(), "Calibration initialized");
    const Calibration& c = command.report->records[0].value;
    double sumSquared = 0.0, sum = 0.0, largest = 0.0;
    for (const PointMatch& m : command.matches) {
        // The residuals are recomputed from the stored calibration, so the printed figures are
        // checked against the result that the report really carries.
        const ImagePoint e = c.error(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
        const double d = std::hypot(e.u, e.v);
        sumSquared += d * d;
        sum += d;
        largest = std::max(largest, d);
    }
    const double n = double(command.matches.size());
    // The tolerance is relative because the expected value was parsed from printed, and so
    // rounded, text.
    EXPECT_NEAR(mean, std::sqrt(sumSquared / n), 1e-5 * mean);
    EXPECT_NEAR(max, largest, 1e-5 * max);
    // If one match in 10 000 carried the whole error, 40 pixels would give a root mean square of
    // 0.4 and a plain mean of 0.004. The fit spreads part of the error over other matches, and a
    // factor of 2 still tells the two apart.
    EXPECT_GT(mean, 2.0 * sum / n);
}

// What a format's file holds and how its own model is checked against the converted calibration.
struct FormatCase {
    const char* name;
    CmdConvert::Format format;
    double bound;  // pixels
    // Writes the file of the truth camera; returns false when that fails.
    std::function<bool(const std::string& path)> write;
    // A pointer to member, so the loop can call each import on its own command object.
    bool (CmdConvert::*import)(const std::string&);
    // The model read back from the file at check points over the image: rays with their pixels.
    std::function<std::vector<PointMatch>(const std::string& path)> reference;
    // True when the format stores a fourth radial term; for the others the import must reset k4 to
    // 0.
    bool keepsK4;
};

// Calls the format's reader directly, so the reference does not depend on the command's import.
template <class Camera>
Camera readBack(const std::string& path, bool (*reader)(std::istream&, Camera&)) {
    std::ifstream in(path, std::ios::binary);
    Camera camera;
    // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
    // function that returns a camera.
    EXPECT_TRUE(reader(in, camera));
    return camera;
}

// 37 x 25 check points from edge to edge, between and on the sampled ones.
constexpr int kCheckColumns = 37, kCheckRows = 25;

// For the models that map pixels to rays through unproject.
template <class Camera>
std::vector<PointMatch> pixelsToRays(const Camera& camera) {
    std::vector<PointMatch> points;
    for (int j = 0; j < kCheckRows; ++j)
        for (int i = 0; i < kCheckColumns; ++i) {
            // Dividing by the count minus one puts the last point on the far edge: for width 3000,
            // i = 36 gives 36 * 3000 / 36 = 3000, with steps of about 83.3 pixels.
            const ImagePoint p(double(i) * camera.width / (kCheckColumns - 1),
                               double(j) * camera.height / (kCheckRows - 1));
            const vector3d ray = camera.unproject(p);
            points.push_back({ray.x, ray.y, ray.z, p.u, p.v});
        }
    return points;
}

// For the models that map rays to pixels through project. The half sizes are extents on the plane
// Z = 1.
template <class Camera>
std::vector<PointMatch> raysToPixels(const Camera& camera, double halfWidth, double halfHeight) {
    std::vector<PointMatch> points;
    for (int j = 0; j < kCheckRows; ++j)
        for (int i = 0; i < kCheckColumns; ++i) {
            // Maps the index to -1..1: of 37 columns, i = 0 gives -1, i = 18 gives 0 and i = 36
            // gives 1, each scaled by the half extent.
            const vector3d ray((2.0 * i / (kCheckColumns - 1) - 1.0) * halfWidth,
                               (2.0 * j / (kCheckRows - 1) - 1.0) * halfHeight, 1.0);
            const ImagePoint p = camera.project(ray);
            points.push_back({ray.x, ray.y, ray.z, p.u, p.v});
        }
    return points;
}

std::vector<FormatCase> formatCases() {
    // The writers below capture this local by value, because they are called after the function
    // has returned.
    const Calibration truth = truthCamera();
    return {
        {"PhotoModeler", CmdConvert::PhotoModeler, 0.05,
         [truth](const std::string& path) {
             const auto camera = calibrationToPhotoModeler(truth, 24.0);
             std::ofstream out(path, std::ios::binary);
             // An empty conversion result ends the expression before it is dereferenced, and the
             // case reports that its file was not written.
             return camera && writePhotoModeler(*camera, out);
         },
         &CmdConvert::importPhotoModeler,
         [](const std::string& path) { return pixelsToRays(readBack(path, &readPhotoModeler)); }, false},
        {"Australis", CmdConvert::Australis, 0.05,
         [truth](const std::string& path) {
             const auto camera = calibrationToAustralis(truth, {0.006, 0.006});
             std::ofstream out(path, std::ios::binary);
             return camera && writeAustralis(*camera, out, "test camera", fixedDate());
         },
         &CmdConvert::importAustralis,
         [](const std::string& path) { return pixelsToRays(readBack(path, &readAustralis)); }, false},
        {"3DM CalibCam", CmdConvert::CalibCam, 0.05,
         [truth](const std::string& path) {
             auto camera = calibrationToCalibCam(truth, {0.006, 0.006});
             // Tested on its own, since K4 is set through the result before the writer is called.
             if (!camera)
                 return false;
             camera->K4 = -1e-12;  // carried by this format alone
             std::ofstream out(path, std::ios::binary);
             return writeCalibCam(*camera, out, "test camera", fixedDate());
         },
         &CmdConvert::importCalibCam,
         [](const std::string& path) {
             const CalibCamCamera c = readBack(path, &readCalibCam);
             // Half the image in the units of C, divided by C, gives the extent at Z = 1. With
             // pixels of 0.006 and C = 14.4, a width of 3000 gives 1500 * 0.006 / 14.4 = 0.625.
             return raysToPixels(c, 0.5 * c.width * c.pixelWidth / c.C, 0.5 * c.height * c.pixelHeight / c.C);
         },
         true},
        {"CalCam", CmdConvert::CalCam, 0.1,
         [truth](const std::string& path) {
             const auto camera = calibrationToCalCam(truth, {18.0, 12.0});
             std::ofstream out(path, std::ios::binary);
             return camera && writeCalCam(*camera, out, "test camera", fixedDate());
         },
         &CmdConvert::importCalCam,
         [](const std::string& path) {
             const CalCamCamera c = readBack(path, &readCalCam);
             // F divides a size in pixels directly, so no pixel size enters here.
             return raysToPixels(c, 0.5 * c.width / c.F, 0.5 * c.height / c.F);
         },
         false},
    };
}

// Each format's file, imported and converted through the command, becomes a report whose
// calibration shows the format's own model within the bound over the whole image; the photo
// groups stay as they were.
TEST_F(ConvertCommand, EachFormatsFileConvertsToItsModel) {
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        fillDocument();
        // Held to prove later that the document still contains this same group object.
        const LensGroupPtr group = scene_.document().groups[0];
        const std::string file = path(std::string(c.name) + ".txt");
        testing::internal::CaptureStdout();
        const bool written = c.write(file);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(written);

        CmdConvert command(scene_, nullptr);
        // A non-zero start value makes the reset visible; with the default 0, an import that
        // forgot k4 would pass unnoticed.
        command.k4 = 0.5;
        ASSERT_TRUE((command.*c.import)(file));
        EXPECT_EQ(command.calib_type, int(c.format));
        if (c.keepsK4)
            EXPECT_DOUBLE_EQ(command.k4, -1e-12);
        else
            EXPECT_EQ(command.k4, 0.0);

        testing::internal::CaptureStdout();
        const bool converted = executeAccepted(command);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(converted) << out;
        // One run over the 100 x 100 grid; a second run on this object would append to these.
        EXPECT_EQ(command.matches.size(), 10000u);
        EXPECT_LT(printedErrors(out, "Calibration initialized").first, c.bound);
        EXPECT_TRUE(ui_.warnings.empty());

        const LensDocument& document = scene_.document();
        ASSERT_EQ(document.report, command.report);
        ASSERT_EQ(document.report->records.size(), 1u);
        const CalibrationRecord& record = document.report->records[0];
        EXPECT_EQ(record.focalLength, 0.0);
        EXPECT_EQ(record.width, 3000);
        EXPECT_EQ(record.height, 2000);
        ASSERT_EQ(document.groups.size(), 1u);
        EXPECT_EQ(document.groups[0], group);
        EXPECT_EQ(group->photos.size(), 1u);

        double worst = 0.0;
        // The printed error is an average over the fitted samples, while this looks for the worst
        // of 37 * 25 = 925 check points, so a local misfit cannot hide.
        for (const PointMatch& m : c.reference(file)) {
            const ImagePoint p = record.value.project(m.X, m.Y, m.Z);
            worst = std::max(worst, std::hypot(p.u - m.u, p.v - m.v));
        }
        EXPECT_LT(worst, c.bound) << out;
        // Parameters are compared more loosely than pixels: 2 of 2400 is under 0.1 percent, and
        // small shifts between focal length and distortion can leave the image nearly unchanged.
        EXPECT_NEAR(record.value.fx, truthCamera().fx, 2.0);
        EXPECT_NEAR(record.value.k1, truthCamera().k1, 5e-3);
    }
}

// A record without image size or focal length would divide by zero in the samplers: refused
// before the run with its own warning; a sampled model that cannot start the fit (a pixel size
// of 0) fails the run. The document keeps its report either way.
TEST_F(ConvertCommand, RefusedConversionsKeepTheReport) {
    const struct {
        const char* name;
        int width, height;
        double flength, pixel;
        const char* warning;
    } cases[] = {
        {"no focal length", 3000, 2000, 0.0, 0.006,
         "Can't convert calibration\nThe calibration has no focal length."},
        {"no width", 0, 2000, 20.0, 0.006, "Can't convert calibration\nThe calibration has no image size."},
        {"no height", 3000, 0, 20.0, 0.006, "Can't convert calibration\nThe calibration has no image size."},
        {"no pixel size", 3000, 2000, 20.0, 0.0,
         "Can't calibrate photos\ncan't fit the frame model to the samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fillDocument();
        const CalibrationReportPtr before = scene_.document().report;
        // Warnings gather in the fixture across the loop, so the count of 1 below needs an empty
        // list for each case.
        ui_.warnings.clear();
        CmdConvert command(scene_, nullptr);
        command.calib_type = CmdConvert::Australis;
        command.width = c.width;
        command.height = c.height;
        command.flength = c.flength;
        // refusal looks at image size and focal length but not at this value, so the last case
        // passes the check before the run and fails on the worker, under the other warning title.
        command.pixel_width = command.pixel_height = c.pixel;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(executeAccepted(command));
        // Called directly, run must refuse as well, without the check that execute makes.
        EXPECT_FALSE(command.run(nullptr));
        testing::internal::GetCapturedStdout();
        // Counted after both calls, so it also shows that run itself opens no warning.
        ASSERT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(ui_.warnings[0].toStdString(), c.warning);
        EXPECT_EQ(scene_.document().report, before);
    }
}

TEST_F(ConvertCommand, UnknownFormatRunsNothing) {
    CmdConvert command(scene_, nullptr);
    // One past CalCam, the highest Format value. The size and focal length below are valid, so run
    // gets beyond its first check and the switch does the refusing.
    command.calib_type = 4;
    command.width = 100;
    command.height = 100;
    command.flength = 10;
    EXPECT_FALSE(command.run(nullptr));
    EXPECT_TRUE(command.matches.empty());
}

}  // namespace
}  // namespace lens
