#include "viewer/gui/viewer_ui.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "foundation/startup/test_paths.h"
#include "gui/shell/platform_file_dialog_test_util.h"
#include "viewer/gui/gui_test_support.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace viewer_ui_test {

// The platform's dialogs of the viewer as a user meets them: a remembered folder that is gone is
// not offered as the name, the playlist's own name is, and a name typed bare is saved with the
// extension of the filter in use.
TEST(WidgetViewerUi, PlatformDialogsOfferNoFolderAsANameAndGiveBareNamesTheFiltersExtension) {
    gui_test::application();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    viewer::WidgetViewerUi ui;
    const QString root = home.path();
    const QString playlist = "3D Viewer Playlist (*.3dv)";
    const QString converted = "Lumakorde Tiled Model (*.tls);;PhotoMesh Layer (*.zip)";
    const struct {
        QString filter, selected, defaultName, typed, offered, saved;
    } cases[] = {
        {playlist, "", "", "tour", "", root + "/tour.3dv"},
        {playlist, "", "tour.3dv", "tour", "tour.3dv", root + "/tour.3dv"},
        {converted, "PhotoMesh Layer (*.zip)", "", "layer", "", root + "/layer.zip"},
        {playlist, "", "", "notes.txt", "", root + "/notes.txt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ui.settings()->setValue("folders/project", root + "/gone/Documents");
        const platform_file_dialog_test::Answer answer(
            c.typed, c.selected,
            QString(LUMAK_SCREENSHOT_DIR) + QString("/viewer_save_dialog_%1.png").arg(++n));
        EXPECT_EQ(ui.chooseSaveFile(nullptr, "Save File", "project", c.filter, nullptr, c.defaultName),
                  c.saved);
        ASSERT_TRUE(answer.seen());
        EXPECT_EQ(answer.offeredName(), c.offered);
        EXPECT_EQ(answer.offeredFolder(), root);
    }
    ui.settings()->setValue("folders/project", root + "/Documents");
    const platform_file_dialog_test::Answer cancel{QString()};
    EXPECT_TRUE(ui.chooseOpenFiles(nullptr, "Open File", "project", playlist, nullptr).isEmpty());
    ASSERT_TRUE(cancel.seen());
    EXPECT_EQ(cancel.offeredName(), "");
    EXPECT_EQ(cancel.offeredFolder(), root);
}

}  // namespace viewer_ui_test
