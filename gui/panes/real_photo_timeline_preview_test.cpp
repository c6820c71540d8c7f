// The monstree photos added as two frames of six cameras: the second frame through the timeline
// pane's Add Frames action. The timeline steps and plays the frames, the preview follows the chosen
// camera and the active frame, and the console shows the program's output; screenshots of the
// three panes are saved under the build folder.
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimerEvent>

#include "commands/add_photos.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/preview_window.h"
#include "gui/panes/timeline_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/crash_report.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_timeline_preview_test {

// Saves a widget's picture and checks its size and that it is not one flat colour.
QImage screenshot(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents();
    const QImage shot = widget.grab().toImage();
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + name)) << name.toStdString();
    EXPECT_EQ(shot.size(), widget.size() * shot.devicePixelRatio()) << name.toStdString();
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20u) << name.toStdString();
    return shot;
}

// The part of a preview picture that holds the image (the top three quarters).
QImage imagePart(const QImage& shot) {
    return shot.copy(0, 0, shot.width(), shot.height() * 3 / 4);
}

TEST(RealPhotoTimelinePreview, FramesSteppedAndPreviewedWithTheConsoleOpen) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    initCrashState();
    {
        static QObject actionsParent;
        Actions::instance().setupActions(&actionsParent);
        Actions::instance().retranslateActions();
    }
    QSettings commandSettings(dir.filePath("commands.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(commandSettings);

    Scene scene;
    scene.setServices(&ui);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    workspace->setActiveChunk(chunk);
    scene.setWorkspace(workspace);
    ui.setWorkspace(workspace);

    ConsolePane console;
    console.resize(520, 240);
    console.show();
    TimelinePane timeline(scene);
    timeline.resize(420, 110);
    timeline.show();
    PreviewWindow preview(scene);
    preview.resize(320, 320);
    preview.show();

    // Frame 1: the first six photos, one camera each; frame 2 through the timeline's action.
    const std::vector<std::string> first(files.begin(), files.begin() + 6);
    const bool added = UIAddPhotos::addFiles(ui, chunk, first);
    for (const auto& message : ui.messages)
        ADD_FAILURE() << message.text.toStdString();
    ASSERT_TRUE(added) << ui.dialogsShown.size();
    QCoreApplication::processEvents();
    ASSERT_EQ(chunk->cameraCount(), 6u);
    EXPECT_EQ(timeline.frameLabel()->text(), "Frame: 1/1");
    EXPECT_FALSE(timeline.playAction()->isEnabled());
    QStringList second;
    for (std::size_t i = 6; i < 12; ++i)
        second << QString::fromStdString(files[i]);
    ui.fileAnswers.push_back(second);
    timeline.addFramesAction()->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(chunk->frameCount(), 2u);
    EXPECT_EQ(timeline.frameLabel()->text(), "Frame: 1/2");
    EXPECT_TRUE(timeline.playAction()->isEnabled());
    std::cout << "Added " << chunk->frameCount() << " frames of " << chunk->cameraCount() << " photos"
              << std::endl;

    // The photos pane's cache makes the thumbnails in the program; here they are made directly.
    for (std::size_t f = 0; f < 2; ++f)
        for (int key : {0, 1}) {
            const std::shared_ptr<Camera> camera = chunk->frameByKey(chunk->frameAt(f)->key())->camera(key);
            ASSERT_TRUE(camera && camera->photo());
            camera->setThumbnail(camera->photo()->createThumbnail(400, 400));
            ASSERT_TRUE(camera->thumbnail());
        }

    // The tree's current camera: one image per frame, turned upright (orientation 6).
    preview.openThumb(chunk->camera(0).get());
    ASSERT_TRUE(preview.waitForLoader(60000));
    std::vector<PreviewEntry> entries = preview.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const PreviewEntry& entry : entries) {
        EXPECT_TRUE(entry.loaded);
        EXPECT_EQ(entry.orientation, 6);
        EXPECT_EQ(entry.image.size(), QSize(150, 200));  // 200 x 150 from the 1600 x 1200 JPEG, turned
    }
    const QImage frameOne = screenshot(preview, "preview_window.png");

    // Stepping the timeline switches the preview to the other frame's photo without reloading.
    timeline.slider()->setValue(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(chunk->activeFrame(), 1u);
    EXPECT_EQ(timeline.frameLabel()->text(), "Frame: 2/2");
    const QImage frameTwo = screenshot(preview, "preview_window_frame2.png");
    EXPECT_NE(imagePart(frameOne), imagePart(frameTwo));
    EXPECT_EQ(preview.entries()[0].id, entries[0].id);

    // Playing loops back to the first frame.
    timeline.playAction()->trigger();
    ASSERT_NE(timeline.timerId(), 0);
    QTimerEvent tick(timeline.timerId());
    QCoreApplication::sendEvent(&timeline, &tick);
    QCoreApplication::processEvents();
    EXPECT_EQ(chunk->activeFrame(), 0u);
    EXPECT_EQ(imagePart(screenshot(preview, "preview_window.png")), imagePart(frameOne));
    screenshot(timeline, "timeline_pane.png");
    timeline.stopAction()->trigger();

    // Another camera chosen in the tree: the preview follows.
    preview.openThumb(chunk->camera(1).get());
    ASSERT_TRUE(preview.waitForLoader(60000));
    EXPECT_EQ(preview.camera(), chunk->camera(1));
    EXPECT_NE(imagePart(screenshot(preview, "preview_window_camera2.png")), imagePart(frameOne));

    EXPECT_TRUE(QString::fromUtf8(console.text()).contains("Added 2 frames of 6 photos\n"));
    screenshot(console, "console_pane_timeline.png");
    scene.setWorkspace(nullptr);
    initCrashState();
}

}  // namespace real_photo_timeline_preview_test
