// The program's main job end to end: chessboard photos added through the window, calibrated
// with the default options and saved as calibration XML, which gives the camera back.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>

#include <QEvent>
#include <QImage>
#include <QPushButton>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"
#include "foundation/utf8.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "lens/gui/calibrate_program_test_util.h"
#include "lens/gui/dialogs/calibrate_dialog.h"
#include "lens/gui/dialogs/progress_dialog.h"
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

// Yes to the question whether to cancel processing, as the other boxes the chooser's answer.
struct CancellingUi : ChoosingUi {
    int cancelQuestions = 0;
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        if (!text.startsWith(QStringLiteral("You are going to cancel processing.")))
            return ChoosingUi::question(parent, title, text, buttons, defaultButton);
        ++cancelQuestions;
        return QMessageBox::Yes;
    }
};

// Accepts the calibrate dialog with its options as they are once it is shown, as a person would
// press Ok.
struct AcceptCalibrateDialog : QObject {
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<CalibrateDialog*>(watched))
                QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
        return false;
    }
};

// Cancel pressed in the progress window while the photos are blank 1920 x 2160 frames (a lens cap)
// and answered Yes: the run ends within seconds, the project is as it was, and the user is told
// once that it was aborted. The screenshot shows the window after the cancel.
TEST_F(LensCalibrateProgram, CancelOnLargeBlankPhotosEndsTheRunAndChangesNothing) {
    constexpr int kPhotos = 8;
    QImage blank(1920, 2160, QImage::Format_Grayscale8);
    blank.fill(128);
    QStringList photos;
    for (int i = 0; i < kPhotos; ++i) {
        const QString file = QString::fromStdString(path("blank" + std::to_string(i) + ".png"));
        ASSERT_TRUE(blank.save(file));
        photos << file;
    }
    const QString screenshot =
        QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/lens_cancelled.png");
    const int code = runLensInChild(path("config"), [&](MainWindow& window) {
        CancellingUi ui;
        ui.photos = photos;
        setLensUi(&ui);
        Actions& actions = *Actions::instance();
        actions.addPhotos->trigger();
        Scene& scene = *Scene::instance();
        const LensDocument& document = scene.document();
        if (document.groups.size() != 1 || document.groups[0]->photos.size() != std::size_t(kPhotos))
            return 1;
        const bool modified = window.isModified();
        const CalibrationReportPtr report = document.report;
        auto* progress = window.findChild<ProgressDialog*>();
        if (!progress)
            return 2;
        // Cancel once the second photo is under way, as a person would press it in the progress
        // window; from then on the run has 10 s to end.
        QObject context;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] {
            std::fputs("the run went on 10 s after the cancel\n", stderr);
            std::fflush(stderr);
            _exit(3);
        });
        bool pressed = false;
        QObject::connect(&scene, &Scene::signal_progress, &context, [&](double percent) {
            if (pressed || percent < 100.0 / kPhotos || !progress->isVisible())
                return;
            pressed = true;
            progress->cancelButton()->click();
            deadline.start(10000);
        });
        AcceptCalibrateDialog accept;
        qApp->installEventFilter(&accept);
        actions.calibrate->trigger();
        qApp->removeEventFilter(&accept);
        deadline.stop();
        window.resize(900, 600);
        window.grab().save(screenshot);
        setLensUi(nullptr);
        if (!pressed || ui.cancelQuestions != 1)
            return 4;
        if (ui.shown != QStringList{QStringLiteral("Aborted by user")}) {
            std::fprintf(stderr, "boxes: %s\n", ui.shown.join(QStringLiteral(" | ")).toUtf8().constData());
            return 5;
        }
        if (document.report != report || window.isModified() != modified || !scene.isIdle())
            return 6;
        for (const LensPhotoPtr& photo : document.groups[0]->photos)
            if (!photo->corners.empty())
                return 7;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(QImage(screenshot).isNull());
}

}  // namespace
}  // namespace lens
