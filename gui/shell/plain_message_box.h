// The message box of every program. Its texts name files and carry what came from outside (a
// server's reply, another program's lock, a script's message), which may hold '<' or '&': Qt's
// automatic format would take such a text for markup and show something else than it says, so the
// box always shows its text as given.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

class PlainMessageBox : public QMessageBox {
public:
    explicit PlainMessageBox(QWidget* parent = nullptr);
    PlainMessageBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons = NoButton,
                    QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
};

// What QMessageBox's static boxes (information, warning, question) do, with a plain box: shown
// modal over parent with defaultButton preselected (NoButton: Qt's choice); the button pressed,
// Cancel when the box was closed without one.
QMessageBox::StandardButton execPlainMessageBox(
    QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
