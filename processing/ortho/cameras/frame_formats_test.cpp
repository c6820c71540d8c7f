/*
 * Compares the output of the five camera writers with exact expected texts, and turns written
 * angles back into rotations where the text alone would prove little. A test builds a Scene,
 * passes its chunk to a writer through written() or directly with a stream of its own, then
 * examines both the return value and the characters produced. Expected texts of the tab-separated
 * formats are put together by line(), while the fixed-width BINGO text is spelled out in full. The
 * scenes are built anew in each test, so the tests can run in any order.
 */
#include "processing/ortho/cameras/frame_formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>

#include "crs/coordinate_system.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "numerics/rotation.h"
#include "processing/ortho/cameras/camera_export_test_scene.h"

namespace {

using camera_export_test::Scene;

// Fields joined by tabs, ended by a line feed.
std::string line(std::initializer_list<std::string> fields) {
    std::string text;
    // The tab depends on text being non-empty, not on the position of the field, so the first
    // field must not be an empty string or the separator after it would be lost.
    for (const std::string& f : fields)
        text += (text.empty() ? "" : "\t") + f;
    return text + "\n";
}

// Sixteen decimals in fixed notation. The comparison is by character, so a zero that came out of a
// sign change as "-0.0000000000000000" would fail against O.
const std::string O = "0.0000000000000000", I = "1.0000000000000000", NI = "-1.0000000000000000";

// The return value is checked with EXPECT rather than ASSERT: ASSERT needs a function returning
// void, and this way the caller still gets the text to compare after a mismatch.
std::string written(const std::function<bool(std::ostream&)>& write, bool expected = true) {
    std::ostringstream out;
    EXPECT_EQ(write(out), expected);
    return out.str();
}

// Nadir camera: M = I and zero angles; the turned one: kappa 90 degrees, 100 gon. The unaligned
// camera between them leaves no gap in CHAN's numbering; the sensor-less one is written by all but
// CHAN and BINGO.
TEST(FrameFormats, StandardSceneMatchesGoldenTexts) {
    Scene scene;
    scene.addStandardCameras();
    const auto& chunk = scene.chunk;

    // Six significant digits of the default stream format. The field of view is 2·atan(1500 /
    // 3000) = 53.1301 degrees: half of the 3000 image rows over a focal length of 3000 pixels.
    EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasChan(chunk, nullptr, o, 0); }),
              line({"1", "100", "200", "50", "0", "0", "0", "53.1301"}) +
                  line({"2", "110", "200", "50", "0", "0", "90", "53.1301"}));

    // The digit in X0, X2 and X3 is the camera's index in the scene; index 1 is the unaligned
    // camera, which has no position to write.
    const std::string X0 = "100.0000000000000000", X2 = "110.0000000000000000", X3 = "120.0000000000000000",
                      Y = "200.0000000000000000", Z = "50.0000000000000000", K = "90.0000000000000000";
    // The count in the first header line is that of the cameras written, 3, and not the 4 in the
    // scene. The matrix follows the angles row by row, so kappa 90 shows as r12 = 1 and r21 = -1.
    EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasOpk(chunk, nullptr, o); }),
              "# Cameras (3)\n# PhotoID, X, Y, Z, Omega, Phi, Kappa, r11, r12, r13, r21, r22, r23, r31, r32, "
              "r33\n" +
                  line({"nadir photo 16ch", X0, Y, Z, O, O, O, I, O, O, O, I, O, O, O, I}) +
                  line({"turned photo 17ch", X2, Y, Z, O, O, K, O, I, O, NI, O, O, O, O, I}) +
                  line({"no sensor", X3, Y, Z, O, O, O, I, O, O, O, I, O, O, O, I}));

    // Each camera takes three lines: position, the first five matrix elements, the last four. The
    // break falls inside the second row, so the third line starts with r23.
    EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasPatb(chunk, nullptr, o); }),
              line({"nadir photo 16ch", "1", X0, Y, Z}) + line({I, O, O, O, I}) + line({O, O, O, I}) +
                  line({"turned photo 17ch", "1", X2, Y, Z}) + line({O, I, O, NI, O}) + line({O, O, O, I}) +
                  line({"no sensor", "1", X3, Y, Z}) + line({I, O, O, O, I}) + line({O, O, O, I}));

    // The angles come before the position here, the reverse of the Omega Phi Kappa text.
    EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasAeroSys(chunk, nullptr, o); }),
              line({"nadir photo 16ch", O, O, O, X0, Y, Z}) + line({"turned photo 17ch", O, O, K, X2, Y, Z}) +
                  line({"no sensor", O, O, O, X3, Y, Z}));

    // Spaces become underscores before the length test: 16 characters stay, 17 give "C" and the key.
    EXPECT_EQ(
        written([&](std::ostream& o) { return writeCamerasBingo(chunk, nullptr, o); }),
        "*   <____Photo_ID__><___Easting__><__Northing__><__Height_><___Phi__><__Omega_><__Kappa_><____"
        "Camera_ID_>\n"
        "ORIAnadir_photo_16ch       100.000       200.000     50.000    0.0000    0.0000    0.0000         "
        "S000000\n"
        "ORIA         C000002       110.000       200.000     50.000    0.0000    0.0000  100.0000         "
        "S000000\n");
}

// The eight characters of the label are padded with eight spaces to the 16-wide last column. The
// line feed in the searched text pins the label to the end of the line.
TEST(FrameFormats, BingoKeepsAShortSensorLabelWithUnderscores) {
    Scene scene("Wide cam");
    // The pose is handed to add() by address, so it needs a named variable; a null address gives
    // an unaligned camera.
    const matrix4d T = camera_export_test::nadir({1, 2, 3});
    scene.add("a", true, &T);
    const std::string text =
        written([&](std::ostream& o) { return writeCamerasBingo(scene.chunk, nullptr, o); });
    EXPECT_NE(text.find("        Wide_cam\n"), std::string::npos) << text;
}

// With every camera unaligned only Omega Phi Kappa (when there are tie points) and CHAN succeed.
TEST(FrameFormats, AllCamerasUnaligned) {
    for (bool withTiePoints : {false, true}) {
        SCOPED_TRACE(withTiePoints);
        Scene scene;
        scene.add("a", true, nullptr);
        scene.add("b", true, nullptr);
        if (withTiePoints) {
            auto cloud = std::make_shared<PointCloud>();
            auto points = std::make_shared<PointCloud::Points>();
            // Two records left at their defaults are enough: the header-only success depends on
            // tie points being there, not on coordinates filled in here.
            points->records().resize(2);
            cloud->setPoints(points);
            scene.frame->setPointCloud(cloud);
        }
        const auto& chunk = scene.chunk;
        // withTiePoints doubles as the expected return value: success goes with a header that
        // counts 0 cameras, failure with an empty text.
        EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasOpk(chunk, nullptr, o); }, withTiePoints),
                  withTiePoints
                      ? "# Cameras (0)\n# PhotoID, X, Y, Z, Omega, Phi, Kappa, r11, r12, r13, r21, r22, "
                        "r23, r31, r32, r33\n"
                      : "");
        EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasPatb(chunk, nullptr, o); }, false), "");
        EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasAeroSys(chunk, nullptr, o); }, false),
                  "");
        EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasBingo(chunk, nullptr, o); }, false), "");
        // An empty text together with true: success of this writer does not mean that a line was
        // written.
        EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasChan(chunk, nullptr, o, 0); }, true), "");
        // An invalid order only fails once a camera is exportable.
        EXPECT_EQ(written([&](std::ostream& o) { return writeCamerasChan(chunk, nullptr, o, 6); }, true), "");
    }
}

TEST(FrameFormats, NothingToExportOrAFailedStreamGivesFalse) {
    Scene scene;
    scene.addStandardCameras();
    const std::shared_ptr<Chunk> none;
    // The lambdas give the writers one signature. CHAN needs a valid rotation order, here 2, so
    // that its order check cannot be the cause of a false.
    const std::function<bool(const std::shared_ptr<Chunk>&, std::ostream&)> writers[] = {
        [](const std::shared_ptr<Chunk>& c, std::ostream& o) { return writeCamerasChan(c, nullptr, o, 2); },
        [](const std::shared_ptr<Chunk>& c, std::ostream& o) { return writeCamerasOpk(c, nullptr, o); },
        [](const std::shared_ptr<Chunk>& c, std::ostream& o) { return writeCamerasPatb(c, nullptr, o); },
        [](const std::shared_ptr<Chunk>& c, std::ostream& o) { return writeCamerasBingo(c, nullptr, o); },
        [](const std::shared_ptr<Chunk>& c, std::ostream& o) { return writeCamerasAeroSys(c, nullptr, o); },
    };
    for (std::size_t k = 0; k < std::size(writers); ++k) {
        SCOPED_TRACE(k);
        std::ostringstream good, noChunk, failed;
        EXPECT_TRUE(writers[k](scene.chunk, good));
        EXPECT_FALSE(writers[k](none, noChunk));
        EXPECT_EQ(noChunk.str(), "");
        // The stream is bad before the first character, so nothing can be inserted. The same chunk
        // has just been written to good, which leaves the stream state as the reason for the
        // false.
        failed.setstate(std::ios::badbit);
        EXPECT_FALSE(writers[k](scene.chunk, failed));
    }
    // Unlike the unaligned scene above, this one has exportable cameras, so order 6 is refused,
    // and before any line reaches the stream.
    std::ostringstream badOrder;
    EXPECT_FALSE(writeCamerasChan(scene.chunk, nullptr, badOrder, 6));
    EXPECT_EQ(badOrder.str(), "");
}

// CHAN decomposes N = R·diag(1, -1, -1) in the chosen order (the first axis named acts first):
// the written angles, rebuilt in that order, give N back for every order.
TEST(FrameFormats, ChanAnglesRebuildTheRotationInEachOrder) {
    Scene scene;
    // Two different angles, 0.3 and 0.2 radians, so that exchanged axes cannot go unnoticed. N is
    // a turn of 0.2 about y followed by 0.3 about x; in order yxz that is about 17.19 degrees for
    // x, 11.46 for y and 0 for z, while other orders need other angles.
    const double c = std::cos(0.3), s = std::sin(0.3), c2 = std::cos(0.2), s2 = std::sin(0.2);
    // A nadir camera tilted about two axes.
    const matrix4d T =
        camera_export_test::pose({c2, s * s2, -c * s2}, {0, -c, -s}, {-s2, s * c2, -c * c2}, {0, 0, 10});
    scene.add("tilted", true, &T);
    matrix3d N;
    // Multiplying by diag(1, -1, -1) from the right negates the second and third columns and
    // leaves the first.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            N(r, k) = (k == 0 ? 1 : -1) * T(r, k);
    const char* orders[6] = {"xyz", "xzy", "yxz", "yzx", "zxy", "zyx"};
    for (int order = 0; order < 6; ++order) {
        SCOPED_TRACE(orders[order]);
        std::istringstream fields(
            written([&](std::ostream& o) { return writeCamerasChan(scene.chunk, nullptr, o, order); }));
        double n, x, y, z, angle[3];
        fields >> n >> x >> y >> z >> angle[0] >> angle[1] >> angle[2];
        matrix3d rebuilt;
        identityMatrix3x3(rebuilt);
        for (int k = 0; k < 3; ++k) {
            // The angle columns stay in the sequence x, y, z whatever the order, so the angle is
            // looked up by axis and not by k.
            const int axis = orders[order][k] - 'x';
            matrix3d E;
            const double radians = angle[axis] / 57.29577951308232;
            axis == 0   ? rotationMatrixX(E, radians)
            : axis == 1 ? rotationMatrixY(E, radians)
                        : rotationMatrixZ(E, radians);
            // Multiplying from the left makes each later axis act after the earlier ones: "xyz"
            // builds Z·Y·X.
            rebuilt = multiplyMatrix3x3(E, rebuilt);
        }
        // The tolerance allows for the six written digits: 17.1887 is rounded by up to 0.00005
        // degrees, about 1e-6 radians.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(rebuilt[i], N[i], 1e-5) << i;
    }
}

// In a projected output the rotation is taken in the grid frame at the camera: a camera looking
// down its local vertical with image y to true south gets kappa equal to the meridian
// convergence, with opposite signs east and west of the zone's central meridian.
TEST(FrameFormats, ProjectedTransformTurnsTheAngles) {
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    // The input is longitude, latitude and height. The rows of the local frame at that point are
    // its east, north and up directions.
    const vector3d centre = wgs84.unproject({16.5, 45.0, 500.0});
    const matrix4d enu = wgs84.localFrame(centre);
    const vector3d east(enu(0, 0), enu(0, 1), enu(0, 2)), north(enu(1, 0), enu(1, 1), enu(1, 2)),
        up(enu(2, 0), enu(2, 1), enu(2, 2));
    Scene scene;
    const matrix4d T = camera_export_test::pose(east, -1.0 * north, -1.0 * up, centre);
    scene.add("geo", true, &T);

    // Only the diagonal is filled, which relies on a new matrix4d being zero. With an identity
    // transform the scene's internal coordinates are taken directly as geocentric ones.
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        identity(i, i) = 1;
    double kappa[2];
    // The central meridians are 15 and 21 degrees, so the camera at 16.5 lies 1.5 degrees east of
    // one and 4.5 degrees west of the other.
    const char* zones[2] = {"EPSG::32633", "EPSG::32634"};
    for (int z = 0; z < 2; ++z) {
        const WorldTransform world(identity, CoordinateSystem::fromString(zones[z]), identity);
        std::ostringstream out;
        ASSERT_TRUE(writeCamerasAeroSys(scene.chunk, &world, out));
        // Reading by white space works because the label "geo" contains none; a label with a space
        // would shift the angles.
        std::istringstream fields(out.str());
        std::string label;
        double omega, phi;
        fields >> label >> omega >> phi >> kappa[z];
        EXPECT_NEAR(omega, 0, 1e-6);
        EXPECT_NEAR(phi, 0, 1e-6);
    }
    // Convergence is about (longitude - central meridian)·sin(latitude): 1.06 and -3.18 degrees.
    EXPECT_NEAR(std::fabs(kappa[0]), 1.5 * std::sin(M_PI / 4), 0.02);
    // The formula is an approximation for small longitude differences, so the more distant
    // meridian gets the wider tolerance.
    EXPECT_NEAR(std::fabs(kappa[1]), 4.5 * std::sin(M_PI / 4), 0.05);
    // The magnitudes are compared without sign above; this product only requires the two signs to
    // differ, not which zone has which.
    EXPECT_LT(kappa[0] * kappa[1], 0);
}

}  // namespace
