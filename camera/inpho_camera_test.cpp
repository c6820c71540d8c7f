/*
 * Checks the project text byte for byte, and the conversion from a Calibration against values that
 * follow directly from its focal lengths and principal point. The two file tests write the same
 * sample camera with a fixed date into a string stream, once in the stream's default format and
 * once under several formats set beforehand. The conversion test captures standard output, because
 * the mean and max errors it checks are printed and not returned. The tests share no state, so
 * their order does not matter.
 */
#include "camera/inpho_camera.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ios>
#include <sstream>
#include <string>

#include "camera/format_test_util.h"

namespace {

// Members not set here stay zero. P2 is non-zero, so its change of sign shows in the file, and
// values as small as A2 = 2e-7 and P1 = 1e-5 come out with an exponent, which makes its three
// digits visible.
InphoCamera sampleCamera() {
    InphoCamera c;
    c.width = 6000;
    c.height = 4000;
    c.focalLength = 16.0;
    c.sx = 250.0;
    c.sy = 250.0;
    c.x0 = 3000.5;
    c.y0 = 2000.25;
    c.A1 = -1.5e-4;
    c.A2 = 2e-7;
    c.P1 = 1e-5;
    c.P2 = 0.001;
    return c;
}

// n must not be negative: the cast would turn it into a huge length.
std::string spaces(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

// The interior orientation carries -shear (a negative zero here) and -sy, the
// decentring coefficients -P2.
TEST(InphoCameraFile, WritesTheExactLayout) {
    // The stream keeps its default format, six significant digits in general notation, and the
    // expected numbers below depend on that.
    std::ostringstream out;
    ASSERT_TRUE(writeInphoCamera(sampleCamera(), out, "My Camera 1", fixedDate()));
    // The whole text is compared, so padding, line ends and the order of the sections all count.
    // The fixed date appears in two notations, which is why the test cannot use the current time.
    EXPECT_EQ(out.str(),
              "$PROJECT 5.0.0\r\n"
              "  $STARTING_DATE : Sat Mar  7 09:05:03 2026\r\n"
              "  $LAST_CHANGE : Sat Mar  7 09:05:03 2026\r\n"
              "  $LINEAR_UNITS_OF_OBJECT : m\r\n"
              "  $LINEAR_UNITS_OF_IMAGE : mm\r\n"
              "  $ANGULAR_UNITS : deg\r\n"
              "$END\r\n"
              "$AAT\r\n"
              "$END\r\n"
              "$CAMERA\r\n"
              "  $TYPE : My_Camera_1\r\n"
              "  $DATE : 09:05:03 07/03/2026\r\n"
              "  $BRAND : Custom\r\n"
              "  $KIND : CCDFrame\r\n"
              "  $CCD_INTERIOR_ORIENTATION :\r\n"
              "     250       -0    3000.5\r\n"
              "       0.0000000000    -250    2000.25\r\n"
              "  $CCD_COLUMNS : 6000\r\n"
              "  $CCD_ROWS : 4000\r\n"
              "  $PIXEL_REFERENCE : TopLeftTopLeft\r\n"
              "  $FOCAL_LENGTH :    16\r\n"
              "  $PRINCIPAL_POINT_PPA :     0.000000     0.000000\r\n"
              "  $DISTORTION_TYPE :  Polynomial\r\n"
              "  $RADIAL_COEFFS :\r\n" +
                  spaces(22) + "0" + spaces(13) + "-0.00015" + spaces(18) + "2e-007" + spaces(18) + "0\r\n" +
                  spaces(22) + "0" + spaces(18) + "0" + spaces(18) + "0" + spaces(18) +
                  "0\r\n"
                  "  $DECENTRE_COEFFS :\r\n" +
                  spaces(22) + "1e-005" + spaces(18) + "-0.001" + spaces(18) + "0" + spaces(18) +
                  "0\r\n"
                  "  $GPS_ANTENNA_OFFSET :     0.000000     0.000000     0.000000\r\n"
                  "  $CAMERA_MOUNT_ROTATION :     0.000000\r\n"
                  "$END\r\n"
                  "$ADJUSTED_POINTS\r\n"
                  "$END_POINTS\r\n");
}

// The numbers follow the precision and notation of the caller's stream, with
// three exponent digits.
TEST(InphoCameraFile, NumbersFollowTheStreamsFormat) {
    // The orientation row is matched together with its padding; the decentring values are matched
    // as two words joined by one space, whatever their column widths.
    struct Case {
        const char* name;
        std::function<void(std::ostream&)> setUp;
        const char* orientationRow;
        const char* decentreValues;
    };
    // With four fixed decimals P1 = 1e-5 rounds to 0.0000, while -P2 still shows as -0.0010.
    const Case cases[] = {
        {"fixed, 4 decimals", [](std::ostream& s) { s << std::fixed, s.precision(4); },
         "     250.0000       -0.0000    3000.5000\r\n", "0.0000 -0.0010"},
        {"scientific, 3 decimals", [](std::ostream& s) { s << std::scientific, s.precision(3); },
         "     2.500e+002       -0.000e+000    3.000e+003\r\n", "1.000e-005 -1.000e-003"},
        {"general, 10 digits", [](std::ostream& s) { s.precision(10); }, "     250       -0    3000.5\r\n",
         "1e-005 -0.001"},
    };
    for (const Case& c : cases) {
        // A new stream for each case, so that flags and precision set by one case do not reach the
        // next.
        std::ostringstream out;
        c.setUp(out);
        ASSERT_TRUE(writeInphoCamera(sampleCamera(), out, "x", fixedDate()));
        const std::string text = out.str();
        EXPECT_NE(text.find("  $CCD_INTERIOR_ORIENTATION :\r\n" + std::string(c.orientationRow)),
                  std::string::npos)
            << c.name << "\n"
            << text;
        const std::size_t decentre = text.find("  $DECENTRE_COEFFS :\r\n");
        ASSERT_NE(decentre, std::string::npos);
        // 22 is the length of the heading line including its CR LF, so reading starts at the row
        // of values.
        std::istringstream row(text.substr(decentre + 22));
        std::string p1, p2;
        row >> p1 >> p2;
        EXPECT_EQ(p1 + " " + p2, c.decentreValues) << c.name;
    }
}

TEST(InphoConversion, DistortionFreeCalibrationGivesThePlainAffineMap) {
    Calibration c;
    c.width = 6000;
    c.height = 4000;
    c.fx = c.fy = 4000.0;
    c.cx = 3012.5;
    c.cy = 1987.5;
    // Capturing must start before the call, and it ends before the first assertion so that a
    // failing one cannot leave it switched on.
    testing::internal::CaptureStdout();
    const auto camera = calibrationToInpho(c, 20.0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(camera.has_value()) << out;
    const std::string head = "Calibration converted, mean error = ";
    const std::size_t line = out.find(head);
    ASSERT_NE(line, std::string::npos) << out;
    char* end = nullptr;
    // strtod leaves end just behind the mean error, so the text between the two numbers is
    // compared from there and the max error is read after it.
    EXPECT_LT(std::strtod(out.c_str() + line + head.size(), &end), 1e-9) << out;
    const std::string middle = " pix, max error = ";
    ASSERT_EQ(std::string(end, middle.size()), middle) << out;
    EXPECT_LT(std::strtod(end + middle.size(), nullptr), 1e-9) << out;
    // 4000 pixels of focal length over 20 mm give 200 pixels per mm.
    EXPECT_NEAR(camera->sx, 200.0, 1e-9);
    EXPECT_NEAR(camera->sy, 200.0, 1e-9);
    EXPECT_NEAR(camera->x0, 3012.5, 1e-9);
    EXPECT_NEAR(camera->y0, 1987.5, 1e-9);
    for (double v : {camera->A1, camera->A2, camera->A3, camera->A4, camera->P1, camera->P2}) {
        EXPECT_NEAR(v, 0.0, 1e-12);
    }
    // Compared exactly: neither member is among the fitted parameters.
    EXPECT_EQ(camera->focalLength, 20.0);
    EXPECT_EQ(camera->shear, 0.0);
}

}  // namespace
