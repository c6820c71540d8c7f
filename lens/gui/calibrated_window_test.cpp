// The window over a calibration made the way the program makes one: chessboard photos rendered
// through a known camera, added through the Add Photos action, their corners found and the
// calibration fitted on the Scene's worker, the results written back on the GUI thread.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include "gui/shell/plain_message_box.h"
#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "lens/gui/actions.h"
#include "lens/gui/distortion_plot.h"
#include "lens/gui/gui_test_util.h"
#include "lens/gui/lens_view.h"
#include "lens/gui/main_window.h"
#include "lens/gui/pane_output.h"
#include "lens/gui/pane_workspace.h"
#include "lens/gui/photo_view.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

struct PhotoChoosingUi : RecordingUi {
    QStringList photos;
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        return photos;
    }
};

struct Fit {
    std::vector<std::vector<CornerPoint2>> images;
    std::vector<std::vector<CornerPoint3>> grids;
    std::vector<std::vector<unsigned char>> inliers;
    std::vector<Transform4> poses;
    Calibration calibration;
    Calibration variances;
};

// Corners of every photo, then one fit of the group, as the calibrate command runs them.
bool fitGroup(const LensGroup& group, Fit& fit) {
    for (const LensPhotoPtr& photo : group.photos) {
        const std::unique_ptr<::image<unsigned char>> grey =
            photo->image(ChannelLayout::fromPreset(ChannelLayout::Intensity));
        if (!grey)
            return false;
        fit.images.emplace_back();
        fit.grids.emplace_back();
        detectChessboardCorners(grey->data, std::ptrdiff_t(grey->stride), int(grey->width), int(grey->height),
                                10, fit.images.back(), fit.grids.back());
    }
    CalibrationOptions options;
    options.width = group.width();
    options.height = group.height();
    options.verbose = 1;
    CalibrationSolver solver(int(group.photos.size()), options);
    for (std::size_t i = 0; i < fit.images.size(); ++i)
        if (!solver.setPhoto(int(i), fit.images[i], fit.grids[i]))
            return false;
    if (!solver.solve())
        return false;
    fit.calibration = solver.calibration();
    fit.variances = solver.variances();
    for (std::size_t i = 0; i < fit.images.size(); ++i) {
        double w[3], t[3];
        fit.inliers.emplace_back();
        if (!solver.pose(int(i), w, t) || !solver.inliers(int(i), fit.inliers.back()))
            return false;
        // The pose maps board points into the camera; the photo keeps the camera's place on the
        // board: [Rᵀ | -Rᵀ t].
        matrix3<double> R;
        angleAxisToRotation(w, R, nullptr);
        Transform4 m{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[std::size_t(4 * r + c)] = R(c, r);
            m[std::size_t(4 * r + 3)] = -(R(0, r) * t[0] + R(1, r) * t[1] + R(2, r) * t[2]);
        }
        m[15] = 1;
        fit.poses.push_back(m);
    }
    return true;
}

// The camera's photo of one board at the pose, saved as a grey PNG.
bool saveBoardPhoto(const Calibration& camera, const BoardPose& pose, const QString& file) {
    const RenderedBoard board = renderBoards(camera, {pose});
    const QImage grey(board.pixels.data(), board.width, board.height, board.width, QImage::Format_Grayscale8);
    return grey.save(file, "PNG");
}

class LensCalibratedWindow : public LensGuiTest {};

TEST_F(LensCalibratedWindow, ReportPhotoAndOutputShowTheFitOfRenderedBoards) {
    Calibration camera;
    camera.width = 640;
    camera.height = 480;
    camera.fx = camera.fy = 560;
    camera.cx = 322;
    camera.cy = 238;
    camera.k1 = -0.15;
    camera.k2 = 0.04;
    PhotoChoosingUi ui;
    for (int i = 0; i < 4; ++i) {
        const double tilt = 0.5 * std::sin(0.9 * i + 0.5), axis = 1.3 * i;
        const QString file = QString::fromStdString(path("board" + std::to_string(i) + ".png"));
        ASSERT_TRUE(saveBoardPhoto(
            camera,
            boardPoseAt(camera, 320 + 30 * std::sin(1.7 * i), 240 + 20 * std::cos(2.3 * i), 11 + i % 2,
                        tilt * std::cos(axis), tilt * std::sin(axis), 0.2 * std::sin(2.1 * i)),
            file));
        ui.photos << file;
    }
    setLensUi(&ui);
    MainWindow window(*scene_);
    window.resize(1000, 700);
    window.show();
    window.outputPane()->show();
    Actions::instance()->addPhotos->trigger();
    ASSERT_TRUE(ui.warnings.empty());
    LensDocument& document = scene_->document();
    ASSERT_EQ(document.groups.size(), 1u);
    ASSERT_EQ(document.groups[0]->photos.size(), 4u);

    Fit fit;
    ASSERT_TRUE(scene_->run([&](ProgressCallback*) { return fitGroup(*document.groups[0], fit); }));
    const LensGroup& group = *document.groups[0];
    for (std::size_t i = 0; i < group.photos.size(); ++i) {
        LensPhoto& photo = *group.photos[i];
        for (std::size_t k = 0; k < fit.images[i].size(); ++k)
            photo.corners.push_back({{fit.grids[i][k].x, fit.grids[i][k].y, fit.grids[i][k].z},
                                     {fit.images[i][k].x, fit.images[i][k].y},
                                     fit.inliers[i][k] != 0});
        photo.transform = fit.poses[i];
        photo.calibration = fit.calibration;
    }
    auto report = std::make_shared<CalibrationReport>();
    CalibrationRecord record;
    record.width = group.width();
    record.height = group.height();
    record.focalLength = group.focalLength();
    record.layer = group.layer();
    record.value = fit.calibration;
    record.error = fit.variances;
    for (double* e : {&record.error.fx, &record.error.fy, &record.error.cx, &record.error.cy,
                      &record.error.k1, &record.error.k2, &record.error.k3})
        *e = std::sqrt(*e);
    report->records.push_back(record);
    document.setReport(report);
    QCoreApplication::processEvents();

    // The report: its one record, the fitted focal length, both plots with their curves.
    LensView& central = *window.centralView();
    auto* reportView = qobject_cast<ReportView*>(central.widget(0));
    ASSERT_NE(reportView, nullptr);
    EXPECT_EQ(reportView->recordCombo()->itemText(0), QStringLiteral("Unknown"));
    EXPECT_EQ(reportView->parameterTable()->topLevelItem(4)->text(1), QStringLiteral("Frame"));
    EXPECT_NEAR(reportView->parameterTable()->topLevelItem(5)->text(1).toDouble(), camera.fx, 2.0);
    // The radial displacement at the plot's last radius, 0.99 of half the width, as the true camera
    // has it: inwards, below zero.
    const double x = 0.99 * 320 / camera.fx, rho2 = x * x;
    EXPECT_NEAR(reportView->radialPlot()->samples().value.back(),
                (camera.k1 * rho2 + camera.k2 * rho2 * rho2) * x * camera.fx, 0.5);
    EXPECT_LT(reportView->radialPlot()->samples().value.back(), -1.0);
    // The residuals of the photos, average and RMS, below the image size.
    ReprojectionErrors errors;
    for (const LensPhotoPtr& photo : group.photos)
        errors.add(*photo);
    QTreeWidget& table = *reportView->parameterTable();
    ASSERT_EQ(table.topLevelItemCount(), 16);
    EXPECT_EQ(table.topLevelItem(2)->text(0), QStringLiteral("Average error (pix)"));
    EXPECT_EQ(table.topLevelItem(2)->text(1), QString::number(errors.mean(), 'g', 6));
    EXPECT_EQ(table.topLevelItem(3)->text(0), QStringLiteral("RMS error (pix)"));
    EXPECT_EQ(table.topLevelItem(3)->text(1), QString::number(errors.rms(), 'g', 6));
    EXPECT_GT(errors.rms(), errors.mean());
    EXPECT_LT(errors.rms(), 0.2);
    screenshot(window, QStringLiteral("lens_calibrated_report.png"));
    screenshot(*reportView, QStringLiteral("lens_report_view.png"));

    // The photo from the tree: corners with short residuals, the output of the fit.
    TreeWorkspace& tree = *window.photosPane()->tree();
    QTreeWidgetItem* item = tree.topLevelItem(0)->child(1);
    EXPECT_EQ(item->text(2), QString::number(fit.images[1].size()));
    tree.onItemActivated(item, 0);
    PhotoView* photoView = central.photoView();
    ASSERT_NE(photoView, nullptr);
    EXPECT_EQ(photoView->photo(), group.photos[1].get());
    EXPECT_EQ(central.tabText(central.currentIndex()), QStringLiteral("board1.png"));
    const QImage shot = screenshot(window, QStringLiteral("lens_calibrated_photo.png"));
    const QPoint corner = photoView->mapTo(
        &window, photoView->mapToWidget(float(fit.images[1][0].x), float(fit.images[1][0].y)));
    const QRgb drawn = shot.pixel(corner) & 0xffffff;
    EXPECT_TRUE(drawn == 0xff0000u || drawn == 0x0000ffu) << std::hex << drawn;
    const std::string output = window.outputPane()->textView()->toPlainText().toStdString();
    EXPECT_NE(output.find("lm opt: "), std::string::npos) << output;
    // The detector's stage times are no output of the program.
    EXPECT_EQ(output.find("corners hessian: "), std::string::npos) << output;
    screenshot(*window.outputPane(), QStringLiteral("lens_output_pane.png"));
    setLensUi(&ui_);
}

// Photos of one focal length but two sizes share a group; Calibrate refuses the group and says
// why in its box and in the Output pane, naming the photos whose size differs from the first's.
TEST_F(LensCalibratedWindow, MixedSizesAreRefusedNamingThePhotosOfTheOtherSize) {
    PhotoChoosingUi ui;
    for (const auto& [name, width, height] : {std::tuple<const char*, int, int>{"board0.png", 640, 480},
                                              {"board1.png", 640, 480},
                                              {"board2.png", 640, 480},
                                              {"wide0.png", 641, 481},
                                              {"board3.png", 640, 480},
                                              {"wide1.png", 641, 481}}) {
        Calibration camera = vgaCamera();
        camera.width = uint64_t(width);
        camera.height = uint64_t(height);
        const QString file = QString::fromStdString(path(name));
        ASSERT_TRUE(
            saveBoardPhoto(camera, boardPoseAt(camera, 0.5 * width, 0.5 * height, 11, 0.3, -0.2, 0.1), file));
        ui.photos << file;
    }
    setLensUi(&ui);
    MainWindow window(*scene_);
    window.resize(1000, 700);
    window.show();
    Actions::instance()->addPhotos->trigger();
    ASSERT_EQ(scene_->document().groups.size(), 1u);
    EXPECT_EQ(scene_->document().groups[0]->label(), "f unknown");
    ASSERT_EQ(scene_->document().groups[0]->photos.size(), 6u);
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->accept();
    });
    Actions::instance()->calibrate->trigger();
    const QString line = QStringLiteral(
        "cannot calibrate different image sizes: the group's first photo board0.png is 640x480; "
        "wide0.png is 641x481, wide1.png is 641x481");
    ASSERT_EQ(ui.warnings.size(), 1u);
    EXPECT_EQ(ui.warnings[0], QStringLiteral("Can't calibrate photos\n") + line);
    QCoreApplication::processEvents();
    const QStringList output = window.outputPane()->textView()->toPlainText().split(QLatin1Char('\n'));
    EXPECT_TRUE(output.contains(line)) << output.join(QLatin1Char('\n')).toStdString();
    for (const LensPhotoPtr& photo : scene_->document().groups[0]->photos)
        EXPECT_TRUE(photo->corners.empty());
    // The box as the program shows it, for a look.
    PlainMessageBox box(QMessageBox::Warning, QStringLiteral("Velmoro Lens"), ui.warnings[0], QMessageBox::Ok,
                        &window);
    box.show();
    QCoreApplication::processEvents();
    screenshot(box, QStringLiteral("lens_calibrate_refusal_box.png"));
    setLensUi(&ui_);
}

}  // namespace
}  // namespace lens
