// The user-interface seam's message boxes, file dialogs and runners made through the shell's own
// functions, over the widget the implementation names as their parent (the main window). The
// parameter dialogs, the settings and the document stay to the implementation.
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

    // On a worker thread under the progress dialogs; see gui/shell/progress_workers.h.
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override;
    // The jobs in order under one progress dialog; each job's failure is counted, not shown.
    bool runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) override;
    bool runNetworkProcessing(const std::shared_ptr<Workspace>& workspace,
                              const std::vector<BatchTaskSpec>& records) override;
    bool followNetworkBatch(const std::shared_ptr<Workspace>& workspace) override;

protected:
    // The parent of the boxes and dialogs; may be null.
    virtual QWidget* dialogParent() const = 0;
};
