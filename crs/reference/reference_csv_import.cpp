#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "crs/reference/reference_csv.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "foundation/number_format.h"
#include "foundation/text_lines.h"
#include "foundation/utf8.h"

namespace {

using Entries = std::map<std::string, ReferenceEntry>;

// Splits as successive std::getline calls would: a delimiter at the very end
// gives no trailing empty field.
std::vector<std::string> splitFields(const std::string& line, char delimiter, bool groupDelimiters) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(delimiter, start);
        if (end == std::string::npos)
            end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (groupDelimiters)
        fields.erase(std::remove(fields.begin(), fields.end(), std::string()), fields.end());
    return fields;
}

const std::string& fieldAt(const std::vector<std::string>& fields, int column) {
    static const std::string kEmpty;
    return column < 0 || static_cast<std::size_t>(column) >= fields.size() ? kEmpty : fields[column];
}

// The entry of one used line; false when its x, y or z field is empty.
bool parseEntry(const ReferenceFormat& options, const std::vector<std::string>& fields,
                ReferenceEntry& entry) {
    const std::string& x = fieldAt(fields, options.xColumn);
    const std::string& y = fieldAt(fields, options.yColumn);
    const std::string& z = fieldAt(fields, options.zColumn);
    if (x.empty() || y.empty() || z.empty())
        return false;
    entry = ReferenceEntry();
    entry.location = vector3d(parseCoordinate(x), parseCoordinate(y), parseDouble(z));
    entry.locationSet = true;
    const std::string& yaw = fieldAt(fields, options.yawColumn);
    const std::string& pitch = fieldAt(fields, options.pitchColumn);
    const std::string& roll = fieldAt(fields, options.rollColumn);
    if (options.importRotation && !yaw.empty() && !pitch.empty() && !roll.empty()) {
        entry.rotation = vector3d(parseDouble(yaw), parseDouble(pitch), parseDouble(roll));
        entry.rotationSet = true;
    }
    const std::string& enabled = fieldAt(fields, options.enabledColumn);
    entry.enabled = enabled.empty() || parseCInt(enabled.c_str()) != 0;
    return true;
}

Entries readEntries(const ReferenceFormat& options, std::istream& stream) {
    Entries entries;
    const char delimiter = options.delimiter[0];
    std::string line;
    for (int number = 0; readTextLine(stream, line); ++number) {
        if (number < options.skipRows || line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = splitFields(line, delimiter, options.groupDelimiters);
        ReferenceEntry entry;
        if (parseEntry(options, fields, entry))
            entries[fieldAt(fields, options.labelColumn)] = entry;
    }
    return entries;
}

void replaceBackslashes(std::string& text) {
    std::replace(text.begin(), text.end(), '\\', '/');
}

// The photo path as labels are compared with it: '/' separators, without the
// extension when asked (cut before the first '.' of the file name), lower case.
std::string comparablePath(std::string path, bool ignoreExtension) {
    replaceBackslashes(path);
    if (ignoreExtension) {
        const std::size_t slash = path.rfind('/');
        const std::size_t dot = path.find('.', slash == std::string::npos ? 0 : slash + 1);
        if (dot != std::string::npos)
            path.erase(dot);
    }
    return utf8::toLower(path);
}

using Lookup = std::map<std::string, std::string>;  // comparable label -> label as read

// The whole path, then the part after each '/' in turn, down to the file name;
// the first that is a key of the lookup.
Lookup::iterator findCandidate(const std::string& path, Lookup& lookup) {
    for (std::size_t start = 0;;) {
        const auto it = lookup.find(path.substr(start));
        if (it != lookup.end())
            return it;
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            return lookup.end();
        start = slash + 1;
    }
}

void applyToCameras(const ReferenceFormat& options, const Chunk& chunk, Entries& entries) {
    Lookup lookup;
    for (const auto& entry : entries) {
        std::string key = entry.first;
        replaceBackslashes(key);
        lookup.emplace(utf8::toLower(key), entry.first);
    }
    const std::shared_ptr<Frame> frame = chunk.frameAt(0);
    if (!frame)
        return;
    const std::shared_ptr<FrameBase> frameBase = chunk.frameBase();
    for (std::size_t i = 0, n = frameBase->cameraCount(); i < n; ++i) {
        const std::shared_ptr<CameraBase> camera = frameBase->cameraAt(i);
        const std::shared_ptr<Camera> perFrame = camera ? frame->camera(camera->key()) : nullptr;
        const std::shared_ptr<Photo> photo = perFrame ? perFrame->photo() : nullptr;
        if (!photo)
            continue;
        const auto match = findCandidate(comparablePath(photo->path(), options.ignoreExtension), lookup);
        if (match == lookup.end())
            continue;
        const std::string label = match->second;
        const ReferenceEntry& entry = entries.at(label);
        CameraReference& reference = camera->reference;
        reference.locationSet = entry.locationSet;
        if (entry.locationSet)
            reference.location = entry.location;
        reference.rotationSet = entry.rotationSet;
        if (entry.rotationSet)
            reference.rotation = entry.rotation;
        reference.enabled = entry.enabled;
        // One entry serves one camera.
        lookup.erase(match);
        entries.erase(label);
    }
}

void applyToMarkers(const Chunk& chunk, Entries& entries) {
    Lookup lookup;
    for (const auto& entry : entries)
        lookup.emplace(utf8::toLower(entry.first), entry.first);
    const std::shared_ptr<FrameBase> frameBase = chunk.frameBase();
    for (std::size_t i = 0, n = frameBase->markerCount(); i < n; ++i) {
        const std::shared_ptr<MarkerBase> marker = frameBase->markerAt(i);
        if (!marker)
            continue;
        const auto it = lookup.find(utf8::toLower(marker->label()));
        if (it == lookup.end())
            continue;
        const ReferenceEntry& entry = entries.at(it->second);
        MarkerReference& reference = marker->reference;
        reference.locationSet = entry.locationSet;
        if (entry.locationSet)
            reference.location = entry.location;
        reference.enabled = entry.enabled;
        entries.erase(it->second);
        lookup.erase(it);
    }
}

}  // namespace

bool loadReferenceCsv(ReferenceFormat& options, std::istream& stream, const std::shared_ptr<Chunk>& chunk) {
    if (!stream.good() || options.delimiter.empty() || !chunk)
        return false;
    Entries entries = readEntries(options, stream);
    if (options.cameras)
        applyToCameras(options, *chunk, entries);
    if (options.markers)
        applyToMarkers(*chunk, entries);
    options.unmatchedEntries = std::move(entries);
    return true;
}
