#include "lens/gui/commands/cmd_calibrate.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include "foundation/image.h"
#include "foundation/image_properties.h"
#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"

namespace lens {
namespace {

Calibration boardCamera() {
    return vgaCamera();
}

// Photo i of a board over the image centre, tilted by up to 40 degrees, rendered once per run.
const RenderedBoard& boardPhoto(int i) {
    static std::vector<RenderedBoard> photos;
    const Calibration camera = boardCamera();
    while (int(photos.size()) <= i) {
        const int k = int(photos.size());
        const double u = 320 + 50 * std::sin(1.7 * k), v = 240 + 40 * std::cos(2.3 * k);
        const double tilt = 0.5 * std::sin(0.8 * k + 0.4);
        photos.push_back(
            renderBoards(camera, {boardPoseAt(camera, u, v, 9.5 + k % 3, tilt, 0.4 * std::cos(1.1 * k),
                                              0.3 * std::sin(2.1 * k))}));
    }
    return photos[std::size_t(i)];
}

// A photo of the given size holding board i in memory (or, for board -1, nothing: it is read
// from its path, which does not exist).
LensPhotoPtr photoOf(int board, int width = 640, int height = 480) {
    auto photo = std::make_shared<LensPhoto>();
    photo->path = "/nonexistent/board" + std::to_string(board) + ".png";
    setImageProperty(photo->meta, kWidthKey, width);
    setImageProperty(photo->meta, kHeightKey, height);
    if (board >= 0) {
        const RenderedBoard& rendered = boardPhoto(board);
        auto pixels = std::make_shared<::image<unsigned char>>(640, 480, 1);
        std::copy(rendered.pixels.begin(), rendered.pixels.end(), pixels->data);
        pixels->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
        photo->memoryImage = pixels;
    }
    return photo;
}

LensGroupPtr groupOf(const std::vector<LensPhotoPtr>& photos) {
    auto group = std::make_shared<LensGroup>();
    group->photos = photos;
    return group;
}

struct NoProgress : ProgressCallback {
    void progress(double) override {}
    void subrange(double, double) override {}
    void status(const char*) override {}
};

class CalibrateCommand : public LensWidgetTest {
protected:
    void TearDown() override {
        scene_.document().clear();
        LensWidgetTest::TearDown();
    }
    // Runs the command on the worker with the calibrate dialog accepted as it opens.
    bool executeAccepted(CmdCalibrate& command) {
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        return runGuarded(nullptr, [&] { return command.execute(); });
    }
    Scene scene_;
};

// The block lists every group in document order: eleven lines and an empty one per group, the
// errors the roots of the solver's variances; a skipped group shows zeros.
TEST_F(CalibrateCommand, ResultsBlockOfTwoGroups) {
    std::vector<LensPhotoPtr> good;
    for (int i = 0; i < 5; ++i)
        good.push_back(photoOf(i));
    scene_.document().groups = {groupOf(good), groupOf({photoOf(5), photoOf(6)})};
    CmdCalibrate command(scene_, nullptr);
    NoProgress progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.run(&progress));
    const std::string out = testing::internal::GetCapturedStdout();
    const LensGroup& first = *scene_.document().groups[0];

    // The same fit again gives the variances to compare with.
    std::vector<const LensPhoto*> usable;
    for (const LensPhotoPtr& photo : first.photos)
        if (command.photoFits[photo.get()].imagePoints.size() >= 4)
            usable.push_back(photo.get());
    ASSERT_GE(usable.size(), 3u);
    CalibrationOptions options;
    options.width = 640;
    options.height = 480;
    CalibrationSolver solver(int(usable.size()), options);
    for (std::size_t k = 0; k < usable.size(); ++k) {
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        for (std::size_t c = 0; c < command.photoFits[usable[k]].imagePoints.size(); ++c) {
            image.push_back({command.photoFits[usable[k]].imagePoints[c].x,
                             command.photoFits[usable[k]].imagePoints[c].y});
            grid.push_back({command.photoFits[usable[k]].objectPoints[c].x,
                            command.photoFits[usable[k]].objectPoints[c].y, 0});
        }
        solver.setPhoto(int(k), image, grid);
    }
    solver.solve();
    const CmdCalibrate::GroupResult& result = command.groupResults[&first];
    EXPECT_TRUE(result.calibrated);
    EXPECT_DOUBLE_EQ(result.calibration.fx, solver.calibration().fx);
    EXPECT_DOUBLE_EQ(result.errors.fx, std::sqrt(solver.variances().fx));
    EXPECT_DOUBLE_EQ(result.errors.k1, std::sqrt(solver.variances().k1));
    EXPECT_GT(result.errors.fx, 0.0);

    std::ostringstream expected;
    const std::string hyphens(41, '-');
    expected << "Calibration results:\n" << hyphens << "\n";
    const Calibration& v = result.calibration;
    const Calibration& e = result.errors;
    expected << "EXIF focal length: 0\n"
             << "fx = " << v.fx << " +- " << e.fx << "\nfy = " << v.fy << " +- " << e.fy << "\ncx = " << v.cx
             << " +- " << e.cx << "\ncy = " << v.cy << " +- " << e.cy << "\nskew = " << v.skew << " +- "
             << e.skew << "\nk1 = " << v.k1 << " +- " << e.k1 << "\nk2 = " << v.k2 << " +- " << e.k2
             << "\nk3 = " << v.k3 << " +- " << e.k3 << "\np1 = " << v.p1 << " +- " << e.p1
             << "\np2 = " << v.p2 << " +- " << e.p2 << "\n\n";
    // The second group was skipped: it has no results to print.
    expected << hyphens << "\n";
    ASSERT_NE(out.find("Calibration results:"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("Calibration results:")), expected.str());
    // The average distance and the RMS, each under its name.
    const std::regex errors(
        "reprojection errors: min = ([0-9.e+-]+) avg = ([0-9.e+-]+) rms = ([0-9.e+-]+) "
        "max = ([0-9.e+-]+)\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(out, found, errors)) << out;
    const double minimum = std::stod(found[1]), mean = std::stod(found[2]), rms = std::stod(found[3]),
                 maximum = std::stod(found[4]);
    EXPECT_LT(minimum, mean);
    EXPECT_LT(mean, rms);
    EXPECT_LT(rms, maximum);
}

// Each way a group is skipped prints its line; a photo that will not load stops the loop there.
TEST_F(CalibrateCommand, GroupsThatCannotBeCalibratedAreSkipped) {
    struct Case {
        const char* name;
        std::vector<LensPhotoPtr> photos;
        std::string line;
    };
    // Eleven of another size: ten named, one counted.
    std::vector<LensPhotoPtr> eleven{photoOf(-1, 640, 480)};
    std::string elevenNamed;
    for (int i = 0; i < 11; ++i) {
        eleven.push_back(photoOf(-1, 800, 600));
        if (i < 10)
            elevenNamed += std::string(i ? "," : "") + " board-1.png is 800x600";
    }
    // A Sony and a Bumblebee2 of one size: named before the fit, not fitted as one camera.
    std::vector<LensPhotoPtr> twoCameras{photoOf(0), photoOf(1), photoOf(2), photoOf(3)};
    for (std::size_t i = 0; i < twoCameras.size(); ++i) {
        twoCameras[i]->meta[ImageKey::Make] = TypedValue::fromString(i < 2 ? "SONY" : "Point Grey");
        twoCameras[i]->meta[ImageKey::Model] = TypedValue::fromString(i < 2 ? "DSC-RX100" : "Bumblebee2");
    }
    std::vector<LensPhotoPtr> oneUnnamed{photoOf(0), photoOf(1), photoOf(2)};
    oneUnnamed[0]->meta[ImageKey::Make] = TypedValue::fromString("SONY");
    oneUnnamed[1]->meta[ImageKey::Make] = TypedValue::fromString("SONY");
    const std::vector<Case> cases = {
        {"two cameras", twoCameras,
         "cannot calibrate photos of different cameras as one: the group's first photo board0.png is of "
         "SONY DSC-RX100, board2.png of Point Grey Bumblebee2"},
        {"one photo naming no camera", oneUnnamed,
         "cannot calibrate photos of different cameras as one: the group's first photo board0.png is of "
         "SONY, board2.png of no camera named"},
        {"two good photos",
         {photoOf(0), photoOf(1)},
         "At least 3 photos with properly detected corners are required, calibration skipped"},
        {"mixed sizes",
         {photoOf(0), photoOf(1), photoOf(2, 800, 600)},
         "cannot calibrate different image sizes: the group's first photo board0.png is 640x480; "
         "board2.png is 800x600"},
        {"many of other sizes",
         {photoOf(-1, 640, 480), photoOf(-1, 800, 600), photoOf(-1, 800, 600), photoOf(-1, 640, 480),
          photoOf(-1, 800, 600), photoOf(-1, 640, 481), photoOf(-1, 800, 600), photoOf(-1, 800, 600),
          photoOf(-1, 800, 600), photoOf(-1, 800, 600), photoOf(-1, 800, 600), photoOf(-1, 800, 600),
          photoOf(-1, 800, 600), photoOf(-1, 800, 600)},
         "cannot calibrate different image sizes: the group's first photo board-1.png is 640x480; "
         "board-1.png is 800x600, board-1.png is 800x600, board-1.png is 800x600, board-1.png is 640x481, "
         "board-1.png is 800x600, board-1.png is 800x600, board-1.png is 800x600, board-1.png is 800x600, "
         "board-1.png is 800x600, board-1.png is 800x600 and 2 more photos are of other sizes"},
        {"one more of another size", eleven,
         "cannot calibrate different image sizes: the group's first photo board-1.png is 640x480;" +
             elevenNamed + " and 1 more photo is of another size"},
        {"two good photos beside one that does not load",
         {photoOf(0), photoOf(-1), photoOf(1)},
         "At least 3 photos with properly detected corners are required, calibration skipped"},
        // The border leaves no pixel: 2 x 239 + 2 rows are all 480; and b + 1 would overflow.
        {"a border of half the photo",
         {photoOf(0), photoOf(1), photoOf(2)},
         "the frame border of 239 px leaves no pixel of a 640 × 480 photo"},
        {"the largest border",
         {photoOf(0), photoOf(1), photoOf(2)},
         "the frame border of 2147483647 px leaves no pixel of a 640 × 480 photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene_.document().groups = {groupOf(c.photos)};
        CmdCalibrate command(scene_, nullptr);
        const std::size_t border = c.line.find("frame border of ");
        if (border != std::string::npos)
            command.frameBorder = std::stoi(c.line.substr(border + 16));
        testing::internal::CaptureStdout();
        NoProgress progress;
        EXPECT_FALSE(command.calibrateGroup(*scene_.document().groups[0], &progress));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line + "\n"), std::string::npos) << out;
        EXPECT_FALSE(command.groupResults[scene_.document().groups[0].get()].calibrated);
        // What the refusal box will show: the reason as printed.
        EXPECT_NE(std::find(command.refusals.begin(), command.refusals.end(), c.line),
                  command.refusals.end());
    }
}

// A photo in which no board is found is named in the output with why, and in the report's record;
// the group is calibrated from the others.
TEST_F(CalibrateCommand, PhotosWithoutABoardAreNamedWithWhy) {
    LensPhotoPtr blank = photoOf(0), lone = photoOf(1);
    blank->path = "/nonexistent/blank.png";
    lone->path = "/nonexistent/lone.png";
    auto uniform = std::make_shared<::image<unsigned char>>(640, 480, 1);
    std::fill(uniform->data, uniform->data + 640 * 480, 128);
    uniform->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    blank->memoryImage = uniform;
    // One X-junction alone: corners, but no square of a board.
    auto junction = std::make_shared<::image<unsigned char>>(*uniform);
    for (int y = 200; y < 280; ++y)
        for (int x = 280; x < 360; ++x)
            junction->data[y * 640 + x] = (x < 320) == (y < 240) ? 40 : 220;
    lone->memoryImage = junction;
    scene_.document().groups = {groupOf({photoOf(2), blank, photoOf(3), lone, photoOf(4)})};
    CmdCalibrate command(scene_, nullptr);
    testing::internal::CaptureStdout();
    NoProgress progress;
    ASSERT_TRUE(command.run(&progress));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("blank.png: no chessboard found: no corner in the photo\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lone.png: no chessboard found: no four corners form a square of a chessboard\n"),
              std::string::npos)
        << out;
    ASSERT_TRUE(command.apply());
    const CalibrationRecord& record = scene_.document().report->records.at(0);
    EXPECT_TRUE(record.calibrated);
    EXPECT_EQ(record.noBoard,
              (std::vector<std::string>{"blank.png: no corner in the photo",
                                        "lone.png: no four corners form a square of a chessboard"}));
}

// A corner the fit sets aside is no silent change of the photo's valid corners: the output lists
// each one with its photo, board place and residual.
TEST_F(CalibrateCommand, EveryCornerTheFitSetsAsideIsListedWithItsPhotoAndResidual) {
    std::vector<LensPhotoPtr> photos;
    for (int i = 0; i < 5; ++i)
        photos.push_back(photoOf(i));
    scene_.document().groups = {groupOf(photos)};
    const LensGroup& group = *scene_.document().groups[0];
    CmdCalibrate command(scene_, nullptr);
    NoProgress progress;
    ASSERT_TRUE(command.detectCorners(group, &progress));
    // One corner found 1.5 pixels off.
    CmdCalibrate::PhotoFit& moved = command.photoFits[photos[2].get()];
    ASSERT_GT(moved.imagePoints.size(), 7u);
    moved.imagePoints[7].x += 1.5;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.fitGroup(group));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(moved.inliers[7], 0);
    std::size_t setAside = 0;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        const CmdCalibrate::PhotoFit& fit = command.photoFits[photos[p].get()];
        for (std::size_t c = 0; c < fit.inliers.size(); ++c) {
            if (fit.inliers[c])
                continue;
            ++setAside;
            std::ostringstream prefix;
            prefix << "corner " << fit.objectPoints[c].x << "," << fit.objectPoints[c].y << " of board" << p
                   << ".png set aside by the fit, residual ";
            const std::size_t at = out.find(prefix.str());
            ASSERT_NE(at, std::string::npos) << prefix.str() << "\n" << out;
            const double residual = std::stod(out.substr(at + prefix.str().size()));
            EXPECT_EQ(out.compare(out.find(' ', at + prefix.str().size()), 5, " pix\n"), 0) << out;
            if (p == 2 && c == 7) {
                EXPECT_NEAR(residual, 1.5, 0.3);
            }
        }
    }
    EXPECT_GE(setAside, 1u);
    std::size_t lines = 0;
    for (std::size_t at = out.find("set aside by the fit"); at != std::string::npos;
         at = out.find("set aside by the fit", at + 1))
        ++lines;
    EXPECT_EQ(lines, setAside) << out;
}

// A glare spot over one inner corner: the photo keeps its board less that corner, and a line names
// the corner's board place, the photo and why it was set aside.
TEST_F(CalibrateCommand, ACornerTheDetectionSetsAsideIsNamedWithWhy) {
    LensPhotoPtr photo = photoOf(0);
    const RenderedBoard& rendered = boardPhoto(0);
    CornerPoint2 middle{0, 0};
    for (const CornerPoint2& p : rendered.corners)
        middle.x += p.x / double(rendered.corners.size()), middle.y += p.y / double(rendered.corners.size());
    CornerPoint2 under = rendered.corners[0];
    for (const CornerPoint2& p : rendered.corners)
        if (std::hypot(p.x - middle.x, p.y - middle.y) < std::hypot(under.x - middle.x, under.y - middle.y))
            under = p;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            if (std::hypot(x - under.x, y - under.y) <= 5.0)
                photo->memoryImage->data[std::size_t(y) * photo->memoryImage->stride + std::size_t(x)] = 255;
    scene_.document().groups = {groupOf({photo})};
    CmdCalibrate command(scene_, nullptr);
    NoProgress progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(command.detectCorners(*scene_.document().groups[0], &progress));
    const std::string out = testing::internal::GetCapturedStdout();
    const CmdCalibrate::PhotoFit& fit = command.photoFits[photo.get()];
    EXPECT_EQ(fit.imagePoints.size() + 1, rendered.corners.size()) << out;
    const std::regex line("corner (-?[0-9]+),(-?[0-9]+) of board0\\.png set aside: ([a-z ]+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, line)) << out;
    EXPECT_FALSE(m[3].str().empty());
    // The place named is one the board holds no corner at.
    for (const auto& g : fit.objectPoints)
        EXPECT_FALSE(g.x == std::stod(m[1].str()) && g.y == std::stod(m[2].str()));
}

// Six photos, the fourth missing and the second a file cut short: each is named in the output and
// in the report with why, and the other four are examined and calibrated; the two end without
// corners and with a zero pose.
TEST_F(CalibrateCommand, PhotosThatCannotBeReadAreNamedAndTheOthersCalibrated) {
    const std::string cut = path("cut_short.jpg");
    {
        std::ofstream file(cut, std::ios::binary);
        const unsigned char start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
        file.write(reinterpret_cast<const char*>(start), sizeof start);
    }
    LensPhotoPtr damaged = photoOf(-1);
    damaged->path = cut;
    const std::vector<LensPhotoPtr> photos = {photoOf(0),  damaged,    photoOf(1),
                                              photoOf(-1), photoOf(2), photoOf(3)};
    scene_.document().groups = {groupOf(photos)};
    CmdCalibrate command(scene_, nullptr);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(executeAccepted(command));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("can't load image /nonexistent/board-1.png: the file cannot be opened\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("can't load image " + cut + ": the file cannot be decoded (damaged or cut short)\n"),
              std::string::npos)
        << out;
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const bool used = i != 1 && i != 3;
        EXPECT_EQ(photos[std::size_t(i)]->corners.empty(), !used);
        EXPECT_EQ(photos[std::size_t(i)]->transform == Transform4{}, !used);
    }
    ASSERT_NE(scene_.document().report, nullptr);
    EXPECT_EQ(
        scene_.document().report->records.at(0).noBoard,
        (std::vector<std::string>{"cut_short.jpg: can't load image: the file cannot be decoded (damaged or "
                                  "cut short)",
                                  "board-1.png: can't load image: the file cannot be opened"}));
    // The pose takes camera to board coordinates: its inverse and the calibration put each board
    // corner back on its image point.
    const Transform4& pose = photos[0]->transform;
    EXPECT_EQ(pose[12], 0.0);
    EXPECT_EQ(pose[15], 1.0);
    double worst = 0.0;
    for (const LensCorner& corner : photos[0]->corners) {
        const double d[3] = {corner.obj.x - pose[3], corner.obj.y - pose[7], corner.obj.z - pose[11]};
        vector3d camera;
        for (int r = 0; r < 3; ++r)
            camera[r] = pose[std::size_t(r)] * d[0] + pose[std::size_t(4 + r)] * d[1] +
                        pose[std::size_t(8 + r)] * d[2];
        const ImagePoint p = photos[0]->calibration.project(camera);
        worst = std::max(worst, std::hypot(p.u - corner.img.x, p.v - corner.img.y));
    }
    EXPECT_LT(worst, 0.5);
    const CalibrationReportPtr report = scene_.document().report;
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(report->records.size(), 1u);
    EXPECT_TRUE(report->records[0].calibrated);
    EXPECT_NEAR(report->records[0].value.fx, 560.0, 560.0 * 0.02);
    EXPECT_EQ(photos[1]->calibration.fx, report->records[0].value.fx);
}

// A group left with zero values is marked uncalibrated; with nothing calibrated the run fails
// and the document is left alone.
TEST_F(CalibrateCommand, SkippedGroupsAreMarkedAndNothingCalibratedFails) {
    const CalibrationReportPtr before = std::make_shared<CalibrationReport>();
    scene_.document().report = before;
    scene_.document().groups = {groupOf({photoOf(0), photoOf(1)})};
    {
        CmdCalibrate command(scene_, nullptr);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(executeAccepted(command));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(ui_.warnings[0],
                  QStringLiteral("Can't calibrate photos\nAt least 3 photos with properly detected corners "
                                 "are required, calibration skipped"));
        EXPECT_EQ(scene_.document().report, before);
        EXPECT_TRUE(scene_.document().groups[0]->photos[0]->corners.empty());
    }
    std::vector<LensPhotoPtr> good;
    for (int i = 2; i < 7; ++i)
        good.push_back(photoOf(i));
    scene_.document().groups.push_back(groupOf(good));
    CmdCalibrate command(scene_, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(executeAccepted(command));
    const std::string out = testing::internal::GetCapturedStdout();
    const CalibrationReportPtr report = scene_.document().report;
    ASSERT_EQ(report->records.size(), 2u);
    EXPECT_EQ(report->calibratedCount(), 1);
    // The skipped group's photos keep their corners, none of them valid, and its zeros are not
    // printed among the results: one group's block only.
    for (const LensPhotoPtr& photo : scene_.document().groups[0]->photos) {
        EXPECT_FALSE(photo->corners.empty());
        for (const LensCorner& corner : photo->corners)
            EXPECT_FALSE(corner.valid);
    }
    const std::size_t results = out.find("Calibration results:");
    ASSERT_NE(results, std::string::npos) << out;
    EXPECT_EQ(out.find("fx = ", results), out.rfind("fx = ")) << out;
    EXPECT_EQ(out.find("fx = 0 +- 0"), std::string::npos) << out;
    Calibration exported;
    ASSERT_TRUE(report->calibrationAt(0.0, exported));
    EXPECT_GT(exported.fx, 500.0);
}

// A run that calibrates nothing says in its box why, group by group, as the Output pane has it.
TEST_F(CalibrateCommand, ARefusalBoxGivesEveryGroupsReason) {
    const auto at = [](const LensPhotoPtr& photo, float focalLength) {
        photo->meta[ImageKey::FocalLength] = TypedValue::fromFloat(focalLength);
        return photo;
    };
    scene_.document().groups = {groupOf({at(photoOf(0), 18), at(photoOf(1), 18)}),
                                groupOf({at(photoOf(2), 35), at(photoOf(3, 800, 600), 35)})};
    CmdCalibrate command(scene_, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(executeAccepted(command));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(ui_.warnings[0],
              QStringLiteral("Can't calibrate photos\n"
                             "f 18: At least 3 photos with properly detected corners are required, "
                             "calibration skipped\n"
                             "f 35: cannot calibrate different image sizes: the group's first photo "
                             "board2.png is 640x480; board3.png is 800x600"));
    EXPECT_NE(out.find("\ncannot calibrate different image sizes: the group's first photo board2.png"),
              std::string::npos)
        << out;
}

// A cancel during detection raises aborted out of the run: the guard says so and the document
// keeps its corners and report.
TEST_F(CalibrateCommand, CancelDuringDetectionChangesNothing) {
    std::vector<LensPhotoPtr> photos;
    for (int i = 0; i < 4; ++i)
        photos.push_back(photoOf(i));
    scene_.document().groups = {groupOf(photos)};
    const CalibrationReportPtr before = std::make_shared<CalibrationReport>();
    scene_.document().report = before;
    // The worker waits at its first progress call of the detection; the cancel releases it there.
    scene_.pause();
    QObject::connect(
        &scene_, &Scene::signal_pause, &scene_, [this] { scene_.cancel(false); }, Qt::QueuedConnection);
    CmdCalibrate command(scene_, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(executeAccepted(command));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(ui_.warnings[0], QStringLiteral("Aborted by user"));
    EXPECT_EQ(out.find("Calibration results:"), std::string::npos) << out;
    EXPECT_EQ(scene_.document().report, before);
    for (const LensPhotoPtr& photo : photos)
        EXPECT_TRUE(photo->corners.empty());
}

// A cancel is heard within a photo's detection, not only between photos: the progress call that
// throws comes before the photo's corners are taken.
TEST_F(CalibrateCommand, ACancelIsHeardWithinAPhotosDetection) {
    scene_.document().groups = {groupOf({photoOf(0)})};
    const LensGroup& group = *scene_.document().groups[0];
    struct CancelAtThirdCall : NoProgress {
        int calls = 0;
        void progress(double) override {
            // The group's start, the photo's start, then one within its detection.
            if (++calls == 3)
                throw aborted();
        }
    } cancel;
    CmdCalibrate command(scene_, nullptr);
    EXPECT_THROW(command.detectCorners(group, &cancel), aborted);
    EXPECT_TRUE(command.photoFits[group.photos[0].get()].imagePoints.empty());
}

// The options come from the settings and go back after the dialog; a rejected dialog writes
// nothing and runs nothing.
TEST_F(CalibrateCommand, OptionsRoundTripThroughTheSettings) {
    scene_.document().groups = {groupOf({photoOf(0)})};
    QSettings().setValue(QStringLiteral("main/calib_fit_skew"), true);
    QSettings().setValue(QStringLiteral("main/calib_frame_border"), 25);
    {
        CmdCalibrate command(scene_, nullptr);
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        EXPECT_FALSE(command.execute());
        EXPECT_TRUE(command.fitSkew);
        EXPECT_EQ(command.frameBorder, 25);
        EXPECT_FALSE(QSettings().contains(QStringLiteral("main/calib_fit_k4")));
    }
    CmdCalibrate command(scene_, nullptr);
    testing::internal::CaptureStdout();
    executeAccepted(command);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(QSettings().value(QStringLiteral("main/calib_fit_skew")).toBool());
    EXPECT_FALSE(QSettings().value(QStringLiteral("main/calib_fit_k4"), true).toBool());
    EXPECT_EQ(QSettings().value(QStringLiteral("main/calib_frame_border")).toInt(), 25);
}

// The camera type chosen is the one the dialog opens on the next time, as the other options.
TEST_F(CalibrateCommand, TheCameraTypeChosenIsKeptForTheNextTime) {
    scene_.document().groups = {groupOf({photoOf(0)})};
    {
        CmdCalibrate command(scene_, nullptr);
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                auto* model = dialog->findChild<QComboBox*>(QStringLiteral("comboCameraModel"));
                model->setCurrentIndex(model->findData(int(Calibration::Fisheye)));
                dialog->accept();
            }
        });
        testing::internal::CaptureStdout();
        runGuarded(nullptr, [&] { return command.execute(); });
        testing::internal::GetCapturedStdout();
    }
    CmdCalibrate command(scene_, nullptr);
    int shown = 0;
    QTimer::singleShot(0, [&shown] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = dialog->findChild<QComboBox*>(QStringLiteral("comboCameraModel"))->currentData().toInt();
            dialog->reject();
        }
    });
    EXPECT_FALSE(command.execute());
    EXPECT_EQ(shown, int(Calibration::Fisheye));
    EXPECT_EQ(command.cameraType, int(Calibration::Fisheye));
}

// The corner refinement runs in parallel: the command's corners and fit are the same bits at any
// thread count.
TEST_F(CalibrateCommand, SameResultAtAnyThreadCount) {
    std::vector<LensPhotoPtr> photos;
    for (int i = 0; i < 4; ++i)
        photos.push_back(photoOf(i));
    scene_.document().groups = {groupOf(photos)};
    const int threads = omp_get_max_threads();
    std::vector<CmdCalibrate::GroupResult> results;
    std::vector<std::vector<Vec2>> corners;
    for (int count : {1, 3}) {
        omp_set_num_threads(count);
        CmdCalibrate command(scene_, nullptr);
        NoProgress progress;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(command.run(&progress));
        testing::internal::GetCapturedStdout();
        results.push_back(command.groupResults[scene_.document().groups[0].get()]);
        for (const LensPhotoPtr& photo : photos)
            corners.push_back(command.photoFits[photo.get()].imagePoints);
    }
    omp_set_num_threads(threads);
    const Calibration &a = results[0].calibration, &b = results[1].calibration;
    for (double Calibration::*field : {&Calibration::fx, &Calibration::fy, &Calibration::cx, &Calibration::cy,
                                       &Calibration::k1, &Calibration::k2, &Calibration::k3})
        EXPECT_EQ(a.*field, b.*field);
    EXPECT_EQ(results[0].errors.fx, results[1].errors.fx);
    for (std::size_t i = 0; i < photos.size(); ++i) {
        ASSERT_EQ(corners[i].size(), corners[i + photos.size()].size());
        for (std::size_t c = 0; c < corners[i].size(); ++c) {
            EXPECT_EQ(corners[i][c].x, corners[i + photos.size()][c].x);
            EXPECT_EQ(corners[i][c].y, corners[i + photos.size()][c].y);
        }
    }
}

// A refusal shows at most ten reasons and counts the rest.
TEST(RefusalBox, ListsTenReasonsAndCountsTheRest) {
    RecordingUi ui;
    setLensUi(&ui);
    std::vector<std::string> reasons;
    for (int i = 0; i < 12; ++i)
        reasons.push_back("reason " + std::to_string(i));
    showRefusal(nullptr, QStringLiteral("Can't calibrate photos"), {});
    showRefusal(nullptr, QStringLiteral("Can't calibrate photos"), reasons);
    setLensUi(nullptr);
    ASSERT_EQ(ui.warnings.size(), 2u);
    EXPECT_EQ(ui.warnings[0], QStringLiteral("Can't calibrate photos"));
    const QStringList lines = ui.warnings[1].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[10], QStringLiteral("reason 9"));
    EXPECT_EQ(lines[11], QStringLiteral("(2 more in the Output pane)"));
}

// The guard's texts by the class of what the operation threw.
TEST(CommandGuard, NamesWhatWasThrown) {
    struct Ui : RecordingUi {};
    Ui ui;
    setLensUi(&ui);
    const std::function<bool()> throwers[] = {
        []() -> bool { throw aborted(); },
        []() -> bool { throw std::bad_alloc(); },
        []() -> bool { throw opencl_not_found(); },
        []() -> bool { throw std::runtime_error("x"); },
        []() -> bool { throw 7; },
    };
    for (const auto& thrower : throwers)
        EXPECT_FALSE(runGuarded(nullptr, thrower));
    EXPECT_TRUE(runGuarded(nullptr, [] { return true; }));
    setLensUi(nullptr);
    const std::vector<QString> expected = {"Aborted by user", "Not enough memory", "OpenCL not supported",
                                           "Unexpected error", "Unexpected error"};
    EXPECT_EQ(ui.warnings, expected);
}

}  // namespace
}  // namespace lens
