/*
 * Turns rows of the EPSG tables into units, ellipsoids, prime meridians, datums and whole
 * coordinate systems. Rows refer to one another by index: a system row names its datum, unit and
 * base system, and a datum row its ellipsoid and prime meridian. Loading by authority first
 * searches for the row and then follows these links. A search that finds nothing gives -1, which
 * the loaders treat like any index out of range.
 */
#include "crs/epsg_definitions.h"

#include <cstring>

#include "crs/epsg_tables.h"

namespace {

// Exact equality of a text and a table text, stopping at the first differing
// character (every authority shares its "EPSG::" prefix, so no length first).
bool sameText(const std::string& text, const char* row) {
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        // A row that ends early already differs from an ordinary character; the second test
        // matters when text itself holds a '\0', and keeps the loop from reading past the row's
        // end.
        if (row[i] != text[i] || row[i] == '\0') {
            return false;
        }
    }
    // Rejects a text that is just the start of the row: "EPSG::432" against "EPSG::4326" leaves
    // '6' at index 9.
    return row[n] == '\0';
}

// N is deduced from the array, so rows must be a true array and not a pointer. If an authority
// occurs twice, the lower row wins.
template <class Row, int32_t N>
int32_t findByAuthority(const Row (&rows)[N], const std::string& authority) {
    for (int32_t i = 0; i < N; ++i) {
        if (sameText(authority, rows[i].authority)) {
            return i;
        }
    }
    return -1;
}

}  // namespace

Unit epsgUnit(int32_t row) {
    if (row < 0 || row >= kEpsgUnitCount)
        return Unit();
    const EpsgUnitRow& r = EpsgUnits[row];
    // The braces fill the members by position, so their order must follow the declaration of Unit;
    // the row is kept as the last one.
    return Unit{r.name, r.factor, r.authority, row};
}

Ellipsoid epsgEllipsoid(int32_t row) {
    if (row < 0 || row >= kEpsgEllipsoidCount)
        return Ellipsoid();
    const EpsgEllipsoidRow& r = EpsgEllipsoids[row];
    return Ellipsoid{r.name, r.semiMajorAxis, r.inverseFlattening, r.authority, row};
}

PrimeMeridian epsgPrimeMeridian(int32_t row) {
    if (row < 0 || row >= kEpsgPrimeMeridianCount)
        return PrimeMeridian();
    const EpsgPrimeMeridianRow& r = EpsgPrimeMeridians[row];
    return PrimeMeridian{r.name, r.longitude, r.authority, row};
}

Datum epsgDatum(int32_t row) {
    Datum d;
    if (row < 0 || row >= kEpsgDatumCount)
        return d;
    const EpsgDatumRow& r = EpsgDatums[row];
    d.name = r.name;
    d.authority = r.authority;
    d.epsgIndex = row;
    d.kind = r.kind == 0 ? Datum::Local : r.kind == 1 ? Datum::Geodetic : Datum::None;
    d.ellipsoid = epsgEllipsoid(r.ellipsoid);
    d.primeMeridian = epsgPrimeMeridian(r.primeMeridian);
    d.hasToWgs84 = r.hasToWgs84;
    // The size comes from the destination, so the row's array must hold at least as many elements
    // of the same type.
    std::memcpy(d.toWgs84, r.toWgs84, sizeof(d.toWgs84));
    return d;
}

int32_t findEpsgUnit(const std::string& authority) {
    return findByAuthority(EpsgUnits, authority);
}
int32_t findEpsgEllipsoid(const std::string& authority) {
    return findByAuthority(EpsgEllipsoids, authority);
}
int32_t findEpsgPrimeMeridian(const std::string& authority) {
    return findByAuthority(EpsgPrimeMeridians, authority);
}
int32_t findEpsgDatum(const std::string& authority) {
    return findByAuthority(EpsgDatums, authority);
}
int32_t findEpsgSystem(const std::string& authority) {
    return findByAuthority(EpsgSystems, authority);
}

// Translates the method numbers of the table into the constants the program uses. The position in
// the array is the table's number, so entries must not be reordered: 2 gives MethodPseudoMercator.
int32_t epsgTableMethod(int32_t tableMethod) {
    // Table numbers 9 and 15 to 18 sit elsewhere in memory than in the table.
    static const int32_t kMethods[20] = {
        MethodNone,
        MethodGeographic,
        MethodPseudoMercator,
        MethodMercatorSpherical,
        MethodMercatorA,
        MethodMercatorB,
        MethodMercatorC,
        MethodLambertConic1SP,
        MethodLambertConic2SP,
        MethodLambertConicWest,
        MethodCassiniSoldner,
        MethodTransverseMercator,
        MethodTransverseMercatorSouth,
        MethodObliqueStereographic,
        MethodPolarStereographicA,
        MethodPolarStereographicB,
        MethodPolarStereographicC,
        MethodHotineA,
        MethodHotineB,
        MethodAlbersEqualArea,
    };
    return tableMethod >= 0 && tableMethod < 20 ? kMethods[tableMethod] : -1;
}

bool CoordinateSystem::initFromEpsg(int32_t row) {
    // Checked before anything is written, so a bad row leaves the object unchanged.
    if (row < 0 || row >= kEpsgSystemCount)
        return false;
    const EpsgSystemRow& r = EpsgSystems[row];
    name_ = r.name;
    authority_ = r.authority;
    epsgIndex_ = row;
    datum_ = epsgDatum(r.datum);
    unit = epsgUnit(r.unit);
    const int32_t m = epsgTableMethod(r.method);
    if (m >= 0)
        method = m;
    // The order here must match the order of parameters in the table row: index 0 is the latitude
    // of origin, index 5 the first standard parallel.
    double* const fields[9] = {&latitudeOfOrigin,  &longitudeOfOrigin, &scaleFactor,
                               &falseEasting,      &falseNorthing,     &standardParallel1,
                               &standardParallel2, &azimuth,           &rectifiedGridAngle};
    for (int i = 0; i < 9; ++i)
        *fields[i] = r.parameters[i];
    // Rows that are not projected leave the base fields as they were; only
    // projected systems read them.
    if (r.base < 0 || r.base >= kEpsgSystemCount)
        return true;
    const EpsgSystemRow& base = EpsgSystems[r.base];
    geographicName = base.name;
    geographicAuthority = base.authority;
    geographicUnit = epsgUnit(base.unit);
    return true;
}

// The result of the load is not passed on: a row out of range returns a default-constructed
// system.
CoordinateSystem CoordinateSystem::fromEpsg(int32_t row) {
    CoordinateSystem cs;
    cs.initFromEpsg(row);
    return cs;
}

bool CoordinateSystem::initFromAuthority(const std::string& authority) {
    const int32_t row = findEpsgSystem(authority);
    return row >= 0 && initFromEpsg(row);
}
