/*
 * Draws the radial or tangential distortion of a calibration, in pixels, against the image radius.
 * The setters store their value and schedule a repaint; paintEvent then samples the curve anew
 * from the record and passes it to drawPlot, so no curve is cached. drawPlot takes its ranges from
 * the samples and its grid from ticks, which relies on niceStep for round spacing. With no samples
 * the axes and titles still appear, while a record of zero width or height leaves just the frame
 * and background.
 */
#include "lens/gui/distortion_plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QPainter>

namespace lens {

namespace {
constexpr int kSampleCount = 100;
}  // namespace

QPlot::QPlot(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void QPlot::setKind(int kind) {
    kind_ = kind;
    xLabel_ = QStringLiteral("Radius (pix)");
    yLabel_ = QStringLiteral("Distortion (pix)");
    if (kind == Radial)
        title_ = QStringLiteral("Radial distortion");
    else if (kind == Tangential)
        title_ = QStringLiteral("Tangential distortion");
    // Schedules a repaint instead of painting at once, so setting the kind and then the record can
    // end in a single paint.
    update();
}

void QPlot::setRecord(const CalibrationRecord& record) {
    record_ = record;
    update();
}

// Scales x into 1 to 10, rounds it to a whole number, snaps that to 1, 2, 3, 5 or 10 and undoes
// the scaling. 37 becomes 3.7, rounds to 4, snaps to 5 and returns 50; 0.024 returns 0.02. x must
// be finite and above 0: zero would keep the second loop running for good, infinity the first.
double QPlot::niceStep(double x) {
    int n = 0;
    while (x > 10) {
        x /= 10;
        ++n;
    }
    while (x < 1) {
        x *= 10;
        --n;
    }
    const int a = int(x + 0.5);
    double step = (a == 4 || a == 6 || a == 7) ? 5 : a > 7 ? 10 : a;
    for (; n > 0; --n)
        step *= 10;
    for (; n < 0; ++n)
        step /= 10;
    return step;
}

std::vector<double> QPlot::ticks(double min, double max) {
    std::vector<double> out;
    // Written as a negated test so that NaN fails it too. It also stops a flat curve and the
    // reversed limits of an empty sample set, which keeps zero and infinity from niceStep.
    if (!(max - min > 0) || !std::isfinite(max - min))
        return out;
    const double step = niceStep((max - min) / 5);
    // trunc rounds towards zero, so after adding a step the first tick lies above min for either
    // sign. From 0 to 792 the step is 200 and the ticks are 200, 400 and 600; the ends get none.
    for (double t = std::trunc(min / step) * step + step; t < max; t += step)
        out.push_back(t);
    return out;
}

QPlot::Samples QPlot::samples() const {
    Samples out;
    const Calibration& c = record_.value;
    // Without a focal length no value is finite: the axes stand alone.
    if (record_.width == 0 || record_.height == 0 || c.fx == 0)
        return out;
    // The radius starts at 0 and stops one step short of half the width: for 1600 pixels the last
    // sample is at 792.
    for (int i = 0; i < kSampleCount; ++i) {
        const double r = i * (record_.width * 0.5) / kSampleCount;
        // The model works on the radius divided by the focal length, and the factor c.fx turns its
        // result back into pixels. With fx 1000, a radius of 400 and k1 = -0.1 alone, x is 0.4,
        // rho2 is 0.16 and the value is -6.4.
        const double x = r / c.fx;
        const double rho2 = x * x;
        // The radial curve keeps its sign, the model's displacement along the radius: barrel
        // distortion (k1 < 0) draws the image inwards and plots below zero. The tangential
        // displacement has no fixed direction along the radius: its scale is plotted.
        const double value = kind_ == Radial
                                 ? (c.k1 * rho2 + c.k2 * rho2 * rho2 + c.k3 * rho2 * rho2 * rho2) * x * c.fx
                                 : std::fabs(std::sqrt(c.p1 * c.p1 + c.p2 * c.p2) * rho2 * c.fx);
        // A single infinite or NaN value would spoil the range and the conversion to int pixels,
        // so the whole curve is dropped.
        if (!std::isfinite(value))
            return Samples();
        out.radius.push_back(r);
        out.value.push_back(value);
    }
    return out;
}

void QPlot::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (record_.width == 0 || record_.height == 0)
        return;
    const int frame = frameWidth();
    // A QRect made from two points includes both corners, hence the extra 1 on the right and
    // bottom.
    const QRect area(QPoint(frame, frame), QPoint(width() - 1 - frame, height() - 1 - frame));
    QPainter painter(this);
    painter.fillRect(area, QColor(255, 255, 255));
    painter.save();
    drawPlot(painter, area, samples());
    painter.restore();
}

void QPlot::drawPlot(QPainter& painter, const QRect& r, const Samples& s) const {
    const QPen solid(Qt::SolidLine);
    QPen dotted(Qt::DotLine);
    // The limits start reversed so that the first sample sets both ends. Without samples they stay
    // reversed, ticks returns nothing, and the mappings below are not used.
    double xmin = std::numeric_limits<double>::max(), xmax = -xmin;
    double ymin = xmin, ymax = -xmin;
    for (std::size_t i = 0; i < s.radius.size(); ++i) {
        xmin = std::min(xmin, s.radius[i]);
        xmax = std::max(xmax, s.radius[i]);
        ymin = std::min(ymin, s.value[i]);
        ymax = std::max(ymax, s.value[i]);
    }
    // The vertical axis stands right of its widest label, which would otherwise lose its first
    // digits ("0.002" shown as ".002"); the rotated axis title keeps the leftmost 22 pixels.
    const std::vector<double> yTicks = ticks(ymin, ymax);
    std::vector<QString> yLabels;
    int widest = 0;
    for (const double t : yTicks) {
        yLabels.push_back(QString::number(t, 'g', 6));
        widest = std::max(widest, painter.fontMetrics().horizontalAdvance(yLabels.back()));
    }
    // The 27 is those 22 pixels plus the gap of 5 between label and axis. With a widest label of
    // 50 pixels the axis stands at 77 and the label's box starts at 22.
    const int x0 = r.left() + std::max(60, 27 + widest), x1 = r.right() - 20, y0 = r.top() + 20,
              y1 = r.bottom() - 40;
    painter.setPen(solid);
    painter.drawLine(x0, y1, x1, y1);
    painter.drawLine(x0, y0, x0, y1);

    // Needs xmax above xmin: the curve tests for it below, and ticks is empty otherwise.
    const auto px = [&](double v) { return int((v - xmin) / (xmax - xmin) * (x1 - x0 + 1) + x0); };
    // A flat curve (no distortion of the kind) has no vertical range: it runs at mid-height.
    const auto py = [&](double v) {
        // Screen rows grow downwards, so larger values are subtracted from the bottom row y1.
        return ymax > ymin ? int(y1 - (v - ymin) / (ymax - ymin) * (y1 - y0 + 1)) : (y0 + y1) / 2;
    };
    if (s.radius.size() >= 2 && xmax > xmin)
        for (std::size_t i = 1; i < s.radius.size(); ++i)
            painter.drawLine(px(s.radius[i - 1]), py(s.value[i - 1]), px(s.radius[i]), py(s.value[i]));

    for (const double t : ticks(xmin, xmax)) {
        const int u = px(t);
        painter.setPen(dotted);
        painter.drawLine(u, y0, u, y1);
        painter.setPen(solid);
        painter.drawLine(u, y1, u, y1 + 3);
        painter.drawText(QRect(u - 20, y1, 40, 20), Qt::AlignCenter, QString::number(t, 'g', 6));
    }
    for (std::size_t i = 0; i < yTicks.size(); ++i) {
        // The division needs no test of its own, as yTicks is empty when ymax equals ymin.
        const int v = y1 - int((yTicks[i] - ymin) * (y1 - y0 + 1) / (ymax - ymin));
        painter.setPen(dotted);
        painter.drawLine(x0, v, x1, v);
        painter.setPen(solid);
        painter.drawLine(x0, v, x0 - 3, v);
        painter.drawText(QRect(x0 - 5 - widest, v - 10, widest, 20), Qt::AlignRight | Qt::AlignVCenter,
                         yLabels[i]);
    }
    painter.drawText(QRect(r.left(), r.height() - 20, r.width(), 20), Qt::AlignCenter, xLabel_);
    // With the origin at the lower left corner, a turn by 270 degrees makes x run up the screen
    // and y to the right. A box as long as the plot is high and 20 deep thus becomes a strip along
    // the left edge. The restore must come before the title, which uses unrotated coordinates.
    painter.save();
    painter.translate(r.left(), r.bottom());
    painter.rotate(270);
    painter.drawText(QRect(0, 0, r.height(), 20), Qt::AlignCenter, yLabel_);
    painter.restore();
    // Bold is set last, because the tick labels must be drawn in the font whose metrics gave their
    // width.
    QFont bold = painter.font();
    bold.setWeight(QFont::Bold);
    painter.setFont(bold);
    painter.drawText(QRect(r.left(), r.top(), r.width(), 20), Qt::AlignCenter, title_);
}

}  // namespace lens
