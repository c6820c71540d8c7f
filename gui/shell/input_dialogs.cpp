#include "gui/shell/input_dialogs.h"

#include <QInputDialog>

#include "gui/shell/dialog_test_hook.h"

namespace input_dialogs {

namespace {
bool runInput(QInputDialog& dialog, bool* ok) {
    bool accepted = false;
    if (DialogTestHook* hook = dialogTestHook())
        accepted = hook->answerInputDialog(dialog);
    else
        accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    return accepted;
}
}  // namespace

int askInteger(QWidget* parent, const QString& title, const QString& label, int value, int minimum,
               int maximum, int step, bool* ok) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(minimum, maximum);
    dialog.setIntValue(value);
    dialog.setIntStep(step);
    runInput(dialog, ok);
    return dialog.intValue();
}

double askDouble(QWidget* parent, const QString& title, const QString& label, double value, double minimum,
                 double maximum, int decimals, bool* ok) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::DoubleInput);
    dialog.setDoubleRange(minimum, maximum);
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleValue(value);
    runInput(dialog, ok);
    return dialog.doubleValue();
}

QString askText(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode echo,
                const QString& text, bool* ok) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(echo);
    dialog.setTextValue(text);
    runInput(dialog, ok);
    return dialog.textValue();
}

}  // namespace input_dialogs
