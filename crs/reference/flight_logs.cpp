/*
 * Moves camera positions between a chunk's reference fields and flight logs held in WGS 84. The
 * writer walks the active frame's cameras, takes each set location through Wgs84Converter and
 * prints one tab-separated row. Two of the readers only fill in a column layout and pass it
 * through loadPreset to loadReferenceCsv, while the Bramor reader parses its own lines and pairs
 * them with cameras by index. Each reader sets the chunk's system as its last step, so a refused
 * log leaves the system as it was.
 */
#include "crs/reference/flight_logs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_csv.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "foundation/number_format.h"
#include "foundation/text_lines.h"
#include "foundation/utf8.h"

namespace {

const char* const kWgs84Geographic = "EPSG::4326";

// The photo's file name up to its first '.'.
std::string telemetryName(const Photo& photo) {
    std::string path = photo.path();
    // Backslashes become slashes first, so a Windows path splits the same way. The directory is
    // cut before the dot is looked for: "/x.y/a.b.jpg" gives "a", not "/x".
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// Carries locations of the chunk's system to WGS 84 longitude, latitude and
// height. Locations already in WGS 84 pass unchanged, so they keep every bit.
class Wgs84Converter {
public:
    // The members are initialised in the order they are declared, and same_ and datumMap_ both
    // read target_, so target_ must stay declared before them.
    explicit Wgs84Converter(const CoordinateSystem& source)
        : source_(source),
          target_(CoordinateSystem::fromString(kWgs84Geographic)),
          same_(source == target_),
          datumMap_(datumTransform(source.datum(), target_.datum())) {}

    vector3d operator()(const vector3d& location) const {
        if (same_)
            return location;
        // The datum matrix applies to geocentric coordinates, hence unproject before it and
        // project after it.
        return target_.project(transformPointProjective(datumMap_, source_.unproject(location)));
    }

private:
    const CoordinateSystem source_;
    const CoordinateSystem target_;
    const bool same_;
    const matrix4d datumMap_;
};

// Opens the path and runs loadReferenceCsv with the preset; WGS 84 on success.
bool loadPreset(const std::string& path, ReferenceFormat format, const std::shared_ptr<Chunk>& chunk) {
    utf8::ifstream stream(path.c_str());
    if (!chunk || !stream.good() || !loadReferenceCsv(format, stream, chunk))
        return false;
    chunk->setCrs(CoordinateSystem::fromString(kWgs84Geographic));
    return true;
}

// Only the space separates, so a tab stays inside its field. The last field has no blank after it:
// find gives npos, which min turns into the line's length. An empty or all-blank line gives no
// fields.
std::vector<std::string> splitAtBlanks(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while ((start = line.find_first_not_of(' ', start)) != std::string::npos) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end;
    }
    return fields;
}

bool readBramorEntry(const std::string& line, ReferenceEntry& entry) {
    if (line.empty() || line[0] == '#')
        return false;
    const std::vector<std::string> f = splitAtBlanks(line);
    // Twelve fields end at index 11, which covers the rotation in 8 to 10; index 12 exists only
    // from the thirteenth field on, hence the second size check below.
    if (f.size() < 12)
        return false;
    entry.location =
        vector3d(parseDouble(f[2]), parseDouble(f[3]), parseDouble(f.size() > 12 ? f[12] : f[4]));
    entry.rotation = vector3d(parseDouble(f[8]), parseDouble(f[9]), parseDouble(f[10]));
    entry.locationSet = entry.rotationSet = true;
    entry.enabled = parseCInt(f[0].c_str()) != 0;
    return true;
}

}  // namespace

bool saveReferenceTel(std::ostream& stream, const std::shared_ptr<Chunk>& chunk) {
    // Each refusal comes before the first write, so a refused call leaves the stream untouched.
    if (!stream.good() || !chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    const CoordinateSystem crs = chunk->crs();
    if (!frame || !crs.isValid() || crs.isLocal())
        return false;
    const Wgs84Converter toWgs84(crs);
    stream << "version=1\n#longitude and latitude - in degrees\n#name\tutc\tlongitude\tlatitude\theight\n";
    for (const auto& camera : frame->cameras()) {
        const CameraReference& reference = camera->base()->reference;
        const std::shared_ptr<Photo> photo = camera->photo();
        if (!photo || !reference.locationSet)
            continue;
        const std::shared_ptr<MetaData> meta = photo->meta();
        const vector3d p = toWgs84(reference.location);
        // The tab is written even when the time is missing; without it longitude would slip from
        // column 2 to column 1 and the file would not read back.
        stream << telemetryName(*photo) << '\t' << (meta ? meta->value("Exif/DateTime", "") : std::string());
        // Seventeen significant digits are enough to restore any double exactly: 0.1 is written as
        // 0.10000000000000001.
        for (int i = 0; i < 3; ++i)
            stream << '\t' << formatGeneral(p[i], 17);
        stream << "\n";
    }
    // Buffered output may fail only when it is pushed out, so the flush has to come before the
    // state is tested.
    stream.flush();
    return !stream.fail();
}

// Rows from saveReferenceTel end at column 4, so reading them back sets locations but no
// rotations.
bool loadReferenceTel(const std::string& path, const std::shared_ptr<Chunk>& chunk) {
    ReferenceFormat format;
    format.ignoreExtension = true;
    format.skipRows = 1;
    format.labelColumn = 0;
    format.xColumn = 2;
    format.yColumn = 3;
    format.zColumn = 4;
    format.yawColumn = 7;
    format.pitchColumn = 5;
    format.rollColumn = 6;
    return loadPreset(path, format, chunk);
}

bool loadReferenceMavinci(const std::string& path, const std::shared_ptr<Chunk>& chunk) {
    ReferenceFormat format;
    format.delimiter = " ";
    format.markers = false;
    format.enabledColumn = 0;
    format.labelColumn = 2;
    format.xColumn = 4;
    format.yColumn = 5;
    format.zColumn = 13;
    format.yawColumn = 7;
    format.pitchColumn = 8;
    format.rollColumn = 9;
    return loadPreset(path, format, chunk);
}

bool loadReferenceBramor(const std::string& path, const std::shared_ptr<Chunk>& chunk) {
    utf8::ifstream stream(path.c_str());
    if (!chunk || !stream.good())
        return false;
    std::vector<ReferenceEntry> entries;
    std::string line;
    while (readTextLine(stream, line)) {
        ReferenceEntry entry;
        if (readBramorEntry(line, entry))
            entries.push_back(entry);
    }
    // All lines are parsed before a camera is touched, which lets an unusable log be refused with
    // nothing changed.
    if (entries.empty())
        return false;
    const std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    const std::size_t count = std::min(entries.size(), frameBase->cameraCount());
    for (std::size_t i = 0; i < count; ++i) {
        const std::shared_ptr<CameraBase> camera = frameBase->cameraAt(i);
        // A missing camera still uses up its entry, so the later lines keep their own index.
        if (!camera)
            continue;
        CameraReference& reference = camera->reference;
        reference.location = entries[i].location;
        reference.rotation = entries[i].rotation;
        reference.locationSet = reference.rotationSet = true;
        reference.enabled = entries[i].enabled;
    }
    chunk->setCrs(CoordinateSystem::fromString(kWgs84Geographic));
    return true;
}
