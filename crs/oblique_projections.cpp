/*
 * Computes two oblique conformal projections on the ellipsoid, in both directions. Each
 * constructor checks its ellipsoid and scale, then derives constants that depend on the centre's
 * latitude but not on its longitude, which the callers pass with each point. Forward maps the
 * latitude to a conformal one, works there with closed formulas and returns metres without false
 * offsets. The way back to a geodetic latitude differs: one Reverse sums a series, the other
 * refines a first guess.
 */
#include "crs/oblique_projections.h"

#include <GeographicLib/Constants.hpp>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180;

// Rewrites f in place, so it must run before e2_ is formed: 298.257 becomes 0.0033528. The negated
// comparisons also reject NaN, and an f of exactly 1 is not inverted but ends in the second throw.
void checkEllipsoid(double a, double& f, double k0) {
    if (!(std::isfinite(a) && a > 0))
        throw GeographicLib::GeographicErr("Major radius is not positive");
    if (f > 1)
        f = 1 / f;  // an inverse flattening
    if (!(f < 1))
        throw GeographicLib::GeographicErr("Minor radius is not positive");
    if (!(std::isfinite(k0) && k0 > 0))
        throw GeographicLib::GeographicErr("Scale is not positive");
}

// tan(pi/4 - phi/2) / ((1 - e sin phi) / (1 + e sin phi))^(e/2), the isometric
// latitude's exponential that both oblique projections use.
double conformalT(double phi, double e) {
    // The result is 1 at the equator, falls towards 0 at the north pole and grows without bound
    // towards the south pole.
    const double es = e * std::sin(phi);
    return std::tan(kPi / 4 - phi / 2) / std::pow((1 - es) / (1 + es), e / 2);
}

// asin of a ratio that is at most 1 in exact arithmetic but may pass it by a rounding (a centre
// line at 90 degrees makes it 1 exactly): NaN there would lose the whole system.
double asinOfRatio(double v) {
    // 1.0000000000000002 gives 90 degrees. NaN fails both comparisons and stays NaN.
    return std::asin(v > 1 ? 1 : v < -1 ? -1 : v);
}

// Brings an angle in degrees into [-180, 180) by one step of 360.
double wrapLongitude(double lon) {
    // 180 itself becomes -180, which keeps the range half open. One step is enough for inputs in
    // [-540, 540).
    if (lon >= 180)
        return lon - 360;
    if (lon < -180)
        return lon + 360;
    return lon;
}

}  // namespace

HotineObliqueMercator::HotineObliqueMercator(double a, double f, double k0, double latc, double alphac) {
    checkEllipsoid(a, f, k0);
    a_ = a;
    e2_ = f * (2 - f);
    e_ = std::sqrt(e2_);
    const double phic = latc * kDegree;
    const double sinPhic = std::sin(phic), cosPhic = std::cos(phic);
    const double w2 = 1 - e2_ * sinPhic * sinPhic;
    B_ = std::sqrt(1 + e2_ * std::pow(cosPhic, 4) / (1 - e2_));
    const double A = a * B_ * k0 * std::sqrt(1 - e2_) / w2;
    AoverB_ = A / B_;
    const double t0 = conformalT(phic, e_);
    // At least 1 in exact arithmetic, and exactly 1 for a centre on the equator, where a rounding
    // may leave it just below. F therefore takes the root only for D > 1; a negative D * D - 1
    // would give NaN.
    const double D = B_ * std::sqrt(1 - e2_) / (cosPhic * std::sqrt(w2));
    double F = D;
    // The two signs give reciprocal values, one for each hemisphere. On a sphere with cos(latc) =
    // 0.8, D is 1.25 and the root 0.75, so F is 2 in the north and 0.5 in the south, and G is 0.75
    // or -0.75.
    if (D > 1)
        F = phic > 0 ? D + std::sqrt(D * D - 1) : D - std::sqrt(D * D - 1);
    H_ = F * std::pow(t0, B_);
    const double G = (F - 1 / F) / 2;
    const double gamma0 = asinOfRatio(std::sin(alphac * kDegree) / D);
    sinGamma0_ = std::sin(gamma0);
    cosGamma0_ = std::cos(gamma0);
    // Continuing that northern example with an azimuth of 30 degrees: sin(gamma0) is 0.4, G *
    // tan(gamma0) is 0.327, and the natural origin lies 19.1 degrees west of the centre.
    lonOffset_ = -asinOfRatio(G * std::tan(gamma0)) / B_ / kDegree;
}

void HotineObliqueMercator::Forward(double lonc, double lat, double lon, double& u, double& v, double& gamma,
                                    double& k) const {
    double dlon = lon - lonc;
    // Has to come before the multiplication by B_, which is not 1 on an ellipsoid: a full turn of
    // longitude is then no full period of the sine and cosine.
    dlon = std::remainder(dlon, 360.0);  // into [-180, 180]
    // Both names of the opposite meridian must give one point: for lonc 9, longitudes 189 and -171
    // both use 180.
    if (dlon == -180)
        dlon = 180;
    const double phi = lat * kDegree;
    const double Q = H_ / std::pow(conformalT(phi, e_), B_);
    // The hyperbolic sine and cosine of ln Q. T is at least 1, so dividing by it cannot fail.
    const double S = (Q - 1 / Q) / 2, T = (Q + 1 / Q) / 2;
    const double arg = B_ * (dlon - lonOffset_) * kDegree;
    const double V = std::sin(arg), cosArg = std::cos(arg);
    const double U = (S * sinGamma0_ - V * cosGamma0_) / T;
    const double num = S * cosGamma0_ + V * sinGamma0_;
    u = AoverB_ * std::atan2(num, cosArg);
    v = AoverB_ * std::log((1 - U) / (1 + U)) / 2;
    const double sinPhi = std::sin(phi);
    k = AoverB_ * B_ * std::sqrt(1 - e2_ * sinPhi * sinPhi) /
        (a_ * std::cos(phi) * std::sqrt(cosArg * cosArg + num * num));
    // Bearing of grid north clockwise from true north, as the library's
    // projections report it (the published expression gives its negative).
    gamma = -std::atan2(U * T * S - sinGamma0_ * T * T, cosGamma0_ * T * cosArg) / kDegree;
}

void HotineObliqueMercator::Reverse(double lonc, double u, double v, double& lat, double& lon) const {
    const double A = AoverB_ * B_;
    const double Q = std::exp(-B_ * v / A);
    const double S = (Q - 1 / Q) / 2, T = (Q + 1 / Q) / 2;
    const double V = std::sin(B_ * u / A);
    const double U = (V * cosGamma0_ + S * sinGamma0_) / T;
    // Undoes the logarithm of v and the power B_, which leaves the value conformalT gives for the
    // wanted latitude. chi is the conformal latitude, and the series in e2_ below turns it into
    // the geodetic one without iterating; on a sphere its terms vanish.
    const double t = std::pow(H_ / std::sqrt((1 + U) / (1 - U)), 1 / B_);
    const double chi = kPi / 2 - 2 * std::atan(t);
    const double e4 = e2_ * e2_, e6 = e4 * e2_, e8 = e6 * e2_;
    const double phi = chi + (e2_ / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360) * std::sin(2 * chi) +
                       (7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520) * std::sin(4 * chi) +
                       (7 * e6 / 120 + 81 * e8 / 1120) * std::sin(6 * chi) +
                       (4279 * e8 / 161280) * std::sin(8 * chi);
    lat = phi / kDegree;
    lon = wrapLongitude(lonc + lonOffset_ -
                        std::atan2(S * cosGamma0_ - V * sinGamma0_, std::cos(B_ * u / A)) / B_ / kDegree);
}

ObliqueStereographic::ObliqueStereographic(double a, double f, double k0, double lat0) {
    checkEllipsoid(a, f, k0);
    a_ = a;
    k0_ = k0;
    e2_ = f * (2 - f);
    e_ = std::sqrt(e2_);
    const double phi0 = lat0 * kDegree;
    const double sinPhi0 = std::sin(phi0);
    // n_ and c_ fit the conformal sphere to the ellipsoid at lat0; both are 1 when the flattening
    // is 0. The order below matters: w1 gives a provisional sinChi, that gives c_, and c_ gives
    // the final chi0_.
    n_ = std::sqrt(1 + e2_ * std::pow(std::cos(phi0), 4) / (1 - e2_));
    const double es = e_ * sinPhi0;
    const double w1 = std::pow((1 + sinPhi0) / (1 - sinPhi0) * std::pow((1 - es) / (1 + es), e_), n_);
    const double sinChi = (w1 - 1) / (w1 + 1);
    c_ = (n_ + sinPhi0) * (1 - sinChi) / ((n_ - sinPhi0) * (1 + sinChi));
    chi0_ = std::asin((c_ * w1 - 1) / (c_ * w1 + 1));
    sinChi0_ = std::sin(chi0_);
    cosChi0_ = std::cos(chi0_);
    R_ = a * std::sqrt(1 - e2_) / (1 - e2_ * sinPhi0 * sinPhi0);
}

void ObliqueStereographic::Forward(double lon0, double lat, double lon, double& x, double& y, double& gamma,
                                   double& k) const {
    const double phi = lat * kDegree;
    const double sinPhi = std::sin(phi), es = e_ * sinPhi;
    const double w = c_ * std::pow((1 + sinPhi) / (1 - sinPhi) * std::pow((1 - es) / (1 + es), e_), n_);
    const double chi = std::asin((w - 1) / (w + 1));
    const double sinChi = std::sin(chi), cosChi = std::cos(chi);
    const double dLambda = n_ * (lon - lon0) * kDegree;
    const double sinD = std::sin(dLambda), cosD = std::cos(dLambda);
    // One plus the cosine of the angular distance from the origin on the conformal sphere: 2 at
    // the origin, where k comes out as k0_, and 0 at the opposite point, which has no image.
    const double b = 1 + sinChi * sinChi0_ + cosChi * cosChi0_ * cosD;
    const double northing = sinChi * cosChi0_ - cosChi * sinChi0_ * cosD;
    x = 2 * R_ * k0_ * cosChi * sinD / b;
    y = 2 * R_ * k0_ * northing / b;
    k = std::sqrt(1 - e2_ * sinPhi * sinPhi) * 2 * R_ * k0_ * n_ * cosChi / (b * a_ * std::cos(phi));
    // Bearing of grid north clockwise from true north, as the library reports it.
    gamma =
        std::atan2((sinChi0_ * b + cosChi0_ * northing) * sinD, sinD * sinD * cosChi * cosChi0_ + cosD * b) /
        kDegree;
}

void ObliqueStereographic::Reverse(double lon0, double x, double y, double& lat, double& lon) const {
    const double rk = R_ * k0_;
    const double g = 2 * rk * std::tan(kPi / 4 - chi0_ / 2);
    const double h = 4 * rk * std::tan(chi0_) + g;
    const double i = std::atan(x / (h + y));
    const double j = std::atan(x / (g - y)) - i;
    const double chi = chi0_ + 2 * std::atan((y - x * std::tan(j / 2)) / (2 * rk));
    lon = lon0 + (j + 2 * i) / n_ / kDegree;
    const double sinChi = std::sin(chi);
    const double psi = std::log((1 + sinChi) / (c_ * (1 - sinChi))) / (2 * n_);
    // The spherical inverse serves as first guess and is already exact for e_ = 0.
    double phi = 2 * std::atan(std::exp(psi)) - kPi / 2;
    for (int iteration = 0; iteration < 5; ++iteration) {
        const double es = e_ * std::sin(phi);
        const double psiI = std::log(std::tan(phi / 2 + kPi / 4) * std::pow((1 - es) / (1 + es), e_ / 2));
        // A Newton step: the error in isometric latitude times the derivative of phi with respect
        // to it.
        phi -= (psiI - psi) * std::cos(phi) * (1 - es * es) / (1 - e2_);
    }
    lat = phi / kDegree;
}
