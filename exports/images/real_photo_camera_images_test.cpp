// The monstree photos taken to a model as the other real-photo tests do, then masks imported from
// the model, exported and inverted, depth images exported and photos undistorted, each task run
// by its name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_factory.h"

namespace camera_images_real_photo_test {

namespace fs = std::filesystem;

using export_real_photo::runByName;

// Runs the camera image tasks by name on one chunk built from real photos and checks what they
// leave in the chunk and on disk. The steps share that chunk and depend on their order: the model
// gives the masks, the masks are exported and then inverted, and the inverted share is compared
// with the one measured before. Depth images and undistorted photos follow from the same cameras.
// The exported files go to one temporary folder, where stem rebuilds the names that the {filename}
// templates should have produced.
std::string stem(const std::string& path) {
    return fs::path(path).stem().string();
}

TEST(RealPhotoCameraImages, MonstreeMasksDepthAndUndistortedPhotosByTaskName) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("lumak_camera_images_" + std::to_string(::getpid()));
    fs::create_directories(folder);

    std::shared_ptr<Chunk> chunk;
    // A failed ASSERT inside the builder returns only from the builder. This wrapper ends the test
    // as well, before the chunk is used.
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::shared_ptr<Frame> frame = chunk->frame();
    ASSERT_TRUE(frame->model());

    std::vector<std::shared_ptr<Camera>> aligned;
    for (const auto& camera : frame->cameras())
        if (camera->base()->aligned())
            aligned.push_back(camera);
    // Besides asking that most of the 12 photos align, this makes the later uses of aligned[0] and
    // coverage[0] valid.
    ASSERT_GE(aligned.size(), 8u);

    // Masks from the model: the tree covers part of every aligned photo (some close-ups nearly all).
    TaskParams params;
    params["method"] = TypedValue::fromInt(3);
    ASSERT_TRUE(runByName("ImportMasks", params, chunk));
    std::vector<double> coverage;
    for (const auto& camera : aligned) {
        ASSERT_TRUE(camera->mask()) << camera->label();
        std::unique_ptr<image<unsigned char>> M(camera->mask()->decodeImage());
        ASSERT_TRUE(M);
        uint64_t on = 0;
        // Only full 255 counts as masked. The index runs over width times height, so the mask is
        // taken to have one channel.
        for (uint64_t i = 0; i < M->width * M->height; ++i)
            on += M->data[i] == 255;
        const double fraction = double(on) / double(M->width * M->height);
        EXPECT_GT(fraction, 0.02) << camera->label();
        // Strictly below 1: at least one pixel of the photo must lie outside the model.
        EXPECT_LT(fraction, 1.0) << camera->label();
        // Pushed in the order of aligned, so coverage[0] belongs to aligned[0] in the inversion
        // check.
        coverage.push_back(fraction);
    }

    // The map is reused from task to task; clearing it keeps the method of ImportMasks out of the
    // parameters of ExportMasks.
    params.clear();
    params["path"] = TypedValue::fromString((folder / "{filename}_mask.png").string());
    ASSERT_TRUE(runByName("ExportMasks", params, chunk));
    for (const auto& camera : aligned)
        EXPECT_TRUE(fs::exists(folder / (stem(camera->photo()->path()) + "_mask.png")));

    ASSERT_TRUE(runByName("InvertMasks", TaskParams(), chunk));
    {
        std::unique_ptr<image<unsigned char>> M(aligned[0]->mask()->decodeImage());
        uint64_t on = 0;
        for (uint64_t i = 0; i < M->width * M->height; ++i)
            on += M->data[i] == 255;
        // A share of 0.3 must become 0.7. The tolerance is far smaller than one pixel's share, so
        // the count must match exactly, which also requires that the mask held only 0 and 255: a
        // value in between would be missing from both counts.
        EXPECT_NEAR(double(on) / double(M->width * M->height), 1 - coverage[0], 1e-9);
    }

    params.clear();
    params["path_depth"] = TypedValue::fromString((folder / "{filename}_depth.png").string());
    params["path_normals"] = TypedValue::fromString((folder / "{filename}_normals.png").string());
    params["path_diffuse"] = TypedValue::fromString((folder / "{filename}_diffuse.png").string());
    ASSERT_TRUE(runByName("ExportDepth", params, chunk));
    for (const auto& camera : aligned) {
        const std::string base = (folder / stem(camera->photo()->path())).string();
        std::unique_ptr<image<unsigned char>> depth(loadImage(base + "_depth.png", ChannelLayout(), 0));
        ASSERT_TRUE(depth) << base;
        int top = 0;
        for (uint64_t i = 0; i < depth->width * depth->height; ++i)
            top = std::max<int>(top, depth->data[i]);
        // The nearest pixel is 255.
        EXPECT_EQ(top, 255);
        EXPECT_TRUE(fs::exists(base + "_normals.png"));
        EXPECT_TRUE(fs::exists(base + "_diffuse.png"));
    }

    // Undistorted photos beside the others; the default template (the photo itself) is refused.
    params.clear();
    // The _u keeps the output name different from the photo's own. The template writes the dot
    // itself, while extension() below already includes it, so a.jpg is expected as a_u.jpg in both
    // spellings.
    params["path"] = TypedValue::fromString((folder / "{filename}_u.{fileext}").string());
    ASSERT_TRUE(runByName("UndistortPhotos", params, chunk));
    for (const auto& camera : aligned) {
        const fs::path photo(camera->photo()->path());
        uint64_t w = 0, h = 0;
        ASSERT_TRUE(imageSizeFromFile(
            (folder / (photo.stem().string() + "_u" + photo.extension().string())).string(), w, h));
        // The output has the size recorded for the camera, whichever way the warp moves the
        // picture.
        EXPECT_EQ(int64_t(w), camera->base()->width());
        EXPECT_EQ(int64_t(h), camera->base()->height());
    }
    // Reached only when no ASSERT has returned earlier, so a failed run leaves its files in place.
    fs::remove_all(folder);
}

}  // namespace camera_images_real_photo_test
