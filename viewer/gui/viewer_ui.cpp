#include "viewer/gui/viewer_ui.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "gui/shell/progress_workers.h"

namespace viewer {

QMessageBox::StandardButton WidgetViewerUi::messageBox(Box kind, QWidget* parent, const QString& title,
                                                       const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton) {
    switch (kind) {
        case Box::Information:
            return QMessageBox::information(parent, title, text, buttons, defaultButton);
        case Box::Warning:
            return QMessageBox::warning(parent, title, text, buttons, defaultButton);
        case Box::Question:
            break;
    }
    return QMessageBox::question(parent, title, text, buttons, defaultButton);
}

QStringList WidgetViewerUi::chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                                            const QString& filter, QString* selectedFilter) {
    const std::unique_ptr<QSettings> store = settings();
    const QString key = "folders/" + folderKey;
    const QStringList files =
        QFileDialog::getOpenFileNames(parent, caption, store->value(key).toString(), filter, selectedFilter);
    if (!files.isEmpty())
        store->setValue(key, QFileInfo(files.front()).absolutePath());
    return files;
}

QString WidgetViewerUi::chooseSaveFile(QWidget* parent, const QString& caption, const QString& folderKey,
                                       const QString& filter, QString* selectedFilter,
                                       const QString& defaultName) {
    const std::unique_ptr<QSettings> store = settings();
    const QString key = "folders/" + folderKey;
    QString start = store->value(key).toString();
    if (!defaultName.isEmpty())
        start = start.isEmpty() ? defaultName : QDir(start).filePath(defaultName);
    const QString file = QFileDialog::getSaveFileName(parent, caption, start, filter, selectedFilter);
    if (!file.isEmpty())
        store->setValue(key, QFileInfo(file).absolutePath());
    return file;
}

int WidgetViewerUi::runDialog(QDialog& dialog) {
    return dialog.exec();
}

bool WidgetViewerUi::runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work) {
    return ::runWithProgress(parent, work);
}

std::unique_ptr<QSettings> WidgetViewerUi::settings() {
    return std::make_unique<QSettings>("Velmoro", "3D Viewer");
}

}  // namespace viewer
