/*
 * Keeps photo properties as text under grouped keys and derives pixel sizes and a starting camera
 * calibration from them. Import runs from setFromImageInfo, which stores the image size, into
 * setExifTags, which copies plain tags and converts resolutions and GPS values to one fixed form.
 * The getters parse the stored text anew on each call and cache nothing, so a changed key shows in
 * the next result. Missing numbers read as 0, and the derivations take 0 as "not known" when they
 * choose between formulas.
 */
#include "document/photos/metadata.h"

#include <cmath>
#include <iterator>
#include <vector>

#include "document/photos/file_utils.h"
#include "foundation/image_properties.h"

namespace {

// Keys that are both written and read here are named once, so that a setter and its getter cannot
// drift apart; a mistyped key would simply read as missing.
const char* const kImageWidth = "File/ImageWidth";
const char* const kImageHeight = "File/ImageHeight";
const char* const kFocalLength = "Exif/FocalLength";
const char* const kFocalLength35 = "Exif/FocalLengthIn35mmFilm";
const char* const kFocalPlaneX = "Exif/FocalPlaneXResolution";
const char* const kFocalPlaneY = "Exif/FocalPlaneYResolution";

// Tags copied as their plain text form, in this order.
struct PlainTag {
    int32_t code;
    const char* key;
};
const PlainTag kExifTags[] = {
    {ImageKey::Make, "Exif/Make"},
    {ImageKey::Model, "Exif/Model"},
    {ImageKey::Software, "Exif/Software"},
    {ImageKey::DateTime, "Exif/DateTime"},
    {ImageKey::Artist, "Exif/Artist"},
    {ImageKey::ExposureTime, "Exif/ExposureTime"},
    {ImageKey::DateTimeOriginal, "Exif/DateTimeOriginal"},
    {ImageKey::ShutterSpeedValue, "Exif/ShutterSpeedValue"},
    {ImageKey::ApertureValue, "Exif/ApertureValue"},
    {ImageKey::FNumber, "Exif/FNumber"},
    {ImageKey::FocalLength, kFocalLength},
    {ImageKey::Orientation, "Exif/Orientation"},
    {ImageKey::ISOSpeedRatings, "Exif/ISOSpeedRatings"},
    {ImageKey::FocalLengthIn35mmFilm, kFocalLength35},
};
// MPF attribute tags 0xB101 and 0xB205..0xB20D.
const PlainTag kMpfTags[] = {
    {128, "MPF/IndividualNum"},      {133, "MPF/ConvergenceAngle"}, {134, "MPF/BaselineLength"},
    {135, "MPF/VerticalDivergence"}, {136, "MPF/AxisDistanceX"},    {137, "MPF/AxisDistanceY"},
    {138, "MPF/AxisDistanceZ"},      {139, "MPF/YawAngle"},         {140, "MPF/PitchAngle"},
    {141, "MPF/RollAngle"},
};

// Null tells an absent tag from one that is present with the value 0. The pointer refers into the
// caller's map and holds only while that entry exists.
const TypedValue* findProperty(const ImageProperties& properties, int32_t code) {
    const auto it = properties.find(code);
    return it == properties.end() ? nullptr : &it->second;
}

// Degrees, minutes, seconds to signed degrees; only a full triple counts.
void setCoordinate(MetaData& meta, const ImageProperties& properties, int32_t code, int32_t refCode,
                   const char* negativeRef, const char* key) {
    const TypedValue* value = findProperty(properties, code);
    if (!value)
        return;
    const std::vector<double> dms = value->toDoubleVector();
    if (dms.size() != 3)
        return;
    // For example 52, 30, 36 gives 30 / 60 + 52 + 36 / 3600 = 52.51. The sign comes from the
    // separate reference tag: "S" for a latitude turns it into -52.51, while other text leaves it
    // positive.
    double degrees = (dms[1] / 60.0 + dms[0]) + dms[2] / 3600.0;
    if (imageProperty(properties, refCode, TypedValue()).toString() == negativeRef)
        degrees = -degrees;
    meta.setValue(key, doubleToString(degrees));
}

}  // namespace

// The default stands in only for a missing key. A key stored with empty text returns that empty
// text.
std::string MetaData::value(const std::string& key, const std::string& def) const {
    const auto it = values_.find(key);
    return it == values_.end() ? def : it->second;
}

bool MetaData::contains(const std::string& key) const {
    return values_.count(key) != 0;
}

void MetaData::setValue(const std::string& key, const std::string& value) {
    values_[key] = value;
}

void MetaData::remove(const std::string& key) {
    values_.erase(key);
}

void MetaData::clear() {
    values_.clear();
}

// The slash belongs to the prefix, so the group "Exif" does not match a key such as "Exif2/Make".
bool MetaData::hasGroup(const std::string& group) const {
    const std::string prefix = group + "/";
    // Keys with the prefix sort together, starting at the first key not below it.
    const auto it = values_.lower_bound(prefix);
    // lower_bound may land on a later group: with no MPF keys it can stop at "System/FileSize", so
    // the prefix has to be compared as well.
    return it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

void MetaData::removeGroup(const std::string& group) {
    const std::string prefix = group + "/";
    auto it = values_.lower_bound(prefix);
    // erase returns the entry after the removed one, which keeps the iterator valid. The loop may
    // stop at the first other key because the group's keys are adjacent.
    while (it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0)
        it = values_.erase(it);
}

uint64_t MetaData::size() const {
    return values_.size();
}

std::pair<std::string, std::string> MetaData::itemAt(uint64_t index) const {
    if (index >= values_.size())
        return {};
    // Map iterators move one entry at a time, so the cost grows with the index and a loop over all
    // indices is quadratic. The check above must come first, as stepping past the end is
    // undefined.
    const auto it = std::next(values_.begin(), static_cast<std::ptrdiff_t>(index));
    return {it->first, it->second};
}

std::shared_ptr<MetaData> MetaData::clone() const {
    auto copy = std::make_shared<MetaData>();
    // The new object gets its own map, so later changes to either one do not reach the other.
    copy->values_ = values_;
    return copy;
}

uint64_t MetaData::imageWidth() const {
    return parseInt64(value(kImageWidth, intToString(0)));
}

uint64_t MetaData::imageHeight() const {
    return parseInt64(value(kImageHeight, intToString(0)));
}

void MetaData::setImageWidth(int32_t width) {
    setValue(kImageWidth, intToString(width));
}

void MetaData::setImageHeight(int32_t height) {
    setValue(kImageHeight, intToString(height));
}

double MetaData::focalLength() const {
    return parseDouble(value(kFocalLength, intToString(0)));
}

std::pair<double, double> MetaData::pixelSize() const {
    const int32_t width = static_cast<int32_t>(imageWidth());
    const int32_t height = static_cast<int32_t>(imageHeight());
    const double rx = parseDouble(value(kFocalPlaneX, intToString(0)));
    const double ry = parseDouble(value(kFocalPlaneY, intToString(0)));
    const double f = parseDouble(value(kFocalLength, intToString(0)));
    const double f35 = parseDouble(value(kFocalLength35, intToString(0)));

    // Both resolutions are needed here; with only one, the 35 mm rule below is tried instead.
    if (rx > 0 && ry > 0) {
        double x = 1.0 / rx;
        double y = 1.0 / ry;
        const double mean = (x + y) * 0.5;
        // Sides that differ by less than 5 % of their mean are taken as a square pixel.
        // Resolutions 250 and 240 give 0.004 and 0.004167 mm, a difference of 0.000167 under the
        // limit of 0.000204, so both become 0.004083. With 250 and 200 the sides stay apart.
        if (mean * 0.05 > std::fabs(x - y))
            x = y = mean;
        return {x, y};
    }
    // The casts come before the products because a large image would overflow 32 bits: 50000 *
    // 50000 is 2.5e9.
    const double diagonal =
        std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
    // Without an image size the diagonal rule would give an infinite pixel size.
    if (f > 0 && f35 > 0 && diagonal > 0) {
        // sqrt(1872) is the diagonal of a 36 x 24 mm frame. For 6000 x 4000 pixels the image
        // diagonal is 7211.1, so f = 25 with a 35 mm equivalent of 50 gives 25 / (7211.1 * 50 /
        // 43.267) = 0.003 mm.
        const double size = f / (diagonal * f35 / std::sqrt(1872.0));
        return {size, size};
    }
    return {0.0, 0.0};
}

// Tests presence only, not the values: a stored "0" counts here although pixelSize would pass over
// it.
bool MetaData::hasFocalInfo() const {
    if (contains(kFocalLength) && contains(kFocalPlaneX) && contains(kFocalPlaneY))
        return true;
    return contains(kFocalLength35);
}

namespace {

// Principal-point shifts of the two stereo models are empirical fits in the lens's focal length
// (mm); d is the lens position between its 6.3 mm and 18.9 mm ends mapped onto 2..6.5.
double stereoLensPosition(float f) {
    // A focal length of 12.6 mm, midway, gives 4.25. Values beyond the two ends are extrapolated,
    // not clamped.
    return (f - 6.3) * 4.5 / (18.9 - 6.3) + 2.0;
}

double degreesToRadians(double degrees) {
    return degrees * M_PI / 180.0;
}

}  // namespace

// The first matching rule decides the focal length: stereo model, then focal-plane resolution,
// then 35 mm equivalent. Keys are read with an empty default, which parses to 0.
Calibration MetaData::initialCalibration() const {
    const float f = parseFloat(value(kFocalLength, ""));
    const float f35 = parseFloat(value(kFocalLength35, ""));
    float rx = parseFloat(value(kFocalPlaneX, ""));
    float ry = parseFloat(value(kFocalPlaneY, ""));
    const int32_t unit = parseInt(value("Exif/FocalPlaneResolutionUnit", ""));
    // setExifTags stores resolutions already per millimetre and writes no unit key, so its values
    // pass unchanged. Storing the unit there as well would convert them twice. With unit 2, 2540
    // pixels per inch become 100 per millimetre.
    if (unit == 2) {
        rx = static_cast<float>(rx / 25.4);
        ry = static_cast<float>(ry / 25.4);
    } else if (unit == 3) {
        rx /= 10.0f;
        ry /= 10.0f;
    }
    const int32_t w = static_cast<int32_t>(imageWidth());
    const int32_t h = static_cast<int32_t>(imageHeight());
    const double resolution = (ry + rx) * 0.5;  // pixels per millimetre

    Calibration c;
    c.type = Calibration::Frame;
    // A negative size is cut to 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    c.width = static_cast<uint64_t>(w > 0 ? w : 0);
    c.height = static_cast<uint64_t>(h > 0 ? h : 0);
    c.distortionLimit = 1e9;
    c.cx = w * 0.5;
    c.cy = h * 0.5;

    const std::string model = value("Exif/Model", "");
    const int32_t view = parseInt(value("MPF/IndividualNum", ""));
    // The stored angle is in degrees, while atan and tan below work in radians.
    const double convergence = degreesToRadians(parseDouble(value("MPF/ConvergenceAngle", "")));
    double focal;
    if (model == "FinePix REAL 3D W1") {
        focal = (1.59 * f - 2.9) * resolution;
        const double angle = std::atan(0.077 / stereoLensPosition(f));
        // In pixels: f = 6.3 gives 75.663 - 58.747 = 16.916. Both views get this offset and view 2
        // also the angle term; any other view number keeps the image middle.
        const double offset = 12.01 * f - 58.747;
        if (view == 1)
            c.cx = w * 0.5 + offset;
        else if (view == 2)
            c.cx = w * 0.5 + (angle - convergence) * focal + offset;
    } else if (model == "FinePix REAL 3D W3") {
        focal = (1.3559 * f - 1.25067) * resolution;
        // Here the shift is split evenly in opposite directions, so the two principal points end
        // up t * focal apart.
        const double t = std::tan(std::atan(0.075 / stereoLensPosition(f)) - convergence);
        if (view == 1)
            c.cx = w * 0.5 - 0.5 * t * focal;
        else if (view == 2)
            c.cx = w * 0.5 + 0.5 * t * focal;
    } else if (f > 0 && rx > 0 && ry > 0) {
        // Millimetres times pixels per millimetre give pixels: f = 5 with both resolutions at 250
        // yields 1250. Unequal resolutions are averaged, since fx and fy share one value.
        focal = (ry * f + rx * f) * 0.5;
    } else {
        // The 35 mm frame's diagonal is sqrt(1872) mm.
        const double diagonal = std::sqrt(static_cast<double>(h) * h + static_cast<double>(w) * w);
        // For 6000 x 4000 pixels and 50 mm this gives 7211.1 * 50 / 43.267, about 8333 pixels.
        // Without an image size the result is 0.
        focal = diagonal * (f35 > 0 ? f35 : 50.0) / std::sqrt(1872.0);
    }
    c.fx = focal;
    c.fy = focal;
    return c;
}

void MetaData::setExifTags(const ImageProperties& properties) {
    // Tags missing from the image leave earlier values in place, so repeated calls merge rather
    // than replace.
    for (const PlainTag& tag : kExifTags) {
        if (const TypedValue* value = findProperty(properties, tag.code))
            setValue(tag.key, value->toString());
    }

    // Focal-plane resolutions in pixels per millimetre; the unit is not kept.
    double rx = imageProperty(properties, ImageKey::FocalPlaneXResolution, TypedValue()).toDouble();
    double ry = imageProperty(properties, ImageKey::FocalPlaneYResolution, TypedValue()).toDouble();
    const int32_t unit = imageProperty(properties, ImageKey::FocalPlaneResolutionUnit, TypedValue()).toInt();
    if (unit == 2) {
        rx /= 25.4;
        ry /= 25.4;
    } else if (unit == 3) {
        rx /= 10.0;
        ry /= 10.0;
    }
    // A zero is not stored, because hasFocalInfo would count the key as present.
    if (rx != 0)
        setValue(kFocalPlaneX, doubleToString(rx));
    if (ry != 0)
        setValue(kFocalPlaneY, doubleToString(ry));

    for (const PlainTag& tag : kMpfTags) {
        if (const TypedValue* value = findProperty(properties, tag.code))
            setValue(tag.key, value->toString());
    }

    setCoordinate(*this, properties, ImageKey::GPSLatitude, ImageKey::GPSLatitudeRef, "S",
                  "Exif/GPSLatitude");
    setCoordinate(*this, properties, ImageKey::GPSLongitude, ImageKey::GPSLongitudeRef, "W",
                  "Exif/GPSLongitude");
    if (const TypedValue* altitude = findProperty(properties, ImageKey::GPSAltitude)) {
        double metres = altitude->toDouble();
        // Exif stores altitude without a sign, and reference 1 means below sea level: 12.5 is then
        // kept as "-12.5".
        if (imageProperty(properties, ImageKey::GPSAltitudeRef, TypedValue()).toInt() == 1)
            metres = -metres;
        setValue("Exif/GPSAltitude", doubleToString(metres));
    }
}

void MetaData::setFromImageInfo(const ImageInfo& info) {
    // A width or height of 0 means unknown and must not overwrite a size set before.
    if (info.width != 0)
        setImageWidth(static_cast<int32_t>(info.width));
    if (info.height != 0)
        setImageHeight(static_cast<int32_t>(info.height));
    setExifTags(info.properties);
}

// There is no check for 0 here: a default FileInfo replaces an earlier size with "0".
void MetaData::setFileInfo(const FileInfo& info) {
    setValue("System/FileSize", uint64ToString(info.size));
    setValue("System/FileModifyDate", info.modified.toString());
}
