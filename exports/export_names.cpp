#include "exports/export_names.h"

#include <cstddef>
#include <set>

#include "foundation/written_names.h"

namespace export_names {

namespace {

std::string fileNamePart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The usual second spellings of an extension.
bool sameExtension(const std::string& given, const std::string& wanted) {
    if (given == wanted)
        return true;
    const auto either = [&](const char* a, const char* b) {
        return (given == a && wanted == b) || (given == b && wanted == a);
    };
    return either(".tif", ".tiff") || either(".jpg", ".jpeg");
}

std::string joined(const std::vector<std::string>& extensions) {
    std::string text;
    for (std::size_t i = 0; i < extensions.size(); ++i)
        text += (i == 0 ? "" : " or ") + extensions[i];
    return text;
}

}  // namespace

std::string extensionOf(const std::string& path) {
    const std::string name = fileNamePart(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    return lower(name.substr(dot));
}

std::vector<std::string> modelExtensions(int format) {
    static const char* const kExtensions[] = {".obj", ".3ds", ".wrl", ".ply", ".dae", ".u3d", ".pdf",
                                              ".dxf", ".fbx", ".kmz", ".ctm", ".stl", ".dxf", ".tls"};
    if (format < 1 || format > 14)
        return {};
    return {kExtensions[format - 1]};
}

std::vector<std::string> pointExtensions(int format) {
    switch (format) {
        case 1:
            return {".obj"};
        case 2:
            return {".ply"};
        case 3:
            return {".oct"};
        // XYZ text goes under either of its usual names.
        case 4:
            return {".txt", ".xyz"};
        case 5:
            return {".las"};
        case 6:
            return {".pts"};
        case 7:
            return {".u3d"};
        case 8:
            return {".pdf"};
        case 9:
            return {".e57"};
        case 10:
            return {".oc3"};
        case 11:
            return {".zip"};
        default:
            return {};
    }
}

std::vector<std::string> cameraExtensions(int format) {
    static const char* const kExtensions[] = {".xml", ".chan", ".out", ".txt", ".txt",
                                              ".ptb", ".dat",  ".orn", ".prj"};
    if (format < 0 || format > 8)
        return {};
    return {kExtensions[format]};
}

std::string refusal(const std::string& path, const std::vector<std::string>& extensions,
                    const std::vector<std::string>& sides) {
    const std::string extension = extensionOf(path);
    if (!extension.empty() && !extensions.empty()) {
        bool named = false;
        for (const std::string& wanted : extensions)
            named = named || sameExtension(extension, wanted);
        if (!named)
            return "can't export " + path +
                   ": the name's extension is not the export format's; give the name the extension " +
                   joined(extensions);
    }
    std::set<std::string> seen;
    for (const std::string& side : sides) {
        if (side == path)
            return "can't export " + path + ": the file " + side +
                   " the format writes beside it is the file itself; choose another name";
        if (!seen.insert(side).second)
            return "can't export " + path + ": the format would write " + side + " twice";
    }
    // One look at the folders for all the names, as the write gate takes them.
    std::vector<std::string> names = {path};
    names.insert(names.end(), sides.begin(), sides.end());
    if (const std::string lock = written_names::lockNameAmong(names); !lock.empty())
        return written_names::lockNameRefusal(lock);
    if (const written_names::HeldName held = written_names::heldNameAmong(names, nullptr); !held.name.empty())
        return written_names::heldRefusal(held);
    if (const written_names::LongName tooLong = written_names::tooLongNameAmong(names); !tooLong.name.empty())
        return written_names::tooLongRefusal(tooLong);
    return std::string();
}

std::string unknownFormat(const std::string& kind, int format, const std::string& path) {
    return "Unsupported " + kind + " format: " + std::to_string(format) + ": " + path;
}

}  // namespace export_names
