// The monstree tiled model, exported by task name as the other real-photo tests do, shown in the
// 3D view under Xvfb with its site's caption: once the pager has brought its tiles, the model's
// pixels stand out from the background in the centre of the view's screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QImage>
#include <QSettings>
#include <QTest>

#include "document/chunk.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "foundation/startup/test_paths.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/datasets/reader_writer_lod.h"
#include "viewer/scene/real_photo_products_test_util.h"
#include "viewer/view/model_view.h"
#include "viewer/view/view_test_application.h"
#include "viewer/view/view_test_paging.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

TEST(RealPhotoModelView, MonstreeTiledModelShowsWithItsCaption) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_view_real_photo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "monstree.tls").string();
    TaskParams params;
    params["path"] = TypedValue::fromString(path);
    ASSERT_TRUE(export_real_photo::runByName("ExportModelTiles", params, chunk));

    view_test::application();
    // A plain background, so that every pixel of the model differs from it.
    QSettings().setValue("main/pattern_color", QColor(255, 255, 255));
    ReaderWriterLODRegistration registration;
    viewer::Scene scene;
    viewer::ModelView view(&scene);
    view.resize(800, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(scene.addDatasets({path}, nullptr));
    const auto site = scene.currentSite();
    site->setDescription("Monstree, twelve photos");
    site->setAuthor("Velmoro");
    ASSERT_EQ(view.currentSite(), site);

    view_test::paintUntilPaged(view);
    const QImage shot = view.grabFramebuffer();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/viewer_monstree_model_view.png"));
    EXPECT_EQ(shot.size(), view.size() * view.devicePixelRatio());
    int model = 0, samples = 0;
    for (int y = shot.height() * 2 / 5; y < shot.height() * 3 / 5; y += 4)
        for (int x = shot.width() * 2 / 5; x < shot.width() * 3 / 5; x += 4, ++samples)
            model += shot.pixelColor(x, y) != QColor(255, 255, 255);
    EXPECT_GT(model, samples / 4) << "of " << samples << " centre pixels";
    QSettings().clear();
    std::filesystem::remove_all(folder);
}


// Two sites, the monstree tiled model and its dense cloud, each captured into its thumbnail, then
// played in the slide show with their default orbits on a stepped clock: each orbit completes,
// the show moves on and wraps to the first site.
TEST(RealPhotoModelView, MonstreeSlideShowOfModelAndCloud) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_view_slide_show_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string model = (folder / "monstree.tls").string();
    const std::string cloud = (folder / "monstree.oc3").string();
    ASSERT_NO_FATAL_FAILURE(viewer_real_photo::exportMonstreeProducts(files, model, cloud));

    view_test::application();
    ReaderWriterLODRegistration registration;
    viewer::Scene scene;
    viewer::ModelView view(&scene);
    double now = 0;
    view.setClock([&now] { return now; });
    view.resize(640, 360);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(scene.addDatasets({model}, nullptr));
    ASSERT_TRUE(scene.addDatasets({cloud}, nullptr));
    ASSERT_EQ(scene.sites().size(), 2u);

    for (const auto& site : scene.sites()) {
        scene.setCurrentSite(site);
        ASSERT_EQ(view.currentSite(), site);
        view_test::paintUntilPaged(view);
        view.requestThumbnail();
        view.grabFramebuffer();
        ASSERT_TRUE(site->hasThumbnail());
        const std::unique_ptr<image<unsigned char>> thumbnail = site->thumbnail();
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->width, 192u);
        EXPECT_EQ(thumbnail->height, 108u);
        int marked = 0;
        for (uint64_t y = 0; y < 108; ++y)
            for (uint64_t x = 0; x < 192; ++x) {
                const unsigned char* p = thumbnail->row(y) + 4 * x;
                marked += p[0] != 255 || p[1] != 255 || p[2] != 255;
            }
        EXPECT_GT(marked, 192 * 108 / 50) << site->datasets()[0]->path();
    }

    scene.setCurrentSite(scene.sites()[0]);
    view.grabFramebuffer();
    view.setSlideShow(true);
    std::vector<const viewer::Site*> shown{view.currentSite().get()};
    // The orbits last 3.6 s: a tenth of a second per paint.
    for (int paint = 0; paint < 400 && shown.size() < 3; ++paint) {
        view.grabFramebuffer();
        now += 0.1;
        if (view.currentSite().get() != shown.back())
            shown.push_back(view.currentSite().get());
    }
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], scene.sites()[0].get());
    EXPECT_EQ(shown[1], scene.sites()[1].get());
    EXPECT_EQ(shown[2], scene.sites()[0].get());
    EXPECT_TRUE(view.isSlideShow());
    std::filesystem::remove_all(folder);
}
