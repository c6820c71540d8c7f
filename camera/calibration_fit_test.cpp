#include "camera/calibration_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

Calibration frameCalibration() {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = 4000;
    c.height = 3000;
    c.fx = 3200.0;
    c.fy = 3180.0;
    c.cx = 2010.0;
    c.cy = 1490.0;
    return c;
}

// Rays through a 60 x 60 grid of pixels over the image and the pixels the
// camera sees them at.
std::vector<PointMatch> matchesOf(const Calibration& truth) {
    std::vector<PointMatch> matches;
    for (int j = 0; j < 60; ++j) {
        for (int i = 0; i < 60; ++i) {
            PointMatch m;
            m.X = (i * truth.width / 59.0 - truth.cx) / truth.fx;
            m.Y = (j * truth.height / 59.0 - truth.cy) / truth.fy;
            m.Z = 1.0;
            const ImagePoint p = truth.project(m.X, m.Y, m.Z);
            m.u = p.u;
            m.v = p.v;
            matches.push_back(m);
        }
    }
    return matches;
}

// The two errors of the result line; fails the test when the line is absent.
struct PrintedErrors {
    double mean = -1.0;
    double max = -1.0;
};

// Parses the output's last line, which must be the result line.
PrintedErrors printedErrors(const std::string& out) {
    const std::string head = "Calibration initialized, mean error = ";
    const std::size_t start = out.rfind(head);
    PrintedErrors e;
    if (start == std::string::npos || (start > 0 && out[start - 1] != '\n')) {
        ADD_FAILURE() << "no result line in:\n" << out;
        return e;
    }
    const char* p = out.c_str() + start + head.size();
    char* end = nullptr;
    e.mean = std::strtod(p, &end);
    const std::string middle = " pix, max error = ";
    EXPECT_EQ(std::string(end, std::min(std::strlen(end), middle.size())), middle) << out;
    e.max = std::strtod(end + middle.size(), &end);
    EXPECT_STREQ(end, " pix\n") << out;
    return e;
}

TEST(FitLine, SolvesTheNormalEquations) {
    const LineFit exact = fitLine({{0.0, 1.0}, {1.0, 3.0}, {2.0, 5.0}});
    EXPECT_DOUBLE_EQ(exact.slope, 2.0);
    EXPECT_DOUBLE_EQ(exact.intercept, 1.0);
    // Residuals +-0.5 about y = x: the least-squares line is y = x.
    const LineFit noisy = fitLine({{0.0, 0.5}, {1.0, 0.5}, {2.0, 2.5}, {3.0, 2.5}});
    EXPECT_NEAR(noisy.slope, 0.8, 1e-12);
    EXPECT_NEAR(noisy.intercept, 0.3, 1e-12);
}

TEST(FromPointMatches, RecoversDistortionFarBelowAPixel) {
    Calibration truth = frameCalibration();
    truth.skew = 1.5;
    truth.k1 = -0.12;
    truth.k2 = 0.05;
    truth.p1 = 4e-4;
    truth.p2 = -2e-4;
    const std::vector<PointMatch> matches = matchesOf(truth);

    Calibration c;
    c.type = Calibration::Frame;
    c.width = 4000;
    c.height = 3000;
    c.distortionLimit = 0.9;  // the caller's limit, kept and used for the statistics
    testing::internal::CaptureStdout();
    const bool ok = fromPointMatches(c, matches);
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(ok) << out;
    EXPECT_THAT(out, testing::StartsWith("lm optimize: "));
    const PrintedErrors e = printedErrors(out);
    EXPECT_LT(e.mean, 0.01);
    EXPECT_LT(e.max, 0.05);
    EXPECT_GE(e.max, e.mean);
    EXPECT_EQ(c.type, Calibration::Frame);
    EXPECT_EQ(c.width, 4000u);
    EXPECT_EQ(c.height, 3000u);
    EXPECT_EQ(c.distortionLimit, 0.9);
    EXPECT_NEAR(c.fx, truth.fx, 0.5);
    EXPECT_NEAR(c.fy, truth.fy, 0.5);
    EXPECT_NEAR(c.cx, truth.cx, 0.5);
    EXPECT_NEAR(c.cy, truth.cy, 0.5);
    EXPECT_NEAR(c.skew, truth.skew, 0.05);
    EXPECT_NEAR(c.k1, truth.k1, 2e-3);
    EXPECT_NEAR(c.k2, truth.k2, 5e-3);
    EXPECT_NEAR(c.p1, truth.p1, 2e-5);
    EXPECT_NEAR(c.p2, truth.p2, 2e-5);
}

// Without distortion the linear start is exact up to rounding, which the
// first step at most removes.
TEST(FromPointMatches, ExactLinearStartStaysPut) {
    const Calibration truth = frameCalibration();
    Calibration c;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fromPointMatches(c, matchesOf(truth)));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::StartsWith("lm optimize: "));
    const PrintedErrors e = printedErrors(out);
    EXPECT_LT(e.max, 1e-6);
    EXPECT_NEAR(c.fx, truth.fx, 1e-6);
    EXPECT_NEAR(c.fy, truth.fy, 1e-6);
    EXPECT_NEAR(c.cx, truth.cx, 1e-6);
    EXPECT_NEAR(c.cy, truth.cy, 1e-6);
    EXPECT_NEAR(c.k1, 0.0, 1e-9);
    EXPECT_NEAR(c.skew, 0.0, 1e-9);
}

// The statistics use the caller's model: a spherical calibration gets its
// column error wrapped, a frame fit of the same matches does not.
TEST(FromPointMatches, StatisticsUseTheCallersType) {
    const std::vector<PointMatch> matches = matchesOf(frameCalibration());
    Calibration frame = frameCalibration();
    Calibration spherical = frameCalibration();
    spherical.type = Calibration::Spherical;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fromPointMatches(frame, matches));
    ASSERT_TRUE(fromPointMatches(spherical, matches));
    const std::string out = testing::internal::GetCapturedStdout();
    // Same Frame fit either way, so the same parameters.
    EXPECT_EQ(spherical.fx, frame.fx);
    EXPECT_EQ(spherical.k1, frame.k1);
    EXPECT_EQ(spherical.type, Calibration::Spherical);
    const std::size_t second = out.find("Calibration initialized", out.find("Calibration initialized") + 1);
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(printedErrors(out.substr(0, out.find('\n', out.find("Calibration initialized")) + 1)).mean,
              1e-6);
    EXPECT_GT(printedErrors(out.substr(second)).mean, 1.0);
}

// Input that gives no linear start: the failure text, false, and the caller's
// calibration untouched rather than filled with NaN.
TEST(FromPointMatches, DegenerateMatchesFail) {
    const Calibration before = frameCalibration();
    PointMatch same;
    same.X = 0.1;
    same.Y = 0.2;
    same.Z = 1.0;
    same.u = 100.0;
    same.v = 200.0;
    PointMatch inPlane = same;  // X/Z infinite
    inPlane.Z = 0.0;
    PointMatch sameRow = same;  // a second column but no second row
    sameRow.X = 0.3;
    sameRow.u = 300.0;
    PointMatch nanPixel = sameRow;
    nanPixel.Y = 0.4;
    nanPixel.v = std::nan("");
    const std::vector<std::vector<PointMatch>> cases = {{},
                                                        {same},
                                                        std::vector<PointMatch>(50, same),
                                                        {same, inPlane, same},
                                                        {same, sameRow},
                                                        {same, nanPixel}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::vector<PointMatch>& matches = cases[i];
        SCOPED_TRACE(i);
        Calibration c = before;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(fromPointMatches(c, matches));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Calibration initialization failed\n");
        EXPECT_EQ(c.fx, before.fx);
        EXPECT_EQ(c.cy, before.cy);
    }
}

}  // namespace
