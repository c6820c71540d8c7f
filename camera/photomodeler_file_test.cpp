/*
 * Checks the ini text in both directions and the conversion from a Calibration. The file tests
 * first write the sample camera and then read the text back whole, with a line removed, or cut
 * short, so the reader is tested on the writer's real output. The conversion test compares the
 * fitted camera with values worked out from the pixel sizes.
 */
#include "camera/photomodeler_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// K1 has more digits than the file keeps, so it comes back as 0.00123457 and not as the value set
// here.
PhotoModelerCamera sampleCamera() {
    PhotoModelerCamera c;
    c.width = 4000;
    c.height = 3000;
    c.F = 8.5;
    c.Xp = 3.0125;
    c.Yp = 2.2475;
    c.Fw = 6.02;
    c.Fh = 4.51;
    c.K1 = 0.0012345678;
    c.K2 = -2.5e-7;
    c.K3 = 0.0;
    c.P1 = 1e-5;
    c.P2 = 0.000123;
    return c;
}

TEST(PhotoModelerFile, WritesTheExactLayoutAndReadsItBack) {
    std::ostringstream out;
    out.precision(12);  // the file has its own six digits
    ASSERT_TRUE(writePhotoModeler(sampleCamera(), out));
    EXPECT_EQ(out.str(),
              "#\r\n"
              "# Ini file for Camera calibration\r\n"
              "# Follows Photomodeller definitions\r\n"
              "#\r\n"
              "\r\n"
              "[cal]\r\n"
              "Ax       = 4000 ;\r\n"
              "Ay       = 3000 ;\r\n"
              "F        = 8.5 ;\r\n"
              "Xp       = 3.0125 ;\r\n"
              "Yp       = 2.2475 ;\r\n"
              "Fw       = 6.02 ;\r\n"
              "Fh       = 4.51 ;\r\n"
              "K1       = 0.00123457 ;\r\n"
              "K2       = -2.5e-007 ;\r\n"
              "K3       = 0 ;\r\n"
              "P1       = 1e-005 ;\r\n"
              "P2       = 0.000123 ;\r\n");
    // The writer must leave the caller's stream settings as it found them.
    EXPECT_EQ(out.precision(), 12);

    std::istringstream in(out.str());
    PhotoModelerCamera read;
    ASSERT_TRUE(readPhotoModeler(in, read));
    const PhotoModelerCamera c = sampleCamera();
    EXPECT_EQ(read.width, 4000u);
    EXPECT_EQ(read.height, 3000u);
    EXPECT_EQ(read.F, 8.5);
    EXPECT_EQ(read.Xp, 3.0125);
    EXPECT_EQ(read.Fh, 4.51);
    EXPECT_EQ(read.K1, 0.00123457);
    EXPECT_EQ(read.K2, -2.5e-7);
    EXPECT_EQ(read.P2, c.P2);
}

TEST(PhotoModelerFile, AMissingKeyLeavesTheCameraUntouched) {
    std::ostringstream out;
    ASSERT_TRUE(writePhotoModeler(sampleCamera(), out));
    std::string text = out.str();
    // Removes the complete Fh line, from its key up to the next key, so the rest of the text stays
    // well formed.
    text.erase(text.find("Fh"), text.find("K1") - text.find("Fh"));
    std::istringstream in(text);
    PhotoModelerCamera camera;
    // A marker value: it would be lost if the reader stored terms in the caller's camera before
    // checking that none is missing.
    camera.F = 99.0;
    EXPECT_FALSE(readPhotoModeler(in, camera));
    EXPECT_EQ(camera.F, 99.0);
    EXPECT_EQ(camera.width, 0u);
}

// A file cut at any place of its last line, where the value may have lost digits ("-1.12446e-00"
// of "-1.12446e-007"), is refused: each value ends at its " ;".
TEST(PhotoModelerFile, ACutValueIsRefused) {
    std::ostringstream out;
    ASSERT_TRUE(writePhotoModeler(sampleCamera(), out));
    const std::string text = out.str();
    const size_t lastLine = text.rfind("P2");
    // The last cut falls just before the closing semicolon, so even a complete value without it
    // has to be refused. The earliest cuts leave no value at all, and there P2 counts as missing.
    for (size_t cut = lastLine; cut + 2 < text.size(); ++cut) {
        SCOPED_TRACE(text.substr(lastLine, cut - lastLine));
        std::istringstream in(text.substr(0, cut));
        PhotoModelerCamera camera;
        EXPECT_FALSE(readPhotoModeler(in, camera));
    }
    // The counterpart: the same text uncut is accepted, so the refusals above come from the cut
    // alone.
    std::istringstream whole(text);
    PhotoModelerCamera camera;
    EXPECT_TRUE(readPhotoModeler(whole, camera));
}

// The format height keeps the millimetre scale of the given focal length; the
// format width takes up the pixel aspect.
TEST(PhotoModelerConversion, UnequalFocalLengthsGiveUnequalPixelSizes) {
    Calibration c;
    c.width = 4000;
    c.height = 3000;
    c.fx = 3200.0;
    c.fy = 3300.0;
    c.cx = 2010.0;
    c.cy = 1490.0;
    testing::internal::CaptureStdout();
    const auto camera = calibrationToPhotoModeler(c, 8.0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(camera.has_value());
    // Fh is 24000 / 3300, about 7.27 mm, and is not fitted, so it is compared more strictly than
    // the fitted members.
    EXPECT_DOUBLE_EQ(camera->Fh, 3000.0 * 8.0 / 3300.0);
    EXPECT_NEAR(camera->F, 8.0, 1e-9);
    // The pixel width is 8 / 3200 = 0.0025 mm, which makes Fw 10 mm and puts Xp at 2010 * 0.0025 =
    // 5.025 mm.
    EXPECT_NEAR(camera->Fw / 4000.0, 8.0 / 3200.0, 1e-12);
    EXPECT_NEAR(camera->Xp, 2010.0 * camera->Fw / 4000.0, 1e-9);
    EXPECT_NEAR(camera->Yp, 1490.0 * camera->Fh / 3000.0, 1e-9);
}

}  // namespace
