// The monitor's main job on the monstree photos: a "lumak --server" and one "lumak --node" on
// loopback run a batch of photo matching and camera alignment, and the monitor's window, connected
// to the server, pauses and resumes the batch from its menu while both tables follow the server.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/startup/test_paths.h"
#include "monitor/main_window.h"
#include "monitor/monitor_test_util.h"
#include "monitor/monitor_widget.h"
#include "network/control_client.h"
#include "network/real_photo_network_test_util.h"
#include "tasks/batch_task_records.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_match_photos.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_monitor_test {

namespace fs = std::filesystem;
using real_photo_network_test::LumakProcess;

// The batch's status as the server reports it; -1 when it cannot be read.
std::int32_t batchStatus(ControlClient& client, std::int32_t id) {
    ControlClient::BatchStatus status;
    return client.getBatchStatus(id, status) ? status.status : -1;
}

bool notBlank(const QImage& image) {
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != image.pixel(0, 0))
                return true;
    return false;
}

class RealPhotoMonitor : public real_photo_network_test::RealPhotoNetwork {};

TEST_F(RealPhotoMonitor, PausesAndResumesARunningBatchFromTheMenu) {
    const std::vector<std::string> files = real_photo_network_test::monstreePhotos(12);
    if (files.empty())
        GTEST_SKIP() << "the monstree photos were not found";
    // The window on the X display of xvfb-run, as a user sees it.
    monitor_test::application(true);
    monitor_test::SettingsFolder settings;
    const fs::path root = dir_ / "root";
    fs::create_directories(root / "monstree");
    const std::string project = (root / "monstree" / "project.lkx").string();
    ASSERT_TRUE(createProject(project, files));
    TaskMatchPhotos match;
    match.network_distribute = true;
    TaskAlignCameras align;
    std::vector<BatchTaskSpec> batch;
    {
        const auto workspace = open(project);
        ASSERT_TRUE(workspace);
        batch = real_photo_network_test::batchOf(workspace, {&match, &align});
    }

    LumakProcess server({"--server", "--control", "127.0.0.1:0", "--dispatch", "127.0.0.1:0"}, "");
    ASSERT_TRUE(server.started());
    const int controlPort = server.readPort("control server listening");
    const int dispatchPort = server.readPort("dispatch server listening");
    server.drain();
    ASSERT_GT(controlPort, 0);
    ASSERT_GT(dispatchPort, 0);
    LumakProcess node(
        {"--node", "--root", root.string(), "--dispatch", "127.0.0.1:" + std::to_string(dispatchPort)},
        path("node.log"));
    ASSERT_TRUE(node.started());

    testing::internal::CaptureStdout();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", controlPort));
    const std::int32_t id = client.createBatch("monstree/project.lkx", batch);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(client.resumeBatch(id));

    monitor_test::BoxCloser boxes;
    auto window = std::make_unique<monitor::MainWindow>();
    window->resize(960, 600);
    window->show();
    window->findChild<QLineEdit*>("editHost")->setText("127.0.0.1");
    window->findChild<QSpinBox*>("spinPort")->setValue(controlPort);
    QTest::mouseClick(window->findChild<QPushButton*>("buttonConnect"), Qt::LeftButton);
    auto* batches = window->findChild<QTreeWidget*>("treeBatches");
    auto* nodes = window->findChild<QTreeWidget*>("treeNodes");
    // The node has registered and taken its first item. The two tables come from two requests, so
    // the batch's row may show the poll before the node took the item: wait for both.
    ASSERT_TRUE(monitor_test::waitFor(
        [&] {
            return batches->topLevelItemCount() == 1 && nodes->topLevelItemCount() == 1 &&
                   nodes->topLevelItem(0)->text(2) == "Working" &&
                   batches->topLevelItem(0)->text(2) == "Working";
        },
        120000));
    EXPECT_EQ(batches->topLevelItem(0)->text(1), "project.lkx");
    EXPECT_EQ(nodes->topLevelItem(0)->text(1), "127.0.0.1");

    // Pause from the menu: the server reports the batch paused, and so does the table.
    monitor_test::chooseFromMenu(batches, 0, "Pause");
    ASSERT_TRUE(monitor_test::waitFor([&] { return batchStatus(client, id) == 3; }, 30000))
        << batchStatus(client, id);
    ASSERT_TRUE(monitor_test::waitFor([&] { return batches->topLevelItem(0)->text(2) == "Paused"; }));
    // Resume from the menu: in progress again.
    monitor_test::chooseFromMenu(batches, 0, "Resume");
    ASSERT_TRUE(monitor_test::waitFor([&] { return batchStatus(client, id) == 1; }, 30000))
        << batchStatus(client, id);
    ASSERT_TRUE(monitor_test::waitFor([&] { return batches->topLevelItem(0)->text(2) == "Working"; }));
    ASSERT_TRUE(
        monitor_test::waitFor([&] { return nodes->topLevelItem(0)->text(3) == QString::number(id); }));

    const QString shotPath =
        QString::fromStdString(std::string(LUMAK_SCREENSHOT_DIR) + "/monitor_real_photo_batch.png");
    ASSERT_TRUE(window->grab().save(shotPath));
    const QImage shot(shotPath);
    EXPECT_EQ(shot.size(), window->size());
    EXPECT_TRUE(notBlank(shot));

    // Stop on the node: the time until the server reports the node paused, for the record.
    const auto stopped = std::chrono::steady_clock::now();
    monitor_test::chooseFromMenu(nodes, 0, "Stop");
    ControlClient::NodeList list;
    ASSERT_TRUE(monitor_test::waitFor(
        [&] { return client.listNodes(list) && list.size() == 1 && list[0].status == 3; }, 30000));
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);

    window->close();
    window.reset();
    client.disconnect();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(", ").toStdString();
    std::cout << "platform " << QGuiApplication::platformName().toStdString()
              << ", stop to the node paused on the server: " << latency.count() << " ms" << std::endl;
    if (HasFailure())
        std::cout << log;
}

}  // namespace real_photo_monitor_test
