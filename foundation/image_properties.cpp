/*
 * Holds the fixed correspondence between image property keys and the numbered tags of TIFF, Exif
 * and GPS directories, each with the field type listed for it. Three accessors hand out the tables
 * with their lengths. Two independent helpers serve the values themselves: one picks the
 * TypedValue kind that suits a field type, the other turns the raw bytes of a text tag into a
 * clean string.
 */
#include "foundation/image_properties.h"

#include "foundation/typed_value.h"

namespace {

// The order is not strictly by tag number, since 34264 stands before 33922, so a search by tag
// must scan and not bisect. XMLPacket is listed as Byte, which maps to the UInt8 kind, while text
// tags such as Software are Ascii and map to String.
constexpr ImageKeyTag kTiffKeyTags[] = {
    {ImageKey::Compression, 259, TiffType::Short},
    {ImageKey::DocumentName, 269, TiffType::Ascii},
    {ImageKey::ImageDescription, 270, TiffType::Ascii},
    {ImageKey::Make, 271, TiffType::Ascii},
    {ImageKey::Model, 272, TiffType::Ascii},
    {ImageKey::Orientation, 274, TiffType::Short},
    {ImageKey::XResolution, 282, TiffType::Rational},
    {ImageKey::YResolution, 283, TiffType::Rational},
    {ImageKey::PageName, 285, TiffType::Ascii},
    {ImageKey::ResolutionUnit, 296, TiffType::Short},
    {ImageKey::PageNumber, 297, TiffType::Short},
    {ImageKey::Software, 305, TiffType::Ascii},
    {ImageKey::DateTime, 306, TiffType::Ascii},
    {ImageKey::Artist, 315, TiffType::Ascii},
    {ImageKey::HostComputer, 316, TiffType::Ascii},
    {ImageKey::SMinSampleValue, 340, TiffType::Double},
    {ImageKey::SMaxSampleValue, 341, TiffType::Double},
    {ImageKey::XMLPacket, 700, TiffType::Byte},
    {ImageKey::GeoPixelScale, 33550, TiffType::Double},
    {ImageKey::GeoTransformationMatrix, 34264, TiffType::Double},
    {ImageKey::GeoTiePoints, 33922, TiffType::Double},
    {ImageKey::GeoKeyDirectory, 34735, TiffType::Short},
    {ImageKey::GeoDoubleParams, 34736, TiffType::Double},
    {ImageKey::GeoASCIIParams, 34737, TiffType::Ascii},
    {ImageKey::GDAL_NODATA, 42113, TiffType::Ascii},
};

// Entries with TiffType::None name no field type, and typedValueKindOfTiffType has no case for it,
// so code that uses the table must not expect a value kind for MakerNote or ExifVersion from here.
// The SRational entries are quantities that can be negative: an exposure bias of -1/3 is stored as
// -1 over 3, which an unsigned Rational could not hold.
constexpr ImageKeyTag kExifKeyTags[] = {
    {ImageKey::ExposureTime, 33434, TiffType::Rational},
    {ImageKey::FNumber, 33437, TiffType::Rational},
    {ImageKey::ExposureProgram, 34850, TiffType::Short},
    {ImageKey::SpectralSensitivity, 34852, TiffType::Ascii},
    {ImageKey::ISOSpeedRatings, 34855, TiffType::Short},
    {ImageKey::OptoelectricConversionFactor, 34856, TiffType::None},
    {ImageKey::ExifVersion, 36864, TiffType::None},
    {ImageKey::DateTimeOriginal, 36867, TiffType::Ascii},
    {ImageKey::DateTimeDigitized, 36868, TiffType::Ascii},
    {ImageKey::ComponentsConfiguration, 37121, TiffType::Undefined},
    {ImageKey::CompressedBitsPerPixel, 37122, TiffType::Rational},
    {ImageKey::ShutterSpeedValue, 37377, TiffType::SRational},
    {ImageKey::ApertureValue, 37378, TiffType::Rational},
    {ImageKey::BrightnessValue, 37379, TiffType::SRational},
    {ImageKey::ExposureBiasValue, 37380, TiffType::SRational},
    {ImageKey::MaxApertureValue, 37381, TiffType::Rational},
    {ImageKey::SubjectDistance, 37382, TiffType::Rational},
    {ImageKey::MeteringMode, 37383, TiffType::Short},
    {ImageKey::LightSource, 37384, TiffType::Short},
    {ImageKey::Flash, 37385, TiffType::Short},
    {ImageKey::FocalLength, 37386, TiffType::Rational},
    {ImageKey::SubjectArea, 37396, TiffType::None},
    {ImageKey::MakerNote, 37500, TiffType::None},
    {ImageKey::UserComment, 37510, TiffType::None},
    {ImageKey::SubSecTime, 37520, TiffType::Ascii},
    {ImageKey::SubSecTimeOriginal, 37521, TiffType::Ascii},
    {ImageKey::SubSecTimeDigitized, 37522, TiffType::Ascii},
    {ImageKey::FlashpixVersion, 40960, TiffType::None},
    {ImageKey::ColorSpace, 40961, TiffType::Short},
    {ImageKey::PixelXDimension, 40962, TiffType::Long},
    {ImageKey::PixelYDimension, 40963, TiffType::Long},
    {ImageKey::RelatedSoundFile, 40964, TiffType::None},
    {ImageKey::FlashEnergy, 41483, TiffType::Rational},
    {ImageKey::SpatialFrequencyResponse, 41484, TiffType::None},
    {ImageKey::FocalPlaneXResolution, 41486, TiffType::Rational},
    {ImageKey::FocalPlaneYResolution, 41487, TiffType::Rational},
    {ImageKey::FocalPlaneResolutionUnit, 41488, TiffType::Short},
    {ImageKey::SubjectLocation, 41492, TiffType::Short},
    {ImageKey::ExposureIndex, 41493, TiffType::Rational},
    {ImageKey::SensingMethod, 41495, TiffType::Short},
    {ImageKey::FileSource, 41728, TiffType::None},
    {ImageKey::SceneType, 41729, TiffType::None},
    {ImageKey::CFAPattern, 41730, TiffType::None},
    {ImageKey::CustomRendered, 41985, TiffType::Short},
    {ImageKey::ExposureMode, 41986, TiffType::Short},
    {ImageKey::WhiteBalance, 41987, TiffType::Short},
    {ImageKey::DigitalZoomRatio, 41988, TiffType::Rational},
    {ImageKey::FocalLengthIn35mmFilm, 41989, TiffType::Short},
    {ImageKey::SceneCaptureType, 41990, TiffType::Short},
    {ImageKey::GainControl, 41991, TiffType::Rational},
    {ImageKey::Contrast, 41992, TiffType::Short},
    {ImageKey::Saturation, 41993, TiffType::Short},
    {ImageKey::Sharpness, 41994, TiffType::Short},
    {ImageKey::DeviceSettingDescription, 41995, TiffType::None},
    {ImageKey::SubjectDistanceRange, 41996, TiffType::Short},
    {ImageKey::ImageUniqueID, 42016, TiffType::Ascii},
};

// GPS tags are numbered in a directory of their own, so these small numbers mean something only
// there, and 0 is a real tag that can't serve as a mark for "none". The entries run from 0 to 30
// without a gap, so each one's position equals its tag; a new entry should keep that order. The
// rationals are unsigned and the side is told by the matching Ref tag: 48 degrees 30 minutes with
// "S" means -48.5. GPSAltitudeRef is the one Ref held as a byte and not as a letter.
constexpr ImageKeyTag kGpsKeyTags[] = {
    {ImageKey::GPSVersionId, 0, TiffType::Byte},
    {ImageKey::GPSLatitudeRef, 1, TiffType::Ascii},
    {ImageKey::GPSLatitude, 2, TiffType::Rational},
    {ImageKey::GPSLongitudeRef, 3, TiffType::Ascii},
    {ImageKey::GPSLongitude, 4, TiffType::Rational},
    {ImageKey::GPSAltitudeRef, 5, TiffType::Byte},
    {ImageKey::GPSAltitude, 6, TiffType::Rational},
    {ImageKey::GPSTimeStamp, 7, TiffType::Rational},
    {ImageKey::GPSSatellites, 8, TiffType::Ascii},
    {ImageKey::GPSStatus, 9, TiffType::Ascii},
    {ImageKey::GPSMeasureMode, 10, TiffType::Ascii},
    {ImageKey::GPSDOP, 11, TiffType::Rational},
    {ImageKey::GPSSpeedRef, 12, TiffType::Ascii},
    {ImageKey::GPSSpeed, 13, TiffType::Rational},
    {ImageKey::GPSTrackRef, 14, TiffType::Ascii},
    {ImageKey::GPSTrack, 15, TiffType::Rational},
    {ImageKey::GPSImgDirectionRef, 16, TiffType::Ascii},
    {ImageKey::GPSImgDirection, 17, TiffType::Rational},
    {ImageKey::GPSMapDatum, 18, TiffType::Ascii},
    {ImageKey::GPSDestLatitudeRef, 19, TiffType::Ascii},
    {ImageKey::GPSDestLatitude, 20, TiffType::Rational},
    {ImageKey::GPSDestLongitudeRef, 21, TiffType::Ascii},
    {ImageKey::GPSDestLongitude, 22, TiffType::Rational},
    {ImageKey::GPSDestBearingRef, 23, TiffType::Ascii},
    {ImageKey::GPSDestBearing, 24, TiffType::Rational},
    {ImageKey::GPSDestDistanceRef, 25, TiffType::Ascii},
    {ImageKey::GPSDestDistance, 26, TiffType::Rational},
    {ImageKey::GPSProcessingMethod, 27, TiffType::Undefined},
    {ImageKey::GPSAreaInformation, 28, TiffType::Undefined},
    {ImageKey::GPSDateStamp, 29, TiffType::Ascii},
    {ImageKey::GPSDifferential, 30, TiffType::Short},
};

}  // namespace

ImageKeyTagTable tiffKeyTags() {
    // The quotient is the number of entries and follows the table when one is added. It works only
    // on the array itself; on a pointer to it the result would be wrong.
    return {kTiffKeyTags, sizeof(kTiffKeyTags) / sizeof(kTiffKeyTags[0])};
}
ImageKeyTagTable exifKeyTags() {
    return {kExifKeyTags, sizeof(kExifKeyTags) / sizeof(kExifKeyTags[0])};
}
ImageKeyTagTable gpsKeyTags() {
    // Tags 0 to 30 give a length of 31.
    return {kGpsKeyTags, sizeof(kGpsKeyTags) / sizeof(kGpsKeyTags[0])};
}

// The kind is that of a single element; how many elements a tag holds is not considered. The
// argument is a plain int, so a type number read from a file can be passed as it is, and one
// without a case gives Empty.
int32_t typedValueKindOfTiffType(int tiffType) {
    switch (tiffType) {
        case TiffType::Byte:
        // Undefined marks opaque bytes, so they are kept as numbers and not taken for text.
        case TiffType::Undefined:
            return TypedValue::UInt8;
        case TiffType::Ascii:
            return TypedValue::String;
        case TiffType::Short:
            return TypedValue::UInt16;
        case TiffType::Long:
        // An Ifd value is a 32-bit offset to a directory and has the same width as Long; Ifd8
        // below is its 64-bit counterpart.
        case TiffType::Ifd:
            return TypedValue::UInt32;
        // A rational is two 32-bit integers in the file but has one Float as its kind, so the
        // numerator and denominator are not kept apart. Signed and unsigned ones share the kind,
        // since Float holds both signs.
        case TiffType::Rational:
        case TiffType::SRational:
        case TiffType::Float:
            return TypedValue::Float;
        case TiffType::SByte:
            return TypedValue::Int8;
        case TiffType::SShort:
            return TypedValue::Int16;
        case TiffType::SLong:
            return TypedValue::Int32;
        case TiffType::Double:
            return TypedValue::Double;
        case TiffType::Long8:
        case TiffType::Ifd8:
            return TypedValue::UInt64;
        case TiffType::SLong8:
            return TypedValue::Int64;
        default:
            return TypedValue::Empty;
    }
}

// Needs no terminator within count, and with a count of 0 reads no byte and gives an empty string.
// For "Abc  " followed by a NUL and "xyz", the scan stops at length 5 and trimming leaves "Abc".
// Leading spaces are kept.
std::string tagText(const char* bytes, size_t count) {
    size_t length = 0;
    while (length < count && bytes[length] != '\0') {
        ++length;
    }
    std::string text(bytes, length);
    for (char& c : text) {
        // Clearing the top bit leaves 7-bit characters only: the UTF-8 bytes C3 A9 become "C)".
        // This comes before the trimming, so a trailing A0 byte turns into 20, a space, and is
        // removed too.
        c = static_cast<char>(c & 0x7F);
    }
    // A text of nothing but spaces shrinks to empty, and back() must not be called on an empty
    // string.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}
