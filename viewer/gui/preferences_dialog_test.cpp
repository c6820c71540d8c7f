/*
 * The tests drive the preferences dialog against a fake view or a real model view and check three
 * places: the controls, the values that reach the view, and the stored settings. Stereo changes
 * reach the view at once as a preview, while the other settings are checked in the store after
 * Apply or OK. The fixture clears the settings around each test and supplies the translation
 * files, the fake services that answer choosers and boxes, and the fake view. Many dialogs live in
 * an inner scope, so that the checks after it also cover what their destruction does.
 */
#include "viewer/gui/preferences_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include "viewer/gui/console_pane.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/scene/scene.h"
#include "viewer/view/model_view.h"
#include "viewer/view/view_test_application.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// A view that keeps the stereo values it is given and, like a format without stereo buffers with
// stereo display on, refuses the hardware mode when told to.
struct FakeView {
    int mode = 2;
    double base = 0.999;
    bool refuseHardware = false;
    QStringList languages;

    // The callbacks capture this view by pointer, so it has to outlive every dialog built on the
    // host. In the fixture it does, being a member while the dialogs are locals of the tests.
    viewer::PreferencesHost host(const QString& languageFolder) {
        viewer::PreferencesHost host;
        host.stereoMode = [this] { return mode; };
        host.setStereoMode = [this](int code) {
            if (refuseHardware && code == 1)
                return false;
            mode = code;
            return true;
        };
        host.stereoBase = [this] { return base; };
        host.setStereoBase = [this](double value) { base = value; };
        // Calls are collected rather than the last code kept, so a test can tell "never called"
        // from "called with the language already in use".
        host.setLanguage = [this](const QString& code) { languages << code; };
        host.languageFolder = languageFolder;
        return host;
    }
};

struct ViewerPreferencesDialog : ::testing::Test {
    ViewerPreferencesDialog() {
        view_test::application();
        // Clearing here as well as in the destructor keeps values left by an interrupted run from
        // changing what the dialog opens on.
        QSettings().clear();
        // The dialog lists the translation files, whatever they hold.
        for (const char* name : {"viewer_fr.qm", "viewer_de.qm", "qt_de.qm", "viewer_pt_BR.qm"})
            std::ofstream(QDir(ui.folder.path()).filePath(QStringLiteral("lang/") + name).toStdString());
    }
    ~ViewerPreferencesDialog() override { QSettings().clear(); }

    QString languageFolder() const { return ui.folder.filePath(QStringLiteral("lang")); }
    QVariant stored(const char* key) { return ui.settings()->value(QLatin1String(key)); }

    // Must stay declared before madeFolder, whose initialiser uses this object's folder.
    gui_test::FakeUi ui;
    FakeView view;
    // Initialised before the constructor body runs, which matters because std::ofstream creates
    // files but not folders: without "lang" the translation files would silently be missing.
    const bool madeFolder = QDir(ui.folder.path()).mkpath(QStringLiteral("lang"));
};

TEST_F(ViewerPreferencesDialog, OpensOnTheViewsValuesAndApplyStoresTheForm) {
    // No file exists for "xx", so the dialog falls back to English. Since that differs from the
    // stored code, Apply has to store "en" and also tell the view, once.
    ui.settings()->setValue("main/language", "xx");
    ui.settings()->setValue("main/log_enable", 0);
    viewer::HudStyle style;
    // Only the top margin is changed. The 198 and 142 expected further down are the style's own
    // defaults, so the 7 shows that the saved style was read.
    style.topMargin = 7;
    style.save();
    {
        viewer::PreferencesDialog dialog(ui, view.host(languageFolder()));
        EXPECT_EQ(dialog.windowTitle(), "Viewer Preferences");
        EXPECT_EQ(dialog.windowFlags() & Qt::WindowContextHelpButtonHint, Qt::WindowFlags());
        EXPECT_EQ(dialog.tabWidget->currentIndex(), 0);
        // English, which needs no file, then the languages by file name; the unknown stored code
        // on the first entry.
        ASSERT_EQ(dialog.comboLanguage->count(), 4);
        // Four entries come from English plus three of the four files. "qt_de.qm" lacks the
        // "viewer_" prefix and adds none, and "de" comes first although the "fr" file was created
        // earlier.
        EXPECT_EQ(dialog.comboLanguage->itemData(0).toString(), "en");
        EXPECT_EQ(dialog.comboLanguage->itemText(0), "English");
        EXPECT_EQ(dialog.comboLanguage->itemData(1).toString(), "de");
        EXPECT_EQ(dialog.comboLanguage->itemText(1), "German");
        EXPECT_EQ(dialog.comboLanguage->itemData(3).toString(), "pt_BR");
        EXPECT_EQ(dialog.comboLanguage->currentIndex(), 0);
        EXPECT_TRUE(dialog.checkFixVerticalAxis->isChecked());
        // A parallax of 0.999 opens truncated.
        EXPECT_EQ(dialog.sliderStereoBase->value(), 49);
        EXPECT_EQ(dialog.comboStereoMode->currentData().toInt(), 2);
        EXPECT_EQ(dialog.editMarginTop->text(), "7");
        EXPECT_EQ(dialog.editMarginRight->text(), "198");
        // Text and swatch must name the same colour: 9b, bf and 42 in hexadecimal are 155, 191 and
        // 66.
        EXPECT_EQ(dialog.labelDecorationColor->text(), "#9bbf42");
        EXPECT_EQ(dialog.labelDecorationColor->palette().color(QPalette::Window), QColor(155, 191, 66));
        EXPECT_FALSE(dialog.editLogPath->isEnabled());
        // Filling the form while opening must not count as an edit.
        EXPECT_FALSE(dialog.applyButton()->isEnabled());

        dialog.checkLogEnable->setChecked(true);
        EXPECT_TRUE(dialog.editLogPath->isEnabled());
        EXPECT_TRUE(dialog.buttonLogBrowse->isEnabled());
        ui.saveAnswer = "/tmp/viewer log.txt";
        dialog.buttonLogBrowse->click();
        ASSERT_EQ(ui.saveCalls.size(), 1u);
        EXPECT_EQ(ui.saveCalls[0].folderKey, "");
        EXPECT_EQ(ui.saveCalls[0].filter, "Text Files (*.txt);;All Files (*.*)");
        EXPECT_EQ(dialog.editLogPath->text(), "/tmp/viewer log.txt");

        // One slider step is 0.02 of stereo base, so 30 gives 0.6. The other way, 0.999 / 0.02 is
        // 49.95, which is why the slider opened on 49.
        dialog.sliderStereoBase->setValue(30);
        EXPECT_EQ(dialog.labelStereoBase->text(), "0.6");
        // The view has the new base before Apply is pressed.
        EXPECT_DOUBLE_EQ(view.base, 0.6);
        dialog.checkFixVerticalAxis->setChecked(false);
        // "12a" is not a number and ends up stored as 0, neither as 12 nor as the earlier 7. The
        // negative "-5" is a valid margin and is kept.
        dialog.editMarginTop->setText("12a");
        dialog.editMarginLeft->setText("-5");
        ASSERT_TRUE(dialog.applyButton()->isEnabled());
        dialog.applyButton()->click();
        EXPECT_FALSE(dialog.applyButton()->isEnabled());
        EXPECT_FALSE(dialog.fixVerticalAxis());
    }
    EXPECT_EQ(stored("main/language").toString(), "en");
    EXPECT_EQ(view.languages, QStringList{"en"});
    EXPECT_EQ(stored("main/stereo_base").toString(), "0.6");
    EXPECT_EQ(stored("main/stereo_mode").toInt(), 2);
    // Flags are stored as "0" and "1", not as "true" and "false", and the comparison by text pins
    // that form.
    EXPECT_EQ(stored("main/fix_vertical_axis").toString(), "0");
    EXPECT_EQ(stored("main/log_enable").toString(), "1");
    EXPECT_EQ(stored("main/log_path").toString(), "/tmp/viewer log.txt");
    // A fresh style object is loaded so that the margins come from the store and not from the
    // object saved at the start.
    viewer::HudStyle read;
    read.load();
    EXPECT_EQ(read.topMargin, 0);
    EXPECT_EQ(read.leftMargin, -5);
    EXPECT_EQ(read.bottomMargin, 142);
    // Applied, so closing keeps the preview.
    EXPECT_DOUBLE_EQ(view.base, 0.6);
}

TEST_F(ViewerPreferencesDialog, ClosingRevertsTheStereoPreviewToTheOpeningOrLastAppliedValues) {
    {
        viewer::PreferencesDialog dialog(ui, view.host(languageFolder()));
        dialog.sliderStereoBase->setValue(30);
        dialog.comboStereoMode->setCurrentIndex(1);
        EXPECT_EQ(view.mode, 1);
        EXPECT_DOUBLE_EQ(view.base, 0.6);
        // Nothing was applied, so both previews, mode and base, have to be undone.
        dialog.reject();
    }
    EXPECT_EQ(view.mode, 2);
    // The base returns to exactly 0.999. Restoring it from the slider's opening position would
    // give 49 * 0.02 = 0.98 instead.
    EXPECT_DOUBLE_EQ(view.base, 0.999);
    {
        viewer::PreferencesDialog dialog(ui, view.host(languageFolder()));
        dialog.sliderStereoBase->setValue(30);
        dialog.applyButton()->click();
        // A second preview after Apply: closing must go back to the applied 0.6, not to the 0.999
        // the dialog opened on and not to the 0.8 shown last.
        dialog.sliderStereoBase->setValue(40);
        EXPECT_DOUBLE_EQ(view.base, 0.8);
        dialog.reject();
    }
    EXPECT_DOUBLE_EQ(view.base, 0.6);
    // OK applies before it closes.
    {
        viewer::PreferencesDialog dialog(ui, view.host(languageFolder()));
        dialog.sliderStereoBase->setValue(70);
        dialog.accept();
    }
    EXPECT_DOUBLE_EQ(view.base, 1.4);
    EXPECT_EQ(stored("main/stereo_base").toString(), "1.4");
}

TEST_F(ViewerPreferencesDialog, AViewModeWithoutEntryLeavesNoModeAndStoresZero) {
    // The combo has no entry for mode 0, so nothing is selected and the slider has no mode to act
    // on.
    view.mode = 0;
    viewer::PreferencesDialog dialog(ui, view.host(QString()));
    EXPECT_EQ(dialog.comboStereoMode->currentIndex(), -1);
    EXPECT_FALSE(dialog.sliderStereoBase->isEnabled());
    // No translations beside the test program: English alone.
    ASSERT_EQ(dialog.comboLanguage->count(), 1);
    EXPECT_EQ(dialog.comboLanguage->itemData(0).toString(), "en");
    // Any edit would do; this one only serves to enable Apply without touching the stereo
    // controls.
    dialog.checkFixVerticalAxis->toggle();
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    dialog.applyButton()->click();
    EXPECT_EQ(stored("main/stereo_mode").toString(), "0");
    // English stays chosen: no language change.
    EXPECT_EQ(stored("main/language").toString(), "en");
    // Nothing was stored for the language and English was showing, so Apply writes "en" without
    // calling the view. The "xx" case above differs in that the stored code really changes.
    EXPECT_TRUE(view.languages.isEmpty());
}

TEST_F(ViewerPreferencesDialog, HardwareStereoRefusedByTheViewPutsTheComboBack) {
    // The view's own format has no stereo buffers, so with stereo display on it refuses mode 1.
    viewer::Scene scene;
    viewer::ModelView modelView(&scene);
    // Mode 2 is set before stereo display is turned on, so the view starts from a mode it accepts
    // and there is a known one to return to.
    ASSERT_TRUE(modelView.setStereoMode(2));
    ASSERT_TRUE(modelView.setStereo(true));
    {
        viewer::PreferencesDialog dialog(ui, viewer::modelViewHost(modelView));
        // The entry is looked up by its mode code, so the test does not depend on the order of the
        // combo.
        dialog.comboStereoMode->setCurrentIndex(dialog.comboStereoMode->findData(1));
        EXPECT_EQ(dialog.comboStereoMode->currentData().toInt(), 2);
        EXPECT_EQ(modelView.stereoMode(), 2);
        // The refusal must leave a usable mode selected, and the slider goes on previewing: 10
        // steps give 0.2.
        EXPECT_TRUE(dialog.sliderStereoBase->isEnabled());
        dialog.sliderStereoBase->setValue(10);
        EXPECT_DOUBLE_EQ(modelView.stereoBase(), 0.2);
    }
    // Neither accept() nor reject() was called. Destroying the dialog alone has to undo the
    // unapplied preview.
    EXPECT_DOUBLE_EQ(modelView.stereoBase(), 1.0);
    modelView.setStereo(false);
}

TEST_F(ViewerPreferencesDialog, Screenshot) {
    viewer::PreferencesDialog dialog(ui, view.host(languageFolder()));
    // isVisible() is true only when all the parents are shown too, so the check of the note needs
    // the dialog on screen.
    dialog.show();
    // The stereo settings say where they show: the mono view draws neither.
    ASSERT_NE(dialog.labelStereoNote, nullptr);
    EXPECT_EQ(dialog.labelStereoNote->text(), "Seen in the view while View > Stereo (Tab) is on.");
    EXPECT_TRUE(dialog.labelStereoNote->isVisible());
    for (int tab = 0; tab < 2; ++tab) {
        dialog.tabWidget->setCurrentIndex(tab);
        const QImage image = dialog.grab().toImage();
        // The grabbed image is measured in device pixels, so this size holds at a device pixel
        // ratio of 1.
        EXPECT_EQ(image.size(), QSize(400, 458));
        const QString path =
            QString(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/viewer_preferences_dialog_%1.png").arg(tab);
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        // Not one flat colour: the form is drawn.
        int differing = 0;
        // The corner pixel stands for the background. Every third pixel both ways gives 134 * 153
        // = 20502 samples, of which more than 500, about 2.4 percent, must differ from it.
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                differing += image.pixel(x, y) != first;
        EXPECT_GT(differing, 500) << tab;
    }
}

// Both choosers of a file the viewer appends to (the log of the preferences, Save Log) pass the
// same gate: an open dataset's file is refused by name; a bare name takes the text type's
// extension, and that file, when it exists, is asked about once as a file to append to, No by
// default; No leaves every file as it was, Yes appends (Save Log) or takes it as the log.
TEST_F(ViewerPreferencesDialog, TheLogChoosersRefuseAnOpenDatasetAndAskBeforeAppending) {
    const QDir dir(ui.folder.path());
    const QString dataset = dir.filePath("pts.oc3");
    const QString log = dir.filePath("viewer.txt");
    // Both files start with the same marker text, so that any overwriting or appending shows up in
    // a comparison.
    for (const QString& file : {dataset, log}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("kept");
    }
    viewer::PreferencesHost host = view.host(languageFolder());
    host.openDatasets = [&] { return QStringList{dataset}; };
    viewer::PreferencesDialog dialog(ui, std::move(host));
    dialog.checkLogEnable->setChecked(true);
    const QString logBefore = dialog.editLogPath->text();
    viewer::ConsolePane pane(ui);
    pane.openDatasets = [&] { return QStringList{dataset}; };
    // The pane needs some text of its own, otherwise a Save Log that appended nothing would look
    // the same as one that worked.
    std::cout << "opened pts.oc3" << std::endl;
    QCoreApplication::processEvents();
    ASSERT_EQ(pane.logView()->toPlainText(), "opened pts.oc3\n");
    // The marker keeps a deleted file distinguishable from an emptied one.
    const auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    // Both choosers are wrapped as plain calls, so one loop puts them through the same steps.
    const struct {
        const char* chooser;
        std::function<void()> choose;
    } choosers[] = {
        {"preferences", [&] { dialog.buttonLogBrowse->click(); }},
        {"save log", [&] { pane.saveLogAction()->trigger(); }},
    };
    for (const auto& c : choosers) {
        SCOPED_TRACE(c.chooser);
        // The dataset under another spelling is still the dataset.
        ui.boxes.clear();
        ui.saveAnswer = dir.filePath("sub/../pts.oc3");
        // The folder has to exist, because the file system resolves "sub/.." only through a real
        // directory.
        dir.mkpath("sub");
        // Read anew in each round: by the "save log" round the preferences round has already put
        // viewer.txt into this edit.
        const QString edited = dialog.editLogPath->text();
        c.choose();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
        EXPECT_EQ(ui.boxes[0].text,
                  "pts.oc3 is a file of an open dataset and cannot be replaced. Choose another name.");
        EXPECT_EQ(contents(dataset), "kept");
        EXPECT_EQ(dialog.editLogPath->text(), edited);
        // The order matters. No comes first, while the edit still holds logBefore; after Yes it
        // holds the new path and the check for No could not pass.
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            ui.boxes.clear();
            ui.saveAnswer = dir.filePath("viewer");
            ui.buttonAnswers = {answer};
            // Taken before each choice because the file grows: it is "kept" until Save Log is
            // answered with Yes, then "kept" followed by the pane's text.
            const QByteArray before = contents(log);
            c.choose();
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Question);
            EXPECT_EQ(ui.boxes[0].text, "viewer.txt already exists.\nDo you want to append the log to it?");
            const bool taken = answer == QMessageBox::Yes;
            if (std::string(c.chooser) == "preferences") {
                EXPECT_EQ(dialog.editLogPath->text(), taken ? log : logBefore);
                // Choosing a log in the preferences only records its path, so the file stays
                // unchanged even after Yes.
                EXPECT_EQ(contents(log), before);
            } else {
                EXPECT_EQ(contents(log), taken ? before + pane.logView()->toPlainText().toUtf8() : before);
            }
            EXPECT_EQ(contents(dataset), "kept");
        }
    }
    // A log typed as the dataset's file is refused by Apply as well.
    ui.boxes.clear();
    dialog.editLogPath->setText(dataset);
    // click() does nothing on a disabled button, so Apply is enabled by hand to make sure the
    // check behind it runs.
    dialog.applyButton()->setEnabled(true);
    dialog.applyButton()->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text,
              "pts.oc3 is a file of an open dataset and cannot be replaced. Choose another name.");

    // The playlist the window holds open, by the chooser and by Apply.
    const QString playlist = dir.filePath("tour.3dv");
    // This host gets a playlist but no list of open datasets, so the refusal can come from the
    // playlist alone. The playlist file is never created: it is refused by its path, whether or
    // not it exists.
    viewer::PreferencesHost withPlaylist = view.host(languageFolder());
    withPlaylist.openPlaylist = [&] { return playlist; };
    viewer::PreferencesDialog second(ui, std::move(withPlaylist));
    second.checkLogEnable->setChecked(true);
    // The chooser goes first, then the path typed into the edit, and both have to end in the same
    // single warning.
    for (const bool apply : {false, true}) {
        ui.boxes.clear();
        if (apply) {
            second.editLogPath->setText(playlist);
            second.applyButton()->setEnabled(true);
            second.applyButton()->click();
        } else {
            ui.saveAnswer = playlist;
            second.buttonLogBrowse->click();
        }
        ASSERT_EQ(ui.boxes.size(), 1u) << apply;
        EXPECT_EQ(
            ui.boxes[0].text,
            "tour.3dv is the playlist open in this window and cannot be replaced. Choose another name.");
    }
}

}  // namespace
