/*
 * Writes small scenes out through the BINGO writers and compares the resulting text. LocalScene
 * fills in the references that the writers read; cameraFile and gpsFile compute the reference
 * frame anew from the chunk on each call and then write into a string, so a test may change the
 * scene between two calls. The expected camera file is one list of 44 lines, from which joinLines
 * cuts the sections that a flag leaves out. Settings a test does not assign keep their defaults,
 * so photos appear as identifiers such as C000012. The last test writes real files in a temporary
 * folder.
 */
#include "exports/cameras/bingo_companions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/records/frame_base.h"
#include "exports/cameras/match_test_scene.h"

namespace {

using camera_exchange::BingoCompanionSettings;

// The camera file with GPS and control points, line by line; the variants drop sections of it.
const std::vector<std::string> kFullCameraFile = {
    "",
    "*              !!!  Do not use the tabulator for data files  !!!",
    "",
    "*--------*---------*---------*---------*---------*---------*---------*---------*",
    "*",
    "*   Camera parameters:",
    "*   ------------------",
    "*",
    "C   Camera constant and principal point",
    "C   <K><__Camera_Name_><___C'___><___XH'__><___YH'__><__S_C'_><_S_XH'_><_S_YH'_>",
    "CAPA            S000004    35.000",
    "C",
    "*--------*---------*---------*---------*---------*---------*---------*---------*",
    // 13: GPS section
    "*",
    "*   GPS and IMU data:",
    "*   -----------------",
    "*",
    "C   INS data file with projection center coordinates and orientation angles",
    "C    (Key) (_File_name_) [+e] [+9] [+o] [-t] [S_X/Y S_Z S_phi/omega S_kappa]",
    "FILE IMU nav/gps.dat +9 -t 10.000 10.000 2.0 2.0",
    "",
    "C   Emp. standard dev. for vector e' and/or IMU calibration angles",
    "C                   <__s_ex__><__s_ey__><__s_ez__><_S_d_phi><_S_d_ome><_S_d_kap>",
    "ECES                                                     0.1       0.1       0.1",
    "",
    "C   Ecc. vector e' (from projection centre to antenna) / IMU calibration angles",
    "C   <__Camera_Name_><___ex___><___ey___><___ez___><__d_phi_><_d_omega><_d_kappa>",
    "ECCA         S000004       0.0       0.0       0.0",
    "*",
    "*--------*---------*---------*---------*---------*---------*---------*---------*",
    // 30: control points
    "*",
    "*   Point coordinates:",
    "*   ------------------",
    "*",
    "C   Emp. standard deviations for control points  (default values)",
    "C                   <_____S_X____><_____S_Y____><____S_Z__>",
    "COES                         0.005         0.005      0.005",
    "C",
    "C   Control points (with standard deviations)",
    "C   <___Point_Name_><______X_____><______Y_____><_____Z___><_S_X_><_S_Y_><_S_Z_>",
    "CONT         M000003       100.000       200.000     30.000",
    "",
    "*--------*---------*---------*---------*---------*---------*---------*---------*",
    // 43: the closing empty line
    "",
};

std::string joinLines(const std::vector<std::string>& lines, std::size_t gpsBegin, std::size_t gpsEnd,
                      bool gps, bool markers) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!gps && i >= gpsBegin && i < gpsEnd)
            continue;
        // The test on i + 1 spares the last line, index 43, which closes the file under all flags.
        // With both flags off, 13 + 1 = 14 lines remain.
        if (!markers && i >= gpsEnd && i + 1 < lines.size())
            continue;
        text += lines[i] + "\r\n";
    }
    return text;
}

// A local chunk: both cameras located, the first with a level reference rotation, the marker a
// control point.
struct LocalScene : match_test_scene::Scene {
    LocalScene() {
        chunk->setCrs(CoordinateSystem::fromEpsg(0));
        first->reference.location = {10, 20, 30};
        first->reference.locationSet = true;
        // One camera with a rotation is enough for hasRotations, so the second is left without one
        // to cover the mixed case.
        first->reference.rotationSet = true;
        second->reference.location = {12, 20, 31};
        second->reference.locationSet = true;
        marker->reference.location = {100, 200, 30};
        marker->reference.locationSet = true;
    }
};

// The success check is an EXPECT because a gtest ASSERT returns without a value, which does not
// compile in a function that returns a string.
std::string cameraFile(const match_test_scene::Scene& scene, const BingoCompanionSettings& settings) {
    std::ostringstream out;
    const auto reference = camera_exchange::bingoReferenceFrame(*scene.chunk);
    EXPECT_TRUE(camera_exchange::writeBingoCameraFile(*scene.frame, out, reference, settings));
    return out.str();
}

std::string gpsFile(const match_test_scene::Scene& scene) {
    std::ostringstream out;
    const auto reference = camera_exchange::bingoReferenceFrame(*scene.chunk);
    EXPECT_TRUE(camera_exchange::writeBingoGpsFile(*scene.frame, out, reference, BingoCompanionSettings()));
    return out.str();
}

TEST(BingoCompanions, CameraFileLinesForEveryFlagCombination) {
    const LocalScene scene;
    for (const bool gps : {false, true})
        for (const bool markers : {false, true}) {
            BingoCompanionSettings settings;
            settings.exportGps = gps;
            settings.exportMarkers = markers;
            // Set in all four combinations, though it reaches the file only with exportGps; it has
            // to match the path in the FILE line of kFullCameraFile.
            settings.gpsPath = "nav/gps.dat";
            EXPECT_EQ(cameraFile(scene, settings), joinLines(kFullCameraFile, 13, 30, gps, markers))
                << "gps " << gps << ", markers " << markers;
        }
}

TEST(BingoCompanions, CameraFileFailsForASensorlessCameraWithNothingWritten) {
    LocalScene scene;
    // The second camera loses its sensor while the first keeps one, so empty output shows that all
    // cameras are checked before the first line is written.
    scene.second->setSensor(nullptr);
    std::ostringstream out;
    const auto reference = camera_exchange::bingoReferenceFrame(*scene.chunk);
    EXPECT_FALSE(
        camera_exchange::writeBingoCameraFile(*scene.frame, out, reference, BingoCompanionSettings()));
    EXPECT_TRUE(out.str().empty());
}

TEST(BingoCompanions, GpsFileWithAndWithoutRotationsInALocalChunk) {
    LocalScene scene;
    const auto reference = camera_exchange::bingoReferenceFrame(*scene.chunk);
    EXPECT_EQ(reference.local(0, 0), 1.0);
    // The shift stays 0 although the mean is (10 + 12) / 2 = 11: a local chunk keeps its own
    // coordinates, and the rows below read 10.000 and 12.000, not -1.000 and 1.000.
    EXPECT_EQ(reference.local(0, 3), 0.0);
    EXPECT_EQ(reference.mean.x, 11.0);
    // A level reference rotation is diag(1, -1, -1): phi, omega and kappa all 0. The second
    // camera has no rotation of its own but the chunk has rotations, so its row has angles too.
    EXPECT_EQ(gpsFile(scene),
              "#         Photo      Easting     Northing       Height       phi     omega     kappa\r\n"
              "\r\n"
              "        C000012       10.000       20.000       30.000    0.0000    0.0000    0.0000\r\n"
              "        C000013       12.000       20.000       31.000    0.0000    0.0000    0.0000\r\n");
    // Dropping the one rotation flag removes the angle columns from header and rows, and dropping
    // the second location removes that camera's row. The changes add up from here on, so the order
    // of these steps matters.
    scene.first->reference.rotationSet = false;
    scene.second->reference.locationSet = false;
    EXPECT_EQ(gpsFile(scene),
              "#         Photo      Easting     Northing       Height\r\n"
              "\r\n"
              "        C000012       10.000       20.000       30.000\r\n");
    scene.first->reference.locationSet = false;
    EXPECT_EQ(gpsFile(scene), "#         Photo      Easting     Northing       Height\r\n\r\n");
    // With no located camera left the mean is 0, not the result of a division by a count of zero.
    EXPECT_EQ(camera_exchange::bingoReferenceFrame(*scene.chunk).mean.x, 0.0);
}

TEST(BingoCompanions, GeographicChunkIsWrittenInTheLocalFrameAtTheMean) {
    LocalScene scene;
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.initFromAuthority("EPSG::4326"));
    scene.chunk->setCrs(wgs84);
    // In this chunk x is the longitude and y the latitude, both in degrees, and z the height.
    scene.first->reference.location = {10.0, 50.0, 100};
    scene.second->reference.location = {10.001, 50.0, 100};
    std::istringstream rows(gpsFile(scene));
    std::string header, empty, name;
    std::getline(rows, header);
    std::getline(rows, empty);
    double e[2], n[2], h[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(rows >> name >> e[i] >> n[i] >> h[i]) << i;
        // LocalScene's rotation flag is still set, so three angles follow the height; reading to
        // the line end drops them, and the next name starts on the next row.
        std::getline(rows, empty);
    }
    // 0.001 degree of longitude at 50 degrees north is about 71.7 m, split about the mean.
    EXPECT_NEAR(e[0], -e[1], 0.002);
    EXPECT_NEAR(e[1], 35.8, 0.2);
    // Both points share latitude and height and lie evenly about the mean, so north and height
    // agree by symmetry. Rows carry 3 digits, so rounding alone can part two values by 0.001.
    EXPECT_NEAR(n[0], n[1], 0.002);
    EXPECT_NEAR(h[0], h[1], 0.002);
}

TEST(BingoCompanions, CompanionPathsJoinTheOutputFolder) {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "bingo_companions_paths";
    // A gps.dat left by an earlier run would satisfy the is_regular_file check below even if
    // nothing were written.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "nav");
    const LocalScene scene;
    BingoCompanionSettings settings;
    settings.exportGps = true;
    settings.gpsPath = "nav/gps.dat";
    EXPECT_TRUE(
        camera_exchange::writeBingoCompanions(*scene.frame, (folder / "image.dat").string(), settings));
    std::ifstream geoin(folder / "geoin.dat", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(geoin)), std::istreambuf_iterator<char>());
    // The FILE line holds the path as it was set, while the file itself lands under the output
    // folder.
    EXPECT_NE(text.find("FILE IMU nav/gps.dat +9 -t"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "nav" / "gps.dat"));

    // A GPS folder that does not exist cannot be opened: false.
    settings.gpsPath = "missing/gps.dat";
    // The camera file is written before the GPS file is tried, so a false here does not mean that
    // nothing was written.
    EXPECT_FALSE(
        camera_exchange::writeBingoCompanions(*scene.frame, (folder / "image.dat").string(), settings));
    std::filesystem::remove_all(folder);
}

}  // namespace
