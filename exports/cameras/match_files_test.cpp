/*
 * Checks the writer's text against whole expected files, or searches it for single lines, on a
 * scene built anew in each test that needs one. The shared helper expects success itself, so the
 * cases that must return false call the writer directly. Steps within a test build on each other:
 * later ones take away the cloud's points, a camera's projections or the cloud itself, and so rely
 * on the state left by earlier ones.
 */
#include "exports/cameras/match_files.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "exports/cameras/match_test_scene.h"

namespace {

using camera_exchange::MatchFileSettings;

// A false return marks the test as failed but the text is still returned, so the comparison that
// follows shows what was written. Progress is null here.
std::string matchFile(const match_test_scene::Scene& scene, const MatchFileSettings& settings) {
    std::ostringstream out;
    EXPECT_TRUE(camera_exchange::writeMatchFile(*scene.frame, out, settings, nullptr));
    return out.str();
}

// The other settings keep their defaults: points exported, three decimals, keys instead of labels.
MatchFileSettings withMarkers(int format) {
    MatchFileSettings settings;
    settings.format = format;
    settings.exportMarkers = true;
    return settings;
}

TEST(MatchFiles, IdentifiersPadKeysOrKeepLabels) {
    EXPECT_EQ(camera_exchange::itemIdentifier('C', 12, "x", false), "C000012");
    EXPECT_EQ(camera_exchange::itemIdentifier('C', 0, "x", false), "C000000");
    // Six digits are a minimum width: a key of seven digits is written whole, not cut.
    EXPECT_EQ(camera_exchange::itemIdentifier('M', 1234567, "x", false), "M1234567");
    EXPECT_EQ(camera_exchange::itemIdentifier('C', 1, "IMG 0001.JPG", true), "IMG_0001.JPG");
    // A leading space and both of two adjoining spaces become underscores one for one, while the
    // tab stays.
    EXPECT_EQ(camera_exchange::itemIdentifier('S', 1, " a  b\t", true), "_a__b\t");
}

// The three layouts byte for byte: pixel (0, 0) is (-10, 7.5) mm, the centre (0, 0); the third
// track has no valid point and is skipped; BINGO numbers tracks from 10 and names the sensor in
// the first header only.
TEST(MatchFiles, GoldenBingoOrimaAndPatb) {
    const match_test_scene::Scene scene;
    // The marker at pixel (1000, 750) gives x = (1000 - 2000)·0.005 = -5 and y = (1500 -
    // 750)·0.005 = 3.75. Number 10 under both cameras is the same track 0.
    EXPECT_EQ(matchFile(scene, withMarkers(camera_exchange::MatchBingo)),
              "            C000012            S000004\r\n"
              "             10         -10.000           7.500\r\n"
              "             11           0.000           0.000\r\n"
              "        M000003          -5.000           3.750\r\n"
              "        -99\r\n"
              "            C000013\r\n"
              "             10          10.000          -7.500\r\n"
              "        -99\r\n");
    // ORIMA has no header or end line, so the camera identifier is repeated in each row.
    EXPECT_EQ(matchFile(scene, withMarkers(camera_exchange::MatchOrima)),
              "        C000012               0         -10.000           7.500   0   M\r\n"
              "        C000012               1           0.000           0.000   0   M\r\n"
              "        C000012         M000003          -5.000           3.750   0   M\r\n"
              "        C000013               0          10.000          -7.500   0   M\r\n");
    // The 35.000 in both headers is the scene's focal length in millimetres.
    EXPECT_EQ(matchFile(scene, withMarkers(camera_exchange::MatchPatb)),
              "            C000012    35.000        0\r\n"
              "              0         -10.000           7.500       0\r\n"
              "              1           0.000           0.000       0\r\n"
              "        M000003          -5.000           3.750       0\r\n"
              "        -99\r\n"
              "            C000013    35.000        0\r\n"
              "              0          10.000          -7.500       0\r\n"
              "        -99\r\n");
}

TEST(MatchFiles, SwitchesLabelsPrecisionAndMissingParts) {
    match_test_scene::Scene scene;
    MatchFileSettings settings;
    settings.format = camera_exchange::MatchOrima;
    settings.useLabels = true;
    settings.exportPoints = false;
    settings.exportMarkers = true;
    settings.precision = 1;
    // At one decimal 3.75 becomes 3.8 and the field keeps its width. Camera 13 sees no marker, and
    // without headers in this format it leaves no trace in the file.
    EXPECT_EQ(matchFile(scene, settings),
              "   IMG_0001.JPG        target_1            -5.0             3.8   0   M\r\n");

    // Without the points part every projection is written, the third track included.
    scene.cloud->setPoints(nullptr);
    // Starting again from the defaults undoes the labels and the single decimal. The row looked
    // for is pixel (100, 200) of track 2: (100 - 2000)·0.005 = -9.5 and (1500 - 200)·0.005 = 6.5.
    settings = MatchFileSettings();
    settings.format = camera_exchange::MatchPatb;
    const std::string all = matchFile(scene, settings);
    EXPECT_NE(all.find("              2          -9.500           6.500       0\r\n"), std::string::npos)
        << all;

    // A camera with no projections keeps its header and end line.
    scene.cloud->removeProjections(13);
    EXPECT_NE(matchFile(scene, MatchFileSettings()).find("            C000013\r\n        -99\r\n"),
              std::string::npos);
}

TEST(MatchFiles, RefusesAFrameWithoutCloudAndSkipsSensorlessCameras) {
    match_test_scene::Scene scene;
    scene.second->setSensor(nullptr);
    testing::internal::CaptureStdout();
    // The helper's expectation holds here too: a skipped camera does not make the export fail.
    const std::string written = matchFile(scene, MatchFileSettings());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "camera without sensor skipped: IMG 0002.JPG\n");
    EXPECT_EQ(written.find("C000013"), std::string::npos);

    scene.frame->setPointCloud(nullptr);
    std::ostringstream out;
    EXPECT_FALSE(camera_exchange::writeMatchFile(*scene.frame, out, MatchFileSettings(), nullptr));
    EXPECT_TRUE(out.str().empty());

    // A failed stream is reported at the end.
    match_test_scene::Scene other;
    std::ostringstream failed;
    // The stream is bad before the first write. A second scene is used because the first has lost
    // its cloud, which would give false for the other reason.
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(camera_exchange::writeMatchFile(*other.frame, failed, MatchFileSettings(), nullptr));
}

}  // namespace
