#include "gui/panes/qconsole.h"

#include <QFont>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>

QConsole::QConsole(QWidget* parent) : QPlainTextEdit(parent) {
    QFont font("Courier");
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void QConsole::appendText(const QString& text, const QColor& color) {
    if (text.isEmpty())
        return;
    QTextCharFormat format;
    format.setForeground(color);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void QConsole::clearText() {
    clear();
}
