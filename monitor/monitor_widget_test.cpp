/*
 * Drives a real Monitor through its update calls, child controls and context menus, and checks
 * what the tables show and which commands reach the worker's queue. The fixture builds a new
 * widget for each test, finds the controls by object name and prints the captured output only
 * after a failure. Table tests pass lists made by the batch and node helpers straight to the
 * widget, with no connection. Menu tests read the pending commands while no run is active, because
 * a run empties the queue when it starts. Connection tests click the button and wait for the
 * widget's state to change.
 */
#include "monitor/monitor_widget.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "monitor/monitor_test_util.h"
#include "tasks/batch_task_records.h"

namespace monitor_widget_test {

using monitor::Monitor;
using monitor::QuestionHook;
using monitor::setQuestionHook;

// The node counters are left at their defaults. Rows that expect "0" failures and "0/0" nodes rely
// on those being zero; a test that needs other counts sets them on the returned value.
ControlClient::BatchInfo batch(std::int32_t id, const std::string& path, std::int32_t status,
                               std::int32_t priority, const std::string& task, double progress,
                               std::int32_t taskStatus, double elapsed, double left) {
    ControlClient::BatchInfo info;
    info.batchId = id;
    info.path = path;
    info.status = status;
    info.priority = priority;
    info.task.name = task;
    info.task.progress = progress;
    info.task.status = taskStatus;
    info.task.timeElapsed = elapsed;
    info.task.timeLeft = left;
    return info;
}

ControlClient::NodeInfo node(std::int32_t id, const std::string& host, std::int32_t status,
                             std::int32_t batchId, double progress) {
    ControlClient::NodeInfo info;
    info.nodeId = id;
    info.hostname = host;
    info.status = status;
    info.batchId = batchId;
    info.progress = progress;
    return info;
}

// A row that does not exist gives an empty list, since topLevelItem() returns null for it, so a
// comparison fails instead of crashing.
QStringList rowTexts(QTreeWidget* tree, int row) {
    QStringList texts;
    QTreeWidgetItem* item = tree->topLevelItem(row);
    for (int column = 0; item && column < tree->columnCount(); ++column)
        texts << item->text(column);
    return texts;
}

// The settings member is built before SetUp makes the widget and destroyed after TearDown has
// reset it, so it spans the widget's whole life. The raw pointers are children of the widget and
// must not be used after widget.reset().
class MonitorWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        widget = std::make_unique<Monitor>();
        // Set before any run starts, as the worker requires. A stop is taken only at the start of
        // a cycle, so the short sleep also keeps disconnecting quick.
        widget->worker().setCycleSleepMs(50);
        batches = widget->findChild<QTreeWidget*>("treeBatches");
        nodes = widget->findChild<QTreeWidget*>("treeNodes");
        host = widget->findChild<QLineEdit*>("editHost");
        port = widget->findChild<QSpinBox*>("spinPort");
        button = widget->findChild<QPushButton*>("buttonConnect");
        // findChild() gives null when the name or the type does not match. A fatal failure in
        // SetUp keeps the test body from running, so no test uses a null control.
        ASSERT_TRUE(batches && nodes && host && port && button);
    }
    void TearDown() override {
        // The widget goes before the capture ends, so that output printed during its destruction
        // is captured too. Resetting it again after a test has already done so does nothing.
        widget.reset();
        const std::string rest = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::cout << rest;
    }

    monitor_test::SettingsFolder settings;
    std::unique_ptr<Monitor> widget;
    QTreeWidget* batches = nullptr;
    QTreeWidget* nodes = nullptr;
    QLineEdit* host = nullptr;
    QSpinBox* port = nullptr;
    QPushButton* button = nullptr;
};

// The fraction is dropped, not rounded: 3725.9 becomes 3725 = 1 * 3600 + 2 * 60 + 5, shown as
// 01:02:05. Hours do not wrap at a day and may take three digits, as 360000 / 3600 = 100 shows.
TEST(MonitorDuration, SecondsAreCutAndShownAsHoursMinutesSeconds) {
    const std::vector<std::pair<double, QString>> cases = {
        {0.0, "00:00:00"},     {59.99, "00:00:59"},     {3725.9, "01:02:05"},
        {86399.0, "23:59:59"}, {360000.0, "100:00:00"},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(monitor::formatDuration(entry.first), entry.second) << entry.first;
}

TEST_F(MonitorWidgetTest, TheFormHasItsHeadersAndPortRange) {
    EXPECT_EQ(widget->objectName(), "Monitor");
    EXPECT_EQ(widget->windowTitle(), "Velmoro Network Monitor");
    EXPECT_EQ(widget->size(), QSize(646, 566));
    EXPECT_EQ(port->minimum(), 1);
    EXPECT_EQ(port->maximum(), 65535);
    // The port and the empty host are the values without stored settings; a Monitor reads both
    // from QSettings when it is built.
    EXPECT_EQ(port->value(), 5840);
    EXPECT_TRUE(host->text().isEmpty());
    EXPECT_EQ(button->text(), "Connect");
    QStringList batchHeaders;
    for (int i = 0; i < batches->columnCount(); ++i)
        batchHeaders << batches->headerItem()->text(i);
    EXPECT_EQ(batchHeaders, QStringList({"#", "Project", "Status", "Priority", "Current Task",
                                         "Elapsed / Left", "Failures", "Nodes"}));
    QStringList nodeHeaders;
    for (int i = 0; i < nodes->columnCount(); ++i)
        nodeHeaders << nodes->headerItem()->text(i);
    EXPECT_EQ(nodeHeaders, QStringList({"#", "Host", "Status", "Batch #", "Progress"}));
    // Widths are checked against the header's default section size rather than fixed pixels,
    // because that size depends on the style. The divisions are in integers: a default of 100
    // gives 50, 200 and 125.
    const int d = batches->header()->defaultSectionSize();
    EXPECT_EQ(batches->columnWidth(0), d / 2);
    EXPECT_EQ(batches->columnWidth(4), 2 * d);
    EXPECT_EQ(nodes->columnWidth(1), 5 * d / 4);
    EXPECT_FALSE(batches->rootIsDecorated());
    EXPECT_EQ(nodes->contextMenuPolicy(), Qt::CustomContextMenu);
}

// Each row covers a different mix: known and unknown status and priority values, a path ending in
// a slash, task names with and without a display text, and progress rounded to one decimal, as
// 42.26 to 42.3.
TEST_F(MonitorWidgetTest, BatchRowsShowTheirTaskTimesAndNodes) {
    ControlClient::BatchList list = {
        batch(12, "/farm/projects/site.lkx", 1, 0, "BuildModel", 42.26, 1, 3725.9, 0.0),
        batch(13, "plain.lkx", 3, -2, "Smooth", 0.0, 1, 3725.0, 10.0),
        batch(14, "a/b/", 2, 5, "MatchPhotos", 100.0, 2, 3725.0, 10.0),
        batch(15, "c.lkx", 5, 2, "", 0.0, 0, 0.0, 0.0),
        batch(-1, "d.lkx", 9, -1, "AlignCameras", 5.0, 4, 61.0, 3.0),
        batch(16, "e.lkx", 3, 0, "BuildDenseCloud", 17.8, 1, 10.0, 40.0),
    };
    // Paused while a node still runs its item: pausing until the item ends.
    list[5].task.nodesActive = 1;
    // The Nodes column shows active / (active + waiting), here 2 / (2 + 3) = "2/5". The failed
    // count has its own column and is not part of the total.
    list[0].task.nodesActive = 2;
    list[0].task.nodesWaiting = 3;
    list[0].task.nodesFailed = 1;
    widget->updateBatches(list);
    ASSERT_EQ(batches->topLevelItemCount(), 6);
    // Time left appears in the two rows whose task status is 1 and whose time left is above zero;
    // batch 14 has 10 seconds left but task status 2, so only its elapsed time shows. Priority 5
    // has no name and appears as a number, while statuses 5 and 9 give an empty cell.
    const std::vector<QStringList> expected = {
        {"12", "site.lkx", "Working", "Normal", "Build Mesh (42.3%)", "01:02:05", "1", "2/5"},
        {"13", "plain.lkx", "Paused", "Lowest", "Smooth (0.0%)", "01:02:05 / 00:00:10", "0", "0/0"},
        {"14", "", "Completed", "5", "Match Photos (100.0%)", "01:02:05", "0", "0/0"},
        {"15", "c.lkx", "", "Highest", "", "Waiting...", "0", "0/0"},
        {"-1", "d.lkx", "", "Low", "Align Photos (5.0%)", "00:01:01", "0", "0/0"},
        {"16", "e.lkx", "Pausing", "Normal", "Build Dense Cloud (17.8%)", "00:00:10 / 00:00:40", "0", "1/1"},
    };
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(rowTexts(batches, row), expected[static_cast<std::size_t>(row)]) << row;
    widget->show();
    // save() returns false when the file can't be written, so the test also needs the screenshot
    // folder to exist.
    EXPECT_TRUE(widget->grab().save(
        QString::fromStdString(std::string(LUMAK_SCREENSHOT_DIR) + "/monitor_batch_rows.png")));
    // The id is kept on column 0 under Qt::UserRole and read as unsigned, so -1 comes back as 2^32
    // - 1 = 4294967295.
    EXPECT_EQ(batches->topLevelItem(0)->data(0, Qt::UserRole).toUInt(), 12u);
    EXPECT_EQ(batches->topLevelItem(4)->data(0, Qt::UserRole).toUInt(), 4294967295u);

    // Rows go by position: a shorter list keeps the first rows, rewritten; an empty one empties.
    QTreeWidgetItem* first = batches->topLevelItem(0);
    widget->updateBatches({batch(20, "x.lkx", 4, 1, "", 0.0, 0, 0.0, 0.0)});
    ASSERT_EQ(batches->topLevelItemCount(), 1);
    // Compares the pointers, because equal texts could not tell a rewritten item from a new one.
    EXPECT_EQ(batches->topLevelItem(0), first);
    EXPECT_EQ(rowTexts(batches, 0),
              QStringList({"20", "x.lkx", "Aborted", "High", "", "Waiting...", "0", "0/0"}));
    widget->updateBatches({});
    EXPECT_EQ(batches->topLevelItemCount(), 0);
}

// The host is cut at its last colon, so "[::1]:7000" keeps the colons of its address, and
// "render-2" stays whole. Without a batch the progress is hidden too: node 4 reports 80.0 but
// shows an empty cell.
TEST_F(MonitorWidgetTest, NodeRowsShowTheHostWithoutItsPortAndTheBatchWhenThereIsOne) {
    widget->updateNodes({node(3, "10.0.0.7:52311", 1, 12, 37.25), node(4, "render-2", 5, -1, 80.0),
                         node(5, "[::1]:7000", 0, 0, 0.0), node(6, "h:1", 7, -1, 0.0)});
    const std::vector<QStringList> expected = {
        {"3", "10.0.0.7", "Working", "12", "37.3%"},
        {"4", "render-2", "Ready", "", ""},
        {"5", "[::1]", "Pending", "0", "0.0%"},
        {"6", "h", "", "", ""},
    };
    ASSERT_EQ(nodes->topLevelItemCount(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(rowTexts(nodes, row), expected[static_cast<std::size_t>(row)]) << row;
    widget->updateNodes({node(8, "a:1", 3, -1, 0.0)});
    EXPECT_EQ(nodes->topLevelItemCount(), 1);
    EXPECT_EQ(rowTexts(nodes, 0), QStringList({"8", "a", "Paused", "", ""}));
}

// A slash in entry leads into a submenu, as in "Set Priority/Highest". The expected command holds
// the kind, the id of the second row and the value, which is 0 except for priorities.
struct MenuCase {
    bool batchTable;
    QString entry;
    MonitorCommand expected;
};

// Each entry posts its command with the id of the row it was opened on, even when the rows change
// while the menu is open; nothing is sent while disconnected.
TEST_F(MonitorWidgetTest, MenuEntriesPostTheIdCapturedWhenTheMenuOpened) {
    widget->show();
    // Abort asks first (see below); here it is answered Yes.
    const QuestionHook previous = setQuestionHook([](const QString&, const QString&) { return true; });
    const std::vector<MenuCase> cases = {
        {false, "Pause", {MonitorCommand::PauseNode, 31, 0}},
        {false, "Resume", {MonitorCommand::ResumeNode, 31, 0}},
        {false, "Stop", {MonitorCommand::StopNode, 31, 0}},
        {true, "Pause", {MonitorCommand::PauseBatch, 21, 0}},
        {true, "Resume", {MonitorCommand::ResumeBatch, 21, 0}},
        {true, "Abort", {MonitorCommand::AbortBatch, 21, 0}},
        {true, "Set Priority/Highest", {MonitorCommand::SetPriority, 21, 2}},
        {true, "Set Priority/High", {MonitorCommand::SetPriority, 21, 1}},
        {true, "Set Priority/Normal", {MonitorCommand::SetPriority, 21, 0}},
        {true, "Set Priority/Low", {MonitorCommand::SetPriority, 21, -1}},
        {true, "Set Priority/Lowest", {MonitorCommand::SetPriority, 21, -2}},
    };
    for (const MenuCase& entry : cases) {
        // Filled again for each case, because the callback of the case before left ids 99 and 98
        // in the second row.
        widget->updateBatches(
            {batch(20, "a.lkx", 1, 0, "", 0, 0, 0, 0), batch(21, "b.lkx", 1, 0, "", 0, 0, 0, 0)});
        widget->updateNodes({node(30, "a:1", 5, -1, 0), node(31, "b:1", 5, -1, 0)});
        // Row 1 is batch 21 or node 31 when the menu opens and batch 99 or node 98 when the entry
        // is chosen. A handler that looked the id up at the click would post the wrong one.
        const QStringList seen =
            monitor_test::chooseFromMenu(entry.batchTable ? batches : nodes, 1, entry.entry, [&] {
                // The row now shows another batch or node.
                widget->updateBatches(
                    {batch(20, "a.lkx", 1, 0, "", 0, 0, 0, 0), batch(99, "z.lkx", 1, 0, "", 0, 0, 0, 0)});
                widget->updateNodes({node(30, "a:1", 5, -1, 0), node(98, "z:1", 5, -1, 0)});
            });
        EXPECT_EQ(seen, entry.batchTable ? QStringList({"Pause", "Resume", "Abort", "Set Priority"})
                                         : QStringList({"Pause", "Resume", "Stop"}));
    }
    // No run has started, so nothing has drained the queue: it holds one command per case, in the
    // order of the cases.
    const std::vector<MonitorCommand> posted = widget->worker().pendingCommands();
    ASSERT_EQ(posted.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(posted[i].kind, cases[i].expected.kind) << cases[i].entry.toStdString();
        EXPECT_EQ(posted[i].id, cases[i].expected.id) << cases[i].entry.toStdString();
        EXPECT_EQ(posted[i].value, cases[i].expected.value) << cases[i].entry.toStdString();
    }
    // Queued while disconnected: the next run discards them when it starts.
    monitor_test::BoxCloser boxes;
    // With nothing listening on the port, the run clears the queue, fails to connect and ends by
    // itself, so no stop has to be posted.
    port->setValue(monitor_test::closedPort());
    host->setText("127.0.0.1");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(monitor_test::waitFor([&] { return !widget->isConnected(); }));
    EXPECT_TRUE(widget->worker().pendingCommands().empty());

    // Below the rows there is no row: no menu.
    EXPECT_TRUE(monitor_test::chooseFromMenu(batches, -1, "Pause").isEmpty());
    EXPECT_TRUE(monitor_test::chooseFromMenu(nodes, -1, "Pause").isEmpty());
    EXPECT_TRUE(widget->worker().pendingCommands().empty());
    setQuestionHook(previous);
}

// Abort discards a running batch on every node: it asks first, naming the batch, and No sends
// nothing, where one click aborted it.
TEST_F(MonitorWidgetTest, AbortAsksBeforeItDiscardsTheBatch) {
    widget->show();
    std::vector<QString> asked;
    bool answer = false;
    // The hook holds references to asked and answer, so the loop can change the reply between
    // passes. It must be replaced before these locals go out of scope.
    const QuestionHook previous = setQuestionHook([&](const QString& title, const QString& text) {
        EXPECT_EQ(title, "Velmoro Monitor");
        asked.push_back(text);
        return answer;
    });
    // No comes first, while the queue is still empty: the count stays 0, then Yes makes it 1.
    for (const bool yes : {false, true}) {
        answer = yes;
        widget->updateBatches({batch(21, "b.lkx", 1, 0, "", 0, 0, 0, 0)});
        monitor_test::chooseFromMenu(batches, 0, "Abort");
        EXPECT_EQ(widget->worker().pendingCommands().size(), yes ? 1u : 0u);
    }
    setQuestionHook(previous);
    EXPECT_EQ(asked, std::vector<QString>(2, "You are going to abort batch 21.\nAre you sure?"));
    ASSERT_EQ(widget->worker().pendingCommands().size(), 1u);
    EXPECT_EQ(widget->worker().pendingCommands()[0].kind, MonitorCommand::AbortBatch);
}

TEST_F(MonitorWidgetTest, ConnectStoresTheFieldsFirstAndAFailedConnectShowsOneBox) {
    monitor_test::BoxCloser boxes;
    const int closed = monitor_test::closedPort();
    host->setText("127.0.0.1");
    port->setValue(closed);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QSettings().value("main/network_host").toString(), "127.0.0.1");
    EXPECT_EQ(QSettings().value("main/network_port").toInt(), closed);
    // The widget counts as connected from the click on, not from the server's answer, so this
    // holds although the connection will fail.
    EXPECT_TRUE(widget->isConnected());
    EXPECT_EQ(button->text(), "Disconnect");
    ASSERT_TRUE(monitor_test::waitFor([&] { return !widget->isConnected(); }));
    EXPECT_EQ(button->text(), "Connect");
    // Waited for separately, because the box need not be there yet when the widget turns to
    // disconnected.
    ASSERT_TRUE(monitor_test::waitFor([&] { return !boxes.texts.isEmpty(); }));
    EXPECT_EQ(boxes.texts, QStringList{"Can't connect to server 127.0.0.1:" + QString::number(closed)});
    EXPECT_EQ(boxes.titles, QStringList{"Velmoro Monitor"});

    // A second widget reads what the first stored.
    Monitor second;
    EXPECT_EQ(second.findChild<QLineEdit*>("editHost")->text(), "127.0.0.1");
    EXPECT_EQ(second.findChild<QSpinBox*>("spinPort")->value(), closed);
}

TEST_F(MonitorWidgetTest, ConnectFillsBothTablesAndDisconnectKeepsTheLastLists) {
    monitor_test::LocalServer local;
    ASSERT_TRUE(local.listening());
    {
        // A separate client creates the server's first batch, with id 0, and goes out of scope
        // before the widget connects.
        BatchTaskSpec align;
        align.name = "AlignCameras";
        align.chunks = {0};
        ControlClient maker;
        ASSERT_TRUE(maker.connect("127.0.0.1", local.port()));
        ASSERT_EQ(maker.createBatch("farm/site.lkx", {align}), 0);
    }
    monitor_test::BoxCloser boxes;
    // The port in the host text wins over the spin box, which is left unchanged here.
    host->setText(QStringLiteral("127.0.0.1:%1").arg(local.port()));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(monitor_test::waitFor([&] { return batches->topLevelItemCount() == 1; }));
    EXPECT_EQ(rowTexts(batches, 0).mid(0, 3), QStringList({"0", "site.lkx", "Paused"}));

    // Disconnect twice before the thread ends: one stop ends the run, no box, the rows stay.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(monitor_test::waitFor([&] { return !widget->isConnected(); }));
    EXPECT_EQ(button->text(), "Connect");
    EXPECT_EQ(batches->topLevelItemCount(), 1);
    // Handles events that are still queued, so that a late error box would show up before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(", ").toStdString();

    // Connected again, then destroyed while connected: the thread is stopped and waited for.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(widget->isConnected());
    // The server outlives the widget here, as the destructor has to end a run that is still
    // polling. If it waited without ending the run, the test would hang on this line.
    widget.reset();
    const std::vector<std::string> methods = local.server.methods();
    ASSERT_FALSE(methods.empty());
}

}  // namespace monitor_widget_test
