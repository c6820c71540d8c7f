// The batch job list before a run: the jobs in run order with their type and the chunks they apply
// to, Add, Edit, Remove, Move Up and Move Down, and whether the project is saved after each step.
// Every edit changes the list at once (the list lives for the program run, so Cancel keeps it);
// only the save check box waits for OK.
#pragma once

#include <memory>
#include <vector>

#include <QDialog>
#include <QVariantMap>

class QCheckBox;
class QPushButton;
class QShowEvent;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class UiServices;
class Workspace;
struct BatchList;
struct DialogContext;

class BatchProcessDialog : public QDialog {
    Q_OBJECT
public:
    explicit BatchProcessDialog(QWidget* parent = nullptr);

    // Set before exec(); not owned. The chunk labels of "Selection" jobs come from the workspace.
    BatchList* batch = nullptr;
    std::shared_ptr<Workspace> workspace;
    // Given to the commands the job editor makes; may be null.
    UiServices* services = nullptr;

    QTreeWidget* jobTree() const { return treeJobs_; }
    QCheckBox* saveProjectBox() const { return checkSaveProject_; }
    QPushButton* editButton() const { return buttonEdit_; }
    QPushButton* removeButton() const { return buttonRemove_; }
    // The selected rows' jobs moved by step (-1 up, +1 down) as a block; nothing when the block
    // touches the end it would move past.
    void moveJobs(int step);
    // Rebuilds the table from the list.
    void updateJobList();

    // Stores the save check box in the list.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

protected Q_SLOTS:
    void onItemActivated(QTreeWidgetItem* item, int column);
    void updateControls();
    void onAddJob();
    void onEditJob();
    void onRemoveJob();
    void onMoveUp();
    void onMoveDown();

private:
    void editJob(QTreeWidgetItem* item);
    std::vector<int> selectedJobs() const;

    QTreeWidget* treeJobs_;
    QPushButton* buttonAdd_;
    QPushButton* buttonEdit_;
    QPushButton* buttonRemove_;
    QToolButton* buttonMoveUp_;
    QToolButton* buttonMoveDown_;
    QCheckBox* checkSaveProject_;
};

namespace batch_process_dialog {

// The seam's "BatchProcessDialog" call: edits the program's batch list in place ("save_project"
// in and out); false when cancelled.
bool exec(QVariantMap& values, const DialogContext& context);

}  // namespace batch_process_dialog
