// GeoTIFF GeoKeys of a coordinate system (GeoTIFF 1.0: key directory
// version 1, revision 1.0).

#include "crs/coordinate_system.h"

namespace {

// GeoKey ids.
enum GeoKey : uint16_t {
    GTModelType = 1024,
    GTRasterType = 1025,
    GeographicType = 2048,
    GeogCitation = 2049,
    GeogGeodeticDatum = 2050,
    GeogPrimeMeridian = 2051,
    GeogLinearUnits = 2052,
    GeogLinearUnitSize = 2053,
    GeogAngularUnits = 2054,
    GeogAngularUnitSize = 2055,
    GeogEllipsoid = 2056,
    GeogSemiMajorAxis = 2057,
    GeogInvFlattening = 2059,
    GeogPrimeMeridianLong = 2061,
    ProjectedCSType = 3072,
    PCSCitation = 3073,
    Projection = 3074,
    ProjCoordTrans = 3075,
    ProjLinearUnits = 3076,
    ProjLinearUnitSize = 3077,
    ProjStdParallel1 = 3078,
    ProjStdParallel2 = 3079,
    ProjNatOriginLong = 3080,
    ProjNatOriginLat = 3081,
    ProjFalseEasting = 3082,
    ProjFalseNorthing = 3083,
    ProjFalseOriginLong = 3084,
    ProjFalseOriginLat = 3085,
    ProjFalseOriginEasting = 3086,
    ProjFalseOriginNorthing = 3087,
    ProjCenterLong = 3088,
    ProjCenterLat = 3089,
    ProjCenterEasting = 3090,
    ProjCenterNorthing = 3091,
    ProjScaleAtNatOrigin = 3092,
    ProjScaleAtCenter = 3093,
    ProjAzimuthAngle = 3094,
    ProjRectifiedGridAngle = 3096,
    VerticalUnits = 4099,
};

// TIFF tag numbers of the two parameter arrays. An entry whose location field holds one of them
// keeps an index into that array in its last field instead of the value itself.
constexpr uint16_t kDoubleParams = 34736;
constexpr uint16_t kAsciiParams = 34737;
constexpr uint16_t kMetre = 9001;

// Collects directory entries of four shorts each: key, location, count, value or index. Entries
// stay in the order they are added and are not sorted here, while GeoTIFF requires ascending key
// ids, so callers must add keys in ascending order. The double and text arrays belong to the
// caller, must outlive this object, and have to start empty if the indexes are to count from 0.
class KeyDirectory {
public:
    KeyDirectory(std::vector<double>& doubles, std::string& ascii) : doubles_(doubles), ascii_(ascii) {}

    // A short value; codes above the 16-bit range cannot be GeoTIFF codes and
    // read as user-defined.
    void addShort(uint16_t key, int32_t value) {
        // 102100 or -1 becomes 32767, while 0 and 32767 pass through unchanged.
        const uint16_t v = value >= 0 && value <= 0xFFFF ? static_cast<uint16_t>(value) : 32767;
        // Location 0 marks the value as stored in the entry itself, with a count of 1.
        entries_.insert(entries_.end(), {key, 0, 1, v});
    }
    void addDouble(uint16_t key, double value) {
        // The index is the array size before the push, so it must be taken first: the first double
        // gets index 0, the second 1.
        entries_.insert(entries_.end(), {key, kDoubleParams, 1, static_cast<uint16_t>(doubles_.size())});
        doubles_.push_back(value);
    }
    void addAscii(uint16_t key, const std::string& text) {
        // The count includes the closing '|', and the offset is taken before the text is appended.
        // For example, "WGS 84" as the first text gives count 7 and offset 0, and the next text
        // starts at 7.
        entries_.insert(entries_.end(), {key, kAsciiParams, static_cast<uint16_t>(text.size() + 1),
                                         static_cast<uint16_t>(ascii_.size())});
        ascii_ += text;
        ascii_ += '|';
    }

    // Header (version 1, revision 1.0, entry count), then the entries.
    std::vector<uint16_t> keys() const {
        // The entry count is known only once all keys are added, so the header is built here. Six
        // entries give 4 + 24 = 28 shorts.
        std::vector<uint16_t> out = {1, 1, 0, static_cast<uint16_t>(entries_.size() / 4)};
        out.insert(out.end(), entries_.begin(), entries_.end());
        return out;
    }

private:
    std::vector<uint16_t> entries_;
    std::vector<double>& doubles_;
    std::string& ascii_;
};

// ProjCoordTransGeoKey of each method, 32767 (user-defined) for the Mercator
// family and unknown codes.
uint16_t coordinateTransformation(int32_t method) {
    // Several methods share one code, so where their parameters differ addProjectionParameters has
    // to look at the method again.
    switch (method) {
        case MethodLambertConic1SP:
        case MethodLambertConicWest:
            return 9;
        case MethodTransverseMercator:
            return 1;
        case MethodTransverseMercatorSouth:
            return 27;
        case MethodObliqueStereographic:
            return 16;
        case MethodPolarStereographicA:
        case MethodPolarStereographicB:
        case MethodPolarStereographicC:
            return 15;
        case MethodLambertConic2SP:
            return 8;
        case MethodAlbersEqualArea:
            return 11;
        case MethodCassiniSoldner:
            return 18;
        case MethodHotineA:
        case MethodHotineB:
            return 3;
        default:
            return 32767;
    }
}

// The projection parameters of a user-defined projected system: angles as
// stored, false easting and northing in metres.
void addProjectionParameters(KeyDirectory& dir, const CoordinateSystem& cs) {
    // A unit factor of 0 counts as 1 and leaves the offsets as stored. With a factor of 0.3048, a
    // false easting of 1000000 is written as 304800.
    const double u = cs.unit.factor != 0 ? cs.unit.factor : 1.0;
    const double fe = cs.falseEasting * u, fn = cs.falseNorthing * u;
    // Grouped by transformation code because methods with the same code share a parameter set.
    // Within each case the keys are added in ascending id order.
    switch (coordinateTransformation(cs.method)) {
        case 9:
        case 1:
        case 27:
        case 16:
        case 15:
        case 18:
            dir.addDouble(ProjNatOriginLong, cs.longitudeOfOrigin);
            dir.addDouble(ProjNatOriginLat, cs.latitudeOfOrigin);
            dir.addDouble(ProjFalseEasting, fe);
            dir.addDouble(ProjFalseNorthing, fn);
            // Cassini-Soldner has no scale factor among its parameters.
            if (cs.method != MethodCassiniSoldner)
                dir.addDouble(ProjScaleAtNatOrigin, cs.scaleFactor);
            break;
        case 8:
        case 11:
            dir.addDouble(ProjStdParallel1, cs.standardParallel1);
            dir.addDouble(ProjStdParallel2, cs.standardParallel2);
            dir.addDouble(ProjFalseOriginLong, cs.longitudeOfOrigin);
            dir.addDouble(ProjFalseOriginLat, cs.latitudeOfOrigin);
            dir.addDouble(ProjFalseOriginEasting, fe);
            dir.addDouble(ProjFalseOriginNorthing, fn);
            break;
        case 3:
            // Variant A gives its false coordinates under the plain false easting and northing
            // keys, variant B under the centre keys. The two tests stand on either side of the
            // centre position because 3082 and 3083 sort before 3088, and 3090 and 3091 after
            // 3089.
            if (cs.method == MethodHotineA) {
                dir.addDouble(ProjFalseEasting, fe);
                dir.addDouble(ProjFalseNorthing, fn);
            }
            dir.addDouble(ProjCenterLong, cs.longitudeOfOrigin);
            dir.addDouble(ProjCenterLat, cs.latitudeOfOrigin);
            if (cs.method == MethodHotineB) {
                dir.addDouble(ProjCenterEasting, fe);
                dir.addDouble(ProjCenterNorthing, fn);
            }
            dir.addDouble(ProjScaleAtCenter, cs.scaleFactor);
            dir.addDouble(ProjAzimuthAngle, cs.azimuth);
            dir.addDouble(ProjRectifiedGridAngle, cs.rectifiedGridAngle);
            break;
        // A method without a transformation code arrives here as 32767 and gets no projection
        // parameters.
        default:
            break;
    }
}

}  // namespace

// Replaces all three outputs and returns true. For a system that is neither geographic nor
// projected it returns false before touching any of them. The blocks below run in ascending key
// order, which the directory relies on.
bool CoordinateSystem::toGeoTiffKeys(std::vector<uint16_t>& keys, std::vector<double>& doubles,
                                     std::string& ascii) const {
    if (!isGeographic() && !isProjected())
        return false;
    doubles.clear();
    ascii.clear();
    KeyDirectory dir(doubles, ascii);
    const bool geographic = isGeographic();
    // The geographic part: the system itself, or the base of a projected one.
    const std::string& gAuthority = geographic ? authority_ : geographicAuthority;
    const std::string& gName = geographic ? name_ : geographicName;
    const Unit& gUnit = geographic ? unit : geographicUnit;
    const int32_t gcode = epsgCodeFromAuthority(gAuthority);
    const int32_t pcode = epsgCodeFromAuthority(authority_);

    dir.addShort(GTModelType, geographic ? 2 : 1);
    dir.addShort(GTRasterType, 1);  // pixel is area
    // A projected system with its own code implies its base, so the geographic keys are written
    // only for a geographic system or a user-defined projected one.
    if (geographic || pcode == kUserDefinedCode) {
        dir.addShort(GeographicType, gcode);
        dir.addAscii(GeogCitation, gName);
        // Without a code for the geographic system, its datum, prime meridian, angular unit and
        // ellipsoid are spelled out, with sizes and axes as doubles.
        if (gcode == kUserDefinedCode) {
            dir.addShort(GeogGeodeticDatum, epsgCodeFromAuthority(datum_.authority));
            dir.addShort(GeogPrimeMeridian, epsgCodeFromAuthority(datum_.primeMeridian.authority));
            dir.addShort(GeogLinearUnits, kMetre);
            dir.addDouble(GeogLinearUnitSize, 1.0);
            dir.addShort(GeogAngularUnits, epsgCodeFromAuthority(gUnit.authority));
            dir.addDouble(GeogAngularUnitSize, gUnit.factor);
            dir.addShort(GeogEllipsoid, epsgCodeFromAuthority(datum_.ellipsoid.authority));
            dir.addDouble(GeogSemiMajorAxis, datum_.ellipsoid.semiMajorAxis);
            dir.addDouble(GeogInvFlattening, datum_.ellipsoid.inverseFlattening);
            dir.addDouble(GeogPrimeMeridianLong, datum_.primeMeridian.longitude);
        } else {
            dir.addShort(GeogAngularUnits, epsgCodeFromAuthority(gUnit.authority));
        }
    }
    const int32_t unitCode = epsgCodeFromAuthority(unit.authority);
    if (!geographic) {
        dir.addShort(ProjectedCSType, pcode);
        dir.addAscii(PCSCitation, name_);
        // A known code already defines the projection, so only the unit follows. With a known unit
        // too, the directory holds six entries and the double array stays empty.
        if (pcode != kUserDefinedCode) {
            dir.addShort(ProjLinearUnits, unitCode);
        } else {
            dir.addShort(Projection, kUserDefinedCode);
            dir.addShort(ProjCoordTrans, coordinateTransformation(method));
            dir.addShort(ProjLinearUnits, unitCode);
            dir.addDouble(ProjLinearUnitSize, unit.factor);
            addProjectionParameters(dir, *this);
        }
    }
    // A geographic system's own unit is angular and cannot measure heights, so metres are written.
    // A projected system reuses its horizontal unit, and the key is left out when that unit has no
    // code.
    if (geographic) {
        dir.addShort(VerticalUnits, kMetre);
    } else if (unitCode != kUserDefinedCode) {
        dir.addShort(VerticalUnits, unitCode);
    }
    keys = dir.keys();
    return true;
}
