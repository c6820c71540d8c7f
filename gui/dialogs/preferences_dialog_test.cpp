/*
 * Drives the preferences dialog without a real main window and checks what it shows, stores and
 * hands to the model view. A fixture gives each test a fresh temporary folder with an INI settings
 * file, a few empty translation files, and a fake view wired up through the host's functions. A
 * test usually puts values in the store or the fake view, builds a dialog on both, works its
 * widgets or slots, and then compares widgets, settings keys and view. Message boxes and file
 * choosers are answered from a script, so no test waits for a user. One test leaves the fakes for
 * the machine's real OpenCL devices and processor count and follows the stored values into the
 * dense cloud's options; the last one saves a picture of each page.
 */
#include "gui/dialogs/preferences_dialog.h"
#include "commands/processing_settings.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "tasks/opencl_devices.h"
#include "tasks/task_build_dense_cloud.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#ifndef LUMAK_SCREENSHOT_DIR
// The working directory takes the pictures when the build names no other folder.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace preferences_dialog_test {

// A model view that records what the dialog hands it; hardware stereo is refused unless it has
// stereo buffers, as under Mesa.
struct FakeView {
    // Grey 0x808080, anaglyph, base 1.0, VBO off. All three bytes of the grey are equal, so it
    // would not reveal swapped channels; the colour test picks another colour for that.
    PreferencesHost::ModelViewValues values{0x808080u, 0, 1.0, false};
    // While this is false, a request for mode 1 is ignored and the old mode stays.
    bool stereoBuffers = false;
    bool showModel = true;
    // One entry for each call of setLanguage, in order, so a test can tell "not called" from
    // "called with the same code".
    std::vector<QString> languages;
};

// The host's functions point into this object, and the dialog's destructor still calls them to
// give back the stereo values. A dialog therefore has to die before the fixture, which holds for
// the locals of a test body.
class PreferencesDialogTest : public testing::Test {
protected:
    // The application object comes first because Qt widgets cannot be created without one. A
    // failed ASSERT here makes GoogleTest skip the test body, so tests may rely on the folder and
    // the store.
    void SetUp() override {
        shell_test::application();
        ASSERT_TRUE(folder.isValid());
        settings = std::make_unique<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat);
        ASSERT_TRUE(QDir(folder.path()).mkdir("lang"));
        // Two names fit "lumakorde_*.qm"; "qt_de.qm" has the wrong prefix and "notes.txt" the
        // wrong ending, and neither may show up as a language. The files stay empty, since the
        // list is expected to come from their names.
        for (const char* name : {"lumakorde_pt_BR.qm", "lumakorde_de.qm", "qt_de.qm", "notes.txt"}) {
            QFile file(folder.filePath(QString("lang/") + name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    // Returns a new host on each call, so a test can replace single functions before moving it
    // into a dialog. The colour chooser and the open project stay unset: a test that clicks the
    // colour button must supply its own chooser or it gets the platform's.
    PreferencesHost host() {
        PreferencesHost h;
        h.modelView = [this](PreferencesHost::ModelViewValues& v) {
            v = view.values;
            return true;
        };
        h.applyToModelView = [this](unsigned colour, bool showModel, bool vbo) {
            view.values.backgroundColor = colour;
            view.showModel = showModel;
            view.values.useVbo = vbo;
        };
        h.stereoMode = [this] { return view.values.stereoMode; };
        // A refusal is silent, as the function returns nothing. The dialog learns of it only by
        // asking stereoMode afterwards.
        h.setStereoMode = [this](int mode) {
            if (mode != 1 || view.stereoBuffers)
                view.values.stereoMode = mode;
        };
        h.setStereoBase = [this](double base) { view.values.stereoBase = base; };
        h.setLanguage = [this](const QString& code) { view.languages.push_back(code); };
        // A fixed count keeps labels such as "6/8" the same on every machine.
        h.processorCount = [] { return 8; };
        h.enumerateDevices = [](OpenCLDevices& list) {
            for (const char* name : {"Alpha", "Beta", "Gamma"}) {
                OpenCLDevice device;
                device.name = name;
                device.compute_units = 4;
                device.clock = 1200;
                // 2048 MB plus 12345 bytes, so the expected "2048 MB" also shows that the
                // remainder is dropped. The 64-bit cast must come before the shift: 2048 << 20 is
                // 2^31, one more than a 32-bit int can hold.
                device.mem_size = (std::uint64_t(2048) << 20) + 12345;
                list.devices.push_back(device);
            }
        };
        h.languageFolder = folder.filePath("lang");
        return h;
    }

    // Declared before the settings so that it is destroyed after them: QSettings writes pending
    // changes in its destructor, and its file's folder must still exist then.
    QTemporaryDir folder;
    std::unique_ptr<QSettings> settings;
    FakeView view;
};

// One slider step is 0.02. The view's 0.57 would be 28.5 steps; the slider is expected at 28,
// which is 0.56, and the label rounds that to "0.6". Position 40 gives 0.8.
TEST_F(PreferencesDialogTest, ParallaxSliderLabelPreviewAndCancel) {
    view.values.stereoBase = 0.57;
    {
        PreferencesDialog dialog(*settings, host());
        EXPECT_EQ(dialog.windowTitle(), "Lumakorde Preferences");
        EXPECT_EQ(dialog.tabWidget->currentIndex(), 0);
        EXPECT_EQ(dialog.sliderStereoBase->value(), 28);
        EXPECT_EQ(dialog.labelStereoBase->text(), "0.6");
        EXPECT_FALSE(dialog.applyButton()->isEnabled());
        // The preview follows the slider at once; Cancel (the destructor) undoes it.
        dialog.sliderStereoBase->setValue(40);
        EXPECT_DOUBLE_EQ(view.values.stereoBase, 0.8);
        EXPECT_EQ(dialog.labelStereoBase->text(), "0.8");
        EXPECT_TRUE(dialog.applyButton()->isEnabled());
        dialog.reject();
    }
    // The inner scope has ended, so the destructor has run. The view must have exactly the loaded
    // 0.57 again, not the 0.56 that slider position 28 stands for.
    EXPECT_DOUBLE_EQ(view.values.stereoBase, 0.57);
    EXPECT_FALSE(settings->contains("main/stereo_base"));

    {
        PreferencesDialog dialog(*settings, host());
        // The slot is called directly, as the button is disabled on an untouched dialog. What gets
        // stored is the slider's value, 28 * 0.02 = 0.56, and no longer the loaded 0.57; the text
        // form has at most 6 significant digits, so no floating-point tail appears.
        dialog.apply();
        EXPECT_EQ(settings->value("main/stereo_base").toString(), "0.56");
        EXPECT_FALSE(dialog.applyButton()->isEnabled());
    }
    // Applied, the view keeps the applied base.
    EXPECT_DOUBLE_EQ(view.values.stereoBase, 0.56);
}

// After asking for hardware stereo the dialog has to show the mode the view really has. Without
// buffers the view stays at 0 and the combo box must go back to 0; with them both become 1.
TEST_F(PreferencesDialogTest, HardwareStereoThatTheViewRefusesShowsTheViewsMode) {
    for (const bool buffers : {false, true}) {
        SCOPED_TRACE(buffers);
        view.stereoBuffers = buffers;
        // Each pass starts from anaglyph. If the combo box already stood on item 1,
        // setCurrentIndex(1) would signal no change and the pass would test nothing.
        view.values.stereoMode = 0;
        PreferencesDialog dialog(*settings, host());
        ASSERT_EQ(dialog.comboStereoMode->count(), 2);
        EXPECT_EQ(dialog.comboStereoMode->itemText(1), "Hardware");
        dialog.comboStereoMode->setCurrentIndex(1);
        EXPECT_EQ(view.values.stereoMode, buffers ? 1 : 0);
        EXPECT_EQ(dialog.comboStereoMode->currentData().toInt(), buffers ? 1 : 0);
    }
}

// The store holds the processors kept free, the slider shows those in use: 8 less the stored
// number, held to 0..8. So 10 gives 0, -3 gives 8 and 2 gives 6. Bit i of the mask stands for row
// i of the list: 5 is binary 101 and checks the first and third device, "6" is 110 and checks the
// second and third, -1 has all bits set, and text that is no number counts as 0.
TEST_F(PreferencesDialogTest, ProcessorsKeptFreeAndTheDeviceMask) {
    const struct {
        int storedInactive;
        // A QVariant, so that the cases can store the mask as an unsigned number, a signed one or
        // text.
        QVariant storedMask;
        int slider;
        QString label;
        std::vector<bool> checked;
    } cases[] = {
        {10, 5u, 0, "0/8", {true, false, true}},
        {-3, 5u, 8, "8/8", {true, false, true}},
        {2, "6", 6, "6/8", {false, true, true}},
        // Bits past the devices, and a mask stored as a signed number, keep their bits.
        {0, -1, 8, "8/8", {true, true, true}},
        {0, "no mask", 8, "8/8", {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString() + " " + c.storedMask.toString().toStdString());
        settings->setValue("main/opencl_cores_inactive", c.storedInactive);
        settings->setValue("main/opencl_mask", c.storedMask);
        PreferencesDialog dialog(*settings, host());
        // The device list is filled only when its page is first shown. Switching to tab 1 triggers
        // that, so the checks on the list have to come after the switch.
        EXPECT_FALSE(dialog.devicesLoaded());
        dialog.tabWidget->setCurrentIndex(1);
        ASSERT_TRUE(dialog.devicesLoaded());
        EXPECT_EQ(dialog.sliderCores->maximum(), 8);
        EXPECT_EQ(dialog.sliderCores->value(), c.slider);
        EXPECT_EQ(dialog.labelCores->text(), c.label);
        ASSERT_EQ(dialog.listDevices->count(), 3);
        // Name, compute units, clock and whole megabytes, all taken from the fake device above.
        EXPECT_EQ(dialog.listDevices->item(0)->text(), "Alpha (4 Cores @ 1200 MHz, 2048 MB)");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(dialog.listDevices->item(i)->checkState() == Qt::Checked, c.checked[std::size_t(i)])
                << i;
    }
    // Apply writes the processor count less the slider, and the checked devices' bits.
    settings->setValue("main/opencl_mask", 5u);
    // The last case left 0 processors kept free, so this dialog starts at 8/8. Slider 3 then
    // stores 8 - 3 = 5. The mask starts as 101; unchecking the first device and checking the
    // second makes it 110, which is 6.
    PreferencesDialog dialog(*settings, host());
    dialog.tabWidget->setCurrentIndex(1);
    dialog.sliderCores->setValue(3);
    EXPECT_EQ(dialog.labelCores->text(), "3/8");
    dialog.listDevices->item(0)->setCheckState(Qt::Unchecked);
    dialog.listDevices->item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    dialog.apply();
    EXPECT_EQ(settings->value("main/opencl_cores_inactive").toInt(), 5);
    EXPECT_EQ(settings->value("main/opencl_mask").toUInt(), 6u);
    for (int i = 0; i < 3; ++i)
        dialog.listDevices->item(i)->setCheckState(Qt::Unchecked);
    dialog.apply();
    EXPECT_EQ(settings->value("main/opencl_mask").toUInt(), 0u);
}

// An unfilled list has no checked rows, so writing it would replace a stored device choice by an
// empty one. The language key proves that this apply did write the other pages.
TEST_F(PreferencesDialogTest, OpenCLKeysAreWrittenOnlyAfterTheirPageWasShown) {
    PreferencesDialog dialog(*settings, host());
    dialog.apply();
    EXPECT_FALSE(settings->contains("main/opencl_mask"));
    EXPECT_FALSE(settings->contains("main/opencl_cores_inactive"));
    EXPECT_TRUE(settings->contains("main/language"));
}

// The chosen colour has three different bytes, so a swapped channel shows. Red 255, green 16 and
// blue 1 pack to 255 + 16 * 256 + 1 * 65536 = 0x0110FF, while the label writes red first:
// "#ff1001".
TEST_F(PreferencesDialogTest, AColourRoundTripKeepsRedInTheLowByte) {
    QColor offered;
    PreferencesHost h = host();
    // The chooser keeps the colour it was offered, to check that the dialog passes its current
    // one. The variable is captured by reference and is declared before the dialog, so it outlives
    // it.
    h.chooseColor = [&](const QColor& initial, QWidget*) {
        offered = initial;
        return QColor(255, 16, 1);
    };
    PreferencesDialog dialog(*settings, std::move(h));
    EXPECT_EQ(dialog.labelColor->text(), "#808080");
    dialog.buttonColor->click();
    EXPECT_EQ(offered, QColor(128, 128, 128));
    EXPECT_EQ(dialog.labelColor->text(), "#ff1001");
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    // The colour reaches the view only on Apply.
    EXPECT_EQ(view.values.backgroundColor, 0x808080u);
    dialog.apply();
    EXPECT_EQ(view.values.backgroundColor, 0x0110FFu);
    // Written unsigned, read back as text of the INI file, the bits stay.
    QSettings reread(folder.filePath("settings.ini"), QSettings::IniFormat);
    settings->sync();
    EXPECT_EQ(processing_settings::storedBits(reread.value("main/background_color"), 0), 0x0110FFu);
    // The way back: the low byte is red again, then green, then blue.
    EXPECT_EQ(PreferencesDialog::unpackColor(0x0110FFu), QColor(255, 16, 1));
    // A cancelled chooser changes nothing.
    PreferencesHost cancelling = host();
    // A default-constructed QColor is invalid, which is how a chooser reports Cancel. Apply
    // staying disabled shows that the dialog did not count it as a change.
    cancelling.chooseColor = [](const QColor&, QWidget*) { return QColor(); };
    PreferencesDialog second(*settings, std::move(cancelling));
    second.buttonColor->click();
    EXPECT_FALSE(second.applyButton()->isEnabled());
}

// Covers how the list is built, how the stored code selects an item, when the translators are
// reloaded, and what happens to a code or folder that is not there.
TEST_F(PreferencesDialogTest, LanguagesFromTheTranslationFilesAndALanguageChange) {
    settings->setValue("main/language", "pt_BR");
    PreferencesDialog dialog(*settings, host());
    // English, the program's own texts, first and without a file of its own.
    ASSERT_EQ(dialog.comboLanguage->count(), 3);
    EXPECT_EQ(dialog.comboLanguage->itemText(0), "English");
    EXPECT_EQ(dialog.comboLanguage->itemData(0).toString(), "en");
    EXPECT_EQ(dialog.comboLanguage->itemText(1), "German");
    EXPECT_EQ(dialog.comboLanguage->itemData(1).toString(), "de");
    // The shown name leaves out the country, but the item's data keeps the full "pt_BR". Selecting
    // and storing must go by the data, or the country would be lost.
    EXPECT_EQ(dialog.comboLanguage->itemText(2), "Portuguese");
    EXPECT_EQ(dialog.comboLanguage->itemData(2).toString(), "pt_BR");
    EXPECT_EQ(dialog.comboLanguage->currentIndex(), 2);
    dialog.apply();
    EXPECT_TRUE(view.languages.empty()) << "the language did not change";
    dialog.comboLanguage->setCurrentIndex(1);
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    dialog.apply();
    // Exactly one entry: the first apply, with the language unchanged, added none, and the second
    // asked for "de" once.
    EXPECT_EQ(view.languages, std::vector<QString>{"de"});
    EXPECT_EQ(settings->value("main/language").toString(), "de");
    // The reloaded translators' language change retranslates the window; the stereo items keep
    // their data.
    dialog.comboStereoMode->setItemText(0, "stale");
    dialog.setWindowTitle("stale");
    // Sent by hand because the fixture's setLanguage only records the code and installs no
    // translator, which is what makes Qt send this event. sendEvent delivers it before returning,
    // so the checks can follow at once.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&dialog, &change);
    EXPECT_EQ(dialog.windowTitle(), "Lumakorde Preferences");
    EXPECT_EQ(dialog.comboStereoMode->itemText(0), "Anaglyph");
    EXPECT_EQ(dialog.comboStereoMode->itemData(0).toInt(), 0);
    EXPECT_EQ(dialog.comboStereoMode->itemData(1).toInt(), 1);

    // A code without its file selects the first item; without any file English is still there.
    settings->setValue("main/language", "fr");
    PreferencesDialog unknown(*settings, host());
    EXPECT_EQ(unknown.comboLanguage->currentIndex(), 0);
    PreferencesHost none = host();
    none.languageFolder = folder.filePath("missing");
    PreferencesDialog english(*settings, std::move(none));
    ASSERT_EQ(english.comboLanguage->count(), 1);
    EXPECT_EQ(english.comboLanguage->itemText(0), "English");
    // The store still says "fr" until here. Apply writes the item actually shown, so the code
    // without a file is replaced by "en".
    english.apply();
    EXPECT_EQ(settings->value("main/language").toString(), "en");
}

// Odd stored forms are read and then written back in the normal form: 7 becomes on and later text
// "0" once unchecked, "false" becomes 0, and port 70000 is held to 65535. Keys that are absent
// show their defaults, such as update checks on and compression 6.
TEST_F(PreferencesDialogTest, SwitchesAndNumbersRoundTripAsZeroAndOne) {
    settings->setValue("main/log_enable", 7);
    settings->setValue("main/log_path", "/tmp/log.txt");
    settings->setValue("main/show_model", "false");
    settings->setValue("main/network_port", 70000);
    PreferencesDialog dialog(*settings, host());
    EXPECT_TRUE(dialog.checkLogEnable->isChecked());
    EXPECT_TRUE(dialog.editLogPath->isEnabled());
    EXPECT_FALSE(dialog.checkShowModel->isChecked());
    EXPECT_TRUE(dialog.checkUpdates->isChecked());
    EXPECT_EQ(dialog.sliderCompression->value(), 6);
    EXPECT_EQ(dialog.labelCompression->text(), "6");
    EXPECT_EQ(dialog.spinNetworkPort->value(), 65535);
    // Switching the log off greys out its path and browse button but does not clear the path; the
    // table below expects it to be stored all the same.
    dialog.checkLogEnable->setChecked(false);
    EXPECT_FALSE(dialog.editLogPath->isEnabled());
    EXPECT_FALSE(dialog.buttonLogBrowse->isEnabled());
    dialog.sliderCompression->setValue(9);
    EXPECT_EQ(dialog.labelCompression->text(), "9");
    dialog.checkVBO->setChecked(true);
    dialog.apply();
    // Compared as text, so a switch stored as "true" instead of "1" would fail. The colour is
    // 0x808080 in decimal: 128 * (1 + 256 + 65536) = 8421504.
    const struct {
        const char* key;
        QString value;
    } written[] = {{"main/log_enable", "0"},       {"main/log_path", "/tmp/log.txt"},
                   {"main/show_model", "0"},       {"main/check_updates", "1"},
                   {"main/enable_vbo", "1"},       {"main/project_compression", "9"},
                   {"main/network_port", "65535"}, {"main/strip_camera_ext", "0"},
                   {"main/network_enable", "0"},   {"main/tiles_network_distribute", "0"},
                   {"main/stereo_mode", "0"},      {"main/background_color", "8421504"}};
    for (const auto& w : written)
        EXPECT_EQ(settings->value(w.key).toString(), w.value) << w.key;
    EXPECT_FALSE(view.showModel);
    EXPECT_TRUE(view.values.useVbo);
}

// A log file that would take no line, or whose lines would corrupt it, is refused where it is
// typed, as the viewer refuses it: a folder, a file in a folder that is not there, no name, a
// project's document. The dialog stays open and nothing is
// written; a file that can be made is taken.
TEST_F(PreferencesDialogTest, ALogFileThatWouldTakeNoLineIsRefusedByName) {
    ASSERT_TRUE(QDir(folder.path()).mkdir("logs"));
    const QString logs = folder.filePath("logs");
    // The folder "gone" is never created, so the file's parent is what is missing.
    const QString missing = folder.filePath("gone/log.txt");
    // A file of two names, one of which may be a project open elsewhere.
    const QString linked = folder.filePath("linked.txt");
    {
        QFile kept(folder.filePath("kept.lkz"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    }
    // A hard link gives the same file a second name, and neither name is marked as the original.
    // That is why the refusal can only say that one of the other names may be open elsewhere. The
    // block above closes the file before it is linked.
    ASSERT_EQ(::link(QFile::encodeName(folder.filePath("kept.lkz")).constData(),
                     QFile::encodeName(linked).constData()),
              0);
    // A closed project's document, which each line would corrupt whoever opens it.
    const QString closed = folder.filePath("closed.lkx");
    {
        QFile made(closed);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        // This file has a single name, so the hard-link refusal cannot apply to it and the case
        // tests the project-document one.
        made.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document version=\"1.1.0\"/>\n");
    }
    // An empty refusal marks the one path that must be accepted.
    const struct {
        QString typed, refusal;
    } cases[] = {
        {logs, logs + " is a folder, not a file"},
        {closed,
         "closed.lkx is a project document, which each line would corrupt: the log is not appended to it. "
         "Choose another name."},
        {missing,
         missing + ": the folder " + QDir::toNativeSeparators(folder.filePath("gone")) + " does not exist"},
        {"  ", "The log file needs a name"},
        {linked,
         "linked.txt has other names (hard links), and one of them may be a file open elsewhere: the log "
         "is not appended to it. Choose another name."},
        {folder.filePath("logs/lumak.txt"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Without this, a path stored by another pass could be mistaken for one written by this
        // dialog.
        settings->remove("main/log_path");
        PreferencesDialog dialog(*settings, host());
        // The dialog must be on screen, or the later check that it is still visible after a
        // refusal would mean nothing.
        dialog.show();
        dialog.checkLogEnable->setChecked(true);
        dialog.editLogPath->setText(c.typed);
        // In place before accept, so that the warning is recorded instead of waiting for a click.
        // A new one for each pass starts the count of boxes at zero.
        ScriptedDialogs boxes;
        dialog.accept();
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(settings->value("main/log_path").toString(), c.typed);
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(boxes.boxes[0].text, c.refusal);
        EXPECT_TRUE(dialog.isVisible()) << "the dialog closed over a refused log file";
        EXPECT_FALSE(settings->contains("main/log_path"));
        // Comparing addresses works because the loop variable is a reference into the table. Only
        // the first case, the folder, is saved as a picture, and the test does not depend on the
        // saving.
        if (&c == &cases[0])
            dialog.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/preferences_log_folder_refused.png");
    }
}

// The first answer, No, must leave store and widgets alone; the second, Yes, clears the "main/"
// keys, including the point limit, for which this dialog has no widget. Keys of other groups stay.
TEST_F(PreferencesDialogTest, ResetAllAsksAndRemovesEveryMainKey) {
    settings->setValue("main/match_point_limit", 40000);
    settings->setValue("main/project_compression", 2);
    settings->setValue("other/kept", 1);
    PreferencesDialog dialog(*settings, host());
    ScriptedDialogs boxes;
    boxes.buttonAnswers = {QMessageBox::No, QMessageBox::Yes};
    dialog.buttonResetAll->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Reset all settings to defaults?");
    EXPECT_EQ(boxes.boxes[0].title, "Velmoro Lumakorde");
    EXPECT_TRUE(settings->contains("main/match_point_limit"));
    EXPECT_EQ(dialog.sliderCompression->value(), 2);
    // An edit not yet applied. The reset must drop it too: the slider goes to the default 6, not
    // back to the 4 set here or the 2 that was stored, and nothing is left to apply.
    dialog.sliderCompression->setValue(4);
    dialog.buttonResetAll->click();
    EXPECT_FALSE(settings->contains("main/match_point_limit"));
    EXPECT_FALSE(settings->contains("main/project_compression"));
    EXPECT_TRUE(settings->contains("other/kept"));
    EXPECT_EQ(dialog.sliderCompression->value(), 6);
    EXPECT_EQ(dialog.labelColor->text(), "#808080") << "the colour is the model view's";
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
}

TEST_F(PreferencesDialogTest, BrowseButtonsFillTheirFieldsAndCancelChangesNothing) {
    PreferencesDialog dialog(*settings, host());
    // The browse button is disabled while the log is off, and click() does nothing on a disabled
    // button.
    dialog.checkLogEnable->setChecked(true);
    // Nothing left to apply (an apply now refuses the log without a name).
    dialog.applyButton()->setEnabled(false);
    ScriptedDialogs files;
    // One answer for each chooser, in the order they open: an empty one cancels, then comes a log
    // file, then a folder for the network root.
    files.fileAnswers = {{}, {"/data/log.txt"}, {"/data/root"}};
    dialog.buttonLogBrowse->click();
    EXPECT_EQ(dialog.editLogPath->text(), "");
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    dialog.buttonLogBrowse->click();
    EXPECT_EQ(dialog.editLogPath->text(), "/data/log.txt");
    EXPECT_TRUE(dialog.applyButton()->isEnabled());
    dialog.buttonNetworkBrowse->click();
    EXPECT_EQ(dialog.editNetworkPath->text(), "/data/root");
    // The cancelled chooser counts as a request too, hence three. The log asks for a file to save
    // to, which need not exist yet, the network root for a directory.
    ASSERT_EQ(files.fileRequests.size(), 3u);
    EXPECT_EQ(files.fileRequests[0].kind, FileDialogRequest::SaveFile);
    EXPECT_EQ(files.fileRequests[0].filter, "Text Files (*.txt);;All Files (*.*)");
    EXPECT_EQ(files.fileRequests[2].kind, FileDialogRequest::Directory);
}

// The OpenCL page over the machine's real device listing, with the processors' OpenCL device
// admitted as the OpenCL tests admit it: choosing only that device and keeping every processor free
// is what the dense cloud's options then load.
TEST_F(PreferencesDialogTest, OnlyTheProcessorDeviceAndNoProcessorsReachTheDenseCloudOptions) {
    admitCpuDevicesForTests(true);
    // These options are shared by the whole process and are overwritten by the load further down.
    // The copy is put back at the end so that later tests see the old values.
    const OpenCLOptions before = openclOptions();
    PreferencesHost h = host();
    // Unset functions make the dialog fall back to the real device listing and the OpenMP
    // processor count.
    h.enumerateDevices = nullptr;
    h.processorCount = nullptr;
    PreferencesDialog dialog(*settings, std::move(h));
    dialog.tabWidget->setCurrentIndex(1);
    // The listing was made when the tab was shown, and the dialog keeps it, so the processor
    // device needs to be admitted only until here.
    admitCpuDevicesForTests(false);
    if (dialog.listDevices->count() == 0)
        GTEST_SKIP() << "no OpenCL platform with a device";
    // The same OpenMP call that the dialog uses when the host gives no count, so the expected
    // labels fit any machine.
    const int n = omp_get_num_procs();
    EXPECT_EQ(dialog.sliderCores->maximum(), n);
    EXPECT_EQ(dialog.labelCores->text(), QString("%1/%1").arg(n));
    // The listing is sorted by name; the last device is chosen, the others left out.
    const int chosen = dialog.listDevices->count() - 1;
    for (int i = 0; i < dialog.listDevices->count(); ++i)
        dialog.listDevices->item(i)->setCheckState(i == chosen ? Qt::Checked : Qt::Unchecked);
    EXPECT_TRUE(dialog.listDevices->item(chosen)->text().contains(" Cores @ "));
    // No processor in use means that all n are kept free, which is the number expected in the
    // options below.
    dialog.sliderCores->setValue(0);
    EXPECT_EQ(dialog.labelCores->text(), QString("0/%1").arg(n));
    // Goes through apply first. The log is off in this empty store, so no log file can hold the
    // dialog open.
    dialog.accept();

    TaskBuildDenseCloud task;
    loadBuildDenseCloudSettings(*settings, task);
    // The mask has only the chosen row's bit: with three devices the last is row 2, and 1 << 2 is
    // 4.
    EXPECT_EQ(openclOptions().deviceMask, 1u << chosen);
    EXPECT_EQ(openclOptions().inactiveCores, n);
    openclOptions() = before;
}

// Each page and the two small dialogs as a user sees them.
TEST_F(PreferencesDialogTest, Screenshots) {
    // Walks through the tabs of one dialog, so the pages are drawn at the size the user would see.
    PreferencesDialog dialog(*settings, host());
    dialog.show();
    for (int tab = 0; tab < dialog.tabWidget->count(); ++tab) {
        dialog.tabWidget->setCurrentIndex(tab);
        // Lets pending layout and paint events of the newly shown page run before it is grabbed.
        QApplication::processEvents();
        const QImage shot = dialog.grab().toImage();
        // Equal only at a device pixel ratio of 1, since the grabbed image counts physical pixels
        // and the dialog logical ones.
        EXPECT_EQ(shot.size(), dialog.size());
        EXPECT_GE(shot.width(), 400);
        EXPECT_GE(shot.height(), 476);
        // Not blank: the page draws more than its background.
        std::set<QRgb> colours;
        // Every third pixel in both directions is enough to meet text and frames, and takes about
        // a ninth of the work.
        for (int y = 0; y < shot.height(); y += 3)
            for (int x = 0; x < shot.width(); x += 3)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 4u) << tab;
        // The page's object name goes into the file name, so each page needs its own or one
        // picture would replace another.
        EXPECT_TRUE(
            shot.save(QString(LUMAK_SCREENSHOT_DIR) +
                      QString("/preferences_%1.png").arg(dialog.tabWidget->widget(tab)->objectName())));
    }
}

}  // namespace preferences_dialog_test
