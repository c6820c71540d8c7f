/*
 * Pins down how the metadata map turns camera data into text entries and turns those entries back
 * into numbers. Tests with tables of cases give each case a new map, fill it, and compare the
 * outcome with hand-derived figures, printing the case name on a mismatch. Two conversions feed
 * one another: Exif properties become strings with resolutions per millimetre and decimal degrees,
 * and the pixel size and starting calibration are then worked out from such strings. The rest
 * covers key and group rules, lenient number parsing, and file facts. No state is shared between
 * tests.
 */
#include "document/photos/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "document/photos/file_utils.h"
#include "foundation/image_properties.h"

namespace {

// Walks the map by index into a std::map, so that a comparison with an expected map fails on an
// extra key as well as on a missing or changed one. A key delivered twice would keep its first
// value, because insert does not overwrite.
std::map<std::string, std::string> entries(const MetaData& meta) {
    std::map<std::string, std::string> result;
    for (uint64_t i = 0; i < meta.size(); ++i)
        result.insert(meta.itemAt(i));
    return result;
}

// What the Exif reader stores for a typical camera file: rationals as doubles,
// texts as strings, GPS coordinates as degree/minute/second triples.
ImageProperties cameraProperties() {
    ImageProperties p;
    p[ImageKey::ImageDescription] = TypedValue::fromString("not copied");
    p[ImageKey::Make] = TypedValue::fromString("Velmo");
    // The trailing space is deliberate input: the expected text keeps it, so strings must pass
    // through untrimmed.
    p[ImageKey::Model] = TypedValue::fromString("V100 ");
    p[ImageKey::Orientation] = TypedValue::fromUInt16(6);
    p[ImageKey::ExposureTime] = TypedValue::fromDouble(1.0 / 60.0);
    p[ImageKey::FNumber] = TypedValue::fromDouble(28.0 / 10.0);
    // Of an array with two speeds the first is stored, giving "200".
    p[ImageKey::ISOSpeedRatings] = TypedValue::fromUInt16Array({200, 400});
    p[ImageKey::DateTimeOriginal] = TypedValue::fromString("2014:05:07 09:03:41");
    p[ImageKey::FocalLength] = TypedValue::fromDouble(4.5);
    // With unit 2 (per inch) the resolutions are divided by 25.4: 5080 / 25.4 = 200 and 2540 /
    // 25.4 = 100. The unit itself gets no entry, since the stored values are already per
    // millimetre.
    p[ImageKey::FocalPlaneXResolution] = TypedValue::fromDouble(5080.0);
    p[ImageKey::FocalPlaneYResolution] = TypedValue::fromDouble(2540.0);
    p[ImageKey::FocalPlaneResolutionUnit] = TypedValue::fromUInt16(2);
    p[ImageKey::GPSLatitudeRef] = TypedValue::fromString("S");
    // Degrees, minutes and seconds fold into one number: 55 + 45/60 + 36/3600 = 55.76, negated
    // because the reference is "S". The longitude gives 37 + 30/60 = 37.5, negated for "W".
    p[ImageKey::GPSLatitude] = TypedValue::fromDoubleArray({55, 45, 36});
    p[ImageKey::GPSLongitudeRef] = TypedValue::fromString("W");
    p[ImageKey::GPSLongitude] = TypedValue::fromDoubleArray({37, 30, 0});
    // A reference of 1 makes the altitude negative, so 12.5 is stored as "-12.5".
    p[ImageKey::GPSAltitudeRef] = TypedValue::fromUInt8(1);
    p[ImageKey::GPSAltitude] = TypedValue::fromDouble(12.5);
    p[126] = TypedValue::fromUInt(2);  // NumberOfImages: not copied
    // Tags 128 and 139 have no Exif entry; they come out as MPF/IndividualNum and MPF/YawAngle.
    p[128] = TypedValue::fromUInt(2);
    p[139] = TypedValue::fromDouble(-1.25);
    return p;
}

TEST(MetaData, ExifTagsGiveTheExactTexts) {
    MetaData meta;
    // An entry already in the Exif group must survive, which shows that setExifTags adds to the
    // map rather than replacing the group.
    meta.setValue("Exif/Keep", "kept");
    meta.setExifTags(cameraProperties());
    const std::map<std::string, std::string> expected = {
        {"Exif/Keep", "kept"},
        {"Exif/Make", "Velmo"},
        {"Exif/Model", "V100 "},
        {"Exif/Orientation", "6"},
        {"Exif/ExposureTime", "0.0166666666666667"},
        {"Exif/FNumber", "2.8"},
        {"Exif/ISOSpeedRatings", "200"},
        {"Exif/DateTimeOriginal", "2014:05:07 09:03:41"},
        {"Exif/FocalLength", "4.5"},
        {"Exif/FocalPlaneXResolution", "200"},
        {"Exif/FocalPlaneYResolution", "100"},
        {"Exif/GPSLatitude", "-55.76"},
        {"Exif/GPSLongitude", "-37.5"},
        {"Exif/GPSAltitude", "-12.5"},
        {"MPF/IndividualNum", "2"},
        {"MPF/YawAngle", "-1.25"},
    };
    // Whole maps are compared, so the tags marked as not copied are checked by their absence.
    // Doubles are expected with 15 significant digits, hence 1/60 as 0.0166666666666667.
    EXPECT_EQ(entries(meta), expected);
}

TEST(MetaData, ConvertedExifEntries) {
    struct Case {
        const char* what;
        ImageProperties properties;
        std::map<std::string, std::string> expected;
    };
    // Sets both resolutions and their unit, so that a case varies just the numbers: unit 3 divides
    // by 10 (2000 becomes 200) and unit 4 leaves the value alone.
    auto resolution = [](double x, double y, int unit) {
        ImageProperties p;
        p[ImageKey::FocalPlaneXResolution] = TypedValue::fromDouble(x);
        p[ImageKey::FocalPlaneYResolution] = TypedValue::fromDouble(y);
        p[ImageKey::FocalPlaneResolutionUnit] = TypedValue::fromUInt16(static_cast<uint16_t>(unit));
        return p;
    };
    // Takes a vector of any length, so that a triple with its seconds missing can be tried as
    // well.
    auto latitude = [](std::vector<double> dms, const char* ref) {
        ImageProperties p;
        p[ImageKey::GPSLatitude] = TypedValue::fromDoubleArray(dms);
        p[ImageKey::GPSLatitudeRef] = TypedValue::fromString(ref);
        return p;
    };
    // Each axis is converted by itself: a zero x resolution drops the x key while y still becomes
    // 1500 / 25.4 = 59.0551181102362. An incomplete latitude writes nothing rather than a rounded
    // position, and the hemisphere letter is case-sensitive, so "s" leaves 10 + 30/60 = 10.5
    // positive.
    const Case cases[] = {
        {"centimetres",
         resolution(2000, 1500, 3),
         {{"Exif/FocalPlaneXResolution", "200"}, {"Exif/FocalPlaneYResolution", "150"}}},
        {"millimetres stay",
         resolution(200, 150, 4),
         {{"Exif/FocalPlaneXResolution", "200"}, {"Exif/FocalPlaneYResolution", "150"}}},
        {"zero writes no key", resolution(0, 1500, 2), {{"Exif/FocalPlaneYResolution", "59.0551181102362"}}},
        {"two-element latitude", latitude({55, 45}, "N"), {}},
        {"lower-case s", latitude({10, 30, 0}, "s"), {{"Exif/GPSLatitude", "10.5"}}},
        {"north", latitude({10, 30, 36}, "N"), {{"Exif/GPSLatitude", "10.51"}}},
    };
    for (const Case& c : cases) {
        MetaData meta;
        meta.setExifTags(c.properties);
        EXPECT_EQ(entries(meta), c.expected) << c.what;
    }
}

TEST(MetaData, PixelSize) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> keys;
        double x;
        double y;
    };
    // The 35 mm frame is 36 x 24 mm, with a diagonal of sqrt(36² + 24²) = sqrt(1872), about 43.27
    // mm. A 4000 x 3000 image has a diagonal of 5000 pixels, so an equivalent focal length of 25
    // mm is about 2889 pixels, and 4.5 mm divided by that is the size of one pixel in millimetres.
    const double fromDiagonal = 4.5 / (5000.0 * 25.0 / std::sqrt(1872.0));
    // Nearly equal resolutions are averaged into one square pixel: 1/200 and 1/201 give about
    // 0.0049876 for both axes. At 200 and 250 the axes stay separate. A single resolution is
    // ignored in favour of the 35 mm route, which uses the diagonal and so gives the same result
    // for a portrait image. Without enough data both sizes are 0.
    const Case cases[] = {
        {"resolutions within 5 %",
         {{"Exif/FocalPlaneXResolution", "200"}, {"Exif/FocalPlaneYResolution", "201"}},
         (1 / 200.0 + 1 / 201.0) / 2,
         (1 / 200.0 + 1 / 201.0) / 2},
        {"resolutions apart",
         {{"Exif/FocalPlaneXResolution", "200"}, {"Exif/FocalPlaneYResolution", "250"}},
         0.005,
         0.004},
        {"35 mm equivalent",
         {{"Exif/FocalLength", "4.5"},
          {"Exif/FocalLengthIn35mmFilm", "25"},
          {"File/ImageWidth", "4000"},
          {"File/ImageHeight", "3000"}},
         fromDiagonal,
         fromDiagonal},
        {"one resolution only falls back",
         {{"Exif/FocalPlaneXResolution", "200"},
          {"Exif/FocalLength", "4.5"},
          {"Exif/FocalLengthIn35mmFilm", "25"},
          {"File/ImageWidth", "3000"},
          {"File/ImageHeight", "4000"}},
         fromDiagonal,
         fromDiagonal},
        {"no image size", {{"Exif/FocalLength", "4.5"}, {"Exif/FocalLengthIn35mmFilm", "25"}}, 0, 0},
        {"nothing", {{"Exif/FocalLength", "4.5"}}, 0, 0},
    };
    // Guards the helper formula itself with a literal, since the cases below would otherwise
    // depend on it unchecked.
    EXPECT_NEAR(fromDiagonal, 0.0015576, 1e-7);
    for (const Case& c : cases) {
        MetaData meta;
        for (const auto& [key, value] : c.keys)
            meta.setValue(key, value);
        const auto [x, y] = meta.pixelSize();
        EXPECT_DOUBLE_EQ(x, c.x) << c.what;
        EXPECT_DOUBLE_EQ(y, c.y) << c.what;
    }
}

// A key counts as present even when its text is empty or not a number. A focal length with one
// resolution is not enough; adding the second makes it so, and the 35 mm key suffices alone.
TEST(MetaData, FocalInfoCountsPresenceNotValue) {
    MetaData meta;
    EXPECT_FALSE(meta.hasFocalInfo());
    meta.setValue("Exif/FocalLength", "0");
    meta.setValue("Exif/FocalPlaneXResolution", "");
    EXPECT_FALSE(meta.hasFocalInfo());
    meta.setValue("Exif/FocalPlaneYResolution", "x");
    EXPECT_TRUE(meta.hasFocalInfo());
    MetaData equivalent;
    equivalent.setValue("Exif/FocalLengthIn35mmFilm", "");
    EXPECT_TRUE(equivalent.hasFocalInfo());
}

TEST(MetaData, MapOperations) {
    MetaData meta;
    EXPECT_EQ(meta.value("Exif/Model", ""), "");
    // A key without a slash does not form a group, even if its text equals the group name.
    meta.setValue("Exif", "no group");
    EXPECT_FALSE(meta.hasGroup("Exif"));
    meta.setValue("Exif/Make", "Velmo");
    EXPECT_TRUE(meta.hasGroup("Exif"));
    // The group name must match in full up to the slash; a shared beginning such as "Exi" does not
    // count.
    EXPECT_FALSE(meta.hasGroup("Exi"));

    // Near misses around the group "depth": the bare name, an empty name after the slash, and a
    // longer group that starts with the same letters. Removal must take the two keys beginning
    // with "depth/" and leave the others.
    for (const char* key : {"depth", "depth/x", "depth/", "depth_maps/x", "dense_cloud/resolution"})
        meta.setValue(key, "1");
    meta.removeGroup("depth");
    EXPECT_TRUE(meta.contains("depth"));
    EXPECT_TRUE(meta.contains("depth_maps/x"));
    EXPECT_FALSE(meta.contains("depth/x"));
    EXPECT_FALSE(meta.contains("depth/"));

    // Byte-wise key order; past the end gives two empty texts.
    ASSERT_EQ(meta.size(), 5u);
    // Capital letters sort before small ones, so the order is Exif, Exif/Make,
    // dense_cloud/resolution, depth, depth_maps/x.
    EXPECT_EQ(meta.itemAt(0), std::make_pair(std::string("Exif"), std::string("no group")));
    EXPECT_EQ(meta.itemAt(1).first, "Exif/Make");
    EXPECT_EQ(meta.itemAt(4).first, "depth_maps/x");
    EXPECT_EQ(meta.itemAt(5), std::make_pair(std::string(), std::string()));
    // Removing an absent key changes nothing, and removing "Exif" takes that one key and not the
    // group of the same name, so the count falls from 5 to 4.
    meta.remove("absent");
    meta.remove("Exif");
    EXPECT_EQ(meta.size(), 4u);

    // Edits to the clone, both a changed and a new key, must not reach the original.
    const std::shared_ptr<MetaData> copy = meta.clone();
    copy->setValue("Exif/Make", "Other");
    copy->setValue("new", "1");
    EXPECT_EQ(meta.value("Exif/Make", ""), "Velmo");
    EXPECT_FALSE(meta.contains("new"));
}

TEST(MetaData, TypedGettersAndFileFacts) {
    MetaData meta;
    EXPECT_EQ(meta.imageWidth(), 0u);
    // Number parsing takes the leading digits and ignores what follows; an empty text or an absent
    // key reads as 0.
    meta.setValue("File/ImageWidth", "4000abc");
    meta.setValue("File/ImageHeight", "");
    meta.setValue("Exif/FocalLength", "12.5 mm");
    EXPECT_EQ(meta.imageWidth(), 4000u);
    EXPECT_EQ(meta.imageHeight(), 0u);
    EXPECT_DOUBLE_EQ(meta.focalLength(), 12.5);

    // The height is 0 on purpose. The empty height text set earlier must stay, and because the key
    // exists the fallback "unchanged" is not returned.
    ImageInfo info(6000, 0, 3, SampleType::UInt8);
    info.properties[ImageKey::Model] = TypedValue::fromString("V100");
    meta.setFromImageInfo(info);
    EXPECT_EQ(meta.value("File/ImageWidth", ""), "6000");
    EXPECT_EQ(meta.value("File/ImageHeight", "unchanged"), "") << "a height of 0 is not written";
    EXPECT_EQ(meta.value("Exif/Model", ""), "V100");

    FileInfo file;
    // Larger than 32 bits can hold, so a narrowed size would show up.
    file.size = 123456789012ull;
    // The trailing 999 must not round the seconds up: the text still ends in 41.
    file.modified = DateTime{2014, 5, 7, 9, 3, 41, 999};
    meta.setFileInfo(file);
    EXPECT_EQ(meta.value("System/FileSize", ""), "123456789012");
    EXPECT_EQ(meta.value("System/FileModifyDate", ""), "2014:05:07 09:03:41");
}

// Exif values as the metadata map stores them; unset fields are left out.
struct CalibrationCase {
    const char* name;
    std::map<std::string, std::string> values;
    // Expected focal length in pixels, used for fx and, through the equality check, for fy.
    double focal;
    // Expected horizontal principal point in pixels; 2000 is the middle of the 4000-pixel width.
    double cx;
};

TEST(MetaData, InitialCalibration) {
    // Pixels per millimetre of 35 mm frame, about 115.56, so an equivalent of 28 mm gives about
    // 3236 pixels.
    const double diagonal35 = 5000 / std::sqrt(1872.0);  // 4000 x 3000 image
    const double d = 2.0;                                // lens position at 6.3 mm
    // At 6.3 mm and 100 pixels per millimetre the W1 focal length is (10.017 - 2.9) * 100 = 711.7
    // pixels and its offset 75.663 - 58.747 = 16.916 pixels.
    const double w1Focal = (1.59 * 6.3 - 2.9) * 100;
    const double w1Offset = 12.01 * 6.3 - 58.747;
    const double w3Focal = (1.3559 * 6.3 - 1.25067) * 100;
    // The W3 focal length is 729.15 pixels; half the tangent of the angle left after taking off
    // 0.1 degrees shifts the centre by about 13.03 pixels, to the left for view 1 and to the right
    // for view 2.
    const double w3Shift = 0.5 * std::tan(std::atan(0.075 / d) - 0.1 * M_PI / 180) * w3Focal;
    const std::map<std::string, std::string> size = {{"File/ImageWidth", "4000"},
                                                     {"File/ImageHeight", "3000"}};
    // Adds the image size to a case; insert would keep a size the case had set itself.
    auto with = [&](std::map<std::string, std::string> values) {
        values.insert(size.begin(), size.end());
        return values;
    };
    // Focal plane data wins over the 35 mm equivalent: 4.5 * 200 = 900 and 4.5 * 100 = 450 average
    // to 675 pixels, and the three unit variants must agree. A missing unit means per millimetre,
    // the form setExifTags stores. One resolution alone falls back to the equivalent, except for
    // the W1, which then yields 0. The W1 right view lands near 2000 + 21.18 + 16.92 = 2038.09.
    const CalibrationCase cases[] = {
        {"35 mm equivalent", with({{"Exif/FocalLengthIn35mmFilm", "28"}}), diagonal35 * 28, 2000},
        {"50 mm without focal data", with({}), diagonal35 * 50, 2000},
        {"focal plane per mm",
         with({{"Exif/FocalLength", "4.5"},
               {"Exif/FocalPlaneXResolution", "200"},
               {"Exif/FocalPlaneYResolution", "100"},
               {"Exif/FocalLengthIn35mmFilm", "28"}}),
         675, 2000},
        {"focal plane per inch",
         with({{"Exif/FocalLength", "4.5"},
               {"Exif/FocalPlaneXResolution", "5080"},
               {"Exif/FocalPlaneYResolution", "2540"},
               {"Exif/FocalPlaneResolutionUnit", "2"}}),
         675, 2000},
        {"focal plane per cm",
         with({{"Exif/FocalLength", "4.5"},
               {"Exif/FocalPlaneXResolution", "2000"},
               {"Exif/FocalPlaneYResolution", "1000"},
               {"Exif/FocalPlaneResolutionUnit", "3"}}),
         675, 2000},
        {"one resolution missing falls back",
         with({{"Exif/FocalLength", "4.5"},
               {"Exif/FocalPlaneXResolution", "200"},
               {"Exif/FocalLengthIn35mmFilm", "28"}}),
         diagonal35 * 28, 2000},
        {"W1 without resolutions has no fallback",
         with({{"Exif/Model", "FinePix REAL 3D W1"},
               {"Exif/FocalLength", "6.3"},
               {"Exif/FocalLengthIn35mmFilm", "35"}}),
         0, 2000},
        {"W1 left",
         with({{"Exif/Model", "FinePix REAL 3D W1"},
               {"Exif/FocalLength", "6.3"},
               {"Exif/FocalPlaneXResolution", "100"},
               {"Exif/FocalPlaneYResolution", "100"},
               {"MPF/IndividualNum", "1"}}),
         w1Focal, 2000 + w1Offset},
        {"W1 right",
         with({{"Exif/Model", "FinePix REAL 3D W1"},
               {"Exif/FocalLength", "6.3"},
               {"Exif/FocalPlaneXResolution", "100"},
               {"Exif/FocalPlaneYResolution", "100"},
               {"MPF/IndividualNum", "2"},
               {"MPF/ConvergenceAngle", "0.5"}}),
         w1Focal, 2000 + (std::atan(0.077 / d) - 0.5 * M_PI / 180) * w1Focal + w1Offset},
        {"W1 without view keeps the centre",
         with({{"Exif/Model", "FinePix REAL 3D W1"},
               {"Exif/FocalLength", "6.3"},
               {"Exif/FocalPlaneXResolution", "100"},
               {"Exif/FocalPlaneYResolution", "100"}}),
         w1Focal, 2000},
        {"W3 left",
         with({{"Exif/Model", "FinePix REAL 3D W3"},
               {"Exif/FocalLength", "6.3"},
               {"Exif/FocalPlaneXResolution", "100"},
               {"Exif/FocalPlaneYResolution", "100"},
               {"MPF/IndividualNum", "1"},
               {"MPF/ConvergenceAngle", "0.1"}}),
         w3Focal, 2000 - w3Shift},
        {"W3 right",
         with({{"Exif/Model", "FinePix REAL 3D W3"},
               {"Exif/FocalLength", "6.3"},
               {"Exif/FocalPlaneXResolution", "100"},
               {"Exif/FocalPlaneYResolution", "100"},
               {"MPF/IndividualNum", "2"},
               {"MPF/ConvergenceAngle", "0.1"}}),
         w3Focal, 2000 + w3Shift},
        {"empty map", {}, 0, 0},
    };
    for (const CalibrationCase& test : cases) {
        SCOPED_TRACE(test.name);
        MetaData meta;
        for (const auto& entry : test.values)
            meta.setValue(entry.first, entry.second);
        // The focal tolerance is relative but has a floor of 1e-4, so cases expecting 0 still have
        // a usable bound.
        const Calibration c = meta.initialCalibration();
        EXPECT_EQ(c.type, Calibration::Frame);
        EXPECT_EQ(c.width, meta.imageWidth());
        EXPECT_EQ(c.height, meta.imageHeight());
        // The focal length and W1/W3 offsets are formed from float inputs.
        EXPECT_NEAR(c.fx, test.focal, 1e-4 * std::max(1.0, test.focal));
        // A single focal length serves both axes, even where the two resolutions differ.
        EXPECT_EQ(c.fy, c.fx);
        EXPECT_NEAR(c.cx, test.cx, 1e-4);
        // The view-dependent shifts are horizontal, so the vertical centre stays at half the
        // height.
        EXPECT_EQ(c.cy, meta.imageHeight() * 0.5);
        EXPECT_EQ(c.k1, 0.0);
        EXPECT_EQ(c.p2, 0.0);
        EXPECT_EQ(c.skew, 0.0);
        EXPECT_EQ(c.distortionLimit, 1e9);
    }
}

}  // namespace
