#include "formats/mesh/stated_face_counts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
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

// The entity types of the format's own drawings; any other must be declared in the CLASSES
// section, so a misspelt type is damage, not an entity to pass over.
bool standardEntity(const std::string& name) {
    static const std::set<std::string> kTypes = {"3DFACE",      "3DSOLID",     "ACAD_PROXY_ENTITY",
                                                 "ACAD_TABLE",  "ARC",         "ARCALIGNEDTEXT",
                                                 "ATTDEF",      "ATTRIB",      "BLOCK",
                                                 "BODY",        "CIRCLE",      "DIMENSION",
                                                 "ELLIPSE",     "ENDBLK",      "HATCH",
                                                 "HELIX",       "IMAGE",       "INSERT",
                                                 "LEADER",      "LIGHT",       "LINE",
                                                 "LWPOLYLINE",  "MESH",        "MLEADER",
                                                 "MLINE",       "MTEXT",       "MULTILEADER",
                                                 "OLE2FRAME",   "OLEFRAME",    "POINT",
                                                 "POLYLINE",    "RAY",         "REGION",
                                                 "RTEXT",       "SECTION",     "SEQEND",
                                                 "SHAPE",       "SOLID",       "SPLINE",
                                                 "SUN",         "SURFACE",     "TABLE",
                                                 "TEXT",        "TOLERANCE",   "TRACE",
                                                 "UNDERLAY",    "PDFUNDERLAY", "DWFUNDERLAY",
                                                 "DGNUNDERLAY", "VERTEX",      "VIEWPORT",
                                                 "WIPEOUT",     "XLINE",       "ENDSEC"};
    return kTypes.count(name) != 0;
}

// The group codes a 3D face holds: common entity codes, its four corners, its edge flags and
// extended data. Another code (a layer's 8 changed to 9) would leave the face on no layer.
bool faceCode(int code) {
    return code == 5 || code == 6 || code == 8 || code == 38 || code == 39 || code == 48 || code == 60 ||
           code == 62 || code == 67 || code == 70 || code == 92 || code == 100 || code == 102 ||
           code == 284 || code == 310 || code == 330 || code == 347 || code == 348 || code == 360 ||
           code == 370 || code == 380 || code == 390 || code == 410 || code == 420 || code == 430 ||
           code == 440 || (code >= 10 && code <= 13) || (code >= 20 && code <= 23) ||
           (code >= 30 && code <= 33) || (code >= 1000 && code <= 1071);
}

StatedFaces fault(const std::string& why) {
    StatedFaces stated;
    stated.fault = why;
    return stated;
}

}  // namespace

namespace {

// Whether a value line of a corner code (71 to 74) starts with a sign: a scan of the text without
// copies, so that a file signing no corner, as most do, is not split into lines.
bool mayHoldSignedCorner(const std::string& text) {
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1)) {
        const size_t value = text.find_first_not_of(" \t", end + 1);
        if (value == std::string::npos || (text[value] != '+' && text[value] != '-'))
            continue;
        const size_t before = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
        const size_t start = before == std::string::npos ? 0 : before + 1;
        int code = 0;
        if (end - start <= 16 && groupCode(trimmed(text.substr(start, end - start)), code) && code >= 71 &&
            code <= 74)
            return true;
    }
    return false;
}

}  // namespace

std::string dxfWithUnsignedCorners(const std::string& text) {
    if (!mayHoldSignedCorner(text))
        return std::string();
    // The lines with their ends, so that the copy differs from the file in the signs alone.
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, next - at));
        at = next;
    }
    bool changed = false;
    const auto word = [](const std::string& line) {
        return trimmed(line.empty() || line.back() != '\n' ? line : line.substr(0, line.size() - 1));
    };
    // The pairs of the entity being read, from its code 0 on, and its flags.
    size_t entityStart = 0;
    std::string entity;
    int flags = 0;
    const auto closeEntity = [&](size_t end) {
        if (entity != "VERTEX" || !(flags & 128) || (flags & 64))
            return;
        for (size_t i = entityStart; i + 1 < end; i += 2) {
            int code = 0;
            if (!groupCode(word(lines[i]), code) || code < 71 || code > 74)
                continue;
            std::string& value = lines[i + 1];
            const size_t sign = value.find_first_of("+-");
            const size_t first = value.find_first_not_of(" \t");
            if (sign == std::string::npos || sign != first || !integerText(word(value)))
                continue;
            value.erase(sign, 1);
            changed = true;
        }
    };
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        int code = 0;
        if (!groupCode(word(lines[i]), code))
            return std::string();
        if (code == 0) {
            closeEntity(i);
            entityStart = i;
            entity = word(lines[i + 1]);
            flags = 0;
        } else if (code == 70) {
            flags = std::atoi(word(lines[i + 1]).c_str());
        }
    }
    closeEntity(lines.size() - lines.size() % 2);
    if (!changed)
        return std::string();
    std::string out;
    out.reserve(text.size());
    for (const std::string& line : lines)
        out += line;
    return out;
}

StatedFaces dxfStatedFaces(std::istream& in) {
    StatedFaces stated;
    std::string codeLine, value;
    uint64_t line = 0;
    // The entity being read, and of a polyface mesh its stated and found faces.
    std::string entity;
    int flags = 0;
    bool inPolyface = false;
    uint64_t polyfaceStated = 0, polyfaceFound = 0;
    // Of a polyface mesh: the vertices its group 71 states (when it does) and those it holds;
    // whether its group 72 states its faces (both counts are optional).
    bool verticesStated = false, facesStated = false;
    uint64_t polyfaceVertices = 0, verticesFound = 0;
    bool ended = false;
    // Of the entity being read: the corner codes 71 to 73 it gave, and whether it was a face record.
    int corners = 0;
    bool faceRecord = false;
    // The section being read ("ENTITIES" once its name is given) and the types CLASSES declares.
    std::string section;
    bool sectionNamed = false;
    std::set<std::string> declared;
    // Of a 3D face: the corner coordinates (codes 10-13, 20-23, 30-33) it gave, and one given twice.
    int faceCorners = 0;
    bool cornerTwice = false;
    // Of a polyface mesh's vertex: its x, y, z (codes 10, 20, 30) and corner codes (71 to 74)
    // given, and whether one came twice.
    int vertexCodes = 0;
    bool vertexCodeTwice = false;
    const auto closeEntity = [&] {
        if (entity == "3DFACE")
            ++stated.faces;
        else if (entity == "POLYLINE" && (flags & 64))
            inPolyface = true, polyfaceFound = 0, verticesFound = 0;
        else if (entity == "VERTEX" && inPolyface && (flags & 128) && !(flags & 64))
            ++polyfaceFound, faceRecord = true;
        else if (entity == "VERTEX" && inPolyface && (flags & 64))
            ++verticesFound;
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
        // The first three corners of a 3D face are all given, the fourth when it is, each
        // coordinate once: a changed code would leave one at 0 and give another twice.
        if (code == 0 && entity == "3DFACE" && (cornerTwice || (faceCorners & 0x777) != 0x777))
            return fault("line " + std::to_string(line - 1) + ": a 3D face gives " +
                         (cornerTwice ? "a corner's coordinate twice" : "fewer than three whole corners"));
        if (code == 0 && value == "EOF") {
            closeEntity();
            entity.clear();
            ended = true;
            break;
        }
        // A polyface mesh's vertex gives x, y and z, and a face record each corner code once: a
        // changed or doubled code would leave a coordinate at 0 or add a corner.
        if (code == 0 && entity == "VERTEX" && inPolyface) {
            const bool position = (flags & 64) != 0;
            if (vertexCodeTwice)
                return fault(
                    "line " + std::to_string(line - 1) + ": a polyface mesh's " +
                    (position ? "vertex gives a coordinate twice" : "face record gives a corner twice"));
            if (position && (vertexCodes & 7) != 7)
                return fault("line " + std::to_string(line - 1) + ": a polyface mesh's vertex gives no " +
                             ((vertexCodes & 1) == 0   ? "x"
                              : (vertexCodes & 2) == 0 ? "y"
                                                       : "z"));
        }
        if (code == 0)
            vertexCodes = 0, vertexCodeTwice = false;
        if (entity == "VERTEX" && inPolyface &&
            (code == 10 || code == 20 || code == 30 || (code >= 71 && code <= 74))) {
            const int bit = code <= 30 ? 1 << (code / 10 - 1) : 1 << (code - 71 + 3);
            vertexCodeTwice = vertexCodeTwice || (vertexCodes & bit);
            vertexCodes |= bit;
        }
        if (code == 0) {
            faceCorners = 0, cornerTwice = false;
            closeEntity();
            // A face record names three corners at least: one whose code changed loses its face.
            if (faceRecord && corners != 7)
                return fault("line " + std::to_string(line) +
                             ": a face record of a polyface mesh names fewer than "
                             "three corners");
            faceRecord = false;
            corners = 0;
            if (value == "SEQEND" && inPolyface) {
                if (facesStated && polyfaceFound != polyfaceStated)
                    return fault("line " + std::to_string(line) + ": a polyface mesh states " +
                                 std::to_string(polyfaceStated) + " faces and holds " +
                                 std::to_string(polyfaceFound));
                // The count is optional; given, the library reserves by it and reads the
                // vertices it holds, so another count is damage (a vertex lost or doubled).
                if (verticesStated && verticesFound != polyfaceVertices)
                    return fault("line " + std::to_string(line) + ": a polyface mesh states " +
                                 std::to_string(polyfaceVertices) + " vertices and holds " +
                                 std::to_string(verticesFound));
                stated.faces += facesStated ? polyfaceStated : polyfaceFound;
                inPolyface = false;
            }
            entity = value;
            flags = 0;
            if (entity == "SECTION")
                section.clear(), sectionNamed = false;
            else if ((section == "ENTITIES" || section == "BLOCKS") && !standardEntity(entity) &&
                     !declared.count(entity))
                return fault("line " + std::to_string(line) + ": \"" + entity.substr(0, 64) +
                             "\" is no entity type the file declares");
            if (entity == "POLYLINE")
                polyfaceStated = 0, polyfaceVertices = 0, verticesStated = false, facesStated = false;
        } else if (entity == "SECTION" && code == 2 && !sectionNamed) {
            section = value, sectionNamed = true;
        } else if (entity == "SECTION" && (section == "ENTITIES" || section == "BLOCKS") && code != 999) {
            // An entity's 0 changed: its codes would be read as the section's and the entity lost.
            return fault("line " + std::to_string(line - 1) + ": group code " + std::to_string(code) +
                         " stands before the section's first entity");
        } else if (entity == "CLASS" && code == 1) {
            declared.insert(value);
        } else if (entity == "3DFACE" && !faceCode(code)) {
            return fault("line " + std::to_string(line - 1) + ": group code " + std::to_string(code) +
                         " is none a 3D face holds");
        } else if (entity == "3DFACE" && code >= 10 && code <= 33 && code % 10 <= 3) {
            const int bit = 1 << ((code / 10 - 1) * 4 + code % 10);
            cornerTwice = cornerTwice || (faceCorners & bit);
            faceCorners |= bit;
        } else if (code >= 71 && code <= 73) {
            // Corner 0 is no corner: a face record of it is a line the library leaves out.
            if (std::atoi(value.c_str()) != 0)
                corners |= 1 << (code - 71);
            if (code == 72 && entity == "POLYLINE") {
                if (!decimal(value, polyfaceStated))
                    return fault("line " + std::to_string(line) + ": \"" + value.substr(0, 64) +
                                 "\" is no face count");
                facesStated = true;
            }
            if (code == 71 && entity == "POLYLINE") {
                if (!decimal(value, polyfaceVertices))
                    return fault("line " + std::to_string(line) + ": \"" + value.substr(0, 64) +
                                 "\" is no vertex count");
                verticesStated = true;
            }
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

namespace {

// The value of attribute `name` in the tag that starts at `at`; empty when it has none.
std::string tagAttribute(const std::string& text, size_t at, const std::string& name) {
    const size_t end = text.find('>', at);
    const std::string tag = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (size_t found = tag.find(name + "=\""); found != std::string::npos;
         found = tag.find(name + "=\"", found + 1)) {
        const char before = found > 0 ? tag[found - 1] : ' ';
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r')
            continue;
        const size_t start = found + name.size() + 2;
        const size_t quote = tag.find('"', start);
        return quote == std::string::npos ? std::string() : tag.substr(start, quote - start);
    }
    return std::string();
}

// Where each element named `name` starts (its '<'), not those of longer names.
std::vector<size_t> elementsNamed(const std::string& text, const std::string& name) {
    std::vector<size_t> found;
    const std::string open = "<" + name;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const char next = at + open.size() < text.size() ? text[at + open.size()] : '\0';
        if (next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\n' || next == '\r')
            found.push_back(at);
    }
    return found;
}

}  // namespace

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
    // The library reserves by every count the file states, before it reads what follows: a count
    // of more items than the file has bytes (each takes one at least) is refused before it runs.
    const auto lineAt = [&text](size_t at) {
        return "line " +
               std::to_string(1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n')) + ": ";
    };
    for (size_t at = text.find("count=\""); at != std::string::npos; at = text.find("count=\"", at + 1)) {
        const char before = at > 0 ? text[at - 1] : ' ';
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r')
            continue;
        const size_t quote = text.find('"', at + 7);
        uint64_t value = 0;
        const std::string digits = text.substr(at + 7, quote == std::string::npos ? 0 : quote - at - 7);
        if (!decimal(digits, value)) {
            if (digits.find_first_not_of("0123456789") == std::string::npos && !digits.empty())
                return fault(lineAt(at) + "a count of " + digits.substr(0, 64) + " is more than the file's " +
                             std::to_string(text.size()) + " bytes can hold");
            continue;
        }
        if (value > text.size())
            return fault(lineAt(at) + "a count of " + digits + " is more than the file's " +
                         std::to_string(text.size()) + " bytes can hold");
    }
    // Every value a data array states, and only the parameters inside an accessor: a value split
    // or merged, or a parameter renamed, would shift or drop the coordinates after it.
    for (const char* kind : {"float_array", "int_array", "Name_array", "IDREF_array", "SIDREF_array",
                             "bool_array", "token_array"}) {
        const std::string name = kind;
        const bool reals = name == "float_array";
        for (const size_t at : elementsNamed(text, name)) {
            const size_t close = text.find('>', at);
            const size_t end = text.find("</" + name + ">", at);
            if (close == std::string::npos || end == std::string::npos || end < close)
                continue;
            const std::string head = text.substr(at, close - at);
            const size_t count = head.find(" count=\"");
            const size_t quote = count == std::string::npos ? std::string::npos : head.find('"', count + 8);
            uint64_t declared = 0;
            if (quote == std::string::npos || !decimal(head.substr(count + 8, quote - count - 8), declared))
                return fault(reals ? std::string("float_array element without a value count")
                                   : lineAt(at) + name + " element without a value count");
            std::istringstream values(text.substr(close + 1, end - close - 1));
            uint64_t held = 0;
            for (std::string token; values >> token; ++held)
                if (reals && !realText(token))
                    return fault("float_array value \"" + token.substr(0, 64) + "\" is no number");
            if (held != declared)
                return fault((reals ? std::string() : lineAt(at)) + "a " + name + " states " +
                             std::to_string(declared) + " values and holds " + std::to_string(held));
        }
    }
    for (size_t at = text.find("<accessor"); at != std::string::npos; at = text.find("<accessor", at + 1)) {
        const size_t end = text.find("</accessor>", at);
        if (end == std::string::npos)
            return fault("an accessor element is not closed");
        // An accessor's attributes are its source, count, offset and stride: a stride renamed would
        // leave the library stepping one value at a time, each place made of its neighbours'.
        std::istringstream accessorAttributes(text.substr(at + 9, text.find('>', at) - at - 9));
        for (std::string attribute; accessorAttributes >> attribute;) {
            const std::string key = attribute.substr(0, attribute.find('='));
            if (key != "source" && key != "count" && key != "offset" && key != "stride" && attribute != "/")
                return fault("an accessor holds the unknown attribute \"" + key.substr(0, 64) + "\"");
        }
        // The components named parameters fill (x, y, z, w; the library reads R G B A, S T P Q and
        // U V W the same): a name given twice, or two names of one component, leaves another unread.
        std::set<int> filled;
        for (size_t tag = text.find('<', at + 1); tag < end; tag = text.find('<', tag + 1)) {
            if (text.compare(tag, 7, "<param ") == 0) {
                const std::string name = tagAttribute(text, tag, "name");
                static const char* const kComponents[] = {"XRSU", "YGTV", "ZBPW", "AQ"};
                for (int component = 0; component < 4 && name.size() == 1; ++component)
                    if (std::strchr(kComponents[component], name[0]) && !filled.insert(component).second)
                        return fault("an accessor names its component " + name + " twice");
            }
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
    // An accessor reads `count` items of `stride` values from `offset` in its array, its parameters
    // in each item, and a face element's index reads an item of its input's accessor: a count,
    // stride or offset the array does not hold, a stride shorter than the parameters or an index
    // past the items would have the library read values the file does not hold.
    std::map<std::string, uint64_t> arrayValues;  // array id -> values it states
    for (const char* kind : {"float_array", "int_array", "Name_array", "IDREF_array", "SIDREF_array",
                             "bool_array", "token_array"})
        for (const size_t at : elementsNamed(text, kind)) {
            uint64_t declared = 0;
            if (decimal(tagAttribute(text, at, "count"), declared))
                arrayValues[tagAttribute(text, at, "id")] = declared;
        }
    const std::vector<size_t> sources = elementsNamed(text, "source");
    std::map<std::string, uint64_t> sourceItems;  // source id -> the items its accessor reads
    for (const size_t at : elementsNamed(text, "accessor")) {
        const std::string line = lineAt(at);
        uint64_t count = 0, stride = 1, offset = 0;
        for (const auto& [name, value] : {std::make_pair("count", &count), std::make_pair("stride", &stride),
                                          std::make_pair("offset", &offset)}) {
            const std::string given = tagAttribute(text, at, name);
            if (given.empty() && value == &count)
                return fault(line + "an accessor states no count");
            if (!given.empty() && !decimal(given, *value))
                return fault(line + "an accessor's " + name + " \"" + given.substr(0, 64) +
                             "\" is no whole number");
        }
        const size_t end = text.find("</accessor>", at);
        uint64_t params = 0;
        for (size_t tag = text.find("<param", at); tag < end; tag = text.find("<param", tag + 1))
            ++params;
        if (stride < std::max<uint64_t>(params, 1))
            return fault(line + "an accessor's stride of " + std::to_string(stride) + " is less than its " +
                         std::to_string(params) + " parameters");
        const std::string source = tagAttribute(text, at, "source");
        const auto array =
            source.size() > 1 && source[0] == '#' ? arrayValues.find(source.substr(1)) : arrayValues.end();
        if (array != arrayValues.end() &&
            (offset > array->second ||
             (count > 0 && (stride > array->second || count * stride > array->second - offset))))
            return fault(line + "an accessor reads " + std::to_string(count) + " items of " +
                         std::to_string(stride) + " values from value " + std::to_string(offset) +
                         " of an array of " + std::to_string(array->second));
        for (auto owner = sources.rbegin(); owner != sources.rend(); ++owner)
            if (*owner < at) {
                if (text.find("</source>", *owner) > at)
                    sourceItems[tagAttribute(text, *owner, "id")] = count;
                break;
            }
    }
    const std::vector<size_t> faceInputs = elementsNamed(text, "input");
    const auto itemsOf = [&](const std::string& reference, uint64_t& items) {
        if (reference.size() < 2 || reference[0] != '#')
            return false;
        if (const auto found = sourceItems.find(reference.substr(1)); found != sourceItems.end())
            return items = found->second, true;
        // A vertices element's items are its places'.
        for (const size_t at : elementsNamed(text, "vertices")) {
            if (tagAttribute(text, at, "id") != reference.substr(1))
                continue;
            const size_t close = text.find("</vertices>", at);
            for (const size_t input : faceInputs)
                if (input > at && input < close && tagAttribute(text, input, "semantic") == "POSITION") {
                    const auto places = sourceItems.find(tagAttribute(text, input, "source").substr(1));
                    if (places != sourceItems.end())
                        return items = places->second, true;
                }
        }
        return false;
    };
    const std::vector<size_t> indexLists = elementsNamed(text, "p");
    for (const char* name : {"triangles", "polylist", "polygons", "tristrips", "trifans"}) {
        for (const size_t at : elementsNamed(text, name)) {
            const size_t close = text.find("</" + std::string(name) + ">", at);
            if (close == std::string::npos)
                continue;
            // The items each offset's inputs read: an index reads one of each.
            std::map<uint64_t, std::pair<uint64_t, std::string>> limits;  // offset -> items, source
            uint64_t stride = 1;
            for (const size_t input : faceInputs) {
                if (input < at || input > close)
                    continue;
                uint64_t offset = 0, items = 0;
                decimal(tagAttribute(text, input, "offset"), offset);
                stride = std::max(stride, offset + 1);
                const std::string source = tagAttribute(text, input, "source");
                if (itemsOf(source, items) && (!limits.count(offset) || items < limits[offset].first))
                    limits[offset] = {items, source.substr(1)};
            }
            for (const size_t list : indexLists) {
                if (list < at || list > close)
                    continue;
                const size_t open = text.find('>', list);
                std::istringstream in(text.substr(open + 1, text.find('<', open) - open - 1));
                uint64_t place = 0;
                for (std::string token; in >> token; ++place) {
                    // A number signed or past 18 digits is no index; text that is no number is
                    // left to the library, run within its bounds.
                    const bool number = token.find_first_not_of("-0123456789") == std::string::npos &&
                                        token.find_first_of("0123456789") != std::string::npos;
                    uint64_t index = 0;
                    if (number && !decimal(token, index))
                        return fault(lineAt(list) + "a " + name + " element's index " + token.substr(0, 64) +
                                     " is no item number");
                    if (!number)
                        continue;
                    const auto limit = limits.find(place % stride);
                    if (limit != limits.end() && index >= limit->second.first)
                        return fault(lineAt(list) + "a " + name + " element's index " + token +
                                     " is past the " + std::to_string(limit->second.first) +
                                     " items of source \"" + limit->second.second.substr(0, 64) + "\"");
                }
            }
        }
    }
    // A vertices element gives the places, and an input of one semantic and set comes once in it
    // and in a face element: the library would read no places, or one input's values after the
    // other's into one array.
    const std::vector<size_t> inputs = elementsNamed(text, "input");
    for (const char* name : {"vertices", "triangles", "polylist", "polygons", "tristrips", "trifans"}) {
        for (const size_t at : elementsNamed(text, name)) {
            const size_t open = text.find('>', at);
            const size_t close = text.find("</" + std::string(name) + ">", at);
            if (open == std::string::npos || text[open - 1] == '/' || close == std::string::npos)
                continue;
            std::set<std::string> given;
            for (const size_t input : inputs) {
                if (input < at || input > close)
                    continue;
                const std::string semantic = tagAttribute(text, input, "semantic");
                if (!given.insert(semantic + " set " + tagAttribute(text, input, "set")).second)
                    return fault(std::string("a ") + name + " element takes its " + semantic.substr(0, 64) +
                                 " input twice");
            }
            if (std::string(name) == "vertices" &&
                std::none_of(given.begin(), given.end(),
                             [](const std::string& input) { return input.rfind("POSITION set ", 0) == 0; }))
                return fault("a vertices element gives no POSITION input");
        }
    }
    // A face element's indices make the faces its count states: the library takes a count of 0
    // for none stated and reads whatever indices follow as faces, which the file never meant.
    const std::vector<size_t> lists = elementsNamed(text, "p");
    const std::vector<size_t> holed = elementsNamed(text, "ph");
    const auto values = [&text](size_t at, uint64_t* sum) {
        const size_t open = text.find('>', at);
        const size_t close = text.find('<', open);
        std::istringstream in(
            text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
        uint64_t held = 0;
        for (std::string token; in >> token; ++held) {
            uint64_t value = 0;
            if (sum && decimal(token, value))
                *sum += value;
        }
        return held;
    };
    for (const char* name : {"triangles", "polylist", "polygons"}) {
        for (const size_t at : elementsNamed(text, name)) {
            const size_t open = text.find('>', at);
            const size_t close = text.find("</" + std::string(name) + ">", at);
            if (open == std::string::npos || text[open - 1] == '/' || close == std::string::npos)
                continue;
            uint64_t stated = 0;
            decimal(tagAttribute(text, at, "count"), stated);
            uint64_t stride = 1;
            for (const size_t input : inputs) {
                uint64_t offset = 0;
                if (input > at && input < close && decimal(tagAttribute(text, input, "offset"), offset))
                    stride = std::max(stride, offset + 1);
            }
            uint64_t indices = 0, made = 0;
            if (std::string(name) == "polygons") {
                // One face per p outside a ph, and one per ph.
                for (const size_t h : holed)
                    made += h > at && h < close;
                for (const size_t list : lists)
                    made += list > at && list < close &&
                            std::none_of(holed.begin(), holed.end(),
                                         [&](size_t h) { return h < list && text.find("</ph>", h) > list; });
            } else {
                for (const size_t list : lists)
                    if (list > at && list < close)
                        indices += values(list, nullptr);
                uint64_t corners = 0;
                if (std::string(name) == "triangles") {
                    corners = indices / stride / 3 * 3;
                    made = corners / 3;
                } else {
                    const size_t counts = text.find("<vcount", at);
                    made = counts < close ? values(counts, &corners) : 0;
                }
                if (indices != corners * stride)
                    return fault(std::string("a ") + name + " element holds " + std::to_string(indices) +
                                 " indices, where its faces take " + std::to_string(corners * stride));
            }
            if (made != stated)
                return fault(std::string("a ") + name + " element states " + std::to_string(stated) +
                             " faces and holds " + std::to_string(made));
        }
    }
    // The library takes a place's X, Y and Z and a texture coordinate's S and T from the
    // parameters of the accessor that name them; one that none names is read from the accessor's
    // first value in its place (a texture coordinate's T as its S).
    std::map<std::string, std::string> taken;  // source id -> the components its inputs take
    for (const size_t at : elementsNamed(text, "input")) {
        const std::string semantic = tagAttribute(text, at, "semantic");
        const std::string source = tagAttribute(text, at, "source");
        if (source.size() > 1 && source[0] == '#' && (semantic == "POSITION" || semantic == "TEXCOORD"))
            taken[source.substr(1)] = semantic == "POSITION" ? "XYZ" : "ST";
    }
    for (const size_t at : elementsNamed(text, "source")) {
        const auto components = taken.find(tagAttribute(text, at, "id"));
        const size_t end = text.find("</source>", at);
        const size_t accessor = text.find("<accessor", at);
        if (components == taken.end() || end == std::string::npos || accessor > end)
            continue;
        std::set<int> named;
        for (size_t tag = text.find("<param", accessor); tag < text.find("</accessor>", accessor);
             tag = text.find("<param", tag + 1)) {
            static const char* const kComponents[] = {"XRSU", "YGTV", "ZBPW"};
            const std::string name = tagAttribute(text, tag, "name");
            for (int component = 0; component < 3 && name.size() == 1; ++component)
                if (std::strchr(kComponents[component], name[0]))
                    named.insert(component);
        }
        for (int component = 0; component < int(components->second.size()); ++component)
            if (!named.count(component))
                return fault("the accessor of source \"" + components->first.substr(0, 64) + "\" names no " +
                             components->second[size_t(component)] + " of the values its input takes");
    }
    // A node that places geometry the file does not hold places nothing, and the geometry it
    // meant is then left out or placed elsewhere.
    std::set<std::string> geometries;
    for (const size_t at : elementsNamed(text, "geometry"))
        geometries.insert(tagAttribute(text, at, "id"));
    for (const size_t at : elementsNamed(text, "instance_geometry")) {
        const std::string url = tagAttribute(text, at, "url");
        if (url.size() < 2 || url[0] != '#' || !geometries.count(url.substr(1)))
            return fault("a node places geometry \"" + url.substr(0, 64) +
                         "\", which the file does not hold");
    }
    return stated;
}

std::string colladaPlacingUnplacedGeometry(const std::string& text) {
    std::string nodes;
    for (const size_t at : elementsNamed(text, "geometry")) {
        const std::string id = tagAttribute(text, at, "id");
        // A node, skin or morph names it as "#id".
        if (id.empty() || id.find_first_of("<>&\"") != std::string::npos ||
            text.find("\"#" + id + "\"") != std::string::npos)
            continue;
        nodes += "<node name=\"" + id + "\"><instance_geometry url=\"#" + id + "\"/></node>";
    }
    if (nodes.empty())
        return std::string();
    std::string placed = text;
    const std::vector<size_t> shown = elementsNamed(text, "instance_visual_scene");
    const std::string scene = shown.empty() ? std::string() : tagAttribute(text, shown.front(), "url");
    for (const size_t at : elementsNamed(text, "visual_scene")) {
        if (scene.size() < 2 || tagAttribute(text, at, "id") != scene.substr(1))
            continue;
        const size_t end = text.find('>', at);
        if (end == std::string::npos)
            return std::string();
        if (text[end - 1] == '/')
            return placed.replace(end - 1, 2, ">" + nodes + "</visual_scene>");
        const size_t close = text.find("</visual_scene>", end);
        return close == std::string::npos ? std::string() : placed.insert(close, nodes);
    }
    // No scene is shown: one of their own, in place of an empty or missing scene element.
    const std::string library = "<library_visual_scenes><visual_scene id=\"unplaced_geometry\">" + nodes +
                                "</visual_scene></library_visual_scenes>";
    const std::string instance = "<instance_visual_scene url=\"#unplaced_geometry\"/>";
    const std::vector<size_t> scenes = elementsNamed(text, "scene");
    if (!scenes.empty()) {
        const size_t end = text.find('>', scenes.front());
        if (end == std::string::npos)
            return std::string();
        if (text[end - 1] == '/')
            return placed.replace(scenes.front(), end + 1 - scenes.front(),
                                  library + "<scene>" + instance + "</scene>");
        placed.insert(end + 1, instance);
        return placed.insert(scenes.front(), library);
    }
    const size_t close = text.rfind("</COLLADA>");
    return close == std::string::npos ? std::string()
                                      : placed.insert(close, library + "<scene>" + instance + "</scene>");
}
