// The user-interface seam's message boxes and file dialogs made through the shell's own
// functions, over the widget the implementation names as their parent (the main window). The
// runners, the settings and the document stay to the implementation.
#pragma once

#include "commands/ui_services.h"

class QWidget;

class ShellUiServices : public UiServices {
public:
    void showWarning(const QString& text) override;
    void showInformation(const QString& text) override;
    bool askQuestion(const QString& text) override;
    void showWarningDetails(const QString& text, const QString& details) override;
    QString chooseOpenFile(const QString& caption, const QString& folderKey, const QString& filter,
                           QString* selectedFilter) override;
    QStringList chooseOpenFiles(const QString& caption, const QString& folderKey, const QString& filter,
                                QString* selectedFilter) override;
    // folderKey may carry a default file name after a "/" (see ::chooseSaveFile).
    QString chooseSaveFile(const QString& caption, const QString& folderKey, const QString& filter,
                           QString* selectedFilter) override;
    QString chooseDirectory(const QString& caption, const QString& folderKey) override;

protected:
    // The parent of the boxes and dialogs; may be null.
    virtual QWidget* dialogParent() const = 0;
};
