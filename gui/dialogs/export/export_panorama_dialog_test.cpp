/*
 * Drives the panorama dialog and its preview thread from turning the orientation to the exported
 * picture. Tests that need no pixels give the dialog a stub renderer. The later ones blend real
 * photos through renderPreview and compare the result with what the label shows. The renderer runs
 * on the preview thread while the label changes on the GUI thread, so counters shared with a stub
 * are atomic and waitFor keeps the event loop turning. Tests that build a dialog call
 * shell_test::application() first, because a widget needs a running QApplication.
 */
#include "gui/dialogs/export/export_panorama_dialog.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/shell_test_application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "exports/export_tasks.h"
#include "foundation/image.h"
#include "foundation/progress.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "processing/dense/testing/rendered_scene.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build defines no directory: the screenshots then land in the working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace export_panorama_dialog_test {

using Orientation = ExportPanoramaDialog::Orientation;

// The tolerance lets through the rounding residue of a right angle, such as the 6e-17 that
// std::cos gives for half of pi, but no wrong entry, which would be off by 1.
void expectIdentity(const Orientation& m) {
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(m[k], ExportPanoramaDialog::kIdentity[k], 1e-15) << k;
}

TEST(ExportPanoramaDialog, OppositeTurnsAndFourEqualTurnsGiveTheIdentity) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        expectIdentity(ExportPanoramaDialog::turned(
            ExportPanoramaDialog::turned(ExportPanoramaDialog::kIdentity, axis, +1), axis, -1));
        // Four turns of 90 degrees make 360, so each direction has to return to the start by
        // itself. A wrong sign that the opposite turn above would cancel is not hidden here
        // either.
        for (int sign : {+1, -1}) {
            Orientation m = ExportPanoramaDialog::kIdentity;
            for (int i = 0; i < 4; ++i)
                m = ExportPanoramaDialog::turned(m, axis, sign);
            expectIdentity(m);
        }
    }
    // The turns of the buttons, by their rotation's rows: Up is +90 about X, Left -90 about Y,
    // Rotate Left +90 about Z.
    const Orientation up = ExportPanoramaDialog::turned(ExportPanoramaDialog::kIdentity, 0, +1);
    // Entries are stored row by row, so index 5 is row 1, column 2 and index 7 is row 2, column 1:
    // for +90 degrees about X these hold -sin and +sin, hence -1 and 1.
    EXPECT_NEAR(up[5], -1, 1e-15);
    EXPECT_NEAR(up[7], 1, 1e-15);
    const Orientation left = ExportPanoramaDialog::turned(ExportPanoramaDialog::kIdentity, 1, -1);
    // About Y the sine stands at index 2 with a plus and at index 6 with a minus. With -90 degrees
    // the sine is -1, which gives -1 and 1.
    EXPECT_NEAR(left[2], -1, 1e-15);
    EXPECT_NEAR(left[6], 1, 1e-15);
    const Orientation rotateLeft = ExportPanoramaDialog::turned(ExportPanoramaDialog::kIdentity, 2, +1);
    EXPECT_NEAR(rotateLeft[1], -1, 1e-15);
    EXPECT_NEAR(rotateLeft[3], 1, 1e-15);

    shell_test::application();
    // The stub ignores its arguments and returns a null image at once, so the clicks test only the
    // orientation.
    ExportPanoramaDialog dialog(nullptr, [](auto&&...) { return QImage(); });
    dialog.buttonUp->click();
    dialog.buttonDown->click();
    expectIdentity(dialog.orientation);
    // One dialog serves all six buttons, and each starts from the identity that the four clicks of
    // the one before it left behind.
    for (QToolButton* button : {dialog.buttonLeft, dialog.buttonRight, dialog.buttonRotateLeft,
                                dialog.buttonRotateRight, dialog.buttonUp, dialog.buttonDown}) {
        for (int i = 0; i < 4; ++i)
            button->click();
        expectIdentity(dialog.orientation);
    }
}

// A blender that reports progress until released, and paints its image with the orientation's
// first row so that the preview shown tells which request it served.
struct BlockingBlender {
    // Written by the test and polled by the renderer on the preview thread; until it is true a
    // blend can only end by cancellation.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    // Counts only blends that left the loop through release. A cancelled one leaves by the
    // exception from progress and is counted in started alone.
    std::atomic<int> finished{0};

    // The returned function keeps a pointer to this object, so the blender has to outlive the
    // dialog. The tests declare it first, which destroys it last.
    ExportPanoramaThread::Renderer renderer() {
        return [this](const std::shared_ptr<Frame>&, std::int32_t, const Orientation& m,
                      ProgressCallback* progress) {
            ++started;
            while (!release) {
                // This call is the cancellation point: without it a stale blend would spin until
                // release and could never be replaced.
                progress->progress(0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++finished;
            QImage image(ExportPanoramaThread::kPreviewWidth, ExportPanoramaThread::kPreviewHeight,
                         QImage::Format_RGB888);
            // Maps the entries -1, 0 and 1 to 0, 100 and 200; lround drops the residue of the
            // turns. A first row of (-1, 0, 0) paints (0, 100, 100).
            image.fill(QColor(static_cast<int>(std::lround(m[0] + 1)) * 100,
                              static_cast<int>(std::lround(m[1] + 1)) * 100,
                              static_cast<int>(std::lround(m[2] + 1)) * 100));
            return image;
        };
    }
};

// Runs the event loop until the condition holds or ten seconds have passed. Sleeping instead would
// block the GUI thread, and a preview sent to it would never reach the label. The condition is
// read once more at the end, so a timeout returns false and fails the caller's assertion.
bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

TEST(ExportPanoramaDialog, ANewRequestCancelsTheStaleBlendAndOnlyTheNewestIsShown) {
    shell_test::application();
    BlockingBlender blender;
    ExportPanoramaDialog dialog(nullptr, blender.renderer());
    dialog.buttonRotateLeft->click();  // first row (0, -1, 0)
    // The first blend must already be running. Otherwise the second click would merely replace a
    // waiting request, and started would never reach 2.
    ASSERT_TRUE(waitFor([&] { return blender.started == 1; }));
    EXPECT_EQ(dialog.labelPreview->text(), "Updating preview...");
    dialog.buttonRotateLeft->click();  // first row (-1, 0, 0)
    ASSERT_TRUE(waitFor([&] { return blender.started == 2; }));
    // Released only after the second blend has begun. One thread runs them in turn, so the first
    // must have ended by cancellation, which is why finished is 1 below and not 2.
    blender.release = true;
    ASSERT_TRUE(waitFor([&] { return !dialog.labelPreview->pixmap().isNull(); }));
    EXPECT_EQ(blender.finished, 1);
    const QImage shown = dialog.labelPreview->pixmap().toImage();
    EXPECT_EQ(shown.size(), QSize(ExportPanoramaThread::kPreviewWidth, ExportPanoramaThread::kPreviewHeight));
    // The second request's first row (-1, 0, 0) gives this colour; the stale one, (0, -1, 0),
    // would have painted (100, 0, 100).
    EXPECT_EQ(QColor(shown.pixel(0, 0)), QColor(0, 100, 100));
}

TEST(ExportPanoramaDialog, TheDestructorWaitsForTheBlendInProgress) {
    shell_test::application();
    BlockingBlender blender;
    auto dialog = std::make_unique<ExportPanoramaDialog>(nullptr, blender.renderer());
    dialog->buttonUp->click();
    ASSERT_TRUE(waitFor([&] { return blender.started == 1; }));
    // The release has to come from another thread, because this one is blocked in the dialog's
    // destructor. The delay of 200 ms lets the destructor start while the blend is still held.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        blender.release = true;
    });
    dialog.reset();
    // The blend was not cancelled: it ran to its end before the dialog was gone.
    EXPECT_EQ(blender.finished, 1);
    // Joined before the locals go: destroying a joinable std::thread terminates the program, and
    // the thread still refers to blender.
    releaser.join();
}

TEST(ExportPanoramaDialog, WithoutGroupsNothingIsRequestedAndTheLabelKeepsItsText) {
    shell_test::application();
    // Atomic because the renderer would be called on the preview thread.
    std::atomic<int> calls{0};
    ExportPanoramaDialog dialog(nullptr, [&](auto&&...) {
        ++calls;
        return QImage();
    });
    dialog.chunk = Chunk::create();
    dialog.chunk->addFrame();
    dialog.fileTemplate = "{group}-{frame}.jpg";
    dialog.show();
    QApplication::processEvents();
    // Gives a preview requested by mistake the time to reach the renderer, so that the zero count
    // below means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), "Export Panorama");
    EXPECT_EQ(dialog.comboGroup->count(), 0);
    EXPECT_EQ(dialog.labelPreview->text(), "Preview");
    EXPECT_EQ(calls, 0);
    // No groups of the task: the targets are the chunk and the workspace, the template editable.
    EXPECT_EQ(dialog.comboTarget->count(), 2);
    // The entry data is the target number, not the index: without the "Selected groups" entry,
    // index 0 holds target 1 and index 1 holds target 2.
    EXPECT_EQ(dialog.comboTarget->currentData().toInt(), 1);
    EXPECT_TRUE(dialog.editTemplate->isEnabled());
    EXPECT_EQ(dialog.editTemplate->text(), "{group}-{frame}.jpg");
    // The chunk has a single frame, so there is no choice of frames to show; the next test has
    // three and sees the group.
    EXPECT_TRUE(dialog.groupFrames->isHidden());

    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/export_panorama_dialog.png"));
    // The grabbed image is measured in device pixels and kWidth in logical ones: at a ratio of 2
    // the width is 820.
    EXPECT_EQ(shot.width(), ExportPanoramaDialog::kWidth * shot.devicePixelRatio());
    // Samples every second pixel both ways; a blank or unpainted dialog would show only a few
    // colours.
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 10u);

    // Index 1 carries target 2, the entire workspace, which accept has to store.
    dialog.comboTarget->setCurrentIndex(1);
    dialog.editTemplate->setText("pano-{frame}.jpg");
    dialog.accept();
    EXPECT_EQ(dialog.target, 2);
    EXPECT_EQ(dialog.fileTemplate, "pano-{frame}.jpg");
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

TEST(ExportPanoramaDialog, OneSelectedGroupDisablesTheTemplateUntilAnotherTargetIsChosen) {
    shell_test::application();
    ExportPanoramaDialog dialog(nullptr, [](auto&&...) { return QImage(); });
    dialog.chunk = Chunk::create();
    for (int i = 0; i < 3; ++i)
        dialog.chunk->addFrame();
    // The chunk has no group 7; a key in the set is enough to bring up the "Selected groups"
    // entry.
    dialog.groupKeys = {7};
    dialog.show();
    QApplication::processEvents();
    ASSERT_EQ(dialog.comboTarget->count(), 3);
    EXPECT_EQ(dialog.comboTarget->itemText(0), "Selected groups");
    EXPECT_FALSE(dialog.editTemplate->isEnabled());
    // With three entries the index equals the target, so this picks the active chunk.
    dialog.comboTarget->setCurrentIndex(1);
    EXPECT_TRUE(dialog.editTemplate->isEnabled());
    EXPECT_FALSE(dialog.groupFrames->isHidden());
    dialog.groupFrames->customRange->setChecked(true);
    // The typed numbers count from 1 and the stored ones from 0: 2-3 becomes 1 and 2, while 9 is
    // dropped because the chunk has only three frames.
    dialog.groupFrames->rangeEdit->setText("2-3,9");
    dialog.accept();
    EXPECT_EQ(dialog.target, 1);
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{1, 2}));
}

// A station of six 64 x 48 photos 60 degrees apart about the vertical, in group key 3 ("Station
// 1"), and a folder group key 4 holding no camera.
struct SmallStation {
    // Holds the photo files, which the renderer reads by path, so the station has to live as long
    // as anything renders it.
    QTemporaryDir dir;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<std::shared_ptr<CameraBase>> bases;

    SmallStation() {
        const auto frame = chunk->addFrame();
        auto sensor = chunk->addSensorWithKey(0);
        sensor->setResolution(64, 48);
        sensor->setType(Calibration::Frame);
        Calibration K = initCalibration(Calibration::Frame, 64, 48);
        // A focal length of 40 over a width of 64 gives a view of 2 * atan(32 / 40), about 77
        // degrees. Photos 60 degrees apart thus overlap by some 17 degrees and leave no gap along
        // the horizon.
        K.fx = K.fy = 40;
        sensor->setUserCalibration(K);
        sensor->setCalibration(K);
        auto group = chunk->addCameraGroupWithKey(3);
        group->setType(CameraGroup::Station);
        group->setLabel("Station 1");
        chunk->addCameraGroupWithKey(4)->setType(CameraGroup::Folder);
        for (int i = 0; i < 6; ++i) {
            image<unsigned char> photo(64, 48, 3);
            photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
            // A gradient that differs by photo, column and channel, so that the turned and
            // unturned previews cannot look alike. The cast wraps past 255: photo 5 at x = 63 in
            // channel 2 gives 200 + 126 + 60 = 386, stored as 130.
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    for (int c = 0; c < 3; ++c)
                        photo.row(y)[3 * x + c] = static_cast<unsigned char>(40 * i + 2 * x + c * 30);
            const std::string path = dir.filePath(QString("photo_%1.png").arg(i)).toStdString();
            // EXPECT and not ASSERT, since the ASSERT macros return from the function and cannot
            // be used in a constructor.
            EXPECT_TRUE(saveImage(path, photo));
            auto base = chunk->addCameraWithKey(i);
            base->setSensor(sensor);
            base->setGroup(group);
            const double a = i * M_PI / 3;
            matrix4d T;
            // A turn about Y that takes the z axis to (sin a, 0, cos a): for i = 1 this is about
            // (0.87, 0, 0.5).
            T(0, 0) = std::cos(a);
            T(0, 2) = std::sin(a);
            T(2, 0) = -std::sin(a);
            T(2, 2) = std::cos(a);
            T(1, 1) = 1;
            T(3, 3) = 1;
            base->setTransform(T);
            auto ph = std::make_shared<Photo>();
            ph->setPath(path);
            // The photo belongs to the frame's camera, while sensor, group and transform sit on
            // the base that the frames share.
            frame->camerasByKeys({i}).at(0)->setPhoto(ph);
            bases.push_back(base);
        }
    }
};

TEST(ExportPanoramaThread, RendersTheStationsEnabledAlignedCamerasOnly) {
    SmallStation s;
    const auto frame = s.chunk->frame();
    // Called straight on the test's thread, without a dialog; a null progress means that nothing
    // can cancel it.
    const QImage preview =
        ExportPanoramaThread::renderPreview(frame, 3, ExportPanoramaDialog::kIdentity, nullptr);
    ASSERT_FALSE(preview.isNull());
    EXPECT_EQ(preview.size(),
              QSize(ExportPanoramaThread::kPreviewWidth, ExportPanoramaThread::kPreviewHeight));
    EXPECT_EQ(preview.format(), QImage::Format_RGB888);
    std::set<QRgb> colours;
    // Takes 96 samples from the middle row, which the ring of photos covers all round.
    for (int x = 0; x < preview.width(); x += 4)
        colours.insert(preview.pixel(x, preview.height() / 2));
    EXPECT_GT(colours.size(), 20u) << "the horizon row is covered by the photos";

    // Nothing to blend: no frame, a key of no group, a folder group; then every camera disabled.
    EXPECT_TRUE(
        ExportPanoramaThread::renderPreview(nullptr, 3, ExportPanoramaDialog::kIdentity, nullptr).isNull());
    EXPECT_TRUE(
        ExportPanoramaThread::renderPreview(frame, 9, ExportPanoramaDialog::kIdentity, nullptr).isNull());
    EXPECT_TRUE(
        ExportPanoramaThread::renderPreview(frame, 4, ExportPanoramaDialog::kIdentity, nullptr).isNull());
    // Comes last because it changes the station for good: the group is still valid, but no camera
    // in it may be used.
    for (const auto& base : s.bases)
        base->setEnabled(false);
    EXPECT_TRUE(
        ExportPanoramaThread::renderPreview(frame, 3, ExportPanoramaDialog::kIdentity, nullptr).isNull());
}

TEST(ExportPanoramaDialog, ShowsTheFirstStationsPreviewAndTheTurnedOneAfterAButton) {
    shell_test::application();
    SmallStation s;
    ExportPanoramaDialog dialog;
    dialog.chunk = s.chunk;
    dialog.show();
    // The chunk has two groups, but the folder with key 4 is not offered.
    ASSERT_EQ(dialog.comboGroup->count(), 1);
    EXPECT_EQ(dialog.comboGroup->itemText(0), "Station 1");
    ASSERT_TRUE(waitFor([&] { return !dialog.labelPreview->pixmap().isNull(); }));
    // Passing through a pixmap can change the pixel format, and QImages of different formats never
    // compare equal, so both sides are brought to RGB888.
    const QImage first = dialog.labelPreview->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(first, ExportPanoramaThread::renderPreview(s.chunk->frame(), 3, ExportPanoramaDialog::kIdentity,
                                                         nullptr));
    dialog.buttonRotateRight->click();
    // Checked before any event runs: the click itself clears the old picture, so the next wait
    // cannot be satisfied by the stale preview.
    EXPECT_TRUE(dialog.labelPreview->pixmap().isNull());
    ASSERT_TRUE(waitFor([&] { return !dialog.labelPreview->pixmap().isNull(); }));
    const QImage turned = dialog.labelPreview->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(turned, ExportPanoramaThread::renderPreview(s.chunk->frame(), 3, dialog.orientation, nullptr));
    EXPECT_NE(turned, first);
    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/export_panorama_dialog_preview.png"));
}

// The mean colour of the image's first row.
std::array<double, 3> firstRowMean(const QImage& image) {
    // Fixes the layout at three bytes a pixel in the order red, green, blue, which the index 3 * x
    // + c relies on.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::array<double, 3> mean{};
    const uchar* row = rgb.constScanLine(0);
    for (int x = 0; x < rgb.width(); ++x)
        for (int c = 0; c < 3; ++c)
            mean[std::size_t(c)] += row[3 * x + c];
    for (double& m : mean)
        m /= rgb.width();
    return mean;
}

// The rendered scene's spherical camera as a station: turned up a quarter in the dialog, its
// preview has the ground in its first row where the unturned one has the empty sky, and the
// exported panorama has the photo's size and the turned preview's first row.
TEST(ExportPanoramaDialog, RenderedSphericalStationTurnedInTheDialogIsExportedAsPreviewed) {
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    dense_testing::SceneSettings settings;
    settings.width = 160;
    settings.height = 120;
    settings.frameCameras = 2;
    settings.sphericalCamera = true;
    settings.sphericalWidth = 512;
    const dense_testing::RenderedScene scene = dense_testing::renderScene(settings, dir.path().toStdString());
    // The spherical camera comes after the two frame cameras; the assertion below guards that
    // order.
    const std::shared_ptr<Camera> spherical = scene.cameras.back();
    ASSERT_EQ(spherical->base()->calibration().type, Calibration::Spherical);
    const std::shared_ptr<CameraGroup> station = scene.chunk->addCameraGroupWithKey(7);
    station->setType(CameraGroup::Station);
    station->setLabel("Station");
    // The station holds this one camera, so the preview comes from the spherical photo alone.
    spherical->base()->setGroup(station);

    ExportPanoramaDialog dialog;
    dialog.chunk = scene.chunk;
    dialog.show();
    ASSERT_EQ(dialog.comboGroup->count(), 1);
    ASSERT_TRUE(waitFor([&] { return !dialog.labelPreview->pixmap().isNull(); }));
    const QImage upright = dialog.labelPreview->pixmap().toImage();
    dialog.buttonUp->click();
    ASSERT_TRUE(waitFor([&] { return !dialog.labelPreview->pixmap().isNull(); }));
    const QImage turned = dialog.labelPreview->pixmap().toImage();
    ASSERT_TRUE(
        dialog.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/export_panorama_dialog_sphere.png"));
    EXPECT_EQ(turned.size(),
              QSize(ExportPanoramaThread::kPreviewWidth, ExportPanoramaThread::kPreviewHeight));
    dialog.accept();

    const std::array<double, 3> sky = firstRowMean(upright), ground = firstRowMean(turned);
    // Sums the differences of the three channels, so the rows must differ by more than 20 levels a
    // channel on average.
    EXPECT_GT(std::abs(ground[0] - sky[0]) + std::abs(ground[1] - sky[1]) + std::abs(ground[2] - sky[2]), 60)
        << "the turn moves the ground to the first row";

    TaskExportPanorama task;
    task.path = dir.filePath("{group}.jpg").toStdString();
    // Hands over the orientation left by the Up button, so preview and export are turned alike.
    std::copy(dialog.orientation.begin(), dialog.orientation.end(), task.rotation);
    // Keeps the task's output for the failure message. The capture is ended before the assertion,
    // which could otherwise return with it still active.
    testing::internal::CaptureStdout();
    const bool exported = task.applyToFrame(scene.frame, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(exported) << log;
    // The template "{group}.jpg" with the label "Station" gives this name.
    const QImage panorama(dir.filePath("Station.jpg"));
    ASSERT_FALSE(panorama.isNull());
    EXPECT_EQ(panorama.size(), QSize(settings.sphericalWidth, settings.sphericalWidth / 2));
    const std::array<double, 3> written = firstRowMean(panorama);
    // The tolerance allows for the different widths, 384 in the preview and 512 in the export, and
    // for the losses of JPEG.
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(written[c], ground[c], 12) << c;
}

}  // namespace export_panorama_dialog_test
