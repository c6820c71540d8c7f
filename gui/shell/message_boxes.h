// The message boxes of the whole user interface: modal, titled "Velmoro Lumakorde" (not
// translated), over the given parent (the main window, in practice). GUI thread only. Texts
// arrive translated.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace message_boxes {
// The title of every message box.
inline constexpr char kTitle[] = "Velmoro Lumakorde";
}  // namespace message_boxes

// Each shows the text with its icon and the buttons, preselects defaultButton (NoButton: Qt's
// choice) and returns the button pressed (Escape or closing gives the escape button's value).
QMessageBox::StandardButton showInformation(
    QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton showWarning(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A warning with an OK button whose details (a server's reply, say) the user may unfold; its title
// bar offers only the close button.
void showWarningDetails(QWidget* parent, const QString& text, const QString& details);
// A confirmation: the caller acts only on Yes, so No is the default, and Return never confirms
// what the user did not choose.
QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                               QMessageBox::No,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::No);
