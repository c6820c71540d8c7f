/*
 * Saves and reopens whole frames through a workspace and checks what lands on disk.
 * saveFullProject builds a frame with content of every kind, and saveAs moves the opened document
 * to a new project path. File lists and modification times, taken before and after a save, show
 * what was written and what was left alone. The last test removes source files after opening, to
 * see a save refused without leaving anything behind.
 */
#include "project/unpacked_frame_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "project/encoded_images_test_util.h"
#include "project/unpacked_frame_test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace unpacked_frame_test;
using namespace point_cloud_test;

// The keys have a gap, so a key can't be mistaken for a position: camera 2 stands at index 1.
const std::vector<int32_t> kCameras = {0, 2};

// Every file below folder with its modification time: a rewrite changes it.
std::map<std::string, fs::file_time_type> writeTimes(const fs::path& folder) {
    // Keyed by full path, so comparing two maps of one folder also reveals files that were added
    // or removed.
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            times[entry.path().string()] = entry.last_write_time();
    }
    return times;
}

class FrameFileTest : public UnpackedFrameTest {
protected:
    // A frame with a member of every kind and every product, saved.
    void saveFullProject(const std::shared_ptr<Workspace>& workspace);
};

void FrameFileTest::saveFullProject(const std::shared_ptr<Workspace>& workspace) {
    const auto frame = workspace->chunk(0)->frameAt(0);
    const auto photo = std::make_shared<Photo>();
    // Only the path matters here: the frame file records where the photo lies, and no image is
    // created for it.
    photo->setPath(path("photos/IMG_0001.JPG"));
    frame->camera(0)->setPhoto(photo);
    const auto mask = std::make_shared<Mask>();
    // The number given to pageBytes differs from image to image (1, 2, 4 and 5), so that files
    // swapped by mistake would show up in a comparison.
    mask->data = encoded_images_test::pageBytes(ImageFormat::PNG, 1);
    frame->camera(0)->setMask(mask);
    const auto thumbnail = std::make_shared<Thumbnail>();
    thumbnail->data = encoded_images_test::pageBytes(ImageFormat::JPEG, 2);
    frame->camera(2)->setThumbnail(thumbnail);
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setTracks(makeTracks(2));
    cloud->setPoints(pointsOfTracks({0, 1}));
    // Projections and the depth map belong to camera 2 alone, which leaves camera 0 as the case
    // without them.
    cloud->setProjections(2, projectionsOfTracks({1}));
    frame->setPointCloud(cloud);
    const auto maps = DepthMaps::create();
    const auto depth = std::make_shared<DepthMap>();
    depth->data = encoded_images_test::depthMapBytes(3);
    maps->setDepthMap(2, depth);
    frame->setDepthMaps(maps);
    frame->setDenseCloud(DenseCloud::create());
    const auto model = triangleModel();
    model->setTexture(0, makeTexture(encoded_images_test::pageBytes(ImageFormat::PNG, 4)));
    model->setTexture(1, makeTexture(encoded_images_test::pageBytes(ImageFormat::PNG, 5)));
    frame->setModel(model);
    // A failed ASSERT leaves only this helper, not the test that called it; GoogleTest also
    // requires the void return type for it.
    ASSERT_TRUE(workspace->save(nullptr));
}

// The save task's "Save as": the document is loaded, takes the new path and is marked modified.
bool saveAs(const std::shared_ptr<Workspace>& workspace, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The content is loaded while the workspace still has its old path, and only then is the new
    // one set.
    workspace->load();
    workspace->setPath(path);
    workspace->setModified(true);
    return workspace->save(nullptr);
}

TEST_F(FrameFileTest, EmptyFrameAndElementOrder) {
    // With no camera, saveFrameCamerasXml adds no "cameras" element, which leaves the root empty.
    const auto workspace = workspaceWithCameras({});
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(readText(path("project/chunk0/frame0/frame.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<frame/>\n");
    const auto reread = reopened({});
    EXPECT_TRUE(frameOf(reread)->isLoaded());

    // Elements are read in the order they stand, whatever it is.
    writeText(path("project/chunk0/frame0/frame.xml"),
              "<frame><model><mesh path=\"model/mesh.ply\"/></model><cameras><camera camera_id=\"0\">"
              "<mask path=\"masks/mask0.png\"/></camera></cameras></frame>");
    // Camera 0 must exist in the chunk, because an id that names no camera makes the frame fail to
    // load.
    const auto again = reopened({0});
    ASSERT_TRUE(frameOf(again)->isLoaded());
    // Neither the mesh nor the mask file exists here: reading the frame file sets up both objects
    // from their paths alone.
    EXPECT_TRUE(frameOf(again)->peekModel());
    EXPECT_TRUE(frameOf(again)->camera(0)->getMask());
}

TEST_F(FrameFileTest, SaveAsWritesEverythingAtTheNewPlaceAndLeavesTheOldFiles) {
    saveFullProject(workspaceWithCameras(kCameras, "old/project.lkx"));
    const auto oldFrameFiles = filesBelow(dir_ / "old/chunk0/frame0");
    // The eleven files are the frame file, a mask, a thumbnail, three tie point parts (tracks,
    // points, projections), a depth map, the dense cloud, the mesh and two texture pages.
    ASSERT_EQ(oldFrameFiles.size(), 11u);
    const auto oldTimes = writeTimes(dir_ / "old");

    // Opened afresh, so every data file is still on disk and is read from the old place.
    const auto workspace = reopened(kCameras, "old/project.lkx");
    ASSERT_TRUE(frameOf(workspace)->isLoaded());
    ASSERT_TRUE(saveAs(workspace, path("new/project.lkx")));
    // Equal lists mean the same names below both frame folders. The times checked next show that
    // the old project was read but not touched.
    EXPECT_EQ(filesBelow(dir_ / "new/chunk0/frame0"), oldFrameFiles);
    EXPECT_EQ(writeTimes(dir_ / "old"), oldTimes);

    // Saving again writes nothing.
    const auto newTimes = writeTimes(dir_ / "new");
    // The first save must have cleared the modified flags and left the paths at their targets, or
    // this one would write files again.
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(writeTimes(dir_ / "new"), newTimes);

    // The new project stands on its own.
    fs::remove_all(dir_ / "old");
    // With the old folder deleted, a path still leading there would now fail to load.
    const auto moved = reopened(kCameras, "new/project.lkx");
    const auto frame = frameOf(moved);
    ASSERT_TRUE(frame->isLoaded());
    // The photo lies outside both projects and was not copied. Its stored relative path fits the
    // new place because both frame folders are equally deep.
    EXPECT_EQ(frame->camera(0)->photo()->path(), path("photos/IMG_0001.JPG"));
    EXPECT_EQ(frame->camera(0)->mask()->data, encoded_images_test::pageBytes(ImageFormat::PNG, 1));
    EXPECT_EQ(frame->depthMaps()->depthMap(2)->data, encoded_images_test::depthMapBytes(3));
    EXPECT_EQ(frame->pointCloud()->tracks()->records().size(), 2u);
    EXPECT_TRUE(frame->model()->isLoaded());
    EXPECT_TRUE(frame->denseCloud()->isLoaded());
}

TEST_F(FrameFileTest, SaveAsRefusesDataItCanNoLongerReadAndWritesNothing) {
    saveFullProject(workspaceWithCameras(kCameras, "old/project.lkx"));
    const auto workspace = reopened(kCameras, "old/project.lkx");
    // The frame opens while its files are still there; they are removed only afterwards, so the
    // loss is first met by the save.
    ASSERT_TRUE(frameOf(workspace)->isLoaded());
    for (const char* lost : {"masks/mask0.png", "depth_maps/depth2.exr", "model/texture_1.png"})
        fs::remove(path(std::string("old/chunk0/frame0/") + lost));

    // Written anyway, the new frame file would name files outside its project, which no open
    // reads: the save is refused naming the first file it lacks, and writes nothing.
    testing::internal::CaptureStdout();
    // The result is kept instead of asserted at once, so that the captured output is fetched
    // whatever the outcome.
    const bool saved = saveAs(workspace, path("new/project.lkx"));
    const std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(saved);
    // Three files are missing, but the mask is the one named: masks come before depth maps and
    // texture pages in the order of frameDataFiles.
    EXPECT_NE(messages.find("can't save project: " + path("new/project.lkx") + ": " +
                            path("old/chunk0/frame0/masks/mask0.png") +
                            " is gone and this document does not hold what it held\n"),
              std::string::npos)
        << messages;
    // saveAs creates this folder itself before saving, so it exists and has to be empty.
    EXPECT_TRUE(fs::is_empty(path("new")));
    const auto frame = frameOf(workspace);
    // After the refusal the mask still points at its old place and is not marked, so the open
    // document is as it was before the attempt.
    EXPECT_EQ(frame->camera(0)->getMask()->path, path("old/chunk0/frame0/masks/mask0.png"));
    EXPECT_FALSE(frame->camera(0)->getMask()->modified);
}

}  // namespace
