// The built program started on a virtual display of its own with a project of the monstree photos
// taken to a textured model and saved under a non-ASCII path: its main window shows the model in
// the model view, and a screenshot of the window goes under the build folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSettings>

#include "app/own_x_server_test_util.h"
#include "commands/command_save_project.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/shell_test_application.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_program_test {

constexpr const char* kProjectVariable = "LUMAK_PROGRAM_TEST_PROJECT";
constexpr const char* kConfigVariable = "LUMAK_PROGRAM_TEST_CONFIG";
// The share of the window's middle that differs once the model view shows the project's model.
constexpr double kDocumentShare = 0.002;

using own_x_server::commandOutput;

std::size_t distinctColours(const QImage& shot) {
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    return colours.size();
}

// The program on the current display with the arguments; the window's screenshot once its title
// names the document, its painted frames have settled and, given a shot of the program without
// the document, once the window shows the document. The title changes when the project has been
// read, before the window has painted it: a program busy building the model view's buffers
// paints nothing for seconds on loaded cores, and two alike grabs then still show the empty
// workspace. The time from the start to its first painted frame of the document.
struct ProgramShot {
    QImage image;
    QSize windowSize;
    double firstPaintSeconds = -1;
    // The window's title after five idle seconds once it settled: an opened project is unmodified.
    std::string titleAfterIdle;
};

double differingShare(const QImage& a, const QImage& b);

ProgramShot shootProgram(const std::vector<std::string>& arguments, const std::string& configHome,
                         const std::string& documentName, const QImage* withoutDocument = nullptr) {
    ProgramShot shot;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        std::vector<char*> argv{const_cast<char*>("lumak")};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        execv(LUMAK_PROGRAM, argv.data());
        _exit(127);
    }
    WId window = 0;
    QImage last;
    QImage latest;
    // A minute on idle cores is many times what the program takes; a window that never shows the
    // document ends the wait with its last settled grab, which the test then refuses.
    for (int attempt = 0; attempt < 1200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!window) {
            // The title names the project before the program ("<name>[*] — Velmoro Lumakorde"):
            // the window is the one whose name ends so, its id first on its line of the tree.
            // The name is matched by its ASCII ending, which xwininfo prints as it is.
            const std::string tree = commandOutput("xwininfo -root -tree 2>/dev/null");
            const std::size_t titled = tree.find("Velmoro Lumakorde\"");
            if (titled == std::string::npos)
                continue;
            const std::size_t lineStart = tree.rfind('\n', titled) + 1;
            if (tree.substr(lineStart, titled - lineStart).find(documentName) == std::string::npos)
                continue;
            const std::size_t idStart = tree.find_first_not_of(' ', lineStart);
            const std::string windowId = tree.substr(idStart, tree.find(' ', idStart) - idStart);
            const std::string info = commandOutput("xwininfo -id " + windowId + " 2>/dev/null");
            const std::size_t id = info.find("Window id: ");
            if (id == std::string::npos || info.find("IsViewable") == std::string::npos)
                continue;
            window = static_cast<WId>(std::stoul(info.substr(id + 11), nullptr, 16));
            const std::size_t w = info.find("Width: ");
            const std::size_t h = info.find("Height: ");
            shot.windowSize = QSize(std::stoi(info.substr(w + 7)), std::stoi(info.substr(h + 8)));
        }
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(
            QImage::Format_RGB32);
        latest = image;
        if (shot.firstPaintSeconds < 0 && distinctColours(image) > 64)
            shot.firstPaintSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool showsDocument =
            !withoutDocument || (image.size() == withoutDocument->size() &&
                                 differingShare(image, *withoutDocument) > kDocumentShare);
        // Settled: two painted grabs a second apart alike, once the document is on screen.
        if (shot.firstPaintSeconds >= 0 && showsDocument && attempt % 10 == 0) {
            if (image == last)
                break;
            last = image;
        }
    }
    shot.image = last.isNull() ? latest : last;
    if (window) {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(window));
        const std::string info = commandOutput(std::string("xwininfo -id ") + id + " 2>/dev/null");
        const std::size_t open = info.find('"');
        const std::size_t close = info.rfind('"');
        if (open != std::string::npos && close > open)
            shot.titleAfterIdle = info.substr(open + 1, close - open - 1);
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    return shot;
}

// Pixels of the middle of the window that differ clearly between the two shots.
double differingShare(const QImage& a, const QImage& b) {
    std::size_t differing = 0;
    std::size_t total = 0;
    for (int y = a.height() / 4; y < a.height() * 3 / 4; ++y)
        for (int x = a.width() / 4; x < a.width() * 3 / 4; ++x, ++total) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                    std::abs(qBlue(p) - qBlue(q)) >
                60)
                ++differing;
        }
    return total ? double(differing) / double(total) : 0.0;
}

// On the virtual display: the program without a project and with the project, shot each.
void shootOnTheDisplay(const std::string& project, const std::string& configHome) {
    static int argc = 1;
    static char name[] = "real_photo_program_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);

    const ProgramShot empty = shootProgram({}, configHome, "Untitled");
    ASSERT_FALSE(empty.image.isNull());
    const ProgramShot opened = shootProgram(
        {project}, configHome, std::filesystem::path(project).filename().string().substr(2), &empty.image);
    for (const ProgramShot* shot : {&empty, &opened}) {
        ASSERT_FALSE(shot->image.isNull());
        EXPECT_EQ(shot->image.size(), shot->windowSize);
        EXPECT_GT(distinctColours(shot->image), 64u);
    }
    const std::string path = std::string(LUMAK_SCREENSHOT_DIR) + "/real_photo_program.png";
    ASSERT_TRUE(opened.image.save(QString::fromStdString(path)));
    const QImage saved(QString::fromStdString(path));
    EXPECT_EQ(saved.size(), opened.windowSize);
    ASSERT_EQ(empty.image.size(), opened.image.size());
    // Qt shows the modified mark in place of "[*]": "<name>* — Velmoro Lumakorde".
    EXPECT_NE(opened.titleAfterIdle.find("Velmoro Lumakorde"), std::string::npos) << opened.titleAfterIdle;
    EXPECT_EQ(opened.titleAfterIdle.find('*'), std::string::npos) << opened.titleAfterIdle;
    const double share = differingShare(empty.image, opened.image);
    EXPECT_GT(share, kDocumentShare) << "the model view shows nothing of the project";
    std::printf("first painted window: %.2f s (empty), %.2f s (with the project); model pixels %.2f%%; %s\n",
                empty.firstPaintSeconds, opened.firstPaintSeconds, 100 * share, path.c_str());
}

class RealPhotoProgram : public TempFolderTest {};

TEST_F(RealPhotoProgram, MonstreeProjectOpensInTheMainWindow) {
    if (const char* project = std::getenv(kProjectVariable)) {
        shootOnTheDisplay(project, std::getenv(kConfigVariable));
        return;
    }
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    if (commandOutput("which xvfb-run xwininfo | wc -l").find('2') == std::string::npos)
        GTEST_SKIP() << "xvfb-run or xwininfo is missing";
    shell_test::application();
    QSettings settings(path("settings.ini").c_str(), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    registerUnpackedProjectStore();
    registerProjectArchiveStore();

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Textured, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    const std::string folder = path("Mönstree 樹");
    std::filesystem::create_directories(folder);
    const std::string project = folder + "/ŝtono.lkz";
    ASSERT_TRUE(served(ui, CommandSaveProject(project)).execDocument(workspace));

    // The program's own settings: no update check on start.
    const std::string configHome = path("config");
    std::filesystem::create_directories(configHome + "/Velmoro");
    std::ofstream(configHome + "/Velmoro/Lumakorde Pro.conf") << "[main]\ncheck_updates=0\n";

    setenv(kProjectVariable, project.c_str(), 1);
    setenv(kConfigVariable, configHome.c_str(), 1);
    const std::string output =
        own_x_server::runSelf("1920x1200x24", "RealPhotoProgram.MonstreeProjectOpensInTheMainWindow");
    unsetenv(kProjectVariable);
    unsetenv(kConfigVariable);
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace real_photo_program_test
