/*
 * The tests show the properties dialog on a site of a real scene and check both the controls and
 * the site's track. One runs a table of tracks through show and accept; the other loads track
 * files through the button, with the fake services answering the chooser and recording the
 * warnings. Showing comes before any check of the controls, since that is when they are filled.
 */
#include "viewer/gui/properties_dialog.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QToolButton>

#include "foundation/startup/test_paths.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/scene/camera_track.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/site.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

QString writeTrack(gui_test::FakeUi& ui, const QString& name, const std::string& lines) {
    const QString path = ui.folder.filePath(name);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the dialog reads it.
    std::ofstream(path.toStdString()) << lines;
    return path;
}

// Each line is a time, a position and a rotation quaternion, so the path goes from x = 0 at time 0
// to x = 5 at time 2.
const char* const kTwoPoses = "0 0 0 10 0 0 0 1\n2 5 0 10 0 0 0 1\n";

}  // namespace

TEST(ViewerPropertiesDialog, TheLoopBoxFollowsTheTrackAndAcceptingSetsItsMode) {
    gui_test::application();
    viewer::Scene scene;
    const auto site = scene.addSite();
    gui_test::FakeUi ui;
    // Each row gives the track's state before, what the dialog shows, the box at accepting and the
    // mode after. In the last row a swinging track (2) shows unchecked, is then checked and ends
    // up looping (1).
    const struct {
        bool hasTrack;
        std::string label;
        int loop;
        QString shown;
        bool enabled, checked;
        bool checkOnAccept;
        int loopAfter;  // -1: no track after accepting
    } cases[] = {
        {false, "", 0, "", false, false, true, -1},
        {true, "", 1, "untitled.path", true, true, true, 1},
        {true, "tour.path", 0, "tour.path", true, false, false, 0},
        // A swinging track shows unchecked and stops when accepted so.
        {true, "swing.path", 2, "swing.path", true, false, false, 0},
        {true, "swing.path", 2, "swing.path", true, false, true, 1},
    };
    for (const auto& c : cases) {
        std::shared_ptr<viewer::CameraTrack> track;
        if (c.hasTrack) {
            track = std::make_shared<viewer::CameraTrack>();
            track->setLabel(c.label);
            track->setLoopMode(c.loop);
        }
        // The site is shared by all rows, so the track is replaced each time; for the row without
        // one this null clears it.
        site->setCameraTrack(track);
        viewer::PropertiesDialog dialog(ui);
        dialog.site = site.get();
        dialog.show();
        EXPECT_EQ(dialog.editTrack()->text(), c.shown) << c.label;
        EXPECT_EQ(dialog.checkLoopTrack()->isEnabled(), c.enabled) << c.label;
        EXPECT_EQ(dialog.checkLoopTrack()->isChecked(), c.checked) << c.label;
        // setChecked() works on a disabled box too. The first row uses that to show that accepting
        // a checked box without a track creates none.
        dialog.checkLoopTrack()->setChecked(c.checkOnAccept);
        dialog.accept();
        if (c.loopAfter < 0) {
            EXPECT_EQ(site->cameraTrack(), nullptr);
        } else {
            // The same object must still be there: accepting changes its mode and does not replace
            // it.
            ASSERT_EQ(site->cameraTrack(), track);
            EXPECT_EQ(track->loopMode(), c.loopAfter) << c.label;
        }
    }
}

TEST(ViewerPropertiesDialog, ALoadedTrackLoopsAsCheckedAndABadFileKeepsTheTrack) {
    gui_test::application();
    viewer::Scene scene;
    const auto site = scene.addSite();
    gui_test::FakeUi ui;
    viewer::PropertiesDialog dialog(ui);
    dialog.title = "Tür";
    dialog.site = site.get();
    dialog.show();
    EXPECT_EQ(dialog.editTitle()->text(), QString::fromUtf8("Tür"));

    // Cancelling the file chooser changes nothing.
    dialog.buttonLoadTrack()->click();
    ASSERT_EQ(ui.openCalls.size(), 1u);
    EXPECT_EQ(ui.openCalls[0].folderKey, "project");
    EXPECT_EQ(ui.openCalls[0].filter, "Camera Path (*.path)");
    EXPECT_EQ(site->cameraTrack(), nullptr);

    // Title and box are changed before the load, because loading refills the controls and must
    // lose neither.
    dialog.editTitle()->setText("Typed");
    dialog.checkLoopTrack()->setChecked(true);
    ui.openAnswer = {writeTrack(ui, "flight.path", kTwoPoses)};
    dialog.buttonLoadTrack()->click();
    const std::shared_ptr<viewer::CameraTrack> loaded = site->cameraTrack();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->loopMode(), 1);
    EXPECT_EQ(dialog.editTrack()->text(), "flight.path");
    EXPECT_TRUE(dialog.checkLoopTrack()->isEnabled());
    EXPECT_EQ(dialog.editTitle()->text(), "Typed");
    EXPECT_TRUE(ui.boxes.empty());

    ui.openAnswer = {writeTrack(ui, "bad.path", "not a pose\n")};
    dialog.buttonLoadTrack()->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Can't load camera path");
    EXPECT_EQ(ui.boxes[0].title, "Velmoro Viewer");
    // Comparing pointers shows that the old track itself stayed, not a copy or a half-read new
    // one.
    EXPECT_EQ(site->cameraTrack(), loaded);
    EXPECT_EQ(dialog.editTrack()->text(), "flight.path");

    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(shot.save(QDir(LUMAK_SCREENSHOT_DIR).filePath("viewer_properties_dialog.png")));
    EXPECT_EQ(shot.size(), dialog.size());
    EXPECT_GE(shot.width(), 400);
    int differing = 0;
    // Every second pixel both ways is compared with the corner; at 400 by 180 that makes 200 * 90
    // = 18000 samples.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            differing += shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_GT(differing, 100) << "blank dialog";
}
