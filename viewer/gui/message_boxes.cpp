#include "viewer/gui/message_boxes.h"

#include <QPointer>
#include <QWidget>

namespace viewer {
namespace {
QPointer<QWidget>& mainWindowPointer() {
    static QPointer<QWidget> window;
    return window;
}
}  // namespace

QWidget* mainWindow() {
    return mainWindowPointer().data();
}

void setMainWindow(QWidget* window) {
    mainWindowPointer() = window;
}

QString viewerBoxTitle() {
    return QStringLiteral("Velmoro Viewer");
}

QMessageBox::StandardButton showInformation(ViewerUi& ui, QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    return ui.messageBox(ViewerUi::Box::Information, parent, viewerBoxTitle(), text, buttons, defaultButton);
}

QMessageBox::StandardButton showWarning(ViewerUi& ui, QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return ui.messageBox(ViewerUi::Box::Warning, parent, viewerBoxTitle(), text, buttons, defaultButton);
}

QMessageBox::StandardButton askQuestion(ViewerUi& ui, QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return ui.messageBox(ViewerUi::Box::Question, parent, viewerBoxTitle(), text, buttons, defaultButton);
}

}  // namespace viewer
