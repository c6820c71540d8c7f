#include "gui/panes/qconsole.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

#include "gui/shell/script_host.h"
#include "gui/shell/shell_test_application.h"

namespace {

// A console object of the fake host: it calls the handler while attached.
struct FakeConsoleObject {
    PyConsoleHandler* handler = nullptr;
    int references = 1;
};

// Stands in for the scripting host and its console module: "init" sets the prompt ">>> ",
// "execute" echoes the command as output and "autocomplete" completes "pr" to "print(".
class FakeScriptHost : public ScriptHost {
public:
    FakeScriptHost() : previous_(setScriptHost(this)) {}
    ~FakeScriptHost() override { setScriptHost(previous_); }

    ScriptObject* createConsole(PyConsoleHandler* handler) override {
        calls.push_back("create");
        object.handler = handler;
        return reinterpret_cast<ScriptObject*>(&object);
    }
    bool consoleInit(ScriptObject*) override {
        calls.push_back("init");
        object.handler->setPrompt(">>> ");
        return true;
    }
    bool consoleExecute(ScriptObject*) override {
        const std::string command = object.handler->command();
        calls.push_back("execute:" + command);
        if (!command.empty())
            object.handler->append(command + "\n", 1);
        object.handler->setCommand("");
        return true;
    }
    bool consoleAutocomplete(ScriptObject*) override {
        calls.push_back("autocomplete:" + object.handler->command());
        object.handler->setCommand("print(");
        return true;
    }
    void detachConsole(ScriptObject*) override {
        calls.push_back("detach");
        object.handler = nullptr;
    }
    void releaseObject(ScriptObject*) override {
        calls.push_back("release");
        --object.references;
    }
    // What a script that kept the object does after the widget is gone.
    void appendThroughKeptObject(const std::string& text) {
        if (object.handler)
            object.handler->append(text, 1);
    }

    FakeConsoleObject object;
    std::vector<std::string> calls;

private:
    ScriptHost* previous_;
};

void press(QConsole& console, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(&console, &event);
}

void type(QConsole& console, const QString& text) {
    for (const QChar c : text)
        press(console, 0, Qt::NoModifier, QString(c));
}

QRgb colourAt(QConsole& console, int position) {
    QTextCursor cursor(console.document());
    cursor.setPosition(position + 1);
    return cursor.charFormat().foreground().color().rgb();
}

class QConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { shell_test::application(); }
};

TEST_F(QConsoleTest, TypedCommandSurvivesOutputBelowIt) {
    FakeScriptHost host;
    QConsole console;
    EXPECT_EQ(console.toPlainText(), ">>> ");
    type(console, "abc");
    console.appendText("first\n", QConsole::outputColor());
    // Without a trailing line break the prompt line still starts on a line of its own.
    console.appendText("no break", QConsole::errorColor());
    console.appendText("", QConsole::infoColor());
    EXPECT_EQ(console.toPlainText(), "first\nno break\n>>> abc");
    EXPECT_EQ(console.readCommand(), "abc");
    EXPECT_EQ(console.textCursor().position(), console.document()->characterCount() - 1);
    EXPECT_EQ(colourAt(console, 0), QConsole::outputColor().rgb());
    EXPECT_EQ(colourAt(console, 6), QConsole::errorColor().rgb());
    EXPECT_EQ(colourAt(console, console.commandStart()), QConsole::inputColor().rgb());

    // The handler's kinds and colours.
    const struct {
        int kind;
        QColor colour;
    } kinds[] = {{0, QConsole::inputColor()},
                 {1, QConsole::outputColor()},
                 {2, QConsole::infoColor()},
                 {3, QConsole::errorColor()}};
    for (const auto& k : kinds) {
        const int at = console.outputEnd();
        console.handler()->append("k\n", k.kind);
        EXPECT_EQ(colourAt(console, at), k.colour.rgb()) << k.kind;
    }
    EXPECT_EQ(QConsole::infoColor(), QColor(0, 128, 0));
    EXPECT_EQ(QConsole::errorColor(), QColor(163, 21, 21));

    // Clearing keeps the history and leaves a fresh prompt line.
    press(console, Qt::Key_Return);
    console.clear();
    EXPECT_EQ(console.toPlainText(), ">>> ");
    EXPECT_EQ(console.history(), QStringList({"abc"}));
}

TEST_F(QConsoleTest, ReturnRunsTheCommandAndUpDownBrowseTheHistory) {
    FakeScriptHost host;
    QConsole console;
    // Up and Down with an empty history do nothing.
    type(console, "x");
    press(console, Qt::Key_Up);
    press(console, Qt::Key_Down);
    EXPECT_EQ(console.readCommand(), "x");
    press(console, Qt::Key_Backspace);

    press(console, Qt::Key_Return);  // an empty command is kept and run too
    type(console, "a = 1");
    press(console, Qt::Key_Return);
    type(console, "b");
    press(console, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(console.history(), QStringList({"", "a = 1", "b"}));
    EXPECT_EQ(host.calls,
              std::vector<std::string>({"create", "init", "execute:", "execute:a = 1", "execute:b"}));
    EXPECT_EQ(console.toPlainText(), "a = 1\nb\n>>> ");

    const struct {
        int key;
        QString command;
        int index;
    } steps[] = {{Qt::Key_Up, "b", 2},  {Qt::Key_Up, "a = 1", 1},   {Qt::Key_Up, "", 0},
                 {Qt::Key_Up, "", 0},   {Qt::Key_Down, "a = 1", 1}, {Qt::Key_Down, "b", 2},
                 {Qt::Key_Down, "", 3}, {Qt::Key_Down, "", 3},      {Qt::Key_Up, "b", 2}};
    for (const auto& step : steps) {
        press(console, step.key);
        EXPECT_EQ(console.readCommand(), step.command) << step.index;
        EXPECT_EQ(console.historyIndex(), step.index);
    }

    // Ctrl+Space asks for completion of the command as typed.
    console.writePromptLine("pr");
    press(console, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(host.calls.back(), "autocomplete:pr");
    EXPECT_EQ(console.readCommand(), "print(");
}

TEST_F(QConsoleTest, EditingStaysInsideTheCommand) {
    FakeScriptHost host;
    QConsole console;
    console.appendText("output line\n", QConsole::outputColor());
    type(console, "ab cd");
    const QString shown = "output line\n>>> ab cd";
    const int start = console.commandStart();
    EXPECT_EQ(start, 16);

    // Home goes to the start of the command, and Backspace there does nothing.
    press(console, Qt::Key_Home);
    EXPECT_EQ(console.textCursor().position(), start);
    press(console, Qt::Key_Backspace);
    EXPECT_EQ(console.toPlainText(), shown);
    // Ctrl+Backspace that would reach into the prompt does nothing; inside the command it works.
    press(console, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(console.toPlainText(), shown);
    press(console, Qt::Key_End);
    press(console, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(console.toPlainText(), "output line\n>>> ab ");
    // Moving up into the output leaves the cursor at the command start; typing inserts there.
    press(console, Qt::Key_Left, Qt::ControlModifier);
    press(console, Qt::Key_PageUp);
    press(console, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(console.textCursor().position(), start);
    QTextCursor inOutput = console.textCursor();
    inOutput.setPosition(3);
    console.setTextCursor(inOutput);
    type(console, "z");
    EXPECT_EQ(console.toPlainText(), "output line\n>>> zab ");
    // A selection made with the keyboard stops at the command start.
    press(console, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(console.textCursor().selectionStart(), start);
    // Select all, then Delete: only the command goes.
    press(console, Qt::Key_A, Qt::ControlModifier);
    press(console, Qt::Key_Delete);
    EXPECT_EQ(console.toPlainText(), "output line\n>>> ");
}

TEST_F(QConsoleTest, HandlerPromptCommandAndCursor) {
    FakeScriptHost host;
    QConsole console;
    PyConsoleHandler& handler = *console.handler();
    handler.setCommand("import os");
    EXPECT_EQ(handler.command(), "import os");
    EXPECT_EQ(handler.cursor(), 9);
    handler.setCursor(3);
    EXPECT_EQ(handler.cursor(), 3);
    handler.setCursor(100);  // outside the document: stays
    EXPECT_EQ(handler.cursor(), 3);
    handler.setCommand("imp2");  // keeps the offset
    EXPECT_EQ(handler.cursor(), 3);
    handler.setCursor(4);
    handler.setCommand("ab");  // shorter than the offset: the end of the command
    EXPECT_EQ(handler.cursor(), 2);

    // A new prompt shows only when the prompt line is next rewritten.
    handler.setPrompt("... ");
    EXPECT_EQ(handler.prompt(), "... ");
    EXPECT_EQ(console.toPlainText(), ">>> ab");
    handler.append("\xc3\xa9t\xc3\xa9\n", 2);
    EXPECT_EQ(console.toPlainText(), QString::fromUtf8("\xc3\xa9t\xc3\xa9\n... ab"));
}

TEST_F(QConsoleTest, ObjectKeptByAScriptIsCutOffFromTheGoneWidget) {
    FakeScriptHost host;
    {
        QConsole console;
        EXPECT_EQ(host.object.handler, console.handler());
    }
    EXPECT_EQ(host.calls, std::vector<std::string>({"create", "init", "detach", "release"}));
    EXPECT_EQ(host.object.references, 0);
    host.appendThroughKeptObject("late\n");  // harmless
}

TEST_F(QConsoleTest, WithoutAHostTheConsoleStillTakesCommands) {
    ASSERT_EQ(scriptHost(), nullptr);
    QConsole console;
    EXPECT_EQ(console.consoleObject(), nullptr);
    EXPECT_EQ(console.toPlainText(), "");
    type(console, "1+1");
    press(console, Qt::Key_Return);
    EXPECT_EQ(console.history(), QStringList({"1+1"}));
    EXPECT_EQ(console.historyIndex(), 1);
    EXPECT_GT(console.tabStopDistance(), 0);
}

}  // namespace
