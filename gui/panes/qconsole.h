// The interactive scripting console of the console pane: a plain-text editor whose document
// always ends with the prompt line (an optional line break, the prompt, then the command being
// edited up to the end). Everything above the prompt line is output, which keyboard editing
// cannot change; output is inserted above the prompt line, so a partly typed command survives it.
// Return runs the command and Ctrl+Space asks for completion through the scripting host's console
// hooks (gui/shell/script_host.h), which answer through the widget's handler. Commands are kept
// in a history that Up and Down browse. GUI thread only.
#pragma once

#include <string>

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include "gui/shell/script_host.h"

class QConsole;
class QKeyEvent;

// The handler the console object calls: reads and changes the widget (see PyConsoleHandler).
class QConsoleHandler : public PyConsoleHandler {
public:
    explicit QConsoleHandler(QConsole* console) : console_(console) {}

    // Kinds 0 to 3 take the input, output, info and error colours; others an invalid colour.
    void append(const std::string& text, int kind) override;
    // Shown from the next rewrite of the prompt line on.
    void setPrompt(const std::string& text) override;
    std::string prompt() override;
    // Keeps the cursor's offset in the command (at most the new command's end).
    void setCommand(const std::string& text) override;
    // Leaves the cursor at the end of the document.
    std::string command() override;
    // An offset that leaves the document leaves the cursor where it was.
    void setCursor(int offset) override;
    int cursor() override;

private:
    QConsole* console_;
};

class QConsole : public QPlainTextEdit {
    Q_OBJECT

public:
    // Makes the console object and runs the "init" hook before the first prompt line is written.
    explicit QConsole(QWidget* parent = nullptr);
    // Cuts the console object off from the handler, releases it, then deletes the handler.
    ~QConsole() override;

    static QColor inputColor() { return QColor(0, 0, 0); }
    static QColor outputColor() { return QColor(0, 0, 255); }
    static QColor errorColor() { return QColor(163, 21, 21); }
    static QColor infoColor() { return QColor(0, 128, 0); }

    // Inserts text above the prompt line in colour (no line break added) and scrolls to the end;
    // the cursor ends at the end of the command. An empty text does nothing.
    void appendText(const QString& text, const QColor& color);
    // Empties the output and writes a fresh prompt line with an empty command; the history stays.
    void clear();

    // The command: from the command start to the end of the document, block breaks as U+2029.
    // Leaves the cursor at the end of the document.
    QString readCommand();
    // Rewrites the prompt line with command; the cursor ends after it.
    void writePromptLine(const QString& command);
    // Rewrites the prompt line, keeping the cursor's offset in the command when it still fits.
    void setCommandKeepCursor(const QString& command);

    const QString& promptText() const { return promptText_; }
    void setPromptText(const QString& text) { promptText_ = text; }
    int commandStart() const { return commandStart_; }
    int outputEnd() const { return outputEnd_; }
    const QStringList& history() const { return history_; }
    int historyIndex() const { return historyIndex_; }
    QConsoleHandler* handler() const { return handler_; }
    ScriptObject* consoleObject() const { return consoleObject_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool browseHistory(QKeyEvent* event);
    bool isCursorMove(QKeyEvent* event) const;
    bool isSelectionMove(QKeyEvent* event) const;
    // Moves the anchor and the position of the selection up to the command start.
    void keepCursorInCommand();

    QString promptText_;
    int commandStart_ = 0;
    int outputEnd_ = 0;
    QConsoleHandler* handler_ = nullptr;
    ScriptHost* host_ = nullptr;
    ScriptObject* consoleObject_ = nullptr;
    QStringList history_;
    int historyIndex_ = 0;
};
