// The monstree photos through the tasks end to end: the add photos task makes a new chunk's
// cameras, the match photos task with its defaults fills the frame's tie points, the align
// cameras task aligns every camera from them, and the optimize cameras, triangulate points and
// align chunks tasks work on the result; the dense cloud is built from the aligned cameras, meshed,
// classified, and the points a photo's mask covers are selected.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/photo_matcher/real_photo_matched_monstree_test_util.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_align_chunks.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_classify_ground_points.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_optimize_cameras.h"
#include "tasks/task_select_masked_points.h"
#include "tasks/task_triangulate_points.h"

namespace {

// Runs the task on the chunk; the log goes into the failure message.
template <class Task>
void runOn(Task& task, const std::shared_ptr<Chunk>& chunk, const char* what) {
    testing::internal::CaptureStdout();
    const bool ok = task.applyToChunk(chunk, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << what << "\n" << log;
}

// The photos added to the chunk's frame and matched with the match task's defaults, or at half
// size with fewer keypoints when quick.
void addAndMatch(const std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files,
                 bool quick = false) {
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(chunk->frame(), nullptr));
    ASSERT_EQ(chunk->cameraCount(), files.size());
    TaskMatchPhotos match;
    if (quick) {
        match.downscale = 2;
        match.keypoint_limit = 10000;
    }
    runOn(match, chunk, "match photos");
}

// Reprojection RMS in pixels of the chunk's valid tie points.
double rmsError(const std::shared_ptr<Chunk>& chunk) {
    CameraBlock block;
    loadCameras(block, chunk, chunk->cameraKeys());
    loadPoints(block, chunk);
    return block.rmsError();
}

// Each leaf point of the dense cloud (the points the selection describes) in chunk coordinates,
// with whether the cloud's selection holds it.
std::vector<std::pair<vector3d, bool>> selectedPoints(const DenseCloud& cloud) {
    std::vector<std::pair<vector3d, bool>> out;
    const matrix4d& T = cloud.transform();
    DenseCloudSelectionCursor cursor(cloud.selection().get());
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (!cloud.nodes()[std::size_t(it.node())].isLeaf())
            continue;
        std::vector<std::uint8_t> flags(it.pointCount(), 0);
        switch (cursor.seek(it.path())) {
            case DenseCloudSelectionCursor::WhollySelected:
                flags.assign(it.pointCount(), 1);
                break;
            case DenseCloudSelectionCursor::PartlySelected:
                DenseCloudSelection::selectTileByClasses(*cloud.selection(), cloud, it.node(), cursor, flags);
                break;
            default:
                break;
        }
        for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
            if (it.points()[i].removed())
                continue;
            const vector3d p = it.point(i);
            vector3d q;
            for (int r = 0; r < 3; ++r)
                q[r] = (T(r, 0) * p.x + T(r, 1) * p.y + T(r, 2) * p.z + T(r, 3)) / T(3, 3);
            out.push_back({q, flags[i] != 0});
        }
    }
    return out;
}

// The dense cloud's mesh with the model task's defaults, the ground classification of the chunk
// once it counts as referenced, and the selection of the points the left half of one photo's mask
// covers.
void meshClassifyAndMask(const std::shared_ptr<Chunk>& chunk) {
    const auto frame = chunk->frame();
    TaskBuildModel model;
    ASSERT_NO_FATAL_FAILURE(runOn(model, chunk, "build model"));
    const auto mesh = frame->model();
    ASSERT_TRUE(mesh);
    EXPECT_GT(mesh->mesh().faces.size(), 1000u);
    EXPECT_TRUE(mesh->hasColours());
    EXPECT_EQ(mesh->meta()->value("model/mesh_interpolation", ""), "1");
    EXPECT_EQ(mesh->meta()->value("model/depth_downscale", ""), "4");
    EXPECT_EQ(mesh->meta()->value("model/depth_filter_mode", ""), "2");
    EXPECT_TRUE(mesh->meta()->contains("model/duration"));
    EXPECT_TRUE(frame->denseCloud()->meta()->contains("dense_cloud/duration"));

    // The chunk's frame as it is, taken as metric, so that the classification applies.
    TaskClassifyGroundPoints classify;
    ChunkTransform metric = chunk->frameBase()->transform();
    metric.translationSet = metric.rotationSet = metric.scaleSet = true;
    chunk->setTransform(metric);
    ASSERT_NO_FATAL_FAILURE(runOn(classify, chunk, "classify ground points"));

    // The left half of the first camera's photo masked out.
    const auto camera = frame->camera(*chunk->cameraKeys().begin());
    ASSERT_TRUE(camera && camera->base()->aligned());
    const Calibration calibration = camera->base()->calibration();
    const int W = calibration.width, H = calibration.height;
    ASSERT_GT(W, 0);
    image<unsigned char> pixels(std::uint64_t(W), std::uint64_t(H), 1);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            pixels.row(std::uint64_t(r))[c] = c < W / 2 ? 0 : 255;
    auto mask = std::make_shared<Mask>();
    mask->setImage(&pixels);
    camera->setMask(mask);
    TaskSelectMaskedPoints select;
    select.cameras = {camera->key()};
    ASSERT_NO_FATAL_FAILURE(runOn(select, chunk, "select masked points"));

    // Selected points project into the masked half; points well inside it are all selected.
    const matrix4d& T = camera->base()->transform();
    std::uint64_t selected = 0, inside = 0, insideSelected = 0, wrong = 0;
    for (const auto& [p, isSelected] : selectedPoints(*frame->denseCloud())) {
        const vector3d d(p.x - T(0, 3) / T(3, 3), p.y - T(1, 3) / T(3, 3), p.z - T(2, 3) / T(3, 3));
        const vector3d q(T(0, 0) * d.x + T(1, 0) * d.y + T(2, 0) * d.z,
                         T(0, 1) * d.x + T(1, 1) * d.y + T(2, 1) * d.z,
                         T(0, 2) * d.x + T(1, 2) * d.y + T(2, 2) * d.z);
        const ImagePoint u = q.z > 0 ? calibration.project(q) : ImagePoint(-1, -1);
        const bool inPhoto = u.u >= 0 && u.u < W && u.v >= 0 && u.v < H;
        selected += isSelected;
        if (isSelected && !(inPhoto && u.u < W / 2))
            ++wrong;
        if (inPhoto && u.u < W / 2 - 20) {
            ++inside;
            insideSelected += isSelected;
        }
    }
    EXPECT_GT(inside, 1000u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GE(double(insideSelected), 0.99 * double(inside));
    EXPECT_LT(selected, frame->denseCloud()->pointCount());
}

TEST(RealPhotoTasks, AlignOptimizeAndTriangulateTheMonstreePhotos) {
    if (monstreePhotoPaths().empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // The photos added in reverse order (the order given does not matter) and matched by the
    // tasks at their defaults, once per run for every test that aligns them at full size.
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::matchedMonstreeChunk(chunk));
    EXPECT_EQ(chunk->cameraCount(), monstreePhotoPaths().size());
    EXPECT_EQ(chunk->sensors().size(), 1u);
    EXPECT_EQ(chunk->cameras().front()->label(), "IMG_1025.JPG");
    const auto cloud = chunk->frame()->pointCloud();
    ASSERT_TRUE(cloud);
    for (const auto& camera : chunk->frame()->camerasByKeys(chunk->cameraKeys())) {
        const auto part = cloud->projections(camera);
        ASSERT_TRUE(part) << camera->key();
        EXPECT_GT(part->records().size(), 300u) << camera->key();
    }
    EXPECT_EQ(cloud->meta()->value("match/match_tiepoint_limit", ""), "1000");

    TaskAlignCameras align;
    ASSERT_NO_FATAL_FAILURE(runOn(align, chunk, "align cameras"));
    for (const auto& camera : chunk->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->label();
    EXPECT_TRUE(chunk->meta()->contains("align/duration"));
    const double aligned = rmsError(chunk);
    EXPECT_LT(aligned, 1.0);

    TaskOptimizeCameras optimize;
    ASSERT_NO_FATAL_FAILURE(runOn(optimize, chunk, "optimize cameras"));
    const double optimized = rmsError(chunk);
    EXPECT_LE(optimized, aligned + 1e-6);

    TaskTriangulatePoints triangulate;
    ASSERT_NO_FATAL_FAILURE(runOn(triangulate, chunk, "triangulate points"));
    for (const auto& camera : chunk->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->label();
    EXPECT_GT(chunk->frame()->pointCloud()->pointsRef()->validCount(), 1000u);

    // The dense cloud on the processors from quarter-size depth maps.
    TaskBuildDenseCloud dense;
    ASSERT_NO_FATAL_FAILURE(runOn(dense, chunk, "build dense cloud"));
    const auto denseCloud = chunk->frame()->denseCloud();
    ASSERT_TRUE(denseCloud);
    EXPECT_GT(denseCloud->pointCount(), 10000u);
    EXPECT_EQ(denseCloud->meta()->value("dense_cloud/depth_downscale", ""), "4");
    EXPECT_FALSE(chunk->frame()->depthMaps());

    ASSERT_NO_FATAL_FAILURE(meshClassifyAndMask(chunk));
}

// The camera's centre in the chunk's world frame.
vector3d worldCentre(const Chunk& chunk, const CameraBase& camera) {
    const matrix4d M = chunk.frameBase()->transform().matrix();
    const matrix4d& T = camera.transform();
    vector3d world;
    for (int r = 0; r < 3; ++r) {
        world[r] = M(r, 3);
        for (int c = 0; c < 3; ++c)
            world[r] += M(r, c) * T(c, 3) / T(3, 3);
    }
    return world;
}

TEST(RealPhotoTasks, TwoChunksSharingTwoPhotosAreTiedByPoints) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const auto workspace = Workspace::create();
    const std::vector<std::vector<std::string>> parts = {{files.begin(), files.begin() + 7},
                                                         {files.begin() + 5, files.end()}};
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (const auto& part : parts) {
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        ASSERT_NO_FATAL_FAILURE(addAndMatch(chunk, part, true));
        TaskAlignCameras align;
        ASSERT_NO_FATAL_FAILURE(runOn(align, chunk, "align cameras"));
        chunks.push_back(chunk);
    }

    // Points matched at half size: the chunks share whole photos.
    TaskAlignChunks task;
    task.match_downscale = 2;
    task.match_point_limit = 10000;
    ASSERT_TRUE(task.isApplicableToDocument(workspace));
    testing::internal::CaptureStdout();
    const bool ok = task.applyToDocument(workspace, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;

    std::map<std::string, vector3d> first;
    double spread = 0;
    for (const auto& camera : chunks[0]->cameras()) {
        ASSERT_TRUE(camera->aligned()) << camera->label();
        first[camera->label()] = worldCentre(*chunks[0], *camera);
    }
    for (const auto& a : first)
        for (const auto& b : first) {
            const vector3d d = a.second - b.second;
            spread = std::max(spread, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
        }
    ASSERT_GT(spread, 0.0);
    int shared = 0;
    for (const auto& camera : chunks[1]->cameras()) {
        const auto found = first.find(camera->label());
        if (found == first.end())
            continue;
        ++shared;
        ASSERT_TRUE(camera->aligned()) << camera->label();
        const vector3d d = worldCentre(*chunks[1], *camera) - found->second;
        EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 0.01 * spread) << camera->label() << "\n"
                                                                               << log;
    }
    EXPECT_EQ(shared, 2);
}

// A byte copy of one photo beside the twelve: both are added, the copy reported, and all thirteen
// align, the copy at its original's pose, though the pair of the two is never the initial pair.
TEST(RealPhotoTasks, APhotoAndItsCopyAlignButNeverAsTheInitialPair) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lumak_copied_photo_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string original = files[4];
    const std::string copy = (dir / "COPY_1036.JPG").string();
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    files.push_back(copy);

    const std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(add.applyToFrame(chunk->frame(), nullptr));
    const std::string added = testing::internal::GetCapturedStdout();
    // Photos are taken in path order: the later path is named as the duplicate of the earlier,
    // whichever folder the temporary copy lands in.
    const bool copyFirst = compareNatural(copy.c_str(), original.c_str()) < 0;
    const std::string& earlier = copyFirst ? copy : original;
    const std::string& later = copyFirst ? original : copy;
    EXPECT_EQ(added, "duplicate photo: " + later + " is the same image as " + earlier + "\n");
    ASSERT_EQ(chunk->cameraCount(), 13u);

    // Unthinned, the photo and its copy share more tie points than any other pair, so they are
    // the first candidates for the initial pair. Half size and 10,000 keypoints keep that true
    // (the copy matches its original keypoint for keypoint) in a third of the full match's time.
    TaskMatchPhotos match;
    match.tiepoint_limit = 0;
    match.downscale = 2;
    match.keypoint_limit = 10000;
    ASSERT_NO_FATAL_FAILURE(runOn(match, chunk, "match photos"));
    TaskAlignCameras align;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(align.applyToChunk(chunk, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    std::filesystem::remove_all(dir);

    std::map<std::string, std::int32_t> keyOf;
    for (const auto& camera : chunk->cameras()) {
        EXPECT_TRUE(camera->aligned()) << camera->label() << "\n" << log;
        keyOf[camera->label()] = camera->key();
    }
    const std::string pair = "adding photos ";
    const std::size_t at = log.find(pair);
    ASSERT_NE(at, std::string::npos) << log;
    std::int32_t a = -1, b = -1;
    ASSERT_EQ(std::sscanf(log.c_str() + at + pair.size(), "%d and %d", &a, &b), 2) << log;
    const std::int32_t photo = keyOf.at("IMG_1036.JPG"), itsCopy = keyOf.at("COPY_1036.JPG");
    EXPECT_NE((std::set<std::int32_t>{a, b}), (std::set<std::int32_t>{photo, itsCopy})) << log;
    // Refused before any pose is counted for it.
    for (const auto& [p, q] : {std::make_pair(photo, itsCopy), std::make_pair(itsCopy, photo)})
        EXPECT_EQ(log.find("pair " + std::to_string(p) + " and " + std::to_string(q) + ":"),
                  std::string::npos)
            << log;

    // The copy sits where its original sits.
    std::map<std::string, vector3d> centres;
    for (const auto& camera : chunk->cameras())
        centres[camera->label()] = worldCentre(*chunk, *camera);
    const vector3d apart = centres.at("IMG_1036.JPG") - centres.at("IMG_1037.JPG");
    const vector3d d = centres.at("IMG_1036.JPG") - centres.at("COPY_1036.JPG");
    EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z),
              0.05 * std::sqrt(apart.x * apart.x + apart.y * apart.y + apart.z * apart.z))
        << log;
}

}  // namespace
