/*
 * Checks the CalCam text format and its camera model from three sides: the text written and the
 * rules for reading it, the analytic Jacobian, and the conversion to a Calibration and back. The
 * format tests start from a full sample camera or from a list of minimal keyword lines that is
 * altered in one place at a time. The conversion tests capture standard output around the calls,
 * because the conversions report there, and check the printed lines along with the returned
 * values.
 */
#include "camera/calcam_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "camera/format_test_util.h"

#include "foundation/utf8.h"

namespace {

// Each field has its own non-zero value, so one that is dropped or swapped shows up in a
// comparison. kSampleBody spells out these numbers with the binary rounding of the doubles, so a
// change here needs the same change there.
CalCamCamera sampleCamera() {
    CalCamCamera c;
    c.width = 6000;
    c.height = 4000;
    c.sensorWidth = 23.5;
    c.sensorHeight = 15.6;
    c.S = 0.001;
    c.F = 3000.5;
    c.XP = 3012.25;
    c.YP = 1995.75;
    c.B1 = 1.5e-4;
    c.B2 = -2.5e-5;
    c.K1 = -1.25e-2;
    c.K2 = 3.0e-4;
    c.K3 = -2.0e-6;
    c.P1 = 1.0e-4;
    c.P2 = -5.0e-5;
    return c;
}

// The exact text of sampleCamera's file after its date line.
const char* const kSampleBody =
    "% Calculation: Velmoro Lumakorde\r\n"
    "%\r\n"
    "% Camera:      Body 1\r\n"
    "% Lens:        unknown\r\n"
    "% Owner:       unknown\r\n"
    "%\r\n"
    "\r\n"
    "Number_of_cameras 1\r\n"
    "\r\n"
    "Camera_id                                      1\r\n"
    "Focal_length      3000.5000000000000000000000000\r\n"
    "Principal_point_x 3012.2500000000000000000000000\r\n"
    "Principal_point_y 1995.7500000000000000000000000\r\n"
    "General_scaling      0.0010000000000000000208167\r\n"
    "Affinity             0.0001499999999999999868595\r\n"
    "Radial_k1           -0.0125000000000000006938894\r\n"
    "Radial_k2            0.0002999999999999999737189\r\n"
    "Radial_k3           -0.0000019999999999999999095\r\n"
    "Tangential_t1        0.0001000000000000000047922\r\n"
    "Tangential_t2       -0.0000500000000000000023961\r\n"
    "Un-orthogonality    -0.0000250000000000000011980\r\n"
    "Sensor_width                      6000   23.5000\r\n"
    "Sensor_height                     4000   15.6000\r\n";

// Both arrays list the doubles in one order, so the index in a failure message names the field: 0
// is sensorWidth, 3 is F, 12 is P2. A tolerance of 0 demands equal values.
void expectSameCamera(const CalCamCamera& a, const CalCamCamera& b, double tolerance) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    const double av[] = {a.sensorWidth, a.sensorHeight, a.S,  a.F,  a.XP, a.YP, a.B1,
                         a.B2,          a.K1,           a.K2, a.K3, a.P1, a.P2};
    const double bv[] = {b.sensorWidth, b.sensorHeight, b.S,  b.F,  b.XP, b.YP, b.B1,
                         b.B2,          b.K1,           b.K2, b.K3, b.P1, b.P2};
    for (int i = 0; i < 13; ++i) {
        EXPECT_NEAR(av[i], bv[i], tolerance) << "field " << i;
    }
}

// Punctuation that clashes with the file format: inserting the integer 6000 under it gives 6.000,
// which the exact comparison with kSampleBody would catch.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Through a real file, with a stream that would write "3.000,5" if asked to
// format numbers itself.
TEST(CalCamFile, WriteReadRoundTripWithExactLayout) {
    // The process id keeps test processes running at the same time from sharing one file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("calcam_roundtrip_" + std::to_string(::getpid()) + ".cal");
    {
        // The enclosing block closes the file, and so flushes it, before it is read below. Binary
        // mode keeps the CR LF pairs as written.
        utf8::ofstream out(path.string().c_str(), std::ios::binary);
        // The locale takes ownership of the facet and deletes it.
        out.imbue(std::locale(std::locale::classic(), new CommaPunct));
        ASSERT_TRUE(writeCalCam(sampleCamera(), out, "Body 1"));
    }
    std::string text;
    {
        utf8::ifstream in(path.string().c_str(), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    // The first line holds the time of writing, so only its head and the shape of its date can be
    // checked; the rest must match kSampleBody byte for byte.
    const std::size_t firstEnd = text.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // "% Calibration data generated on Thu Dec 17 11:31:07 2026"
    const std::string head = "% Calibration data generated on ";
    const std::string date = text.substr(head.size(), firstEnd - head.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Has to end the test on failure: the loop below uses the length of date to index shape, which
    // has 24 characters.
    ASSERT_EQ(date.size(), 24u) << date;
    const char* shape = "Aaa Aaa _9 99:99:99 9999";
    for (std::size_t i = 0; i < date.size(); ++i) {
        const char c = date[i];
        // In shape, _ also accepts a space, so a one-digit day padded to two places fits.
        // Characters without a rule, such as the colons, must match themselves.
        const bool fits = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                          : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                          : shape[i] == '9' ? (c >= '0' && c <= '9')
                          : shape[i] == '_' ? (c == ' ' || (c >= '0' && c <= '9'))
                                            : c == shape[i];
        EXPECT_TRUE(fits) << date;
    }
    EXPECT_EQ(text.substr(firstEnd + 2), kSampleBody);

    CalCamCamera read;
    {
        utf8::ifstream in(path.string().c_str(), std::ios::binary);
        ASSERT_TRUE(readCalCam(in, read));
    }
    std::filesystem::remove(path);
    // Neighbouring doubles near 3000.5 lie about 4.5e-13 apart, so for the larger fields 1e-18
    // means the very same value. The sensor size is written with four decimals only, so a sample
    // value with more would not come back.
    expectSameCamera(read, sampleCamera(), 1e-18);
}

TEST(CalCamFile, WriterReportsAFailedStream) {
    std::ostringstream out;
    // Output to a stream in this state is dropped, and the camera is a valid one, so the false can
    // only come from the stream.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(writeCalCam(sampleCamera(), out, "x"));
}

// The keyword lines of a minimal valid file, one per entry, LF line ends.
std::vector<std::string> minimalLines() {
    // The order counts: ReaderRules picks lines by index, with Focal_length at 0, Sensor_width at
    // 11 and Sensor_height at 12.
    return {"Focal_length 100.5",   "Principal_point_x 50", "Principal_point_y 40", "General_scaling 0.001",
            "Affinity 0",           "Radial_k1 1e-3",       "Radial_k2 0",          "Radial_k3 0",
            "Tangential_t1 0",      "Tangential_t2 0",      "Un-orthogonality 0",   "Sensor_width 100 36.0",
            "Sensor_height 80 24.0"};
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

TEST(CalCamFile, FileMissingARequiredFieldIsRejected) {
    const std::vector<std::string> lines = minimalLines();
    for (std::size_t skip = 0; skip < lines.size(); ++skip) {
        std::vector<std::string> some = lines;
        some.erase(some.begin() + static_cast<std::ptrdiff_t>(skip));
        std::istringstream in(join(some));
        // Starting from a filled camera exposes a reader that stores the terms it found before it
        // notices the missing one.
        CalCamCamera camera = sampleCamera();
        EXPECT_FALSE(readCalCam(in, camera)) << "without " << lines[skip];
        expectSameCamera(camera, sampleCamera(), 0.0);
    }
}

struct ReadCase {
    const char* name;
    std::size_t replace;  // index into minimalLines, or npos to append
    const char* line;
    bool ok;
};

// Variations of one line of the minimal file.
TEST(CalCamFile, ReaderRules) {
    const std::size_t append = std::string::npos;
    const ReadCase cases[] = {
        {"sensor line without millimetres", 11, "Sensor_width 100", false},
        // A term that does not read is refused, never taken as 0.
        {"word instead of millimetres", 12, "Sensor_height 80 unknown", false},
        {"focal length of a word", 0, "Focal_length abc", false},
        {"focal length of 0", 0, "Focal_length 0", false},
        {"term of nan", 5, "Radial_k1 nan", false},
        {"term with junk", 6, "Radial_k2 1e-3x", false},
        {"term past the double range", 8, "Tangential_t1 1e999", false},
        {"image size with junk", 11, "Sensor_width 100x 36.0", false},
        {"image size of 0", 11, "Sensor_width 0 36.0", false},
        // A term given twice holds two values: either could be the calibration's.
        {"repeated keyword", append, "Focal_length 222.25", false},
        {"keyword case matters", 0, "focal_length 100.5", false},
        {"keyword alone is ignored", 1, "Principal_point_x", false},
        {"comment", append, "% Focal_length 1", true},
        {"negative image size", 11, "Sensor_width -100 36.0", false},
        {"CR LF and tabs", 2, "Principal_point_y\t40\r", true},
        // A number after the values is one of them cut in two, or a word turned into a digit.
        {"term cut in two", 0, "Focal_length 222 .25", false},
        {"image size cut in two", 11, "Sensor_width 10 0 36.0", false},
        {"millimetres cut in two", 12, "Sensor_height 80 24 .0", false},
        {"words after the value", 0, "Focal_length 222.25 mm", true},
    };
    // Replacing a line also removes the original, so an unrecognised keyword ends as a missing
    // term: focal_length at index 0 leaves no Focal_length. An appended line keeps all 13 terms,
    // so the second Focal_length has to be refused for the repeat itself.
    for (const ReadCase& c : cases) {
        std::vector<std::string> lines = minimalLines();
        if (c.replace == append) {
            lines.push_back(c.line);
        } else {
            lines[c.replace] = c.line;
        }
        std::istringstream in(join(lines));
        CalCamCamera camera;
        EXPECT_EQ(readCalCam(in, camera), c.ok) << c.name;
    }

    // The cases above check only whether a file is accepted; this one checks the values read,
    // including one with a leading plus sign.
    CalCamCamera camera;
    std::vector<std::string> lines = minimalLines();
    lines[11] = "Sensor_width 100 +36.5";
    lines[0] = "Focal_length 300.5";
    std::istringstream in(join(lines));
    ASSERT_TRUE(readCalCam(in, camera));
    EXPECT_EQ(camera.width, 100u);
    EXPECT_EQ(camera.height, 80u);
    EXPECT_EQ(camera.sensorWidth, 36.5);
    EXPECT_EQ(camera.sensorHeight, 24.0);
    EXPECT_EQ(camera.F, 300.5);
    EXPECT_EQ(camera.K1, 1e-3);
    EXPECT_EQ(camera.S, 0.001);
}

// Every column of the analytic Jacobian against central differences.
TEST(CalCamCamera, JacobianMatchesCentralDifferences) {
    // The pointers follow the order of the first ten CalCamJacobian columns. S * F is about 3, so
    // the second point, with X / Z = -0.6, has a scaled offset of about -1.8, large enough for the
    // distortion terms to matter. The third point lies on the axis, where the offsets vanish.
    expectProjectJacobianMatches<CalCamCamera, CalCamJacobian>(
        sampleCamera(),
        {&CalCamCamera::F, &CalCamCamera::XP, &CalCamCamera::YP, &CalCamCamera::B1, &CalCamCamera::B2,
         &CalCamCamera::K1, &CalCamCamera::K2, &CalCamCamera::K3, &CalCamCamera::P1, &CalCamCamera::P2},
        {vector3d(0.7, -0.4, 1.0), vector3d(-1.5, 2.25, 2.5), vector3d(0.0, 0.0, 1.0)});
}

// The principal point is 20 columns and 10 rows away from the image centre (2500, 1750), so an
// ignored offset would be seen. The 36 x 25.2 mm sensor used with this camera gives 0.0072 mm per
// pixel both ways.
Calibration frameCalibration() {
    Calibration c;
    c.width = 5000;
    c.height = 3500;
    c.fx = c.fy = 4100.0;
    c.cx = 2520.0;
    c.cy = 1740.0;
    return c;
}

TEST(CalCamConversion, AFailedFitGivesNoRecord) {
    Calibration none = frameCalibration();
    none.fx = none.fy = 0.0;  // no focal length: the samples are not finite
    testing::internal::CaptureStdout();
    const std::optional<CalCamCamera> converted = calibrationToCalCam(none, {36.0, 25.2});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(converted);
    EXPECT_NE(out.find("Calibration conversion failed"), std::string::npos);
}

TEST(CalCamConversion, FrameToCalCamAndBackReproducesTheIntrinsics) {
    const Calibration truth = frameCalibration();
    testing::internal::CaptureStdout();
    const std::optional<CalCamCamera> converted = calibrationToCalCam(truth, {36.0, 25.2});
    ASSERT_TRUE(converted);
    const CalCamCamera& camera = *converted;
    const Calibration back = calibrationFromCalCam(camera);
    const std::string out = testing::internal::GetCapturedStdout();

    // Both models can hold a camera without distortion, so the errors and the intrinsics must
    // agree to 1e-6. Sizes and S are compared for equality because the fit leaves them alone.
    EXPECT_LT(printedErrors(out, "Calibration converted").first, 1e-6);
    EXPECT_LT(printedErrors(out, "Calibration initialized").first, 1e-6);
    EXPECT_EQ(camera.width, 5000u);
    EXPECT_EQ(camera.sensorWidth, 36.0);
    EXPECT_EQ(camera.S, 0.001);
    EXPECT_NEAR(camera.F, 4100.0, 1e-6);
    EXPECT_NEAR(camera.XP, 2520.0, 1e-6);
    EXPECT_NEAR(camera.YP, 1740.0, 1e-6);
    EXPECT_EQ(back.type, Calibration::Frame);
    EXPECT_EQ(back.width, 5000u);
    EXPECT_EQ(back.height, 3500u);
    EXPECT_NEAR(back.fx, truth.fx, 1e-6);
    EXPECT_NEAR(back.fy, truth.fy, 1e-6);
    EXPECT_NEAR(back.cx, truth.cx, 1e-6);
    EXPECT_NEAR(back.cy, truth.cy, 1e-6);
}

// Unequal focal lengths start from their mean and end up in the affinity; the
// distortion carries over through the file to a calibration that reprojects
// like the original.
TEST(CalCamConversion, AspectAndDistortionSurviveAFileRoundTrip) {
    Calibration truth = frameCalibration();
    truth.fy = 4120.0;
    truth.k1 = -0.08;
    truth.k2 = 0.02;
    truth.p1 = 3e-4;
    truth.p2 = -1e-4;
    testing::internal::CaptureStdout();
    const std::optional<CalCamCamera> converted = calibrationToCalCam(truth, {36.0, 25.2});
    ASSERT_TRUE(converted);
    const CalCamCamera& camera = *converted;
    std::ostringstream file;
    ASSERT_TRUE(writeCalCam(camera, file, "test"));
    std::istringstream in(file.str());
    CalCamCamera read;
    ASSERT_TRUE(readCalCam(in, read));
    const Calibration back = calibrationFromCalCam(read);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_LT(printedErrors(out, "Calibration converted").first, 0.1);
    EXPECT_LT(printedErrors(out, "Calibration initialized").first, 0.1);
    // B1 acts on the row only, so F settles near fx and the row's focal length becomes F * (1 + S
    // * B1). With S = 0.001, going from 4100 to 4120 takes a B1 of about 4.88.
    EXPECT_GT(camera.B1, 0.0);
    EXPECT_NEAR(camera.F * (1.0 + camera.S * camera.B1), truth.fy, 0.5);
    EXPECT_NEAR(back.fx, truth.fx, 0.5);
    EXPECT_NEAR(back.fy, truth.fy, 0.5);
    EXPECT_NEAR(back.cx, truth.cx, 0.5);
    EXPECT_NEAR(back.cy, truth.cy, 0.5);
    EXPECT_NEAR(back.k1, truth.k1, 2e-3);
    EXPECT_NEAR(back.p1, truth.p1, 2e-5);
    // Single parameters may differ slightly and make up for each other, so the pixels are compared
    // too. The points stay inside the field of view, which on Z = 1 reaches about 2500 / 4100 =
    // 0.61 sideways and 1750 / 4120 = 0.42 vertically.
    for (const vector3d& p : {vector3d(0.3, -0.2, 1.0), vector3d(-0.5, 0.35, 1.0), vector3d(0.0, 0.0, 1.0)}) {
        const ImagePoint a = truth.project(p), b = back.project(p);
        EXPECT_NEAR(a.u, b.u, 0.1);
        EXPECT_NEAR(a.v, b.v, 0.1);
    }
}

// An empty focal length gives no rays to fit: the failure line, and the start
// values of a fresh sensor rather than NaN.
TEST(CalCamConversion, FromCalCamWithoutFocalLengthKeepsSensorDefaults) {
    CalCamCamera camera;
    camera.width = 3600;
    camera.height = 2400;
    testing::internal::CaptureStdout();
    const Calibration c = calibrationFromCalCam(camera);
    // Comparing the whole output also rules out any further line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Calibration initialization failed\n");
    EXPECT_EQ(c.width, 3600u);
    // For this size the root is 100, as 18720000 / 1872 = 10000, so fx is 5000 pixels.
    EXPECT_NEAR(c.fx, 50.0 * std::sqrt((3600.0 * 3600.0 + 2400.0 * 2400.0) / 1872.0), 1e-9);
    EXPECT_EQ(c.cx, 1800.0);
    EXPECT_EQ(c.cy, 1200.0);
}

}  // namespace
