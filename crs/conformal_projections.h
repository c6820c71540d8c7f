#pragma once

// Transverse Mercator, Lambert Conformal Conic and Polar Stereographic on an
// ellipsoid, for converting many points: every constant of the projection is
// computed at construction, and a point costs a few elementary functions with
// no iteration. The interfaces follow GeographicLib's classes of the same
// methods (degrees and metres; gamma the bearing of grid north clockwise from
// true north, degrees; k the point scale), so Projector can use either.
//
// Formulas:
// - Transverse Mercator: Krueger's series to sixth order in the third
//   flattening n, summed by Clenshaw's method on the complex plane (C. F. F.
//   Karney, "Transverse Mercator with an accuracy of a few nanometers",
//   J. Geodesy 85, 2011): 5 nm within 3900 km of the central meridian. The
//   conformal latitude is exact (its closed form), the geodetic latitude of
//   the inverse a sixth-order series in n.
// - Lambert Conformal Conic (one or two standard parallels) and Polar
//   Stereographic: the closed forms of IOGP Publication 373-7-2, with the
//   geodetic latitude of the inverses from the same series instead of an
//   iteration.
//
// The series and the closed forms used here are accurate for Earth-like
// ellipsoids only: the constructors require |f| <= kMaxFlattening, and callers
// take GeographicLib's classes beyond it. They throw GeographicLib::GeographicErr
// for parameters the library rejects (a or k0 not positive and finite, a
// standard parallel outside [-90, 90]). Immutable after construction; may be
// shared between threads. A latitude outside [-90, 90] gives NaN results.

#include <array>

namespace conformal {

// The largest |flattening| the classes below accept (1/100).
constexpr double kMaxFlattening = 0.01;

// Conformal latitude chi of a geodetic latitude phi and back, for one
// ellipsoid. tan chi = sinh(asinh(tan phi) - e atanh(e sin phi)).
class ConformalLatitude {
public:
    explicit ConformalLatitude(double f);

    double e2() const { return e2_; }
    // e atanh(e s) for |s| <= 1: sum_i e^(2i+2) s^(2i+1) / (2i+1), ten terms
    // (the rest is below 1e-20 for |f| <= 1/100; valid for e2 < 0 too), in
    // Estrin's scheme for a short dependency chain.
    double eatanhe(double s) const {
        const std::array<double, 10>& c = atanhCoeff_;
        const double u = s * s, u2 = u * u, u4 = u2 * u2;
        const double p01 = c[0] + c[1] * u, p23 = c[2] + c[3] * u, p45 = c[4] + c[5] * u;
        const double p67 = c[6] + c[7] * u, p89 = c[8] + c[9] * u;
        return s * ((p01 + p23 * u2) + (p45 + p67 * u2) * u4 + p89 * (u4 * u4));
    }
    // N with tan chi = N / cos phi for s = sin phi: sin chi and cos chi are N
    // and cos phi over their hypotenuse, exact at the poles.
    double conformalNumerator(double s) const;
    // phi - chi as a function of chi, from sin 2chi and cos 2chi.
    double geodeticMinusConformal(double sin2Chi, double cos2Chi) const;

private:
    double e2_;
    std::array<double, 10> atanhCoeff_;  // e atanh(e s) = s * sum c_i (s^2)^i
    std::array<double, 6> toGeodetic_;   // phi = chi + sum d_j sin(2 j chi)
};

class KruegerTransverseMercator {
public:
    KruegerTransverseMercator(double a, double f, double k0);

    // Easting and northing of (lat, lon) from the central meridian lon0 and
    // the equator.
    void Forward(double lon0, double lat, double lon, double& x, double& y, double& gamma, double& k) const;
    // The inverse of Forward; lon in [-180, 180].
    void Reverse(double lon0, double x, double y, double& lat, double& lon, double& gamma, double& k) const;

private:
    ConformalLatitude chi_;
    double k0_, a1_, b1_, poleScale_;
    std::array<double, 7> alpha_, beta_;      // index 1..6
    std::array<double, 7> alpha2j_, beta2j_;  // 2 j times those, for the derivative
};

class LambertConic {
public:
    // Origin at (lat0, lon0 of Forward). With lat1 == lat2 the cone touches
    // that parallel, where the scale is k0 (one standard parallel, lat0 ==
    // lat1 for the published method); otherwise the scale is k0 on both.
    // Requires a cone: |sin of the cone's central latitude| >= kMinConeConstant.
    LambertConic(double a, double f, double lat0, double lat1, double lat2, double k0);

    static constexpr double kMinConeConstant = 0.01;
    // The cone constant n of these parameters (NaN when not computable);
    // callers test it against kMinConeConstant before constructing.
    static double coneConstant(double f, double lat1, double lat2);

    // Plane coordinates of (lat, lon) from the origin, x east, y north.
    void Forward(double lon0, double lat, double lon, double& x, double& y, double& gamma, double& k) const;
    // The inverse of Forward; lon in [-180, 180].
    void Reverse(double lon0, double x, double y, double& lat, double& lon, double& gamma, double& k) const;

private:
    double isometric(double s, double c) const;

    ConformalLatitude chi_;
    double a_, n_, aF_, rho0_, invN_, invAbsAF_;
};

class PolarStereographicEllipsoidal {
public:
    // k0 the scale at the pole.
    PolarStereographicEllipsoidal(double a, double f, double k0);
    // The scale at the pole that gives scale k at latitude lat (0 < lat <= 90,
    // as seen from the projection's pole), as GeographicLib's SetScale.
    void SetScale(double lat, double k);

    // Plane coordinates from the pole: the meridian lon = 0 runs along -y for
    // the north pole, +y for the south pole; lon is measured from the central
    // meridian.
    void Forward(bool northp, double lat, double lon, double& x, double& y, double& gamma, double& k) const;
    void Reverse(bool northp, double x, double y, double& lat, double& lon, double& gamma, double& k) const;

private:
    ConformalLatitude chi_;
    double a_, k0_, c_;  // c_ = sqrt(1 - e2) exp(e atanh e)
};

}  // namespace conformal
