/*
 * Follows the values from their defaults through the form into QSettings, and from there into the
 * calibrate command and a second dialog; a separate test turns file names into the language list.
 * The first test expects the built-in defaults, so it holds only while no earlier preferences are
 * stored.
 */
#include "lens/gui/dialogs/preferences_dialog.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "lens/gui/commands/cmd_calibrate.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"

namespace lens {
namespace {

class PreferencesDialogTest : public LensWidgetTest {};

TEST_F(PreferencesDialogTest, ShowsTheSettingsAndStoresWhatWasTyped) {
    PreferencesDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Lens Preferences");
    // The fields are private and found by object name; a name changed in the constructor gives
    // null here, which the assertion below catches.
    auto* step = dialog.findChild<QLineEdit*>("editPatternStep");
    auto* border = dialog.findChild<QLineEdit*>("editFrameBorder");
    auto* updates = dialog.findChild<QCheckBox*>("checkUpdates");
    ASSERT_TRUE(step && border && updates);
    EXPECT_EQ(step->text(), "50");
    EXPECT_EQ(border->text(), "10");
    EXPECT_TRUE(updates->isChecked());
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    dialog.show();
    expectScreenshot(dialog, QStringLiteral("lens_preferences_dialog"),
                     QSize(PreferencesDialog::kWidth, PreferencesDialog::kHeight));

    // Every edit enables Apply, which stores and disables it again.
    QTest::keyClicks(step, "x");
    // Typed keys emit textEdited and setText does not, so this check needs a simulated key. The
    // field now holds an "x" and is no number; the next line puts a valid one there before Apply
    // is clicked.
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    step->setText("12");
    border->setText("25");
    updates->setChecked(false);
    QTest::mouseClick(dialog.applyButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    QSettings settings;
    EXPECT_EQ(settings.value("main/pattern_step").toInt(), 12);
    EXPECT_EQ(settings.value("main/check_updates").toInt(), 0);
    EXPECT_EQ(settings.value("main/calib_frame_border").toInt(), 25);
    // The border belongs under calib_frame_border, the key the calibrate command reads.
    EXPECT_FALSE(settings.contains("main/frame_border"));
    // Without translation files the program's own English is still offered, and stored.
    auto* languages = dialog.findChild<QComboBox*>("comboLanguage");
    // The constructor looks in the "lang" folder beside the running program, so this count relies
    // on there being no lens_*.qm files.
    ASSERT_EQ(languages->count(), 1);
    EXPECT_EQ(languages->itemText(0), "English");
    EXPECT_EQ(settings.value("main/language").toString(), "en");
    EXPECT_TRUE(settings.contains("main/language"));

    // The border is the one the calibrate command reads.
    Scene scene;
    scene.document().groups = {std::make_shared<LensGroup>()};
    CmdCalibrate calibrate(scene, nullptr);
    // Queued before execute, so that a modal dialog opened by it is refused and the test does not
    // hang. The command then returns false, yet its border already holds the stored 25.
    QTimer::singleShot(0, [] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            modal->reject();
    });
    EXPECT_FALSE(calibrate.execute());
    EXPECT_EQ(calibrate.frameBorder, 25);
    scene.document().clear();

    // A new dialog shows what is stored.
    PreferencesDialog again(nullptr);
    EXPECT_EQ(again.findChild<QLineEdit*>("editFrameBorder")->text(), "25");
    EXPECT_FALSE(again.findChild<QCheckBox*>("checkUpdates")->isChecked());
}

TEST_F(PreferencesDialogTest, LanguagesFromTheTranslationFiles) {
    // One name fails the prefix and another the suffix. The files can be empty, because the list
    // is made from their names alone.
    for (const char* name : {"lens_de.qm", "lens_fr.qm", "viewer_es.qm", "lens_de.txt"})
        std::ofstream(path(name)) << "";
    // Stored before the dialog is made, since only the constructor reads the settings.
    QSettings().setValue("main/language", "fr");
    PreferencesDialog dialog(nullptr);
    auto* combo = dialog.findChild<QComboBox*>("comboLanguage");
    // Replaces the list made by the constructor and looks up the stored "fr" again, which is why
    // index 2 is selected below.
    dialog.fillLanguages(QString::fromStdString(dir_.string()));
    // English first, needing no file, then the files' languages.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemData(0).toString(), "en");
    EXPECT_EQ(combo->itemData(1).toString(), "de");
    EXPECT_EQ(combo->itemText(1), "German");
    EXPECT_EQ(combo->itemData(2).toString(), "fr");
    EXPECT_EQ(combo->currentIndex(), 2);
    // The signal blocker ended with fillLanguages, so this change reaches onModified.
    combo->setCurrentIndex(1);
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    dialog.accept();
    EXPECT_EQ(QSettings().value("main/language").toString(), "de");
    EXPECT_EQ(dialog.language, "de");
}

}  // namespace
}  // namespace lens
