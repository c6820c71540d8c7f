// The viewer as a new user runs it: the monstree tiled model and dense cloud exported by task name
// as the other real-photo tests do, put into a playlist of two sites, and the program started on
// it. Its window pages the model; its slide show moves on to the cloud.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QStringList>

#include "document/chunk.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/app/viewer_program_test_util.h"
#include "viewer/scene/scene.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

std::string value(const viewer_program_test::Run& run, const char* key) {
    const auto found = run.report.find(key);
    return found == run.report.end() ? std::string() : found->second;
}

// The share of the view's middle fifth (both ways) that differs from the white background.
double drawnShare(const viewer_program_test::Run& run) {
    const QStringList view = QString::fromStdString(value(run, "view")).split(',');
    if (view.size() != 4)
        return 0;
    const int x0 = view[0].toInt(), y0 = view[1].toInt(), w = view[2].toInt(), h = view[3].toInt();
    int drawn = 0, samples = 0;
    for (int y = y0 + h * 2 / 5; y < y0 + h * 3 / 5; y += 3)
        for (int x = x0 + w * 2 / 5; x < x0 + w * 3 / 5; x += 3, ++samples)
            drawn += run.shot.pixelColor(x, y) != QColor(255, 255, 255);
    return samples ? double(drawn) / samples : 0;
}

}  // namespace

TEST(RealPhotoViewerProgram, MonstreePlaylistPagesTheModelAndTheSlideShowMovesToTheCloud) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const viewer_program_test::Program program;
    const QDir folder(program.folder());
    const std::string model = folder.filePath("monstree.tls").toStdString();
    const std::string cloud = folder.filePath("monstree.oc3").toStdString();
    TaskParams tiles;
    tiles["path"] = TypedValue::fromString(model);
    ASSERT_TRUE(export_real_photo::runByName("ExportModelTiles", tiles, chunk));
    TaskParams points;
    points["format"] = TypedValue::fromInt(10);
    points["path"] = TypedValue::fromString(cloud);
    ASSERT_TRUE(export_real_photo::runByName("ExportPoints", points, chunk));
    const QString playlist = folder.filePath("tour.3dv");
    {
        viewer_program_test::application();
        viewer::Scene scene;
        ASSERT_TRUE(scene.addDatasets({model}, nullptr));
        ASSERT_TRUE(scene.addDatasets({cloud}, nullptr));
        ASSERT_TRUE(scene.savePlaylist(playlist.toStdString()));
    }
    // A plain background, so that every pixel of the products differs from it.
    program.settings()->setValue("main/pattern_color", QColor(255, 255, 255));

    const struct {
        const char* site;  // the slide show plays up to this site; empty: the first site as opened
        const char* shown;
        const char* shot;
    } runs[] = {
        {"", "0", "/viewer_program_monstree_model.png"},
        {"1", "1", "/viewer_program_monstree_cloud.png"},
    };
    for (const auto& r : runs) {
        const QString shot = QString(LUMAK_SCREENSHOT_DIR) + QString::fromLatin1(r.shot);
        std::map<QString, QString> environment;
        if (*r.site)
            environment[QStringLiteral("LUMAK_VIEWER_SNAPSHOT_SITE")] = QString::fromLatin1(r.site);
        const viewer_program_test::Run run = program.run({playlist}, shot, environment);
        ASSERT_TRUE(run.finished) << r.shot;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(value(run, "title"), "tour.3dv[*] — Velmoro Viewer");
        EXPECT_EQ(value(run, "box"), "") << r.shot;
        EXPECT_EQ(value(run, "sites"), "2");
        EXPECT_EQ(value(run, "site"), r.shown) << r.shot;
        ASSERT_FALSE(run.shot.isNull()) << shot.toStdString();
        // The picture is of the whole window.
        EXPECT_EQ(value(run, "window"),
                  std::to_string(run.shot.width()) + "x" + std::to_string(run.shot.height()));
        EXPECT_GE(run.shot.width(), 640);
        EXPECT_GT(drawnShare(run), 0.25) << r.shot;
        if (!*r.site)
            EXPECT_GT(std::stoi("0" + value(run, "paged")), 0) << "the pager brought no finer tile";
    }
}
