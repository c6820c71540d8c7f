// The thirteen shared photos of a chessboard through a fisheye lens (640 x 720, 4 x 6 inner corners
// on a hand-held clipboard, whose clip and the board's outer edge are in view) calibrated through
// the calibrate command and through the program's window: every board found and only its inner
// corners, the Fisheye fit beside OpenCV's of the same photos (RMS 0.192 px, f 190.2, centre
// (318.7, 319.4), on the 11 photos its fit takes), and the Frame model, which cannot follow this
// lens, a failure that leaves the calibration as it was. With them the hard photo of the same
// camera and board (../fisheye-chessboard-edge), whose first squares are so small that a coarse
// view merges two corners into a point on the edge between them: its 24 true corners all the same.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"
#include "foundation/utf8.h"
#include "lens/gui/calibrate_program_test_util.h"
#include "lens/gui/commands/cmd_calibrate.h"
#include "lens/gui/lens_view.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"
#include "project/calibration_xml.h"

namespace lens {
namespace {

constexpr double kOpenCvCx = 318.7, kOpenCvCy = 319.4;

std::vector<std::string> fisheyePhotos() {
    std::vector<std::string> paths;
    for (int i = 1; i <= 25; i += 2) {
        char name[32];
        std::snprintf(name, sizeof name, "/fisheye%02d.jpg", i);
        paths.push_back(std::string(LUMAK_SHARED_DATA) + "/fisheye-chessboard" + name);
    }
    return paths;
}

// The same camera and board, where two corners lie so close that a coarse view merges them into a
// point on the square's edge between them.
std::string edgePhoto() {
    return std::string(LUMAK_SHARED_DATA) + "/fisheye-chessboard-edge/fisheye26.jpg";
}

struct NoProgress : ProgressCallback {
    void progress(double) override {}
    void subrange(double, double) override {}
    void status(const char*) override {}
};

class RealPhotoFisheyeCalibrate : public LensWidgetTest {
protected:
    void SetUp() override {
        LensWidgetTest::SetUp();
        auto group = std::make_shared<LensGroup>();
        std::vector<std::string> paths = fisheyePhotos();
        if (withEdgePhoto_)
            paths.push_back(edgePhoto());
        for (const std::string& path : paths) {
            if (!std::filesystem::exists(path))
                GTEST_SKIP() << "no fisheye chessboard photos in " << LUMAK_SHARED_DATA;
            auto photo = std::make_shared<LensPhoto>();
            ASSERT_TRUE(photo->load(path, 0)) << path;
            group->photos.push_back(photo);
        }
        scene_.document().groups = {group};
    }
    // The fit of every photo: each gives the board's 4 x 6 inner corners, each within a pixel of
    // where the fitted lens puts it, and the fit holds them all within `rms`.
    void expectInnerCornersAndFit(double rms);
    void TearDown() override {
        scene_.document().clear();
        LensWidgetTest::TearDown();
    }
    Scene scene_;
    bool withEdgePhoto_ = false;
};

void RealPhotoFisheyeCalibrate::expectInnerCornersAndFit(double rms) {
    CmdCalibrate command(scene_, nullptr);
    command.cameraType = Calibration::Fisheye;
    NoProgress progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.run(&progress));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("no chessboard found"), std::string::npos) << out;
    EXPECT_TRUE(command.noBoards.empty());
    const LensGroup& group = *scene_.document().groups[0];
    const CmdCalibrate::GroupResult& result = command.groupResults[&group];
    ASSERT_TRUE(result.calibrated);
    const Calibration& fit = result.calibration;

    ReprojectionErrors all;
    for (const LensPhotoPtr& photo : group.photos) {
        SCOPED_TRACE(photo->fileName());
        const CmdCalibrate::PhotoFit& corners = command.photoFits[photo.get()];
        // The board's 4 x 6 inner corners, each place once: an edge corner of the board would add a
        // fifth or seventh line, a corner on the clip a place off the block.
        std::set<std::pair<int, int>> places;
        std::set<int> us, vs;
        for (const Vec3& grid : corners.objectPoints) {
            const int u = int(std::lround(grid.x + grid.y)) / 2, v = int(std::lround(grid.x - grid.y)) / 2;
            places.insert({u, v});
            us.insert(u);
            vs.insert(v);
        }
        EXPECT_EQ(corners.imagePoints.size(), 24u);
        EXPECT_EQ(places.size(), corners.imagePoints.size());
        EXPECT_EQ(std::min(us.size(), vs.size()), 4u);
        EXPECT_EQ(std::max(us.size(), vs.size()), 6u);
        EXPECT_EQ(*us.rbegin() - *us.begin() + 1, int(us.size()));
        EXPECT_EQ(*vs.rbegin() - *vs.begin() + 1, int(vs.size()));
        // And each where the fitted lens puts that corner: none lies off it, none was set aside.
        std::vector<LensCorner> kept;
        for (std::size_t c = 0; c < corners.imagePoints.size(); ++c) {
            kept.push_back({corners.objectPoints[c], corners.imagePoints[c], true});
            ReprojectionErrors one;
            one.add(corners.pose, fit, {kept.back()});
            EXPECT_LT(one.maximum(), 1.0)
                << "corner " << c << " at " << corners.imagePoints[c].x << ", " << corners.imagePoints[c].y;
        }
        all.add(corners.pose, fit, kept);
    }
    std::cout << "lens: rms " << all.rms() << " px over " << all.count() << " corners, fx " << fit.fx
              << " fy " << fit.fy << " cx " << fit.cx << " cy " << fit.cy << " k1 " << fit.k1 << " k2 "
              << fit.k2 << " k3 " << fit.k3 << std::endl;
    EXPECT_EQ(all.count(), group.photos.size() * 24u);
    EXPECT_LE(all.rms(), rms);
    EXPECT_NEAR(fit.cx, kOpenCvCx, 3.0);
    EXPECT_NEAR(fit.cy, kOpenCvCy, 3.0);
    EXPECT_NEAR(fit.fx, 190.2, 0.02 * 190.2);
}

TEST_F(RealPhotoFisheyeCalibrate, EveryBoardIsFoundWithOnlyItsInnerCornersAndTheFisheyeFitHolds) {
    expectInnerCornersAndFit(0.25);
}

// With the photo whose squares grow so small at the board's first corners that a coarse view takes
// the edge between two of them for a corner: there too the 24 true corners, none on an edge.
class RealPhotoFisheyeEdgeCalibrate : public RealPhotoFisheyeCalibrate {
protected:
    void SetUp() override {
        withEdgePhoto_ = true;
        RealPhotoFisheyeCalibrate::SetUp();
    }
};

TEST_F(RealPhotoFisheyeEdgeCalibrate, APointOnASquaresEdgeIsNoCornerAndTheTrueCornersAreFound) {
    expectInnerCornersAndFit(0.25);
}

// The Frame model cannot follow this lens (3 px and more of residual, distortion at its bound):
// the command says so and why, and the calibration the Fisheye fit gave stays in the document.
TEST_F(RealPhotoFisheyeCalibrate, TheFrameModelFailsWithItsReasonAndChangesNothing) {
    CmdCalibrate fisheye(scene_, nullptr);
    fisheye.cameraType = Calibration::Fisheye;
    NoProgress progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fisheye.run(&progress));
    testing::internal::GetCapturedStdout();
    fisheye.apply();
    const CalibrationReportPtr before = scene_.document().report;
    const Calibration calibrated = scene_.document().groups[0]->photos[0]->calibration;

    QSettings().setValue(QStringLiteral("main/calib_fit_aspect"), true);
    CmdCalibrate frame(scene_, nullptr);
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (auto* model = dialog->findChild<QComboBox*>(QStringLiteral("comboCameraModel")))
                model->setCurrentIndex(model->findData(int(Calibration::Frame)));
            dialog->accept();
        }
    });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runGuarded(nullptr, [&] { return frame.execute(); }));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(frame.refusals.size(), 1u) << out;
    EXPECT_EQ(frame.refusals[0].rfind("calibration failed: ", 0), 0u) << frame.refusals[0];
    EXPECT_NE(frame.refusals[0].find("rms = "), std::string::npos) << frame.refusals[0];
    EXPECT_NE(out.find(frame.refusals[0] + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Calibration results:"), std::string::npos) << out;
    EXPECT_EQ(scene_.document().report, before);
    EXPECT_EQ(scene_.document().groups[0]->photos[0]->calibration, calibrated);
    ASSERT_FALSE(ui_.warnings.empty());
    EXPECT_TRUE(
        ui_.warnings.back().startsWith(QStringLiteral("Can't calibrate photos\ncalibration failed: ")))
        << ui_.warnings.back().toStdString();
}

class RealPhotoFisheyeLensProgram : public TempFolderTest {};

// The photos through the program's window with the Fisheye model: calibrated and saved without a
// message; the screenshot shows the Report.
TEST_F(RealPhotoFisheyeLensProgram, FisheyePhotosCalibrateThroughTheWindow) {
    QStringList photos;
    for (const std::string& path : fisheyePhotos()) {
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "no fisheye chessboard photos in " << LUMAK_SHARED_DATA;
        photos << QString::fromStdString(path);
    }
    const std::string xml = path("fisheye.xml");
    ASSERT_EQ(calibrateThroughWindow(
                  path("config"), photos, xml, true,
                  QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/lens_fisheye_report.png"),
                  Calibration::Fisheye),
              0);
    utf8::ifstream stream(xml.c_str());
    Calibration fit;
    ASSERT_TRUE(readCalibrationXml(stream, fit));
    EXPECT_EQ(fit.type, Calibration::Fisheye);
    EXPECT_NEAR(fit.cx, kOpenCvCx, 3.0);
    EXPECT_NEAR(fit.cy, kOpenCvCy, 3.0);
}

}  // namespace
}  // namespace lens
