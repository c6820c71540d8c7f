// The viewer as a new user runs it: the monstree tiled model and dense cloud exported by task name
// as the other real-photo tests do, put into a playlist of two sites, and the program started on
// it. Its window pages the model; its slide show moves on to the cloud.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QStringList>

#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/app/viewer_program_test_util.h"
#include "viewer/scene/real_photo_products_test_util.h"
#include "viewer/scene/scene.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

std::string value(const viewer_program_test::Run& run, const char* key) {
    const auto found = run.report.find(key);
    return found == run.report.end() ? std::string() : found->second;
}

// The share of the view's middle fifth (both ways) where the picture differs from the background
// alone, taken by a run without playlist at the same size.
double drawnShare(const viewer_program_test::Run& run, const QImage& background) {
    const QStringList view = QString::fromStdString(value(run, "view")).split(',');
    if (view.size() != 4 || background.size() != run.shot.size())
        return 0;
    const int x0 = view[0].toInt(), y0 = view[1].toInt(), w = view[2].toInt(), h = view[3].toInt();
    int drawn = 0, samples = 0;
    for (int y = y0 + h * 2 / 5; y < y0 + h * 3 / 5; y += 3)
        for (int x = x0 + w * 2 / 5; x < x0 + w * 3 / 5; x += 3, ++samples)
            drawn += run.shot.pixel(x, y) != background.pixel(x, y);
    return samples ? double(drawn) / samples : 0;
}

}  // namespace

TEST(RealPhotoViewerProgram, MonstreePlaylistPagesTheModelAndTheSlideShowMovesToTheCloud) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const viewer_program_test::Program program;
    const QDir folder(program.folder());
    const std::string model = folder.filePath("monstree.tls").toStdString();
    const std::string cloud = folder.filePath("monstree.oc3").toStdString();
    ASSERT_NO_FATAL_FAILURE(viewer_real_photo::exportMonstreeProducts(files, model, cloud));
    const QString playlist = folder.filePath("tour.3dv");
    {
        viewer_program_test::application();
        viewer::Scene scene;
        ASSERT_TRUE(scene.addDatasets({model}, nullptr));
        ASSERT_TRUE(scene.addDatasets({cloud}, nullptr));
        ASSERT_TRUE(scene.savePlaylist(playlist.toStdString()));
    }
    // Qt's own option sizes the window as a user's screen would.
    const QStringList size{"-geometry", "1280x860"};
    const viewer_program_test::Run empty =
        program.run(size, QString(LUMAK_SCREENSHOT_DIR) + "/viewer_program_empty_playlist.png");
    ASSERT_TRUE(empty.finished);
    ASSERT_FALSE(empty.shot.isNull());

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
        const viewer_program_test::Run run = program.run(QStringList{playlist} + size, shot, environment);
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
        EXPECT_EQ(value(run, "view"), value(empty, "view"));
        EXPECT_GT(drawnShare(run, empty.shot), 0.25) << r.shot;
        if (!*r.site) {
            EXPECT_GT(std::stoi("0" + value(run, "paged")), 0) << "the pager brought no finer tile";
        }
    }
}
