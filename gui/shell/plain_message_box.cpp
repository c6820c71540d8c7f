#include "gui/shell/plain_message_box.h"

PlainMessageBox::PlainMessageBox(QWidget* parent) : QMessageBox(parent) {
    setTextFormat(Qt::PlainText);
}

PlainMessageBox::PlainMessageBox(Icon icon, const QString& title, const QString& text,
                                 StandardButtons buttons, QWidget* parent, Qt::WindowFlags flags)
    : QMessageBox(icon, title, QString(), buttons, parent, flags) {
    // Set before the text, so that the text is never laid out as markup.
    setTextFormat(Qt::PlainText);
    setText(text);
}

QMessageBox::StandardButton execPlainMessageBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
    PlainMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // As Qt's own static boxes answer.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}
