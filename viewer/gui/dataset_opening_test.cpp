#include "viewer/gui/dataset_opening.h"

#include <gtest/gtest.h>

#include "viewer/datasets/dataset_zip.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/scene_test_files.h"

namespace {
const QString kTiles = "Lumakorde Tiles (*.tls *.oc3)";
const QString kArchive = "Lumakorde Tile Archive (*.zip)";
}  // namespace

TEST(ViewerDatasetOpening, PreselectsAndStoresTheFilter) {
    gui_test::application();
    scene_test::TempDir dir;
    scene_test::writeTls(dir / "good.tls");
    struct Case {
        QVariant stored;
        QString preselected, used;
        int storedAfter;
    };
    const Case cases[] = {
        {QVariant(), kTiles, kArchive, 1},
        {7, kTiles, kTiles, 0},
        {1, kArchive, kTiles, 0},
        {0, kTiles, kArchive, 1},
        // A filter the chooser made up keeps what was stored.
        {7, kTiles, "Everything (*)", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.preselected + " -> " + c.used).toStdString());
        gui_test::FakeUi ui;
        if (c.stored.isValid())
            ui.settings()->setValue("main/format", c.stored);
        ui.openAnswer = {QString::fromStdString(dir / "good.tls")};
        ui.filterAnswer = c.used;
        viewer::Scene scene;
        EXPECT_TRUE(viewer::openDatasets(ui, scene, nullptr));
        ASSERT_EQ(ui.openCalls.size(), 1u);
        EXPECT_EQ(ui.openCalls[0].selectedFilter, c.preselected);
        EXPECT_EQ(ui.openCalls[0].filter, kTiles + ";;" + kArchive);
        EXPECT_EQ(ui.openCalls[0].folderKey, "project");
        EXPECT_TRUE(ui.openCalls[0].caption.isEmpty());
        EXPECT_EQ(ui.settings()->value("main/format").toInt(), c.storedAfter);
        EXPECT_TRUE(ui.boxes.empty());
    }

    // A tile archive chosen with the archive filter opens as the tile archive dataset.
    scene_test::writeZip(dir / "tiles.zip");
    gui_test::FakeUi ui;
    ui.openAnswer = {QString::fromStdString(dir / "tiles.zip")};
    ui.filterAnswer = kArchive;
    viewer::Scene scene;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(viewer::openDatasets(ui, scene, nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(scene.sites().size(), 1u);
    ASSERT_EQ(scene.sites()[0]->datasets().size(), 1u);
    EXPECT_NE(dynamic_cast<const DatasetZIP*>(scene.sites()[0]->datasets()[0].get()), nullptr);
    EXPECT_EQ(scene.sites()[0]->title(), "tiles");
}

TEST(ViewerDatasetOpening, DamagedFilesAndCancel) {
    gui_test::application();
    scene_test::TempDir dir;
    scene_test::writeTls(dir / "good.tls");
    tls_test::writeFile(dir / "damaged.tls", "not a tiled model");
    gui_test::FakeUi ui;
    viewer::Scene scene;

    // Cancelled: nothing stored, nothing shown, no site.
    EXPECT_FALSE(viewer::openDatasets(ui, scene, nullptr));
    EXPECT_FALSE(ui.settings()->contains("main/format"));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(scene.sites().empty());

    // One damaged, one good: the good one opens into a new site, silently.
    ui.openAnswer = {QString::fromStdString(dir / "damaged.tls"), QString::fromStdString(dir / "good.tls")};
    EXPECT_TRUE(viewer::openDatasets(ui, scene, nullptr));
    ASSERT_EQ(scene.sites().size(), 1u);
    ASSERT_EQ(scene.sites()[0]->datasets().size(), 1u);
    EXPECT_EQ(scene.sites()[0]->datasets()[0]->path(), dir / "good.tls");
    EXPECT_TRUE(ui.boxes.empty());

    // Into a chosen site; none opening warns.
    const auto site = scene.sites()[0];
    ui.openAnswer = {QString::fromStdString(dir / "good.tls")};
    EXPECT_TRUE(viewer::openDatasets(ui, scene, site));
    EXPECT_EQ(site->datasets().size(), 2u);
    EXPECT_EQ(scene.sites().size(), 1u);
    ui.openAnswer = {QString::fromStdString(dir / "damaged.tls")};
    EXPECT_FALSE(viewer::openDatasets(ui, scene, site));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, viewer::ViewerUi::Box::Warning);
    // The box names the file and its reason.
    EXPECT_EQ(ui.boxes[0].text.toStdString(),
              "Can't open dataset\n" + (dir / "damaged.tls") + ": not a tiled model file");
    EXPECT_EQ(ui.boxes[0].buttons, QMessageBox::Ok);

    // Past ten refusals the box counts the rest.
    ui.openAnswer.clear();
    for (int i = 0; i < 12; ++i)
        ui.openAnswer.append(QString::fromStdString(dir / "damaged.tls"));
    EXPECT_FALSE(viewer::openDatasets(ui, scene, site));
    ASSERT_EQ(ui.boxes.size(), 2u);
    const QStringList lines = ui.boxes[1].text.split('\n');
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[10].toStdString(), (dir / "damaged.tls") + ": not a tiled model file");
    EXPECT_EQ(lines[11], "and 2 more");
}
