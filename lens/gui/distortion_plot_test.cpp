/*
 * Checks the distortion plot first by its numbers, then by its pixels. The numeric tests set a
 * record on a plot and compare samples() and ticks() with values worked out by hand or by the
 * calibration's own distortPoint. The painting tests grab the widget without showing it and look
 * for dark pixels where axes, curve and labels belong. Those positions repeat the plot's margins
 * as literals, so a changed layout has to be followed here. Plots live inside a test body because
 * they need the application that the fixture creates before it and destroys after it.
 */
#include "lens/gui/distortion_plot.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>

#include "lens/gui/gui_test_util.h"

namespace lens {
namespace {

// The step is not simply the nearest candidate: 0.37 gives 0.5 although 0.3 is closer, and 396
// gives 500 although 300 is closer. The pairs 1.2 and 1.6, and 6.5 and 7.6, lie on either side of
// a change of step.
TEST(LensDistortionPlot, NiceStepsAreOneTwoThreeOrFiveTimesAPowerOfTen) {
    const struct {
        double x, step;
    } cases[] = {{0.37, 0.5},  {4.2, 5},   {83, 100}, {2.5, 3},  {10, 10}, {1.2, 1},
                 {0.02, 0.02}, {396, 500}, {6.5, 5},  {7.6, 10}, {1.6, 2}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(QPlot::niceStep(c.x), c.step) << c.x;
}

// A suite name of its own, since GoogleTest wants one fixture class per suite and the test above
// uses plain TEST: niceStep is static and needs no application.
class LensDistortionPlotPainting : public LensGuiTest {};

TEST_F(LensDistortionPlotPainting, SamplesAndTicksFollowTheRecord) {
    QPlot plot;
    EXPECT_TRUE(plot.samples().radius.empty());
    CalibrationRecord record;
    record.width = 4000;
    record.height = 3000;
    record.value.fx = 2000;
    record.value.k1 = 0.1;
    record.value.k2 = 0.01;
    record.value.k3 = -0.001;
    // If k4 were drawn it would add 5 * 0.25^4 * 0.5 * 2000, about 19.5 pixels at r = 1000, far
    // outside the tolerance below.
    record.value.k4 = 5;  // not drawn
    record.value.p1 = 3e-3;
    record.value.p2 = -4e-3;
    plot.setRecord(record);
    for (const int kind : {QPlot::Radial, QPlot::Tangential}) {
        plot.setKind(kind);
        const QPlot::Samples s = plot.samples();
        ASSERT_EQ(s.radius.size(), 100u);
        for (std::size_t i = 0; i < s.radius.size(); ++i)
            EXPECT_DOUBLE_EQ(s.radius[i], 20.0 * double(i));
        // At r = 1000: x = r / fx = 0.5 and rho² = 0.25.
        const double radial = (0.1 * 0.25 + 0.01 * 0.0625 - 0.001 * 0.015625) * 0.5 * 2000;
        // The radial value is 25.609375 pixels. The tangential scale is the length of (p1, p2),
        // 5e-3 from 3e-3 and -4e-3, times rho² and fx, which makes 2.5 pixels.
        EXPECT_NEAR(s.value[50], kind == QPlot::Radial ? radial : 5e-3 * 0.25 * 2000, 1e-12);
    }
    // The loop ends with the tangential kind, so its title is the one left.
    EXPECT_EQ(plot.title(), QStringLiteral("Tangential distortion"));
    // The step is niceStep(1980 / 5) = niceStep(396) = 500. Neither 0, which is min itself, nor
    // 2000, which is past max, is a tick.
    EXPECT_EQ(QPlot::ticks(0, 1980), (std::vector<double>{500, 1000, 1500}));
    EXPECT_EQ(QPlot::ticks(0.3, 0.3), std::vector<double>{});
    // fx = 0 has no finite value: no samples.
    record.value.fx = 0;
    plot.setRecord(record);
    EXPECT_TRUE(plot.samples().radius.empty());
}

// The radial curve is the displacement the calibration itself applies along the radius, sign
// included: barrel distortion (k1 < 0) pulls points inwards.
TEST_F(LensDistortionPlotPainting, RadialCurveIsTheModelsSignedDisplacement) {
    const struct { double k1, k2, k3; } cases[] = {{-0.1, 0, 0}, {0.05, -0.01, 0.002}, {-0.26, -0.04, 0.24}};
    for (const auto& c : cases) {
        CalibrationRecord record;
        record.width = 1600;
        record.height = 1200;
        record.value.fx = record.value.fy = 1000;
        record.value.cx = 799.5;
        record.value.cy = 599.5;
        record.value.k1 = c.k1;
        record.value.k2 = c.k2;
        record.value.k3 = c.k3;
        QPlot plot;
        plot.setKind(QPlot::Radial);
        plot.setRecord(record);
        const QPlot::Samples s = plot.samples();
        ASSERT_EQ(s.radius.size(), 100u);
        // Steps of 11 reach both ends, indices 0 and 99, here r = 0 and r = 792.
        for (std::size_t i = 0; i < s.radius.size(); i += 11) {
            const double r = s.radius[i];
            const ImagePoint moved =
                record.value.distortPoint(ImagePoint(record.value.cx + r, record.value.cy));
            EXPECT_NEAR(s.value[i], moved.u - record.value.cx - r, 1e-9) << c.k1 << " at r = " << r;
        }
    }
    // The synthetic test camera: k1 = -0.1 at f = 1000 moves r = 600 by -21.6 pixels.
    CalibrationRecord synthetic;
    synthetic.width = 1600;
    synthetic.height = 1200;
    synthetic.value.fx = 1000;
    synthetic.value.k1 = -0.1;
    QPlot plot;
    plot.setRecord(synthetic);
    // Samples are 0.01 * 800 = 8 pixels apart, so index 75 is r = 600, and -0.1 * 0.6² * 0.6 *
    // 1000 = -21.6.
    EXPECT_NEAR(plot.samples().value[75], -21.6, 1e-9);
}

TEST_F(LensDistortionPlotPainting, FrameOnlyWithoutSizeFlatCurveAtMidHeightAxesOnlyWithoutFocalLength) {
    CalibrationRecord curved;
    curved.width = 4000;
    curved.height = 3000;
    curved.value.fx = 2000;
    curved.value.k1 = 0.1;
    CalibrationRecord sizeless = curved;
    sizeless.width = 0;
    CalibrationRecord unfocused = curved;
    unfocused.value.fx = 0;
    const struct {
        const char* name;
        int kind;
        const CalibrationRecord& record;
        bool axes, flatLine;
    } cases[] = {{"sizeless", QPlot::Radial, sizeless, false, false},
                 {"flat tangential", QPlot::Tangential, curved, true, true},
                 {"no focal length", QPlot::Radial, unfocused, true, false},
                 {"radial", QPlot::Radial, curved, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPlot plot;
        plot.setKind(c.kind);
        plot.setRecord(c.record);
        plot.resize(300, 200);
        const QImage shot = plot.grab().toImage();
        const int f = plot.frameWidth();
        // Axis corner and top of the plot area inside the frame: 60 pixels at the left, 20 above
        // and 40 below. The frame width cancels in the middle row: (20 + 159) / 2 = 89 for a
        // height of 200.
        const int x0 = f + 60, y0 = f + 20, y1 = 199 - f - 40;
        const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 128; };
        // Seven rows off the middle, so that a flat curve starting at the axis cannot pass for the
        // axis itself.
        EXPECT_EQ(dark(x0, (y0 + y1) / 2 + 7), c.axes);
        EXPECT_EQ(dark(x0 + 100, y1), c.axes);
        EXPECT_EQ(dark(x0 + 100, (y0 + y1) / 2), c.flatLine);
    }
}

// Each axis label is drawn whole: "0.002", not ".002" cut at the left by too small a space.
TEST_F(LensDistortionPlotPainting, YLabelsAreDrawnWhole) {
    CalibrationRecord record;
    record.width = 4000;
    record.height = 3000;
    record.value.fx = 2000;
    record.value.p1 = 3e-6;
    record.value.p2 = -4e-6;  // the scale 5e-6 plots up to about 0.0098 pixels
    const struct {
        int kind;
        double tick;
        const char* label;
    } cases[] = {{QPlot::Tangential, 0.002, "0.002"}, {QPlot::Tangential, 0.006, "0.006"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QPlot plot;
        plot.setKind(c.kind);
        plot.setRecord(record);
        plot.resize(300, 200);
        const QPlot::Samples s = plot.samples();
        const double ymin = *std::min_element(s.value.begin(), s.value.end()),
                     ymax = *std::max_element(s.value.begin(), s.value.end());
        ASSERT_EQ(QPlot::ticks(ymin, ymax), (std::vector<double>{0.002, 0.004, 0.006, 0.008}));
        const QImage shot = plot.grab().toImage();
        const int f = plot.frameWidth(), y0 = f + 20, y1 = 199 - f - 40;
        // The limit of 160 also counts paler pixels, such as smoothed glyph edges, as ink.
        const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 160; };
        // Right of the rotated axis title; the vertical axis is where the horizontal one starts.
        const int left = f + 21;
        int axis = left;
        while (axis < shot.width() && !dark(axis, y1))
            ++axis;
        // The row of the tick, scaled as the curve is. Without a frame, 0.002 lies int(0.002 * 140
        // / 0.0098) = 28 rows above the axis, so the band of 8 rows either way stays clear of the
        // next label.
        const int v = y1 - int((c.tick - ymin) * (y1 - y0 + 1) / (ymax - ymin));
        // With no ink found these starting values make the drawn width negative, and the check
        // fails.
        int first = axis, last = -1;
        for (int y = v - 8; y <= v + 8; ++y)
            for (int x = left; x < axis - 4; ++x)
                if (dark(x, y)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        const int drawn = last - first + 1;
        const int advance = QFontMetrics(plot.font()).horizontalAdvance(QString::fromUtf8(c.label));
        // The advance includes blank space beside the glyphs, hence 3 pixels of tolerance; a lost
        // leading digit costs more.
        EXPECT_GE(drawn, advance - 3) << "ink from " << first << " to " << last;
        if (c.tick == 0.002)
            screenshot(plot, QStringLiteral("lens_tangential_plot.png"));
    }
}

}  // namespace
}  // namespace lens
