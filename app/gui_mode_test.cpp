#include "app/gui_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QSettings>

#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host.h"
#include "gui/shell/shell_test_application.h"
#include "gui/window/main_window.h"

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

// A host that runs no script but notes it, and closes the main window at the first.
class ClosingScriptHost : public ScriptHost {
public:
    ScriptObject* createConsole(PyConsoleHandler*) override { return nullptr; }
    bool consoleInit(ScriptObject*) override { return false; }
    bool consoleExecute(ScriptObject*) override { return false; }
    bool consoleAutocomplete(ScriptObject*) override { return false; }
    void detachConsole(ScriptObject*) override {}
    void releaseObject(ScriptObject*) override {}
    bool runScriptFile(const std::string& path) override {
        scripts.push_back(path);
        if (MainWindow* window = MainWindow::instance())
            window->close();
        return true;
    }
    std::vector<std::string> scripts;
};

class GuiModeRun : public TempFolderTest {};

// An untranslated language and a start-up script that closes the window: the mode returns 0
// at once, without an event loop to wait in.
TEST_F(GuiModeRun, AScriptThatClosesTheWindowEndsTheModeWithoutTheEventLoop) {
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
    std::ofstream(scripts + "/start.py") << "\n";

    ClosingScriptHost host;
    ScriptHost* previous = setScriptHost(&host);
    Scene scene;
    CommandLineOptions options;
    const int exitCode = runGui(options, scene);
    setScriptHost(previous);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(MainWindow::instance(), nullptr);
    ASSERT_FALSE(host.scripts.empty());
    EXPECT_EQ(host.scripts.back(), scripts + "/start.py");
    // A new project: the scene holds an empty workspace.
    ASSERT_TRUE(scene.workspace());
    EXPECT_EQ(scene.workspace()->chunkCount(), 0u);
}

}  // namespace gui_mode_test
