#pragma once

// The projection of one coordinate system, built once from its fields and
// then applied to any number of points. CoordinateSystem::forward and reverse
// build one per call; code converting many points keeps one instead.
//
// Working values: a and f from the datum's ellipsoid (f = 0 for an inverse
// flattening of 0); angular parameters times geographicUnit.factor turned into
// degrees; false easting and northing times unit.factor. A unit factor of 0
// means no scaling (the stored values are taken as degrees and metres).
//
// Methods: Transverse Mercator, Lambert Conformal Conic (1SP, 2SP, West) and
// Polar Stereographic (variants A, B and C) of our own with every constant
// precomputed (conformal_projections.h), for flattenings up to 1/100 and cones
// with |n| >= 0.01; GeographicLib's TransverseMercator, LambertConformalConic
// and PolarStereographic beyond that, its LambertConformalConic for Mercator A
// and B and Pseudo Mercator (on the sphere of radius a), its AlbersEqualArea
// and CassiniSoldner; Hotine Oblique Mercator and Oblique Stereographic of our
// own (oblique_projections.h). Ours and the library's classes of a method
// agree to well under a micrometre. Polar Stereographic variant C is variant
// B with its false origin on the standard parallel at the longitude of
// origin. For Cassini-Soldner gamma is the convergence of the grid east direction (the
// library's azimuth of easting less 90 degrees) and k the northing scale (the
// easting scale is 1).

#include <memory>

#include "crs/coordinate_system.h"

class Projector {
public:
    // Never throws; valid() is false when the system is not projected, the
    // method has no formulas (3, 6) or the parameters are rejected.
    explicit Projector(const CoordinateSystem& system);
    ~Projector();
    Projector(Projector&&) noexcept;
    Projector& operator=(Projector&&) noexcept;

    bool valid() const;

    // Degrees to metres with the false origin; false, with out as computed so
    // far (initially 0, 0, 0, 1), when invalid or the result is not finite.
    bool forward(double latitude, double longitude, ProjectedPoint& out) const;
    // Metres with the false origin to degrees; same failure rule.
    bool reverse(double x, double y, GeographicPoint& out) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
