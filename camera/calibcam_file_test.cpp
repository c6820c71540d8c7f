/*
 * Checks the CalibCam camera parameter text and its projection model, from exact bytes up to a
 * whole conversion. One fixed camera is written, compared with the literal text, then read back
 * field by field. The model is checked by hand-computed pixels on and off the axis, and its
 * Jacobian by central differences. The last test chains the parts: a Calibration becomes a
 * CalibCamCamera, goes through the file text, and both cameras are fitted back to Calibrations
 * that must agree.
 */
#include "camera/calibcam_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "camera/format_test_util.h"

namespace {

// Each value fits the digits the file keeps, so reading it back loses nothing: K4 has nine
// significant digits where the text holds ten. Width, height and the two pixel sizes differ, so a
// swap of the axes shows.
CalibCamCamera sampleCamera() {
    CalibCamCamera c;
    c.width = 6000;
    c.height = 4000;
    c.pixelWidth = 0.0039;
    c.pixelHeight = 0.0041;
    c.C = 24.5;
    c.XP = 0.0125;
    c.YP = -0.03;
    c.K1 = -1.25e-4;
    c.K2 = 3e-7;
    c.K3 = 0.0;
    c.K4 = 1.23456789e-12;
    c.P1 = 1e-5;
    c.P2 = -2e-6;
    c.B1 = 1.5e-4;
    c.B2 = 0.0;
    return c;
}

TEST(CalibCamFile, WritesTheExactLayoutAndReadsItBack) {
    std::ostringstream out;
    // The date is passed in because the default is the current time, which would change the
    // expected header on each run.
    ASSERT_TRUE(writeCalibCam(sampleCamera(), out, "Body A 35mm", fixedDate()));
    EXPECT_EQ(out.str(),
              "                       3DM CalibCam Bundle Adjustment Results: Camera Parameters\r\n"
              "\r\n"
              "                                        07 March, 2026   09:05:03\r\n"
              "\r\n"
              "\r\n"
              "Results for Camera 1    Body_A_35mm      Lens \r\n"
              "\r\n"
              "Image Size         Pixel Size (mm)\r\n"
              "  H    6000           0.0039\r\n"
              "  V    4000           0.0041\r\n"
              "\r\n"
              "  Camera        Final             Final\r\n"
              " Parameter      Value           Std. Error\r\n"
              "    C           24.50000000     1.000e-003 (mm)\r\n"
              "   XP            0.01250000     1.000e-003 (mm)\r\n"
              "   YP           -0.03000000     1.000e-003 (mm)\r\n"
              "   K1     -1.250000000e-004     1.000e-003\r\n"
              "   K2      3.000000000e-007     1.000e-003\r\n"
              "   K3      0.000000000e+000     1.000e-003\r\n"
              "   K4      1.234567890e-012     1.000e-003\r\n"
              "   P1      1.000000000e-005     1.000e-003\r\n"
              "   P2     -2.000000000e-006     1.000e-003\r\n"
              "   B1      1.500000000e-004     1.000e-003\r\n"
              "   B2      0.000000000e+000     1.000e-003\r\n");

    std::istringstream in(out.str());
    // Starts all zero, so a parameter the reader skipped shows up as a mismatch, except K3 and B2,
    // whose expected value is zero too.
    CalibCamCamera read;
    ASSERT_TRUE(readCalibCam(in, read));
    const CalibCamCamera c = sampleCamera();
    EXPECT_EQ(read.width, c.width);
    EXPECT_EQ(read.height, c.height);
    const double got[] = {read.pixelWidth, read.pixelHeight, read.C,  read.XP, read.YP, read.K1, read.K2,
                          read.K3,         read.K4,          read.P1, read.P2, read.B1, read.B2};
    const double want[] = {c.pixelWidth, c.pixelHeight, c.C,  c.XP, c.YP, c.K1, c.K2,
                           c.K3,         c.K4,          c.P1, c.P2, c.B1, c.B2};
    // The index in a failure message is the position in both lists, which must keep the same
    // order: field 2 is C, field 12 is B2.
    for (int i = 0; i < 13; ++i) {
        EXPECT_DOUBLE_EQ(got[i], want[i]) << "field " << i;
    }
}

// The model's centre is ((W + 1)/2, (H - 1)/2), not the image centre, and the
// principal point offset moves it with y upwards.
TEST(CalibCamCamera, ProjectsTheAxisToItsOwnCentre) {
    CalibCamCamera c;
    c.width = 6000;
    c.height = 4000;
    c.pixelWidth = c.pixelHeight = 0.004;
    // 24 mm over 0.004 mm pixels is 6000 pixels per unit of slope, so the slope 0.1 used at the
    // end moves the point 600 rows.
    c.C = 24.0;
    const ImagePoint centre = c.project(vector3d(0.0, 0.0, 1.0));
    EXPECT_DOUBLE_EQ(centre.u, 3000.5);
    EXPECT_DOUBLE_EQ(centre.v, 1999.5);
    // 0.04 / 0.004 = 10 columns to the right; 0.02 / 0.004 = 5 rows up, which lowers v.
    c.XP = 0.04;
    c.YP = 0.02;
    const ImagePoint moved = c.project(vector3d(0.0, 0.0, 1.0));
    EXPECT_DOUBLE_EQ(moved.u, 3010.5);
    EXPECT_DOUBLE_EQ(moved.v, 1994.5);
    // A point below the axis (y down in the camera frame) lands below the centre.
    EXPECT_NEAR(c.project(vector3d(0.0, 0.1, 1.0)).v, 1994.5 + 600.0, 1e-9);
}

TEST(CalibCamCamera, JacobianMatchesCentralDifferences) {
    CalibCamCamera base = sampleCamera();
    // Zero in the sample camera; non-zero here so that their terms also contribute to the point
    // derivatives.
    base.K3 = -2e-10;
    base.B2 = 4e-5;
    // The member pointers follow the column order of CalibCamJacobian. The last point lies on the
    // axis, where the radius is zero.
    expectProjectJacobianMatches<CalibCamCamera, CalibCamJacobian>(
        base,
        {&CalibCamCamera::C, &CalibCamCamera::XP, &CalibCamCamera::YP, &CalibCamCamera::K1,
         &CalibCamCamera::K2, &CalibCamCamera::K3, &CalibCamCamera::K4, &CalibCamCamera::P1,
         &CalibCamCamera::P2, &CalibCamCamera::B1, &CalibCamCamera::B2},
        {vector3d(0.3, -0.2, 1.0), vector3d(-0.4, 0.5, 2.0), vector3d(0.0, 0.0, 1.0)});
}

// What the file keeps (eight decimals, ten significant digits) is enough for
// the calibration it gives to match the one of the written camera.
TEST(CalibCamConversion, AWrittenFileGivesTheSameCalibration) {
    Calibration truth;
    truth.width = 5000;
    truth.height = 3500;
    truth.fx = 4100.0;
    truth.fy = 4112.0;
    truth.cx = 2520.0;
    truth.cy = 1740.0;
    truth.k1 = -0.05;
    truth.p2 = 1e-4;
    // The conversions print their progress, which is kept out of the test output until the capture
    // ends below.
    testing::internal::CaptureStdout();
    const auto camera = calibrationToCalibCam(truth, {0.0039, 0.0039});
    ASSERT_TRUE(camera.has_value());
    std::ostringstream out;
    ASSERT_TRUE(writeCalibCam(*camera, out, "x"));
    std::istringstream in(out.str());
    CalibCamCamera read;
    ASSERT_TRUE(readCalibCam(in, read));
    // The reference is the calibration fitted from the unwritten camera, not truth, so the error
    // of the model conversion is common to both sides and only the rounding of the text is
    // measured.
    const Calibration direct = calibrationFromCalibCam(*camera);
    const Calibration viaFile = calibrationFromCalibCam(read);
    testing::internal::GetCapturedStdout();
    // The tolerance is wide for that rounding: half a unit of the eighth decimal of C, 5e-9 mm, is
    // about 1.3e-6 pixels at 0.0039 mm per pixel.
    EXPECT_NEAR(viaFile.fx, direct.fx, 1e-3);
    EXPECT_NEAR(viaFile.fy, direct.fy, 1e-3);
    EXPECT_NEAR(viaFile.cx, direct.cx, 1e-3);
    EXPECT_NEAR(viaFile.cy, direct.cy, 1e-3);
    EXPECT_NEAR(viaFile.k1, direct.k1, 1e-6);
    EXPECT_NEAR(viaFile.p2, direct.p2, 1e-8);
}

}  // namespace
