// The readable summary the coordinate system dialog shows.

#include <locale>
#include <sstream>

#include "crs/coordinate_system.h"

namespace {

// One printed parameter. The pointer to member names a field and not a value, so a single shared
// table serves every system, and the number is read from the object being described.
struct ParameterLine {
    const char* label;
    double CoordinateSystem::*field;
};

// The lines print in the order they are stored, so the order in the table is part of the text.
struct MethodBlock {
    int32_t method;
    const char* name;
    std::vector<ParameterLine> lines;
};

// One field goes by several labels, as the wording depends on the method: latitudeOfOrigin prints
// as the latitude of the natural origin, the false origin, the projection centre or the standard
// parallel.
std::vector<MethodBlock> buildMethodBlocks() {
    using CS = CoordinateSystem;
    const ParameterLine latNatural{"Latitude of natural origin", &CS::latitudeOfOrigin};
    const ParameterLine lonNatural{"Longitude of natural origin", &CS::longitudeOfOrigin};
    const ParameterLine scaleNatural{"Scale factor at natural origin", &CS::scaleFactor};
    const ParameterLine fe{"False easting", &CS::falseEasting};
    const ParameterLine fn{"False northing", &CS::falseNorthing};
    const ParameterLine latFalse{"Latitude of false origin", &CS::latitudeOfOrigin};
    const ParameterLine lonFalse{"Longitude of false origin", &CS::longitudeOfOrigin};
    const ParameterLine eastingFalse{"Easting at false origin", &CS::falseEasting};
    const ParameterLine northingFalse{"Northing at false origin", &CS::falseNorthing};
    // The wording differs by method and is kept apart on purpose of the exact text: Lambert 2SP
    // and Albers print "of false origin", Mercator C and Polar Stereographic C print "at false
    // origin".
    const ParameterLine eastingOfFalse{"Easting of false origin", &CS::falseEasting};
    const ParameterLine northingOfFalse{"Northing of false origin", &CS::falseNorthing};
    const ParameterLine parallel1{"Latitude of first standard parallel", &CS::standardParallel1};
    const ParameterLine parallel2{"Latitude of second standard parallel", &CS::standardParallel2};
    // Same field as parallel1, but the Mercator variants print "1st" where the conic methods print
    // "first".
    const ParameterLine mercatorParallel{"Latitude of 1st standard parallel", &CS::standardParallel1};
    // The polar variants B and C keep their standard parallel in latitudeOfOrigin, not in
    // standardParallel1; EPSG::2985 prints -67 from there.
    const ParameterLine latStandard{"Latitude of standard parallel", &CS::latitudeOfOrigin};
    const ParameterLine lonOrigin{"Longitude of origin", &CS::longitudeOfOrigin};
    const std::vector<ParameterLine> natural{latNatural, lonNatural, fe, fn};
    const std::vector<ParameterLine> naturalScaled{latNatural, lonNatural, scaleNatural, fe, fn};
    const std::vector<ParameterLine> hotine{{"Latitude of projection centre", &CS::latitudeOfOrigin},
                                            {"Longitude of projection centre", &CS::longitudeOfOrigin},
                                            {"Azimuth of initial line", &CS::azimuth},
                                            {"Angle from Rectified to Skew Grid", &CS::rectifiedGridAngle},
                                            {"Scale factor on initial line", &CS::scaleFactor}};
    // Variants A and B share the five lines above and differ in the labels of the last two, so
    // each extends its own copy.
    std::vector<ParameterLine> hotineA = hotine, hotineB = hotine;
    hotineA.insert(hotineA.end(), {fe, fn});
    hotineB.insert(hotineB.end(), {{"Easting at projection centre", &CS::falseEasting},
                                   {"Northing at projection centre", &CS::falseNorthing}});
    return {
        {MethodPseudoMercator, "Popular Visualisation Pseudo Mercator", natural},
        {MethodMercatorSpherical, "Mercator (Spherical)", natural},
        {MethodMercatorA, "Mercator (variant A)", naturalScaled},
        {MethodMercatorB, "Mercator (variant B)", {mercatorParallel, lonNatural, fe, fn}},
        {MethodMercatorC,
         "Mercator (variant C)",
         {mercatorParallel, lonNatural, latFalse, eastingFalse, northingFalse}},
        {MethodLambertConic1SP, "Lambert Conic Conformal (1SP)", naturalScaled},
        {MethodLambertConic2SP,
         "Lambert Conic Conformal (2SP)",
         {latFalse, lonFalse, parallel1, parallel2, eastingOfFalse, northingOfFalse}},
        {MethodCassiniSoldner, "Cassini-Soldner", natural},
        // The only block that capitalises "Easting" and "Northing".
        {MethodTransverseMercator,
         "Transverse Mercator",
         {latNatural,
          lonNatural,
          scaleNatural,
          {"False Easting", &CS::falseEasting},
          {"False Northing", &CS::falseNorthing}}},
        {MethodTransverseMercatorSouth, "Transverse Mercator (South Oriented)", naturalScaled},
        {MethodObliqueStereographic, "Oblique Stereographic", naturalScaled},
        {MethodPolarStereographicA, "Polar Stereographic (variant A)", naturalScaled},
        {MethodHotineA, "Hotine Oblique Mercator (variant A)", hotineA},
        {MethodHotineB, "Hotine Oblique Mercator (variant B)", hotineB},
        {MethodAlbersEqualArea,
         "Albers Equal Area",
         {parallel1, parallel2, latFalse, lonFalse, eastingOfFalse, northingOfFalse}},
        {MethodLambertConicWest, "Lambert Conic Conformal (West)", naturalScaled},
        {MethodPolarStereographicB, "Polar Stereographic (variant B)", {latStandard, lonOrigin, fe, fn}},
        {MethodPolarStereographicC,
         "Polar Stereographic (variant C)",
         {latStandard, lonOrigin, eastingFalse, northingFalse}},
    };
}

// Built on the first call and kept until the program ends, so the returned reference stays valid;
// C++ makes the initialisation of a local static safe across threads.
const std::vector<MethodBlock>& methodBlocks() {
    static const std::vector<MethodBlock> blocks = buildMethodBlocks();
    return blocks;
}

// A name with " (authority)" when there is one, and the line end.
void writeNamed(std::ostream& out, const char* label, const std::string& name, const std::string& authority) {
    out << label << name;
    // Without an authority the parentheses go too, as in "Local Datum: Local Datum".
    if (!authority.empty())
        out << " (" << authority << ")";
    out << '\n';
}

}  // namespace

// Writes the system, its method and base system if projected, then the datum, then the units. Each
// part tests its own condition, so a system may show some parts and not others.
std::string CoordinateSystem::description() const {
    if (!isValid())
        return std::string();
    std::ostringstream out;
    // A new stream takes the global locale, which could print a decimal comma or group digits. The
    // precision stays at the default six significant digits: 500000 prints in full, 2600000 as
    // 2.6e+06.
    out.imbue(std::locale::classic());
    if (isProjected()) {
        writeNamed(out, "Projected Coordinate System: ", name_, authority_);
        // A method without an entry matches nothing and adds no lines, while the system and base
        // names around the loop still print.
        for (const MethodBlock& block : methodBlocks()) {
            if (block.method != method)
                continue;
            out << "Projection Method: " << block.name << '\n';
            // Values print as stored, with no conversion and no unit beside them.
            for (const ParameterLine& line : block.lines)
                out << "    " << line.label << ": " << this->*line.field << '\n';
        }
        writeNamed(out, "Geographic Coordinate System: ", geographicName, geographicAuthority);
    } else if (isGeographic()) {
        writeNamed(out, "Geographic Coordinate System: ", name_, authority_);
    } else if (isLocal()) {
        writeNamed(out, "Local Coordinate System: ", name_, authority_);
    }
    // Depends on the kind of datum and not on the kind of system, so a system that is neither
    // projected, geographic nor local still gets its datum lines.
    if (datum_.kind == Datum::Geodetic) {
        writeNamed(out, "Geodetic Datum: ", datum_.name, datum_.authority);
        writeNamed(out, "Ellipsoid: ", datum_.ellipsoid.name, datum_.ellipsoid.authority);
        writeNamed(out, "Prime Meridian: ", datum_.primeMeridian.name, datum_.primeMeridian.authority);
    } else if (datum_.kind == Datum::Local) {
        writeNamed(out, "Local Datum: ", datum_.name, datum_.authority);
    }
    // For a projected system this is the unit of its coordinates; the angular unit of the base
    // system, geographicUnit, is not printed.
    if (isGeographic()) {
        writeNamed(out, "Angular Units: ", unit.name, unit.authority);
    } else if (isProjected() || isLocal()) {
        writeNamed(out, "Linear Units: ", unit.name, unit.authority);
    }
    return out.str();
}
