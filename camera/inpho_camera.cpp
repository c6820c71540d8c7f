/*
 * Implements a camera whose distortion runs from the measured image point to the corrected one,
 * with its fit, its conversions and its text output. The function terms does the shared work: it
 * turns a pixel into the corrected point and the derivatives that residual, unproject and
 * residualJacobian draw on. InphoModel presents the camera to the fitting templates as a flat
 * parameter array. Conversion to this camera starts from pinhole values, while conversion from it
 * samples pixels, unprojects them and fits a Calibration. Writing flips y, which points up in the
 * file and down in the code.
 */
#include "camera/inpho_camera.h"

#include <algorithm>
#include <cstdio>
#include <ios>

#include "foundation/number_format.h"

namespace {

// Measured image point (f, e) of a pixel, its corrected form, and the partial
// derivatives of the corrected point in the measured one.
struct InphoTerms {
    // f follows the column and e the row, both in millimetres; r2 is their squared radius and D
    // the factor on the decentring terms.
    double f, e, r2, D;
    double xBar, yBar;
    // The suffix F or E names the measured coordinate in which the derivative is taken.
    double xBarF, xBarE, yBarF, yBarE;
};

InphoTerms terms(const InphoCamera& c, const ImagePoint& pixel) {
    InphoTerms t;
    // e comes first because the shear makes f depend on it.
    t.e = (pixel.v - c.y0) / c.sy;
    t.f = (pixel.u - c.x0 - t.e * c.shear) / c.sx;
    const double f = t.f, e = t.e;
    const double r2 = f * f + e * e;
    t.r2 = r2;
    // R and dR/d(r^2) by Horner's rule.
    const double A[8] = {c.A0, c.A1, c.A2, c.A3, c.A4, c.A5, c.A6, c.A7};
    double R = 0.0, dR = 0.0;
    // dR gathers k * A[k], so with A1 and A2 alone it ends as A1 + 2 A2 r2. A[0] is added to R
    // after the loop because it has no part in the derivative.
    for (int k = 7; k >= 1; --k) {
        R = R * r2 + A[k];
        dR = dR * r2 + k * A[k];
    }
    R = R * r2 + A[0];
    t.D = 1.0 + c.Q1 * r2 + c.Q2 * r2 * r2;
    // This is the derivative in r2; the factors 2 f and 2 e further down turn it into derivatives
    // in f and e.
    const double dD = c.Q1 + 2.0 * c.Q2 * r2;
    const double Tx = (2.0 * f * f + r2) * c.P1 + 2.0 * c.P2 * f * e;
    const double Ty = (2.0 * e * e + r2) * c.P2 + 2.0 * c.P1 * f * e;
    t.xBar = f - (Tx * t.D + R * f);
    t.yBar = e - (Ty * t.D + R * e);
    const double TxF = 6.0 * c.P1 * f + 2.0 * c.P2 * e, TxE = 2.0 * c.P1 * e + 2.0 * c.P2 * f;
    const double TyF = 2.0 * c.P2 * f + 2.0 * c.P1 * e, TyE = 6.0 * c.P2 * e + 2.0 * c.P1 * f;
    t.xBarF = 1.0 - (TxF * t.D + Tx * dD * 2.0 * f) - (dR * 2.0 * f * f + R);
    t.xBarE = -(TxE * t.D + Tx * dD * 2.0 * e) - dR * 2.0 * e * f;
    t.yBarF = -(TyF * t.D + Ty * dD * 2.0 * f) - dR * 2.0 * f * e;
    t.yBarE = 1.0 - (TyE * t.D + Ty * dD * 2.0 * e) - (dR * 2.0 * e * e + R);
    return t;
}

// Adapter between InphoCamera and the fit. Ten parameters move; the focal length, the shear, A0,
// A5 to A7, Q1 and Q2 are not touched by set and keep their starting values.
struct InphoModel {
    using Camera = InphoCamera;
    static constexpr int kCount = InphoJacobian::kParameterColumns;

    // The order here, in set and in the first columns of the Jacobian must agree, or a step would
    // be applied to the wrong parameter.
    static void get(const Camera& c, double* p) {
        const double values[kCount] = {c.sx, c.sy, c.x0, c.y0, c.A1, c.A2, c.A3, c.A4, c.P1, c.P2};
        std::copy(values, values + kCount, p);
    }
    static void set(const double* p, Camera& c) {
        c.sx = p[0];
        c.sy = p[1];
        c.x0 = p[2];
        c.y0 = p[3];
        c.A1 = p[4];
        c.A2 = p[5];
        c.A3 = p[6];
        c.A4 = p[7];
        c.P1 = p[8];
        c.P2 = p[9];
    }
    static ImagePoint residual(const Camera& c, const PointMatch& m) {
        return c.residual(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
    }
    // Copies the parameter columns only and drops those of the point.
    static void jacobian(const Camera& c, const PointMatch& m, double* du, double* dv) {
        const InphoJacobian J = c.residualJacobian(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
        for (int k = 0; k < kCount; ++k) {
            du[k] = J.du(k);
            dv[k] = J.dv(k);
        }
    }
    // The residual is in millimetres: the mean pixels per millimetre.
    static double toPixels(const Camera& c) { return (c.sx + c.sy) / 2.0; }
};

// value as the stream would print it (precision, fixed or scientific or
// general, showpos, showpoint, uppercase), through the locale-free formatter so
// that exponents get their three digits.
std::string streamNumber(const std::ostream& out, double value) {
    const std::ios_base::fmtflags flags = out.flags();
    const std::ios_base::fmtflags field = flags & std::ios_base::floatfield;
    // General format also serves for hexfloat, whose field equals neither fixed nor scientific.
    char conversion = 'g';
    if (field == std::ios_base::fixed) {
        conversion = 'f';
    } else if (field == std::ios_base::scientific) {
        conversion = 'e';
    }
    if (flags & std::ios_base::uppercase) {
        conversion = static_cast<char>(conversion - 'a' + 'A');
    }
    // A negative precision means the default; the formatter caps at 500.
    const std::streamsize precision =
        out.precision() < 0 ? 6 : std::min<std::streamsize>(out.precision(), 500);
    char spec[32];
    // A fixed stream with showpos and precision 6 gives the spec %+.6f.
    std::snprintf(spec, sizeof spec, "%%%s%s.%d%c", (flags & std::ios_base::showpos) ? "+" : "",
                  (flags & std::ios_base::showpoint) ? "#" : "", static_cast<int>(precision), conversion);
    return formatDouble(value, spec);
}

// "hh:mm:ss dd/mm/yyyy".
std::string clockDate(const std::tm& t) {
    char text[96];
    // tm counts months from 0 and years from 1900.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%d", t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday,
                  t.tm_mon + 1, t.tm_year + 1900);
    return text;
}

}  // namespace

ImagePoint InphoCamera::residual(const vector3d& point, const ImagePoint& pixel) const {
    const InphoTerms t = terms(*this, pixel);
    // At z = 0 there is no projection; w = 0 avoids the division and leaves the negated corrected
    // point as the residual.
    const double w = point.z == 0.0 ? 0.0 : 1.0 / point.z;
    return {focalLength * point.x * w - t.xBar, focalLength * point.y * w - t.yBar};
}

vector3d InphoCamera::unproject(const ImagePoint& pixel) const {
    // No iteration is needed, since the distortion is defined from the measured point to the
    // corrected one.
    const InphoTerms t = terms(*this, pixel);
    return vector3d(t.xBar / focalLength, t.yBar / focalLength, 1.0);
}

InphoJacobian InphoCamera::residualJacobian(const vector3d& point, const ImagePoint& pixel) const {
    using J = InphoJacobian;
    const InphoTerms t = terms(*this, pixel);
    const double f = t.f, e = t.e, r2 = t.r2, c = focalLength;
    const double w = point.z == 0.0 ? 0.0 : 1.0 / point.z;
    J jac;
    // The residual falls with the corrected point, which moves with f and e.
    auto chain = [&](int column, double df, double de) {
        jac.du(column) = -(t.xBarF * df + t.xBarE * de);
        jac.dv(column) = -(t.yBarF * df + t.yBarE * de);
    };
    // From e = (v - y0) / sy, the derivative is -e / sy in sy and -1 / sy in y0.
    const double deSy = -e / sy, deY0 = -1.0 / sy;
    // f moves with e through the shear.
    const double dfDe = -shear / sx;
    // sx and x0 act on f alone, while sy and y0 move e and, through it, f.
    chain(J::Sx, -f / sx, 0.0);
    chain(J::Sy, dfDe * deSy, deSy);
    chain(J::X0, -1.0 / sx, 0.0);
    chain(J::Y0, dfDe * deY0, deY0);
    // The residual contains + R f and + R e, so the column of A1 is r2 times (f, e) and each
    // following one gains another factor r2. The loop needs A1 to A4 to be consecutive columns.
    double power = r2;
    for (int k = J::A1; k <= J::A4; ++k) {
        jac.du(k) = power * f;
        jac.dv(k) = power * e;
        power *= r2;
    }
    // The correction is linear in P1 and P2, so these columns are their factors in Tx and Ty,
    // times D.
    jac.du(J::P1) = (2.0 * f * f + r2) * t.D;
    jac.dv(J::P1) = 2.0 * f * e * t.D;
    jac.du(J::P2) = 2.0 * f * e * t.D;
    jac.dv(J::P2) = (2.0 * e * e + r2) * t.D;
    jac.du(J::X) = c * w;
    jac.dv(J::Y) = c * w;
    // The derivative of 1 / z is -w * w. With w = 0 the point entries set here all become zero.
    jac.du(J::Z) = -c * point.x * w * w;
    jac.dv(J::Z) = -c * point.y * w * w;
    return jac;
}

bool fitInpho(InphoFit& fit) {
    return fitFormat<InphoModel>(fit);
}

std::optional<InphoCamera> calibrationToInpho(const Calibration& calibration, double focalLength) {
    InphoCamera start;
    start.width = calibration.width;
    start.height = calibration.height;
    start.focalLength = focalLength;
    // fx is in pixels and sx in pixels per millimetre: 6000 pixels at 24 mm give 250.
    start.sx = calibration.fx / focalLength;
    start.sy = calibration.fy / focalLength;
    start.x0 = calibration.cx;
    start.y0 = calibration.cy;
    return convertToFormat<InphoModel, InphoFit>(calibration, start);
}

Calibration calibrationFromInpho(const InphoCamera& camera) {
    std::vector<PointMatch> matches;
    // Each sampled pixel is matched with its own ray, so the fit sees this camera's distortion
    // over the grid and needs no scene points.
    for (const ImagePoint& p : conversionPixelGrid(camera.width, camera.height)) {
        const vector3d ray = camera.unproject(p);
        matches.push_back({ray.x, ray.y, ray.z, p.u, p.v});
    }
    return calibrationFromMatches(camera.width, camera.height, matches);
}

bool writeInphoCamera(const InphoCamera& camera, std::ostream& out, const std::string& label,
                      const std::tm& date) {
    // The precision and flags the caller has set on out decide how these values look; the zeros
    // written as plain text do not follow them.
    auto n = [&out](double value) { return streamNumber(out, value); };
    const std::string when = asctimeText(date);
    const std::string gap22(22, ' '), gap18(18, ' ');
    out << "$PROJECT 5.0.0\r\n";
    out << "  $STARTING_DATE : " << when << "\r\n";
    out << "  $LAST_CHANGE : " << when << "\r\n";
    out << "  $LINEAR_UNITS_OF_OBJECT : m\r\n";
    out << "  $LINEAR_UNITS_OF_IMAGE : mm\r\n";
    out << "  $ANGULAR_UNITS : deg\r\n";
    out << "$END\r\n";
    out << "$AAT\r\n";
    out << "$END\r\n";
    out << "$CAMERA\r\n";
    out << "  $TYPE : " << underscoredLabel(label) << "\r\n";
    out << "  $DATE : " << clockDate(date) << "\r\n";
    out << "  $BRAND : Custom\r\n";
    out << "  $KIND : CCDFrame\r\n";
    out << "  $CCD_INTERIOR_ORIENTATION :\r\n";
    // Pixels from image millimetres with y upwards: column = sx x - shear y + x0,
    // row = -sy y + y0.
    out << "     " << n(camera.sx) << "       " << n(-camera.shear) << "    " << n(camera.x0) << "\r\n";
    out << "       0.0000000000    " << n(-camera.sy) << "    " << n(camera.y0) << "\r\n";
    out << "  $CCD_COLUMNS : " << camera.width << "\r\n";
    out << "  $CCD_ROWS : " << camera.height << "\r\n";
    out << "  $PIXEL_REFERENCE : TopLeftTopLeft\r\n";
    out << "  $FOCAL_LENGTH :    " << n(camera.focalLength) << "\r\n";
    // The principal point is carried by x0 and y0.
    out << "  $PRINCIPAL_POINT_PPA :     0.000000     0.000000\r\n";
    out << "  $DISTORTION_TYPE :  Polynomial\r\n";
    out << "  $RADIAL_COEFFS :\r\n";
    // The radial coefficients fill two rows of four, A0 to A3 and then A4 to A7.
    out << gap22 << n(camera.A0) << std::string(13, ' ') << n(camera.A1) << gap18 << n(camera.A2) << gap18
        << n(camera.A3) << "\r\n";
    out << gap22 << n(camera.A4) << gap18 << n(camera.A5) << gap18 << n(camera.A6) << gap18 << n(camera.A7)
        << "\r\n";
    out << "  $DECENTRE_COEFFS :\r\n";
    // P2 changes sign with the y axis, because its term 2 P2 f e in the column correction is odd
    // in e. P1 keeps its sign, and Q1 and Q2 multiply powers of r2, which the flip leaves alone.
    out << gap22 << n(camera.P1) << gap18 << n(-camera.P2) << gap18 << n(camera.Q1) << gap18 << n(camera.Q2)
        << "\r\n";
    out << "  $GPS_ANTENNA_OFFSET :     0.000000     0.000000     0.000000\r\n";
    out << "  $CAMERA_MOUNT_ROTATION :     0.000000\r\n";
    out << "$END\r\n";
    out << "$ADJUSTED_POINTS\r\n";
    out << "$END_POINTS\r\n";
    // Flushing before the test lets write errors that buffering held back show in the result.
    out.flush();
    return !out.fail();
}
