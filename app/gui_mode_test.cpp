#include "app/gui_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QSettings>

#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/utf8.h"
#include "gui/shell/py_handler.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "gui/window/main_window.h"
#include "gui/window/window_services.h"

namespace gui_mode_test {

// The Unicode list replaces the 8-bit texts: a path outside any 8-bit code page arrives whole.
TEST(GuiMode, TheQtArgumentsCarryANonAsciiProjectPath) {
    CommandLineOptions options;
    const QString project = QString::fromUtf8("/data/Mönstree 樹/ŝtono.lkx");
    ASSERT_TRUE(parseQtArguments(
        options, {QStringLiteral("lumak"), project, QStringLiteral("--root"), QString::fromUtf8("/rädix")}));
    EXPECT_EQ(options.projectPath, "/data/M\xc3\xb6nstree \xe6\xa8\xb9/\xc5\x9dtono.lkx");
    EXPECT_EQ(options.rootPath,
              "/r\xc3\xa4"
              "dix");
    EXPECT_FALSE(parseQtArguments(options, {QStringLiteral("lumak"), QStringLiteral("--root")}));
    EXPECT_FALSE(isOwnConsole());
}

class GuiModeScripts : public TempFolderTest {};

TEST_F(GuiModeScripts, StartUpScriptsRunByFolderThenByNameWithoutCase) {
    const std::string first = path("program");
    const std::string second = path("data");
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second + "/sub.py");
    for (const std::string& file : {first + "/b.py", first + "/A.pyc", first + "/a.py", first + "/c.txt",
                                    first + "/.hidden.py", second + "/Z.py", second + "/y.PY"})
        std::ofstream(file) << "\n";
    std::filesystem::create_symlink(first + "/b.py", second + "/link.py");
    const std::vector<std::string> expected = {first + "/.hidden.py", first + "/a.py",  first + "/A.pyc",
                                               first + "/b.py",       second + "/y.PY", second + "/Z.py"};
    EXPECT_EQ(gui_mode::startupScripts({path("missing"), first, "", second}), expected);
}

}  // namespace gui_mode_test

namespace gui_mode_test {

class GuiModeRun : public TempFolderTest {};

// An untranslated language and start-up scripts through the recording host: the callbacks and
// the interpreter come first, the scripts run in name order once the window is shown, and the
// last one closes the window, so that the mode returns 0 at once, without an event loop to wait
// in. (The window is never painted here: the offscreen platform cannot draw its model view.)
TEST_F(GuiModeRun, StartUpScriptsRunInTheShownWindowAndOneThatClosesItEndsTheMode) {
    shell_test::application();
    qputenv("XDG_CONFIG_HOME", path("config").c_str());
    qputenv("XDG_DATA_HOME", path("data").c_str());
    QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumakorde Pro"));
    {
        QSettings settings;
        settings.setValue("main/language", "xx");
        settings.setValue("main/check_updates", 0);
    }
    const std::string scripts = path("data") + "/Velmoro/Lumakorde Pro/scripts";
    std::filesystem::create_directories(scripts);
    for (const char* name : {"B.py", "a.pyc", "a.py"})
        std::ofstream(scripts + "/" + name) << "\n";

    script_host_testing::RecordingScriptHost host;
    gui_mode::setInterpreterFolders(host);
    std::vector<bool> windowShown;
    bool consoleMade = false;
    host.scripts[scripts + "/a.py"] = [&](const std::vector<std::string>&) {
        windowShown.push_back(MainWindow::instance() && MainWindow::instance()->isVisible());
    };
    host.scripts[scripts + "/a.pyc"] = [&](const std::vector<std::string>&) {
        consoleMade = host.consoleHandler() != nullptr;
    };
    host.scripts[scripts + "/B.py"] = [&](const std::vector<std::string>&) { pyHandler()->quit(); };
    Scene scene;
    CommandLineOptions options;
    const int exitCode = runGui(options, scene);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(MainWindow::instance(), nullptr);
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    const std::vector<std::string> expected = {"setPythonHome " + folder + "/python/",
                                               "setProgramName " + program,
                                               "setHandler",
                                               "initialize",
                                               "createConsole",
                                               "console init",
                                               "run " + scripts + "/a.py " + scripts + "/a.py",
                                               "run " + scripts + "/a.pyc " + scripts + "/a.pyc",
                                               "run " + scripts + "/B.py " + scripts + "/B.py",
                                               "releaseObject"};
    EXPECT_EQ(host.record, expected);
    EXPECT_EQ(windowShown, std::vector<bool>{true});
    EXPECT_TRUE(consoleMade);
    EXPECT_NE(dynamic_cast<WindowServices*>(pyHandler().get()), nullptr);
    EXPECT_EQ(host.setup.moduleSearchPath.front(), utf8::toWide(folder));
    setPyHandler(nullptr);
    // A new project: the scene holds an empty workspace.
    ASSERT_TRUE(scene.workspace());
    EXPECT_EQ(scene.workspace()->chunkCount(), 0u);
}

}  // namespace gui_mode_test
