// Parallax, disparity interval, photo footprints and matching windows of a rectified pair.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

#include "document/records/camera.h"
#include "numerics/quick_select.h"
#include "processing/dense/pair_range_estimator.h"

namespace {

vector3d toDouble(const vector3f& p) {
    return {p.x, p.y, p.z};
}

// (p - c) / |p - c|, or the zero vector when that length is below 1e-20.
vector3d unitFrom(const vector3d& c, const vector3f& p) {
    const vector3d d = toDouble(p) - c;
    const double n = std::sqrt(dot(d, d));
    return n < 1e-20 ? vector3d() : (1.0 / n) * d;
}

// inverseT must already be the inverse of the rectified frame; callers invert once and reuse it
// for a whole list of points.
ImagePoint projectInto(const matrix4d& inverseT, const CorrectedCalibration& C, const vector3f& p) {
    return projectRectified(C, transformPointProjective(inverseT, toDouble(p)));
}

// Rank trunc(q n) of n values, counted from 0.
int rankOf(double q, std::size_t n) {
    // With q = 0.02, 100 values give rank 2, the third smallest, and fewer than 50 values give
    // rank 0. For q below 1 the rank stays below n, but n = 0 has no valid rank, so callers test
    // for that first.
    return static_cast<int>(q * static_cast<double>(n));
}

// A box of double coordinates: min x, min y, max x, max y.
struct PointBox {
    // Reversed infinities make a new box empty and let the first added point set all four bounds.
    double x0 = std::numeric_limits<double>::infinity(), y0 = std::numeric_limits<double>::infinity();
    double x1 = -std::numeric_limits<double>::infinity(), y1 = -std::numeric_limits<double>::infinity();

    bool isEmpty() const { return !(x0 <= x1 && y0 <= y1); }
    void add(const ImagePoint& p) {
        // A single infinite coordinate would stretch the box without limit, so such points are
        // dropped.
        if (!std::isfinite(p.u) || !std::isfinite(p.v))
            return;
        x0 = std::min(x0, p.u);
        y0 = std::min(y0, p.v);
        x1 = std::max(x1, p.u);
        y1 = std::max(y1, p.v);
    }
};

// trunc(v) within the int32 range.
int32_t truncToInt(double v) {
    // Converting a double outside the int32 range is undefined, so the value is clamped first. A
    // NaN fails the comparison inside min and comes out as the upper limit.
    const double limit = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::trunc(std::max(-limit, std::min(limit, v))));
}

// box becomes its intersection with the point box, whose bounds are truncated.
void intersect(IntBox& box, const PointBox& points) {
    // Bounds can only tighten here. When the two boxes do not overlap, a minimum ends up above its
    // maximum, which isEmpty reports.
    box.x0 = std::max(box.x0, truncToInt(points.x0));
    box.y0 = std::max(box.y0, truncToInt(points.y0));
    box.x1 = std::min(box.x1, truncToInt(points.x1));
    box.y1 = std::min(box.y1, truncToInt(points.y1));
}

// The rotation from camera to rectified coordinates: the inverse of the column-normalised 3 x 3 of
// (camera transform)^-1 T.
matrix3d cameraToRectified(const CameraBase& camera, const matrix4d& T) {
    return invertMatrix3x3(rotationWithoutScale(multiplyMatrix4x4(invertMatrix4x4(camera.transform()), T)));
}

// A default span has first = INT_MAX and last = -INT_MAX, so a row that no edge crossed is unset.
bool isSet(const RowSpan& s) {
    return s.first <= s.last;
}

}  // namespace

void IntBox::add(int32_t x, int32_t y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
}

// The widest angle has the smallest cosine, so the selection runs on cosines and acos is taken
// once at the end. Among 100 tie points with two wide ones, rank 2 passes over both and returns a
// narrow one.
double PairRangeEstimator::maxParallaxAngle(const vector3d& centre1, const vector3d& centre2,
                                            const std::vector<vector3f>& tiePoints,
                                            const std::vector<vector3f>& markers) {
    const auto cosine = [&](const vector3f& p) {
        return static_cast<float>(dot(unitFrom(centre1, p), unitFrom(centre2, p)));
    };
    values_.clear();
    for (const vector3f& p : tiePoints) {
        const float c = cosine(p);
        // NaN has no place in an ordering, so it must not reach the rank selection.
        if (std::isfinite(c))
            values_.push_back(c);
    }
    // Without usable tie points the start is cosine 1, an angle of 0, which markers can then
    // widen.
    float x = values_.empty() ? 1.0f
                              : quickSelect(values_.data(), static_cast<int>(values_.size()),
                                            rankOf(0.02, values_.size()));
    for (const vector3f& p : markers) {
        const float c = cosine(p);
        // This comparison is false for NaN, so a marker without a finite cosine is passed over
        // without a test of its own.
        if (c < x)
            x = c;
    }
    // A cosine rounded past 1 would give a NaN angle, which passes every parallax test.
    x = std::max(-1.0f, std::min(1.0f, x));
    return std::acos(static_cast<double>(x));
}

// Results stay in the order of the points, non-finite ones included; the caller filters them.
void PairRangeEstimator::pointDisparities(const std::vector<vector3f>& points, const matrix4d& inverseT1,
                                          const matrix4d& inverseT2, const CorrectedCalibration& C1,
                                          const CorrectedCalibration& C2, std::vector<float>& out) {
    out.clear();
    for (const vector3f& p : points)
        out.push_back(static_cast<float>(projectInto(inverseT1, C1, p).u - projectInto(inverseT2, C2, p).u));
}

bool PairRangeEstimator::disparityBounds(const std::vector<vector3f>& tiePoints,
                                         const std::vector<vector3f>& markers, const matrix4d& T1,
                                         const matrix4d& T2, const CorrectedCalibration& C1,
                                         const CorrectedCalibration& C2, double& lower, double& upper) {
    if (tiePoints.empty() && markers.empty())
        return false;
    const matrix4d inverse1 = invertMatrix4x4(T1), inverse2 = invertMatrix4x4(T2);
    pointDisparities(tiePoints, inverse1, inverse2, C1, C2, values_);
    // Points the projection cannot place carry no disparity.
    values_.erase(std::remove_if(values_.begin(), values_.end(), [](float d) { return !std::isfinite(d); }),
                  values_.end());
    // The bounds start reversed. If no finite disparity arrives they stay so, and the test lo <=
    // hi below fails.
    double lo = 3.4028234663852886e38, hi = -3.4028234663852886e38;
    if (!values_.empty()) {
        const int n = static_cast<int>(values_.size());
        lo = quickSelect(values_.data(), n, rankOf(0.02, values_.size()));
        // For 100 values the ranks are 2 and 98, so two values lie below lo and one above hi.
        hi = quickSelect(values_.data(), n, rankOf(0.98, values_.size()));
    }
    for (const vector3f& p : markers) {
        // Rounded to single precision exactly as in pointDisparities, so a marker and a tie point
        // at one place give the same disparity.
        const float d = static_cast<float>(projectInto(inverse1, C1, p).u - projectInto(inverse2, C2, p).u);
        if (!std::isfinite(d))
            continue;
        lo = std::min(lo, static_cast<double>(d));
        hi = std::max(hi, static_cast<double>(d));
    }
    if (!(lo <= hi))
        return false;
    // The quarter of the spread takes over once the spread exceeds 128. Disparities 57 to 64 give
    // a margin of 32 and the interval 25 to 96; a spread of 400 gives a margin of 100.
    const double margin = std::max(0.25 * (hi - lo), 32.0);
    lower = lo - margin;
    upper = hi + margin;
    return true;
}

// The direction of travel matters: rowSpans tells the right border from the left one by whether an
// edge goes down or up.
void PairRangeEstimator::borderPolygon(const CorrectedCalibration& rectified, const Calibration& camera,
                                       const matrix3d& cameraToRectified, std::vector<ImagePoint>& polygon) {
    polygon.clear();
    const double w = static_cast<double>(camera.width), h = static_cast<double>(camera.height);
    const auto add = [&](double u, double v) {
        vector3d r;
        transformVector3(cameraToRectified, camera.unproject(u, v), false, r);
        polygon.push_back(projectRectified(rectified, r));
    };
    // Each side stops one step before its far corner, which is the next side's first point, so no
    // corner appears twice. For a width of 800 the step is 79.9 and the top side runs from 0.5 to
    // 719.6.
    for (int k = 0; k < 10; ++k)
        add(0.5 + k * (w - 1.0) / 10.0, 0.5);
    for (int k = 0; k < 10; ++k)
        add(w - 0.5, 0.5 + k * (h - 1.0) / 10.0);
    for (int k = 0; k < 10; ++k)
        add(w - 0.5 - k * (w - 1.0) / 10.0, h - 0.5);
    for (int k = 0; k < 10; ++k)
        add(0.5, h - 0.5 - k * (h - 1.0) / 10.0);
}

void PairRangeEstimator::rowSpans(const CorrectedCalibration& rectified, const Calibration& camera,
                                  const matrix3d& cameraToRectified, std::vector<RowSpan>& spans) {
    const int64_t H = static_cast<int64_t>(rectified.height);
    const int32_t W = static_cast<int32_t>(rectified.width);
    spans.assign(static_cast<std::size_t>(H), RowSpan());
    // The row wrapping below takes a remainder by H, which must not be zero.
    if (H == 0)
        return;
    // An equirectangular photo sees every direction: its outline runs along one meridian and
    // encloses nothing, yet it covers every rectified pixel.
    if (camera.type == Calibration::Spherical || camera.type == Calibration::TransverseSpherical) {
        for (RowSpan& s : spans)
            s = {0, W - 1};
        return;
    }
    borderPolygon(rectified, camera, cameraToRectified, polygon_);
    const double period = static_cast<double>(H);
    const std::size_t n = polygon_.size();
    for (std::size_t k = 0; k < n; ++k) {
        const ImagePoint& a = polygon_[k];
        const ImagePoint& b = polygon_[(k + 1) % n];
        double ya = a.v, yb = b.v;
        const double xa = a.u, xb = b.u;
        // Positions far off the grid come from rays the rectified model cannot place.
        if (!(std::fabs(ya) <= 4.0 * period && std::fabs(yb) <= 4.0 * period && std::isfinite(xa) &&
              std::isfinite(xb)))
            continue;
        // The shorter way between the two rows may cross the seam.
        if (ya < yb && yb - ya > (period + ya) - yb)
            ya += period;
        else if (ya > yb && ya - yb > (period + yb) - ya)
            yb += period;
        // Taken after the seam shift. With H = 2000, an edge from row 10 to row 1990 becomes 2010
        // to 1990 and so counts as going up.
        const bool down = ya < yb;
        const double lo = std::min(ya, yb), hi = std::max(ya, yb);
        // The loop visits rows whose centre lies in (lo, hi]. From 10.2 to 13.7 these are rows 10
        // to 13, with centres 10.5 to 13.5.
        const int64_t jEnd = static_cast<int64_t>(std::trunc(hi + 0.5)) - 1;
        for (int64_t j = static_cast<int64_t>(std::trunc(lo + 0.5)); j <= jEnd; ++j) {
            const double centre = static_cast<double>(j) + 0.5;
            // The half-open interval gives a vertex lying on a row centre to one of two edges that
            // continue in the same direction. A horizontal edge has lo = hi and passes no row, so
            // the division by yb - ya below is never by zero.
            if (!(centre > lo && centre <= hi))
                continue;
            const double t = std::max(0.0, std::min(1.0, (centre - ya) / (yb - ya)));
            const int32_t x = truncToInt((1.0 - t) * xa + t * xb + 0.5);
            // Rows pushed past the seam return to the grid: with H = 2000, row 2005 becomes 5 and
            // row -1 becomes 1999.
            RowSpan& span = spans[static_cast<std::size_t>(((j % H) + H) % H)];
            if (down)
                span.last = std::max(span.last, x);
            else
                span.first = std::min(span.first, x);
        }
    }
    for (RowSpan& s : spans) {
        // Rows with neither side crossed keep both start values and remain empty.
        const bool hasFirst = s.first != INT_MAX, hasLast = s.last != -INT_MAX;
        if (hasLast && !hasFirst)
            s.first = 0;
        if (hasFirst && !hasLast)
            s.last = W - 1;
    }
}

bool PairRangeEstimator::estimateDisparityRange(
    const CameraBase& camera1, const CameraBase& camera2, const matrix4d& T1, const matrix4d& T2,
    const CorrectedCalibration& C1, const CorrectedCalibration& C2, const std::vector<vector3f>& tiePoints,
    const std::vector<vector3f>& markers, IntBox& box1, IntBox& box2, int32_t& start, int32_t& count) {
    double lower = 0.0, upper = 0.0;
    if (!disparityBounds(tiePoints, markers, T1, T2, C1, C2, lower, upper)) {
        std::cout << "skipping pair: unable to estimate disparity range" << std::endl;
        return false;
    }
    // 64-bit, because the difference of two clamped int32 values can overflow 32 bits.
    const int64_t U = truncToInt(upper), L = truncToInt(lower);
    // For the interval 25 to 96 the difference 71 rounds up to 96, so count = 96 and start = 0.
    const int64_t range = (U - L + 31) / 32 * 32;
    count = static_cast<int32_t>(std::max<int64_t>(32, std::min<int64_t>(2048, range)));
    start = static_cast<int32_t>(U - count);

    // Rows where both photos are seen, and the columns whose matches can lie on the other photo.
    box1 = IntBox();
    box2 = IntBox();
    rowSpans(C1, camera1.calibration(), cameraToRectified(camera1, T1), spans1_);
    rowSpans(C2, camera2.calibration(), cameraToRectified(camera2, T2), spans2_);
    const std::size_t rows = std::min(spans1_.size(), spans2_.size());
    for (std::size_t y = 0; y < rows; ++y) {
        const RowSpan& s1 = spans1_[y];
        const RowSpan& s2 = spans2_[y];
        if (!isSet(s1) || !isSet(s2))
            continue;
        // Column a of the first image matches b = a - d for d from start to U. With start = 0, U =
        // 96, first span 100 to 900 and second span 150 to 700, a runs from 150 to 796 and b from
        // 150 to 700.
        const int64_t a0 = std::max<int64_t>(s1.first, int64_t(s2.first) + start);
        const int64_t a1 = std::min<int64_t>(s1.last, int64_t(s2.last) + U);
        const int64_t b0 = std::max<int64_t>(s2.first, a0 - U);
        const int64_t b1 = std::min<int64_t>(s2.last, a1 - start);
        // A row counts for both boxes or for neither.
        if (a0 <= a1 && b0 <= b1) {
            const int32_t row = static_cast<int32_t>(y);
            box1.add(static_cast<int32_t>(a0), row);
            box1.add(static_cast<int32_t>(a1), row);
            box2.add(static_cast<int32_t>(b0), row);
            box2.add(static_cast<int32_t>(b1), row);
        }
    }

    // The windows of the points, so that outlying tie points do not shape them.
    const matrix4d inverse1 = invertMatrix4x4(T1), inverse2 = invertMatrix4x4(T2);
    PointBox p1, p2;
    for (const vector3f& p : tiePoints) {
        const ImagePoint q1 = projectInto(inverse1, C1, p), q2 = projectInto(inverse2, C2, p);
        const float d = static_cast<float>(q1.u - q2.u);
        // A NaN disparity fails both comparisons, so tie points without a place are left out too.
        if (lower <= d && d <= upper) {
            p1.add(q1);
            p2.add(q2);
        }
    }
    for (const vector3f& p : markers) {
        p1.add(projectInto(inverse1, C1, p));
        p2.add(projectInto(inverse2, C2, p));
    }
    for (PointBox* p : {&p1, &p2}) {
        if (p->isEmpty())
            continue;
        // Both growths are computed before any bound moves, so the two sides grow equally: a width
        // of 200 becomes 240. A single marker has no extent and is not grown.
        const double dx = 0.1 * (p->x1 - p->x0), dy = 0.1 * (p->y1 - p->y0);
        p->x0 -= dx;
        p->x1 += dx;
        p->y0 -= dy;
        p->y1 += dy;
    }
    // An empty point box has infinite bounds and would wipe out the window, so the window then
    // stays as the photos gave it.
    if (!box1.isEmpty() && !p1.isEmpty())
        intersect(box1, p1);
    if (!box2.isEmpty() && !p2.isEmpty())
        intersect(box2, p2);
    // Without common rows y0 exceeds y1 and both boxes become empty. The result is still true, so
    // callers must test the boxes.
    const int32_t y0 = std::max(box1.y0, box2.y0), y1 = std::min(box1.y1, box2.y1);
    box1.y0 = box2.y0 = y0;
    box1.y1 = box2.y1 = y1;
    return true;
}
