// The graphical mode started on a virtual display with the recording scripting host: a start-up
// script adds an "Add Photos" item to a "Scripts" menu through the host callbacks; triggering it
// asks for the files (answered with the twelve monstree photos) and adds them to the document on
// the progress worker, as a script's processing call does. The host's record shows the start-up
// sequence, and a screenshot of the screen with the new menu open goes under the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTimer>

#include "app/gui_mode.h"
#include "app/own_x_server_test_util.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/py_handler.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "gui/window/main_window.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_script_callbacks_test {

constexpr const char* kFolderVariable = "LUMAK_SCRIPT_CALLBACKS_TEST_FOLDER";

using own_x_server::commandOutput;

void settle(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// What a script's "Add Photos" does through the callbacks: the files from the chooser, into the
// active chunk (made when there is none) on the progress worker.
class AddPhotosAction : public PyAction {
public:
    void call() override {
        const std::shared_ptr<PyHandler> handler = pyHandler();
        const std::vector<std::string> files = handler->getOpenFileNames("Add Photos");
        const std::shared_ptr<Workspace> document = handler->document();
        if (files.empty() || !document)
            return;
        std::shared_ptr<Chunk> chunk = document->activeChunk();
        if (!chunk) {
            chunk = document->createChunk();
            document->setActiveChunk(chunk);
        }
        TaskAddPhotos task;
        task.filenames = files;
        added = handler->runWithProgress(
            [&](ProgressCallback* progress) { return task.applyToFrame(chunk->frame(), progress); });
        handler->update();
    }
    bool added = false;
};

// On the virtual display (the child run): the mode with the host until the driver quits.
void runOnTheDisplay(const std::string& folder) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_CONFIG_HOME", (folder + "/config").c_str());
    qputenv("XDG_DATA_HOME", (folder + "/data").c_str());
    shell_test::application();
    {
        QSettings settings;
        settings.setValue("main/check_updates", 0);
        settings.setValue("geometry", QByteArray());
    }
    const std::string scripts = folder + "/data/Velmoro/Lumakorde Pro/scripts";
    std::filesystem::create_directories(scripts);
    const std::string startup = scripts + "/add_photos_menu.py";
    std::ofstream(startup) << "app.addMenuItem('Scripts/Add Photos', add_photos, 'Ctrl+Shift+P')\n";

    script_host_testing::RecordingScriptHost host;
    gui_mode::setInterpreterFolders(host);
    const auto addPhotos = std::make_shared<AddPhotosAction>();
    std::size_t camerasAdded = 0;
    bool menuShot = false;
    const std::vector<std::string> photos = monstreePhotoPaths();
    // The script adds its item, then leaves a driver that acts as the user once the event loop runs.
    std::string console;
    host.scripts[startup] = [&](const std::vector<std::string>&) {
        std::cout << "menu item added by the start-up script" << std::endl;
        pyHandler()->addMenuItem(addPhotos, "Scripts/Add Photos", "Ctrl+Shift+P");
        QTimer::singleShot(0, [&] {
            MainWindow* window = MainWindow::instance();
            ASSERT_NE(window, nullptr);
            window->resize(1400, 900);
            settle(1500);
            // What the script printed has reached the console pane.
            console = pyHandler()->consoleText();
            QMenu* menu = findSubmenu(window->menuBar(), QStringLiteral("Scripts"));
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(menu->actions().size(), 1);
            QAction* item = menu->actions().front();
            EXPECT_EQ(item->text(), "Add Photos");
            EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+Shift+P"));
            // The menu opened under its title, as a click shows it.
            QAction* title = nullptr;
            for (QAction* action : window->menuBar()->actions())
                if (action->menu() == menu)
                    title = action;
            ASSERT_NE(title, nullptr);
            window->menuBar()->setActiveAction(title);
            settle(800);
            EXPECT_TRUE(menu->isVisible());
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            const std::string path = std::string(LUMAK_SCREENSHOT_DIR) + "/real_photo_script_menu.png";
            menuShot = shot.save(QString::fromStdString(path));
            std::printf("screenshot: %s\n", path.c_str());
            menu->hide();

            ScriptedDialogs dialogs;
            QStringList chosen;
            for (const std::string& photo : photos)
                chosen << QString::fromStdString(photo);
            dialogs.fileAnswers.push_back(chosen);
            item->trigger();
            ASSERT_EQ(dialogs.fileRequests.size(), 1u);
            EXPECT_EQ(dialogs.fileRequests[0].caption, "Add Photos");
            settle(1500);
            const std::shared_ptr<Chunk> chunk = window->scene().activeChunk();
            camerasAdded = chunk ? chunk->cameraCount() : 0;
            const std::string added = std::string(LUMAK_SCREENSHOT_DIR) + "/real_photo_script_photos.png";
            EXPECT_TRUE(window->grab().toImage().save(QString::fromStdString(added)));
            pyHandler()->quit();
        });
    };
    Scene scene;
    CommandLineOptions options;
    EXPECT_EQ(runGui(options, scene), 0);
    setPyHandler(nullptr);

    EXPECT_TRUE(addPhotos->added);
    EXPECT_EQ(camerasAdded, kMonstreePhotoCount);
    EXPECT_TRUE(menuShot);
    EXPECT_NE(console.find("menu item added by the start-up script"), std::string::npos) << console;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string programFolder = QCoreApplication::applicationDirPath().toStdString();
    const std::vector<std::string> start = {"setPythonHome " + programFolder + "/python/",
                                            "setProgramName " + program,
                                            "setHandler",
                                            "initialize",
                                            "createConsole",
                                            "console init",
                                            "run " + startup + " " + startup};
    ASSERT_GE(host.record.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(host.record.begin(), host.record.begin() + start.size()), start);
}

class RealPhotoScriptCallbacks : public TempFolderTest {};

TEST_F(RealPhotoScriptCallbacks, AStartUpScriptsMenuItemAddsTheMonstreePhotos) {
    if (const char* folder = std::getenv(kFolderVariable)) {
        runOnTheDisplay(folder);
        return;
    }
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    if (commandOutput("which xvfb-run | wc -l").find('1') == std::string::npos)
        GTEST_SKIP() << "xvfb-run is missing";
    setenv(kFolderVariable, dir_.c_str(), 1);
    const std::string output = own_x_server::runSelf(
        "1600x1000x24", "RealPhotoScriptCallbacks.AStartUpScriptsMenuItemAddsTheMonstreePhotos");
    unsetenv(kFolderVariable);
    std::printf("%s", output.c_str());
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace real_photo_script_callbacks_test
