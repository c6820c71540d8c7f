#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/products/points_files.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_ply.h"
#include "foundation/imageio/blank_png_test_util.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"
#include "project/encoded_images_test_util.h"
#include "project/xml_document.h"

namespace {

const std::string kExrBytes = encoded_images_test::depthMapBytes(2);
const std::string kJpegBytes = encoded_images_test::pageBytes(ImageFormat::JPEG, 0);
const std::string kBmpBytes = encoded_images_test::pageBytes(ImageFormat::BMP, 3);

std::shared_ptr<PointCloud::Tracks> tracksOf(std::vector<PointCloudTrack> records) {
    const auto part = std::make_shared<PointCloud::Tracks>();
    part->records() = std::move(records);
    return part;
}

std::shared_ptr<PointCloud::Points> pointsOf(std::vector<PointCloudPoint> records) {
    const auto part = std::make_shared<PointCloud::Points>();
    part->records() = std::move(records);
    return part;
}

std::shared_ptr<PointCloud::Projections> projectionsOf(std::vector<PointCloudProjection> records) {
    const auto part = std::make_shared<PointCloud::Projections>();
    part->records() = std::move(records);
    return part;
}

// A cloud of `tracks` tracks (colour k, k, k), one valid point per track at (k + shift, 2k, 3k),
// and projections of every track in both cameras.
std::shared_ptr<PointCloud> sampleCloud(uint8_t tracks, float shift, int32_t cameraA, int32_t cameraB) {
    const auto cloud = std::make_shared<PointCloud>();
    std::vector<PointCloudTrack> colours;
    std::vector<PointCloudPoint> points;
    std::vector<PointCloudProjection> seen;
    for (uint8_t k = 0; k < tracks; ++k) {
        colours.push_back({k, k, k});
        points.push_back({k + shift, 2.0f * k, 3.0f * k, PointCloud::Valid, k});
        seen.push_back({10.0f * k, 5.0f * k + shift, k});
    }
    cloud->setTracks(tracksOf(colours));
    cloud->setPoints(pointsOf(points));
    cloud->setProjections(cameraA, projectionsOf(seen));
    cloud->setProjections(cameraB, projectionsOf(seen));
    return cloud;
}

std::shared_ptr<DenseCloud> sampleDenseCloud() {
    std::istringstream ply(
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "end_header\n0 0 0\n1 0 0\n0 1 1\n");
    const auto cloud = DenseCloud::create();
    EXPECT_TRUE(PointsReaderPLY::parse(*cloud, ply, nullptr, nullptr));
    matrix4d transform;
    transform(0, 0) = transform(1, 1) = transform(2, 2) = 2;
    transform(0, 3) = 7.5;
    transform(3, 3) = 1;
    cloud->setTransform(transform);
    cloud->meta()->setValue("dense_cloud/resolution", "0.25");
    return cloud;
}

// A triangle with texture coordinates on the given pages (bytes per page, in page order).
std::shared_ptr<MeshModel> sampleModel(const std::vector<std::pair<uint64_t, std::string>>& pages) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                              mesh_test::vertex(0, 1, 0)};
    model->mesh().faces = {mesh_test::face(0, 1, 2)};
    model->texMesh().texVertices = {{0, 0}, {1, 0}, {0, 1}};
    model->texMesh().texFaces = {MeshTexFace{{0, 1, 2}, 0}};
    for (const auto& page : pages) {
        const auto texture = std::make_shared<Texture>();
        texture->bytes = page.second;
        model->setTexture(page.first, texture);
    }
    model->meta()->setValue("model/faces", "1");
    return model;
}

// Chunk 1: sensor 3, cameras 5 and 9, group 4 holding camera 9, frames given by the caller.
std::shared_ptr<Chunk> productChunk(const std::shared_ptr<Workspace>& workspace, int frames) {
    const auto chunk = workspace->addChunkWithKey(1);
    chunk->setLabel("Products");
    const auto sensor = chunk->addSensorWithKey(3);
    sensor->setResolution(600, 400);
    const auto group = chunk->addCameraGroupWithKey(4);
    for (int f = 0; f < frames; ++f)
        chunk->addFrame();
    const auto a = chunk->addCameraWithKey(5);
    a->setLabel("a");
    a->setSensor(sensor);
    const auto b = chunk->addCameraWithKey(9);
    b->setLabel("b");
    b->setSensor(sensor);
    b->setGroup(group);
    return chunk;
}

std::vector<uint8_t> trackGreys(const PointCloud& cloud) {
    std::vector<uint8_t> greys;
    for (const PointCloudTrack& track : cloud.tracksRef()->records())
        greys.push_back(track.red);
    return greys;
}

class ArchiveProductsTest : public TempFolderTest {
protected:
    std::shared_ptr<Workspace> roundTrip(const std::shared_ptr<Workspace>& workspace,
                                         const std::string& version) {
        const std::string file = path("products.lkz");
        ProjectArchiveWriter writer;
        EXPECT_TRUE(writer.setVersion(version));
        EXPECT_TRUE(writer.save(workspace, file, nullptr)) << version;
        names_ = writer.members().names();
        doc_ = memberText(file, "doc.xml");
        const auto loaded = Workspace::create();
        ProjectArchiveReader reader(loaded);
        EXPECT_TRUE(reader.load(file, nullptr)) << version;
        return loaded;
    }

    // Loads a doc.xml with extra members from an archive of its own; null on failure.
    std::shared_ptr<Workspace> loadArchive(const std::string& doc,
                                           const std::vector<std::pair<std::string, std::string>>& members) {
        return loadCraftedArchive(path("crafted.lkz"), doc, members);
    }

    std::vector<std::string> names_;
    std::string doc_;
};

TEST_F(ArchiveProductsTest, CurrentVersionKeepsEveryProductOfAFrame) {
    const auto workspace = Workspace::create();
    const auto chunk = productChunk(workspace, 1);
    const auto frame = chunk->frameAt(0);
    const auto cloud = sampleCloud(3, 0.5f, 5, 9);
    cloud->setGroupPoints(4, pointsOf({{1, 1, 1, PointCloud::Valid, 2}}));
    cloud->setProjections(7, projectionsOf({}));  // empty: no member, no element
    cloud->meta()->setValue("match/keypoints", "4000");
    frame->setPointCloud(cloud);

    const auto depthMaps = DepthMaps::create();
    const auto depth = std::make_shared<DepthMap>();
    depth->data = kExrBytes;
    // The calibration of the 2 x 2 depths the map holds.
    depth->calibration = initCalibration(Calibration::Frame, 2, 2);
    depth->calibration.k1 = 0.125;
    depthMaps->setDepthMap(9, depth);
    const auto unknown = std::make_shared<DepthMap>();
    unknown->data = "raw depths";
    depthMaps->setDepthMap(5, unknown);
    depthMaps->meta()->setValue("depth/depth_downscale", "4");
    frame->setDepthMaps(depthMaps);
    frame->setDenseCloud(sampleDenseCloud());
    frame->setModel(sampleModel({{0, kJpegBytes}, {1, kBmpBytes}, {2, std::string()}, {3, kJpegBytes}}));

    const auto loaded = roundTrip(workspace, "1.1.0");
    EXPECT_EQ(names_,
              (std::vector<std::string>{"tracks0.ply", "points0.ply", "points1.ply", "projections0.ply",
                                        "projections1.ply", "depth0", "depth1.exr", "dense_points0.oct",
                                        "model0.ply", "model0_0.jpg", "model0_1", "model0_3.jpg"}));
    EXPECT_NE(doc_.find("<points group_id=\"4\" path=\"points1.ply\"/>"), std::string::npos) << doc_;
    EXPECT_NE(doc_.find("<texture path=\"model0_3.jpg\" id=\"3\"/>"), std::string::npos) << doc_;
    ASSERT_EQ(loaded->chunks().size(), 1u);
    const auto back = loaded->chunks()[0]->frameAt(0);

    const auto cloudBack = back->pointCloud();
    ASSERT_TRUE(cloudBack);
    EXPECT_EQ(trackGreys(*cloudBack), (std::vector<uint8_t>{0, 1, 2}));
    ASSERT_EQ(cloudBack->pointsRef()->records().size(), 3u);
    EXPECT_EQ(cloudBack->pointsRef()->records()[2].x, 2.5f);
    ASSERT_TRUE(cloudBack->groupPointsRef(4));
    EXPECT_EQ(cloudBack->groupPointsRef(4)->records()[0].track, 2u);
    EXPECT_EQ(cloudBack->cameraKeys(), (std::set<int32_t>{5, 9}));
    EXPECT_EQ(cloudBack->projectionsRef(9)->records()[1].y, 5.5f);
    EXPECT_EQ(cloudBack->meta()->value("match/keypoints", ""), "4000");

    const auto depthBack = back->depthMaps();
    ASSERT_TRUE(depthBack);
    ASSERT_TRUE(depthBack->find(9) && depthBack->find(5));
    EXPECT_EQ(depthBack->find(9)->data, kExrBytes);
    EXPECT_EQ(depthBack->find(9)->origin, "member depth1.exr of " + path("products.lkz"));
    EXPECT_EQ(depthBack->find(9)->calibration, depth->calibration);
    EXPECT_EQ(depthBack->find(5)->data, "raw depths");
    EXPECT_EQ(depthBack->meta()->value("depth/depth_downscale", ""), "4");

    const auto denseBack = back->denseCloud();
    ASSERT_TRUE(denseBack);
    EXPECT_EQ(denseBack->pointCount(), 3u);
    EXPECT_EQ(denseBack->transform()(0, 3), 7.5);
    EXPECT_EQ(denseBack->meta()->value("dense_cloud/resolution", ""), "0.25");

    const auto modelBack = back->model();
    ASSERT_TRUE(modelBack);
    EXPECT_EQ(modelBack->mesh().faces.size(), 1u);
    EXPECT_EQ(modelBack->textureIndices(), (std::set<uint64_t>{0, 1, 3}));
    EXPECT_EQ(modelBack->texture(1)->bytes, kBmpBytes);
    EXPECT_EQ(modelBack->meta()->value("model/faces", ""), "1");
}

TEST_F(ArchiveProductsTest, SinglePageIsNamedWithoutIndex) {
    const auto workspace = Workspace::create();
    productChunk(workspace, 1)->frameAt(0)->setModel(sampleModel({{0, kJpegBytes}}));
    const auto loaded = roundTrip(workspace, "1.1.0");
    EXPECT_EQ(names_, (std::vector<std::string>{"model0.ply", "model0.jpg"}));
    EXPECT_NE(doc_.find("<texture path=\"model0.jpg\"/>"), std::string::npos) << doc_;
    EXPECT_EQ(loaded->chunks()[0]->frameAt(0)->model()->texture(0)->bytes, kJpegBytes);
}

// A valid page of more pixels than an image may have (a 140 KB file of zeros that would decode to
// gigabytes) is refused without being decoded, by the member's name; the project opens with the
// model, its page refused.
TEST_F(ArchiveProductsTest, PagePastThePixelBoundIsLeftOutByName) {
    const auto workspace = Workspace::create();
    productChunk(workspace, 1)->frameAt(0)->setModel(sampleModel({{0, blank_png::blankPng(32769, 32768)}}));
    testing::internal::CaptureStdout();
    const auto loaded = roundTrip(workspace, "1.1.0");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(names_, (std::vector<std::string>{"model0.ply", "model0.png"}));
    const std::string reason = "32769 x 32768 pixels, more than the 1073741824 an image may have";
    EXPECT_EQ(printed, "can't load texture page: " + path("products.lkz") + ": member model0.png: " + reason + "\n");
    ASSERT_EQ(loaded->chunks().size(), 1u);
    const std::shared_ptr<MeshModel> model = loaded->chunks()[0]->frameAt(0)->model();
    ASSERT_TRUE(model) << "the model is kept, its page refused";
    EXPECT_EQ(model->texture(0)->bytes, blank_png::blankPng(32769, 32768));
    EXPECT_EQ(model->texture(0)->decodeFault(), "member model0.png of " + path("products.lkz") + ": " + reason);
}

// A page holding a float image (a depth map's OpenEXR) is no texture to show or export: it is
// refused naming its member, as a depth map holding a colour page is, and its model kept.
TEST_F(ArchiveProductsTest, PageOfFloatSamplesIsLeftOutByName) {
    const auto workspace = Workspace::create();
    productChunk(workspace, 1)->frameAt(0)->setModel(sampleModel({{0, kExrBytes}}));
    testing::internal::CaptureStdout();
    const auto loaded = roundTrip(workspace, "1.1.0");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(names_, (std::vector<std::string>{"model0.ply", "model0.exr"}));
    const std::string reason =
        "the file holds 1 channel of 32-bit floating-point samples, a depth image, not a texture page's colours";
    EXPECT_EQ(printed, "can't load texture page: " + path("products.lkz") + ": member model0.exr: " + reason + "\n");
    ASSERT_EQ(loaded->chunks().size(), 1u);
    const std::shared_ptr<MeshModel> model = loaded->chunks()[0]->frameAt(0)->model();
    ASSERT_TRUE(model) << "the model is kept, its page refused";
    EXPECT_FALSE(model->texture(0)->decodes());
    EXPECT_EQ(model->texture(0)->decodeFault(), "member model0.exr of " + path("products.lkz") + ": " + reason);
}

TEST_F(ArchiveProductsTest, CloudWithEmptyTracksReadsBackAsNone) {
    const auto workspace = Workspace::create();
    const auto chunk = productChunk(workspace, 1);
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setProjections(5, projectionsOf({{1, 2, 0}}));
    chunk->frameAt(0)->setPointCloud(cloud);
    const auto loaded = roundTrip(workspace, "1.1.0");
    EXPECT_NE(doc_.find("<point_cloud>"), std::string::npos) << doc_;
    EXPECT_EQ(doc_.find("<tracks"), std::string::npos) << doc_;
    EXPECT_FALSE(loaded->chunks()[0]->frameAt(0)->pointCloud());
}

// Versions before the current one merge the frames' clouds into one chunk-level cloud and keep
// the other products per frame in chunk-level elements.
TEST_F(ArchiveProductsTest, OlderVersionsMergeCloudsAndSplitThemBack) {
    const auto workspace = Workspace::create();
    const auto chunk = productChunk(workspace, 3);
    chunk->frameAt(0)->setPointCloud(sampleCloud(3, 0, 5, 9));
    chunk->frameAt(1)->setPointCloud(sampleCloud(2, 100, 5, 9));
    const auto depthMaps = DepthMaps::create();
    const auto depth = std::make_shared<DepthMap>();
    depth->data = kExrBytes;
    depthMaps->setDepthMap(5, depth);
    chunk->frameAt(1)->setDepthMaps(depthMaps);
    chunk->frameAt(2)->setDenseCloud(sampleDenseCloud());
    chunk->frameAt(0)->setModel(sampleModel({}));

    const auto loaded = roundTrip(workspace, "1.0.0");
    EXPECT_EQ(names_, (std::vector<std::string>{"points0.ply", "projections0.ply", "projections1.ply",
                                                "depth0.exr", "dense_points0.oct", "model0.ply"}));
    const auto back = loaded->chunks()[0];
    ASSERT_EQ(back->frameCount(), 3u);
    const auto first = back->frameAt(0)->pointCloud();
    const auto second = back->frameAt(1)->pointCloud();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(trackGreys(*first), (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(trackGreys(*second), (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(second->pointsRef()->records()[1].x, 101.0f);
    ASSERT_EQ(back->cameraAt(1)->label(), "b");
    const auto seenByB = second->projectionsRef(back->cameraAt(1)->key());
    ASSERT_TRUE(seenByB);
    EXPECT_EQ(seenByB->records()[1].y, 105.0f);
    EXPECT_FALSE(back->frameAt(2)->pointCloud());
    EXPECT_FALSE(back->frameAt(0)->depthMaps());
    ASSERT_TRUE(back->frameAt(1)->depthMaps());
    EXPECT_EQ(back->frameAt(1)->depthMaps()->find(back->cameraAt(0)->key())->data, kExrBytes);
    EXPECT_FALSE(back->frameAt(1)->denseCloud());
    ASSERT_TRUE(back->frameAt(2)->denseCloud());
    EXPECT_EQ(back->frameAt(2)->denseCloud()->pointCount(), 3u);
    EXPECT_TRUE(back->frameAt(0)->model());
    EXPECT_FALSE(back->frameAt(1)->model());

    // "0.9.1" keeps the depth maps in the cameras' frames with their calibration; "0.8.5" keeps
    // only frame 0's model.
    // ("0.9.0" carries that calibration in the camera element).
    depth->calibration = initCalibration(Calibration::Frame, 2, 2);
    depth->calibration.k2 = -0.5;
    for (const char* version : {"0.9.1", "0.9.0"}) {
        const auto old = roundTrip(workspace, version)->chunks()[0];
        const int32_t a = old->cameraAt(0)->key();
        ASSERT_TRUE(old->frameAt(1)->depthMaps() && old->frameAt(1)->depthMaps()->find(a)) << version;
        EXPECT_EQ(old->frameAt(1)->depthMaps()->find(a)->calibration.k2, -0.5) << version;
        EXPECT_EQ(old->frameAt(1)->depthMaps()->find(a)->calibration.width, 2u) << version;
        EXPECT_EQ(old->frameAt(1)->depthMaps()->find(a)->data, kExrBytes) << version;
        EXPECT_FALSE(old->frameAt(0)->depthMaps()) << version;
        EXPECT_FALSE(old->frameAt(1)->denseCloud()) << version;
    }
    // Cameras without a photo are left out of the photo set, and so are their projections.
    chunk->frameAt(0)->clearModel();
    chunk->frameAt(1)->setModel(sampleModel({}));
    const auto photo = std::make_shared<Photo>();
    photo->setPath(path("a.jpg"));
    chunk->frameAt(0)->matchingCamera(chunk->camera(5))->setPhoto(photo);
    const auto oldest = roundTrip(workspace, "0.8.5")->chunks()[0];
    EXPECT_EQ(doc_.find("<model"), std::string::npos) << doc_;
    EXPECT_EQ(names_, (std::vector<std::string>{"points0.ply", "projections0.ply"}));
    ASSERT_EQ(oldest->cameraCount(), 1u);
    EXPECT_TRUE(oldest->frameAt(0)->pointCloud());
}

TEST_F(ArchiveProductsTest, ReaderAcceptsOlderNamesAndRefusesUnknownCameras) {
    std::ostringstream tracks;
    writeTrackColorsPly(tracksOf({{1, 2, 3}}).get(), nullptr, tracks);
    std::ostringstream projections;
    writeProjectionsPly(projectionsOf({{4, 5, 0}}).get(), projections);
    const std::string cameras = "<cameras><camera id=\"5\" label=\"a\"/></cameras>";
    const std::string frameStart = "<frames><frame id=\"0\">";
    // The older names and forms belong to documents of the older versions.
    const auto doc = [&](const std::string& products) {
        return "<document version=\"1.0.0\"><chunks><chunk id=\"1\">" + cameras + frameStart + products +
               "</frame></frames></chunk></chunks></document>";
    };
    const std::vector<std::pair<std::string, std::string>> members = {
        {"t.ply", tracks.str()}, {"p.ply", projections.str()}, {"d.exr", kExrBytes}, {"e.exr", ""}};
    const auto loaded = loadArchive(
        doc("<point_cloud><tracks path=\"t.ply\"/><projections photo_id=\"5\" path=\"p.ply\"/></point_cloud>"
            "<depth_maps><depth_map photo_id=\"5\" path=\"d.exr\"/></depth_maps>"
            "<dense_cloud/>"),
        members);
    ASSERT_TRUE(loaded);
    const auto frame = loaded->chunks()[0]->frameAt(0);
    ASSERT_TRUE(frame->pointCloud());
    EXPECT_EQ(frame->pointCloud()->projectionsRef(5)->records()[0].x, 4.0f);
    ASSERT_TRUE(frame->depthMaps());
    EXPECT_EQ(frame->depthMaps()->find(5)->data, kExrBytes);
    EXPECT_FALSE(frame->denseCloud());  // no "points"
    EXPECT_FALSE(frame->model());
    // Members doc.xml names must be there and hold bytes, depth maps too; a product whose member
    // does not is left out, with the line that says so.
    testing::internal::CaptureStdout();
    const auto withoutModel =
        loadArchive(doc("<model><texture path=\"x\"/><mesh path=\"m.ply\"/></model>"), members);
    const auto withoutTiePoints =
        loadArchive(doc("<point_cloud><tracks path=\"e.exr\"/></point_cloud>"), members);
    const auto withoutDepthMap =
        loadArchive(doc("<depth_maps><depth_map photo_id=\"5\" path=\"e.exr\"/></depth_maps>"), members);
    // A cloud is stored in one of its two forms: another member is no cloud, not an empty one.
    const auto withoutDenseCloud =
        loadArchive(doc("<dense_cloud><points path=\"d.exr\"/></dense_cloud>"), members);
    const std::string crafted = path("crafted.lkz") + ": ";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load model: " + crafted + "member m.ply is missing\ncan't load tie points: " + crafted +
                  "member e.exr is empty\ncan't load depth map: " + crafted +
                  "member e.exr is empty\ncan't load dense cloud: " + crafted + "member d.exr is damaged\n");
    ASSERT_TRUE(withoutModel && withoutTiePoints && withoutDepthMap && withoutDenseCloud);
    EXPECT_FALSE(withoutDenseCloud->chunks()[0]->frameAt(0)->denseCloud());
    EXPECT_FALSE(withoutDepthMap->chunks()[0]->frameAt(0)->depthMaps()->containsKey(5));
    EXPECT_FALSE(withoutModel->chunks()[0]->frameAt(0)->model());
    EXPECT_FALSE(withoutTiePoints->chunks()[0]->frameAt(0)->pointCloud());

    for (const std::string& products :
         {std::string("<point_cloud><tracks path=\"t.ply\"/><projections camera_id=\"6\" "
                      "path=\"p.ply\"/></point_cloud>"),
          std::string("<depth_maps><depth_map camera_id=\"6\" path=\"d\"/></depth_maps>"),
          std::string("<model><texture path=\"x\"/></model>")})
        EXPECT_FALSE(loadArchive(doc(products), members)) << products;
}

TEST_F(ArchiveProductsTest, ForgedMembersFailCleanly) {
    std::ostringstream legacy;
    const auto tracks = tracksOf({{1, 1, 1}, {2, 2, 2}});
    const auto points = pointsOf({{0, 0, 0, 1, 0}, {1, 1, 1, 1, 1}});
    // Every track in one far frame index, then tracks of two frames of which one is too high.
    const std::vector<uint32_t> far = {2000000000u, 2000000000u};
    ASSERT_TRUE(writeLegacyPointsPly(tracks.get(), points.get(), nullptr, legacy, &far));
    std::ostringstream mixed;
    const std::vector<uint32_t> twoFrames = {0, 2000000000u};
    ASSERT_TRUE(writeLegacyPointsPly(tracks.get(), points.get(), nullptr, mixed, &twoFrames));
    // Two frames, made by the dense cloud's per-frame children.
    const std::string doc =
        "<document version=\"1.0.0\"><chunk><point_cloud><points path=\"m.ply\"/>"
        "</point_cloud><dense_cloud><frame/><frame/></dense_cloud></chunk></document>";
    auto loaded = loadArchive(doc, {{"m.ply", legacy.str()}});
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->chunks()[0]->frameCount(), 2u);
    EXPECT_FALSE(loaded->chunks()[0]->frameAt(0)->pointCloud());
    EXPECT_FALSE(loaded->chunks()[0]->frameAt(1)->pointCloud());
    loaded = loadArchive(doc, {{"m.ply", mixed.str()}});
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->chunks()[0]->frameCount(), 2u);
    EXPECT_TRUE(loaded->chunks()[0]->frameAt(0)->pointCloud()) << "its track is in range";
    EXPECT_FALSE(loaded->chunks()[0]->frameAt(1)->pointCloud());

    // A header promising more vertices than the member holds, and a member cut short.
    std::string huge = legacy.str();
    const size_t count = huge.find("vertex 2");
    huge.replace(count, 8, "vertex 2000000000");
    const std::string cut = legacy.str().substr(0, legacy.str().size() - 5);
    for (const std::string& bytes : {huge, cut}) {
        testing::internal::CaptureStdout();
        loaded = loadArchive(doc, {{"m.ply", bytes}});
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't load tie points: " + path("crafted.lkz") + ": member m.ply is damaged\n");
        ASSERT_TRUE(loaded) << "the tie points are left out";
        EXPECT_FALSE(loaded->chunks()[0]->frameAt(0)->pointCloud());
        EXPECT_FALSE(loaded->chunks()[0]->frameAt(1)->pointCloud());
    }
}

}  // namespace
