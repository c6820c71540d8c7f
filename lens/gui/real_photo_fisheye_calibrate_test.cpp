// The thirteen shared photos of a chessboard through a fisheye lens (640 x 720, 4 x 6 inner corners
// on a hand-held clipboard, whose clip and the board's outer edge are in view) calibrated through
// the calibrate command and through the program's window: every board found and only its inner
// corners, the Fisheye fit beside OpenCV's of the same photos (RMS 0.192 px, f 190.2, centre
// (318.7, 319.4), on the 11 photos its fit takes), and the Frame model, which cannot follow this
// lens, a failure that leaves the calibration as it was. With them the hard photo of the same
// camera and board (../fisheye-chessboard-edge), whose first squares are so small that a coarse
// view merges two corners into a point on the edge between them: its 24 true corners all the same,
// and in turned and scaled copies of it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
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
#include "foundation/image.h"
#include "foundation/startup/test_paths.h"
#include "foundation/utf8.h"
#include "lens/calibration/chessboard_corners.h"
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

// A copy of a grey image under x' = c' + s R(degrees) (x - c), about the centres c and c' of the
// two images, on a canvas that holds all of it, resampled bilinearly; outside the photo `fill`.
struct TransformedPhoto {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    double cosine = 1, sine = 0, scale = 1, cx = 0, cy = 0, tx = 0, ty = 0;
    CornerPoint2 map(const CornerPoint2& p) const {
        const double x = p.x - cx, y = p.y - cy;
        return {tx + scale * (cosine * x - sine * y), ty + scale * (sine * x + cosine * y)};
    }
};

TransformedPhoto transformed(const ::image<unsigned char>& grey, double degrees, double scale,
                             unsigned char fill) {
    TransformedPhoto out;
    const double angle = degrees * 3.14159265358979323846 / 180.0;
    out.cosine = std::cos(angle), out.sine = std::sin(angle), out.scale = scale;
    const int w = int(grey.width), h = int(grey.height);
    out.cx = 0.5 * (w - 1), out.cy = 0.5 * (h - 1);
    const double c = std::fabs(out.cosine), s = std::fabs(out.sine);
    out.width = int(std::ceil(scale * (c * w + s * h)));
    out.height = int(std::ceil(scale * (s * w + c * h)));
    out.tx = 0.5 * (out.width - 1), out.ty = 0.5 * (out.height - 1);
    out.pixels.assign(std::size_t(out.width) * out.height, fill);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double dx = (x - out.tx) / scale, dy = (y - out.ty) / scale;
            const double sx = out.cx + out.cosine * dx + out.sine * dy;
            const double sy = out.cy - out.sine * dx + out.cosine * dy;
            if (!(sx >= 0 && sy >= 0 && sx <= w - 1 && sy <= h - 1))
                continue;
            const int x0 = std::min(int(sx), w - 2), y0 = std::min(int(sy), h - 2);
            const double fx = sx - x0, fy = sy - y0;
            const unsigned char* row = grey.data + std::size_t(y0) * grey.stride + x0;
            const double value = (1 - fy) * ((1 - fx) * row[0] + fx * row[1]) +
                                 fy * ((1 - fx) * row[grey.stride] + fx * row[grey.stride + 1]);
            out.pixels[std::size_t(y) * out.width + x] = (unsigned char)std::lround(value);
        }
    return out;
}

// Turned and scaled copies of the hard photo, filled with white or mid-grey: each gives the 24 true
// corners, each within a pixel of where the copy puts the original's (which the fit above holds
// within a pixel), or no board; never a point on a square's edge. Before, the coarse view of most
// copies found its corners, but the saddle refinement's window, wide beside the thin squares of the
// board's last row, moved one 4 to 5.5 px along a square's edge; at x 1.2 turned by 45 degrees the
// first refinement left one inside a square (8 px off), and at x 0.8 turned by 30 degrees a merged
// pair lost a corner (23).
TEST_F(RealPhotoFisheyeEdgeCalibrate, TurnedAndScaledCopiesGiveTheTrueCornersOrNoBoard) {
    const LensPhoto& photo = *scene_.document().groups[0]->photos.back();
    const std::unique_ptr<::image<unsigned char>> grey =
        photo.image(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    ASSERT_TRUE(grey);
    const int border = CmdCalibrate(scene_, nullptr).frameBorder;
    std::vector<CornerPoint2> truth;
    std::vector<CornerPoint3> truthGrid;
    detectChessboardCorners(grey->data, std::ptrdiff_t(grey->stride), int(grey->width), int(grey->height),
                            border, truth, truthGrid);
    ASSERT_EQ(truth.size(), 24u);
    // Midpoints of lattice neighbours: where a merged pair's point would lie.
    std::vector<CornerPoint2> midpoints;
    for (std::size_t i = 0; i < truth.size(); ++i)
        for (std::size_t j = i + 1; j < truth.size(); ++j)
            if (std::abs(truthGrid[i].x - truthGrid[j].x) == 1 &&
                std::abs(truthGrid[i].y - truthGrid[j].y) == 1)
                midpoints.push_back({0.5 * (truth[i].x + truth[j].x), 0.5 * (truth[i].y + truth[j].y)});
    struct Copy {
        double degrees, scale;
        unsigned char fill;
    };
    const Copy copies[] = {{15, 1, 255},  {30, 1, 255},  {45, 1, 255},   {60, 1, 255},
                           {15, 1, 128},  {30, 1, 128},  {45, 1, 128},   {60, 1, 128},
                           {-15, 1, 255}, {-30, 1, 128}, {-45, 1, 255},  {-60, 1, 128},
                           {0, 0.8, 255}, {0, 1.2, 255}, {30, 0.8, 128}, {45, 1.2, 255}};
    for (const Copy& copy : copies) {
        SCOPED_TRACE("turned by " + std::to_string(copy.degrees) + " degrees, scaled by " +
                     std::to_string(copy.scale) + ", filled with " + std::to_string(copy.fill));
        const TransformedPhoto turned = transformed(*grey, copy.degrees, copy.scale, copy.fill);
        std::vector<CornerPoint2> corners;
        std::vector<CornerPoint3> grid;
        std::string noBoard;
        detectChessboardCorners(turned.pixels.data(), turned.width, turned.width, turned.height, border,
                                corners, grid, nullptr, &noBoard);
        std::set<std::size_t> matched;
        double largest = 0;
        int edgePoints = 0;
        for (const CornerPoint2& corner : corners) {
            double nearest = std::numeric_limits<double>::max();
            std::size_t which = 0;
            for (std::size_t t = 0; t < truth.size(); ++t) {
                const CornerPoint2 at = turned.map(truth[t]);
                const double d = std::hypot(at.x - corner.x, at.y - corner.y);
                if (d < nearest)
                    nearest = d, which = t;
            }
            matched.insert(which);
            largest = std::max(largest, nearest);
            for (const CornerPoint2& m : midpoints) {
                const CornerPoint2 at = turned.map(m);
                if (std::hypot(at.x - corner.x, at.y - corner.y) < 2.0 * copy.scale)
                    ++edgePoints;
            }
            EXPECT_LT(nearest, 1.0) << "corner at " << corner.x << ", " << corner.y;
        }
        std::cout << "copy " << copy.degrees << " deg x" << copy.scale << " fill " << int(copy.fill) << ": "
                  << corners.size() << " corners, largest distance " << largest << " px, edge points "
                  << edgePoints << (corners.empty() ? " (" + noBoard + ")" : std::string()) << std::endl;
        EXPECT_EQ(edgePoints, 0);
        if (!corners.empty()) {
            EXPECT_EQ(corners.size(), 24u);
            EXPECT_EQ(matched.size(), corners.size());
        } else {
            EXPECT_FALSE(noBoard.empty());
        }
    }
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
