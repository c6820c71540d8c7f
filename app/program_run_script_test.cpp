// Tools > Run Script on the program's own interpreter: the path and argument line typed into the
// run script dialog become the script's sys.argv, and what the script prints reaches the console
// pane.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/panes/console_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "gui/window/main_window.h"
#include "scripting/py_interpreter.h"

namespace {

TEST(ProgramRunScript, TheDialogsArgumentsReachTheScriptAndItsPrintTheConsole) {
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings store(dir.filePath("settings.ini"), QSettings::IniFormat);
    store.setValue("main/check_updates", 0);
    static PyInterpreter interpreter;
    ScriptHost* previous = setScriptHost(&interpreter);
    interpreter.setProgramName(LUMAK_PROGRAM);
    interpreter.initialize();
    ASSERT_TRUE(interpreter.running());
    const std::string script = dir.filePath("print args.py").toStdString();
    std::ofstream(script) << "import sys\nprint('args:', '|'.join(sys.argv[1:]))\n";
    {
        Scene scene;
        scene.setWorkspace(Workspace::create());
        // Never shown: the model view's OpenGL needs no display then.
        MainWindow window(scene, store);
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->objectName(), "RunScriptDialog");
            dialog->findChild<QLineEdit*>("editPath")->setText(QString::fromStdString(script));
            dialog->findChild<QLineEdit*>("editArgs")->setText("one \"two three\"");
            answered = true;
            dialog->accept();
        });
        Actions::instance().actRunScript->trigger();
        for (int i = 0; i < 50; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(answered);
        const QString console = window.consolePane()->text();
        EXPECT_TRUE(console.contains("args: one|two three")) << console.toStdString();
        EXPECT_EQ(store.value("main/script_args").toString(), "one \"two three\"");
    }
    setScriptHost(previous);
}

}  // namespace
