// The monstree tiled model and dense cloud, exported by task name as the other real-photo tests
// do, opened through the dataset dialog (its chooser answered by the test's services) into a new
// site under the console pane, reordered in the dataset list, with the datasets' loading lines
// shown in the pane and appended to the log file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QDataStream>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>

#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/gui/console_pane.h"
#include "viewer/gui/dataset_opening.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/gui/site_lists.h"
#include "viewer/scene/real_photo_products_test_util.h"
#include "viewer/scene/scene.h"

TEST(RealPhotoViewerDatasetOpening, MonstreeModelAndCloudIntoANewSite) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_gui_real_photo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string model = (folder / "monstree.tls").string();
    const std::string cloud = (folder / "monstree.oc3").string();
    ASSERT_NO_FATAL_FAILURE(viewer_real_photo::exportMonstreeProducts(files, model, cloud));

    gui_test::application();
    gui_test::FakeUi ui;
    const QString log = ui.folder.filePath("viewer.log");
    ui.settings()->setValue("main/log_enable", 1);
    ui.settings()->setValue("main/log_path", log);
    viewer::ConsolePane pane(ui);
    viewer::Scene scene;
    viewer::ListSites sites(scene);
    viewer::ListDatasets datasets(scene);
    ui.openAnswer = {QString::fromStdString(model), QString::fromStdString(cloud)};
    ASSERT_TRUE(viewer::openDatasets(ui, scene, nullptr));
    ASSERT_EQ(scene.sites().size(), 1u);
    const auto site = scene.currentSite();
    ASSERT_EQ(site->datasets().size(), 2u);
    EXPECT_EQ(sites.count(), 1);
    ASSERT_EQ(datasets.count(), 2);
    EXPECT_EQ(datasets.item(0)->text(), "monstree.tls");

    // The cloud to the top.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << viewer::listId(site->datasets()[1]);
    QMimeData data;
    data.setData(viewer::kDatasetListMime, bytes);
    ASSERT_TRUE(datasets.dropMimeData(0, &data, Qt::MoveAction));
    EXPECT_EQ(site->datasets()[0]->path(), cloud);
    EXPECT_EQ(datasets.item(0)->text(), "monstree.oc3");

    // The tiled model reports its index; the cloud's reader prints nothing.
    QCoreApplication::processEvents();
    const QString shown = pane.logView()->toPlainText();
    EXPECT_EQ(shown.count("index loaded in "), 1) << shown.toStdString();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count("index loaded in "), 1);
    std::filesystem::remove_all(folder);
}
