#include "formats/mesh/obj_mesh_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <unordered_map>
#include <utility>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

namespace obj_parse {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The white-space separated tokens of one line, one after the other.
class Tokens {
public:
    Tokens(const char* begin, const char* end) : p_(begin), end_(end) {}
    // The next token; false at the end of the line.
    bool next(const char*& begin, const char*& end) {
        while (p_ < end_ && isBlank(*p_))
            ++p_;
        if (p_ == end_)
            return false;
        begin = p_;
        while (p_ < end_ && !isBlank(*p_))
            ++p_;
        end = p_;
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// The text between begin and end without the blanks around it.
std::string trimmed(const char* begin, const char* end) {
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return std::string(begin, end);
}

bool equals(const char* begin, const char* end, const char* word) {
    const size_t n = std::char_traits<char>::length(word);
    return size_t(end - begin) == n && std::char_traits<char>::compare(begin, word, n) == 0;
}

int64_t leadingInteger(const char* begin, const char* end);

// Whether the whole token is a finite number in the classic format (a leading '+' allowed).
bool readNumber(const char* begin, const char* end, double& value) {
    if (begin < end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Whether the whole text is an integer, an optional '-' and digits (0, like an index past the
// vertices, is left to the index repair).
bool readIndex(const char* begin, const char* end, int64_t& value) {
    const char* digits = begin < end && *begin == '-' ? begin + 1 : begin;
    if (digits == end)
        return false;
    for (const char* p = digits; p < end; ++p)
        if (*p < '0' || *p > '9')
            return false;
    value = leadingInteger(begin, end);
    return true;
}

// The token as a refusal quotes it: at most 64 bytes.
std::string quoted(const char* begin, const char* end) {
    return "\"" + std::string(begin, std::min<size_t>(size_t(end - begin), 64)) + "\"";
}

// A statement's keyword is a word of ASCII letters, digits and '_' ("v", "usemtl", "c_interp"):
// other bytes there are damage, such as a face line whose "f" was overwritten.
bool isKeyword(const char* begin, const char* end) {
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return begin < end;
}

// A data statement's keyword run into its first value ("f8615", "vt12"): a blank lost to damage,
// never a statement of its own, so the line is not skipped as one.
bool isRunIntoValue(const char* begin, const char* end) {
    for (const char* keyword : {"vt", "vn", "vp", "v", "f", "l", "p"}) {
        const size_t n = std::char_traits<char>::length(keyword);
        if (size_t(end - begin) > n && std::char_traits<char>::compare(begin, keyword, n) == 0)
            return std::all_of(begin + n, end, [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

// Whether every argument left on the line reads as a number or a face corner; false for none.
bool onlyNumbersOrCorners(Tokens tokens, bool cornersOnly) {
    const char *b, *e;
    bool any = false;
    while (tokens.next(b, e)) {
        const bool corner = std::find(b, e, '/') != e;
        if (cornersOnly && !corner)
            return false;
        for (const char* p = b; p < e; ++p)
            if (!(*p == '/' || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E' ||
                  (*p >= '0' && *p <= '9')))
                return false;
        any = true;
    }
    return any;
}

// A data line whose keyword was damaged: skipped as another statement, it would drop a vertex or
// a face and shift every index after it. Such are a keyword opening with a digit, one no OBJ
// statement has followed by numbers or corners only ("vtx 0.1 0.2", "w 1 2 3"), and a "g" line
// of corners only ("g 1/17 5/18 7/19", an "f" that lost a bit).
bool isDamagedDataLine(const char* begin, const char* end, Tokens tokens) {
    static const char* const statements[] = {
        "v",         "vt",    "vn",       "vp",       "cstype", "deg",    "bmat",   "step",
        "p",         "l",     "f",        "curv",     "curv2",  "surf",   "parm",   "trim",
        "hole",      "scrv",  "sp",       "end",      "con",    "g",      "s",      "mg",
        "o",         "bevel", "c_interp", "d_interp", "lod",    "usemtl", "mtllib", "shadow_obj",
        "trace_obj", "ctech", "stech",    "maplib",   "usemap", "call",   "csh"};
    if (*begin >= '0' && *begin <= '9')
        return true;
    const std::string keyword(begin, end);
    if (keyword == "g")
        return onlyNumbersOrCorners(tokens, true);
    for (const char* known : statements)
        if (keyword == known)
            return false;
    return onlyNumbersOrCorners(tokens, false);
}

// A material keyword with one byte changed ("usemtx"): skipped as another statement, it would
// give the faces after it the material before it.
bool isDamagedKeyword(const char* begin, const char* end) {
    for (const char* keyword : {"usemtl", "mtllib"}) {
        if (size_t(end - begin) != 6)
            return false;
        int differ = 0;
        for (int k = 0; k < 6; ++k)
            differ += begin[k] != keyword[k] ? 1 : 0;
        if (differ == 1)
            return true;
    }
    return false;
}

// atoi's reading of the start of a token (optional sign, digits; 0 without digits), saturated far
// beyond the int32 range instead of overflowing.
int64_t leadingInteger(const char* begin, const char* end) {
    bool negative = false;
    if (begin < end && (*begin == '-' || *begin == '+'))
        negative = *begin++ == '-';
    int64_t value = 0;
    for (; begin < end && *begin >= '0' && *begin <= '9'; ++begin)
        if (value < (int64_t(1) << 40))
            value = value * 10 + (*begin - '0');
    return negative ? -value : value;
}

// An OBJ index (from 1, negative counted back from `count`) as a 0-based index; -1 for 0 and for
// any value outside the int32 range, which the index repair then resets.
int32_t resolveIndex(int64_t value, size_t count) {
    const int64_t index = value < 0 ? int64_t(count) + value : value - 1;
    if (index < std::numeric_limits<int32_t>::min() || index > std::numeric_limits<int32_t>::max())
        return -1;
    return static_cast<int32_t>(index);
}

// A double position as float; values beyond the float range become infinities rather than an
// undefined conversion.
float toFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax)
        return std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

class ObjParser {
public:
    ObjParser(MeshReaderOBJ& reader, MeshModel& model) : reader_(reader), model_(model) {}

    // False, with the reason, for a "v", "vt" or "f" line that does not read whole (a value that
    // is not a number or an index, a coordinate missing, or a face of fewer than three corners),
    // and for a line whose keyword is no word. Other statements are skipped.
    bool line(const char* begin, const char* end, std::string& why) {
        Tokens tokens(begin, end);
        const char *b, *e;
        if (!tokens.next(b, e))
            return true;
        // A byte-order mark may open the text.
        if (e - b >= 3 && std::char_traits<char>::compare(b, "\xEF\xBB\xBF", 3) == 0) {
            b += 3;
            if (b == e && !tokens.next(b, e))
                return true;
        }
        if (*b == '#')
            return true;
        if (!isKeyword(b, e) || isRunIntoValue(b, e)) {
            why = quoted(b, e) + " is no statement";
            return false;
        }
        if (equals(b, e, "v"))
            return vertex(tokens, why);
        if (equals(b, e, "vt"))
            return texVertex(tokens, why);
        if (equals(b, e, "f"))
            return face(tokens, why);
        if (isDamagedKeyword(b, e) || isDamagedDataLine(b, e, tokens)) {
            why = quoted(b, e) + " is no statement";
            return false;
        }
        if (equals(b, e, "mtllib"))
            reader_.materialLibraries.push_back(trimmed(e, end));
        else if (equals(b, e, "usemtl")) {
            material_ = tokens.next(b, e) ? std::string(b, e) : std::string();
            page_ = -1;
            // One name: more is a line feed lost, and the statement after it would go unread.
            if (tokens.next(b, e)) {
                why = quoted(b, e) + " follows the material name";
                return false;
            }
        }
        return true;
    }

private:
    // x, y and z, then what may follow them: w (unread), or a colour of red, green and blue from
    // 0 to 1 (and an alpha, not kept). Every vertex line gives as many values after its
    // coordinates as the first does: a vertex without the colour the others have is a line cut.
    bool vertex(Tokens& tokens, std::string& why) {
        double xyz[3] = {0, 0, 0};
        const char *b, *e;
        for (int k = 0; k < 3; ++k) {
            if (!tokens.next(b, e)) {
                why = "a vertex needs three coordinates";
                return false;
            }
            if (!readNumber(b, e, xyz[k])) {
                why = quoted(b, e) + " is not a number";
                return false;
            }
        }
        double extra[4] = {0, 0, 0, 0};
        std::string written[4];
        int extras = 0;
        for (; tokens.next(b, e); ++extras) {
            if (extras < 4)
                written[extras] = std::string(b, std::min<size_t>(size_t(e - b), 64));
            if (extras == 4 || !readNumber(b, e, extra[extras])) {
                why = quoted(b, e) + " follows the coordinates of a vertex";
                return false;
            }
        }
        if (extras == 2) {
            why = "a vertex gives 2 values after its coordinates, neither a weight nor a colour";
            return false;
        }
        if (vertexExtras_ < 0)
            vertexExtras_ = extras;
        if (extras != vertexExtras_) {
            why = "a vertex gives " + std::to_string(extras) +
                  " values after its coordinates where the first gives " + std::to_string(vertexExtras_);
            return false;
        }
        vector3d p{xyz[0], xyz[1], xyz[2]};
        if (reader_.transform)
            p = reader_.transform->toInternal(p);
        MeshVertex v;
        v.x = toFloat(p.x), v.y = toFloat(p.y), v.z = toFloat(p.z);
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            why = "a vertex lies beyond the float range";
            return false;
        }
        // Colours from 0 to 1, the round-off of a printed 1 too ("1.00000012"), or all of them whole
        // numbers from 0 to 255 as some writers give 8-bit colours: which, the last vertex tells
        // (colourScale).
        if (extras >= 3) {
            for (int k = 0; k < extras; ++k) {
                if (!(extra[k] >= -kColourRoundOff && extra[k] <= 255)) {
                    why = "a vertex colour of " + written[k] + " lies outside 0 to 1";
                    return false;
                }
                if (extra[k] > 1 + kColourRoundOff && firstAboveOne_.empty())
                    firstAboveOne_ = "line " + std::to_string(line_) + ": a vertex colour of " + written[k] +
                                     " lies outside 0 to 1";
                allWhole_ = allWhole_ && extra[k] == std::floor(extra[k]);
                if (k < 3)
                    colours_.push_back(extra[k]);
            }
        }
        model_.mesh().vertices.push_back(v);
        return true;
    }

    static constexpr double kColourRoundOff = 1e-6;
    std::vector<double> colours_;  // red, green, blue of each vertex, as written
    std::string firstAboveOne_;    // the line of the first colour above 1
    bool allWhole_ = true;

public:
    // The line being read, for what is told only at the end.
    size_t line_ = 0;

    // Sets the vertices' colours once every vertex is read: 8-bit when each is a whole number and
    // some lie above 1, else from 0 to 1; false, with why, for colours above 1 that are not all
    // whole numbers.
    bool colourVertices(std::vector<MeshVertex>& vertices, std::string& why) const {
        if (!coloured())
            return true;
        const bool eightBit = !firstAboveOne_.empty() && allWhole_;
        if (!firstAboveOne_.empty() && !eightBit) {
            why = firstAboveOne_;
            return false;
        }
        for (size_t i = 0; i < vertices.size() && 3 * i + 2 < colours_.size(); ++i) {
            uint8_t* rgb[3] = {&vertices[i].red, &vertices[i].green, &vertices[i].blue};
            for (int k = 0; k < 3; ++k) {
                const double c = std::clamp(colours_[3 * i + size_t(k)] / (eightBit ? 255.0 : 1.0), 0.0, 1.0);
                *rgb[k] = static_cast<uint8_t>(std::lround(c * 255));
            }
        }
        return true;
    }

    // Whether the vertices give colours; whether those give an alpha too, which the model does not
    // hold.
    bool coloured() const { return vertexExtras_ >= 3; }
    bool alphaDropped() const { return vertexExtras_ == 4; }

private:
    // u, and v when given (else 0); a third number (w) is not read, and nothing may follow it.
    bool texVertex(Tokens& tokens, std::string& why) {
        double uv[3] = {0, 0, 0};
        const char *b, *e;
        int k = 0;
        for (; tokens.next(b, e); ++k) {
            if (k == 3) {
                why = quoted(b, e) + " follows the coordinates of a texture vertex";
                return false;
            }
            if (!readNumber(b, e, uv[k])) {
                why = quoted(b, e) + " is not a number";
                return false;
            }
        }
        if (k == 0) {
            why = "a texture vertex needs a coordinate";
            return false;
        }
        model_.texMesh().texVertices.push_back({toFloat(uv[0]), toFloat(uv[1])});
        return true;
    }

    // One corner, "i", "i/t", "i/t/n" or "i//n": every index given must read whole.
    bool corner(const char* b, const char* e, std::string& why) {
        const char* parts[3][2] = {};
        int count = 0;
        for (const char* p = b;; ++count) {
            const char* slash = std::find(p, e, '/');
            if (count == 3) {
                why = quoted(b, e) + " is not a face corner";
                return false;
            }
            parts[count][0] = p;
            parts[count][1] = slash;
            if (slash == e) {
                ++count;
                break;
            }
            p = slash + 1;
        }
        int64_t values[3] = {0, 0, 0};
        for (int k = 0; k < count; ++k) {
            // Only the texture index may be left out, and then only before a normal index.
            const bool empty = parts[k][0] == parts[k][1];
            if (empty && k == 1 && count == 3)
                continue;
            if (!readIndex(parts[k][0], parts[k][1], values[k])) {
                why = quoted(b, e) + " is not a face corner";
                return false;
            }
            // Indices count from 1 (or back from -1): 0 names nothing, so the line is damaged.
            if (values[k] == 0 && !empty) {
                why = quoted(b, e) + " is not a face corner: indices count from 1";
                return false;
            }
        }
        // Every corner of a face gives a texture index or none does: a corner that breaks with the
        // first is a '/' lost or a blank put in ("4/3" as "4 3"), which would add a corner.
        const int form = count >= 2 && parts[1][0] != parts[1][1] ? 1 : 0;
        if (!corners_.empty() && form != form_) {
            why = quoted(b, e) + " breaks with the texture index of the face's first corner";
            return false;
        }
        form_ = form;
        const int32_t v = resolveIndex(values[0], model_.mesh().vertices.size());
        // No texture index (0 when left out) resolves to -1, as an index 0 does.
        const int32_t t = count >= 2 ? resolveIndex(values[1], model_.texMesh().texVertices.size()) : -1;
        corners_.push_back({v, t});
        return true;
    }

    bool face(Tokens& tokens, std::string& why) {
        corners_.clear();
        const char *b, *e;
        while (tokens.next(b, e))
            if (!corner(b, e, why))
                return false;
        if (corners_.size() < 3) {
            why = "a face of " + std::to_string(corners_.size()) + " corners is no polygon";
            return false;
        }
        if (page_ < 0)
            page_ = pageOf(material_);
        Mesh& mesh = model_.mesh();
        TexMesh& tex = model_.texMesh();
        for (size_t k = 1; k + 1 < corners_.size(); ++k) {
            MeshFace f;
            MeshTexFace t;
            const std::pair<int32_t, int32_t>* c[3] = {&corners_[0], &corners_[k], &corners_[k + 1]};
            for (int i = 0; i < 3; ++i) {
                f.vertices[i] = c[i]->first;
                t.texVertices[i] = c[i]->second;
            }
            t.page = page_;
            mesh.faces.push_back(f);
            tex.texFaces.push_back(t);
        }
        return true;
    }

    // The page of a material: its place in the list, appended when new.
    int32_t pageOf(const std::string& name) {
        const auto found = pages_.find(name);
        if (found != pages_.end())
            return found->second;
        const int32_t page = static_cast<int32_t>(reader_.materials.size());
        reader_.materials.push_back(name);
        pages_.emplace(name, page);
        return page;
    }

    MeshReaderOBJ& reader_;
    MeshModel& model_;
    std::string material_;
    int32_t page_ = -1;  // unresolved
    std::unordered_map<std::string, int32_t> pages_;
    std::vector<std::pair<int32_t, int32_t>> corners_;
    int form_ = 0;           // of the face's first corner: 1 with a texture index
    int vertexExtras_ = -1;  // values after a vertex's coordinates, as the first vertex gives them
};

// The stream's length from its position, restoring the position; -1 when it cannot seek.
int64_t streamLength(std::istream& in) {
    const auto start = in.tellg();
    if (start == std::istream::pos_type(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.clear();
    in.seekg(start);
    return end == std::istream::pos_type(-1) ? -1 : int64_t(end);
}

// The image file of each material of a material library: "newmtl" names the material and its
// "map_Kd" line the image, the rest of the line as one name (names may hold spaces) unless it
// begins with options, whose last token is the name then. Later lines win.
void readMaterialLibrary(std::istream& in, std::unordered_map<std::string, std::string>& images) {
    std::string line, material;
    while (std::getline(in, line)) {
        const char* begin = line.data();
        const char* end = begin + line.size();
        Tokens tokens(begin, end);
        const char *b, *e;
        if (!tokens.next(b, e))
            continue;
        if (equals(b, e, "newmtl")) {
            material = trimmed(e, end);
        } else if (equals(b, e, "map_Kd")) {
            std::string name = trimmed(e, end);
            if (!name.empty() && name[0] == '-') {
                const size_t blank = name.find_last_of(" \t");
                name = blank == std::string::npos ? std::string() : name.substr(blank + 1);
            }
            images[material] = name;
        }
    }
}

// The files a "mtllib" line names: the whole rest of the line when a file of that name exists
// beside the model, else each blank-separated name.
std::vector<std::string> libraryFiles(const std::string& objPath, const std::string& line) {
    const std::string whole = mesh_files::resolveNamedFile(objPath, line);
    if (!whole.empty() && utf8::ifstream(whole.c_str(), std::ios_base::in))
        return {whole};
    std::vector<std::string> files;
    Tokens tokens(line.data(), line.data() + line.size());
    const char *b, *e;
    while (tokens.next(b, e)) {
        const std::string path = mesh_files::resolveNamedFile(objPath, std::string(b, e));
        if (!path.empty())
            files.push_back(path);
    }
    return files;
}

// Each page whose material names an image in the file's material libraries gets that image;
// one that fails is warned about and left without a page.
void loadMaterialImages(MeshReaderOBJ& reader, MeshModel& model, const std::string& objPath,
                        ProgressCallback* progress) {
    for (const std::string& line : reader.materialLibraries) {
        for (const std::string& library : libraryFiles(objPath, line)) {
            utf8::ifstream in(library.c_str(), std::ios_base::in);
            if (!in)
                continue;
            std::unordered_map<std::string, std::string> images;
            readMaterialLibrary(in, images);
            for (size_t page = 0; page < reader.materials.size(); ++page) {
                const auto image = images.find(reader.materials[page]);
                if (image != images.end() && !image->second.empty() && !model.hasTexture(page))
                    MeshReader::loadNamedTexture(model, library, image->second, page, progress);
            }
        }
    }
}

// The material libraries a "mtllib" line names beside the entry, as libraryFiles does for files.
std::vector<std::string> libraryEntries(ArchiveEntryReader& zip, const std::string& entry,
                                        const std::string& line) {
    const std::string whole = mesh_files::resolveNamedFile(entry, line);
    if (!whole.empty() && zip.entrySize(whole) > 0)
        return {whole};
    std::vector<std::string> entries;
    Tokens tokens(line.data(), line.data() + line.size());
    const char *b, *e;
    while (tokens.next(b, e)) {
        const std::string name = mesh_files::resolveNamedFile(entry, std::string(b, e));
        if (!name.empty())
            entries.push_back(name);
    }
    return entries;
}

// A material library is a few lines per material; one past this is no library of a tile.
constexpr uint64_t kLargestLibraryEntry = 16 << 20;

// loadMaterialImages for an archive entry: the libraries and images are entries beside it.
void readMaterialImages(MeshReaderOBJ& reader, MeshModel& model, ArchiveEntryReader& zip,
                        const std::string& entry) {
    for (const std::string& line : reader.materialLibraries) {
        for (const std::string& library : libraryEntries(zip, entry, line)) {
            const uint64_t size = zip.entrySize(library);
            std::istream* in = size > 0 && size <= kLargestLibraryEntry ? zip.openEntry(library) : nullptr;
            if (!in)
                continue;
            std::unordered_map<std::string, std::string> images;
            readMaterialLibrary(*in, images);
            for (size_t page = 0; page < reader.materials.size(); ++page) {
                const auto image = images.find(reader.materials[page]);
                if (image != images.end() && !image->second.empty() && !model.hasTexture(page))
                    MeshReader::readNamedTexture(model, zip, library, image->second, page);
            }
        }
    }
}

}  // namespace

}  // namespace obj_parse

bool readObjText(MeshReaderOBJ& reader, MeshModel& model, std::istream& stream, ProgressCallback* progress) {
    reader.error.clear();
    if (stream.fail() || stream.bad())
        return false;
    reader.materials.clear();
    reader.materialLibraries.clear();
    reader.invalidVertexIndices = 0;
    model.clear();
    const int64_t length = progress ? obj_parse::streamLength(stream) : -1;
    obj_parse::ObjParser parser(reader, model);
    uint64_t lineNumber = 0;

    // The text is read in blocks; a line is handled once its line feed (or the end) is seen.
    constexpr size_t kBlock = size_t(1) << 20;
    std::string buffer;
    size_t start = 0;      // first byte of the current line in buffer
    int64_t consumed = 0;  // stream bytes before buffer[0]
    bool atEnd = false;
    while (true) {
        size_t feed = buffer.find('\n', start);
        if (feed == std::string::npos && !atEnd) {
            consumed += int64_t(start);
            buffer.erase(0, start);
            start = 0;
            const size_t at = buffer.size();
            buffer.resize(at + kBlock);
            stream.read(&buffer[at], static_cast<std::streamsize>(kBlock));
            buffer.resize(at + static_cast<size_t>(stream.gcount()));
            atEnd = !stream;
            continue;
        }
        // The format lets the last line end without a line feed, as editors write it; a file cut
        // inside its last number can't be told from that one, so the line reads as it stands.
        if (feed == std::string::npos) {
            if (start == buffer.size())
                break;
            feed = buffer.size();
        }
        const char* begin = buffer.data() + start;
        const char* end = buffer.data() + feed;
        start = feed < buffer.size() ? feed + 1 : feed;
        ++lineNumber;
        if (begin < end && *begin == '#')
            continue;
        std::string why;
        parser.line_ = lineNumber;
        if (!parser.line(begin, end, why)) {
            // A line that does not read would leave a vertex at 0 or a face out: the file is not
            // the model it says.
            reader.error = "line " + std::to_string(lineNumber) + ": " + why;
            model.clear();
            reader.materials.clear();
            return false;
        }
        if (progress && length > 0)
            progress->progress(100.0 * double(consumed + int64_t(start)) / double(length));
    }

    Mesh& mesh = model.mesh();
    TexMesh& tex = model.texMesh();
    if (std::string why; !parser.colourVertices(mesh.vertices, why)) {
        reader.error = why;
        model.clear();
        reader.materials.clear();
        return false;
    }
    if (mesh.vertices.empty())
        mesh.faces.clear();
    if (tex.texVertices.empty())
        tex.texFaces.clear();
    if (tex.texFaces.size() != mesh.faces.size())
        model.clearTexMesh();
    model.setHasColours(parser.coloured() && !mesh.vertices.empty());
    if (parser.alphaDropped())
        std::cout << "Warning: the alpha of the vertex colours is not kept" << std::endl;
    reader.invalidVertexIndices = model.repairIndices();
    return true;
}

bool MeshReaderOBJ::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                ProgressCallback* progress) {
    std::istream* in = zip.openEntry(name);
    if (!in || !readObjText(*this, model, *in, progress))
        return false;
    if (!model.texMesh().texFaces.empty())
        obj_parse::readMaterialImages(*this, model, zip, name);
    return true;
}

bool MeshReaderOBJ::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    utf8::ifstream in(path.c_str(), std::ios_base::in);
    if (!in)
        return false;
    if (!readObjText(*this, model, in, progress)) {
        if (!error.empty())
            std::cout << "Error: can't import model: " << error << " (" << path << ")" << std::endl;
        return false;
    }
    if (!model.texMesh().texFaces.empty())
        obj_parse::loadMaterialImages(*this, model, path, progress);
    return true;
}
