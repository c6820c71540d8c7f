/*
 * Decides whether two coordinate systems, or the records inside them, are the same, and reads the
 * number out of an EPSG authority text. Each operator== asks authorityDecides first and looks at
 * fields only when neither side has an authority. A system's comparison runs down through its
 * datum to ellipsoid and prime meridian, and the authority rule applies afresh at each level.
 * Numbers are compared exactly, with no tolerance, so values that differ in the last bit make
 * different systems.
 */
#include "crs/coordinate_system.h"

#include "foundation/number_format.h"

namespace {

// A non-empty authority on either side decides alone: sets true and gives
// the verdict in equal.
bool authorityDecides(const std::string& a, const std::string& b, bool& equal) {
    // False leaves equal untouched and sends the caller on to the fields. One non-empty side is
    // enough to decide: "EPSG::4326" against an empty text returns true with equal false.
    if (a.empty() && b.empty())
        return false;
    equal = a == b;
    return true;
}

bool sameToWgs84(const Datum& a, const Datum& b) {
    if (a.hasToWgs84 != b.hasToWgs84)
        return false;
    // With both flags off the seven numbers may hold anything and are not compared.
    if (!a.hasToWgs84)
        return true;
    for (int i = 0; i < 7; ++i) {
        if (!(a.toWgs84[i] == b.toWgs84[i]))
            return false;
    }
    return true;
}

// Parameters compared for each method: the ones the method uses, so that
// two custom systems differing in any of them are different systems.
bool sameParameters(const CoordinateSystem& a, const CoordinateSystem& b) {
    const bool origin =
        a.latitudeOfOrigin == b.latitudeOfOrigin && a.longitudeOfOrigin == b.longitudeOfOrigin;
    const bool offsets = a.falseEasting == b.falseEasting && a.falseNorthing == b.falseNorthing;
    const bool scale = a.scaleFactor == b.scaleFactor;
    const bool parallel1 = a.standardParallel1 == b.standardParallel1;
    const bool parallels = parallel1 && a.standardParallel2 == b.standardParallel2;
    // a.method speaks for both systems: CoordinateSystem's operator== tests the methods for
    // equality before it calls this, and && stops there when they differ.
    switch (a.method) {
        case MethodNone:
        case MethodGeographic:
            return true;
        case MethodPseudoMercator:
        case MethodMercatorSpherical:
        case MethodCassiniSoldner:
            return origin && offsets;
        case MethodMercatorB:
            // latitudeOfOrigin is left out, so two such systems that differ in it alone are equal.
            return parallel1 && a.longitudeOfOrigin == b.longitudeOfOrigin && offsets;
        case MethodMercatorC:
            return parallel1 && origin && offsets;
        case MethodLambertConic2SP:
        case MethodAlbersEqualArea:
            return origin && parallels && offsets;
        case MethodHotineA:
        case MethodHotineB:
            return origin && scale && offsets && a.azimuth == b.azimuth &&
                   a.rectifiedGridAngle == b.rectifiedGridAngle;
        default:  // 4, 7, 10 to 13, 17 to 19 and unknown codes
            return origin && scale && offsets;
    }
}

}  // namespace

bool operator==(const Unit& a, const Unit& b) {
    bool equal = false;
    if (authorityDecides(a.authority, b.authority, equal))
        return equal;
    return a.epsgIndex == b.epsgIndex && a.name == b.name && a.factor == b.factor;
}

bool operator==(const Ellipsoid& a, const Ellipsoid& b) {
    bool equal = false;
    if (authorityDecides(a.authority, b.authority, equal))
        return equal;
    return a.epsgIndex == b.epsgIndex && a.name == b.name && a.semiMajorAxis == b.semiMajorAxis &&
           a.inverseFlattening == b.inverseFlattening;
}

bool operator==(const PrimeMeridian& a, const PrimeMeridian& b) {
    bool equal = false;
    if (authorityDecides(a.authority, b.authority, equal))
        return equal;
    return a.epsgIndex == b.epsgIndex && a.name == b.name && a.longitude == b.longitude;
}

bool operator==(const Datum& a, const Datum& b) {
    bool equal = false;
    if (authorityDecides(a.authority, b.authority, equal))
        return equal;
    if (a.epsgIndex != b.epsgIndex || a.name != b.name || a.kind != b.kind)
        return false;
    if (a.kind != Datum::Geodetic)
        return true;
    return a.ellipsoid == b.ellipsoid && a.primeMeridian == b.primeMeridian && sameToWgs84(a, b);
}

bool CoordinateSystem::operator==(const CoordinateSystem& other) const {
    bool equal = false;
    if (authorityDecides(authority_, other.authority_, equal))
        return equal;
    return epsgIndex_ == other.epsgIndex_ && name_ == other.name_ && unit == other.unit &&
           datum_ == other.datum_ && method == other.method && sameParameters(*this, other);
}

int32_t epsgCodeFromAuthority(const std::string& authority) {
    // compare() sees a shorter text as different, so "EPSG:" alone fails too.
    if (authority.compare(0, 6, "EPSG::") != 0)
        return kUserDefinedCode;
    // Six is the length of the matched prefix, so the pointer is at worst at the terminating null:
    // "EPSG::" alone gives 0, "EPSG::32633" gives 32633.
    return parseCInt(authority.c_str() + 6);
}
