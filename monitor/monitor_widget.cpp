/*
 * Shows a control server's batches and nodes in two tables and turns button clicks and menu picks
 * into work for a background worker. Connecting starts the worker's thread, whose start signal
 * enters the worker's run; the worker's signals then bring whole lists back to the GUI thread,
 * where the tables are refilled row by row. Commands go the other way: a right-click stores the id
 * of the row under the mouse, and the chosen entry posts a command with that id to the worker. The
 * connected flag and the button's text change together, at a connect click and when the thread has
 * finished.
 */
#include "monitor/monitor_widget.h"

#include <utility>

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "gui/shell/plain_message_box.h"

namespace monitor {

namespace {

// The lookup happens at the call, so a translator has to be installed before the widget is built:
// texts already set on labels and headers do not change afterwards.
QString translated(const char* source) {
    return QCoreApplication::translate("Monitor", source);
}

// The status words, untranslated; the batch table shows none for "ready".
QString statusText(std::int32_t status, bool withReady) {
    switch (status) {
        case 0:
            return QStringLiteral("Pending");
        case 1:
            return QStringLiteral("Working");
        case 2:
            return QStringLiteral("Completed");
        case 3:
            return QStringLiteral("Paused");
        case 4:
            return QStringLiteral("Aborted");
        case 5:
            return withReady ? QStringLiteral("Ready") : QString();
        // An unknown code leaves the cell empty, whereas an unknown priority below is shown as its
        // number.
        default:
            return QString();
    }
}

// The same scale, -2 to 2, that the priority slots at the end send back to the server. A value
// outside it, say 5, appears as "5".
QString priorityText(std::int32_t priority) {
    switch (priority) {
        case -2:
            return translated("Lowest");
        case -1:
            return translated("Low");
        case 0:
            return translated("Normal");
        case 1:
            return translated("High");
        case 2:
            return translated("Highest");
        default:
            return QString::number(priority);
    }
}

// The length is passed along, so the conversion does not depend on a terminating null.
QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Rows are matched by position: the last rows go, new empty ones are appended.
void resizeRows(QTreeWidget* tree, int count) {
    // Index count is the first surplus row: with five rows and a count of 3, index 3 is taken
    // twice. Taking an item hands its ownership to the caller, hence the delete. The items that
    // stay are reused, so an update does not reset the selection or scrolling on them.
    while (tree->topLevelItemCount() > count)
        delete tree->takeTopLevelItem(count);
    while (tree->topLevelItemCount() < count)
        tree->addTopLevelItem(new QTreeWidgetItem(tree));
}

// The id is kept twice: as text for the reader and as data for rowIdAt, so the menus never parse
// the cell. It is stored unsigned and cast back on reading: -1 is kept as 4294967295 and comes
// back as -1.
void setId(QTreeWidgetItem* item, std::int32_t id) {
    item->setText(0, QString::number(id));
    item->setData(0, Qt::UserRole, static_cast<unsigned>(id));
}

// The id carried by the row under the position, or false when there is no row.
bool rowIdAt(QTreeWidget* tree, const QPoint& position, int& id) {
    // itemAt expects viewport coordinates, which is what a tree's customContextMenuRequested
    // delivers. Without a row the caller's id keeps its old value.
    QTreeWidgetItem* item = tree->itemAt(position);
    if (!item)
        return false;
    id = static_cast<int>(item->data(0, Qt::UserRole).toUInt());
    return true;
}

// One hook for the whole process, made at the first call and empty until a test sets one; an empty
// hook tests as false, which selects the real box.
WarningHook& warningHook() {
    static WarningHook hook;
    return hook;
}

QuestionHook& questionHook() {
    static QuestionHook hook;
    return hook;
}

}  // namespace

QuestionHook setQuestionHook(QuestionHook hook) {
    // A moved-from std::function has an unspecified value, so the new hook is assigned right after
    // the move. Passing an empty hook brings the boxes back.
    QuestionHook previous = std::move(questionHook());
    questionHook() = std::move(hook);
    return previous;
}

WarningHook setWarningHook(WarningHook hook) {
    WarningHook previous = std::move(warningHook());
    warningHook() = std::move(hook);
    return previous;
}

QString formatDuration(double seconds) {
    // The cast cuts the fraction before the division: 7384.9 becomes 7384, which gives 2 hours,
    // 184 / 60 = 3 minutes and 7384 % 60 = 4 seconds, so "02:03:04". The width of 2 is a minimum,
    // so hours may grow longer.
    const long long s = static_cast<long long>(seconds);
    const auto part = [](long long value) {
        return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
    };
    return part(s / 3600) + QLatin1Char(':') + part((s % 3600) / 60) + QLatin1Char(':') + part(s % 60);
}

Monitor::Monitor(QWidget* parent) : QWidget(parent) {
    // Comes first: everything below uses the widgets made here.
    buildForm();

    QSettings settings;
    editHost_->setText(settings.value(QStringLiteral("main/network_host"), QString()).toString());
    // The spin box already has its range, so a stored value outside it is clamped: 70000 shows as
    // 65535, and text that is no number reads as 0 and shows as 1.
    spinPort_->setValue(
        settings.value(QStringLiteral("main/network_port"), ControlClient::kDefaultPort).toInt());

    for (QTreeWidget* tree : {treeBatches_, treeNodes_}) {
        tree->setRootIsDecorated(false);
        // Without this policy the trees do not emit customContextMenuRequested, and no menu would
        // open.
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
    }

    connect(treeBatches_, &QWidget::customContextMenuRequested, this, &Monitor::onContextMenuBatches);
    connect(treeNodes_, &QWidget::customContextMenuRequested, this, &Monitor::onContextMenuNodes);
    connect(buttonConnect_, &QPushButton::clicked, this, &Monitor::onConnectClicked);
    // Queued signals can carry only argument types known to Qt's meta-type system, and the
    // worker's lists cross threads that way.
    control_client_meta::registerMetaTypes();
    connect(&worker_, &MonitorWorker::batchesUpdated, this, &Monitor::updateBatches);
    connect(&worker_, &MonitorWorker::nodesUpdated, this, &Monitor::updateNodes);
    connect(&worker_, &MonitorWorker::error, this, &Monitor::error);
    // Direct: the slot runs at once on the emitting GUI thread instead of waiting until the
    // worker's thread returns to its event loop.
    connect(this, &Monitor::disconnected, &worker_, &MonitorWorker::disconnect, Qt::DirectConnection);
    connect(&workerThread_, &QThread::started, &worker_, &MonitorWorker::run);
    // Direct: the thread ends on its own, so that waiting for it on this thread cannot deadlock on
    // a queued quit.
    connect(&worker_, &MonitorWorker::finished, &workerThread_, &QThread::quit, Qt::DirectConnection);
    // The thread object lives on the GUI thread while the signal comes from the ending thread, so
    // finish is queued and may touch the widgets.
    connect(&workerThread_, &QThread::finished, this, &Monitor::finish);

    // Allowed because worker_ has no parent. Automatic connections choose their kind at each
    // emission, so those made above become queued for signals sent from the worker's thread.
    worker_.moveToThread(&workerThread_);
    connected_ = false;

    setUpColumns();
    fillTaskTitles();
}

Monitor::~Monitor() {
    // A running QThread destroyed with its owner aborts the process: stop the run and wait.
    if (workerThread_.isRunning()) {
        // Told to stop before the wait, which blocks this thread. No event of this thread is
        // needed for the worker's finished signal to quit the thread, as that connection is
        // direct.
        worker_.abandon();
        workerThread_.wait();
    }
}

void Monitor::buildForm() {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Monitor"));
    resize(646, 566);
    setWindowTitle(QStringLiteral("Velmoro Network Monitor"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* label = new QLabel(translated("Host name:"), this);
    label->setObjectName(QStringLiteral("label"));
    editHost_ = new QLineEdit(this);
    editHost_->setObjectName(QStringLiteral("editHost"));
    auto* label2 = new QLabel(translated("Port:"), this);
    label2->setObjectName(QStringLiteral("label_2"));
    spinPort_ = new QSpinBox(this);
    spinPort_->setObjectName(QStringLiteral("spinPort"));
    // A TCP port; 0 would let the system pick one, which no server listens on.
    spinPort_->setRange(1, 65535);
    buttonConnect_ = new QPushButton(translated("Connect"), this);
    buttonConnect_->setObjectName(QStringLiteral("buttonConnect"));
    for (QWidget* widget :
         {static_cast<QWidget*>(label), static_cast<QWidget*>(editHost_), static_cast<QWidget*>(label2),
          static_cast<QWidget*>(spinPort_), static_cast<QWidget*>(buttonConnect_)})
        horizontalLayout->addWidget(widget);
    verticalLayout->addLayout(horizontalLayout);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    // A splitter takes in children created with it as parent, in order of creation: batches above,
    // nodes below.
    treeBatches_ = new QTreeWidget(splitter);
    treeBatches_->setObjectName(QStringLiteral("treeBatches"));
    treeNodes_ = new QTreeWidget(splitter);
    treeNodes_->setObjectName(QStringLiteral("treeNodes"));
    verticalLayout->addWidget(splitter);
}

void Monitor::setUpColumns() {
    treeBatches_->setHeaderLabels({translated("#"), translated("Project"), translated("Status"),
                                   translated("Priority"), translated("Current Task"),
                                   translated("Elapsed / Left"), translated("Failures"),
                                   translated("Nodes")});
    // Widths are fractions of the header's default section size, in whole pixels. For a size of
    // 100 the batch columns get 50, 125, 75, 75, 200, 125, 75 and 75. The labels are set first
    // because they create the columns; the loop bounds must match their number.
    const int d = treeBatches_->header()->defaultSectionSize();
    const int batchWidths[] = {d / 2, 5 * d / 4, 3 * d / 4, 3 * d / 4,
                               2 * d, 5 * d / 4, 3 * d / 4, 3 * d / 4};
    for (int column = 0; column < 8; ++column)
        treeBatches_->setColumnWidth(column, batchWidths[column]);

    treeNodes_->setHeaderLabels({translated("#"), translated("Host"), translated("Status"),
                                 translated("Batch #"), translated("Progress")});
    const int nodeWidths[] = {d / 2, 5 * d / 4, 3 * d / 4, 3 * d / 4, 3 * d / 4};
    for (int column = 0; column < 5; ++column)
        treeNodes_->setColumnWidth(column, nodeWidths[column]);
}

void Monitor::fillTaskTitles() {
    // Pairs of the server's task name and the title shown for it. QT_TRANSLATE_NOOP only marks the
    // title for the translation tools; the lookup happens in the loop below, once per widget.
    const char* const titles[][2] = {
        {"MatchPhotos", QT_TRANSLATE_NOOP("Monitor", "Match Photos")},
        {"AlignCameras", QT_TRANSLATE_NOOP("Monitor", "Align Photos")},
        {"OptimizeCameras", QT_TRANSLATE_NOOP("Monitor", "Optimize Alignment")},
        {"BuildDenseCloud", QT_TRANSLATE_NOOP("Monitor", "Build Dense Cloud")},
        {"BuildModel", QT_TRANSLATE_NOOP("Monitor", "Build Mesh")},
        {"BuildTexture", QT_TRANSLATE_NOOP("Monitor", "Build Texture")},
        {"DecimateModel", QT_TRANSLATE_NOOP("Monitor", "Decimate Mesh")},
        {"ImportCameras", QT_TRANSLATE_NOOP("Monitor", "Import Cameras")},
        {"ExportModel", QT_TRANSLATE_NOOP("Monitor", "Export Model")},
        {"AlignChunks", QT_TRANSLATE_NOOP("Monitor", "Align Chunks")},
        {"MergeChunks", QT_TRANSLATE_NOOP("Monitor", "Merge Chunks")},
    };
    for (const auto& entry : titles)
        taskTitles_.insert(QByteArray(entry[0]), translated(entry[1]));
}

QString Monitor::taskTitle(const std::string& name) {
    // The index operator inserts an empty title for an unknown name, so an empty title means
    // "unknown" and the server's name is shown instead.
    const QString& title = taskTitles_[QByteArray(name.data(), static_cast<int>(name.size()))];
    return title.isEmpty() ? fromUtf8(name) : title;
}

void Monitor::updateBatches(ControlClient::BatchList batches) {
    // The list replaces the table's whole content: after this row i exists for each batch i, and
    // every cell is written again because the row may have shown another batch before.
    resizeRows(treeBatches_, static_cast<int>(batches.size()));
    for (int i = 0; i < static_cast<int>(batches.size()); ++i) {
        const ControlClient::BatchInfo& batch = batches[static_cast<std::size_t>(i)];
        const ControlClient::TaskStatus& task = batch.task;
        QTreeWidgetItem* item = treeBatches_->topLevelItem(i);
        setId(item, batch.batchId);
        // Only the last part of the path is shown: "jobs/site/project.lkx" gives "project.lkx",
        // and a path without a slash is shown whole.
        const std::size_t slash = batch.path.rfind('/');
        item->setText(1, fromUtf8(slash == std::string::npos ? batch.path : batch.path.substr(slash + 1)));
        // A paused batch's running items go on to their end: it is pausing until they are done.
        item->setText(
            2, ControlClient::isPausing(batch) ? QStringLiteral("Pausing") : statusText(batch.status, false));
        item->setText(3, priorityText(batch.priority));
        // Without a task name the cell is blank. Otherwise BuildModel at 37.5 reads "Build Mesh
        // (37.5%)" when no translation is loaded.
        item->setText(4, task.name.empty()
                             ? QString()
                             : taskTitle(task.name) + QStringLiteral(" (") +
                                   QString::number(task.progress, 'f', 1) + QStringLiteral("%)"));
        QString times;
        // This is the task's status, not the batch's. Time left is added only for a working task
        // with a positive estimate: 75 seconds elapsed and 30 left give "00:01:15 / 00:00:30".
        if (task.status == 0) {
            times = translated("Waiting...");
        } else {
            times = formatDuration(task.timeElapsed);
            if (task.status == 1 && task.timeLeft > 0)
                times += QStringLiteral(" / ") + formatDuration(task.timeLeft);
        }
        item->setText(5, times);
        item->setText(6, QString::number(task.nodesFailed));
        // Active nodes out of active and waiting together: 2 active and 3 waiting read "2/5".
        item->setText(
            7, QStringLiteral("%1/%2").arg(task.nodesActive).arg(task.nodesWaiting + task.nodesActive));
    }
}

void Monitor::updateNodes(ControlClient::NodeList nodes) {
    resizeRows(treeNodes_, static_cast<int>(nodes.size()));
    for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
        const ControlClient::NodeInfo& node = nodes[static_cast<std::size_t>(i)];
        QTreeWidgetItem* item = treeNodes_->topLevelItem(i);
        setId(item, node.nodeId);
        // Cuts from the last colon on: "render7:4000" is shown as "render7".
        const std::size_t colon = node.hostname.rfind(':');
        item->setText(1,
                      fromUtf8(colon == std::string::npos ? node.hostname : node.hostname.substr(0, colon)));
        item->setText(2, statusText(node.status, true));
        // A batch id of -1 means the node has no batch; its batch and progress cells are then
        // blank, not "-1" and "0.0%".
        const bool busy = node.batchId != -1;
        item->setText(3, busy ? QString::number(node.batchId) : QString());
        item->setText(4, busy ? QString::number(node.progress, 'f', 1) + QLatin1Char('%') : QString());
    }
}

void Monitor::error(QString message) {
    const QString title = QStringLiteral("Velmoro Monitor");
    if (warningHook())
        warningHook()(title, message);
    else
        execPlainMessageBox(QMessageBox::Warning, this, title, message, QMessageBox::Ok);
}

// Reached whenever the worker's thread ends, by a click on Disconnect or by the end of the run
// itself. The tables keep their last rows.
void Monitor::finish() {
    connected_ = false;
    buttonConnect_->setText(translated("Connect"));
}

void Monitor::onConnectClicked() {
    if (connected_) {
        // Only asks the worker to stop. The flag and the button stay as they are until finish
        // runs, so a second click meanwhile repeats the request and starts no new run.
        Q_EMIT disconnected();
        return;
    }
    // finish may run while the thread is still winding down, and starting a thread that still runs
    // does nothing. For a thread not running the wait returns at once.
    workerThread_.wait();
    const QString host = editHost_->text();
    const int port = spinPort_->value();
    QSettings settings;
    // Saved before the connection is tried, so the next start shows this host and port even if the
    // server could not be reached.
    settings.setValue(QStringLiteral("main/network_host"), host);
    settings.setValue(QStringLiteral("main/network_port"), port);
    // Set while the thread is stopped, so the worker is not running as its server changes; the
    // start below then leads into run.
    worker_.setServer(host.toUtf8().toStdString(), port);
    workerThread_.start(QThread::InheritPriority);
    buttonConnect_->setText(translated("Disconnect"));
    connected_ = true;
}

void Monitor::onContextMenuNodes(QPoint position) {
    // The id is stored in a member because the triggered slots get no id. It is read before the
    // menu opens: updates may move rows while the menu is up, yet the command still goes to the
    // node that was clicked.
    if (!rowIdAt(treeNodes_, position, contextNodeId_))
        return;
    QMenu menu;
    connect(menu.addAction(translated("Pause")), &QAction::triggered, this, &Monitor::onContextPauseNode);
    connect(menu.addAction(translated("Resume")), &QAction::triggered, this, &Monitor::onContextResumeNode);
    connect(menu.addAction(translated("Stop")), &QAction::triggered, this, &Monitor::onContextStopNode);
    // exec returns only after the menu has closed, so the menu can live on the stack.
    menu.exec(QCursor::pos());
}

void Monitor::onContextMenuBatches(QPoint position) {
    // Works as for the nodes, with an id of its own, so a node menu does not disturb the batch
    // chosen here.
    if (!rowIdAt(treeBatches_, position, contextBatchId_))
        return;
    QMenu menu;
    connect(menu.addAction(translated("Pause")), &QAction::triggered, this, &Monitor::onContextPauseBatch);
    connect(menu.addAction(translated("Resume")), &QAction::triggered, this, &Monitor::onContextResumeBatch);
    connect(menu.addAction(translated("Abort")), &QAction::triggered, this, &Monitor::onContextAbortBatch);
    QMenu* priority = menu.addMenu(translated("Set Priority"));
    connect(priority->addAction(translated("Highest")), &QAction::triggered, this,
            &Monitor::onContextPriorityHighest);
    connect(priority->addAction(translated("High")), &QAction::triggered, this,
            &Monitor::onContextPriorityHigh);
    connect(priority->addAction(translated("Normal")), &QAction::triggered, this,
            &Monitor::onContextPriorityNormal);
    connect(priority->addAction(translated("Low")), &QAction::triggered, this,
            &Monitor::onContextPriorityLow);
    connect(priority->addAction(translated("Lowest")), &QAction::triggered, this,
            &Monitor::onContextPriorityLowest);
    menu.exec(QCursor::pos());
}

// The value has a meaning only for SetPriority; the other callers pass 0. The call hands the
// command to the worker directly, with no signal in between.
void Monitor::postCommand(std::int32_t kind, std::int32_t id, std::int32_t value) {
    worker_.post(MonitorCommand{kind, id, value});
}

void Monitor::onContextPauseNode() {
    postCommand(MonitorCommand::PauseNode, contextNodeId_, 0);
}
void Monitor::onContextStopNode() {
    postCommand(MonitorCommand::StopNode, contextNodeId_, 0);
}
void Monitor::onContextResumeNode() {
    postCommand(MonitorCommand::ResumeNode, contextNodeId_, 0);
}
void Monitor::onContextPauseBatch() {
    postCommand(MonitorCommand::PauseBatch, contextBatchId_, 0);
}
void Monitor::onContextAbortBatch() {
    // An abort discards the batch's work on every node: asked first, No by default, as the
    // program that sent it asks before it cancels.
    const QString title = QStringLiteral("Velmoro Monitor");
    // The number is filled in after the lookup, so a translation has to keep the %1.
    const QString text = translated("You are going to abort batch %1.\nAre you sure?").arg(contextBatchId_);
    // Only a Yes posts the abort; any other result of the box leaves the batch alone.
    const bool yes = questionHook() ? questionHook()(title, text)
                                    : execPlainMessageBox(QMessageBox::Question, this, title, text,
                                                          QMessageBox::Yes | QMessageBox::No,
                                                          QMessageBox::No) == QMessageBox::Yes;
    if (yes)
        postCommand(MonitorCommand::AbortBatch, contextBatchId_, 0);
}
void Monitor::onContextResumeBatch() {
    postCommand(MonitorCommand::ResumeBatch, contextBatchId_, 0);
}
// The five priority slots send the numbers that priorityText turns back into words, so the two
// must be changed together: 2 here comes back as "Highest".
void Monitor::onContextPriorityHighest() {
    postCommand(MonitorCommand::SetPriority, contextBatchId_, 2);
}
void Monitor::onContextPriorityHigh() {
    postCommand(MonitorCommand::SetPriority, contextBatchId_, 1);
}
void Monitor::onContextPriorityNormal() {
    postCommand(MonitorCommand::SetPriority, contextBatchId_, 0);
}
void Monitor::onContextPriorityLow() {
    postCommand(MonitorCommand::SetPriority, contextBatchId_, -1);
}
void Monitor::onContextPriorityLowest() {
    postCommand(MonitorCommand::SetPriority, contextBatchId_, -2);
}

}  // namespace monitor
