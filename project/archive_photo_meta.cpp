// Photo metadata under the short names of older archive documents, and the sensors of cameras
// whose documents have no sensor elements.
#include <cmath>
#include <string>

#include "document/photos/metadata.h"
#include "foundation/typed_value.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/sensor_from_meta.h"

namespace {

// What a stored value must be for its short name to be kept on reading.
enum class Keep { NonEmpty, Positive, NonZeroInt, NonZero };

// Ties a short name to its metadata key. `keep` is used on reading only; the writer does not look
// at it.
struct OldName {
    const char* name;
    const char* key;
    Keep keep;
};

// The order of the rows does not set the order of the output, because the writer first gathers
// them in a TextMap, which is written in name order. Reading stops at the first row whose name
// matches, so a short name should stand here once.
const OldName kOldNames[] = {
    {"make", "Exif/Make", Keep::NonEmpty},
    {"model", "Exif/Model", Keep::NonEmpty},
    {"date", "Exif/DateTime", Keep::NonEmpty},
    {"exposure", "Exif/ExposureTime", Keep::Positive},
    {"shutter", "Exif/ShutterSpeedValue", Keep::Positive},
    {"aperture", "Exif/ApertureValue", Keep::Positive},
    {"fnumber", "Exif/FNumber", Keep::Positive},
    {"flength", "Exif/FocalLength", Keep::Positive},
    {"orientation", "Exif/Orientation", Keep::NonZeroInt},
    {"iso", "Exif/ISOSpeedRatings", Keep::NonZeroInt},
    {"flength35mm", "Exif/FocalLengthIn35mmFilm", Keep::Positive},
    {"fplane_xres", "Exif/FocalPlaneXResolution", Keep::Positive},
    {"fplane_yres", "Exif/FocalPlaneYResolution", Keep::Positive},
    {"convergence_angle", "MPF/ConvergenceAngle", Keep::NonZero},
    {"baseline_length", "MPF/BaselineLength", Keep::NonZero},
    {"vertical_divergence", "MPF/VerticalDivergence", Keep::NonZero},
    {"axis_distance_x", "MPF/AxisDistanceX", Keep::NonZero},
    {"axis_distance_y", "MPF/AxisDistanceY", Keep::NonZero},
    {"axis_distance_z", "MPF/AxisDistanceZ", Keep::NonZero},
    {"yaw_angle", "MPF/YawAngle", Keep::NonZero},
    {"pitch_angle", "MPF/PitchAngle", Keep::NonZero},
    {"roll_angle", "MPF/RollAngle", Keep::NonZero},
    {"quality_sharpness", "Image/Quality", Keep::NonEmpty},
};

// These two keys also stand in kOldNames. The writer compares each row with them to find the
// values it converts, so both spellings have to stay the same.
const char* const kFocalPlaneXKey = "Exif/FocalPlaneXResolution";
const char* const kFocalPlaneYKey = "Exif/FocalPlaneYResolution";

// A missing key is read as empty text and comes out as 0, which the writer takes as no resolution.
double metaDouble(const MetaData& meta, const char* key) {
    return TypedValue::fromString(meta.value(key, std::string())).toDouble();
}

// NaN passes "not 0" and fails "above 0".
bool kept(Keep keep, const std::string& value) {
    switch (keep) {
        case Keep::NonEmpty:
            return !value.empty();
        case Keep::Positive:
            return TypedValue::fromString(value).toDouble() > 0;
        // The value is tested as an integer: "0.5" for an orientation becomes 0 and is dropped,
        // while it would pass NonZero.
        case Keep::NonZeroInt:
            return TypedValue::fromString(value).toInt() != 0;
        case Keep::NonZero:
            return TypedValue::fromString(value).toDouble() != 0;
    }
    return false;
}

}  // namespace

// Converts the two focal plane resolutions, gathers the values that have a short name and writes
// them. Keys without a short name are not written.
bool ProjectArchiveWriter::writeOldPhotoMeta(XMLDocument::Node& container, const MetaData& meta) {
    double xres = metaDouble(meta, kFocalPlaneXKey);
    double yres = metaDouble(meta, kFocalPlaneYKey);
    const int32_t unit =
        TypedValue::fromString(meta.value("Exif/FocalPlaneResolutionUnit", std::string())).toInt();
    // The old names hold pixels per millimetre; the unit is 2 for inches, 3 for centimetres.
    const double perMillimetre = unit == 2 ? 25.4 : (unit == 3 ? 10.0 : 1.0);
    // For example 2000 pixels per inch become 2000 / 25.4 = 78.74 per millimetre, and 2000 per
    // centimetre become 200. Another unit, or none, leaves the value alone.
    xres /= perMillimetre;
    yres /= perMillimetre;
    TextMap map;
    for (const OldName& row : kOldNames) {
        const std::string key = row.key;
        if (key == kFocalPlaneXKey || key == kFocalPlaneYKey) {
            const double value = key == kFocalPlaneXKey ? xres : yres;
            // Resolutions are written when they are not 0; the other rows go by whether the key is
            // present, whatever its value.
            if (value != 0)
                map[row.name] = TypedValue::fromDouble(value).toString();
        } else if (meta.contains(key)) {
            map[row.name] = meta.value(key, std::string());
        }
    }
    // "0.8.5" puts one "meta" element per pair straight into the container; the other versions go
    // through writeMetaMap.
    if (!isVersion("0.8.5"))
        return writeMetaMap(container, map);
    for (const auto& entry : map)
        appendNameValue(container, "meta", entry.first, entry.second);
    return true;
}

// Turns short names back into keys and drops those whose value does not pass its row's test.
// Resolutions stay per millimetre as stored; they are not turned back to the unit the photo had.
bool ProjectArchiveReader::readPhotoMeta(const XMLDocument::Node& element, MetaData& meta) {
    TextMap pairs;
    readParams(element, pairs);
    for (const auto& pair : pairs) {
        // A name that is not in the table, a full key included, is taken over unchanged and
        // untested: "Custom/Key" keeps "-2".
        std::string key = pair.first;
        bool keep = true;
        for (const OldName& row : kOldNames) {
            if (pair.first == row.name) {
                key = row.key;
                keep = kept(row.keep, pair.second);
                break;
            }
        }
        if (keep)
            meta.setValue(key, pair.second);
    }
    return true;
}

void ProjectArchiveReader::assignSensorFromPhoto(Chunk& chunk, const std::shared_ptr<CameraBase>& camera,
                                                 int64_t width, int64_t height, int32_t type, bool hasUser,
                                                 const Calibration& user, bool hasRefined,
                                                 const Calibration& refined) {
    assignSensorFromMeta(chunk, camera, width, height, type, hasUser, user, hasRefined, refined);
}
