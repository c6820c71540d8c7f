#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/images/stored_images.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/image.h"
#include "project/archive_legacy_members.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"

namespace {

std::string floats(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(&bytes[0], values.data(), bytes.size());
    return bytes;
}

std::string indices(const std::vector<uint32_t>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(&bytes[0], values.data(), bytes.size());
    return bytes;
}

const std::string kThreePoints = floats({1, 2, 3, 4, 5, 6, 7, 8, 9});

bool readPts(const std::string& bytes, PointCloud& cloud) {
    std::istringstream in(bytes);
    return readPointSetPts(cloud, in, bytes.size());
}

TEST(PointSetMemberTest, ReadsPointsAfterTheHeader) {
    PointCloud cloud;
    ASSERT_TRUE(readPts("comment\nnofpoints 7\nnofpoints 3\ndata\n" + kThreePoints, cloud));
    const auto& points = cloud.pointsRef()->records();
    ASSERT_EQ(points.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(points[i].track, i);
        EXPECT_EQ(points[i].flags, uint32_t(PointCloud::Valid));
        EXPECT_EQ(points[i].x, 1.0f + 3 * i);
        EXPECT_EQ(cloud.tracksRef()->records()[i].green, 255);
    }
}

TEST(PointSetMemberTest, RefusesBrokenHeadersAndCountsBeyondTheData) {
    const std::string longLine(100, 'x');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"data line ending in a carriage return", "nofpoints 3\ndata\r\n" + kThreePoints},
        {"no count", "data\n" + kThreePoints},
        {"count -1", "nofpoints -1\ndata\n" + kThreePoints},
        {"line of 100 characters", longLine + "\nnofpoints 3\ndata\n" + kThreePoints},
        {"one byte short", "nofpoints 3\ndata\n" + kThreePoints.substr(1)},
        {"count far beyond the bytes", "nofpoints 2000000000\ndata\n" + kThreePoints},
    };
    for (const auto& c : cases) {
        PointCloud cloud;
        EXPECT_FALSE(readPts(c.bytes, cloud)) << c.what;
        EXPECT_FALSE(cloud.pointsRef()) << c.what;
    }
    PointCloud cloud;
    EXPECT_TRUE(readPts(std::string(99, 'y') + "\nnofpoints 3\ndata\n" + kThreePoints, cloud))
        << "99 characters";
}

TEST(ProjectionIdsMemberTest, ProjectsListedPointsInFileOrder) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(100, 100);
    Calibration calibration = initCalibration(Calibration::Frame, 100, 100);
    calibration.fx = calibration.fy = 100;
    sensor->setCalibration(calibration);
    const auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    matrix4d pose;
    pose(0, 0) = pose(1, 1) = pose(2, 2) = pose(3, 3) = 1;
    pose(2, 3) = -10;
    camera->setTransform(pose);

    PointCloud cloud;
    std::istringstream none(indices({0}));
    EXPECT_FALSE(readProjectionIds(cloud, *camera, none, 4)) << "a cloud without points";
    std::string pts = "nofpoints 5\ndata\n";
    for (int i = 0; i < 5; ++i)
        pts += floats({float(i), 0, 0});
    ASSERT_TRUE(readPts(pts, cloud));
    const std::string list = indices({0, 7, 1});
    std::istringstream in(list);
    ASSERT_TRUE(readProjectionIds(cloud, *camera, in, list.size()));
    const auto& projections = cloud.projectionsRef(camera->key())->records();
    ASSERT_EQ(projections.size(), 2u);
    EXPECT_EQ(projections[0].track, 0u);
    EXPECT_EQ(projections[1].track, 1u);
    EXPECT_NEAR(projections[1].x - projections[0].x, 10.0, 1e-4);

    std::istringstream six(indices({4, 0}).substr(0, 6));
    ASSERT_TRUE(readProjectionIds(cloud, *camera, six, 6));
    EXPECT_EQ(cloud.projectionsRef(camera->key())->records().size(), 1u);
    std::istringstream cut(indices({4}));
    EXPECT_FALSE(readProjectionIds(cloud, *camera, cut, 8)) << "shorter than its size";
}

std::vector<unsigned char> maskPixels(const Mask& mask) {
    std::unique_ptr<image<unsigned char>> pixels(mask.decodeImage());
    std::vector<unsigned char> values;
    for (uint64_t y = 0; pixels && y < pixels->height; ++y)
        values.insert(values.end(), pixels->row(y), pixels->row(y) + pixels->width);
    return values;
}

TEST(ContourMemberTest, ReadsWritesAndFillsContours) {
    std::istringstream text("2\n4\n2.0 2.0\n12.0 2.0\n12.0 12.0\n2.0 12.0\n3\n1 1\n2");
    std::vector<ContourPolygon> contours;
    ASSERT_TRUE(readContours(text, contours));
    ASSERT_EQ(contours.size(), 1u) << "the unfinished second contour is left out";
    std::ostringstream out;
    ASSERT_TRUE(writeContours(contours, out));
    EXPECT_EQ(out.str(), "1\n4\n2.0 2.0\n12.0 2.0\n12.0 12.0\n2.0 12.0\n");
    std::istringstream bad;
    bad.setstate(std::ios::badbit);
    std::vector<ContourPolygon> none = contours;
    EXPECT_FALSE(readContours(bad, none));
    EXPECT_TRUE(none.empty());

    // The square covers pixels 2 to 11 of a 16 x 16 image.
    for (const bool masked : {true, false}) {
        const auto mask = maskFromContours({contours[0]}, 16, 16, masked);
        ASSERT_TRUE(mask);
        const std::vector<unsigned char> pixels = maskPixels(*mask);
        ASSERT_EQ(pixels.size(), 256u);
        const unsigned char inside = masked ? 0 : 255;
        EXPECT_EQ(pixels[2 * 16 + 2], inside);
        EXPECT_EQ(pixels[11 * 16 + 11], inside);
        EXPECT_EQ(pixels[1 * 16 + 2], 255 - inside);
        EXPECT_EQ(pixels[11 * 16 + 12], 255 - inside);
        // The outline of the masked square comes back from the mask.
        if (masked) {
            EXPECT_EQ(contoursFromMask(*mask).size(), 1u);
        }
    }
}

class LegacyArchiveTest : public TempFolderTest {
protected:
    std::shared_ptr<Workspace> loadArchive(const std::string& doc,
                                           const std::vector<std::pair<std::string, std::string>>& members) {
        return loadCraftedArchive(path("old.lkz"), doc, members);
    }
};

TEST(ContourMemberTest, WritesCountsAndOneDecimalFixedPoints) {
    const struct {
        std::vector<ContourPolygon> contours;
        std::string text;
    } cases[] = {
        {{{{0, 1.5f}, {3, 4}}, {{7.2f, 8}}}, "2\n2\n0.0 1.5\n3.0 4.0\n1\n7.2 8.0\n"},
        {{}, "0\n"},
        {{{}}, "1\n0\n"},
        // Never in exponent form, also for large values; one digit after the point.
        {{{{1e9f, -2.25f}}}, "1\n1\n1000000000.0 -2.2\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        EXPECT_TRUE(writeContours(c.contours, out));
        EXPECT_EQ(out.str(), c.text);
    }
    // A stream already failed: false, and nothing reaches it once it is good again.
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(writeContours(cases[0].contours, failed));
    failed.clear();
    EXPECT_EQ(failed.str(), "");
}

// The oldest layout: document-level photos and a "structure" whose cameras carry their poses and
// index lists.
TEST_F(LegacyArchiveTest, OldPointCloudWithCamerasAndPointSets) {
    std::string pts = "nofpoints 3\ndata\n" + floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string doc =
        "<document version=\"0.6.0\"><photo id=\"0\" label=\"a\"/><photo id=\"1\" label=\"b\"/>"
        "<photo id=\"2\" label=\"c\"/><structure><points path=\"s.pts\"/><camera photo=\"2\"/>"
        "<camera photo=\"0\"><R>1 0 0 0 1 0 0 0 1</R><t>0 0 5</t><point_indices path=\"a.ids\"/></camera>"
        "<camera photo_id=\"1\"><P>1000 0.5 320 0 0 1010 240 0 0 0 1 0</P><R>1 0 0 0 1 0 0 0 1</R><t>1 0 "
        "5</t>"
        "<K>0.1 0.2 0.3 0.4</K><point_indices path=\"b.ids\"/></camera></structure></document>";
    const auto loaded =
        loadArchive(doc, {{"s.pts", pts}, {"a.ids", indices({0, 1, 2})}, {"b.ids", indices({0, 9, 1, 2})}});
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->chunks().size(), 1u);
    const auto chunk = loaded->chunks()[0];
    ASSERT_EQ(chunk->cameraCount(), 3u);
    const auto a = chunk->cameraAt(0);
    const auto b = chunk->cameraAt(1);
    EXPECT_TRUE(a->aligned());
    EXPECT_EQ(a->transform()(2, 3), -5.0);
    EXPECT_EQ(b->transform()(0, 3), -1.0) << "R and t win over P";
    EXPECT_FALSE(chunk->cameraAt(2)->aligned()) << "no pose leaves the camera unaligned";
    ASSERT_TRUE(b->sensor());
    const Calibration calibration = b->sensor()->calibration();
    EXPECT_NEAR(calibration.fx, 1000, 1e-9);
    EXPECT_NEAR(calibration.fy, 1010, 1e-9);
    EXPECT_NEAR(calibration.skew, 0.5, 1e-9);
    EXPECT_NEAR(calibration.cy, 240, 1e-9);
    EXPECT_EQ(calibration.p2, 0.4);
    const auto cloud = chunk->frameAt(0)->pointCloud();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->projectionsRef(a->key())->records().size(), 3u);
    EXPECT_EQ(cloud->projectionsRef(b->key())->records().size(), 3u) << "index 9 is past the points";

    // A huge count in the point set leaves the tie points out; a camera without an id fails the load.
    const auto withoutTiePoints =
        loadArchive(doc, {{"s.pts", "nofpoints 2000000000\ndata\n" + floats({1, 2, 3})}});
    ASSERT_TRUE(withoutTiePoints);
    const auto same = withoutTiePoints->chunks()[0];
    EXPECT_EQ(same->cameraCount(), chunk->cameraCount());
    for (size_t f = 0; f < same->frameCount(); ++f)
        EXPECT_FALSE(same->frameAt(f)->pointCloud());
    std::string noId = doc;
    noId.replace(noId.find("<camera photo=\"2\"/>"), 19, "<camera/>");
    EXPECT_FALSE(loadArchive(noId, {{"s.pts", pts}}));
}

TEST_F(LegacyArchiveTest, PhotoSetRecordsOfOlderDocuments) {
    const std::string doc =
        "<document version=\"0.8.5\"><chunk label=\"C\"><photo_set>"
        "<photo id=\"3\" enabled=\"yes\"><flags active=\"no\"/><location path=\"img/x.jpg\" "
        "image_index=\"2\"/>"
        "<meta name=\"width\" value=\"16\"/><meta name=\"height\" value=\"16\"/>"
        "<A>1000 0.5 320 0 1010 240 0 0 1</A><K>0.1 0 0 0</K>"
        "<transform class=\"optimized\">1 0 0 4 0 1 0 0 0 0 1 0 0 0 0 1</transform>"
        "<transform>1 0 0 2 0 1 0 0 0 0 1 0 0 0 0 1</transform>"
        "<contour path=\"photo0.contour\" strip=\"interior\"/></photo>"
        "<camera id=\"4\" label=\"kept\"><contour path=\"photo1.contour\"/></camera>"
        "</photo_set></chunk></document>";
    const std::string square = "1\n4\n2.0 2.0\n12.0 2.0\n12.0 12.0\n2.0 12.0\n";
    const auto loaded = loadArchive(doc, {{"photo0.contour", square}, {"photo1.contour", square}});
    ASSERT_TRUE(loaded);
    const auto chunk = loaded->chunks()[0];
    ASSERT_EQ(chunk->cameraCount(), 2u);
    std::shared_ptr<CameraBase> photo = chunk->cameraAt(0);
    std::shared_ptr<CameraBase> bare = chunk->cameraAt(1);
    if (photo->label() == "kept")
        std::swap(photo, bare);
    EXPECT_EQ(photo->label(), "x.jpg [3]");
    EXPECT_FALSE(photo->enabled());
    EXPECT_EQ(photo->transform()(0, 3), 4.0) << "the optimized transform wins";
    ASSERT_TRUE(photo->sensor());
    EXPECT_EQ(photo->sensor()->userCalibration.fx, 1000);
    EXPECT_EQ(photo->sensor()->userCalibration.skew, 0.5);
    EXPECT_EQ(photo->sensor()->userCalibration.fy, 1010);
    EXPECT_EQ(photo->sensor()->userCalibration.cy, 240);
    EXPECT_EQ(photo->sensor()->userCalibration.k1, 0.1);
    const auto frame = chunk->frameAt(0);
    const auto perFrame = frame->matchingCamera(photo);
    ASSERT_TRUE(perFrame->photo());
    EXPECT_EQ(perFrame->photo()->layer(), 2);
    EXPECT_EQ(perFrame->photo()->meta()->value("File/ImageWidth", ""), "16");
    ASSERT_TRUE(perFrame->mask());
    const std::vector<unsigned char> pixels = maskPixels(*perFrame->mask());
    ASSERT_EQ(pixels.size(), 256u);
    EXPECT_EQ(pixels[5 * 16 + 5], 0) << "interior strip: the contours are masked";
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(bare->label(), "kept");
    EXPECT_FALSE(frame->matchingCamera(bare)->photo());
    EXPECT_FALSE(frame->matchingCamera(bare)->mask()) << "no size, no mask";

    EXPECT_FALSE(loadArchive(
        "<document version=\"0.8.5\"><chunk><photo_set><photo/></photo_set></chunk></document>", {}));
}

TEST_F(LegacyArchiveTest, OldestVersionWritesPhotoSetAndContours) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(16, 16);
    Calibration user = initCalibration(Calibration::Frame, 16, 16);
    user.k1 = 0.25;
    sensor->setUserCalibration(user);
    const auto frame = chunk->frameCount() > 0 ? chunk->frameAt(0) : chunk->addFrame();
    const auto camera = chunk->addCamera();
    camera->setSensor(sensor);
    const auto photo = std::make_shared<Photo>();
    photo->setPath(path("shots/p.jpg"));
    photo->setLayer(2);
    const auto perFrame = frame->matchingCamera(camera);
    perFrame->setPhoto(photo);
    const auto mask = maskFromContours({{{2, 2}, {12, 2}, {12, 12}, {2, 12}}}, 16, 16, true);
    perFrame->setMask(mask);
    chunk->addCamera()->setSensor(sensor);  // without a photo: not written

    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("0.8.5"));
    writer.setAbsolutePaths(true);
    const std::string file = path("oldest.lkz");
    ASSERT_TRUE(writer.save(workspace, file, nullptr));
    const std::string doc = memberText(file, "doc.xml");
    EXPECT_NE(doc.find("<location path=\"shots/p.jpg\" image_index=\"2\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<contour path=\"photo0.contour\" strip=\"interior\"/>"), std::string::npos) << doc;
    EXPECT_EQ(memberText(file, "photo0.contour").substr(0, 4), "1\n4\n");

    const auto loaded = Workspace::create();
    ProjectArchiveReader reader(loaded);
    ASSERT_TRUE(reader.load(file, nullptr));
    const auto back = loaded->chunks()[0];
    ASSERT_EQ(back->cameraCount(), 1u);
    const auto backCamera = back->frameAt(0)->matchingCamera(back->cameraAt(0));
    ASSERT_TRUE(backCamera->photo() && backCamera->mask());
    EXPECT_EQ(backCamera->photo()->path(), path("shots/p.jpg"));
    EXPECT_EQ(maskPixels(*backCamera->mask()), maskPixels(*mask));
    EXPECT_EQ(back->cameraAt(0)->sensor()->userCalibration.k1, 0.25);
}

}  // namespace
