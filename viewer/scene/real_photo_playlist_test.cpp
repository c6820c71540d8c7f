// The monstree products as the viewer shows them: the tiled model and the dense cloud exported by
// task name as the other real-photo tests do, each a site of a playlist with a camera track,
// saved, read back and assembled into scene graphs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/scene/real_photo_products_test_util.h"
#include "viewer/scene/scene.h"

TEST(RealPhotoPlaylist, MonstreeModelAndCloudSitesSurviveAPlaylistAndBuildTheirScenes) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_playlist_real_photo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "lists");
    const std::string model = (folder / "data/monstree.tls").string();
    const std::string cloud = (folder / "data/monstree.oc3").string();
    ASSERT_NO_FATAL_FAILURE(viewer_real_photo::exportMonstreeProducts(files, model, cloud));

    viewer::Scene scene;
    ASSERT_TRUE(scene.addDatasets({model}, nullptr));
    ASSERT_TRUE(scene.addDatasets({cloud}, nullptr));
    ASSERT_EQ(scene.sites().size(), 2u);
    scene.sites()[0]->setCameraTrack(scene.sites()[0]->orbitTrack());
    scene.sites()[0]->cameraTrack()->setLoopMode(viewer::CameraTrack::LoopOn);
    scene.sites()[1]->setDefaultCamera(scene.sites()[1]->defaultView());
    const std::string playlist = (folder / "lists/monstree.3dv").string();
    ASSERT_TRUE(scene.savePlaylist(playlist));

    viewer::Scene back;
    ASSERT_TRUE(back.loadPlaylist(playlist));
    ASSERT_EQ(back.sites().size(), 2u);
    EXPECT_EQ(back.sites()[0]->title(), "monstree");
    ASSERT_TRUE(back.sites()[0]->cameraTrack());
    EXPECT_EQ(back.sites()[0]->cameraTrack()->points().size(), 360u);
    EXPECT_EQ(back.sites()[0]->cameraTrack()->loopMode(), viewer::CameraTrack::LoopOn);
    EXPECT_TRUE(back.sites()[1]->hasDefaultCamera());
    EXPECT_EQ(back.sites()[1]->datasets()[0]->kind(), 1);
    for (size_t s = 0; s < 2; ++s) {
        const viewer::Site& site = *back.sites()[s];
        const box3d b = site.bounds();
        ASSERT_FALSE(b.isEmpty()) << "site " << s;
        const box3d saved = scene.sites()[s]->bounds();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(b.max[k] - b.min[k], saved.max[k] - saved.min[k], 1e-6);
        // The tiles' spheres gather around the root box: the cells poke out of its sphere a little,
        // a misplaced transform would move them by the model's size.
        const osg::BoundingSphere sphere = site.buildSceneGraph()->getBound();
        const osg::Vec3d centre((b.min.x + b.max.x) / 2, (b.min.y + b.max.y) / 2, (b.min.z + b.max.z) / 2);
        const double half =
            std::sqrt((b.max.x - b.min.x) * (b.max.x - b.min.x) + (b.max.y - b.min.y) * (b.max.y - b.min.y) +
                      (b.max.z - b.min.z) * (b.max.z - b.min.z)) /
            2;
        ASSERT_TRUE(sphere.valid()) << "site " << s;
        EXPECT_LE((osg::Vec3d(sphere.center()) - centre).length(), half / 2) << "site " << s;
        EXPECT_GE(sphere.radius(), half / 2) << "site " << s;
        EXPECT_LE(sphere.radius(), half * 1.5) << "site " << s;
    }
    std::filesystem::remove_all(folder);
}
