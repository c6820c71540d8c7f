/*
 * Keeps one text document split by two offsets: output lies before outputEnd_, the prompt line
 * after it, and the command runs from commandStart_ to the end. Appended output, history steps and
 * commands set by a script all go through writePromptLine, which deletes what follows outputEnd_
 * and writes it again. Typed keys edit the command in place, after keyPressEvent has pulled the
 * cursor out of the output. The host's hooks answer through the handler while the hook call is
 * still running, so text, cursor and offsets may have changed when a hook returns.
 */
#include "gui/panes/qconsole.h"

#include <algorithm>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

// ---- QConsoleHandler ----

void QConsoleHandler::append(const std::string& text, int kind) {
    QColor colour;
    switch (kind) {
        case 0:
            colour = QConsole::inputColor();
            break;
        case 1:
            colour = QConsole::outputColor();
            break;
        case 2:
            colour = QConsole::infoColor();
            break;
        case 3:
            colour = QConsole::errorColor();
            break;
        default:
            break;
    }
    console_->appendText(QString::fromStdString(text), colour);
}

void QConsoleHandler::setPrompt(const std::string& text) {
    // The returned command is not used; the call drops the selection and puts the cursor at the
    // end of the document.
    console_->readCommand();
    console_->setPromptText(QString::fromStdString(text));
}

std::string QConsoleHandler::prompt() {
    return console_->promptText().toStdString();
}

void QConsoleHandler::setCommand(const std::string& text) {
    console_->setCommandKeepCursor(QString::fromStdString(text));
}

std::string QConsoleHandler::command() {
    return console_->readCommand().toStdString();
}

void QConsoleHandler::setCursor(int offset) {
    // Added as long long so that a huge offset cannot overflow int. A negative offset may reach
    // into the prompt or output: with the command at 4, offset -2 gives position 2.
    const long long position = static_cast<long long>(console_->commandStart()) + offset;
    QTextCursor cursor = console_->textCursor();
    if (position < 0 || position >= console_->document()->characterCount())
        return;
    cursor.setPosition(static_cast<int>(position));
    console_->setTextCursor(cursor);
}

// Negative while the cursor stands above the command start.
int QConsoleHandler::cursor() {
    return console_->textCursor().position() - console_->commandStart();
}

// ---- QConsole ----

QConsole::QConsole(QWidget* parent) : QPlainTextEdit(parent) {
    QFont fixed = font();
    fixed.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    fixed.setStyleHint(QFont::Monospace);
    setFont(fixed);
    setTabStopDistance(4 * QFontMetrics(fixed).averageCharWidth());
    // Undo would change the text without restoring outputEnd_ and commandStart_, which must match
    // it.
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);

    // The handler has to exist before createConsole receives it, and the init hook may already
    // call it. A prompt set by that hook shows in the first prompt line because the line is
    // written last.
    handler_ = new QConsoleHandler(this);
    host_ = scriptHost();
    if (host_) {
        consoleObject_ = host_->createConsole(handler_);
        if (consoleObject_)
            host_->consoleInit(consoleObject_);
    }
    writePromptLine(QString());
}

QConsole::~QConsole() {
    if (host_ && consoleObject_) {
        // A script may hold on to the console object; its calls must not reach a freed handler.
        host_->detachConsole(consoleObject_);
        host_->releaseObject(consoleObject_);
    }
    delete handler_;
}

QString QConsole::readCommand() {
    // Works on the widget's own cursor, so a caller that needs the old cursor position must take
    // it before this call.
    QTextCursor cursor = textCursor();
    cursor.setPosition(commandStart_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QString command = cursor.selectedText();
    cursor.clearSelection();
    setTextCursor(cursor);
    return command;
}

void QConsole::writePromptLine(const QString& command) {
    QTextCursor cursor(document());
    cursor.setPosition(outputEnd_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    QTextCharFormat format;
    format.setForeground(inputColor());
    cursor.setCharFormat(format);
    // The break belongs to the prompt line, not to the output, so later output continues the
    // unfinished line. After "no break" (outputEnd_ 8) with the prompt ">>> ", the break is at 8,
    // the prompt at 9 and commandStart_ becomes 13.
    if (!cursor.atBlockStart())
        cursor.insertText(QStringLiteral("\n"), format);
    cursor.insertText(promptText_, format);
    commandStart_ = cursor.position();
    cursor.insertText(command, format);
    setTextCursor(cursor);
}

void QConsole::setCommandKeepCursor(const QString& command) {
    // Taken first, since the rewrite moves both the cursor and commandStart_.
    const int offset = textCursor().position() - commandStart_;
    writePromptLine(command);
    const int position = commandStart_ + offset;
    // characterCount includes the final block separator, so the last valid position is one less.
    // With offset 4 and the new command "ab" the test fails, and the cursor stays at the end where
    // writePromptLine left it.
    if (position >= 0 && position < document()->characterCount()) {
        QTextCursor cursor = textCursor();
        cursor.setPosition(position);
        setTextCursor(cursor);
    }
}

void QConsole::appendText(const QString& text, const QColor& color) {
    if (text.isEmpty())
        return;
    const QString command = readCommand();
    QTextCursor cursor(document());
    cursor.setPosition(outputEnd_);
    QTextCharFormat format;
    format.setForeground(color);
    cursor.setCharFormat(format);
    cursor.insertText(text, format);
    // Must move past the new text before the prompt line is rewritten, or the rewrite would delete
    // that text.
    outputEnd_ = cursor.position();
    writePromptLine(command);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void QConsole::clear() {
    // Reset before writePromptLine, which would otherwise start from a position the emptied
    // document no longer has.
    outputEnd_ = 0;
    commandStart_ = 0;
    QPlainTextEdit::clear();
    writePromptLine(QString());
}

// The mouse may put the cursor or a selection into the output; keyPressEvent corrects that before
// a key edits the text.
void QConsole::mousePressEvent(QMouseEvent* event) {
    QPlainTextEdit::mousePressEvent(event);
}

void QConsole::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
}

// True means the key is used up, even with an empty history, so the editor does not move the
// cursor. The index runs from 0 to size, where size stands for an empty command: with three
// entries, Up goes from 3 to 2, the newest, and Down returns to 3.
bool QConsole::browseHistory(QKeyEvent* event) {
    const bool down = event->matches(QKeySequence::MoveToNextLine);
    if (!down && !event->matches(QKeySequence::MoveToPreviousLine))
        return false;
    if (history_.isEmpty())
        return true;
    if (down && historyIndex_ < history_.size())
        ++historyIndex_;
    if (!down && historyIndex_ > 0)
        --historyIndex_;
    writePromptLine(historyIndex_ < history_.size() ? history_[historyIndex_] : QString());
    return true;
}

bool QConsole::isCursorMove(QKeyEvent* event) const {
    static const QKeySequence::StandardKey moves[] = {
        QKeySequence::MoveToStartOfLine,     QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfBlock,    QKeySequence::MoveToEndOfBlock,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument,
        QKeySequence::MoveToNextChar,        QKeySequence::MoveToPreviousChar,
        QKeySequence::MoveToNextWord,        QKeySequence::MoveToPreviousWord,
    };
    return std::any_of(std::begin(moves), std::end(moves), [event](auto key) { return event->matches(key); });
}

bool QConsole::isSelectionMove(QKeyEvent* event) const {
    static const QKeySequence::StandardKey selections[] = {
        QKeySequence::SelectNextChar,        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectNextLine,        QKeySequence::SelectPreviousLine,
        QKeySequence::SelectNextPage,        QKeySequence::SelectPreviousPage,
        QKeySequence::SelectStartOfLine,     QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock,    QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
    };
    return std::any_of(std::begin(selections), std::end(selections),
                       [event](auto key) { return event->matches(key); });
}

void QConsole::keepCursorInCommand() {
    QTextCursor cursor = textCursor();
    // Both ends are clamped separately: with commandStart_ 16, a selection from 3 to 20 becomes 16
    // to 20, and one wholly in the output collapses to 16.
    const int anchor = std::max(cursor.anchor(), commandStart_);
    const int position = std::max(cursor.position(), commandStart_);
    if (anchor == cursor.anchor() && position == cursor.position())
        return;
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void QConsole::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::ControlModifier) {
        // Called to move the cursor to the end of the command before the hook runs.
        readCommand();
        if (host_ && consoleObject_)
            host_->consoleAutocomplete(consoleObject_);
        return;
    }
    if (event->key() == Qt::Key_Return) {
        QString command = readCommand();
        command.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        // Stored before the hook runs, as the hook may replace the command. Without a host the
        // command stays in the prompt line.
        history_.append(command);
        historyIndex_ = static_cast<int>(history_.size());
        if (host_ && consoleObject_)
            host_->consoleExecute(consoleObject_);
        return;
    }
    if (browseHistory(event))
        return;
    // Scrolls the view only; the text cursor stays where it is.
    if (event->matches(QKeySequence::MoveToNextPage) || event->matches(QKeySequence::MoveToPreviousPage)) {
        verticalScrollBar()->triggerAction(event->matches(QKeySequence::MoveToNextPage)
                                               ? QAbstractSlider::SliderPageStepAdd
                                               : QAbstractSlider::SliderPageStepSub);
        return;
    }
    if (isCursorMove(event) || isSelectionMove(event)) {
        // The editor moves first and the result is clamped: Home lands before the prompt and is
        // then pushed to the command start.
        QPlainTextEdit::keyPressEvent(event);
        keepCursorInCommand();
        return;
    }
    QTextCursor cursor = textCursor();
    if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier &&
        cursor.position() <= commandStart_)
        return;
    // Tries the word move on a copy of the cursor, and ignores the key if it would end before the
    // command. For "ab cd" starting at 16, the end of the command leads to 19 and is allowed.
    if (event->matches(QKeySequence::DeleteStartOfWord)) {
        if (!cursor.hasSelection())
            cursor.movePosition(QTextCursor::PreviousWord);
        if (cursor.position() < commandStart_)
            return;
    }
    // Clamping comes before the edit: after select all, Delete removes just the command, and a
    // letter typed with the cursor in the output goes to the command start.
    keepCursorInCommand();
    QPlainTextEdit::keyPressEvent(event);
}
