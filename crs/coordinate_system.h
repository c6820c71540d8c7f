#pragma once

// The coordinate reference system of a chunk, of an import or an export: none,
// a local engineering system, a geographic system (longitude, latitude,
// ellipsoidal height) or a projected one (easting, northing, height). A plain
// value: it owns all its texts and numbers and is copied member by member.
// Authority texts are "EPSG::" and the decimal code, or another authority
// name, "::" and its code; empty when the system names none.
// Beside it: the records a system is made of (unit, ellipsoid, prime
// meridian, datum with its transformation to WGS 84, projection method) and
// the points its projections give.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/matrix.h"

class WktNode;

// A forward projection: plane coordinates in metres with the false origin,
// the meridian convergence gamma (degrees; the bearing of grid north clockwise
// from true north) and the point scale k.
struct ProjectedPoint {
    double x = 0.0;
    double y = 0.0;
    double gamma = 0.0;
    double k = 1.0;
};

// A reverse projection: latitude and longitude in degrees, with gamma and k at
// that point as ProjectedPoint has them.
struct GeographicPoint {
    double latitude = 0.0;
    double longitude = 0.0;
    double gamma = 0.0;
    double k = 1.0;
};

struct Unit {
    std::string name;
    // Metres per unit for a linear unit, radians per unit for an angular one;
    // 0 (the default) means no scaling at all to every user.
    double factor = 0.0;
    std::string authority;
    int32_t epsgIndex = -1;  // row of the built-in unit table, -1 for none
};

struct Ellipsoid {
    std::string name;
    double semiMajorAxis = 0.0;      // metres
    double inverseFlattening = 0.0;  // 0 means a sphere of radius semiMajorAxis
    std::string authority;
    int32_t epsgIndex = -1;
};

struct PrimeMeridian {
    std::string name;
    double longitude = 0.0;  // degrees east of Greenwich
    std::string authority;
    int32_t epsgIndex = -1;
};

struct Datum {
    enum Kind : int32_t { None = 0, Local = 1, Geodetic = 2 };

    std::string name;
    int32_t kind = None;  // the kind of the whole coordinate system
    Ellipsoid ellipsoid;  // read for geodetic datums only
    PrimeMeridian primeMeridian;
    bool hasToWgs84 = false;
    // dx, dy, dz in metres; rx, ry, rz in arc-seconds; ds in parts per million;
    // position-vector convention.
    double toWgs84[7] = {0, 0, 0, 0, 0, 0, 0};
    std::string authority;
    int32_t epsgIndex = -1;  // row of the built-in datum table, -1 otherwise

    // Datum transformation (datum_transform.cpp). toWgs84Matrix fills a 4x4
    // affine map from this datum's geocentric frame (x towards its own prime
    // meridian) into WGS 84's: the Helmert transform of toWgs84 in the
    // position-vector convention, after the turn from the prime meridian to
    // Greenwich. False, with the matrix untouched, unless the datum is
    // geodetic and has TOWGS84 values.
    bool toWgs84Matrix(matrix4d& matrix) const;
    bool canTransformToWgs84() const { return kind == Geodetic && hasToWgs84; }
    // Equal datums, or two datums that both reach WGS 84.
    bool canTransformTo(const Datum& other) const;
};

// The 4x4 map from the geocentric frame of source to that of target: the
// identity for equal datums (equality decides before any TOWGS84 value, so a
// datum never goes through WGS 84 to itself), through WGS 84 when both reach
// it, and otherwise the identity, treating the two as one frame. Callers that
// must not mix datums ask Datum::canTransformTo first.
matrix4d datumTransform(const Datum& source, const Datum& target);

// Projection method codes as held in memory (the built-in system table numbers
// its methods differently; stored projects hold WKT or an authority text).
enum ProjectionMethod : int32_t {
    MethodNone = 0,
    MethodGeographic = 1,
    MethodPseudoMercator = 2,  // Popular Visualisation Pseudo Mercator
    MethodMercatorSpherical = 3,
    MethodMercatorA = 4,
    MethodMercatorB = 5,
    MethodMercatorC = 6,
    MethodLambertConic1SP = 7,
    MethodLambertConic2SP = 8,
    MethodCassiniSoldner = 9,
    MethodTransverseMercator = 10,
    MethodTransverseMercatorSouth = 11,
    MethodObliqueStereographic = 12,
    MethodPolarStereographicA = 13,
    MethodHotineA = 14,
    MethodHotineB = 15,
    MethodAlbersEqualArea = 16,
    MethodLambertConicWest = 17,
    MethodPolarStereographicB = 18,
    MethodPolarStereographicC = 19,
};

class CoordinateSystem {
public:
    // The empty system: kind 0, all texts empty, all numbers 0, rows -1.
    CoordinateSystem() = default;

    // Built-in systems (epsg_definitions.cpp). Row 0 is the local default
    // "Local Coordinates" on "Local Datum" in metres.
    // initFromEpsg: false, with the system unchanged, for a row outside the
    // system table. fromEpsg: the empty system on which initFromEpsg ran.
    // initFromAuthority: the row whose authority equals the text exactly
    // ("EPSG::4326"; letter case counts); false and unchanged when none has.
    bool initFromEpsg(int32_t row);
    static CoordinateSystem fromEpsg(int32_t row);
    bool initFromAuthority(const std::string& authority);

    // Text forms (wkt_elements.cpp). init: a text starting with exactly
    // "EPSG::" names a built-in row by its whole text (false when none has
    // it); any other text is read as WKT by initFromWkt. fromString: the empty
    // system on which init ran, whatever init returned.
    bool init(const std::string& text);
    static CoordinateSystem fromString(const std::string& text);
    // Reads an OGC WKT 1 text (LOCAL_CS, GEOGCS or PROJCS; keywords in any
    // case, round or square brackets). A root AUTHORITY naming a built-in row
    // selects that row and nothing else is read. False on the first element
    // that is missing or malformed, or an unknown projection or parameter;
    // fields read before the failure keep their new values, so a caller that
    // needs the old system on failure reads into a copy. Parameters the text
    // does not give keep their values.
    bool initFromWkt(const std::string& text);
    // One-line WKT 1 without white space; the empty text for a system of kind
    // 0, or of kind 2 with method 0 or an unknown method. Methods 3 and 6 have
    // no projection name and write a bare PROJECTION, which initFromWkt cannot
    // read back (built-in rows still read back through their authority).
    std::string toWkt() const;

    // Projections and geocentric coordinates (coordinate_transforms.cpp).
    // Geocentric coordinates are Earth-centred Cartesian metres in the frame
    // of this system's datum, x towards longitude 0 of its prime meridian.
    // Nothing is cached: each call builds what it needs (see Projector for
    // converting many points). No exception leaves these functions; each
    // returns, or sets *ok to, false when a step could not be done (the
    // projection cannot be built from the parameters, a non-positive
    // semi-major axis, methods 3 and 6 which have no formulas, a point outside
    // the projection's domain) and then carries the values computed so far.
    //
    // forward: latitude and longitude (degrees) to plane coordinates by
    // method; out starts as (0, 0, 0, 1). reverse: plane metres (false origin
    // included) to latitude and longitude. Both need a projected system.
    bool forward(double latitude, double longitude, ProjectedPoint& out) const;
    bool reverse(double x, double y, GeographicPoint& out) const;

    // Geocentric point to system coordinates: (longitude, latitude,
    // ellipsoidal height in metres) in the angular unit for a geographic
    // system, (easting, northing, height) in the linear unit for a projected
    // one, the point divided by the unit for a local one. unproject inverts it.
    vector3d project(const vector3d& point, bool* ok = nullptr) const;
    vector3d unproject(const vector3d& point, bool* ok = nullptr) const;

    // Rows of a 4x4 map from geocentric coordinates to an east-north-up frame
    // at the ellipsoid point below the given point (north is grid north for a
    // projected system); identity unless the system is geographic or projected.
    matrix4d localFrame(const vector3d& point, bool* ok = nullptr) const;
    // A 4x4 affine map approximating project to first order around the point,
    // exact at it; identity unless the system is geographic or projected.
    matrix4d localMatrix(const vector3d& point, bool* ok = nullptr) const;
    // Metres per system unit along x and along y at the point, from chords of
    // 0.1 unit.
    std::array<double, 2> unitScale(const vector3d& point, bool* ok = nullptr) const;

    // A readable multi-line summary ("Projected Coordinate System: ...",
    // method and parameters as stored, datum, ellipsoid, prime meridian,
    // units), each line ending in "\n", numbers with six significant digits;
    // the empty text for a system of kind 0 (description.cpp).
    std::string description() const;

    // The GeoTIFF 1.0 key directory (tag 34735), double parameters (34736)
    // and ASCII parameters (34737, each text followed by "|") of a geographic
    // or projected system; false, leaving the three untouched, for any other
    // system (geotiff_keys.cpp). Known EPSG systems are named by code; others
    // are spelt out with their datum, units and projection parameters, false
    // easting and northing in metres.
    bool toGeoTiffKeys(std::vector<uint16_t>& keys, std::vector<double>& doubles, std::string& ascii) const;

    // Kind tests. isGeographic and isProjected need a geodetic datum, so a
    // local system whose method field holds 1 is not geographic, and a
    // geodetic system with method 0 (a geocentric pass-through) is neither.
    bool isValid() const { return datum_.kind != Datum::None; }
    bool isLocal() const { return datum_.kind == Datum::Local; }
    bool isGeographic() const { return datum_.kind == Datum::Geodetic && method == MethodGeographic; }
    bool isProjected() const {
        return datum_.kind == Datum::Geodetic && method != MethodNone && method != MethodGeographic;
    }

    // The stored name, authority and table row, read as empty, empty and -1
    // for a system of kind 0 whatever the fields hold.
    std::string name() const { return isValid() ? name_ : std::string(); }
    std::string authority() const { return isValid() ? authority_ : std::string(); }
    int32_t epsgIndex() const { return isValid() ? epsgIndex_ : -1; }
    const Datum& datum() const { return datum_; }

    void setName(const std::string& name) { name_ = name; }
    void setAuthority(const std::string& authority) { authority_ = authority; }
    void setEpsgIndex(int32_t row) { epsgIndex_ = row; }
    void setDatum(const Datum& datum) { datum_ = datum; }

    // Equality: when either side has an authority text, the two are equal
    // exactly when the texts are; otherwise row, name, unit, datum, method and
    // the parameters the method uses must be exactly equal (a NaN in a
    // compared field makes a system unequal even to itself). The base
    // geographic fields take no part.
    bool operator==(const CoordinateSystem& other) const;
    bool operator!=(const CoordinateSystem& other) const { return !(*this == other); }

    Unit unit;  // angular for a geographic system, linear otherwise
    int32_t method = MethodNone;

    // Projection parameters. Angles are in geographicUnit, false easting and
    // northing in unit, the scale factor has no unit. Polar Stereographic
    // variants B and C hold the standard parallel in latitudeOfOrigin.
    double latitudeOfOrigin = 0.0;
    double longitudeOfOrigin = 0.0;
    double scaleFactor = 0.0;
    double falseEasting = 0.0;
    double falseNorthing = 0.0;
    double standardParallel1 = 0.0;
    double standardParallel2 = 0.0;
    double azimuth = 0.0;             // of the initial line (Hotine)
    double rectifiedGridAngle = 0.0;  // from rectified to skew grid (Hotine)

    // The base geographic system of a projected system.
    std::string geographicName;
    Unit geographicUnit;
    std::string geographicAuthority;

private:
    bool readGeographicWkt(const WktNode& root);
    bool readLocalWkt(const WktNode& root);
    bool readProjectedWkt(const WktNode& root);
    bool readProjectedGeographicWkt(const WktNode& geogcs);

    // Behind accessors so that a system of kind 0 reads as empty.
    std::string name_;
    Datum datum_;
    std::string authority_;
    int32_t epsgIndex_ = -1;
};

// Equality with the authority rule of CoordinateSystem: a non-empty authority
// on either side decides alone; otherwise every field named below is compared
// exactly. Ellipsoids and prime meridians count for geodetic datums only, and
// TOWGS84 values only when both datums carry them.
bool operator==(const Unit& a, const Unit& b);
bool operator==(const Ellipsoid& a, const Ellipsoid& b);
bool operator==(const PrimeMeridian& a, const PrimeMeridian& b);
bool operator==(const Datum& a, const Datum& b);
inline bool operator!=(const Unit& a, const Unit& b) {
    return !(a == b);
}
inline bool operator!=(const Ellipsoid& a, const Ellipsoid& b) {
    return !(a == b);
}
inline bool operator!=(const PrimeMeridian& a, const PrimeMeridian& b) {
    return !(a == b);
}
inline bool operator!=(const Datum& a, const Datum& b) {
    return !(a == b);
}

// The GeoTIFF code for a user-defined system, which every authority other than
// "EPSG::" maps to.
constexpr int32_t kUserDefinedCode = 32767;

// The EPSG number of an authority text: when its first six characters are
// exactly "EPSG::", the decimal number after them (optional white space and
// sign, then the leading digits; 0 when there are none, clamped to the int32
// range); kUserDefinedCode for every other text.
int32_t epsgCodeFromAuthority(const std::string& authority);
