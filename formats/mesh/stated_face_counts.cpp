#include "formats/mesh/stated_face_counts.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string trimmed(const std::string& line) {
    size_t begin = 0, end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r'))
        --end;
    return line.substr(begin, end - begin);
}

// A group code: an optional '-' and up to 4 digits.
bool groupCode(const std::string& text, int& code) {
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits || text.size() > digits + 4)
        return false;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    code = std::atoi(text.c_str());
    return true;
}

bool decimal(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// The kind of value a group code takes: 1 a real, 2 an integer, 0 text or unknown.
int valueKind(int code) {
    if ((code >= 10 && code <= 59) || (code >= 110 && code <= 149) || (code >= 210 && code <= 239) ||
        (code >= 1010 && code <= 1059))
        return 1;
    if ((code >= 60 && code <= 99) || (code >= 160 && code <= 179) || (code >= 270 && code <= 289) ||
        (code >= 370 && code <= 389) || (code >= 400 && code <= 409) || (code >= 1060 && code <= 1071))
        return 2;
    return 0;
}

bool integerText(const std::string& text) {
    const size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == digits || text.size() > digits + 18)
        return false;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool realText(const std::string& text) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

StatedFaces fault(const std::string& why) {
    StatedFaces stated;
    stated.fault = why;
    return stated;
}

}  // namespace

StatedFaces dxfStatedFaces(std::istream& in) {
    StatedFaces stated;
    std::string codeLine, value;
    uint64_t line = 0;
    // The entity being read, and of a polyface mesh its stated and found faces.
    std::string entity;
    int flags = 0;
    bool inPolyface = false;
    uint64_t polyfaceStated = 0, polyfaceFound = 0;
    bool ended = false;
    // Of the entity being read: the corner codes 71 to 73 it gave, and whether it was a face record.
    int corners = 0;
    bool faceRecord = false;
    const auto closeEntity = [&] {
        if (entity == "3DFACE")
            ++stated.faces;
        else if (entity == "POLYLINE" && (flags & 64))
            inPolyface = true, polyfaceFound = 0;
        else if (entity == "VERTEX" && inPolyface && (flags & 128) && !(flags & 64))
            ++polyfaceFound, faceRecord = true;
    };
    while (std::getline(in, codeLine)) {
        ++line;
        int code = 0;
        if (!groupCode(trimmed(codeLine), code))
            return fault("line " + std::to_string(line) + ": \"" + trimmed(codeLine).substr(0, 64) +
                         "\" is no group code");
        if (!std::getline(in, value))
            return fault("line " + std::to_string(line) + ": group code " + std::to_string(code) +
                         " has no value");
        ++line;
        value = trimmed(value);
        // A number the library cannot read would become 0: a corner index, a coordinate.
        const int kind = valueKind(code);
        if ((kind == 1 && !realText(value)) || (kind == 2 && !integerText(value)))
            return fault("line " + std::to_string(line) + ": \"" + value.substr(0, 64) + "\" is no " +
                         (kind == 1 ? "number" : "integer") + " for group code " + std::to_string(code));
        if (code == 0 && value == "EOF") {
            closeEntity();
            entity.clear();
            ended = true;
            break;
        }
        if (code == 0) {
            closeEntity();
            // A face record names three corners at least: one whose code changed loses its face.
            if (faceRecord && corners != 7)
                return fault("line " + std::to_string(line) +
                             ": a face record of a polyface mesh names fewer than "
                             "three corners");
            faceRecord = false;
            corners = 0;
            if (value == "SEQEND" && inPolyface) {
                if (polyfaceFound != polyfaceStated)
                    return fault("line " + std::to_string(line) + ": a polyface mesh states " +
                                 std::to_string(polyfaceStated) + " faces and holds " +
                                 std::to_string(polyfaceFound));
                stated.faces += polyfaceStated;
                inPolyface = false;
            }
            entity = value;
            flags = 0;
            if (entity == "POLYLINE")
                polyfaceStated = 0;
        } else if (code >= 71 && code <= 73) {
            corners |= 1 << (code - 71);
            if (code == 72 && entity == "POLYLINE" && !decimal(value, polyfaceStated))
                return fault("line " + std::to_string(line) + ": \"" + value.substr(0, 64) +
                             "\" is no face count");
        } else if (code == 70) {
            flags = std::atoi(value.c_str());
        }
    }
    if (inPolyface)
        return fault("the file ends inside a polyface mesh");
    // A file cut between entities would read as fewer faces.
    if (!ended)
        return fault("the file ends before its EOF");
    return stated;
}

StatedFaces colladaStatedFaces(std::istream& in) {
    StatedFaces stated;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* tag : {"<triangles", "<polylist", "<polygons"}) {
        const std::string open = tag;
        for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
            const char next = at + open.size() < text.size() ? text[at + open.size()] : '\0';
            if (next != ' ' && next != '>' && next != '\t' && next != '\n' && next != '\r' && next != '/')
                continue;
            const size_t end = text.find('>', at);
            const std::string element =
                text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const size_t count = element.find(" count=\"");
            uint64_t value = 0;
            const size_t quote =
                count == std::string::npos ? std::string::npos : element.find('"', count + 8);
            if (quote == std::string::npos || !decimal(element.substr(count + 8, quote - count - 8), value))
                return fault(open.substr(1) + " element without a face count");
            stated.faces += value;
        }
    }
    // Every value a float_array states, and only the parameters inside an accessor: a value split
    // or merged, or a parameter renamed, would shift or drop the coordinates after it.
    for (size_t at = text.find("<float_array"); at != std::string::npos;
         at = text.find("<float_array", at + 1)) {
        const size_t close = text.find('>', at);
        const size_t end = text.find("</float_array>", at);
        if (close == std::string::npos || end == std::string::npos || end < close)
            continue;
        const std::string head = text.substr(at, close - at);
        const size_t count = head.find(" count=\"");
        const size_t quote = count == std::string::npos ? std::string::npos : head.find('"', count + 8);
        uint64_t declared = 0;
        if (quote == std::string::npos || !decimal(head.substr(count + 8, quote - count - 8), declared))
            return fault("float_array element without a value count");
        std::istringstream values(text.substr(close + 1, end - close - 1));
        uint64_t held = 0;
        for (std::string token; values >> token; ++held)
            if (!realText(token))
                return fault("float_array value \"" + token.substr(0, 64) + "\" is no number");
        if (held != declared)
            return fault("a float_array states " + std::to_string(declared) + " values and holds " +
                         std::to_string(held));
    }
    for (size_t at = text.find("<accessor"); at != std::string::npos; at = text.find("<accessor", at + 1)) {
        const size_t end = text.find("</accessor>", at);
        if (end == std::string::npos)
            return fault("an accessor element is not closed");
        for (size_t tag = text.find('<', at + 1); tag < end; tag = text.find('<', tag + 1)) {
            if (text.compare(tag, 7, "<param ") != 0 && text.compare(tag, 7, "<param>") != 0 &&
                text.compare(tag, 7, "<param/") != 0)
                return fault("an accessor holds an element other than param");
            // A parameter's attributes are its name, sid, type and semantic: a name renamed would
            // leave its component unread.
            const size_t close = text.find('>', tag);
            std::istringstream attributes(text.substr(tag + 6, close - tag - 6));
            for (std::string attribute; attributes >> attribute;) {
                const std::string key = attribute.substr(0, attribute.find('='));
                if (attribute.find('=') != std::string::npos && key != "name" && key != "sid" &&
                    key != "type" && key != "semantic")
                    return fault("a param holds the unknown attribute \"" + key.substr(0, 64) + "\"");
                if (attribute.find('=') == std::string::npos && attribute != "/" && attribute != "/>")
                    return fault("a param holds the unknown attribute \"" + attribute.substr(0, 64) + "\"");
            }
        }
    }
    return stated;
}
