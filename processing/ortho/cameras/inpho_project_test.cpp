/*
 * Compares the project file with a complete golden text for one scene and searches for single
 * lines where only one rule is at stake. Most tests build a Scene, give its cameras photos and,
 * for terrain heights, tie points and projections, then write with a fixed date so that the output
 * is repeatable. The order of preparation matters: photos go to the cameras present at that
 * moment, and projections belong to the cloud that setPoints() has just installed. makeUniqueName
 * is also tested directly, without a scene.
 */
#include "processing/ortho/cameras/inpho_project.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/photos/photo.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "processing/ortho/cameras/camera_export_test_scene.h"

namespace {

using camera_export_test::Scene;

// The weekday is set by hand because nothing here derives it from the date; 18 December 2026 is a
// Friday, day 5 counted from Sunday. Hour, minute and second have one digit each, which makes the
// zero padding visible.
std::tm fixedDate() {
    std::tm t{};
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 18, t.tm_wday = 5, t.tm_hour = 9, t.tm_min = 8,
    t.tm_sec = 7;
    return t;
}

// Call this after the last camera has been added: the writer leaves out cameras without a photo.
// The path carries the camera's index, so the output shows which camera a block came from.
void givePhotos(Scene& scene) {
    for (std::size_t i = 0; i < scene.frame->cameraCount(); ++i) {
        auto photo = std::make_shared<Photo>();
        photo->setPath("photos/img" + std::to_string(i) + ".jpg");
        scene.frame->cameraAt(i)->setPhoto(photo);
    }
}

// The records are x, y and track. They must be listed by ascending track, read as unsigned,
// because the writer searches the points in one direction only.
std::shared_ptr<PointCloud::Projections> projectionsOf(const std::vector<PointCloudProjection>& list) {
    auto part = std::make_shared<PointCloud::Projections>();
    part->records() = list;
    return part;
}

// Installs a new cloud in the frame, so projections set earlier are no longer found there; set the
// points first. The records are x, y, z, flags and track, with bit 0 of flags marking a valid
// point.
void setPoints(Scene& scene, const std::vector<PointCloudPoint>& records) {
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    points->records() = records;
    cloud->setPoints(points);
    scene.frame->setPointCloud(cloud);
}

std::string written(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world = nullptr,
                    bool expected = true) {
    std::ostringstream out;
    EXPECT_EQ(writeCamerasInpho(chunk, world, out, fixedDate()), expected);
    return out.str();
}

// The raw string begins right after the parenthesis, so there is no blank first line, and it ends
// with a line feed as the file does. Spacing is significant throughout. The pixel size is 1/60 mm,
// from 3000 pixels of focal length over 50 mm.
const char* const kGolden = R"($PROJECT 5.0.0
  $STARTING_DATE : Fri Dec 18 09:08:07 2026
  $LAST_CHANGE : Fri Dec 18 09:08:07 2026
  $LINEAR_UNITS_OF_OBJECT : m
  $LINEAR_UNITS_OF_IMAGE : mm
  $ANGULAR_UNITS : deg
$END
$AAT
$END
$PHOTO
  $PHOTO_NUM : nadir_photo_16ch
  $PHOTO_FILE : photos/img0.jpg
  $CAMERA_ID : Main_camera
  $TERRAIN_HEIGHT : 3.0000000000000000
  $PIXEL_SIZE : 0.0166666666666667
  $SCAN_POS : 0
  $IO_PARS : 2 2
  $IO_STAT : manual
  $EXT_ORI : 09:08:07 18/12/2026
        50.0000000000000000    100.0000000000000000   200.0000000000000000       50.0000000000000000
      1.0000000000000000      0.0000000000000000      0.0000000000000000
      0.0000000000000000      1.0000000000000000      0.0000000000000000
      0.0000000000000000      0.0000000000000000      1.0000000000000000
$END
$PHOTO
  $PHOTO_NUM : turned_photo_17ch
  $PHOTO_FILE : photos/img2.jpg
  $CAMERA_ID : Main_camera
  $TERRAIN_HEIGHT : 0.0000000000000000
  $PIXEL_SIZE : 0.0166666666666667
  $SCAN_POS : 0
  $IO_PARS : 2 2
  $IO_STAT : manual
  $EXT_ORI : 09:08:07 18/12/2026
        50.0000000000000000    110.0000000000000000   200.0000000000000000       50.0000000000000000
      0.0000000000000000      1.0000000000000000      0.0000000000000000
      -1.0000000000000000      0.0000000000000000      0.0000000000000000
      0.0000000000000000      0.0000000000000000      1.0000000000000000
$END
$CAMERA
  $TYPE : Main_camera
  $DATE : 09:08:07 18/12/2026
  $BRAND : Custom
  $KIND : CCDFrame
  $CCD_INTERIOR_ORIENTATION :
     60.0000000000000000       0.0000000000000000    2000.0000000000000000
       0.0000000000    -60.0000000000000000    1500.0000000000000000
  $CCD_COLUMNS : 4000
  $CCD_ROWS : 3000
  $PIXEL_REFERENCE : TopLeftTopLeft
  $FOCAL_LENGTH :    50.0000000000000000
  $PRINCIPAL_POINT_PPA :     0.000000     0.000000
  $DISTORTION_TYPE :  Polynomial
  $RADIAL_COEFFS :
                      0.0000000000000000             0.0000000000000000                  0.0000000000000000                  0.0000000000000000
                      0.0000000000000000             0.0000000000000000                  0.0000000000000000                  0.0000000000000000
  $DECENTRE_COEFFS :
                      0.0000000000000000             0.0000000000000000                  0.0000000000000000                  0.0000000000000000
  $GPS_ANTENNA_OFFSET :     0.000000     0.000000     0.000000
  $CAMERA_MOUNT_ROTATION :     0.000000
$END
$ADJUSTED_POINTS
$END_POINTS
)";

// The sensor has neither focal length nor pixel size: 50 mm. The nadir photo sees two valid
// points (z 2 and 4) and one invalid one; the turned photo only the invalid one, so its terrain
// height is 0. The unaligned and sensor-less cameras leave no trace.
TEST(InphoProject, StandardSceneMatchesTheGoldenFile) {
    Scene scene("Main camera");
    scene.addStandardCameras();
    givePhotos(scene);
    setPoints(scene, {{0, 0, 2, 1, 0}, {0, 0, 9, 0, 1}, {0, 0, 4, 1, 2}});
    auto cloud = scene.frame->pointCloud();
    // The last projection has the largest unsigned track and matches no point. Read as signed it
    // would be -1 and break the ascending order the search depends on.
    cloud->setProjections(scene.frame->cameraAt(0),
                          projectionsOf({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 0xFFFFFFFFu}}));
    cloud->setProjections(scene.frame->cameraAt(2), projectionsOf({{0, 0, 1}}));
    EXPECT_EQ(written(scene.chunk), kGolden);
}

TEST(InphoProject, UniqueNames) {
    std::set<std::string> used;
    // The cases share one set and build on each other, so their order is part of the test. The
    // second IMG gets _2 because the literal IMG_1 is already taken, and the empty name is
    // accepted once before it too gets a suffix.
    const std::pair<const char*, const char*> cases[] = {
        {"Main camera", "Main_camera"},
        {"Main camera", "Main_camera_1"},
        {"Main_camera", "Main_camera_2"},
        {"IMG_1", "IMG_1"},
        {"IMG", "IMG"},
        {"IMG", "IMG_2"},
        {"", ""},
        {"", "_1"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(makeUniqueName(name, used), expected) << name;
}

// A long forward search over the points: the mean of the valid points the photo sees, its Z
// taken in output coordinates.
TEST(InphoProject, TerrainHeightIsTheMeanOfTheObservedValidPoints) {
    Scene scene;
    const matrix4d T = camera_export_test::nadir({0, 0, 100});
    scene.add("a", true, &T);
    givePhotos(scene);
    std::vector<PointCloudPoint> points;
    // Track equals index, the height runs through 0 to 6, and every fifth point is invalid, so a
    // point picked by mistake tends to change the mean.
    for (uint32_t t = 0; t < 600; ++t)
        points.push_back({0, 0, float(t % 7), t % 5 == 4 ? 0u : 1u, t});
    setPoints(scene, points);
    std::vector<PointCloudProjection> seen;
    double sum = 0;
    int count = 0;
    // The gaps exercise each stride of the search: 4 to 150 needs the long jumps, 151 to 162 is
    // exactly one jump of 11. Tracks 4 and 599 are invalid and 650 lies past the last point. That
    // leaves heights 3, 3, 4, 1 and 0, a mean of 2.2.
    for (uint32_t t : {3u, 4u, 150u, 151u, 162u, 420u, 599u, 650u}) {
        seen.push_back({0, 0, t});
        if (t < 600 && t % 5 != 4)
            sum += t % 7, ++count;
    }
    seen.push_back({0, 0, 0xFFFFFFFFu});
    scene.frame->pointCloud()->setProjections(scene.frame->cameraAt(0), projectionsOf(seen));
    matrix4d shift;
    for (int i = 0; i < 4; ++i)
        shift(i, i) = 1;
    // Raises output heights by 100, so the expected value is 102.2; a height left in internal
    // coordinates would read 2.2.
    shift(2, 3) = 100;
    const WorldTransform world(shift);
    // The expected line is formatted with the writer's own settings, which avoids spelling out
    // sixteen decimals by hand.
    std::ostringstream expected;
    expected.setf(std::ios::fixed, std::ios::floatfield);
    expected.precision(16);
    expected << "  $TERRAIN_HEIGHT : " << sum / count + 100 << '\n';
    EXPECT_NE(written(scene.chunk, &world).find(expected.str()), std::string::npos) << expected.str();
}

TEST(InphoProject, NoFrameSensorAmongEnabledAlignedCamerasGivesFalse) {
    const matrix4d T = camera_export_test::nadir({0, 0, 10});
    // Each variant breaks one condition and keeps the others: 0 disables the camera, 1 leaves it
    // unaligned, 2 makes the sensor a fisheye. The text must stay empty, so not even the header
    // may have been written.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Scene scene;
        auto base = scene.add("a", true, variant == 1 ? nullptr : &T);
        if (variant == 0)
            base->setEnabled(false);
        if (variant == 2)
            scene.sensor->setType(Calibration::Fisheye);
        givePhotos(scene);
        EXPECT_EQ(written(scene.chunk, nullptr, false), "");
    }
    EXPECT_EQ(written(nullptr, nullptr, false), "");
}

// A disabled camera is not written and its own sensor gets no camera block; two sensors of one
// label get distinct identifiers, and a sensor whose camera has no photo keeps its block.
TEST(InphoProject, DisabledCamerasAndSensorBlocks) {
    Scene scene("Twin");
    const matrix4d T = camera_export_test::nadir({0, 0, 10});
    scene.add("shown", true, &T);
    auto second = scene.chunk->addSensor();
    second->setLabel("Twin");
    second->setResolution(4000, 3000);
    // Same calibration as the first sensor but a focal length of its own. No pixel size is set, so
    // the 35 is used as it stands.
    second->setUserCalibration(scene.sensor->calibration());
    second->focalLength = 35;
    scene.add("no photo", false, &T)->setSensor(second);
    auto hiddenSensor = scene.chunk->addSensor();
    hiddenSensor->setLabel("Hidden");
    hiddenSensor->setResolution(4000, 3000);
    auto hidden = scene.add("hidden", false, &T);
    hidden->setSensor(hiddenSensor);
    hidden->setEnabled(false);
    givePhotos(scene);
    // Has to follow givePhotos, which would put a photo back. Index 1 is the second camera added,
    // "no photo".
    scene.frame->cameraAt(1)->setPhoto(nullptr);
    const std::string text = written(scene.chunk);
    EXPECT_NE(text.find("  $PHOTO_NUM : shown\n"), std::string::npos);
    EXPECT_EQ(text.find("$PHOTO_NUM : no_photo"), std::string::npos);
    // Lower case searches for the camera's label, upper case for the sensor's; neither the photo
    // block nor the camera block may appear.
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("Hidden"), std::string::npos);
    EXPECT_NE(text.find("  $TYPE : Twin\n"), std::string::npos);
    // The suffix shows that both sensors were named, although the only camera of the second one is
    // not written.
    EXPECT_NE(text.find("  $TYPE : Twin_1\n"), std::string::npos);
    EXPECT_NE(text.find("  $FOCAL_LENGTH :    35.0000000000000000\n"), std::string::npos);
}

// The coordinate system is named only for a projected transform onto a geographic or projected
// system.
TEST(InphoProject, CoordinateSystemOnlyForAProjectedTransform) {
    Scene scene;
    // Read as geocentric metres, this is a point on the equator at longitude 0, at the WGS 84
    // equatorial radius, so the projected transform gets a position on the Earth's surface.
    const matrix4d T = camera_export_test::nadir({6378137, 0, 10});
    scene.add("a", true, &T);
    givePhotos(scene);
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    // Three transforms with the same identity matrix: one without a coordinate system, one onto
    // UTM, and one whose system is neither geographic nor projected. Only the second may produce
    // the entry.
    const WorldTransform plain(identity), projected(identity, utm, identity),
        local(identity, CoordinateSystem::fromEpsg(0), identity);
    EXPECT_EQ(written(scene.chunk, &plain).find("$COORDINATE_SYSTEM"), std::string::npos);
    EXPECT_EQ(written(scene.chunk, &local).find("$COORDINATE_SYSTEM"), std::string::npos);
    // The whole definition is compared, including the line break and indent between keyword and
    // text.
    EXPECT_NE(written(scene.chunk, &projected).find("  $COORDINATE_SYSTEM :\n     " + utm.toWkt() + "\n"),
              std::string::npos);
}

TEST(InphoProject, FailedStreamGivesFalse) {
    Scene scene;
    scene.addStandardCameras();
    givePhotos(scene);
    std::ostringstream failed;
    // The scene is the one exported successfully in the golden test, so the false can only come
    // from the state of the stream.
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(writeCamerasInpho(scene.chunk, nullptr, failed, fixedDate()));
}

}  // namespace
