#include "crs/conformal_projections.h"

#include <GeographicLib/Constants.hpp>

#include <cmath>
#include <limits>

namespace conformal {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;
constexpr double kRadian = 180 / kPi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void checkParameters(double a, double f, double k0) {
    if (!(std::isfinite(a) && a > 0))
        throw GeographicLib::GeographicErr("Equatorial radius is not positive");
    if (!(std::fabs(f) <= kMaxFlattening))
        throw GeographicLib::GeographicErr("Flattening outside the range of the series");
    if (!(std::isfinite(k0) && k0 > 0))
        throw GeographicLib::GeographicErr("Scale is not positive");
}

// NaN for a latitude outside [-90, 90], as the library's projections give.
double latFix(double lat) {
    return std::fabs(lat) <= 90 ? lat : kNaN;
}

// Into [-180, 180]; the common case costs one comparison.
double angNormalize(double d) {
    return std::fabs(d) <= 180 ? d : std::remainder(d, 360.0);
}

// sin and cos of phi and the cosine exact 0 at a pole given in degrees
// (cos(pi/2) is 6e-17, which would leave a pole a few micrometres off).
void sinCosLatitude(double lat, double& s, double& c) {
    const double phi = lat * kDegree;
    s = std::sin(phi);
    c = std::fabs(lat) == 90 ? 0.0 : std::cos(phi);
}

// atan2(y, x), through atan of the quotient in the right half-plane, where it
// is the same angle at less than half the cost.
inline double atan2RightHalf(double y, double x) {
    return x > 0 ? std::atan(y / x) : std::atan2(y, x);
}

// sinh and cosh of |p| <= 0.021 by Taylor series: the next terms are below
// 1e-20 (p is e atanh(e s), at most about e^2).
inline void sinhCoshSmall(double p, double& sh, double& ch) {
    const double p2 = p * p;
    sh = p * (1 + p2 * (1.0 / 6) * (1 + p2 * (1.0 / 20) * (1 + p2 * (1.0 / 42))));
    ch = 1 + p2 * 0.5 * (1 + p2 * (1.0 / 12) * (1 + p2 * (1.0 / 30) * (1 + p2 * (1.0 / 56))));
}

// sin and cos of x + d from those of x, for the small corrections d the
// series add: Taylor series of sin d and cos d up to |d| = 0.01 (error below
// 1e-23), the library functions beyond.
inline void rotate(double sinX, double cosX, double d, double& sinSum, double& cosSum) {
    double sd = 0, cd = 1;
    if (std::fabs(d) <= 0.01) {
        const double d2 = d * d;
        sd = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20) * (1 - d2 * (1.0 / 42))));
        cd = 1 - d2 * 0.5 * (1 - d2 * (1.0 / 12) * (1 - d2 * (1.0 / 30) * (1 - d2 * (1.0 / 56))));
    } else {
        sd = std::sin(d);
        cd = std::cos(d);
    }
    sinSum = sinX * cd + cosX * sd;
    cosSum = cosX * cd - sinX * sd;
}

// sinh and cosh of x + d from those of x, as rotate.
inline void rotateHyperbolic(double sinhX, double coshX, double d, double& sinhSum, double& coshSum) {
    double sd = 0, cd = 1;
    if (std::fabs(d) <= 0.01) {
        sinhCoshSmall(d, sd, cd);
    } else {
        sd = std::sinh(d);
        cd = std::cosh(d);
    }
    sinhSum = sinhX * cd + coshX * sd;
    coshSum = coshX * cd + sinhX * sd;
}

// sin chi and cos chi of the conformal latitude whose isometric latitude psi
// has exp(-psi) = t >= 0, written so that t = 0 and t = inf stay exact.
void conformalFromT(double t, double& sinChi, double& cosChi) {
    if (t <= 1) {
        const double t2 = t * t;
        sinChi = (1 - t2) / (1 + t2);
        cosChi = 2 * t / (1 + t2);
    } else {
        const double v = 1 / t, v2 = v * v;
        sinChi = (v2 - 1) / (v2 + 1);
        cosChi = 2 * v / (1 + v2);
    }
}

// The geodetic latitude (radians, with its sine and cosine) of the conformal
// latitude that conformalFromT gives for t: the inverses of the cone and the
// polar projection share it.
double geodeticFromT(const ConformalLatitude& latitude, double t, double& sinPhi, double& cosPhi) {
    double sinChi = 0, cosChi = 0;
    conformalFromT(t, sinChi, cosChi);
    const double chi = atan2RightHalf(sinChi, cosChi);
    const double delta =
        latitude.geodeticMinusConformal(2 * sinChi * cosChi, (cosChi - sinChi) * (cosChi + sinChi));
    rotate(sinChi, cosChi, delta, sinPhi, cosPhi);
    return chi + delta;
}

// Clenshaw summation of w = zeta + sum c_j sin(2 j zeta) and its derivative
// dw/dzeta = 1 + sum 2 j c_j cos(2 j zeta) over the complex zeta = xi + i eta,
// from sin and cos of 2 xi and sinh and cosh of 2 eta.
struct SeriesSum {
    double dXi, dEta;  // w - zeta
    double zr, zi;     // dw/dzeta
};

inline SeriesSum clenshawComplex(const std::array<double, 7>& c, const std::array<double, 7>& c2j, double s0,
                                 double c0, double sh0, double ch0) {
    // a = 2 cos(2 zeta). The step y_j = a y_(j+1) - y_(j+2) + c_j adds the
    // terms that do not depend on y_(j+1) first, which shortens the chain of
    // dependent operations; the highest term starts the recurrence.
    const double ar = 2 * c0 * ch0, ai = -2 * s0 * sh0;
    double yr = c[6], yi = 0, y1r = 0, y1i = 0, zr = c2j[6], zi = 0, z1r = 0, z1i = 0;
    for (int j = 5; j >= 1; --j) {
        const double kyr = c[j] - y1r, kyi = -y1i, kzr = c2j[j] - z1r, kzi = -z1i;
        const double tyr = (ar * yr - ai * yi) + kyr, tyi = (ar * yi + ai * yr) + kyi;
        const double tzr = (ar * zr - ai * zi) + kzr, tzi = (ar * zi + ai * zr) + kzi;
        y1r = yr;
        y1i = yi;
        yr = tyr;
        yi = tyi;
        z1r = zr;
        z1i = zi;
        zr = tzr;
        zi = tzi;
    }
    // sin(2 zeta) = (s0 ch0, c0 sh0), cos(2 zeta) = (c0 ch0, -s0 sh0)
    const double sr = s0 * ch0, si = c0 * sh0, cr = c0 * ch0, ci = -s0 * sh0;
    SeriesSum r;
    r.dXi = sr * yr - si * yi;
    r.dEta = sr * yi + si * yr;
    r.zr = 1 - z1r + (cr * zr - ci * zi);
    r.zi = -z1i + (cr * zi + ci * zr);
    return r;
}

}  // namespace

ConformalLatitude::ConformalLatitude(double f) : e2_(f * (2 - f)) {
    double power = e2_;
    for (size_t i = 0; i < atanhCoeff_.size(); ++i) {
        atanhCoeff_[i] = power / double(2 * i + 1);
        power *= e2_;
    }
    // Sixth order in the third flattening: the error is below n^7 (4e-20 rad
    // on WGS 84).
    const double n = f / (2 - f), n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    toGeodetic_[0] =
        n * (2 + n * (-2.0 / 3 + n * (-2 + n * (116.0 / 45 + n * (26.0 / 45 + n * (-2854.0 / 675))))));
    toGeodetic_[1] =
        n2 * (7.0 / 3 + n * (-8.0 / 5 + n * (-227.0 / 45 + n * (2704.0 / 315 + n * (2323.0 / 945)))));
    toGeodetic_[2] = n3 * (56.0 / 15 + n * (-136.0 / 35 + n * (-1262.0 / 105 + n * (73814.0 / 2835))));
    toGeodetic_[3] = n4 * (4279.0 / 630 + n * (-332.0 / 35 + n * (-399572.0 / 14175)));
    toGeodetic_[4] = n5 * (4174.0 / 315 + n * (-144838.0 / 6237));
    toGeodetic_[5] = n6 * (601676.0 / 22275);
}

double ConformalLatitude::conformalNumerator(double s) const {
    double sh = 0, ch = 1;
    sinhCoshSmall(eatanhe(s), sh, ch);
    return s * ch - sh;
}

double ConformalLatitude::geodeticMinusConformal(double sin2Chi, double cos2Chi) const {
    const double x = 2 * cos2Chi;
    double b = 0, b1 = 0;
    for (size_t j = toGeodetic_.size(); j-- > 0;) {
        const double t = x * b - b1 + toGeodetic_[j];
        b1 = b;
        b = t;
    }
    return sin2Chi * b;
}

// ---------------------------------------------------------------------------

KruegerTransverseMercator::KruegerTransverseMercator(double a, double f, double k0) : chi_(f), k0_(k0) {
    checkParameters(a, f, k0);
    const double n = f / (2 - f), n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    // The rectifying radius over a, and Krueger's coefficients (Karney 2011,
    // eqs. 14, 35 and 36).
    b1_ = (1 + n2 * (1.0 / 4 + n2 * (1.0 / 64 + n2 / 256))) / (1 + n);
    a1_ = b1_ * a;
    alpha_[0] = beta_[0] = 0;
    alpha_[1] =
        n * (1.0 / 2 +
             n * (-2.0 / 3 + n * (5.0 / 16 + n * (41.0 / 180 + n * (-127.0 / 288 + n * (7891.0 / 37800))))));
    alpha_[2] = n2 * (13.0 / 48 +
                      n * (-3.0 / 5 + n * (557.0 / 1440 + n * (281.0 / 630 + n * (-1983433.0 / 1935360)))));
    alpha_[3] = n3 * (61.0 / 240 + n * (-103.0 / 140 + n * (15061.0 / 26880 + n * (167603.0 / 181440))));
    alpha_[4] = n4 * (49561.0 / 161280 + n * (-179.0 / 168 + n * (6601661.0 / 7257600)));
    alpha_[5] = n5 * (34729.0 / 80640 + n * (-3418889.0 / 1995840));
    alpha_[6] = n6 * (212378941.0 / 319334400);
    // The reverse series subtracts: stored negated.
    beta_[1] =
        -n * (1.0 / 2 + n * (-2.0 / 3 + n * (37.0 / 96 +
                                             n * (-1.0 / 360 + n * (-81.0 / 512 + n * (96199.0 / 604800))))));
    beta_[2] = -n2 * (1.0 / 48 +
                      n * (1.0 / 15 + n * (-437.0 / 1440 + n * (46.0 / 105 + n * (-1118711.0 / 3870720)))));
    beta_[3] = -n3 * (17.0 / 480 + n * (-37.0 / 840 + n * (-209.0 / 4480 + n * (5569.0 / 90720))));
    beta_[4] = -n4 * (4397.0 / 161280 + n * (-11.0 / 504 + n * (-830251.0 / 7257600)));
    beta_[5] = -n5 * (4583.0 / 161280 + n * (-108847.0 / 3991680));
    beta_[6] = -n6 * (20648693.0 / 638668800);
    for (int j = 0; j <= 6; ++j) {
        alpha2j_[j] = 2 * j * alpha_[j];
        beta2j_[j] = 2 * j * beta_[j];
    }
    // The scale at a pole of the conformal sphere's map.
    poleScale_ = std::sqrt(1 - chi_.e2()) * std::exp(chi_.eatanhe(1));
}

void KruegerTransverseMercator::Forward(double lon0, double lat, double lon, double& x, double& y,
                                        double& gamma, double& k) const {
    // Work in the quadrant lat >= 0, 0 <= lon - lon0 <= 90 and mirror the
    // result, as the series is summed where it converges best.
    lat = latFix(lat);
    double d = angNormalize(lon - lon0);
    double latSign = std::signbit(lat) ? -1 : 1;
    const double lonSign = std::signbit(d) ? -1 : 1;
    lat *= latSign;
    d *= lonSign;
    const bool backside = d > 90;
    if (backside) {
        if (lat == 0)
            latSign = -1;
        d = 180 - d;
    }
    double s = 0, c = 0;
    sinCosLatitude(lat, s, c);
    const double lam = d * kDegree, sl = std::sin(lam), cl = std::cos(lam);
    // tan chi = N / c. The Gauss-Schreiber map of the conformal sphere:
    // xi' = atan2(tan chi, cos lam), eta' = atanh(cos chi sin lam), with the
    // double-angle functions of both as ratios instead of further calls.
    const double N = chi_.conformalNumerator(s);
    const double cc = c * cl, csl = c * sl;
    const double h2 = c * c + N * N, h = std::sqrt(h2);
    const double g2 = N * N + cc * cc, invG2 = 1 / g2;
    const double xip = atan2RightHalf(N, cc);
    const double etap = 0.5 * std::log1p(2 * csl * (h + csl) * invG2);
    const double s0 = 2 * N * cc * invG2, c0 = (cc - N) * (cc + N) * invG2;
    const double sh0 = 2 * csl * h * invG2, ch0 = (h2 + csl * csl) * invG2;
    const SeriesSum w = clenshawComplex(alpha_, alpha2j_, s0, c0, sh0, ch0);
    const double xi = xip + w.dXi, eta = etap + w.dEta;
    // Convergence: the sphere's atan(sin chi tan lam) less the series' turn,
    // one atan2 of the product; scale: the sphere's times |dw/dzeta|.
    const double gr = h * cl, gi = N * sl;
    double gam = atan2RightHalf(gi * w.zr - gr * w.zi, gr * w.zr + gi * w.zi) * kRadian;
    k = k0_ * b1_ * std::sqrt((1 - chi_.e2() * s * s) * (w.zr * w.zr + w.zi * w.zi) * invG2);
    y = a1_ * k0_ * (backside ? kPi - xi : xi) * latSign;
    x = a1_ * k0_ * eta * lonSign;
    if (backside)
        gam = 180 - gam;
    gamma = angNormalize(gam * latSign * lonSign);
}

void KruegerTransverseMercator::Reverse(double lon0, double x, double y, double& lat, double& lon,
                                        double& gamma, double& k) const {
    double xi = y / (a1_ * k0_), eta = x / (a1_ * k0_);
    const double xiSign = std::signbit(xi) ? -1 : 1, etaSign = std::signbit(eta) ? -1 : 1;
    xi *= xiSign;
    eta *= etaSign;
    const bool backside = xi > kPi / 2;
    if (backside)
        xi = kPi - xi;
    // One sin/cos and one exponential serve both the series and the sphere:
    // the double angles by identities, xi' and eta' as small turns of xi, eta.
    const double sxi = std::sin(xi), cxi = std::cos(xi);
    const double m = std::expm1(eta);  // sinh and cosh of eta, exact near 0
    const double inv = 0.5 / (m + 1);
    const double she = m * (m + 2) * inv, che = 1 + m * m * inv;
    const double s0 = 2 * sxi * cxi, c0 = (cxi - sxi) * (cxi + sxi);
    const double sh0 = 2 * she * che, ch0 = 1 + 2 * she * she;
    const SeriesSum w = clenshawComplex(beta_, beta2j_, s0, c0, sh0, ch0);
    double sx = 0, cosXip = 0, shp = 0, chp = 1;
    rotate(sxi, cxi, w.dXi, sx, cosXip);
    rotateHyperbolic(she, che, w.dEta, shp, chp);
    const double cx = cosXip > 0 ? cosXip : 0.0;
    const double r = std::sqrt(shp * shp + cx * cx);  // cos chi cosh eta'
    double phi = kPi / 2, lam = 0, gam = 0;
    if (r != 0) {
        lam = atan2RightHalf(shp, cx);
        // sin chi = sx / chp, cos chi = r / chp, chp^2 = sx^2 + r^2.
        const double chi = atan2RightHalf(sx, r), invChp = 1 / chp, invChp2 = invChp * invChp;
        const double delta = chi_.geodeticMinusConformal(2 * sx * r * invChp2, (r - sx) * (r + sx) * invChp2);
        phi = chi + delta;
        double sinPhi = 0, cosPhi = 0;
        rotate(sx * invChp, r * invChp, delta, sinPhi, cosPhi);
        const double gr = cx * chp, gi = sx * shp;
        gam = atan2RightHalf(gr * w.zi + gi * w.zr, gr * w.zr - gi * w.zi);
        k = k0_ * b1_ * r *
            std::sqrt((1 - chi_.e2() * sinPhi * sinPhi) / ((w.zr * w.zr + w.zi * w.zi) * (cosPhi * cosPhi)));
    } else {
        gam = atan2RightHalf(w.zi, w.zr);
        k = k0_ * b1_ * poleScale_ / std::sqrt(w.zr * w.zr + w.zi * w.zi);
    }
    lat = phi * kRadian * xiSign;
    double l = lam * kRadian;
    gam *= kRadian;
    if (backside) {
        l = 180 - l;
        gam = 180 - gam;
    }
    lon = angNormalize(l * etaSign + lon0);
    gamma = angNormalize(gam * xiSign * etaSign);
}

// ---------------------------------------------------------------------------

double LambertConic::coneConstant(double f, double lat1, double lat2) {
    if (!(std::fabs(lat1) < 90 && std::fabs(lat2) < 90))
        return kNaN;
    if (lat1 == lat2)
        return std::sin(lat1 * kDegree);
    // Nearly equal parallels lose the quotient's digits: not handled here.
    if (std::fabs(lat1 - lat2) < 1e-3)
        return kNaN;
    const ConformalLatitude chi(f);
    const auto logM = [&](double s, double c) { return std::log(c) - 0.5 * std::log1p(-chi.e2() * s * s); };
    const auto psi = [&](double s, double c) {
        const double as = std::fabs(s);
        return std::copysign(std::log((1 + as) / c) - chi.eatanhe(as), s);
    };
    double s1 = 0, c1 = 0, s2 = 0, c2 = 0;
    sinCosLatitude(lat1, s1, c1);
    sinCosLatitude(lat2, s2, c2);
    return (logM(s1, c1) - logM(s2, c2)) / (psi(s2, c2) - psi(s1, c1));
}

LambertConic::LambertConic(double a, double f, double lat0, double lat1, double lat2, double k0)
    : chi_(f), a_(a) {
    checkParameters(a, f, k0);
    if (!(std::fabs(lat1) <= 90))
        throw GeographicLib::GeographicErr("Standard latitude 1 not in [-90d, 90d]");
    if (!(std::fabs(lat2) <= 90))
        throw GeographicLib::GeographicErr("Standard latitude 2 not in [-90d, 90d]");
    n_ = coneConstant(f, lat1, lat2);
    if (!(std::fabs(n_) >= kMinConeConstant))
        throw GeographicLib::GeographicErr("Not a cone the closed form handles");
    double s1 = 0, c1 = 0;
    sinCosLatitude(lat1, s1, c1);
    // rho = aF exp(-n psi), with the scale k0 on the first standard parallel.
    const double m1 = c1 / std::sqrt(1 - chi_.e2() * s1 * s1);
    aF_ = a * k0 * m1 / n_ * std::exp(n_ * isometric(s1, c1));
    double s0 = 0, c0 = 0;
    sinCosLatitude(latFix(lat0), s0, c0);
    rho0_ = aF_ * std::exp(-n_ * isometric(s0, c0));
    invN_ = 1 / n_;
    invAbsAF_ = 1 / std::fabs(aF_);
}

// The isometric latitude asinh(tan phi) - e atanh(e sin phi), from the sine
// and cosine; odd, and infinite at a pole (c = 0).
double LambertConic::isometric(double s, double c) const {
    const double as = std::fabs(s);
    return std::copysign(std::log((1 + as) / c) - chi_.eatanhe(as), s);
}

void LambertConic::Forward(double lon0, double lat, double lon, double& x, double& y, double& gamma,
                           double& k) const {
    double s = 0, c = 0;
    sinCosLatitude(latFix(lat), s, c);
    const double d = angNormalize(lon - lon0);
    const double rho = aF_ * std::exp(-n_ * isometric(s, c));
    const double theta = n_ * d * kDegree;
    x = rho * std::sin(theta);
    y = rho0_ - rho * std::cos(theta);
    gamma = n_ * d;
    // k = n rho / (a m), m = c / sqrt(1 - e2 s^2); infinite at the cone's apex.
    k = c != 0 ? n_ * rho * std::sqrt(1 - chi_.e2() * s * s) / (a_ * c)
               : std::numeric_limits<double>::infinity();
}

void LambertConic::Reverse(double lon0, double x, double y, double& lat, double& lon, double& gamma,
                           double& k) const {
    const double sn = n_ > 0 ? 1.0 : -1.0;
    const double X = sn * x, Y = sn * (rho0_ - y);
    const double rho = std::sqrt(X * X + Y * Y);
    const double theta = atan2RightHalf(X, Y);
    const double t = std::exp(std::log(rho * invAbsAF_) * invN_);
    double sinPhi = 0, cosPhi = 0;
    const double phi = geodeticFromT(chi_, t, sinPhi, cosPhi);
    lat = phi * kRadian;
    lon = angNormalize(theta * invN_ * kRadian + lon0);
    gamma = theta * kRadian;
    k = rho != 0 ? std::fabs(n_) * rho * std::sqrt(1 - chi_.e2() * sinPhi * sinPhi) / (a_ * cosPhi)
                 : std::numeric_limits<double>::infinity();
}

// ---------------------------------------------------------------------------

PolarStereographicEllipsoidal::PolarStereographicEllipsoidal(double a, double f, double k0)
    : chi_(f), a_(a), k0_(k0) {
    checkParameters(a, f, k0);
    c_ = std::sqrt(1 - chi_.e2()) * std::exp(chi_.eatanhe(1));
}

void PolarStereographicEllipsoidal::SetScale(double lat, double k) {
    if (!(std::isfinite(k) && k > 0))
        throw GeographicLib::GeographicErr("Scale is not positive");
    if (!(-90 < lat && lat <= 90))
        throw GeographicLib::GeographicErr("Latitude must be in (-90d, 90d]");
    k0_ = 1;
    double x = 0, y = 0, gamma = 0, kOld = 1;
    Forward(true, lat, 0, x, y, gamma, kOld);
    k0_ = k / kOld;
}

void PolarStereographicEllipsoidal::Forward(bool northp, double lat, double lon, double& x, double& y,
                                            double& gamma, double& k) const {
    double s = 0, c = 0;
    sinCosLatitude(latFix(lat) * (northp ? 1 : -1), s, c);
    // t = exp(-psi) = c / (1 + s) exp(e atanh(e s)); inv = t / c, computed
    // without cancellation on either side of the equator.
    const double inv = s >= 0 ? 1 / (1 + s) : (1 - s) / (c * c);
    double sh = 0, ch = 1;
    sinhCoshSmall(chi_.eatanhe(s), sh, ch);
    const double scale = 2 * k0_ / c_ * (ch + sh) * inv;  // rho / (a c)
    const double rho = a_ * scale * c;
    const double d = angNormalize(lon), lam = d * kDegree;
    x = rho * std::sin(lam);
    y = (northp ? -rho : rho) * std::cos(lam);
    gamma = northp ? d : -d;
    k = scale * std::sqrt(1 - chi_.e2() * s * s);
}

void PolarStereographicEllipsoidal::Reverse(bool northp, double x, double y, double& lat, double& lon,
                                            double& gamma, double& k) const {
    const double rho = std::sqrt(x * x + y * y);
    const double t = rho * c_ / (2 * a_ * k0_);
    double sinPhi = 0, cosPhi = 0;
    const double phi = geodeticFromT(chi_, t, sinPhi, cosPhi);
    k = rho != 0 ? rho * std::sqrt(1 - chi_.e2() * sinPhi * sinPhi) / (a_ * cosPhi) : k0_;
    lat = (northp ? 1 : -1) * phi * kRadian;
    lon = atan2RightHalf(x, northp ? -y : y) * kRadian;
    gamma = northp ? lon : -lon;
}

}  // namespace conformal
