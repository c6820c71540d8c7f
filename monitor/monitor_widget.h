// The monitor's central widget: the server's host and port with Connect, a table of the server's
// batches above a table of its nodes, and context menus on both that post commands to the
// worker. It owns the worker and the thread the worker runs on.
#pragma once

#include <functional>

#include <QByteArray>
#include <QMap>
#include <QPoint>
#include <QString>
#include <QThread>
#include <QWidget>

#include "monitor/monitor_worker.h"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace monitor {

// Whole seconds (the fraction cut) as hours, minutes and seconds, each at least two digits:
// 3725.9 gives "01:02:05", 360000 gives "100:00:00".
QString formatDuration(double seconds);

// Lets tests take the warning boxes without a modal loop: while a hook is set, every warning the
// monitor would show goes to it (the box's title and text) and no box opens. None outside tests.
// GUI thread only. Returns the hook set before.
using WarningHook = std::function<void(const QString& title, const QString& text)>;
WarningHook setWarningHook(WarningHook hook);
// The same for the questions: the hook's answer (true for Yes) stands for the box's.
using QuestionHook = std::function<bool(const QString& title, const QString& text)>;
QuestionHook setQuestionHook(QuestionHook hook);

class Monitor : public QWidget {
    Q_OBJECT
public:
    explicit Monitor(QWidget* parent = nullptr);
    // Safe while connected: posts a stop and waits for the worker's thread to end.
    ~Monitor() override;

    // The worker whose queue the menus post to (tests read the queue and set its limits).
    MonitorWorker& worker() { return worker_; }
    bool isConnected() const { return connected_; }

Q_SIGNALS:
    void disconnected();

public Q_SLOTS:
    void updateBatches(ControlClient::BatchList batches);
    void updateNodes(ControlClient::NodeList nodes);
    void error(QString message);
    void finish();
    void onContextMenuNodes(QPoint position);
    void onContextMenuBatches(QPoint position);
    void onConnectClicked();
    void onContextPauseNode();
    void onContextResumeNode();
    void onContextStopNode();
    void onContextPauseBatch();
    void onContextResumeBatch();
    void onContextAbortBatch();
    void onContextPriorityHighest();
    void onContextPriorityHigh();
    void onContextPriorityNormal();
    void onContextPriorityLow();
    void onContextPriorityLowest();

private:
    void buildForm();
    void setUpColumns();
    void fillTaskTitles();
    // The title of a server task name; a name without one is shown as it came.
    QString taskTitle(const std::string& name);
    void postCommand(std::int32_t kind, std::int32_t id, std::int32_t value);

    bool connected_ = false;
    QTreeWidget* treeBatches_ = nullptr;
    QTreeWidget* treeNodes_ = nullptr;
    QLineEdit* editHost_ = nullptr;
    QSpinBox* spinPort_ = nullptr;
    QPushButton* buttonConnect_ = nullptr;
    int contextNodeId_ = 0;
    int contextBatchId_ = 0;
    QThread workerThread_;
    MonitorWorker worker_;
    QMap<QByteArray, QString> taskTitles_;
};

}  // namespace monitor
