#pragma once

// The two EPSG projections GeographicLib lacks, written in its style: a
// constructor taking the ellipsoid and the projection constants, then Forward
// and Reverse. Angles at the interfaces are in degrees, lengths in metres.
// Formulas: IOGP Publication 373-7-2 (EPSG Guidance Note 7-2), the methods
// "Hotine Oblique Mercator" (EPSG 9812/9815) and "Oblique Stereographic"
// (EPSG 9809, the double stereographic projection through the conformal
// sphere). Both classes are immutable after construction and may be shared
// between threads.

// The constructors throw GeographicLib::GeographicErr like the library's own
// projections: "Major radius is not positive" (a not positive or not finite),
// "Minor radius is not positive" (f >= 1), "Scale is not positive" (k0 not
// positive or not finite). A flattening above 1 is read as its inverse.

class HotineObliqueMercator {
public:
    // latc: latitude of the projection centre; alphac: azimuth of the initial
    // line at the centre, clockwise from north; k0: scale on the initial line.
    HotineObliqueMercator(double a, double f, double k0, double latc, double alphac);

    // Skew coordinates (u along the initial line, v across it, origin at the
    // natural origin) of (lat, lon), for a centre at longitude lonc; gamma is
    // the convergence of the skew grid in degrees, k the point scale.
    void Forward(double lonc, double lat, double lon, double& u, double& v, double& gamma, double& k) const;
    // The inverse of Forward: lon comes back in [-180, 180).
    void Reverse(double lonc, double u, double v, double& lat, double& lon) const;

private:
    double a_, e2_, e_;
    double B_, AoverB_, H_, sinGamma0_, cosGamma0_;
    double lonOffset_;  // natural origin minus centre longitude, degrees
};

class ObliqueStereographic {
public:
    // lat0: latitude of the natural origin; k0: scale there.
    ObliqueStereographic(double a, double f, double k0, double lat0);

    // Plane coordinates of (lat, lon) relative to the natural origin at
    // (lat0, lon0), with the convergence gamma in degrees and the point scale.
    void Forward(double lon0, double lat, double lon, double& x, double& y, double& gamma, double& k) const;
    // The inverse of Forward (five iterations for the latitude).
    void Reverse(double lon0, double x, double y, double& lat, double& lon) const;

private:
    double a_, e2_, e_, k0_;
    double n_, c_, sinChi0_, cosChi0_, chi0_, R_;
};
