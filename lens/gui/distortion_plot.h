// One distortion curve of a calibration record against the distance from the principal point:
// the radial displacement with its sign (negative for barrel distortion) or the scale of the
// tangential displacement, both in pixels, with axes whose ticks fall on 1, 2, 3, 5 or 10 times a
// power of ten. No interaction.
#pragma once

#include <vector>

#include <QFrame>
#include <QString>

#include "lens/lens_document.h"

namespace lens {

class QPlot : public QFrame {
    Q_OBJECT
public:
    enum Kind { Radial = 0, Tangential = 1 };

    // Frame only until a record with a size is set.
    explicit QPlot(QWidget* parent = nullptr);

    void setKind(int kind);
    void setRecord(const CalibrationRecord& record);
    int kind() const { return kind_; }
    const QString& title() const { return title_; }
    QSize sizeHint() const override { return QSize(200, 200); }

    // The tick step for a fifth of the range: 1, 2, 3, 5 or 10 times the power of ten of x,
    // x > 0 (0.37 gives 0.5, 83 gives 100).
    static double niceStep(double x);

    // The 100 sampled radii (0 up to 0.99 of half the image width) and the plotted value at each:
    // empty when the record has no size. fx = 0 gives no finite value and so no samples either.
    struct Samples {
        std::vector<double> radius;
        std::vector<double> value;
    };
    Samples samples() const;
    // The ticks of an axis from min to max: multiples of niceStep((max - min) / 5) after the
    // first one above min and below max; none for an empty range.
    static std::vector<double> ticks(double min, double max);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawPlot(QPainter& painter, const QRect& area, const Samples& samples) const;

    int kind_ = Radial;
    CalibrationRecord record_;
    QString xLabel_;
    QString yLabel_;
    QString title_;
};

}  // namespace lens
