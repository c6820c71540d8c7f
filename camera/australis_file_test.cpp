// The Australis file, and the tables shared by the outside formats: readers
// across each other's files, conversions there and back, failed conversions and
// failed streams.

#include "camera/australis_file.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/distortion_grid.h"
#include "camera/format_test_util.h"
#include "camera/inpho_camera.h"
#include "camera/photomodeler_file.h"
#include "foundation/text_mutants_test_util.h"

namespace {

// Each value survives the writer's rounding, so a file written from it reads back to the same
// numbers: XP = 0.0125 needs exactly the four decimals of the millimetre rows, and K1 = -1.25e-4
// fits the six significant digits of the exponent rows. K3 and B2 are zero here, which shows how a
// zero is laid out; tests that need them at work set them first.
AustralisCamera sampleCamera() {
    AustralisCamera c;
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
    c.P1 = 1e-5;
    c.P2 = -2e-6;
    c.B1 = 1.5e-4;
    c.B2 = 0.0;
    return c;
}

// The full text expected for sampleCamera with the label "Body A 35mm" and the fixed date. Values
// stand right-aligned in 13 characters, which -1.25000e-004 fills completely, and exponents have
// three digits. A change to a single space, digit or line end in writeAustralis makes the
// comparison fail.
const char* const kSampleFile =
    "                           Australis Bundle Adjustment Results: Camera Parameters\r\n"
    "\r\n"
    "                                        07 March, 2026   09:05:03\r\n"
    "\r\n"
    "Project:  C:\\Australis\\Project 1.aus\r\n"
    "\r\n"
    "Adjustment: Free-Network\r\n"
    "Number of Points: 1000\r\n"
    "Number of Images: 10\r\n"
    "RMS of Image coords:    1.00 (um)\r\n"
    "\r\n"
    "Results for Camera 1    Body_A_35mm      Lens \r\n"
    "\r\n"
    "Sensor Size        Pixel Size (mm)\r\n"
    "  H    6000           0.0039\r\n"
    "  V    4000           0.0041\r\n"
    "\r\n"
    "  Camera    Initial      Total          Final        Initial         Final\r\n"
    " Variable    Value     Adjustment       Value       Std. Error     Std. Error\r\n"
    "    C       24.5000      0.00000       24.5000       1.0e+003     1.000e-003 (mm)\r\n"
    "   XP        0.0125      0.00000        0.0125       1.0e+003     1.000e-003 (mm)\r\n"
    "   YP       -0.0300      0.00000       -0.0300       1.0e+003     1.000e-003 (mm)\r\n"
    "   K1 -1.25000e-004   0.000e-000 -1.25000e-004       1.0e+003     1.000e-003\r\n"
    "   K2  3.00000e-007   0.000e-000  3.00000e-007       1.0e+003     1.000e-003\r\n"
    "   K3  0.00000e+000   0.000e-000  0.00000e+000       1.0e+003     1.000e-003\r\n"
    "   P1  1.00000e-005   0.000e-000  1.00000e-005       1.0e+003     1.000e-003\r\n"
    "   P2 -2.00000e-006   0.000e-000 -2.00000e-006       1.0e+003     1.000e-003\r\n"
    "   B1  1.50000e-004   0.000e-000  1.50000e-004       1.0e+003     1.000e-003\r\n"
    "   B2  0.00000e+000   0.000e-000  0.00000e+000       1.0e+003     1.000e-003\r\n"
    "\r\n"
    "Maximum Observational Radial Distance Encountered:      1.000 mm\r\n";

TEST(AustralisFile, WritesTheExactLayoutAndReadsItBack) {
    std::ostringstream out;
    ASSERT_TRUE(writeAustralis(sampleCamera(), out, "Body A 35mm", fixedDate()));
    EXPECT_EQ(out.str(), kSampleFile);

    std::istringstream in(out.str());
    AustralisCamera read;
    ASSERT_TRUE(readAustralis(in, read));
    const AustralisCamera c = sampleCamera();
    EXPECT_EQ(read.width, c.width);
    EXPECT_EQ(read.height, c.height);
    const double got[] = {read.pixelWidth, read.pixelHeight, read.C,  read.XP, read.YP, read.K1,
                          read.K2,         read.K3,          read.P1, read.P2, read.B1, read.B2};
    const double want[] = {c.pixelWidth, c.pixelHeight, c.C,  c.XP, c.YP, c.K1,
                           c.K2,         c.K3,          c.P1, c.P2, c.B1, c.B2};
    for (int i = 0; i < 12; ++i) {
        EXPECT_DOUBLE_EQ(got[i], want[i]) << "field " << i;
    }
}

TEST(AustralisFile, EmptyLabelLeavesTheLensTextAfterTheHeading) {
    std::ostringstream out;
    // Four spaces end the heading and six begin the lens text, so an empty label leaves ten
    // between them.
    ASSERT_TRUE(writeAustralis(sampleCamera(), out, "", fixedDate()));
    EXPECT_NE(out.str().find("\r\nResults for Camera 1          Lens \r\n"), std::string::npos);
}

// Every parameter and point column of a residual Jacobian against central
// differences of the residual, at a few points and pixels.
template <class Camera, class Jacobian>
void expectJacobianMatches(const Camera& base, const std::vector<double Camera::*>& fields,
                           Jacobian (Camera::*jacobian)(const vector3d&, const ImagePoint&) const) {
    // The first two pixels lie well off centre, where the corrections are large. The third is the
    // centre of a 6000 x 4000 image: for AustralisCamera x and y there are just -XP and -YP, which
    // checks the slopes where they nearly vanish.
    const ImagePoint pixels[] = {{1234.5, 987.25}, {5800.0, 120.0}, {3000.0, 2000.0}};
    const vector3d points[] = {{0.2, -0.1, 1.0}, {-0.35, 0.3, 2.0}, {0.05, 0.02, 0.5}};
    for (int n = 0; n < 3; ++n) {
        const Jacobian J = (base.*jacobian)(points[n], pixels[n]);
        for (std::size_t k = 0; k < fields.size(); ++k) {
            // The step follows the parameter's size but has a floor of 1e-6: C = 24.5 moves by
            // 2.45e-5, K1 = -1.25e-4 by 1e-6. Without the floor a parameter of zero would get a
            // zero step and a division by zero below.
            const double step = 1e-6 * std::max(1.0, std::fabs(base.*fields[k]));
            Camera plus = base, minus = base;
            plus.*fields[k] += step;
            minus.*fields[k] -= step;
            const ImagePoint a = plus.residual(points[n], pixels[n]),
                             b = minus.residual(points[n], pixels[n]);
            // The tolerance is absolute for small slopes and relative for large ones. K3's column
            // for AustralisCamera is -x * r^6, which at the pixel (5800, 120) is near -6.2e7, so a
            // plain 1e-6 would be below rounding error.
            const double scale =
                1e-6 * (1.0 + std::fabs(J.du(static_cast<int>(k))) + std::fabs(J.dv(static_cast<int>(k))));
            EXPECT_NEAR(J.du(static_cast<int>(k)), (a.u - b.u) / (2 * step), scale) << "column " << k;
            EXPECT_NEAR(J.dv(static_cast<int>(k)), (a.v - b.v) / (2 * step), scale) << "column " << k;
        }
        for (int axis = 0; axis < 3; ++axis) {
            // The points' coordinates are of order 0.02 to 2, so one step does for them. It is
            // smaller than most parameter steps need to be and leaves more rounding noise in the
            // quotient, which the wider tolerance of 1e-5 takes in.
            const double step = 1e-7;
            vector3d plus = points[n], minus = points[n];
            plus[axis] += step;
            minus[axis] -= step;
            const ImagePoint a = base.residual(plus, pixels[n]), b = base.residual(minus, pixels[n]);
            // The point's columns follow the free parameters: with ten of them, axis 0 is column
            // 10, the X of AustralisJacobian.
            const int k = Jacobian::kParameterColumns + axis;
            const double scale = 1e-5 * (1.0 + std::fabs(J.du(k)) + std::fabs(J.dv(k)));
            EXPECT_NEAR(J.du(k), (a.u - b.u) / (2 * step), scale) << "axis " << axis;
            EXPECT_NEAR(J.dv(k), (a.v - b.v) / (2 * step), scale) << "axis " << axis;
        }
    }
}

TEST(AustralisCamera, JacobianMatchesCentralDifferences) {
    // K3 and B2 are zero in sampleCamera. Set here, they also enter the slopes of other columns,
    // K3 through dRadial and B2 through xBarY, so a slip in those terms shows.
    AustralisCamera c = sampleCamera();
    c.K3 = 2e-10;
    c.B2 = -3e-5;
    // The fields must stand in the order of AustralisJacobian::Column, because
    // expectJacobianMatches uses a field's place in the list as its column.
    expectJacobianMatches(
        c,
        {&AustralisCamera::C, &AustralisCamera::XP, &AustralisCamera::YP, &AustralisCamera::K1,
         &AustralisCamera::K2, &AustralisCamera::K3, &AustralisCamera::P1, &AustralisCamera::P2,
         &AustralisCamera::B1, &AustralisCamera::B2},
        &AustralisCamera::residualJacobian);
}

// Fh gets a value but is absent from the list, so no column is compared for it; the nine fields
// listed must stand in column order.
TEST(PhotoModelerCamera, JacobianMatchesCentralDifferences) {
    PhotoModelerCamera c;
    c.width = 6000;
    c.height = 4000;
    c.F = 24.0;
    c.Xp = 11.8;
    c.Yp = 7.9;
    c.Fw = 23.6;
    c.Fh = 15.8;
    c.K1 = 1.2e-4;
    c.K2 = -3e-7;
    c.K3 = 1e-10;
    c.P1 = 2e-5;
    c.P2 = -1e-5;
    expectJacobianMatches(c,
                          {&PhotoModelerCamera::F, &PhotoModelerCamera::Xp, &PhotoModelerCamera::Yp,
                           &PhotoModelerCamera::Fw, &PhotoModelerCamera::K1, &PhotoModelerCamera::K2,
                           &PhotoModelerCamera::K3, &PhotoModelerCamera::P1, &PhotoModelerCamera::P2},
                          &PhotoModelerCamera::residualJacobian);
}

// focalLength, shear, A0, A5, Q1 and Q2 are non-zero but not listed: no column is compared for
// them, while the Jacobian and the differences for the ten listed fields are both taken with these
// values in place.
TEST(InphoCamera, JacobianMatchesCentralDifferences) {
    InphoCamera c;
    c.width = 6000;
    c.height = 4000;
    c.focalLength = 24.0;
    c.sx = 250.0;
    c.sy = 252.0;
    c.x0 = 3010.0;
    c.y0 = 1990.0;
    c.shear = 1.5;
    c.A0 = 1e-4;
    c.A1 = -1.2e-4;
    c.A2 = 3e-7;
    c.A3 = -2e-10;
    c.A4 = 1e-13;
    c.A5 = 1e-16;
    c.P1 = 2e-5;
    c.P2 = -1e-5;
    c.Q1 = 1e-3;
    c.Q2 = -1e-6;
    expectJacobianMatches(
        c,
        {&InphoCamera::sx, &InphoCamera::sy, &InphoCamera::x0, &InphoCamera::y0, &InphoCamera::A1,
         &InphoCamera::A2, &InphoCamera::A3, &InphoCamera::A4, &InphoCamera::P1, &InphoCamera::P2},
        &InphoCamera::residualJacobian);
}

// ---------------------------------------------------------------------------
// Readers across the formats.

enum class Format { Australis, PhotoModeler, CalibCam };

// The format's reader; value is C (Australis, 3DM CalibCam) or F (PhotoModeler).
bool readFormat(Format format, const std::string& text, double& value) {
    // value is assigned whether or not the reader accepts the text. After a refusal it comes from
    // a camera that readAustralis left untouched, 0 for C, so it means something only when the
    // result is true.
    std::istringstream in(text);
    switch (format) {
        case Format::Australis: {
            AustralisCamera c;
            const bool ok = readAustralis(in, c);
            value = c.C;
            return ok;
        }
        case Format::PhotoModeler: {
            PhotoModelerCamera c;
            const bool ok = readPhotoModeler(in, c);
            value = c.F;
            return ok;
        }
        case Format::CalibCam: {
            CalibCamCamera c;
            const bool ok = readCalibCam(in, c);
            value = c.C;
            return ok;
        }
    }
    return false;
}

// A valid file of the format, LF line ends, without the line of the value
// readFormat reports.
std::string baseFile(Format format) {
    switch (format) {
        case Format::Australis:
            return "  H    6000           0.0039\n  V    4000           0.0041\n"
                   "XP 0 0 0.01\nYP 0 0 0\nK1 0 0 0\nK2 0 0 0\nK3 0 0 0\nP1 0 0 0\nP2 0 0 0\nB1 0 0 0\nB2 0 "
                   "0 0\n";
        case Format::PhotoModeler:
            return "[cal]\nAx = 6000 ;\nAy = 4000 ;\nXp = 12 ;\nYp = 8 ;\nFw = 24 ;\nFh = 16 ;\n"
                   "K1 = 0 ;\nK2 = 0 ;\nK3 = 0 ;\nP1 = 0 ;\nP2 = 0 ;\n";
        case Format::CalibCam:
            return "  H    6000           0.0039\n  V    4000           0.0041\n"
                   "XP 0.01\nYP 0\nK1 0\nK2 0\nK3 0\nK4 0\nP1 0\nP2 0\nB1 0\nB2 0\n";
    }
    return std::string();
}

TEST(OutsideFormatReaders, KeywordTokensCaseAndRepeats) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Format format;
        const char* lines;  // appended to the base file
        bool ok;
        double value;
    };
    // Each entry is appended to a base that lacks just the one value, so a refusal traces back to
    // the appended lines. A row for a term the base already holds counts as a second row for it.
    const Case cases[] = {
        // Australis takes the fourth token, the final-value column. Its standard errors follow
        // in every row of a file or none: a row of five among rows of three has gained or
        // lost columns (a last row cut inside its value would read the cut one).
        {Format::Australis,
         "    C       24.0000      0.50000       24.5000       1.0e+003     1.000e-003 (mm)\n", false, none},
        {Format::Australis, "C 24.0 0.5 24.5\r\n", true, 24.5},
        {Format::Australis, "C 24.0 0.5\n", false, none},
        {Format::Australis, "c 24.0 0.5 24.5\n", false, none},
        // A term given twice holds two values: either could be the calibration's.
        {Format::Australis, "C 1 0 20\nC 1 0 24.5\n", false, none},
        // A term that does not read, or a focal length of 0, is refused, never taken as 0.
        {Format::Australis, "C 24.0 0.5 word\n", false, none},
        {Format::Australis, "C 24.0 0.5 0\n", false, none},
        {Format::Australis, "C 1 0 24.5\nK1 0 0 nan\n", false, none},
        {Format::Australis, "C 1 0 24.5\n  H    6000x           0.0039\n", false, none},
        {Format::Australis, "C 1 0 24.5\n  V    4000           0.00x\n", false, none},
        {Format::PhotoModeler, "F = 24.5 ;\nK2 = 1e999 ;\n", false, none},
        {Format::PhotoModeler, "F = 0 ;\n", false, none},
        {Format::PhotoModeler, "F = 24.5 ;\nAy = 1.5 ;\n", false, none},
        {Format::CalibCam, "C 24.5\nB2 abc\n", false, none},
        {Format::Australis, "C 1 0 24.5\n  H    -6000           0.0039\n", false, none},
        // A column lost, doubled or cut in two would put another column at the
        // value's place: the row is refused, as is a size that goes on with a
        // number.
        {Format::Australis, "C 24.0 24.5 1.0e+003 1.000e-003 (mm)\n", false, none},
        {Format::Australis, "C 24.0 0.5 0.5 24.5 1.0e+003 1.000e-003\n", false, none},
        {Format::Australis, "C 1 0 24.5\n  H    60 00           0.0039\n", false, none},
        {Format::Australis, "C 1 0 24.5\n  V    4000           0.00 41\n", false, none},
        {Format::PhotoModeler, "F = 24. 5 ;\n", false, none},
        {Format::PhotoModeler, "F = 2.45 e+001 ;\n", false, none},
        // PhotoModeler takes the token after the key; "=" and ";" separate.
        {Format::PhotoModeler, "F        = 24.5 ;\n", true, 24.5},
        {Format::PhotoModeler, "F=24.5;more words\n", true, 24.5},
        {Format::PhotoModeler, "f = 24.5 ;\n", false, none},
        {Format::PhotoModeler, "# F = 24.5 ;\n", false, none},
        {Format::PhotoModeler, "#F = 24.5 ;\n", false, none},
        {Format::PhotoModeler, "F = 20 ;\n[other]\nF = 24.5 ;\n", false, none},
        // 3DM CalibCam takes the second token, the value column. Its standard
        // error may follow, in every row of a file or none: a row with it among
        // rows without, or without it among rows with it, has lost a column.
        {Format::CalibCam, "C 24.5\n", true, 24.5},
        {Format::CalibCam, "    C          24.50000000     1.000e-003 (mm)\n", false, none},
        {Format::CalibCam, "C 24.5 1.000e-003 2.000e-003\n", false, none},
        {Format::CalibCam, "C\n", false, none},
        {Format::CalibCam, "c 24.5\n", false, none},
        {Format::CalibCam, "C 20\nC 24.5\n", false, none},
    };
    for (const Case& c : cases) {
        double value = none;
        const std::string text = baseFile(c.format) + c.lines;
        EXPECT_EQ(readFormat(c.format, text, value), c.ok) << text;
        if (c.ok) {
            // 24.5 is exact in binary, so plain equality is right: the reader has to return just
            // this double.
            EXPECT_EQ(value, c.value) << text;
        }
    }
}

// A refused file says which term, and on which line where the term has one.
TEST(OutsideFormatReaders, RefusalsNameTheTermAndLine) {
    // Line numbers count from 1 through the base text and on into the appended lines. A repeat is
    // reported ahead of an unreadable value: the appended K1 0 0 nan is refused as a second K1,
    // with no word of the nan. A term that is absent or not above zero is named without a line.
    const struct {
        Format format;
        const char* lines;  // appended to the base file
        const char* fault;
    } cases[] = {
        {Format::PhotoModeler, "F = 1.50454 ;\nF = 4.00908 ;\n",
         "line 14: the term F is given a second time"},
        {Format::Australis, "C 1 0 20\nC 1 0 24.5\n", "line 13: the term C is given a second time"},
        {Format::CalibCam, "C 20\n  H    6000           0.0039\n",
         "line 14: the term H is given a second time"},
        {Format::PhotoModeler, "F = 24.5", "line 13: the term F is not closed by its semicolon"},
        {Format::Australis, "C 1 0 24.5 1 1\n",
         "line 12: the term C holds 5 columns, not as its table's rows"},
        {Format::CalibCam, "K2 0\n", "line 13: the term K2 is given a second time"},
        {Format::CalibCam, "", "the term C is missing"},
        {Format::PhotoModeler, "F = 24.5 ;\nAy = 1.5 ;\n", "line 14: the term Ay is given a second time"},
        {Format::Australis, "C 1 0 24.5\nK1 0 0 nan\n", "line 13: the term K1 is given a second time"},
        {Format::CalibCam, "C 0\n", "the term C is not above 0"},
    };
    for (const auto& c : cases) {
        double value = 0.0;
        const std::string text = baseFile(c.format) + c.lines;
        EXPECT_FALSE(readFormat(c.format, text, value)) << text;
        // outsideFormatFault takes no argument and speaks of the last refusal, so it has to be
        // asked before another reader runs.
        EXPECT_EQ(outsideFormatFault(), c.fault) << text;
    }
    // A size or term that does not read, named with its value.
    std::string respelled = baseFile(Format::PhotoModeler) + "F = 24.5 ;\n";
    // The size is changed in place, since a second Ax row would be refused as a repeat before its
    // value was looked at. find meets the 6000 of Ax, the only one in this base.
    respelled.replace(respelled.find("6000"), 4, "6000.0");
    double value = 0.0;
    EXPECT_FALSE(readFormat(Format::PhotoModeler, respelled, value));
    EXPECT_EQ(outsideFormatFault(), "the term Ax: \"6000.0\" is not a whole number of pixels");
    EXPECT_FALSE(readFormat(Format::CalibCam, baseFile(Format::CalibCam) + "C abc\n", value));
    EXPECT_EQ(outsideFormatFault(), "the term C: \"abc\" is not a finite number");
}

// Each written file read by each reader: only its own accepts it.
TEST(OutsideFormatReaders, EachRejectsTheOthersFiles) {
    std::ostringstream australis, photoModeler, calibCam;
    ASSERT_TRUE(writeAustralis(sampleCamera(), australis, "A", fixedDate()));
    PhotoModelerCamera pm;
    pm.width = 6000;
    pm.height = 4000;
    pm.F = 24.5;
    ASSERT_TRUE(writePhotoModeler(pm, photoModeler));
    CalibCamCamera cc;
    cc.width = 6000;
    cc.height = 4000;
    cc.C = 24.5;
    ASSERT_TRUE(writeCalibCam(cc, calibCam, "A", fixedDate()));
    // files and formats are in the same order, so the diagonal reader == file is where reading
    // must succeed. All nine pairings are tried, which shows each file accepted by its own reader
    // and refused by the two others.
    const std::string files[] = {australis.str(), photoModeler.str(), calibCam.str()};
    const Format formats[] = {Format::Australis, Format::PhotoModeler, Format::CalibCam};
    for (int reader = 0; reader < 3; ++reader) {
        for (int file = 0; file < 3; ++file) {
            double value = 0.0;
            EXPECT_EQ(readFormat(formats[reader], files[file], value), reader == file)
                << "reader " << reader << ", file " << file;
        }
    }

    // The keywords and columns they lack: an Australis file has no "K4", and
    // with one put in its rows of five columns are still none of 3DM CalibCam's,
    // whose value would be the initial value; the coefficient rows of a 3DM
    // CalibCam file have no fourth token, so no "K1" for Australis, and with
    // the rows put in its "C" row of two columns is refused rather than read
    // from the "(mm)" column.
    double value = 0.0;
    EXPECT_FALSE(readFormat(Format::CalibCam, files[0] + "K4 0\r\n", value));
    EXPECT_FALSE(readFormat(Format::Australis, files[2] + "K1 0 0 0\r\n", value));
    EXPECT_FALSE(readFormat(Format::Australis,
                            files[2] + "K1 0 0 0\r\nK2 0 0 0\r\nK3 0 0 0\r\nP1 0 0 0\r\nP2 0 0 0\r\n"
                                       "B1 0 0 0\r\nB2 0 0 0\r\n",
                            value));
}

// ---------------------------------------------------------------------------
// Conversions there and back.

struct RoundTrip {
    const char* name;
    // Converts to the format and back; false when the conversion to it failed.
    std::function<bool(const Calibration&, Calibration&)> run;
    bool printsConversion;  // the distortion grid has no fit of its own
};

// A round trip through a format: to gives the format's record (or nothing),
// from turns it back into a calibration.
template <class To, class From>
std::function<bool(const Calibration&, Calibration&)> via(To to, From from) {
    // to and from are captured by value because the returned function outlives the arguments. back
    // is assigned only after to has given a record, so a failed conversion leaves it as it was.
    return [to, from](const Calibration& c, Calibration& back) {
        const auto record = to(c);
        if (!record) {
            return false;
        }
        back = from(*record);
        return true;
    };
}

std::vector<RoundTrip> roundTrips() {
    // The pixel size and the 16.4 below belong together: frameCalibration's fx of 4100 pixels
    // times 0.004 mm is 16.4 mm. The PhotoModeler and INPHO conversions take this length and no
    // pixel size, the distortion grid takes both.
    const std::array<double, 2> pixel = {0.004, 0.004};
    return {
        {"Australis",
         via([pixel](const Calibration& c) { return calibrationToAustralis(c, pixel); },
             calibrationFromAustralis),
         true},
        {"PhotoModeler",
         via([](const Calibration& c) { return calibrationToPhotoModeler(c, 16.4); },
             calibrationFromPhotoModeler),
         true},
        {"3DM CalibCam",
         via([pixel](const Calibration& c) { return calibrationToCalibCam(c, pixel); },
             calibrationFromCalibCam),
         true},
        {"INPHO", via([](const Calibration& c) { return calibrationToInpho(c, 16.4); }, calibrationFromInpho),
         true},
        {"distortion grid",
         [pixel](const Calibration& c, Calibration& back) {
             // via does not fit the grid: it is filled through a reference with a bool for
             // success, and its way back can fail too. Either failure makes the trip return false
             // with back unchanged.
             DistortionGrid grid;
             if (!calibrationToDistortionGrid(grid, c, pixel, 16.4)) {
                 return false;
             }
             const auto result = calibrationFromDistortionGrid(grid);
             if (!result) {
                 return false;
             }
             back = *result;
             return true;
         },
         false},
    };
}

// fx and fy differ by 12 pixels, and the principal point lies 20 to the right of and 10 above the
// image centre (2500, 1750), so swapped axes or a flipped sign would come back as wrong
// intrinsics. The distortion terms keep their defaults.
Calibration frameCalibration() {
    Calibration c;
    c.width = 5000;
    c.height = 3500;
    c.fx = 4100.0;
    c.fy = 4112.0;
    c.cx = 2520.0;
    c.cy = 1740.0;
    return c;
}

TEST(OutsideFormatConversions, FrameCalibrationThereAndBackKeepsItsIntrinsics) {
    const Calibration truth = frameCalibration();
    for (const RoundTrip& trip : roundTrips()) {
        Calibration back;
        // The converters print their errors, so the output is captured and searched for them.
        // GoogleTest allows one capture at a time: it must end with GetCapturedStdout in the same
        // pass, ahead of the ASSERT_TRUE that may leave the test.
        testing::internal::CaptureStdout();
        const bool ok = trip.run(truth, back);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << trip.name << "\n" << out;
        if (trip.printsConversion) {
            // Without distortion the formats are expected to hold this camera exactly, so only the
            // optimiser's remainder may be left: the bound is a millionth of a pixel.
            const auto converted = printedErrors(out, "Calibration converted");
            EXPECT_LT(converted.first, 1e-6) << trip.name;
            EXPECT_LT(converted.second, 1e-6) << trip.name;
        }
        const auto initialized = printedErrors(out, "Calibration initialized");
        EXPECT_LT(initialized.first, 1e-6) << trip.name;
        EXPECT_LT(initialized.second, 1e-6) << trip.name;
        EXPECT_EQ(back.type, Calibration::Frame) << trip.name;
        EXPECT_EQ(back.width, truth.width) << trip.name;
        EXPECT_EQ(back.height, truth.height) << trip.name;
        // The tolerance is 1e-4 pixel on values in the thousands, so a half-pixel shift of the
        // image centre between two conventions would fail clearly.
        EXPECT_NEAR(back.fx, truth.fx, 1e-4) << trip.name;
        EXPECT_NEAR(back.fy, truth.fy, 1e-4) << trip.name;
        EXPECT_NEAR(back.cx, truth.cx, 1e-4) << trip.name;
        EXPECT_NEAR(back.cy, truth.cy, 1e-4) << trip.name;
    }
}

// Moderate lens distortion: every format carries it well enough that the
// calibration coming back reprojects like the original.
TEST(OutsideFormatConversions, DistortionSurvivesThereAndBack) {
    Calibration truth = frameCalibration();
    truth.k1 = -0.06;
    truth.k2 = 0.015;
    truth.p1 = 2e-4;
    truth.p2 = -1e-4;
    for (const RoundTrip& trip : roundTrips()) {
        Calibration back;
        testing::internal::CaptureStdout();
        const bool ok = trip.run(truth, back);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << trip.name << "\n" << out;
        // With distortion the models need not agree exactly, so the fit may leave an error of up
        // to 0.1 pixel, against 1e-6 for the plain frame camera.
        EXPECT_LT(printedErrors(out, "Calibration initialized").first, 0.1) << trip.name;
        // Focal length and principal point may drift by up to half a pixel, since in a refit they
        // trade against the distortion terms; the projected points below are held tighter, to 0.2
        // pixel.
        EXPECT_NEAR(back.fx, truth.fx, 0.5) << trip.name;
        EXPECT_NEAR(back.fy, truth.fy, 0.5) << trip.name;
        EXPECT_NEAR(back.cx, truth.cx, 0.5) << trip.name;
        EXPECT_NEAR(back.cy, truth.cy, 0.5) << trip.name;
        // The points reach from near the image's edge to near its centre: x/z = -0.5 falls near
        // column 2520 - 0.5 * 4100 = 470 and y/z = 0.38 near row 1740 + 0.38 * 4112 = 3303 before
        // distortion, both inside 5000 x 3500.
        for (const vector3d& p :
             {vector3d(0.45, -0.3, 1.0), vector3d(-0.5, 0.38, 1.0), vector3d(0.1, 0.05, 1.0)}) {
            const ImagePoint a = truth.project(p), b = back.project(p);
            EXPECT_NEAR(a.u, b.u, 0.2) << trip.name;
            EXPECT_NEAR(a.v, b.v, 0.2) << trip.name;
        }
    }
}

// A calibration without focal lengths gives no finite samples: the conversion
// says so and returns nothing instead of the unfitted start record.
TEST(OutsideFormatConversions, AFailedConversionReturnsNothing) {
    Calibration empty;
    empty.width = 5000;
    empty.height = 3500;
    const std::array<double, 2> pixel = {0.004, 0.004};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(calibrationToAustralis(empty, pixel).has_value());
    EXPECT_FALSE(calibrationToPhotoModeler(empty, 16.4).has_value());
    EXPECT_FALSE(calibrationToCalibCam(empty, pixel).has_value());
    EXPECT_FALSE(calibrationToInpho(empty, 16.4).has_value());
    // The whole output is compared: one line from each converter and nothing besides, so neither
    // optimiser progress nor a report of errors may come before the refusal.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Calibration conversion failed\n"
              "Calibration conversion failed\n"
              "Calibration conversion failed\n"
              "Calibration conversion failed\n");
}

TEST(OutsideFormatWriters, ReportAFailedStream) {
    const std::tm date = fixedDate();
    std::ostringstream out;
    // With badbit set the stream drops each insertion, and fail() is true for badbit as well as
    // failbit. The state stays until cleared, so the four writers meet the same failed stream;
    // default cameras will do, as no text is looked at.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(writeAustralis(AustralisCamera(), out, "x", date));
    EXPECT_FALSE(writePhotoModeler(PhotoModelerCamera(), out));
    EXPECT_FALSE(writeCalibCam(CalibCamCamera(), out, "x", date));
    EXPECT_FALSE(writeInphoCamera(InphoCamera(), out, "x", date));
}

// ---------------------------------------------------------------------------
// Mutants of the written files.

// A format's file of a camera with every term non-zero, the characters between its words, where
// the writer puts each term (the row whose first word is the key, and the word of the row), and
// the terms its reader reads, in that order; nothing when the reader refuses the text.
struct WrittenFile {
    const char* name;
    // Must hold the separators the format's reader splits at, or wordsOf would count words
    // differently from the reader.
    const char* blanks;
    std::string text;
    std::vector<std::pair<const char*, size_t>> places;
    std::function<std::optional<std::vector<double>>(const std::string&)> read;
};

// Camera is spelled out at each call. With it given, a lambda without captures converts to the
// terms pointer; left to deduction, the lambda would not match the pointer type.
template <class Camera>
std::function<std::optional<std::vector<double>>(const std::string&)> termsOf(
    bool (*reader)(std::istream&, Camera&), std::vector<double> (*terms)(const Camera&)) {
    return [reader, terms](const std::string& text) -> std::optional<std::vector<double>> {
        std::istringstream in(text);
        Camera camera;
        if (!reader(in, camera))
            return std::nullopt;
        return terms(camera);
    };
}

// Each block fills a camera, writes it and lists where its terms stand. The places and the vector
// built by the lambda must run in the same order, because the test pairs entry i of one with entry
// i of the other.
std::vector<WrittenFile> writtenFiles() {
    std::vector<WrittenFile> files;
    {
        AustralisCamera c = sampleCamera();
        // K3 and B2 are zero in sampleCamera; a zero would hide a term that was dropped and left
        // at its default.
        c.K3 = -2.5e-10;
        c.B2 = -3.25e-5;
        std::ostringstream out;
        writeAustralis(c, out, "Body A", fixedDate());
        // Word 0 is the key, so C at 3 is the final value after the initial value and the
        // adjustment. The writer puts the same number into words 1 and 3; damage to one of them is
        // what tells which column the reader takes. H and V carry the pixel count at 1 and the
        // pixel size at 2.
        files.push_back({"Australis",
                         " \t\r\n",
                         out.str(),
                         {{"H", 1},
                          {"V", 1},
                          {"H", 2},
                          {"V", 2},
                          {"C", 3},
                          {"XP", 3},
                          {"YP", 3},
                          {"K1", 3},
                          {"K2", 3},
                          {"K3", 3},
                          {"P1", 3},
                          {"P2", 3},
                          {"B1", 3},
                          {"B2", 3}},
                         termsOf<AustralisCamera>(&readAustralis, [](const AustralisCamera& a) {
                             return std::vector<double>{double(a.width),
                                                        double(a.height),
                                                        a.pixelWidth,
                                                        a.pixelHeight,
                                                        a.C,
                                                        a.XP,
                                                        a.YP,
                                                        a.K1,
                                                        a.K2,
                                                        a.K3,
                                                        a.P1,
                                                        a.P2,
                                                        a.B1,
                                                        a.B2};
                         })});
    }
    {
        PhotoModelerCamera c;
        c.width = 6000;
        c.height = 4000;
        c.F = 24.5;
        c.Xp = 11.75;
        c.Yp = 8.125;
        c.Fw = 23.5;
        c.Fh = 15.625;
        c.K1 = 1.25e-4;
        c.K2 = -3.5e-7;
        c.K3 = 2.5e-10;
        c.P1 = -1.5e-5;
        c.P2 = 2.25e-6;
        std::ostringstream out;
        writePhotoModeler(c, out);
        // The signs = and ; count as blanks here, so "F = 24.5 ;" splits into F and 24.5 and the
        // value is word 1 of its row, with or without spaces around the signs.
        files.push_back({"PhotoModeler",
                         " \t\r\n=;",
                         out.str(),
                         {{"Ax", 1},
                          {"Ay", 1},
                          {"F", 1},
                          {"Xp", 1},
                          {"Yp", 1},
                          {"Fw", 1},
                          {"Fh", 1},
                          {"K1", 1},
                          {"K2", 1},
                          {"K3", 1},
                          {"P1", 1},
                          {"P2", 1}},
                         termsOf<PhotoModelerCamera>(&readPhotoModeler, [](const PhotoModelerCamera& a) {
                             return std::vector<double>{double(a.width),
                                                        double(a.height),
                                                        a.F,
                                                        a.Xp,
                                                        a.Yp,
                                                        a.Fw,
                                                        a.Fh,
                                                        a.K1,
                                                        a.K2,
                                                        a.K3,
                                                        a.P1,
                                                        a.P2};
                         })});
    }
    {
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
        c.K3 = -2.5e-10;
        // K4 has a row here that the Australis text does not, so the places and the vector below
        // have fifteen entries instead of fourteen.
        c.K4 = 1.5e-13;
        c.P1 = 1e-5;
        c.P2 = -2e-6;
        c.B1 = 1.5e-4;
        c.B2 = -3.25e-5;
        std::ostringstream out;
        writeCalibCam(c, out, "Body A", fixedDate());
        files.push_back({"3DM CalibCam",
                         " \t\r\n",
                         out.str(),
                         {{"H", 1},
                          {"V", 1},
                          {"H", 2},
                          {"V", 2},
                          {"C", 1},
                          {"XP", 1},
                          {"YP", 1},
                          {"K1", 1},
                          {"K2", 1},
                          {"K3", 1},
                          {"K4", 1},
                          {"P1", 1},
                          {"P2", 1},
                          {"B1", 1},
                          {"B2", 1}},
                         termsOf<CalibCamCamera>(&readCalibCam, [](const CalibCamCamera& a) {
                             return std::vector<double>{double(a.width),
                                                        double(a.height),
                                                        a.pixelWidth,
                                                        a.pixelHeight,
                                                        a.C,
                                                        a.XP,
                                                        a.YP,
                                                        a.K1,
                                                        a.K2,
                                                        a.K3,
                                                        a.K4,
                                                        a.P1,
                                                        a.P2,
                                                        a.B1,
                                                        a.B2};
                         })});
    }
    {
        CalCamCamera c;
        c.width = 6000;
        c.height = 4000;
        c.sensorWidth = 23.5;
        c.sensorHeight = 15.625;
        c.S = 0.00125;
        c.F = 6100.5;
        c.XP = 3010.25;
        c.YP = 1995.75;
        c.B1 = 1.5e-4;
        c.B2 = -3.25e-5;
        c.K1 = -0.125;
        c.K2 = 0.0625;
        c.K3 = -0.03125;
        c.P1 = 1e-5;
        c.P2 = -2e-6;
        std::ostringstream out;
        writeCalCam(c, out, "Body A", fixedDate());
        // Sensor_width and Sensor_height hold the pixel count at word 1 and the sensor's size at
        // word 2, where the H and V rows of the other formats hold the size of one pixel.
        files.push_back({"CalCam",
                         " \t\r\n",
                         out.str(),
                         {{"Sensor_width", 1},
                          {"Sensor_height", 1},
                          {"Sensor_width", 2},
                          {"Sensor_height", 2},
                          {"General_scaling", 1},
                          {"Focal_length", 1},
                          {"Principal_point_x", 1},
                          {"Principal_point_y", 1},
                          {"Affinity", 1},
                          {"Un-orthogonality", 1},
                          {"Radial_k1", 1},
                          {"Radial_k2", 1},
                          {"Radial_k3", 1},
                          {"Tangential_t1", 1},
                          {"Tangential_t2", 1}},
                         termsOf<CalCamCamera>(&readCalCam, [](const CalCamCamera& a) {
                             // B1 and B2 come before K1 to K3, because Affinity and
                             // Un-orthogonality are listed ahead of the radial rows above; in the
                             // lists with H and V they come last.
                             return std::vector<double>{double(a.width),
                                                        double(a.height),
                                                        a.sensorWidth,
                                                        a.sensorHeight,
                                                        a.S,
                                                        a.F,
                                                        a.XP,
                                                        a.YP,
                                                        a.B1,
                                                        a.B2,
                                                        a.K1,
                                                        a.K2,
                                                        a.K3,
                                                        a.P1,
                                                        a.P2};
                         })});
    }
    return files;
}

// The words of a text between blanks, each with its line.
std::vector<std::pair<std::string, size_t>> wordsOf(const std::string& text, const char* blanks) {
    std::vector<std::pair<std::string, size_t>> words;
    size_t line = 0;
    std::string word;
    // The added newline ends a last word that runs to the end of the text, as in one cut off
    // without a line end. It is in the blanks of each format, so it acts as a separator there.
    for (const char c : text + "\n") {
        // strchr also finds the terminating zero of blanks, so a zero byte in a mutant would pass
        // for a separator; the first test keeps it inside its word.
        if (c == '\0' || !std::strchr(blanks, c)) {
            word += c;
            continue;
        }
        if (!word.empty())
            words.emplace_back(word, line);
        word.clear();
        // The count rises after the word is stored, so a word ended by a newline still gets the
        // line it stands on. Lines count from 0 here; the callers compare them only for equality.
        line += c == '\n';
    }
    return words;
}

// The mutants of each written file tried in every run; the long run (LUMAK_MUTANTS=5000)
// tries thousands.
size_t outsideMutantsPerFormat() {
    // atoi gives 0 for text that is no number, so an unset, empty, zero or negative value means
    // 600 mutants per format, while LUMAK_MUTANTS=5000 means 5000.
    const char* const count = std::getenv("LUMAK_MUTANTS");
    return count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 600;
}

// Each written file changed one byte or one token at a time is refused, or read to the terms its
// words hold where the writer put them: every term compared. A mutant that adds or takes away a
// word moves the words after it, so it may only read to the original's terms.
TEST(OutsideFormatReaders, MutantsAreRefusedOrReadAsTheyStand) {
    for (const WrittenFile& file : writtenFiles()) {
        SCOPED_TRACE(file.name);
        const std::vector<std::pair<std::string, size_t>> words = wordsOf(file.text, file.blanks);
        std::vector<size_t> at;
        for (const auto& [key, word] : file.places) {
            // words.size() stands for not found yet; the ASSERT_EQ below uses it to catch a second
            // row with the same key.
            size_t found = words.size();
            // A key counts only as the first word of its line: the word before it must be on
            // another line. Otherwise the same word inside a heading would be taken for the row.
            for (size_t i = 0; i < words.size(); ++i)
                if (words[i].first == key && (i == 0 || words[i - 1].second != words[i].second)) {
                    ASSERT_EQ(found, words.size()) << "one row of " << key;
                    found = i + word;
                }
            // Fails when no row has the key, and also when the row is so near the end that i +
            // word runs past the last word, before the index is used.
            ASSERT_LT(found, words.size()) << key;
            at.push_back(found);
        }
        const std::optional<std::vector<double>> original = file.read(file.text);
        ASSERT_TRUE(original.has_value()) << file.text;
        // Checks the places themselves before they judge a mutant: the word at each index,
        // converted by strtod, must be the very double the reader returned for that term.
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_EQ((*original)[i], std::strtod(words[at[i]].first.c_str(), nullptr)) << words[at[i]].first;

        text_mutants::Tally tally;
        for (const text_mutants::Mutant& mutant :
             text_mutants::mutantsOf(file.text, outsideMutantsPerFormat(), text_mutants::mutantSeed())) {
            // Each mutant then ends in exactly one other count: refused, wrong, same or another.
            ++tally.tried;
            const std::optional<std::vector<double>> read = file.read(mutant.text);
            if (!read) {
                ++tally.refused;
                continue;
            }
            const std::vector<std::pair<std::string, size_t>> held = wordsOf(mutant.text, file.blanks);
            std::string wrong;
            for (size_t i = 0; i < at.size() && wrong.empty(); ++i) {
                // With a changed word count the indices no longer point at the same words, so the
                // original term is what must come back. An extra word in the heading leaves the
                // terms as they were; one inside the C row must be refused or still give 24.5.
                double said = (*original)[i];
                // Equal counts let the original indices be used on the mutant. If 24.5000 in C's
                // final column becomes 21.5000, said is 21.5 and the reader must return that; the
                // same change in the initial column leaves said at 24.5.
                if (held.size() == words.size()) {
                    const std::string& word = held[at[i]].first;
                    char* end = nullptr;
                    said = std::strtod(word.c_str(), &end);
                    // The word has to be a number to its last character, and finite. For 24.5x
                    // strtod stops at the x and end falls short, so said becomes NaN.
                    if (end != word.c_str() + word.size() || !std::isfinite(said))
                        said = std::numeric_limits<double>::quiet_NaN();
                }
                // A NaN in said equals nothing, so a reader that accepts such a word is reported.
                // The comparison is exact, as both sides should come from the same digits.
                if (!((*read)[i] == said)) {
                    // snprintf cuts off at the buffer's size. The longest key has 17 characters
                    // and %.17g prints at most 24, so the message fits; 17 significant digits tell
                    // any two doubles apart.
                    char line[160];
                    std::snprintf(line, sizeof line, "%s read as %.17g where the file holds %.17g",
                                  file.places[i].first, (*read)[i], said);
                    wrong = line;
                }
            }
            // A wrong term takes precedence. Otherwise the mutant either left the terms alone, as
            // a changed digit in the date does, and reads as the original, or turned a term into
            // another number that was read as it stands.
            if (!wrong.empty())
                tally.wrong.push_back(mutant.how + "; " + wrong);
            else if (*read == *original)
                ++tally.same;
            else
                ++tally.another;
        }
        std::cout << file.name << ": " << tally.tried << " mutants, " << tally.refused << " refused, "
                  << tally.same << " read as the original, " << tally.another << " read as they stand, "
                  << tally.wrong.size() << " wrong" << std::endl;
        // Guards the test against passing without effect: were the mutants identical to the
        // original, none would be refused and none would be wrong.
        EXPECT_GT(tally.refused, 0u) << "the damage is seen at all";
        // The failures are gathered over all mutants of the format and shown in one message, so
        // one run gives the full list with what was changed in each.
        std::string list;
        for (const std::string& how : tally.wrong)
            list += "  " + how + "\n";
        EXPECT_TRUE(tally.wrong.empty())
            << tally.wrong.size() << " mutants read to terms the file does not hold:\n"
            << list;
    }
}

}  // namespace
