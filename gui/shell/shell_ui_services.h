// The user-interface seam's message boxes, file dialogs and runners made through the shell's own
// functions, over the widget the implementation names as their parent (the main window). The
// parameter and mesh dialogs, the settings and the document stay to the implementation. Also the
// modal run of the interface's own widget dialogs, which the commands' seam knows nothing of.
#pragma once

#include "commands/ui_services.h"

#include <functional>

class HeadlessUiServices;
class QDialog;
class QWidget;

// What runs a widget dialog of the interface modally: the window's services, or a test's script.
class WidgetDialogRunner {
public:
    virtual ~WidgetDialogRunner();
    // True when the dialog was accepted.
    virtual bool execWidgetDialog(QDialog& dialog) = 0;
};

// Runs the dialog through the services given when they are a WidgetDialogRunner. Services
// without widgets (HeadlessUiServices) record it in dialogsShown by its object name and accept
// or reject it by their next dialog answer (accepted when there is none) without showing it;
// other services, QDialog::exec.
bool execWidgetDialog(UiServices& services, QDialog& dialog);
// The headless answer of a widget dialog: recorded in dialogsShown by its object name, handed to
// edit when set, then accepted or rejected by the next dialog answer (accepted when none).
bool answerWidgetDialog(HeadlessUiServices& services, QDialog& dialog,
                        const std::function<void(QDialog&)>& edit = {});

class ShellUiServices : public UiServices, public WidgetDialogRunner {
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
    QString chooseSaveFileUnasked(const QString& caption, const QString& folderKey, const QString& filter,
                                  QString* selectedFilter) override;
    QString chooseDirectory(const QString& caption, const QString& folderKey) override;

    // On a worker thread under the progress dialogs; see gui/shell/progress_workers.h.
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override;
    // The jobs in order under one progress dialog; each job's failure is counted, not shown.
    bool runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) override;
    bool runNetworkProcessing(const std::shared_ptr<Workspace>& workspace,
                              const std::vector<BatchTaskSpec>& records) override;
    bool followNetworkBatch(const std::shared_ptr<Workspace>& workspace) override;
    // Parented to dialogParent() when it has no parent, then QDialog::exec.
    bool execWidgetDialog(QDialog& dialog) override;

protected:
    // The parent of the boxes and dialogs; may be null.
    virtual QWidget* dialogParent() const = 0;
};
