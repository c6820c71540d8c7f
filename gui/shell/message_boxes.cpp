/*
 * Builds each message box as a PlainMessageBox under the shared title and turns the button pressed
 * into the return value. The information, warning and question calls differ only in the icon they
 * pass to one helper, while the warning with details sets up its own box. Both paths finish the
 * box first, then let an installed test hook answer it, and enter the modal loop only without one.
 */
#include "gui/shell/message_boxes.h"

#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/plain_message_box.h"

namespace message_boxes {

QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget* parent, const QString& text,
                                 QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton) {
    PlainMessageBox box(icon, QString::fromLatin1(kTitle), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    if (DialogTestHook* hook = dialogTestHook())
        return hook->answerMessageBox(box);
    // As Qt's own static boxes answer.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

}  // namespace message_boxes

QMessageBox::StandardButton showInformation(QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    return message_boxes::show(QMessageBox::Information, parent, text, buttons, defaultButton);
}

QMessageBox::StandardButton showWarning(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return message_boxes::show(QMessageBox::Warning, parent, text, buttons, defaultButton);
}

void showWarningDetails(QWidget* parent, const QString& text, const QString& details) {
    // Passing flags replaces the constructor's default, so Qt::Dialog is repeated here.
    // CustomizeWindowHint turns off Qt's usual title bar hints, which leaves just the title and
    // the close button named after it.
    PlainMessageBox box(
        QMessageBox::Warning, QString::fromLatin1(message_boxes::kTitle), text, QMessageBox::Ok, parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setDetailedText(details);
    if (DialogTestHook* hook = dialogTestHook()) {
        // The answer is dropped: OK is the only button, so it would tell the caller nothing.
        hook->answerMessageBox(box);
        return;
    }
    box.exec();
}

QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return message_boxes::show(QMessageBox::Question, parent, text, buttons, defaultButton);
}
