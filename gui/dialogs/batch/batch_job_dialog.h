// The editor of one batch job: its type (the command it runs), the chunks it applies to and the
// command's batch parameters in a property tree edited through BatchProcessDelegate. The job is
// changed only on OK: a type chosen in the meantime makes a new command that waits beside the
// job's own and replaces it on OK alone, so Cancel keeps the job and its settings as they were.
#pragma once

#include <memory>

#include <QDialog>
#include <QList>

class AbstractCommand;
class BatchParameter;
class QAction;
class QComboBox;
class QPoint;
class QShowEvent;
class QTreeWidget;
class QTreeWidgetItem;
class UiServices;
class Workspace;
struct BatchJob;

class BatchJobDialog : public QDialog {
    Q_OBJECT
public:
    explicit BatchJobDialog(QWidget* parent = nullptr);
    ~BatchJobDialog() override;

    // Set before exec(); neither is owned. The chunks listed are the workspace's.
    BatchJob* job = nullptr;
    std::shared_ptr<Workspace> workspace;
    // Given to a command made for another type (some list the open chunks among their choices);
    // the job's own command's services when null.
    UiServices* services = nullptr;

    QComboBox* typeCombo() const { return comboType_; }
    QComboBox* targetCombo() const { return comboTarget_; }
    QTreeWidget* chunkTree() const { return treeChunks_; }
    QTreeWidget* settingsTree() const { return treeSettings_; }
    // The command whose parameters the tree shows: the job's own, or the one of a type chosen.
    AbstractCommand* shownCommand() const;
    // The parameter a "Value" cell stands for; null for any other cell.
    BatchParameter* parameterOf(const QModelIndex& index) const;

    // Stores target, chunk keys, the chosen command and its edited parameters in the job.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

protected Q_SLOTS:
    void updatePropertyList();
    void updateControls();
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onTreeChunksContextMenu(const QPoint& pos);
    void onContextCheck();
    void onContextUncheck();

private:
    void addJobType(int type);
    void addParameterItem(QTreeWidgetItem* parent, BatchParameter* parameter);
    void setCheckOfSelected(bool checked);
    int target() const;

    QComboBox* comboType_;
    QComboBox* comboTarget_;
    QTreeWidget* treeChunks_;
    QTreeWidget* treeSettings_;
    QAction* actionCheck_;
    QAction* actionUncheck_;
    // A command of a type other than the job's, made when that type was chosen; the job's only
    // on OK.
    std::shared_ptr<AbstractCommand> pending_;
    // The shown command's parameters, asked for once when it is shown (a new call rebuilds the
    // command's records); the cells hold indexes into this list.
    QList<BatchParameter*> parameters_;
    static bool guard_;
};
