// The console pane's prompt on the program's own interpreter: commands typed into the console
// run through the shipped console module, their input is echoed and their errors shown, and the
// prompt follows a statement that continues. A screenshot goes under the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QApplication>
#include <QKeyEvent>

#include "foundation/startup/test_paths.h"
#include "gui/panes/qconsole.h"
#include "gui/shell/shell_test_application.h"
#include "scripting/py_interpreter.h"

namespace {

void typeLine(QConsole& console, const QString& text) {
    console.writePromptLine(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&console, &press);
}

TEST(ProgramConsole, TypedCommandsRunThroughTheConsoleModule) {
    shell_test::application();
    static PyInterpreter interpreter;
    ScriptHost* previous = setScriptHost(&interpreter);
    // The program's folder holds modules/console.py, as the installed program's does.
    interpreter.setProgramName(LUMAK_PROGRAM);
    interpreter.initialize();
    ASSERT_TRUE(interpreter.running());
    {
        QConsole console;
        console.resize(640, 240);
        EXPECT_EQ(console.toPlainText(), ">>> ");
        typeLine(console, "import Lumakorde");
        typeLine(console, "for i in range(2):");
        EXPECT_TRUE(console.toPlainText().endsWith("... ")) << console.toPlainText().toStdString();
        typeLine(console, "    v = Lumakorde.Vector((i, 1))");
        typeLine(console, "");
        typeLine(console, "v / 0");
        const std::string text = console.toPlainText().toStdString();
        EXPECT_NE(
            text.find(">>> import Lumakorde\n>>> for i in range(2):\n...     v = Lumakorde.Vector((i, 1))\n"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("ZeroDivisionError: division by zero\n>>> "), std::string::npos) << text;
        console.show();
        const std::string shot = std::string(LUMAK_SCREENSHOT_DIR) + "/program_console.png";
        EXPECT_TRUE(console.grab().save(QString::fromStdString(shot)));
    }
    setScriptHost(previous);
}

}  // namespace
