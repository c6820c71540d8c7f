#include "app/gui_mode.h"
#include "app/own_x_server_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTimer>

#include "commands/command_save_project.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/project_lock.h"
#include "foundation/startup/test_paths.h"
#include "foundation/utf8.h"
#include "gui/shell/py_handler.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "gui/window/main_window.h"
#include "gui/window/window_services.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"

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

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace gui_mode_test {

constexpr const char* kDisplayRunFolder = "LUMAK_GUI_MODE_TEST_FOLDER";

// A chunk with a camera and a one-triangle textured model, saved at the path.
void saveProjectWithModel(const std::string& project) {
    const std::shared_ptr<Workspace> document = Workspace::create();
    const std::shared_ptr<Chunk> chunk = document->createChunk();
    const std::string folder = project.substr(0, project.rfind('/'));
    QImage pixels(40, 30, QImage::Format_RGB888);
    pixels.fill(Qt::gray);
    const std::string photoFile = folder + "/photo.jpg";
    ASSERT_TRUE(pixels.save(QString::fromStdString(photoFile)));
    const auto sensor = chunk->addSensorWithKey(0);
    sensor->setResolution(40, 30);
    for (int i = 0; i < 2; ++i) {
        const auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        auto photo = std::make_shared<Photo>();
        photo->setPath(photoFile);
        chunk->frame()->camera(camera->key())->setPhoto(photo);
    }
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    MeshFace face;
    MeshTexFace uv;
    for (int i = 0; i < 3; ++i) {
        MeshVertex v;
        v.x = float(i == 1);
        v.y = float(i == 2);
        model->mesh().vertices.push_back(v);
        model->texMesh().texVertices.push_back({v.x, v.y});
        face.vertices[i] = uv.texVertices[i] = i;
    }
    model->mesh().faces.push_back(face);
    model->texMesh().texFaces.push_back(uv);
    image<unsigned char> page(4, 4, 3);
    auto texture = std::make_shared<Texture>();
    ASSERT_TRUE(texture->setImage(&page, 3));
    model->setTexture(0, texture);
    // No chunk made active, as after Add Photos on a new project: the first chunk is shown.
    chunk->frame()->setModel(model);
    QSettings settings;
    HeadlessUiServices ui(settings);
    CommandSaveProject save(project);
    save.setServices(ui);
    ASSERT_TRUE(save.execDocument(document));
}

// On the virtual display (the child run): the mode started on each project, the window looked
// at once the event loop runs and then closed.
void openOnTheDisplay(const std::string& folder) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("XDG_CONFIG_HOME", (folder + "/config").c_str());
    qputenv("XDG_DATA_HOME", (folder + "/data").c_str());
    shell_test::application();
    QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
    QCoreApplication::setApplicationName(QStringLiteral("Lumakorde Pro"));
    QSettings().setValue("main/check_updates", 0);
    const std::string scripts = folder + "/data/Velmoro/Lumakorde Pro/scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts + "/look.py") << "\n";
    registerUnpackedProjectStore();
    registerProjectArchiveStore();
    for (const char* name : {"scan.lkz", "scan.lkx"}) {
        SCOPED_TRACE(name);
        const std::string project = folder + "/" + name;
        saveProjectWithModel(project);
        script_host_testing::RecordingScriptHost host;
        bool modified = true;
        bool titleMarked = true;
        QString title;
        std::size_t chunks = 0;
        bool held = false;
        // Runs before the project opens; its timer looks once the event loop runs with the project
        // open and no progress shown, and a few more turns have delivered what followed.
        QTimer look;
        int settled = 0;
        int waited = 0;
        host.scripts[scripts + "/look.py"] = [&](const std::vector<std::string>&) { look.start(20); };
        QObject::connect(&look, &QTimer::timeout, [&] {
            MainWindow* window = MainWindow::instance();
            const bool open = window && !QApplication::activeModalWidget() && window->workspace() &&
                              window->workspace()->chunkCount() > 0;
            if (!window || (open ? ++settled < 10 : ++waited < 500))
                return;
            look.stop();
            {
                modified = window->isModified();
                titleMarked = window->isWindowModified();
                title = window->windowTitle();
                // The window under a title bar of its own: the display has no window manager.
                const QImage body = window->grab().toImage();
                QImage shot(body.width(), body.height() + 24, QImage::Format_RGB32);
                shot.fill(Qt::lightGray);
                QPainter painter(&shot);
                painter.drawText(QRect(0, 0, shot.width(), 24), Qt::AlignCenter,
                                 QString(title).replace("[*]", titleMarked ? "*" : ""));
                painter.drawImage(0, 24, body);
                painter.end();
                shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/command_line_" + QString(name).replace('.', '_') +
                          ".png");
                chunks = window->workspace() ? window->workspace()->chunkCount() : 0;
                // Held as File > Open holds it, so another window or script is told.
                held = !projectFileHolders(project).empty();
                // Closed without the question a modified project asks.
                window->setModified(false);
                window->close();
            }
        });
        Scene scene;
        CommandLineOptions options;
        options.projectPath = project;
        EXPECT_EQ(runGui(options, scene), 0);
        setPyHandler(nullptr);
        EXPECT_EQ(chunks, 1u);
        EXPECT_TRUE(held);
        EXPECT_FALSE(modified);
        EXPECT_FALSE(titleMarked);
        EXPECT_EQ(title.toStdString(), std::string(name) + "[*] \u2014 Velmoro Lumakorde");
    }
}

// The program's start-up with a project on its command line, .lkz and .lkx alike, each holding a
// model shown in the model view: the project opens as it was saved, its name in the title and
// nothing marked modified, as the same file from the recent list does.
TEST_F(GuiModeRun, AProjectOnTheCommandLineOpensUnmodified) {
    if (const char* folder = std::getenv(kDisplayRunFolder)) {
        openOnTheDisplay(folder);
        return;
    }
    if (own_x_server::commandOutput("which xvfb-run | wc -l").find('1') == std::string::npos)
        GTEST_SKIP() << "xvfb-run is missing";
    setenv(kDisplayRunFolder, dir_.c_str(), 1);
    const std::string output =
        own_x_server::runSelf("1280x800x24", "GuiModeRun.AProjectOnTheCommandLineOpensUnmodified");
    unsetenv(kDisplayRunFolder);
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace gui_mode_test
