/*
 * Reads WKT node trees into coordinate system records and writes such records back as WKT.
 * initFromWkt parses the text, looks for the root authority among the built-in rows and, failing
 * that, goes by the root keyword to a reader that fills the object's fields from the element
 * nodes. toWkt runs the other way: builders make one node per element, and the finished tree is
 * printed. Both directions share the projection table, and every parameter name the writer uses
 * must be one the reader knows. Readers write straight into the object, so a failure can leave it
 * half changed.
 */
#include "crs/wkt_elements.h"

#include <cmath>
#include <utility>

#include "crs/epsg_definitions.h"
#include "crs/epsg_tables.h"

namespace {

struct ProjectionName {
    int32_t method;
    const char* name;
    const char* code;  // EPSG method code written in PROJECTION's AUTHORITY
};

// Each method and each name stands here once, so the first hit is the only one. A method without a
// row is written as a bare PROJECTION, which readProjectedWkt refuses; a new method needs a row
// here and a case in appendParameters.
const ProjectionName kProjections[] = {
    {MethodPseudoMercator, "Mercator_Auxiliary_Sphere", "1024"},
    {MethodMercatorA, "Mercator_1SP", "9804"},
    {MethodMercatorB, "Mercator_2SP", "9805"},
    {MethodLambertConic1SP, "Lambert_Conformal_Conic_1SP", "9801"},
    {MethodLambertConic2SP, "Lambert_Conformal_Conic_2SP", "9802"},
    {MethodCassiniSoldner, "Cassini_Soldner", "9806"},
    {MethodTransverseMercator, "Transverse_Mercator", "9807"},
    {MethodTransverseMercatorSouth, "Transverse_Mercator_South_Orientated", "9808"},
    {MethodObliqueStereographic, "Oblique_Stereographic", "9809"},
    {MethodPolarStereographicA, "Polar_Stereographic", "9810"},
    {MethodHotineA, "Hotine_Oblique_Mercator", "9812"},
    {MethodHotineB, "Oblique_Mercator", "9815"},
    {MethodAlbersEqualArea, "Albers_Conic_Equal_Area", "9822"},
    {MethodLambertConicWest, "LambertConicConformalWest", "9826"},
    {MethodPolarStereographicB, "PolarStereographicB", "9829"},
    {MethodPolarStereographicC, "PolarStereographicC", "9830"},
};

std::string toLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The allowance scales with the table value: 6378137 tolerates about 0.64, a factor of 1000
// tolerates 0.0001. A table value of 0, such as the Greenwich longitude, allows no difference at
// all.
bool withinTolerance(double value, double tableValue) {
    return std::fabs(value - tableValue) <= 1e-7 * std::fabs(tableValue);
}

// The node must have a child, since front() on an empty vector is undefined; the callers check
// children().empty() first.
const std::string& firstChildText(const WktNode& node) {
    return node.children().front().text();
}

}  // namespace

std::string wktAuthority(const WktNode& node) {
    const WktNode& authority = node.child("AUTHORITY");
    // This one check covers a missing AUTHORITY as well as a short one. Children after the second
    // are ignored, and the letter case of both parts is kept.
    if (authority.children().size() < 2)
        return std::string();
    return authority.children()[0].text() + "::" + authority.children()[1].text();
}

// Tries the authority first, then takes the text's own values, then looks for a table row by name
// and size. An authority the table doesn't know is kept with the values as read and stops the
// search, so a foreign code is never swapped for a built-in one.
bool readWktSpheroid(const WktNode& node, Ellipsoid& ellipsoid) {
    ellipsoid.authority = wktAuthority(node);
    if (!ellipsoid.authority.empty()) {
        const int32_t row = findEpsgEllipsoid(ellipsoid.authority);
        if (row >= 0) {
            // The row replaces the whole record, so numbers in the text that differ from it are
            // lost, and the text needn't hold them at all.
            ellipsoid = epsgEllipsoid(row);
            return true;
        }
    }
    const std::vector<WktNode>& c = node.children();
    if (c.size() < 3)
        return false;
    ellipsoid.name = c[0].text();
    ellipsoid.semiMajorAxis = c[1].toDouble();
    ellipsoid.inverseFlattening = c[2].toDouble();
    ellipsoid.epsgIndex = -1;
    if (!ellipsoid.authority.empty())
        return true;

    std::string key = toLowerAscii(ellipsoid.name);
    for (char& ch : key) {
        if (ch == '_')
            ch = ' ';
    }
    // This comes after the underscores are gone, so "WGS_1984" goes through "wgs 1984" to "wgs
    // 84".
    if (key == "wgs 1984")
        key = "wgs 84";
    for (int32_t row = 0; row < kEpsgEllipsoidCount; ++row) {
        const EpsgEllipsoidRow& r = EpsgEllipsoids[row];
        // The numbers alone can't tell neighbours apart: the inverse flattenings 298.257222101 of
        // GRS 1980 and 298.257223563 of WGS 84 differ by about 1.5e-6, well inside the allowance
        // of 3e-5, so the name has to match too.
        if (toLowerAscii(r.name) == key && withinTolerance(ellipsoid.semiMajorAxis, r.semiMajorAxis) &&
            withinTolerance(ellipsoid.inverseFlattening, r.inverseFlattening)) {
            ellipsoid = epsgEllipsoid(row);
            break;
        }
    }
    return true;
}

bool readWktPrimeMeridian(const WktNode& node, PrimeMeridian& primeMeridian) {
    primeMeridian.authority = wktAuthority(node);
    if (!primeMeridian.authority.empty()) {
        const int32_t row = findEpsgPrimeMeridian(primeMeridian.authority);
        if (row >= 0) {
            primeMeridian = epsgPrimeMeridian(row);
            return true;
        }
    }
    const std::vector<WktNode>& c = node.children();
    if (c.size() < 2)
        return false;
    primeMeridian.name = c[0].text();
    primeMeridian.longitude = c[1].toDouble();
    primeMeridian.epsgIndex = -1;
    if (!primeMeridian.authority.empty())
        return true;

    // Only the letter case is evened out here; underscores stay, and there are no aliases.
    const std::string key = toLowerAscii(primeMeridian.name);
    for (int32_t row = 0; row < kEpsgPrimeMeridianCount; ++row) {
        const EpsgPrimeMeridianRow& r = EpsgPrimeMeridians[row];
        if (toLowerAscii(r.name) == key && withinTolerance(primeMeridian.longitude, r.longitude)) {
            primeMeridian = epsgPrimeMeridian(row);
            break;
        }
    }
    return true;
}

bool readWktUnit(const WktNode& node, Unit& unit) {
    unit.authority = wktAuthority(node);
    if (!unit.authority.empty()) {
        const int32_t row = findEpsgUnit(unit.authority);
        if (row >= 0) {
            unit = epsgUnit(row);
            return true;
        }
    }
    const std::vector<WktNode>& c = node.children();
    if (c.size() < 2)
        return false;
    unit.name = c[0].text();
    unit.factor = c[1].toDouble();
    unit.epsgIndex = -1;
    if (!unit.authority.empty())
        return true;

    // A match replaces the name too: UNIT["Meter",1] becomes the built-in "metre" with its
    // authority and is written back that way. "Meter" is the only alias; "metres" finds no row and
    // stays as read.
    std::string key = toLowerAscii(unit.name);
    if (key == "meter")
        key = "metre";
    for (int32_t row = 0; row < kEpsgUnitCount; ++row) {
        const EpsgUnitRow& r = EpsgUnits[row];
        if (toLowerAscii(r.name) == key && withinTolerance(unit.factor, r.factor)) {
            unit = epsgUnit(row);
            break;
        }
    }
    return true;
}

// PRIMEM is a sibling of DATUM in WKT, so it is left to the caller, who must read it after this
// call: a known authority replaces the whole record, the prime meridian included.
bool readWktDatum(const WktNode& node, Datum& datum) {
    datum.authority = wktAuthority(node);
    if (!datum.authority.empty()) {
        const int32_t row = findEpsgDatum(datum.authority);
        if (row >= 0) {
            datum = epsgDatum(row);
            return true;
        }
    }
    if (node.text() == "DATUM") {
        if (node.children().empty())
            return false;
        datum.name = firstChildText(node);
        if (!node.hasChild("SPHEROID") || !readWktSpheroid(node.child("SPHEROID"), datum.ellipsoid))
            return false;
        // The flag keeps a missing TOWGS84 apart from one that is all zeros. The loop below sets
        // all seven values either way, so none survives from an earlier read: TOWGS84[1,2,3] gives
        // 1, 2, 3, 0, 0, 0, 0, and an eighth value is ignored.
        datum.hasToWgs84 = node.hasChild("TOWGS84");
        const std::vector<WktNode>& shift = node.child("TOWGS84").children();
        for (size_t i = 0; i < 7; ++i)
            datum.toWgs84[i] = i < shift.size() ? shift[i].toDouble() : 0.0;
        datum.kind = Datum::Geodetic;
        datum.epsgIndex = -1;
        return true;
    }
    if (node.text() == "LOCAL_DATUM") {
        if (node.children().empty())
            return false;
        datum.name = firstChildText(node);  // the datum type number after it is not read
        datum.kind = Datum::Local;
        datum.epsgIndex = -1;
        // The authority is empty or was not found above, so this finds rows by content, such as
        // the built-in local datum that has none. Name and authority must be equal to the letter;
        // only the index is left to set.
        for (int32_t row = 0; row < kEpsgDatumCount; ++row) {
            const EpsgDatumRow& r = EpsgDatums[row];
            if (r.kind == 0 && datum.name == r.name && datum.authority == r.authority) {
                datum.epsgIndex = row;
                break;
            }
        }
        return true;
    }
    return false;
}

WktNode makeWktAuthority(const std::string& authority) {
    WktNode node("AUTHORITY");
    const size_t cut = authority.find("::");
    node.addChild(authority.substr(0, cut), true);
    // npos must be caught before the addition: npos + 2 wraps round to 1, and "plain" would yield
    // the code "lain".
    node.addChild(cut == std::string::npos ? std::string() : authority.substr(cut + 2), true);
    return node;
}

namespace {

void appendAuthority(WktNode& node, const std::string& authority) {
    if (!authority.empty())
        node.appendNode(makeWktAuthority(authority));
}

}  // namespace

// The order of children is fixed by readWktUnit, which takes the name from child 0 and the factor
// from child 1. The spheroid and prime meridian builders match their readers in the same way.
WktNode makeWktUnit(const Unit& unit) {
    WktNode node("UNIT");
    node.addChild(unit.name, true);
    node.addNumber(unit.factor);
    appendAuthority(node, unit.authority);
    return node;
}

WktNode makeWktSpheroid(const Ellipsoid& ellipsoid) {
    WktNode node("SPHEROID");
    node.addChild(ellipsoid.name, true);
    node.addNumber(ellipsoid.semiMajorAxis);
    node.addNumber(ellipsoid.inverseFlattening);
    appendAuthority(node, ellipsoid.authority);
    return node;
}

WktNode makeWktPrimeMeridian(const PrimeMeridian& primeMeridian) {
    WktNode node("PRIMEM");
    node.addChild(primeMeridian.name, true);
    node.addNumber(primeMeridian.longitude);
    appendAuthority(node, primeMeridian.authority);
    return node;
}

// Any kind other than Geodetic comes out as LOCAL_DATUM, so toWkt filters the kinds before
// calling. The prime meridian isn't written here; toWkt adds PRIMEM beside the datum.
WktNode makeWktDatum(const Datum& datum) {
    if (datum.kind != Datum::Geodetic) {
        WktNode node("LOCAL_DATUM");
        node.addChild(datum.name, true);
        node.addInteger(0);
        appendAuthority(node, datum.authority);
        return node;
    }
    WktNode node("DATUM");
    node.addChild(datum.name, true);
    node.appendNode(makeWktSpheroid(datum.ellipsoid));
    if (datum.hasToWgs84) {
        WktNode shift("TOWGS84");
        for (double v : datum.toWgs84)
            shift.addNumber(v);
        node.appendNode(std::move(shift));
    }
    appendAuthority(node, datum.authority);
    return node;
}

WktNode makeWktProjection(int32_t method) {
    WktNode node("PROJECTION");
    for (const ProjectionName& p : kProjections) {
        if (p.method == method) {
            node.addChild(p.name, true);
            // The reader goes by the projection name alone and never looks at this authority.
            WktNode authority("AUTHORITY");
            authority.addChild("EPSG", true);
            authority.addChild(p.code, true);
            node.appendNode(std::move(authority));
            break;
        }
    }
    return node;
}

WktNode makeWktParameter(const std::string& name, double value) {
    WktNode node("PARAMETER");
    node.addChild(name, true);
    node.addNumber(value);
    return node;
}

// ---------------------------------------------------------------------------
// CoordinateSystem as WKT.

namespace {

// PARAMETER names the reader takes and the fields they set. The misspelt
// "recitified_grid_angle" is what stored files hold (and what toWkt writes);
// the correct spelling is accepted as well.
double* parameterField(CoordinateSystem& cs, const std::string& name) {
    // Names must arrive in lower case. The origin and center spellings share a field, so when a
    // text holds both, the later one wins.
    if (name == "latitude_of_origin" || name == "latitude_of_center")
        return &cs.latitudeOfOrigin;
    if (name == "central_meridian" || name == "longitude_of_center")
        return &cs.longitudeOfOrigin;
    if (name == "scale_factor")
        return &cs.scaleFactor;
    if (name == "false_easting")
        return &cs.falseEasting;
    if (name == "false_northing")
        return &cs.falseNorthing;
    if (name == "standard_parallel_1")
        return &cs.standardParallel1;
    if (name == "standard_parallel_2")
        return &cs.standardParallel2;
    if (name == "azimuth")
        return &cs.azimuth;
    if (name == "recitified_grid_angle" || name == "rectified_grid_angle")
        return &cs.rectifiedGridAngle;
    // Null makes readProjectedWkt fail, so a parameter it can't place is never dropped in silence.
    return nullptr;
}

bool hasSecondStandardParallel(const WktNode& root) {
    for (const WktNode& c : root.children()) {
        if (c.kind() == WktNode::Text && c.text() == "PARAMETER" && c.children().size() >= 2 &&
            toLowerAscii(c.children()[0].text()) == "standard_parallel_2") {
            return true;
        }
    }
    return false;
}

int32_t methodOfProjection(std::string name, const WktNode& root) {
    // The plain name has no row of its own and fits two methods, so the parameters decide: with
    // standard_parallel_2 it is the 2SP form, whatever the value, and without it the 1SP form.
    if (name == "Lambert_Conformal_Conic") {
        name =
            hasSecondStandardParallel(root) ? "Lambert_Conformal_Conic_2SP" : "Lambert_Conformal_Conic_1SP";
    }
    for (const ProjectionName& p : kProjections) {
        if (name == p.name)
            return p.method;
    }
    return -1;
}

// A missing PRIMEM or UNIT takes this built-in row.
bool readOptionalPrimeMeridian(const WktNode& parent, PrimeMeridian& primeMeridian) {
    // The default is for a missing element only; a PRIMEM that is present but can't be read fails
    // the whole read.
    if (parent.hasChild("PRIMEM"))
        return readWktPrimeMeridian(parent.child("PRIMEM"), primeMeridian);
    primeMeridian = epsgPrimeMeridian(findEpsgPrimeMeridian("EPSG::8901"));
    return true;
}

// defaultAuthority must name a row the unit table has, because the index found is used unchecked.
bool readOptionalUnit(const WktNode& parent, Unit& unit, const char* defaultAuthority) {
    if (parent.hasChild("UNIT"))
        return readWktUnit(parent.child("UNIT"), unit);
    unit = epsgUnit(findEpsgUnit(defaultAuthority));
    return true;
}

}  // namespace

bool CoordinateSystem::init(const std::string& text) {
    // The prefix is case-sensitive and final: a text that has it is never tried as WKT. An unknown
    // code fails before any field is written, so the object stays as it was.
    if (text.compare(0, 6, "EPSG::") == 0) {
        const int32_t row = findEpsgSystem(text);
        return row >= 0 && initFromEpsg(row);
    }
    return initFromWkt(text);
}

CoordinateSystem CoordinateSystem::fromString(const std::string& text) {
    CoordinateSystem cs;
    cs.init(text);
    return cs;
}

bool CoordinateSystem::initFromWkt(const std::string& text) {
    const WktNode root = parseWkt(text);
    authority_ = wktAuthority(root);
    // A root authority with a built-in row settles everything, and the elements are not read even
    // if they disagree. An unknown one is kept as text, and the elements are read as usual.
    if (!authority_.empty()) {
        const int32_t row = findEpsgSystem(authority_);
        if (row >= 0 && initFromEpsg(row))
            return true;
    }
    if (root.children().empty())
        return false;
    name_ = firstChildText(root);
    // Must come before the readers, as readLocalWkt may still put in the index of a matching row.
    epsgIndex_ = -1;
    if (root.text() == "GEOGCS")
        return readGeographicWkt(root);
    if (root.text() == "LOCAL_CS")
        return readLocalWkt(root);
    if (root.text() == "PROJCS")
        return readProjectedWkt(root);
    return false;
}

bool CoordinateSystem::readGeographicWkt(const WktNode& root) {
    if (!root.hasChild("DATUM") || !readWktDatum(root.child("DATUM"), datum_))
        return false;
    if (!readOptionalPrimeMeridian(root, datum_.primeMeridian))
        return false;
    if (!readOptionalUnit(root, unit, "EPSG::9102"))
        return false;
    method = MethodGeographic;
    return true;
}

bool CoordinateSystem::readLocalWkt(const WktNode& root) {
    if (!root.hasChild("LOCAL_DATUM") || !readWktDatum(root.child("LOCAL_DATUM"), datum_))
        return false;
    // Without UNIT a local system gets the degree, as a geographic one does.
    if (!readOptionalUnit(root, unit, "EPSG::9102"))
        return false;
    method = MethodNone;
    // A local row without an authority can be found only by its content. The unit and datum
    // indexes set above take part: "Local Coordinates" with "Local Datum" and
    // UNIT["Meter",1.0000000001] gives unit row 3 and datum row 0, which leads to system row 0.
    for (int32_t row = 0; row < kEpsgSystemCount; ++row) {
        const EpsgSystemRow& r = EpsgSystems[row];
        if (r.method == 0 && name_ == r.name && unit.epsgIndex == r.unit && datum_.epsgIndex == r.datum &&
            authority_ == r.authority) {
            epsgIndex_ = row;
            break;
        }
    }
    return true;
}

bool CoordinateSystem::readProjectedGeographicWkt(const WktNode& geogcs) {
    geographicAuthority = wktAuthority(geogcs);
    const int32_t row = geographicAuthority.empty() ? -1 : findEpsgSystem(geographicAuthority);
    if (row >= 0) {
        const EpsgSystemRow& r = EpsgSystems[row];
        // The authority must name a geographic row without a base. A projected row such as
        // "EPSG::32633" fails here, with no second try through the elements.
        if (r.method != 1 || r.base >= 0)
            return false;
        datum_ = epsgDatum(r.datum);
        geographicName = r.name;
        geographicUnit = epsgUnit(r.unit);
        return true;
    }
    if (geogcs.children().empty())
        return false;
    geographicName = firstChildText(geogcs);
    if (!geogcs.hasChild("DATUM") || !readWktDatum(geogcs.child("DATUM"), datum_))
        return false;
    if (!readOptionalPrimeMeridian(geogcs, datum_.primeMeridian))
        return false;
    return readOptionalUnit(geogcs, geographicUnit, "EPSG::9102");
}

bool CoordinateSystem::readProjectedWkt(const WktNode& root) {
    if (!root.hasChild("GEOGCS") || !root.hasChild("PROJECTION"))
        return false;
    if (!readProjectedGeographicWkt(root.child("GEOGCS")))
        return false;
    // Only a UNIT directly under PROJCS counts. The one inside GEOGCS went to geographicUnit, so a
    // text with just that one gets metres here.
    if (!readOptionalUnit(root, unit, "EPSG::9001"))
        return false;

    const WktNode& projection = root.child("PROJECTION");
    if (projection.children().empty())
        return false;
    const int32_t m = methodOfProjection(firstChildText(projection), root);
    if (m < 0)
        return false;
    method = m;

    // Parameters may come in any order. A field the text doesn't name keeps the value the object
    // had before, so reusing an object carries old values over; of two equal names the later wins.
    for (const WktNode& c : root.children()) {
        if (c.kind() != WktNode::Text || c.text() != "PARAMETER")
            continue;
        if (c.children().size() < 2)
            return false;
        double* field = parameterField(*this, toLowerAscii(c.children()[0].text()));
        if (!field)
            return false;
        *field = c.children()[1].toDouble();
    }
    return true;
}

namespace {

// Names and order are fixed per method, so the same fields give the same text. A field its method
// doesn't list is missing from the text: MethodMercatorB writes no latitude of origin and no scale
// factor.
void appendParameters(WktNode& root, const CoordinateSystem& cs) {
    auto add = [&root](const char* name, double value) { root.appendNode(makeWktParameter(name, value)); };
    switch (cs.method) {
        case MethodPseudoMercator:
        case MethodCassiniSoldner:
            add("latitude_of_origin", cs.latitudeOfOrigin);
            add("central_meridian", cs.longitudeOfOrigin);
            break;
        case MethodMercatorB:
            add("standard_parallel_1", cs.standardParallel1);
            add("central_meridian", cs.longitudeOfOrigin);
            break;
        case MethodLambertConic2SP:
            add("latitude_of_origin", cs.latitudeOfOrigin);
            add("central_meridian", cs.longitudeOfOrigin);
            add("standard_parallel_1", cs.standardParallel1);
            add("standard_parallel_2", cs.standardParallel2);
            break;
        case MethodHotineA:
        case MethodHotineB:
            add("latitude_of_center", cs.latitudeOfOrigin);
            add("longitude_of_center", cs.longitudeOfOrigin);
            add("azimuth", cs.azimuth);
            add("recitified_grid_angle", cs.rectifiedGridAngle);  // the spelling stored files hold
            add("scale_factor", cs.scaleFactor);
            break;
        case MethodAlbersEqualArea:
            add("standard_parallel_1", cs.standardParallel1);
            add("standard_parallel_2", cs.standardParallel2);
            add("latitude_of_center", cs.latitudeOfOrigin);
            add("longitude_of_center", cs.longitudeOfOrigin);
            break;
        case MethodMercatorA:
        case MethodLambertConic1SP:
        case MethodTransverseMercator:
        case MethodTransverseMercatorSouth:
        case MethodObliqueStereographic:
        case MethodPolarStereographicA:
        case MethodLambertConicWest:
        case MethodPolarStereographicB:
        case MethodPolarStereographicC:
            add("latitude_of_origin", cs.latitudeOfOrigin);
            add("central_meridian", cs.longitudeOfOrigin);
            add("scale_factor", cs.scaleFactor);
            break;
        default:  // 3, 6: no projection name, no parameters
            // Returning instead of breaking also skips the false easting and northing below.
            return;
    }
    add("false_easting", cs.falseEasting);
    add("false_northing", cs.falseNorthing);
}

}  // namespace

std::string CoordinateSystem::toWkt() const {
    // Local systems must be taken out first: readLocalWkt gives them MethodNone, which the range
    // check below turns into an empty text.
    if (datum_.kind == Datum::Local) {
        WktNode root("LOCAL_CS");
        root.addChild(name_, true);
        root.appendNode(makeWktDatum(datum_));
        root.appendNode(makeWktUnit(unit));
        appendAuthority(root, authority_);
        return root.toString();
    }
    if (datum_.kind != Datum::Geodetic || method < MethodGeographic || method > MethodPolarStereographicC) {
        return std::string();
    }
    if (method == MethodGeographic) {
        WktNode root("GEOGCS");
        root.addChild(name_, true);
        root.appendNode(makeWktDatum(datum_));
        root.appendNode(makeWktPrimeMeridian(datum_.primeMeridian));
        root.appendNode(makeWktUnit(unit));
        appendAuthority(root, authority_);
        return root.toString();
    }
    // A projected system has two units: geographicUnit for the nested GEOGCS and unit for the
    // outer coordinates. The base system's name and authority likewise come from their own fields,
    // not from name_ and authority_.
    WktNode geogcs("GEOGCS");
    geogcs.addChild(geographicName, true);
    geogcs.appendNode(makeWktDatum(datum_));
    geogcs.appendNode(makeWktPrimeMeridian(datum_.primeMeridian));
    geogcs.appendNode(makeWktUnit(geographicUnit));
    appendAuthority(geogcs, geographicAuthority);

    WktNode root("PROJCS");
    root.addChild(name_, true);
    root.appendNode(std::move(geogcs));
    root.appendNode(makeWktProjection(method));
    appendParameters(root, *this);
    root.appendNode(makeWktUnit(unit));
    appendAuthority(root, authority_);
    return root.toString();
}
