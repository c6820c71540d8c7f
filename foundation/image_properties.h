// Integer keys of image and ImageInfo property maps and of reader and writer options.
// The numbers are shared by every reader, writer and metadata consumer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ImageKey {
enum : int32_t {
    JpegQuality = 2,  // writer option, int, default 90
    JpegGrey = 3,     // reader option: grey output when not 0
    JpegScale = 4,    // reader option: 8 decodes at one eighth of the size
    // Channel roles: one-element Int32 channel index.
    Red = 5,
    Green = 6,
    Blue = 7,
    Alpha = 8,
    Intensity = 9,
    Depth = 10,
    // TIFF writer option: tile size in pixels.
    TileWidth = 26,
    TileHeight = 27,
    // TIFF and GeoTIFF tags (30 also carries the XMP packet of JPEG files), Exif tags, then GPS tags
    // at GPSBase + GPS tag number.
    Compression = 11,
    DocumentName = 12,
    ImageDescription = 13,
    Make = 14,
    Model = 15,
    Orientation = 16,
    XResolution = 17,
    YResolution = 18,
    PageName = 19,
    ResolutionUnit = 20,
    PageNumber = 21,
    Software = 22,
    DateTime = 23,
    Artist = 24,
    HostComputer = 25,
    SMinSampleValue = 28,
    SMaxSampleValue = 29,
    XMLPacket = 30,
    GeoPixelScale = 31,
    GeoTransformationMatrix = 32,
    GeoTiePoints = 33,
    GeoKeyDirectory = 34,
    GeoDoubleParams = 35,
    GeoASCIIParams = 36,
    GDAL_NODATA = 37,
    ExposureTime = 38,
    FNumber = 39,
    ExposureProgram = 40,
    SpectralSensitivity = 41,
    ISOSpeedRatings = 42,
    OptoelectricConversionFactor = 43,
    ExifVersion = 44,
    DateTimeOriginal = 45,
    DateTimeDigitized = 46,
    ComponentsConfiguration = 47,
    CompressedBitsPerPixel = 48,
    ShutterSpeedValue = 49,
    ApertureValue = 50,
    BrightnessValue = 51,
    ExposureBiasValue = 52,
    MaxApertureValue = 53,
    SubjectDistance = 54,
    MeteringMode = 55,
    LightSource = 56,
    Flash = 57,
    FocalLength = 58,
    SubjectArea = 59,
    MakerNote = 60,
    UserComment = 61,
    SubSecTime = 62,
    SubSecTimeOriginal = 63,
    SubSecTimeDigitized = 64,
    FlashpixVersion = 65,
    ColorSpace = 66,
    PixelXDimension = 67,
    PixelYDimension = 68,
    RelatedSoundFile = 69,
    FlashEnergy = 70,
    SpatialFrequencyResponse = 71,
    FocalPlaneXResolution = 72,
    FocalPlaneYResolution = 73,
    FocalPlaneResolutionUnit = 74,
    SubjectLocation = 75,
    ExposureIndex = 76,
    SensingMethod = 77,
    FileSource = 78,
    SceneType = 79,
    CFAPattern = 80,
    CustomRendered = 81,
    ExposureMode = 82,
    WhiteBalance = 83,
    DigitalZoomRatio = 84,
    FocalLengthIn35mmFilm = 85,
    SceneCaptureType = 86,
    GainControl = 87,
    Contrast = 88,
    Saturation = 89,
    Sharpness = 90,
    DeviceSettingDescription = 91,
    SubjectDistanceRange = 92,
    ImageUniqueID = 93,
    GPSVersionId = 94,
    GPSLatitudeRef = 95,
    GPSLatitude = 96,
    GPSLongitudeRef = 97,
    GPSLongitude = 98,
    GPSAltitudeRef = 99,
    GPSAltitude = 100,
    GPSTimeStamp = 101,
    GPSSatellites = 102,
    GPSStatus = 103,
    GPSMeasureMode = 104,
    GPSDOP = 105,
    GPSSpeedRef = 106,
    GPSSpeed = 107,
    GPSTrackRef = 108,
    GPSTrack = 109,
    GPSImgDirectionRef = 110,
    GPSImgDirection = 111,
    GPSMapDatum = 112,
    GPSDestLatitudeRef = 113,
    GPSDestLatitude = 114,
    GPSDestLongitudeRef = 115,
    GPSDestLongitude = 116,
    GPSDestBearingRef = 117,
    GPSDestBearing = 118,
    GPSDestDistanceRef = 119,
    GPSDestDistance = 120,
    GPSProcessingMethod = 121,
    GPSAreaInformation = 122,
    GPSDateStamp = 123,
    GPSDifferential = 124,
    GPSBase = 94,
    // Multi-picture (MPF) tags start here.
    MPFBase = 125,
};
}  // namespace ImageKey

// TIFF field types as numbered by the TIFF format; None for keys that carry no type.
namespace TiffType {
enum Code : int16_t {
    None = 0,
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    Ifd = 13,
    Long8 = 16,
    SLong8 = 17,
    Ifd8 = 18,
};
}  // namespace TiffType

// One row of the key/tag tables that drive tag transfer between files and property maps.
struct ImageKeyTag {
    int32_t key;
    uint16_t tag;
    int16_t tiffType;
};

struct ImageKeyTagTable {
    const ImageKeyTag* rows;
    size_t size;
    const ImageKeyTag* begin() const { return rows; }
    const ImageKeyTag* end() const { return rows + size; }
};

// 25 rows, keys 11 to 25 and 28 to 37, in the order the TIFF reader and writer walk them.
ImageKeyTagTable tiffKeyTags();
// 56 rows, keys 38 to 93 (Exif sub-directory).
ImageKeyTagTable exifKeyTags();
// 31 rows, keys 94 to 124 (GPS sub-directory, tags 0 to 30).
ImageKeyTagTable gpsKeyTags();

// TypedValue kind that holds a tag of the given TIFF type; 0 (Empty) for unknown types.
int32_t typedValueKindOfTiffType(int tiffType);

// The text of an ASCII tag of count bytes: up to its first zero byte, each character masked to
// 7 bits, trailing blanks removed (cameras pad fixed-size fields: "Canon   ").
std::string tagText(const char* bytes, size_t count);
