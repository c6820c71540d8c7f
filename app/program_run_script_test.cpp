// Tools > Run Script on the program's own interpreter: the path and argument line typed into the
// run script dialog become the script's sys.argv, and what the script prints reaches the console
// pane; a script's processing step cancelled in the window's progress dialog raises
// KeyboardInterrupt and leaves the chunk as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/console_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/progress_workers.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "gui/window/main_window.h"
#include "gui/window/window_services.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/testing/rendered_scene.h"
#include "scripting/py_interpreter.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

// The program's interpreter, started once for the whole test program.
PyInterpreter& programInterpreter() {
    static PyInterpreter interpreter;
    if (!interpreter.running()) {
        interpreter.setProgramName(LUMAK_PROGRAM);
        interpreter.initialize();
    }
    return interpreter;
}

// Tools > Run Script with the script at path and no arguments, run to its end.
void runScriptThroughTheDialog(const std::string& path, const std::string& arguments = std::string()) {
    bool answered = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), "RunScriptDialog");
        dialog->findChild<QLineEdit*>("editPath")->setText(QString::fromStdString(path));
        dialog->findChild<QLineEdit*>("editArgs")->setText(QString::fromStdString(arguments));
        answered = true;
        dialog->accept();
    });
    Actions::instance().actRunScript->trigger();
    for (int i = 0; i < 50; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(answered);
}

TEST(ProgramRunScript, TheDialogsArgumentsReachTheScriptAndItsPrintTheConsole) {
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    store.setValue("main/check_updates", 0);
    PyInterpreter& interpreter = programInterpreter();
    ScriptHost* previous = setScriptHost(&interpreter);
    ASSERT_TRUE(interpreter.running());
    const std::string script = dir.filePath("print args.py").toStdString();
    std::ofstream(script) << "import sys\nprint('args:', '|'.join(sys.argv[1:]))\n";
    {
        Scene scene;
        scene.setWorkspace(Workspace::create());
        // Never shown: the model view's OpenGL needs no display then.
        MainWindow window(scene, store);
        runScriptThroughTheDialog(script, "one \"two three\"");
        const QString console = window.consolePane()->text();
        EXPECT_TRUE(console.contains("args: one|two three")) << console.toStdString();
        EXPECT_EQ(store.value("main/script_args").toString(), "one \"two three\"");
    }
    setScriptHost(previous);
}

// A script in the window that forks: the child shares the window's display connection and state,
// so its calls into the program, a step among them, are refused with the reason, its sys.exit
// ends it with its code at once, and the parent's window goes on.
TEST(ProgramRunScript, AChildForkedFromTheWindowIsRefusedStepsAndCalls) {
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    store.setValue("main/check_updates", 0);
    PyInterpreter& interpreter = programInterpreter();
    ScriptHost* previous = setScriptHost(&interpreter);
    ASSERT_TRUE(interpreter.running());
    const std::string script = dir.filePath("fork.py").toStdString();
    std::ofstream(script)
        << "import os, select, sys, Lumakorde\n"
           "chunk = Lumakorde.app.document.chunk\n"
           "calls = {'step': lambda: chunk.buildModel(source=Lumakorde.SparsePoints),\n"
           "         'document': lambda: Lumakorde.app.document, 'exit': lambda: sys.exit(3)}\n"
           "def answer_of(reader):\n"
           "    answer = b''\n"
           "    while select.select([reader], [], [], 300)[0]:\n"
           "        part = os.read(reader, 4096)\n"
           "        if not part:\n"
           "            return answer.decode()\n"
           "        answer += part\n"
           "for name, call in calls.items():\n"
           "    reader, writer = os.pipe()\n"
           "    child = os.fork()\n"
           "    if child == 0:\n"
           "        os.close(reader)\n"
           "        try:\n"
           "            answer = 'ran: %s' % call()\n"
           "        except RuntimeError as error:\n"
           "            answer = 'refused: %s' % error\n"
           "        os.write(writer, answer.encode())\n"
           "        os._exit(3)\n"
           "    os.close(writer)\n"
           "    # The pipe closes as the child's process ends.\n"
           "    answer = answer_of(reader)\n"
           "    if answer is None:\n"
           "        answer = 'no end 300 s after its fork'\n"
           "        os.kill(child, 9)\n"
           "    os.close(reader)\n"
           "    code = os.waitstatus_to_exitcode(os.waitpid(child, 0)[1])\n"
           "    print('child %s %s | exit %d' % (name, answer, code))\n"
           "print('parent step:', chunk.buildModel(source=Lumakorde.SparsePoints))\n";
    interpreter.setHandler(std::make_shared<WindowServices>());
    {
        Scene scene;
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        chunk->addFrame();
        ASSERT_TRUE(workspace->addChunk(chunk));
        workspace->setActiveChunk(chunk);
        scene.setWorkspace(workspace);
        MainWindow window(scene, store);
        runScriptThroughTheDialog(script);
        const QString console = window.consolePane()->text();
        for (const char* name : {"step", "document"}) {
            SCOPED_TRACE(name);
            const QString expected =
                QStringLiteral(
                    "child %1 refused: a process forked from the lumak program cannot run steps "
                    "or call into it, as its window belongs to the parent; fork from python3 with "
                    "import Lumakorde instead | exit 3")
                    .arg(name);
            EXPECT_TRUE(console.contains(expected)) << console.toStdString();
        }
        // The child's sys.exit ends it with its code, leaving the parent's window alone.
        EXPECT_TRUE(console.contains("child exit  | exit 3\n")) << console.toStdString();
        // The parent still runs steps (this one has nothing to build from).
        EXPECT_TRUE(console.contains("parent step: False")) << console.toStdString();
    }
    interpreter.setHandler(nullptr);
    setScriptHost(previous);
}

// The model's texture pages by page: the same objects after a step that changed nothing.
std::map<std::uint64_t, std::shared_ptr<Texture>> pagesOf(const Chunk& chunk) {
    const std::shared_ptr<MeshModel> model = chunk.frame()->model();
    return model ? model->textures() : std::map<std::uint64_t, std::shared_ptr<Texture>>();
}

// A script's buildTexture in the window, cancelled with the progress dialog's Cancel and Yes while
// the pages blend, at once and a while later: the call raises KeyboardInterrupt and the model
// keeps the pages it had.
TEST(ProgramRunScript, BuildTextureCancelledInTheWindowRaisesAndKeepsTheTexture) {
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    store.setValue("main/check_updates", 0);
    resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
    dense_testing::SceneSettings sceneSettings;
    sceneSettings.frameCameras = 4;
    const dense_testing::RenderedScene rendered =
        dense_testing::renderScene(sceneSettings, dir.path().toStdString());
    // Textured as a user leaves it: a small texture of its own.
    TaskBuildDenseCloud dense;
    dense.downscale = 4;
    dense.preload_photos = false;
    dense.point_threshold = 20;
    TaskBuildModel model;
    model.surface_type = 1;
    model.face_count = 0;
    model.face_count_custom = 2000;
    TaskBuildTexture texture;
    texture.texture_size = 64;
    testing::internal::CaptureStdout();
    const bool built =
        dense.applyToFrame(rendered.frame, nullptr) && model.applyToFrame(rendered.frame, nullptr) &&
        TaskBuildUV().applyToFrame(rendered.frame, nullptr) && texture.applyToFrame(rendered.frame, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << log;
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(rendered.chunk));
    workspace->setActiveChunk(rendered.chunk);
    const auto before = pagesOf(*rendered.chunk);
    ASSERT_EQ(before.size(), 1u);

    PyInterpreter& interpreter = programInterpreter();
    ScriptHost* previous = setScriptHost(&interpreter);
    ASSERT_TRUE(interpreter.running());
    const std::string script = dir.filePath("texture.py").toStdString();
    std::ofstream(script)
        << "import Lumakorde\n"
           "try:\n"
           "    print('buildTexture:', Lumakorde.app.document.chunk.buildTexture(size=2048))\n"
           "except KeyboardInterrupt as interrupt:\n"
           "    print('buildTexture raised KeyboardInterrupt:', interrupt)\n";
    // As the program starts: the scripts reach the window through its services.
    interpreter.setHandler(std::make_shared<WindowServices>());
    {
        Scene scene;
        scene.setWorkspace(workspace);
        MainWindow window(scene, store);
        // While the pages blend, and once blending is over and the pages are finished and encoded
        // (most of a large texture's time, and where a cancel went unheard).
        const struct {
            const char* when;
            const char* consoleText;  // the line the console must show first; none: at once
        } moments[] = {{"blending", nullptr}, {"finishing the pages", "postprocessing atlas..."}};
        for (const auto& moment : moments) {
            SCOPED_TRACE(moment.when);
            window.consolePane()->clear();
            ScriptedDialogs dialogs;
            bool cancelled = false;
            QTimer canceller;
            QObject::connect(&canceller, &QTimer::timeout, [&] {
                auto* progress = qobject_cast<ProgressDialog*>(QApplication::activeModalWidget());
                if (!progress || cancelled || !progress->statusText().startsWith("Blending textures"))
                    return;
                if (moment.consoleText && !window.consolePane()->text().contains(moment.consoleText))
                    return;
                cancelled = true;
                if (moment.consoleText) {
                    EXPECT_TRUE(progress->grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) +
                                                                "/texture_cancel_progress.png"));
                }
                dialogs.buttonAnswers = {QMessageBox::Yes};
                progress->requestCancel();
            });
            canceller.start(5);
            runScriptThroughTheDialog(script);
            canceller.stop();
            ASSERT_TRUE(cancelled) << window.consolePane()->text().toStdString();
            ASSERT_GE(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text, "You are going to cancel processing.\nAre you sure?");
            const QString console = window.consolePane()->text();
            EXPECT_TRUE(console.contains("buildTexture raised KeyboardInterrupt: aborted by user"))
                << console.toStdString();
            EXPECT_EQ(pagesOf(*rendered.chunk), before);
        }
    }
    interpreter.setHandler(nullptr);
    setScriptHost(previous);
    resetOpenCLForTests();
}

}  // namespace
