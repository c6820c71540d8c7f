#include "lens/gui/main_window.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QMessageBox>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <QTreeWidget>

#include "document/temp_folder_test_util.h"
#include "foundation/project_lock.h"
#include "foundation/project_lock_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/check_updates_dialog.h"
#include "gui/shell/plain_message_box.h"
#include "gui/shell/platform_file_dialog_test_util.h"
#include "lens/gui/actions.h"
#include "lens/gui/dialogs/preferences_dialog.h"
#include "lens/gui/dialogs/synthesize_dialog.h"
#include "lens/gui/gui_test_util.h"
#include "lens/gui/lens_ui.h"
#include "lens/gui/lens_view.h"
#include "lens/gui/pane_output.h"
#include "lens/gui/pane_workspace.h"
#include "lens/gui/startup.h"
#include "lens/lens_document.h"
#include "lens/scene.h"
#include "project/calibration_xml.h"

namespace lens {
namespace {

// Answers from scripts and records what was shown.
struct FakeUi : LensUi {
    std::vector<QString> warnings;
    std::deque<QMessageBox::StandardButton> answers;  // Ok when empty
    std::deque<QString> files;                        // chosen file names; empty when none left
    QStringList photos;
    int choosers = 0;

    QMessageBox::StandardButton warning(QWidget*, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        EXPECT_EQ(title, QStringLiteral("Velmoro Lens"));
        warnings.push_back(text);
        if (answers.empty())
            return QMessageBox::Ok;
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        return warning(parent, title, text, buttons, defaultButton);
    }
    std::vector<QString> notes;
    void information(QWidget*, const QString& title, const QString& text) override {
        EXPECT_EQ(title, QStringLiteral("Velmoro Lens"));
        notes.push_back(text);
    }
    QString next() {
        ++choosers;
        if (files.empty())
            return QString();
        const QString file = files.front();
        files.pop_front();
        return file;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return next(); }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        ++choosers;
        return photos;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return next(); }
    QString filter;  // the save filter chosen; empty keeps the first
    QString saveFileNameFiltered(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filters, QString* selectedFilter) override {
        if (selectedFilter && !filter.isEmpty())
            *selectedFilter = filter;
        return saveFileName(parent, caption, folder, filters);
    }
    std::deque<double> focalLengths;  // refused when empty
    std::vector<double> presets;
    bool focalLength(QWidget*, double preset, double& value) override {
        presets.push_back(preset);
        if (focalLengths.empty())
            return false;
        value = focalLengths.front();
        focalLengths.pop_front();
        return true;
    }
};

class LensMainWindow : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
        QCoreApplication::setApplicationName(QStringLiteral("Lens"));
        setLensUi(&ui_);
    }
    void TearDown() override {
        setLensUi(nullptr);
        app_.reset();
        TempFolderTest::TearDown();
    }
    QString file(const std::string& name) const { return QString::fromStdString(path(name)); }
    // A calibration report of one record of this size and focal length, as a finished run leaves.
    void setCalibration(int width, int height, double focal) {
        auto report = std::make_shared<CalibrationReport>();
        CalibrationRecord record;
        record.value.width = width;
        record.value.height = height;
        record.value.fx = record.value.fy = focal;
        report->records.push_back(record);
        scene_.document().setReport(report);
    }
    // A JPEG of a few grey squares.
    QString photo(const std::string& name) const {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(40, 40, 40));
        image.save(file(name), "JPG");
        return file(name);
    }

    int argc_ = 1;
    char name_[16] = "lens_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    FakeUi ui_;
    Scene scene_;
};

TEST_F(LensMainWindow, TitleFollowsTheFileAndTheModifiedMark) {
    MainWindow window(scene_);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Untitled[*] \u2014 Velmoro Lens"));
    EXPECT_FALSE(window.isWindowModified());
    documentChanged();
    EXPECT_TRUE(window.isWindowModified());
    ui_.files = {file("a.lnz")};
    Actions::instance()->fileSave->trigger();
    EXPECT_FALSE(window.isWindowModified());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("a.lnz[*] \u2014 Velmoro Lens"));
    ui_.files = {file("b.lnz")};
    Actions::instance()->fileSaveAs->trigger();
    EXPECT_EQ(window.currentFile(), file("b.lnz"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("b.lnz[*] \u2014 Velmoro Lens"));
    EXPECT_TRUE(std::filesystem::exists(path("b.lnz")));
}

TEST_F(LensMainWindow, RecentFilesKeepFiveNewestFirst) {
    // Six projects, written before the window exists so that only the opens fill the list.
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        ASSERT_TRUE(scene_.document().save(path(std::string(name) + ".lnz")));
    MainWindow window(scene_);
    Actions& actions = *Actions::instance();
    EXPECT_FALSE(actions.recentSeparator->isVisible());
    EXPECT_FALSE(actions.recentFiles[0]->isVisible());
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        ASSERT_TRUE(window.openFile(file(std::string(name) + ".lnz")));
    ASSERT_TRUE(window.openFile(file("e.lnz")));
    const QStringList list = QSettings().value(QStringLiteral("recentFileList")).toStringList();
    EXPECT_EQ(list, (QStringList{file("e.lnz"), file("f.lnz"), file("d.lnz"), file("c.lnz"), file("b.lnz")}));
    EXPECT_EQ(actions.recentFiles[0]->text(), QStringLiteral("&1 e.lnz"));
    EXPECT_EQ(actions.recentFiles[4]->text(), QStringLiteral("&5 b.lnz"));
    EXPECT_TRUE(actions.recentSeparator->isVisible());
    // The third entry moves to the top.
    actions.recentFiles[2]->trigger();
    EXPECT_EQ(window.currentFile(), file("d.lnz"));
    EXPECT_EQ(actions.recentFiles[0]->text(), QStringLiteral("&1 d.lnz"));
    EXPECT_EQ(actions.recentFiles[1]->text(), QStringLiteral("&2 e.lnz"));
    // With unsaved changes a recent entry asks first; Cancel keeps the document.
    documentChanged();
    ui_.answers = {QMessageBox::Cancel};
    actions.recentFiles[3]->trigger();
    EXPECT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(window.currentFile(), file("d.lnz"));
    EXPECT_TRUE(window.isModified());
}

TEST_F(LensMainWindow, UnsavedChangesAreSavedDiscardedOrKept) {
    const struct {
        QMessageBox::StandardButton answer;
        bool goesOn;
        bool written;
    } cases[] = {{QMessageBox::Save, true, true},
                 {QMessageBox::Discard, true, false},
                 {QMessageBox::Cancel, false, false}};
    MainWindow window(scene_);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        ui_.warnings.clear();
        window.setCurrentFile(file("current.lnz"));
        std::filesystem::remove(path("current.lnz"));
        documentChanged();
        ui_.answers = {c.answer};
        EXPECT_EQ(window.maybeSave(), c.goesOn);
        ASSERT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(ui_.warnings[0],
                  QStringLiteral("The document has been modified.\nDo you want to save your changes?"));
        EXPECT_EQ(std::filesystem::exists(path("current.lnz")), c.written);
        EXPECT_EQ(window.isModified(), !c.written);
    }
    // Without a file Save asks for one; cancelling that keeps the mark and stops.
    window.setCurrentFile(QString());
    documentChanged();
    ui_.answers = {QMessageBox::Save};
    ui_.files.clear();
    EXPECT_FALSE(window.maybeSave());
    EXPECT_TRUE(window.isModified());
    // New asks too, and Cancel keeps everything.
    ui_.answers = {QMessageBox::Cancel};
    Actions::instance()->fileNew->trigger();
    EXPECT_TRUE(window.isModified());
    // Nothing to ask without changes.
    window.setModified(false);
    ui_.warnings.clear();
    EXPECT_TRUE(window.maybeSave());
    EXPECT_TRUE(ui_.warnings.empty());
}

// The window under a title bar drawn from its title (offscreen windows have none), as a user sees it.
QImage withTitleBar(QWidget& window) {
    const QImage body = window.grab().toImage();
    QImage shot(body.width(), body.height() + 24, QImage::Format_RGB32);
    shot.fill(Qt::lightGray);
    QPainter painter(&shot);
    QString title = window.windowTitle();
    painter.drawText(
        QRect(0, 0, shot.width(), 24), Qt::AlignCenter,
        title.replace(QStringLiteral("[*]"), window.isWindowModified() ? QStringLiteral("*") : QString()));
    painter.drawImage(0, 24, body);
    return shot;
}

// Test project replaces the document as New does: unsaved work is asked about first (Cancel keeps
// it), a count of no photo is refused in its dialog, and the test project is untitled, so that Save
// asks for a name instead of writing the photos that exist nowhere over the project that was open.
TEST_F(LensMainWindow, TestProjectAsksAboutUnsavedWorkAndIsUntitled) {
    QSettings settings;
    settings.setValue(QStringLiteral("test/synth_width"), 64);
    settings.setValue(QStringLiteral("test/synth_height"), 48);
    settings.setValue(QStringLiteral("test/synth_count"), 3);
    settings.setValue(QStringLiteral("test/cell_size"), 8.0);
    MainWindow window(scene_);
    window.show();
    Actions& actions = *Actions::instance();
    ui_.photos = {photo("frame01.jpg")};
    actions.addPhotos->trigger();
    ui_.files = {file("fish.lnz")};
    actions.fileSave->trigger();
    ASSERT_EQ(window.currentFile(), file("fish.lnz"));
    const auto saved = std::filesystem::file_size(path("fish.lnz"));
    documentChanged();
    const QString fishTitle = QStringLiteral("fish.lnz[*] \u2014 Velmoro Lens");
    const auto onePhotoNamed = [&](const std::string& name) {
        const auto& groups = scene_.document().groups;
        return groups.size() == 1 && groups[0]->photos.size() == 1 &&
               std::filesystem::path(groups[0]->photos[0]->path).filename() == name;
    };
    const struct {
        const char* name;
        QMessageBox::StandardButton answer;
        const char* count;  // typed in the dialog; null: the dialog must not open
        bool made;
    } steps[] = {
        {"Cancel keeps the work", QMessageBox::Cancel, nullptr, false},
        {"a count of 0 is refused", QMessageBox::Discard, "0", false},
        {"a count that is no number is refused", QMessageBox::Discard, "abc", false},
        {"a count past the largest is refused", QMessageBox::Discard, "2147483648", false},
        {"three photos", QMessageBox::Discard, "3", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ui_.warnings.clear();
        ui_.answers = {step.answer};
        bool shown = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<SynthesizeDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            shown = true;
            dialog->findChild<QLineEdit*>(QStringLiteral("editImageCount"))
                ->setText(QString::fromUtf8(step.count));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            if (!step.made && dialog->isVisible()) {
                if (QString::fromUtf8(step.count) == QStringLiteral("2147483648")) {
                    EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                                    QStringLiteral("/lens_test_project_count_refused.png")));
                }
                dialog->reject();
            }
        });
        poll.start(10);
        actions.testProject->trigger();
        poll.stop();
        EXPECT_EQ(shown, step.count != nullptr);
        // The question about the unsaved work came first, then the refusal when there was one.
        ASSERT_FALSE(ui_.warnings.empty());
        EXPECT_EQ(ui_.warnings[0],
                  QStringLiteral("The document has been modified.\nDo you want to save your changes?"));
        if (!step.made) {
            EXPECT_EQ(ui_.warnings.size(), step.count ? 2u : 1u);
            if (step.count && ui_.warnings.size() == 2) {
                EXPECT_EQ(ui_.warnings[1],
                          QStringLiteral("The image count must be a whole number from 1 to 2147483647."));
            }
            EXPECT_TRUE(onePhotoNamed("frame01.jpg"));
            EXPECT_EQ(window.windowTitle(), fishTitle);
            EXPECT_TRUE(window.isWindowModified());
            continue;
        }
        ASSERT_EQ(scene_.document().groups.size(), 1u);
        ASSERT_EQ(scene_.document().groups[0]->photos.size(), 3u);
        EXPECT_EQ(scene_.document().groups[0]->photos[2]->path, "image3");
        EXPECT_EQ(window.currentFile(), QString());
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Untitled[*] \u2014 Velmoro Lens"));
        // Its photos are in memory only: unsaved work.
        EXPECT_TRUE(window.isWindowModified());
        EXPECT_TRUE(withTitleBar(window).save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                              QStringLiteral("/lens_test_project.png")));
    }
    // Save asks for a name; cancelling it leaves the project that was open as it was.
    ui_.files.clear();
    const int choosers = ui_.choosers;
    actions.fileSave->trigger();
    EXPECT_EQ(ui_.choosers, choosers + 1);
    EXPECT_EQ(std::filesystem::file_size(path("fish.lnz")), saved);
}

// Save As gives a name without the project's extension the extension: a photo's own name typed
// in the dialog saves beside the photo and leaves it whole, and a file of the new name is asked
// about before it is replaced.
TEST_F(LensMainWindow, SaveAsNeverPutsTheProjectUnderAnotherKindOfName) {
    MainWindow window(scene_);
    Actions& actions = *Actions::instance();
    const QString frame = photo("frame01.jpg");
    const auto photoBytes = std::filesystem::file_size(frame.toStdString());
    photo("frame02.jpg");
    std::ofstream(path("frame02.jpg.lnz")) << "kept";
    const struct {
        const char* typed;
        std::deque<QMessageBox::StandardButton> answers;
        const char* current;  // the project's file afterwards
        const char* asked;    // the file the question names; null: no question
    } rows[] = {
        {"frame01.jpg", {}, "frame01.jpg.lnz", nullptr},
        {"proj", {}, "proj.lnz", nullptr},
        {"Upper.LNZ", {}, "Upper.LNZ", nullptr},
        // A bare name over the project of that name is asked about under the name written.
        {"proj", {QMessageBox::No}, "Upper.LNZ", "proj.lnz"},
        {"frame02.jpg", {QMessageBox::No}, "Upper.LNZ", "frame02.jpg.lnz"},
        {"frame02.jpg", {QMessageBox::Yes}, "frame02.jpg.lnz", "frame02.jpg.lnz"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        ui_.warnings.clear();
        ui_.answers = row.answers;
        ui_.files = {file(row.typed)};
        documentChanged();
        actions.fileSaveAs->trigger();
        EXPECT_EQ(window.currentFile(), file(row.current));
        ASSERT_EQ(ui_.warnings.size(), row.asked ? 1u : 0u);
        if (row.asked) {
            EXPECT_EQ(ui_.warnings[0], QString::fromLatin1(row.asked) +
                                           QStringLiteral(" already exists.\nDo you want to replace it?"));
        }
    }
    EXPECT_EQ(std::filesystem::file_size(frame.toStdString()), photoBytes);
    EXPECT_TRUE(QImage(frame).width() == 64);
    EXPECT_TRUE(QImage(file("frame02.jpg")).width() == 64);
    // What was written under the new names is a project that opens.
    for (const char* name : {"frame01.jpg.lnz", "proj.lnz", "frame02.jpg.lnz"})
        EXPECT_TRUE(window.openFile(file(name), false)) << name;
}

// Tools > Preferences refuses a pattern step or a frame border that is no count of pixels, with a
// warning that names the field, and keeps the dialog open with the stored values as they were.
TEST_F(LensMainWindow, PreferencesRefuseStepsAndBordersThatAreNoCounts) {
    MainWindow window(scene_);
    window.show();
    const struct {
        const char *step, *border;
        const char* warning;  // null: accepted
    } rows[] = {
        {"0", "10", "Pattern step must be a whole number from 1 to 2147483647"},
        {"-4", "10", "Pattern step must be a whole number from 1 to 2147483647"},
        {"2.5", "10", "Pattern step must be a whole number from 1 to 2147483647"},
        {"50", "abc-99999", "Frame border must be a whole number from 0 to 2147483647"},
        {"50", "-1", "Frame border must be a whole number from 0 to 2147483647"},
        {"", "10", "Pattern step must be a whole number from 1 to 2147483647"},
        {"99999999999", "10", "Pattern step must be a whole number from 1 to 2147483647"},
        {"50", "2147483648", "Frame border must be a whole number from 0 to 2147483647"},
        {"1", "0", nullptr},
        {"2147483647", "2147483647", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.step) + " " + row.border);
        QSettings().setValue(QStringLiteral("main/pattern_step"), 50);
        QSettings().setValue(QStringLiteral("main/calib_frame_border"), 10);
        ui_.warnings.clear();
        bool stayedOpen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<PreferencesDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            dialog->findChild<QLineEdit*>(QStringLiteral("editPatternStep"))
                ->setText(QString::fromUtf8(row.step));
            dialog->findChild<QLineEdit*>(QStringLiteral("editFrameBorder"))
                ->setText(QString::fromUtf8(row.border));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            stayedOpen = dialog->isVisible();
            if (stayedOpen) {
                if (std::string(row.step) == "99999999999") {
                    EXPECT_TRUE(dialog->grab().save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                                    QStringLiteral("/lens_preferences_refused.png")));
                }
                dialog->reject();
            }
        });
        poll.start(10);
        Actions::instance()->preferences->trigger();
        poll.stop();
        EXPECT_EQ(stayedOpen, row.warning != nullptr);
        if (row.warning) {
            EXPECT_EQ(ui_.warnings, std::vector<QString>{QString::fromUtf8(row.warning)});
            EXPECT_EQ(QSettings().value(QStringLiteral("main/pattern_step")).toInt(), 50);
            EXPECT_EQ(QSettings().value(QStringLiteral("main/calib_frame_border")).toInt(), 10);
        } else {
            EXPECT_TRUE(ui_.warnings.empty());
            EXPECT_EQ(QSettings().value(QStringLiteral("main/pattern_step")).toString(), row.step);
            EXPECT_EQ(QSettings().value(QStringLiteral("main/calib_frame_border")).toString(), row.border);
        }
    }
}

TEST_F(LensMainWindow, FileErrorsWarnAndChangeNothing) {
    MainWindow window(scene_);
    ui_.photos = {photo("one.jpg"), photo("two.jpg"), file("notes.txt")};
    std::ofstream(path("notes.txt")) << "not a photo\n";
    Actions::instance()->addPhotos->trigger();
    // Each box gives the reason printed.
    ASSERT_EQ(ui_.warnings,
              std::vector<QString>{QStringLiteral("Some files failed to load\ncan't load photo ") +
                                   file("notes.txt") +
                                   QStringLiteral(": not an image of a format the program reads")});
    std::size_t photos = 0;
    for (const LensGroupPtr& group : scene_.document().groups)
        photos += group->photos.size();
    EXPECT_EQ(photos, 2u);
    ASSERT_TRUE(window.saveFile(file("good.lnz")));
    const auto written = std::filesystem::last_write_time(path("good.lnz"));
    const auto size = std::filesystem::file_size(path("good.lnz"));
    std::ofstream(path("broken.lnz")) << "no archive";
    ui_.warnings.clear();
    EXPECT_FALSE(window.openFile(file("broken.lnz")));
    // The message names the file and the reader's reason.
    EXPECT_EQ(ui_.warnings,
              std::vector<QString>{file("broken.lnz") +
                                   QStringLiteral(": can't open project: the archive's directory "
                                                  "is damaged\nCan't open file")});
    // The box as the real seam shows it.
    {
        PlainMessageBox box(QMessageBox::Warning, QStringLiteral("Velmoro Lens"), ui_.warnings.at(0),
                            QMessageBox::Ok);
        box.show();
        QCoreApplication::processEvents();
        box.grab().toImage().save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                  QStringLiteral("/lens_open_refused.png"));
    }
    EXPECT_EQ(window.currentFile(), file("good.lnz"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("good.lnz[*] \u2014 Velmoro Lens"));
    EXPECT_EQ(scene_.document().groups.size(), 1u);
    // The old project is as it was: the failed open neither wrote it nor left anything to save.
    EXPECT_EQ(std::filesystem::last_write_time(path("good.lnz")), written);
    EXPECT_EQ(std::filesystem::file_size(path("good.lnz")), size);
    documentChanged();
    ui_.warnings.clear();
    EXPECT_FALSE(window.saveFile(file("missing-folder/x.lnz")));
    EXPECT_EQ(ui_.warnings, std::vector<QString>{QStringLiteral("Can't save file\ncan't save project ") +
                                                 file("missing-folder/x.lnz") +
                                                 QStringLiteral(": No such file or directory")});
    EXPECT_TRUE(window.isModified());
    EXPECT_EQ(window.currentFile(), file("good.lnz"));
}

// A project another live process holds open (its lock file beside it) is told once as it opens,
// naming the program, process and host; the save is not refused. Once the other lets go, or its
// lock is stale, nothing is said.
TEST_F(LensMainWindow, OpeningAProjectAnotherProcessHoldsOpenSaysSoOnce) {
    MainWindow window(scene_);
    ASSERT_TRUE(window.saveFile(file("p.lnz")));
    window.onFileNew();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const long other = static_cast<long>(::getppid());  // a live process that is not this one
    const std::string lock = path(".p.lnz.other.lock");
    std::ofstream(lock) << "lumakorde project lock 1\npid " << other << "\nhost " << host
                        << "\nprogram lens\npath " << path("p.lnz") << "\n";
    ASSERT_TRUE(window.openFile(file("p.lnz")));
    const QString notice = QStringLiteral(
                               "p.lnz is open in another window (lens, process %1 on %2). Saving here "
                               "may be refused if the other saves first.")
                               .arg(other)
                               .arg(QString::fromLatin1(host));
    EXPECT_EQ(ui_.notes, std::vector<QString>{notice});
    EXPECT_TRUE(ui_.warnings.empty());
    {
        PlainMessageBox box(QMessageBox::Information, QStringLiteral("Velmoro Lens"), notice,
                            QMessageBox::Ok);
        box.show();
        QCoreApplication::processEvents();
        box.grab().toImage().save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                  QStringLiteral("/lens_open_elsewhere_notice.png"));
    }
    EXPECT_TRUE(window.saveFile(file("p.lnz")));
    EXPECT_EQ(ui_.notes.size(), 1u) << "told once; the save in place says nothing";
    std::filesystem::remove(lock);
    window.onFileNew();
    ASSERT_TRUE(window.openFile(file("p.lnz")));
    EXPECT_EQ(ui_.notes.size(), 1u);
}

// The platform's own dialogs, answered as a user types: a remembered folder that is gone is not
// offered as the name ("Documents"), the project's name is, and a name typed bare is saved with
// the extension of the filter (Open lists "*.lnz" only, so "proj" would be lost to it).
TEST_F(LensMainWindow, PlatformDialogsOfferTheProjectsNameAndGiveBareNamesTheirExtension) {
    setLensUi(nullptr);
    QSettings().setValue(QStringLiteral("folders/default"), file("gone/Documents"));
    QSettings().setValue(QStringLiteral("folders/photos"), file("Documents"));
    MainWindow window(scene_);
    setCalibration(1600, 1200, 1400);
    const QString root = QString::fromStdString(dir_.string());
    Actions* a = Actions::instance();
    const struct {
        QAction* action;
        QString typed, offered, saved;
    } rows[] = {
        {a->fileSaveAs, "proj", "", root + "/proj.lnz"},
        {a->fileSaveAs, "proj2", "proj.lnz", root + "/proj2.lnz"},
        {a->saveCalibration, "calib", "", root + "/calib.xml"},
        {a->saveCalibration, "calib.txt", "", root + "/calib.txt.xml"},
        {a->addPhotos, "", "", ""},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action->text().toStdString() + " " + row.typed.toStdString());
        const platform_file_dialog_test::Answer answer(
            row.typed, QString(),
            QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/lens_file_dialog_%1.png").arg(++n));
        row.action->setEnabled(true);
        row.action->trigger();
        ASSERT_TRUE(answer.seen());
        EXPECT_EQ(answer.offeredName(), row.offered);
        EXPECT_EQ(answer.offeredFolder(), root);
        if (!row.saved.isEmpty()) {
            EXPECT_TRUE(QFileInfo::exists(row.saved));
        }
    }
    EXPECT_EQ(window.currentFile(), root + "/proj2.lnz");
    // What was saved is what Open lists.
    const platform_file_dialog_test::Answer open{QString()};
    a->fileOpen->trigger();
    ASSERT_TRUE(open.seen());
}

// Save calibration never writes its XML over a photo: a name without the calibration's extension
// gets it, and a file of the name so made is asked about, No keeping it as it was.
TEST_F(LensMainWindow, SaveCalibrationGivesANameOfAnotherKindItsExtensionAndAsksAboutThat) {
    MainWindow window(scene_);
    setCalibration(640, 480, 500);
    const QString frame = photo("frame04.jpg");
    const auto photoBytes = std::filesystem::file_size(frame.toStdString());
    std::ofstream(path("cam.xml")) << "kept";
    const struct {
        const char* typed;
        QMessageBox::StandardButton answer;
        const char* asked;    // the file the question names; null: no question
        const char* written;  // the calibration's file; null: none written
    } rows[] = {
        {"frame04.jpg", QMessageBox::Ok, nullptr, "frame04.jpg.xml"},
        {"cam", QMessageBox::No, "cam.xml", nullptr},
        {"frame04.jpg", QMessageBox::Yes, "frame04.jpg.xml", "frame04.jpg.xml"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        ui_.warnings.clear();
        ui_.answers = {row.answer};
        ui_.files = {file(row.typed)};
        Actions::instance()->saveCalibration->trigger();
        ASSERT_EQ(ui_.warnings.size(), row.asked ? 1u : 0u);
        if (row.asked) {
            EXPECT_EQ(ui_.warnings[0], QString::fromLatin1(row.asked) +
                                           QStringLiteral(" already exists.\nDo you want to replace it?"));
        }
        if (row.written) {
            std::ifstream stream(path(row.written), std::ios::binary);
            Calibration back;
            EXPECT_TRUE(readCalibrationXml(stream, back));
        }
    }
    EXPECT_EQ(std::filesystem::file_size(frame.toStdString()), photoBytes);
    EXPECT_EQ(QImage(frame).width(), 64);
    std::ifstream kept(path("cam.xml"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

// Under "All Files" a calibration keeps any name typed, but never the open project's file or one
// of its photos: those are refused by name, with no question, and stay as they were.
TEST_F(LensMainWindow, SaveCalibrationRefusesTheOpenProjectAndItsPhotosByName) {
    MainWindow window(scene_);
    const QString frame = photo("frame04.jpg");
    ASSERT_EQ(scene_.document().addPhotos({frame.toStdString()}), 1);
    ASSERT_TRUE(window.saveFile(file("fish.lnz")));
    setCalibration(640, 480, 500);
    const auto bytes = [this](const char* name) {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const struct {
        const char* typed;
        const char* refusal;
    } rows[] = {
        {"fish.lnz", "fish.lnz is a file of the open project and cannot be replaced. Choose another name."},
        {"sub/../fish.lnz",
         "fish.lnz is a file of the open project and cannot be replaced. Choose another name."},
        {"frame04.jpg",
         "frame04.jpg is a photo of the open project and cannot be replaced. Choose another name."},
    };
    std::filesystem::create_directory(path("sub"));
    ui_.filter = QStringLiteral("All Files (*)");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        const std::string project = bytes("fish.lnz"), photoBytes = bytes("frame04.jpg");
        ui_.warnings.clear();
        ui_.answers = {QMessageBox::Yes, QMessageBox::Yes};
        ui_.files = {file(row.typed)};
        Actions::instance()->saveCalibration->trigger();
        ASSERT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(ui_.warnings[0], QString::fromLatin1(row.refusal));
        EXPECT_EQ(bytes("fish.lnz"), project);
        EXPECT_EQ(bytes("frame04.jpg"), photoBytes);
    }
    // Another existing file under that filter is asked about once; Yes replaces only it.
    std::ofstream(path("notes")) << "kept";
    ui_.warnings.clear();
    ui_.answers = {QMessageBox::Yes};
    ui_.files = {file("notes")};
    Actions::instance()->saveCalibration->trigger();
    ASSERT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(ui_.warnings[0], QStringLiteral("notes already exists.\nDo you want to replace it?"));
    EXPECT_NE(bytes("notes"), "kept");
}

// Save As over a project another window holds open (another lens's project, lumak's) is refused
// by name before any question, and so is a calibration saved over it; the file stays as it was.
TEST_F(LensMainWindow, SavingOverAProjectAnotherWindowHoldsIsRefusedByName) {
    MainWindow window(scene_);
    setCalibration(640, 480, 500);
    const auto bytes = [this](const char* name) {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::ofstream(path("t.lnz"), std::ios::binary) << "the other lens's project";
    std::ofstream(path("n11.lkz"), std::ios::binary) << "lumak's project";
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    ui_.filter = QStringLiteral("All Files (*)");
    for (const char* held : {"t.lnz", "n11.lkz"}) {
        const OtherProcessHolding other(path(held));
        ASSERT_TRUE(other.held());
        const std::vector<ProjectHolder> holders = projectFileHolders(path(held));
        ASSERT_EQ(holders.size(), 1u);
        const QString refusal = QString::fromStdString(
            std::string(held) + " is open in another window (" + holders[0].program + ", process " +
            std::to_string(other.pid()) + " on " + host + ") and cannot be replaced. Choose another name.");
        // Save As gives lumak's project name the lens project's extension: only the calibration,
        // under "All Files", could take that name.
        std::vector<QAction*> actions = {Actions::instance()->saveCalibration};
        if (std::string(held) == "t.lnz")
            actions.push_back(Actions::instance()->fileSaveAs);
        for (QAction* action : actions) {
            SCOPED_TRACE(std::string(held) + " " + action->text().toStdString());
            const std::string before = bytes(held);
            ui_.warnings.clear();
            ui_.answers = {QMessageBox::Yes, QMessageBox::Yes};
            ui_.files = {file(held)};
            action->trigger();
            ASSERT_EQ(ui_.warnings.size(), 1u);
            EXPECT_EQ(ui_.warnings[0], refusal);
            EXPECT_EQ(bytes(held), before);
        }
        // Its lock file is no name to save under either: written over, the project would no longer
        // be held, and a save could replace it.
        std::string lock;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (isProjectLockName(entry.path().filename().string()) &&
                entry.path().filename().string().find(held) == 1)
                lock = entry.path().filename().string();
        ASSERT_FALSE(lock.empty());
        const std::string lockBytes = bytes(lock.c_str());
        ui_.warnings.clear();
        ui_.answers = {QMessageBox::Yes};
        ui_.files = {file(lock)};
        Actions::instance()->saveCalibration->trigger();
        ASSERT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(ui_.warnings[0].toStdString(),
                  lock +
                      " is a project's lock file, which tells other windows the project is open, and cannot "
                      "be written. Choose another name.");
        EXPECT_EQ(bytes(lock.c_str()), lockBytes);
        EXPECT_EQ(projectFileHolders(path(held)).size(), 1u);
    }
}

// Save Calibration over a name that is one of several (a hard link, here in another folder, to a
// project) replaces that name only: the file it shared keeps its bytes.
TEST_F(LensMainWindow, SaveCalibrationReplacesTheNameNotTheFileItShares) {
    MainWindow window(scene_);
    setCalibration(640, 480, 500);
    std::ofstream(path("t.lnz"), std::ios::binary) << "the other lens's project";
    std::filesystem::create_directory(path("sub"));
    std::filesystem::create_hard_link(path("t.lnz"), path("sub/hard.xml"));
    ui_.answers = {QMessageBox::Yes};
    ui_.files = {file("sub/hard.xml")};
    Actions::instance()->saveCalibration->trigger();
    std::ifstream project(path("t.lnz"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(project), {}), "the other lens's project");
    std::ifstream stream(path("sub/hard.xml"), std::ios::binary);
    Calibration back;
    EXPECT_TRUE(readCalibrationXml(stream, back));
    EXPECT_EQ(back.width, 640u);
}

// A new name the write gate would refuse is refused by the lens's save choosers too, before any
// question and whether or not a file of that name exists: one inside the folders of an unpacked
// project another window holds, and one with no room for what a write adds to the name. Save As
// under the window's own project name is no such file: it is asked about and saved.
TEST_F(LensMainWindow, SaveChoosersRefuseWhatTheWriteGateRefuses) {
    MainWindow window(scene_);
    ASSERT_TRUE(window.saveFile(file("own.lnz")));
    setCalibration(640, 480, 500);
    std::filesystem::create_directory(path("chunk0"));
    std::ofstream(path("n11.lkx")) << "lumak's unpacked project";
    const OtherProcessHolding other(path("n11.lkx"));
    ASSERT_TRUE(other.held());
    const std::vector<ProjectHolder> holders = projectFileHolders(path("n11.lkx"));
    ASSERT_EQ(holders.size(), 1u);
    const std::string holder = "(" + holders[0].program + ", process " + std::to_string(other.pid()) +
                               " on " + holders[0].host + ")";
    const std::string longName(250, 'l');
    // A link is named with the file it leads to.
    std::filesystem::create_symlink(path("own.lnz"), path("own-link.xml"));
    std::filesystem::create_symlink(path("n11.lkx"), path("held-link.xml"));
    const struct {
        QAction* action;
        std::string typed;
        std::string refusal;
    } rows[] = {
        {Actions::instance()->saveCalibration, "own-link.xml",
         "own-link.xml (a link to " + std::filesystem::weakly_canonical(path("own.lnz")).string() +
             ") is a file of the open project and cannot be replaced. Choose another name."},
        {Actions::instance()->saveCalibration, "held-link.xml",
         "held-link.xml (a link to " + std::filesystem::weakly_canonical(path("n11.lkx")).string() +
             ") is open in another window " + holder + " and cannot be replaced. Choose another name."},
        {Actions::instance()->fileSaveAs, "chunk0/p",
         "p.lnz lies in the folder of n11.lkx, which is open in another window " + holder +
             ", and cannot be written. Choose another name."},
        {Actions::instance()->saveCalibration, "chunk0/cal.xml",
         "cal.xml lies in the folder of n11.lkx, which is open in another window " + holder +
             ", and cannot be written. Choose another name."},
        {Actions::instance()->fileSaveAs, longName,
         longName +
             ".lnz can't be written: File name too long. The name is 254 bytes long; at most 241 can be "
             "written here, since a file is written under a longer name first. Choose a shorter name."},
        {Actions::instance()->saveCalibration, longName + ".xml",
         longName +
             ".xml can't be written: File name too long. The name is 254 bytes long; at most 241 can be "
             "written here, since a file is written under a longer name first. Choose a shorter name."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        ui_.warnings.clear();
        ui_.answers = {QMessageBox::Yes, QMessageBox::Yes};
        ui_.files = {file(row.typed)};
        row.action->trigger();
        ASSERT_EQ(ui_.warnings.size(), 1u);
        EXPECT_EQ(ui_.warnings[0].toStdString(), row.refusal);
        EXPECT_EQ(window.currentFile(), file("own.lnz"));
    }
    EXPECT_FALSE(std::filesystem::exists(path("chunk0/p.lnz")));
    EXPECT_FALSE(std::filesystem::exists(path("chunk0/cal.xml")));
    // The window's own project under its own name: the one question, and Yes saves it.
    ui_.warnings.clear();
    ui_.answers = {QMessageBox::Yes};
    ui_.files = {file("own.lnz")};
    Actions::instance()->fileSaveAs->trigger();
    ASSERT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(ui_.warnings[0], QStringLiteral("own.lnz already exists.\nDo you want to replace it?"));
    EXPECT_FALSE(window.isWindowModified());
}

TEST_F(LensMainWindow, SavesTheCalibrationAsXml) {
    MainWindow window(scene_);
    QAction* save = Actions::instance()->saveCalibration;
    // No report: nothing happens, not even a chooser.
    save->trigger();
    EXPECT_EQ(ui_.choosers, 0);
    auto report = std::make_shared<CalibrationReport>();
    CalibrationRecord record;
    record.value.width = 1600;
    record.value.height = 1200;
    record.value.fx = 1400.123456789012;
    record.value.fy = 1404.5;
    record.value.cx = 803.2;
    record.value.cy = 597.6;
    record.value.k1 = -0.123456789012345;
    record.value.k2 = 0.03;
    report->records.push_back(record);
    scene_.document().setReport(report);
    ui_.files = {file("camera.xml")};
    save->trigger();
    EXPECT_TRUE(ui_.warnings.empty());
    std::ifstream stream(path("camera.xml"), std::ios::binary);
    Calibration back;
    ASSERT_TRUE(readCalibrationXml(stream, back));
    for (const auto& [got, want] : {std::pair{back.fx, record.value.fx},
                                    {back.fy, record.value.fy},
                                    {back.cx, record.value.cx},
                                    {back.cy, record.value.cy},
                                    {back.k1, record.value.k1},
                                    {back.k2, record.value.k2}})
        EXPECT_NEAR(got, want, 1e-12);
    EXPECT_EQ(back.width, 1600);
    ui_.files = {file("missing-folder/camera.xml")};
    save->trigger();
    EXPECT_EQ(ui_.warnings, std::vector<QString>{QStringLiteral("Can't save calibration\ncan't create ") +
                                                 file("missing-folder/camera.xml") +
                                                 QStringLiteral(": No such file or directory")});
    EXPECT_TRUE(ui_.presets.empty());
    // Two focal lengths: the one asked for (preset 50) is interpolated; refusing writes nothing.
    CalibrationRecord wide = record;
    wide.focalLength = 18;
    record.focalLength = 55;
    record.value.fx = 2000;
    wide.value.fx = 1000;
    report->records = {wide, record};
    ui_.files = {file("refused.xml")};
    save->trigger();
    EXPECT_EQ(ui_.presets, std::vector<double>{50.0});
    EXPECT_FALSE(std::filesystem::exists(path("refused.xml")));
    ui_.files = {file("between.xml")};
    ui_.focalLengths = {36.5};
    save->trigger();
    std::ifstream between(path("between.xml"), std::ios::binary);
    ASSERT_TRUE(readCalibrationXml(between, back));
    EXPECT_NEAR(back.fx, 1500.0, 1e-9);
    // A group the calibration skipped is no second focal length: the other is saved unasked.
    report->records[1].calibrated = false;
    ui_.files = {file("one.xml")};
    save->trigger();
    EXPECT_EQ(ui_.presets.size(), 2u);
    std::ifstream one(path("one.xml"), std::ios::binary);
    ASSERT_TRUE(readCalibrationXml(one, back));
    EXPECT_NEAR(back.fx, 1000.0, 1e-9);
}

TEST_F(LensMainWindow, LayoutDefaultsAndRestores) {
    {
        MainWindow window(scene_);
        EXPECT_EQ(window.dockWidgetArea(window.photosPane()), Qt::LeftDockWidgetArea);
        EXPECT_TRUE(window.outputPane()->isHidden());
        EXPECT_FALSE(window.photosPane()->isHidden());
        window.resize(900, 640);
        window.show();
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        shot.save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/lens_main_window.png"));
        EXPECT_EQ(shot.size(), window.size() * shot.devicePixelRatio());
        EXPECT_GT(shot.width(), 0);
        // Not blank: the menu bar and toolbar draw something other than the background.
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 3u);
        window.outputPane()->show();
        window.photosPane()->hide();
        EXPECT_TRUE(window.close());
    }
    MainWindow again(scene_);
    EXPECT_FALSE(again.outputPane()->isHidden());
    EXPECT_TRUE(again.photosPane()->isHidden());
}

// In the window's own layout, photos of a camera's size with long names that differ near their
// end: each row shows enough of its name to tell it from the others, and names its file whole in
// its tool tip, so that a photo a refusal names can be found in the list.
TEST_F(LensMainWindow, ThePhotoListTellsLongNamesApart) {
    MainWindow window(scene_);
    window.resize(900, 640);
    window.show();
    LensGroupPtr group = scene_.document().addGroup();
    for (const char* name :
         {"calibration_frame_0001.jpg", "calibration_frame_0002.jpg", "calibration_frame_0013.jpg"}) {
        auto photo = std::make_shared<LensPhoto>();
        photo->path = path(name);
        setImageProperty(photo->meta, kWidthKey, 4365);
        setImageProperty(photo->meta, kHeightKey, 2908);
        group->photos.push_back(photo);
    }
    documentChanged();
    QCoreApplication::processEvents();
    TreeWorkspace& tree = *window.photosPane()->tree();
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    const QTreeWidgetItem* groupItem = tree.topLevelItem(0);
    ASSERT_EQ(groupItem->childCount(), 3);
    // What an item view draws of a text: elided to its cell less the focus frame's margins.
    const int margin = tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 1;
    std::set<QString> shown;
    for (int p = 0; p < 3; ++p) {
        const QTreeWidgetItem* item = groupItem->child(p);
        const QRect cell = tree.visualItemRect(item).intersected(
            QRect(tree.columnViewportPosition(0), 0, tree.columnWidth(0), tree.viewport()->height()));
        const QString drawn =
            tree.fontMetrics().elidedText(item->text(0), Qt::ElideMiddle, cell.width() - 2 * margin);
        SCOPED_TRACE(drawn.toStdString());
        shown.insert(drawn);
        // The end that tells the photos apart is shown.
        EXPECT_TRUE(drawn.endsWith(item->text(0).right(6)));
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(item->toolTip(column), QString::fromStdString(group->photos[std::size_t(p)]->path));
    }
    EXPECT_EQ(shown.size(), 3u);
    // The size and the point count stay in sight beside the names.
    EXPECT_LE(tree.columnViewportPosition(2) + tree.columnWidth(2), tree.viewport()->width());
    EXPECT_TRUE(withTitleBar(window).save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) +
                                          QStringLiteral("/lens_photo_list_long_names.png")));
}

TEST_F(LensMainWindow, HelpWithoutItsFileNamesTheFile) {
    MainWindow window(scene_);
    Actions::instance()->helpContents->trigger();
    const QString help = QCoreApplication::applicationDirPath() + QStringLiteral("/help/lens.chm");
    EXPECT_EQ(ui_.warnings, std::vector<QString>{QStringLiteral("Failed to launch help.\nThe help file ") +
                                                 help + QStringLiteral(" does not exist.")});
}

// Remove Photos has something to remove only when the document holds photos.
TEST_F(LensMainWindow, RemovePhotosNeedsPhotos) {
    MainWindow window(scene_);
    window.onFileNew();
    QAction& remove = *Actions::instance()->removePhotos;
    EXPECT_FALSE(remove.isEnabled());
    scene_.document().addGroup();
    EXPECT_FALSE(remove.isEnabled());
    ui_.photos = {photo("a.jpg")};
    Actions::instance()->addPhotos->trigger();
    ASSERT_EQ(scene_.document().groups.size(), 2u);
    EXPECT_TRUE(remove.isEnabled());
    scene_.document().clear();
    EXPECT_FALSE(remove.isEnabled());
}

// Once it holds "lens_marked.qm", every text comes back in guillemets (the texts the file itself
// holds win).
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        const QString text = QTranslator::translate(context, source, disambiguation, n);
        if (!text.isEmpty() || !filePath().endsWith(QStringLiteral("lens_marked.qm")))
            return text;
        return QStringLiteral("\u00ab") + QString::fromUtf8(source) + QStringLiteral("\u00bb");
    }
};

TEST_F(LensMainWindow, SwitchingTheLanguageRetranslatesTheWindowAtOnce) {
    // A folder of the test's own: the program folder is shared by tests running beside this one.
    const std::filesystem::path lang = dir_ / "lang";
    std::filesystem::create_directories(lang);
    for (const char* name : {"lens_plain.qm", "lens_marked.qm"})
        writeTranslationFile((lang / name).string());
    MarkingTranslator lensTranslator;
    QTranslator qtTranslator;
    const QString folder = QString::fromStdString(lang.string() + "/");
    ASSERT_TRUE(installTranslators(QStringLiteral("plain"), folder, lensTranslator, qtTranslator).lens);
    {
        MainWindow window(scene_);
        EXPECT_EQ(window.languageFolder, QCoreApplication::applicationDirPath() + QStringLiteral("/lang/"));
        window.languageFolder = folder;
        window.setTranslators(&qtTranslator, &lensTranslator);
        Actions& actions = *Actions::instance();
        auto* report = qobject_cast<ReportView*>(window.centralView()->widget(0));
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(actions.fileMenu->title(), QStringLiteral("&File"));
        window.setLanguage(QStringLiteral("marked"));
        EXPECT_EQ(lensTranslator.filePath(), folder + QStringLiteral("lens_marked.qm"));
        // The application passes the change on to its windows by a second event.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const std::pair<QString, const char*> texts[] = {
            {actions.fileMenu->title(), "&File"},
            {actions.fileNew->text(), "&New"},
            {actions.fileNew->statusTip(), "Create a new file"},
            {window.toolBar()->windowTitle(), "Toolbar"},
            {window.photosPane()->windowTitle(), "Photos"},
            {window.outputPane()->windowTitle(), "Output"},
            {window.photosPane()->toggleViewAction()->statusTip(), "Show or hide Photos pane"},
            {window.statusBar()->currentMessage(), "Ready"},
            {window.centralView()->tabText(0), "Report"},
            {report->parameterTable()->headerItem()->text(0), "Parameter"},
            {window.photosPane()->tree()->headerItem()->text(0), "File"},
        };
        for (const auto& [shown, source] : texts)
            EXPECT_EQ(shown, QStringLiteral("\u00ab") + QString::fromUtf8(source) + QStringLiteral("\u00bb"));
    }
    QCoreApplication::removeTranslator(&lensTranslator);
}

// The program's about box and update check are the shared ones with the lens's constants; a check
// from the menu shows the dialog whatever its result.
TEST_F(LensMainWindow, AboutAndUpdateCheckOfTheLens) {
    QSettings().setValue("main/update_server", "http://updates.velmoro.com/");
    MainWindow window(scene_);
    QString title;
    QTimer::singleShot(0, [&title] {
        if (auto* dialog = dynamic_cast<AboutDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            dialog->accept();
        }
    });
    Actions::instance()->helpAbout->trigger();
    EXPECT_EQ(title, "About Lens");

    CheckUpdatesDialog* updates = window.updatesDialog();
    ASSERT_TRUE(updates);
    EXPECT_EQ(updates->installedText(), "Installed version: 0.4.1.2038");
    EXPECT_FALSE(updates->isVisible());
    Actions::instance()->checkForUpdates->trigger();
    // Plain HTTP is never asked: a failed check, shown.
    EXPECT_FALSE(updates->requestSent());
    EXPECT_TRUE(updates->isVisible());
    EXPECT_EQ(updates->state(), CheckUpdatesDialog::Failed);
}

}  // namespace
}  // namespace lens
