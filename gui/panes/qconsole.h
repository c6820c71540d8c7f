// The console widget of the console pane: a read-mostly plain-text view that shows the program's
// output in the colours of its kinds. The interactive part (the command line handed to the
// interpreter) is attached by the scripting layer above; this widget only holds and colours text.
#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QString>

class QConsole : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit QConsole(QWidget* parent = nullptr);

    static QColor inputColor() { return QColor(0, 0, 0); }
    static QColor outputColor() { return QColor(0, 0, 255); }
    static QColor errorColor() { return QColor(163, 21, 21); }
    static QColor infoColor() { return QColor(0, 128, 0); }

    // Appends text at the end in colour; the view follows the end. An empty text does nothing.
    void appendText(const QString& text, const QColor& color);
    // Empties the text.
    void clearText();
};
