// The coordinate system of the monstree photos' chunk chosen on a virtual display: the reference
// settings dialog's combo box opens the full chooser through "More...", "WGS 84 / UTM zone 32N" is
// found by the filter and taken, the chunk gets it, and it heads the recent systems when the
// dialog opens again. Screenshots of the chooser and the settings under the build folder.
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/coordinate_system_dialog.h"
#include "gui/panes/reference_pane.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_coordinate_system_test {

const char kUtm32[] = "WGS 84 / UTM zone 32N (EPSG::32632)";

bool varied(const QImage& shot) {
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            if (shot.pixel(x, y) != shot.pixel(0, 0))
                return true;
    return false;
}

TEST(RealPhotoCoordinateSystem, TheComboBoxChoosesUtm32ForTheMonstreeChunkAndRemembersIt) {
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    model_view_testing::displayApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("user"));
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("main/check_updates", 0);
    MonstreeChunk monstree;
    ASSERT_TRUE(monstree.complete());
    Scene scene;
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(monstree.chunk));
    workspace->setActiveChunk(monstree.chunk);
    scene.setWorkspace(workspace);
    MainWindow window(scene, settings);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();
    auto* pane = window.findChild<ReferencePane*>();
    ASSERT_NE(pane, nullptr);

    // The settings dialog: "More..." opens the chooser in a loop of its own, answered on the next
    // ticks; then OK.
    QString chosenText;
    bool chooserSeen = false;
    bool settingsSeen = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* chooser = qobject_cast<CoordinateSystemDialog*>(modal)) {
            if (chooserSeen)
                return;
            chooserSeen = true;
            auto* filter = chooser->findChild<QLineEdit*>("editFilter");
            filter->setText("UTM zone 32N");
            filter->textEdited(filter->text());
            auto* tree = chooser->findChild<QTreeWidget*>("treeCoordinates");
            const auto found = tree->findItems("EPSG::32632", Qt::MatchExactly | Qt::MatchRecursive, 1);
            EXPECT_EQ(found.size(), 1);
            if (!found.isEmpty())
                tree->setCurrentItem(found.front());
            QApplication::processEvents();
            const QImage shot = chooser->grab().toImage();
            EXPECT_TRUE(varied(shot));
            EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/coordinate_system_dialog_monstree.png"));
            chooser->accept();
            return;
        }
        if (modal->objectName() != "ReferenceSettingsDialog")
            return;
        if (settingsSeen)
            return;
        settingsSeen = true;
        // Run from the event loop, not from this tick: a timer does not fire again while its own
        // slot runs, and the chooser's loop needs it.
        QMetaObject::invokeMethod(
            modal,
            [&, modal] {
                auto* combo = modal->findChild<QComboBox*>("comboCoordinates");
                combo->setCurrentIndex(combo->count() - 1);
                combo->activated(combo->count() - 1);  // returns once the chooser has closed
                chosenText = combo->currentText();
                const QImage shot = modal->grab().toImage();
                EXPECT_TRUE(varied(shot));
                EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/reference_settings_monstree.png"));
                static_cast<QDialog*>(modal)->accept();
            },
            Qt::QueuedConnection);
    });
    answer.start(20);
    // A step that finds nothing to answer fails the test instead of hanging it.
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            modal->reject();
    });
    watchdog.start(60000);
    pane->settingsAction()->trigger();
    answer.stop();
    ASSERT_TRUE(chooserSeen);
    EXPECT_EQ(chosenText, kUtm32);
    EXPECT_EQ(monstree.chunk->crs().authority(), "EPSG::32632");

    // Opened again, the settings show the chunk's system and the store names it first.
    const std::vector<CoordinateSystem> recent = loadRecentCoordinateSystems(Datum(), true);
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front().authority(), "EPSG::32632");
    QStringList offered;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != "ReferenceSettingsDialog")
            return;
        look.stop();
        auto* combo = modal->findChild<QComboBox*>("comboCoordinates");
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        EXPECT_EQ(combo->currentText(), kUtm32);
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    look.start(20);
    pane->settingsAction()->trigger();
    EXPECT_EQ(offered, (QStringList{"Local Coordinates", "WGS 84 (EPSG::4326)", kUtm32, "More..."}));
}

}  // namespace real_photo_coordinate_system_test
