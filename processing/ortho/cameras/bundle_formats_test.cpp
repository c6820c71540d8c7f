/*
 * Checks the bundle and tracker text writers on small chunks built in memory, with the output
 * caught in string streams. The bundle tests hang a point cloud on the scene's frame and either
 * compare lines or read the numbers back and reproject the points. The tracker tests use two
 * cameras with photo metadata and compare with text assembled from shared constants, where a fixed
 * date keeps the result repeatable. Cameras have to be added before the cloud, because projections
 * are set per camera.
 */
#include "processing/ortho/cameras/bundle_formats.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "processing/ortho/cameras/camera_export_test_scene.h"

namespace {

using camera_export_test::Scene;

std::shared_ptr<PointCloud::Projections> projectionsOf(const std::vector<PointCloudProjection>& list) {
    auto part = std::make_shared<PointCloud::Projections>();
    part->records() = list;
    return part;
}

// Tie points on the ground plane z = 0 with exact projections into every aligned camera of the
// standard scene; the unaligned camera gets a copy of the nadir camera's projections.
void addGroundPoints(Scene& scene) {
    // The track number ties the three parts together: a point record names it, the colour sits at
    // that index of the track table, and the projections repeat it.
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    const auto cameras = scene.frame->cameras();
    std::vector<std::vector<PointCloudProjection>> lists(cameras.size());
    uint32_t track = 0;
    // Three offsets by two give six points on tracks 0 to 5. The cameras stand 50 above them with
    // f = 3000 px, so one ground unit is 60 px and the point at x = 85 lies 900 px left of the
    // centre for the nadir camera at x = 100.
    for (double dx : {-20.0, 5.0, 25.0})
        for (double dy : {-10.0, 15.0}) {
            const vector3d p(105 + dx, 200 + dy, 0);
            points->records().push_back({float(p.x), float(p.y), float(p.z), 1, track});
            tracks->records().push_back({uint8_t(10 * track), 20, 30});
            for (std::size_t i = 0; i < cameras.size(); ++i) {
                const CameraBase& base = *cameras[i]->base();
                if (!base.aligned() || !base.hasSensor())
                    continue;
                const matrix4d& T = base.transform();
                // The offset from the camera centre is turned into the camera's own axes, which
                // project expects.
                const vector3d d = p - vector3d(T(0, 3), T(1, 3), T(2, 3));
                vector3d local;
                transformVector3(rotationWithoutScale(T), d, true, local);
                const auto pixel = base.calibration().project(local);
                lists[i].push_back({float(pixel.u), float(pixel.v), track});
            }
            ++track;
        }
    // Relies on the order of addStandardCameras, where index 1 is the unaligned camera, and needs
    // at least two cameras.
    lists[1] = lists[0];
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    for (std::size_t i = 0; i < cameras.size(); ++i)
        if (!lists[i].empty())
            cloud->setProjections(cameras[i], projectionsOf(lists[i]));
    scene.frame->setPointCloud(cloud);
}

// A final newline yields no extra entry, so the size equals the number of written lines, blank
// ones included.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST(BundleFile, CamerasIncludingUnalignedOnes) {
    Scene scene;
    scene.addStandardCameras();
    addGroundPoints(scene);
    std::ostringstream out;
    ASSERT_TRUE(writeCamerasBundler(scene.chunk, nullptr, out));
    const std::vector<std::string> lines = linesOf(out.str());
    ASSERT_GE(lines.size(), 22u);
    EXPECT_EQ(lines[0], "# Bundle file v0.3");
    EXPECT_EQ(lines[1], "4 6");
    // For the nadir camera diag(1, -1, -1) times the transposed rotation is the identity, so the
    // translation is just the negated centre (100, 200, 50).
    const std::vector<std::string> nadir = {"3.0000000000e+03 0.0000000000e+00 0.0000000000e+00",
                                            "1.0000000000e+00 0.0000000000e+00 0.0000000000e+00",
                                            "0.0000000000e+00 1.0000000000e+00 0.0000000000e+00",
                                            "0.0000000000e+00 0.0000000000e+00 1.0000000000e+00",
                                            "-1.0000000000e+02 -2.0000000000e+02 -5.0000000000e+01"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(lines[2 + k], nadir[k]);
        EXPECT_EQ(lines[7 + k], "0 0 0") << "unaligned camera";
        EXPECT_EQ(lines[17 + k], "0 0 0") << "camera without sensor";
    }
}

// Every observation of a posed camera is reproduced by projecting the written point with the
// written f, R and t (image x right, y up, from the centre), independently of the writer's code.
TEST(BundleFile, WrittenPosesReproduceTheObservations) {
    Scene scene;
    scene.addStandardCameras();
    addGroundPoints(scene);
    std::ostringstream out;
    ASSERT_TRUE(writeCamerasBundler(scene.chunk, nullptr, out));
    std::istringstream in(out.str());
    std::string hash, word1, word2;
    in >> hash >> word1 >> word2 >> word2;
    int cameras = 0, points = 0;
    in >> cameras >> points;
    // f k1 k2, M row by row, t.
    std::vector<std::array<double, 15>> poses(cameras);
    for (auto& pose : poses)
        for (double& v : pose)
            in >> v;
    int checked = 0, unposedViews = 0;
    for (int p = 0; p < points; ++p) {
        vector3d X;
        int r, g, b, n;
        in >> X.x >> X.y >> X.z >> r >> g >> b >> n;
        EXPECT_EQ(g, 20);
        for (int k = 0; k < n; ++k) {
            int cam, key;
            double u, v;
            in >> cam >> key >> u >> v;
            const auto& q = poses[cam];
            // A zero focal length marks a camera written as zeros; it is only counted, as the
            // check below divides by f.
            if (q[0] == 0) {
                ++unposedViews;
                continue;
            }
            // P is the point in camera axes with z pointing back, so points in front have a
            // negative P[2] and the projection takes a minus sign. Point (85, 190, 0) in the nadir
            // camera gives P = (-15, -10, -50) and u = -3000 * -15 / -50 = -900.
            double P[3];
            for (int i = 0; i < 3; ++i)
                P[i] = q[3 + 3 * i] * X.x + q[4 + 3 * i] * X.y + q[5 + 3 * i] * X.z + q[12 + i];
            // With both sides divided by f, 1e-6 stands for 0.003 px, which leaves room for the
            // rounding to four decimals.
            EXPECT_NEAR(-q[0] * P[0] / P[2] / q[0], u / q[0], 1e-6);
            EXPECT_NEAR(-q[0] * P[1] / P[2] / q[0], v / q[0], 1e-6);
            ++checked;
        }
    }
    // The end-of-file bit also makes good() false, so every number must have been parsed and
    // something, such as a line break, must follow the last one.
    EXPECT_TRUE(in.good());
    // Two posed cameras see six points each, and the six unposed views are the unaligned camera's
    // copies. Without these counts a file with no observations would pass.
    EXPECT_EQ(checked, 12);
    EXPECT_EQ(unposedViews, 6);
}

// Hand-made cloud: the top-left corner of a 4000 x 3000 image, a projection without a track, an
// invalid point between valid ones, and a point whose track lies past the colour table while a
// projection names a track further still (read out of bounds before).
TEST(BundleFile, EdgeRecords) {
    Scene scene;
    const matrix4d T = camera_export_test::nadir({0, 0, 10});
    scene.add("a", true, &T);
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records() = {{1, 2, 3}, {4, 5, 6}};
    // The fourth value is the valid flag. The invalid point at x = 2 shares track 1 with the valid
    // one at x = 3, so that track's observation must appear under the latter alone.
    points->records() = {{1.5f, 0, 0, 1, 0}, {2, 0, 0, 0, 1}, {3, 0, 0, 1, 1}, {4, 0, 0, 1, 7}};
    cloud->setPoints(points);
    cloud->setTracks(tracks);
    cloud->setProjections(scene.frame->cameras()[0],
                          projectionsOf({{0, 0, 0}, {2000, 1500, 1}, {10, 10, 9}, {5, 5, 0xFFFFFFFFu}}));
    scene.frame->setPointCloud(cloud);
    std::ostringstream out;
    ASSERT_TRUE(writeCamerasBundler(scene.chunk, nullptr, out));
    const std::vector<std::string> lines = linesOf(out.str());
    ASSERT_EQ(lines.size(), 2u + 5 + 3 * 3);
    EXPECT_EQ(lines[1], "1 3");
    const std::vector<std::string> tail(lines.begin() + 7, lines.end());
    // Pixels move from the top-left origin to the centre with y up: (0, 0) becomes (0 - 2000, 1500
    // - 0), and (2000, 1500) becomes (0, 0).
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "1.5000000000e+00 0.0000000000e+00 0.0000000000e+00", "1 2 3", "1 0 0 -2000.0000 1500.0000",
                  "3.0000000000e+00 0.0000000000e+00 0.0000000000e+00", "4 5 6", "1 0 1 0.0000 0.0000",
                  "4.0000000000e+00 0.0000000000e+00 0.0000000000e+00", "0 0 0", "0"}));
}

TEST(BundleFile, NothingToExportOrAFailedStream) {
    Scene scene;
    scene.addStandardCameras();
    std::ostringstream noCloud;
    EXPECT_FALSE(writeCamerasBundler(scene.chunk, nullptr, noCloud));
    EXPECT_EQ(noCloud.str(), "");
    EXPECT_FALSE(writeCamerasBundler(nullptr, nullptr, noCloud));
    addGroundPoints(scene);
    std::ostringstream failed;
    // The scene is complete by now, so only the stream state can cause the false result.
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(writeCamerasBundler(scene.chunk, nullptr, failed));
}

// tm counts years from 1900 and months from 0, so 11 is December. The weekday is set by hand, as
// nothing here derives it from the date.
std::tm fixedDate() {
    std::tm t{};
    t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 18, t.tm_wday = 5, t.tm_hour = 9, t.tm_min = 8,
    t.tm_sec = 7;
    return t;
}

std::shared_ptr<Photo> photoWith(const std::vector<std::pair<std::string, std::string>>& values) {
    auto photo = std::make_shared<Photo>();
    auto meta = std::make_shared<MetaData>();
    for (const auto& [key, value] : values)
        meta->setValue(key, value);
    photo->setMeta(meta);
    return photo;
}

// Two aligned cameras of the scene's sensor with photos; the focal-plane resolution is given in
// inches (1000 dpi: 39.37 px/mm, so 4000 x 3000 px are 101.6 x 76.2 mm and f = 76.2 mm).
struct TrackerScene : Scene {
    TrackerScene() {
        const matrix4d a = camera_export_test::nadir({0, 0, 10}), b = camera_export_test::nadir({1, 0, 10});
        for (const matrix4d* T : {&a, &b}) {
            auto base = add("p", true, T);
            // The photo belongs to the frame's camera and not to the CameraBase that add returns,
            // so the matching one is looked up first.
            frame->matchingCamera(base)->setPhoto(photoWith({{"Exif/FocalPlaneXResolution", "1000"},
                                                             {"Exif/FocalPlaneYResolution", "1000"},
                                                             {"Exif/FocalPlaneResolutionUnit", "2"}}));
        }
        auto cloud = std::make_shared<PointCloud>();
        auto points = std::make_shared<PointCloud::Points>();
        points->records() = {{1.5f, -2.25f, 0.125f, 1, 0}, {9, 9, 9, 0, 1}};
        cloud->setPoints(points);
        frame->setPointCloud(cloud);
    }
};

// Fits exactly two cameras, frames 0 and 1; the test with a third camera therefore searches for
// the format part only.
const std::string kTrackerHead =
    "# boujou export: text\n"
    "# Creation date : Fri Dec 18 09:08:07 2026\n\n"
    "# The image sequence file name was \n"
    "# boujou frame 0 is image sequence file 1\n"
    "# boujou frame 1 is image sequence file 2\n"
    "# One boujou frame for every image sequence frame\n"
    "# Exporting camera data for boujou frames 0 to 1\n"
    "# First boujou frame indexed to animation frame 1\n"
    "#The Camera (One line per time frame)\n";
// Stops before the last column title, so that each test can append F(mm) or F(pix).
const std::string kTrackerFormat =
    "#Line Format: Camera Rotation Matrix (9 numbers - 1st row, 2nd row, 3rd row) Camera Translation (3 "
    "numbers) "
    "Focal Length (mm)\n"
    "#rotation applied before translation\n"
    "#R(0,0)\tR(0,1)\tR(0,2)\tR(1,0)\tR(1,1)\tR(1,2)\tR(2,0)\tR(2,1)\tR(2,2)\tTx\tTy\tTz\t";

// Expected line of a nadir camera at (x, 0, 10). Its rotation diag(1, -1, -1) equals its
// transpose, so the nine numbers read the same by row and by column.
std::string cameraLine(const std::string& x, const std::string& focal) {
    const std::string o = "0.0000000000000000e+00", i = "1.0000000000000000e+00",
                      m = "-1.0000000000000000e+00";
    return i + "\t" + o + "\t" + o + "\t" + o + "\t" + m + "\t" + o + "\t" + o + "\t" + o + "\t" + m + "\t" +
           x + "\t" + o + "\t1.0000000000000000e+01\t" + focal + "\n";
}

TEST(TrackerText, InchResolutionGivesFilmBackAndMillimetres) {
    TrackerScene scene;
    std::ostringstream out;
    ASSERT_TRUE(writeCamerasBoujou(scene.chunk, nullptr, out, 3, fixedDate()));
    std::ostringstream back;
    back.setf(std::ios::scientific, std::ios::floatfield);
    back.precision(16);
    // The film back is divided in float and the focal length in double. With 17 significant digits
    // compared as text, a quotient taken in the other precision could print differently.
    const float xres = 1000.0f / 25.4f;
    back << double(4000.0f / xres) << ' ' << double(3000.0f / xres);
    std::ostringstream focal;
    focal.setf(std::ios::scientific, std::ios::floatfield);
    focal.precision(16);
    focal << (3000.0 / xres + 3000.0 / xres) / 2;
    EXPECT_NEAR(4000.0f / xres, 101.6, 1e-4);
    EXPECT_EQ(out.str(),
              kTrackerHead + "#Image Size 4000 3000\n#Filmback Size " + back.str() + "\n" + kTrackerFormat +
                  "F(mm)\n" + cameraLine("0.0000000000000000e+00", focal.str()) +
                  cameraLine("1.0000000000000000e+00", focal.str()) +
                  "\n#3D Scene Points\n#x\ty\tz\n1.500\t-2.250\t0.125\n\n#End of boujou export file\n");
}

TEST(TrackerText, PixelFocalLengthWhenTheSequenceIsNotUniform) {
    const std::string pixels = "3.0000000000000000e+03";
    {
        // Mixed image sizes: neither size nor film back.
        TrackerScene scene;
        auto other = scene.chunk->addSensor();
        other->setResolution(2000, 1500);
        Calibration cal = initCalibration(Calibration::Frame, 2000, 1500);
        cal.fx = cal.fy = 3000;
        other->setUserCalibration(cal);
        // Only the second camera changes sensor, so the sizes differ while both focal lengths stay
        // 3000 px.
        scene.chunk->cameraAt(1)->setSensor(other);
        std::ostringstream out;
        ASSERT_TRUE(writeCamerasBoujou(scene.chunk, nullptr, out, 3, fixedDate()));
        EXPECT_EQ(out.str().find("#Image Size"), std::string::npos);
        EXPECT_EQ(out.str().find("#Filmback Size"), std::string::npos);
        EXPECT_NE(out.str().find(kTrackerFormat + "F(pix)\n" + cameraLine("0.0000000000000000e+00", pixels)),
                  std::string::npos)
            << out.str();
    }
    {
        // An unaligned first camera leaves the references at 0 although the others agree.
        TrackerScene scene;
        auto first = scene.add("first", true, nullptr);
        // Puts the unaligned camera ahead of keys 0 and 1. It gets no line of its own, so the
        // camera at x = 0 still follows the format text directly.
        scene.chunk->reorderCameras({first->key(), 0, 1});
        std::ostringstream out;
        ASSERT_TRUE(writeCamerasBoujou(scene.chunk, nullptr, out, 3, fixedDate()));
        EXPECT_NE(out.str().find(kTrackerFormat + "F(pix)\n" + cameraLine("0.0000000000000000e+00", pixels)),
                  std::string::npos)
            << out.str();
        EXPECT_EQ(out.str().find("#Image Size"), std::string::npos);
    }
}

TEST(TrackerText, NothingToExportOrAFailedStream) {
    Scene scene;
    scene.add("unaligned", true, nullptr);
    std::ostringstream out;
    EXPECT_FALSE(writeCamerasBoujou(scene.chunk, nullptr, out, 3, fixedDate()));
    EXPECT_EQ(out.str(), "");
    // This scene exports successfully in the tests above, which leaves the stream as the only
    // reason to fail.
    TrackerScene good;
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(writeCamerasBoujou(good.chunk, nullptr, failed, 3, fixedDate()));
}

}  // namespace
