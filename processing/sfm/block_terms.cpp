/*
 * Turns sensor, station, camera and marker records into weighted residuals, errors and Jacobian
 * columns, and applies parameter increments back to those records. Anything measured in the image
 * passes through projectionTerm; tie points and lines are then scaled for the robust loss in
 * finishObservation, while marker projections, references and scale bars use finishTerm. The
 * records carry derived values, namely sphere tangents and rotation derivatives, which
 * setUpSphere, updateCameraDerivatives and the increment functions refresh and the evaluations
 * read, so they must be current before a Jacobian is taken. The column order written here must
 * match the order in which the increment functions consume d and the sizes given by the count
 * functions.
 */
#include "processing/sfm/block_terms.h"

#include <cmath>

#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace SFM {

namespace {

constexpr double kShortestNormalised = 1e-20;
// Just inside 1000·π/2, where tan, and with it the point, goes to infinity.
constexpr double kLargestCompressed = kCompressionRadius * 1.5707963267948966 * (1.0 - 1e-9);
// Below this |u|/1000 the derivative of tan(x)/x is taken from its series, which the closed form
// loses to cancellation.
constexpr double kSeriesLimit = 1e-2;

double norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double dot3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A vector too short to have a direction gives zero rather than a division by zero, so callers get
// zero tangents instead of NaN.
void normalise3(const double* v, double* out) {
    const double n = norm3(v);
    const double f = n < kShortestNormalised ? 0.0 : 1.0 / n;
    for (int i = 0; i < 3; ++i)
        out[i] = v[i] * f;
}

void cross3(const double* a, const double* b, double* out) {
    // The result is built in a local first, so out may be the same array as a or b.
    const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    for (int i = 0; i < 3; ++i)
        out[i] = c[i];
}

// out = M·v for a 3x3 row-major M.
void multiply3(const double* M, const double* v, double* out) {
    // out is written while v is still being read, so the two must not overlap.
    for (int i = 0; i < 3; ++i)
        out[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
}

// tan(r/k)/(r/k), the factor from compressed to plain coordinates; 1 at r = 0.
double expansionFactor(double r) {
    const double x = r / kCompressionRadius;
    return x > 0.0 ? std::tan(x) / x : 1.0;
}

// (dG/dr)/r for G(r) = tan(r/k)/(r/k).
double expansionSlopeOverRadius(double r) {
    const double x = r / kCompressionRadius;
    const double k2 = kCompressionRadius * kCompressionRadius;
    // Near zero the closed form subtracts two nearly equal numbers: at x = 0.01 both are about
    // 0.01 and differ by only about 6.7e-7. The series has no such loss and gives the finite limit
    // 2/3/k² at r = 0, where the closed form would be 0/0.
    if (x < kSeriesLimit) {
        const double x2 = x * x;
        return (2.0 / 3.0 + x2 * (8.0 / 15.0 + x2 * (34.0 / 105.0))) / k2;
    }
    const double c = std::cos(x);
    return (x / (c * c) - std::tan(x)) / (x * x * x * k2);
}

// Columns of a 2-row term: each column is (du, dv).
class TwoRowColumns {
public:
    explicit TwoRowColumns(double* out) : out(out) {}
    void put(double du, double dv) {
        out[0] = du;
        out[1] = dv;
        out += 2;
    }
    // Jp·q for the 2x3 Jp.
    void put(const double (&Jp)[2][3], const double* q) { put(dot3(Jp[0], q), dot3(Jp[1], q)); }
    double* end() const { return out; }

private:
    double* out;
};

// The order of the puts is the order of the sensor's parameters; applySensorIncrement reads its
// increment in the same order, so the two must change together.
void writeSensorColumns(const OptSensor& sensor, const CalibrationJacobian& cj, double w,
                        TwoRowColumns& cols) {
    using C = CalibrationJacobian;
    const std::int32_t f = sensor.flags;
    auto put = [&](int c) { cols.put(w * cj.du(c), w * cj.dv(c)); };
    if (f & kFitF) {
        // One parameter moves both focal lengths: a step d changes fx by d and fy by d·fy/fx, so
        // by the chain rule the column is the fx column plus the ratio times the fy column.
        const double ratio = sensor.calibration.fy / sensor.calibration.fx;
        cols.put(w * (cj.du(C::Fx) + ratio * cj.du(C::Fy)), w * (cj.dv(C::Fx) + ratio * cj.dv(C::Fy)));
    }
    if (f & kFitFxFy) {
        put(C::Fx);
        put(C::Fy);
    }
    if (f & kFitCxCy) {
        put(C::Cx);
        put(C::Cy);
    }
    // Paired by index with columns below, in ascending bit order, as applySensorIncrement and
    // fitParameterCount walk the same flags.
    const std::int32_t singles[] = {kFitSkew, kFitK1, kFitK2, kFitK3, kFitK4, kFitP1, kFitP2};
    const int columns[] = {C::Skew, C::K1, C::K2, C::K3, C::K4, C::P1, C::P2};
    for (int i = 0; i < 7; ++i) {
        if (f & singles[i])
            put(columns[i]);
    }
}

// How the projected point is parameterised: not at all, by three compressed coordinates, or by two
// steps in the tangent plane of a direction.
enum class PointBlock { None, Compressed, Direction };

// r = weight·(projection of R·(X − C) − (x, y)), or of R·X without a station; with jacobian,
// the columns of the sensor, the free station, the free camera and the point block. Returns the
// number of columns written.
int projectionTerm(const OptSensor& sensor, const OptStation* station, const OptCamera& camera,
                   const double* X, PointBlock pointBlock, double x, double y, double weight, double* r,
                   double* jacobian) {
    const double* R = camera.rotation;
    double v[3] = {X[0], X[1], X[2]};
    // Without a station X is a pure direction, so no position is subtracted and a shift of the
    // camera has no effect on the projection.
    if (station != nullptr) {
        for (int i = 0; i < 3; ++i)
            v[i] -= station->position[i];
    }
    double p[3];
    multiply3(R, v, p);
    const vector3d point(p[0], p[1], p[2]);
    const ImagePoint e = sensor.calibration.error(point, ImagePoint(x, y));
    r[0] = weight * e.u;
    r[1] = weight * e.v;
    // Zero columns go with a null jacobian, and finishObservation then has nothing to scale.
    if (jacobian == nullptr)
        return 0;

    using C = CalibrationJacobian;
    CalibrationJacobian cj;
    sensor.calibration.projectWithJacobian(point, cj);
    // Weighted derivative of the pixel by the point in the camera frame. Every block after the
    // sensor's is this matrix times the way its parameters move that point, so the weight enters
    // only here.
    double Jp[2][3];
    for (int k = 0; k < 3; ++k) {
        Jp[0][k] = weight * cj.du(C::X + k);
        Jp[1][k] = weight * cj.dv(C::X + k);
    }
    TwoRowColumns cols(jacobian);
    writeSensorColumns(sensor, cj, weight, cols);
    double q[3];
    if (station != nullptr && !station->fixed) {
        // The point moves by −R·dC in the camera.
        double Jn[2][3];
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 3; ++k)
                Jn[i][k] = -Jp[i][k];
        if (station->onSphere) {
            // On the sphere the two parameters are steps along the stored tangents, so these must
            // belong to the current position.
            for (const double* t : {station->tangent1, station->tangent2}) {
                multiply3(R, t, q);
                cols.put(Jn, q);
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                // Column k of R, which is R times the k-th unit vector: the move for a step along
                // world axis k.
                const double column[3] = {R[k], R[3 + k], R[6 + k]};
                cols.put(Jn, column);
            }
        }
    }
    if (!camera.fixed) {
        for (int k = 0; k < 3; ++k) {
            // The derivative acts on v, the point before rotation, not on the rotated p.
            multiply3(camera.derivatives[k], v, q);
            cols.put(Jp, q);
        }
    }
    if (pointBlock == PointBlock::Compressed) {
        double dXdu[9];
        compressedPointJacobian(X, dXdu);
        for (int k = 0; k < 3; ++k) {
            // Column k of dX/du is how X moves with compressed coordinate k; R then takes it into
            // the camera frame.
            const double column[3] = {dXdu[k], dXdu[3 + k], dXdu[6 + k]};
            multiply3(R, column, q);
            cols.put(Jp, q);
        }
    } else if (pointBlock == PointBlock::Direction) {
        double n[3], t1[3], t2[3];
        // The tangents are rebuilt from X exactly as applyDirectionIncrement does, so both use the
        // same basis. The renormalisation there adds no column, because a step perpendicular to n
        // changes its length only to second order.
        normalise3(X, n);
        computeTangents(n, t1, t2);
        for (const double* t : {t1, t2}) {
            multiply3(R, t, q);
            cols.put(Jp, q);
        }
    }
    return static_cast<int>((cols.end() - jacobian) / 2);
}

// ρ(t) and ρ′(t) of the robust losses 1 to 3; false for no loss.
bool robustLoss(std::int32_t kind, double a, double t, double& rho, double& slope) {
    const double a2 = a * a;
    switch (kind) {
        case 1:
            rho = a2 * std::log1p(t / a2);
            slope = 1.0 / (1.0 + t / a2);
            return true;
        case 2:
            rho = t < a2 ? t : 2.0 * a * std::sqrt(t) - a2;
            slope = t < a2 ? 1.0 : a / std::sqrt(t);
            return true;
        case 3:
            rho = t;
            slope = 1.0;
            return true;
        default:
            return false;
    }
}

// Hands out a 2-row observation under the robust loss: the residual becomes A·r and every
// column c becomes A·c + B·r·(r·c), with A = sqrt(ρ/t) and B = (ρ′ − A²)/(A·t), so that the
// gradient Jᵀr is ρ′ times that of the plain term.
void finishObservation(const BlockTermSettings& settings, const double* r, double* jacobian, int columns,
                       double* error, double* residual) {
    const double t = r[0] * r[0] + r[1] * r[1];
    double rho = t, slope = 1.0, A = 1.0, B = 0.0;
    // At t = 0 both factors have the limits A = 1, B·r = 0: the exact fit is handed out as is.
    if (robustLoss(settings.lossKind, settings.lossScale, t, rho, slope) && t > 0.0) {
        A = std::sqrt(rho / t);
        // With kind 2, a = 1 and r = (3, 0): t = 9, rho = 5, A ≈ 0.745 and B ≈ −0.033. A column
        // (1, 0) becomes about (0.447, 0) and the residual about (2.236, 0) before negation; their
        // product is 1, which is the plain gradient 3 times the slope 1/3.
        B = (slope - A * A) / (A * t);
        // The negated comparison also catches a NaN A. Unusable factors, as a zero loss scale
        // produces, leave the residual and Jacobian plain.
        if (!(A > 0.0) || !std::isfinite(A) || !std::isfinite(B)) {
            A = 1.0;
            B = 0.0;
        }
    }
    if (error != nullptr)
        *error = 0.5 * rho;
    if (residual != nullptr) {
        residual[0] = -A * r[0];
        residual[1] = -A * r[1];
    }
    if (jacobian != nullptr && (A != 1.0 || B != 0.0)) {
        for (int c = 0; c < columns; ++c) {
            double* col = jacobian + 2 * c;
            // Taken from the untouched column before either row is overwritten, since both rows
            // need the same product.
            const double d = B * (r[0] * col[0] + r[1] * col[1]);
            col[0] = A * col[0] + d * r[0];
            col[1] = A * col[1] + d * r[1];
        }
    }
}

// Columns of weight·(position − reference) by a station's parameters; 3 rows each.
double* stationColumns(const OptStation& station, double weight, double* out) {
    if (station.fixed)
        return out;
    if (station.onSphere) {
        for (const double* t : {station.tangent1, station.tangent2}) {
            for (int i = 0; i < 3; ++i)
                *out++ = weight * t[i];
        }
        return out;
    }
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i)
            *out++ = i == k ? weight : 0.0;
    }
    return out;
}

// End of a scale bar: its position and parameter count.
struct BarEnd {
    const double* position;
    const OptStation* station;  // null for a marker end
    const OptMarker* marker;
    int parameters;
};

BarEnd barEnd(std::int32_t index, std::int32_t isCamera, const OptStation* stations,
              const OptMarker* markers) {
    if (isCamera != 0) {
        const OptStation& s = stations[index];
        return {s.position, &s, nullptr, stationParameterCount(s)};
    }
    const OptMarker& m = markers[index];
    return {m.position, nullptr, &m, markerParameterCount(m)};
}

// One-row columns of weight·uᵀ·dP/d(parameters) for a bar end, u the unit vector P0 − P1.
double* barEndColumns(const BarEnd& end, const double* u, double weight, double* out) {
    if (end.parameters == 0)
        return out;
    if (end.station != nullptr) {
        if (end.station->onSphere) {
            *out++ = weight * dot3(u, end.station->tangent1);
            *out++ = weight * dot3(u, end.station->tangent2);
        } else {
            for (int k = 0; k < 3; ++k)
                *out++ = weight * u[k];
        }
        return out;
    }
    // Marker positions are stored expanded but adjusted in compressed coordinates, hence the extra
    // factor dX/du. Direction markers do not get here, because evaluateScalebar returns before
    // asking for columns.
    double dXdu[9];
    compressedPointJacobian(end.position, dXdu);
    for (int k = 0; k < 3; ++k)
        *out++ = weight * (u[0] * dXdu[k] + u[1] * dXdu[3 + k] + u[2] * dXdu[6 + k]);
    return out;
}

}  // namespace

void finishTerm(const double* r, int rows, double* error, double* residual) {
    double t = 0.0;
    for (int i = 0; i < rows; ++i)
        t += r[i] * r[i];
    if (error != nullptr)
        *error = 0.5 * t;
    if (residual != nullptr) {
        for (int i = 0; i < rows; ++i)
            residual[i] = -r[i];
    }
}

std::uint64_t constraintRows(std::uint64_t id, const std::uint64_t (&counts)[4]) {
    const std::uint64_t rows[4] = {3, 3, 2, 1};
    // Each list passed reduces id to an index into the following ones; the test before it keeps
    // the unsigned subtraction from wrapping. With counts {2, 1, 4, 1}, id 5 becomes 3, then 2,
    // which is below 4: a marker projection with 2 rows. Id 8 runs past all four lists and gives
    // 0.
    for (int k = 0; k < 4; ++k) {
        if (id < counts[k])
            return rows[k];
        id -= counts[k];
    }
    return 0;
}

void listConstraintIds(std::uint64_t count, std::vector<std::uint64_t>& ids) {
    ids.clear();
    for (std::uint64_t id = 0; id < count; ++id)
        ids.push_back(id);
}

int fitParameterCount(std::int32_t flags) {
    int count = (flags & kFitF ? 1 : 0) + (flags & kFitFxFy ? 2 : 0) + (flags & kFitCxCy ? 2 : 0);
    // Relies on the single-parameter flags being consecutive bits from kFitSkew to kFitP2. Flags
    // 0xB, for example, count 1 + 2 + 1 = 4.
    for (std::int32_t bit = kFitSkew; bit <= kFitP2; bit <<= 1)
        count += (flags & bit) ? 1 : 0;
    return count;
}

OptSensor makeOptSensor(const BlockSensor& sensor, std::int32_t requested) {
    OptSensor s;
    s.calibration = sensor.calibration;
    const std::int32_t type = sensor.calibration.type;
    // The range test depends on the numbering of the calibration types: any type placed between
    // these two would be taken as having derivatives.
    const bool frameType = type >= Calibration::Pinhole && type <= Calibration::EquisolidFisheye;
    s.flags = sensor.fixed || !frameType ? 0 : (requested & kFitAll);
    return s;
}

// d holds one value per freed parameter, packed without gaps, and k is the next one to read.
void applySensorIncrement(OptSensor& sensor, const double* d) {
    Calibration& c = sensor.calibration;
    const std::int32_t f = sensor.flags;
    int k = 0;
    if (f & kFitF) {
        // Taken before fx changes, otherwise the aspect would drift. With fx = 1000, fy = 1100 and
        // d = 10, the result is 1010 and 1111, still a ratio of 1.1.
        const double ratio = c.fy / c.fx;
        c.fx += d[k];
        c.fy += d[k] * ratio;
        ++k;
    }
    if (f & kFitFxFy) {
        c.fx += d[k++];
        c.fy += d[k++];
    }
    if (f & kFitCxCy) {
        c.cx += d[k++];
        c.cy += d[k++];
    }
    // The order must follow the flag bits, since bit is shifted once per entry whether or not that
    // parameter is free.
    double* singles[] = {&c.skew, &c.k1, &c.k2, &c.k3, &c.k4, &c.p1, &c.p2};
    std::int32_t bit = kFitSkew;
    for (double* value : singles) {
        if (f & bit)
            *value += d[k++];
        bit <<= 1;
    }
}

int stationParameterCount(const OptStation& station) {
    return station.fixed ? 0 : (station.onSphere ? 2 : 3);
}

// The position must be set beforehand, because the radius and tangents are derived from it. A
// position at the centre gives radius 0 and zero tangents, so the station cannot move.
void setUpSphere(OptStation& station, const double* centre) {
    station.onSphere = 1;
    double v[3];
    for (int i = 0; i < 3; ++i) {
        station.centre[i] = centre[i];
        v[i] = station.position[i] - centre[i];
    }
    station.radius = norm3(v);
    computeTangents(v, station.tangent1, station.tangent2);
}

// The fixed flag is not consulted here. d holds three values for a free station and two for one on
// the sphere.
void applyStationIncrement(OptStation& station, const double* d) {
    if (!station.onSphere) {
        for (int i = 0; i < 3; ++i)
            station.position[i] += d[i];
        return;
    }
    double v[3], n[3];
    for (int i = 0; i < 3; ++i)
        v[i] =
            station.position[i] + d[0] * station.tangent1[i] + d[1] * station.tangent2[i] - station.centre[i];
    normalise3(v, n);
    for (int i = 0; i < 3; ++i) {
        // The stored radius is used rather than the length of the step, so repeated steps do not
        // creep outwards. With radius 10, a tangent step of 1 lands at distance 10.05 and is
        // pulled back to 10.
        station.position[i] = station.centre[i] + station.radius * n[i];
        v[i] = station.position[i] - station.centre[i];
    }
    // The old tangents belong to the old position; the next Jacobian and the next step both need
    // the new ones.
    computeTangents(v, station.tangent1, station.tangent2);
}

// Must run after any change of rotation, since projectionTerm reads the stored derivatives without
// checking them. A newly made OptCamera has them all zero, which would give zero camera columns.
void updateCameraDerivatives(OptCamera& camera) {
    matrix3d R;
    for (int i = 0; i < 9; ++i)
        R[i] = camera.rotation[i];
    const vector3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        const matrix3d D = multiplyMatrix3x3(R, crossProductMatrix(axes[k]));
        for (int i = 0; i < 9; ++i)
            camera.derivatives[k][i] = D[i];
    }
}

void applyCameraIncrement(OptCamera& camera, const double* d) {
    matrix3d R, Rx, Ry, Rz;
    for (int i = 0; i < 9; ++i)
        R[i] = camera.rotation[i];
    rotationMatrixX(Rx, d[0]);
    rotationMatrixY(Ry, d[1]);
    rotationMatrixZ(Rz, d[2]);
    // The increments multiply R from the right and in the order x, y, z, matching the product that
    // the stored derivatives are taken from; another side or order would no longer be the step the
    // header defines.
    R = multiplyMatrix3x3(multiplyMatrix3x3(multiplyMatrix3x3(R, Rx), Ry), Rz);
    for (int i = 0; i < 9; ++i)
        camera.rotation[i] = R[i];
    updateCameraDerivatives(camera);
}

int markerParameterCount(const OptMarker& marker) {
    return marker.fixed ? 0 : (marker.singleStation ? 2 : 3);
}

void computeTangents(const double* v, double* first, double* second) {
    double n[3];
    normalise3(v, n);
    // Picks the axis with the smallest component of n. That component is at most 1/√3, so e × n
    // has a length of at least about 0.816 and normalises well. For n = (0, 0, 1) the axis is x,
    // second = (0, −1, 0) and first = (1, 0, 0). The choice jumps between axes as v turns, so
    // tangents from different vectors must not be mixed.
    int axis = std::fabs(n[0]) > std::fabs(n[1]) ? 1 : 0;
    if (std::fabs(n[2]) < std::fabs(n[axis]))
        axis = 2;
    double e[3] = {0, 0, 0};
    e[axis] = 1.0;
    double t[3];
    cross3(e, n, t);
    normalise3(t, second);
    // No normalisation is needed, as n and second are perpendicular unit vectors.
    cross3(n, second, first);
}

// Only the length changes, never the direction. A point at distance 1000 gets |u| = 1000·π/4 ≈
// 785.4, and however far it lies |u| stays within 1570.8.
void compressPoint(const double* X, double* u) {
    const double x = norm3(X) / kCompressionRadius;
    const double f = x > 0.0 ? std::atan(x) / x : 1.0;
    for (int i = 0; i < 3; ++i)
        u[i] = X[i] * f;
}

// Meaningful only for |u| below 1000·π/2; beyond it tan turns negative and the point flips to the
// opposite side, which applyPointIncrement prevents.
void expandPoint(const double* u, double* X) {
    const double f = expansionFactor(norm3(u));
    for (int i = 0; i < 3; ++i)
        X[i] = u[i] * f;
}

void compressedPointJacobian(const double* X, double* dXdu) {
    double u[3];
    compressPoint(X, u);
    const double r = norm3(u);
    const double g = expansionFactor(r);
    const double h = expansionSlopeOverRadius(r);
    // X = G(r)·u, and r changes with u by u/r, so the derivative is G·I + (G′/r)·u·uᵀ. The matrix
    // is symmetric, and at X = 0 it is the identity.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            dXdu[3 * i + j] = (i == j ? g : 0.0) + h * u[i] * u[j];
}

// X is kept in plain coordinates while d is in compressed ones, so each step compresses, adds and
// expands again.
void applyPointIncrement(double* X, const double* d) {
    double u[3];
    compressPoint(X, u);
    for (int i = 0; i < 3; ++i)
        u[i] += d[i];
    const double r = norm3(u);
    // Scaling keeps the direction and shortens only the length: |u| = 1500 stepped outwards by 100
    // gives 1600, which is cut back to just under 1570.8, a very distant but finite point.
    if (r > kLargestCompressed) {
        for (int i = 0; i < 3; ++i)
            u[i] *= kLargestCompressed / r;
    }
    expandPoint(u, X);
}

// Repeats the compression, addition and comparison of applyPointIncrement without changing X; the
// two must use the same bound.
bool pointIncrementHitsBound(const double* X, const double* d) {
    double u[3];
    compressPoint(X, u);
    for (int i = 0; i < 3; ++i)
        u[i] += d[i];
    return norm3(u) > kLargestCompressed;
}

void applyDirectionIncrement(double* direction, const double* d) {
    double n[3], t1[3], t2[3], v[3];
    // The direction is copied into n first, so it can be overwritten at the end.
    normalise3(direction, n);
    computeTangents(n, t1, t2);
    for (int i = 0; i < 3; ++i)
        v[i] = n[i] + d[0] * t1[i] + d[1] * t2[i];
    normalise3(v, direction);
}

void evaluateTiePointObservation(const OptSensor& sensor, const OptStation& station, const OptCamera& camera,
                                 const double* X, float x, float y, const BlockTermSettings& settings,
                                 double* error, double* residual, double* jacobian) {
    double r[2];
    const int columns = projectionTerm(sensor, &station, camera, X, PointBlock::Compressed, x, y,
                                       settings.observationWeight, r, jacobian);
    finishObservation(settings, r, jacobian, columns, error, residual);
}

void evaluateLineObservation(const OptSensor& sensor, const OptCamera& camera, const double* direction,
                             float x, float y, const BlockTermSettings& settings, double* error,
                             double* residual, double* jacobian) {
    double r[2];
    // The null station drops both the translation and the station columns, so the camera block
    // follows the sensor block directly.
    const int columns = projectionTerm(sensor, nullptr, camera, direction, PointBlock::Direction, x, y,
                                       settings.observationWeight, r, jacobian);
    finishObservation(settings, r, jacobian, columns, error, residual);
}

void evaluateCameraReference(const CameraReferenceTerm& term, const OptStation& station, double* error,
                             double* residual, double* jacobian) {
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = term.weight * (station.position[i] - term.reference[i]);
    finishTerm(r, 3, error, residual);
    // For a fixed station this writes nothing, and the caller's jacobian is left as it was.
    if (jacobian != nullptr)
        stationColumns(station, term.weight, jacobian);
}

void evaluateMarkerReference(const MarkerReferenceTerm& term, const OptMarker& marker, double* error,
                             double* residual, double* jacobian) {
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = term.weight * (marker.position[i] - term.reference[i]);
    finishTerm(r, 3, error, residual);
    if (jacobian == nullptr || marker.fixed)
        return;
    // Column k is weight times column k of dX/du.
    double dXdu[9];
    compressedPointJacobian(marker.position, dXdu);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            jacobian[3 * k + i] = term.weight * dXdu[3 * i + k];
}

void evaluateMarkerProjection(const MarkerProjectionTerm& term, const OptSensor& sensor,
                              const OptStation& station, const OptCamera& camera, const OptMarker& marker,
                              double* error, double* residual, double* jacobian) {
    // Must agree with markerParameterCount: no columns when fixed, two for a direction, three
    // otherwise.
    const PointBlock block = marker.fixed
                                 ? PointBlock::None
                                 : (marker.singleStation ? PointBlock::Direction : PointBlock::Compressed);
    double r[2];
    // The weight comes from the marker, not from the settings. The column count is not needed,
    // because no loss rescales the columns afterwards.
    projectionTerm(sensor, marker.singleStation ? nullptr : &station, camera, marker.position, block, term.x,
                   term.y, marker.projectionWeight, r, jacobian);
    finishTerm(r, 2, error, residual);
}

void evaluateScalebar(const ScalebarTerm& term, const OptStation* stations, const OptMarker* markers,
                      double* error, double* residual, double* jacobian) {
    const BarEnd end0 = barEnd(term.end0, term.end0IsCamera, stations, markers);
    const BarEnd end1 = barEnd(term.end1, term.end1IsCamera, stations, markers);
    double diff[3];
    for (int i = 0; i < 3; ++i)
        diff[i] = end0.position[i] - end1.position[i];
    const double length = norm3(diff);
    const bool directionEnd = (end0.marker != nullptr && end0.marker->singleStation) ||
                              (end1.marker != nullptr && end1.marker->singleStation);
    // Comes before the division by length below, which coincident ends would turn into infinities
    // or NaN.
    if ((term.end0IsCamera != 0) != (term.end1IsCamera != 0) || directionEnd || length < kCoincidentBarEnds) {
        if (error != nullptr)
            *error = 0.0;
        if (residual != nullptr)
            *residual = 0.0;
        // The free ends still own their columns, so these are filled with zeros rather than left
        // holding old values.
        for (int c = 0; jacobian != nullptr && c < end0.parameters + end1.parameters; ++c)
            jacobian[c] = 0.0;
        return;
    }
    // A length of 2.5 against a distance of 2 with weight 10 gives r = 5, an error of 12.5 and a
    // handed-out residual of −5.
    const double r = term.weight * (length - term.distance);
    finishTerm(&r, 1, error, residual);
    if (jacobian == nullptr)
        return;
    const double u[3] = {diff[0] / length, diff[1] / length, diff[2] / length};
    // out points past the columns of end0, or at the start of jacobian when end0 is fixed, so the
    // columns of end1 follow without a gap.
    double* out = barEndColumns(end0, u, term.weight, jacobian);
    barEndColumns(end1, u, -term.weight, out);
}

}  // namespace SFM
