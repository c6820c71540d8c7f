/*
 * Writes bundle files as text, imports them into a small synthetic chunk and checks what arrives
 * in the cameras, sensors and tie points. Camera records are printed from a known rotation and
 * centre, so the import has to undo the file's axes and translation to get them back. The damaged
 * files are mostly short edits of one valid text, each paired with the exact message it must give,
 * and after each the chunk must be as it was. The positions named in those messages follow from
 * the layout of five lines per camera and three per point.
 */
#include "processing/align/bundle_import.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "numerics/rotation.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// A camera block of the file for rotation R and centre C (t = -R C).
std::string cameraBlock(double f, double k1, double k2, const matrix3d& R, const vector3d& C) {
    // The file maps X to R X + t and the centre has to land on 0, hence t = -R C. The importer's
    // -Rᵀt then gives C back.
    vector3d RC;
    transformVector3(R, C, false, RC);
    std::ostringstream out;
    // 17 significant digits bring a double back unchanged; with the default 6 the rotations would
    // miss the 1e-12 tolerance of the pose test.
    out.precision(17);
    out << f << ' ' << k1 << ' ' << k2 << '\n';
    for (int r = 0; r < 3; ++r)
        out << R(r, 0) << ' ' << R(r, 1) << ' ' << R(r, 2) << '\n';
    out << -RC.x << ' ' << -RC.y << ' ' << -RC.z << '\n';
    return out.str();
}

// Turns about x first, then y, then z. The product is orthonormal up to rounding, as the importer
// demands of any rotation that is not all zeros.
matrix3d rotation(double ax, double ay, double az) {
    matrix3d X, Y, Z;
    rotationMatrixX(X, ax);
    rotationMatrixY(Y, ay);
    rotationMatrixZ(Z, az);
    return multiplyMatrix3x3(multiplyMatrix3x3(Z, Y), X);
}

matrix3d identity() {
    return rotation(0, 0, 0);
}

// The text with its lines a and b (from 1) swapped.
std::string swapped(const std::string& text, int a, int b) {
    // a and b must lie between 1 and the number of lines. Two swapped rows of a rotation are still
    // orthonormal but have determinant -1, so only the determinant check can catch them.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::swap(lines[a - 1], lines[b - 1]);
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// The first row gets length 2, so its product with itself is 4 where the importer expects 1.
matrix3d scaledRow() {
    matrix3d R = identity();
    R(0, 0) = 2.0;
    return R;
}

struct BundleScene : SyntheticChunk {
    // n cameras on the scene's 1000 x 1000 sensor.
    explicit BundleScene(int n) {
        for (int i = 0; i < n; ++i) {
            // Added in the order of the file's records, because the import pairs records and
            // cameras by position, not by name.
            listed.push_back(addCamera("/photos/" + std::to_string(i) + ".jpg"));
            listed.back()->setSensor(sensor);
        }
    }

    // Drops the reason of a refusal; the test of bad files calls the importer directly to read it.
    bool import(const std::string& text) {
        std::istringstream in(text);
        return importBundlerFile(chunk, in);
    }

    std::shared_ptr<PointCloud> cloud() const { return chunk->frameAt(0)->pointCloud(); }

    std::vector<std::shared_ptr<CameraBase>> listed;  // in file order
};

TEST(BundleImport, KnownPosesGiveCentresRotationsCalibrationsAndProjections) {
    BundleScene scene(3);
    const auto own = scene.base->addSensorWithKey(1);
    // Another size, for camera 2 alone: the image centre is (400, 300) here and (500, 500) on the
    // shared sensor, so a mix-up shows both in the calibration and in the pixels.
    own->setResolution(800, 600);
    scene.listed[2]->setSensor(own);
    const std::vector<matrix3d> R = {rotation(0.1, -0.2, 0.3), rotation(-0.4, 0.05, 1.2),
                                     rotation(2.5, 0.3, -0.7)};
    const std::vector<vector3d> C = {{1, 2, 3}, {-4, 0.5, 7}, {0.25, -3, 10}};
    // A view is camera, key, x, y, and the key is read but not kept. The second point lists
    // cameras -1, 0, 3 and 1; two of them remain, just enough for its track to survive the
    // cleanup.
    const std::string file = "# Bundle file\n\n#\n3 3\n" + cameraBlock(1200, 0.01, -0.002, R[0], C[0]) +
                             cameraBlock(1300, 0.03, -0.004, R[1], C[1]) +
                             cameraBlock(900, 0.05, 0.006, R[2], C[2]) +
                             "1 2 3\n255 263 -1\n3 0 5 10.5 -20.25 1 6 1 2 2 7 3 4\n"
                             "-1.5 0 4\n0 0 0\n4 -1 0 1 1 0 1 7 8 3 2 9 9 1 3 5 6\n"
                             "7 8 9\n10 20 30\n2 1 0 11 12 2 0 -13 14\n";
    ASSERT_TRUE(scene.import(file));

    for (int i = 0; i < 3; ++i) {
        const auto& camera = scene.listed[i];
        ASSERT_TRUE(camera->aligned());
        const matrix4d& T = camera->transform();
        // Column c of the rotation block is row c of R, negated for rows 1 and 2, because the
        // file's cameras look down -z with y up and the chunk's down +z with y down.
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(T(r, 3), C[i][r], 1e-9) << i;
            // Rotation block = (diag(1, -1, -1) R)ᵀ.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(T(r, c), (c == 0 ? 1.0 : -1.0) * R[i](c, r), 1e-12) << i;
        }
    }
    // Cameras sharing a sensor: the later one's values remain.
    ASSERT_TRUE(scene.sensor->calibrationSet);
    const Calibration& shared = scene.sensor->adjustedCalibration;
    EXPECT_EQ(shared.type, Calibration::Frame);
    EXPECT_EQ(shared.fx, 1300.0);
    EXPECT_EQ(shared.fy, 1300.0);
    EXPECT_EQ(shared.k1, 0.03);
    EXPECT_EQ(shared.k2, -0.004);
    EXPECT_EQ(shared.cx, 500.0);
    const Calibration& ownCalibration = own->adjustedCalibration;
    EXPECT_EQ(ownCalibration.fx, 900.0);
    EXPECT_EQ(ownCalibration.cx, 400.0);
    EXPECT_EQ(ownCalibration.cy, 300.0);
    // The file carries only k1 and k2, so the third coefficient keeps its default.
    EXPECT_EQ(ownCalibration.k3, 0.0);

    const auto cloud = scene.cloud();
    ASSERT_TRUE(cloud);
    const auto& tracks = cloud->tracks()->records();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].red, 255);  // low bytes of 255, 263 and -1
    // 263 is 256 + 7; clamping to a byte would give 255 instead.
    EXPECT_EQ(tracks[0].green, 7);
    EXPECT_EQ(tracks[0].blue, 255);
    EXPECT_EQ(tracks[2].blue, 30);
    const auto& points = cloud->points()->records();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].x, -1.5f);
    EXPECT_EQ(points[1].z, 4.0f);
    for (uint32_t d = 0; d < 3; ++d) {
        EXPECT_EQ(points[d].track, d);
        EXPECT_EQ(points[d].flags, uint32_t(PointCloud::Valid));
    }
    // Image coordinates from the centre with y up become pixels with y down; the views of
    // cameras -1 and 3 are dropped.
    struct Expected {
        int camera;
        std::vector<PointCloud::Projection> projections;
    };
    // Camera 0 sees (10.5, -20.25) on a 1000 x 1000 image: x = 10.5 + 500 = 510.5 and y = 500 +
    // 20.25 = 520.25. Camera 2, with 800 x 600, sees (3, 4) at (403, 296). These values are exact
    // in single precision, so they can be compared for equality. The third number is the point's
    // place in the file.
    const Expected expected[] = {
        {0, {{510.5f, 520.25f, 0}, {507.0f, 492.0f, 1}}},
        {1, {{501.0f, 498.0f, 0}, {505.0f, 494.0f, 1}, {511.0f, 488.0f, 2}}},
        {2, {{403.0f, 296.0f, 0}, {387.0f, 286.0f, 2}}},
    };
    for (const Expected& e : expected) {
        const auto part = cloud->projections(scene.listed[e.camera]->key());
        ASSERT_TRUE(part) << e.camera;
        const auto& records = part->records();
        ASSERT_EQ(records.size(), e.projections.size()) << e.camera;
        for (std::size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(records[k].x, e.projections[k].x) << e.camera << ' ' << k;
            EXPECT_EQ(records[k].y, e.projections[k].y) << e.camera << ' ' << k;
            EXPECT_EQ(records[k].track, e.projections[k].track) << e.camera << ' ' << k;
        }
    }
}

// A rotation of zeros is a camera the file leaves unplaced.
TEST(BundleImport, ZeroRotationSkipsTheCameraAndNoPointsGiveAnEmptyCloud) {
    BundleScene scene(2);
    // On a shared sensor, the calibration from camera 0 would hide whether camera 1 was skipped.
    const auto own = scene.base->addSensorWithKey(1);
    own->setResolution(1000, 1000);
    scene.listed[1]->setSensor(own);
    // Lets the test tell a new empty cloud from an old one left in place.
    const auto previous = std::make_shared<PointCloud>();
    scene.chunk->frameAt(0)->setPointCloud(previous);
    matrix3d zero = identity();
    for (int i = 0; i < 9; ++i)
        zero[i] = 0.0;
    ASSERT_TRUE(scene.import("2 0\n" + cameraBlock(1000, 0, 0, identity(), {1, 2, 3}) +
                             cameraBlock(0, 0, 0, zero, {0, 0, 0})));
    EXPECT_TRUE(scene.listed[0]->aligned());
    EXPECT_TRUE(scene.sensor->calibrationSet);
    // The determinant is 0, below the epsilon, so the importer returns before it touches the pose
    // or the sensor.
    EXPECT_FALSE(scene.listed[1]->aligned());
    EXPECT_FALSE(own->calibrationSet);
    const auto cloud = scene.cloud();
    ASSERT_TRUE(cloud);
    EXPECT_NE(cloud, previous);
    EXPECT_EQ(cloud->trackCount(), 0u);
    EXPECT_TRUE(cloud->points()->records().empty());
    // A camera without projections is left out of the cloud instead of getting an empty part.
    EXPECT_TRUE(cloud->cameraKeys().empty());

    // Printed round-off stays a rotation.
    BundleScene edge(1);
    matrix3d rounded = rotation(0.3, 0.2, 0.1);
    // R(0, 0) is about 0.975, so the squared length of the first row grows by about 2 · 0.975 ·
    // 2e-5 = 3.9e-5, within the tolerance of 1e-4.
    rounded(0, 0) += 2e-5;
    ASSERT_TRUE(edge.import("1 0\n" + cameraBlock(1000, 0, 0, rounded, {0, 0, 0})));
    EXPECT_TRUE(edge.listed[0]->aligned());

    // A byte-order mark is no part of the first line.
    BundleScene marked(1);
    // With the mark left in front of the '#', the line would not pass for a comment and would be
    // refused as a line of counts.
    ASSERT_TRUE(marked.import("\xEF\xBB\xBF# Bundle file v0.3\n1 0\n" +
                              cameraBlock(1000, 0, 0, identity(), {0, 0, 0})));
    EXPECT_TRUE(marked.listed[0]->aligned());
}

// A damaged file or a wrong header leaves the chunk as it was: no camera aligned, no calibration,
// the earlier cloud in place.
TEST(BundleImport, BadFilesChangeNothing) {
    const std::string cams = cameraBlock(1000, 0, 0, identity(), {0, 0, 0}) +
                             cameraBlock(1000, 0, 0, rotation(0, 0.1, 0), {1, 0, 0});
    // Seen by cameras 0 and 1, so the track survives the cleanup once the file is whole.
    const std::string point = "0 0 5\n1 2 3\n2 0 0 1 1 1 0 2 2\n";
    // The first fault in reading order is the one reported: the texts with an additional camera
    // line in front fail on its bad token, before the surplus line can matter. The huge counts
    // need no storage of their own, as points and views are stored only as they are read.
    const struct {
        const char* what;
        std::string text;
        // Compared as a whole, so a change of wording in the importer has to be repeated here.
        std::string why;
    } cases[] = {
        {"empty", "", "the file holds no line of camera and point counts"},
        {"comments only", "# a\n\n#\n", "the file holds no line of camera and point counts"},
        {"header with one count", "2\n0\n" + cams, "line 1 holds no camera and point counts of 0 or more"},
        {"header not a number", "#\ntwo 0\n" + cams, "line 2 holds no camera and point counts of 0 or more"},
        {"camera count differs", "3 0\n" + cams, "the file holds 3 cameras, the frame 2"},
        {"negative point count", "2 -1\n" + cams, "line 1 holds no camera and point counts of 0 or more"},
        {"cameras cut short", "2 0\n" + cams.substr(0, cams.size() / 2),
         "camera 2 of 2: line 9: the line ends before its values"},
        {"malformed camera number", "2 0\n" + cams.substr(0, cams.size() - 1) + "x\n",
         "camera 2 of 2: line 11: \"0.099833416646828155x\" is not a number"},
        {"malformed camera value", "2 0\n1000 0 0x\n" + cams,
         "camera 1 of 2: line 2: \"0x\" is not a number"},
        {"a value past the range of a double", "2 0\n1000 1e999 0\n" + cams,
         "camera 1 of 2: line 2: \"1e999\" is not a number"},
        {"a value that is no number", "2 0\n1000 nan 0\n" + cams,
         "camera 1 of 2: line 2: \"nan\" is not a number"},
        {"fewer points than counted", "2 2\n" + cams + point, "point 2 of 2: the file ends"},
        {"huge point count", "2 1000000000\n" + cams + point, "point 2 of 1000000000: the file ends"},
        {"view count beyond the stream", "2 1\n" + cams + "0 0 5\n1 2 3\n4000000000 0 0 1 1\n",
         "point 1 of 1: line 14: the line ends before its values"},
        {"negative view count", "2 1\n" + cams + "0 0 5\n1 2 3\n-1\n", "point 1 of 1: a view count of -1"},
        {"fractional colour", "2 1\n" + cams + "0 0 5\n1 2.5 3\n0\n",
         "point 1 of 1: line 13: \"2.5\" is not a number"},
        {"view cut short", "2 1\n" + cams + "0 0 5\n1 2 3\n2 0 0 1 1 1 0 2\n",
         "point 1 of 1: line 14: the line ends before its values"},
        // A value left out is found on its own item's line, not as the next item's first value.
        {"a position value left out", "2 2\n" + cams + "0 5\n1 2 3\n0\n" + point,
         "point 1 of 2: line 12: the line ends before its values"},
        {"a camera value left out", "2 0\n1000 0\n" + cams.substr(cams.find('\n') + 1),
         "camera 1 of 2: line 2: the line ends before its values"},
        {"a value more on a line", "2 1\n" + cams + "0 0 5 7\n1 2 3\n0\n",
         "point 1 of 1: line 12: \"7\" is past the values of the line"},
        {"a view more than counted", "2 1\n" + cams + "0 0 5\n1 2 3\n1 0 0 1 1 1 0 2 2\n",
         "point 1 of 1: line 14: \"1\" is past the values of the line"},
        // A rotation that is none (rows swapped: a reflection; scaled; nearly singular) would give a
        // pose the file does not hold.
        {"rotation rows swapped", "2 0\n" + swapped(cams, 3, 4),
         "camera 1 of 2: its rotation rows are not orthonormal with a determinant of 1"},
        {"rotation row scaled",
         "2 0\n" + cameraBlock(1000, 0, 0, scaledRow(), {0, 0, 0}) + cams.substr(cams.find("1000", 1)),
         "camera 1 of 2: its rotation rows are not orthonormal with a determinant of 1"},
        // Records past the counts are a count changed: their points would go unread.
        {"a point more than counted", "2 1\n" + cams + point + point,
         "line 15: the file goes on past its 2 cameras and 1 points"},
        {"a point count of 0 before points", "2 0\n" + cams + point,
         "line 12: the file goes on past its 2 cameras and 0 points"},
    };
    for (const auto& c : cases) {
        // A new scene for each case, so that nothing one case might leave behind can reach the
        // next.
        BundleScene scene(2);
        const auto previous = std::make_shared<PointCloud>();
        scene.chunk->frameAt(0)->setPointCloud(previous);
        std::istringstream in(c.text);
        std::string why;
        EXPECT_FALSE(importBundlerFile(scene.chunk, in, &why)) << c.what;
        if (!c.why.empty()) {
            EXPECT_EQ(why, c.why) << c.what;
        }
        EXPECT_FALSE(scene.listed[0]->aligned()) << c.what;
        EXPECT_FALSE(scene.listed[1]->aligned()) << c.what;
        EXPECT_FALSE(scene.sensor->calibrationSet) << c.what;
        // Compares the object itself, not its contents: the importer sets its own cloud only after
        // the whole text has been read.
        EXPECT_EQ(scene.cloud(), previous) << c.what;
    }

    // The same files made whole import.
    BundleScene whole(2);
    EXPECT_TRUE(whole.import("2 1\n" + cams + point));
    EXPECT_EQ(whole.cloud()->points()->records().size(), 1u);

    // Counts of 0 and 0 are a valid header, so both refusals come from the chunk and not from the
    // text. No error pointer is passed, so the reason is simply not written.
    std::istringstream in("0 0\n");
    EXPECT_FALSE(importBundlerFile(nullptr, in));
    const auto noFrames = Chunk::create();
    std::istringstream again("0 0\n");
    EXPECT_FALSE(importBundlerFile(noFrames, again));
}

}  // namespace
