// The program's main job end to end: chessboard photos added through the window, calibrated
// with the default options and saved as calibration XML, which gives the camera back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>

#include <QImage>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"
#include "foundation/utf8.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "lens/gui/calibrate_program_test_util.h"
#include "project/calibration_xml.h"

namespace lens {
namespace {

// The camera and boards of the corner detection's own rendered-board test: 640 x 480, the board
// over the image centre, tilted by up to 40 degrees.
Calibration programCamera() {
    return vgaCamera();
}

class LensCalibrateProgram : public TempFolderTest {};

TEST_F(LensCalibrateProgram, RenderedChessboardPhotosGiveTheirCameraBack) {
    const Calibration camera = programCamera();
    QStringList photos;
    for (int i = 0; i < 12; ++i) {
        const double u = 320 + 50 * std::sin(1.7 * i), v = 240 + 40 * std::cos(2.3 * i);
        const double tilt = 0.7 * std::sin(0.8 * i + 0.4);
        const RenderedBoard board =
            renderBoards(camera, {boardPoseAt(camera, u, v, 9.5 + i % 3, tilt, 0.7 * std::cos(1.1 * i) * 0.8,
                                              0.3 * std::sin(2.1 * i))});
        QImage image(board.pixels.data(), board.width, board.height, board.width, QImage::Format_Grayscale8);
        const QString file = QString::fromStdString(path("board" + std::to_string(i) + ".png"));
        ASSERT_TRUE(image.save(file));
        photos << file;
    }
    const std::string xml = path("lens.xml");
    const int code = calibrateThroughWindow(
        path("config"), photos, xml, true,
        QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/lens_calibrated_window.png"));
    ASSERT_EQ(code, 0);

    utf8::ifstream stream(xml.c_str());
    Calibration fit;
    ASSERT_TRUE(readCalibrationXml(stream, fit));
    const ImagePoint corner(0.0, 0.0);
    const ImagePoint fitted = fit.undistortPoint(corner), truth = camera.undistortPoint(corner);
    const double fittedShift = std::hypot(fitted.u, fitted.v), trueShift = std::hypot(truth.u, truth.v);
    std::cout << "          saved      truth\n"
              << "fx     " << fit.fx << "    " << camera.fx << "\n"
              << "fy     " << fit.fy << "    " << camera.fy << "\n"
              << "cx     " << fit.cx << "    " << camera.cx << "\n"
              << "cy     " << fit.cy << "    " << camera.cy << "\n"
              << "corner " << fittedShift << "    " << trueShift << " px displaced" << std::endl;
    EXPECT_EQ(fit.width, 640u);
    EXPECT_EQ(fit.height, 480u);
    EXPECT_NEAR(fit.fx, camera.fx, camera.fx * 0.002);
    EXPECT_NEAR(fit.fy, camera.fy, camera.fy * 0.002);
    EXPECT_NEAR(fit.cx, camera.cx, 1.0);
    EXPECT_NEAR(fit.cy, camera.cy, 1.0);
    EXPECT_NEAR(fittedShift, trueShift, 0.3);

    const QImage shot(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                      QStringLiteral("/lens_calibrated_window.png"));
    EXPECT_EQ(shot.size(), QSize(900, 600));
    bool varied = false;
    for (int y = 0; y < shot.height() && !varied; y += 5)
        for (int x = 0; x < shot.width() && !varied; x += 5)
            varied = shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_TRUE(varied);
}

// Five photos through the window, the second a file cut short: it is named in the Report's photos
// without a board with why, the four others are calibrated, and no box interrupts.
TEST_F(LensCalibrateProgram, APhotoCutShortIsNamedInTheReportAndTheOthersAreCalibrated) {
    const Calibration camera = programCamera();
    QStringList photos;
    for (int i = 0; i < 5; ++i) {
        const double u = 320 + 50 * std::sin(1.7 * i), v = 240 + 40 * std::cos(2.3 * i);
        const RenderedBoard board = renderBoards(
            camera, {boardPoseAt(camera, u, v, 9.5 + i % 3, 0.5 * std::sin(0.8 * i + 0.4), 0.3, 0.2)});
        QImage image(board.pixels.data(), board.width, board.height, board.width, QImage::Format_Grayscale8);
        const QString file =
            QString::fromStdString(path("board" + std::to_string(i) + (i == 1 ? ".jpg" : ".png")));
        ASSERT_TRUE(image.save(file));
        photos << file;
    }
    // The header stays, so that the photo is added; half its pixels are cut off.
    std::filesystem::resize_file(photos[1].toStdString(),
                                 std::filesystem::file_size(photos[1].toStdString()) / 2);
    const int code = runLensInChild(path("config"), [&](MainWindow&) {
        ChoosingUi ui;
        ui.photos = photos;
        setLensUi(&ui);
        Actions& actions = *Actions::instance();
        actions.addPhotos->trigger();
        const LensDocument& document = Scene::instance()->document();
        if (document.groups.size() != 1 || document.groups[0]->photos.size() != 5)
            return 1;
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->accept();
        });
        actions.calibrate->trigger();
        setLensUi(nullptr);
        if (!ui.shown.isEmpty() || !document.report || document.report->calibratedCount() != 1)
            return 2;
        const std::vector<std::string>& missed = document.report->records[0].noBoard;
        if (missed != std::vector<std::string>{"board1.jpg: can't load image: the file cannot be decoded "
                                               "(damaged or cut short)"})
            return 3;
        for (int i = 0; i < 5; ++i)
            if (document.groups[0]->photos[std::size_t(i)]->corners.empty() != (i == 1))
                return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace lens
