#include "gui/shell/shell_ui_services.h"

#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"

void ShellUiServices::showWarning(const QString& text) {
    ::showWarning(dialogParent(), text);
}

void ShellUiServices::showInformation(const QString& text) {
    ::showInformation(dialogParent(), text);
}

void ShellUiServices::showWarningDetails(const QString& text, const QString& details) {
    ::showWarningDetails(dialogParent(), text, details);
}

bool ShellUiServices::askQuestion(const QString& text) {
    return ::askQuestion(dialogParent(), text) == QMessageBox::Yes;
}

QString ShellUiServices::chooseOpenFile(const QString& caption, const QString& folderKey,
                                        const QString& filter, QString* selectedFilter) {
    return ::chooseOpenFile(dialogParent(), caption, folderKey, filter, selectedFilter);
}

QStringList ShellUiServices::chooseOpenFiles(const QString& caption, const QString& folderKey,
                                             const QString& filter, QString* selectedFilter) {
    return ::chooseOpenFiles(dialogParent(), caption, folderKey, filter, selectedFilter);
}

QString ShellUiServices::chooseSaveFile(const QString& caption, const QString& folderKey,
                                        const QString& filter, QString* selectedFilter) {
    return ::chooseSaveFile(dialogParent(), caption, folderKey, filter, selectedFilter);
}

QString ShellUiServices::chooseDirectory(const QString& caption, const QString& folderKey) {
    return ::chooseDirectory(dialogParent(), caption, folderKey);
}
