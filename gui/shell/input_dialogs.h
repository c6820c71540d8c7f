// The one-value input dialogs of the user interface: modal over the given parent, with the given
// title and label, answered by the dialog test hook when one is installed. Each reports in ok
// whether the user accepted; the value returned after a cancel is the dialog's value as it stood.
// GUI thread only.
#pragma once

#include <QLineEdit>
#include <QString>

class QWidget;

namespace input_dialogs {

int askInteger(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
               int maximum, int step, bool* ok);
double askDouble(QWidget* parent, const QString& title, const QString& label, double value, double minimum,
                 double maximum, int decimals, bool* ok);
QString askText(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo,
                const QString& text, bool* ok);

}  // namespace input_dialogs
