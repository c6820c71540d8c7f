#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <utility>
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

// The field without the white space around it.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A plain number: all of the field a finite decimal.
bool readsAsNumber(const std::string& field, double& value) {
    return readWholeNumber(trimmed(field), value);
}

// A coordinate: a plain number, or degrees, minutes and seconds (parseCoordinate) holding a digit
// and nothing but their signs, separators and hemisphere letters.
bool readsAsCoordinate(const std::string& field, double& value) {
    if (field.find_first_of("'\"\xB0") == std::string::npos)
        return readsAsNumber(field, value);
    if (field.find_first_of("0123456789") == std::string::npos ||
        field.find_first_not_of("0123456789.,'\"\xB0\xC2 \t:+-NSEW") != std::string::npos)
        return false;
    // Each mark once, in the order degrees, minutes, seconds, with a number before it, and no
    // digit after the seconds: "2\"0.5" is a damaged text, not 2 seconds ("12\xC2\xB0" "30" is 12
    // degrees 30 minutes).
    std::size_t last = 0;
    int order = 0;
    for (std::size_t at = 0; at < field.size(); ++at) {
        const char c = field[at];
        const int mark = c == '\xB0' ? 1 : c == '\'' ? 2 : c == '"' ? 3 : 0;
        if (mark == 0)
            continue;
        if (mark <= order || field.find_first_of("0123456789", last) >= at)
            return false;
        order = mark;
        last = at + 1;
    }
    if (order == 3 && field.find_first_of("0123456789", last) != std::string::npos)
        return false;
    value = parseCoordinate(field);
    return std::isfinite(value);
}

// A flag column: an integer, non-zero for enabled.
bool readsAsFlag(const std::string& field, bool& value) {
    const std::string text = trimmed(field);
    long number = 0;
    const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), number);
    value = number != 0;
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Why a group of fields is given in part (one empty, or past the end of a cut line, beside the
// others): the row lost a value, which must not leave the entry out unsaid. Empty when all or
// none are given.
std::string partlyGiven(const std::vector<std::pair<const char*, const std::string*>>& group) {
    std::size_t empty = 0;
    const char* first = nullptr;
    for (const auto& [name, field] : group)
        if (trimmed(*field).empty() && ++empty == 1)
            first = name;
    if (empty == 0 || empty == group.size())
        return std::string();
    return std::string("the ") + first + " value is empty beside the others";
}

// The entry of one used line; false when its x, y and z fields are all empty (a row without a
// location, as the export writes one). A field that does not read, or a part of the location or
// the rotation given without the rest, sets why ("the x value \"abc\" is not a number").
bool parseEntry(const ReferenceFormat& options, const std::vector<std::string>& fields, ReferenceEntry& entry,
                std::string& why) {
    const std::string& x = fieldAt(fields, options.xColumn);
    const std::string& y = fieldAt(fields, options.yColumn);
    const std::string& z = fieldAt(fields, options.zColumn);
    // A format without a column of the location reads none.
    if (options.xColumn < 0 || options.yColumn < 0 || options.zColumn < 0)
        return false;
    const std::string& yaw = fieldAt(fields, options.yawColumn);
    const std::string& pitch = fieldAt(fields, options.pitchColumn);
    const std::string& roll = fieldAt(fields, options.rollColumn);
    why = partlyGiven({{"x", &x}, {"y", &y}, {"z", &z}});
    if (why.empty() && options.importRotation && options.yawColumn >= 0 && options.pitchColumn >= 0 &&
        options.rollColumn >= 0)
        why = partlyGiven({{"yaw", &yaw}, {"pitch", &pitch}, {"roll", &roll}});
    if (!why.empty() || trimmed(x).empty())
        return false;
    const auto refuse = [&why](const char* what, const std::string& field, const char* form) {
        why = std::string("the ") + what + " value \"" + field.substr(0, 64) + "\" is not " + form;
        return false;
    };
    entry = ReferenceEntry();
    if (!readsAsCoordinate(x, entry.location.x))
        return refuse("x", x, "a coordinate");
    if (!readsAsCoordinate(y, entry.location.y))
        return refuse("y", y, "a coordinate");
    if (!readsAsNumber(z, entry.location.z))
        return refuse("z", z, "a number");
    entry.locationSet = true;
    if (options.importRotation && !trimmed(yaw).empty()) {
        if (!readsAsNumber(yaw, entry.rotation.x))
            return refuse("yaw", yaw, "a number");
        if (!readsAsNumber(pitch, entry.rotation.y))
            return refuse("pitch", pitch, "a number");
        if (!readsAsNumber(roll, entry.rotation.z))
            return refuse("roll", roll, "a number");
        entry.rotationSet = true;
    }
    const std::string& enabled = fieldAt(fields, options.enabledColumn);
    entry.enabled = true;
    if (!enabled.empty() && !readsAsFlag(enabled, entry.enabled))
        return refuse("enabled", enabled, "an integer");
    return true;
}

// The entries of the file; false, with the line and the reason in why, at the first field that
// does not read.
bool readEntries(const ReferenceFormat& options, std::istream& stream, Entries& entries, std::string& why) {
    const char delimiter = options.delimiter[0];
    std::string line;
    std::size_t columns = 0;  // of the row before
    for (int number = 0; readTextLine(stream, line); ++number) {
        const bool unended = stream.eof();
        // A byte-order mark is no part of the first line.
        if (number == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (number < options.skipRows || line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = splitFields(line, delimiter, options.groupDelimiters);
        const std::size_t before = std::exchange(columns, fields.size());
        ReferenceEntry entry;
        const std::string& label = fieldAt(fields, options.labelColumn);
        // A last row without its line end, short of the row before it, is a file cut: its last
        // field may be a cut number, and the columns past it (a rotation) would go unread. Rows
        // of other lengths are the format's (a marker without the cameras' rotation), and a
        // last row cut inside its last number with its columns whole can't be told from a
        // whole one.
        const bool read = parseEntry(options, fields, entry, why);
        if (read && unended && fields.size() < before)
            why = "the text ends in a row of " + std::to_string(fields.size()) + " columns after one of " +
                  std::to_string(before);
        // A label given twice holds no one value: the later row would replace the first.
        else if (read && !entries.emplace(label, entry).second)
            why = "the label \"" + label.substr(0, 64) + "\" is given again";
        if (!why.empty()) {
            why = "line " + std::to_string(number + 1) + ": " + why;
            return false;
        }
    }
    return true;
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
    Entries entries;
    std::string why;
    if (!readEntries(options, stream, entries, why)) {
        std::cout << "can't import reference: " << why << std::endl;
        return false;
    }
    if (options.cameras)
        applyToCameras(options, *chunk, entries);
    if (options.markers)
        applyToMarkers(*chunk, entries);
    options.unmatchedEntries = std::move(entries);
    return true;
}
