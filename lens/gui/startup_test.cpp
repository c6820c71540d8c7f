#include "lens/gui/startup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTranslator>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"
#include "foundation/utf8.h"
#include "lens/gui/actions.h"
#include "lens/gui/gui_test_util.h"
#include "lens/gui/lens_program_test_util.h"
#include "lens/gui/lens_ui.h"
#include "lens/gui/main_window.h"
#include "lens/scene.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace lens {
namespace {

// Without a display the program says so in one line and ends with 1, as lumak does, before Qt's
// platform plugin could abort it.
TEST(LensStartup, WithoutADisplayOneLineAndExitCodeOne) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        dup2(ends[1], 2);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        int argc = 1;
        char name[] = "lens";
        char* argv[] = {name, nullptr};
        _exit(lens::runProgram(argc, argv, [](lens::MainWindow&) { QCoreApplication::exit(0); }));
    }
    close(ends[1]);
    std::string output;
    char block[4096];
    for (ssize_t n; (n = read(ends[0], block, sizeof(block))) > 0;)
        output.append(block, static_cast<std::size_t>(n));
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ": "
                                   << output;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "lens: the window needs an X display (DISPLAY is not set)\n");
}

TEST(LensStartup, CrashReportsGoOnlyToAnHttpsAddress) {
    const struct {
        const char* setting;
        const char* used;
    } cases[] = {
        {"https://reports.example.org/crash/submit.php", "https://reports.example.org/crash/submit.php"},
        {" https://reports.example.org/crash/submit.php ", "https://reports.example.org/crash/submit.php"},
        {"http://reports.example.org/crash/submit.php", ""},
        {"ftp://reports.example.org/crash", ""},
        {"https:///crash/submit.php", ""},
        {"reports.example.org/crash/submit.php", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crashSubmissionUrl(QString::fromUtf8(c.setting)), c.used) << c.setting;
}

class LensTranslators : public TempFolderTest {};

TEST_F(LensTranslators, EachFileThatLoadsIsInstalled) {
    int argc = 1;
    char name[] = "lens_test";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const QString folder = QString::fromStdString(dir_.string() + "/");
    writeTranslationFile(path("qt_de.qm"));
    writeTranslationFile(path("qt_fr.qm"));
    writeTranslationFile(path("lens_fr.qm"));
    const struct {
        const char* language;
        bool lens;
        bool qt;
    } cases[] = {{"", false, false}, {"de", false, true}, {"fr", true, true}, {"ja", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        QTranslator lensTranslator, qtTranslator;
        const InstalledTranslators installed =
            installTranslators(QString::fromUtf8(c.language), folder, lensTranslator, qtTranslator);
        EXPECT_EQ(installed.lens, c.lens);
        EXPECT_EQ(installed.qt, c.qt);
        EXPECT_EQ(lensTranslator.isEmpty(), !c.lens);
        EXPECT_EQ(qtTranslator.isEmpty(), !c.qt);
    }
    // The empty code looks for no file at all: not even one named without a code.
    writeTranslationFile(path("lens_.qm"));
    QTranslator lensTranslator, qtTranslator;
    EXPECT_FALSE(installTranslators(QString(), folder, lensTranslator, qtTranslator).lens);
}

class LensProgram : public TempFolderTest {};

TEST_F(LensProgram, OpensSavesElsewhereAndReopensAProjectOfTheSharedPhotos) {
    const std::filesystem::path monstree = std::filesystem::path(LUMAK_SHARED_DATA) / "monstree";
    std::vector<std::filesystem::path> photos;
    if (std::filesystem::is_directory(monstree))
        for (const auto& entry : std::filesystem::directory_iterator(monstree))
            if (entry.path().extension() == ".JPG")
                photos.push_back(std::filesystem::canonical(entry.path()));
    if (photos.size() < 3)
        GTEST_SKIP() << "no monstree photos in " << monstree;
    std::sort(photos.begin(), photos.end());
    photos.resize(3);

    // The project names the photos relative to its own folder.
    std::filesystem::create_directories(dir_ / "first");
    const std::string first = path("first/monstree.lnz");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document version=\"0.4.0\"><group>";
    for (const auto& photo : photos) {
        const std::string relative = std::filesystem::relative(photo, dir_ / "first").generic_string();
        ASSERT_EQ(relative.rfind("../", 0), 0u) << relative;
        xml += "<photo><location path=\"" + relative +
               "\"/><meta name=\"width\" value=\"4000\"/><meta name=\"flength\" value=\"18\"/></photo>";
    }
    xml += "</group></document>\n";
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(first) && zip.beginEntry("doc.xml", true) && zip.writeString(xml) &&
                    zip.close());
    }
    std::filesystem::create_directories(dir_ / "second" / "deeper");
    const std::string second = path("second/deeper/copy.lnz");

    const int code = runLensInChild(path("config"), [&](MainWindow& window) {
        if (window.windowTitle() != QString::fromUtf8("Untitled[*] \u2014 Velmoro Lens") ||
            window.isModified())
            return 1;
        if (!window.openFile(QString::fromStdString(first), false) || window.isModified())
            return 2;
        if (window.windowTitle() != QString::fromUtf8("monstree.lnz[*] \u2014 Velmoro Lens"))
            return 3;
        // A file that cannot be read changes nothing: document, mark, title and current file.
        documentChanged();
        const QString title = window.windowTitle();
        if (window.openFile(QString::fromStdString(first + ".missing"), false) || !window.isModified() ||
            window.windowTitle() != title || window.currentFile() != first.c_str() ||
            Scene::instance()->document().groups.size() != 1)
            return 10;
        if (!window.saveFile(QString::fromStdString(second), false) || window.isModified())
            return 4;
        window.onFileNew();
        if (!Scene::instance()->document().groups.empty())
            return 5;
        if (!window.openFile(QString::fromStdString(second), false) || window.currentFile() != second.c_str())
            return 6;
        const LensDocument& document = Scene::instance()->document();
        if (document.groups.size() != 1 || document.groups[0]->photos.size() != photos.size())
            return 7;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const std::string& reopened = document.groups[0]->photos[i]->path;
            if (!utf8::isRegularFile(reopened) || std::filesystem::canonical(reopened) != photos[i])
                return 8;
        }
        if (document.groups[0]->label() != "f 18")
            return 9;
        window.resize(640, 400);
        window.grab().save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/lens_window.png"));
        return 0;
    });
    EXPECT_EQ(code, 0);

    // The copy names the photos relative to its own, deeper folder.
    ZipReader zip;
    std::string copied;
    ASSERT_TRUE(zip.openArchive(second));
    ASSERT_TRUE(zip.open("doc.xml") && zip.readString(copied, zip.entrySize("doc.xml")));
    const std::string relative =
        std::filesystem::relative(photos[0], dir_ / "second" / "deeper").generic_string();
    EXPECT_NE(copied.find("path=\"" + relative + "\""), std::string::npos) << copied;
}

// The choosers answer from lists; every box is answered Ok.
struct ScriptedUi : LensUi {
    QStringList photos;
    QString saveAs;
    QMessageBox::StandardButton warning(QWidget*, const QString&, const QString&,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        return QMessageBox::Ok;
    }
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        return QMessageBox::Ok;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        return photos;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return saveAs; }
    bool focalLength(QWidget*, double, double&) override { return false; }
};

TEST_F(LensProgram, AddedPhotosComeBackThroughTheRecentList) {
    // Three chessboard photos of 10 x 7 squares, shifted from one to the next.
    QStringList photos;
    for (int i = 0; i < 3; ++i) {
        QImage board(640, 480, QImage::Format_RGB32);
        board.fill(Qt::white);
        QPainter painter(&board);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 10; ++x)
                if ((x + y) % 2)
                    painter.fillRect(60 + 10 * i + 50 * x, 60 + 8 * i + 50 * y, 50, 50, Qt::black);
        painter.end();
        const std::string name = path("board" + std::to_string(i) + ".jpg");
        ASSERT_TRUE(board.save(QString::fromStdString(name), "JPG"));
        photos << QString::fromStdString(name);
    }
    const QString project = QString::fromStdString(path("boards.lnz"));
    const int saved = runLensInChild(path("config"), [&](MainWindow& window) {
        ScriptedUi ui;
        ui.photos = photos;
        ui.saveAs = project;
        setLensUi(&ui);
        Actions::instance()->addPhotos->trigger();
        const bool added = window.isModified();
        Actions::instance()->fileSave->trigger();
        setLensUi(nullptr);
        return added && !window.isModified() && window.currentFile() == project ? 0 : 1;
    });
    ASSERT_EQ(saved, 0);
    const int reopened = runLensInChild(path("config"), [&](MainWindow& window) {
        QAction* recent = Actions::instance()->recentFiles[0];
        if (!recent->isVisible() || recent->text() != QStringLiteral("&1 boards.lnz"))
            return 1;
        recent->trigger();
        if (window.currentFile() != project)
            return 2;
        std::size_t count = 0;
        for (const LensGroupPtr& group : Scene::instance()->document().groups)
            count += group->photos.size();
        return count == 3 ? 0 : 3;
    });
    EXPECT_EQ(reopened, 0);
}

}  // namespace
}  // namespace lens
