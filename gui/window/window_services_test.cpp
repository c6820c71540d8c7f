/*
 * Exercises the window's services against a real main window, with input, file and message dialogs
 * answered from prepared lists and modal dialogs answered by timers that fire inside the dialogs'
 * own event loops. The fixture redirects the program's settings to a temporary folder and builds a
 * scene, a settings file and a window there. One test calls the script callbacks from a second
 * thread while the GUI thread pumps events; others drop the window, run scripts, check which
 * services object is shared, and trigger menu entries. State carries over inside a test: queued
 * answers are used up in order, and later steps read what earlier ones stored. The installed
 * script handler lives outside the fixture, so the tests that set it clear it again.
 */
#include "gui/window/window_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include "commands/processing_settings.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/viewpoint.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/projection_dialog.h"
#include "gui/panes/item_model_photos.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/selection_model_photos.h"
#include "gui/shell/actions.h"
#include "gui/shell/context_actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/gui_thread.h"
#include "gui/shell/headless_widget_services_test_util.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host_test_util.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "processing/mesh/mesh_test_meshes.h"
#include "tasks/task_build_dense_cloud.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Screenshots land in the working directory unless the build defines another folder.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace window_services_test {

// Counts the calls that arrive at the GUI thread's relay from other threads.
class RelayCalls : public QObject {
public:
    // A filter on the relay sees each event before the relay does. A call queued from another
    // thread arrives as a MetaCall event and is counted, while a direct call on the relay's own
    // thread posts no event and is not.
    RelayCalls() { gui_thread::relay()->installEventFilter(this); }
    ~RelayCalls() override { gui_thread::relay()->removeEventFilter(this); }
    // A plain int is enough: Qt runs the filter on the GUI thread, and the test reads the count
    // there too.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall)
            ++count;
        // False passes the event on to the relay; true would swallow it and the handed-over
        // operation would never run.
        return false;
    }
};

// A menu item's handler reduced to a counter, so a test can tell that triggering the item reached
// it exactly once.
struct CountingAction : PyAction {
    void call() override { ++calls; }
    int calls = 0;
};

// The members are declared in order of dependence, and C++ destroys them in reverse. The window
// therefore goes first, then the store and the scene it was built on.
class WindowedHandlerTest : public TempFolderTest {
protected:
    // Order matters here: QSettings::setPath affects only settings objects created after it, so
    // the redirection comes before anything that could open the program's store.
    void SetUp() override {
        TempFolderTest::SetUp();
        // The handler opens the program's own store: here a folder of the test's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(path("config")));
        // This file is the window's own store, separate from the one a default-constructed
        // QSettings opens. The script path is checked in this one, the chooser's last folder and
        // the processing options in the other.
        store =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        // Written before the window is constructed, so that nothing done at construction can meet
        // the key's default instead.
        store->setValue("main/check_updates", 0);
        scene.setWorkspace(Workspace::create());
        window = std::make_unique<MainWindow>(scene, *store);
        window->resize(1000, 700);
        window->show();
        // Handles the events queued by show(), so that each test begins with a window already on
        // screen.
        QApplication::processEvents();
    }
    void TearDown() override {
        // A test may have dropped the window itself, and resetting an empty pointer does nothing.
        // The window goes before the base class tears down the folder that holds its settings
        // file.
        window.reset();
        TempFolderTest::TearDown();
    }
    // Calls operation on a thread of its own while the GUI thread processes events.
    void callFromThread(const std::function<void()>& operation) {
        // Written by the caller's thread and polled on the GUI thread, hence atomic.
        std::atomic<bool> done{false};
        std::thread caller([&] {
            operation();
            done = true;
        });
        // Joining right away would deadlock: the caller waits for the GUI thread to run its
        // operation, and the GUI thread would be waiting for the caller. When an operation opens a
        // modal dialog, that dialog's loop runs nested inside processEvents, which returns only
        // after the dialog has closed.
        while (!done)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        // The flag is set after the operation, so this waits only for the thread to end.
        // Everything the operation wrote is visible to the checks that follow.
        caller.join();
    }

    // First among the members because no widget can be built before the QApplication exists.
    QApplication& app = model_view_testing::displayApplication();
    Scene scene;
    // The window uses this very object as its settings, not a copy, so it has to outlive the
    // window.
    std::unique_ptr<QSettings> store;
    std::unique_ptr<MainWindow> window;
};

// Each row pairs a call, run on a second thread, with a check, run on the GUI thread once the call
// has returned. The rows form one sequence: the recorded dialogs accumulate, so the third input is
// found at index 2, and "viewpoint" reads what "setViewpoint" placed. A failed ASSERT inside a
// check leaves only that lambda, and the remaining rows still run.
TEST_F(WindowedHandlerTest, EachOperationFromAnotherThreadIsAnsweredOnTheGuiThread) {
    WindowServices& handler = window->services();
    QThread* gui = app.thread();
    ScriptedDialogs dialogs;
    std::vector<QThread*> widgetDialogThreads;
    std::vector<QString> widgetDialogTitles;
    CoordinateSystem preselected;
    // The window's projection dialog runs modally over it: looked at and rejected from the event
    // loop.
    QTimer rejecter;
    // The cast gives null when no modal widget is active or when it is another one, such as the
    // progress dialog, so the timer can keep running through all rows and touches only the
    // projection dialog.
    QObject::connect(&rejecter, &QTimer::timeout, [&] {
        auto* projection = qobject_cast<ProjectionDialog*>(QApplication::activeModalWidget());
        if (!projection)
            return;
        widgetDialogThreads.push_back(QThread::currentThread());
        widgetDialogTitles.push_back(projection->windowTitle());
        preselected = projection->crs();
        // Rejecting makes getCoordinateSystem answer an empty system and not the preselected one,
        // unlike getInt, which gives back the value it was passed.
        projection->reject();
    });
    rejecter.start(10);
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    const auto action = std::make_shared<CountingAction>();
    const std::shared_ptr<Workspace> replacement = Workspace::create();
    Viewpoint placed;
    // 3.25 has an exact binary representation, so the value read back can be compared for
    // equality.
    placed.mag = 3.25;
    std::thread::id progressThread;
    std::thread::id callerThread;
    std::string abortedText;

    // Used up in order by getInt, getFloat and getString. An invalid QVariant stands for a
    // cancelled dialog: getInt then returns the 7 it was given, whereas getString returns an empty
    // text and not its preset.
    dialogs.inputAnswers = {QVariant(), 0.125, QVariant()};
    // One list per chooser, in the order of the rows below. The last is empty, which cancels the
    // folder chooser and makes getExistingDirectory return an empty text.
    dialogs.fileAnswers = {{"/scripts/in.py"}, {"/photos/b.jpg", "/photos/a.jpg"}, {"/out/save.txt"}, {}};
    struct Operation {
        const char* name;
        std::function<void()> call;
        std::function<void()> check;
    } operations[] = {
        {"getInt", [&] { EXPECT_EQ(handler.getInt("Count:", 7), 7); },
         [&] {
             ASSERT_EQ(dialogs.inputs.size(), 1u);
             const ScriptedDialogs::Input& input = dialogs.inputs[0];
             EXPECT_EQ(input.mode, QInputDialog::IntInput);
             EXPECT_EQ(input.title, "Velmoro Lumakorde");
             EXPECT_EQ(input.label, "Count:");
             EXPECT_EQ(input.parent, window.get());
             EXPECT_EQ(input.intValue, 7);
             // One above the smallest 32-bit int, which makes the range symmetric around zero.
             EXPECT_EQ(input.intMinimum, -2147483647);
             EXPECT_EQ(input.intMaximum, 2147483647);
             EXPECT_EQ(input.intStep, 1);
             EXPECT_EQ(input.thread, gui);
         }},
        {"getFloat", [&] { EXPECT_EQ(handler.getFloat("Scale:", 2.5), 0.125); },
         [&] {
             ASSERT_EQ(dialogs.inputs.size(), 2u);
             EXPECT_EQ(dialogs.inputs[1].mode, QInputDialog::DoubleInput);
             EXPECT_EQ(dialogs.inputs[1].doubleValue, 2.5);
             EXPECT_EQ(dialogs.inputs[1].doubleMinimum, -2147483647.0);
             EXPECT_EQ(dialogs.inputs[1].doubleMaximum, 2147483647.0);
             EXPECT_EQ(dialogs.inputs[1].doubleDecimals, 10);
             EXPECT_EQ(dialogs.inputs[1].thread, gui);
         }},
        {"getString", [&] { EXPECT_EQ(handler.getString("Name:", "m\xc3\xb6nstree"), ""); },
         [&] {
             ASSERT_EQ(dialogs.inputs.size(), 3u);
             EXPECT_EQ(dialogs.inputs[2].mode, QInputDialog::TextInput);
             // The bytes c3 b6 are one character in UTF-8, so the text has eight characters; read
             // as Latin-1 it would have nine and the comparison would fail.
             EXPECT_EQ(dialogs.inputs[2].textValue, QString::fromUtf8("m\xc3\xb6nstree"));
             EXPECT_EQ(dialogs.inputs[2].echoMode, QLineEdit::Normal);
             EXPECT_EQ(dialogs.inputs[2].thread, gui);
         }},
        {"getCoordinateSystem",
         [&] { EXPECT_EQ(handler.getCoordinateSystem("Target", wgs84), CoordinateSystem()); },
         [&] {
             // Comparing with a list of one element checks the thread and also that a single
             // dialog was opened.
             EXPECT_EQ(widgetDialogThreads, std::vector<QThread*>{gui});
             EXPECT_EQ(widgetDialogTitles, std::vector<QString>{"Target"});
             EXPECT_EQ(preselected, wgs84);
         }},
        {"getOpenFileName", [&] { EXPECT_EQ(handler.getOpenFileName("Open script"), "/scripts/in.py"); },
         [&] {
             ASSERT_EQ(dialogs.fileRequests.size(), 1u);
             EXPECT_EQ(dialogs.fileRequests[0].kind, FileDialogRequest::OpenFile);
             EXPECT_EQ(dialogs.fileRequests[0].caption, "Open script");
             EXPECT_EQ(dialogs.fileRequests[0].filter, "All files (*.*)");
             EXPECT_EQ(dialogs.fileRequests[0].parent, window.get());
             // The folder kept is that of the chosen file: "/scripts/in.py" leaves "/scripts". The
             // save row below moves the same key on to "/out".
             EXPECT_EQ(QSettings().value("folders/python").toString(), "/scripts");
         }},
        {"getOpenFileNames",
         [&] {
             // The files come back in the order the chooser gave them, b before a, without
             // sorting.
             EXPECT_EQ(handler.getOpenFileNames("Photos"),
                       (std::vector<std::string>{"/photos/b.jpg", "/photos/a.jpg"}));
         },
         [&] {
             ASSERT_EQ(dialogs.fileRequests.size(), 2u);
             EXPECT_EQ(dialogs.fileRequests[1].kind, FileDialogRequest::OpenFiles);
             EXPECT_EQ(dialogs.fileRequests[1].filter, "All files (*.*)");
         }},
        {"getSaveFileName", [&] { EXPECT_EQ(handler.getSaveFileName("Save"), "/out/save.txt"); },
         [&] {
             ASSERT_EQ(dialogs.fileRequests.size(), 3u);
             EXPECT_EQ(dialogs.fileRequests[2].kind, FileDialogRequest::SaveFile);
             EXPECT_EQ(QSettings().value("folders/python").toString(), "/out");
         }},
        {"getExistingDirectory", [&] { EXPECT_EQ(handler.getExistingDirectory("Folder"), ""); },
         [&] {
             ASSERT_EQ(dialogs.fileRequests.size(), 4u);
             EXPECT_EQ(dialogs.fileRequests[3].kind, FileDialogRequest::Directory);
             EXPECT_EQ(dialogs.fileRequests[3].caption, "Folder");
             // Covers this chooser and the three before it in one comparison.
             EXPECT_EQ(dialogs.fileThreads, std::vector<QThread*>(4, gui));
         }},
        {"messageBox", [&] { handler.messageBox("Done \xe2\x9c\x93"); },
         [&] {
             ASSERT_EQ(dialogs.boxes.size(), 1u);
             EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Information);
             EXPECT_EQ(dialogs.boxes[0].title, "Velmoro Lumakorde");
             EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8("Done \xe2\x9c\x93"));
             EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Ok);
             EXPECT_EQ(dialogs.boxes[0].parent, window.get());
             EXPECT_EQ(dialogs.boxThreads, std::vector<QThread*>{gui});
         }},
        {"setViewpoint", [&] { EXPECT_TRUE(handler.setViewpoint(placed)); }, [] {}},
        {"viewpoint",
         [&] {
             Viewpoint read;
             EXPECT_TRUE(handler.viewpoint(read));
             EXPECT_EQ(read.mag, 3.25);
         },
         [] {}},
        {"consoleText",
         [&] {
             // Printed on the calling thread and flushed by endl, so the text has left the
             // stream's buffer before the console is read. The next row clears the console and
             // looks for the same words.
             std::cout << "printed before the read" << std::endl;
             EXPECT_NE(handler.consoleText().find("printed before the read"), std::string::npos);
         },
         [] {}},
        {"clearConsole", [&] { handler.clearConsole(); },
         [&] { EXPECT_EQ(handler.consoleText().find("printed before the read"), std::string::npos); }},
        {"setGpuMask", [&] { handler.setGpuMask(4294967295u); },
         [&] {
             // What the processing reads next.
             QSettings settings;
             // Zeroed first, so that the mask found below can only have come from the store.
             // 4294967295 has all 32 bits set and lies beyond the range of int, which shows that
             // the value is kept as unsigned.
             openclOptions().deviceMask = 0;
             TaskBuildDenseCloud dense;
             loadBuildDenseCloudSettings(settings, dense);
             EXPECT_EQ(openclOptions().deviceMask, 4294967295u);
         }},
        {"gpuMask", [&] { EXPECT_EQ(handler.gpuMask(), 4294967295u); }, [] {}},
        {"setCpuCoresInactive", [&] { handler.setCpuCoresInactive(-3); },
         [&] { EXPECT_EQ(QSettings().value("main/opencl_cores_inactive").toInt(), -3); }},
        {"cpuCoresInactive", [&] { EXPECT_EQ(handler.cpuCoresInactive(), -3); }, [] {}},
        {"document", [&] { EXPECT_EQ(handler.document(), scene.workspace()); }, [] {}},
        {"setDocument", [&] { handler.setDocument(replacement); },
         [&] { EXPECT_EQ(scene.workspace(), replacement); }},
        {"version", [&] { EXPECT_EQ(handler.version(), "1.1.6"); }, [] {}},
        {"runWithProgress",
         [&] {
             callerThread = std::this_thread::get_id();
             EXPECT_TRUE(handler.runWithProgress([&](ProgressCallback*) {
                 progressThread = std::this_thread::get_id();
                 return true;
             }));
             // The exception is thrown on the progress worker and caught here on the calling
             // thread, so it has to be carried through the GUI thread with its type and text
             // intact.
             try {
                 handler.runWithProgress([](ProgressCallback*) -> bool { throw aborted(); });
             } catch (const aborted& error) {
                 abortedText = error.what();
             }
         },
         [&] {
             EXPECT_NE(progressThread, callerThread);
             // A default-constructed id belongs to no thread, so this shows that the work ran at
             // all; the comparison above would also hold if it had not.
             EXPECT_NE(progressThread, std::thread::id());
             EXPECT_EQ(abortedText, "aborted by user");
         }},
        {"update", [&] { handler.update(); }, [] {}},
        {"addMenuItem", [&] { handler.addMenuItem(action, "Scripts/Tools/Count", "Ctrl+Shift+K"); },
         [&] {
             QMenu* tools = findSubmenu(findSubmenu(window->menuBar(), "Scripts"), "Tools");
             ASSERT_NE(tools, nullptr);
             // In "Scripts/Tools/Count" the last part is the item's text and the parts before it
             // are menus, created on the way when they are absent.
             ASSERT_EQ(tools->actions().size(), 1);
             QAction* item = tools->actions().front();
             // Qt requires a child object to live in its parent's thread, so an item owned by the
             // window has to be created on the GUI thread although the request came from another.
             EXPECT_EQ(item->thread(), gui);
             EXPECT_EQ(item->parent(), window.get());
             EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+Shift+K"));
             item->trigger();
             EXPECT_EQ(action->calls, 1);
         }},
        {"addMenuSeparator", [&] { handler.addMenuSeparator("Scripts/Tools"); },
         [&] {
             QMenu* tools = findSubmenu(findSubmenu(window->menuBar(), "Scripts"), "Tools");
             // For a separator the whole path names the menu. The count goes from one to two,
             // which shows that the existing menu was reused.
             ASSERT_EQ(tools->actions().size(), 2);
             EXPECT_TRUE(tools->actions().back()->isSeparator());
         }},
        // Last: the window closes without asking about its changes.
        {"quit",
         [&] {
             // This lambda runs on the second thread, where widgets must not be touched, so the
             // change is itself handed to the GUI thread.
             gui_thread::run([&] { window->setModified(true); });
             handler.quit();
         },
         [&] {
             EXPECT_FALSE(window->isVisible());
             EXPECT_FALSE(window->isModified());
             // Still the single box from the "messageBox" row: quitting a modified window asked
             // nothing.
             EXPECT_EQ(dialogs.boxes.size(), 1u);
         }},
    };
    RelayCalls relayed;
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        // Taken afresh for each row, so that the relayed calls of earlier rows cannot satisfy the
        // comparison below.
        const int before = relayed.count;
        callFromThread(operation.call);
        // Greater and not exactly one more, because a row may hand over several calls:
        // "runWithProgress" runs two jobs.
        EXPECT_GT(relayed.count, before) << "not handed to the GUI thread";
        operation.check();
    }
}

// Without a model view (or a window), the viewpoint operations leave the record alone.
TEST_F(WindowedHandlerTest, WithoutTheWindowNothingIsShownOrChanged) {
    // Shared ownership keeps the services alive after the window is gone; the reference below
    // would dangle without it.
    const std::shared_ptr<WindowServices> services = window->sharedServices();
    WindowServices& handler = *services;
    window.reset();
    ScriptedDialogs dialogs;
    Viewpoint read;
    // A value no operation here would produce by itself, so a write to the record would show.
    read.mag = 9.0;
    EXPECT_FALSE(handler.viewpoint(read));
    EXPECT_EQ(read.mag, 9.0);
    EXPECT_FALSE(handler.setViewpoint(read));
    EXPECT_EQ(handler.document(), nullptr);
    EXPECT_EQ(handler.consoleText(), "");
    EXPECT_EQ(handler.getInt("n", 4), 4);
    handler.quit();
    // With no window there is no menu to add to, so the null action must be left untouched.
    handler.addMenuItem(nullptr, "Scripts/Run", "");
}

// A subclass answering the script dialog stand-in through the dialog seam.
class ScriptDialogWindow : public MainWindow {
public:
    using MainWindow::MainWindow;
    // Records the values before replacing them, so seen holds what the dialog was opened with.
    // With no answer queued it acts as cancelled and leaves values unchanged; otherwise the first
    // answer replaces the whole map and is removed from the queue.
    bool execDialog(const QString& name, QVariantMap& values) override {
        shown.push_back(name);
        seen.push_back(values);
        if (answers.empty())
            return false;
        values = answers.front();
        answers.erase(answers.begin());
        return true;
    }
    std::vector<QString> shown;
    std::vector<QVariantMap> seen;
    std::vector<QVariantMap> answers;
};

TEST_F(WindowedHandlerTest, RunScriptRemembersThePathAndLineAndRunsWithTheArguments) {
    // The services follow a single main window, so the fixture's goes before the subclass takes
    // its place.
    window.reset();
    script_host_testing::RecordingScriptHost host;
    // The space in the name shows that the path reaches the host as one argument and is not split
    // like the argument line.
    const std::string script = path("run me.py");
    std::ofstream(script) << "\n";
    ScriptDialogWindow runner(scene, *store);
    host.record.clear();  // the console's own calls
    ScriptedDialogs dialogs;
    // The first answer runs the script. The second has an empty path, which leads to the file
    // chooser, where no answer is queued and the choice counts as cancelled.
    runner.answers = {{{"script_path", QString::fromStdString(script)}, {"script_args", "one \"two three\""}},
                      {{"script_path", QString()}, {"script_args", "x"}}};
    Actions::instance().actRunScript->trigger();
    ASSERT_EQ(runner.shown, std::vector<QString>{"RunScriptDialog"});
    // The script's path is passed as the first argument, and the quotes group words: one "two
    // three" becomes the two arguments one and two three.
    EXPECT_EQ(host.record, std::vector<std::string>{"run " + script + " " + script + "|one|two three"});
    EXPECT_EQ(store->value("main/script_path").toString().toStdString(), script);
    EXPECT_EQ(store->value("main/script_args").toString(), "one \"two three\"");

    // Reopened with the last values; an empty path with the chooser cancelled runs nothing and
    // says nothing; a path that names no file is refused with a word.
    runner.answers.push_back({{"script_path", QString::fromStdString(path("gone.py"))}, {"script_args", ""}});
    runner.onRunScript();
    ASSERT_EQ(runner.seen.size(), 2u);
    EXPECT_EQ(runner.seen[1].value("script_path").toString().toStdString(), script);
    EXPECT_EQ(runner.seen[1].value("script_args").toString(), "one \"two three\"");
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].filter, "Python Scripts (*.py);;All Files (*.*)");
    EXPECT_TRUE(dialogs.boxes.empty());
    runner.onRunScript();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Please select valid script file");
    EXPECT_EQ(host.record.size(), 1u);
    // The refused attempts offered "x" and an empty text as arguments. Neither was stored, so only
    // a run that starts changes the remembered values.
    EXPECT_EQ(store->value("main/script_args").toString(), "one \"two three\"");

    // A cancelled dialog runs nothing.
    runner.onRunScript();
    EXPECT_EQ(host.record.size(), 1u);

    // Installing a handler again replaces the one scripts call.
    const auto first = std::make_shared<WindowServices>();
    const auto second = std::make_shared<WindowServices>();
    host.setHandler(first);
    EXPECT_EQ(pyHandler(), first);
    host.setHandler(second);
    EXPECT_EQ(pyHandler(), second);
    // The installed handler outlives this test, and a window built later would take it over as its
    // services, so it is cleared.
    host.setHandler(nullptr);
}

// The window and the scripts share one services object: the one the program installed for the
// scripts before the window, else the window's own; the commands' seam is the same object.
TEST_F(WindowedHandlerTest, TheWindowAndTheScriptsShareOneServicesObject) {
    window.reset();
    setPyHandler(nullptr);
    auto own = std::make_unique<MainWindow>(scene, *store);
    // The window makes services for itself here but does not install them for the scripts.
    EXPECT_EQ(pyHandler(), nullptr);
    ASSERT_TRUE(own->sharedServices());
    own.reset();
    const auto installed = std::make_shared<WindowServices>();
    setPyHandler(installed);
    window = std::make_unique<MainWindow>(scene, *store);
    EXPECT_EQ(window->sharedServices(), installed);
    UiServices& seam = window->services();
    // The seam and the script interface are two base classes of one object and may lie at
    // different addresses. The dynamic_cast crosses from one base to the other, so equal pointers
    // mean the same object.
    EXPECT_EQ(dynamic_cast<PyHandler*>(&seam), pyHandler().get());
    EXPECT_EQ(&seam.settings(), store.get());
    EXPECT_EQ(seam.workspace(), installed->document());
    setPyHandler(nullptr);
}

// The unit cube with one UV face per face on page 0 and its first face twice (so the statistics
// mark faces to fix).
std::shared_ptr<MeshModel> mappedCube() {
    std::vector<mesh_fixtures::Corners> faces = mesh_fixtures::cubeFaces();
    // Passing push_back an element of the same vector is allowed: the copy is right even when the
    // storage grows and moves.
    faces.push_back(faces.front());
    const std::shared_ptr<MeshModel> model = mesh_fixtures::model(mesh_fixtures::cubeCorners(), faces);
    model->texMesh().texVertices = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}};
    // Runs over the model's own faces, the repeated one included, so that texFaces has one entry
    // per face at the same index. Every face uses the same three texture corners.
    for (std::size_t f = 0; f < model->mesh().faces.size(); ++f) {
        MeshTexFace uv;
        uv.texVertices[0] = 0;
        uv.texVertices[1] = 1;
        uv.texVertices[2] = 2;
        uv.page = 0;
        model->texMesh().texFaces.push_back(uv);
    }
    return model;
}

// Tools > Mesh's entries open their dialogs over the window through its services, each over the
// analysis of the active mesh; the dialog is shown (a screenshot of the screen, the window under
// it) and closed.
TEST_F(WindowedHandlerTest, MeshEntriesOpenTheirDialogsOverTheWindow) {
    ScriptedDialogs boxes;
    const std::shared_ptr<Chunk> chunk = scene.workspace()->createChunk();
    scene.workspace()->setActiveChunk(chunk);
    ChunkTransform scaled;
    scaled.storedScale = 1;
    scaled.scaleSet = true;
    chunk->setTransform(scaled);
    chunk->frame()->setModel(mappedCube());
    // Called once the model is in place, since the entries are required to be enabled below.
    window->onUpdateUI();
    Actions& a = Actions::instance();
    const struct {
        QAction* action;
        const char* dialog;
        const char* title;
    } entries[] = {
        {a.actMeshStatistics, "MeshStatisticsDialog", "Mesh Statistics"},
        {a.actMeshMapping, "MeshMappingDialog", "UV Mapping"},
        {a.actMeshCloseHoles, "CloseHolesDialog", "Close Holes"},
        {a.actMeasureAreaVolume, "MeshMetricsDialog", "Measure Area and Volume"},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.dialog);
        ASSERT_TRUE(entry.action->isEnabled());
        bool shown = false;
        QString title;
        QWidget* parent = nullptr;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Ignores the ticks before the expected dialog is up and those under some other modal
            // widget.
            if (shown || !dialog || dialog->objectName() != entry.dialog)
                return;
            // Marked and stopped before processEvents, which could otherwise deliver another tick
            // and enter this handler again.
            shown = true;
            poll.stop();
            // Lets the dialog paint itself before its picture is taken.
            QApplication::processEvents();
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            const QImage own = dialog->grab().toImage();
            const std::string folder = std::string(LUMAK_SCREENSHOT_DIR) + "/";
            EXPECT_TRUE(own.save(QString::fromStdString(folder + "window_" + entry.dialog + ".png")));
            const QImage screen = dialog->screen()->grabWindow(0).toImage();
            EXPECT_TRUE(
                screen.save(QString::fromStdString(folder + "window_screen_" + entry.dialog + ".png")));
            // Ends the dialog's modal loop, inside which the trigger below is still waiting.
            dialog->reject();
        });
        // The timer has to run before the trigger, which returns only after the dialog has closed.
        // If no dialog opens, the trigger returns at once and shown stays false.
        poll.start();
        entry.action->trigger();
        EXPECT_TRUE(shown);
        EXPECT_EQ(title, entry.title);
        EXPECT_EQ(parent, window.get());
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace window_services_test

namespace window_services_test {

// Tools > Export's entries and the photos pane's "Export Depth..." open their parameter dialogs
// over the window through the seam, each after the file it asks for first (the camera and match
// exports); the dialog is shown and cancelled, which writes nothing.
TEST_F(WindowedHandlerTest, ExportEntriesOpenTheirDialogsOverTheWindow) {
    ScriptedDialogs choosers;
    const std::shared_ptr<Chunk> chunk = scene.workspace()->createChunk();
    scene.workspace()->setActiveChunk(chunk);
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setResolution(64, 48);
    sensor->pixelWidth = sensor->pixelHeight = 0.005;
    sensor->focalLength = 4;
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    for (int i = 0; i < 2; ++i) {
        const std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setSensor(sensor);
        camera->setLabel("IMG_" + std::to_string(i + 1));
        camera->setTransform(identity);
    }
    chunk->frame()->setPointCloud(std::make_shared<PointCloud>());
    chunk->frame()->setModel(mappedCube());
    // Announces the cameras added above, so that the photos pane can list them; the row count is
    // checked below before a row is selected.
    chunk->emitModified(Chunk::CamerasChanged);
    window->onUpdateUI();
    // Several passes, so that events queued while handling earlier ones get their turn too.
    for (int pass = 0; pass < 4; ++pass)
        QApplication::processEvents();
    Actions& a = Actions::instance();
    const struct {
        QAction* action;
        const char* file;  // the output file asked for first, or none
        // Answered together with the file name. It selects the format and with it the dialog:
        // "PATB (*.ptb)" leads to the title "Export Matches - PATB".
        const char* filter;
        const char* dialog;
        const char* title;
    } entries[] = {
        {a.actExportCameras, "cameras.chan", "CHAN files (*.chan)", "ExportChanDialog", "Export Chan File"},
        {a.actExportMatches, "matches.ptb", "PATB (*.ptb)", "ExportMatchesDialog", "Export Matches - PATB"},
        {a.actExportMasks, nullptr, nullptr, "ExportMasksDialog", "Export Masks"},
        {a.actUndistortPhotos, nullptr, nullptr, "UndistortPhotosDialog", "Undistort Photos"},
        // The photos pane's context entry on the selected photos, from the menu opened on one.
        {nullptr, nullptr, nullptr, "ExportDepthDialog", "Export Depth"},
    };
    PhotosPane& pane = *window->photosPane();
    ASSERT_EQ(pane.model()->rowCount(), 2);
    pane.selectionModel()->select(pane.model()->index(0, 0), QItemSelectionModel::Select);
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.dialog);
        ASSERT_TRUE(!entry.action || entry.action->isEnabled());
        // Cleared for each entry, so that an answer left unused by one cannot be taken by the
        // next.
        choosers.fileAnswers.clear();
        choosers.filterAnswers.clear();
        if (entry.file) {
            choosers.fileAnswers.push_back({QString::fromStdString(path(entry.file))});
            choosers.filterAnswers.push_back(entry.filter);
        }
        bool shown = false;
        QString title;
        QWidget* parent = nullptr;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (shown || !dialog || dialog->objectName() != entry.dialog)
                return;
            shown = true;
            poll.stop();
            QApplication::processEvents();
            title = dialog->windowTitle();
            parent = dialog->parentWidget();
            const QImage own = dialog->grab().toImage();
            EXPECT_TRUE(own.save(QString(LUMAK_SCREENSHOT_DIR) + "/window_" + entry.dialog + ".png"));
            dialog->reject();
        });
        poll.start();
        if (entry.action) {
            entry.action->trigger();
        } else {
            // Stands in for opening the context menu, which would wait for a click. The entry is
            // triggered from within the call, and the emit below returns once the dialog has been
            // rejected.
            photos_pane::neighbours().execMenu = [&pane](QMenu&) {
                QAction* depth = pane.cameraActions().cameraExportDepth;
                EXPECT_TRUE(depth->isEnabled());
                depth->trigger();
            };
            // Emitted by hand at the centre of the first photo's rectangle, so the request falls
            // on an item and not on empty space.
            Q_EMIT pane.listView()->customContextMenuRequested(
                pane.listView()->visualRect(pane.model()->index(0, 0)).center());
            // The hook is shared by all panes and its lambda refers to this window's pane, so it
            // must not stay installed beyond this entry.
            photos_pane::neighbours().execMenu = nullptr;
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(title, entry.title);
        EXPECT_EQ(parent, window.get());
        if (entry.file) {
            // The file was chosen before the dialog opened, so its absence shows that cancelling
            // the dialog stops the export before anything is written.
            EXPECT_FALSE(std::filesystem::exists(path(entry.file)));
        }
    }
    EXPECT_TRUE(choosers.boxes.empty());
}

}  // namespace window_services_test
