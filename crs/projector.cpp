/*
 * Converts points between geographic degrees and plane metres for the projection a
 * CoordinateSystem describes. The constructor brings the parameters to degrees and metres, then
 * build stores one projection object in a variant together with the offsets of its origin. The
 * forward and reverse of Impl switch on the same method and fetch that object, so the three
 * switches must agree on which type belongs to which method. A variant left at std::monostate
 * marks a system that cannot be converted, and the public methods test for it before they reach
 * Impl.
 */
#include "crs/projector.h"

#include <GeographicLib/AlbersEqualArea.hpp>
#include <GeographicLib/CassiniSoldner.hpp>
#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LambertConformalConic.hpp>
#include <GeographicLib/PolarStereographic.hpp>
#include <GeographicLib/TransverseMercator.hpp>

#include <cmath>
#include <variant>

#include "crs/conformal_projections.h"
#include "crs/oblique_projections.h"

using conformal::KruegerTransverseMercator;
using conformal::LambertConic;
using conformal::PolarStereographicEllipsoidal;
using GeographicLib::AlbersEqualArea;
using GeographicLib::CassiniSoldner;
using GeographicLib::LambertConformalConic;
using GeographicLib::PolarStereographic;
using GeographicLib::TransverseMercator;

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kDegree = 3.14159265358979323846 / 180;

// Transverse Mercator, Lambert conic and polar stereographic take the classes
// of conformal_projections.h, which cost a few elementary functions per point,
// wherever their series hold; the library's classes serve the rest.
bool conformalSeriesHold(double f) {
    // The absolute value holds a negative flattening to the same limit, and a sphere passes.
    return std::fabs(f) <= conformal::kMaxFlattening;
}

// Calls call with the projection's Fast alternative when it holds one, else
// with its Library alternative (the two share Forward's and Reverse's forms).
template <class Fast, class Library, class Variant, class Call>
void either(const Variant& projection, Call&& call) {
    // get_if yields null for another alternative. std::get then throws std::bad_variant_access if
    // the variant holds neither type, so the pair named by the caller must cover what build stores
    // for the method.
    if (const Fast* fast = std::get_if<Fast>(&projection))
        call(*fast);
    else
        call(std::get<Library>(projection));
}

}  // namespace

// Holds what one conversion needs. The constructor of Projector fills the parameters and the
// method before it calls build, which sets x0, y0, north and projection; the conversions are const
// and change nothing.
struct Projector::Impl {
    int32_t method = MethodNone;
    // Working values: degrees and metres.
    double lat0 = 0, lon0 = 0, k0 = 0, fe = 0, fn = 0, lat1 = 0, lat2 = 0, alphac = 0, gammac = 0;
    // In metres and without the false offsets. Both stay 0 where the projection object already
    // measures from the wanted origin; for Hotine variant B they hold the skew coordinates u and v
    // of the centre.
    double x0 = 0, y0 = 0;  // plane offset of the origin the method measures from
    bool north = true;      // polar stereographic: which pole
    // std::monostate comes first because a variant starts out with its first alternative, here
    // meaning no projection.
    std::variant<std::monostate, TransverseMercator, LambertConformalConic, AlbersEqualArea,
                 PolarStereographic, CassiniSoldner, HotineObliqueMercator, ObliqueStereographic,
                 KruegerTransverseMercator, LambertConic, PolarStereographicEllipsoidal>
        projection;

    // Reads method and the working values, so they must be set before the call.
    void build(double a, double f);
    template <class Polar>
    void buildPolarStereographicB(Polar& ps);
    // Needs a variant that matches method; leaves out untouched for a method without formulas.
    void forward(double lat, double lon, ProjectedPoint& out) const;
    void reverse(double x, double y, GeographicPoint& out) const;
};

// Scale 1 on the standard parallel lat0.
template <class Polar>
void Projector::Impl::buildPolarStereographicB(Polar& ps) {
    // The classes take the latitude of true scale as seen from the north
    // pole; a southern standard parallel is turned over.
    ps.SetScale(north ? lat0 : -lat0, 1.0);
    // Variant C measures northings from the standard parallel.
    double gamma = 0, k = 1;
    // Reads north, so build must set it before it calls this function. For variant B, y0 stays 0
    // and northings count from the pole.
    if (method == MethodPolarStereographicC)
        ps.Forward(north, lat0, 0.0, x0, y0, gamma, k);
    // A point on the central meridian has no easting, so the northing is the offset that counts.
    x0 = 0;
}

// Constructs the library object of the method and the offsets of its origin;
// throws GeographicLib::GeographicErr for parameters it rejects.
void Projector::Impl::build(double a, double f) {
    // Receive the convergence and scale that the Forward calls below return along with the origin;
    // neither is used.
    double gamma = 0, k = 1;
    switch (method) {
        case MethodLambertConic1SP:
        case MethodLambertConicWest:
            // A cone constant near 0 means a parallel close to the equator, where the cone opens
            // into a cylinder; the library's class covers that limit. Passing lat0 as the origin
            // and as both parallels makes the northing 0 there, so no offset is needed.
            if (conformalSeriesHold(f) &&
                std::fabs(LambertConic::coneConstant(f, lat0, lat0)) >= LambertConic::kMinConeConstant)
                projection.emplace<LambertConic>(a, f, lat0, lat0, lat0, k0);
            else
                projection.emplace<LambertConformalConic>(a, f, lat0, k0);
            break;
        case MethodPseudoMercator:
            // Flattening 0 makes this a sphere with the semi-major axis as radius, while the
            // latitude goes in as it stands. A cone touching at the equator is the Mercator
            // projection.
            projection.emplace<LambertConformalConic>(a, 0.0, 0.0, 1.0);
            break;
        case MethodMercatorA:
            projection.emplace<LambertConformalConic>(a, f, 0.0, k0);
            break;
        case MethodLambertConic2SP:
            if (conformalSeriesHold(f) &&
                std::fabs(LambertConic::coneConstant(f, lat1, lat2)) >= LambertConic::kMinConeConstant) {
                // This class takes the origin's latitude itself, so x0 and y0 stay 0 and the case
                // can end here. The library's class does not take it, hence the fall through to
                // the code that measures the offset.
                projection.emplace<LambertConic>(a, f, lat0, lat1, lat2, 1.0);
                break;
            }
            [[fallthrough]];
        case MethodMercatorB: {
            const bool mercator = method == MethodMercatorB;
            // Parallels at lat1 and -lat1 make the cone constant 0, which is Mercator true to
            // scale at both.
            const auto& lcc =
                projection.emplace<LambertConformalConic>(a, f, lat1, mercator ? -lat1 : lat2, 1.0);
            // With two parallels the library puts its origin at a latitude between them, generally
            // not lat0. Projecting the wanted origin on its own meridian gives the northing to
            // subtract later; for Mercator that origin is the equator.
            lcc.Forward(lon0, mercator ? 0.0 : lat0, lon0, x0, y0, gamma, k);
            break;
        }
        case MethodAlbersEqualArea: {
            // Here too the library chooses the origin latitude from the parallels, so the northing
            // of lat0 is measured.
            const auto& albers = projection.emplace<AlbersEqualArea>(a, f, lat1, lat2, 1.0);
            albers.Forward(lon0, lat0, lon0, x0, y0, gamma, k);
            break;
        }
        case MethodCassiniSoldner:
            // This object keeps its own centre, longitude included, so its Forward and Reverse
            // take no lon0.
            projection.emplace<CassiniSoldner>(lat0, lon0, GeographicLib::Geodesic(a, f));
            break;
        case MethodTransverseMercator:
        case MethodTransverseMercatorSouth: {
            if (conformalSeriesHold(f)) {
                const auto& tm = projection.emplace<KruegerTransverseMercator>(a, f, k0);
                // The class counts northings from the equator, so y0 becomes the scaled meridian
                // distance to lat0, and 0 for lat0 = 0. The longitude does not matter here, as
                // point and central meridian coincide.
                tm.Forward(0.0, lat0, 0.0, x0, y0, gamma, k);
            } else {
                const auto& tm = projection.emplace<TransverseMercator>(a, f, k0);
                tm.Forward(0.0, lat0, 0.0, x0, y0, gamma, k);
            }
            x0 = 0;
            break;
        }
        case MethodPolarStereographicA:
            if (conformalSeriesHold(f))
                projection.emplace<PolarStereographicEllipsoidal>(a, f, k0);
            else
                projection.emplace<PolarStereographic>(a, f, k0);
            // In variant A lat0 does no more than choose the pole; k0 is the scale at that pole.
            north = lat0 > 0;
            break;
        case MethodPolarStereographicB:
        case MethodPolarStereographicC:
            // Must precede the two calls below, which read north to orient the standard parallel.
            north = lat0 > 0;
            if (conformalSeriesHold(f))
                buildPolarStereographicB(projection.emplace<PolarStereographicEllipsoidal>(a, f, 1.0));
            else
                buildPolarStereographicB(projection.emplace<PolarStereographic>(a, f, 1.0));
            break;
        case MethodObliqueStereographic:
            projection.emplace<ObliqueStereographic>(a, f, k0, lat0);
            break;
        case MethodHotineA:
        case MethodHotineB: {
            const auto& hotine = projection.emplace<HotineObliqueMercator>(a, f, k0, lat0, alphac);
            // Variant B measures from the projection centre instead of the natural origin.
            if (method == MethodHotineB)
                hotine.Forward(lon0, lat0, lon0, x0, y0, gamma, k);
            break;
        }
        // The variant stays at std::monostate, so valid() returns false.
        default:  // 3, 6 and unknown codes have no formulas
            break;
    }
}

void Projector::Impl::forward(double lat, double lon, ProjectedPoint& out) const {
    double x = 0, y = 0, gamma = 0, k = 1;
    switch (method) {
        case MethodLambertConic1SP:
        case MethodPseudoMercator:
        case MethodMercatorA:
        case MethodLambertConicWest:
            either<LambertConic, LambertConformalConic>(
                projection, [&](const auto& lcc) { lcc.Forward(lon0, lat, lon, x, y, gamma, k); });
            // West-oriented eastings grow to the west: a point 1000 m east of the origin gets fe -
            // 1000.
            x = method == MethodLambertConicWest ? fe - x : fe + x;
            y = fn + y;
            break;
        case MethodLambertConic2SP:
        case MethodMercatorB:
            either<LambertConic, LambertConformalConic>(
                projection, [&](const auto& lcc) { lcc.Forward(lon0, lat, lon, x, y, gamma, k); });
            x = fe + x - x0;
            y = fn + y - y0;
            break;
        case MethodAlbersEqualArea:
            std::get<AlbersEqualArea>(projection).Forward(lon0, lat, lon, x, y, gamma, k);
            x = fe + x - x0;
            y = fn + y - y0;
            break;
        case MethodCassiniSoldner: {
            double azi = 0, rk = 1;
            std::get<CassiniSoldner>(projection).Forward(lat, lon, x, y, azi, rk);
            x += fe;
            y += fn;
            // azi is the azimuth of the easting direction, which lies 90 degrees clockwise from
            // grid north, so 91.2 gives a convergence of 1.2. rk is the reciprocal of the scale.
            gamma = azi - 90;
            k = 1 / rk;
            break;
        }
        case MethodTransverseMercator:
        case MethodTransverseMercatorSouth:
            either<KruegerTransverseMercator, TransverseMercator>(
                projection, [&](const auto& tm) { tm.Forward(lon0, lat, lon, x, y, gamma, k); });
            // The axes point west and south, so both coordinates change sign after the origin
            // offset is taken off. A point 100 km east and 10 km south of the origin gets fe -
            // 100000 and fn + 10000. Grid north is then turned by half a circle.
            if (method == MethodTransverseMercatorSouth) {
                x = fe - x;
                y = fn - (y - y0);
                gamma += 180;
            } else {
                x = fe + x;
                y = fn + y - y0;
            }
            break;
        case MethodPolarStereographicA:
        case MethodPolarStereographicB:
        case MethodPolarStereographicC:
            // The polar classes take no central meridian, so the longitude goes in relative to
            // lon0.
            either<PolarStereographicEllipsoidal, PolarStereographic>(
                projection, [&](const auto& ps) { ps.Forward(north, lat, lon - lon0, x, y, gamma, k); });
            x = fe + x;
            y = fn + y - y0;
            break;
        case MethodObliqueStereographic:
            std::get<ObliqueStereographic>(projection).Forward(lon0, lat, lon, x, y, gamma, k);
            x += fe;
            y += fn;
            break;
        case MethodHotineA:
        case MethodHotineB: {
            double u = 0, v = 0;
            std::get<HotineObliqueMercator>(projection).Forward(lon0, lat, lon, u, v, gamma, k);
            // The offset is in skew coordinates and must come off before the rotation. In variant
            // A it is 0.
            u -= x0;
            v -= y0;
            gamma -= gammac;  // the skew grid turned by the rectified grid angle
            // For an angle of 90 degrees x is u + fe and y is fn - v; for 0 degrees x is v + fe
            // and y is u + fn.
            const double s = std::sin(gammac * kDegree), c = std::cos(gammac * kDegree);
            x = u * s + v * c + fe;
            y = u * c - v * s + fn;
            break;
        }
        default:
            // Returns before the assignment below, so out keeps its former content.
            return;
    }
    out = {x, y, gamma, k};
}

void Projector::Impl::reverse(double x, double y, GeographicPoint& out) const {
    // Forward adds the false offsets last, so they come off first here.
    const double X = x - fe, Y = y - fn;
    double lat = 0, lon = 0, gamma = 0, k = 1;
    switch (method) {
        case MethodLambertConic1SP:
        case MethodPseudoMercator:
        case MethodMercatorA:
        case MethodLambertConicWest:
            either<LambertConic, LambertConformalConic>(projection, [&](const auto& lcc) {
                // Mirrors the easting back, as forward computed fe - x for this method.
                lcc.Reverse(lon0, method == MethodLambertConicWest ? -X : X, Y, lat, lon, gamma, k);
            });
            break;
        case MethodLambertConic2SP:
        case MethodMercatorB:
            // x0 and y0 go back on because the object measures from its own origin, not from lat0.
            either<LambertConic, LambertConformalConic>(
                projection, [&](const auto& lcc) { lcc.Reverse(lon0, X + x0, Y + y0, lat, lon, gamma, k); });
            break;
        case MethodAlbersEqualArea:
            std::get<AlbersEqualArea>(projection).Reverse(lon0, X + x0, Y + y0, lat, lon, gamma, k);
            break;
        case MethodCassiniSoldner: {
            double azi = 0, rk = 1;
            std::get<CassiniSoldner>(projection).Reverse(X, Y, lat, lon, azi, rk);
            gamma = azi - 90;
            k = 1 / rk;
            break;
        }
        case MethodTransverseMercator:
            either<KruegerTransverseMercator, TransverseMercator>(
                projection, [&](const auto& tm) { tm.Reverse(lon0, X, Y + y0, lat, lon, gamma, k); });
            break;
        case MethodTransverseMercatorSouth:
            // Solves forward's x = fe - x and y = fn - (y - y0) for the values of the class.
            either<KruegerTransverseMercator, TransverseMercator>(
                projection, [&](const auto& tm) { tm.Reverse(lon0, -X, y0 - Y, lat, lon, gamma, k); });
            gamma += 180;  // as forward turns it
            break;
        case MethodPolarStereographicA:
        case MethodPolarStereographicB:
        case MethodPolarStereographicC:
            either<PolarStereographicEllipsoidal, PolarStereographic>(
                projection, [&](const auto& ps) { ps.Reverse(north, X, Y + y0, lat, lon, gamma, k); });
            // Forward handed over the longitude relative to lon0, so it is added back here.
            lon += lon0;
            break;
        case MethodObliqueStereographic:
            std::get<ObliqueStereographic>(projection).Reverse(lon0, X, Y, lat, lon);
            break;
        case MethodHotineA:
        case MethodHotineB: {
            const double s = std::sin(gammac * kDegree), c = std::cos(gammac * kDegree);
            // The matrix with rows (s, c) and (c, -s) is its own inverse, so the same form serves
            // both directions. The centre's offset follows the rotation, the reverse of the order
            // in forward.
            const double u = X * s + Y * c + x0, v = X * c - Y * s + y0;
            std::get<HotineObliqueMercator>(projection).Reverse(lon0, u, v, lat, lon);
            break;
        }
        default:
            return;
    }
    out = {lat, lon, gamma, k};
    // Our own projections have no closed form for these: take the forward's.
    if (method == MethodObliqueStereographic || method == MethodHotineA || method == MethodHotineB) {
        // Up to here gamma and k still hold their initial 0 and 1 for these methods. The point
        // just found is projected again, and its plane coordinates are dropped.
        ProjectedPoint p;
        forward(lat, lon, p);
        out.gamma = p.gamma;
        out.k = p.k;
    }
}

Projector::Projector(const CoordinateSystem& cs) : impl_(std::make_unique<Impl>()) {
    // A system that is not projected leaves Impl at its defaults, and valid() returns false.
    if (!cs.isProjected())
        return;
    const Ellipsoid& e = cs.datum().ellipsoid;
    const double a = e.semiMajorAxis;
    // An inverse flattening of 0 stands for a sphere and must not be divided by.
    const double f = e.inverseFlattening != 0 ? 1 / e.inverseFlattening : 0.0;
    // The factor is radians per unit, so this is degrees per unit: 0.015707963 for grads gives
    // 0.9, and 50 grads become 45 degrees. A factor of 0 leaves the parameters as degrees.
    const double angle = cs.geographicUnit.factor != 0 ? cs.geographicUnit.factor * kRadiansToDegrees : 1.0;
    // Metres per unit, with 0 read as metres. False offsets are scaled by it, but points going in
    // and out of this class stay in metres.
    const double length = cs.unit.factor != 0 ? cs.unit.factor : 1.0;
    Impl& p = *impl_;
    p.lat0 = cs.latitudeOfOrigin * angle;
    p.lon0 = cs.longitudeOfOrigin * angle;
    p.lat1 = cs.standardParallel1 * angle;
    p.lat2 = cs.standardParallel2 * angle;
    p.alphac = cs.azimuth * angle;
    p.gammac = cs.rectifiedGridAngle * angle;
    p.k0 = cs.scaleFactor;
    p.fe = cs.falseEasting * length;
    p.fn = cs.falseNorthing * length;
    p.method = cs.method;
    try {
        p.build(a, f);
    } catch (const GeographicLib::GeographicErr&) {
        // A constructor that throws inside emplace may leave the variant without any value, and a
        // throw after emplace leaves an object whose offsets were not finished. In both cases
        // valid() would return true without this reset.
        p.projection.emplace<std::monostate>();
    }
}

// Defaulted here, where Impl is a complete type, because destroying the owned object requires
// that.
Projector::~Projector() = default;
// A Projector that was moved from holds no Impl, and valid() would dereference null; it may be
// destroyed or assigned to.
Projector::Projector(Projector&&) noexcept = default;
Projector& Projector::operator=(Projector&&) noexcept = default;

bool Projector::valid() const {
    return !std::holds_alternative<std::monostate>(impl_->projection);
}

bool Projector::forward(double latitude, double longitude, ProjectedPoint& out) const {
    if (!valid())
        return false;
    impl_->forward(latitude, longitude, out);
    // out has been written even when this returns false for a result that is not finite. The
    // convergence and scale are not checked.
    return std::isfinite(out.x) && std::isfinite(out.y);
}

bool Projector::reverse(double x, double y, GeographicPoint& out) const {
    if (!valid())
        return false;
    // x and y are in metres with the false offsets included, whatever unit the system names.
    impl_->reverse(x, y, out);
    return std::isfinite(out.latitude) && std::isfinite(out.longitude);
}
